// The toss in-process: the rules of the message tosser on
// real packets and real areas, the open-area table, the bad-area re-toss,
// and a disk that fills up while a message is written.
#include "vortel/toss/v_toss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "vortel/base/v_areas_open.h"
#include "vortel/core/v_config.h"
#include "vortel/base/v_dupe.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_testutil.h"
#include "vortel/records/v_resume.h"
#include "vortel/toss/v_toss_msg.h"
#include "vortel/toss/v_toss_testutil.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using toss_test::test_msg;
using toss_test::subjects;

// A system in a scratch directory, configured in-process.
class Toss : public ::testing::Test {
 protected:
  void configure(const std::string& extra = "") {
    close_open_areas();
    save_dupes();
    set_config_defaults();
    vt_test::write_file(dir_ / "compress.cfg", toss_test::kZipArchiver);
    cfg_fatal f = read_config_text(toss_test::system_config(root(), extra), "t.cfg");
    ASSERT_FALSE(f) << f.text;
    ASSERT_FALSE(validate_config()) << "config";
    console_set_quiet(true);
    config.flag2 |= FLAG2_QUIET;
    fs::create_directories(dir_.path() / "in");
    fs::create_directories(dir_.path() / "msgs");
  }
  // The toss keeps its unit record in the current directory.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_.path());
    configure();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    close_open_areas();
    save_dupes();
    console_set_quiet(false);
    set_config_defaults();
  }
  std::string root() const { return dir_.path().string(); }
  std::string area(const char* name) const { return root() + "/msgs/" + name; }
  std::vector<std::string> in_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / "in"))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Writes and tosses one packet; the toss is ended (areas closed).
  void toss(const std::vector<test_msg>& msgs, uint16_t flags = 0,
            const std::string& password = "", fido_addr from = {2, 5020, 100, 0}) {
    toss_raw(toss_test::make_packet(msgs, password, from), flags);
  }
  void toss_raw(const std::vector<uint8_t>& bytes, uint16_t flags = 0) {
    std::string path = root() + "/in/t.pkt";
    vt_test::write_file(path, bytes);
    toss_begin();
    zero_area_counts();
    toss_packet(path, flags);
    toss_end();
  }
  vt_test::scratch_dir dir_;
  fs::path old_cwd_;
  std::string log_file() const { return root() + "/vortel.log"; }
};

using toss_test::echo;

// Where each kind of message ends up, and what it carries there.
TEST_F(Toss, MessageRules) {
  struct Case {
    const char* what;
    std::string extra;  // configuration lines
    uint16_t flags;     // NetFile flags of the packet
    std::vector<test_msg> msgs;
    const char* area;  // where the last message is expected ("" nowhere)
    bool own;
    const char* ctrl_has;  // in its control information ("" skip)
    uint32_t attr_set, attr_clear;
    bool packet_bad;
    const char* also = "";  // another area that holds the same subject
    fido_addr from = {2, 5020, 100, 0};  // the packet's sender
  };
  test_msg transit = echo("ECHO.A", "transit");
  transit.dest = {2, 5020, 7, 0};
  test_msg blank_net;
  blank_net.subject = "blank";
  blank_net.body = "\r\n\x8d\r";
  test_msg attach = blank_net;
  attach.subject = "c:\\files\\nodelist.zip";
  attach.attr = 0x0010;
  attach.dest = {2, 5020, 9, 0};
  test_msg wild_attach = attach;
  wild_attach.subject = "*";
  test_msg stranger = echo("ECHO.A", "stranger");
  stranger.orig = {2, 5020, 55, 0};
  // Names the area's link as its origin, in a packet from a node with no link.
  test_msg posing = echo("ECHO.A", "posing as a link");
  const fido_addr unlinked{2, 5020, 55, 0};
  test_msg pvt = echo("ECHO.A", "private");
  pvt.attr = 0x0001;
  test_msg open = echo("ECHO.A", "public");
  const Case cases[] = {
      {"in transit: the AREA line is not looked at", "", 0, {transit}, "netmail", true,
       "AREA:ECHO.A", 0x0020, 0, false},
      {"blanks inside the tag", "", 0, {echo("ECHO. A", "blanks")}, "echo_a", true, "", 0, 0,
       false},
      {"unknown tag keeps its own AREA kludge", "", 0, {echo("NO.SUCH", "unknown")}, "bad", true,
       "AREA:NO.SUCH", 0, 0, false},
      {"a netmail area's tag is not an echo", "", 0, {echo("NETMAIL", "sneaky")}, "bad", true,
       "AREA:NETMAIL", 0, 0, false},
      {"*.MSG echo area", "", 0, {echo("ECHO.B", "msg format")}, "echo_b", false, "MSGID:", 0, 0,
       false},
      {"blank netmail under KillBlank", "KillBlank\n", 0, {blank_net}, "", true, "", 0, 0, false},
      {"blank netmail kept without KillBlank", "", 0, {blank_net}, "netmail", true, "", 0, 0,
       false},
      {"passing file attach with its file kept", "KillBlank\n", 0, {attach}, "netmail", true, "",
       0x0010, 0, false},
      {"attach name taken as a wildcard is not", "KillBlank\n", 0, {wild_attach}, "", true, "", 0,
       0, false},
      {"-x node", "EchoArea ECHO.X " + root() + "/msgs/echo_x -$ -x2:5020/100 2:5020/100\n", 0,
       {echo("ECHO.X", "excluded")}, "bad", true, "AREA:ECHO.X", 0, 0, false},
      {"secure: packet from a node the area is not linked to", "Secure\n", 0, {posing}, "bad",
       true, "AREA:ECHO.A", 0, 0, false, "", unlinked},
      {"secure: a link forwards mail written elsewhere", "Secure\n", 0, {stranger}, "echo_a",
       true, "", 0, 0, false},
      {"not secure: packet from a node not linked", "", 0, {posing}, "echo_a", true, "", 0, 0,
       false, "", unlinked},
      {"-x node as the packet's sender", "EchoArea ECHO.X " + root() +
       "/msgs/echo_x -$ -x2:5020/55 2:5020/100\n", 0,
       {[&] { test_msg m = posing; m.area = "ECHO.X"; return m; }()}, "bad", true, "AREA:ECHO.X",
       0, 0, false, "", unlinked},
      {"echomail in a NoEcho directory", "", NETFILE_NOECHO, {echo("ECHO.A", "noecho")}, "", true,
       "", 0, 0, true},
      {"duplicate to the dupe area", "", 0, {echo("ECHO.A", "twice"), echo("ECHO.A", "twice")},
       "dupes", true, "AREA:ECHO.A", 0, 0, false, "echo_a"},
      {"-s clears Private", "EchoArea ECHO.S " + root() + "/msgs/echo_s -$ -s 2:5020/100\n", 0,
       {[&] { test_msg m = pvt; m.area = "ECHO.S"; return m; }()}, "echo_s", true, "", 0, 0x0001,
       false},
      {"-h sets Private", "EchoArea ECHO.H " + root() + "/msgs/echo_h -$ -h 2:5020/100\n", 0,
       {[&] { test_msg m = open; m.area = "ECHO.H"; return m; }()}, "echo_h", true, "", 0x0001, 0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.path() / "msgs");
    fs::remove_all(dir_.path() / "in");
    configure(c.extra);
    vt_test::write_file(dir_.path() / "in" / "nodelist.zip", "PK");
    toss(c.msgs, c.flags, "", c.from);
    std::string subject = c.msgs.back().subject.substr(0, 71);
    for (const char* a : {"netmail", "bad", "dupes", "echo_a", "echo_b", "echo_x", "echo_s",
                          "echo_h"}) {
      bool own = std::string(a) != "echo_b";
      auto msgs = toss_test::read_area(area(a), own);
      bool here = std::any_of(msgs.begin(), msgs.end(),
                              [&](const auto& m) { return m.subject() == subject; });
      EXPECT_EQ(here, std::string(a) == c.area || std::string(a) == c.also) << "area " << a;
      if (!here || std::string(a) != c.area) continue;
      const toss_test::stored_msg& m = msgs.back();
      if (*c.ctrl_has) {
        EXPECT_NE(m.ctrl.find(c.ctrl_has), std::string::npos) << m.ctrl;
      }
      if (std::string(a).starts_with("echo")) {
        EXPECT_EQ(m.ctrl.find("AREA:"), std::string::npos);
      }
      EXPECT_EQ(m.h.attr & c.attr_set, c.attr_set);
      EXPECT_EQ(m.h.attr & c.attr_clear, 0u);
      EXPECT_EQ(m.text, c.msgs.back().body) << "text kept whole";
    }
    std::vector<std::string> want = {"nodelist.zip"};
    if (c.packet_bad) want.push_back("t.bad");
    EXPECT_EQ(in_files(), want);
  }
}

TEST_F(Toss, DuplicatesKilledAndCounted) {
  configure("KillDupes\n");
  log_open(log_file());
  toss({echo("ECHO.A", "one"), echo("ECHO.A", "one"), echo("ECHO.A", "two")});
  log_close();
  EXPECT_EQ(subjects(area("echo_a"), true), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(subjects(area("dupes"), true).empty());
  std::string log = vt_test::read_all(log_file());
  EXPECT_NE(log.find("ECHO.A         (Toss=0002  Sent=0000  Dupe=0001)"), std::string::npos) << log;
}

// Packets of a directory are one unit, committed once. A packet with a
// message that cannot be stored (its area cannot be made: a file stands
// where its directory would go) takes its batch back; the batch's packets
// are tossed again one per unit, so only that packet is set aside, and the
// others' messages are stored once, in their order.
TEST_F(Toss, PacketThatCannotBeStoredIsIsolatedFromItsBatch) {
  vt_test::write_file(root() + "/blocker", "not a directory");
  configure("EchoArea BLOCKED " + root() + "/blocker/area -$ 2:5020/100\n");
  log_open(log_file());
  const std::vector<std::vector<test_msg>> packets = {
      {echo("ECHO.A", "a1"), echo("ECHO.B", "b1")},
      {echo("ECHO.A", "a2"), echo("BLOCKED", "x"), echo("ECHO.A", "a3")},
      {echo("ECHO.A", "a4"), echo("ECHO.A", "a1")},  // a duplicate of the first packet's
  };
  for (size_t p = 0; p < packets.size(); ++p) {
    std::string path = root() + "/in/0000000" + std::to_string(p) + ".pkt";
    vt_test::write_file(path, toss_test::make_packet(packets[p]));
    plat::set_mtime(path, 1700000000 + static_cast<int64_t>(p));
  }
  toss_begin();
  toss_pkt_dir(root() + "/in", 0);
  toss_end();
  log_close();
  EXPECT_EQ(in_files(), (std::vector<std::string>{"00000001.bad"}));
  EXPECT_EQ(subjects(area("echo_a"), true), (std::vector<std::string>{"a1", "a4"}));
  EXPECT_EQ(subjects(area("echo_b"), false), (std::vector<std::string>{"b1"}));
  EXPECT_EQ(subjects(area("dupes"), true), (std::vector<std::string>{"a1"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "vortel-toss.jnl"));
  std::string log = vt_test::read_all(log_file());
  EXPECT_NE(log.find("tossed again one by one"), std::string::npos) << log;
}

// A batch tossed grouped by area (the default) and one message after the
// other as the packets hold them (MaxMsgs set) leave every area, the log and
// the inbound the same: echomail of three areas interleaved, duplicates
// within a packet and across packets, unknown areas, netmail, echomail in
// transit, and a damaged packet and one with a message too long between
// clean ones (those two are tossed the ordinary way in both).
TEST_F(Toss, GroupedBatchStoresAndReportsAsTheOrdinaryToss) {
  auto transit = [](test_msg m) {
    m.dest = {2, 5020, 7, 0};
    return m;
  };
  test_msg net;
  net.subject = "net1";
  test_msg too_long = echo("ECHO.A", "long", std::string(140000, 'x') + "\r");
  std::vector<uint8_t> damaged =
      toss_test::make_packet({echo("ECHO.C", "d1"), echo("ECHO.A", "d2"), echo("ECHO.B", "d3")});
  damaged.resize(damaged.size() - 30);
  const std::vector<std::vector<uint8_t>> packets = {
      toss_test::make_packet({echo("ECHO.A", "a1"), echo("ECHO.B", "b1"), echo("NOPE", "u1"),
                              echo("ECHO.C", "c1"), echo("ECHO.A", "a1"), net,
                              echo("ECHO.A", "a2")}),
      toss_test::make_packet({echo("ECHO.C", "c2"), transit(echo("ECHO.B", "t1")),
                              echo("ECHO.B", "b1"), echo("ECHO.A", "a3"), echo("NOPE", "u2")}),
      damaged,
      toss_test::make_packet({echo("ECHO.C", "c1"), echo("ECHO.A", "a4"), too_long,
                              echo("ECHO.B", "b2")}),
      toss_test::make_packet({echo("ECHO.B", "b3"), echo("ECHO.A", "a2"), echo("ECHO.C", "c3"),
                              echo("NOPE", "u3"), echo("ECHO.C", "c2")}),
  };
  struct Outcome {
    std::map<std::string, std::vector<std::string>> areas;
    std::vector<std::string> log;  // without the time stamps
    std::vector<std::string> in;
  };
  auto run = [&](const std::string& extra) {
    fs::remove_all(dir_.path() / "msgs");
    fs::remove_all(dir_.path() / "in");
    fs::remove(log_file());
    configure(extra + "EchoArea ECHO.C " + area("echo_c") + " -$ 2:5020/100\n");
    for (size_t p = 0; p < packets.size(); ++p) {
      std::string path = root() + "/in/0000000" + std::to_string(p) + ".pkt";
      vt_test::write_file(path, packets[p]);
      plat::set_mtime(path, 1700000000 + static_cast<int64_t>(p));
    }
    log_open(log_file());
    toss_begin();
    toss_pkt_dir(root() + "/in", 0);
    toss_end();
    log_close();
    Outcome o;
    for (const char* a : {"echo_a", "echo_c", "netmail", "dupes", "bad"})
      o.areas[a] = subjects(area(a), true);
    o.areas["echo_b"] = subjects(area("echo_b"), false);
    std::istringstream lines(vt_test::read_all(log_file()));
    for (std::string l; std::getline(lines, l);)
      if (size_t at = l.find("VRTL"); at != std::string::npos) o.log.push_back(l.substr(at));
    o.in = in_files();
    return o;
  };
  const Outcome grouped = run("");
  const Outcome ordinary = run("MaxMsgs 60000\n");
  EXPECT_EQ(grouped.areas, ordinary.areas);
  EXPECT_EQ(grouped.log, ordinary.log);
  EXPECT_EQ(grouped.in, ordinary.in);
  // The case is not empty: every kind of copy is there.
  for (const char* a : {"echo_a", "echo_b", "echo_c", "netmail", "dupes", "bad"})
    EXPECT_FALSE(grouped.areas.at(a).empty()) << a;
  EXPECT_EQ(grouped.areas.at("netmail"), (std::vector<std::string>{"net1", "t1"}));
  EXPECT_EQ(grouped.in, (std::vector<std::string>{"00000002.bad", "00000003.lng"}));
}

TEST_F(Toss, AreaBeyondTheTableClosesTheLeastRecentlyUsed) {
  // Areas E0 .. En where n = the table size; E0 is used again after E1, so
  // the area beyond the table pushes out E1, not E0.
  const size_t n = kOpenAreasMin;
  set_open_area_limit(n);
  std::string extra;
  for (size_t i = 0; i <= n; ++i)
    extra += "EchoArea E" + std::to_string(i) + " " + area("e") + std::to_string(i) +
             " -$ 2:5020/100\n";
  configure(extra);
  std::vector<test_msg> msgs;
  auto add = [&](size_t i) {
    msgs.push_back(echo("E" + std::to_string(i), "s" + std::to_string(msgs.size())));
  };
  for (size_t i = 0; i < n; ++i) add(i);
  add(0);
  add(n);
  vt_test::write_file(root() + "/in/t.pkt", toss_test::make_packet(msgs));
  toss_begin();
  toss_packet(root() + "/in/t.pkt", 0);
  EXPECT_EQ(open_area_count(), n);
  plexi_area* e1 = MSGOPENAREA((area("e") + "1").c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
  ASSERT_NE(e1, nullptr);
  EXPECT_EQ(e1->api->lock_area(e1), 0) << "E1 is not held any more";
  e1->api->close_area(e1);
  toss_end();
  EXPECT_EQ(subjects(area("e") + "0", true).size(), 2u);
  EXPECT_EQ(subjects(area("e") + std::to_string(n), true).size(), 1u);
  set_open_area_limit(0);
}

TEST_F(Toss, OpenAreasStayWithinTheirMemoryBudgetAsTheyGrow) {
  // 70 areas fit the budget while empty; interleaved messages make them
  // grow past it while they are open. Tossed in packet order (MaxMsgs), so
  // the table alone keeps what the library holds within the budget, down
  // to its smallest size.
  constexpr size_t kAreas = 70, kEach = 50;
  constexpr size_t kEmpty = 4096, kPerMsg = 12;
  const size_t budget = kOpenAreasMin * kEmpty + 20 * 1024;
  set_open_areas_budget(budget);
  std::string extra = "MaxMsgs 60000\n";
  for (size_t i = 0; i < kAreas; ++i)
    extra += "EchoArea G" + std::to_string(i) + " " + area("g") + std::to_string(i) +
             " -$ 2:5020/100\n";
  configure(extra);
  std::vector<test_msg> msgs;
  for (size_t k = 0; k < kEach; ++k)
    for (size_t i = 0; i < kAreas; ++i)
      msgs.push_back(echo("G" + std::to_string(i), "s" + std::to_string(msgs.size())));
  vt_test::write_file(root() + "/in/t.pkt", toss_test::make_packet(msgs));
  toss_begin();
  toss_packet(root() + "/in/t.pkt", 0);
  size_t held = 0;
  for (const auto& [tag, a] : config.areas)
    if (plexi_area* h = open_handle_of(a.get())) held += kEmpty + size_t{h->high_msg} * kPerMsg;
  EXPECT_TRUE(open_area_count() == kOpenAreasMin || held <= budget + kEmpty + kEach * kPerMsg)
      << open_area_count() << " areas open holding " << held << " bytes";
  toss_end();
  for (size_t i = 0; i < kAreas; ++i)
    EXPECT_EQ(subjects(area("g") + std::to_string(i), true).size(), kEach) << i;
  set_open_areas_budget(0);
}

TEST_F(Toss, RetossMovesWhatNowHasAnArea) {
  toss({echo("LATER.ONE", "first"), echo("NEVER", "stays"), echo("LATER.ONE", "second"),
        echo("ECHO.A", "dup"), echo("ECHO.A", "dup")});
  ASSERT_EQ(subjects(area("bad"), true), (std::vector<std::string>{"first", "stays", "second"}));
  configure("EchoArea LATER.ONE " + area("later") + " -$ 2:5020/100\n");
  pkt_reader reader(config.msg_buf);
  retoss_bad_areas(reader);
  EXPECT_EQ(subjects(area("later"), true), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(subjects(area("bad"), true), (std::vector<std::string>{"stays"}));
  // The dupe area is not re-tossed.
  EXPECT_EQ(subjects(area("dupes"), true), (std::vector<std::string>{"dup"}));
}

// A bundle or packet whose file cannot be deleted after it was taken is never
// taken again: its netmail, which no duplicate check catches, would multiply
// with every run.
TEST_F(Toss, InboundFileThatCannotBeDeletedIsNotTakenAgain) {
  if (!fs::exists("/usr/bin/zip") || !fs::exists("/usr/bin/unzip")) GTEST_SKIP() << "no zip";
  std::string old_cwd = plat::current_dir();
  ASSERT_TRUE(plat::change_dir(root()).ok());  // bundles unpack below the current directory
  for (bool bundle : {true, false}) {
    SCOPED_TRACE(bundle ? "bundle" : "packet");
    fs::remove_all(dir_.path() / "msgs");
    fs::create_directories(dir_.path() / "msgs");
    fs::remove(log_file());
    test_msg net;
    net.subject = "only once";
    std::string file = root() + (bundle ? "/in/0000abcd.mo0" : "/in/t.pkt");
    vt_test::write_file(bundle ? root() + "/p.pkt" : file, toss_test::make_packet({net}));
    if (bundle) {
      ASSERT_EQ(plat::run_program({"zip", "-j", "-q", file, root() + "/p.pkt"}).exit_code, 0);
    }
    auto toss_inbound = [&] {
      toss_begin();
      if (bundle)
        toss_bundle_dir(root() + "/in", 0);
      else
        toss_pkt_dir(root() + "/in", 0);
      toss_end();
    };
    log_open(log_file());
    {
      // The first unlink fails: the file just taken.
      plat::testing::FailWritesAfter undeletable(0, EACCES, plat::testing::kOpRemove, true);
      toss_inbound();
    }
    toss_inbound();
    toss_inbound();
    log_close();
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(subjects(area("netmail"), true), std::vector<std::string>{"only once"});
    std::string log = vt_test::read_all(log_file());
    EXPECT_NE(log.find("Can't delete " + file), std::string::npos) << log;
    EXPECT_NE(log.find(file + " was taken before and is still there; left alone"),
              std::string::npos)
        << log;
    // Once it is gone, the list forgets it.
    fs::remove(file);
    toss_inbound();
    EXPECT_FALSE(fs::exists("vortel-unpack.tmp"));
    EXPECT_FALSE(fs::exists("vortel-taken.lst"));
  }
  ASSERT_TRUE(plat::change_dir(old_cwd).ok());
}

// A stop signal inside a packet: the message in hand is finished, the place
// kept in the resume record, the packet left for the next run. A path that
// does not fit the record is refused with a log line, not cut.
TEST_F(Toss, StopInsideAPacketKeepsItsPlace) {
  for (bool long_path : {false, true}) {
    SCOPED_TRACE(long_path ? "path too long for the record" : "path that fits");
    fs::remove_all(dir_.path() / "msgs");
    fs::create_directories(dir_.path() / "msgs");
    fs::remove(dir_.path() / "max_msgs.dat");
    fs::remove(log_file());
    std::string dir = root() + "/in" + (long_path ? "/" + std::string(130, 'd') : "");
    std::string path = dir + "/t.pkt";
    std::vector<uint8_t> p = toss_test::make_packet(
        {echo("ECHO.A", "one"), echo("ECHO.A", "two"), echo("ECHO.A", "three")});
    vt_test::write_file(path, p);
    EXPECT_EXIT(
        {
          if (!plat::change_dir(root()).ok()) std::exit(2);
          log_open(log_file());
          plat::catch_stop_signals();
          plat::kill_process(plat::Pid{plat::process_id()}, plat::kSigTerm);
          toss_begin();
          zero_area_counts();
          toss_packet(path, NETFILE_NOARC);
          toss_end();
          log_close();
          std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(subjects(area("echo_a"), true), std::vector<std::string>{"one"});
    EXPECT_EQ(vt_test::read_bytes(path), p) << "the packet waits for the next run";
    std::string log = vt_test::read_all(log_file());
    if (long_path) {
      EXPECT_FALSE(fs::exists(dir_.path() / "max_msgs.dat"));
      EXPECT_NE(log.find("Path too long for max_msgs.dat"), std::string::npos) << log;
      EXPECT_NE(log.find(path), std::string::npos);
    } else {
      std::vector<uint8_t> rec = vt_test::read_bytes(dir_.path() / "max_msgs.dat");
      ASSERT_EQ(rec.size(), kResumeRecordSize);
      resume_record r;
      ASSERT_EQ(decode(rec, &r), mb::Status::kOk);
      EXPECT_EQ(r.path, path);
      EXPECT_EQ(r.flags, NETFILE_NOARC);
      size_t after_one = 58 + 14;  // header, then the first message: 14 bytes and five strings
      for (int nul = 0; nul < 5; ++after_one)
        if (p[after_one] == 0) ++nul;
      EXPECT_EQ(r.offset, after_one);
    }
  }
}

}  // namespace
