// Reads back the bytes a socket's wire trace shows it sent, so that tests
// can look for secrets in them. A masked byte ("**") becomes -1.
#pragma once
#include <sstream>
#include <string>
#include <vector>

namespace drdatest {

inline std::vector<int> sentInTrace(const std::string& trace) {
  std::vector<int> out;
  std::istringstream in(trace);
  std::string line;
  bool sending = false;
  while (std::getline(in, line)) {
    if (line.rfind("Sending ", 0) == 0) {
      sending = true;
    } else if (line.rfind("Reading ", 0) == 0) {
      sending = false;
    } else if (sending && line.rfind("HEX", 0) != 0) {
      std::istringstream bytes(line.substr(0, line.find('\t')));
      std::string b;
      while (bytes >> b) out.push_back(b == "**" ? -1 : std::stoi(b, nullptr, 16));
    }
  }
  return out;
}

// Whether needle occurs in the traced bytes (masked bytes match nothing).
inline bool traceHolds(const std::vector<int>& sent, const std::string& needle) {
  if (needle.empty() || needle.size() > sent.size()) return false;
  for (size_t i = 0; i + needle.size() <= sent.size(); i++) {
    size_t k = 0;
    while (k < needle.size() && sent[i + k] == static_cast<unsigned char>(needle[k])) k++;
    if (k == needle.size()) return true;
  }
  return false;
}

inline size_t maskedBytes(const std::vector<int>& sent) {
  size_t n = 0;
  for (int b : sent) n += b < 0;
  return n;
}

}  // namespace drdatest
