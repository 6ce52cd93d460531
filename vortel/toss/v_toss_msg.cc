// Tossing one message into its area (see v_toss_msg.h).
#include "vortel/toss/v_toss_msg.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "common/text.h"
#include "msgbase/plexint/include/plexint.h"
#include "vortel/base/v_areas_open.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_log.h"
#include "vortel/echo/v_export.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/base/v_stat.h"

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

void show_area(AREA* area) { show_console(area->tag); }

bool is_echo(const AREA* a) { return !is_net_area(a) && !is_bad_area(a) && !is_dupe_area(a); }

bool one_pass() { return (config.flag & FLAG_ONEPASS) && echo_forwarding_ready(); }

bool check_zones() { return (config.flag & FLAG_CHECKZONES) != 0; }

bool on_list(const fido_addr& a, const std::vector<fido_addr>& list) {
  for (const fido_addr& x : list)
    if (addr_match_entry(a, x, !check_zones())) return true;
  return false;
}

fido_addr as_fido(const msg_addr& m) { return {m.zone, m.net, m.node, m.point}; }

AREA* default_netmail(const msg_header& h) {
  for (AREA* a : config.net_areas)
    if (a->addr.zone == h.orig_addr.zone) return a;
  return config.net_areas.empty() ? nullptr : config.net_areas.front();
}

AREA* bad_area() { return config.bad_areas.empty() ? nullptr : config.bad_areas.front(); }
// Without a DupeArea, duplicates are kept in the bad-message area rather
// than lost.
AREA* dupe_area() { return config.dupe_areas.empty() ? bad_area() : config.dupe_areas.front(); }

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
  if (is_our_address(as_fido(h.dest_addr), config.addrs)) return false;
  std::string subject = mb::field_text(h.subject);
  size_t cut = subject.find_last_of("\\/:");
  std::string name = cut == std::string::npos ? subject : subject.substr(cut + 1);
  // A name from the message must not become a wildcard search.
  if (name.empty() || name.find_first_of("*?") != std::string::npos) return false;
  for (const netfile_dir& d : config.netfiles)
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
  size_t i = 0;
  while (i < len) {
    size_t end = i;
    while (end < len && text[end] != '\r') ++end;
    size_t next = end < len ? end + 1 : end;
    if (starts_with(text + i, end - i, "---") && next < len) {
      size_t oend = next;
      while (oend < len && text[oend] != '\r') ++oend;
      if (oend - next > 10 && std::memcmp(text + next + 1, " * Origin:", 10) == 0) {
        size_t after = oend < len ? oend + 1 : oend;
        bool rest_ok = true;
        for (size_t j = after; j < len && rest_ok;) {
          size_t e = j;
          while (e < len && text[e] != '\r') ++e;
          unsigned char c = static_cast<unsigned char>(text[j]);
          rest_ok = e == j || starts_with(text + j, e - j, "SEEN-BY:") || c <= ' ';
          j = e + 1;
        }
        if (rest_ok) return static_cast<uint32_t>(after);
      }
    }
    i = next;
  }
  return len;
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

// Per-message state: the duplicate entry this message added (only that one
// may be taken back).
struct msg_state {
  bool dupe_added = false;
  void undo() {
    if (dupe_added) undo_dupe();
    dupe_added = false;
  }
};

// Store the message in the current area. 1 stored, 0 failed (reported).
int store(pkt_context& pc, AREA& area, const char* ctrl, const char* text, uint32_t text_bytes,
          msg_state& st) {
  plexi_area* h = current_handle();
  const plexi_ops* api = h->api;
  plexi_msg* m = api->open_msg(h, PLEXI_MSG_CREATE, 0);
  int err = _plexierr;
  bool created = m != nullptr;
  if (created) {
    if (area.flag & AFLAG_SETPVT) pc.msg.attr |= kAttrPrivate;
    if (is_net_area(&area) && (config.flag & FLAG_KILLINTRANSIT) &&
        (config.flag & FLAG_ARCMAILATTACH))
      pc.msg.attr |= kAttrKillSent;

    int rc = api->write_msg(m, 0, &pc.msg, text, text_bytes, text_bytes,
                            static_cast<uint32_t>(std::strlen(ctrl) + 1), ctrl);
    err = _plexierr;
    if (rc == 0 && api->close_msg(m) != 0) {
      rc = -1;
      err = _plexierr;
    } else if (rc != 0) {
      api->close_msg(m);
    }
    if (rc == 0) return 1;
  }
  st.undo();
  pc.bad = true;
  if (err == PLEXI_EDISKFULL)
    log_printf("!Error writing msg to %s; no disk space!", area.tag.c_str());
  else if (!created)
    log_printf("!Error creating message in area %s! (%d)", area.tag.c_str(), err);
  else
    report_write_error(area, err);
  if (err == PLEXI_EDISKFULL || !created) save_dupes();
  return 0;
}

}  // namespace

const std::string& toss_annotation() { return annotation; }

void toss_console_packet_start() {
  progress_erase();
  shown_text.clear();
  on_area_current = show_area;
}

void zero_area_counts() {
  for (auto& [tag, a] : config.areas) a->tossed = a->sent = a->dupes = 0;
}

int toss_msg(pkt_context& pc, bool retoss, uint16_t netfile_flags) {
  on_area_current = show_area;
  annotation.clear();
  msg_state st;
  msg_header& msg = pc.msg;
  char* ctrl = pc.ctrl.get();
  bool onepass = one_pass();
  bool quiet = (config.flag2 & FLAG2_QUIET) != 0;

  // 1-2: the target area.
  AREA* target = default_netmail(msg);
  std::string arrived_tag;  // from the AREA line, for the kludge of a set-aside copy
  bool mark_area = false;   // set aside: keep the area it arrived for
  // Some tossers write echomail with a packed destination of 0/0; such a
  // message is for whoever the packet is for.
  uint16_t dest_net = pc.packed.dest_net, dest_node = pc.packed.dest_node;
  if (dest_net == 0 && dest_node == 0) {
    dest_net = pc.header.dest_net;
    dest_node = pc.header.dest_node;
  }
  if (!is_our_node(dest_net, dest_node, config.addrs)) {
    msg.attr |= kAttrInTransit;
    char note[32];
    std::snprintf(note, sizeof note, "Fwd %hd/%hd", static_cast<short>(dest_net),
                  static_cast<short>(dest_node));
    annotation = note;
  } else if (char* token = ctrl ? GETCTRLTOKEN(ctrl, "AREA") : nullptr) {
    arrived_tag = area_tag_of(token);
    MSGFREECTRLTOKEN(token);
    AREA* a = find_area(arrived_tag);
    if (a != nullptr && is_echo(a)) {
      target = a;
      REMOVEFROMCTRL(ctrl, "AREA");
    } else {
      if (!quiet) annotation = "Unknown " + arrived_tag;
      target = bad_area();
    }
  } else if (retoss) {
    return 0;  // netmail stays in the bad-message area
  }
  if (target == nullptr) return 0;

  // 3: blank netmail.
  if (is_net_area(target) && (config.flag & FLAG_KILLBLANK) && blank_text(pc.text, pc.text_len) &&
      !attach_in_transit(msg))
    return 1;

  // 4: security.
  fido_addr sender = as_fido(msg.orig_addr);
  if (on_list(sender, target->exclude) ||
      ((config.flag & FLAG_SECURE) && is_echo(target) && !on_list(sender, target->links))) {
    annotation = "Insec " + target->tag;
    target = bad_area();
    mark_area = true;
    if (target == nullptr) return 0;
  }

  bool passthru_one = false;
  // 5: echomail.
  if (is_echo(target)) {
    if (netfile_flags & NETFILE_NOECHO) {
      log_printf("!EchoMail message found in a NoEcho NetFile");
      show_console("*NoEcho*");
      pc.bad = true;
      return retoss ? 0 : 1;
    }
    passthru_one = onepass && (target->flag & AFLAG_PASSTHRU);
    if (!passthru_one) open_area(target);
    uint32_t uid = current_handle() ? current_handle()->api->get_next_uid(current_handle()) : 0;
    if (is_dupe(target, msg, ctrl, uid)) {
      ++target->dupes;
      annotation = "Dupe " + target->tag;
      if (config.flag & FLAG_KILLDUPES) {
        if (!retoss) show_console("*KILL*");
        return 1;
      }
      if (retoss) return 0;
      target = dupe_area();
      mark_area = true;
      passthru_one = false;
      if (target == nullptr) return 0;
    } else {
      st.dupe_added = config.dupe_count != 0;
    }
  }

  // 6
  if (target->flag & AFLAG_STRIPPVT) msg.attr &= ~kAttrPrivate;
  if (retoss && is_bad_area(target)) {
    st.undo();
    return 0;
  }

  // 7
  if (passthru_one) {
    show_console(target->tag);
  } else {
    if (is_net_area(target))
      toss_run.net_tossed = true;
    else
      toss_run.echo_tossed = true;
    if (!open_area(target)) {
      st.undo();
      return 0;
    }
  }

  // 8
  // The text is stored from the reader's buffer; only forwarding, which may
  // rewrite it, works on a copy.
  char* text = pc.text;
  uint32_t text_len = pc.text_len;
  std::string work;
  uint32_t text_bytes = text_len + 1;
  if (config.flag & FLAG_STATISTICS)
    stat_count_in(*target,
                  stat_msg_bytes(msg, ctrl ? std::string_view(ctrl) : std::string_view(), text_bytes));

  // 9: one-pass forwarding.
  bool consumed = false;
  if (onepass && is_echo(target) && !target->links.empty() &&
      !marked_noecho(pc.text, pc.text_len)) {
    work.assign(pc.text, pc.text_len);
    int fr = forward_echo_msg(*target, pc, work);
    if (fr == kForwardNoSeenBy) {
      annotation = "No SEEN-BYs";
      st.undo();
      target = bad_area();
      mark_area = true;
      passthru_one = false;
      if (retoss || target == nullptr) return 0;
      if (!open_area(target)) return 1;
    } else if (fr == kForwardSent) {
      ++toss_run.forwarded;
      msg.attr |= ATTR_SCANNED;
    } else if (fr == kForwardConsumed) {
      consumed = true;
    }
    text = work.data();
    text_len = static_cast<uint32_t>(work.size());
  }

  // 10
  if (onepass && !(config.flag & FLAG_SAVECONTROLINFO) && is_echo(target) &&
      (target->type & AREA_TYPE_FORMAT) == AREA_TYPE_OWN) {
    text_len = cut_after_origin(text, text_len);
    text[text_len] = '\0';
  }
  text_bytes = text_len + 1;

  // 11
  uint32_t shown_number = 0;
  if (!passthru_one && !consumed) {
    target->flag |= AFLAG_TOSSED;
    std::string marked;
    const char* stored_ctrl = ctrl ? ctrl : "";
    if (mark_area && !arrived_tag.empty()) {
      marked = "\x01" "AREA:" + arrived_tag + stored_ctrl;
      stored_ctrl = marked.c_str();
    }
    if (!store(pc, *target, stored_ctrl, text, text_bytes, st)) return 0;
    shown_number = current_handle()->high_msg;
  }

  // 12-14
  if (!passthru_one) progress_count(shown_number);
  ++toss_run.tossed;
  ++target->tossed;
  if (onepass && is_echo(target) && !(target->flag & AFLAG_PASSTHRU) && current_handle())
    current_handle()->api->set_high_water(current_handle(), current_handle()->high_msg);
  return 1;
}

// ------------------------------------------------------------ summary

void report_area_counts() {
  for (auto& [tag, ap] : config.areas) {
    const AREA& a = *ap;
    if (a.tossed == 0 && a.sent == 0 && a.dupes == 0) continue;
    char line[200];
    int n = std::snprintf(line, sizeof line, ":   %-14s (Toss=%04hu", a.tag.c_str(), a.tossed);
    if (n > 0 && (a.sent != 0 || a.dupes != 0) && static_cast<size_t>(n) < sizeof line)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "  Sent=%04hu", a.sent);
    if (n > 0 && a.dupes != 0 && static_cast<size_t>(n) < sizeof line)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "  Dupe=%04hu", a.dupes);
    if (n > 0 && static_cast<size_t>(n) < sizeof line - 1) std::strcat(line, ")");
    log_line(line);
  }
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

void retoss_area(AREA& bad, plexi_area* h, pkt_reader& reader) {
  const plexi_ops* api = h->api;
  log_printf("#Tossing from %s (%ld msgs)", bad.path.c_str(), static_cast<long>(h->num_msg));
  zero_area_counts();
  stat_retoss();
  std::vector<char> text(reader.capacity() + 1);
  std::vector<char> ctrl;
  for (uint32_t n = 1; n <= h->high_msg; ++n) {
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
  for (AREA* bad : config.bad_areas) {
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
