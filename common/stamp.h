// The packed date-time stamp of message headers and packets, with the
// FTS-0001 date text parser and formatter.
//
// date word: bits 0-4 day, 5-8 month, 9-15 year-1980.
// time word: bits 0-4 seconds/2, 5-10 minutes, 11-15 hours.
// The null date is date 0x0021 (1 Jan 1980), time 0.
//
// Exposes: stamp, NULL_STAMP, field access, make_stamp, stamp_compare,
// parse_fts_date, format_fts_date, now_stamp, stamp_from_time.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <string>

struct stamp {
  uint16_t date = 0x0021;
  uint16_t time = 0;

  friend bool operator==(const stamp&, const stamp&) = default;
};

inline constexpr stamp NULL_STAMP{0x0021, 0};

inline unsigned stamp_day(stamp s) { return s.date & 0x1f; }
inline unsigned stamp_month(stamp s) { return (s.date >> 5) & 0x0f; }
inline unsigned stamp_year(stamp s) { return 1980 + (s.date >> 9); }  // full year
inline unsigned stamp_hours(stamp s) { return s.time >> 11; }
inline unsigned stamp_minutes(stamp s) { return (s.time >> 5) & 0x3f; }
inline unsigned stamp_seconds(stamp s) { return (s.time & 0x1f) * 2; }

// Packs the fields, each cut to the width of its bit field (year - 1980
// modulo 128; seconds halved).
stamp make_stamp(int year, int month, int day, int hours, int minutes, int seconds);

// Chronological order: date word first, then time word (-1, 0, 1).
int stamp_compare(stamp a, stamp b);
inline std::strong_ordering operator<=>(const stamp& a, const stamp& b) {
  return stamp_compare(a, b) <=> 0;
}

// Parses a message date text ("01 Jan 89 21:05:18", "01 Jan 89 21:05",
// "Mon  1 Jan 89 21:05", "12/31/99 23:59:58"). Returns true when a form fit;
// otherwise the stamp is the null date. When `text` is empty it is filled
// with the current local time as "%d %b %y %H:%M:%S" and the stamp is set to
// the null date (returns false).
// Year rules: >= 1900 -> year-1980; 80..1899 -> n-80; < 80 -> n+20; mod 128.
bool parse_fts_date(std::string& text, stamp& st);
// The same for a text that is known not to be empty (read-only).
bool parse_fts_date(std::string_view text, stamp& st);

// "%2d %s %02d %02d:%02d:%02d" (day, month name, year % 100, h, m, s).
// A year field of 0 (any date in 1980) gives "". A month field outside 1-12
// is shown as "???".
std::string format_fts_date(stamp s);

// "Jan" .. "Dec" for a month 1-12; `fallback` for any other value.
const char* month_abbrev(unsigned month, const char* fallback = "???");

// The current local time as a stamp; years before 1980 give year field 0.
stamp now_stamp();
// A given time (local) as a stamp, same rules.
stamp stamp_from_time(std::time_t t);
