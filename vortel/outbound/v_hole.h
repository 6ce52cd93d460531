// v_hole: the hold area (the outbound directory with ".vt") and the table of
// packets queued there for the outbound.
//
// Owns: the hold-area table of the current run cycle: origin, destination,
// file name (relative to the hold area) and flavour of each queued packet,
// at most MaxPkt entries.
// Exposes: the cycle calls of the run loop (hold_begin_cycle,
// hold_list_leftovers, hold_move_to_outbound, hold_end_cycle), the lookups
// and changes the packet writer and the route commands make
// (hold_packet_name, hold_register, hold_forget, hold_rename) and a read-only
// view of the table (hold_entries).
// Reports (log): "!|Too many packets in .VT hold area!" and "!|Remaining
// packets queued for next run" when the table is full; ":%s busy - packet
// queued" for a destination whose flag is set at the end-of-run move;
// "!Internal error ..." lines before ending the run when a path handed to the
// table lies outside the hold area.
//
// A packet is always either in the hold area or in the outbound: it moves by
// rename, or by appending its messages to the waiting packet before it is
// deleted. A packet the table cannot take stays on disk for the next run.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/fido_addr.h"

struct hold_entry {
  fido_addr orig;       // the address the packet comes from
  fido_addr dest;       // the node it is for
  std::string name;     // file name inside the hold area
  uint16_t flavour = 0; // Crash/Hold bits
};

// The longest name the table keeps for a packet.
inline constexpr size_t kHoldNameMax = 16;

// Sets up the empty table of one cycle.
void hold_begin_cycle();
// Enters the packets earlier runs left in the hold area ("*.?ut") into the
// table. A packet whose compression was cut short (a "*.pkt" that no other
// vortel holds) is first renamed back to a new ".out" packet.
void hold_list_leftovers();
// Moves the queued packets to the outbound; every entry is emptied. After a
// stop signal the packets not moved yet stay in the hold area.
void hold_move_to_outbound();
// Releases the table of the cycle.
void hold_end_cycle();

// A packet staged for the toss's unit is its hold-area packet's name with
// this suffix: no listing of the hold area or the outbound picks it up.
inline constexpr const char* kHoldStagedSuffix = ".fw~";

// The name of the waiting packet from `orig` to `dest` with flavour `letter`,
// or a new "%08lx.%cut" name (neither it nor its staged name exists).
std::string hold_packet_name(const fido_addr& orig, const fido_addr& dest, char letter);
// Enters the packet `path` (in the hold area) that is about to be created.
// False when the table is full (logged; the packet stays for the next run).
bool hold_register(const std::string& path, const fido_addr& dest, const fido_addr& orig,
                   uint16_t flavour);
// Removes every entry whose full path is `path` (letter case ignored).
void hold_forget(const std::string& path);
// Gives the first entry for `old_path` the name of `new_path`.
void hold_rename(const std::string& old_path, const std::string& new_path);

std::span<const hold_entry> hold_entries();
