// Pieces of the netmail squash: Remap matching, forward rules, the Via line,
// attach names refused, and the hold-area packet a message goes into when
// the disk fills up.
#include "vortel/squash/v_netmail.h"

#include <gtest/gtest.h>

#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_out_testutil.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/squash/v_filetoken.h"
#include "vortel/squash/v_netpkt.h"

namespace {

using out_test::A;
namespace fs = vt_test::fs;

TEST(Netmail, RemapByNameStarAndSoundex) {
  struct {
    const char* to;
    const char* pattern;
    bool soundex;
    int how;
  } cases[] = {
      {"Joe", "Joe Smith", true, 1},       // as many characters as to_name has
      {"", "Anyone", true, 1},             // empty to_name matches every pattern
      {"joe smith", "JOE SMITH", true, 1},
      {"Jo Smyth", "Joe*", false, 0},
      {"Joe Smyth", "Joe*", false, 1},
      {"Robert", "Rupert", true, 2},       // R163 both
      {"Robert", "Rupert", false, 0},      // NoSoundex
      {"Anybody", "*", true, 1},
      {"Anybody", "Zed", true, 0},
  };
  // A failing case prints its name and pattern, since the loop has a single expectation for the
  // whole table.
  for (const auto& c : cases)
    EXPECT_EQ(remap_match(c.to, c.pattern, c.soundex), c.how) << c.to << " / " << c.pattern;
}

// Gives each test a scratch directory, 1:2/3 as our only address and a fresh hold cycle over
// "out.vt". TearDown closes the packets before it ends the cycle and releases the configuration
// that both rely on.
class NetmailCfg : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.addrs = {A(1, 2, 3)};
    config.def_addr = A(1, 2, 3);
    config.outbounds = {{dir.str() + "/out", 0}};
    fs::create_directories(dir / "out.vt");
    hold_begin_cycle();
  }
  void TearDown() override {
    netpkt_close_all();
    hold_end_cycle();
    release_config();
  }
  vt_test::scratch_dir dir;
};

TEST_F(NetmailCfg, ForwardRulesLastDeclaredFirst) {
  // The narrow rule for net 5 stands before the one for all of zone 1, because the first match
  // decides: 1:5/1 may carry files and 1:6/1 may not.
  config.forward_to = {{A(1, 5, ADDR_ALL, 0), true}, {A(1, ADDR_ALL, ADDR_ALL, 0), false}};
  config.forward_from = {{A(1, 9, 9, 0), false}};
  bool file = false;
  EXPECT_TRUE(forward_allowed(A(1, 7, 7), A(1, 5, 1, 4), &file));  // point ignored
  EXPECT_TRUE(file);
  EXPECT_TRUE(forward_allowed(A(1, 7, 7), A(1, 6, 1), &file));
  EXPECT_FALSE(file);
  // No destination rule covers zone 2, so the origin 1:9/9 has to allow it; 1:8/8 in the next
  // check matches neither list.
  EXPECT_TRUE(forward_allowed(A(1, 9, 9), A(2, 6, 1), &file));
  EXPECT_FALSE(forward_allowed(A(1, 8, 8), A(2, 6, 1), &file));
}

TEST_F(NetmailCfg, ViaLineNamesUsAndTheUtcTime) {
  // Second 0 of the epoch was a Thursday at midnight UTC, which makes the whole line predictable.
  EXPECT_EQ(via_line(0), "\x01Via Vortel/NT 1.11 1:2/3, Thu Jan 01 1970 at 00:00 UTC\r");
}

TEST(FileNames, RefusedNames) {
  struct {
    const char* name;
    bool foreign;
    bool refused;
  } cases[] = {
      {"report.txt", true, false},  {"../x", true, true},     {"..", true, true},
      {".", true, true},            {"-rf", true, true},       {"a/b", true, true},
      {"a\\b", true, true},         {"a\nb", true, true},      {"a\x7f", false, true},
      {"/abs/ok", false, false},    {"-local-ok", false, false}, {"tab\there", false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!file_name_refused(c.name, c.foreign).empty(), c.refused) << c.name;
  // Leading blanks and runs of separators must not produce empty words.
  EXPECT_EQ(split_subject(" a,b;;c  d "), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(NetmailCfg, FullDiskLeavesTheHoldPacketWhole) {
  msg_header h{};
  mb::set_field(h.to_name, "Sysop");
  h.dest_addr = {1, 1, 42, 0};
  const std::string big(3000, 'x');
  // The first add creates the packet and its hold entry, whose bytes are then the reference for
  // both failures.
  ASSERT_TRUE(netpkt_add(A(1, 2, 3), A(1, 1, 42), 0, h, "first\r"));
  ASSERT_EQ(hold_entries().size(), 1u);
  const fs::path pkt = dir / "out.vt" / hold_entries()[0].name;
  const std::string before = vt_test::read_all(pkt);
  {
    // No write gets through here, so the message must not leave a trace in the file.
    plat::testing::FailWritesAfter full(0);
    EXPECT_FALSE(netpkt_add(A(1, 2, 3), A(1, 1, 42), 0, h, big));
  }
  EXPECT_EQ(vt_test::read_all(pkt), before);
  {
    // Only the first of the two writes gets through.
    // Shrinking a file needs no space: only writes fail.
    plat::testing::FailWritesAfter full(1, ENOSPC, plat::testing::kOpWrite);
    // The bytes behind the old terminator are written, but the two that would replace it are not.
    // netpkt_add must cut the file back to its old length.
    EXPECT_FALSE(netpkt_add(A(1, 2, 3), A(1, 1, 42), 0, h, big));
  }
  EXPECT_EQ(vt_test::read_all(pkt), before);
  // The failures must not have moved the remembered packet length: the next message has to follow
  // the first directly, and the file must end in the two-byte terminator.
  ASSERT_TRUE(netpkt_add(A(1, 2, 3), A(1, 1, 42), 0, h, "second\r"));
  const std::string after = vt_test::read_all(pkt);
  EXPECT_NE(after.find("first\r"), std::string::npos);
  EXPECT_NE(after.find("second\r"), std::string::npos);
  EXPECT_EQ(after.substr(after.size() - 2), std::string(2, '\0'));
}

}  // namespace
