// Numbers of the connection attributes, ODBC errors and driver messages of
// the attribute, transaction and translation calls.
#pragma once
#include <cstdint>

// Attributes beyond the manager's headers.
enum : int32_t {
  BASE_ATTR_ANSI_APP = 115,
  BASE_ATTR_MODIFY_SQL = 1043,
  BASE_ATTR_APP_TEXT_FORM = 1061,
  BASE_ATTR_DRIVER_TEXT_FORM = 1062,
  BASE_ATTR_ENLIST = 1208,
  BASE_ATTR_ENLIST_2 = 1209
};

enum : uint16_t {
  BASE_ERR_ATTR_NOT_NOW = 68,
  BASE_ERR_DESCRIPTOR_ATTRIBUTE = 84,
  BASE_WARN_SAVED_ATTRIBUTE = 109,
  BASE_ERR_TRANSLATION_LIBRARY = 112
};

enum : uint16_t {
  BASE_MSG_TRANSLATION_FAILED = 6024,
  BASE_MSG_TRANSLATION_LENGTH = 6025,
  BASE_MSG_AUTOCOMMIT_COMMITTED = 6048,
  BASE_MSG_STMT_LIMIT = 6067
};

#if !WD_BASE_UTF16
// The connection attributes whose values the 8-bit build's SQLSetConnectAttrW
// converts as text (framework/narrow/baseattr8.cpp): a null value is refused
// with error 66 (HY009).
const uint16_t BASE_ERR_NULL_VALUE = 66;
bool baseNarrowStringAttribute(int32_t attribute);
#endif
