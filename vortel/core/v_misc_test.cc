// Archivers and external programs: the archiver file, identification by
// ident bytes, command building, and real runs of zip and unzip.
#include "vortel/core/v_archiver.h"
#include "vortel/core/v_misc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "vortel/core/v_log.h"
#include "vortel/core/v_testutil.h"

namespace {

namespace fs = std::filesystem;
using argv_t = std::vector<std::string>;

// Checks how archiver definitions are read, matched against file content and turned into commands,
// then runs real programs. The first tests work on strings in memory, apart from one path that
// does not exist. The Programs tests need zip, unzip and a shell; their fixture changes the
// current directory and the global config, which the whole process shares, and puts both back
// afterwards. Error lines are read from captured standard output, where log_line shows them even
// without a log file.
const char* kArchiverFile =
    "; archivers of this system\n"
    "DOS Archiver ARJ\n"
    "OS2 Archiver LHA\n"
    "NT Archiver ZIP\n"
    "  Extension zip\n"
    "  Add zip -j -q %a %f   ; comment\n"
    "  Extract unzip -o -j -q %a %f\n"
    "  View unzip -l %a\n"
    "  NT Ident 0,504b0304\n"
    "  Unknown statement\n"
    "End\n"
    "  Add zip -q %a %f\n"
    "End Archiver\n"
    "Add outside a block\n"
    "Archiver TAIL\n"
    "  Ident -1,FFfe\n"
    "  Ident 5\n"
    "End Archiver\n";

TEST(ArchiverFile, BlocksStatementsAndMessages) {
  ::testing::internal::CaptureStdout();
  std::vector<archiver> list = read_archiver_text(kArchiverFile);
  std::string out = ::testing::internal::GetCapturedStdout();
  // Only the bare End and the Ident without a comma are complained about; the unknown statement
  // and the Add outside a block pass silently.
  EXPECT_EQ(out,
            "Error in archiver config file: `End'?\n"
            "Invalid archiver definition: `5'!\n");
  // Four Archiver lines give two records: the ones prefixed DOS and OS2 are dropped, while the NT
  // prefix is accepted.
  ASSERT_EQ(list.size(), 2u);
  const archiver& tail = list[0];  // the block last in the file comes first
  EXPECT_EQ(tail.name, "TAIL");
  EXPECT_EQ(tail.ident, "\xff\xfe");
  EXPECT_EQ(tail.ident_offset, 5);  // the offset of the line without a comma is kept
  const archiver& zip = list[1];
  EXPECT_EQ(zip.name, "ZIP");
  EXPECT_EQ(zip.extension, "zip");
  EXPECT_EQ(zip.add, "zip -q %a %f");  // a bare End does not end the block
  EXPECT_EQ(zip.extract, "unzip -o -j -q %a %f");
  EXPECT_EQ(zip.view, "unzip -l %a");
  EXPECT_EQ(zip.ident, "PK\x03\x04");
  EXPECT_EQ(zip.ident_offset, 0);
}

TEST(ArchiverFile, IdentBytesStopAtBadHexOrZero) {
  struct Case {
    const char* value;
    // Pairs are decoded until one fails: 41g2 yields 41 and stops at g2, 414 drops its odd last
    // digit, and the blank after the comma in the last case stops it before the first byte.
    const char* bytes;
  } cases[] = {{"0,4142", "AB"}, {"0,41420043", "AB"}, {"0,41g2", "A"}, {"0,414", "A"},
               {"0,", ""},       {"2, 41", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto list = read_archiver_text(std::string("Archiver X\nIdent ") + c.value + "\nEnd X\n");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].ident, c.bytes);
  }
}

TEST(ArchiverFile, MissingFileGivesNothing) {
  // Starts as true so that the check below proves the call cleared it.
  bool opened = true;
  EXPECT_TRUE(read_archiver_file("/nonexistent/compress.cfg", &opened).empty());
  EXPECT_FALSE(opened);
}

TEST(Identify, OffsetsFromStartAndEnd) {
  // 16 bytes: body starts at 5, tail at 10, and the last two bytes sit at 14 and 15.
  const std::string file = "PK\x03\x04 body tail\xff\xfe";
  struct Case {
    // A negative offset places the end of the ident, with -1 as the last byte: the start is 16 +
    // offset + 1 - length. So -15 with PK starts at 0 and matches, while -16 would start at -1 and
    // fails.
    int32_t offset;
    const char* ident;
    bool match;
  } cases[] = {
      {0, "PK\x03\x04", true}, {0, "PK\x05", false},   {-1, "\xff\xfe", true},
      {-2, "l\xff", true},     {-1, "l\xff", false},   {5, "body", true},
      {-15, "PK", true},       {-16, "PK", false},     {16, "\xfe", false},
      {15, "\xfe", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " " + c.ident);
    archiver a;
    a.ident_offset = c.offset;
    a.ident = c.ident;
    EXPECT_EQ(ident_matches(a, file, 0, file.size()), c.match);
  }
}

TEST(BuildCommand, TemplatesBecomeArgumentVectors) {
  struct Case {
    const char* archive;
    const char* file;
    const char* tmpl;
    // Names go in without being split, so one with a blank stays a single argument. A leading dash
    // gets ./ in front, even inside a longer word, so that a program does not take the name for an
    // option.
    argv_t argv;
  } cases[] = {
      {"A", "B", "%a %f", {"A", "B"}},
      {"A", "B", "%%a", {"%a"}},
      {"A", "B", "%x 100% %", {"%x", "100%", "%"}},
      {"%f", "B", "%a", {"%f"}},  // inserted text is not scanned again
      {"my bundle.mo0", "a b.pkt", "zip  -j\t%a %f", {"zip", "-j", "my bundle.mo0", "a b.pkt"}},
      {"-x y.mo0", "*.pkt", "unzip -o %a %f", {"unzip", "-o", "./-x y.mo0", "*.pkt"}},
      {"in/b.mo0", "-rf", "x -d%a:%f", {"x", "-din/b.mo0:./-rf"}},
      {"A", "B", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    EXPECT_EQ(build_command(c.archive, c.file, c.tmpl), c.argv);
  }
  EXPECT_EQ(command_text({"zip", "-j", "a b"}), "zip -j a b");
}

// Runs in a scratch directory, which is also the current directory, since
// archivers extract into the current directory.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = plat::current_dir();
    ASSERT_TRUE(plat::change_dir(dir_.string()).ok());
    set_config_defaults();
    // ARC is first in the text so that ZIP ends up at index 0, because the last block becomes the
    // first record; zip() and the fallback test rely on it.
    config.archivers = read_archiver_text(
        "Archiver ARC\n Ident 0,1a\nEnd Archiver\n"
        "Archiver ZIP\n Add zip -j -q %a %f\n Extract unzip -o -j -q %a %f\n Ident 0,504b0304\n"
        "End Archiver\n");
  }
  void TearDown() override {
    // Closes the log here too, for a test that stopped at a failed ASSERT before its own
    // log_close.
    log_close();
    (void)plat::change_dir(old_cwd_);
    set_config_defaults();
  }
  static void put(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program is run on it.
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string get(const std::string& name) { return vt_test::read_all(name); }
  const archiver& zip() const { return config.archivers[0]; }
  std::string old_cwd_;
  vt_test::scratch_dir dir_;
};

// A bundle named with a blank and a leading dash reaches zip and unzip as one
// argument; the bundle is recognised by its ident bytes; only *.pkt come out.
TEST_F(Programs, RealZipBundleRoundTrip) {
  ASSERT_EQ(zip().name, "ZIP");
  // The length is explicit because a plain literal would stop at the zero byte: 6 + 1 + 5 = 12.
  put("0000abcd.pkt", std::string("packet\0bytes", 12));
  put("notes.txt", "not a packet");
  const std::string bundle = "-x y.mo0";
  ASSERT_EQ(run_archiver(zip().add, bundle, "0000abcd.pkt"), 0);
  ASSERT_EQ(run_archiver(zip().add, bundle, "notes.txt"), 0);
  ASSERT_TRUE(fs::exists(bundle));
  EXPECT_FALSE(fs::exists("-x")) << "the name was split";

  const archiver* found = identify_bundle(bundle);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "ZIP");
  EXPECT_TRUE(archiver_identifies(zip(), bundle));
  EXPECT_FALSE(archiver_identifies(config.archivers[1], bundle));

  fs::remove("0000abcd.pkt");
  fs::remove("notes.txt");
  // No shell expands *.pkt here; unzip gets the pattern as it stands and picks the members itself.
  EXPECT_EQ(build_command(bundle, "*.pkt", zip().extract),
            (argv_t{"unzip", "-o", "-j", "-q", "./-x y.mo0", "*.pkt"}));
  ASSERT_EQ(run_archiver(zip().extract, bundle, "*.pkt"), 0);
  EXPECT_EQ(get("0000abcd.pkt"), std::string("packet\0bytes", 12));
  EXPECT_FALSE(fs::exists("notes.txt"));
}

TEST_F(Programs, UnknownBundleFallsBackToTheFirstRecord) {
  put("odd.mo0", "neither zip nor arc");
  const archiver* found = identify_bundle("odd.mo0");
  ASSERT_NE(found, nullptr);
  // A non-null result does not prove a match: neither this content nor a missing file has the ZIP
  // ident, yet both give the first record.
  EXPECT_EQ(found, &config.archivers.front());
  EXPECT_EQ(identify_bundle("missing.mo0"), &config.archivers.front());
}

TEST_F(Programs, FailuresAreReportedInTheLog) {
  put("bad.mo0", "not a zip at all");
  ::testing::internal::CaptureStdout();
  int missing = run_archiver("no-such-archiver-xyz %a", "b.mo0", "");
  int failed = run_archiver(zip().extract, "bad.mo0", "*.pkt");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(missing, -1);
  EXPECT_GT(failed, 0);
  EXPECT_NE(out.find("VRTL Archiver error: Program not found (1)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("VRTL Archiver command was: \"no-such-archiver-xyz b.mo0\"\n"),
            std::string::npos);
  EXPECT_NE(out.find("VRTL Archiver returned errorlevel " + std::to_string(failed) + "\n"),
            std::string::npos);
  EXPECT_NE(out.find("VRTL Archiver command was: \"unzip -o -j -q bad.mo0 *.pkt\"\n"),
            std::string::npos);

  struct Case {
    int result, reason;
    const char* text;
  } cases[] = {{-1, 5, "Not enough memory (5)"},
               {-1, 6, "Permission denied (6)"},
               {-1, 9999, "Error writing to swap file (9999)"},
               {-1, 99, "Can't run archiver (99)"}};
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    report_archiver_error(c.result, c.reason, "x");
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("VRTL Archiver error: ") + c.text), std::string::npos) << out;
  }
}

TEST_F(Programs, QuietArcSendsArchiverOutputToNull) {
  for (bool quiet : {false, true}) {
    config.flag = quiet ? FLAG_QUIETARC : 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(run_program({"echo", "archiver-says-hello"}, true), 0);
    EXPECT_EQ(run_program({"echo", "plain-program"}, false), 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The output is missing exactly when quiet is true; the second program shows that the flag
    // alone, without archiver mode, hides nothing.
    EXPECT_EQ(out.find("archiver-says-hello") == std::string::npos, quiet);
    EXPECT_NE(out.find("plain-program"), std::string::npos);
  }
}

TEST_F(Programs, DosCommandRunsThroughTheShellAndIsLogged) {
  log_open((dir_ / "t.log").string());
  EXPECT_EQ(run_dos_command("echo from-shell > 'dos out.txt'"), 0);
  EXPECT_EQ(run_dos_command("exit 3"), 3);
  EXPECT_EQ(run_dos_command(""), 0);
  log_close();
  EXPECT_EQ(get("dos out.txt"), "from-shell\n");
  std::string log = get("t.log");
  // Two quotes in a row: the first ends the file name, the second closes the log line's own
  // quoting.
  EXPECT_NE(log.find("VRTL DOS command: `echo from-shell > 'dos out.txt''\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("VRTL DOS command: `exit 3'\n"), std::string::npos);
}

}  // namespace
