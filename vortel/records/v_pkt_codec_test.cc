// Golden bytes for the packet header and the packed-message header: every
// field gets a distinct value so a field at the wrong offset shows.
#include "vortel/records/v_pkt_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Pins the byte layout of both packet headers by comparing encoder output with hand-written bytes
// and then decoding those same bytes. A round trip alone would pass if both directions shared a
// wrong offset; the fixed bytes catch that. Inputs one byte short check the length limits.
pkt_header sample_header() {
  pkt_header h;
  h.orig_node = 0x0102;
  h.dest_node = 0x0304;
  h.year = 2026;  // 0x07EA
  h.month = 11;
  h.day = 16;
  h.hour = 23;
  h.minute = 59;
  h.second = 58;
  h.baud = 0x1112;
  h.pkt_type = 2;
  h.orig_net = 0x1314;
  h.dest_net = 0x1516;
  h.product_lo = 0xFE;
  h.rev_major = 1;
  // Eight characters fill the array, which covers a password with no NUL behind it.
  h.password = {'S', 'e', 'c', 'r', 'e', 't', '1', '2'};
  h.orig_zone_old = 0x2122;
  h.dest_zone_old = 0x2324;
  h.aux_net = 0x2526;
  // This is cap_word 0x0001 with its bytes swapped, so offset 40 holds 00 01 and offset 44 holds
  // 01 00.
  h.cap_valid = 0x0100;
  h.product_hi = 0x27;
  h.rev_minor = 11;
  h.cap_word = 0x0001;
  h.orig_zone = 0x3132;
  h.dest_zone = 0x3334;
  h.orig_point = 0x3536;
  h.dest_point = 0x3738;
  h.product_data = {'X', 'P', 'K', 'T'};
  return h;
}

// The number after each row is the offset of its first byte. The year 0x07EA, for example, sits at
// offset 4 as EA 07.
const std::vector<uint8_t> kGoldenHeader = {
    0x02, 0x01, 0x04, 0x03, 0xEA, 0x07, 0x0B, 0x00, 0x10, 0x00,  // 0
    0x17, 0x00, 0x3B, 0x00, 0x3A, 0x00, 0x12, 0x11, 0x02, 0x00,  // 10
    0x14, 0x13, 0x16, 0x15, 0xFE, 0x01, 'S',  'e',  'c',  'r',   // 20
    'e',  't',  '1',  '2',  0x22, 0x21, 0x24, 0x23, 0x26, 0x25,  // 30
    0x00, 0x01, 0x27, 0x0B, 0x01, 0x00, 0x32, 0x31, 0x34, 0x33,  // 40
    0x36, 0x35, 0x38, 0x37, 'X',  'P',  'K',  'T'};              // 50

TEST(PktCodec, HeaderGoldenBytes) {
  ASSERT_EQ(kGoldenHeader.size(), kPktHeaderSize);
  std::array<uint8_t, kPktHeaderSize> out{};
  encode(sample_header(), out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), kGoldenHeader);

  pkt_header back;
  ASSERT_EQ(decode(kGoldenHeader, &back), mb::Status::kOk);
  EXPECT_EQ(back, sample_header());
}

TEST(PktCodec, HeaderShortInputRefused) {
  pkt_header h;
  // 57 bytes is the longest input that must still be refused.
  EXPECT_EQ(decode(std::span<const uint8_t>(kGoldenHeader.data(), 57), &h), mb::Status::kShort);
  EXPECT_EQ(decode({}, &h), mb::Status::kShort);
}

TEST(PktCodec, PackedMsgHeaderGoldenBytes) {
  // The values follow the declaration order of the fields, so 0x7617 is attr and appears at offset
  // 10 as 17 76.
  packed_msg_header h{2, 0x0102, 0x0304, 0x0506, 0x0708, 0x7617, 0x0A0B};
  const std::vector<uint8_t> golden = {0x02, 0x00, 0x02, 0x01, 0x04, 0x03, 0x06,
                                       0x05, 0x08, 0x07, 0x17, 0x76, 0x0B, 0x0A};
  std::array<uint8_t, kPackedMsgHeaderSize> out{};
  encode(h, out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), golden);

  packed_msg_header back;
  ASSERT_EQ(decode(golden, &back), mb::Status::kOk);
  EXPECT_EQ(back, h);
  EXPECT_EQ(decode(std::span<const uint8_t>(golden.data(), 13), &back), mb::Status::kShort);
}

}  // namespace
