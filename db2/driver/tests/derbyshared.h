// What the driver's Derby tests share, one server and one driver manager
// for the whole program.
#pragma once
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "derbyserver.h"

namespace drdatest {

// A table name no other test run of the program uses: the server keeps
// what a test leaves, and a repeated test must not meet its earlier run.
inline std::string ownTableName(const char* prefix) {
  static int runs = 0;
  return prefix + std::to_string(++runs);
}

// The driver manager's odbcinst.ini. unixODBC takes its directory from the
// first ODBCSYSINI of the process and keeps what it read for 20 s: a
// test's own home, gone after the test, cannot hold it. This one lies
// beside the servers, lives as long as the program and says the same to
// every test. Points ODBCSYSINI at it, made on the first call.
inline bool useManagerSystemIni() {
  DerbyEnvironment* e = DerbyEnvironment::instance();
  if (!e) return false;
  const std::string dir = e->file("odbcsys");
  const std::string path = dir + "/odbcinst.ini";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    mkdir(dir.c_str(), 0700);
    std::ofstream(path) << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
  }
  if (stat(path.c_str(), &st) != 0) return false;
  return setenv("ODBCSYSINI", dir.c_str(), 1) == 0;
}

}  // namespace drdatest
