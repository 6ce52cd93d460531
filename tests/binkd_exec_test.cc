// The mailer hook-up of example/ (binkd.inc, binkd-toss.sh) run for real:
// two binkd on 127.0.0.1, the uplink sends a zip bundle, the receiving
// binkd's exec line starts vortel, and the mail lands in the areas. The
// screen output vortel leaves in log/screen.log is checked to be fit for a
// log. Skipped when binkd or zip is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
using toss_test::echo;

std::string find_binkd() {
  for (const char* p : {"/usr/sbin/binkd", "/usr/bin/binkd", "/usr/local/sbin/binkd"})
    if (fs::exists(p)) return p;
  return "";
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// One node's binkd configuration (the layout the peers use on loopback).
std::string binkd_config(const fs::path& dir, const std::string& address, int listen_port,
                         const std::string& other, int other_port, const std::string& password,
                         const std::string& outbound, const std::string& inbound,
                         const std::string& inbound_ns, const std::string& extra) {
  std::ostringstream c;
  c << "domain fidonet " << outbound << " 2\n"
    << "address " << address << "@fidonet\n"
    << "sysname \"Test\"\nsysop \"Test Sysop\"\nlocation \"Loopback\"\n"
    << "nodeinfo 115200,TCP,BINKP\n"
    << "listen 127.0.0.1:" << listen_port << "\n"
    << "inbound " << inbound << "\n"
    << "inbound-nonsecure " << inbound_ns << "\n"
    << "temp-inbound " << (dir / "tmp").string() << "\n"
    << "pid-file " << (dir / "binkd.pid").string() << "\n"
    << "log " << (dir / "binkd.log").string() << "\n"
    << "minfree 0\nminfree-nonsecure 0\n"
    << "node " << other << "@fidonet 127.0.0.1:" << other_port << " " << password << "\n"
    << extra;
  return c.str();
}

class BinkdExec : public ::testing::Test {
 protected:
  void SetUp() override {
    binkd_ = find_binkd();
    if (binkd_.empty()) GTEST_SKIP() << "binkd is not installed (apt-get install binkd)";
    if (!fs::exists("/usr/bin/zip") || !fs::exists("/usr/bin/unzip"))
      GTEST_SKIP() << "zip and unzip are needed for the bundle";
  }
  void TearDown() override {
    if (server_.valid()) {
      plat::kill_process(server_, plat::kSigTerm);
      plat::wait_process(server_);
    }
  }
  std::string binkd_;
  plat::Pid server_;
  testkit::TempDir dir_;
};

TEST_F(BinkdExec, ABundleReceivedByBinkdIsTossedByItsExecLine) {
  // Our system: the example, with the two paths of the hook-up edited as the
  // sysop would, and its sample packet taken out.
  const fs::path sys = dir_ / "fido";
  fs::copy(fs::path(VT_SOURCE_DIR) / "example", sys, fs::copy_options::recursive);
  for (const auto& e : fs::directory_iterator(sys / "in"))
    if (e.path().extension() == ".pkt") fs::remove(e.path());
  const std::string hook = replaced(
      replaced(testkit::read_file(sys / "binkd-toss.sh"), "/usr/local/bin/vortel",
               testkit::bin("vortel")),
      "/var/spool/fido", sys.string());
  ASSERT_NE(hook, testkit::read_file(sys / "binkd-toss.sh")) << "the paths to edit moved";
  testkit::write_file(sys / "binkd-toss.sh", hook);
  fs::permissions(sys / "binkd-toss.sh", fs::perms::owner_exec, fs::perm_options::add);
  const std::string inc =
      replaced(testkit::read_file(sys / "binkd.inc"), "/var/spool/fido", sys.string());
  testkit::write_file(sys / "binkd.inc", inc);
  ASSERT_NE(inc.find("exec \"" + sys.string() + "/binkd-toss.sh\""), std::string::npos) << inc;

  // Ports from the process id, so that parallel runs of the suite differ.
  const int port_hub = 20000 + (plat::process_id() % 20000) * 2 % 20000;
  const int port_up = port_hub + 1;

  // The receiving binkd: our system's inbound and outbound, the hook-up included.
  const fs::path hub = dir_ / "binkd-hub";
  fs::create_directories(hub / "tmp");
  testkit::write_file(
      hub / "binkd.cfg",
      binkd_config(hub, "2:5020/1", port_hub, "2:5020/100", port_up, "PASS100",
                   (sys / "out").string(), (sys / "in").string(), (sys / "in-unsecure").string(),
                   "include " + (sys / "binkd.inc").string() + "\n"));

  // The uplink 2:5020/100 with a Monday bundle for us in its outbound.
  const fs::path up = dir_ / "binkd-up";
  fs::create_directories(up / "tmp");
  fs::create_directories(up / "out");
  fs::create_directories(up / "in");
  // Echomail as an uplink sends it, with its SEEN-BY and PATH lines (the
  // toss forwards FIDO.TEST to 2:5020/2 at once).
  const std::string body = "Hello\rSEEN-BY: 5020/100\r\x01PATH: 5020/100\r";
  testkit::write_bytes(up / "work" / "5a1e0001.pkt",
                       toss_test::make_packet({echo("FIDO.TEST", "Over binkd, one", body),
                                               echo("FIDO.TEST", "Over binkd, two", body),
                                               echo("MSG.ECHO", "Over binkd, three", body)},
                                              "PASS100"));
  ASSERT_EQ(testkit::run({"/usr/bin/zip", "-j", "-q", (up / "out" / "0000abcd.mo0").string(),
                          (up / "work" / "5a1e0001.pkt").string()},
                         up.string())
                .exit_code,
            0);
  testkit::write_file(up / "out" / "139c0001.flo", "^" + (up / "out" / "0000abcd.mo0").string() + "\n");
  testkit::write_file(up / "binkd.cfg",
                      binkd_config(up, "2:5020/100", port_up, "2:5020/1", port_hub, "PASS100",
                                   (up / "out").string(), (up / "in").string(),
                                   (up / "in").string(), ""));

  // The server, from the directory binkd would have as a daemon: not ours.
  plat::RunOptions opts;
  opts.cwd = "/";
  opts.stdin_from_null = true;
  opts.stdout_to_null = true;
  ASSERT_TRUE(plat::spawn({binkd_, "-s", (hub / "binkd.cfg").string()}, opts, &server_).ok());

  // The uplink calls until the bundle is gone (the server may still be
  // starting on a loaded machine).
  bool sent = false;
  for (int attempt = 0; attempt < 30 && !sent; ++attempt) {
    testkit::run({binkd_, "-p", "-P", "2:5020/1", (up / "binkd.cfg").string()}, up.string());
    sent = !fs::exists(up / "out" / "0000abcd.mo0");
    if (!sent) plat::sleep_ms(1000);
  }
  ASSERT_TRUE(sent) << testkit::read_file(up / "binkd.log") << testkit::read_file(hub / "binkd.log");

  // binkd runs the exec line once the session is over; vortel's run ends
  // with "+End." in its log.
  const fs::path log = sys / "log" / "vortel.log";
  bool done = false;
  for (int i = 0; i < 240 && !done; ++i) {
    done = fs::exists(log) && testkit::read_file(log).find("VRTL End.") != std::string::npos;
    if (!done) plat::sleep_ms(500);
  }
  ASSERT_TRUE(done) << "vortel did not run\n" << testkit::read_file(hub / "binkd.log");

  EXPECT_EQ(toss_test::subjects((sys / "msgs" / "fido_test").string(), true),
            (std::vector<std::string>{"Over binkd, one", "Over binkd, two"}));
  // (A *.MSG area's 1.msg keeps the scan's high-water mark.)
  std::vector<std::string> msg_echo = toss_test::subjects((sys / "msgs" / "msg_echo").string(), false);
  msg_echo.erase(std::remove(msg_echo.begin(), msg_echo.end(), "High-water mark"), msg_echo.end());
  EXPECT_EQ(msg_echo, (std::vector<std::string>{"Over binkd, three"}));
  EXPECT_FALSE(fs::exists(sys / "in" / "0000abcd.mo0"));
  // FIDO.TEST went on to its other link, 2:5020/2, bundled as the example's
  // route file says (Send Crash): a crash flow file for it.
  EXPECT_TRUE(fs::exists(sys / "out" / "139c0002.clo"));

  // The screen output binkd's child wrote: whole lines only.
  const std::string screen = testkit::read_file(sys / "log" / "screen.log");
  EXPECT_NE(screen.find("Toss "), std::string::npos) << screen;
  std::istringstream lines(screen);
  std::string line;
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find_first_of("\b\r?"), std::string::npos);
    EXPECT_FALSE(line.size() >= 2 && line.compare(line.size() - 2, 2, ": ") == 0);
    for (const char* tag : {"FIDO.TEST", "MSG.ECHO", "FIDO.TEST:", "MSG.ECHO:"})
      EXPECT_NE(line, tag);
  }
}

}  // namespace
