// The login: the LOGIN7 record of TDS 7.0 and the fixed 567-byte record of
// TDS 4.2, built from the connection's login fields.
#pragma once
#include <stdint.h>

#include "tdsbuffers.h"
#include "tdshandles.h"

namespace tdsw {

enum { kLogin7Fixed = 86, kLogin42Size = 567 };

// Fills the record of the protocol given (0x70 or more: LOGIN7, else TDS
// 4.2) into *buffer (used: the record's length). 0, or -1 when a text
// cannot be converted or memory fails.
int CreateLoginRecord(ConnectionRecord* connection, uint8_t tdsVersion, ExtBuffer** buffer, void* unused);
// Appends a UTF-16 text (length -3: NUL-terminated) as UTF-16LE and fills
// its offset and length pair at pairField of the record.
int AddToLoginRec(ConnectionRecord* connection, ExtBuffer** buffer, uint32_t pairField, const uint16_t* text,
                  int length, bool scrambled = false);
// A UTF-16 text in the server's code page in a fixed field of at most
// maxBytes, its byte count in *lengthByte; a length of 0 does nothing.
int PutInLoginRec(ConnectionRecord* connection, const uint16_t* text, int length, unsigned char* field,
                  unsigned char* lengthByte, int maxBytes);
// The 6-byte network address of this host from the system's Ethernet
// address table: 0, 65535 when the host name cannot be read, 65534 when it
// has no entry (the address is then all zero).
uint16_t GetNode(unsigned char* address);
// 1 when an ERROR or INFO payload has exactly the TDS 7.0 layout.
int IsTDS70ErrorInfo(const unsigned char* payload, uint32_t length);

}  // namespace tdsw

namespace tdsw {

// Opens the socket, logs on and records the server's version and
// capabilities: 0, 1 with messages posted, -1 failed (posted on the
// connection). timeout: the login time-out in seconds, 0 none. A refused
// open is tried again each second within the time-out only when
// retryRefused is set: with other servers to try, the failover moves on.
int16_t OpenServerConnection(ConnectionRecord* connection, uint32_t timeout, bool retryRefused = true);
// 0, or -1 when the socket could not be closed (20153).
int16_t CloseServerConnection(ConnectionRecord* connection);

}  // namespace tdsw
