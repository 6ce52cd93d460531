// `vortel out` marks a message sent (its ATTR_SCANNED, a *.MSG area's
// rewritten text, a pass-through deletion, the high-water mark) only once the
// packets holding it are on disk: followed through the platform layer's call
// trace, no write to an area comes while a packet write is not yet synced.
// The whole program runs in this process, with the message-base library
// linked in (see tests/CMakeLists.txt), so that the library's writes are
// traced too.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/scan_testutil.h"
#include "tests/testkit.h"
#include "vortel/vortel.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPerArea = 1200;  // over a megabyte of marks: the scan syncs more than once

void make_system(const fs::path& root, const std::string& extra) {
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  testkit::write_file(root / "vortel.cfg",
                      "Address 2:5020/1\nLogFile vortel.log\nCompress compress.cfg\n"
                      "NetFile in\nOutbound out\nBuffers 64 64 64\n"
                      "NetArea NETMAIL msgs/netmail -$\nBadArea BAD msgs/bad -$\n"
                      "EchoArea ECHO.A msgs/echo_a -$ 2:5020/100 2:5020/2\n"
                      "EchoArea ECHO.B msgs/echo_b -$ 2:5020/100\n"
                      "EchoArea ECHO.P msgs/echo_p -$ -0 2:5020/100\n"
                      "EchoArea ECHO.M msgs/echo_m 2:5020/2\n" +
                          extra);
  testkit::write_file(root / "compress.cfg",
                      "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
  int n = 0;
  for (const char* a : {"echo_a", "echo_b", "echo_p"}) {
    std::vector<scan_test::local_msg> msgs(kPerArea);
    for (auto& m : msgs) {
      m.subject = "m" + std::to_string(n++);
      m.body = std::string(200 + n % 700, 'x') + "\r";
    }
    scan_test::post(root / "msgs" / a, PLEXI_TYPE_OWN, msgs);
  }
  std::vector<scan_test::local_msg> msgs(40);
  for (auto& m : msgs) m.subject = "m" + std::to_string(n++);
  scan_test::post(root / "msgs" / "echo_m", PLEXI_TYPE_MSG, msgs);
}

int run_out() {
  std::vector<std::string> args = {"vortel", "out", "-q"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(args.size()), argv.data());
}

class ScanDurable : public ::testing::TestWithParam<bool> {};

TEST_P(ScanDurable, NoMessageMarkedSentBeforeItsPacketIsOnDisk) {
  const bool flush = GetParam();
  testkit::TempDir dir;
  const fs::path root = fs::path(dir.str()) / "sys";
  make_system(root, flush ? "" : "NoFlush\n");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(root);
  std::vector<plat::testing::TracedCall> calls;
  int rc = 0;
  {
    plat::testing::TraceCalls trace;
    rc = run_out();
    calls = trace.calls();
  }
  fs::current_path(old_cwd);
  EXPECT_EQ(rc, 2);

  const std::string areas = (root / "msgs").string() + "/";
  auto in_areas = [&](const std::string& p) {
    return p.starts_with(areas) || p.starts_with("msgs/");
  };
  auto a_packet = [&](const std::string& p) {
    return p.find("/out") != std::string::npos || p.starts_with("out");
  };
  std::set<std::string> unsynced;  // packets written since the last sync
  int area_writes = 0, fs_syncs = 0;
  for (const auto& c : calls) {
    switch (c.op) {
      case plat::testing::kOpWrite:
      case plat::testing::kOpTruncate:
      case plat::testing::kOpRemove:
        if (a_packet(c.path)) {
          if (c.op != plat::testing::kOpRemove) unsynced.insert(c.path);
        } else if (in_areas(c.path)) {
          ++area_writes;
          if (flush)
            for (const std::string& p : unsynced)
              ADD_FAILURE() << c.path << " written before " << p << " was synced";
        }
        break;
      case plat::testing::kOpSyncFs:
        ++fs_syncs;
        unsynced.clear();
        break;
      case plat::testing::kOpRename:
        if (unsynced.erase(c.path)) unsynced.insert(c.to);
        break;
      default:
        break;
    }
  }
  EXPECT_GT(area_writes, 0) << "nothing marked sent";
  if (flush) {
    EXPECT_GE(fs_syncs, 2) << "the marks wait for one sync per megabyte or so";
  } else {
    EXPECT_EQ(fs_syncs, 0) << "NoFlush syncs nothing, the duplicate tables included";
  }

  // Everything went, once, and a second scan finds nothing left to send.
  const auto got = scan_test::copies_waiting(root);
  int copies = 0;
  for (const auto& [node, subjects] : got)
    for (const auto& [subject, n] : subjects) {
      EXPECT_EQ(n, 1) << subject << " to " << node;
      copies += n;
    }
  EXPECT_EQ(copies, 4 * kPerArea + 40);  // ECHO.A goes to two links
  EXPECT_EQ(testkit::run({testkit::bin("vortel"), "out", "-q"}, root.string()).exit_code, 0);
  EXPECT_TRUE(testkit::read_area(root / "msgs" / "echo_p", PLEXI_TYPE_OWN).empty())
      << "a pass-through area keeps nothing that went";
}

INSTANTIATE_TEST_SUITE_P(Flushing, ScanDurable, ::testing::Bool(),
                         [](const auto& i) { return i.param ? "Flush" : "NoFlush"; });

}  // namespace
