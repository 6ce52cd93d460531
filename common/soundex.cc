// The sound-alike code of a name (see soundex.h).
#include "common/soundex.h"

#include <string>

std::string soundex(std::string_view name) {
  static const char kDigits[] = "01230120022455012623010202";
  std::string code;
  char last = 0;
  for (char ch : name) {
    char c = ch;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') continue;
    char d = kDigits[c - 'A'];
    // Letters coded 0 leave `last` unchanged, so equal digits merge even across vowels: the "ssag"
    // of "Message" adds a single 2.
    if (d != '0' && d != last) {
      code.push_back(d);
      last = d;
    }
  }
  return code;
}
