// A TLS front for the TNS peer: it accepts one TLS connection on a loopback
// listener of its own, serving a certificate and key from files, and relays
// the plain bytes to and from a peer's address. The TLS library is bound by
// name at run time; only the few calls used here are declared.
#pragma once
#include <mutex>
#include <string>
#include <thread>

#include "loopback.h"

namespace tnspeer {

// Whether the system's TLS library and its server calls are there.
bool tlsAvailable();

class TlsFront {
 public:
  // plainAddress: "host,port" of the peer behind; empty: nothing behind
  // (for connections that must end at the handshake).
  TlsFront(const std::string& certFile, const std::string& keyFile, const std::string& plainAddress);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;

  bool ok() const { return ready_; }
  int port() const { return listener_.port(); }
  std::string address() const { return listener_.address(); }
  // Waits for the relay to end (at most 20 s); whether the handshake was
  // completed.
  bool finish();
  bool handshakeDone();
  std::string error();

 private:
  void run();
  void relay(void* ssl, int tls, int plain);

  zutest::Listener listener_;
  std::string cert_, key_, plain_;
  void* ctx_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
  std::mutex mutex_;
  bool handshake_ = false;
  std::string error_;
};

}  // namespace tnspeer
