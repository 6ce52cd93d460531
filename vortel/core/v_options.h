// v_options: the command-line settings, read before the configuration and
// handed to the configuration loader (the switches that toggle flags) and to
// the entry. Nothing below the entry keeps a reference to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/fido_addr.h"

// Each text option holds at most this many characters; longer ones are refused.
inline constexpr size_t kOptionTextMax = 119;

// Special commands (options::command).
enum : uint16_t {
  CMD_NONE = 0,
  CMD_POLL = 1,
  CMD_GET = 2,   // also REQUEST
  CMD_SEND = 3,  // also ATTACH
  CMD_RESCAN = 4,
  CMD_UPDATE = 5,
};

// Command-line settings, filled before the configuration is read.
struct options {
  std::string echotoss_name;               // -f, or RESCAN's area argument
  std::string config_name = "vortel.cfg";  // -c, else $VORTEL
  std::string areas_name;                  // -a: replaces AreasBBS
  std::string sched_tag;                   // -s: run this schedule
  std::string log_name;                    // -n: replaces LogFile
  uint16_t do_netmail = 1;                 // cleared by -o
  uint16_t leave_packets = 0;              // -l
  uint16_t command = CMD_NONE;
  // The words after the command word (RESCAN: the node word); the vector ends
  // with a null pointer like argv. Null when there is no command.
  char* const* command_args = nullptr;
  fido_addr rescan_node{};  // RESCAN: primary address, point 0

  // Switches that change configuration flags. The configuration reader
  // applies them: quiet sets FLAG2_QUIET, no_passthru sets FLAG2_NOPASSTHRU,
  // and each toggle inverts its flag after the file has been read (so a
  // switch inverts whatever the configuration chooses).
  bool quiet = false;              // -q
  bool no_passthru = false;        // -z
  bool toggle_secure = false;      // -t: FLAG_SECURE
  bool toggle_toss_bad = false;    // -u: FLAG_TOSSBADMSGS
  bool toggle_statistics = false;  // -v: FLAG_STATISTICS
};
