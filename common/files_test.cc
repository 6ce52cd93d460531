// File helpers: the name helpers, and on real files in a temporary
// directory existence tests with wildcards, the unique rename sequence,
// full_path.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/files.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vt_common_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void touch(const std::string& name, const std::string& body = "x") const {
    std::ofstream(path(name)) << body;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(path(name));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

TEST(Names, Table) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* cut;
    const char* ext;
    const char* as_bad;
  } cases[] = {
      {"in/0000abcd.pkt", "0000abcd.pkt", "in/", "in/0000abcd", "pkt", "in/0000abcd.bad"},
      {"0000abcd.pkt", "0000abcd.pkt", "", "0000abcd", "pkt", "0000abcd.bad"},
      {"dir.d/noext", "noext", "dir.d/", "dir.d/noext", "", "dir.d/noext.bad"},
      {"/a/b.c.d", "b.c.d", "/a/", "/a/b.c", "d", "/a/b.c.bad"},
      {"a\\b:c.pkt", "a\\b:c.pkt", "", "a\\b:c", "pkt", "a\\b:c.bad"},  // one Linux name
      {"dir/", "", "dir/", "dir/", "", "dir/.bad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base_name(c.path), c.base) << c.path;
    EXPECT_EQ(dir_part(c.path), c.dir) << c.path;
    EXPECT_EQ(cut_extension(c.path), c.cut) << c.path;
    EXPECT_EQ(extension_of(c.path), c.ext) << c.path;
    EXPECT_EQ(with_extension(c.path, "bad"), c.as_bad) << c.path;
  }
  EXPECT_EQ(join_path("in", "x.pkt"), "in/x.pkt");
  EXPECT_EQ(join_path("in/", "x.pkt"), "in/x.pkt");
  EXPECT_EQ(join_path("", "x.pkt"), "x.pkt");
  EXPECT_EQ(join_path("/", "x.pkt"), "/x.pkt");
}

TEST_F(FilesTest, FileExists) {
  touch("A0001.PKT");
  touch("notes.txt");
  fs::create_directory(path("sub.pkt"));
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {path("A0001.PKT"), true},
      {path("a0001.pkt"), true},  // names compare case-blind
      {path("A0002.PKT"), false},
      {path("*.pkt"), true},
      {path("*.PK?"), true},
      {path("*.txt"), true},
      {path("*.mo?"), false},
      {path("*"), true},
      {path("sub.pkt"), false},   // a directory is not a file
      {path("sub*"), false},
      {path("nodir/*.pkt"), false},
      {dir_, false},
      {dir_ + "/", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(file_exists(c.name), c.want) << c.name;
}

TEST_F(FilesTest, DirExists) {
  fs::create_directory(path("in"));
  touch("file");
  struct Case {
    std::string name;
    bool want;
  };
  const Case cases[] = {
      {"/", true},           {dir_, true},           {dir_ + "/", true},
      {path("in"), true},    {path("in/"), true},    {path("in//"), true},
      {path("out"), false},  {path("file"), false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(dir_exists(c.name), c.want) << c.name;
}

TEST(NextUniqueName, CountsTheExtensionUp) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: no further name
  };
  const Case cases[] = {
      {"X.BAD", "X.BA0"},         {"X.BA0", "X.BA1"},      {"X.BA9", "X.B00"},
      {"X.B99", "X.000"},         {"X.999", "0.000"},      {"/in/X.999", "/in/0.000"},
      {"/in/9.999", nullptr},     {"d:99.999", nullptr},   {"a\\9.999", nullptr},
      {"9.999", nullptr},
      {"/in/0000abcd.bo0", "/in/0000abcd.bo1"},            {"name", "name.001"},
      {"/in/x.y/name", "/in/x.y/name.001"},                {"X.B", "X.B01"},
      {"X.", "X.001"},            {"X.tar.gz", "X.tar.gz1"},
      {"X.abcd", "X.ab0d"},       {"/in/AB.999", "/in/A0.000"},
  };
  for (const Case& c : cases) {
    std::string name = c.in;
    bool ok = next_unique_name(name);
    if (c.out == nullptr) {
      EXPECT_FALSE(ok) << c.in << " -> " << name;
    } else {
      EXPECT_TRUE(ok) << c.in;
      EXPECT_EQ(name, c.out) << c.in;
    }
  }
}

TEST_F(FilesTest, RenameUniqueSkipsTakenNames) {
  touch("X.BAD", "old bad");
  touch("X.BA0", "older bad");
  touch("new.pkt", "new");
  std::string chosen;
  ASSERT_EQ(rename_unique(path("new.pkt"), path("X.BAD"), &chosen), 0);
  EXPECT_EQ(chosen, path("X.BA1"));
  EXPECT_EQ(read("X.BA1"), "new");
  EXPECT_EQ(read("X.BAD"), "old bad");  // nothing overwritten
  EXPECT_EQ(read("X.BA0"), "older bad");
  EXPECT_FALSE(fs::exists(path("new.pkt")));

  // A free name is used as it is; a name differing only in case counts as taken.
  touch("a.pkt", "a");
  ASSERT_EQ(rename_unique(path("a.pkt"), path("Y.BAD"), &chosen), 0);
  EXPECT_EQ(chosen, path("Y.BAD"));
  touch("b.pkt", "b");
  ASSERT_EQ(rename_unique(path("b.pkt"), path("y.bad"), &chosen), 0);
  EXPECT_EQ(chosen, path("y.ba0"));
}

TEST_F(FilesTest, RenameUniqueCarriesIntoTheBaseName) {
  // X.BAD and X.BA0..X.BA9, X.B00..X.B99, X.000..X.999 all taken.
  std::vector<std::string> taken = {"X.BAD"};
  for (int i = 0; i < 10; ++i) taken.push_back("X.BA" + std::to_string(i));
  for (int i = 0; i < 100; ++i) taken.push_back((i < 10 ? "X.B0" : "X.B") + std::to_string(i));
  for (int i = 0; i < 1000; ++i) {
    std::string n = std::to_string(i);
    taken.push_back("X." + std::string(3 - n.size(), '0') + n);
  }
  for (const std::string& n : taken) touch(n);
  touch("src");
  std::string chosen;
  ASSERT_EQ(rename_unique(path("src"), path("X.BAD"), &chosen), 0);
  EXPECT_EQ(chosen, path("0.000"));
}

TEST_F(FilesTest, RenameUniqueNeverReplacesADanglingLink) {
  // A symbolic link to nothing is invisible to existence tests that follow
  // links; the rename itself must still refuse to replace it.
  fs::create_symlink(path("nowhere"), path("X.BAD"));
  touch("src", "payload");
  std::string chosen;
  ASSERT_EQ(rename_unique(path("src"), path("X.BAD"), &chosen), 0);
  EXPECT_EQ(chosen, path("X.BA0"));
  EXPECT_TRUE(fs::is_symlink(path("X.BAD")));
  EXPECT_EQ(read("X.BA0"), "payload");
}

TEST_F(FilesTest, RenameUniqueFailures) {
  // A missing source fails and nothing appears.
  std::string chosen = "unchanged";
  EXPECT_EQ(rename_unique(path("missing"), path("X.BAD"), &chosen), -1);
  EXPECT_EQ(chosen, "unchanged");
  EXPECT_FALSE(fs::exists(path("X.BAD")));

  // Counting runs into the directory: every name up to 9.999 taken.
  touch("9.999");
  touch("src");
  EXPECT_EQ(rename_unique(path("src"), path("9.999"), nullptr), -1);
  EXPECT_TRUE(fs::exists(path("src")));

  // A target directory that does not exist: the rename fails, the target is
  // still absent, so no other name is tried.
  EXPECT_EQ(rename_unique(path("src"), path("nodir/X.BAD"), nullptr), -1);
  EXPECT_TRUE(fs::exists(path("src")));

  // A disk that refuses the rename.
  {
    plat::testing::FailWritesAfter full(0, EIO, plat::testing::kOpRename);
    EXPECT_EQ(rename_unique(path("src"), path("X.BAD"), nullptr), -1);
  }
  EXPECT_TRUE(fs::exists(path("src")));
  EXPECT_FALSE(fs::exists(path("X.BAD")));
}

TEST_F(FilesTest, RenameUniqueWithMover) {
  touch("X.BAD");
  touch("src", "payload");
  std::vector<std::string> calls;
  // A mover that copies (as across file systems).
  rename_mover copy = [&](const std::string& from, const std::string& to) {
    calls.push_back(to);
    std::error_code ec;
    if (!fs::copy_file(from, to, ec)) {
      errno = ec.value();
      return -1;
    }
    fs::remove(from);
    return 0;
  };
  std::string chosen;
  ASSERT_EQ(rename_unique(path("src"), path("X.BAD"), &chosen, copy), 0);
  EXPECT_EQ(chosen, path("X.BA0"));
  EXPECT_EQ(calls, std::vector<std::string>{path("X.BA0")});
  EXPECT_EQ(read("X.BA0"), "payload");

  // A mover that reports different devices ends the search at once, even
  // when the target exists by then.
  touch("src");
  calls.clear();
  rename_mover cross = [&](const std::string&, const std::string& to) {
    calls.push_back(to);
    std::ofstream(to) << "other";
    errno = EXDEV;
    return -1;
  };
  EXPECT_EQ(rename_unique(path("src"), path("X.BAD"), &chosen, cross), -1);
  EXPECT_EQ(calls.size(), 1u);
  fs::remove(path("X.BA1"));

  // Any other failure with the target still absent ends it too.
  calls.clear();
  rename_mover denied = [&](const std::string&, const std::string& to) {
    calls.push_back(to);
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(rename_unique(path("src"), path("X.BAD"), &chosen, denied), -1);
  EXPECT_EQ(calls.size(), 1u);

  // A mover that lost a race (the target appeared meanwhile): the next name.
  calls.clear();
  rename_mover racing = [&](const std::string& from, const std::string& to) {
    calls.push_back(to);
    if (calls.size() == 1) {
      std::ofstream(to) << "other";
      errno = EEXIST;
      return -1;
    }
    fs::rename(from, to);
    return 0;
  };
  ASSERT_EQ(rename_unique(path("src"), path("X.BAD"), &chosen, racing), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{path("X.BA1"), path("X.BA2")}));
  EXPECT_EQ(read("X.BA1"), "other");
  EXPECT_EQ(chosen, path("X.BA2"));
}

TEST(FullPath, Table) {
  const std::string cwd = plat::current_dir();
  ASSERT_FALSE(cwd.empty());
  const std::string parent = fs::path(cwd).parent_path().string();
  struct Case {
    std::string name;
    std::string want;
  };
  const Case cases[] = {
      {"/in/file.pkt", "/in/file.pkt"},
      {"$/in/file.pkt", "/in/file.pkt"},
      {"file.pkt", cwd + "/file.pkt"},
      {"$file.pkt", cwd + "/file.pkt"},
      {"./a/./b", cwd + "/a/b"},
      {"../x", (parent == "/" ? "" : parent) + "/x"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../..", "/"},
      {"/a/b/.", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/b/", "/a/b/"},
      {"/", "/"},
      {"/a/.hidden", "/a/.hidden"},
      {"/a/..b", "/a/..b"},
  };
  for (const Case& c : cases) EXPECT_EQ(full_path(c.name), c.want) << c.name;
}

}  // namespace
