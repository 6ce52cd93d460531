// The levels of the source tree point one way: an #include never names a
// file of a higher level, and no step of a run (toss, scan, squash, link)
// includes another step; and only the loader writes the configuration. The
// table of levels is docs/layout.md; this test reads every include line of
// the levelled folders and names each offending file:line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct level_rule {
  const char* prefix;  // a path relative to the source root
  int level;
  bool step;  // steps may not include one another
};

// Longest prefix first, so that a file finds its own folder before a parent.
constexpr level_rule kLevels[] = {
    {"vortel/toss/", 5, true},
    {"vortel/scan/", 5, true},
    {"vortel/squash/", 5, true},
    {"vortel/link/", 5, true},
    {"vortel/echo/", 4, false},
    {"vortel/outbound/", 4, false},
    {"vortel/base/", 4, false},
    {"vortel/pkt/", 4, false},
    {"vortel/core/", 3, false},
    {"vortel/records/", 2, false},
    {"vortel/", 6, false},  // the entry: main.cc, vortel.*
    {"msgbase/plexint/include/", 1, false},
    {"msgbase/format/", 1, false},
    {"common/", 1, false},
    {"platform/", 0, false},
};

const level_rule* rule_of(const std::string& rel) {
  const level_rule* best = nullptr;
  for (const level_rule& r : kLevels) {
    std::string_view p = r.prefix;
    if (rel.compare(0, p.size(), p) == 0 && (best == nullptr || p.size() > strlen(best->prefix)))
      best = &r;
  }
  return best;
}

// The project header a line includes ("dir/file.h"), else nullopt.
std::optional<std::string> quoted_include(const std::string& line) {
  static const std::regex re(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::smatch m;
  if (!std::regex_search(line, m, re)) return std::nullopt;
  return m[1].str();
}

// Why `from` may not include `to`, or "" when it may. Headers outside the
// table (the library's internals, test helpers of tests/) are not levelled,
// except that vortel reaches the message base through its C interface only.
std::string offence(const std::string& from, const std::string& to) {
  const level_rule* f = rule_of(from);
  if (f == nullptr) return "";
  if (from.rfind("vortel/", 0) == 0 && to.rfind("msgbase/plexint/", 0) == 0 &&
      to.rfind("msgbase/plexint/include/", 0) != 0)
    return "vortel reaches the message base through its C interface only";
  const level_rule* t = rule_of(to);
  if (t == nullptr) return "";
  if (t->level > f->level) return std::string("includes a higher level (") + t->prefix + ")";
  if (f->step && t->step && f != t) return std::string("a step includes another step (") +
                                           t->prefix + ")";
  return "";
}

TEST(LayerBoundary, RuleTable) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"vortel/toss/v_toss.cc", "vortel/base/v_dupe.h", true},
      {"vortel/toss/v_toss.cc", "vortel/toss/v_toss_msg.h", true},
      {"vortel/toss/v_toss_msg.cc", "vortel/echo/v_export.h", true},
      {"vortel/toss/v_toss.cc", "vortel/scan/v_scan.h", false},
      {"vortel/core/v_config.cc", "vortel/vortel.h", false},
      {"vortel/core/v_log.cc", "vortel/pkt/v_pkt.h", false},
      {"vortel/records/v_pkt_codec.h", "vortel/core/v_config.h", false},
      {"vortel/pkt/v_pkt.cc", "vortel/base/v_stat.h", true},
      {"vortel/vortel.cc", "vortel/toss/v_toss.h", true},
      {"vortel/base/v_dupe.cc", "msgbase/plexint/include/plexint.h", true},
      {"vortel/base/v_dupe.cc", "msgbase/plexint/own_area.h", false},
      {"common/text.cc", "vortel/core/v_log.h", false},
      {"platform/platform.cc", "common/text.h", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(offence(c.from, c.to).empty(), c.allowed) << c.from << " -> " << c.to;
}

TEST(LayerBoundary, NoIncludePointsUp) {
  const fs::path root = VT_SOURCE_DIR;
  std::vector<std::string> offences;
  int scanned = 0;
  for (const char* top : {"vortel", "common", "msgbase/format", "platform"}) {
    ASSERT_TRUE(fs::is_directory(root / top)) << root / top;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      if (!e.is_regular_file()) continue;
      std::string ext = e.path().extension().string();
      if (ext != ".h" && ext != ".cc" && ext != ".c") continue;
      ++scanned;
      std::string rel = fs::relative(e.path(), root).generic_string();
      std::ifstream in(e.path());
      std::string line;
      for (int n = 1; std::getline(in, line); ++n) {
        std::optional<std::string> to = quoted_include(line);
        if (!to) continue;
        std::string why = offence(rel, *to);
        if (!why.empty()) offences.push_back(rel + ":" + std::to_string(n) + ": " + why);
      }
    }
  }
  EXPECT_GT(scanned, 50);
  for (const std::string& o : offences) ADD_FAILURE() << o;
}

// The configuration is loaded by core/ and read-only to the rest of vortel:
// outside core/ and the tests, only cfg() reaches it, never the writable
// record `config` itself.
TEST(LayerBoundary, OnlyTheLoaderWritesTheConfiguration) {
  const fs::path root = VT_SOURCE_DIR;
  static const std::regex writable(R"(\bconfig\s*(\.|->|=[^=]))");
  std::vector<std::string> offences;
  for (const auto& e : fs::recursive_directory_iterator(root / "vortel")) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).generic_string();
    std::string name = e.path().filename().string();
    if (rel.rfind("vortel/core/", 0) == 0 || name.find("_test") != std::string::npos ||
        name.find("testutil") != std::string::npos)
      continue;
    std::ifstream in(e.path());
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::string code = line.substr(0, line.find("//"));
      if (std::regex_search(code, writable))
        offences.push_back(rel + ":" + std::to_string(n) + ": uses `config`; read cfg()");
    }
  }
  for (const std::string& o : offences) ADD_FAILURE() << o;
}

}  // namespace
