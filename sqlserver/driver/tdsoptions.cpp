// Session options in step with the statements' attributes, the flush of an
// unfinished request, and the removal of single diagnostics.
#include "tdsoptions.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "tdsattr.h"
#include "tdscolumns.h"
#include "tdsconnect.h"
#include "tdsconvert.h"
#include "tdscursor.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsinfo.h"
#include "tdslex.h"
#include "tdspacket.h"
#include "tdsprepare.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdstransact.h"

namespace tdsw {

namespace {

enum : uint32_t { kStFlush = 0x40, kStDataAtExec = 0x100, kStDataAtExecRowset = 0x400 };
enum : uint32_t { kSrvImplicitTrans = 0x2000, kSrvGenerations = 0x18000, kSrvTds70Generation = 0x10000 };
enum : uint16_t { kMsgBusyOwnResults = 20130, kMsgBusyOtherResults = 20152 };

// The batch being built, in UTF-16.
struct Batch {
  uint16_t units[1024];
  int length = 0;
  void add(const char* text) {
    while (*text && length < 1023) units[length++] = static_cast<unsigned char>(*text++);
    units[length] = 0;
  }
  void addResource(ConnectionRecord* c, uint32_t id, bool blank) {
    uint16_t text[256];
    int n = LoadString(c, c->resources, id, text, 256);
    for (int i = 0; i < n && length < 1023; ++i) units[length++] = text[i];
    if (blank && length < 1023) units[length++] = ' ';
    units[length] = 0;
  }
};

void unlink(HandleHead* head, DiagnosticRecord* previous, DiagnosticRecord* r) {
  if (previous)
    previous->next = r->next;
  else
    head->firstDiagnostic = r->next;
  if (head->lastDiagnostic == r) head->lastDiagnostic = previous;
  HeapFree(HeapOfHandle(head), 0, r);
  if (!head->firstDiagnostic) head->diagFlags &= static_cast<uint16_t>(~kDiagHasRecords);
}

}  // namespace

int16_t CheckOptions(StatementRecord* s, const uint16_t* text, int length, int skipTransactionTest) {
  ConnectionRecord* c = s->connection;
  const bool autocommit = c->attributes[kSlotAutocommit] != SQL_AUTOCOMMIT_OFF;
  Batch batch;
  bool clearResend = false, setOpen = false, clearOpen = false;
  if (c->serverFlags & kSrvImplicitTrans) {
    if (autocommit && (c->connFlags & kConnManualTransaction)) {
      batch.addResource(c, 403, true);
      clearOpen = true;
    } else if (!autocommit) {
      c->connFlags |= kConnManualTransaction;
    }
    if (c->connFlags & kConnResendImplicitTransactions) {
      batch.addResource(c, autocommit ? 351 : 350, true);
      clearResend = true;
    }
  } else if (!autocommit && !(c->connFlags & kConnManualTransaction)) {
    bool needed;
    if (s->execFlags & 0x0002)
      needed = !(s->execFlags & 0x0004);
    else if (!skipTransactionTest && text)
      needed = !IsStmtNotInTrans(c, text, length);
    else
      needed = true;
    if (needed) {
      batch.addResource(c, 361, true);
      setOpen = true;
    }
  }
  char number[24];
  const uint32_t maxRows = static_cast<uint32_t>(s->options[StatementOptionSlot(SQL_ATTR_MAX_ROWS)]);
  const bool rows = maxRows != c->sessionRowCount;
  if (rows) {
    batch.addResource(c, 359, false);
    snprintf(number, sizeof number, "%u ", maxRows);
    batch.add(number);
  }
  const uint32_t maxLength = static_cast<uint32_t>(s->options[StatementOptionSlot(SQL_ATTR_MAX_LENGTH)]);
  const bool textSize = maxLength != c->textSizeDefault;
  if (textSize) {
    batch.addResource(c, 362, false);
    snprintf(number, sizeof number, "%u", maxLength ? maxLength : 2147483647u);
    batch.add(number);
  }
  const bool noBrowse = s->options[StatementOptionSlot(1228)] == 1;
  const bool browse = noBrowse != ((c->connFlags & kConnNoBrowseTable) != 0);
  if (browse) {
    if (textSize) batch.add(" ");
    batch.addResource(c, 360, false);
    batch.add(noBrowse ? "ON" : "OFF");
  }
  if (batch.length == 0) return 0;
  const uint16_t open = c->connFlags & kConnManualTransaction;
  int16_t rc = ExecImmediate(c->connectionStatement, batch.units, batch.length,
                             static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]));
  if (rc == -1) {
    XferErrors(s, c->connectionStatement);
    return -1;
  }
  c->connFlags = static_cast<uint16_t>((c->connFlags & ~kConnManualTransaction) | open);
  if (clearResend) c->connFlags &= static_cast<uint16_t>(~kConnResendImplicitTransactions);
  if (setOpen) c->connFlags |= kConnManualTransaction;
  if (clearOpen) c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
  if (rows) c->sessionRowCount = maxRows;
  if (textSize) c->textSizeDefault = maxLength;
  if (browse) {
    if (noBrowse)
      c->connFlags |= kConnNoBrowseTable;
    else
      c->connFlags &= static_cast<uint16_t>(~kConnNoBrowseTable);
  }
  return rc;
}

int16_t PrepareWhileBusy(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  StatementRecord* owner = (c->netFlags & kNetBusy) ? static_cast<StatementRecord*>(c->busyOwner.load()) : nullptr;
  if (!owner) return 0;
  // Another thread's statement will let the connection go: the statement
  // is prepared when it runs.
  if (owner != s && !pthread_equal(owner->ownerThread, s->ownerThread)) return 1;
  PostSQLError(s, owner == s ? kMsgBusyOwnResults : kMsgBusyOtherResults);
  return -1;
}

namespace {

enum : uint32_t { kStInternalSetUp = 0x40000, kStDescribedResult = 0x2000 };
enum : uint16_t { kExecRecreate = 0x2000, kExecPreparedOnServer = 0x4000 };

// The columns a prepare's answer described pass from the connection's
// statement to the prepared one, which is then described without a probe.
void takeDescription(StatementRecord* s, StatementRecord* cs) {
  FreeColumns(s);
  SQLFreeMemory(s, s->tableNames);
  SQLFreeMemory(s, s->columnInfo);
  s->columns = cs->columns;
  s->describedColumns = cs->describedColumns;
  s->visibleColumns = cs->visibleColumns;
  s->tableNames = cs->tableNames;
  s->tableNameCount = cs->tableNameCount;
  s->columnInfo = cs->columnInfo;
  s->orderCount = cs->orderCount;
  cs->columns = nullptr;
  cs->tableNames = nullptr;
  cs->tableNameCount = 0;
  cs->columnInfo = nullptr;
  cs->describedColumns = cs->visibleColumns = 0;
  cs->orderCount = 0;
}

// sp_prepare (TDS 7.0) on the connection's statement, its first parameter
// bound over the statement's handle so that the answer's output lands
// there. 0 prepared, 1 refused while the text is prepared (the statement
// runs as text), -1 failed (the errors on the statement).
int16_t prepareThroughConnection(StatementRecord* s, ExtBuffer* request) {
  ConnectionRecord* c = s->connection;
  StatementRecord* cs = c->connectionStatement;
  const uint16_t wait = static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
  CriticalSectionEnter(&cs->stmtLock);
  FreeErrors(cs);
  s->preparedHandle = 0;
  int16_t rc = SQLBindParameter(cs, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &s->preparedHandle,
                                4, nullptr) == SQL_ERROR
                   ? int16_t{-1}
                   : int16_t{0};
  cs->stateBits |= kStInternalSetUp;
  cs->markerCount = 1;
  if (rc == 0) rc = ExecRPCImmediate(cs, request->data(), static_cast<int32_t>(request->used), wait);
  int16_t result = rc == -1 ? -1 : 0;
  if (rc == -1) {
    if ((s->execFlags & kExecPreparedOnServer) || c->attributes[kSlotConnectionDead] == 1) {
      XferErrors(s, cs);
    } else {
      // The statement runs as its text; SQLExecute prepares it again.
      FreeErrors(cs);
      s->execFlags |= kExecRecreate | kExecPreparedOnServer;
      result = 1;
    }
  }
  // The answer may describe the statement's result; without that
  // description the statement is described by a probe when asked.
  if (rc != -1) {
    if (cs->resultKind == 2) cs->columnsDescribed = 1;
    const bool described = cs->columnsDescribed && (cs->resultKind == 2 || (cs->resultKind == 1 && cs->columns));
    if (described) {
      if (cs->resultKind == 1) takeDescription(s, cs);
      s->columnsDescribed = 1;
      s->ird.descFlags |= kDescConsistent;
    }
  }
  s->stateBits |= cs->stateBits & kStDescribedResult;
  Cancel(cs);
  cs->markerCount = 0;
  cs->stateBits &= ~kStInternalSetUp;
  SQLFreeStmt(cs, SQL_RESET_PARAMS);
  FreeErrors(cs);
  CriticalSectionLeave(&cs->stmtLock);
  return result;
}

}  // namespace

int16_t InitSrvProc(StatementRecord* s, ExtBuffer* request, int* created) {
  ConnectionRecord* c = s->connection;
  *created = 0;
  const bool autocommit = c->attributes[kSlotAutocommit] != SQL_AUTOCOMMIT_OFF;
  // A changed transaction mode reaches the session first.
  if (autocommit && (c->connFlags & kConnResendImplicitTransactions) && CheckOptions(s, nullptr, 0, 0) == -1) {
    s->procNameLength = -1;
    return -1;
  }
  const uint16_t* text = reinterpret_cast<const uint16_t*>(request->data());
  const int units = static_cast<int>(request->used / 2);
  const uint16_t wait = static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
  auto run = [&]() {
    int16_t rc = ExecImmediate(s, text, units, wait);
    if (!IsConnectionNotBusyWithMe(s)) DiscardResults(s);
    return rc;
  };
  const bool sixServer = (c->serverFlags & kSrvGenerations) && !(c->serverFlags & kSrvTds70Generation);
  int16_t rc = 0;
  if (!(sixServer && !autocommit)) {
    const int16_t busy = PrepareWhileBusy(s);
    if (busy != 0) {
      // Made when this statement runs, or refused.
      s->procNameLength = busy == 1 ? 0 : -1;
      return busy == 1 ? 0 : -1;
    }
    if (c->tdsVersion >= 0x70) {
      rc = prepareThroughConnection(s, request);
      *created = rc == 0;
      if (!*created) {
        s->procNameLength = -1;
        return rc == -1 ? -1 : 0;
      }
      static const char kExecute[] = "sp_execute";
      for (int i = 0; i <= 10; ++i) s->procName[i] = static_cast<unsigned char>(kExecute[i]);
      s->procNameLength = 10;
      return 0;
    }
    rc = run();
    c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
    *created = rc != -1;
  } else if (!(c->connFlags & kConnManualTransaction)) {
    // Made and committed at once, so that it outlives a rollback; the
    // connection's network state stays as it was.
    rc = run();
    if (rc != -1) {
      const uint32_t net = c->netFlags;
      uint16_t commit[64];
      int n = LoadString(c, c->resources, 403, commit, 64);
      ExecImmediate(c->connectionStatement, commit, n, wait);
      c->netFlags = net;
      c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
      *created = 1;
    }
  }
  if (!*created) {
    s->procNameLength = -1;
    // The creation's own errors stay only when SQLExecute makes it.
    if (rc != -1 || (s->execFlags & 0x4000)) return rc == -1 ? -1 : 0;
    FreeErrors(s);
    return 0;
  }
  if (PrepSProcCall(s) != 0) {
    s->procNameLength = -1;
    return -1;
  }
  s->execFlags |= 0x0040;
  return 0;
}

int16_t CheckCursorOpen(StatementRecord* s) {
  enum : uint32_t { kStCursorRequested = 0x400, kStCursorOpen = 0x800, kAutoFetch = 0x2 };
  enum : uint16_t { kMsgCursorTypeChanged = 20455, kMsgConcurrencyChanged = 20456 };
  int16_t rc = 0;
  // Runs right after the open: the cursor is open now, or its open still
  // being answered.
  if ((s->stateBits & (kStCursorRequested | kStCursorOpen)) && (s->options[StatementOptionSlot(1230)] & kAutoFetch)) {
    s->rowsetSizeInUse = static_cast<uint32_t>(s->ard->arraySize ? s->ard->arraySize : 1);
    short fetched = FetchScroll(s, SQL_FETCH_NEXT, s->ird.rowsProcessedPointer, s->ird.arrayStatusPointer, 0, 0);
    if (fetched == SQL_ERROR) return -1;
    if (fetched == SQL_SUCCESS_WITH_INFO) rc = 1;
  }
  if (!(s->stateBits & kStCursorOpen) || s->cursorReturn == 1) return rc;
  // Fast forward-only (8) is a forward-only cursor as asked and as opened.
  auto plain = [](SQLULEN t) { return t == 8 ? SQLULEN{SQL_CURSOR_FORWARD_ONLY} : t; };
  SQLULEN type = plain(s->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)]);
  if (type == SQL_CURSOR_DYNAMIC && s->options[StatementOptionSlot(SQL_ATTR_USE_BOOKMARKS)] != SQL_UB_OFF)
    type = SQL_CURSOR_KEYSET_DRIVEN;
  const SQLULEN concurrency = s->options[StatementOptionSlot(SQL_ATTR_CONCURRENCY)];
  // A static cursor for a forward-only read-only request serves it as asked.
  if (s->cursorType == SQL_CURSOR_STATIC && type == SQL_CURSOR_FORWARD_ONLY && concurrency == SQL_CONCUR_READ_ONLY)
    s->cursorType = SQL_CURSOR_FORWARD_ONLY;
  if (plain(s->cursorType) != type) {
    PostSQLError(s, kMsgCursorTypeChanged);
    rc = 1;
  }
  if (s->concurrency != concurrency) {
    PostSQLError(s, kMsgConcurrencyChanged);
    rc = 1;
  }
  return rc;
}

int16_t CursorOpenResult(StatementRecord* s, int16_t rc) {
  if ((rc != 0 && rc != 1) || !(s->stateBits & 0xC00)) return rc;
  int16_t checked = CheckCursorOpen(s);
  if (checked == -1 || checked == 100) return checked;
  return checked == 1 ? 1 : rc;
}

namespace {

// Under 7.0 the orphans of long values and the transaction they were made
// in go with a flushed execution.
void dropOrphans(StatementRecord* s) {
  StatementRecord* cs = s->connection->connectionStatement;
  static const uint16_t kDrop[] = {'s', 'p', '_', 'd', 'r', 'o', 'p', 'o', 'r', 'p', 'h', 'a', 'n', 's', ' ', 'c',
                                   'o', 'm', 'm', 'i', 't', ' ', 't', 'r', 'a', 'n', 0};
  ExecImmediate(cs, kDrop, SQL_NTS, 0);
  FreeErrors(cs);
  SQLFreeStmt(cs, SQL_CLOSE);
  Cancel(s);
}

}  // namespace

int16_t FlushStmt(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  // Only a transaction that was begun is committed: a commit without one
  // fails, and one inside the application's own would end it.
  const bool orphans = c->tdsVersion >= 0x70 && (s->execFlags & 0x0008) && s->dataAtExec &&
                       s->dataAtExec->tranBegun;
  if (c->tdsVersion >= 0x70) s->execFlags &= ~0x0008u;
  if (s->stateBits & kStDataAtExec) {
    // The value asked for needs its data again: the application executes
    // anew, and the execution that waited is forgotten.
    if (s->dataAtExec) s->dataAtExec->valueState = kValueNeedsData;
    ReleaseDataAtExec(s);
    s->stateBits &= ~(kStDataAtExec | kStDataAtExecRowset);
  }
  unsigned char* request = s->requestBuffer;
  const bool partSent = request && request[6] != 0;
  const bool bulkPending = request && s->requestUsed > 0 && request[0] == 7 && c->attributes[kSlotBcpMode] != 1;
  if (c->attributes[kSlotConnectionDead] != 1 && (partSent || bulkPending)) {
    StatementRecord* cs = c->connectionStatement;
    CriticalSectionEnter(&cs->stmtLock);
    int16_t rc;
    if (c->tdsVersion == 0x70) {
      // End of message with the ignore bit: the server drops the request.
      rc = sendpacket(c, s, 3, 0);
    } else {
      static const unsigned char kTrailer[6] = {0x22, 0x00, 0x27, 0x00, 0x21, 0x00};
      rc = queuepacket_stmt(c, s, kTrailer, 6, 0, request[0]);
      if (rc == 0) rc = sendpacket(c, s, 1, 0);
    }
    request[6] = 0;
    if (rc != 0) {
      CriticalSectionLeave(&cs->stmtLock);
      return -1;
    }
    s->stateBits |= kStFlush;
    ProcessTDSStream(s, 0, 0);
    s->stateBits &= ~kStFlush;
    CriticalSectionLeave(&cs->stmtLock);
    if (orphans) dropOrphans(s);
    return 0;
  }
  // Nothing has left the driver: the queued request goes, and the
  // connection is free again.
  s->requestUsed = 0;
  if (!IsConnectionNotBusyWithMe(s)) ReleaseBusyOwner(c);
  if (orphans && c->attributes[kSlotConnectionDead] != 1) dropOrphans(s);
  return 0;
}

namespace {

// A text column as UTF-16 into out (units with the terminator); an
// application with UTF-8 wide characters gets the column as UTF-8.
void wideColumn(ConnectionRecord* c, StatementRecord* s, SQLUSMALLINT column, uint16_t* out, int units) {
  unsigned char value[1024];
  SQLLEN length = 0;
  out[0] = 0;
  if (!SQL_SUCCEEDED(SQLGetData(s, column, SQL_C_WCHAR, value, sizeof value - 2, &length)) || length < 0) return;
  if (length > static_cast<SQLLEN>(sizeof value - 2)) length = sizeof value - 2;
  if (c->appWcharForm == kWcharUtf8) {
    int n = FastMultiByteToWideChar(c, c->utf8Converter, reinterpret_cast<const char*>(value),
                                    static_cast<int>(length), out, units - 1);
    out[n > 0 ? n : 0] = 0;
    return;
  }
  size_t n = static_cast<size_t>(length) / 2;
  if (n > static_cast<size_t>(units - 1)) n = static_cast<size_t>(units - 1);
  memcpy(out, value, n * 2);
  out[n] = 0;
}

}  // namespace

void RefreshUDTCache(ConnectionRecord* c, uint16_t* textBuffer) {
  if (c->attributes[kSlotConnectionDead] == 1) return;
  ConnectionRecord* target = c;
  if (c->netFlags & kNetBusy) {
    if (SpawnConnection(c, &target) == SQL_ERROR) return;
    if (c->tdsVersion == 0x42 && c->currentDatabase[0]) ChangeDatabase(target, c->currentDatabase, 0);
  }
  int n = LoadString(c, c->resources, 405, textBuffer, 100);
  const char* least = c->tdsVersion == 0x70 ? "257" : "100";
  for (int i = 0; least[i] && n < 99; ++i) textBuffer[n++] = static_cast<unsigned char>(least[i]);
  textBuffer[n] = 0;
  StatementRecord* cs = target->connectionStatement;
  FreeErrors(cs);
  int16_t rc = ExecImmediate(cs, textBuffer, n, static_cast<uint16_t>(c->attributes[kSlotLoginTimeout + 10]));
  unsigned entries = 0;
  UserTypeEntry* cache = reinterpret_cast<UserTypeEntry*>(c->typeCache);
  // Room for 10 entries and the end marker at first.
  unsigned room = 10;
  if (rc != -1 && cache) {
    c->connFlags &= static_cast<uint16_t>(~kConnTypeCacheStale);
    if (SQL_SUCCEEDED(SQLFetch(cs))) wideColumn(c, cs, 1, c->serverUserName, 129);
    if (SQL_SUCCEEDED(SQLMoreResults(cs))) {
      while (SQL_SUCCEEDED(SQLFetch(cs))) {
        if (entries >= room) {
          // Entries up to this one + 5, and the end marker.
          void* grown = SQLReAllocateMemory(c, cache, sizeof(UserTypeEntry) * (entries + 7));
          if (!grown) break;
          cache = static_cast<UserTypeEntry*>(grown);
          c->typeCache = static_cast<unsigned char*>(grown);
          room = entries + 6;
        }
        UserTypeEntry& e = cache[entries];
        SQLSMALLINT userType = 0;
        SQLCHAR type = 0;
        SQLLEN ind = 0;
        SQLGetData(cs, 1, SQL_C_SSHORT, &userType, 0, &ind);
        SQLGetData(cs, 2, SQL_C_UTINYINT, &type, 0, &ind);
        wideColumn(c, cs, 3, e.name, 129);
        e.userType = userType;
        e.tdsType = type;
        if (e.userType != 0) ++entries;
      }
    }
  }
  if (cache) cache[entries].userType = 0;
  SQLFreeStmt(cs, SQL_CLOSE);
  if (target != c) {
    SQLHENV environment = target->environment;
    SQLDisconnect(target);
    SQLFreeConnect(target);
    SQLFreeEnv(environment);
  }
}

int RemoveError(void* handle, int32_t serverNumber) {
  HandleHead* head = static_cast<HandleHead*>(handle);
  DiagnosticRecord* previous = nullptr;
  for (DiagnosticRecord* r = head->firstDiagnostic; r; previous = r, r = r->next) {
    if (r->messageId == 0 && r->serverNumber == serverNumber) {
      unlink(head, previous, r);
      break;
    }
  }
  return head->firstDiagnostic ? -1 : 0;
}

int RemoveODBCError(void* handle, uint16_t messageId) {
  HandleHead* head = static_cast<HandleHead*>(handle);
  DiagnosticRecord* previous = nullptr;
  for (DiagnosticRecord* r = head->firstDiagnostic; r; previous = r, r = r->next) {
    if (r->messageId == messageId) {
      unlink(head, previous, r);
      return 1;
    }
  }
  return 0;
}

}  // namespace tdsw
