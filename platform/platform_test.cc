// Tests of the platform layer on real files in a temporary directory, with
// real child processes. POSIX is allowed here: this is platform/.
#include "platform/platform.h"
#include "platform/dir_listing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;
using plat::File;
using plat::LockKind;
using plat::LockWait;
using plat::OpenMode;
using plat::Status;

namespace {

// The span points into the caller's characters and copies nothing, so the text must outlive its
// use. The string literals passed in these tests live for the whole program. A literal converted
// to string_view is measured up to its first NUL, so data holding zero bytes can't be passed this
// way.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// EXPECT is used because the ASSERT macros return without a value and so don't compile in a
// function returning a string. After a failed read the caller still goes on to compare whatever s
// holds, and the message printed here tells the real cause.
std::string slurp(const std::string& path) {
  std::string s;
  Status st = plat::read_file(path, &s);
  EXPECT_TRUE(st.ok()) << st.message();
  return s;
}

// This goes through the standard library and not through plat on purpose. To the code under test
// it's a change by another program, which the listing tests rely on, and the fault doubles don't
// count it. The stream closes on return, so the text is on file before the next statement.
void put(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

// Each test gets a directory of its own, so names such as "a" or "b" can't collide between tests.
// The path is absolute, which keeps p() valid after a test has changed the current directory.
class PlatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/vt-plat-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error_code, remove_all reports trouble instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string p(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// ------------------------------------------------------------------ files

TEST_F(PlatTest, OpenModes) {
  // The rows share this one file and run in order. Its five bytes must survive each earlier mode,
  // including the refused exclusive create, so the truncating row has to stay the last one for
  // "old".
  put(p("old"), "12345");
  struct Case {
    const char* name;
    OpenMode mode;
    int err;               // expected errno of open
    const char* contents;  // file contents after open (nullptr: file absent)
  } cases[] = {
      {"old", OpenMode::kRead, 0, "12345"},
      {"old", OpenMode::kReadWrite, 0, "12345"},
      {"old", OpenMode::kCreate, 0, "12345"},
      {"old", OpenMode::kCreateExclusive, EEXIST, "12345"},
      {"old", OpenMode::kAppend, 0, "12345"},
      {"old", OpenMode::kTruncate, 0, ""},
      {"missing", OpenMode::kRead, ENOENT, nullptr},
      {"missing", OpenMode::kReadWrite, ENOENT, nullptr},
      {"new1", OpenMode::kCreate, 0, ""},
      {"new2", OpenMode::kCreateExclusive, 0, ""},
      {"new3", OpenMode::kTruncate, 0, ""},
      {"new4", OpenMode::kAppend, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(int(c.mode)));
    File f;
    Status s = f.open(p(c.name), c.mode);
    EXPECT_EQ(s.err, c.err) << s.message();
    EXPECT_EQ(f.is_open(), c.err == 0);
    if (c.err != 0) {
      // The status carries the full path as it was asked for, both as a field and inside the
      // message, so a caller can report a failure without adding the name.
      EXPECT_EQ(s.path, p(c.name));
      EXPECT_NE(s.message().find(p(c.name)), std::string::npos) << s.message();
    } else {
      // Every descriptor is close-on-exec.
      EXPECT_TRUE(::fcntl(f.fd(), F_GETFD) & FD_CLOEXEC);
    }
    // This also runs after a failed open, so close must accept a File that holds nothing. The
    // contents are compared only after it, through a second open by path.
    f.close();
    if (c.contents == nullptr)
      EXPECT_FALSE(plat::exists(p(c.name)));
    else
      EXPECT_EQ(slurp(p(c.name)), c.contents);
  }
}

TEST_F(PlatTest, PositionalSequentialAndAppend) {
  File f;
  ASSERT_TRUE(f.open(p("f"), OpenMode::kCreate).ok());
  // The file is empty, so writing four bytes at offset 4 gives size 4 + 4 = 8, with bytes 0 to 3
  // reading as zeros.
  ASSERT_TRUE(f.write_at(4, bytes("WXYZ")).ok());  // hole of zeros before it
  uint64_t size = 0, pos = 99, at = 0;
  ASSERT_TRUE(f.size(&size).ok());
  EXPECT_EQ(size, 8u);
  // pos starts at 99 so that a tell that stored nothing couldn't pass for the expected 0.
  ASSERT_TRUE(f.tell(&pos).ok());
  EXPECT_EQ(pos, 0u);  // positional IO leaves the position alone
  // The sequential write starts at position 0, so "ab" fills the first two bytes of the hole. The
  // append then ignores position 2, lands at the old end 8 and reports that offset, and leaves the
  // position behind its data: 8 + 4 = 12.
  ASSERT_TRUE(f.write("ab").ok());
  ASSERT_TRUE(f.append(bytes("tail"), &at).ok());
  EXPECT_EQ(at, 8u);
  ASSERT_TRUE(f.tell(&pos).ok());
  EXPECT_EQ(pos, 12u);
  // The explicit length 12 is needed because a string built from the literal alone would stop at
  // the first NUL, after "ab".
  EXPECT_EQ(slurp(p("f")), std::string("ab\0\0WXYZtail", 12));

  // Parts written together: empty ones, and more than one system call takes.
  std::string want;
  std::vector<std::string> texts;
  // Lengths cycle through 0 to 6, so 2500 parts hold 357 * 21 = 7497 bytes and every seventh part
  // is empty. Linux takes at most 1024 pieces in one vectored write, so even without the empty
  // parts several calls are needed, and a slip where one call ends and the next begins would shift
  // the text.
  for (int i = 0; i < 2500; ++i) texts.push_back(std::string(size_t(i % 7), char('a' + i % 26)));
  // The spans are taken in a second loop, once texts has stopped growing. A vector that
  // reallocates moves its strings, and short strings keep their characters inside the object, so
  // spans taken earlier would dangle.
  std::vector<std::span<const uint8_t>> parts;
  for (const std::string& t : texts) {
    parts.push_back({reinterpret_cast<const uint8_t*>(t.data()), t.size()});
    want += t;
  }
  ASSERT_TRUE(f.write_at(12, parts).ok());
  EXPECT_EQ(slurp(p("f")), std::string("ab\0\0WXYZtail", 12) + want);
  ASSERT_TRUE(f.truncate(12).ok());

  uint8_t buf[16];
  size_t got = 0;
  // The file is 12 bytes again, so a 16-byte read at offset 10 gets the two bytes 10 and 11. A
  // short count comes with an ok status here, while read_exact_at below turns the same shortage
  // into ENODATA: 10 + 3 is one byte too many.
  ASSERT_TRUE(f.read_at(10, buf, &got).ok());
  EXPECT_EQ(got, 2u);  // short only at end of file
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "il");
  EXPECT_EQ(f.read_exact_at(10, std::span(buf, 3)).err, ENODATA);
  EXPECT_TRUE(f.read_exact_at(4, std::span(buf, 4)).ok());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "WXYZ");

  // From offset 4 there are 12 - 4 = 8 bytes left. The next read returns ok with a count of 0,
  // which is how a sequential reader learns of the end.
  ASSERT_TRUE(f.seek(4).ok());
  ASSERT_TRUE(f.read(std::span(buf, 16), &got).ok());
  EXPECT_EQ(got, 8u);
  ASSERT_TRUE(f.read(std::span(buf, 16), &got).ok());
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(f.truncate(3).ok());
  ASSERT_TRUE(f.size(&size).ok());
  EXPECT_EQ(size, 3u);
  // Bytes 3 to 5 were "\0WX" before the cut to 3. Growing back to 6 must give three zeros and not
  // bring back the old letters.
  ASSERT_TRUE(f.truncate(6).ok());  // grows with zeros
  ASSERT_TRUE(f.sync().ok());
  EXPECT_EQ(slurp(p("f")), std::string("ab\0\0\0\0", 6));

  // kAppend: every write lands at the end, even after a seek.
  File a;
  // f is still open on the same file while this second File appends to it.
  ASSERT_TRUE(a.open(p("f"), OpenMode::kAppend).ok());
  ASSERT_TRUE(a.seek(0).ok());
  ASSERT_TRUE(a.write("+1").ok());
  ASSERT_TRUE(a.append(bytes("+2"), &at).ok());
  // The file had 6 bytes and "+1" made it 8, so that is where "+2" starts. Had the seek to 0
  // counted for the write, the "ab" in the final comparison would be gone.
  EXPECT_EQ(at, 8u);
  EXPECT_TRUE(a.close().ok());
  EXPECT_TRUE(a.close().ok());  // closing twice is fine
  EXPECT_EQ(slurp(p("f")), std::string("ab\0\0\0\0+1+2", 10));
}

TEST_F(PlatTest, MoveTransfersOwnership) {
  File a;
  ASSERT_TRUE(a.open(p("m"), OpenMode::kCreate).ok());
  // The raw number is kept so the test can tell a handed-over descriptor from a duplicated one,
  // which would have another number.
  int fd = a.fd();
  File b(std::move(a));
  EXPECT_FALSE(a.is_open());
  EXPECT_EQ(b.fd(), fd);
  File c;
  ASSERT_TRUE(c.open(p("m2"), OpenMode::kCreate).ok());
  int old_fd = c.fd();
  c = std::move(b);
  EXPECT_EQ(c.fd(), fd);
  // This is reliable only because nothing has been opened since the move. The kernel hands out the
  // lowest free number, so another open could make old_fd valid again.
  EXPECT_EQ(::fcntl(old_fd, F_GETFD), -1);  // c's old file was closed
  EXPECT_TRUE(c.write("x").ok());
  // The path has to travel with the descriptor, or later errors would name a file that this object
  // no longer holds.
  EXPECT_EQ(c.path(), p("m"));
}

TEST_F(PlatTest, ReadAndWriteWholeFiles) {
  std::string big(200000, 'q');
  // One odd byte far inside makes a lost, repeated or swapped block visible, which a run of equal
  // letters would hide.
  big[123456] = 'Z';
  ASSERT_TRUE(plat::write_file_atomic(p("w"), big).ok());
  EXPECT_EQ(slurp(p("w")), big);
  // Replacing long contents by short ones shows that nothing of the 200000 bytes is left behind
  // the new text.
  ASSERT_TRUE(plat::write_file_atomic(p("w"), "short").ok());
  EXPECT_EQ(slurp(p("w")), "short");
  EXPECT_FALSE(plat::exists(p("w.tmp~")));
  std::string out = "stale";
  EXPECT_EQ(plat::read_file(p("none"), &out).err, ENOENT);
}

TEST_F(PlatTest, StagedWritesReplaceOnlyOnCommit) {
  ASSERT_TRUE(plat::write_file_atomic(p("a"), "old a").ok());
  {
    // The inner block matters: the last stage in it is never committed, and the checks after the
    // block look at what the destructor leaves.
    plat::StagedWrites w;
    ASSERT_TRUE(w.stage(p("a"), "new a").ok());
    ASSERT_TRUE(w.stage(p("b"), "new b").ok());
    ASSERT_TRUE(w.stage(p("a"), "newer a").ok());  // staged twice: the last one counts
    // Three calls but two targets, so count goes by path and not by call.
    EXPECT_EQ(w.count(), 2u);
    EXPECT_TRUE(w.is_staged(p("a")));
    EXPECT_EQ(slurp(p("a")), "old a");  // untouched until the commit
    EXPECT_FALSE(plat::exists(p("b")));
    ASSERT_TRUE(w.commit().ok());
    // A commit empties the set, and the same object then takes a new batch below.
    EXPECT_EQ(w.count(), 0u);
    EXPECT_EQ(slurp(p("a")), "newer a");
    EXPECT_EQ(slurp(p("b")), "new b");
    EXPECT_FALSE(plat::exists(p("a.tmp~")));

    // A sync that fails puts nothing in place and leaves no temporary.
    ASSERT_TRUE(w.stage(p("a"), "lost a").ok());
    {
      // With 0 calls allowed, the first sync fails. The staging is done before this scope opens,
      // so only what commit does is exposed to the fault. The scope ends before the checks, which
      // then see normal behavior.
      plat::testing::FailWritesAfter full(0, EIO, plat::testing::kOpSync);
      EXPECT_EQ(w.commit().err, EIO);
    }
    EXPECT_EQ(slurp(p("a")), "newer a");
    EXPECT_FALSE(plat::exists(p("a.tmp~")));

    ASSERT_TRUE(w.stage(p("c"), "never").ok());
  }
  // Never committed: the temporary goes, the target never appears.
  EXPECT_FALSE(plat::exists(p("c.tmp~")));
  EXPECT_FALSE(plat::exists(p("c")));
}

// ------------------------------------------------------------------ locks

TEST_F(PlatTest, WholeFileLocksBetweenOpenFiles) {
  put(p("l"), "x");
  struct Case {
    LockKind first, second;
    bool conflict;
  } cases[] = {
      {LockKind::kShared, LockKind::kShared, false},
      {LockKind::kShared, LockKind::kExclusive, true},
      {LockKind::kExclusive, LockKind::kShared, true},
      {LockKind::kExclusive, LockKind::kExclusive, true},
  };
  // Both Files belong to this process and still conflict, so a lock belongs to the open file and
  // not to the process. Fresh Files in each round mean that locks left by a row without conflict
  // end with their destructors.
  for (const Case& c : cases) {
    File a, b;
    ASSERT_TRUE(a.open(p("l"), OpenMode::kReadWrite).ok());
    ASSERT_TRUE(b.open(p("l"), OpenMode::kReadWrite).ok());
    ASSERT_TRUE(a.lock(c.first, LockWait::kNoWait).ok());
    Status s = b.lock(c.second, LockWait::kNoWait);
    // The whole-file lock is expected to give EWOULDBLOCK and the range lock in the next test
    // EAGAIN. On Linux the two have the same value.
    EXPECT_EQ(s.err, c.conflict ? EWOULDBLOCK : 0) << s.message();
    if (c.conflict) {
      // Two ways of releasing are checked in turn, unlock and then close. b has to give its lock
      // back in between, or a could not take its own again without waiting.
      ASSERT_TRUE(a.unlock().ok());
      EXPECT_TRUE(b.lock(c.second, LockWait::kNoWait).ok());
      ASSERT_TRUE(b.unlock().ok());
      ASSERT_TRUE(a.lock(c.first, LockWait::kNoWait).ok());
      a.close();  // closing releases
      EXPECT_TRUE(b.lock(c.second, LockWait::kNoWait).ok());
    }
  }
}

TEST_F(PlatTest, RangeLocksBetweenOpenFiles) {
  put(p("r"), "0123456789");
  File a, b;
  ASSERT_TRUE(a.open(p("r"), OpenMode::kReadWrite).ok());
  ASSERT_TRUE(b.open(p("r"), OpenMode::kReadWrite).ok());
  ASSERT_TRUE(a.lock_range(4, 1, LockKind::kExclusive, LockWait::kNoWait).ok());
  struct Case {
    uint64_t off, len;
    LockKind kind;
    bool conflict;
  } cases[] = {
      {4, 1, LockKind::kExclusive, true}, {4, 1, LockKind::kShared, true},
      {3, 1, LockKind::kExclusive, false}, {5, 1, LockKind::kExclusive, false},
      {0, 10, LockKind::kShared, true},   {0, 0, LockKind::kShared, true},  // 0 = to the end
      {100, 1, LockKind::kExclusive, false},  // beyond the end is fine
  };
  // Only byte 4 is held by a. Ranges 3+1 and 5+1 touch it on either side without covering it and
  // are granted, while 0+10 covers it and is refused even though nine of its bytes are free.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.off) + "+" + std::to_string(c.len));
    Status s = b.lock_range(c.off, c.len, c.kind, LockWait::kNoWait);
    EXPECT_EQ(s.err, c.conflict ? EAGAIN : 0) << s.message();
    if (s.ok()) {
      // A granted range is dropped at once, so b enters each row holding nothing.
      ASSERT_TRUE(b.unlock_range(c.off, c.len).ok());
    }
  }
  // Closing another descriptor of the same file keeps a's lock.
  { File c; ASSERT_TRUE(c.open(p("r"), OpenMode::kRead).ok()); }
  // Classic fcntl locks belong to the process, and closing any descriptor of the file drops them
  // all. This check fails if lock_range is ever changed to that kind.
  EXPECT_EQ(b.lock_range(4, 1, LockKind::kExclusive, LockWait::kNoWait).err, EAGAIN);
  ASSERT_TRUE(a.unlock_range(4, 1).ok());
  EXPECT_TRUE(b.lock_range(4, 1, LockKind::kExclusive, LockWait::kNoWait).ok());
}

// A second process takes a lock the way another program would (flock, or a
// classic fcntl range lock), tells us over a pipe, and releases it when we
// close the pipe.
TEST_F(PlatTest, LocksAcrossProcesses) {
  put(p("x"), "0123456789");
  enum How { kFlock, kClassicRange };
  for (How how : {kFlock, kClassicRange}) {
    SCOPED_TRACE(how == kFlock ? "flock" : "fcntl");
    // One pipe for each direction: ready tells the parent that the lock attempt is over, and
    // release keeps the child alive, and so its lock held, until the parent closes its end.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must close its copy of the write end of release, or its final read would never see
    // end of file. It leaves through _exit, so neither buffered output nor the fixture's cleanup
    // runs a second time in it.
    if (child == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      int fd = ::open(p("x").c_str(), O_RDWR);
      int r;
      if (how == kFlock) {
        r = ::flock(fd, LOCK_EX);
      } else {
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // Start 2 and length 3 lock bytes 2, 3 and 4. The parent is therefore refused byte 4, the
        // last one held, and is granted bytes 5 to 9.
        fl.l_start = 2;
        fl.l_len = 3;
        r = ::fcntl(fd, F_SETLK, &fl);
      }
      char c = r == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);  // EOF when the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    // This blocks until the child has reported, so the lock attempts below can't run ahead of it.
    // The parent has closed its own write end, so a child that dies early gives a count of 0 here
    // instead of a hang.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    File f;
    ASSERT_TRUE(f.open(p("x"), OpenMode::kReadWrite).ok());
    if (how == kFlock) {
      EXPECT_EQ(f.lock(LockKind::kShared, LockWait::kNoWait).err, EWOULDBLOCK);
    } else {
      EXPECT_EQ(f.lock_range(4, 1, LockKind::kShared, LockWait::kNoWait).err, EAGAIN);
      EXPECT_TRUE(f.lock_range(5, 5, LockKind::kExclusive, LockWait::kNoWait).ok());
    }
    ::close(release[1]);  // the child ends; a waiting lock then gets through
    // The release pipe must be closed before this call. Otherwise the parent would wait for the
    // lock and the child for the pipe, and neither would ever go on.
    Status s = how == kFlock ? f.lock(LockKind::kExclusive, LockWait::kWait)
                             : f.lock_range(0, 0, LockKind::kExclusive, LockWait::kWait);
    EXPECT_TRUE(s.ok()) << s.message();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
  }
}

// ------------------------------------------------------- names and listing

TEST(WildMatch, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},       {"*", "", true},
      {"*.*", "noext", true},        {"*.*", "a.b", true},
      {"*.pkt", "0001abcd.pkt", true}, {"*.pkt", "0001ABCD.PKT", true},
      {"*.pkt", "x.pkt.bad", false}, {"*.pkt", "pkt", false},
      {"*.mo?", "x.mo1", true},      {"*.mo?", "x.MO9", true},
      {"*.mo?", "x.mo", false},      {"*.mo?", "x.mo12", false},
      {"*.?ut", "0001002a.hut", true}, {"*.?ut", "0001002A.OUT", true},
      {"*.?ut", "x.ut", false},      {"*.vtd", "area.VTD", true},
      {"a*b*c", "aXXbYYc", true},    {"a*b*c", "abcbc", true},
      {"a*b*c", "aXXbYY", false},    {"??", "ab", true},
      {"??", "a", false},            {"", "", true},
      {"", "a", false},              {"a**", "a", true},
      {"*x", "xxxxxxxxxxxxxxxxxxxy", false},
      {"[ab]", "a", false},  // no bracket classes: '[' is an ordinary char
      {"[ab]", "[AB]", true},
  };
  // Some rows need a matcher that goes back: in "abcbc" the first c isn't the end, so the second
  // star has to grow to "cb" before the last c fits. The long run of x's ending in y makes "*x"
  // fail only after the other positions have been tried. A '?' takes exactly one character, so
  // "*.mo?" refuses both "x.mo" and "x.mo12".
  for (const Case& c : cases)
    EXPECT_EQ(plat::wild_match(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST_F(PlatTest, ListDir) {
  // The files are made in another order than the one expected below, and with mixed case, so the
  // test also pins the sorting and the case-blind pattern.
  put(p("b.PKT"), "12345");
  put(p("a.pkt"), "1");
  put(p("c.txt"), "");
  ASSERT_TRUE(plat::make_dir(p("sub.pkt")).ok());
  // A fixed time in the past can't be mistaken for the time at which the file was just written.
  ASSERT_TRUE(plat::set_mtime(p("b.PKT"), 1000000000).ok());
  ASSERT_EQ(::symlink("nowhere", p("dangling.pkt").c_str()), 0);

  std::vector<plat::FileInfo> v;
  ASSERT_TRUE(plat::list_dir(dir_, "*.pkt", &v).ok());
  std::vector<std::string> names;
  // Order counts from here on, since v[1] and v[2] are used by index below.
  for (auto& e : v) names.push_back(e.name);
  // The dangling link is skipped: what is listed can be opened.
  EXPECT_EQ(names, (std::vector<std::string>{"a.pkt", "b.PKT", "sub.pkt"}));
  EXPECT_EQ(v[1].size, 5u);
  EXPECT_EQ(v[1].mtime, 1000000000);
  EXPECT_FALSE(v[1].is_dir);
  EXPECT_TRUE(v[2].is_dir);

  ASSERT_TRUE(plat::list_dir(dir_, "", &v).ok());
  // Two .pkt files, the text file and the directory make 4. The vector still held three entries
  // from the call before, so list_dir replaces the contents and doesn't add to them. No match at
  // all is an ok status with an empty vector.
  EXPECT_EQ(v.size(), 4u);  // no "." or "..", no dangling link
  ASSERT_TRUE(plat::list_dir(dir_, "*.zip", &v).ok());
  EXPECT_TRUE(v.empty());
  Status s = plat::list_dir(p("nodir"), "*", &v);
  EXPECT_EQ(s.err, ENOENT);
  EXPECT_EQ(s.path, p("nodir"));
}

// Only a regular file itself is "regular"; opening one for reading neither
// follows a link nor blocks on a FIFO.
TEST_F(PlatTest, RegularFilesOnly) {
  put(p("file.pkt"), "data");
  ASSERT_EQ(::symlink(p("file.pkt").c_str(), p("link.pkt").c_str()), 0);
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang the
  // test here instead of failing it.
  ASSERT_EQ(::mkfifo(p("fifo.pkt").c_str(), 0600), 0);
  ASSERT_TRUE(plat::make_dir(p("dir.pkt")).ok());
  struct Case {
    const char* name;
    bool regular;
    int err;  // of opening it kReadRegular
  };
  const Case cases[] = {
      {"file.pkt", true, 0}, {"link.pkt", false, ELOOP}, {"fifo.pkt", false, EINVAL},
      {"dir.pkt", false, EINVAL},
  };
  std::vector<plat::FileInfo> v;
  ASSERT_TRUE(plat::list_dir(dir_, "*.pkt", &v).ok());
  // All four are listed, the link too because its target exists. is_regular is about the entry
  // itself, so the link to a regular file still says false.
  ASSERT_EQ(v.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Looking entries up by name keeps the table independent of the order of the listing.
    auto it = std::find_if(v.begin(), v.end(), [&](const plat::FileInfo& f) { return f.name == c.name; });
    ASSERT_NE(it, v.end());
    EXPECT_EQ(it->is_regular, c.regular);
    plat::File f;
    EXPECT_EQ(f.open(p(c.name), plat::OpenMode::kReadRegular).err, c.err);
  }
  plat::File f;
  ASSERT_TRUE(f.open(p("file.pkt"), plat::OpenMode::kReadRegular).ok());
  std::array<uint8_t, 4> buf{};
  size_t got = 0;
  ASSERT_TRUE(f.read(buf, &got).ok());
  EXPECT_EQ(got, 4u);
}

// The first stop signal is noted, the second ends the process as it would have.
TEST(StopSignals, FirstIsNotedSecondEnds) {
  for (int sig : {plat::kSigTerm, plat::kSigInt, plat::kSigHup}) {
    SCOPED_TRACE(plat::signal_name(sig));
    // EXPECT_EXIT runs the block in a child process, so neither the handlers nor the signals reach
    // the test program. The exit codes tell the failures apart: 3 if a signal was noted before one
    // was sent, 4 if the first wasn't recorded, 5 if the process outlived the second.
    EXPECT_EXIT(
        {
          plat::catch_stop_signals();
          if (plat::stop_signal() != 0) std::exit(3);
          plat::kill_process(plat::Pid{plat::process_id()}, sig);
          if (plat::stop_signal() != sig) std::exit(4);
          plat::kill_process(plat::Pid{plat::process_id()}, sig);
          std::exit(5);
        },
        ::testing::KilledBySignal(sig), "");
  }
  EXPECT_EQ(plat::signal_name(15), "SIGTERM");
  // A number without a name still gives usable text.
  EXPECT_EQ(plat::signal_name(77), "signal 77");
}

// A view starts at any offset; when another program cuts the file short
// under it, what lay past the cut reads as zeros and the view says so,
// instead of the process dying of SIGBUS.
TEST_F(PlatTest, MappedViewSurvivesTheFileCutShort) {
  // The size is asked for and not assumed, because the kernel raises SIGBUS by whole pages: the
  // cut has to fall on a page boundary for the pages behind it to fault at all.
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string data(3 * page, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  File f;
  ASSERT_TRUE(f.open(p("big"), OpenMode::kCreate).ok());
  ASSERT_TRUE(f.write(data).ok());

  plat::MappedView view;
  // mmap accepts only offsets that are multiples of the page size, so an offset of 5 needs an
  // adjustment inside map. Index 0 of the view is byte 5 of the file, 'f' in the repeating
  // alphabet.
  ASSERT_TRUE(view.map(f, 5, data.size() - 5).ok());
  ASSERT_EQ(view.bytes().size(), data.size() - 5);
  EXPECT_EQ(view.bytes()[0], 'f');
  EXPECT_FALSE(view.shrank());

  File other;
  ASSERT_TRUE(other.open(p("big"), OpenMode::kReadWrite).ok());
  ASSERT_TRUE(other.truncate(page).ok());
  // View index i is file byte i + 5. Index page - 6 is thus byte page - 1, the last one kept, and
  // page + 10 is byte page + 15, in a page that the file no longer has.
  EXPECT_EQ(view.bytes()[page - 6], data[page - 1]);  // before the cut: still there
  EXPECT_EQ(view.bytes()[page + 10], 0);              // past it: zeros
  EXPECT_EQ(view.bytes()[view.bytes().size() - 1], 0);
  EXPECT_TRUE(view.shrank());

  // Mapped again, the view is whole and believed.
  ASSERT_TRUE(view.map(f, 0, page).ok());
  // Mapping again replaces the old view and clears the mark. The new range of one page is exactly
  // what is left of the file.
  EXPECT_FALSE(view.shrank());
  EXPECT_EQ(view.bytes()[page - 1], data[page - 1]);
}

TEST_F(PlatTest, FindCaseBlind) {
  ASSERT_TRUE(plat::make_dir(p("Out")).ok());
  // None of these names is used by the lookup as a plain prefix or pattern: an exact name wins,
  // and otherwise the smallest in byte order among those equal but for case. For "twin.x" neither
  // file is exact, so "TWIN.x" wins because 'T' sorts before 't'.
  put(p("Out/0001002A.FLO"), "");
  put(p("Out/Max_Msgs.DAT"), "");
  put(p("Out/max_msgs.dat"), "");  // exact name beats the others
  put(p("Out/twin.X"), "");
  put(p("Out/TWIN.x"), "");
  struct Case {
    std::string ask;
    std::optional<std::string> found;
  } cases[] = {
      {p("Out/0001002a.flo"), p("Out/0001002A.FLO")},
      {p("Out/0001002A.FLO"), p("Out/0001002A.FLO")},
      {p("Out/MAX_MSGS.DAT"), p("Out/Max_Msgs.DAT")},  // byte order: 'M' < 'm'
      {p("Out/max_msgs.dat"), p("Out/max_msgs.dat")},
      {p("Out/twin.x"), p("Out/TWIN.x")},
      {p("Out/none.flo"), std::nullopt},
      {p("out/0001002a.flo"), std::nullopt},  // the directory part is used as given
      {p("Out/"), p("Out/")},                 // exists as given
      {p("Nope/"), std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::find_case_blind(c.ask), c.found) << c.ask;
  // All at once (names of several directories among them): the same answers.
  std::vector<std::string> asks;
  for (const Case& c : cases) asks.push_back(c.ask);
  std::vector<std::optional<std::string>> all = plat::find_case_blind_all(asks);
  ASSERT_EQ(all.size(), asks.size());
  // Answers come back in the order of the questions, with an empty optional in its place for a
  // name not found, so the two vectors can be walked by one index.
  for (size_t i = 0; i < asks.size(); ++i) EXPECT_EQ(all[i], cases[i].found) << asks[i];

  // A bare name is looked up in the current directory and stays bare.
  std::string cwd = plat::current_dir();
  ASSERT_TRUE(plat::change_dir(p("Out")).ok());
  EXPECT_EQ(plat::find_case_blind("0001002a.FLO"), std::optional<std::string>("0001002A.FLO"));
  // Going back matters beyond this test, because the teardown removes the directory the process
  // would otherwise be left in.
  ASSERT_TRUE(plat::change_dir(cwd).ok());

  File f;
  std::string real;
  // real receives the spelling on disk and not the one asked for, so a caller can later rename or
  // remove the right file.
  ASSERT_TRUE(plat::open_case_blind(p("Out/0001002a.flo"), OpenMode::kReadWrite, &f, &real).ok());
  EXPECT_EQ(real, p("Out/0001002A.FLO"));
  EXPECT_EQ(plat::open_case_blind(p("Out/gone.flo"), OpenMode::kRead, &f, &real).err, ENOENT);
  ASSERT_TRUE(plat::open_case_blind(p("Out/New.flo"), OpenMode::kCreate, &f, &real).ok());
  // With no match in any case, kCreate makes the file under the name exactly as asked.
  EXPECT_EQ(real, p("Out/New.flo"));
  EXPECT_TRUE(plat::is_file(p("Out/New.flo")));
}

// A directory's listing is read once and kept while only this process
// makes files in it; any other change is seen at the next lookup.
TEST_F(PlatTest, FindCaseBlindKeepsListing) {
  ASSERT_TRUE(plat::make_dir(p("Msgs")).ok());
  for (int i = 0; i < 50; ++i) put(p("Msgs/A" + std::to_string(i) + ".VTD"), "");
  auto find = [&](const std::string& name) { return plat::find_case_blind(p("Msgs/" + name)); };
  // This makes the file through File::open, unlike put. That difference is what the steps turn on:
  // files made here may be added to the kept listing, while those from put must cause a new read.
  auto made = [&](const std::string& name) {
    File f;
    return f.open(p("Msgs/" + name), OpenMode::kCreate).ok();
  };
  // The steps build on each other, so their order is part of the test. For example, "A50.vtd" wins
  // over the "a50.vtd" of the step before because 'A' sorts first, and this has to come out of the
  // kept listing without a new read. In the last step our own create must not hide the foreign
  // file made just before it.
  struct Step {
    std::string what;
    std::function<void()> change;  // before the lookup
    std::string ask;
    std::optional<std::string> found;
    bool reads;  // the directory is read for it
  } steps[] = {
      {"first lookup", [] {}, "a7.vtd", "A7.VTD", true},
      {"kept", [] {}, "a49.vtd", "A49.VTD", false},
      {"missing, kept", [] {}, "a50.vtd", std::nullopt, false},
      {"our create", [&] { ASSERT_TRUE(made("a50.vtd")); }, "A50.VTD", "a50.vtd", false},
      {"our create, earlier spelling", [&] { ASSERT_TRUE(made("A50.vtd")); }, "a50.VTD",
       "A50.vtd", false},
      {"another program's file", [&] { put(p("Msgs/b1.vti"), ""); }, "B1.VTI", "b1.vti", true},
      {"removed", [&] { ASSERT_TRUE(plat::remove_file(p("Msgs/A7.VTD")).ok()); }, "a7.vtd",
       std::nullopt, true},
      {"renamed", [&] { ASSERT_TRUE(plat::rename_file(p("Msgs/A8.VTD"), p("Msgs/c8.x")).ok()); },
       "C8.X", "c8.x", true},
      {"another program, then ours",
       [&] {
         put(p("Msgs/d1.vtl"), "");
         ASSERT_TRUE(made("d2.vtl"));
       },
       "D1.VTL", "d1.vtl", true},
  };
  for (const Step& s : steps) {
    s.change();
    // Taken after the change and before the lookup, so a read caused by the change itself isn't
    // charged to the lookup.
    unsigned long before = plat::dir_listing::reads();
    EXPECT_EQ(find(s.ask), s.found ? std::optional<std::string>(p("Msgs/" + *s.found))
                                   : std::nullopt)
        << s.what;
    EXPECT_EQ(plat::dir_listing::reads() != before, s.reads) << s.what;
  }

  // The same relative name in another current directory is another listing.
  ASSERT_TRUE(plat::make_dirs(p("w1/m")).ok());
  ASSERT_TRUE(plat::make_dirs(p("w2/m")).ok());
  put(p("w1/m/Area.vtd"), "");
  put(p("w2/m/AREA.VTD"), "");
  std::string cwd = plat::current_dir();
  // The return to w1 is the point: a listing kept under the bare relative name "m" would give w2's
  // spelling in the third round.
  for (const char* w : {"w1", "w2", "w1"}) {
    ASSERT_TRUE(plat::change_dir(p(w)).ok());
    EXPECT_EQ(plat::find_case_blind("m/area.vtd"),
              std::string(w) == "w1" ? "m/Area.vtd" : "m/AREA.VTD") << w;
  }
  ASSERT_TRUE(plat::change_dir(cwd).ok());
}

TEST_F(PlatTest, RenameRemoveStatDirs) {
  put(p("a"), "A");
  put(p("b"), "B");
  Status s = plat::rename_no_replace(p("a"), p("b"));
  // A refused rename must leave both files as they were, so the contents on each side are read
  // back.
  EXPECT_EQ(s.err, EEXIST);
  EXPECT_EQ(slurp(p("a")), "A");
  EXPECT_EQ(slurp(p("b")), "B");
  ASSERT_TRUE(plat::rename_no_replace(p("a"), p("c")).ok());
  EXPECT_FALSE(plat::exists(p("a")));
  EXPECT_EQ(slurp(p("c")), "A");
  ASSERT_TRUE(plat::rename_file(p("c"), p("b")).ok());  // replaces
  EXPECT_EQ(slurp(p("b")), "A");
  // The source "c" went away with the replacing rename two lines up.
  EXPECT_EQ(plat::rename_file(p("c"), p("d")).err, ENOENT);

  plat::FileInfo fi;
  ASSERT_TRUE(plat::set_mtime(p("b"), 946684800).ok());  // 2000-01-01
  ASSERT_TRUE(plat::stat_path(p("b"), &fi).ok());
  EXPECT_EQ(fi.mtime, 946684800);
  EXPECT_EQ(fi.size, 1u);
  File f;
  ASSERT_TRUE(f.open(p("b"), OpenMode::kRead).ok());
  int64_t mt = 0;
  ASSERT_TRUE(f.mtime(&mt).ok());
  // The time read through the open File must agree with the one read by path.
  EXPECT_EQ(mt, 946684800);
  EXPECT_EQ(plat::set_mtime(p("zz"), 0).err, ENOENT);

  ASSERT_TRUE(plat::remove_file(p("b")).ok());
  EXPECT_EQ(plat::remove_file(p("b")).err, ENOENT);

  // The trailing slash is accepted, and all three levels are made by the one call.
  ASSERT_TRUE(plat::make_dirs(p("x/y/z/")).ok());
  EXPECT_TRUE(plat::is_dir(p("x/y/z")));
  EXPECT_TRUE(plat::make_dirs(p("x/y")).ok());  // exists: fine
  // make_dir reports a directory that already exists, while make_dirs above takes it as success.
  // Callers that need to know who made it must use make_dir.
  EXPECT_EQ(plat::make_dir(p("x/y")).err, EEXIST);
  put(p("x/file"), "");
  EXPECT_EQ(plat::make_dirs(p("x/file/sub")).err, ENOTDIR);
  EXPECT_FALSE(plat::is_dir(p("x/file")));
  EXPECT_TRUE(plat::is_file(p("x/file")));
  EXPECT_FALSE(plat::is_file(p("x")));
  // Still holding z, so it's refused. remove_dir takes away only an empty directory and never a
  // tree.
  EXPECT_EQ(plat::remove_dir(p("x/y")).err, ENOTEMPTY);
  ASSERT_TRUE(plat::remove_dir(p("x/y/z")).ok());
  EXPECT_FALSE(plat::exists(p("x/y/z")));

  // Relative paths resolve against the current directory.
  std::string cwd = plat::current_dir();
  ASSERT_TRUE(plat::change_dir(p("x")).ok());
  // Both sides are compared in canonical form, since the temporary directory may itself be reached
  // through a symbolic link.
  EXPECT_EQ(fs::path(plat::current_dir()), fs::canonical(p("x")));
  ASSERT_TRUE(plat::make_dirs("r1/r2").ok());
  ASSERT_TRUE(plat::change_dir(cwd).ok());
  EXPECT_TRUE(plat::is_dir(p("x/r1/r2")));
}

// A file held open and the path it was opened by: after another file is
// renamed over the path, the two no longer agree; a second name (link) for
// the same file does.
TEST_F(PlatTest, FileIdentityAndSecondNames) {
  put(p("area"), "old");
  File held;
  ASSERT_TRUE(held.open(p("area"), OpenMode::kRead).ok());
  EXPECT_TRUE(plat::still_named(held, p("area")));
  // The second name keeps the old file reachable after the rename below gives "area" to another
  // file. held goes on referring to the old one throughout.
  ASSERT_TRUE(plat::link_file(p("area"), p("area.old")).ok());
  EXPECT_TRUE(plat::still_named(held, p("area.old")));
  EXPECT_EQ(plat::link_file(p("area"), p("area.old")).err, EEXIST);
  put(p("new"), "new");
  ASSERT_TRUE(plat::rename_file(p("new"), p("area")).ok());
  EXPECT_FALSE(plat::still_named(held, p("area")));
  EXPECT_TRUE(plat::still_named(held, p("area.old")));
  plat::remove_file(p("area.old"));
  EXPECT_FALSE(plat::still_named(held, p("area.old")));  // no such name
  plat::FileId a, b;
  // The held file has no name left at this point, yet its identity can still be read. Being open
  // also keeps its inode from being reused, so the two ids can't be equal by chance.
  ASSERT_TRUE(held.id(&a).ok());
  ASSERT_TRUE(plat::file_id(p("area"), &b).ok());
  EXPECT_FALSE(a == b);
  EXPECT_EQ(plat::file_id(p("none"), &b).err, ENOENT);
}

TEST_F(PlatTest, CopyModeAndGroup) {
  // As root any group can be given; otherwise one of our own.
  const gid_t mine = ::getgid();
  // Without root, other equals mine, so the rows that differ in group then test the mode bits only
  // or nothing to change.
  const gid_t other = ::getuid() == 0 ? 4242 : mine;
  struct Case {
    mode_t model_mode, copy_mode;
    gid_t model_group, copy_group;
  } cases[] = {
      {0640, 0604, other, mine},  // both differ
      {0640, 0604, mine, mine},   // the bits only
      {0600, 0600, other, mine},  // the group only
      {0644, 0644, mine, mine},   // nothing to change
  };
  for (const Case& c : cases) {
    put(p("model"), "m");
    put(p("copy"), "c");
    // Modes and groups are set explicitly in every round, because put keeps the mode of a file
    // that exists and a new one depends on the umask. An owner of -1 tells chown to leave the
    // owner alone.
    ASSERT_EQ(::chmod(p("model").c_str(), c.model_mode), 0);
    ASSERT_EQ(::chmod(p("copy").c_str(), c.copy_mode), 0);
    ASSERT_EQ(::chown(p("model").c_str(), uid_t(-1), c.model_group), 0);
    ASSERT_EQ(::chown(p("copy").c_str(), uid_t(-1), c.copy_group), 0);
    ASSERT_TRUE(plat::copy_mode_and_group(p("model"), p("copy")).ok());
    plat::FileInfo fi;
    ASSERT_TRUE(plat::stat_path(p("copy"), &fi).ok());
    // Equality with the plain bits also shows that the mode in FileInfo carries no file type bits.
    EXPECT_EQ(fi.mode, unsigned(c.model_mode));
    EXPECT_EQ(fi.gid, unsigned(c.model_group));
  }
  EXPECT_EQ(plat::copy_mode_and_group(p("none"), p("copy")).err, ENOENT);
  EXPECT_EQ(plat::copy_mode_and_group(p("model"), p("none")).err, ENOENT);
}

// --------------------------------------------------------------- processes

TEST_F(PlatTest, RunProgram) {
  put(p("noexec.sh"), "#!/bin/sh\nexit 0\n");
  put(p("exec.sh"), "#!/bin/sh\nexit 4\n");
  fs::permissions(p("exec.sh"), fs::perms::owner_all);
  // The three results exclude one another: a program that ended by itself has an exit code, one
  // that was killed has -1 and a signal, and one that never started has -1 and a reason. The row
  // with exit 255 guards against that code being confused with -1.
  struct Case {
    std::vector<std::string> argv;
    int exit_code, reason, signal;
  } cases[] = {
      {{"true"}, 0, 0, 0},  // found along PATH
      {{"/bin/sh", "-c", "exit 3"}, 3, 0, 0},
      {{"sh", "-c", "exit 255"}, 255, 0, 0},
      {{p("exec.sh")}, 4, 0, 0},
      {{"sh", "-c", "test \"$1\" = 'a b;c'", "x", "a b;c"}, 0, 0, 0},  // one word stays one arg
      {{"sh", "-c", "kill -9 $$"}, -1, 0, 9},
      {{"sh", "-c", "kill -TERM $$"}, -1, 0, 15},
      {{"no-such-program-vt"}, -1, plat::kReasonNotFound, 0},
      {{p("missing")}, -1, plat::kReasonNotFound, 0},
      {{p("noexec.sh")}, -1, plat::kReasonNoPermission, 0},
      {{dir_}, -1, plat::kReasonNoPermission, 0},  // a directory
      {{}, -1, plat::kReasonNotFound, 0},
  };
  // A child tied to this process is started another way: same results.
  for (bool tied : {false, true}) {
    plat::RunOptions ro;
    ro.die_with_parent = tied;
    for (const Case& c : cases) {
      // The test for an empty argv has to come first, because back() on an empty vector is
      // undefined.
      SCOPED_TRACE((tied ? "tied " : "") + (c.argv.empty() ? "(empty)" : c.argv.back()));
      plat::RunResult r = plat::run_program(c.argv, ro);
      EXPECT_EQ(r.exit_code, c.exit_code);
      EXPECT_EQ(r.reason, c.reason);
      EXPECT_EQ(r.signal, c.signal);
      EXPECT_EQ(r.ok(), c.exit_code == 0);
    }
    EXPECT_EQ(plat::run_shell("exit 7", ro).exit_code, 7);
    plat::RunOptions in_dir = ro;
    in_dir.cwd = dir_;
    // Without this the second round could pass on the file that the first one left.
    fs::remove(p("here"));
    EXPECT_EQ(plat::run_shell("pwd > here", in_dir).exit_code, 0);
    EXPECT_EQ(slurp(p("here")), fs::canonical(dir_).string() + "\n");
    in_dir.cwd = p("missing-dir");
    // A working directory that doesn't exist gives the same reason as a program that doesn't, so
    // the reason alone can't tell which of the two was absent.
    EXPECT_EQ(plat::run_shell("exit 0", in_dir).reason, plat::kReasonNotFound);
  }
}

TEST_F(PlatTest, TiedChildDiesWithItsParent) {
  // A middle process starts a tied sleep, reports its pid and is killed.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  // The middle process leaves with 1 if the spawn fails. That closes the pipe, and the read below
  // then comes up short instead of waiting forever. Otherwise it pauses until SIGKILL, which it
  // can't catch, so it has no chance to end the sleep itself.
  if (middle == 0) {
    plat::RunOptions ro;
    ro.die_with_parent = true;
    plat::Pid child;
    if (!plat::spawn({"sleep", "60"}, ro, &child).ok()) ::_exit(1);
    int64_t v = child.value;
    (void)!::write(fds[1], &v, sizeof v);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  int64_t child = 0;
  ASSERT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(fds[0]);
  ASSERT_GT(child, 0);
  ::kill(middle, SIGKILL);
  ::waitpid(middle, nullptr, 0);
  // Dead, or a zombie waiting for whoever adopted it to reap it.
  auto dead = [&] {
    // The first three fields are the pid, the name in parentheses and the state. Splitting at
    // blanks works because "(sleep)" has none. If the process is gone the file can't be opened,
    // the extraction fails, and that counts as dead.
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  bool gone = false;
  // The child's death isn't simultaneous with the parent's, so it's polled for up to 200 * 10 ms,
  // about two seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = dead();
    if (!gone) plat::sleep_ms(10);
  }
  EXPECT_TRUE(gone);
  // Cleans up after a failure, or the sleep would linger for the rest of its minute.
  if (!gone) ::kill(static_cast<pid_t>(child), SIGKILL);
}

TEST_F(PlatTest, ChildStdoutToNull) {
  // Point our own standard output at a file, then see what the child adds.
  std::fflush(stdout);
  // The flush just before keeps text already buffered by the test program from ending up in the
  // file. The saved copy brings the real output back afterwards.
  int saved = ::dup(1);
  int fd = ::open(p("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  plat::RunOptions quiet;
  quiet.stdout_to_null = true;
  int quiet_code = plat::run_shell("echo hidden; exit 2", quiet).exit_code;
  // The second command is the control: it shows that the redirection reached children at all,
  // without which an empty file would prove nothing.
  int loud_code = plat::run_shell("echo shown").exit_code;
  ::dup2(saved, 1);
  ::close(saved);
  // The checks wait until standard output is restored, since a failure message would otherwise be
  // written into the file under test.
  EXPECT_EQ(quiet_code, 2);
  EXPECT_EQ(loud_code, 0);
  EXPECT_EQ(slurp(p("out")), "shown\n");
}

TEST_F(PlatTest, ChildStdinFromNull) {
  // Our own standard input holds a line; a child given /dev/null reads none.
  int saved = ::dup(0);
  {
    std::ofstream(p("in")) << "typed\n";
  }
  int fd = ::open(p("in").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 0);
  ::close(fd);
  plat::RunOptions deaf;
  deaf.stdin_from_null = true;
  // An exit code of 0 means that the line stayed empty. This child runs first on purpose: had it
  // read our input, it would have moved the shared file position and the second child would no
  // longer find "typed".
  int code = plat::run_shell("read line; test -z \"$line\"", deaf).exit_code;
  int heard = plat::run_shell("read line; test \"$line\" = typed").exit_code;
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(heard, 0);
}

TEST_F(PlatTest, SpawnKillWait) {
  plat::Pid pid;
  ASSERT_TRUE(plat::spawn({"sleep", "30"}, {}, &pid).ok());
  ASSERT_TRUE(pid.valid());
  plat::sleep_ms(10);
  ASSERT_TRUE(plat::kill_process(pid).ok());
  // The wait also collects the killed child, which would otherwise stay behind as a zombie.
  plat::RunResult r = plat::wait_process(pid);
  EXPECT_EQ(r.signal, plat::kSigKill);
  EXPECT_EQ(r.exit_code, -1);

  ASSERT_TRUE(plat::spawn({"sh", "-c", "exit 5"}, {}, &pid).ok());
  EXPECT_EQ(plat::wait_process(pid).exit_code, 5);

  Status s = plat::spawn({"no-such-program-vt"}, {}, &pid);
  // A program that can't be started is reported by spawn itself and not later by the wait. pid
  // still held the previous child's value, so it has to be cleared, or a later kill could hit an
  // unrelated process.
  EXPECT_EQ(s.err, ENOENT);
  EXPECT_FALSE(pid.valid());
  // An invalid Pid must be turned down before it reaches the system call, because kill gives 0 and
  // -1 the meaning of whole groups of processes.
  EXPECT_EQ(plat::kill_process(pid).err, ESRCH);
  EXPECT_NE(plat::wait_process(pid).reason, 0);
}

// ------------------------------------------------------------ fault double

TEST_F(PlatTest, FailWritesAfter) {
  File f;
  ASSERT_TRUE(f.open(p("d"), OpenMode::kCreate).ok());
  {
    // Two counted calls pass and the later ones fail with ENOSPC, the default error. The sum below
    // is 2 passed + 4 failed = 6, so failed calls are counted too.
    plat::testing::FailWritesAfter full(2);
    EXPECT_TRUE(f.write("a").ok());
    EXPECT_TRUE(f.write_at(1, bytes("b")).ok());
    Status s = f.append(bytes("c"));
    EXPECT_EQ(s.err, ENOSPC);
    EXPECT_EQ(s.path, p("d"));
    EXPECT_EQ(f.truncate(0).err, ENOSPC);
    EXPECT_EQ(f.sync().err, ENOSPC);
    EXPECT_EQ(f.sync_filesystem().err, ENOSPC);  // counted as a sync
    EXPECT_EQ(full.calls(), 6);
    EXPECT_EQ(full.failures(), 4);
    // Creating, renaming and reading are not counted by default.
    File g;
    EXPECT_TRUE(g.open(p("e"), OpenMode::kCreate).ok());
    EXPECT_TRUE(plat::rename_file(p("e"), p("e2")).ok());
    uint8_t buf[2];
    EXPECT_TRUE(f.read_exact_at(0, buf).ok());
    EXPECT_EQ(full.calls(), 6);
  }
  EXPECT_EQ(slurp(p("d")), "ab");  // the failed calls changed nothing
  EXPECT_TRUE(f.write("z").ok());  // the disk is back
  {
    plat::testing::TraceCalls trace;
    File dir;
    ASSERT_TRUE(dir.open(dir_, OpenMode::kRead).ok());
    EXPECT_EQ(dir.device(), f.device());
    EXPECT_NE(dir.device(), 0u);
    EXPECT_TRUE(dir.sync_filesystem().ok());
    // Only the filesystem sync is recorded. Opening the directory for reading and asking for its
    // device leave no trace.
    ASSERT_EQ(trace.calls().size(), 1u);
    EXPECT_EQ(trace.calls()[0].op, plat::testing::kOpSyncFs);
  }

  {
    // The last argument limits the fault to a single failure, so the second write gets through.
    // Only writes are selected, and the truncate is therefore neither failed nor counted.
    plat::testing::FailWritesAfter once(0, EIO, plat::testing::kOpWrite, true);
    EXPECT_EQ(f.write("1").err, EIO);
    EXPECT_TRUE(f.write("2").ok());
    EXPECT_TRUE(f.truncate(4).ok());  // not selected
    {
      // While it lives, the inner double takes the place of the outer one. The write of "3" is
      // thus not selected by the inner and not seen by the outer, whose count stays at 2.
      plat::testing::FailWritesAfter inner(0, ENOSPC,
                                           plat::testing::kOpCreate | plat::testing::kOpRename);
      File g;
      EXPECT_EQ(g.open(p("n"), OpenMode::kCreateExclusive).err, ENOSPC);
      // The fault strikes before the system call, so no empty file is left behind.
      EXPECT_FALSE(plat::exists(p("n")));
      EXPECT_TRUE(g.open(p("d"), OpenMode::kRead).ok());  // no O_CREAT: not counted
      EXPECT_EQ(plat::rename_no_replace(p("d"), p("d3")).err, ENOSPC);
      EXPECT_TRUE(f.write("3").ok());
    }
    EXPECT_EQ(once.calls(), 2);  // the outer scope and its count came back
    EXPECT_TRUE(f.write("4").ok());
    EXPECT_EQ(once.calls(), 3);
  }

  // A torn write leaves its first half behind, then reports the error.
  {
    File t;
    ASSERT_TRUE(t.open(p("torn"), OpenMode::kTruncate).ok());
    // One write passes and each later one is torn. Half is rounded down: 7 bytes leave 3, 4 leave
    // 2, and 2 leave 1.
    plat::testing::FailWritesAfter full(1);
    full.tear_writes();
    EXPECT_TRUE(t.write("ok").ok());
    EXPECT_EQ(t.write("abcdefg").err, ENOSPC);         // "abc" lands
    EXPECT_EQ(t.write_at(0, bytes("XYZW")).err, ENOSPC);  // "XY" lands
    EXPECT_EQ(t.append(bytes("12")).err, ENOSPC);        // "1" lands
    const std::span<const uint8_t> parts[] = {bytes("PQ"), {}, bytes("RSTUVW")};
    // The half is taken over all parts together, 2 + 0 + 6 = 8 bytes, so 4 land: the whole first
    // part and two bytes of the last.
    EXPECT_EQ(t.write_at(6, parts).err, ENOSPC);  // "PQRS" lands
  }
  // Built up step by step: "ok", then "okabc", then "XYabc" after the write at 0, "XYabc1" after
  // the append, and four more bytes at offset 6. The torn sequential write moved only as much as
  // had landed.
  EXPECT_EQ(slurp(p("torn")), "XYabc1PQRS");

  // A safe replace that hits a full disk keeps the old file and no temporary.
  ASSERT_TRUE(plat::write_file_atomic(p("cfg"), "old").ok());
  // With n = 0 the first counted call of the replacement fails, with n = 1 the second, so the
  // cleanup is tried at two different stages.
  for (int n = 0; n < 2; ++n) {
    plat::testing::FailWritesAfter full(n);
    EXPECT_EQ(plat::write_file_atomic(p("cfg"), "new contents").err, ENOSPC);
  }
  EXPECT_EQ(slurp(p("cfg")), "old");
  EXPECT_FALSE(plat::exists(p("cfg.tmp~")));
}

// ------------------------------------------------------------ clock, misc

TEST(Clock, UtcTable) {
  // Years are given in full, months start at 1, weekdays at 0 for Sunday and days of the year at
  // 0. February 29 is thus day 31 + 28 = 59, and December 31 of a leap year is 365.
  struct Case {
    int64_t t;
    int y, mo, d, h, mi, s, wd, yd;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4, 0},
      {315532800, 1980, 1, 1, 0, 0, 0, 2, 0},
      {951782400, 2000, 2, 29, 0, 0, 0, 2, 59},
      {978307199, 2000, 12, 31, 23, 59, 59, 0, 365},
      {2147483648, 2038, 1, 19, 3, 14, 8, 2, 18},  // past 32-bit time_t
      {4102444800, 2100, 1, 1, 0, 0, 0, 5, 0},
  };
  for (const Case& c : cases) {
    plat::TimeParts t = plat::utc_time(c.t);
    // Comparing whole vectors prints all eight fields when one is wrong.
    EXPECT_EQ(std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday,
                                t.yearday}),
              std::vector<int>({c.y, c.mo, c.d, c.h, c.mi, c.s, c.wd, c.yd}))
        << c.t;
  }
  int64_t now = plat::now_seconds();
  EXPECT_GT(now, 1700000000);
}

TEST(Clock, LocalTimeFollowsTimeZone) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may invalidate the pointer from getenv. Later on old serves
  // only to tell whether the variable was set.
  std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // In a POSIX TZ string the sign is reversed, so CET-1 is one hour ahead of UTC, and the M rules
  // set summer time from the last Sunday of March to the last of October. Midnight UTC is
  // therefore 1 o'clock in winter and 2 in summer.
  plat::TimeParts winter = plat::local_time(946684800);  // 2000-01-01 00:00 UTC
  EXPECT_EQ(winter.year, 2000);
  EXPECT_EQ(winter.hour, 1);
  EXPECT_EQ(winter.weekday, 6);
  plat::TimeParts summer = plat::local_time(962409600);  // 2000-07-01 00:00 UTC
  EXPECT_EQ(summer.hour, 2);
  EXPECT_EQ(plat::from_local_time(winter), 946684800);
  EXPECT_EQ(plat::from_local_time(summer), 962409600);
  plat::TimeParts norm{2000, 1, 32, 0, 0, 0};  // day 32 rolls into February
  // January 32 is February 1, 31 days after January 1. Local midnight comes one hour before UTC
  // midnight, which is the 3600 taken off.
  EXPECT_EQ(plat::from_local_time(norm), 946684800 + 31 * 86400 - 3600);
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  // One second before the epoch is a valid time whose value is -1, the same number mktime returns
  // for an error, so it must not be taken for a failure.
  EXPECT_EQ(plat::from_local_time(plat::TimeParts{1969, 12, 31, 23, 59, 59}), -1);
  // A variable that was unset is removed again and not set to an empty string, and tzset then
  // makes the C library take up the change.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(PlatTest, ConsoleInputFromFile) {
  // The first line ends in CR LF and the second in LF alone, and read_line has to drop both forms.
  // The last byte has no line end, so read_key must return it without waiting for one.
  put(p("in"), "first\r\nsecond\nk");
  ASSERT_NE(std::freopen(p("in").c_str(), "r", stdin), nullptr);
  EXPECT_FALSE(plat::stdin_is_tty());
  EXPECT_EQ(plat::read_line(), "first");
  EXPECT_EQ(plat::read_line(), "second");
  EXPECT_EQ(plat::read_key(), 'k');
  EXPECT_EQ(plat::read_key(), 27);     // end of input counts as Esc
  EXPECT_EQ(plat::read_line(), "");    // and as Enter
  put(p("in2"), "\xff");
  ASSERT_NE(std::freopen(p("in2").c_str(), "r", stdin), nullptr);
  // As a signed char this byte would be -1, the value of EOF, and would be mistaken for the end of
  // the input.
  EXPECT_EQ(plat::read_key(), 0xff);   // a byte, not a negative char
  // The fixture deletes the file, so standard input is left on something that lasts for the tests
  // that follow.
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
}

TEST(Misc, EnvironmentMemoryIds) {
  ::setenv("VT_PLAT_TEST", "v=1", 1);
  // The value itself holds an equals sign, so only the first one may split name from value.
  EXPECT_EQ(plat::get_env("VT_PLAT_TEST"), std::optional<std::string>("v=1"));
  ::unsetenv("VT_PLAT_TEST");
  EXPECT_EQ(plat::get_env("VT_PLAT_TEST"), std::nullopt);
  EXPECT_GT(plat::free_memory(), 0u);
  EXPECT_EQ(plat::process_id(), int(::getpid()));
  EXPECT_EQ(fs::path(plat::current_dir()), fs::current_path());
  EXPECT_EQ(Status::Ok().message(), "ok");
  // The expected text is built with strerror, so the check holds whatever wording the C library
  // uses.
  EXPECT_EQ(Status::Error(ENOENT, "open", "/a/b").message(),
            "open /a/b: " + std::string(std::strerror(ENOENT)));
}

}  // namespace
