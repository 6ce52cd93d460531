// vtconv <from_name> <from_type> <to_name> <to_type> <default_zone>
#include <vector>

#include "tools/vtconv/vtconv.h"

int main(int argc, char** argv) {
  tools::Console con = tools::program_console();
  return tools::vtconv_main(std::vector<std::string>(argv + 1, argv + argc), con);
}
