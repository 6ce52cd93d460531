// vtpack <filespec> | <hollin area file> [area ...]: packs own-format areas.
#include <vector>

#include "platform/platform.h"
#include "tools/vtpack/vtpack.h"

int main(int argc, char** argv) {
  plat::catch_stop_signals();
  tools::Console con = tools::program_console();
  return tools::vtpack_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
