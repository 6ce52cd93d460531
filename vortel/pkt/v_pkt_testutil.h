// Test helpers shared by the packet, duplicate and statistics tests: a
// scratch directory and a log file that a test can read back.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_testutil.h"

namespace pkt_test {

namespace fs = std::filesystem;

class scratch_dir {
 public:
  scratch_dir() {
    static int n = 0;
    path_ = fs::temp_directory_path() /
            ("vt-packets-" + std::to_string(plat::process_id()) + "-" + std::to_string(++n));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~scratch_dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const fs::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

inline std::vector<uint8_t> slurp_bytes(const fs::path& p) {
  std::string s = vt_test::read_all(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void spit(const fs::path& p, const void* data, size_t n) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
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
    std::string t = vt_test::read_all(file_);
    log_open(file_);
    return t;
  }

 private:
  scratch_dir dir_;
  std::string file_;
};

}  // namespace pkt_test
