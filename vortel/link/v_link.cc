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

struct msg_closer {
  void operator()(plexi_msg* m) const { m->area->api->close_msg(m); }
};
using msg_ptr = std::unique_ptr<plexi_msg, msg_closer>;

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
    if (shown_) std::fputs("\n", stdout);
  }

 private:
  bool shown_;
  bool tty_;
};

// The keys of one control token of `ctrl` (MSGID or REPLY).
void token_keys(const char* ctrl, const char* name, uint32_t* hash, uint32_t* serial) {
  char* token = GETCTRLTOKEN(ctrl, name);
  ctrl_token_keys(token, hash, serial);
  if (token != nullptr) MSGFREECTRLTOKEN(token);
}

// Reads the link records of the area; false when memory ran out (then the
// area is to be left unchanged).
bool read_records(plexi_area* h, const AREA& area, bool by_msgid, link_progress& progress,
                  std::vector<link_rec>& recs) {
  const uint32_t capacity = h->num_msg;
  const uint32_t first = (area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG ? 2 : 1;
  std::vector<char> ctrl(kCtrlReadMax + 1);
  for (uint32_t n = first; n <= h->high_msg && recs.size() < capacity; ++n) {
    msg_ptr m(h->api->open_msg(h, PLEXI_MSG_READ, n));
    if (!m) continue;
    msg_header hdr{};
    std::fill(ctrl.begin(), ctrl.end(), '\0');
    if (h->api->read_msg(m.get(), &hdr, 0, 0, nullptr, by_msgid ? kCtrlReadMax : 0,
                         by_msgid ? ctrl.data() : nullptr) == -1)
      continue;
    link_rec r;
    set_link_subject(r, std::string_view(hdr.subject, sizeof hdr.subject));
    r.msgno = n;
    r.uid = h->api->msgn_to_uid(h, n);
    r.reply_to = hdr.reply_to;
    std::copy(std::begin(hdr.replies), std::end(hdr.replies), r.replies.begin());
    if (by_msgid) {
      token_keys(ctrl.data(), "MSGID", &r.msgid_hash, &r.msgid_serial);
      token_keys(ctrl.data(), "REPLY", &r.reply_hash, &r.reply_serial);
    }
    try {
      recs.push_back(r);
    } catch (const std::bad_alloc&) {
      recs.clear();
      recs.shrink_to_fit();
      log_printf("!Not enough mem to read link data for %s", area.tag.c_str());
      return false;
    }
    if (recs.size() % kProgressEvery == 0) progress.count(static_cast<uint32_t>(recs.size()));
  }
  return true;
}

// Writes back the headers of the changed records; the number written.
uint32_t write_back(plexi_area* h, std::vector<link_rec>& recs, bool by_msgid,
                    link_progress& progress) {
  // In number order: the area's files are then touched front to back.
  std::sort(recs.begin(), recs.end(),
            [](const link_rec& a, const link_rec& b) { return a.msgno < b.msgno; });
  uint32_t written = 0;
  for (size_t i = 0; i < recs.size(); ++i) {
    if (i % kProgressEvery == 0) progress.count(static_cast<uint32_t>(i));
    const link_rec& r = recs[i];
    if (!r.changed) continue;
    msg_ptr m(h->api->open_msg(h, PLEXI_MSG_UPDATE, r.msgno));
    if (!m) continue;
    msg_header hdr{};
    if (h->api->read_msg(m.get(), &hdr, 0, 0, nullptr, 0, nullptr) == -1) continue;
    // The message must still be the one that was read.
    if (hdr.umsgid != 0 && r.uid != 0 && hdr.umsgid != r.uid) continue;
    hdr.reply_to = r.reply_to;
    std::copy(r.replies.begin(), r.replies.end(), std::begin(hdr.replies));
    if (by_msgid) {
      auto end = std::find(std::begin(hdr.replies), std::end(hdr.replies), 0u);
      std::sort(std::begin(hdr.replies), end);
    }
    if (h->api->write_msg(m.get(), 1, &hdr, nullptr, 0, 0, 0, nullptr) == 0) ++written;
  }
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
  std::vector<link_rec> recs;
  try {
    recs.reserve(a.h->num_msg);
  } catch (const std::bad_alloc&) {
    log_printf("!Not enough memory to link area %s", area.tag.c_str());
    progress.done();
    return res;
  }
  bool ok = read_records(a.h, area, by_msgid, progress, recs);
  progress.phase("Sort      ");
  if (ok && !recs.empty()) {
    if (by_msgid)
      link_by_msgid(recs);
    else
      link_by_subject(recs);
  }
  progress.phase("Link -----");
  res.read = static_cast<uint32_t>(recs.size());
  res.rewritten = write_back(a.h, recs, by_msgid, progress);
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
