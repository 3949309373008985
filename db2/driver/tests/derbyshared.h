// What the driver's Derby tests share, one server and one driver manager
// for the whole program.
#pragma once
#include <sql.h>
#include <sqlucode.h>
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

// The handle's diagnostic records, one "SQLSTATE message" line each.
inline std::string diagnosticsOf(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1;; i++) {
    SQLWCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, h, i, state, &native, message, 512, &length))) break;
    for (SQLWCHAR* p = state; *p; p++) out += static_cast<char>(*p);
    out += ' ';
    for (SQLWCHAR* p = message; *p; p++) out += *p < 0x80 ? static_cast<char>(*p) : '?';
    out += '\n';
  }
  return out;
}

}  // namespace drdatest
