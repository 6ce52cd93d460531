// The echotoss log as the area walk reads it.
#include "vortel/base/v_area_walk.h"

#include <gtest/gtest.h>

namespace {

TEST(AreaWalk, EchotossLines) {
  struct Case {
    std::string text;
    std::vector<std::string> tags;
  } cases[] = {
      {"MY.AREA \r\n", {"MY.AREA"}},
      {"A\nB\r\n\n\nC", {"A", "B", "C"}},
      {"A\t \r\n", {"A"}},           // one blank, one tab, ...
      {"A   \n", {"A "}},            // ... two blanks at most
      {std::string(130, 'X') + "\n", {std::string(119, 'X'), std::string(11, 'X')}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(echotoss_tags(c.text), c.tags) << c.text;
}

}  // namespace
