// Reply linking: the chain algorithms on link records, and whole areas of
// both formats linked through the message base.
#include "vortel/link/v_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <tuple>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/link/v_link_chain.h"

namespace {

namespace fs = std::filesystem;
using vt_test::log_capture;
using vt_test::scratch_dir;

// The record numbered `msgno` of a table and its reply slots.
struct found {
  const link_rec& r;
  link_table::slots replies;
};
found by_no(const link_table& t, uint32_t msgno) {
  for (size_t i = 0; i < t.recs.size(); ++i)
    if (t.recs[i].msgno == msgno) return {t.recs[i], t.replies(i)};
  ADD_FAILURE() << "no record " << msgno;
  return {t.recs.front(), t.replies(0)};
}

// A table of records (uid = number + 100) with their subjects, linked by
// subject.
struct subject_table {
  link_table t;
  std::vector<std::string> subjects;
  link_rec& add(uint32_t msgno, std::string subject, uint32_t reply_to = 0,
                const link_table::slots& replies = {}) {
    subjects.push_back(std::move(subject));
    return t.add(msgno, msgno + 100, reply_to, replies);
  }
  void link() {
    std::vector<std::string_view> views(subjects.begin(), subjects.end());
    link_by_subject(t, views);
  }
};

// ------------------------------------------------------------ by subject

TEST(LinkSubject, SubjectKey) {
  struct Case {
    const char* subject;
    const char* key;
  } cases[] = {
      {"Re: Hello", "Hello"}, {"rE: Hello", "Hello"}, {"Re:Hello", "ello"},
      {"Re:", ""},            {"Re", "Re"},           {"Re: Re: x", "Re: x"},
      {"Hello", "Hello"},     {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(link_subject_key(c.subject), c.key) << c.subject;
  // Only the first 29 characters are compared, and nothing after a NUL.
  EXPECT_EQ(link_subject_key(std::string(50, 'x')), std::string(29, 'x'));
  EXPECT_EQ(link_subject_key(std::string_view("Re: ab\0cd", 10)), "ab");
}

TEST(LinkSubject, RunsBecomeChainsInNumberOrder) {
  const std::string long_a = std::string(29, 'L') + "-first tail of fifty characters";
  const std::string long_b = std::string(29, 'L') + "-other tail, also long enough!";
  subject_table t;
  for (const auto& [no, subject] : std::vector<std::pair<uint32_t, std::string>>{
           {5, "hello"}, {1, "Re: Hello"}, {3, "Other"}, {2, "HELLO"}, {4, long_a},
           {6, long_b}, {7, "Re:Hello"}})
    t.add(no, subject);
  t.link();
  const link_table& recs = t.t;
  // hello run: 1 -> 2 -> 5
  EXPECT_EQ(by_no(recs, 2).r.reply_to, 101u);
  EXPECT_EQ(by_no(recs, 1).replies[0], 102u);
  EXPECT_EQ(by_no(recs, 5).r.reply_to, 102u);
  EXPECT_EQ(by_no(recs, 2).replies[0], 105u);
  EXPECT_EQ(by_no(recs, 5).replies[0], 0u);
  // The long subjects are one run; "Re:Hello" reads "ello", alone.
  EXPECT_EQ(by_no(recs, 6).r.reply_to, 104u);
  EXPECT_EQ(by_no(recs, 4).replies[0], 106u);
  EXPECT_EQ(by_no(recs, 7).r.reply_to, 0u);
  EXPECT_EQ(by_no(recs, 3).r.reply_to, 0u);
  EXPECT_EQ(by_no(recs, 3).replies[0], 0u);
}

TEST(LinkSubject, OnlyDifferencesAreMarkedAndOtherSlotsStay) {
  subject_table t;
  t.add(1, "a", 0, {102, 7, 8, 0, 0, 0, 0, 0, 0});  // already right, with old extra slots
  t.add(2, "a", 101);
  t.add(3, "b", 55);  // stale: "b" answers nothing
  t.link();
  const link_table& recs = t.t;
  EXPECT_FALSE(by_no(recs, 1).r.changed);
  EXPECT_EQ(by_no(recs, 1).replies[1], 7u);
  EXPECT_FALSE(by_no(recs, 2).r.changed);
  EXPECT_TRUE(by_no(recs, 3).r.changed);
  EXPECT_EQ(by_no(recs, 3).r.reply_to, 0u);
}

TEST(LinkSubject, EndsOfTheTableKeepTheirOuterFields) {
  subject_table t;
  t.add(1, "x", 9, {8});
  t.link();
  EXPECT_FALSE(by_no(t.t, 1).r.changed);
  EXPECT_EQ(by_no(t.t, 1).r.reply_to, 9u);
  EXPECT_EQ(by_no(t.t, 1).replies[0], 8u);
}

// Many records, added out of number order, whose subjects interleave and
// start new runs throughout (the records are linked a batch at a time):
// every link is what walking the records in number order gives.
TEST(LinkSubject, LongInterleavedTablesChainInNumberOrder) {
  subject_table t;
  const uint32_t count = 1000;
  auto subject_of = [](uint32_t no) { return "Topic " + std::to_string((no * 7919u) % (no / 40 + 3)); };
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t no = (i * 389u) % count + 1;  // every number once, shuffled
    t.add(no, subject_of(no));
  }
  t.link();
  std::map<std::string, uint32_t> last;  // subject -> last number so far
  std::map<uint32_t, uint32_t> next;     // number -> next number of its subject
  std::map<uint32_t, uint32_t> prev;
  for (uint32_t no = 1; no <= count; ++no) {
    auto it = last.find(subject_of(no));
    if (it != last.end()) {
      prev[no] = it->second;
      next[it->second] = no;
    }
    last[subject_of(no)] = no;
  }
  for (uint32_t no = 1; no <= count; ++no) {
    SCOPED_TRACE(no);
    const found f = by_no(t.t, no);
    EXPECT_EQ(f.r.reply_to, prev.count(no) ? prev[no] + 100 : 0u);
    EXPECT_EQ(f.replies[0], next.count(no) ? next[no] + 100 : 0u);
    EXPECT_EQ(f.r.changed, prev.count(no) != 0 || next.count(no) != 0);
  }
}

// ------------------------------------------------------------ by MSGID

TEST(LinkMsgid, TokenKeys) {
  struct Case {
    const char* token;
    bool keyed;
    uint32_t serial;
  } cases[] = {
      {"MSGID: 2:5020/1 1234abcd", true, 0x1234abcd},
      {"REPLY: 2:5020/1@fidonet 0000000f", true, 0xf},
      {"MSGID: 2:5020/1 123456789", true, 0x12345678},  // at most 8 digits
      {"MSGID: 2:5020/1 zz", false, 0},
      {"MSGID: 2:5020/1 ", false, 0},
      {"MSGID:x", false, 0},
      {"MSGID:", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t hash = 1, serial = 1;
    ctrl_token_keys(c.token, &hash, &serial);
    EXPECT_EQ(serial, c.serial) << c.token;
    EXPECT_EQ(hash != 0, c.keyed) << c.token;
  }
  uint32_t h1, s1, h2, s2;
  ctrl_token_keys("MSGID: 2:5020/1 abc", &h1, &s1);
  ctrl_token_keys("REPLY: 2:5020/1 abc", &h2, &s2);
  EXPECT_EQ(h1, h2);  // the keyword is not part of the key
  EXPECT_EQ(h1, VORTELHASH("2:5020/1 abc"));
  ctrl_token_keys(nullptr, &h1, &s1);
  EXPECT_EQ(h1 | s1, 0u);
}

// One pass over the control information finds what looking up each token
// through the library finds: the first MSGID and the first REPLY, whole
// keywords only, in any order, with any other kludges around them.
TEST(LinkMsgid, CtrlKeysAreThoseOfTheFirstTokens) {
  const std::string cases[] = {
      "\x01MSGID: 2:5020/1 1234abcd\x01REPLY: 2:5020/2 0000000f",
      "\x01REPLY: 2:5020/2 f\x01PID: x\x01MSGID: 2:5020/1 abc",
      "\x01MSGID: 2:5020/1 1\x01MSGID: 2:5020/1 2\x01REPLY: a 3\x01REPLY: a 4",
      "\x01MSGIDX: 2:5020/1 1\x01REPLYTO 2:5020/1 2\x01msgid: 2:5020/1 3",
      "\x01MSGID\x01REPLY",
      "\x01MSGID 2:5020/1 77\x01REPLY\t2:5020/1 88",
      "text before\x01MSGID: 2:5020/1 5\x01",
      "\x01MSGID: 2:5020/1 0x1f\x01REPLY: 2:5020/1 \t-2",
      "\x01MSGID: 2:5020/1 zz\x01REPLY: 2:5020/1 ",
      "\x01MSGID: 2:5020/1 12\rx\x01REPLY:x",
      "\x01\x01MSGID: a b\x01\x01",
      "no kludges at all",
      "",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    link_keys want;
    std::vector<char> token(c.size() + 1);
    for (const auto& [name, hash, serial] :
         {std::tuple{"MSGID", &want.msgid_hash, &want.msgid_serial},
          std::tuple{"REPLY", &want.reply_hash, &want.reply_serial}}) {
      const bool found = VORTELCTRLTOKEN(c.c_str(), name, token.data(), uint32_t(token.size())) >= 0;
      ctrl_token_keys(found ? token.data() : nullptr, hash, serial);
    }
    std::vector<char> ctrl(c.begin(), c.end());
    ctrl.push_back('\0');
    const link_keys got = ctrl_link_keys(ctrl.data());
    EXPECT_EQ(got.msgid_hash, want.msgid_hash);
    EXPECT_EQ(got.msgid_serial, want.msgid_serial);
    EXPECT_EQ(got.reply_hash, want.reply_hash);
    EXPECT_EQ(got.reply_serial, want.reply_serial);
  }
  char both[] = "\x01MSGID: 2:5020/1 abc\x01REPLY: 2:5020/9 def";
  const link_keys k = ctrl_link_keys(both);
  EXPECT_EQ(k.msgid_hash, VORTELHASH("2:5020/1 abc"));
  EXPECT_EQ(k.msgid_serial, 0xabcu);
  EXPECT_EQ(k.reply_hash, VORTELHASH("2:5020/9 def"));
  EXPECT_EQ(k.reply_serial, 0xdefu);
}

// A table of records with their MSGID and REPLY keys, linked by MSGID.
struct keyed_table {
  link_table t;
  std::vector<link_keys> keys;
  link_rec& add(uint32_t msgno, uint32_t id, uint32_t reply, uint32_t reply_to = 0,
                const link_table::slots& replies = {}) {
    link_keys k;
    k.msgid_hash = id ? 7 : 0;
    k.msgid_serial = id;
    k.reply_hash = reply ? 7 : 0;
    k.reply_serial = reply;
    keys.push_back(k);
    return t.add(msgno, msgno + 100, reply_to, replies);
  }
  void link() { link_by_msgid(t, keys); }
};

TEST(LinkMsgid, ParentsChildrenLoopsAndCollisions) {
  keyed_table t;
  t.add(1, 0xA, 0);     // parent, its key sorts first
  t.add(2, 0xB, 0xA);   // reply to 1
  t.add(3, 0xF, 0xA);   // reply to 1; the highest key
  t.add(4, 0xC, 0x99, 44);  // parent not in the area
  t.add(5, 0xD, 0xD);   // replies to itself
  t.add(6, 0xE, 0xFF);  // loop: 6 <-> 7
  t.add(7, 0xFF, 0xE);
  t.add(8, 0xB, 0);     // collides with 2's MSGID
  t.add(9, 0x10, 0xF);  // reply to the record that sorts last
  t.link();
  const link_table& recs = t.t;
  EXPECT_EQ(by_no(recs, 2).r.reply_to, 101u);
  EXPECT_EQ(by_no(recs, 3).r.reply_to, 101u);
  EXPECT_EQ(by_no(recs, 1).replies[0] + by_no(recs, 1).replies[1], 102u + 103u);
  EXPECT_EQ(by_no(recs, 4).r.reply_to, 44u);
  EXPECT_FALSE(by_no(recs, 4).r.changed);
  EXPECT_EQ(by_no(recs, 5).r.reply_to, 105u);
  EXPECT_EQ(by_no(recs, 5).replies[0], 105u);
  EXPECT_EQ(by_no(recs, 6).r.reply_to, 107u);
  EXPECT_EQ(by_no(recs, 7).r.reply_to, 106u);
  EXPECT_EQ(by_no(recs, 6).replies[0], 107u);
  EXPECT_EQ(by_no(recs, 7).replies[0], 106u);
  EXPECT_EQ(by_no(recs, 9).r.reply_to, 103u);
  EXPECT_EQ(by_no(recs, 3).replies[0], 109u);
}

// A parent with every reply slot taken keeps them and is not written back
// (a relink would otherwise rewrite it unchanged every run).
TEST(LinkMsgid, FullParentKeepsItsRepliesAndIsNotRewritten) {
  keyed_table t;
  link_table::slots full;
  for (uint32_t i = 0; i < 9; ++i) full[i] = 900 - i;
  t.add(1, 1, 0, 0, full);
  for (uint32_t n = 2; n <= 4; ++n) t.add(n, 0, 1);
  t.link();
  const link_table& recs = t.t;
  const found p = by_no(recs, 1);
  EXPECT_FALSE(p.r.changed);
  EXPECT_EQ(p.replies[0], 900u);  // nothing removed, nothing stored
  EXPECT_EQ(p.replies[8], 892u);
  EXPECT_EQ(by_no(recs, 4).r.reply_to, 101u);
}

// What linking by MSGID gives, spelled out: the records in MSGID-key order
// (equal keys in table order), each taking as parent the first record of
// that order whose MSGID key is its REPLY key.
void reference_link_by_msgid(link_table& t, const std::vector<link_keys>& keys) {
  auto msgid = [&](uint32_t i) { return uint64_t{keys[i].msgid_hash} << 32 | keys[i].msgid_serial; };
  auto reply = [&](uint32_t i) { return uint64_t{keys[i].reply_hash} << 32 | keys[i].reply_serial; };
  std::vector<uint32_t> order(t.recs.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return msgid(a) < msgid(b); });
  for (uint32_t index : order) {
    if (reply(index) == 0) continue;
    auto p = std::find_if(order.begin(), order.end(), [&](uint32_t j) { return msgid(j) == reply(index); });
    if (p == order.end()) continue;
    link_rec& r = t.recs[index];
    if (r.reply_to != t.recs[*p].uid) r.changed = true;
    r.reply_to = t.recs[*p].uid;
    const link_table::slots replies = t.replies(*p);
    if (std::find(replies.begin(), replies.end(), r.uid) != replies.end()) continue;
    auto slot = std::find(replies.begin(), replies.end(), 0u);
    if (slot == replies.end()) continue;
    t.recs[*p].changed = true;
    t.set_reply(*p, size_t(slot - replies.begin()), r.uid);
  }
}

// Random tables, keys drawn from few values so that they collide, some
// parents full or with holes among their stored replies, some records
// answering themselves: the links and the marks are the reference's.
TEST(LinkMsgid, SameLinksAsTheReference) {
  std::mt19937 rng(15);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const uint32_t count = 1 + rng() % (round < 250 ? 40 : 3000);
    const uint32_t values = 1 + rng() % (count / 2 + 2);
    link_table got;
    std::vector<link_keys> keys;
    for (uint32_t i = 0; i < count; ++i) {
      link_keys k;
      auto draw = [&](uint32_t* hash, uint32_t* serial) {
        if (rng() % 6 == 0) return;  // no key
        const uint32_t v = rng() % values;
        *hash = v % 3 == 0 ? 0 : 7 + v % 5;  // a serial alone is a key too
        *serial = v;
      };
      draw(&k.msgid_hash, &k.msgid_serial);
      draw(&k.reply_hash, &k.reply_serial);
      keys.push_back(k);
      link_table::slots replies{};
      const uint32_t filled = rng() % 4 == 0 ? rng() % 10 : 0;
      for (uint32_t s = 0; s < filled; ++s) replies[s] = rng() % 5 == 0 ? 0 : 1 + rng() % (count + 50);
      const uint32_t uid = rng() % 50 == 0 ? 0 : 1000 + i * 3;
      got.add(i + 1, uid, rng() % 3 == 0 ? 1 + rng() % (count + 50) : 0, replies);
    }
    link_table want = got;
    link_by_msgid(got, keys);
    reference_link_by_msgid(want, keys);
    for (size_t i = 0; i < count; ++i) {
      ASSERT_EQ(got.recs[i].reply_to, want.recs[i].reply_to) << i;
      ASSERT_EQ(got.replies(i), want.replies(i)) << i;
      ASSERT_EQ(got.recs[i].changed, want.recs[i].changed) << i;
    }
  }
}

// ------------------------------------------------------------ whole areas

class LinkArea : public ::testing::Test {
 protected:
  void SetUp() override { set_config_defaults(); console_set_quiet(true); }
  void TearDown() override {
    console_set_quiet(false);
    release_config();
  }
  AREA* add_area(const std::string& tag, uint16_t format) {
    auto a = std::make_unique<AREA>();
    a->tag = tag;
    a->type = format | AREA_TYPE_ECHO;
    a->path = (dir / tag).string();
    AREA* p = a.get();
    config.areas[tag] = std::move(a);
    return p;
  }
  // Appends messages: subject, MSGID serial (0: none), REPLY serial (0: none).
  struct planned_msg {
    std::string subject;
    uint32_t msgid = 0, reply = 0;
  };
  static void add(const AREA* a, const std::vector<planned_msg>& msgs) {
    plexi_area* h = MSGOPENAREA(a->path.c_str(), PLEXI_OPEN_OR_CREATE, a->type);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->api->lock_area(h), 0);
    for (const planned_msg& s : msgs) {
      msg_header hdr{};
      mb::set_field(hdr.from_name, "Joe");
      mb::set_field(hdr.to_name, "All");
      mb::set_field(hdr.subject, s.subject);
      std::string ctrl;
      char buf[64];
      if (s.msgid) {
        std::snprintf(buf, sizeof buf, "\x01MSGID: 2:5020/1 %08x", s.msgid);
        ctrl += buf;
      }
      if (s.reply) {
        std::snprintf(buf, sizeof buf, "\x01REPLY: 2:5020/1 %08x", s.reply);
        ctrl += buf;
      }
      plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_CREATE, 0);
      ASSERT_NE(m, nullptr);
      const char text[] = "Text\r";
      ASSERT_EQ(h->api->write_msg(m, 0, &hdr, text, sizeof text, sizeof text,
                                  static_cast<uint32_t>(ctrl.size() + 1), ctrl.c_str()),
                0);
      ASSERT_EQ(h->api->close_msg(m), 0);
    }
    h->api->unlock_area(h);
    h->api->close_area(h);
  }
  static std::vector<testkit::StoredMsg> stored(const AREA* a) {
    return testkit::read_area(a->path, a->type & AREA_TYPE_FORMAT);
  }
  scratch_dir dir;
};

TEST_F(LinkArea, BySubjectOwnFormatAndOnlyChangedHeadersWritten) {
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  add(a, {{"Hello"}, {"Other"}, {"Re: hello"}, {"RE: HELLO"}});
  link_area_result r = link_area(*a);
  EXPECT_EQ(r.read, 4u);
  EXPECT_EQ(r.rewritten, 3u);  // "Other" is left as it was
  auto m = stored(a);
  EXPECT_EQ(m[2].h.reply_to, m[0].h.umsgid);
  EXPECT_EQ(m[0].h.replies[0], m[2].h.umsgid);
  EXPECT_EQ(m[3].h.reply_to, m[2].h.umsgid);
  EXPECT_EQ(m[2].h.replies[0], m[3].h.umsgid);
  EXPECT_EQ(m[1].h.reply_to, 0u);
  EXPECT_EQ(m[0].text, "Text\r");  // only headers change
  // Linked already: a second run writes nothing.
  EXPECT_EQ(link_area(*a).rewritten, 0u);
}

// More changed headers than go to the library in one call, by subject and
// then by MSGID: every header of both threads is written back.
TEST_F(LinkArea, LargeAreaWrittenBackWhole) {
  AREA* a = add_area("BIG", AREA_TYPE_OWN);
  const uint32_t count = 9000;
  std::vector<planned_msg> msgs;
  for (uint32_t i = 0; i < count; ++i)  // two threads, each message answering the one before
    msgs.push_back({i % 2 ? "Odd" : "Even", i + 1, i >= 2 ? i - 1 : 0});
  add(a, msgs);
  EXPECT_EQ(link_area(*a).rewritten, count);
  auto m = stored(a);
  ASSERT_EQ(m.size(), count);
  for (uint32_t i = 2; i < count; ++i) {
    ASSERT_EQ(m[i].h.reply_to, m[i - 2].h.umsgid) << i;
    ASSERT_EQ(m[i - 2].h.replies[0], m[i].h.umsgid) << i;
  }
  config.flag2 |= FLAG2_LINKMSGID;
  EXPECT_EQ(link_area(*a).rewritten, 0u);  // the same chains
}

// More replies than a header has slots: the parent keeps the first nine,
// and once linked a rerun writes nothing, the full parent included.
TEST_F(LinkArea, ParentWithMoreRepliesThanSlotsIsWrittenOnce) {
  AREA* a = add_area("MANY", AREA_TYPE_OWN);
  std::vector<planned_msg> msgs{{"Question", 1, 0}};
  for (uint32_t i = 0; i < 12; ++i) msgs.push_back({"Answer " + std::to_string(i), 100 + i, 1});
  add(a, msgs);
  config.flag2 |= FLAG2_LINKMSGID;
  EXPECT_EQ(link_area(*a).rewritten, 13u);
  auto m = stored(a);
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(m[0].h.replies[i], m[i + 1].h.umsgid) << i;
  EXPECT_EQ(m[12].h.reply_to, m[0].h.umsgid);
  EXPECT_EQ(link_area(*a).rewritten, 0u);
}

TEST_F(LinkArea, MsgFormatNeverTouchesMessageOne) {
  AREA* a = add_area("NETLIKE", AREA_TYPE_MSG);
  add(a, {{"Same"}, {"Same"}, {"Same"}});  // numbers 2 to 4: 1 is the high-water message
  plexi_area* h = MSGOPENAREA(a->path.c_str(), PLEXI_OPEN, a->type);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->api->set_high_water(h, 3), 0);
  h->api->close_area(h);
  const fs::path one = fs::path(a->path) / "1.msg";
  ASSERT_TRUE(fs::exists(one));
  const std::string first = vt_test::read_all(one);
  link_area_result r = link_area(*a);
  EXPECT_EQ(r.read, 3u);
  EXPECT_EQ(vt_test::read_all(one), first);
  auto m = stored(a);
  ASSERT_GE(m.size(), 3u);
  const size_t n = m.size();
  EXPECT_EQ(m[n - 3].h.reply_to, 0u);
  EXPECT_EQ(m[n - 2].h.reply_to, m[n - 3].h.umsgid);
  EXPECT_EQ(m[n - 1].h.reply_to, m[n - 2].h.umsgid);
  EXPECT_EQ(m[n - 1].h.replies[0], 0u);
}

TEST_F(LinkArea, ByMsgidSortsRepliesAndKeepsUnknownParents) {
  config.flag2 |= FLAG2_LINKMSGID;
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  add(a, {{"p", 1, 0}, {"x", 2, 1}, {"y", 3, 1}, {"z", 4, 77}, {"self", 5, 5}});
  link_area(*a);
  auto m = stored(a);
  EXPECT_EQ(m[1].h.reply_to, m[0].h.umsgid);
  EXPECT_EQ(m[2].h.reply_to, m[0].h.umsgid);
  EXPECT_LT(m[0].h.replies[0], m[0].h.replies[1]);
  EXPECT_EQ(m[3].h.reply_to, 0u);
  EXPECT_EQ(m[4].h.reply_to, m[4].h.umsgid);
  EXPECT_EQ(m[4].h.replies[0], m[4].h.umsgid);
}

TEST_F(LinkArea, ThousandsOfRepliesToOneMessage) {
  for (bool by_msgid : {false, true}) {
    SCOPED_TRACE(by_msgid ? "msgid" : "subject");
    config.flag2 = by_msgid ? FLAG2_LINKMSGID : 0;
    AREA* a = add_area(by_msgid ? "BYID" : "BYSUBJ", AREA_TYPE_OWN);
    std::vector<planned_msg> msgs = {{"Big thread", 1, 0}};
    for (uint32_t i = 2; i <= 3000; ++i) msgs.push_back({"Re: Big thread", i, 1});
    add(a, msgs);
    link_area_result r = link_area(*a);
    EXPECT_EQ(r.read, 3000u);
    auto m = stored(a);
    if (by_msgid) {
      for (size_t i = 1; i < m.size(); ++i) ASSERT_EQ(m[i].h.reply_to, m[0].h.umsgid) << i;
      for (size_t k = 0; k < 9; ++k) EXPECT_NE(m[0].h.replies[k], 0u);
      EXPECT_TRUE(std::is_sorted(std::begin(m[0].h.replies), std::end(m[0].h.replies)));
    } else {
      for (size_t i = 1; i < m.size(); ++i) ASSERT_EQ(m[i].h.reply_to, m[i - 1].h.umsgid) << i;
    }
  }
}

TEST_F(LinkArea, EmptyAndMissingAreasAreSkipped) {
  AREA* missing = add_area("GONE", AREA_TYPE_OWN);
  EXPECT_FALSE(link_area(*missing).opened);
  AREA* empty = add_area("EMPTY", AREA_TYPE_OWN);
  add(empty, {});
  EXPECT_FALSE(link_area(*empty).opened);
}

// The area lock: linking waits for a writer that holds it briefly, and an
// area held past the library's wait is left as it was.
TEST_F(LinkArea, WaitsForTheAreaLockAndLeavesAHeldAreaAlone) {
  AREA* a = add_area("ECHO", AREA_TYPE_OWN);
  add(a, {{"t"}, {"t"}});
  log_capture log;
  {
    plexi_area* other = MSGOPENAREA(a->path.c_str(), PLEXI_OPEN, a->type);
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->api->lock_area(other), 0);
    std::thread release([other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      other->api->unlock_area(other);
      other->api->close_area(other);
    });
    link_area_result r = link_area(*a);
    release.join();
    EXPECT_TRUE(r.locked);
    EXPECT_EQ(r.rewritten, 2u);
  }
  AREA* b = add_area("HELD", AREA_TYPE_OWN);
  add(b, {{"t"}, {"t"}});
  plexi_area* holder = MSGOPENAREA(b->path.c_str(), PLEXI_OPEN, b->type);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->api->lock_area(holder), 0);
  link_area_result r = link_area(*b);
  holder->api->unlock_area(holder);
  holder->api->close_area(holder);
  EXPECT_FALSE(r.locked);
  EXPECT_EQ(stored(b)[1].h.reply_to, 0u);
  EXPECT_NE(log.text().find("Can't lock area HELD"), std::string::npos);
}

TEST_F(LinkArea, StepWalksAreasSkipsSpecialOnesAndHonoursTheFilter) {
  AREA* e1 = add_area("E1", AREA_TYPE_OWN);
  AREA* e2 = add_area("E2", AREA_TYPE_OWN);
  AREA* net = add_area("NET", AREA_TYPE_OWN);
  config.net_areas.push_back(net);
  for (AREA* a : {e1, e2, net}) add(a, {{"t"}, {"t"}});
  log_capture log;
  link_mail(nullptr, [e2](const AREA& a) { return &a != e2; });
  EXPECT_NE(stored(e1)[1].h.reply_to, 0u);
  EXPECT_EQ(stored(e2)[1].h.reply_to, 0u);   // filtered out
  EXPECT_EQ(stored(net)[1].h.reply_to, 0u);  // netmail skipped without a list
  EXPECT_NE(log.text().find("Linking messages"), std::string::npos);

  // A list names the netmail area: it is linked; an unknown tag is passed over.
  vt_test::write_file(dir / "echotoss.log", "NET \r\nNOSUCH\n\nE2\n");
  const std::string list = (dir / "echotoss.log").string();
  link_mail(list.c_str(), nullptr);
  EXPECT_NE(stored(net)[1].h.reply_to, 0u);
  EXPECT_NE(stored(e2)[1].h.reply_to, 0u);
}

}  // namespace
