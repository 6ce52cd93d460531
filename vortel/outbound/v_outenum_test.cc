// The outbound file enumerator over a scratch outbound with zones, points
// and a hold area.
#include "vortel/outbound/v_outenum.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"

namespace {

using vt_test::scratch_dir;
using vt_test::write_file;

// Any value of an address component, for patterns such as {W, W, W, 0}.
constexpr uint16_t W = ADDR_ALL;

TEST(OutEnum, KindsAndFlavourFilter) {
  struct Kind {
    const char* name;
    unsigned kind;
  } kinds[] = {{"0001002a.flo", kOutFlow}, {"0001002a.CLO", kOutFlow}, {"0001002a.hut", kOutPacket},
               {"0001002a.req", kOutOther}, {"0001002a.bsy", kOutOther}, {"0001002a.pnt", kOutOther},
               {"0001002a", kOutOther},    {"0001002a.nfo", kOutOther}, {"0001002a.nct", kOutOther}};
  // The list covers names without an extension, capitals, and "nfo" and "nct", which share a
  // letter with the flow and packet endings but not both.
  for (const Kind& k : kinds) EXPECT_EQ(kind_of_name(k.name), k.kind) << k.name;
  struct Filter {
    char filter, letter;
    bool passes;
  } filters[] = {{'\0', 'C', true}, {'C', 'C', true}, {'c', 'C', true}, {'C', 'H', false},
                 {'F', 'O', true},  {'O', 'F', true}, {'F', 'C', false}, {'L', 'N', true},
                 {'L', 'C', false}, {'U', 'C', true}, {'U', 'N', false}};
  for (const Filter& f : filters)
    EXPECT_EQ(flavour_passes(f.filter, f.letter), f.passes) << f.filter << f.letter;
}

// Lays out nodes 1:1/42 and 1:1/43 (hex 2a and 2b), points 5 and 6 of the first, one packet in
// zone 2 and one file that is not named after an address. The hold table starts empty, so a test
// that wants queued packets registers them itself.
class Enum : public ::testing::Test {
 protected:
  void SetUp() override {
    set_config_defaults();
    config.addrs = {{1, 2, 3, 0}};
    config.outbounds = {{dir.str() + "/out", 0}};
    for (const char* f : {"out/0001002a.flo", "out/0001002a.cut", "out/0001002a.req",
                          "out/0001002a.bsy", "out/0001002b.hut", "out/0001002b.nct",
                          "out/0001002a.pnt/00000005.out", "out/0001002a.pnt/00000005.hlo",
                          "out/0001002a.pnt/00000006.out", "out.002/00070008.OUT",
                          "out/readme.txt"})
      write_file(dir / f, "x");
    // Has to run before the first walk, since out_enum takes its zones from this table.
    rebuild_zone_table();
    hold_begin_cycle();
  }
  void TearDown() override {
    hold_end_cycle();
    release_config();
  }
  // "path-relative-to-the-scratch kind address [hold]" per file, in order.
  std::vector<std::string> walk(fido_addr pattern, unsigned kinds, char flavour) {
    std::vector<std::string> out;
    out_enum e(pattern, kinds, flavour);
    out_file f;
    // The + 1 also cuts the slash behind the scratch path, so the expected strings start with
    // "out".
    while (e.next(&f))
      out.push_back(f.path.substr(dir.str().size() + 1) + " " + std::to_string(f.kind) + " " +
                    format_address(f.addr) + (f.from_hold ? " hold" : ""));
    return out;
  }
  scratch_dir dir;
};

using V = std::vector<std::string>;

TEST_F(Enum, OneNodeAllKinds) {
  // 7 is all three kinds together (1 + 2 + 4). The pattern has point 0, so the point directory
  // shows up as one entry of kind 4 and its files do not.
  EXPECT_EQ(walk({1, 1, 42, 0}, 7, '\0'),
            (V{"out/0001002a.bsy 4 1:1/42", "out/0001002a.cut 2 1:1/42",
               "out/0001002a.flo 1 1:1/42", "out/0001002a.pnt 4 1:1/42",
               "out/0001002a.req 4 1:1/42"}));
}

TEST_F(Enum, NormalFlowFilesAndPacketsOfEveryNode) {
  // 'F' takes the ".flo" and, as 'O' is the same flavour and case is ignored, the ".OUT" of zone
  // 2; the crash and hold packets are left out.
  EXPECT_EQ(walk({W, W, W, 0}, kOutFlow | kOutPacket, 'F'),
            (V{"out/0001002a.flo 1 1:1/42", "out.002/00070008.OUT 2 2:7/8"}));
  EXPECT_EQ(walk({W, W, W, 0}, kOutFlow | kOutPacket, 'U'),
            (V{"out/0001002a.cut 2 1:1/42", "out/0001002a.flo 1 1:1/42",
               "out/0001002b.hut 2 1:1/43", "out.002/00070008.OUT 2 2:7/8"}));
  // Only "nct" begins with 'n', so it alone passes 'L', and 'U' above would refuse it.
  EXPECT_EQ(walk({W, W, W, 0}, 7, 'L'), (V{"out/0001002b.nct 4 1:1/43"}));
}

TEST_F(Enum, APointPatternAlsoYieldsTheBoss) {
  // The files come in the order of the outbound listing, and those of the point stand where
  // "0001002a.pnt" does, after ".cut" and ".flo". Point 6 is kept out by the mask "00000005.*".
  EXPECT_EQ(walk({1, 1, 42, 5}, kOutFlow | kOutPacket, '\0'),
            (V{"out/0001002a.cut 2 1:1/42", "out/0001002a.flo 1 1:1/42",
               "out/0001002a.pnt/00000005.hlo 1 1:1/42.5",
               "out/0001002a.pnt/00000005.out 2 1:1/42.5"}));
  EXPECT_EQ(walk({1, 1, 42, W}, kOutPacket, '\0'),
            (V{"out/0001002a.cut 2 1:1/42", "out/0001002a.pnt/00000005.out 2 1:1/42.5",
               "out/0001002a.pnt/00000006.out 2 1:1/42.6"}));
}

TEST_F(Enum, ZonesNotInTheTableHaveNoOutbound) {
  EXPECT_EQ(walk({2, W, W, 0}, 7, '\0'), (V{"out.002/00070008.OUT 2 2:7/8"}));
  // Zone 3 has no directory in this setup, and the walk ends without a file instead of failing.
  EXPECT_TRUE(walk({3, W, W, 0}, 7, '\0').empty());
}

TEST_F(Enum, HoldAreaPacketsComeLast) {
  config.flag2 |= FLAG2_BINKPOINT;
  write_file(dir / "out.vt/0000000a.cut", "x");
  write_file(dir / "out.vt/0000000b.out", "x");
  ASSERT_TRUE(hold_register(hold_dir() + "0000000a.cut", {1, 1, 42, 0}, {1, 2, 3, 0}, kAttrCrash));
  ASSERT_TRUE(hold_register(hold_dir() + "0000000b.out", {1, 1, 43, 0}, {1, 2, 3, 0}, 0));
  // Registered without a file on disk: the enumeration lists it, but next() passes it over, so it
  // is missing from every result below.
  ASSERT_TRUE(hold_register(hold_dir() + "0000000c.out", {1, 1, 42, 0}, {1, 2, 3, 0}, 0));
  // 'C' keeps the queued ".out" packet for node 43 away although the pattern takes any node of the
  // net.
  EXPECT_EQ(walk({1, 1, W, 0}, kOutPacket, 'C'),
            (V{"out/0001002a.cut 2 1:1/42", "out.vt/0000000a.cut 2 1:1/42 hold"}));
  EXPECT_EQ(walk({1, 1, 42, 0}, kOutPacket, '\0'),
            (V{"out/0001002a.cut 2 1:1/42", "out.vt/0000000a.cut 2 1:1/42 hold"}));
  // Queued entries count as packets, so a walk for flow files alone gets none of them.
  EXPECT_TRUE(walk({1, 1, 42, 0}, kOutFlow, '\0') == (V{"out/0001002a.flo 1 1:1/42"}));
  config.flag |= FLAG_ARCMAILATTACH;  // then only the hold area counts
  EXPECT_EQ(walk({W, W, W, W}, 7, '\0'),
            (V{"out.vt/0000000a.cut 2 1:1/42 hold", "out.vt/0000000b.out 2 1:1/43 hold"}));
}

TEST_F(Enum, EachFileOnceWhateverTheCallerDoes) {
  // The new name "0001002a.cut.x.hut" still fits the search mask and still counts as a packet by
  // its first extension. Only the listing made when the enumeration opened keeps it from being
  // offered again.
  out_enum e({1, W, W, 0}, kOutPacket, '\0');
  out_file f;
  std::vector<std::string> seen;
  while (e.next(&f)) {
    seen.push_back(base_name(f.path));
    // The caller renames each packet it is offered; the new name is not offered.
    ASSERT_TRUE(plat::rename_file(f.path, f.path + ".x.hut").ok());
  }
  // The zone 2 packet is outside the pattern, and with point 0 the packets of the points are not
  // offered.
  EXPECT_EQ(seen, (V{"0001002a.cut", "0001002b.hut"}));
}

}  // namespace
