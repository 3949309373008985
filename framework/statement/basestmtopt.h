// The statement-attribute words of a statement, and the defaults of a
// connection's new statements.
#pragma once
#include <cstdint>

#include "baseodbc.h"

class BaseStatement;

// Words are 32-bit; the fetch bookmark pointer keeps its width.
struct BaseStmtOptions {
  enum : uint32_t { Async = 0x01, NoScan = 0x02, RetrieveData = 0x04, CursorChanged = 0x08, MetadataId = 0x10 };
  uint32_t maxLength = 0;
  uint32_t queryTimeout = 0;
  uint32_t maxRows = 0;
  uint32_t cursorType = SQL_CURSOR_FORWARD_ONLY;
  uint32_t concurrency = SQL_CONCUR_READ_ONLY;
  uint32_t savedConcurrency = 0;
  uint32_t rowsetSize = 1;
  uint32_t keysetSize = 0;
  uint32_t useBookmarks = SQL_UB_OFF;
  void* fetchBookmarkPtr = nullptr;
  uint32_t flags = RetrieveData;

  // 0 for an attribute it does not know.
  SQLULEN getOption(const BaseStatement* statement, SQLINTEGER attribute) const;
  void setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength, BaseStatement* statement);
};
