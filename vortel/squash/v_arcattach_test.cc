// ArcmailAttach mode: the attach table's rules, and the outbound scan with
// the real zip announcing bundles by attach messages in the netmail area
// instead of flow files; Nuke.
#include "vortel/squash/v_arcattach.h"

#include <gtest/gtest.h>

#include "msgbase/plexint/include/plexint.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_out_testutil.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/squash/v_attach_table.h"
#include "vortel/squash/v_route.h"

namespace {

using out_test::A;
using out_test::packet;
using vt_test::log_capture;
using vt_test::scratch_dir;
using vt_test::write_file;
namespace fs = vt_test::fs;

// ------------------------------------------------------------ the table

TEST(AttachTable, BundleMessageFlagsAndAttributes) {
  // Each row starts from 0x0191. Crash adds 0x0002 for 0x0193 and hold adds 0x0200 for 0x0391,
  // while 'D' leaves the bits alone and shows up only as DIR in the control text.
  struct Case {
    const char* file;
    char flavour;
    const char* name;
    uint32_t attr;
    const char* ctrl;
  } cases[] = {
      {"/o/b.mo0", 'F', "/o/b.mo0", 0x0191, ""},
      {"#/o/b.mo0", 'C', "/o/b.mo0", 0x0193, "\x01" "FLAGS TFS\x01"},
      {"^/o/b.mo0", 'H', "/o/b.mo0", 0x0391, "\x01" "FLAGS KFS\x01"},
      {"^#/o/b.mo0", 'D', "/o/b.mo0", 0x0191, "\x01" "FLAGS KFS TFS DIR\x01"},
      {"#^/o/b.mo0", 'N', "^/o/b.mo0", 0x0191, "\x01" "FLAGS TFS\x01"},  // '^' only first
  };
  for (const Case& c : cases) {
    bundle_attach b = attach_for_bundle(c.file, c.flavour);
    EXPECT_EQ(b.name, c.name) << c.file;
    EXPECT_EQ(b.attr, c.attr) << c.file;
    EXPECT_EQ(b.ctrl, c.ctrl) << c.file;
  }
  // The token comes without the \x01 bytes that frame it in the control text.
  attach_flags f = attach_flags_of("FLAGS KFS DIR");
  EXPECT_TRUE(f.kill);
  EXPECT_TRUE(f.direct);
  EXPECT_FALSE(f.truncate);
  // A message without a FLAGS token passes null and must give no flags.
  EXPECT_FALSE(attach_flags_of(nullptr).kill);
}

TEST(AttachTable, LimitsAnnouncementsAndNukeNames) {
  attach_table t;
  attach_entry e;
  e.dest = A(1, 2, 10);
  e.name = "/OUT/0000FFF9.MO0";
  // The same entry goes in repeatedly, which works because the table does not reject duplicates;
  // only the count matters here.
  EXPECT_TRUE(t.add_scanned(e, 2));
  EXPECT_TRUE(t.add_scanned(e, 2));
  EXPECT_FALSE(t.add_scanned(e, 2));  // the scan stops at the limit
  // With 2 entries and limit 2, add_scanned refuses (2 >= 2) but add_created accepts (2 > 2 is
  // false). The third entry then makes 3 > 2, and the next create is refused.
  EXPECT_TRUE(t.add_created(e, 2));   // creating takes one more
  EXPECT_FALSE(t.add_created(e, 2));
  EXPECT_TRUE(t.announces("/out/0000fff9.mo0", A(1, 2, 10)));
  EXPECT_FALSE(t.announces("/out/0000fff9.mo0", A(1, 2, 11)));
  // A name that is only the beginning of the stored one does not count: `announces` needs the full
  // length.
  EXPECT_FALSE(t.announces("/out/0000fff9.mo", A(1, 2, 10)));
  // `mentions` is looser and finds the bare file name inside the stored path.
  EXPECT_TRUE(t.mentions("0000fff9.mo0"));
  EXPECT_FALSE(t.mentions("0000fff9.tu0"));

  // "x.fr" has too short an extension and "x.mon0" too long a one, "mo0" has no dot, and "x.Sa_"
  // shows that the third character may be anything.
  struct Case {
    const char* name;
    bool nuked;
  } cases[] = {{"0000fff9.mo0", true}, {"X.SUA", true}, {"x.th9", true}, {"x.fr", false},
               {"x.out", false},       {"x.mon0", false}, {"mo0", false}, {"x.Sa_", true}};
  for (const Case& c : cases) EXPECT_EQ(nuke_candidate(c.name), c.nuked) << c.name;
}

// ------------------------------------------------------------ the mode

class ArcAttach : public ::testing::Test {
 protected:
  // Builds a complete configuration with a netmail area in a scratch directory. The hold cycle
  // starts last, once the settings and directories it may need are in place.
  void SetUp() override {
    set_config_defaults();
    config.addrs = {A(1, 2, 3)};
    config.def_addr = A(1, 2, 3);
    config.outbounds = {{dir.str() + "/out", 0}};
    config.flag |= FLAG_ARCMAILATTACH;
    config.archivers =
        read_archiver_text("Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
    // Points into config.archivers, so that vector must not grow or be replaced afterwards.
    config.def_archiver = &config.archivers.front();
    auto net = std::make_unique<AREA>();
    net->tag = "NETMAIL";
    net->type = AREA_TYPE_OWN;
    net->path = (dir / "net" / "netmail").string();
    // The raw pointer stays valid after the move in the next line, because moving a unique_ptr
    // does not move the AREA it owns.
    config.net_areas.push_back(net.get());
    config.areas["NETMAIL"] = std::move(net);
    fs::create_directories(dir / "out");
    // The hold area, where the packets and bundles of these tests lie.
    fs::create_directories(dir / "out.vt");
    fs::create_directories(dir / "net");
    console_set_quiet(true);
    hold_begin_cycle();
  }
  void TearDown() override {
    // The hold cycle ends while the configuration still exists.
    hold_end_cycle();
    console_set_quiet(false);
    release_config();
  }
  // Reads the area from disk, so the tests call it after arcmail_attach_close.
  std::vector<testkit::StoredMsg> netmail() {
    return testkit::read_area(dir / "net" / "netmail", PLEXI_TYPE_OWN, testkit::IfMissing::empty);
  }
  void add_attach(const std::string& subject, uint32_t attr, const std::string& ctrl,
                  const fido_addr& to) {
    // Opens the area itself and closes it again at the end, so a following scan finds the message
    // stored.
    plexi_area* a = MSGOPENAREA((dir / "net" / "netmail").c_str(), PLEXI_OPEN_OR_CREATE,
                                PLEXI_TYPE_OWN);
    ASSERT_NE(a, nullptr);
    msg_header h{};
    h.attr = attr;
    mb::set_field(h.subject, subject);
    h.dest_addr = {to.zone, to.net, to.node, to.point};
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    // As in arcmail_attach_create, the control length counts the terminating zero. An empty `ctrl`
    // therefore still passes 1 byte.
    ASSERT_EQ(a->api->write_msg(m, 0, &h, "", 1, 1, static_cast<uint32_t>(ctrl.size() + 1),
                                ctrl.c_str()),
              0);
    a->api->close_msg(m);
    a->api->close_area(a);
  }
  // Destroyed with the fixture, after TearDown, so the files outlast the hold cycle.
  scratch_dir dir;
};

// Bundles for a node are announced in the netmail area instead of flow
// files, and the attach messages name files that exist.
TEST_F(ArcAttach, BundlesAreAnnouncedByAttachMessages) {
  // One packet for each of two nodes, so each route command has something to bundle.
  write_file(dir / "out.vt" / "0000000a.out", packet(A(1, 2, 3), A(1, 2, 10), "one"));
  write_file(dir / "out.vt" / "0000000b.out", packet(A(1, 2, 3), A(1, 2, 11), "two"));
  hold_list_leftovers();
  arcmail_attach_scan();  // as route_outbound does around the route file
  route_text("Send Crash 1:2/10\nSend Direct 1:2/11\n", "");
  arcmail_attach_close();
  auto msgs = netmail();
  ASSERT_EQ(msgs.size(), 2u);
  for (const auto& m : msgs) {
    // The subject carries the bundle's path, without the '#' given to arcmail_attach_create.
    EXPECT_TRUE(fs::exists(m.subject())) << m.subject();
    EXPECT_EQ(fs::path(m.subject()).parent_path(), dir / "out.vt");  // the hold area
    EXPECT_EQ(mb::field_text(m.h.from_name), "ARCmail");
    EXPECT_EQ(mb::field_text(m.h.to_name), "SysOp");
    EXPECT_EQ(m.h.orig_addr.node, 3);
    EXPECT_NE(m.h.date_written, 0u);
  }
  // Crash sets an attribute bit: 0x0191 | 0x0002.
  EXPECT_EQ(msgs[0].h.attr, 0x0193u);
  EXPECT_EQ(msgs[0].h.dest_addr.node, 10);
  EXPECT_EQ(msgs[0].ctrl, "\x01" "FLAGS TFS\x01");
  // Direct has no bit of its own, so the attributes stay at 0x0191 and DIR appears in the control
  // text instead.
  EXPECT_EQ(msgs[1].h.attr, 0x0191u);
  EXPECT_EQ(msgs[1].ctrl, "\x01" "FLAGS TFS DIR\x01");
  for (const auto& e : fs::directory_iterator(dir / "out"))
    ADD_FAILURE() << "no flow files or bundles in the outbound: " << e.path();
}

TEST_F(ArcAttach, AnnouncedOnceSentOnesAreNukedTableLimit) {
  // Ends in a slash because the file names are appended directly.
  const std::string hold = (dir / "out.vt").string() + "/";
  write_file(hold + "0000fff9.mo0", "PK");   // announced, unsent
  write_file(hold + "0000fff9.tu0", "PK");   // its attach was sent
  write_file(hold + "0000fff8.we1", "PK");   // nobody names it
  write_file(hold + "0000000c.out", "pkt");  // not a bundle
  // The upper-case subject checks that Nuke matches names regardless of case.
  add_attach(hold + "0000FFF9.MO0", 0x0191, "\x01" "FLAGS DIR", A(1, 2, 10));
  // Names its bundle correctly, but the sent bit keeps it out of the table.
  add_attach(hold + "0000fff9.tu0", 0x0191 | kAttachSent, "", A(1, 2, 10));
  config.flag2 |= FLAG2_NUKE;
  arcmail_attach_scan();
  ASSERT_EQ(arcmail_attach_entries().size(), 1u);
  // DIR in the control text added both bits: 0x0191 | 0x0002 | 0x0200 = 0x0393.
  EXPECT_EQ(arcmail_attach_entries()[0].attr, 0x0191u | kAttachCrash | kAttachHold);
  EXPECT_TRUE(fs::exists(hold + "0000fff9.mo0"));
  EXPECT_FALSE(fs::exists(hold + "0000fff9.tu0"));
  EXPECT_FALSE(fs::exists(hold + "0000fff8.we1"));
  // Spared by its extension, though no message names it.
  EXPECT_TRUE(fs::exists(hold + "0000000c.out"));
  // Already announced for that node: not again; for another node: yes.
  EXPECT_EQ(arcmail_attach_create(A(1, 2, 10), "#" + hold + "0000fff9.mo0", 'F'), 0);
  // An entry blocks a repeat only when both file and node match.
  EXPECT_EQ(arcmail_attach_create(A(1, 2, 12), "#" + hold + "0000fff9.mo0", 'F'), 1);
  arcmail_attach_close();
  // Two messages from add_attach and the one just created for node 12; the refused call wrote
  // none.
  EXPECT_EQ(netmail().size(), 3u);

  // MaxAttach 1: the scan takes one, creating records one more, then refuses.
  config.attach_limit = 1;
  log_capture log;
  arcmail_attach_scan();
  // The area holds two unsent attaches by now, for nodes 10 and 12. The first fills the table and
  // the second is refused and logged.
  EXPECT_EQ(arcmail_attach_entries().size(), 1u);
  // The file need not exist, as the call works from the name alone. 1 > 1 is false, so it is
  // recorded.
  EXPECT_EQ(arcmail_attach_create(A(1, 2, 13), hold + "a.mo0", 'F'), 1);
  // The table now holds 2 entries, and 2 > 1 refuses this one.
  EXPECT_EQ(arcmail_attach_create(A(1, 2, 14), hold + "b.mo0", 'F'), 0);
  arcmail_attach_close();
  EXPECT_NE(log.text().find("Increase `MaxAttach' in VORTEL.CFG!"), std::string::npos);

  // Off: nothing is written.
  config.flag &= static_cast<uint16_t>(~FLAG_ARCMAILATTACH);
  EXPECT_EQ(arcmail_attach_create(A(1, 2, 15), hold + "c.mo0", 'F'), 0);
}

}  // namespace
