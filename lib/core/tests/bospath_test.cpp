/*
 * Checks path composition and parsing, current-directory and environment access, host, user and
 * mount queries, and case mapping, in places with both char and 16-bit strings. Many tests change
 * the working directory or environment variables, which belong to the whole process. The fixture
 * therefore notes the directory before each test and returns to it before the base class cleans
 * up, while VarGuard does the same for one variable. Expected results are mostly built from
 * home(), and failures are checked through the return code together with the error numbers
 * gathered by the base class.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bosfile.h"
#include "bospath.h"
#include "zutestenv.h"

namespace {

class BosPathTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    // Read after the base class has set up, so the directory restored later is the one in force
    // when the test body starts.
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
  }
  void TearDown() override {
    // Leaves any test directory before the base class tears down. ADD_FAILURE is used because an
    // ASSERT would return here and skip the base TearDown.
    if (chdir(saved_) != 0) ADD_FAILURE() << "cwd not restored";
    ZuTestEnv::TearDown();
  }
  std::string cwd() {
    char b[BOS_NAME_SIZE];
    return getcwd(b, sizeof b) ? b : "";
  }
  char saved_[BOS_NAME_SIZE];
};

// Restores one environment variable.
struct VarGuard {
  // The value is copied because a later setenv or unsetenv may invalidate the pointer from getenv.
  // had keeps "unset" apart from "set but empty", so the destructor can put back either state.
  explicit VarGuard(const char* n) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    if (v) value = v;
  }
  ~VarGuard() {
    if (had)
      setenv(name, value.c_str(), 1);
    else
      unsetenv(name);
  }
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name;
  bool had;
  std::string value;
};

TEST_F(BosPathTest, FullPathOfRelativeNameWithLongDirectory) {
  // The length is spread over two components because one file name is usually limited to 255
  // bytes. With a home() of 20 characters, dir is 221 long after this line, and the next adds a
  // slash and 78 'e' to reach 300. home() must stay below 98 characters to leave room for at least
  // one 'e'.
  std::string dir = home() + "/" + std::string(200, 'd');
  dir += "/" + std::string(300 - dir.size() - 1, 'e');
  ASSERT_EQ(dir.size(), 300u);
  // The outer directory has to exist first, since mkdir creates only the last component.
  ASSERT_EQ(mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char p[BOS_NAME_SIZE] = "x/y";
  bosfpath(p);
  EXPECT_EQ(std::string(p), dir + "/x/y");
  EXPECT_EQ(p[300], '/');
  char abs[BOS_NAME_SIZE] = "/abs";
  bosfpath(abs);
  EXPECT_STREQ(abs, "/abs");
}

TEST_F(BosPathTest, BuildsPaths) {
  ASSERT_EQ(chdir(home().c_str()), 0);
  // A plain name is joined to dir, or to the current directory when dir is null. A name containing
  // a slash ignores dir and is resolved against the current directory, hence the chdir above. The
  // extension is added only when the name has none: "report." takes it without a second dot, while
  // "a.log" and "x.." stay as they are. Trailing blanks and tabs are dropped.
  struct Case {
    const char* dir;
    const char* name;
    const char* ext;
    std::string expected;
  } cases[] = {
      {"/tmp", "report", "xml", "/tmp/report.xml"},
      {"/tmp", "sub/report.", "xml", home() + "/sub/report.xml"},
      {"/tmp", "a.log", "xml", "/tmp/a.log"},
      {"/tmp/", "name \t", nullptr, "/tmp/name"},
      {nullptr, "n", "e", home() + "/n.e"},
      {"/tmp", "x..", "e", "/tmp/x.."},
      {"/tmp", ".", "e", "/tmp/.e"},
  };
  for (const Case& c : cases) {
    char r[BOS_NAME_SIZE];
    bospath(r, c.dir, c.name, c.ext);
    EXPECT_EQ(std::string(r), c.expected) << c.name;
  }
  unsigned short r[BOS_NAME_SIZE];
  // The 16-bit form returns the length of the result: 4 + 1 + 6 + 1 + 3 = 15.
  EXPECT_EQ(bospath(r, W(u16("/tmp")), W(u16("report")), W(u16("xml"))), 15);
  EXPECT_EQ(narrow(r), "/tmp/report.xml");
  EXPECT_EQ(bospath(r, W(u16("/tmp")), W(u16("report")), W(u16(""))), 0);
}

TEST_F(BosPathTest, RelativeToCurrentDirectory) {
  std::string a = home() + "/a";
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(chdir(a.c_str()), 0);
  char p[BOS_NAME_SIZE];
  strcpy(p, (a + "/x/y").c_str());
  bosmpath(p);
  EXPECT_STREQ(p, "x/y");
  strcpy(p, (home() + "/b/z").c_str());
  bosmpath(p);
  EXPECT_STREQ(p, "b/z");
}

TEST_F(BosPathTest, ParsesNames) {
  // path is both input and output: it is cut after its last slash. The name ends at the first dot
  // and the extension at the next one, so the final ".1" appears in neither.
  char path[BOS_NAME_SIZE] = "/var/log/trace.out.1", name[BOS_NAME_SIZE], ext[8];
  EXPECT_EQ(bosParseName(path, name, ext, 1), 0);
  EXPECT_STREQ(path, "/var/log/");
  EXPECT_STREQ(name, "trace");
  EXPECT_STREQ(ext, "out");
  strcpy(path, "plain.extension");
  EXPECT_EQ(bosParseName(path, name, ext, 1), 0);
  EXPECT_STREQ(path, "");
  EXPECT_STREQ(name, "plain");
  EXPECT_STREQ(ext, "ext");
  std::string longName = "/d/" + std::string(200, 'n');
  strcpy(path, longName.c_str());
  // Names are limited to 128 characters. With a last argument of 0 the cut is silent; with 1 the
  // same input returns 1 and records 1524, though path is still reduced to its directory.
  EXPECT_EQ(bosParseName(path, name, ext, 0), 0);
  EXPECT_EQ(strlen(name), 128u);
  EXPECT_EQ(errorNumbers(), "");
  strcpy(path, longName.c_str());
  EXPECT_EQ(bosParseName(path, name, ext, 1), 1);
  EXPECT_EQ(errorNumbers(), "1524");
  EXPECT_STREQ(path, "/d/");

  std::u16string wp = u16("/d/f.txt");
  // Grown to the usual buffer size because the call rewrites the path in place and is given no
  // length.
  wp.resize(BOS_NAME_SIZE);
  // Exactly 128 characters and 3 characters, each plus the NUL.
  unsigned short wn[129], we[4];
  EXPECT_EQ(bosParseName(reinterpret_cast<unsigned short*>(&wp[0]), wn, we, 1), 0);
  EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(&wp[0])), "/d/");
  EXPECT_EQ(narrow(wn), "f");
  EXPECT_EQ(narrow(we), "txt");
  std::u16string wq = u16("/d/f");
  wq.resize(BOS_NAME_SIZE);
  EXPECT_EQ(bosParseName(reinterpret_cast<unsigned short*>(&wq[0]), wn, we, 1), 1);  // empty extension
}

TEST_F(BosPathTest, HomePathAlwaysAddsSlash) {
  // Both guards are set before either variable changes. The test then removes one source at a
  // time: HOME is used first, then ZU, then the current directory.
  VarGuard h("HOME"), z("ZU");
  setenv("HOME", "/h/", 1);
  char n[BOS_NAME_SIZE] = "f";
  boshpath(n);
  EXPECT_STREQ(n, "/h//f");
  unsetenv("HOME");
  setenv("ZU", "/zu", 1);
  strcpy(n, "f");
  boshpath(n);
  EXPECT_STREQ(n, "/zu/f");
  unsetenv("ZU");
  ASSERT_EQ(chdir(home().c_str()), 0);
  strcpy(n, "f");
  boshpath(n);
  EXPECT_EQ(std::string(n), home() + "/f");
}

TEST_F(BosPathTest, AppendsPathLists) {
  // The result must replace list after each call, as the old block may be gone. Each entry is
  // followed by its own colon, including the last.
  char* list = appendPath(nullptr, "/a");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "/a:");
  list = appendPath(list, "/b");
  EXPECT_STREQ(list, "/a:/b:");
  EXPECT_EQ(appendPath(list, nullptr), list);
  zuAllocSeam::failAfter(0);
  char* failed = appendPath(list, "/c");  // frees the old list
  zuAllocSeam::reset();
  EXPECT_EQ(failed, nullptr);
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(BosPathTest, CurrentDirectory) {
  ASSERT_EQ(bosstcwd(home().c_str()), 0);
  char b[BOS_NAME_SIZE];
  bosgtcwd(b, 0);
  EXPECT_EQ(std::string(b), home());
  // A second argument of 1 asks for a trailing slash; the root directory already ends in one and
  // gets no second.
  bosgtcwd(b, 1);
  EXPECT_EQ(std::string(b), home() + "/");
  ASSERT_EQ(bosstcwd("/"), 0);
  bosgtcwd(b, 1);
  EXPECT_STREQ(b, "/");
  EXPECT_EQ(bosstcwd((home() + "/none").c_str()), 1);
  EXPECT_EQ(errorNumbers(), "1504");
}

TEST_F(BosPathTest, EnvironmentInBothWidths) {
  VarGuard g("ZU_PATH_TEST");
  setenv("ZU_PATH_TEST", "value", 1);
  EXPECT_STREQ(bosGetEnv("ZU_PATH_TEST"), "value");
  unsigned short b[8];
  // Six units are just enough for "value" and its NUL.
  EXPECT_EQ(bosGetEnv(W(u16("ZU_PATH_TEST")), b, 6), b);
  EXPECT_EQ(narrow(b), "value");
  EXPECT_EQ(bosGetEnv(W(u16("ZU_PATH_TEST")), b, 5), nullptr);  // no room for the NUL
  unsetenv("ZU_PATH_TEST");
  EXPECT_EQ(bosGetEnv("ZU_PATH_TEST"), nullptr);
  EXPECT_EQ(bosGetEnv(W(u16("ZU_PATH_TEST")), b, 8), nullptr);
}

TEST_F(BosPathTest, MachineAndUserNamesAreCut) {
  // One byte longer than the size passed and zeroed, since gethostname need not terminate a name
  // it has cut.
  char host[257] = {};
  ASSERT_EQ(gethostname(host, 256), 0);
  char b[4] = "zzz";
  EXPECT_EQ(bosGetMachineName(b, sizeof b), 0);
  EXPECT_EQ(std::string(b), std::string(host).substr(0, 3));
  // The cast selects the char overload, as a bare nullptr would fit both pointer types.
  EXPECT_EQ(bosGetMachineName(static_cast<char*>(nullptr), 10), 0);
  char full[300];
  EXPECT_EQ(bosGetMachineName(full, sizeof full), 0);
  EXPECT_STREQ(full, host);
  unsigned short w[300];
  EXPECT_EQ(bosGetMachineName(w, 300), 0);
  EXPECT_EQ(narrow(w), host);
  char user[300];
  EXPECT_EQ(bosGetHostUser(user, sizeof user), 0);
  EXPECT_GT(strlen(user), 0u);
  char cut[2];
  EXPECT_EQ(bosGetHostUser(cut, sizeof cut), 0);
  EXPECT_EQ(cut[0], user[0]);
  EXPECT_EQ(cut[1], 0);
  EXPECT_EQ(bosGetHostUser(w, 300), 0);
  EXPECT_EQ(narrow(w), user);
}

TEST_F(BosPathTest, MountPointsIncludeRoot) {
  // A null handle starts the listing and the call sets it back to null at the end, together with
  // an empty name. The limit on n stops the loop should the handle never be cleared.
  ZuBosMountDesc* h = nullptr;
  char b[BOS_NAME_SIZE];
  bool root = false;
  int n = 0;
  do {
    ASSERT_EQ(bosGetFileSystems(&h, b), 0);
    if (!strcmp(b, "/")) root = true;
    n++;
  } while (h && n < 100000);
  EXPECT_TRUE(root);
  EXPECT_EQ(h, nullptr);
  EXPECT_STREQ(b, "");
}

TEST_F(BosPathTest, CaseMappingStopsAtLength) {
  unsigned char t[] = "abcDEF";
  UpperText(t, 4);
  EXPECT_STREQ(reinterpret_cast<char*>(t), "ABCDEF");
  // With a length of 2 the 'C' at index 2 must stay upper case.
  LowerText(t, 2);
  EXPECT_STREQ(reinterpret_cast<char*>(t), "abCDEF");
}

}  // namespace
