// Keyset-driven and static cursors over a server that only reads forward:
// the texts of the ROWID query and of the one-row select by ROWID, and the
// layout of the static spool.
//
// The spool's offsets are 32-bit: a static result whose spool would reach
// 4 GB fails its execution with error 2725 rather than record an offset
// that wrapped. A spool the file cannot take (a full disk, no temporary
// directory) ends the static cursor instead: the statement runs again
// forward-only with warnings 9 and 2.
#pragma once
#include <cstdint>

#include "zustringw.h"

// The driver's message of a static cursor given up for a forward-only one.
const uint16_t ORA_MSG_STATIC_ABANDONED = 6084;
// ROWIDs asked for per fetch of the ROWID query.
const uint32_t OR8_ROWID_BATCH = 2000;

// The ROWID query of a select: one space, "SELECT ROWID " and the text from
// its FROM on. 0 with the text in out; 1 when the select cannot be keyset
// driven (an aggregate or DISTINCT select list, no FROM, an ORDER BY by
// position); 2 when the text is no SELECT.
int or8RowIdQueryText(const unsigned short* text, uint32_t length, ZuStringW* out);
// The one-row select: one space, the text up to its first WHERE, GROUP BY,
// HAVING, ORDER BY or FOR UPDATE, " WHERE ROWID = :n1", and " FOR UPDATE"
// when the select had it. 0, or 1 when out cannot grow.
int or8KeysetSelectText(const unsigned short* text, uint32_t length, ZuStringW* out);
