// The peer's side of the session calls: logoff (0x09), autocommit on (0x0C)
// and off (0x0D), commit (0x0E) and rollback (0x0F), each the three bytes
// 03, the function code, 0, answered with the call status or a reply the
// test gives, and counted; and the end-of-file packet of a detach.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tnspeer.h"

namespace tnspeer {

enum : uint8_t { LOGOFF = 0x09, AUTOCOMMIT_ON = 0x0C, AUTOCOMMIT_OFF = 0x0D, COMMIT = 0x0E, ROLLBACK = 0x0F };

struct SessionCounts {
  int logoffs = 0;
  int commits = 0;
  int rollbacks = 0;
  int autocommitOn = 0;
  int autocommitOff = 0;
};

class PeerSession {
 public:
  // version10: the call status of servers above version 99999.
  explicit PeerSession(bool version10);

  // Reads one session call of any of the five kinds, counts it and answers
  // with the call status; anything else fails the script.
  Peer::Step call();
  // The same, answered with this payload in a DATA packet.
  Peer::Step call(Bytes reply);
  // The detach's DATA packet: the end-of-file flag and no payload.
  static Peer::Step detach();

  SessionCounts counts() const;
  // The function codes in the order they came.
  std::vector<uint8_t> order() const;

 private:
  struct State {
    mutable std::mutex mutex;
    SessionCounts counts;
    std::vector<uint8_t> order;
  };
  bool version10_;
  std::shared_ptr<State> state_;
};

}  // namespace tnspeer
