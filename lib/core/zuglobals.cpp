// The library's process-wide objects, built in this order when the deliverable loads.
#include "zuerror.h"
#include "zulock.h"

ZuCriticalSection CritOpen;
ZuCriticalSection CritCatalog;
ZuCriticalSection LIST_LOCK;
ZuCriticalSection DBLIB_LOCK;
ZuCriticalSection MDS_PERTHREAD_LOCK;
ZuCriticalSection ExchangeThreadLock;
ZuCriticalSection VM_LOCK;
ZuSemaphore ExchangeTaskLock;

ZuError MemoryError(ZU_MEMORY_ERROR);
ZuError DummyError(ZU_DUMMY_ERROR);

// BASEHINST is constant-initialised by the deliverable, so it is set before this runs.
const char* BZUHINST = BASEHINST;
