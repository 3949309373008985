// Heap helpers, per-task slots and per-thread data.
#pragma once
#include <atomic>

#include "zuobject.h"
#include "zutypes.h"

// Every allocation of the library goes through these, so that tests can
// make allocations fail (see zuAllocSeam below).
void* ramMalloc(size_t size);
void* ramCalloc(size_t count, size_t size);
void* ramRealloc(void* block, size_t size);
void ramFree(void* block);

// Marks the memory error pending on the calling thread's current list.
void ramAddMemoryError();
unsigned short* ramAllocStrW(const unsigned char* bytes, ZUSIZE_T len);
unsigned short* ramAllocStrW(const unsigned char* bytes, ZUSSIZE_T len);
unsigned char* ramAllocStr(const unsigned short* units, ZUSIZE_T len);
unsigned char* ramAllocStr(const unsigned short* units, ZUSSIZE_T len);
// Reallocates *block to size bytes and zeroes from offset 4 to the end.
int ramResizeZ(void** block, ZUSIZE_T size);
ZUSIZE_T ramSize(const void* block);

// Test-only allocation seam: after `countdown` more successful allocations,
// every allocation fails until reset (a negative countdown never fails).
namespace zuAllocSeam {
void failAfter(long countdown);
void reset();
long failures();  // allocations refused since the last reset
}  // namespace zuAllocSeam

enum PerTaskData {
  PTD_SLOT0 = 0,
  PTD_DBLIB_INITS = 1,
  PTD_BLOCK_VM = 4,
  PTD_REUSE_CONNECTION = 6,
  PTD_REUSE_CONNECTION_HINST = 7,
  PTD_ENV_COUNT = 9,
  PTD_DRIVER_LOCKS = 10,
  PTD_INI_CACHE = 12,
  PTD_THREAD_LIST = 13,
  PTD_SLOT_COUNT = 18
};

enum PerThreadData { PTH_ERROR_LIST = 0, PTH_SLOT_COUNT = 6 };

void* mdsGetPerTaskData(PerTaskData slot);
void mdsSetPerTaskData(PerTaskData slot, void* value);
void mdsSetPerTaskData(PerTaskData slot, const void* value);
void** mdsGetPerTaskDataAddress(PerTaskData slot);
int mdsPerTaskInit();
int mdsIsTaskInit();
void mdsPerTaskTerm();
unsigned short countDBLibInits(unsigned short increment);

class ZuThreadInfo : public ZuObject {
 public:
  ZuThreadInfo* next = nullptr;
  // Atomic: the owning thread checks its entry without the lock.
  std::atomic<unsigned long> threadId{0};
  void* slots[PTH_SLOT_COUNT] = {};
  std::atomic<unsigned long> useCount{0};

  void lockedDecrementCount();
};

int mdsPerThreadInit();
void mdsPerThreadTerm();
ZuThreadInfo* getThreadInfo(unsigned long threadId);
ZuThreadInfo* getThreadInfo();
ZuThreadInfo* findThreadInfo(unsigned long threadId);  // caller holds MDS_PERTHREAD_LOCK
void* mdsGetPerThreadData(PerThreadData slot);
void** mdsGetPerThreadDataAddress(PerThreadData slot);
void mdsSetPerThreadData(PerThreadData slot, void* value);

// The calling thread's identifier.
unsigned long bosGetThreadID();

// Module name of the deliverable; each deliverable defines BASEHINST and the
// library copies it at load.
extern const char* BASEHINST;
extern const char* BZUHINST;
