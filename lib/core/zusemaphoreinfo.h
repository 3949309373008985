// Bookkeeping of semaphore sets; kept for callers that track their semaphores.
#pragma once
#include "zuarray.h"
#include "zulock.h"

class SemArray : public ZuArray {
 public:
  int add(const ZuObject* obj);
  int addAtIndex(const ZuObject* obj, unsigned short index);
  void deleteContents() override;
  void deleteAtIndex(unsigned short index);
  void removeAtIndex(unsigned short index);
  unsigned short getCount();
  ZuSemaphore* at(unsigned short index);

 private:
  // Hooks around every operation; nothing to guard in this process model.
  void GetSemaphore() {}
  void FreeSemaphore() {}
};

class ZuSemaphoreInfo : public ZuObject {
 public:
  struct SetEntry {
    uint16_t total;
    uint16_t used;
    int setId;
  };
  ZuSemaphoreInfo() = default;
  ~ZuSemaphoreInfo() override;
  void allocateSemaphore(ZuSemaphore*) {}
  int availableSemaphore() const;
  void remove(ZuSemaphore* semaphore);

  SetEntry sets[10] = {};
  uint16_t setCount = 0;
  SemArray semaphores;
};
