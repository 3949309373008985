// Pieces the request tests share: texts the request layer owns, and
// connection hooks for tests that never reconnect.
#pragma once
#include <cstring>

#include "drdacommunication.h"
#include "zumemory.h"

// A text the request layer owns (ramFree).
inline char* copyText(const char* text) {
  size_t n = strlen(text) + 1;
  char* c = static_cast<char*>(ramMalloc(n));
  memcpy(c, text, n);
  return c;
}

namespace drdatest {

// Ends of units of work are not watched; a reconnect is refused.
class QuietHooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int) override {}
  int reconnectWithAlternateSBC() override { return 1; }
};

}  // namespace drdatest
