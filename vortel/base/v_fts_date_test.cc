// The date text check: both accepted forms, the repairs it makes in place,
// and texts it refuses.
#include "vortel/base/v_fts_date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct result {
  bool ok;
  std::string text;
};

result check(const std::string& in, bool ff_last = false) {
  char d[20] = {};
  std::memcpy(d, in.data(), std::min<size_t>(in.size(), 20));
  if (ff_last) d[19] = static_cast<char>(0xFF);
  bool ok = fts_date_ok(d);
  return {ok, std::string(d, strnlen(d, 20))};
}

TEST(FtsDate, FormsRepairsAndRefusals) {
  struct {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"01 Jan 26  12:00:00", true, "01 Jan 26  12:00:00"},
      {" 1 Jan 26   2:00:00", true, "01 Jan 26  02:00:00"},   // blanks for zeros
      {"01 Jan 26 12:00:00", true, "01 Jan 26  12:00:00"},    // one blank after the year
      {"Thu  1 Jan 26 12:00", true, "Thu  1 Jan 26 12:00"},   // SEAdog
      {"Sat 31 Dec 99 23:59", true, "Sat 31 Dec 99 23:59"},
      {"41 Jan 26  12:00:00", false, nullptr},                // day tens
      {"01 jan 26  12:00:00", false, nullptr},                // month case
      {"01 Jan 26  32:00:00", false, nullptr},
      {"01 Jan 26  12:60:00", false, nullptr},
      {"Xyz  1 Jan 26 12:00", false, nullptr},
      {"Thu  1 Foo 26 12:00", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    result r = check(c.in);
    EXPECT_EQ(r.ok, c.ok) << c.in;
    if (c.out != nullptr) {
      EXPECT_EQ(r.text, c.out) << c.in;
    }
  }
  // A 0xFF in the last byte: the field is taken as one blank short.
  EXPECT_TRUE(check("01 Jan 26 12:00:00", true).ok);
}

}  // namespace
