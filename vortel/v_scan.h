// The scan: unsent echomail of the local areas out to the linked nodes.
#pragma once

#include <cstdint>

#include "common/fido_addr.h"

// The scan step. `echotoss_name` lists the areas to scan (null: all);
// `rescan_node` is the node of a RESCAN (null otherwise).
void scan_mail(const char* echotoss_name, const fido_addr* rescan_node, int64_t run_start);
