#include "tdsparam.h"

#include <string.h>

#include "tdsconv.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsrpc.h"
#include "tdsexec.h"
#include "tdslex.h"
#include "tdsstatement.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint16_t { kMsgBadLength = 20165, kMsgCodePage = 20205, kMsgCodePageReported = 21001,
                  kMsgFractionTruncated = 20461, kMsgTimestampTruncated = 20231, kMsgCharTruncated = 20122 };
// The server has DECIMAL and NUMERIC: decimals go as decimals, not MONEY.
enum : uint32_t { kSrvDecimals = 0x80 };

bool narrowSql(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool wideSql(int t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }
bool binarySql(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool numberSql(int t) {
  switch (t) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT: case SQL_REAL: case SQL_FLOAT:
    case SQL_DOUBLE: case SQL_NUMERIC: case SQL_DECIMAL: case SQL_BIT:
      return true;
    default:
      return false;
  }
}
// The integer types, whose range the driver checks.
bool exactSql(int t) {
  return t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_BIGINT || t == SQL_BIT;
}
// A C type whose every value the SQL type holds: sent as it is.
bool inTypeRange(int c, int t) {
  switch (t) {
    case SQL_BIT: return c == SQL_C_BIT;
    case SQL_TINYINT: return c == SQL_C_UTINYINT;
    case SQL_SMALLINT: return c == SQL_C_SHORT || c == SQL_C_SSHORT || c == SQL_C_UTINYINT || c == SQL_C_STINYINT ||
                                  c == SQL_C_TINYINT;
    case SQL_INTEGER:
      return c == SQL_C_LONG || c == SQL_C_SLONG || c == SQL_C_SHORT || c == SQL_C_SSHORT || c == SQL_C_USHORT ||
             c == SQL_C_UTINYINT || c == SQL_C_STINYINT || c == SQL_C_TINYINT;
    case SQL_BIGINT:
      return c == SQL_C_SBIGINT || c == SQL_C_LONG || c == SQL_C_SLONG || c == SQL_C_ULONG || c == SQL_C_SHORT ||
             c == SQL_C_SSHORT || c == SQL_C_USHORT || c == SQL_C_UTINYINT || c == SQL_C_STINYINT ||
             c == SQL_C_TINYINT;
    default: return false;
  }
}
bool intervalC(int t) { return t >= 101 && t <= 113; }
bool dateTimeC(int t) { return (t >= 9 && t <= 11) || (t >= 91 && t <= 93); }

struct Writer {
  StatementRecord* s;
  ExtBuffer** buffer;
  uint16_t wait;
  uint8_t packetType;
  bool failed = false;
  void units(const uint16_t* u, size_t n) {
    if (failed || n == 0) return;
    int rc = (!buffer || !*buffer) && packetType == 1
                 ? QueueLanguageText(s, u, static_cast<int>(n), wait)
                 : QueueIt(s, buffer, u, static_cast<int32_t>(2 * n), wait, packetType);
    if (rc != 0) failed = true;
  }
  void ascii(const char* text) {
    uint16_t u[16];
    size_t n = 0;
    for (; text[n] && n < 16; ++n) u[n] = static_cast<unsigned char>(text[n]);
    units(u, n);
  }
  // Text with every single quote written twice.
  void quoted(const uint16_t* u, size_t n) {
    size_t from = 0;
    for (size_t i = 0; i < n; ++i) {
      if (u[i] != '\'') continue;
      units(u + from, i + 1 - from);
      from = i;  // the quote goes out again with the next piece
    }
    units(u + from, n - from);
  }
  void repeat(const char* piece, size_t times) {
    for (size_t i = 0; i < times && !failed; ++i) ascii(piece);
  }
};

// Room the size of the value, freed on every way out: short values, the
// common case of a parameter array, take none from the heap.
struct Scratch {
  StatementRecord* s;
  uint16_t* block = nullptr;
  uint16_t local[128];
  explicit Scratch(StatementRecord* statement) : s(statement) {}
  ~Scratch() { SQLFreeMemory(s, block); }
  uint16_t* get(size_t units) {
    if (units < sizeof local / sizeof local[0]) return local;
    block = static_cast<uint16_t*>(SQLAllocateMemory(s, (units + 1) * 2));
    return block;
  }
};

// Text all of whose bytes are ASCII, which single-byte code pages keep as
// they are.
bool plainAscii(const ConnectionRecord* c, const char* bytes, SQLLEN n) {
  if (c->singleByteCodePages != 1) return false;
  for (SQLLEN i = 0; i < n; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

}  // namespace

int16_t queueparam(StatementRecord* s, ConnectionRecord* c, const ParamValue& v, uint16_t wait, ExtBuffer** buffer,
                   int toBuffer, uint8_t packetType) {
  const SQLLEN indicator = v.indicator ? *v.indicator : v.length;
  // A piece given with SQLPutData is written; the value it stands for is
  // asked for.
  if (!s->putDataPiece && (indicator == SQL_DATA_AT_EXEC || indicator <= SQL_LEN_DATA_AT_EXEC_OFFSET))
    return kParamNeedData;
  // Pieces of a value: the first opens the literal, a continuation only
  // adds to it, and neither closes it (SQLParamData does).
  const bool opens = s->putDataPiece != 2;
  const bool closes = s->putDataPiece == 0;
  const int32_t row = static_cast<int32_t>(s->currentParamSet);
  auto fail = [&](uint16_t id) {
    s->valueRefused = 1;
    PostSQLErrorEx(s, id, row, v.parameterNumber);
    return static_cast<int16_t>(-1);
  };
  bool special = indicator == SQL_NULL_DATA || indicator == SQL_DEFAULT_PARAM;
  if (!special && !v.data && indicator != 0) return fail(kMsgBadLength);
  Writer w{s, buffer, wait, packetType};
  // The comma in front of the marker was held back: it goes out on every
  // server, or the values of a list run together.
  if (s->execFlags & kExecCommaHeld) {
    w.ascii(",");
    w.repeat(" ", s->heldBlanks);
    s->execFlags &= ~kExecCommaHeld;
    s->heldBlanks = 0;
  }
  uint16_t warning = 0;
  const bool tds70 = c->tdsVersion >= 0x70;
  const int sql = v.sqlType;
  const int ct = v.cType == SQL_C_DEFAULT ? DefaultCType(sql) : v.cType;
  const bool ansiPad = c->attributes[kSlotAnsiNullsPaddingWarnings] == 1;
  if (indicator == SQL_DEFAULT_PARAM) {
    w.ascii("DEFAULT");
  } else if (indicator == SQL_NULL_DATA) {
    w.ascii("NULL");
  } else {
    SQLLEN bytes = indicator;
    if (bytes == SQL_NTS) {
      if (ct == SQL_C_WCHAR)
        bytes = 2 * static_cast<SQLLEN>(unistrlen(static_cast<const uint16_t*>(v.data)));
      else
        bytes = static_cast<SQLLEN>(strlen(static_cast<const char*>(v.data)));
    }
    if (bytes < 0) return fail(kMsgBadLength);
    const bool charData = ct == SQL_C_CHAR || ct == SQL_C_BINARY || ct == SQL_C_WCHAR;
    Scratch scratch(s);
    if (charData && (narrowSql(sql) || wideSql(sql)) && !toBuffer) {
      if (opens) w.ascii(wideSql(sql) ? "N'" : "'");
      const uint16_t* text = nullptr;
      size_t units = 0;
      bool asciiText = false;
      if (ct == SQL_C_WCHAR) {
        text = static_cast<const uint16_t*>(v.data);
        units = static_cast<size_t>(bytes / 2);
        asciiText = c->singleByteCodePages == 1;
        for (size_t i = 0; i < units && asciiText; ++i) asciiText = text[i] < 0x80;
      } else {
        uint16_t* into = scratch.get(static_cast<size_t>(bytes));
        if (!into) return -1;
        const bool ascii = plainAscii(c, static_cast<const char*>(v.data), bytes);
        if (ascii)
          for (SQLLEN i = 0; i < bytes; ++i) into[i] = static_cast<unsigned char>(static_cast<const char*>(v.data)[i]);
        int n = ascii ? static_cast<int>(bytes)
                : bytes ? FastMultiByteToWideChar(c, c->clientConverter, static_cast<const char*>(v.data),
                                                static_cast<int>(bytes), into, static_cast<int>(bytes))
                      : 0;
        if (n < 0) return fail(c->reportConversionErrors == 1 || c->reportConversionErrors == 2 ? kMsgCodePageReported
                                                                                               : kMsgCodePage);
        text = into;
        units = static_cast<size_t>(n);
        asciiText = ascii;
      }
      // What the server's code page cannot hold is replaced as the server
      // would replace it.
      if (narrowSql(sql) && c->serverConverter && c->clientCodePage != c->serverCodePage && units && !asciiText) {
        size_t room = 4 * units + 4;
        char* narrow = static_cast<char*>(SQLAllocateMemory(s, room));
        uint16_t* back = narrow ? static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * (room + 1))) : nullptr;
        int n = back ? FastWideCharToMultiByte(c, s, c->serverConverter, text, static_cast<int>(units), narrow,
                                               static_cast<int>(room))
                     : -1;
        int m = n >= 0 ? FastMultiByteToWideChar(c, c->serverConverter, narrow, n, back, static_cast<int>(room)) : -1;
        SQLFreeMemory(s, narrow);
        if (m < 0) {
          SQLFreeMemory(s, back);
          if (!back) return -1;
          return fail(c->reportConversionErrors == 1 || c->reportConversionErrors == 2 ? kMsgCodePageReported
                                                                                       : kMsgCodePage);
        }
        SQLFreeMemory(s, scratch.block);
        scratch.block = back;
        text = back;
        units = static_cast<size_t>(m);
      }
      w.quoted(text, units);
      if (closes && ansiPad && (sql == SQL_CHAR || sql == SQL_WCHAR) && units < v.columnSize)
        w.repeat(" ", static_cast<size_t>(v.columnSize - units));
      if (closes) w.ascii("'");
    } else if ((ct == SQL_C_BINARY || ct == SQL_C_CHAR) && binarySql(sql)) {
      if (!toBuffer && opens) w.ascii("0x");
      const unsigned char* p = static_cast<const unsigned char*>(v.data);
      if (ct == SQL_C_BINARY) {
        // Hexadecimal digits, 127 bytes at a time.
        for (SQLLEN at = 0; at < bytes && !w.failed; at += 127) {
          SQLLEN n = bytes - at < 127 ? bytes - at : 127;
          uint16_t digits[2 * 127 + 1];
          SQLLEN used = 0;
          uint16_t id = Convert(c, p + at, SQL_C_BINARY, n, digits, SQL_C_WCHAR, sizeof digits, &used, SCALE_NOT_GIVEN);
          if (id && id != kMsgTruncated) return fail(id);
          w.units(digits, static_cast<size_t>(used / 2));
        }
      } else {
        // Text that already holds the digits.
        for (SQLLEN at = 0; at < bytes && !w.failed; at += 256) {
          SQLLEN n = bytes - at < 256 ? bytes - at : 256;
          uint16_t digits[256];
          for (SQLLEN i = 0; i < n; ++i) digits[i] = p[at + i];
          w.units(digits, static_cast<size_t>(n));
        }
      }
      if (closes && bytes == 0 && !tds70) w.ascii("00");
      if (closes && ansiPad && sql == SQL_BINARY && static_cast<SQLULEN>(bytes) < v.columnSize)
        w.repeat("00", static_cast<size_t>(v.columnSize - bytes));
    } else {
      // Any other pair: the value's literal text of the SQL type.
      bool characterSql = narrowSql(sql) || wideSql(sql);
      SQLLEN room = characterSql ? 2 * (static_cast<SQLLEN>(v.columnSize) + 1) : 512;
      if (room > 512 || room <= 0) room = 512;
      uint16_t text[256];
      SQLLEN used = 0;
      int16_t target = static_cast<int16_t>(characterSql ? SQL_C_WCHAR : sql + 199);
      int scale = sql == SQL_NUMERIC || sql == SQL_DECIMAL ? static_cast<int>(v.decimalDigits) : static_cast<int>(SCALE_NOT_GIVEN);
      // Text for a number, and a value of another C type for an integer,
      // goes through the C form a single set sends first: the same values
      // pass and fail (out of range) both ways.
      const void* data = v.data;
      int16_t from = static_cast<int16_t>(ct);
      SQLLEN fromBytes = bytes;
      unsigned char typed[19];
      const bool textValue = ct == SQL_C_CHAR || ct == SQL_C_WCHAR;
      if ((textValue && numberSql(sql)) || (exactSql(sql) && ct != SQL_C_BINARY && !inTypeRange(ct, sql))) {
        const int16_t middle = ParamConversionCType(c, sql);
        memset(typed, 0, sizeof typed);
        if (middle == SQL_C_NUMERIC) {
          typed[0] = static_cast<unsigned char>(sql == SQL_BIGINT ? 19 : v.columnSize ? v.columnSize : 18);
          typed[1] = static_cast<unsigned char>(sql == SQL_BIGINT ? 0 : v.decimalDigits);
        }
        SQLLEN got = 0;
        uint16_t mid = Convert(c, v.data, from, bytes, typed, middle, sizeof typed, &got,
                               middle == SQL_C_NUMERIC ? typed[1] : scale);
        if (mid == kMsgFractionTruncated && textValue && !(c->connFlags & kConnOdbc2)) mid = kMsgCharTruncated;
        if ((!mid || mid == kMsgFractionTruncated) && sql == SQL_BIGINT && !ParamFitsBigint(v.data, from, typed))
          mid = kCvtOutOfRange;
        if (mid && mid != kMsgFractionTruncated) return fail(mid);
        if (mid) warning = mid;
        data = typed;
        from = middle;
        fromBytes = middle == SQL_C_NUMERIC ? static_cast<SQLLEN>(sizeof typed) : got;
      } else if ((ct == SQL_C_CHAR || ct == SQL_C_WCHAR || dateTimeC(ct)) &&
                 (sql == SQL_TIMESTAMP || sql == SQL_TYPE_TIMESTAMP)) {
        // A date or time, given as text or as a structure, becomes the
        // server's DATETIME first, as a single set sends it, and goes as
        // its quoted text.
        SQLLEN got = 0;
        uint16_t mid = Convert(c, v.data, from, bytes, typed, CT_SERVER_DATETIME, 8, &got, SCALE_NOT_GIVEN);
        if (mid == kMsgFractionTruncated && (ct == SQL_C_CHAR || ct == SQL_C_WCHAR) && !(c->connFlags & kConnOdbc2))
          mid = kMsgTimestampTruncated;
        if (mid && mid != kMsgFractionTruncated) return fail(mid);
        if (mid) warning = mid;
        data = typed;
        from = CT_SERVER_DATETIME;
        fromBytes = got;
      }
      uint16_t id = Convert(c, data, from, fromBytes, text, target, room, &used, scale);
      if (id == kMsgFractionTruncated && !(c->connFlags & kConnOdbc2) &&
          (ct == SQL_C_CHAR || ct == SQL_C_WCHAR || dateTimeC(ct)))
        id = sql == SQL_TIMESTAMP || sql == SQL_TYPE_TIMESTAMP ? kMsgTimestampTruncated : kMsgCharTruncated;
      if (id && id != kMsgTruncated && id != kMsgFractionTruncated && id != 20413) return fail(id);
      if (id == kMsgTruncated || id == kMsgFractionTruncated) warning = id;
      // A cut value reports its whole length; the text holds what fitted.
      if (id == kMsgTruncated && used > room - 2) used = room - 2;
      size_t units = static_cast<size_t>(used / 2);
      if (units > 255) units = 255;
      bool plainC = ct == SQL_C_CHAR || intervalC(ct);
      bool plainW = ct == SQL_C_WCHAR || intervalC(ct);
      const char* before = "";
      const char* after = "";
      if ((sql == SQL_GUID || narrowSql(sql)) && !plainC) {
        before = after = "'";
      } else if (wideSql(sql) && !plainW) {
        before = "N'";
        after = "'";
      } else if (binarySql(sql)) {
        before = "0x";
      } else if (sql == SQL_DECIMAL && !(c->serverFlags & kSrvDecimals)) {
        bool exponent = false;
        for (size_t i = 0; i < units; ++i) exponent = exponent || text[i] == 'e' || text[i] == 'E';
        if (!exponent) before = "$";
      } else if ((sql == SQL_TIMESTAMP || sql == SQL_TYPE_TIMESTAMP) && (ct == -13 || from == CT_SERVER_DATETIME)) {
        before = after = "'";
      }
      w.ascii(before);
      w.units(text, units);
      w.ascii(after);
    }
  }
  if (w.failed) {
    // The request cannot be completed.
    DiscardResults(s);
    return -1;
  }
  if (warning) {
    PostSQLErrorEx(s, warning, row, v.parameterNumber);
    return 1;
  }
  return 0;
}

int16_t QueueTextWithParams(StatementRecord* s, const uint16_t* text, int length, const ParamValue* params,
                            unsigned count, uint16_t wait) {
  int at = 0;
  unsigned marker = 0;
  int info = 0;
  int16_t rc = QueueTextWithParamsFrom(s, text, length, params, count, wait, &at, &marker, &info);
  return rc == 0 && info ? 1 : rc;
}

int16_t QueueTextWithParamsFrom(StatementRecord* s, const uint16_t* text, int length, const ParamValue* params,
                                unsigned count, uint16_t wait, int* atInOut, unsigned* markerInOut, int* info) {
  ConnectionRecord* c = s->connection;
  int16_t result = 0;
  int& at = *atInOut;
  unsigned& marker = *markerInOut;
  for (;;) {
    int i = IndexChar2('?', text + at, length - at, 0, 0);
    int end = at + i;
    if (end >= length) {
      if (QueueLanguageText(s, text + at, length - at, wait) != 0) return -1;
      at = length;
      if (result) *info = 1;
      return result;
    }
    // A comma that is the last non-blank in front of the marker waits for
    // the value's writer, with the blanks behind it.
    int segmentEnd = end;
    int j = end;
    while (j > at && text[j - 1] == ' ') --j;
    if (j > at && text[j - 1] == ',') {
      segmentEnd = j - 1;
      s->execFlags |= kExecCommaHeld;
      s->heldBlanks = static_cast<uint16_t>(end - j);
    }
    if (QueueLanguageText(s, text + at, segmentEnd - at, wait) != 0) return -1;
    if (marker >= count) {
      PostSQLError(s, 20114);
      return -1;
    }
    // The return value of a call sent as text ("?=") has no place in it.
    if (marker == 0 && s->returnValueParam == 1 && end + 1 < length && text[end + 1] == '=') {
      ++marker;
      at = end + 2;
      continue;
    }
    ParamValue v = params[marker];
    v.parameterNumber = static_cast<int16_t>(marker + 1);
    int16_t rc = queueparam(s, c, v, wait, nullptr, 0, 1);
    if (rc == -1) return rc;
    at = end + 1;
    // The text goes on behind the marker once the value has come.
    if (rc == kParamNeedData) return rc;
    if (rc == 1) result = *info = 1;
    ++marker;
  }
}

}  // namespace tdsw
