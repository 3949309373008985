// Cancel from another thread, made deterministic: executions that wait at a
// latch the test opens, and the cancel hooks recorded.
#include "testdrv.h"

namespace {
// Runs work with the gate's mutex held; broadcast wakes its waiters after.
template <class Work>
void underGate(TestDriverCancel& g, bool broadcast, Work work) {
  pthread_mutex_lock(&g.mutex);
  work();
  if (broadcast) pthread_cond_broadcast(&g.changed);
  pthread_mutex_unlock(&g.mutex);
}

// The member pointer picks which counter to watch. pthread_cond_wait gives up the mutex while it
// sleeps, so the hooks can enter the gate and raise the counter. A count already at n or above
// returns at once.
void awaitCount(TestDriverCancel& g, int32_t TestDriverCancel::*count, int32_t n) {
  underGate(g, false, [&] {
    while (g.*count < n) pthread_cond_wait(&g.changed, &g.mutex);
  });
}
}  // namespace

int TestStatement::executePreparedStmt() {
  TestDriverCancel& g = testDriverControl.cancel;
  underGate(g, false, [&] {
    g.executeCount++;
    if (!g.holdExecute) return;
    g.executeWaiting++;
    // underGate broadcasts only after work returns, which here is after the release, so a thread
    // in testDriverAwaitHeld has to be woken from inside.
    pthread_cond_broadcast(&g.changed);
    while (!g.released) pthread_cond_wait(&g.changed, &g.mutex);
    g.executeWaiting--;
  });
  return 0;
}

void TestStatement::cancelServerOp() {
  TestDriverCancel& g = testDriverControl.cancel;
  underGate(g, true, [&] {
    g.serverCancels++;
    g.functionAtServerCancel = __atomic_load_n(&currentFunctionId, __ATOMIC_RELAXED);
  });
}

int TestStatement::cancelAsyncOp() {
  TestDriverCancel& g = testDriverControl.cancel;
  int rc = 0;
  underGate(g, false, [&] {
    g.asyncCancels++;
    rc = g.asyncResult;
  });
  return rc;
}

void testDriverResetCancel(TestDriverCancel& g) {
  underGate(g, false, [&] {
    g.holdExecute = g.executeWaiting = g.released = g.executeCount = 0;
    g.serverCancels = g.asyncCancels = g.asyncResult = 0;
    g.functionAtServerCancel = 0;
  });
}

void testDriverHoldExecute(TestDriverCancel& g) {
  underGate(g, false, [&] {
    g.holdExecute = 1;
    // Closes the latch again; a released flag left from an earlier round would let the next held
    // execution straight through.
    g.released = 0;
  });
}

void testDriverAwaitHeld(TestDriverCancel& g, int32_t n) { awaitCount(g, &TestDriverCancel::executeWaiting, n); }

void testDriverAwaitServerCancels(TestDriverCancel& g, int32_t n) {
  awaitCount(g, &TestDriverCancel::serverCancels, n);
}

void testDriverReleaseExecute(TestDriverCancel& g) {
  underGate(g, true, [&] {
    // released stays set, so a waiter passes however late it wakes, and clearing holdExecute lets
    // later executions skip the latch.
    g.released = 1;
    g.holdExecute = 0;
  });
}
