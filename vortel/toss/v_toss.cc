// The toss driver (see v_toss.h).
#include "vortel/toss/v_toss.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <vector>

#include "common/files.h"
#include "common/le.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/base/v_areas_open.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_misc.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"
#include "vortel/base/v_stat.h"
#include "vortel/records/v_resume.h"
#include "vortel/toss/v_toss_msg.h"

// ------------------------------------------------------------ run state

namespace {

std::unique_ptr<pkt_reader> reader;
resume_record loaded;   // from max_msgs.dat at the start of the toss
resume_record current;  // the packet being tossed
unsigned long skipped_at_start = 0;
bool limit_hit = false;  // MaxMsgs ended this toss

// Names on the console keep their real case: a title-cased name would point
// at a file that does not exist.
std::string shown_name(const std::string& path) { return base_name(path); }

// Files of `dir` matching any of `patterns`, oldest first (among equals,
// the order of the patterns, then of the listing).
std::vector<plat::FileInfo> oldest_first(const std::string& dir,
                                         std::initializer_list<const char*> patterns) {
  std::vector<plat::FileInfo> files;
  for (const char* pattern : patterns) {
    std::vector<plat::FileInfo> some;
    plat::list_dir(dir, pattern, &some);
    for (plat::FileInfo& f : some)
      if (!f.is_dir) files.push_back(std::move(f));
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const plat::FileInfo& a, const plat::FileInfo& b) { return a.mtime < b.mtime; });
  return files;
}

bool reached_limit() {
  return cfg().msg_limit != 0 && toss_run.forwarded >= cfg().msg_limit;
}

void write_resume_record() {
  std::array<uint8_t, kResumeRecordSize> bytes{};
  encode(current, bytes);
  plat::File f;
  plat::Status st = f.open(kResumeFile, plat::OpenMode::kTruncate);
  if (st.ok()) st = f.write(bytes);
  if (st.ok()) st = f.close();
  if (!st.ok()) log_printf("!Can't open %s", kResumeFile);
}

void load_resume_record() {
  loaded = resume_record{};
  std::optional<std::string> real = plat::find_case_blind(kResumeFile);
  if (!real) return;
  plat::File f;
  if (!f.open(*real, plat::OpenMode::kRead).ok()) {
    log_printf("!Can't open %s", real->c_str());
    return;
  }
  std::array<uint8_t, kResumeRecordSize> bytes{};
  size_t got = 0;
  if (!f.read_at(0, bytes, &got).ok()) {
    log_printf("!Can't read %s", real->c_str());
    return;
  }
  decode(std::span<const uint8_t>(bytes.data(), got), &loaded);
  f.close();
  plat::remove_file(*real);
}

void merge_echotoss_log(const std::string& name) {
  if (name.empty() || !plat::is_file(name)) return;
  cfg_lines lines;
  if (lines.open(name)) {
    std::string line;
    bool too_long = false;
    while (lines.next(line, 119, &too_long)) {
      if (const AREA* a = find_area(line)) mark_echotoss(*a);
    }
  }
  plat::remove_file(name);
}

void write_echotoss_log(const std::string& name) {
  if (name.empty()) return;
  plat::File f;
  if (!f.open(name, plat::OpenMode::kAppend).ok()) {
    log_printf("!Error opening echotoss filename `%s'!", name.c_str());
    return;
  }
  for (const auto& [tag, a] : cfg().areas) {
    if (!echotoss_marked(*a) || a->tag.empty()) continue;
    if (is_net_area(a.get()) || is_bad_area(a.get()) || is_dupe_area(a.get())) continue;
    f.write(a->tag + "\n");
  }
  uint64_t size = 0;
  f.size(&size);
  f.close();
  if (size == 0) plat::remove_file(name);
}

void print_rate(const char* what, unsigned long count, long seconds) {
  console_printf("%s %lu messages in %ld seconds (%lu.%lu msgs/sec).\n", what, count, seconds,
                 count / static_cast<unsigned long>(seconds),
                 (count * 10 / static_cast<unsigned long>(seconds)) % 10);
}

// ------------------------------------------------------------ bundles

// Bundles are unpacked into a directory of their own and their packets then
// moved next to the others without replacing any: two bundles may carry
// packets of the same name.
constexpr const char* kUnpackDir = "vortel-unpack.tmp";

// A name for `name` in "." that no file has yet, keeping the .pkt extension.
std::string free_packet_name(const std::string& name) {
  if (!plat::exists("./" + name)) return "./" + name;
  std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  for (int k = 1; k < 100000; ++k) {
    std::string candidate = "./" + stem + "-" + std::to_string(k) + ".pkt";
    if (!plat::exists(candidate)) return candidate;
  }
  return {};
}

// Moves the packets an unpack left in kUnpackDir to "."; the count moved.
int move_unpacked_packets() {
  int moved = 0;
  std::vector<plat::FileInfo> files;
  plat::list_dir(kUnpackDir, "*.pkt", &files);
  for (const plat::FileInfo& f : files) {
    if (f.is_dir) continue;
    std::string from = std::string(kUnpackDir) + "/" + f.name;
    for (int tries = 0; tries < 3; ++tries) {
      std::string to = free_packet_name(f.name);
      if (!to.empty() && plat::rename_no_replace(from, to).ok()) {
        ++moved;
        break;
      }
    }
  }
  plat::remove_dir(kUnpackDir);  // only when nothing else is left in it
  return moved;
}

bool unpack_bundle(const std::string& path) {
  plat::File f;
  if (!f.open(path, plat::OpenMode::kRead).ok()) return false;
  f.close();
  console_printf("\nDecompressing ");
  const archiver* arc = identify_bundle(path);
  if (arc == nullptr) return false;
  bool known = archiver_identifies(*arc, path);
  console_printf("%s ", known ? arc->name.c_str() : "unknown");
  console_printf("bundle %s...\n\n", path.c_str());
  log_printf("*Un%sing %s", arc->name.c_str(), path.c_str());

  move_unpacked_packets();  // what an interrupted run left behind
  if (!plat::make_dirs(kUnpackDir).ok()) {
    log_printf("!Can't create %s", kUnpackDir);
    return false;
  }
  std::string archive = full_path(path);
  std::vector<std::string> argv = build_command(archive, "*.pkt", arc->extract);
  plat::RunOptions ro;
  ro.stdout_to_null = (cfg().flag & FLAG_QUIETARC) != 0;
  ro.cwd = kUnpackDir;
  plat::RunResult r = plat::run_program(argv, ro);
  int reason = r.reason != 0 ? r.reason : (r.exit_code < 0 ? plat::kReasonOther : 0);
  int moved = move_unpacked_packets();
  if (r.exit_code != 0) {
    report_archiver_error(r.exit_code, reason, command_text(argv));
    return false;
  }
  if (moved == 0) {
    log_printf("!No packets found after calling archiver!");
    report_archiver_error(0, 0, command_text(argv));
    return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------ packets

void toss_begin() {
  limit_hit = false;
  toss_run.forwarded = 0;  // MaxMsgs counts per toss; the totals are the run's
  reader = std::make_unique<pkt_reader>(cfg().msg_buf);
  clear_echotoss_marks();
  skipped_at_start = 0;
}

void toss_end() {
  close_open_areas();
  save_dupes();
}

namespace {

// Open for reading, and no writer may still be adding to it while we read.
bool open_packet(const std::string& path, plat::File& f) {
  plat::Status st = f.open(path, plat::OpenMode::kRead);
  if (st.ok()) st = f.lock(plat::LockKind::kShared, plat::LockWait::kNoWait);
  return st.ok();
}

bool read_packet_header(plat::File& f, pkt_header& h) {
  std::array<uint8_t, kPktHeaderSize> raw{};
  size_t got = 0;
  return f.read(raw, &got).ok() && got == kPktHeaderSize &&
         decode(raw, &h) == mb::Status::kOk &&
         h.pkt_type == kPktType;
}

// Where the messages start: after the header, or where the previous toss of
// this packet stopped at MaxMsgs.
uint64_t resume_point(plat::File& f, pkt_context& pc) {
  if (loaded.path.empty() || text_compare(base_name(pc.path), base_name(loaded.path)) != 0)
    return kPktHeaderSize;
  log_printf("*   Resuming toss at offset %ld", static_cast<long>(loaded.offset));
  uint64_t start = std::max<uint64_t>(loaded.offset, kPktHeaderSize);
  f.seek(start);
  pc.long_msg = loaded.long_msg != 0;
  loaded = resume_record{};
  return start;
}

void show_sender(const fido_addr& from) {
  char sender[64];
  if (from.point != 0)
    std::snprintf(sender, sizeof sender, "(%hu:%hd/%hd.%hu)", from.zone,
                  static_cast<short>(from.net), static_cast<short>(from.node), from.point);
  else
    std::snprintf(sender, sizeof sender, "(%hu:%hd/%hd)", from.zone, static_cast<short>(from.net),
                  static_cast<short>(from.node));
  console_printf("%-22s", sender);
}

// In secure mode a packet must carry its sender's password.
bool password_ok(const pkt_header& h, const fido_addr& from) {
  if (!(cfg().flag & FLAG_SECURE) || check_pkt_password(h)) return true;
  log_printf("!Insecure packet from %hu:%hd/%hd.%hu", from.zone, static_cast<short>(from.net),
             static_cast<short>(from.node), from.point);
  return false;
}

// Every message to the tosser, until the packet ends, a message fails or
// MaxMsgs is reached.
void toss_messages(pkt_context& pc, uint16_t flags) {
  for (;;) {
    int rc = read_packed_msg(pc);
    if (rc < 0) break;
    if (rc == 0 && toss_msg(pc, false, flags) == 0) {
      pc.bad = true;
      break;
    }
    current.offset = static_cast<uint32_t>(pc.msg_end);
    if (reached_limit()) break;
  }
  if (reached_limit()) limit_hit = true;
}

// Header, sender, password and messages of a packet that is not empty.
void toss_contents(plat::File& f, pkt_context& pc, uint64_t size, uint16_t flags) {
  console_printf("Toss %12.12s: ", shown_name(pc.path).c_str());
  if (!read_packet_header(f, pc.header)) {
    log_printf("!Invalid packet: %s", pc.path.c_str());
    pc.bad = true;
    return;
  }
  normalize_pkt_header(pc.header);
  report_pkt_header(pc.path, pc.header);
  pkt_file_source source(f);
  pc.reader->reset(&source, resume_point(f, pc));
  fido_addr from = pkt_orig_addr(pc.header);
  show_sender(from);
  if (cfg().flag & FLAG_STATISTICS) stat_packet(from, base_name(pc.path), size);
  if (!password_ok(pc.header, from)) {
    pc.bad = true;
    return;
  }
  toss_messages(pc, flags);
}

// Sets the packet aside under a new extension.
void set_packet_aside(const std::string& path, const char* ext, const char* why) {
  std::string to = with_extension(path, ext);
  std::string chosen;
  if (rename_unique(path, to, &chosen) == 0)
    log_printf("!%s:  renamed to %s", why, to.c_str());
  else
    log_printf("!Can't rename %s to %s", path.c_str(), to.c_str());
}

// The fate of the file once it is tossed: set aside, kept for the resume,
// or deleted.
void settle_packet(const std::string& path, const pkt_context& pc) {
  if (pc.bad)
    set_packet_aside(path, "bad", "Bad packet");
  else if (limit_hit)
    write_resume_record();
  else if (pc.long_msg)
    set_packet_aside(path, "lng", "Packet contains long msg");
  else if (!plat::remove_file(path).ok())
    log_printf("!Can't delete %s", path.c_str());
}

}  // namespace

void toss_packet(const std::string& path, uint16_t flags) {
  if (!reader) toss_begin();
  plat::File f;
  if (!open_packet(path, f)) {
    console_printf("Error opening packet `%s'!\n", shown_name(path).c_str());
    return;
  }
  pkt_context pc;
  pc.path = path;
  pc.reader = reader.get();
  current = resume_record{path, 0, 0, flags};
  uint64_t size = 0;
  f.size(&size);
  toss_console_packet_start();

  if (size == 0)
    console_printf("Deleting null packet %s", path.c_str());
  else
    toss_contents(f, pc, size, flags);
  current.long_msg = pc.long_msg ? 1 : 0;
  f.close();
  progress_erase();
  console_printf("\n");

  settle_packet(path, pc);
  stat_flush();
  report_area_counts();
}

void toss_pkt_dir(const std::string& dir, uint16_t flags) {
  std::vector<plat::FileInfo> packets = oldest_first(dir, {"*.pkt"});
  if (packets.empty()) return;
  log_printf("#Tossing%s msgs from %s%s", (cfg().flag & FLAG_ONEPASS) ? "/scanning" : "",
             dir.c_str(), (cfg().flag & FLAG_SECURE) ? " (secure)" : "");
  for (const plat::FileInfo& p : packets) {
    if (limit_hit) break;
    zero_area_counts();
    toss_packet(join_path(dir, p.name), flags);
  }
}

void toss_bundle_dir(const std::string& dir, uint16_t flags) {
  std::vector<plat::FileInfo> bundles =
      oldest_first(dir, {"*.su?", "*.mo?", "*.tu?", "*.we?", "*.th?", "*.fr?", "*.sa?"});
  for (const plat::FileInfo& b : bundles) {
    if (limit_hit) break;
    std::string path = join_path(dir, b.name);
    if (unpack_bundle(path)) {
      plat::remove_file(path);
      // Packets from a NoEcho directory are tossed at once even with
      // BatchUnarc: tossed later from "." they would lose that flag.
      if (!(cfg().flag & FLAG_BATCHUNARC) || (flags & NETFILE_NOECHO)) toss_pkt_dir(".", flags);
    } else {
      std::string to = path;
      size_t dot = to.find_last_of('.');
      if (dot != std::string::npos && dot + 1 < to.size()) to[dot + 1] = 'b';
      std::string chosen;
      if (rename_unique(path, to, &chosen) == 0)
        log_printf("!Bad archive:  renamed to %s", chosen.c_str());
      else
        log_printf("!Can't rename %s", path.c_str());
    }
  }
}

// ------------------------------------------------------------ the step

toss_result toss_mail(const std::string& echotoss_name, bool resumed, int64_t run_start) {
  close_open_areas();
  toss_begin();
  if ((cfg().flag & FLAG_TOSSBADMSGS) && !resumed) retoss_bad_areas(*reader);

  load_resume_record();
  merge_echotoss_log(echotoss_name);
  if (!loaded.path.empty()) {
    zero_area_counts();
    log_printf("#Tossing messages from resumed packet");
    std::string path = loaded.path;  // toss_packet clears `loaded` once it has resumed
    toss_packet(path, loaded.flags);
  }
  // A packet an interrupted unpack left behind is tossed with the rest.
  if (plat::is_dir(kUnpackDir)) move_unpacked_packets();

  for (const netfile_dir& d : cfg().netfiles) {
    if (limit_hit) break;
    if (!(d.flags & NETFILE_NOARC)) toss_bundle_dir(d.path, d.flags);
  }
  for (const netfile_dir& d : cfg().netfiles) {
    if (limit_hit) break;
    if (!(d.flags & NETFILE_NOPKT)) toss_pkt_dir(d.path, d.flags);
  }
  if (!limit_hit) toss_pkt_dir(".", 0);
  toss_end();

  int64_t seconds = plat::now_seconds() - run_start;
  if (seconds <= 0) seconds = 1;
  if (!limit_hit) {
    console_printf("\n");
    print_rate("Tossed", toss_run.tossed, seconds);
    unsigned long skipped = reader->skipped_long() - skipped_at_start;
    if (skipped != 0)
      console_printf("** SKIPPED %lu MESSAGES THAT WERE TOO LONG TO TOSS.\n", skipped);
    if (cfg().flag & FLAG_ONEPASS) {
      print_rate("Sent", toss_run.sent, seconds);
      print_rate("Processed", toss_run.tossed + toss_run.sent, seconds);
    }
  }
  console_printf("\n");
  reader.reset();
  write_echotoss_log(echotoss_name);

  toss_result result;
  result.limit_hit = limit_hit;
  result.echo_tossed = toss_run.echo_tossed;
  result.net_tossed = toss_run.net_tossed;
  result.echo_sent = toss_run.sent != 0;
  return result;
}

long tossed_total() { return static_cast<long>(toss_run.tossed); }
long sent_total() { return static_cast<long>(toss_run.sent); }
