// Running archivers and other external programs (see v_misc.h).
#include "vortel/core/v_misc.h"

#include "platform/platform.h"
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_log.h"

// Starts external programs in two ways and turns their outcome into a return code. Archiver
// commands are built as an argument vector, run without a shell and reported in the log when the
// result is not 0. A Dos command is logged first and then handed to the shell.
int run_program(const std::vector<std::string>& argv, bool archiver_mode, int* reason) {
  plat::RunOptions ro;
  ro.stdout_to_null = archiver_mode && (cfg().flag & FLAG_QUIETARC) != 0;
  // A run killed mid-archive must not leave the archiver adding to a bundle
  // the next run compresses the same packet into again.
  ro.die_with_parent = true;
  plat::RunResult r = plat::run_program(argv, ro);
  // A program that ran and returned a nonzero exit code leaves the reason at 0; a negative code
  // with no reason of its own becomes kReasonOther.
  if (reason != nullptr) *reason = r.reason != 0 ? r.reason : (r.exit_code < 0 ? plat::kReasonOther : 0);
  return r.exit_code;
}

void report_archiver_error(int result, int reason, const std::string& command) {
  if (result == -1) {
    const char* why = reason == plat::kReasonNotFound       ? "Program not found"
                      : reason == plat::kReasonNoMemory     ? "Not enough memory"
                      : reason == plat::kReasonNoPermission ? "Permission denied"
                      : reason == 9999                      ? "Error writing to swap file"
                                                            : "Can't run archiver";
    log_printf("!Archiver error: %s (%d)", why, reason);
  } else {
    log_printf("!Archiver returned errorlevel %d", result);
  }
  log_printf("!Archiver command was: \"%s\"", command.c_str());
}

int run_archiver(std::string_view tmpl, std::string_view archive, std::string_view file) {
  std::vector<std::string> argv = build_command(archive, file, tmpl);
  int reason = 0;
  int result = run_program(argv, true, &reason);
  if (result != 0) report_archiver_error(result, reason, command_text(argv));
  return result;
}

int run_dos_command(std::string_view command) {
  // An empty command gives 0, like a success, with no log line and no shell.
  if (command.empty()) return 0;
  std::string text(command);
  log_printf("+DOS command: `%s'", text.c_str());
  return plat::run_shell(text).exit_code;
}
