/*
 * Checks mutual exclusion, semaphores created on first use, and the list that owns them. The
 * concurrent tests share one pattern: threads bump an atomic inside the protected region, and a
 * nonzero previous value marks an overlap that is read after the joins. The single-threaded tests
 * follow a semaphore variable through its marker values and check who deletes what.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "zulock.h"
#include "zutestenv.h"

class LockTest : public ZuTestEnv {};

TEST_F(LockTest, CriticalSectionSerialises) {
  ZuCriticalSection cs;
  long counter = 0;
  std::atomic<int> inside{0};
  bool overlap = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; i++) {
        ZuCritGuard g(cs);
        if (inside.fetch_add(1) != 0) overlap = true;
        // A plain long, so 4 threads times 20000 rounds reach 80000 only if the guard keeps
        // increments from being lost.
        counter++;
        inside.fetch_sub(1);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
  EXPECT_FALSE(overlap);
  ZuCriticalSection unused;  // destroyed without use
}

TEST_F(LockTest, ManagedSemaphoreLifecycle) {
  ZuSemaphore* var = ZU_SEM_NONE;
  zuSemaphoreEnter(&var);
  ZuSemaphore* made = var;
  // The values 0, 1 and 2 are markers, so a real semaphore address must lie above them.
  ASSERT_GT(reinterpret_cast<uintptr_t>(made), 2u);
  EXPECT_EQ(made->ownerSlot, nullptr);  // created over 0: the variable is left alone
  zuSemaphoreExit(&var);
  zuSemaphoreEnter(&var);
  EXPECT_EQ(var, made);
  zuSemaphoreExit(&var);
  delete made;
  // With no ownerSlot recorded, the delete cannot reset var. It still holds the old address, which
  // may be compared but not used.
  EXPECT_EQ(var, made);

  ZuSemaphore* again = ZU_SEM_DESTROYED;
  zuSemaphoreEnter(&again);
  ZuSemaphore* second = again;
  // Created over the destroyed marker, the semaphore remembers its variable, so deleting it puts
  // the marker back.
  EXPECT_EQ(second->ownerSlot, &again);
  zuSemaphoreExit(&again);
  delete second;
  EXPECT_EQ(again, ZU_SEM_DESTROYED);

  for (uintptr_t marker : {0, 1, 2}) {
    ZuSemaphore* v = reinterpret_cast<ZuSemaphore*>(marker);
    zuSemaphoreExit(&v);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v), marker);
  }
}

TEST_F(LockTest, ConcurrentFirstUsersShareOneSemaphore) {
  ZuSemaphore* var = ZU_SEM_NONE;
  std::atomic<int> inside{0};
  bool overlap = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; t++)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; i++) {
        zuSemaphoreEnter(&var);
        if (inside.fetch_add(1) != 0) overlap = true;
        inside.fetch_sub(1);
        zuSemaphoreExit(&var);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap);
  // The variable started at 0, so the test deletes the shared semaphore itself, after the joins.
  delete var;
}

#include "zusemaphoreinfo.h"

TEST_F(LockTest, SemaphoreInfoBookkeeping) {
  ZuSemaphoreInfo* info = new ZuSemaphoreInfo;
  EXPECT_EQ(info->availableSemaphore(), 0);
  info->setCount = 1;
  info->sets[0] = {2, 2, -1};
  EXPECT_EQ(info->availableSemaphore(), 0);
  info->sets[0].used = 1;
  EXPECT_EQ(info->availableSemaphore(), 1);
  info->setCount = 0;  // no real System V set to remove

  ZuSemaphore* kept = new ZuSemaphore;
  ZuSemaphore* dropped = new ZuSemaphore;
  ASSERT_EQ(info->semaphores.add(kept), 0);
  ASSERT_EQ(info->semaphores.add(dropped), 0);
  info->remove(dropped);
  info->remove(dropped);  // not there any more: nothing happens
  EXPECT_EQ(info->semaphores.getCount(), 1);
  EXPECT_EQ(info->semaphores.at(0), kept);
  delete dropped;
  delete info;  // destroys the kept semaphore
}
