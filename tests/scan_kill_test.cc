// `vortel out` killed with SIGKILL at random moments while it scans. After
// each kill a normal rerun must have sent every local message to every link
// (no message lost), and every packet left must be whole. A message can go
// twice only when the kill falls between writing its packet and marking it
// sent; the count of such second copies is printed (the receivers' duplicate
// checks drop them).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>

#include "platform/platform.h"
#include "tests/scan_testutil.h"
#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
constexpr int kKills = 8;
constexpr int kPerArea = 400;
const char* const kAreas[] = {"echo_a", "echo_b", "echo_c"};

void make_system(const fs::path& root) {
  fs::remove_all(root);
  for (const char* d : {"in", "out"}) fs::create_directories(root / d);
  std::string cfg = "Address 2:5020/1\nLogFile vortel.log\nCompress compress.cfg\nNetFile in\n"
                    "Outbound out\nBuffers 64 64 64\n"
                    "NetArea NETMAIL msgs/netmail -$\nBadArea BAD msgs/bad -$\n";
  int i = 0;
  for (const char* a : kAreas)
    cfg += "EchoArea AREA." + std::to_string(i++) + " msgs/" + a + " -$ 2:5020/100 2:5020/2\n";
  testkit::write_file(root / "vortel.cfg", cfg);
  testkit::write_file(root / "compress.cfg", "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
  int n = 0;
  for (const char* a : kAreas) {
    std::vector<scan_test::local_msg> msgs;
    for (int k = 0; k < kPerArea; ++k) {
      scan_test::local_msg m;
      m.subject = "m" + std::to_string(n++);
      m.body = std::string(300 + (k * 37) % 900, 'x') + "\r";
      msgs.push_back(m);
    }
    scan_test::post(root / "msgs" / a, PLEXI_TYPE_OWN, msgs);
  }
}

plat::RunResult run_vortel(const fs::path& root) {
  plat::RunOptions ro;
  ro.stdout_to_null = true;
  ro.cwd = root.string();
  return plat::run_program({testkit::bin("vortel"), "out"}, ro);
}

// How long a whole `vortel out` of a fresh system takes (at least 5 ms):
// where the signals are aimed.
long long full_scan_ms(const fs::path& root) {
  make_system(root);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(run_vortel(root).exit_code, 2);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  return std::max<long long>(ms, 5);
}

// `vortel out` started over a fresh system, sent `sig` after a random part
// of `full_ms`; how it ended.
plat::RunResult signalled_scan(const fs::path& root, std::mt19937& rng, long long full_ms, int sig) {
  make_system(root);
  plat::RunOptions ro;
  ro.stdout_to_null = true;
  ro.cwd = root.string();
  plat::Pid pid;
  EXPECT_TRUE(plat::spawn({testkit::bin("vortel"), "out"}, ro, &pid).ok());
  plat::sleep_ms(static_cast<int64_t>(rng() % static_cast<unsigned>(full_ms + 1)));
  plat::kill_process(pid, sig);
  return plat::wait_process(pid);
}

// Copies of each subject per destination node, over the outbound and the
// hold area.
TEST(ScanKill, RerunAfterEachKillSendsEverythingAndMostlyOnce) {
  testkit::TempDir dir;
  fs::path root = dir / "sys";
  auto full_ms = full_scan_ms(root);

  std::mt19937 rng(4242);
  int killed = 0, runs = 0, second_copies = 0;
  const int total = kPerArea * static_cast<int>(std::size(kAreas));
  for (; killed < kKills && runs < 12 * kKills; ++runs) {
    SCOPED_TRACE("run " + std::to_string(runs));
    if (signalled_scan(root, rng, full_ms, plat::kSigKill).signal == plat::kSigKill)
      ++killed;
    else  // done before its kill: the timed run was slow (its sync waited
          // for other programs' writes); aim at the runs as they are
      full_ms = std::max<long long>(full_ms * 3 / 4, 5);

    plat::RunResult rerun = run_vortel(root);
    EXPECT_TRUE(rerun.exit_code == 0 || rerun.exit_code == 2) << rerun.exit_code;
    auto got = scan_test::copies_waiting(root);
    for (uint16_t node : {uint16_t{100}, uint16_t{2}}) {
      for (int n = 0; n < total; ++n) {
        int copies = got[node]["m" + std::to_string(n)];
        ASSERT_GE(copies, 1) << "m" << n << " lost for 2:5020/" << node;
        second_copies += copies - 1;
      }
    }
    // Nothing is left unsent: a third run sends nothing.
    EXPECT_EQ(run_vortel(root).exit_code, 0);
  }
  EXPECT_GE(killed, kKills);
  std::printf("[ kills    ] %d of %d runs killed mid-scan (full scan %lld ms); %d second copies\n",
              killed, runs, static_cast<long long>(full_ms), second_copies);
}

// `vortel in out` killed at random moments: local mail waiting in the areas
// leaves before the first tossed message of each, inside the toss's unit of
// work. After a rerun every local message and every tossed one has gone to
// every link, the tossed ones once. A local message may go twice when the
// kill falls after the unit stood, before its marks were written: counted.
TEST(ScanKill, OnePassRerunSendsWaitingLocalMailAfterEachKill) {
  testkit::TempDir dir;
  fs::path root = dir / "sys";
  constexpr int kPackets = 6, kPerPacket = 30;
  auto make_inbound = [&] {
    for (int p = 0; p < kPackets; ++p) {
      std::vector<toss_test::test_msg> msgs;
      for (int i = 0; i < kPerPacket; ++i) {
        const int n = p * kPerPacket + i;
        toss_test::test_msg m = toss_test::echo("AREA." + std::to_string(n % 3), "t" + std::to_string(n),
                                                "Tossed\r--- \r * Origin: up (2:5020/100)\r"
                                                "SEEN-BY: 5020/100\r\x01PATH: 5020/100\r");
        msgs.push_back(m);
      }
      char name[32];
      std::snprintf(name, sizeof name, "%08x.pkt", p);
      const fs::path path = root / "in" / name;
      vt_test::write_file(path, toss_test::make_packet(msgs));
      plat::set_mtime(path.string(), 1700000000 + p);
    }
  };
  auto run_in_out = [&](plat::Pid* pid) {
    plat::RunOptions ro;
    ro.stdout_to_null = true;
    ro.cwd = root.string();
    if (pid != nullptr) return plat::spawn({testkit::bin("vortel"), "in", "out"}, ro, pid).ok() ? 0 : -1;
    return plat::run_program({testkit::bin("vortel"), "in", "out"}, ro).exit_code;
  };
  make_system(root);
  make_inbound();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_in_out(nullptr), 4);
  long long full_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - t0).count();
  full_ms = std::max<long long>(full_ms, 5);

  std::mt19937 rng(77);
  int killed = 0, runs = 0, second_copies = 0;
  const int locals = kPerArea * static_cast<int>(std::size(kAreas));
  for (; killed < kKills && runs < 12 * kKills; ++runs) {
    SCOPED_TRACE("run " + std::to_string(runs));
    make_system(root);
    make_inbound();
    plat::Pid pid;
    ASSERT_EQ(run_in_out(&pid), 0);
    plat::sleep_ms(static_cast<int64_t>(rng() % static_cast<unsigned>(full_ms + 1)));
    plat::kill_process(pid, plat::kSigKill);
    if (plat::wait_process(pid).signal == plat::kSigKill)
      ++killed;
    else  // done before its kill: the timed run was slow; aim at runs as they are
      full_ms = std::max<long long>(full_ms * 3 / 4, 5);
    const int rc = run_in_out(nullptr);
    EXPECT_TRUE(rc == 0 || rc == 2 || rc == 4) << rc;
    auto got = scan_test::copies_waiting(root);
    for (int n = 0; n < locals; ++n) {
      for (uint16_t node : {uint16_t{100}, uint16_t{2}}) {
        const int copies = got[node]["m" + std::to_string(n)];
        ASSERT_GE(copies, 1) << "local m" << n << " lost for 2:5020/" << node;
        second_copies += copies - 1;
      }
    }
    for (int n = 0; n < kPackets * kPerPacket; ++n)
      ASSERT_EQ(got[2]["t" + std::to_string(n)], 1) << "tossed t" << n << " to 2:5020/2";
    EXPECT_EQ(run_in_out(nullptr), 0) << "nothing left to send";
  }
  EXPECT_GE(killed, kKills);
  std::printf("[ kills    ] %d of %d one-pass runs killed (full run %lld ms); %d second copies\n",
              killed, runs, full_ms, second_copies);
}

}  // namespace

// `vortel out` asked to stop (SIGTERM, as by a mailer or Ctrl-C) at random
// moments: it ends after the area in hand, with what it sent written and
// marked, so that a rerun sends the rest and every message goes exactly once.
TEST(ScanStop, StopEndsBetweenAreasAndEachMessageGoesOnce) {
  testkit::TempDir dir;
  fs::path root = dir / "sys";
  auto full_ms = full_scan_ms(root);

  std::mt19937 rng(777);
  int stopped = 0;
  const int total = kPerArea * static_cast<int>(std::size(kAreas));
  int run = 0;
  for (; stopped < 4 && run < 32; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    plat::RunResult first = signalled_scan(root, rng, full_ms, plat::kSigTerm);
    // Ended by the signal itself: it came before the program could catch it.
    if (first.signal == plat::kSigTerm) continue;
    if (first.exit_code == 1) {
      ++stopped;
      EXPECT_NE(testkit::read_file(root / "vortel.log").find("Stopped by SIGTERM"), std::string::npos);
    } else {  // done before the signal: aim at the runs as they are
      EXPECT_EQ(first.exit_code, 2);
      full_ms = std::max<long long>(full_ms * 3 / 4, 5);
    }
    plat::RunResult rerun = run_vortel(root);
    EXPECT_TRUE(rerun.exit_code == 0 || rerun.exit_code == 2) << rerun.exit_code;
    auto got = scan_test::copies_waiting(root);
    for (uint16_t node : {uint16_t{100}, uint16_t{2}})
      for (int n = 0; n < total; ++n)
        ASSERT_EQ(got[node]["m" + std::to_string(n)], 1) << "m" << n << " for 2:5020/" << node;
  }
  EXPECT_GE(stopped, 4) << "runs that did not end early when asked to stop";
  std::printf("[ stops    ] %d of %d runs stopped mid-scan (aimed within %lld ms)\n", stopped, run,
              static_cast<long long>(full_ms));
}
