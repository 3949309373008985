// The client side of one large object and its locator. The LOB calls
// themselves are TTCStmt's (ttclob.cpp): they run on a cursor's buffers.
#pragma once
#include <cstdint>

#include "ttcerror.h"
#include "zuobject.h"

class TTCStmt;

// Room of a LOB locator buffer.
const uint32_t kTTCLocatorRoom = 160;
// The LOB scratch buffer of a session, and the most UB2 bytes one batch
// builds in it before it is sent.
const uint32_t kTTCLobBufferSize = 65034;
const uint32_t kTTCLobBatch = 65023;

// Message numbers of the LOB calls.
enum : uint32_t {
  TTC_MSG_NO_LOB = 11602,
  TTC_MSG_LOB_FAILED = 11606,
};

// LOB operation codes of function 0x60.
enum : uint32_t {
  TTC_LOB_GET_LENGTH = 1,
  TTC_LOB_READ = 2,
  TTC_LOB_WRITE = 64,
  TTC_LOB_FILE_OPEN = 256,
  TTC_LOB_CREATE_TEMPORARY = 272,
  TTC_LOB_FREE_TEMPORARY = 273,
  TTC_LOB_FILE_CLOSE = 512,
  TTC_LOB_APPEND = 131072,
};

class TTCLob : public ZuObject {
 public:
  explicit TTCLob(TTCStmt* owner) : stmt(owner) {}
  // Clears the 160 bytes; the empty locator announces 86.
  static void setLobLocatorToEmpty(unsigned char* locator);
  // The locator's length: its leading big-endian number plus 2.
  static uint32_t locatorLength(const unsigned char* locator) {
    return static_cast<uint32_t>(locator[0] << 8 | locator[1]) + 2;
  }
  // Byte 6's top bit: character data travels in the varying-width form.
  static bool varyingWidth(const unsigned char* locator) { return (locator[6] & 0x80) != 0; }
  // Recorded on the cursor's session; the preset record without one.
  TTCError* addTTCError(int16_t code, TTCErrorSeverity severity);

  TTCStmt* stmt;
  uint32_t codePage = 0;  // 106 UTF-8, 1013/1014 UTF-16 BE/LE, else a character set's
  uint32_t ub2Form = 2;   // 2 not known yet, 1 one UB2 per UTF-16 unit, 0 raw bytes
  uint16_t charSetId = 0;
  uint8_t charSetForm = 0;  // 1 database, 2 national, 0 none
  uint8_t lobType = 0;      // 112 CLOB, 113 BLOB, 114 BFILE
};
