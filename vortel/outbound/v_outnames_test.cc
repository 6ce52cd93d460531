// Outbound names against tables, the packet stamp on a clock the test turns,
// and the disk versions of the names in a scratch directory.
#include "vortel/outbound/v_outnames.h"

#include <gtest/gtest.h>

#include <vector>

#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_out_testutil.h"

namespace {

using out_test::A;

using vt_test::scratch_dir;


// Primary 1:2/3; the outbound /ob for any zone.
out_layout layout(bool bink_point = false, bool arcmail_attach = false) {
  out_layout L;
  L.outbounds = {{"/ob", 0}};
  L.primary = A(1, 2, 3);
  L.bink_point = bink_point;
  L.arcmail_attach = arcmail_attach;
  return L;
}

// Crash and Hold together give D, and bit 0x0001 changes nothing. The way back takes either case
// and is not one-to-one: O, F and N all give no bits, so F would come back as O.
TEST(OutNames, FlavourLetters) {
  struct Case {
    uint16_t attr;
    char letter;
  } cases[] = {{0, 'O'}, {kAttrCrash, 'C'}, {kAttrHold, 'H'}, {kAttrCrash | kAttrHold, 'D'},
               {0x0001, 'O'}};
  for (const Case& c : cases) EXPECT_EQ(flavour_letter(c.attr), c.letter) << c.attr;
  struct Back {
    char letter;
    uint16_t attr;
  } back[] = {{'C', kAttrCrash}, {'c', kAttrCrash}, {'D', kAttrCrash | kAttrHold},
              {'h', kAttrHold},  {'O', 0},          {'F', 0}, {'N', 0}};
  for (const Back& b : back) EXPECT_EQ(flavour_attr(b.letter), b.attr) << b.letter;
}

// Zone 1 is the primary zone here and gets the bare path; another zone normally gets a suffix of
// three lower-case hex digits, as 10 gives .00a. Trailing slashes of the configured path are
// dropped before the suffix goes on.
TEST(OutNames, ZoneDirectories) {
  struct Case {
    std::vector<outbound_dir> outbounds;  // last declared first
    uint16_t zone;
    std::string want;
  } cases[] = {
      {{{"/ob", 0}}, 1, "/ob/"},
      {{{"/ob/", 0}}, 1, "/ob/"},
      {{{"/ob//", 0}}, 2, "/ob.002/"},
      {{{"/ob", 0}}, 10, "/ob.00a/"},
      {{{"/ob", 0}}, 0x0fff, "/ob.fff/"},
      {{{"/ob", 0}}, 0x1234, "/ob/"},  // above 0x0fff: the primary zone
      {{{"/ob", 0}}, kHoldZone, "/ob.vt/"},
      // The primary zone's own statement is used as written.
      {{{"/z1", 1}, {"/any", 0}}, 1, "/z1/"},
      {{{"/z1", 1}, {"/any", 0}}, 2, "/any.002/"},
      {{{"/z1", 1}, {"/any", 0}}, kHoldZone, "/any.vt/"},
      // A zone's own statement for another zone still gets the zone suffix.
      {{{"/z2", 2}, {"/ob", 0}}, 2, "/z2.002/"},
      // The last declared (index 0) wins.
      {{{"/new", 0}, {"/old", 0}}, 1, "/new/"},
      // No statement decides: the last declared path as it stands ...
      {{{"/z1", 1}}, 2, "/z1/"},
      // ... but the hold area always has its own directory.
      {{{"/z1", 1}}, kHoldZone, "/z1.vt/"},
      {{{"/", 0}}, 1, "/"},
  };
  for (const Case& c : cases) {
    out_layout L = layout();
    L.outbounds = c.outbounds;
    EXPECT_EQ(outbound_dir_name(L, c.zone), c.want) << c.outbounds[0].path << " zone " << c.zone;
  }
  out_layout aa = layout(false, true);
  EXPECT_EQ(outbound_dir_name(aa, 1), "/ob.vt/");  // ArcmailAttach: everything in the hold area
  EXPECT_EQ(outbound_dir_name(aa, 2), "/ob.vt/");
  EXPECT_EQ(hold_dir_name(layout()), "/ob.vt/");
}

// The reverse of the zone suffix. One digit is enough, but zone 0, a fourth digit or a character
// that is not hex refuses the whole entry, so .002x is not read as zone 2.
TEST(OutNames, ZoneOfDirectoryEntry) {
  struct Case {
    const char* entry;
    int zone;  // -1: none
  } cases[] = {{".002", 2}, {".00a", 10}, {".00A", 10}, {".fff", 0xfff}, {".2", 2},
               {".vt", -1}, {".000", -1}, {".1000", -1}, {".", -1}, {"", -1}, {".00g", -1},
               {".002x", -1}};
  for (const Case& c : cases) {
    std::optional<uint16_t> z = zone_of_dir_entry(c.entry);
    EXPECT_EQ(z ? int(*z) : -1, c.zone) << c.entry;
  }
}

// A base name is net and node as four hex digits each: 1/42 gives 0001002a. A bundle name holds
// the primary's net and node less the destination's, in 16 bits: 2 - 1 = 0001 and 3 - 42 = ffd9.
// With BinkPoint a point's files go into a .pnt directory, and its bundle ends in 0 - 5 = fffb.
// ArcmailAttach overrides that: the point becomes the busy flag's extension and the end of a p
// name, cut to 12 bits, so 0x1005 gives 005.
TEST(OutNames, NodeFiles) {
  struct Case {
    fido_addr a;
    bool bink_point, arcmail_attach;
    std::string base, busy, bundle;
  } cases[] = {
      {A(1, 1, 42), false, false, "/ob/0001002a.", "/ob/0001002a.bsy", "/ob/0001ffd9"},
      {A(2, 0x1234, 0xabcd), false, false, "/ob.002/1234abcd.", "/ob.002/1234abcd.bsy",
       "/ob.002/edce5436"},
      {A(1, 1, 42, 5), false, false, "/ob/0001002a.", "/ob/0001002a.bsy", "/ob/0001ffd9"},
      {A(1, 1, 42, 5), true, false, "/ob/0001002a.pnt/00000005.",
       "/ob/0001002a.pnt/00000005.bsy", "/ob/0001002a.pnt/0000fffb"},
      {A(1, 1, 42, 5), true, true, "/ob.vt/0001002a.", "/ob.vt/0001002a.005",
       "/ob.vt/p002a005"},
      {A(1, 1, 42, 0x1005), false, true, "/ob.vt/0001002a.", "/ob.vt/0001002a.005",
       "/ob.vt/p002a005"},
      {A(1, 1, 42), false, true, "/ob.vt/0001002a.", "/ob.vt/0001002a.bsy", "/ob.vt/0001ffd9"},
  };
  for (const Case& c : cases) {
    out_layout L = layout(c.bink_point, c.arcmail_attach);
    std::string what = format_address(c.a);
    EXPECT_EQ(outbound_base_name(L, c.a), c.base) << what;
    EXPECT_EQ(busy_flag_name(L, c.a), c.busy) << what;
    EXPECT_EQ(bundle_base_name(L, c.a), c.bundle) << what;
  }
  EXPECT_EQ(point_dir_name(layout(true), A(1, 1, 42, 5)), "/ob/0001002a.pnt");
}

// The flavour letter becomes the first letter of the extension, in lower case, except that O and F
// share .out and .flo.
TEST(OutNames, PacketFlowRequestAndLeftNames) {
  struct Case {
    char letter;
    const char* packet;
    const char* flow;
  } cases[] = {{'O', "b.out", "b.flo"}, {'F', "b.out", "b.flo"}, {'C', "b.cut", "b.clo"},
               {'h', "b.hut", "b.hlo"}, {'D', "b.dut", "b.dlo"}};
  for (const Case& c : cases) {
    EXPECT_EQ(packet_name("b.", c.letter), c.packet) << c.letter;
    EXPECT_EQ(flow_name("b.", c.letter), c.flow) << c.letter;
  }
  EXPECT_EQ(request_name("/ob/0001002a."), "/ob/0001002a.req");
  // The middle letter goes and an n is put in front, in lower case: cut becomes nct.
  struct Left {
    const char* from;
    const char* to;
  } left[] = {{"cut", "nct"}, {"flo", "nfo"}, {"req", "nrq"}, {"OUT", "not"}};
  for (const Left& l : left) EXPECT_EQ(left_extension(l.from), l.to) << l.from;
}

// A flow file of another flavour that is already there overrules the request, matched in either
// case. A plain .flo does not: C stays C beside it, and D wins when a .dlo is there too.
TEST(OutNames, AddModeLetter) {
  struct Case {
    char requested;
    std::vector<std::string> existing;
    char want;
  } cases[] = {
      {'C', {}, 'C'},
      {'C', {"0001002a.hlo"}, 'H'},
      {'C', {"0001002a.flo"}, 'C'},
      {'C', {"0001002a.flo", "0001002a.dlo"}, 'D'},
      {'F', {"0001002A.HLO"}, 'H'},
      {'C', {"0001002a.hut"}, 'C'},  // not a flow file
  };
  for (const Case& c : cases)
    EXPECT_EQ(addmode_letter(c.requested, c.existing), c.want)
        << c.requested << " " << c.existing.size();
}

// The extension is replaced by .bsy, or .bsy is added when there is none. With ArcmailAttach an
// extension of three hex digits is a point's own flag and stays, while .00g is replaced.
TEST(OutNames, BusyFlagOfPath) {
  struct Case {
    const char* path;
    bool arcmail_attach;
    const char* want;
  } cases[] = {
      {"/ob/0001002a.cut", false, "/ob/0001002a.bsy"},
      {"/ob/0001002a.flo", false, "/ob/0001002a.bsy"},
      {"/ob/0001002a.pnt/00000005.hut", false, "/ob/0001002a.pnt/00000005.bsy"},
      {"/ob/0001002a.pnt/00000005", false, "/ob/0001002a.pnt/00000005.bsy"},  // dot in a dir
      {"/ob/noext", false, "/ob/noext.bsy"},
      {"noext", false, "noext.bsy"},
      {"/ob.vt/0001002a.005", true, "/ob.vt/0001002a.005"},
      {"/ob.vt/0001002a.00g", true, "/ob.vt/0001002a.bsy"},
      {"/ob.vt/0001002a.005", false, "/ob.vt/0001002a.bsy"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(busy_flag_name_of_path(layout(false, c.arcmail_attach), c.path), c.want) << c.path;
  // The two forms agree for the files of a node.
  out_layout L = layout(true);
  // A node, a point in its .pnt directory and a node in a suffixed zone directory: code that
  // starts from a path must reach the same flag as code that starts from an address.
  for (fido_addr a : {A(1, 1, 42), A(1, 1, 42, 5), A(3, 7, 9)})
    EXPECT_EQ(busy_flag_name_of_path(L, packet_name(outbound_base_name(L, a), 'C')),
              busy_flag_name(L, a));
}

// Day 0 is Sunday. With the old extensions each day gives mo.
TEST(OutNames, BundleWeekday) {
  const char* days[] = {"su", "mo", "tu", "we", "th", "fr", "sa"};
  out_layout L = layout();
  for (int d = 0; d < 7; ++d) EXPECT_EQ(bundle_weekday(L, d), days[d]);
  L.old_arcmail_exts = true;
  for (int d = 0; d < 7; ++d) EXPECT_EQ(bundle_weekday(L, d), "mo");
}

// A stamp is the second times 16 plus a sequence number, so second 1000 covers 16000 to 16015. The
// source reads the clock by reference, so the assignments below turn it.
TEST(OutNames, PacketStampsSixteenPerSecond) {
  int64_t clock = 1000;
  stamp_source s([&] { return clock; });
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(s.next(), 1000u * 16 + i);
  EXPECT_EQ(s.next(), 1001u * 16);  // the seventeenth is the next second's first
  EXPECT_EQ(s.next(), 1001u * 16 + 1);
  clock = 1001;                     // the clock catches up: no stamp twice
  EXPECT_EQ(s.next(), 1001u * 16 + 2);
  for (int i = 0; i < 40; ++i) (void)s.next();  // far ahead of the clock
  clock = 1002;
  // The last stamp was 16058, so this one is 16059, past 1003 * 16 = 16048: a clock behind the
  // stamps does not pull them back.
  EXPECT_GT(s.next(), 1003u * 16);
  clock = 1005;
  // 1005 * 16 = 16080 lies above the stamps given so far, so starting there repeats none.
  EXPECT_EQ(s.next(), 1005u * 16);  // a new second restarts the sequence
  EXPECT_EQ(stamp_text(0x1a2b), "00001a2b");
  EXPECT_EQ(stamp_text(0xdeadbeef), "deadbeef");
}

// Twenty calls are more than one second's sixteen, so a fast run has to borrow from the next
// second. Strict growth also rules out duplicates.
TEST(OutNames, RealPacketStampsAreUnique) {
  std::vector<uint32_t> seen;
  for (int i = 0; i < 20; ++i) seen.push_back(packet_stamp());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
}

// ------------------------------------------------------------ on disk

class OutDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults go in first so that the address and the outbound set after them stay.
    set_config_defaults();
    config.addrs = {A(1, 2, 3)};
    config.outbounds = {{dir.str() + "/out", 0}};
  }
  void TearDown() override { release_config(); }
  scratch_dir dir;
};

TEST_F(OutDisk, DirectoriesAreCreatedOnFirstUse) {
  EXPECT_EQ(hold_dir(), dir.str() + "/out.vt/");
  EXPECT_TRUE(plat::is_dir(dir.str() + "/out.vt"));
  EXPECT_EQ(zone_dir(10), dir.str() + "/out.00a/");
  EXPECT_TRUE(plat::is_dir(dir.str() + "/out.00a"));
  config.flag2 |= FLAG2_BINKPOINT;
  EXPECT_EQ(outbound_base(A(1, 1, 42, 5)), dir.str() + "/out/0001002a.pnt/00000005.");
  EXPECT_TRUE(plat::is_dir(dir.str() + "/out/0001002a.pnt"));
}

// Directories that already exist in upper case are used as they are spelled, for the zone suffix
// and for the point directory alike.
TEST_F(OutDisk, ExistingDirectoriesAreFoundInEitherCase) {
  vt_test::fs::create_directories(dir / "out.00A");
  vt_test::fs::create_directories(dir / "out" / "0001002A.PNT");
  config.flag2 |= FLAG2_BINKPOINT;
  EXPECT_EQ(zone_dir(10), dir.str() + "/out.00A/");
  EXPECT_EQ(outbound_base(A(1, 1, 42, 5)), dir.str() + "/out/0001002A.PNT/00000005.");
  // On a case-sensitive file system this shows that no second, lower-case directory was made
  // beside the existing one.
  EXPECT_FALSE(plat::exists(dir.str() + "/out.00a"));
}

// Add mode needs both the config flag and the caller's true. Node 43 has no flow file, so its C
// stands, and the .hlo of node 42 does not change its packet name.
TEST_F(OutDisk, FlowFileNameWithAddMode) {
  vt_test::write_file(dir / "out" / "0001002a.hlo", "");
  EXPECT_EQ(flow_file_name(A(1, 1, 42), 'C', true), dir.str() + "/out/0001002a.clo");
  config.flag |= FLAG_ADDMODE;
  EXPECT_EQ(flow_file_name(A(1, 1, 42), 'C', true), dir.str() + "/out/0001002a.hlo");
  EXPECT_EQ(flow_file_name(A(1, 1, 42), 'C', false), dir.str() + "/out/0001002a.clo");
  EXPECT_EQ(flow_file_name(A(1, 1, 43), 'C', true), dir.str() + "/out/0001002b.clo");
  EXPECT_EQ(packet_file_name(A(1, 1, 42), 'O'), dir.str() + "/out/0001002a.out");
}

// The table comes out sorted with each zone once, though zone 2 has a directory under both
// outbounds and zone 4 has a statement as well as a directory. Zone 1 is listed as the primary
// zone without a suffixed directory; the hold area and the plain file out.003 are left out.
TEST_F(OutDisk, ZoneTable) {
  for (const char* d : {"out.002", "out.00A", "out.vt", "out.fff"})
    vt_test::fs::create_directories(dir / d);
  vt_test::write_file(dir / "out.003", "a file, not a zone directory");
  vt_test::fs::create_directories(dir / "second.004");
  vt_test::fs::create_directories(dir / "second.002");
  config.outbounds = {{dir.str() + "/second", 4}, {dir.str() + "/out", 0}};
  rebuild_zone_table();
  std::vector<uint16_t> zones(zone_table().begin(), zone_table().end());
  EXPECT_EQ(zones, (std::vector<uint16_t>{1, 2, 4, 10, 0xfff}));
}

}  // namespace
