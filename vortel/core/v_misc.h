// v_misc: external programs. Running a program without a shell, running an
// archiver command with its error report, and the route file's Dos command
// (run by /bin/sh -c). Commands are built by v_archiver.h.
//
// Reports: archiver failures as '!' log lines (report_archiver_error); Dos
// commands as a '+' log line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vortel/core/v_config.h"

// Runs argv[0] (searched along PATH when it has no '/') with `argv`, waits
// and returns its exit code; -1 when it could not be started or did not end
// normally, with *reason (may be null) set to 1 not found, 5 no memory,
// 6 permission denied, or another code. In archiver mode with QuietArc the
// program's standard output goes to /dev/null.
int run_program(const std::vector<std::string>& argv, bool archiver_mode, int* reason = nullptr);

// "!Archiver error: <why> (<reason>)" or "!Archiver returned errorlevel <n>",
// then "!Archiver command was: "<command>"".
void report_archiver_error(int result, int reason, const std::string& command);

// Builds `tmpl` with `archive` and `file`, runs it in archiver mode and
// reports a failure. Returns the exit code (0 success) or -1.
int run_archiver(std::string_view tmpl, std::string_view archive, std::string_view file);

// The route file's Dos command: when `command` is not empty, logs
// "+DOS command: `<command>'" and runs it through /bin/sh -c. The exit code is
// not reported; it is returned (-1 when the shell could not run).
int run_dos_command(std::string_view command);
