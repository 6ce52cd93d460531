// Helpers shared by the vortel unit tests: a scratch directory per test and
// a whole file read back as a string.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace vt_test {

namespace fs = std::filesystem;

// A fresh, empty directory under the system temp dir named after the test
// that runs (and the process, so that parallel runs do not meet). The
// fixture removes it in TearDown.
inline fs::path scratch_dir(const std::string& prefix) {
  fs::path dir = fs::temp_directory_path() /
                 (prefix + "-" + std::to_string(plat::process_id()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The whole of a file; "" when it cannot be read.
inline std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace vt_test
