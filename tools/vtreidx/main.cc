// vtreidx <area_name>: rebuilds an own-format area's index.
#include <vector>

#include "tools/vtreidx/vtreidx.h"

int main(int argc, char** argv) {
  tools::Console con = tools::program_console();
  return tools::vtreidx_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
