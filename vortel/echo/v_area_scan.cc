#include "vortel/echo/v_area_scan.h"

#include <algorithm>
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

namespace {

constexpr uint32_t kAttrLocal = 0x0100;
constexpr int kReadFailuresMax = 50;  // the next one abandons the area
constexpr char kResumeFile[] = "MAXMSGS2.DAT";

scan_settings g_settings;
unsigned long g_sent_count = 0;
unsigned long g_scanned_total = 0;
bool g_limit_hit = false;
std::unordered_map<const AREA*, unsigned> g_area_sent;

// A message exported and not yet marked as sent: the mark is written once
// the packets holding it are on disk.
struct pending_mark {
  uint32_t uid = 0;
  bool mark = false;     // ATTR_SCANNED (own format) or the rewritten text (*.MSG)
  bool remove = false;   // pass-through, or consumed by a remote update
  msg_header header{};
  std::string ctrl;
  std::string text;      // *.MSG: the text as the export rewrote it
};

// The marks of the area being scanned, and where its high-water mark goes.
struct area_marks {
  const AREA* area = nullptr;
  plexi_area* handle = nullptr;
  std::vector<pending_mark> pending;
  size_t pending_bytes = 0;
  uint32_t last_uid = 0;  // the last message scanned and kept
  bool have_last = false;
};

area_marks* g_marks = nullptr;

bool quiet() { return cfg().flag2 & FLAG2_QUIET; }
bool is_msg_format(const AREA& a) { return (a.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG; }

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

// Marks one message as sent on its own: a *.MSG message takes its rewritten
// text, an own-format one the header (the fallback of a batch that failed).
void mark_one(const area_marks& m, const pending_mark& p) {
  plexi_area* h = m.handle;
  const plexi_ops* api = h->api;
  const uint32_t n = api->uid_to_msgn(h, p.uid, PLEXI_UID_EXACT);
  if (n == 0) return;
  plexi_msg* msg = api->open_msg(h, PLEXI_MSG_UPDATE, n);
  int rc = -1;
  if (msg != nullptr) {
    if (is_msg_format(*m.area)) {
      const uint32_t len = static_cast<uint32_t>(p.text.size() + 1);
      rc = api->write_msg(msg, 0, nullptr, p.text.c_str(), len, len,
                          static_cast<uint32_t>(p.ctrl.size() + 1), p.ctrl.c_str());
    } else {
      rc = api->write_msg(msg, 0, &p.header, nullptr, 0, 0, 0, nullptr);
    }
    if (api->close_msg(msg) != 0) rc = -1;
  }
  if (rc != 0)
    log_printf("!Can't mark %s#%ld as sent (err#%d)", m.area->tag.c_str(), static_cast<long>(n),
               _plexierr);
}

// Own format: the headers of the flush in one batch, which writes the
// changed stretches of the data file in a few large writes.
void mark_batch(const area_marks& m) {
  plexi_area* h = m.handle;
  thread_local std::vector<plexi_header_rec> recs;
  recs.clear();
  for (const pending_mark& p : m.pending) {
    if (!p.mark || p.remove) continue;
    const uint32_t n = h->api->uid_to_msgn(h, p.uid, PLEXI_UID_EXACT);
    if (n != 0) recs.push_back({n, p.uid, p.header});
  }
  if (recs.empty() || VORTELSETHEADERS(h, recs.data(), static_cast<uint32_t>(recs.size())) >= 0)
    return;
  for (const pending_mark& p : m.pending)
    if (p.mark && !p.remove) mark_one(m, p);
}

// Writes the marks of `m` and moves its high-water mark. A flush that could
// not write every packet leaves the marks unwritten: the messages go again.
void apply_marks(area_marks& m, bool all_written) {
  plexi_area* h = m.handle;
  const plexi_ops* api = h->api;
  if (all_written) {
    if (is_msg_format(*m.area)) {
      for (const pending_mark& p : m.pending)
        if (p.mark && !p.remove) mark_one(m, p);
    } else {
      mark_batch(m);
    }
    // Deletions last: they renumber an own-format area, and each is found
    // by its unique id.
    for (const pending_mark& p : m.pending) {
      if (!p.remove) continue;
      const uint32_t n = api->uid_to_msgn(h, p.uid, PLEXI_UID_EXACT);
      if (n != 0 && api->kill_msg(h, n) != 0)
        log_printf("!Error deleting %s:%ld", m.area->tag.c_str(), static_cast<long>(n));
    }
    if (m.have_last) {
      uint32_t n = api->uid_to_msgn(h, m.last_uid, PLEXI_UID_PREV);
      if (n != 0) api->set_high_water(h, n);
    }
    // Deletions renumber an own-format area: a mark above the highest
    // message would hide the next new ones.
    if (api->get_high_water(h) > h->high_msg) api->set_high_water(h, h->high_msg);
  }
  m.pending.clear();
  m.pending_bytes = 0;
}

void flushed(bool all_written) {
  if (g_marks != nullptr) apply_marks(*g_marks, all_written);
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
          pending_mark p;
          p.uid = uid;
          p.mark = true;
          hdr.attr |= ATTR_SCANNED;
          p.header = hdr;
          if (is_msg_format(area_)) {
            p.text = text_.substr(r.text_start);
            p.ctrl = ctrl;
          }
          marks_.pending_bytes += p.text.size() + sizeof p;
          marks_.pending.push_back(std::move(p));
        }
      }
    }
    if (g_settings.rescan == nullptr) {
      if ((area_.flag & AFLAG_PASSTHRU) || consumed) {
        if (exported) {
          marks_.pending.back().remove = true;
        } else {
          pending_mark p;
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
    marks_.last_uid = h_->api->msgn_to_uid(h_, n);
    marks_.have_last = marks_.last_uid != 0;
  }

  const AREA& area_;
  plexi_area* h_;
  area_marks& marks_;
  int& failures_;
  static thread_local std::string text_;
};

thread_local std::string message_scan::text_;

}  // namespace

void scan_begin(const scan_settings& s) {
  g_settings = s;
  g_sent_count = 0;
  g_limit_hit = false;
}

void scan_end() { g_settings = {}; }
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
  const uint32_t start = g_settings.rescan ? 0 : api->get_high_water(h);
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
    uint32_t at = n;
    if (!ms.run(at)) break;
    if (at != n) {
      n = at;
      end = h->high_msg;
    }
    if (n % 5 == 0 && !quiet()) console_printf("\b\b\b\b\b%05lu", static_cast<unsigned long>(n));
    ++g_scanned_total;
  }
  flush_outbuf();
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
