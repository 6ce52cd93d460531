// Kill safety of *.MSG areas: a writer program (msgfmt_crash_writer) adds,
// replaces and kills messages and moves the high-water mark, under the area
// lock and without, and is killed with SIGKILL at random moments. After each
// kill every message file in the directory must be whole, every operation
// the writer had completed must be there, the one in flight must have
// happened wholly or not at all, and taking the lock must clear the
// writer's leftover temporary file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "msgbase/plexint/crash_content.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

struct Model {
  std::map<uint32_t, uint32_t> serial_of;  // message number -> serial
  uint32_t mark = 0;
};

struct Pending {
  char kind = 0;  // 0 none, else 'a', 'k', 'r', 'h'
  uint32_t x = 0, y = 0;
};

// Applies the completed operations of the log; returns the one in flight.
Pending replay(const std::string& log, Model* m) {
  // A line the kill cut short (a write across a page boundary can stop
  // between pages) was not written: "A 2100" is no record of "A 2100105".
  std::istringstream in(log.substr(0, log.rfind('\n') + 1));
  std::string line;
  Pending p;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    char kind = 0;
    uint32_t x = 0, y = 0;
    w >> kind >> x >> y;
    switch (kind) {
      case 'A': m->serial_of[y] = x; break;
      case 'K': m->serial_of.erase(x); break;
      case 'R': m->serial_of[x] = y; break;
      case 'H': m->mark = x; break;
      case 'X': break;  // the test found the operation in flight not done
      default: p = {kind, x, y}; continue;
    }
    p = {};
  }
  return p;
}

// The serial a stored message carries, when it is whole and as written.
bool whole_message(plexi_area* a, uint32_t n, uint32_t* serial) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
  if (m == nullptr) return false;
  msg_header h{};
  std::string text(a->api->get_text_len(m), '\0'), ctrl(a->api->get_ctrl_len(m), '\0');
  int32_t got = a->api->read_msg(m, &h, 0, uint32_t(text.size()), text.data(),
                                 uint32_t(ctrl.size()), ctrl.data());
  a->api->close_msg(m);
  if (got < 0 || h.subject[0] != 's') return false;
  *serial = static_cast<uint32_t>(std::strtoul(h.subject + 1, nullptr, 10));
  return text == crash::text_for(*serial) + '\0' &&
         std::string(ctrl.c_str()) == crash::ctrl_for(*serial) &&
         std::string(h.to_name) == "Reader " + std::to_string(*serial % 7);
}

TEST(MsgfmtCrash, KilledWriterLeavesWholeMessages) {
  const fs::path dir = fs::temp_directory_path() / ("vt_msgfmt_crash_" + std::to_string(plat::process_id()));
  const fs::path log = dir.string() + ".log";
  fs::remove_all(dir);
  fs::remove(log);
  const std::string writer = std::string(VT_BIN_DIR) + "/msgfmt_crash_writer";
  ASSERT_TRUE(fs::exists(writer)) << "build the msgfmt_crash_writer target";

  std::mt19937 rng(20261216);
  uint32_t next_serial = 1;
  int kills = 0, in_flight_done = 0;
  for (int round = 0; round < 200; ++round) {
    plat::Pid pid;
    ASSERT_TRUE(plat::spawn({writer, dir.string(), log.string(), std::to_string(next_serial),
                             std::to_string(rng())},
                            {}, &pid)
                    .ok());
    plat::sleep_ms(1 + rng() % 12);
    plat::kill_process(pid, plat::kSigKill);
    plat::RunResult r = plat::wait_process(pid);
    ASSERT_NE(r.exit_code, 2) << "the writer reported a failure";
    if (r.signal != 0) ++kills;

    std::string text;
    ASSERT_TRUE(plat::read_file(log.string(), &text).ok() || !fs::exists(log));
    Model model;
    Pending p = replay(text, &model);

    plexi_area* a = MSGOPENAREA(dir.c_str(), PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_MSG);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->api->lock_area(a), 0);
    for (const auto& e : fs::directory_iterator(dir))
      ASSERT_EQ(e.path().extension(), ".msg") << "left behind: " << e.path();

    // Every file there is whole and is what the model (plus the operation
    // in flight) says.
    std::map<uint32_t, uint32_t> found;
    for (uint32_t n = 2; n <= a->high_msg; ++n) {
      if (a->api->msgn_to_uid(a, n) != n) continue;
      uint32_t s = 0;
      ASSERT_TRUE(whole_message(a, n, &s)) << "message " << n << " after round " << round;
      found[n] = s;
    }
    // The log learns how the operation in flight ended, for later rounds.
    std::string outcome = "X";
    const std::map<uint32_t, uint32_t>& want = model.serial_of;
    if (found != want) {
      std::map<uint32_t, uint32_t> with = want;
      if (p.kind == 'a') {
        for (const auto& [n, s] : found)
          if (s == p.x && !want.count(n)) {
            with[n] = s;
            outcome = "A " + std::to_string(s) + " " + std::to_string(n);
          }
      } else if (p.kind == 'k') {
        with.erase(p.x);
        outcome = "K " + std::to_string(p.x);
      } else if (p.kind == 'r') {
        with[p.x] = p.y;
        outcome = "R " + std::to_string(p.x) + " " + std::to_string(p.y);
      }
      ASSERT_EQ(found, with) << "round " << round << ", in flight: " << p.kind << " " << p.x;
      ++in_flight_done;
    }
    uint32_t mark = a->api->get_high_water(a);
    if (mark != model.mark) {
      ASSERT_EQ(p.kind, 'h');
      ASSERT_EQ(mark, p.x);
      outcome = "H " + std::to_string(mark);
      ++in_flight_done;
    }
    a->api->close_area(a);
    std::ofstream(log, std::ios::app) << outcome << "\n";

    // The next writer goes on after the serials used so far.
    next_serial += 100000;
  }
  EXPECT_GT(kills, 150);
  RecordProperty("kills", kills);
  RecordProperty("in_flight_completed", in_flight_done);
  fs::remove_all(dir);
  fs::remove(log);
}

}  // namespace
