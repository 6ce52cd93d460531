// vtstat [-d] [config file]: traffic report over the statistics file.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vtstat/vtstat.h"

int main(int argc, char** argv) {
  return tools::vtstat_main(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
