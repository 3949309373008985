// Replies held back until the test lets them go, and the attentions that
// arrive meanwhile.
#include <unistd.h>

#include "tdspeer.h"

namespace tdspeer {

bool Peer::holdReply(Connection* c) {
  ++holding_;
  bool released = false;
  while (!stopping_.load() && !c->done.load()) {
    if (released_.load()) {
      released = true;
      break;
    }
    if (attentionWaiting(c)) break;
    usleep(2000);
  }
  --holding_;
  return released;
}

void Peer::release() { released_ = true; }

bool Peer::waitHeld(int timeoutMs) {
  for (int waited = 0; holding_.load() == 0; waited += 2) {
    if (waited >= timeoutMs) return false;
    usleep(2000);
  }
  return true;
}

std::vector<AttentionRecord> Peer::attentions() {
  std::lock_guard<std::mutex> lock(mutex_);
  return attentions_;
}

}  // namespace tdspeer
