// SQL type classes the fetch plan and get data both decide on.
#pragma once
#include <cstdint>

#include "baseodbc.h"

// The SQL types the long-data road streams.
inline bool baseIsCharacterOrBinary(int16_t t) {
  switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return true;
    default:
      return false;
  }
}

// The statement's cursor mask bit for bookmarks the framework keeps.
const uint32_t kBaseMaskFrameworkBookmarks = 1u << 22;
