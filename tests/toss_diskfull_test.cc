// What a packet stored reaches the disk before the packet goes, and a disk
// that fills up at any write leaves no packet half stored: both through the
// platform layer (its call trace and its fault double). The message-base
// library is linked into this program (see tests/CMakeLists.txt), so its
// writes and syncs meet the platform layer here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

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
  // The toss keeps its unit record in the current directory.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void configure(const std::string& extra = "") {
    close_open_areas();
    save_dupes();
    set_config_defaults();
    vt_test::write_file(dir_ / "compress.cfg", toss_test::kZipArchiver);
    ASSERT_FALSE(read_config_text(toss_test::system_config(root(), extra), "t.cfg"));
    ASSERT_FALSE(validate_config());
    console_set_quiet(true);
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "msgs");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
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
  // Runs `toss` on a disk that is full after `n` writes (creates and
  // renames count; with `torn` the failing write puts down half); returns
  // how many writes failed, and what reached the screen (the log cannot
  // take lines on a full disk; errors still reach the screen).
  int on_full_disk(int n, bool torn, const std::function<void()>& toss, std::string* screen) {
    ::testing::internal::CaptureStdout();
    int failures = 0;
    {
      plat::testing::FailWritesAfter full(n, ENOSPC,
                                          plat::testing::kOpDefault | plat::testing::kOpCreate |
                                              plat::testing::kOpRename);
      full.tear_writes(torn);
      toss();
      failures = full.failures();
    }
    *screen = ::testing::internal::GetCapturedStdout();
    return failures;
  }
  testkit::TempDir dir_;
  fs::path old_cwd_;
};

using toss_test::echo;

// A disk that fills up at each write in turn: the packet is gone with every
// message stored once, or it is still there, unchanged (kept or set aside as
// .bad), and none of its messages is in an area. What a full disk kept the
// toss from taking back is taken back by the next toss, before anything
// else. Tossed again once the disk has room, the packet completes the areas,
// each message once.
TEST_F(TossDiskFull, NoPacketHalfStored) {
  std::vector<test_msg> msgs = {echo("ECHO.A", "m1"), echo("ECHO.B", "m2"), echo("ECHO.A", "m3"),
                                echo("ECHO.A", "m1")};
  test_msg net;
  net.subject = "n4";
  msgs.push_back(net);
  std::vector<uint8_t> packet = toss_test::make_packet(msgs);
  using list = std::vector<std::string>;
  const list want_a = {"m1", "m3"}, want_b = {"m2"}, want_net = {"n4"}, want_dupes = {"m1"};
  bool saw_error_line = false;
  int held = 0;
  for (int step = 0; step < 400; ++step) {
    // Each position twice: the failing write puts down nothing, then half.
    int n = step / 2;
    bool torn = step % 2 == 1;
    SCOPED_TRACE("writes before the disk is full: " + std::to_string(n) + (torn ? ", torn" : ""));
    fs::remove_all(dir_.path() / "msgs");
    fs::remove_all(dir_.path() / "in");
    fs::remove(dir_.path() / "vortel-toss.jnl");
    configure();
    std::string screen;
    const int failures = on_full_disk(n, torn, [&] { toss_raw(packet); }, &screen);
    std::vector<std::string> left = in_files();
    if (failures == 0) {
      EXPECT_TRUE(left.empty());
      EXPECT_EQ(subjects(area("echo_a"), true), want_a);
      if (torn) break;  // every write fitted: all later n are the same
      continue;
    }
    saw_error_line |= screen.find("no disk space!") != std::string::npos;
    if (!left.empty()) {
      ++held;
      ASSERT_EQ(left.size(), 1u) << screen;
      EXPECT_TRUE(left[0] == "t.pkt" || left[0] == "t.bad") << left[0];
      EXPECT_EQ(vt_test::read_all(root() + "/in/" + left[0]),
                std::string(packet.begin(), packet.end()));
      // The disk has room again: the next toss takes back what is left and
      // tosses the packet anew.
      if (left[0] != "t.pkt") fs::rename(root() + "/in/" + left[0], root() + "/in/t.pkt");
      ::testing::internal::CaptureStdout();
      toss_mail("", false, plat::now_seconds());
      ::testing::internal::GetCapturedStdout();
      EXPECT_TRUE(in_files().empty());
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "vortel-toss.jnl"));
    EXPECT_EQ(subjects(area("echo_a"), true), want_a);
    EXPECT_EQ(subjects(area("echo_b"), false), want_b) << screen << vt_test::read_all(root() + "/vortel.log");
    EXPECT_EQ(subjects(area("netmail"), true), want_net);
    EXPECT_EQ(subjects(area("dupes"), true), want_dupes);
  }
  EXPECT_TRUE(saw_error_line);
  EXPECT_GT(held, 0);
}

// The same for a batch of packets tossed grouped by area: a disk that fills
// up at any write of the batch leaves each packet either gone with its
// messages stored, or there unchanged (kept or .bad) with none of them; once
// the disk has room and the set-aside packets are renamed back, a toss
// completes every area with each message once.
TEST_F(TossDiskFull, GroupedBatchNoPacketHalfStored) {
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < 3; ++p) {
    std::vector<test_msg> msgs;
    for (int i = 0; i < 5; ++i) {
      std::string s = "p" + std::to_string(p) + "m" + std::to_string(i);
      msgs.push_back(echo(i % 2 ? "ECHO.A" : "ECHO.B", s));
    }
    msgs.push_back(echo("ECHO.A", "p0m1"));  // a duplicate
    msgs.push_back(echo("NOPE", "u" + std::to_string(p)));
    test_msg net;
    net.subject = "net" + std::to_string(p);
    msgs.push_back(net);
    packets.push_back(toss_test::make_packet(msgs));
  }
  auto fresh = [&] {
    fs::remove_all(dir_.path() / "msgs");
    fs::remove_all(dir_.path() / "in");
    fs::remove(dir_.path() / "vortel-toss.jnl");
    configure();
    for (size_t p = 0; p < packets.size(); ++p) {
      std::string path = root() + "/in/0000000" + std::to_string(p) + ".pkt";
      vt_test::write_file(path, packets[p]);
      plat::set_mtime(path, 1700000000 + static_cast<int64_t>(p));
    }
  };
  auto toss_dir = [&] {
    toss_begin();
    toss_pkt_dir(root() + "/in", 0);
    toss_end();
  };
  auto contents = [&] {
    std::map<std::string, std::vector<std::string>> out;
    for (const char* a : {"echo_a", "netmail", "dupes", "bad"}) out[a] = subjects(area(a), true);
    out["echo_b"] = subjects(area("echo_b"), false);
    return out;
  };
  fresh();
  ::testing::internal::CaptureStdout();
  toss_dir();
  ::testing::internal::GetCapturedStdout();
  const auto want = contents();
  ASSERT_EQ(want.at("dupes"), (std::vector<std::string>(3, "p0m1")));
  int held = 0;
  int step = 0;
  for (; step < 1000; ++step) {
    int n = step / 2;
    bool torn = step % 2 == 1;
    SCOPED_TRACE("writes before the disk is full: " + std::to_string(n) + (torn ? ", torn" : ""));
    fresh();
    std::string screen;
    const int failures = on_full_disk(n, torn, [&] { toss_dir(); }, &screen);
    if (failures == 0) {
      EXPECT_TRUE(in_files().empty());
      EXPECT_EQ(contents(), want);
      if (torn) break;  // every write fitted: all later n are the same
      continue;
    }
    std::vector<std::string> left = in_files();
    for (const std::string& name : left) {
      ASSERT_TRUE(name.ends_with(".pkt") || name.ends_with(".bad")) << name << screen;
      const std::string stem = name.substr(0, name.size() - 4);
      const size_t p = static_cast<size_t>(stem.back() - '0');
      ASSERT_LT(p, packets.size());
      EXPECT_EQ(vt_test::read_all(root() + "/in/" + name),
                std::string(packets[p].begin(), packets[p].end()))
          << name;
      if (name.ends_with(".bad"))
        fs::rename(root() + "/in/" + name, root() + "/in/" + stem + ".pkt");
    }
    held += left.empty() ? 0 : 1;
    ::testing::internal::CaptureStdout();
    toss_mail("", false, plat::now_seconds());
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(in_files().empty());
    EXPECT_FALSE(fs::exists(dir_.path() / "vortel-toss.jnl"));
    const auto got = contents();
    // Each message once. A packet set aside and tossed later stores its
    // messages after those of the packets that stood: the order within an
    // area may differ, the contents may not.
    for (const auto& [a, msgs] : want) {
      std::vector<std::string> g = got.at(a), w = msgs;
      std::sort(g.begin(), g.end());
      std::sort(w.begin(), w.end());
      EXPECT_EQ(g, w) << a << "\n" << screen;
    }
  }
  EXPECT_LT(step, 1000) << "the disk never had room for the whole batch";
  EXPECT_GT(held, 0);
}

// Durability, followed through the platform layer: each packet is deleted
// only after every file it wrote was synced (a rename carries what was
// written under the old name to the new one; a sync of the filesystem, all
// of it here, covers every file written before it), and nothing is synced
// twice for one unit: the three packets are one batch, so the filesystem
// is synced once for all of them, then the unit's record. The log is not
// synced. With NoFlush nothing is synced.
TEST_F(TossDiskFull, PacketDeletedOnlyAfterItsFilesAreSynced) {
  for (bool flush : {true, false}) {
    SCOPED_TRACE(flush ? "flushing" : "NoFlush");
    fs::remove_all(dir_.path() / "msgs");
    fs::remove_all(dir_.path() / "in");
    configure(flush ? "" : "NoFlush\n");
    for (int p = 0; p < 3; ++p) {
      std::vector<test_msg> msgs;
      for (int i = 0; i < 6; ++i) {
        std::string s = "p" + std::to_string(p) + "m" + std::to_string(i);
        msgs.push_back(echo(i % 2 ? "ECHO.A" : "ECHO.B", s));
      }
      msgs.push_back(echo("ECHO.A", "p0m1"));  // a duplicate
      test_msg net;
      net.subject = "net" + std::to_string(p);
      msgs.push_back(net);
      std::string path = root() + "/in/0000000" + std::to_string(p) + ".pkt";
      vt_test::write_file(path, toss_test::make_packet(msgs));
      plat::set_mtime(path, 1700000000 + p);
    }
    std::vector<plat::testing::TracedCall> calls;
    {
      plat::testing::TraceCalls trace;
      toss_begin();
      toss_pkt_dir(root() + "/in", 0);
      toss_end();
      calls = trace.calls();
    }
    EXPECT_TRUE(in_files().empty());
    std::set<std::string> unsynced, synced_in_packet;
    int deleted = 0, syncs = 0, fs_syncs = 0;
    for (const auto& c : calls) {
      if (c.path == root() + "/vortel.log") continue;
      switch (c.op) {
        case plat::testing::kOpWrite:
        case plat::testing::kOpTruncate:
          unsynced.insert(c.path);
          break;
        case plat::testing::kOpSync:
          ++syncs;
          EXPECT_TRUE(synced_in_packet.insert(c.path).second) << c.path << " synced twice";
          unsynced.erase(c.path);
          break;
        case plat::testing::kOpSyncFs:
          ++fs_syncs;
          EXPECT_TRUE(synced_in_packet.insert(c.path).second) << c.path << " synced twice";
          unsynced.clear();
          break;
        case plat::testing::kOpRename:
          if (unsynced.erase(c.path)) unsynced.insert(c.to);
          break;
        case plat::testing::kOpRemove:
          unsynced.erase(c.path);
          if (c.path.ends_with(".pkt")) {
            ++deleted;
            if (flush) {
              for (const std::string& f : unsynced)
                ADD_FAILURE() << c.path << " deleted before " << f << " was synced";
            }
            synced_in_packet.clear();
          }
          break;
      }
    }
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(fs_syncs, flush ? 1 : 0);
    EXPECT_EQ(syncs, flush ? 1 : 0);  // the record
    EXPECT_EQ(subjects(area("dupes"), true), (std::vector<std::string>(3, "p0m1")));
  }
}

}  // namespace
