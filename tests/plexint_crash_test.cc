// Kill safety of the own message-base format: a writer program changes an
// area through the shared library (adds, kills, replaces, under the area
// lock and without) and is killed with SIGKILL at random moments. After each
// kill the area is opened through the library (which repairs what the
// writer left half-done) and its files are checked directly: all ten
// invariants hold, every operation the writer had completed is there, and
// the one in flight at the kill either happened wholly or not at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/plexint/crash_content.h"
#include "msgbase/plexint/own_check_testutil.h"
#include "platform/platform.h"
#include "plexint.h"
#include "tests/testkit.h"

namespace {

struct Op {
  char kind = 0;  // 'a' add, 'k' kill, 'r' replace
  uint32_t serial = 0, new_serial = 0;
};

void apply_op(const Op& op, std::vector<uint32_t>* model) {
  auto it = std::find(model->begin(), model->end(), op.serial);
  switch (op.kind) {
    case 'a': model->push_back(op.serial); break;
    case 'k': if (it != model->end()) model->erase(it); break;
    case 'r': if (it != model->end()) *it = op.new_serial; break;
  }
}

// Applies the completed operations of `log` to `model`; returns the
// operation in flight at the kill (kind 0 when none).
Op replay(const std::string& log, std::vector<uint32_t>* model) {
  // A line the kill cut short (a write across a page boundary can stop
  // between pages) was not written: "A 2100" is no record of "A 2100105".
  std::istringstream in(log.substr(0, log.rfind('\n') + 1));
  std::string line;
  Op pending;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    char kind = 0;
    Op op;
    w >> kind >> op.serial;
    if (kind == 'r' || kind == 'R') w >> op.new_serial;
    if (kind >= 'a' && kind <= 'z') {
      op.kind = kind;
      pending = op;
    } else {
      op.kind = static_cast<char>(kind - 'A' + 'a');
      apply_op(op, model);
      pending = Op{};
    }
  }
  return pending;
}

// Waits until the writer has logged its first intent, so that the random
// delay before the kill is spent at work, not starting up: a start costs
// several times the whole delay in a sanitizer build or on a loaded machine.
// Gives up after ten seconds (the writer then died at once, which the
// caller's wait reports).
void wait_for_first_log_line(const std::string& log_path) {
  for (int ms = 0; ms < 10000; ++ms) {
    std::error_code ec;
    if (std::filesystem::file_size(log_path, ec) > 0 && !ec) return;
    plat::sleep_ms(1);
  }
}

TEST(PlexintCrash, KilledWriterLeavesSoundAreaWithEveryCompletedMessage) {
  testkit::TempDir tmp;
  const std::string base = tmp.str() + "/echo";
  plexi_area* created = MSGOPENAREA(base.c_str(), PLEXI_CREATE, PLEXI_TYPE_OWN);
  ASSERT_NE(created, nullptr);
  created->api->close_area(created);

  std::mt19937 rng(20261216);
  std::vector<uint32_t> model;
  int kills = 0, in_flight_done = 0, completed_ops = 0;
  for (int round = 0; round < 220; ++round) {
    const std::string log_path = tmp.str() + "/log" + std::to_string(round);
    plat::Pid pid;
    plat::Status st = plat::spawn({testkit::bin("plexint_crash_writer"), base, log_path,
                                   std::to_string(round * 100000 + 1), std::to_string(rng())},
                                  {}, &pid);
    ASSERT_TRUE(st.ok()) << st.message();
    wait_for_first_log_line(log_path);
    plat::sleep_ms(1 + rng() % 20);
    ASSERT_TRUE(plat::kill_process(pid, plat::kSigKill).ok());
    plat::RunResult rr = plat::wait_process(pid);
    ASSERT_EQ(rr.signal, plat::kSigKill) << "writer ended by itself, exit " << rr.exit_code;
    ++kills;

    std::string log = testkit::read_file(log_path);
    completed_ops += static_cast<int>(std::count(log.begin(), log.end(), '\n')) / 2;
    Op pending = replay(log, &model);

    // The library's own open repairs what the kill left.
    plexi_area* a = MSGOPENAREA(base.c_str(), PLEXI_OPEN, PLEXI_TYPE_OWN);
    ASSERT_NE(a, nullptr) << "round " << round << " err " << _plexierr;
    ASSERT_EQ(a->api->close_area(a), 0);

    owncheck::AreaDump d = owncheck::check_area(base);
    ASSERT_TRUE(d.ok()) << "round " << round << "\n" << d.report();
    std::vector<uint32_t> actual;
    uint32_t last_uid = 0;
    for (const auto& m : d.msgs) {
      uint32_t serial = static_cast<uint32_t>(std::stoul(mb::field_text(m.header.subject).substr(1)));
      actual.push_back(serial);
      ASSERT_EQ(m.text, crash::text_for(serial) + '\0') << "round " << round << " s" << serial;
      ASSERT_EQ(m.ctrl, crash::ctrl_for(serial) + '\0') << "round " << round << " s" << serial;
      ASSERT_GT(m.header.umsgid, last_uid) << "unique ids out of order, round " << round;
      last_uid = m.header.umsgid;
    }
    if (actual != model && pending.kind != 0) {
      std::vector<uint32_t> after = model;
      apply_op(pending, &after);
      if (actual == after) {
        model = after;
        ++in_flight_done;
      }
    }
    ASSERT_EQ(actual, model) << "round " << round << ": a completed operation is missing, "
                             << "or the one in flight is half done";
  }
  EXPECT_GE(kills, 200);
  EXPECT_GT(completed_ops, 500);  // the writer got far enough to be killed mid-work
  RecordProperty("in_flight_completed", in_flight_done);
}

}  // namespace
