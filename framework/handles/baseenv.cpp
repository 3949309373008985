/*
 * Creates and frees ODBC environments and serves their attribute and transaction calls. Two
 * process-wide resources are shared under processLevelLock: the driver lock table, built when the
 * environment count leaves 0 and dropped when it returns there, and the message catalogue, whose
 * uses allocate takes and release gives back. Each handle call runs between standardEntrance and
 * standardExit, which hold callLock and lend errorList to ZuErrorKeeper. The connection list has
 * its own lock, connectionsLock.
 */
#include "baseenv.h"

#include <new>

#include "baseconn.h"
#include "baseerr.h"
#include "baselock.h"
#include "boscatalog.h"
#include "zumemory.h"

namespace {
// Uses of the module's catalogue by live environments; under processLevelLock.
int catalogueUses = 0;

// The count is kept in the slot's pointer value itself, so nothing is allocated for it and an
// unset slot reads as 0.
uintptr_t environmentCount() { return reinterpret_cast<uintptr_t>(mdsGetPerTaskData(PTD_ENV_COUNT)); }

// The first environment builds the table; null (memory error posted) when
// it cannot be allocated.
ZuCriticalSection* buildLockTable() {
  void* block = ramMalloc(sizeof(ZuCriticalSection) * BASE_DRIVER_LOCK_COUNT);
  if (!block) {
    ramAddMemoryError();
    return nullptr;
  }
  ZuCriticalSection* table = static_cast<ZuCriticalSection*>(block);
  // ramMalloc returns raw bytes, so each lock is constructed in place; dropLockTable must run the
  // destructors by hand before ramFree.
  for (OdbcDriverNumber i = 0; i < BASE_DRIVER_LOCK_COUNT; i++) new (&table[i]) ZuCriticalSection;
  return table;
}

void dropLockTable(ZuCriticalSection* table) {
  if (!table) return;
  for (OdbcDriverNumber i = BASE_DRIVER_LOCK_COUNT; i-- > 0;) table[i].~ZuCriticalSection();
  ramFree(table);
}
}  // namespace

BaseEnv::BaseEnv(OdbcDriverNumber number) : errorList(nullptr), driverNumber(number) {
  ZuCritGuard guard(processLevelLock);
  if (environmentCount() == 0) {
    ZuCriticalSection* table = buildLockTable();
    // Returning here leaves counted false, so the destructor will not decrement a count that was
    // never raised.
    if (!table) return;
    mdsSetPerTaskData(PTD_DRIVER_LOCKS, table);
    bosSetInstallDir(nullptr);
  }
  mdsSetPerTaskData(PTD_ENV_COUNT, reinterpret_cast<void*>(environmentCount() + 1));
  counted = true;
}

BaseEnv::~BaseEnv() {
  // Text that reached the static records must not outlive the environment.
  baseReleaseStaticErrors();
  if (counted) {
    ZuCritGuard guard(processLevelLock);
    uintptr_t n = environmentCount() - 1;
    mdsSetPerTaskData(PTD_ENV_COUNT, reinterpret_cast<void*>(n));
    if (n == 0) {
      ZuCriticalSection* table = static_cast<ZuCriticalSection*>(mdsGetPerTaskData(PTD_DRIVER_LOCKS));
      mdsSetPerTaskData(PTD_DRIVER_LOCKS, static_cast<void*>(nullptr));
      dropLockTable(table);
    }
  }
}

SQLRETURN BaseEnv::allocate(OdbcDriverNumber number, const char* module, BaseEnv** out) {
  if (!out) return SQL_ERROR;
  *out = nullptr;
  BaseEnv* env = new BaseEnv(number);
  if (!env) return SQL_ERROR;
  // Without the table a THREADPERDRIVER connection would have nothing to lock.
  if (!env->counted) {
    // A plain delete, not release: no catalogue use has been taken yet, so none may be given back.
    delete env;
    return SQL_ERROR;
  }
  {
    // The guard's block ends before initialize, since release on the failure path takes the same
    // lock.
    ZuCritGuard guard(processLevelLock);
    bosLoadResourceDLL(module, 0, nullptr, &catalogueUses);
  }
  if (env->initialize()) {
    release(env);
    return SQL_ERROR;
  }
  *out = env;
  return SQL_SUCCESS;
}

SQLRETURN BaseEnv::release(BaseEnv* env) {
  if (!env) return SQL_INVALID_HANDLE;
  // The destructor locks processLevelLock for itself, so it runs before the guard below is taken.
  delete env;
  ZuCritGuard guard(processLevelLock);
  bosFreeResourceDLL(nullptr, &catalogueUses);
  return SQL_SUCCESS;
}

int BaseEnv::initialize() { return 0; }

int BaseEnv::standardEntrance(uint16_t id, uint32_t) {
  // Stays locked on return; every path must leave through standardExit on the same thread.
  callLock.lock();
  errorList.clear();
  ZuErrorKeeper::setErrorList(&errorList);
  functionId = id;
  errorList.functionId = id;
  return 0;
}

SQLRETURN BaseEnv::standardExit(SQLRETURN rc, uint32_t) {
  // Only a plain success is raised to SQL_SUCCESS_WITH_INFO; an error code passes through
  // unchanged.
  if (rc == SQL_SUCCESS && errorList.isWarningOnly() && !errorList.isMemoryPending()) rc = SQL_SUCCESS_WITH_INFO;
  ZuErrorKeeper::giveUpErrorList();
  if (errorList.getCount() > 1) errorList.sortErrors();
  callLock.unlock();
  return rc;
}

SQLRETURN BaseEnv::SQLGetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  standardEntrance(SQL_API_SQLGETENVATTR);
  int32_t answer;
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      answer = odbc2Behaviour ? SQL_OV_ODBC2 : SQL_OV_ODBC3;
      break;
    case BASE_ENV_ATTR_1065:
    case SQL_ATTR_OUTPUT_NTS:
      answer = 1;
      break;
    default:
      addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
      return standardExit(SQL_ERROR);
  }
  if (value) *static_cast<int32_t*>(value) = answer;
  return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseEnv::SQLSetEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  standardEntrance(SQL_API_SQLSETENVATTR);
  // The value of an integer attribute arrives in the pointer itself.
  if (attribute == SQL_ATTR_ODBC_VERSION) odbc2Behaviour = reinterpret_cast<intptr_t>(value) == SQL_OV_ODBC2;
  return standardExit(SQL_SUCCESS);
}

SQLRETURN BaseEnv::SQLTransact(SQLUSMALLINT completionType) {
  standardEntrance(SQL_API_SQLTRANSACT);
  // Every connection, even after one failed; their own locks are not taken.
  bool failed = false;
  {
    ZuCritGuard guard(connectionsLock);
    ZuNode* first = connections.getFirstNode();
    // The list is circular: with A, B, C the walk stops at C, whose next is A again.
    for (ZuNode* n = first; n; n = n->next == first ? nullptr : n->next)
      if (static_cast<BaseConnection*>(n)->endTran(completionType)) failed = true;
  }
  return standardExit(failed ? SQL_ERROR : SQL_SUCCESS);
}

void BaseEnv::addConnection(BaseConnection* connection) {
  ZuCritGuard guard(connectionsLock);
  connections.append(connection);
  connectionCount++;
}

void BaseEnv::delConnection(BaseConnection* connection) {
  ZuCritGuard guard(connectionsLock);
  // Comparing counts shows whether unlink removed anything, so connectionCount drops only for a
  // connection that was linked.
  ZUSIZE_T before = connections.getCount();
  connections.unlink(connection);
  if (connections.getCount() < before) connectionCount--;
}
