// The test driver's attribute and transaction hooks: each call recorded,
// scripted failures, then the framework's work.
#include "baseerr.h"
#include "baselock.h"
#include "testdrv.h"

namespace {
void record(TestDriverTxn* t, int32_t attribute, uint64_t value) {
  // Calls past the 32nd are counted but not kept, so callCount can exceed the entries in calls.
  if (t->callCount < 32) t->calls[t->callCount] = TestDriverTxnCall{attribute, value};
  t->callCount++;
}

bool heldByOther(ZuCriticalSection* cs) {
  // A trylock does not wait; when it succeeds the lock is released at once, so the probe leaves it
  // as found.
  if (pthread_mutex_trylock(&cs->mutex) != 0) return true;
  pthread_mutex_unlock(&cs->mutex);
  return false;
}
}  // namespace

int TestConnection::setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) {
  record(txn, attribute, value);
  // 0 means no scripted failure. The failing call is already recorded, and the framework's own
  // setConnectOption is not reached.
  if (txn->failAttribute && txn->failAttribute == attribute) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return BaseConnection::setConnectOption(attribute, value, stringLength);
}

int TestConnection::startTransaction() {
  txn->startCount++;
  return 0;
}

int TestConnection::endTransaction(uint16_t completion) {
  record(txn, -1, completion);
  if (txn->endFails) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return 0;
}

int TestConnection::enlistInXa() {
  txn->enlistCount++;
  if (heldByOther(&dtcLock)) txn->heldDuringEnlist++;
  return 0;
}

int TestConnection::unEnlistInXa() {
  txn->unenlistCount++;
  return 0;
}
