// A disk that fills up while `vortel in` writes a message, through the
// platform fault double. The message-base library is linked into this
// program (see tests/CMakeLists.txt), so its writes meet the double too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/testkit.h"
#include "vortel/base/v_areas_open.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_log.h"
#include "vortel/toss/v_toss.h"
#include "vortel/toss/v_toss_msg.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
using toss_test::test_msg;
using toss_test::subjects;

class TossDiskFull : public ::testing::Test {
 protected:
  void configure() {
    close_open_areas();
    save_dupes();
    set_config_defaults();
    vt_test::write_file(dir_ / "compress.cfg", toss_test::kZipArchiver);
    ASSERT_FALSE(read_config_text(toss_test::system_config(root()), "t.cfg"));
    ASSERT_FALSE(validate_config());
    console_set_quiet(true);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "msgs");
  }
  void TearDown() override {
    close_open_areas();
    save_dupes();
    console_set_quiet(false);
  }
  std::string root() const { return dir_.str(); }
  std::string area(const char* name) const { return root() + "/msgs/" + name; }
  std::vector<std::string> in_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "in"))
      names.push_back(e.path().filename().string());
    return names;
  }
  void toss_raw(const std::vector<uint8_t>& bytes) {
    std::string path = root() + "/in/t.pkt";
    vt_test::write_file(path, bytes);
    toss_begin();
    zero_area_counts();
    toss_packet(path, 0);
    toss_end();
  }
  testkit::TempDir dir_;
};

using toss_test::echo;

// A disk that fills up at each write in turn: the packet is kept (or set
// aside as .bad), never deleted, and a toss after the disk has room again
// stores every message at least once in its own area (the entry of the
// message that failed was taken back, so it is not taken for a duplicate).
TEST_F(TossDiskFull, PacketKeptAndEntryTakenBack) {
  std::vector<test_msg> msgs = {echo("ECHO.A", "m1"), echo("ECHO.B", "m2"), echo("ECHO.A", "m3")};
  std::vector<uint8_t> packet = toss_test::make_packet(msgs);
  bool saw_error_line = false;
  for (int n = 0; n < 60; ++n) {
    SCOPED_TRACE("writes before the disk is full: " + std::to_string(n));
    fs::remove_all(dir_.path() / "msgs");
    fs::remove_all(dir_.path() / "in");
    configure();
    int failures = 0;
    // The log cannot take lines on a full disk; errors still reach the screen.
    ::testing::internal::CaptureStdout();
    {
      plat::testing::FailWritesAfter full(n);
      toss_raw(packet);
      failures = full.failures();
    }
    std::string screen = ::testing::internal::GetCapturedStdout();
    std::vector<std::string> left = in_files();
    if (failures == 0) {
      EXPECT_TRUE(left.empty());
      break;  // every write fitted: all later n are the same
    }
    saw_error_line |= screen.find("no disk space!") != std::string::npos;
    // Either every message is stored and the packet gone (only the
    // duplicate files at the end could not be written), or the packet is
    // still there, unchanged; tossed again, it completes the areas.
    if (!left.empty()) {
      ASSERT_EQ(left.size(), 1u) << screen;
      EXPECT_TRUE(left[0] == "t.pkt" || left[0] == "t.bad") << left[0];
      EXPECT_EQ(vt_test::read_all(root() + "/in/" + left[0]),
                std::string(packet.begin(), packet.end()));
      fs::rename(root() + "/in/" + left[0], root() + "/in/again.pkt");
      toss_begin();
      toss_packet(root() + "/in/again.pkt", 0);
      toss_end();
      EXPECT_TRUE(in_files().empty());
    }
    auto a = subjects(area("echo_a"), true);
    auto b = subjects(area("echo_b"), false);
    EXPECT_NE(std::find(a.begin(), a.end(), "m1"), a.end());
    EXPECT_NE(std::find(b.begin(), b.end(), "m2"), b.end());
    EXPECT_NE(std::find(a.begin(), a.end(), "m3"), a.end());
  }
  EXPECT_TRUE(saw_error_line);
}

}  // namespace
