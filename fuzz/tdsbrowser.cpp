// Before a SQL Server login: the browser service's reply (a UDP datagram
// from the network) searched for an instance's port, and the
// AlternateServers list of a connection string.
//
// Input: byte 0 bit 0 picks the list (1) or the reply (0). For the reply,
// the bytes up to the first line feed name the instance asked for (none:
// any) and the rest is the reply's text.
//
// Checks:
// - a port comes only from a whole "tcp" value, right behind that key in a
//   record whose ServerName/InstanceName pair names the instance, and fits
//   its 15 characters;
// - a list either parses into at least one address, none holding a blank
//   or separator unless it was quoted (and then no quote), or names a fault.
#include <cstring>
#include <string>
#include <vector>

#include "tdsfailover.h"

namespace {

std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t next = s.find(c, at);
    out.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return out;
    at = next + 1;
  }
}

bool sameCi(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

void reply(const std::string& in) {
  size_t feed = in.find('\n');
  const std::string instance = feed == std::string::npos ? std::string() : in.substr(0, feed);
  const std::string text = feed == std::string::npos ? in : in.substr(feed + 1);
  char port[32];
  memset(port, 0x55, sizeof port);
  const int found = tdsw::FindInstancePort(text.data(), text.size(), instance.c_str(), port);
  if (port[16] != 0x55) __builtin_trap();
  if (!found) {
    if (port[0]) __builtin_trap();
    return;
  }
  // The first record naming the instance must carry exactly this value.
  bool matched = false;
  const std::vector<std::string> tokens = split(text, ';');
  for (size_t i = 0; i < tokens.size() && !matched;) {
    size_t end = i;
    while (end < tokens.size() && !tokens[end].empty()) end++;
    std::vector<std::string> r(tokens.begin() + static_cast<long>(i), tokens.begin() + static_cast<long>(end));
    i = end + 1;
    if (r.size() < 4 || r[0] != "ServerName" || r[2] != "InstanceName") continue;
    if (instance.c_str()[0] && !sameCi(r[3], std::string(instance.c_str()))) continue;
    for (size_t k = 4; k + 1 < r.size(); k += 2)
      if (r[k] == "tcp") {
        if (r[k + 1] != port || r[k + 1].size() > 15) __builtin_trap();
        matched = true;
        break;
      }
    if (!matched) __builtin_trap();
  }
  if (!matched) __builtin_trap();
}

void list(const std::string& in) {
  const std::string text(in.c_str());
  std::vector<std::string> addresses;
  std::string offending;
  const uint16_t id = tdsw::ParseAlternateServers(text.c_str(), &addresses, &offending);
  if (id == 0) {
    if (addresses.empty()) __builtin_trap();
    for (const std::string& a : addresses) {
      // Quoted values hold no quote; unquoted ones no separator.
      const bool separators = a.find_first_of(" \t:,)") != std::string::npos;
      if (a.empty() || (separators && a.find('"') != std::string::npos)) __builtin_trap();
      if (separators && text.find("\"" + a + "\"") == std::string::npos) __builtin_trap();
    }
  } else if (id < tdsw::kMsgAlternateSyntax || id > tdsw::kMsgAlternateNoAddress) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    list(in);
  else
    reply(in);
  return 0;
}
