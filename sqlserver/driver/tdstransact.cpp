#include "tdstransact.h"

#include <string.h>

#include <vector>

#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdskeywords.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint32_t { kAsyncForced = 0x10 };
enum { kCommitText = 403 };

// One request of the driver's own on the connection statement, which holds
// its lock while it owns the wire (the end of the response releases it),
// synchronous whatever the statement's mode.
int16_t runImmediate(StatementRecord* s, const void* bytes, int32_t count, uint8_t packetType, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  CriticalSectionEnter(&s->stmtLock);
  if (s == c->connectionStatement) s->wireLockHeld = 1;
  if (c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_OFF || (c->connFlags & kConnResendImplicitTransactions))
    c->connFlags |= kConnManualTransaction;
  uint32_t async = s->stateBits & kAsyncMask;
  s->stateBits = (s->stateBits & ~kAsyncMask) | kAsyncForced;
  int16_t rc = queuepacket_stmt(c, s, bytes, count, wait, packetType);
  if (rc != 0) {
    // Nothing went out: the lock is not held for a response.
    s->requestUsed = 0;
    if (s == c->connectionStatement) s->wireLockHeld = 0;
    CriticalSectionLeave(&s->stmtLock);
  }
  if (rc == 0) rc = sendpacket(c, s, 1, wait);
  if (rc == 0) rc = ProcessTDSStream(s, 24, wait);
  s->stateBits = (s->stateBits & ~kAsyncMask) | async;
  return rc;
}

}  // namespace

int16_t ExecImmediate(StatementRecord* s, const uint16_t* text, int length, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  size_t units = length == -3 ? unistrlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
  // Under 7.0 the request takes UTF-16 in the byte order of the wire; under
  // 4.2 the client's code page, which the packet layer translates into the
  // server's.
  void* block = nullptr;
  long bytes = static_cast<long>(units * 2);
  if (c->tdsVersion == 0x42) {
    char* narrowText = nullptr;
    UConverter* client = c->clientConverter ? c->clientConverter : c->latin1Converter;
    if (!convertToAnsi(s, s, client, text, bytes, &narrowText, static_cast<long>(units) * 3 + 2, &bytes, 1, 1))
      return -1;
    block = narrowText;
  } else {
    block = SQLAllocateMemory(s, units * 2 + 2);
    if (!block) return -1;
    memcpy(block, text, units * 2);
  }
  int16_t rc = runImmediate(s, block, static_cast<int32_t>(bytes), 1, wait);
  SQLFreeMemory(s, block);
  return rc;
}

int16_t ExecRPCImmediate(StatementRecord* s, const void* request, int32_t bytes, uint16_t wait) {
  return runImmediate(s, request, bytes, 3, wait);
}

short SQLTransact(SQLHENV, SQLHDBC handle, SQLUSMALLINT completionType) {
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
  const bool bcp = c->attributes[kSlotBcpMode] == 1;
  if (bcp) CriticalSectionEnter(&c->bcpCallLock);
  // Threads of the connection share its records (as allocations do).
  CriticalSectionEnter(&c->stateLock);
  FreeErrors(c);
  CriticalSectionLeave(&c->stateLock);
  short result = SQL_SUCCESS;
  if (!(c->connFlags & kConnManualTransaction) || completionType > SQL_ROLLBACK) {
    if (bcp) CriticalSectionLeave(&c->bcpCallLock);
    return SQL_SUCCESS;
  }
  bool closeInfo = false;
  // Collected under the list lock, each then closed under its own lock;
  // each is held until the walk is done (a drop on another thread waits).
  std::vector<StatementRecord*> statements;
  CriticalSectionEnter(&c->stateLock);
  try {
    for (unsigned i = 1; c->statements && i <= c->statements->used; ++i) {
      StatementRecord* s = nullptr;
      GetPl(c->statements, &s, i);
      if (s && s != c->connectionStatement) statements.push_back(s);
    }
  } catch (...) {
    statements.clear();
    CriticalSectionLeave(&c->stateLock);
    PostSQLError(c, kMsgOutOfMemory);
    if (bcp) CriticalSectionLeave(&c->bcpCallLock);
    return SQL_ERROR;
  }
  for (StatementRecord* s : statements) ++s->walkers;
  CriticalSectionLeave(&c->stateLock);
  short failed = SQL_SUCCESS;
  for (StatementRecord* s : statements) {
    if (failed == SQL_ERROR) break;
    if (c->attributes[kSlotPreserveCursors] && s->resultKind == 1) continue;
    short rc = CloseForTransactionEnd(s);
    if (rc == SQL_SUCCESS_WITH_INFO) closeInfo = true;
    // Only what the close itself posted: the statement's own records
    // stay the application's.
    if (rc != SQL_SUCCESS) {
      CriticalSectionEnter(&c->stateLock);
      XferErrors(c, s);
      CriticalSectionLeave(&c->stateLock);
    }
    if (rc == SQL_ERROR) failed = SQL_ERROR;
  }
  CriticalSectionEnter(&c->stateLock);
  for (StatementRecord* s : statements) --s->walkers;
  CriticalSectionLeave(&c->stateLock);
  if (failed == SQL_ERROR) {
    if (bcp) CriticalSectionLeave(&c->bcpCallLock);
    return SQL_ERROR;
  }
  uint16_t text[64];
  LoadString(c, c->resources, kCommitText + completionType, text, 64);
  StatementRecord* cs = c->connectionStatement;
  // One end at a time on the connection's own statement: another thread's
  // end posts on it too.
  CriticalSectionEnter(&cs->stmtLock);
  int16_t rc = ExecImmediate(cs, text, -3, 0);
  if (rc == -1 || rc == 1) {
    CriticalSectionEnter(&c->stateLock);
    XferErrors(c, cs);
    CriticalSectionLeave(&c->stateLock);
  }
  SQLFreeStmt(cs, SQL_CLOSE);
  CriticalSectionLeave(&cs->stmtLock);
  // A failed end leaves the transaction open on the server unless the link
  // is gone: the next end or the disconnect must still see it.
  if (rc != -1 || c->attributes[kSlotConnectionDead] == 1) c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
  result = rc == -1 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  if (result == SQL_SUCCESS && closeInfo) result = SQL_SUCCESS_WITH_INFO;
  if (bcp) CriticalSectionLeave(&c->bcpCallLock);
  return result;
}

short SQLEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType) {
  if (handleType != SQL_HANDLE_ENV) return SQLTransact(nullptr, handle, static_cast<SQLUSMALLINT>(completionType));
  EnvironmentRecord* e = static_cast<EnvironmentRecord*>(handle);
  if (!e || e->head.kind != kEnvironment) return SQL_INVALID_HANDLE;
  short result = SQL_SUCCESS;
  std::vector<ConnectionRecord*> connections;
  CriticalSectionEnter(&e->lock);
  try {
    for (unsigned i = 1; e->connections && i <= e->connections->used; ++i) {
      ConnectionRecord* c = nullptr;
      GetPl(e->connections, &c, i);
      if (c) connections.push_back(c);
    }
  } catch (...) {
    CriticalSectionLeave(&e->lock);
    return SQL_ERROR;
  }
  // Each is held until the walk is done: a free on another thread waits.
  for (ConnectionRecord* c : connections) ++c->walkers;
  CriticalSectionLeave(&e->lock);
  for (ConnectionRecord* c : connections) {
    short rc = SQLTransact(nullptr, c, static_cast<SQLUSMALLINT>(completionType));
    if (result == SQL_SUCCESS || (rc == SQL_ERROR && result == SQL_SUCCESS_WITH_INFO)) result = rc;
  }
  CriticalSectionEnter(&e->lock);
  for (ConnectionRecord* c : connections) --c->walkers;
  CriticalSectionLeave(&e->lock);
  return result;
}

}  // namespace tdsw

namespace tdsw {

namespace {

enum : uint16_t {
  kMsgDatabaseChangeFailed = 20118,
  kMsgSyntaxOrAccess = 20136,
  kMsgDatabaseNotChanged = 20403,
  kMsgLanguageNotChanged = 20404,
};
enum { kSetLanguageText = 462 };

bool isDefault(const uint16_t* t) {
  static const uint16_t kDefault[] = {'(', 'D', 'e', 'f', 'a', 'u', 'l', 't', ')', 0};
  return unistrcmp(t, kDefault) == 0;
}

void appendAscii(uint16_t* out, const char* text) {
  size_t n = unistrlen(out);
  for (; *text; ++text) out[n++] = static_cast<unsigned char>(*text);
  out[n] = 0;
}

// The first diagnostic of the connection statement turned into a warning
// on the connection, or moved there as it is.
int16_t failure(ConnectionRecord* c, bool warn, uint16_t warning) {
  StatementRecord* cs = c->connectionStatement;
  if (!warn) {
    XferErrors(c, cs);
    return -1;
  }
  uint16_t id = 0;
  int32_t native = 0;
  PeekError(cs, &id, &native);
  FreeErrors(cs);
  PostSQLNativeError(c, warning, native);
  return 1;
}

}  // namespace

void BuildSetLanguage(ConnectionRecord* c, const uint16_t* language, uint16_t* out) {
  out[0] = 0;
  LoadString(c, c->resources, kSetLanguageText, out, 16);
  size_t n = unistrlen(out);
  bool plain = language[0] != 0;
  for (const uint16_t* p = language; *p && plain; ++p) {
    uint16_t u = *p;
    plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
  }
  size_t units = 0;
  if (!plain) out[n++] = '[';
  for (const uint16_t* p = language; *p && units < 128; ++p, ++units) {
    out[n++] = *p;
    if (!plain && *p == ']') out[n++] = ']';
  }
  if (!plain) out[n++] = ']';
  out[n] = 0;
}

int16_t ChangeDatabase(ConnectionRecord* c, const uint16_t* database, int strict) {
  const uint16_t* current = c->currentDatabase[0] ? c->currentDatabase : c->database;
  if (textEqualCi(database, current) || isDefault(database)) return 0;
  int length = static_cast<int>(unistrlen(database));
  if (length > 128) length = 128;
  uint16_t use[2 * 128 + 400];
  uint16_t batch[2 * 128 + 440];
  batch[0] = 0;
  if (c->attributes[kSlotQuotedIdentifiers] == 1) appendAscii(batch, "set quoted_identifier on ");
  if (!BuildUse(c, database, length, use)) {
    unistrncpy(c->currentDatabase, database, length);
    c->currentDatabase[length] = 0;
    return 0;
  }
  unistrcat(batch, use);
  StatementRecord* cs = c->connectionStatement;
  FreeErrors(cs);
  int16_t rc = ExecImmediate(cs, batch, -3, 0);
  int16_t result = rc == 1 ? 1 : 0;
  if (rc == -1) {
    uint16_t id = 0;
    int32_t native = 0;
    PeekError(cs, &id, &native);
    bool known = native == 911 || native == 916 || (native >= 4060 && native <= 4063) || id == kMsgSyntaxOrAccess;
    // A strict change reports the server's general error as the failed
    // change of database it is.
    if (strict && id == kMsgSyntaxOrAccess) cs->head.firstDiagnostic->messageId = kMsgDatabaseChangeFailed;
    result = failure(c, !strict && known, kMsgDatabaseNotChanged);
  } else if (rc == 1) {
    XferErrors(c, cs);
  }
  // The rest of the reply (the messages and counts behind the change) is
  // read, so that the connection is free for the next statement.
  SQLFreeStmt(cs, SQL_CLOSE);
  if (!(c->serverFlags & 0x10000)) c->serverFlags |= 0x01;
  return result;
}

int16_t ChangeLanguage(ConnectionRecord* c, const uint16_t* language, int strict) {
  const uint16_t* current = c->currentLanguage[0] ? c->currentLanguage : c->language;
  if (unistrcmp(language, current) == 0 || isDefault(language) || !language[0]) return 0;
  uint16_t batch[2 * 128 + 16];
  BuildSetLanguage(c, language, batch);
  StatementRecord* cs = c->connectionStatement;
  FreeErrors(cs);
  int16_t rc = ExecImmediate(cs, batch, -3, 0);
  if (rc != -1) {
    if (rc == 1) XferErrors(c, cs);
    return rc == 1 ? 1 : 0;
  }
  uint16_t id = 0;
  int32_t native = 0;
  PeekError(cs, &id, &native);
  return failure(c, native == 2743 || (!strict && (native == 4017 || native == 2740)), kMsgLanguageNotChanged);
}

}  // namespace tdsw
