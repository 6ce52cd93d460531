// Flow files, packet moves, header stomping, bundle naming and compression
// with the real zip, on files in a scratch outbound.
#include "vortel/outbound/v_outfiles.h"

#include <gtest/gtest.h>

#include <array>

#include "common/files.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_arcintent.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/outbound/v_out_testutil.h"

namespace {

using out_test::A;
using out_test::packed;
using out_test::packet;
using out_test::subjects_of;

using vt_test::log_capture;
using vt_test::read_all;
using vt_test::read_bytes;
using vt_test::scratch_dir;
using vt_test::write_file;
namespace fs = vt_test::fs;

// Decodes the header at the front of a packet on disk, so a test can check single fields. A failed
// decode is recorded with EXPECT, because gtest's ASSERT cannot be used in a function that returns
// a value; the caller therefore still gets `h` back.
pkt_header header_of(const fs::path& p) {
  std::vector<uint8_t> b = read_bytes(p);
  pkt_header h;
  EXPECT_EQ(decode(b, &h), mb::Status::kOk);
  return h;
}

// Gives each test its own scratch outbound `out` and hold area `out.vt`, with 1:2/3 as the primary
// address. File names follow from that. Flow files and packets for 1:1/42 are called 0001002a, net
// 1 and node 42 in hex. Bundles carry the differences 2-1 and 3-42 as 16-bit hex, 0001 and ffd9.
class OutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults come first so that the address and outbound set next replace them rather than
    // being overwritten.
    set_config_defaults();
    config.addrs = {A(1, 2, 3)};
    config.outbounds = {{dir.str() + "/out", 0}};
    // The directories must exist before a test adds a flow line: flow_add_line does not create
    // them, and FlowFileThatCannotBeWritten relies on that.
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "out.vt");
  }
  // `config` is a global and not a member, so flags, passwords and archivers set by one test would
  // otherwise outlast its fixture.
  void TearDown() override { release_config(); }
  std::string out(const std::string& name) const { return dir.str() + "/out/" + name; }
  std::string hold(const std::string& name) const { return dir.str() + "/out.vt/" + name; }
  scratch_dir dir;
};

// ------------------------------------------------------------ flow files

TEST_F(OutFiles, FlowLineIsAddedOnce) {
  const std::string flo = out("0001002a.flo");
  EXPECT_EQ(flow_add_line(flo, "#/in/a.mo0"), 0);
  EXPECT_EQ(read_all(flo), "#/in/a.mo0\n");
  // The same name without a prefix, with the other prefix and in upper case. None of them adds a
  // line, and the line already there keeps its own '#' even when the new one asks for '^'.
  for (const char* again : {"#/in/a.mo0", "/in/a.mo0", "^/in/a.mo0", "#/IN/A.MO0"})
    EXPECT_EQ(flow_add_line(flo, again), 0) << again;
  EXPECT_EQ(read_all(flo), "#/in/a.mo0\n");
  // A different name is appended with its prefix as given, behind the older line.
  EXPECT_EQ(flow_add_line(flo, "^/in/b.mo0"), 0);
  EXPECT_EQ(read_all(flo), "#/in/a.mo0\n^/in/b.mo0\n");
}

TEST_F(OutFiles, FlowLinesOfOtherShapes) {
  // Each row gives the file before, the line to add and the file after. For "^/in/y,1" and
  // "#/in/y", the '^' is dropped and the word ends at the comma, leaving /in/y; the new line
  // without its '#' is /in/y too, so nothing is added. A '~' is not dropped, so "~/in/y" counts as
  // another name and the line goes in.
  struct Case {
    const char* before;
    const char* line;
    const char* after;
  } cases[] = {
      // no final line feed: one is written first
      {"/in/x", "/in/y", "/in/x\n/in/y\n"},
      {"/in/x", "/in/x", "/in/x\n"},
      // a line with ';' is a comment and names nothing
      {";/in/y\n", "/in/y", ";/in/y\n/in/y\n"},
      {"/in/y ;sent\n", "/in/y", "/in/y ;sent\n/in/y\n"},
      // the first word counts; blanks, commas and '!' end it
      {"/in/y extra\n", "/in/y", "/in/y extra\n"},
      {"^/in/y,1\n", "#/in/y", "^/in/y,1\n"},
      {"/in/y!\n", "/in/y", "/in/y!\n"},
      // lines from a DOS system end in CR LF
      {"/in/y\r\n", "/in/y", "/in/y\r\n"},
      // a name that only begins like a listed one is another file
      {"/in/yy\n", "/in/y", "/in/yy\n/in/y\n"},
      // an empty new line adds nothing
      {"", "", ""},
      {"/in/x", "", "/in/x\n"},
      // a sent line (marked by the mailer) does not hide the file
      {"~/in/y\n", "/in/y", "~/in/y\n/in/y\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A file of its own for each row, so that lines added by an earlier row cannot make a later
    // one look like a duplicate.
    std::string flo = out("case" + std::to_string(n++) + ".flo");
    // An empty `before` means that no file exists yet, which also covers flow_add_line creating
    // it.
    if (*c.before) write_file(flo, c.before);
    EXPECT_EQ(flow_add_line(flo, c.line), 0) << c.before << "|" << c.line;
    EXPECT_EQ(read_all(flo), c.after) << c.before << "|" << c.line;
  }
}

TEST_F(OutFiles, FlowFileFoundInEitherCase) {
  write_file(out("0001002A.FLO"), "/in/x\n");
  // The lower-case name is asked for while only the upper-case file exists. The line must land in
  // that file; a second flow file for the same node would split its list.
  EXPECT_EQ(flow_add_line(out("0001002a.flo"), "/in/y"), 0);
  EXPECT_EQ(read_all(out("0001002A.FLO")), "/in/x\n/in/y\n");
  EXPECT_FALSE(plat::exists(out("0001002a.flo")));
}

TEST_F(OutFiles, FlowFileThatCannotBeWritten) {
  log_capture log;
  std::string flo = out("missing-dir/0001002a.flo");
  EXPECT_EQ(flow_add_line(flo, "/in/y"), -1);
  // The '!' that starts the report string does not show up in the captured text, where the tag
  // VRTL stands before the message. The other log checks here are written the same way.
  EXPECT_NE(log.text().find("VRTL Can't write to " + flo), std::string::npos) << log.text();
}

TEST_F(OutFiles, FlowMerge) {
  // Five source lines, two of which survive as new ones. The first is cut at ';' and loses the
  // blank before it, the empty line and the pure comment are skipped, and /in/b is in the target
  // already once its CR is ignored. Unlike an existing line in flow_add_line's duplicate check, a
  // source line with a ';' still counts here for the part before it.
  write_file(out("0001002a.clo"), "#/in/a.mo0 ;note\n\n/in/b\r\n;only a comment\n^/in/c\n");
  write_file(out("0001002a.hlo"), "/in/b\n");
  EXPECT_EQ(flow_merge(out("0001002a.clo"), out("0001002a.hlo")), 0);
  EXPECT_EQ(read_all(out("0001002a.hlo")), "/in/b\n#/in/a.mo0\n^/in/c\n");
  EXPECT_FALSE(plat::exists(out("0001002a.clo")));

  // The two paths differ in case only and mean one file. Were it treated as a normal merge, every
  // line would be found present and the "source" then deleted, and the node's list with it.
  EXPECT_EQ(flow_merge(out("0001002a.hlo"), out("0001002A.HLO")), 0);  // into itself
  EXPECT_EQ(read_all(out("0001002a.hlo")), "/in/b\n#/in/a.mo0\n^/in/c\n");

  log_capture log;
  EXPECT_EQ(flow_merge(out("0001002a.dlo"), out("0001002a.hlo")), -1);
  EXPECT_NE(log.text().find("VRTL Can't open " + out("0001002a.dlo")), std::string::npos);
}

// ------------------------------------------------------------ packets

TEST_F(OutFiles, MovePacketRenamesWhenTheTargetIsFree) {
  // The body "MSG1" is raw text and not a packed message. The move still succeeds because a rename
  // does not look inside the packet; only a merge has to find where the messages end.
  auto p = packet(A(1, 2, 3), A(1, 1, 42), "MSG1");
  write_file(hold("0000abcd.out"), p);
  EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), 0);
  EXPECT_EQ(read_bytes(out("0001002a.out")), p);
  EXPECT_FALSE(plat::exists(hold("0000abcd.out")));
}

TEST_F(OutFiles, MovePacketMergesByAppending) {
  auto waiting = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG1"}));
  auto arriving = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG2", "MSG3"}));
  // The waiting packet was written by a DOS system in upper case.
  write_file(out("0001002A.OUT"), waiting);
  write_file(hold("0000abcd.out"), arriving);
  EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), 0);
  // The expected result is the waiting packet without its two-byte terminator, followed by the
  // arriving one without its header. The arriving packet's terminator then closes the merged file,
  // so there is exactly one header and one terminator.
  std::vector<uint8_t> want(waiting.begin(), waiting.end() - 2);
  want.insert(want.end(), arriving.begin() + kPktHeaderSize, arriving.end());
  EXPECT_EQ(read_bytes(out("0001002A.OUT")), want);
  EXPECT_EQ(subjects_of(want), (std::vector<std::string>{"MSG1", "MSG2", "MSG3"}));
  EXPECT_FALSE(plat::exists(hold("0000abcd.out")));
  // The merge went into the upper-case file, and no lower-case twin was made beside it.
  EXPECT_FALSE(plat::exists(out("0001002a.out")));
}

TEST_F(OutFiles, MovePacketLeavesATargetWithoutTerminator) {
  auto arriving = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG2"}));
  std::vector<uint8_t> broken = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG1"}));
  // The file now ends in a zero byte and an 'x'. That is neither a terminator nor the beginning of
  // another message, so the end cannot be told and cutting back would be a guess. Both files must
  // stay as they are.
  broken.back() = 'x';
  write_file(out("0001002a.out"), broken);
  write_file(hold("0000abcd.out"), arriving);
  EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), -1);
  EXPECT_EQ(read_bytes(out("0001002a.out")), broken);
  EXPECT_EQ(read_bytes(hold("0000abcd.out")), arriving);

  // A target too short to be a packet is no packet to add to.
  write_file(out("0001002a.out"), std::string(2, '\0'));
  // Two zero bytes look like a terminator, but there is no header before them, so the target is
  // refused and the source stays.
  EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), -1);
  EXPECT_EQ(read_bytes(hold("0000abcd.out")), arriving);

  // Nor is a good target spoilt by a source that is no packet.
  auto good = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG1"}));
  write_file(out("0001002a.out"), good);
  auto foreign = packet(A(1, 2, 3), A(1, 1, 42), "MSG2");
  write_file(hold("0000abcd.out"), foreign);
  // This is the raw body that a plain rename accepts. Here the target exists, so the source has to
  // be parsed, and it is refused before the target is changed.
  EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), -1);
  EXPECT_EQ(read_bytes(out("0001002a.out")), good);
  EXPECT_EQ(read_bytes(hold("0000abcd.out")), foreign);
}

// A merge killed midway leaves the target whole up to its terminator with a
// torn tail behind it, and its source still in the hold area; a packet
// written by others may end inside a message. The merge cuts the target back
// to its last whole message before it appends.
TEST_F(OutFiles, MovePacketCutsATornTargetBack) {
  const std::string last = packed({"C"});
  const std::string whole = packed({"A", "B"});
  struct Case {
    const char* what;
    std::string tail;  // behind the whole messages A and B
  };
  // Tails that stand in place of the terminator behind A and B. They stop C at different depths,
  // from no byte at all to everything but the final NUL of its text.
  std::vector<Case> cases = {
      {"no terminator", ""},
      {"half a terminator", std::string(1, '\0')},
      {"inside the type word", last.substr(0, 1)},
      {"inside the fixed header", last.substr(0, 9)},
      {"after the fixed header", last.substr(0, 14)},
      {"inside the date", last.substr(0, 20)},
      {"inside the text", last.substr(0, last.size() - 8)},
      {"before the text's NUL", last.substr(0, last.size() - 1)},
  };
  // A kill while appending C: the terminator is still in place and C's
  // bytes from the third on behind it, cut anywhere, even whole with its
  // own terminator (only the old one was not yet replaced).
  const std::string appended = last.substr(2) + std::string(2, '\0');
  // A merge writes the new bytes behind the old terminator and replaces that terminator last, so a
  // reader still stops after B until then. The cuts run from one byte of C's remainder over the
  // complete message without a terminator (size - 2) and with half of one (size - 1) to
  // everything. The braces around the numbers make all list elements size_t, which the range-for
  // needs to deduce its type.
  for (size_t cut : {size_t{1}, size_t{12}, size_t{30}, appended.size() - 2,
                     appended.size() - 1, appended.size()})
    cases.push_back({"torn append", std::string(2, '\0') + appended.substr(0, cut)});

  const auto arriving = packet(A(1, 2, 3), A(1, 1, 42), packed({"D", "E"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(c.tail.size()) + " bytes");
    std::vector<uint8_t> torn = packet(A(1, 2, 3), A(1, 1, 42), whole);
    // Takes off the terminator that packet() wrote, so that the tail starts directly behind B. The
    // torn-append rows bring their own two zero bytes.
    torn.erase(torn.end() - 2, torn.end());
    torn.insert(torn.end(), c.tail.begin(), c.tail.end());
    write_file(out("0001002a.out"), torn);
    // Written anew for each case, because a successful move deletes its source.
    write_file(hold("0000abcd.out"), arriving);
    log_capture log;
    EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), 0);
    const std::vector<uint8_t> got = read_bytes(out("0001002a.out"));
    // C must not appear even where all its bytes were there: until the old terminator is replaced
    // it is not part of the packet, and its source is still waiting to be merged again.
    EXPECT_EQ(subjects_of(got), (std::vector<std::string>{"A", "B", "D", "E"}));
    // Nothing behind the terminator: the next merge goes where a reader looks.
    plat::File f;
    ASSERT_TRUE(f.open(out("0001002a.out"), plat::OpenMode::kRead).ok());
    EXPECT_EQ(find_pkt_end(f, got.size()).kind, pkt_end::kWhole);
    EXPECT_FALSE(plat::exists(hold("0000abcd.out")));
    EXPECT_NE(log.text().find("VRTL Packet " + out("0001002a.out") + " ended in an unfinished write"),
              std::string::npos);
  }
}

// The source's torn tail stays behind: carried over, it would hide what is
// appended to the target later.
TEST_F(OutFiles, MovePacketCarriesOnlyTheSourcesWholeMessages) {
  const std::string c = packed({"C"});
  // Three ways for the source to end badly: half a terminator, 20 bytes of a further message, and
  // a terminator with an unfinished append behind it. Only B is whole in each of them.
  for (const std::string& tail : {std::string(1, '\0'), c.substr(0, 20),
                                  std::string(2, '\0') + c.substr(2) + std::string(2, '\0')}) {
    SCOPED_TRACE(tail.size());
    write_file(out("0001002a.out"), packet(A(1, 2, 3), A(1, 1, 42), packed({"A"})));
    std::vector<uint8_t> src = packet(A(1, 2, 3), A(1, 1, 42), packed({"B"}));
    // Drops the good terminator so that the tail takes its place.
    src.resize(src.size() - 2);
    src.insert(src.end(), tail.begin(), tail.end());
    write_file(hold("0000abcd.out"), src);
    EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), 0);
    write_file(hold("0000abce.out"), packet(A(1, 2, 3), A(1, 1, 42), packed({"D"})));
    // The second move is the real check. Had B's tail come along, D would lie behind it, out of a
    // reader's sight or with the merge refused.
    EXPECT_EQ(move_packet(hold("0000abce.out"), out("0001002a.out")), 0);
    EXPECT_EQ(subjects_of(read_bytes(out("0001002a.out"))),
              (std::vector<std::string>{"A", "B", "D"}));
  }
}

TEST_F(OutFiles, MovePacketToAnotherFileSystem) {
  // An outbound on another mount than the hold area: the rename cannot work.
  const std::string other = "/dev/shm/vt-outfiles-" + std::to_string(plat::process_id());
  if (!plat::is_dir("/dev/shm") || plat::make_dirs(other).err != 0) GTEST_SKIP();
  plat::FileId there, here;
  // Two directories on one device would let the rename succeed, and the copy would go untested.
  // The test is skipped then, after removing the directory it has just made.
  if (!plat::file_id(other, &there).ok() || !plat::file_id(dir.str(), &here).ok() ||
      there.dev == here.dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  auto p = packet(A(1, 2, 3), A(2, 7, 8), std::string(5000, 'm'));
  write_file(hold("0000abcd.out"), p);
  EXPECT_EQ(move_packet(hold("0000abcd.out"), other + "/00070008.out"), 0);
  EXPECT_EQ(read_bytes(other + "/00070008.out"), p);
  EXPECT_FALSE(plat::exists(hold("0000abcd.out")));

  // A full disk there leaves no half packet behind and the source in place.
  write_file(hold("0000abce.out"), p);
  {
    log_capture log;
    // One operation passes and the next fails, so the copy breaks off after the target was begun.
    // The inner block ends the simulated failure before the checks and the cleanup run.
    plat::testing::FailWritesAfter full(1, ENOSPC, plat::testing::kOpDefault, true);
    EXPECT_EQ(move_packet(hold("0000abce.out"), other + "/00070009.out"), -1);
  }
  // A half-written target would be taken for a waiting packet by the next move, so it has to be
  // gone while the source is still complete.
  EXPECT_FALSE(plat::exists(other + "/00070009.out"));
  EXPECT_EQ(read_bytes(hold("0000abce.out")), p);
  // This directory lies outside the scratch directory, so the fixture does not remove it.
  fs::remove_all(other);
}

TEST_F(OutFiles, MovePacketOntoItselfDoesNothing) {
  auto p = packet(A(1, 2, 3), A(1, 1, 42), "MSG1");
  write_file(out("0001002a.out"), p);
  // The target exists under another letter case and is the source itself. A merge would append the
  // packet to itself and then delete it.
  EXPECT_EQ(move_packet(out("0001002a.out"), out("0001002A.OUT")), 0);
  EXPECT_EQ(read_bytes(out("0001002a.out")), p);
}

TEST_F(OutFiles, MergeOnAFullDiskKeepsBothPackets) {
  auto waiting = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG1"}));
  // Larger than one copy chunk, so that a later chunk can fail too.
  auto arriving = packet(A(1, 2, 3), A(1, 1, 42), packed({"MSG2"}, 9000));
  // Three chunks, the new terminator, the sync, the old terminator, the sync.
  for (int fail_at = 0; fail_at < 7; ++fail_at) {
    // Both files are put back before each round, so each failing step starts from the same state.
    write_file(out("0001002a.out"), waiting);
    write_file(hold("0000abcd.out"), arriving);
    log_capture log;
    {
      // The index picks the step that fails: 0 to 2 are the chunks, 3 the new terminator, 4 the
      // first sync, 5 the replacement of the old terminator and 6 the last sync.
      plat::testing::FailWritesAfter full(fail_at, ENOSPC, plat::testing::kOpDefault, true);
      full.tear_writes();
      EXPECT_EQ(move_packet(hold("0000abcd.out"), out("0001002a.out")), -1) << fail_at;
    }
    // Equal to the byte, so whatever was appended must be cut off again. In the last round the old
    // terminator has already been overwritten, and it must be put back as well.
    EXPECT_EQ(read_bytes(out("0001002a.out")), waiting) << fail_at;
    EXPECT_EQ(read_bytes(hold("0000abcd.out")), arriving) << fail_at;
    EXPECT_NE(log.text().find("VRTL Error copying " + hold("0000abcd.out") + " to " +
                              out("0001002a.out")),
              std::string::npos)
        << fail_at;
  }
}

TEST_F(OutFiles, StompHeader) {
  // The header is written when a new password is configured, or when the zone stays and the old
  // header had no password. From 1:9/9 to 1:1/42 the zone stays 1, so it is written; to 2:1/42 it
  // is not, unless a password such as SECRET goes with it. An old password with no new one leaves
  // the header alone, since a fresh header would lose it.
  struct Case {
    const char* what;
    fido_addr old_dest;
    const char* old_password;
    fido_addr new_dest;
    const char* configured;  // password for new_dest, "" none
    bool stomped;
  } cases[] = {
      {"same zone, no passwords", A(1, 9, 9), "", A(1, 1, 42), "", true},
      {"new zone, no password", A(1, 9, 9), "", A(2, 1, 42), "", false},
      {"a password for the new node", A(1, 9, 9), "", A(2, 1, 42), "SECRET", true},
      {"an old password and none new", A(1, 9, 9), "OLD", A(1, 1, 42), "", false},
      {"an old password and a new one", A(1, 9, 9), "OLD", A(1, 1, 42), "NEW", true},
  };
  for (const Case& c : cases) {
    // Each row sees only its own password, not the one left by the row before.
    config.passwords.clear();
    if (*c.configured) config.passwords.push_back({c.new_dest, c.configured});
    // The origin 4:5/6.7 differs from the primary address 1:2/3. A header that took its origin
    // from the configuration would therefore be noticed below.
    auto before = packet(A(4, 5, 6, 7), c.old_dest, "MSG1", c.old_password);
    write_file(out("p.out"), before);
    EXPECT_EQ(stomp_pkt_header(out("p.out"), c.new_dest), 0) << c.what;
    std::vector<uint8_t> after = read_bytes(out("p.out"));
    // ASSERT, because the comparison of the bodies reads as many bytes from `before` as `after`
    // holds behind its header.
    ASSERT_EQ(after.size(), before.size()) << c.what;
    EXPECT_TRUE(std::equal(after.begin() + kPktHeaderSize, after.end(),
                           before.begin() + kPktHeaderSize))
        << c.what;
    pkt_header h = header_of(out("p.out"));
    if (!c.stomped) {
      EXPECT_EQ(after, before) << c.what;
      continue;
    }
    EXPECT_EQ(pkt_dest_addr(h), c.new_dest) << c.what;
    EXPECT_EQ(pkt_orig_addr(h), A(4, 5, 6, 7)) << c.what;  // the origin stays
    EXPECT_EQ(h.orig_zone_old, 4) << c.what;
    // The password field is eight bytes wide and need not end in a NUL when it is full, hence the
    // bounded length.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.password.data()),
                          strnlen(reinterpret_cast<const char*>(h.password.data()), 8)),
              c.configured)
        << c.what;
  }
}

TEST_F(OutFiles, StompRespectsNoStompAndReportsFailures) {
  auto before = packet(A(1, 2, 3), A(1, 9, 9), "MSG1");
  write_file(out("p.out"), before);
  // With NoStomp set the call reports success and leaves the file alone, although the zone stays
  // and there is no old password, which would otherwise have the header written.
  config.flag2 |= FLAG2_NOSTOMP;
  EXPECT_EQ(stomp_pkt_header(out("p.out"), A(1, 1, 42)), 0);
  EXPECT_EQ(read_bytes(out("p.out")), before);
  // Cleared again so that the calls below get as far as reading and writing, where their failures
  // arise.
  config.flag2 &= ~FLAG2_NOSTOMP;

  EXPECT_EQ(stomp_pkt_header(out("missing.out"), A(1, 1, 42)), -1);
  write_file(out("short.out"), "tiny");
  EXPECT_EQ(stomp_pkt_header(out("short.out"), A(1, 1, 42)), -1);

  log_capture log;
  {
    plat::testing::FailWritesAfter full(0, ENOSPC, plat::testing::kOpDefault, true);
    EXPECT_EQ(stomp_pkt_header(out("p.out"), A(1, 1, 42)), -1);
  }
  // A failed write must leave the old header readable, not a mixture of both.
  EXPECT_EQ(read_bytes(out("p.out")), before);
  EXPECT_NE(log.text().find("VRTL Error stomping packet header " + out("p.out")),
            std::string::npos);
}

// ------------------------------------------------------------ bundles

plat::FileInfo entry(std::string name, uint64_t size, bool today) {
  plat::FileInfo f;
  f.name = std::move(name);
  f.size = size;
  // The time is only a marker: 1 stands for today and 0 for an earlier day. The predicate given to
  // choose_bundle tests for 1, so the table does not depend on the clock.
  f.mtime = today ? 1 : 0;
  return f;
}

TEST(BundleChoice, Table) {
  // One old bundle of the given size for each character of the sequence, which leaves no free name
  // for the day.
  auto all36 = [](uint64_t size) {
    std::vector<plat::FileInfo> v;
    for (char c : kBundleSequence) v.push_back(entry(std::string("0001ffd9.mo") + c, size, false));
    return v;
  };
  std::vector<plat::FileInfo> all_with_empty = all36(500);
  all_with_empty[3].size = 0;
  all_with_empty[7].size = 0;

  struct Case {
    const char* what;
    std::vector<plat::FileInfo> existing;
    // In units of 1000 bytes, rounded down. With 2, a bundle of 2999 bytes counts as 2 and is
    // still added to, while 3000 bytes count as 3 and the next name, mo1, is taken. With 5, the
    // 9000 bytes of mo0 are too many and mo1 with its 100 bytes is used.
    uint16_t max_archive;
    // A bundle that is already there is returned in its own letter case, so 0001FFD9.MO0 is added
    // to as it stands.
    std::string name;
    // Filled only once the last name, moz, exists. Then the zero-length mo3 and mo7 are both
    // listed and mo3 is free to be used again. Before that, an empty mo0 is passed over for mo1;
    // with nothing empty among the 36, moz is taken even though it is old.
    std::vector<std::string> remove;
  } cases[] = {
      {"none yet", {}, 0, "/ob/0001ffd9.mo0", {}},
      {"today's is added to", {entry("0001ffd9.mo0", 500, true)}, 0, "/ob/0001ffd9.mo0", {}},
      {"an old one is left", {entry("0001ffd9.mo0", 500, false)}, 0, "/ob/0001ffd9.mo1", {}},
      {"after the highest",
       {entry("0001ffd9.mo0", 500, false), entry("0001ffd9.mo4", 500, false)},
       0,
       "/ob/0001ffd9.mo5",
       {}},
      {"an empty one is not added to", {entry("0001ffd9.mo0", 0, true)}, 0, "/ob/0001ffd9.mo1", {}},
      {"MaxArchive reached", {entry("0001ffd9.mo0", 3000, true)}, 2, "/ob/0001ffd9.mo1", {}},
      {"MaxArchive not reached", {entry("0001ffd9.mo0", 2999, true)}, 2, "/ob/0001ffd9.mo0", {}},
      {"no MaxArchive", {entry("0001ffd9.mo0", 9999999, true)}, 0, "/ob/0001ffd9.mo0", {}},
      {"the first of today that fits",
       {entry("0001ffd9.mo0", 9000, true), entry("0001ffd9.mo1", 100, true)},
       5,
       "/ob/0001ffd9.mo1",
       {}},
      {"found in either case", {entry("0001FFD9.MO0", 500, true)}, 0, "/ob/0001FFD9.MO0", {}},
      {"other bases and days do not count",
       {entry("0001ffd8.mo0", 500, true), entry("0001ffd9.tu0", 500, true)},
       0,
       "/ob/0001ffd9.mo0",
       {}},
      {"the last exists: empty ones go",
       all_with_empty,
       0,
       "/ob/0001ffd9.mo3",
       {"/ob/0001ffd9.mo3", "/ob/0001ffd9.mo7"}},
      {"all 36 in use", all36(500), 0, "/ob/0001ffd9.moz", {}},
  };
  for (const Case& c : cases) {
    bundle_choice got =
        choose_bundle("/ob/0001ffd9", "mo", c.existing, [](int64_t t) { return t == 1; },
                      c.max_archive);
    EXPECT_EQ(got.name, c.name) << c.what;
    EXPECT_EQ(got.remove, c.remove) << c.what;
  }
}

TEST_F(OutFiles, BundleNameOnDisk) {
  const std::string base = out("0001ffd9");
  const std::string ext = bundle_weekday(current_layout(), plat::local_time(plat::now_seconds()).weekday);
  EXPECT_EQ(bundle_name(base), base + "." + ext + "0");
  write_file(base + "." + ext + "0", "bundle");
  EXPECT_EQ(bundle_name(base), base + "." + ext + "0");  // today's, added to
  // Eight days back, so the name still has today's weekday extension but the file is no longer
  // today's. The next digit is chosen rather than adding to an old bundle.
  plat::set_mtime(base + "." + ext + "0", plat::now_seconds() - 8 * 86400);
  EXPECT_EQ(bundle_name(base), base + "." + ext + "1");

  config.flag |= FLAG_OLDARCMAILEXTS;
  EXPECT_EQ(bundle_name(base), base + ".mo0");
}

// ------------------------------------------------------------ compression

class Compress : public OutFiles {
 protected:
  void use_archivers(const char* text) {
    // The default is a pointer into this vector, so it has to be set after the assignment and
    // would dangle if the vector grew later. The ASSERT leaves the helper before back() is called
    // on an empty list.
    config.archivers = read_archiver_text(text);
    ASSERT_FALSE(config.archivers.empty());
    config.def_archiver = &config.archivers.back();  // the block first in the text
  }
  // %a stands for the bundle and %f for the packet. With -j zip stores the name without its
  // directory, which is why the tests find the packet directly under the directory they unpack
  // into.
  static constexpr const char* kZip =
      "Archiver ZIP\n  Ident 0,504b0304\n  Add zip -j -q %a %f\n  Extract unzip -o -j -qq %a %f\n"
      "End Archiver\n";
  // Puts a packet in the hold area and prepares it.
  prepared_packet prepared(std::vector<uint8_t>* bytes = nullptr) {
    // The body is 105 bytes long. With the 58-byte header and the two-byte terminator that makes
    // the 165 bytes expected in the log lines.
    auto p = packet(A(1, 2, 3), A(1, 1, 42), "MSG1-" + std::string(100, 'x'));
    if (bytes) *bytes = p;
    write_file(hold("0000abcd.out"), p);
    prepared_packet pp;
    EXPECT_TRUE(prepare_for_compression(hold("0000abcd.out"), &pp));
    // The lock travels with the returned value, so the packet stays locked for as long as the
    // caller keeps it.
    return pp;
  }
  // The name of the one ".out" file in the hold area ("" when none).
  std::string moved_back() {
    std::vector<plat::FileInfo> found;
    (void)plat::list_dir(dir.str() + "/out.vt", "*.out", &found);
    // The new name is a stamp that a test cannot know beforehand, so it is looked up. More than
    // one match gives "" as well, so a test must remove its file before asking again.
    return found.size() == 1 ? found[0].name : "";
  }
};

TEST_F(Compress, PreparedPacketGetsAStampedName) {
  prepared_packet pp = prepared();
  EXPECT_EQ(dir_part(pp.path), hold(""));
  // Eight hex digits and ".pkt".
  EXPECT_EQ(base_name(pp.path).size(), 12u);
  EXPECT_EQ(extension_of(pp.path), "pkt");
  EXPECT_TRUE(plat::is_file(pp.path));
  EXPECT_FALSE(plat::exists(hold("0000abcd.out")));

  log_capture log;
  prepared_packet none;
  EXPECT_FALSE(prepare_for_compression(hold("missing.out"), &none));
  std::string text = log.text();
  size_t at = text.find("VRTL Err renaming `" + hold("missing.out") + "' to `" + hold(""));
  ASSERT_NE(at, std::string::npos) << text;
  // The stamp in the message is unknown, so the end of the line is checked instead: ".pkt'" is
  // five characters long and must stand right before the line feed.
  EXPECT_EQ(text.find(".pkt'\n", at), text.find('\n', at) - 5) << text;
}

TEST_F(Compress, IntoANewBundleWithZip) {
  use_archivers(kZip);
  std::vector<uint8_t> bytes;
  prepared_packet pp = prepared(&bytes);
  const std::string packet_name = base_name(pp.path);
  const std::string bundle = out("0001ffd9.mo0");
  // Bundles a mailer truncated after sending them go first.
  write_file(out("0001ffd9.tu3"), "");
  // Same node, but not empty, so this bundle still holds mail and must survive the cleanup that
  // removes the tu3 file.
  write_file(out("0001ffd9.we0"), "not sent yet");
  log_capture log;
  ASSERT_EQ(compress_packet(bundle, A(1, 1, 42), pp), 0);
  EXPECT_FALSE(plat::exists(pp.path));
  EXPECT_FALSE(plat::exists(out("0001ffd9.tu3")));
  EXPECT_TRUE(plat::exists(out("0001ffd9.we0")));
  EXPECT_NE(log.text().find("VRTL ZIPing mail for 1:1/42 (165 bytes)\n"), std::string::npos)
      << log.text();

  // What the bundle holds is the packet, byte for byte.
  fs::create_directories(dir / "x");
  ASSERT_TRUE(plat::run_program({"unzip", "-q", bundle, "-d", dir.str() + "/x"}).ok());
  EXPECT_EQ(read_bytes(dir / "x" / packet_name), bytes);
}

TEST_F(Compress, ViaAndPackChooseTheArchiver) {
  use_archivers(
      "Archiver ZIP\n  Add zip -j -q %a %f\nEnd Archiver\n"
      "Archiver ZIP2\n  Add zip -j -q %a %f\nEnd Archiver\n");
  // The block last in the text is first in the list; give the first a Pack list.
  config.def_archiver = &config.archivers.back();
  ASSERT_EQ(config.archivers.front().name, "ZIP2");
  // Only ZIP2 lists a node, 1:1/1; ZIP stays the default for everybody else.
  config.archivers.front().pack_list = {A(1, 1, 1)};
  {
    log_capture log;
    prepared_packet pp = prepared();
    const fido_addr hub = A(1, 1, 1);
    // The destination 1:1/42 is in no Pack list, so ZIP2 can only have been picked through `via`.
    // The same packet without `via`, below, falls back to ZIP.
    ASSERT_EQ(compress_packet(out("00010002.mo0"), A(1, 1, 42), pp, &hub), 0);
    EXPECT_NE(log.text().find("VRTL ZIP2ing mail for 1:1/42 (165 bytes), via 1:1/1\n"),
              std::string::npos)
        << log.text();
  }
  {
    log_capture log;
    prepared_packet pp = prepared();
    ASSERT_EQ(compress_packet(out("0001ffd9.mo0"), A(1, 1, 42), pp), 0);
    EXPECT_NE(log.text().find("VRTL ZIPing mail for 1:1/42 (165 bytes)\n"), std::string::npos)
        << log.text();
  }
}

TEST_F(Compress, FailingArchiverPutsThePacketBack) {
  // Three kinds of failure: a program that exits with 1, one that cannot be started, and one that
  // reports success without making a bundle. The last shows that an exit code of 0 is not enough
  // to delete the packet.
  struct Case {
    const char* archivers;
    const char* logged;
  } cases[] = {
      {"Archiver BAD\n  Add false %a %f\nEnd Archiver\n", "Archiver returned errorlevel 1"},
      {"Archiver NONE\n  Add no-such-archiver-here %a %f\nEnd Archiver\n",
       "Archiver error: Program not found (1)"},
      {"Archiver LAZY\n  Add true %a %f\nEnd Archiver\n",
       "Compressed bundle not found after calling archiver!"},
  };
  for (const Case& c : cases) {
    use_archivers(c.archivers);
    std::vector<uint8_t> bytes;
    prepared_packet pp = prepared(&bytes);
    log_capture log;
    EXPECT_EQ(compress_packet(out("0001ffd9.mo0"), A(1, 1, 42), pp), -1) << c.archivers;
    std::string back = moved_back();
    ASSERT_FALSE(back.empty()) << c.archivers;
    EXPECT_EQ(read_bytes(hold(back)), bytes);  // nothing lost
    EXPECT_FALSE(plat::exists(pp.path));
    std::string text = log.text();
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_NE(text.find("VRTL Packet " + pp.path + " moved back to " + hold(back)),
              std::string::npos)
        << text;
    // moved_back() expects a single ".out" file, so this one must go before the next case.
    fs::remove(hold(back));
  }
}

// A run killed while the archiver worked: the packet is taken as bundled
// only when the bundle changed and holds something.
TEST_F(Compress, KilledArchiverIsJudgedByWhatItLeft) {
  // "Changed" and "not empty" are both needed. An empty file that has just appeared is a change
  // but holds no mail, and an untouched "PK old" holds something but not this packet; in both rows
  // the packet is kept.
  struct Case {
    const char* what;
    bool existed;          // the bundle before the archiver ran
    const char* left;      // the bundle after the kill (nullptr: absent)
    bool packet_done;
  } cases[] = {
      {"new bundle written", false, "PK archive", true},
      {"empty file zip made first", false, "", false},
      {"nothing written yet", false, nullptr, false},
      {"existing bundle replaced", true, "PK longer archive", true},
      {"existing bundle untouched", true, "PK old", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bundle = out("0001ffd9.mo0"), flow = out("0001002a.clo");
    fs::remove(bundle);
    // The flow file is one of the results checked, so one left by an earlier row would falsify the
    // next.
    fs::remove(flow);
    if (c.existed) write_file(bundle, "PK old");
    const std::string pkt = hold("0000abcd.pkt");
    write_file(pkt, "packet");
    // The order matters: the note is taken after the old bundle is in place and before the
    // simulated archiver changes anything, so that recovery has the earlier state to compare with.
    arc_intent_note(pkt, bundle, flow);
    if (c.left == nullptr) {
      fs::remove(bundle);
    } else if (std::string(c.left) != "PK old") {
      write_file(bundle, c.left);
    }
    // True means the packet counts as bundled: it is deleted and the bundle entered in the flow
    // file. False leaves the packet for another attempt and announces nothing.
    EXPECT_EQ(arc_intent_recover(pkt), c.packet_done);
    EXPECT_EQ(plat::exists(pkt), !c.packet_done) << "the packet stays unless bundled";
    EXPECT_EQ(plat::exists(flow), c.packet_done) << "the bundle is announced once it holds it";
    fs::remove(pkt);
  }
}

TEST_F(Compress, AddsToAnExistingBundle) {
  use_archivers(kZip);
  const std::string bundle = out("0001ffd9.mo0");
  prepared_packet first = prepared();
  std::string first_name = base_name(first.path);
  ASSERT_EQ(compress_packet(bundle, A(1, 1, 42), first), 0);
  prepared_packet second = prepared();
  std::string second_name = base_name(second.path);
  ASSERT_EQ(compress_packet(bundle, A(1, 1, 42), second), 0);
  fs::create_directories(dir / "x");
  ASSERT_TRUE(plat::run_program({"unzip", "-q", bundle, "-d", dir.str() + "/x"}).ok());
  // Both packets must come out. As -j drops the directories, they are told apart by their stamps
  // alone, and equal names would make zip replace the first entry with the second.
  EXPECT_TRUE(plat::is_file(dir.str() + "/x/" + first_name));
  EXPECT_TRUE(plat::is_file(dir.str() + "/x/" + second_name));
}

}  // namespace
