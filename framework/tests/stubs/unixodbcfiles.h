// unixODBC's view of the test's configuration files.
//
// unixODBC reads $ODBCSYSINI once per process and keeps the first value
// (ZuTestEnv::useStableSystemIniPath gives it one path that follows the
// test's home); the installer also keeps what SQLGetPrivateProfileString
// read, by file name ("odbc.ini"), for 20 seconds, so a test could read an
// earlier test's values. Only a committed write empties that cache.
#pragma once
#include <odbcinst.h>

#include <cstdio>
#include <string>

inline bool flushUnixOdbcReadCache(const std::string& home) {
  std::string scratch = home + "/.unixodbc-flush.ini";
  bool flushed = SQLWritePrivateProfileString("flush", "flush", "1", scratch.c_str());
  ::remove(scratch.c_str());
  return flushed;
}
