// vtinfo <area name> [-q | -b | -e]: diagnostic dump of an own-format area.
#include <vector>

#include "tools/vtinfo/vtinfo.h"

int main(int argc, char** argv) {
  tools::Console con = tools::program_console();
  return tools::vtinfo_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
