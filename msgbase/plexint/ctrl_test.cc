// Control information: splitting kludges off a text, looking up, removing and
// converting tokens, and the zone/point kludges of FTS-4001, through the C
// entry points the callers use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/plexint/ctrl.h"
#include "msgbase/plexint/include/plexint.h"

namespace {

// "\x01" followed by a letter A-F would read as one hex escape; spell it out.
const std::string K = "\x01";

// Compares all four components, so a case also fails when a zone or point changes that the call
// should have left alone.
bool same(const msg_addr& a, const msg_addr& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// Each case names the input, the control text expected from it and the text expected to remain. A
// kludge line ends at CR or LF and takes the line feeds after it along, while the first line that
// does not start with 0x01 ends the split, so later kludges stay in the text.
TEST(CopyToControlBuf, SplitsLeadingKludgesOnly) {
  struct {
    const char* name;
    std::string text, ctrl, rest;
  } cases[] = {
      {"no kludges", "Hello\rWorld\r", "", "Hello\rWorld\r"},
      {"two kludges", K + "MSGID: 2:5020/1 1234abcd\r" + K + "PID: x 1\rHi\r",
       K + "MSGID: 2:5020/1 1234abcd" + K + "PID: x 1", "Hi\r"},
      {"area line first", "AREA:SOME.ECHO\r" + K + "MSGID: 1:1/1 1\rText",
       K + "AREA:SOME.ECHO" + K + "MSGID: 1:1/1 1", "Text"},
      {"area line not first stays text", K + "PID: a\rAREA:X\r", K + "PID: a", "AREA:X\r"},
      {"kludges after text stay", "Text\r" + K + "PATH: 5020/1\r", "",
       "Text\r" + K + "PATH: 5020/1\r"},
      {"CR LF line ends", K + "MSGID: 1:1/1 1\r\n" + K + "TZUTC: 0100\r\nBody\r\n",
       K + "MSGID: 1:1/1 1" + K + "TZUTC: 0100", "Body\r\n"},
      {"LF-only line ends do not swallow the text", K + "MSGID: 1:1/1 1\nBody\nMore\n",
       K + "MSGID: 1:1/1 1", "Body\nMore\n"},
      {"only kludges, no final CR", K + "CHRS: CP437 2", K + "CHRS: CP437 2", ""},
      {"empty kludge kept", K + "\r" + K + "PID: y\rT", K + K + "PID: y", "T"},
      {"empty text", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string buf = c.text;
    // The NUL lets the remainder be read as a C string below; the length passed in does not count
    // it.
    buf.push_back('\0');
    char* rest = nullptr;
    uint32_t len = static_cast<uint32_t>(c.text.size());
    char* ctrl = COPYTOCONTROLBUF(buf.data(), &rest, &len);
    ASSERT_NE(ctrl, nullptr) << c.name;
    EXPECT_EQ(std::string(ctrl), c.ctrl) << c.name;
    EXPECT_EQ(std::string(rest), c.rest) << c.name;
    // The length drops by the bytes split off. For "two kludges" it goes in as 39, the two lines
    // take 26 and 10, and 3 remain for "Hi\r".
    EXPECT_EQ(len, c.rest.size()) << c.name;
    MSGFREECTRLBUF(ctrl);
  }
}

TEST(CopyToControlBuf, StopsAtLengthAndFirstNul) {
  // Bytes after the text's NUL, or beyond the given length, are never kludges.
  std::string buf = K + "PID: a\rT";
  // The explicit count of 6 is needed because the bytes start with a NUL, at which a plain C
  // string would end.
  buf += std::string("\0\x01" "FAKE", 6);
  char* rest = nullptr;
  uint32_t len = static_cast<uint32_t>(buf.size());
  char* ctrl = COPYTOCONTROLBUF(buf.data(), &rest, &len);
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(std::string(ctrl), K + "PID: a");
  EXPECT_EQ(std::string(rest), "T");
  // The buffer holds 9 + 6 = 15 bytes and the kludge line takes 8 of them. The length is only
  // reduced by that offset, not cut at the NUL, so 7 is left.
  EXPECT_EQ(len, 1u + 6u);  // what remains of the given length
  MSGFREECTRLBUF(ctrl);

  std::string cut = K + "PID: a\r" + K + "MSGID: b 1\rT";
  cut.push_back('\0');
  // 0x01, the six characters "PID: a" and the CR make 8 bytes, so the second 0x01 at offset 8 is
  // outside the view.
  len = 8;  // only the first kludge line lies within the length
  ctrl = COPYTOCONTROLBUF(cut.data(), &rest, &len);
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(std::string(ctrl), K + "PID: a");
  EXPECT_EQ(len, 0u);
  MSGFREECTRLBUF(ctrl);

  // A NUL inside a kludge line ends the line and the text there.
  std::string inside = K + "PID: a";
  inside += std::string("\0\x01" "FAKE\rT", 8);
  len = static_cast<uint32_t>(inside.size());
  ctrl = COPYTOCONTROLBUF(inside.data(), &rest, &len);
  ASSERT_NE(ctrl, nullptr);
  EXPECT_EQ(std::string(ctrl), K + "PID: a");
  // The line ends at the NUL at offset 7, which is not stepped over as a CR would be. The pointer
  // is compared because a string read from there would just be empty.
  EXPECT_EQ(rest, inside.data() + 7);
  EXPECT_EQ(len, 8u);
  MSGFREECTRLBUF(ctrl);
}

TEST(CtrlToken, LookupMatchesWholeKeyword) {
  // The two longer names come before REPLY, so a lookup by mere prefix would return the REPLYTO
  // line for "REPLY".
  const std::string ctrl = K + "REPLYTO 2:5020/9 UUCP" + K + "REPLYADDR x@y" + K +
                           "REPLY: 2:5020/1 0000abcd" + K + "MSGID: 2:5020/2 12345678" + K +
                           "INTL 1:2/3 2:5020/1" + K + "AREA:FOO";
  struct {
    const char* name;
    const char* want;  // nullptr = none
  } cases[] = {
      {"REPLY", "REPLY: 2:5020/1 0000abcd"},
      {"REPLYTO", "REPLYTO 2:5020/9 UUCP"},
      {"MSGID", "MSGID: 2:5020/2 12345678"},
      {"INTL", "INTL 1:2/3 2:5020/1"},
      {"AREA", "AREA:FOO"},
      {"MSG", nullptr},
      {"PID", nullptr},
      {"msgid", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    char* tok = GETCTRLTOKEN(ctrl.c_str(), c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(tok, nullptr) << c.name;
    } else {
      ASSERT_NE(tok, nullptr) << c.name;
      EXPECT_STREQ(tok, c.want);
    }
    // Runs for the cases without a match too, as the free function accepts NULL.
    MSGFREECTRLTOKEN(tok);
  }
  EXPECT_EQ(GETCTRLTOKEN(nullptr, "MSGID"), nullptr);
  EXPECT_EQ(NUMKLUDGES(ctrl.c_str()), 6u);
  EXPECT_EQ(NUMKLUDGES(""), 0u);
  EXPECT_EQ(NUMKLUDGES(nullptr), 0u);
}

// Covers a match at the front, at the end, on both sides of a kept token, as the only token, and
// none at all.
TEST(CtrlToken, RemoveEditsInPlace) {
  struct {
    std::string ctrl, name, want;
  } cases[] = {
      {K + "AREA:X" + K + "MSGID: a 1", "AREA", K + "MSGID: a 1"},
      {K + "MSGID: a 1" + K + "AREA:X", "AREA", K + "MSGID: a 1"},
      {K + "VIA a" + K + "PID: p" + K + "VIA b", "VIA", K + "PID: p"},
      {K + "REPLYTO x" + K + "REPLY: y 1", "REPLY", K + "REPLYTO x"},
      {K + "PID: p", "MSGID", K + "PID: p"},
      {K + "INTL 1:1/1 1:1/2", "INTL", ""},
  };
  for (const auto& c : cases) {
    std::string buf = c.ctrl;
    buf.push_back('\0');
    REMOVEFROMCTRL(buf.data(), c.name.c_str());
    // Read through c_str() because the buffer keeps its old size. In the first case the kept 11
    // bytes move to the front, a NUL follows them, and stale bytes remain behind it.
    EXPECT_EQ(std::string(buf.c_str()), c.want) << c.ctrl;
  }
  REMOVEFROMCTRL(nullptr, "AREA");  // harmless
}

TEST(CtrlToken, ConvertsToKludgeLinesWithPlainAreaLine) {
  const std::string ctrl = K + "AREA:SOME.ECHO" + K + "MSGID: 2:5020/1 1" + K + "PID: z";
  char* lines = CVTCTRLTOKLUDGE(ctrl.c_str());
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(std::string(lines), "AREA:SOME.ECHO\r" + K + "MSGID: 2:5020/1 1\r" + K + "PID: z\r");
  MSGFREECTRLBUF(lines);
  // Empty control information still gives an allocated block holding just a NUL; NULL is kept for
  // failure, so this result has to be freed as well.
  lines = CVTCTRLTOKLUDGE("");
  ASSERT_NE(lines, nullptr);
  EXPECT_STREQ(lines, "");
  MSGFREECTRLBUF(lines);
}

// The round trip is exact because each leading line ends in a single CR, the only line end the
// join writes; CR LF or a lone LF would come back as CR.
TEST(CtrlToken, SplitThenJoinGivesTheTextBack) {
  const std::string text =
      "AREA:A.B\r" + K + "MSGID: 1:2/3 4\r" + K + "\r" + K + "TID: t\rBody\r" + K + "PATH: 1/1\r";
  std::string ctrl;
  size_t at = plexi::ctrl::split_kludges(text, true, &ctrl);
  EXPECT_EQ(plexi::ctrl::kludge_lines(ctrl, true) + text.substr(at), text);
}

TEST(ConvertControlInfo, AppliesIntlFmptTopt) {
  // Both zones are nonzero, so the default zone never replaces them and unchanged addresses mean
  // the kludge was ignored.
  const msg_addr o{2, 5020, 1, 0}, d{2, 5020, 2, 0};
  struct {
    const char* name;
    std::string ctrl;
    msg_addr want_orig, want_dest;
  } cases[] = {
      {"none", K + "MSGID: x 1", o, d},
      {"intl", K + "INTL 1:234/5 3:4/6", {3, 4, 6, 0}, {1, 234, 5, 0}},
      {"intl with points and domain", K + "INTL 1:234/5.7@fidonet 3:4/6.8", {3, 4, 6, 0},
       {1, 234, 5, 0}},
      {"points", K + "FMPT 7" + K + "TOPT 12", {2, 5020, 1, 7}, {2, 5020, 2, 12}},
      {"malformed intl ignored", K + "INTL 1:234 3:4/6", o, d},
      {"intl without origin ignored", K + "INTL 1:2/3", o, d},
      {"point too large ignored", K + "FMPT 70000", o, d},
      {"point with junk ignored", K + "TOPT 5x", o, d},
      {"kludge names match whole", K + "FMPTX 3", o, d},
  };
  // INTL names the destination first, then the origin, and both must parse before either address
  // is changed. A point must be a whole 16-bit number, so 70000 and "5x" leave it at 0.
  for (const auto& c : cases) {
    msg_addr oo = o, dd = d;
    CONVERTCONTROLINFO(c.ctrl.c_str(), &oo, &dd);
    EXPECT_TRUE(same(oo, c.want_orig)) << c.name;
    EXPECT_TRUE(same(dd, c.want_dest)) << c.name;
  }
}

TEST(ConvertControlInfo, MissingZoneTakesDefaultZone) {
  plexi_startup s{};
  s.version = 1;
  s.def_zone = 2;
  ASSERT_EQ(MSGOPENAPI(&s), 0);
  msg_addr o{0, 5020, 1, 0}, d{0, 5020, 2, 0};
  // With no INTL to supply a zone, both stay 0 until the default of 2 is filled in.
  CONVERTCONTROLINFO("", &o, &d);
  EXPECT_EQ(o.zone, 2);
  EXPECT_EQ(d.zone, 2);
  MSGCLOSEAPI();
}

// The callback receives only the line and no context pointer, so the results are gathered in a
// global.
std::vector<std::string> g_lines;
// Copies the line, since the string behind the pointer lives only as long as the WRITEZPINFO call.
void collect(const char* line) { g_lines.emplace_back(line); }

// INTL is due even within one zone but needs both zones nonzero; the lines come in the order INTL,
// FMPT, TOPT.
TEST(WriteZpInfo, EmitsWhatTheAddressesNeedAndCtrlLacks) {
  struct {
    const char* name;
    std::string ctrl;
    msg_addr orig, dest;
    std::vector<std::string> want;
  } cases[] = {
      {"same zone, no points", "", {2, 5020, 1, 0}, {2, 5020, 2, 0}, {K + "INTL 2:5020/2 2:5020/1\r"}},
      {"zones differ, both points",
       "",
       {2, 5020, 1, 3},
       {1, 234, 5, 9},
       {K + "INTL 1:234/5 2:5020/1\r", K + "FMPT 3\r", K + "TOPT 9\r"}},
      {"ctrl has INTL and FMPT", K + "INTL 1:234/5 2:5020/1" + K + "FMPT 3", {2, 5020, 1, 3},
       {1, 234, 5, 9}, {K + "TOPT 9\r"}},
      {"unknown zone: no INTL", "", {0, 5020, 1, 0}, {2, 5020, 2, 4}, {K + "TOPT 4\r"}},
  };
  for (const auto& c : cases) {
    msg_header h{};
    h.orig_addr = c.orig;
    h.dest_addr = c.dest;
    // Without this, lines from the previous case would be counted again.
    g_lines.clear();
    WRITEZPINFO(c.ctrl.c_str(), collect, &h);
    EXPECT_EQ(g_lines, c.want) << c.name;
  }
}

}  // namespace
