// SEEN-BY parsing and writing, PATH and origin lines on message texts.
#include "vortel/echo/v_seenby.h"

#include <gtest/gtest.h>

#include <cstring>

#include "msgbase/format/msg_header.h"
#include "vortel/core/v_config.h"
#include "vortel/core/v_testutil.h"

namespace {

// Fields go in zone, net, node, point order; with the default point 0 it is a node's address, and
// a point is given where add_path has to add nothing.
fido_addr A(uint16_t z, uint16_t n, uint16_t f, uint16_t p = 0) { return {z, n, f, p}; }

// Shows a text on one line in failure messages. Comparisons pass both sides through it, so a
// missing CR still fails; a literal '|' would look the same as a CR, and the texts compared here
// hold none.
std::string lines_of(const std::string& t) {
  std::string s = t;
  for (char& c : s)
    if (c == '\r') c = '|';
  return s;
}

class SeenBy : public ::testing::Test {
 protected:
  // Expected texts rest on own address 2:100/3: "SEEN-BY: 4 5" names no net and parses as 100/4
  // and 100/5, while PATH and origin lines take their address from the area.
  void SetUp() override {
    set_config_defaults();
    config.addrs = {A(2, 100, 3)};
    config.def_addr = A(2, 100, 3);
    area.tag = "TEST";
    area.addr = A(2, 100, 3);
    area.type = AREA_TYPE_OWN | AREA_TYPE_ECHO;
    // SetUp creates no origin file here, so an origin test that writes none gets the fallback text
    // "None".
    area.path = dir.str() + "/test";
  }
  // `config` is global and outlives the fixture, and tests change it (pointnet, addtoseen), so it
  // is released after each one.
  void TearDown() override { release_config(); }
  vt_test::scratch_dir dir;
  AREA area;
};

TEST_F(SeenBy, ParsesOnlyTheFinalBlock) {
  struct Case {
    const char* name;
    std::string text;
    seen_list want;
  } cases[] = {
      {"block then PATH", "Hi\rSEEN-BY: 100/1 2 3 101/5\r\x01PATH: 100/1\r",
       {{100, 1}, {100, 2}, {100, 3}, {101, 5}}},
      {"quoted block in the body", "Hi\rSEEN-BY: 9/9 8\rmore text\rSEEN-BY: 7/1\r", {{7, 1}}},
      {"quoted block only", "SEEN-BY: 9/9\rjust text\r", {}},
      {"two lines, unsorted, repeated", "x\rSEEN-BY: 200/5 1\r\nSEEN-BY: 100/7 200/1\r",
       {{100, 7}, {200, 1}, {200, 5}}},
      {"net 0 dropped, junk words skipped", "x\rSEEN-BY: 0/5 abc 12/0 12/3\r", {{12, 0}, {12, 3}}},
      {"no net: the primary net", "SEEN-BY: 4 5\r", {{100, 4}, {100, 5}}},
      {"no block", "just text", {}},
      {"line without CR at the end", "t\rSEEN-BY: 1/1", {{1, 1}}},
  };
  for (const Case& c : cases) {
    seen_marks m;
    EXPECT_EQ(parse_seenbys(c.text, &m), c.want) << c.name;
    EXPECT_EQ(m.found(), !c.want.empty() || std::string(c.name) == "net 0 dropped, junk words skipped")
        << c.name;
  }
}

// The final block as a plain search from the start finds it: every run of
// SEEN-BY lines in turn, the first followed by nothing but kludge lines and
// gaps. The library searches from the end; both must agree on every text.
seen_marks marks_from_the_start(std::string_view t) {
  // LF and the soft carriage return 0x8d may stand between a CR and the next line without ending a
  // run of SEEN-BY lines.
  auto filler = [](char c) { return c == '\n' || c == '\x8d'; };
  auto gap = [&](char c) { return c == ' ' || c == '\r' || filler(c); };
  // A line starts at offset 0 or where a CR comes before any fillers. In "\r\nSEEN-BY:" offset 2
  // steps back over the LF to the CR and counts; in "\nSEEN-BY:" offset 1 steps back to 0, finds
  // no CR and doesn't.
  auto line_start = [&](size_t p) {
    size_t q = p;
    while (q > 0 && filler(t[q - 1])) --q;
    return p == 0 || (q > 0 && t[q - 1] == '\r');
  };
  auto seen_at = [&](size_t p) { return p < t.size() && t.substr(p).starts_with("SEEN-BY:"); };
  size_t from = 0;
  while (true) {
    size_t start = t.find("SEEN-BY:", from);
    while (start != std::string_view::npos && !line_start(start))
      start = t.find("SEEN-BY:", start + 1);
    if (start == std::string_view::npos) return {};
    size_t end = start;
    // Follows one run of adjacent SEEN-BY lines. For "SEEN-BY: 5\r\nSEEN-BY: 6\r" `end` is 11
    // after the first line, `p` skips the LF to 12, and `end` finishes at 23. Fillers after the
    // last line stay outside the block, and a blank line or a space ends the run.
    for (size_t p = start; p != std::string_view::npos && seen_at(p);) {
      const size_t cr = t.find('\r', p);
      // A last line without CR ends with the text; `p` then stays npos and the run stops.
      const size_t e = cr == std::string_view::npos ? t.size() : cr;
      end = e < t.size() ? e + 1 : e;
      p = std::string_view::npos;
      if (e < t.size())
        for (p = e + 1; p < t.size() && filler(t[p]);) ++p;
    }
    // The run is the final block when just gaps and kludge lines follow. Visible text after it
    // makes it a quote, and the search goes on behind it.
    bool trailer_only = true;
    for (size_t p = end; p < t.size();) {
      // Gaps are tested before kludges because LF is itself below 0x20: taken as a kludge,
      // "\ntext\r" would be skipped whole and the body text missed.
      if (gap(t[p])) {
        ++p;
      } else if (static_cast<unsigned char>(t[p]) < 0x20) {
        const size_t cr = t.find('\r', p);
        // A kludge without CR runs to the end of the text, so nothing visible can follow and the
        // block still counts as final.
        if (cr == std::string_view::npos) break;
        p = cr + 1;
      } else {
        trailer_only = false;
        break;
      }
    }
    if (trailer_only) return {start, end};
    // `end` is past `start` by at least the length of "SEEN-BY:", so each round moves forward and
    // the loop ends.
    from = end;
  }
}

TEST_F(SeenBy, FinalBlockFoundFromTheEndAsFromTheStart) {
  // Near misses ("SEEN-BY", "S") and lone control bytes are mixed in to hit the edges of the
  // search; CR is listed twice to make whole lines more frequent.
  const char* pieces[] = {"SEEN-BY: 100/1 2", "SEEN-BY:", "SEEN-BY: 5", "SEEN-BY", "S", "\r",
                          "\r", "\n", "\x8d", "\x01PATH: 100/1", "\x01X", " ", "text", "\x01",
                          "--- t", " * Origin: o (2:100/1)"};
  uint32_t seed = 12345;
  // A fixed seed gives the same texts on each run, so a failure can be repeated. The unsigned
  // product wraps by definition, and the upper bits are used because the low bits of such a
  // generator repeat quickly.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int i = 0; i < 200000; ++i) {
    std::string t;
    // 0 to 11 pieces, so the empty text is tried too.
    for (uint32_t n = next() % 12; n > 0; --n) t += pieces[next() % std::size(pieces)];
    seen_marks got;
    parse_seenbys(t, &got);
    const seen_marks want = marks_from_the_start(t);
    // ASSERT stops at the first differing text instead of reporting up to 200,000 of them. Where
    // there is no block, both marks must be npos.
    ASSERT_EQ(got.begin, want.begin) << lines_of(t);
    ASSERT_EQ(got.end, want.end) << lines_of(t);
  }
}

TEST_F(SeenBy, WritesLinesBelow78WithTheNetAgain) {
  seen_list l;
  // Nodes 10 to 40 alone take 93 characters with their spaces, so the list can't fit on one line.
  for (uint16_t i = 1; i <= 40; ++i) seen_add(l, {123, i});
  // Added last but lowest, so it must come first in the block.
  seen_add(l, {99, 1});
  std::string block = seenby_block(l, 0, area);
  ASSERT_EQ(block.back(), '\r');
  size_t start = 0, count = 0;
  while (start < block.size()) {
    size_t e = block.find('\r', start);
    std::string line = block.substr(start, e - start);
    EXPECT_LT(line.size(), 78u) << line;
    EXPECT_TRUE(line.starts_with("SEEN-BY: ")) << line;
    // The first line opens with net 99; the break comes within net 123, which the new line has to
    // name again.
    if (count > 0) {
      EXPECT_TRUE(line.starts_with("SEEN-BY: 123/")) << line;
    }
    start = e + 1;
    ++count;
  }
  EXPECT_GT(count, 1u);
  EXPECT_TRUE(block.starts_with("SEEN-BY: 99/1 123/1 2 3 ")) << block;
  // What is written parses back to the same list.
  EXPECT_EQ(parse_seenbys("text\r" + block, nullptr), l);
}

TEST_F(SeenBy, HugeListRoundTripsInShortLines) {
  // 20,000 addresses over 4,000 nets, written as one long incoming block.
  std::string in = "Body\r";
  seen_list want;
  for (uint16_t net = 1; net <= 4000; ++net) {
    in += "SEEN-BY: " + std::to_string(net) + "/1 2 3 4 5\r";
    // Pushed in ascending order, so `want` is already sorted as the parser returns it.
    for (uint16_t node = 1; node <= 5; ++node) want.push_back({net, node});
  }
  in += "\x01PATH: 1/1\r";
  seen_marks m;
  seen_list got = parse_seenbys(in, &m);
  ASSERT_EQ(got, want);
  write_seenbys(got, in, 0, area, m);
  size_t p = 0;
  while (p < in.size()) {
    size_t e = in.find('\r', p);
    if (e == std::string::npos) e = in.size();
    ASSERT_LT(e - p, 80u);
    p = e + 1;
  }
  EXPECT_EQ(parse_seenbys(in, nullptr), want);
  EXPECT_TRUE(in.ends_with("\x01PATH: 1/1\r"));
}

TEST_F(SeenBy, ModesDropPointNetOrKeepTheTinySet) {
  config.pointnet = 9999;
  area.links = {A(2, 100, 1)};
  config.addtoseen = {A(2, 300, 1)};
  seen_list l{{100, 1}, {100, 3}, {200, 7}, {300, 1}, {9999, 4}};
  EXPECT_EQ(seenby_block(l, 0, area), "SEEN-BY: 100/1 3 200/7 300/1 9999/4\r");
  EXPECT_EQ(seenby_block(l, kSeenDropPointNet, area), "SEEN-BY: 100/1 3 200/7 300/1\r");
  // The tiny set keeps 100/1 (a link), 100/3 (the area's own address) and 300/1 (from addtoseen);
  // 200/7 and 9999/4 are none of these.
  EXPECT_EQ(seenby_block(l, kSeenTiny, area), "SEEN-BY: 100/1 3 300/1\r");
}

TEST_F(SeenBy, BlockGoesOverTheOldOneAfterTheOriginOrAtTheEnd) {
  seen_list l{{100, 3}};
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"replaces", "Hi\rSEEN-BY: 5/5\rSEEN-BY: 6/6\r\x01PATH: 5/5\r",
       "Hi\rSEEN-BY: 100/3\r\x01PATH: 5/5\r"},
      {"after origin", "Hi\r--- x\r * Origin: here (2:100/3)\rtrailing junk",
       "Hi\r--- x\r * Origin: here (2:100/3)\rSEEN-BY: 100/3\rtrailing junk"},
      {"end, CR added", "Hi", "Hi\rSEEN-BY: 100/3\r"},
      {"after an origin ended by LF", "--- x\r * Origin: here (2:100/3)\n",
       "--- x\r * Origin: here (2:100/3)\n\rSEEN-BY: 100/3\r"},
      {"end", "Hi\r", "Hi\rSEEN-BY: 100/3\r"},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    seen_marks m;
    parse_seenbys(t, &m);
    write_seenbys(l, t, 0, area, m);
    EXPECT_EQ(lines_of(t), lines_of(c.want)) << c.name;
    // The updated marks enclose exactly the new block. For "Hi" the added CR lies before it: begin
    // is 3 and end 18.
    EXPECT_EQ(t.substr(m.begin, m.end - m.begin), "SEEN-BY: 100/3\r") << c.name;
  }
}

TEST_F(SeenBy, PathGetsTheOwnNodeOnce) {
  struct Case {
    const char* name;
    fido_addr own;
    std::string text, want;
  } cases[] = {
      {"same net", A(2, 100, 3), "SEEN-BY: 1/1\r\x01PATH: 100/1 2\r", "SEEN-BY: 1/1\r\x01PATH: 100/1 2 3\r"},
      {"other net", A(2, 200, 3), "SEEN-BY: 1/1\r\x01PATH: 100/1 2\r",
       "SEEN-BY: 1/1\r\x01PATH: 100/1 2 200/3\r"},
      {"already last", A(2, 100, 2), "SEEN-BY: 1/1\r\x01PATH: 100/1 2\r", "SEEN-BY: 1/1\r\x01PATH: 100/1 2\r"},
      {"no PATH: after SEEN-BY", A(2, 100, 3), "a\rSEEN-BY: 1/1\r\n\x01Z\r",
       "a\rSEEN-BY: 1/1\r\n\x01PATH: 100/3\r\x01Z\r"},
      {"no PATH, no CR at end", A(2, 100, 3), "a\rSEEN-BY: 1/1", "a\rSEEN-BY: 1/1\r\x01PATH: 100/3\r"},
      {"point: nothing", A(2, 100, 3, 1), "SEEN-BY: 1/1\r", "SEEN-BY: 1/1\r"},
      {"trailing blanks", A(2, 100, 3), "SEEN-BY: 1/1\r\x01PATH: 100/1   \r",
       "SEEN-BY: 1/1\r\x01PATH: 100/1 3\r"},
  };
  for (const Case& c : cases) {
    area.addr = c.own;
    std::string t = c.text;
    add_path(area, t);
    EXPECT_EQ(lines_of(t), lines_of(c.want)) << c.name;
  }
}

TEST_F(SeenBy, LongPathStartsANewLineAndKeepsTheOldWhole) {
  std::string path = "\x01PATH:";
  // Stops at 146 characters with 20 entries, already past the 77 limit; such an incoming line must
  // be neither wrapped nor cut.
  for (int i = 1; path.size() < 140; ++i) path += " " + std::to_string(1000 + i) + "/1";
  std::string t = "SEEN-BY: 1/1\r" + path + "\r";
  add_path(area, t);
  EXPECT_EQ(lines_of(t), lines_of("SEEN-BY: 1/1\r" + path + "\r\x01PATH: 100/3\r"));
  // A full line near the limit also gets a second line.
  std::string near = "\x01PATH: 100/1";
  while (near.size() < 75) near += " 1";
  // `near` is 76 characters long, so " 3" would make 78 and pass 77. The new line starts with the
  // full 100/3, since a bare node has no net to follow there.
  t = "SEEN-BY: 1/1\r" + near + "\r";
  add_path(area, t);
  EXPECT_EQ(lines_of(t), lines_of("SEEN-BY: 1/1\r" + near + "\r\x01PATH: 100/3\r"));
}

TEST_F(SeenBy, OriginOnlyForLocalMailWithoutOne) {
  msg_header h{};
  // The Local attribute bit; without it add_origin leaves the text alone.
  h.attr = 0x0100;
  seen_marks none;
  std::string t = "Hello\r";
  add_origin(t, area, h, none);
  EXPECT_EQ(lines_of(t), lines_of("Hello\r\r--- Vortel/386 v1.11\r * Origin: None (2:100/3)\r"));
  std::string again = t;
  // The origin line just added now ends the text, so a second call changes nothing.
  add_origin(again, area, h, none);
  EXPECT_EQ(again, t);
  h.attr = 0;
  std::string foreign = "Hello\r";
  add_origin(foreign, area, h, none);
  EXPECT_EQ(foreign, "Hello\r");
  // An origin followed by more body text is a quote: the real one is added.
  h.attr = 0x0100;
  std::string quoted = "--- q\r * Origin: old (1:1/1)\rmy reply\r";
  add_origin(quoted, area, h, none);
  EXPECT_NE(quoted.find("Vortel/386"), std::string::npos);
}

TEST_F(SeenBy, OriginFileLineIsCutToFitTheLine) {
  vt_test::write_file(area.path + ".vto", std::string(300, 'O') + "\nsecond\n");
  msg_header h{};
  h.attr = 0x0100;
  std::string t = "Hi\r";
  add_origin(t, area, h, seen_marks{});
  size_t o = t.find(" * Origin: ");
  ASSERT_NE(o, std::string::npos);
  std::string line = t.substr(o, t.find('\r', o) - o);
  // " * Origin: " takes 11 characters and " (2:100/3)" 10, which leaves 58 of the 300 for the
  // text; the address is never what gets cut.
  EXPECT_EQ(line.size(), 79u);
  EXPECT_TRUE(line.ends_with(" (2:100/3)")) << line;
  vt_test::write_file(area.path + ".vto", "Short one\r\n");
  // Without this the line kept from the first read would be used again, since the area is the
  // same.
  forget_origin_file();  // as the next scan of the area does
  t = "Hi\r";
  add_origin(t, area, h, seen_marks{});
  EXPECT_NE(t.find(" * Origin: Short one (2:100/3)\r"), std::string::npos) << lines_of(t);
}

TEST_F(SeenBy, AddKeepsOrderAndFindsByBinarySearch) {
  seen_list l;
  // 1/9 comes twice and must be stored once; 5/1 has to go in before the 5/5 already there.
  for (seen_node n : {seen_node{5, 5}, {1, 9}, {5, 1}, {1, 9}, {3, 0}}) seen_add(l, n);
  EXPECT_EQ(l, (seen_list{{1, 9}, {3, 0}, {5, 1}, {5, 5}}));
  EXPECT_TRUE(seen_has(l, {5, 1}));
  // 5/2 would belong between 5/1 and 5/5, so finding a place in the list must not pass for finding
  // the entry.
  EXPECT_FALSE(seen_has(l, {5, 2}));
}

}  // namespace
