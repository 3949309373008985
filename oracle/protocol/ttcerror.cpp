/*
 * Records a connection's failures in a chain and supplies the text for each one. A handler maps a
 * failure code to a catalogue id, puts a new record in front of lastRecord and owns it until it is
 * removed. Text is built only when getErrorMessage is called, so id and code can still be changed
 * after the record is posted. Two static records stand in when no real one can be had; they are
 * recognised by address and ignore the setters, so a caller can use the returned pointer without a
 * null test.
 */
#include "ttcerror.h"

#include <cstring>

#include "baseconn.h"
#include "basecpconv.h"
#include "boscatalog.h"
#include "ttcnetbuffer.h"
#include "zumemory.h"

TTCError g_oOutofMemoryTTCError(TTC_MSG_NO_MEMORY, nullptr, 106, nullptr);
TTCError g_oNoErrHandler(TTC_MSG_NO_HANDLER, nullptr, 106, nullptr);

namespace {

// Capacity without the terminator; the buffers of this size are one unit longer.
const uint32_t kTextUnits = 4096;

// Signed decimal, terminated; the units written.
uint32_t decimal(int32_t v, unsigned short* out) {
  char digits[16];
  uint32_t n = 0;
  // Widened before the sign change, because -2147483648 has no positive counterpart in 32 bits.
  int64_t m = v < 0 ? -static_cast<int64_t>(v) : v;
  // Runs at least once so that 0 gives "0". Digits come out lowest first: -106 yields 6, 0, 1,
  // which are then copied backwards after the sign.
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  uint32_t at = 0;
  if (v < 0) out[at++] = '-';
  while (n) out[at++] = static_cast<unsigned short>(digits[--n]);
  out[at] = 0;
  return at;
}

// The text of a record: catalogue text of id, else the code in decimal.
void makeText(uint32_t id, int16_t code, void* module, unsigned short* out) {
  int n = 0;
  // A larger id would be cut to 16 bits and select an unrelated message, so it skips the catalogue
  // and shows the code.
  if (id <= 0xFFFF) n = LoadStringW(static_cast<const char*>(module), static_cast<uint16_t>(id), out, kTextUnits + 1);
  if (n <= 0 || out[0] == 0) decimal(code, out);
}

}  // namespace

TTCError::TTCError(uint32_t id, void* module, int32_t cp, BaseConnection* conn)
    : connection(conn), codePage(cp), resourceModule(module), messageId(id) {}

TTCError::~TTCError() { ramFree(messageText); }

bool TTCError::isPreset() const { return this == &g_oOutofMemoryTTCError || this == &g_oNoErrHandler; }

void TTCError::setMessageId(uint32_t id) {
  if (!isPreset()) messageId = id;
}
void TTCError::setCode(int16_t c) {
  if (!isPreset()) code = c;
}
void TTCError::setNativeOnly(int32_t flag) {
  if (!isPreset()) nativeOnly = flag;
}
void TTCError::setSeverity(TTCErrorSeverity s) {
  // Severity 0 means "not given" and keeps the value already there.
  if (!isPreset() && s) severity = s;
}

int16_t TTCError::setMessageText(const unsigned short* text) {
  if (isPreset()) return TTC_OK;
  // The old text goes before the new one is read, so text must not point into this record's own
  // messageText.
  ramFree(messageText);
  messageText = nullptr;
  size_t n = 0;
  while (text[n]) n++;
  messageText = static_cast<unsigned short*>(ramMalloc((n + 1) * 2));
  if (!messageText) {
    ramAddMemoryError();
    return TTC_NO_MEMORY;
  }
  memcpy(messageText, text, (n + 1) * 2);
  return TTC_OK;
}

int16_t TTCError::setMessageText(const unsigned char* text) {
  return setMessageText(text, static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(text))));
}

int16_t TTCError::setMessageText(const unsigned char* text, uint32_t length) {
  if (isPreset()) return TTC_OK;
  ramFree(messageText);
  messageText = static_cast<unsigned short*>(ramMalloc(static_cast<size_t>(length) * 2 + 2));
  if (!messageText) {
    ramAddMemoryError();
    return TTC_NO_MEMORY;
  }
  uint32_t written = 0;
  int truncated = 0;
  // Conversion needs the connection's cache. Without a connection, or when it fails, the bytes are
  // widened one for one, 0xE9 becoming U+00E9.
  if (connection && length &&
      convertData(codePage, text, length, 1014, messageText, length * 2, &written, &truncated,
                  &connection->pools.cache) == 0) {
    // The count is in bytes, two for each unit.
    messageText[written / 2] = 0;
  } else {
    for (uint32_t i = 0; i < length; i++) messageText[i] = text[i];
    messageText[length] = 0;
  }
  return TTC_OK;
}

const unsigned short* TTCError::getErrorMessage() {
  if (isPreset()) {
    // Shared by every connection and thread: the text is made per thread.
    thread_local unsigned short presetText[kTextUnits + 1];
    // Both presets share this buffer, so the next preset text made on the same thread overwrites
    // it.
    makeText(messageId, code, resourceModule, presetText);
    return presetText;
  }
  // A text already made is not rebuilt when the id or code changes later.
  if (messageId && !messageText) {
    messageText = static_cast<unsigned short*>(ramMalloc((kTextUnits + 1) * 2));
    if (!messageText) {
      ramAddMemoryError();
      return nullptr;
    }
    makeText(messageId, code, resourceModule, messageText);
  }
  return messageText;
}

TTCErrorHandler::TTCErrorHandler(void* module, int32_t cp, BaseConnection* conn)
    : connection(conn), resourceModule(module), codePage(cp) {}

TTCErrorHandler::~TTCErrorHandler() { removeAllErrorRecords(); }

uint32_t TTCErrorHandler::messageIdFor(int16_t code) {
  switch (code) {
    case -1:
    case -5:
      return TTC_MSG_FAILED;
    case -2:
      return TTC_MSG_CODE_2;
    case -3:
      return TTC_MSG_CODE_3;
    case -4:
      return TTC_MSG_LOST;
    case -6:
      return TTC_MSG_CODE_6;
    case -10:
      return TTC_MSG_INVALID;
    case -11:
      return TTC_MSG_CODE_11;
    case -12:
      return TTC_MSG_NOTHING_TO_SEND;
    case -999:
      return TTC_MSG_NO_MEMORY;
    case -1426:
      return TTC_MSG_BAD_NUMBER;
    case -3113:
      return TTC_MSG_END_OF_FILE;
    case -3114:
      return TTC_MSG_NOT_CONNECTED;
    default:
      // With id 0, getErrorMessage returns null until a text or an id is set.
      return 0;
  }
}

TTCError* TTCErrorHandler::createNewErrorRecord(uint32_t messageId, void* module) {
  // ZuObject's new records the memory error itself when it fails.
  return new TTCError(messageId, module, codePage, connection);
}

TTCError* TTCErrorHandler::addTTCError(int16_t code, TTCErrorSeverity severity) {
  uint32_t id = messageIdFor(code);
  // "The records before this one" only where there are some.
  if (id == TTC_MSG_FAILED && !lastRecord) id = code == TTC_PROTOCOL ? TTC_MSG_PROTOCOL_ALONE : TTC_MSG_FAILED_ALONE;
  TTCError* e = createNewErrorRecord(id, resourceModule);
  // The preset is not linked, so the chain stays as it was.
  if (!e) return &g_oOutofMemoryTTCError;
  if (severity) e->severity = severity;
  e->code = code;
  e->next = lastRecord;
  lastRecord = e;
  return e;
}

TTCError* TTCErrorHandler::getFirstErrorRecord() const {
  TTCError* e = lastRecord;
  while (e && e->next) e = e->next;
  return e;
}

int TTCErrorHandler::removeLastErrorRecord() {
  if (!lastRecord) return 0;
  TTCError* e = lastRecord;
  lastRecord = e->next;
  delete e;
  return 1;
}

int TTCErrorHandler::removeFirstErrorRecord() {
  if (!lastRecord) return 0;
  // Walks the links rather than the records, so removing a sole record clears lastRecord itself
  // without a special case.
  TTCError** link = &lastRecord;
  while ((*link)->next) link = &(*link)->next;
  delete *link;
  *link = nullptr;
  return 1;
}

int TTCErrorHandler::removeAllErrorRecords() {
  while (removeLastErrorRecord()) {
  }
  return 1;
}
