// The XA open string and the AlternateServers value of the failover: the
// input's first line is read as an open string by the XA connection; the
// rest is written as the AlternateServers value of a data source in a
// private ODBCINI32 file, read back as the failover reads it and split into
// its entries.
//
// Checks:
// - the open string parses to 0 or -1; after 0 every text value is a slice
//   of the input that holds no "+" (a "+" always ends a value), the account
//   only when it began with "P/";
// - every entry's values are slices inside the value read back, none holds
//   ":" or ",", an entry is well formed only with a host and a SID or a
//   service name, and there are no more entries than commas plus one.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "or8xa.h"
#include "or8xatrace.h"
#include "zuini.h"

namespace {

void checkValue(const unsigned short* v, const std::u16string& text, const char* what) {
  if (!v) return;
  std::u16string s;
  for (; *v; v++) s += static_cast<char16_t>(*v);
  FUZZ_CHECK(s.find(u'+') == std::u16string::npos, std::string(what) + " holds a +: " + fuzz::show(s));
  FUZZ_CHECK(text.find(s) != std::u16string::npos, std::string(what) + " is not in the text: " + fuzz::show(s));
}

void checkSlice(const std::string& value, size_t at, size_t length, const char* what) {
  if (!length) return;
  FUZZ_CHECK(at <= value.size() && length <= value.size() - at, std::string(what) + " past the value");
  const std::string s = value.substr(at, length);
  FUZZ_CHECK(s.find_first_of(":,") == std::string::npos, std::string(what) + " holds a separator: " + fuzz::show(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  const std::string info = in.line();
  const std::string alternates = in.rest();

  const std::u16string text = fuzz::wide(info);
  {
    TTCXaServer xa(1, 1);
    FUZZ_CHECK(xa.prepare() == 0, "prepare");
    const int rc = xa.evaluateXaInfo(reinterpret_cast<const unsigned short*>(text.data()),
                                     static_cast<uint32_t>(text.size()));
    FUZZ_CHECK(rc == 0 || rc == -1, "result " + std::to_string(rc));
    if (rc == 0) {
      checkValue(xa.connData.hostName, text, "HostName");
      checkValue(xa.connData.portNumber, text, "PortNumber");
      checkValue(xa.connData.sid, text, "Sid");
      checkValue(xa.connData.serviceName, text, "ServiceName");
      checkValue(xa.connData.userName, text, "user");
      checkValue(xa.connData.password, text, "password");
      checkValue(xa.dataSource, text, "DataSource");
      FUZZ_CHECK(xa.tmKind >= 0 && xa.tmKind <= 9 && xa.tmKind != 2, "K " + std::to_string(xa.tmKind));
    }
    char masked[512];
    or8XaMaskPassword(info.c_str(), masked, sizeof masked);
  }

  static const std::string ini = [] {
    std::string f = fuzz::home() + "/odbc32.ini";
    setenv("ODBCINI32", f.c_str(), 1);
    return f;
  }();
  FILE* f = fopen(ini.c_str(), "wb");
  if (!f) return 0;
  fprintf(f, "[ds]\nAlternateServers=");
  fwrite(alternates.data(), 1, alternates.size(), f);
  fprintf(f, "\n");
  fclose(f);
  char value[2048] = {0};
  zuGetPrivateProfileString("ds", "AlternateServers", "", value, sizeof value, ini.c_str());
  const std::string v(value, strnlen(value, sizeof value));
  size_t commas = 0;
  for (char c : v) commas += c == ',';
  size_t pos = 0, entries = 0;
  Or8XaAlternate a;
  while (or8XaNextAlternate(v.data(), v.size(), &pos, &a)) {
    entries++;
    FUZZ_CHECK(entries <= commas + 1, "more entries than commas allow");
    FUZZ_CHECK(pos <= v.size(), "position past the value");
    checkSlice(v, a.host, a.hostLength, "host");
    checkSlice(v, a.port, a.portLength, "port");
    checkSlice(v, a.sid, a.sidLength, "sid");
    checkSlice(v, a.service, a.serviceLength, "service");
    if (a.wellFormed) FUZZ_CHECK(a.hostLength && (a.sidLength || a.serviceLength), "well formed without its values");
  }
  return 0;
}
