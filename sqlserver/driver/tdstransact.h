// Running the driver's own texts on the connection statement, and the end
// of a transaction on one connection or on every connection of an
// environment.
#pragma once
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

// Runs a text (length in UTF-16 units, -3: NUL-terminated) as a language
// request and reads its response with the wait given: the token stream's
// result (0, 1, ...), or -1.
int16_t ExecImmediate(StatementRecord* statement, const uint16_t* text, int length, uint16_t wait);

short SQLTransact(SQLHENV unused, SQLHDBC connection, SQLUSMALLINT completionType);
short SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType);

}  // namespace tdsw
