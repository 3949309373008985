/*
 * Builds the parts of a remote procedure call to the server: the header with the procedure's name,
 * then one parameter after another, in the byte layout of the connection's TDS version. For a
 * bound parameter, RpcTypeOfSql gives the type byte, ParamToSQLType turns the application's value
 * into a SendValue, and AddProcParam writes type, lengths and value through QueueIt. The header
 * has to be written before the parameters, since both append to the same buffer. A SendValue
 * points either at the application's own memory or into the caller's conversion buffer, so both
 * must live until the value is queued. Version and server flags come from the connection, which
 * also keeps the type table once it is built.
 */
#include "tdsrpc.h"

#include <string.h>

#include "tdsbyteorder.h"
#include "tdsconv.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsparam.h"
#include "tdsstatement.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// WriteRPCHeader and AddProcParam post their number themselves; ParamToSQLType only returns one,
// so its caller has to act on it.
enum : uint16_t { kMsgBadLength = 20165, kMsgDefaultOutsideCall = 20116, kMsgValueAfterDefault = 20156,
                  kMsgNullValuePointer = 20161, kMsgCharTruncated = 20122, kMsgWrongSize = 20124,
                  kMsgBadHexDigit = 20125, kMsgTimestampOverflow = 20231, kMsgFractionLost = 20461 };
enum : uint32_t { kExecCallBeingProcessed = 0x0200 };
// The last two are masks tested for any common bit, and the third lies within the second: a server
// with 0x4000 alone passes kSrvGenerations but not kSrvNewGenerations.
enum : uint32_t { kSrvDecimals = 0x80, kSrvGenerations = 0x1C000, kSrvNewGenerations = 0x18000 };

bool tds70(const ConnectionRecord* c) { return c->tdsVersion >= 0x70; }

uint16_t queryTimeout(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

// A name in the server's 8-bit text (TDS 4.2): its byte count, or -1.
long narrowName(StatementRecord* s, const uint16_t* name, size_t units, unsigned char* out, long capacity) {
  // The length goes in as the bytes of the UTF-16 name and comes back as the bytes of the 8-bit
  // text.
  long length = static_cast<long>(2 * units);
  if (length == 0) return 0;
  if (Xlat(s->connection, s, name, out, &length, capacity, SQL_WVARCHAR, SQL_C_WCHAR, 0, 0) < 0) return -1;
  // A result that fills the capacity is cut to one less. With the 256 that AddProcParam passes,
  // the count stays at 255 or below and fits its one-byte field.
  return length < capacity ? length : capacity - 1;
}

// The types with a 2-byte length, a 1-byte length, a 4-byte length.
bool bigType(uint8_t t) { return t == 0xA5 || t == 0xA7 || t == 0xAD || t == 0xAF || t == 0xE7 || t == 0xEF; }
bool longType(uint8_t t) { return t == 0x22 || t == 0x23 || t == 0x63; }
bool smallType(uint8_t t) {
  switch (t) {
    case 0x24: case 0x25: case 0x26: case 0x27: case 0x2D: case 0x2F: case 0x68: case 0x6D: case 0x6E: case 0x6F:
      return true;
    default:
      return false;
  }
}
bool decimalType(uint8_t t) { return t == 0x6A || t == 0x6C; }

// What a NULL of a 1-byte-length type declares as its maximum.
int32_t nullMaximum(uint8_t t, int32_t given) {
  switch (t) {
    case 0x26: return 4;
    case 0x24: return 16;
    case 0x68: return 1;
    case 0x6D: case 0x6E: case 0x6F: return 8;
    default: return given;
  }
}

bool narrowSql(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool wideSql(int t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }
bool binarySql(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool dateSql(int t) {
  return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == SQL_TYPE_DATE || t == SQL_TYPE_TIME ||
         t == SQL_TYPE_TIMESTAMP || t == CT_SERVER_DATETIME;
}
// Setting bit 0x20 folds upper case to lower: 'A' is 0x41 and becomes 0x61. Wide units above 0xFF
// stay outside both ranges.
bool hexDigit(unsigned u) { return (u >= '0' && u <= '9') || ((u | 0x20) >= 'a' && (u | 0x20) <= 'f'); }

// The number of bytes (or units) a character or binary value may have.
SQLLEN lengthLimit(const ConnectionRecord* c, int sqlType, SQLULEN columnSize) {
  // Without the newer server flags the column size is taken as it is, with no upper bound.
  if (!(c->serverFlags & kSrvNewGenerations)) return static_cast<SQLLEN>(columnSize);
  const SQLULEN most = tds70(c) ? 8000 : 255;
  if (columnSize <= most) return static_cast<SQLLEN>(columnSize);
  // Beyond 8000 (or 255) the long types get the whole range, the wide one half of it because a
  // unit takes two bytes. Other types fall back to the maximum: a VARCHAR of 10000 is limited to
  // 8000 on TDS 7.0.
  if (sqlType == SQL_LONGVARBINARY || sqlType == SQL_LONGVARCHAR) return 0x7FFFFFFF;
  if (sqlType == SQL_WLONGVARCHAR) return 0x3FFFFFFF;
  return static_cast<SQLLEN>(most);
}

// The C type a value is converted to for the SQL type (step of the
// conversion), and the target size.
int16_t conversionTarget(const ConnectionRecord* c, int sqlType) {
  switch (sqlType) {
    case SQL_TINYINT: return SQL_C_UTINYINT;
    case SQL_INTEGER: return SQL_C_SLONG;
    case SQL_SMALLINT: return SQL_C_SSHORT;
    case SQL_FLOAT: case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_BIGINT: return SQL_C_NUMERIC;  // sent as NUMERICN(19,0)
    case SQL_BIT: return SQL_C_BIT;
    case SQL_NUMERIC: return SQL_C_NUMERIC;
    // Must agree with RpcTypeOfSql, which declares SQL_DECIMAL as 0x3C under the same condition; a
    // numeric value under that type byte would be misread.
    case SQL_DECIMAL: return (c->serverFlags & kSrvDecimals) ? SQL_C_NUMERIC : CT_SERVER_MONEY;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case SQL_TYPE_DATE: case SQL_DATE: case SQL_TYPE_TIME:
    case SQL_TIME:
      return CT_SERVER_DATETIME;
    // SQL_CHAR, SQL_WCHAR, SQL_BINARY and SQL_GUID have the same number as their C types, so the
    // code can stand for its own target.
    default: return static_cast<int16_t>(sqlType);
  }
}

// On success, and also with kMsgFractionLost or kMsgTruncated, out is filled and points into
// buffer. With other ids out stays as the caller left it.
uint16_t convertInto(StatementRecord* s, const ParamValue& p, const void* data, int16_t cType, SQLLEN length,
                     SendValue* out, unsigned char* buffer, size_t size) {
  ConnectionRecord* c = s->connection;
  int16_t target = conversionTarget(c, p.sqlType);
  if (p.sqlType == CT_SERVER_MONEY) target = CT_SERVER_MONEY;
  SQLLEN room = static_cast<SQLLEN>(size < 622 ? size : 622);
  // The room chooses between the short and the long form: money with a column size up to 10 takes
  // 4 bytes, otherwise 8.
  if (target == CT_SERVER_MONEY && p.columnSize <= 10 && p.sqlType == CT_SERVER_MONEY) room = 4;
  // A date-time with a column size from 1 to 16 takes the 4-byte form; 0 means no size was given
  // and leads to 8 bytes.
  if (target == CT_SERVER_DATETIME && p.columnSize <= 16 && p.columnSize) room = 4;
  if (target == CT_SERVER_DATETIME && room != 4) room = 8;
  if (target == CT_SERVER_MONEY && room != 4) room = 8;
  int scale = SCALE_NOT_GIVEN;
  if (target == SQL_C_NUMERIC) {
    const bool bigint = p.sqlType == SQL_BIGINT;
    // The first two bytes are precision and scale, as in SQL_NUMERIC_STRUCT, and are set before
    // Convert runs. BIGINT takes 19 digits and scale 0, since 9223372036854775807 has 19 digits; a
    // column size of 0 becomes 18.
    buffer[0] = static_cast<unsigned char>(bigint ? 19 : p.columnSize ? p.columnSize : 18);
    buffer[1] = static_cast<unsigned char>(bigint ? 0 : p.decimalDigits);
    scale = bigint ? 0 : p.decimalDigits;
    room = 19;
  }
  SQLLEN used = 0;
  uint16_t id = Convert(c, data, cType, length, buffer, target, room, &used, scale);
  const bool text = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
  // NUMERIC(19,0) holds more than BIGINT does.
  if ((!id || id == kMsgFractionLost) && p.sqlType == SQL_BIGINT && !ParamFitsBigint(data, cType, buffer))
    return kCvtOutOfRange;
  // A lost fraction is an error for text unless the connection has kConnOdbc2: the id changes
  // here, and the next test returns it. For other C types it stays a warning and the value is
  // still sent.
  if (id == kMsgFractionLost && text && !(c->connFlags & kConnOdbc2))
    id = target == CT_SERVER_DATETIME ? kMsgTimestampOverflow : kMsgCharTruncated;
  if (id && id != kMsgFractionLost && id != kMsgTruncated) return id;
  // A cut text reports its whole length; the buffer holds what fitted.
  if (id == kMsgTruncated && target == SQL_C_CHAR && used > room - 1) used = room - 1;
  // Two bytes are left for the terminator and the count is made even, so that no unit is cut in
  // half.
  if (id == kMsgTruncated && target == SQL_C_WCHAR && used > room - 2) used = (room - 2) & ~SQLLEN{1};
  out->data = buffer;
  out->length = target == SQL_C_NUMERIC ? 19 : used;
  out->cType = target;
  return id;
}

}  // namespace

// Writes the name's count, the name and the option flags, in this order. The name's length is
// checked before anything is created or queued.
int WriteRPCHeader(StatementRecord* s, ExtBuffer** buffer, uint32_t extraCapacity, const uint16_t* name,
                   uint16_t flags) {
  ConnectionRecord* c = s->connection;
  size_t units = unistrlen(name);
  unsigned char narrow[1032];
  long bytes = static_cast<long>(2 * units);
  if (!tds70(c)) {
    bytes = narrowName(s, name, units, narrow, sizeof narrow);
    if (bytes < 0) return -1;
    // Before TDS 7.0 the count is one byte, so the converted name may take 255 bytes at most.
    if (bytes > 255) {
      PostSQLError(s, kMsgBadLength);
      return -1;
    }
  } else if (units > 0xFFFE) {
    // The count is a two-byte field here, and 0xFFFF in it would announce a procedure number
    // instead of a name.
    PostSQLError(s, kMsgBadLength);
    return -1;
  }
  // A buffer is made only when the caller passes an empty slot. The 4 bytes are for the two-byte
  // count and the two bytes of flags; extraCapacity is what the caller reserves for parameters.
  if (buffer && !*buffer && CreateExtBuffer(s, buffer, static_cast<uint32_t>(extraCapacity + bytes + 4), 20) != 0)
    return -1;
  uint16_t wait = queryTimeout(s);
  unsigned char head[2];
  if (tds70(c)) {
    // TDS 7.0 counts the name in UTF-16 units, older versions in bytes. An empty name is a count
    // of 0 with nothing behind it.
    WriteUInt16LE(head, static_cast<uint16_t>(units));
    if (QueueIt(s, buffer, head, 2, wait, kRpcPacketType) != 0) return -1;
    if (units && QueueIt(s, buffer, name, static_cast<int32_t>(2 * units), wait, kRpcPacketType) != 0) return -1;
  } else {
    head[0] = static_cast<unsigned char>(bytes);
    if (QueueIt(s, buffer, head, 1, wait, kRpcPacketType) != 0) return -1;
    if (bytes && QueueIt(s, buffer, narrow, static_cast<int32_t>(bytes), wait, kRpcPacketType) != 0) return -1;
  }
  unsigned char options[2];
  WriteUInt16LE(options, flags);
  return QueueIt(s, buffer, options, 2, wait, kRpcPacketType) == 0 ? 0 : -1;
}

// Collects name, status, type and lengths in head, then queues head, value and padding. The
// argument checks and the name's conversion come before the first QueueIt, so a refused parameter
// leaves nothing of itself in the request.
int AddProcParam(StatementRecord* s, ExtBuffer** buffer, const uint16_t* name, uint8_t t, const void* value,
                 int32_t length, int32_t maxLength, uint16_t status, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  const bool v70 = tds70(c);
  // A bulk value has its type declared elsewhere: name, status, type and maximum are left out, and
  // just the length and the data are written, under another packet type.
  const bool bulk = (status & 0xFF) == kParamBulk;
  const uint8_t packet = bulk ? kBulkPacketType : kRpcPacketType;
  const bool null = length == -1;
  // Data at execution with a declared length: the value follows later.
  const bool later = length <= -100;
  // This undoes SQL_LEN_DATA_AT_EXEC: -150 declares 50 bytes to come. Lengths from -2 to -99 have
  // no meaning here and are refused below.
  int32_t declared = later ? -100 - length : (null ? 0 : length);
  if (!null && !later && declared < 0) {
    PostSQLError(s, kMsgBadLength);
    return -1;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(value);
  static const unsigned char kSpace = ' ', kZero = 0;
  // Empty values the server would read as NULL.
  if (!null && !later && declared == 0) {
    // A one-byte length of 0 means NULL on the wire, as does a 0 for the long types before TDS
    // 7.0. One blank therefore stands for empty text, one zero byte for an empty binary value.
    if ((t == 0x27 || t == 0x2F) || (!v70 && (t == 0x23 || t == 0x63))) {
      bytes = &kSpace;
      declared = 1;
    } else if (t == 0x25 || t == 0x2D || (!v70 && t == 0x22)) {
      bytes = &kZero;
      declared = 1;
    }
    if (smallType(t) && maxLength < 1) maxLength = 1;
  }
  // ANSI padding of the fixed-length character and binary types.
  int32_t pad = 0;
  const bool paddable = t == 0x2F || t == 0x2D || t == 0xAF || t == 0xAD || t == 0xEF;
  if (!null && !later && paddable && c->attributes[kSlotAnsiNullsPaddingWarnings] == 1 && maxLength > declared)
    pad = maxLength - declared;
  // With a maximum of 10 and a value of 4 bytes, pad is 6 and the wire length 10; the blanks or
  // zeros are queued after the value.
  const int32_t sent = declared + pad;
  // The wire fields are 1, 2 or 4 bytes wide.
  if ((smallType(t) && (maxLength > 255 || sent > 255)) || (bigType(t) && (maxLength > 0xFFFE || sent > 0xFFFE)) ||
      (decimalType(t) && !null && (declared < 2 || declared > 19))) {
    PostSQLError(s, kMsgBadLength);
    return -1;
  }
  // Enough for the longest case: 1 count byte, 128 units of name, status, type and two 4-byte
  // lengths make 267 bytes.
  unsigned char head[600];
  unsigned char decimal42[17];
  size_t at = 0;
  if (!bulk) {
    size_t units = name ? unistrlen(name) : 0;
    if (units > 128) {
      PostSQLError(s, kMsgBadLength);
      return -1;
    }
    // A parameter without a name is a single 0 byte in both versions.
    if (v70 || units == 0) {
      head[at++] = static_cast<unsigned char>(units);
      for (size_t i = 0; i < units; ++i, at += 2) WriteUInt16LE(head + at, name[i]);
    } else {
      long n = narrowName(s, name, units, head + 1, 256);
      if (n < 0) return -1;
      head[0] = static_cast<unsigned char>(n);
      at = 1 + static_cast<size_t>(n);
    }
    // Only the low byte of status reaches the wire.
    head[at++] = static_cast<unsigned char>(status & 0xFF);
    head[at++] = t;
  }
  const unsigned char* data = bytes;
  if (longType(t)) {
    if (!bulk) {
      // A value that follows later declares the type's whole range.
      WriteUInt32LE(head + at, later && maxLength == 0x7FFFFFFF ? 0x7FFFFFFFu : static_cast<uint32_t>(declared));
      at += 4;
    }
    WriteUInt32LE(head + at, null ? (v70 ? 0xFFFFFFFFu : 0u) : static_cast<uint32_t>(declared));
    at += 4;
  } else if (decimalType(t)) {
    if (!bulk) {
      // Precision and scale belong to the type declaration, so they are taken from the front of
      // the value. A NULL without data declares 38 and 0.
      head[at++] = 17;
      head[at++] = bytes ? bytes[0] : 38;
      head[at++] = bytes ? bytes[1] : 0;
    }
    // The two bytes already used are not counted: a 19-byte numeric has length 17, its sign and 16
    // bytes of magnitude.
    head[at++] = static_cast<unsigned char>(null ? 0 : declared - 2);
    data = bytes ? bytes + 2 : nullptr;
    declared = null ? 0 : declared - 2;
    if (!v70 && data && declared > 0) {
      // TDS 4.2: sign 1 for negative, the magnitude most significant first.
      Decimal70To42(data, static_cast<uint32_t>(declared), decimal42);
      data = decimal42;
    }
  } else if (bigType(t)) {
    if (!bulk) {
      WriteUInt16LE(head + at, static_cast<uint16_t>(maxLength));
      at += 2;
    }
    // 0xFFFF marks NULL, so the check above stops real lengths at 0xFFFE.
    WriteUInt16LE(head + at, null ? 0xFFFF : static_cast<uint16_t>(sent));
    at += 2;
  } else if (smallType(t)) {
    // A NULL has no value to take a width from, so some types declare a fixed one: 0x26 declares
    // 4.
    if (!bulk) head[at++] = static_cast<unsigned char>(null ? nullMaximum(t, maxLength) : maxLength);
    head[at++] = static_cast<unsigned char>(null ? 0 : sent);
  }
  // The fixed-length types (and the NULL type) carry the value alone.
  if (QueueIt(s, buffer, head, static_cast<int32_t>(at), wait, packet) != 0) return -1;
  // NULL is told by the head alone. For data at execution the head has announced the length, and
  // the value has to be queued after it by later calls.
  if (null || later || !data || declared <= 0) return 0;
  if (QueueIt(s, buffer, data, declared, wait, packet) != 0) return -1;
  if (pad) {
    // Character types are padded with blanks, 0xEF with two-byte blanks, and the binary types with
    // zeros.
    const unsigned char* unit = &kSpace;
    static const unsigned char kWideSpace[2] = {' ', 0};
    int32_t step = 1;
    if (t == 0xEF) {
      unit = kWideSpace;
      step = 2;
    } else if (t == 0x2D || t == 0xAD) {
      unit = &kZero;
    }
    for (int32_t i = 0; i + step <= pad; i += step)
      if (QueueIt(s, buffer, unit, step, wait, packet) != 0) return -1;
  }
  return 0;
}

// The type byte comes from a table kept on the connection, or is kNotSendable when the code is out
// of range or the server does not take the type.
uint8_t RpcTypeOfSql(ConnectionRecord* c, int sqlType) {
  // The ODBC 3 date-time types stand where their ODBC 2 codes do.
  if (sqlType >= SQL_TYPE_DATE && sqlType <= SQL_TYPE_TIMESTAMP) sqlType -= SQL_TYPE_DATE - SQL_DATE;
  // The table has 24 slots for the codes -11 (SQL_GUID) to 12 (SQL_VARCHAR); anything else would
  // index outside it.
  if (sqlType < -11 || sqlType > 12) return kNotSendable;
  // Built at the first call and then reused, so version and server flags must be settled before
  // it; a later change would not be seen.
  if (!c->rpcParamTypesBuilt) {
    // By SQL type + 11.
    static const uint8_t kBase[24] = {0x24, 0x63, 0xE7, 0xEF, 0x32, 0x30, 0x7F, 0x22, 0x25, 0x2D, 0x23, 0xAA,
                                      0x2F, 0x6C, 0x6A, 0x38, 0x34, 0x3E, 0x3B, 0x3E, 0xAA, 0xAA, 0x3D, 0x27};
    uint8_t* table = c->rpcParamTypes;
    memcpy(table, kBase, sizeof kBase);
    auto at = [&](int sql) -> uint8_t& { return table[sql + 11]; };
    if (!(c->serverFlags & kSrvGenerations)) {
      at(SQL_LONGVARBINARY) = kNotSendable;
      at(SQL_LONGVARCHAR) = kNotSendable;
    } else if (tds70(c)) {
      // TDS 7.0 uses the types with two-byte lengths here, which let values exceed 255 bytes.
      // Earlier versions keep the one-byte forms of the base table.
      at(SQL_VARCHAR) = 0xA7;
      at(SQL_CHAR) = 0xAF;
      at(SQL_VARBINARY) = 0xA5;
      at(SQL_BINARY) = 0xAD;
      at(SQL_BIT) = 0x68;
    }
    if (!(c->serverFlags & kSrvDecimals)) {
      at(SQL_NUMERIC) = kNotSendable;
      at(SQL_DECIMAL) = 0x3C;
    }
    // Must match convertInto, which turns BIGINT values into NUMERIC(19,0).
    at(SQL_BIGINT) = 0x6C;
    c->rpcParamTypesBuilt = 1;
  }
  return c->rpcParamTypes[sqlType + 11];
}

// The user type separates types that share a wire type: 0x27 gives 376 for user type 1, 389 for 18
// and 387 otherwise. The length separates widths: 0x26 gives 380 for 2 bytes and 370 for 8. An
// unlisted type gives 0.
uint32_t IdFromSrvType(const ConnectionRecord*, uint8_t t, uint16_t userType, int32_t length) {
  switch (t) {
    case 0x22: return 371;
    case 0x23: return 374;
    case 0x24: return 364;
    case 0x25: case 0xA5: return userType == 80 ? 388 : userType == 3 ? 373 : 372;
    case 0x26: case 0x30: return length == 1 ? 369 : length == 2 ? 380 : length == 4 ? 379 : 370;
    case 0x34: return length == 2 ? 380 : length == 4 ? 379 : 370;
    case 0x38: return length == 4 ? 379 : 370;
    case 0x27: case 0xA7: return userType == 1 ? 376 : userType == 18 ? 389 : 387;
    case 0x2D: case 0xAD: return userType == 80 ? 388 : 373;
    case 0x2F: case 0xAF: return 376;
    case 0x32: case 0x68: return 368;
    case 0x3A: case 0x3D: case 0x6F: return 386;
    case 0x3B: case 0x6D: return length == 4 ? 382 : 381;
    case 0x3E: return 381;
    case 0x3C: case 0x6E: case 0x7A: return 363;
    case 0x63: return 365;
    case 0x6A: return 378;
    case 0x6C: return 377;
    case 0xE7: return 366;
    case 0xEF: return 367;
    default: return 0;
  }
}

// Exposes the choice convertInto makes, so that other code can follow the same rule.
int16_t ParamConversionCType(const ConnectionRecord* c, int sqlType) { return conversionTarget(c, sqlType); }

// Takes both the application's value and its converted numeric: a real is tested on the original,
// then the numeric's magnitude is tested in every case.
bool ParamFitsBigint(const void* value, int16_t cType, const void* numeric) {
  // A real's decimal digits stop short of its value: 2^63 reads as
  // 9223372036854775800.
  if (cType == SQL_C_DOUBLE || cType == SQL_C_FLOAT) {
    double d;
    if (cType == SQL_C_DOUBLE) {
      // Copied because the application's pointer need not be aligned.
      memcpy(&d, value, sizeof d);
    } else {
      float f;
      memcpy(&f, value, sizeof f);
      d = f;
    }
    // 2^63 is exact as a double, so it is refused while -2^63 passes. A NaN fails both comparisons
    // and is refused too.
    if (!(d < 9223372036854775808.0 && d >= -9223372036854775808.0)) return false;
  }
  const SQL_NUMERIC_STRUCT* n = static_cast<const SQL_NUMERIC_STRUCT*>(numeric);
  uint64_t magnitude = 0;
  for (int b = 15; b >= 0; --b) {
    // The magnitude is stored least significant byte first, so the loop runs downwards: val[1] =
    // 0x27 and val[0] = 0x10 give 10000. A nonzero byte from 8 up is already beyond 64 bits.
    if (b >= 8 && n->val[b]) return false;
    if (b < 8) magnitude = magnitude << 8 | n->val[b];
  }
  // A nonzero sign means positive; the negative side reaches one further.
  return magnitude <= (n->sign ? 9223372036854775807ull : 9223372036854775808ull);
}

// Cases are settled in order: default, NULL, text, raw binary, matching numeric, matching fixed
// type, and conversion for the rest. Returns 0 or a message id; kMsgFractionLost and kMsgTruncated
// can come with a filled out. Where no conversion is needed, out->data stays the application's
// pointer.
uint16_t ParamToSQLType(StatementRecord* s, const ParamValue& p, SendValue* out, uint32_t* flags,
                        unsigned char* conversion, size_t conversionSize) {
  ConnectionRecord* c = s->connection;
  const bool newServer = (c->serverFlags & kSrvNewGenerations) != 0;
  SQLLEN length = p.indicator ? *p.indicator : p.length;
  int16_t cType = p.cType == SQL_C_DEFAULT ? static_cast<int16_t>(DefaultCType(p.sqlType)) : p.cType;
  const int sql = p.sqlType;
  out->data = p.data;
  out->length = length;
  out->cType = cType;
  if (length == SQL_DEFAULT_PARAM) {
    if (!(s->execFlags & kExecCallBeingProcessed)) return kMsgDefaultOutsideCall;
    *flags |= kParamTakesDefault;
    out->length = -1;
    out->data = nullptr;
    if (!newServer) {
      // Keeps the lowest defaulted parameter, with 0 for none. On these servers no value may
      // follow a default: with parameter 2 defaulted, a value for parameter 3 is refused below.
      if (!s->firstDefaultParam || s->currentParam < s->firstDefaultParam) s->firstDefaultParam = s->currentParam;
    }
    return 0;
  }
  if (!newServer && s->firstDefaultParam && s->firstDefaultParam <= s->currentParam) return kMsgValueAfterDefault;
  if (!p.data || length == SQL_NULL_DATA || p.ioType == SQL_PARAM_OUTPUT) {
    // A null pointer counts as NULL when its length is 0 or SQL_NULL_DATA; another length for an
    // input parameter promises data that is not there.
    if (!p.data && length != SQL_NULL_DATA && length != 0 && p.ioType != SQL_PARAM_OUTPUT) return kMsgNullValuePointer;
    out->data = nullptr;
    out->length = -1;
    return 0;
  }
  // When the caller has already set the flag, the bound value is left unconverted.
  if (*flags & kParamTakesDefault) return 0;
  const SQLLEN limit = lengthLimit(c, sql, p.columnSize);
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) {
    // Wide text of a UTF-8 application is UTF-8: 8-bit text of its own
    // converter.
    const bool wide = cType == SQL_C_WCHAR && c->appWcharForm != kWcharUtf8;
    UConverter* from = cType == SQL_C_WCHAR ? c->utf8Converter : c->clientConverter;
    // From here on length is in bytes, so the units of wide text are doubled.
    if (length == SQL_NTS)
      length = wide ? 2 * static_cast<SQLLEN>(unistrlen(static_cast<const uint16_t*>(p.data)))
                    : static_cast<SQLLEN>(strlen(static_cast<const char*>(p.data)));
    // The wire's length fields are 4 bytes wide at most.
    if (length < 0 || length > 0x7FFFFFFF) return kMsgBadLength;
    // Drops an incomplete tail: 7 bytes become 6 for text, and 4 for a binary target, where two
    // wide digits make one byte.
    if (wide && c->appWcharForm == kWcharUtf16) length &= binarySql(sql) ? ~SQLLEN{3} : ~SQLLEN{1};
    out->length = length;
    if (dateSql(sql)) {
      uint16_t id = convertInto(s, p, p.data, cType, length, out, conversion, conversionSize);
      if (id == kMsgCharTruncated && dateSql(sql)) id = kMsgTimestampOverflow;
      return id == 20136 ? 0 : id;
    }
    if (narrowSql(sql) || wideSql(sql)) {
      // The value is cut to the limit when only blanks are lost.
      const unsigned unit = wide ? 2 : 1;
      // A wide type's byte limit counts characters.
      SQLLEN characters = limit;
      if (wideSql(sql) && newServer && limit == (tds70(c) ? 8000 : 255)) characters = limit / 2;
      // The limit in bytes of the source: 4000 characters are 8000 bytes of UTF-16 but 4000 of
      // 8-bit text.
      SQLLEN limitBytes = characters * unit;
      if (!wide && wideSql(sql) && length > limitBytes && from) {
        // 8-bit text for a wide type counts its characters: the units it
        // becomes. The blanks that may be cut are one byte each.
        int units = FastMultiByteToWideChar(c, from, static_cast<const char*>(p.data),
                                            static_cast<int>(length), nullptr, 0);
        if (units < 0) return 20205;
        // With a limit of 10, 14 bytes that become 12 units are 2 units over, so limitBytes is 12
        // and the last two bytes must be blanks; the loop below refuses anything else.
        limitBytes = units <= characters ? length : length - (units - characters);
        if (limitBytes < 0) return kMsgCharTruncated;
      }
      if (length > limitBytes) {
        const unsigned char* b = static_cast<const unsigned char*>(p.data);
        for (SQLLEN i = limitBytes; i < length; i += unit) {
          uint16_t u = wide ? static_cast<uint16_t>(b[i] | (b[i + 1] << 8)) : b[i];
          if (u != ' ') return kMsgCharTruncated;
        }
        // Only the reported length shrinks; the application's buffer is not touched.
        out->length = limitBytes;
      }
      return 0;
    }
    // The text is checked as hexadecimal digits but not turned into bytes: out still has the
    // character type and points at the digits.
    if (binarySql(sql)) {
      const unsigned unit = wide ? 2 : 1;
      const unsigned char* b = static_cast<const unsigned char*>(p.data);
      const SQLLEN digits = length / unit;
      // Two digits make a byte, so a limit of 4 allows 8 digits. Digits beyond that are cut if
      // they are '0' and refused otherwise.
      const SQLLEN most = 2 * limit;
      for (SQLLEN i = 0; i < digits; ++i) {
        uint16_t u = wide ? static_cast<uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)) : b[i];
        if (i >= most && u != '0') return kMsgCharTruncated;
        if (!hexDigit(u)) return kMsgBadHexDigit;
      }
      if (digits > most) out->length = most * unit;
      static const char kZeros[] = "00";
      static const uint16_t kWideZeros[] = {'0', '0'};
      // Before TDS 7.0 an empty binary value would read as NULL, so one zero byte is sent, written
      // as digits. The arrays are static because out keeps pointing at them after the return.
      if (length == 0 && !tds70(c)) {
        out->data = wide ? static_cast<const void*>(kWideZeros) : kZeros;
        out->length = 2 * unit;
      }
      return 0;
    }
    return convertInto(s, p, p.data, cType, length, out, conversion, conversionSize);
  }
  // Treated as unsigned so that it counts as the same type below and needs no conversion.
  if (cType == SQL_C_TINYINT && sql == SQL_TINYINT) cType = SQL_C_UTINYINT;
  if (cType == SQL_C_BINARY) {
    if (length < 0 || length > 0x7FFFFFFF) return kMsgBadLength;
    if (narrowSql(sql) || wideSql(sql) || binarySql(sql)) {
      if (length > limit) {
        const unsigned char* b = static_cast<const unsigned char*>(p.data);
        for (SQLLEN i = limit; i < length; ++i) {
          // What is cut must be padding: zero bytes for a binary type, blanks for a character
          // type.
          bool lost = binarySql(sql) ? b[i] != 0 : b[i] != ' ';
          if (lost) return kMsgCharTruncated;
        }
        out->length = limit;
      }
      return 0;
    }
    // Raw data of the target type.
    SQLLEN expected = 0;
    // The bytes are taken as the server form of the type without conversion, so their count must
    // match exactly: 3 bytes for SQL_INTEGER are refused with kMsgWrongSize.
    switch (sql) {
      case SQL_GUID: expected = 16; out->cType = SQL_C_GUID; break;
      case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP: case CT_SERVER_DATETIME:
        expected = p.columnSize < 17 ? 4 : 8;
        out->cType = CT_SERVER_DATETIME;
        break;
      case CT_SERVER_MONEY: expected = p.columnSize < 11 ? 4 : 8; out->cType = CT_SERVER_MONEY; break;
      case SQL_NUMERIC: expected = 19; out->cType = SQL_C_NUMERIC; break;
      case SQL_DECIMAL:
        // The length tells which form was given: 19 bytes are a numeric, otherwise 8 bytes of
        // money are expected.
        expected = length == 19 ? 19 : 8;
        out->cType = length == 19 ? SQL_C_NUMERIC : CT_SERVER_MONEY;
        break;
      default: {
        int16_t t = static_cast<int16_t>(DefaultCType(sql));
        expected = (t == SQL_C_BIT || t == SQL_C_STINYINT || t == SQL_C_UTINYINT || t == SQL_C_TINYINT) ? 1
                   : (t == SQL_C_SHORT || t == SQL_C_SSHORT || t == SQL_C_USHORT)                     ? 2
                   : (t == SQL_C_LONG || t == SQL_C_SLONG || t == SQL_C_ULONG || t == SQL_C_FLOAT)     ? 4
                                                                                                     : 8;
        out->cType = t;
        break;
      }
    }
    if (length != expected) return kMsgWrongSize;
    return 0;
  }
  if (cType == SQL_C_NUMERIC && (sql == SQL_NUMERIC || sql == SQL_DECIMAL)) {
    const SQL_NUMERIC_STRUCT* n = static_cast<const SQL_NUMERIC_STRUCT*>(p.data);
    // With equal precision and scale the application's structure can be sent as it stands;
    // otherwise it is converted to the declared ones.
    if (n->precision == p.columnSize && n->scale == p.decimalDigits) {
      out->length = 19;
      return 0;
    }
    return convertInto(s, p, p.data, cType, sizeof(SQL_NUMERIC_STRUCT), out, conversion, conversionSize);
  }
  const bool same = (cType == SQL_C_BIT && sql == SQL_BIT) || (cType == SQL_C_UTINYINT && sql == SQL_TINYINT) ||
                    ((cType == SQL_C_SHORT || cType == SQL_C_SSHORT) && sql == SQL_SMALLINT) ||
                    ((cType == SQL_C_LONG || cType == SQL_C_SLONG) && sql == SQL_INTEGER) ||
                    (cType == SQL_C_FLOAT && sql == SQL_REAL) || (cType == SQL_C_DOUBLE && sql == SQL_FLOAT) ||
                    (cType == SQL_C_DOUBLE && sql == SQL_DOUBLE) || (cType == SQL_C_GUID && sql == SQL_GUID);
  if (same) {
    out->cType = cType;
    // The size follows from the C type; the bound length is ignored for fixed-size values. BIGINT
    // is absent from the pairs above because it has to become a numeric.
    out->length = cType == SQL_C_BIT || cType == SQL_C_UTINYINT ? 1
                  : cType == SQL_C_SHORT || cType == SQL_C_SSHORT ? 2
                  : cType == SQL_C_GUID ? 16
                  : cType == SQL_C_DOUBLE ? 8
                                          : 4;
    return 0;
  }
  return convertInto(s, p, p.data, cType, length, out, conversion, conversionSize);
}

}  // namespace tdsw
