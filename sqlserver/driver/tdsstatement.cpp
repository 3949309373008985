// Statement records: creation with the connection's option defaults, the
// partial resets of SQLFreeStmt, destruction, the entry discipline, and the
// helpers that name procedures and cursors.
#include "tdsstatement.h"

#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tdscolumns.h"
#include "tdsdataexec.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsformat.h"
#include "tdslex.h"
#include "tdspacket.h"
#include "tdsprecision.h"
#include "tdsresources.h"
#include "tdsrpc.h"
#include "tdstoken.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {
// Option slot of a statement attribute from -2 to 27, and from 1225.
unsigned optionSlot(int attribute) { return attribute >= 1225 ? attribute - 1181 : attribute + 2; }

const uint32_t kRequestBytes = 16378;

void (*entryHook)(StatementRecord*) = nullptr;

bool isIdentifierUnit(uint16_t u) {
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Character classes of the statement lexer, for ASCII; 8 beyond it.
void appendText(uint16_t* output, const char* text) {
  size_t at = unistrlen(output);
  while (*text) output[at++] = static_cast<unsigned char>(*text++);
  output[at] = 0;
}
}  // namespace

unsigned StatementOptionSlot(int attribute) { return optionSlot(attribute); }

void SetStatementEntryHookForTesting(void (*hook)(StatementRecord*)) { entryHook = hook; }

StatementEntry::StatementEntry(StatementRecord* statement, bool clearDiagnostics) : statement_(statement) {
  CriticalSectionEnter(&statement->stmtLock);
  if (statement->cancelPending.load() == 1) {
    // Wait until the cancel that holds the state lock is done.
    CriticalSectionLeave(&statement->stmtLock);
    CriticalSectionEnter(&statement->stmtStateLock);
    CriticalSectionEnter(&statement->stmtLock);
    CriticalSectionLeave(&statement->stmtStateLock);
  }
  // Release stores: a full fence on every call costs more than the rest of
  // the entry, and the readers (a cancel, a busy connection) decide under
  // their own locks; only the thread itself compares these with its own id.
  const pthread_t self = pthread_self();
  statement->enteringThread.store(self, std::memory_order_release);
  if (!pthread_equal(statement->ownerThread.load(std::memory_order_relaxed), self))
    statement->ownerThread.store(self, std::memory_order_release);
  if (entryHook) entryHook(statement);
  if (clearDiagnostics && (statement->head.diagFlags & kDiagHasRecords)) FreeErrors(statement);
}

StatementEntry::~StatementEntry() {
  statement_->enteringThread.store(0, std::memory_order_release);
  CriticalSectionLeave(&statement_->stmtLock);
}

void InitStmtOpts(SQLULEN* options) {
  memset(options, 0, sizeof(SQLULEN) * kStatementOptionSlots);
  options[optionSlot(SQL_ATTR_CONCURRENCY)] = SQL_CONCUR_READ_ONLY;
  options[optionSlot(SQL_ROWSET_SIZE)] = 1;
  options[optionSlot(SQL_ATTR_SIMULATE_CURSOR)] = 2;
  options[optionSlot(SQL_ATTR_RETRIEVE_DATA)] = 1;
  options[optionSlot(SQL_ATTR_PARAMSET_SIZE)] = 1;
  options[optionSlot(SQL_ATTR_ROW_ARRAY_SIZE)] = 1;
  options[optionSlot(1225)] = 1;  // text-pointer logging
}

StatementRecord* InitializeNewhStmt(ConnectionRecord* connection) {
  StatementRecord* statement =
      static_cast<StatementRecord*>(SQLAllocateMemory(connection, sizeof(StatementRecord)));
  if (!statement) return nullptr;
  statement->head.kind = kStatement;
  statement->connection = connection;
  statement->currentParamSet = 1;
  statement->paramSetCount = 1;
  statement->firstExecute = 1;
  statement->stateBits |= kKeepArd | kKeepApd;
  statement->rowCount = -1;
  InitStatementDescriptors(statement);
  // The connection's own statement starts from the plain defaults.
  if (connection->connectionStatement)
    memcpy(statement->options, connection->statementDefaults, sizeof statement->options);
  else
    InitStmtOpts(statement->options);
  // Whole before it is listed: a transaction end on another thread may
  // take it from the list at once.
  statement->requestBuffer = static_cast<unsigned char*>(SQLAllocateMemory(connection, kRequestBytes));
  if (statement->requestBuffer) statement->requestCapacity = kRequestBytes;
  CriticalSectionCreate(&statement->stmtLock);
  CriticalSectionCreate(&statement->stmtStateLock);
  // The list lock: other threads' statements come and go meanwhile.
  CriticalSectionEnter(&connection->stateLock);
  PlArray* list = connection->statements ? connection->statements : PlAlloc(connection, 5, 5, sizeof(void*));
  PlArray* grown = list ? PlAddPointer(connection, list, statement) : nullptr;
  if (grown)
    connection->statements = grown;
  else if (list && !connection->statements)
    SQLFreeMemory(connection, list);
  CriticalSectionLeave(&connection->stateLock);
  if (!grown) {
    CriticalSectionDelete(&statement->stmtStateLock);
    CriticalSectionDelete(&statement->stmtLock);
    SQLFreeMemory(connection, statement->requestBuffer);
    SQLFreeMemory(connection, statement);
    return nullptr;
  }
  return statement;
}

int CleanUphStmt(StatementRecord* statement, int full) {
  statement->firstExecute = 1;
  if (full) {
    uint32_t bits = statement->stateBits;
    if (!(bits & kKeepArd)) {
      EmptyDescriptor(statement->ard);
      statement->ard->descFlags = 0;
    }
    if (!(bits & kKeepApd)) {
      EmptyDescriptor(statement->apd);
      statement->apd->descFlags = 0;
      FreeDescriptorRecords(&statement->ipd);
    }
    if (!(bits & kKeepResults)) {
      statement->rowCount = -1;
      statement->resultKind = 0;
      statement->stateBits &= ~kRowCountKnown;
      if ((statement->stateBits & kAsyncMask) == kAsyncRunning) statement->stateBits &= ~kAsyncMask;
      statement->cursorType = 0;
      statement->concurrency = SQL_CONCUR_READ_ONLY;
      statement->rowsFetched = 0;
      if (!statement->cursorHandle) statement->cursorOutputIndex = 0;
      CleanUpComputes(statement);
    }
    // A prepared text goes unless it is to be kept.
    if (!(bits & kKeepPrepared)) {
      SQLFreeMemory(statement, statement->processedText);
      statement->processedText = nullptr;
      SQLFreeMemory(statement, statement->savedProcessedText);
      statement->savedProcessedText = nullptr;
      SQLFreeMemory(statement, statement->substitutedText);
      statement->substitutedText = nullptr;
      statement->keptOpen = nullptr;
      // The text-pointer columns and the call's RPC form belong to the text.
      SQLFreeMemory(statement, statement->textColumnNames);
      statement->textColumnNames = nullptr;
      statement->textColumnNamesUnits = 0;
      SQLFreeMemory(statement, statement->textptrBuffer);
      statement->textptrBuffer = nullptr;
      statement->markerCount = 0;
      statement->execFlags &= ~0x48u;
      statement->preparedHandle = 0;
      statement->stateBits &= ~(kPrepared | 0x40000u);
    }
  }
  return 0;
}

namespace {
// A statement closed or freed with its reply unread leaves the connection
// to nobody: read to its end, else lost.
void GiveConnectionBack(StatementRecord* statement) {
  ConnectionRecord* connection = statement->connection;
  CriticalSectionEnter(&connection->stateLock);
  const bool owner = connection->busyOwner == statement;
  CriticalSectionLeave(&connection->stateLock);
  // Its reply could not be read to the end: nobody can read on in step.
  if (owner) MarkConnectionLost(connection);
}
}  // namespace

void DrophStmt(StatementRecord* statement) {
  ConnectionRecord* connection = statement->connection;
  if (connection) {
    // Out of the list first, so that no walk collects it again; a
    // transaction end that holds it finishes with it before it goes.
    CriticalSectionEnter(&connection->stateLock);
    PlDeletePointer(connection, connection->statements, statement);
    while (statement->walkers) {
      CriticalSectionLeave(&connection->stateLock);
      usleep(1000);
      CriticalSectionEnter(&connection->stateLock);
    }
    CriticalSectionLeave(&connection->stateLock);
  }
  statement->head.diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  FreeErrors(statement);
  if (statement->procNameLength > 0 || statement->preparedHandle != 0) DropStoredProc(statement);
  SQLFreeMemory(connection, statement->xlatCarry);
  SQLFreeMemory(connection, statement->conversionScratch);
  SQLFreeMemory(connection, statement->requestBuffer);
  SQLFreeMemory(connection, statement->processedText);
  SQLFreeMemory(connection, statement->savedProcessedText);
  SQLFreeMemory(connection, statement->substitutedText);
  SQLFreeMemory(connection, const_cast<ParamValue*>(statement->callParams));
  SQLFreeMemory(connection, statement->refusedSets);
  SQLFreeMemory(connection, statement->tableNames);
  SQLFreeMemory(connection, statement->columnInfo);
  ReleaseDataAtExec(statement);
  SQLFreeMemory(connection, statement->putDataBuffer);
  SQLFreeMemory(connection, statement->textColumnNames);
  SQLFreeMemory(connection, statement->textptrBuffer);
  FreeColumns(statement);
  CleanUpComputes(statement);
  ReleaseStatementDescriptors(statement);
  FreeLargePrecision(statement);
  free(statement->xlatBuffer);
  if (connection) {
    GiveConnectionBack(statement);
    CriticalSectionEnter(&connection->stateLock);
    if (connection->readingStatement == statement) connection->readingStatement = nullptr;
    CriticalSectionLeave(&connection->stateLock);
  }
  CriticalSectionDelete(&statement->stmtStateLock);
  CriticalSectionDelete(&statement->stmtLock);
  SQLFreeMemory(connection, statement);
}

short SQLAllocStmt(SQLHDBC handle, SQLHSTMT* output) {
  ConnectionRecord* connection = static_cast<ConnectionRecord*>(handle);
  // Threads allocating at once share the connection's records.
  CriticalSectionEnter(&connection->stateLock);
  if (connection->head.diagFlags & kDiagHasRecords) FreeErrors(connection);
  CriticalSectionLeave(&connection->stateLock);
  StatementRecord* statement = InitializeNewhStmt(connection);
  if (output) *output = statement;
  return statement ? SQL_SUCCESS : SQL_ERROR;
}

namespace {

// A close or a free drops every result of the batch still unread, not only
// the current one, so that the connection is free for the next statement.
// Each pass reads at least the rest of one result; a batch has at most as
// many results as the bound.
int16_t discardEveryResult(StatementRecord* s) {
  if (DiscardResults(s) != 0) return -1;
  for (unsigned pass = 0; pass < 65536; ++pass) {
    if (IsConnectionNotBusyWithMe(s)) return 0;
    // From the next result's description to the one after it.
    if (ProcessTDSStream(s, kStreamCancel | kStreamQuietCancel | kStreamFirstCall, 0) == -1) return -1;
  }
  MarkConnectionLost(s->connection);
  return -1;
}

// SQL_CLOSE inside the statement's entry.
short closeEntered(StatementRecord* statement) {
  // The rest of the response goes first; a failed discard keeps the
  // statement as it is.
  if (discardEveryResult(statement) != 0 || CloseCursor(statement) != 0) {
    GiveConnectionBack(statement);
    return SQL_ERROR;
  }
  statement->stateBits = (statement->stateBits & ~0xFu) | (statement->stateBits & kPrepared ? 0xB : 0x3);
  CleanUphStmt(statement, 1);
  return SQL_SUCCESS;
}
}  // namespace

short CloseForTransactionEnd(StatementRecord* statement) {
  StatementEntry entry(statement, false);
  return closeEntered(statement);
}

short SQLFreeStmt(SQLHSTMT handle, SQLUSMALLINT option) {
  StatementRecord* statement = static_cast<StatementRecord*>(handle);
  if (!statement || statement->head.kind != kStatement) return SQL_INVALID_HANDLE;
  if (option == SQL_DROP) {
    // Waits for a call still inside the statement.
    CriticalSectionEnter(&statement->stmtLock);
    // A response it still reads goes with it, and its server cursor.
    discardEveryResult(statement);
    CloseCursor(statement);
    CriticalSectionLeave(&statement->stmtLock);
    DrophStmt(statement);
    return SQL_SUCCESS;
  }
  if (option == SQL_CLOSE) {
    StatementEntry entry(statement);
    return closeEntered(statement);
  }
  StatementEntry entry(statement);
  uint32_t saved = statement->stateBits & 0xF;
  uint32_t keep;
  switch (option) {
    case SQL_UNBIND:
      keep = 0xE;
      break;
    case SQL_RESET_PARAMS:
      if (statement->stateBits & 0x100) {
        PostSQLError(statement, 20163);
        return SQL_ERROR;
      }
      keep = 0xD;
      break;
    default:
      // The driver manager refuses other options first.
      PostSQLError(statement, kMsgServerFatal);
      return SQL_ERROR;
  }
  statement->stateBits = (statement->stateBits & ~0xFu) | keep;
  CleanUphStmt(statement, 1);
  // UNBIND and RESET_PARAMS set the bits for their call only.
  statement->stateBits = (statement->stateBits & ~0xFu) | saved;
  return SQL_SUCCESS;
}

int BuildUse(ConnectionRecord* connection, const uint16_t* databaseName, int length, uint16_t* output) {
  const char* use = BuiltInTextOf(393);
  if (!use) return 0;
  if (length < 0) length = static_cast<int>(unistrlen(databaseName));
  output[0] = 0;
  appendText(output, use);
  size_t at = unistrlen(output);
  // A name never goes into the text raw: brackets, or the double quotes of
  // quoted identifiers.
  bool quoted = connection->attributes[kSlotQuotedIdentifiers] == 1;
  uint16_t open = quoted ? '"' : '[';
  uint16_t close = quoted ? '"' : ']';
  output[at++] = open;
  for (int i = 0; i < length; i++) {
    output[at++] = databaseName[i];
    if (databaseName[i] == close) output[at++] = close;
  }
  output[at++] = close;
  output[at] = 0;
  const char* query = nullptr;
  if (connection->serverMajor == 7)
    query = BuiltInTextOf(203);
  else if (connection->serverMajor >= 8)
    query = BuiltInTextOf(204);
  if (query) {
    appendText(output, " ");
    appendText(output, query);
  }
  return 1;
}

void CreateUniqueIdentifier(ConnectionRecord* connection, uint16_t* output, int16_t* lengthOut) {
  bool oldServer = (connection->serverFlags & 0x1C000) != 0;
  int cut = oldServer ? 6 : 17;
  int at = 0;
  if (oldServer) output[at++] = '#';
  int afterHash = at;
  for (const char* p = "odbc#"; *p; p++) output[at++] = *p;
  // Only identifier characters of the user name go into an SQL name.
  int taken = 0;
  for (const uint16_t* u = connection->userName; *u && taken < cut; u++) {
    if (!isIdentifierUnit(*u)) continue;
    output[at++] = *u;
    taken++;
  }
  if (connection->tdsVersion < 0x70 && at - afterHash > cut) at = afterHash + cut;
  CriticalSectionEnter(&UIDCriticalSection);
  uint32_t number = ++UID;
  CriticalSectionLeave(&UIDCriticalSection);
  char digits[12];
  int n = snprintf(digits, sizeof digits, "%x", number);
  for (int i = 0; i < n && at < kProcedureNameUnits - 1; i++) output[at++] = static_cast<unsigned char>(digits[i]);
  output[at] = 0;
  if (lengthOut) *lengthOut = static_cast<int16_t>(at);
}

int IsValidIdentifier(ConnectionRecord* connection, const uint16_t* text, int length) {
  bool tds70 = connection->tdsVersion >= 0x70;
  if (length < 0) length = static_cast<int>(unistrlen(text));
  if (length == 0 || length > (tds70 ? 128 : 30)) return 0;
  if (connection->attributes[kSlotQuotedIdentifiers] == 1) return 1;
  int first = Get_Gen_Lex(text[0], connection);
  if (tds70 ? first != 1 : (first == 2 || first == 4 || first == 5 || first == 8)) return 0;
  for (int i = 1; i < length; i++) {
    int c = Get_Gen_Lex(text[i], connection);
    if (c == 3 || c == 4 || c == 5) return 0;
  }
  return 1;
}

int KeepProcedureForDrop(ConnectionRecord* connection, const uint16_t* name) {
  PlArray* list = static_cast<PlArray*>(connection->procedureDropList);
  if (!list) list = PlAlloc(connection, 3, 3, kProcedureNameUnits * sizeof(uint16_t));
  if (!list) return -1;
  uint16_t entry[kProcedureNameUnits] = {};
  unistrncpy(entry, name, kProcedureNameUnits - 1);
  entry[kProcedureNameUnits - 1] = 0;
  PlArray* grown = PlAddNewI(connection, list, list->used + 1u, entry);
  if (!grown) {
    if (!connection->procedureDropList) SQLFreeMemory(connection, list);
    return -1;
  }
  connection->procedureDropList = grown;
  return 0;
}

void DropStoredProc(StatementRecord* statement) {
  ConnectionRecord* c = statement->connection;
  StatementRecord* cs = c ? c->connectionStatement : nullptr;
  if (!cs || cs == statement) return;
  const uint16_t transaction = c->connFlags & kConnManualTransaction;
  const bool online = c->socket && c->attributes[kSlotConnectionDead] != 1;
  const uint16_t wait = static_cast<uint16_t>(statement->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
  // A 7.0 session's prepared statements are handles (their procName names
  // sp_execute), whatever generation the server reported.
  if (!(c->serverFlags & 0x10000) && c->tdsVersion < 0x70) {
    if (statement->procNameLength > 0 && (!(c->serverFlags & 0x1C000) || (c->serverFlags & 0x1000))) {
      const bool open = (c->connFlags & (kConnManualTransaction | kConnResendImplicitTransactions)) != 0;
      const bool mayDrop = !open || (c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_ON &&
                                     !(c->connFlags & kConnResendImplicitTransactions));
      int16_t rc = -1;
      if (mayDrop && online) {
        uint16_t text[16 + kProcedureNameUnits + 40] = {};
        LoadString(c, c->resources, 392, text, 16);
        unistrncat(text, statement->procName, kProcedureNameUnits - 1);
        appendText(text, " ");
        if (c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_OFF) {
          size_t at = unistrlen(text);
          LoadString(c, c->resources, 403, text + at, static_cast<int>(sizeof text / 2 - at));
        }
        rc = ExecImmediate(cs, text, -3, wait);
        FreeErrors(cs);
      }
      // Kept for the disconnect, whole; a "#" procedure goes with the session.
      if (rc == -1 && statement->procName[0] != '#') KeepProcedureForDrop(c, statement->procName);
    }
  } else if (statement->preparedHandle != 0) {
    if (online) {
      static const uint16_t kUnprepare[] = {'s', 'p', '_', 'u', 'n', 'p', 'r', 'e', 'p', 'a', 'r', 'e', 0};
      static const uint16_t kCursorUnprepare[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'u', 'n',
                                                  'p', 'r', 'e', 'p', 'a', 'r', 'e', 0};
      ExtBuffer* request = nullptr;
      int32_t handle = statement->preparedHandle;
      if (CreateExtBuffer(cs, &request, 64, 32) == 0) {
        if (WriteRPCHeader(cs, &request, 0, (statement->execFlags & 0x1000) ? kCursorUnprepare : kUnprepare, 0) == 0 &&
            AddProcParam(cs, &request, nullptr, 0x38, &handle, 4, 4, 0, wait) == 0)
          ExecRPCImmediate(cs, request->data(), static_cast<int32_t>(request->used), wait);
        SQLFreeMemory(cs, request);
        FreeErrors(cs);
      }
    }
    statement->execFlags &= ~0x1000u;
    statement->preparedHandle = 0;
    statement->stateBits &= ~0x40000u;
  }
  statement->procNameLength = 0;
  statement->execFlags &= ~0x2040u;
  c->connFlags = static_cast<uint16_t>((c->connFlags & ~kConnManualTransaction) | transaction);
}

int IsConnectionNotBusyWithMe(StatementRecord* statement) {
  ConnectionRecord* connection = statement->connection;
  return statement == connection->busyOwner && (connection->netFlags & kNetBusy) ? 0 : 1;
}

int QueueIt(StatementRecord* statement, ExtBuffer** extBuffer, const void* bytes, int32_t count, uint16_t wait,
            uint8_t packetType) {
  if (extBuffer && *extBuffer) return WriteToExtBuffer(statement, extBuffer, bytes, count, 0) == 0 ? 0 : -1;
  return queuepacket_stmt(statement->connection, statement, bytes, count, wait, packetType) == 0 ? 0 : -1;
}

}  // namespace tdsw
