// A fuzz target's scratch system under the temporary directory, one per
// process, taken away when the fuzzer ends.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/platform.h"

struct scratch_root {
  std::filesystem::path path;

  // Names the directory on first use ("vortel-<what>-<pid>").
  const std::filesystem::path& get(const char* what) {
    if (path.empty())
      path = std::filesystem::temp_directory_path() /
             (std::string("vortel-") + what + "-" + std::to_string(plat::process_id()));
    return path;
  }
  // Empties it (or creates it).
  void reset() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
  }
  ~scratch_root() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};
