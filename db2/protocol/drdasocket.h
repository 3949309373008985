// One TCP or TLS connection to a server, shared by the connection's
// statements. At most one read buffer owns a reply still on the wire; any
// other buffer that sends or reads first drains that reply into its
// owner's buffer.
#pragma once
#include <cstdint>

#include "zuobject.h"
#include "zusock.h"

class DrdaNetBuffer;
class DrdaNetReadBuffer;

// The ODBC error of a deadline that passed when its owner named none ("HYT00").
const uint16_t DRDA_ERR_TIMEOUT = 103;
class ZuSSLSock;

// What the owner of a wire does when a deadline passes or the wire breaks.
class DrdaWireHooks {
 public:
  virtual ~DrdaWireHooks() = default;
  // Asks the server, by another way than this wire, to interrupt the
  // request in flight; every wait bounded by deadlineMs. 0 when the server
  // took the interrupt.
  virtual int interruptServer(int64_t deadlineMs) = 0;
  // The wire is out of step or gone: nothing may be sent or read on it again.
  virtual void wireLost() = 0;
};

// Socket linger modes (TCPSocketLinger): 0 the connection layer's abortive
// close stays; other modes set SO_LINGER after the open.
enum : int32_t { DRDA_LINGER_ABORT = 0, DRDA_LINGER_SYSTEM = 1, DRDA_LINGER_GRACEFUL = 2 };

class DrdaSocket : public ZuObject {
 public:
  DrdaSocket() = default;
  ~DrdaSocket() override;
  DrdaSocket(const DrdaSocket&) = delete;
  DrdaSocket& operator=(const DrdaSocket&) = delete;

  // A new utility socket of the protocol (0 TCP, 2 TLS); 1 when none.
  int initialize(int32_t protocol);
  // TLS only; on a plain socket they change nothing and give 0.
  int setTrustStore(const unsigned char* file, const unsigned char* password);
  int setKeyStore(const unsigned char* file, const unsigned char* storePassword, const unsigned char* keyPassword);
  int setHostNameInCertificate(const unsigned char* name);
  int setValidateServerCertificate(uint16_t flag);
  int setSSLLibNames(const unsigned char* sslLibrary, const unsigned char* cryptoLibrary);

  // "host,port". Sizes are rounded up to 4096; 0 gives 65536, a negative
  // size leaves the system's. -1 without a utility socket.
  int openPipe(const unsigned char* address);
  int openPipe(const unsigned char* address, int32_t sendBufferSize, int32_t receiveBufferSize);
  int closePipe();
  // 0: the wire is free for buffer; -3: another buffer's reply has still
  // not arrived in the short wait; -1: failed (8348 "08S01"), the socket is
  // then broken until closePipe.
  int wireContentionCheck(DrdaNetReadBuffer* buffer, int wait);
  // Points a buffer at this socket.
  void bind(DrdaNetBuffer* buffer);

  // Bounds every wait of the requests from now on (0: none). Its expiry
  // posts expiryError (an ODBC error number). With interruptMs the server
  // is asked to interrupt the request in flight, and its reply is awaited
  // that much longer, so that the wire stays in step.
  void setDeadline(int64_t deadlineMs, uint16_t expiryError, int64_t interruptMs = 0);
  // Each request from now on gets a deadline of its own, ms after it
  // starts (0: none); for connections without ODBC calls around them.
  void setRequestTimeout(int64_t ms, uint16_t expiryError);
  int64_t deadline() const { return deadlineMs; }
  uint16_t deadlineError() const;
  // Before a request goes: 1 with the expiry posted when its deadline has
  // passed already (nothing sent, the wire still in step).
  int beforeRequest();
  // A wait ended at the deadline: 0 when the server was asked to interrupt
  // and the reply is awaited further; else 1, the expiry posted, the wire lost.
  int deadlinePassed();
  // After a whole reply: 1 with the expiry posted when that reply came only
  // after an interrupt (it answers a request that failed).
  int replyEnded();
  // Out of step for good: the utility socket is closed, the hooks told.
  void markLost();
  // Posts the deadline's expiry and counts it.
  void postExpiry();

  // The utility socket as TCP (both kinds are), or null.
  ZuTCPIP* tcp() const { return static_cast<ZuTCPIP*>(socket); }
  ZuSSLSock* tlsSocket() const;

  ZuSock* socket = nullptr;
  DrdaNetReadBuffer* pendingReplyOwner = nullptr;
  uint32_t broken = 0;
  int32_t protocol = ZU_PROTOCOL_OTHER;
  int32_t lingerMode = DRDA_LINGER_ABORT;
  DrdaWireHooks* hooks = nullptr;
  // Deadlines that expired on this wire so far: a call tells by it that one
  // of its requests timed out.
  uint32_t expiries = 0;

  static int32_t roundedBufferSize(int32_t size);

 private:
  void destroySocket();
  void applyDeadline();

  int64_t deadlineMs = 0;
  uint16_t expiryError = 0;
  int64_t interruptMs = 0;
  int64_t requestTimeoutMs = 0;
  // The request in flight was interrupted: its reply is drained, not used.
  uint32_t interrupted = 0;
};
