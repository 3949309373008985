/*
 * Builds the steps for logoff, autocommit, commit and rollback calls and for a detach. The check
 * set up in call() recognises the three-byte request, counts it and records its code, while the
 * getters copy those results out. Both sides share one State and take its mutex, so results can be
 * read while a script runs.
 */
#include "peersession.h"

namespace tnspeer {

PeerSession::PeerSession(bool version10) : version10_(version10), state_(std::make_shared<State>()) {}

Peer::Step PeerSession::call() { return call(callStatus(version10_)); }

Peer::Step PeerSession::call(Bytes reply) {
  Peer::Expect e = Peer::any(DATA);
  // The check keeps its own reference to the state, so it stays valid after this PeerSession is
  // gone.
  std::shared_ptr<State> s = state_;
  e.match = [s](const Bytes& p) -> std::string {
    if (p.size() != 3 || static_cast<uint8_t>(p[0]) != 3 || p[2] != 0) return "not a session call: " + toHex(p);
    uint8_t f = static_cast<uint8_t>(p[1]);
    std::lock_guard<std::mutex> g(s->mutex);
    switch (f) {
      case LOGOFF: s->counts.logoffs++; break;
      case AUTOCOMMIT_ON: s->counts.autocommitOn++; break;
      case AUTOCOMMIT_OFF: s->counts.autocommitOff++; break;
      case COMMIT: s->counts.commits++; break;
      case ROLLBACK: s->counts.rollbacks++; break;
      default: return "not a session call: " + toHex(p);
    }
    s->order.push_back(f);
    return std::string();
  };
  return Peer::step(e, dataPacket(reply));
}

Peer::Step PeerSession::detach() {
  Peer::Expect e = Peer::any(DATA);
  e.match = [](const Bytes& p) -> std::string { return p.empty() ? std::string() : "not the detach: " + toHex(p); };
  Peer::Step s = Peer::step(e, Bytes());
  return s;
}

SessionCounts PeerSession::counts() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->counts;
}

std::vector<uint8_t> PeerSession::order() const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->order;
}

}  // namespace tnspeer
