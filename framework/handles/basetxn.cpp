// Transactions: the lazy start of a manual-commit transaction, its end with
// the statements brought into the state the cursor behaviour prescribes,
// and the hooks of a distributed transaction.
#include "baseconn.h"
#include "baseerr.h"
#include "baselock.h"
#include "basestmt.h"
#include "basewalk.h"
#include "zumemory.h"

uint32_t BaseConnection::ConnID = 0;

int BaseConnection::startTransactionIfNecessary() {
  if (autocommit != SQL_AUTOCOMMIT_OFF || (connectFlags & BASE_TXN_OPEN) || dtcState != 0) return 0;
  if (startTransaction()) return 1;
  connectFlags |= BASE_TXN_OPEN;
  return 0;
}

int BaseConnection::endTran(uint16_t completionType) {
  // The environment's SQLEndTran reaches each connection without its entrance.
  if (isConnectionLost() && (connectFlags & BASE_CONNECTED)) {
    addOdbcError(BASE_ERR_LINK_FAILURE);
    return 1;
  }
  if (autocommit != SQL_AUTOCOMMIT_OFF || !(connectFlags & BASE_TXN_OPEN)) return 0;
  uint32_t behaviour = SQL_CB_PRESERVE;
  if (getInfoNumber(completionType == SQL_COMMIT ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR,
                    &behaviour))
    return 1;
  if (endTransaction(completionType)) return 1;
  connectFlags &= static_cast<uint8_t>(~BASE_TXN_OPEN);
  return afterTransaction(static_cast<uint16_t>(behaviour));
}

SQLRETURN BaseConnection::SQLTransact(SQLUSMALLINT completionType) {
  if (standardEntrance(SQL_API_SQLTRANSACT)) return standardExit(SQL_ERROR);
  return standardExit(endTran(completionType) ? SQL_ERROR : SQL_SUCCESS);
}

int BaseConnection::afterTransaction(uint16_t cursorBehaviour) {
  if (cursorBehaviour == SQL_CB_PRESERVE) return 0;
  // Each statement under its own lock: another thread may be using it.
  return baseVisitStatements(this, nullptr, [&](BaseStatement* s) {
    if (s->state == STMT_ALLOCATED) return 0;
    if (cursorBehaviour == SQL_CB_CLOSE) return s->resetToPrepared() ? 1 : 0;
    if (workarounds & BASE_WA_REPREPARE) {
      // Kept prepared here; the next execute prepares the text again.
      s->stmtFlags |= BaseStatement::MustPrepareAgain;
      s->state = STMT_PREPARED;
      return 0;
    }
    return s->resetToAllocated(0, 0) ? 1 : 0;
  });
}

int BaseConnection::dtcStandardEntrance() {
  if (hasCap(capDtcLock) && !dtcHeld) dtcHeld = baseTakeLock(&dtcLock);
  return 0;
}

int BaseConnection::dtcStandardExit() {
  if (dtcHeld) baseReleaseLock(dtcHeld);
  return 0;
}

int BaseConnection::setEnlistment(bool on) {
  const bool locking = hasCap(capDtcLock);
  if (!on) {
    if (unEnlistInXa()) return 1;
    // The lock this call's entrance took goes now: the exit no longer runs
    // the hook once the connection has left.
    dtcEntered = false;
    if (dtcHeld) baseReleaseLock(dtcHeld);
    dtcState = 0;
    return 0;
  }
  if (dtcState == 0) {
    if (enlistInXa()) return 1;
    // From here every call takes it in its entrance; this call's exit gives
    // it back.
    if (locking && !dtcHeld) dtcHeld = baseTakeLock(&dtcLock);
    dtcEntered = true;
    dtcState = 2;
    return 0;
  }
  // Enlisting again: this call's entrance already holds the lock and its
  // exit releases it; nothing is taken twice.
  if (unEnlistInXa()) return 1;
  return enlistInXa();
}
