// The logon's messages and limits.
#pragma once
#include <cstdint>

#include "zutypes.h"

enum : uint16_t {
  OR8_MSG_SERVER_TOO_OLD = 1210,
  OR8_MSG_SID_AND_SERVICE = 1219,
  OR8_MSG_RETRIES_EXHAUSTED = 1229,
  OR8_MSG_ENTRY_INCOMPLETE = 1230,
  OR8_MSG_LATER_ATTEMPT = 1231,
  OR8_MSG_SERVER_AND_HOST = 1233,
  // The logon prompt was cancelled or could not be shown.
  OR8_MSG_NO_LOGON_DIALOG = 1239,
  OR8_MSG_USER_TOO_LONG = 1240,
  OR8_MSG_NOT_ENOUGH_TO_CONNECT = 6013,
  OR8_MSG_NO_DESCRIPTION = 12754,
};
// ODBC error of a time-out (HYT00).
enum : uint16_t { OR8_ERR_TIMEOUT = 103 };
// A new heap copy of n UTF-16 units and a terminator; null after posting
// the memory error.
unsigned short* or8CopyUnits(const unsigned short* text, ZUSIZE_T n);

// The longest logon user, in UTF-16 units.
const uint32_t kOr8MaxUserUnits = 255;
