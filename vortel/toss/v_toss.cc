// The toss driver (see v_toss.h).
#include "vortel/toss/v_toss.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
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
#include "vortel/toss/v_toss_unit.h"

// ------------------------------------------------------------ run state

namespace {

std::unique_ptr<pkt_reader> reader;
resume_record loaded;   // from max_msgs.dat at the start of the toss
resume_record current;  // the packet being tossed
unsigned long skipped_at_start = 0;
bool limit_hit = false;  // MaxMsgs ended this toss
int stopped_by = 0;      // the stop signal that ended this toss, 0 when none
bool halted = false;     // a unit could not be recorded or taken back

// MaxMsgs, a stop signal, or a unit left for the next run: nothing more is
// taken up.
bool toss_ends() {
  if (stopped_by == 0) stopped_by = plat::stop_signal();
  return limit_hit || stopped_by != 0 || halted;
}

// The packet record of the statistics, written once the packet's unit
// stands (a unit taken back and tossed again must not count twice).
struct {
  bool due = false;
  fido_addr from{};
  std::string name;
  uint64_t size = 0;
} packet_stat;

// What identifies a message after the toss changed it: its sender,
// addressee, subject and date stay as they came.
std::string header_key(const msg_header& h) {
  return mb::field_text(h.from_name) + '\0' + mb::field_text(h.to_name) + '\0' +
         mb::field_text(h.subject) + '\0' + mb::field_text(h.fts_date);
}

// Names on the console keep their real case: a title-cased name would point
// at a file that does not exist.
std::string shown_name(const std::string& path) { return base_name(path); }

// Files of `dir` matching any of `patterns`, oldest first (among equals,
// the order of the patterns, then of the listing). Only regular files are
// inbound files: a link, FIFO or device is logged and left alone (a link
// could point anywhere, a FIFO would hang the toss).
std::vector<plat::FileInfo> oldest_first(const std::string& dir,
                                         std::initializer_list<const char*> patterns) {
  std::vector<plat::FileInfo> files;
  for (const char* pattern : patterns) {
    std::vector<plat::FileInfo> some;
    plat::list_dir(dir, pattern, &some);
    for (plat::FileInfo& f : some) {
      if (f.is_regular)
        files.push_back(std::move(f));
      else if (!f.is_dir)
        log_printf("!Not a regular file, left alone: %s", join_path(dir, f.name).c_str());
    }
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const plat::FileInfo& a, const plat::FileInfo& b) { return a.mtime < b.mtime; });
  return files;
}

bool reached_limit() {
  return cfg().msg_limit != 0 && toss_run.forwarded >= cfg().msg_limit;
}

void write_resume_record() {
  // A cut path would name another file, or none.
  if (current.path.size() >= kResumePathMax) {
    log_printf("!Path too long for %s, the toss of %s cannot resume: %s", kResumeFile,
               base_name(current.path).c_str(), current.path.c_str());
    return;
  }
  std::array<uint8_t, kResumeRecordSize> bytes{};
  encode(current, bytes);
  // Whole or not at all: a run cut short writes it again (v_toss_unit.h).
  if (!plat::write_file_atomic(kResumeFile,
                               std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                bytes.size()))
           .ok())
    log_printf("!Can't open %s", kResumeFile);
}

// Where bundles are unpacked (see the bundles below).
constexpr const char* kUnpackRoot = "vortel-unpack.tmp";

// The unpack directory of the inbound `dir`: its last name (readable in the
// log) and a hash of the whole path (two inbounds may share a last name).
std::string unpack_dir_of(const std::string& dir) {
  uint32_t h = 2166136261u;
  for (unsigned char c : dir) h = (h ^ c) * 16777619u;
  std::string name = base_name(dir);
  for (char& c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      c = '_';
  char hex[16];
  std::snprintf(hex, sizeof hex, "-%08x", h);
  return std::string(kUnpackRoot) + "/" + name.substr(0, 40) + hex;
}

// The NetFile flags of the place `path` lies in, when it is one the toss
// takes packets from: an inbound (unless NoPkt), an inbound's unpack
// directory, or the current directory. The record is only a file in the
// system directory: a forged one must neither make the toss rename or delete
// a file elsewhere nor take a NoEcho inbound's packet without its flags.
std::optional<uint16_t> resume_place(const std::string& path) {
  std::string name = base_name(path);
  if (!plat::wild_match("*.pkt", name)) return std::nullopt;
  for (const netfile_dir& d : cfg().netfiles) {
    if (path == join_path(unpack_dir_of(d.path), name)) return d.flags;
    if (!(d.flags & NETFILE_NOPKT) && path == join_path(d.path, name)) return d.flags;
  }
  if (path == join_path(".", name)) return uint16_t{0};
  return std::nullopt;
}

void load_resume_record() {
  loaded = resume_record{};
  std::optional<std::string> real = plat::find_case_blind(kResumeFile);
  if (!real) return;
  plat::File f;
  if (!f.open(*real, plat::OpenMode::kReadRegular).ok()) {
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
  if (loaded.path.size() >= kResumePathMax) {  // no NUL in the field
    log_printf("!%s names no packet it could hold; ignored", real->c_str());
    loaded = resume_record{};
    return;
  }
  if (loaded.path.empty()) return;
  std::optional<uint16_t> flags = resume_place(loaded.path);
  if (!flags) {
    log_printf("!%s names %s, which is no packet of an inbound; ignored", real->c_str(),
               loaded.path.c_str());
    loaded = resume_record{};
    return;
  }
  loaded.flags = *flags;  // the inbound's flags as configured now, not as stored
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
//
// Each inbound unpacks into a directory of its own under kUnpackRoot, so its
// packets are tossed with its own NetFile flags only:
//   <root>/<inbound>/work/   the archiver's output for the bundle in hand
//   <root>/<inbound>/        packets of bundles unpacked in full, to be tossed
// An unpack counts only once the archiver reported success: a note of the
// bundle (kTakenNote, beside work/ where no archiver writes) is made before
// its packets move up and the bundle is deleted. A run that stops in between
// finishes that move next time; a work/ without the note is thrown away, and
// its bundle unpacked again.

constexpr const char* kTakenNote = "bundle.taken";

// What identifies an inbound file: its size, date and path.
std::string file_id(const std::string& path, const plat::FileInfo& f) {
  return std::to_string(f.size) + " " + std::to_string(f.mtime) + " " + path;
}

// Empties a directory of files (nothing of it is kept).
void discard_files(const std::string& dir) {
  std::vector<plat::FileInfo> files;
  plat::list_dir(dir, "", &files);
  for (const plat::FileInfo& f : files)
    if (!f.is_dir) plat::remove_file(join_path(dir, f.name));
}

// A name in `dir` that no file has yet, keeping the .pkt extension.
std::string free_packet_name(const std::string& dir, const std::string& name) {
  if (!plat::exists(join_path(dir, name))) return join_path(dir, name);
  std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  for (int k = 1; k < 100000; ++k) {
    std::string candidate = join_path(dir, stem + "-" + std::to_string(k) + ".pkt");
    if (!plat::exists(candidate)) return candidate;
  }
  return {};
}

std::vector<std::string> read_lines(const std::string& path) {
  std::string text;
  std::vector<std::string> lines;
  if (!plat::read_file(path, &text).ok()) return lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  if (lines.empty())
    plat::remove_file(path);
  else if (!plat::write_file_atomic(path, text).ok())
    log_printf("!Can't write %s", path.c_str());
}

// Inbound files tossed (or unpacked) whose file could not be deleted: one
// line each (file_id). Such a file is never taken again while it is there
// unchanged; its netmail, which no duplicate check catches, would multiply.
constexpr const char* kTakenList = "vortel-taken.lst";

bool already_taken(const std::string& path, const plat::FileInfo& f) {
  std::vector<std::string> ids = read_lines(kTakenList);
  if (std::find(ids.begin(), ids.end(), file_id(path, f)) == ids.end()) return false;
  log_printf("!%s was taken before and is still there; left alone", path.c_str());
  return true;
}

// Lists an inbound file as taken.
void note_taken(const std::string& path, const plat::FileInfo& f) {
  std::vector<std::string> ids = read_lines(kTakenList);
  ids.push_back(file_id(path, f));
  write_lines(kTakenList, ids);
}

// Forgets the files of the list that are gone or changed.
void prune_taken() {
  std::vector<std::string> ids = read_lines(kTakenList), kept;
  for (const std::string& id : ids) {
    size_t path_at = id.find(' ', id.find(' ') + 1);
    if (path_at == std::string::npos) continue;
    plat::FileInfo f;
    std::string path = id.substr(path_at + 1);
    if (plat::stat_path(path, &f).ok() && file_id(path, f) == id) kept.push_back(id);
  }
  if (kept.size() != ids.size()) write_lines(kTakenList, kept);
}

// Deletes an inbound file that was `what` ("tossed", "unpacked"); one that
// cannot be deleted goes on the taken list.
bool delete_taken(const std::string& path, const plat::FileInfo& f, const char* what) {
  if (plat::remove_file(path).ok()) return true;
  log_printf("!Can't delete %s; %s, it is not taken again", path.c_str(), what);
  note_taken(path, f);
  return false;
}

// One inbound's unpack directory.
class unpack_place {
 public:
  explicit unpack_place(const std::string& inbound)
      : inbound_(inbound), dir_(unpack_dir_of(inbound)), work_(dir_ + "/work"),
        note_(dir_ + "/" + kTakenNote) {}

  const std::string& dir() const { return dir_; }

  // What an earlier run left: a finished unpack is completed, a cut one
  // thrown away (its bundle is still there and is unpacked again).
  void recover() {
    if (!plat::is_dir(work_)) return;
    if (plat::is_file(note_))
      complete();
    else
      discard_files(work_);
    plat::remove_dir(work_);
  }

  // A fresh, empty work directory; false when it cannot be made.
  bool fresh_work() {
    if (plat::is_dir(work_)) discard_files(work_);
    if (plat::make_dirs(work_).ok()) return true;
    log_printf("!Can't create %s", work_.c_str());
    return false;
  }
  const std::string& work() const { return work_; }

  // The archiver succeeded: the bundle is taken, its packets are ours.
  void take(const std::string& path, const plat::FileInfo& bundle) {
    if (!plat::write_file_atomic(note_, file_id(path, bundle) + "\n").ok())
      log_printf("!Can't write %s", note_.c_str());
    complete();
    plat::remove_dir(work_);
  }

  // Removes the directories once nothing waits in them.
  void tidy() {
    plat::remove_dir(dir_);
    plat::remove_dir(kUnpackRoot);
  }

  // Throws away what the archiver left.
  void discard() {
    discard_files(work_);
    plat::remove_dir(work_);
  }

  int packets() const {
    std::vector<plat::FileInfo> files;
    plat::list_dir(work_, "*.pkt", &files);
    return static_cast<int>(std::count_if(files.begin(), files.end(),
                                          [](const plat::FileInfo& f) { return f.is_regular; }));
  }

 private:
  // Packets up from work/ without replacing any (two bundles may carry
  // packets of the same name), then the bundle deleted.
  void complete() {
    std::vector<plat::FileInfo> files;
    plat::list_dir(work_, "", &files);
    for (const plat::FileInfo& f : files) {
      std::string from = join_path(work_, f.name);
      if (f.is_dir) continue;
      if (!f.is_regular || !wild_match_pkt(f.name)) {
        // Only packets are tossed; a link among the members could point anywhere.
        if (!f.is_regular) log_printf("!Not a regular file, left alone: %s", from.c_str());
        plat::remove_file(from);
        continue;
      }
      bool moved = false;
      for (int tries = 0; tries < 3 && !moved; ++tries) {
        std::string to = free_packet_name(dir_, f.name);
        moved = !to.empty() && plat::rename_no_replace(from, to).ok();
      }
      if (!moved) log_printf("!Can't move %s to %s", from.c_str(), dir_.c_str());
    }
    std::vector<std::string> lines = read_lines(note_);
    if (!lines.empty()) delete_bundle(lines[0]);
    plat::remove_file(note_);  // last: until here a stop repeats this
  }

  // Deletes the bundle the note `id` names, unless it is gone or a new one
  // came under its name. Only a file of this inbound is ever deleted.
  void delete_bundle(const std::string& id) {
    size_t path_at = id.find(' ', id.find(' ') + 1);
    if (path_at == std::string::npos) return;
    std::string bundle = id.substr(path_at + 1);
    std::string name = base_name(bundle);
    if (name.empty() || bundle != join_path(inbound_, name)) return;
    plat::FileInfo f;
    if (!plat::stat_path(bundle, &f).ok() || file_id(bundle, f) != id) return;
    delete_taken(bundle, f, "unpacked");
  }

  static bool wild_match_pkt(const std::string& name) { return plat::wild_match("*.pkt", name); }

  std::string inbound_;
  std::string dir_;
  std::string work_;
  std::string note_;
};

enum class unpack_result { kOk, kFailed, kStopped };

unpack_result unpack_bundle(const std::string& path, const plat::FileInfo& info,
                            unpack_place& place) {
  plat::File f;
  if (!f.open(path, plat::OpenMode::kReadRegular).ok()) return unpack_result::kFailed;
  f.close();
  console_printf("\nDecompressing ");
  const archiver* arc = identify_bundle(path);
  if (arc == nullptr) return unpack_result::kFailed;
  bool known = archiver_identifies(*arc, path);
  console_printf("%s ", known ? arc->name.c_str() : "unknown");
  console_printf("bundle %s...\n\n", path.c_str());
  log_printf("*Un%sing %s", arc->name.c_str(), path.c_str());

  if (!place.fresh_work()) return unpack_result::kFailed;
  std::string archive = full_path(path);
  std::vector<std::string> argv = build_command(archive, "*.pkt", arc->extract);
  plat::RunOptions ro;
  ro.stdout_to_null = (cfg().flag & FLAG_QUIETARC) != 0;
  // The bundle is the sender's: a question it makes the archiver ask (disk
  // full, a name taken twice) gets end of input at once and the archiver's
  // default, instead of holding the toss until the sysop answers.
  ro.stdin_from_null = true;
  ro.cwd = place.work();
  ro.die_with_parent = true;  // a killed toss leaves no unpacker behind
  plat::RunResult r = plat::run_program(argv, ro);
  if (plat::stop_signal() != 0 && r.exit_code != 0) {
    // Ctrl-C reaches the archiver too: that is no fault of the bundle.
    place.discard();
    return unpack_result::kStopped;
  }
  int reason = r.reason != 0 ? r.reason : (r.exit_code < 0 ? plat::kReasonOther : 0);
  if (r.exit_code != 0) {
    report_archiver_error(r.exit_code, reason, command_text(argv));
  } else if (place.packets() == 0) {
    log_printf("!No packets found after calling archiver!");
    report_archiver_error(0, 0, command_text(argv));
  } else {
    place.take(path, info);
    return unpack_result::kOk;
  }
  // What a failing archiver wrote may be cut or damaged, and the bundle is
  // kept: nothing of it is tossed.
  log_printf("!Nothing unpacked from %s is tossed", path.c_str());
  place.discard();
  return unpack_result::kFailed;
}

}  // namespace

// ------------------------------------------------------------ packets

void toss_begin() {
  limit_hit = false;
  stopped_by = 0;
  halted = false;
  prune_taken();
  toss_run.forwarded = 0;  // MaxMsgs counts per toss; the totals are the run's
  reader = std::make_unique<pkt_reader>(cfg().msg_buf);
  clear_echotoss_marks();
  skipped_at_start = 0;
}

namespace {
void commit_batch();
}  // namespace

void toss_end() {
  commit_batch();
  close_open_areas();
  save_dupes();
}

namespace {

// Open for reading, and no writer may still be adding to it while we read.
// Only a regular file opens: a link or FIFO put there since the listing
// neither leads elsewhere nor blocks.
bool open_packet(const std::string& path, plat::File& f) {
  plat::Status st = f.open(path, plat::OpenMode::kReadRegular);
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
// this very packet (the whole path: another inbound may hold a packet of the
// same name) stopped. The record is used once, whatever happens.
uint64_t resume_point(plat::File& f, pkt_context& pc, uint64_t size) {
  if (loaded.path.empty() || pc.path != loaded.path) return kPktHeaderSize;
  resume_record r = loaded;
  loaded = resume_record{};
  if (r.offset < kPktHeaderSize || r.offset > size) {
    log_printf("!Resume offset %lu lies outside %s (%lu bytes); tossed from the start",
               static_cast<unsigned long>(r.offset), pc.path.c_str(),
               static_cast<unsigned long>(size));
    return kPktHeaderSize;
  }
  log_printf("*   Resuming toss at offset %ld", static_cast<long>(r.offset));
  f.seek(r.offset);
  pc.long_msg = r.long_msg != 0;
  return r.offset;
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

// Every message to the tosser, until the packet ends, a message fails,
// MaxMsgs is reached or a stop signal came (the message in hand is finished
// first; the resume record keeps the place).
void toss_messages(pkt_context& pc, uint16_t flags) {
  for (;;) {
    int rc = read_packed_msg(pc);
    if (rc < 0) break;
    if (rc == 0 && toss_msg(pc, false, flags) == 0) {
      pc.bad = true;
      break;
    }
    current.offset = static_cast<uint32_t>(pc.msg_end);
    if (reached_limit() || toss_ends()) break;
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
  pc.reader->reset(&source, resume_point(f, pc, size));
  fido_addr from = pkt_orig_addr(pc.header);
  show_sender(from);
  if (cfg().flag & FLAG_STATISTICS) packet_stat = {true, from, base_name(pc.path), size};
  if (!password_ok(pc.header, from)) {
    pc.bad = true;
    return;
  }
  toss_messages(pc, flags);
}

// Renames an inbound file that is set aside; the log names the file and the
// name it really got (when that one is taken, the extension is counted up).
void set_aside(const std::string& path, const std::string& to, const char* why) {
  std::string chosen;
  if (rename_unique(path, to, &chosen) == 0)
    log_printf("!%s: %s renamed to %s", why, path.c_str(), chosen.c_str());
  else
    log_printf("!Can't rename %s to %s", path.c_str(), to.c_str());
}

// Carries out what becomes of a packet whose unit stands: set aside, kept
// for the resume, or deleted. `info` is the packet as the unit began.
void carry_out(unit_fate fate, const std::string& path, const plat::FileInfo& info) {
  plat::FileInfo now;
  if (!plat::stat_path(path, &now).ok() || now.size != info.size || now.mtime != info.mtime)
    return;  // done before the run was cut short
  switch (fate) {
    case unit_fate::kBad: set_aside(path, with_extension(path, "bad"), "Bad packet"); break;
    case unit_fate::kLong: set_aside(path, with_extension(path, "lng"), "Packet contains long msg"); break;
    case unit_fate::kResume: write_resume_record(); break;
    case unit_fate::kDelete: delete_taken(path, now, "tossed"); break;
  }
}

// The statistics of a packet whose unit stands.
void write_packet_stats() {
  if (packet_stat.due) stat_packet(packet_stat.from, packet_stat.name, packet_stat.size);
  packet_stat.due = false;
  stat_flush();
}

// ------------------------------------------------------------ the batch
//
// A batch of packets is one unit (v_toss_unit.h): read until about
// kBatchBytes of packet data, kBatchPackets packets or kBatchStatBytes of
// held statistics records, a stop, MaxMsgs or the end of the directory,
// then committed once. What the sysop sees of a packet (console, log, area
// counts) comes as it is tossed; its statistics records are held and
// written, and its fate carried out, once the batch stands.
//
// Each batch costs, per area it touched, a record line, a staged duplicate
// table (20 KB at the default size) written, renamed and (flushing) synced:
// a batch takes at least kBatchBytesPerArea of packet data for each area
// it touched, which keeps that cost a small part of the batch however many
// areas there are. Nothing of a packet is held in memory, so the size
// costs no memory; it is what a kill makes the next run toss again.
constexpr uint64_t kBatchBytes = 64u << 20;
constexpr uint64_t kBatchBytesPerArea = 256u << 10;
constexpr size_t kBatchPackets = 1024;
constexpr size_t kBatchStatBytes = 1u << 20;

struct batch_packet {
  std::string path;
  plat::FileInfo info;  // as the unit began with it
  resume_record from;   // where its toss began
  resume_record end;    // where it ended (the resume record of kResume)
  unit_fate fate = unit_fate::kDelete;
};

struct {
  std::vector<batch_packet> packets;
  uint64_t bytes = 0;
  bool one_per_unit = false;  // the packets of a batch taken back, tossed again
} batch;

size_t group_areas();

bool batch_full() {
  const uint64_t bytes = std::max<uint64_t>(
      {kBatchBytes, unit_areas() * kBatchBytesPerArea, group_areas() * kBatchBytesPerArea});
  return batch.one_per_unit || batch.bytes >= bytes || batch.packets.size() >= kBatchPackets ||
         stat_held_bytes() >= kBatchStatBytes;
}

void toss_packet_in_unit(const std::string& path, uint16_t flags);
void drop_group();

// A batch that cannot stand is taken back whole. Its packets are then
// tossed again one per unit, so only the one at fault is set aside; a unit
// of one packet sets it aside at once (unless `retoss_alone`: a grouped
// batch is tossed again the ordinary way, which decides). When even the
// taking back fails the record stays for the next run, which takes it back
// before anything else, and this toss stops.
void take_back_batch(const char* why, bool retoss_alone = false) {
  drop_group();
  std::vector<batch_packet> again;
  again.swap(batch.packets);
  batch.bytes = 0;
  packet_stat.due = false;
  stat_forget();
  const std::string& last = again.empty() ? std::string() : again.back().path;
  log_printf(why, last.c_str());
  if (!unit_roll_back()) {
    log_printf("!What %s stored could not be taken back; the toss stops here", last.c_str());
    halted = true;
    return;
  }
  if (again.size() <= 1 && !retoss_alone) {
    if (!again.empty()) set_aside(last, with_extension(last, "bad"), "Bad packet");
    return;
  }
  if (!retoss_alone)
    log_printf("!The other packets of its batch (%zu) are tossed again one by one",
               again.size() - 1);
  batch.one_per_unit = true;
  for (const batch_packet& p : again) {
    if (toss_ends()) break;  // the rest wait in the inbound for the next run
    if (p.from.offset != 0) loaded = p.from;  // it began at its resume record
    zero_area_counts();
    toss_packet_in_unit(p.path, p.from.flags);
  }
  batch.one_per_unit = false;
}

bool toss_group();

// Commits the batch in hand (its areas, tables and, when flushing, its
// syncs once for all its packets), then carries out each packet's fate and
// writes their statistics. Packets gathered for the grouped toss are
// tossed first.
void commit_batch() {
  toss_group();
  if (!unit_open()) return;
  std::vector<unit_end> ends;
  for (const batch_packet& p : batch.packets) ends.push_back({p.fate, p.end.offset, p.end.long_msg});
  commit_result c = unit_commit(ends);
  if (c == commit_result::kNotCommitted) {
    take_back_batch("!What %s stored could not be saved; it is taken back");
    return;
  }
  if (c == commit_result::kUndecided) {
    log_printf("!The toss stops here; the next run finishes %s",
               batch.packets.empty() ? "" : batch.packets.front().path.c_str());
    stat_forget();
    unit_leave();
    halted = true;
  } else {
    for (const batch_packet& p : batch.packets) {
      current = p.end;
      carry_out(p.fate, p.path, p.info);
    }
    stat_release();
    unit_forget();
  }
  batch.packets.clear();
  batch.bytes = 0;
}

bool flushing() { return !(cfg().flag2 & FLAG2_NOFLUSH); }

// What a run cut short left: a committed unit is finished, any other taken
// back (and its packet tossed again from where that toss began). False when
// it cannot be taken back: nothing may be tossed then.
// The headers of a packet's messages from `offset` on (sender, addressee,
// subject, date): what a toss of it can have stored.
std::set<std::string> packet_headers(const std::string& path, uint32_t offset) {
  std::set<std::string> keys;
  plat::File f;
  pkt_context pc;
  pc.path = path;
  pc.reader = reader.get();
  uint64_t size = 0;
  if (!open_packet(path, f) || !read_packet_header(f, pc.header) || !f.size(&size).ok())
    return keys;
  pkt_file_source source(f);
  pc.reader->reset(&source, offset >= kPktHeaderSize && offset <= size ? offset : kPktHeaderSize);
  for (int rc; (rc = read_packed_msg(pc)) >= 0;)
    if (rc == 0) keys.insert(header_key(pc.msg));
  return keys;
}

bool recover_unit() {
  unit_leftover u;
  if (!unit_read_leftover(&u)) return true;
  std::set<std::string> ours;
  for (const unit_leftover_packet& p : u.packets)
    ours.merge(packet_headers(p.packet, p.from.offset));
  if (!unit_settle_leftover(u, [&](const msg_header& h) { return ours.count(header_key(h)) != 0; })) {
    log_printf("!The toss of %s cannot be taken back; nothing is tossed",
               u.packets.front().packet.c_str());
    return false;
  }
  for (const unit_leftover_packet& p : u.packets) {
    plat::FileInfo info;
    info.size = p.size;
    info.mtime = p.mtime;
    if (u.committed) {
      current = resume_record{p.packet, p.end.offset, p.end.long_msg, p.from.flags};
      carry_out(p.end.fate, p.packet, info);
    } else if (p.from.offset != 0 && plat::is_file(p.packet)) {
      current = p.from;  // its resume record was used up by that run
      write_resume_record();
    }
  }
  unit_forget();
  return true;
}

void toss_packet_in_unit(const std::string& path, uint16_t flags) {
  if (!reader) toss_begin();
  // The packets gathered before come first: the log shows packets in order.
  toss_group();
  if (halted) return;
  plat::File f;
  if (!open_packet(path, f)) {
    console_printf("Error opening packet `%s'!\n", path.c_str());
    if (path == loaded.path) loaded = resume_record{};  // it cannot apply to another file
    return;
  }
  pkt_context pc;
  pc.path = path;
  pc.reader = reader.get();
  current = resume_record{path, 0, 0, flags};
  plat::FileInfo info;
  int64_t mtime = 0;
  f.size(&info.size);
  f.mtime(&mtime);
  info.mtime = mtime;
  toss_console_packet_start();

  if (info.size == 0) {
    console_printf("Deleting null packet %s\n", path.c_str());
    f.close();
    delete_taken(path, info, "tossed");
    stat_flush();
    return;
  }
  resume_record from = path == loaded.path ? loaded : current;
  if (!unit_open() && !unit_begin(flushing())) {
    console_printf("\n");
    halted = true;  // no record, no toss: a kill could not be taken back
    return;
  }
  batch.packets.push_back({path, info, from, current, unit_fate::kDelete});
  batch.bytes += info.size;
  if (!unit_add_packet(path, info, from)) {
    console_printf("\n");
    take_back_batch("!%s could not be recorded; it is taken back");
    return;
  }
  stat_hold();
  toss_contents(f, pc, info.size, flags);
  current.long_msg = pc.long_msg ? 1 : 0;
  f.close();
  progress_erase();
  console_printf("\n");

  if (pc.not_stored) {
    take_back_batch("!A message of %s could not be stored; its batch is taken back");
  } else {
    batch_packet& p = batch.packets.back();
    p.end = current;
    p.fate = pc.bad                            ? unit_fate::kBad
             : (limit_hit || stopped_by != 0) ? unit_fate::kResume
             : pc.long_msg                     ? unit_fate::kLong
                                               : unit_fate::kDelete;
    write_packet_stats();  // held until the batch stands
    if (batch_full() || toss_ends()) commit_batch();
  }
  report_area_counts();
}

// ------------------------------------------------------------ the grouped batch
//
// Echomail from an uplink arrives interleaved over the areas: tossed in
// arrival order, a hub's thousand areas each take a message or two at a
// time, each area's share of the held writes is tiny and the duplicate
// tables of more areas than their cache holds are written out and loaded
// again at nearly every message. So the clean packets of a batch are read
// twice. A first pass (skim_packed_msg: the packed header and the AREA line,
// nothing decoded) notes where each message lies and the area it names; the
// second reads the messages again, one pread each, and tosses them area after
// area, in arrival order within each area (messages without an echo area of
// ours first). Each area is opened, its table loaded and its new frames
// written in large writes once per batch, and closed when its messages are
// done so that its share of the held writes goes to the next. Copies for
// the bad-message and duplicate areas, which every area feeds, are stored
// last, in arrival order: every area then holds what a toss in packet order
// stores, in the same order.
//
// What the sysop sees of each packet (header lines, console line, ':'
// counts, fate) is given after the second pass, packet after packet, before
// the commit. A packet the first pass finds anything amiss with (header,
// password, damage, a message too long) is tossed the ordinary way, after the
// packets gathered before it; so is every packet when MaxMsgs or statistics
// are on (both count per packet as the messages come). When a message cannot
// be tossed in the second pass the batch is taken back and its packets are
// tossed again the ordinary way, one per unit.
//
// Memory: 24 bytes a message and 4 for the order, at most kGroupMsgsMax
// messages (3.5 MB) a batch; the gathered packets stay open (at most
// kGroupPacketsMax). A packet with more messages than that alone is tossed
// the ordinary way.
constexpr size_t kGroupMsgsMax = 1u << 17;
constexpr size_t kGroupPacketsMax = 256;
constexpr size_t kGroupTagsMax = 8192;  // AREA values remembered (up to 1 MB)

// Looks up AREA line values without making a string of each.
struct tag_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct grouped_msg {
  uint32_t offset = 0;     // in its packet
  uint32_t length = 0;
  uint32_t area = 0;       // id of the echo area its AREA line names; 0 none
  uint32_t tossed_in = 0;  // id of the area it went into; 0 none
  uint32_t dupe_of = 0;    // id of the area it was a duplicate in; 0 none
  uint16_t packet = 0;     // index in group.packets
  uint8_t copy = 0;        // kCopy* bits: a copy for the bad or duplicate area, stored last
};
constexpr uint8_t kCopyDeferred = 1, kCopyToDupes = 2, kCopySetAside = 4, kCopyPrivate = 8;

struct grouped_packet {
  size_t in_batch = 0;  // index in batch.packets
  plat::File file;      // open and locked from the first pass to the end
  pkt_header header;
  uint16_t flags = 0;
  size_t first = 0, count = 0;  // its messages in group.msgs
  bool bad = false;             // a message made it a bad packet (NoEcho)
};

struct {
  std::vector<grouped_msg> msgs;  // in arrival order
  std::vector<grouped_packet> packets;
  std::vector<const AREA*> areas{nullptr};  // by id
  std::unordered_map<const AREA*, uint32_t> ids;
  std::unordered_map<std::string, uint32_t, tag_hash, std::equal_to<>> tags;  // AREA values seen
  grouped_msg* counting = nullptr;  // the message the second pass tosses
  std::vector<uint8_t> bytes;       // its bytes
} group;

bool grouping() { return cfg().msg_limit == 0 && !(cfg().flag & FLAG_STATISTICS); }

size_t group_areas() { return group.areas.size() - 1; }

void drop_group() {
  set_area_count_sink(nullptr);
  group.msgs.clear();
  group.packets.clear();  // closes the files
  group.areas.resize(1);
  group.ids.clear();
  group.tags.clear();
  group.counting = nullptr;
}

uint32_t id_of_area(const AREA* a) {
  if (a == nullptr) return 0;
  auto [it, fresh] = group.ids.try_emplace(a, static_cast<uint32_t>(group.areas.size()));
  if (fresh) group.areas.push_back(a);
  return it->second;
}

// The id of the echo area an AREA line value names (blanks dropped as the
// toss drops them); 0 for none. Only the order depends on it: the toss
// itself chooses the area again.
uint32_t group_of(std::string_view value) {
  if (value.empty()) return 0;
  if (auto seen = group.tags.find(value); seen != group.tags.end()) return seen->second;
  std::string tag;
  for (char c : value)
    if (c != ' ' && c != '\t' && tag.size() < 127) tag += c;
  const AREA* a = find_area(tag);
  const bool echo = a != nullptr && !is_net_area(a) && !is_bad_area(a) && !is_dupe_area(a);
  const uint32_t id = echo ? id_of_area(a) : 0;
  // Kept as they came; a hostile packet's made-up tags cannot grow it far.
  if (group.tags.size() < kGroupTagsMax && value.size() <= 128) group.tags.emplace(value, id);
  return id;
}

void count_grouped(const AREA* area, bool dupe) {
  if (group.counting == nullptr) return;
  (dupe ? group.counting->dupe_of : group.counting->tossed_in) = id_of_area(area);
}

// The first pass over one packet: gathered into the batch when it is whole
// and clean, else tossed the ordinary way.
void gather_packet(const std::string& path, uint16_t flags) {
  if (!reader) toss_begin();
  if (!grouping() || batch.one_per_unit || path == loaded.path) {
    toss_packet_in_unit(path, flags);
    return;
  }
  plat::File f;
  plat::FileInfo info;
  int64_t mtime = 0;
  pkt_context pc;
  pc.path = path;
  pc.reader = reader.get();
  if (!open_packet(path, f) || !f.size(&info.size).ok() || !f.mtime(&mtime).ok() ||
      info.size == 0 || info.size > UINT32_MAX || !read_packet_header(f, pc.header)) {
    f.close();
    toss_packet_in_unit(path, flags);  // it reports what is wrong
    return;
  }
  info.mtime = mtime;
  normalize_pkt_header(pc.header);
  if ((cfg().flag & FLAG_SECURE) && !check_pkt_password(pc.header)) {
    f.close();
    toss_packet_in_unit(path, flags);
    return;
  }
  pkt_file_source source(f);
  reader->reset(&source, kPktHeaderSize);
  const size_t first = group.msgs.size();
  const auto packet = static_cast<uint16_t>(group.packets.size());
  bool clean = true;
  for (std::string_view area;;) {
    const uint64_t start = reader->offset();
    int rc = skim_packed_msg(pc, &area);
    if (rc < 0) {
      clean = !pc.bad;
      break;
    }
    if (rc > 0 || group.msgs.size() >= kGroupMsgsMax) {
      clean = false;
      break;
    }
    // Netmail in transit goes with the other netmail, as the toss will
    // send it (a packed destination of 0/0 means the packet's).
    uint16_t dest_net = pc.packed.dest_net, dest_node = pc.packed.dest_node;
    if (dest_net == 0 && dest_node == 0) {
      dest_net = pc.header.dest_net;
      dest_node = pc.header.dest_node;
    }
    const uint32_t id = is_our_node(dest_net, dest_node, cfg().addrs) ? group_of(area) : 0;
    group.msgs.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(pc.msg_end - start),
                          id, 0, 0, packet, 0});
  }
  if (!clean) {
    const bool crowded = group.msgs.size() >= kGroupMsgsMax && first != 0;
    group.msgs.resize(first);
    f.close();
    if (crowded) {  // the batch in hand is full: this packet starts the next
      commit_batch();
      if (!toss_ends()) gather_packet(path, flags);
      return;
    }
    toss_packet_in_unit(path, flags);
    return;
  }
  if (!unit_open() && !unit_begin(flushing())) {
    group.msgs.resize(first);
    halted = true;  // no record, no toss: a kill could not be taken back
    return;
  }
  const resume_record from{path, 0, 0, flags};
  batch.packets.push_back({path, info, from, from, unit_fate::kDelete});
  batch.bytes += info.size;
  grouped_packet g;
  g.in_batch = batch.packets.size() - 1;
  g.file = std::move(f);
  g.header = pc.header;
  g.flags = flags;
  g.first = first;
  g.count = group.msgs.size() - first;
  group.packets.push_back(std::move(g));
  if (!unit_add_packet(path, info, from)) {
    take_back_batch("!%s could not be recorded; it is taken back");
    return;
  }
  if (batch_full() || group.packets.size() >= kGroupPacketsMax) commit_batch();
}

// Reads a gathered message again into `pc`; false when it is not what the
// first pass saw.
bool reread(const grouped_msg& m, pkt_context& pc) {
  grouped_packet& p = group.packets[m.packet];
  pc.bad = pc.long_msg = pc.not_stored = false;
  size_t got = 0;
  if (m.length <= pc.reader->capacity()) {
    // Straight into the reader's buffer.
    std::span<uint8_t> into = pc.reader->reload(m.offset, m.length);
    if (!p.file.read_at(m.offset, into, &got).ok() || got != m.length) return false;
    return read_packed_msg(pc) == 0 && pc.msg_end == uint64_t{m.offset} + m.length;
  }
  group.bytes.resize(m.length);
  if (!p.file.read_at(m.offset, group.bytes, &got).ok() || got != m.length) return false;
  pkt_memory_source source(group.bytes);
  pc.reader->reset(&source, m.offset);
  return read_packed_msg(pc) == 0 && pc.msg_end == uint64_t{m.offset} + m.length;
}

// What the sysop sees of one gathered packet, now that its messages are in.
void report_gathered(const grouped_packet& p) {
  batch_packet& b = batch.packets[p.in_batch];
  toss_console_packet_start();
  console_printf("Toss %12.12s: ", shown_name(b.path).c_str());
  report_pkt_header(b.path, p.header);
  show_sender(pkt_orig_addr(p.header));
  console_printf("\n");
  zero_area_counts();
  for (size_t i = p.first; i < p.first + p.count; ++i) {
    const grouped_msg& m = group.msgs[i];
    if (m.dupe_of != 0) add_area_count(group.areas[m.dupe_of], true);
    if (m.tossed_in != 0) add_area_count(group.areas[m.tossed_in], false);
  }
  report_area_counts();
  b.fate = p.bad ? unit_fate::kBad : unit_fate::kDelete;
}

// The second pass: the gathered messages tossed area after area. False when
// one could not be tossed: the batch was taken back and tossed again.
bool toss_group() {
  if (group.packets.empty()) return true;
  // Arrival order within each area: a counting sort by area id.
  std::vector<uint32_t> order(group.msgs.size());
  {
    std::vector<uint32_t> at(group.areas.size() + 1, 0);
    for (const grouped_msg& m : group.msgs) ++at[m.area + 1];
    for (size_t a = 1; a < at.size(); ++a) at[a] += at[a - 1];
    for (size_t i = 0; i < group.msgs.size(); ++i)
      order[at[group.msgs[i].area]++] = static_cast<uint32_t>(i);
  }
  toss_console_packet_start();
  console_printf("Toss %zu packets by area: ", group.packets.size());
  set_area_count_sink(count_grouped);
  pkt_context pc;
  pc.reader = reader.get();
  size_t shown_packet = SIZE_MAX;
  auto prepare = [&](grouped_msg& m) {
    const grouped_packet& p = group.packets[m.packet];
    if (shown_packet != m.packet) {
      pc.path = batch.packets[p.in_batch].path;
      pc.header = p.header;
      shown_packet = m.packet;
    }
    group.counting = &m;
    return reread(m, pc);
  };
  deferred_copy copy;
  set_defer_copies(&copy);
  bool ok = true;
  for (size_t k = 0; ok && k < order.size(); ++k) {
    grouped_msg& m = group.msgs[order[k]];
    // The next record in area order lies anywhere in the batch's list, and
    // a message's toss pushes it out of the caches: it is asked for now,
    // while this one is tossed, instead of stalling the loop on it.
    if (k + 1 < order.size()) __builtin_prefetch(&group.msgs[order[k + 1]]);
    const int rc = prepare(m) ? toss_msg(pc, false, group.packets[m.packet].flags) : 0;
    if (rc == 0 || pc.not_stored) ok = false;
    if (rc == kTossDeferred)
      m.copy = kCopyDeferred | (copy.to_dupe_area ? kCopyToDupes : 0) |
               (copy.set_aside ? kCopySetAside : 0) | (copy.private_attr ? kCopyPrivate : 0);
    if (pc.bad) group.packets[m.packet].bad = true;
    // Done with the area for this batch: its held frames go out now and
    // its share of the held writes to the next area.
    if (ok && m.area != 0 && (k + 1 == order.size() || group.msgs[order[k + 1]].area != m.area))
      close_area(group.areas[m.area]);
  }
  set_defer_copies(nullptr);
  // The copies for the bad-message and duplicate areas, in arrival order.
  for (size_t i = 0; ok && i < group.msgs.size(); ++i) {
    grouped_msg& m = group.msgs[i];
    if (!(m.copy & kCopyDeferred)) continue;
    copy = deferred_copy{(m.copy & kCopyToDupes) != 0, (m.copy & kCopySetAside) != 0,
                         (m.copy & kCopyPrivate) != 0};
    if (!prepare(m) || toss_deferred_copy(pc, group.packets[m.packet].flags, copy) == 0 ||
        pc.not_stored)
      ok = false;
  }
  group.counting = nullptr;
  set_area_count_sink(nullptr);
  progress_erase();
  console_printf("\n");
  if (!ok) {
    take_back_batch(
        "!A message of the batch up to %s could not be tossed by area; its packets are tossed "
        "again one by one",
        true);
    return false;
  }
  for (const grouped_packet& p : group.packets) report_gathered(p);
  drop_group();
  return true;
}

}  // namespace

void toss_packet(const std::string& path, uint16_t flags) {
  toss_packet_in_unit(path, flags);
  commit_batch();
}

void toss_pkt_dir(const std::string& dir, uint16_t flags) {
  std::vector<plat::FileInfo> packets = oldest_first(dir, {"*.pkt"});
  if (packets.empty()) return;
  log_printf("#Tossing%s msgs from %s%s", (cfg().flag & FLAG_ONEPASS) ? "/scanning" : "",
             dir.c_str(), (cfg().flag & FLAG_SECURE) ? " (secure)" : "");
  for (const plat::FileInfo& p : packets) {
    if (toss_ends()) break;
    std::string path = join_path(dir, p.name);
    if (already_taken(path, p)) continue;
    zero_area_counts();
    gather_packet(path, flags);
  }
  commit_batch();
}

void toss_bundle_dir(const std::string& dir, uint16_t flags) {
  unpack_place place(dir);
  place.recover();
  std::vector<plat::FileInfo> bundles =
      oldest_first(dir, {"*.su?", "*.mo?", "*.tu?", "*.we?", "*.th?", "*.fr?", "*.sa?"});
  for (const plat::FileInfo& b : bundles) {
    if (toss_ends()) break;
    std::string path = join_path(dir, b.name);
    if (already_taken(path, b)) continue;
    unpack_result r = unpack_bundle(path, b, place);
    if (r == unpack_result::kStopped) break;
    if (r == unpack_result::kOk) {
      if (!(cfg().flag & FLAG_BATCHUNARC)) toss_pkt_dir(place.dir(), flags);
      continue;
    }
    std::string to = path;
    size_t dot = to.find_last_of('.');
    if (dot != std::string::npos && dot + 1 < to.size()) to[dot + 1] = 'b';
    set_aside(path, to, "Bad archive");
  }
  place.tidy();
}

void toss_unpacked(const std::string& dir, uint16_t flags) {
  unpack_place place(dir);
  if (!plat::is_dir(place.dir())) return;
  toss_pkt_dir(place.dir(), flags);
  place.tidy();
}

// ------------------------------------------------------------ the step

toss_result toss_mail(const std::string& echotoss_name, bool resumed, int64_t run_start) {
  // One toss at a time in this directory: a second run started meanwhile
  // would toss the same packets again. The lock is on the directory itself,
  // so nothing is left behind.
  plat::File toss_lock;
  plat::Status st = toss_lock.open(".", plat::OpenMode::kRead);
  if (st.ok()) st = toss_lock.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait);
  if (!st.ok()) {
    log_printf("!Another toss is running here; the inbound is left to it");
    return toss_result{};
  }
  close_open_areas();
  toss_begin();
  if (!recover_unit()) {
    reader.reset();
    return toss_result{};  // the inbound waits for a run that can take it back
  }
  if ((cfg().flag & FLAG_TOSSBADMSGS) && !resumed) retoss_bad_areas(*reader);

  load_resume_record();
  merge_echotoss_log(echotoss_name);
  if (!loaded.path.empty()) {
    zero_area_counts();
    log_printf("#Tossing messages from resumed packet");
    resume_record r = loaded;
    toss_packet(r.path, r.flags);
    // Used or not, the record is done with: it must not resume another file.
    loaded = resume_record{};
  }

  for (const netfile_dir& d : cfg().netfiles) {
    if (toss_ends()) break;
    if (!(d.flags & NETFILE_NOARC)) toss_bundle_dir(d.path, d.flags);
  }
  for (const netfile_dir& d : cfg().netfiles) {
    if (toss_ends()) break;
    if (!(d.flags & NETFILE_NOPKT)) toss_pkt_dir(d.path, d.flags);
  }
  // The packets of bundles (BatchUnarc, or left by a run that stopped), each
  // with the flags of the inbound its bundle came from.
  for (const netfile_dir& d : cfg().netfiles) {
    if (toss_ends()) break;
    toss_unpacked(d.path, d.flags);
  }
  if (!toss_ends()) toss_pkt_dir(".", 0);
  toss_end();

  int64_t seconds = plat::now_seconds() - run_start;
  if (seconds <= 0) seconds = 1;
  if (!limit_hit && stopped_by == 0) {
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
  result.stop_signal = stopped_by;
  result.echo_tossed = toss_run.echo_tossed;
  result.net_tossed = toss_run.net_tossed;
  result.echo_sent = toss_run.sent != 0;
  return result;
}

long tossed_total() { return static_cast<long>(toss_run.tossed); }
long sent_total() { return static_cast<long>(toss_run.sent); }
