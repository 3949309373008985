// ODBC escape clauses ({d ...}, {fn ...}, {call ...}, {oj ...} and their
// "--(*...*)--" comment form): finding them, classifying them and handing
// their arguments to the driver's hooks, which write the server's syntax.
// Outer joins can be turned into comma joins for servers without ANSI
// joins.
#pragma once
#include <cstdint>

#include "basesql.h"
#include "zuscanner.h"
#include "zustring.h"
#include "zustringw.h"

class BaseConnection;

// What a hook is asked to expand.
enum EscapeType : int32_t {
  BASE_ESC_TIME = 0,
  BASE_ESC_DATE = 1,
  BASE_ESC_TIMESTAMP = 2,
  BASE_ESC_FUNCTION = 3,
  BASE_ESC_OUTER_JOIN = 4,
  BASE_ESC_LIKE_ESCAPE = 5,
  BASE_ESC_CALL = 6,
  BASE_ESC_RETURN_CALL = 7,
  // 7 plus the ODBC interval code: 8 YEAR ... 20 MINUTE TO SECOND.
  BASE_ESC_INTERVAL_YEAR = 8,
  BASE_ESC_INTERVAL_MINUTE_TO_SECOND = 20,
  BASE_ESC_BINARY = 21,
  BASE_ESC_L = 22
};

// The scalar function of a function escape (0: none recognised).
enum EscapeFunctionType : int32_t {
  BASE_FN_NONE = 0,
  BASE_FN_LOCATE = 10,
  BASE_FN_UCASE = 18,
  BASE_FN_LTRIM = 8,
  BASE_FN_LOCATE_2 = 67
};

// How the outer side of a rewritten join is marked.
enum BaseOuterJoinTypes : int32_t {
  BASE_OJ_PLUS = 0,        // "(+)" at every comparison
  BASE_OJ_STAR = 1,        // "*=" / "=*"
  BASE_OJ_OUTER = 2,       // ", OUTER ( inner table )"
  BASE_OJ_PLUS_FIRST = 3   // "(+)" at the first place only
};
enum BaseJoinTypes : int32_t { BASE_JOIN_NONE = 0, BASE_JOIN_LEFT = 1, BASE_JOIN_RIGHT = 2, BASE_JOIN_FULL = 3 };

// Driver messages of ODBC error 51.
enum : uint16_t {
  BASE_MSG_ESC_KEYWORD = 6005,
  BASE_MSG_ESC_UNCLOSED = 6021,
  BASE_MSG_OJ_FULL = 6022,
  BASE_MSG_ESC_VENDOR = 6028,
  BASE_MSG_ESC_DATE = 6029,
  BASE_MSG_ESC_TIME = 6030,
  BASE_MSG_ESC_TIMESTAMP = 6031,
  BASE_MSG_ESC_FEW_ARGUMENTS = 6040,
  BASE_MSG_ESC_EXTRA_TEXT = 6041,
  BASE_MSG_OJ_NO_JOIN = 6046,
  BASE_MSG_OJ_NO_ON = 6047,
  BASE_MSG_ESC_NO_FUNCTION = 6049
};
// WORKAROUNDS bit: only the first join of an {oj} escape is rewritten.
const uint32_t BASE_WA_FIRST_OUTER_JOIN_ONLY = 0x00040000;

// copyEscapeArgument flags, applied in this order.
enum : uint16_t {
  BASE_ARG_OPEN_FIRST = 0x01,  // "(" first
  BASE_ARG_COMMA = 0x10,       // ","
  BASE_ARG_PARENS = 0x02,      // "(" before and ")" after the argument
  BASE_ARG_SKIP = 0x20,        // the argument is not written
  BASE_ARG_CLOSE = 0x04,       // ")" last
  BASE_ARG_LAST = 0x08,        // nothing but the list's punctuation may be left
  BASE_ARG_KEEP = 0x40         // the argument stays unread for a later copy
};

// Next opener (kind 0 on entry; 1 comment form, 2 brace form on return) or
// the matching closer (kind 1 or 2 on entry), from *position. Quoted runs
// of the three quote characters (0: none) are passed over; a "?" outside
// them and outside escapes counts when markerCount is given. At the end
// kind becomes 0 and position stays.
void baseScanForEscape(const unsigned short* text, ZUSIZE_T length, const unsigned short quotes[3],
                       uint16_t* markerCount, ZUSIZE_T* position, uint16_t* kind);

// Reads the function name; 1 when the text ends before one (posted).
int baseDetermineFunction(ZuScannerW* scanner, ZuTokenW* token, EscapeFunctionType* function);

// The expansion of the default slot 23; see BaseConnection::expandEscapesW.
int baseExpandEscapesW(BaseConnection* connection, BaseInStringW* sql, unsigned int nativeSql, uint16_t* markerCount,
                       unsigned int* returnValueFlag, unsigned int* callKind);

// Moves argument index (from 1) of the escape's unread argument text into
// the replacement; *argLength shrinks by what was taken.
int baseCopyEscapeArgument(ZuReplaceStringW* out, ZUSIZE_T* argLength, uint16_t index, uint16_t flags);
int baseCopyEscapeArgument(ZuReplaceString* out, ZUSIZE_T* argLength, uint16_t index, uint16_t flags);

// The {oj} rewrite a driver's hook calls for kind 4: every outer join of
// the argLength units of join text is handed to the connection's join hook
// (slot 24) and the conditions merge into the statement's WHERE clause.
int baseProcessOuterJoinEscape(BaseConnection* connection, ZuReplaceStringW* out, ZUSIZE_T argLength,
                               BaseOuterJoinTypes style);
// The generic join hook (the default of slot 24).
int baseRewriteOuterJoin(BaseConnection* connection, ZuScannerW& scanner, ZuTokenW& joinToken, ZuReplaceStringW* out,
                         ZUSIZE_T* length, BaseOuterJoinTypes style, BaseJoinTypes join, const unsigned short* leftText,
                         uint16_t leftLength);

// Writes what was written since mark back in front of the unread text.
void baseGiveBack(ZuReplaceStringW* out, ZUSIZE_T mark);
// Room for at least n units between output and unread text, grown by half
// the text at a time so that many small rewrites stay linear.
int baseReserve(ZuReplaceStringW* out, ZUSIZE_T n);
