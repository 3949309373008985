// Cursor names, and the ways a statement is closed, freed and cancelled:
// SQLFreeStmt, SQLCloseCursor and SQLCancel, which may come from another
// thread while a call runs.
#include <cstring>
#include <mutex>

#include "baselock.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
// WORKAROUNDS: a close also unbinds the columns.
const uint32_t kCloseUnbinds = 0x00000020;
// WORKAROUNDS2: SQL_RESET_PARAMS does nothing; a cancel of an idle
// statement closes it.
const uint32_t kIgnoreResetParams = 0x00000010;
const uint32_t kCancelCloses = 0x00040000;
const uint16_t kErrNullPointer = 66;

// Units of a default name ("SQL_CUR" and eight digits) and of its buffer.
const unsigned kDefaultNameUnits = 15;
const unsigned kDefaultNameBuffer = 19;

bool hasPrefix(const unsigned short* name, SQLLEN length, const char* prefix) {
  SQLLEN i = 0;
  for (; prefix[i]; i++)
    if (i >= length || name[i] != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

// The put-data value a record collected is discarded.
void discardPutData(BaseIPDRecord* p) {
  ramFree(p->dataPtr);
  p->dataPtr = nullptr;
  ramFree(p->ownedBuffer);
  p->ownedBuffer = nullptr;
  p->ownedLength = 0;
}

// Walks the connection's statements (the caller holds listsLock) until
// visit answers true; returns that statement or null.
template <class Visit>
BaseStatement* findStatement(BaseConnection* c, Visit visit) {
  ZuNode* first = c->statements.getFirstNode();
  for (ZuNode* n = first; n; n = n->next == first ? nullptr : n->next)
    if (visit(static_cast<BaseStatement*>(n))) return static_cast<BaseStatement*>(n);
  return nullptr;
}
}  // namespace

// ---- cursor names ----

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
#else
SQLRETURN BaseStatement::wideGetCursorName(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
#endif
  if (standardEntrance(SQL_API_SQLGETCURSORNAME)) return standardExit(SQL_ERROR);
  if (!cursorName) {
    addOdbcError(BASE_ERR_NO_CURSOR_NAME);
    return standardExit(SQL_ERROR);
  }
  // The buffer counts units; the class counts bytes.
  const SQLSMALLINT bytes = bufferLength > 0x3FFF ? 0x7FFE : static_cast<SQLSMALLINT>(bufferLength * 2);
  BaseOutString out(name, bytes, nameLength);
  out.setValueW(cursorName, static_cast<uint32_t>(strLen(cursorName)));
  return standardExit(SQL_SUCCESS);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLSetCursorNameW(const SQLWCHAR* name, SQLSMALLINT nameLength) {
#else
SQLRETURN BaseStatement::wideSetCursorName(const SQLWCHAR* name, SQLSMALLINT nameLength) {
#endif
  if (standardEntrance(SQL_API_SQLSETCURSORNAME)) return standardExit(SQL_ERROR);
  const unsigned short* text = reinterpret_cast<const unsigned short*>(name);
  SQLLEN length = nameLength;
  if (nameLength == SQL_NTS && text) length = static_cast<SQLLEN>(strLen(text));
  if (!text) {
    addOdbcError(kErrNullPointer);
    return standardExit(SQL_ERROR);
  }
  // An empty name could never be named again by a positioned statement.
  if (length < 1) {
    addOdbcError(BASE_ERR_BAD_LENGTH);
    return standardExit(SQL_ERROR);
  }
  uint32_t maximum = 0;
  if (connection->getInfoNumber(SQL_MAX_CURSOR_NAME_LEN, &maximum)) return standardExit(SQL_ERROR);
  // A maximum of 0 means the driver sets none.
  if ((maximum && static_cast<SQLULEN>(length) > maximum) || hasPrefix(text, length, "SQLCUR") ||
      hasPrefix(text, length, "SQL_CUR")) {
    addOdbcError(BASE_ERR_CURSOR_NAME);
    return standardExit(SQL_ERROR);
  }
  const size_t units = static_cast<size_t>(length);
  SQLRETURN rc = SQL_SUCCESS;
  {
    // The check and the change under one hold of the list, so that two
    // threads cannot give two statements the same name.
    std::lock_guard<std::recursive_mutex> guard(connection->listsLock);
    BaseStatement* holder = findStatement(connection, [&](BaseStatement* other) {
      return other != this && other->cursorName && strEqual(text, units, other->cursorName);
    });
    if (holder) {
      addOdbcError(BASE_ERR_CURSOR_NAME);
      rc = SQL_ERROR;
    } else {
      ramFree(cursorName);
      cursorName = static_cast<unsigned short*>(ramMalloc((units + 1) * sizeof(unsigned short)));
      if (cursorName) {
        memcpy(cursorName, text, units * sizeof(unsigned short));
        cursorName[units] = 0;
      } else {
        ramAddMemoryError();
        rc = SQL_ERROR;
      }
    }
  }
  return standardExit(rc);
}

int BaseStatement::genDfltCursorName() {
  auto* name = static_cast<unsigned short*>(ramMalloc(kDefaultNameBuffer * sizeof(unsigned short)));
  if (!name) {
    ramAddMemoryError();
    return 1;
  }
  // A counter of the connection, not the object's address: names must not
  // reveal heap addresses, and two statements must not share one.
  const uint32_t number = connection->cursorNameCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  static const char kPrefix[] = "SQL_CUR";
  static const char kDigits[] = "0123456789ABCDEF";
  unsigned i = 0;
  for (; kPrefix[i]; i++) name[i] = static_cast<unsigned char>(kPrefix[i]);
  for (int shift = 28; shift >= 0; shift -= 4) name[i++] = static_cast<unsigned char>(kDigits[(number >> shift) & 0xF]);
  name[kDefaultNameUnits] = 0;
  std::lock_guard<std::recursive_mutex> guard(connection->listsLock);
  ramFree(cursorName);
  cursorName = name;
  return 0;
}

const unsigned short* BaseStatement::getDriverCursorName() { return cursorName; }

// C1 and c1 may name two statements; a positioned statement takes the
// first one in list order.
BaseStatement* BaseConnection::findStmtByCursorName(const ZuSubStringW* name) {
  if (!name || !name->data) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(listsLock);
  return findStatement(this, [&](BaseStatement* s) {
    return s->cursorName && strEqualCi(name->data, name->length, s->cursorName);
  });
}

// ---- close and free ----

int BaseStatement::closeCursor() { return prepareKind == PREP_PREPARED ? resetToPrepared() : resetToAllocated(0, 0); }

int BaseStatement::resetParams() {
  if (connection->workarounds2 & kIgnoreResetParams) return 0;
  if (unbindParams(1)) return 1;
  if (BaseAXD* apd = currentAPD) {
    for (uint16_t i = 0; i < apd->getRecordCount(); i++) {
      BaseRecord* r = apd->record(i);
      r->dataPtr = nullptr;
      r->indicatorPtr = nullptr;
      r->octetLengthPtr = nullptr;
    }
    if (apd->getRecordCount() > 1 && apd->setCount(0)) return 1;
  }
  if (ipd)
    for (uint16_t i = 0; i < ipd->getRecordCount(); i++) {
      BaseIPDRecord* p = ipd->ipdRecord(i);
      p->boundParamType = p->reportedParamType = 0;
    }
  return 0;
}

SQLRETURN BaseStatement::SQLFreeStmt(SQLUSMALLINT option) {
  // Read by this call's own entrance only; the release of a statement on a
  // lost connection stays local.
  dropWhenLost = option == SQL_DROP;
  if (standardEntrance(SQL_API_SQLFREESTMT)) return standardExit(SQL_ERROR);
  int failed = 0;
  switch (option) {
    case SQL_CLOSE:
      failed = closeCursor() || ((connection->workarounds & kCloseUnbinds) && freeBindings());
      break;
    case SQL_DROP:
      // Leaves the connection's list before the bracket ends.
      if (resetToAllocated(1, 0)) return standardExit(SQL_ERROR);
      standardExit(SQL_SUCCESS);
      delete this;
      return SQL_SUCCESS;
    case SQL_UNBIND:
      failed = freeBindings();
      break;
    case SQL_RESET_PARAMS:
      failed = resetParams();
      break;
    default:
      addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
      return standardExit(SQL_ERROR);
  }
  return standardExit(failed ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseStatement::SQLCloseCursor() {
  if (standardEntrance(SQL_API_SQLCLOSECURSOR)) return standardExit(SQL_ERROR);
  if ((state != STMT_EXECUTED && state != STMT_CURSOR_OPEN) || !(stmtFlags & ColumnsDescribed) || !resultColumns) {
    addOdbcError(BASE_ERR_CURSOR_STATE);
    return standardExit(SQL_ERROR);
  }
  return standardExit(closeCursor() ? SQL_ERROR : SQL_SUCCESS);
}

// ---- cancel ----

int BaseStatement::freeStatementForCancel() {
  if (ipd)
    for (uint16_t i = 0; i < ipd->getRecordCount(); i++) discardPutData(ipd->ipdRecord(i));
  if (prepareKind == PREP_PREPARED) return resetToPrepared() ? 1 : 0;
  if (state == STMT_PREPARED) return 0;
  return resetToAllocated(0, 0) ? 1 : 0;
}

// No entrance step: the locks are taken here, and only the cancel lock
// while another thread may be inside a call on this statement.
SQLRETURN BaseStatement::SQLCancel() {
  BaseConnection* c = connection;
  const bool odbc2 = c->env && c->env->odbc2Behaviour;
  const bool serialModel =
      c->threadingModel == BASE_THREAD_PER_CONNECTION || c->threadingModel == BASE_THREAD_PER_DRIVER;
  ZuCriticalSection* entryHeld = nullptr;
  // An ODBC 2 cancel is serialised with the calls of the connection or driver.
  if (odbc2 && serialModel && !c->hasCap(capUnlockedCancel)) entryHeld = baseTakeLock(modelLock());

  ZuCriticalSection* cancelHeld = baseTakeLock(&cancelLock);
  // Before the function id is read: a call's exit stores its end first and
  // then reads this (both sequentially consistent), so one of the two sees
  // the other.
  __atomic_store_n(&cancelling, 1, __ATOMIC_SEQ_CST);
  __atomic_store_n(&cancelFlag, 1, __ATOMIC_RELEASE);
  __atomic_add_fetch(&cancelCount, 1, __ATOMIC_ACQ_REL);
  const bool pending = (stmtFlags.load(std::memory_order_acquire) & AsyncPending) != 0;
  if (__atomic_load_n(&currentFunctionId, __ATOMIC_SEQ_CST) != BASE_NO_FUNCTION && !pending) {
    // The running call owns the statement; only the server is told. That
    // call's exit clears the flag and the function id. A lost connection's
    // server is not reached: the call ends by itself.
    if (!c->isConnectionLost()) cancelServerOp();
    __atomic_store_n(&cancelling, 0, __ATOMIC_SEQ_CST);
    baseReleaseLock(cancelHeld);
    baseReleaseLock(entryHeld);
    return SQL_SUCCESS;
  }
  __atomic_store_n(&cancelling, 0, __ATOMIC_SEQ_CST);
  baseReleaseLock(cancelHeld);

  // What follows changes the statement, so no call may start meanwhile:
  // under THREADSAFE too, the statement's own lock is taken.
  if (!entryHeld) entryHeld = baseTakeLock(modelLock());
  cancelHeld = baseTakeLock(&cancelLock);
  const uint16_t before = __atomic_load_n(&currentFunctionId, __ATOMIC_ACQUIRE);
  __atomic_store_n(&currentFunctionId, static_cast<uint16_t>(SQL_API_SQLCANCEL), __ATOMIC_RELEASE);
  baseReleaseLock(cancelHeld);

  // Pushed here and given up below: exactly one pair.
  ZuThreadInfo* pushedOn = nullptr;
  if (before == BASE_NO_FUNCTION) {
    errorList.clear();
    if (mdsPerThreadInit()) {
      pushedOn = getThreadInfo();
      if (pushedOn)
        ZuErrorKeeper::setErrorList(&errorList, pushedOn);
      else
        mdsPerThreadTerm();
    }
  }

  SQLRETURN rc = SQL_SUCCESS;
  if (c->isConnectionLost()) {
    // No driver hook: an idle statement reads 08S01, a pending call meets
    // it at its next entrance.
    if (pushedOn) {
      addOdbcError(BASE_ERR_LINK_FAILURE);
      rc = SQL_ERROR;
    }
  } else if (stmtFlags & AsyncPending) {
    rc = cancelAsyncOp() ? SQL_ERROR : SQL_SUCCESS;
  } else if (odbc2 || state == STMT_NEED_PARAM_DATA || state == STMT_PUT_DATA || (c->workarounds2 & kCancelCloses)) {
    if (freeStatementForCancel()) {
      rc = SQL_ERROR;
    } else {
      addOdbcWarning(BASE_ERR_CANCEL_CLOSED);
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }

  if (pushedOn) {
    if (pushedOn->slots[PTH_ERROR_LIST] == &errorList) ZuErrorKeeper::giveUpErrorList(pushedOn);
    mdsPerThreadTerm();
  }
  // Before the entry lock goes, so that a call that starts next keeps its id.
  cancelHeld = baseTakeLock(&cancelLock);
  __atomic_store_n(&currentFunctionId, BASE_NO_FUNCTION, __ATOMIC_RELEASE);
  baseReleaseLock(cancelHeld);
  baseReleaseLock(entryHeld);
  return rc;
}
