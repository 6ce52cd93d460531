// v_config: reading VORTEL.CFG into `config`, validation and the area lookups
// (see v_config.h). The keyword table below is the single place that says
// what every keyword does.
#include "vortel/v_config.h"

#include <algorithm>
#include <cstdio>

#include "common/fido_addr.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/v_abbs.h"
#include "vortel/v_fatal.h"
#include "vortel/v_log.h"
#include "vortel/v_misc.h"
#include "vortel/v_steps.h"
#include "vortel/vortel.h"

// Turns configuration text into the global `config` and answers area lookups from it. cfg_lines
// delivers lines, read_lines cuts them at ';' and splits them, find_keyword picks a table row, and
// apply_keyword stores the value or runs the row's handler. A cfg_fatal that tests true stops the
// reading and travels up through nested includes to cfg_fail. Statement order matters, because
// handlers use what earlier statements left in `config`, such as def_addr and the archivers.
// load_configuration sets defaults first, then option flags, then reads and validates the file,
// and reads the area list last.
config_record config;

// ------------------------------------------------------------ shared helpers

std::vector<std::string_view> split_words(std::string_view line, std::string_view seps,
                                          size_t max_words) {
  // The words are views into `line`, so the text behind it must outlive them. Once max_words are
  // found the rest of the line is dropped without notice.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (words.size() < max_words) {
    while (i < line.size() && seps.find(line[i]) != std::string_view::npos) ++i;
    // Trailing separators end the loop here, so no empty word is added for them.
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && seps.find(line[i]) == std::string_view::npos) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Lenient: leading blanks, one optional sign, then digits up to the first other character. "12k"
// gives 12, and text without digits gives 0.
int32_t read_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  // The increment steps over either sign, but `negative` becomes true for '-' alone.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;  // unsigned: wraps instead of overflowing
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  // Negating in unsigned arithmetic avoids signed overflow: 5 becomes 4294967291, which the cast
  // turns into -5.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// Makes configuration text fit to print: control characters become '?', bytes from 0x80 up stay.
// Without the unsigned cast those bytes would be negative where char is signed, and would be
// replaced too.
std::string shown(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

cfg_lines::~cfg_lines() {
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

// The new file is opened before the old one is closed, so a failed open leaves the reader on what
// it had. Directories are refused first because fopen can succeed on one and fail only at the
// first read.
bool cfg_lines::open(const std::string& path) {
  if (path.empty() || plat::is_dir(path)) return false;
  std::FILE* f = std::fopen(path.c_str(), "re");  // close-on-exec: archivers inherit nothing
  if (f == nullptr) return false;
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
  file_ = f;
  in_memory_ = false;
  failed_ = false;
  return true;
}

// False means the end, a read error or a NUL byte; the caller tells them apart afterwards with
// failed() and binary(). An overlong line is no failure: it returns true with *too_long set and
// `line` empty.
bool cfg_lines::next(std::string& line, size_t max, bool* too_long) {
  line.clear();
  *too_long = false;
  bool any = false;
  size_t length = 0;
  if (in_memory_) {
    // Text that ends in a newline gives no extra empty line: "a\n" is one line.
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    size_t stop = end == std::string_view::npos ? text_.size() : end;
    line.assign(text_.substr(pos_, stop - pos_));
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    length = line.size();
    any = true;
  } else {
    if (file_ == nullptr) return false;
    auto* f = static_cast<std::FILE*>(file_);
    for (int c; (c = std::getc(f)) != EOF;) {
      // Tells an empty line, where just the newline was read, from the end of the file, where
      // nothing was.
      any = true;
      if (c == '\n') break;
      // Past the limit the characters are only counted: the line is dropped.
      if (++length <= max + 1) line.push_back(static_cast<char>(c));
    }
    // getc returns EOF for an error as well as for the end, so the stream is asked which it was. A
    // partly read line is dropped on error.
    if (std::ferror(f)) {
      failed_ = true;
      return false;
    }
    if (!any) return false;
  }
  // Counted before the NUL test, so line_no() names the line that holds the NUL.
  ++line_no_;
  if (line.find('\0') != std::string::npos) {
    binary_ = true;
    line.clear();
    return false;
  }
  // The reading loop keeps one character beyond `max` for this carriage return. With max 10, ten
  // characters plus '\r' count 11, drop to 10 here and pass the length test.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
    --length;
  }
  if (length > max) {
    *too_long = true;
    line.clear();
  }
  return true;
}

// --------------------------------------------------------------- statements

namespace {

// One statement being read.
struct stmt {
  // The references and views borrow from read_lines, whose line buffer is overwritten by the next
  // line. A handler must copy what it keeps.
  const std::string& file;                // for messages
  std::string_view line;                  // cut at ';', without its line end
  std::vector<std::string_view> words;    // words[0] is the keyword
  const cfg_reader& rd;
  // How many includes lead here; 0 for the main file.
  size_t depth;

  // A missing word reads as empty, so handlers can ask for optional words without checking the
  // count.
  std::string_view word(size_t i) const {
    return i < words.size() ? words[i] : std::string_view{};
  }
  // The rest of the line from word n (1-based), inner blanks kept.
  std::string_view rest(int n) const {
    // Numbering is one higher than in word(): rest(2) starts at words[1]. It is cut from the line
    // itself, so words beyond kCfgMaxWords are still in it.
    auto p = nth_word(line, kCfgSeparators, n);
    return p ? line.substr(*p) : std::string_view{};
  }
};

bool is_word(std::string_view w, const char* keyword) { return text_compare(w, keyword) == 0; }

// Used for defaults, so that an address written short does not take over the point of the one
// before it.
fido_addr point0(fido_addr a) {
  a.point = 0;
  return a;
}

// Directory names lose one trailing '/', never "/" itself.
std::string dir_name(std::string_view w) {
  std::string path(w);
  if (path.size() > 1) strip_trailing(path, '/');
  return path;
}

// A list of patterns (wildcards allowed) from word `i` on; each one starts
// from the previous one, the first from def_addr. With `after`, the words
// after "except" go there.
void read_patterns(const stmt& s, size_t i, std::vector<fido_addr>& before,
                   std::vector<fido_addr>* after) {
  fido_addr def = point0(config.def_addr);
  bool past_except = false;
  for (; i < s.words.size(); ++i) {
    if (after != nullptr && is_word(s.words[i], "except")) {
      // `def` is not reset here, so the first address after "except" builds on the last one before
      // it.
      past_except = true;
      continue;
    }
    fido_addr a = def;
    parse_address(s.words[i], a, true);
    (past_except ? *after : before).push_back(a);
    def = point0(a);
  }
}

template <typename T>
void put_front(std::vector<T>& list, T item) {
  // The newest entry ends up first: adding A, B, C leaves C, B, A. Inserting moves the others, so
  // pointers into the list do not survive it.
  list.insert(list.begin(), std::move(item));
}

// Prints and nothing more; the callers return no_fatal(), so reading goes on with the next line.
void invalid_statement(const char* what) {
  std::printf("Invalid %s statement in config file!\n", what);
}

cfg_fatal no_fatal() { return {}; }

// For errors that end the run through fatal_config once cfg_fail gets them.
cfg_fatal config_fatal(const char* message) {
  return cfg_fatal{cfg_fatal::kConfig, {}, message};
}

// EchoArea, NetArea, BadArea, DupeArea: keyword, tag, path, flags and links.
AREA* area_statement(const stmt& s, cfg_fatal* fatal) {
  // declare_area takes the path before the tag, the reverse of their order in the statement.
  // rest(4) begins at words[3], right after the path. On a null result the callers mark nothing
  // and return *fatal.
  return declare_area(s.word(2), s.word(1), s.rest(4), 0, 0, fatal);
}

cfg_fatal st_echoarea(stmt& s) {
  cfg_fatal f;
  if (AREA* a = area_statement(s, &f)) a->type |= AREA_TYPE_ECHO;
  return f;
}

// Compares pointers, not tags, so it finds the same AREA object and not merely one of the same
// name.
bool listed(const std::vector<AREA*>& list, const AREA* a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

cfg_fatal st_netarea(stmt& s) {
  cfg_fatal f;
  if (AREA* a = area_statement(s, &f)) {
    a->flag |= AFLAG_NET;
    // Appended, so the netmail area declared first stays first; the bad and duplicate areas go to
    // the front, so there the last one declared leads.
    if (!listed(config.net_areas, a)) config.net_areas.push_back(a);
  }
  return f;
}

cfg_fatal st_badarea(stmt& s) {
  cfg_fatal f;
  if (AREA* a = area_statement(s, &f)) {
    a->flag |= AFLAG_BAD;
    if (!listed(config.bad_areas, a)) put_front(config.bad_areas, a);
  }
  return f;
}

cfg_fatal st_dupearea(stmt& s) {
  cfg_fatal f;
  if (AREA* a = area_statement(s, &f)) {
    a->flag |= AFLAG_DUPES;
    if (!listed(config.dupe_areas, a)) put_front(config.dupe_areas, a);
  }
  return f;
}

cfg_fatal st_dupecheck(stmt& s) {
  // Both methods are cleared first, so a later DupeCheck replaces an earlier one instead of adding
  // to it.
  config.flag2 &= static_cast<uint16_t>(~(FLAG2_DUPEHEADER | FLAG2_DUPEMSGID));
  for (size_t i = 1; i < s.words.size(); ++i) {
    if (is_word(s.words[i], "header"))
      config.flag2 |= FLAG2_DUPEHEADER;
    else if (is_word(s.words[i], "msgid"))
      config.flag2 |= FLAG2_DUPEMSGID;
    else
      std::printf("Unknown DupeCheck method: %s\n", shown(s.words[i]).c_str());
  }
  // With no known method named, as in a bare "DupeCheck", both are switched on, so the statement
  // never leaves checking without a method.
  if ((config.flag2 & (FLAG2_DUPEHEADER | FLAG2_DUPEMSGID)) == 0)
    config.flag2 |= FLAG2_DUPEHEADER | FLAG2_DUPEMSGID;
  return no_fatal();
}

// Keeps the low 16 bits: 65536 becomes 0, 70000 becomes 4464 and -1 becomes 65535.
uint16_t number16(const stmt& s) { return static_cast<uint16_t>(read_number(s.word(1))); }

cfg_fatal st_loglevel(stmt& s) {
  // Keeps the low 8 bits, so 256 becomes 0.
  config.log_level = static_cast<uint8_t>(read_number(s.word(1)));
  return no_fatal();
}
cfg_fatal st_maxmsgs(stmt& s) {
  config.msg_limit = number16(s);
  return no_fatal();
}
cfg_fatal st_maxarchive(stmt& s) {
  config.arc_limit = number16(s);
  return no_fatal();
}
cfg_fatal st_duplicates(stmt& s) {
  config.dupe_count = number16(s);
  return no_fatal();
}

char flavour_letter(std::string_view w) {
  if (is_word(w, "hold")) return 'H';
  if (is_word(w, "crash") || is_word(w, "express")) return 'C';
  if (is_word(w, "direct")) return 'D';
  // An unknown flavour is logged, then treated as normal.
  if (!is_word(w, "normal")) log_printf("!Invalid GateRoute flavour");
  return 'F';
}

// GateRoute: flavour, host, patterns [except patterns]; ZoneGate the same
// without the flavour.
cfg_fatal gate_statement(const stmt& s, bool gateroute) {
  const char* what = gateroute ? "GateRoute" : "ZoneGate";
  if (s.words.size() < 3) {
    std::printf("Error!  Invalid %s statement: a host and at least one node\nmust be specified!\n\n",
                what);
    return no_fatal();
  }
  gate_entry g;
  size_t i = 1;
  // The increment makes the host word 2 for GateRoute and word 1 for ZoneGate; the patterns follow
  // it in both.
  if (gateroute) g.flavour = flavour_letter(s.words[i++]);
  g.host = point0(config.def_addr);
  parse_address(s.word(i++), g.host, false);
  read_patterns(s, i, g.nodes, &g.except);
  // Must be set before `g` is moved away below. Exceptions are not counted.
  g.count = static_cast<uint16_t>(g.nodes.size());
  put_front(gateroute ? config.gateroutes : config.zonegates, std::move(g));
  return no_fatal();
}

cfg_fatal st_gateroute(stmt& s) { return gate_statement(s, true); }
cfg_fatal st_zonegate(stmt& s) { return gate_statement(s, false); }

cfg_fatal st_address(stmt& s) {
  fido_addr def = point0(config.def_addr);
  for (size_t i = 1; i < s.words.size(); ++i) {
    fido_addr a = def;
    parse_address(s.words[i], a, false);
    config.addrs.push_back(a);
    // The first address in the whole configuration becomes the default for short addresses
    // elsewhere, so Address has to come before the statements that rely on it.
    if (config.addrs.size() == 1) config.def_addr = point0(a);
    // Within one statement each address builds on the one before; a new statement starts again
    // from def_addr.
    def = point0(a);
  }
  return no_fatal();
}

cfg_fatal forward_statement(const stmt& s, std::vector<forward_rule>& rules) {
  fido_addr def = point0(config.def_addr);
  bool file = false;
  for (size_t i = 1; i < s.words.size(); ++i) {
    if (is_word(s.words[i], "file")) {
      // Stays on for the rest of the line: in "ForwardTo A file B C" the rule for A has it off,
      // those for B and C have it on.
      file = true;
      continue;
    }
    fido_addr a = def;
    parse_address(s.words[i], a, true);
    put_front(rules, forward_rule{a, file});
    def = point0(a);
  }
  return no_fatal();
}

cfg_fatal st_forwardto(stmt& s) { return forward_statement(s, config.forward_to); }
cfg_fatal st_forwardfrom(stmt& s) { return forward_statement(s, config.forward_from); }

cfg_fatal st_addtoseen(stmt& s) {
  fido_addr def = point0(config.def_addr);
  for (size_t i = 1; i < s.words.size(); ++i) {
    fido_addr a = def;
    parse_address(s.words[i], a, false);
    // Ends the reading, though addresses earlier on the same line are already stored.
    if (a.zone == 0)
      return config_fatal(
          "Zone number is missing from \"Address\" statement, or\na zone of 0 was supplied.\n");
    put_front(config.addtoseen, a);
    // Kept in step with the list by hand; whoever adds to addtoseen elsewhere must raise it too.
    ++config.addtoseen_count;
    def = point0(a);
  }
  return no_fatal();
}

cfg_fatal st_buffers(stmt& s) {
  std::string_view w = s.word(1);
  if (is_word(w, "small")) {
    config.pkt_buf = 65536, config.outbuf = 65536, config.msg_buf = 65536;
  } else if (is_word(w, "medium")) {
    config.pkt_buf = 78000, config.outbuf = 131072, config.msg_buf = 131072;
  } else if (is_word(w, "large")) {
    config.pkt_buf = 131072, config.outbuf = 524288, config.msg_buf = 262144;
  } else if (!w.empty() && w[0] >= '0' && w[0] <= '9') {
    // Sizes are in units of 1024 bytes and cut to 16 bits before the multiplication, so the
    // product fits 32 bits: at most 65535 * 1024 = 67107840.
    uint32_t kb[3];
    for (size_t i = 0; i < 3; ++i)
      kb[i] = static_cast<uint32_t>(static_cast<uint16_t>(read_number(s.word(i + 1)))) * 1024u;
    // Missing words read as 0, so "Buffers 64" alone ends up here, and so does 65536, which the
    // cut to 16 bits turns into 0.
    if (kb[0] == 0 || kb[1] == 0 || kb[2] == 0)
      return config_fatal("The three parameters for `Buffers' must all be non-zero!");
    // Small values are raised, not refused: "16 128 4" gives 65536, 131072 and 8000.
    config.pkt_buf = std::max<uint32_t>(kb[0], 65536);
    config.outbuf = std::max<uint32_t>(kb[1], 65536);
    config.msg_buf = std::max<uint32_t>(kb[2], 8000);
  } else {
    invalid_statement("Buffers");
  }
  return no_fatal();
}

// The archiver named by word 1 for Pack and DefaultPacker, or null (reported).
archiver* named_archiver(const stmt& s, const char* what) {
  // The names are looked up in the list Compress loads, so Pack and DefaultPacker have to follow
  // it.
  if (config.archivers.empty()) {
    log_printf("!Definition of COMPRESS.CFG must come before %s", what);
    return nullptr;
  }
  // By reference, because the address returned must be that of the element in config.archivers. It
  // holds until that vector is replaced.
  for (archiver& a : config.archivers)
    if (text_compare(a.name, s.word(1)) == 0) return &a;
  std::printf("Unknown archiving method: `%s'\n", shown(s.word(1)).c_str());
  return nullptr;
}

cfg_fatal st_defaultpacker(stmt& s) {
  if (archiver* a = named_archiver(s, "DefaultPacker")) config.def_archiver = a;
  return no_fatal();
}

cfg_fatal st_pack(stmt& s) {
  archiver* a = named_archiver(s, "Pack statement");
  if (a == nullptr) return no_fatal();
  std::vector<fido_addr> patterns;
  // The null says that Pack has no "except" part.
  read_patterns(s, 2, patterns, nullptr);
  // The last pattern of the newest statement comes first in the list.
  for (const fido_addr& p : patterns) put_front(a->pack_list, p);
  return no_fatal();
}

cfg_fatal st_password(stmt& s) {
  // Without a password the entry would give a node an empty one: refused.
  if (s.words.size() < 3) {
    invalid_statement("Password");
    return no_fatal();
  }
  password_entry e;
  e.addr = point0(config.def_addr);
  parse_address(s.words[1], e.addr, false);
  e.password = std::string(s.words[2]);
  if (e.password.size() > kPasswordMax) {
    // The packet field holds 8 characters; a longer one could never match.
    // The password itself is not shown.
    log_printf("!Password for %s is longer than %zu characters; the first %zu are used",
               format_address(e.addr), kPasswordMax, kPasswordMax);
    e.password.resize(kPasswordMax);
  }
  put_front(config.passwords, std::move(e));
  return no_fatal();
}

cfg_fatal st_remap(stmt& s) {
  // Taken from the third word to the end of the line, so a name may contain blanks. An empty
  // result also covers a missing address.
  std::string_view name = s.rest(3);
  if (name.empty()) {
    invalid_statement("Remap");
    return no_fatal();
  }
  remap_entry e;
  e.addr = point0(config.def_addr);
  parse_address(s.word(1), e.addr, false);
  e.name = std::string(name);
  // Appended, unlike passwords, so the earliest Remap stays first.
  config.remaps.push_back(std::move(e));
  return no_fatal();
}

cfg_fatal st_tinyseenbys(stmt& s) {
  read_patterns(s, 1, config.tiny_seen, &config.tiny_seen_except);
  return no_fatal();
}

cfg_fatal st_stripattributes(stmt& s) {
  if (s.words.size() < 2) {
    // Without arguments the statement covers the "world" pattern, and no exceptions are added.
    fido_addr world;
    parse_address("world", world, true);
    config.strip_attr.push_back(world);
    return no_fatal();
  }
  read_patterns(s, 1, config.strip_attr, &config.strip_attr_except);
  return no_fatal();
}

cfg_fatal st_statistics(stmt& s) {
  if (!config.areas.empty())
    return config_fatal("The Statistics keyword must precede all area definitions!");
  // Inverts the flag: a second Statistics statement, or the command line toggle applied earlier,
  // cancels this one.
  config.flag ^= FLAG_STATISTICS;
  // Without a name the file set before stays in force.
  if (!s.word(1).empty()) config.stats_file = std::string(s.word(1));
  return no_fatal();
}

cfg_fatal st_netfile(stmt& s) {
  uint16_t flags = 0;
  for (size_t i = 1; i < s.words.size(); ++i) {
    std::string_view w = s.words[i];
    if (is_word(w, "nopkt")) {
      flags |= NETFILE_NOPKT;
    } else if (is_word(w, "noarc")) {
      flags |= NETFILE_NOARC;
    } else if (is_word(w, "noecho")) {
      flags |= NETFILE_NOECHO;
    } else {
      // The first word that is no flag is taken as the directory and ends the statement, so flags
      // must come before it: "NetFile noarc in nopkt" sets NETFILE_NOARC alone.
      put_front(config.netfiles, netfile_dir{dir_name(w), flags});
      return no_fatal();
    }
  }
  invalid_statement("NetFile");  // no directory
  return no_fatal();
}

cfg_fatal st_outbound(stmt& s) {
  if (s.words.size() < 2) {
    invalid_statement("Outbound");
    return no_fatal();
  }
  // A missing second word is read as 0.
  put_front(config.outbounds,
            outbound_dir{dir_name(s.words[1]), static_cast<uint16_t>(read_number(s.word(2)))});
  return no_fatal();
}

cfg_fatal st_compress(stmt& s) {
  // Built apart from `config`, so a failed read leaves the archivers loaded before in place. With
  // follow_files off and no archiver_text the list stays empty and is reported as a failed open.
  std::vector<archiver> list;
  if (s.rd.follow_files)
    list = read_archiver_file(config.compress_file);
  else if (s.rd.archiver_text != nullptr)
    list = read_archiver_text(s.rd.archiver_text);
  if (list.empty()) return cfg_fatal{cfg_fatal::kOpen, "archiver config", config.compress_file};
  // Replacing the vector makes earlier pointers into it invalid, so def_archiver has to be set
  // again right after. Pack patterns stored in the old archivers go with them.
  config.archivers = std::move(list);
  config.def_archiver = &config.archivers.back();  // the block first in the file
  return no_fatal();
}

cfg_fatal st_routing(stmt& s) {
  // apply_keyword has already stored the file name. Here the file is only checked for existence,
  // not read.
  if (!s.rd.follow_files || !plat::is_file(config.route_file))
    return cfg_fatal{cfg_fatal::kExit, {},
                     "\aCan't find routing control file `" + shown(config.route_file) + "'\n"};
  return no_fatal();
}

// ------------------------------------------------------------ keyword table

enum class kw {
  number,     // word 2 as a number into `num`
  file,       // word 2 (empty when missing) into `str`
  text,       // the rest of the line from word 2, inner blanks kept, into `str`
  set,        // `bit` on in `word`
  toggle,     // `bit` inverted in `word`
  ignored,    // nothing
  statement,  // `run` alone
};

using handler = cfg_fatal (*)(stmt&);

// Member pointers let the table name fields of `config`. apply_keyword uses them without a null
// test, so number, set and toggle rows need `word`, and file and text rows need `str`.
struct keyword_row {
  const char* name;
  kw kind;
  uint16_t config_record::*word;  // set, toggle: the flag word; number: the field
  uint16_t bit;
  std::string config_record::*str;  // file, text
  handler run;                      // statement handling, after the kind
};

constexpr keyword_row stmt_row(const char* name, handler run) {
  return {name, kw::statement, nullptr, 0, nullptr, run};
}
constexpr keyword_row set_row(const char* name, uint16_t config_record::*word, uint16_t bit) {
  return {name, kw::set, word, bit, nullptr, nullptr};
}
// Works on `flag` alone; a toggle in flag2 would need the word passed in, as set_row does.
constexpr keyword_row toggle_row(const char* name, uint16_t bit) {
  return {name, kw::toggle, &config_record::flag, bit, nullptr, nullptr};
}
constexpr keyword_row number_row(const char* name, uint16_t config_record::*field) {
  return {name, kw::number, field, 0, nullptr, nullptr};
}
// The handler is optional: without one the row just stores the file name.
constexpr keyword_row file_row(const char* name, std::string config_record::*field,
                               handler run = nullptr) {
  return {name, kw::file, nullptr, 0, field, run};
}
constexpr keyword_row text_row(const char* name, std::string config_record::*field) {
  return {name, kw::text, nullptr, 0, field, nullptr};
}
constexpr keyword_row ignored_row(const char* name) {
  return {name, kw::ignored, nullptr, 0, nullptr, nullptr};
}

constexpr auto F1 = &config_record::flag;
constexpr auto F2 = &config_record::flag2;

// Searched in this order; the first match wins. "include" is handled apart.
const keyword_row kKeywords[] = {
    stmt_row("echoarea", st_echoarea),
    stmt_row("netarea", st_netarea),
    stmt_row("badarea", st_badarea),
    stmt_row("dupearea", st_dupearea),
    stmt_row("dupecheck", st_dupecheck),
    stmt_row("loglevel", st_loglevel),
    ignored_row("application"),
    ignored_row("app"),
    text_row("origin", &config_record::origin),
    stmt_row("maxmsgs", st_maxmsgs),
    stmt_row("maxarchive", st_maxarchive),
    stmt_row("zonegate", st_zonegate),
    ignored_row("localarea"),
    stmt_row("address", st_address),
    stmt_row("forwardto", st_forwardto),
    stmt_row("forwardfrom", st_forwardfrom),
    stmt_row("addtoseen", st_addtoseen),
    stmt_row("gateroute", st_gateroute),
    stmt_row("buffers", st_buffers),
    stmt_row("pack", st_pack),
    stmt_row("defaultpacker", st_defaultpacker),
    stmt_row("password", st_password),
    stmt_row("remap", st_remap),
    stmt_row("tinyseenbys", st_tinyseenbys),
    number_row("maxpkt", &config_record::pkt_limit),
    number_row("maxattach", &config_record::attach_limit),
    number_row("pointnet", &config_record::pointnet),
    stmt_row("duplicates", st_duplicates),
    set_row("addmode", F1, FLAG_ADDMODE),
    stmt_row("stripattributes", st_stripattributes),
    stmt_row("statistics", st_statistics),
    set_row("batchunarc", F1, FLAG_BATCHUNARC),
    toggle_row("tossbadmsgs", FLAG_TOSSBADMSGS),
    set_row("checkzones", F1, FLAG_CHECKZONES),
    set_row("arcmailattach", F1, FLAG_ARCMAILATTACH),
    set_row("busyflags", F1, FLAG_BUSYFLAGS),
    set_row("killblank", F1, FLAG_KILLBLANK),
    set_row("killintransit", F1, FLAG_KILLINTRANSIT),
    set_row("killdupes", F1, FLAG_KILLDUPES),
    set_row("savecontrolinfo", F1, FLAG_SAVECONTROLINFO),
    set_row("oldarcmailexts", F1, FLAG_OLDARCMAILEXTS),
    set_row("quietarc", F1, FLAG_QUIETARC),
    toggle_row("secure", FLAG_SECURE),
    set_row("binkpoint", F2, FLAG2_BINKPOINT),
    set_row("nuke", F2, FLAG2_NUKE),
    set_row("nosoundex", F2, FLAG2_NOSOUNDEX),
    set_row("nostomp", F2, FLAG2_NOSTOMP),
    set_row("killintransitfile", F2, FLAG2_KILLINTRANSITFILE),
    set_row("linkmsgid", F2, FLAG2_LINKMSGID),
    set_row("dupelongheader", F2, FLAG2_DUPELONGHEADER),
    stmt_row("netfile", st_netfile),
    stmt_row("outbound", st_outbound),
    text_row("swap", &config_record::swap),
    file_row("compress", &config_record::compress_file, st_compress),
    file_row("areasbbs", &config_record::areas_bbs),
    file_row("routing", &config_record::route_file, st_routing),
    file_row("logfile", &config_record::log_file),
    file_row("track", &config_record::track_file),
};
// Catches a row lost or added by accident; a deliberate change to the table must change the number
// too.
static_assert(std::size(kKeywords) == 58);

// Null for an unknown word and also for "include", which read_lines tests afterwards.
const keyword_row* find_keyword(std::string_view w) {
  for (const keyword_row& row : kKeywords)
    if (text_compare(w, row.name) == 0) return &row;
  return nullptr;
}

// The value is stored before the handler runs; st_compress and st_routing rely on finding their
// file name in `config`.
cfg_fatal apply_keyword(const keyword_row& row, stmt& s) {
  switch (row.kind) {
    // '.' binds tighter than '.*', so this is the field of `config` that row.word points to.
    case kw::number: config.*row.word = number16(s); break;
    case kw::file: config.*row.str = std::string(s.word(1)); break;
    case kw::text: config.*row.str = std::string(s.rest(2)); break;
    case kw::set: config.*row.word |= row.bit; break;
    case kw::toggle: config.*row.word ^= row.bit; break;
    case kw::ignored:
    case kw::statement: break;
  }
  return row.run != nullptr ? row.run(s) : no_fatal();
}

// Declared ahead because include_file and read_lines call each other.
cfg_fatal read_lines(cfg_lines& in, const std::string& name, const cfg_reader& rd,
                     size_t depth);

}  // namespace

cfg_fatal not_text(const std::string& name, size_t line) {
  return cfg_fatal{cfg_fatal::kExit, {},
                   "Error!  `" + shown(name) + "' is not a text file (NUL byte in line " +
                       std::to_string(line) + ")\n"};
}

namespace {

cfg_fatal include_file(const stmt& s) {
  std::string name(s.word(1));
  // The main file has depth 0, so a limit of 4 would read depths 0 to 3.
  if (s.depth + 1 >= kIncludeDepthMax) {
    // Deeper than any real setup: an include loop. Skip it, keep reading.
    std::printf("Includes nested too deeply in %s: `%s' not read\n", shown(s.file).c_str(),
                shown(name).c_str());
    return no_fatal();
  }
  cfg_lines in;
  // An include that can't be followed ends the reading, unlike one nested too deeply, which is
  // skipped.
  if (!s.rd.follow_files || !in.open(name)) return cfg_fatal{cfg_fatal::kOpen, "config", name};
  // A fatal from the included file is handed on unchanged and so stops the including file as well.
  return read_lines(in, name, s.rd, s.depth + 1);
}

cfg_fatal read_lines(cfg_lines& in, const std::string& name, const cfg_reader& rd,
                     size_t depth) {
  std::string raw;
  bool too_long = false;
  while (in.next(raw, kCfgLineMax, &too_long)) {
    if (too_long) {
      std::printf("Line longer than %zu characters in %s ignored\n", kCfgLineMax,
                  shown(name).c_str());
      continue;
    }
    std::string_view line = raw;
    // Without a ';' find gives npos and the whole line stays. The cut knows no quoting: "Origin
    // a;b" stores "a".
    line = line.substr(0, line.find(';'));
    stmt s{name, line, split_words(line, kCfgSeparators, kCfgMaxWords), rd, depth};
    // Blank lines and lines holding just a comment end here, so words[0] exists from this point
    // on.
    if (s.words.empty()) continue;
    // The check comes before the keyword lookup, so an overlong word anywhere among those split
    // off drops the line before anything is stored.
    auto longest = std::max_element(s.words.begin(), s.words.end(),
                                    [](auto a, auto b) { return a.size() < b.size(); });
    if (longest->size() > kCfgWordMax) {
      std::printf("Word longer than %zu characters in %s, line ignored: `%s...'\n", kCfgWordMax,
                  shown(name).c_str(), shown(longest->substr(0, 40)).c_str());
      continue;
    }
    cfg_fatal f;
    if (const keyword_row* row = find_keyword(s.words[0]))
      f = apply_keyword(*row, s);
    else if (is_word(s.words[0], "include"))
      f = include_file(s);
    else
      std::printf("Invalid command in %s: `%s'\n", shown(name).c_str(),
                  shown(s.words[0]).c_str());
    if (f) return f;
  }
  // next() also returns false on a read error or a NUL byte, so the loop's end is sorted out here.
  // Statements applied before the failure stay in `config`.
  if (in.failed()) return cfg_fatal{cfg_fatal::kOpen, "config", name};
  if (in.binary()) return not_text(name, in.line_no());
  return no_fatal();
}

// The area walk remembers the tag it returned last.
std::string g_walk_tag;

// The tag is remembered rather than the iterator, so the map may change between calls. There is
// one such position for the program: a walk started inside another moves the outer one.
AREA* walk_from(std::map<std::string, std::unique_ptr<AREA>, tag_less>::iterator it) {
  // The tag is left as it was, so asking again after the end gives null again.
  if (it == config.areas.end()) return nullptr;
  g_walk_tag = it->first;
  return it->second.get();
}

}  // namespace

// ------------------------------------------------------------------ public

void set_config_defaults() {
  // Destroys the areas along with the old record, so AREA pointers handed out before are no longer
  // valid.
  config = config_record{};
  g_walk_tag.clear();
}

void apply_option_flags(const options& o) {
  // Runs between the defaults and the file. Quiet and no_passthru are plainly set, the toggles
  // invert: with `toggle_secure` given and one "secure" line in the file, FLAG_SECURE ends as it
  // started.
  if (o.quiet) config.flag2 |= FLAG2_QUIET;
  if (o.no_passthru) config.flag2 |= FLAG2_NOPASSTHRU;
  if (o.toggle_secure) config.flag ^= FLAG_SECURE;
  if (o.toggle_toss_bad) config.flag ^= FLAG_TOSSBADMSGS;
  if (o.toggle_statistics) config.flag ^= FLAG_STATISTICS;
}

cfg_fatal read_config_file(const std::string& name, const cfg_reader& rd) {
  cfg_lines in;
  if (!in.open(name)) return cfg_fatal{cfg_fatal::kOpen, "config", name};
  return read_lines(in, name, rd, 0);
}

cfg_fatal read_config_text(std::string_view text, const std::string& name,
                           const cfg_reader& rd) {
  cfg_lines in(text);
  return read_lines(in, name, rd, 0);
}

cfg_fatal validate_config() {
  // The checks form a chain, so one message comes out, for the first thing missing.
  const char* message = nullptr;
  if (config.areas.empty())
    message = "At least one area must be defined!";
  else if (config.archivers.empty())
    message = "At least one archiver must be defined!";
  else if (config.netfiles.empty())
    message = "At least one netfile path must be defined!";
  else if (config.net_areas.empty())
    message = "No netmail area defined!";
  else if (config.bad_areas.empty())
    message = "No bad messages area defined!";
  else if (config.addrs.empty())
    message = "At least one address must be defined!";
  else if (config.outbounds.empty())
    message = "At least one outbound directory must be defined!";
  return message != nullptr ? config_fatal(message) : no_fatal();
}

int cfg_fail(const cfg_fatal& f) {
  // The kOpen and kConfig cases have no break: they count on fatal_open and fatal_config not
  // returning. A kExit error is printed below and handed back as -1 for the caller to end the run.
  switch (f.kind) {
    case cfg_fatal::kNone: return 0;
    case cfg_fatal::kOpen: fatal_open(f.kind_word.c_str(), shown(f.text).c_str());
    case cfg_fatal::kConfig: fatal_config(f.text.c_str());
    case cfg_fatal::kExit: break;
  }
  std::printf("%s", f.text.c_str());
  std::fflush(stdout);
  return -1;
}

int read_config(const std::string& name) {
  cfg_fatal f = read_config_file(name);
  // Skipped after a read error, so that error is reported and not the gaps it left.
  if (!f) f = validate_config();
  return cfg_fail(f);
}

// Start-up steps 4 to 8 (the run's seam in v_steps.h).
int load_configuration(options& o) {
  set_config_defaults();
  apply_option_flags(o);
  // Validation happens inside, before the area list is read, so the configuration file itself must
  // define at least one area.
  if (read_config(o.config_name) != 0) return -1;
  // Must follow the reading, which is where LogLevel is stored.
  log_set_level(config.log_level);
  if (cfg_fail(read_area_list(o.areas_name.empty() ? config.areas_bbs : o.areas_name)) != 0)
    return -1;
  // Set after the files are read, so the name from the command line wins over LogFile.
  if (!o.log_name.empty()) config.log_file = o.log_name;
  return 0;
}

AREA* find_area(std::string_view tag) {
  auto it = config.areas.find(std::string(tag));
  return it == config.areas.end() ? nullptr : it->second.get();
}

AREA* first_area() { return walk_from(config.areas.begin()); }

// upper_bound finds the first tag after the remembered one, even if that area has since gone. Null
// when no walk has begun.
AREA* next_area() {
  if (g_walk_tag.empty()) return nullptr;
  return walk_from(config.areas.upper_bound(g_walk_tag));
}

// Membership in the lists decides here, not the AFLAG bits; null gives false.
bool is_net_area(const AREA* a) { return a != nullptr && listed(config.net_areas, a); }
bool is_bad_area(const AREA* a) { return a != nullptr && listed(config.bad_areas, a); }
bool is_dupe_area(const AREA* a) { return a != nullptr && listed(config.dupe_areas, a); }

// Going back to defaults is what frees the areas; pointers from find_area or a walk must not be
// used after this.
void release_config() { set_config_defaults(); }
