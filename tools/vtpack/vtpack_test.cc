// vtpack when the disk fills up or a rename fails at each step: the area
// keeps its data file and index as they were, and no temporary file stays.
#include "tools/vtpack/vtpack.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

// An area of 20 messages and a free frame, to be packed, with the pack's
// console going nowhere.
class VtpackFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a.add_msgs(20).add_free(500);
    a.write(base);
  }
  void TearDown() override { std::fclose(sink); }
  testkit::TempDir dir;
  Area a = standard_area();
  std::string base = (dir / "area").string();
  std::FILE* sink = std::fopen("/dev/null", "w");
  tools::Console con{sink};
};

TEST_F(VtpackFaultTest, EveryFailedWriteLeavesTheAreaAsItWas) {
  auto data = testkit::read_bytes(base + ".vtd");
  auto index = testkit::read_bytes(base + ".vti");
  for (unsigned ops : {unsigned(plat::testing::kOpDefault), unsigned(plat::testing::kOpRename)}) {
    for (int n = 0;; ++n) {
      SCOPED_TRACE("ops " + std::to_string(ops) + ", failing after " + std::to_string(n));
      tools::PackResult r;
      {
        plat::testing::FailWritesAfter full(n, 28, ops);
        tools::PackTotals totals;
        r = tools::pack_area(base, plat::now_seconds(), con, &totals);
        if (full.failures() == 0) break;  // every write went through
      }
      // Either nothing changed (the run failed) or the area is packed and
      // sound; never a mix of old and new files.
      if (r == tools::PackResult::kFailed) {
        EXPECT_EQ(testkit::read_bytes(base + ".vtd"), data);
        EXPECT_EQ(testkit::read_bytes(base + ".vti"), index);
      } else {
        auto run = testkit::run({testkit::bin("vtinfo"), "area", "-e"}, dir.str());
        EXPECT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(walk_chain(base + ".vtd").size(), 23u);
        a.write(base);
      }
      EXPECT_FALSE(fs::exists(base + ".~~~"));
      EXPECT_FALSE(fs::exists(base + ".~~i"));
      ASSERT_LT(n, 50);
    }
    a.write(base);  // the run that went through packed it; start again
  }
}

// A program opening the area while the pack puts its new files in place
// takes the data file's shared lock first: between the two renames it must
// wait (the new data file still held), or it would open the new data file
// with the old index and write into an index about to be replaced.
TEST_F(VtpackFaultTest, OpenersWaitWhileTheNewFilesTakeTheirNames) {
  int looked = 0, kept_out = 0;
  {
    plat::testing::TraceCalls trace([&](const plat::testing::TracedCall& c) {
      if (c.op != plat::testing::kOpRename || c.to != base + ".vtd") return;
      ++looked;
      plat::File f;
      ASSERT_TRUE(f.open(base + ".vtd", plat::OpenMode::kRead).ok());
      if (!f.lock(plat::LockKind::kShared, plat::LockWait::kNoWait).ok()) ++kept_out;
    });
    tools::PackTotals totals;
    ASSERT_EQ(tools::pack_area(base, plat::now_seconds(), con, &totals), tools::PackResult::kOk);
  }
  EXPECT_EQ(looked, 1);
  EXPECT_EQ(kept_out, 1);
  auto run = testkit::run({testkit::bin("vtinfo"), "area", "-e"}, dir.str());
  EXPECT_EQ(run.exit_code, 0) << run.out;
}

}  // namespace
