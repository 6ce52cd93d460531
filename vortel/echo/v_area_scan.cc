#include "vortel/echo/v_area_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/base/v_fts_date.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/echo/v_export.h"
#include "vortel/echo/v_outbuf.h"
#include "vortel/echo/v_seenby.h"
#include "vortel/echo/v_sent_marks.h"
#include "vortel/outbound/v_outnames.h"

namespace {

constexpr uint32_t kAttrLocal = 0x0100;
constexpr int kReadFailuresMax = 50;  // the next one abandons the area
constexpr char kResumeFile[] = "MAXMSGS2.DAT";
// Marks waiting for their packets' sync hold at most this much (or the
// outbound buffer's size when larger), so that each sync covers many
// packets, and at most this many messages, which a run killed before the
// sync sends again.
constexpr size_t kSettleBytesMin = size_t{1} << 20;
constexpr size_t kSettleMarksMax = 4096;
bool settle_due() {
  return sent_marks_bytes() > std::max<size_t>(cfg().outbuf, kSettleBytesMin) ||
         sent_marks_count() > kSettleMarksMax;
}

scan_settings g_settings;
unsigned long g_sent_count = 0;
unsigned long g_scanned_total = 0;
bool g_limit_hit = false;
std::unordered_map<const AREA*, unsigned> g_area_sent;

// The marks of the area being scanned until the packets holding them are
// written; then they wait in v_sent_marks until those packets are safe.
struct area_marks {
  const AREA* area = nullptr;
  plexi_area* handle = nullptr;
  std::vector<sent_mark> pending;
  size_t pending_bytes = 0;
  uint32_t kept_uid = 0;     // the last message scanned and kept
  uint32_t scanned_uid = 0;  // the last message scanned
  // A flush of this area's packets failed: its messages go again, so the
  // high-water mark must not pass them.
  bool failed = false;
};

area_marks* g_marks = nullptr;
// The hold area's filesystem, held open from the scan's start so that its
// sync reports a write-back error of any packet written since.
plat::File g_hold_fs;
unsigned long g_settled = 0;  // settle() calls that wrote marks

bool quiet() { return cfg().flag2 & FLAG2_QUIET; }
bool is_msg_format(const AREA& a) { return (a.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG; }
bool flushing() { return !(cfg().flag2 & FLAG2_NOFLUSH); }

bool starts_noecho(std::string_view text) {
  size_t p = 0;
  while (p < text.size()) {
    char c = text[p];
    if (c == '\r' || c == '\n' || c == ' ' || c == static_cast<char>(0x8D)) {
      ++p;
    } else if (c == '\x01') {
      size_t e = text.find('\r', p);
      if (e == std::string_view::npos) return false;
      p = e + 1;
    } else {
      break;
    }
  }
  return text.substr(std::min(p, text.size())).starts_with("NOECHO");
}

// The packets written so far go to disk, then what they hold is marked
// sent. A sync that fails leaves the marks unwritten: those messages go
// again next run.
void settle() {
  if (sent_marks_empty()) return;
  if (flushing()) {
    if (!g_hold_fs.is_open()) (void)g_hold_fs.open(hold_dir(), plat::OpenMode::kRead);
    plat::Status st = g_hold_fs.is_open() ? g_hold_fs.sync_filesystem() : plat::Status{};
    if (!g_hold_fs.is_open() || !st.ok()) {
      log_printf("!Can't sync %s (%d)", hold_dir().c_str(), g_hold_fs.is_open() ? st.err : EIO);
      sent_marks_drop();
      return;
    }
  }
  const area_marks* current = g_marks;
  sent_marks_apply([current](const AREA* a) {
    return current != nullptr && current->area == a ? current->handle : nullptr;
  });
  ++g_settled;
}

// A flush wrote the packets of the area's pending marks (`all_written`) or
// could not (the messages go again). In the toss's unit the marks wait for
// the unit to stand; in the scan step for the next sync.
void flushed(bool all_written) {
  area_marks* m = g_marks;
  if (m == nullptr) return;
  if (!all_written) m->failed = true;
  if (all_written) {
    sent_marks_add(*m->area, m->pending, m->failed ? 0 : m->kept_uid,
                   m->failed ? 0 : m->scanned_uid);
    if (!outbuf_stage_active() && settle_due()) settle();
  }
  m->pending.clear();
  m->pending_bytes = 0;
}

void note_limit(const AREA& area) {
  if (cfg().msg_limit == 0 || g_sent_count < cfg().msg_limit) return;
  plat::File f;
  if (f.open(kResumeFile, plat::OpenMode::kTruncate).ok()) {
    (void)f.write(area.tag);
    (void)f.close();
  }
  g_limit_hit = true;
}

bool skipped(const AREA& area) {
  if (g_limit_hit) return true;
  if (is_net_area(&area) || is_bad_area(&area) || is_dupe_area(&area)) return true;
  if (area.links.empty() && g_settings.rescan == nullptr) return true;
  if (g_settings.scanning && (cfg().flag2 & FLAG2_NOPASSTHRU) && (area.flag & AFLAG_PASSTHRU))
    return true;
  return false;
}

// One message: read, decide, export. Returns false to abandon the area.
class message_scan {
 public:
  message_scan(const AREA& area, plexi_area* h, area_marks& marks, int& failures)
      : area_(area), h_(h), marks_(marks), failures_(failures) {}

  // `n` may move back when a remote delete removes a message before it.
  bool run(uint32_t& n) {
    const plexi_ops* api = h_->api;
    plexi_msg* m = api->open_msg(h_, PLEXI_MSG_READ, n);
    if (m == nullptr) {
      if (_plexierr == PLEXI_ENOTFOUND) return true;
      log_printf("!Can't read %s#%ld (err#%d)", area_.tag.c_str(), static_cast<long>(n), _plexierr);
      return ++failures_ <= kReadFailuresMax;
    }
    const uint32_t len = api->get_text_len(m);
    if (len + 256 >= cfg().msg_buf) {
      log_printf("!Msg %s#%ld too large to process (%ldb)", area_.tag.c_str(), static_cast<long>(n),
                 static_cast<long>(len));
      api->close_msg(m);
      keep(n);
      return true;
    }
    msg_header hdr{};
    std::string ctrl(api->get_ctrl_len(m) + 1, '\0');
    text_.assign(len + 1, '\0');
    int32_t got = api->read_msg(m, &hdr, 0, len, text_.data(),
                                static_cast<uint32_t>(ctrl.size() - 1), ctrl.data());
    api->close_msg(m);
    text_.resize(got > 0 ? std::strlen(text_.c_str()) : 0);
    ctrl.resize(std::strlen(ctrl.c_str()));
    const uint32_t uid = api->msgn_to_uid(h_, n);
    if (g_settings.rescan == nullptr) marks_.scanned_uid = std::max(marks_.scanned_uid, uid);

    bool consumed = false, exported = false;
    if (got > 0 && !starts_noecho(text_) &&
        (!(hdr.attr & ATTR_SCANNED) || g_settings.rescan != nullptr)) {
      seen_marks marks;
      seen_list seen = parse_seenbys(text_, &marks);
      const fido_addr orig{hdr.orig_addr.zone, hdr.orig_addr.net, hdr.orig_addr.node,
                           hdr.orig_addr.point};
      bool ok = true;
      if ((hdr.attr & kAttrLocal) || is_our_address(orig, cfg().addrs)) {
        if (hdr.fts_date[0] != '\0' && !fts_date_ok(hdr.fts_date)) {
          log_printf("!Grunged date in %s:%ld", area_.tag.c_str(), static_cast<long>(n));
          ok = false;
        }
      } else if (seen.empty()) {
        log_printf("!No SEEN-BYs in %s:%ld", area_.tag.c_str(), static_cast<long>(n));
        ok = false;
      }
      if (ok) {
        export_job job;
        job.area = &area_;
        job.seen = &seen;
        job.marks = marks;
        job.header = &hdr;
        job.ctrl = ctrl.c_str();
        job.text = &text_;
        job.uid = uid;
        job.handle = h_;
        job.msgn = &n;
        job.one_pass = !g_settings.scanning;
        job.rescan = g_settings.rescan;
        export_result r = export_echo_msg(job);
        consumed = r.consumed;
        if (r.sent != 0 && !r.insecure && g_settings.rescan == nullptr) {
          exported = true;
          ++g_sent_count;
          sent_mark p;
          p.uid = uid;
          p.mark = true;
          if (is_msg_format(area_)) {
            p.rewrite = std::make_unique<sent_rewrite>();
            p.rewrite->header = hdr;
            p.rewrite->text = text_;
            p.rewrite->ctrl = ctrl;
          }
          marks_.pending_bytes += p.bytes();
          marks_.pending.push_back(std::move(p));
        }
      }
    }
    if (g_settings.rescan == nullptr) {
      if ((area_.flag & AFLAG_PASSTHRU) || consumed) {
        if (exported) {
          marks_.pending.back().remove = true;
        } else {
          sent_mark p;
          p.uid = uid;
          p.remove = true;
          marks_.pending.push_back(std::move(p));
        }
      } else {
        keep(n);
      }
    }
    // Kept texts count against the buffer: past its size, flush now.
    if (marks_.pending_bytes > cfg().outbuf) flush_outbuf();
    return true;
  }

 private:
  void keep(uint32_t n) {
    if (g_settings.rescan != nullptr) return;
    marks_.kept_uid = std::max(marks_.kept_uid, h_->api->msgn_to_uid(h_, n));
  }

  const AREA& area_;
  plexi_area* h_;
  area_marks& marks_;
  int& failures_;
  static std::string text_;  // reused from message to message
};

std::string message_scan::text_;

}  // namespace

void scan_begin(const scan_settings& s) {
  g_settings = s;
  g_sent_count = 0;
  g_limit_hit = false;
  if (s.scanning && !g_hold_fs.is_open())
    (void)g_hold_fs.open(hold_dir(), plat::OpenMode::kRead);  // else settle() tries again
}

void scan_settle() { settle(); }

void scan_end() {
  g_settings = {};
  g_hold_fs = plat::File();
}
bool scan_limit_hit() { return g_limit_hit; }
unsigned long scan_scanned_total() { return g_scanned_total; }
unsigned long scan_sent_count() { return g_sent_count; }

void scan_area(const AREA& area, plexi_area* handle) {
  if (skipped(area)) return;
  plexi_area* h = handle;
  if (h == nullptr) {
    h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, area.type);
    if (h == nullptr) {
      if (_plexierr != PLEXI_ENOTFOUND) console_printf("Invalid area: `%s'\n", area.tag.c_str());
      return;
    }
    (void)h->api->lock_area(h);
  }
  const plexi_ops* api = h->api;
  // Messages of this run whose marks still wait are not scanned again.
  const uint32_t start = g_settings.rescan ? 0 : sent_high_water(area, h);
  uint32_t end = h->high_msg;
  if (!quiet())
    console_printf("Scanning: %-30s (%05lu-%05lu)  -----", area.tag.c_str(),
                   static_cast<unsigned long>(std::min(start + 1, end)),
                   static_cast<unsigned long>(end));

  forget_origin_file();  // an origin file edited since the last scan counts
  area_marks marks;
  marks.area = &area;
  marks.handle = h;
  area_marks* outer = g_marks;
  // Whatever waits in the buffer belongs to earlier areas: out it goes first,
  // so that this area's marks wait only for this area's messages.
  flush_outbuf();
  g_marks = &marks;
  set_outbuf_flushed_hook([](bool all) { flushed(all); });

  int failures = 0;
  message_scan ms(area, h, marks, failures);
  for (uint32_t n = start + 1; n <= end; ++n) {
    if (cfg().msg_limit != 0 && g_sent_count >= cfg().msg_limit) break;
    if (is_msg_format(area) && n == 1) continue;
    const uint32_t uid = api->msgn_to_uid(h, n);
    const unsigned long settled = g_settled;
    uint32_t at = n;
    if (!ms.run(at)) break;
    if (g_settled != settled) {
      // Marks were written meanwhile: deletions renumbered the area, so
      // the walk goes on after this message's unique id.
      n = uid != 0 ? api->uid_to_msgn(h, uid, PLEXI_UID_PREV) : at;
      end = h->high_msg;
    } else if (at != n) {
      n = at;
      end = h->high_msg;
    }
    if (n % 5 == 0 && !quiet()) console_printf("\b\b\b\b\b%05lu", static_cast<unsigned long>(n));
    ++g_scanned_total;
  }
  flush_outbuf();
  // Without the sync there is nothing to gather the marks for: they go
  // while the area is still open, instead of opening it again for them.
  if (!flushing() && !outbuf_stage_active() && sent_marks_wait_for(area)) settle();
  set_outbuf_flushed_hook({});
  g_marks = outer;
  if (!quiet()) console_printf("\b\b\b\b\b     \n");
  if (handle == nullptr) api->close_area(h);
  note_limit(area);
}

void count_area_sent(const AREA& area) { ++g_area_sent[&area]; }
unsigned area_sent_count(const AREA& area) {
  auto it = g_area_sent.find(&area);
  return it == g_area_sent.end() ? 0 : it->second;
}
void zero_area_sent() { g_area_sent.clear(); }
