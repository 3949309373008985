/*
 * Wraps POSIX mutexes and semaphores, and creates semaphores on first use. A slot variable holds
 * either a marker or a live semaphore; zuSemaphoreEnter() moves it between these states
 * atomically, so racing threads end up sharing one object. zuSemaphoreExit() posts what the slot
 * then holds.
 */
#include "zulock.h"

#include <errno.h>

ZuCriticalSection::ZuCriticalSection() {
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_NORMAL);
  pthread_mutex_init(&mutex, &attributes);
}

ZuCriticalSection::~ZuCriticalSection() {
  if (disabled) return;
  if (held) pthread_mutex_unlock(&mutex);
  pthread_mutex_destroy(&mutex);
  pthread_mutexattr_destroy(&attributes);
}

void zuDisableStaticCriticalSections() {}

ZuSemaphore::ZuSemaphore(ZuSemaphore** slot, ZuSemaphore* previous) {
  sem_init(&posix.sem, 0, 1);
  if (slot && previous == ZU_SEM_DESTROYED) ownerSlot = slot;
}

ZuSemaphore::~ZuSemaphore() {
  sem_destroy(&posix.sem);
  if (ownerSlot) __atomic_store_n(ownerSlot, ZU_SEM_DESTROYED, __ATOMIC_RELEASE);
}

void ZuSemaphore::wait() {
  // A signal can interrupt sem_wait() before the count is taken; without the retry the caller
  // would go on without the lock.
  while (sem_wait(&posix.sem) != 0 && errno == EINTR) {
  }
}

void ZuSemaphore::post() { sem_post(&posix.sem); }

void zuSemaphoreEnter(ZuSemaphore** slot) {
  for (;;) {
    ZuSemaphore* cur = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (cur == ZU_SEM_NONE || cur == ZU_SEM_DESTROYED) {
      // Only the thread that moves the variable to "being created" creates it.
      if (!__atomic_compare_exchange_n(slot, &cur, ZU_SEM_CREATING, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        continue;
      ZuSemaphore* made = new ZuSemaphore(slot, cur);
      if (!made) {
        // Puts the old marker back, or threads yielding on ZU_SEM_CREATING would spin forever.
        __atomic_store_n(slot, cur, __ATOMIC_RELEASE);
        return;
      }
      // Once published, another thread may take the semaphore first; wait() then blocks like any
      // later caller.
      __atomic_store_n(slot, made, __ATOMIC_RELEASE);
      made->wait();
      return;
    }
    if (cur == ZU_SEM_CREATING) {
      sched_yield();
      continue;
    }
    cur->wait();
    return;
  }
}

void zuSemaphoreExit(ZuSemaphore** slot) {
  ZuSemaphore* cur = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (cur != ZU_SEM_NONE && cur != ZU_SEM_CREATING && cur != ZU_SEM_DESTROYED) cur->post();
}
