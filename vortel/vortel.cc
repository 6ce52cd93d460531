// vortel's entry: banner, configuration-file search, command line, and the
// order in which the run's steps are called. The steps themselves live in
// their modules; this file decides only what runs and the exit code.
#include "vortel/vortel.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>

#include "common/fido_addr.h"
#include "common/text.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_fatal.h"
#include "vortel/outbound/v_hole.h"
#include "vortel/link/v_link.h"
#include "vortel/core/v_log.h"
#include "vortel/echo/v_export.h"
#include "vortel/echo/v_outbuf.h"
#include "vortel/scan/v_scan.h"
#include "vortel/squash/v_squash.h"
#include "vortel/base/v_stat.h"
#include "vortel/core/v_thunk.h"
#include "vortel/toss/v_toss.h"
#include "vortel/toss/v_toss_msg.h"
#include "vortel/toss/v_toss_unit.h"

options opts;
unsigned run_modes = 0;
run_status status;
int64_t run_start = 0;

int exit_code_from(const run_status& st) {
  if (st.stop_signal != 0) return 1;
  if (st.limit_hit) return 5;
  if (st.echo_tossed) return 4;
  if (st.net_tossed) return 3;
  if (st.echo_sent) return 2;
  return 0;
}

namespace {

// ------------------------------------------------------------ command line

struct ModeWord {
  const char* word;
  unsigned mode;
};
constexpr ModeWord kModeWords[] = {
    {"in", MODE_IN},         {"toss", MODE_IN},     {"out", MODE_OUT},   {"scan", MODE_OUT},
    {"squash", MODE_SQUASH}, {"pack", MODE_SQUASH}, {"link", MODE_LINK},
};

struct CommandWord {
  const char* word;
  uint16_t command;
};
constexpr CommandWord kCommandWords[] = {
    {"get", CMD_GET},   {"request", CMD_GET}, {"update", CMD_UPDATE},
    {"send", CMD_SEND}, {"attach", CMD_SEND}, {"poll", CMD_POLL},
};

// Stores a switch value; false when it is too long to keep.
bool set_option_text(std::string& field, const char* value) {
  if (std::strlen(value) > kOptionTextMax) return false;
  field = value;
  return true;
}

// "vortel.cfg" in the current directory wins (in any letter case, as a
// system moved from DOS may have VORTEL.CFG); else $VORTEL names the file.
// A -c switch, read later, overrides both. False when $VORTEL is too long
// to keep.
bool find_config_file(options& o) {
  if (std::optional<std::string> local = plat::find_case_blind("vortel.cfg")) {
    o.config_name = *local;
    return true;
  }
  std::optional<std::string> env = plat::get_env("VORTEL");
  if (!env || env->empty()) return true;
  if (env->size() > kOptionTextMax) {
    std::printf("The VORTEL environment variable is longer than %zu characters.\n", kOptionTextMax);
    return false;
  }
  o.config_name = *env;
  return true;
}

}  // namespace

ParseOutcome parse_command_line(int argc, char* const* argv, options& o, unsigned& modes) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '-') {
      std::string* text = nullptr;  // the field a switch with a value fills
      // ASCII letters fold to lower case; "-" alone gives ' ', unknown below.
      switch (arg[1] | 0x20) {
        case 'a':
          text = &o.areas_name;
          break;
        case 'c':
          text = &o.config_name;
          break;
        case 'f':
          text = &o.echotoss_name;
          break;
        case 'n':
          text = &o.log_name;
          break;
        case 's':
          text = &o.sched_tag;
          modes |= MODE_SQUASH;
          break;
        case 'l':
          o.leave_packets = 1;
          break;
        case 'm':
          break;  // accepted for old batch files; does nothing
        case 'o':
          o.do_netmail = 0;
          break;
        case 'q':
          o.quiet = true;
          break;
        case 't':
          o.toggle_secure = !o.toggle_secure;
          break;
        case 'u':
          o.toggle_toss_bad = !o.toggle_toss_bad;
          break;
        case 'v':
          o.toggle_statistics = !o.toggle_statistics;
          break;
        case 'z':
          o.no_passthru = true;
          break;
        default:
          return {ParseResult::kUnknown, arg};
      }
      if (text != nullptr && !set_option_text(*text, arg + 2)) return {ParseResult::kTooLong, arg};
      continue;
    }

    bool is_mode = false;
    for (const ModeWord& w : kModeWords) {
      if (text_compare(arg, w.word) == 0) {
        modes |= w.mode;
        is_mode = true;
        break;
      }
    }
    if (is_mode) continue;

    if (text_compare(arg, "rescan") == 0) {
      if (i + 2 >= argc) return {ParseResult::kRescanFormat, arg};
      modes = MODE_OUT;
      if (!set_option_text(o.echotoss_name, argv[i + 1]))
        return {ParseResult::kTooLong, argv[i + 1]};
      o.command = CMD_RESCAN;
      o.command_args = &argv[i + 2];
      return {};
    }

    o.command_args = &argv[i + 1];
    for (const CommandWord& w : kCommandWords) {
      if (text_compare(arg, w.word) == 0) {
        o.command = w.command;
        return {};
      }
    }
    o.command_args = nullptr;
    return {ParseResult::kUnknown, arg};
  }
  return {};
}

void show_usage() {
  std::fputs(
      "VortelMail can be started with any of the following commands:\n"
      "\n"
      "   VORTEL [IN] [OUT] [SQUASH] [LINK] [switches...]\n"
      "\n"
      "       Any or all of the above options may be specified on one command-line.\n"
      "       `IN' instructs Vortel to toss (import) messages.  `OUT' instructs\n"
      "       Vortel to scan (export) messages.  `SQUASH' instructs Vortel to\n"
      "       pack/mash messages in the netmail area.  `LINK' instructs Vortel to\n"
      "       relink reply chains.  Specifying `IN' and `OUT' together turns on\n"
      "       Vortel's one-pass mode.\n"
      "\n"
      "   VORTEL RESCAN <area_tag> <node>              - Rescan area to node\n"
      "   VORTEL SEND <file> [TO] <node> [flavour]     - Attach file to node\n"
      "   VORTEL GET <file> [FROM] <node> [flavour]    - Request file from node\n"
      "   VORTEL UPDATE <file> [FROM] <node> [flavour] - Upd. request file from node\n"
      "   VORTEL POLL <node> [flavour]                 - Poll node\n"
      "\n",
      stdout);
  std::fputs("Press <enter> to continue: ", stdout);
  std::fflush(stdout);
  (void)plat::read_line();
  std::fputs(
      "\n"
      "Command-line arguments supported by Vortel are:\n"
      "\n"
      "   -a<areas_bbs>         - Use <areas_bbs> instead of the default AREAS.BBS\n"
      "   -c<config_file>       - Use <config_file> instead of VORTEL.CFG\n"
      "   -f<echotoss>          - Use <echotoss> to log areas (toss) or to link/scan\n"
      "   -l                    - Leave uncompressed packets in OUTBOUND.VT\n"
      "   -n<log_file>          - Override the log file given in VORTEL.CFG\n"
      "   -o                    - When doing a `squash', process outbound area only\n"
      "   -q                    - Quiet mode.  Suppresses most informational displays\n"
      "   -s<tag>               - Override default scheduling, and run schedule <tag>\n"
      "   -t                    - Toggle secure mode\n"
      "   -u                    - Toggle TossBadMsgs mode\n"
      "   -v                    - Toggle statistics mode\n"
      "   -z                    - Only scan non-passthrough areas\n",
      stdout);
  std::fflush(stdout);
}

namespace {

const char* optional_name(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

// The link step of the run: without a name, a run that tossed links only the
// areas that received mail.
void link_step(const char* echotoss_name) {
  if (run_modes & MODE_IN)
    link_mail(echotoss_name, [](const AREA& a) { return echotoss_marked(a); });
  else
    link_mail(echotoss_name, nullptr);
}

// One cycle: hold-area table, toss, scan, squash, packets to the outbound.
// Returns true when the toss or scan stopped at MaxMsgs and both OUT and
// SQUASH are requested: the outbound has been processed and another cycle
// resumes where this one stopped.
bool run_cycle(const loop_steps& s) {
  s.hold_begin_cycle();
  if (run_modes & (MODE_OUT | MODE_SQUASH)) s.hold_list_leftovers();

  bool resumed = status.limit_hit;
  status.limit_hit = false;

  if ((run_modes & MODE_IN) || run_modes == 0) {
    toss_result t = s.toss_mail(opts.echotoss_name, resumed, run_start);
    status.limit_hit = t.limit_hit;
    status.echo_tossed |= t.echo_tossed;
    status.net_tossed |= t.net_tossed;
    status.echo_sent |= t.echo_sent;
    status.stop_signal = t.stop_signal;
    if (cfg().flag & FLAG_ONEPASS) {
      // What the toss forwarded, staged unit by unit, goes to its hold-area
      // packets once no unit is left to settle; then the rest of the buffer.
      if (!plat::exists(kTossUnitFile)) (void)forward_finish();
      flush_outbuf();
      free_outbuf();
    }
  }
  // A stop: what is done is saved and closed; the rest waits for the next run.
  if (status.stop_signal == 0) status.stop_signal = plat::stop_signal();
  if (status.stop_signal != 0) {
    s.hold_end_cycle();
    return false;
  }

  if ((run_modes & MODE_OUT) && !status.limit_hit) {
    scan_result r = s.scan_mail(optional_name(opts.echotoss_name),
                                opts.command == CMD_RESCAN ? &opts.rescan_node : nullptr, run_start);
    status.limit_hit = r.limit_hit;
    status.echo_sent |= r.echo_sent;
    if (plat::stop_signal() != 0) {
      status.stop_signal = plat::stop_signal();
      s.hold_end_cycle();
      return false;
    }
  }

  if (status.limit_hit && (run_modes & MODE_OUT) && (run_modes & MODE_SQUASH)) {
    s.process_outbound(cfg().route_file.c_str(), opts.sched_tag.c_str());
    s.hold_end_cycle();
    return true;
  }

  if (run_modes & MODE_SQUASH) {
    if (opts.do_netmail) s.squash_netmail();
    s.process_outbound(cfg().route_file.c_str(), opts.sched_tag.c_str());
  }
  if (!opts.leave_packets && !(cfg().flag & FLAG_ARCMAILATTACH)) s.hold_move_to_outbound();
  s.hold_end_cycle();
  return false;
}

}  // namespace

const loop_steps& real_loop_steps() {
  static const loop_steps steps = {
      hold_begin_cycle, hold_list_leftovers,   toss_mail,      scan_mail, squash_netmail,
      process_outbound, hold_move_to_outbound, hold_end_cycle, link_step, stat_open,
      stat_close,       tossed_total,
      [] { return static_cast<long>(outbuf_sent_total()); },
  };
  return steps;
}

void run_mode_loop(const loop_steps& s) {
  log_open(cfg().log_file);
  int64_t begin = plat::now_seconds();
  log_printf("+Begin, Vortel/NT v%s (mem=%ldK - main=%p)", kVersion,
             static_cast<long>(plat::free_memory() / 1024), reinterpret_cast<void*>(&run));
  s.stat_open();

  while (run_cycle(s)) {
  }
  if ((run_modes & MODE_LINK) && !status.limit_hit && status.stop_signal == 0)
    s.link_mail(optional_name(opts.echotoss_name));
  if (status.stop_signal != 0)
    log_printf("!Stopped by %s; what is left waits for the next run",
               plat::signal_name(status.stop_signal).c_str());

  s.stat_close();
  int64_t seconds = plat::now_seconds() - begin;
  if (seconds < 1) seconds = 1;
  long tossed = s.tossed_total();
  long sent = s.sent_total();
  log_printf("+End.  Toss=%ld (%ld/s), sent=%ld (%ld/s), mem=%ldK", tossed,
             static_cast<long>(tossed / seconds), sent, static_cast<long>(sent / seconds),
             static_cast<long>(plat::free_memory() / 1024));
  log_close();
}

namespace {

// -q asks for silence but for errors, the banner included, which comes
// before the command line is parsed.
bool quiet_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && (argv[i][1] | 0x20) == 'q') return true;
  return false;
}

int run_vortel(int argc, char** argv) {
  opts = options{};
  run_modes = 0;
  status = run_status{};

  if (!quiet_asked(argc, argv)) {
    std::printf("\nVORTEL/386  VortelMail Conference Processor, Version %s.\n", kVersion);
    std::printf("FidoNet-technology mail tosser, scanner and packer for Linux.\n\n");
  }
  std::fflush(stdout);
  plat::console_unbuffered();

  if (!find_config_file(opts)) return 1;
  if (argc < 2) {
    show_usage();
    return 1;
  }

  ParseOutcome parsed = parse_command_line(argc, argv, opts, run_modes);
  switch (parsed.result) {
    case ParseResult::kOk:
      break;
    case ParseResult::kUnknown:
      std::printf("Unknown command-line option: `%s'\n", parsed.bad_arg);
      return 1;
    case ParseResult::kRescanFormat:
      std::printf(
          "Error!  Format for RESCAN command is:\n\n"
          "    VORTEL RESCAN <area_tag or echotoss.log> <node>\n");
      return 1;
    case ParseResult::kTooLong:
      std::printf("Command-line argument longer than %zu characters: `%s'\n", kOptionTextMax,
                  parsed.bad_arg);
      return 1;
  }
  console_set_quiet(opts.quiet);

  if (load_configuration(opts, (run_modes & MODE_IN) && (run_modes & MODE_OUT)) != 0) return 1;
  console_set_quiet((cfg().flag2 & FLAG2_QUIET) != 0);
  log_set_level(cfg().log_level);

  if (opts.command == CMD_RESCAN) {
    opts.rescan_node = cfg().def_addr;
    opts.rescan_node.point = 0;
    parse_address(opts.command_args[0], opts.rescan_node, false);
  }

  if (open_message_base(cfg().def_addr.zone) != 0) {
    std::printf("Error initializing Plexi.  Aborting...\n");
    release_config();
    return 1;
  }
  run_start = plat::now_seconds();

  int code = 0;
  if (opts.command != CMD_NONE && opts.command != CMD_RESCAN) {
    code = file_command(opts.command, opts.command_args);
    if (code == kFileCommandUsage) {
      show_usage();
      code = 1;
    }
  } else {
    // From here on a stop signal ends the run at the next safe point.
    plat::catch_stop_signals();
    run_mode_loop(real_loop_steps());
    code = exit_code_from(status);
  }

  close_message_base();
  release_config();
  console_printf("\nVortel/NT: Done!\n");
  console_flush();
  return code;
}

}  // namespace

int run(int argc, char** argv) {
  try {
    return run_vortel(argc, argv);
  } catch (const std::bad_alloc&) {
    fatal_nomem();
  }
}
