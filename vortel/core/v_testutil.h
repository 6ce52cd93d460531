// Helpers shared by the vortel tests: a scratch directory per test, whole
// files written and read back, and the log lines written while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/testkit.h"
#include "vortel/core/v_log.h"

namespace vt_test {

namespace fs = std::filesystem;

// A fresh, empty directory under the system temp dir, removed with it.
using scratch_dir = testkit::TempDir;

// The whole of a file; "" when it cannot be read.
inline std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::string s = read_all(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Writes the whole file, creating its directory when needed.
inline void write_file(const fs::path& p, std::string_view data) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
inline void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  write_file(p, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Collects the log lines written while it lives.
class log_capture {
 public:
  log_capture() : file_(dir_ / "test.log") {
    log_set_level(6);
    log_open(file_);
  }
  ~log_capture() { log_close(); }
  // Everything logged so far.
  std::string text() {
    log_close();
    std::string t = read_all(file_);
    log_open(file_);
    return t;
  }

 private:
  scratch_dir dir_;
  std::string file_;
};

}  // namespace vt_test
