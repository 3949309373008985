// ODBC escapes in DB2's syntax: the helpers of the connection's 8-bit
// escape hook.
#pragma once
#include <cstdint>

#include "zustring.h"

// Driver message of a CONVERT to a type without a DB2 function.
const uint16_t DB2_MSG_CONVERT_TYPE = 6045;
// ODBC error of an escape without a form for the server, and its message.
const uint16_t DB2_ERR_NO_ESCAPE_FORM = 48;
const uint16_t DB2_MSG_NO_ESCAPE_FORM = 6022;

// 1 when the statement's opening (the hook's output so far) is a word
// other than INSERT after any blanks and opening parentheses, else 0:
// date and time literals are wrapped in DB2's functions there.
int canDateTimeFunctionBeAdded(ZuReplaceString* out);
// The interval code of the second token of the unread text (the first
// argument of a TIMESTAMPADD or TIMESTAMPDIFF list): SQL_TSI_FRAC_SECOND 1,
// SECOND 2, MINUTE 4, HOUR 8, DAY 16, WEEK 32, MONTH 64, QUARTER 128,
// YEAR 256; 0 for anything else.
uint16_t translateTimeInterval(ZuReplaceString* text);
