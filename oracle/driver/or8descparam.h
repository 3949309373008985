// Parameter description and the rewriting of procedure calls: the pieces
// that need no statement (argument names, the match against the described
// arguments, the walk to a marker) and the driver messages of the rewrite.
#pragma once
#include <cstdint>

#include "or8describe.h"
#include "or8parser.h"

// Driver messages of the call rules (after ODBC error 60).
enum : uint16_t {
  OR8_MSG_PARAM_NAME_ORDER = 1220,
  OR8_MSG_SECOND_RETURN_VALUE = 1221,
  OR8_MSG_PARAM_NAME_UNKNOWN = 1222,
  OR8_MSG_NO_RETURN_VALUE = 1223
};

// The answer SQLDescribeParam gives whenever nothing better is known.
const int16_t OR8_DEFAULT_PARAM_TYPE = 12;
const uint32_t OR8_DEFAULT_PARAM_SIZE = 999;

// A parameter name as it may enter a call: an identifier of letters,
// digits, _ $ and #, or one double-quoted identifier whose inner quotes
// are doubled. 0 with the name without its quotes (inner quotes single)
// in inner (room for length units) and *quoted set; 1 for anything else.
int or8CheckArgumentName(const unsigned short* name, uint32_t length, unsigned short* inner, uint32_t* innerLength,
                         int* quoted);

// The index of the described argument a checked name names: a quoted name
// exactly, another exactly first and then ignoring case; -1 for none.
int32_t or8MatchArgumentName(const ProcColInfo* info, const unsigned short* name, uint32_t length, int quoted);

// 1 when the parser's current argument is the marker :V<n> (and not a
// longer number beginning with its digits).
int or8AtMarker(const Or8Parser* parser, uint32_t n);
// 1 when the current argument begins with ":C" (a result-set placeholder).
int or8AtCursorPlaceholder(const Or8Parser* parser);
