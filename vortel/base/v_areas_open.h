// v_areas_open: the areas the toss keeps open, most recently used first.
// The entry at the front is the current area; every area in the table is
// open through the message-base library and locked by us, so no other
// program writes between our messages.
//
// The table holds 64 areas. Echomail from an uplink arrives interleaved
// over many areas; with a handful of entries nearly every message would
// close one area and open another (some twenty system calls), which costs
// about three times the rest of the toss. 64 own-format areas take 192 file
// descriptors, well within the usual limit of 1024.
//
// Reports: "!Can't create area %s" when an area cannot be opened.
#pragma once

#include <cstddef>

struct AREA;
struct plexi_area;

inline constexpr size_t kOpenAreasMax = 64;

// Makes `area` the current area, opening (and creating) it when it is not in
// the table; the least recently used entry is closed to make room. 1 when
// the area is now current, 0 when it could not be opened (then no area is
// current). Showing the area is the caller's business.
int open_area(const AREA* area);

// The current area and its handle; null when none.
const AREA* current_area();
plexi_area* current_handle();

// Unlocks and closes every open area and empties the table.
void close_open_areas();

// Number of areas open now (tests).
size_t open_area_count();
