// The batch header rewrites on own-format areas: VORTELSETLINKS (the reply
// linker's write path), VORTELSETHEADERS and VORTELSETATTR (the scanner's
// "sent" marks).
// Only the bytes asked for change, records for messages that are gone or
// replaced are left out, and the index follows a header whose addressee or
// received flag changed.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "api_testutil.h"
#include "common/le.h"
#include "msgbase/format/msg_header.h"
#include "own_check_testutil.h"
#include "plexint.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// Where the links lie in a frame: 28 bytes of frame header, then the
// message header, whose reply_to is at 174, followed by the nine replies.
constexpr uint32_t kLinksInFrame = 28 + 174;
constexpr uint32_t kLinksBytes = 40;

class OwnLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("plexint_links_" + std::to_string(plat::process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    base_ = (dir_ / "area").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  plexi_area* open() { return MSGOPENAREA(base_.c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_OWN); }

  // `count` messages with texts of `min_text` to `max_text` bytes; their
  // frame offsets.
  std::vector<uint32_t> fill(plexi_area* a, uint32_t count, uint32_t min_text, uint32_t max_text) {
    std::mt19937 rng(7);
    std::vector<uint32_t> frames;
    for (uint32_t i = 1; i <= count; ++i) {
      msg_header h{};
      mb::set_field(h.from_name, "Sender " + std::to_string(i));
      mb::set_field(h.to_name, "All");
      mb::set_field(h.subject, "Subject " + std::to_string(i));
      h.date_written = 0x5C215A21 + i;
      h.attr = 0x100 + i;
      std::string text(min_text + rng() % (max_text - min_text + 1), char('a' + i % 26));
      text += '\0';
      std::string ctrl = "\001MSGID: 2:280/5 " + std::to_string(i) + '\0';
      EXPECT_EQ(apitest::add_msg(a, h, text.data(), uint32_t(text.size()), ctrl.data(),
                                 uint32_t(ctrl.size())),
                i);
      plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, i);
      frames.push_back(m->frame_ofs);
      a->api->close_msg(m);
    }
    return frames;
  }

  std::string data_file() const {
    plat::File f;
    EXPECT_TRUE(f.open(base_ + ".vtd", plat::OpenMode::kRead).ok());
    uint64_t size = 0;
    EXPECT_TRUE(f.size(&size).ok());
    std::string s(size, '\0');
    size_t got = 0;
    EXPECT_TRUE(f.read_at(0, std::span<uint8_t>(reinterpret_cast<uint8_t*>(s.data()), s.size()), &got).ok());
    return s;
  }

  // A new area of 30 messages with texts up to 300 KB, which spread the
  // headers over several of the library's blocks: the frames, the data file
  // as it stands in `before`, and the area opened again.
  plexi_area* filled(std::vector<uint32_t>* frames, std::string* before) {
    plexi_area* a = open();
    if (a == nullptr) return nullptr;
    *frames = fill(a, 30, 100, 300000);
    EXPECT_EQ(a->api->close_area(a), 0);
    *before = data_file();
    return open();
  }

  // Bytes that differ between `before` and `after` outside the `span`
  // bytes at each of the offsets `allowed`.
  static size_t stray_bytes(const std::string& before, const std::string& after,
                            const std::vector<uint32_t>& allowed, uint32_t span) {
    std::vector<bool> may_change(after.size(), false);
    for (uint32_t at : allowed)
      for (uint32_t k = 0; k < span; ++k) may_change[at + k] = true;
    size_t stray = 0;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i] && !may_change[i]) ++stray;
    return stray;
  }

  fs::path dir_;
  std::string base_;
};

plexi_links links_for(plexi_area* a, uint32_t msgn, uint32_t value) {
  plexi_links l{};
  l.msgn = msgn;
  l.uid = a->api->msgn_to_uid(a, msgn);
  l.reply_to = value;
  for (uint32_t r = 0; r < 9; ++r) l.replies[r] = value + r + 1;
  return l;
}

// Every byte of the data file outside the links of the messages named
// stays as it was.
TEST_F(OwnLinks, WritesOnlyTheLinksOfTheMessagesNamed) {
  std::vector<uint32_t> frames;
  std::string before;
  plexi_area* a = filled(&frames, &before);
  ASSERT_NE(a, nullptr);
  std::vector<plexi_links> links;
  for (uint32_t n = 1; n <= 30; n += 3) links.push_back(links_for(a, n, 1000 * n));
  std::vector<plexi_links> noise = {links_for(a, 2, 7), links_for(a, 31, 7), links_for(a, 0, 7)};
  noise[0].uid += 100;  // message 2 is not the one this record was read from
  std::vector<plexi_links> all = noise;
  all.insert(all.begin() + 1, links.begin(), links.end());
  EXPECT_EQ(VORTELSETLINKS(a, all.data(), uint32_t(all.size())), int32_t(links.size()));
  ASSERT_EQ(a->api->close_area(a), 0);

  const std::string after = data_file();
  ASSERT_EQ(after.size(), before.size());
  std::vector<uint32_t> allowed;
  for (const plexi_links& l : links) allowed.push_back(frames[l.msgn - 1] + kLinksInFrame);
  EXPECT_EQ(stray_bytes(before, after, allowed, kLinksBytes), 0u);

  a = open();
  ASSERT_NE(a, nullptr);
  for (uint32_t n = 1; n <= 30; ++n) {
    apitest::Read r;
    ASSERT_GE(apitest::read_msg(a, n, &r), 0);
    const bool named = (n - 1) % 3 == 0;
    EXPECT_EQ(r.h.reply_to, named ? 1000 * n : 0u) << n;
    EXPECT_EQ(r.h.replies[8], named ? 1000 * n + 9 : 0u) << n;
    EXPECT_EQ(mb::field_text(r.h.subject), "Subject " + std::to_string(n));
    EXPECT_EQ(r.h.umsgid, a->api->msgn_to_uid(a, n));
  }
  a->api->close_area(a);
  owncheck::AreaDump d = owncheck::check_area(base_);
  EXPECT_TRUE(d.ok()) << d.report();
}

// Whole headers, with and without the caller's lock (the index is then
// written at unlock): the headers named read back as given (the unique id
// kept), every other byte of the data file stays, and the index matches the
// new addressees and received flags.
TEST_F(OwnLinks, SetHeadersRewritesOnlyTheHeadersNamed) {
  for (const bool caller_locked : {false, true}) {
    SCOPED_TRACE(caller_locked ? "under lock_area" : "unlocked");
    TearDown();
    SetUp();
    std::vector<uint32_t> frames;
    std::string before;
    plexi_area* a = filled(&frames, &before);
    ASSERT_NE(a, nullptr);
    if (caller_locked) {
      ASSERT_EQ(a->api->lock_area(a), 0);
    }
    // What each named message gets: the scanner's mark, a received flag
    // (index hash bit), a new addressee (index hash), and no change at all.
    struct change {
      uint32_t msgn;
      void (*edit)(msg_header&);
    };
    const std::vector<change> changes = {
        {1, [](msg_header& h) { h.attr |= ATTR_SCANNED; }},
        {4, [](msg_header& h) { h.attr |= ATTR_SCANNED | ATTR_READ; }},
        {5, [](msg_header& h) { mb::set_field(h.to_name, "Somebody Else"); }},
        {17, [](msg_header&) {}},
        {30, [](msg_header& h) { h.attr = ATTR_SCANNED; h.orig_addr = {2, 5020, 1, 0}; }},
    };
    std::vector<plexi_header_rec> recs;
    std::vector<msg_header> want(31);
    for (const change& c : changes) {
      apitest::Read r;
      ASSERT_GE(apitest::read_msg(a, c.msgn, &r), 0);
      plexi_header_rec rec{};
      rec.msgn = c.msgn;
      rec.uid = a->api->msgn_to_uid(a, c.msgn);
      rec.header = r.h;
      c.edit(rec.header);
      rec.header.umsgid = 0;  // set by the library
      want[c.msgn] = rec.header;
      recs.push_back(rec);
    }
    plexi_header_rec stale = recs[0];
    stale.msgn = 2;  // message 2 does not carry message 1's id
    plexi_header_rec gone = recs[0];
    gone.msgn = 31;
    recs.insert(recs.begin() + 2, {stale, gone});
    EXPECT_EQ(VORTELSETHEADERS(a, recs.data(), uint32_t(recs.size())), int32_t(changes.size()));
    if (caller_locked) {
      ASSERT_EQ(a->api->unlock_area(a), 0);
    }
    ASSERT_EQ(a->api->close_area(a), 0);

    const std::string after = data_file();
    ASSERT_EQ(after.size(), before.size());
    std::vector<uint32_t> allowed;
    for (const change& c : changes) allowed.push_back(frames[c.msgn - 1] + 28);
    EXPECT_EQ(stray_bytes(before, after, allowed, mb::kMsgHeaderSize), 0u);

    owncheck::AreaDump d = owncheck::check_area(base_);
    EXPECT_TRUE(d.ok()) << d.report();
    a = open();
    ASSERT_NE(a, nullptr);
    for (const change& c : changes) {
      apitest::Read r;
      ASSERT_GE(apitest::read_msg(a, c.msgn, &r), 0);
      msg_header expect = want[c.msgn];
      expect.umsgid = a->api->msgn_to_uid(a, c.msgn);
      std::array<uint8_t, mb::kMsgHeaderSize> got_bytes{}, want_bytes{};
      mb::encode(r.h, got_bytes);
      mb::encode(expect, want_bytes);
      EXPECT_EQ(got_bytes, want_bytes) << "message " << c.msgn;
      EXPECT_EQ(r.text.substr(0, 1), std::string(1, char('a' + c.msgn % 26))) << c.msgn;
    }
    a->api->close_area(a);
  }
}

// Attribute bits are added to the attribute word alone, whatever else the
// caller believes the header holds; a bit already set writes nothing, and
// the received flag reaches the index.
TEST_F(OwnLinks, SetAttrAddsOnlyTheBitsNamed) {
  std::vector<uint32_t> frames;
  std::string before;
  plexi_area* a = filled(&frames, &before);
  ASSERT_NE(a, nullptr);
  auto rec = [&](uint32_t msgn, uint32_t set) {
    return plexi_attr_rec{msgn, a->api->msgn_to_uid(a, msgn), set};
  };
  // Message 9's attributes (0x109) already hold bit 0x1: nothing to write.
  std::vector<plexi_attr_rec> recs = {rec(1, ATTR_SCANNED), rec(4, ATTR_SCANNED | ATTR_READ),
                                      rec(9, 0x1), rec(30, ATTR_SCANNED)};
  plexi_attr_rec stale = recs[0];
  stale.msgn = 2;  // message 2 does not carry message 1's id
  plexi_attr_rec gone = recs[0];
  gone.msgn = 31;
  recs.push_back(stale);
  recs.push_back(gone);
  EXPECT_EQ(VORTELSETATTR(a, recs.data(), uint32_t(recs.size())), 4);
  ASSERT_EQ(a->api->close_area(a), 0);

  const std::string after = data_file();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(stray_bytes(before, after, {frames[0] + 28, frames[3] + 28, frames[29] + 28}, 4), 0u);
  EXPECT_EQ(after.substr(frames[8] + 28, 4), before.substr(frames[8] + 28, 4));
  owncheck::AreaDump d = owncheck::check_area(base_);
  EXPECT_TRUE(d.ok()) << d.report();
  a = open();
  ASSERT_NE(a, nullptr);
  for (const auto& [msgn, want] : std::vector<std::pair<uint32_t, uint32_t>>{
           {1, 0x101 | ATTR_SCANNED}, {2, 0x102}, {4, 0x104 | ATTR_SCANNED | ATTR_READ},
           {9, 0x109}, {30, 0x11E | ATTR_SCANNED}}) {
    apitest::Read r;
    ASSERT_GE(apitest::read_msg(a, msgn, &r), 0);
    EXPECT_EQ(r.h.attr, want) << "message " << msgn;
  }
  a->api->close_area(a);
}

// Nothing to do is no failure; a missing array with a count is.
TEST_F(OwnLinks, EmptyAndBadCalls) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  fill(a, 3, 10, 20);
  EXPECT_EQ(VORTELSETLINKS(a, nullptr, 0), 0);
  EXPECT_EQ(VORTELSETLINKS(a, nullptr, 2), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  EXPECT_EQ(VORTELSETHEADERS(a, nullptr, 0), 0);
  _plexierr = PLEXI_EOK;
  EXPECT_EQ(VORTELSETHEADERS(a, nullptr, 2), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  EXPECT_EQ(VORTELSETATTR(a, nullptr, 0), 0);
  EXPECT_EQ(VORTELSETATTR(a, nullptr, 1), -1);
  a->api->close_area(a);
}

}  // namespace
