// `vortel in` on damaged and refused packets: each gets its log line and
// its fate (deleted, renamed .bad or .lng), the messages before the damage
// stay stored, and nothing crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

using toss_test::test_msg;

test_msg echo(const std::string& subject, const std::string& body = "Hello\r") {
  return toss_test::echo("ECHO.A", subject, body);
}

// The default password equals the one vortel.cfg gives for 2:5020/100 below, so a case that passes
// none gets past the password check and fails only on its own damage.
std::vector<uint8_t> three_msgs(const std::string& password = "PASS100") {
  return toss_test::make_packet({echo("one"), echo("two"), echo("three")}, password);
}

// Offset of the packed header of message `k` (0-based) in `p`.
size_t msg_offset(const std::vector<uint8_t>& p, int k) {
  // Messages start after the 58-byte packet header. Each is 14 fixed bytes, then four strings and
  // the text, each ended by a NUL; k = 0 gives 58. The walk has no end check, so `p` must still
  // hold the k messages whole: find the offset before cutting.
  size_t at = 58;
  for (int i = 0; i < k; ++i) {
    at += 14;
    // The step also runs after the fifth NUL, so `at` ends one past it, on the next message.
    for (int nul = 0; nul < 5; ++at)
      if (p[at] == 0) ++nul;
  }
  return at;
}

// Each packet is built by a function, run only when its case comes up. An empty `log_has` checks
// no log line at all.
struct Case {
  const char* what;
  std::function<std::vector<uint8_t>()> bytes;
  std::vector<std::string> log_has;  // lines (parts) in the log or on screen
  const char* left;                  // file left in the inbound ("" none)
  std::vector<std::string> stored;   // subjects in ECHO.A afterwards
};

TEST(TossBadInput, EachDamageHasItsLineAndFate) {
  // A fixed seed gives the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const Case cases[] = {
      {"zero length", [] { return std::vector<uint8_t>{}; }, {"Deleting null packet"}, "", {}},
      {"header cut short", [] { auto p = three_msgs(); p.resize(40); return p; },
       {"!Invalid packet: "}, "t.bad", {}},
      {"packet type 3",
       [] { auto p = three_msgs(); p[18] = 3; return p; }, {"!Invalid packet: "}, "t.bad", {}},
      {"wrong password",
       [] { return three_msgs("WRONG"); },
       {"!Bad pwd in packet", "!Insecure packet from 2:5020/100.0", "in/t.pkt renamed to "},
       "t.bad", {}},
      {"password in another letter case", [] { return three_msgs("pass100"); }, {}, "",
       {"one", "two", "three"}},
      {"cut inside the third message",
       [] { auto p = three_msgs(); p.resize(msg_offset(p, 2) + 30); return p; },
       {"!Grunged: "}, "t.bad", {"one", "two"}},
      {"second message type 7",
       [] {
         auto p = three_msgs();
         // The packed header opens with the message type, low byte first, so this one byte makes
         // it 7.
         p[msg_offset(p, 1)] = 7;
         return p;
       },
       {"!Grunged: "}, "t.bad", {"one"}},
      {"no terminator after the last message",
       [] { auto p = three_msgs(); p.resize(p.size() - 2); return p; }, {}, "",
       {"one", "two", "three"}},
      {"garbage after a sound header",
       [&] {
         auto p = three_msgs();
         p.resize(58);
         // Bytes run from 1 to 7, never 0: the garbage can't hold the zero word that ends a
         // packet, nor a NUL that ends a string.
         for (int i = 0; i < 3000; ++i) p.push_back(static_cast<uint8_t>(rng() % 7 + 1));
         return p;
       },
       {"!Grunged: "}, "t.bad", {}},
      {"message too long between good ones",
       [] {
         return toss_test::make_packet(
             {echo("one"), echo("huge", std::string(140000, 'x')), echo("three")}, "PASS100");
       },
       {"!Msg too long to toss:  skipping to next msg.", "!Packet contains long msg: "},
       "t.lng", {"one", "three"}},
      {"area that cannot be created",
       [] {
         // The config below declares ECHO.Z under /proc, where no directory can be made, whatever
         // rights the test runs with.
         test_msg m = echo("nowhere");
         m.area = "ECHO.Z";
         return toss_test::make_packet({echo("one"), m, echo("three")}, "PASS100");
       },
       // Not stored whole: what it stored is taken back, and renamed back to
       // .pkt it is tossed whole, each message once.
       {"!Can't create area /proc/vortel-none/echo_z", "in/t.pkt renamed to "}, "t.bad",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    std::string root = dir.str();
    vt_test::write_file(dir / "compress.cfg", toss_test::kZipArchiver);
    vt_test::write_file(dir / "vortel.cfg",
                          toss_test::system_config(
                              root, "Secure\nPassword 2:5020/100 PASS100\n"
                                    "EchoArea ECHO.Z /proc/vortel-none/echo_z -$ 2:5020/100\n"));
    std::vector<uint8_t> bytes = c.bytes();
    testkit::write_bytes(dir / "in" / "t.pkt", bytes);
    std::filesystem::create_directories(dir / "msgs");
    testkit::RunResult r = testkit::run({testkit::bin("vortel"), "in"}, root);
    ASSERT_NE(r.exit_code, -1) << r.out << r.err;
    std::string log = testkit::read_file(dir / "vortel.log") + r.out;
    // Taken by value because it is rewritten: "!Grunged: " is searched as "VRTL Grunged: ", which
    // ties it to the start of the log text and leaves class and time open.
    for (std::string line : c.log_has) {
      // Log lines read "<class> <date> <time> VRTL <text>".
      if (line[0] == '!') line = "VRTL " + line.substr(1);
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir / "in"))
      left.push_back(e.path().filename().string());
    if (*c.left) {
      ASSERT_EQ(left, std::vector<std::string>{c.left});
      EXPECT_EQ(testkit::read_bytes(dir / "in" / c.left), bytes) << "set aside unchanged";
    } else {
      EXPECT_TRUE(left.empty());
    }
    // The order counts too, and a packet refused whole is held against an empty list, so none of
    // its messages may have been stored.
    EXPECT_EQ(toss_test::subjects(root + "/msgs/echo_a", true), c.stored);
  }
}

}  // namespace
