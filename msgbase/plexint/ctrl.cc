// Control information text functions (see ctrl.h for the form).
#include "msgbase/plexint/ctrl.h"

#include <cstdio>
#include <cstring>

namespace plexi::ctrl {

namespace {

constexpr char kSoh = '\x01';

// A view may run past the terminator, as a fixed-size buffer does. Cutting it here keeps leftover
// bytes from being read as kludges. A view without a NUL comes back whole.
std::string_view until_nul(std::string_view s) {
  size_t n = s.find('\0');
  return n == std::string_view::npos ? s : s.substr(0, n);
}

// Reads an unsigned decimal number that fits 16 bits.
bool take_u16(std::string_view& s, uint16_t* v) {
  size_t i = 0;
  uint32_t n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + uint32_t(s[i] - '0');
    // The check after each digit keeps n at or below 655359, so it cannot wrap 32 bits. "65536"
    // fails on its value; "000001" fails on its sixth digit, although its value is 1.
    if (++i > 5 || n > 0xFFFF) return false;
  }
  if (i == 0) return false;
  *v = static_cast<uint16_t>(n);
  // The digits are taken off only on success, so a failed read leaves both the text and *v as they
  // were.
  s.remove_prefix(i);
  return true;
}

bool take_char(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Moves `s` past the word it returns. When only blanks are left the word is empty, which parse_3d
// then refuses.
std::string_view next_word(std::string_view& s) {
  s = skip_blanks(s);
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
  std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

// The value of a token after its name: "FMPT 3" -> "3", "MSGID: x" -> "x".
std::string_view token_value(std::string_view token, std::string_view name) {
  // The token must already have matched `name` through token_is; otherwise it could be shorter
  // than the name, and removing the prefix would be undefined.
  token.remove_prefix(name.size());
  if (!token.empty() && token.front() == ':') token.remove_prefix(1);
  return skip_blanks(token);
}

void apply_point(std::string_view ctrl, std::string_view name, uint16_t* point) {
  auto tok = find_token(ctrl, name);
  if (!tok) return;
  std::string_view v = token_value(*tok, name);
  uint16_t p;
  // Only blanks may follow the number: "7 " is taken, while "5x" leaves "x" over and the point
  // keeps its old value.
  if (!take_u16(v, &p) || !skip_blanks(v).empty()) return;
  *point = p;
}

}  // namespace

bool token_is(std::string_view token, std::string_view name) {
  // An empty name is a prefix of every token, so without this test it would match an empty token
  // or one that starts with ':' or a blank.
  if (name.empty() || token.size() < name.size()) return false;
  if (token.compare(0, name.size(), name) != 0) return false;
  if (token.size() == name.size()) return true;
  char c = token[name.size()];
  return c == ':' || c == ' ' || c == '\t';
}

namespace {

// Calls `fn` on each token of `ctrl` (up to its first NUL) in order, until
// it returns true; true when one did.
template <typename F>
bool each_token(std::string_view ctrl, F&& fn) {
  ctrl = until_nul(ctrl);
  size_t pos = ctrl.find(kSoh);
  while (pos != std::string_view::npos) {
    // A token stops just before the next 0x01, so two of these bytes in a row enclose an empty
    // token. After the last token `next` is npos, which also ends the loop.
    size_t next = ctrl.find(kSoh, pos + 1);
    size_t end = next == std::string_view::npos ? ctrl.size() : next;
    if (fn(ctrl.substr(pos + 1, end - pos - 1))) return true;
    pos = next;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> tokens(std::string_view ctrl) {
  std::vector<std::string_view> out;
  each_token(ctrl, [&](std::string_view t) {
    out.push_back(t);
    return false;
  });
  return out;
}

// Without building the list: the linker looks up two tokens in every
// message of an area.
std::optional<std::string_view> find_token(std::string_view ctrl, std::string_view name) {
  std::optional<std::string_view> found;
  each_token(ctrl, [&](std::string_view t) {
    if (token_is(t, name)) found = t;
    // Stops the walk at the first match. The view returned points into `ctrl`, so it is usable
    // only while the caller's text lives and stays unedited.
    return found.has_value();
  });
  return found;
}

size_t remove_tokens(char* ctrl, std::string_view name) {
  if (ctrl == nullptr) return 0;
  // The length is taken once, before any byte moves. `all` views the buffer being edited, which
  // works because `out` never passes `pos`: bytes still to be scanned are not overwritten.
  const size_t len = std::strlen(ctrl);
  const std::string_view all(ctrl, len);
  // Bytes before the first 0x01 are not a token; they stay.
  size_t pos = all.find(kSoh);
  if (pos == std::string_view::npos) return 0;
  size_t out = pos, removed = 0;
  while (pos < len) {
    size_t next = all.find(kSoh, pos + 1);
    size_t end = next == std::string_view::npos ? len : next;
    if (token_is(all.substr(pos + 1, end - pos - 1), name)) {
      ++removed;
    } else {
      // Source and target may overlap, hence memmove. Removing VIA from "\x01VIA a\x01PID:
      // p\x01VIA b" skips bytes 0-5, moves the 7 bytes at 6 down to 0, skips the rest and puts the
      // NUL at 7.
      std::memmove(ctrl + out, ctrl + pos, end - pos);
      out += end - pos;
    }
    pos = end;
  }
  ctrl[out] = '\0';
  return removed;
}

size_t count_kludges(std::string_view ctrl) {
  size_t n = 0;
  for (char c : until_nul(ctrl))
    if (c == kSoh) ++n;
  return n;
}

size_t split_kludges(std::string_view text, bool area_line, std::string* ctrl) {
  // Only the lines at the front are looked at, byte by byte: the text ends at
  // its first NUL, but a toss passes whole message texts, and finding that
  // NUL first would read each text once more.
  const size_t n = text.size();
  auto ends_line = [&](size_t i) { return text[i] == '\r' || text[i] == '\n' || text[i] == '\0'; };
  size_t pos = 0;
  auto take_line = [&](size_t from) {
    // A lone LF ends a kludge line too, so that text written with Unix line
    // ends is not swallowed into one kludge.
    size_t end = from;
    while (end < n && !ends_line(end)) ++end;
    ctrl->push_back(kSoh);
    ctrl->append(text.substr(from, end - from));
    pos = end < n && text[end] != '\0' ? end + 1 : end;
    while (pos < n && text[pos] == '\n') ++pos;
  };
  auto starts_area = [&] {
    constexpr std::string_view kArea = "AREA:";
    for (size_t i = 0; i < kArea.size(); ++i)
      if (i >= n || text[i] != kArea[i]) return false;
    return true;
  };
  if (area_line && starts_area()) take_line(0);
  while (pos < n && text[pos] == kSoh) take_line(pos + 1);
  return pos;
}

// Each token trades its 0x01 for a carriage return, or keeps it and gains one.
size_t kludge_lines_max(std::string_view ctrl) { return 2 * until_nul(ctrl).size(); }

size_t kludge_lines_into(std::string_view ctrl, bool plain_area, char* out) {
  char* p = out;
  each_token(ctrl, [&](std::string_view t) {
    if (!(plain_area && token_is(t, "AREA"))) *p++ = kSoh;
    if (!t.empty()) std::memcpy(p, t.data(), t.size());
    p += t.size();
    *p++ = '\r';
    return false;
  });
  return static_cast<size_t>(p - out);
}

std::string kludge_lines(std::string_view ctrl, bool plain_area) {
  std::string out(kludge_lines_max(ctrl), '\0');
  out.resize(kludge_lines_into(ctrl, plain_area, out.data()));
  return out;
}

bool parse_3d(std::string_view text, msg_addr* a) {
  // Parsed into a local first, because a text such as "1:234" fails only after zone and net have
  // been read. The point of `a` is not touched even on success.
  msg_addr r{};
  if (!take_u16(text, &r.zone) || !take_char(text, ':') || !take_u16(text, &r.net) ||
      !take_char(text, '/') || !take_u16(text, &r.node))
    return false;
  if (!text.empty() && text.front() != '.' && text.front() != '@') return false;
  a->zone = r.zone;
  a->net = r.net;
  a->node = r.node;
  return true;
}

void apply_zone_point(std::string_view ctrl, msg_addr* orig, msg_addr* dest) {
  if (auto intl = find_token(ctrl, "INTL")) {
    std::string_view v = token_value(*intl, "INTL");
    // INTL names the destination first and the origin second. Both words must parse before either
    // address is stored, so a half-valid line changes nothing.
    std::string_view dw = next_word(v), ow = next_word(v);
    msg_addr d = *dest, o = *orig;
    if (parse_3d(dw, &d) && parse_3d(ow, &o)) {
      *dest = d;
      *orig = o;
    }
  }
  // The points are applied independently of INTL, so they count even when that line is absent or
  // malformed.
  apply_point(ctrl, "FMPT", &orig->point);
  apply_point(ctrl, "TOPT", &dest->point);
}

std::vector<std::string> zone_point_lines(std::string_view ctrl, const msg_addr& orig,
                                          const msg_addr& dest) {
  std::vector<std::string> out;
  // With 16-bit fields the longest line, INTL, takes 42 characters and a NUL, so nothing is cut.
  char line[80];
  // Zone 0 means unknown, and one unknown zone is enough to leave INTL out. Equal zones still get
  // the line.
  if (orig.zone != 0 && dest.zone != 0 && !find_token(ctrl, "INTL")) {
    std::snprintf(line, sizeof line, "\x01INTL %u:%u/%u %u:%u/%u\r", dest.zone, dest.net,
                  dest.node, orig.zone, orig.net, orig.node);
    out.emplace_back(line);
  }
  if (orig.point != 0 && !find_token(ctrl, "FMPT")) {
    std::snprintf(line, sizeof line, "\x01" "FMPT %u\r", orig.point);
    out.emplace_back(line);
  }
  if (dest.point != 0 && !find_token(ctrl, "TOPT")) {
    std::snprintf(line, sizeof line, "\x01TOPT %u\r", dest.point);
    out.emplace_back(line);
  }
  return out;
}

}  // namespace plexi::ctrl
