// The system directory of the tests that load the module through unixODBC.
// The manager reads ODBCSYSINI once per process and answers from what it
// read of the ini files for some seconds after: a test's own home would
// leave it looking in a removed directory, or at an earlier test's entries.
// So every such test of a process names one directory, whose odbcinst.ini
// registers the module the same way.
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <string>

namespace oratest {

class ManagerSystemDir {
 public:
  // Points ODBCSYSINI at the process's directory, made on the first call;
  // false if it could not be made.
  static bool use() {
    static ManagerSystemDir dir;
    return !dir.path_.empty() && setenv("ODBCSYSINI", dir.path_.c_str(), 1) == 0;
  }

 private:
  ManagerSystemDir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orasysini.XXXXXX";
    if (!mkdtemp(&tmpl[0])) return;
    path_ = tmpl;
    std::ofstream(path_ + "/odbcinst.ini") << "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
  }
  ~ManagerSystemDir() {
    if (!path_.empty())
      nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 4,
           FTW_DEPTH | FTW_PHYS);
  }
  std::string path_;
};

}  // namespace oratest
