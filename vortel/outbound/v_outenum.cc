// The outbound file enumerator (see v_outenum.h).
#include "vortel/outbound/v_outenum.h"

#include <cctype>
#include <cstdio>

#include "common/files.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_outnames.h"

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char may hold.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

std::string hex4(uint16_t v) {
  // A uint16_t needs at most four hex digits, so four and the closing zero fit; 42 gives "002a".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", v);
  return buf;
}

// The extension of a name: what follows its first '.'.
std::string_view first_extension(std::string_view name) {
  // Cuts at the first dot, not the last: "0001002a.cut.bak" gives "cut.bak", whose leading letters
  // still count as the flavour and kind.
  size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// Hexadecimal digits at the start of `text`, at most `digits` of them.
bool parse_hex(std::string_view text, size_t digits, uint32_t* out) {
  // All `digits` characters must be there and be hex digits; otherwise the result is false and
  // *out keeps its value. "002a" gives 2 * 16 + 10 = 42.
  if (text.size() < digits) return false;
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = text[i];
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                           ? c - '0'
                                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  *out = v;
  return true;
}

bool wild(uint16_t v) { return v == ADDR_ALL; }

}  // namespace

unsigned kind_of_name(std::string_view name) {
  std::string_view ext = first_extension(name);
  // The first letter is skipped because it is the flavour. Anything behind the third letter is
  // ignored, so "cut.bak" still counts as a packet, while "nfo" is neither kind.
  if (ext.size() >= 3 && text_compare_n(ext.substr(1), "lo", 2) == 0) return kOutFlow;
  if (ext.size() >= 3 && text_compare_n(ext.substr(1), "ut", 2) == 0) return kOutPacket;
  return kOutOther;
}

bool flavour_passes(char filter, char letter) {
  // Must come first: without a filter even a file with no extension, whose letter is '\0', passes.
  // Of the filters below only 'U' takes such a file.
  if (filter == '\0') return true;
  filter = upper(filter);
  letter = upper(letter);
  if (filter == letter) return true;
  if ((filter == 'F' && letter == 'O') || (filter == 'O' && letter == 'F')) return true;
  if (filter == 'L') return letter == 'N';
  if (filter == 'U') return letter != 'N';
  return false;
}

// Builds the whole list at once, outbound first and hold area last; next() then only walks it.
// What the caller does to the files later can't add entries or repeat one.
out_enum::out_enum(const fido_addr& pattern, unsigned kinds, char flavour)
    : pattern_(pattern), kinds_(kinds), flavour_(flavour) {
  // With this flag set the outbound is not searched at all and only the queued packets are
  // offered.
  if (!(cfg().flag & FLAG_ARCMAILATTACH)) {
    std::span<const uint16_t> zones = zone_table();
    if (wild(pattern.zone) || pattern.zone == 0) {
      for (uint16_t z : zones) list_zone(z);
    } else {
      // Stops at the first match from the end, so the zone is listed once at most; a zone missing
      // from the table yields no outbound files.
      for (size_t i = zones.size(); i-- > 0;) {
        if (zones[i] == pattern.zone) {
          list_zone(zones[i]);
          break;
        }
      }
    }
  }
  // The queued packets for the pattern, as they stand now.
  const std::string hold = hold_dir_name(current_layout(), find_dir);
  for (const hold_entry& e : hold_entries()) {
    // An emptied entry has no name and is passed over. Hold-area names are stamps without an
    // address, so the match goes by the destination kept in the table.
    if (e.name.empty() || !addr_match_entry(e.dest, pattern_, false)) continue;
    if (!(kinds_ & kOutPacket)) continue;
    size_t dot = e.name.rfind('.');
    // A name without a dot, or with nothing behind its last one, has no flavour letter.
    char letter = dot == std::string::npos || dot + 1 >= e.name.size() ? '\0' : e.name[dot + 1];
    if (!flavour_passes(flavour_, letter)) continue;
    found_.push_back({hold + e.name, kOutPacket, e.dest, true});
  }
}

void out_enum::offer(const std::string& path, std::string_view name, const fido_addr& addr) {
  unsigned kind = kind_of_name(name);
  if (!(kinds_ & kind)) return;
  std::string_view ext = first_extension(name);
  if (!flavour_passes(flavour_, ext.empty() ? '\0' : ext[0])) return;
  found_.push_back({path, kind, addr, false});
}

void out_enum::list_zone(uint16_t zone) {
  const std::string dir = outbound_dir_name(current_layout(), zone, find_dir);
  const std::string mask = (wild(pattern_.net) ? std::string("????") : hex4(pattern_.net)) +
                           (wild(pattern_.node) ? std::string("????") : hex4(pattern_.node)) +
                           ".*";
  std::vector<plat::FileInfo> entries;
  if (!plat::list_dir(dir, mask, &entries).ok()) return;
  for (const plat::FileInfo& e : entries) {
    uint32_t net = 0, node = 0;
    fido_addr addr{};
    // The order of the two tests matters: substr(4) would throw on a name shorter than four
    // characters, which the first call has already refused. If either part is not hex the address
    // stays all zero.
    if (parse_hex(e.name, 4, &net) && parse_hex(std::string_view(e.name).substr(4), 4, &node))
      addr = {zone, static_cast<uint16_t>(net), static_cast<uint16_t>(node), 0};
    // A point directory is entered only if the pattern asks for a point; for point 0 it is offered
    // below like any other entry.
    if (text_compare(first_extension(e.name), "pnt") == 0 && pattern_.point != 0) {
      std::vector<plat::FileInfo> points;
      std::string point_mask = wild(pattern_.point) ? std::string("*") : [&] {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08x.*", pattern_.point);
        return std::string(buf);
      }();
      bool any = false;
      if (e.is_dir && plat::list_dir(dir + e.name, point_mask, &points).ok()) {
        for (const plat::FileInfo& p : points) {
          if (p.is_dir) continue;
          // Set before the filters in offer(), so a directory whose files are all filtered out is
          // not offered in their place.
          any = true;
          uint32_t point = 0;
          fido_addr pa = addr;
          pa.point = parse_hex(p.name, 8, &point) ? static_cast<uint16_t>(point) : 0;
          offer(dir + e.name + "/" + p.name, p.name, pa);
        }
      }
      if (!any) offer(dir + e.name, e.name, addr);
      continue;
    }
    // Reached for a point pattern too, so the files of the node itself are offered along with
    // those of its points.
    offer(dir + e.name, e.name, addr);
  }
}

bool out_enum::next(out_file* f) {
  while (pos_ < found_.size()) {
    // The place moves on before the check, so a vanished file is not looked at again. *f is
    // written only when the result is true.
    out_file& c = found_[pos_++];
    if (!plat::exists(c.path)) continue;  // renamed or merged away meanwhile
    *f = c;
    return true;
  }
  return false;
}
