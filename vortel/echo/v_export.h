// v_export: echomail out to the links of an area. export_echo_msg is the one
// way a message leaves: it chooses the receiving links, rewrites the SEEN-BY
// block, PATH and (for local mail) the tear and origin lines on the work
// buffer, and queues one packed copy per link in the outbound buffer.
// forward_echo_msg is the one-pass toss's call into it.
#pragma once

#include <cstdint>
#include <string>

#include "common/fido_addr.h"
#include "vortel/echo/v_seenby.h"
#include "vortel/pkt/v_pkt_read.h"

struct AREA;
struct msg_header;
struct plexi_area;

// One message to export. `text` is the work buffer: the message's text,
// with its SEEN-BY block, PATH and origin rewritten on return; the kludge
// lines go only into the packed copies.
struct export_job {
  const AREA* area = nullptr;
  seen_list* seen = nullptr;    // parsed SEEN-BY list; gains the additions
  seen_marks marks;             // where the SEEN-BY block is in `text`
  msg_header* header = nullptr; // changed for the packed copies
  const char* ctrl = nullptr;   // control information (may be null)
  std::string* text = nullptr;
  uint32_t uid = 0;
  plexi_area* handle = nullptr;  // the open area (remote updates)
  uint32_t* msgn = nullptr;      // the caller's message number (remote delete)
  bool one_pass = false;         // forwarding while tossing
  const fido_addr* rescan = nullptr;  // RESCAN: the only receiver
};

struct export_result {
  int sent = 0;             // 0: went nowhere; else 1 + length of the kludge text in front
  bool consumed = false;    // a remote update took the message
  bool insecure = false;
};

export_result export_echo_msg(export_job& job);

// Sets when any export queued a message since the last call.
bool take_echo_sent();

// True when one-pass forwarding is available.
bool echo_forwarding_ready();

enum forward_result : int {
  kForwardNoSeenBy = -1,  // no SEEN-BY lines: the message goes to the bad area
  kForwardNone = 0,       // sent to no node
  kForwardSent = 1,       // sent to at least one node
  kForwardConsumed = 2,   // a remote update took it; nothing is stored
};
// Forwards an echomail message of `area` to its other links. May change
// pc.msg (the header to store) and `text` (the text to store, which comes in
// as the message's text). Local mail waiting in the area (a high-water mark
// below the highest message) is scanned out first, on the open handle.
int forward_echo_msg(const AREA& area, pkt_context& pc, std::string& text);
// The message just stored as the highest of `area` (open as `h`) was
// forwarded: the scan must not send it again (the high-water mark passes it).
void forward_note_tossed(const AREA& area, plexi_area* h);

// ------------------------------------------------------------ the toss's unit
//
// The toss takes a packet as one unit of work (vortel/toss/v_toss_unit.h,
// docs/toss.md): everything it writes is kept once or taken back whole. What
// forward_echo_msg writes for the links between forward_unit_begin and the
// unit's end belongs to the unit the same way:
//
// - Write it only to staged files in the hold area (whole packets under a
//   name the outbound does not pick up), and call `note_staged` with
//   "<length> <path>" of each staged file before the unit first writes to
//   it: the toss records it, and syncs the file's filesystem at the commit.
// - forward_unit_prepare: the staged files are complete. False on any
//   failure: the unit is then rolled back.
// - forward_unit_publish: the unit committed; what it staged is kept, and
//   local mail its scans sent is marked sent.
// - forward_unit_discard: the unit is rolled back; cut the staged files back
//   to their noted lengths.
// - forward_unit_end: the unit is over (after publish or discard); marks
//   still waiting are dropped (that local mail goes again).
// A run that was cut short settles at the next start, before any unit
// begins, with forward_publish (the unit had committed) or forward_discard
// (it had not) for each file it noted; both do nothing when the file is
// gone. forward_finish, once the toss is over and no unit is left
// unsettled, gives every staged file its hold-area name. Thus a rerun
// forwards each message once.
void forward_unit_begin(void (*note_staged)(const std::string& staged));
bool forward_unit_prepare();
bool forward_unit_publish();
void forward_unit_discard();
void forward_unit_end();
bool forward_publish(const std::string& staged);
void forward_discard(const std::string& staged);
bool forward_finish();
