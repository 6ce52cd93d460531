// The route commands on a scratch outbound, with the real zip: Send, Route,
// HostRoute, Leave/Unleave, Change, Poll, Dos, busy nodes and the messages
// of broken lines.
#include "vortel/squash/v_route.h"

#include <gtest/gtest.h>

#include "vortel/core/v_archiver.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/outbound/v_out_testutil.h"
#include "vortel/outbound/v_outnames.h"
#include "vortel/pkt/v_pkt.h"
#include "vortel/squash/v_squash_testutil.h"

namespace {

using out_test::A;
using out_test::packet;
using vt_test::log_capture;
using vt_test::read_all;
using vt_test::read_bytes;
using vt_test::write_file;
namespace fs = vt_test::fs;

// Runs route scripts on a scratch outbound and checks the files and log lines they leave. A
// typical test writes packets, flow files or busy flags, passes a script to route_text, then looks
// at which names exist and what they hold. The fixture supplies paths, a zip archiver and a reader
// for bundle lines. Where a test calls route_text more than once, later scripts work on what
// earlier ones left, so the order matters.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so names are sorted to compare with fixed lists; upper case
  // comes before lower case.
  std::sort(out.begin(), out.end());
  return out;
}

class Route : public squash_scratch {
 protected:
  void SetUp() override {
    // Must come first: it sets the configuration defaults that the lines below change.
    squash_scratch::SetUp();
    config.flag |= FLAG_BUSYFLAGS;
    config.archivers =
        read_archiver_text("Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
    // Points into the vector, so it must be set again whenever config.archivers is replaced.
    config.def_archiver = &config.archivers.front();
  }
  // The eight hex digits of a name are net, then node: 0002000a is net 2, node 10.
  fs::path out(const std::string& name) const { return dir / "out" / name; }
  // Returns the path after the '#': from the first line if that starts with '#', else from the
  // last line that does. With /files/a.zip as the first line and #/x as the second, `at` becomes
  // 13 and the result is /x. Without such a line the test fails and the result is empty.
  std::string bundle_of(const std::string& flow) {
    std::string t = read_all(out(flow));
    size_t at = t.rfind("\n#", t.size() - 1);
    at = t.rfind('#', 0) == 0 ? 0 : (at == std::string::npos ? at : at + 1);
    EXPECT_NE(at, std::string::npos) << flow << ": " << t;
    if (at == std::string::npos) return {};
    return t.substr(at + 1, t.find('\n', at) - at - 1);
  }
};

TEST_F(Route, SendCrashBundlesPacketsAndMergesTheFlowFile) {
  write_file(out("0002000a.out"), packet(A(1, 2, 3), A(1, 2, 10), "one"));
  write_file(out("0002000a.flo"), "/files/a.zip\n");
  route_text("Send Crash 1:2/10\n", "");
  EXPECT_FALSE(fs::exists(out("0002000a.out")));
  EXPECT_FALSE(fs::exists(out("0002000a.flo")));
  const std::string clo = read_all(out("0002000a.clo"));
  EXPECT_NE(clo.find("/files/a.zip\n"), std::string::npos);
  // From 1:2/3 to 1:2/10 the net gives 2 - 2 = 0 and the node 3 - 10 = -7, which is fff9 in 16
  // bits.
  const std::string bundle = bundle_of("0002000a.clo");
  // The bundle base: primary net/node minus the node's.
  EXPECT_NE(bundle.find("/out/0000fff9."), std::string::npos) << bundle;
  EXPECT_TRUE(fs::exists(bundle));
  EXPECT_EQ(read_bytes(bundle)[0], 'P');
  EXPECT_FALSE(fs::exists(out("0002000a.bsy")));

  // A second run on the same day adds to the same bundle.
  write_file(out("0002000a.out"), packet(A(1, 2, 3), A(1, 2, 10), "two"));
  const auto size_before = fs::file_size(bundle);
  route_text("Send Crash 1:2/10\n", "");
  EXPECT_GT(fs::file_size(bundle), size_before);
  EXPECT_EQ(std::count(clo.begin(), clo.end(), '\n'), 2);
}

TEST_F(Route, SendNoArcRenamesOnlyForOtherFlavours) {
  write_file(out("0002000a.out"), packet(A(1, 2, 3), A(1, 2, 10), "one"));
  // The extension .out already means normal flavour, so nothing is renamed; Hold needs .hut.
  route_text("Send Normal NoArc 1:2/10\n", "");
  EXPECT_TRUE(fs::exists(out("0002000a.out")));
  route_text("Send Hold NoArc 1:2/10\n", "");
  EXPECT_FALSE(fs::exists(out("0002000a.out")));
  EXPECT_TRUE(fs::exists(out("0002000a.hut")));
}

TEST_F(Route, BusyNodeIsLeftAlone) {
  const auto pkt = packet(A(1, 2, 3), A(1, 2, 10), "one");
  write_file(out("0002000a.out"), pkt);
  // On a case-sensitive file system only a lookup that ignores case finds this flag.
  write_file(out("0002000A.BSY"), "");  // the mailer's, in upper case
  log_capture log;
  route_text("Send Crash 1:2/10\nChange Normal Hold 1:2/10\nLeave 1:2/10\n", "");
  EXPECT_EQ(read_bytes(out("0002000a.out")), pkt);
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"0002000A.BSY", "0002000a.out"}));
  EXPECT_NE(log.text().find("0002000a.out busy - packet queued"), std::string::npos);
}

TEST_F(Route, RouteStompsForTheTargetAndHostRouteUsesEachNetsHost) {
  write_file(out("0002000a.out"), packet(A(1, 2, 3), A(1, 2, 10), out_test::packed({"ten"})));
  write_file(out("0002000b.out"), packet(A(1, 2, 3), A(1, 2, 11), out_test::packed({"eleven"})));
  write_file(out("0002000b.flo"), "/files/b\n");
  write_file(out("00050007.out"), packet(A(1, 2, 3), A(1, 5, 7), out_test::packed({"five"})));
  route_text("Route Crash NoArc 1:2/0 1:2/All\n", "");
  // Both packets merged into the host's crash packet, headers for 2/0.
  EXPECT_FALSE(fs::exists(out("0002000a.out")));
  EXPECT_FALSE(fs::exists(out("0002000b.out")));
  const auto host = read_bytes(out("00020000.cut"));
  pkt_header h;
  ASSERT_EQ(decode(host, &h), mb::Status::kOk);
  EXPECT_EQ(h.dest_node, 0);
  const std::string body(host.begin(), host.end());
  EXPECT_NE(body.find("ten"), std::string::npos);
  EXPECT_NE(body.find("eleven"), std::string::npos);
  // Without "File" the flow file stays.
  EXPECT_TRUE(fs::exists(out("0002000b.flo")));

  // Without NoArc the packet for 1:5/7 is bundled, and the bundle is listed in the hold flow file
  // of its net's host, 1:5/0.
  route_text("HostRoute Hold World\n", "");
  EXPECT_FALSE(fs::exists(out("00050007.out")));
  EXPECT_FALSE(bundle_of("00050000.hlo").empty());
}

TEST_F(Route, LeaveUnleaveAndChange) {
  write_file(out("0002000a.cut"), packet(A(1, 2, 3), A(1, 2, 10), "x"));
  write_file(out("0002000a.flo"), "/f\n");
  write_file(out("0002000a.req"), "file\n");
  fs::create_directories(out("0002000a.pnt"));
  route_text("Leave 1:2/10\n", "");
  // A left file's extension is n plus the first and last letters of the old one: cut becomes nct,
  // req becomes nrq. The .pnt directory keeps its name.
  EXPECT_EQ(names_in(dir / "out"),
            (std::vector<std::string>{"0002000a.nct", "0002000a.nfo", "0002000a.nrq",
                                      "0002000a.pnt"}));
  route_text("Unleave 1:2/10\n", "");
  EXPECT_EQ(names_in(dir / "out"),
            (std::vector<std::string>{"0002000a.cut", "0002000a.flo", "0002000a.pnt",
                                      "0002000a.req"}));
  write_file(out("0002000a.hlo"), "/g\n");
  write_file(out("0002000a.clo"), "/h\n");
  route_text("Change Hold Crash 1:2/10\n", "");
  EXPECT_FALSE(fs::exists(out("0002000a.hlo")));
  // The crash flow file already existed, so the hold entries are appended after its own.
  EXPECT_EQ(read_all(out("0002000a.clo")), "/h\n/g\n");

  // `to` selects the change: L leave, U unleave, F normal, C crash. Extensions it does not apply
  // to, such as pnt and mo0, come back unchanged; NFO shows that case is ignored and the result is
  // lower case.
  struct {
    const char* ext;
    char to;
    const char* out;
  } cases[] = {{"cut", 'L', "nct"}, {"flo", 'L', "nfo"}, {"req", 'L', "nrq"}, {"z", 'L', "nz"},
               {"pnt", 'L', "pnt"}, {"mo0", 'L', "mo0"}, {"nct", 'U', "cut"}, {"NFO", 'U', "flo"},
               {"nrq", 'U', "req"}, {"nz", 'U', "z"},     {"hut", 'F', "out"}, {"hlo", 'F', "flo"},
               {"out", 'C', "cut"}, {"pnt", 'U', "pnt"}};
  for (const auto& c : cases) EXPECT_EQ(changed_extension(c.ext, c.to), c.out) << c.ext << c.to;
}

TEST_F(Route, PollFilesAndBrokenLines) {
  log_capture log;
  route_text(
      "Poll Crash 1:2/10\n"
      "Poll Express 1:2/11\n"
      "Poll Crash\n"
      "Send Crash\n"
      "Send\n"
      "Change Hold\n"
      "Frobnicate 1:2/3\n"
      "Attach x 1:2/3\n",
      "");
  EXPECT_TRUE(fs::exists(out("0002000a.clo")));
  EXPECT_EQ(fs::file_size(out("0002000a.clo")), 0u);
  const auto poll = read_bytes(out("0002000b.cut"));
  // Unlike the crash poll's empty flow file, this poll is a packet without messages: the header
  // and a two-byte end marker.
  EXPECT_EQ(poll.size(), kPktHeaderSize + 2);
  const std::string t = log.text();
  EXPECT_NE(t.find("Line 3 of route file: Must specify at least one node."), std::string::npos);
  EXPECT_NE(t.find("Err line 4 of route file:  Must specify at least 1 node"), std::string::npos);
  EXPECT_NE(t.find("Err line 5 of route file:  Must specify at least 1 node"), std::string::npos);
  EXPECT_NE(t.find("Line 6 of route cfg: need 2 flavours and at least 1 node"), std::string::npos);
  EXPECT_NE(t.find("Bad cmd in route file (line 7): `Frobnicate'"), std::string::npos);
  EXPECT_EQ(t.find("line 8"), std::string::npos);
}

TEST_F(Route, DosRunsTheRouteFilesCommandOnly) {
  const std::string mark = (dir / "dos-ran").string();
  route_text("Dos touch " + mark + "\n", "");
  EXPECT_TRUE(fs::exists(mark));
}

TEST_F(Route, FailingOrSilentArchiverPutsThePacketBack) {
  // `false` exits with an error, while `true` reports success but writes no archive, so the exit
  // code alone must not count as a finished bundle.
  for (const char* add : {"false %a %f", "true %a %f"}) {
    config.archivers = read_archiver_text(std::string("Archiver BAD\nAdd ") + add +
                                          "\nIdent 0,504b0304\nEnd Archiver\n");
    config.def_archiver = &config.archivers.front();
    const auto pkt = packet(A(1, 2, 3), A(1, 2, 10), "precious");
    write_file(out("0002000a.out"), pkt);
    route_text("Send Crash 1:2/10\n", "");
    std::vector<std::string> back = names_in(dir / "out.vt");
    // The packet returns to the hold area under a new eight-character base name, so its bytes are
    // compared and not its whole name.
    ASSERT_EQ(back.size(), 1u) << add;
    EXPECT_EQ(back[0].substr(8), ".out");
    EXPECT_EQ(read_bytes(dir / "out.vt" / back[0]), pkt);
    EXPECT_FALSE(fs::exists(out("0002000a.clo"))) << add;
    // Empties the hold area so that the next round again finds exactly one file.
    fs::remove(dir / "out.vt" / back[0]);
  }
}

TEST_F(Route, StaleFlagOfAKilledRunIsRemovedOthersStay) {
  // A flag a vortel wrote whose process is gone, one of a live process, and
  // one that is not ours.
  write_file(out("0002000a.bsy"), "vortel 999999 " + plat::host_name() + "\n");
  write_file(out("0002000b.bsy"), "vortel " + std::to_string(plat::process_id()) + " " +
                                      plat::host_name() + "\n");
  write_file(out("0002000c.bsy"), "12345\n");
  // An empty script is enough, as stale flags are removed even with no command to run.
  route_text("", "");
  EXPECT_FALSE(fs::exists(out("0002000a.bsy")));
  EXPECT_TRUE(fs::exists(out("0002000b.bsy")));
  EXPECT_TRUE(fs::exists(out("0002000c.bsy")));
}

}  // namespace
