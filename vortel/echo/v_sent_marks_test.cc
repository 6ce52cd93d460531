// The sent marks written when their packets are safe, on real areas: into
// the messages they were made from, found by unique id, never into another
// message that took a *.MSG message's number meanwhile.
#include "vortel/echo/v_sent_marks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "msgbase/plexint/include/plexint.h"
#include "tests/scan_testutil.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

namespace fs = std::filesystem;

// Three local messages; message number 2 is exported, its mark
// made as the scan makes it (the header with ATTR_SCANNED; in a *.MSG area
// also its rewritten text). With `renumbered`, another program then puts a
// different message under number 2 (*.MSG) or deletes message 1, which
// renumbers the rest (own format).
struct mark_case {
  int type;
  bool renumbered;
};

class SentMarks : public ::testing::TestWithParam<mark_case> {
 protected:
  void SetUp() override {
    set_config_defaults();
    sent_marks_drop();
  }
  void TearDown() override {
    sent_marks_drop();
    release_config();
  }
  vt_test::scratch_dir dir;
};

TEST_P(SentMarks, GoOnlyToTheMessageTheyWereMadeFrom) {
  const mark_case c = GetParam();
  const bool msg_format = c.type == PLEXI_TYPE_MSG;
  AREA area;
  area.tag = "ECHO";
  area.type = (msg_format ? AREA_TYPE_MSG : AREA_TYPE_OWN) | AREA_TYPE_ECHO;
  area.path = dir.str() + "/echo";
  std::vector<scan_test::local_msg> msgs(3);
  for (int i = 0; i < 3; ++i) msgs[i].subject = "Msg " + std::to_string(i + 1);
  scan_test::post(area.path, c.type, msgs);

  plexi_area* h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, c.type);
  ASSERT_NE(h, nullptr);
  const uint32_t n = 2;
  sent_mark m;
  m.uid = h->api->msgn_to_uid(h, n);
  m.mark = true;
  plexi_msg* r = h->api->open_msg(h, PLEXI_MSG_READ, n);
  ASSERT_NE(r, nullptr);
  msg_header scanned{};
  ASSERT_GE(h->api->read_msg(r, &scanned, 0, 0, nullptr, 0, nullptr), 0);
  h->api->close_msg(r);
  const std::string marked = mb::field_text(scanned.subject);
  if (msg_format) {
    m.rewrite = std::make_unique<sent_rewrite>();
    m.rewrite->header = scanned;
    m.rewrite->text = "Rewritten.\r";
  }
  h->api->close_area(h);
  const uint32_t uid = m.uid;
  std::vector<sent_mark> marks;
  marks.push_back(std::move(m));
  sent_marks_add(area, marks, uid, uid);

  if (c.renumbered && msg_format) {
    // 2.msg replaced by another message under the same number.
    fs::remove(fs::path(area.path) / "2.msg");
    scan_test::local_msg other;
    other.subject = "Someone else's";
    scan_test::post(area.path, c.type, {other});  // 4.msg
    fs::rename(fs::path(area.path) / "4.msg", fs::path(area.path) / "2.msg");
  } else if (c.renumbered) {
    h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, c.type);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->api->lock_area(h), 0);
    ASSERT_EQ(h->api->kill_msg(h, 1), 0);
    h->api->close_area(h);
  }
  vt_test::log_capture log;
  sent_marks_apply(nullptr);
  EXPECT_TRUE(sent_marks_empty());

  for (const testkit::StoredMsg& s : testkit::read_area(area.path, c.type)) {
    const bool the_one = s.subject() == marked;
    // A *.MSG message keeps no such bit: its mark is its rewritten text (and
    // the high-water mark in message one).
    if (msg_format)
      EXPECT_EQ(s.text == "Rewritten.\r", the_one && !c.renumbered) << s.subject();
    else
      EXPECT_EQ((s.h.attr & ATTR_SCANNED) != 0, the_one) << s.subject();
  }
  if (msg_format && c.renumbered) {
    EXPECT_NE(log.text().find("changed since the scan"), std::string::npos);
  }
  // The high-water mark moved to the marked message, wherever it is now.
  EXPECT_EQ(scan_test::high_water(area.path, c.type),
            msg_format ? 2u : (c.renumbered ? 1u : 2u));
}

// Between the scan and its mark another program reads, relinks and edits
// the message: the mark adds its bit and leaves those changes as they are.
TEST_F(SentMarks, KeepWhatAnotherProgramChangedSinceTheScan) {
  AREA area;
  area.tag = "ECHO";
  area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
  area.path = dir.str() + "/echo";
  std::vector<scan_test::local_msg> msgs(2);
  scan_test::post(area.path, PLEXI_TYPE_OWN, msgs);

  plexi_area* h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  ASSERT_NE(h, nullptr);
  sent_mark m;
  m.uid = h->api->msgn_to_uid(h, 2);
  m.mark = true;
  const uint32_t uid = m.uid;
  std::vector<sent_mark> marks;
  marks.push_back(std::move(m));
  sent_marks_add(area, marks, uid, uid);

  plexi_msg* u = h->api->open_msg(h, PLEXI_MSG_UPDATE, 2);
  ASSERT_NE(u, nullptr);
  msg_header edited{};
  ASSERT_GE(h->api->read_msg(u, &edited, 0, 0, nullptr, 0, nullptr), 0);
  edited.attr |= ATTR_READ;
  edited.reply_to = h->api->msgn_to_uid(h, 1);
  mb::set_field(edited.subject, "Edited after the scan");
  ASSERT_EQ(h->api->write_msg(u, 0, &edited, nullptr, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(h->api->close_msg(u), 0);
  h->api->close_area(h);

  sent_marks_apply(nullptr);
  const std::vector<testkit::StoredMsg> got = testkit::read_area(area.path, PLEXI_TYPE_OWN);
  ASSERT_EQ(got.size(), 2u);
  const msg_header& after = got[1].h;
  EXPECT_EQ(after.attr & (ATTR_SCANNED | ATTR_READ), ATTR_SCANNED | ATTR_READ);
  EXPECT_EQ(after.reply_to, edited.reply_to);
  EXPECT_EQ(got[1].subject(), "Edited after the scan");
  EXPECT_EQ(got[0].h.attr & ATTR_SCANNED, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SentMarks,
                         ::testing::Values(mark_case{PLEXI_TYPE_OWN, false},
                                           mark_case{PLEXI_TYPE_OWN, true},
                                           mark_case{PLEXI_TYPE_MSG, false},
                                           mark_case{PLEXI_TYPE_MSG, true}));

}  // namespace
