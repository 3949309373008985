// Critical sections and semaphores guarding the library's process-wide state.
#pragma once
#include <pthread.h>
#include <semaphore.h>

#include "zuobject.h"

class ZuArray;

class ZuCriticalSection : public ZuObject {
 public:
  ZuCriticalSection();
  ~ZuCriticalSection() override;
  void enter() {
    if (!disabled) pthread_mutex_lock(&mutex);
  }
  void leave() {
    if (!disabled) pthread_mutex_unlock(&mutex);
  }

  // Nonzero turns enter() and leave() into no-ops and makes the destructor skip the mutex.
  // Changing it between the two calls would unbalance the lock.
  int disabled = 0;
  // When nonzero, the destructor unlocks before destroying; enter() and leave() do not change it.
  int held = 0;
  pthread_mutex_t mutex;
  pthread_mutexattr_t attributes;
};

// Scoped enter/leave of a critical section.
class ZuCritGuard {
 public:
  explicit ZuCritGuard(ZuCriticalSection& cs) : cs_(cs) { cs_.enter(); }
  ~ZuCritGuard() { cs_.leave(); }
  // A copy would leave the section a second time.
  ZuCritGuard(const ZuCritGuard&) = delete;
  ZuCritGuard& operator=(const ZuCritGuard&) = delete;

 private:
  ZuCriticalSection& cs_;
};

void zuDisableStaticCriticalSections();

class ZuPosixSemaphore : public ZuObject {
 public:
  sem_t sem;
};

class ZuSemaphore : public ZuObject {
 public:
  ZuSemaphore(ZuSemaphore** slot = nullptr, ZuSemaphore* previous = nullptr);
  ~ZuSemaphore() override;
  void wait();
  void post();

  ZuPosixSemaphore posix;
  // Set only when the slot held ZU_SEM_DESTROYED before; the destructor then writes that marker
  // back.
  ZuSemaphore** ownerSlot = nullptr;
};

// Markers held by a variable that zuSemaphoreEnter manages.
#define ZU_SEM_NONE ((ZuSemaphore*)0)
// Markers are not real addresses and must be ruled out before a slot is dereferenced.
#define ZU_SEM_CREATING ((ZuSemaphore*)1)
#define ZU_SEM_DESTROYED ((ZuSemaphore*)2)

// Not recursive: the count starts at 1, so a second enter by the holder blocks.
void zuSemaphoreEnter(ZuSemaphore** slot);
void zuSemaphoreExit(ZuSemaphore** slot);

// The library's static locks, built at load.
extern ZuCriticalSection CritOpen;
extern ZuCriticalSection CritCatalog;
extern ZuCriticalSection LIST_LOCK;
extern ZuCriticalSection DBLIB_LOCK;
extern ZuCriticalSection MDS_PERTHREAD_LOCK;
extern ZuCriticalSection ExchangeThreadLock;
extern ZuCriticalSection VM_LOCK;
extern ZuSemaphore ExchangeTaskLock;
