#include "tdstransact.h"

#include <string.h>

#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint32_t { kAsyncForced = 0x10 };
enum { kCommitText = 403 };

}  // namespace

int16_t ExecImmediate(StatementRecord* s, const uint16_t* text, int length, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  size_t units = length == -3 ? unistrlen(text) : static_cast<size_t>(length < 0 ? 0 : length);
  // The request takes UTF-16 in the byte order of the wire.
  uint16_t* block = static_cast<uint16_t*>(SQLAllocateMemory(s, units * 2 + 2));
  if (!block) return -1;
  memcpy(block, text, units * 2);
  CriticalSectionEnter(&s->stmtLock);
  if (c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_OFF || (c->connFlags & kConnResendImplicitTransactions))
    c->connFlags |= kConnManualTransaction;
  uint32_t async = s->stateBits & kAsyncMask;
  s->stateBits = (s->stateBits & ~kAsyncMask) | kAsyncForced;
  int16_t rc = queuepacket_stmt(c, s, block, static_cast<int32_t>(units * 2), wait, 1);
  if (rc == 0) rc = sendpacket(c, s, 1, wait);
  if (rc == 0) rc = ProcessTDSStream(s, 24, wait);
  s->stateBits = (s->stateBits & ~kAsyncMask) | async;
  SQLFreeMemory(s, block);
  return rc;
}

short SQLTransact(SQLHENV, SQLHDBC handle, SQLUSMALLINT completionType) {
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
  const bool bcp = c->attributes[kSlotBcpMode] == 1;
  if (bcp) CriticalSectionEnter(&c->bcpCallLock);
  FreeErrors(c);
  short result = SQL_SUCCESS;
  if (!(c->connFlags & kConnManualTransaction) || completionType > SQL_ROLLBACK) {
    if (bcp) CriticalSectionLeave(&c->bcpCallLock);
    return SQL_SUCCESS;
  }
  bool closeInfo = false;
  for (unsigned i = 1; c->statements && i <= c->statements->used; ++i) {
    StatementRecord* s = nullptr;
    GetPl(c->statements, &s, i);
    if (!s || s == c->connectionStatement) continue;
    if (c->attributes[kSlotPreserveCursors] && s->resultKind == 1) continue;
    short rc = SQLFreeStmt(s, SQL_CLOSE);
    if (rc == SQL_SUCCESS_WITH_INFO) closeInfo = true;
    XferErrors(c, s);
    if (rc == SQL_ERROR) {
      if (bcp) CriticalSectionLeave(&c->bcpCallLock);
      return SQL_ERROR;
    }
  }
  uint16_t text[64];
  LoadString(c, c->resources, kCommitText + completionType, text, 64);
  StatementRecord* cs = c->connectionStatement;
  int16_t rc = ExecImmediate(cs, text, -3, 0);
  if (rc == -1) XferErrors(c, cs);
  else if (rc == 1) XferErrors(c, cs);
  SQLFreeStmt(cs, SQL_CLOSE);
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
  for (unsigned i = 1; e->connections && i <= e->connections->used; ++i) {
    ConnectionRecord* c = nullptr;
    GetPl(e->connections, &c, i);
    if (!c) continue;
    short rc = SQLTransact(nullptr, c, static_cast<SQLUSMALLINT>(completionType));
    if (result == SQL_SUCCESS || (rc == SQL_ERROR && result == SQL_SUCCESS_WITH_INFO)) result = rc;
  }
  return result;
}

}  // namespace tdsw
