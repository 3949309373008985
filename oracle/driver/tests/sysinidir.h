// The system directory (ODBCSYSINI) of the tests that go through unixODBC:
// the manager, or the installer library the setup glue calls. Each of them
// reads ODBCSYSINI once per process and answers from what it read of the
// ini files for some seconds after, so a test's own home would leave them
// looking in a removed directory, or at an earlier test's entries. Every
// such test of a process names one directory, with one odbcinst.ini.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace oratest {

class SystemIniDir {
 public:
  // Points ODBCSYSINI at the process's directory, made with odbcinst as
  // its odbcinst.ini on the first call; false if it could not be made or
  // an earlier test registered other drivers there.
  static bool use(const std::string& odbcinst) {
    static SystemIniDir dir(odbcinst);
    return !dir.path_.empty() && odbcinst == dir.odbcinst_ && setenv("ODBCSYSINI", dir.path_.c_str(), 1) == 0;
  }

 private:
  explicit SystemIniDir(const std::string& odbcinst) : odbcinst_(odbcinst) {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orasysini.XXXXXX";
    if (!mkdtemp(&tmpl[0])) return;
    path_ = tmpl;
    std::ofstream(path_ + "/odbcinst.ini") << odbcinst;
  }
  ~SystemIniDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 4,
           FTW_DEPTH | FTW_PHYS);
  }
  std::string path_;
  const std::string odbcinst_;
};

}  // namespace oratest
