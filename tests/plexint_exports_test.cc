// libplexint.so exports its C interface and nothing else: the dynamic symbol
// table of the built library (nm -D) is compared with the expected names.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/testkit.h"

namespace {

TEST(PlexintExports, OnlyTheInterfaceNamesAreExported) {
  const std::string lib = std::string(VT_BIN_DIR) + "/../lib/libplexint.so";
  testkit::RunResult r = testkit::run({"nm", "-D", "--defined-only", lib}, ".");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> got;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string addr, kind, name;
    if (w >> addr >> kind >> name) got.insert(name);
  }
  const std::set<std::string> want = {
      "MSGOPENAPI",     "MSGCLOSEAPI",     "MSGOPENAREA",      "VORTELSETMAXMSG",
      "VORTELHASH",     "_plexierr",       "GETCTRLTOKEN",     "MSGFREECTRLTOKEN",
      "REMOVEFROMCTRL", "CVTCTRLTOKLUDGE", "MSGFREECTRLBUF",   "COPYTOCONTROLBUF",
      "CONVERTCONTROLINFO", "NUMKLUDGES", "WRITEZPINFO",  "VORTELSYNCAREA",
      "VORTELSETLINKS", "VORTELWRITEAREA", "VORTELHOLDWRITES", "VORTELSETHEADERS", "VORTELSETATTR",
      "VORTELREADHEADER", "VORTELCTRLTOKEN"};
  EXPECT_EQ(got, want);
}

}  // namespace
