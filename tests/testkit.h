// The test helpers: a scratch directory, running the real binaries, small
// file helpers, and the messages of an area read back through the
// message-base library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "msgbase/plexint/include/plexint.h"

namespace testkit {

namespace fs = std::filesystem;

// A fresh directory under the system temp dir, removed on destruction
// (kept when VT_KEEP_TMP is set in the environment, for debugging).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  operator const fs::path&() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string string() const { return path_.string(); }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;  // -1 when the program died from a signal
  std::string out;     // standard output
  std::string err;     // standard error
};

// Full path of a built program (VT_BIN_DIR/name).
std::string bin(const std::string& name);

// Runs argv[0] (a path) with the arguments, in directory `cwd`, feeding `input`
// on standard input (empty input means end of file at once). `env` entries are
// "NAME=value" additions to the environment.
RunResult run(const std::vector<std::string>& argv, const std::string& cwd,
              const std::string& input = "", const std::vector<std::string>& env = {});

// Whether a peer program is installed in the usual bin directories.
bool have_program(const std::string& name);

// The head of a crashmail configuration for a node `aka` living in `root`
// (log/ in/ out/ tmp/ pkt/ under it, created here), high-water marks on and
// duplicates sent to BAD; the caller adds its NODE, NETMAIL and AREA lines.
std::string crashmail_prefs_head(const fs::path& root, const std::string& aka);

std::string read_file(const fs::path& p);
std::vector<uint8_t> read_bytes(const fs::path& p);
void write_file(const fs::path& p, const std::string& text);  // creates parent dirs
void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes);

// A message read back from an area.
struct StoredMsg {
  msg_header h{};
  std::string text;  // without its trailing NULs
  std::string ctrl;  // control information, without its trailing NULs
  std::string subject() const;
};

// What read_area does when the area cannot be opened.
enum class IfMissing { fail, empty };

// Every message of the area at `path` (of `type`, PLEXI_TYPE_OWN or
// PLEXI_TYPE_MSG), in number order. A number without a message fails the
// test in an own-format area, which numbers its messages 1 to high_msg; a
// *.MSG area may skip numbers.
std::vector<StoredMsg> read_area(const fs::path& path, int type,
                                 IfMissing missing = IfMissing::fail);

// The subjects of read_area's messages, in order.
std::vector<std::string> subjects(const fs::path& path, int type,
                                  IfMissing missing = IfMissing::fail);

}  // namespace testkit
