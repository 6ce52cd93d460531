// Golden bytes for every message-base record: each field lands at its offset,
// little-endian, and decode(encode(x)) == x with reserved bytes carried.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "msgbase/format/area_records.h"
#include "msgbase/format/msg_header.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compares only as many bytes as `want` holds. EXPECT_EQ does not stop the test, so each differing
// byte is reported with its absolute offset. The caller must keep off + want.size() inside the
// buffer.
void expect_at(const uint8_t* buf, size_t off, const Bytes& want) {
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(buf[off + i], want[i]) << "byte " << off + i;
}

TEST(Records, MsgHeaderGoldenBytesAndRoundTrip) {
  msg_header h{};
  h.attr = 0x00010004;
  mb::set_field(h.from_name, "Ann Sender");
  // Fills bytes 40 to 75 completely; the checks on 75 and 76 below then show that the field
  // neither loses its last character nor spills into the subject.
  mb::set_field(h.to_name, std::string(36, 'T'));  // full field: no NUL
  mb::set_field(h.subject, "Re: hello");
  h.orig_addr = {2, 280, 5, 1};
  // Net and node have two different non-zero bytes each, so swapped byte order or swapped fields
  // would show.
  h.dest_addr = {1, 0x0102, 0x0304, 0};
  h.date_written = 0x8C2A5B6E;
  h.date_arrived = 0x11223344;
  h.utc_offset = -60;
  h.reply_to = 7;
  for (int i = 0; i < 9; ++i) h.replies[i] = 100 + i;
  h.umsgid = 0xA1B2C3D4;
  mb::set_field(h.fts_date, "01 Jan 26  12:00:00");

  std::array<uint8_t, 238> buf{};
  mb::encode(h, buf);
  expect_at(buf.data(), 0, {0x04, 0x00, 0x01, 0x00});
  expect_at(buf.data(), 4, {'A', 'n', 'n', ' '});
  // "Ann Sender" takes the 10 bytes 4 to 13, so 14 is the first byte of padding.
  EXPECT_EQ(buf[14], 0);
  EXPECT_EQ(buf[40], 'T');
  EXPECT_EQ(buf[75], 'T');
  expect_at(buf.data(), 76, {'R', 'e', ':'});
  expect_at(buf.data(), 148, {2, 0, 0x18, 0x01, 5, 0, 1, 0});
  expect_at(buf.data(), 156, {1, 0, 0x02, 0x01, 0x04, 0x03, 0, 0});
  expect_at(buf.data(), 164, {0x6E, 0x5B, 0x2A, 0x8C, 0x44, 0x33, 0x22, 0x11});
  // -60 is 0xFFC4 in two's complement, low byte first.
  expect_at(buf.data(), 172, {0xC4, 0xFF});
  expect_at(buf.data(), 174, {7, 0, 0, 0, 100, 0, 0, 0});
  // The last reply slot, replies[8] = 108, at 178 + 4 * 8.
  expect_at(buf.data(), 210, {108, 0, 0, 0});
  expect_at(buf.data(), 214, {0xD4, 0xC3, 0xB2, 0xA1});
  expect_at(buf.data(), 218, {'0', '1', ' ', 'J'});
  // The date text has 19 characters in a 20-byte field, which leaves one NUL in the record's last
  // byte.
  EXPECT_EQ(buf[237], 0);

  msg_header back{};
  ASSERT_EQ(mb::decode(buf, &back), mb::Status::kOk);
  EXPECT_EQ(back.attr, h.attr);
  EXPECT_EQ(mb::field_text(back.to_name), std::string(36, 'T'));
  EXPECT_EQ(mb::field_text(back.from_name), "Ann Sender");
  EXPECT_EQ(back.utc_offset, -60);
  EXPECT_EQ(back.replies[8], 108u);
  EXPECT_EQ(back.umsgid, 0xA1B2C3D4u);
  EXPECT_EQ(back.orig_addr.net, 280);
  // Encoding the decoded record again covers the fields without a check of their own, such as the
  // dates. The fixed bytes above are still needed, because an offset wrong in both directions
  // would cancel out here.
  std::array<uint8_t, 238> again{};
  mb::encode(back, again);
  EXPECT_EQ(again, buf);

  EXPECT_EQ(mb::decode(std::span<const uint8_t>(buf.data(), 237), &back), mb::Status::kShort);
}

TEST(Records, VtbaseGoldenBytesReservedKept) {
  std::array<uint8_t, 256> raw{};
  // 7 is odd, so i * 7 + 3 gives 256 different byte values and a byte moved elsewhere cannot go
  // unnoticed.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7 + 3);
  // These two overrides are what lets decode() return kOk; the pattern alone would fail its size
  // checks.
  raw[0] = 0x00, raw[1] = 0x01;  // len 256
  raw[130] = 28, raw[131] = 0;   // sz_vthdr
  mb::vtbase b;
  ASSERT_EQ(mb::decode(raw, &b), mb::Status::kOk);
  EXPECT_EQ(b.len, 256);
  // With the pattern, bytes 4 to 7 are 1F 26 2D 34, so num_msg must be 0x342D261F.
  EXPECT_EQ(b.num_msg, uint32_t(raw[4] | raw[5] << 8 | raw[6] << 16 | raw[7] << 24));
  EXPECT_EQ(b.end_frame, uint32_t(raw[120] | raw[121] << 8 | raw[122] << 16 | raw[123] << 24));
  EXPECT_EQ(b.keep_days, uint16_t(raw[128] | raw[129] << 8));
  EXPECT_EQ(b.base[0], char(raw[24]));
  EXPECT_EQ(b.reserved2[123], raw[255]);
  std::array<uint8_t, 256> out{};
  mb::encode(b, out);
  EXPECT_EQ(out, raw);  // every byte, reserved ones included, comes back

  // `len` and `sz_vthdr` are not set, so the expected bytes also pin down their defaults of 256
  // and 28.
  mb::vtbase fresh;
  fresh.num_msg = 3, fresh.high_msg = 3, fresh.uid = 4, fresh.begin_frame = 0x100;
  fresh.last_frame = 0x12345678, fresh.end_frame = 0x400, fresh.max_msg = 50;
  mb::encode(fresh, out);
  expect_at(out.data(), 0, {0x00, 0x01, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0});
  expect_at(out.data(), 20, {4, 0, 0, 0});
  expect_at(out.data(), 104, {0x00, 0x01, 0, 0, 0x78, 0x56, 0x34, 0x12});
  // Twelve bytes across four fields: end_frame 0x400, max_msg 50, keep_days 0, then sz_vthdr 28 at
  // offset 130.
  expect_at(out.data(), 120, {0x00, 0x04, 0, 0, 50, 0, 0, 0, 0, 0, 28, 0});

  // raw[1] is still 0x01, so the length reads as 0x01FF.
  raw[0] = 0xFF;  // wrong len: still decoded, but flagged
  EXPECT_EQ(mb::decode(raw, &b), mb::Status::kBadSize);
  EXPECT_EQ(b.len, 0x01FF);
  EXPECT_EQ(mb::decode(std::span<const uint8_t>(raw.data(), 255), &b), mb::Status::kShort);
}

TEST(Records, VthdrAndVtidxGoldenBytes) {
  mb::vthdr h;
  h.next_frame = 0x01020304, h.prev_frame = 0x100, h.frame_length = 300, h.msg_length = 260;
  h.clen = 12, h.type = mb::FRAME_FREE, h.reserved = 0xBEEF;
  std::array<uint8_t, 28> buf{};
  mb::encode(h, buf);
  // `id` keeps its default, which gives the first four bytes. 300 is 0x012C and 260 is 0x0104,
  // stored as 2C 01 and 04 01.
  const Bytes want = {0x53, 0x44, 0xAE, 0xAF, 4, 3, 2, 1, 0, 1, 0, 0, 0x2C, 1, 0, 0,
                      4,    1,    0,    0,    12, 0, 0, 0, 1, 0, 0xEF, 0xBE};
  expect_at(buf.data(), 0, want);
  mb::vthdr back;
  ASSERT_EQ(mb::decode(buf, &back), mb::Status::kOk);
  EXPECT_EQ(back.next_frame, h.next_frame);
  EXPECT_EQ(back.reserved, 0xBEEF);
  // Changes the top byte of the signature from 0xAF, so one wrong byte is enough for
  // kBadSignature.
  buf[3] = 0xAE;  // broken signature: fields still there for a dump to show
  EXPECT_EQ(mb::decode(buf, &back), mb::Status::kBadSignature);
  EXPECT_EQ(back.frame_length, 300u);

  // Bit 31 and bit 0 of the hash are both set, so the first and last stored bytes prove the order
  // and that the top bit is kept.
  mb::vtidx x{0x1234, 9, 0x80000001};
  std::array<uint8_t, 12> ib{};
  mb::encode(x, ib);
  expect_at(ib.data(), 0, {0x34, 0x12, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0x80});
  mb::vtidx xb;
  ASSERT_EQ(mb::decode(ib, &xb), mb::Status::kOk);
  EXPECT_EQ(xb.hash, 0x80000001u);
  EXPECT_EQ(mb::decode(std::span<const uint8_t>(ib.data(), 11), &xb), mb::Status::kShort);
}

TEST(Records, StampCompareOrdersFieldByField) {
  // Packs a stamp with the date in the low word and the time in the high word. `s2` counts
  // two-second units, so 29 means 58 seconds. 1 January 2026 gives (46 << 9) | (1 << 5) | 1 =
  // 0x5C21.
  auto st = [](unsigned y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s2) {
    uint32_t date = ((y - 1980) << 9) | (mo << 5) | d;
    uint32_t time = (h << 11) | (mi << 5) | s2;
    return date | time << 16;
  };
  struct Case { uint32_t a, b; int want; };
  // In the rows that test one field against lower ones, the later stamp has smaller lower fields,
  // so a comparison giving those too much weight fails. In the first row a plain integer
  // comparison would fail too, since the older stamp has the larger time in its high word.
  const Case cases[] = {
      {st(2026, 1, 1, 0, 0, 0), st(2025, 12, 31, 23, 59, 29), 1},  // year beats all
      {st(2026, 2, 1, 0, 0, 0), st(2026, 1, 31, 23, 0, 0), 1},     // month beats day
      {st(2026, 2, 2, 0, 0, 0), st(2026, 2, 1, 23, 59, 29), 1},    // day beats time
      {st(2026, 2, 2, 10, 0, 0), st(2026, 2, 2, 9, 59, 29), 1},    // hours beat minutes
      {st(2026, 2, 2, 10, 1, 0), st(2026, 2, 2, 10, 0, 29), 1},    // minutes beat seconds
      {st(2026, 2, 2, 10, 1, 1), st(2026, 2, 2, 10, 1, 0), 1},
      {st(2026, 2, 2, 10, 1, 1), st(2026, 2, 2, 10, 1, 1), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mb::stamp_compare(c.a, c.b), c.want) << std::hex << c.a << " " << c.b;
    // Swapping the arguments must flip the sign, and the equal pair must stay 0.
    EXPECT_EQ(mb::stamp_compare(c.b, c.a), -c.want);
  }
}

}  // namespace
