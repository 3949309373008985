/*
 * Posts diagnostic records on the calling thread's current error list and later composes the
 * bracketed message text that an ODBC caller reads. Posting finds the text, has the list's
 * allocError build the record and passes it to ZuErrorKeeper::addError; with no current list the
 * static DummyError comes back instead of null. Reading runs baseComposeMessage over a sink that
 * encodes UTF-16 or UTF-8, copies what fits and counts the whole. The brackets and names are added
 * at that point, so they are not part of the stored text. The prefix copy, filled under ESLock,
 * and the static records are shared by the whole process.
 */
#include "baseerr.h"

#include <atomic>
#include <cstring>

#include "basediag.h"
#include "baseconn.h"
#include "zulock.h"
#include "zustrcopy.h"

namespace {
// Gives a new list's dynamicFunction an empty text to point at, so that it does not start out
// null.
const unsigned short kEmptyW[] = {0};
// Ends inside an open bracket: baseComposeMessage adds the driver name and the closing bracket.
// The text must stay ASCII, since each byte is widened to one UTF-16 unit, and prefixW must be at
// least as large as this array.
const char kPrefix8[128] = "[Quillon Corvane][ODBC ";

// The UTF-16 copy of the prefix, filled once. The flag is stored after the
// fill and read before the copy is used, so that no reader sees a copy
// still being written.
unsigned short prefixW[128];
ZUSIZE_T prefixLength = 0;
std::atomic<bool> prefixReady(false);
ZuCriticalSection ESLock;

// Double-checked fill: the acquire load pairs with the release store, so a thread that sees the
// flag set also sees the finished text and length without taking the lock. The relaxed check under
// ESLock stops a second thread that waited for the lock from filling again.
const unsigned short* messagePrefix(ZUSIZE_T* length) {
  if (!prefixReady.load(std::memory_order_acquire)) {
    ZuCritGuard guard(ESLock);
    if (!prefixReady.load(std::memory_order_relaxed)) {
      ZUSIZE_T n = 0;
      for (; kPrefix8[n]; n++) {
        prefixW[n] = static_cast<unsigned char>(kPrefix8[n]);
        // Runs with ESLock held, one unit written and the flag still false, which lets a test hold
        // the fill half done while other threads ask for the prefix.
        if (n == 0 && baseMessagePrefixFillPause) baseMessagePrefixFillPause();
      }
      prefixW[n] = 0;
      prefixLength = n;
      prefixReady.store(true, std::memory_order_release);
    }
  }
  *length = prefixLength;
  return prefixW;
}

bool isHigh(unsigned short u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(unsigned short u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The thread's list may be absent or of another ZuErrorList class; both give null here, and
// resourceText then leaves its output empty.
BaseConnection* currentConnection() {
  BaseErrorList* list = dynamic_cast<BaseErrorList*>(ZuErrorKeeper::getErrorList());
  return list ? list->connection() : nullptr;
}

// The driver's resource text, empty without a connection.
void resourceText(uint16_t id, unsigned short* out) {
  out[0] = 0;
  if (BaseConnection* c = currentConnection()) c->baseGetDriverResourceStr(id, out);
}

// Picks the text by driverMessageId: 1250, say, lies in the driver's ranges and is read through
// the connection, another nonzero id is loaded from the module's string table, and 0 falls back to
// the string at odbcError plus the offset. A string that can't be loaded still posts a record,
// with an empty text.
ZuError* addOdbcException(uint16_t odbcError, uint16_t driverMessageId, ErrorType type) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list) return &DummyError;
  unsigned short text[1024];
  if (driverMessageId && baseIsDriverResourceId(driverMessageId)) {
    resourceText(driverMessageId, text);
  } else {
    uint16_t id = driverMessageId ? driverMessageId : static_cast<uint16_t>(odbcError + BASE_ODBC_TEXT_OFFSET);
    if (LoadStringW(BZUHINST, id, text, 1024) < 1) text[0] = 0;
  }
  return ZuErrorKeeper::addError(list->allocError(driverMessageId, text, type, odbcError, 0));
}

// The record's own number is 0 because the server's number travels as native. A native of 0 also
// keeps the server bracket out of the composed message.
ZuError* addNativeException(uint16_t odbcError, int32_t native, const unsigned short* text, ErrorType type) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list) return &DummyError;
  return ZuErrorKeeper::addError(list->allocError(0, text, type, odbcError, native));
}

ZuError* addNativeException(uint16_t odbcError, int32_t native, const unsigned char* text, zuCPType cp,
                            ErrorType type) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list) return &DummyError;
  return ZuErrorKeeper::addError(list->allocError(0, text, cp, type, odbcError, native));
}

ZuError* addNativeResourceException(uint16_t odbcError, uint16_t resourceId, ErrorType type) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list) return &DummyError;
  unsigned short text[BASE_RESOURCE_BYTES / 2];
  resourceText(resourceId, text);
  ZuError* e = list->allocError(resourceId, text, type, odbcError, resourceId);
  // The resource id is stored as native number, which would otherwise bring in the server bracket.
  // The flag goes on the new record before addError, whose result may be the list's shared dummy.
  if (e) e->flags |= BaseError::NoServerBracket;
  return ZuErrorKeeper::addError(e);
}

// Copies the positions at the moment of allocation, so later moves of the counters do not change a
// posted record. The row source counts from 0: a value of 4 is stored as row 5. The column is
// taken as it is.
void setPositions(const BaseErrorList* list, ZuError* e) {
  if (!e) return;
  if (list->rowNumberSource) e->row = static_cast<int32_t>(*list->rowNumberSource + 1);
  if (list->columnNumberSource) e->column = *list->columnNumberSource;
}
}  // namespace

void (*baseMessagePrefixFillPause)() = nullptr;

// The lock only keeps out a concurrent fill. Readers use the pointer from messagePrefix after the
// lock is released, so clearing the array during a composition would change the text under them.
void baseResetMessagePrefix() {
  ZuCritGuard guard(ESLock);
  prefixReady.store(false, std::memory_order_relaxed);
  memset(prefixW, 0, sizeof prefixW);
  prefixLength = 0;
}

// ---- records ----

BaseError::BaseError(uint16_t n, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t sid,
                     int32_t native)
    : ZuError(n, text, cp, type, sid, native) {
  // Minus one stays in place when the list has no row or column source; otherwise setPositions
  // overwrites it right after construction.
  row = -1;
  column = -1;
}

BaseError::BaseError(uint16_t n, const unsigned short* text, ErrorType type, uint16_t sid, int32_t native)
    : ZuError(n, text, type, sid, native) {
  row = -1;
  column = -1;
}

BaseError::BaseError(ErrSpecialError kind) : ZuError(kind) {}

BaseError BaseMemoryError(ZU_MEMORY_ERROR);
BaseError BaseDummyError(ZU_DUMMY_ERROR);

// Takes no lock and touches records that lists and posting functions hand out by address, so no
// other thread may still be using them.
void baseReleaseStaticErrors() {
  MemoryError.message.unInitialize();
  DummyError.message.unInitialize();
  BaseMemoryError.message.unInitialize();
  BaseDummyError.message.unInitialize();
}

// ---- message composition ----

template <>
void BaseUnitSink::put(const unsigned short* text, size_t n) {
  for (size_t i = 0; i < n;) {
    // Pairs are recognised only within one call. A text cut between its two surrogates and passed
    // in two calls would be treated as two lone units.
    size_t w = isHigh(text[i]) && i + 1 < n && isLow(text[i + 1]) ? 2 : 1;
    take(text + i, w);
    i += w;
  }
}

template <>
void BaseByteSink::put(const unsigned short* text, size_t n) {
  for (size_t i = 0; i < n;) {
    uint32_t cp = text[i];
    size_t units = 1;
    if (isHigh(text[i]) && i + 1 < n && isLow(text[i + 1])) {
      // For D83D DE00 this gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as the four
      // bytes F0 9F 98 80.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    } else if (isHigh(text[i]) || isLow(text[i])) {
      cp = 0xFFFD;
    }
    unsigned char b[4];
    size_t w;
    if (cp < 0x80) {
      b[0] = static_cast<unsigned char>(cp);
      w = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      w = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      w = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      w = 4;
    }
    // Offers the character's bytes together, so the sink can refuse it whole and never leaves a
    // partial UTF-8 sequence at the end of the buffer.
    take(b, w);
    i += units;
  }
}

// Requires a connection; callers check for null first. The alternative name overwrites the first
// one in the same buffer.
void baseDriverName(BaseConnection* c, unsigned short* out) {
  c->baseGetDriverResourceStr(BASE_RES_DRIVER_NAME, out);
  if (!out[0] || (out[0] >= '0' && out[0] <= '9')) c->baseGetDriverResourceStr(BASE_RES_DRIVER_NAME_ALT, out);
}

template <class Sink>
void baseComposeMessage(const ZuError* record, const BaseErrorList* list, Sink& sink) {
  const unsigned short* text = record->getErrorTextW();
  ZUSIZE_T textLength = strLen(text);
  // A record without text composes to nothing at all, not to a bare prefix, so its reported length
  // is 0.
  if (!textLength) return;
  ZUSIZE_T n;
  const unsigned short* prefix = messagePrefix(&n);
  sink.put(prefix, n);
  BaseConnection* c = list ? list->connection() : nullptr;
  unsigned short name[BASE_RESOURCE_BYTES / 2];
  // A connection's driver name is followed by " driver", while driverNameText is used exactly as
  // given. With neither, the bracket closes straight after the prefix.
  if (c) {
    baseDriverName(c, name);
    sink.put(name, strLen(name));
    sink.put(" driver");
  } else if (list && list->driverNameText) {
    sink.put(list->driverNameText, strLen(list->driverNameText));
  }
  sink.put("]");
  if (c && record->nativeError && !(record->flags & BaseError::NoServerBracket)) {
    sink.put("[");
    if (c->serverName.length) {
#if WD_BASE_UTF16
      sink.put(c->serverName.data, c->serverName.length);
#else
      // The narrow build stores the server name in its own encoding, and the sinks take UTF-16. If
      // the conversion fails, the brackets stay but are empty.
      ZuStringW wide;
      if (wide.initialize(c->serverName.data, c->serverName.length, c->serverName.cpType) == 0)
        sink.put(wide.data, wide.length);
#endif
    } else {
      // Without a server name the alternative driver name fills the bracket. The name buffer can
      // be reused because the sink has already consumed its earlier content.
      c->baseGetDriverResourceStr(BASE_RES_DRIVER_NAME_ALT, name);
      sink.put(name, strLen(name));
    }
    sink.put("]");
  }
  sink.put(text, textLength);
}

// The template bodies live in this source file, so other files can link only to the instantiations
// listed here; a new sink type needs its own line.
template void baseComposeMessage<BaseUnitSink>(const ZuError*, const BaseErrorList*, BaseUnitSink&);
template void baseComposeMessage<BaseByteSink>(const ZuError*, const BaseErrorList*, BaseByteSink&);

template <class Sink>
void baseMessageInto(const ZuError* record, const BaseErrorList* list, typename Sink::Unit* out, SQLSMALLINT outMax,
                     SQLSMALLINT* outLength, SQLSMALLINT* truncated) {
  if (truncated) *truncated = 0;
  // One unit is kept back for the NUL. With outMax 10 and a 12-unit UTF-16 message without
  // surrogates, 9 units and the NUL are written, *outLength is 12 and *truncated is 1. An outMax
  // below 1 drops the buffer, and the composition then only measures.
  size_t room = outMax < 1 ? 0 : static_cast<size_t>(outMax - 1);
  Sink sink(outMax < 1 ? nullptr : out, room);
  baseComposeMessage(record, list, sink);
  sink.terminate();
  BaseConnection* c = list ? list->connection() : nullptr;
  if (sink.out && sink.total > room && truncated && !(c && (c->workarounds & BASE_WA_NO_TRUNCATION_INFO)))
    *truncated = 1;
  // Clamped because SQLSMALLINT has 16 bits: a length of 40000 would otherwise come out as -25536.
  if (outLength) *outLength = static_cast<SQLSMALLINT>(sink.total > 32767 ? 32767 : sink.total);
}

template void baseMessageInto<BaseUnitSink>(const ZuError*, const BaseErrorList*, unsigned short*, SQLSMALLINT,
                                            SQLSMALLINT*, SQLSMALLINT*);
template void baseMessageInto<BaseByteSink>(const ZuError*, const BaseErrorList*, unsigned char*, SQLSMALLINT,
                                            SQLSMALLINT*, SQLSMALLINT*);

void BaseError::getMessageW(const BaseErrorList* list, unsigned short* out, SQLSMALLINT outMax,
                            SQLSMALLINT* outLength, SQLSMALLINT* truncated) {
  baseMessageW(this, list, out, outMax, outLength, truncated);
}

void BaseError::getMessage(const BaseErrorList* list, unsigned char* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                           SQLSMALLINT* truncated) {
  baseMessageInto<BaseByteSink>(this, list, out, outMax, outLength, truncated);
}

// ---- lists ----

BaseErrorList::BaseErrorList(BaseConnection* connection) : ZuErrorList(connection, 1), dynamicFunction(kEmptyW) {}

ZuError* BaseErrorList::getMemoryError() { return &BaseMemoryError; }
ZuError* BaseErrorList::getDummyError() { return &BaseDummyError; }

ZuError* BaseErrorList::allocError(uint16_t n, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t sid,
                                   int32_t native) {
  ZuError* e = new BaseError(n, text, cp, type, sid, native);
  setPositions(this, e);
  return e;
}

ZuError* BaseErrorList::allocError(uint16_t n, const unsigned short* text, ErrorType type, uint16_t sid,
                                   int32_t native) {
  ZuError* e = new BaseError(n, text, type, sid, native);
  setPositions(this, e);
  return e;
}

// With a memory error pending and two stored records, position 1 is the static memory record, 2
// and 3 are the stored ones and 4 gives null. The shift must come before the comparison with
// count, which leaves the pending error out.
ZuError* BaseErrorList::getErrorAtPos(SQLLEN position) {
  if (position < 1) return nullptr;
  if (isMemoryPending()) {
    if (position == 1) return getMemoryError();
    position--;
  }
  if (static_cast<SQLULEN>(position) > count) return nullptr;
  return errorAt(static_cast<ZUSIZE_T>(position - 1));
}

// ---- posting ----

ZuError* addOdbcError(uint16_t odbcError, uint16_t driverMessageId) {
  return addOdbcException(odbcError, driverMessageId, ZU_ERROR);
}
ZuError* addOdbcError(uint16_t odbcError) { return addOdbcException(odbcError, 0, ZU_ERROR); }
ZuError* addOdbcWarning(uint16_t odbcError, uint16_t driverMessageId) {
  return addOdbcException(odbcError, driverMessageId, ZU_WARNING);
}
ZuError* addOdbcWarning(uint16_t odbcError) { return addOdbcException(odbcError, 0, ZU_WARNING); }

ZuError* addNativeError(uint16_t odbcError, int32_t native, const unsigned short* text) {
  return addNativeException(odbcError, native, text, ZU_ERROR);
}
ZuError* addNativeError(uint16_t odbcError, int32_t native, const unsigned char* text, zuCPType cp) {
  return addNativeException(odbcError, native, text, cp, ZU_ERROR);
}
ZuError* addNativeWarning(uint16_t odbcError, int32_t native, const unsigned short* text) {
  return addNativeException(odbcError, native, text, ZU_WARNING);
}
ZuError* addNativeWarning(uint16_t odbcError, int32_t native, const unsigned char* text, zuCPType cp) {
  return addNativeException(odbcError, native, text, cp, ZU_WARNING);
}

ZuError* addNativeResourceError(uint16_t odbcError, uint16_t resourceId) {
  return addNativeResourceException(odbcError, resourceId, ZU_ERROR);
}
// The single argument is a resource id here, whereas in the one-argument addOdbcError it is the
// ODBC error number. Both are uint16_t, so the compiler will not catch a mix-up.
ZuError* addNativeResourceError(uint16_t resourceId) {
  return addNativeResourceException(BASE_ERR_GENERAL, resourceId, ZU_ERROR);
}
ZuError* addNativeResourceWarning(uint16_t odbcError, uint16_t resourceId) {
  return addNativeResourceException(odbcError, resourceId, ZU_WARNING);
}
ZuError* addNativeResourceWarning(uint16_t resourceId) {
  return addNativeResourceException(BASE_ERR_GENERAL_WARNING, resourceId, ZU_WARNING);
}

void resetLastErrorSqlState(uint16_t odbcError) {
  ZuError* e = ZuErrorKeeper::getLastError();
  // Static records are shared, so a state written to one would show up wherever else it is read.
  if (!e || e->isStatic()) return;
  unsigned char state[64];
  // Loads string odbcError itself, without the offset used for message texts. If that fails, the
  // record keeps the state it had.
  if (LoadString(BZUHINST, odbcError, state, sizeof state) < 1) return;
  e->setState(reinterpret_cast<const char*>(state));
}
