// Character arguments at the ODBC boundary: input text read in place, and
// output buffers with their length targets, truncation and NULL reporting.
#pragma once
#include <initializer_list>

#include "baseodbc.h"
#include "zustring.h"
#include "zustringw.h"

// ODBC error numbers of string arguments.
enum : uint16_t {
  BASE_WARN_TRUNCATED = 4,
  BASE_ERR_INDICATOR_REQUIRED = 33,
  BASE_ERR_INVALID_LENGTH = 82
};

// Exchanges the two bytes of each of units UTF-16 units (to may be from),
// a unit at a time only when either address is odd.
void baseSwapUnits(void* to, const void* from, uint32_t units);

// A length argument other than SQL_NTS below zero is refused with error 82
// before a wrapper is built; returns 1 after posting it.
int baseCheckInLength(SQLINTEGER length);
// The same for every length of a call (the catalog functions' names).
int baseCheckInLengths(std::initializer_list<SQLINTEGER> lengths);
// A statement text: null is error 66, a bad length or an empty text 82.
int baseCheckStatementText(const unsigned short* text, SQLINTEGER length);

// A caller's UTF-16 argument; the caller's memory is never written or freed.
class BaseInStringW : public ZuStringW {
 public:
  BaseInStringW(const unsigned short* text, SQLINTEGER length);
  ~BaseInStringW() override = default;

  // Terminated text from offset units in: the caller's own for SQL_NTS
  // input, else a private copy. Null when memory runs out (posted).
  const unsigned short* asCStr(ZUSIZE_T offset);
  bool isCallersText() const { return data == const_cast<unsigned short*>(callerText); }

  const unsigned short* callerText;
  SQLINTEGER lengthArgument;
};

// The 8-bit twin.
class BaseInString : public ZuString {
 public:
  BaseInString(const unsigned char* text, SQLINTEGER length);
  BaseInString(const unsigned char* text, SQLINTEGER length, zuCPType type);
  ~BaseInString() override;

  const unsigned char* asCStr(ZUSIZE_T offset);
  bool isCallersText() const { return data == const_cast<unsigned char*>(callerText); }

  const unsigned char* callerText;
  SQLINTEGER lengthArgument;
};

// An output argument: the application's buffer, its size in bytes and
// where the value's length (and whether it is NULL) is reported.
class BaseOutString : public ZuObject {
 public:
  BaseOutString(void* buf, SQLSMALLINT bufLen, SQLSMALLINT* len, zuCPType type = zuCPLocale)
      : buffer(buf), bufferLength(bufLen), length16(len), cpType(type) {}
  // nullFlag is kept only when it is not the length pointer itself.
  BaseOutString(void* buf, SQLINTEGER bufLen, SQLINTEGER* len, SQLINTEGER* flag, zuCPType type = zuCPLocale)
      : buffer(buf), bufferLength(bufLen), length32(len), nullFlag(flag != len ? flag : nullptr), cpType(type) {}
  // SQLLEN outputs (64-bit on this platform).
  BaseOutString(void* buf, SQLLEN bufLen, SQLLEN* len, SQLINTEGER* flag, zuCPType type = zuCPLocale)
      : buffer(buf),
        bufferLength(bufLen),
        length64(len),
        nullFlag(static_cast<void*>(flag) != static_cast<void*>(len) ? flag : nullptr),
        cpType(type) {}
  ~BaseOutString() override = default;

  // Reports the full length, clears the null flag, copies what fits and
  // terminates with charSize zero bytes; a cut value posts warning 4.
  void setValue(const void* data, uint32_t length, unsigned int terminate, short charSize);
  // The same, exchanging the bytes of each pair while copying when swap.
  void setValue(const void* data, uint32_t length, unsigned int terminate, short charSize, int swap);
  // count UTF-16 units, reported in units, terminated with two zero bytes.
  void setValueW(const unsigned short* text, uint32_t count);
  void setStrValue(const BaseInString* text);
  void setStrValue(const unsigned char* text, zuCPType type);
  void setStrValue(const unsigned char* text);
  // For very long values: every present length target, no null flag.
  void setValueHuge(const void* data, uint32_t length, unsigned int terminate, short charSize);
  // SQL_NULL_DATA; 1 with error 33 when there is nowhere to report it.
  int setNull(short charSize);
  // The length alone, after a writer that filled the buffer directly.
  void setOdbcReturnLen(SQLLEN length);

  // Data bytes that fit when the value is delivered as cType.
  SQLLEN getOdbcMaxLen(SQLSMALLINT cType) const;
  void zeroTerm(SQLLEN length, short charSize) const;
  // The length stored for array element index; -1 without a target.
  SQLLEN getOdbcReturnLen(uint16_t index) const;
  // Steps the output over count rows of an application array: bindSize
  // bytes a row (row-wise) or one element of each array (bindSize 0).
  void bumpUp(SQLULEN bindSize, uint16_t count);
  void bumpBack(SQLULEN bindSize, uint16_t count);

  void* buffer = nullptr;
  // Kept at the caller's width: a 64-bit size is clamped, never cut.
  SQLLEN bufferLength = 0;
  SQLSMALLINT* length16 = nullptr;
  SQLINTEGER* length32 = nullptr;
  SQLLEN* length64 = nullptr;
  SQLINTEGER* nullFlag = nullptr;
  SQLINTEGER* nullFlag2 = nullptr;
  zuCPType cpType = zuCPLocale;

 private:
  typedef void (*Copy)(void*, const void*, uint32_t);
  // Copies what fits and terminates; a cut posts warning 4.
  void put(const void* data, uint32_t len, unsigned int terminate, short charSize, Copy copy);
  void reportLength(SQLLEN len) const {
    if (length32)
      *length32 = static_cast<SQLINTEGER>(len);
    else if (length16)
      *length16 = static_cast<SQLSMALLINT>(len);
    else if (length64)
      *length64 = len;
  }
  void clearNullFlag() const {
    if (nullFlag)
      *nullFlag = 0;
    else if (nullFlag2)
      *nullFlag2 = 0;
  }
  // Text of charSize 2 is UTF-16 unless the output is UTF-8: it is cut and
  // terminated at unit boundaries even in a buffer of odd length.
  bool inUnits(short charSize) const { return charSize == 2 && cpType != zuCPUTF8; }
  // Bytes of the buffer a copy may use (0 when none).
  uint32_t usableBytes() const {
    if (bufferLength <= 0) return 0;
    return bufferLength > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(bufferLength);
  }
  void step(SQLLEN rows, SQLULEN bindSize);
};
