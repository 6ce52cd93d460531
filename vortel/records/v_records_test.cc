// Golden bytes of vortel's own records other than the packet's: the
// statistics records, the duplicate file and the resume record.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "vortel/records/v_dupe_file.h"
#include "vortel/records/v_resume.h"
#include "vortel/records/v_stat_records.h"

namespace {

// Checks the statistics, duplicate-file and resume codecs against hand-written bytes, then decodes
// to see that the fields return. Damaged, cut and overlong inputs follow, since those codecs
// differ in what they keep: a short statistics record is refused, a short duplicate file gives an
// empty table, and a short resume record keeps the fields it reaches. The helper here runs the
// encoder chosen by the record type; N must equal that encoder's span size or the call does not
// compile.
template <size_t N, typename R>
std::vector<uint8_t> bytes_of(const R& r) {
  std::array<uint8_t, N> b{};
  encode(r, b);
  return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(StatRecords, GoldenBytes) {
  // Type 2 is STAT_AREA, and 0x3A is 58: an area body of 42 bytes plus one node entry of 16.
  EXPECT_EQ((bytes_of<kStatHeaderSize>(stat_rec_header{2, 0x3A})),
            (std::vector<uint8_t>{2, 0, 0x3A, 0}));

  // The net 5020 is 0x139C, hence 9C 13. The name has 12 characters, so its 13-byte field ends in
  // one NUL, and the zero at offset 21 follows it.
  stat_packet_rec p{{2, 5020, 100, 3}, "0000ABCD.PKT", 0x01020304, {0x5A90, 0x3810}};
  EXPECT_EQ(bytes_of<kStatPacketSize>(p),
            (std::vector<uint8_t>{2, 0, 0x9C, 0x13, 100, 0, 3, 0,                      // address
                                  '0', '0', '0', '0', 'A', 'B', 'C', 'D', '.', 'P', 'K', 'T',
                                  0, 0,                                                // name, 21
                                  4, 3, 2, 1, 0x90, 0x5A, 0x10, 0x38}));              // size, stamp

  stat_area_rec a{"TEST.ECHO", 0x11121314, 0x21222324, 2, 1};
  std::vector<uint8_t> want(kStatAreaSize, 0);
  std::copy_n("TEST.ECHO", 9, want.begin());
  // Each value gives its own position, low byte first: 0x14 lands at 30 + 0 and 0x11 at 30 + 3.
  for (uint8_t v : {0x14, 0x13, 0x12, 0x11}) want[30 + (0x14 - v)] = v;
  for (uint8_t v : {0x24, 0x23, 0x22, 0x21}) want[34 + (0x24 - v)] = v;
  want[38] = 2;
  want[40] = 1;
  // The whole record is compared, so the zeros after the nine-character tag and the high bytes of
  // nodes and passthru are checked too.
  EXPECT_EQ(bytes_of<kStatAreaSize>(a), want);

  stat_node_rec n{{1, 2, 3, 4}, 5, 0x0607};
  EXPECT_EQ(bytes_of<kStatNodeSize>(n),
            (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 0, 0, 7, 6, 0, 0}));

  // A tag of 30 characters or more: its first 30, no NUL.
  stat_dupes_rec d{std::string(32, 'T'), 0x0102};
  // Thirty tag bytes and the count 0x0102, low byte first, make up the 32-byte record.
  std::vector<uint8_t> wd(30, 'T');
  wd.push_back(2);
  wd.push_back(1);
  EXPECT_EQ(bytes_of<kStatDupesSize>(d), wd);

  // Decoding gives the fields back.
  std::vector<uint8_t> pb = bytes_of<kStatPacketSize>(p);
  // stat_packet_rec has no equality operator, so its fields are compared one by one.
  stat_packet_rec p2;
  ASSERT_EQ(decode(pb, &p2), mb::Status::kOk);
  EXPECT_EQ(p2.orig, p.orig);
  EXPECT_EQ(p2.name, p.name);
  EXPECT_EQ(p2.size, p.size);
  EXPECT_EQ(p2.written, p.written);
  stat_dupes_rec d2;
  ASSERT_EQ(decode(wd, &d2), mb::Status::kOk);
  // The tag went in with 32 characters; the two beyond the field are lost.
  EXPECT_EQ(d2.tag, std::string(30, 'T'));
  EXPECT_EQ(decode(std::span<const uint8_t>(wd.data(), 31), &d2), mb::Status::kShort);
}

TEST(DupeFile, GoldenBytesAndRoundTrip) {
  dupe_table t;
  t.count = 2;
  t.head = 1;
  // The second entry is all defaults, which gives the last 20 zero bytes of a 48-byte image.
  t.entries = {{0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10, 0x11121314}, {}};
  const std::vector<uint8_t> golden = {
      0x34, 0x12, 0x76, 0x98, 0x02, 0x00, 0x01, 0x00,  // magic, count, head
      0x04, 0x03, 0x02, 0x01, 0x08, 0x07, 0x06, 0x05, 0x0C, 0x0B, 0x0A, 0x09,
      0x10, 0x0F, 0x0E, 0x0D, 0x14, 0x13, 0x12, 0x11,  // entry 0
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // entry 1
  EXPECT_EQ(encode_dupe_file(t), golden);
  dupe_table back;
  ASSERT_EQ(decode_dupe_file(golden, 2, &back), mb::Status::kOk);
  EXPECT_EQ(back.count, 2);
  EXPECT_EQ(back.head, 1);
  EXPECT_EQ(back.entries, t.entries);
}

TEST(DupeFile, DamagedImages) {
  dupe_table t;
  t.entries.assign(3, dupe_entry{1, 2, 3, 4, 5});
  std::vector<uint8_t> good;
  struct Case {
    const char* what;
    size_t table_size;
    uint16_t count, head;
    size_t cut;  // bytes kept (0: all)
    mb::Status want;
    uint16_t want_count, want_head;
  } cases[] = {
      {"full table", 3, 3, 3, 0, mb::Status::kOk, 3, 3},  // stays usable as saved
      {"count beyond table", 3, 9, 1, 0, mb::Status::kOk, 3, 1},
      {"head beyond table", 3, 2, 7, 0, mb::Status::kOk, 2, 0},
      {"larger table wanted", 4, 3, 3, 0, mb::Status::kShort, 0, 0},
      {"cut file", 3, 3, 3, 20, mb::Status::kShort, 0, 0},
      {"no magic", 3, 3, 3, 3, mb::Status::kBadSignature, 0, 0},
  };
  // Three entries encode to 8 + 3 * 20 = 68 bytes. A table of four needs 88, hence kShort, while 3
  // bytes cannot even hold the magic. Count 9 is clamped to 3; head 7 goes back to 0, but head 3
  // equals the table size and is kept.
  for (const Case& c : cases) {
    t.count = c.count;
    t.head = c.head;
    std::vector<uint8_t> img = encode_dupe_file(t);
    if (c.cut) img.resize(c.cut);
    dupe_table back;
    EXPECT_EQ(decode_dupe_file(img, c.table_size, &back), c.want) << c.what;
    EXPECT_EQ(back.count, c.want_count) << c.what;
    EXPECT_EQ(back.head, c.want_head) << c.what;
    // A refused image must still leave the table at the size asked for.
    EXPECT_EQ(back.entries.size(), c.table_size);
  }
  std::vector<uint8_t> wrong = encode_dupe_file(t);
  // The image keeps its full length, so only the changed magic can cause the refusal.
  wrong[0] ^= 1;
  dupe_table back;
  EXPECT_EQ(decode_dupe_file(wrong, 3, &back), mb::Status::kBadSignature);
}

TEST(ResumeRecord, GoldenBytesAndShortFile) {
  resume_record r{"in/0000abcd.pkt", 0x01020304, 1, 0x0004};
  std::array<uint8_t, kResumeRecordSize> b{};
  encode(r, b);
  // Building the string from a pointer stops at the first NUL, here after 15 characters; the next
  // check covers the padding from there to byte 119.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data())), "in/0000abcd.pkt");
  EXPECT_TRUE(std::all_of(b.begin() + 15, b.begin() + 120, [](uint8_t c) { return c == 0; }));
  const uint8_t tail[] = {0x04, 0x03, 0x02, 0x01, 1, 0, 0, 0, 0x04, 0x00};
  EXPECT_TRUE(std::equal(std::begin(tail), std::end(tail), b.begin() + 120));
  resume_record back;
  EXPECT_EQ(decode(b, &back), mb::Status::kOk);
  EXPECT_EQ(back, r);
  // A short file leaves the fields it does not reach at 0.
  resume_record cut;
  // 125 bytes include all of offset, which ends at 124, but only one byte of long_msg, which
  // therefore stays 0.
  EXPECT_EQ(decode(std::span<const uint8_t>(b.data(), 125), &cut), mb::Status::kShort);
  EXPECT_EQ(cut.offset, 0x01020304u);
  EXPECT_EQ(cut.long_msg, 0u);
  EXPECT_EQ(cut.flags, 0u);
  // A path too long for the field is cut, still terminated.
  resume_record longp{std::string(300, 'x'), 1, 0, 0};
  encode(longp, b);
  decode(b, &back);
  EXPECT_EQ(back.path.size(), kResumePathMax - 1);
}

}  // namespace
