/*
 * Encodes decimal text as a NUMBER by splitting the digits at the point, pairing them into
 * base-100 places, dropping the zero pairs at both ends and writing the rest behind one byte that
 * holds sign and exponent.
 */
#include "peernumber.h"

#include <vector>

namespace tnspeer {

std::string numberBytes(const std::string& text) {
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && text[at] == '-') {
    negative = true;
    at++;
  }
  std::string whole, part;
  bool point = false;
  for (; at < text.size(); at++) {
    char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      (point ? part : whole) += c;
    } else {
      return std::string();
    }
  }
  if (whole.empty() && part.empty()) return std::string();
  // Group the digits in pairs around the point: an odd integer part gets a
  // leading 0, an odd fraction a trailing one.
  if (whole.size() % 2) whole.insert(whole.begin(), '0');
  if (part.size() % 2) part += '0';
  std::vector<int> pairs;
  for (size_t i = 0; i < whole.size(); i += 2) pairs.push_back((whole[i] - '0') * 10 + (whole[i + 1] - '0'));
  for (size_t i = 0; i < part.size(); i += 2) pairs.push_back((part[i] - '0') * 10 + (part[i + 1] - '0'));
  // The first pair's weight is 100^(exponent).
  int exponent = static_cast<int>(whole.size() / 2) - 1;
  size_t first = 0;
  while (first < pairs.size() && pairs[first] == 0) {
    first++;
    exponent--;
  }
  size_t end = pairs.size();
  while (end > first && pairs[end - 1] == 0) end--;
  if (first == end) return std::string(1, '\x80');
  // These limits keep the first byte within 129 to 255 for positive numbers and 0 to 127 for
  // negative ones, so neither meets the 0x80 of zero.
  if (end - first > 20 || exponent > 62 || exponent < -65 || (!negative && exponent < -64)) return std::string();
  std::string out;
  // 12.5 gives the pairs 12 and 50 with exponent 0, so the bytes 193, 13, 51; -12.5 gives 62, 89,
  // 51 and the closing 102.
  out += static_cast<char>(negative ? 62 - exponent : 193 + exponent);
  for (size_t i = first; i < end; i++) out += static_cast<char>(negative ? 101 - pairs[i] : pairs[i] + 1);
  if (negative && end - first < 20) out += static_cast<char>(102);
  return out;
}

}  // namespace tnspeer
