// The socket layer: one TCP connection per ODBC connection, reached only
// through the connection's table of network operations. Operations report
// failure by a zero result and an error number; the error text stays in
// the socket object for ConnectionErrorW.
#pragma once
#include <stdint.h>

namespace tdsw {

struct ConnectionRecord;

struct SocketConnection {
  int32_t fd;  // -1 when closed
  uint16_t localPort;
  uint16_t port;
  unsigned char peerAddress[128];
  uint16_t errorCode;   // errno, 11 for our own failures, 110 for time-outs and read failures
  int16_t errorClass;   // the caller's, else 11; -2 for 110
  const char* errorFunction;
  const char* errorCall;  // static names only; an address given as the call is not kept
  char errorText[256];
  uint16_t errorTextW[264];
  ConnectionRecord* owner;
  // Where the login record of the packets being written stands, so that
  // traces can mask its passwords across packets.
  uint32_t traceLoginOffset;
  uint8_t traceLoginType;
  // The request being written carries a secret in its text (an ENCRYPT
  // escape): its packets are traced without their payload.
  uint8_t traceMaskRequest;
  // The end of the exchange under way on the monotonic clock, in
  // milliseconds (0: none): the connect and every wait of a read or a send
  // end by it, whatever their own time-out says.
  int64_t deadlineMs;
  // Seconds a send may wait for room in the socket (0: no limit).
  uint32_t sendTimeout;
};

// Milliseconds on the monotonic clock.
int64_t MonotonicMs();
// The deadline seconds from now (0 seconds: none).
int64_t DeadlineAfter(uint32_t seconds);

// The operations table's entries, in their order.
using ObjectSizeFn = uint32_t (*)();
using ReadFn = uint32_t (*)(SocketConnection*, unsigned char*, uint32_t readCount, uint32_t readMax, uint32_t timeout,
                            uint32_t* error);
using WriteFn = uint32_t (*)(SocketConnection*, const unsigned char*, uint32_t length, uint32_t* error);
using TransactFn = uint32_t (*)(SocketConnection*, unsigned char* readBuffer, const unsigned char* writeBuffer,
                                uint32_t writeLength, uint32_t readCount, uint32_t readMax, uint32_t timeout,
                                uint32_t* error);
using StatusFn = uint32_t (*)();
using OpenWFn = uint32_t (*)(SocketConnection*, const uint16_t* addressW, uint32_t* error);
using CloseFn = uint32_t (*)(SocketConnection*, uint32_t* error);
using CheckForDataFn = uint32_t (*)(SocketConnection*, uint32_t* hasData, uint32_t* error);
using ServerEnumWFn = uint32_t (*)(SocketConnection*, uint16_t* buffer, uint32_t* count);
using VerFn = uint32_t (*)();
using ErrorWFn = uint32_t (*)(SocketConnection*, uint32_t* code, const uint16_t** textW, int32_t* errorClass);

struct NetworkOperations {
  ObjectSizeFn objectSize;
  ReadFn read;
  WriteFn write;
  TransactFn transact;
  WriteFn writeOOB;
  StatusFn status;
  OpenWFn openW;
  CloseFn close;
  CheckForDataFn checkForData;
  void* unused;
  ServerEnumWFn serverEnumW;
  VerFn ver;
  ErrorWFn errorW;
};

// Fills the connection's table once and copies its network library name.
int LoadCommLayer(ConnectionRecord* connection);

uint32_t ConnectionObjectSize();
uint32_t ConnectionOpenW(SocketConnection* socket, const uint16_t* addressW, uint32_t* error);
uint32_t ConnectionOpen(SocketConnection* socket, const char* address, uint32_t* error);
// At least readCount, at most readMax bytes; timeout 0 waits without limit,
// n waits n seconds for each wait (never less than a second: a time-out is
// not a poll), both bounded by the socket's deadline. 0 on failure: code
// 110 for a time-out, the error number (ECONNRESET for an orderly close)
// when the peer went away.
uint32_t ConnectionRead(SocketConnection* socket, unsigned char* buffer, uint32_t readCount, uint32_t readMax,
                        uint32_t timeout, uint32_t* error);
uint32_t ConnectionWrite(SocketConnection* socket, const unsigned char* buffer, uint32_t length, uint32_t* error);
uint32_t ConnectionWriteOOB(SocketConnection* socket, const unsigned char* buffer, uint32_t length, uint32_t* error);
uint32_t ConnectionTransact(SocketConnection* socket, unsigned char* readBuffer, const unsigned char* writeBuffer,
                            uint32_t writeLength, uint32_t readCount, uint32_t readMax, uint32_t timeout,
                            uint32_t* error);
uint32_t ConnectionCheckForData(SocketConnection* socket, uint32_t* hasData, uint32_t* error);
uint32_t ConnectionClose(SocketConnection* socket, uint32_t* error);
uint32_t ConnectionStatus();
uint32_t ConnectionServerEnumW(SocketConnection* socket, uint16_t* buffer, uint32_t* count);
uint32_t ConnectionVer();
uint32_t ConnectionErrorW(SocketConnection* socket, uint32_t* code, const uint16_t** textW, int32_t* errorClass);
uint32_t ConnectionError(SocketConnection* socket, uint32_t* code, const char** text, int32_t* errorClass);
// Null on success, the address (4 bytes, network order) stored; else the
// failure text.
const char* MapHostNameToAddressV4(SocketConnection* socket, const char* host, uint32_t* address, uint32_t* error);
// The first IPv4 or IPv6 result into address (a socket address of up to
// 128 bytes); null on success, else the failure text.
const char* MapHostNameToAddress(SocketConnection* socket, const char* host, void* address, uint32_t* error);
void setError(SocketConnection* socket, const char* function, const char* call, uint32_t code, int32_t errorClass);

// Test seam: the process-wide socket API is bound as if the program had
// none of its IPv6 functions (IPv4 through gethostbyname_r).
void DisableIpv6ForTesting(bool disabled);

// Hexadecimal trace lines, 16 bytes a line; the password fields of login
// packets (types 16 and 2) are masked as they go out.
void TraceData(SocketConnection* socket, const char* caller, const unsigned char* data, uint32_t length, bool written);

}  // namespace tdsw
