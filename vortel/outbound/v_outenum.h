// v_outenum: the outbound file enumerator the route commands walk: the
// packets, flow files and other files of an address pattern in the zone
// directories and point directories, then the packets queued in the hold
// area for it.
//
// Owns: the state of one enumeration (the files found when it was opened and
// its place in the hold-area table).
// Exposes: out_enum (open with a pattern, a kind mask and a flavour filter;
// next until false), flavour_passes and kind_of_name (pure).
// Reports: nothing.
//
// The outbound is listed when the enumeration opens, one directory search per
// zone, so every file is offered once even when the caller renames, merges
// or leaves it; a file gone by the time its turn comes is passed over.
// Needs the zone table of the current scan (rebuild_zone_table).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"

inline constexpr unsigned kOutFlow = 1;
inline constexpr unsigned kOutPacket = 2;
inline constexpr unsigned kOutOther = 4;

struct out_file {
  std::string path;
  unsigned kind = 0;      // kOutFlow, kOutPacket or kOutOther
  fido_addr addr;         // the node (or point) the file belongs to
  bool from_hold = false; // an entry of the hold-area table
};

// The kind of a file by the second and third letters of its extension.
unsigned kind_of_name(std::string_view name);
// Whether the first extension letter `letter` passes the flavour filter
// `filter` ('\0' passes everything; 'F' and 'O' are one; 'L' takes left
// files 'N', 'U' everything else).
bool flavour_passes(char filter, char letter);

class out_enum {
 public:
  // `pattern` may hold ADDR_ALL in any component (zone 0 also means any).
  out_enum(const fido_addr& pattern, unsigned kinds, char flavour);
  bool next(out_file* f);

 private:
  void list_zone(uint16_t zone);
  void offer(const std::string& path, std::string_view name, const fido_addr& addr);
  fido_addr pattern_;
  unsigned kinds_;
  char flavour_;
  std::vector<out_file> found_;
  size_t pos_ = 0;
};
