// vtfix: recovers every message whose frame is intact from each kind of
// damage, orders them by date with fresh unique ids, carries lastread
// positions over and keeps the old files as .xxd/.xxi/.xxl. The result must
// pass vtinfo and read back through the message-base library.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "platform/platform.h"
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

// ------------------------------------------------ hostile message texts

// Stores one message through the library; the text is taken as given.
void store(plexi_area* a, const std::string& subject, const std::string& text) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(m, nullptr);
  msg_header h{};
  std::strcpy(h.from_name, "Sender");
  std::strcpy(h.to_name, "All");
  std::strncpy(h.subject, subject.c_str(), sizeof h.subject - 1);
  h.date_written = h.date_arrived = stamp_of(2024, 5, 1);
  uint32_t len = uint32_t(text.size() + 1);
  ASSERT_EQ(a->api->write_msg(m, 0, &h, text.c_str(), len, len, 0, nullptr), 0);
  ASSERT_EQ(a->api->close_msg(m), 0);
}

std::set<std::pair<std::string, std::string>> contents(const fs::path& base) {
  std::set<std::pair<std::string, std::string>> out;
  for (const auto& m : read_area(base)) out.insert({m.h.subject, m.text});
  return out;
}

// A sender ends a text with the frame signature and 20 more bytes, which in
// the frame lie right before the next frame's header. Once that message is
// gone (killed, rotated out by max_msg, or its frame reused by a shorter
// one), its bytes stay in a free frame or in spare space; the repair of the
// otherwise sound area must bring back every message as it was, and no
// message made of those bytes.
TEST(VtfixTest, FrameLookalikesInTextsAreNotFrames) {
  const std::string hostile = std::string("Looks harmless.\r") + "\x53\x44\xAE\xAF" +
                              std::string(20, 'Z');
  struct Case {
    const char* name;
    void (*gone)(plexi_area*);  // makes the hostile message go
  };
  const Case cases[] = {
      {"killed", [](plexi_area* a) { ASSERT_EQ(a->api->kill_msg(a, 2), 0); }},
      {"rotated", [](plexi_area* a) {
         ASSERT_EQ(VORTELSETMAXMSG(a, 4, 1, -1), 0);  // the first stays, the hostile one goes
         store(a, "Rotation", "Pushes the oldest out.\r");
       }},
      {"reused", [](plexi_area* a) {
         ASSERT_EQ(a->api->kill_msg(a, 2), 0);
         store(a, "Short", "x\r");  // takes the freed frame, leaving the rest as spare
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    plexi_area* a = MSGOPENAREA((dir / "area").c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
    ASSERT_NE(a, nullptr);
    store(a, "First", "Before it.\r");
    store(a, "Hostile", hostile);
    store(a, "Victim", "Right after the hostile one.\r");
    store(a, "Last", "The end.\r");
    c.gone(a);
    ASSERT_EQ(a->api->close_area(a), 0);
    ASSERT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
    auto before = contents(dir / "area");
    ASSERT_EQ(before.count({"Hostile", hostile}), 0u);

    auto r = vtfix(dir, "area");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Damaged frame headers: 0\nRepaired frames:       " +
                         std::to_string(before.size()) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(contents(dir / "area"), before);
    EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
  }
}

// Random texts (every byte but NUL) full of frame signatures, in texts and
// subjects, in an area where messages are killed and their frames reused:
// the repair gives back exactly the messages the library holds.
TEST(VtfixTest, RandomHostileTextsComeBackExactly) {
  std::mt19937 rng(20261216);
  const std::string sig = "\x53\x44\xAE\xAF";
  auto hostile = [&](size_t max) {
    std::string t;
    size_t n = 1 + rng() % max;
    while (t.size() < n) {
      if (rng() % 4 == 0) t += sig;
      t += char(1 + rng() % 255);
    }
    return t;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    testkit::TempDir dir;
    plexi_area* a = MSGOPENAREA((dir / "area").c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 40; ++i) {
      if (a->num_msg > 3 && rng() % 3 == 0) {
        ASSERT_EQ(a->api->kill_msg(a, 1 + rng() % a->num_msg), 0);
      } else {
        std::string subject = std::to_string(i) + hostile(60);
        store(a, subject.substr(0, 71), hostile(i % 5 == 0 ? 3000 : 200));
      }
    }
    ASSERT_EQ(a->api->close_area(a), 0);
    auto before = read_area(dir / "area");
    std::multiset<std::pair<std::string, std::string>> want, got;
    for (const auto& m : before) want.insert({m.h.subject, m.text});
    auto r = vtfix(dir, "area");
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Damaged frame headers: 0\n"), std::string::npos) << r.out;
    for (const auto& m : read_area(dir / "area")) got.insert({m.h.subject, m.text});
    EXPECT_EQ(got, want);
  }
}

// Where damage breaks the run of frames, the search for the next signature
// meets a complete, self-consistent frame header inside a free frame's body.
// Nothing around it links to it, and no frame begins where it ends: it is
// rejected, and the real frames after it are found.
TEST(VtfixTest, SearchAfterDamageRejectsUnconfirmedHeaders) {
  testkit::TempDir dir;
  Area a;
  Msg m;
  m.subject = "Destroyed";
  a.add(m);
  a.add_free(400);
  m.subject = "Second";
  a.add(m);
  m.subject = "Third";
  a.add(m);
  a.write(dir / "area");
  auto d = testkit::read_bytes(dir / "area.vtd");
  // A fake stored-message header 40 bytes into the free frame's body, with
  // lengths that fit and links into the file that nothing returns.
  size_t fake = a.frees[0] + kHdr + 40;
  put_u32(d, fake, kSig);
  put_u32(d, fake + 4, a.msgs[2] + 100);
  put_u32(d, fake + 8, a.msgs[0] + 50);
  put_u32(d, fake + 12, 250);
  put_u32(d, fake + 16, 240);
  put_u32(d, fake + 20, 0);
  put_u16(d, fake + 24, 0);
  for (size_t i = fake + kHdr; i < fake + kHdr + 240; ++i) d[i] = 'F';
  testkit::write_bytes(dir / "area.vtd", d);
  zero(dir / "area.vtd", a.msgs[0], 4);    // the first frame's signature
  zero(dir / "area.vtd", a.frees[0], 4);   // and the free frame's: the grid is lost
  auto r = vtfix(dir, "area");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find(counts(0, 1, 2)), std::string::npos) << r.out;
  auto msgs = read_area(dir / "area");
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_STREQ(msgs[0].h.subject, "Second");
  EXPECT_STREQ(msgs[1].h.subject, "Third");
}

// ------------------------------------------- what the old header carries

// The sysop's limits, the reserved bytes and the high-water mark survive the
// repair; lastread positions follow their messages through the date sort.
TEST(VtfixTest, KeepsLimitsMarkAndLastreadThroughTheSort) {
  testkit::TempDir dir;
  Area a;
  // Chain order D, B, C, A; by date A, B, C, D.
  const char* names[] = {"D", "B", "C", "A"};
  const int day[] = {4, 2, 3, 1};
  for (int i = 0; i < 4; ++i) {
    Msg m;
    m.subject = names[i];
    m.arrived = stamp_of(2023, 6, day[i]);
    m.umsgid = uint32_t(50 + i);  // D 50, B 51, C 52, A 53
    a.add(m);
  }
  a.max_msg = 300, a.skip_msg = 2, a.keep_days = 45;
  a.lastread = {51, 50, 53, 0, 77};  // B, D, A, none, unknown
  a.write(dir / "area");
  poke_u32(dir / "area.vtd", 16, 3);  // the mark names message 3 (C)
  auto old_base = testkit::read_bytes(dir / "area.vtd");
  auto r = vtfix(dir, "area");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(subjects(dir / "area.vtd"), (std::vector<std::string>{"A", "B", "C", "D"}));
  auto b = testkit::read_bytes(dir / "area.vtd");
  EXPECT_EQ(get_u32(b, 124), 300u);
  EXPECT_EQ(get_u32(b, 12), 2u);
  EXPECT_EQ(get_u16(b, 128), 45u);
  EXPECT_EQ(get_u32(b, 16), 3u);  // C is message 3 again, by date this time
  for (size_t i = 132; i < 256; ++i) ASSERT_EQ(b[i], old_base[i]) << i;
  auto l = testkit::read_bytes(dir / "area.vtl");
  ASSERT_EQ(l.size(), 20u);
  EXPECT_EQ(get_u32(l, 0), 2u);   // B
  EXPECT_EQ(get_u32(l, 4), 4u);   // D
  EXPECT_EQ(get_u32(l, 8), 1u);   // A
  EXPECT_EQ(get_u32(l, 12), 0u);
  EXPECT_EQ(get_u32(l, 16), 0u);
  // A lastread value is the unique id of that message in the new area.
  auto msgs = read_area(dir / "area");
  EXPECT_STREQ(msgs[get_u32(l, 0) - 1].h.subject, "B");
  EXPECT_EQ(msgs[get_u32(l, 0) - 1].h.umsgid, get_u32(l, 0));

  // The mark on D (message 1 of the chain) moves to D's new number, 4.
  Area c = a;
  c.write(dir / "again");
  poke_u32(dir / "again.vtd", 16, 1);
  ASSERT_EQ(vtfix(dir, "again").exit_code, 0);
  EXPECT_EQ(peek_u32(dir / "again.vtd", 16), 4u);
}

// vtfix killed (as by Ctrl-C) at any moment of a repair of a sound area:
// every message is still in the area as the library opens it, and vtfix
// run again completes.
TEST(VtfixTest, KilledAtAnyMomentLosesNoMessage) {
  testkit::TempDir dir;
  Area a;
  for (int i = 0; i < 1500; ++i) {
    Msg m;
    m.subject = std::to_string(i + 1);
    m.text = std::string(300 + i % 200, 't');
    m.arrived = stamp_of(2022, 1 + i % 12, 1 + i % 28);
    a.add(m);
    if (i % 5 == 0) a.add_free(100);
  }
  a.lastread = {5, 700};
  a.write(dir / "pristine");
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const char* ext : {".vtd", ".vti", ".vtl"})
      fs::copy_file(dir / ("pristine" + std::string(ext)), dir / ("area" + std::string(ext)),
                    fs::copy_options::overwrite_existing);
    plat::Pid pid;
    plat::RunOptions opts;
    opts.cwd = dir.str();
    opts.stdout_to_null = true;
    ASSERT_TRUE(plat::spawn({testkit::bin("vtfix"), "area"}, opts, &pid).ok());
    plat::sleep_ms(round * 12);
    plat::kill_process(pid);
    plat::wait_process(pid);
    auto msgs = read_area(dir / "area");
    EXPECT_EQ(msgs.size(), 1500u);
    EXPECT_EQ(run_tool("vtinfo", dir, {"area", "-e"}).exit_code, 0);
    auto again = vtfix(dir, "area");
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(read_area(dir / "area").size(), 1500u);
  }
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
