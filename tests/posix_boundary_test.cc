// Only platform/ talks to the operating system: no other source file of the
// tree may include a POSIX header. Scans the source tree and names each
// offending file:line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The header an #include line names when it is a POSIX one, else nullopt.
std::optional<std::string> posix_include(const std::string& line) {
  // The # must be the first thing on the line after blanks, so a commented-out include or one
  // inside a string literal does not count. Group 1 is the bare name, without brackets or quotes.
  static const std::regex include_re(R"(^\s*#\s*include\s*[<"]\s*([^>"\s]+)\s*[>"])");
  static const std::regex posix_re(
      "(unistd|fcntl|dirent|termios|spawn|fnmatch|pwd|grp|signal|poll|dlfcn|glob|utime|"
      "wordexp|pthread|sched|syslog|libgen|strings)\\.h|sys/.*");
  std::smatch m;
  if (!std::regex_search(line, m, include_re)) return std::nullopt;
  std::string header = m[1].str();
  // The whole name has to match: signal.h is caught but csignal is not, while anything under sys/
  // is.
  if (!std::regex_match(header, posix_re)) return std::nullopt;
  return header;
}

bool is_source(const fs::path& p) {
  static const std::vector<std::string> exts = {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx",
                                                ".inc"};
  // The comparison is case-sensitive and looks at the last extension only.
  for (const auto& e : exts)
    if (p.extension() == e) return true;
  return false;
}

// Top-level directories that are not project source: build trees, git, scratch.
bool skipped_top_dir(const std::string& name) {
  // The rfind call with position 0 is a prefix test, so build and build-debug are both skipped.
  return name == "platform" || name.rfind("build", 0) == 0 || name == ".git" || name == "tmp";
}

TEST(PosixBoundary, IncludeLineRecognition) {
  struct Case {
    const char* line;
    std::optional<std::string> header;
  } cases[] = {
      {"#include <unistd.h>", "unistd.h"},
      {"  #  include <sys/stat.h>  // size", "sys/stat.h"},
      {"#include \"fcntl.h\"", "fcntl.h"},
      {"#include <sys/types.h>", "sys/types.h"},
      {"#include <signal.h>", "signal.h"},
      {"#include <dirent.h>", "dirent.h"},
      {"#include <cstdio>", std::nullopt},
      {"#include <csignal>", std::nullopt},
      {"#include \"platform/platform.h\"", std::nullopt},
      {"#include \"common/files.h\"", std::nullopt},
      {"// #include <unistd.h>", std::nullopt},
      {"const char* s = \"#include <unistd.h>\";", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(posix_include(c.line), c.header) << c.line;
}

TEST(PosixBoundary, OnlyPlatformIncludesPosixHeaders) {
  const fs::path root = VT_SOURCE_DIR;
  // Guards against a wrong source root.
  ASSERT_TRUE(fs::is_directory(root / "platform")) << root;
  std::vector<std::string> offences;
  int scanned = 0;
  auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
  for (; it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    // Depth 0 limits the exemption to the top level: a directory named platform or tmp deeper in
    // the tree is still scanned.
    if (it.depth() == 0 && it->is_directory() && skipped_top_dir(p.filename().string())) {
      // Has to come before the loop's increment, which would otherwise descend into the directory;
      // continue alone skips just the entry itself.
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file() || !is_source(p)) continue;
    ++scanned;
    std::ifstream in(p);
    std::string line;
    // Counts from 1, so that the reported file:line matches what an editor shows.
    for (int n = 1; std::getline(in, line); ++n) {
      if (auto h = posix_include(line))
        offences.push_back(fs::relative(p, root).string() + ":" + std::to_string(n) + ": <" + *h +
                           "> (use platform/platform.h)");
    }
  }
  // A scan that found no source files would leave the list of offences empty and pass without
  // having checked anything.
  EXPECT_GT(scanned, 0);
  // Gathers the offences into one message, so a single run names them all.
  std::string report;
  for (const auto& o : offences) report += "  " + o + "\n";
  EXPECT_TRUE(offences.empty()) << "POSIX headers outside platform/:\n" << report;
}

}  // namespace
