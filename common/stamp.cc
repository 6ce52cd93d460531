// Packed date-time stamps and their FTS-0001 text forms (see stamp.h).
#include "common/stamp.h"

#include <cstdio>
#include <vector>

#include "common/text.h"
#include "platform/platform.h"

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

const char* month_abbrev(unsigned month, const char* fallback) {
  return month >= 1 && month <= 12 ? kMonths[month - 1] : fallback;
}

namespace {

// Month name to 1-12; an unknown name gives January.
int month_number(const char* name) {
  for (int i = 0; i < 12; ++i)
    if (text_compare(name, kMonths[i]) == 0) return i + 1;
  return 1;
}

// The year rules of the date text: a full year from 1900, a count of years
// since 1900 from 80 (so 100 is 2000), and below 80 a year of the 2000s.
unsigned year_field(int y) {
  int v;
  if (y >= 1900)
    v = y - 1980;
  else if (y >= 80)
    v = y - 80;
  else
    v = y + 20;
  return static_cast<unsigned>(v) & 0x7f;
}

stamp pack(unsigned year_field, int month, int day, int hours, int minutes, int seconds) {
  stamp s;
  s.date = static_cast<uint16_t>((year_field & 0x7f) << 9 | (static_cast<unsigned>(month) & 0x0f) << 5 |
                                 (static_cast<unsigned>(day) & 0x1f));
  s.time = static_cast<uint16_t>((static_cast<unsigned>(hours) & 0x1f) << 11 |
                                 (static_cast<unsigned>(minutes) & 0x3f) << 5 |
                                 (static_cast<unsigned>(seconds / 2) & 0x1f));
  return s;
}

stamp from_parts(const plat::TimeParts& t) {
  unsigned yf = t.year < 1980 ? 0 : static_cast<unsigned>(t.year - 1980);
  return pack(yf, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

stamp make_stamp(int year, int month, int day, int hours, int minutes, int seconds) {
  return pack(static_cast<unsigned>(year - 1980), month, day, hours, minutes, seconds);
}

int stamp_compare(stamp a, stamp b) {
  if (a.date != b.date) return a.date < b.date ? -1 : 1;
  if (a.time != b.time) return a.time < b.time ? -1 : 1;
  return 0;
}

namespace {

bool two_digits(std::string_view t, size_t at, int* value) {
  const char a = t[at], b = t[at + 1];
  if (b < '0' || b > '9' || !(a == ' ' || (a >= '0' && a <= '9'))) return false;
  *value = (a == ' ' ? 0 : (a - '0') * 10) + (b - '0');
  return true;
}

// The form nearly every message carries, "DD Mon YY  HH:MM:SS", read as
// the general parse below reads it, without its cost (a toss parses one
// date per message).
bool parse_canonical(std::string_view t, stamp& st) {
  int day = 0, year = 0, hours = 0, minutes = 0, seconds = 0;
  if (t.size() < 19 || (t.size() > 19 && t[19] >= '0' && t[19] <= '9'))
    return false;  // a longer number is read whole by the general parse
  if (t[2] != ' ' || t[6] != ' ' || t[9] != ' ' || t[10] != ' ' || t[13] != ':' ||
      t[16] != ':' || t[7] == ' ' || t[11] == ' ' || t[14] == ' ' || t[17] == ' ')
    return false;
  if (!two_digits(t, 0, &day) || !two_digits(t, 7, &year) || !two_digits(t, 11, &hours) ||
      !two_digits(t, 14, &minutes) || !two_digits(t, 17, &seconds))
    return false;
  char w[4] = {t[3], t[4], t[5], '\0'};
  for (char c : std::string_view(w, 3))
    if (static_cast<unsigned char>(c) <= ' ') return false;  // blanks end sscanf's word
  st = pack(year_field(year), month_number(w), day, hours, minutes, seconds);
  return true;
}

}  // namespace

bool parse_fts_date(std::string_view text, stamp& st) {
  if (parse_canonical(text, st)) return true;
  std::string buf(text);  // NUL-terminated copy for sscanf
  std::vector<char> word(buf.size() + 1);
  int day = 0, year = 0, hours = 0, minutes = 0, seconds = 0, month = 0;
  const char* s = buf.c_str();
  char* w = word.data();
  // The format strings are literals; %s is bounded by the size of `word`.
  if (std::sscanf(s, "%d %s %d %d:%d:%d", &day, w, &year, &hours, &minutes, &seconds) == 6) {
    month = month_number(w);
  } else if (std::sscanf(s, "%d %s %d %d:%d", &day, w, &year, &hours, &minutes) == 5) {
    month = month_number(w);
    seconds = 0;
  } else if (std::sscanf(s, "%*s %d %s %d %d:%d", &day, w, &year, &hours, &minutes) == 5) {
    month = month_number(w);
    seconds = 0;
  } else if (std::sscanf(s, "%d/%d/%d %d:%d:%d", &month, &day, &year, &hours, &minutes,
                         &seconds) == 6) {
  } else {
    st = NULL_STAMP;
    return false;
  }
  st = pack(year_field(year), month, day, hours, minutes, seconds);
  return true;
}

bool parse_fts_date(std::string& text, stamp& st) {
  if (text.empty()) {
    plat::TimeParts t = plat::local_time(plat::now_seconds());
    char buf[40];
    int month = t.month >= 1 && t.month <= 12 ? t.month : 1;
    std::snprintf(buf, sizeof buf, "%02d %s %02d %02d:%02d:%02d", t.day, month_abbrev(month),
                  t.year % 100, t.hour, t.minute, t.second);
    text = buf;
    st = NULL_STAMP;
    return false;
  }
  return parse_fts_date(std::string_view(text), st);
}

std::string format_fts_date(stamp s) {
  unsigned yf = s.date >> 9;
  if (yf == 0) return {};
  unsigned m = stamp_month(s);
  const char* name = month_abbrev(m);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%2u %s %02u %02u:%02u:%02u", stamp_day(s), name, (yf + 80) % 100,
                stamp_hours(s), stamp_minutes(s), stamp_seconds(s));
  return buf;
}

stamp stamp_from_time(std::time_t t) { return from_parts(plat::local_time(static_cast<int64_t>(t))); }

stamp now_stamp() { return from_parts(plat::local_time(plat::now_seconds())); }
