// The log writer: line format, LogLevel filtering, error lines on screen,
// the blank line at each open, and the progress line off a terminal.
#include "vortel/core/v_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "platform/platform.h"
#include "vortel/core/v_testutil.h"

namespace {

namespace fs = std::filesystem;

using vt_test::read_all;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "vortel.log").string();
    log_set_level(kDefaultLogLevel);
    console_set_quiet(false);
  }
  void TearDown() override {
    log_close();
  }
  // The text column of each line (after "c dd Mon hh:mm:ss VRTL "), blank
  // lines as "".
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    std::istringstream in(read_all(path_));
    std::string line;
    while (std::getline(in, line))
      out.push_back(line.size() > 23 ? line.substr(0, 1) + line.substr(23) : line);
    return out;
  }
  vt_test::scratch_dir dir_;
  std::string path_;
};

TEST(LogFormat, LinesCarryClassDateTimeAndProgramId) {
  struct Case {
    const char* text;
    int day, month, hour, minute, second;
    const char* line;
  };
  const Case cases[] = {
      {"#Tossing from IN (12 msgs)", 5, 3, 14, 3, 22,
       "# 05 Mar 14:03:22 VRTL Tossing from IN (12 msgs)\n"},
      {"!Bad pwd in packet", 31, 12, 0, 0, 9, "! 31 Dec 00:00:09 VRTL Bad pwd in packet\n"},
      {" Packing mail", 1, 1, 23, 59, 59, "  01 Jan 23:59:59 VRTL Packing mail\n"},
      {"Xletter first", 9, 7, 7, 7, 7, "X 09 Jul 07:07:07 VRTL letter first\n"},
      {"", 9, 7, 7, 7, 7, "  09 Jul 07:07:07 VRTL \n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(log_format_line(c.text, c.day, c.month, c.hour, c.minute, c.second), c.line);
  }
}

TEST(LogFormat, OverLongMessagesAreCutToOneLine) {
  std::string text = ":" + std::string(400, 'a');
  std::string line = log_format_line(text.c_str(), 1, 2, 3, 4, 5);
  EXPECT_EQ(line.size(), kLogLineMax);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

TEST(LogClasses, TableOrderAndLevels) {
  EXPECT_EQ(log_class_level('!'), 0);
  EXPECT_EQ(log_class_level('@'), 0);
  EXPECT_EQ(log_class_level('+'), 1);
  EXPECT_EQ(log_class_level('*'), 2);
  EXPECT_EQ(log_class_level('-'), 3);
  EXPECT_EQ(log_class_level('#'), 4);
  EXPECT_EQ(log_class_level(':'), 5);
  EXPECT_EQ(log_class_level(' '), 6);
  EXPECT_EQ(log_class_level('x'), -1);
  EXPECT_EQ(log_class_level('\0'), -1);
}

TEST_F(LogTest, LogLevelFiltersClasses) {
  struct Case {
    unsigned level;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {0, {"", "!e", "@a", "xletter"}},
      {4, {"", "!e", "@a", "+p", "*n", "-d", "#h", "xletter"}},
      {6, {"", "!e", "@a", "+p", "*n", "-d", "#h", ":c", " b", "xletter"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    fs::remove(path_);
    log_set_level(c.level);
    log_open(path_);
    ::testing::internal::CaptureStdout();
    for (const char* m : {"!e", "@a", "+p", "*n", "-d", "#h", ":c", " b", "xletter"}) log_line(m);
    ::testing::internal::GetCapturedStdout();
    log_close();
    EXPECT_EQ(texts(), c.written);
  }
}

TEST_F(LogTest, EachOpenStartsWithABlankLineAndAppends) {
  log_open(path_);
  log_printf("+Begin, run %d", 1);
  log_close();
  log_open(path_);
  log_printf("+Begin, run %d", 2);
  log_close();
  EXPECT_EQ(texts(), (std::vector<std::string>{"", "+Begin, run 1", "", "+Begin, run 2"}));
}

TEST_F(LogTest, ErrorLinesReachTheScreenWhateverTheLevel) {
  // No log file at all: the error still shows (off a terminal without the
  // carriage return and blanks that wipe a progress line on one).
  ::testing::internal::CaptureStdout();
  log_printf("!Can't open %s", "x.pkt");
  log_printf(":not an error");
  std::string screen = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(screen.rfind("! ", 0), 0u) << screen;
  EXPECT_NE(screen.find(" VRTL Can't open x.pkt\n"), std::string::npos);
  EXPECT_EQ(screen.find("not an error"), std::string::npos);

  // Level 0 and a file: written to the file and to the screen.
  log_set_level(0);
  log_open(path_);
  ::testing::internal::CaptureStdout();
  log_printf("@Disk nearly full");
  screen = ::testing::internal::GetCapturedStdout();
  log_close();
  EXPECT_NE(screen.find("VRTL Disk nearly full"), std::string::npos);
  EXPECT_EQ(texts(), (std::vector<std::string>{"", "@Disk nearly full"}));
}

// Held lines go to the file together, in order, and before an error line
// that comes meanwhile; closing the log writes what is held.
TEST_F(LogTest, HeldLinesComeOutInOrder) {
  log_open(path_);
  log_hold();
  log_line(":one");
  log_line(":two");
  EXPECT_EQ(texts(), (std::vector<std::string>{""})) << "held";
  log_line("!trouble");
  log_line(":three");
  log_release();
  log_line(":four");
  log_hold();
  log_line(":five");
  log_close();
  EXPECT_EQ(texts(), (std::vector<std::string>{"", ":one", ":two", "!trouble", ":three", ":four",
                                               ":five"}));
}

TEST_F(LogTest, MessagesLongerThanTheBufferAreCut) {
  log_open(path_);
  log_printf(":%s", std::string(1000, 'z').c_str());
  log_close();
  std::string all = read_all(path_);
  EXPECT_EQ(all.size(), 1 + kLogLineMax);  // blank line, then one cut line
  EXPECT_EQ(all.back(), '\n');
}

TEST_F(LogTest, WriteErrorsAreIgnored) {
  log_open(path_);
  {
    // A full disk: the lines are lost, the error still reaches the screen.
    plat::testing::FailWritesAfter full(0);
    ::testing::internal::CaptureStdout();
    log_printf("!Disk full");
    log_printf(":lost");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("VRTL Disk full"), std::string::npos);
  }
  log_printf(":after");
  log_close();
  EXPECT_EQ(texts(), (std::vector<std::string>{"", ":after"}));
}

TEST_F(LogTest, ASecondWriterIsRefused) {
  log_open(path_);
  // Another vortel on the same log would interleave its lines: it must stop.
  EXPECT_EXIT(log_open(path_ + ""), ::testing::ExitedWithCode(1), "");
  log_close();
}

TEST_F(LogTest, AnUnopenableLogEndsTheRun) {
  EXPECT_EXIT(
      {
        std::freopen((dir_ / "screen").c_str(), "w", stdout);
        log_open((dir_ / "no-such-dir" / "v.log").string());
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_all(dir_ / "screen"),
            "Fatal error opening log file `" + (dir_ / "no-such-dir" / "v.log").string() + "'!\n");
}

// Off a terminal (the tests' captured stdout) the screen output is whole
// lines: the packet line carries its areas with their counts, blank lines
// and counters vanish, no line ends in ": ".
TEST(Progress, OffATerminalOneCompleteLinePerPacketAndPhase) {
  console_set_quiet(false);
  ::testing::internal::CaptureStdout();
  console_printf("Toss %12.12s: ", "6b1c0001.pkt");
  console_printf("%-22s", "(2:5020/100)");
  progress_begin("FIDO.TEST: ");
  progress_count(17);
  progress_count(18);
  progress_erase();
  progress_begin("NETMAIL: ");
  progress_count(3);
  progress_erase();
  progress_begin("FIDO.TEST: ");
  progress_count(19);
  progress_erase();
  progress_begin("PASS.THRU: ");  // forwarded only: nothing counted
  progress_erase();
  console_printf("\n");
  console_printf("\n");
  console_printf("\nDecompressing ");
  console_printf("%s ", "ZIP");
  console_printf("bundle %s...\n\n", "0000abcd.mo0");
  console_printf("Deleting null packet %s", "empty.pkt");
  console_printf("\n");
  progress_begin("Scanning ECHO1 ");
  progress_count(5);
  progress_count(10);
  progress_end();
  console_printf("Tossed %lu messages.\n", 4ul);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Toss 6b1c0001.pkt: (2:5020/100): FIDO.TEST 3, NETMAIL 1, PASS.THRU\n"
            "Decompressing ZIP bundle 0000abcd.mo0...\n"
            "Deleting null packet empty.pkt\n"
            "Scanning ECHO1 10\n"
            "Tossed 4 messages.\n");

  console_set_quiet(true);
  ::testing::internal::CaptureStdout();
  progress_begin("Scanning ECHO1 ");
  progress_count(5);
  progress_end();
  console_printf("%s\n", "hidden");
  console_flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  console_set_quiet(false);
}

// An error met in the middle of a packet shows at once, as a line of its
// own; the packet's line follows whole. A line left unfinished goes out with
// console_flush (and at exit).
TEST(Progress, OffATerminalErrorsDoNotBreakTheLineBeingAssembled) {
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    console_set_quiet(quiet);
    ::testing::internal::CaptureStdout();
    console_printf("Toss %12.12s: ", "6b1c0002.pkt");
    progress_begin("BAD: ");
    log_line("!Insecure packet from 2:5020/7");
    progress_count(1);
    progress_erase();
    console_flush();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string want_end = quiet ? "VRTL Insecure packet from 2:5020/7\n"
                                 : "VRTL Insecure packet from 2:5020/7\n"
                                   "Toss 6b1c0002.pkt: BAD 1\n";
    ASSERT_GE(out.size(), want_end.size()) << out;
    EXPECT_EQ(out.substr(out.size() - want_end.size()), want_end);
    EXPECT_EQ(out.rfind("! ", 0), 0u) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  }
  console_set_quiet(false);
}

// Text from outside reaches the log and the screen with its control
// characters shown as '?'; our own line ends, backspaces and percent signs stay.
TEST_F(LogTest, ControlCharactersFromOutsideAreShownAsQuestionMarks) {
  struct Case {
    const char* what;
    std::string outside;
    std::string shown;
  };
  const Case cases[] = {
      {"terminal title", "\x1b]0;owned\x07tag", "?]0;owned?tag"},
      {"clear screen", "a\x1b[2Jb", "a?[2Jb"},
      {"a forged log line", "x.pkt\n! 16 Dec 12:00:00 VRTL forged", "x.pkt?! 16 Dec 12:00:00 VRTL forged"},
      {"carriage return, backspace, tab, DEL", "a\rb\bc\td\x7f", "a?b?c?d?"},
      {"CSI as a C1 control in UTF-8", "a\xc2\x9b" "2Jb", "a?2Jb"},
      {"DOS code page letters and UTF-8 letters stay", "\x80\x8f\xa0 \xc3\xa9", "\x80\x8f\xa0 \xc3\xa9"},
  };
  log_open(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStdout();
    console_printf("Toss %s: %d%%\n\b", c.outside.c_str(), 5);
    progress_begin(c.outside + ": ");
    progress_erase();
    console_flush();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Toss " + c.shown + ": 5%\n" + c.shown + "\n");
    log_printf(":Area %s", c.outside.c_str());
    log_line((":" + c.outside).c_str());
  }
  log_close();
  std::vector<std::string> want = {""};
  for (const Case& c : cases) {
    want.push_back(":Area " + c.shown);
    want.push_back(":" + c.shown);
  }
  EXPECT_EQ(texts(), want);
}

TEST(ConsoleFormat, ConversionsAsPrintfHasThem) {
  ::testing::internal::CaptureStdout();
  console_printf("%-22s|%12.12s|%5d|%05lu|%hu:%hd/%hd|%zu|%x|%c|%*d|%.*s|%%\n", "(2:5020/1)",
                 "0123456789abcdef", -3, 42ul, static_cast<unsigned short>(2),
                 static_cast<short>(-1), static_cast<short>(7), size_t{9}, 255u, 'q', 4, 7, 2,
                 "xyz");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "(2:5020/1)            |0123456789ab|   -3|00042|2:-1/7|9|ff|q|   7|xy|%\n");
}

}  // namespace
