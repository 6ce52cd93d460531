// v_area_scan: scanning one echo area for messages not yet sent, for the
// scan step and for the one-pass toss (which scans an area with waiting
// local mail before it forwards into it).
//
// Owns: the scan state of the run (rescan node, scanning flag, the count
// compared with MaxMsgs, limit_hit, the scanned total) and the per-area
// sent counters.
// Reports: "!Can't read %s#%ld (err#%d)", "!Msg %s#%ld too large to process
// (%ldb)", "!Grunged date in %s:%ld", "!No SEEN-BYs in %s:%ld", "!Can't
// mark %s#%ld as sent (err#%d)"; the console progress and "Invalid area".
//
// What has been sent is remembered only once its packet is safe: the
// messages a scan exports are marked sent (ATTR_SCANNED, the high-water
// mark, a pass-through deletion) after the outbound buffer holding them has
// been flushed and, in the scan step, the hold area's filesystem synced
// (unless NoFlush), once a megabyte or more of marks waits and at the end
// of the scan; in the one-pass toss once its unit stands (v_sent_marks). A
// run killed in between sends them again; the receivers' duplicate checks
// drop the second copies.
#pragma once

#include <cstdint>
#include <string>

#include "common/fido_addr.h"

struct AREA;
struct plexi_area;

struct scan_settings {
  const fido_addr* rescan = nullptr;  // RESCAN: the node everything goes to
  bool scanning = false;              // the scan step (not the one-pass toss)
  bool in_run = false;                // IN is among the run modes
};

// Begins a scan (the step, or the toss's one-pass scans): zeroes the count
// compared with MaxMsgs and limit_hit.
void scan_begin(const scan_settings& s);
// The end of the scan step: its packets synced, then every waiting mark
// written. Before scan_end.
void scan_settle();
void scan_end();
bool scan_limit_hit();
unsigned long scan_scanned_total();
// Messages the scan marked as sent since scan_begin (compared with MaxMsgs).
unsigned long scan_sent_count();

// Scans `area`: with `handle` the caller's open area, else the area is
// opened (and closed) here.
void scan_area(const AREA& area, plexi_area* handle);

// The area's sent counter of the current packet or scan.
void count_area_sent(const AREA& area);
unsigned area_sent_count(const AREA& area);
void zero_area_sent();
