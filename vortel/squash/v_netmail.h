// v_netmail: the netmail squash: every unsent message of the netmail areas
// into the packet of its destination, with its files into flow and request
// files.
//
// Owns: the track log while the squash runs; the per-area counters.
// Exposes: squash_netmail (declared in v_squash.h) and the pieces the tests reach: remap_match, forward_allowed, via_line.
// Reports (log): "#Packing from %s (%ld msgs)", ":  Packed=%ld[  NotSent=%ld]",
// "!Can't open netmail msg #%lu (err#%d)", "!Message %lu too large to pack
// (%#lx)", "!Grunged date in %s:%ld", "#  Msg#%ld remapped to %s%s", ":%s busy
// - %s:%ld will be packed later", ":  Sent/killed #%ld (dest=%s)", "!No mem
// for point remap"; the console lines of each message.
//
// A message is marked sent only after its packed copy is on disk in the hold
// area, and its header carries Sent before any copy of it is made or it is
// killed, so a run cut short at any moment loses no netmail. The one thing
// that can still go twice: a run killed between appending a message to its
// packet and writing Sent into its header sends that message again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fido_addr.h"

// The Remap entry `to_name` matches: 0 none, 1 by name, 2 by soundex.
int remap_match(std::string_view to_name, std::string_view pattern, bool use_soundex);
// Whether a message from `orig` to `dest` (not written here) may be
// forwarded; *file_ok tells whether its files may go along.
bool forward_allowed(const fido_addr& orig, const fido_addr& dest, bool* file_ok);
// The Via line for now (UTC), with its 0x01 and CR.
std::string via_line(int64_t now);
