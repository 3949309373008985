// Native error records of a connection: server errors with their number and
// text, and the layer's own failures as negative codes that select a message
// of the driver's catalogue. A plain newest-first chain, no locks.
#pragma once
#include <cstdint>

#include "zuobject.h"

class BaseConnection;

typedef int32_t TTCErrorSeverity;

// Message numbers of the driver's catalogue posted by this layer.
enum : uint32_t {
  TTC_MSG_UNEXPECTED_CONNECT_REPLY = 10621,
  TTC_MSG_FAILED = 10695,
  TTC_MSG_FAILED_ALONE = 10705,    // the failure with no record before it
  TTC_MSG_PROTOCOL_ALONE = 10736,  // a protocol error with no record before it
  TTC_MSG_NO_HANDLER = 10698,
  TTC_MSG_NO_MEMORY = 10699,
  TTC_MSG_LOST = 10703,
  TTC_MSG_CODE_2 = 10706,
  TTC_MSG_CODE_3 = 10707,
  TTC_MSG_CODE_6 = 10708,
  TTC_MSG_INVALID = 10709,
  TTC_MSG_CODE_11 = 10710,
  TTC_MSG_NOTHING_TO_SEND = 10711,
  TTC_MSG_BAD_NUMBER = 11600,
  TTC_MSG_END_OF_FILE = 11604,
  TTC_MSG_NOT_CONNECTED = 11605,
  TTC_MSG_LISTENER_ERROR = 12600,  // %d1: the listener's error number
  TTC_MSG_LISTENER_FIRST = 13100,  // 13100-13126: listener errors 12500-12526
};

class TTCError : public ZuObject {
 public:
  TTCError(uint32_t messageId, void* resourceModule, int32_t codePage, BaseConnection* connection);
  ~TTCError() override;
  TTCError(const TTCError&) = delete;
  TTCError& operator=(const TTCError&) = delete;

  // Copies of the text; -999 when the copy cannot be made (no text then).
  int16_t setMessageText(const unsigned short* text);
  // 8-bit text of codePage, converted with the connection's conversion
  // state, else widened byte by byte.
  int16_t setMessageText(const unsigned char* text);
  int16_t setMessageText(const unsigned char* text, uint32_t length);
  // The text to show: the one set, else the catalogue text of messageId
  // (made once and kept), the decimal code when the catalogue has none or
  // the id needs more than 16 bits; null without id and text.
  const unsigned short* getErrorMessage();

  // Setters leave the two process-wide presets unchanged, so that no
  // connection's details show through another's record.
  void setMessageId(uint32_t id);
  void setCode(int16_t c);
  void setNativeOnly(int32_t flag);
  void setSeverity(TTCErrorSeverity s);
  bool isPreset() const;

  uint32_t getMessageId() const { return messageId; }
  int16_t getCode() const { return code; }
  int32_t getNativeOnly() const { return nativeOnly; }
  TTCErrorSeverity getSeverity() const { return severity; }
  TTCError* getNext() const { return next; }
  const unsigned short* getMessageText() const { return messageText; }

 private:
  friend class TTCErrorHandler;

  BaseConnection* connection;
  unsigned short* messageText = nullptr;
  int32_t codePage;
  void* resourceModule;
  TTCError* next = nullptr;
  uint32_t messageId;
  TTCErrorSeverity severity = 0;
  int16_t code = 0;
  int32_t nativeOnly = 0;
};

// Built at load; returned when a record cannot be allocated or when there
// is no handler. Never linked into a list, never freed.
extern TTCError g_oOutofMemoryTTCError;
extern TTCError g_oNoErrHandler;

class TTCErrorHandler {
 public:
  TTCErrorHandler(void* resourceModule, int32_t codePage, BaseConnection* connection);
  ~TTCErrorHandler();
  TTCErrorHandler(const TTCErrorHandler&) = delete;
  TTCErrorHandler& operator=(const TTCErrorHandler&) = delete;

  // A new newest record for the code, its message id from the layer's table.
  TTCError* addTTCError(int16_t code, TTCErrorSeverity severity);
  TTCError* createNewErrorRecord(uint32_t messageId, void* module);
  TTCError* getLastErrorRecord() const { return lastRecord; }
  TTCError* getFirstErrorRecord() const;
  int removeLastErrorRecord();
  int removeFirstErrorRecord();
  int removeAllErrorRecords();
  // The message id addTTCError gives a code (0 for none).
  static uint32_t messageIdFor(int16_t code);

  BaseConnection* connection;
  void* resourceModule;
  TTCError* lastRecord = nullptr;
  int32_t codePage;
};
