// Packet headers and the packet reader, on packets built in memory, on
// packet files, and on packets written by crashmail's crashwrite.
#include "vortel/pkt/v_pkt.h"
#include "vortel/pkt/v_pkt_read.h"
#include "vortel/pkt/v_pkt_report.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/stamp.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

using vt_test::log_capture;
using vt_test::scratch_dir;

// Tests change the global configuration (passwords, flags), so each one starts from the defaults
// with 2:5020/1 as the sole local address, and the teardown releases it all. The zone matters as
// well as the node: a packet header with zone 0 takes its zone from this address, which is why the
// normalising test expects 2.
class PktTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.def_addr = {2, 5020, 1, 0};
    config.addrs = {config.def_addr};
  }
  void TearDown() override { release_config(); }
};

std::string ctrl_token(const char* ctrl, const char* name) {
  char* t = GETCTRLTOKEN(ctrl, name);
  if (t == nullptr) return "<none>";
  // The copy has to be made before the token is released on the next line.
  std::string s(t);
  MSGFREECTRLTOKEN(t);
  return s;
}

// A message for append_packed_msg.
msg_header make_msg(const char* from, const char* to, const char* subject, const char* date,
                    msg_addr orig, msg_addr dest, uint16_t attr = 0) {
  // Value-initialising clears the whole structure, so whatever is not set below, such as the
  // written and arrived dates, is zero.
  msg_header h{};
  mb::set_field(h.from_name, from);
  mb::set_field(h.to_name, to);
  mb::set_field(h.subject, subject);
  mb::set_field(h.fts_date, date);
  h.orig_addr = orig;
  h.dest_addr = dest;
  h.attr = attr;
  return h;
}

// Builds an encoded header without a password and with a fixed date, so the packets built on it do
// not depend on the clock. Messages are appended straight after these 58 bytes.
std::vector<uint8_t> header_bytes(const fido_addr& from, const fido_addr& to) {
  pkt_header h;
  plat::TimeParts t;
  t.year = 2026, t.month = 12, t.day = 16, t.hour = 7, t.minute = 8, t.second = 9;
  fill_pkt_header(h, from, to, t, "");
  std::vector<uint8_t> out(kPktHeaderSize);
  encode(h, std::span<uint8_t, kPktHeaderSize>(out.data(), kPktHeaderSize));
  return out;
}

// Reads every message of `bytes` (a whole packet) with a reader of `capacity`.
struct read_result {
  std::vector<std::string> subjects;  // "<long>" for a skipped message
  std::vector<uint64_t> ends;         // msg_end after each message
  int last = 0;
  bool bad = false, long_msg = false;
};

// Drives read_packed_msg until it returns -1. A return of 1 does not stop the loop, because the
// reader has already moved past the long message and can go on with the next one.
read_result read_all(const std::vector<uint8_t>& bytes, size_t capacity = 8000) {
  pkt_reader reader(capacity);
  // The source starts after the header and reset() below is told offset 58. The two must agree, as
  // every offset the reader reports is counted from that number.
  pkt_memory_source src{std::span<const uint8_t>(bytes).subspan(kPktHeaderSize)};
  pkt_context pc;
  pc.path = "in/test.pkt";
  pc.reader = &reader;
  decode(bytes, &pc.header);
  normalize_pkt_header(pc.header);
  reader.reset(&src, kPktHeaderSize);
  read_result r;
  // The bound keeps a reader that fails to advance from hanging the test; `last` then stays at 0
  // or 1 instead of -1.
  for (int i = 0; i < 1000; ++i) {
    int rc = read_packed_msg(pc);
    r.last = rc;
    if (rc < 0) break;
    r.subjects.push_back(rc == 1 ? "<long>" : mb::field_text(pc.msg.subject));
    r.ends.push_back(pc.msg_end);
  }
  // A return of -1 means either the end or damage, and `bad` tells them apart. The flags are
  // collected after the last read, so a long message in the middle must leave `long_msg` set even
  // when later messages read normally.
  r.bad = pc.bad;
  r.long_msg = pc.long_msg;
  return r;
}

const msg_addr kFrom{2, 5020, 100, 0}, kTo{2, 5020, 1, 0};

// ------------------------------------------------------------ headers

TEST_F(PktTest, FillHeaderGoldenBytes) {
  pkt_header h;
  plat::TimeParts t;
  // Months are counted from 1 here but from 0 in the header, so 12 becomes the byte 11 at offset
  // 6.
  t.year = 2026, t.month = 12, t.day = 16, t.hour = 7, t.minute = 8, t.second = 9;
  fill_pkt_header(h, {2, 5020, 100, 3}, {1, 234, 5, 6}, t, "Secret");
  std::array<uint8_t, kPktHeaderSize> b{};
  encode(h, b);
  // Numbers are stored low byte first: net 5020 is 0x139C and appears as 0x9C, 0x13. The
  // capability word 0x0001 is at offset 44 and its byte-swapped copy 0x0100 at offset 40, the pair
  // that normalize_pkt_header compares. Zones occur twice, at 34 and at 46, for the old and the
  // newer layout.
  const std::array<uint8_t, kPktHeaderSize> golden = {
      100, 0, 5, 0, 0xEA, 0x07, 11, 0, 16, 0, 7, 0, 8, 0, 9, 0, 0, 0, 2, 0,   // 0-19
      0x9C, 0x13, 0xEA, 0, 0xFE, 1, 'S', 'e', 'c', 'r', 'e', 't', 0, 0,        // 20-33
      2, 0, 1, 0, 0x9C, 0x13, 0x00, 0x01, 0, 11, 1, 0,                         // 34-45
      2, 0, 1, 0, 3, 0, 6, 0, 'X', 'P', 'K', 'T'};                             // 46-57
  EXPECT_EQ(b, golden);

  // Eight characters fill the field without a terminator; more are cut.
  fill_pkt_header(h, {2, 5020, 100, 0}, {1, 2, 3, 0}, t, "ABCDEFGHIJ");
  // The string is built from the bounds of the field because a full password has no NUL; reading
  // it as a C string would run on into the zone bytes.
  EXPECT_EQ(std::string(h.password.begin(), h.password.end()), "ABCDEFGH");
}

TEST_F(PktTest, PasswordLookupLastStatementFirstAndCheckZones) {
  // Index 0 is the statement declared last.
  config.passwords = {{{3, 10, 20, 0}, "zone3"}, {{1, 10, 20, 0}, "zone1"},
                      {{1, 10, 21, 0}, "other"}};
  // The search takes the first match in index order. With zones ignored, the zone 3 entry at index
  // 0 already fits 10/20, so it wins although the address asked for is in zone 1.
  EXPECT_EQ(pkt_password_for({1, 10, 20, 0}), "zone3");  // zones not compared
  // With zones compared, index 0 fails (3 against 1) and the search goes on to index 1.
  config.flag |= FLAG_CHECKZONES;
  EXPECT_EQ(pkt_password_for({1, 10, 20, 0}), "zone1");
  EXPECT_EQ(pkt_password_for({0, 10, 20, 0}), "zone3");  // zone 0 matches any
  EXPECT_EQ(pkt_password_for({1, 10, 20, 1}), "");       // points must agree
  EXPECT_EQ(pkt_password_for({1, 10, 22, 0}), "");

  pkt_header h;
  // The password put into an outgoing header is looked up by destination: 1:10/21 finds "other",
  // while the sender 1:1/1 has no entry.
  write_pkt_header(h, {1, 1, 1, 0}, 1, 10, 21, 0);
  EXPECT_EQ(std::string(h.password.begin(), h.password.begin() + 5), "other");
  EXPECT_EQ(h.dest_node, 21);
  // No time is passed to write_pkt_header, so the date can only be checked within bounds; 11 is
  // December in the header's count from 0.
  EXPECT_GE(h.year, 2024);
  EXPECT_LE(h.month, 11);
}

// A header counts as type 2+ when bit 0 of the capability word is set and the other word is its
// byte-swapped copy. For example 0x0003 with 0x0300 qualifies, since swapping 0x0300 gives 0x0003,
// while 0x0002 with 0x0200 matches but lacks bit 0. The zone fields hold different numbers, 7 and
// 9, so the result shows which pair was used.
TEST_F(PktTest, NormalizeClassifiesAndFillsZones) {
  struct Case {
    uint16_t cap_word, cap_valid, zone46, zone34;
    int type2plus;
    uint16_t want_zone, want_point, want_minor;
  } cases[] = {
      {0x0001, 0x0100, 7, 9, 1, 7, 3, 11},   // type 2+: points and zones kept
      {0x0001, 0x0000, 7, 9, 0, 9, 0, 0},    // copy missing: old style
      {0x0003, 0x0300, 7, 9, 1, 7, 3, 11},   // other capability bits: still 2+
      {0x0002, 0x0200, 7, 9, 0, 9, 0, 0},    // valid copy but bit 0 clear
      {0x0000, 0x0000, 7, 0, 0, 2, 0, 0},    // old style, zone 0: primary zone
      {0x0001, 0x0100, 0, 9, 1, 2, 3, 11},   // 2+, zone 0: primary zone
  };
  for (const Case& c : cases) {
    pkt_header h;
    h.cap_word = c.cap_word, h.cap_valid = c.cap_valid;
    h.orig_zone = h.dest_zone = c.zone46;
    h.orig_zone_old = h.dest_zone_old = c.zone34;
    h.orig_point = h.dest_point = 3;
    h.rev_minor = 11;
    EXPECT_EQ(normalize_pkt_header(h), c.type2plus) << c.cap_word << "/" << c.cap_valid;
    EXPECT_EQ(h.orig_zone, c.want_zone);
    EXPECT_EQ(h.dest_zone, c.want_zone);
    EXPECT_EQ(h.orig_point, c.want_point);
    EXPECT_EQ(h.dest_point, c.want_point);
    EXPECT_EQ(h.rev_minor, c.want_minor);
    // Afterwards the capability word is a plain 1 or 0, so 0x0003 is reduced to 1.
    // report_pkt_header relies on this when it chooses between "2+" and "StoneAge", so it must be
    // given a normalised header.
    EXPECT_EQ(h.cap_word, c.type2plus);
  }
}

TEST_F(PktTest, ReportWritesTheTwoLines) {
  log_capture log;
  pkt_header h;
  plat::TimeParts t;
  t.year = 2026, t.month = 3, t.day = 5, t.hour = 14, t.minute = 3, t.second = 22;
  fill_pkt_header(h, {2, 5020, 100, 3}, {2, 5020, 1, 0}, t, "");
  h.product_lo = 0x0C;  // a listed product
  normalize_pkt_header(h);
  report_pkt_header("/var/spool/in/0000ABcd.pkt", h);
  h.product_lo = 0xFE;  // beyond the list: hex
  // A major revision above 10 is divided by ten, so 25 is shown as 2.
  h.rev_major = 25;     // shown divided by ten
  // Spoiling the copy makes the second normalising treat the header as old style. It clears the
  // minor revision and the point, which is why the second report shows 2.00 and 100.0 where the
  // first shows 1.11 and 100.3.
  h.cap_valid = 0;
  normalize_pkt_header(h);
  report_pkt_header("x.pkt", h);
  std::string text = log.text();
  // The stored month 2 is printed with one added, as 03, and the year is cut to two digits, 2026 %
  // 100 = 26.
  EXPECT_NE(text.find(" /var/spool/in/0000ABcd.pkt, 03/05/26, 14:03:22, by FrontDoor 1.11\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Orig=2:5020/100.3, Dest=2:5020/1.0, Type=2+\n"), std::string::npos);
  EXPECT_NE(text.find(" x.pkt, 03/05/26, 14:03:22, by fe 2.00\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Orig=2:5020/100.0, Dest=2:5020/1.0, Type=StoneAge\n"), std::string::npos);

  EXPECT_STREQ(pkt_product_name(0), "Fido");
  // 0x92 is 146, the last index of the 147-entry table. The checks below take an empty slot inside
  // the table and the first code past it, 147 or 0x93; both fall back to hex digits.
  EXPECT_STREQ(pkt_product_name(0x92), "AlMAIL");
  EXPECT_EQ(pkt_product_name(0x7A), nullptr);
  EXPECT_EQ(pkt_product_text(0x7A), "7a");
  EXPECT_EQ(pkt_product_text(147), "93");
}

// The check looks up the sender's address and returns 1 for a match or when no entry exists, so an
// unknown sender is accepted. Once there is an entry, an empty password in the packet is refused.
TEST_F(PktTest, PasswordCheck) {
  config.passwords = {{{2, 5020, 100, 0}, "Secret"}};
  struct Case {
    fido_addr sender;
    const char* pwd;
    int want;
  } cases[] = {
      {{2, 5020, 100, 0}, "Secret", 1},
      {{2, 5020, 100, 0}, "sECRET", 1},    // letter case does not count
      {{2, 5020, 100, 0}, "Secret1", 0},
      {{2, 5020, 100, 0}, "", 0},
      {{2, 5020, 101, 0}, "", 1},          // no entry for the sender
      {{2, 5020, 100, 1}, "", 1},          // a point of it is another sender
  };
  for (const Case& c : cases) {
    log_capture log;
    pkt_header h;
    plat::TimeParts t;
    fill_pkt_header(h, c.sender, {2, 5020, 1, 0}, t, c.pwd);
    EXPECT_EQ(check_pkt_password(h), c.want) << c.pwd;
    std::string text = log.text();
    // The log line must appear exactly when the check fails, so this also catches a complaint
    // about an accepted packet.
    EXPECT_EQ(text.find("Bad pwd in packet") != std::string::npos, c.want == 0);
    // Neither password reaches the log.
    EXPECT_EQ(text.find("Secret"), std::string::npos);
    // Searching for an empty string succeeds at position 0 in any text, so the check would fail
    // for the cases without a password.
    if (*c.pwd) {
      EXPECT_EQ(text.find(c.pwd), std::string::npos);
    }
  }
}

// ------------------------------------------------------------ reading

TEST_F(PktTest, ReadsMessagesWithKludgesAddressesAndAttributes) {
  // The sender's point 7 is in the packet header alone; the message is built with point 0 in
  // `kFrom`. Seeing 7 after the read proves that the point was filled in from the header.
  std::vector<uint8_t> p = header_bytes({2, 5020, 100, 7}, {2, 5020, 1, 0});
  msg_header echo = make_msg("Joe Smith", "All", "Hello", "16 Dec 26  07:08:09", kFrom, kTo,
                             0x0001 | 0x0008 | 0x0100);  // Private, Sent, Local
  append_packed_msg(p, echo,
                    "AREA:TEST.ECHO\r\x01MSGID: 2:5020/100.7 1234abcd\rBody line\r"
                    "SEEN-BY: 5020/1 100\r\x01PATH: 5020/100\r");
  msg_header net = make_msg("Ann", "Bob", "Netmail", "16 Dec 26  07:08:10", {2, 5020, 100, 0},
                            {2, 234, 5, 0}, 0x0002 | 0x0020);  // Crash, In transit
  // INTL names the destination first and the origin second, and TOPT carries the destination
  // point. Neither zone nor point has a place in the packed message header, so these lines must
  // supply them.
  append_packed_msg(p, net, "\x01INTL 1:234/5 2:5020/100\r\x01TOPT 6\rHi Bob\r");
  append_pkt_terminator(p);

  pkt_reader reader(8000);
  pkt_memory_source src{std::span<const uint8_t>(p).subspan(kPktHeaderSize)};
  pkt_context pc;
  pc.reader = &reader;
  decode(p, &pc.header);
  // The test stops here if the header is not type 2+, because normalising would then clear point 7
  // and the later address checks would fail for a misleading reason.
  ASSERT_EQ(normalize_pkt_header(pc.header), 1);
  reader.reset(&src, kPktHeaderSize);

  ASSERT_EQ(read_packed_msg(pc), 0);
  EXPECT_EQ(mb::field_text(pc.msg.from_name), "Joe Smith");
  EXPECT_EQ(mb::field_text(pc.msg.to_name), "All");
  EXPECT_EQ(mb::field_text(pc.msg.fts_date), "16 Dec 26  07:08:09");
  EXPECT_EQ(ctrl_token(pc.ctrl.get(), "AREA"), "AREA:TEST.ECHO");
  EXPECT_EQ(ctrl_token(pc.ctrl.get(), "MSGID"), "MSGID: 2:5020/100.7 1234abcd");
  // The leading kludges, including the AREA line, have moved to `ctrl`. The PATH line comes after
  // body text, so it stays in the text with its \x01 byte.
  EXPECT_EQ(std::string(pc.text, pc.text_len),
            "Body line\rSEEN-BY: 5020/1 100\r\x01PATH: 5020/100\r");
  EXPECT_EQ(pc.text[pc.text_len], '\0');
  // Echomail: zones and points from the packet header, no INTL applied.
  EXPECT_EQ(pc.msg.orig_addr.zone, 2);
  EXPECT_EQ(pc.msg.orig_addr.node, 100);
  EXPECT_EQ(pc.msg.orig_addr.point, 7);
  EXPECT_EQ(pc.msg.attr, 0x0001u);  // Sent and Local dropped
  stamp want = make_stamp(2026, 12, 16, 7, 8, 9);
  // The packed value has the date in its low 16 bits and the time in its high 16 bits.
  EXPECT_EQ(pc.msg.date_written, uint32_t(want.date) | uint32_t(want.time) << 16);
  EXPECT_NE(pc.msg.date_arrived, 0u);

  // This call replaces msg, ctrl and text in the same context, so every check on the first message
  // has to come before it.
  ASSERT_EQ(read_packed_msg(pc), 0);
  EXPECT_EQ(mb::field_text(pc.msg.subject), "Netmail");
  EXPECT_EQ(std::string(pc.text, pc.text_len), "Hi Bob\r");
  // Netmail: INTL gives the zones, TOPT the destination point.
  EXPECT_EQ(pc.msg.dest_addr.zone, 1);
  EXPECT_EQ(pc.msg.dest_addr.net, 234);
  EXPECT_EQ(pc.msg.dest_addr.point, 6);
  EXPECT_EQ(pc.msg.orig_addr.zone, 2);
  EXPECT_EQ(pc.msg.attr, 0x0002u);

  EXPECT_EQ(read_packed_msg(pc), -1);
  EXPECT_FALSE(pc.bad);
  // Meeting the end leaves `msg_end` where the last message stopped, which is the start of the
  // two-byte terminator.
  EXPECT_EQ(pc.msg_end, p.size() - 2);
}

TEST_F(PktTest, EndOfPacketAndGrungedHeaders) {
  std::vector<uint8_t> base = header_bytes({2, 5020, 100, 0}, {2, 5020, 1, 0});
  append_packed_msg(base, make_msg("A", "B", "one", "01 Jan 26  00:00:00", kFrom, kTo), "x\r");
  // The base packet has one good message and no terminator, so each tail begins exactly where the
  // reader looks for the next message. This is also the offset that a grunged report must give.
  const size_t after = base.size();
  struct Case {
    std::vector<uint8_t> tail;
    bool bad;
  } cases[] = {
      {{}, false},                                   // no terminator at all
      {{0x00, 0x00}, false},                         // terminator
      {{0x02}, false},                               // 1 to 3 stray bytes
      {{0x02, 0x00, 0x05}, false},
      {{0x00, 0x00, 0x41, 0x42, 0x43, 0x44}, false}, // terminator, then junk
      {{0x02, 0x00, 0x05, 0x00}, true},              // 4 to 13 bytes: grunged
      {{0x02, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
      {{0x03, 0x00, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0}, true},  // message type 3
  };
  // Two zero bytes end the packet whatever follows them: the terminator with four junk bytes is
  // six bytes long, yet it is not damage. Otherwise fewer than 4 bytes are ignored, 4 to 13 are a
  // broken header, and a full 14 bytes with a type other than 2 is damage too.
  for (const Case& c : cases) {
    std::vector<uint8_t> p = base;
    p.insert(p.end(), c.tail.begin(), c.tail.end());
    log_capture log;
    read_result r = read_all(p);
    // Damage in the tail must not cost the good message in front of it.
    EXPECT_EQ(r.subjects, std::vector<std::string>{"one"}) << c.tail.size();
    EXPECT_EQ(r.last, -1);
    EXPECT_EQ(r.bad, c.bad) << c.tail.size();
    char want[64];
    std::snprintf(want, sizeof want, "Grunged: in/test.pkt, offset=%zx hex", after);
    EXPECT_EQ(log.text().find(want) != std::string::npos, c.bad) << c.tail.size();
  }
}

TEST_F(PktTest, TooLongTextIsSkippedAndTheNextMessageRead) {
  // The smallest capacity the reader supports. A text fits when its length including the NUL is at
  // most this: 7999 characters and a NUL make 8000 and are read, one more character makes 8001 and
  // the message is skipped. The last case, 24005 bytes, makes the skip run through several buffer
  // loads.
  const size_t cap = 8000;
  // Text lengths with their NUL, around the capacity of the text area.
  struct Case {
    size_t len_with_nul;
    bool skipped;
  } cases[] = {{cap - 1, false}, {cap, false}, {cap + 1, true}, {3 * cap + 5, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> p = header_bytes({2, 5020, 100, 0}, {2, 5020, 1, 0});
    append_packed_msg(p, make_msg("A", "B", "first", "01 Jan 26  00:00:00", kFrom, kTo), "a\r");
    std::string big(c.len_with_nul - 1, 'x');
    append_packed_msg(p, make_msg("A", "B", "big", "01 Jan 26  00:00:00", kFrom, kTo), big);
    size_t after_big = p.size();
    append_packed_msg(p, make_msg("A", "B", "next", "01 Jan 26  00:00:00", kFrom, kTo), "b\r");
    append_pkt_terminator(p);

    log_capture log;
    read_result r = read_all(p, cap);
    std::vector<std::string> want = {"first", c.skipped ? "<long>" : "big", "next"};
    EXPECT_EQ(r.subjects, want) << c.len_with_nul;
    // Skipped bytes must be counted like read ones. Were they not, the offset after the long
    // message would be too low, and a toss resumed from it would start inside the text.
    EXPECT_EQ(r.ends[1], after_big) << "true offset after the message";
    EXPECT_EQ(r.long_msg, c.skipped);
    EXPECT_FALSE(r.bad);
    EXPECT_EQ(log.text().find("Msg too long to toss:  skipping to next msg.") != std::string::npos,
              c.skipped);
  }
}

TEST_F(PktTest, DamagedStringsAndTruncatedMessages) {
  std::vector<uint8_t> good = header_bytes({2, 5020, 100, 0}, {2, 5020, 1, 0});
  append_packed_msg(good, make_msg("A", "B", "one", "01 Jan 26  00:00:00", kFrom, kTo), "x\r");
  // Start of the second message. Each damage below lies further in, but the log must give this
  // offset, not the place where reading failed.
  const size_t at = good.size();
  std::vector<uint8_t> next = good;
  append_packed_msg(next, make_msg("A", "B", "two", "01 Jan 26  00:00:00", kFrom, kTo),
                    "the text of two\r");

  struct Case {
    const char* what;
    std::vector<uint8_t> packet;
  };
  std::vector<Case> cases;
  // A subject with no NUL anywhere in the reader's whole area.
  {
    std::vector<uint8_t> p = next;
    // Keeps the 14-byte header and the date, whose 19 characters and NUL take 20 bytes. The bytes
    // added next are the to-name "B", the from-name "A" and an unterminated subject; its 20000
    // bytes exceed the 8000-byte area, so the search fails on a full buffer and not at the end of
    // the data.
    p.resize(at + 14 + 20);  // header and date only
    p.insert(p.end(), {'B', 0, 'A', 0});
    p.insert(p.end(), 20000, 'S');
    cases.push_back({"endless subject", p});
  }
  // The file ends inside the text, inside a name, inside the fixed header.
  cases.push_back({"cut in text", std::vector<uint8_t>(next.begin(), next.end() - 5)});
  // Header and date take 34 bytes, so one more byte leaves the "B" of the to-name without its NUL,
  // and the data runs out before the string ends.
  cases.push_back({"cut in name", std::vector<uint8_t>(next.begin(), next.begin() + at + 14 + 21)});

  for (const Case& c : cases) {
    log_capture log;
    read_result r = read_all(c.packet);
    EXPECT_EQ(r.subjects, std::vector<std::string>{"one"}) << c.what;
    EXPECT_TRUE(r.bad) << c.what;
    char want[64];
    std::snprintf(want, sizeof want, "Grunged: in/test.pkt, offset=%zx hex", at);
    EXPECT_NE(log.text().find(want), std::string::npos) << c.what;
  }
}

TEST_F(PktTest, StringsAreCutToTheirFieldsAndAnEmptyDateIsFilled) {
  std::vector<uint8_t> p = header_bytes({2, 5020, 100, 0}, {2, 5020, 1, 0});
  // Both are longer than what is kept, 71 characters of a subject and 35 of a name. The reader
  // must still consume each string up to its NUL, or the rest of one would be read as the start of
  // the next.
  std::string subject(100, 's'), name(50, 'n');
  // Built by hand: append_packed_msg cannot carry over-long fields.
  std::array<uint8_t, kPackedMsgHeaderSize> mh{};
  encode(packed_msg_header{2, 100, 1, 5020, 5020, 0, 0}, mh);
  p.insert(p.end(), mh.begin(), mh.end());
  // The strings follow the fixed header in the order date, to-name, from-name, subject, text.
  for (const std::string& s : {std::string("Mon 01 Jan 2026 12:00:00 and more"), name, name,
                               subject, std::string("text\r")}) {
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
  }
  encode(packed_msg_header{2, 100, 1, 5020, 5020, 0, 0}, mh);
  p.insert(p.end(), mh.begin(), mh.end());
  for (int i = 0; i < 5; ++i) p.push_back(0);  // every string empty
  append_pkt_terminator(p);

  pkt_reader reader(8000);
  pkt_memory_source src{std::span<const uint8_t>(p).subspan(kPktHeaderSize)};
  pkt_context pc;
  pc.reader = &reader;
  decode(p, &pc.header);
  normalize_pkt_header(pc.header);
  reader.reset(&src, kPktHeaderSize);
  ASSERT_EQ(read_packed_msg(pc), 0);
  EXPECT_EQ(mb::field_text(pc.msg.subject), subject.substr(0, 71));
  EXPECT_EQ(mb::field_text(pc.msg.from_name), name.substr(0, 35));
  // The date is cut to 19 characters, which end just after "12:".
  EXPECT_EQ(mb::field_text(pc.msg.fts_date), "Mon 01 Jan 2026 12:");

  ASSERT_EQ(read_packed_msg(pc), 0);
  EXPECT_FALSE(mb::field_text(pc.msg.fts_date).empty());  // the arrival time
  // The arrival time fills the text of the date but not the packed value, so a message without a
  // date can still be recognised by `date_written`.
  EXPECT_EQ(pc.msg.date_written, 0x0021u);                // the null date
  EXPECT_EQ(pc.text_len, 0u);
  EXPECT_EQ(read_packed_msg(pc), -1);
}

TEST_F(PktTest, FileReaderResumesAtAStoredOffset) {
  scratch_dir dir;
  std::vector<uint8_t> p = header_bytes({2, 5020, 100, 0}, {2, 5020, 1, 0});
  std::vector<size_t> starts;
  for (int i = 0; i < 40; ++i) {
    starts.push_back(p.size());
    // Texts grow from 300 to 4083 characters, about 87 thousand in all against an 8000-byte area.
    // Message starts and ends therefore fall at many different places in the buffer.
    std::string text(300 + 97 * i, 'a' + i % 26);
    append_packed_msg(p, make_msg("A", "B", std::to_string(i).c_str(), "01 Jan 26  00:00:00",
                                  kFrom, kTo), text);
  }
  append_pkt_terminator(p);
  vt_test::write_file(dir.path() / "a.pkt", std::string_view(reinterpret_cast<const char*>(p.data()), p.size()));

  // A small area, so the reader refills many times.
  pkt_reader reader(8000);
  // The second round resumes at message 17 with the same reader, so reset() must drop the buffered
  // bytes and the end-of-file state left by the first round.
  for (size_t from : {size_t{0}, size_t{17}}) {
    plat::File f;
    ASSERT_TRUE(f.open(dir / "a.pkt", plat::OpenMode::kRead).ok());
    // The file position and the offset given to reset() must be the same. The reader does not
    // seek; it takes the offset on trust and adds to it what it reads.
    ASSERT_TRUE(f.seek(starts[from]).ok());
    pkt_file_source src(f);
    pkt_context pc;
    pc.reader = &reader;
    decode(p, &pc.header);
    reader.reset(&src, starts[from]);
    for (size_t i = from; i < starts.size(); ++i) {
      ASSERT_EQ(read_packed_msg(pc), 0) << i;
      EXPECT_EQ(mb::field_text(pc.msg.subject), std::to_string(i));
      EXPECT_EQ(pc.text_len, 300 + 97 * i);
      EXPECT_EQ(pc.msg_end, i + 1 < starts.size() ? starts[i + 1] : p.size() - 2);
    }
    EXPECT_EQ(read_packed_msg(pc), -1);
    EXPECT_FALSE(pc.bad);
  }
}

// ------------------------------------------------------------ interop

// Packets written by crashmail's crashwrite read back with their header,
// kludges and text intact.
TEST_F(PktTest, ReadsPacketsWrittenByCrashwrite) {
  if (!plat::is_file("/usr/bin/crashwrite")) GTEST_SKIP() << "crashwrite is not installed";
  struct Case {
    bool echo;
    std::vector<std::string> args;
  } cases[] = {
      {true, {"AREA", "TEST.ECHO", "TOADDR", "2:5020/1", "ORIGIN", "Test origin"}},
      {false, {"TONAME", "Ann Other", "TOADDR", "1:234/5.6"}},
  };
  for (const Case& c : cases) {
    scratch_dir dir;
    vt_test::write_file(dir.path() / "body.txt", std::string_view(reinterpret_cast<const char*>("First line\nSecond line\n"), 23));
    std::vector<std::string> argv = {"crashwrite", "DIR", dir.path().string(), "FROMNAME",
                                     "Joe Smith", "FROMADDR", "2:5020/100.3", "SUBJECT",
                                     "Interop subject", "TEXT", dir / "body.txt", "PASSWORD",
                                     "Pw1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    plat::RunOptions ro;
    ro.stdout_to_null = true;
    ro.cwd = dir.path().string();
    ASSERT_TRUE(plat::run_program(argv, ro).ok());
    std::vector<plat::FileInfo> pkts;
    // The packet's name is chosen by the program, so it is found by listing the directory, which
    // must hold exactly one packet.
    ASSERT_TRUE(plat::list_dir(dir.path().string(), "*.pkt", &pkts).ok());
    ASSERT_EQ(pkts.size(), 1u);

    plat::File f;
    ASSERT_TRUE(f.open(dir / pkts[0].name, plat::OpenMode::kRead).ok());
    std::array<uint8_t, kPktHeaderSize> hb{};
    ASSERT_TRUE(f.read_exact_at(0, hb).ok());
    // The header was read at an explicit offset, so the file is positioned here for the source,
    // which reads from the current position.
    ASSERT_TRUE(f.seek(kPktHeaderSize).ok());
    pkt_reader reader(65536);
    pkt_file_source src(f);
    pkt_context pc;
    pc.reader = &reader;
    ASSERT_EQ(decode(hb, &pc.header), mb::Status::kOk);
    EXPECT_EQ(pc.header.pkt_type, 2);
    EXPECT_EQ(normalize_pkt_header(pc.header), 1);
    EXPECT_EQ(pkt_orig_addr(pc.header), (fido_addr{2, 5020, 100, 3}));
    // The packet carries "Pw1", so this match depends on ignoring letter case. The entry must name
    // the sender with its point 3; without a matching entry the check would return 1 and prove
    // nothing.
    config.passwords = {{{2, 5020, 100, 3}, "PW1"}};
    EXPECT_EQ(check_pkt_password(pc.header), 1);
    reader.reset(&src, kPktHeaderSize);

    ASSERT_EQ(read_packed_msg(pc), 0);
    EXPECT_EQ(mb::field_text(pc.msg.from_name), "Joe Smith");
    EXPECT_EQ(mb::field_text(pc.msg.subject), "Interop subject");
    EXPECT_NE(pc.msg.date_written, 0x0021u);
    std::string msgid = ctrl_token(pc.ctrl.get(), "MSGID");
    // The part after the address differs from run to run, so only the start is compared; rfind
    // with position 0 can match nowhere else.
    EXPECT_EQ(msgid.rfind("MSGID: 2:5020/100.3 ", 0), 0u) << msgid;
    std::string text(pc.text, pc.text_len);
    // The line feeds of body.txt arrive as carriage returns, the line ends of packed text.
    EXPECT_EQ(text.rfind("First line\rSecond line\r", 0), 0u) << text;
    if (c.echo) {
      EXPECT_EQ(ctrl_token(pc.ctrl.get(), "AREA"), "AREA:TEST.ECHO");
      EXPECT_NE(text.find(" * Origin: Test origin"), std::string::npos) << text;
    } else {
      EXPECT_EQ(mb::field_text(pc.msg.to_name), "Ann Other");
      EXPECT_EQ(pc.msg.dest_addr.zone, 1);
      EXPECT_EQ(pc.msg.dest_addr.net, 234);
      EXPECT_EQ(pc.msg.dest_addr.node, 5);
      EXPECT_EQ(pc.msg.dest_addr.point, 6);
      EXPECT_EQ(pc.msg.orig_addr.zone, 2);
      EXPECT_EQ(pc.msg.orig_addr.point, 3);
    }
    EXPECT_EQ(read_packed_msg(pc), -1);
    EXPECT_FALSE(pc.bad);
  }
}

}  // namespace

namespace {

// ------------------------------------------------------------ appending

pkt_end end_of(const scratch_dir& dir, const std::vector<uint8_t>& bytes) {
  const std::string path = dir.str() + "/p.pkt";
  vt_test::write_file(path, bytes);
  plat::File f;
  // The helper returns a value, and the ASSERT macros work only in functions returning void, so a
  // failed open is recorded here without leaving the function.
  EXPECT_TRUE(f.open(path, plat::OpenMode::kRead).ok());
  return find_pkt_end(f, bytes.size());
}

// The end is found by walking every message, also where a string or a text
// runs across the walker's 64 KiB reads; a cut anywhere is found at the start
// of the message it falls in.
TEST_F(PktTest, PacketEndAcrossLongTextsAndCuts) {
  scratch_dir dir;
  std::vector<uint8_t> p = header_bytes({2, 5020, 1, 0}, {2, 5020, 2, 0});
  std::vector<uint64_t> starts;
  // 70000 and 140000 characters cannot fit in one 64 KiB read, and the second needs at least
  // three. The short texts put whole messages close to one another between them.
  for (size_t len : {10u, 70000u, 65536u - 200u, 1u, 140000u, 300u}) {
    starts.push_back(p.size());
    append_packed_msg(p, make_msg("A", "B", "S", "", kFrom, kTo), std::string(len, 'x') + "\r");
  }
  const uint64_t term = p.size();
  append_pkt_terminator(p);

  pkt_end e = end_of(dir, p);
  EXPECT_EQ(e.kind, pkt_end::kWhole);
  EXPECT_EQ(e.at, term);

  // Cuts at, just after and inside each message, and inside the terminator.
  for (size_t i = 0; i < starts.size(); ++i) {
    const uint64_t next = i + 1 < starts.size() ? starts[i + 1] : term;
    // The cuts fall in the fixed header after one byte, in the strings behind the 14-byte header,
    // halfway through, and just before the final NUL. Each must give the message's own start, the
    // point up to which the packet is whole.
    for (uint64_t cut : {starts[i] + 1, starts[i] + 20, (starts[i] + next) / 2, next - 1}) {
      SCOPED_TRACE(cut);
      e = end_of(dir, std::vector<uint8_t>(p.begin(), p.begin() + static_cast<long>(cut)));
      EXPECT_EQ(e.kind, pkt_end::kTorn);
      EXPECT_EQ(e.at, starts[i]);
    }
  }
  // One zero byte is not a terminator, so the packet is torn, but the messages before `term` are
  // all complete.
  std::vector<uint8_t> half(p.begin(), p.end() - 1);
  e = end_of(dir, half);
  EXPECT_EQ(e.kind, pkt_end::kTorn);
  EXPECT_EQ(e.at, term);

  // Bytes behind the terminator; then a message type no packet has.
  std::vector<uint8_t> tail = p;
  tail.insert(tail.end(), {2, 0, 7});
  // Here find_pkt_end is stricter than read_packed_msg, which stops at the terminator and ignores
  // what follows. Extra bytes make the packet torn, with the end still given as the terminator's
  // start.
  e = end_of(dir, tail);
  EXPECT_EQ(e.kind, pkt_end::kTorn);
  EXPECT_EQ(e.at, term);
  std::vector<uint8_t> odd = p;
  // Changes the low byte of the fourth message's type from 2 to 3. Such a packet is foreign, not
  // torn, although the three messages before it are complete.
  odd[starts[3]] = 3;
  EXPECT_EQ(end_of(dir, odd).kind, pkt_end::kForeign);
  // Forty bytes do not even hold the 58-byte header, so this is foreign too and not a packet cut
  // short.
  EXPECT_EQ(end_of(dir, std::vector<uint8_t>(p.begin(), p.begin() + 40)).kind, pkt_end::kForeign);
}

}  // namespace
