// plexint_crash_writer: a test program that changes an own-format area
// without end, through the shared library, until it is killed. The crash
// test kills it at random moments and checks what it left.
//
//   plexint_crash_writer BASE LOG FIRST_SERIAL SEED
//
// Each message carries a serial number: subject "s<serial>", a text and a
// control line derived from it (crash_content.h). Before an operation the
// writer appends its intent to LOG ("a 17", "k 12", "r 12 18"), after it the
// same line in upper case; a line is one write, so the log tells which
// operations were complete at the kill.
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
  std::fprintf(stderr, "crash writer: %s failed (err %d)\n", what, _plexierr);
  std::exit(2);
}

uint32_t serial_of(plexi_area* a, uint32_t n) {
  plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
  if (m == nullptr) die("open_msg");
  msg_header h{};
  if (a->api->read_msg(m, &h, 0, 0, nullptr, 0, nullptr) < 0) die("read_msg");
  a->api->close_msg(m);
  return static_cast<uint32_t>(std::strtoul(h.subject + 1, nullptr, 10));
}

void write_content(plexi_area* a, plexi_msg* m, uint32_t serial, bool pieces) {
  if (!crash::write_content(a, m, serial, pieces)) die("write_msg");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: plexint_crash_writer BASE LOG FIRST_SERIAL SEED\n");
    return 1;
  }
  const char* base = argv[1];
  uint32_t serial = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)));
  if (!g_log.open(argv[2], plat::OpenMode::kAppend).ok()) return 1;

  plexi_area* a = MSGOPENAREA(base, PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_OWN);
  if (a == nullptr) die("MSGOPENAREA");
  for (;;) {
    bool batch = rng() % 3 == 0;
    int ops = batch ? int(rng() % 15) + 1 : 1;
    if (batch && a->api->lock_area(a) != 0) die("lock_area");
    for (int i = 0; i < ops; ++i) {
      unsigned op = rng() % 100;
      uint32_t num = a->num_msg;
      if (num > 150) op = 70;  // keep the area small: kill
      if (op < 60 || num == 0) {
        uint32_t s = serial++;
        log_line("a " + std::to_string(s));
        plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0);
        if (m == nullptr) die("open_msg create");
        write_content(a, m, s, rng() % 4 == 0);
        if (a->api->close_msg(m) != 0) die("close_msg");
        log_line("A " + std::to_string(s));
      } else if (op < 80) {
        uint32_t n = uint32_t(rng() % num) + 1;
        uint32_t old = serial_of(a, n);
        log_line("k " + std::to_string(old));
        if (a->api->kill_msg(a, n) != 0) die("kill_msg");
        log_line("K " + std::to_string(old));
      } else {
        uint32_t n = uint32_t(rng() % num) + 1;
        uint32_t old = serial_of(a, n);
        uint32_t s = serial++;
        std::string what = std::to_string(old) + " " + std::to_string(s);
        log_line("r " + what);
        plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, n);
        if (m == nullptr) die("open_msg replace");
        write_content(a, m, s, false);
        if (a->api->close_msg(m) != 0) die("close_msg");
        log_line("R " + what);
      }
    }
    if (batch && a->api->unlock_area(a) != 0) die("unlock_area");
    if (rng() % 20 == 0) {
      if (a->api->close_area(a) != 0) die("close_area");
      a = MSGOPENAREA(base, PLEXI_OPEN, PLEXI_TYPE_OWN);
      if (a == nullptr) die("MSGOPENAREA");
    }
  }
}
