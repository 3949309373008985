// Server cursors: when a statement runs through the server's cursor
// procedures, opening them, fetching rowsets into the bound buffers (the
// fetch engine serves plain result sets too), row status and bookmarks,
// positioned operations, cursor names and closing.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"
#include "tdsupper.h"

namespace tdsw {

// stateBits of the cursor layer.
enum : uint32_t {
  kStRetrievalOff = 0x80,
  kStCursorRequested = 0x400,
  kStCursorIsOpen = 0x800,
  kStCursorNamed = 0x3000,
  kStFromExtendedFetch = 0x8000,
  kStFromFetchScroll = 0x10000,
  kStTextPointerSettings = 0x80000,
  kStFetchRunning = 0x200000,
  kStRanWithoutCursor = 0x400000,
};

// Function codes of the callers.
enum : uint8_t {
  kFnInternal = 0,
  kFnFetch = 16,
  kFnExtendedFetch = 40,
  kFnSetPos = 42,
  kFnFetchScroll = 51,
  kFnBulkOperations = 54,
};

// Option slot of the cursor-options attribute (bit 2: the first rowset
// comes with the open).
enum { kAttrCursorOptions = 1230 };

// The mapping tables: cursor type to scroll option, fetch orientation to
// fetch type, operation to sp_cursor option. Indexes outside the tables
// map to 0.
uint32_t ScrollOption(unsigned cursorType);
uint32_t FetchType(unsigned orientation);
uint32_t PositionOption(unsigned operation);
// The row status of a cursor row's trailing status column (SQL_ROW_...);
// *restNoRow when the rest of the rowset has no rows. warned: the row
// posted a warning; fromFetchScroll: the rowset is SQLFetchScroll's.
uint16_t MapRowStatus(uint16_t wire, int warned, int fromFetchScroll, bool* restNoRow);
// A dotted name with each part quoted where it is not a plain identifier
// ("dbo.my table" -> "dbo.[my table]", "]" doubled) into out (room for
// 2 * units + 2 per part); the units written.
int QuoteQualifiedName(const uint16_t* name, int units, uint16_t* out);
// The concurrency option as sent for a concurrency (1 to 4).
uint32_t ConcurrencyOption(const ConnectionRecord* connection, unsigned concurrency);

// Whether the statement's attributes ask for a server cursor, and whether
// its text may run through one (SELECT not INTO, EXEC, EXECUTE, CALL).
bool IsCursorOn(StatementRecord* statement);
bool CheckCursorOn(StatementRecord* statement, const uint16_t* text, int length);
// 0, or -1 with 20178 for options the server cannot open.
int CheckCursorOptions(StatementRecord* statement);
// 1 when the text runs without a server cursor, 0 when the open request is
// queued, -1 (posted). A text with markers opens with typed values under
// 7.0 (the values of the statement's kept parameters); one whose values
// go into the text as literals runs without a cursor.
int16_t OpenCursor(StatementRecord* statement, const uint16_t* text, int length);
// Scroll and concurrency options and the row count behind an open request
// whose head (handle, text) is queued, then the parameter definitions of a
// text with markers when given; the statement marked for the open's
// answer. 0 or -1.
int16_t FinishCursorOpen(StatementRecord* statement, uint16_t wait, const uint16_t* definitions = nullptr,
                         int definitionUnits = 0);
// execFlags: the prepared handle is sp_cursorprepare's.
enum : uint32_t { kExecCursorPrepared = 0x1000 };
// sp_cursorprepare of the definitions and the statement text with @P
// names, with the scroll and concurrency options, into the request; the
// statement marked as prepared for a cursor. 0 or -1.
int16_t QueueCursorPrepare(StatementRecord* statement, const uint16_t* definitions, int definitionUnits,
                           const uint16_t* text, int textUnits, uint16_t wait);
// Test seam: the heads of parameterised opens built so far (a kept one
// sent again is not built).
unsigned CursorOpenBuildsForTesting();
// Whether an execution opens the cursor with sp_cursorexecute.
bool PreparedAsCursor(const StatementRecord* statement);
// A cursor-open request built elsewhere (the catalog functions) goes out:
// the outputs of its answer fill the cursor state.
void BeginCursorOpenReply(StatementRecord* statement);


// The queued cursor request out, its answer read to its first stop. An
// asynchronous statement gets 2 while the server has not answered; the
// same function code resumes the call (no new request is sent then), a
// cancel or the query timeout ends it (20160, 20179). Code 0 always waits.
int16_t ExecRPCImmediate(StatementRecord* statement, uint8_t functionCode);
// Whether a call of this function is pending asynchronously.
bool ResumesAsyncCall(const StatementRecord* statement, uint8_t functionCode);

// The fetch engine. rowsFetched and rowStatus may be null.
short FetchScroll(StatementRecord* statement, int orientation, SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus,
                  SQLLEN offset, uint8_t functionCode);
int16_t FetchRows(StatementRecord* statement, uint32_t startRow, SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus,
                  int drainRest, uint8_t functionCode);
// SQLFetch on a statement with an open server cursor.
short CursorFetch(StatementRecord* statement);
// Row number of the current row and the cursor's row count (-1 unknown).
int GetRowInfo(StatementRecord* statement, uint32_t* rowNumber, int32_t* rowCount);
int16_t SetPos(StatementRecord* statement, unsigned row, unsigned operation, int batched, uint8_t functionCode);
// sp_cursorclose; the cursor state cleared. 0 or -1.
int16_t CloseCursor(StatementRecord* statement);
// The busy-owner rule's server-cursor test: the owner's statement runs on
// a server cursor (one is open, or its open is on the way), so its
// conversation does not keep another statement off the connection.
bool RunsOnServerCursor(const StatementRecord* owner);
// Queues sp_cursoroption for a text, ntext or image column of the open
// cursor: its rows bring the text pointer only (pointerOnly) or the value;
// the next request carries it. 0 or -1.
int16_t SetTxtPtrFlag(StatementRecord* statement, unsigned column, int pointerOnly);
// SQLGetData's re-read of the current row of the open cursor so that the
// column's value comes in the stream: a refresh the connection is still
// reading is cancelled first, a column fetched as a text pointer gets its
// value back. The row is then positioned at its first column. 0 or -1.
int16_t RereadRowForGetData(StatementRecord* statement, unsigned column);
// Test seam: the counter behind generated cursor names.
uint32_t NextCursorNumberForTesting();

// A positioned update or insert value's parameter name: "@" and the
// column's name.
void PositionedValueName(StatementRecord* statement, unsigned column, uint16_t name[130]);
// A positioned operation whose row call data at execution completed: the
// request sent (a batch's further rows written first) and the answer read,
// as SQLSetPos ends; 99 when a further row waits for data, 2 while an
// asynchronous statement's answer has not come. A call of functionCode
// pending asynchronously is resumed (its row and operation are the
// statement's; the arguments are not used then).
int16_t ContinuePositionedOperation(StatementRecord* statement, unsigned row, unsigned operation, int batched,
                                    uint8_t functionCode);
// A row a positioned insert added: its number in the cursor into the bound
// bookmark column of its rowset row (1-based), length 4; the highest
// bookmark handed out follows.
void GiveNewRowBookmark(StatementRecord* statement, uint32_t row, int32_t bookmark);

short SQLFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset);
short SQLExtendedFetch(SQLHSTMT statement, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                       SQLUSMALLINT* rowStatus);
short SQLSetPos(SQLHSTMT statement, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
short SQLBulkOperations(SQLHSTMT statement, SQLSMALLINT operation);
short SQLSetScrollOptions(SQLHSTMT statement, SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSize);
short SQLSetCursorNameWide(SQLHSTMT statement, const uint16_t* name, SQLSMALLINT length);
short SQLGetCursorNameWide(SQLHSTMT statement, uint16_t* buffer, SQLSMALLINT bufferLength, SQLSMALLINT* length);

}  // namespace tdsw
