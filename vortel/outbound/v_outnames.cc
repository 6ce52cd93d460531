// Outbound and hold-area names (see v_outnames.h).
#include "vortel/outbound/v_outnames.h"

#include <cctype>
#include <cstdio>

#include "common/files.h"
#include "common/text.h"
#include "platform/platform.h"

namespace {

// The 16-byte buffer bounds the result to 15 characters; a 32-bit value under "%08x" takes eight.
// "%04x" and "%03x" set a minimum width only, so callers must mask or cast the value first to get
// a fixed-length name.
std::string hex(const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

// An empty resolver returns the directory unchanged, which keeps the name functions free of disk
// access unless a caller passes one.
std::string resolved(const dir_resolver& resolve, const std::string& dir) {
  return resolve ? resolve(dir) : dir;
}

// The cast to unsigned char is needed because tolower and its relatives are undefined for negative
// values other than EOF, which a plain char can hold.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A configured path without its trailing '/' characters; "/" stays.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

out_layout layout_of(const config_record& c) {
  out_layout L;
  L.outbounds = c.outbounds;
  L.primary = c.addrs.empty() ? c.def_addr : c.addrs[0];
  L.bink_point = (c.flag2 & FLAG2_BINKPOINT) != 0;
  L.arcmail_attach = (c.flag & FLAG_ARCMAILATTACH) != 0;
  L.old_arcmail_exts = (c.flag & FLAG_OLDARCMAILEXTS) != 0;
  return L;
}

char flavour_letter(uint16_t attr) {
  bool crash = (attr & kAttrCrash) != 0, hold = (attr & kAttrHold) != 0;
  if (crash && hold) return 'D';
  if (crash) return 'C';
  if (hold) return 'H';
  return 'O';
}

uint16_t flavour_attr(char letter) {
  switch (upper(letter)) {
    case 'C':
      return kAttrCrash;
    case 'D':
      return kAttrCrash | kAttrHold;
    case 'H':
      return kAttrHold;
    default:
      return 0;
  }
}

std::string outbound_dir_name(const out_layout& L, uint16_t zone, const dir_resolver& resolve) {
  // Zone suffixes have three hexadecimal digits, so a larger zone falls back to the primary one.
  // kHoldZone is exempt, as it is a marker and not a real zone.
  if (zone > 0x0fff && zone != kHoldZone) zone = L.primary.zone;
  if (L.outbounds.empty()) return "";
  std::string path = without_trailing_slashes(L.outbounds.front().path);
  const outbound_dir* decided = nullptr;
  for (const outbound_dir& o : L.outbounds) {
    // The first match wins, and since the list holds the last declared statement first, a later
    // statement overrides earlier ones. A statement with zone 0 matches every zone, the hold area
    // included.
    if (o.zone == zone || o.zone == 0) {
      decided = &o;
      break;
    }
  }
  // Example with primary zone 2 and one statement "/out" for zone 0: zone 2 gives "/out/", zone 3
  // gives "/out.003/" and the hold area "/out.vt/". With ArcmailAttach all three give "/out.vt/".
  if (decided != nullptr) {
    path = without_trailing_slashes(decided->path);
    if (decided->zone == L.primary.zone && !L.arcmail_attach) {
      // the primary zone's own statement: used as written
    } else if (zone == kHoldZone || L.arcmail_attach) {
      path += ".vt";
    } else if (zone != L.primary.zone) {
      path += hex(".%03x", zone);
    }
  } else if (zone == kHoldZone || L.arcmail_attach) {
    // Without a statement for the zone the fallback is used as it is, but the
    // hold area never becomes the mailer's outbound itself.
    path += ".vt";
  }
  // The resolver expects no trailing '/', so it runs before the slash is added. The check
  // afterwards keeps a root path from ending in two.
  path = resolved(resolve, path);
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string hold_dir_name(const out_layout& L, const dir_resolver& resolve) {
  return outbound_dir_name(L, kHoldZone, resolve);
}

// Hexadecimal, not decimal: ".01a" gives 1 * 16 + 10 = 26. The hold area's ".vt" is rejected
// because 'v' is no hexadecimal digit, so it never shows up as a zone.
std::optional<uint16_t> zone_of_dir_entry(std::string_view entry) {
  size_t dot = entry.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view rest = entry.substr(dot + 1);
  if (rest.empty() || rest.size() > 3) return std::nullopt;
  unsigned zone = 0;
  for (char c : rest) {
    if (!is_hex_digit(c)) return std::nullopt;
    zone = zone * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                 ? c - '0'
                                                 : lower(c) - 'a' + 10);
  }
  if (zone == 0) return std::nullopt;
  return static_cast<uint16_t>(zone);
}

// Resolves twice: first the zone directory, then the point directory inside it, so each level can
// be found or created in its own letter case. Net 5020, node 100 gives "139c0064.pnt".
std::string point_dir_name(const out_layout& L, const fido_addr& a, const dir_resolver& resolve) {
  std::string dir = outbound_dir_name(L, a.zone, resolve);
  return resolved(resolve, dir + hex("%04x", a.net) + hex("%04x", a.node) + ".pnt");
}

std::string outbound_base_name(const out_layout& L, const fido_addr& a,
                               const dir_resolver& resolve) {
  // Otherwise a point gets its node's base name, so the two share their files here.
  if (a.point != 0 && L.bink_point && !L.arcmail_attach)
    return point_dir_name(L, a, resolve) + "/" + hex("%08x", a.point) + ".";
  return outbound_dir_name(L, a.zone, resolve) + hex("%04x", a.net) + hex("%04x", a.node) + ".";
}

// Bundle names encode the primary address minus the destination, not the destination itself. From
// net 5020, node 100 to net 5030, node 200 the differences are -10 and -100, giving "fff6ff9c".
std::string bundle_base_name(const out_layout& L, const fido_addr& dest,
                             const dir_resolver& resolve) {
  if (L.arcmail_attach && dest.point != 0)
    return outbound_dir_name(L, dest.zone, resolve) + "p" + hex("%04x", dest.node) +
           hex("%03x", dest.point & 0x0fffu);
  if (dest.point != 0 && L.bink_point)
    return point_dir_name(L, dest, resolve) + "/" +
           hex("%08x", static_cast<uint16_t>(L.primary.point - dest.point));
  // The casts wrap negative differences to 16 bits; without them the promoted int would print as
  // eight digits and break the name's length.
  return outbound_dir_name(L, dest.zone, resolve) +
         hex("%04x", static_cast<uint16_t>(L.primary.net - dest.net)) +
         hex("%04x", static_cast<uint16_t>(L.primary.node - dest.node));
}

// 'F' is accepted so that a caller can pass the same flavour letter to packet_name and flow_name.
// `base` must already end in '.'.
std::string packet_name(std::string_view base, char letter) {
  if (upper(letter) == 'F') letter = 'O';
  std::string name(base);
  name += lower(letter);
  return name + "ut";
}

std::string flow_name(std::string_view base, char letter) {
  if (upper(letter) == 'O') letter = 'F';
  std::string name(base);
  name += lower(letter);
  return name + "lo";
}

std::string request_name(std::string_view base) { return std::string(base) + "req"; }

// A missing letter becomes '?', so the result always has three characters: "ab" gives "na?".
std::string left_extension(std::string_view ext) {
  std::string out = "n";
  out += ext.size() > 0 ? lower(ext[0]) : '?';
  out += ext.size() > 2 ? lower(ext[2]) : '?';
  return out;
}

// The order of the list decides when several flow files exist. An 'F' file is skipped rather than
// returned, so it neither overrides the request nor hides a later file with another letter.
char addmode_letter(char requested, std::span<const std::string> existing_flow_names) {
  for (const std::string& name : existing_flow_names) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() != dot + 4) continue;
    if (text_compare(std::string_view(name).substr(dot + 2), "lo") != 0) continue;
    char letter = upper(name[dot + 1]);
    if (letter != 'F') return letter;
  }
  return requested;
}

std::string busy_flag_name(const out_layout& L, const fido_addr& a, const dir_resolver& resolve) {
  std::string base = outbound_base_name(L, a, resolve);
  // The base here is the node's, so the point number keeps the flags of a node's points apart:
  // point 5 gives "139c0064.005". busy_flag_name_of_path recognises this form and returns it
  // unchanged.
  if (L.arcmail_attach && a.point != 0) return base + hex("%03x", a.point & 0x0fffu);
  return base + "bsy";
}

std::string busy_flag_name_of_path(const out_layout& L, std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last '/' belongs to a directory, as in "/out.003/file", and must not be taken
  // for the file's extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(path) + ".bsy";
  std::string_view ext = path.substr(dot + 1);
  if (L.arcmail_attach && ext.size() == 3 && is_hex_digit(ext[0]) && is_hex_digit(ext[1]) &&
      is_hex_digit(ext[2]))
    return std::string(path);
  return std::string(path.substr(0, dot + 1)) + "bsy";
}

std::string bundle_weekday(const out_layout& L, int weekday) {
  static constexpr const char* kDays[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  if (L.old_arcmail_exts || weekday < 0 || weekday > 6) return "mo";
  return kDays[weekday];
}

// ------------------------------------------------------------ stamps

stamp_source::stamp_source(clock_fn now) : now_(std::move(now)) {}

// Only a clock later than second_ resets the sequence. If the clock stands still, steps back or
// lags behind borrowed seconds, counting goes on from the stored state, so no stamp is handed out
// twice. At second 100 the stamps are 1600 to 1615; the 17th is 1616, and when the clock reaches
// 101 the next is 1617.
uint32_t stamp_source::next() {
  const int64_t now = now_();
  if (now > second_) {
    second_ = now;
    seq_ = 0;
  } else if (seq_ >= 16) {
    // Sixteen in one second: go on with the next second's stamps rather than
    // wait for it. Every name made from a stamp is created exclusively, so a
    // stamp a later run draws again only makes that run take another one.
    ++second_;
    seq_ = 0;
  }
  // The product is formed in 64 bits and then cut to 32, which keeps the low 28 bits of the
  // second.
  return static_cast<uint32_t>(static_cast<uint64_t>(second_) * 16u + seq_++);
}

uint32_t packet_stamp() {
  // A function-local static, so every caller draws from one sequence; separate generators could
  // return equal stamps within a second.
  static stamp_source source(plat::now_seconds);
  return source.next();
}

std::string stamp_text(uint32_t stamp) { return hex("%08x", stamp); }

// ------------------------------------------------------------ on disk

out_layout current_layout() { return layout_of(cfg()); }

// The order matters: exact path, then case-blind match, then creation. Creating earlier would put
// a second directory beside one that differs only in letter case. A match that is not a directory
// is ignored.
std::string find_or_make_dir(const std::string& path) {
  if (path.empty() || plat::is_dir(path)) return path;
  if (std::optional<std::string> real = plat::find_case_blind(path); real && plat::is_dir(*real))
    return *real;
  (void)plat::make_dirs(path);  // a failure shows when the first file is created
  return path;
}

std::string find_dir(const std::string& path) {
  if (path.empty() || plat::is_dir(path)) return path;
  if (std::optional<std::string> real = plat::find_case_blind(path); real && plat::is_dir(*real))
    return *real;
  return path;
}

// The layout is rebuilt from the configuration on each call. Asking for a name may create the
// directory, here and in the other disk versions that pass find_or_make_dir.
std::string zone_dir(uint16_t zone) {
  return outbound_dir_name(current_layout(), zone, find_or_make_dir);
}

std::string hold_dir() { return hold_dir_name(current_layout(), find_or_make_dir); }

std::string outbound_base(const fido_addr& a) {
  return outbound_base_name(current_layout(), a, find_or_make_dir);
}

std::string bundle_base(const fido_addr& dest) {
  return bundle_base_name(current_layout(), dest, find_or_make_dir);
}

std::string packet_file_name(const fido_addr& a, char letter) {
  return packet_name(outbound_base(a), letter);
}

std::string flow_file_name(const fido_addr& a, char letter, bool addmode_rule) {
  std::string base = outbound_base(a);
  if (addmode_rule && (cfg().flag & FLAG_ADDMODE)) {
    std::vector<plat::FileInfo> found;
    std::vector<std::string> names;
    // The base ends in '.', so the pattern reads like "139c0064.?lo". A failed listing leaves
    // `names` empty and the requested letter stands.
    if (plat::list_dir(dir_part(base), base_name(base) + "?lo", &found).ok())
      for (const plat::FileInfo& f : found)
        if (!f.is_dir) names.push_back(f.name);
    letter = addmode_letter(letter, names);
  }
  return flow_name(base, letter);
}

std::vector<uint16_t> read_zone_table(const out_layout& L) {
  // The primary zone goes in first, so it is listed even when no directory exists for it.
  std::vector<uint16_t> zones{L.primary.zone};
  for (const outbound_dir& o : L.outbounds) {
    std::string path = without_trailing_slashes(o.path);
    std::vector<plat::FileInfo> found;
    std::string dir = dir_part(path);
    // A path without a directory part is searched in the current directory. An outbound that can't
    // be listed is skipped and the others still count.
    if (!plat::list_dir(dir.empty() ? "." : dir, base_name(path) + ".*", &found).ok()) continue;
    for (const plat::FileInfo& f : found) {
      if (!f.is_dir) continue;
      // Cuts the prefix by length rather than by comparing text, leaving ".003" of "out.003" for
      // the parser whatever the letter case on disk.
      std::optional<uint16_t> z = zone_of_dir_entry(f.name.substr(base_name(path).size()));
      if (!z) continue;
      bool known = false;
      for (uint16_t k : zones) known |= k == *z;
      if (!known && zones.size() < kZoneTableMax) zones.push_back(*z);
    }
  }
  return zones;
}

namespace {
// Empty until the first rebuild_zone_table().
std::vector<uint16_t> g_zone_table;
}

void rebuild_zone_table() { g_zone_table = read_zone_table(current_layout()); }

// The span points into g_zone_table, so a rebuild invalidates it; don't keep it across one.
std::span<const uint16_t> zone_table() { return g_zone_table; }
