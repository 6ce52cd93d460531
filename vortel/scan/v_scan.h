// The scan: unsent echomail of the local areas out to the linked nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/fido_addr.h"

struct AREA;

// What a scan tells the entry.
struct scan_result {
  bool limit_hit = false;  // MaxMsgs ended it; the next cycle resumes
  bool echo_sent = false;  // echomail was queued for at least one node
};

// The scan step. `echotoss_name` lists the areas to scan (null: all);
// `rescan_node` is the node of a RESCAN (null otherwise). In a run that also
// tosses every area is offered: the areas the one-pass toss forwarded into
// have their high-water mark at the top already, and local mail of the
// others leaves here.
scan_result scan_mail(const char* echotoss_name, const fido_addr* rescan_node, int64_t run_start);

// Calls `fn` for each area to scan: the areas of the echotoss log (or the
// area it names when it is no file), else every area in tag order; with a
// resume tag, from that area on.
void walk_scan_areas(const char* echotoss_name, const std::function<void(const AREA&)>& fn,
                     const std::string& resume_tag);
