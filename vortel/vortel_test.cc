// The command line, the exit code and the order of the run loop's steps.
#include "vortel/vortel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vortel/core/v_config.h"

namespace {

// Holds the words and the argv-style array that points into them, so an object must outlive every
// use of pointers taken from argv(). A copy would still point at the strings of the object it was
// copied from, so each test builds its own in place.
struct Args {
  // The pointers are taken only after the words sit in words_, because moving a short string can
  // change the address of its characters. Nothing may resize words_ or its strings afterwards.
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    ptrs_.push_back(const_cast<char*>("vortel"));
    for (auto& w : words_) ptrs_.push_back(w.data());
    // The array ends in a null pointer as main's argv does, and argc() leaves that entry out: the
    // words "in" and "out" give four entries and an argc of 3.
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
  char* const* argv() const { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

// One command line and what parsing it must give. In error rows modes and command are not
// compared, so the values there are only filler.
struct ParseCase {
  std::vector<std::string> args;
  ParseResult result;
  unsigned modes;
  uint16_t command;
  // kOk: the first word after the command word (nullptr: none);
  // errors: the argument the message names.
  const char* arg;
};

// Words match in any letter case and repeats do no harm. A command word ends the scan for modes:
// after rescan, neither "link" nor the otherwise unknown "xyz" has an effect. Rescan also replaces
// the modes gathered before it, so a leading "in" leaves only MODE_OUT, and it takes the area for
// itself, so its remaining arguments start at "1:2/3".
const ParseCase kParseCases[] = {
    {{"in", "out"}, ParseResult::kOk, MODE_IN | MODE_OUT, CMD_NONE, nullptr},
    {{"OUT", "In", "in"}, ParseResult::kOk, MODE_IN | MODE_OUT, CMD_NONE, nullptr},
    {{"toss", "scan", "PACK", "link"},
     ParseResult::kOk,
     MODE_IN | MODE_OUT | MODE_SQUASH | MODE_LINK,
     CMD_NONE,
     nullptr},
    {{"squash", "-q"}, ParseResult::kOk, MODE_SQUASH, CMD_NONE, nullptr},
    {{"-q"}, ParseResult::kOk, 0, CMD_NONE, nullptr},
    {{"-sNIGHT"}, ParseResult::kOk, MODE_SQUASH, CMD_NONE, nullptr},
    {{"in", "rescan", "ECHO1", "1:2/3", "link", "xyz"},
     ParseResult::kOk,
     MODE_OUT,
     CMD_RESCAN,
     "1:2/3"},
    {{"rescan", "ECHO1"}, ParseResult::kRescanFormat, 0, CMD_NONE, "rescan"},
    {{"Rescan"}, ParseResult::kRescanFormat, 0, CMD_NONE, "Rescan"},
    {{"send", "file.zip", "to", "1:2/3"}, ParseResult::kOk, 0, CMD_SEND, "file.zip"},
    {{"in", "ATTACH", "f"}, ParseResult::kOk, MODE_IN, CMD_SEND, "f"},
    {{"get", "FILES"}, ParseResult::kOk, 0, CMD_GET, "FILES"},
    {{"request", "x", "xyz"}, ParseResult::kOk, 0, CMD_GET, "x"},
    {{"update", "x"}, ParseResult::kOk, 0, CMD_UPDATE, "x"},
    {{"poll"}, ParseResult::kOk, 0, CMD_POLL, nullptr},
    {{"xyz"}, ParseResult::kUnknown, 0, CMD_NONE, "xyz"},
    {{"in", "xyz", "out"}, ParseResult::kUnknown, MODE_IN, CMD_NONE, "xyz"},
    {{"-x"}, ParseResult::kUnknown, 0, CMD_NONE, "-x"},
    {{"-"}, ParseResult::kUnknown, 0, CMD_NONE, "-"},
    {{"-1"}, ParseResult::kUnknown, 0, CMD_NONE, "-1"},
};

TEST(CommandLine, WordsCommandsAndErrors) {
  for (const ParseCase& c : kParseCases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    // Lives until the end of the pass, so the argument text is still there when bad_arg and
    // command_args are read below.
    Args a(c.args);
    options o;
    unsigned modes = 0;
    ParseOutcome out = parse_command_line(a.argc(), a.argv(), o, modes);
    EXPECT_EQ(out.result, c.result);
    if (c.result != ParseResult::kOk) {
      // A fatal check, because the string comparison after it needs a real pointer. It leaves the
      // whole test, so later rows do not run.
      ASSERT_NE(out.bad_arg, nullptr);
      EXPECT_STREQ(out.bad_arg, c.arg);
      continue;
    }
    EXPECT_EQ(modes, c.modes);
    EXPECT_EQ(o.command, c.command);
    if (c.command == CMD_NONE) {
      EXPECT_EQ(o.command_args, nullptr);
    } else {
      ASSERT_NE(o.command_args, nullptr);
      // A command without arguments still gets a non-null command_args whose first entry is null;
      // "poll" is such a row.
      if (c.arg == nullptr)
        EXPECT_EQ(o.command_args[0], nullptr);
      else
        EXPECT_STREQ(o.command_args[0], c.arg);
    }
  }
}

TEST(CommandLine, SwitchesFillOptions) {
  Args a({"-cmy.cfg", "-Aareas.bbs", "-fecho.log", "-nrun.log", "-Snight", "-l", "-o", "-m", "-z",
          "-Q", "-t", "-u", "-v", "-V"});
  options o;
  unsigned modes = 0;
  ASSERT_EQ(parse_command_line(a.argc(), a.argv(), o, modes).result, ParseResult::kOk);
  EXPECT_EQ(o.config_name, "my.cfg");
  EXPECT_EQ(o.areas_name, "areas.bbs");
  EXPECT_EQ(o.echotoss_name, "echo.log");
  EXPECT_EQ(o.log_name, "run.log");
  EXPECT_EQ(o.sched_tag, "night");
  // No mode word was given; the squash mode comes from -S with its tag alone.
  EXPECT_EQ(modes, unsigned{MODE_SQUASH});
  EXPECT_EQ(o.leave_packets, 1);
  EXPECT_EQ(o.do_netmail, 0);
  EXPECT_TRUE(o.no_passthru);
  EXPECT_TRUE(o.quiet);
  EXPECT_TRUE(o.toggle_secure);
  EXPECT_TRUE(o.toggle_toss_bad);
  EXPECT_FALSE(o.toggle_statistics);  // -v twice toggles back
}

TEST(CommandLine, RescanKeepsTheAreaArgument) {
  Args a({"rescan", "ECHO1", "2:5/7"});
  options o;
  // Starts with a mode already set, to show that rescan overwrites the caller's modes instead of
  // adding to them.
  unsigned modes = MODE_IN;
  ASSERT_EQ(parse_command_line(a.argc(), a.argv(), o, modes).result, ParseResult::kOk);
  EXPECT_EQ(o.echotoss_name, "ECHO1");
  EXPECT_EQ(modes, unsigned{MODE_OUT});
}

// Checks both sides of the limit: a value of exactly kOptionTextMax characters is accepted and one
// character more gives kTooLong. The switch letters do not count towards the length, and bad_arg
// names the whole argument, switch included.
TEST(CommandLine, OverLongValuesAreRefusedNotCut) {
  std::string longest(kOptionTextMax, 'x');
  for (const char* sw : {"-c", "-a", "-f", "-n", "-s"}) {
    SCOPED_TRACE(sw);
    options o;
    unsigned modes = 0;
    Args fits({sw + longest});
    EXPECT_EQ(parse_command_line(fits.argc(), fits.argv(), o, modes).result, ParseResult::kOk);
    Args too_long({sw + longest + "y"});
    ParseOutcome out = parse_command_line(too_long.argc(), too_long.argv(), o, modes);
    EXPECT_EQ(out.result, ParseResult::kTooLong);
    EXPECT_EQ(std::string(out.bad_arg), sw + longest + "y");
  }
  options o;
  unsigned modes = 0;
  // The area name of rescan has the same limit. A node follows it, so the result cannot be
  // kRescanFormat for a missing argument.
  Args rescan({"rescan", longest + "y", "1:2/3"});
  EXPECT_EQ(parse_command_line(rescan.argc(), rescan.argv(), o, modes).result,
            ParseResult::kTooLong);
}

// The codes rank limit 5, echo tossed 4, net tossed 3, echo sent 2 and nothing 0. With echo tossed
// and echo sent both set, for instance, the result is 4.
TEST(ExitCode, HighestFlagWins) {
  struct Case {
    uint16_t limit, echo, net, sent;
    int code;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {0, 0, 0, 1, 2}, {0, 0, 1, 1, 3}, {0, 1, 0, 1, 4},
      {0, 1, 1, 1, 4}, {1, 1, 1, 1, 5}, {1, 0, 0, 0, 5},
  };
  for (const Case& c : cases) {
    // Made anew for each row, since the signal set at the end of the pass would otherwise turn
    // every later code into 1.
    run_status st;
    st.limit_hit = c.limit;
    st.echo_tossed = c.echo;
    st.net_tossed = c.net;
    st.echo_sent = c.sent;
    EXPECT_EQ(exit_code_from(st), c.code) << c.limit << c.echo << c.net << c.sent;
    // A run a stop signal ended did not finish: 1, whatever it did before.
    st.stop_signal = 15;
    EXPECT_EQ(exit_code_from(st), 1);
  }
}

// ------------------------------------------------------------ run loop

// Recording steps: each call appends a word; the toss and the scan can be
// told to stop at MaxMsgs in their first N calls.
std::vector<std::string> calls;
int toss_limit_calls = 0;
int scan_limit_calls = 0;

void rec(const std::string& w) { calls.push_back(w); }

// The entries are matched to the members of loop_steps by position, so their order must follow
// that type. The lambdas capture nothing and share the list and the two counters at namespace
// scope.
const loop_steps kRecording = {
    [] { rec("begin"); },
    [] { rec("leftovers"); },
    [](const std::string& echotoss, bool resumed, int64_t) {
      // A resumed toss with a name is recorded as "toss+resume:echo.log"; the time argument is
      // left out of the word.
      rec(std::string("toss") + (resumed ? "+resume" : "") +
          (echotoss.empty() ? "" : ":" + echotoss));
      toss_result r;
      if (toss_limit_calls > 0) {
        --toss_limit_calls;
        r.limit_hit = true;
      }
      return r;
    },
    [](const char* echotoss, const fido_addr* node, int64_t) {
      std::string w = "scan";
      if (echotoss) w += std::string(":") + echotoss;
      // Only net and node are written, so 2:5/7 appears as "@5/7".
      if (node) w += "@" + std::to_string(node->net) + "/" + std::to_string(node->node);
      rec(w);
      scan_result r;
      if (scan_limit_calls > 0) {
        --scan_limit_calls;
        r.limit_hit = true;
      }
      return r;
    },
    [] { rec("squash"); },
    [](const char* route, const char* sched) {
      // The second colon is written even for an empty tag, which is why expected words can end as
      // in "outbound:route.cfg:".
      rec(std::string("outbound:") + route + ":" + sched);
    },
    [] { rec("move"); },
    [] { rec("end"); },
    [](const char* echotoss) {
      rec(std::string("link") + (echotoss ? ":" + std::string(echotoss) : ""));
    },
    [] { rec("stat_open"); },
    [] { rec("stat_close"); },
    [] { return 0L; },
    [] { return 0L; },
};

struct LoopCase {
  const char* name;
  unsigned modes;
  int toss_limits, scan_limits;
  // Changes the options for one row after they have been reset; the test calls it for each row, so
  // rows without changes name no_setup instead of null.
  void (*setup)(options&);
  std::vector<std::string> expected;
  int exit_code;
};

void no_setup(options&) {}

// In the row with two limited tosses, each limited cycle skips scan, squash and move but still
// runs outbound and end, then starts again at begin. The third toss is not limited, so that cycle
// runs to the end and the exit code is 0. Without squash a limited toss starts no new cycle: move
// and end follow, scan and link are left out, and the code is 5.
const LoopCase kLoopCases[] = {
    {"no mode word tosses only",
     0,
     0,
     0,
     no_setup,
     {"stat_open", "begin", "toss", "move", "end", "stat_close"},
     0},
    {"one-pass scan runs with one-pass off",
     MODE_IN | MODE_OUT,
     0,
     0,
     no_setup,
     {"stat_open", "begin", "leftovers", "toss", "scan", "move", "end", "stat_close"},
     0},
    {"all modes in their fixed order",
     MODE_LINK | MODE_SQUASH | MODE_OUT | MODE_IN,
     0,
     0,
     [](options& o) {
       o.echotoss_name = "echo.log";
       o.sched_tag = "NIGHT";
     },
     {"stat_open", "begin", "leftovers", "toss:echo.log", "scan:echo.log", "squash",
      "outbound:route.cfg:NIGHT", "move", "end", "link:echo.log", "stat_close"},
     0},
    {"-o and -l skip netmail and the move",
     MODE_SQUASH,
     0,
     0,
     [](options& o) {
       o.do_netmail = 0;
       o.leave_packets = 1;
     },
     {"stat_open", "begin", "leftovers", "outbound:route.cfg:", "end", "stat_close"},
     0},
    {"toss limit with in out squash resumes in a new cycle",
     MODE_IN | MODE_OUT | MODE_SQUASH,
     2,
     0,
     no_setup,
     {"stat_open",
      "begin",
      "leftovers",
      "toss",
      "outbound:route.cfg:",
      "end",
      "begin",
      "leftovers",
      "toss+resume",
      "outbound:route.cfg:",
      "end",
      "begin",
      "leftovers",
      "toss+resume",
      "scan",
      "squash",
      "outbound:route.cfg:",
      "move",
      "end",
      "stat_close"},
     0},
    {"scan limit with out squash resumes the scan",
     MODE_OUT | MODE_SQUASH,
     0,
     1,
     no_setup,
     {"stat_open", "begin", "leftovers", "scan", "outbound:route.cfg:", "end", "begin", "leftovers",
      "scan", "squash", "outbound:route.cfg:", "move", "end", "stat_close"},
     0},
    {"toss limit with in out ends at once, no scan or link",
     MODE_IN | MODE_OUT | MODE_LINK,
     1,
     0,
     no_setup,
     {"stat_open", "begin", "leftovers", "toss", "move", "end", "stat_close"},
     5},
    {"rescan hands the node to the scan",
     MODE_OUT,
     0,
     0,
     [](options& o) {
       o.command = CMD_RESCAN;
       o.echotoss_name = "ECHO1";
       o.rescan_node = {2, 5, 7, 0};
     },
     {"stat_open", "begin", "leftovers", "scan:ECHO1@5/7", "move", "end", "stat_close"},
     0},
};

TEST(RunLoop, StepsFollowModesAndMaxMsgs) {
  for (const LoopCase& c : kLoopCases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    // The loop works on globals, so every row resets them first. The options must be reset before
    // setup runs, or its changes would be lost.
    opts = options{};
    c.setup(opts);
    run_modes = c.modes;
    config = config_record{};
    config.route_file = "route.cfg";
    if ((c.modes & MODE_IN) && (c.modes & MODE_OUT)) config.flag |= FLAG_ONEPASS;
    // The exit code is worked out from this after the run; a limit left over from an earlier row
    // would give 5.
    status = run_status{};
    toss_limit_calls = c.toss_limits;
    scan_limit_calls = c.scan_limits;

    run_mode_loop(kRecording);

    // Comparing the whole list checks the order of the steps and also that none is missing, extra
    // or repeated.
    EXPECT_EQ(calls, c.expected);
    EXPECT_EQ(exit_code_from(status), c.exit_code);
  }
  // Keeps the last row's status and configuration from reaching tests that run later in the same
  // process.
  status = run_status{};
  config = config_record{};
}

// leave_packets keeps its default here, so the flag is the only thing in this setup that differs
// from a run that moves packets. Only the absence of "move" is checked; the other steps are free
// to change.
TEST(RunLoop, ArcmailAttachLeavesPacketsInTheHoldArea) {
  calls.clear();
  opts = options{};
  run_modes = MODE_SQUASH;
  config = config_record{};
  config.flag |= FLAG_ARCMAILATTACH;
  run_mode_loop(kRecording);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "move"), 0);
  config = config_record{};
}

}  // namespace
