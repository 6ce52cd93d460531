// The fatal exits: their screen texts, last log lines and exit codes.
#include "vortel/core/v_fatal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "vortel/core/v_log.h"
#include "vortel/core/v_testutil.h"

namespace {

namespace fs = std::filesystem;

using vt_test::read_all;

class FatalTest : public ::testing::Test {
 protected:
  // Runs `fn` in a death-test child with the screen going to a file and the
  // log open; checks the exit code.
  template <typename Fn>
  void expect_exit(Fn fn, int code) {
    EXPECT_EXIT(
        {
          std::freopen(screen().c_str(), "w", stdout);
          log_set_level(6);
          log_open(log().string());
          fn();
        },
        ::testing::ExitedWithCode(code), "");
  }
  fs::path screen() const { return dir_ / "screen"; }
  fs::path log() const { return dir_ / "vortel.log"; }
  vt_test::scratch_dir dir_;
};

TEST_F(FatalTest, ConfigAndOpenPrintAndLogNothing) {
  expect_exit([] { fatal_config("No netmail area defined"); }, 1);
  EXPECT_EQ(read_all(screen()), "\aError!  No netmail area defined\n");
  EXPECT_EQ(read_all(log()), "\n");

  expect_exit([] { fatal_open("AREAS", "/etc/vortel/Areas.BBS"); }, 1);
  // The name keeps its case: it is a Linux path.
  EXPECT_EQ(read_all(screen()), "Fatal error opening AREAS file `/etc/vortel/Areas.BBS'!\n");
}

TEST_F(FatalTest, NomemLogsTheMemoryAndAbortLogsItsLine) {
  expect_exit([] { fatal_nomem(); }, 1);
  // The error line is shown as well, like every '!' line (off a terminal
  // without the blanks that wipe a progress line on one).
  EXPECT_EQ(read_all(screen()).rfind("\nRan out of memory!\n! ", 0), 0u) << read_all(screen());
  std::string log_text = read_all(log());
  EXPECT_NE(log_text.find("! "), std::string::npos);
  EXPECT_NE(log_text.find(" VRTL Ran out of memory.  Aborting abnormally. (mem="),
            std::string::npos);

  fs::remove(log());
  expect_exit([] { fatal_abort(3); }, 3);
  EXPECT_NE(read_all(log()).find(" VRTL Vortel exiting abnormally\n"), std::string::npos);
}

TEST_F(FatalTest, AllocationFailureEndsThroughNomem) {
  void* p = alloc_or_die(0);
  ASSERT_NE(p, nullptr);
  p = realloc_or_die(p, 64);
  ASSERT_NE(p, nullptr);
  std::free(p);
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer ends the program on an impossible malloc itself";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "the address sanitizer ends the program on an impossible malloc itself";
#endif
#endif
  expect_exit([] { (void)alloc_or_die(static_cast<size_t>(-1) / 2); }, 1);
  EXPECT_EQ(read_all(screen()).rfind("\nRan out of memory!\n", 0), 0u);
}

}  // namespace
