// v_outnames: every name of the mailer's outbound and of the hold area.
//
// Owns: the two pieces of state here: the packet stamp generator and the
// zone table of the current outbound scan.
// Exposes: the layout a name depends on (out_layout, from the configuration
// or built by a test), pure name functions over it (zone directory, hold
// area, outbound base name, bundle base name, packet, flow, request, busy and
// left-file names, flavour letters, the AddMode letter, the bundle weekday),
// and the same names for the real disk (zone_dir, hold_dir,
// outbound_base, bundle_base, flow_file_name, packet_file_name), which find
// an existing directory in either letter case and create a missing one.
// Reports: nothing; no function here logs.
//
// Names are created in lower case (what mailers read); a directory that
// already exists under another letter case is used as it is.
// The layout as a table: docs/outbound.md.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "vortel/core/v_config.h"

// Flavour bits of the message attribute word.
inline constexpr uint16_t kAttrCrash = 0x0002;
inline constexpr uint16_t kAttrHold = 0x0200;

// The zone that stands for the hold area.
inline constexpr uint16_t kHoldZone = 0xFFFF;

// Everything an outbound name depends on.
struct out_layout {
  std::vector<outbound_dir> outbounds;  // last declared first
  fido_addr primary;                    // the primary address
  bool bink_point = false;              // BinkPoint
  bool arcmail_attach = false;          // ArcmailAttach
  bool old_arcmail_exts = false;        // OldArcmailExts
};
out_layout layout_of(const config_record& c);

// Turns a directory path (no trailing '/') into the one to use. The pure
// functions use it as it is; the disk versions find or create it.
using dir_resolver = std::function<std::string(const std::string&)>;

// ------------------------------------------------------------ flavours

// Crash+Hold 'D', Crash 'C', Hold 'H', none 'O'.
char flavour_letter(uint16_t attr);
// The attribute bits of a letter (either case): 'C' Crash, 'D' Crash+Hold,
// 'H' Hold, anything else none.
uint16_t flavour_attr(char letter);

// ------------------------------------------------------------ directories

// The outbound directory of `zone`, ending in '/'. Zone kHoldZone is the hold
// area. Zones above 0x0fff are the primary zone.
std::string outbound_dir_name(const out_layout& L, uint16_t zone,
                              const dir_resolver& resolve = {});
std::string hold_dir_name(const out_layout& L, const dir_resolver& resolve = {});

// The zone a directory entry next to an outbound names: the text after the
// first '.' of `entry` as 1 to 3 hexadecimal digits, a zone 1..0x0fff.
std::optional<uint16_t> zone_of_dir_entry(std::string_view entry);

// ------------------------------------------------------------ node files

// "<zone dir>nnnnnnnn." or, for a point with BinkPoint (not ArcmailAttach),
// "<zone dir>nnnnnnnn.pnt/pppppppp.".
std::string outbound_base_name(const out_layout& L, const fido_addr& a,
                               const dir_resolver& resolve = {});
// The point directory "<zone dir>nnnnnnnn.pnt" of a node (no trailing '/').
std::string point_dir_name(const out_layout& L, const fido_addr& a,
                           const dir_resolver& resolve = {});
// The base of the bundles for `dest` (no dot, no extension).
std::string bundle_base_name(const out_layout& L, const fido_addr& dest,
                             const dir_resolver& resolve = {});

// base + letter + "ut"; 'F' is written 'O'. Letters are lower-cased.
std::string packet_name(std::string_view base, char letter);
// base + letter + "lo"; 'O' is written 'F'.
std::string flow_name(std::string_view base, char letter);
std::string request_name(std::string_view base);  // base + "req"

// The extension a file taken out of service gets: 'n' and the first and
// third letters of the old one ("cut" -> "nct", "flo" -> "nfo").
std::string left_extension(std::string_view ext);

// The AddMode rule: among existing flow files of a node (names ending in
// ".?lo"), the first whose letter is not 'F' gives its letter (upper case);
// without one the requested letter stays.
char addmode_letter(char requested, std::span<const std::string> existing_flow_names);

// ------------------------------------------------------------ busy flags

// The flag of an address: its base name + "bsy"; with ArcmailAttach a point's
// flag ends with the point's low 12 bits as "%03x".
std::string busy_flag_name(const out_layout& L, const fido_addr& a,
                           const dir_resolver& resolve = {});
// The flag of a file: its extension replaced by "bsy", ".bsy" added when the
// file name has no '.'. With ArcmailAttach a name whose extension is three
// hexadecimal digits is its own flag.
std::string busy_flag_name_of_path(const out_layout& L, std::string_view path);

// ------------------------------------------------------------ bundles

// The two-letter weekday extension ("su".."sa" for 0..6), or "mo" always
// with OldArcmailExts.
std::string bundle_weekday(const out_layout& L, int weekday);
// The 36 sequence characters, in order.
inline constexpr std::string_view kBundleSequence = "0123456789abcdefghijklmnopqrstuvwxyz";

// ------------------------------------------------------------ packet stamps

// Unique 32-bit stamps for file names: seconds since 1970 times 16 plus a
// sequence 0..15 that restarts when the second changes. The 17th stamp in one
// second is the first of the next second, without waiting for the clock (a
// run that compresses thousands of packets would otherwise sleep a second
// for every sixteen); stamps always increase.
class stamp_source {
 public:
  using clock_fn = std::function<int64_t()>;
  explicit stamp_source(clock_fn now);
  uint32_t next();

 private:
  clock_fn now_;
  int64_t second_ = -1;
  unsigned seq_ = 0;
};
// The process's stamp, on the real clock.
uint32_t packet_stamp();
// "%08lx" of a stamp.
std::string stamp_text(uint32_t stamp);

// ------------------------------------------------------------ on disk

// The current configuration's layout.
out_layout current_layout();
// An existing directory `path` (exact, else the first case-blind match of its
// last component), or `path` created with its parents. No trailing '/'.
std::string find_or_make_dir(const std::string& path);
// The same without creating anything: `path` itself when nothing matches.
std::string find_dir(const std::string& path);

std::string zone_dir(uint16_t zone);  // ends in '/'
std::string hold_dir();                    // ends in '/'
std::string outbound_base(const fido_addr& a);
std::string bundle_base(const fido_addr& dest);
std::string packet_file_name(const fido_addr& a, char letter);
// The flow file of `a` for `letter`; with `addmode_rule` and AddMode on, the
// letter of an existing flow file of that node is used.
std::string flow_file_name(const fido_addr& a, char letter, bool addmode_rule);

// The zone table: the primary zone, then every zone that has a directory
// next to an outbound (from the Outbound statement declared last), each once,
// at most kZoneTableMax.
std::vector<uint16_t> read_zone_table(const out_layout& L);
// Rebuilds the table of the current outbound scan; zone_table() reads it.
void rebuild_zone_table();
std::span<const uint16_t> zone_table();
