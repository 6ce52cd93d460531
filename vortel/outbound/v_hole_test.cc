// The hold-area table and the end-of-run move, on real packets in a scratch
// hold area and outbound.
#include "vortel/outbound/v_hole.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_busy.h"
#include "vortel/outbound/v_outfiles.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/outbound/v_out_testutil.h"

namespace {

using out_test::A;
using out_test::packet;

using vt_test::log_capture;
using vt_test::read_bytes;
using vt_test::scratch_dir;
using vt_test::write_file;
namespace fs = vt_test::fs;



// Gives each test a scratch tree, a default configuration and an empty table. The outbound is
// "out" in that tree and the hold area is "out.vt" beside it. The table and the configuration are
// global and outlive the fixture, so both are set up again for each test.
class Hold : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the assignments below. Tests also change pkt_limit, flag and flag2 freely,
    // because the next test starts from the defaults again.
    set_config_defaults();
    config.addrs = {A(1, 2, 3)};
    config.outbounds = {{dir.str() + "/out", 0}};
    hold_begin_cycle();
  }
  void TearDown() override {
    hold_end_cycle();
    release_config();
  }
  std::string out(const std::string& name) const { return dir.str() + "/out/" + name; }
  // Spelled out rather than taken from hold_dir(), so the tests also pin down where the hold area
  // lies.
  std::string hold(const std::string& name) const { return dir.str() + "/out.vt/" + name; }
  // The files of a directory of the scratch tree, sorted.
  std::vector<std::string> files(const std::string& sub) const {
    std::vector<plat::FileInfo> found;
    (void)plat::list_dir(dir.str() + "/" + sub, "*", &found);
    std::vector<std::string> names;
    // The added "/" lets an expected list tell a point directory such as "0001002a.pnt/" from a
    // packet.
    for (const plat::FileInfo& f : found) names.push_back(f.name + (f.is_dir ? "/" : ""));
    return names;
  }
  scratch_dir dir;
};

// Five files give three entries. The .hut file matches "*.?ut" but is shorter than a header, and
// "0000000e.pkt.txt" matches neither "*.?ut" nor "*.pkt".
TEST_F(Hold, ListingEntersLeftoverPackets) {
  write_file(hold("0000000a.out"), packet(A(1, 2, 3), A(1, 1, 42), "M1"));
  write_file(hold("0000000B.CUT"), packet(A(1, 2, 3, 1), A(2, 5, 6, 7), "M2"));
  write_file(hold("0000000c.dut"), packet(A(1, 2, 3), A(1, 1, 43), "M3"));
  write_file(hold("0000000d.hut"), "too short for a header");
  write_file(hold("0000000e.pkt.txt"), packet(A(1, 2, 3), A(1, 1, 44), "M4"));
  log_capture log;
  hold_list_leftovers();
  auto e = hold_entries();
  ASSERT_EQ(e.size(), 3u);
  // It comes first because entries keep the order of the directory listing, where upper case 'B'
  // sorts before lower case 'a'.
  EXPECT_EQ(e[0].name, "0000000B.CUT");  // the real name, in its own case
  EXPECT_EQ(e[0].orig, A(1, 2, 3, 1));
  EXPECT_EQ(e[0].dest, A(2, 5, 6, 7));
  EXPECT_EQ(e[0].flavour, kAttrCrash);
  EXPECT_EQ(e[1].name, "0000000a.out");
  EXPECT_EQ(e[1].dest, A(1, 1, 42));
  EXPECT_EQ(e[1].flavour, 0);
  // The 'd' of ".dut" stands for both flavour bits at once.
  EXPECT_EQ(e[2].flavour, kAttrCrash | kAttrHold);
}

// With a limit of 2 the third packet finds two entries already there, so it is logged and skipped,
// and its file is not touched.
TEST_F(Hold, ATableFullLeavesPacketsForTheNextRun) {
  config.pkt_limit = 2;
  for (const char* n : {"00000001.out", "00000002.out", "00000003.out"})
    write_file(hold(n), packet(A(1, 2, 3), A(1, 1, 42), "M"));
  log_capture log;
  hold_list_leftovers();
  EXPECT_EQ(hold_entries().size(), 2u);
  // Refused because the name is new. A name already in the table would return true even now, since
  // duplicates are looked for before the limit is checked.
  EXPECT_FALSE(hold_register(hold("00000004.out"), A(1, 1, 42), A(1, 2, 3), 0));
  std::string text = log.text();
  // The first character of a log_printf format does not appear in the logged text: "!|Too many" is
  // written as "VRTL |Too many".
  EXPECT_NE(text.find("VRTL |Too many packets in .VT hold area!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VRTL |Remaining packets queued for next run\n"), std::string::npos);
  EXPECT_TRUE(plat::exists(hold("00000003.out")));
}

TEST_F(Hold, PacketNameLookupAndRegistration) {
  // The table is empty, so a new name is made: eight hex digits and ".out" are twelve characters.
  std::string fresh = hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'O');
  ASSERT_EQ(fresh.size(), 12u);
  EXPECT_EQ(fresh.substr(8), ".out");
  EXPECT_EQ(hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'C').substr(8), ".cut");

  // hold_register takes the destination before the origin, the reverse of hold_packet_name below.
  // Swapping them would still compile, as both are fido_addr.
  ASSERT_TRUE(hold_register(hold_dir() + "0000abcd.cut", A(1, 1, 42), A(1, 2, 3), kAttrCrash));
  ASSERT_TRUE(hold_register(hold_dir() + "0000abce.out", A(1, 1, 42), A(1, 2, 3), 0));
  EXPECT_EQ(hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'C'), "0000abcd.cut");
  // 'F' is turned into 'O' before the search, so it finds the .out packet although another packet
  // for the same node was registered first.
  EXPECT_EQ(hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'F'), "0000abce.out");
  EXPECT_EQ(hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'O'), "0000abce.out");
  // No entry has this flavour, so a new ".hut" name comes back instead of the crash packet.
  EXPECT_NE(hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'H'), "0000abcd.cut");
  EXPECT_NE(hold_packet_name(A(1, 2, 3, 9), A(1, 1, 42), 'O'), "0000abce.out");
  EXPECT_NE(hold_packet_name(A(1, 2, 3), A(1, 1, 43), 'O'), "0000abce.out");
  // Zones count only with CheckZones.
  EXPECT_EQ(hold_packet_name(A(1, 2, 3), A(3, 1, 42), 'O'), "0000abce.out");
  config.flag |= FLAG_CHECKZONES;
  EXPECT_NE(hold_packet_name(A(1, 2, 3), A(3, 1, 42), 'O'), "0000abce.out");
}

TEST_F(Hold, ANewNameIsNeverAnExistingFile) {
  // Another vortel drew the stamps of this second and made its packets.
  const int64_t now = plat::now_seconds();
  std::vector<std::string> taken;
  // These are sixteen consecutive stamps starting at now * 16, cut to 32 bits. For now =
  // 1700000000 the names run from 553f1000.out to 553f100f.out. The files are on disk but not in
  // the table, so only the disk check in hold_packet_name can reject them.
  for (uint32_t seq = 0; seq < 16; ++seq) {
    taken.push_back(stamp_text(static_cast<uint32_t>(now * 16 + seq)) + ".out");
    write_file(hold(taken.back()), packet(A(1, 2, 3), A(1, 1, 99), "THEIRS"));
  }
  std::string name = hold_packet_name(A(1, 2, 3), A(1, 1, 42), 'O');
  EXPECT_EQ(std::find(taken.begin(), taken.end(), name), taken.end()) << name;
  EXPECT_FALSE(plat::exists(hold(name)));
}

TEST_F(Hold, ForgetAndRename) {
  ASSERT_TRUE(hold_register(hold_dir() + "0000000a.out", A(1, 1, 42), A(1, 2, 3), 0));
  ASSERT_TRUE(hold_register(hold_dir() + "0000000b.out", A(1, 1, 43), A(1, 2, 3), 0));
  // The name is already registered, so this returns true without adding an entry, and the first
  // entry keeps destination 1:1/42.
  ASSERT_TRUE(hold_register(hold_dir() + "0000000a.out", A(1, 1, 44), A(1, 2, 3), 0));
  // Letter case is ignored, so this removes 0000000a.out. No packet files are needed here, since
  // these calls work on names alone.
  hold_forget(hold_dir() + "0000000A.OUT");
  ASSERT_EQ(hold_entries().size(), 1u);
  EXPECT_EQ(hold_entries()[0].name, "0000000b.out");
  hold_rename(hold_dir() + "0000000b.out", hold_dir() + "0000000c.pkt");
  EXPECT_EQ(hold_entries()[0].name, "0000000c.pkt");
}

// EXPECT_EXIT runs each call in a child process, since fatal_abort ends the process with code 1.
// The three paths fail for different reasons: a wrong directory, a '/' after the right directory,
// and a name of 17 characters where kHoldNameMax is 16.
TEST_F(Hold, APathOutsideTheHoldAreaEndsTheRun) {
  EXPECT_EXIT(hold_register(out("0001002a.out"), A(1, 1, 42), A(1, 2, 3), 0),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(hold_register(hold_dir() + "../escape.out", A(1, 1, 42), A(1, 2, 3), 0),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(hold_register(hold_dir() + "0123456789abcdefg", A(1, 1, 42), A(1, 2, 3), 0),
              ::testing::ExitedWithCode(1), "");
}

TEST_F(Hold, EndOfRunMoveToTheOutbound) {
  config.flag2 |= FLAG2_BINKPOINT;
  auto to42 = packet(A(1, 2, 3), A(1, 1, 42), "M1");
  auto crash = packet(A(1, 2, 3), A(1, 1, 42), "M2");
  auto point = packet(A(1, 2, 3), A(1, 1, 42, 5), "M3");
  // This packet and the next hold properly packed messages because they will be merged, and
  // move_packet must find where the source's messages end. The three above are only renamed, so a
  // body such as "M1" will do.
  auto waiting = packet(A(1, 2, 3), A(2, 7, 8), out_test::packed({"M0"}));
  auto more = packet(A(1, 2, 3), A(2, 7, 8), out_test::packed({"M4"}));
  write_file(hold("0000000a.out"), to42);
  write_file(hold("0000000b.cut"), crash);
  write_file(hold("0000000c.out"), point);
  write_file(hold("0000000d.hut"), more);
  // File names carry net and node in hex, so 2:7/8 is 00070008 and 1:1/42 would be 0001002a. This
  // packet already waits at the target, which forces a merge instead of a rename.
  write_file(dir / "out.002" / "00070008.hut", waiting);
  hold_list_leftovers();
  ASSERT_EQ(hold_entries().size(), 4u);
  // The entry has no file behind it. The move passes over it and still empties the table.
  ASSERT_TRUE(hold_register(hold_dir() + "0000000e.out", A(1, 1, 9), A(1, 2, 3), 0));  // gone meanwhile
  hold_move_to_outbound();
  EXPECT_TRUE(hold_entries().empty());
  EXPECT_TRUE(files("out.vt").empty());
  EXPECT_EQ(read_bytes(out("0001002a.out")), to42);
  EXPECT_EQ(read_bytes(out("0001002a.cut")), crash);
  EXPECT_EQ(read_bytes(out("0001002a.pnt/00000005.out")), point);
  // The expected result is the waiting packet without its two terminator bytes, then the other
  // packet without its header. One header and one terminator remain around M0 and M4.
  std::vector<uint8_t> merged(waiting.begin(), waiting.end() - 2);
  merged.insert(merged.end(), more.begin() + kPktHeaderSize, more.end());
  EXPECT_EQ(read_bytes(dir / "out.002" / "00070008.hut"), merged);
  EXPECT_EQ(files("out"), (std::vector<std::string>{"0001002a.cut", "0001002a.out",
                                                     "0001002a.pnt/"}));
}

// A run killed between making a packet and writing its header leaves a file
// too short to be one: the next cycle removes it, unless someone holds its
// lock (a run making it right now).
TEST_F(Hold, APacketLeftWithoutItsHeaderIsRemovedUnlessInUse) {
  auto whole = packet(A(1, 2, 3), A(1, 1, 42), "M1");
  write_file(hold("0000000a.out"), whole);
  write_file(hold("0000000b.out"), "");
  write_file(hold("0000000c.hut"), std::string(30, 'h'));
  write_file(hold("0000000d.out"), "");
  // Must stay open and locked until the listing is over. The listing tries the lock without
  // waiting, and on failure leaves the file where it is.
  plat::File busy;
  ASSERT_TRUE(busy.open(hold("0000000d.out"), plat::OpenMode::kReadWrite).ok());
  ASSERT_TRUE(busy.lock(plat::LockKind::kExclusive, plat::LockWait::kNoWait).ok());
  log_capture log;
  hold_list_leftovers();
  EXPECT_EQ(hold_entries().size(), 1u);
  EXPECT_EQ(files("out.vt"), (std::vector<std::string>{"0000000a.out", "0000000d.out"}));
  EXPECT_NE(log.text().find("0000000b.out, a packet left unfinished"), std::string::npos);
  EXPECT_EQ(read_bytes(hold("0000000a.out")), whole);
}

// Only regular files are listed: a FIFO named like a packet would hang the
// cycle at its open; a link is not a packet this program made.
TEST_F(Hold, NamesThatAreNotRegularFilesAreLeftAlone) {
  auto whole = packet(A(1, 2, 3), A(1, 1, 42), "M1");
  write_file(hold("0000000a.out"), whole);
  ASSERT_EQ(std::system(("mkfifo '" + hold("0000000b.out") + "'").c_str()), 0);
  // The link's target is a complete packet, so following the link would add a second entry and
  // fail the count below.
  write_file(dir.str() + "/elsewhere.pkt", packet(A(1, 2, 3), A(1, 1, 43), "M2"));
  fs::create_symlink(dir.str() + "/elsewhere.pkt", hold("0000000c.out"));
  log_capture log;
  hold_list_leftovers();
  EXPECT_EQ(hold_entries().size(), 1u);
  for (const char* name : {"0000000b.out", "0000000c.out"})
    EXPECT_NE(log.text().find("Not a regular file, left alone: " + hold(name)), std::string::npos)
        << log.text();
  EXPECT_EQ(files("out.vt"),
            (std::vector<std::string>{"0000000a.out", "0000000b.out", "0000000c.out"}));
}

TEST_F(Hold, ABusyNodeKeepsItsPacketInTheHoldArea) {
  config.flag |= FLAG_BUSYFLAGS;
  auto p = packet(A(1, 2, 3), A(1, 1, 42), "M1");
  auto q = packet(A(1, 2, 3), A(1, 1, 43), "M2");
  write_file(hold("0000000a.out"), p);
  write_file(hold("0000000b.out"), q);
  write_file(out("0001002a.bsy"), "");  // the mailer is talking to 1:1/42
  hold_list_leftovers();
  log_capture log;
  hold_move_to_outbound();
  EXPECT_NE(log.text().find("VRTL 1:1/42 busy - packet queued\n"), std::string::npos);
  EXPECT_EQ(read_bytes(hold("0000000a.out")), p);
  EXPECT_FALSE(plat::exists(out("0001002a.out")));
  EXPECT_EQ(read_bytes(out("0001002b.out")), q);
  EXPECT_TRUE(plat::exists(out("0001002a.bsy")));   // the mailer's flag stays
  // The flag taken for a move lives for one pass of the loop, so it is released before the next
  // entry is handled.
  EXPECT_FALSE(plat::exists(out("0001002b.bsy")));  // ours is gone

  // The next run finds the packet again and sends it once the node is free.
  fs::remove(out("0001002a.bsy"));
  // The move cleared the table, including the entry of the busy node. Only the file remains, so
  // the packet has to be listed again before it can be sent.
  hold_begin_cycle();
  hold_list_leftovers();
  hold_move_to_outbound();
  EXPECT_EQ(read_bytes(out("0001002a.out")), p);
  EXPECT_TRUE(files("out.vt").empty());
}

TEST_F(Hold, AStopLeavesTheRestQueued) {
  auto p = packet(A(1, 2, 3), A(1, 1, 42), "M1");
  write_file(hold("0000000a.out"), p);
  // Runs in a child process so that the caught signal does not stay set for later tests. The
  // handler is installed before the signal is sent, as SIGTERM would otherwise end the child. The
  // move then stops before the first packet but still clears the table, which gives exit code 0; a
  // table with entries left would give 2.
  EXPECT_EXIT(
      {
        plat::catch_stop_signals();
        plat::kill_process(plat::Pid{plat::process_id()}, plat::kSigTerm);
        hold_begin_cycle();
        hold_list_leftovers();
        hold_move_to_outbound();
        std::exit(hold_entries().empty() ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_bytes(hold("0000000a.out")), p);  // found again by the next run
  EXPECT_FALSE(plat::exists(out("0001002a.out")));
}

TEST_F(Hold, ACompressionCutShortIsListedAgain) {
  auto p = packet(A(1, 2, 3), A(1, 1, 42), "M1");
  write_file(hold("0000000a.out"), p);
  prepared_packet held;  // another vortel is compressing this one
  // Renames the packet to a new ".pkt" name and keeps its lock in `held`, which therefore has to
  // live until the listing is done.
  ASSERT_TRUE(prepare_for_compression(hold("0000000a.out"), &held));
  write_file(hold("0000000f.pkt"), p);  // a run that was killed left this one
  log_capture log;
  hold_list_leftovers();
  ASSERT_EQ(hold_entries().size(), 1u);
  // The name is drawn from a new stamp during recovery, so it is read from the table rather than
  // known beforehand.
  const std::string back = hold_entries()[0].name;
  EXPECT_EQ(back.substr(8), ".out");
  EXPECT_EQ(read_bytes(hold(back)), p);
  EXPECT_TRUE(plat::is_file(held.path));  // left to its owner
  EXPECT_FALSE(plat::exists(hold("0000000f.pkt")));
  EXPECT_NE(log.text().find("VRTL Packet " + hold("0000000f.pkt") + " moved back to " + hold(back)),
            std::string::npos);
}

}  // namespace
