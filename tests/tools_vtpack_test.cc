// vtpack: packing areas found by wildcard, by bare name and through Hollin
// 2.x / 3.x area files; the message-count and age limits; refusal of every
// kind of damage and of areas in use, leaving them as they were.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

// The names in args are relative to dir, so a test can lay out its files there and expect the
// messages to show the names just as it gave them, as with `msg/zz*.vtd'.
testkit::RunResult vtpack(const testkit::TempDir& dir, std::vector<std::string> args) {
  return run_tool("vtpack", dir, std::move(args));
}

// A second opinion on a packed area: in errorlevel mode vtinfo ends with 0 when it finds no
// problem and 1 when it does, so the caller needs nothing but the status.
int vtinfo_e(const testkit::TempDir& dir, const std::string& area) {
  return run_tool("vtinfo", dir, {area, "-e"}).exit_code;
}

// Goes back in steps of 86400 seconds and stamps the local calendar time found there. A clock
// change in between can shift the hour, which does no harm: the tests use 2 and 60 days against
// limits of 1 and 30.
uint32_t now_stamp_minus_days(int days) {
  std::time_t t = std::time(nullptr) - std::time_t(days) * 86400;
  std::tm tm{};
  localtime_r(&t, &tm);
  return stamp_of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

TEST(VtpackTest, DropsFreeFramesAndKeepsEveryMessage) {
  testkit::TempDir dir;
  Area a = standard_area();
  a.add_free(100);
  a.extra_index_records = 2;
  a.write(dir / "area");
  // Chain and bytes must be taken before the run, because vtpack replaces area.vtd under the same
  // name and the old bodies, size and header are compared below.
  auto before = walk_chain(dir / "area.vtd");
  auto old_data = testkit::read_bytes(dir / "area.vtd");

  auto r = vtpack(dir, {"area"});  // a bare name whose .vtd exists
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto d = testkit::read_bytes(dir / "area.vtd");
  EXPECT_NE(r.out.find("Packing area                   -          3 - Old="), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Old=   " + std::to_string(old_data.size()) + "; New=   " +
                       std::to_string(d.size())),
            std::string::npos)
      << r.out;
  // One area was packed, so the closing totals repeat the two sizes of its own line.
  EXPECT_NE(r.out.find("\nOriginal size=" + std::to_string(old_data.size()) +
                       ".  Packed size=" + std::to_string(d.size()) + ".\n"),
            std::string::npos);

  auto after = walk_chain(dir / "area.vtd");
  ASSERT_EQ(after.size(), 3u);
  // Offset the next frame must have if nothing lies between frames: the first follows the 256-byte
  // header, and each later one starts kHdr plus the message length further on. A first message of
  // 100 bytes would put the second at 256 + kHdr + 100.
  uint32_t at = 256;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after[i].ofs, at);
    // A frame may be longer than its message before packing; afterwards no spare room is left in
    // it.
    EXPECT_EQ(after[i].frame_length, after[i].msg_length);
    EXPECT_EQ(after[i].body, before[i].body);
    at += kHdr + after[i].msg_length;
  }
  EXPECT_EQ(get_u32(d, 112), 0u);
  EXPECT_EQ(get_u32(d, 116), 0u);
  // The end offset in the header must agree with the file size and with the end reached by the
  // loop, so neither a gap nor trailing bytes can go unnoticed.
  EXPECT_EQ(get_u32(d, 120), d.size());
  EXPECT_EQ(get_u32(d, 120), at);
  EXPECT_EQ(get_u32(d, 108), after[2].ofs);
  // No limit removed a message here, so the mark stays at 7 although the area holds three
  // messages.
  EXPECT_EQ(get_u32(d, 16), 7u);  // high water carried
  // Bytes 132 to 255 of the header are copied through unchanged.
  EXPECT_TRUE(std::equal(d.begin() + 132, d.begin() + 256, old_data.begin() + 132));
  // Index: offsets follow, ids and hashes stay, the file keeps num_msg records.
  auto x = testkit::read_bytes(dir / "area.vti");
  // Three messages of 12 index bytes each: the two extra records written above must be gone.
  ASSERT_EQ(x.size(), 3u * 12);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(get_u32(x, i * 12), after[i].ofs);
    EXPECT_EQ(get_u32(x, i * 12 + 4), i + 1);
  }
  EXPECT_FALSE(fs::exists(dir / "area.~~~"));
  EXPECT_EQ(vtinfo_e(dir, "area"), 0);
}

// An area with a free frame but no message shrinks to the 256 bytes of its header, with the chain
// start at 104 cleared and the end offset at 120 pointing right behind the header.
TEST(VtpackTest, EmptyAreaBecomesABareHeader) {
  testkit::TempDir dir;
  Area a;
  a.add_free(50);
  a.write(dir / "empty");
  auto r = vtpack(dir, {"empty.vtd"});
  EXPECT_EQ(r.exit_code, 0);
  // With no message there is no count between the two dashes, where the line for three messages
  // shows a 3.
  EXPECT_NE(r.out.find("Packing empty                  -       - Old="), std::string::npos)
      << r.out;
  auto d = testkit::read_bytes(dir / "empty.vtd");
  ASSERT_EQ(d.size(), 256u);
  EXPECT_EQ(get_u32(d, 104), 0u);
  EXPECT_EQ(get_u32(d, 112), 0u);
  EXPECT_EQ(get_u32(d, 120), 256u);
  EXPECT_EQ(vtinfo_e(dir, "empty"), 0);
}

TEST(VtpackTest, AppliesCountAndAgeLimits) {
  uint32_t recent = now_stamp_minus_days(2), old = now_stamp_minus_days(60);
  // The limits go into the area as max_msg, skip_msg and keep_days; a 0 in max or days switches
  // that limit off. kept lists the subjects expected to survive, in chain order.
  struct Case {
    const char* name;
    uint32_t max, skip;
    uint16_t days;
    std::vector<std::pair<uint32_t, uint32_t>> dates;  // written, arrived; 10 of `old` when empty
    std::vector<std::string> kept;
  };
  // With max 5 and skip 2, ten messages are five too many: 1 and 2 are protected, so 3 to 7 go.
  // The skip also holds against age, keeping 1 to 3 though they are 60 days old. 40000 days would
  // turn negative in a signed 16-bit number and age everything; unsigned, it reaches back over a
  // century. In the last case the arrival date decides where there is one: message 1 stays, 2
  // goes, and 3 stays by its written date because its arrival is 0.
  std::vector<Case> cases = {
      {"count", 5, 2, 0, {}, {"1", "2", "8", "9", "10"}},
      {"count_no_skip", 3, 0, 0, {}, {"8", "9", "10"}},
      {"age_protects_skip", 0, 3, 1, {}, {"1", "2", "3"}},
      {"unsigned_days_age_nothing", 0, 0, 40000, {}, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"arrival_else_written", 0, 0, 30,
       {{old, recent}, {recent, old}, {recent, 0}, {old, 0}, {old, old & 0xFFFF01FFu}},
       {"1", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    Area a;
    auto dates = c.dates;
    if (dates.empty()) dates.assign(10, {old, old});
    for (size_t i = 0; i < dates.size(); ++i) {
      Msg m;
      // The subject is the message's original number, so both the surviving chain and the index
      // ids can be checked against it.
      m.subject = std::to_string(i + 1);
      m.written = dates[i].first;
      m.arrived = dates[i].second;
      a.add(m);
      // Free frames follow messages 1, 4, 7 and 10, so the limits are applied to a chain with
      // holes in it.
      if (i % 3 == 0) a.add_free(20);
    }
    // The limits are stored in the area by write, so they have to be set before it; vtpack gets
    // nothing but the file name.
    a.max_msg = c.max, a.skip_msg = c.skip, a.keep_days = c.days;
    a.write(dir / "area");
    auto r = vtpack(dir, {"area.vtd"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(subjects(dir / "area.vtd"), c.kept);
    EXPECT_EQ(vtinfo_e(dir, "area"), 0);
    auto x = testkit::read_bytes(dir / "area.vti");
    // Ids are not renumbered. In the first case the index must read 1, 2, 8, 9, 10, not 1 to 5.
    auto found = walk_chain(dir / "area.vtd");
    for (size_t i = 0; i < found.size(); ++i)
      EXPECT_EQ(get_u32(x, i * 12 + 4), std::stoul(found[i].subject));  // ids follow their messages
  }
}

TEST(VtpackTest, WildcardPacksEveryMatch) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2).add_free(30);
  a.write(dir / "msg" / "one");
  a.write(dir / "msg" / "TWO");
  // Only the data file gets an upper-case extension: the pattern `*.vtd' must still match it, and
  // its index must be found as TWO.vti.
  fs::rename(dir / "msg" / "TWO.vtd", dir / "msg" / "TWO.VTD");
  auto r = vtpack(dir, {"msg/*.vtd"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  size_t two = r.out.find("Packing msg/TWO"), one = r.out.find("Packing msg/one");
  ASSERT_NE(one, std::string::npos) << r.out;
  ASSERT_NE(two, std::string::npos) << r.out;
  EXPECT_LT(one, two);  // the reverse of the directory's (sorted) order
  EXPECT_EQ(vtinfo_e(dir, "msg/one"), 0);
  EXPECT_EQ(vtinfo_e(dir, "msg/TWO"), 0);

  // A pattern without a match is reported but is no failure; a call without arguments is, and
  // prints the usage.
  auto none = vtpack(dir, {"msg/zz*.vtd"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_NE(none.out.find("Filename `msg/zz*.vtd' not found!\n"), std::string::npos);
  auto usage = vtpack(dir, {});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_NE(usage.out.find("VTPACK <hoarea> [area1 area2 ... arean]"), std::string::npos);
}

// Hollin 2.x AREA.DAT: 1120-byte records, "ADAT" first, type bits at 48,
// message path at 50.
std::vector<uint8_t> hollin2(const std::vector<std::pair<std::string, bool>>& areas) {
  // One fixed-size record per pair of path and own flag. Bit 0x02 of the type is what sets an area
  // in vtpack's format apart: 0x03 is packed, 0x01 is passed over.
  std::vector<uint8_t> f;
  for (const auto& [path, own] : areas) {
    std::vector<uint8_t> r(1120, 0);
    put_chars(r, 0, 4, "ADAT");
    r[48] = own ? 0x03 : 0x01;
    put_chars(r, 50, 80, path);
    f.insert(f.end(), r.begin(), r.end());
  }
  return f;
}

// Hollin 3.x database: magic, then per record a fixed part (declared size,
// override count, heap size, name and path positions, flags at 25, type bits
// at 44), the override entries and the heap.
struct H3 {
  std::string name, path;
  bool own = true;
  // A record with 0x40 set, like MENU below, is not packed even when its type bits say the format
  // fits.
  uint8_t flags = 0;
  uint16_t fixed = 0;  // declared size; 0 means 66
  uint16_t overrides = 0;
};
// Writes the declared size as given, even when it is wrong, so that a caller can build a damaged
// record. Name and path positions count from the start of the heap: for "ONE" they are 3 and 3 + 3
// + 1 = 7.
std::vector<uint8_t> hollin3(const std::vector<H3>& recs) {
  std::vector<uint8_t> f(4);
  put_u32(f, 0, 0x1a49023f);
  for (const auto& h : recs) {
    std::vector<uint8_t> heap(3, 'z');  // the texts do not start at 0
    size_t name_at = heap.size();
    heap.insert(heap.end(), h.name.begin(), h.name.end());
    heap.push_back(0);
    size_t path_at = heap.size();
    heap.insert(heap.end(), h.path.begin(), h.path.end());
    heap.push_back(0);
    // The buffer has at least 66 bytes whatever size is declared, since the fields up to offset 44
    // are stored in it.
    std::vector<uint8_t> fixed(std::max<size_t>(h.fixed, 66), 0);
    put_u16(fixed, 0, h.fixed);
    put_u16(fixed, 2, h.overrides);
    put_u16(fixed, 4, uint16_t(heap.size()));
    put_u16(fixed, 8, uint16_t(name_at));
    put_u16(fixed, 12, uint16_t(path_at));
    fixed[25] = h.flags;
    fixed[44] = h.own ? 0x02 : 0x01;
    f.insert(f.end(), fixed.begin(), fixed.end());
    // Filler that is not zero: a reader that fails to step over the 8 bytes of each override takes
    // its texts from the wrong place.
    f.insert(f.end(), size_t(h.overrides) * 8, 0xAB);
    f.insert(f.end(), heap.begin(), heap.end());
  }
  return f;
}

TEST(VtpackTest, PacksTheOwnFormatAreasOfHollinFiles) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2).add_free(30);
  // Four equal areas are shared by all the cases. Later cases pack an area again that an earlier
  // one has packed, which must work and print the same kind of line.
  for (auto n : {"a", "b", "c", "d"}) a.write(dir / "m" / n);
  testkit::write_bytes(dir / "AREA.DAT", hollin2({{"m/a", true}, {"m/b", false}, {"m/c", true}}));
  // The first record takes 70 + 2 * 8 + 11 = 97 bytes, so the second starts at 4 + 97 = 101. A
  // reader that assumes 66 bytes or skips the overrides wrongly loses its place before THREE,
  // which declares 0 and has one override.
  testkit::write_bytes(dir / "hoarea.dat",
                       hollin3({{"ONE", "m/a", true, 0, 70, 2},
                                {"MENU", "m/b", true, 0x40},
                                {"TWO", "m/c", false},
                                {"THREE", "m/d", true, 0, 0, 1}}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> packed;
  };
  // The arguments after the area file pick areas without regard to case, by path in the 2.x file
  // and by name in the 3.x one. A name that matches nothing, like `nosuch', does not change the
  // exit status. `hoarea' is found as hoarea.dat.
  std::vector<Case> cases = {
      {{"AREA.DAT"}, {"m/a", "m/c"}},
      {{"AREA.DAT", "M/C"}, {"m/c"}},
      {{"hoarea"}, {"m/a", "m/d"}},
      {{"hoarea", "three", "nosuch"}, {"m/d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.args.size()));
    auto r = vtpack(dir, c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> packed;
    // "Packing " is 8 characters long, so the area name runs from p + 8 to the next blank. The
    // list keeps the order of the output, which must be that of the database.
    for (size_t p = r.out.find("Packing "); p != std::string::npos; p = r.out.find("Packing ", p + 1))
      packed.push_back(r.out.substr(p + 8, r.out.find(' ', p + 8) - p - 8));
    EXPECT_EQ(packed, c.packed) << r.out;
  }
  auto missing = vtpack(dir, {"nodb"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("Error opening area database `nodb' for read!\n"), std::string::npos);

  // A record that breaks the layout: the areas before it are packed, the
  // run fails and says where.
  auto db = hollin3({{"ONE", "m/a"}, {"BAD", "m/b", true, 0, 20}});
  // The declared 20 bytes of the second record end before its type bits at 44.
  testkit::write_bytes(dir / "broken.dat", db);
  auto broken = vtpack(dir, {"broken"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.out.find("Area database `broken.dat' is damaged"), std::string::npos);
  EXPECT_NE(broken.out.find("Packing m/a"), std::string::npos);
}

// Every kind of damage: refused with the message that points to vtinfo, the
// area left byte for byte as it was, no temporary file left behind.
// The high-water mark names the last scanned message: after the limits
// removed messages it names the last kept one at or below it.
TEST(VtpackTest, MarkFollowsTheKeptMessages) {
  // max 5, skip 2 on 10 messages keeps 1, 2, 8, 9, 10.
  const std::pair<uint32_t, uint32_t> marks[] = {{0, 0}, {1, 1}, {2, 2}, {5, 2}, {7, 2},
                                                 {8, 3}, {9, 4}, {10, 5}};
  // The new mark is a position in the packed chain, not an original number. Mark 8 names message
  // 8, now the third, and becomes 3; marks 5 and 7 fall among the removed messages and drop back
  // to message 2.
  for (auto [before, after] : marks) {
    SCOPED_TRACE(before);
    testkit::TempDir dir;
    Area a;
    a.add_msgs(10);
    a.max_msg = 5, a.skip_msg = 2;
    a.write(dir / "area");
    poke_u32(dir / "area.vtd", 16, before);
    ASSERT_EQ(vtpack(dir, {"area.vtd"}).exit_code, 0);
    EXPECT_EQ(peek_u32(dir / "area.vtd", 16), after);
  }
}

TEST(VtpackTest, RefusesDamagedAreasAndChangesNothing) {
  // Both counts are lowered to 2 so that they agree with each other and the longer chain is the
  // sole contradiction.
  auto more_frames = [](const fs::path& d, const Area&) { poke_u32(d, 4, 2), poke_u32(d, 8, 2); };
  auto cases = damages();
  cases.push_back({"more_frames_than_num_msg", more_frames, 3});
  // Index records that do not name their message's frame: packed, they
  // would give messages the wrong ids and read bits.
  cases.push_back({"index_first_wrong", [](const fs::path& d, const Area& a) {
                     // The first record now names the second message's frame: a real frame, but
                     // the wrong one.
                     poke_u32(fs::path(d).replace_extension(".vti"), 0, a.msgs[1]);
                   }, 3});
  cases.push_back({"index_middle_wrong", [](const fs::path& d, const Area& a) {
                     // Record 1 starts at byte 12. Its offset now points 4 bytes into the right
                     // frame, so a rough match is not enough.
                     poke_u32(fs::path(d).replace_extension(".vti"), 12, a.msgs[1] + 4);
                   }, 3});
  cases.push_back({"index_records_swapped", [](const fs::path& d, const Area& a) {
                     auto x = fs::path(d).replace_extension(".vti");
                     // After the swap each offset still names an existing frame and none occurs
                     // twice; comparing the records with the chain in order is what reveals it.
                     poke_u32(x, 12, a.msgs[2]);
                     poke_u32(x, 24, a.msgs[1]);
                   }, 3});

  for (const auto& dmg : cases) {
    SCOPED_TRACE(dmg.name);
    testkit::TempDir dir;
    write_damaged(dir / "area", dmg);
    // Both files are saved after the damage is done, so the comparison below is with the damaged
    // state, which must not be touched or mended.
    auto data = testkit::read_bytes(dir / "area.vtd");
    auto index = testkit::read_bytes(dir / "area.vti");
    auto r = vtpack(dir, {"area.vtd"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("\a  Err!  "), std::string::npos) << r.out;
    EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), data);
    EXPECT_EQ(testkit::read_bytes(dir / "area.vti"), index);
    EXPECT_FALSE(fs::exists(dir / "area.~~~"));
  }
}

TEST(VtpackTest, LeavesAnAreaInUseAlone) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2).add_free(30);
  a.write(dir / "area");
  auto data = testkit::read_bytes(dir / "area.vtd");
  // A reader's shared lock on either file is enough to make vtpack refuse. The holder lives for
  // one round, so the files are held one at a time and the message must name the right one.
  for (const char* busy : {"area.vtd", "area.vti"}) {
    plat::File holder;
    ASSERT_TRUE(holder.open((dir / busy).string(), plat::OpenMode::kRead).ok());
    ASSERT_TRUE(holder.lock(plat::LockKind::kShared, plat::LockWait::kNoWait).ok());
    auto r = vtpack(dir, {"area.vtd"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(std::string("Error opening `") + busy + "'!\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(testkit::read_bytes(dir / "area.vtd"), data);
  }
  auto missing_index = testkit::TempDir();
  a.write(missing_index / "x");
  // A missing index is an error too; it is not built anew from the data file.
  fs::remove(missing_index / "x.vti");
  auto r = vtpack(missing_index, {"x.vtd"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Error opening `x.vti'!"), std::string::npos);
}

// An area of 3000 messages with free frames between them.
Area free_framed_area() {
  Area a;
  for (int i = 0; i < 3000; ++i) {
    Msg m;
    m.subject = std::to_string(i + 1);
    m.text = std::string(600 + i % 400, 't');
    a.add(m);
    if (i % 3 == 0) a.add_free(500);
  }
  return a;
}

// A pack killed between its two renames: the new data file beside the old
// index, the new index still named area.~~i. vtinfo reports it, and the next
// pack finishes the switch and keeps every message. An area.~~i that the
// chain does not agree with, or that is no regular file, is left alone, as
// is an area already whole.
TEST(VtpackTest, FinishesASwitchAKillInterrupted) {
  testkit::TempDir dir;
  free_framed_area().write(dir / "old");
  const auto subjects_before = subjects(dir / "old.vtd");
  for (const char* e : {".vtd", ".vti"}) fs::copy_file(dir / ("old" + std::string(e)), dir / ("new" + std::string(e)));
  ASSERT_EQ(vtpack(dir, {"new.vtd"}).exit_code, 0);
  auto place = [&](const char* data, const char* index, const char* temp_index) {
    fs::copy_file(dir / data, dir / "area.vtd", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / index, dir / "area.vti", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / temp_index, dir / "area.~~i", fs::copy_options::overwrite_existing);
  };

  place("new.vtd", "old.vti", "new.vti");
  EXPECT_NE(vtinfo_e(dir, "area"), 0);
  auto r = vtpack(dir, {"area.vtd"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(vtinfo_e(dir, "area"), 0);
  EXPECT_EQ(subjects(dir / "area.vtd"), subjects_before);
  EXPECT_FALSE(fs::exists(dir / "area.~~i"));

  // The index in place is the right one: the stray area.~~i is not taken.
  place("old.vtd", "old.vti", "new.vti");
  r = vtpack(dir, {"area.vtd"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(vtinfo_e(dir, "area"), 0);
  EXPECT_EQ(subjects(dir / "area.vtd"), subjects_before);

  // Neither index fits: refused, nothing renamed.
  place("new.vtd", "old.vti", "old.vti");
  const auto index_before = testkit::read_bytes(dir / "area.vti");
  r = vtpack(dir, {"area.vtd"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Run VTINFO!"), std::string::npos) << r.out;
  EXPECT_EQ(testkit::read_bytes(dir / "area.vti"), index_before);
  EXPECT_TRUE(fs::exists(dir / "area.~~i"));

  // A FIFO in its place is not opened (that would wait for a writer for
  // ever): refused the same way.
  place("new.vtd", "old.vti", "old.vti");
  fs::remove(dir / "area.~~i");
  ASSERT_EQ(testkit::run({"/usr/bin/mkfifo", (dir / "area.~~i").string()}, dir.str()).exit_code, 0);
  r = vtpack(dir, {"area.vtd"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(testkit::read_bytes(dir / "area.vti"), index_before);
}

// Ctrl-C or SIGTERM during a pack of many areas: the area in hand is
// finished, the run ends, and every area is whole; the next run packs the
// rest.
TEST(VtpackTest, StopSignalEndsBetweenAreas) {
  testkit::TempDir dir;
  free_framed_area().write(dir / "pristine");
  const auto subjects_before = subjects(dir / "pristine.vtd");
  int stopped_runs = 0;
  for (int round = 0; round < 40 && stopped_runs < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int n = 0; n < 6; ++n)
      for (const char* e : {".vtd", ".vti"})
        fs::copy_file(dir / ("pristine" + std::string(e)),
                      dir / ("a" + std::to_string(n) + e), fs::copy_options::overwrite_existing);
    plat::Pid pid;
    plat::RunOptions opts;
    opts.cwd = dir.str();
    opts.stdout_to_null = true;
    ASSERT_TRUE(plat::spawn({testkit::bin("vtpack"), "a*.vtd"}, opts, &pid).ok());
    plat::sleep_ms(5 + round % 8 * 6);
    plat::kill_process(pid, round % 2 ? plat::kSigInt : plat::kSigTerm);
    const plat::RunResult ended = plat::wait_process(pid);
    if (ended.signal == 0 && ended.exit_code == 1) ++stopped_runs;
    for (int n = 0; n < 6; ++n) {
      const std::string a = "a" + std::to_string(n);
      EXPECT_EQ(vtinfo_e(dir, a), 0) << a;
      EXPECT_EQ(subjects(dir / (a + ".vtd")), subjects_before) << a;
    }
    EXPECT_EQ(vtpack(dir, {"a*.vtd"}).exit_code, 0);
  }
  EXPECT_GE(stopped_runs, 1);
}

// vtpack killed at any moment: the area is the old one or the packed one,
// whole either way, and the next run packs it. A kill between the two
// renames leaves the switch for the next run to finish (above).
TEST(VtpackTest, KilledAtAnyMomentLeavesAWholeArea) {
  testkit::TempDir dir;
  free_framed_area().write(dir / "pristine");
  auto subjects_before = subjects(dir / "pristine.vtd");
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::copy_file(dir / "pristine.vtd", dir / "area.vtd", fs::copy_options::overwrite_existing);
    fs::copy_file(dir / "pristine.vti", dir / "area.vti", fs::copy_options::overwrite_existing);
    plat::Pid pid;
    plat::RunOptions opts;
    opts.cwd = dir.str();
    opts.stdout_to_null = true;
    ASSERT_TRUE(plat::spawn({testkit::bin("vtpack"), "area.vtd"}, opts, &pid).ok());
    plat::sleep_ms(round * 4);
    plat::kill_process(pid);
    plat::wait_process(pid);
    if (vtinfo_e(dir, "area") == 0) {
      EXPECT_EQ(subjects(dir / "area.vtd"), subjects_before);
    } else {
      EXPECT_TRUE(fs::exists(dir / "area.~~i") && !fs::exists(dir / "area.~~~"))
          << "a damaged area that is not a switch cut short";
    }
    auto again = vtpack(dir, {"area.vtd"});
    EXPECT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(vtinfo_e(dir, "area"), 0);
  }
}

}  // namespace
