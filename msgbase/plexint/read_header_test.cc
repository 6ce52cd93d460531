// VORTELREADHEADER (the reply linker's read path) gives what opening,
// reading and closing each message gives, in both area formats, with and
// without the area lock; VORTELCTRLTOKEN finds what GETCTRLTOKEN finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "api_testutil.h"
#include "msgbase/format/msg_header.h"
#include "plexint.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

std::array<uint8_t, mb::kMsgHeaderSize> bytes_of(const msg_header& h) {
  std::array<uint8_t, mb::kMsgHeaderSize> b{};
  mb::encode(h, b);
  return b;
}

class ReadHeader : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("plexint_readhdr_" + std::to_string(plat::process_id()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = GetParam() == PLEXI_TYPE_OWN ? (dir_ / "area").string() : (dir_ / "msgs").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  plexi_area* open() { return MSGOPENAREA(path_.c_str(), PLEXI_OPEN_OR_CREATE, GetParam()); }

  fs::path dir_;
  std::string path_;
};

// Messages without control information, with a little and with more than
// a caller reads, short texts and texts longer than the library's read
// window, and a gap where a message was killed; each read with several
// limits on the control bytes, unlocked and locked.
TEST_P(ReadHeader, MatchesOpenReadClose) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  const std::vector<std::pair<size_t, size_t>> shapes = {
      {0, 10}, {30, 200}, {3000, 50}, {40, 70000}, {0, 0}, {2047, 1}, {2048, 90000}, {2049, 5}};
  for (size_t i = 0; i < shapes.size(); ++i) {
    msg_header h{};
    mb::set_field(h.from_name, "Sender " + std::to_string(i));
    mb::set_field(h.to_name, "All");
    mb::set_field(h.subject, "Re: subject " + std::to_string(i));
    h.reply_to = 100 + static_cast<uint32_t>(i);
    h.replies[0] = 200 + static_cast<uint32_t>(i);
    h.replies[8] = 300 + static_cast<uint32_t>(i);
    h.attr = 0x100 + static_cast<uint16_t>(i);
    std::string ctrl;
    if (shapes[i].first != 0) {
      ctrl = "\001MSGID: 2:5020/" + std::to_string(i) + " 0000abcd\001PID: x";
      ctrl.resize(shapes[i].first - 1, 'p');
      ctrl += '\0';
    }
    std::string text(shapes[i].second, static_cast<char>('a' + i));
    text += '\0';
    ASSERT_NE(apitest::add_msg(a, h, text.data(), static_cast<uint32_t>(text.size()),
                               ctrl.empty() ? nullptr : ctrl.data(), static_cast<uint32_t>(ctrl.size())),
              0u);
  }
  ASSERT_EQ(a->api->kill_msg(a, 3), 0);

  for (bool locked : {false, true}) {
    if (locked) {
      ASSERT_EQ(a->api->lock_area(a), 0);
    }
    for (uint32_t n = 0; n <= a->high_msg + 1; ++n) {
      for (uint32_t limit : {0u, 7u, 2048u, 100000u}) {
        SCOPED_TRACE("message " + std::to_string(n) + ", limit " + std::to_string(limit) +
                     (locked ? ", locked" : ""));
        // What a handle gives with the same limit (the bytes past what it
        // reads stay as they were).
        std::vector<char> want_ctrl(limit + 1, '#');
        msg_header want_h{};
        int32_t want = -1;
        if (plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n)) {
          if (a->api->read_msg(m, &want_h, 0, 0, nullptr, limit, want_ctrl.data()) >= 0)
            want = static_cast<int32_t>(std::min(limit, a->api->get_ctrl_len(m)));
          a->api->close_msg(m);
        }
        msg_header got_h{};
        std::vector<char> got_ctrl(limit + 1, '#');
        const int32_t got = VORTELREADHEADER(a, n, &got_h, limit, got_ctrl.data());
        ASSERT_EQ(got, want);
        if (want < 0) {
          EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
          continue;
        }
        EXPECT_EQ(bytes_of(got_h), bytes_of(want_h));
        EXPECT_EQ(got_ctrl, want_ctrl);
        msg_header only{};
        if (limit != 0) {
          EXPECT_EQ(VORTELREADHEADER(a, n, &only, limit, nullptr), -1);
        }
        EXPECT_EQ(VORTELREADHEADER(a, n, &only, 0, nullptr), 0);
        EXPECT_EQ(bytes_of(only), bytes_of(want_h));
      }
    }
    if (locked) {
      ASSERT_EQ(a->api->unlock_area(a), 0);
    }
  }
  char c = 0;
  EXPECT_EQ(VORTELREADHEADER(a, 1, nullptr, 1, &c), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  msg_header h{};
  EXPECT_EQ(VORTELREADHEADER(a, 1, &h, 5, nullptr), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  EXPECT_EQ(a->api->close_area(a), 0);
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ReadHeader, ::testing::Values(PLEXI_TYPE_OWN, PLEXI_TYPE_MSG));

TEST(CtrlTokenInto, FindsWhatTheAllocatingLookupFinds) {
  const std::string k = "\001";
  const std::string ctrl = k + "REPLYTO 2:5020/9 UUCP" + k + "REPLY: 2:5020/1 0000abcd" + k +
                           "MSGID: 2:5020/2 12345678" + k + "AREA:FOO";
  for (const char* name : {"REPLY", "REPLYTO", "MSGID", "AREA", "MSG", "msgid", ""}) {
    SCOPED_TRACE(name);
    char* tok = GETCTRLTOKEN(ctrl.c_str(), name);
    std::array<char, 64> out;
    out.fill('#');
    const int32_t n = VORTELCTRLTOKEN(ctrl.c_str(), name, out.data(), out.size());
    if (tok == nullptr) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(out[0], '\0');
    } else {
      EXPECT_EQ(n, static_cast<int32_t>(std::strlen(tok)));
      EXPECT_STREQ(out.data(), tok);
    }
    MSGFREECTRLTOKEN(tok);
  }
  // A line longer than the buffer is cut to fit and its whole length told.
  std::array<char, 8> small;
  small.fill('#');
  EXPECT_EQ(VORTELCTRLTOKEN(ctrl.c_str(), "MSGID", small.data(), small.size()), 24);
  EXPECT_STREQ(small.data(), "MSGID: ");
  EXPECT_EQ(VORTELCTRLTOKEN(nullptr, "MSGID", small.data(), small.size()), -1);
  EXPECT_EQ(VORTELCTRLTOKEN(ctrl.c_str(), "MSGID", nullptr, 8), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  EXPECT_EQ(VORTELCTRLTOKEN(ctrl.c_str(), "MSGID", small.data(), 0), -1);
}

}  // namespace
