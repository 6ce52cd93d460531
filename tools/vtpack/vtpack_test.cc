// vtpack when the disk fills up or a rename fails at each step: the area
// keeps its data file and index as they were, and no temporary file stays.
#include "tools/vtpack/vtpack.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

TEST(VtpackFaultTest, EveryFailedWriteLeavesTheAreaAsItWas) {
  testkit::TempDir dir;
  Area a = standard_area();
  a.add_msgs(20).add_free(500);
  std::string base = (dir / "area").string();
  a.write(base);
  auto data = testkit::read_bytes(base + ".vtd");
  auto index = testkit::read_bytes(base + ".vti");
  std::FILE* sink = std::fopen("/dev/null", "w");
  tools::Console con(sink);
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
  std::fclose(sink);
}

}  // namespace
