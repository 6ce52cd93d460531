// v_config: the global configuration record `config`, the area record `AREA`
// and the reader of VORTEL.CFG with its includes.
//
// Exposes: cfg() (the configuration, read-only, for every step and service),
// config (the same record, writable: the loader and tests only), AREA, the
// FLAG_/FLAG2_ bits, the area flag and type bits, read_config (the start-up call: a fatal error ends the
// run or makes it return -1 for exit code 1), the status-returning readers
// underneath it (for tests and the fuzzer), validate_config, find_area,
// first_area/next_area, the kind tests, release_config, and the line reader
// and word helpers shared with the area list and archiver readers.
// The statements themselves are in v_cfg_keywords.cc, one keyword table.
//
// Reports: unknown keywords and malformed statements on the console or as
// '!' log lines (no log file is open at start-up, so they reach the screen);
// reading goes on. Fatal conditions are returned as a cfg_fatal by the
// readers and turned into the fatal exits only by read_config/cfg_fail.
//
// Lists that the configuration builds "in front" are held with the entry
// declared last at index 0, so a plain walk visits them in the order their
// users search them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "common/text.h"

struct options;

// ------------------------------------------------------------------ flags

// config.flag
inline constexpr uint16_t FLAG_ONEPASS = 0x0001;  // IN and OUT together (internal)
inline constexpr uint16_t FLAG_KILLDUPES = 0x0002;
inline constexpr uint16_t FLAG_SAVECONTROLINFO = 0x0004;
inline constexpr uint16_t FLAG_OLDARCMAILEXTS = 0x0008;
inline constexpr uint16_t FLAG_QUIETARC = 0x0010;
inline constexpr uint16_t FLAG_SECURE = 0x0020;  // toggle; -t
inline constexpr uint16_t FLAG_KILLINTRANSIT = 0x0040;
inline constexpr uint16_t FLAG_ARCMAILATTACH = 0x0080;
inline constexpr uint16_t FLAG_CHECKZONES = 0x0100;
inline constexpr uint16_t FLAG_KILLBLANK = 0x0200;
inline constexpr uint16_t FLAG_BUSYFLAGS = 0x0400;
inline constexpr uint16_t FLAG_TOSSBADMSGS = 0x0800;  // toggle; -u
inline constexpr uint16_t FLAG_ADDMODE = 0x1000;
inline constexpr uint16_t FLAG_BATCHUNARC = 0x4000;
inline constexpr uint16_t FLAG_STATISTICS = 0x8000;  // toggle; -v

// config.flag2
inline constexpr uint16_t FLAG2_QUIET = 0x0001;        // -q (internal)
inline constexpr uint16_t FLAG2_NOPASSTHRU = 0x0002;   // -z (internal)
inline constexpr uint16_t FLAG2_NUKE = 0x0008;
inline constexpr uint16_t FLAG2_BINKPOINT = 0x0010;
inline constexpr uint16_t FLAG2_NOSOUNDEX = 0x0020;
inline constexpr uint16_t FLAG2_NOSTOMP = 0x0040;
inline constexpr uint16_t FLAG2_KILLINTRANSITFILE = 0x0080;
inline constexpr uint16_t FLAG2_LINKMSGID = 0x0100;
inline constexpr uint16_t FLAG2_DUPEHEADER = 0x0200;  // DupeCheck header
inline constexpr uint16_t FLAG2_DUPEMSGID = 0x0400;   // DupeCheck msgid
inline constexpr uint16_t FLAG2_DUPELONGHEADER = 0x0800;
// NoFlush: the toss does not sync what a packet stored before it deletes it.
inline constexpr uint16_t FLAG2_NOFLUSH = 0x1000;

// AREA.type: bits 0-1 the storage format handed to the message-base library,
// 0x80 an echomail area.
inline constexpr uint16_t AREA_TYPE_MSG = 0x0001;  // one file per message (*.MSG)
inline constexpr uint16_t AREA_TYPE_OWN = 0x0002;  // own indexed format
inline constexpr uint16_t AREA_TYPE_FORMAT = 0x0003;
inline constexpr uint16_t AREA_TYPE_ECHO = 0x0080;

// AREA.flag
inline constexpr uint16_t AFLAG_STRIPPVT = 0x0001;   // -s: private attribute removed on toss
inline constexpr uint16_t AFLAG_PASSTHRU = 0x0002;   // -0 or '#': forwarded, not stored
inline constexpr uint16_t AFLAG_DUPES = 0x0020;      // DupeArea
inline constexpr uint16_t AFLAG_NET = 0x0040;        // NetArea
inline constexpr uint16_t AFLAG_BAD = 0x0080;        // BadArea
inline constexpr uint16_t AFLAG_SETPVT = 0x0100;     // -h: private attribute set on toss

// NetFile flag word.
inline constexpr uint16_t NETFILE_NOARC = 0x0001;   // do not unpack bundles here
inline constexpr uint16_t NETFILE_NOPKT = 0x0002;   // do not toss loose packets here
inline constexpr uint16_t NETFILE_NOECHO = 0x0004;  // echomail not allowed from here

// --------------------------------------------------------------- limits

inline constexpr size_t kCfgLineMax = 4095;    // longer lines are cut, the rest dropped
inline constexpr size_t kCfgMaxWords = 128;    // words of a line that are used
inline constexpr size_t kCfgWordMax = 255;     // longer words make the statement refused
inline constexpr size_t kPasswordMax = 8;      // packet password field
inline constexpr size_t kOriginMax = 62;       // origin taken from the area list
inline constexpr size_t kIncludeDepthMax = 16; // nested includes (guards against loops)
inline constexpr size_t kZoneTableMax = 128;

// --------------------------------------------------------------- records

// One archiver definition (Archiver ... End block of the archiver file).
struct archiver {
  std::string name;
  std::string extension;   // stored; not used by the processor
  std::string add;         // command template: %a archive, %f file, %% a percent
  std::string extract;
  std::string view;        // stored; not used by the processor
  int32_t ident_offset = 0;  // >= 0 from the start; < 0 from the end (-1: ends at last byte)
  std::string ident;       // identification bytes (never 0x00)
  std::vector<fido_addr> pack_list;  // Pack patterns, last declared first
};

// -i entry: that link receives only messages addressed to `name`.
struct personal_entry {
  fido_addr addr;
  std::string name;  // lower case, '_' turned into blanks
};

// One configured message area. Only what the configuration says: what a run
// counts per area is kept by the module that counts it.
struct AREA {
  uint16_t type = 0;  // AREA_TYPE_* (format bits | echo bit)
  std::string tag;    // upper case
  std::string path;   // as written (case kept), one trailing '/' removed
  std::vector<fido_addr> links;        // last declared first
  std::vector<fido_addr> seen_add;     // -+, last declared first
  uint16_t seen_add_count = 0;
  std::vector<fido_addr> update_from;  // -u, last declared first
  uint16_t flag = 0;                   // AFLAG_*
  uint16_t nwords = 0;                 // words of the definition; bounds the link count
  fido_addr addr;                      // own address: primary unless -p
  std::vector<fido_addr> exclude;      // -x, last declared first
  std::vector<personal_entry> personal;  // -i, last declared first
  int32_t keep_msgs = 0, skip_msgs = 0;  // -$m, -$s
  uint16_t keep_days = 0;                // -$d
  // Place in tag order among the configured areas (area_tag_rank).
  mutable uint32_t tag_rank = 0;
  mutable bool ranked = false;
};

// Area tags are compared case-blind; the walk is in ascending case-blind order.
struct tag_less {
  using is_transparent = void;  // lookups by string_view need no copy of the tag
  bool operator()(std::string_view a, std::string_view b) const {
    return text_compare(a, b) < 0;
  }
};

// GateRoute and ZoneGate entries.
struct gate_entry {
  char flavour = 'F';  // GateRoute: H, C, D or F; ZoneGate: unused
  fido_addr host;
  std::vector<fido_addr> nodes;   // patterns served, in declaration order
  std::vector<fido_addr> except;  // exception patterns, in declaration order
  uint16_t count = 0;             // patterns before "except"
};

struct remap_entry {
  fido_addr addr;
  std::string name;  // name pattern, rest of the line (inner blanks kept)
};

struct password_entry {
  fido_addr addr;
  std::string password;  // at most kPasswordMax characters
};

struct forward_rule {
  fido_addr pattern;
  bool file = false;  // file attaches and requests allowed
};

struct netfile_dir {
  std::string path;
  uint16_t flags = 0;  // NETFILE_*
};

struct outbound_dir {
  std::string path;
  uint16_t zone = 0;  // 0: any zone
};

struct config_record {
  std::map<std::string, std::unique_ptr<AREA>, tag_less> areas;
  // The last tag find_area found, spelled as asked, and its area: a toss
  // asks for one area many times running. Areas are only ever added, so a
  // found one stays valid while this record lives.
  std::string found_tag;
  const AREA* found_area = nullptr;
  size_t ranked_areas = 0;  // areas counted when tag ranks were last given
  std::vector<AREA*> bad_areas;   // last declared first
  std::vector<AREA*> dupe_areas;  // last declared first
  std::vector<AREA*> net_areas;   // declaration order; [0] is the primary netmail area
  fido_addr def_addr;             // primary address, point 0

  std::vector<fido_addr> addtoseen;  // last declared first
  uint16_t addtoseen_count = 0;

  std::vector<archiver> archivers;   // the block last in the file first
  archiver* def_archiver = nullptr;

  std::vector<fido_addr> tiny_seen, tiny_seen_except;
  std::vector<fido_addr> strip_attr, strip_attr_except;
  std::vector<gate_entry> gateroutes;  // last declared first
  std::vector<gate_entry> zonegates;   // last declared first
  std::vector<netfile_dir> netfiles;   // last declared first
  std::vector<outbound_dir> outbounds; // last declared first

  uint16_t flag = 0;
  uint16_t flag2 = FLAG2_DUPEHEADER | FLAG2_DUPEMSGID;  // both duplicate tests on
  uint16_t pointnet = 0;
  uint16_t dupe_count = 1000;
  uint16_t msg_limit = 0;   // MaxMsgs, 0 = no limit
  uint16_t arc_limit = 0;   // MaxArchive, 0 = no limit
  uint16_t pkt_limit = 128;
  uint16_t attach_limit = 128;

  std::string areas_bbs, route_file, log_file, track_file;
  std::string origin = "None";
  std::string compress_file;
  std::string swap;  // stored and not used
  std::string stats_file = "vortel.stt";

  std::vector<fido_addr> addrs;        // declaration order; [0] is the primary address
  std::vector<remap_entry> remaps;     // declaration order
  std::vector<password_entry> passwords;  // last declared first
  std::vector<forward_rule> forward_to, forward_from;  // last declared first

  std::array<uint16_t, kZoneTableMax> zone_table{};  // filled by the outbound step
  uint16_t zone_count = 0;

  uint16_t open_areas = 4;
  uint8_t log_level = 6;

  uint32_t pkt_buf = 131072;  // file buffer of each outbound packet
  uint32_t outbuf = 524288;   // arena of packed messages waiting for packets
  uint32_t msg_buf = 131072;  // largest message text handled
};

// The configuration as the loader builds it. Written only while loading (and
// by tests that set up a case); a step or service reads it through cfg().
extern config_record config;

// The loaded configuration. Nothing after loading changes it.
const config_record& cfg();

// --------------------------------------------------------------- reading

// Why reading stopped: the fatal exit read_config takes for it.
struct cfg_fatal {
  enum Kind {
    kNone,
    kOpen,    // fatal_open(kind_word, text)
    kConfig,  // fatal_config(text)
    kExit,    // `text` (may be empty) is shown; the run ends with exit code 1
  };
  Kind kind = kNone;
  std::string kind_word;  // kOpen: "config", "archiver config", "AREAS"
  std::string text;       // file name (kOpen) or message (kConfig)
  explicit operator bool() const { return kind != kNone; }
};

// How the readers may reach other files.
struct cfg_reader {
  // Include, Compress and Routing open the files they name. Off (fuzzing),
  // each of them behaves as if its file could not be found, except that
  // Compress reads `archiver_text` when that is given.
  bool follow_files = true;
  const char* archiver_text = nullptr;
};

// The defaults of every field; clears all areas and lists.
void set_config_defaults();

// The command-line switches that set or toggle configuration flags
// (-q, -z, -t, -u, -v), applied before the file is read so that the
// file's toggles invert them again.
void apply_option_flags(const options& o);

// Reads `name` and its includes into `config` (no validation). Stops at the
// first fatal condition and returns it.
cfg_fatal read_config_file(const std::string& name, const cfg_reader& rd = {});
// The same over text already in memory; `name` is used in messages.
cfg_fatal read_config_text(std::string_view text, const std::string& name,
                           const cfg_reader& rd = {});
// The seven checks of a complete configuration, in order; the first failure.
cfg_fatal validate_config();

// Start-up: read_config_file + validate_config. A fatal condition ends the
// run through fatal_open or fatal_config, or (kExit) shows its text and
// returns -1 so that the caller ends with exit code 1. 0 when all is well.
int read_config(const std::string& name);
// What read_config does with a fatal condition: fatal_open/fatal_config
// (no return) or, for kExit, show the text and return -1.
int cfg_fail(const cfg_fatal& f);

// Start-up steps 4 to 7: configuration defaults, the command-line flag
// switches of `o`, the configuration file `o.config_name` with its
// validation, the area list (o.areas_name, else AreasBBS) and o.log_name over
// LogFile. Then what the run itself decides: FLAG_ONEPASS when `one_pass` (IN
// and OUT together), and no FLAG_ADDMODE for a single file command, which
// never adds to an existing message. After this the configuration is fixed.
// Fatal errors end the run through fatal_config/fatal_open. Returns 0 when the
// configuration is ready, -1 when it could not be read (the reason printed).
int load_configuration(options& o, bool one_pass);

// --------------------------------------------------------------- lookups

const AREA* find_area(std::string_view tag);
const AREA* first_area();
const AREA* next_area();  // after the area last returned by first_area/next_area
// Orders configured areas by tag (as tag_less does) without comparing tags:
// false when `a` is not one of them.
bool area_tag_rank(const AREA* a, uint32_t* rank);

bool is_net_area(const AREA* a);
bool is_bad_area(const AREA* a);
bool is_dupe_area(const AREA* a);

// Frees every area, list and string; `config` returns to its defaults.
void release_config();

// ------------------------------------- helpers shared by the three readers

// Word separators of configuration lines: blank, tab, line ends, backspace.
inline constexpr std::string_view kCfgSeparators = " \t\r\n\b";

// The words of `line` (runs of characters not in `seps`), at most `max_words`.
std::vector<std::string_view> split_words(std::string_view line, std::string_view seps,
                                          size_t max_words);
// A number: leading blanks, an optional sign, decimal digits up to the first
// other character; wraps modulo 2^32 (callers keep the low 16 bits where the
// field is 16-bit). No digits give 0.
int32_t read_number(std::string_view text);
// `text` for a console or log message: control characters shown as '?'.
std::string shown(std::string_view text);
// The end of reading a file that holds a NUL byte (binary, not a text file).
cfg_fatal not_text(const std::string& name, size_t line);

// Line-by-line reading of a text file or of text in memory. Lines end at LF
// (a CR before it is dropped). A line longer than `max` characters is
// reported as too long and its whole text is skipped, so a cut line is never
// taken for a statement. A NUL byte ends the reading: the file is binary.
class cfg_lines {
 public:
  cfg_lines() = default;
  explicit cfg_lines(std::string_view text) : text_(text), in_memory_(true) {}
  ~cfg_lines();
  cfg_lines(const cfg_lines&) = delete;
  cfg_lines& operator=(const cfg_lines&) = delete;

  // Opens a file; false when it cannot be opened or is a directory.
  bool open(const std::string& path);
  // The next line into `line`; false at the end. *too_long is set for a line
  // longer than `max` (then `line` is empty).
  bool next(std::string& line, size_t max, bool* too_long);
  // A read error happened (the rest of the file was not read).
  bool failed() const { return failed_; }
  // Reading stopped at a line holding a NUL byte: not a text file.
  bool binary() const { return binary_; }
  // Lines read so far (the one just returned, or the NUL line, included).
  size_t line_no() const { return line_no_; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  bool in_memory_ = false;
  void* file_ = nullptr;  // std::FILE*
  bool failed_ = false;
  bool binary_ = false;
  size_t line_no_ = 0;
};
