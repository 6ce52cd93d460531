// `vortel in` as a hostile sender, an unknown caller and a sysop having a bad
// day would try it, on a scratch system with real zip/unzip: bundles whose
// unpack fails, inbounds with different NetFile flags, stop signals, things
// in an inbound that are not files, outside text with control characters,
// and the names the log gives to what it set aside.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
using toss_test::echo;
using toss_test::test_msg;

class Inbound : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "msgs");
    fs::create_directories(dir_ / "in");
    vt_test::write_file(dir_ / "compress.cfg", toss_test::kZipArchiver);
    config("");
  }
  void config(const std::string& extra) {
    vt_test::write_file(dir_ / "vortel.cfg", toss_test::system_config(root(), extra));
  }
  std::string root() const { return dir_.str(); }
  testkit::RunResult vortel() { return testkit::run({testkit::bin("vortel"), "in"}, root()); }
  std::string log() { return testkit::read_file(dir_ / "vortel.log"); }
  std::vector<std::string> area(const char* name, bool own = true) {
    return toss_test::subjects(root() + "/msgs/" + name, own);
  }
  std::vector<std::string> files(const fs::path& d) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The bytes of a zip made by the real zip from (member name, bytes) pairs;
  // `stored` keeps the members uncompressed, so that a test can damage them.
  std::vector<uint8_t> zip(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& members,
                           bool stored = false) {
    fs::path tmp = dir_ / "ziptmp";
    fs::create_directories(tmp);
    std::vector<std::string> argv = {"/usr/bin/zip", "-j", "-q", "-y"};
    if (stored) argv.push_back("-0");
    argv.push_back((tmp / "b.zip").string());
    for (const auto& [name, bytes] : members) {
      vt_test::write_file(tmp / name, bytes);
      argv.push_back((tmp / name).string());
    }
    EXPECT_EQ(testkit::run(argv, root()).exit_code, 0);
    std::vector<uint8_t> out = vt_test::read_bytes(tmp / "b.zip");
    fs::remove_all(tmp);
    return out;
  }
  vt_test::scratch_dir dir_;
};

bool has_zip() { return fs::exists("/usr/bin/zip") && fs::exists("/usr/bin/unzip"); }

void replace_all(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  auto it = bytes.begin();
  int n = 0;
  while ((it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end()) {
    std::copy(to.begin(), to.end(), it);
    ++n;
  }
  ASSERT_GT(n, 0) << from;
}

// When the archiver reports failure, nothing it wrote is tossed, now or in a
// later run; the bundle is set aside with "b" in its extension.
TEST_F(Inbound, NothingFromAFailedUnpackIsTossed) {
  if (!has_zip()) GTEST_SKIP() << "zip/unzip are not installed";
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"a member with an absolute name",
       [](std::vector<uint8_t>& z) { replace_all(z, "_x_evil.pkt", "/x/evil.pkt"); }},
      {"a member that fails its CRC",
       [](std::vector<uint8_t>& z) { replace_all(z, "from a bad bundle", "from a BAD bundle"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "msgs");
    fs::create_directories(dir_ / "msgs");
    fs::remove_all(dir_ / "in");
    fs::create_directories(dir_ / "in");
    std::vector<uint8_t> z = zip(
        {{"_x_evil.pkt", toss_test::make_packet({echo("ECHO.A", "from a bad bundle"), test_msg{}})}},
        true);
    c.damage(z);
    vt_test::write_file(dir_ / "in" / "0000abcd.mo0", z);
    auto r = vortel();
    std::string l = log();
    EXPECT_NE(l.find("Nothing unpacked from " + root() + "/in/0000abcd.mo0 is tossed"),
              std::string::npos)
        << l << r.out;
    EXPECT_NE(l.find("Bad archive: " + root() + "/in/0000abcd.mo0 renamed to " + root() +
                     "/in/0000abcd.bo0"),
              std::string::npos)
        << l;
    EXPECT_EQ(files(dir_ / "in"), std::vector<std::string>{"0000abcd.bo0"});
    EXPECT_FALSE(fs::exists(dir_ / "vortel-unpack.tmp"));
    // And not in a later run either.
    vortel();
    EXPECT_TRUE(area("echo_a").empty());
    EXPECT_TRUE(area("netmail").empty());
  }
}

// Each inbound's bundles are tossed with that inbound's NetFile flags only,
// whether at once or, with BatchUnarc, after all bundles are unpacked.
TEST_F(Inbound, BundlesKeepTheFlagsOfTheirInbound) {
  if (!has_zip()) GTEST_SKIP() << "zip/unzip are not installed";
  for (const char* batch : {"", "BatchUnarc\n"}) {
    SCOPED_TRACE(*batch ? "BatchUnarc" : "one bundle at a time");
    fs::remove_all(dir_ / "msgs");
    fs::create_directories(dir_ / "msgs");
    fs::remove_all(dir_ / "in");
    fs::create_directories(dir_ / "in");
    fs::remove_all(dir_ / "noecho");
    fs::remove(dir_ / "vortel.log");
    config(std::string(batch) + "NetFile NoEcho " + root() + "/noecho\n");
    // The NoEcho inbound is declared last: its bundle is unpacked first.
    vt_test::write_file(dir_ / "in" / "0000abcd.mo0",
                        zip({{"p.pkt", toss_test::make_packet({echo("ECHO.A", "protected")})}}));
    test_msg net;
    net.subject = "netmail from outside";
    vt_test::write_file(dir_ / "noecho" / "0000dcba.mo0",
                        zip({{"q.pkt", toss_test::make_packet({net})}, 
                             {"r.pkt", toss_test::make_packet({echo("ECHO.A", "sneaked in")})}}));
    auto r = vortel();
    EXPECT_EQ(area("echo_a"), std::vector<std::string>{"protected"}) << r.out << log();
    EXPECT_EQ(area("netmail"), std::vector<std::string>{"netmail from outside"});
    std::string l = log();
    size_t refused = 0;
    for (size_t at = 0; (at = l.find("EchoMail message found in a NoEcho NetFile", at)) !=
                        std::string::npos;
         ++at)
      ++refused;
    EXPECT_EQ(refused, 1u) << l;
    // The refused packet is set aside where its inbound's packets wait.
    EXPECT_NE(l.find("r.pkt renamed to "), std::string::npos) << l;
    EXPECT_TRUE(fs::is_empty(dir_ / "in"));
    EXPECT_TRUE(fs::is_empty(dir_ / "noecho"));
  }
}

// SIGTERM, SIGINT and SIGHUP: the run finishes what it holds, saves, closes,
// logs the stop and ends with 1. What it tossed before is in the duplicate
// tables, so the same mail from another link is recognised.
TEST_F(Inbound, StopSignalKeepsWhatWasTossedAndItsDuplicates) {
  if (!has_zip()) GTEST_SKIP() << "zip/unzip are not installed";
  struct Case {
    const char* name;
    int sig;
  };
  const Case cases[] = {{"SIGTERM", 15}, {"SIGINT", 2}, {"SIGHUP", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "msgs");
    fs::create_directories(dir_ / "msgs");
    fs::remove_all(dir_ / "in");
    fs::create_directories(dir_ / "in");
    fs::remove_all(dir_ / "vortel-unpack.tmp");
    fs::remove(dir_ / "vortel.log");
    // An archiver that signals vortel when it is handed the second bundle.
    vt_test::write_file(dir_ / "unzip.sh", "case \"$1\" in *.tu0) kill -" + std::to_string(c.sig) +
                                                " $PPID ;; esac\nexec unzip -o -j -qq -C \"$1\" \"$2\"\n");
    vt_test::write_file(dir_ / "compress.cfg",
                        "Archiver ZIP\n  Extension zip\n  Ident 0,504b0304\n"
                        "  Add zip -j -q %a %f\n  Extract /bin/sh " + root() +
                            "/unzip.sh %a %f\nEnd Archiver\n");
    const int64_t monday = 1797033600;
    vt_test::write_file(dir_ / "in" / "0000abcd.mo0",
                        zip({{"a.pkt", toss_test::make_packet({echo("ECHO.A", "a1"),
                                                               echo("ECHO.A", "a2")})}}));
    plat::set_mtime((dir_ / "in" / "0000abcd.mo0").string(), monday);
    vt_test::write_file(dir_ / "in" / "0000abcd.tu0",
                        zip({{"b.pkt", toss_test::make_packet({echo("ECHO.A", "b1")})}}));
    plat::set_mtime((dir_ / "in" / "0000abcd.tu0").string(), monday + 86400);
    auto r = vortel();
    EXPECT_EQ(r.exit_code, 1) << r.out;
    std::string l = log();
    EXPECT_NE(l.find(std::string("Stopped by ") + c.name), std::string::npos) << l;
    EXPECT_NE(l.find("VRTL End."), std::string::npos) << "areas closed, the run ended" << l;
    EXPECT_EQ(area("echo_a"), (std::vector<std::string>{"a1", "a2"}));

    // The next run: the same a1 arrives from another link, and b1 waits.
    vt_test::write_file(dir_ / "compress.cfg", toss_test::kZipArchiver);
    vt_test::write_file(dir_ / "in" / "second.pkt",
                        toss_test::make_packet({echo("ECHO.A", "a1")}, "", {2, 5020, 2, 0}));
    r = vortel();
    EXPECT_EQ(r.exit_code, 4) << r.out;
    EXPECT_EQ(area("echo_a"), (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(area("dupes"), std::vector<std::string>{"a1"});
    EXPECT_TRUE(fs::is_empty(dir_ / "in"));
  }
}

// In secure mode the All value (0xDD6D) in a packet's sender address is no
// link: a sender without a password cannot pass for every node of a net, or
// for a link itself through one of its points, that way.
TEST_F(Inbound, AllValueInTheSenderAddressIsNoLink) {
  config("Secure\nPassword 2:5020/100 PW100\n");
  struct Case {
    const char* what;
    fido_addr from;
  };
  const Case cases[] = {
      {"node All", {2, 5020, ADDR_ALL, 0}},
      {"net and node All", {2, ADDR_ALL, ADDR_ALL, 0}},
      {"point All of a link", {2, 5020, 100, ADDR_ALL}},
  };
  std::vector<std::string> refused;
  for (const Case& c : cases) {
    vt_test::write_file(dir_ / "in" / (std::string(c.what) + ".pkt"),
                        toss_test::make_packet({echo("ECHO.A", c.what)}, "", c.from));
    refused.push_back(c.what);
  }
  vt_test::write_file(dir_ / "in" / "link.pkt",
                      toss_test::make_packet({echo("ECHO.A", "from the link")}, "PW100"));
  auto r = vortel();
  EXPECT_EQ(area("echo_a"), std::vector<std::string>{"from the link"}) << r.out << log();
  std::vector<std::string> bad = area("bad");
  std::sort(bad.begin(), bad.end());
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(bad, refused);
  EXPECT_NE(r.out.find("Insec ECHO.A"), std::string::npos) << r.out;
}

// A packet whose messages are all stored but whose duplicate table cannot
// be put in place (here the duplicate file of ECHO.A is a directory, as it
// stays run after run): its unit stands, so the packet goes and no later run
// stores its messages again; the log says the table was not saved.
TEST_F(Inbound, PacketWhoseDuplicatesCannotBeSavedIsTossedOnce) {
  fs::create_directories(dir_ / "msgs" / "echo_a.vtb");
  test_msg net;
  net.subject = "netmail";
  vt_test::write_file(dir_ / "in" / "p.pkt", toss_test::make_packet({net, echo("ECHO.A", "echo")}));
  for (int run = 0; run < 3; ++run) vortel();
  EXPECT_EQ(area("netmail"), std::vector<std::string>{"netmail"}) << log();
  EXPECT_EQ(area("echo_a"), std::vector<std::string>{"echo"});
  EXPECT_FALSE(fs::exists(dir_ / "in" / "p.pkt"));
  EXPECT_NE(log().find("Can't publish the duplicate tables of " + root() + "/in/p.pkt"),
            std::string::npos)
      << log();
}

// The archiver of a bundle reads nothing of vortel's standard input: a
// question a bundle makes it ask (unzip's "write error (disk full?).
// Continue?", or a name taken twice without -o) gets end of input at once
// rather than waiting for the sysop's keyboard or taking a keystroke meant
// for something else.
TEST_F(Inbound, ArchiverReadsNoInput) {
  if (!has_zip()) GTEST_SKIP() << "zip/unzip are not installed";
  vt_test::write_file(dir_ / "unzip.sh", "read answer\nprintf '%s' \"$answer\" > " + root() +
                                             "/answer\nexec unzip -o -j -qq -C \"$1\" \"$2\"\n");
  vt_test::write_file(dir_ / "compress.cfg",
                      "Archiver ZIP\n  Extension zip\n  Ident 0,504b0304\n"
                      "  Add zip -j -q %a %f\n  Extract /bin/sh " + root() +
                          "/unzip.sh %a %f\nEnd Archiver\n");
  vt_test::write_file(dir_ / "in" / "0000abcd.mo0",
                      zip({{"a.pkt", toss_test::make_packet({echo("ECHO.A", "unpacked")})}}));
  auto r = testkit::run({testkit::bin("vortel"), "in"}, root(), "y\n");
  EXPECT_EQ(testkit::read_file(dir_ / "answer"), "");
  EXPECT_EQ(area("echo_a"), std::vector<std::string>{"unpacked"}) << r.out << log();
}

// Only regular files are inbound files: links, FIFOs and what zip members
// turn into are logged and left alone, and nothing blocks.
TEST_F(Inbound, OnlyRegularFilesAreTossed) {
  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  vt_test::write_file(outside / "real.pkt", toss_test::make_packet({echo("ECHO.A", "via a link")}));
  auto mkfifo = [&](const fs::path& p) {
    return testkit::run({"/usr/bin/mkfifo", p.string()}, root()).exit_code;
  };
  ASSERT_EQ(mkfifo(outside / "fifo"), 0);
  fs::create_symlink(outside / "real.pkt", dir_ / "in" / "link.pkt");
  fs::create_symlink(outside / "fifo", dir_ / "in" / "tofifo.pkt");
  ASSERT_EQ(mkfifo(dir_ / "in" / "fifo.pkt"), 0);
  if (has_zip()) {
    vt_test::write_file(outside / "b.zip",
                        zip({{"p.pkt", toss_test::make_packet({echo("ECHO.A", "linked bundle")})}}));
    fs::create_symlink(outside / "b.zip", dir_ / "in" / "0000abcd.mo0");
    // A bundle whose only member is a link to a packet outside.
    fs::path tmp = dir_ / "ziptmp";
    fs::create_directories(tmp);
    fs::create_symlink(outside / "real.pkt", tmp / "member.pkt");
    ASSERT_EQ(testkit::run({"/usr/bin/zip", "-j", "-q", "-y", (dir_ / "in" / "0000abcd.tu0").string(),
                            (tmp / "member.pkt").string()},
                           root())
                  .exit_code,
              0);
    fs::remove_all(tmp);
  }
  auto r = vortel();
  ASSERT_NE(r.exit_code, -1);
  std::string l = log();
  for (const char* name : {"link.pkt", "tofifo.pkt", "fifo.pkt"})
    EXPECT_NE(l.find("Not a regular file, left alone: " + root() + "/in/" + name),
              std::string::npos)
        << name << "\n" << l;
  EXPECT_TRUE(area("echo_a").empty()) << l;
  EXPECT_TRUE(area("bad").empty());
  EXPECT_TRUE(fs::is_symlink(dir_ / "in" / "link.pkt"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "in" / "fifo.pkt"));
  EXPECT_TRUE(fs::exists(outside / "real.pkt"));
  if (has_zip()) {
    EXPECT_NE(l.find("Not a regular file, left alone: " + root() + "/in/0000abcd.mo0"),
              std::string::npos);
    EXPECT_TRUE(fs::is_symlink(dir_ / "in" / "0000abcd.mo0"));
  }
}

// Text from outside (an area tag, a file name) reaches the log and the screen
// with its control characters shown as '?': no terminal title, no cleared
// screen, no forged log line.
TEST_F(Inbound, ControlCharactersFromOutsideAreShownAsQuestionMarks) {
  std::string name = "evil\n! 16 Dec 12:00:00 VRTL forged\x1b[2J.pkt";
  vt_test::write_file(dir_ / "in" / name,
                      toss_test::make_packet({echo("\x1b]0;owned\x07TAG", "title"),
                                              echo("ECHO.A", "fine")}));
  vt_test::write_file(dir_ / "in" / "bad\x1b[2J.pkt", std::string("not a packet"));
  auto r = vortel();
  std::string l = log();
  for (const std::string& text : {r.out, l}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
  EXPECT_EQ(l.find("\n! 16 Dec 12:00:00 VRTL forged"), std::string::npos) << l;
  EXPECT_NE(l.find("evil?! 16 Dec 12:00:00 VRTL forged?[2J.pkt"), std::string::npos) << l;
  EXPECT_NE(r.out.find("Unknown ?]0;owned?TAG"), std::string::npos) << r.out;
  // The message keeps its tag as it came: only what is shown changes.
  auto bad = toss_test::read_area(root() + "/msgs/bad", true);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_NE(bad[0].ctrl.find("AREA:\x1b]0;owned\x07TAG"), std::string::npos);
}

// What is set aside is logged with the name it really got, and a packet that
// cannot be opened is named by its path.
TEST_F(Inbound, LogNamesWhatReallyHappened) {
  vt_test::write_file(dir_ / "in" / "x.pkt", std::string("not a packet"));
  vt_test::write_file(dir_ / "in" / "x.bad", std::string("an older one"));
  auto r = vortel();
  std::string l = log();
  EXPECT_NE(l.find("Bad packet: " + root() + "/in/x.pkt renamed to " + root() + "/in/x.ba0"),
            std::string::npos)
      << l;
  EXPECT_EQ(testkit::read_file(dir_ / "in" / "x.bad"), "an older one");
  EXPECT_EQ(testkit::read_file(dir_ / "in" / "x.ba0"), "not a packet");

  // Busy: another program holds it.
  vt_test::write_file(dir_ / "in" / "held.pkt", toss_test::make_packet({echo("ECHO.A", "held")}));
  plat::File held;
  ASSERT_TRUE(held.open((dir_ / "in" / "held.pkt").string(), plat::OpenMode::kRead).ok());
  ASSERT_TRUE(held.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok());
  r = vortel();
  EXPECT_NE(r.out.find("Error opening packet `" + root() + "/in/held.pkt'!"), std::string::npos)
      << r.out;
}

// A second run started while one tosses leaves the inbound to the first.
TEST_F(Inbound, SecondTossAtTheSameTimeLeavesTheInboundAlone) {
  vt_test::write_file(dir_ / "in" / "t.pkt", toss_test::make_packet({echo("ECHO.A", "once")}));
  plat::File first;  // the first run's lock on the directory, held as that run holds it
  ASSERT_TRUE(first.open(root(), plat::OpenMode::kRead).ok());
  ASSERT_TRUE(first.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok());
  auto r = vortel();
  EXPECT_NE(log().find("Another toss is running here"), std::string::npos) << log();
  EXPECT_TRUE(fs::exists(dir_ / "in" / "t.pkt"));
  EXPECT_TRUE(area("echo_a").empty());
  first.close();
  r = vortel();
  EXPECT_EQ(area("echo_a"), std::vector<std::string>{"once"}) << r.out;
}

}  // namespace
