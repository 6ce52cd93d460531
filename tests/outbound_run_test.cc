// The real vortel program and the hold area: packets an earlier run left in
// the hold area reach the mailer's outbound at the end of `vortel squash`,
// except for a node whose busy flag the mailer holds, and `-l` leaves them.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/outbound/v_out_testutil.h"

namespace {

using out_test::packet;

using testkit::TempDir;
namespace fs = std::filesystem;


void write_system(const TempDir& dir) {
  testkit::write_file(dir / "vortel.cfg",
                      "Address 1:2/3\n"
                      "LogFile vortel.log\n"
                      "Compress compress.cfg\n"
                      "NetFile in\n"
                      "Outbound out\n"
                      "BusyFlags\n"
                      "NetArea NETMAIL net/netmail -$\n"
                      "BadArea BAD bad/bad -$\n");
  testkit::write_file(dir / "compress.cfg",
                      "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
}

TEST(OutboundRun, QueuedPacketsReachTheOutboundUnlessTheNodeIsBusy) {
  TempDir dir;
  write_system(dir);
  const auto to42 = packet({1, 2, 3, 0}, {1, 1, 42, 0}, "M42");
  const auto to43 = packet({1, 2, 3, 0}, {1, 1, 43, 0}, "M43");
  testkit::write_bytes(dir / "out.vt" / "0000000a.out", to42);
  testkit::write_bytes(dir / "out.vt" / "0000000b.cut", to43);
  testkit::write_file(dir / "out" / "0001002b.bsy", "");  // the mailer is talking to 1:1/43

  auto r = testkit::run({testkit::bin("vortel"), "squash"}, dir.str());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Checking out.vt/...\n"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::read_bytes(dir / "out" / "0001002a.out"), to42);
  EXPECT_FALSE(fs::exists(dir / "out.vt" / "0000000a.out"));
  EXPECT_EQ(testkit::read_bytes(dir / "out.vt" / "0000000b.cut"), to43);
  EXPECT_FALSE(fs::exists(dir / "out" / "0001002b.cut"));
  EXPECT_TRUE(fs::exists(dir / "out" / "0001002b.bsy"));
  EXPECT_FALSE(fs::exists(dir / "out" / "0001002a.bsy"));  // ours came and went
  EXPECT_NE(testkit::read_file(dir / "vortel.log").find("VRTL 1:1/43 busy - packet queued\n"),
            std::string::npos);

  // The mailer is done; -l still leaves the packet where it is.
  fs::remove(dir / "out" / "0001002b.bsy");
  r = testkit::run({testkit::bin("vortel"), "squash", "-l"}, dir.str());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(dir / "out.vt" / "0000000b.cut"));

  r = testkit::run({testkit::bin("vortel"), "squash"}, dir.str());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(testkit::read_bytes(dir / "out" / "0001002b.cut"), to43);
  EXPECT_TRUE(fs::is_empty(dir / "out.vt"));
}

}  // namespace
