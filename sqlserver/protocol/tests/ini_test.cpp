// The profile reader and writer over real files in the fixture's
// directory, the path resolution and the file search.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tdsini.h"
#include "tdsruntime.h"
#include "zutestenv.h"

using namespace tdsw;

namespace {

// Reads the file in binary, so line ends and NULs are compared as they are on disk. A file that
// cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces any old content. The temporary stream is closed at the end of the statement, so the
// text is in the file before the next call reads it.
void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class IniTest : public ZuTestEnv {
 protected:
  // The file that the name ".odbc.ini" resolves to while the fixture's ODBCINI is set.
  std::string ini() const { return home() + "/.odbc.ini"; }
};

// One profile call on a file (null content: no file) and what it gives.
struct ProfileCase {
  const char* name;
  const char* content;
  bool write;
  const char* section;
  // Null lists the section's key names on a read and deletes the whole section on a write.
  const char* key;
  // On a write, null deletes the key. On a read it is returned as it stands: the default 'd' keeps
  // its quotes, while a quoted value from the file loses them.
  const char* text;  // default for a read, value for a write
  int size;
  // For a read, the bytes stored before the closing NUL, except that a default list of names
  // counts that NUL too (5 for "a\0b\0\0", where key names of the same shape give 4). For a write,
  // 1 or 0.
  int result;
  std::string buffer;  // a read's bytes up to the result and its NULs
  const char* after;   // the file afterwards; null: unchanged
};

// Found by GoogleTest through the argument's namespace; a failure then prints the case's name
// instead of the bytes of the structure.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileTest : public IniTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileTest, Gives) {
  const ProfileCase& c = GetParam();
  if (c.content) put(ini(), c.content);
  if (c.write) {
    EXPECT_EQ(MSSQLWritePrivateProfileString(c.section, c.key, c.text, ".odbc.ini"), c.result);
  } else {
    // Filled with a byte that is not NUL, so the terminators compared below must have been written
    // by the call. The 64 bytes match the largest size a case passes.
    std::string buffer(64, '\x7f');
    int n = MSSQLGetPrivateProfileString(c.section, c.key, c.text, &buffer[0], c.size, ".odbc.ini");
    EXPECT_EQ(n, c.result);
    // Compares as far as the expected bytes go, embedded NULs included; what lies behind them is
    // not looked at.
    EXPECT_EQ(buffer.substr(0, c.buffer.size()), c.buffer);
  }
  // Reads are checked here too: with a null "after" the file must still hold its first content.
  if (c.content) {
    EXPECT_EQ(slurp(ini()), c.after ? c.after : c.content);
  }
}

using namespace std::string_literals;
// The literal adds its own NUL, so the list ends in two of them, as a list of names must.
const char kList[] = "a\0b\0";

// The s suffix keeps embedded NULs in the expected bytes. With size 8, AAAA and BBBB give
// "AAAA\0B\0\0": the second name is cut to leave room for both closing NULs, and the result is 7.
// A comment line counts as an entry once it holds an equals sign, so ";k" can be read, but "; only
// a comment" is no key. Deleting a section removes its header and entries and leaves ";note" in
// place.
INSTANTIATE_TEST_SUITE_P(
    Table, ProfileTest,
    ::testing::Values(
        ProfileCase{"LastLineWithoutNewline", "[S]\nk=v", false, "S", "k", "d", 64, 1, "v\0"s, nullptr},
        ProfileCase{"SectionAndKeyIgnoreCase", "[Sec]\nUID=x\n", false, "SEC", "uid", "d", 64, 1, "x\0"s, nullptr},
        ProfileCase{"QuotedValueLosesItsQuotes", "[S]\nk='abc'\n", false, "S", "k", "", 64, 3, "abc\0"s, nullptr},
        ProfileCase{"DoubleQuotes", "[S]\nk=\"a b\"\n", false, "S", "k", "", 64, 3, "a b\0"s, nullptr},
        ProfileCase{"OneQuoteStays", "[S]\nk='abc\n", false, "S", "k", "", 64, 4, "'abc\0"s, nullptr},
        ProfileCase{"ValueTrimmedAndCut", "[S]\n  k =  abcdef  \n", false, "S", "k", "", 4, 3, "abc\0"s, nullptr},
        ProfileCase{"KeyInTheNextSectionIsNotFound", "[A]\n[B]\nk=v\n", false, "A", "k", "dflt", 64, 4,
                    "dflt\0"s, nullptr},
        ProfileCase{"MissingFileGivesTheDefault", nullptr, false, "S", "k", "'d'", 64, 3, "'d'\0"s, nullptr},
        ProfileCase{"CommentWithEqualsIsAnEntry", "[S]\n;k=v\n", false, "S", ";k", "", 64, 1, "v\0"s, nullptr},
        ProfileCase{"KeyNamesCutToTheBuffer", "[S]\nA=1\nB=2\n", false, "S", nullptr, nullptr, 10, 4,
                    "A\0B\0\0"s, nullptr},
        ProfileCase{"KeyNamesOfAFullBuffer", "[S]\nAAAA=1\nBBBB=2\n", false, "S", nullptr, nullptr, 8, 7,
                    "AAAA\0B\0\0"s, nullptr},
        ProfileCase{"EmptySectionHasTwoNuls", "[S]\n; only a comment\n", false, "S", nullptr, nullptr, 10, 1,
                    "\0\0"s, nullptr},
        ProfileCase{"DefaultListWithoutSection", "[S]\n", false, "T", nullptr, kList, 10, 5,
                    "a\0b\0\0"s, nullptr},
        ProfileCase{"NullBufferSizeRefused", "[S]\nk=v\n", false, "S", "k", "d", 0, 0, ""s, nullptr},
        ProfileCase{"WriteIntoAMissingSectionAppends", "[A]\nx=1", true, "S", "k", "v", 0, 1, ""s,
                    "[A]\nx=1\n\n[S]\nk=v\n"},
        ProfileCase{"WriteAfterTheLastEntry", "[S]\na=1\n\n[T]\n", true, "s", "b", "2", 0, 1, ""s,
                    "[S]\na=1\nb=2\n\n[T]\n"},
        ProfileCase{"WriteReplacesTheValue", "[S]\nA=1\n", true, "S", "a", "2", 0, 1, ""s, "[S]\nA=2\n"},
        ProfileCase{"DeletingTheOnlyKeyKeepsTheHeader", "[S]\nk=v\n[T]\nk=w\n", true, "S", "k", nullptr, 0, 1, ""s,
                    "[S]\n[T]\nk=w\n"},
        ProfileCase{"DeletingASectionKeepsItsOtherLines", "[S]\na=1\n;note\nb=2\n[T]\n", true, "S", nullptr,
                    nullptr, 0, 1, ""s, ";note\n[T]\n"},
        ProfileCase{"NothingToDeleteWritesNothing", "[S]  \nk=v", true, "S", "x", nullptr, 0, 1, ""s, nullptr},
        ProfileCase{"EmptyKeyRefused", "[S]\n", true, "S", "", "v", 0, 0, ""s, nullptr},
        ProfileCase{"NullSectionWithNothingSucceeds", "[S]\n", true, nullptr, nullptr, nullptr, 0, 1, ""s, nullptr},
        ProfileCase{"NullSectionWithAKeyFails", "[S]\n", true, nullptr, "k", "v", 0, 0, ""s, nullptr},
        ProfileCase{"ValueWithANewlineRefused", "[S]\n", true, "S", "k", "v\n[T]", 0, 0, ""s, nullptr},
        ProfileCase{"KeyWithEqualsRefused", "[S]\n", true, "S", "k=x", "v", 0, 0, ""s, nullptr},
        ProfileCase{"WriteToAMissingFileFails", nullptr, true, "S", "k", "v", 0, 0, ""s, nullptr}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

TEST_F(IniTest, ParentOfDotDotIsADirectoryWithoutLooking) {
  // From a directory this process may not search, ".." cannot be looked up.
  pid_t pid = fork();
  // The working directory and the user id belong to the whole process, so they are changed in a
  // child. Its exit status carries the answer, with 10 to 13 naming the step that failed.
  if (pid == 0) {
    std::string closed = home() + "/closed";
    if (mkdir(closed.c_str(), 0700) != 0 || chdir(closed.c_str()) != 0) _exit(10);
    // Root passes permission checks, so it becomes another user, to whom the root-owned 0700
    // directory is closed. The group goes first, because after setuid the process may no longer
    // change it.
    if (geteuid() == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(12);
    } else if (chmod(".", 0600) != 0) {
      _exit(13);
    }
    struct stat st;
    // Proves the premise: if ".." can still be looked up, the test would show nothing.
    if (stat("..", &st) == 0) _exit(11);
    // _exit skips the exit handlers and stream buffers that the child inherited from the test
    // program.
    _exit(bosfattr(".."));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kAttrDirectory);
}

TEST_F(IniTest, FileAttributes) {
  put(ini(), "x");
  EXPECT_EQ(bosfattr(ini().c_str()), kAttrFile);
  chmod(ini().c_str(), 0444);
  // The read-only bit is added to the file bit and does not replace it.
  EXPECT_EQ(bosfattr(ini().c_str()), kAttrFile | kAttrReadOnly);
  EXPECT_EQ(bosfattr(home().c_str()), kAttrDirectory);
  EXPECT_EQ(bosfattr((home() + "/none").c_str()), kAttrMissing);
  // A device exists but is neither a regular file nor a directory.
  EXPECT_EQ(bosfattr("/dev/null"), kAttrOther);
}

class SearchTest : public IniTest {
 protected:
  void SetUp() override {
    IniTest::SetUp();
    for (const char* v : {"LD_LIBRARY_PATH", "LD_RUN_PATH", "ZU", "ZULIB", "PATH"}) {
      const char* old = getenv(v);
      // An unset variable gives a null pointer, from which no std::string may be made; the empty
      // text takes its place and hadValue keeps the two cases apart.
      saved.emplace_back(v, old ? old : "");
      hadValue.push_back(old != nullptr);
    }
    mkdir((home() + "/a").c_str(), 0700);
    mkdir((home() + "/a/lib").c_str(), 0700);
    // The library lies in a, not in a/lib, so a search of a/lib can reach it only through the
    // parent.
    put(home() + "/a/libfound23.so", "");
    // Values from the caller's environment would add directories to the search.
    unsetenv("LD_RUN_PATH");
    unsetenv("ZU");
    unsetenv("ZULIB");
  }
  void TearDown() override {
    for (size_t i = 0; i < saved.size(); ++i) {
      // A variable that was unset is removed again, since an empty value is not the same as none.
      if (hadValue[i]) {
        setenv(saved[i].first.c_str(), saved[i].second.c_str(), 1);
      } else {
        unsetenv(saved[i].first.c_str());
      }
    }
    IniTest::TearDown();
  }
  std::vector<std::pair<std::string, std::string>> saved;
  std::vector<bool> hadValue;
};

TEST_F(SearchTest, LibraryInTheParentOfALibraryPathElement) {
  // The trailing slash of the element is not doubled: the expected path has "lib/../", not
  // "lib//../".
  setenv("LD_LIBRARY_PATH", ("/nonexistent:" + home() + "/a/lib/").c_str(), 1);
  char found[4096] = "x";
  EXPECT_EQ(bosLocateFile(found, "libfound23.so", 12), 1);
  EXPECT_EQ(std::string(found), home() + "/a/lib/../libfound23.so");
  // A failed search must empty the buffer, which still holds the path found before.
  EXPECT_EQ(bosLocateFile(found, "libmissing23.so", 12), 0);
  EXPECT_STREQ(found, "");
  // Without the library bit, parents are not tried.
  setenv("PATH", (home() + "/a/lib").c_str(), 1);
  EXPECT_EQ(bosLocateFile(found, "libfound23.so", 1), 0);
  setenv("PATH", (home() + "/a").c_str(), 1);
  EXPECT_EQ(bosLocateFile(found, "libfound23.so", 1), 1);
  EXPECT_EQ(std::string(found), home() + "/a/libfound23.so");
  // A name that exists as given wins.
  std::string direct = home() + "/a/libfound23.so";
  // Flags of 0 are enough here, because the name itself already leads to a file.
  EXPECT_EQ(bosLocateFile(found, direct.c_str(), 0), 1);
  EXPECT_EQ(std::string(found), direct);
}

TEST_F(SearchTest, AbsoluteOnlyTakesNothingThroughTheWorkingDirectory) {
  // home()/a holds libfound23.so; from there the name itself and a relative
  // element both reach it.
  char cwd[4096];
  // Kept so that the process can return; later tests share its working directory.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir((home() + "/a").c_str()), 0);
  setenv("LD_LIBRARY_PATH", ".", 1);
  char found[4096] = "x";
  // The three results are stored and checked after the return to the old directory, because a
  // failing ASSERT here would leave the test inside home()/a.
  const int relative = bosLocateFile(found, "libfound23.so", 12);
  // Refuses both ways through the working directory: the bare name and the "." element.
  const int absolute = bosLocateFile(found, "libfound23.so", 12 | kSearchAbsoluteOnly);
  setenv("LD_LIBRARY_PATH", (home() + "/a").c_str(), 1);
  const int listed = bosLocateFile(found, "libfound23.so", 12 | kSearchAbsoluteOnly);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative, 1);
  EXPECT_EQ(absolute, 0);
  EXPECT_EQ(listed, 1);
  // The buffer holds the answer of the last call, the one with the absolute element.
  EXPECT_EQ(std::string(found), home() + "/a/libfound23.so");
}

TEST_F(SearchTest, AppendPathJoinsWithColons) {
  // A null list starts a new one. The returned pointer replaces the old one at each step, a null
  // path adds nothing, and each appended text is followed by a colon.
  char* list = appendPath(nullptr, "/a");
  list = appendPath(list, nullptr);
  list = appendPath(list, "/b:/c");
  EXPECT_STREQ(list, "/a:/b:/c:");
  // The caller owns the list. The check above is an EXPECT, so the release is reached even when it
  // fails.
  SQLFreeMemory(nullptr, list);
}

// Asks the password database and ignores HOME; empty when the user has no entry or no directory
// there.
std::string passwdHome() {
  struct passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

TEST_F(IniTest, PathsFromTheVariablesElseThePasswordHomeNeverHome) {
  char path[1028];
  ASSERT_TRUE(iniPath(".odbc.ini", path, sizeof path));
  EXPECT_EQ(std::string(path), home() + "/.odbc.ini");  // ODBCINI
  ASSERT_TRUE(iniPath("odbc.ini", path, sizeof path));
  EXPECT_EQ(std::string(path), home() + "/.odbc.ini");
  ASSERT_TRUE(iniPath("odbcinst.ini", path, sizeof path));
  EXPECT_EQ(std::string(path), home() + "/.odbcinst.ini");  // ODBCINST
  // A name that is already a full path is taken as given.
  ASSERT_TRUE(iniPath("/etc/x.ini", path, sizeof path));
  EXPECT_STREQ(path, "/etc/x.ini");
  std::string pwHome = passwdHome();
  ASSERT_NE(pwHome, "");
  // If both homes were the same directory, the checks below could not tell which source was used.
  ASSERT_NE(pwHome, home());
  // ".odbcinst.ini" is not the ODBCINST name.
  ASSERT_TRUE(iniPath(".odbcinst.ini", path, sizeof path));
  EXPECT_EQ(std::string(path), pwHome + "/.odbcinst.ini");
  // Unset or empty: the password database's home, whatever HOME says (the
  // paths are only resolved here, never written).
  std::string odbcini = getenv("ODBCINI"), odbcinst = getenv("ODBCINST");
  unsetenv("ODBCINI");
  // Empty stands for the second half of "unset or empty"; ODBCINI above covers the first.
  setenv("ODBCINST", "", 1);
  ASSERT_TRUE(iniPath(".odbc.ini", path, sizeof path));
  EXPECT_EQ(std::string(path), pwHome + "/.odbc.ini");
  ASSERT_TRUE(iniPath("odbcinst.ini", path, sizeof path));
  // The fallback keeps the name as asked, without a dot, unlike the fixture's ODBCINST path.
  EXPECT_EQ(std::string(path), pwHome + "/odbcinst.ini");
  setenv("ODBCINI", odbcini.c_str(), 1);
  setenv("ODBCINST", odbcinst.c_str(), 1);
  // Eight bytes cannot hold even the name ".odbc.ini", so the call must report failure.
  EXPECT_FALSE(iniPath(".odbc.ini", path, 8));  // does not fit
}

// The writer replaces the file: a temporary beside it, renamed over it.
TEST_F(IniTest, WriteKeepsTheModeAndReplacesTheFile) {
  put(ini(), "[S]\nk=v\n");
  chmod(ini().c_str(), 0640);
  struct stat before, after;
  ASSERT_EQ(stat(ini().c_str(), &before), 0);
  ASSERT_EQ(MSSQLWritePrivateProfileString("S", "k", "w", ".odbc.ini"), 1);
  ASSERT_EQ(stat(ini().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  // The old file still exists while the temporary is made, so the two cannot share an inode; a
  // different number shows a replacement and not a write in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(slurp(ini()), "[S]\nk=w\n");
}

TEST_F(IniTest, WriteThroughALinkKeepsTheLink) {
  std::string real = home() + "/real.ini";
  put(real, "[S]\n");
  ASSERT_EQ(symlink(real.c_str(), ini().c_str()), 0);
  ASSERT_EQ(MSSQLWritePrivateProfileString("S", "k", "v", ".odbc.ini"), 1);
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A rename over the link's own path
  // would have turned it into a regular file.
  ASSERT_EQ(lstat(ini().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(real), "[S]\nk=v\n");
}

TEST_F(IniTest, ShortWriteLeavesTheFileWhole) {
  // The 3000-character key makes the file larger than the child's limit of 1024 bytes, so the
  // rewritten text cannot fit either.
  std::string text = "[A]\n" + std::string(3000, 'a') + "=1\n[B]\nb=2\n";
  put(ini(), text);
  // Files may not grow beyond 1 KiB in the child: the temporary's write
  // comes up short.
  pid_t pid = fork();
  if (pid == 0) {
    // The signal's default action would kill the child at the limit; ignored, the write fails and
    // the writer can handle it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The writer's result becomes the exit status, so the 0 expected below means that the write
    // was refused.
    _exit(MSSQLWritePrivateProfileString("B", "c", "3", ".odbc.ini"));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(ini()), text);
  // No temporary stays behind.
  int others = 0;
  // The prefix ends in a dot, so its 10 characters match a temporary's name but not .odbc.ini
  // itself.
  if (DIR* d = opendir(home().c_str())) {
    while (struct dirent* e = readdir(d)) others += strncmp(e->d_name, ".odbc.ini.", 10) == 0;
    closedir(d);
  }
  EXPECT_EQ(others, 0);
}

TEST_F(IniTest, ConcurrentWritersKeepEveryChange) {
  put(ini(), "[S]\n");
  const int kEach = 40;
  // The writers use separate keys, a0 to a39 and b0 to b39. Each write replaces the whole file, so
  // without mutual exclusion one thread would put back a text that lacks the other's newest key.
  auto writer = [&](char prefix) {
    for (int i = 0; i < kEach; ++i) {
      std::string key = prefix + std::to_string(i);
      EXPECT_EQ(MSSQLWritePrivateProfileString("S", key.c_str(), "v", ".odbc.ini"), 1);
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  for (char prefix : {'a', 'b'}) {
    for (int i = 0; i < kEach; ++i) {
      std::string key = prefix + std::to_string(i);
      char value[8];
      // The result 1 is the length of "v"; a lost key would give the empty default and 0.
      EXPECT_EQ(MSSQLGetPrivateProfileString("S", key.c_str(), "", value, sizeof value, ".odbc.ini"), 1) << key;
    }
  }
}

}  // namespace
