// Case-blind comparison, words, trailing characters, case changes, soundex,
// little-endian fields and fixed-width text fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/le.h"
#include "common/soundex.h"
#include "common/text.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since the size of the difference varies with the
// characters compared.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(TextCompare, Table) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;  // SIZE_MAX: text_compare
    int want;  // sign of the result
  };
  // The limit is tried on both sides of the first difference: "ArcmailAttach" and "ARCMAILX" agree
  // over 7 characters, while the eighth compares 'a' with 'x' and gives a negative result.
  const Case cases[] = {
      {"EchoArea", "echoarea", SIZE_MAX, 0},
      {"abc", "abd", SIZE_MAX, -1},
      {"ABD", "abc", SIZE_MAX, 1},
      {"ab", "abc", SIZE_MAX, -1},  // the end counts as 0
      {"", "", SIZE_MAX, 0},
      {"Z", "a", SIZE_MAX, 1},      // folded to lower case before comparing
      {"_", "a", SIZE_MAX, -1},     // '_' (95) sorts before 'a', after 'A'
      {"\xE9", "a", SIZE_MAX, 1},   // bytes above 127 compare unsigned
      {"ArcmailAttach", "ARCMAILX", 7, 0},
      {"ArcmailAttach", "ARCMAILX", 8, -1},
      {"ab", "abc", 2, 0},
      {"x", "y", 0, 0},
  };
  for (const Case& c : cases) {
    int got = c.n == SIZE_MAX ? text_compare(c.a, c.b) : text_compare_n(c.a, c.b, c.n);
    EXPECT_EQ(sign(got), c.want) << c.a << " vs " << c.b << " n=" << c.n;
  }
  // 'C' folds to 'c' first, so the result is 97 - 99 = -2; comparing the raw characters would give
  // 97 - 67 = 30.
  EXPECT_EQ(text_compare("a", "C"), 'a' - 'c');  // the difference itself
}

TEST(NthWord, Table) {
  struct Case {
    const char* text;
    int n;
    std::optional<size_t> want;
  };
  // The double blank shows that a run of separators counts as one break: "Origin" fills 0-5, the
  // blanks 6-7, and word 2 begins at 8.
  const Case cases[] = {
      {"Origin  My BBS", 1, 0},
      {"Origin  My BBS", 2, 8},
      {"Origin  My BBS", 3, 11},
      {"Origin  My BBS", 4, std::nullopt},
      {"\t Origin\tMy", 2, 9},
      {"", 1, std::nullopt},
      {"   ", 1, std::nullopt},
      {"one", 0, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nth_word(c.text, " \t", c.n), c.want) << c.text << " n=" << c.n;
  std::string line = "Origin  My BBS";
  // The position marks only where a word begins, so substr from it yields the rest of the line and
  // not the single word.
  EXPECT_EQ(line.substr(*nth_word(line, " \t", 2)), "My BBS");
}

TEST(Trailing, StripAndAdd) {
  struct Case {
    const char* in;
    const char* stripped;
    const char* added;
  };
  // One character at most is removed, so "dir//" keeps a slash; adding leaves "dir//" alone
  // because it already ends in one.
  const Case cases[] = {
      {"dir/", "dir", "dir/"}, {"dir", "dir", "dir/"}, {"dir//", "dir/", "dir//"},
      {"", "", "/"},           {"/", "", "/"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    strip_trailing(s, '/');
    EXPECT_EQ(s, c.stripped) << c.in;
    s = c.in;
    add_trailing(s, '/');
    EXPECT_EQ(s, c.added) << c.in;
  }
}

TEST(CaseChanges, Table) {
  struct Case {
    const char* in;
    const char* upper;
    const char* lower;
    const char* title;
  };
  // Digits belong to a word, so the letters after them stay lower case ("2nd", "X1y"). The byte
  // 0xE9 doesn't, so the 't' after it starts a new word and becomes 'T'.
  const Case cases[] = {
      {"c:\\vortel\\vortel.cfg", "C:\\VORTEL\\VORTEL.CFG", "c:\\vortel\\vortel.cfg",
       "C:\\Vortel\\Vortel.Cfg"},
      {"/var/SPOOL/x1y.PKT", "/VAR/SPOOL/X1Y.PKT", "/var/spool/x1y.pkt", "/Var/Spool/X1y.Pkt"},
      {"2nd half-TIME", "2ND HALF-TIME", "2nd half-time", "2nd Half-Time"},
      {"\xE9t\xE9", "\xE9T\xE9", "\xE9t\xE9", "\xE9T\xE9"},  // only ASCII letters change
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    upper_text(s);
    EXPECT_EQ(s, c.upper);
    s = c.in;
    lower_text(s);
    EXPECT_EQ(s, c.lower);
    s = c.in;
    title_case(s);
    EXPECT_EQ(s, c.title);
    // The char* forms agree with the std::string forms.
    std::vector<char> buf(c.in, c.in + std::char_traits<char>::length(c.in) + 1);
    upper_text(buf.data());
    EXPECT_STREQ(buf.data(), c.upper);
    // Runs on the buffer just put in upper case; the result still has to match, because lower case
    // doesn't depend on the case before it.
    lower_text(buf.data());
    EXPECT_STREQ(buf.data(), c.lower);
    // Restores the mixed-case input, with its NUL, so that title_case has both directions of
    // change to make.
    std::copy(c.in, c.in + buf.size(), buf.begin());
    title_case(buf.data());
    EXPECT_STREQ(buf.data(), c.title);
  }
}

TEST(Soundex, Table) {
  struct Case {
    const char* name;
    const char* code;
  };
  // The expected codes hold digits only, with no leading letter and no padding. Equal neighbouring
  // digits merge even across vowels or punctuation: "Bob" adds a single 1 to "1253", and "B-B"
  // gives "1".
  const Case cases[] = {
      {"Netmail", "5354"}, {"Message", "52"}, {"abc", "12"},     {"ABC", "12"},
      {"", ""},            {"aeiou", ""},     {"Bob Smith", "1253"}, {"Tymczak", "352"},
      {"Pfister", "1236"}, {"Lloyd", "43"},   {"B-B", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(soundex(c.name), c.code) << c.name;
}

TEST(LittleEndian, ByteByByte) {
  std::array<uint8_t, 8> b{};
  put_u16(b, 1, 0x1234);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{0, 0x34, 0x12, 0, 0, 0, 0, 0}));
  put_u32(b, 3, 0xA1B2C3D4);
  EXPECT_EQ(b, (std::array<uint8_t, 8>{0, 0x34, 0x12, 0xD4, 0xC3, 0xB2, 0xA1, 0}));
  put_u8(b, 7, 0xFE);
  EXPECT_EQ(b[7], 0xFE);
  EXPECT_EQ(get_u8(b, 7), 0xFE);
  EXPECT_EQ(get_u16(b, 1), 0x1234);
  // Straddles the two earlier writes: 0x12 from the 16-bit value is the low byte, 0xD4 from the
  // 32-bit value the high one.
  EXPECT_EQ(get_u16(b, 2), 0xD412);
  EXPECT_EQ(get_u32(b, 3), 0xA1B2C3D4u);
  EXPECT_EQ(get_u32(b, 4), 0xFEA1B2C3u);
  put_i16(b, 0, -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[1], 0xFF);
  EXPECT_EQ(get_i16(b, 0), -2);
  put_i32(b, 4, -300);
  EXPECT_EQ(get_i32(b, 4), -300);
  // -300 in two's complement is 0x100000000 - 0x12C = 0xFFFFFED4.
  EXPECT_EQ(get_u32(b, 4), 0xFFFFFED4u);
  // High bits survive (no sign extension through char).
  std::array<uint8_t, 4> hi{0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(get_u16(hi, 0), 0xFFFF);
  EXPECT_EQ(get_u32(hi, 0), 0xFFFFFFFFu);
}

TEST(LittleEndianDeathTest, AccessPastTheEndAborts) {
  std::array<uint8_t, 4> b{};
  // Each access overruns the 4 bytes: this one would need bytes 1-4, the next two would end at 5.
  EXPECT_DEATH(get_u32(b, 1), "");
  EXPECT_DEATH(put_u16(b, 3, 1), "");
  EXPECT_DEATH(get_str(b, 2, 3), "");
  // With this offset, offset + 1 wraps to 0, so a bounds check made by plain addition would let it
  // through.
  EXPECT_DEATH(get_u8(b, SIZE_MAX), "");
}

TEST(FixedFields, ReadAndWrite) {
  using Bytes = std::vector<uint8_t>;
  struct PutCase {
    const char* text;
    bool terminated;  // put_str (keeps a NUL) or put_chars
    Bytes want;       // the 4-byte field, written at offset 1 of 6 bytes of 0xAA
  };
  // With a terminator the 4-byte field holds at most 3 characters; without one all 4 may be text.
  // Shorter texts are padded with zeros either way.
  const PutCase puts[] = {
      {"ab", true, {'a', 'b', 0, 0}},
      {"abcdef", true, {'a', 'b', 'c', 0}},
      {"abcdef", false, {'a', 'b', 'c', 'd'}},
      {"abcd", false, {'a', 'b', 'c', 'd'}},
      {"", true, {0, 0, 0, 0}},
      {"", false, {0, 0, 0, 0}},
  };
  for (const PutCase& c : puts) {
    // The 0xAA filling differs from the zero padding, so both a stray write and an unpadded byte
    // show up.
    Bytes buf(6, 0xAA);
    if (c.terminated)
      put_str(buf, 1, 4, c.text);
    else
      put_chars(buf, 1, 4, c.text);
    EXPECT_EQ(buf[0], 0xAA) << c.text;  // neighbours untouched
    EXPECT_EQ(buf[5], 0xAA) << c.text;
    EXPECT_EQ(Bytes(buf.begin() + 1, buf.begin() + 5), c.want) << c.text << ' ' << c.terminated;
  }
  // A NUL inside the text ends it.
  Bytes buf(4, 0xAA);
  // The length is given explicitly, as a view made from the bare literal would end at the NUL and
  // never carry the 'b'.
  put_chars(buf, 0, 4, std::string_view("a\0b", 3));
  EXPECT_EQ(buf, (Bytes{'a', 0, 0, 0}));

  struct GetCase {
    Bytes field;
    size_t width;
    std::string want;
  };
  const GetCase gets[] = {
      {{'a', 'b', 0, 'x'}, 4, "ab"},       // stops at the NUL
      {{'a', 'b', 'c', 'd'}, 4, "abcd"},   // unterminated field: width bytes
      {{'a', 'b', 'c', 'd'}, 2, "ab"},
      {{0, 'b', 'c', 'd'}, 4, ""},
      {{'a'}, 0, ""},
  };
  for (const GetCase& c : gets) EXPECT_EQ(get_str(c.field, 0, c.width), c.want);
}

TEST(FixedFields, CharArrays) {
  char f[5];
  set_text(f, "Sysop Name");
  EXPECT_EQ(text_of(f), "Syso");
  EXPECT_EQ(f[4], '\0');
  set_text(f, "ab");
  // Compares all 5 bytes, embedded NULs included, to show that nothing of the longer "Syso"
  // remains behind "ab".
  EXPECT_EQ(std::string(f, 5), std::string("ab\0\0\0", 5));
  char full[3] = {'x', 'y', 'z'};  // no NUL: read safely
  // The array has no NUL, so its size alone ends the read.
  EXPECT_EQ(text_of(full), "xyz");
}

}  // namespace
