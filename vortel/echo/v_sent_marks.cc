#include "vortel/echo/v_sent_marks.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "msgbase/plexint/include/plexint.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

struct area_waiting {
  const AREA* area = nullptr;
  std::vector<sent_mark> marks;
  uint32_t kept_uid = 0;     // the high-water mark goes here
  uint32_t scanned_uid = 0;  // scanned up to here in this run
};

std::vector<area_waiting> g_waiting;
std::unordered_map<const AREA*, size_t> g_index;
size_t g_bytes = 0;
size_t g_count = 0;

bool is_msg_format(const AREA& a) { return (a.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG; }

const area_waiting* waiting_of(const AREA& area) {
  auto it = g_index.find(&area);
  return it == g_index.end() ? nullptr : &g_waiting[it->second];
}

// A *.MSG area's numbers are file names, which another program may have
// renumbered since the scan: the rewritten text goes only over the message
// it was made from.
bool still_same(plexi_area* h, uint32_t n, const msg_header& was) {
  plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_READ, n);
  if (m == nullptr) return false;
  msg_header now{};
  const bool read = h->api->read_msg(m, &now, 0, 0, nullptr, 0, nullptr) >= 0;
  h->api->close_msg(m);
  auto same = [](const auto& a, const auto& b) { return std::memcmp(a, b, sizeof a) == 0; };
  return read && same(now.from_name, was.from_name) && same(now.to_name, was.to_name) &&
         same(now.subject, was.subject) && same(now.fts_date, was.fts_date);
}

// Marks a *.MSG message as sent: it takes its rewritten text.
void mark_one(const AREA& area, plexi_area* h, const sent_mark& p) {
  const plexi_ops* api = h->api;
  const uint32_t n = api->uid_to_msgn(h, p.uid, PLEXI_UID_EXACT);
  if (n == 0 || !p.rewrite) return;
  const sent_rewrite& w = *p.rewrite;
  if (!still_same(h, n, w.header)) {
    log_printf("!Can't mark %s#%ld as sent: it changed since the scan", area.tag.c_str(),
               static_cast<long>(n));
    return;
  }
  plexi_msg* msg = api->open_msg(h, PLEXI_MSG_UPDATE, n);
  int rc = -1;
  if (msg != nullptr) {
    const uint32_t len = static_cast<uint32_t>(w.text.size() + 1);
    rc = api->write_msg(msg, 0, nullptr, w.text.c_str(), len, len,
                        static_cast<uint32_t>(w.ctrl.size() + 1), w.ctrl.c_str());
    if (api->close_msg(msg) != 0) rc = -1;
  }
  if (rc != 0)
    log_printf("!Can't mark %s#%ld as sent (err#%d)", area.tag.c_str(), static_cast<long>(n),
               _plexierr);
}

// Own format: the bit in one batch, which writes the changed stretches of
// the data file in a few large writes. Only the bit is added: a header
// another program changed since the scan (read, relinked, edited) keeps
// that change.
void mark_batch(const area_waiting& w, plexi_area* h) {
  std::vector<plexi_attr_rec> recs;
  for (const sent_mark& p : w.marks) {
    if (!p.mark || p.remove) continue;
    const uint32_t n = h->api->uid_to_msgn(h, p.uid, PLEXI_UID_EXACT);
    if (n != 0) recs.push_back({n, p.uid, ATTR_SCANNED});
  }
  if (recs.empty() || VORTELSETATTR(h, recs.data(), static_cast<uint32_t>(recs.size())) >= 0)
    return;
  // One at a time, so that a damaged frame costs only its own mark.
  for (const plexi_attr_rec& r : recs)
    if (VORTELSETATTR(h, &r, 1) < 0)
      log_printf("!Can't mark %s#%ld as sent (err#%d)", w.area->tag.c_str(),
                 static_cast<long>(r.msgn), _plexierr);
}

void apply_area(const area_waiting& w, plexi_area* h) {
  const plexi_ops* api = h->api;
  if (is_msg_format(*w.area)) {
    for (const sent_mark& p : w.marks)
      if (p.mark && !p.remove) mark_one(*w.area, h, p);
  } else {
    mark_batch(w, h);
  }
  // Deletions last: they renumber an own-format area, and each is found by
  // its unique id.
  for (const sent_mark& p : w.marks) {
    if (!p.remove) continue;
    const uint32_t n = api->uid_to_msgn(h, p.uid, PLEXI_UID_EXACT);
    if (n != 0 && api->kill_msg(h, n) != 0)
      log_printf("!Error deleting %s:%ld", w.area->tag.c_str(), static_cast<long>(n));
  }
  if (w.kept_uid != 0) {
    const uint32_t n = api->uid_to_msgn(h, w.kept_uid, PLEXI_UID_PREV);
    if (n != 0) api->set_high_water(h, n);
  }
  // Deletions renumber an own-format area: a mark above the highest message
  // would hide the next new ones.
  if (api->get_high_water(h) > h->high_msg) api->set_high_water(h, h->high_msg);
}

}  // namespace

void sent_marks_add(const AREA& area, std::vector<sent_mark>& marks, uint32_t kept_uid,
                    uint32_t scanned_uid) {
  auto [it, fresh] = g_index.try_emplace(&area, g_waiting.size());
  if (fresh) g_waiting.push_back({&area, {}, 0, 0});
  area_waiting& w = g_waiting[it->second];
  for (sent_mark& m : marks) {
    g_bytes += m.bytes();
    ++g_count;
    w.marks.push_back(std::move(m));
  }
  marks.clear();
  // Unique ids only grow within an area.
  w.kept_uid = std::max(w.kept_uid, kept_uid);
  w.scanned_uid = std::max({w.scanned_uid, scanned_uid, kept_uid});
}

bool sent_marks_wait_for(const AREA& area) { return waiting_of(area) != nullptr; }
size_t sent_marks_bytes() { return g_bytes; }
size_t sent_marks_count() { return g_count; }
bool sent_marks_empty() { return g_waiting.empty(); }

uint32_t sent_high_water(const AREA& area, plexi_area* h) {
  const uint32_t mark = h->api->get_high_water(h);
  const area_waiting* w = waiting_of(area);
  if (w == nullptr || w->scanned_uid == 0) return mark;
  return std::max(mark, h->api->uid_to_msgn(h, w->scanned_uid, PLEXI_UID_PREV));
}

void sent_marks_apply(const std::function<plexi_area*(const AREA*)>& handle_of) {
  for (const area_waiting& w : g_waiting) {
    plexi_area* h = handle_of ? handle_of(w.area) : nullptr;
    if (h != nullptr) {
      // What the library defers goes out now, not with later writes.
      apply_area(w, h);
      if (VORTELWRITEAREA(h) != 0)
        log_printf("!Can't mark %s as sent (err#%d)", w.area->tag.c_str(), _plexierr);
      continue;
    }
    h = MSGOPENAREA(w.area->path.c_str(), PLEXI_OPEN, w.area->type);
    if (h == nullptr || h->api->lock_area(h) != 0) {
      log_printf("!Can't mark %s as sent (err#%d)", w.area->tag.c_str(), _plexierr);
      if (h != nullptr) h->api->close_area(h);
      continue;
    }
    apply_area(w, h);
    h->api->close_area(h);
  }
  sent_marks_drop();
}

void sent_marks_drop() {
  g_waiting.clear();
  g_index.clear();
  g_bytes = 0;
  g_count = 0;
}
