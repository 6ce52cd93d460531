// Addresses: parsing with defaults, lists, formatting and the matching rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fido_addr.h"

namespace {

// Checks address parsing, formatting and matching, mostly with tables that a loop runs through the
// functions. Parsing cases compare the whole resulting address, so they also catch a field that
// should have kept its default. Matching cases run in both argument orders. A stands for ADDR_ALL
// to keep the table rows short.
constexpr uint16_t A = ADDR_ALL;

// The address in defaults is what the parser starts from, and want is the full address afterwards.
// Text "6/7" on 1:2/3.4 must give 1:6/7.4, with zone and point untouched.
struct ParseCase {
  const char* text;
  fido_addr defaults;
  bool wild;
  fido_addr want;
};

// With wildcards on, the point becomes ADDR_ALL before any text is read, so "2:5/7" matches any
// point although the default point is 0; an explicit ".0" is needed to get the node itself. In
// "2:5/7x.9" the x follows the digits where a dot would have to be, so the point keeps its default
// of 4.
TEST(ParseAddress, Table) {
  const fido_addr d1{1, 2, 3, 4};
  const fido_addr d2{1, 2, 3, 0};
  const ParseCase cases[] = {
      // defaults 1:2/3.4, wild off
      {"5:6/7.8", d1, false, {5, 6, 7, 8}},
      {"6/7", d1, false, {1, 6, 7, 4}},
      {"7", d1, false, {1, 2, 7, 4}},
      {".8", d1, false, {1, 2, 3, 8}},
      {"6/7.", d1, false, {1, 6, 7, 0}},
      {"", d1, false, {1, 2, 3, 4}},
      {"9:", d1, false, {9, 2, 3, 4}},
      {"-1:70000/7", d1, false, {65535, 4464, 7, 4}},  // sign, modulo 65536
      {"2:5/7x.9", d1, false, {2, 5, 7, 4}},            // other character ends
      {"2:.5", d1, false, {2, 2, 0, 5}},  // only a text starting with "." keeps the node
      {"All", d1, false, {1, 2, 0, 4}},                 // no wildcards: a number of 0
      // defaults 1:2/3.0, wild on
      {"World", d2, true, {A, A, A, A}},
      {"world", d2, true, {A, A, A, A}},
      {"All", d2, true, {A, A, A, A}},
      {"all", d2, true, {A, A, A, A}},
      {"2:All", d2, true, {2, A, A, A}},
      {"2:5/All", d2, true, {2, 5, A, A}},
      {"2:5/7", d2, true, {2, 5, 7, A}},
      {"2:5/7.0", d2, true, {2, 5, 7, 0}},
      {"2:5/7.All", d2, true, {2, 5, 7, A}},
      {"5/7", d2, true, {1, 5, 7, A}},
      {"A:5/7", d2, true, {A, 5, 7, A}},
      {"2:A/7", d2, true, {2, A, 7, A}},
  };
  for (const ParseCase& c : cases) {
    // The parser changes its argument, so each case works on a copy of the defaults.
    fido_addr a = c.defaults;
    parse_address(c.text, a, c.wild);
    EXPECT_EQ(a, c.want) << '"' << c.text << "\" wild=" << c.wild << " got " << a.zone << ':'
                         << a.net << '/' << a.node << '.' << a.point;
  }
}

// Each parsed address supplies the defaults for the next one, except for its point. In "1:2/3.4 5"
// the second entry takes over 1:2 but gets point 0, while ".5" after 2:7/1 keeps the node and sets
// only the point. Text with nothing but separators gives an empty list.
TEST(ParseAddress, ListsMoveTheDefaults) {
  struct Case {
    const char* text;
    bool wild;
    std::vector<fido_addr> want;
  };
  const fido_addr primary{1, 2, 3, 0};
  const Case cases[] = {
      {"1:2/3 4 5/6", false, {{1, 2, 3, 0}, {1, 2, 4, 0}, {1, 5, 6, 0}}},
      {"1:2/3.4 5", false, {{1, 2, 3, 4}, {1, 2, 5, 0}}},
      {"2:7/1\t.5,3:9/9", false, {{2, 7, 1, 0}, {2, 7, 1, 5}, {3, 9, 9, 0}}},
      {"2:5/7 8.1 All", true, {{2, 5, 7, A}, {2, 5, 8, 1}, {A, A, A, A}}},
      {"  ", false, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_address_list(c.text, primary, c.wild), c.want) << c.text;
}

TEST(FormatAddress, PointShownOnlyWhenNotZero) {
  EXPECT_EQ(format_address({2, 5, 7, 0}), "2:5/7");
  EXPECT_EQ(format_address({2, 5, 7, 1}), "2:5/7.1");
  EXPECT_EQ(format_address({65535, 65535, 65535, 65535}), "65535:65535/65535.65535");
  // Two addresses in one line: each keeps its own text.
  EXPECT_EQ(format_address({1, 2, 3, 0}) + " " + format_address({4, 5, 6, 7}), "1:2/3 4:5/6.7");
}

// Zones and points are relaxed separately. Loose matching drops both tests, whereas ignoring zones
// still compares points, so 2:2/3.5 against 1:2/3 matches only in the loose column. Net and node
// must agree in every mode.
TEST(Matching, Table) {
  struct Case {
    fido_addr a, b;
    bool addr_strict, addr_loose, entry, entry_ignore_zone, node_check, node_nocheck;
  };
  const Case cases[] = {
      // a                b               addr  loose entry ign  node+ node-
      {{1, 2, 3, 0}, {1, 2, 3, 0}, true, true, true, true, true, true},
      {{1, 2, 3, 0}, {2, 2, 3, 0}, false, true, false, true, false, true},  // zones differ
      {{0, 2, 3, 0}, {2, 2, 3, 0}, true, true, true, true, true, true},     // zone 0 any
      {{2, 2, 3, 0}, {0, 2, 3, 0}, true, true, true, true, true, true},
      {{A, 2, 3, 0}, {7, 2, 3, 0}, true, true, true, true, true, true},
      {{1, 2, 3, 1}, {1, 2, 3, 0}, false, true, false, false, false, false},  // points
      {{1, 2, 3, 1}, {1, 2, 3, A}, true, true, true, true, true, true},
      {{1, 2, 4, 0}, {1, 2, 3, 0}, false, false, false, false, false, false},  // node
      {{1, 9, 3, 0}, {1, 2, 3, 0}, false, false, false, false, false, false},  // net
      {{1, A, A, A}, {1, 2, 3, 4}, true, true, true, true, true, true},
      {{A, A, A, A}, {9, 8, 7, 6}, true, true, true, true, true, true},
      {{2, 2, 3, 5}, {1, 2, 3, 0}, false, true, false, false, false, false},
  };
  for (const Case& c : cases) {
    std::string where = format_address(c.a) + " vs ";
    where += format_address(c.b);
    // The second pass swaps the arguments and expects the same results, so a rule that treats
    // wildcards or zone 0 on one side only would fail here.
    for (int swap = 0; swap < 2; ++swap) {  // every rule is symmetric
      const fido_addr& x = swap ? c.b : c.a;
      const fido_addr& y = swap ? c.a : c.b;
      EXPECT_EQ(addr_match(x, y, false), c.addr_strict) << where;
      EXPECT_EQ(addr_match(x, y, true), c.addr_loose) << where;
      EXPECT_EQ(addr_match_entry(x, y, false), c.entry) << where;
      EXPECT_EQ(addr_match_entry(x, y, true), c.entry_ignore_zone) << where;
      EXPECT_EQ(node_match(x, y, false, true), c.node_check) << where;
      EXPECT_EQ(node_match(x, y, false, false), c.node_nocheck) << where;
      EXPECT_EQ(node_match(x, y, true, true), c.node_nocheck) << where;  // ignore_zone wins
    }
  }
}

// Zone 0 agrees with any zone, but point 0 is an ordinary value: 0:5/7 is ours through 2:5/7,
// while 21:100/1 is not ours when the list holds only 21:100/1.3.
TEST(Matching, OurAddresses) {
  const std::vector<fido_addr> ours = {{2, 5, 7, 0}, {21, 100, 1, 3}};
  struct Case {
    fido_addr a;
    bool ours;
  };
  const Case cases[] = {
      {{2, 5, 7, 0}, true},   {{0, 5, 7, 0}, true},    {{3, 5, 7, 0}, false},
      {{2, 5, 7, 1}, false},  {{21, 100, 1, 3}, true}, {{21, 100, 1, 0}, false},
      {{2, A, A, A}, true},   {{1, 5, 7, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_our_address(c.a, ours), c.ours) << format_address(c.a);
  // The lookup takes no zone, so net and node alone decide.
  EXPECT_TRUE(is_our_node(5, 7, ours));
  EXPECT_TRUE(is_our_node(100, 1, ours));  // any point of one of our nodes
  EXPECT_FALSE(is_our_node(5, 8, ours));
  // An empty list matches nothing.
  EXPECT_FALSE(is_our_node(5, 7, {}));
}

}  // namespace
