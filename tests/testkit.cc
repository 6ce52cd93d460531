/*
 * Gives tests scratch directories, runs programs with their output captured, and reads message
 * areas back through the library. Each run keeps its input and output files in a TempDir of its
 * own, so they never mix with the directory under test. Failures show in different ways: setting
 * up a directory or writing a file throws, reading a missing file gives an empty string, and an
 * unreadable area or message is recorded as a test failure.
 */
#include "tests/testkit.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testkit {

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: it's becomes 'it'\''s'. run() quotes twice, once per
// word and once for the whole command.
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
    // create_directory returns false for an existing directory, so a name already taken just leads
    // to another try.
    if (fs::create_directory(p, ec)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  if (std::getenv("VT_KEEP_TMP") != nullptr) return;
  // Errors are collected and ignored, because a destructor must not throw.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string bin(const std::string& name) { return std::string(VT_BIN_DIR) + "/" + name; }

bool have_program(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
    if (fs::exists(fs::path(dir) / name)) return true;
  return false;
}

std::string crashmail_prefs_head(const fs::path& root, const std::string& aka) {
  for (const char* d : {"log", "in", "out", "tmp", "pkt", "mb", "w"}) fs::create_directories(root / d);
  const std::string r = root.string();
  return "SYSOP \"Test Sysop\"\n"
         "LOGFILE \"" + r + "/log/crashmail.log\"\n"
         "LOGLEVEL 3\n"
         "DUPEFILE \"" + r + "/log/dupes\" 200000\n"
         "DUPEMODE BAD\n"
         "INBOUND \"" + r + "/in\"\n"
         "OUTBOUND \"" + r + "/out\"\n"
         "TEMPDIR \"" + r + "/tmp\"\n"
         "CREATEPKTDIR \"" + r + "/tmp\"\n"
         "PACKETDIR \"" + r + "/pkt\"\n"
         "MSG_HIGHWATER\n"
         "AKA " + aka + "\n";
}

RunResult run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& input, const std::vector<std::string>& env) {
  TempDir io;
  write_file(io / "in", input);
  // If the cd fails, the program is not started and its exit code is that of cd.
  std::string cmd = "cd " + shell_quote(cwd) + " && env";
  for (const auto& e : env) cmd += " " + shell_quote(e);
  for (const auto& a : argv) cmd += " " + shell_quote(a);
  cmd += " <" + shell_quote((io / "in").string()) + " >" + shell_quote((io / "out").string()) +
         " 2>" + shell_quote((io / "err").string());
  // The shell reports a death by signal as 128 + the signal number.
  int status = std::system(("/bin/sh -c " + shell_quote(cmd + "; exit $?")).c_str());
  RunResult r;
  // The exit code is in the second byte of the status. A program killed by signal 9 gives 137 and
  // so -1, as does one that itself exits with a code above 128.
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

std::string StoredMsg::subject() const { return mb::field_text(h.subject); }

std::vector<StoredMsg> read_area(const fs::path& path, int type, IfMissing missing) {
  std::vector<StoredMsg> out;
  plexi_area* a = MSGOPENAREA(path.c_str(), PLEXI_OPEN, type);
  if (a == nullptr) {
    // Records the failure but does not end the calling test, which goes on with an empty list.
    if (missing == IfMissing::fail) ADD_FAILURE() << "cannot open the area " << path;
    return out;
  }
  for (uint32_t n = 1; n <= a->high_msg; ++n) {
    plexi_msg* m = a->api->open_msg(a, PLEXI_MSG_READ, n);
    if (m == nullptr) {
      EXPECT_NE(type, PLEXI_TYPE_OWN) << path << ": no message " << n;
      continue;
    }
    StoredMsg s;
    uint32_t tl = a->api->get_text_len(m), cl = a->api->get_ctrl_len(m);
    // The extra byte keeps data() usable when a length is zero.
    std::vector<char> text(tl + 1), ctrl(cl + 1);
    int32_t got = a->api->read_msg(m, &s.h, 0, tl, text.data(), cl, ctrl.data());
    EXPECT_GE(got, 0) << path << ": message " << n << " cannot be read";
    // `got` counts text bytes only, so the control part is cut by its own length. A message that
    // cannot be read is left out but still closed.
    if (got >= 0) {
      s.text.assign(text.data(), static_cast<size_t>(got));
      while (!s.text.empty() && s.text.back() == '\0') s.text.pop_back();
      s.ctrl.assign(ctrl.data(), cl);
      while (!s.ctrl.empty() && s.ctrl.back() == '\0') s.ctrl.pop_back();
      out.push_back(std::move(s));
    }
    a->api->close_msg(m);
  }
  a->api->close_area(a);
  return out;
}

std::vector<std::string> subjects(const fs::path& path, int type, IfMissing missing) {
  std::vector<std::string> s;
  for (const StoredMsg& m : read_area(path, type, missing)) s.push_back(m.subject());
  return s;
}

}  // namespace testkit
