// unixODBC's view of the test's configuration files.
//
// unixODBC reads $ODBCSYSINI (and $HOME) once per process and keeps the
// first value, in the installer library and again in the manager's own copy
// of it; the installer also keeps what SQLGetPrivateProfileString read, by
// file name ("odbc.ini"), for 20 seconds. Each test writes its files under
// a new home, so every test after the first would read the first test's
// (removed) directory, or its values. Here ODBCSYSINI names one link per
// process, pointed at the current test's home, and the read cache is
// emptied.
#pragma once
#include <odbcinst.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace unixodbcfiles {

inline const std::string& processLink() {
  static const std::string link = [] {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/wdodbcsys.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return std::string();
    static std::string dir = buf.data();
    atexit([] {
      ::unlink((dir + "/home").c_str());
      ::rmdir(dir.c_str());
    });
    return dir + "/home";
  }();
  return link;
}

}  // namespace unixodbcfiles

// Call after ZuTestEnv::SetUp: unixODBC then reads $ODBCSYSINI/odbcinst.ini
// and $ODBCSYSINI/odbc.ini from home.
inline bool pointUnixOdbcAt(const std::string& home) {
  const std::string& link = unixodbcfiles::processLink();
  if (link.empty()) return false;
  std::string next = link + ".next";
  ::unlink(next.c_str());
  if (::symlink(home.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), link.c_str()) != 0) return false;
  setenv("ODBCSYSINI", link.c_str(), 1);
  // Only a committed write empties the installer's read cache.
  std::string scratch = home + "/.unixodbc-flush.ini";
  bool flushed = SQLWritePrivateProfileString("flush", "flush", "1", scratch.c_str());
  ::remove(scratch.c_str());
  return flushed;
}
