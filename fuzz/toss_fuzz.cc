// toss_packet on a whole packet file of arbitrary bytes, in a system in a
// temporary directory: the message rules, areas of both formats, the
// duplicate database and the renames. Must never crash, and the packet must
// end up deleted, renamed (.bad, .lng) or left in place.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/scratch_root.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"
#include "vortel/toss/v_toss.h"
#include "vortel/toss/v_toss_msg.h"

namespace fs = std::filesystem;

namespace {

scratch_root scratch;
fs::path root;

void configure() {
  set_config_defaults();
  std::string r = root.string();
  std::string text =
      "Address 2:5020/1 2:5021/1\n"
      "NetFile " + r + "/in\n"
      "Password 2:5020/100 secret\n"
      "KillBlank\n"
      "NetArea NETMAIL " + r + "/msgs/netmail -$\n"
      "BadArea BAD " + r + "/msgs/bad -$\n"
      "DupeArea DUPES " + r + "/msgs/dupes -$\n"
      "EchoArea ECHO.A " + r + "/msgs/echo_a -$ 2:5020/100\n"
      "EchoArea ECHO.B " + r + "/msgs/echo_b -f -x2:5020/3 2:5020/100 2:5020/2\n"
      "EchoArea ECHO.C " + r + "/msgs/echo_c -$ -s -h -$m20 2:5020/100\n";
  cfg_reader rd;
  rd.follow_files = false;
  read_config_text(text, "fuzz.cfg", rd);
  config.msg_buf = 8000;  // the smallest reader, so that long texts are reached
  console_set_quiet(true);
  config.flag2 |= FLAG2_QUIET;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static unsigned long runs = 0;
  if (runs++ % 500 == 0) {
    // A fresh system now and then keeps the areas small and the runs fast.
    root = scratch.get("toss-fuzz");
    scratch.reset();
    fs::create_directories(root / "in");
    fs::create_directories(root / "msgs");
    configure();
  }
  fs::path pkt = root / "in" / "f.pkt";
  {
    std::ofstream out(pkt, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // Secure mode for half of the inputs, chosen by the input itself.
  if (size > 0 && (data[size - 1] & 1))
    config.flag |= FLAG_SECURE;
  else
    config.flag &= static_cast<uint16_t>(~FLAG_SECURE);

  toss_begin();
  zero_area_counts();
  toss_packet(pkt.string(), size > 1 && (data[size - 2] & 1) ? NETFILE_NOECHO : 0);
  toss_end();

  // Whatever became of the packet, clear the inbound for the next input.
  std::error_code ec;
  for (const char* name : {"f.pkt", "f.bad", "f.lng"}) fs::remove(root / "in" / name, ec);
  return 0;
}
