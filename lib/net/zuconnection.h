// Connection layer: plain functions over one caller-owned record per TCP
// connection. Nothing here posts to the thread's error list; failures are
// kept in the record (number, status and "%s (%s())." text).
#pragma once
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>

#include "zutypes.h"

// Error numbers the layer records besides system error numbers.
const int32_t ZU_CONN_ERR_GENERAL = 11;   // malformed address, no address, peer closed, poll error condition
const int32_t ZU_CONN_ERR_TIMEOUT = 110;  // read time-out, or the deadline passed (open, write, read)
const uint32_t ZU_CONN_VERSION = 0x7000207;
// Read wait of ConnectionRead when the record asks for none of its own.
const uint32_t ZU_CONN_READ_TIMEOUT_MS = 10000;

struct ConnectionObject {
  int32_t descriptor;             // -1 when no socket is open
  uint16_t port;                  // peer port, host order, as parsed
  struct sockaddr_storage peer;   // connected address (V4 path: only the IPv4 address, family 0)
  uint16_t errorNumber;           // system error of the last failure, or 11 / 110
  uint16_t status;                // error class, always 11
  const char* functionName;       // entry that failed (static literal)
  const char* failingCall;        // system call, resolver message, address text or "" (not owned)
  char messageText[524];          // "%s (%s()).", cut to the field
  uint32_t sendBufferSize;        // desired SO_SNDBUF, 0 = system default; set before ConnectionOpen
  uint32_t receiveBufferSize;     // desired SO_RCVBUF, 0 = system default; set before ConnectionOpen
  // Wait of ConnectionRead in milliseconds; 0 = ZU_CONN_READ_TIMEOUT_MS. Kept by both opens.
  uint32_t readTimeoutMs;
  // Deadline (monotonic milliseconds, zudeadline.h; 0 = none) of the whole open over
  // every address, and of each ConnectionWrite and ConnectionRead. Kept by both opens.
  int64_t deadlineMs;
  // System error of the last failure (the last address's connect, a send, a receive;
  // ETIMEDOUT for a passed deadline), 0 = none.
  int32_t systemError;
};

// Resolver entry points, looked up once per process in the process itself.
struct ZuSocketAPI {
  int (*getAddrInfo)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  void (*freeAddrInfo)(struct addrinfo*);
  const char* (*gaiStrError)(int);
  unsigned int (*ifNameToIndex)(const char*);  // may be null
  int (*getSockName)(int, struct sockaddr*, socklen_t*);
  int (*getNameInfo)(const struct sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
  // Whether the resolver takes an IPv6 zone inside the host name ("fe80::1%eth0"),
  // or the zone must go into the scope id; decided once per process.
  int zoneInName;       // initially 1
  int zoneFormDecided;  // initially 0
};

extern ZuSocketAPI zuSocketAPI;

extern "C" {
ZU_EXPORT uint32_t ConnectionObjectSize();
// 1 connected, 0 failed. address: "host[%zone],port".
ZU_EXPORT int ConnectionOpen(ConnectionObject* conn, const char* address, int32_t* error, ZuSocketAPI* api);
ZU_EXPORT int ConnectionOpenV4(ConnectionObject* conn, const char* address, int32_t* error);
// Bytes read, 0 on failure. The two middle arguments are not used.
ZU_EXPORT uint16_t ConnectionRead(ConnectionObject* conn, unsigned char* buffer, uint16_t count, uint16_t unused1,
                                  uint16_t unused2, int32_t* error);
// The count, or 0 on failure or for a count of 0.
ZU_EXPORT uint16_t ConnectionWrite(ConnectionObject* conn, const unsigned char* buffer, uint16_t count,
                                   int32_t* error);
ZU_EXPORT uint16_t ConnectionWriteOOB(ConnectionObject* conn, const unsigned char* buffer, uint16_t count,
                                      int32_t* error);
ZU_EXPORT uint16_t ConnectionTransact(ConnectionObject* conn, unsigned char* readBuffer,
                                      const unsigned char* writeBuffer, uint16_t writeCount, uint16_t readCount,
                                      uint16_t unused1, uint16_t unused2, int32_t* error);
ZU_EXPORT int ConnectionCheckForData(ConnectionObject* conn, int32_t* ready, int32_t* error);
ZU_EXPORT int ConnectionClose(ConnectionObject* conn, int32_t* error);
ZU_EXPORT int ConnectionError(ConnectionObject* conn, int32_t* number, const char** text, int32_t* status);
ZU_EXPORT uint32_t ConnectionVer();
ZU_EXPORT int ConnectionStatus(void* conn, ...);
ZU_EXPORT void ConnectionMode(void* conn, ...);
ZU_EXPORT int ConnectionServerEnum(void* arg1, void* arg2, uint16_t* text);
ZU_EXPORT int ConnectionServerEnumW(void* arg1, void* arg2, uint16_t* text);
// NULL on success, else the failing-call text.
ZU_EXPORT const char* MapHostNameToAddressV4(ConnectionObject* conn, const char* host, uint32_t* address,
                                             int32_t* error);
ZU_EXPORT const char* MapHostNameToAddress(ConnectionObject* conn, const char* host,
                                           struct sockaddr_storage* address, int32_t* error, ZuSocketAPI* api);
}
