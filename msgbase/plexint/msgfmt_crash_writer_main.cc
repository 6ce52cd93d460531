// msgfmt_crash_writer: a test program that changes a *.MSG area without end,
// through the shared library, until it is killed. msgfmt_crash_test kills
// it at random moments and checks what it left.
//
//   msgfmt_crash_writer DIR LOG FIRST_SERIAL SEED
//
// Message content comes from its serial number (crash_content.h). Before an
// operation the writer appends its intent to LOG, after it the same line in
// upper case with the result; one line is one write:
//   "a S" / "A S N"   add serial S (stored as message N)
//   "k N" / "K N"     kill message N
//   "r N S" / "R N S" replace message N by serial S
//   "h M" / "H M"     set the high-water mark to M
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "crash_content.h"
#include "plexint.h"
#include "platform/platform.h"

namespace {

plat::File g_log;

void log_line(const std::string& line) {
  if (!g_log.write(line + "\n").ok()) std::exit(3);
}

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "msgfmt crash writer: %s failed (err %d)\n", what, _plexierr);
  std::exit(2);
}

void write_content(plexi_area* a, plexi_msg* m, uint32_t serial, bool pieces) {
  if (!crash::write_content(a, m, serial, pieces)) die("write_msg");
}

// A random message number that is there (the area has at least one).
uint32_t some_message(plexi_area* a, std::mt19937& rng) {
  for (;;) {
    uint32_t n = uint32_t(rng() % a->high_msg) + 1;
    if (n != 1 && a->api->msgn_to_uid(a, n) == n) return n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: msgfmt_crash_writer DIR LOG FIRST_SERIAL SEED\n");
    return 1;
  }
  const char* dir = argv[1];
  uint32_t serial = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  if (!g_log.open(argv[2], plat::OpenMode::kAppend).ok()) return 1;

  plexi_area* a = MSGOPENAREA(dir, PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_MSG);
  if (a == nullptr) die("MSGOPENAREA");
  for (;;) {
    bool batch = rng() % 3 == 0;
    int ops = batch ? int(rng() % 10) + 1 : 1;
    if (batch && a->api->lock_area(a) != 0) die("lock_area");
    for (int i = 0; i < ops; ++i) {
      unsigned op = rng() % 100;
      uint32_t others = a->num_msg - (a->api->msgn_to_uid(a, 1) == 1 ? 1 : 0);
      if (others > 60) op = 65;  // keep the area small: kill
      if (op < 55 || others == 0) {
        uint32_t s = serial++;
        log_line("a " + std::to_string(s));
        plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
        if (m == nullptr) die("open_msg create");
        write_content(a, m, s, rng() % 4 == 0);
        uint32_t n = m->msgn;
        if (a->api->close_msg(m) != 0) die("close_msg");
        log_line("A " + std::to_string(s) + " " + std::to_string(n));
      } else if (op < 75) {
        std::string n = std::to_string(some_message(a, rng));
        log_line("k " + n);
        if (a->api->kill_msg(a, uint32_t(std::stoul(n))) != 0) die("kill_msg");
        log_line("K " + n);
      } else if (op < 90) {
        uint32_t n = some_message(a, rng);
        uint32_t s = serial++;
        std::string what = std::to_string(n) + " " + std::to_string(s);
        log_line("r " + what);
        plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, n);
        if (m == nullptr) die("open_msg replace");
        write_content(a, m, s, rng() % 4 == 0);
        if (a->api->close_msg(m) != 0) die("close_msg");
        log_line("R " + what);
      } else {
        std::string mark = std::to_string(a->high_msg);
        log_line("h " + mark);
        if (a->api->set_high_water(a, a->high_msg) != 0) die("set_high_water");
        log_line("H " + mark);
      }
    }
    if (batch && a->api->unlock_area(a) != 0) die("unlock_area");
    if (rng() % 20 == 0) {
      if (a->api->close_area(a) != 0) die("close_area");
      a = MSGOPENAREA(dir, PLEXI_OPEN, PLEXI_TYPE_MSG);
      if (a == nullptr) die("MSGOPENAREA");
    }
  }
}
