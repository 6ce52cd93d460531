// Case-blind comparison, word splitting and case changes (see text.h).
#include "common/text.h"

#include <cstdint>

namespace {

// Goes through unsigned char so that bytes above 127 give 128-255 rather than negative values on
// platforms where char is signed; compare() subtracts these results to get its order.
unsigned fold(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u;
}
char up(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char down(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Past its end a text reads as 0, so "ab" against "abc" gives 0 - 'c', a negative result.
int compare(std::string_view a, std::string_view b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned ca = i < a.size() ? fold(a[i]) : 0;
    unsigned cb = i < b.size() ? fold(b[i]) : 0;
    if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
    // Both texts have ended, or both hold a NUL here. text_compare depends on this exit, as its
    // limit of SIZE_MAX would otherwise keep the loop running over equal texts.
    if (ca == 0) return 0;
  }
  return 0;
}

// Text is either std::string or char*; both can be indexed, and the length is passed in because a
// char* doesn't carry one.
template <typename Text>
void title(Text& s, size_t len) {
  bool in_word = false;
  for (size_t i = 0; i < len; ++i) {
    char c = s[i];
    if (alnum(c)) {
      s[i] = in_word ? down(c) : up(c);
      in_word = true;
    } else {
      in_word = false;
    }
  }
}

size_t c_len(const char* s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}

}  // namespace

int text_compare(std::string_view a, std::string_view b) { return compare(a, b, SIZE_MAX); }

int text_compare_n(std::string_view a, std::string_view b, size_t n) { return compare(a, b, n); }

std::optional<size_t> nth_word(std::string_view text, std::string_view separators, int n) {
  if (n < 1) return std::nullopt;
  auto is_sep = [&](char c) { return separators.find(c) != std::string_view::npos; };
  size_t i = 0;
  for (int word = 1;; ++word) {
    while (i < text.size() && is_sep(text[i])) ++i;
    // Tested before the word number, so trailing separators don't count as a word: "a " with n = 2
    // gives none.
    if (i >= text.size()) return std::nullopt;
    if (word == n) return i;
    while (i < text.size() && !is_sep(text[i])) ++i;
  }
}

void strip_trailing(std::string& text, char c) {
  if (!text.empty() && text.back() == c) text.pop_back();
}

void add_trailing(std::string& text, char c) {
  if (text.empty() || text.back() != c) text.push_back(c);
}

void upper_text(std::string& text) {
  for (char& c : text) c = up(c);
}
void lower_text(std::string& text) {
  for (char& c : text) c = down(c);
}
void upper_text(char* text) {
  for (; *text; ++text) *text = up(*text);
}
void lower_text(char* text) {
  for (; *text; ++text) *text = down(*text);
}
void title_case(std::string& text) { title(text, text.size()); }
void title_case(char* text) { title(text, c_len(text)); }
