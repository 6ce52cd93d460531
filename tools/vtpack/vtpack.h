// vtpack: compacts own-format areas. Copies the live messages of an area back
// to back into a new data file, drops free frames and the messages that the
// area's limits (max_msg, skip_msg, keep_days) remove, rewrites the index and
// puts the new data file in place of the old one.
//
// The areas come from a wildcard naming data files ("/msg/*.vtd", or a bare
// base path whose .vtd exists) or from Hollin 2.x / 3.x area files.
//
// Exposes vtpack_main (the program, argv without the program name; returns
// the exit status) and pack_area (one area). Nothing here ends the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/toolio.h"

namespace tools {

struct PackTotals {
  int64_t old_size = 0;  // data file sizes before packing, summed
  int64_t new_size = 0;  // and after
};

enum class PackResult { kOk, kFailed, kNoMemory };

// Packs the area with base path `base` (files base.vtd, base.vti; temporary
// base.~~~). `now` is the current time in seconds, for keep_days.
PackResult pack_area(const std::string& base, int64_t now, Console& con, PackTotals* totals);

int vtpack_main(const std::vector<std::string>& args, Console& con);

}  // namespace tools
