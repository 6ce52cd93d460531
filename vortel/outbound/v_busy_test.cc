// Busy flags on real files in a scratch outbound.
#include "vortel/outbound/v_busy.h"

#include <gtest/gtest.h>

#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

using vt_test::scratch_dir;
namespace fs = vt_test::fs;

class Busy : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.addrs = {{1, 2, 3, 0}};
    config.outbounds = {{dir.str() + "/out", 0}};
    config.flag |= FLAG_BUSYFLAGS;
    fs::create_directories(dir / "out");
  }
  void TearDown() override { release_config(); }
  std::string out(const std::string& name) const { return dir.str() + "/out/" + name; }
  scratch_dir dir;
  const fido_addr node{1, 1, 42, 0};
};

TEST_F(Busy, WithoutBusyFlagsNothingIsCreatedAndNothingIsBusy) {
  config.flag &= ~FLAG_BUSYFLAGS;
  vt_test::write_file(out("0001002a.bsy"), "");  // even a mailer's flag is not looked at
  busy_flag f;
  EXPECT_TRUE(f.acquire(node));
  EXPECT_FALSE(f.created());
  EXPECT_TRUE(f.acquire_path(out("0001002b.cut")));
  EXPECT_FALSE(busy_test(node));
  f.release();
  EXPECT_TRUE(plat::exists(out("0001002a.bsy")));
  EXPECT_FALSE(plat::exists(out("0001002b.bsy")));
}

TEST_F(Busy, AcquireCreatesAndTheGuardReleases) {
  {
    busy_flag f;
    ASSERT_TRUE(f.acquire(node));
    EXPECT_TRUE(f.created());
    EXPECT_EQ(f.name(), out("0001002a.bsy"));
    EXPECT_TRUE(plat::is_file(out("0001002a.bsy")));
    EXPECT_TRUE(busy_test(node));
    busy_flag second;  // a second vortel, or a second route command
    EXPECT_FALSE(second.acquire(node));
    EXPECT_FALSE(second.created());
  }  // the second guard must not have removed the first one's flag before this
  EXPECT_FALSE(plat::exists(out("0001002a.bsy")));
  EXPECT_FALSE(busy_test(node));
}

TEST_F(Busy, AMailersFlagKeepsUsAwayAndStays) {
  for (const char* name : {"0001002a.bsy", "0001002A.BSY"}) {
    vt_test::write_file(out(name), "");
    {
      busy_flag f;
      EXPECT_FALSE(f.acquire(node)) << name;
      EXPECT_FALSE(f.acquire_path(out("0001002a.cut"))) << name;
      EXPECT_TRUE(busy_test(node)) << name;
    }
    EXPECT_TRUE(plat::exists(out(name))) << name;  // never removed: not ours
    fs::remove(out(name));
  }
}

TEST_F(Busy, FlagOfAPathIsTheFlagOfItsNode) {
  busy_flag by_path;
  ASSERT_TRUE(by_path.acquire_path(out("0001002a.flo")));
  EXPECT_EQ(by_path.name(), out("0001002a.bsy"));
  busy_flag by_addr;
  EXPECT_FALSE(by_addr.acquire(node));
  by_path.release();
  EXPECT_FALSE(plat::exists(out("0001002a.bsy")));
  EXPECT_TRUE(by_addr.acquire(node));
}

TEST_F(Busy, PointFlagInsideThePointDirectory) {
  config.flag2 |= FLAG2_BINKPOINT;
  busy_flag f;
  ASSERT_TRUE(f.acquire({1, 1, 42, 5}));
  EXPECT_EQ(f.name(), out("0001002a.pnt/00000005.bsy"));
  EXPECT_TRUE(plat::is_file(f.name()));
  busy_flag boss;  // the boss node has its own flag
  EXPECT_TRUE(boss.acquire(node));
}

TEST_F(Busy, AReplacedFlagIsNotOursToDelete) {
  busy_flag f;
  ASSERT_TRUE(f.acquire(node));
  // Someone removed our flag and made their own under the name.
  vt_test::write_file(out("theirs.tmp"), "");
  fs::rename(out("theirs.tmp"), out("0001002a.bsy"));
  f.release();
  EXPECT_TRUE(plat::exists(out("0001002a.bsy")));
}

TEST_F(Busy, MovedGuardReleasesOnce) {
  busy_flag a;
  ASSERT_TRUE(a.acquire(node));
  busy_flag b = std::move(a);
  EXPECT_FALSE(a.created());
  EXPECT_TRUE(b.created());
  a.release();
  EXPECT_TRUE(plat::exists(out("0001002a.bsy")));
  b.release();
  EXPECT_FALSE(plat::exists(out("0001002a.bsy")));
}

TEST_F(Busy, TestIsOffInArcmailAttachMode) {
  config.flag |= FLAG_ARCMAILATTACH;  // the node's files live in the hold area
  vt_test::write_file(dir / "out.vt" / "0001002a.bsy", "");
  busy_flag f;
  EXPECT_FALSE(f.acquire(node));
  EXPECT_FALSE(busy_test(node));
}

}  // namespace
