// Peers that misbehave the way real servers do: a listener whose accept
// queue is full, and a forwarding proxy that can go silent, stop reading,
// cut or close a reply after N bytes, or answer late. Plain POSIX sockets
// and one thread, nothing else: every test program can link it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zutest {

// Listens on 127.0.0.1 with a free port and a backlog of 0, and fills the
// accept queue with connections it never accepts: the SYN of any further
// connect is dropped, so that connect never completes (the kernel retries
// for about two minutes).
class FullBacklogListener {
 public:
  FullBacklogListener();
  ~FullBacklogListener();
  FullBacklogListener(const FullBacklogListener&) = delete;
  FullBacklogListener& operator=(const FullBacklogListener&) = delete;

  // True once a probe connect was seen not to complete.
  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1,PORT"
  std::string host() const { return "127.0.0.1"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::vector<int> fillers_;
};

// Listens on 127.0.0.1 with a free port and forwards every client
// connection to upstream ("host,port"). With no upstream ("") it accepts,
// reads and never answers: a TLS client meets a handshake that never ends.
//
// Controls may be called from any thread at any time and apply from the
// next byte on, to every connection (budgets are shared by all of them).
// The request side and the reply side are set apart: stopReading* changes
// only the request side, cut/closeReplies* only the reply side, silent both;
// pass() resets everything, delay included.
class FaultProxy {
 public:
  explicit FaultProxy(const std::string& upstream = "");
  ~FaultProxy();  // closes every socket and joins its thread at once
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Forward both ways without delay (the default).
  void pass();
  // A stopped server: requests are read and dropped, nothing reaches the
  // client (replies stay with upstream until pass()).
  void silent();
  // Stop reading from clients: their sends fill the (small) receive buffer
  // and then block.
  void stopReading();
  // Read n more request bytes, then stop reading.
  void stopReadingAfter(std::size_t n);
  // Forward n more reply bytes, then hold the rest back; connections stay open.
  void cutRepliesAfter(std::size_t n);
  // Forward n more reply bytes, then close every client connection (RST if
  // reset); while the budget stays spent, a new connection is closed at once.
  void closeRepliesAfter(std::size_t n, bool reset = false);
  // Each reply chunk read from upstream from now on reaches the client ms
  // later; order is kept.
  void delayReplies(int ms);

  // Since start or resetCounters().
  std::size_t requestBytes() const;  // read from clients
  std::size_t replyBytes() const;    // written to clients
  std::size_t connections() const;   // accepted
  void resetCounters();
  // Wait at most ms for the counter to reach n; false on time-out.
  bool waitForRequestBytes(std::size_t n, int ms) const;
  bool waitForConnections(std::size_t n, int ms) const;

  bool ok() const;
  int port() const;
  std::string address() const;  // "127.0.0.1,PORT"
  std::string host() const { return "127.0.0.1"; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zutest
