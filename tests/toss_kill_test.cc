// `vortel in` killed with SIGKILL at random moments while it tosses. After
// each kill a normal rerun must leave every message of the inbound stored in
// its area at least once, every area sound (vtinfo -e) and no packet behind.
// Duplicates the rerun leaves are counted and printed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

namespace fs = std::filesystem;
using toss_test::test_msg;

constexpr int kPackets = 6;
constexpr int kPerPacket = 30;
constexpr int kKills = 50;

// Areas ECHO.A (own format) and ECHO.B (*.MSG) and some netmail.
std::vector<std::vector<uint8_t>> inbound() {
  std::vector<std::vector<uint8_t>> packets;
  for (int p = 0; p < kPackets; ++p) {
    std::vector<test_msg> msgs;
    for (int i = 0; i < kPerPacket; ++i) {
      int n = p * kPerPacket + i;
      test_msg m;
      m.subject = "m" + std::to_string(n);
      m.area = n % 7 == 0 ? "" : (n % 2 ? "ECHO.A" : "ECHO.B");
      m.kludges = {"MSGID: 2:5020/100 " + std::to_string(1000 + n)};
      m.body = "Text of message " + std::to_string(n) + "\r--- \r * Origin: here (2:5020/100)\r";
      msgs.push_back(m);
    }
    packets.push_back(toss_test::make_packet(msgs));
  }
  return packets;
}

void make_system(const fs::path& root, const std::vector<std::vector<uint8_t>>& packets) {
  fs::remove_all(root);
  vt_test::write_file(root / "compress.cfg", toss_test::kZipArchiver);
  vt_test::write_file(root / "vortel.cfg", toss_test::system_config(root.string()));
  fs::create_directories(root / "msgs");
  for (size_t i = 0; i < packets.size(); ++i) {
    fs::path p = root / "in" / ("0000000" + std::to_string(i) + ".pkt");
    vt_test::write_file(p, packets[i]);
    plat::set_mtime(p.string(), 1700000000 + static_cast<int64_t>(i));
  }
}

plat::RunResult run_vortel(const fs::path& root) {
  plat::RunOptions ro;
  ro.stdout_to_null = true;
  ro.cwd = root.string();
  return plat::run_program({testkit::bin("vortel"), "in"}, ro);
}

TEST(TossKill, RerunAfterEachKillStoresEverything) {
  testkit::TempDir dir;
  fs::path root = dir / "sys";
  auto packets = inbound();

  // How long an undisturbed toss takes here, to spread the kills over it.
  make_system(root, packets);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_vortel(root).exit_code, 4);
  auto full_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - t0).count();
  full_ms = std::max<long long>(full_ms, 5);

  std::mt19937 rng(12345);
  std::map<std::string, int> extra;  // where the rerun left extra copies
  int killed_mid_toss = 0;
  int runs = 0;
  // Until kKills kills have landed while vortel ran (a kill may also come
  // after it ended).
  for (; killed_mid_toss < kKills && runs < 4 * kKills; ++runs) {
    SCOPED_TRACE("run " + std::to_string(runs));
    make_system(root, packets);
    plat::RunOptions ro;
    ro.stdout_to_null = true;
    ro.cwd = root.string();
    plat::Pid pid;
    ASSERT_TRUE(plat::spawn({testkit::bin("vortel"), "in"}, ro, &pid).ok());
    plat::sleep_ms(static_cast<int64_t>(rng() % static_cast<unsigned>(full_ms + 1)));
    plat::kill_process(pid, plat::kSigKill);
    plat::RunResult killed = plat::wait_process(pid);
    if (killed.signal == plat::kSigKill) ++killed_mid_toss;

    plat::RunResult rerun = run_vortel(root);
    EXPECT_TRUE(rerun.exit_code == 0 || rerun.exit_code == 3 || rerun.exit_code == 4)
        << rerun.exit_code;
    EXPECT_TRUE(fs::is_empty(root / "in")) << "every packet tossed and deleted";

    std::map<std::string, int> seen;
    auto count = [&](const std::string& area, bool own, const char* where) {
      for (const std::string& s : toss_test::subjects((root / "msgs" / area).string(), own)) {
        if (++seen[s] > 1) ++extra[where];
      }
    };
    count("echo_a", true, "ECHO.A");
    count("echo_b", false, "ECHO.B");
    count("netmail", true, "NETMAIL");
    std::map<std::string, int> in_own = seen;
    count("dupes", true, "DUPES");
    for (int n = 0; n < kPackets * kPerPacket; ++n)
      ASSERT_GE(in_own["m" + std::to_string(n)], 1) << "m" << n << " lost";
    for (const char* area : {"echo_a", "netmail", "dupes"}) {
      if (!fs::exists(root / "msgs" / (std::string(area) + ".vtd"))) continue;
      plat::RunOptions quiet;
      quiet.stdout_to_null = true;
      EXPECT_EQ(plat::run_program({testkit::bin("vtinfo"), (root / "msgs" / area).string(), "-e"},
                                  quiet)
                    .exit_code,
                0)
          << area << " damaged";
    }
  }
  EXPECT_GE(killed_mid_toss, kKills);
  std::printf("[ kills    ] %d of %d runs killed while vortel ran (full toss %lld ms)\n",
              killed_mid_toss, runs, static_cast<long long>(full_ms));
  for (const auto& [where, n] : extra)
    std::printf("[ extra    ] %d extra copies in %s over all reruns\n", n, where.c_str());
}

}  // namespace
