// Bytes from hex digits and back, for the test peers' scripts and messages.
#pragma once
#include <string>

namespace zutest {

// "00 20 FE" (anything that is not a digit is ignored).
inline std::string hexBytes(const char* digits) {
  std::string out;
  int nibble = -1;
  for (const char* p = digits; *p; p++) {
    int v;
    if (*p >= '0' && *p <= '9')
      v = *p - '0';
    else if (*p >= 'a' && *p <= 'f')
      v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F')
      v = *p - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out += static_cast<char>(nibble * 16 + v);
      nibble = -1;
    }
  }
  return out;
}

// "00 20 FE".
inline std::string hexText(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : bytes) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

}  // namespace zutest
