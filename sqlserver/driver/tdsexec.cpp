#include "tdsexec.h"

#include "tdsipdfill.h"

#include <string.h>

#include "tdsattr.h"
#include "tdsbuffers.h"
#include "tdsconvert.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdataexec.h"
#include "tdsdescribe.h"
#include "tdscolumns.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsgetdata.h"
#include "tdsipdfill.h"
#include "tdslex.h"
#include "tdsoptions.h"
#include "tdspacket.h"
#include "tdsparam.h"
#include "tdsstatement.h"
#include "tdsstrelem.h"
#include "tdstextptr.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint32_t { kStServerCursor = 0x800, kStDataAtExec = 0x100 };

// An asynchronous read returns when the bytes have not arrived.
uint16_t noWaitMode(uint16_t wait) { return wait == kNoWait ? kStreamNoWait : 0; }

uint16_t queryTimeout(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

void forgetRow(StatementRecord* s) {
  s->nextColumn = 0;
  s->currentRow = 1;
  s->fetchRowIndex = 0;
  s->colBytesLeft = s->colPadLeft = s->colBytesGiven = 0;
  s->rowsEnded = 0;
  s->stateBits &= ~(kStColumnDone | kStRowPositioned | kStRowReread | kStColumnUnread);
  // The connection's column mark is its reader's: another statement may be reading.
  if (s->connection->busyOwner.load(std::memory_order_relaxed) == s) s->connection->colNumber = 0;
}

// Text through the insertions into a fresh buffer and out as one language
// request, each parameter set's values in place of the markers (the sets
// separated by blanks); the response read to its first stop.
}  // namespace

int16_t ExecLanguage(StatementRecord* s, const uint16_t* text, int length, const ParamValue* params, unsigned count,
                     unsigned sets, int insertions) {
  ConnectionRecord* c = s->connection;
  ExtBuffer* buffer = nullptr;
  if (CreateExtBuffer(s, &buffer, static_cast<uint32_t>(2 * length + 48), 100) != 0) return -1;
  int copied = insertions == 1 ? DoInsertions(s, c, &buffer, text, length)
                               : WriteToExtBuffer(s, &buffer, text, 2L * length, 1);
  if (copied != 0) {
    SQLFreeMemory(s, buffer);
    return -1;
  }
  // The values stay with the statement for the checks of calls, the RPC
  // forms and the values that come back; the translation reads the first
  // set's.
  if (sets == 0) sets = 1;
  s->paramSetCount = sets;
  s->currentParamSet = 1;
  s->paramSetsSucceeded = 0;
  SQLFreeMemory(s, s->refusedSets);
  s->refusedSets = nullptr;
  if (KeepCallParams(s, params, count, sets) != 0) {
    SQLFreeMemory(s, buffer);
    return -1;
  }
  // A call of a parameter array is translated again for each later set:
  // the text as it stands before its escapes are translated.
  ExtBuffer* untranslated = nullptr;
  if (insertions && sets > 1) {
    if (CreateExtBuffer(s, &untranslated, static_cast<uint32_t>(buffer->used + 2), 100) != 0 ||
        WriteToExtBuffer(s, &untranslated, buffer->data(), static_cast<long>(buffer->used), 0) != 0) {
      SQLFreeMemory(s, untranslated);
      SQLFreeMemory(s, buffer);
      return -1;
    }
  }
  // ODBC escapes become the server's own SQL before anything goes out (a
  // prepared text had them translated when it was prepared); the request
  // and return value of an earlier call go first, also when escapes are not
  // scanned.
  BeginCallTranslation(s);
  const int substituted = insertions ? DoSubstitutions(s, c, &buffer) : 0;
  if (substituted < 0) {
    SQLFreeMemory(s, untranslated);
    SQLFreeMemory(s, buffer);
    return -1;
  }
  const uint16_t* processed = reinterpret_cast<const uint16_t*>(buffer->data());
  int units = static_cast<int>(buffer->used / 2);
  int markers = CountMarkers(processed, units, nullptr);
  if (!(s->stateBits & kPrepared)) s->markerCount = static_cast<uint16_t>(markers);
  if (markers > 0 && (!params || count < static_cast<unsigned>(markers))) {
    SQLFreeMemory(s, untranslated);
    SQLFreeMemory(s, buffer);
    PostSQLError(s, kMsgParameterUnbound);
    return -1;
  }
  if (IsStmtNotInTrans(c, processed, units)) s->execFlags |= 0x0004;
  forgetRow(s);
  if (sets > 1) {
    s->execFlags |= 0x0800;
    s->rowCount = -1;
  }
  uint16_t wait = queryTimeout(s);
  int16_t rc = 0;
  int16_t info = substituted == 1 ? 1 : 0;
  static const uint16_t kBlank = ' ';
  // A call escape became an RPC request; text with markers of one set goes
  // as an RPC with typed values.
  const bool callRpc = insertions && HoldsCallRequest(s);
  // One set of values may run through a server cursor.
  const int16_t cursor = !callRpc && sets == 1 ? OpenCursor(s, processed, units) : 1;
  if (cursor == -1) {
    SQLFreeMemory(s, untranslated);
    SQLFreeMemory(s, buffer);
    return -1;
  }
  const bool paramRpc = cursor == 1 && !callRpc && UsesParamRpc(s, static_cast<unsigned>(markers), sets);
  if (cursor == 0) {
    s->currentParamSet = 1;
  } else if (callRpc) {
    s->currentParamSet = 1;
    ExtBuffer* request = s->substitutedText;
    rc = queuepacket_stmt(c, s, request->data(), static_cast<int32_t>(request->used), wait, 3) == 0 ? 0 : -1;
    // Each later set: the call built again from its values, behind the
    // separator.
    for (unsigned set = 2; set <= sets && rc == 0 && untranslated; ++set) {
      s->currentParamSet = set;
      ExtBuffer* again = nullptr;
      if (CreateExtBuffer(s, &again, static_cast<uint32_t>(untranslated->used + 2), 100) != 0 ||
          WriteToExtBuffer(s, &again, untranslated->data(), static_cast<long>(untranslated->used), 0) != 0) {
        SQLFreeMemory(s, again);
        rc = -1;
        break;
      }
      BeginCallTranslation(s);
      int r = DoSubstitutions(s, c, &again);
      SQLFreeMemory(s, again);
      if (r < 0 || !HoldsCallRequest(s)) {
        // The values of every set were checked before the first went.
        if (r >= 0) PostSQLError(s, kMsgParameterUnbound);
        rc = -1;
        break;
      }
      if (r == 1) info = 1;
      static const unsigned char kSeparator = 0x80;
      request = s->substitutedText;
      rc = queuepacket_stmt(c, s, &kSeparator, 1, wait, 3) == 0 &&
                   queuepacket_stmt(c, s, request->data(), static_cast<int32_t>(request->used), wait, 3) == 0
               ? 0
               : -1;
    }
    if (rc != 0) s->requestUsed = 0;
  } else if (paramRpc) {
    s->currentParamSet = 1;
    rc = QueueParamRpc(s, processed, units, static_cast<unsigned>(markers));
    if (rc == 1) {
      info = 1;
      rc = 0;
    }
    if (rc != 0) s->requestUsed = 0;
  }
  int at = 0;
  unsigned marker = 0;
  // Sets the application marks as ignored are not sent; the token stream
  // marks them unused.
  const SQLUSMALLINT* operations = sets > 1 && s->apd ? s->apd->arrayStatusPointer : nullptr;
  bool queued = false;
  unsigned refused = 0;
  for (unsigned set = 1; set <= sets && rc == 0 && cursor == 1 && !callRpc && !paramRpc; ++set) {
    if (operations && operations[set - 1] == SQL_PARAM_IGNORE) continue;
    s->currentParamSet = set;
    const uint32_t setStart = s->requestUsed;
    if (queued) rc = QueueLanguageText(s, &kBlank, 1, wait);
    if (rc != 0) break;
    if (markers == 0) {
      rc = QueueLanguageText(s, processed, units, wait);
    } else {
      at = 0;
      marker = 0;
      int warned = 0;
      s->valueRefused = 0;
      rc = QueueTextWithParamsFrom(s, processed, units, params + static_cast<size_t>(set - 1) * count,
                                   static_cast<unsigned>(markers), wait, &at, &marker, &warned);
      if (warned) info = 1;
      if (rc == -1 && s->valueRefused && sets > 1) {
        // A value of this set was refused (posted for its row): the set's
        // text goes, the set fails alone and the others go on.
        s->requestUsed = setStart;
        s->execFlags &= ~kExecCommaHeld;
        s->heldBlanks = 0;
        if (!s->refusedSets) s->refusedSets = static_cast<uint8_t*>(SQLAllocateMemory(s, sets));
        if (!s->refusedSets) break;
        s->refusedSets[set - 1] = 1;
        if (s->ipd.arrayStatusPointer) s->ipd.arrayStatusPointer[set - 1] = SQL_PARAM_ERROR;
        ++refused;
        rc = 0;
        continue;
      }
    }
    queued = true;
  }
  if (rc == kParamNeedData) {
    // Data at execution comes with SQLParamData and SQLPutData: the text
    // and the values wait with the statement.
    rc = KeepDataAtExec(s, processed, units, params, count, sets, static_cast<unsigned>(markers), at, marker, info);
    SQLFreeMemory(s, untranslated);
    SQLFreeMemory(s, buffer);
    if (rc != kParamNeedData) s->requestUsed = 0;
    return rc;
  }
  SQLFreeMemory(s, untranslated);
  SQLFreeMemory(s, buffer);
  // A request that failed while it was written never goes, nor stays for
  // the next one.
  if (rc == -1) s->requestUsed = 0;
  s->currentParamSet = 1;
  // Leading ignored sets are unused, refused ones failed already; the
  // first set sent takes the first status.
  uint32_t lastRefused = 0;
  while (s->currentParamSet <= sets) {
    const uint32_t set = s->currentParamSet;
    if (s->refusedSets && s->refusedSets[set - 1]) {
      lastRefused = set;
    } else if (operations && operations[set - 1] == SQL_PARAM_IGNORE) {
      if (s->ipd.arrayStatusPointer) s->ipd.arrayStatusPointer[set - 1] = SQL_PARAM_UNUSED;
    } else {
      break;
    }
    ++s->currentParamSet;
  }
  if (rc == 0 && (operations || refused) && !queued) {
    // Every set ignored or refused: nothing to send.
    s->requestUsed = 0;
    s->currentParamSet = 1;
    if (s->ipd.rowsProcessedPointer) *s->ipd.rowsProcessedPointer = lastRefused;
    return refused ? -1 : info ? 1 : 0;
  }
  if (rc == 0) rc = SendAndRead(s, wait);
  if (rc == 0 && (info || refused)) rc = 1;
  return rc;
}

int CheckTextForExecution(StatementRecord* s, const uint16_t* text, SQLINTEGER length, int* unitsOut) {
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    PostSQLError(s, kMsgSequenceError);
    return -1;
  }
  if ((s->stateBits & (kStServerCursor | kStDataAtExec)) || !IsConnectionNotBusyWithMe(s)) {
    PostSQLError(s, kMsgBusyWithOwnResults);
    return -1;
  }
  int units = !text ? -1 : length == SQL_NTS ? static_cast<int>(unistrlen(text)) : static_cast<int>(length);
  if (units < 0) {
    PostSQLError(s, 20165);
    return -1;
  }
  *unitsOut = units;
  return 0;
}

void CleanUpWithMode(StatementRecord* s, uint32_t mode) {
  // A prepared text that goes takes its server-side procedure or handle.
  if (!(mode & kKeepPrepared) && (s->procNameLength > 0 || s->preparedHandle != 0)) DropStoredProc(s);
  uint32_t saved = s->stateBits & 0xF;
  s->stateBits = (s->stateBits & ~0xFu) | mode;
  CleanUphStmt(s, 1);
  s->stateBits = (s->stateBits & ~0xFu) | saved;
}

short FinishExecution(StatementRecord* s, int16_t rc) {
  ConnectionRecord* c = s->connection;
  bool odbc2 = c->connFlags & kConnOdbc2;
  if (rc == 0 || rc == 1) {
    if (s->resultKind == 1) {
      s->columnsDescribed = 1;
    } else if (s->rowCount == 0 && s->currentCommand != 125 && s->currentCommand != 126 && !odbc2 && rc == 0) {
      rc = 100;
    }
  } else if (rc == -1 && !IsConnectionNotBusyWithMe(s) && !odbc2) {
    // Further results follow the failed one.
    rc = 1;
  }
  c->netFlags &= ~(kNetInfoPosted | kNetErrorSeen);
  return toSql(rc);
}

namespace {

// The body of a direct execution under the statement's entry.
short execDirect(StatementRecord* s, const uint16_t* text, SQLINTEGER length, const ParamValue* params,
                 unsigned count, unsigned sets) {
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction == 11) return AsyncExec(s, 11);
  int units = 0;
  if (CheckTextForExecution(s, text, length, &units) != 0) return SQL_ERROR;
  // A direct execution forgets what the last one left.
  CleanUpWithMode(s, 0x3);
  s->execFlags &= ~0x0B04u;
  // The session settings the attributes ask for go first.
  if (s != s->connection->connectionStatement && CheckOptions(s, text, units, 0) == -1) return SQL_ERROR;
  ParamValue* bound = nullptr;
  if (!params) {
    // The parameters the application bound.
    const unsigned markers = static_cast<unsigned>(CountMarkers(text, units, nullptr));
    if (GatherBoundParams(s, &bound, &count, &sets, markers) != 0) return SQL_ERROR;
    params = bound;
  }
  // Long values at execution may go through text pointers: the statement
  // then ran already and waits for them.
  int textptrs = DoTextptrs(s, text, units, params, count, sets);
  if (textptrs != 0 || (s->execFlags & 0x0008)) {
    SQLFreeMemory(s, bound);
    return textptrs == 0 ? SQL_NEED_DATA : textptrs == 100 ? SQL_NO_DATA : SQL_ERROR;
  }
  short rc = FinishExecution(s, CursorOpenResult(s, ExecLanguage(s, text, units, params, count, sets, 1)));
  SQLFreeMemory(s, bound);
  return rc;
}

}  // namespace

int16_t QueueLanguageText(StatementRecord* s, const uint16_t* text, int units, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  if (units <= 0) return 0;
  if (c->tdsVersion != 0x42) return queuepacket_stmt(c, s, text, 2 * units, wait, 1) == 0 ? 0 : -1;
  // Small pieces (literals, separators) stay on the stack.
  char local[256];
  int room = 4 * units + 1;
  char* narrow = room <= static_cast<int>(sizeof local) ? local : static_cast<char*>(SQLAllocateMemory(s, room));
  if (!narrow) return -1;
  int n = FastWideCharToMultiByte(c, s, c->clientConverter, text, units, narrow, room);
  int16_t rc = n < 0 ? -1 : queuepacket_stmt(c, s, narrow, n, wait, 1);
  if (n < 0) PostSQLError(s, 20205);
  if (narrow != local) SQLFreeMemory(s, narrow);
  return rc == 0 ? 0 : -1;
}

int CountMarkers(const uint16_t* text, int length, uint16_t* segments) {
  int count = 0;
  int at = 0;
  while (at <= length) {
    int i = IndexChar2('?', text + at, length - at, 0, 0);
    int segment = i;
    // A segment behind a marker that opens with "=" (a return value) is one
    // shorter.
    if (count > 0 && segment > 0 && text[at] == '=') --segment;
    if (segments) segments[count] = static_cast<uint16_t>(segment);
    if (at + i >= length) break;
    ++count;
    at += i + 1;
  }
  return count;
}

int16_t DiscardResults(StatementRecord* s) {
  int16_t rc = 0;
  if (!IsConnectionNotBusyWithMe(s)) rc = ProcessTDSStream(s, kStreamCancel | kStreamQuietCancel, 0);
  forgetRow(s);
  return rc == -1 ? -1 : 0;
}

int16_t FetchNextRow(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  if (s->rowsEnded) return 100;
  if ((s->stateBits & kStRowPositioned) && c->busyOwner.load(std::memory_order_relaxed) != s &&
      !(s->stateBits & kStCursorIsOpen)) {
    // The response ended under the row (its failure was posted then): what
    // the wire holds now is no longer this statement's.
    s->rowsEnded = 1;
    s->stateBits &= ~kStRowPositioned;
    CleanUphStmt(s, 0);
    return 100;
  }
  if (s->stateBits & kStRowPositioned) {
    if (s->nextColumn != 0) {
      // The unread rest of the row, then on to the next one.
      int16_t rc = FlushColData(s, 0, wait);
      if (rc == 2) return 2;
      if (rc != 0) return -1;
      rc = ProcessTDSStream(s, kStreamRows | kStreamHoldMessages | noWaitMode(wait), wait);
      if (rc == 2) return 2;
      if (rc == -1) return -1;
    }
  } else if (!(c->netFlags & kNetInRow) && !IsConnectionNotBusyWithMe(s) && (c->netFlags & kNetNewRowKind)) {
    // A new kind of row was announced: read into it.
    int16_t rc = ProcessTDSStream(s, kStreamRows | noWaitMode(wait), wait);
    if (rc == 2) return 2;
    if (rc == -1) return -1;
  }
  // A response that ended gave the connection back: what it holds now is
  // another statement's.
  if (c->busyOwner.load(std::memory_order_relaxed) != s || !(c->netFlags & kNetInRow) ||
      (c->netFlags & kNetNewRowKind) || (c->tokenByte != 0xD1 && c->tokenByte != 0xD3)) {
    s->rowsEnded = 1;
    s->stateBits &= ~kStRowPositioned;
    CleanUphStmt(s, 0);
    return 100;
  }
  s->stateBits = (s->stateBits | kStRowPositioned) & ~(kStColumnDone | kStRowReread | kStColumnUnread);
  s->nextColumn = 1;
  s->currentRow = 1;
  s->fetchRowIndex = 0;
  s->colBytesLeft = s->colPadLeft = s->colBytesGiven = 0;
  c->colNumber = 0;
  ++s->resultRowsRead;
  return 0;
}

short SQLExecDirectWide(SQLHSTMT handle, const uint16_t* text, SQLINTEGER length) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  s->callFunction = 11;
  short rc = execDirect(s, text, length, nullptr, 0, 1);
  s->callFunction = 0;
  return rc;
}

short ExecDirectWithParams(SQLHSTMT handle, const uint16_t* text, SQLINTEGER length, const ParamValue* params,
                           unsigned count, unsigned sets) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  s->callFunction = 11;
  short rc = execDirect(s, text, length, params, count, sets);
  s->callFunction = 0;
  return rc;
}

short SQLFetch(SQLHSTMT handle) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction != 16) {
    PostSQLError(s, kMsgSequenceError);
    return SQL_ERROR;
  }
  if ((s->stateBits & kStServerCursor) && !(s->stateBits & kStRanWithoutCursor)) return CursorFetch(s);
  if (s->resultKind != 1 && !(s->stateBits & kStServerCursor)) {
    uint16_t id = s->columnsDescribed && s->describedColumns ? uint16_t{kMsgBusyWithOwnResults} : uint16_t{kMsgSequenceError};
    PostSQLError(s, id);
    return SQL_ERROR;
  }
  // Asynchronously the call returns while no byte of the rows has come;
  // once they come the rowset is read to its end, so that no fetch stops
  // inside a row.
  if (IsAsyncOn(s) && !IsConnectionNotBusyWithMe(s) && !(s->connection->netFlags & kNetEndOfMessage)) {
    uint32_t available = 0;
    if (SQLServerDataAvailable(s, &available) == -1) return SQL_ERROR;
    if (!available) {
      MarkAsyncPending(s, 16);
      return SQL_STILL_EXECUTING;
    }
  }
  const uint16_t wait = RowReadWait(s);
  // ODBC 2 applications fetch one row; others the ARD's array size, each
  // row into its place of the bound arrays.
  const bool odbc2 = s->connection->connFlags & kConnOdbc2;
  SQLULEN rowset = odbc2 || s->ard->arraySize == 0 ? 1 : s->ard->arraySize;
  SQLULEN fetched = 0;
  int16_t rc = 0;
  int16_t result = 0;
  for (SQLULEN row = 0; row < rowset; ++row) {
    rc = FetchNextRow(s, wait);
    if (rc == 0 || rc == 1) {
      s->fetchRowIndex = static_cast<int32_t>(row);
      int16_t filled = FillBoundColumns(s, wait);
      s->fetchRowIndex = 0;
      if (filled != 0) rc = filled;
    }
    if (rc == 2 || rc == 100) break;
    if (!odbc2 && s->ird.arrayStatusPointer)
      s->ird.arrayStatusPointer[row] = rc == 0 ? SQL_ROW_SUCCESS : rc == 1 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_ERROR;
    ++fetched;
    if (rc == 1 || (rc == -1 && result != -1)) result = rc == -1 && rowset > 1 ? 1 : rc;
    if (rc == -1 && rowset == 1) break;
    if (rc == -1 && (s->connection->netFlags & kNetErrorSeen) && !(s->connection->netFlags & kNetInRow)) break;
  }
  if (rc == 2 && !IsAsyncOn(s)) return toSql(RowReadTimedOut(s));
  if (rc == 2) {
    MarkAsyncPending(s, 16);
    return SQL_STILL_EXECUTING;
  }
  if (s->asyncFunction == 16) s->stateBits &= ~kAsyncMask;
  if (fetched > 0) rc = rowset == 1 ? rc : result;
  // The rows fetched and their status, as the IRD's pointers ask.
  if (!odbc2) {
    if (s->ird.rowsProcessedPointer) *s->ird.rowsProcessedPointer = fetched;
    if (s->ird.arrayStatusPointer && fetched > 0)
      for (SQLULEN row = fetched; row < rowset; ++row) s->ird.arrayStatusPointer[row] = SQL_ROW_NOROW;
  }
  return toSql(rc);
}

short SQLMoreResults(SQLHSTMT handle) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  ConnectionRecord* c = s->connection;
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction != 21 && s->asyncFunction != 51) {
    PostSQLError(s, kMsgSequenceError);
    return SQL_ERROR;
  }
  uint16_t wait = IsAsyncOn(s) ? kNoWait : queryTimeout(s);
  const uint16_t rowWait = IsAsyncOn(s) ? kNoWait : RowReadWait(s);
  // A server cursor has one result: closing it ends the results.
  if (s->cursorHandle != 0) {
    if (CloseCursor(s) != 0) return SQL_ERROR;
    forgetRow(s);
    return SQL_NO_DATA;
  }
  // The rows left of the current result are skipped.
  if (s->resultKind == 1 && ((c->netFlags & kNetInRow) || (s->stateBits & kStRowPositioned))) {
    for (;;) {
      int16_t rc = FetchNextRow(s, rowWait);
      if (rc == 100) break;
      if (rc == 2) return rowWait == kNoWait ? SQL_STILL_EXECUTING : toSql(RowReadTimedOut(s));
      if (rc == -1) return SQL_ERROR;
    }
  }
  if (!(c->netFlags & kNetNewRowKind)) {
    // Bindings stay for the next result.
    CleanUpWithMode(s, (s->stateBits & (kKeepArd | kKeepApd)) | 0x8);
    s->resultKind = 0;
  }
  forgetRow(s);
  // A message held at the end of the rows is read with what follows it.
  if (IsConnectionNotBusyWithMe(s) || !(c->netFlags & (kNetResultPending | kNetMessageHeld))) {
    s->resultKind = 0;
    return SQL_NO_DATA;
  }
  int16_t rc;
  if (c->netFlags & kNetNewRowKind) {
    s->currentComputeId = c->computeId;
    c->netFlags = (c->netFlags & ~(kNetResultPending | kNetNewRowKind)) | kNetInRow;
    c->unitDelivered = c->unitSettled = 0;
    rc = 0;
  } else {
    rc = ProcessTDSStream(s, kStreamFirstCall | noWaitMode(wait), wait);
    if (rc == 2) {
      MarkAsyncPending(s, 21);
      return SQL_STILL_EXECUTING;
    }
    if (s->asyncFunction == 21) s->stateBits &= ~kAsyncMask;
  }
  if (rc != -1) {
    if (s->resultKind != 0) s->columnsDescribed = 1;
    if (s->resultKind == 0) rc = 100;
  }
  if (rc == 0 || rc == 1) ++s->resultNumber;
  c->netFlags &= ~(kNetInfoPosted | kNetErrorSeen);
  return toSql(rc);
}

short SQLNumResultCols(SQLHSTMT handle, SQLSMALLINT* count) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  // A prepared statement is described before it runs.
  if (int16_t rc = DescribeBeforeExecution(s, s, 13)) return rc == 2 ? SQL_STILL_EXECUTING : SQL_ERROR;
  const bool described = s->resultKind == 0 && (s->ird.descFlags & kDescConsistent) && s->columns;
  if (count)
    *count = static_cast<SQLSMALLINT>(s->resultKind == 1 || (s->stateBits & kStServerCursor) || described
                                          ? s->visibleColumns
                                          : 0u);
  return SQL_SUCCESS;
}

short SQLRowCount(SQLHSTMT handle, SQLLEN* count) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if (!count) return SQL_SUCCESS;
  short rc = SQL_SUCCESS;
  if ((s->resultKind == 1 || s->resultKind == 2) && s->rowCount == -1 && (s->stateBits & kStServerCursor)) {
    // The server cursor counts its rows.
    uint32_t row = 0;
    int32_t rows = -1;
    if (GetRowInfo(s, &row, &rows) != 0) return SQL_ERROR;
    s->rowCount = s->cursorRowTotal = s->cursorRowCount = rows;
  }
  if (s->resultKind <= 3) *count = s->rowCount;
  return rc;
}

short SQLCloseCursor(SQLHSTMT handle) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  {
    StatementEntry entry(s);
    if (!(s->stateBits & kStServerCursor) && s->resultKind != 1) {
      PostSQLError(s, kMsgBusyWithOwnResults);
      return SQL_ERROR;
    }
  }
  return SQLFreeStmt(handle, SQL_CLOSE);
}

}  // namespace tdsw
