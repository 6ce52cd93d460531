// vtfix when a rename of the file swap fails at any step: the area ends up
// either as it was or fully repaired, never with old and new files mixed.
#include "tools/vtfix/vtfix.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

TEST(VtfixFaultTest, FailedRenameLeavesTheOldAreaOrTheNewOne) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  tools::Console con(sink);
  int refused = 0;
  for (int n = 0;; ++n) {
    SCOPED_TRACE("rename " + std::to_string(n + 1) + " fails");
    testkit::TempDir dir;
    Area a = standard_area();
    a.lastread = {1, 3};
    a.write(dir / "area");
    damages()[1].apply(dir / "area.vtd", a);  // a broken forward link
    auto data = testkit::read_bytes(dir / "area.vtd");
    auto index = testkit::read_bytes(dir / "area.vti");
    auto vtl = testkit::read_bytes(dir / "area.vtl");
    int rc;
    int failures;
    {
      plat::testing::FailWritesAfter fail(n, 5 /* EIO */, plat::testing::kOpRename, true);
      rc = tools::vtfix_main({(dir / "area").string()}, con);
      failures = fail.failures();
    }
    if (rc != 0) {
      ++refused;
      EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), data);
      EXPECT_EQ(testkit::read_bytes(dir / "area.vti"), index);
      EXPECT_EQ(testkit::read_bytes(dir / "area.vtl"), vtl);
    } else {
      auto v = testkit::run({testkit::bin("vtinfo"), "area", "-e"}, dir.str());
      EXPECT_EQ(v.exit_code, 0) << v.out;
      EXPECT_EQ(walk_chain(dir / "area.vtd").size(), 3u);
    }
    if (failures == 0) break;
    ASSERT_LT(n, 20);
  }
  EXPECT_GE(refused, 2);  // the new index and the new data file (moving aside is retried)
  std::fclose(sink);
}

}  // namespace
