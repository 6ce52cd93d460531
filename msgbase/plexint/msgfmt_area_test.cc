// *.MSG areas through the library's C interface, on real directories:
// numbering, the high-water mark in 1.msg, whole-file writes, rewrites,
// kills, locks, damaged files and a full disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "msgbase/plexint/api_testutil.h"
#include "msgbase/plexint/include/plexint.h"
#include "msgbase/plexint/msgfmt_record.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
const std::string K = "\x01";

class MsgArea : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> seq{0};
    dir_ = fs::temp_directory_path() /
           ("vt_msgfmt_" + std::to_string(plat::process_id()) + "_" + std::to_string(seq++));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    for (plexi_area* a : open_) a->api->close_area(a);
    fs::remove_all(dir_);
  }

  plexi_area* open(int mode = PLEXI_OPEN_OR_CREATE) {
    plexi_area* a = MSGOPENAREA(dir_.c_str(), mode, PLEXI_TYPE_MSG | PLEXI_TYPE_ECHO);
    if (a != nullptr) open_.push_back(a);
    return a;
  }
  void close(plexi_area* a) {
    open_.erase(std::find(open_.begin(), open_.end(), a));
    EXPECT_EQ(a->api->close_area(a), 0);
  }

  static msg_header header(const char* to, const char* subject) {
    msg_header h{};
    mb::set_field(h.from_name, "Test Sysop");
    mb::set_field(h.to_name, to);
    mb::set_field(h.subject, subject);
    h.orig_addr = {2, 5020, 1, 0};
    h.dest_addr = {2, 5020, 2, 0};
    mb::set_field(h.fts_date, "16 Dec 26  07:00:00");
    h.attr = 0x0100;
    return h;
  }

  // A new message written in one go, as the toss writes it (text and
  // control information each counted with their NUL). Its number, or 0.
  static uint32_t add(plexi_area* a, const msg_header& h, const std::string& text,
                      const std::string& ctrl) {
    return apitest::add_msg(a, h, text.c_str(), static_cast<uint32_t>(text.size() + 1),
                            ctrl.c_str(), static_cast<uint32_t>(ctrl.size() + 1));
  }

  using Read = apitest::Read;
  // The text as far as read_msg gives it, the control information up to its
  // NUL.
  static bool read(plexi_area* a, uint32_t n, Read* r) {
    int32_t got = apitest::read_msg(a, n, r);
    if (got < 0) return false;
    r->text.resize(static_cast<size_t>(got));
    r->ctrl.resize(std::strlen(r->ctrl.c_str()));
    return true;
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  std::string bytes_of(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  static std::string file_with(const plexi::msgfmt::FileHeader& f, const std::string& body) {
    std::array<uint8_t, plexi::msgfmt::kHeaderSize> b;
    plexi::msgfmt::encode(f, b);
    return std::string(reinterpret_cast<char*>(b.data()), b.size()) + body;
  }

  fs::path dir_;
  std::vector<plexi_area*> open_;
};

TEST_F(MsgArea, WritesWholeFilesFromTwoUpAndReadsThemBack) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->api->lock_area(a), 0);
  EXPECT_EQ(a->num_msg, 0u);
  EXPECT_EQ(a->api->get_next_uid(a), 2u);
  const std::string ctrl = K + "MSGID: 2:5020/1 12345678" + K + "PID: test";
  const std::string text = "Hello\rSecond line\r--- \r * Origin: here (2:5020/1)\rSEEN-BY: 5020/1\r";
  EXPECT_EQ(add(a, header("All", "One"), text, ctrl), 2u);
  EXPECT_EQ(add(a, header("Bob", "Two"), "x", ""), 3u);
  EXPECT_EQ(a->num_msg, 2u);
  EXPECT_EQ(a->high_msg, 3u);
  EXPECT_EQ(names(), (std::set<std::string>{"2.msg", "3.msg"}));

  // On disk: header, the kludges as lines in front of the text, one NUL.
  std::string file = bytes_of("2.msg");
  EXPECT_EQ(file.substr(plexi::msgfmt::kHeaderSize),
            K + "MSGID: 2:5020/1 12345678\r" + K + "PID: test\r" + text + std::string(1, '\0'));

  Read r;
  ASSERT_TRUE(read(a, 2, &r));
  EXPECT_EQ(r.ctrl, ctrl);
  EXPECT_EQ(r.text, text + std::string(1, '\0'));  // handed over with its NUL
  EXPECT_STREQ(r.h.to_name, "All");
  EXPECT_STREQ(r.h.subject, "One");
  EXPECT_EQ(r.h.umsgid, 2u);
  EXPECT_EQ(r.h.attr, 0x0100u);
  EXPECT_EQ(r.h.orig_addr.node, 1);
  EXPECT_EQ(r.h.dest_addr.node, 2);

  // Text read in pieces from an offset.
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, 2);
  ASSERT_NE(m, nullptr);
  char piece[8];
  EXPECT_EQ(a->api->read_msg(m, nullptr, 6, 6, piece, 0, nullptr), 6);
  EXPECT_EQ(std::string(piece, 6), "Second");
  EXPECT_EQ(a->api->read_msg(m, nullptr, static_cast<uint32_t>(text.size()) - 2, 8, piece, 0, nullptr), 3);
  EXPECT_EQ(std::string(piece, 3), std::string("1\r\0", 3));
  EXPECT_EQ(a->api->read_msg(m, nullptr, 100000, 8, piece, 0, nullptr), 0);
  // A control buffer too small for all of it gets whole kludges only.
  char small[20];
  a->api->read_msg(m, nullptr, 0, 0, nullptr, sizeof small, small);
  EXPECT_STREQ(small, "");
  char mid[30];
  a->api->read_msg(m, nullptr, 0, 0, nullptr, sizeof mid, mid);
  EXPECT_EQ(std::string(mid), K + "MSGID: 2:5020/1 12345678");
  a->api->close_msg(m);
  a->api->unlock_area(a);
}

TEST_F(MsgArea, FindsNumbersCaseBlindAndSkipsOtherFiles) {
  fs::create_directories(dir_);
  plexi::msgfmt::FileHeader f;
  f.subject = "upper";
  put("7.MSG", file_with(f, std::string("seven\0", 6)));
  f.subject = "zeros";
  put("0012.msg", file_with(f, std::string("twelve\0", 7)));
  put("notes.txt", "x");
  put("x.msg", "x");
  put("0.msg", "x");
  plexi_area* a = open(PLEXI_OPEN);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->num_msg, 2u);
  EXPECT_EQ(a->high_msg, 12u);
  Read r;
  ASSERT_TRUE(read(a, 7, &r));
  EXPECT_STREQ(r.h.subject, "upper");
  ASSERT_TRUE(read(a, 12, &r));
  EXPECT_EQ(r.text, std::string("twelve\0", 7));
  EXPECT_FALSE(read(a, 8, &r));
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
  EXPECT_EQ(add(a, header("A", "new"), "n", ""), 13u);
  EXPECT_TRUE(fs::exists(dir_ / "13.msg"));
}

TEST_F(MsgArea, HighWaterMarkLivesInOneMsg) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->api->get_high_water(a), 0u);
  ASSERT_EQ(add(a, header("A", "s"), "t", ""), 2u);
  ASSERT_EQ(a->api->set_high_water(a, 2), 0);
  EXPECT_EQ(a->api->get_high_water(a), 2u);
  EXPECT_EQ(a->num_msg, 2u);  // 1.msg is a file of the area like any other
  plexi::msgfmt::FileHeader f;
  std::string one = bytes_of("1.msg");
  ASSERT_TRUE(plexi::msgfmt::decode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(one.data()), one.size()), &f));
  EXPECT_EQ(f.reply_to, 2);
  // Later marks rewrite the field in place; the rest of 1.msg stays.
  ASSERT_EQ(a->api->set_high_water(a, 3), 0);
  std::string again = bytes_of("1.msg");
  EXPECT_EQ(again.substr(0, 184), one.substr(0, 184));
  EXPECT_EQ(again.substr(186), one.substr(186));
  EXPECT_EQ(a->api->get_high_water(a), 3u);
  ASSERT_EQ(a->api->set_high_water(a, 70000), 0);
  EXPECT_EQ(a->api->get_high_water(a), 0xFFFFu);  // the field's largest value
  // A new handle sees the mark and 1.msg counts as the first file.
  close(a);
  a = open(PLEXI_OPEN);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->api->get_high_water(a), 0xFFFFu);
  EXPECT_EQ(a->high_msg, 2u);
  EXPECT_EQ(add(a, header("A", "s"), "t", ""), 3u);
}

TEST_F(MsgArea, ChunkedWriteEntersTheAreaWhenComplete) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  std::string text;
  for (int i = 0; text.size() < 10000; ++i) text += "Line " + std::to_string(i) + "\r";
  text.push_back('\0');
  const uint32_t total = static_cast<uint32_t>(text.size());
  const std::string ctrl = K + "MSGID: 1:2/3 4";
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(m, nullptr);
  msg_header h = header("All", "Long");
  ASSERT_EQ(a->api->write_msg(m, 0, &h, nullptr, 0, total, static_cast<uint32_t>(ctrl.size() + 1),
                              ctrl.c_str()),
            0);
  for (uint32_t at = 0; at < total; at += 4096) {
    EXPECT_TRUE(names().empty()) << "visible before it is complete";
    uint32_t n = std::min<uint32_t>(4096, total - at);
    ASSERT_EQ(a->api->write_msg(m, 1, nullptr, text.data() + at, n, total, 0, nullptr), 0);
  }
  EXPECT_EQ(names(), std::set<std::string>{"2.msg"});
  EXPECT_EQ(m->msgn, 2u);
  ASSERT_EQ(a->api->close_msg(m), 0);
  Read r;
  ASSERT_TRUE(read(a, 2, &r));
  EXPECT_EQ(r.text, text);
  EXPECT_EQ(r.ctrl, ctrl);
  EXPECT_STREQ(r.h.subject, "Long");

  // A writer that stops short still gets its message stored at close_msg.
  m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(a->api->write_msg(m, 0, &h, "abc", 3, 100, 0, nullptr), 0);
  EXPECT_EQ(a->api->close_msg(m), 0);
  ASSERT_TRUE(read(a, 3, &r));
  EXPECT_EQ(r.text, std::string("abc\0", 4));
}

TEST_F(MsgArea, UpdateRewritesHeaderInPlaceOrTheWholeMessage) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(add(a, header("All", "Orig"), "Body\r", K + "MSGID: a 1"), 2u);
  const std::string before = bytes_of("2.msg");

  // Header only (the linker's write): 190 bytes change, the body stays.
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_UPDATE, 2);
  ASSERT_NE(m, nullptr);
  Read r;
  ASSERT_EQ(a->api->read_msg(m, &r.h, 0, 0, nullptr, 0, nullptr), 0);
  r.h.reply_to = 5;
  r.h.replies[0] = 6;
  ASSERT_EQ(a->api->write_msg(m, 1, &r.h, nullptr, 0, 0, 0, nullptr), 0);
  ASSERT_EQ(a->api->close_msg(m), 0);
  std::string after = bytes_of("2.msg");
  EXPECT_EQ(after.substr(190), before.substr(190));
  ASSERT_TRUE(read(a, 2, &r));
  EXPECT_EQ(r.h.reply_to, 5u);
  EXPECT_EQ(r.h.replies[0], 6u);

  // No header, new text and control information (the scanner's write-back).
  m = a->api->open_msg(a, PLEXI_MSG_UPDATE, 2);
  ASSERT_NE(m, nullptr);
  const std::string text = std::string("Body\rSEEN-BY: 5020/1 2\r") + '\0';
  const std::string ctrl = K + "MSGID: a 1" + K + "PID: v";
  ASSERT_EQ(a->api->write_msg(m, 0, nullptr, text.data(), static_cast<uint32_t>(text.size()),
                              static_cast<uint32_t>(text.size()),
                              static_cast<uint32_t>(ctrl.size() + 1), ctrl.c_str()),
            0);
  ASSERT_EQ(a->api->close_msg(m), 0);
  ASSERT_TRUE(read(a, 2, &r));
  EXPECT_EQ(r.text, text);
  EXPECT_EQ(r.ctrl, ctrl);
  EXPECT_EQ(r.h.reply_to, 5u);  // header kept
  EXPECT_STREQ(r.h.subject, "Orig");

  // Replacing a message under its number; reading mode cannot write.
  m = a->api->open_msg(a, PLEXI_MSG_CREATE, 2);
  ASSERT_NE(m, nullptr);
  msg_header h = header("New", "Replaced");
  ASSERT_EQ(a->api->write_msg(m, 0, &h, "R", 2, 2, 0, nullptr), 0);
  ASSERT_EQ(a->api->close_msg(m), 0);
  ASSERT_TRUE(read(a, 2, &r));
  EXPECT_STREQ(r.h.subject, "Replaced");
  EXPECT_EQ(r.ctrl, "");
  EXPECT_EQ(a->num_msg, 1u);
  m = a->api->open_msg(a, PLEXI_MSG_READ, 2);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a->api->write_msg(m, 1, &h, nullptr, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(_plexierr, PLEXI_EPARAM);
  a->api->close_msg(m);
  EXPECT_EQ(names(), std::set<std::string>{"2.msg"});  // no temporary left behind
}

TEST_F(MsgArea, KillAndUniqueIdLookups) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_NE(add(a, header("A", "s"), "t", ""), 0u);  // 2..5
  ASSERT_EQ(a->api->kill_msg(a, 3), 0);
  EXPECT_FALSE(fs::exists(dir_ / "3.msg"));
  EXPECT_EQ(a->num_msg, 3u);
  EXPECT_EQ(a->high_msg, 5u);
  EXPECT_EQ(a->api->kill_msg(a, 3), -1);
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
  struct {
    uint32_t uid;
    int how;
    uint32_t want;
  } cases[] = {
      {4, PLEXI_UID_EXACT, 4}, {3, PLEXI_UID_EXACT, 0}, {3, PLEXI_UID_PREV, 2},
      {9, PLEXI_UID_PREV, 5},  {1, PLEXI_UID_PREV, 0},  {0, PLEXI_UID_PREV, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(a->api->uid_to_msgn(a, c.uid, c.how), c.want) << c.uid << " " << c.how;
  EXPECT_EQ(a->api->msgn_to_uid(a, 4), 4u);
  EXPECT_EQ(a->api->msgn_to_uid(a, 3), 0u);
  // Killing the highest lowers the highest number; a new one follows it.
  ASSERT_EQ(a->api->kill_msg(a, 5), 0);
  EXPECT_EQ(a->high_msg, 4u);
  EXPECT_EQ(add(a, header("A", "s"), "t", ""), 5u);
}

// VORTELSYNCAREA syncs each message file stored since the last call (one
// killed since is skipped), then the directory; a second call has only the
// directory left.
TEST_F(MsgArea, SyncSyncsNewMessagesAndTheDirectory) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_NE(add(a, header("A", "s"), "t", ""), 0u);  // 2..4
  ASSERT_EQ(a->api->kill_msg(a, 3), 0);
  for (const std::vector<std::string>& want :
       {std::vector<std::string>{"2.msg", "4.msg", dir_.filename().string()},
        std::vector<std::string>{dir_.filename().string()}}) {
    std::vector<std::string> synced;
    {
      plat::testing::TraceCalls trace;
      EXPECT_EQ(VORTELSYNCAREA(a), 0);
      for (const auto& c : trace.calls())
        if (c.op == plat::testing::kOpSync) synced.push_back(fs::path(c.path).filename().string());
    }
    EXPECT_EQ(synced, want);
  }
}

// After VORTELWRITEAREA the caller syncs the filesystem: the files stored
// before it are no longer synced one by one.
TEST_F(MsgArea, WriteBackLeavesTheSyncToTheCaller) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(add(a, header("A", "s"), "t", ""), 0u);
  EXPECT_EQ(VORTELWRITEAREA(a), 0);
  ASSERT_NE(add(a, header("B", "s"), "t", ""), 0u);
  std::vector<std::string> synced;
  {
    plat::testing::TraceCalls trace;
    EXPECT_EQ(VORTELSYNCAREA(a), 0);
    for (const auto& c : trace.calls())
      if (c.op == plat::testing::kOpSync) synced.push_back(fs::path(c.path).filename().string());
  }
  EXPECT_EQ(synced, (std::vector<std::string>{"3.msg", dir_.filename().string()}));
}

TEST_F(MsgArea, LockKeepsOtherWritersOut) {
  plexi_area* a = open();
  plexi_area* b = open();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->api->lock_area(a), 0);
  EXPECT_EQ(add(a, header("A", "s"), "t", ""), 2u);
  EXPECT_EQ(add(b, header("B", "s"), "t", ""), 0u);
  EXPECT_EQ(_plexierr, PLEXI_ELOCKED);
  EXPECT_EQ(b->api->kill_msg(b, 2), -1);
  EXPECT_EQ(_plexierr, PLEXI_ELOCKED);
  Read r;
  EXPECT_TRUE(read(b, 2, &r));  // reading needs no lock
  ASSERT_EQ(a->api->unlock_area(a), 0);
  ASSERT_EQ(b->api->lock_area(b), 0);  // sees what a wrote meanwhile
  EXPECT_EQ(b->high_msg, 2u);
  EXPECT_EQ(add(b, header("B", "s"), "t", ""), 3u);
  // a's list is stale; it must not overwrite b's message 3.
  b->api->unlock_area(b);
  EXPECT_EQ(add(a, header("A", "again"), "t", ""), 4u);
  ASSERT_TRUE(read(a, 3, &r));
  EXPECT_STREQ(r.h.from_name, "Test Sysop");
  EXPECT_STREQ(r.h.to_name, "B");
}

TEST_F(MsgArea, DamagedFilesAndOpenModes) {
  EXPECT_EQ(open(PLEXI_OPEN), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_ENOTFOUND);
  fs::create_directories(dir_);
  put("2.msg", std::string(100, 'x'));  // shorter than a header
  plexi::msgfmt::FileHeader f;
  f.subject = "fine";
  put("3.msg", file_with(f, ""));  // no body, no NUL at all
  plexi_area* a = open(PLEXI_CREATE);  // an existing directory keeps its messages
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->num_msg, 2u);
  Read r;
  EXPECT_FALSE(read(a, 2, &r));
  EXPECT_EQ(_plexierr, PLEXI_EBADMSG);
  ASSERT_TRUE(read(a, 3, &r));
  EXPECT_EQ(r.text, std::string(1, '\0'));
  EXPECT_EQ(r.ctrl, "");

  fs::path plain = dir_ / "plain";
  std::ofstream(plain) << "x";
  EXPECT_EQ(MSGOPENAREA(plain.c_str(), PLEXI_OPEN, PLEXI_TYPE_MSG), nullptr);
  EXPECT_EQ(MSGOPENAREA(plain.c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_MSG), nullptr);
  EXPECT_EQ(_plexierr, PLEXI_EEXISTS);
  // A trailing slash names the same directory.
  plexi_area* b = MSGOPENAREA((dir_.string() + "/").c_str(), PLEXI_OPEN, PLEXI_TYPE_MSG);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->high_msg, 3u);
  b->api->close_area(b);
}

TEST_F(MsgArea, FullDiskLeavesNoPartialMessage) {
  plexi_area* a = open();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(add(a, header("A", "kept"), "t", ""), 2u);
  {
    plat::testing::FailWritesAfter full(0);
    EXPECT_EQ(add(a, header("A", "lost"), std::string(5000, 'x'), ""), 0u);
    EXPECT_EQ(_plexierr, PLEXI_EDISKFULL);
    EXPECT_EQ(a->api->set_high_water(a, 2), -1);
    EXPECT_EQ(_plexierr, PLEXI_EDISKFULL);
  }
  EXPECT_EQ(names(), std::set<std::string>{"2.msg"});
  EXPECT_EQ(a->num_msg, 1u);
  EXPECT_EQ(add(a, header("A", "after"), "t", ""), 3u);
}

}  // namespace
