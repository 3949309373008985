// Process-wide locks of the framework (one copy per driver library) and the
// way a call's entrance takes one and its exit gives it back.
#pragma once
#include "baseodbc.h"
#include "zulock.h"

// Guards the environment count and the per-driver lock table (per-task
// slots PTD_ENV_COUNT and PTD_DRIVER_LOCKS).
extern ZuCriticalSection processLevelLock;
// Guards the trace settings and loading and unloading a trace library.
extern ZuCriticalSection traceLock;

// The per-driver lock of a driver number; null without a table.
ZuCriticalSection* baseDriverLock(OdbcDriverNumber driverNumber);

// Locks cs unless it is absent or disabled; returns what it locked, so that
// the exit releases exactly that even if the lock is disabled meanwhile.
ZuCriticalSection* baseTakeLock(ZuCriticalSection* cs);
// Unlocks what baseTakeLock returned and clears the record.
void baseReleaseLock(ZuCriticalSection*& taken);
// Marks cs disabled: later entrances skip it; holders still release it.
void baseDisableLock(ZuCriticalSection* cs);
bool baseLockDisabled(const ZuCriticalSection* cs);
