/*
 * Runs one scan over the configured areas or over those an echotoss log lists. walk_scan_areas
 * picks the areas and their order, and scan_mail passes them to scan_area between scan_begin and
 * scan_end. The printed rates come from the growth of running totals during the walk, so earlier
 * counts stay out of them. The sent counts of the areas are zeroed before the walk and again once
 * they are reported.
 */
#include "vortel/scan/v_scan.h"

#include <array>
#include <string>

#include "common/text.h"
#include "platform/platform.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/echo/v_area_scan.h"
#include "vortel/echo/v_export.h"
#include "vortel/echo/v_outbuf.h"
#include "vortel/echo/v_remote.h"

namespace {

constexpr char kResumeFile[] = "MAXMSGS2.DAT";
constexpr size_t kResumeTagMax = 127;
constexpr size_t kEchotossLineMax = 119;

// The tag MaxMsgs stopped the previous scan at; the file is gone afterwards.
std::string take_resume_tag() {
  plat::File f;
  // Without the file the tag is empty, and the walk starts at the first area.
  if (!f.open(kResumeFile, plat::OpenMode::kRead).ok()) return {};
  std::array<uint8_t, kResumeTagMax> buf{};
  size_t got = 0;
  (void)f.read_at(0, buf, &got);
  (void)f.close();
  (void)plat::remove_file(kResumeFile);
  std::string tag(reinterpret_cast<const char*>(buf.data()), got);
  // With no newline find gives npos and the whole text stays; "NET\nrest" gives "NET".
  tag = tag.substr(0, tag.find('\n'));
  return tag;
}

// One echotoss log line: the trailing line end, blanks and tab taken off.
std::string echotoss_tag(std::string line) {
  // The cut comes before the trimming, so blanks left at the new end can still go.
  if (line.size() > kEchotossLineMax) line.resize(kEchotossLineMax);
  // Each step removes at most one character, in this order: "TAG \t \r\n" ends as "TAG".
  for (char c : {'\n', '\r', ' ', '\t', ' '})
    if (!line.empty() && line.back() == c) line.pop_back();
  return line;
}

void report_sent_counts() {
  for (const auto& [tag, ap] : cfg().areas) {
    unsigned sent = area_sent_count(*ap);
    if (sent == 0) continue;
    char line[200];
    std::snprintf(line, sizeof line, ":   %-14s (Toss=0000  Sent=%04u)", ap->tag.c_str(), sent);
    log_line(line);
  }
  zero_area_sent();
}

// `seconds` must not be 0, as it divides; scan_mail raises it to 1. The digit after the point is
// integer arithmetic: 25 messages in 10 seconds give 25/10 = 2 and (250/10) % 10 = 5, printed as
// 2.5.
void print_rates(unsigned long scanned, unsigned long sent, int64_t seconds) {
  const auto s = static_cast<unsigned long>(seconds);
  console_printf("\nScanned %lu messages (%lu.%lu/second) and sent %lu (%lu.%lu/second)\n",
                 scanned, scanned / s, (scanned * 10 / s) % 10, sent, sent / s, (sent * 10 / s) % 10);
}

}  // namespace

void walk_scan_areas(const char* echotoss_name, const std::function<void(const AREA&)>& fn,
                     const std::string& resume_tag) {
  // With areas A, B, C and resume tag B, A is skipped, B clears the flag, and B and C reach `fn`.
  bool resuming = !resume_tag.empty();
  auto offer = [&](const AREA& a) {
    if (resuming && text_compare(a.tag, resume_tag) != 0) return;
    resuming = false;
    fn(a);
  };
  if (echotoss_name == nullptr) {
    for (const auto& [tag, ap] : cfg().areas) offer(*ap);
    return;
  }
  cfg_lines lines;
  if (!lines.open(echotoss_name)) {
    if (const AREA* a = find_area(echotoss_name)) {
      offer(*a);
      return;
    }
    console_printf("Can't find `%s'; no areas scanned.\n", echotoss_name);
    log_printf("#Can't read echotoss log `%s'; scan aborted", echotoss_name);
    return;
  }
  std::string line;
  bool too_long = false;
  while (lines.next(line, 4095, &too_long)) {
    std::string tag = echotoss_tag(line);
    if (tag.empty()) continue;
    // During a resume, unknown tags ahead of the resume area are passed over silently.
    if (const AREA* a = find_area(tag))
      offer(*a);
    else if (!resuming)
      console_printf("Unknown area: `%s'\n", tag.c_str());
  }
}

scan_result scan_mail(const char* echotoss_name, const fido_addr* rescan_node, int64_t run_start) {
  scan_settings s;
  s.rescan = rescan_node;
  s.scanning = true;
  scan_begin(s);
  const unsigned long sent_before = outbuf_sent_total();
  log_printf("#Scanning messages%s", echotoss_name ? " from echo tosslog" : "");
  alloc_outbuf();
  zero_area_sent();
  const unsigned long scanned_before = scan_scanned_total();

  // Asked to stop: the areas not yet begun wait for the next run, and what
  // was scanned is written and marked sent below as always.
  walk_scan_areas(echotoss_name, [](const AREA& a) {
    // The resume file is read and removed before the first area gets here, because take_resume_tag
    // is evaluated as an argument of the walk.
    if (plat::stop_signal() == 0) scan_area(a, nullptr);
  }, take_resume_tag());

  // The flush has to come before the buffers are freed, and the sent total is read only after
  // both.
  flush_outbuf();
  free_outbuf();
  scan_settle();

  int64_t seconds = plat::now_seconds() - run_start;
  if (seconds <= 0) seconds = 1;
  const unsigned long scanned = scan_scanned_total() - scanned_before;
  if (scanned != 0) print_rates(scanned, outbuf_sent_total() - sent_before, seconds);
  report_sent_counts();

  scan_result r;
  r.limit_hit = scan_limit_hit();
  r.echo_sent = take_echo_sent();
  scan_end();
  save_dupes();
  return r;
}
