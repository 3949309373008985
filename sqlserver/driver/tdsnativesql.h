// The text a statement would send, for the application (SQLNativeSql), the
// statement separators some servers cannot take, and whether the data
// source is read-only.
#pragma once
#include <sql.h>
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

// Every ";" outside quoted strings, [names] and comments becomes a blank,
// except one directly followed by a digit (a procedure group number).
void StripStmtSeparators(uint16_t* text, int units, int reserved);

// The insertions and escapes of the text applied as for an execution;
// lengths in UTF-16 units. SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (truncated)
// or SQL_ERROR.
SQLRETURN SQLNativeSqlWide(SQLHDBC connection, const uint16_t* text, SQLINTEGER length, uint16_t* buffer,
                           SQLINTEGER bufferLength, SQLINTEGER* lengthOut);

// SQL_DATA_SOURCE_READ_ONLY of the connection: *readOnly 1 for "Y", else 0
// (set only when the answer came); the SQLGetInfoW result.
SQLRETURN IsDataBaseReadOnly(SQLHDBC connection, int* readOnly);

}  // namespace tdsw
