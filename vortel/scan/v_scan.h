// The scan: unsent echomail of the local areas out to the linked nodes.
#pragma once

#include <cstdint>

#include "common/fido_addr.h"

// What a scan tells the entry.
struct scan_result {
  bool limit_hit = false;  // MaxMsgs ended it; the next cycle resumes
  bool echo_sent = false;  // echomail was queued for at least one node
};

// The scan step. `echotoss_name` lists the areas to scan (null: all);
// `rescan_node` is the node of a RESCAN (null otherwise). The scan is always
// a pass of its own: what the one-pass toss forwarded is not its concern.
scan_result scan_mail(const char* echotoss_name, const fido_addr* rescan_node, int64_t run_start);
