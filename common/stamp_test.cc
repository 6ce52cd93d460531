// Packed stamps: the date text parser (forms, month names, year rules, junk),
// the formatter and the ordering.
#include <gtest/gtest.h>

#include <string>

#include "common/stamp.h"

namespace {

struct Fields {
  int year, month, day, hours, minutes, seconds;
};

Fields fields(stamp s) {
  return {int(stamp_year(s)), int(stamp_month(s)), int(stamp_day(s)),
          int(stamp_hours(s)), int(stamp_minutes(s)), int(stamp_seconds(s))};
}

bool operator==(const Fields& a, const Fields& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hours == b.hours &&
         a.minutes == b.minutes && a.seconds == b.seconds;
}

std::ostream& operator<<(std::ostream& os, const Fields& f) {
  return os << f.year << '-' << f.month << '-' << f.day << ' ' << f.hours << ':' << f.minutes
            << ':' << f.seconds;
}

TEST(StampFields, PackingFollowsTheBitLayout) {
  stamp s = make_stamp(1989, 1, 1, 21, 5, 18);
  EXPECT_EQ(s.date, (9 << 9) | (1 << 5) | 1);
  EXPECT_EQ(s.time, (21 << 11) | (5 << 5) | 9);
  EXPECT_EQ(make_stamp(1980, 1, 1, 0, 0, 0), NULL_STAMP);
  EXPECT_EQ(NULL_STAMP.date, 0x0021);
  EXPECT_EQ(stamp{}, NULL_STAMP);
  // 2107 is the last year of the 7-bit field.
  EXPECT_EQ(fields(make_stamp(2107, 12, 31, 23, 59, 59)), (Fields{2107, 12, 31, 23, 59, 58}));
}

TEST(ParseFtsDate, Table) {
  struct Case {
    const char* text;
    bool ok;
    Fields want;
  };
  const Case cases[] = {
      // form 1
      {"01 Jan 89 21:05:18", true, {1989, 1, 1, 21, 5, 18}},
      {"31 dec 99 23:59:59", true, {1999, 12, 31, 23, 59, 58}},  // case-blind, seconds halved
      {" 5 Mar 26 07:00:01", true, {2026, 3, 5, 7, 0, 0}},
      // form 2: no seconds
      {"15 Jul 05 12:30", true, {2005, 7, 15, 12, 30, 0}},
      // form 3: a weekday in front
      {"Mon  1 Jan 89 21:05", true, {1989, 1, 1, 21, 5, 0}},
      {"Tue 29 Feb 00 00:00", true, {2000, 2, 29, 0, 0, 0}},
      // form 4: month/day/year
      {"12/31/99 23:59:58", true, {1999, 12, 31, 23, 59, 58}},
      {"2/3/2024 1:02:03", true, {2024, 2, 3, 1, 2, 2}},
      // year rules
      {"01 Jan 00 00:00:00", true, {2000, 1, 1, 0, 0, 0}},
      {"01 Jan 79 00:00:00", true, {2079, 1, 1, 0, 0, 0}},
      {"01 Jan 80 00:00:00", true, {1980, 1, 1, 0, 0, 0}},
      {"01 Jan 100 00:00:00", true, {2000, 1, 1, 0, 0, 0}},
      {"01 Jan 126 00:00:00", true, {2026, 1, 1, 0, 0, 0}},
      {"01 Jan 1999 00:00:00", true, {1999, 1, 1, 0, 0, 0}},
      {"01 Jan 2026 00:00:00", true, {2026, 1, 1, 0, 0, 0}},
      {"01 Jan 2108 00:00:00", true, {1980, 1, 1, 0, 0, 0}},  // modulo 128
      // an unknown month name gives January
      {"01 Foo 89 21:05:18", true, {1989, 1, 1, 21, 5, 18}},
      {"01 January 89 21:05:18", true, {1989, 1, 1, 21, 5, 18}},
      // fields cut to their width
      {"33 Jan 89 33:65:70", true, {1989, 1, 1, 1, 1, 6}},
      // junk
      {"junk", false, {1980, 1, 1, 0, 0, 0}},
      {"01 Jan 89", false, {1980, 1, 1, 0, 0, 0}},
      {"12/31/99", false, {1980, 1, 1, 0, 0, 0}},
      {"Mon 1 Jan", false, {1980, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    stamp s{0x1234, 0x5678};
    EXPECT_EQ(parse_fts_date(std::string_view(c.text), s), c.ok) << c.text;
    EXPECT_EQ(fields(s), c.want) << c.text;
  }
}

// The FTS-0001 form (two blanks before the time) is read by a shortcut; it
// must read each text as the general forms do: the same text with one blank.
TEST(ParseFtsDate, TwoBlankFormReadsAsTheGeneralForms) {
  const char* texts[] = {
      "01 Jan 89  21:05:18", " 5 Mar 26  07:00:01", "31 dec 99  23:59:59",
      "01 Foo 89  21:05:18", "01 Jan 26  12:34:5678", "01 Jan 26  12:34:56 trailing",
      "01 Jan 26  1:34:56",  "01 \x81\x82\x83 26  12:34:56", "01 Jan 26  12: 4:56",
      "1  Jan 26  12:34:56", "01 Jan 26  12:34:5",
  };
  for (const char* t : texts) {
    std::string one_blank(t);
    if (one_blank.size() > 10 && one_blank.compare(9, 2, "  ") == 0) one_blank.erase(9, 1);
    stamp a{0x1234, 0x5678}, b{0x1234, 0x5678};
    const bool ok_a = parse_fts_date(std::string_view(t), a);
    const bool ok_b = parse_fts_date(std::string_view(one_blank), b);
    EXPECT_EQ(ok_a, ok_b) << t;
    EXPECT_EQ(fields(a), fields(b)) << t;
  }
}

TEST(ParseFtsDate, EmptyTextIsFilledWithNow) {
  std::string text;
  stamp s{0x1234, 0x5678};
  stamp before = now_stamp();
  EXPECT_FALSE(parse_fts_date(text, s));
  stamp after = now_stamp();
  EXPECT_EQ(s, NULL_STAMP);
  ASSERT_EQ(text.size(), 18u) << text;  // "%d %b %y %H:%M:%S"
  // The filled text reads back as the current time.
  stamp back;
  EXPECT_TRUE(parse_fts_date(text, back));
  EXPECT_LE(stamp_compare(before, back), 0) << text;
  EXPECT_LE(stamp_compare(back, after), 0) << text;
}

TEST(FormatFtsDate, Table) {
  struct Case {
    stamp s;
    const char* want;
  };
  const Case cases[] = {
      {make_stamp(1989, 1, 1, 21, 5, 18), " 1 Jan 89 21:05:18"},
      {make_stamp(1999, 12, 31, 23, 59, 58), "31 Dec 99 23:59:58"},
      {make_stamp(2005, 7, 15, 9, 3, 0), "15 Jul 05 09:03:00"},
      {make_stamp(2026, 12, 16, 6, 48, 3), "16 Dec 26 06:48:02"},
      {make_stamp(2020, 2, 29, 0, 0, 0), "29 Feb 20 00:00:00"},
      {make_stamp(1980, 6, 1, 1, 1, 1), ""},  // any stamp in 1980
      {NULL_STAMP, ""},
      {stamp{uint16_t((9 << 9) | (0 << 5) | 1), 0}, " 1 ??? 89 00:00:00"},   // month 0
      {stamp{uint16_t((9 << 9) | (13 << 5) | 1), 0}, " 1 ??? 89 00:00:00"},  // month 13
      {stamp{0xFFFF, 0xFFFF}, "31 ??? 07 31:63:62"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_fts_date(c.s), c.want);
}

TEST(FormatFtsDate, RoundTripsThroughTheParser) {
  for (int year : {1981, 1999, 2000, 2026, 2079, 2080, 2107}) {
    stamp s = make_stamp(year, 7, 4, 13, 37, 42), back;
    ASSERT_TRUE(parse_fts_date(format_fts_date(s), back)) << year;
    // Two-digit years cover 1980-2079 only; later ones read back 100 years early.
    stamp want = year < 2080 ? s : make_stamp(year - 100, 7, 4, 13, 37, 42);
    EXPECT_EQ(back, want) << year;
  }
}

TEST(StampOrder, DateWordFirst) {
  stamp a = make_stamp(1999, 12, 31, 23, 59, 58);
  stamp b = make_stamp(2000, 1, 1, 0, 0, 0);
  stamp c = make_stamp(2000, 1, 1, 0, 0, 2);
  EXPECT_LT(stamp_compare(a, b), 0);
  EXPECT_GT(stamp_compare(c, b), 0);
  EXPECT_EQ(stamp_compare(b, b), 0);
  EXPECT_TRUE(a < b && b < c);
}

TEST(NowStamp, LocalTimeAndYearsBefore1980) {
  // 1 Jan 1970 (in any time zone within a day of UTC) is before 1980.
  stamp old = stamp_from_time(86400 * 2);
  EXPECT_EQ(old.date >> 9, 0);
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  stamp s = stamp_from_time(t);
  EXPECT_EQ(fields(s), (Fields{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                               tm.tm_min, tm.tm_sec / 2 * 2}));
}

}  // namespace
