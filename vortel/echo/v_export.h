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
