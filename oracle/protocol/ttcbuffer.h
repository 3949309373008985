// One TTC request/reply exchange over a buffer pair: the request sent, the
// reply's first packet read, listener refusals and break markers answered,
// the expected message codes checked and the generic reply messages (return
// parameters, call status, warning, error) consumed. Every failure is
// recorded in the connection's error handler.
#pragma once
#include <cstdint>

#include "ttcerror.h"
#include "ttcnetbuffer.h"
#include "zuobject.h"

class TTCServer;

// The five parts of a ROWID in wire order.
struct rowidType {
  uint32_t rba = 0;
  uint16_t partition = 0;
  uint8_t filler = 0;
  uint32_t block = 0;
  uint16_t slot = 0;
};

// TTC message codes of replies.
namespace ttc {
const uint8_t kProtocol = 1;
const uint8_t kDataTypes = 2;
const uint8_t kFunction = 3;
const uint8_t kError = 4;
const uint8_t kRowHeader = 6;
const uint8_t kRowData = 7;
const uint8_t kParameters = 8;
const uint8_t kStatus = 9;
const uint8_t kIoVector = 11;
const uint8_t kLobData = 14;
const uint8_t kWarning = 15;
const uint8_t kDescribe = 16;
const uint8_t kNetServices = 0xDE;
const uint16_t kNoDataFound = 1403;
const int16_t kNotConnected = -3114;
const uint32_t kRefuseText = 2048;   // with the terminator
const uint32_t kWarningText = 4096;  // plus the terminator
}  // namespace ttc

class TTCBuffer : public ZuObject {
 public:
  TTCBuffer() = default;
  ~TTCBuffer() override = default;
  TTCBuffer(const TTCBuffer&) = delete;
  TTCBuffer& operator=(const TTCBuffer&) = delete;

  // mode, from its low byte: the TNS packet type expected, then up to three
  // message codes in order (0 ends them).
  int16_t callBuffer(uint32_t mode, uint32_t* rowCount, rowidType* rowid, int16_t* cursorId, TTCServer* server);
  int16_t processRPAPacket(int16_t* cursorId);
  int16_t processTTIOError(TTCServer* server, uint32_t* rowCount, rowidType* rowid, int16_t* cursorId);
  int16_t processMKError(TTCServer* server);
  // Reads the answer to a break no call has read: the server's marker,
  // the reset exchange and the error that ended the interrupted call.
  int16_t settleBreak(TTCServer* server);
  TTCError* addTTCError(TTCServer* server, int16_t code, TTCErrorSeverity severity);
  int16_t processTTCError(TTCServer* server, int16_t code, TTCErrorSeverity severity);

  TTCNetReadBuffer readBuffer;
  TTCNetWriteBuffer writeBuffer;
  int32_t vcsStrings = 0;
  int32_t noDataIsError = 0;
  // The message code callBuffer read last (the one its success stopped at).
  unsigned char replyCode = 0;

 protected:
  // The key/value list behind return parameters.
  int16_t skipKeyValueList();

 private:
  int16_t processRefuse(TTCServer* server);
  int16_t readAccept(TTCServer* server);
  int16_t fail(TTCServer* server, int16_t code);
  // The break recovery of addTTCError and processTTCError: the status of
  // processTTIOError, of the failing step, or 0 when no error message follows.
  int16_t recoverFromBreak(TTCServer* server, bool* sawError);
};
