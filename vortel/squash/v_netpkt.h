// v_netpkt: the packets netmail goes into: one hold-area packet per origin,
// destination and flavour, each packed message appended at once.
//
// Owns: the open packets of the current netmail pass (closed by
// netpkt_close_all).
// Exposes: netpkt_add (one packed message), netpkt_close_all.
// Reports (log): "!Can't write to %s" when a packet cannot be written.
//
// A message is in its packet on disk before netpkt_add returns, and the
// packet is whole at every moment: the new message goes behind the old
// terminator and the first two bytes over it are written last. So the
// caller may mark the message sent right after a successful add, and a run
// cut short loses nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/fido_addr.h"
#include "msgbase/format/msg_header.h"

// Appends the message `h` with `text` to the hold-area packet from `orig` to
// `dest` of the flavour of `attr` (Crash/Hold bits). False when it could not
// be written (the message is then in no packet).
bool netpkt_add(const fido_addr& orig, const fido_addr& dest, uint16_t attr, const msg_header& h,
                std::string_view text);
// Closes the packets of the pass.
void netpkt_close_all();
