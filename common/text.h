// Case-blind text comparison, word splitting and in-place case changes.
//
// Exposes: text_compare, text_compare_n, nth_word, strip_trailing,
// add_trailing, upper_text, lower_text, title_case, and set_text/text_of for
// fixed char-array fields of in-memory records. Only ASCII letters change
// case. No state, no failures.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Case-blind comparison: A-Z fold to a-z; the result is the difference of the
// first differing folded characters (as unsigned char; the end of a text, or
// a NUL in it, counts as 0). Sorting by it is ascending and case-blind.
int text_compare(std::string_view a, std::string_view b);
// The same over at most `n` characters.
int text_compare_n(std::string_view a, std::string_view b, size_t n);

// Position in `text` where word `n` (from 1) begins; words are runs of
// characters not in `separators`. None when the text is empty or has fewer
// than `n` words (or n < 1).
std::optional<size_t> nth_word(std::string_view text, std::string_view separators, int n);

// Removes one `c` from the end of `text` if it is there.
void strip_trailing(std::string& text, char c);
// Appends `c` unless `text` already ends with it (an empty text becomes "c").
void add_trailing(std::string& text, char c);

void upper_text(std::string& text);
void lower_text(std::string& text);
void upper_text(char* text);  // NUL-terminated, in place
void lower_text(char* text);

// First character of every run of letters and digits upper case, the rest
// of the run lower case: "c:\vortel\vortel.cfg" -> "C:\Vortel\Vortel.Cfg".
void title_case(std::string& text);
void title_case(char* text);

// Copies `s` into a fixed char array: at most N-1 characters, NUL-padded.
template <size_t N>
void set_text(char (&dst)[N], std::string_view s) {
  static_assert(N > 0);
  size_t n = 0;
  for (; n + 1 < N && n < s.size() && s[n] != '\0'; ++n) dst[n] = s[n];
  for (; n < N; ++n) dst[n] = '\0';
}

// The text of a fixed char array: up to the first NUL or N characters.
template <size_t N>
std::string_view text_of(const char (&src)[N]) {
  size_t n = 0;
  while (n < N && src[n] != '\0') ++n;
  return std::string_view(src, n);
}
