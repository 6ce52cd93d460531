// vtpack <filespec> | <hollin area file> [area ...]: packs own-format areas.
#include <vector>

#include "tools/vtpack/vtpack.h"

int main(int argc, char** argv) {
  tools::Console con = tools::program_console();
  return tools::vtpack_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
