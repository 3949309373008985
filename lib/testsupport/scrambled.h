// A secret as the setup stores it: 0xFF and the hexadecimal text of the
// value scrambled with method 3.
#pragma once
#include <string>

#include "zuscramble.h"

inline std::string scrambledValue(const std::string& clear) {
  std::string b = clear;
  encrypt(reinterpret_cast<unsigned char*>(&b[0]), b.size(), 3, static_cast<const unsigned char*>(nullptr));
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "\xff";
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}
