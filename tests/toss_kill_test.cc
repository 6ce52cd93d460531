// `vortel in` stopped at random moments while it tosses: SIGKILL (nothing
// of the process survives but what it wrote) and SIGTERM (it stops at the
// next message). After each stop a normal rerun must leave every area
// holding exactly the messages an undisturbed toss stores, in the same
// order — none missing, none twice — every own-format area sound
// (vtinfo -e) and no packet behind. The inbound mixes echomail of two
// areas, netmail, mail for an unknown area (bad) and duplicates, some of a
// message of an earlier packet. Run as `vortel in out`, every echomail
// message is also forwarded to the other links of its area exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "platform/platform.h"
#include "tests/scan_testutil.h"
#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
using toss_test::test_msg;

constexpr int kPackets = 8;
constexpr int kPerPacket = 25;

// Message `n`, its text padded by `pad` bytes.
test_msg message(int n, size_t pad = 0) {
  test_msg m;
  m.subject = "m" + std::to_string(n);
  if (n % 7 == 0)
    m.area = "";  // netmail
  else if (n % 11 == 3)
    m.area = "NO.SUCH.AREA";  // bad
  else
    m.area = n % 2 ? "ECHO.A" : "ECHO.B";
  m.kludges = {"MSGID: 2:5020/100 " + std::to_string(1000 + n)};
  m.body = "Text of message " + std::to_string(n) + "\r" + std::string(pad, 'x') +
           "\r--- \r * Origin: here (2:5020/100)\r"
           "SEEN-BY: 5020/100\r\x01PATH: 5020/100\r";
  return m;
}

// `count` packets of `per_packet` messages (and their second copies), the
// texts padded by `pad` bytes.
std::vector<std::vector<uint8_t>> inbound(int count = kPackets, int per_packet = kPerPacket,
                                          size_t pad = 0) {
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < count; ++p) {
    std::vector<test_msg> msgs;
    for (int i = 0; i < per_packet; ++i) {
      int n = p * per_packet + i;
      msgs.push_back(message(n, pad));
      // Now and then a second copy: of a message of this packet, or of one
      // a packet or two before.
      if (n % 9 == 4 && !message(n - 20 > 0 ? n - 20 : n).area.empty())
        msgs.push_back(message(n - 20 > 0 ? n - 20 : n, pad));
    }
    packets.push_back(toss_test::make_packet(msgs));
  }
  return packets;
}

void make_system(const fs::path& root, const std::vector<std::vector<uint8_t>>& packets,
                 const std::string& extra) {
  fs::remove_all(root);
  vt_test::write_file(root / "compress.cfg", toss_test::kZipArchiver);
  vt_test::write_file(root / "vortel.cfg", toss_test::system_config(root.string(), extra));
  fs::create_directories(root / "msgs");
  for (size_t i = 0; i < packets.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08zx.pkt", i);
    fs::path p = root / "in" / name;
    vt_test::write_file(p, packets[i]);
    plat::set_mtime(p.string(), 1700000000 + static_cast<int64_t>(i));
  }
}

// `vortel in`, or with `one_pass` `vortel in out`.
std::vector<std::string> command(bool one_pass) {
  std::vector<std::string> argv{testkit::bin("vortel"), "in"};
  if (one_pass) argv.push_back("out");
  return argv;
}

plat::RunResult run_vortel(const fs::path& root, bool one_pass) {
  plat::RunOptions ro;
  ro.stdout_to_null = true;
  ro.cwd = root.string();
  return plat::run_program(command(one_pass), ro);
}

// Forwarded copies of each subject per destination node, over the outbound
// and the hold area.
bool staged_left(const fs::path& root) {
  if (!fs::exists(root / "out.vt")) return false;
  for (const auto& e : fs::directory_iterator(root / "out.vt"))
    if (e.path().filename().string().ends_with("~")) return true;
  return false;
}

struct area_ref {
  const char* dir;
  bool own;
};
constexpr area_ref kAreas[] = {
    {"echo_a", true}, {"echo_b", false}, {"netmail", true}, {"dupes", true}, {"bad", true}};

// The subjects of every area, in message order.
std::map<std::string, std::vector<std::string>> contents(const fs::path& root) {
  std::map<std::string, std::vector<std::string>> out;
  for (const area_ref& a : kAreas)
    out[a.dir] = toss_test::subjects((root / "msgs" / a.dir).string(), a.own);
  return out;
}

// Stops vortel with `sig` at random moments, reruns it after each stop and
// compares every area with `want`, until `stops` stops have landed while it
// ran. A batch toss is short, so on a loaded machine many runs end before
// their stop arrives: up to twelve runs per stop are tried. `extra` is added
// to the configuration; `one_pass` runs `vortel in out` and compares the
// forwarded copies as well; `packets` is the inbound.
void stop_and_rerun(int sig, int stops, unsigned seed, const std::string& extra,
                    bool one_pass = false,
                    const std::vector<std::vector<uint8_t>>& packets = inbound()) {
  testkit::TempDir dir;
  fs::path root = dir / "sys";

  // The manifest: what an undisturbed toss stores, and how long it takes here.
  make_system(root, packets, extra);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_vortel(root, one_pass).exit_code, 4);
  long long full_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0).count();
  full_ms = std::max<long long>(full_ms, 5);
  const auto want = contents(root);
  const auto want_sent = scan_test::copies_waiting(root);
  if (one_pass) {
    ASSERT_FALSE(want_sent.empty()) << "nothing forwarded: the inbound misses a case";
  }
  for (const char* a : {"echo_a", "echo_b", "netmail", "dupes", "bad"})
    ASSERT_FALSE(want.at(a).empty()) << a << " receives nothing: the inbound misses a case";

  std::mt19937 rng(seed);
  int landed = 0;
  int runs = 0;
  for (; landed < stops && runs < 12 * stops; ++runs) {
    SCOPED_TRACE("run " + std::to_string(runs));
    make_system(root, packets, extra);
    plat::RunOptions ro;
    ro.stdout_to_null = true;
    ro.cwd = root.string();
    plat::Pid pid;
    ASSERT_TRUE(plat::spawn(command(one_pass), ro, &pid).ok());
    plat::sleep_ms(static_cast<int64_t>(rng() % static_cast<unsigned>(full_ms + 1)));
    plat::kill_process(pid, sig);
    plat::RunResult stopped = plat::wait_process(pid);
    if (stopped.signal == sig || stopped.exit_code == 1) {
      ++landed;
    } else {
      // Done before its stop: the timed run was slow (a sync waiting for
      // other programs' writes); aim the stops at the runs as they are.
      full_ms = std::max<long long>(full_ms * 3 / 4, 5);
    }

    plat::RunResult rerun = run_vortel(root, one_pass);
    EXPECT_TRUE(rerun.exit_code == 0 || rerun.exit_code == 3 || rerun.exit_code == 4)
        << rerun.exit_code;
    ASSERT_TRUE(fs::is_empty(root / "in")) << "every packet tossed and deleted";
    EXPECT_FALSE(fs::exists(root / "vortel-toss.jnl"));
    auto got = contents(root);
    for (const area_ref& a : kAreas) ASSERT_EQ(got[a.dir], want.at(a.dir)) << a.dir;
    ASSERT_EQ(scan_test::copies_waiting(root), want_sent) << "each message forwarded once";
    EXPECT_FALSE(staged_left(root));
    for (const area_ref& a : kAreas) {
      if (!a.own) continue;
      plat::RunOptions quiet;
      quiet.stdout_to_null = true;
      EXPECT_EQ(
          plat::run_program({testkit::bin("vtinfo"), (root / "msgs" / a.dir).string(), "-e"}, quiet)
              .exit_code,
          0)
          << a.dir << " damaged";
    }
  }
  EXPECT_GE(landed, stops);
  std::printf("[ stops    ] %d of %d runs stopped while vortel ran (aimed within %lld ms)\n",
              landed, runs, full_ms);
}

// The sanitizer build runs every program several times slower: there the
// stops look for memory faults on the paths of a stop and a rerun, which a
// tenth of them reach as well; the full counts are the ordinary build's.
#ifdef VT_SANITIZED
constexpr int kStopDivisor = 10;
#else
constexpr int kStopDivisor = 1;
#endif

int stop_count(int n) { return std::max(n / kStopDivisor, 2); }

// A kill loses only what the process had not yet written: syncing changes
// nothing about it, and without the syncs 200 kills take a fraction of the
// time. The order of writes is the same either way.
TEST(TossKill, EveryMessageOnceAfterSigkillAndRerun) {
  stop_and_rerun(plat::kSigKill, stop_count(200), 12345, "NoFlush\n");
}

TEST(TossKill, EveryMessageOnceAfterSigkillAndRerunFlushing) {
  stop_and_rerun(plat::kSigKill, stop_count(10), 4242, "");
}

TEST(TossKill, EveryMessageOnceAfterSigtermAndRerun) {
  stop_and_rerun(plat::kSigTerm, stop_count(20), 777, "");
}

// One-pass: what a unit forwards stands or falls with what it stores.
TEST(TossKill, EveryMessageForwardedOnceAfterSigkillAndRerun) {
  stop_and_rerun(plat::kSigKill, stop_count(100), 31337, "NoFlush\n", true);
}

TEST(TossKill, EveryMessageForwardedOnceAfterSigkillAndRerunFlushing) {
  stop_and_rerun(plat::kSigKill, stop_count(10), 2718, "", true);
}

// More packets than one unit takes, and an outbound buffer that fills many
// times a unit: the forwards of several units, some standing and one taken
// back, in the same staged packets.
TEST(TossKill, EveryMessageForwardedOnceOverSeveralUnits) {
  stop_and_rerun(plat::kSigKill, stop_count(30), 1618, "NoFlush\nBuffers 64 16 64\n", true,
                 inbound(600, 2, 1000));
}

}  // namespace
