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
#include <cstdint>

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

// The handle of `area` when it is in the table, else null.
plexi_area* open_handle_of(const AREA* area);
// A number for this opening of the current area, different for every
// opening in the run (0 when none is current): between two writes with the
// same serial, no other program wrote to the area.
uint64_t current_open_serial();
// Called with each area just before the table closes it (null: none).
void set_area_close_hook(void (*hook)(const AREA*, plexi_area*));

// Unlocks and closes every open area and empties the table.
void close_open_areas();

// Number of areas open now (tests).
size_t open_area_count();
