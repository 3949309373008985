// Registration of the test driver for unixODBC: the driver in
// <dir>/odbcinst.ini (what $ODBCSYSINI points unixODBC at) and a data source
// naming it in dsnFile.
#pragma once
#include <fstream>
#include <string>

inline void registerTestDriver(const std::string& dir, const std::string& dsnFile, const char* dsn) {
  std::ofstream(dir + "/odbcinst.ini") << "[WdTestDriver]\nDriver=" WD_TESTDRV_PATH "\nThreading=0\n";
  std::ofstream(dsnFile) << "[" << dsn << "]\nDriver=WdTestDriver\n";
}
