// vtinfo: the diagnostic dump of an own-format area. Checks the data file's
// base header, the message chain (with the index) and the free chain against
// the format's invariants and prints each field with " (OK)" or a bell and
// what is wrong. Only reads.
//
// Exposes vtinfo_main (the whole program, argv without the program name) and
// vtinfo_check (one area), both returning the exit status: 0 sound, 1 a
// problem (or Esc, or a file that cannot be opened), -1 no readable base
// header. Nothing here ends the process.
#pragma once

#include <string>
#include <vector>

#include "tools/lib/toolio.h"

namespace tools {

enum class InfoMode { kFull, kQuiet, kBugfind, kErrorlevel };

int vtinfo_check(const std::string& area, InfoMode mode, Console& con);
int vtinfo_main(const std::vector<std::string>& args, Console& con);

}  // namespace tools
