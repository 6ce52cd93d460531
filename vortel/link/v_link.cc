// The link step over the message base (see v_link.h); the chain algorithms
// are in v_link_chain.
#include "vortel/link/v_link.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/base/v_area_walk.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/link/v_link_chain.h"

namespace {

inline constexpr uint32_t kCtrlReadMax = 2048;  // control information read per message
inline constexpr uint32_t kProgressEvery = 25;
inline constexpr size_t kWriteBatch = 4096;  // reply links per call to the library

// The area handle, unlocked (when locked) and closed on every way out.
struct open_area_guard {
  plexi_area* h = nullptr;
  bool locked = false;
  ~open_area_guard() {
    if (h == nullptr) return;
    if (locked) h->api->unlock_area(h);
    h->api->close_area(h);
  }
};

// The phase word and counter of the console line. The counter and the
// phase changes are drawn with backspaces, so they appear on a terminal
// only; elsewhere the line is just "Linking area <tag>".
class link_progress {
 public:
  explicit link_progress(const std::string& tag)
      : shown_(!console_quiet()), tty_(shown_ && plat::stdout_is_tty()) {
    console_printf("Linking area %-40s", tag.c_str());
    if (tty_) std::fputs(" - Read -----", stdout);
  }
  void phase(const char* word) {
    if (tty_) std::printf("\b\b\b\b\b\b\b\b\b\b%s", word);
  }
  void count(uint32_t n) {
    if (tty_) std::printf("\b\b\b\b\b%05u", n % 100000);
  }
  void done() {
    if (shown_) console_printf("\n");  // through the writer: off a terminal it ends the line
  }

 private:
  bool shown_;
  bool tty_;
};

// Reads the link records of the area (and, by MSGID, their keys; by
// subject, the records are chained as they come); false when memory ran
// out (then the area is to be left unchanged). The area is held locked, so
// the library reads the data file a window at a time.
bool read_records(plexi_area* h, const AREA& area, bool by_msgid, link_progress& progress,
                  link_table& t, std::vector<link_keys>& keys, subject_chains& chains) {
  const uint32_t capacity = h->num_msg;
  const uint32_t first = (area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG ? 2 : 1;
  // Sized once: every message's control information fits, so that the walk
  // allocates nothing per message.
  std::vector<char> ctrl(by_msgid ? kCtrlReadMax + 1 : 0);
  try {
    for (uint32_t n = first; n <= h->high_msg && t.recs.size() < capacity; ++n) {
      msg_header hdr{};
      const int32_t got = VORTELREADHEADER(h, n, &hdr, by_msgid ? kCtrlReadMax : 0,
                                           by_msgid ? ctrl.data() : nullptr);
      if (got < 0) continue;
      if (by_msgid) ctrl[static_cast<size_t>(got)] = '\0';
      link_table::slots replies;
      std::copy(std::begin(hdr.replies), std::end(hdr.replies), replies.begin());
      t.add(n, h->api->msgn_to_uid(h, n), hdr.reply_to, replies);
      const auto index = static_cast<uint32_t>(t.recs.size() - 1);
      if (by_msgid) {
        keys.push_back(ctrl_link_keys(ctrl.data()));
      } else {
        chains.add(index, std::string_view(hdr.subject, sizeof hdr.subject));
      }
      if (t.recs.size() % kProgressEvery == 0) progress.count(static_cast<uint32_t>(t.recs.size()));
    }
  } catch (const std::bad_alloc&) {
    log_printf("!Not enough mem to read link data for %s", area.tag.c_str());
    return false;
  }
  return true;
}

// Sorts the replies up to the first empty slot into ascending order (an
// insertion sort: nine slots at most).
void sort_leading_replies(uint32_t (&replies)[kLinkReplySlots]) {
  size_t n = 0;
  while (n < kLinkReplySlots && replies[n] != 0) ++n;
  for (size_t i = 1; i < n; ++i)
    for (size_t j = i; j > 0 && replies[j - 1] > replies[j]; --j) std::swap(replies[j - 1], replies[j]);
}

// Writes back the reply links of the changed records, a batch at a time
// through one small buffer (the library writes each batch block by block);
// the number of headers written. Stops at the first batch that fails.
uint32_t write_back(plexi_area* h, const AREA& area, const link_table& t, bool by_msgid,
                    link_progress& progress) {
  const std::vector<link_rec>& recs = t.recs;
  std::vector<plexi_links> batch;
  try {
    batch.reserve(std::min(kWriteBatch, recs.size()));
  } catch (const std::bad_alloc&) {
    log_printf("!Not enough memory to link area %s", area.tag.c_str());
    return 0;
  }
  uint32_t written = 0;
  bool failed = false;
  auto flush = [&] {
    if (batch.empty() || failed) return;
    const int32_t n = VORTELSETLINKS(h, batch.data(), static_cast<uint32_t>(batch.size()));
    batch.clear();
    if (n < 0) {
      failed = true;
      log_printf("!Can't write the reply links of area %s", area.tag.c_str());
    } else {
      written += static_cast<uint32_t>(n);
    }
  };
  for (size_t i = 0; i < recs.size(); ++i) {
    const link_rec& r = recs[i];
    if (!r.changed) continue;
    plexi_links& l = batch.emplace_back();
    l.msgn = r.msgno;
    l.uid = r.uid;
    l.reply_to = r.reply_to;
    const link_table::slots replies = t.replies(i);
    std::copy(replies.begin(), replies.end(), std::begin(l.replies));
    if (by_msgid) sort_leading_replies(l.replies);
    if (batch.size() == kWriteBatch) flush();
  }
  flush();
  progress.count(static_cast<uint32_t>(recs.size()));
  return written;
}

}  // namespace

link_area_result link_area(const AREA& area) {
  link_area_result res;
  open_area_guard a;
  a.h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, area.type);
  if (a.h == nullptr || a.h->high_msg == 0) return res;
  res.opened = true;
  if (a.h->api->lock_area(a.h) != 0) {
    // Another program is writing it; linking it anyway would race that
    // writer's renumbering. The next link run takes it.
    log_printf("!Can't lock area %s to link it", area.tag.c_str());
    return res;
  }
  a.locked = true;
  res.locked = true;

  link_progress progress(area.tag);
  const bool by_msgid = (cfg().flag2 & FLAG2_LINKMSGID) != 0;
  link_table t;
  std::vector<link_keys> keys;
  try {
    t.recs.reserve(a.h->num_msg);
    if (by_msgid) keys.reserve(a.h->num_msg);
  } catch (const std::bad_alloc&) {
    log_printf("!Not enough memory to link area %s", area.tag.c_str());
    progress.done();
    return res;
  }
  subject_chains chains(t);
  bool ok = read_records(a.h, area, by_msgid, progress, t, keys, chains);
  progress.phase("Sort      ");
  if (!ok) {
    t.recs.clear();
  } else if (!t.recs.empty()) {
    if (by_msgid) {
      try {
        link_by_msgid(t, keys);
      } catch (const std::bad_alloc&) {
        log_printf("!Not enough memory to link area %s", area.tag.c_str());
        t.recs.clear();
      }
    } else {
      try {
        chains.finish();
      } catch (const std::bad_alloc&) {
        log_printf("!Not enough memory to link area %s", area.tag.c_str());
        t.recs.clear();
      }
    }
  }
  progress.phase("Link -----");
  res.read = static_cast<uint32_t>(t.recs.size());
  res.rewritten = write_back(a.h, area, t, by_msgid, progress);
  progress.done();
  return res;
}

void link_mail(const char* echotoss_name, const std::function<bool(const AREA&)>& only) {
  log_printf("#Linking messages");
  console_printf("Linking areas:\n\n");
  area_walk w;
  w.echotoss_name = echotoss_name;
  w.only = only;
  w.skip_special = true;  // only without a name; a listed netmail area is linked
  walk_areas(w, [](const AREA& area) {
    if (plat::stop_signal() != 0) return false;  // the rest is linked by the next run
    link_area(area);
    return true;
  });
  console_printf("\n");
}
