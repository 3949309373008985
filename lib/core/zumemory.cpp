/*
 * Wraps malloc, calloc, realloc and free behind a countdown that can make allocations fail, and
 * keeps two kinds of storage: an array of process-wide pointer slots and a linked list of
 * per-thread entries whose head sits in one of those slots. A thread gets its own slots by calling
 * mdsPerThreadInit; without an entry the per-thread getters return null and the setter drops its
 * value. Init and term calls are counted per thread, so they must balance. The list changes under
 * MDS_PERTHREAD_LOCK, while a thread_local pointer lets a thread reach its entry without that
 * lock.
 */
#include "zumemory.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "zuerror.h"
#include "zuini.h"
#include "zulock.h"

namespace {
// Allocation seam: negative means "never fail".
std::atomic<long> seamCountdown{-1};
std::atomic<long> seamFailures{0};

// After failAfter(2) the values 2 and 1 let two allocations through; at 0 the countdown stays put,
// so each later request is refused and counted until it is set again.
bool seamRefuses() {
  long c = seamCountdown.load(std::memory_order_relaxed);
  if (c < 0) return false;
  if (c == 0) {
    seamFailures.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  seamCountdown.store(c - 1, std::memory_order_relaxed);
  return false;
}

void* perTask[PTD_SLOT_COUNT];
}  // namespace

namespace zuAllocSeam {
void failAfter(long countdown) {
  seamFailures = 0;
  seamCountdown = countdown;
}
void reset() {
  seamCountdown = -1;
  seamFailures = 0;
}
long failures() { return seamFailures; }
}  // namespace zuAllocSeam

// A size of 0 is raised to 1 because malloc(0) may return null, which callers would take for a
// failure.
void* ramMalloc(size_t size) { return seamRefuses() ? nullptr : std::malloc(size ? size : 1); }
void* ramCalloc(size_t count, size_t size) {
  return seamRefuses() ? nullptr : std::calloc(count ? count : 1, size ? size : 1);
}
// A size of 0 could make realloc free the block, so one byte is asked for instead. On failure the
// old block stays valid and still belongs to the caller.
void* ramRealloc(void* block, size_t size) { return seamRefuses() ? nullptr : std::realloc(block, size ? size : 1); }
void ramFree(void* block) { std::free(block); }

void ramAddMemoryError() { ZuErrorKeeper::addMemoryError(); }

// Widens each byte to one unit without any code page conversion, so 0xE9 becomes 0x00E9.
unsigned short* ramAllocStrW(const unsigned char* bytes, ZUSIZE_T len) {
  unsigned short* out = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(len) + 1) * 2));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  for (ZUSIZE_T i = 0; i < len; i++) out[i] = bytes[i];
  out[len] = 0;
  return out;
}

unsigned short* ramAllocStrW(const unsigned char* bytes, ZUSSIZE_T len) {
  return ramAllocStrW(bytes, static_cast<ZUSIZE_T>(len < 0 ? 0 : len));
}

unsigned char* ramAllocStr(const unsigned short* units, ZUSIZE_T len) {
  unsigned char* out = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(len) + 1));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  // Only the low byte of each unit survives: 0x0141 becomes 0x41.
  for (ZUSIZE_T i = 0; i < len; i++) out[i] = static_cast<unsigned char>(units[i]);
  out[len] = 0;
  return out;
}

unsigned char* ramAllocStr(const unsigned short* units, ZUSSIZE_T len) {
  return ramAllocStr(units, static_cast<ZUSIZE_T>(len < 0 ? 0 : len));
}

int ramResizeZ(void** block, ZUSIZE_T size) {
  // The result goes into a local first, so that *block still points to the old memory when the
  // call fails.
  void* grown = ramRealloc(*block, size);
  if (!grown) {
    ramAddMemoryError();
    return 1;
  }
  *block = grown;
  // The test keeps size - 4 from wrapping round when size is below 4.
  if (size > 4) std::memset(static_cast<unsigned char*>(grown) + 4, 0, size - 4);
  return 0;
}

ZUSIZE_T ramSize(const void*) { return 0; }

// ---- per-task data ----

void* mdsGetPerTaskData(PerTaskData slot) { return perTask[slot]; }
void mdsSetPerTaskData(PerTaskData slot, void* value) { perTask[slot] = value; }
void mdsSetPerTaskData(PerTaskData slot, const void* value) { perTask[slot] = const_cast<void*>(value); }
void** mdsGetPerTaskDataAddress(PerTaskData slot) { return &perTask[slot]; }
int mdsPerTaskInit() { return 1; }
int mdsIsTaskInit() { return 1; }

// The count is kept in the slot's pointer value itself. An increment returns the count before it
// and a decrement the count after it, so 0 marks both the first init and the last release.
unsigned short countDBLibInits(unsigned short increment) {
  ZuCritGuard guard(DBLIB_LOCK);
  uintptr_t count = reinterpret_cast<uintptr_t>(perTask[PTD_DBLIB_INITS]);
  unsigned short result;
  if (increment) {
    result = static_cast<unsigned short>(count);
    count++;
  } else {
    if (count) count--;
    result = static_cast<unsigned short>(count);
  }
  perTask[PTD_DBLIB_INITS] = reinterpret_cast<void*>(count);
  return result;
}

// ---- per-thread data ----

unsigned long bosGetThreadID() { return static_cast<unsigned long>(pthread_self()); }

// An idle entry keeps its old threadId, so useCount has to be tested as well as the id.
ZuThreadInfo* findThreadInfo(unsigned long threadId) {
  for (ZuThreadInfo* e = static_cast<ZuThreadInfo*>(perTask[PTD_THREAD_LIST]); e; e = e->next)
    if (e->useCount && e->threadId == threadId) return e;
  return nullptr;
}

ZuThreadInfo* getThreadInfo(unsigned long threadId) {
  ZuCritGuard guard(MDS_PERTHREAD_LOCK);
  return findThreadInfo(threadId);
}

namespace {
// The calling thread's own entry, so that the hot look-ups take no
// process-wide lock; forgotten when the thread's uses end.
thread_local ZuThreadInfo* ownEntry = nullptr;
}  // namespace

ZuThreadInfo* getThreadInfo() {
  const unsigned long id = bosGetThreadID();
  // Still ours while in use under our id (a freed entry may serve another
  // thread later).
  if (ZuThreadInfo* e = ownEntry) {
    if (e->useCount.load(std::memory_order_acquire) && e->threadId.load(std::memory_order_acquire) == id) return e;
    ownEntry = nullptr;
  }
  // A thread without an entry stores null here, so each of its look-ups takes the lock until
  // mdsPerThreadInit has run.
  ZuThreadInfo* e = getThreadInfo(id);
  ownEntry = e;
  return e;
}

int mdsPerThreadInit() {
  unsigned long id = bosGetThreadID();
  MDS_PERTHREAD_LOCK.enter();
  if (ZuThreadInfo* e = findThreadInfo(id)) {
    e->useCount++;
    MDS_PERTHREAD_LOCK.leave();
    return 1;
  }
  ZuThreadInfo* last = nullptr;
  for (ZuThreadInfo* e = static_cast<ZuThreadInfo*>(perTask[PTD_THREAD_LIST]); e; e = e->next) {
    if (e->useCount == 0) {
      // The slots still hold the previous thread's pointers; they are cleared before the entry
      // gets its new owner.
      for (void*& s : e->slots) s = nullptr;
      e->threadId = id;
      e->useCount = 1;
      MDS_PERTHREAD_LOCK.leave();
      return 1;
    }
    last = e;
  }
  // Not through ZuObject's allocation: recording the memory error looks the
  // thread up under the lock we hold, so it must wait until we released it.
  void* block = ramMalloc(sizeof(ZuThreadInfo));
  if (!block) {
    MDS_PERTHREAD_LOCK.leave();
    ramAddMemoryError();
    return 0;
  }
  ZuThreadInfo* e = new (block) ZuThreadInfo;
  e->threadId = id;
  e->useCount = 1;
  // The loop left last at the tail of the list, or null when the list was empty.
  if (last)
    last->next = e;
  else
    perTask[PTD_THREAD_LIST] = e;
  MDS_PERTHREAD_LOCK.leave();
  return 1;
}

void mdsPerThreadTerm() {
  unsigned long id = bosGetThreadID();
  ZuCritGuard guard(MDS_PERTHREAD_LOCK);
  if (ZuThreadInfo* e = findThreadInfo(id)) {
    // The entry stays in the list with its slots untouched: mdsPerThreadInit may hand it to
    // another thread, and mdsPerTaskTerm frees it.
    if (--e->useCount == 0 && ownEntry == e) ownEntry = nullptr;
  }
}

// Frees what the process-wide slots hold, for a module being unloaded: the
// profile caches and the unused per-thread entries (an entry still in use
// stays with its thread).
void mdsPerTaskTerm() {
  // The slot is emptied atomically before the delete, so that two callers cannot delete the same
  // list.
  delete static_cast<ZuIniFileCacheList*>(__atomic_exchange_n(&perTask[PTD_INI_CACHE], nullptr, __ATOMIC_ACQ_REL));
  ZuCritGuard guard(MDS_PERTHREAD_LOCK);
  // link addresses the pointer that leads to the current entry, either the head slot or a next
  // field, so unlinking is the same store in both cases.
  ZuThreadInfo** link = reinterpret_cast<ZuThreadInfo**>(&perTask[PTD_THREAD_LIST]);
  while (ZuThreadInfo* e = *link) {
    if (e->useCount) {
      link = &e->next;
      continue;
    }
    *link = e->next;
    if (ownEntry == e) ownEntry = nullptr;
    // The entry was built by placement new in a ramMalloc block, so the destructor and the release
    // are separate steps.
    e->~ZuThreadInfo();
    ramFree(e);
  }
}

void ZuThreadInfo::lockedDecrementCount() {
  ZuCritGuard guard(MDS_PERTHREAD_LOCK);
  // The test keeps the unsigned count from wrapping below 0.
  if (useCount) useCount--;
}

void* mdsGetPerThreadData(PerThreadData slot) {
  ZuThreadInfo* e = getThreadInfo();
  return e ? e->slots[slot] : nullptr;
}

void** mdsGetPerThreadDataAddress(PerThreadData slot) {
  ZuThreadInfo* e = getThreadInfo();
  return e ? &e->slots[slot] : nullptr;
}

void mdsSetPerThreadData(PerThreadData slot, void* value) {
  if (ZuThreadInfo* e = getThreadInfo()) e->slots[slot] = value;
}
