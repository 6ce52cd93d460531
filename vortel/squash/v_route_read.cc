// Reading the route file (see v_route_read.h).
#include "vortel/squash/v_route_read.h"

#include <cctype>

#include "common/text.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_log.h"

namespace {

constexpr std::string_view kWordSeps = " \t\r\n";
constexpr char kCtrlZ = 0x1a;

// Only these characters bound a macro name, so with a macro `FOO` the text `1:FOO/2` is replaced
// while `FOOBAR` and `FOO-1` are left alone.
bool is_macro_delim(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == '.' ||
         c == '/' || c == ':' || c == '\\';
}

// The size check comes first, so a word shorter than the prefix never matches. Only the start
// counts: `allow` passes for the prefix `all`.
bool starts_with_blind(std::string_view w, std::string_view prefix) {
  return w.size() >= prefix.size() && text_compare_n(w, prefix, prefix.size()) == 0;
}

// "hh:mm" as hour*100+minute; each part a decimal number up to its first
// other character.
int hhmm(std::string_view t) {
  auto number = [](std::string_view s) {
    int v = 0;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      v = v * 10 + (c - '0');
      // The break leaves v at 100009 at most, so h * 100 + m still fits an int. Minutes are not
      // limited to 59: `8:75` gives 875.
      if (v > 10000) break;  // nonsense stays nonsense, without overflow
    }
    return v;
  };
  size_t colon = t.find(':');
  int h = number(t.substr(0, colon));
  int m = colon == std::string_view::npos ? 0 : number(t.substr(colon + 1));
  return h * 100 + m;
}

plat::TimeParts clock_now() { return plat::local_time(plat::now_seconds()); }

}  // namespace

std::string clean_route_line(std::string_view raw) {
  // The length cut comes before the line end is stripped, so in an overlong line the text past the
  // limit, line end included, is simply dropped.
  std::string s(raw.substr(0, kRouteLineMax));
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (!s.empty() && s.back() == kCtrlZ) s.pop_back();
  // A '%' cuts only when the line has no ';' at all: `echo 50%; done` keeps its percent sign,
  // while `echo 50% done` becomes `echo 50`.
  size_t cut = s.find(';');
  if (cut == std::string::npos) cut = s.find('%');
  if (cut != std::string::npos) s.resize(cut);
  return s;
}

// Works in place from left to right; an empty expansion deletes the name. An empty name is refused
// up front, since it would match at every position.
bool expand_macro(std::string& line, std::string_view name, std::string_view expansion) {
  if (name.empty()) return true;
  size_t at = 0;
  // A macro whose expansion holds its own name at the same length (Define X X)
  // never grows the line, so the length check alone would not end it.
  size_t replaced = 0;
  while (at + name.size() <= line.size()) {
    if (text_compare_n(std::string_view(line).substr(at), name, name.size()) != 0) {
      ++at;
      continue;
    }
    const bool before_ok = at == 0 || is_macro_delim(line[at - 1]);
    const size_t after = at + name.size();
    const bool after_ok = after >= line.size() || is_macro_delim(line[after]);
    if (!before_ok || !after_ok) {
      ++at;
      continue;
    }
    // The new length is computed before the replacement, so a failing step leaves the line as the
    // previous one made it. With X defined as `X X`, `Send Crash X` grows from 12 by 2 each time,
    // reaches exactly 250 after 119 replacements, and the next one fails.
    if (line.size() - name.size() + expansion.size() > kRouteExpandMax ||
        ++replaced > kRouteExpandMax) {
      log_printf("!Define macro expansion is too long");
      return false;
    }
    // The search goes on at the same place: the expansion is searched again.
    line.replace(at, name.size(), expansion);
  }
  return true;
}

std::vector<std::string> route_words(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (out.size() < kRouteWordsMax) {
    i = line.find_first_not_of(kWordSeps, i);
    if (i == std::string_view::npos) break;
    size_t end = line.find_first_of(kWordSeps, i);
    if (end == std::string_view::npos) end = line.size();
    // Only the stored copy is cut. The scan goes on from the real end of the word, so the tail of
    // a long word does not turn up as a word of its own.
    out.emplace_back(line.substr(i, std::min(end - i, kRouteWordMax)));
    i = end;
  }
  return out;
}

// Counts words with the same separators as route_words, so an index into its result fits here too,
// but the text returned is not cut to the word limits. Too few words give an empty string.
std::string route_rest(std::string_view line, size_t index) {
  size_t i = 0;
  for (size_t w = 0;; ++w) {
    i = line.find_first_not_of(kWordSeps, i);
    if (i == std::string_view::npos) return {};
    if (w == index) break;
    i = line.find_first_of(kWordSeps, i);
    if (i == std::string_view::npos) return {};
  }
  std::string rest(line.substr(i));
  while (!rest.empty() && kWordSeps.find(rest.back()) != std::string_view::npos) rest.pop_back();
  return rest;
}

std::vector<fido_addr> route_addresses(const std::vector<std::string>& words, size_t from,
                                       size_t wild_from, const fido_addr& first_default) {
  std::vector<fido_addr> out;
  fido_addr cur = first_default;
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    const char c = w.empty() ? '\0' : w[0];
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || starts_with_blind(w, "world") ||
          starts_with_blind(w, "all")))
      continue;
    // cur carries over from word to word, so in `1:2/3 4` the second word is read as node 4 of
    // 1:2. The point must not carry over, hence the reset; the first address word still sees the
    // point of first_default.
    if (!out.empty()) cur.point = 0;
    parse_address(w, cur, i >= wild_from);
    out.push_back(cur);
  }
  return out;
}

char route_flavour(const std::vector<std::string>& words, size_t from) {
  static constexpr struct {
    std::string_view word;
    char letter;
  } kFlavours[] = {{"hold", 'H'}, {"crash", 'C'}, {"express", 'C'}, {"direct", 'D'}, {"normal", 'F'}};
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    for (const auto& f : kFlavours)
      if (text_compare(w, f.word) == 0) return f.letter;
    // Words starting with a digit or '.' are passed over as addresses, so a flavour may follow
    // them. An unknown word stops the search even if a flavour comes later: `Send Bogus Crash`
    // gives 'F'.
    if (!w.empty() && std::isalpha(static_cast<unsigned char>(w[0])) &&
        text_compare(w, "world") != 0 && text_compare(w, "all") != 0) {
      console_printf("Invalid %s type: `%s'!\n", "FLO", shown(w).c_str());
      break;
    }
  }
  return 'F';
}

const char* flavour_word(char letter) {
  switch (std::toupper(static_cast<unsigned char>(letter))) {
    case 'H': return "Hold";
    case 'C': return "Crash";
    case 'D': return "Direct";
    case 'F':
    case 'O': return "Normal";
    default: return "";
  }
}

bool sched_day_matches(std::string_view days, int weekday) {
  static constexpr std::string_view kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  const bool workday = weekday >= 1 && weekday <= 5;
  size_t i = 0;
  // The bound is inclusive because i equals the size after a trailing '|'; substr is still valid
  // there and yields an empty item, which matches nothing.
  while (i <= days.size()) {
    size_t bar = days.find('|', i);
    std::string_view item = days.substr(i, bar == std::string_view::npos ? days.npos : bar - i);
    if (!item.empty()) {
      if (weekday >= 0 && weekday < 7 && text_compare(item, kDays[weekday]) == 0) return true;
      if (text_compare(item, "all") == 0) return true;
      if ((text_compare(item, "week") == 0 || text_compare(item, "wkday") == 0) && workday)
        return true;
      if ((text_compare(item, "wkend") == 0 || text_compare(item, "weekend") == 0) && !workday)
        return true;
    }
    if (bar == std::string_view::npos) break;
    i = bar + 1;
  }
  return false;
}

bool sched_time_matches(std::string_view start, std::string_view end, int now_hhmm) {
  if (start.empty() || end.empty()) return true;
  const int s = hhmm(start), e = hhmm(end);
  // For 22:00 to 06:00, s is 2200 and e is 600: 2300 passes the first test, 559 the second, and
  // 600 neither. Equal times do not come here and make an empty window below.
  if (e < s) return now_hhmm >= s || now_hhmm < e;
  return s <= now_hhmm && now_hhmm < e;
}

route_reader::route_reader(std::string text, std::string sched_tag, clock_fn clock)
    : text_(std::move(text)), tag_(std::move(sched_tag)), clock_(clock ? clock : clock_now) {}

bool route_reader::raw_line(std::string* out) {
  if (ended_ || pos_ >= text_.size()) return false;
  size_t nl = text_.find('\n', pos_);
  size_t end = nl == std::string::npos ? text_.size() : nl + 1;
  std::string_view raw(text_.data() + pos_, end - pos_);
  pos_ = end;
  // Counted for every line taken from the text, before anything is dropped, so the numbers in
  // messages match the file even after comments and skipped schedules.
  ++line_no_;
  // A line that starts with Ctrl-Z ends the file.
  if (!raw.empty() && raw[0] == kCtrlZ) {
    ended_ = true;
    return false;
  }
  *out = clean_route_line(raw);
  return true;
}

// The words are Sched, name, days, start, end. With a tag only the name counts; without one, a
// missing days word means the schedule does not run, and a missing start or end means the whole
// day. The day tested is the current one, also in the part of a window after midnight.
bool route_reader::sched_runs(const std::vector<std::string>& w) const {
  const std::string name = w.size() > 1 ? w[1] : std::string();
  if (!tag_.empty()) return text_compare(name, tag_) == 0;
  const plat::TimeParts now = clock_();
  if (w.size() < 3 || !sched_day_matches(w[2], now.weekday)) return false;
  if (w.size() < 5) return true;
  return sched_time_matches(w[3], w[4], now.hour * 100 + now.minute);
}

// Pulls cleaned lines from raw_line, expands macros, and consumes Define and Sched itself until a
// line is left for the caller. Lines before the first Sched are returned whatever the tag or
// clock; from then on each Sched decides for the lines up to the next one.
bool route_reader::next(route_line* out) {
  std::string line;
  // Can be local: no line is returned while skipping, so each call starts outside a skipped
  // schedule.
  bool skipping = false;
  while (raw_line(&line)) {
    if (skipping) {
      // Skipped lines are split without macro expansion, and a Define among them is not recorded.
      std::vector<std::string> w = route_words(line);
      if (w.empty() || text_compare(w[0], "sched") != 0) continue;
      skipping = false;
    }
    for (const auto& [name, expansion] : macros_)
      if (!expand_macro(line, name, expansion)) continue;
    std::vector<std::string> w = route_words(line);
    // The Ctrl-Z test catches one that follows leading blanks. It drops just this line, whereas
    // one in the first column ends the reading in raw_line.
    if (w.empty() || w[0][0] == kCtrlZ) continue;
    if (text_compare(w[0], "define") == 0) {
      // The line was expanded before this point, so the stored text already has earlier macros
      // replaced. Newer macros are applied first, so a name has to be defined before the Define
      // that uses it: after `Define A B` and then `Define B 1:2/3`, a line with A ends up with B.
      if (w.size() > 1) macros_.insert(macros_.begin(), {w[1], route_rest(line, 2)});
      continue;
    }
    if (text_compare(w[0], "sched") == 0) {
      if (sched_runs(w)) {
        console_printf("\nExecuting packer schedule %s...\n\n",
                       shown(w.size() > 1 ? w[1] : std::string()).c_str());
      } else {
        skipping = true;
      }
      continue;
    }
    out->line_no = line_no_;
    out->text = std::move(line);
    out->words = std::move(w);
    return true;
  }
  return false;
}
