// vtset: shows and changes the three limit fields of an own-format area's
// base header (max_msg, skip_msg, keep_days) directly in its data file.
//
// Exposes vtset_main (argv without the program name; returns the exit status).
#pragma once

#include <string>
#include <vector>

#include "tools/lib/toolio.h"

namespace tools {

int vtset_main(const std::vector<std::string>& args, Console& con);

}  // namespace tools
