// vtconv: copies every message of an area into another area, converting
// between the two formats the message-base library supports (*.MSG and the
// own format), control information and text included.
//
// Exposes vtconv_main (argv without the program name; returns the exit status).
#pragma once

#include <string>
#include <vector>

#include "tools/lib/toolio.h"

namespace tools {

int vtconv_main(const std::vector<std::string>& args, Console& con);

}  // namespace tools
