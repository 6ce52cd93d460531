// vortel reading its configuration at start-up: every fatal configuration
// error ends the real program with its message and exit code 1; a sound
// configuration (the example system included) passes without a word.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Runs the real vortel program on small configurations in a temporary directory and judges it by
// its exit code and standard output. A Case carries the files, the arguments and the expected
// text; run_in() writes the files, adds the directories and starts the program there, so relative
// names in a configuration resolve inside that directory. Many of the texts come from kGood,
// either cut down by without() or with lines added around it. The example system needs no Case: it
// is copied from the source tree and run as it stands.
const std::string kArchivers =
    "Archiver ZIP\n Ident 0,504b0304\n Add zip -j -q %a %f\n Extract unzip -o -j -qq %a %f\n"
    "End Archiver\n";

// A complete configuration; each case below breaks one thing in it.
const std::string kGood =
    "Address 1:2/3\n"
    "Compress arc.cfg\n"
    "NetFile in\n"
    "Outbound out\n"
    "NetArea NETMAIL msgs/net -$\n"
    "BadArea BAD msgs/bad -$\n";

// Cuts the first occurrence of `line`, which must include its newline or an empty line stays
// behind. A text that is not found fails the test but still comes back unchanged, so a later edit
// to kGood cannot quietly turn a broken configuration into a sound one.
std::string without(std::string text, const std::string& line) {
  size_t at = text.find(line);
  EXPECT_NE(at, std::string::npos) << line;
  // erase() throws on npos, and EXPECT_NE above does not leave the function.
  if (at != std::string::npos) text.erase(at, line.size());
  return text;
}

struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // vortel.cfg and friends
  // Without the program itself, which run_in() puts in front.
  std::vector<std::string> args;
  std::string message;  // must appear on the screen
};

testkit::RunResult run_in(const TempDir& dir, const Case& c) {
  for (const auto& [name, text] : c.files) testkit::write_file(dir / name, text);
  // Made for every case, so that a missing directory is not what stops the run before the error
  // under test.
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "msgs");
  std::vector<std::string> argv{testkit::bin("vortel")};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return testkit::run(argv, dir.str());
}

TEST(ConfigStartup, FatalErrorsEndWithTheirMessageAndExitCode1) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + i / 13) & 0xff);

  // The order is name, files, arguments, message. A case should break one thing only, since the
  // first fatal error ends the run and would hide a second. Text with a NUL inside needs an
  // explicit length, as in the binary area list, or the string would end at the NUL.
  const Case cases[] = {
      // The seven checks (the address check cannot be reached from a file:
      // every area needs an Address before it).
      {"no area", {{"vortel.cfg", "Address 1:2/3\nCompress arc.cfg\n"}, {"arc.cfg", kArchivers}},
       {"in"}, "\aError!  At least one area must be defined!\n"},
      {"no archiver", {{"vortel.cfg", without(kGood, "Compress arc.cfg\n")}}, {"in"},
       "\aError!  At least one archiver must be defined!\n"},
      {"no netfile", {{"vortel.cfg", without(kGood, "NetFile in\n")}, {"arc.cfg", kArchivers}},
       {"in"}, "\aError!  At least one netfile path must be defined!\n"},
      {"no netmail area",
       {{"vortel.cfg", without(kGood, "NetArea NETMAIL msgs/net -$\n")}, {"arc.cfg", kArchivers}},
       {"in"}, "\aError!  No netmail area defined!\n"},
      {"no bad area",
       {{"vortel.cfg", without(kGood, "BadArea BAD msgs/bad -$\n")}, {"arc.cfg", kArchivers}},
       {"in"}, "\aError!  No bad messages area defined!\n"},
      {"no outbound", {{"vortel.cfg", without(kGood, "Outbound out\n")}, {"arc.cfg", kArchivers}},
       {"in"}, "\aError!  At least one outbound directory must be defined!\n"},
      // Files that cannot be read.
      {"missing config", {}, {"-cnone.cfg", "in"}, "Fatal error opening config file `none.cfg'!\n"},
      {"config is a directory", {{"sub/x", ""}}, {"-csub", "in"},
       "Fatal error opening config file `sub'!\n"},
      {"binary garbage", {{"vortel.cfg", garbage}}, {"in"},
       "Error!  `vortel.cfg' is not a text file (NUL byte in line 1)\n"},
      {"binary area list",
       {{"vortel.cfg", kGood + "AreasBBS areas.bbs\n"},
        {"arc.cfg", kArchivers},
        {"areas.bbs", std::string("msgs/echo ECHO\n\x7f" "ELF\0\x01", 21)}},
       {"in"}, "Error!  `areas.bbs' is not a text file (NUL byte in line 2)\n"},
      {"missing include", {{"vortel.cfg", "Address 1:2/3\ninclude extra.cfg\n"}}, {"in"},
       "Fatal error opening config file `extra.cfg'!\n"},
      {"missing archiver file", {{"vortel.cfg", kGood}}, {"in"},
       "Fatal error opening archiver config file `arc.cfg'!\n"},
      {"empty archiver file", {{"vortel.cfg", kGood}, {"arc.cfg", "; nothing\n"}}, {"in"},
       "Fatal error opening archiver config file `arc.cfg'!\n"},
      {"missing routing file",
       {{"vortel.cfg", kGood + "Routing route.cfg\n"}, {"arc.cfg", kArchivers}}, {"in"},
       "\aCan't find routing control file `route.cfg'\n"},
      {"missing area list", {{"vortel.cfg", kGood + "AreasBBS areas.bbs\n"}, {"arc.cfg", kArchivers}},
       {"in"}, "Fatal error opening AREAS file `areas.bbs'!\n"},
      {"missing -a area list", {{"vortel.cfg", kGood}, {"arc.cfg", kArchivers}},
       {"-anone.bbs", "in"}, "Fatal error opening AREAS file `none.bbs'!\n"},
      // Statements that end the run.
      {"area before address", {{"vortel.cfg", "NetArea NETMAIL msgs/net\nAddress 1:2/3\n"}}, {"in"},
       "Error!  An 'Address' statement must be given before defining\nthe first message area!\n"},
      {"zero buffers", {{"vortel.cfg", "Buffers 0 1 1\n" + kGood}}, {"in"},
       "\aError!  The three parameters for `Buffers' must all be non-zero!\n"},
      {"statistics after an area", {{"vortel.cfg", kGood + "Statistics\n"}, {"arc.cfg", kArchivers}},
       {"in"}, "\aError!  The Statistics keyword must precede all area definitions!\n"},
      {"zone 0 in AddToSeen", {{"vortel.cfg", "Address 2/3\nAddToSeen 4\n"}}, {"in"},
       "\aError!  Zone number is missing from \"Address\" statement, or\na zone of 0 was "
       "supplied.\n\n"},
      {"netmail area redeclared as echo",
       {{"vortel.cfg", kGood + "AreasBBS areas.bbs\n"},
        {"arc.cfg", kArchivers},
        {"areas.bbs", "msgs/echo ECHO\nmsgs/net netmail\n"}},
       {"in"}, "VRTL Attempted to redeclare area NETMAIL as EchoMail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case: an arc.cfg left by an earlier one would spoil the cases that
    // need it missing.
    TempDir dir;
    testkit::RunResult r = run_in(dir, c);
    // EXPECT rather than ASSERT, so one failing case does not keep the rest from running.
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out << r.err;
  }
}

// Messages for malformed lines do not stop the run; the configuration is
// still used. Each message appears once, in the order of the lines.
TEST(ConfigStartup, MalformedLinesAreReportedAndReadingGoesOn) {
  TempDir dir;
  // substr(14) drops "Address 1:2/3\n", 14 characters, from kGood, because the address is already
  // given ahead of the bad command. The message stays empty: this test compares a whole list
  // instead.
  Case c{"messages",
         {{"vortel.cfg", "Address 1:2/3\nFrobnicate 1\n" + kGood.substr(14) +
                             "Remap 4\nEchoArea ECHO msgs/echo -q junk\n"},
          {"arc.cfg", kArchivers}},
         {"in"},
         ""};
  testkit::RunResult r = run_in(dir, c);
  // Other non-zero codes are accepted; 1 is the one that marks a fatal configuration error.
  EXPECT_NE(r.exit_code, 1) << r.out;
  // In the order of the configuration lines; the last two both come from the EchoArea line.
  const char* expected[] = {
      "Invalid command in vortel.cfg: `Frobnicate'\n",
      "Invalid Remap statement in config file!\n",
      "Unknown area declaration flag: \"-q\"\n",
      "VRTL Junk in area definition:  `junk'\n",
  };
  size_t at = 0;
  for (const char* m : expected) {
    size_t found = r.out.find(m, at);
    EXPECT_NE(found, std::string::npos) << m << "\n" << r.out;
    // The next search starts at this match, so a message printed too early is not found. After a
    // miss the position stays, and the remaining messages are still checked.
    if (found != std::string::npos) at = found;
  }
}

// The example system, copied anywhere, loads without any configuration message.
TEST(ConfigStartup, ExampleSystemLoadsCleanly) {
  TempDir dir;
  // The target directory already exists, so the contents of example land directly in it and
  // vortel.cfg is found at the top. Working on a copy keeps the run's output out of the source
  // tree.
  fs::copy(fs::path(VT_SOURCE_DIR) / "example", dir.path(), fs::copy_options::recursive);
  testkit::RunResult r = testkit::run({testkit::bin("vortel"), "in"}, dir.str());
  // A case-sensitive search of the whole standard output: any line containing one of these words
  // fails the test, whatever printed it.
  for (const char* bad : {"Error", "Invalid", "Unknown", "Fatal", "Junk", "redeclared"})
    EXPECT_EQ(r.out.find(bad), std::string::npos) << bad << "\n" << r.out;
  EXPECT_NE(r.exit_code, 1) << r.out;
}

}  // namespace
