// Tossing one message into its area (see v_toss_msg.h).
#include "vortel/toss/v_toss_msg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/base/v_areas_open.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_log.h"
#include "vortel/echo/v_export.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/base/v_stat.h"
#include "vortel/toss/v_toss_unit.h"

toss_totals toss_run;

namespace {

constexpr uint32_t kAttrPrivate = 0x0001;
constexpr uint32_t kAttrInTransit = 0x0020;
constexpr uint32_t kAttrFileAttach = 0x0010;
constexpr uint32_t kAttrKillSent = 0x0080;
constexpr size_t kTagMax = 127;

// ------------------------------------------------------------ console

std::string annotation;  // of the message being tossed
std::string shown_text;  // what the progress line shows now

void show_console(const std::string& tag) {
  if (console_quiet()) return;
  std::string text = annotation.empty() ? tag + ": " : tag + " (" + annotation + "): ";
  if (text == shown_text) return;
  progress_erase();
  shown_text = text;
  progress_begin(text);
}

void show_area(const AREA* area) { show_console(area->tag); }

bool is_echo(const AREA* a) { return !is_net_area(a) && !is_bad_area(a) && !is_dupe_area(a); }

bool one_pass() { return (cfg().flag & FLAG_ONEPASS) && echo_forwarding_ready(); }

bool check_zones() { return (cfg().flag & FLAG_CHECKZONES) != 0; }

bool on_list(const fido_addr& a, const std::vector<fido_addr>& list) {
  for (const fido_addr& x : list)
    if (addr_match_entry(a, x, !check_zones())) return true;
  return false;
}

fido_addr as_fido(const msg_addr& m) { return {m.zone, m.net, m.node, m.point}; }

// The packet's sender is one of `links`. The All value belongs to patterns in
// the configuration; in a packet header it is only a number, which would
// agree with every link.
bool sender_linked(const fido_addr& sender, const std::vector<fido_addr>& links) {
  for (uint16_t c : {sender.zone, sender.net, sender.node, sender.point})
    if (c == ADDR_ALL) return false;
  return on_list(sender, links);
}

const AREA* default_netmail(const msg_header& h) {
  for (const AREA* a : cfg().net_areas)
    if (a->addr.zone == h.orig_addr.zone) return a;
  return cfg().net_areas.empty() ? nullptr : cfg().net_areas.front();
}

const AREA* bad_area() { return cfg().bad_areas.empty() ? nullptr : cfg().bad_areas.front(); }
// Without a DupeArea, duplicates are kept in the bad-message area rather
// than lost.
const AREA* dupe_area() { return cfg().dupe_areas.empty() ? bad_area() : cfg().dupe_areas.front(); }

// The tag of an AREA kludge value: blanks dropped, at most 127 characters.
std::string area_tag_of(const char* token) {
  const char* v = std::strchr(token, ':');
  v = v ? v + 1 : token + std::strlen(token);
  std::string tag;
  for (; *v != '\0' && tag.size() < kTagMax; ++v)
    if (*v != ' ' && *v != '\t') tag += *v;
  return tag;
}

// A file attach that is only passing through keeps its (empty) message:
// the file would be orphaned otherwise.
bool attach_in_transit(const msg_header& h) {
  if (!(h.attr & kAttrFileAttach)) return false;
  if (is_our_address(as_fido(h.dest_addr), cfg().addrs)) return false;
  std::string subject = mb::field_text(h.subject);
  size_t cut = subject.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? subject : subject.substr(cut + 1);
  // A name from the message must not become a wildcard search.
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return false;
  for (const netfile_dir& d : cfg().netfiles)
    if (file_exists(d.path + "/" + name)) return true;
  return false;
}

bool blank_text(const char* text, uint32_t len) {
  for (uint32_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '\r' && c != '\n' && c != 0x8D) return false;
  }
  return true;
}

bool starts_with(const char* s, size_t n, const char* prefix) {
  size_t p = std::strlen(prefix);
  return n >= p && std::memcmp(s, prefix, p) == 0;
}

// NOECHO as the first line after leading kludge and blank lines.
bool marked_noecho(const char* text, uint32_t len) {
  size_t i = 0;
  while (i < len) {
    size_t end = i;
    while (end < len && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > i && text[i] != '\x01') return starts_with(text + i, end - i, "NOECHO");
    i = end + 1;
  }
  return false;
}

// The stored text of an echo message ends after its origin line when only
// SEEN-BY and kludge lines follow it. Returns the new length.
uint32_t cut_after_origin(const char* text, uint32_t len) {
  // The end of the line at `from` (its carriage return, or the text's end).
  auto line_end = [&](size_t from) {
    const void* cr = from < len ? std::memchr(text + from, '\r', len - from) : nullptr;
    return cr ? static_cast<size_t>(static_cast<const char*>(cr) - text) : size_t{len};
  };
  // Only the last line starting with "---" can qualify: for any earlier one
  // that line would follow its origin, where only SEEN-BY and blank lines
  // may stand. A message's tear line is near its end: look from there.
  size_t end = len;
  for (;;) {
    const void* cr = end == 0 ? nullptr : memrchr(text, '\r', end);
    const size_t start = cr ? static_cast<size_t>(static_cast<const char*>(cr) - text) + 1 : 0;
    if (starts_with(text + start, end - start, "---")) break;
    if (start == 0) return len;
    end = start - 1;
  }
  const size_t next = end < len ? end + 1 : end;
  if (next >= len) return len;
  const size_t oend = line_end(next);
  if (oend - next <= 10 || std::memcmp(text + next + 1, " * Origin:", 10) != 0) return len;
  const size_t after = oend < len ? oend + 1 : oend;
  for (size_t j = after; j < len;) {
    const size_t e = line_end(j);
    const unsigned char c = static_cast<unsigned char>(text[j]);
    if (e != j && !starts_with(text + j, e - j, "SEEN-BY:") && c > ' ') return len;
    j = e + 1;
  }
  return static_cast<uint32_t>(after);
}

void report_write_error(const AREA& area, int err) {
  log_printf("!Error writing msg to %s (%d)", area.tag.c_str(), err);
  if (err == PLEXI_EDAMAGED || err == PLEXI_EBADMSG)
    log_printf("!(Possibly-grunged area.)");
  else if (err == PLEXI_ENOMEM)
    log_printf("!(Not enough memory.)");
  else if (err == PLEXI_ELOCKED || err == PLEXI_EACCESS)
    log_printf("!(Sharing violation.)");
}

// The duplicate entry a message added to its area's table. Unless the
// message is kept, the entry is taken back when the claim goes out of scope:
// a message that was not tossed must not make its next copy a duplicate.
class dupe_claim {
 public:
  dupe_claim() = default;
  dupe_claim(const dupe_claim&) = delete;
  dupe_claim& operator=(const dupe_claim&) = delete;
  ~dupe_claim() { take_back(); }
  void hold() { held_ = true; }
  void keep() { held_ = false; }
  void take_back() {
    if (held_) undo_dupe();
    held_ = false;
  }

 private:
  bool held_ = false;
};

// The per-packet counters of the summary lines, by area.
struct area_counts {
  uint16_t tossed = 0;
  uint16_t sent = 0;  // echomail forwarded to links
  uint16_t dupes = 0;
};
std::unordered_map<const AREA*, area_counts> packet_counts;
area_count_sink count_sink = nullptr;
deferred_copy* defer_out = nullptr;  // set_defer_copies

void count_area(const AREA* area, bool dupe) {
  if (count_sink != nullptr)
    count_sink(area, dupe);
  else
    add_area_count(area, dupe);
}

// Areas that received mail since the toss began: the echotoss log.
std::unordered_set<const AREA*> echotoss_marks;

// Makes `area` current and shows it on the console.
bool make_current(const AREA* area) {
  if (!open_area(area)) return false;
  show_area(area);
  return true;
}

// What a step decided about the message.
enum class verdict {
  go_on,       // on to the next step
  dealt_with,  // stored, or dropped by a rule: toss_msg returns 1
  not_tossed,  // toss_msg returns 0
};

// One message on its way through the toss, as a sequence of named steps
// (run). Each step may end the message; the target area may change on the
// way, and set_aside records why.
class message_toss {
 public:
  message_toss(pkt_context& pc, bool retoss, uint16_t netfile_flags,
               const deferred_copy* replay = nullptr)
      : pc_(pc), msg_(pc.msg), ctrl_(pc.ctrl.get()), retoss_(retoss), flags_(netfile_flags),
        onepass_(one_pass()), replay_(replay) {}

  int run() {
    using step = verdict (message_toss::*)();
    static constexpr step kSteps[] = {
        &message_toss::choose_area,       &message_toss::drop_blank_netmail,
        &message_toss::refuse_insecure,   &message_toss::check_echomail,
        &message_toss::apply_area_options, &message_toss::open_target,
        &message_toss::count_statistics,  &message_toss::forward_one_pass,
        &message_toss::cut_control_lines, &message_toss::store_message,
        &message_toss::count_tossed,
    };
    // A deferred copy: where the checks sent it is known.
    static constexpr step kReplaySteps[] = {
        &message_toss::choose_area,       &message_toss::replay_target,
        &message_toss::apply_area_options, &message_toss::open_target,
        &message_toss::count_statistics,  &message_toss::cut_control_lines,
        &message_toss::store_message,     &message_toss::count_tossed,
    };
    for (step s : replay_ != nullptr ? std::span<const step>(kReplaySteps)
                                     : std::span<const step>(kSteps)) {
      verdict v = (this->*s)();
      if (v == verdict::go_on) continue;
      if (v == verdict::dealt_with) claim_.keep();
      return v == verdict::dealt_with ? (deferred_ ? kTossDeferred : 1) : 0;
    }
    claim_.keep();
    return 1;
  }

  // The message could not be written for want of space or of a message: the
  // duplicate tables go to disk now, while they still can.
  bool save_dupes_now() const { return save_dupes_now_; }

 private:
  // The message goes to `area` instead of the one it arrived for; it keeps
  // that one in an AREA kludge.
  void set_aside(const AREA* area, std::string why) {
    annotation = std::move(why);
    target_ = area;
    set_aside_ = true;
    passthru_ = false;
  }

  // The AREA line, or the netmail area. Echomail for another node's net/node
  // is netmail in transit: its AREA line is not looked at.
  verdict choose_area() {
    target_ = default_netmail(msg_);
    // Some tossers write echomail with a packed destination of 0/0; such a
    // message is for whoever the packet is for.
    uint16_t dest_net = pc_.packed.dest_net, dest_node = pc_.packed.dest_node;
    if (dest_net == 0 && dest_node == 0) {
      dest_net = pc_.header.dest_net;
      dest_node = pc_.header.dest_node;
    }
    if (!is_our_node(dest_net, dest_node, cfg().addrs)) {
      msg_.attr |= kAttrInTransit;
      char note[32];
      std::snprintf(note, sizeof note, "Fwd %hd/%hd", static_cast<short>(dest_net),
                    static_cast<short>(dest_node));
      annotation = note;
    } else if (area_line(arrived_tag_)) {
      const AREA* a = find_area(arrived_tag_);
      if (a != nullptr && is_echo(a)) {
        target_ = a;
        REMOVEFROMCTRL(ctrl_, "AREA");
      } else {
        // The message keeps its own AREA kludge in the bad-message area.
        if (!(cfg().flag2 & FLAG2_QUIET)) annotation = "Unknown " + arrived_tag_;
        target_ = bad_area();
      }
    } else if (retoss_) {
      return verdict::not_tossed;  // netmail stays in the bad-message area
    }
    return target_ == nullptr ? verdict::not_tossed : verdict::go_on;
  }

  // The tag of the message's AREA kludge into `tag`; false when it has none.
  bool area_line(std::string& tag) const {
    const ctrl_line line(ctrl_, "AREA");
    if (line.get() == nullptr) return false;
    tag = area_tag_of(line.get());
    return true;
  }

  verdict drop_blank_netmail() {
    if (is_net_area(target_) && (cfg().flag & FLAG_KILLBLANK) &&
        blank_text(pc_.text, pc_.text_len) && !attach_in_transit(msg_))
      return verdict::dealt_with;
    return verdict::go_on;
  }

  // An excluded node, or in secure mode echomail that did not come from a
  // node the area is linked to. "Came from" is the packet's sender, whom the
  // password vouches for: the origin in the message header is only what the
  // sender wrote there (forwarded echomail names its author's node).
  verdict refuse_insecure() {
    fido_addr sender = pkt_orig_addr(pc_.header);
    fido_addr author = as_fido(msg_.orig_addr);
    if (on_list(author, target_->exclude) || on_list(sender, target_->exclude) ||
        ((cfg().flag & FLAG_SECURE) && is_echo(target_) && !sender_linked(sender, target_->links))) {
      set_aside(bad_area(), "Insec " + target_->tag);
      if (target_ == nullptr) return verdict::not_tossed;
    }
    return verdict::go_on;
  }

  // Echomail: not from a NoEcho inbound, and not seen before.
  verdict check_echomail() {
    if (!is_echo(target_)) return verdict::go_on;
    if (flags_ & NETFILE_NOECHO) {
      log_printf("!EchoMail message found in a NoEcho NetFile");
      show_console("*NoEcho*");
      pc_.bad = true;
      return retoss_ ? verdict::not_tossed : verdict::dealt_with;
    }
    passthru_ = onepass_ && (target_->flag & AFLAG_PASSTHRU);
    if (!passthru_) make_current(target_);
    plexi_area* h = current_handle();
    uint32_t uid = h ? h->api->get_next_uid(h) : 0;
    if (!is_dupe(target_, msg_, ctrl_, uid)) {
      if (cfg().dupe_count != 0) claim_.hold();
      return verdict::go_on;
    }
    count_area(target_, true);
    stat_count_dupe(*target_);
    annotation = "Dupe " + target_->tag;
    if (cfg().flag & FLAG_KILLDUPES) {
      if (!retoss_) show_console("*KILL*");
      return verdict::dealt_with;
    }
    if (retoss_) return verdict::not_tossed;
    set_aside(dupe_area(), annotation);
    return target_ == nullptr ? verdict::not_tossed : verdict::go_on;
  }

  verdict apply_area_options() {
    if (target_->flag & AFLAG_STRIPPVT) msg_.attr &= ~kAttrPrivate;
    // A re-tossed message that would only go back to a bad-message area stays.
    if (retoss_ && is_bad_area(target_)) return verdict::not_tossed;
    return verdict::go_on;
  }

  verdict open_target() {
    if (passthru_) {
      show_console(target_->tag);
      return verdict::go_on;
    }
    if (is_net_area(target_))
      toss_run.net_tossed = true;
    else
      toss_run.echo_tossed = true;
    if (make_current(target_)) return verdict::go_on;
    pc_.not_stored = true;
    return verdict::not_tossed;
  }

  verdict count_statistics() {
    if (cfg().flag & FLAG_STATISTICS)
      stat_count_in(*target_, stat_msg_bytes(msg_, ctrl_ ? std::string_view(ctrl_) : std::string_view(),
                                             pc_.text_len + 1));
    return verdict::go_on;
  }

  // One-pass mode: echomail out to the area's other links at once. The text
  // is stored from the reader's buffer; only forwarding, which may rewrite
  // it, works on a copy.
  verdict forward_one_pass() {
    if (!onepass_ || !is_echo(target_) || target_->links.empty() ||
        marked_noecho(pc_.text, pc_.text_len))
      return verdict::go_on;
    // One copy for every message forwarded (a message is forwarded and
    // stored before the next is read), with room for the SEEN-BY and PATH
    // lines the export adds, so that they do not make it grow again.
    static std::string work;
    work.reserve(pc_.text_len + 1024);
    work.assign(pc_.text, pc_.text_len);
    int fr = forward_echo_msg(*target_, pc_, work);
    text_ = work.data();
    text_len_ = static_cast<uint32_t>(work.size());
    if (fr == kForwardSent) {
      ++toss_run.forwarded;
      msg_.attr |= ATTR_SCANNED;
    } else if (fr == kForwardConsumed) {
      consumed_ = true;
    } else if (fr == kForwardNoSeenBy) {
      // Not the area's message after all: its duplicate entry goes with it.
      claim_.take_back();
      set_aside(bad_area(), "No SEEN-BYs");
      if (retoss_ || target_ == nullptr) return verdict::not_tossed;
      if (!make_current(target_)) return verdict::dealt_with;
    }
    return verdict::go_on;
  }

  // Own-format echo areas in one-pass mode keep nothing after the origin
  // line but what the scan would strip again.
  verdict cut_control_lines() {
    if (onepass_ && !(cfg().flag & FLAG_SAVECONTROLINFO) && is_echo(target_) &&
        (target_->type & AREA_TYPE_FORMAT) == AREA_TYPE_OWN) {
      text_len_ = cut_after_origin(text_, text_len_);
      text_[text_len_] = '\0';
    }
    return verdict::go_on;
  }

  verdict replay_target() {
    const AREA* to = replay_->to_dupe_area ? dupe_area() : bad_area();
    if (replay_->set_aside)
      set_aside(to, annotation);
    else
      target_ = to;
    if (replay_->private_attr)
      msg_.attr |= kAttrPrivate;
    else
      msg_.attr &= ~kAttrPrivate;
    return target_ == nullptr ? verdict::not_tossed : verdict::go_on;
  }

  verdict store_message() {
    if (passthru_ || consumed_) return verdict::go_on;
    if (defer_out != nullptr && replay_ == nullptr && !retoss_ &&
        (target_ == bad_area() || target_ == dupe_area())) {
      *defer_out = deferred_copy{target_ == dupe_area(), set_aside_,
                                 (msg_.attr & kAttrPrivate) != 0};
      claim_.take_back();  // the copy's toss decides again
      deferred_ = true;
      return verdict::dealt_with;
    }
    echotoss_marks.insert(target_);
    std::string marked;
    const char* stored_ctrl = ctrl_ ? ctrl_ : "";
    if (set_aside_ && !arrived_tag_.empty()) {
      marked = "\x01" "AREA:" + arrived_tag_ + stored_ctrl;
      stored_ctrl = marked.c_str();
    }
    if (!store(stored_ctrl)) return verdict::not_tossed;
    shown_number_ = current_handle()->high_msg;
    return verdict::go_on;
  }

  verdict count_tossed() {
    if (!passthru_) progress_count(shown_number_);
    ++toss_run.tossed;
    count_area(target_, false);
    // Already forwarded: the scan must not send it again.
    plexi_area* h = current_handle();
    if (onepass_ && is_echo(target_) && !(target_->flag & AFLAG_PASSTHRU) && h)
      forward_note_tossed(*target_, h);
    return verdict::go_on;
  }

  // Writes the message into the current area; false when it failed (reported).
  bool store(const char* stored_ctrl) {
    uint32_t text_bytes = text_len_ + 1;
    plexi_area* h = current_handle();
    const plexi_ops* api = h->api;
    if (!unit_before_write(*target_, h, current_open_serial())) {
      pc_.bad = pc_.not_stored = true;
      return false;
    }
    plexi_msg* m = api->open_msg(h, PLEXI_MSG_CREATE, 0);
    int err = _plexierr;
    bool created = m != nullptr;
    if (created) {
      if (target_->flag & AFLAG_SETPVT) msg_.attr |= kAttrPrivate;
      if (is_net_area(target_) && (cfg().flag & FLAG_KILLINTRANSIT) &&
          (cfg().flag & FLAG_ARCMAILATTACH))
        msg_.attr |= kAttrKillSent;
      int rc = api->write_msg(m, 0, &msg_, text_, text_bytes, text_bytes,
                              static_cast<uint32_t>(std::strlen(stored_ctrl) + 1), stored_ctrl);
      err = _plexierr;
      if (rc == 0 && api->close_msg(m) != 0) {
        rc = -1;
        err = _plexierr;
      } else if (rc != 0) {
        api->close_msg(m);
      }
      if (rc == 0) {
        unit_after_write(*target_, h);
        return true;
      }
    }
    pc_.bad = pc_.not_stored = true;
    if (err == PLEXI_EDISKFULL)
      log_printf("!Error writing msg to %s; no disk space!", target_->tag.c_str());
    else if (!created)
      log_printf("!Error creating message in area %s! (%d)", target_->tag.c_str(), err);
    else
      report_write_error(*target_, err);
    save_dupes_now_ = err == PLEXI_EDISKFULL || !created;
    return false;
  }

  pkt_context& pc_;
  msg_header& msg_;
  char* ctrl_;
  const bool retoss_;
  const uint16_t flags_;
  const bool onepass_;

  const AREA* target_ = nullptr;
  std::string arrived_tag_;  // from the AREA line
  bool set_aside_ = false;   // not in the area it arrived for: keep that in a kludge
  bool passthru_ = false;    // forwarded only, not stored (one-pass, pass-through area)
  bool consumed_ = false;    // a remote update took it
  dupe_claim claim_;
  char* text_ = pc_.text;    // what is stored: the reader's text or the forwarded copy
  uint32_t text_len_ = pc_.text_len;
  uint32_t shown_number_ = 0;
  bool save_dupes_now_ = false;
  const deferred_copy* replay_;  // storing a copy toss_msg deferred
  bool deferred_ = false;        // deferred, not stored
};

}  // namespace

const std::string& toss_annotation() { return annotation; }

void toss_console_packet_start() {
  progress_erase();
  shown_text.clear();
}

void zero_area_counts() { packet_counts.clear(); }

void set_area_count_sink(area_count_sink sink) { count_sink = sink; }
void add_area_count(const AREA* area, bool dupe) {
  area_counts& c = packet_counts[area];
  if (dupe)
    ++c.dupes;
  else
    ++c.tossed;
}

void clear_echotoss_marks() { echotoss_marks.clear(); }
void mark_echotoss(const AREA& area) { echotoss_marks.insert(&area); }
bool echotoss_marked(const AREA& area) { return echotoss_marks.count(&area) != 0; }

void set_defer_copies(deferred_copy* out) { defer_out = out; }

int toss_deferred_copy(pkt_context& pc, uint16_t netfile_flags, const deferred_copy& how) {
  annotation.clear();
  int result;
  bool save_now;
  {
    message_toss m(pc, false, netfile_flags, &how);
    result = m.run();
    save_now = m.save_dupes_now();
  }
  if (save_now && !unit_open()) save_dupes();
  return result;
}

int toss_msg(pkt_context& pc, bool retoss, uint16_t netfile_flags) {
  annotation.clear();
  int result;
  bool save_now;
  {
    message_toss m(pc, retoss, netfile_flags);
    result = m.run();
    save_now = m.save_dupes_now();
  }  // a duplicate entry of a message not tossed is taken back here
  // Inside a packet's unit the tables are taken back with the packet.
  if (save_now && !unit_open()) save_dupes();
  return result;
}

// ------------------------------------------------------------ summary

namespace {

// Appends `v` as %04hu would.
void put_count(std::string& out, uint16_t v) {
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int pad = n; pad < 4; ++pad) out += '0';
  while (n > 0) out += digits[--n];
}

}  // namespace

void report_area_counts() {
  // In tag order, as the areas are configured; only the areas the packet
  // touched are visited, however many a hub carries. A hub's packet touches
  // hundreds: they are ordered by their place among the areas.
  std::vector<std::pair<const AREA*, area_counts>> touched(packet_counts.begin(), packet_counts.end());
  std::vector<std::pair<uint32_t, size_t>> ranks(touched.size());
  bool ranked = true;
  for (size_t i = 0; ranked && i < touched.size(); ++i) {
    ranks[i].second = i;
    ranked = area_tag_rank(touched[i].first, &ranks[i].first);
  }
  if (ranked) {
    std::sort(ranks.begin(), ranks.end());
    std::vector<std::pair<const AREA*, area_counts>> sorted;
    sorted.reserve(touched.size());
    for (const auto& r : ranks) sorted.push_back(touched[r.second]);
    touched.swap(sorted);
  } else {
    const tag_less by_tag;
    std::sort(touched.begin(), touched.end(),
              [&](const auto& x, const auto& y) { return by_tag(x.first->tag, y.first->tag); });
  }
  log_hold();  // one write for the packet's lines
  std::string line;
  for (const auto& [ap, a] : touched) {
    if (a.tossed == 0 && a.sent == 0 && a.dupes == 0) continue;
    // ":   %-14s (Toss=%04hu[  Sent=%04hu[  Dupe=%04hu]])", cut at 199 bytes
    line.assign(":   ");
    line += ap->tag;
    if (ap->tag.size() < 14) line.append(14 - ap->tag.size(), ' ');
    line += " (Toss=";
    put_count(line, a.tossed);
    if (line.size() < 200 && (a.sent != 0 || a.dupes != 0)) {
      line += "  Sent=";
      put_count(line, a.sent);
    }
    if (line.size() < 200 && a.dupes != 0) {
      line += "  Dupe=";
      put_count(line, a.dupes);
    }
    if (line.size() < 199) line += ')';
    if (line.size() > 199) line.resize(199);
    log_line(line.c_str());
  }
  log_release();
  packet_counts.clear();  // reported: the next packet counts anew
}

// ------------------------------------------------------------ re-toss

namespace {

// A library-owned copy of stored control information: the same lines go
// through the library's own text form and back.
ctrl_ptr library_ctrl(const char* ctrl) {
  char* lines = CVTCTRLTOKLUDGE(ctrl);
  if (lines == nullptr) return nullptr;
  char* rest = nullptr;
  uint32_t len = static_cast<uint32_t>(std::strlen(lines));
  char* copy = COPYTOCONTROLBUF(lines, &rest, &len);
  MSGFREECTRLBUF(lines);
  return ctrl_ptr(copy);
}

void retoss_area(const AREA& bad, plexi_area* h, pkt_reader& reader) {
  const plexi_ops* api = h->api;
  log_printf("#Tossing from %s (%ld msgs)", bad.path.c_str(), static_cast<long>(h->num_msg));
  zero_area_counts();
  stat_retoss();
  std::vector<char> text(reader.capacity() + 1);
  std::vector<char> ctrl;
  for (uint32_t n = 1; n <= h->high_msg; ++n) {
    if (plat::stop_signal() != 0) break;  // the rest stays for the next run
    plexi_msg* m = api->open_msg(h, PLEXI_MSG_READ, n);
    if (m == nullptr && _plexierr == PLEXI_ENOTFOUND && (bad.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG)
      continue;  // numbers of a *.MSG area have gaps
    if (m == nullptr) {
      log_printf("!Can't open msg %s:%lu", bad.path.c_str(), static_cast<unsigned long>(n));
      continue;
    }
    uint32_t text_len = api->get_text_len(m);
    uint32_t ctrl_len = api->get_ctrl_len(m);
    if (uint64_t(text_len) + ctrl_len + 80 > reader.capacity()) {
      log_printf("!Message %s:%lu too long - skipped", bad.path.c_str(),
                 static_cast<unsigned long>(n));
      api->close_msg(m);
      continue;
    }
    pkt_context pc;
    pc.reader = &reader;
    ctrl.assign(ctrl_len + 1, '\0');
    int32_t got = api->read_msg(m, &pc.msg, 0, text_len, text.data(), ctrl_len, ctrl.data());
    if (got < 0) {
      log_printf("!Can't open msg %s:%lu", bad.path.c_str(), static_cast<unsigned long>(n));
      api->close_msg(m);
      continue;
    }
    text[static_cast<size_t>(got)] = '\0';
    pc.text = text.data();
    pc.text_len = static_cast<uint32_t>(std::strlen(text.data()));
    pc.ctrl = library_ctrl(ctrl.data());
    pc.path = bad.path + ":" + std::to_string(n);
    const msg_header& mh = pc.msg;
    pc.header.orig_zone = mh.orig_addr.zone;
    pc.header.orig_net = mh.orig_addr.net;
    pc.header.orig_node = mh.orig_addr.node;
    pc.header.orig_point = mh.orig_addr.point;
    pc.header.dest_zone = mh.dest_addr.zone;
    pc.header.dest_net = mh.dest_addr.net;
    pc.header.dest_node = mh.dest_addr.node;
    pc.header.dest_point = mh.dest_addr.point;
    pc.packed = packed_header_of(mh);
    toss_console_packet_start();
    std::string name = pc.path;
    console_printf("Toss %12.12s: (%s) ", name.c_str(), format_address(as_fido(mh.orig_addr)).c_str());
    int rc = pc.ctrl ? toss_msg(pc, true, 0) : 0;
    progress_erase();
    if (rc == 0 && !annotation.empty()) console_printf(" (%s)", annotation.c_str());
    console_printf("\n");
    if (rc == 1) {
      uint32_t uid = api->msgn_to_uid(h, n);
      api->close_msg(m);
      if (api->kill_msg(h, n) != 0) {
        log_printf("!Can't delete msg %s:%lu (%d)", bad.path.c_str(),
                   static_cast<unsigned long>(n), _plexierr);
        continue;
      }
      // The area may renumber after a deletion: go on after the message
      // that now precedes the deleted one.
      n = uid ? api->uid_to_msgn(h, uid, PLEXI_UID_PREV) : n - 1;
    } else {
      api->close_msg(m);
    }
  }
  stat_flush();
  report_area_counts();
}

}  // namespace

void retoss_bad_areas(pkt_reader& reader) {
  for (const AREA* bad : cfg().bad_areas) {
    plexi_area* h = MSGOPENAREA(bad->path.c_str(), PLEXI_OPEN, bad->type);
    if (h == nullptr) continue;
    h->api->lock_area(h);
    if (h->num_msg != 0) retoss_area(*bad, h, reader);
    h->api->unlock_area(h);
    h->api->close_area(h);
  }
  // The copies now sit in their areas; their duplicate entries must reach
  // disk before the originals are gone for good.
  close_open_areas();
  save_dupes();
}
