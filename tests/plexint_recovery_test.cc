// The message-base library on areas it did not leave as they are: links
// damaged by single flipped bytes (recovery must refuse, never cut), files
// replaced under an open handle (writes go into the files the paths name),
// and the high-water mark kept on its message when messages are killed.
#include <gtest/gtest.h>

#include <cstring>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

void store(plexi_area* a, const std::string& subject) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(m, nullptr) << _plexierr;
  msg_header h{};
  std::strcpy(h.to_name, "All");
  std::strncpy(h.subject, subject.c_str(), sizeof h.subject - 1);
  std::string text = "Text of " + subject + "\r";
  uint32_t len = uint32_t(text.size() + 1);
  ASSERT_EQ(a->api->write_msg(m, 0, &h, text.c_str(), len, len, 0, nullptr), 0) << _plexierr;
  ASSERT_EQ(a->api->close_msg(m), 0) << _plexierr;
}

// Every single-byte flip in the links of a twelve-message area whose index
// was lost (so that opening it walks the chain): the library either opens it
// with all twelve messages or refuses it as damaged (code 2) without a byte
// changed. It never cuts the chain at the flipped link.
TEST(PlexintRecoveryTest, FlippedLinksAreReportedNotCut) {
  Area a;
  a.add_msgs(12).add_free(64);
  int refused = 0, opened = 0;
  for (size_t i = 0; i < a.msgs.size(); ++i) {
    for (size_t field : {size_t(4), size_t(8)}) {
      for (size_t byte = 0; byte < 4; ++byte) {
        for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80)}) {
          SCOPED_TRACE("frame " + std::to_string(i) + " field " + std::to_string(field) +
                       " byte " + std::to_string(byte) + " mask " + std::to_string(mask));
          testkit::TempDir dir;
          a.write(dir / "area");
          auto d = testkit::read_bytes(dir / "area.vtd");
          d[a.msgs[i] + field + byte] ^= mask;
          testkit::write_bytes(dir / "area.vtd", d);
          fs::remove(dir / "area.vti");
          plexi_area* h = MSGOPENAREA((dir / "area").c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
          if (h == nullptr) {
            ++refused;
            EXPECT_EQ(_plexierr, PLEXI_EDAMAGED);
            EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), d);
            continue;
          }
          ++opened;
          EXPECT_EQ(h->num_msg, 12u);
          EXPECT_EQ(h->api->close_area(h), 0);
          EXPECT_EQ(read_area(dir / "area").size(), 12u);
        }
      }
    }
  }
  EXPECT_GT(refused, 0);
  // A flip in the first frame's prev link or the last frame's next link is
  // as much damage as any other; nothing here opens.
  EXPECT_EQ(opened, 0);
}

// A lost index on a sound chain is rebuilt as it was on the next open.
TEST(PlexintRecoveryTest, LostIndexOfASoundChainIsRebuilt) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(5).add_free(30);
  a.add_msgs(2);
  a.write(dir / "area");
  auto x = testkit::read_bytes(dir / "area.vti");
  fs::remove(dir / "area.vti");
  EXPECT_EQ(read_area(dir / "area").size(), 7u);
  auto y = testkit::read_bytes(dir / "area.vti");
  ASSERT_EQ(y.size(), x.size());
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(get_u32(y, i * 12), get_u32(x, i * 12));          // frame
    EXPECT_EQ(get_u32(y, i * 12 + 4), get_u32(x, i * 12 + 4));  // unique id
    EXPECT_EQ(get_u32(y, i * 12 + 8), VORTELHASH("Bob Reader"));
  }
}

// An end_frame made too small by damage: the next append must not cut the
// frames behind it as if they were the leftovers of a killed writer.
TEST(PlexintRecoveryTest, TooSmallEndFrameIsDamageNotLeftovers) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(6);
  a.write(dir / "area");
  poke_u32(dir / "area.vtd", 120, a.msgs[3]);
  auto d = testkit::read_bytes(dir / "area.vtd");
  plexi_area* h = MSGOPENAREA((dir / "area").c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  ASSERT_NE(h, nullptr);
  plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(m, nullptr);
  msg_header mh{};
  EXPECT_EQ(h->api->write_msg(m, 0, &mh, "x", 2, 2, 0, nullptr), -1);
  EXPECT_EQ(_plexierr, PLEXI_EDAMAGED);
  h->api->close_msg(m);
  h->api->close_area(h);
  EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), d);
}

// Files the library makes in place of others (an index or lastread file
// beside an existing data file, a *.MSG message written over an old one)
// are as shared as what they stand beside or replace.
TEST(PlexintRecoveryTest, FilesMadeForAnAreaKeepItsMode) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2);
  a.write(dir / "area");
  fs::permissions(dir / "area.vtd", fs::perms::owner_read | fs::perms::owner_write |
                                        fs::perms::group_read | fs::perms::group_write);
  fs::remove(dir / "area.vti");
  EXPECT_EQ(read_area(dir / "area").size(), 2u);
  for (const char* f : {"area.vti", "area.vtl"}) {
    plat::FileInfo info;
    ASSERT_TRUE(plat::stat_path((dir / f).string(), &info).ok()) << f;
    EXPECT_EQ(info.mode, 0660u) << f;
  }

  plexi_area* h = MSGOPENAREA((dir / "msgs").c_str(), PLEXI_CREATE, PLEXI_TYPE_MSG);
  ASSERT_NE(h, nullptr);
  store(h, "first");
  uint32_t n = h->high_msg;
  fs::path file = dir / "msgs" / (std::to_string(n) + ".msg");
  ASSERT_TRUE(fs::exists(file));
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_CREATE, n);  // replaces message n
  ASSERT_NE(m, nullptr);
  msg_header mh{};
  std::strcpy(mh.subject, "again");
  ASSERT_EQ(h->api->write_msg(m, 0, &mh, "y", 2, 2, 0, nullptr), 0);
  ASSERT_EQ(h->api->close_msg(m), 0);
  ASSERT_EQ(h->api->close_area(h), 0);
  plat::FileInfo info;
  ASSERT_TRUE(plat::stat_path(file.string(), &info).ok());
  EXPECT_EQ(info.mode, 0640u);
}

// A handle open on an area whose files were replaced meanwhile (a new index
// renamed into place, or new copies of both files, as vtreidx or a sysop
// does): its next write goes into the files the paths name now, and reports
// success only then.
TEST(PlexintRecoveryTest, WritesFollowFilesReplacedUnderAnOpenHandle) {
  for (bool both : {false, true}) {
    SCOPED_TRACE(both ? "data and index" : "index");
    testkit::TempDir dir;
    const std::string base = (dir / "area").string();
    plexi_area* h = MSGOPENAREA(base.c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
    ASSERT_NE(h, nullptr);
    store(h, "one");
    store(h, "two");
    fs::copy_file(base + ".vti", base + ".new.vti");
    fs::rename(base + ".new.vti", base + ".vti");
    if (both) {
      fs::copy_file(base + ".vtd", base + ".new.vtd");
      fs::rename(base + ".new.vtd", base + ".vtd");
    }
    store(h, "three");
    ASSERT_EQ(h->api->close_area(h), 0);
    EXPECT_EQ(subjects(base + ".vtd"), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
  }
}

// An opener that waits for the area lock while it opens (an area cut inside
// its base header, opened to be written, is made anew under the lock) writes
// into the files the paths name once it has the lock: whoever held it may
// have renamed a new index, a new data file or both into place meanwhile.
// The replaced files are kept under second names to show they were left
// alone.
TEST(PlexintRecoveryTest, OpenerWaitingForTheLockMeetsFilesReplacedMeanwhile) {
  struct Case {
    const char* what;
    bool data, index;  // replaced
  };
  for (const Case& c : {Case{"index", false, true}, Case{"data", true, false},
                        Case{"data and index", true, true}}) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    const std::string base = (dir / "area").string();
    Area fresh;
    fresh.add_msgs(2);
    fresh.write(dir / "new");
    const std::vector<uint8_t> old_data(100, 0);
    const std::vector<uint8_t> old_index = testkit::read_bytes(dir / "new.vti");
    testkit::write_bytes(base + ".vtd", old_data);
    testkit::write_bytes(base + ".vti", old_index);
    if (!c.data) testkit::write_bytes(dir / "new.vti", std::vector<uint8_t>(36, 0xBB));

    plat::File held;
    ASSERT_TRUE(held.open(base + ".vtd", plat::OpenMode::kReadWrite).ok());
    ASSERT_TRUE(
        held.lock_range(0, 1, plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok());
    plat::Pid writer;
    plat::RunOptions opts;
    opts.stdout_to_null = true;
    opts.cwd = dir.str();
    ASSERT_TRUE(plat::spawn({testkit::bin("plexint_race_writer"), "area", "writer.log", "W", "1"},
                            opts, &writer)
                    .ok());
    plat::sleep_ms(300);  // the writer has opened the files and waits for the lock
    for (auto [replaced, ext] : {std::pair{c.data, ".vtd"}, std::pair{c.index, ".vti"}}) {
      if (!replaced) continue;
      fs::create_hard_link(base + ext, base + ".old" + ext);
      fs::rename(dir / (std::string("new") + ext), base + ext);
    }
    held.close();
    ASSERT_EQ(plat::wait_process(writer).exit_code, 0);

    if (c.data) {
      EXPECT_EQ(testkit::read_bytes(base + ".old.vtd"), old_data);
    }
    if (c.index) {
      EXPECT_EQ(testkit::read_bytes(base + ".old.vti"), old_index);
    }
    const std::vector<std::string> want =
        c.data ? std::vector<std::string>{"Message 1", "Message 2", "W-1"}
               : std::vector<std::string>{"W-1"};
    EXPECT_EQ(subjects(base + ".vtd"), want);
    EXPECT_EQ(fs::file_size(base + ".vti"), 12u * want.size());
    EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
  }
}

// The mark names the last scanned message; killing messages at or below it
// (one by one, or by the max_msg rotation) keeps it on that message, or on
// the one before when that message itself goes.
TEST(PlexintRecoveryTest, HighWaterMarkStaysOnItsMessage) {
  testkit::TempDir dir;
  plexi_area* h = MSGOPENAREA((dir / "area").c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  ASSERT_NE(h, nullptr);
  for (int i = 1; i <= 10; ++i) store(h, "m" + std::to_string(i));
  ASSERT_EQ(h->api->set_high_water(h, 6), 0);
  struct Step {
    uint32_t kill;
    uint32_t mark;  // afterwards
  };
  for (auto [kill, mark] : {Step{3, 5}, Step{8, 5}, Step{5, 4}, Step{1, 3}}) {
    SCOPED_TRACE(kill);
    ASSERT_EQ(h->api->kill_msg(h, kill), 0);
    EXPECT_EQ(h->api->get_high_water(h), mark);
  }
  // m2 m4 m5 m7 m8 m10 left, the mark on m5 (3). A limit of 6 pushes m2 out
  // for the next message.
  ASSERT_EQ(VORTELSETMAXMSG(h, 6, 0, -1), 0);
  store(h, "m11");
  EXPECT_EQ(h->api->get_high_water(h), 2u);
  plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_READ, 2);
  ASSERT_NE(m, nullptr);
  msg_header mh{};
  h->api->read_msg(m, &mh, 0, 0, nullptr, 0, nullptr);
  EXPECT_STREQ(mh.subject, "m5");
  h->api->close_msg(m);
  ASSERT_EQ(h->api->close_area(h), 0);
  EXPECT_EQ(peek_u32(dir / "area.vtd", 16), 2u);
}

}  // namespace
