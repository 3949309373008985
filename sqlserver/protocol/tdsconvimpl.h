// What the conversion units share: the value forms of the source types.
#pragma once
#include <stdint.h>
#include <string.h>

#include "tdsbyteorder.h"
#include "tdsconv.h"

namespace tdsw {
namespace cvt {

inline bool isInteger(int t) {
  switch (t) {
    case SQL_C_UTINYINT: case SQL_C_UBIGINT: case SQL_C_STINYINT: case SQL_C_SBIGINT: case SQL_C_ULONG:
    case SQL_C_USHORT: case SQL_C_SLONG: case SQL_C_SSHORT: case SQL_C_TINYINT: case SQL_BIGINT:
    case SQL_C_LONG: case SQL_C_SHORT:
      return true;
    default:
      return false;
  }
}
inline bool isUnsigned(int t) {
  return t == SQL_C_UTINYINT || t == SQL_C_USHORT || t == SQL_C_ULONG || t == SQL_C_UBIGINT;
}
inline bool isInterval(int t) { return t >= CT_INTERVAL_YEAR && t <= CT_INTERVAL_MINUTE_TO_SECOND; }
inline bool isSingleFieldInterval(int t) { return t >= 13 && t <= 18; }
inline bool intervalHasSeconds(int t) { return t == 18 || t == 22 || t == 24 || t == 25; }

// The integer (or bit) value at p, widened; unsignedFlag set for the
// unsigned types.
inline int64_t readInteger(const void* p, int t, bool* unsignedFlag) {
  *unsignedFlag = isUnsigned(t);
  switch (t) {
    case SQL_C_UTINYINT: case SQL_C_BIT:
      return *static_cast<const uint8_t*>(p);
    case SQL_C_STINYINT: case SQL_C_TINYINT:
      return *static_cast<const int8_t*>(p);
    case SQL_C_USHORT: return ReadUInt16LE(static_cast<const unsigned char*>(p));
    case SQL_C_SSHORT: case SQL_C_SHORT: return static_cast<int16_t>(ReadUInt16LE(static_cast<const unsigned char*>(p)));
    case SQL_C_ULONG: return ReadUInt32LE(static_cast<const unsigned char*>(p));
    case SQL_C_SLONG: case SQL_C_LONG: return static_cast<int32_t>(ReadUInt32LE(static_cast<const unsigned char*>(p)));
    default: return intel_slonglong_from_byte_stream(p);
  }
}

// The money count of a 4- or 8-byte value.
inline int64_t moneyCount(const void* p, SQLLEN cbIn) {
  if (cbIn == 4) {
    int32_t v;
    memcpy(&v, p, 4);
    return v;
  }
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return static_cast<int64_t>((static_cast<uint64_t>(ReadUInt32LE(b)) << 32) | ReadUInt32LE(b + 4));
}

// A server datetime of 8 bytes, or a smalldatetime of 4 in the same form.
inline ServerDateTime readServerDateTime(const void* p, SQLLEN cbIn) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  if (cbIn == 4) return ServerDateTime{ReadUInt16LE(b), static_cast<uint32_t>(ReadUInt16LE(b + 2)) * 18000u};
  return ServerDateTime{static_cast<int32_t>(ReadUInt32LE(b)), ReadUInt32LE(b + 4)};
}

// A SQL_C_FLOAT or SQL_C_DOUBLE source as a double.
inline double readReal(const void* p, int t) {
  return t == SQL_C_FLOAT ? static_cast<double>(net_float_from_byte_stream(p)) : intel_double_from_byte_stream(p);
}

inline IntervalRecord readInterval(const void* p, SQLLEN cbIn) {
  IntervalRecord r;
  memset(&r, 0, sizeof r);
  memcpy(&r.value, p, sizeof r.value);
  if (cbIn >= static_cast<SQLLEN>(sizeof r)) {
    memcpy(&r, p, sizeof r);
  } else {
    r.leadingPrecision = 2;
    r.fractionPrecision = 6;
  }
  return r;
}

// The single field of a one-field interval kind.
inline uint32_t singleField(const IntervalRecord& r, int t) {
  const SQL_INTERVAL_STRUCT& v = r.value;
  switch (t) {
    case 13: return v.intval.year_month.year;
    case 14: return v.intval.year_month.month;
    case 15: return v.intval.day_second.day;
    case 16: return v.intval.day_second.hour;
    case 17: return v.intval.day_second.minute;
    default: return v.intval.day_second.second;
  }
}

inline uint64_t powerOfTen(int n) {
  uint64_t p = 1;
  for (int i = 0; i < n && i < 19; ++i) p *= 10;
  return p;
}

// UTF-16 text to 8-bit through the connection's numeric converter.
int narrow(ConnectionRecord* connection, const uint16_t* units, int count, char* bytes, int capacity);
// 8-bit text to UTF-16 through the numeric converter; units, or -1.
int widen(ConnectionRecord* connection, const char* bytes, int length, uint16_t* units, int capacity);

}  // namespace cvt
}  // namespace tdsw
