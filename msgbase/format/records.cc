// Little-endian codecs of the message-base records (layout: docs/msgbase.md).
#include <cstring>

#include "common/le.h"
#include "msgbase/format/area_records.h"
#include "msgbase/format/msg_header.h"

namespace mb {

namespace {

// The width N comes from the array type, so a caller cannot pass a wrong one. All N bytes are
// copied as they stand, with no terminator added. Nothing is bounds-checked here: off + N must lie
// inside `out`, which the fixed span size in encode() ensures.
template <size_t N>
void put_field(std::span<uint8_t> out, size_t off, const char (&field)[N]) {
  std::memcpy(out.data() + off, field, N);
}

// The reverse of put_field, equally unchecked, so decode() must test the input size before calling
// it.
template <size_t N>
void get_field(std::span<const uint8_t> in, size_t off, char (&field)[N]) {
  std::memcpy(field, in.data() + off, N);
}

// Takes eight bytes, so the address at 148 ends just before the one at 156. Net 280 (0x0118) is
// stored as 18 01.
void put_addr(std::span<uint8_t> out, size_t off, const msg_addr& a) {
  put_u16(out, off + 0, a.zone);
  put_u16(out, off + 2, a.net);
  put_u16(out, off + 4, a.node);
  put_u16(out, off + 6, a.point);
}

msg_addr get_addr(std::span<const uint8_t> in, size_t off) {
  msg_addr a;
  a.zone = get_u16(in, off + 0);
  a.net = get_u16(in, off + 2);
  a.node = get_u16(in, off + 4);
  a.point = get_u16(in, off + 6);
  return a;
}

}  // namespace

// ------------------------------------------------------------- msg_header

void encode(const msg_header& h, std::span<uint8_t, kMsgHeaderSize> out) {
  // The helpers take a span of run-time size. The parameter type has already fixed the length at
  // 238, which is why no offset below is tested.
  std::span<uint8_t> o(out);
  put_u32(o, 0, h.attr);
  put_field(o, 4, h.from_name);
  put_field(o, 40, h.to_name);
  put_field(o, 76, h.subject);
  put_addr(o, 148, h.orig_addr);
  put_addr(o, 156, h.dest_addr);
  put_u32(o, 164, h.date_written);
  put_u32(o, 168, h.date_arrived);
  put_i16(o, 172, h.utc_offset);
  // Offset 174 is not a multiple of 4. A compiler that aligns uint32_t to 4 bytes pads the struct
  // before this member, so from here on memory offsets differ from stored ones and the struct
  // cannot be copied whole.
  put_u32(o, 174, h.reply_to);
  // The nine slots fill 178 to 213, the last one starting at 178 + 32 = 210, directly before
  // umsgid.
  for (size_t i = 0; i < 9; ++i) put_u32(o, 178 + 4 * i, h.replies[i]);
  put_u32(o, 214, h.umsgid);
  put_field(o, 218, h.fts_date);
}

Status decode(std::span<const uint8_t> in, msg_header* h) {
  // Tested before the first assignment, so on kShort the caller's record is left unchanged.
  if (in.size() < kMsgHeaderSize) return Status::kShort;
  h->attr = get_u32(in, 0);
  get_field(in, 4, h->from_name);
  get_field(in, 40, h->to_name);
  get_field(in, 76, h->subject);
  h->orig_addr = get_addr(in, 148);
  h->dest_addr = get_addr(in, 156);
  h->date_written = get_u32(in, 164);
  h->date_arrived = get_u32(in, 168);
  h->utc_offset = get_i16(in, 172);
  h->reply_to = get_u32(in, 174);
  for (size_t i = 0; i < 9; ++i) h->replies[i] = get_u32(in, 178 + 4 * i);
  h->umsgid = get_u32(in, 214);
  get_field(in, 218, h->fts_date);
  // No field value is judged: 238 bytes of any content give kOk.
  return Status::kOk;
}

// ------------------------------------------------------------------ vtbase

void encode(const vtbase& b, std::span<uint8_t, vtbase::kEncodedSize> out) {
  std::span<uint8_t> o(out);
  // `len` and `sz_vthdr` are written as held, not forced to 256 and 28, so a record that decoded
  // as kBadSize is encoded with its bad values again.
  put_u16(o, 0, b.len);
  put_u16(o, 2, b.reserved1);
  put_u32(o, 4, b.num_msg);
  put_u32(o, 8, b.high_msg);
  put_u32(o, 12, b.skip_msg);
  put_u32(o, 16, b.high_water);
  put_u32(o, 20, b.uid);
  std::memcpy(o.data() + 24, b.base.data(), b.base.size());
  put_u32(o, 104, b.begin_frame);
  put_u32(o, 108, b.last_frame);
  put_u32(o, 112, b.free_frame);
  put_u32(o, 116, b.last_free_fr);
  put_u32(o, 120, b.end_frame);
  put_u32(o, 124, b.max_msg);
  put_u16(o, 128, b.keep_days);
  put_u16(o, 130, b.sz_vthdr);
  // 132 + 124 = 256, so this copy ends exactly at the end of the record.
  std::memcpy(o.data() + 132, b.reserved2.data(), b.reserved2.size());
}

Status decode(std::span<const uint8_t> in, vtbase* b) {
  if (in.size() < vtbase::kEncodedSize) return Status::kShort;
  b->len = get_u16(in, 0);
  b->reserved1 = get_u16(in, 2);
  b->num_msg = get_u32(in, 4);
  b->high_msg = get_u32(in, 8);
  b->skip_msg = get_u32(in, 12);
  b->high_water = get_u32(in, 16);
  b->uid = get_u32(in, 20);
  std::memcpy(b->base.data(), in.data() + 24, b->base.size());
  b->begin_frame = get_u32(in, 104);
  b->last_frame = get_u32(in, 108);
  b->free_frame = get_u32(in, 112);
  b->last_free_fr = get_u32(in, 116);
  b->end_frame = get_u32(in, 120);
  b->max_msg = get_u32(in, 124);
  b->keep_days = get_u16(in, 128);
  b->sz_vthdr = get_u16(in, 130);
  std::memcpy(b->reserved2.data(), in.data() + 132, b->reserved2.size());
  // Both mismatches share one status; the caller must look at the two fields to tell them apart.
  // Counts and frame offsets are not checked, so kOk does not mean that they point inside the
  // file.
  if (b->len != vtbase::kEncodedSize || b->sz_vthdr != vthdr::kEncodedSize) return Status::kBadSize;
  return Status::kOk;
}

// ------------------------------------------------------------------- vthdr

void encode(const vthdr& h, std::span<uint8_t, vthdr::kEncodedSize> out) {
  std::span<uint8_t> o(out);
  // The signature comes from the record, not from VTHDR_ID, so a damaged one survives decoding and
  // encoding.
  put_u32(o, 0, h.id);
  put_u32(o, 4, h.next_frame);
  put_u32(o, 8, h.prev_frame);
  put_u32(o, 12, h.frame_length);
  put_u32(o, 16, h.msg_length);
  put_u32(o, 20, h.clen);
  put_u16(o, 24, h.type);
  put_u16(o, 26, h.reserved);
}

Status decode(std::span<const uint8_t> in, vthdr* h) {
  if (in.size() < vthdr::kEncodedSize) return Status::kShort;
  h->id = get_u32(in, 0);
  h->next_frame = get_u32(in, 4);
  h->prev_frame = get_u32(in, 8);
  h->frame_length = get_u32(in, 12);
  h->msg_length = get_u32(in, 16);
  h->clen = get_u32(in, 20);
  h->type = get_u16(in, 24);
  h->reserved = get_u16(in, 26);
  // Only the signature decides. An unknown `type`, or links and lengths that make no sense, still
  // give kOk.
  return h->id == VTHDR_ID ? Status::kOk : Status::kBadSignature;
}

// ------------------------------------------------------------------- vtidx

void encode(const vtidx& x, std::span<uint8_t, vtidx::kEncodedSize> out) {
  std::span<uint8_t> o(out);
  put_u32(o, 0, x.ofs);
  put_u32(o, 4, x.umsgid);
  put_u32(o, 8, x.hash);
}

Status decode(std::span<const uint8_t> in, vtidx* x) {
  // An index record has no signature, so length is the only test. Bytes after the first 12 are
  // ignored, and a caller walking several records must advance the span itself.
  if (in.size() < vtidx::kEncodedSize) return Status::kShort;
  x->ofs = get_u32(in, 0);
  x->umsgid = get_u32(in, 4);
  x->hash = get_u32(in, 8);
  return Status::kOk;
}

}  // namespace mb
