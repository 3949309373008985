// Internal pieces of the diagnostic readers that both builds' readers share:
// text sinks that count the whole length and copy what fits, the message
// composition and the value of one diagnostic field.
#pragma once
#include <cstddef>

#include "baseerr.h"

// Copies UTF-16 pieces into room output units: as UTF-16 (a surrogate pair
// is never split) or as UTF-8 bytes (a lone surrogate becomes U+FFFD). A
// character is copied whole or not at all, and nothing after it; total
// counts every output unit offered.
template <class U>
struct BaseTextSink {
  typedef U Unit;
  Unit* out;
  size_t room;
  size_t copied = 0;
  size_t total = 0;
  bool full = false;
  BaseTextSink(Unit* o, size_t r) : out(o), room(r) {}
  void put(const unsigned short* text, size_t n);
  void put(const char* ascii) {
    for (; *ascii; ascii++) {
      unsigned short u = static_cast<unsigned char>(*ascii);
      put(&u, 1);
    }
  }
  void terminate() {
    if (out) out[copied] = 0;
  }

 private:
  void take(const Unit* piece, size_t w) {
    total += w;
    if (full) return;
    if (out && copied + w <= room) {
      for (size_t k = 0; k < w; k++) out[copied++] = piece[k];
    } else {
      full = true;
    }
  }
};
typedef BaseTextSink<unsigned short> BaseUnitSink;
typedef BaseTextSink<unsigned char> BaseByteSink;
template <>
void BaseUnitSink::put(const unsigned short* text, size_t n);
template <>
void BaseByteSink::put(const unsigned short* text, size_t n);

// The driver's name in the prefix: resource 20112, else 20101 when that is
// empty or starts with a digit. out holds BASE_RESOURCE_BYTES bytes.
void baseDriverName(BaseConnection* connection, unsigned short* out);

// A field's value before it goes out in one width or the other.
struct BaseDiagValue {
  enum Kind { Int32, Len, Text, Message } kind = Int32;
  int32_t i32 = 0;
  SQLLEN len = 0;
  const unsigned short* text = nullptr;
  size_t textLength = 0;
  ZuError* record = nullptr;
  // Room for the texts a field builds (driver name, data-source name).
  unsigned short work[600];
};

// SQL_SUCCESS with v filled, SQL_NO_DATA or SQL_ERROR.
SQLRETURN baseDescribeDiagField(BaseErrorList* list, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier,
                                BaseDiagValue& v);
// Writes an integer field; its length in *stringLength.
void baseWriteDiagNumber(const BaseDiagValue& v, SQLPOINTER value, SQLSMALLINT* stringLength);

// Composes a record's message into a sink.
template <class Sink>
void baseComposeMessage(const ZuError* record, const BaseErrorList* list, Sink& sink);
// getMessageW (BaseUnitSink) and getMessage (BaseByteSink) of any record
// of a list (the converter and code-page forms of allocError give plain
// ZuErrors); outMax in output units.
template <class Sink>
void baseMessageInto(const ZuError* record, const BaseErrorList* list, typename Sink::Unit* out, SQLSMALLINT outMax,
                     SQLSMALLINT* outLength, SQLSMALLINT* truncated);
inline void baseMessageW(const ZuError* record, const BaseErrorList* list, unsigned short* out, SQLSMALLINT outMax,
                         SQLSMALLINT* outLength, SQLSMALLINT* truncated) {
  baseMessageInto<BaseUnitSink>(record, list, out, outMax, outLength, truncated);
}
// SQLGetDiagFieldW (BaseUnitSink) and the 8-bit SQLGetDiagField
// (BaseByteSink): bufferLength and string lengths in bytes.
template <class Sink>
SQLRETURN baseGetDiagField(BaseErrorList* list, SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                           SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
