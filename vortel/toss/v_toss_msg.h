// v_toss_msg: tossing one message. Chooses the target area (the AREA line,
// or the netmail area), applies the security, NoEcho and duplicate rules,
// stores the message through the message-base library and counts it. Also
// the re-toss of the bad-message areas, the per-packet summary lines and the
// console progress of the toss.
//
// Reports: the annotations "Fwd", "Unknown", "Insec", "Dupe" and
// "No SEEN-BYs" on the console; "!EchoMail message found in a NoEcho
// NetFile", the write errors of the library by _plexierr, "#Tossing from",
// "!Can't open msg", "!Message ... too long - skipped", and the ":" summary
// lines in the log.
#pragma once

#include <cstdint>
#include <string>

#include "vortel/pkt/v_pkt_read.h"

struct AREA;

// 1 when the message is dealt with (stored, or dropped by a rule), 0 when it
// was not tossed (a toss sets the packet aside; a re-toss leaves the message
// in the bad-message area). `retoss` is true for bad-area messages,
// `netfile_flags` the NetFile flag word the packet came from.
int toss_msg(pkt_context& pc, bool retoss, uint16_t netfile_flags);

// The grouped toss stores the copies that go to the bad-message and
// duplicate areas after the other messages of its batch, in arrival order,
// so that those areas hold them as a toss in packet order would. While a
// place is set here, toss_msg stores no such copy: it returns kTossDeferred
// and leaves there what storing it later takes (the message read again).
inline constexpr int kTossDeferred = 2;
struct deferred_copy {
  bool to_dupe_area = false;  // else the bad-message area
  bool set_aside = false;     // not where it arrived for: an AREA kludge keeps that
  bool private_attr = false;  // its Private attribute as it would have been stored
};
void set_defer_copies(deferred_copy* out);  // null: store them at once
// Stores a copy toss_msg deferred: 1 stored, 0 not.
int toss_deferred_copy(pkt_context& pc, uint16_t netfile_flags, const deferred_copy& how);

// Re-tosses the messages of every bad-message area (newest declared first);
// those that now find their area are moved there.
void retoss_bad_areas(pkt_reader& reader);

// One ":" log line for every area that received, sent or refused mail in the
// current packet, in tag order.
void report_area_counts();

// Zeroes every area's per-packet counters (tossed, sent, dupes).
void zero_area_counts();

// A toss that takes a batch's messages out of packet order counts them
// itself: with a sink set, each message tossed into an area (`dupe` false)
// or found a duplicate of one (`dupe` true) goes to it instead of the
// current packet's counters. Null: the counters.
using area_count_sink = void (*)(const AREA* area, bool dupe);
void set_area_count_sink(area_count_sink sink);
// One such count into the current packet's counters.
void add_area_count(const AREA* area, bool dupe);

// The echotoss marks: areas that received mail since the toss began, and
// those named by an echotoss log the toss merged.
void clear_echotoss_marks();
void mark_echotoss(const AREA& area);
bool echotoss_marked(const AREA& area);

// The console: what it shows is forgotten at the start of each packet, so
// the packet's first message always shows its area.
void toss_console_packet_start();
// The annotation of the message being tossed ("" when none).
const std::string& toss_annotation();

// Messages stored by this run, and echomail queued for links.
struct toss_totals {
  unsigned long tossed = 0;
  unsigned long sent = 0;
  unsigned long forwarded = 0;  // one-pass forwards, compared with MaxMsgs
  bool echo_tossed = false;     // since the toss began: for the exit code
  bool net_tossed = false;
};
extern toss_totals toss_run;
