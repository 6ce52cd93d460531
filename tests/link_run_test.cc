// `vortel link`, the real program: reply chains by subject and by MSGID in
// areas of both formats, the -f list, the console lines, and SIGKILL at
// random moments while it rewrites headers (a rerun must finish the chains,
// the area must stay sound).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "msgbase/format/msg_header.h"
#include "msgbase/plexint/include/plexint.h"
#include "platform/platform.h"
#include "tests/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Can be called again on the same root to change settings: it writes only the two configuration
// files and makes folders, so messages added earlier stay.
void write_system(const fs::path& root, const std::string& extra = "") {
  // ECHO.A and NETMAIL carry -$ and are filled as PLEXI_TYPE_OWN, while ECHO.B has no such flag
  // and is filled as PLEXI_TYPE_MSG. Flags here and types passed to add() have to agree. `extra`
  // goes in before the area lines.
  testkit::write_file(root / "vortel.cfg",
                      "Address 2:5020/1\n"
                      "LogFile vortel.log\n"
                      "NetFile in\n"
                      "Outbound out\n"
                      "Compress compress.cfg\n" + extra +
                      "NetArea NETMAIL msgs/netmail -$\n"
                      "BadArea BAD msgs/bad -$\n"
                      "EchoArea ECHO.A msgs/echo_a -$ 2:5020/2\n"
                      "EchoArea ECHO.B msgs/echo_b 2:5020/2\n");
  testkit::write_file(root / "compress.cfg",
                      "Archiver ZIP\nAdd zip -j -q %a %f\nIdent 0,504b0304\nEnd Archiver\n");
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  // add() creates its areas in this folder.
  fs::create_directories(root / "msgs");
}

// Appends messages: each subject, with MSGID serial i+1 and, for "Re:"
// subjects, REPLY to serial 1.
void add(const fs::path& path, int type, const std::vector<std::string>& subjects) {
  // The ASSERT macros leave the function with a plain return, which is why this helper returns
  // void and takes no result back to the test.
  plexi_area* h = MSGOPENAREA(path.c_str(), PLEXI_OPEN_OR_CREATE, type);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(h->api->lock_area(h), 0);
  for (size_t i = 0; i < subjects.size(); ++i) {
    msg_header hdr{};
    mb::set_field(hdr.from_name, "Joe");
    mb::set_field(hdr.to_name, "All");
    mb::set_field(hdr.subject, subjects[i]);
    char ctrl[96];
    // Serials are eight hex digits, so the tenth message gets 0000000a. One line takes 25
    // characters, so both together with the terminator need 51 of the 96 bytes.
    int n = std::snprintf(ctrl, sizeof ctrl, "\x01MSGID: 2:5020/1 %08zx", i + 1);
    // The test for "Re:" is case-sensitive. Each reply names serial 1 whatever its subject, which
    // is what makes linking by MSGID differ from linking by subject.
    if (subjects[i].rfind("Re:", 0) == 0)
      n += std::snprintf(ctrl + n, sizeof ctrl - n, "\x01REPLY: 2:5020/1 00000001");
    plexi_msg* m = h->api->open_msg(h, PLEXI_MSG_CREATE, 0);
    ASSERT_NE(m, nullptr);
    const char text[] = "Body\r";
    // Both lengths include the terminating zero: sizeof text is 6 for "Body\r", and n + 1 covers
    // the control lines, as snprintf does not count the terminator.
    ASSERT_EQ(h->api->write_msg(m, 0, &hdr, text, sizeof text, sizeof text,
                                static_cast<uint32_t>(n + 1), ctrl),
              0);
    ASSERT_EQ(h->api->close_msg(m), 0);
  }
  h->api->unlock_area(h);
  h->api->close_area(h);
}

// Runs in `root`, so that vortel.cfg and the relative paths in it and in -f are found there.
testkit::RunResult vortel(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), testkit::bin("vortel"));
  return testkit::run(args, root.string());
}

TEST(LinkRun, BySubjectThenByMsgidThroughTheProgram) {
  TempDir dir;
  write_system(dir);
  // The last subject differs in case from the others, so the subject comparison has to ignore both
  // case and the "Re:" prefix.
  add(dir / "msgs" / "echo_a", PLEXI_TYPE_OWN, {"Hello", "Re: Hello", "Other", "Re: hello"});
  add(dir / "msgs" / "echo_b", PLEXI_TYPE_MSG, {"X", "Re: X", "Re: X"});
  add(dir / "msgs" / "netmail", PLEXI_TYPE_OWN, {"N", "Re: N"});

  auto r = vortel(dir, {"link"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Linking areas:\n\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Linking area ECHO.A"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("\b"), std::string::npos);  // counters only on a terminal
  // Without a list the netmail area is not linked; its reply_to is checked to be still 0 further
  // down.
  EXPECT_EQ(r.out.find("Linking area NETMAIL"), std::string::npos);
  EXPECT_NE(testkit::read_file(dir / "vortel.log").find("Linking messages"), std::string::npos);

  auto a = testkit::read_area(dir / "msgs" / "echo_a", PLEXI_TYPE_OWN);
  // By subject each message hangs off the one before it in the thread, so the chain is first,
  // second, fourth, and "Other" stays out of it.
  EXPECT_EQ(a[1].h.reply_to, a[0].h.umsgid);
  EXPECT_EQ(a[3].h.reply_to, a[1].h.umsgid);
  EXPECT_EQ(a[0].h.replies[0], a[1].h.umsgid);
  EXPECT_EQ(a[2].h.reply_to, 0u);
  auto b = testkit::read_area(dir / "msgs" / "echo_b", PLEXI_TYPE_MSG);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2].h.reply_to, b[1].h.umsgid);
  EXPECT_EQ(testkit::read_area(dir / "msgs" / "netmail", PLEXI_TYPE_OWN)[1].h.reply_to, 0u);

  // By MSGID, the netmail area named in the list: both replies hang off the first.
  write_system(dir, "LinkMsgid\n");
  testkit::write_file(dir / "areas.lst", "NETMAIL\nECHO.A\n");
  r = vortel(dir, {"link", "-fareas.lst", "-q"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Linking area"), std::string::npos) << r.out;  // quiet
  a = testkit::read_area(dir / "msgs" / "echo_a", PLEXI_TYPE_OWN);
  // The fourth message pointed to the second after the subject run. Its REPLY names serial 1, so
  // this run moves it to the first message.
  EXPECT_EQ(a[3].h.reply_to, a[0].h.umsgid);
  EXPECT_EQ(a[0].h.replies[0], a[1].h.umsgid);  // from the subject run, kept
  // The first reply slot was already taken, so the new link goes into the next one.
  EXPECT_EQ(a[0].h.replies[1], a[3].h.umsgid);
  auto n = testkit::read_area(dir / "msgs" / "netmail", PLEXI_TYPE_OWN);
  EXPECT_EQ(n[1].h.reply_to, n[0].h.umsgid);
}

TEST(LinkRun, KilledMidLinkTheAreaStaysSoundAndARerunFinishes) {
  TempDir dir;
  write_system(dir);
  std::vector<std::string> subjects;
  // 40 subjects over 6000 messages give threads of 150, so nearly every header has a link to be
  // written.
  for (int i = 0; i < 6000; ++i) subjects.push_back("Thread " + std::to_string(i % 40));
  add(dir / "msgs" / "echo_a", PLEXI_TYPE_OWN, subjects);
  // Keeps the area as it was before any linking, so that each round starts from unlinked headers.
  const fs::path backup = dir / "backup";
  fs::create_directories(backup);
  for (const char* ext : {".vtd", ".vti", ".vtl"})
    if (fs::exists(dir / "msgs" / (std::string("echo_a") + ext)))
      fs::copy_file(dir / "msgs" / (std::string("echo_a") + ext), backup / (std::string("echo_a") + ext));

  plat::RunOptions ro;
  ro.stdout_to_null = true;
  ro.cwd = dir.str();
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(plat::run_program({testkit::bin("vortel"), "link"}, ro).exit_code, 0);
  // The time of one undisturbed run bounds the random delay below. The floor of 5 ms keeps a range
  // to draw from if the run is very quick.
  auto full_ms = std::max<long long>(
      5, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
             .count());
  // The result of the complete run, which every rerun has to reproduce.
  const auto linked = testkit::read_area(dir / "msgs" / "echo_a", PLEXI_TYPE_OWN);

  // A fixed seed repeats the sequence of random numbers, but the point where the kill lands still
  // depends on the machine's timing.
  std::mt19937 rng(15);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (const auto& e : fs::directory_iterator(backup))
      fs::copy_file(e.path(), dir / "msgs" / e.path().filename(), fs::copy_options::overwrite_existing);
    plat::Pid pid;
    ASSERT_TRUE(plat::spawn({testkit::bin("vortel"), "link"}, ro, &pid).ok());
    // The delay is between 0 and full_ms inclusive, so the kill may also land before the first
    // write or after the last one.
    plat::sleep_ms(static_cast<int64_t>(rng() % static_cast<unsigned>(full_ms + 1)));
    plat::kill_process(pid, plat::kSigKill);
    // The killed process must be gone before its files are opened by the programs below.
    plat::wait_process(pid);
    plat::RunOptions quiet = ro;
    // Checks the area as the kill left it, before the rerun has had a chance to repair anything.
    EXPECT_EQ(plat::run_program({testkit::bin("vtinfo"), (dir / "msgs" / "echo_a").string(), "-e"},
                                quiet).exit_code,
              0);
    ASSERT_EQ(plat::run_program({testkit::bin("vortel"), "link"}, ro).exit_code, 0);
    auto after = testkit::read_area(dir / "msgs" / "echo_a", PLEXI_TYPE_OWN);
    // An ASSERT, because the loop below indexes `linked` with positions of `after`.
    ASSERT_EQ(after.size(), linked.size());
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(after[i].h.reply_to, linked[i].h.reply_to) << i;
      ASSERT_EQ(after[i].h.replies[0], linked[i].h.replies[0]) << i;
      ASSERT_EQ(after[i].text, "Body\r") << i;
    }
  }
}

}  // namespace
