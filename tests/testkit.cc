#include "tests/testkit.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testkit {

namespace {

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 rng(rd());
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("vt-test-" + std::to_string(rng()));
    std::error_code ec;
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  if (std::getenv("VT_KEEP_TMP") != nullptr) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string bin(const std::string& name) { return std::string(VT_BIN_DIR) + "/" + name; }

RunResult run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& input, const std::vector<std::string>& env) {
  TempDir io;
  write_file(io / "in", input);
  std::string cmd = "cd " + shell_quote(cwd) + " && env";
  for (const auto& e : env) cmd += " " + shell_quote(e);
  for (const auto& a : argv) cmd += " " + shell_quote(a);
  cmd += " <" + shell_quote((io / "in").string()) + " >" + shell_quote((io / "out").string()) +
         " 2>" + shell_quote((io / "err").string());
  // The shell reports a death by signal as 128 + the signal number.
  int status = std::system(("/bin/sh -c " + shell_quote(cmd + "; exit $?")).c_str());
  RunResult r;
  int code = (status >> 8) & 0xff;
  r.exit_code = code > 128 ? -1 : code;
  r.out = read_file(io / "out");
  r.err = read_file(io / "err");
  return r;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::string s = read_file(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void write_file(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  write_file(p, std::string(bytes.begin(), bytes.end()));
}

}  // namespace testkit
