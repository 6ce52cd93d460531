// vtfix <path/name of a damaged area>: rebuilds an own-format area.
#include <vector>

#include "tools/vtfix/vtfix.h"

int main(int argc, char** argv) {
  tools::Console con = tools::program_console();
  return tools::vtfix_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
