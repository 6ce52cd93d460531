// plexint_race_writer: a test program that stores messages into an
// own-format area through the shared library while other programs pack,
// repair or change the same area, to show that no write reported as done
// is lost.
//
//   plexint_race_writer BASE LOG PREFIX COUNT
//
// Message i (1..COUNT) has the subject "PREFIX-i". The area is opened anew
// for each message (mode 2, opening by path, as vortel does per packet),
// the message written, the area closed; only when open_msg, write_msg,
// close_msg and close_area all reported success is "PREFIX-i" appended to
// LOG. Ends with 0 when every message was stored, 2 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plexint.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: plexint_race_writer BASE LOG PREFIX COUNT\n");
    return 1;
  }
  plat::File log;
  if (!log.open(argv[2], plat::OpenMode::kAppend).ok()) return 1;
  int count = std::atoi(argv[4]);
  int failed = 0;
  for (int i = 1; i <= count; ++i) {
    std::string subject = std::string(argv[3]) + "-" + std::to_string(i);
    plexi_area* a = MSGOPENAREA(argv[1], PLEXI_OPEN_OR_CREATE, PLEXI_TYPE_OWN);
    if (a == nullptr) {
      ++failed;
      continue;
    }
    bool ok = false;
    if (plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_CREATE, 0)) {
      msg_header h{};
      std::strncpy(h.from_name, "Race Writer", sizeof h.from_name);
      std::strncpy(h.to_name, "All", sizeof h.to_name);
      std::strncpy(h.subject, subject.c_str(), sizeof h.subject - 1);
      h.date_written = h.date_arrived = 0x5A210021;
      std::string text = "Text of " + subject + ".\r";
      int rc = a->api->write_msg(m, 0, &h, text.c_str(), uint32_t(text.size() + 1),
                                 uint32_t(text.size() + 1), 0, nullptr);
      ok = a->api->close_msg(m) == 0 && rc == 0;
    }
    if (a->api->close_area(a) != 0) ok = false;
    if (ok) {
      if (!log.write(subject + "\n").ok()) return 1;
    } else {
      ++failed;
    }
  }
  return failed == 0 ? 0 : 2;
}
