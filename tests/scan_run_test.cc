// The real vortel program scanning local echomail out: packets for every
// link with SEEN-BY, PATH and origin, nothing sent twice, MaxMsgs and its
// resume, pass-through deletion, RESCAN to one node, the rules that hold a
// message back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/scan_testutil.h"
#include "vortel/toss/v_toss_testutil.h"
#include "tests/testkit.h"

namespace {

using scan_test::local_msg;
using scan_test::packets_in;
using scan_test::lines_with;
using testkit::TempDir;
namespace fs = std::filesystem;

// 2:5020/1 with ECHO.A (own format) linked to 2:5020/100, /2 and /3 and
// ECHO.M (*.MSG) linked to 2:5020/100.
void write_system(const TempDir& dir, const std::string& extra = "") {
  // The line passed in `extra` lands after the areas above, so a test can add a keyword or another
  // EchoArea. The paths are relative and hold because vortel is started with `dir` as its working
  // directory.
  testkit::write_file(dir / "vortel.cfg",
                      "Address 2:5020/1\n"
                      "LogFile vortel.log\n"
                      "Compress compress.cfg\n"
                      "NetFile in\n"
                      "Outbound out\n"
                      "Origin The Test System\n"
                      "NetArea NETMAIL msgs/netmail -$\n"
                      "BadArea BAD msgs/bad -$\n"
                      "DupeArea DUPES msgs/dupes -$\n"
                      "EchoArea ECHO.A msgs/echo_a -$ 2:5020/100 2:5020/2 2:5020/3\n"
                      "EchoArea ECHO.M msgs/echo_m 2:5020/100\n" +
                          extra);
  testkit::write_file(dir / "compress.cfg",
                      "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
}

// Subjects count from 1, "Msg 1" to "Msg n", so a test can check both order and completeness by
// subject. The other fields keep the defaults of local_msg: the Local attribute, origin 2:5020/1
// and a body with no origin line or SEEN-BY.
std::vector<local_msg> numbered(int n, const std::string& stem = "Msg") {
  std::vector<local_msg> v;
  for (int i = 1; i <= n; ++i) {
    local_msg m;
    m.subject = stem + " " + std::to_string(i);
    v.push_back(m);
  }
  return v;
}

// The program path is put in front here, so `args` holds just the command words.
testkit::RunResult vortel(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testkit::bin("vortel"));
  return testkit::run(args, dir.str());
}

TEST(ScanRun, LocalMailGoesToEveryLinkOnceWithSeenByPathAndOrigin) {
  TempDir dir;
  write_system(dir);
  scan_test::post(dir / "msgs/echo_a", PLEXI_TYPE_OWN, numbered(4));

  auto r = vortel(dir, {"out"});
  // A scan that sent mail exits with 2. The later scan that finds nothing to send exits with 0.
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  auto pkts = packets_in(dir / "out");
  ASSERT_EQ(pkts.size(), 3u) << r.out;
  // Packets are named by net and node in hex, four digits each: 5020 is 139c and 100 is 0064, so
  // 2:5020/100 gets 139c0064.out.
  for (const char* name : {"139c0064.out", "139c0002.out", "139c0003.out"}) {
    ASSERT_TRUE(pkts.count(name)) << name;
    const auto& msgs = pkts[name];
    ASSERT_EQ(msgs.size(), 4u) << name;
    for (size_t i = 0; i < msgs.size(); ++i) {
      const auto& m = msgs[i];
      EXPECT_EQ(m.subject(), "Msg " + std::to_string(i + 1));
      EXPECT_TRUE(m.text.starts_with("AREA:ECHO.A\r")) << m.text;
      // The block joins our own node with the three links, sorted by number and with the net
      // written once. Comparing whole vectors also fails on a second SEEN-BY line.
      EXPECT_EQ(lines_with(m.text, "SEEN-BY:"),
                std::vector<std::string>{"SEEN-BY: 5020/1 2 3 100"});
      EXPECT_EQ(lines_with(m.text, "\x01PATH:"), std::vector<std::string>{"\x01PATH: 5020/1"});
      // The posted body has no origin line, so this one is built from the Origin text in
      // vortel.cfg and our address.
      EXPECT_EQ(lines_with(m.text, " * Origin:"),
                std::vector<std::string>{" * Origin: The Test System (2:5020/1)"});
      EXPECT_EQ(m.msg.orig_addr.node, 1);
      EXPECT_EQ(m.msg.attr & 0x0100, 0u);  // Local is not packed
    }
  }
  // Marked as sent: a second scan sends nothing.
  for (const auto& m : testkit::read_area(dir / "msgs/echo_a", PLEXI_TYPE_OWN))
    EXPECT_TRUE(m.h.attr & ATTR_SCANNED);
  // A new area in the own format numbers its messages from 1, so after four messages the mark
  // stands at 4.
  EXPECT_EQ(scan_test::high_water(dir / "msgs/echo_a", PLEXI_TYPE_OWN), 4u);
  // The sent packets must go first, or packets_in would count them as output of the second scan.
  for (const auto& e : fs::directory_iterator(dir / "out"))
    if (e.path().extension() == ".out") fs::remove(e.path());
  r = vortel(dir, {"out"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(packets_in(dir / "out").empty());

  // A lowered mark still sends nothing: the messages carry ATTR_SCANNED.
  plexi_area* a = MSGOPENAREA((dir / "msgs/echo_a").c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  ASSERT_NE(a, nullptr);
  a->api->set_high_water(a, 0);
  a->api->close_area(a);
  r = vortel(dir, {"out"});
  EXPECT_TRUE(packets_in(dir / "out").empty()) << r.out;
  // A rescan sends all of them to the one node, and marks nothing more.
  r = vortel(dir, {"rescan", "ECHO.A", "2:5020/77"});
  // Node 77 is 4d in hex. It is not a link of ECHO.A, and the messages already carry ATTR_SCANNED,
  // yet the rescan sends all four.
  pkts = packets_in(dir / "out");
  ASSERT_EQ(pkts.size(), 1u) << r.out;
  ASSERT_TRUE(pkts.count("139c004d.out"));
  ASSERT_EQ(pkts["139c004d.out"].size(), 4u);
  // The rescan's target joins the SEEN-BY list in sorted place, between 3 and 100.
  EXPECT_EQ(lines_with(pkts["139c004d.out"][0].text, "SEEN-BY:"),
            std::vector<std::string>{"SEEN-BY: 5020/1 2 3 77 100"});
  // The mark was lowered to 0 above, so 4 here also shows that it was raised again although the
  // plain scan sent nothing.
  EXPECT_EQ(scan_test::high_water(dir / "msgs/echo_a", PLEXI_TYPE_OWN), 4u);
}

TEST(ScanRun, MsgAreaKeepsTheRewrittenTextAndItsMarkInMessageOne) {
  TempDir dir;
  write_system(dir);
  // New *.MSG messages are numbered from 2: 1.msg holds the mark.
  scan_test::post(dir / "msgs/echo_m", PLEXI_TYPE_MSG, numbered(3));
  auto r = vortel(dir, {"out"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  auto pkts = packets_in(dir / "out");
  ASSERT_EQ(pkts.size(), 1u);
  const auto& msgs = pkts["139c0064.out"];
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].subject(), "Msg 1");
  // Three messages numbered 2, 3 and 4 leave the mark at 4, not 3.
  EXPECT_EQ(scan_test::high_water(dir / "msgs/echo_m", PLEXI_TYPE_MSG), 4u);
  bool seen = false;
  for (const auto& m : testkit::read_area(dir / "msgs/echo_m", PLEXI_TYPE_MSG)) {
    if (m.subject() != "Msg 2") continue;
    seen = true;
    // The AREA line belongs to the packet and must stay out of the stored copy, while the SEEN-BY
    // block is written back into it. ECHO.M has one link, hence just 1 and 100.
    EXPECT_EQ(m.text.find("AREA:"), std::string::npos) << m.text;
    EXPECT_NE(m.text.find("SEEN-BY: 5020/1 100\r"), std::string::npos) << m.text;
  }
  // Without this check the test would pass when "Msg 2" is missing, since the loop would then
  // compare nothing.
  EXPECT_TRUE(seen);
  // Message 1 (the mark) is never offered, even with the mark at 0.
  plexi_area* a = MSGOPENAREA((dir / "msgs/echo_m").c_str(), PLEXI_OPEN, PLEXI_TYPE_MSG);
  ASSERT_NE(a, nullptr);
  a->api->set_high_water(a, 0);
  a->api->close_area(a);
  fs::remove(dir / "out/139c0064.out");
  r = vortel(dir, {"out"});
  // *.MSG keeps no sent bit, but the stored SEEN-BY block names the link.
  EXPECT_TRUE(packets_in(dir / "out").empty()) << r.out;
}

TEST(ScanRun, MaxMsgsStopsAndTheNextScanResumes) {
  TempDir dir;
  write_system(dir, "MaxMsgs 5\n");
  scan_test::post(dir / "msgs/echo_a", PLEXI_TYPE_OWN, numbered(8));
  auto r = vortel(dir, {"out", "-l"});
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  // The stopped scan leaves the name of the area to resume at, with no line end. The next scan
  // removes the file.
  EXPECT_EQ(testkit::read_file(dir / "MAXMSGS2.DAT"), "ECHO.A");
  r = vortel(dir, {"out"});
  EXPECT_FALSE(fs::exists(dir / "MAXMSGS2.DAT"));
  // The first scan's packets were left in place, so the list below covers both runs: eight
  // subjects in order show that the resumed scan neither skipped nor repeated one.
  auto pkts = packets_in(dir / "out");
  ASSERT_EQ(pkts.size(), 3u) << r.out;
  std::vector<std::string> got;
  for (const auto& m : pkts["139c0002.out"]) got.push_back(m.subject());
  EXPECT_EQ(got, (std::vector<std::string>{"Msg 1", "Msg 2", "Msg 3", "Msg 4", "Msg 5", "Msg 6",
                                           "Msg 7", "Msg 8"}));
}

TEST(ScanRun, PassThroughAreaKeepsNothingThatWasScanned) {
  TempDir dir;
  write_system(dir, "EchoArea PASS msgs/pass -$ -0 2:5020/100\n");
  scan_test::post(dir / "msgs/pass", PLEXI_TYPE_OWN, numbered(3));
  auto r = vortel(dir, {"out"});
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_EQ(packets_in(dir / "out")["139c0064.out"].size(), 3u);
  EXPECT_TRUE(testkit::read_area(dir / "msgs/pass", PLEXI_TYPE_OWN).empty());
  // New messages after that are numbered from 1 again, and still go out.
  fs::remove(dir / "out/139c0064.out");
  // These two become numbers 1 and 2. A mark still standing at 3 from the deleted messages would
  // hide them from the scan.
  scan_test::post(dir / "msgs/pass", PLEXI_TYPE_OWN, numbered(2, "Later"));
  r = vortel(dir, {"out"});
  EXPECT_EQ(packets_in(dir / "out")["139c0064.out"].size(), 2u) << r.out;
}

TEST(ScanRun, HeldBackGrungedDateNoSeenByNoEcho) {
  TempDir dir;
  write_system(dir);
  // Each of the first three messages breaks a different rule, and "Msg 4" is the control that must
  // still go out.
  std::vector<local_msg> msgs = numbered(4);
  msgs[0].date = "not a date at all!";  // grunged, local
  msgs[1].attr = 0;                      // not local, no SEEN-BY
  msgs[1].orig = {2, 5020, 100, 0};
  // NOECHO stands behind a kludge and an empty line, so it has to be recognised although it is not
  // at the very start of the body.
  msgs[2].body = "\x01X: y\r\rNOECHO please\r";
  scan_test::post(dir / "msgs/echo_a", PLEXI_TYPE_OWN, msgs);
  auto r = vortel(dir, {"out"});
  auto pkts = packets_in(dir / "out");
  ASSERT_EQ(pkts["139c0064.out"].size(), 1u) << r.out;
  EXPECT_EQ(pkts["139c0064.out"][0].subject(), "Msg 4");
  std::string log = testkit::read_file(dir / "vortel.log");
  EXPECT_NE(log.find("Grunged date in ECHO.A:1"), std::string::npos) << log;
  EXPECT_NE(log.find("No SEEN-BYs in ECHO.A:2"), std::string::npos) << log;
}

TEST(ScanRun, EchotossLogSelectsAreasAndNamesUnknownOnes) {
  TempDir dir;
  write_system(dir);
  scan_test::post(dir / "msgs/echo_a", PLEXI_TYPE_OWN, numbered(1));
  scan_test::post(dir / "msgs/echo_m", PLEXI_TYPE_MSG, numbered(2));
  // The list mixes a trailing space, both kinds of line end and an empty line. ECHO.M must still
  // match, and the unknown name is reported without stopping the run.
  testkit::write_file(dir / "echotoss.log", "ECHO.M \r\nNO.SUCH\n\n");
  auto r = vortel(dir, {"out", "-fechotoss.log"});
  EXPECT_NE(r.out.find("Unknown area: `NO.SUCH'"), std::string::npos) << r.out;
  // ECHO.A has a message waiting too but is not listed. Scanning it would add packets for nodes 2
  // and 3, so a single packet proves it was left alone.
  auto pkts = packets_in(dir / "out");
  ASSERT_EQ(pkts.size(), 1u);
  ASSERT_EQ(pkts["139c0064.out"].size(), 2u);
  EXPECT_EQ(pkts["139c0064.out"][0].text.substr(0, 12), "AREA:ECHO.M\r");
}

TEST(ScanRun, OnePassSendsWaitingLocalMailFirstThenTheTossedMessage) {
  TempDir dir;
  write_system(dir);
  scan_test::post(dir / "msgs/echo_a", PLEXI_TYPE_OWN, numbered(2, "Local"));
  scan_test::post(dir / "msgs/echo_m", PLEXI_TYPE_MSG, numbered(1, "Quiet"));
  // The message comes from the uplink 2:5020/100, with that node alone in SEEN-BY and PATH.
  auto m = toss_test::echo("ECHO.A", "Tossed",
                           "Hello\r--- x\r * Origin: far (2:5020/100)\rSEEN-BY: 5020/100\r"
                           "\x01PATH: 5020/100\r");
  testkit::write_bytes(dir / "in/0000000a.pkt", toss_test::make_packet({m}));
  auto r = vortel(dir, {"in", "out"});
  EXPECT_EQ(r.exit_code, 4) << r.out << r.err;  // tossed into an echo area
  EXPECT_TRUE(fs::is_empty(dir / "in"));
  auto pkts = packets_in(dir / "out");
  for (const char* name : {"139c0002.out", "139c0003.out"}) {
    std::vector<std::string> got;
    for (const auto& p : pkts[name]) got.push_back(p.subject());
    EXPECT_EQ(got, (std::vector<std::string>{"Local 1", "Local 2", "Tossed"})) << name;
    const auto& tossed = pkts[name].back();
    EXPECT_EQ(lines_with(tossed.text, "SEEN-BY:"),
              std::vector<std::string>{"SEEN-BY: 5020/1 2 3 100"});
    // PATH keeps the order of travel, so our node is appended after 100, whereas SEEN-BY is
    // sorted.
    EXPECT_EQ(lines_with(tossed.text, "\x01PATH:"), std::vector<std::string>{"\x01PATH: 5020/100 1"});
    EXPECT_TRUE(lines_with(tossed.text, "--- Vortel").empty()) << "no origin added to mail from afar";
  }
  // The uplink gets the local mail and the quiet area's, not its own message back.
  std::vector<std::string> up;
  for (const auto& p : pkts["139c0064.out"]) up.push_back(p.subject());
  // Sorted because the order between areas is not what is tested here. "Quiet 1" shows that an
  // area no tossed message touched is scanned as well.
  std::sort(up.begin(), up.end());
  EXPECT_EQ(up, (std::vector<std::string>{"Local 1", "Local 2", "Quiet 1"}));
  auto stored = testkit::read_area(dir / "msgs/echo_a", PLEXI_TYPE_OWN);
  // The two local messages come first and the tossed one is stored third. All three must carry the
  // sent bit, or the scan below would send them again.
  ASSERT_EQ(stored.size(), 3u);
  for (const auto& s : stored) EXPECT_TRUE(s.h.attr & ATTR_SCANNED) << s.subject();
  EXPECT_NE(stored[2].text.find("SEEN-BY: 5020/1 2 3 100\r"), std::string::npos) << stored[2].text;
  for (const auto& e : fs::directory_iterator(dir / "out")) fs::remove(e.path());
  r = vortel(dir, {"out"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(packets_in(dir / "out").empty());
}

}  // namespace
