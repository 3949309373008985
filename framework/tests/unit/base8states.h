// The SQLSTATEs of a handle's diagnostic records, for the 8-bit build's
// entry tests.
#pragma once
#include <string>

#include "baseerr.h"

// The records' SQLSTATEs in order, comma-separated ("" without records).
inline std::string base8States(SQLSMALLINT handleType, void* handle) {
  std::string all;
  for (SQLSMALLINT r = 1;; r++) {
    SQLWCHAR s[6] = {};
    if (!SQL_SUCCEEDED(baseSQLGetDiagRecW(handleType, handle, r, s, nullptr, nullptr, 0, nullptr))) return all;
    all += all.empty() ? "" : ",";
    for (SQLWCHAR* p = s; *p; p++) all += static_cast<char>(*p);
  }
}
