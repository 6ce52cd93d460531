// Shared plumbing of the message-base tools: where their screen output goes,
// where keys come from, and the small name rules they have in common.
//
// The tools are libraries of callable functions with thin mains, so that
// tests and fuzz targets can run them without ending the process: nothing
// here (or in a tool's run function) calls exit.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "common/files.h"  // the name helpers: dir_part, cut_extension, extension_of

namespace tools {

// The console of one tool run. Output goes to `out` (stdout in the programs,
// a null sink in fuzz targets); keys come from `key` (27 = Esc).
class Console {
 public:
  explicit Console(std::FILE* out = stdout);
  void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void put(std::string_view text);
  void flush();

  std::FILE* out;
  bool tty = false;          // progress counters are written only to a terminal
  std::function<int()> key;  // one key without echo; end of input gives 27
};

// A console on stdout for the programs: unbuffered, tty test, platform keys.
Console program_console();

// A file of an area: the base path plus `ext` (".vtd"). The existing file
// whose name differs only in letter case is used when the exact one is absent.
std::string area_file(const std::string& base, std::string_view ext);

}  // namespace tools
