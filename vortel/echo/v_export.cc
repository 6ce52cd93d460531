#include "vortel/echo/v_export.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/text.h"
#include "msgbase/plexint/include/plexint.h"
#include "vortel/base/v_areas_open.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_config.h"
#include "vortel/echo/v_area_scan.h"
#include "vortel/echo/v_outbuf.h"
#include "vortel/echo/v_remote.h"
#include "vortel/echo/v_sent_marks.h"
#include "vortel/pkt/v_pkt.h"

namespace {

constexpr uint32_t kAttrLocal = 0x0100;
// Kept on a packed copy: Private, Crash, File attached, Kill/sent, Hold,
// File request, Return receipt request, Is return receipt, Audit request and
// Update request.
constexpr uint32_t kAttrPackedMask = 0xFA93;

bool g_echo_sent = false;

// SEEN-BY entries hold only net and node, so 2:100/7 and 2:100/7.5 give the same entry.
seen_node two_d(const fido_addr& a) { return {a.net, a.node}; }
fido_addr as_fido(const msg_addr& a) { return {a.zone, a.net, a.node, a.point}; }

bool refused_by_name(const AREA& area, const fido_addr& node, const msg_header& h) {
  if (area.personal.empty()) return false;  // the name is not even looked at
  const std::string to = mb::field_text(h.to_name);
  const bool check_zones = cfg().flag & FLAG_CHECKZONES;
  return std::any_of(area.personal.begin(), area.personal.end(), [&](const personal_entry& e) {
    return node_match(node, e.addr, false, check_zones) && text_compare(e.name, to) == 0;
  });
}

bool receives(const export_job& job, const fido_addr& node, const seen_list& seen) {
  const AREA& area = *job.area;
  const msg_header& h = *job.header;
  if (is_our_address(node, cfg().addrs)) return false;
  if (refused_by_name(area, node, h)) return false;
  const bool local = h.attr & kAttrLocal;
  const fido_addr orig = as_fido(h.orig_addr);
  const bool is_origin = orig.net == node.net && orig.node == node.node && orig.point == node.point;
  // A point shares its boss node's two-dimensional SEEN-BY entry, so the list can't tell whether
  // the point has the message. Any point but the originator therefore skips the SEEN-BY check. In
  // the scan step, mail that isn't local reaches points only in areas of type AREA_TYPE_OWN.
  if (node.point != 0) {
    if (!job.one_pass && !local && (area.type & AREA_TYPE_FORMAT) != AREA_TYPE_OWN) return false;
    if (!is_origin) return true;
  }
  if (!local && is_origin) return false;
  return !seen_has(seen, two_d(node));
}

int mode_for(const fido_addr& node, const AREA& area) {
  int mode = 0;
  // Nodes inside the point net still see its entries; other nodes get them dropped.
  if (cfg().pointnet != 0 && node.net != cfg().pointnet) mode |= kSeenDropPointNet;
  const bool check_zones = cfg().flag & FLAG_CHECKZONES;
  auto on = [&](const std::vector<fido_addr>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](const fido_addr& p) { return node_match(node, p, false, check_zones); });
  };
  if (on(cfg().tiny_seen) && !on(cfg().tiny_seen_except)) mode |= kSeenTiny;
  (void)area;
  return mode;
}

// The first matching gate wins, so the configured order matters.
const gate_entry* zone_gate_of(const fido_addr& node) {
  const bool check_zones = cfg().flag & FLAG_CHECKZONES;
  for (const gate_entry& g : cfg().zonegates)
    if (node_match(node, g.host, false, check_zones)) return &g;
  return nullptr;
}

// "AREA:TAG\r" and the kludges of `ctrl`, each line ended by a carriage
// return, into `out`.
void kludge_text(const AREA& area, const char* ctrl, std::string& out) {
  out.assign("AREA:").append(area.tag).push_back('\r');
  if (ctrl == nullptr || ctrl[0] == '\0') return;
  // Control information that does not begin with a kludge would run into
  // the AREA token: converted with it, as one.
  std::string joined;
  if (ctrl[0] != '\x01') {
    joined = "\x01" "AREA:" + area.tag + ctrl;
    out.clear();
  }
  char* converted = CVTCTRLTOKLUDGE(joined.empty() ? ctrl : joined.c_str());
  if (converted == nullptr) {
    out.assign("AREA:").append(area.tag).push_back('\r');
    return;
  }
  out.append(converted);
  MSGFREECTRLBUF(converted);
}

}  // namespace

// Reading clears the flag, so a second call gives false until another message is exported.
bool take_echo_sent() {
  bool was = g_echo_sent;
  g_echo_sent = false;
  return was;
}

export_result export_echo_msg(export_job& job) {
  export_result r;
  const AREA& area = *job.area;
  msg_header& h = *job.header;
  std::string& text = *job.text;
  seen_list& seen = *job.seen;

  remote_outcome ru = remote_update(job.handle, area, h, job.ctrl, text, job.uid, job.msgn);
  r.consumed = ru.consumed;
  r.insecure = ru.insecure;

  static std::vector<const fido_addr*> to;  // reused: the receivers of every message sent
  to.clear();
  if (job.rescan == nullptr) {
    for (const fido_addr& node : area.links)
      if (receives(job, node, seen)) to.push_back(&node);
  }
  if (ru.insecure) {
    r.sent = to.empty() ? 0 : 1;
    return r;
  }
  if (to.empty() && job.rescan == nullptr) return r;

  g_echo_sent = true;
  if (!job.one_pass) (void)is_dupe(&area, h, job.ctrl, job.uid);

  for (const fido_addr& node : area.links) seen_add(seen, two_d(node));
  seen_add(seen, two_d(area.addr));
  if (job.rescan) seen_add(seen, two_d(*job.rescan));
  for (const fido_addr& a : cfg().addtoseen) seen_add(seen, two_d(a));
  for (const fido_addr& a : area.seen_add) seen_add(seen, two_d(a));

  // The kludge lines lead each packed copy; the work buffer keeps only the
  // text, which is what the caller stores.
  static std::string kludges;  // reused: made for every message sent
  kludge_text(area, job.ctrl, kludges);

  add_origin(text, area, h, job.marks);
  write_seenbys(seen, text, 0, area, job.marks);
  add_path(area, text);

  h.orig_addr = {area.addr.zone, area.addr.net, area.addr.node, area.addr.point};
  h.attr = (h.attr & ~0xFFFFu) | (h.attr & kAttrPackedMask);

  int current_mode = 0;
  bool packed = false;  // the copy packed last still has the text as it is
  auto queue = [&](const fido_addr& node) {
    int mode = mode_for(node, area);
    const gate_entry* gate = zone_gate_of(node);
    if (gate != nullptr) {
      seen_list gate_list;
      for (size_t i = 0; i < gate->nodes.size() && i < gate->count; ++i)
        seen_add(gate_list, two_d(gate->nodes[i]));
      write_seenbys(gate_list, text, 0, area, job.marks);
      current_mode = -1;
      packed = false;
    } else if (mode != current_mode) {
      write_seenbys(seen, text, mode, area, job.marks);
      current_mode = mode;
      packed = false;
    }
    if (!packed) pack_msg(h, kludges, text);
    packed = true;
    queue_packed_msg(node, h.attr, area, true, job.one_pass);
    count_area_sent(area);
  };
  for (const fido_addr* node : to) queue(*node);
  if (job.rescan) queue(*job.rescan);
  if (current_mode != 0) write_seenbys(seen, text, 0, area, job.marks);

  r.sent = 1 + static_cast<int>(kludges.size());
  return r;
}

bool echo_forwarding_ready() { return true; }

int forward_echo_msg(const AREA& area, pkt_context& pc, std::string& text) {
  plexi_area* handle = (area.flag & AFLAG_PASSTHRU) ? nullptr : current_handle();
  // Local mail waiting in the area leaves before the tossed message.
  if (handle != nullptr && sent_high_water(area, handle) != handle->high_msg)
    scan_area(area, handle);

  const fido_addr sender = pkt_orig_addr(pc.header);
  if (area.links.size() == 1 && addr_match(area.links[0], sender, true)) {
    remote_outcome ru = remote_update(handle, area, pc.msg, pc.ctrl.get(), text,
                                      handle ? handle->api->get_next_uid(handle) : 0, nullptr);
    return ru.consumed ? kForwardConsumed : kForwardNone;
  }

  seen_marks marks;
  static seen_list seen;  // reused: parsed for every message forwarded
  parse_seenbys(text, &marks, seen);
  if (seen.empty()) return kForwardNoSeenBy;

  export_job job;
  job.area = &area;
  job.seen = &seen;
  job.marks = marks;
  job.header = &pc.msg;
  job.ctrl = pc.ctrl.get();
  job.text = &text;
  job.uid = handle ? handle->api->get_next_uid(handle) : 0;
  job.handle = handle;
  job.one_pass = true;
  export_result r = export_echo_msg(job);
  if (r.consumed) return kForwardConsumed;
  return r.sent != 0 && !r.insecure ? kForwardSent : kForwardNone;
}

void forward_note_tossed(const AREA& area, plexi_area* h) {
  // Local mail this unit scanned in the area waits for the unit to stand
  // before it counts as sent: the mark must not pass it on disk before.
  // Otherwise the mark moves now; a unit taken back deletes the message,
  // which moves the mark back with it.
  const uint32_t uid = h->api->msgn_to_uid(h, h->high_msg);
  if (outbuf_stage_active() && sent_marks_wait_for(area) && uid != 0) {
    std::vector<sent_mark> none;
    // The list is empty because no single message needs marking; the entry only carries how far
    // the high-water mark may move.
    sent_marks_add(area, none, uid, uid);
  } else {
    h->api->set_high_water(h, h->high_msg);
  }
}

// Forwarded copies go to the staged packets of the toss's unit; the end of
// the toss publishes them.
void forward_unit_begin(void (*note_staged)(const std::string& staged)) {
  outbuf_stage_open(note_staged);
}
bool forward_unit_prepare() { return outbuf_stage_prepare(); }
// Once the unit stands, what its scans sent is marked sent, in the areas
// the toss holds open or opened here.
bool forward_unit_publish() {
  // Packets are committed before the marks are applied; the other way round, a run stopped in
  // between would leave messages marked sent whose packets never went out.
  outbuf_stage_commit();
  sent_marks_apply(open_handle_of);
  return true;
}
void forward_unit_discard() {
  outbuf_stage_discard();
  // The staged copies are gone, so their messages must stay unmarked to be scanned again.
  sent_marks_drop();
}
void forward_unit_end() {
  outbuf_stage_close();
  sent_marks_drop();  // a unit given up: what it scanned goes again
}
bool forward_publish(const std::string&) { return true; }
void forward_discard(const std::string& staged) { discard_staged(staged); }
bool forward_finish() { return outbuf_stage_finish(); }
