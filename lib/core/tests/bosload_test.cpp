/*
 * Checks how a file is searched for in the configured directory lists, how a library name is
 * completed, and how the library is then loaded. The fixture clears the search variables first, so
 * only directories a test sets can produce a hit, and afterwards restores them together with the
 * current directory and the trace mask. The trace on standard output is compared with exact text
 * to show which names were tried. Missing libraries give a null handle without an error, while a
 * file that is found but cannot be loaded records 1523. Tests of a successful load use a small
 * separately built library and leave those checks out when it is not available.
 */
#include "bosload.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "boscatalog.h"
#include "bosproc.h"
#include "zutestenv.h"

extern char** environ;

namespace {

// Directory of the test library zuloadtest23.so: built in by the build, else
// taken from the environment of a hand-made build.
std::string loadTestDir() {
#ifdef ZU_LOADTEST_DIR
  return ZU_LOADTEST_DIR;
#else
  // An unset variable gives an empty string, which the tests take as "no test library".
  const char* d = getenv("ZU_LOADTEST_DIR");
  return d ? d : "";
#endif
}

const char* const kSearchVars[] = {"ZU", "ZULIB", "LD_LIBRARY_PATH", "LD_RUN_PATH", "PATH"};

class BosLoadTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    for (const char* v : kSearchVars) {
      // Read and copied before unsetenv, which may invalidate the returned pointer.
      const char* value = getenv(v);
      saved_.push_back({v, value != nullptr, value ? value : ""});
      unsetenv(v);
    }
    // Several tests change the current directory, which belongs to the whole process.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    mask_ = BOS_RUNTIME_DEBUG.mask;
  }
  void TearDown() override {
    // Only a test that opened the catalogue closes it again; otherwise its texts would replace the
    // bare message numbers that other tests expect.
    if (catalogue_) {
      bosFreeResourceDLL(nullptr, nullptr);
      bosSetInstallDir("");
    }
    BOS_RUNTIME_DEBUG.mask = mask_;
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    for (const Saved& s : saved_) {
      // A variable that was absent is removed again instead of being set to an empty string.
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
    ZuTestEnv::TearDown();
  }

  // Creates home()/rel (with its directories) holding text; returns the path.
  std::string makeFile(const std::string& rel, const char* text = "x") {
    // rel may contain directories. The loop below starts behind home() and creates the path up to
    // each following '/', so "zu/f.dat" first makes home()/zu. A directory that already exists
    // makes mkdir fail, which is harmless.
    std::string path = home() + "/" + rel;
    for (size_t i = home().size() + 1; (i = path.find('/', i)) != std::string::npos; i++)
      mkdir(path.substr(0, i).c_str(), 0700);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
      EXPECT_EQ(write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
      close(fd);
    }
    return path;
  }
  // Opens the library's own catalogue (built from its source into the private
  // install directory) so that errors carry their parameters.
  void libraryCatalogue() {
    // The message source is found relative to this source file, so the path compiled into the test
    // must still be valid when it runs.
    std::string self = __FILE__;
    std::string source = self.substr(0, self.rfind('/')) + "/../messages/uxutl23.msg";
    std::string out = dir("locale") + "/en_US";
    mkdir(out.c_str(), 0700);
    out += "/LC_MESSAGES";
    mkdir(out.c_str(), 0700);
    out += "/uxutl23.mo";
    // gencat compiles the message source into the catalogue at the place where the library looks
    // below its install directory.
    const char* argv[] = {"/usr/bin/gencat", out.c_str(), source.c_str(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    bosFreeResourceDLL(nullptr, nullptr);  // whatever catalogue another test left open
    // Set before the steps that may fail, so TearDown undoes a half-finished setup as well.
    catalogue_ = true;
    // The directory has to be set first, because the load that follows looks for the catalogue
    // there.
    ASSERT_EQ(bosSetInstallDir(home().c_str()), 0);
    ASSERT_EQ(bosLoadResourceDLL("uxutl23", 0, nullptr, nullptr), 0);
  }
  // Creates one level only, so a parent has to be made by an earlier call.
  std::string dir(const std::string& rel) {
    std::string path = home() + "/" + rel;
    mkdir(path.c_str(), 0700);
    return path;
  }
  std::string locate(const char* name, uint32_t mask, int* rc) {
    char out[BOS_NAME_SIZE];
    // Filled with a visible character, so an empty result proves that the function wrote the NUL
    // itself.
    memset(out, 'Z', sizeof out);
    *rc = bosLocateFile(out, name, mask);
    return out;
  }
  // Standard output of a load with the library-loading trace on.
  std::string traceOfLoad(const char* name, int suffix, void** handle = nullptr) {
    // The mask is on only around the load, so no other trace gets into the captured text.
    BOS_RUNTIME_DEBUG.mask = BOS_TRACE_LIBLOAD;
    testing::internal::CaptureStdout();
    void* h = bosLoadLibrary(name, suffix);
    std::string out = testing::internal::GetCapturedStdout();
    BOS_RUNTIME_DEBUG.mask = mask_;
    // With a handle argument the caller takes over the library and has to close it; without one it
    // is closed here.
    if (handle)
      *handle = h;
    else if (h)
      dlclose(h);
    return out;
  }

 private:
  struct Saved {
    const char* name;
    // Tells an absent variable from one that was set to an empty value.
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
  std::string cwd_;
  uint32_t mask_ = 0;
  bool catalogue_ = false;
};

// ---- bosLocateFile

TEST_F(BosLoadTest, ListsAreTriedInMaskOrderAndTheFirstHitWins) {
  // The same name in every list's directory; each case says which one must win.
  std::string homeFile = makeFile("f.dat");
  std::string zu = makeFile("zu/f.dat"), zulib = makeFile("zulib/f.dat");
  std::string ld = makeFile("ld/f.dat"), run = makeFile("run/f.dat"), path = makeFile("bin/f.dat");
  setenv("ZU", (home() + "/zu").c_str(), 1);
  setenv("ZULIB", (home() + "/zulib").c_str(), 1);
  setenv("LD_LIBRARY_PATH", (home() + "/ld").c_str(), 1);
  setenv("LD_RUN_PATH", (home() + "/run").c_str(), 1);
  setenv("PATH", (home() + "/bin").c_str(), 1);
  // One bit can stand for two variables: 0x04 covers ZU and ZULIB, 0x08 LD_LIBRARY_PATH and
  // LD_RUN_PATH. Mask 0x0D therefore yields the ZU copy, 0x09 the one in LD_LIBRARY_PATH, 0x01 the
  // one in PATH, and 0 finds nothing.
  struct {
    uint32_t mask;
    std::string expected;
  } cases[] = {
      {0x1F, homeFile}, {0x0D, zu}, {0x09, ld}, {0x01, path}, {0x02, homeFile}, {0x00, ""},
  };
  for (const auto& c : cases) {
    int rc;
    EXPECT_EQ(locate("f.dat", c.mask, &rc), c.expected) << std::hex << c.mask;
    EXPECT_EQ(rc, c.expected.empty() ? 1 : 0) << std::hex << c.mask;
  }
  // Removing the copies that won before uncovers the second variable of each bit: 0x0C now gives
  // ZULIB, and LD_RUN_PATH once that copy is gone too.
  unlink(zu.c_str());
  unlink(ld.c_str());
  int rc;
  EXPECT_EQ(locate("f.dat", 0x0C, &rc), zulib);
  unlink(zulib.c_str());
  EXPECT_EQ(locate("f.dat", 0x0C, &rc), run);
  EXPECT_EQ(rc, 0);
}

TEST_F(BosLoadTest, ListElementsAreSplitAndJoinedWithOneSlash) {
  std::string found = makeFile("b/lib.so");
  dir("a");
  // The list holds a directory without the file, an empty element and the right directory, both
  // directories ending in a slash that must not be doubled.
  setenv("LD_LIBRARY_PATH", (home() + "/a/::" + home() + "/b/").c_str(), 1);
  BOS_RUNTIME_DEBUG.mask = BOS_TRACE_FILESEARCH;
  testing::internal::CaptureStdout();
  int rc;
  std::string out = locate("lib.so", BOS_LOCATE_LIBPATH, &rc);
  std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out, found);
  // Every candidate is traced; the empty element is skipped; the search stops at the hit.
  EXPECT_EQ(trace, "LocateFile: " + home() + "/a/lib.so\nLocateFile: " + found + "\n");
}

TEST_F(BosLoadTest, BareNamesAreNeverFoundInTheCurrentDirectoryOrAParent) {
  // Planted copies: in the current directory, in the parent of a listed
  // directory, and behind relative list entries that mean the current directory.
  makeFile("work/plant.so");
  makeFile("work/rel/plant.so");
  makeFile("plant.so");
  dir("lib");
  ASSERT_EQ(chdir((home() + "/work").c_str()), 0);
  // Taken literally, ".", "rel" and the empty element would reach the copies planted in work; they
  // must be ignored because they depend on the current directory.
  setenv("ZU", ".:rel:", 1);
  // The listed directory is empty but its parent holds a copy, which must not be found either.
  setenv("LD_LIBRARY_PATH", (home() + "/lib").c_str(), 1);
  setenv("PATH", ":.", 1);
  int rc;
  EXPECT_EQ(locate("plant.so", BOS_LOCATE_ZU | BOS_LOCATE_LIBPATH | BOS_LOCATE_PATH, &rc), "");
  EXPECT_EQ(rc, 1);
  // Only the explicit current-directory list finds it, as an absolute path.
  EXPECT_EQ(locate("plant.so", BOS_LOCATE_CWD, &rc), home() + "/work/plant.so");
  EXPECT_EQ(rc, 0);
}

TEST_F(BosLoadTest, NamesWithADirectoryAreTakenAsTheyStand) {
  std::string abs = makeFile("sub/x.so");
  int rc;
  // Mask 0 selects no list, so the hit comes from the name alone.
  EXPECT_EQ(locate(abs.c_str(), 0, &rc), abs);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(chdir(home().c_str()), 0);
  // The relative name comes back as given, not turned into an absolute path.
  EXPECT_EQ(locate("sub/x.so", 0, &rc), "sub/x.so");
  EXPECT_EQ(rc, 0);
  // Not there: the lists are searched for the relative name.
  ASSERT_EQ(chdir("/"), 0);
  // From "/" the relative name leads nowhere, so it is joined to the ZU directory: home() +
  // "/sub/x.so".
  setenv("ZU", home().c_str(), 1);
  EXPECT_EQ(locate("sub/x.so", BOS_LOCATE_ZU, &rc), abs);
}

TEST_F(BosLoadTest, OnlyRegularFilesAreFound) {
  dir("d");
  // A directory with a library's name, to show that the kind of file is checked and not just its
  // presence.
  dir("d/sub.so");
  setenv("ZU", (home() + "/d").c_str(), 1);
  const char* names[] = {"sub.so", "missing.so", "", ".."};
  for (const char* name : names) {
    int rc;
    EXPECT_EQ(locate(name, 0x1F, &rc), "") << name;
    EXPECT_EQ(rc, 1) << name;
  }
  // The output buffer may be null when only the answer matters; a null name counts as not found.
  EXPECT_EQ(bosLocateFile(nullptr, "sub.so", 0x1F), 1);
  EXPECT_EQ(bosLocateFile(nullptr, nullptr, 0x1F), 1);
  makeFile("d/ok.so");
  EXPECT_EQ(bosLocateFile(nullptr, "ok.so", BOS_LOCATE_ZU), 0);
}

TEST_F(BosLoadTest, OverlongNamesAndCandidatesAreNotFound) {
  // As long as the whole buffer, which leaves no room for the NUL.
  std::string longName(BOS_NAME_SIZE, 'n');
  int rc;
  EXPECT_EQ(locate(longName.c_str(), 0x1F, &rc), "");
  EXPECT_EQ(rc, 1);
  // A candidate that would not fit the caller's buffer is skipped, not cut.
  std::string name(BOS_NAME_SIZE - home().size() - 1, 'm');
  setenv("ZU", home().c_str(), 1);
  // home(), a slash and this name make exactly BOS_NAME_SIZE characters, one too many once the NUL
  // is counted.
  EXPECT_EQ(locate(name.c_str(), BOS_LOCATE_ZU, &rc), "");
  EXPECT_EQ(rc, 1);
}

// ---- bosdllname

TEST_F(BosLoadTest, DllNameAppendsTheReleaseSuffixWhenItFits) {
  // "abc23" and its NUL take six of the seven bytes. A second "23" would need eight, so that call
  // returns 1 and leaves the name as it was.
  char name[7] = "abc";
  EXPECT_EQ(bosdllname(name, sizeof name), 0);
  EXPECT_STREQ(name, "abc23");
  EXPECT_EQ(bosdllname(name, sizeof name), 1);
  EXPECT_STREQ(name, "abc23");
}

// ---- bosLoadLibrary

TEST_F(BosLoadTest, NameIsCompletedBeforeTheSearch) {
  // Trailing blanks and tabs are dropped, then the suffix 23 is added if asked for, then ".so"
  // unless the name already contains it. So "abc" becomes "abc23.so", but "libx.so.1" becomes
  // "libx.so.123" because the digits simply go at the end.
  struct {
    const char* name;
    int suffix;
    const char* searched;
  } cases[] = {
      {"abc", 1, "abc23.so"},          {"abc", 0, "abc.so"},
      {"libx.so.1", 0, "libx.so.1"},   {"libx.so.1", 1, "libx.so.123"},
      {"abc \t ", 1, "abc23.so"},      {"a.so", 1, "a.so23"},
  };
  for (const auto& c : cases) {
    // Starts non-null so that the null below is known to come from the load.
    void* h = reinterpret_cast<void*>(1);
    std::string trace = traceOfLoad(c.name, c.suffix, &h);
    EXPECT_EQ(h, nullptr) << c.name;
    EXPECT_EQ(trace, std::string("LoadLibrary: Searching for ") + c.searched + ".\nUnable to open Shared Library: " +
                         c.searched + "\n")
        << c.name;
  }
  // A library that is not found is reported by the null handle and the trace only.
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosLoadTest, LibraryIsFoundInTheConfiguredDirectoriesAndBound) {
  std::string d = loadTestDir();
  if (d.empty()) GTEST_SKIP() << "zuloadtest23.so was not built (ZU_LOADTEST_DIR)";
  std::string path = d + "/zuloadtest23.so";
  const char* vars[] = {"ZU", "ZULIB", "LD_LIBRARY_PATH", "LD_RUN_PATH"};
  for (const char* var : vars) {
    // The first directory does not hold the library, so the search has to go on to the second
    // element.
    setenv(var, (home() + ":" + d).c_str(), 1);
    void* h = nullptr;
    std::string trace = traceOfLoad("zuloadtest", 1, &h);
    ASSERT_NE(h, nullptr) << var;
    // Calling an exported function proves that the handle belongs to the right library and that
    // its symbols are bound.
    auto answer = reinterpret_cast<int (*)()>(dlsym(h, "zuLoadTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(trace, "LoadLibrary: Searching for zuloadtest23.so.\nLoadLibrary: Found library " + path + ".\n");
    dlclose(h);
    // Removed so that the next round can succeed only through its own variable.
    unsetenv(var);
  }
  // A full path loads directly, in both widths.
  void* h = bosLoadLibrary(path.c_str(), 0);
  EXPECT_NE(h, nullptr);
  if (h) dlclose(h);
  h = bosLoadLibrary(W(u16(path.c_str())), 0);
  EXPECT_NE(h, nullptr);
  if (h) dlclose(h);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosLoadTest, LibraryOutsideTheConfiguredDirectoriesIsNotLoaded) {
  // Known to the system loader, and present in the current directory: neither counts.
  EXPECT_EQ(bosLoadLibrary("libm.so.6", 0), nullptr);
  std::string d = loadTestDir();
  if (!d.empty()) {
    ASSERT_EQ(chdir(d.c_str()), 0);
    // The library lies in the current directory under exactly the completed name, yet no list
    // names that directory.
    EXPECT_EQ(bosLoadLibrary("zuloadtest", 1), nullptr);
    EXPECT_EQ(bosLoadLibrary(W(u16("zuloadtest23.so")), 0), nullptr);
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(BosLoadTest, FoundFileThatFailsToLoadGives1523WithPathAndLoaderText) {
  // Without the catalogue the error text would lack the wording that is compared below.
  libraryCatalogue();
  std::string path = makeFile("lib/broken23.so", "this is not a shared object\n");
  setenv("ZULIB", (home() + "/lib").c_str(), 1);
  void* h = reinterpret_cast<void*>(1);
  std::string trace = traceOfLoad("broken", 1, &h);
  EXPECT_EQ(h, nullptr);
  // Unlike a missing library, a file that exists but is no shared object records an error.
  ASSERT_EQ(errorNumbers(), "1523");
  std::string text = narrow(errors().errorAt(0)->getErrorTextW());
  EXPECT_EQ(text.rfind("Cannot load the shared library " + path + ": ", 0), 0u) << text;
  // The loader's own words follow the path.
  std::string expectedStart = "LoadLibrary: Searching for broken23.so.\nLoadLibrary: Found library " + path +
                              ".\nUnable to open Shared Library:broken23.so\nLoader Error: ";
  ASSERT_EQ(trace.compare(0, expectedStart.size(), expectedStart), 0) << trace;
  // What remains after the known start is the loader's message and a newline. The recorded error
  // must contain the same words, so trace and error cannot drift apart.
  std::string loader = trace.substr(expectedStart.size());
  ASSERT_FALSE(loader.empty());
  loader.pop_back();  // the newline
  EXPECT_LE(loader.size(), 255u);
  EXPECT_NE(text.find(loader), std::string::npos) << text << " / " << loader;
}

TEST_F(BosLoadTest, LoaderMessageIsCutAt255Bytes) {
  // A long directory makes the loader's message (which repeats the path) long.
  std::string deep = "lib";
  while (deep.size() < 400) deep += "/dddddddddddddddddddddddddddddddddddddddd";
  libraryCatalogue();
  // The length is spread over many directories because a single path component may not be this
  // long.
  std::string path = makeFile(deep + "/bad.so", "junk");
  EXPECT_EQ(bosLoadLibrary(path.c_str(), 0), nullptr);
  ASSERT_EQ(errorNumbers(), "1523");
  std::string text = narrow(errors().errorAt(0)->getErrorTextW());
  std::string head = "Cannot load the shared library " + path + ": ";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  // The loader repeats the long path, so its message is longer than the 255 bytes kept.
  std::string loader = text.substr(head.size());
  EXPECT_EQ(loader.size(), 255u) << loader;
  // The loader's message begins with the path, and the path is longer than 400 characters, so the
  // 255 bytes kept are nothing but its beginning.
  EXPECT_EQ(loader, path.substr(0, 255));
}

TEST_F(BosLoadTest, OverlongOrMissingNamesLoadNothing) {
  EXPECT_EQ(bosLoadLibrary(static_cast<const char*>(nullptr), 1), nullptr);
  EXPECT_EQ(bosLoadLibrary(static_cast<const unsigned short*>(nullptr), 1), nullptr);
  // Only blanks: nothing is left of the name once they are trimmed.
  EXPECT_EQ(bosLoadLibrary("   ", 0), nullptr);
  // With ".so" the name would be exactly BOS_NAME_SIZE characters long, which leaves no room for
  // the NUL.
  std::string full(BOS_NAME_SIZE - 3, 'q');  // fits, but not with ".so"
  EXPECT_EQ(bosLoadLibrary(full.c_str(), 0), nullptr);
  // A UTF-16 name longer than the buffer must not load the file its first 1023 units name.
  std::string d = loadTestDir();
  if (!d.empty()) {
    std::string base = d + "/zuloadtest23.so";
    // Pads the path to exactly 1023 characters without changing the file it names. "/." adds two
    // characters and means the same directory, so an odd gap first takes a single "/": a gap of
    // 983 becomes one slash and 491 pairs.
    std::string name = ((BOS_NAME_SIZE - 1 - base.size()) % 2) ? "/" : "";
    while (name.size() + base.size() < BOS_NAME_SIZE - 1) name += "/.";
    name += base;
    ASSERT_EQ(name.size(), BOS_NAME_SIZE - 1);
    void* h = bosLoadLibrary(name.c_str(), 0);  // the 1023-unit path itself is valid
    EXPECT_NE(h, nullptr);
    if (h) dlclose(h);
    // One unit more than fits. Cutting the name to the buffer would drop the "x" and load the
    // valid path above.
    EXPECT_EQ(bosLoadLibrary(W(u16((name + "x").c_str())), 0), nullptr);
  }
  EXPECT_EQ(errorNumbers(), "");
}

}  // namespace
