// What the 8-bit build's connection entries and their W forms share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "baseconn.h"
#include "zuerror.h"
#include "zumemory.h"

// The information types whose answers are text.
bool baseTextInfoType(uint16_t infoType);
// Texts above 1010 that an ANSI application gets in its code page, which
// stay 8-bit on their way out.
bool baseCodePageInfoType(const BaseConnection* c, uint16_t infoType);
// The connection attributes whose values are text.
bool baseTextConnectAttribute(int32_t attribute);
// The connection attributes a W entry and the 8-bit entry convert: the ones
// the framework keeps a copy of.
inline bool baseCopiedTextAttribute(int32_t attribute) { return attribute == 106 || attribute == 109; }
// The column attributes whose values are text.
inline bool baseTextColumnField(unsigned field) {
  return (field >= 14 && field <= 18) || field == 22 || field == 23 || (field >= 27 && field <= 29) || field == 1011 ||
         field == 1901;
}
// The descriptor fields whose values are text.
inline bool baseTextDescField(int field) {
  return (field >= 14 && field <= 18) || field == 22 || field == 23 || (field >= 27 && field <= 29) || field == 1011;
}
// Bytes of the terminator in the application's character type.
inline uint32_t baseAppTerminator(const BaseConnection* c) { return c->appUnicodeType == 2 ? 2 : 1; }
// A retried call's first truncation warning goes (the last record, when it
// is one).
void baseDropTruncation();

// Runs body as part of the open entry: the bracket of a shared body does
// nothing, also when this entry was made by a direct 8-bit call.
template <typename Handle, typename Body>
SQLRETURN baseNested(Handle* c, Body body) {
  const uint32_t was = c->outerEntry;
  c->outerEntry = 1;
  SQLRETURN rc = body();
  c->outerEntry = was;
  return rc;
}

// A result buffer on the stack, or on the heap when it must be larger.
template <typename Unit, size_t StackUnits>
class BaseResultBuffer {
 public:
  ~BaseResultBuffer() { release(); }
  // Units of room (zero-filled); null after posting the memory error.
  Unit* reserve(size_t units) {
    release();
    if (units <= StackUnits) {
      data = stack;
    } else if (!(data = heap = static_cast<Unit*>(ramMalloc(units * sizeof(Unit))))) {
      ramAddMemoryError();
      return nullptr;
    }
    capacity = units;
    memset(data, 0, units * sizeof(Unit));
    return data;
  }
  Unit* data = nullptr;
  size_t capacity = 0;

 private:
  void release() {
    ramFree(heap);
    heap = nullptr;
  }
  Unit stack[StackUnits];
  Unit* heap = nullptr;
};

// An 8-bit argument as UTF-16 for a body; null stays null, and a length the
// body must refuse reaches it as it was.
class BaseWideArgument {
 public:
  ~BaseWideArgument() { ramFree(converted); }
  // 0, or 1 with the conversion's diagnostic posted.
  int take(BaseConnection* c, const SQLCHAR* text, SQLINTEGER length);
  const SQLWCHAR* text() const { return wide; }
  SQLINTEGER length() const { return units; }
  // The 16-bit form: a text longer than that goes terminated, as SQL_NTS.
  SQLSMALLINT shortLength() const { return units > 0x7FFF ? SQL_NTS : static_cast<SQLSMALLINT>(units); }

 private:
  unsigned short* converted = nullptr;
  const unsigned short* wide = nullptr;
  SQLINTEGER units = 0;
};

// A converted argument, wiped and freed at the end of the call.
struct BaseNarrowArgument {
  ~BaseNarrowArgument() {
    if (data) memset(data, 0, static_cast<size_t>(bytes));
    ramFree(data);
  }
  int take(BaseConnection* c, const SQLWCHAR* text, SQLSMALLINT length) {
    if (convertUnicodeString(&data, &bytes, reinterpret_cast<const char*>(text), length, c, 1)) return 1;
    shortLength = bytes > 0x7FFF ? static_cast<SQLSMALLINT>(SQL_NTS) : static_cast<SQLSMALLINT>(bytes);
    return 0;
  }
  int take(BaseConnection* c, const SQLWCHAR* text, SQLINTEGER length) {
    return convertUnicodeString(&data, &bytes, reinterpret_cast<const char*>(text), length, c, 1);
  }
  unsigned char* data = nullptr;
  long bytes = 0;
  SQLSMALLINT shortLength = 0;
};

// UTF-16 text into the application's 8-bit buffer: the whole length in
// bytes, a cut terminated within the buffer with 01004 (unless the body has
// reported that cut already). 1 when the conversion failed.
int baseNarrowResult(BaseConnection* c, const unsigned short* text, uint32_t units, SQLPOINTER out, SQLINTEGER capacity,
                     uint32_t* length, bool cutReported);

// The application's 8-bit text into its UTF-16 buffer of capacity units:
// *units the whole length, a cut terminated within the buffer with 01004
// (unless the 8-bit entry reported that cut already). 1 when the
// conversion failed.
int baseWideResult(BaseConnection* c, const unsigned char* text, uint32_t bytes, SQLWCHAR* out, long capacity,
                   uint32_t* units, bool cutReported);

// narrowResult after a successful body, its length into the caller's
// length argument (within what the argument's type holds).
template <typename Length>
SQLRETURN baseNarrowReport(BaseConnection* c, SQLRETURN rc, const unsigned short* text, uint32_t units, SQLPOINTER out,
                           SQLINTEGER capacity, Length* length, bool cutReported = false) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA) return rc;
  uint32_t n = 0;
  if (baseNarrowResult(c, text, units, out, capacity, &n, cutReported)) return SQL_ERROR;
  const uint32_t limit = sizeof(Length) == 2 ? 0x7FFF : 0x7FFFFFFF;
  if (length) *length = static_cast<Length>(n > limit ? limit : n);
  return rc;
}

// A body's text result into a UTF-16 buffer of Stack units, again into a
// heap buffer when it reports more (the first cut's warning removed).
// body(buffer, units of room, reported length); scale is the bytes a unit
// of the reported length; most bounds the room. *units: the text's units,
// within the buffer.
template <size_t Stack, typename Length, typename Body>
SQLRETURN baseWideRetried(BaseResultBuffer<SQLWCHAR, Stack>& buffer, uint32_t* units, size_t scale, size_t most,
                          Body body) {
  SQLRETURN rc = SQL_ERROR;
  Length reported = 0;
  for (size_t room = Stack;;) {
    if (!buffer.reserve(room)) return SQL_ERROR;
    rc = body(buffer.data, room, &reported);
    const size_t whole = reported < 0 ? 0 : static_cast<size_t>(reported) / scale;
    if (!SQL_SUCCEEDED(rc) || whole < room || room >= most) break;
    baseDropTruncation();
    room = whole + 1 < most ? whole + 1 : most;
  }
  const size_t whole = reported < 0 ? 0 : static_cast<size_t>(reported) / scale;
  *units = static_cast<uint32_t>(whole < buffer.capacity ? whole : buffer.capacity - 1);
  return rc;
}

// Pattern A: the 8-bit entry writes into a stack buffer of Stack bytes;
// a longer result costs a heap buffer of its length and a second call, the
// first call's truncation warning removed. most bounds a 16-bit length.
template <size_t Stack, typename Length, typename Call>
SQLRETURN baseRetried(BaseResultBuffer<unsigned char, Stack>& buffer, Length* length, size_t most, Call call) {
  SQLRETURN rc = SQL_ERROR;
  for (size_t room = Stack;;) {
    if (!buffer.reserve(room)) return rc == SQL_ERROR ? SQL_ERROR : rc;
    rc = call(buffer.data, room, length);
    if (!SQL_SUCCEEDED(rc) || *length < 0 || static_cast<size_t>(*length) < room || room >= most) break;
    baseDropTruncation();
    room = static_cast<size_t>(*length) + 1 < most ? static_cast<size_t>(*length) + 1 : most;
  }
  if (SQL_SUCCEEDED(rc) && static_cast<size_t>(*length) >= buffer.capacity)
    *length = static_cast<Length>(buffer.capacity - 1);
  return rc;
}

// wideResult after a successful 8-bit call; the length argument gets the
// units times scale (2 where it counts bytes), within what its type holds.
template <typename Length>
SQLRETURN baseWideReport(BaseConnection* c, SQLRETURN rc, const unsigned char* text, Length bytes, void* out,
                         long capacity, Length* length, uint32_t scale) {
  if (!SQL_SUCCEEDED(rc)) return rc;
  uint32_t units = 0;
  if (baseWideResult(c, text, static_cast<uint32_t>(bytes), static_cast<SQLWCHAR*>(out), capacity, &units, false))
    return SQL_ERROR;
  const uint32_t limit = sizeof(Length) == 2 ? 0x7FFF : 0x7FFFFFFF;
  const uint64_t n = static_cast<uint64_t>(units) * scale;
  if (length) *length = static_cast<Length>(n > limit ? limit : n);
  return rc;
}
