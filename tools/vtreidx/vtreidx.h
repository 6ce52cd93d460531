// vtreidx: rebuilds an own-format area's index file from its messages, read
// through the message-base library in message-number order.
//
// Exposes vtreidx_main (argv without the program name; returns the exit status).
#pragma once

#include <string>
#include <vector>

#include "tools/lib/toolio.h"

namespace tools {

int vtreidx_main(const std::vector<std::string>& args, Console& con);

}  // namespace tools
