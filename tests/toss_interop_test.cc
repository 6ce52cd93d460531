// Packets written by crashmail tossed by `vortel in`: those of its
// crashwrite (echomail, and netmail from a point with INTL/FMPT), and one it
// exports when it forwards echomail (with SEEN-BY and PATH). Every message
// must land in its area with header fields, kludges and text intact.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;

// These strings serve both for the existence check and as the program to run, so they are absolute
// paths. If either program is absent the test is skipped, not failed.
const char* const kCrashmail = "/usr/bin/crashmail";
const char* const kCrashwrite = "/usr/bin/crashwrite";

// The one packet crashwrite leaves in `dir`.
fs::path only_packet(const fs::path& dir) {
  // Directory order is unspecified, so taking the first match is right only while the directory
  // holds a single packet. That is why each crashwrite run below writes to a directory of its own.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".pkt") return e.path();
  // With no packet the empty path makes the caller's rename or copy throw, which fails the test at
  // that step.
  return {};
}

bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The tree under cm belongs to the sending side and the one under sys to vortel; only the three
// copied packets pass between them. The third must go through crashmail first, so its toss has to
// finish before vortel's inbound is filled.
TEST(TossInterop, CrashmailPacketsTossedIntact) {
  if (!fs::exists(kCrashmail) || !fs::exists(kCrashwrite))
    GTEST_SKIP() << "crashmail is not installed";
  testkit::TempDir dir;
  const fs::path cm = dir / "cm";
  for (const char* d : {"in", "out", "tmp", "pkt", "log", "mb", "w1", "w2", "w3"})
    fs::create_directories(cm / d);
  // The lines end in LF here but are expected with CR after the toss, as packed messages carry
  // them.
  testkit::write_file(cm / "body.txt", "Hello from crashwrite.\nSecond line.\n");

  // 1: echomail for us from 2:5020/100.
  auto w1 = testkit::run({kCrashwrite, "DIR", (cm / "w1").string(), "FROMNAME", "Cw Sender",
                          "FROMADDR", "2:5020/100", "TONAME", "All", "SUBJECT",
                          "Echo via crashwrite", "AREA", "ECHO.A", "ORIGIN", "Origin Town", "TEXT",
                          (cm / "body.txt").string(), "PKTTOADDR", "2:5020/1"},
                         dir.str());
  ASSERT_EQ(w1.exit_code, 0) << w1.out << w1.err;
  // 2: netmail from the point 2:5020/100.5 to our sysop.
  auto w2 = testkit::run({kCrashwrite, "DIR", (cm / "w2").string(), "FROMNAME", "Point User",
                          "FROMADDR", "2:5020/100.5", "TONAME", "Test Sysop", "TOADDR",
                          "2:5020/1", "SUBJECT", "Netmail via crashwrite", "TEXT",
                          (cm / "body.txt").string(), "PKTTOADDR", "2:5020/1"},
                         dir.str());
  ASSERT_EQ(w2.exit_code, 0) << w2.out << w2.err;
  // crashwrite takes the MSGID serial from the clock: one second apart, or
  // the two echo messages would be duplicates of each other.
  plat::sleep_ms(1100);
  // 3: echomail crashmail (2:5020/2) receives from 2:5020/100 and forwards to us.
  auto w3 = testkit::run({kCrashwrite, "DIR", (cm / "w3").string(), "FROMNAME", "Far Away",
                          "FROMADDR", "2:5020/100", "TONAME", "All", "SUBJECT",
                          "Forwarded by crashmail", "AREA", "ECHO.A", "ORIGIN", "Far Town",
                          "TEXT", (cm / "body.txt").string(), "PKTTOADDR", "2:5020/2"},
                         dir.str());
  ASSERT_EQ(w3.exit_code, 0) << w3.out << w3.err;
  // crashmail takes only packets named by eight hex digits.
  fs::path w3p = only_packet(cm / "w3");
  fs::rename(w3p, cm / "in" / w3p.filename());
  const std::string c = cm.string();
  // ECHO.A is exported to both nodes, but the message comes from 2:5020/100, so the copy of
  // interest is the one for 2:5020/1. The AKA matches the PKTTOADDR of the third packet.
  testkit::write_file(cm / "cm.cfg",
                      "SYSOP \"Test Sysop\"\n"
                      "LOGFILE \"" + c + "/log/crashmail.log\"\n"
                      "LOGLEVEL 3\n"
                      "DUPEFILE \"" + c + "/log/dupes\" 200000\n"
                      "DUPEMODE BAD\n"
                      "INBOUND \"" + c + "/in\"\n"
                      "OUTBOUND \"" + c + "/out\"\n"
                      "TEMPDIR \"" + c + "/tmp\"\n"
                      "CREATEPKTDIR \"" + c + "/tmp\"\n"
                      "PACKETDIR \"" + c + "/pkt\"\n"
                      "AKA 2:5020/2\n"
                      "NODE 2:5020/100 \"\" \"\"\n"
                      "NODE 2:5020/1 \"\" \"\"\n"
                      "NETMAIL \"NETMAIL\" 2:5020/2 MSG \"" + c + "/mb/netmail\"\n"
                      "AREA \"BAD\" 2:5020/2 MSG \"" + c + "/mb/bad\"\n"
                      "AREA \"ECHO.A\" 2:5020/2 MSG \"" + c + "/mb/echo_a\"\n"
                      "EXPORT 2:5020/100 2:5020/1\n");
  auto toss = testkit::run({kCrashmail, "SETTINGS", (cm / "cm.cfg").string(), "TOSS"}, c);
  ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.err;
  // The flow file for 2:5020/1 names the packet crashmail made for us.
  std::string flo = testkit::read_file(cm / "out" / "139c0001.flo");
  // The file name is net and node in hex, four digits each: 5020 is 139c and 1 is 0001. Empty text
  // must stop the test here, since find would return npos and substr would throw.
  ASSERT_FALSE(flo.empty()) << toss.out;
  // A flow line may have an action character before the path, so the text is cut from the first
  // slash and then at the line end: "^/t/pkt/x.pkt\r\n" gives "/t/pkt/x.pkt". Only the first entry
  // is used, and the path has to be absolute.
  std::string exported = flo.substr(flo.find('/'));
  exported = exported.substr(0, exported.find_first_of("\r\n"));

  // vortel's system: ECHO.A linked to both senders, secure mode off.
  fs::path sys = dir / "sys";
  fs::create_directories(sys / "msgs");
  vt_test::write_file(sys / "compress.cfg", toss_test::kZipArchiver);
  vt_test::write_file(sys / "vortel.cfg",
                        toss_test::system_config(sys.string()) +
                            "EchoArea ECHO.C " + sys.string() + "/msgs/echo_c -$ 2:5020/2\n");
  fs::create_directories(sys / "in");
  // The checks below find the echo messages by position, so the direct one (a1) has to be tossed
  // before the forwarded one (a3).
  fs::copy_file(only_packet(cm / "w1"), sys / "in" / "a1.pkt");
  fs::copy_file(only_packet(cm / "w2"), sys / "in" / "a2.pkt");
  fs::copy_file(exported, sys / "in" / "a3.pkt");
  auto r = testkit::run({testkit::bin("vortel"), "in"}, sys.string());
  EXPECT_EQ(r.exit_code, 4) << r.out;
  // A packet set aside would stay in the inbound under another extension, so an empty directory
  // also rules that out.
  EXPECT_TRUE(fs::is_empty(sys / "in")) << r.out;

  auto echo = toss_test::read_area((sys / "msgs" / "echo_a").string(), true);
  ASSERT_EQ(echo.size(), 2u) << r.out;
  const toss_test::stored_msg& a = echo[0];
  EXPECT_EQ(mb::field_text(a.h.from_name), "Cw Sender");
  EXPECT_EQ(mb::field_text(a.h.to_name), "All");
  EXPECT_EQ(a.subject(), "Echo via crashwrite");
  EXPECT_EQ(a.h.orig_addr.net, 5020);
  EXPECT_EQ(a.h.orig_addr.node, 100);
  EXPECT_NE(a.h.date_written, 0u) << "date parsed";
  EXPECT_TRUE(contains(a.ctrl, "\x01MSGID: 2:5020/100")) << a.ctrl;
  // The area tag is dropped once the message is in its area; a message with an unknown tag keeps
  // it in the bad area.
  EXPECT_FALSE(contains(a.ctrl, "AREA:"));
  EXPECT_TRUE(a.text.starts_with("Hello from crashwrite.\rSecond line.\r")) << a.text;
  // The text sought stops before the closing parenthesis, so whatever follows the node number is
  // not checked.
  EXPECT_TRUE(contains(a.text, " * Origin: Origin Town (2:5020/100")) << a.text;

  const toss_test::stored_msg& f = echo[1];
  EXPECT_EQ(mb::field_text(f.h.from_name), "Far Away");
  EXPECT_EQ(f.subject(), "Forwarded by crashmail");
  // The author's node, 100, still shows in the MSGID and the Origin line checked below.
  EXPECT_EQ(f.h.orig_addr.node, 2) << "packed header names the forwarding node";
  EXPECT_TRUE(contains(f.ctrl, "\x01MSGID: 2:5020/100")) << f.ctrl;
  // The net is written once and holds for the nodes after it: 5020/1, 5020/2 and 5020/100, that is
  // vortel's system, crashmail and the first sender.
  EXPECT_TRUE(contains(f.text, "SEEN-BY: 5020/1 2 100")) << f.text;
  // Text and control lines are searched together, so the check does not depend on which of them
  // holds PATH.
  EXPECT_TRUE(contains(f.text + f.ctrl, "PATH: 5020/2")) << f.text << f.ctrl;
  EXPECT_TRUE(contains(f.text, " * Origin: Far Town (2:5020/100")) << f.text;

  auto net = toss_test::read_area((sys / "msgs" / "netmail").string(), true);
  // The second crashwrite call had no AREA argument, which makes its message netmail.
  ASSERT_EQ(net.size(), 1u) << r.out;
  const toss_test::stored_msg& n = net[0];
  EXPECT_EQ(mb::field_text(n.h.from_name), "Point User");
  EXPECT_EQ(mb::field_text(n.h.to_name), "Test Sysop");
  EXPECT_EQ(n.subject(), "Netmail via crashwrite");
  EXPECT_EQ(n.h.orig_addr.zone, 2);
  EXPECT_EQ(n.h.orig_addr.net, 5020);
  EXPECT_EQ(n.h.orig_addr.node, 100);
  EXPECT_EQ(n.h.orig_addr.point, 5) << "from the FMPT kludge";
  EXPECT_EQ(n.h.dest_addr.node, 1);
  EXPECT_EQ(n.h.dest_addr.point, 0);
  // The literal is split because F is a hex digit: "\x01F" would be read as the single character
  // 0x1F.
  EXPECT_TRUE(contains(n.ctrl, "\x01" "FMPT 5")) << n.ctrl;
  EXPECT_TRUE(n.text.starts_with("Hello from crashwrite.\rSecond line.\r")) << n.text;
}

}  // namespace
