/*
 * Keeps a list of semaphore objects beside a table of System V semaphore sets and releases both in
 * one destructor. The list's methods run their ZuArray counterparts between two hooks, holding a
 * result in a local so that the closing hook runs before the return. ZuSemaphoreInfo::remove takes
 * an object off the list without deleting it, while the destructor deletes what is listed.
 */
#include "zusemaphoreinfo.h"

#include <sys/sem.h>

int SemArray::add(const ZuObject* obj) {
  GetSemaphore();
  int rc = ZuArray::add(obj);
  FreeSemaphore();
  return rc;
}

int SemArray::addAtIndex(const ZuObject* obj, unsigned short index) {
  GetSemaphore();
  int rc = ZuArray::addAtIndex(obj, index);
  FreeSemaphore();
  return rc;
}

void SemArray::deleteContents() {
  GetSemaphore();
  ZuArray::deleteContents();
  FreeSemaphore();
}

void SemArray::deleteAtIndex(unsigned short index) {
  GetSemaphore();
  ZuArray::deleteAtIndex(index);
  FreeSemaphore();
}

void SemArray::removeAtIndex(unsigned short index) {
  GetSemaphore();
  ZuArray::removeAtIndex(index);
  FreeSemaphore();
}

unsigned short SemArray::getCount() {
  GetSemaphore();
  unsigned short n = static_cast<unsigned short>(ZuArray::getCount());
  FreeSemaphore();
  return n;
}

ZuSemaphore* SemArray::at(unsigned short index) {
  GetSemaphore();
  ZuSemaphore* s = static_cast<ZuSemaphore*>(ZuArray::at(index));
  FreeSemaphore();
  return s;
}

ZuSemaphoreInfo::~ZuSemaphoreInfo() {
  for (uint16_t i = 0; i < setCount && i < 10; i++) semctl(sets[i].setId, 0, IPC_RMID);
  // Runs from the last index down, so a removal never shifts an entry still to be visited: three
  // entries go as 2, 1, 0.
  for (unsigned short i = semaphores.getCount(); i-- > 0;) {
    ZuSemaphore* s = semaphores.at(i);
    semaphores.removeAtIndex(i);
    delete s;
  }
}

int ZuSemaphoreInfo::availableSemaphore() const {
  for (uint16_t i = 0; i < setCount && i < 10; i++)
    if (sets[i].used < sets[i].total) return 1;
  return 0;
}

void ZuSemaphoreInfo::remove(ZuSemaphore* semaphore) {
  for (unsigned short i = 0; i < semaphores.getCount(); i++)
    if (semaphores.at(i) == semaphore) {
      semaphores.removeAtIndex(i);
      return;
    }
}
