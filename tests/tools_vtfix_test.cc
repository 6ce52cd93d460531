// vtfix: recovers every message whose frame is intact from each kind of
// damage, orders them by date with fresh unique ids, carries lastread
// positions over and keeps the old files as .xxd/.xxi/.xxl. The result must
// pass vtinfo and read back through the message-base library.
#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

testkit::RunResult vtfix(const testkit::TempDir& dir, const std::string& area) {
  return run_tool("vtfix", dir, {area});
}

std::string counts(int free_h, int damaged, int repaired) {
  return "Free frame headers:    " + std::to_string(free_h) +
         "\nDamaged frame headers: " + std::to_string(damaged) +
         "\nRepaired frames:       " + std::to_string(repaired) + "\n";
}

TEST(VtfixTest, RecoversEveryIntactFrameFromEachDamage) {
  for (const auto& dmg : damages()) {
    SCOPED_TRACE(dmg.name);
    testkit::TempDir dir;
    write_damaged(dir / "area", dmg);
    auto damaged = testkit::read_bytes(dir / "area.vtd");
    auto r = vtfix(dir, "area.vtd");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Repaired frames:       " + std::to_string(dmg.intact) + "\n"),
              std::string::npos)
        << r.out;
    auto v = run_tool("vtinfo", dir, {"area", "-e"});
    EXPECT_EQ(v.exit_code, 0) << v.out;
    auto msgs = read_area(dir / "area");
    ASSERT_EQ(msgs.size(), size_t(dmg.intact));
    for (size_t i = 0; i < msgs.size(); ++i) {
      EXPECT_EQ(msgs[i].h.umsgid, i + 1);
      EXPECT_TRUE(msgs[i].h.attr & ATTR_SCANNED);
      EXPECT_EQ(msgs[i].ctrl, "\001MSGID: 1:2/3 00000001");
      EXPECT_NE(msgs[i].text.find(" text"), std::string::npos);
    }
    EXPECT_EQ(peek_u32(dir / "area.vtd", 20), uint32_t(dmg.intact + 1));  // next uid
    EXPECT_EQ(testkit::read_bytes(dir / "area.xxd"), damaged);
    EXPECT_TRUE(fs::exists(dir / "area.xxi"));
    EXPECT_FALSE(fs::exists(dir / "$VTFIXED.vtd"));
  }
}

TEST(VtfixTest, SortsByDateDropsLinksAndRenumbers) {
  testkit::TempDir dir;
  Area a;
  // File order 3, 1, 2 by date; the second has no arrival date.
  std::vector<std::pair<std::string, uint32_t>> in = {
      {"Third", stamp_of(2021, 3, 1)}, {"First", 0}, {"Second", stamp_of(2021, 2, 1)}};
  for (size_t i = 0; i < in.size(); ++i) {
    Msg m;
    m.subject = in[i].first;
    m.arrived = in[i].second;
    m.written = stamp_of(2021, 1, 1);
    m.reply_to = 9;
    m.umsgid = uint32_t(100 + i);
    m.attr = i == 1 ? 4 : 0;  // received: bit 31 of the hash
    a.add(m);
    a.add_free(10);
  }
  a.write(dir / "area");
  auto r = vtfix(dir, "area");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find(counts(3, 0, 3)), std::string::npos) << r.out;
  EXPECT_EQ(subjects(dir / "area.vtd"), (std::vector<std::string>{"First", "Second", "Third"}));
  auto msgs = read_area(dir / "area");
  ASSERT_EQ(msgs.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(msgs[i].h.umsgid, i + 1);
    EXPECT_EQ(msgs[i].h.reply_to, 0u);
  }
  auto x = testkit::read_bytes(dir / "area.vti");
  ASSERT_EQ(x.size(), 36u);
  EXPECT_EQ(get_u32(x, 8) & 0x80000000u, 0x80000000u);
  EXPECT_EQ(get_u32(x, 8) & 0x7FFFFFFFu, VORTELHASH("Bob Reader"));
  EXPECT_EQ(get_u32(x, 20), VORTELHASH("Bob Reader"));
}

TEST(VtfixTest, CarriesLastreadOver) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(3);
  a.lastread = {2, 0, 99, 3};
  a.write(dir / "area");
  auto old_vtl = testkit::read_bytes(dir / "area.vtl");
  auto r = vtfix(dir, "area");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto l = testkit::read_bytes(dir / "area.vtl");
  ASSERT_EQ(l.size(), 16u);
  EXPECT_EQ(get_u32(l, 0), 2u);
  EXPECT_EQ(get_u32(l, 4), 0u);
  EXPECT_EQ(get_u32(l, 8), 0u);  // an id the index does not know
  EXPECT_EQ(get_u32(l, 12), 3u);
  EXPECT_EQ(testkit::read_bytes(dir / "area.xxl"), old_vtl);
}

// A signature across the scan's window boundary, and a message longer than
// the window, are both recovered whole.
TEST(VtfixTest, FramesAcrossAndBeyondTheWindow) {
  testkit::TempDir dir;
  Area a;
  Msg m;
  m.subject = "Before";
  m.text = "x";
  size_t first_len = kMsgHdr + m.ctrl.size() + 1 + m.text.size() + 1;
  m.spare = uint32_t(32767 - 2 - 256 - kHdr - first_len);  // next frame at 32765
  a.add(m);
  Msg big;
  big.subject = "Big";
  big.text = std::string(40000, 'b') + "\r";
  a.add(big);
  ASSERT_EQ(a.msgs[1], 32765u);
  a.write(dir / "area");
  zero(dir / "area.vtd", 0, kBase);
  auto r = vtfix(dir, "area");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto msgs = read_area(dir / "area");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].text, big.text);
  EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
}

// Frames whose lengths claim more than the file holds: only bytes read are
// used, and the scan goes on after them.
TEST(VtfixTest, LengthsPastTheEndAreCutToTheFile) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2);
  a.write(dir / "area");
  poke_u32(dir / "area.vtd", a.msgs[0] + 16, 0xFFFFFFF0u);  // msg_length
  poke_u32(dir / "area.vtd", a.msgs[0] + 20, 0xFFFFFFF0u);  // clen
  poke_u32(dir / "area.vtd", a.msgs[1] + 12, 0xFFFFFFF0u);  // frame_length
  auto r = vtfix(dir, "area");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto msgs = read_area(dir / "area");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].text, "Text of message 2.\r");
}

TEST(VtfixTest, ArgumentErrors) {
  testkit::TempDir dir;
  auto none = run_tool("vtfix", dir, {});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.out.find("VTFix <path/filename of damaged area>"), std::string::npos);
  auto missing = vtfix(dir, "nothere");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Error opening `nothere.vtd' for read!\n"), std::string::npos);
}

}  // namespace
