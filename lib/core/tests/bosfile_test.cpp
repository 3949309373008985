/*
 * Exercises file handling against real files below the test's home directory: opening with name
 * resolution, locks and temporary files, then positioned reads and writes, attributes, renaming,
 * searching and name conversion. The tests prepare and inspect files with plain system calls, so a
 * fault in the library cannot hide itself. Failures are checked twice, by return code and by the
 * error numbers recorded in the shared error list, which some tests clear between steps. State
 * belonging to the whole process, such as environment variables, the current directory, descriptor
 * 0 and the trace mask, is changed by several tests.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bosfile.h"
#include "bosproc.h"
#include "zutestenv.h"

namespace {

class BosFileTest : public ZuTestEnv {
 protected:
  std::string path(const char* name) { return home() + "/" + name; }
  // Creates or overwrites the file. A failed ASSERT in here leaves only this helper, not the
  // calling test.
  void touch(const std::string& p, const char* text = "x") {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
    ::close(fd);
  }
  // A file that cannot be opened reads as an empty string, so an expected "" does not by itself
  // prove that the file exists.
  std::string slurp(const std::string& p) {
    std::string s;
    int fd = ::open(p.c_str(), O_RDONLY);
    char b[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    return s;
  }
  // Saves and restores the variables a test changes.
  struct EnvGuard {
    // Variables that had a value and variables that were absent are kept apart, because an empty
    // value is not the same as no variable.
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> unset;
    // Must be called before the variable is changed, since it records the value found at that
    // moment.
    void keep(const char* name) {
      if (const char* v = getenv(name))
        saved.emplace_back(name, v);
      else
        unset.push_back(name);
    }
    // Runs on scope exit, so the restore also happens when an ASSERT ends the test early.
    ~EnvGuard() {
      for (auto& p : saved) setenv(p.first.c_str(), p.second.c_str(), 1);
      for (auto& n : unset) unsetenv(n.c_str());
    }
  };
};

// A child process that holds a write lock on bytes [start, start+len) of the
// file until released.
class LockingChild {
 public:
  // The lock needs a process of its own: record locks belong to a process and do not conflict with
  // requests from the same one. The ready pipe makes the parent wait until the child has tried to
  // lock, and the release pipe keeps the child alive afterwards.
  LockingChild(const std::string& file, off_t start, off_t len) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      int fd = ::open(file.c_str(), O_RDWR);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_start = start;
      fl.l_len = len;
      // F_SETLK returns at once when the range is taken, so the child reports 0 instead of hanging
      // the test.
      char ok = (fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0) ? 1 : 0;
      if (::write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      // The parent writes nothing here. The read returns 0 when the parent closes its end, which
      // is the release signal; only an interrupted read is repeated.
      while (::read(release_[0], &c, 1) < 0 && errno == EINTR) {
      }
      // Leaves without running exit handlers or flushing buffers inherited from the parent, which
      // would print test output twice. The lock ends with the process.
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char ok = 0;
    // If the child dies before reporting, its end of the pipe closes and the read returns 0, so
    // locked_ stays false.
    if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) locked_ = ok == 1;
    ::close(ready[0]);
  }
  ~LockingChild() {
    if (pid_ > 0) {
      ::close(release_[1]);
      // Waiting for the child guarantees that the lock is gone when the destructor returns.
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  // To be asserted before relying on the lock, as a failed pipe, fork or fcntl shows up only here.
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool locked_ = false;
};

TEST_F(BosFileTest, DataSourceNameOpensHomeFileAndReturnsItsPath) {
  // With neither variable set, the file in the home directory is the one to be found.
  unsetenv("ODBCINI");
  unsetenv("ODBC_INI");
  touch(path(".odbc.ini"));
  char name[BOS_NAME_SIZE] = ".odbc.ini";
  int fd = -1;
  // The name buffer is both input and output: it goes in as the bare name and comes back as the
  // full path, so it has the full BOS_NAME_SIZE.
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_CONFIG_NAME, &fd), 0);
  EXPECT_GT(fd, 2);
  EXPECT_EQ(std::string(name), path(".odbc.ini"));
  EXPECT_EQ(bosFileClose(fd), 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosFileTest, DataSourceVariableNamingMissingFileFailsWithCallersName) {
  setenv("ODBCINI", path("missing.ini").c_str(), 1);
  char name[BOS_NAME_SIZE] = ".odbc.ini";
  // Starts at a plausible descriptor, so the check below shows that a failed open overwrites it.
  int fd = 7;
  EXPECT_EQ(bosFileOpen(name, BOS_OPEN_CONFIG_NAME, &fd), 1);
  EXPECT_EQ(errorNumbers(), "1509");
  EXPECT_STREQ(name, ".odbc.ini");
  EXPECT_LT(fd, 1);
}

// Resolves names without opening them. The data source and driver names match in any case, with or
// without the leading dot, while the two library names need their exact spelling.
TEST_F(BosFileTest, ConfigurationNamesResolve) {
  EnvGuard env;
  env.keep("HOME");
  env.keep("ZULIB_INI");
  env.keep("ZU_SYSTEM_INI");
  touch(path("dsn.ini"));
  touch(path("drv.ini"));
  setenv("ODBCINI", path("dsn.ini").c_str(), 1);
  setenv("ODBCINST", path("drv.ini").c_str(), 1);
  setenv("ZULIB_INI", "/etc/zulib", 1);
  setenv("ZU_SYSTEM_INI", "/etc/sysdef", 1);
  setenv("HOME", "/nohome/", 1);  // trailing '/': no second one
  struct Case {
    const char* name;
    std::string expected;
  } cases[] = {
      {"ODBC.INI", path("dsn.ini")},
      {".Odbc.Ini", path("dsn.ini")},
      {"odbcinst.ini", path("drv.ini")},
      {".ODBCINST.INI", path("drv.ini")},
      {".zulib.ini", "/etc/zulib"},            // no home file: the variable
      {".system.defaults", "/etc/sysdef"},
      {".ZULIB.INI", ".ZULIB.INI"},            // recognised only exactly
      {".System.Defaults", ".System.Defaults"},
      {"other.ini", "other.ini"},
  };
  for (const Case& c : cases) {
    char name[BOS_NAME_SIZE];
    strcpy(name, c.name);
    // Starts at -1 so that the expected 0 proves the call stored a value although no file was
    // opened.
    int fd = -1;
    EXPECT_EQ(bosFileOpen(name, BOS_OPEN_CONFIG_NAME | BOS_OPEN_RESOLVE_ONLY, &fd), 0) << c.name;
    EXPECT_EQ(fd, 0) << c.name;
    EXPECT_EQ(std::string(name), c.expected) << c.name;
  }
  // With the variable gone and no such file, the result falls back to the home path: "/nohome/"
  // and ".zulib.ini" join without a second slash.
  unsetenv("ZULIB_INI");
  char name[BOS_NAME_SIZE] = ".zulib.ini";
  int fd = -1;
  EXPECT_EQ(bosFileOpen(name, BOS_OPEN_CONFIG_NAME | BOS_OPEN_RESOLVE_ONLY, &fd), 0);
  EXPECT_STREQ(name, "/nohome/.zulib.ini");
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosFileTest, HomeFileOfLibrarySettingsWinsOverVariable) {
  EnvGuard env;
  env.keep("ZULIB_INI");
  // Points somewhere else on purpose; the variable must lose against the file created next.
  setenv("ZULIB_INI", "/etc/zulib", 1);
  touch(path(".zulib.ini"));
  char name[BOS_NAME_SIZE] = ".zulib.ini";
  int fd = -1;
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_CONFIG_NAME, &fd), 0);
  EXPECT_EQ(std::string(name), path(".zulib.ini"));
  bosFileClose(fd);
}

TEST_F(BosFileTest, TemporaryFilesArePrivateUniqueAndInTheTempDirectory) {
  EnvGuard env;
  env.keep("ZU_TMPDIR");
  env.keep("TMPDIR");
  char a[BOS_NAME_SIZE] = "ignored", b[BOS_NAME_SIZE] = "ignored";
  int fa = -1, fb = -1;
  ASSERT_EQ(bosFileOpen(a, BOS_OPEN_TEMP, &fa), 0);
  ASSERT_EQ(bosFileOpen(b, BOS_OPEN_TEMP, &fb), 0);
  EXPECT_NE(std::string(a), std::string(b));
  // rfind with start position 0 can match only at the beginning, so this is a prefix test.
  EXPECT_EQ(std::string(a).rfind(home() + "/zu", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(stat(a, &st), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(bosFileWrite(fa, 0, "abc", 3), 0);
  EXPECT_EQ(slurp(a), "abc");
  bosFileClose(fa);
  bosFileClose(fb);

  // Without ZU_TMPDIR: TMPDIR.
  mkdir(path("t").c_str(), 0700);
  unsetenv("ZU_TMPDIR");
  setenv("TMPDIR", path("t").c_str(), 1);
  ASSERT_EQ(bosFileOpen(a, BOS_OPEN_TEMP, &fa), 0);
  EXPECT_EQ(std::string(a).rfind(path("t") + "/zu", 0), 0u) << a;
  bosFileClose(fa);

  // A directory that cannot be used fails; no fixed fallback name is made.
  setenv("ZU_TMPDIR", path("gone").c_str(), 1);
  // TMPDIR still names a usable directory at this point, so the failure also shows that a bad
  // ZU_TMPDIR is not passed over in favour of TMPDIR.
  EXPECT_EQ(bosFileOpen(a, BOS_OPEN_TEMP, &fa), 1);
  EXPECT_EQ(errorNumbers(), "1509");
}

TEST_F(BosFileTest, CreateTruncatesAndIgnoresAnotherProcessLockOnByteOne) {
  std::string p = path("data");
  touch(p, "old contents");
  // One byte at offset 1. The child lives to the end of the test, so both opens below meet the
  // lock.
  LockingChild child(p, 1, 1);
  ASSERT_TRUE(child.locked());
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  // The create flag makes the difference: the same lock flag without it is refused further down.
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_CREATE | BOS_OPEN_READWRITE | BOS_OPEN_EXCL_LOCK | BOS_OPEN_TRUNCATE, &fd), 0);
  EXPECT_EQ(slurp(p), "");
  bosFileClose(fd);
  // The plain exclusive-lock open is refused while the child holds byte 1.
  EXPECT_EQ(bosFileOpen(name, BOS_OPEN_READWRITE | BOS_OPEN_EXCL_LOCK, &fd), 1);
  EXPECT_EQ(errorNumbers(), "1512");
}

TEST_F(BosFileTest, ExclusiveCreateFailsOnExistingFile) {
  std::string p = path("data");
  touch(p);
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  EXPECT_EQ(bosFileOpen(name, BOS_OPEN_CREATE | BOS_OPEN_EXCLUSIVE, &fd), 1);
  // An existing file maps to 1520, the EEXIST row of the error table test.
  EXPECT_EQ(errorNumbers(), "1520");
}

TEST_F(BosFileTest, CreateWhenMissingAndReadOnlyOpen) {
  std::string p = path("new");
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  EXPECT_EQ(bosFileOpen(name, BOS_OPEN_READWRITE, &fd), 1);
  EXPECT_EQ(errorNumbers(), "1509");
  // Drops the 1509 so that the last check sees the 1507 of the failed write alone.
  errors().clear();
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_READWRITE | BOS_OPEN_CREATE_MISSING, &fd), 0);
  // Offset -1 writes at the current position, which is 0 in a new file.
  EXPECT_EQ(bosFileWrite(fd, -1, "hi", 2), 0);
  bosFileClose(fd);
  ASSERT_EQ(bosFileOpen(name, 0, &fd), 0);
  EXPECT_EQ(bosFileWrite(fd, -1, "x", 1), 1);  // read-only descriptor
  EXPECT_EQ(errorNumbers(), "1507");
  bosFileClose(fd);
}

TEST_F(BosFileTest, DescriptorZeroIsMovedAboveStandardStreams) {
  std::string p = path("f");
  touch(p);
  // The test process needs its standard input back, so a duplicate is kept while descriptor 0 is
  // free.
  int savedStdin = dup(0);
  ASSERT_GE(savedStdin, 0);
  ::close(0);
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  // The system hands out the lowest free descriptor, so the open inside gets 0 first and has to
  // move it. A file left at 0 would be mistaken for standard input.
  int rc = bosFileOpen(name, 0, &fd);
  int probe = ::open("/dev/null", O_RDONLY);  // descriptor 0 must be free again
  // Standard input is restored before the first check. dup2 closes whatever holds descriptor 0, so
  // the probe needs its own close only when it landed elsewhere.
  dup2(savedStdin, 0);
  ::close(savedStdin);
  if (probe > 0) ::close(probe);
  EXPECT_EQ(rc, 0);
  EXPECT_GT(fd, 2);
  EXPECT_EQ(probe, 0);
  bosFileClose(fd);
}

TEST_F(BosFileTest, ReadErrorReturnsFailureWithCountZero) {
  std::string p = path("f");
  touch(p, "abc");
  // A write-only descriptor makes the read fail with EBADF, which maps to 1507.
  int fd = ::open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  char buf[8];
  // A value that cannot be a result, so the 0 below must come from the call.
  uint32_t got = 99;
  EXPECT_EQ(bosFileRead(fd, 0, buf, sizeof buf, &got), 1);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(errorNumbers(), "1507");
  ::close(fd);
}

TEST_F(BosFileTest, SixtyFourBitOffsetsAndCurrentPosition) {
  std::string p = path("big");
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_CREATE, &fd), 0);
  // 5368709127. Cut to 32 bits it would be 1073741831, so a narrowing anywhere puts the data in
  // the wrong place.
  const int64_t far = (int64_t(5) << 30) + 7;  // beyond 4 GiB, sparse
  ASSERT_EQ(bosFileWrite(fd, far, "tail", 4), 0);
  EXPECT_EQ(bosFileWrite(fd, -1, "+", 1), 0);  // appends at the current position
  EXPECT_EQ(bosFileWrite(fd, 0, "", 0), 0);
  // Origin 2 counts from the end of the file. Four bytes at far and one behind them give far + 5;
  // the empty write in between adds nothing.
  EXPECT_EQ(bosFileSeek(fd, 0, 2), far + 5);
  char buf[8] = {};
  uint32_t got = 0;
  // Eight bytes are requested and five exist: reaching the end of the file is a success with a
  // smaller count.
  ASSERT_EQ(bosFileRead(fd, far, buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf, got), "tail+");
  EXPECT_EQ(bosFileSize(fd, 3), 0);
  EXPECT_EQ(bosFileSeek(fd, 0, 2), 3);
  bosFileClose(fd);
  int64_t mtime = 0;
  uint32_t size = 0;
  EXPECT_EQ(bosFileDateSize(name, &mtime, &size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_GT(mtime, 0);
  EXPECT_EQ(bosFileDateSize(path("none").c_str(), &mtime, &size), 1);
  EXPECT_EQ(bosFileTruncate(name, 1), 0);
  // The start of the sparse file was not written, so the single remaining byte is a NUL.
  EXPECT_EQ(slurp(p), std::string(1, '\0'));
  EXPECT_EQ(bosFileTruncate(path("none").c_str(), 1), 1);
  EXPECT_EQ(errorNumbers(), "1509");
}

TEST_F(BosFileTest, Utf8WriteKeepsTextLongerThanOneKilobyte) {
  std::string p = path("w");
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  ASSERT_EQ(bosFileOpen(name, BOS_OPEN_CREATE, &fd), 0);
  std::u16string text(700, u'\u00e9');  // 1400 bytes in UTF-8
  // The count is 0, yet the whole text up to its NUL is expected in the file.
  ASSERT_EQ(bosFileWrite(fd, 0, W(text), 0, 1), 0);
  bosFileClose(fd);
  std::string out = slurp(p);
  // 700 characters of two bytes each, well past the 1024 bytes in the test's name.
  ASSERT_EQ(out.size(), 1400u);
  EXPECT_EQ(out.substr(0, 2), "\xC3\xA9");
}

TEST_F(BosFileTest, Attributes) {
  touch(path("rw"));
  touch(path("ro"));
  // Without write permission the file is expected to give 5 instead of the 1 of a writable one.
  chmod(path("ro").c_str(), 0444);
  mkdir(path("d").c_str(), 0700);
  mkfifo(path("fifo").c_str(), 0600);
  struct Case {
    std::string name;
    int expected;
  } cases[] = {{"..", 2}, {path("rw"), 1}, {path("ro"), 5}, {path("d"), 2}, {path("missing"), 8}, {path("fifo"), 32},
               {path("rw") + "/x", 16}};
  // The last row goes through a regular file as if it were a directory, a different failure (16)
  // from a plain missing name (8).
  for (const Case& c : cases) EXPECT_EQ(bosfattr(c.name.c_str()), c.expected) << c.name;
  EXPECT_EQ(bosexist(path("rw").c_str()), 1);
  // A directory does not count as an existing file here.
  EXPECT_EQ(bosexist(path("d").c_str()), 0);
  EXPECT_EQ(bosexist(W(u16(path("ro").c_str()))), 1);
  // Neither tested file exists. The answer depends on the directory that would hold it: present in
  // the first case, absent in the second.
  EXPECT_EQ(bosftest(path("anything").c_str()), 1);
  EXPECT_EQ(bosftest(path("missing/x").c_str()), 0);
}

TEST_F(BosFileTest, DeleteAndRename) {
  // Deleting a file that is not there counts as success and records nothing.
  EXPECT_EQ(bosFileDelete(path("missing").c_str()), 0);
  EXPECT_EQ(errorNumbers(), "");
  touch(path("a"), "A");
  touch(path("b"), "B");
  EXPECT_EQ(bosrname(path("a").c_str(), path("b").c_str()), 1);  // never replaces
  EXPECT_EQ(errorNumbers(), "30042");
  EXPECT_EQ(slurp(path("b")), "B");
  // Covers the UTF-16 overload; the target name is free this time.
  EXPECT_EQ(bosrname(W(u16(path("a").c_str())), W(u16(path("c").c_str()))), 0);
  EXPECT_EQ(slurp(path("c")), "A");
  EXPECT_EQ(bosexist(path("a").c_str()), 0);
  EXPECT_EQ(bosFileDelete(W(u16(path("c").c_str()))), 0);
  EXPECT_EQ(bosexist(path("c").c_str()), 0);
  mkdir(path("d").c_str(), 0700);
  errors().clear();
  // A directory is refused, with an error of its own.
  EXPECT_EQ(bosFileDelete(path("d").c_str()), 1);
  EXPECT_EQ(errorNumbers(), "1502");
}

TEST_F(BosFileTest, MapErrorTable) {
  struct Case {
    int code;
    const char* number;
  } cases[] = {{ENOMEM, "1503"}, {ENOSPC, "1506"}, {EBADF, "1507"},   {EACCES, "1508"}, {ENOENT, "1509"},
               {EAGAIN, "1512"}, {ENOLCK, "1514"}, {EPERM, "1519"},   {EEXIST, "1520"}, {EDEADLK, "1521"},
               {EMFILE, "30045"}, {EROFS, "30049"}, {EINVAL, "30041"}, {EIO, "30041"}};
  for (const Case& c : cases) {
    // Cleared in each round so that the number read back belongs to this code only.
    errors().clear();
    bosMapError(c.code, "f");
    EXPECT_EQ(errorNumbers(), c.number) << c.code;
  }
  errors().clear();
  bosMapError(EIO, static_cast<const char*>(nullptr));
  // No message catalogue is open, so a text consists of the message number followed by its
  // parameters. EIO without a file name adds none, whereas EINVAL below adds the system's
  // description.
  EXPECT_EQ(narrow(errors().getLastError()->getErrorTextW()), "30041");
  bosMapError(EINVAL, static_cast<const char*>(nullptr));
  EXPECT_EQ(narrow(errors().getLastError()->getErrorTextW()), std::string("30041") + strerror(EINVAL));
  // With a name the detail comes from message 30050 (its number without a catalogue).
  bosMapError(EINVAL, "f");
  EXPECT_EQ(narrow(errors().getLastError()->getErrorTextW()), "3004130050");
  bosMapError(EINVAL, W(u16("f")));
  EXPECT_EQ(narrow(errors().getLastError()->getErrorTextW()), "3004130050");
}

// The search is a loop over a handle: a null handle starts it, one name comes back per call, and
// the end is a null handle with an empty buffer.
TEST_F(BosFileTest, FindFilesInByteOrderWithoutAShell) {
  for (const char* n : {"b.txt", "a.txt", "B.txt", "x;y.txt", "c`d.txt", "a.log"}) touch(path(n));
  ZuBosFileFindDesc* h = nullptr;
  char buf[BOS_NAME_SIZE];
  // The buffer carries the pattern in and the names out, so it has to be refilled before a new
  // search.
  strcpy(buf, path("*.txt").c_str());
  std::vector<std::string> got;
  do {
    ASSERT_EQ(bosFindFiles(&h, buf), 0);
    if (*buf) got.push_back(std::string(buf).substr(home().size() + 1));
  } while (h);
  // Byte order puts capitals first, 'B' (0x42) before 'a' (0x61). Names with ';' and '`' come back
  // untouched, which a shell would have interpreted.
  EXPECT_EQ(got, (std::vector<std::string>{"B.txt", "a.txt", "b.txt", "c`d.txt", "x;y.txt"}));

  // A pattern without a wildcard still takes two calls: one for the name, one for the end.
  strcpy(buf, path("x;y.txt").c_str());
  ASSERT_EQ(bosFindFiles(&h, buf), 0);
  EXPECT_EQ(std::string(buf), path("x;y.txt"));
  ASSERT_EQ(bosFindFiles(&h, buf), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_STREQ(buf, "");

  strcpy(buf, path("*.none").c_str());
  // Finding nothing is a success with an empty result, not an error.
  EXPECT_EQ(bosFindFiles(&h, buf), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_STREQ(buf, "");

  strcpy(buf, path("*.txt").c_str());
  // Running out of memory must fail the call and leave the handle null, so the caller has nothing
  // to release.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(bosFindFiles(&h, buf), 1);
  zuAllocSeam::reset();
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(errors().isMemoryPending());
}

TEST_F(BosFileTest, DirectoryNamesSkipFilesAndDotNames) {
  char cwd[BOS_NAME_SIZE];
  // The call lists the current directory, so the test has to move into its home and back again.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  for (const char* d : {"d1", "d2", ".hidden"}) mkdir(path(d).c_str(), 0700);
  touch(path("file"));
  ASSERT_EQ(chdir(home().c_str()), 0);
  ZuBosDirDesc* h = nullptr;
  char buf[BOS_NAME_SIZE];
  std::vector<std::string> got;
  do {
    ASSERT_EQ(bosGetDirectoryNames(&h, buf), 0);
    if (*buf) got.push_back(buf);
  } while (h);
  ASSERT_EQ(chdir(cwd), 0);
  // Sorted here because the order of the returned names is not part of what is checked.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"d1", "d2"}));
}

TEST_F(BosFileTest, Latin1AndUtf8NameConversions) {
  char buf[16];
  const unsigned short text[] = {'a', 0xE9, 0x4E00, 0xD83D, 0xDE00, 'z', 0};
  // 'a' and U+00E9 fit one byte each, U+4E00 and the surrogate pair become one 0x1A each, and 'z'
  // follows: five bytes in total.
  EXPECT_EQ(zuGetANSIStrFromUTF16Str(text, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "a\xE9\x1A\x1Az");
  // Five bytes and the NUL need six. A text that does not fit gives -1 and an emptied buffer, not
  // a cut one.
  EXPECT_EQ(zuGetANSIStrFromUTF16Str(text, buf, 5), -1);
  EXPECT_STREQ(buf, "");
  unsigned short back[8];
  EXPECT_EQ(zuGetUTF16StrFromANSIStr("a\xE9", back, 8), 2);
  EXPECT_EQ(back[1], 0xE9);
  // The same text needs 1 + 2 + 3 + 4 + 1 = 11 bytes in UTF-8.
  EXPECT_EQ(zuGetUTF8StrFromUTF16Str(text, buf, sizeof buf), 11);
  // Exactly full: cut to a whole character.
  const unsigned short e2[] = {0xE9, 0xE9, 0};
  // The four text bytes fill the buffer and leave no room for the NUL, so the second character is
  // dropped whole and 2 is returned. With size 3 even the text is too long, which gives -1.
  EXPECT_EQ(zuGetUTF8StrFromUTF16Str(e2, buf, 4), 2);
  EXPECT_STREQ(buf, "\xC3\xA9");
  EXPECT_EQ(zuGetUTF8StrFromUTF16Str(e2, buf, 3), -1);
  int fd = -1;
  // An empty name is refused rather than opened.
  EXPECT_EQ(bosFileOpen(W(u16("")), 0, &fd), 1);
}

TEST_F(BosFileTest, OpenTraceFollowsMask) {
  uint32_t saved = BOS_RUNTIME_DEBUG.mask;
  std::string p = path("t");
  touch(p);
  char name[BOS_NAME_SIZE];
  strcpy(name, p.c_str());
  int fd = -1;
  // With only this bit set the open must stay silent, so the captured text holds the bosexist line
  // alone.
  BOS_RUNTIME_DEBUG.mask = BOS_TRACE_EXIST;
  testing::internal::CaptureStdout();
  ASSERT_EQ(bosFileOpen(name, 0, &fd), 0);
  bosexist(name);
  std::string out = testing::internal::GetCapturedStdout();
  // Now only opens are traced. The close falls inside the capture too and must add nothing.
  BOS_RUNTIME_DEBUG.mask = BOS_TRACE_FILEOPEN;
  testing::internal::CaptureStdout();
  bosFileClose(fd);
  ASSERT_EQ(bosFileOpen(name, 0, &fd), 0);
  std::string out2 = testing::internal::GetCapturedStdout();
  // The mask is shared by the whole process, so it goes back before the results are compared.
  BOS_RUNTIME_DEBUG.mask = saved;
  bosFileClose(fd);
  EXPECT_EQ(out, "bosexist: Name=" + p + "  exists: 1\n");
  EXPECT_EQ(out2, "bosfopen - File:" + p + "\n");
}

}  // namespace

TEST_F(BosFileTest, OverlongUtf16NameIsRefusedNotCut) {
  std::u16string name(1100, u'a');
  char buf[2048];
  // The buffer would hold the converted 1100 characters, so the refusal comes from the limit on
  // the name itself; 1023 characters still pass below.
  EXPECT_EQ(zuGetANSIStrFromUTF16Str(W(name), buf, sizeof buf), -1);
  std::u16string fits(1023, u'a');
  EXPECT_EQ(zuGetANSIStrFromUTF16Str(W(fits), buf, sizeof buf), 1023);
}

TEST_F(BosFileTest, UniqueFileInAGivenDirectoryIsPrivateExclusiveAndKeepsItsSuffix) {
  mkdir(path("w").c_str(), 0755);
  char a[BOS_NAME_SIZE], b[BOS_NAME_SIZE];
  int fa = -1, fb = -1;
  // Given once with and once without a trailing slash; the length check below proves that no
  // second slash is added.
  ASSERT_EQ(bosCreateUniqueFile(path("w/").c_str(), "xps", ".xml", a, sizeof a, &fa), 0);
  ASSERT_EQ(bosCreateUniqueFile(path("w").c_str(), "xps", ".xml", b, sizeof b, &fb), 0);
  std::string sa(a);
  EXPECT_NE(sa, std::string(b));
  EXPECT_EQ(sa.rfind(path("w/xps"), 0), 0u) << a;
  // Twelve characters vary between prefix and suffix, and ".xml" adds four.
  EXPECT_EQ(sa.size(), path("w/xps").size() + 12 + 4);
  EXPECT_EQ(sa.substr(sa.size() - 4), ".xml");
  EXPECT_GT(fa, 2);
  struct stat st;
  // lstat does not follow links, so a link at this name would be noticed.
  ASSERT_EQ(lstat(a, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::close(fa);
  ::close(fb);

  // Names that do not fit and directories that cannot be used give the errno.
  char small[16];
  int fc = -1;
  // Unlike the opens above, a failure returns the errno itself, records no error and leaves the
  // descriptor at -1.
  EXPECT_EQ(bosCreateUniqueFile(path("w").c_str(), "xps", "", small, sizeof small, &fc), ENAMETOOLONG);
  EXPECT_EQ(bosCreateUniqueFile(path("gone").c_str(), "xps", "", a, sizeof a, &fc), ENOENT);
  EXPECT_EQ(fc, -1);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosFileTest, ReplaceByRenameSwapsTheWholeFileAndReplacesALinkNotItsTarget) {
  touch(path("old"), "old");
  touch(path("new"), "new");
  EXPECT_EQ(bosReplaceByRename(path("new").c_str(), path("old").c_str()), 0);
  EXPECT_EQ(slurp(path("old")), "new");
  EXPECT_EQ(bosexist(path("new").c_str()), 0);

  // A link at the target's name is replaced; the file it named stays.
  touch(path("other"), "other");
  ASSERT_EQ(symlink(path("other").c_str(), path("link").c_str()), 0);
  touch(path("new"), "fresh");
  EXPECT_EQ(bosReplaceByRename(path("new").c_str(), path("link").c_str()), 0);
  struct stat st;
  // lstat looks at the name itself; stat would also report a regular file if the link were still
  // there.
  ASSERT_EQ(lstat(path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(slurp(path("link")), "fresh");
  EXPECT_EQ(slurp(path("other")), "other");

  // A failing rename leaves the target as it was.
  EXPECT_EQ(bosReplaceByRename(path("missing").c_str(), path("old").c_str()), ENOENT);
  EXPECT_EQ(slurp(path("old")), "new");
  // Failures are reported by the returned errno alone.
  EXPECT_EQ(errorNumbers(), "");
}
