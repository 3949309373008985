// The statement layer's shared pieces: the entry discipline of every
// statement function, and the helpers that name procedures and cursors and
// build the database change.
#pragma once
#include <stdint.h>

#include "tdshandles.h"
#include "tdsupper.h"

namespace tdsw {

// Held for a whole ODBC call on a statement: waits while a cancel works on
// it, and clears the statement's diagnostics.
class StatementEntry {
 public:
  // clearDiagnostics: a call of the application's own clears the
  // statement's records; the driver's own walks (a transaction end) keep
  // them.
  explicit StatementEntry(StatementRecord* statement, bool clearDiagnostics = true);
  ~StatementEntry();
  StatementEntry(const StatementEntry&) = delete;
  StatementEntry& operator=(const StatementEntry&) = delete;

 private:
  StatementRecord* statement_;
};


// SQLFreeStmt(SQL_CLOSE) as a transaction end runs it on each statement of
// the connection: the statement's diagnostics stay the application's.
short CloseForTransactionEnd(StatementRecord* statement);

// Test seam: called inside the entry, after the wait for a cancel.
void SetStatementEntryHookForTesting(void (*hook)(StatementRecord*));

// "use " and the database name, bracket-quoted ("]" doubled) unless quoted
// identifiers are on (then double-quoted, '"' doubled), and the character
// set query of the server's version; output holds 2 * length + 400 units.
// 0 when the text cannot be built.
int BuildUse(ConnectionRecord* connection, const uint16_t* databaseName, int length, uint16_t* output);
// A new temporary-procedure name (33 units with the terminator): "odbc#",
// the identifier characters of the user name, the process-wide counter in
// hexadecimal.
void CreateUniqueIdentifier(ConnectionRecord* connection, uint16_t* output, int16_t* lengthOut);
int IsValidIdentifier(ConnectionRecord* connection, const uint16_t* text, int length);
// Keeps a procedure name to drop at disconnect, whole (up to 32 units);
// 0, or -1 when memory fails.
int KeepProcedureForDrop(ConnectionRecord* connection, const uint16_t* name);
enum { kProcedureNameUnits = 33 };
// Removes the statement's temporary procedure (TDS 4.2: "drop proc", or the
// name kept for the disconnect when that cannot run) or its prepared handle
// (sp_unprepare) from the server; the connection's transaction bit stays.
void DropStoredProc(StatementRecord* statement);

// 0 while the statement owns its connection's conversation (it is the busy
// owner and the busy bit is set), else 1.
int IsConnectionNotBusyWithMe(StatementRecord* statement);
// The one writing primitive of the request builders: appended to extBuffer
// when one is given (untranslated), else queued into the statement's
// request as packets of packetType. 0 or -1 (posted).
int QueueIt(StatementRecord* statement, ExtBuffer** extBuffer, const void* bytes, int32_t count, uint16_t wait,
            uint8_t packetType);

}  // namespace tdsw
