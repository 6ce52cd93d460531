// v_areas_open: the areas the toss keeps open, most recently used first.
// The entry at the front is the current area; every area in the table is
// open through the message-base library and locked by us, so no other
// program writes between our messages.
//
// Echomail from an uplink arrives interleaved over many areas; with a
// handful of entries nearly every message would close one area and open
// another (some twenty system calls), which costs about three times the
// rest of the toss. The table holds at least 64 areas and, where the limit
// of open files allows (the soft limit is raised towards the hard one; an
// own-format area takes three descriptors), up to 1024, as long as what
// the library holds for them (some 4 KB an area and 12 bytes a message of
// its index, counted again as an area grows while open) stays within 6 MB.
//
// Reports: "!Can't create area %s" when an area cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>

struct AREA;
struct plexi_area;

inline constexpr size_t kOpenAreasMin = 64;
inline constexpr size_t kOpenAreasMax = 1024;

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
// Called with each area the table closes, once what it held back was
// written (`written`) or could not be (null: none). Messages written since
// the area's last VORTELWRITEAREA are stored only when `written`.
void set_area_close_hook(void (*hook)(const AREA*, bool written));

// Closes `area` when it is in the table (what it held back is written
// first): a toss done with an area for now gives its share of the held
// writes back to the areas still to come.
void close_area(const AREA* area);

// Unlocks and closes every open area and empties the table.
void close_open_areas();

// Number of areas open now (tests).
size_t open_area_count();
// What the library holds for the open areas, as counted (tests), and the
// budget for it (tests; 0: the default).
size_t open_areas_held_bytes();
void set_open_areas_budget(size_t bytes);
// Areas the table holds at most in this run.
size_t open_area_limit();
// Fixes that number (tests; 0: from the limit of open files again).
// Closes the open areas.
void set_open_area_limit(size_t n);
