// The SQLSTATE a diagnostic reports, as text.
#pragma once
#include <string>

#include "zuerror.h"

inline std::string stateOf(ZuError* e) {
  unsigned short s[6] = {};
  e->effectiveState(s);
  std::string out;
  for (int i = 0; i < 5 && s[i]; i++) out += static_cast<char>(s[i]);
  return out;
}
