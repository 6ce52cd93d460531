// v_route_read: reading the route file: cleaning lines, Define macros,
// words, address and flavour words, Sched schedules.
//
// Owns: the state of one reading (the macro list, the line counter, whether
// the current schedule runs).
// Exposes: route_reader (next gives each line a command should see, with its
// words and number; Define and Sched are handled inside), and the pure pieces
// it is built from, for the commands and for tests: clean_route_line,
// expand_macro, route_words, route_addresses, route_flavour, sched_day_matches,
// sched_time_matches.
// Reports: "!Define macro expansion is too long" (log), "Invalid %s type:
// `%s'!\n" and "\nExecuting packer schedule %s...\n\n" (console).
//
// The route file is the sysop's own file; it is trusted to say what runs
// (Dos) but not to be well formed: every length is bounded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/fido_addr.h"
#include "platform/platform.h"

inline constexpr size_t kRouteLineMax = 255;  // characters of a line that are read
inline constexpr size_t kRouteWordsMax = 64;
inline constexpr size_t kRouteWordMax = 63;   // longer words are cut
inline constexpr size_t kRouteExpandMax = 250;

// The line without its line end and trailing Ctrl-Z, cut at its first ';'
// or, when it has none, at its first '%'.
std::string clean_route_line(std::string_view raw);
// Replaces the whole-word occurrences of `name` (case-blind) by `expansion`.
// False when the line would grow beyond kRouteExpandMax (it keeps what was
// expanded until then).
bool expand_macro(std::string& line, std::string_view name, std::string_view expansion);
// The words of a line (blank, tab, CR, LF separate): at most kRouteWordsMax,
// each cut to kRouteWordMax characters.
std::vector<std::string> route_words(std::string_view line);
// The text of the line from its word `index` (0-based) on, inner blanks kept.
std::string route_rest(std::string_view line, size_t index);

// The address words from word `from` (0-based) on; wildcards allowed from
// word `wild_from` on (npos: never). Words that start with a digit or '.', or
// with "world"/"all", are addresses; others are passed over.
std::vector<fido_addr> route_addresses(const std::vector<std::string>& words, size_t from,
                                       size_t wild_from, const fido_addr& first_default);
// The first flavour word from word `from` on: 'H', 'C', 'D' or 'F'. A word
// that starts with a letter and is no flavour, "world" or "all" ends the
// search with a console message; without a flavour word 'F'.
char route_flavour(const std::vector<std::string>& words, size_t from);
// The flavour word of a letter ("Hold", "Crash", "Direct", "Normal"; "" for
// any other letter).
const char* flavour_word(char letter);

// Whether the days list ("mon|wkend", "all", ...) holds today.
bool sched_day_matches(std::string_view days, int weekday);
// Whether `now` (hour*100+minute) lies in [start, end); a window whose end
// is below its start runs across midnight. Missing times: the whole day.
bool sched_time_matches(std::string_view start, std::string_view end, int now_hhmm);

struct route_line {
  size_t line_no = 0;
  std::string text;                // cleaned and expanded
  std::vector<std::string> words;  // never empty
};

class route_reader {
 public:
  using clock_fn = plat::TimeParts (*)();
  // Reads `text` (the whole route file). `sched_tag` empty: the schedules
  // run by their days and times; else only the schedule of that name.
  route_reader(std::string text, std::string sched_tag, clock_fn clock = nullptr);
  // The next line for a command, or false at the end.
  bool next(route_line* out);

 private:
  bool raw_line(std::string* out);
  bool sched_runs(const std::vector<std::string>& w) const;
  std::string text_;
  size_t pos_ = 0;
  size_t line_no_ = 0;
  bool ended_ = false;
  std::string tag_;
  clock_fn clock_;
  std::vector<std::pair<std::string, std::string>> macros_;  // newest first
};
