// vortel: the conference processor's entry, command line and run loop.
//
// Exposes the command-line settings (one global record `opts`), the requested
// run modes, the run status gathered from the steps' results that decides the
// exit code, and run(), which main() calls and tests can call.
#pragma once

#include <cstdint>
#include <string>

#include "common/fido_addr.h"
#include "vortel/core/v_options.h"
#include "vortel/scan/v_scan.h"
#include "vortel/toss/v_toss.h"

inline constexpr const char* kVersion = "1.11";

// Run modes, a small bit set.
enum : unsigned {
  MODE_IN = 0x01,      // toss
  MODE_OUT = 0x02,     // scan
  MODE_SQUASH = 0x04,  // pack netmail, process the outbound
  MODE_LINK = 0x08,    // relink reply chains
};

extern options opts;
extern unsigned run_modes;

// What the steps of this run reported; only the entry turns it into the
// exit code.
struct run_status {
  bool limit_hit = false;    // MaxMsgs reached; mail left for the next cycle or run
  bool echo_tossed = false;  // a message went into an area that is not netmail
  bool net_tossed = false;   // a message went into a netmail area
  bool echo_sent = false;    // echomail was queued for at least one node
  int stop_signal = 0;       // SIGTERM, SIGINT or SIGHUP stopped the run
};
extern run_status status;

// Seconds since 1970 at which the message-base library was opened.
extern int64_t run_start;

// The exit code of `st`: 1 when a stop signal ended the run (the run did not
// finish), else 5 limit_hit, 4 echo_tossed, 3 net_tossed, 2 echo_sent, else 0
// (the highest applicable wins).
int exit_code_from(const run_status& st);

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
  toss_result (*toss_mail)(const std::string& echotoss_name, bool resumed, int64_t run_start);
  scan_result (*scan_mail)(const char* echotoss_name, const fido_addr* rescan_node, int64_t run_start);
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
