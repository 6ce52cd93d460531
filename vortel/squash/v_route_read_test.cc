// The route file reader: cleaning, macros, words, addresses, flavours and
// schedules (line numbers through skipped schedules included).
#include "vortel/squash/v_route_read.h"

#include <gtest/gtest.h>

#include "vortel/core/v_testutil.h"

namespace {

// The reader takes its clock as a plain function pointer, which cannot carry state, so the faked
// time lives in a global. Tests whose text has Sched lines decided by the clock must call set_now
// first.
plat::TimeParts g_now;
plat::TimeParts fixed_clock() { return g_now; }

void set_now(int weekday, int hour, int minute) {
  g_now = plat::TimeParts{};
  g_now.weekday = weekday;
  g_now.hour = hour;
  g_now.minute = minute;
}

// Drains a reader into pairs of line number and expanded text, so a test can check which lines
// survive and that their numbers are still those of the file.
std::vector<std::pair<size_t, std::string>> read_all_lines(const std::string& text,
                                                           const std::string& tag = "") {
  route_reader r(text, tag, fixed_clock);
  std::vector<std::pair<size_t, std::string>> out;
  route_line l;
  while (r.next(&l)) out.emplace_back(l.line_no, l.text);
  return out;
}

TEST(RouteRead, CleaningCutsCommentsPercentAndLineEnds) {
  struct {
    const char* raw;
    const char* clean;
  } cases[] = {
      {"Send Crash 1:2/3 ; comment\r\n", "Send Crash 1:2/3 "},
      {"Send Crash 1:2/3 % other\n", "Send Crash 1:2/3 "},
      {"Dos echo 50%; done\n", "Dos echo 50%"},  // ';' first decides
      {"Poll Hold 1:2/3\x1a", "Poll Hold 1:2/3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_route_line(c.raw), c.clean) << c.raw;
  // 400 characters without a line end or comment isolate the length cut, which leaves 255.
  EXPECT_EQ(clean_route_line(std::string(400, 'x')).size(), kRouteLineMax);
}

TEST(RouteRead, MacrosReplaceWholeWordsOnly) {
  // FOO stands between blanks, inside a longer word, and between ':' and '/'. The first and last
  // are replaced, which is why the odd-looking `1:1:2/3/2` is the right result.
  std::string line = "Send Crash FOO FOOBAR 1:FOO/2";
  EXPECT_TRUE(expand_macro(line, "foo", "1:2/3"));
  EXPECT_EQ(line, "Send Crash 1:2/3 FOOBAR 1:1:2/3/2");

  // An expansion that holds its own name grows until the limit, then stops.
  std::string runaway = "Send Crash X";
  // Has to exist before the call below, so that the message is logged while the capture is active.
  vt_test::log_capture log;
  EXPECT_FALSE(expand_macro(runaway, "X", "X X"));
  EXPECT_LE(runaway.size(), kRouteExpandMax);
  EXPECT_NE(log.text().find("Define macro expansion is too long"), std::string::npos);
  // Its own name at the same length: the line never grows, the search must still end.
  std::string same = "Send Crash X";
  // The length stays 12 throughout, so it is the replacement counter that ends the search, on its
  // 251st match.
  EXPECT_FALSE(expand_macro(same, "X", "X"));
}

TEST(RouteRead, WordsAreBoundedAndRestKeepsBlanks) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += "w ";
  // 100 words go in and 64 come out; the surplus is dropped without an error.
  EXPECT_EQ(route_words(many).size(), kRouteWordsMax);
  EXPECT_EQ(route_words(std::string(100, 'a'))[0].size(), kRouteWordMax);
  EXPECT_EQ(route_rest("Dos  echo  a   b  ", 1), "echo  a   b");
  EXPECT_EQ(route_rest("Dos", 1), "");
}

TEST(RouteRead, AddressWordsTakeDefaultsAndWildcards) {
  const fido_addr def{1, 2, 3, 0};
  // Word 1, Crash, and the last word, File, are no addresses and leave no entry. The 5 inherits
  // zone and net from the All before it, so it means node 5 everywhere.
  auto a = route_addresses(route_words("Route Crash 1:2/0 All 5 .7 File"), 1, 2, def);
  ASSERT_EQ(a.size(), 4u);
  // From the wildcard position on, a missing point means all points.
  EXPECT_EQ(a[0], (fido_addr{1, 2, 0, ADDR_ALL}));
  EXPECT_EQ(a[1], (fido_addr{ADDR_ALL, ADDR_ALL, ADDR_ALL, ADDR_ALL}));
  EXPECT_EQ(a[2], (fido_addr{ADDR_ALL, ADDR_ALL, 5, ADDR_ALL}));
  EXPECT_EQ(a[3].point, 7);
  // Before the wildcard position "all" is no wildcard.
  auto b = route_addresses(route_words("Poll Crash 3/4"), 1, std::string::npos, def);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], (fido_addr{1, 3, 4, 0}));
}

TEST(RouteRead, FlavourWords) {
  struct {
    const char* line;
    char letter;
  } cases[] = {{"Send Crash 1:2/3", 'C'}, {"Send express 1:2/3", 'C'}, {"Send HOLD", 'H'},
               {"Send Direct", 'D'},      {"Send 1:2/3", 'F'},         {"Send Bogus Crash", 'F'},
               {"Send World Hold", 'H'},  {"Send File Crash", 'F'}};
  // The search starts at word 1, past the command. World is passed over and Hold is found, while
  // Bogus and File stop the search before Crash is reached.
  for (const auto& c : cases) EXPECT_EQ(route_flavour(route_words(c.line), 1), c.letter) << c.line;
  EXPECT_STREQ(flavour_word('C'), "Crash");
  EXPECT_STREQ(flavour_word('x'), "");
}

TEST(RouteRead, ScheduleDaysAndTimes) {
  // weekday 0 = Sunday
  EXPECT_TRUE(sched_day_matches("mon|wed", 3));
  EXPECT_FALSE(sched_day_matches("mon|wed", 2));
  EXPECT_TRUE(sched_day_matches("wkday", 5));
  EXPECT_FALSE(sched_day_matches("week", 6));
  EXPECT_TRUE(sched_day_matches("weekend", 0));
  EXPECT_TRUE(sched_day_matches("ALL", 4));
  EXPECT_FALSE(sched_day_matches("", 4));
  // Empty items between bars match no day, so a list made only of bars never runs.
  EXPECT_FALSE(sched_day_matches("||", 4));
  // Across midnight: 22:00 to 06:00.
  EXPECT_TRUE(sched_time_matches("22:00", "06:00", 2300));
  EXPECT_TRUE(sched_time_matches("22:00", "06:00", 559));
  EXPECT_FALSE(sched_time_matches("22:00", "06:00", 600));
  EXPECT_FALSE(sched_time_matches("22:00", "06:00", 2159));
  EXPECT_TRUE(sched_time_matches("08:00", "17:30", 800));
  EXPECT_FALSE(sched_time_matches("08:00", "17:30", 1730));
  EXPECT_TRUE(sched_time_matches("", "", 1200));
  // The endless hour stops growing at 99999, giving a start of 9999999, and `1` without a colon is
  // 100. The window thus runs across midnight, and 1200 lies on neither side of it.
  EXPECT_FALSE(sched_time_matches("99999999999:99", "1", 1200));
}

TEST(RouteRead, SchedulesSkipWithRealLineNumbers) {
  const std::string text =
      "Send Crash 1:2/3\n"          // 1: always
      "Sched Night wkday 22:00 06:00\n"
      "Send Hold 1:2/4\n"           // 3
      "Sched Day all 08:00 17:00\n"
      "Bogus\n"                     // 5
      "Sched Test sat\n"
      "Send Direct 1:2/5\n";        // 7
  set_now(3, 12, 0);  // Wednesday noon
  auto lines = read_all_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].first, 1u);
  EXPECT_EQ(lines[1].first, 5u);
  set_now(3, 23, 0);
  lines = read_all_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, 3u);
  // A tag runs only that schedule, whatever the clock says.
  lines = read_all_lines(text, "test");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].first, 7u);
}

TEST(RouteRead, DefineCtrlZAndEmptyLines) {
  // The blank after \x1a matters: a hex escape takes in every hex digit that follows, so a word
  // starting with a to f directly behind it would change the character.
  const std::string text =
      "Define HUB 1:2/0\n"
      "\n"
      "; only a comment\n"
      "Route Crash HUB 1:2/All\n"
      "\x1a trailing garbage\n"
      "Send Crash 1:2/3\n";
  auto lines = read_all_lines(text);
  // The Define, the empty line and the comment yield nothing, and the Ctrl-Z in column one ends
  // the reading before the Send after it.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].first, 4u);
  EXPECT_EQ(lines[0].second, "Route Crash 1:2/0 1:2/All");
}

}  // namespace
