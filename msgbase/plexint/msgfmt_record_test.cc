// The *.MSG stored-message header: golden bytes, reading other writers'
// leftovers, and the mapping to and from msg_header.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "msgbase/plexint/msgfmt_record.h"

namespace {

using namespace plexi::msgfmt;

// Kept apart from the token text because a hex escape takes in every hex digit that follows: in
// "\x01FMPT" the F would become part of the escape.
const std::string K = "\x01";

// Encodes into a buffer prefilled with 0xEE, so that a byte encode() fails to write shows up as
// 0xEE instead of passing for zero padding.
std::array<uint8_t, kHeaderSize> encoded(const FileHeader& h) {
  std::array<uint8_t, kHeaderSize> b;
  b.fill(0xEE);
  encode(h, b);
  return b;
}

// Each 16-bit field gets two byte values no other field has, so two swapped fields or a wrong byte
// order change the result. times_read 0x0102, for one, must come out as 02 01 at offset 164.
TEST(MsgfmtHeader, GoldenBytes) {
  FileHeader h;
  h.from_name = "Sender";
  h.to_name = "All";
  h.subject = "Subj";
  h.date = "16 Dec 26  07:00:02";
  h.times_read = 0x0102;
  h.dest_node = 0x0304;
  h.orig_node = 0x0506;
  h.cost = 0x0708;
  h.orig_net = 0x090A;
  h.dest_net = 0x0B0C;
  h.dest_zone = 0x0D0E;
  h.orig_zone = 0x0F10;
  h.dest_point = 0x1112;
  h.orig_point = 0x1314;
  h.reply_to = 0x1516;
  h.attr = 0x1718;
  h.next_reply = 0x191A;
  auto b = encoded(h);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[0]), 7), std::string("Sender\0", 7));
  for (size_t i = 6; i < 36; ++i) EXPECT_EQ(b[i], 0) << i;  // NUL-padded
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[36]), 4), std::string("All\0", 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[72]), 5), std::string("Subj\0", 5));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[144]), 20), std::string("16 Dec 26  07:00:02\0", 20));
  // The 13 numeric fields in disk order, low byte first: 26 bytes, from offset 164 to the end of
  // the header at 190.
  const std::vector<uint8_t> tail = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09,
                                     0x0C, 0x0B, 0x0E, 0x0D, 0x10, 0x0F, 0x12, 0x11, 0x14, 0x13,
                                     0x16, 0x15, 0x18, 0x17, 0x1A, 0x19};
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 164, b.end()), tail);

  FileHeader back;
  ASSERT_TRUE(decode(b, &back));
  EXPECT_EQ(back.date, h.date);
  EXPECT_EQ(back.next_reply, h.next_reply);
  // Encoding the decoded header again compares all 190 bytes at once, which covers the fields not
  // checked one by one above.
  EXPECT_EQ(encoded(back), b);
  EXPECT_FALSE(decode(std::span<const uint8_t>(b.data(), kHeaderSize - 1), &back));
}

// A string as long as its field or longer loses its tail to the NUL: 40 characters in the 36-byte
// name become 35, and 72 in the 72-byte subject become 71.
TEST(MsgfmtHeader, FullFieldsAreCutAndLeftoversIgnored) {
  FileHeader h;
  h.from_name = std::string(40, 'F');  // longer than the field
  h.subject = std::string(72, 'S');
  auto b = encoded(h);
  EXPECT_EQ(b[35], 0);  // always NUL-terminated
  EXPECT_EQ(b[143], 0);
  FileHeader back;
  ASSERT_TRUE(decode(b, &back));
  EXPECT_EQ(back.from_name, std::string(35, 'F'));
  EXPECT_EQ(back.subject, std::string(71, 'S'));

  // Bytes after a NUL, as some writers leave them, are not part of a name.
  b[36] = 'B';
  b[37] = 'o';
  b[38] = 0;
  b[39] = 'x';
  b[40] = 'y';
  // to_name starts at offset 36, so the NUL at 38 ends it after two characters and the "xy" behind
  // it must not appear.
  ASSERT_TRUE(decode(b, &back));
  EXPECT_EQ(back.to_name, "Bo");
}

TEST(MsgfmtHeader, ToMsgHeader) {
  FileHeader f;
  f.from_name = "A";
  f.to_name = "B";
  f.subject = "C";
  f.date = "01 Jan 99  12:34:56";
  f.orig_net = 5020;
  f.orig_node = 1;
  f.dest_net = 5020;
  f.dest_node = 2;
  f.attr = 0x0101;
  f.reply_to = 7;
  f.next_reply = 9;
  // Message number 12, default zone 2. echo keeps its default of false, so the kludges of the
  // second case are applied.
  ReadContext ctx{12, 2};
  struct {
    const char* name;
    std::string ctrl;
    msg_addr orig, dest;
  } cases[] = {
      {"zones from the default", "", {2, 5020, 1, 0}, {2, 5020, 2, 0}},
      {"kludges override", K + "INTL 1:2/3 3:4/5" + K + "FMPT 6" + K + "TOPT 7", {3, 4, 5, 6},
       {1, 2, 3, 7}},
  };
  // Both cases share the stored header, which has nets and nodes but no zones or points. INTL
  // names the destination first, then the origin, and replaces net and node as well as zone:
  // 5020/1 turns into 3:4/5 and, with FMPT, point 6.
  for (const auto& c : cases) {
    msg_header h = to_msg_header(f, c.ctrl, ctx);
    EXPECT_EQ(h.orig_addr.zone, c.orig.zone) << c.name;
    EXPECT_EQ(h.orig_addr.net, c.orig.net) << c.name;
    EXPECT_EQ(h.orig_addr.node, c.orig.node) << c.name;
    EXPECT_EQ(h.orig_addr.point, c.orig.point) << c.name;
    EXPECT_EQ(h.dest_addr.zone, c.dest.zone) << c.name;
    EXPECT_EQ(h.dest_addr.net, c.dest.net) << c.name;
    EXPECT_EQ(h.dest_addr.node, c.dest.node) << c.name;
    EXPECT_EQ(h.dest_addr.point, c.dest.point) << c.name;
    EXPECT_EQ(h.attr, 0x0101u);
    EXPECT_EQ(h.reply_to, 7u);
    EXPECT_EQ(h.replies[0], 9u);
    EXPECT_EQ(h.umsgid, 12u);
    EXPECT_STREQ(h.fts_date, "01 Jan 99  12:34:56");
    // 1999-01-01 12:34:56: year field 19, month 1, day 1; 12h 34m 28 (2 s units).
    EXPECT_EQ(h.date_written, (19u << 9 | 1u << 5 | 1u) | (12u << 11 | 34u << 5 | 28u) << 16);
    EXPECT_EQ(h.date_arrived, 0u);
  }
  // Echomail as some tossers store it: no net/node at all. It stays 0:0/0
  // rather than becoming a made-up address in the default zone.
  FileHeader echo;
  // ctx still offers zone 2 and echo is false, so it is the all-zero net and node that keep the
  // zone at 0 here.
  msg_header h = to_msg_header(echo, "", ctx);
  EXPECT_EQ(h.orig_addr.zone, 0);
  EXPECT_EQ(h.dest_addr.zone, 0);
}

TEST(MsgfmtHeader, FromMsgHeader) {
  msg_header h{};
  mb::set_field(h.from_name, std::string(36, 'x'));  // full field, no NUL
  mb::set_field(h.to_name, "To");
  h.orig_addr = {2, 5020, 1, 3};
  h.dest_addr = {1, 2, 3, 4};
  h.attr = 0x00010103;  // scanned bit has no place in the format
  // Cut to 16 bits it would be 4464, a number that may well belong to another message.
  h.reply_to = 70000;   // does not fit 16 bits
  h.replies[0] = 44;
  // Year field 46 is 2026, then month 12, day 16; the time is 7 h, 5 min and 3 two-second units,
  // which is why the text below ends in 06.
  h.date_written = (46u << 9 | 12u << 5 | 16u) | (7u << 11 | 5u << 5 | 3u) << 16;
  FileHeader f;
  // Set before the call because msg_header has no such fields: from_msg_header() must leave both
  // as it finds them.
  f.times_read = 5;
  f.cost = 6;
  from_msg_header(h, &f);
  EXPECT_EQ(f.from_name, std::string(36, 'x'));  // encode cuts it to 35
  EXPECT_EQ(f.to_name, "To");
  EXPECT_EQ(f.orig_zone, 2);
  EXPECT_EQ(f.orig_point, 3);
  EXPECT_EQ(f.dest_zone, 1);
  EXPECT_EQ(f.dest_point, 4);
  EXPECT_EQ(f.attr, 0x0103);
  EXPECT_EQ(f.reply_to, 0);  // rather than a wrong message
  EXPECT_EQ(f.next_reply, 44);
  EXPECT_EQ(f.date, "16 Dec 26  07:05:06");  // made from date_written
  EXPECT_EQ(f.times_read, 5);                // kept
  EXPECT_EQ(f.cost, 6);
  // date_written still holds the December stamp, so this shows that a date text, when there is
  // one, wins over the stamp.
  mb::set_field(h.fts_date, "02 Feb 02  02:02:02");
  from_msg_header(h, &f);
  EXPECT_EQ(f.date, "02 Feb 02  02:02:02");
  EXPECT_EQ(fts_date_text(0), "");
}

// Bodies holding a NUL are built with an explicit length, since a plain literal would end at that
// NUL. Only kludges ahead of the text count as control information: the PATH line after "Hello"
// stays in the text.
TEST(MsgfmtBody, SplitAndJoin) {
  struct {
    const char* name;
    std::string body, ctrl, text;
  } cases[] = {
      {"kludges and text", K + "MSGID: 1:2/3 4\r" + K + "PID: p\rHello\r" + K + "PATH: 2/3\r",
       K + "MSGID: 1:2/3 4" + K + "PID: p", "Hello\r" + K + "PATH: 2/3\r"},
      {"leftovers after the NUL", std::string("Text\0junk\x01more", 15), "", "Text"},
      {"no NUL at all", "Cut off", "", "Cut off"},
      {"empty", std::string("\0", 1), "", ""},
      {"AREA line is text here", "AREA:X\rBody", "", "AREA:X\rBody"},
  };
  for (const auto& c : cases) {
    Body b = split_body(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size()));
    EXPECT_EQ(b.ctrl, c.ctrl) << c.name;
    EXPECT_EQ(b.text, c.text) << c.name;
    // The joined bytes may differ from the input, as leftovers are dropped and "Cut off" gains a
    // NUL. The second split is therefore compared with the first, not with the original body.
    std::string joined = join_body(b.ctrl, b.text);
    EXPECT_EQ(joined.back(), '\0');
    Body again = split_body(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(joined.data()), joined.size()));
    EXPECT_EQ(again.ctrl, b.ctrl) << c.name;
    EXPECT_EQ(again.text, b.text) << c.name;
  }
  // Each token gets its \x01 and \r, four bytes apiece here, and the text is cut at its NUL: 4 + 4
  // + "T" + NUL = 10 bytes.
  EXPECT_EQ(join_body(K + "A1" + K + "B2", std::string("T\0x", 3)),
            std::string("\x01" "A1\r\x01" "B2\rT\0", 10));
}

}  // namespace
