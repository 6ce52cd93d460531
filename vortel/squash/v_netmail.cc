// The netmail squash (see v_netmail.h).
#include "vortel/squash/v_netmail.h"

#include <cstdio>
#include <cstring>
#include <cstring>
#include <memory>
#include <vector>

#include "common/soundex.h"
#include "common/stamp.h"
#include "common/text.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/base/v_fts_date.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_fatal.h"
#include "vortel/core/v_log.h"
#include "vortel/outbound/v_busy.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/squash/v_filetoken.h"
#include "vortel/squash/v_netpkt.h"
#include "vortel/squash/v_squash.h"

namespace {

// The program version the Via line names.
constexpr const char* kViaVersion = "1.11";
constexpr size_t kCopyChunk = 4096;
// This length limits only the subject that forward_files rebuilds with a '^' before each name; a
// name lying across the limit is cut in the middle.
constexpr size_t kSubjectCut = 71;

fido_addr addr_of(const msg_addr& a) { return {a.zone, a.net, a.node, a.point}; }
msg_addr to_msg(const fido_addr& a) { return {a.zone, a.net, a.node, a.point}; }
// Dropping the point lets a message for one of our points count as ours: 1:2/3.4 is tested as
// 1:2/3.
fido_addr node_of(fido_addr a) {
  a.point = 0;
  return a;
}
bool ours(const fido_addr& a) { return is_our_address(a, cfg().addrs); }
bool quiet() { return console_quiet(); }

// The track log: opened on first use, closed when the squash ends.
struct track_log {
  std::FILE* f = nullptr;
  ~track_log() { close(); }
  // The pointer is cleared after closing because squash_netmail calls this at the end and the
  // destructor calls it again at exit.
  void close() {
    if (f != nullptr) std::fclose(f);
    f = nullptr;
  }
  void write(const msg_header& h, bool echomail) {
    const std::string& name = cfg().track_file;
    if (name.empty()) return;
    // Append mode keeps the entries of earlier runs, and the handle stays open across areas until
    // squash_netmail closes it.
    if (f == nullptr) {
      f = std::fopen(name.c_str(), "a");
      if (f == nullptr) fatal_open("track log", name.c_str());
    }
    if (echomail) std::fputs("*** ECHOMAIL ***\n", f);
    std::string date;
    // The arrival date is one 32-bit value: its low 16 bits fill the first half of the stamp and
    // its high 16 bits the second. Zero means no date, and the Date line is then written empty.
    if (h.date_arrived != 0) {
      stamp s{static_cast<uint16_t>(h.date_arrived & 0xffff),
              static_cast<uint16_t>(h.date_arrived >> 16)};
      char buf[40];
      std::snprintf(buf, sizeof buf, "%2u %s %02u %02u:%02u:%02u", stamp_day(s),
                    month_abbrev(stamp_month(s)), stamp_year(s) % 100, stamp_hours(s),
                    stamp_minutes(s), stamp_seconds(s));
      date = buf;
    }
    std::fprintf(f, "Date: %s\n", date.c_str());
    std::fprintf(f, "From: %-36s (%s)\n", shown(mb::field_text(h.from_name)).c_str(),
                 format_address(addr_of(h.orig_addr)).c_str());
    std::fprintf(f, "  To: %-36s (%s)\n", shown(mb::field_text(h.to_name)).c_str(),
                 format_address(addr_of(h.dest_addr)).c_str());
    std::fprintf(f, "Subj: %s\n\n", shown(mb::field_text(h.subject)).c_str());
  }
};
track_log g_track;

// WRITEZPINFO hands its lines to a plain function: the text they go into.
std::string* g_zp_text = nullptr;
// The callback has no context argument, so pack points g_zp_text at its text just for the
// WRITEZPINFO call and clears it afterwards. Each line goes to the very front, so several lines
// end up in the reverse order of the calls.
void insert_zp_line(const char* line) {
  if (g_zp_text != nullptr && line != nullptr) g_zp_text->insert(0, line);
}

// The control information must stay NUL-terminated, since the token functions get a bare char
// pointer. run allocates five zero bytes more than the stored length and reads at most size minus
// one, so the last byte remains zero.
struct ctrl_buf {
  std::vector<char> b;
  char* data() { return b.data(); }
  bool has(const char* name) {
    char* t = GETCTRLTOKEN(b.data(), name);
    if (t == nullptr) return false;
    MSGFREECTRLTOKEN(t);
    return true;
  }
};

struct area_counts {
  long packed = 0;
  long not_sent = 0;
};

// INTL of a message to us: its true destination and origin.
void intl_override(msg_header& h, ctrl_buf& ctrl) {
  if (!ours(node_of(addr_of(h.dest_addr)))) return;
  char* tok = GETCTRLTOKEN(ctrl.data(), "INTL");
  if (tok == nullptr) return;
  std::string_view t(tok);
  // The token "INTL 1:2/3 4:5/6" loses its five-character prefix, leaving the destination first
  // and the origin after the blank. Without a blank the whole rest is the destination and the
  // origin keeps its old value.
  if (t.size() >= 5) t.remove_prefix(5);  // "INTL "
  fido_addr dest = addr_of(h.dest_addr), orig = addr_of(h.orig_addr);
  size_t blank = t.find(' ');
  parse_address(t.substr(0, blank), dest, false);
  if (blank != std::string_view::npos) parse_address(t.substr(blank + 1), orig, false);
  MSGFREECTRLTOKEN(tok);
  // With the token gone from the buffer, neither the kludge lines that pack makes from it nor a
  // copy written by recreate carry the INTL again.
  REMOVEFROMCTRL(ctrl.data(), "INTL");
  h.dest_addr = to_msg(dest);
  h.orig_addr = to_msg(orig);
}

// Applies to messages for our node or one of its points; the first matching entry in configuration
// order wins. True also tells pack to leave out the pointnet mapping, since the new address is
// final.
bool remap(msg_header& h, uint32_t n) {
  if (!ours(node_of(addr_of(h.dest_addr)))) return false;
  const std::string to = mb::field_text(h.to_name);
  const bool use_soundex = !(cfg().flag2 & FLAG2_NOSOUNDEX);
  for (const remap_entry& r : cfg().remaps) {
    int how = remap_match(to, r.name, use_soundex);
    if (how == 0) continue;
    h.dest_addr = to_msg(r.addr);
    log_printf("#  Msg#%ld remapped to %s%s", static_cast<long>(n), format_address(r.addr).c_str(),
               how == 2 ? " (soundex)" : "");
    return true;
  }
  return false;
}

// Appends the Via line, after a CR when the text does not end in one.
void add_via(std::string& text) {
  // Trailing line feeds and 0x8d bytes are passed over only to find the last real character; they
  // stay in the text. "abc\r\n" gets no further CR, while "abc" and an empty text each get one
  // before the Via line.
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || static_cast<unsigned char>(text[end - 1]) == 0x8d))
    --end;
  if (end == 0 || text[end - 1] != '\r') text += '\r';
  text += via_line(plat::now_seconds());
}

// Readdresses the message to the host of the first entry that serves its destination without
// excepting it. Crash and Hold messages are left alone and go direct. True means an INTL line is
// already in the text, so pack must not ask WRITEZPINFO for another.
bool gate_route(msg_header& h, std::string& text, uint32_t n) {
  if (h.attr & (kAttrCrash | kAttrHold)) return false;
  const fido_addr dest = addr_of(h.dest_addr);
  for (const gate_entry& g : cfg().gateroutes) {
    bool excepted = false;
    for (const fido_addr& x : g.except) excepted = excepted || addr_match_entry(dest, x, false);
    if (excepted) continue;
    bool served = false;
    for (size_t i = 0; i < g.nodes.size() && i < g.count; ++i)
      served = served || addr_match_entry(dest, g.nodes[i], false);
    if (!served) continue;
    if (!quiet()) {
      console_printf("GateRoute #%lu: %s -> ", static_cast<unsigned long>(n),
                     format_address(dest).c_str());
      console_printf("%s\n", format_address(g.host).c_str());
    }
    h.attr |= flavour_attr(g.flavour);
    // Both true addresses are held in copies before h is readdressed, because the INTL line needs
    // them. A message from 1:2/3 to 2:5/6 gets "INTL 2:5/6 1:2/3" in front, destination first;
    // points are not part of this line.
    const fido_addr orig = addr_of(h.orig_addr);
    h.dest_addr = to_msg(g.host);
    char line[96];
    std::snprintf(line, sizeof line, "\x01INTL %hu:%hu/%hu %hu:%hu/%hu\r", dest.zone, dest.net,
                  dest.node, orig.zone, orig.net, orig.node);
    text.insert(0, line);
    return true;
  }
  return false;
}

// The file bits of an in-transit message under the rule that allowed it.
void forward_files(msg_header& h, bool file_ok) {
  if (!file_ok) {
    h.attr &= ~static_cast<uint32_t>(kAttrFiles);
    return;
  }
  if (!(h.attr & kAttrFiles)) return;
  std::string s = mb::field_text(h.subject);
  // The subject ends before the first wildcard, colon or slash: "a.zip *.*" keeps "a.zip ", and
  // "C:\x" keeps just "C". Without such a character find_first_of gives npos and min keeps the
  // full length.
  s.resize(std::min(s.size(), s.find_first_of("?*:\\/")));
  if (cfg().flag2 & FLAG2_KILLINTRANSITFILE) {
    std::string rebuilt;
    // Every name gets its own '^', so "a.zip b.zip" becomes "^a.zip ^b.zip".
    for (const std::string& w : split_subject(s)) {
      if (!rebuilt.empty()) rebuilt += ' ';
      rebuilt += '^' + w;
    }
    s = rebuilt.substr(0, kSubjectCut);
  }
  mb::set_field(h.subject, s);
}

// Adds the message to its packet, its files to the flow files. False when it
// stays unsent (busy destination, or the packet could not be written).
bool send_message(msg_header& h, const std::string& text, const AREA& area, uint32_t n,
                  bool foreign) {
  const fido_addr dest = addr_of(h.dest_addr);
  if (!quiet())
    console_printf("Sending (#%lu): %s", static_cast<unsigned long>(n), format_address(dest).c_str());
  if (h.attr & kAttrFiles) {
    // The flag is needed because the flow and request files of the destination are about to
    // change. It is taken before the first write, so a busy destination leaves the stored message
    // unsent and a later squash meets it again.
    busy_flag flag;
    if (!flag.acquire(dest)) {
      log_printf(":%s busy - %s:%ld will be packed later", format_address(dest).c_str(),
                 area.tag.c_str(), static_cast<long>(n));
      console_printf(" (busy -- queued for later)\n");
      return false;
    }
    // The words are split from a copy, because process_file_token appends the base names to h's
    // subject while the loop runs. Without clearing the field first, the old names would stay in
    // front of the new ones.
    const std::string subject = mb::field_text(h.subject);
    mb::set_field(h.subject, "");
    for (const std::string& w : split_subject(subject)) process_file_token(h, w, false, foreign);
  }
  // The packed attributes carry none of these three bits. Sent comes back only after netpkt_add
  // succeeded, so the header that run stores tells the truth about the packet.
  h.attr &= ~static_cast<uint32_t>(kAttrSent | kAttrLocal | kAttrBit10);
  if (!netpkt_add(area.addr, dest, static_cast<uint16_t>(h.attr), h, text)) return false;
  h.attr |= kAttrSent;
  return true;
}

// Copies message `old` (header `h`, control `ctrl`) into a new message of
// the area. The new message's number, or 0.
uint32_t recreate(plexi_area* a, plexi_msg* old, const msg_header& h, ctrl_buf& ctrl) {
  const plexi_ops* api = a->api;
  const uint32_t total = api->get_text_len(old);
  plexi_msg* m = api->open_msg(a, PLEXI_MSG_CREATE, 0);
  if (m == nullptr) return 0;
  // The length is measured again because intl_override may have shortened the control information;
  // the terminating NUL is counted.
  const uint32_t ctrl_len = static_cast<uint32_t>(std::strlen(ctrl.data()) + 1);
  bool ok = api->write_msg(m, 0, &h, nullptr, 0, total, ctrl_len, ctrl.data()) == 0;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kCopyChunk]);
  if (!chunk) log_printf("!No mem for point remap");
  // The text is copied in pieces of kCopyChunk bytes: 10000 bytes go as 4096, 4096 and 1808. Each
  // piece is appended to the new message, whose total length was given with the header.
  for (uint32_t at = 0; ok && chunk && at < total;) {
    int32_t got = api->read_msg(old, nullptr, at, kCopyChunk, chunk.get(), 0, nullptr);
    if (got <= 0) break;
    ok = api->write_msg(m, 1, nullptr, chunk.get(), static_cast<uint32_t>(got), total, 0,
                        nullptr) == 0;
    at += static_cast<uint32_t>(got);
  }
  // close_msg stands first in the condition so that the new message is closed even when a write
  // failed.
  if (api->close_msg(m) != 0 || !ok) return 0;
  return a->high_msg;
}

void report_kill(uint32_t n, const msg_header& h) {
  if (!quiet()) console_printf(" (KILL)");
  log_printf(":  Sent/killed #%ld (dest=%s)", static_cast<long>(n),
             format_address(addr_of(h.dest_addr)).c_str());
}

// One object serves a whole area. run reads a message into a header, a control buffer and a text;
// pack changes these working copies and sends them; run then stores Sent and copies or kills the
// stored message. When pack returns false nothing is written back, so every change it made to the
// copies is dropped.
class message_pass {
 public:
  message_pass(plexi_area* a, const AREA& area, area_counts& counts)
      : a_(a), api_(a->api), area_(area), counts_(counts) {}
  // One message; `n` may move back when messages were killed or copied.
  void run(uint32_t& n);

 private:
  // Steps 5 to 15; true when the message was sent.
  bool pack(msg_header& h, ctrl_buf& ctrl, std::string& text, uint32_t n);
  plexi_area* a_;
  const plexi_ops* api_;
  const AREA& area_;
  area_counts& counts_;
};

void message_pass::run(uint32_t& n) {
  plexi_msg* m = api_->open_msg(a_, PLEXI_MSG_UPDATE, n);
  if (m == nullptr) {
    // A number with no message behind it is passed over silently; other errors are logged and the
    // pass goes on.
    if (_plexierr != PLEXI_ENOTFOUND)
      log_printf("!Can't open netmail msg #%lu (err#%d)", static_cast<unsigned long>(n), _plexierr);
    return;
  }
  const uint32_t max = cfg().msg_buf;
  // The text buffer holds one byte less than the limit, so a text of exactly that length is
  // refused: with a limit of 1000, 999 bytes pass and 1000 do not.
  if (api_->get_text_len(m) >= max) {
    log_printf("!Message %lu too large to pack (%#lx)", static_cast<unsigned long>(n),
               static_cast<unsigned long>(max));
    api_->close_msg(m);
    return;
  }
  ctrl_buf ctrl;
  std::string text;
  msg_header h{};
  try {
    ctrl.b.assign(api_->get_ctrl_len(m) + 5, '\0');
    text.assign(max > 0 ? max - 1 : 0, '\0');
  } catch (const std::bad_alloc&) {
    log_printf("!Not enough memory to pack msg %lu", static_cast<unsigned long>(n));
    api_->close_msg(m);
    return;
  }
  int32_t got = api_->read_msg(m, &h, 0, static_cast<uint32_t>(text.size()), text.data(),
                               static_cast<uint32_t>(ctrl.b.size() - 1), ctrl.data());
  // A failed read gives an empty text. The text is then cut at its first NUL, so that lines
  // appended later are not hidden behind a stored terminator.
  text.resize(got < 0 ? 0 : std::min(static_cast<size_t>(got), text.size()));
  if (size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  // Kept to find out after packing whether INTL, Remap, the pointnet mapping or a gate route
  // changed an address.
  const msg_header untouched = h;

  const bool sent = pack(h, ctrl, text, n);
  bool kill = false;
  if (sent) {
    counts_.packed++;
    kill = (h.attr & kAttrKillSent) != 0;
    // Sent is in the stored header before any copy is made or it is killed.
    (void)api_->write_msg(m, 1, &h, nullptr, 0, 0, 0, nullptr);
    const bool moved = !addr_match(addr_of(h.dest_addr), addr_of(untouched.dest_addr), false) ||
                       !addr_match(addr_of(h.orig_addr), addr_of(untouched.orig_addr), false);
    if (moved) {
      // The stored message gets its new addresses and its control
      // information without INTL: a copy, then the old one goes.
      const uint32_t uid = api_->msgn_to_uid(a_, n);
      const uint32_t copy = recreate(a_, m, h, ctrl);
      const uint32_t copy_uid = copy != 0 ? api_->msgn_to_uid(a_, copy) : 0;
      api_->close_msg(m);
      m = nullptr;
      // If the copy failed, the old message stays with Sent in its header, and a pending kill is
      // left for the code below to carry out.
      if (copy_uid != 0) {
        const uint32_t old = api_->uid_to_msgn(a_, uid, PLEXI_UID_EXACT);
        if (old != 0) (void)api_->kill_msg(a_, old);
        // n steps back to the message before the killed one, so that the loop's increment lands on
        // the next. Where numbers close up, killing 5 turns 6 into 5; n becomes 4 and the loop
        // continues with 5.
        n = api_->uid_to_msgn(a_, uid, PLEXI_UID_PREV);
        if (kill) {
          (void)api_->kill_msg(a_, api_->uid_to_msgn(a_, copy_uid, PLEXI_UID_EXACT));
          report_kill(n, h);
          kill = false;
        }
      }
    }
  }
  if (m != nullptr) api_->close_msg(m);
  if (kill) {
    const uint32_t uid = api_->msgn_to_uid(a_, n);
    (void)api_->kill_msg(a_, n);
    report_kill(n, h);
    n = api_->uid_to_msgn(a_, uid, PLEXI_UID_PREV);
  }
  if (sent && !quiet()) console_printf("\n");
}

// The order matters: INTL gives the true addresses, Remap and the pointnet mapping work on those,
// and the test for mail to ourselves sees the result. Stripping Crash and Hold comes before gate
// routing, which skips messages with these bits, and before the packet's flavour is chosen from
// them.
bool message_pass::pack(msg_header& h, ctrl_buf& ctrl, std::string& text, uint32_t n) {
  if ((h.attr & kAttrSent) || (h.dest_addr.net == 0 && h.dest_addr.node == 0)) return false;
  intl_override(h, ctrl);
  if (!remap(h, n)) {
    // A point of ours is addressed through the private net: with pointnet 9999, mail for 1:2/3.4
    // goes to 1:9999/4.
    fido_addr d = addr_of(h.dest_addr);
    if (ours(node_of(d)) && d.point != 0 && cfg().pointnet != 0)
      h.dest_addr = to_msg({d.zone, cfg().pointnet, d.point, 0});
  }
  // The reverse mapping for the origin: from 1:9999/4, with 1:2/3 as our first address, the
  // message appears to come from 1:2/3.4. The zone stays that of the message.
  if (cfg().pointnet != 0 && h.orig_addr.net == cfg().pointnet) {
    const fido_addr& p = cfg().addrs.front();
    h.orig_addr = to_msg({h.orig_addr.zone, p.net, p.node, h.orig_addr.node});
  }
  if (ours(addr_of(h.dest_addr))) return false;
  const bool local = (h.attr & kAttrLocal) != 0;
  if (!local) {
    bool file_ok = false;
    if (!forward_allowed(addr_of(h.orig_addr), addr_of(h.dest_addr), &file_ok)) {
      h.attr &= ~static_cast<uint32_t>(kAttrFiles);
      if (!quiet()) console_printf("Not forwarded: #%lu\n", static_cast<unsigned long>(n));
      counts_.not_sent++;
      return false;
    }
    forward_files(h, file_ok);
  }
  // Only mail written here is held back for a bad date, and an empty date string passes.
  if (local && h.fts_date[0] != '\0' && !fts_date_ok(h.fts_date)) {
    log_printf("!Grunged date in %s:%ld", area_.tag.c_str(), static_cast<long>(n));
    return false;
  }
  const bool echomail = ctrl.has("AREA");
  if (!local) {
    const fido_addr orig = addr_of(h.orig_addr);
    for (const fido_addr& p : cfg().strip_attr) {
      if (!addr_match_entry(orig, p, false)) continue;
      bool except = false;
      for (const fido_addr& x : cfg().strip_attr_except) except = except || addr_match_entry(orig, x, false);
      if (!except) h.attr &= ~static_cast<uint32_t>(kAttrCrash | kAttrHold);
    }
    g_track.write(h, echomail);
    if (!echomail) add_via(text);
    // Setting KillSent here makes run kill the in-transit message once it is sent.
    if (cfg().flag & FLAG_KILLINTRANSIT) h.attr |= kAttrKillSent;
  }
  // The kludge lines go in first, because the INTL or zone lines added next are also inserted at
  // the front and so end up above them.
  if (char* kl = CVTCTRLTOKLUDGE(ctrl.data())) {
    text.insert(0, kl);
    MSGFREECTRLBUF(kl);
  }
  if (!gate_route(h, text, n)) {
    g_zp_text = &text;
    WRITEZPINFO(ctrl.data(), insert_zp_line, &h);
    g_zp_text = nullptr;
  }
  return send_message(h, text, area_, n, !local);
}

void area_pass(const AREA& area) {
  area_counts counts;
  plexi_area* a = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, area.type);
  if (a == nullptr) {
    console_printf("Invalid netmail area: `%s'\n", area.tag.c_str());
    return;
  }
  console_printf("\nSquashing messages in %s...\n", area.path.c_str());
  log_printf("#Packing from %s (%ld msgs)", area.path.c_str(), static_cast<long>(a->num_msg));
  message_pass pass(a, area, counts);
  // high_msg is read afresh on each turn, since a readdressed message is copied to the end of the
  // area. The loop reaches that copy too, and pack leaves it at once because it carries Sent.
  for (uint32_t n = 1; n <= a->high_msg; ++n) {
    if (plat::stop_signal() != 0) break;
    pass.run(n);
  }
  a->api->close_area(a);
  console_printf("\r%44s\r", "");
  netpkt_close_all();
  if (counts.not_sent != 0)
    log_printf(":  Packed=%ld  NotSent=%ld", counts.packed, counts.not_sent);
  else
    log_printf(":  Packed=%ld", counts.packed);
}

}  // namespace

// The pattern's star, or else the length of to_name, sets how many characters must agree: "Joe"
// matches "Joe Smith" on three, while "Joe Smith" needs nine and fails against "Joe". Soundex is
// tried after the name, so a match by both is reported as 1.
int remap_match(std::string_view to_name, std::string_view pattern, bool use_soundex) {
  size_t star = pattern.find('*');
  size_t n = star == std::string_view::npos ? to_name.size() : star;
  if (n <= to_name.size() && n <= pattern.size() && text_compare_n(to_name, pattern, n) == 0)
    return 1;
  if (use_soundex && text_compare(soundex(to_name), soundex(pattern)) == 0) return 2;
  if (pattern == "*") return 1;
  return 0;
}

// The point counts only for our own addresses; for others the whole node is meant. Destination
// rules come before origin rules, and the first match in a list decides about the files too, so a
// narrow rule must stand before a wider one.
bool forward_allowed(const fido_addr& orig, const fido_addr& dest, bool* file_ok) {
  const fido_addr d = ours(dest) ? dest : node_of(dest);
  const fido_addr o = ours(orig) ? orig : node_of(orig);
  for (const forward_rule& r : cfg().forward_to) {
    if (addr_match_entry(d, r.pattern, false)) {
      *file_ok = r.file;
      return true;
    }
  }
  for (const forward_rule& r : cfg().forward_from) {
    if (addr_match_entry(o, r.pattern, false)) {
      *file_ok = r.file;
      return true;
    }
  }
  *file_ok = false;
  return false;
}

// The time is passed in, so the result depends only on it and the first configured address. With
// no address configured, an all-zero one is printed.
std::string via_line(int64_t now) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  const plat::TimeParts t = plat::utc_time(now);
  char buf[160];
  std::snprintf(buf, sizeof buf, "\x01Via Vortel/NT %s %s, %s %s %02d %d at %02d:%02d UTC\r",
                kViaVersion, format_address(cfg().addrs.empty() ? fido_addr{} : cfg().addrs[0]).c_str(),
                kDays[t.weekday % 7], month_abbrev(static_cast<unsigned>(t.month)), t.day, t.year,
                t.hour, t.minute);
  return buf;
}

void squash_netmail() {
  // With ArcmailAttach the mailer sends netmail from the area itself.
  if (cfg().flag & FLAG_ARCMAILATTACH) return;
  // A netmail area that also has the echo type is left out. The stop signal is tested again after
  // each area, because area_pass merely leaves its own loop.
  for (const AREA* area : cfg().net_areas) {
    if (area->type & AREA_TYPE_ECHO) continue;
    area_pass(*area);
    if (plat::stop_signal() != 0) break;
  }
  g_track.close();
}
