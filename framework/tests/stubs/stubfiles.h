// Files of the tests that plant stand-in libraries: reading the load log,
// copying a stand-in to where a test wants it found.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

inline std::string stubReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void stubCopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}
