// Programs racing for one own-format area, as on a busy system: a library
// writer and vortel tossing a packet store messages, vtset changes a limit,
// while vtpack, vtfix or vtreidx renames new files into place. Whatever
// order they meet in, every message whose writer was told it was stored is
// in the area, a vtset that ended with 0 has its limit in the header, and
// the area is sound. Each program opens the area by its path, so the ones
// that wait for a lock meet the files the others replaced.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "tests/tools_fixture.h"
#include "vortel/toss/v_toss_testutil.h"

namespace {

using namespace toolfix;

plat::Pid start(const std::vector<std::string>& argv, const testkit::TempDir& dir) {
  plat::Pid pid;
  plat::RunOptions opts;
  opts.stdout_to_null = true;
  opts.cwd = dir.str();
  EXPECT_TRUE(plat::spawn(argv, opts, &pid).ok()) << argv[0];
  return pid;
}

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  if (!fs::exists(p)) return out;
  std::string text = testkit::read_file(p), line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return out;
}

TEST(PlexintRaceTest, NoStoredMessageIsLostToPackOrRepair) {
  const int kRounds = 40;
  int tool_ok = 0, writer_ok = 0, vortel_ok = 0, vtset_ok = 0;
  for (int round = 0; round < kRounds; ++round) {
    testkit::TempDir dir;
    SCOPED_TRACE("round " + std::to_string(round) + " in " + dir.str());
    const std::string root = dir.str();
    fs::create_directories(dir / "msgs");
    fs::create_directories(dir / "in");
    testkit::write_file(dir / "compress.cfg", toss_test::kZipArchiver);
    testkit::write_file(dir / "vortel.cfg", toss_test::system_config(root));
    Area a;
    a.add_msgs(150);
    a.add_free(200);  // something for the pack to drop
    a.write(dir / "msgs" / "echo_a");
    std::string vortel_subject = "Tossed " + std::to_string(round);
    testkit::write_bytes(dir / "in" / "r.pkt",
                         toss_test::make_packet({toss_test::echo("ECHO.A", vortel_subject)}));
    // A limit vtpack will not act on: the area holds fewer messages.
    const uint32_t limit = uint32_t(100000 + round);

    // vtreidx, too, renames a new index into place under writers.
    const char* racer = round % 3 == 0 ? "vtpack" : round % 3 == 1 ? "vtfix" : "vtreidx";
    auto tool = start({testkit::bin(racer), "msgs/echo_a"}, dir);
    plat::sleep_ms(round % 4);
    auto writer = start({testkit::bin("plexint_race_writer"), "msgs/echo_a", "writer.log", "W",
                         "4"},
                        dir);
    auto vtset = start({testkit::bin("vtset"), "msgs/echo_a", std::to_string(limit), "0", "0"},
                       dir);
    auto vortel = start({testkit::bin("vortel"), "in"}, dir);

    tool_ok += plat::wait_process(tool).exit_code == 0;
    int writer_rc = plat::wait_process(writer).exit_code;
    int vtset_rc = plat::wait_process(vtset).exit_code;
    int vortel_rc = plat::wait_process(vortel).exit_code;

    std::vector<std::string> want;
    for (int i = 1; i <= 150; ++i) want.push_back("Message " + std::to_string(i));
    for (const auto& s : lines_of(dir / "writer.log")) want.push_back(s);
    writer_ok += writer_rc == 0;
    if (vortel_rc == 4) {
      EXPECT_FALSE(fs::exists(dir / "in" / "r.pkt"));
      want.push_back(vortel_subject);
      ++vortel_ok;
    }
    auto have = subjects(dir / "msgs" / "echo_a.vtd");
    std::multiset<std::string> have_set(have.begin(), have.end());
    for (const auto& s : want) EXPECT_EQ(have_set.count(s), 1u) << s;
    EXPECT_EQ(have.size(), want.size());
    if (vtset_rc == 0) {
      ++vtset_ok;
      EXPECT_EQ(peek_u32(dir / "msgs" / "echo_a.vtd", 124), limit);
    }
    auto info = run_tool("vtinfo", dir, {"msgs/echo_a", "-e"});
    EXPECT_EQ(info.exit_code, 0) << info.out;
  }
  // The race was run, not avoided: every program got through most rounds.
  EXPECT_GT(tool_ok, kRounds / 4);
  EXPECT_GT(writer_ok, kRounds / 2);
  EXPECT_GT(vortel_ok, kRounds / 2);
  EXPECT_GT(vtset_ok, kRounds / 2);
}

}  // namespace
