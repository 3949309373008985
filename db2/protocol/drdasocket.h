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
class ZuSSLSock;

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

  // The utility socket as TCP (both kinds are), or null.
  ZuTCPIP* tcp() const { return static_cast<ZuTCPIP*>(socket); }
  ZuSSLSock* tlsSocket() const;

  ZuSock* socket = nullptr;
  DrdaNetReadBuffer* pendingReplyOwner = nullptr;
  uint32_t broken = 0;
  int32_t protocol = ZU_PROTOCOL_OTHER;
  int32_t lingerMode = DRDA_LINGER_ABORT;
  // Seconds a reply may keep the reader waiting (0: no limit); the reads
  // end with ODBC error 103 (HYT00) past it. The socket's own read
  // time-out decides how often the reader looks.
  int32_t replyTimeoutSec = 0;

  static int32_t roundedBufferSize(int32_t size);

 private:
  void destroySocket();
};
