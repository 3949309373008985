#include "basewalk.h"

#include <mutex>
#include <thread>

#include "baseconn.h"
#include "baselock.h"
#include "basestmt.h"
#include "zuplainarray.h"

namespace {
bool listed(BaseConnection* c, const BaseStatement* s) {
  ZuNode* first = c->statements.getFirstNode();
  for (ZuNode* n = first; n; n = n->next == first ? nullptr : n->next)
    if (n == s) return true;
  return false;
}
}  // namespace

int baseVisitStatement(BaseConnection* c, BaseStatement* target, const BaseStatement* self,
                       const std::function<int(BaseStatement*)>& visit) {
  ZuCriticalSection* held = nullptr;
  for (;;) {
    std::unique_lock<std::recursive_mutex> guard(c->listsLock);
    // A statement leaves the list only under its own lock, so one still
    // listed here cannot go while we hold its lock.
    if (!listed(c, target)) return -1;
    // The other models serialise the connection: this call holds the lock.
    if (target == self || c->threadingModel != BASE_THREADSAFE || baseLockDisabled(&target->statementLock)) break;
    // Not blocking under the list lock: the statement's call may be waiting
    // for the list (statement, then lists).
    if (pthread_mutex_trylock(&target->statementLock.mutex) == 0) {
      held = &target->statementLock;
      break;
    }
    guard.unlock();
    std::this_thread::yield();
  }
  const int rc = visit(target) ? 1 : 0;
  if (held) baseReleaseLock(held);
  return rc;
}

int baseVisitStatements(BaseConnection* c, const BaseStatement* self, const std::function<int(BaseStatement*)>& visit) {
  ZuPlainArray<BaseStatement*> found;
  {
    std::lock_guard<std::recursive_mutex> guard(c->listsLock);
    ZuNode* first = c->statements.getFirstNode();
    // The memory error is posted by the array.
    if (found.reserve(c->statements.getCount())) return 1;
    for (ZuNode* n = first; n; n = n->next == first ? nullptr : n->next)
      found.push(static_cast<BaseStatement*>(n));
  }
  int failed = 0;
  for (BaseStatement* s : found)
    if (baseVisitStatement(c, s, self, visit) == 1) failed = 1;
  return failed;
}
