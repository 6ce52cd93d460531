// FidoNet addresses: parsing, formatting and matching (see fido_addr.h).
#include "common/fido_addr.h"

#include <charconv>
#include <cstdio>

namespace {

// Converts address text to numbers and back, and compares addresses under wildcard rules. The
// parser consumes a view from left to right and changes the caller's address in place, so fields
// the text leaves out mostly keep their values as defaults; list parsing relies on this by passing
// one address through all its pieces. The public comparisons all end in match and differ only in
// whether zones and points are tested, so a change there reaches each of them.
bool starts_with_a(std::string_view s) { return !s.empty() && (s[0] == 'A' || s[0] == 'a'); }

// Optional leading blanks, an optional sign and decimal digits, read up to the
// first other character; the value modulo 65536. No digits give 0.
uint16_t read_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  uint16_t v = 0;
  // The cast wraps at every digit, so long input cannot overflow: 70000 goes from 7000 to 70000
  // modulo 65536, which is 4464.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = static_cast<uint16_t>(v * 10u + static_cast<unsigned>(s[i] - '0'));
  return negative ? static_cast<uint16_t>(0u - v) : v;
}

bool agree(uint16_t a, uint16_t b) { return a == b || a == ADDR_ALL || b == ADDR_ALL; }

// Zone 0 acts as a wildcard here, beside ADDR_ALL. The agree function has no such rule, so net,
// node or point 0 matches only 0 or ADDR_ALL.
bool zones_conflict(uint16_t a, uint16_t b, bool zone_test) {
  return zone_test && a != b && a != 0 && b != 0 && a != ADDR_ALL && b != ADDR_ALL;
}

bool match(const fido_addr& a, const fido_addr& b, bool zone_test, bool point_test) {
  if (zones_conflict(a.zone, b.zone, zone_test)) return false;
  if (!agree(a.net, b.net) || !agree(a.node, b.node)) return false;
  return !point_test || agree(a.point, b.point);
}

}  // namespace

void parse_address(std::string_view text, fido_addr& addr, bool wild) {
  std::string_view p = text;
  // Set first so that a wildcard address without a point covers all points; a point in the text
  // replaces it below.
  if (wild) addr.point = ADDR_ALL;
  if (wild && !text.empty() && (text[0] == 'W' || text[0] == 'w')) {
    addr.zone = addr.net = addr.node = ADDR_ALL;
    return;
  }
  const bool has_colon = text.find(':') != std::string_view::npos;
  if (has_colon) {
    addr.zone = wild && starts_with_a(p) ? ADDR_ALL : read_number(p);
    p.remove_prefix(p.find(':') + 1);
  }
  if (!p.empty()) {
    if (size_t slash = p.find('/'); slash != std::string_view::npos) {
      addr.net = wild && starts_with_a(p) ? ADDR_ALL : read_number(p);
      p.remove_prefix(slash + 1);
    } else if (wild && starts_with_a(p)) {
      // A bare "All" covers every zone, but "2:All" keeps the zone just read.
      if (!has_colon) addr.zone = ADDR_ALL;
      addr.net = addr.node = ADDR_ALL;
      p.remove_prefix(p.size() < 3 ? p.size() : 3);
    }
  }
  // The test looks at the start of the whole text, not at p: ".8" keeps the default node, while
  // "2:.5" reads node 0 before its point.
  if (!p.empty() && text[0] != '.') {
    if (wild && starts_with_a(p)) {
      addr.node = ADDR_ALL;
      // The letters are not skipped afterwards, so in "2:5/All.3" no dot is found and the point
      // stays ADDR_ALL.
      addr.point = ADDR_ALL;
    } else {
      addr.node = read_number(p);
    }
  }
  while (!p.empty() && p[0] >= '0' && p[0] <= '9') p.remove_prefix(1);
  if (!p.empty() && p[0] == '.') {
    p.remove_prefix(1);
    if (p.empty())
      addr.point = 0;
    else
      addr.point = wild && starts_with_a(p) ? ADDR_ALL : read_number(p);
  }
}

std::vector<fido_addr> parse_address_list(std::string_view text, fido_addr first_default,
                                          bool wild) {
  std::vector<fido_addr> out;
  fido_addr cur = first_default;
  size_t i = 0;
  auto is_sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; };
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_sep(text[i])) ++i;
    // An empty piece means that only separators were left at the end of the text.
    if (i == start) break;
    // The point is not inherited from the previous entry. The first entry skips this reset, so the
    // point of first_default can still apply to it.
    if (!out.empty()) cur.point = wild ? ADDR_ALL : 0;
    parse_address(text.substr(start, i - start), cur, wild);
    out.push_back(cur);
  }
  return out;
}

std::string format_address(const fido_addr& a) {
  // By hand: every message sent out formats its origin address.
  std::string out;
  out.reserve(24);
  char num[8];
  auto put = [&out, &num](uint16_t v) {
    out.append(num, std::to_chars(num, num + sizeof num, v).ptr);
  };
  put(a.zone);
  out += ':';
  put(a.net);
  out += '/';
  put(a.node);
  if (a.point != 0) {
    out += '.';
    put(a.point);
  }
  return out;
}

bool addr_match(const fido_addr& a, const fido_addr& b, bool loose) {
  return match(a, b, !loose, !loose);
}

bool addr_match_entry(const fido_addr& a, const fido_addr& b, bool ignore_zone) {
  return match(a, b, !ignore_zone, true);
}

bool node_match(const fido_addr& a, const fido_addr& b, bool ignore_zone, bool check_zones) {
  // Zones are compared only if check_zones asks for it and ignore_zone does not forbid it.
  return match(a, b, check_zones && !ignore_zone, true);
}

bool is_our_address(const fido_addr& a, std::span<const fido_addr> ours) {
  for (const fido_addr& o : ours)
    if (addr_match_entry(a, o, false)) return true;
  return false;
}

bool is_our_node(uint16_t net, uint16_t node, std::span<const fido_addr> ours) {
  // Zone 0 and point ADDR_ALL leave only net and node to decide, so 100/1 is found through
  // 21:100/1.3.
  return is_our_address(fido_addr{0, net, node, ADDR_ALL}, ours);
}
