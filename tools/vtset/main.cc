// vtset <areaname> [max_msgs [msgs_to_skip [days_to_keep]]]: area limits.
#include <vector>

#include "tools/vtset/vtset.h"

int main(int argc, char** argv) {
  tools::Console con = tools::program_console();
  return tools::vtset_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
