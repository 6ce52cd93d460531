// The own-format backend through the C interface, on real files in a
// temporary directory; every test checks the files with the independent
// invariant checker (own_check_testutil.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "api_testutil.h"
#include "own_area.h"
#include "own_check_testutil.h"
#include "plexint.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class OwnArea : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("plexint_own_" + std::to_string(plat::process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    base_ = (dir_ / "area").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  plexi_area* open(int mode = PLEXI_OPEN_OR_CREATE) {
    return MSGOPENAREA(base_.c_str(), mode, PLEXI_TYPE_OWN | PLEXI_TYPE_ECHO);
  }
  void expect_sound() {
    owncheck::AreaDump d = owncheck::check_area(base_);
    EXPECT_TRUE(d.ok()) << d.report();
  }

  fs::path dir_;
  std::string base_;
};

msg_header make_header(const std::string& subject, const std::string& to = "All") {
  msg_header h{};
  mb::set_field(h.from_name, "Sender");
  mb::set_field(h.to_name, to);
  mb::set_field(h.subject, subject);
  h.orig_addr = {2, 280, 5, 0};
  h.date_written = 0x5C215A21;
  return h;
}

// Writes one new message in one call; returns its number (0 on failure).
uint32_t add(plexi_area* a, const std::string& subject, const std::string& text,
             const std::string& ctrl = "\001MSGID: 2:280/5 1\0") {
  std::string t = text + '\0';
  return apitest::add_msg(a, make_header(subject), t.data(), uint32_t(t.size()), ctrl.data(),
                          uint32_t(ctrl.size()));
}

using apitest::Read;

// The message whole, text and control information as long as stored.
bool read(plexi_area* a, uint32_t n, Read* out) {
  return apitest::read_msg(a, n, out) == int32_t(out->text.size());
}

std::string subject_of(const msg_header& h) { return mb::field_text(h.subject); }

TEST_F(OwnArea, WriteReadReopenAndNumbers) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr) << _plexierr;
  EXPECT_EQ(a->type, PLEXI_TYPE_OWN);
  EXPECT_EQ(a->num_msg, 0u);
  EXPECT_EQ(a->api->get_next_uid(a), 1u);
  ASSERT_EQ(add(a, "one", "first text"), 1u);
  ASSERT_EQ(add(a, "two", std::string(5000, 'x')), 2u);
  ASSERT_EQ(add(a, "three", "", ""), 3u);
  EXPECT_EQ(a->num_msg, 3u);
  EXPECT_EQ(a->high_msg, 3u);
  EXPECT_EQ(a->api->set_high_water(a, 2), 0);
  EXPECT_EQ(a->api->close_area(a), 0);
  expect_sound();

  a = open(PLEXI_OPEN);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->num_msg, 3u);
  EXPECT_EQ(a->api->get_high_water(a), 2u);
  EXPECT_EQ(a->api->get_next_uid(a), 4u);
  Read r;
  ASSERT_TRUE(read(a, 1, &r));
  EXPECT_EQ(subject_of(r.h), "one");
  EXPECT_EQ(r.text, std::string("first text") + '\0');
  EXPECT_EQ(r.ctrl, std::string("\001MSGID: 2:280/5 1") + '\0');
  EXPECT_EQ(r.h.umsgid, 1u);
  ASSERT_TRUE(read(a, 3, &r));
  EXPECT_EQ(r.text, std::string(1, '\0'));  // an empty text is stored as its NUL
  EXPECT_EQ(r.ctrl, "");

  // Text read in pieces from an offset, and the frame offset tools index by.
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->msgn, 2u);
  owncheck::AreaDump d = owncheck::check_area(base_);
  EXPECT_EQ(m->frame_ofs, d.msgs[1].ofs);
  char piece[100];
  EXPECT_EQ(a->api->read_msg(m, nullptr, 4950, sizeof piece, piece, 0, nullptr), 51);
  EXPECT_EQ(piece[49], 'x');
  EXPECT_EQ(piece[50], '\0');
  EXPECT_EQ(a->api->read_msg(m, nullptr, 6000, sizeof piece, piece, 0, nullptr), 0);
  a->api->close_msg(m);

  EXPECT_EQ(a->api->msgn_to_uid(a, 2), 2u);
  EXPECT_EQ(a->api->msgn_to_uid(a, 4), 0u);
  EXPECT_EQ(a->api->open_msg(a, PLEXI_MSG_READ, 4), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
  EXPECT_EQ(a->api->open_msg(a, PLEXI_MSG_READ, 0), nullptr);
  a->api->close_area(a);
}

TEST_F(OwnArea, KillRenumbersAndFramesAreReused) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(add(a, "m" + std::to_string(i), "text"), uint32_t(i));
  ASSERT_EQ(a->api->kill_msg(a, 2), 0);
  ASSERT_EQ(a->api->kill_msg(a, 4), 0);  // was message 5
  EXPECT_EQ(a->num_msg, 3u);
  EXPECT_EQ(a->api->kill_msg(a, 4), -1);
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
  expect_sound();
  owncheck::AreaDump d = owncheck::check_area(base_);
  EXPECT_EQ(d.free_frames.size(), 2u);

  Read r;
  std::vector<std::string> subjects;
  for (uint32_t n = 1; n <= a->num_msg; ++n) {
    ASSERT_TRUE(read(a, n, &r));
    subjects.push_back(subject_of(r.h));
  }
  EXPECT_EQ(subjects, (std::vector<std::string>{"m1", "m3", "m4"}));

  // Unique ids stay; lookups exact and nearest earlier.
  struct Case { uint32_t uid; int how; uint32_t want; };
  const Case cases[] = {{1, PLEXI_UID_EXACT, 1}, {3, PLEXI_UID_EXACT, 2}, {2, PLEXI_UID_EXACT, 0},
                        {2, PLEXI_UID_PREV, 1},  {5, PLEXI_UID_PREV, 3},  {99, PLEXI_UID_PREV, 3},
                        {0, PLEXI_UID_PREV, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(a->api->uid_to_msgn(a, c.uid, c.how), c.want) << c.uid << " " << c.how;

  // A new message of the same size takes the first free frame.
  ASSERT_EQ(add(a, "m6", "text"), 4u);
  d = owncheck::check_area(base_);
  EXPECT_TRUE(d.ok()) << d.report();
  EXPECT_EQ(d.free_frames.size(), 1u);
  EXPECT_EQ(d.msgs.back().header.umsgid, 6u);
  a->api->close_area(a);
}

TEST_F(OwnArea, PiecewiseWriteUpdateAndReplace) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  // Header and control first, the text in pieces up to the total length.
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  msg_header h = make_header("pieces", "Bob");
  std::string ctrl("\001PID: x\0", 8);
  ASSERT_EQ(a->api->write_msg(m, 0, &h, nullptr, 0, 10, uint32_t(ctrl.size()), ctrl.data()), 0);
  EXPECT_EQ(a->num_msg, 0u);  // not in the area before its text is complete
  ASSERT_EQ(a->api->write_msg(m, 1, nullptr, "abcde", 5, 10, 0, nullptr), 0);
  ASSERT_EQ(a->api->write_msg(m, 1, nullptr, "fghij", 5, 10, 0, nullptr), 0);
  EXPECT_EQ(a->num_msg, 1u);
  EXPECT_EQ(m->msgn, 1u);
  ASSERT_EQ(a->api->close_msg(m), 0);

  // A message whose declared length is not reached is stored at close.
  m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  ASSERT_EQ(a->api->write_msg(m, 0, &h, "short", 5, 100, 0, nullptr), 0);
  EXPECT_EQ(a->num_msg, 1u);
  ASSERT_EQ(a->api->close_msg(m), 0);
  EXPECT_EQ(a->num_msg, 2u);

  Read r;
  ASSERT_TRUE(read(a, 1, &r));
  EXPECT_EQ(r.text, std::string("abcdefghij") + '\0');
  EXPECT_EQ(r.ctrl, ctrl);

  // Header update in place: the received flag reaches the index hash.
  m = a->api->open_msg(a, PLEXI_MSG_UPDATE, 1);
  ASSERT_NE(m, nullptr);
  msg_header upd{};
  ASSERT_EQ(a->api->read_msg(m, &upd, 0, 0, nullptr, 0, nullptr), 0);
  upd.attr |= ATTR_READ;
  upd.reply_to = 2;
  EXPECT_EQ(a->api->write_msg(m, 1, &upd, "x", 1, 1, 0, nullptr), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  ASSERT_EQ(a->api->write_msg(m, 1, &upd, nullptr, 0, 0, 0, nullptr), 0);
  a->api->close_msg(m);
  expect_sound();  // checks the index hash against the header

  // Control information given with an update replaces the stored one; the
  // text, number and unique id stay.
  m = a->api->open_msg(a, PLEXI_MSG_UPDATE, 1);
  ASSERT_NE(m, nullptr);
  const std::string new_ctrl = std::string("\x01MSGID: 1:2/3 abcdef01") + '\0';
  upd.attr |= ATTR_SCANNED;
  ASSERT_EQ(a->api->write_msg(m, 0, &upd, nullptr, 0, 0, static_cast<uint32_t>(new_ctrl.size()),
                              new_ctrl.data()),
            0);
  a->api->close_msg(m);
  ASSERT_TRUE(read(a, 1, &r));
  EXPECT_EQ(r.ctrl, new_ctrl);
  EXPECT_EQ(r.text, std::string("abcdefghij") + '\0');
  EXPECT_EQ(r.h.umsgid, 1u);
  EXPECT_TRUE(r.h.attr & ATTR_SCANNED);
  EXPECT_EQ(a->num_msg, 2u);
  expect_sound();

  // Replacing message 1 keeps its number and unique id.
  m = a->api->open_msg(a, PLEXI_MSG_CREATE, 1);
  ASSERT_NE(m, nullptr);
  std::string longer(3000, 'L');
  h = make_header("replaced");
  ASSERT_EQ(a->api->write_msg(m, 0, &h, longer.data(), 3000, 3000, 0, nullptr), 0);
  a->api->close_msg(m);
  ASSERT_TRUE(read(a, 1, &r));
  EXPECT_EQ(subject_of(r.h), "replaced");
  EXPECT_EQ(r.h.umsgid, 1u);
  EXPECT_EQ(r.text.size(), 3001u);
  EXPECT_EQ(a->num_msg, 2u);
  expect_sound();
  EXPECT_EQ(a->api->open_msg(a, PLEXI_MSG_CREATE, 7), nullptr);

  // A message opened for reading cannot be written.
  m = a->api->open_msg(a, PLEXI_MSG_READ, 2);
  EXPECT_EQ(a->api->write_msg(m, 0, &h, "x", 1, 1, 0, nullptr), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  a->api->close_msg(m);
  a->api->close_area(a);
}

TEST_F(OwnArea, MaxMsgRemovesOldestUnprotected) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(VORTELSETMAXMSG(a, 4, 1, 30), 0);
  for (int i = 1; i <= 7; ++i) ASSERT_NE(add(a, "m" + std::to_string(i), "t"), 0u);
  EXPECT_EQ(a->num_msg, 4u);
  ASSERT_EQ(VORTELSETMAXMSG(a, -1, -1, -1), 0);  // -1 leaves each limit alone
  a->api->close_area(a);
  owncheck::AreaDump d = owncheck::check_area(base_);
  ASSERT_TRUE(d.ok()) << d.report();
  EXPECT_EQ(d.base.max_msg, 4u);
  EXPECT_EQ(d.base.skip_msg, 1u);
  EXPECT_EQ(d.base.keep_days, 30);
  std::vector<std::string> subjects;
  for (const auto& m : d.msgs) subjects.push_back(subject_of(m.header));
  EXPECT_EQ(subjects, (std::vector<std::string>{"m1", "m5", "m6", "m7"}));
}

TEST_F(OwnArea, OpenErrors) {
  EXPECT_EQ(MSGOPENAREA(base_.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
  EXPECT_EQ(MSGOPENAREA(base_.c_str(), PLEXI_OPEN_OR_CREATE, 0x80), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  EXPECT_EQ(MSGOPENAREA((dir_ / "no" / "such").c_str(), PLEXI_OPEN_OR_CREATE, 2), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);

  // A damaged base header is reported, not repaired.
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  a->api->close_area(a);
  {
    plat::File f;
    ASSERT_TRUE(f.open(base_ + ".vtd", plat::OpenMode::kReadWrite).ok());
    const uint8_t bad[2] = {0x12, 0x34};
    ASSERT_TRUE(f.write_at(0, bad).ok());
  }
  EXPECT_EQ(open(PLEXI_OPEN), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_EDAMAGED);

  // Create mode empties it; the other files are found case-blind.
  a = open(PLEXI_CREATE);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->num_msg, 0u);
  a->api->close_area(a);
  expect_sound();
}

// A data file cut inside its base header (a kill or a full disk while the
// area was made) holds no message: opened to be written it is made anew,
// opened only to be read it is reported.
TEST_F(OwnArea, DataFileCutWhileMadeIsMadeAnew) {
  for (uint64_t cut : {1u, 128u, 255u}) {
    SCOPED_TRACE(cut);
    plexi_area* a = open(PLEXI_CREATE);
    ASSERT_NE(a, nullptr);
    a->api->close_area(a);
    fs::resize_file(base_ + ".vtd", cut);
    EXPECT_EQ(open(PLEXI_OPEN), nullptr);
    EXPECT_EQ(_plexierr, PLEXI_EDAMAGED);
    a = open();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(add(a, "after", "text"), 0u);
    a->api->close_area(a);
    expect_sound();
  }
}

// VORTELSYNCAREA writes what a held lock deferred and syncs both files.
TEST_F(OwnArea, SyncWritesTheDeferredStateAndSyncsTheFiles) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->api->lock_area(a), 0);
  ASSERT_NE(add(a, "one", "text"), 0u);
  std::vector<plat::testing::TracedCall> calls;
  {
    plat::testing::TraceCalls trace;
    EXPECT_EQ(VORTELSYNCAREA(a), 0);
    calls = trace.calls();
  }
  // Read by another opener while the lock is still held: the header counts
  // the message.
  owncheck::AreaDump d = owncheck::check_area(base_);
  EXPECT_TRUE(d.ok()) << d.report();
  EXPECT_EQ(d.base.num_msg, 1u);
  std::vector<std::string> synced;
  for (const auto& c : calls)
    if (c.op == plat::testing::kOpSync) synced.push_back(fs::path(c.path).filename().string());
  EXPECT_EQ(synced, (std::vector<std::string>{"area.vtd", "area.vti"}));
  a->api->unlock_area(a);
  a->api->close_area(a);
  expect_sound();
}

// VORTELWRITEAREA writes what a held lock deferred and syncs nothing.
TEST_F(OwnArea, WriteBackWritesTheDeferredStateWithoutSyncing) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->api->lock_area(a), 0);
  ASSERT_NE(add(a, "one", "text"), 0u);
  {
    plat::testing::TraceCalls trace;
    EXPECT_EQ(VORTELWRITEAREA(a), 0);
    for (const auto& c : trace.calls()) EXPECT_NE(c.op, plat::testing::kOpSync) << c.path;
  }
  owncheck::AreaDump d = owncheck::check_area(base_);
  EXPECT_TRUE(d.ok()) << d.report();
  EXPECT_EQ(d.base.num_msg, 1u);
  a->api->unlock_area(a);
  a->api->close_area(a);
  expect_sound();
}

// Two openers of one area (as two programs would be): the area lock keeps
// the second one's writes out, and what the first wrote under its lock is
// seen by the second once it takes the lock.
TEST_F(OwnArea, LockKeepsOtherOpenersOut) {
  plexi::own::lock_wait_ms = 100;
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(add(a, "before", "t"), 1u);
  ASSERT_EQ(a->api->lock_area(a), 0);
  ASSERT_EQ(add(a, "held", "t"), 2u);

  plexi_area* b = open(PLEXI_OPEN);  // opens while a holds the lock
  ASSERT_NE(b, nullptr) << _plexierr;
  EXPECT_EQ(b->api->kill_msg(b, 1), -1);
  EXPECT_EQ(_plexierr, PLEXI_ELOCKED);
  EXPECT_EQ(b->api->lock_area(b), -1);
  EXPECT_EQ(_plexierr, PLEXI_ELOCKED);
  plexi_msg* m = b->api->open_msg(b, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(m, nullptr);
  msg_header h = make_header("from b");
  EXPECT_EQ(b->api->write_msg(m, 0, &h, "x", 2, 2, 0, nullptr), -1);
  EXPECT_EQ(_plexierr, PLEXI_ELOCKED);
  EXPECT_EQ(b->api->close_msg(m), -1);  // still not stored: reported again
  Read r;
  ASSERT_TRUE(read(b, 1, &r));  // reading needs no lock
  EXPECT_EQ(subject_of(r.h), "before");

  ASSERT_EQ(add(a, "held2", "t"), 3u);
  ASSERT_EQ(a->api->unlock_area(a), 0);
  ASSERT_EQ(b->api->lock_area(b), 0);
  EXPECT_EQ(b->num_msg, 3u);
  ASSERT_EQ(b->api->kill_msg(b, 1), 0);
  ASSERT_EQ(add(b, "from b", "t"), 3u);
  ASSERT_EQ(b->api->unlock_area(b), 0);
  b->api->close_area(b);

  ASSERT_EQ(add(a, "after", "t"), 4u);  // a sees b's changes when it locks
  ASSERT_TRUE(read(a, 1, &r));
  EXPECT_EQ(subject_of(r.h), "held");
  a->api->close_area(a);
  expect_sound();
  plexi::own::lock_wait_ms = 10000;
}

// A model of the area: unique id -> subject and text, in message order.
struct Model {
  std::vector<std::pair<uint32_t, std::string>> msgs;  // uid, subject (text derives from it)
};

std::string text_for(const std::string& subject) {
  return std::string(subject.size() * 37 % 3000 + 1, subject.back());
}

void expect_matches(const std::string& base, const Model& model, const std::string& step) {
  owncheck::AreaDump d = owncheck::check_area(base);
  ASSERT_TRUE(d.ok()) << step << "\n" << d.report();
  ASSERT_EQ(d.msgs.size(), model.msgs.size()) << step;
  for (size_t i = 0; i < d.msgs.size(); ++i) {
    EXPECT_EQ(d.msgs[i].header.umsgid, model.msgs[i].first) << step;
    EXPECT_EQ(subject_of(d.msgs[i].header), model.msgs[i].second) << step;
    EXPECT_EQ(d.msgs[i].text, text_for(model.msgs[i].second) + '\0') << step;
  }
}

TEST_F(OwnArea, RandomOperationsKeepEveryInvariant) {
  std::mt19937 rng(12345);
  Model model;
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  bool locked = false;
  int serial = 0;
  for (int step = 0; step < 600; ++step) {
    int op = int(rng() % 100);
    std::string what;
    if (op < 45) {
      std::string subj = "s" + std::to_string(++serial);
      uint32_t uid = a->api->get_next_uid(a);
      ASSERT_NE(add(a, subj, text_for(subj)), 0u);
      model.msgs.push_back({uid, subj});
      what = "add " + subj;
    } else if (op < 65 && !model.msgs.empty()) {
      uint32_t n = uint32_t(rng() % model.msgs.size()) + 1;
      ASSERT_EQ(a->api->kill_msg(a, n), 0);
      model.msgs.erase(model.msgs.begin() + (n - 1));
      what = "kill " + std::to_string(n);
    } else if (op < 75 && !model.msgs.empty()) {
      uint32_t n = uint32_t(rng() % model.msgs.size()) + 1;
      std::string subj = "r" + std::to_string(++serial);
      plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, n);
      ASSERT_NE(m, nullptr);
      msg_header h = make_header(subj);
      std::string t = text_for(subj) + '\0';
      ASSERT_EQ(a->api->write_msg(m, 0, &h, t.data(), uint32_t(t.size()), uint32_t(t.size()), 0, nullptr), 0);
      ASSERT_EQ(a->api->close_msg(m), 0);
      model.msgs[n - 1].second = subj;
      what = "replace " + std::to_string(n);
    } else if (op < 82 && !model.msgs.empty()) {
      uint32_t n = uint32_t(rng() % model.msgs.size()) + 1;
      plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_UPDATE, n);
      ASSERT_NE(m, nullptr);
      msg_header h{};
      a->api->read_msg(m, &h, 0, 0, nullptr, 0, nullptr);
      h.attr ^= ATTR_READ;
      ASSERT_EQ(a->api->write_msg(m, 1, &h, nullptr, 0, 0, 0, nullptr), 0);
      a->api->close_msg(m);
      what = "update " + std::to_string(n);
    } else if (op < 90) {
      if (locked) ASSERT_EQ(a->api->unlock_area(a), 0);
      else ASSERT_EQ(a->api->lock_area(a), 0);
      locked = !locked;
      what = locked ? "lock" : "unlock";
    } else {
      ASSERT_EQ(a->api->close_area(a), 0);
      a = open(PLEXI_OPEN);
      ASSERT_NE(a, nullptr) << _plexierr;
      locked = false;
      what = "reopen";
    }
    ASSERT_EQ(a->num_msg, model.msgs.size()) << what;
    // Under the caller's lock some writes are held back until unlock; the
    // files are sound whenever no lock is held.
    if (!locked) expect_matches(base_, model, "step " + std::to_string(step) + " " + what);
    if (HasFatalFailure()) return;
  }
  a->api->close_area(a);
  expect_matches(base_, model, "end");
}

// A write failing at any point (a full disk) leaves an area that the next
// open finds sound, holding every message stored before.
TEST_F(OwnArea, DiskFullAtEveryWriteLeavesSoundArea) {
  int injected_runs = 0;
  for (int locked = 0; locked <= 1; ++locked) {
    for (int fail_at = 0; fail_at < 150; ++fail_at) {
      fs::remove(base_ + ".vtd");
      fs::remove(base_ + ".vti");
      plexi_area* a = open();
      ASSERT_NE(a, nullptr);
      ASSERT_EQ(VORTELSETMAXMSG(a, 6, 0, -1), 0);
      for (int i = 0; i < 5; ++i) ASSERT_NE(add(a, "pre" + std::to_string(i), "x"), 0u);
      ASSERT_EQ(a->api->kill_msg(a, 2), 0);
      std::vector<std::string> stored = {"pre0", "pre2", "pre3", "pre4"};
      bool injected = false;
      {
        plat::testing::FailWritesAfter full(fail_at);
        if (locked) a->api->lock_area(a);
        for (int i = 0; i < 6; ++i) {
          std::string s = "new" + std::to_string(i);
          if (add(a, s, text_for(s)) != 0) {
            stored.push_back(s);
          } else {
            EXPECT_EQ(_plexierr, PLEXI_EDISKFULL);
            break;
          }
        }
        a->api->close_area(a);
        injected = full.failures() > 0;
      }
      a = open(PLEXI_OPEN);
      ASSERT_NE(a, nullptr) << "fail_at " << fail_at;
      a->api->close_area(a);
      owncheck::AreaDump d = owncheck::check_area(base_);
      ASSERT_TRUE(d.ok()) << "fail_at " << fail_at << " locked " << locked << "\n" << d.report();
      // With max_msg 6 the oldest go first: the five newest stored messages
      // survive whatever the failed write had done; it may be there or not.
      std::vector<std::string> got;
      for (const auto& m : d.msgs) got.push_back(subject_of(m.header));
      std::vector<std::string> want(stored.end() - std::min<size_t>(5, stored.size()), stored.end());
      for (const std::string& s : want)
        EXPECT_NE(std::find(got.begin(), got.end(), s), got.end())
            << s << " lost, fail_at " << fail_at << " locked " << locked;
      if (!injected) break;  // the scenario ran through: no later write to fail
      ++injected_runs;
    }
  }
  EXPECT_GT(injected_runs, 40);  // every write of both scenarios was made to fail once
}

// Held writes: new frames reach the file in one write when the area writes
// back, and a write that fails is reported there, never lost in silence.
TEST_F(OwnArea, HeldWritesLandTogetherAndFailuresAreReported) {
  plexi_area* a = open();
  ASSERT_NE(add(a, "pre", "x"), 0u);
  ASSERT_EQ(a->api->lock_area(a), 0);
  ASSERT_EQ(VORTELHOLDWRITES(a), 0);
  // The first new frame is linked to the last one on disk, which writes it.
  ASSERT_NE(add(a, "held0", "y"), 0u);
  const auto size_before = fs::file_size(base_ + ".vtd");
  for (int i = 1; i < 4; ++i)
    ASSERT_NE(add(a, "held" + std::to_string(i), std::string(4000, char('a' + i))), 0u);
  EXPECT_EQ(fs::file_size(base_ + ".vtd"), size_before) << "frames were held";
  Read back;  // read from the held frames, past the first read's prefix too
  ASSERT_TRUE(read(a, 4, &back));
  EXPECT_EQ(subject_of(back.h), "held2");
  EXPECT_EQ(back.text, std::string(4000, 'c') + '\0');
  EXPECT_EQ(fs::file_size(base_ + ".vtd"), size_before) << "still held";
  ASSERT_EQ(VORTELWRITEAREA(a), 0);
  EXPECT_GT(fs::file_size(base_ + ".vtd"), size_before);
  plexi_area* other = open(PLEXI_OPEN);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->num_msg, 5u);
  other->api->close_area(other);
  a->api->unlock_area(a);
  a->api->close_area(a);

  // Every write failing from some point on (a full disk), and a single
  // write failing (a disk that had room again at once).
  int injected_runs = 0;
  for (int once = 0; once <= 1; ++once)
  for (int fail_at = 0; fail_at < 40; ++fail_at) {
    fs::remove(base_ + ".vtd");
    fs::remove(base_ + ".vti");
    a = open();
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(add(a, "pre" + std::to_string(i), "x"), 0u);
    std::vector<std::string> stored = {"pre0", "pre1", "pre2"};
    bool injected = false;
    {
      plat::testing::FailWritesAfter full(fail_at, ENOSPC, plat::testing::kOpDefault, once != 0);
      a->api->lock_area(a);
      VORTELHOLDWRITES(a);
      std::vector<std::string> pending;
      for (int i = 0; i < 8; ++i) {
        std::string s = "new" + std::to_string(i);
        if (add(a, s, text_for(s)) == 0) break;
        pending.push_back(s);
        if (i % 3 == 2) {
          if (VORTELWRITEAREA(a) != 0) {
            EXPECT_EQ(_plexierr, PLEXI_EDISKFULL);
            pending.clear();
            break;
          }
          stored.insert(stored.end(), pending.begin(), pending.end());
          pending.clear();
        }
      }
      if (a->api->unlock_area(a) == 0) stored.insert(stored.end(), pending.begin(), pending.end());
      a->api->close_area(a);
      injected = full.failures() > 0;
    }
    owncheck::AreaDump d = owncheck::check_area(base_);
    if (!d.ok()) {  // a kill-like end: the next opener repairs it
      plexi_area* r = open(PLEXI_OPEN);
      ASSERT_NE(r, nullptr) << "fail_at " << fail_at;
      r->api->close_area(r);
      d = owncheck::check_area(base_);
    }
    ASSERT_TRUE(d.ok()) << "fail_at " << fail_at << "\n" << d.report();
    std::vector<std::string> got;
    for (const auto& m : d.msgs) got.push_back(subject_of(m.header));
    for (const std::string& s : stored)
      EXPECT_NE(std::find(got.begin(), got.end(), s), got.end())
          << s << " lost, fail_at " << fail_at << " once " << once;
    if (!injected) break;
    ++injected_runs;
  }
  EXPECT_GT(injected_runs, 10);
}

// A thousand areas held at once, messages interleaved over them: they
// share the held-writes budget (not all of it taken by the first few), the
// bytes held stay within it, readers never count a held message, and each
// area holds its messages in the order they came once written back.
TEST_F(OwnArea, ManyHeldAreasShareTheBudget) {
  constexpr int kAreas = 1000, kRounds = 3;
  ASSERT_GE(plat::raise_open_files_limit(3 * kAreas + 64), 2u * kAreas + 16);
  std::vector<plexi_area*> areas;
  std::vector<std::string> bases;
  for (int i = 0; i < kAreas; ++i) {
    bases.push_back((dir_ / ("a" + std::to_string(i))).string());
    plexi_area* a = MSGOPENAREA(bases.back().c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_OWN);
    ASSERT_NE(a, nullptr) << i << " " << _plexierr;
    ASSERT_EQ(a->api->lock_area(a), 0);
    ASSERT_EQ(VORTELHOLDWRITES(a), 0);
    areas.push_back(a);
  }
  std::vector<uintmax_t> empty(kAreas);
  for (int i = 0; i < kAreas; ++i) empty[i] = fs::file_size(bases[i] + ".vtd");
  for (int r = 0; r < kRounds; ++r)
    for (int i = 0; i < kAreas; ++i)
      ASSERT_NE(add(areas[i], "m" + std::to_string(r), std::string(1200 + 7 * (i % 50), 'a' + r)),
                0u);
  // What is not in the files yet is held in memory.
  uintmax_t held = 0;
  int holding = 0;
  for (int i = 0; i < kAreas; ++i) {
    const uintmax_t in_file = fs::file_size(bases[i] + ".vtd") - empty[i];
    const uintmax_t written = kRounds * (28 + mb::kMsgHeaderSize + 19 + 1200 + 7 * (i % 50) + 1);
    if (in_file < written) {
      ++holding;
      held += written - in_file;
    }
  }
  EXPECT_GT(holding, kAreas / 2) << "the holds are spread over most areas";
  EXPECT_LE(held, uintmax_t{3} << 20) << "within the budget";
  // Another opener counts only messages it can read whole.
  for (int i = 0; i < kAreas; i += 89) {
    plexi_area* reader = MSGOPENAREA(bases[i].c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
    ASSERT_NE(reader, nullptr);
    for (uint32_t n = 1; n <= reader->num_msg; ++n) {
      Read back;
      ASSERT_TRUE(read(reader, n, &back)) << bases[i] << " " << n;
      EXPECT_EQ(subject_of(back.h), "m" + std::to_string(n - 1));
    }
    reader->api->close_area(reader);
  }
  for (plexi_area* a : areas) {
    ASSERT_EQ(VORTELWRITEAREA(a), 0);
    a->api->unlock_area(a);
    ASSERT_EQ(a->api->close_area(a), 0);
  }
  for (int i = 0; i < kAreas; i += 97) {
    owncheck::AreaDump d = owncheck::check_area(bases[i]);
    ASSERT_TRUE(d.ok()) << bases[i] << "\n" << d.report();
    ASSERT_EQ(d.msgs.size(), size_t{kRounds});
    for (int r = 0; r < kRounds; ++r) EXPECT_EQ(subject_of(d.msgs[r].header), "m" + std::to_string(r));
  }
}

}  // namespace
