/*
 * Gives each test a fresh temporary directory, points HOME and the ODBC variables at it and makes
 * a new error list current; the end of the test pops that list and deletes the directory. Both
 * catalogue calls collect an ordered list of message sources and hand it to one helper, which runs
 * gencat and opens the result below the home. The stable system path spans tests: one link, in a
 * directory that lives until the process exits, is pointed anew at the current home.
 */
#include "zutestenv.h"

#include <dirent.h>
#include <ftw.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "boscatalog.h"

extern char** environ;

// Stand-in module name of the test programs.
const char* BASEHINST = "uxutltest";

namespace {
// Callback for nftw: a non-zero result from remove ends the walk and leaves the remaining entries
// in place.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The process's directory of the stable ODBCSYSINI link; removed at exit.
struct SystemLinkDir {
  std::string path;
  SystemLinkDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zusysini.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~SystemLinkDir() {
    // FTW_DEPTH visits a directory after its contents, so it is empty when removed; FTW_PHYS keeps
    // the walk from following the link into a test's home.
    if (!path.empty()) nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  std::string link() const { return path + "/sys"; }
};

SystemLinkDir& systemLinkDir() {
  // Built on the first call, so a program that never asks for the stable path creates no
  // directory.
  static SystemLinkDir d;
  return d;
}
}  // namespace

void ZuTestEnv::SetUp() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zutest.XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // A failure here skips the test body but not TearDown, which therefore checks list_ and home_
  // before using them.
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  home_ = buf.data();
  setenv("HOME", home_.c_str(), 1);
  setenv("ODBCINI", (home_ + "/.odbc.ini").c_str(), 1);
  setenv("ODBCINST", (home_ + "/.odbcinst.ini").c_str(), 1);
  setenv("ODBCSYSINI", home_.c_str(), 1);
  setenv("ZU_TMPDIR", home_.c_str(), 1);
  setenv("KW_INSTALLDIR", home_.c_str(), 1);
  unsetenv("ODBC_INI");
  unsetenv("ODBCINSTINI");
  zuAllocSeam::reset();
  list_ = new ZuErrorList(nullptr, 1);
  ASSERT_NE(list_, nullptr);
  ZuErrorKeeper::setErrorList(list_);
}

void ZuTestEnv::useStableSystemIniPath() {
  SystemLinkDir& d = systemLinkDir();
  ASSERT_FALSE(d.path.empty());
  const std::string link = d.link();
  // symlink fails when the name exists, so a link left by an earlier call goes first; on the first
  // call there is nothing to remove and the result is ignored.
  unlink(link.c_str());
  ASSERT_EQ(symlink(home_.c_str(), link.c_str()), 0);
  systemLink_ = true;
  setenv("ODBCSYSINI", link.c_str(), 1);
}

void ZuTestEnv::useLibraryCatalogue() {
  std::string dir = ZU_MESSAGES_DIR;
  std::vector<std::string> sources{dir + "/uxutl23.msg"};
  std::vector<std::string> fragments;
  if (DIR* d = opendir(dir.c_str())) {
    while (struct dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0 && name != "uxutl23.msg")
        fragments.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  // readdir returns names in no fixed order; sorting gives gencat the same sequence on each run.
  std::sort(fragments.begin(), fragments.end());
  sources.insert(sources.end(), fragments.begin(), fragments.end());
  openCatalogue("uxutl23", sources);
}

namespace {
void splitPaths(const char* list, std::vector<std::string>& out) {
  if (!list) return;
  std::string all = list;
  size_t start = 0;
  // Empty parts are skipped: "a::b:" gives "a" and "b", and the pass at start == size() adds
  // nothing.
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    if (end > start) out.push_back(all.substr(start, end - start));
    start = end + 1;
  }
}
}  // namespace

void ZuTestEnv::useModuleCatalogue(const char* module, const char* ownFragments) {
  std::vector<std::string> sources;
  splitPaths(ZU_LIBRARY_FRAGMENTS, sources);
#ifdef WD_FRAMEWORK_FRAGMENTS
  splitPaths(WD_FRAMEWORK_FRAGMENTS, sources);
#endif
  splitPaths(ownFragments, sources);
  openCatalogue(module, sources);
}

void ZuTestEnv::openCatalogue(const char* module, const std::vector<std::string>& sources) {
  std::string out = home_ + "/locale";
  // The results are ignored because the directories already exist when a test opens a second
  // catalogue.
  mkdir(out.c_str(), 0700);
  out += "/en_US";
  mkdir(out.c_str(), 0700);
  out += "/LC_MESSAGES";
  mkdir(out.c_str(), 0700);
  out += std::string("/") + module + ".mo";
  std::vector<const char*> argv{"/usr/bin/gencat", out.c_str()};
  for (const std::string& s : sources) argv.push_back(s.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv.data()), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  bosFreeResourceDLL(nullptr, nullptr);  // whatever catalogue an earlier test left open
  // Set before the remaining assertions, so that TearDown closes the catalogue even when one of
  // them fails.
  catalogue_ = true;
  ASSERT_EQ(bosSetInstallDir(home_.c_str()), 0);
  ASSERT_EQ(bosLoadResourceDLL(module, 0, nullptr, nullptr), 0);
}

void ZuTestEnv::TearDown() {
  if (catalogue_) {
    bosFreeResourceDLL(nullptr, nullptr);
    catalogue_ = false;
  }
  zuAllocSeam::reset();
  if (list_) {
    // Pop every list a test may have left pushed above ours.
    while (ZuErrorList* top = ZuErrorKeeper::giveUpErrorList()) {
      if (top == list_) break;
    }
    delete list_;
    list_ = nullptr;
  }
  if (systemLink_) {
    unlink(systemLinkDir().link().c_str());
    systemLink_ = false;
  }
  if (!home_.empty()) nftw(home_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A pending memory error comes first and is marked with a star, as in "30190*,2708"; an empty
// string means no errors.
std::string ZuTestEnv::errorNumbers() {
  std::string out;
  if (list_->isMemoryPending()) out = "30190*";
  for (ZUSIZE_T i = 0; i < list_->getCount(); i++) {
    if (!out.empty()) out += ",";
    out += std::to_string(list_->errorAt(i)->number);
  }
  return out;
}

std::u16string u16(const char* ascii) {
  std::u16string s;
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it.
  for (; *ascii; ascii++) s.push_back(static_cast<unsigned char>(*ascii));
  return s;
}

std::string narrow(const unsigned short* text) {
  std::string s;
  if (!text) return s;
  for (; *text; text++) s.push_back(static_cast<char>(*text < 0x80 ? *text : '?'));
  return s;
}
