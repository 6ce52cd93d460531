// The date text check (see v_fts_date.h).
#include "vortel/base/v_fts_date.h"

#include <cstring>
#include <string_view>

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool in(char c, char lo, char hi) { return c >= lo && c <= hi; }

// The list is read in steps of three bytes, so a match can't straddle two names: "anF" is refused
// although it stands in kMonths.
bool one_of3(const char* p, std::string_view list) {
  for (size_t i = 0; i + 3 <= list.size(); i += 3)
    if (std::memcmp(p, list.data() + i, 3) == 0) return true;
  return false;
}

constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::string_view kDays = "SunMonTueWedThuFriSat";

}  // namespace

bool fts_date_ok(char (&d)[20]) {
  // An 18-character text has its NUL at d[18]; bytes 9 to 18 move up one and d[9] keeps its blank,
  // so one blank becomes two. Without the cast, 0xFF would compare as -1 where char is signed.
  if (static_cast<unsigned char>(d[19]) == 0xFF || d[18] == '\0' || d[18] == ' ')
    std::memmove(d + 10, d + 9, 10);  // a second blank after the year
  // "01 Jan 126  12:00:00" fills all 20 bytes; dropping the '1' at d[7] leaves year 26 and room
  // for the NUL.
  if (digit(d[7]) && digit(d[8]) && digit(d[9])) std::memmove(d + 7, d + 8, 12);  // 3-digit year
  d[19] = '\0';
  if (digit(d[0]) || d[0] == ' ') {
    if (d[0] == ' ') d[0] = '0';
    if (d[11] == ' ') d[11] = '0';
    return in(d[0], '0', '3') && digit(d[1]) && d[2] == ' ' && one_of3(d + 3, kMonths) &&
           d[6] == ' ' && digit(d[7]) && digit(d[8]) && d[9] == ' ' && d[10] == ' ' &&
           in(d[11], '0', '2') && digit(d[12]) && d[13] == ':' && in(d[14], '0', '5') &&
           digit(d[15]) && d[16] == ':' && in(d[17], '0', '5') && digit(d[18]);
  }
  // A blank in the tens of day or hour passes here unchanged.
  return one_of3(d, kDays) && d[3] == ' ' && (in(d[4], '1', '3') || d[4] == ' ') && digit(d[5]) &&
         d[6] == ' ' && one_of3(d + 7, kMonths) && d[13] == ' ' &&
         (d[14] == ' ' || in(d[14], '0', '2')) && digit(d[15]) && d[16] == ':' &&
         in(d[17], '0', '5') && digit(d[18]);
}
