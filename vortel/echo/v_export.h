// v_export: echomail out to the links of an area. For now only the seam the
// one-pass toss calls; the export itself comes with the scan, and until then
// echo_forwarding_ready() says so.
#pragma once

#include <string>

#include "vortel/pkt/v_pkt_read.h"

struct AREA;

// True when one-pass forwarding is available. While it is not, `in out`
// tosses as `in` alone does (pass-through areas are stored, not dropped).
bool echo_forwarding_ready();

enum forward_result : int {
  kForwardNoSeenBy = -1,  // no SEEN-BY lines: the message goes to the bad area
  kForwardNone = 0,       // sent to no node
  kForwardSent = 1,       // sent to at least one node
  kForwardConsumed = 2,   // a remote update took it; nothing is stored
};
// Forwards an echomail message of `area` to its other links. May change
// pc.msg (the header to store) and `text` (the text to store, which comes in
// as the message's text).
int forward_echo_msg(const AREA& area, pkt_context& pc, std::string& text);

// ------------------------------------------------------------ the toss's unit
//
// The toss takes a packet as one unit of work (vortel/toss/v_toss_unit.h,
// docs/toss.md): everything it writes is kept once or taken back whole. What
// forward_echo_msg writes for the links between forward_unit_begin and the
// unit's end belongs to the unit the same way:
//
// - Write it only to staged files in the hold area (complete packets under a
//   name the outbound does not pick up), and call `note_staged` with each
//   staged file's path before the file is first made: the toss records it.
// - forward_unit_prepare: the staged files are complete (and synced when
//   `durable`). False on any failure: the unit is then rolled back.
// - forward_unit_publish: the unit committed; give every staged file its
//   outbound name (a rename, or an append to the link's packet when that is
//   what the outbound does: then make it idempotent, e.g. by naming the
//   staged file after the unit so a repeated publish sees it gone).
// - forward_unit_discard: the unit is rolled back; remove the staged files.
// - forward_unit_end: the unit is over (after publish or discard).
// A run that was cut short finishes the job at the next start, before any
// unit begins, with forward_publish (the unit had committed) or
// forward_discard (it had not) for each file it noted; both must do
// nothing when the file is gone. Thus a rerun forwards each message once.
void forward_unit_begin(bool durable, void (*note_staged)(const std::string& staged));
bool forward_unit_prepare();
bool forward_unit_publish();
void forward_unit_discard();
void forward_unit_end();
bool forward_publish(const std::string& staged);
void forward_discard(const std::string& staged);
