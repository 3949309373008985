// The socket layer: one TCP connection per ODBC connection, reached only
// through the connection's table of network operations. Operations report
// failure by a zero result and an error number; the error text stays in
// the socket object for ConnectionErrorW.
#pragma once
#include <stdint.h>

#include "tdsruntime.h"
#include "tdstransport.h"

namespace tdsw {

struct ConnectionRecord;

// The deadline seconds from now (0 seconds: none).
int64_t DeadlineAfter(uint32_t seconds);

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
// 1 when the socket is closed or failed, or its peer has closed it (what is
// waiting to be read is not taken); 0 for an open socket, idle or not.
uint32_t ConnectionPeerClosed(SocketConnection* socket);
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
