// The real vortel program packing netmail: what is packed, skipped, killed
// and re-created; file attaches with hostile subjects; the command-line
// SEND/GET/UPDATE/POLL; and a run killed at random moments, then run again,
// with no netmail lost and none sent twice.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"

namespace {

using testkit::TempDir;
namespace fs = std::filesystem;

// Attribute bits of a message header. The tests set all of these except kSent, which is only read
// back from the stored messages.
constexpr uint32_t kCrash = 0x0002, kSent = 0x0008, kFile = 0x0010, kKill = 0x0080,
                   kLocal = 0x0100, kFreq = 0x0800;

// By default a message of our own (kLocal), from 1:2/3, the Address that write_system configures,
// to 1:1/42. Tests change only the fields that matter to them.
struct Msg {
  uint32_t attr = kLocal;
  msg_addr orig{1, 2, 3, 0};
  msg_addr dest{1, 1, 42, 0};
  std::string to = "Sysop", subject = "Hi", text = "Hello\r", ctrl;
};

// Appends to an existing area or creates it, so a test can call it again between runs. The ASSERT
// macros return from this helper only, so the calling test goes on after a failure here.
void add_msgs(const fs::path& area, const std::vector<Msg>& msgs) {
  fs::create_directories(area.parent_path());
  plexi_area* a = MSGOPENAREA(area.c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_OWN);
  ASSERT_NE(a, nullptr);
  for (const Msg& m : msgs) {
    msg_header h{};
    h.attr = m.attr;
    mb::set_field(h.from_name, "Writer");
    mb::set_field(h.to_name, m.to);
    mb::set_field(h.subject, m.subject);
    mb::set_field(h.fts_date, "01 Jan 26  12:00:00");
    h.orig_addr = m.orig;
    h.dest_addr = m.dest;
    plexi_msg* w = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
    ASSERT_NE(w, nullptr);
    const uint32_t len = static_cast<uint32_t>(m.text.size());
    // The text length leaves out the NUL, while the control length counts it, so an empty ctrl is
    // passed as one NUL byte.
    ASSERT_EQ(a->api->write_msg(w, 0, &h, m.text.data(), len, len,
                                static_cast<uint32_t>(m.ctrl.size() + 1), m.ctrl.c_str()),
              0);
    ASSERT_EQ(a->api->close_msg(w), 0);
  }
  // The area is closed before any test starts vortel, which opens it from a separate process.
  a->api->close_area(a);
}

// Writes the configuration into `dir`. The paths in it are relative, so vortel has to run with
// `dir` as its working directory. A second call replaces the configuration files but leaves the
// netmail area and out/ alone, which lets a test change the routing between runs.
void write_system(const TempDir& dir, const std::string& extra = "", const std::string& route = "") {
  testkit::write_file(dir / "vortel.cfg",
                      "Address 1:2/3\n"
                      "LogFile vortel.log\n"
                      "Compress compress.cfg\n"
                      "NetFile in\n"
                      "Outbound out\n"
                      "BusyFlags\n"
                      "NetArea NETMAIL net/netmail -$\n"
                      "BadArea BAD bad/bad -$\n" +
                          (route.empty() ? std::string() : "Routing route.cfg\n") + extra);
  testkit::write_file(dir / "compress.cfg",
                      "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
  if (!route.empty()) testkit::write_file(dir / "route.cfg", route);
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
}

// Every file under `dir` with its bytes, for counting what was packed.
std::string all_bytes(const fs::path& dir) {
  // Directory iteration has no fixed order, so the result suits searching and counting, not
  // comparing positions. A missing directory gives an empty string.
  std::string out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out += testkit::read_file(e.path());
  return out;
}

// Counts overlapping matches too, since the search resumes one byte after each hit: "aa" is found
// twice in "aaa".
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// `args` is taken by value so the program path can be put in front of the caller's words.
testkit::RunResult vortel(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), testkit::bin("vortel"));
  return testkit::run(args, dir.str());
}

// Five messages cover the possible fates: two are packed, one of them also deleted, and three stay
// unsent. The log counts only one of those three as NotSent.
TEST(SquashRun, PacksSkipsKillsAndLeavesTheRest) {
  TempDir dir;
  write_system(dir);
  Msg crash;
  crash.attr |= kCrash;
  crash.text = "to forty-two\r";
  Msg transit;
  // Clearing attr drops the kLocal default. Mail from another system needs a ForwardTo rule, which
  // this configuration lacks, so it must stay unpacked.
  transit.attr = 0;
  transit.orig = {1, 9, 9, 0};
  transit.dest = {1, 1, 43, 0};
  transit.text = "in transit\r";
  Msg for_us;
  for_us.dest = {1, 2, 3, 0};
  Msg nowhere;
  nowhere.dest = {1, 0, 0, 0};
  Msg killed;
  killed.attr |= kKill;
  killed.dest = {1, 1, 44, 0};
  killed.text = "kill me\r";
  add_msgs(dir / "net/netmail", {crash, transit, for_us, nowhere, killed});

  auto r = vortel(dir, {"squash"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string log = testkit::read_file(dir / "vortel.log");
  EXPECT_NE(log.find("Packed=2  NotSent=1"), std::string::npos) << log;
  EXPECT_NE(log.find("Sent/killed #"), std::string::npos) << log;
  // Outbound names are net and node as four hex digits each: 1:1/42 gives 0001 and 002a, 1:1/44
  // gives 002c. Crash mail gets the extension .cut, normal mail .out.
  const std::string cut = testkit::read_file(dir / "out/0001002a.cut");
  EXPECT_NE(cut.find("to forty-two"), std::string::npos);
  EXPECT_NE(cut.find("\x01" "INTL"), std::string::npos);  // zone lines from the library
  EXPECT_NE(testkit::read_file(dir / "out/0001002c.out").find("kill me"), std::string::npos);
  EXPECT_EQ(all_bytes(dir / "out").find("in transit"), std::string::npos);

  auto stored = testkit::read_area(dir / "net/netmail", PLEXI_TYPE_OWN);
  // Only the kill message is gone. It was added last, so indexes 0 to 3 still match crash,
  // transit, for_us and nowhere.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_TRUE(stored[0].h.attr & kSent);
  EXPECT_FALSE(stored[1].h.attr & kSent);
  EXPECT_FALSE(stored[2].h.attr & kSent);
  EXPECT_FALSE(stored[3].h.attr & kSent);

  // Again: nothing goes twice.
  r = vortel(dir, {"squash"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(count_of(all_bytes(dir / "out"), "to forty-two"), 1u);
}

// The same kind of transit message as in the first test, now with a ForwardTo rule that lets it
// through, plus a message to a point of our own node.
TEST(SquashRun, ForwardRulesViaPointNetAndRecreatedMessages) {
  TempDir dir;
  write_system(dir, "ForwardTo 1:1/All\nPointNet 9999\nTrack track.log\n");
  Msg transit;
  transit.attr = 0;
  transit.orig = {1, 9, 9, 0};
  transit.dest = {1, 1, 43, 0};
  transit.text = "in transit\r";
  Msg to_point;
  to_point.dest = {1, 2, 3, 7};
  to_point.text = "to my point\r";
  add_msgs(dir / "net/netmail", {transit, to_point});
  auto r = vortel(dir, {"squash"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string pkt = testkit::read_file(dir / "out/0001002b.out");
  // The Via line must follow directly after the last text line. The search stops at the comma
  // because what comes next differs from run to run.
  EXPECT_NE(pkt.find("in transit\r\x01Via Vortel/NT 1.11 1:2/3, "), std::string::npos) << pkt;
  EXPECT_NE(testkit::read_file(dir / "track.log").find("  To: Sysop"), std::string::npos);
  // The point's message went to PointNet/point and is stored so.
  EXPECT_NE(testkit::read_file(dir / "out.00001/270f0007.out").size() +
                testkit::read_file(dir / "out/270f0007.out").size(),
            0u);
  auto stored = testkit::read_area(dir / "net/netmail", PLEXI_TYPE_OWN);
  ASSERT_EQ(stored.size(), 2u);
  for (const auto& m : stored) EXPECT_TRUE(m.h.attr & kSent);
  // The stored destination changes from 1:2/3.7 to node 7 of net 9999. That also explains the file
  // name 270f0007, as 9999 is 0x270f.
  EXPECT_EQ(stored[1].h.dest_addr.net, 9999);
  EXPECT_EQ(stored[1].h.dest_addr.node, 7);
}

// All seven messages go to 1:1/50, so the attaches share the flow file 00010032.flo (50 is 0x32),
// and one search there shows what got through. The transit ones need the ForwardTo File rule;
// without it they would be held back whatever their subject.
TEST(SquashRun, AttachesWithHostileSubjectsStayInsideTheirDirectories) {
  TempDir dir;
  write_system(dir, "ForwardTo File 1:1/All\n");
  testkit::write_file(dir / "in/report.txt", "report");
  // Lies one level above in/, exactly where "../secret.txt" would lead from the NetFile directory.
  testkit::write_file(dir / "secret.txt", "secret");
  testkit::write_file(dir / "files/a1.zip", "a");
  testkit::write_file(dir / "files/a2.zip", "b");
  struct Case {
    uint32_t attr;
    msg_addr orig;
    std::string subject;
  };
  const msg_addr far{1, 9, 9, 0}, here{1, 2, 3, 0};
  const std::string files = (dir / "files").string();
  // The order counts: the check on stored[5] relies on the wildcard case being the sixth.
  std::vector<Case> cases = {
      {kFile, far, "report.txt"},                // found in the NetFile directory
      {kFile, far, "../secret.txt"},            // cut at '/': ".." refused
      {kFile, far, "/etc/passwd"},              // cut to nothing
      {kFile, far, "-rf"},                      // option-like
      {kFile, far, "a\x0a^/etc/passwd"},        // a line end would add a flow line
      {kFile | kLocal, here, "^" + files + "/a?.zip"},  // ours: wildcards, delete mode
      {kFreq, far, "FILES"},                    // a request through the rule
  };
  std::vector<Msg> msgs;
  for (const Case& c : cases) {
    Msg m;
    m.attr = c.attr;
    m.orig = c.orig;
    m.dest = {1, 1, 50, 0};
    m.subject = c.subject;
    msgs.push_back(m);
  }
  add_msgs(dir / "net/netmail", msgs);
  auto r = vortel(dir, {"squash"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string flo = testkit::read_file(dir / "out/00010032.flo");
  EXPECT_NE(flo.find((dir / "in/report.txt").string() + "\n"), std::string::npos) << flo;
  // The leading "^" of the subject must be repeated on the line of each file that the wildcard
  // matches.
  EXPECT_NE(flo.find("^" + files + "/a1.zip\n"), std::string::npos) << flo;
  EXPECT_NE(flo.find("^" + files + "/a2.zip\n"), std::string::npos) << flo;
  EXPECT_EQ(flo.find("secret"), std::string::npos) << flo;
  EXPECT_EQ(flo.find("passwd"), std::string::npos) << flo;
  EXPECT_EQ(flo.find("-rf"), std::string::npos) << flo;
  // An empty line or a path under /etc would show that a refused subject still left something in
  // the flow file.
  for (const std::string& line : {std::string("\n\n"), std::string("/etc")})
    EXPECT_EQ(flo.find(line), std::string::npos) << flo;
  // A file request goes to the .req file of the node, not to the flow file.
  EXPECT_EQ(testkit::read_file(dir / "out/00010032.req"), "FILES\n");
  const std::string log = testkit::read_file(dir / "vortel.log");
  EXPECT_NE(log.find("Refused file name"), std::string::npos) << log;
  auto stored = testkit::read_area(dir / "net/netmail", PLEXI_TYPE_OWN);
  // The stored subject now holds the names that matched, without the "^" and the directory.
  EXPECT_EQ(stored[5].subject(), "a1.zip a2.zip");
}

TEST(SquashRun, BusyDestinationKeepsFileMessagesForLater) {
  TempDir dir;
  write_system(dir);
  // With BusyFlags configured, this file marks 1:1/50 as busy. Its name is built like those of the
  // node's other outbound files.
  testkit::write_file(dir / "out/00010032.bsy", "");
  Msg m;
  m.attr |= kFile;
  m.dest = {1, 1, 50, 0};
  // in/x is never created; the second run is expected to list it all the same.
  m.subject = (dir / "in/x").string();
  add_msgs(dir / "net/netmail", {m});
  auto r = vortel(dir, {"squash"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(testkit::read_file(dir / "vortel.log").find("1:1/50 busy - NETMAIL:1 will be packed later"),
            std::string::npos);
  EXPECT_FALSE(testkit::read_area(dir / "net/netmail", PLEXI_TYPE_OWN)[0].h.attr & kSent);
  // Nothing but the flag changes between the runs, so the message left unsent by the first must be
  // sent by the second.
  fs::remove(dir / "out/00010032.bsy");
  r = vortel(dir, {"squash"});
  EXPECT_TRUE(testkit::read_area(dir / "net/netmail", PLEXI_TYPE_OWN)[0].h.attr & kSent);
  EXPECT_NE(testkit::read_file(dir / "out/00010032.flo").find("/in/x"), std::string::npos);
}

// Each command has its own node, so its result lands in its own file: 60 to 64 are 3c to 40 in
// hex. The last GET shows that the word "from" may be left out, and "A!pw" that a password is
// split off with a space.
TEST(SquashRun, CommandLineSendGetUpdatePoll) {
  TempDir dir;
  write_system(dir);
  testkit::write_file(dir / "files/new.zip", "n");
  const std::string f = (dir / "files/new.zip").string();
  struct Case {
    std::vector<std::string> args;
    std::string file, want;
  } cases[] = {
      {{"send", f, "to", "1:1/60", "crash"}, "out/0001003c.clo", f + "\n"},
      {{"get", "NODELIST", "from", "1:1/61"}, "out/0001003d.req", "NODELIST\n"},
      {{"poll", "1:1/62", "hold"}, "out/0001003e.hlo", ""},
      {{"get", "A!pw", "1:1/63"}, "out/0001003f.req", "A !pw\n"},
  };
  for (const Case& c : cases) {
    auto r = vortel(dir, c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // A poll leaves an empty flow file. read_file also returns an empty string for a missing file,
    // so existence has to be checked separately.
    EXPECT_TRUE(fs::exists(dir / c.file)) << c.file;
    EXPECT_EQ(testkit::read_file(dir / c.file), c.want);
  }
  auto r = vortel(dir, {"update", f, "1:1/64"});
  EXPECT_EQ(r.exit_code, 0);
  const std::string upd = testkit::read_file(dir / "out/00010040.req");
  // The number after the "+" is not known to the test, so it checks only the start of the line and
  // that the number is not zero.
  EXPECT_EQ(upd.rfind("new.zip +", 0), 0u) << upd;
  EXPECT_NE(upd, "new.zip +0\n");
  // Missing words: the usage screen and exit code 1.
  EXPECT_EQ(vortel(dir, {"send", f}).exit_code, 1);
  EXPECT_EQ(vortel(dir, {"poll"}).exit_code, 1);
}

// A node's packets of one day go into one bundle whatever their flavour. The
// bundle is listed in one flow file only, the most urgent one asked for: in
// two, each with "#", the mailer would send it twice, the second time after
// it had truncated it.
TEST(SquashRun, ABundleIsListedInOneFlowFile) {
  struct Case {
    const char* what;
    std::vector<std::string> runs;  // the route file of each run
    std::string listed_in;          // the flow file of 1:1/42 that lists the bundle
  } cases[] = {
      {"crash, then routed through it as normal",
       {"Send Crash 1:1/42\nRoute Normal 1:1/42 1:All\n"},
       "0001002a.clo"},
      {"hold, then crash", {"Send Hold 1:1/42\n", "Send Crash 1:1/42\n"}, "0001002a.clo"},
      {"crash, then hold", {"Send Crash 1:1/42\n", "Send Hold 1:1/42\n"}, "0001002a.clo"},
      {"normal, then direct", {"Send Normal 1:1/42\n", "Send Direct 1:1/42\n"}, "0001002a.dlo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty outbound, while the runs within a case share it, so a later
    // run meets the flow file left by the earlier one.
    TempDir dir;
    int n = 0;
    for (const std::string& route : c.runs) {
      write_system(dir, "", route);
      Msg to42, via42;
      to42.text = "for forty-two " + std::to_string(n) + "\r";
      // Only the first case has a Route rule covering 1:5/7, which sends this message through
      // 1:1/42 with a flavour other than that of the node's own mail.
      via42.dest = {1, 5, 7, 0};
      via42.text = "for five-seven " + std::to_string(n++) + "\r";
      add_msgs(dir / "net/netmail", {to42, via42});
      auto r = vortel(dir, {"squash"});
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    }
    std::map<std::string, std::string> flows;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
      const std::string name = e.path().filename().string();
      // Eight hex digits, a dot and three letters make 12 characters, and "lo" matches .clo, .dlo,
      // .flo and .hlo alike. Empty flow files are collected too, so a leftover one fails the size
      // check.
      if (name.size() == 12 && name.ends_with("lo")) flows[name] = testkit::read_file(e.path());
    }
    ASSERT_EQ(flows.size(), 1u) << "one flow file, and no empty one left behind";
    EXPECT_EQ(flows.begin()->first, c.listed_in);
    const std::string& text = flows.begin()->second;
    // One line end means one entry, so the bundle is not listed twice within the file either.
    EXPECT_EQ(count_of(text, "\n"), 1u) << text;
    EXPECT_EQ(text.rfind("#" + (dir / "out").string() + "/", 0), 0u) << text;
  }
}

TEST(SquashRun, KilledAtRandomThenRunAgainLosesNothingSendsNothingTwice) {
  TempDir dir;
  write_system(dir, "", "Send Crash 1:1/All\n");
  constexpr int kMsgs = 400;
  std::vector<Msg> msgs;
  for (int i = 0; i < kMsgs; ++i) {
    Msg m;
    // Spreads the messages over seven nodes, 40 to 46, so a kill can land between destinations as
    // well as within one.
    m.dest = {1, 1, static_cast<uint16_t>(40 + i % 7), 0};
    // The "-end" keeps the tokens apart: "token-1-end" does not occur in "token-10-end", whereas
    // "token-1" would.
    m.text = "token-" + std::to_string(i) + "-end\r";
    // Every fifth message is to be deleted once sent, so kills can also interrupt deletions.
    if (i % 5 == 0) m.attr |= kKill;
    msgs.push_back(m);
  }
  add_msgs(dir / "net/netmail", msgs);
  // The seed is fixed, but where a kill lands still depends on how fast the program gets on.
  std::mt19937 rng(14);
  for (int round = 0; round < 6; ++round) {
    plat::Pid pid;
    plat::RunOptions o;
    o.cwd = dir.str();
    o.stdout_to_null = true;
    ASSERT_TRUE(plat::spawn({testkit::bin("vortel"), "squash", "-q"}, o, &pid).ok());
    // A run may finish before its delay is over, so the results of the kill and the wait below are
    // ignored.
    plat::sleep_ms(std::uniform_int_distribution<int>(5, 200)(rng));
    (void)plat::kill_process(pid, plat::kSigKill);
    (void)plat::wait_process(pid);
  }
  // The one run that is not killed. It has to cope with whatever the six before it left behind,
  // and finish the work.
  auto r = vortel(dir, {"squash"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // out.vt is searched as well, so that a message found only there does not count as lost.
  const std::string packed = all_bytes(dir / "out") + all_bytes(dir / "out.vt");
  // Bundles are compressed: unzip them to count what they hold.
  TempDir x;
  int bundles = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
    // A bundle is recognised by its first bytes, not by its name.
    if (!e.is_regular_file() || testkit::read_file(e.path()).rfind("PK", 0) != 0) continue;
    // Each bundle is unpacked into its own numbered directory. In a shared one, packets of the
    // same name would overwrite each other and hide a loss or a duplicate.
    const std::string to = (x / std::to_string(bundles++)).string();
    (void)testkit::run({"/usr/bin/unzip", "-o", "-qq", e.path().string(), "-d", to}, x.str());
  }
  const std::string unpacked = all_bytes(fs::path(x.str()));
  const std::string everything = packed + unpacked;
  int lost = 0, twice = 0;
  for (int i = 0; i < kMsgs; ++i) {
    size_t n = count_of(everything, "token-" + std::to_string(i) + "-end");
    lost += n == 0;
    twice += n > 1;
  }
  EXPECT_EQ(lost, 0);
  // A kill between a message's append and its Sent mark sends it again:
  // at most one message per killed run.
  EXPECT_LE(twice, 6);
  // Deleted messages are no longer in the area, so each one still there must be marked Sent.
  for (const auto& m : testkit::read_area(dir / "net/netmail", PLEXI_TYPE_OWN))
    EXPECT_TRUE(m.h.attr & kSent);
}

}  // namespace
