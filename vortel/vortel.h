// vortel: the conference processor's entry, command line and run loop.
//
// Exposes the command-line settings (`options`, one global record `opts`),
// the requested run modes, the run-status flags that other modules set and
// that decide the exit code, and run(), which main() calls and tests can call.
#pragma once

#include <cstdint>
#include <string>

#include "common/fido_addr.h"

inline constexpr const char* kVersion = "1.11";

// Each text option holds at most this many characters; longer ones are refused.
inline constexpr size_t kOptionTextMax = 119;

// Run modes, a small bit set.
enum : unsigned {
  MODE_IN = 0x01,      // toss
  MODE_OUT = 0x02,     // scan
  MODE_SQUASH = 0x04,  // pack netmail, process the outbound
  MODE_LINK = 0x08,    // relink reply chains
};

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

extern options opts;
extern unsigned run_modes;

// Run-status flags: set by the toss and the scan, read here for the exit code.
extern uint16_t limit_hit;    // MaxMsgs reached; mail left for the next cycle or run
extern uint16_t echo_tossed;  // a message went into an area that is not netmail
extern uint16_t net_tossed;   // a message went into a netmail area
extern uint16_t echo_sent;    // echomail was queued for at least one node

// Seconds since 1970 at which the message-base library was opened.
extern int64_t run_start;

// The exit code the flags give: 5 limit_hit, 4 echo_tossed, 3 net_tossed,
// 2 echo_sent, else 0 (the highest applicable wins).
int exit_code_from_flags();

// Result of reading the command line.
enum class ParseResult {
  kOk,
  kUnknown,       // unknown switch or word: "Unknown command-line option: `%s'"
  kRescanFormat,  // RESCAN without its two arguments
  kTooLong,       // a switch value longer than kOptionTextMax
};

struct ParseOutcome {
  ParseResult result = ParseResult::kOk;
  const char* bad_arg = nullptr;  // the offending argument for kUnknown/kTooLong
};

// Reads argv[1..argc-1] into `o` and `modes` (modes only gain bits, except
// RESCAN which sets OUT alone). Prints nothing.
ParseOutcome parse_command_line(int argc, char* const* argv, options& o, unsigned& modes);

// The usage screen: first block, "Press <enter> to continue: ", one line of
// input (end of input counts as Enter), an empty line, the second block.
// The caller ends with exit code 1.
void show_usage();

// The steps the mode loop calls, in a table so that the loop's order and its
// MaxMsgs cycles can be checked with recording steps.
struct loop_steps {
  void (*hold_begin_cycle)();
  void (*hold_list_leftovers)();
  void (*toss_mail)(const std::string& echotoss_name, bool resumed, int64_t run_start);
  void (*scan_mail)(const char* echotoss_name, const fido_addr* rescan_node, int64_t run_start);
  void (*squash_netmail)();
  void (*process_outbound)(const char* route_file, const char* sched_tag);
  void (*hold_move_to_outbound)();
  void (*hold_end_cycle)();
  void (*link_mail)(const char* echotoss_name);
  void (*stat_open)();
  void (*stat_close)();
  long (*tossed_total)();
  long (*sent_total)();
};
const loop_steps& real_loop_steps();

// The run loop over `run_modes`, `opts` and `config`: opens and closes the log
// and the statistics file and runs cycles until no MaxMsgs resume is due.
void run_mode_loop(const loop_steps& steps);

// The whole program: banner, command line, configuration, library, the
// special command or the run loop. Returns the exit code; fatal errors end
// the process with 1.
int run(int argc, char** argv);
