// The keyword table of VORTEL.CFG and the handling of each statement; used
// by the reader in v_config.cc. Every keyword, its kind (number, file, text,
// set, toggle, ignored, statement), its target and its messages are here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "vortel/core/v_config.h"

// One statement being read: its line and words, and how files may be reached.
struct cfg_stmt {
  const std::string& file;                // for messages
  std::string_view line;                  // cut at ';', without its line end
  std::vector<std::string_view> words;    // words[0] is the keyword
  const cfg_reader& rd;
  size_t depth;

  std::string_view word(size_t i) const {
    return i < words.size() ? words[i] : std::string_view{};
  }
  // The rest of the line from word n (1-based), inner blanks kept.
  std::string_view rest(int n) const {
    auto p = nth_word(line, kCfgSeparators, n);
    return p ? line.substr(*p) : std::string_view{};
  }
};

// When the first word is a keyword of the table, applies its kind and then
// its statement handling and sets *matched; a fatal condition is returned.
cfg_fatal apply_cfg_keyword(cfg_stmt& s, bool* matched);
