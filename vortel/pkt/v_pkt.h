// v_pkt: packet headers and packed messages. The header every outbound
// packet gets, the classification and password check of an inbound packet's
// header, and the packed form of a stored message. The reader is in
// v_pkt_read.h, the header's log lines in v_pkt_report.h.
// Byte layout: docs/packet.md; records and codecs: v_pkt_codec.h.
//
// Reports (log): "!Bad pwd in packet".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "msgbase/format/msg_header.h"
#include "vortel/records/v_pkt_codec.h"

namespace plat {
class File;
struct TimeParts;
}  // namespace plat

// ------------------------------------------------------------ headers

// Fills all 58 bytes of an outbound packet header from `from` to `to`,
// created at local time `now`, with `password` (at most 8 characters used).
void fill_pkt_header(pkt_header& h, const fido_addr& from, const fido_addr& to,
                     const plat::TimeParts& now, std::string_view password);
// The configured packet password for `dest` (last Password statement
// first; zones compared only with CheckZones), or "" when there is none.
std::string pkt_password_for(const fido_addr& dest);
// fill_pkt_header with the local clock and the configured password.
void write_pkt_header(pkt_header& h, const fido_addr& from, uint16_t zone, uint16_t net,
                      uint16_t node, uint16_t point);

// Classifies a header that was read: 1 for type 2+, 0 for old style (whose
// point fields, minor revision and capability word are cleared and whose
// zones are taken from the old-style fields). Zones still 0 become the
// primary address's zone.
int normalize_pkt_header(pkt_header& h);

// The packet's sender: zone 46, net 20, node 0, point 50.
fido_addr pkt_orig_addr(const pkt_header& h);
fido_addr pkt_dest_addr(const pkt_header& h);

// 1 when the packet's password is acceptable (no entry for the sender, or
// equal ignoring case), 0 otherwise ("!Bad pwd in packet" is logged; neither
// password is shown).
int check_pkt_password(const pkt_header& h);

// ------------------------------------------------------------ writing

// "DD Mon YY  HH:MM:SS" for a packed message: the header's own date text,
// or formatted from date_written when it has none.
std::string pkt_date_text(const msg_header& h);
// The packed-message header of `h`: type 2, the nets and nodes of its
// addresses, the low 16 attribute bits, cost 0.
packed_msg_header packed_header_of(const msg_header& h);
// Appends one packed message: the 14-byte header (packed_header_of), the date,
// addressee, sender and subject with their NULs, then `text` and a NUL.
void append_packed_msg(std::vector<uint8_t>& out, const msg_header& h, std::string_view text);
// The same with `prefix` (kludge lines) in front of `text`, as if they were
// one text.
void append_packed_msg(std::vector<uint8_t>& out, const msg_header& h, std::string_view prefix,
                       std::string_view text);
// The two-byte terminator.
void append_pkt_terminator(std::vector<uint8_t>& out);

// ------------------------------------------------------------ appending

// Every writer appends to a packet the same way: the new messages and a
// terminator go in behind the old terminator, and the old terminator is
// replaced last. A process killed midway leaves a whole packet followed by
// a torn tail, which a reader never reaches. Appending behind that tail
// would put the new messages out of every reader's reach, so the tail is
// cut off first.

// Where a packet ends for a reader, found by walking its packed messages.
struct pkt_end {
  enum kind_t {
    kWhole,    // the terminator at `at` is the file's last two bytes
    kTorn,     // bytes behind the terminator at `at`, or a message cut off
               // by the end of the file (`at` is where it starts)
    kForeign,  // not a packet whose end can be told (too short, a message
               // type other than 2, a read error)
  } kind = kForeign;
  uint64_t at = 0;  // where the terminator is (or belongs)
};
pkt_end find_pkt_end(const plat::File& f, uint64_t size);

// Makes the packet `f` (`*size` bytes, named `path` for the log) ready for
// appending: a torn tail is cut off behind the last whole message and the
// terminator rewritten there ("!Packet %s ended in an unfinished write; cut
// back to %llu bytes"); *size is the new length. False when the file is no
// packet to append to.
bool mend_pkt_tail(plat::File& f, const std::string& path, uint64_t* size);
