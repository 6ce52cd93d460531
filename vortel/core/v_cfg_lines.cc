// Helpers shared by the readers of VORTEL.CFG, the area list and the archiver
// file: word splitting, numbers, safe display of outside text, and the line
// reader (see v_config.h).
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "vortel/core/v_config.h"

// The returned views point into `line`, so its text must outlive them and stay unchanged. Empty or
// all-separator input gives an empty vector, and words past `max_words` are dropped silently.
std::vector<std::string_view> split_words(std::string_view line, std::string_view seps,
                                          size_t max_words) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (words.size() < max_words) {
    while (i < line.size() && seps.find(line[i]) != std::string_view::npos) ++i;
    if (i >= line.size()) break;
    size_t start = i;
    while (i < line.size() && seps.find(line[i]) == std::string_view::npos) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

int32_t read_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;  // unsigned: wraps instead of overflowing
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  // Negation stays unsigned so that no input overflows: "-5x" stops at the x with 5, 0 - 5 wraps
  // to 4294967291, and the cast gives -5.
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

std::string shown(std::string_view text) {
  std::string s(text);
  // The cast matters where char is signed: bytes from 0x80 up would be negative, compare below
  // 0x20 and turn into '?'.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return s;
}

cfg_lines::~cfg_lines() {
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
}

bool cfg_lines::open(const std::string& path) {
  if (path.empty() || plat::is_dir(path)) return false;
  // The new file is opened before the old one is closed, so a failed open leaves the current
  // source usable.
  std::FILE* f = std::fopen(path.c_str(), "re");  // close-on-exec: archivers inherit nothing
  if (f == nullptr) return false;
  if (file_ != nullptr) std::fclose(static_cast<std::FILE*>(file_));
  file_ = f;
  in_memory_ = false;
  failed_ = false;
  return true;
}

bool cfg_lines::next(std::string& line, size_t max, bool* too_long) {
  line.clear();
  *too_long = false;
  bool any = false;
  size_t length = 0;
  if (in_memory_) {
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find('\n', pos_);
    size_t stop = end == std::string_view::npos ? text_.size() : end;
    line.assign(text_.substr(pos_, stop - pos_));
    // Stepping past the LF means a final LF adds no empty line: "a\n" gives "a", then the end.
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    length = line.size();
    any = true;
  } else {
    if (file_ == nullptr) return false;
    auto* f = static_cast<std::FILE*>(file_);
    for (int c; (c = std::getc(f)) != EOF;) {
      any = true;
      if (c == '\n') break;
      // Past the limit the characters are only counted: the line is dropped.
      if (++length <= max + 1) line.push_back(static_cast<char>(c));
    }
    // Tested before `any`, so a line cut short by a read error is never returned as a complete
    // one.
    if (std::ferror(f)) {
      failed_ = true;
      return false;
    }
    if (!any) return false;
  }
  // Counted before the NUL test, so that not_text can name the line that holds the NUL.
  ++line_no_;
  if (line.find('\0') != std::string::npos) {
    binary_ = true;
    line.clear();
    return false;
  }
  // The file branch stores max + 1 characters so that a CR after a full line is still here to
  // drop: with max 4095, 4095 characters plus CR count 4096, then 4095, and the line passes.
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
    --length;
  }
  if (length > max) {
    *too_long = true;
    line.clear();
  }
  return true;
}

cfg_fatal not_text(const std::string& name, size_t line) {
  return cfg_fatal{cfg_fatal::kExit, {},
                   "Error!  `" + shown(name) + "' is not a text file (NUL byte in line " +
                       std::to_string(line) + ")\n"};
}
