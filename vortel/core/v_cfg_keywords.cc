// The keyword table of VORTEL.CFG and every statement (see v_cfg_keywords.h).
// Lists that the configuration builds "in front" get each new entry at index 0.
#include "vortel/core/v_cfg_keywords.h"

#include <algorithm>
#include <cstdio>

#include "common/fido_addr.h"
#include "platform/platform.h"
#include "vortel/core/v_abbs.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_misc.h"

namespace {

bool is_word(std::string_view w, const char* keyword) { return text_compare(w, keyword) == 0; }

// Used wherever an address becomes the default for the next word, so that a point cannot carry
// over: in "1:2/3.5 4" the second address starts from 1:2/3.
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
void read_patterns(const cfg_stmt& s, size_t i, std::vector<fido_addr>& before,
                   std::vector<fido_addr>* after) {
  // The default carries on across "except": "1:2/3 4 except 5" puts 1:2/3 and 1:2/4 in before and
  // 1:2/5 in after. Both lists are appended to, so earlier statements keep their entries.
  fido_addr def = point0(config.def_addr);
  bool past_except = false;
  for (; i < s.words.size(); ++i) {
    // When after is null, "except" has no special meaning and is parsed as a pattern like any
    // other word.
    if (after != nullptr && is_word(s.words[i], "except")) {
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
  // A search from the start thus meets the latest statement first. Inserting moves the other
  // elements, so pointers into the list do not survive it.
  list.insert(list.begin(), std::move(item));
}

void invalid_statement(const char* what) {
  std::printf("Invalid %s statement in config file!\n", what);
}

// An empty cfg_fatal tests as false and means that reading goes on, also after a statement that
// was reported and dropped.
cfg_fatal no_fatal() { return {}; }

cfg_fatal config_fatal(const char* message) {
  return cfg_fatal{cfg_fatal::kConfig, {}, message};
}

// EchoArea, NetArea, BadArea, DupeArea: keyword, tag, path, flags and links.
AREA* area_statement(const cfg_stmt& s, cfg_fatal* fatal) {
  // word counts from 0 and rest from 1, so rest(4) begins at word(3), just after the path. The
  // file gives the tag before the path, while declare_area takes the path first.
  return declare_area(s.word(2), s.word(1), s.rest(4), 0, 0, fatal);
}

cfg_fatal st_echoarea(cfg_stmt& s) {
  cfg_fatal f;
  // The bit is added to the type, so the format chosen by the flags stays. A null area leaves
  // nothing to mark, and f alone tells whether the run must end.
  if (AREA* a = area_statement(s, &f)) a->type |= AREA_TYPE_ECHO;
  return f;
}

// A redeclared tag returns the same AREA pointer, and comparing pointers keeps it from entering a
// list twice.
bool listed(const std::vector<AREA*>& list, const AREA* a) {
  return std::find(list.begin(), list.end(), a) != list.end();
}

cfg_fatal st_netarea(cfg_stmt& s) {
  cfg_fatal f;
  if (AREA* a = area_statement(s, &f)) {
    a->flag |= AFLAG_NET;
    // Net areas stay in file order, unlike the bad and dupe areas, which holding_area puts in
    // front.
    if (!listed(config.net_areas, a)) config.net_areas.push_back(a);
  }
  return f;
}

// BadArea and DupeArea: the last one declared is searched first.
cfg_fatal holding_area(cfg_stmt& s, uint16_t flag, std::vector<AREA*>& list) {
  cfg_fatal f;
  if (AREA* a = area_statement(s, &f)) {
    a->flag |= flag;
    if (!listed(list, a)) put_front(list, a);
  }
  return f;
}

cfg_fatal st_badarea(cfg_stmt& s) { return holding_area(s, AFLAG_BAD, config.bad_areas); }

cfg_fatal st_dupearea(cfg_stmt& s) { return holding_area(s, AFLAG_DUPES, config.dupe_areas); }

cfg_fatal st_dupecheck(cfg_stmt& s) {
  // Both bits are cleared first, so each DupeCheck statement replaces the earlier choice instead
  // of adding to it.
  config.flag2 &= static_cast<uint16_t>(~(FLAG2_DUPEHEADER | FLAG2_DUPEMSGID));
  for (size_t i = 1; i < s.words.size(); ++i) {
    if (is_word(s.words[i], "header"))
      config.flag2 |= FLAG2_DUPEHEADER;
    else if (is_word(s.words[i], "msgid"))
      config.flag2 |= FLAG2_DUPEMSGID;
    else
      std::printf("Unknown DupeCheck method: %s\n", shown(s.words[i]).c_str());
  }
  // With no known method named, both are switched on, so duplicate checking never ends up without
  // a method.
  if ((config.flag2 & (FLAG2_DUPEHEADER | FLAG2_DUPEMSGID)) == 0)
    config.flag2 |= FLAG2_DUPEHEADER | FLAG2_DUPEMSGID;
  return no_fatal();
}

// The cast keeps the low 16 bits: 65537 would become 1.
uint16_t number16(const cfg_stmt& s) { return static_cast<uint16_t>(read_number(s.word(1))); }

cfg_fatal st_loglevel(cfg_stmt& s) {
  // Only the low 8 bits are kept, so 256 would become 0.
  config.log_level = static_cast<uint8_t>(read_number(s.word(1)));
  return no_fatal();
}
cfg_fatal st_maxmsgs(cfg_stmt& s) {
  config.msg_limit = number16(s);
  return no_fatal();
}
cfg_fatal st_maxarchive(cfg_stmt& s) {
  config.arc_limit = number16(s);
  return no_fatal();
}
// MaxPkt and MaxAttach size tables that hold nothing at 0: a table of no
// entries would queue every packet for a next run that never comes.
uint16_t table_size(cfg_stmt& s, const char* keyword) {
  constexpr uint16_t kLeast = 1;
  uint16_t n = number16(s);
  // Tested after the cut to 16 bits, so a number that wraps to 0 is raised to 1 as well.
  if (n < kLeast) {
    log_printf("!%s %u is too small, %u used", keyword, n, kLeast);
    n = kLeast;
  }
  return n;
}
cfg_fatal st_maxpkt(cfg_stmt& s) {
  config.pkt_limit = table_size(s, "MaxPkt");
  return no_fatal();
}
cfg_fatal st_maxattach(cfg_stmt& s) {
  config.attach_limit = table_size(s, "MaxAttach");
  return no_fatal();
}
cfg_fatal st_duplicates(cfg_stmt& s) {
  config.dupe_count = number16(s);
  return no_fatal();
}

char flavour_letter(std::string_view w) {
  if (is_word(w, "hold")) return 'H';
  if (is_word(w, "crash") || is_word(w, "express")) return 'C';
  if (is_word(w, "direct")) return 'D';
  // An unknown word is logged and treated like "normal", so the statement still takes effect.
  if (!is_word(w, "normal")) log_printf("!Invalid GateRoute flavour");
  return 'F';
}

// GateRoute: flavour, host, patterns [except patterns]; ZoneGate the same
// without the flavour.
cfg_fatal gate_statement(const cfg_stmt& s, bool gateroute) {
  const char* what = gateroute ? "GateRoute" : "ZoneGate";
  if (s.words.size() < 3) {
    std::printf("Error!  Invalid %s statement: a host and at least one node\nmust be specified!\n\n",
                what);
    return no_fatal();
  }
  gate_entry g;
  size_t i = 1;
  // Stepping over the flavour moves the host to word(2) and the patterns to word(3); for ZoneGate
  // they are one place earlier.
  if (gateroute) g.flavour = flavour_letter(s.words[i++]);
  g.host = point0(config.def_addr);
  parse_address(s.word(i++), g.host, false);
  read_patterns(s, i, g.nodes, &g.except);
  // Counts the nodes without the exceptions, and must be taken before g is moved into the list.
  g.count = static_cast<uint16_t>(g.nodes.size());
  put_front(gateroute ? config.gateroutes : config.zonegates, std::move(g));
  return no_fatal();
}

cfg_fatal st_gateroute(cfg_stmt& s) { return gate_statement(s, true); }
cfg_fatal st_zonegate(cfg_stmt& s) { return gate_statement(s, false); }

cfg_fatal st_address(cfg_stmt& s) {
  fido_addr def = point0(config.def_addr);
  for (size_t i = 1; i < s.words.size(); ++i) {
    fido_addr a = def;
    parse_address(s.words[i], a, false);
    config.addrs.push_back(a);
    // Only the first address of the whole configuration sets def_addr. "Address 1:2/3.4 5" as the
    // first statement lists 1:2/3.4 and 1:2/5 and leaves def_addr at 1:2/3, without the point.
    if (config.addrs.size() == 1) config.def_addr = point0(a);
    def = point0(a);
  }
  return no_fatal();
}

cfg_fatal forward_statement(const cfg_stmt& s, std::vector<forward_rule>& rules) {
  fido_addr def = point0(config.def_addr);
  bool file = false;
  for (size_t i = 1; i < s.words.size(); ++i) {
    if (is_word(s.words[i], "file")) {
      // "file" holds for the words after it on the line. "ForwardTo 1:2/3 file 4" makes a plain
      // rule for 1:2/3 and a file rule for 1:2/4, and the latter stands first in the list.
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

cfg_fatal st_forwardto(cfg_stmt& s) { return forward_statement(s, config.forward_to); }
cfg_fatal st_forwardfrom(cfg_stmt& s) { return forward_statement(s, config.forward_from); }

cfg_fatal st_addtoseen(cfg_stmt& s) {
  fido_addr def = point0(config.def_addr);
  for (size_t i = 1; i < s.words.size(); ++i) {
    fido_addr a = def;
    parse_address(s.words[i], a, false);
    // The zone is still 0 when neither the word nor the default gave one, as happens before an
    // Address statement. Entries already added from this line stay in the list.
    if (a.zone == 0)
      return config_fatal(
          "Zone number is missing from \"Address\" statement, or\na zone of 0 was supplied.\n");
    put_front(config.addtoseen, a);
    // The count is kept apart from the list, so both must change together.
    ++config.addtoseen_count;
    def = point0(a);
  }
  return no_fatal();
}

cfg_fatal st_buffers(cfg_stmt& s) {
  std::string_view w = s.word(1);
  if (is_word(w, "small")) {
    config.pkt_buf = 65536, config.outbuf = 65536, config.msg_buf = 65536;
  } else if (is_word(w, "medium")) {
    config.pkt_buf = 78000, config.outbuf = 131072, config.msg_buf = 131072;
  } else if (is_word(w, "large")) {
    config.pkt_buf = 131072, config.outbuf = 524288, config.msg_buf = 262144;
  } else if (!w.empty() && w[0] >= '0' && w[0] <= '9') {
    // The numbers are kilobytes. Each is cut to 16 bits before the multiplication, so the product
    // is at most 65535 * 1024 = 67107840 and fits in 32 bits.
    uint32_t kb[3];
    for (size_t i = 0; i < 3; ++i)
      kb[i] = static_cast<uint32_t>(static_cast<uint16_t>(read_number(s.word(i + 1)))) * 1024u;
    if (kb[0] == 0 || kb[1] == 0 || kb[2] == 0)
      return config_fatal("The three parameters for `Buffers' must all be non-zero!");
    // Small values are raised to a floor: "Buffers 10 100 5" gives 65536, 102400 and 8000 bytes.
    config.pkt_buf = std::max<uint32_t>(kb[0], 65536);
    config.outbuf = std::max<uint32_t>(kb[1], 65536);
    config.msg_buf = std::max<uint32_t>(kb[2], 8000);
  } else {
    // An unknown size word is only reported, and the sizes set before remain.
    invalid_statement("Buffers");
  }
  return no_fatal();
}

// The archiver named by word 1 for Pack and DefaultPacker, or null (reported).
archiver* named_archiver(const cfg_stmt& s, const char* what) {
  if (config.archivers.empty()) {
    log_printf("!Definition of COMPRESS.CFG must come before %s", what);
    return nullptr;
  }
  // The list holds the last block of the archiver file first, so of two blocks with the same name
  // the later one is found. The pointer returned leads into config.archivers.
  for (archiver& a : config.archivers)
    if (text_compare(a.name, s.word(1)) == 0) return &a;
  std::printf("Unknown archiving method: `%s'\n", shown(s.word(1)).c_str());
  return nullptr;
}

cfg_fatal st_defaultpacker(cfg_stmt& s) {
  // An unknown name leaves the earlier default in force.
  if (archiver* a = named_archiver(s, "DefaultPacker")) config.def_archiver = a;
  return no_fatal();
}

cfg_fatal st_pack(cfg_stmt& s) {
  archiver* a = named_archiver(s, "Pack statement");
  if (a == nullptr) return no_fatal();
  std::vector<fido_addr> patterns;
  read_patterns(s, 2, patterns, nullptr);
  // Each pattern goes in front, so "Pack x 1:2/3 4" leaves 1:2/4 ahead of 1:2/3.
  for (const fido_addr& p : patterns) put_front(a->pack_list, p);
  return no_fatal();
}

cfg_fatal st_password(cfg_stmt& s) {
  // Without a password the entry would give a node an empty one: refused.
  if (s.words.size() < 3) {
    invalid_statement("Password");
    return no_fatal();
  }
  password_entry e;
  e.addr = point0(config.def_addr);
  // Parts missing from the word come from def_addr without its point, while a point written in the
  // word is kept.
  parse_address(s.words[1], e.addr, false);
  e.password = std::string(s.words[2]);
  if (e.password.size() > kPasswordMax) {
    // The packet field holds 8 characters; a longer one could never match.
    // The password itself is not shown.
    log_printf("!Password for %s is longer than %zu characters; the first %zu are used",
               format_address(e.addr).c_str(), kPasswordMax, kPasswordMax);
    e.password.resize(kPasswordMax);
  }
  put_front(config.passwords, std::move(e));
  return no_fatal();
}

cfg_fatal st_remap(cfg_stmt& s) {
  // rest(3) begins at word(2) and takes the remainder of the line, so a name may contain blanks.
  std::string_view name = s.rest(3);
  if (name.empty()) {
    invalid_statement("Remap");
    return no_fatal();
  }
  remap_entry e;
  e.addr = point0(config.def_addr);
  parse_address(s.word(1), e.addr, false);
  e.name = std::string(name);
  // Appended, so remaps stay in file order, unlike the passwords.
  config.remaps.push_back(std::move(e));
  return no_fatal();
}

cfg_fatal st_tinyseenbys(cfg_stmt& s) {
  read_patterns(s, 1, config.tiny_seen, &config.tiny_seen_except);
  return no_fatal();
}

cfg_fatal st_stripattributes(cfg_stmt& s) {
  // Without an address the statement applies to all nodes, written as the pattern "world"; no
  // exceptions can be given in that form.
  if (s.words.size() < 2) {
    fido_addr world;
    parse_address("world", world, true);
    config.strip_attr.push_back(world);
    return no_fatal();
  }
  read_patterns(s, 1, config.strip_attr, &config.strip_attr_except);
  return no_fatal();
}

cfg_fatal st_statistics(cfg_stmt& s) {
  // The order is enforced by ending the run: an area declared earlier would have been set up
  // before the flag was known.
  if (!config.areas.empty())
    return config_fatal("The Statistics keyword must precede all area definitions!");
  // The flag is inverted, so a second Statistics statement switches it off again. The file name is
  // optional, and without one the earlier name stays.
  config.flag ^= FLAG_STATISTICS;
  if (!s.word(1).empty()) config.stats_file = std::string(s.word(1));
  return no_fatal();
}

cfg_fatal st_netfile(cfg_stmt& s) {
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
      // The first word that is not an option is the directory and ends the statement: options must
      // come before it, and words after it are not read.
      put_front(config.netfiles, netfile_dir{dir_name(w), flags});
      return no_fatal();
    }
  }
  invalid_statement("NetFile");  // no directory
  return no_fatal();
}

cfg_fatal st_outbound(cfg_stmt& s) {
  if (s.words.size() < 2) {
    invalid_statement("Outbound");
    return no_fatal();
  }
  put_front(config.outbounds,
            outbound_dir{dir_name(s.words[1]), static_cast<uint16_t>(read_number(s.word(2)))});
  return no_fatal();
}

// apply_keyword has already stored the file name when this runs. The list comes from that file or,
// when files are not followed, from text in memory if there is some.
cfg_fatal st_compress(cfg_stmt& s) {
  std::vector<archiver> list;
  if (s.rd.follow_files)
    list = read_archiver_file(config.compress_file);
  else if (s.rd.archiver_text != nullptr)
    list = read_archiver_text(s.rd.archiver_text);
  // A file that opens but defines no archiver is fatal too. The test comes before the move, so the
  // earlier list is still whole at this point, and back() below has an element to return.
  if (list.empty()) return cfg_fatal{cfg_fatal::kOpen, "archiver config", config.compress_file};
  config.archivers = std::move(list);
  // Must follow the replacement of the list, because a def_archiver set earlier would still point
  // into the old one. Pack lists attached to the old archivers go with them.
  config.def_archiver = &config.archivers.back();  // the block first in the file
  return no_fatal();
}

cfg_fatal st_routing(cfg_stmt& s) {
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

using handler = cfg_fatal (*)(cfg_stmt&);

// One row describes one keyword. Which members are filled depends on kind, and apply_keyword uses
// them without a null test, so rows are built with the functions below.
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
// Works on the flag word alone; a toggle in flag2 would need another parameter.
constexpr keyword_row toggle_row(const char* name, uint16_t bit) {
  return {name, kw::toggle, &config_record::flag, bit, nullptr, nullptr};
}
constexpr keyword_row number_row(const char* name, uint16_t config_record::*field) {
  return {name, kw::number, field, 0, nullptr, nullptr};
}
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
    stmt_row("maxpkt", st_maxpkt),
    stmt_row("maxattach", st_maxattach),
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
    set_row("noflush", F2, FLAG2_NOFLUSH),
    stmt_row("netfile", st_netfile),
    stmt_row("outbound", st_outbound),
    text_row("swap", &config_record::swap),
    file_row("compress", &config_record::compress_file, st_compress),
    file_row("areasbbs", &config_record::areas_bbs),
    file_row("routing", &config_record::route_file, st_routing),
    file_row("logfile", &config_record::log_file),
    file_row("track", &config_record::track_file),
};
// A changed row count stops the build until this number is changed as well.
static_assert(std::size(kKeywords) == 59);

const keyword_row* find_keyword(std::string_view w) {
  for (const keyword_row& row : kKeywords)
    if (text_compare(w, row.name) == 0) return &row;
  return nullptr;
}

// Stores the value first and runs the handler after it. st_compress and st_routing depend on that
// order, since they read the file name from config.
cfg_fatal apply_keyword(const keyword_row& row, cfg_stmt& s) {
  switch (row.kind) {
    case kw::number: config.*row.word = number16(s); break;
    // A missing word stores an empty string over the default.
    case kw::file: config.*row.str = std::string(s.word(1)); break;
    case kw::text: config.*row.str = std::string(s.rest(2)); break;
    case kw::set: config.*row.word |= row.bit; break;
    // Given twice, a toggle keyword returns to its starting state, while a set keyword stays on.
    case kw::toggle: config.*row.word ^= row.bit; break;
    case kw::ignored:
    case kw::statement: break;
  }
  return row.run != nullptr ? row.run(s) : no_fatal();
}

}  // namespace

cfg_fatal apply_cfg_keyword(cfg_stmt& s, bool* matched) {
  // An empty line or an unknown word gives *matched = false and no fatal result, leaving the
  // report to the caller. A known keyword counts as matched even when its statement was refused.
  // matched must not be null.
  const keyword_row* row = s.words.empty() ? nullptr : find_keyword(s.words[0]);
  *matched = row != nullptr;
  return row != nullptr ? apply_keyword(*row, s) : no_fatal();
}
