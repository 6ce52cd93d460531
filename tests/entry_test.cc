// The vortel program from the outside: usage screen, command-line errors,
// where the configuration file is looked for, and a whole run's log lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit.h"

namespace {

using testkit::TempDir;

// The leading newline is part of the banner. The tests look for it with rfind(kBanner, 0), which
// can match only at position 0, so output printed ahead of the banner fails them.
const std::string kBanner = "\nVORTEL/386  VortelMail Conference Processor, Version 1.11.\n";

// Counts newline characters, so a blank line counts as one and a last line without its newline is
// not counted.
int count_lines(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// A configuration that passes validation, with a log file and no areas list.
void write_system(const TempDir& dir, const std::string& extra = "") {
  // The paths are relative, so they resolve inside the directory the program is started in.
  // `extra` goes after the last area line and has to consist of whole lines.
  testkit::write_file(dir / "vortel.cfg",
                      "Address 1:2/3\n"
                      "LogFile vortel.log\n"
                      "Compress compress.cfg\n"
                      "NetFile in\n"
                      "Outbound out\n"
                      "NetArea NETMAIL net/netmail -$\n"
                      "BadArea BAD bad/bad -$\n" +
                          extra);
  // The name has to match the Compress line above.
  testkit::write_file(dir / "compress.cfg",
                      "Archiver ZIP\n"
                      "Extension zip\n"
                      "Add zip -j -q %a %f\n"
                      "Extract unzip -o -j -qq %a\n"
                      "Ident 0,504b0304\n"
                      "End Archiver\n");
  // The folders named by NetFile and Outbound. Those of the two message areas are not made here.
  std::filesystem::create_directories(dir / "in");
  std::filesystem::create_directories(dir / "out");
}

TEST(Entry, NoArgumentsShowsTheUsageScreenAfterEnter) {
  TempDir dir;
  // End of input at once, a bare Enter and a line of text must all get past the prompt with the
  // same output.
  for (const std::string input : {"", "\n", "anything at all\n"}) {
    SCOPED_TRACE(input);
    auto r = testkit::run({testkit::bin("vortel")}, dir.str(), input);
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    size_t first = r.out.find("VortelMail can be started with any of the following commands:\n");
    // The search string spans the prompt line and the heading after it, so it also proves that the
    // second block follows the prompt directly.
    size_t prompt = r.out.find(
        "Press <enter> to continue: \nCommand-line arguments supported by "
        "Vortel are:\n\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_LT(first, prompt);
    // The first block runs from its heading up to the prompt. The second starts right after the
    // prompt line, so its own heading and the blank line below it are among the 14 lines counted.
    std::string block1 = r.out.substr(first, prompt - first);
    std::string block2 = r.out.substr(prompt + std::string("Press <enter> to continue: \n").size());
    EXPECT_EQ(count_lines(block1), 17);
    EXPECT_NE(block1.find("   VORTEL POLL <node> [flavour]                 - Poll node\n\n"),
              std::string::npos);
    EXPECT_EQ(count_lines(block2), 14);
    const std::string last = "   -z                    - Only scan non-passthrough areas\n";
    // Without this check a short block would make the unsigned subtraction below wrap around, and
    // substr would throw instead of the test failing cleanly.
    ASSERT_GE(block2.size(), last.size());
    EXPECT_EQ(block2.substr(block2.size() - last.size()), last);
  }
}

TEST(Entry, CommandLineErrorsNameTheArgumentAndExitOne) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An unknown option is reported even between two other words, as with -x. In the last row "-c"
  // and 120 letters make 122 characters, past the limit of 119, and the message must quote the
  // argument uncut.
  const Case cases[] = {
      {{"xyz"}, "Unknown command-line option: `xyz'\n"},
      {{"in", "-x", "out"}, "Unknown command-line option: `-x'\n"},
      {{"rescan", "TAG"},
       "Error!  Format for RESCAN command is:\n\n"
       "    VORTEL RESCAN <area_tag or echotoss.log> <node>\n"},
      {{"-c" + std::string(120, 'c')},
       "Command-line argument longer than 119 characters: `-c" + std::string(120, 'c') + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv{testkit::bin("vortel")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testkit::run(argv, dir.str());
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.out.rfind(kBanner, 0), 0u) << r.out;
    // Comparing the tail of the output shows that the message is the last thing printed.
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message) << r.out;
    // Nothing was read or written: no log, no configuration looked at.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// vortel.cfg in the current directory, else $VORTEL, and -c over both.
TEST(Entry, ConfigurationFileSearchOrder) {
  // One row is one start of the program in a fresh directory. A row with an empty `named` expects
  // the run to succeed; the others expect exit code 1 and that text in the output.
  struct Case {
    bool local_cfg;
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string named;      // the file the run must report it could not open
    std::string not_named;  // a file the run must not have looked at
  };
  // The missing/ folder is never created, so the file name in the error shows which source won.
  // With a local vortel.cfg and VORTEL both present, the local file wins and the run succeeds. In
  // the last row the value alone is 120 characters, one over the limit, and "eeee" checks that it
  // is not echoed back.
  const Case cases[] = {
      {false, {}, {"-q"}, "`vortel.cfg'", "env.cfg"},
      {false, {"VORTEL=missing/env.cfg"}, {"-q"}, "`missing/env.cfg'", "`vortel.cfg'"},
      {false,
       {"VORTEL=missing/env.cfg"},
       {"-cmissing/cmd.cfg", "in"},
       "`missing/cmd.cfg'",
       "env.cfg"},
      {true, {"VORTEL=missing/env.cfg"}, {"-cmissing/cmd.cfg"}, "`missing/cmd.cfg'", "env.cfg"},
      {true, {"VORTEL=missing/env.cfg"}, {"-q"}, "", "env.cfg"},
      {false, {"VORTEL=" + std::string(120, 'e')}, {"-q"}, "longer than 119 characters", "eeee"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named + (c.local_cfg ? " with vortel.cfg" : ""));
    TempDir dir;
    if (c.local_cfg) write_system(dir);
    std::vector<std::string> argv{testkit::bin("vortel")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = testkit::run(argv, dir.str(), "", c.env);
    // Only the row that succeeds with a local file gets here. `r` already holds the result of the
    // lower-case run, so the rename cannot disturb the checks below.
    if (c.local_cfg && c.named.empty()) {
      // A system moved from DOS: the same file under an upper-case name.
      std::filesystem::rename(dir / "vortel.cfg", dir / "VORTEL.CFG");
      auto upper = testkit::run(argv, dir.str(), "", c.env);
      EXPECT_EQ(upper.exit_code, 0) << upper.out;
      EXPECT_EQ(upper.out.find(c.not_named), std::string::npos) << upper.out;
    }
    if (!c.named.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out;
    }
    // Checked for success and failure alike. `not_named` must not be empty in a row, because
    // find() reports an empty string at position 0.
    EXPECT_EQ(r.out.find(c.not_named), std::string::npos) << r.out;
  }
}

// The three runs share one directory: the first two add to the same log, and the third must leave
// that log as it was.
TEST(Entry, AWholeRunWritesBeginAndEndLines) {
  TempDir dir;
  write_system(dir);
  // -q: nothing on the screen but errors, of which there are none here.
  auto r = testkit::run({testkit::bin("vortel"), "-q"}, dir.str());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "");

  auto r2 = testkit::run({testkit::bin("vortel"), "-Q"}, dir.str());
  EXPECT_EQ(r2.exit_code, 0);
  EXPECT_EQ(r2.out, r.out) << "-Q must behave like -q";

  // The leading newline is the blank line before the first run. Further on, "\n\n+ " is the end of
  // the first run's last line followed by the blank line before the second.
  std::string log = testkit::read_file(dir / "vortel.log");
  // Two runs, each after a blank line, each with its Begin and End line.
  ASSERT_EQ(log.rfind("\n+ ", 0), 0u) << log;
  EXPECT_NE(log.find("\n\n+ "), std::string::npos) << log;
  size_t begins = 0, ends = 0;
  // The ++p steps past the match just found; without it find() would return the same position
  // forever. The text stops at "mem=", so the memory figure is not compared.
  for (size_t p = 0; (p = log.find(" VRTL Begin, Vortel/NT v1.11 (mem=", p)) != std::string::npos;
       ++p)
    ++begins;
  // The zero counts are fixed because no packets were put in the inbound folder.
  for (size_t p = 0;
       (p = log.find(" VRTL End.  Toss=0 (0/s), sent=0 (0/s), mem=", p)) != std::string::npos; ++p)
    ++ends;
  EXPECT_EQ(begins, 2u);
  EXPECT_EQ(ends, 2u);

  // -n puts the log elsewhere.
  auto r3 = testkit::run({testkit::bin("vortel"), "in", "-nother.log"}, dir.str());
  EXPECT_EQ(r3.exit_code, 0);
  ASSERT_EQ(r3.out.rfind(kBanner, 0), 0u) << r3.out;
  // The closing line is 17 characters long, newline included, and must be the last output.
  EXPECT_EQ(r3.out.substr(r3.out.size() - 17), "Vortel/NT: Done!\n") << r3.out;
  EXPECT_NE(testkit::read_file(dir / "other.log").find(" VRTL Begin, "), std::string::npos);
  // The old log is unchanged to the byte, so -n replaces the configured log and does not write to
  // both.
  EXPECT_EQ(testkit::read_file(dir / "vortel.log"), log);
}

TEST(Entry, FileCommandWithoutArgumentsShowsUsage) {
  TempDir dir;
  // With a valid configuration in place, the exit code of 1 comes from the missing arguments and
  // not from a missing vortel.cfg.
  write_system(dir);
  // GET is in capitals to check that the case of a command word does not matter.
  for (const char* word : {"send", "GET", "update", "poll"}) {
    SCOPED_TRACE(word);
    auto r = testkit::run({testkit::bin("vortel"), word}, dir.str());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Press <enter> to continue: \nCommand-line arguments"), std::string::npos)
        << r.out;
    // No log is opened for the file commands.
    EXPECT_FALSE(std::filesystem::exists(dir / "vortel.log"));
  }
}

}  // namespace
