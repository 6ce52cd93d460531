// Echomail between vortel and crashmail (run as a black box on this machine,
// files only): packets vortel's scan writes are tossed by crashmail with
// every message intact, and echomail crashmail forwards passes through
// `vortel in out` to a third node with correct SEEN-BY and PATH and no
// duplicate. Skipped when crashmail is not installed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "tests/scan_testutil.h"
#include "tests/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using scan_test::lines_with;

// A crashmail node in `root` with address `aka`, linked to `links`, carrying
// SOME.ECHO in a *.MSG area.
void crashmail_node(const fs::path& root, const std::string& aka,
                    const std::vector<std::string>& links) {
  const std::string r = root.string();
  std::string prefs = testkit::crashmail_prefs_head(root, aka) + "IMPORTSEENBY\n";
  std::string exports = "EXPORT";
  for (const std::string& l : links) {
    prefs += "NODE " + l + " \"\" \"\"\n";
    exports += " " + l;
  }
  prefs += "NETMAIL \"NETMAIL\" " + aka + " MSG \"" + r + "/mb/netmail\"\n"
           "AREA \"BAD\" " + aka + " MSG \"" + r + "/mb/bad\"\n"
           "AREA \"DEFAULT\" " + aka + " MSG \"" + r + "/mb/default\"\n"
           "AREA \"SOME.ECHO\" " + aka + " MSG \"" + r + "/mb/some_echo\"\n" + exports + "\n";
  testkit::write_file(root / "cm.prefs", prefs);
}

testkit::RunResult crashmail(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"crashmail", "SETTINGS", (root / "cm.prefs").string()});
  return testkit::run(args, root.string());
}

// vortel 2:5020/1 in `root`, SOME.ECHO (own format) linked to `links`.
void vortel_node(const fs::path& root, const std::string& links) {
  for (const char* d : {"in", "out", "msgs"}) fs::create_directories(root / d);
  testkit::write_file(root / "vortel.cfg",
                      "Address 2:5020/1\n"
                      "LogFile vortel.log\n"
                      "Compress compress.cfg\n"
                      "NetFile in\n"
                      "Outbound out\n"
                      "Origin Vortel Test Node\n"
                      "NetArea NETMAIL msgs/netmail -$\n"
                      "BadArea BAD msgs/bad -$\n"
                      "DupeArea DUPES msgs/dupes -$\n"
                      "EchoArea SOME.ECHO msgs/some_echo -$ " + links + "\n");
  testkit::write_file(root / "compress.cfg",
                      "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
}

// Moves every packet in `from` (any depth) into the inbound `to` under
// crashmail's and vortel's inbound name form (eight hex digits, ".pkt").
int carry_packets(const fs::path& from, const fs::path& to, int serial) {
  int n = 0;
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".out" || ext == ".pkt")) found.push_back(e.path());
  }
  for (const fs::path& p : found) {
    char name[20];
    std::snprintf(name, sizeof name, "%08x.pkt", serial + n++);
    fs::rename(p, to / name);
  }
  return n;
}

// Messages of a crashmail *.MSG area (number 1 is its high-water mark).
std::vector<testkit::StoredMsg> cm_area(const fs::path& dir) {
  std::vector<testkit::StoredMsg> out;
  for (auto& m : testkit::read_area(dir, PLEXI_TYPE_MSG, testkit::IfMissing::empty))
    if (m.subject() != "High-water mark" && !m.subject().empty()) out.push_back(m);
  return out;
}

std::string all_lines(const testkit::StoredMsg& m) { return m.ctrl + "\r" + m.text; }

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::have_program("crashmail") || !testkit::have_program("crashwrite"))
      GTEST_SKIP() << "crashmail is not installed";
  }
  TempDir t_;
};

TEST_F(Interop, CrashmailTossesWhatVortelScansIntact) {
  vortel_node(t_ / "v", "2:5020/100 2:5020/7");
  crashmail_node(t_ / "c", "2:5020/100", {"2:5020/1"});
  std::vector<scan_test::local_msg> msgs;
  for (int i = 1; i <= 3; ++i) {
    scan_test::local_msg m;
    m.subject = "Local " + std::to_string(i);
    m.body = "Line one of " + std::to_string(i) + "\rLine two\r";
    m.ctrl = "\x01MSGID: 2:5020/1 0000abc" + std::to_string(i);
    msgs.push_back(m);
  }
  scan_test::post(t_ / "v/msgs/some_echo", PLEXI_TYPE_OWN, msgs);
  auto r = testkit::run({testkit::bin("vortel"), "out"}, (t_ / "v").string());
  ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
  // Only the packet for crashmail's node goes there.
  ASSERT_TRUE(fs::exists(t_ / "v/out/139c0064.out"));
  fs::rename(t_ / "v/out/139c0064.out", t_ / "c/in/0000c001.pkt");
  r = crashmail(t_ / "c", {"TOSS"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto got = cm_area(t_ / "c/mb/some_echo");
  ASSERT_EQ(got.size(), 3u) << r.out << testkit::read_file(t_ / "c/log/crashmail.log");
  for (int i = 0; i < 3; ++i) {
    const std::string all = all_lines(got[i]);
    EXPECT_EQ(got[i].subject(), "Local " + std::to_string(i + 1));
    EXPECT_NE(all.find("Line one of " + std::to_string(i + 1) + "\rLine two\r"), std::string::npos)
        << all;
    EXPECT_NE(all.find("MSGID: 2:5020/1 0000abc" + std::to_string(i + 1)), std::string::npos);
    EXPECT_NE(all.find(" * Origin: Vortel Test Node (2:5020/1)"), std::string::npos) << all;
    auto seen = lines_with(got[i].text, "SEEN-BY:");
    ASSERT_FALSE(seen.empty()) << all;
    EXPECT_EQ(seen[0], "SEEN-BY: 5020/1 7 100") << all;
    EXPECT_NE(all.find("PATH: 5020/1"), std::string::npos) << all;
  }
  EXPECT_TRUE(cm_area(t_ / "c/mb/bad").empty());
}

TEST_F(Interop, CrashmailEchoThroughVortelReachesAThirdNodeOnce) {
  // 2:5020/200 writes; crashmail 2:5020/100 forwards to vortel 2:5020/1,
  // which forwards to crashmail 2:5020/3.
  crashmail_node(t_ / "a", "2:5020/100", {"2:5020/1", "2:5020/200"});
  vortel_node(t_ / "v", "2:5020/100 2:5020/3");
  crashmail_node(t_ / "c", "2:5020/3", {"2:5020/1"});

  fs::path w = t_ / "a/w";
  testkit::write_file(w / "text.txt", "Hello from far away\n");
  auto r = testkit::run({"crashwrite", "DIR", w.string(), "FROMNAME", "Far Writer", "FROMADDR",
                         "2:5020/200", "SUBJECT", "Travelling", "AREA", "SOME.ECHO", "ORIGIN",
                         "Far away", "TEXT", (w / "text.txt").string(), "PKTTOADDR", "2:5020/100"},
                        (t_ / "a").string());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_EQ(carry_packets(w, t_ / "a/in", 0xa0), 1);
  r = crashmail(t_ / "a", {"TOSS"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // crashmail leaves packets for a node without a packer in its packet directory.
  ASSERT_EQ(carry_packets(t_ / "a/out", t_ / "v/in", 0xb0) +
                carry_packets(t_ / "a/pkt", t_ / "v/in", 0xb8),
            1)
      << testkit::read_file(t_ / "a/log/crashmail.log");
  for (const auto& e : fs::directory_iterator(t_ / "v/in")) fs::copy_file(e.path(), t_ / "again.pkt");

  r = testkit::run({testkit::bin("vortel"), "in", "out"}, (t_ / "v").string());
  ASSERT_EQ(r.exit_code, 4) << r.out << r.err << testkit::read_file(t_ / "v/vortel.log");
  EXPECT_FALSE(fs::exists(t_ / "v/out/139c0064.out"));  // it came from there
  ASSERT_TRUE(fs::exists(t_ / "v/out/139c0003.out")) << r.out;
  ASSERT_EQ(carry_packets(t_ / "v/out", t_ / "c/in", 0xc0), 1);
  r = crashmail(t_ / "c", {"TOSS"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto got = cm_area(t_ / "c/mb/some_echo");
  ASSERT_EQ(got.size(), 1u) << testkit::read_file(t_ / "c/log/crashmail.log");
  const std::string all = all_lines(got[0]);
  EXPECT_NE(all.find("Hello from far away"), std::string::npos) << all;
  auto seen = lines_with(got[0].text, "SEEN-BY:");
  ASSERT_EQ(seen.size(), 1u) << all;
  EXPECT_EQ(seen[0], "SEEN-BY: 5020/1 3 100 200") << all;
  EXPECT_NE(all.find("PATH: 5020/100 1"), std::string::npos) << all;

  // The same packet once more: vortel knows it, nothing reaches 2:5020/3.
  fs::copy_file(t_ / "again.pkt", t_ / "v/in/000000d0.pkt");
  r = testkit::run({testkit::bin("vortel"), "in", "out"}, (t_ / "v").string());
  EXPECT_FALSE(fs::exists(t_ / "v/out/139c0003.out")) << r.out;
  EXPECT_EQ(testkit::read_area(t_ / "v/msgs/dupes", PLEXI_TYPE_OWN, testkit::IfMissing::empty).size(),
            1u);
}

}  // namespace
