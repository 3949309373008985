#include "baselock.h"

#include "zumemory.h"

ZuCriticalSection processLevelLock;
ZuCriticalSection traceLock;

ZuCriticalSection* baseDriverLock(OdbcDriverNumber driverNumber) {
  ZuCriticalSection* table = static_cast<ZuCriticalSection*>(mdsGetPerTaskData(PTD_DRIVER_LOCKS));
  if (!table || driverNumber >= BASE_DRIVER_LOCK_COUNT) return nullptr;
  return &table[driverNumber];
}

ZuCriticalSection* baseTakeLock(ZuCriticalSection* cs) {
  // The flag is read once: enter() would read it again, and a switch-off in
  // between would leave us recording a lock we never took.
  if (!cs || baseLockDisabled(cs)) return nullptr;
  pthread_mutex_lock(&cs->mutex);
  return cs;
}

void baseReleaseLock(ZuCriticalSection*& taken) {
  ZuCriticalSection* cs = taken;
  if (!cs) return;
  taken = nullptr;
  pthread_mutex_unlock(&cs->mutex);
}

void baseDisableLock(ZuCriticalSection* cs) {
  if (cs) __atomic_store_n(&cs->disabled, 1, __ATOMIC_RELEASE);
}

bool baseLockDisabled(const ZuCriticalSection* cs) { return __atomic_load_n(&cs->disabled, __ATOMIC_ACQUIRE) != 0; }
