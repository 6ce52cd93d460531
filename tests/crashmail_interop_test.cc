// *.MSG areas shared with another tosser (crashmail, run as a black box on
// this machine): what it tosses, plexint reads; what plexint writes, its
// scanner exports. Skipped when crashmail is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/le.h"
#include "msgbase/plexint/include/plexint.h"
#include "tests/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
const std::string K = "\x01";

// One node 2:5020/1 with one echo link 2:5020/100; absolute paths only.
class Crashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::have_program("crashmail") || !testkit::have_program("crashwrite"))
      GTEST_SKIP() << "crashmail is not installed";
    const std::string r = t_.str();
    testkit::write_file(t_ / "cm.prefs",
                        testkit::crashmail_prefs_head(t_, "2:5020/1") +
                        "NODE 2:5020/100 \"\" \"\"\n"
                        "ROUTE \"2:5020/100.*\" \"2:5020/100\" 2:5020/1\n"
                        "NETMAIL \"NETMAIL\" 2:5020/1 MSG \"" + r + "/mb/netmail\"\n"
                        "AREA \"BAD\" 2:5020/1 MSG \"" + r + "/mb/bad\"\n"
                        "AREA \"SOME.ECHO\" 2:5020/1 MSG \"" + r + "/mb/some_echo\"\n"
                        "EXPORT 2:5020/100\n");
  }

  testkit::RunResult crashmail(std::vector<std::string> args) {
    args.insert(args.begin(), {"crashmail", "SETTINGS", (t_ / "cm.prefs").string()});
    return testkit::run(args, t_.str());
  }

  // One packet from crashwrite, dropped into the inbound as `name` (crashmail
  // takes only names of eight hexadecimal digits). Each
  // call writes into its own directory: crashwrite names packets by the
  // second, so two calls in one second would collide.
  void write_packet(const std::string& name, std::vector<std::string> args,
                    const std::string& text) {
    fs::path dir = t_ / "w" / name;
    fs::create_directories(dir);
    testkit::write_file(dir / "text.txt", text);
    args.insert(args.begin(), {"crashwrite", "DIR", dir.string()});
    args.insert(args.end(), {"TEXT", (dir / "text.txt").string(), "PKTTOADDR", "2:5020/1"});
    auto r = testkit::run(args, t_.str());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".pkt") fs::rename(e.path(), t_ / "in" / name);
    ASSERT_TRUE(fs::exists(t_ / "in" / name)) << r.out;
  }

  plexi_area* open_area(const std::string& sub) {
    plexi_area* a = MSGOPENAREA((t_ / "mb" / sub).c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_MSG);
    EXPECT_NE(a, nullptr) << sub << " err " << _plexierr;
    return a;
  }

  TempDir t_;
};

struct Stored {
  msg_header h{};
  std::string ctrl, text;
};

bool read_msg(plexi_area* a, uint32_t n, Stored* s) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
  if (m == nullptr) return false;
  std::vector<char> text(a->api->get_text_len(m) + 1), ctrl(a->api->get_ctrl_len(m) + 1);
  int32_t got = a->api->read_msg(m, &s->h, 0, static_cast<uint32_t>(text.size()), text.data(),
                                 static_cast<uint32_t>(ctrl.size()), ctrl.data());
  a->api->close_msg(m);
  if (got < 0) return false;
  s->text.assign(text.data());  // up to its NUL
  s->ctrl.assign(ctrl.data());
  return true;
}

bool write_msg(plexi_area* a, const msg_header& h, const std::string& ctrl, const std::string& text) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
  if (m == nullptr) return false;
  uint32_t len = static_cast<uint32_t>(text.size() + 1);
  int rc = a->api->write_msg(m, 0, &h, text.c_str(), len, len,
                             static_cast<uint32_t>(ctrl.size() + 1), ctrl.c_str());
  return a->api->close_msg(m) == 0 && rc == 0;
}

msg_header local_header(const char* to, const char* subject, msg_addr orig, msg_addr dest) {
  msg_header h{};
  mb::set_field(h.from_name, "Test Sysop");
  mb::set_field(h.to_name, to);
  mb::set_field(h.subject, subject);
  h.orig_addr = orig;
  h.dest_addr = dest;
  mb::set_field(h.fts_date, "16 Dec 26  07:30:00");
  h.attr = 0x0100;  // Local
  return h;
}

// A packed message as it travels in a packet.
struct Packed {
  uint16_t orig_node = 0, dest_node = 0, orig_net = 0, dest_net = 0, attr = 0;
  std::string date, to, from, subject, text;
};

// The messages of a type-2 packet; stops at the terminator or damage.
std::vector<Packed> read_packet(const fs::path& p) {
  std::vector<uint8_t> b = testkit::read_bytes(p);
  std::vector<Packed> out;
  if (b.size() < 58) return out;
  std::span<const uint8_t> s(b);
  size_t at = 58;
  auto cstr = [&](std::string* v) {
    auto end = std::find(b.begin() + static_cast<long>(at), b.end(), 0);
    if (end == b.end()) return false;
    v->assign(b.begin() + static_cast<long>(at), end);
    at = static_cast<size_t>(end - b.begin()) + 1;
    return true;
  };
  while (at + 14 <= b.size() && get_u16(s, at) == 2) {
    Packed m;
    m.orig_node = get_u16(s, at + 2);
    m.dest_node = get_u16(s, at + 4);
    m.orig_net = get_u16(s, at + 6);
    m.dest_net = get_u16(s, at + 8);
    m.attr = get_u16(s, at + 10);
    at += 14;
    if (!cstr(&m.date) || !cstr(&m.to) || !cstr(&m.from) || !cstr(&m.subject) || !cstr(&m.text))
      break;
    out.push_back(m);
  }
  return out;
}

// Every message in the packets below `dir`.
std::vector<Packed> packed_messages(const fs::path& dir) {
  std::vector<Packed> all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (e.is_regular_file() && (ext == ".pkt" || ext == ".out")) {
      auto msgs = read_packet(e.path());
      all.insert(all.end(), msgs.begin(), msgs.end());
    }
  }
  return all;
}

TEST_F(Crashmail, WhatItTossesPlexintReads) {
  write_packet("0000000a.pkt",
               {"FROMNAME", "Alice Sender", "FROMADDR", "2:5020/100", "SUBJECT", "First echo",
                "AREA", "SOME.ECHO", "ORIGIN", "Alice's box"},
               "Hello echo\nSecond line\n");
  write_packet("0000000b.pkt",
               {"FROMNAME", "Carol", "FROMADDR", "2:5020/100", "SUBJECT", "Second echo", "AREA",
                "SOME.ECHO", "NOMSGID"},  // a MSGID from the same second would be a dupe
               "Another one\n");
  write_packet("0000000c.pkt",
               {"FROMNAME", "Bob Point", "FROMADDR", "1:234/5.9", "TONAME", "Test Sysop", "TOADDR",
                "2:5020/1", "SUBJECT", "Netmail from afar"},
               "Across zones\n");
  auto r = crashmail({"TOSSDIR", (t_ / "in").string(), "NOSECURITY"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

  plexi_area* echo = open_area("some_echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->high_msg, 3u);  // crashmail numbers from 2
  Stored s;
  ASSERT_TRUE(read_msg(echo, 2, &s));
  EXPECT_STREQ(s.h.from_name, "Alice Sender");  // its name fields carry bytes after the NUL
  EXPECT_STREQ(s.h.to_name, "All");
  EXPECT_STREQ(s.h.subject, "First echo");
  EXPECT_EQ(std::string(s.h.fts_date).size(), 19u);
  EXPECT_NE(s.h.date_written, 0u);
  EXPECT_EQ(s.h.umsgid, 2u);
  EXPECT_EQ(s.ctrl.rfind(K + "MSGID: 2:5020/100", 0), 0u) << s.ctrl;
  EXPECT_EQ(s.text.rfind("Hello echo\rSecond line\r", 0), 0u) << s.text;
  EXPECT_NE(s.text.find(" * Origin: Alice's box (2:5020/100"), std::string::npos);
  EXPECT_EQ(s.text.find('\x01'), s.text.find(K + "PATH:"));  // trailing PATH stays in the text
  // Stored echomail has no net/node in its header: read as it stands.
  EXPECT_EQ(s.h.orig_addr.net, 0);
  EXPECT_EQ(s.h.orig_addr.node, 0);
  ASSERT_TRUE(read_msg(echo, 3, &s));
  EXPECT_STREQ(s.h.subject, "Second echo");
  EXPECT_EQ(s.ctrl, "");
  EXPECT_EQ(s.text.rfind("Another one\r", 0), 0u);
  echo->api->close_area(echo);

  plexi_area* net = open_area("netmail");
  ASSERT_NE(net, nullptr);
  ASSERT_EQ(net->num_msg, 1u) << r.out;
  ASSERT_TRUE(read_msg(net, net->high_msg, &s));
  EXPECT_STREQ(s.h.subject, "Netmail from afar");
  EXPECT_STREQ(s.h.to_name, "Test Sysop");
  // Zones and points come from INTL and FMPT in the stored text.
  EXPECT_EQ(s.h.orig_addr.zone, 1);
  EXPECT_EQ(s.h.orig_addr.net, 234);
  EXPECT_EQ(s.h.orig_addr.node, 5);
  EXPECT_EQ(s.h.orig_addr.point, 9);
  EXPECT_EQ(s.h.dest_addr.zone, 2);
  EXPECT_EQ(s.h.dest_addr.net, 5020);
  EXPECT_EQ(s.h.dest_addr.node, 1);
  EXPECT_EQ(s.h.dest_addr.point, 0);
  EXPECT_NE(s.ctrl.find(K + "INTL 2:5020/1 1:234/5"), std::string::npos) << s.ctrl;
  EXPECT_EQ(s.text.rfind("Across zones\r", 0), 0u) << s.text;
  net->api->close_area(net);
}

TEST_F(Crashmail, WhatPlexintWritesItExports) {
  plexi_area* echo = open_area("some_echo");
  ASSERT_NE(echo, nullptr);
  ASSERT_EQ(echo->api->lock_area(echo), 0);
  const msg_addr me{2, 5020, 1, 0}, all{2, 5020, 0, 0};
  ASSERT_TRUE(write_msg(echo, local_header("All", "Local one", me, all),
                        K + "MSGID: 2:5020/1 00000001",
                        "First local text\rwith two lines\r--- test\r * Origin: here (2:5020/1)\r"));
  ASSERT_TRUE(write_msg(echo, local_header("Somebody", "Local two", me, all),
                        K + "MSGID: 2:5020/1 00000002" + K + "PID: plexint",
                        "Second local text\r"));
  EXPECT_EQ(echo->high_msg, 3u);
  echo->api->close_area(echo);

  // Netmail to a point behind the link; its zone and point kludges come
  // from WRITEZPINFO, as the netmail packer makes them.
  plexi_area* net = open_area("netmail");
  ASSERT_NE(net, nullptr);
  msg_header nh = local_header("Pete Point", "To a point", me, msg_addr{2, 5020, 100, 3});
  static std::string zp;
  zp.clear();
  WRITEZPINFO("", [](const char* line) { zp += line; }, &nh);
  char* rest = nullptr;
  std::string text = zp + "Netmail body\r";
  uint32_t len = static_cast<uint32_t>(text.size());
  char* ctrl = COPYTOCONTROLBUF(text.data(), &rest, &len);
  ASSERT_NE(ctrl, nullptr);
  ASSERT_TRUE(write_msg(net, nh, std::string(ctrl) + K + "MSGID: 2:5020/1 00000003", rest));
  MSGFREECTRLBUF(ctrl);
  net->api->close_area(net);

  auto r = crashmail({"SCAN"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Netmail goes straight to the outbound, echomail to the packet directory
  // (named in a flow file there).
  std::vector<Packed> msgs = packed_messages(t_ / "out");
  for (const Packed& m : packed_messages(t_ / "pkt")) msgs.push_back(m);
  ASSERT_EQ(msgs.size(), 3u) << r.out;
  std::sort(msgs.begin(), msgs.end(), [](auto& a, auto& b) { return a.subject < b.subject; });

  const Packed& one = msgs[0];
  EXPECT_EQ(one.subject, "Local one");
  EXPECT_EQ(one.from, "Test Sysop");
  EXPECT_EQ(one.to, "All");
  EXPECT_EQ(one.date, "16 Dec 26  07:30:00");
  EXPECT_EQ(one.text.rfind("AREA:SOME.ECHO\r" + K + "MSGID: 2:5020/1 00000001\r", 0), 0u) << one.text;
  EXPECT_NE(one.text.find("First local text\rwith two lines\r"), std::string::npos);
  EXPECT_NE(one.text.find("SEEN-BY: 5020/1 100"), std::string::npos) << one.text;
  const Packed& two = msgs[1];
  EXPECT_EQ(two.subject, "Local two");
  EXPECT_EQ(two.to, "Somebody");
  EXPECT_NE(two.text.find(K + "PID: plexint\r"), std::string::npos);
  EXPECT_NE(two.text.find("Second local text\r"), std::string::npos);
  const Packed& nm = msgs[2];
  EXPECT_EQ(nm.subject, "To a point");
  EXPECT_EQ(nm.to, "Pete Point");
  EXPECT_EQ(nm.dest_net, 5020);
  EXPECT_EQ(nm.dest_node, 100);
  EXPECT_NE(nm.text.find(K + "TOPT 3\r"), std::string::npos) << nm.text;
  EXPECT_NE(nm.text.find(K + "INTL 2:5020/100 2:5020/1\r"), std::string::npos) << nm.text;
  EXPECT_NE(nm.text.find("Netmail body\r"), std::string::npos);

  // crashmail keeps its high-water mark in 1.msg; plexint reads the same one,
  // and the exported messages now carry Sent.
  echo = open_area("some_echo");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->api->get_high_water(echo), 3u);
  Stored s;
  ASSERT_TRUE(read_msg(echo, 2, &s));
  EXPECT_TRUE(s.h.attr & 0x0008) << std::hex << s.h.attr;
  EXPECT_STREQ(s.h.subject, "Local one");
  echo->api->close_area(echo);
}

}  // namespace
