#include "vortel/echo/v_seenby.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "msgbase/format/msg_header.h"
#include "platform/platform.h"
#include "vortel/core/v_config.h"

namespace {

constexpr std::string_view kSeenBy = "SEEN-BY:";
constexpr std::string_view kPath = "\x01PATH: ";
constexpr char kSoftCr = static_cast<char>(0x8D);
constexpr size_t kSeenLineLimit = 78;  // a SEEN-BY line stays below this
constexpr size_t kPathLineMax = 77;    // a PATH line grows to at most this
constexpr size_t kOriginLineMax = 79;
constexpr size_t kOriginFileMax = 119;

bool is_gap(char c) { return c == ' ' || c == '\r' || c == '\n' || c == kSoftCr; }
bool is_line_filler(char c) { return c == '\n' || c == kSoftCr; }

// Past the line feeds and soft returns that may follow a carriage return.
size_t skip_fillers(std::string_view t, size_t p) {
  while (p < t.size() && is_line_filler(t[p])) ++p;
  return p;
}

// End of the line starting at `p` (its carriage return, or the text's end).
size_t line_end(std::string_view t, size_t p) {
  size_t cr = t.find('\r', p);
  return cr == std::string_view::npos ? t.size() : cr;
}

bool starts_with_at(std::string_view t, size_t p, std::string_view what) {
  // The first byte decides almost every call without a compare of the rest.
  if (p >= t.size()) return p == t.size() && what.empty();
  return (what.empty() || t[p] == what[0]) && t.substr(p).starts_with(what);
}

// A number from the digits at `p`; `p` moves past them.
unsigned read_digits(std::string_view t, size_t& p, bool* any) {
  unsigned v = 0;
  *any = false;
  while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
    v = (v * 10 + static_cast<unsigned>(t[p] - '0')) & 0xffffu;
    ++p;
    *any = true;
  }
  return v;
}

// The addresses of one SEEN-BY line's words, the net carried in `net`.
void parse_seen_line(std::string_view line, uint16_t& net, seen_list& out) {
  size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && is_gap(line[p])) ++p;
    size_t w = p;
    while (p < line.size() && !is_gap(line[p])) ++p;
    std::string_view word = line.substr(w, p - w);
    if (word.empty()) continue;
    size_t q = 0;
    bool any = false;
    unsigned first = read_digits(word, q, &any);
    seen_node n{net, static_cast<uint16_t>(first)};
    if (q < word.size() && word[q] == '/') {
      ++q;
      unsigned node = read_digits(word, q, &any);
      n = {static_cast<uint16_t>(first), static_cast<uint16_t>(node)};
    }
    if (!any || n.net == 0) continue;  // not an address, or net 0: dropped
    net = n.net;
    out.push_back(n);
  }
}

// The carriage return that the fillers before `p` follow, or npos: a line
// that starts at `p` (anywhere but the text's start) has one.
size_t break_before(std::string_view t, size_t p) {
  size_t q = p;
  while (q > 0 && is_line_filler(t[q - 1])) --q;
  return q > 0 && t[q - 1] == '\r' ? q - 1 : std::string_view::npos;
}

bool is_line_start(std::string_view t, size_t p) {
  return p == 0 || break_before(t, p) != std::string_view::npos;
}

// Start of the last line that begins with `what`: at the text's start or
// after a carriage return (fillers allowed); npos when none does. Looked
// for from the end, by the places of its first byte.
size_t last_line(std::string_view t, std::string_view what) {
  for (size_t limit = t.size(); limit > 0;) {
    const void* hit = memrchr(t.data(), what[0], limit);
    if (hit == nullptr) break;
    const size_t p = static_cast<size_t>(static_cast<const char*>(hit) - t.data());
    if (starts_with_at(t, p, what) && is_line_start(t, p)) return p;
    limit = p;
  }
  return std::string_view::npos;
}

// Start of the line before the one at line start `p`, as the lines of a run
// follow each other: the line whose carriage return the fillers before `p`
// follow. npos when `p` is the first line.
size_t previous_line(std::string_view t, size_t p) {
  const size_t cr = break_before(t, p);  // ends the line before
  if (cr == std::string_view::npos) return cr;
  const void* r = cr == 0 ? nullptr : memrchr(t.data(), '\r', cr);
  // The text's first line starts at 0 itself; a later one past its fillers.
  if (r == nullptr) return 0;
  return skip_fillers(t, static_cast<size_t>(static_cast<const char*>(r) - t.data()) + 1);
}

// After the block at `p`: kludge lines and gaps only up to the end?
bool only_trailer_after(std::string_view t, size_t p) {
  while (p < t.size()) {
    char c = t[p];
    if (is_gap(c)) {
      ++p;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      size_t e = t.find('\r', p);
      if (e == std::string_view::npos) return true;
      p = e + 1;
    } else {
      return false;
    }
  }
  return true;
}

// The tear line followed by an origin line: the end of the origin line (its
// carriage return or line feed), or npos. `last` takes the last such pair.
bool is_origin_line(std::string_view t, size_t p) {
  return p + 3 < t.size() && t[p] == ' ' && t[p + 2] == ' ' &&
         starts_with_at(t, p + 3, "Origin:");
}

// Two memchr passes: find_first_of with a set does one memchr per byte.
size_t line_end_any(std::string_view t, size_t p) {
  if (p >= t.size()) return t.size();
  const char* b = t.data();
  const void* cr = std::memchr(b + p, '\r', t.size() - p);
  size_t e = cr ? static_cast<const char*>(cr) - b : t.size();
  const void* lf = std::memchr(b + p, '\n', e - p);
  return lf ? static_cast<const char*>(lf) - b : e;
}

// Lines start at 0 and after CR or LF for the tear/origin test. Only the
// places of "---" are looked at: a text has few of them and many lines.
size_t tear_origin_end(std::string_view t, bool need_terminator, size_t* origin_start) {
  size_t found = std::string_view::npos;
  for (size_t p = t.find("---"); p != std::string_view::npos; p = t.find("---", p + 1)) {
    if (p != 0 && t[p - 1] != '\r' && t[p - 1] != '\n') continue;
    size_t e = line_end_any(t, p);
    if (e >= t.size()) break;
    size_t o = e + 1;
    if (t[e] == '\r' && o < t.size() && t[o] == '\n') ++o;
    if (is_origin_line(t, o)) {
      size_t oe = line_end_any(t, o);
      if (!need_terminator || oe < t.size()) {
        found = oe;
        if (origin_start) *origin_start = o;
      }
    }
  }
  return found;
}

bool in_list(const std::vector<fido_addr>& v, seen_node n) {
  return std::any_of(v.begin(), v.end(),
                     [&](const fido_addr& a) { return a.net == n.net && a.node == n.node; });
}

bool in_tiny_set(const AREA& area, seen_node n) {
  return in_list(area.links, n) || in_list(cfg().addrs, n) || in_list(area.seen_add, n) ||
         in_list(cfg().addtoseen, n);
}

std::string read_origin_file_now(const AREA& area) {
  plat::File f;
  if (!f.open(origin_file_name(area), plat::OpenMode::kReadRegular).ok()) return {};
  uint8_t buf[kOriginFileMax];
  size_t got = 0;
  if (!f.read_at(0, buf, &got).ok()) return {};
  std::string line(reinterpret_cast<const char*>(buf), got);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // A NUL or control character would end or break the origin line.
  std::replace_if(line.begin(), line.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return line;
}

// An area's messages come one after another: its origin file is read once
// for the run of them, not once per message.
struct origin_cache {
  const AREA* area = nullptr;
  std::string path, line;
};
origin_cache g_origin;

const std::string& read_origin_file(const AREA& area) {
  const AREA*& last_area = g_origin.area;
  std::string& last_path = g_origin.path;
  std::string& last_line = g_origin.line;
  std::string path = origin_file_name(area);
  if (last_area != &area || last_path != path) {
    last_line = read_origin_file_now(area);
    last_area = &area;
    last_path = std::move(path);
  }
  return last_line;
}

}  // namespace

void parse_seenbys(std::string_view text, seen_marks* marks, seen_list& list) {
  // Only the last run of SEEN-BY lines can be followed by nothing but the
  // trailer (any later SEEN-BY line is not trailer), so the search starts
  // from the end: a forwarded text's block lies a few lines before it.
  list.clear();
  seen_marks m;
  const size_t last = last_line(text, kSeenBy);
  if (last != std::string_view::npos) {
    size_t start = last;
    for (size_t before = previous_line(text, start); before != std::string_view::npos &&
                                                     starts_with_at(text, before, kSeenBy);
         before = previous_line(text, start))
      start = before;
    uint16_t net = cfg().def_addr.net;
    size_t end = start;
    for (size_t p = start; p != std::string_view::npos && starts_with_at(text, p, kSeenBy);) {
      size_t e = line_end(text, p);
      parse_seen_line(text.substr(p + kSeenBy.size(), e - p - kSeenBy.size()), net, list);
      end = e < text.size() ? e + 1 : e;
      p = e < text.size() ? skip_fillers(text, e + 1) : std::string_view::npos;
    }
    if (only_trailer_after(text, end))
      m = {start, end};
    else
      list.clear();
  }
  if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (marks) *marks = m;
}

seen_list parse_seenbys(std::string_view text, seen_marks* marks) {
  seen_list list;
  parse_seenbys(text, marks, list);
  return list;
}

bool seen_add(seen_list& list, seen_node n) {
  auto it = std::lower_bound(list.begin(), list.end(), n);
  if (it != list.end() && *it == n) return false;
  list.insert(it, n);
  return true;
}

bool seen_has(const seen_list& list, seen_node n) {
  return std::binary_search(list.begin(), list.end(), n);
}

namespace {

// Decimal digits of `v` at `out`; their count.
size_t put_decimal(char* out, uint16_t v) {
  char rev[5];
  size_t n = 0;
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v != 0);
  for (size_t i = 0; i < n; ++i) out[i] = rev[n - 1 - i];
  return n;
}

// `lead` then "net/node", or the node alone: formatted by hand, as this runs
// for every address of every message sent.
size_t seen_entry(char* out, std::string_view lead, seen_node n, bool node_only) {
  std::copy(lead.begin(), lead.end(), out);
  size_t len = lead.size();
  if (!node_only) {
    len += put_decimal(out + len, n.net);
    out[len++] = '/';
  }
  return len + put_decimal(out + len, n.node);
}

}  // namespace

namespace {

void seenby_block_into(std::string& out, const seen_list& list, int mode, const AREA& area) {
  out.assign(kSeenBy);
  size_t count = kSeenBy.size();
  bool have_net = false;
  uint16_t last_net = 0;
  char entry[32];
  for (seen_node n : list) {
    if ((mode & kSeenDropPointNet) && cfg().pointnet != 0 && n.net == cfg().pointnet &&
        area.addr.net != cfg().pointnet)
      continue;
    if ((mode & kSeenTiny) && !in_tiny_set(area, n)) continue;
    size_t len = seen_entry(entry, " ", n, have_net && n.net == last_net);
    if (count + len < kSeenLineLimit) {
      out.append(entry, len);
      count += len;
    } else {
      len = seen_entry(entry, "\rSEEN-BY: ", n, false);
      out.append(entry, len);
      count = len;
    }
    have_net = true;
    last_net = n.net;
  }
  out += '\r';
}

}  // namespace

std::string seenby_block(const seen_list& list, int mode, const AREA& area) {
  std::string out;
  seenby_block_into(out, list, mode, area);
  return out;
}

void write_seenbys(const seen_list& list, std::string& text, int mode, const AREA& area,
                   seen_marks& marks) {
  static std::string block;  // reused: written for every message sent
  seenby_block_into(block, list, mode, area);
  size_t at;
  if (marks.found()) {
    at = marks.begin;
    text.replace(marks.begin, marks.end - marks.begin, block);
  } else if (size_t oe = tear_origin_end(text, true, nullptr); oe != std::string::npos) {
    at = oe + 1;
    if (text[oe] == '\r' && at < text.size() && text[at] == '\n') ++at;
    // A line starts after a carriage return: an origin line ended by a line
    // feed alone gets one, or the block would not be found again.
    if (text[at - 1] != '\r') text.insert(at++, 1, '\r');
    text.insert(at, block);
  } else {
    if (!text.empty() && text.back() != '\r') text += '\r';
    at = text.size();
    text += block;
  }
  marks = {at, at + block.size()};
}

void add_path(const AREA& area, std::string& text) {
  if (area.addr.point != 0) return;
  char own[16];  // "net/node"
  const size_t own_len = seen_entry(own, "", {area.addr.net, area.addr.node}, false);
  const std::string_view own_text(own, own_len);
  std::string_view t = text;
  const size_t last = last_line(t, kPath);
  if (last == std::string_view::npos) {
    // After the last SEEN-BY line, or at the end.
    size_t at = std::string::npos;
    seen_marks m;
    parse_seenbys(t, &m);
    if (m.found()) at = m.end;
    if (at == std::string::npos || at >= text.size()) {
      if (!text.empty() && text.back() != '\r') text += '\r';
      at = text.size();
    } else {
      at = skip_fillers(t, at);
    }
    char line[32];
    std::copy(kPath.begin(), kPath.end(), line);
    std::copy(own_text.begin(), own_text.end(), line + kPath.size());
    line[kPath.size() + own_len] = '\r';
    text.insert(at, line, kPath.size() + own_len + 1);
    return;
  }
  const size_t e = line_end(t, last);
  std::string_view line = t.substr(last, e - last);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
  // The net of the last address: the digits before the last '/'.
  size_t slash = line.rfind('/');
  bool same_net = false;
  if (slash != std::string::npos && slash >= kPath.size()) {
    size_t b = slash;
    while (b > kPath.size() && line[b - 1] >= '0' && line[b - 1] <= '9') --b;
    size_t q = b;
    bool any = false;
    unsigned net = read_digits(line, q, &any);
    same_net = any && net == area.addr.net;
  }
  char entry[32];  // " node" or " net/node"
  const size_t entry_len = seen_entry(entry, " ", {area.addr.net, area.addr.node}, same_net);
  const std::string_view entry_text(entry, entry_len);
  size_t w = line.find_last_of(' ');
  std::string_view last_word = w == std::string::npos ? std::string_view() : line.substr(w + 1);
  if (last_word == entry_text.substr(1) || last_word == own_text) return;
  // The line kept as it is (less what trails it), and the address after it.
  char tail[48];
  size_t tail_len = 0;
  if (line.size() + entry_len > kPathLineMax) {
    tail[tail_len++] = '\r';
    std::copy(kPath.begin(), kPath.end(), tail + tail_len);
    tail_len += kPath.size();
    std::copy(own_text.begin(), own_text.end(), tail + tail_len);
    tail_len += own_len;
  } else {
    std::copy(entry_text.begin(), entry_text.end(), tail);
    tail_len = entry_len;
  }
  const size_t kept = last + line.size();
  text.replace(kept, e - kept, tail, tail_len);
}

void forget_origin_file() { g_origin = {}; }

std::string origin_file_name(const AREA& area) {
  if ((area.type & AREA_TYPE_FORMAT) == AREA_TYPE_MSG) return join_path(area.path, "origin");
  return area.path + ".vto";
}

void add_origin(std::string& text, const AREA& area, const msg_header& h, const seen_marks& marks) {
  if (!(h.attr & 0x0100u) || marks.found()) return;
  size_t origin_start = 0;
  size_t oe = tear_origin_end(text, false, &origin_start);
  if (oe != std::string::npos) {
    // Only SEEN-BY, kludge or indented lines may follow a real origin line.
    std::string_view t = text;
    bool trailer = true;
    for (size_t p = oe; p < t.size() && trailer;) {
      while (p < t.size() && (t[p] == '\r' || t[p] == '\n' || t[p] == kSoftCr)) ++p;
      if (p >= t.size()) break;
      trailer = t[p] == '\x01' || t[p] == ' ' || starts_with_at(t, p, kSeenBy);
      p = line_end_any(t, p);
    }
    if (trailer) return;
  }
  std::string_view origin = read_origin_file(area);
  if (origin.empty()) origin = cfg().origin;
  fido_addr addr = area.addr;
  if (cfg().pointnet != 0 && cfg().pointnet == area.addr.net && cfg().addrs.size() > 1)
    addr = cfg().addrs[1];
  const std::string shown_addr = format_address(addr);
  // " * Origin: " + text + " (" + address + ")" within the line limit.
  size_t room = kOriginLineMax - std::min(kOriginLineMax, 11 + 3 + shown_addr.size());
  origin = origin.substr(0, room);
  text.append("\r--- Vortel/386 v1.11\r * Origin: ").append(origin).append(" (");
  text.append(shown_addr).append(")\r");
}
