// `vortel in` over inbound directories: NetFile order, bundles oldest first
// through real zip/unzip, bundles that fail renamed with "b", packets of the
// same name from two bundles, the resume record, and the echotoss log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/le.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/records/v_resume.h"
#include "vortel/toss/v_toss.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
using toss_test::test_msg;

using toss_test::echo;

class TossDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "msgs");
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "in2");
    vt_test::write_file(dir_ / "compress.cfg", toss_test::kZipArchiver);
    config("");
  }
  void config(const std::string& extra) {
    vt_test::write_file(dir_ / "vortel.cfg",
                          toss_test::system_config(root(), "NetFile " + root() + "/in2\n" + extra));
  }
  std::string root() const { return dir_.str(); }
  testkit::RunResult vortel(std::vector<std::string> args = {"in"}) {
    args.insert(args.begin(), testkit::bin("vortel"));
    return testkit::run(args, root());
  }
  std::string log() { return testkit::read_file(dir_ / "vortel.log"); }
  std::vector<std::string> echo_a() { return toss_test::subjects(root() + "/msgs/echo_a", true); }
  // A zip bundle holding the given packets (name, bytes), dated `mtime`.
  void bundle(const fs::path& path, const std::vector<std::pair<std::string, std::vector<uint8_t>>>& pkts,
              int64_t mtime) {
    fs::path tmp = dir_ / "ziptmp";
    fs::create_directories(tmp);
    std::vector<std::string> argv = {"/usr/bin/zip", "-j", "-q", (tmp / "b.zip").string()};
    for (const auto& [name, bytes] : pkts) {
      testkit::write_bytes(tmp / name, bytes);
      argv.push_back((tmp / name).string());
    }
    ASSERT_EQ(testkit::run(argv, root()).exit_code, 0);
    fs::rename(tmp / "b.zip", path);
    fs::remove_all(tmp);
    plat::set_mtime(path.string(), mtime);
  }
  testkit::TempDir dir_;
};

TEST_F(TossDriver, NetFileOrderAndBundlesOldestFirst) {
  if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
  // in2 is declared last, so it is processed first; in it the Sunday
  // bundle is older than the Monday one.
  const int64_t monday = 1797033600;  // Monday 14 Dec 2026, 00:00 UTC
  testkit::write_bytes(dir_ / "in" / "p1.pkt", toss_test::make_packet({echo("ECHO.A", "from in")}));
  bundle(dir_ / "in2" / "0000abcd.mo0", {{"b1.pkt", toss_test::make_packet({echo("ECHO.A", "mo0")})}},
         monday + 86400);
  bundle(dir_ / "in2" / "0000abcd.su1", {{"b2.pkt", toss_test::make_packet({echo("ECHO.A", "su1")})}},
         monday);
  testkit::write_bytes(dir_ / "in2" / "p2.pkt", toss_test::make_packet({echo("ECHO.A", "from in2")}));
  auto r = vortel();
  EXPECT_EQ(r.exit_code, 4) << r.out;
  EXPECT_EQ(echo_a(), (std::vector<std::string>{"su1", "mo0", "from in2", "from in"})) << r.out;
  std::string l = log();
  EXPECT_NE(l.find("UnZIPing " + root() + "/in2/0000abcd.su1"), std::string::npos) << l;
  EXPECT_TRUE(fs::is_empty(dir_ / "in"));
  EXPECT_TRUE(fs::is_empty(dir_ / "in2"));
}

TEST_F(TossDriver, FailedBundlesRenamedWithB) {
  if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
  // A zip without packets (unzip ends with an error: nothing matched), and
  // bytes that no archiver can read.
  bundle(dir_ / "in" / "0000abcd.we0", {{"readme.txt", {'h', 'i'}}}, 1796947200);
  testkit::write_file(dir_ / "in" / "0000abcd.th0", "not an archive at all");
  auto r = vortel();
  std::string l = log();
  EXPECT_NE(l.find("Archiver command was: \"unzip -o -j -qq -C "), std::string::npos) << l;
  EXPECT_NE(l.find("Archiver returned errorlevel"), std::string::npos) << l;
  EXPECT_NE(l.find("Bad archive: " + root() + "/in/0000abcd.we0 renamed to " + root() +
                   "/in/0000abcd.be0"),
            std::string::npos)
      << l;
  EXPECT_TRUE(fs::exists(dir_ / "in" / "0000abcd.be0"));
  EXPECT_TRUE(fs::exists(dir_ / "in" / "0000abcd.bh0"));
  EXPECT_FALSE(fs::exists(dir_ / "vortel-unpack.tmp"));
}

// With BatchUnarc the packets of all bundles wait in the current directory;
// two bundles with a packet of the same name must not overwrite each other.
TEST_F(TossDriver, SamePacketNameInTwoBundles) {
  if (!fs::exists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
  config("BatchUnarc\n");
  bundle(dir_ / "in" / "0000abcd.mo0", {{"same.pkt", toss_test::make_packet({echo("ECHO.A", "first")})}},
         1796947200);
  bundle(dir_ / "in" / "0000abcd.mo1", {{"same.pkt", toss_test::make_packet({echo("ECHO.A", "second")})}},
         1796947300);
  auto r = vortel();
  auto got = echo_a();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"})) << r.out;
  EXPECT_TRUE(fs::is_empty(dir_ / "in"));
}

TEST_F(TossDriver, ResumesInsideTheRememberedPacket) {
  std::vector<uint8_t> p = toss_test::make_packet(
      {echo("ECHO.A", "done before"), echo("ECHO.A", "rest 1"), echo("ECHO.A", "rest 2")});
  testkit::write_bytes(dir_ / "in" / "0000abcd.pkt", p);
  // Offset just after the first message: header, 14 bytes, four strings, text.
  size_t at = 58 + 14;
  for (int nul = 0; nul < 5; ++at)
    if (p[at] == 0) ++nul;
  resume_record rr{root() + "/in/0000abcd.pkt", static_cast<uint32_t>(at), 0, 0};
  std::vector<uint8_t> bytes(kResumeRecordSize);
  encode(rr, std::span<uint8_t, kResumeRecordSize>(bytes.data(), kResumeRecordSize));
  testkit::write_bytes(dir_ / "max_msgs.dat", bytes);
  auto r = vortel();
  EXPECT_EQ(echo_a(), (std::vector<std::string>{"rest 1", "rest 2"})) << r.out;
  EXPECT_NE(log().find("Resuming toss at offset " + std::to_string(at)), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "max_msgs.dat"));
  EXPECT_TRUE(fs::is_empty(dir_ / "in"));
}

// The resume record applies to its own packet only, and only where it can:
// otherwise it is dropped and the packet tossed whole.
TEST_F(TossDriver, ResumeRecordThatDoesNotApplyIsDropped) {
  std::vector<uint8_t> p = toss_test::make_packet(
      {echo("ECHO.A", "first"), echo("ECHO.A", "second"), echo("ECHO.A", "third")});
  size_t after_first = 58 + 14;
  for (int nul = 0; nul < 5; ++after_first)
    if (p[after_first] == 0) ++nul;
  struct Case {
    const char* what;
    std::string path;  // in the record
    uint32_t offset;
    const char* log_has;
  };
  const Case cases[] = {
      {"a packet of the same name in another inbound", root() + "/in2/0000abcd.pkt",
       static_cast<uint32_t>(after_first), "Error opening packet"},
      {"an offset beyond the end", root() + "/in/0000abcd.pkt", 100000,
       "Resume offset 100000 lies outside"},
      {"an offset inside the header", root() + "/in/0000abcd.pkt", 20,
       "Resume offset 20 lies outside"},
      {"a path that fills the whole field", std::string(kResumePathMax, 'x'),
       static_cast<uint32_t>(after_first), "names no packet it could hold; ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "msgs");
    fs::create_directories(dir_ / "msgs");
    fs::remove(dir_ / "vortel.log");
    testkit::write_bytes(dir_ / "in" / "0000abcd.pkt", p);
    std::vector<uint8_t> bytes(kResumeRecordSize);
    // Written by hand: the encoder would cut the long path.
    std::copy(c.path.begin(), c.path.begin() + std::min(c.path.size(), kResumePathMax),
              bytes.begin());
    put_u32(bytes, 120, c.offset);
    testkit::write_bytes(dir_ / "max_msgs.dat", bytes);
    auto r = vortel();
    EXPECT_EQ(echo_a(), (std::vector<std::string>{"first", "second", "third"})) << r.out << log();
    EXPECT_NE((log() + r.out).find(c.log_has), std::string::npos) << log() << r.out;
    EXPECT_EQ(log().find("Resuming toss"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "max_msgs.dat"));
    EXPECT_TRUE(fs::is_empty(dir_ / "in"));
  }
}

// max_msgs.dat is a file in the system directory, not a command: one that
// names anything but a packet of a place the toss takes packets from is
// ignored, and the file it names is neither renamed nor deleted; a packet of
// a NoEcho inbound keeps that inbound's flags whatever the record says.
TEST_F(TossDriver, ForgedResumeRecordTouchesNoOtherFile) {
  auto forge = [&](const std::string& path, uint16_t flags) {
    resume_record rr{path, 58, 0, flags};
    std::vector<uint8_t> bytes(kResumeRecordSize);
    encode(rr, std::span<uint8_t, kResumeRecordSize>(bytes.data(), kResumeRecordSize));
    testkit::write_bytes(dir_ / "max_msgs.dat", bytes);
  };
  fs::create_directories(dir_ / "outside");
  struct Case {
    const char* what;
    std::string file;    // what exists
    std::string record;  // what the record names
    std::string content;
  };
  const Case cases[] = {
      {"a file outside the inbounds", root() + "/outside/precious.pkt",
       root() + "/outside/precious.pkt", "precious"},
      {"an empty file outside the inbounds", root() + "/outside/empty.pkt",
       root() + "/outside/empty.pkt", ""},
      {"a way out of an inbound", root() + "/outside/precious.pkt",
       root() + "/in/../outside/precious.pkt", "precious"},
      {"an inbound file that is no packet", root() + "/in/notes.txt", root() + "/in/notes.txt",
       "notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "vortel.log");
    testkit::write_file(c.file, c.content);
    forge(c.record, 0);
    auto r = vortel();
    EXPECT_NE(log().find("names " + c.record + ", which is no packet of an inbound; ignored"),
              std::string::npos)
        << log() << r.out;
    ASSERT_TRUE(fs::exists(c.file));
    EXPECT_EQ(testkit::read_file(c.file), c.content);
    EXPECT_FALSE(fs::exists(dir_ / "max_msgs.dat"));
    fs::remove(c.file);
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));

  config("NetFile NoEcho " + root() + "/noecho\n");
  testkit::write_bytes(dir_ / "noecho" / "n.pkt",
                       toss_test::make_packet({echo("ECHO.A", "through the back door")}));
  forge(root() + "/noecho/n.pkt", 0);
  auto r = vortel();
  EXPECT_NE(log().find("Resuming toss at offset 58"), std::string::npos) << log();
  EXPECT_TRUE(echo_a().empty()) << r.out;
  EXPECT_NE(log().find("EchoMail message found in a NoEcho NetFile"), std::string::npos);
}

TEST_F(TossDriver, EchotossLogListsEchoAreasOrIsRemoved) {
  testkit::write_bytes(dir_ / "in" / "a.pkt",
                       toss_test::make_packet({echo("ECHO.B", "b"), echo("ECHO.A", "a"),
                                               echo("NO.SUCH", "bad"), test_msg{}}));
  testkit::write_file(dir_ / "echotoss.log", "ECHO.B\n");  // merged, not duplicated
  vortel({"in", "-fechotoss.log"});
  EXPECT_EQ(testkit::read_file(dir_ / "echotoss.log"), "ECHO.A\nECHO.B\n");
  // A toss with nothing for echo areas leaves no empty file behind.
  fs::remove(dir_ / "echotoss.log");
  testkit::write_bytes(dir_ / "in" / "b.pkt", toss_test::make_packet({test_msg{}}));
  vortel({"in", "-fechotoss.log"});
  EXPECT_FALSE(fs::exists(dir_ / "echotoss.log"));
}

}  // namespace
