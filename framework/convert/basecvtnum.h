// Numeric conversion among the internal types: integers, floating point,
// packed and exact decimals, numeric text, and dates and times seen as day
// numbers and seconds. Runs on every fetched and sent number: no heap, no
// process locale, constant tables only.
#pragma once
#include <cstddef>

#include "basecvt.h"

// Mode word of a conversion (the statement's behaviour, passed in).
enum : uint16_t {
  BASE_CVT_ODBC2 = 0x0001,  // ODBC 2 error numbers
  BASE_CVT_ODBC3 = 0x0002,  // ODBC 3 error numbers
  BASE_CVT_FETCH = 0x0004,  // server value to the application
  BASE_CVT_SEND = 0x0008,   // application value to the server
  // The 8-bit source code page has 0x81 as a lead byte, so 0x81 0x40 is a
  // double-byte blank before a number.
  BASE_CVT_LEAD81 = 0x0100
};

// Truncation rule of a conversion: what lost fraction digits become.
enum : uint16_t {
  BASE_TRUNC_REPORT = 0,   // text reports its full length, the caller warns
  BASE_TRUNC_WARN = 1,     // warning 14
  BASE_TRUNC_STRICT = 2    // an error under ODBC 3, warning 14 under ODBC 2
};

// ODBC error numbers and driver messages of the numeric and date/time
// conversions.
enum : uint16_t {
  BASE_ERR_FRACTION_TRUNCATED = 14,
  BASE_ERR_STRING_TRUNCATED = 32,
  BASE_ERR_OUT_OF_RANGE = 34,
  BASE_ERR_INVALID_DATETIME = 36,
  BASE_ERR_DATETIME_OVERFLOW = 37,
  BASE_ERR_INTERVAL_OVERFLOW = 40,
  BASE_ERR_INVALID_CHAR_VALUE = 41,
  BASE_MSG_VALUE_TOO_LARGE = 6071
};

// Code pages the converters know by number.
enum : int32_t { BASE_CP_UTF8 = 106, BASE_CP_UTF16BE = 1013, BASE_CP_UTF16LE = 1014, BASE_CP_UTF16 = 1015 };

// Length stored for an InternalDecimal output (header and digit places).
const unsigned long BASE_DECIMAL_RECORD_LENGTH = 88;

// source -> target. size: text room in bytes (halved to characters for
// UTF-16 code pages), the precision for packed and decimal targets. scale:
// the SQL scale (also the place of the point of a packed source). The
// written length goes to *outLength when given. 0, or 1 with the reason on
// the thread's error list; warnings leave 0.
int BaseConvertNum(InternalType source, long sourceCodePage, const void* data, long length, InternalType target,
                   long targetCodePage, void* out, unsigned long* outLength, unsigned long size, short scale,
                   unsigned short truncation, unsigned short mode);

#if !WD_BASE_UTF16
// The 8-bit build's forms: text types name their encoding (1 and 22 bytes,
// 19 and 21 UTF-16 units; a Unicode source comes as 8-bit text), mode is
// the truncation rule and options the mode word.
int BaseConvertNum(InternalType from, const void* value, long length, InternalType to, void* out,
                   unsigned long* outLength, unsigned long outMax, short scale, unsigned short mode,
                   unsigned short options);
// A finite double (a widened float when real: 7 digits, else 15) as text
// in size bytes of codePage: the plain form when it fits, else the
// exponent form or a cut plain one. 0, or 1 with error 34 (32 when sending
// under ODBC 3) posted.
int baseFloatText8(double value, bool real, long codePage, void* out, unsigned long* outLength, unsigned long size,
                   unsigned short truncation, unsigned short options);
#endif

// A double (or a float widened, type IT_REAL: 7 digits, else 15) as text in
// outSize bytes (halved for UTF-16LE). When no form fits, *overflow gets the
// digits (keepDigits 1), *written 88 and *done 0; else *done 1 and *written
// the bytes written.
void BaseDoubleToString(double value, InternalType type, void* out, long outSize, unsigned short* written,
                        long codePage, InternalDecimal* overflow, int* done);

// Up to 39 ASCII digits to a 16-byte little-endian magnitude; more than 128
// bits is error 34 with message 6071 and 1.
int BaseConvertNumStringToHexHuge(const unsigned char* digits, unsigned short count, unsigned char* out16);
// A 16-byte little-endian magnitude to NUL-terminated digits (at most 39).
void BaseConvertHexHugeToNumString(const void* in16, unsigned char* digits);

// The value of count ASCII digits, unchecked.
void simpleConvert(const unsigned char* digits, unsigned long count, uint32_t* value);
void simpleConvert(const unsigned char* digits, unsigned long count, uint64_t* value);
// An optional sign and digits: the characters used, 0 when there is no
// digit or the magnitude exceeds 32767 (32768 when negative).
long expConvert(const unsigned char* text, long length, short* exponent);

// Numeric text (8-bit, or UTF-16 when wide: 1 little-endian, 2 big-endian)
// to a normalised decimal; keepDigits marks an exponent. 0, or the ODBC
// error number (not posted).
uint16_t baseParseNumericText(const unsigned char* text, long length, int wide, int lead81, InternalDecimal* out);

// Writes text output: bytes, or 16-bit units in the byte order of a UTF-16
// code page; never beyond room characters.
class BaseTextWriter {
 public:
  BaseTextWriter(void* out, long codePage, size_t room)
      : p_(static_cast<unsigned char*>(out)),
        wide_(codePage == BASE_CP_UTF16BE ? 2 : (codePage == BASE_CP_UTF16LE || codePage == BASE_CP_UTF16) ? 1 : 0),
        room_(room) {}
  void put(unsigned char c) {
    if (n_ >= room_) return;
    if (wide_ == 0) {
      p_[n_] = c;
    } else {
      p_[2 * n_ + (wide_ == 2)] = c;
      p_[2 * n_ + (wide_ != 2)] = 0;
    }
    n_++;
  }
  void put(const unsigned char* s, size_t len) {
    for (size_t i = 0; i < len; i++) put(s[i]);
  }
  void putZeros(size_t count) {
    for (size_t i = 0; i < count && n_ < room_; i++) put('0');
  }
  // A terminator after a text that stopped short of its room, so that no
  // unwritten byte lies inside the text the caller terminates at its room.
  void endShort() {
    if (!p_ || n_ >= room_) return;
    p_[bytes(n_)] = 0;
    if (wide_) p_[bytes(n_) + 1] = 0;
  }
  size_t count() const { return n_; }
  size_t room() const { return room_; }
  size_t bytes(size_t chars) const { return wide_ ? 2 * chars : chars; }

 private:
  unsigned char* p_;
  int wide_;
  size_t room_;
  size_t n_ = 0;
};

inline bool baseIsWideCodePage(long cp) { return cp == BASE_CP_UTF16BE || cp == BASE_CP_UTF16LE || cp == BASE_CP_UTF16; }
// Characters of text room in size bytes of the code page.
inline size_t baseTextRoom(unsigned long size, long codePage) { return baseIsWideCodePage(codePage) ? size / 2 : size; }
