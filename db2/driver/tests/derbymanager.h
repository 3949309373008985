// The driver manager's odbcinst.ini for the Derby programs. unixODBC takes
// its directory from the first ODBCSYSINI of the process and keeps what it
// read from it for 20 s: a test's own home, gone after the test, cannot
// hold it. This one lies beside the servers, lives as long as the program
// and says the same to every test.
#pragma once
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "derbyserver.h"

namespace drdatest {

// Points ODBCSYSINI at the program's odbcinst.ini, made on the first call.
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
