// Remote updates (ACUPDATE) on a real own-format area with its duplicate
// table: delete and modify by MSGID from a node on -u, refusal of others.
#include "vortel/echo/v_remote.h"

#include <gtest/gtest.h>

#include "msgbase/plexint/include/plexint.h"
#include "tests/scan_testutil.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

// Each test starts with an area holding "Old 1" and "Old 2", whose MSGIDs end in 11111111 and
// 11111112, and with 2:5020/100 as the one node allowed to update it.
class Remote : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.addrs = {{2, 5020, 1, 0}};
    config.def_addr = {2, 5020, 1, 0};
    area.tag = "ECHO";
    area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
    area.path = dir.str() + "/echo";
    area.update_from = {{2, 5020, 100, 0}};
    // The warning flag outlives a test, so without this reset a refusal in an earlier test would
    // silence the log line expected here.
    reset_remote_update_warning();
    // Two messages from 2:5020/100, entered into the duplicate table.
    for (int i = 1; i <= 2; ++i) {
      scan_test::local_msg m;
      m.subject = "Old " + std::to_string(i);
      m.attr = 0;
      m.orig = {2, 5020, 100, 0};
      m.ctrl = "\x01MSGID: 2:5020/100 1111111" + std::to_string(i);
      scan_test::post(area.path, PLEXI_TYPE_OWN, {m});
    }
    h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
    ASSERT_NE(h, nullptr);
    for (uint32_t n = 1; n <= 2; ++n) {
      msg_header mh{};
      mb::set_field(mh.subject, "Old " + std::to_string(n));
      std::string ctrl = "\x01MSGID: 2:5020/100 1111111" + std::to_string(n);
      // The call is made for its side effect: a result of 0 means the MSGID was new and is now in
      // the table, where the update looks it up.
      ASSERT_EQ(is_dupe(&area, mh, ctrl.c_str(), h->api->msgn_to_uid(h, n)), 0);
    }
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the handle can still be null.
    if (h) h->api->close_area(h);
    save_dupes();
    release_config();
  }
  remote_outcome update(const std::string& kludge, fido_addr from, const std::string& text,
                        uint32_t* cur = nullptr) {
    msg_header mh{};
    mb::set_field(mh.subject, "Update");
    mh.orig_addr = {from.zone, from.net, from.node, from.point};
    // The kludge stays outside the literal, because \x01 directly followed by the "AC" of ACUPDATE
    // would be read as one longer hex escape.
    std::string ctrl = "\x01MSGID: 2:5020/100 22222222\x01" + kludge;
    // The uid 99 shows up only in the "Invalid" log line, since no test passes a `cur` that would
    // have to be moved.
    return remote_update(h, area, mh, ctrl.c_str(), text, 99, cur);
  }
  // Replaces `h` with a fresh handle, so a copy of the old pointer must not be used after this
  // call.
  std::vector<std::string> subjects() {
    h->api->close_area(h);
    auto s = testkit::subjects(area.path, PLEXI_TYPE_OWN);
    h = MSGOPENAREA(area.path.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
    return s;
  }
  vt_test::scratch_dir dir;
  AREA area;
  plexi_area* h = nullptr;
};

TEST_F(Remote, DeleteAndModifyByMsgidFromATrustedNode) {
  vt_test::log_capture log;
  remote_outcome r = update("ACUPDATE: DELETE 2:5020/100 11111111", {2, 5020, 100, 0}, "");
  EXPECT_TRUE(r.consumed);
  EXPECT_FALSE(r.insecure);
  EXPECT_EQ(subjects(), std::vector<std::string>{"Old 2"});
  // The order matters for the log checks below: with message 1 deleted, the message with MSGID
  // 11111112 has moved from number 2 to 1, so both log lines name ECHO:1.
  r = update("ACUPDATE: MODIFY 2:5020/100 11111112", {2, 5020, 100, 0}, "New text\r");
  EXPECT_TRUE(r.consumed);
  auto msgs = testkit::read_area(area.path, PLEXI_TYPE_OWN);
  ASSERT_EQ(msgs.size(), 1u);
  // The header is taken from the update message, so the subject changes along with the text.
  EXPECT_EQ(msgs[0].subject(), "Update");
  EXPECT_EQ(msgs[0].text, "New text\r");
  EXPECT_EQ(msgs[0].ctrl.find("ACUPDATE"), std::string::npos);
  EXPECT_TRUE(msgs[0].h.attr & ATTR_SCANNED);
  const std::string text = log.text();
  EXPECT_NE(text.find("Remote delete: ECHO:1"), std::string::npos) << text;
  EXPECT_NE(text.find("Remote modify: ECHO:1"), std::string::npos) << text;
}

TEST_F(Remote, RefusedFromOthersLeftAloneInMsgAreasAndBadWords) {
  vt_test::log_capture log;
  // Two refusals are needed to show that the second one is not logged.
  for (int i = 0; i < 2; ++i) {
    remote_outcome r = update("ACUPDATE: DELETE 2:5020/100 11111111", {2, 5020, 9, 0}, "");
    EXPECT_TRUE(r.consumed && r.insecure);
  }
  // The sender is allowed but the verb is unknown, so the message is logged as invalid and not
  // consumed.
  remote_outcome r = update("ACUPDATE: REMOVE 2:5020/100 11111111", {2, 5020, 100, 0}, "");
  EXPECT_FALSE(r.consumed);
  r = update("NOTHING: here", {2, 5020, 100, 0}, "");
  EXPECT_FALSE(r.consumed || r.insecure);
  // Only the type flag changes; the handle is still the open own-format area, so the flag alone
  // must stop the delete.
  area.type = AREA_TYPE_MSG | AREA_TYPE_ECHO;
  r = update("ACUPDATE: DELETE 2:5020/100 11111111", {2, 5020, 100, 0}, "");
  EXPECT_FALSE(r.consumed);
  area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
  // One look at the end covers all the calls above: none of them may have removed a message.
  EXPECT_EQ(subjects(), (std::vector<std::string>{"Old 1", "Old 2"}));
  const std::string text = log.text();
  EXPECT_NE(text.find("Insecure ACUPDATE message from 2:5020/9!"), std::string::npos) << text;
  // Searching from one past the first hit finds a second warning if there is one.
  EXPECT_EQ(text.find("Insecure", text.find("Insecure") + 1), std::string::npos) << "logged once";
  EXPECT_NE(text.find("Invalid ^aACUPDATE line in area ECHO (uid 99)"), std::string::npos) << text;
}

}  // namespace
