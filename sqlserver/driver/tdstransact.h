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
// The same for an RPC request already in the wire's form (packet type 3).
int16_t ExecRPCImmediate(StatementRecord* statement, const void* request, int32_t bytes, uint16_t wait);

short SQLTransact(SQLHENV unused, SQLHDBC connection, SQLUSMALLINT completionType);
short SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType);

}  // namespace tdsw

namespace tdsw {

// The set-up batch's changes of database and language: 0, 1 (a warning:
// 20403 or 20404 when not strict) or -1 (the diagnostics on the
// connection).
int16_t ChangeDatabase(ConnectionRecord* connection, const uint16_t* database, int strict);
int16_t ChangeLanguage(ConnectionRecord* connection, const uint16_t* language, int strict);
// "set language " and the name: as it stands when it is a plain identifier
// (letters, digits, "_"), else bracket-quoted with "]" doubled. output
// holds 2 * 128 + 16 units.
void BuildSetLanguage(ConnectionRecord* connection, const uint16_t* language, uint16_t* output);

}  // namespace tdsw

namespace tdsw {

// Every attribute slot the application did not set back to its default;
// the owned texts among them are freed.
void ResetOptions(ConnectionRecord* connection);
// Refused (20131) while a manual-commit transaction is open; drops the
// kept temporary procedures, closes the server connection and the
// statements.
short SQLDisconnect(SQLHDBC connection);

}  // namespace tdsw
