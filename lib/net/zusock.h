// Stream sockets of the protocol layers: the abstract socket with its wire
// trace, and the plain TCP client socket over the connection layer.
#pragma once
#include <cstdint>

#include "zuconnection.h"
#include "zuobject.h"

enum ZuProtocolType { ZU_PROTOCOL_TCPIP = 0, ZU_PROTOCOL_UNUSED = 1, ZU_PROTOCOL_SSL = 2, ZU_PROTOCOL_OTHER = 3 };

// Results of every socket operation.
enum ZuNetStatus : int {
  ZU_NET_OK = 0,
  ZU_NET_ERROR = -1,      // error 7500 posted (system error as parameter); 7505 for a failed open
  ZU_NET_TIMEOUT = -2,    // the read time-out or deadlineMs passed; nothing posted
  ZU_NET_SHORTWAIT = -3,  // short wait ended without data, nothing posted
  ZU_NET_LOST = -13       // connection lost or absent, error 7503 posted
};

// Errors the sockets post, all with SQLSTATE "08S01".
const uint16_t ZU_ERR_NET_SYSTEM = 7500;     // %d1: system error number
const uint16_t ZU_ERR_NET_LOST = 7503;
const uint16_t ZU_ERR_NET_OPEN = 7505;
const uint16_t ZU_ERR_NET_NO_ADDRESS = 7508;
const uint16_t ZU_NET_STATE_ID = 21;

// Summary-line kinds of logDataStream.
enum : int {
  ZU_TRACE_SEND = 0,
  ZU_TRACE_RECEIVE = 1,
  ZU_TRACE_RCVBUF_DESIRED = 8,
  ZU_TRACE_SNDBUF_DESIRED = 9
};
// Log level bit: summary lines only, no dump.
const uint16_t ZU_TRACE_SUMMARY_ONLY = 2;

// EBCDIC column of the wire trace: letters, digits and common punctuation; "." otherwise.
unsigned char ZuEbcdicToAscii(unsigned char byte);

class ZuSock : public ZuObject {
 public:
  ZuSock();
  ~ZuSock() override;  // closes the log file

  // 0: ZuTCPIP, 2: the TLS socket; any other type gives null. Null with the
  // memory error when the allocation fails.
  static ZuSock* createSocket(ZuProtocolType type);

  virtual int openPipe(const unsigned char* address) = 0;
  virtual int closePipe() = 0;
  virtual int writePipe(const unsigned char* data, uint32_t length, int outOfBand) = 0;
  virtual int readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) = 0;
  virtual void reset() = 0;

  // Wire trace. A non-zero level opens "<cwd>/N.out" (first N whose exclusive
  // create succeeds, mode 0600) unless a log is open; 0 closes it.
  void setLogging(uint16_t level);
  uint16_t isLogging() const { return logLevel; }
  // Writes the summary line of the kind and, for kinds 0 and 1 without the
  // summary-only bit, the HEX/ASCII/EBCDIC dump. Write failures are ignored.
  void logDataStream(const unsigned char* data, uint32_t length, int kind, uint32_t extra);

  // Masking of secrets in the dump (logon packets, tokens). While on, every
  // dumped byte is shown as "**" / "*". maskNextTrace masks the byte range
  // [offset, offset+length) of the next dumped block of kind 0 or 1 only.
  void setTraceMasking(int on) { maskAll = on ? 1 : 0; }
  void maskNextTrace(uint32_t offset, uint32_t length);

  ZuProtocolType getProtocolType() const { return protocolType; }
  int isConnected() const { return connected; }

  // How long readPipe waits for data; both 0: no limit.
  int32_t readTimeoutSec = 0;
  int32_t readTimeoutUsec = 0;
  // Deadline of the current request (monotonic milliseconds, zudeadline.h;
  // 0 = none), set by the owner before openPipe (the whole open: every
  // address, the TCP connect, a TLS handshake) and before each request.
  // Every wait of openPipe, writePipe and readPipe ends by then with
  // ZU_NET_TIMEOUT, nothing posted. A write that timed out may have sent part
  // of its data: the connection is out of step and must not be used again.
  int64_t deadlineMs = 0;

 protected:
  int logFile = -1;  // -1 when no trace file is open
  uint16_t logLevel = 0;
  int32_t connected = 0;
  ZuProtocolType protocolType = ZU_PROTOCOL_OTHER;

 private:
  int maskAll = 0;
  uint32_t maskOffset = 0;
  uint32_t maskLength = 0;
};

class ZuTCPIP : public ZuSock {
 public:
  ZuTCPIP();
  ~ZuTCPIP() override;  // does what reset does

  int openPipe(const unsigned char* address) override;   // 0, -1 (7505 posted) or -2 (deadlineMs passed)
  int closePipe() override;                                // always 0
  int writePipe(const unsigned char* data, uint32_t length, int outOfBand) override;  // 0, -1, -2, -13
  int readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int shortWait) override;  // 0,-1,-2,-3,-13
  // Waits the short wait for readability, never reads: 0, -1, -3, -13.
  int peekPipe();
  // Forgets the record without closing its descriptor.
  void reset() override;

  // Family of the connected peer (10 for IPv6); 0xFFFF when not connected,
  // 0 for a connection of the IPv4-only path.
  uint16_t getSocketFamily() const;
  // Local address of an IPv6 connection as numeric text: 0; else "" and 1.
  int getLocalTextIPv6Address(char* buffer, uint32_t length);

  // Fills zuSocketAPI once per process: 0 resolver available, 1 IPv4 only.
  static int initSocketAPI();
  static int ipv6Enabled();

  // The connected descriptor, -1 without a connection record.
  int socketDescriptor() const { return connection ? connection->descriptor : -1; }
  ConnectionObject* connectionRecord() const { return connection; }
  int shortWaitHasExpired() const { return shortWaitExpired; }
  // System error of the last failure (ECONNREFUSED, ETIMEDOUT, ECONNRESET, ...),
  // 0 none; cleared by openPipe.
  int lastSystemError() const { return systemError; }

  int32_t shortWaitSec = 0;
  int32_t shortWaitUsec = 1;
  int32_t reportErrors = 1;         // 0: codes only, nothing posted
  int32_t sendBufferSize = 0;       // desired SO_SNDBUF at open
  int32_t receiveBufferSize = 0;    // desired SO_RCVBUF at open
  int32_t readLimit = 0;            // > 0: most bytes one readPipe asks for
  // Every connection opens with linger 0, so that closing it resets it;
  // 0 here before closePipe closes this one normally (its FIN after the
  // data still queued), for an owner that ended its session in order.
  int32_t resetOnClose = 1;

 protected:
  // Posts number with SQLSTATE "08S01" (7500 carries sysErrno) when reportErrors is 1.
  void postNetError(uint32_t number, int32_t sysErrno = 0);
  // Connection gone: posts 7503, clears connected; release also closes and frees the record.
  int connectionLost(int release);
  // Closes the descriptor (when connected) and frees the record.
  void releaseConnection();
  // Waits up to sec/usec for readability (or for an error condition, which
  // the following read reports). 1 ready, 0 time-out, -1 failure with
  // *sysErrno; EINTR waits again for the time that remains.
  int waitReadable(int32_t sec, int32_t usec, int* sysErrno);
  // Waits for events until endNs (monotonic nanoseconds; -1 none) as waitReadable does.
  int waitUntil(short events, int64_t endNs, int* sysErrno);
  // End of a wait of sec/usec from now, cut to deadlineMs: for waitUntil.
  int64_t waitEnd(int32_t sec, int32_t usec) const;
  // End of deadlineMs alone for waitUntil (-1 without one).
  int64_t deadlineEnd() const { return deadlineMs ? deadlineMs * 1000000 : -1; }
  // peekPipe with a wait of sec/usec in place of the short wait.
  int peekFor(int32_t sec, int32_t usec);
  // Sends all of length, retrying EINTR, never raising SIGPIPE.
  // 0 sent, else -1 with *sysErrno (0 sent counts as 11).
  static int sendAll(int fd, const unsigned char* data, uint32_t length, int flags, int* sysErrno);
  // sendAll where a send that cannot go on waits until deadlineMs: also
  // ZU_NET_TIMEOUT when it passes with bytes unsent.
  int sendWithin(const unsigned char* data, uint32_t length, int flags, int* sysErrno);
  // Maps a system error of a send, receive, read wait or peek to its result,
  // posting and releasing as the operation requires. For MAP_WAIT with
  // shortWait, a time-out error gives -3 and sets short wait expired.
  enum MapOp { MAP_WRITE, MAP_READ, MAP_WAIT, MAP_PEEK };
  int mapSystemError(int sysErrno, MapOp op, int shortWait);

  ConnectionObject* connection = nullptr;  // owned
  int32_t shortWaitExpired = 0;
  int32_t systemError = 0;  // lastSystemError()
};

// Creates the TLS socket (a ZuTCPIP); null with the memory error posted.
ZuSock* zuCreateTLSSocket();
