// Codecs of the packet header and the packed-message header (docs/packet.md).
#include "vortel/records/v_pkt_codec.h"

#include <algorithm>

#include "common/le.h"

// Moves the two mail packet headers field by field between structs and fixed little-endian
// offsets, so struct padding never reaches a packet. The encoders take a span of exact size and
// report no failure; the decoders take a span of any length, check it once and ignore bytes past
// the header. Each pair spells out the same offsets separately, so a layout change has to be made
// in both directions.
static_assert(kPktHeaderSize == 58);
static_assert(kPackedMsgHeaderSize == 14);

void encode(const pkt_header& h, std::span<uint8_t, kPktHeaderSize> out) {
  std::span<uint8_t> b(out);
  put_u16(b, 0, h.orig_node);
  put_u16(b, 2, h.dest_node);
  put_u16(b, 4, h.year);
  put_u16(b, 6, h.month);
  put_u16(b, 8, h.day);
  put_u16(b, 10, h.hour);
  put_u16(b, 12, h.minute);
  put_u16(b, 14, h.second);
  put_u16(b, 16, h.baud);
  put_u16(b, 18, h.pkt_type);
  put_u16(b, 20, h.orig_net);
  put_u16(b, 22, h.dest_net);
  put_u8(b, 24, h.product_lo);
  put_u8(b, 25, h.rev_major);
  std::copy(h.password.begin(), h.password.end(), b.begin() + 26);
  put_u16(b, 34, h.orig_zone_old);
  put_u16(b, 36, h.dest_zone_old);
  put_u16(b, 38, h.aux_net);
  // cap_valid goes out as the caller set it; it is neither derived from cap_word nor compared with
  // it here.
  put_u16(b, 40, h.cap_valid);
  put_u8(b, 42, h.product_hi);
  put_u8(b, 43, h.rev_minor);
  put_u16(b, 44, h.cap_word);
  put_u16(b, 46, h.orig_zone);
  put_u16(b, 48, h.dest_zone);
  put_u16(b, 50, h.orig_point);
  put_u16(b, 52, h.dest_point);
  std::copy(h.product_data.begin(), h.product_data.end(), b.begin() + 54);
}

mb::Status decode(std::span<const uint8_t> b, pkt_header* h) {
  // The reads below end at byte 57, so this one test covers them all.
  if (b.size() < kPktHeaderSize) return mb::Status::kShort;
  h->orig_node = get_u16(b, 0);
  h->dest_node = get_u16(b, 2);
  h->year = get_u16(b, 4);
  h->month = get_u16(b, 6);
  h->day = get_u16(b, 8);
  h->hour = get_u16(b, 10);
  h->minute = get_u16(b, 12);
  h->second = get_u16(b, 14);
  h->baud = get_u16(b, 16);
  h->pkt_type = get_u16(b, 18);
  h->orig_net = get_u16(b, 20);
  h->dest_net = get_u16(b, 22);
  h->product_lo = get_u8(b, 24);
  h->rev_major = get_u8(b, 25);
  std::copy(b.begin() + 26, b.begin() + 34, h->password.begin());
  h->orig_zone_old = get_u16(b, 34);
  h->dest_zone_old = get_u16(b, 36);
  h->aux_net = get_u16(b, 38);
  h->cap_valid = get_u16(b, 40);
  h->product_hi = get_u8(b, 42);
  h->rev_minor = get_u8(b, 43);
  h->cap_word = get_u16(b, 44);
  h->orig_zone = get_u16(b, 46);
  h->dest_zone = get_u16(b, 48);
  h->orig_point = get_u16(b, 50);
  h->dest_point = get_u16(b, 52);
  std::copy(b.begin() + 54, b.begin() + 58, h->product_data.begin());
  return mb::Status::kOk;
}

void encode(const packed_msg_header& h, std::span<uint8_t, kPackedMsgHeaderSize> out) {
  std::span<uint8_t> b(out);
  put_u16(b, 0, h.msg_type);
  put_u16(b, 2, h.orig_node);
  put_u16(b, 4, h.dest_node);
  put_u16(b, 6, h.orig_net);
  put_u16(b, 8, h.dest_net);
  put_u16(b, 10, h.attr);
  // The struct's value is written unchanged, so a cost of 0 in the packet is up to the caller.
  put_u16(b, 12, h.cost);
}

mb::Status decode(std::span<const uint8_t> b, packed_msg_header* h) {
  // All 14 bytes are needed even when msg_type is 0: a lone two-byte end mark gives kShort, not a
  // decoded header.
  if (b.size() < kPackedMsgHeaderSize) return mb::Status::kShort;
  h->msg_type = get_u16(b, 0);
  h->orig_node = get_u16(b, 2);
  h->dest_node = get_u16(b, 4);
  h->orig_net = get_u16(b, 6);
  h->dest_net = get_u16(b, 8);
  h->attr = get_u16(b, 10);
  h->cost = get_u16(b, 12);
  return mb::Status::kOk;
}
