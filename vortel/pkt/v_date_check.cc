/*
 * Moves and overwrites bytes of a message date inside its field first, so that the shape tests can
 * then look at fixed positions. The first character picks the layout: a digit or blank means the
 * day comes first, anything else must begin a weekday name. Changes stay in the buffer even when
 * the answer is false.
 */
#include "vortel/pkt/v_date_check.h"

#include <cstring>

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool in(char c, char lo, char hi) { return c >= lo && c <= hi; }

bool one_of(const char* at, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (std::memcmp(at, names[i], 3) == 0) return true;
  return false;
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

}  // namespace

bool fts_date_check(char (&d)[20]) {
  // "01 Jan 90 12:34:56" has its NUL at byte 18. The move leaves the old blank at 9 and puts a
  // second at 10, so the time starts at 11.
  if (static_cast<unsigned char>(d[19]) == 0xFF || d[18] == '\0' || d[18] == ' ')
    std::memmove(d + 10, d + 9, 10);  // bytes 9..18 one place right
  if (digit(d[7]) && digit(d[8]) && digit(d[9])) std::memmove(d + 8, d + 9, 11);
  d[19] = '\0';
  if (digit(d[0]) || d[0] == ' ') {
    if (d[0] == ' ') d[0] = '0';
    if (d[11] == ' ') d[11] = '0';
    return in(d[0], '0', '3') && digit(d[1]) && d[2] == ' ' && one_of(d + 3, kMonths, 12) &&
           d[6] == ' ' && digit(d[7]) && digit(d[8]) && d[9] == ' ' && d[10] == ' ' &&
           in(d[11], '0', '2') && digit(d[12]) && d[13] == ':' && in(d[14], '0', '5') &&
           digit(d[15]) && d[16] == ':' && in(d[17], '0', '5') && digit(d[18]);
  }
  return one_of(d, kDays, 7) && d[3] == ' ' && (in(d[4], '1', '3') || d[4] == ' ') &&
         digit(d[5]) && d[6] == ' ' && one_of(d + 7, kMonths, 12) && d[13] == ' ' &&
         (d[14] == ' ' || in(d[14], '0', '2')) && digit(d[15]) && d[16] == ':' &&
         in(d[17], '0', '5') && digit(d[18]);
}
