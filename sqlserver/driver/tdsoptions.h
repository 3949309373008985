// The session settings a statement's attributes need before it runs, the
// end of a request that cannot be finished, and the removal of particular
// diagnostics.
#pragma once
#include <stdint.h>

#include "tdsbuffers.h"
#include "tdshandles.h"

namespace tdsw {

// Sends in one batch the SET statements (and the transaction start) that
// differ from what the session has; 0, or the batch's result (-1 with the
// diagnostics on the statement).
int16_t CheckOptions(StatementRecord* statement, const uint16_t* text, int length, int skipTransactionTest);
// Whether a statement may prepare on the server now: 0 the connection is
// free, 1 another thread's statement holds it (prepare when it runs), -1 a
// statement of this thread holds it (20130 or 20152 posted).
int16_t PrepareWhileBusy(StatementRecord* statement);
// Creates a prepared statement's temporary procedure (TDS 4.2;
// procedureRequest holds its CREATE PROCEDURE text) and, once it exists,
// makes the statement's text the call of it; under TDS 7.0 runs the
// sp_prepare request on the connection's statement, keeps the handle and
// the columns its answer describes, and names sp_execute as the
// statement's procedure. *createdOut 1 when the procedure or handle exists. -1 (posted) when it may not be made now, and when
// SQLExecute's own attempt failed; a refusal while the text is prepared
// drops the server's errors and gives 0. A procedure left for later keeps
// procNameLength 0; one not made gets -1 and the statement runs as text.
int16_t InitSrvProc(StatementRecord* statement, ExtBuffer* procedureRequest, int* createdOut);
// After an execution that opened a server cursor: its first rowset when
// the cursor options ask for it, the type and concurrency the server chose
// held against those asked for. 0, 1 (20455 or 20456 posted), or the
// fetch's failure.
int16_t CheckCursorOpen(StatementRecord* statement);
// An execution's result with CheckCursorOpen's joined when the execution
// opened a server cursor.
int16_t CursorOpenResult(StatementRecord* statement, int16_t rc);
// Ends a half-sent or unread request: 0, or -1 when it could not be ended.
int16_t FlushStmt(StatementRecord* statement);
// The request sent and its response read (or, asynchronously, begun):
// 0, 1, 2 (still executing), 99 or -1.
int16_t SendAndRead(StatementRecord* statement, uint16_t wait);

// One entry of the connection's cache of user-defined types; an entry of
// user type 0 ends the list.
struct UserTypeEntry {
  int16_t userType;
  uint16_t name[129];
  uint8_t tdsType;
};
// Reloads the cache (connected connections only); textBuffer (at least 100
// units) receives the query text.
void RefreshUDTCache(ConnectionRecord* connection, uint16_t* textBuffer);

// The first record of the server message number goes; 0 when no record is
// left, -1 when records remain.
int RemoveError(void* handle, int32_t serverNumber);
// 1 when a record of the driver message id was removed, else 0.
int RemoveODBCError(void* handle, uint16_t messageId);

}  // namespace tdsw
