// vtinfo on sound and damaged areas: full output diffed against the
// reference files in tests/ref (VT_UPDATE_REFS=1 rewrites them), the quiet
// modes, the key prompt and the exit statuses.
#include <gtest/gtest.h>

#include "tests/testkit.h"
#include "tests/tools_fixture.h"

namespace {

using namespace toolfix;

const std::string kContinue(40, 'x');  // any key but Esc, for every prompt

fs::path ref_path(const std::string& name) {
  return fs::path(VT_SOURCE_DIR) / "tests" / "ref" / ("vtinfo_" + name + ".ref");
}

void expect_ref(const std::string& name, const std::string& out) {
  fs::path ref = ref_path(name);
  if (std::getenv("VT_UPDATE_REFS")) testkit::write_file(ref, out);
  EXPECT_EQ(testkit::read_file(ref), out) << "output differs from " << ref;
}

testkit::RunResult vtinfo(const testkit::TempDir& dir, std::vector<std::string> args,
                          const std::string& keys = kContinue) {
  return run_tool("vtinfo", dir, std::move(args), keys);
}

TEST(VtinfoTest, SoundAreaInEveryMode) {
  testkit::TempDir dir;
  standard_area().write(dir / "area");
  auto full = vtinfo(dir, {"area"});
  EXPECT_EQ(full.exit_code, 0);
  expect_ref("sound", full.out);
  auto quiet = vtinfo(dir, {"area.vtd", "-q"});
  EXPECT_EQ(quiet.exit_code, 0);
  expect_ref("sound_quiet", quiet.out);
  for (std::string opt : {"-b", "/B", "-e", "/e"}) {
    auto r = vtinfo(dir, {"area", opt});
    EXPECT_EQ(r.exit_code, 0) << opt;
    EXPECT_EQ(r.out, "\nGlobal data for area:\n\n") << opt;
  }
}

TEST(VtinfoTest, EmptyAreaAndLongIndex) {
  testkit::TempDir dir;
  Area empty;
  empty.extra_index_records = 2;
  empty.write(dir / "empty");
  auto r = vtinfo(dir, {"empty"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("The message list is empty.\n"), std::string::npos);
  EXPECT_NE(r.out.find("The free list is empty.\n"), std::string::npos);
  Area two;
  two.add_msgs(2).extra_index_records = 3;
  two.write(dir / "two");
  EXPECT_EQ(vtinfo(dir, {"two", "-e"}).exit_code, 0);
}

// Each damage: named in the full dump (reference file), exit 1 in
// errorlevel mode with nothing but problem reports, Esc ends at once.
TEST(VtinfoTest, NamesEveryDamage) {
  for (const auto& dmg : damages()) {
    SCOPED_TRACE(dmg.name);
    testkit::TempDir dir;
    write_damaged(dir / "area", dmg);
    auto full = vtinfo(dir, {"area"});
    EXPECT_EQ(full.exit_code, 1);
    expect_ref(dmg.name, full.out);

    auto e = vtinfo(dir, {"area", "-e"});
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_NE(e.out.find('\a'), std::string::npos);
    EXPECT_EQ(e.out.find("(OK)"), std::string::npos);
    EXPECT_EQ(e.out.find("frame at"), e.out.find("\aerror reading frame at"));

    auto esc = vtinfo(dir, {"area"}, "");  // end of input counts as Esc
    EXPECT_EQ(esc.exit_code, 1);
    EXPECT_EQ(esc.out.find("Press <esc>"), esc.out.rfind("Press <esc>"));
  }
}

// In the quiet modes a problem report is the line as it stands, with no
// field name between the bell and the text: batch files look for these.
TEST(VtinfoTest, QuietReportsAreTheBareLines) {
  for (const auto& dmg : damages()) {
    for (std::string mode : {"-q", "-b", "-e"}) {
      SCOPED_TRACE(std::string(dmg.name) + " " + mode);
      testkit::TempDir dir;
      write_damaged(dir / "area", dmg);
      auto r = vtinfo(dir, {"area", mode}, std::string(20, ' '));
      EXPECT_EQ(r.exit_code, 1);
      size_t bells = 0;
      for (size_t at = r.out.find('\a'); at != std::string::npos; at = r.out.find('\a', at + 1)) {
        ++bells;
        size_t line = r.out.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        EXPECT_EQ(r.out.substr(line, at - line), "") << r.out;
      }
      EXPECT_GT(bells, 0u);
      EXPECT_EQ(r.out.find("= "), std::string::npos) << r.out;
    }
  }
  testkit::TempDir dir;
  Area a = standard_area();
  a.write(dir / "area");
  poke_u32(dir / "area.vtd", a.msgs[2] + 8, a.msgs[0]);
  poke_u32(dir / "area.vti", 12, 0x1234);
  poke_u16(dir / "area.vtd", 0, 200);
  char prev[64], idx[64];
  std::snprintf(prev, sizeof prev, "\n\a (Should be %#010x.)\n", a.msgs[1]);
  std::snprintf(idx, sizeof idx, "\n\a (should be %08x!)\n", a.msgs[1]);
  auto r = vtinfo(dir, {"area", "-b"}, std::string(20, ' '));
  EXPECT_NE(r.out.find(prev), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(idx), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\a (should be 256!)\n"), std::string::npos) << r.out;
}

TEST(VtinfoTest, ChainShorterThanCountReportsBothWays) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(3);
  a.write(dir / "area");
  poke_u32(dir / "area.vtd", a.msgs[1] + 4, 0);  // chain ends at message 2
  poke_u32(dir / "area.vtd", 108, a.msgs[1]);      // where the tail says it ends
  auto r = vtinfo(dir, {"area", "-b"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Err!  Last msg is #3, but got chain end after 2 msgs!\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\aError!  Expected 3 msgs in chain, but only found 2\n"),
            std::string::npos);
}

TEST(VtinfoTest, LoopingChainEndsTheWalk) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(3);
  a.write(dir / "area");
  poke_u32(dir / "area.vtd", a.msgs[2] + 4, a.msgs[0]);  // third links back to the first
  auto r = vtinfo(dir, {"area", "-q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("the chain comes back to the frame"), std::string::npos);
}

TEST(VtinfoTest, HeaderAndFileErrors) {
  testkit::TempDir dir;
  auto usage = vtinfo(dir, {});
  EXPECT_EQ(usage.exit_code, 1);
  EXPECT_NE(usage.out.find("VTINFO <area name> [<options>...]"), std::string::npos);

  auto missing = vtinfo(dir, {"nothere"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("error opening data file nothere.vtd for read.\n"), std::string::npos);

  testkit::write_file(dir / "short.vtd", std::string(100, '\0'));
  testkit::write_file(dir / "short.vti", "");
  auto s = vtinfo(dir, {"short", "-e"});
  EXPECT_EQ(s.exit_code, -1);  // 255: the shell's view of -1
  EXPECT_EQ(s.out, "\avtvalidate: unable to read vtbase header\n");

  // A high_msg that differs is shown in every mode but is not a problem.
  Area a;
  a.add_msgs(1);
  a.write(dir / "hm");
  poke_u32(dir / "hm.vtd", 8, 5);
  auto hm = vtinfo(dir, {"hm", "-e"});
  EXPECT_EQ(hm.exit_code, 0);
  EXPECT_NE(hm.out.find("\a (should be 1!)"), std::string::npos);
}

TEST(VtinfoTest, FindsFilesWhatEverTheirCase) {
  testkit::TempDir dir;
  Area a;
  a.add_msgs(2);
  a.write(dir / "x");
  fs::rename(dir / "x.vtd", dir / "AREA.VTD");
  fs::rename(dir / "x.vti", dir / "Area.Vti");
  EXPECT_EQ(vtinfo(dir, {"area", "-e"}).exit_code, 0);
}

}  // namespace
