// The duplicate database: fingerprints, and the tables on disk
// through is_dupe, undo_dupe, save_dupes and find_by_msgid.
#include "vortel/base/v_dupe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

using vt_test::log_capture;
using vt_test::scratch_dir;

msg_header make_msg(const char* from, const char* to, const char* subject, const char* date,
                    uint32_t written = 0) {
  msg_header h{};
  mb::set_field(h.from_name, from);
  mb::set_field(h.to_name, to);
  mb::set_field(h.subject, subject);
  mb::set_field(h.fts_date, date);
  h.date_written = written;
  return h;
}

// ------------------------------------------------------------ fingerprints

TEST(DupeHash, HeaderHash) {
  // The register is a plain CRC-32 without the final inversion.
  EXPECT_EQ(dupe_header_hash("", "", "", false), 0xFFFFFFFFu);
  EXPECT_EQ(dupe_header_hash("abc", "", "", false), ~0x352441C2u);
  EXPECT_EQ(dupe_header_hash("ABC", "", "", false), ~0x352441C2u);

  auto h = [](const char* from, const char* to, const char* subj, bool long_subject = false) {
    return dupe_header_hash(from, to, subj, long_subject);
  };
  EXPECT_EQ(h("A", "B", "Re: Re: Hello World"), h("A", "B", "hello world"));
  EXPECT_NE(h("A", "B", "Hello, World"), h("A", "B", "hello world"));
  EXPECT_EQ(h("Joe Smith", "All", "x"), h("Joe Brown", "All", "x"));
  EXPECT_EQ(h("Joe\x01Smith", "All", "x"), h("joe", "All", "x"));
  EXPECT_EQ(h("Jo\xe9", "All", "x"), h("Jo", "All", "x"));
  const char* s1 = "A subject that is long enough: one";
  const char* s2 = "A subject that is long enough: two";
  EXPECT_EQ(h("A", "B", s1), h("A", "B", s2));  // 23 characters count
  EXPECT_NE(h("A", "B", s1, true), h("A", "B", s2, true));
}

TEST(DupeHash, DateHash) {
  uint32_t packed = 0x12345678 | (46u << 9);  // a date with a year
  EXPECT_EQ(dupe_date_hash(packed, "16 Dec 26  07:08:08"), packed);
  EXPECT_EQ(dupe_date_hash(packed, "16 Dec 26  07:08:09"), ~packed);  // odd seconds
  EXPECT_EQ(dupe_date_hash(packed, ""), packed);
  // No year: a CRC over the printable characters, blanks left out.
  uint32_t none = 0x0000001F;
  EXPECT_EQ(dupe_date_hash(none, "ab c"), dupe_date_hash(none, "abc"));
  EXPECT_EQ(dupe_date_hash(none, "abc"), ~0x352441C2u);
  EXPECT_NE(dupe_date_hash(none, "abd"), dupe_date_hash(none, "abc"));
}

TEST(DupeHash, MsgidParsing) {
  struct Case {
    const char* value;
    const char* origin;  // null: not usable
    uint32_t serial;
  } cases[] = {
      {"2:5020/1 1234abcd", "2:5020/1", 0x1234abcd},
      {"2:5020/1@fidonet  00ABCDEF", "2:5020/1@fidonet", 0xabcdef},
      {"\"a b\"\"c\" 0000000f", "a b\"c", 0xf},
      {"2:5020/1 123456789", "2:5020/1", 0x12345678},  // at most 8 digits
      {"2:5020/1", nullptr, 0},
      {"2:5020/1 xyz", nullptr, 0},
      {"", nullptr, 0},
  };
  for (const Case& c : cases) {
    uint32_t hash = 1, serial = 1;
    EXPECT_EQ(parse_msgid(c.value, &hash, &serial), c.origin != nullptr) << c.value;
    EXPECT_EQ(hash, c.origin ? VORTELHASH(c.origin) : 0u) << c.value;
    EXPECT_EQ(serial, c.serial) << c.value;
  }
  std::string long_origin(150, 'o');
  uint32_t hash, serial;
  ASSERT_TRUE(parse_msgid(long_origin + " 1", &hash, &serial));
  EXPECT_EQ(hash, VORTELHASH(std::string(119, 'o').c_str()));

  EXPECT_TRUE(msgid_of_ctrl("\x01PID: x\x01MSGID: 2:5020/1 0000abcd", &hash, &serial));
  EXPECT_EQ(hash, VORTELHASH("2:5020/1"));
  EXPECT_EQ(serial, 0xabcdu);
  EXPECT_FALSE(msgid_of_ctrl("\x01PID: x", &hash, &serial));
  EXPECT_FALSE(msgid_of_ctrl(nullptr, &hash, &serial));
  // A line longer than the reader's own buffer is read whole all the same.
  const std::string padded = "2:5020/1" + std::string(300, ' ');
  EXPECT_TRUE(msgid_of_ctrl(("\x01MSGID: " + padded + "0000abce").c_str(), &hash, &serial));
  EXPECT_EQ(serial, 0xabceu);
}

// ------------------------------------------------------------ the database

class DupeDb : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.flag2 |= FLAG2_DUPEHEADER | FLAG2_DUPEMSGID;
  }
  void TearDown() override {
    save_dupes();
    release_config();
  }
  AREA* add_area(const std::string& tag, uint16_t format) {
    auto a = std::make_unique<AREA>();
    a->tag = tag;
    a->type = format | AREA_TYPE_ECHO;
    a->path = dir / tag;
    AREA* p = a.get();
    config.areas[tag] = std::move(a);
    return p;
  }
  // Distinct messages: header and MSGID both differ per n.
  static msg_header msg(int n) {
    std::string subj = "Subject " + std::to_string(n);
    return make_msg("Joe", "All", subj.c_str(), "01 Jan 26  00:00:00", 0);
  }
  static std::string msgid(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\x01MSGID: 2:5020/1 %08x", n);
    return buf;
  }
  scratch_dir dir;
};

TEST_F(DupeDb, SecondCopyIsADupeAlsoAfterSaving) {
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  AREA* b = add_area("OTHER", AREA_TYPE_MSG);
  for (int n = 0; n < 5; ++n) EXPECT_EQ(is_dupe(a, msg(n), msgid(n).c_str(), 10 + n), 0);
  EXPECT_EQ(is_dupe(a, msg(3), msgid(3).c_str(), 99), 1);
  EXPECT_EQ(is_dupe(b, msg(3), msgid(3).c_str(), 1), 0);  // tables are per area
  EXPECT_EQ(is_dupe(nullptr, msg(3), nullptr, 0), 0);
  save_dupes();

  // The files, named after the area's format; no temporary left behind.
  std::vector<uint8_t> img = vt_test::read_bytes(dir / "ECHO.vtb");
  ASSERT_EQ(img.size(), dupe_file_size(1000));
  dupe_table t;
  ASSERT_EQ(decode_dupe_file(img, 1000, &t), mb::Status::kOk);
  EXPECT_EQ(t.count, 5);
  EXPECT_EQ(t.entries[4].uid, 14u);
  EXPECT_EQ(t.entries[4].serial, 4u);
  EXPECT_TRUE(plat::is_file(dir / "OTHER/dupefile.dat"));  // directory created
  EXPECT_FALSE(plat::exists(dir / "ECHO.vtb.tmp~"));

  EXPECT_EQ(is_dupe(a, msg(4), msgid(4).c_str(), 0), 1);
  EXPECT_EQ(is_dupe(b, msg(3), msgid(3).c_str(), 0), 1);
}

TEST_F(DupeDb, CheckMethods) {
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  msg_header one = make_msg("Joe", "All", "Same", "01 Jan 26  00:00:00");
  msg_header other = make_msg("Ann", "All", "Different", "02 Jan 26  00:00:00");
  struct Case {
    uint16_t methods;
    int same_header_new_msgid, same_msgid_new_header, no_msgid_twice;
  } cases[] = {
      {FLAG2_DUPEHEADER | FLAG2_DUPEMSGID, 1, 1, 1},
      {FLAG2_DUPEHEADER, 1, 0, 1},
      {FLAG2_DUPEMSGID, 0, 1, 0},  // without MSGID never a dupe
  };
  for (const Case& c : cases) {
    save_dupes();
    plat::remove_file(dir / "ECHO.vtb");
    config.flag2 = static_cast<uint16_t>(
        (config.flag2 & ~(FLAG2_DUPEHEADER | FLAG2_DUPEMSGID)) | c.methods);
    ASSERT_EQ(is_dupe(a, one, "\x01MSGID: 1:1/1 00000001", 0), 0);
    EXPECT_EQ(is_dupe(a, one, "\x01MSGID: 1:1/1 00000002", 0), c.same_header_new_msgid);
    EXPECT_EQ(is_dupe(a, other, "\x01MSGID: 1:1/1 00000001", 0), c.same_msgid_new_header);
    msg_header third = make_msg("Bob", "All", "Third", "03 Jan 26  00:00:00");
    ASSERT_EQ(is_dupe(a, third, "", 0), 0);
    EXPECT_EQ(is_dupe(a, third, "", 0), c.no_msgid_twice);
  }
}

TEST_F(DupeDb, SmallTableWrapsAndKeepsItsEntriesOverAReload) {
  config.dupe_count = 3;
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(is_dupe(a, msg(n), msgid(n).c_str(), 0), 0);
  save_dupes();
  // A full table read back still knows all three.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(is_dupe(a, msg(n), msgid(n).c_str(), 0), 1) << n;
  // The fourth overwrites the oldest.
  EXPECT_EQ(is_dupe(a, msg(4), msgid(4).c_str(), 0), 0);
  EXPECT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);  // 1 is forgotten (and re-added over 2)
  EXPECT_EQ(is_dupe(a, msg(3), msgid(3).c_str(), 0), 1);
  EXPECT_EQ(is_dupe(a, msg(4), msgid(4).c_str(), 0), 1);
}

// Long runs of checks on one table (looked up through an index) and short
// ones (walked), with wrap-around, undo and switches between areas, against
// a plain model of the circular tables.
TEST_F(DupeDb, ManyChecksAgreeWithAPlainCircularTable) {
  config.dupe_count = 150;
  struct model {
    AREA* area;
    std::vector<std::pair<int, int>> slots;  // (header id, MSGID id)
    size_t head = 0;
    std::pair<int, int> undo_old;  // what the last addition overwrote
    size_t undo_at = 0;
  };
  std::vector<model> areas(2);
  areas[0].area = add_area("ONE", AREA_TYPE_OWN);
  areas[1].area = add_area("TWO", AREA_TYPE_MSG);
  auto seen = [](const model& m, int h, int id) {
    return std::any_of(m.slots.begin(), m.slots.end(),
                       [&](const auto& s) { return s.first == h || s.second == id; });
  };
  auto header = [](int n) {
    std::string subj = "Subject " + std::to_string(n);
    return make_msg("Joe", "All", subj.c_str(), "01 Jan 26  00:00:00", 0);
  };
  uint32_t rnd = 12345;
  auto next = [&](uint32_t below) {
    rnd = rnd * 1103515245u + 12345u;
    return (rnd >> 8) % below;
  };
  size_t current = 0;
  model* last_added = nullptr;
  for (int step = 0; step < 6000; ++step) {
    // Bursts on one area, some long (indexed) and some of one or two checks.
    if (next(step % 1000 < 500 ? 40 : 2) == 0) current = 1 - current;
    model& m = areas[current];
    if (next(50) == 0 && last_added != nullptr) {
      undo_dupe();
      last_added->slots[last_added->undo_at] = last_added->undo_old;
      if (last_added->undo_old.first == -1) last_added->slots.pop_back();
      last_added->head = last_added->undo_at;
      last_added = nullptr;
      continue;
    }
    const int h = static_cast<int>(next(400)), id = static_cast<int>(next(400));
    const int want = seen(m, h, id) ? 1 : 0;
    ASSERT_EQ(is_dupe(m.area, header(h), msgid(id).c_str(), 0), want) << "step " << step;
    if (want == 1) continue;  // a hit adds nothing: an undo still takes the last addition
    m.undo_at = m.head;
    if (m.head == m.slots.size()) {
      m.undo_old = {-1, -1};
      m.slots.push_back({h, id});
    } else {
      m.undo_old = m.slots[m.head];
      m.slots[m.head] = {h, id};
    }
    m.head = (m.head + 1) % 150;
    last_added = &m;
  }
}

TEST_F(DupeDb, UndoTakesBackTheLastAdditionOnce) {
  config.dupe_count = 3;
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  ASSERT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
  ASSERT_EQ(is_dupe(a, msg(2), msgid(2).c_str(), 0), 0);
  undo_dupe();
  undo_dupe();  // only once
  EXPECT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 1);
  EXPECT_EQ(is_dupe(a, msg(2), msgid(2).c_str(), 0), 0);  // taken back, so new again
  save_dupes();
  undo_dupe();  // nothing to take back after a save
  EXPECT_EQ(is_dupe(a, msg(2), msgid(2).c_str(), 0), 1);

  // After the table has wrapped, the entry put back stays counted.
  ASSERT_EQ(is_dupe(a, msg(3), msgid(3).c_str(), 0), 0);  // table: 1 2 3
  ASSERT_EQ(is_dupe(a, msg(4), msgid(4).c_str(), 0), 0);  // 4 over 1
  ASSERT_EQ(is_dupe(a, msg(5), msgid(5).c_str(), 0), 0);  // 5 over 2
  ASSERT_EQ(is_dupe(a, msg(6), msgid(6).c_str(), 0), 0);  // 6 over 3
  undo_dupe();                                            // 3 back
  EXPECT_EQ(is_dupe(a, msg(3), msgid(3).c_str(), 0), 1);
  EXPECT_EQ(is_dupe(a, msg(5), msgid(5).c_str(), 0), 1);
}

TEST_F(DupeDb, LargerTableMakesTheOldFileShort) {
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  ASSERT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
  save_dupes();
  config.dupe_count = 2000;
  log_capture log;
  EXPECT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);  // started empty
  EXPECT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 1);
  save_dupes();
  std::string text = log.text();
  size_t first = text.find("Error reading from dupe file");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("Error reading from dupe file", first + 1), std::string::npos);
  EXPECT_EQ(vt_test::read_all(dir / "ECHO.vtb").size(), dupe_file_size(2000));
}

TEST_F(DupeDb, InterleavedAreasBeyondTheCacheKeepEveryTable) {
  config.dupe_count = 60000;  // 1.2 MB tables: only a few full ones fit in memory
  ASSERT_LT(dupe_cache_limit(), 8u);
  // The cache counts what a table holds; a small budget makes even these
  // few entries per area more than it keeps.
  set_dupe_cache_budget(4096);
  std::vector<AREA*> areas;
  for (int i = 0; i < 8; ++i) areas.push_back(add_area("A" + std::to_string(i), AREA_TYPE_OWN));
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(is_dupe(areas[i], msg(round), msgid(round).c_str(), 0), 0) << round << i;
  for (int round = 0; round < 3; ++round)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(is_dupe(areas[i], msg(round), msgid(round).c_str(), 0), 1) << round << i;
  set_dupe_cache_budget(4u << 20);
}

TEST_F(DupeDb, CacheHoldsTheEntriesInUseNotTheWholeTable) {
  // Tables of 6,000 entries (120 KB full) under a 64 KB budget: 30 tables
  // of a few entries each stay in memory, so a unit that visits them in
  // turn writes no table until its commit.
  config.dupe_count = 6000;
  set_dupe_cache_budget(64u << 10);
  ASSERT_EQ(dupe_cache_limit(), 1u);
  std::vector<AREA*> areas;
  for (int i = 0; i < 30; ++i) areas.push_back(add_area("S" + std::to_string(i), AREA_TYPE_OWN));
  dupe_stage_begin(false, nullptr);
  {
    plat::testing::TraceCalls trace;
    for (int round = 0; round < 3; ++round)
      for (AREA* a : areas) ASSERT_EQ(is_dupe(a, msg(round), msgid(round).c_str(), 0), 0);
    EXPECT_TRUE(trace.calls().empty());
  }
  // A table that grows towards its full size is counted as it grows: the
  // others leave memory (into their staged files) and come back intact.
  const int more = 6000 - 3;  // fills S0's table, overwriting nothing
  for (int n = 0; n < more; ++n)
    ASSERT_EQ(is_dupe(areas[0], msg(1000 + n), msgid(1000 + n).c_str(), 0), 0);
  for (AREA* a : areas) EXPECT_EQ(is_dupe(a, msg(2), msgid(2).c_str(), 0), 1) << a->tag;
  EXPECT_EQ(is_dupe(areas[0], msg(1000 + more - 1), msgid(1000 + more - 1).c_str(), 0), 1);
  ASSERT_TRUE(dupe_stage_write());
  ASSERT_TRUE(dupe_stage_publish());
  dupe_stage_end();
  save_dupes();
  set_dupe_cache_budget(4u << 20);
  EXPECT_EQ(vt_test::read_all(dir / "S0.vtb").size(), dupe_file_size(6000));
  EXPECT_EQ(is_dupe(areas[0], msg(0), msgid(0).c_str(), 0), 1);
  EXPECT_EQ(is_dupe(areas[0], msg(1000), msgid(1000).c_str(), 0), 1);
  EXPECT_EQ(is_dupe(areas[29], msg(1), msgid(1).c_str(), 0), 1);
}

TEST_F(DupeDb, TableLeavingTheCacheInAUnitIsSyncedOnceAtTheCommit) {
  // A single table in memory: every switch of area writes the other one to
  // its staged file. Those writes are not synced; the commit syncs each
  // staged file once, whether it is still in memory or not.
  set_dupe_cache_budget(0);
  std::vector<AREA*> areas{add_area("A", AREA_TYPE_OWN), add_area("B", AREA_TYPE_OWN)};
  dupe_stage_begin(true, nullptr);
  plat::testing::TraceCalls trace;
  for (int round = 0; round < 3; ++round)
    for (AREA* a : areas) ASSERT_EQ(is_dupe(a, msg(round), msgid(round).c_str(), 0), 0);
  auto syncs = [&] {
    std::vector<std::string> got;
    for (const plat::testing::TracedCall& c : trace.calls())
      if (c.op == plat::testing::kOpSync) got.push_back(c.path);
    std::sort(got.begin(), got.end());
    return got;
  };
  EXPECT_TRUE(syncs().empty());
  ASSERT_TRUE(dupe_stage_write());
  EXPECT_EQ(syncs(), (std::vector<std::string>{dupe_staged_name(dir / "A.vtb"),
                                               dupe_staged_name(dir / "B.vtb")}));
  ASSERT_TRUE(dupe_stage_publish());
  dupe_stage_end();
  set_dupe_cache_budget(4u << 20);
  save_dupes();
  for (AREA* a : areas) EXPECT_EQ(is_dupe(a, msg(2), msgid(2).c_str(), 0), 1) << a->tag;
}

TEST_F(DupeDb, TableThatCannotLeaveTheCacheInAUnitFailsTheCommit) {
  set_dupe_cache_budget(0);
  AREA* a = add_area("A", AREA_TYPE_OWN);
  AREA* b = add_area("B", AREA_TYPE_OWN);
  dupe_stage_begin(false, nullptr);
  ASSERT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
  {
    plat::testing::FailWritesAfter full(0);  // A's table cannot be written out
    ASSERT_EQ(is_dupe(b, msg(1), msgid(1).c_str(), 0), 0);
  }
  EXPECT_FALSE(dupe_stage_write());
  dupe_stage_discard();
  dupe_stage_end();
  set_dupe_cache_budget(4u << 20);
}

TEST_F(DupeDb, UnwritableFileIsLoggedAndTheTossGoesOn) {
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  a->path = dir / "missing/dir/ECHO";
  log_capture log;
  ASSERT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
  save_dupes();
  EXPECT_NE(log.text().find("Error creating dupe file for " + a->path + "! ("), std::string::npos);

  a->path = dir / "ECHO";
  {
    // Disk full on the table's write (the log line after it still gets out).
    plat::testing::FailWritesAfter full(0, 28, plat::testing::kOpDefault, true);
    ASSERT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
    save_dupes();
  }
  EXPECT_NE(log.text().find("Error writing to dupe file for " + a->path + "!"), std::string::npos);
  EXPECT_FALSE(plat::exists(dir / "ECHO.vtb.tmp~"));
  EXPECT_FALSE(plat::exists(dir / "ECHO.vtb"));
}

TEST_F(DupeDb, DatabaseOff) {
  config.dupe_count = 0;
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  EXPECT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
  EXPECT_EQ(is_dupe(a, msg(1), msgid(1).c_str(), 0), 0);
  save_dupes();
  EXPECT_FALSE(plat::exists(dir / "ECHO.vtb"));
}

// find_by_msgid goes from the stored unique id to the message and checks
// the message's own MSGID.
TEST_F(DupeDb, FindByMsgidInARealArea) {
  for (uint16_t format : {AREA_TYPE_OWN, AREA_TYPE_MSG}) {
    std::string tag = format == AREA_TYPE_OWN ? "OWN" : "MSG";
    AREA* a = add_area(tag, format);
    plexi_area* h = MSGOPENAREA(a->path.c_str(), PLEXI_OPEN_OR_CREATE, a->type);
    ASSERT_NE(h, nullptr) << tag << " err " << _plexierr;
    for (int n = 1; n <= 4; ++n) {
      uint32_t uid = h->api->get_next_uid(h);
      std::string ctrl = msgid(n);
      msg_header m = msg(n);
      ASSERT_EQ(is_dupe(a, m, ctrl.c_str(), uid), 0);
      plexi_msg* pm = h->api->open_msg(h, PLEXI_MSG_CREATE, 0);
      ASSERT_NE(pm, nullptr);
      const char text[] = "text\r";
      ASSERT_EQ(h->api->write_msg(pm, 0, &m, text, sizeof text, sizeof text,
                                  static_cast<uint32_t>(ctrl.size() + 1), ctrl.c_str()),
                0);
      ASSERT_EQ(h->api->close_msg(pm), 0);
    }
    uint32_t hash, serial;
    ASSERT_TRUE(msgid_of_ctrl(msgid(3).c_str(), &hash, &serial));
    int entry = -1;
    uint32_t msgn = find_by_msgid(h, a, hash, serial, &entry);
    ASSERT_NE(msgn, 0u) << tag;
    EXPECT_EQ(entry, 2);
    plexi_msg* pm = h->api->open_msg(h, PLEXI_MSG_READ, msgn);
    ASSERT_NE(pm, nullptr);
    msg_header back{};
    h->api->read_msg(pm, &back, 0, 0, nullptr, 0, nullptr);
    h->api->close_msg(pm);
    EXPECT_EQ(mb::field_text(back.subject), "Subject 3") << tag;
    EXPECT_EQ(find_by_msgid(h, a, hash, serial + 100), 0u);

    // After a remote modify the entry carries the new MSGID.
    replace_dupe_msgid(a, entry, hash, serial + 100);
    EXPECT_EQ(is_dupe(a, msg(99), msgid(3 + 100).c_str(), 0), 1);
    h->api->close_area(h);
  }
}

}  // namespace
