// The hold area OUTBOUND.VT: the table of packets queued for the outbound.
#pragma once

// Sets up the empty tables of one cycle: queued hold-area packets and, in
// ArcmailAttach mode, the netmail attaches.
void hold_begin_cycle();
// Enters the packets earlier runs left in the hold area into the table.
void hold_list_leftovers();
// Moves the queued packets to the outbound (nothing in ArcmailAttach mode).
void hold_move_to_outbound();
// Releases the tables of the cycle.
void hold_end_cycle();
