// ODBC escape clauses in Oracle's syntax: the connection's two escape hooks
// live in or8escape.cpp; these are their messages and the pieces tests and
// the fuzz target reach.
#pragma once
#include <cstdint>

#include "baseescape.h"

// Driver message of ODBC error 51: a CONVERT target type without an Oracle
// form (its name, or nothing when the escape names none, is the parameter).
enum : uint16_t { OR8_MSG_CONVERT_TYPE = 6045 };
// ODBC error of a TIMESTAMPADD/TIMESTAMPDIFF interval Oracle has no
// arithmetic for.
enum : uint16_t { OR8_ERR_INTERVAL_UNSUPPORTED = 102 };

// The "(+)" form of one join condition: " (+)" behind the operand in front
// of each AND, OR and the end (LEFT) or of each comparison (RIGHT), inside
// closing parentheses, never behind a marker or an integer. 0, or 1 when
// out cannot grow (posted).
int or8MarkJoinCondition(const unsigned short* text, ZUSIZE_T length, BaseJoinTypes join, ZuStringW* out);
