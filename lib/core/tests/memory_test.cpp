/*
 * Tests the allocation helpers and the per-task and per-thread storage behind them. Allocation
 * failures are forced through zuAllocSeam, and the results are checked in the returned pointers,
 * the untouched data and the pending error. The registration tests run on fresh threads and walk
 * the linked list at PTD_THREAD_LIST, whose entries outlive their threads and are reused once
 * their useCount is 0. That list is shared by the whole process, so these tests work from whatever
 * state it is already in.
 */
#include <pthread.h>

#include <cstring>
#include <thread>

#include "zumemory.h"
#include "zutestenv.h"

class MemoryTest : public ZuTestEnv {};

TEST_F(MemoryTest, AllocStrWidensAndNarrowsWithoutConversion) {
  unsigned short* w = ramAllocStrW(U("a\xE9z"), static_cast<ZUSIZE_T>(3));
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 'a');
  // The byte 0xE9 must widen to 0x00E9; a sign extension would give 0xFFE9. The length 3 leaves
  // out the terminator, which is expected at index 3.
  EXPECT_EQ(w[1], 0xE9);
  EXPECT_EQ(w[3], 0);
  ramFree(w);

  // A zero or negative length still yields a real block holding only a terminator, so the caller
  // has to free it.
  for (ZUSSIZE_T len : {0, -4}) {
    unsigned short* e = ramAllocStrW(U("abc"), len);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], 0);
    ramFree(e);
  }

  const unsigned short units[] = {0x20AC, 0x00E9, 'x'};
  unsigned char* n = ramAllocStr(units, static_cast<ZUSIZE_T>(3));
  ASSERT_NE(n, nullptr);
  // Narrowing keeps the low byte of each unit: 0x20AC becomes 0xAC, with no character set lookup.
  EXPECT_EQ(n[0], 0xAC);
  EXPECT_EQ(n[1], 0xE9);
  EXPECT_EQ(n[2], 'x');
  EXPECT_EQ(n[3], 0);
  ramFree(n);
}

TEST_F(MemoryTest, ResizeZeroesFromOffsetFour) {
  void* block = ramMalloc(12);
  memset(block, 0xAB, 12);
  // The size does not change, yet bytes 4 to 11 are cleared: zeroing starts at the fixed offset 4,
  // not at the old end of the block.
  ASSERT_EQ(ramResizeZ(&block, 12), 0);
  const unsigned char* b = static_cast<const unsigned char*>(block);
  for (int i = 0; i < 4; i++) EXPECT_EQ(b[i], 0xAB) << i;
  for (int i = 4; i < 12; i++) EXPECT_EQ(b[i], 0) << i;

  memset(block, 0xCD, 4);
  ASSERT_EQ(ramResizeZ(&block, 4), 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(static_cast<const unsigned char*>(block)[i], 0xCD);
  EXPECT_EQ(ramSize(block), 0u);
  ramFree(block);
}

TEST_F(MemoryTest, FailedResizeKeepsTheBlockAndRecordsTheMemoryError) {
  void* block = ramMalloc(8);
  // Eight bytes include the terminator, so the string comparison after the failed resize covers
  // the whole block.
  memcpy(block, "abcdefg", 8);
  void* before = block;
  // With 0 the very next allocation fails. The resize then returns 1 and leaves the caller's
  // pointer as it was, so the old block is still the caller's to free.
  zuAllocSeam::failAfter(0);
  EXPECT_EQ(ramResizeZ(&block, 64), 1);
  zuAllocSeam::reset();
  EXPECT_EQ(block, before);
  EXPECT_STREQ(static_cast<char*>(block), "abcdefg");
  EXPECT_TRUE(errors().isMemoryPending());
  ramFree(block);

  zuAllocSeam::failAfter(0);
  EXPECT_EQ(ramAllocStrW(U("x"), static_cast<ZUSIZE_T>(1)), nullptr);
  EXPECT_EQ(ramAllocStr(reinterpret_cast<const unsigned short*>(u"x"), static_cast<ZUSIZE_T>(1)), nullptr);
}

TEST_F(MemoryTest, PerTaskSlotsHoldValues) {
  // The slot belongs to the task, not to this test. Its old value is put back below so that the
  // address of the local x does not stay behind.
  void* old = mdsGetPerTaskData(PTD_SLOT0);
  int x;
  mdsSetPerTaskData(PTD_SLOT0, &x);
  EXPECT_EQ(mdsGetPerTaskData(PTD_SLOT0), &x);
  EXPECT_EQ(*mdsGetPerTaskDataAddress(PTD_SLOT0), &x);
  mdsSetPerTaskData(PTD_SLOT0, old);
  EXPECT_EQ(mdsIsTaskInit(), 1);
  EXPECT_EQ(mdsPerTaskInit(), 1);
}

TEST_F(MemoryTest, InitialisationCountReportsOtherOpenInitialisations) {
  // The results below hold only from a count of 0. An argument of 1 opens and 0 closes, and the
  // result leaves out the caller's own initialisation: the count goes 1, 2, 1, 0 while the calls
  // return 0, 1, 1, 0.
  ASSERT_EQ(reinterpret_cast<uintptr_t>(mdsGetPerTaskData(PTD_DBLIB_INITS)), 0u);
  EXPECT_EQ(countDBLibInits(1), 0);
  EXPECT_EQ(countDBLibInits(1), 1);
  EXPECT_EQ(countDBLibInits(0), 1);
  EXPECT_EQ(countDBLibInits(0), 0);
}

// Each case runs on a fresh thread, which has no registration of its own.
template <typename F>
void onNewThread(F f) {
  // Joining before the return keeps the variables that f captured by reference alive, and lets the
  // caller read them without a race.
  std::thread t(f);
  t.join();
}

TEST_F(MemoryTest, RegistrationCounts) {
  onNewThread([] {
    EXPECT_EQ(mdsGetPerThreadData(PTH_ERROR_LIST), nullptr);
    EXPECT_EQ(mdsGetPerThreadDataAddress(PTH_ERROR_LIST), nullptr);
    int v;
    mdsSetPerThreadData(PTH_ERROR_LIST, &v);  // ignored: not registered
    ASSERT_EQ(mdsPerThreadInit(), 1);
    // Still null, which shows that the earlier set was dropped and not kept for the later
    // registration.
    EXPECT_EQ(mdsGetPerThreadData(PTH_ERROR_LIST), nullptr);
    mdsSetPerThreadData(static_cast<PerThreadData>(3), &v);
    EXPECT_EQ(mdsGetPerThreadData(static_cast<PerThreadData>(3)), &v);
    ASSERT_EQ(mdsPerThreadInit(), 1);
    ZuThreadInfo* e = getThreadInfo();
    ASSERT_NE(e, nullptr);
    // The second init reuses the thread's entry and raises its count, so it takes two terms to end
    // the registration.
    EXPECT_EQ(e->useCount, 2u);
    mdsPerThreadTerm();
    EXPECT_EQ(getThreadInfo(), e);
    mdsPerThreadTerm();
    EXPECT_EQ(getThreadInfo(), nullptr);
    // The entry can still be read through e after the last term, because it stays in the list for
    // reuse and is not freed.
    EXPECT_EQ(e->useCount, 0u);
    mdsPerThreadTerm();  // nothing left to drop
    EXPECT_EQ(e->useCount, 0u);
    EXPECT_EQ(getThreadInfo(bosGetThreadID()), nullptr);
  });
}

TEST_F(MemoryTest, FreedEntryIsReusedWithClearedSlots) {
  // Free every entry this process has made so far, then find the tail.
  ZuThreadInfo* freed = nullptr;
  onNewThread([&] {
    ASSERT_EQ(mdsPerThreadInit(), 1);
    freed = getThreadInfo();
    // Fills the slots with a non-null value, so that the null checks after reuse prove that
    // registration clears them.
    for (int i = 0; i < PTH_SLOT_COUNT; i++) freed->slots[i] = freed;
    mdsPerThreadTerm();
  });
  // A failed ASSERT inside the lambda leaves only the lambda, so freed could still be null here.
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ(freed->useCount, 0u);
  onNewThread([&] {
    ASSERT_EQ(mdsPerThreadInit(), 1);
    ZuThreadInfo* e = getThreadInfo();
    // The first free entry is taken; it may be an older one, but never a new block
    // while a free one exists.
    ZuThreadInfo* walk = static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST));
    while (walk && walk != e && walk->useCount) walk = walk->next;
    EXPECT_EQ(walk, e);
    for (int i = 0; i < PTH_SLOT_COUNT; i++) EXPECT_EQ(e->slots[i], nullptr) << i;
    EXPECT_EQ(e->threadId, bosGetThreadID());
    mdsPerThreadTerm();
  });
}

TEST_F(MemoryTest, LastEntryIsReusedToo) {
  // Hold every free entry but make the tail free: the next registration must take the tail.
  std::vector<std::thread> holders;
  pthread_barrier_t ready, done;
  ZuThreadInfo* head = static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST));
  int freeCount = 0;
  for (ZuThreadInfo* e = head; e; e = e->next) freeCount += e->useCount == 0;
  int n = freeCount + 1;  // one more than free: the list grows by exactly one
  // Sized for the n holders plus this thread. Passing ready means that all holders are registered;
  // they then keep their entries until this thread reaches done.
  pthread_barrier_init(&ready, nullptr, n + 1);
  pthread_barrier_init(&done, nullptr, n + 1);
  std::vector<ZuThreadInfo*> entries(n);
  for (int i = 0; i < n; i++)
    holders.emplace_back([&, i] {
      mdsPerThreadInit();
      entries[i] = getThreadInfo();
      pthread_barrier_wait(&ready);
      pthread_barrier_wait(&done);
      mdsPerThreadTerm();
    });
  pthread_barrier_wait(&ready);
  // If the list was empty at first, head is null and the start must be read again now that the
  // holders have added entries.
  ZuThreadInfo* tail = head ? head : static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST));
  while (tail->next) tail = tail->next;
  // Free the tail only, by dropping its holder's registration from here.
  tail->lockedDecrementCount();
  ASSERT_EQ(tail->useCount, 0u);
  // Leaves a stale value for the next registration to clear.
  tail->slots[1] = tail;
  onNewThread([&] {
    ASSERT_EQ(mdsPerThreadInit(), 1);
    EXPECT_EQ(getThreadInfo(), tail);
    EXPECT_EQ(tail->slots[1], nullptr);
    mdsPerThreadTerm();
  });
  // The holder of the tail must not drop a registration it no longer has.
  tail->useCount = 0;
  pthread_barrier_wait(&done);
  for (auto& t : holders) t.join();
  pthread_barrier_destroy(&ready);
  pthread_barrier_destroy(&done);
}

TEST_F(MemoryTest, RegistrationOutOfMemoryLeavesTheListUnchanged) {
  // Occupy every free entry so that the next registration must allocate.
  onNewThread([] {
    ZuThreadInfo* head = static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST));
    std::vector<ZuThreadInfo*> taken;
    for (ZuThreadInfo* e = head; e; e = e->next)
      if (e->useCount == 0) {
        // Marks the entry as taken directly, without a thread behind it, so the init below finds
        // nothing to reuse and has to allocate.
        e->useCount = 1;
        e->threadId = 0;  // no real thread has id 0
        taken.push_back(e);
      }
    int before = 0;
    for (ZuThreadInfo* e = static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST)); e; e = e->next) before++;
    zuAllocSeam::failAfter(0);
    EXPECT_EQ(mdsPerThreadInit(), 0);
    zuAllocSeam::reset();
    int after = 0;
    for (ZuThreadInfo* e = static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST)); e; e = e->next) after++;
    EXPECT_EQ(before, after);
    EXPECT_EQ(getThreadInfo(), nullptr);
    // Gives the borrowed entries back; otherwise they would stay occupied for the rest of the
    // process.
    for (ZuThreadInfo* e : taken) e->useCount = 0;
  });
}
