// Codecs of the statistics file's records (see v_stat_records.h).
#include "vortel/records/v_stat_records.h"

#include "common/le.h"

namespace {

// Converts the statistics file's record header and four record bodies to and from fixed
// little-endian layouts. Each call handles one piece: the caller writes the header first, then the
// body, and for an area its node entries after that. Nothing here checks that the type or length
// in a header matches the body that follows. Packet and node records share the address helpers,
// which use eight bytes.
void put_addr(std::span<uint8_t> b, size_t off, const fido_addr& a) {
  put_u16(b, off, a.zone);
  put_u16(b, off + 2, a.net);
  put_u16(b, off + 4, a.node);
  put_u16(b, off + 6, a.point);
}

// The values are positional, so this relies on fido_addr taking zone, net, node and point in that
// order.
fido_addr get_addr(std::span<const uint8_t> b, size_t off) {
  return {get_u16(b, off), get_u16(b, off + 2), get_u16(b, off + 4), get_u16(b, off + 6)};
}

}  // namespace

// The codecs use literal offsets, so a changed size constant stops the build here until they are
// revised.
static_assert(kStatHeaderSize == 4 && kStatPacketSize == 30 && kStatAreaSize == 42 &&
              kStatNodeSize == 16 && kStatDupesSize == 32);

void encode(const stat_rec_header& r, std::span<uint8_t, kStatHeaderSize> out) {
  std::span<uint8_t> b(out);
  put_u16(b, 0, r.type);
  put_u16(b, 2, r.length);
}

mb::Status decode(std::span<const uint8_t> b, stat_rec_header* r) {
  if (b.size() < kStatHeaderSize) return mb::Status::kShort;
  r->type = get_u16(b, 0);
  r->length = get_u16(b, 2);
  return mb::Status::kOk;
}

void encode(const stat_packet_rec& r, std::span<uint8_t, kStatPacketSize> out) {
  std::span<uint8_t> b(out);
  put_addr(b, 0, r.orig);
  put_chars(b, 8, kStatNameWidth, r.name);
  // The name field covers bytes 8 to 20. This filler byte is set explicitly so that it does not
  // keep what the buffer held before.
  put_u8(b, 21, 0);
  put_u32(b, 22, r.size);
  put_u16(b, 26, r.written.date);
  put_u16(b, 28, r.written.time);
}

mb::Status decode(std::span<const uint8_t> b, stat_packet_rec* r) {
  if (b.size() < kStatPacketSize) return mb::Status::kShort;
  r->orig = get_addr(b, 0);
  r->name = get_str(b, 8, kStatNameWidth);
  r->size = get_u32(b, 22);
  r->written = {get_u16(b, 26), get_u16(b, 28)};
  return mb::Status::kOk;
}

void encode(const stat_area_rec& r, std::span<uint8_t, kStatAreaSize> out) {
  std::span<uint8_t> b(out);
  put_chars(b, 0, kStatTagWidth, r.tag);
  put_u32(b, 30, r.msgs);
  put_u32(b, 34, r.bytes);
  // Only the number of node entries is stored here. They count towards the header's length: two
  // nodes make a body of 42 + 2 * 16 = 74 bytes.
  put_u16(b, 38, r.nodes);
  put_u16(b, 40, r.passthru);
}

mb::Status decode(std::span<const uint8_t> b, stat_area_rec* r) {
  if (b.size() < kStatAreaSize) return mb::Status::kShort;
  r->tag = get_str(b, 0, kStatTagWidth);
  r->msgs = get_u32(b, 30);
  r->bytes = get_u32(b, 34);
  r->nodes = get_u16(b, 38);
  r->passthru = get_u16(b, 40);
  return mb::Status::kOk;
}

void encode(const stat_node_rec& r, std::span<uint8_t, kStatNodeSize> out) {
  std::span<uint8_t> b(out);
  put_addr(b, 0, r.addr);
  put_u32(b, 8, r.msgs);
  put_u32(b, 12, r.bytes);
}

mb::Status decode(std::span<const uint8_t> b, stat_node_rec* r) {
  if (b.size() < kStatNodeSize) return mb::Status::kShort;
  r->addr = get_addr(b, 0);
  r->msgs = get_u32(b, 8);
  r->bytes = get_u32(b, 12);
  return mb::Status::kOk;
}

void encode(const stat_dupes_rec& r, std::span<uint8_t, kStatDupesSize> out) {
  std::span<uint8_t> b(out);
  put_chars(b, 0, kStatTagWidth, r.tag);
  put_u16(b, 30, r.dupes);
}

mb::Status decode(std::span<const uint8_t> b, stat_dupes_rec* r) {
  if (b.size() < kStatDupesSize) return mb::Status::kShort;
  // The width bounds the read, because a full 30-byte tag has no NUL and is followed directly by
  // the count.
  r->tag = get_str(b, 0, kStatTagWidth);
  r->dupes = get_u16(b, 30);
  return mb::Status::kOk;
}
