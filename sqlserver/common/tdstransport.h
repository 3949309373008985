// The connection's transport as the handle records hold it: the socket
// record and the table of network operations, which the protocol's socket
// layer (tdssocket.h) fills.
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

}  // namespace tdsw
