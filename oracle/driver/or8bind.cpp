// Parameter binding: the Oracle type and buffer of each parameter, the
// conversion of the application's values row by row into the bound
// buffer, and the long branch (inline, collected LONG and LONG RAW).
#include "or8bind.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>

#include "basecvt.h"
#include "basecvtc.h"
#include "basecvtnum.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestr.h"
#include "or8connection.h"
#include "or8descparam.h"
#include "or8lob.h"
#include "or8statement.h"
#include "ttcnumber.h"
#include "zucodepage.h"
#include "zumemory.h"

namespace {

// ODBC errors of the binds.
enum : uint16_t { ERR_TOO_LONG = 32, ERR_RANGE = 34, ERR_SIZE = 94, ERR_SCALE = 78, ERR_TYPE = 102 };

// Longest numeric text, in characters, that may go out as a character bind. getOraParamInfo also
// uses it as the bind's length, and doubles the limit in bytes when the application's wide text
// has two bytes per character.
const uint32_t kNumericCharLimit = 45;

// The bind state of a parameter record or of a positioned statement's key.
Or8ParamBindInfo& bindInfoOf(BaseIPDRecord* p) { return *static_cast<Or8ParamBindInfo*>(p->getDriverInfo()); }
// Bytes in front of a LONG or LONG RAW value that hold its running count. The room for the value
// itself is therefore bufferSize minus this, and each access to the value's bytes has to skip it.
const uint32_t kLongPrefix = 4;

// These three types go through bindLong, the others through bindOrdinary. dropParamBuffers uses
// the same test to spare values already collected in pieces.
bool isLongSql(int16_t t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }
bool isLobOraType(uint16_t t) { return t == 112 || t == 113; }
bool isCharOraType(uint16_t t) { return t == 1 || t == 9 || t == 96 || t == 97; }
bool isDateOraType(uint16_t t) { return t == 12 || t == 180 || t == 181 || t == 231; }
bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool odbc2(const BaseConnection* c) { return c->env && c->env->odbc2Behaviour; }

// Reads up to most digits starting at *at and leaves *at on the first character not taken. The
// return is the number of digits, so 0 means there was none. Fewer digits than most are accepted:
// "2024-3-5" reads as 2024, 3 and 5. With most at 4 or less the value cannot overflow.
uint16_t digitsOf(const unsigned char* t, uint32_t n, uint32_t* at, uint32_t most, uint32_t* value) {
  uint16_t k = 0;
  *value = 0;
  while (*at < n && k < most && t[*at] >= '0' && t[*at] <= '9') {
    *value = *value * 10 + (t[*at] - '0');
    ++*at;
    ++k;
  }
  return k;
}

// Bytes of a NUL-terminated value of cType within its buffer.
SQLLEN terminatedLength(int16_t cType, const void* data, bool wideBytes) {
  // Wide text is counted in two-byte units up to the zero unit. For "ab" the result is 4 with
  // wideBytes and 2 without it. The text must be terminated, since no buffer size limits the scan.
  if (cType == SQL_C_WCHAR) {
    const auto* w = static_cast<const unsigned short*>(data);
    SQLLEN n = 0;
    while (w[n]) n++;
    return wideBytes ? n * 2 : n;
  }
  return static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
}

}  // namespace

// ---- helpers without a statement ----

int stringLooksLikeDate(const unsigned char* t, uint32_t n, int* hasFraction) {
  // Set before any test, so the caller reads 0 on each failing return as well. It becomes 1 only
  // at the end, once the whole text has matched.
  if (hasFraction) *hasFraction = 0;
  while (n && (t[n - 1] == ' ' || t[n - 1] == 0)) n--;
  uint32_t at = 0, v = 0;
  // In these chains the test at >= n stands before t[at++], so the separator is not read past the
  // end of the text. A separator must follow, which makes "2024" or "2024-03" fail.
  if (!digitsOf(t, n, &at, 4, &v) || v > 9999 || at >= n || t[at++] != '-') return 0;
  if (!digitsOf(t, n, &at, 2, &v) || v < 1 || v > 12 || at >= n || t[at++] != '-') return 0;
  // The day is compared with 31 whatever the month is: the function judges the shape of the text,
  // and the later conversion deals with the value.
  if (!digitsOf(t, n, &at, 2, &v) || v < 1 || v > 31) return 0;
  // A date without a time is accepted, and hasFraction stays 0.
  if (at == n) return 1;
  // A time must follow whole: hh:mm:ss and an optional fraction.
  if (t[at++] != ' ') return 0;
  while (at < n && t[at] == ' ') at++;
  if (!digitsOf(t, n, &at, 2, &v) || v > 23 || at >= n || t[at++] != ':') return 0;
  if (!digitsOf(t, n, &at, 2, &v) || v > 59 || at >= n || t[at++] != ':') return 0;
  // Seconds up to 61 leave room for leap seconds, as the ODBC timestamp structure does.
  if (!digitsOf(t, n, &at, 2, &v) || v > 61) return 0;
  if (at == n) return 1;
  if (t[at++] != '.') return 0;
  // Only a digit other than 0 counts as a fraction. "10:20:30.000" therefore gives hasFraction 0
  // and bindOrdinary uses length 19, while "10:20:30.25" gives 1 and length 29.
  bool nonZero = false;
  const uint32_t start = at;
  while (at < n && t[at] >= '0' && t[at] <= '9') nonZero |= t[at++] != '0';
  // A point without digits after it, or anything left behind the digits, means that the text is
  // not a date.
  if (at == start || at != n) return 0;
  if (hasFraction && nonZero) *hasFraction = 1;
  return 1;
}

// Writes the seven bytes of Oracle's DATE form. Century and year of the century are stored plus
// 100, and the time fields plus 1. For example, 2024-03-05 13:07:09 becomes 120, 124, 3, 5, 14, 8,
// 10. The fields are not checked here, so callers must pass values already in range.
void or8DateBytes(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  unsigned char* out) {
  out[0] = static_cast<unsigned char>(year / 100 + 100);
  out[1] = static_cast<unsigned char>(year % 100 + 100);
  out[2] = static_cast<unsigned char>(month);
  out[3] = static_cast<unsigned char>(day);
  out[4] = static_cast<unsigned char>(hour + 1);
  out[5] = static_cast<unsigned char>(minute + 1);
  out[6] = static_cast<unsigned char>(second + 1);
}

// The seven DATE bytes followed by the nanoseconds, highest byte first. Half a second is
// 500000000, or 0x1DCD6500, and gives 1D CD 65 00. out must have room for 11 bytes.
void or8TimestampBytes(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                       uint32_t ns, unsigned char* out) {
  or8DateBytes(year, month, day, hour, minute, second, out);
  out[7] = static_cast<unsigned char>(ns >> 24);
  out[8] = static_cast<unsigned char>(ns >> 16);
  out[9] = static_cast<unsigned char>(ns >> 8);
  out[10] = static_cast<unsigned char>(ns);
}

// Answers 1 for the plain numeric, bit and date/time C types. Character and binary types get 0,
// and so do the explicitly signed or unsigned variants such as SQL_C_SLONG, which have numbers of
// their own.
int Or8Connection::isBinaryCTypeHandled(int16_t cType) {
  switch (cType) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 8:
    case -7: case -6: case -5:
    case 91: case 92: case 93:
      return 1;
    default:
      return 0;
  }
}

// ---- descriptors ----

int Or8Statement::allocIPD(BaseIPD** out) {
  *out = new Or8IPD(connection, this);
  if (!*out) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}

// ---- type choice ----

int Or8Statement::verifyBindInfo(uint16_t, int16_t, int16_t, int16_t t, SQLULEN, int16_t, SQLLEN) {
  // SQL_BIGINT is -5 and lies between the two negative ranges, so it passes only through the last
  // test, when the connection has supportBigInt set.
  const bool ok = (t >= 1 && t <= 8) || t == 12 || t == 91 || t == 92 || t == 93 || (t <= -1 && t >= -4) ||
                  (t <= -6 && t >= -10) || (t == SQL_BIGINT && oraConnection()->supportBigInt);
  if (ok) return 0;
  addOdbcError(ERR_TYPE);
  return 1;
}

// Chooses the SQL type reported for a server type. Character types become wide when the value is
// national, or when the database character set is one of the two tested here and
// enableNcharSupport is off. Types 8 and 94 follow the database set alone.
int16_t Or8Statement::mapOraTypeToSqlType(int16_t oraType, int16_t scale, int16_t precision, long national) const {
  const Or8Connection* c = oraConnection();
  const uint16_t db = c->connData ? c->connData->dbCharSetId : 0;
  const bool unicode = (db == 871 || db == 873) && !c->enableNcharSupport;
  switch (oraType) {
    case 1: case 9:
      return national || unicode ? SQL_WVARCHAR : SQL_VARCHAR;
    case 96: case 97:
      return national || unicode ? SQL_WCHAR : SQL_CHAR;
    case 8: case 94:
      return unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    case 112:
      return national || unicode ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
    case 2: case 4:
      // A number with scale -127, or with neither precision nor scale, has no fixed decimal form
      // and is reported as a double. NUMBER(10,0) arrives with precision 10 and scale 0 and stays
      // a decimal.
      return scale == -127 || (scale == 0 && precision == 0) ? SQL_DOUBLE : SQL_DECIMAL;
    case 3:
      return SQL_INTEGER;
    case 23:
      return SQL_VARBINARY;
    case 24: case 95: case 113: case 114:
      return SQL_LONGVARBINARY;
    case 100:
      return SQL_REAL;
    case 101:
      return SQL_DOUBLE;
    case 12: case 180: case 231:
      // Applications with ODBC 2 behaviour get the old type code for timestamps, as they do not
      // know the ODBC 3 one.
      return odbc2(c) ? SQL_TIMESTAMP : SQL_TYPE_TIMESTAMP;
    case 181:
      return SQL_VARCHAR;
    default:
      return 0;
  }
}

// Size to report for a described column or argument. For character and VARBINARY types a known
// precision wins, then the small fixed value under smallProcColVarchar, then the size handed in by
// the caller. Long types report the largest 32-bit length, and types not listed keep their size
// unchanged.
int64_t or8DescribedPrecision(int16_t sqlType, int64_t size, int16_t precision, bool smallProcColVarchar,
                              bool reportBinaryPrecision, int64_t varcharSize, int64_t charSize) {
  switch (sqlType) {
    case SQL_WLONGVARCHAR: case SQL_LONGVARBINARY: case SQL_LONGVARCHAR:
      return 2147483647;
    case SQL_WVARCHAR: case SQL_VARCHAR:
      // bindOrdinary compares a VARCHAR's length with the same 999 to recognise an undescribed
      // parameter, so the two places have to change together.
      return precision ? precision : smallProcColVarchar ? 999 : varcharSize;
    case SQL_WCHAR: case SQL_VARBINARY: case SQL_CHAR:
      return precision ? precision : smallProcColVarchar ? 255 : charSize;
    case SQL_REAL:
      return reportBinaryPrecision ? 24 : 7;
    case SQL_DOUBLE:
      return reportBinaryPrecision ? 53 : 15;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP:
      return 19;
    default:
      return size;
  }
}

SQLLEN Or8Statement::computePrecision(int16_t sqlType, SQLLEN size, int16_t precision) const {
  const Or8Connection* c = oraConnection();
  // Looks up the column size of a type in the connection's type table. The fallback serves both
  // when there is no table yet and when the table has no row for the type.
  auto typeSize = [c](int16_t t, SQLLEN fallback) -> SQLLEN {
    for (uint16_t i = 0; c->typeInfoTable && i < c->typeInfoCount; i++)
      if (c->typeInfoTable[i].dataType == t) return c->typeInfoTable[i].columnSize;
    return fallback;
  };
  return or8DescribedPrecision(sqlType, size, precision, c->smallProcColVarchar, c->reportBinaryPrecision,
                               typeSize(SQL_VARCHAR, 4000), typeSize(SQL_CHAR, 2000));
}

// Picks the server type and bind size of a parameter from its SQL type, its C type and the server
// version. *length goes in as the length of the value and comes out as the room the bind needs,
// including any count or terminator. data is looked at only for long numeric text. A type of 0
// with return 0 means there is no mapping, which bindOrdinary turns into an error.
int Or8Statement::getOraParamInfo(SQLLEN sqlType, BaseIPDRecord* p, SQLLEN* length, uint16_t* oraType,
                                  const void* data) {
  Or8Connection* c = oraConnection();
  const TTCServer* srv = c->server;
  const uint32_t version = c->connData ? c->connData->serverVersion : 0;
  const int32_t codePage = srv ? srv->codePage : 0;
  const bool ncharActive = c->enableNcharSupport && version >= 90000;
  // Room for the longest form of each character of the column size in the
  // set the value goes out in: a code point takes up to 4 bytes in UTF-8
  // and in UTF-16, whichever code page the application's text is in.
  const SQLLEN dbWidth = codePage == 106 ? 4 : srv && srv->maxCharSize > 1 ? srv->maxCharSize : 1;
  // Bytes per character for the wide SQL types. National text takes the widest form, and without
  // it the value goes out in the database set. The narrow types below use dbWidth directly.
  const SQLLEN k = ncharActive ? 4 : dbWidth;
  const SQLLEN size = p->length > 0 ? p->length : 0;
  const int16_t cType = p->getCType();
  // A column size above the server's limit is an error unless ignoreCharLength is set. In that
  // case the bind takes the cap, and a value that is too long is found later, when it is
  // converted.
  auto tooBig = [&](SQLLEN cap) {
    if (c->ignoreCharLength) {
      *length = cap;
      return 0;
    }
    addOdbcError(ERR_SIZE);
    return 1;
  };
  // Shared choice for all numeric SQL types. A long or short integer goes as a 4-byte integer,
  // other binary C types as a NUMBER or a floating type, and text stays text for the server to
  // convert.
  auto numeric = [&]() {
    if (c->workarounds == 0x20000000u) {
      *oraType = 6;
      *length = 22;
    } else if (cType == SQL_C_LONG || cType == SQL_C_SHORT) {
      *oraType = 3;
      *length = 4;
    } else if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR) {
      // An exact SQL type is sent as a NUMBER of 22 bytes: one length byte and at most 21 bytes of
      // digits and exponent. A binary double would round decimal values.
      if (sqlType != SQL_FLOAT && sqlType != SQL_REAL && sqlType != SQL_DOUBLE) {
        *oraType = 6;
        *length = 22;
      } else {
        *length = 8;
        // With floatingPointParameters above 1 the type of the column the parameter stands for
        // decides, if the parser knows it. Otherwise bit 0 asks for type 4, and without that bit
        // the SQL type decides.
        const Or8ParserColumn* target =
            c->floatingPointParameters > 1 && parser ? parser->getParamList(static_cast<uint32_t>(p->paramNumber))
                                                     : nullptr;
        // The native binary floating types 100 and 101 came with Oracle 10.1, so an older server
        // gets type 4.
        if (version < 101000) {
          *oraType = 4;
        } else if (c->floatingPointParameters > 1 && target && target->oraType) {
          *oraType = target->oraType == 100 || target->oraType == 101 ? target->oraType : 4;
          // Type 100 is a 4-byte float. The other two keep the 8 bytes set above, which
          // convertValue fills from a double.
          if (*oraType == 100) *length = 4;
        } else if (c->floatingPointParameters & 1) {
          *oraType = 4;
        } else if (sqlType == SQL_REAL) {
          *oraType = 100;
          *length = 4;
        } else {
          *oraType = 101;
        }
      }
    } else {
      *oraType = 97;
      const uint32_t limit =
          cType == SQL_C_WCHAR && c->appStringCodePage == 1014 ? 2 * kNumericCharLimit : kNumericCharLimit;
      // The value's own length is kept before *length is overwritten with the size of the bind,
      // because the check below still needs it.
      const SQLLEN given = *length;
      *length = kNumericCharLimit;
      if (p->boundParamType == SQL_PARAM_OUTPUT || given <= static_cast<SQLLEN>(limit) || !data) return 0;
      // Only the significant part counts.
      const auto* t = static_cast<const unsigned char*>(data);
      // Leading blanks do not count towards the limit. With narrow text, 50 bytes that begin with
      // 6 blanks leave 44 and pass, while 50 digits are refused.
      SQLLEN at = 0;
      if (cType == SQL_C_WCHAR) {
        while (at + 1 < given && t[at + 1] == 0 && isSpace(t[at])) at += 2;
      } else {
        while (at < given && isSpace(t[at])) at++;
      }
      if (given - at > static_cast<SQLLEN>(limit)) {
        addOdbcError(ERR_TOO_LONG);
        return 1;
      }
    }
    return 0;
  };
  switch (sqlType) {
    case SQL_WVARCHAR:
      *oraType = 9;
      // 4002 is 4000 bytes of text behind a 2-byte count. A size of 100 at 4 bytes per character
      // gives 402. From a size of 1000 on, the product is cut to the cap.
      if (size > 4000) return tooBig(4002);
      *length = (size ? size : 1) * k + 2;
      if (*length > 4002) *length = 4002;
      return 0;
    case SQL_WCHAR:
      *oraType = 97;
      // One extra character is reserved for the terminator. At 4 bytes per character a size of 999
      // gives exactly 4000 and stays type 97, and a size of 1000 gives 4004 and changes to the
      // counted type 1.
      if (size > 4000) return tooBig(4000);
      *length = (size + 1) * k;
      // No room for the terminator at the widest: a counted value instead.
      if (*length > 4000) {
        *oraType = 1;
        *length = 4000;
      }
      return 0;
    case SQL_CHAR: {
      *oraType = 97;
      // Here the terminator takes a single byte. A size of 1000 at 4 bytes per character needs
      // 4001 bytes and so becomes a counted bind of 4000.
      if (size > 4000) return tooBig(4000);
      // A NULL of an unsized CHAR still gets room for one character.
      const SQLLEN chars = size || *length >= 0 ? size : 1;
      *length = chars * dbWidth + 1;
      // No room for the terminator at the widest: a counted value instead.
      if (*length > 4000) {
        *oraType = 1;
        *length = 4000;
      }
      return 0;
    }
    case SQL_VARCHAR:
      *oraType = 9;
      if (size > 4000) return tooBig(4002);
      *length = (size ? size : 1) * dbWidth + 2;
      if (*length > 4002) *length = 4002;
      return 0;
    case SQL_BINARY:
    case SQL_VARBINARY: {
      *oraType = 15;
      // The size is worked on in a copy, but the replacement below is also stored in the record,
      // since convertValue later limits the value by p->length.
      SQLLEN s = size;
      if (s == 65023) {
        s = 2000;
        p->length = 2000;
      }
      // The limit is 2000 bytes of data. The bind is two bytes larger, for the count that stands
      // in front of the value.
      if (s > 2000) {
        addOdbcError(ERR_SIZE);
        return 1;
      }
      *length = s + 2;
      return 0;
    }
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // Precision up to 38 and scale from -84 to 127 is the range of Oracle's NUMBER.
      if (p->precision > 38) {
        addOdbcError(ERR_SIZE);
        return 1;
      }
      if (p->scale < -84 || p->scale >= 128) {
        addOdbcError(ERR_SCALE);
        return 1;
      }
      // A negative scale goes as a NUMBER whatever the C type is, so that the driver's own
      // conversion, which is given the scale, handles it.
      if (p->scale < 0) {
        *oraType = 6;
        *length = 22;
        return 0;
      }
      return numeric();
    case SQL_BIT: case SQL_TINYINT: case SQL_BIGINT: case SQL_INTEGER: case SQL_SMALLINT:
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      return numeric();
    case SQL_TYPE_DATE: case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP:
      // The 11-byte timestamp is used from version 9 on, and only when a fraction can be present:
      // 19 characters hold a date and time to the second, so 20 or more include a fraction. Raw
      // binary of 11 bytes already has that form. Everything else goes as the 7-byte DATE.
      if (version >= 90000 && (p->precision >= 20 || (cType == SQL_C_BINARY && *length == 11))) {
        *oraType = 180;
        *length = 11;
      } else {
        *oraType = 12;
        *length = 7;
      }
      return 0;
    default:
      *oraType = 0;
      return 0;
  }
}

// ---- the server bind ----

int Or8Statement::myBindParam(uint16_t position, unsigned char* data, SQLLEN maxLength, uint16_t oraType,
                              int16_t* indicator, uint16_t* lengths, uint16_t* returnCodes, TTCBind** bind,
                              TTCLob** lob, unsigned char* locator) {
  // Hands one item to the current cursor. On success *bind is the cursor's item, which callers
  // keep to write lengths into. For the LOB types the buffer is the locator and data is not used.
  if (!curCursor) {
    addOdbcError(BASE_ERR_GENERAL, 1214);
    return 1;
  }
  const bool longish = oraType == 8 || oraType == 24 || oraType == 94 || oraType == 95 || isLobOraType(oraType);
  // bindLong and bindTempLob mark an output parameter with -2. For the bind itself that becomes
  // the ordinary NULL indicator, written back through the pointer.
  if (longish && indicator && *indicator == -2) *indicator = -1;
  void* buffer = data;
  TTCLob* item = nullptr;
  if (isLobOraType(oraType)) {
    buffer = locator;
    item = lob ? *lob : nullptr;
  }
  // A LOB item takes the place of the return codes: they are passed only when there is none.
  const int16_t rc = curCursor->bindByPos(bind, position, buffer, static_cast<int32_t>(maxLength), oraType, indicator,
                                          lengths, item ? nullptr : returnCodes, item);
  // A call that reports success without giving an item is treated as a failure too, since callers
  // use *bind afterwards. The general error is added only when nothing more exact was recorded.
  if (processStdErrors(rc) || !*bind) {
    if (!ZuErrorKeeper::getLastError()) addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return 0;
}

// Tells whether the remembered item still belongs to the current cursor. The pointer is only
// compared, not followed, because the cursor it came from may have dropped its items since.
bool Or8Statement::bindIsCurrent(const Or8ParamBindInfo& b) const {
  if (!b.bind || !curCursor) return false;
  for (uint32_t i = 0; i < curCursor->bindCount; i++)
    if (curCursor->bindAt(i) == b.bind) return true;
  return false;
}

// Number of parameter sets of this execution. Without an APD, or with an array size of 0, it is 1,
// so callers can multiply by it. Sizes beyond 32 bits are cut to the largest value.
uint32_t Or8Statement::bindRows() const {
  const SQLULEN n = currentAPD ? currentAPD->arraySize : 1;
  return n ? static_cast<uint32_t>(n > 0xFFFFFFFFu ? 0xFFFFFFFFu : n) : 1;
}

// Gives the position in the statement text for the parameter being bound. The counter advances on
// every call, whichever result is returned, so parameters must be bound in ascending order and
// each must count once. bindOrdinary counts by hand when it keeps an existing item.
uint16_t Or8Statement::nextBindPosition(uint16_t paramNo) {
  const uint16_t position = ++bindPosition;
  // Cursor or literal binds among the markers: each binds where the text has it.
  if (const uint16_t at = markerPosition(paramNo)) return at;
  // A named call's return value is the text's first marker.
  const uint16_t returnValue = parser && (parser->argFlags & Or8Parser::NamedParams) ? parser->returnValueParam : 0;
  // With the return value as parameter 3, parameters 1 and 2 go to positions 2 and 3, parameter 3
  // goes to position 1, and parameter 4 keeps position 4.
  if (!returnValue) return position;
  // The parameters before it bind ahead of position 1.
  if (returnValue > 1 && curCursor) curCursor->keepBindPositions = 1;
  if (paramNo < returnValue) return static_cast<uint16_t>(position + 1);
  return paramNo == returnValue ? 1 : position;
}

// Sets the character set form and the code page in which the value is to be written. It must run
// after the bind, because it updates the item, and before the conversion, because convertValue
// reads p->codePage.
void Or8Statement::setBindCodePage(BaseIPDRecord* p) {
  Or8Connection* c = oraConnection();
  Or8ParamBindInfo& b = bindInfoOf(p);
  const TTCServer* srv = c->server;
  if (c->enableNcharSupport && (p->type == SQL_WCHAR || p->type == SQL_WVARCHAR)) {
    b.charSetForm = 2;
    if (b.bind) {
      b.bind->charSetForm = 2;
      b.bind->charSetId = c->connData ? c->connData->ncharSetId : 0;
    }
    p->codePage = c->connData ? c->connData->ncharCodePage : 0;
    return;
  }
  b.charSetForm = 0;
  if (b.oraType == 97 || b.oraType == 9 || b.oraType == 1) {
    const int32_t wire = srv ? srv->codePage : 0;
    // Character binds take the server's code page when conversionFlags is 2 or when the connection
    // overrides the code page. Otherwise the text stays in the application's code page.
    p->codePage = srv && srv->conversionFlags == 2 ? wire : c->codePageOverride == -1 ? c->appCodePage : wire;
  } else {
    // 0 means that no code page applies. convertValue falls back to the application's code page
    // when it needs one.
    p->codePage = 0;
  }
}

// Frees the buffers and per-row arrays of the parameters so that the next bind sizes them again.
// With keepLong, long parameters are left alone, as their block may already hold a value collected
// in pieces.
void Or8Statement::dropParamBuffers(bool keepLong) {
  for (uint16_t n = ipd ? ipd->getCount() : 0; n >= 1; n--) {
    Or8IPDRecord* p = ipdRecord(n);
    if (!p || (keepLong && isLongSql(p->type))) continue;
    ramFree(p->dataPtr);
    p->dataPtr = nullptr;
    p->bindInfo.freeArrays();
    p->bindInfo.bufferSize = 0;
    p->bindInfo.maxLength = 0;
    // New items: those of the cursor are sized by the old row count.
    p->bindInfo.bind = nullptr;
  }
}

// Undoes all binds of the statement. The order matters: temporary LOBs are freed while their
// cursor still exists, then the sink, then the cursor's items. Errors are remembered in rc and the
// work goes on, so that one failure does not leave the rest bound.
int Or8Statement::unbindParams(uint16_t keepRefCursors) {
  Or8Connection* c = oraConnection();
  uint16_t count = getNumParams();
  if (ipd && !scanPositioned && count > ipd->getCount()) count = ipd->getCount();
  if (ipd && count > ipd->getCount()) count = ipd->getCount();
  int rc = 0;
  for (uint16_t n = 1; n <= count; n++) {
    Or8IPDRecord* p = ipdRecord(n);
    if (!p) continue;
    Or8ParamBindInfo& b = p->bindInfo;
    ramFree(p->dataPtr);
    p->dataPtr = nullptr;
    // Must come before the per-row arrays and the cursor's items go, since freeing the server's
    // LOB still uses the cursor and the locator in this record.
    if (freeTempLob(b)) rc = 1;
    b.bind = nullptr;
    b.bufferSize = 0;
    b.maxLength = 0;
    b.freeArrays();
  }
  releaseLobSink();
  // The cursor's items go below: no literal keeps one.
  for (ZUSIZE_T i = 0; i < literalBinds.getCount(); i++)
    static_cast<LiteralBind*>(literalBinds.at(i))->serverBind = nullptr;
  // While a cursor is set aside in savedCursor, that one is cleared and not the current one.
  TTCStmt* cursor = savedCursor ? savedCursor : curCursor;
  if (cursor) {
    cursor->binds.deleteContents();
    cursor->bindCount = 0;
    cursor->flags &= static_cast<uint8_t>(~TTCStmt::bindsSent);
  }
  bindPosition = 0;
  for (uint16_t i = 0; refCursorBinds && i < refCursorCount; i++) {
    if (keepRefCursors) continue;
    // The statement's current cursor can also stand in this list. It is left open here because the
    // statement goes on using it.
    if (refCursorBinds[i].cursor && refCursorBinds[i].cursor != curCursor && closeStmt(&refCursorBinds[i].cursor)) {
      c->oracleError();
      rc = 1;
    }
  }
  if (!keepRefCursors) {
    ramFree(refCursorBinds);
    refCursorBinds = nullptr;
    refCursorCount = 0;
  }
  return rc;
}

// Takes back the newest error when a failed attempt is only an answer and not a fault of the
// application, as in isArgLob. Static errors are shared objects and must not be deleted.
void or8DropLastError() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list || !list->isExistingError()) return;
  ZuError* e = list->removeLastError();
  if (e && !e->isStatic()) delete e;
}

// Tells whether the argument behind marker paramNo is a CLOB or BLOB. When nothing can be found
// out, because there is no parser or no description, the answer is 1 and the value goes through a
// temporary LOB. A call that cannot be parsed, or a marker that is not found, gives 0.
int Or8Statement::isArgLob(uint16_t paramNo) {
  if (!parser) return 1;
  const bool refCursorReturn = parser->argFlags & Or8Parser::ReturnsIntoMarker;
  uint32_t position = 0;
  // When the call returns into a marker, parameter 1 is that result and takes the first place in
  // the description. The written arguments move up by one: a marker in the second argument is
  // looked up at position 3.
  if (refCursorReturn && paramNo == 1) {
    position = 1;
  } else {
    // The argument whose value is the marker :V<paramNo>.
    if (parser->findArgList()) {
      or8DropLastError();
      return 0;
    }
    uint16_t arg = 0;
    for (;;) {
      if (parser->findNextArg(&arg)) {
        or8DropLastError();
        return 0;
      }
      if (arg == 0 || parser->parseState == ORA_PARSER_END) return 0;
      if (or8AtMarker(parser, paramNo)) break;
    }
    position = arg;
    if (refCursorReturn) position++;
  }
  // The description is fetched on first use and kept in procArgs, so later parameters of the same
  // call do not ask again.
  if (!procArgs || !procArgs->args) {
    int has = 0;
    if (procHasResults(&has) || !procArgs || !procArgs->args) {
      // Not described: the value may still go to a LOB.
      or8DropLastError();
      return 1;
    }
  }
  // Positions count from 1 and the array from 0. A call with more arguments than the description
  // has is answered with 0.
  if (position == 0 || position > procArgs->argCount) return 0;
  const uint16_t type = procArgs->args[position - 1].oraType;
  return type == 112 || type == 113 ? 1 : 0;
}

// ---- buffers and conversion ----

int Or8Statement::prepareBuffer(BaseIPDRecord* p, uint32_t need, bool arrays, uint32_t rows) {
  // Makes room for need bytes per row, and for the per-row arrays when rows are bound together. A
  // large enough block is kept, since the cursor's item may point to it. The old contents are not
  // carried over to a new block.
  Or8ParamBindInfo& b = bindInfoOf(p);
  if (arrays && b.arrayRows != rows && b.allocArrays(rows)) return 1;
  if (!arrays && b.hasArrays()) b.freeArrays();
  // Computed in 64 bits, because need times rows can exceed 32 bits: 4002 bytes for 1000000 rows
  // is about 4 GB. Anything above 2 GB is refused as out of memory.
  const uint64_t bytes = static_cast<uint64_t>(need) * (arrays ? rows : 1);
  if (bytes > 0x7FFFFFFFu) {
    ramAddMemoryError();
    return 1;
  }
  if (!p->dataPtr || b.bufferSize < bytes) {
    // The new block is allocated before the old one is freed, so a failure leaves the record with
    // a usable buffer and a matching bufferSize.
    void* block = ramMalloc(static_cast<size_t>(bytes ? bytes : 1));
    if (!block) {
      ramAddMemoryError();
      return 1;
    }
    ramFree(p->dataPtr);
    p->dataPtr = block;
    b.bufferSize = static_cast<uint32_t>(bytes);
  }
  // This is the room of one row, not of the whole block, and convertValue uses it as the limit for
  // each value.
  b.maxLength = need;
  return 0;
}

// Converts one value into the form of b.oraType at out. *written receives the bytes used,
// including a count in front. The type, the code page and b.maxLength must already be set, and
// NULL and SQL_NTS must already be resolved, as convertRow does.
int Or8Statement::convertValue(uint16_t paramNo, BaseIPDRecord* p, int16_t cType, const void* data, SQLLEN length,
                               unsigned char* out, SQLLEN* written, bool dateFix) {
  Or8Connection* c = oraConnection();
  Or8ParamBindInfo& b = bindInfoOf(p);
  const uint16_t t = b.oraType;
  const BaseCvtSettings cfg = baseCvtSettings(this);
  const unsigned short isUnsigned = (p->flags & BaseRecord::FlagUnsigned) ? 1 : 0;
  const long codePage = p->codePage ? p->codePage : c->appCodePage;
  long n = 0;
  // A NUMBER with its length in the first byte. Integers and floating values have direct
  // conversions. Text and the remaining C types go through the framework's decimal form.
  if (t == 6) {
    switch (cType) {
      case SQL_C_UTINYINT: ULongToNumber(*static_cast<const unsigned char*>(data), out); break;
      case SQL_C_STINYINT: case SQL_C_TINYINT: LongToNumber(*static_cast<const signed char*>(data), out); break;
      case SQL_C_USHORT: ULongToNumber(*static_cast<const uint16_t*>(data), out); break;
      case SQL_C_SSHORT: case SQL_C_SHORT: LongToNumber(*static_cast<const int16_t*>(data), out); break;
      case SQL_C_SLONG: case SQL_C_LONG: LongToNumber(*static_cast<const int32_t*>(data), out); break;
      case SQL_C_ULONG: ULongToNumber(*static_cast<const uint32_t*>(data), out); break;
      case SQL_C_SBIGINT: BigIntToNumber(*static_cast<const int64_t*>(data), out); break;
      case SQL_C_UBIGINT: UBigIntToNumber(*static_cast<const uint64_t*>(data), out); break;
      case SQL_C_FLOAT:
      case SQL_C_DOUBLE: {
        const double v = cType == SQL_C_FLOAT ? *static_cast<const float*>(data) : *static_cast<const double*>(data);
        if (DoubleToNumber(v, out)) {
          addOdbcError(ERR_RANGE, OR8_MSG_NUMBER_TOO_LARGE);
          return 1;
        }
        break;
      }
      case SQL_C_BINARY: {
        // Binary input is taken as the bytes of a NUMBER already in server form. At most 21 are
        // copied, and the length byte is put in front.
        const SQLLEN body = length < 0 ? 0 : length > 21 ? 21 : length;
        memmove(out + 1, data, static_cast<size_t>(body));
        out[0] = static_cast<unsigned char>(body);
        break;
      }
      default: {
        InternalDecimal d;
        // The floating SQL types use the full 38 digits here, because their own precision does not
        // describe decimal digits.
        const short precision = p->type == SQL_REAL || p->type == SQL_DOUBLE ? 38 : p->precision;
        if (convertCToInternal(this, cfg, cType, static_cast<unsigned long>(precision > 0 ? precision : 38),
                               p->scale, isUnsigned, data, static_cast<long>(length), SQL_NUMERIC, IT_DECIMAL, 0, &d,
                               &n, sizeof d, paramNo))
          return 1;
        // Zero is found by its digits, as it may carry any exponent and must not be reported as
        // too small or too large.
        bool zero = true;
        for (uint16_t i = 0; i < d.digitCount && zero; i++) zero = d.digits[i] == '0';
        if (!zero && d.exponent <= -130) {
          addOdbcError(ERR_RANGE, OR8_MSG_NUMBER_TOO_SMALL);
          return 1;
        }
        if ((!zero && d.exponent >= 127) || DecimalToNumber(d, out)) {
          addOdbcError(ERR_RANGE, OR8_MSG_NUMBER_TOO_LARGE);
          return 1;
        }
      }
    }
    *written = out[0];
    return 0;
  }
  if (t == 3 || t == 100) {
    if (t == 3 && (cType == SQL_C_LONG || cType == SQL_C_SLONG)) {
      memcpy(out, data, 4);
    } else if (t == 3 && (cType == SQL_C_SHORT || cType == SQL_C_SSHORT)) {
      // A short is widened through an int32_t so that the sign is kept: -2 has to fill all four
      // bytes.
      const int32_t v = *static_cast<const int16_t*>(data);
      memcpy(out, &v, 4);
    } else if (convertCToInternal(this, cfg, cType, 0, p->scale, isUnsigned, data, static_cast<long>(length),
                                  t == 3 ? SQL_INTEGER : SQL_REAL, t == 3 ? IT_SLONG : IT_REAL, 0, out, &n, 4,
                                  paramNo)) {
      return 1;
    }
    *written = 4;
    return 0;
  }
  if (t == 4 || t == 101) {
    double v = 0;
    if (cType == SQL_C_DOUBLE) {
      memcpy(&v, data, 8);
    } else if (cType == SQL_C_FLOAT) {
      v = *static_cast<const float*>(data);
    } else if (convertCToInternal(this, cfg, cType, 0, p->scale, isUnsigned, data, static_cast<long>(length),
                                  SQL_DOUBLE, IT_DOUBLE, 0, &v, &n, sizeof v, paramNo)) {
      return 1;
    }
    // Type 4 ends up as a NUMBER, whose range stops below 1e126. Type 101 is a native double and
    // needs no such limit.
    if (t == 4 && (v >= 1e126 || v <= -1e126)) {
      addOdbcError(ERR_RANGE, OR8_MSG_NUMBER_TOO_LARGE);
      return 1;
    }
    memcpy(out, &v, 8);
    *written = 8;
    return 0;
  }
  if (isDateOraType(t)) {
    const SQLLEN bytes = t == 12 ? 7 : 11;
    if (cType == SQL_C_BINARY) {
      // Binary input must already be in the server's 7-byte or 11-byte form. Shorter input is
      // refused, and bytes beyond that size are ignored.
      if (length < bytes) {
        addOdbcError(BASE_ERR_GENERAL);
        return 1;
      }
      memcpy(out, data, static_cast<size_t>(bytes));
      *written = bytes;
      return 0;
    }
    SQL_TIMESTAMP_STRUCT ts{};
    const auto* given = static_cast<const SQL_TIMESTAMP_STRUCT*>(data);
    // A timestamp structure whose fields are all in range is copied without the general
    // conversion. The C type is tested first, because only then may data be read as this
    // structure. With a field out of range the general conversion decides.
    const bool direct = (cType == SQL_C_TYPE_TIMESTAMP || cType == SQL_C_TIMESTAMP) && given->month >= 1 &&
                        given->month <= 12 && given->day >= 1 && given->day <= 31 && given->hour < 24 &&
                        given->minute < 60 && given->second < 62 && given->fraction < 1000000000u &&
                        given->year >= 1 && given->year <= 9999;
    if (direct) {
      ts = *given;
    } else {
      const void* value = data;
      long valueLength = static_cast<long>(length);
      if (dateFix && cType == SQL_C_CHAR) {
        // The part between the first two apostrophes, blanks skipped, at
        // most 19 characters.
        const auto* txt = static_cast<const unsigned char*>(data);
        // Until a pair of apostrophes is found the range stays the whole text, so plain date text
        // passes through the same steps.
        SQLLEN from = 0, to = length;
        for (SQLLEN i = 0; i < length; i++)
          if (txt[i] == '\'') {
            for (SQLLEN j = i + 1; j < length; j++)
              if (txt[j] == '\'') {
                from = i + 1;
                to = j;
                break;
              }
            break;
          }
        while (from < to && isSpace(txt[from])) from++;
        if (to - from > 19) to = from + 19;
        value = txt + from;
        valueLength = static_cast<long>(to - from);
      }
      if (convertCToInternal(this, cfg, cType, 29, 9, 0, value, valueLength, SQL_TYPE_TIMESTAMP, IT_TIMESTAMP, 0,
                             &ts, &n, sizeof ts, paramNo))
        return 1;
    }
    // The DATE form has no place for a fraction, so ts.fraction is used only for the 11-byte
    // types.
    if (t == 12)
      or8DateBytes(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, out);
    else
      or8TimestampBytes(ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction, out);
    *written = bytes;
    return 0;
  }
  if (t == 15) {
    // VARRAW: the 2-byte length, then the bytes, at most the column size.
    unsigned char* at = out + 2;
    const SQLLEN room = static_cast<SQLLEN>(b.maxLength) - 2;
    // The smaller of the column size and the buffer's room, and not below 0. Without a column size
    // only the room counts.
    const SQLLEN most = p->length > 0 && p->length < room ? p->length : room > 0 ? room : 0;
    SQLLEN got = 0;
    if (cType == SQL_C_BINARY) {
      got = length;
      // The same rule holds for all values that are too long: an ODBC 2 application gets the
      // shortened value with a warning, others get an error.
      if (got > most) {
        if (!odbc2(c)) {
          addOdbcError(ERR_TOO_LONG);
          return 1;
        }
        addOdbcWarning(BASE_WARN_TRUNCATED);
        got = most;
      }
      if (got) memcpy(at, data, static_cast<size_t>(got));
    } else {
      long converted = 0;
      if (convertCToInternal(this, cfg, cType, static_cast<unsigned long>(most), 0, 0, data, static_cast<long>(length),
                             p->type, IT_BINARY, codePage, at, &converted, static_cast<unsigned long>(most), paramNo))
        return 1;
      got = converted;
    }
    const int16_t n16 = static_cast<int16_t>(got);
    memcpy(out, &n16, 2);
    *written = got + 2;
    return 0;
  }
  if (isCharOraType(t)) {
    // Type 9 carries a 2-byte count in front of its text. Types 1, 96 and 97 start directly with
    // the text.
    const uint32_t prefix = t == 9 ? 2 : 0;
    unsigned char* at = out + prefix;
    const SQLLEN room = static_cast<SQLLEN>(b.maxLength) - prefix;
    SQLLEN got = 0;
    if (cType == SQL_C_BINARY && (p->type == SQL_WCHAR || p->type == SQL_WVARCHAR)) {
      const SQLLEN most = t == 97 ? static_cast<SQLLEN>(b.maxLength) : room < p->length * 2 ? room : p->length * 2;
      got = length;
      // Two-byte units cannot end in half a unit, so an odd last byte is dropped.
      if (codePage == 1014) got &= ~static_cast<SQLLEN>(1);
      if (got > most) {
        if (!odbc2(c)) {
          addOdbcError(ERR_TOO_LONG);
          return 1;
        }
        addOdbcWarning(BASE_WARN_TRUNCATED);
        got = most & ~static_cast<SQLLEN>(1);
      }
      const auto* src = static_cast<const unsigned char*>(data);
      // Code page 1013 has the high byte first. The application's bytes come low byte first, so
      // each pair is swapped while copying.
      if (codePage == 1013) {
        for (SQLLEN i = 0; i + 1 < got; i += 2) {
          at[i] = src[i + 1];
          at[i + 1] = src[i];
        }
      } else {
        memcpy(at, src, static_cast<size_t>(got));
      }
    } else {
      // Character, binary and wide types limit the value by the column size. Other types sent as
      // text, such as decimals, are limited by their precision.
      const bool sized = p->type == SQL_VARCHAR || (p->type >= -10 && p->type <= -8) || (p->type >= -4 && p->type <= 1);
      SQLLEN size = sized ? p->length : p->precision;
      if ((cType == SQL_C_FLOAT || cType == SQL_C_DOUBLE) && codePage >= 1013 && codePage <= 1015 &&
          c->enableNcharSupport)
        size *= 2;
      long converted = 0;
      // The byte length is compared with a size in characters. That is enough here, because a text
      // never has more characters than bytes.
      if (cType == SQL_C_CHAR && codePage == c->appCodePage && length >= 0 && length <= room &&
          (size <= 0 || length <= size) && sized) {
        // Text already in the bind's code page that fits: copied as the
        // conversion would.
        memcpy(at, data, static_cast<size_t>(length));
        converted = static_cast<long>(length);
      } else if (convertCToInternal(this, cfg, cType, static_cast<unsigned long>(size > 0 ? size : 0), p->scale,
                                    isUnsigned,
                             data, static_cast<long>(length), p->type, IT_CHAR, codePage, at, &converted,
                             static_cast<unsigned long>(room > 0 ? room : 0), paramNo))
        return 1;
      got = converted;
      // A value that is a single NUL byte and converts to nothing still goes out with length 1,
      // since Oracle would take a length of 0 as NULL.
      if (got == 0 && (t == 1 || t == 9) && length == 1 && !*static_cast<const unsigned char*>(data)) got = 1;
      // The room holds the column size's characters at their longest, so a
      // value with more characters than the column size can still fit it:
      // the column size is checked in characters.
      if (sized && size > 0 && got > size && cType != SQL_C_BINARY) {
        // -1 means that the characters of this code page cannot be counted here, and then the
        // check below does not fail the value. For a size of 10 in UTF-8, ten characters of three
        // bytes make 30 bytes and pass, while 15 plain letters are refused although they fit the
        // room.
        SQLLEN chars = -1;
        if (codePage == 106) {
          chars = 0;
          // Bytes of the form 10xxxxxx continue a character and are not counted.
          for (SQLLEN i = 0; i < got; i++) chars += (at[i] & 0xC0) != 0x80;
        } else if (codePage == 1013 || codePage == 1014 || codePage == 1015) {
          chars = 0;
          const bool big = codePage != 1014;
          for (SQLLEN i = 0; i + 1 < got; i += 2) {
            const unsigned unit = big ? (at[i] << 8) | at[i + 1] : (at[i + 1] << 8) | at[i];
            // The second half of a surrogate pair is skipped, so a character outside the basic
            // plane counts once.
            chars += unit < 0xDC00 || unit > 0xDFFF;
          }
        } else if (uxMaxCharSize(static_cast<int32_t>(codePage)) == 1) {
          chars = got;
        }
        if (chars > size) {
          addOdbcError(ERR_TOO_LONG);
          return 1;
        }
      }
    }
    // Type 97 is read up to its terminator, so it gets one even when the text fills the room. The
    // other types carry a length and may go without.
    if (got < room)
      at[got] = 0;
    else if (t == 97 && room > 0)
      at[room - 1] = 0;
    if (t == 9) {
      const int16_t n16 = static_cast<int16_t>(got);
      memcpy(out, &n16, 2);
    }
    *written = got + prefix;
    return 0;
  }
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

// Converts one row and records its NULL indicator and length. Without arrays everything goes to
// the first slot. bindOrdinary must have prepared the buffer and, where there is one, the bind
// item.
int Or8Statement::convertRow(uint16_t paramNo, BaseIPDRecord* p, int16_t cType, const void* data, SQLLEN length,
                             uint32_t row, bool arrays, bool dateFix) {
  Or8Connection* c = oraConnection();
  Or8ParamBindInfo& b = bindInfoOf(p);
  int16_t& indicator = b.indicators[arrays ? row : 0];
  // NULL, output parameters and missing data only set the indicator. The buffer keeps whatever it
  // held, since the server does not read it for a NULL.
  if (length == SQL_NULL_DATA || p->boundParamType == SQL_PARAM_OUTPUT || !data) {
    indicator = -1;
    if (arrays) b.lengths[row] = 0;
    if (b.bind && b.bind->rowLengths && arrays) b.bind->rowLengths[row] = 0;
    return 0;
  }
  // A fixed-size value is its type's size whatever the length says (a null
  // length pointer arrives as SQL_NTS).
  int16_t code = 0;
  // The ODBC 2 codes 9, 10 and 11 for date, time and timestamp become 91, 92 and 93 before the
  // size is looked up.
  const int16_t fixedType = cType >= SQL_C_DATE && cType <= SQL_C_TIMESTAMP ? static_cast<int16_t>(cType + 82) : cType;
  const SQLLEN fixed = baseBoundOctetLength(fixedType, 0, &code);
  // Lengths that announce data at execution are left as they are, because they do not describe the
  // value.
  if (fixed && length != SQL_DATA_AT_EXEC && length > SQL_LEN_DATA_AT_EXEC_OFFSET)
    length = fixed;
  else if (length == SQL_NTS)
    length = terminatedLength(cType, data, true);
  // Tested again after SQL_NTS has been resolved: bindOrdinary sees only an explicit length of 0,
  // while an empty terminated string is recognised here.
  if (c->treatEmptyAsNull && length == 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR)) {
    indicator = -1;
    return 0;
  }
  indicator = 0;
  // Rows lie at the distance the cursor's item uses, not at the length of the current value. With
  // a stride of 402, row 3 starts at byte 1206.
  const uint32_t stride = b.bind ? b.bind->stride() : b.inlineLength;
  unsigned char* out = static_cast<unsigned char*>(p->dataPtr) + (arrays ? static_cast<size_t>(row) * stride : 0);
  SQLLEN written = 0;
  if (convertValue(paramNo, p, cType, data, length, out, &written, dateFix)) return 1;
  if (c->toDataSource(p->type, out, static_cast<uint32_t>(written))) return 1;
  // This is the room of the row. The length really written goes to the item below: per row when it
  // keeps such lengths, else as its buffer length.
  if (arrays) b.lengths[row] = b.inlineLength;
  if (b.bind) {
    if (b.bind->rowLengths)
      b.bind->rowLengths[arrays ? row : 0] = static_cast<uint32_t>(written);
    else
      b.bind->bufferLength = static_cast<int32_t>(written);
  }
  return 0;
}

// Binds a parameter that is not long. It settles the type, binds or reuses the cursor's item, sets
// the code page and then converts one row or the whole array. The order is fixed, because the
// conversion needs the buffer, the item's stride and the code page.
int Or8Statement::bindOrdinary(uint16_t paramNo, BaseIPDRecord* p, const void* data, SQLLEN length,
                               ParamBindChunkType chunk) {
  Or8Connection* c = oraConnection();
  Or8ParamBindInfo& b = bindInfoOf(p);
  const int16_t cType = p->getCType();
  const uint32_t rows = bindRows();
  // Rows are bound together only if the cursor was already sized for them. bindParam does that
  // with parameter 1, so the parameters must be bound starting from there.
  const bool arrays = (chunk == PARAM_CHUNK_ARRAY || paramArrayKind != 0) && rows > 1 && curCursor &&
                      curCursor->arraySize >= rows;
  bool dateFix = false;
  const int16_t savedType = p->type;
  const SQLLEN savedLength = p->length;
  const int16_t savedPrecision = p->precision;
  // An undescribed parameter takes the type of a date-like value.
  if (c->enableDescribeParam && currentAPD && paramNo <= currentAPD->getCount() && p->type == SQL_VARCHAR &&
      p->length == 999 && data) {
    int fraction = 0;
    if (cType == SQL_C_TYPE_DATE || cType == SQL_C_TYPE_TIME) {
      dateFix = true;
    } else if (cType == SQL_C_CHAR) {
      const SQLLEN n = length == SQL_NTS ? terminatedLength(cType, data, false) : length;
      // "2024-03-05 10:20:30" turns the parameter into a timestamp of length 19, and with ".25"
      // behind it the length is 29. getOraParamInfo then sees a precision of 20 or more and takes
      // the type with a fraction.
      dateFix = n > 0 && stringLooksLikeDate(static_cast<const unsigned char*>(data), static_cast<uint32_t>(n),
                                             &fraction);
    } else if (cType == SQL_C_TYPE_TIMESTAMP) {
      dateFix = true;
      fraction = static_cast<const SQL_TIMESTAMP_STRUCT*>(data)->fraction != 0;
    } else if (cType == SQL_C_BINARY) {
      p->type = SQL_BINARY;
    }
    if (dateFix) {
      p->type = SQL_TYPE_TIMESTAMP;
      p->length = fraction ? 29 : 19;
      p->precision = static_cast<int16_t>(p->length);
    }
  }
  // Every exit from here on goes through this. Without it the record would stay a timestamp and
  // the next value, perhaps plain text, would be bound as one.
  auto restore = [&](int rc) {
    if (dateFix) {
      p->type = savedType;
      p->length = savedLength;
      p->precision = savedPrecision;
    }
    return rc;
  };
  if (c->treatEmptyAsNull && length == 0 && (cType == SQL_C_CHAR || cType == SQL_C_WCHAR)) length = SQL_NULL_DATA;
  // A value SQLPutData collected lives in the block that is also the bind's
  // buffer: the bind takes a new block and this one goes once the value has
  // been converted out of it.
  struct FreeAfter {
    void* block = nullptr;
    // Runs on every way out, so the error returns below need no cleanup of their own.
    ~FreeAfter() { ramFree(block); }
  } replaced;
  // Detached from the record first, because prepareBuffer frees the block it replaces, and that
  // block still holds the value to be read.
  if (data && data == p->dataPtr && chunk != PARAM_CHUNK_ARRAY) {
    replaced.block = p->dataPtr;
    p->dataPtr = nullptr;
    b.bufferSize = 0;
  }
  if (keysetMode && p->dataPtr && b.oraType && chunk != PARAM_CHUNK_ARRAY) {
    // The row query of a keyset takes the values again as they were bound.
    b.bind = bindIsCurrent(b) ? b.bind : nullptr;
    // No new type is chosen here: the type, room and buffer of the earlier bind are used again,
    // and only the cursor's item is made anew or confirmed.
    const uint16_t position = nextBindPosition(paramNo);
    if (!b.skipBind && myBindParam(position, static_cast<unsigned char*>(p->dataPtr), b.inlineLength, b.oraType,
                                   b.indicators, b.lengths, b.returnCodes, &b.bind, nullptr, nullptr))
      return restore(1);
    setBindCodePage(p);
    return restore(convertRow(paramNo, p, cType, data, length, 0, false, dateFix));
  }
  // SQL_NTS and the other negative values give no size, so a nominal 45 goes in. It equals the
  // numeric text limit, so such a value does not start the length check there.
  SQLLEN bindLength = length < 0 ? 45 : length;
  uint16_t type = 0;
  if (getOraParamInfo(p->type, p, &bindLength, &type, data)) return restore(1);
  if (!type) {
    addOdbcError(ERR_TYPE);
    return restore(1);
  }
  const uint32_t version = c->connData ? c->connData->serverVersion : 0;
  // The cursor's per-row lengths of an item are sized by the row count it
  // was made under.
  if (b.arrayRows != (arrays ? rows : 0)) b.bind = nullptr;
  const bool current = bindIsCurrent(b);
  // An existing item is kept when it belongs to this cursor and its room still holds the value.
  // Then only a change of type needs a new bind, which spares repeated executions the work.
  bool rebind = true;
  if (version < 81000 || !p->dataPtr || !current || bindLength > static_cast<SQLLEN>(b.maxLength) ||
      (arrays && b.arrayRows != rows)) {
    // Empty text, and text that the server may write to, goes as the counted type 1 instead of the
    // terminated one. The byte for the terminator is then taken off the length.
    if (cType == SQL_C_CHAR && type == 97 &&
        ((!c->treatEmptyAsNull && data && length >= 0 && !*static_cast<const unsigned char*>(data)) ||
         p->boundParamType != SQL_PARAM_INPUT)) {
      type = 1;
      bindLength -= 1;
    }
    b.oraType = type;
    b.inlineLength = static_cast<uint16_t>(bindLength);
    if (prepareBuffer(p, static_cast<uint32_t>(bindLength), arrays, rows)) return restore(1);
    if (!current) b.bind = nullptr;
  } else {
    // Compared before b.oraType is overwritten, as the old type is the one the item was bound
    // with.
    rebind = b.oraType != type;
    b.oraType = type;
    // Rows keep the stride the item was bound with.
    if (!arrays) b.inlineLength = static_cast<uint16_t>(bindLength);
  }
  if (rebind || !b.bind) {
    const uint16_t position = nextBindPosition(paramNo);
    if (!b.skipBind && myBindParam(position, static_cast<unsigned char*>(p->dataPtr), b.inlineLength, b.oraType,
                                   b.indicators, b.lengths, b.returnCodes, &b.bind, nullptr, nullptr))
      return restore(1);
  } else {
    // No bind takes place, but the position still has to be counted, or the next parameter would
    // get the place of this one.
    ++bindPosition;
  }
  setBindCodePage(p);
  int rc = 0;
  if (chunk == PARAM_CHUNK_ARRAY) {
    // Every row from the application's buffers.
    const BaseAXDRecord* a = currentAPD->axdRecord(paramNo);
    // The bind offset applies alike to the value, the indicator and the length, so an application
    // can move all of its buffers by changing one number.
    const SQLLEN offset = currentAPD->bindOffsetPtr ? *currentAPD->bindOffsetPtr : 0;
    const SQLULEN rowSize = currentAPD->bindType;
    // A row size of 0 means column-wise binding: values lie octetLength apart, and the indicator
    // and length words one SQLLEN apart. With row-wise binding everything moves by the row size,
    // so with 24 the third row is at byte 48.
    const SQLLEN dataStep = rowSize ? static_cast<SQLLEN>(rowSize) : a->octetLength;
    const SQLLEN wordStep = rowSize ? static_cast<SQLLEN>(rowSize) : static_cast<SQLLEN>(sizeof(SQLLEN));
    auto* base = static_cast<const unsigned char*>(a->dataPtr);
    const auto* ind = reinterpret_cast<const unsigned char*>(a->indicatorPtr);
    const auto* len = reinterpret_cast<const unsigned char*>(a->octetLengthPtr);
    const uint32_t* savedRow = errorList.rowNumberSource;
    uint32_t row = 0;
    // Errors raised during the loop take their row number from this local variable. The former
    // source must be put back before the variable goes out of scope.
    errorList.rowNumberSource = &row;
    for (; row < rows && !rc; row++) {
      // A null base with a bind offset is an address relative to the offset.
      const unsigned char* value =
          base || offset ? reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(base) + offset +
                                                                  static_cast<SQLLEN>(row) * dataStep)
                         : nullptr;
      SQLLEN n = SQL_NTS;
      SQLLEN indicator = 0;
      if (ind) memcpy(&indicator, ind + offset + static_cast<SQLLEN>(row) * wordStep, sizeof indicator);
      if (len) memcpy(&n, len + offset + static_cast<SQLLEN>(row) * wordStep, sizeof n);
      // Indicator and length may come through separate pointers, and a NULL indicator wins over
      // any length.
      if (ind && indicator == SQL_NULL_DATA) n = SQL_NULL_DATA;
      if (n == SQL_NTS && cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_BINARY) n = a->octetLength;
      if (convertRow(paramNo, p, cType, value, n, row, arrays, dateFix)) {
        if (ipd->rowsProcessedPtr) *ipd->rowsProcessedPtr = row + 1;
        // Nothing of the array was sent: this row failed, no other ran.
        if (ipd->arrayStatusPtr)
          for (uint32_t r = 0; r < rows; r++) ipd->arrayStatusPtr[r] = r == row ? SQL_PARAM_ERROR : SQL_PARAM_UNUSED;
        rc = 1;
      }
    }
    errorList.rowNumberSource = savedRow;
  } else {
    // A single value can still belong to a set of rows that are bound together, and then paramRow
    // names its slot.
    rc = convertRow(paramNo, p, cType, data, length, arrays ? paramRow : 0, arrays, dateFix);
  }
  return restore(rc);
}

// ---- the long branch ----

int Or8Statement::bindLong(uint16_t paramNo, BaseIPDRecord* p, const void* data, SQLLEN length,
                           ParamBindChunkType chunk) {
  // Binds a long parameter, whole or in pieces. The first call picks the way: an ordinary inline
  // bind, a temporary LOB, or a LONG collected behind a 4-byte count. Later pieces follow the type
  // stored by the first one, and the end chunk finishes the value. Pieces must therefore come in
  // order, the first one first.
  Or8Connection* c = oraConnection();
  Or8ParamBindInfo& b = bindInfoOf(p);
  const int16_t cType = p->getCType();
  const bool output = p->boundParamType == SQL_PARAM_OUTPUT;
  // The value SQLPutData collected may live in a block that is replaced
  // below: that block goes only once the value has been taken out of it.
  struct FreeAfter {
    void* block = nullptr;
    ~FreeAfter() { ramFree(block); }
  } replaced;
  // Pieces of a long value come only with chunks 0 to 3.
  if (chunk == PARAM_CHUNK_ARRAY) return 0;
  if (chunk == PARAM_CHUNK_COMPLETE || chunk == PARAM_CHUNK_FIRST) {
    const bool call = scanProcedureCall != 0;
    // In a procedure call the type of the argument decides. Elsewhere the statement's state does,
    // except for the one parameter named by longParamNo, which stays a LONG.
    const bool lobTarget = call ? isArgLob(paramNo) != 0
                                : (stateFlags & StateLobParam) && longParamNo != static_cast<int16_t>(paramNo);
    const TTCServer* srv = c->server;
    const uint16_t wire = srv ? srv->wireCharSet : 0;
    const bool utf8 = wire == 871 || wire == 873;
    bool inline_ = false;
    // A short complete value is cheaper as an ordinary bind than as a temporary LOB, which needs
    // calls to the server of its own. Pieces are left out because their total length is not known
    // yet, and calls because their argument is a LOB.
    if (lobTarget && !call && chunk == PARAM_CHUNK_COMPLETE && cType != SQL_C_BINARY &&
        p->type != SQL_WLONGVARCHAR && length > 0) {
      const int32_t maxBytes = c->connData && c->connData->dbMaxBytesPerChar > 0 ? c->connData->dbMaxBytesPerChar : 1;
      // Used for C types that are neither text nor binary. Their text form is short whatever the
      // value is.
      SQLLEN estimate = 34;
      if (cType == SQL_C_CHAR) {
        estimate = utf8 ? length * 3 + 2 : length + 2;
      } else if (cType == SQL_C_WCHAR) {
        const bool utf16 = c->appStringCodePage == 1014;
        // Two bytes of UTF-16 become at most three bytes of UTF-8, so 1000 bytes are estimated at
        // 1502. For other sets the number of units times the widest character is taken.
        estimate = utf16 ? (utf8 ? length * 3 / 2 + 2 : length * maxBytes / 2 + 2)
                         : (utf8 ? length + 2 : length * maxBytes + 2);
      }
      inline_ = estimate <= (srv ? srv->charBindMax : 4000);
      if (inline_) {
        // An ordinary VARCHAR2 or VARRAW bind of the whole value.
        const SQLLEN room = estimate + 4;
        b.oraType = p->type == SQL_LONGVARBINARY ? 15 : 1;
        b.inlineLength = static_cast<uint16_t>(room > 65535 ? 65535 : room);
        if (data && data == p->dataPtr) {
          // The value SQLPutData collected is read from its own block while
          // a new one takes the bind.
          replaced.block = p->dataPtr;
          p->dataPtr = nullptr;
          b.bufferSize = 0;
        }
        if (prepareBuffer(p, b.inlineLength, false, 1)) return 1;
        b.bind = bindIsCurrent(b) ? b.bind : nullptr;
        const uint16_t position = nextBindPosition(paramNo);
        if (myBindParam(position, static_cast<unsigned char*>(p->dataPtr), b.inlineLength, b.oraType, b.indicators,
                        b.lengths, b.returnCodes, &b.bind, nullptr, nullptr))
          return 1;
        b.charSetForm = 0;
        p->codePage = b.oraType == 1 && srv ? srv->codePage : 0;
        if (b.oraType == 15) {
          // VARRAW: the 2-byte length, then the bytes as given.
          if (length > static_cast<SQLLEN>(b.inlineLength) - 2) length = b.inlineLength - 2;
          const int16_t n16 = static_cast<int16_t>(length);
          memcpy(p->dataPtr, &n16, 2);
          memcpy(static_cast<unsigned char*>(p->dataPtr) + 2, data, static_cast<size_t>(length));
          b.inlineIndicator = 0;
          b.bind->bufferLength = static_cast<int32_t>(length + 2);
          return c->toDataSource(p->type, static_cast<unsigned char*>(p->dataPtr) + 2, static_cast<uint32_t>(length));
        }
        return convertRow(paramNo, p, cType, data, length, 0, false, false);
      }
    }
    if (lobTarget) return bindTempLob(paramNo, p, data, length, chunk);
    b.oraType = p->type == SQL_LONGVARBINARY ? 24 : 8;
    b.charSetForm = 0;
    p->codePage = b.oraType == 8 && srv ? srv->codePage : 0;
    b.inlineIndicator = output ? -2 : (length == 0 || length == SQL_NULL_DATA) ? -1 : 0;
    // The collected value's room: the framework's estimate in the bind's
    // code page, behind the count.
    SQLLEN base = p->driverValue2;
    const BaseAXDRecord* app = currentAPD ? currentAPD->axdRecord(paramNo) : nullptr;
    const SQLLEN appLength = app ? app->octetLength : 0;
    // A parameter that also returns a value needs room for the larger of what is sent and what the
    // application's buffer can take back.
    if (p->boundParamType != SQL_PARAM_INPUT && appLength > base) base = appLength;
    if (length == SQL_NULL_DATA && p->boundParamType != SQL_PARAM_INPUT) base = appLength;
    if (chunk == PARAM_CHUNK_COMPLETE && length > base) base = length;
    SQLLEN size = base;
    const int32_t cp = p->codePage;
    if (cType == SQL_C_CHAR) {
      // The pieces are collected as given and converted in this same block at the end, so the
      // block has to hold the longest converted form: three bytes for one in UTF-8, two for one in
      // the two-byte code pages.
      size = cp == 0 ? base : cp == 106 ? base * 3 : (cp == 1013 || cp == 1014) ? base * 2 : base;
    } else if (cType == SQL_C_WCHAR && c->appStringCodePage == 1014) {
      size = cp == 106 ? base * 3 / 2 + 2 : base;
    }
    // Four of these bytes are the count. A base of 1000 going to UTF-8 gives 3006 bytes, of which
    // 3002 are left for the value.
    size += 6;
    if (length == SQL_NULL_DATA && size < 8) size = 8;
    if (size > 0x7FFFFFF0) {
      ramAddMemoryError();
      return 1;
    }
    if (!p->dataPtr || b.bufferSize < static_cast<uint32_t>(size)) {
      void* block = ramMalloc(static_cast<size_t>(size));
      if (!block) {
        ramAddMemoryError();
        return 1;
      }
      // Not freed at once, since data may point into it. The destructor frees it when the function
      // returns.
      replaced.block = p->dataPtr;
      p->dataPtr = block;
      b.bufferSize = static_cast<uint32_t>(size);
    }
    // Taken from the block's real size, which can be more than was asked for when an earlier,
    // larger block is reused.
    b.maxLength = b.bufferSize - kLongPrefix;
    memset(p->dataPtr, 0, kLongPrefix);
    b.bind = bindIsCurrent(b) ? b.bind : nullptr;
    const uint16_t position = nextBindPosition(paramNo);
    if (myBindParam(position, static_cast<unsigned char*>(p->dataPtr), b.maxLength, b.oraType, b.indicators,
                    b.lengths, b.returnCodes, &b.bind, nullptr, nullptr))
      return 1;
    // An output parameter is bound with its room only, as there is no value to collect.
    if (output) return 0;
    if (chunk == PARAM_CHUNK_COMPLETE) {
      // The complete value is converted straight into the buffer.
      b.inlineIndicator = length == SQL_NULL_DATA ? -1 : 0;
      uint32_t count = 0;
      if (length > 0) {
        auto* at = static_cast<unsigned char*>(p->dataPtr) + kLongPrefix;
        const BaseCvtSettings cfg = baseCvtSettings(this);
        long written = 0;
        if (convertCToInternal(this, cfg, cType, static_cast<unsigned long>(b.maxLength), 0, 0, data,
                               static_cast<long>(length),
                               p->type == SQL_LONGVARBINARY ? SQL_LONGVARBINARY : SQL_LONGVARCHAR,
                               p->type == SQL_LONGVARBINARY ? IT_BINARY : IT_CHAR, cp ? cp : c->appCodePage, at,
                               &written, b.maxLength, paramNo))
          return 1;
        count = static_cast<uint32_t>(written);
      }
      memcpy(p->dataPtr, &count, kLongPrefix);
      // A complete value is already converted and counted, so it passes over the collecting and
      // converting of pieces.
      goto done;
    }
    if (length <= 0) return 0;
  } else if (output) {
    // Pieces for an output parameter carry nothing to send and are ignored without an error.
    return 0;
  } else if (isLobOraType(b.oraType)) {
    return bindTempLob(paramNo, p, data, length, chunk);
  } else if (!p->dataPtr || b.bufferSize < kLongPrefix) {
    // A further piece or the end without a first piece.
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (chunk != PARAM_CHUNK_END && length > 0) {
    // A piece appended behind the collected count.
    uint32_t count = 0;
    memcpy(&count, p->dataPtr, kLongPrefix);
    SQLLEN take = length;
    // Added in 64 bits so that a large length cannot wrap around. With a block of 3006 bytes and
    // 3000 collected, a piece of 10 does not fit. An ODBC 2 application then gets 2 of its bytes
    // stored and a warning.
    if (static_cast<uint64_t>(count) + static_cast<uint64_t>(length) + kLongPrefix > b.bufferSize) {
      if (!odbc2(c)) {
        addOdbcError(ERR_TOO_LONG);
        return 1;
      }
      addOdbcWarning(BASE_WARN_TRUNCATED);
      take = static_cast<SQLLEN>(b.bufferSize - kLongPrefix - count);
    }
    memcpy(static_cast<unsigned char*>(p->dataPtr) + kLongPrefix + count, data, static_cast<size_t>(take));
    count += static_cast<uint32_t>(take);
    // The count is written back after each piece, because it is the only record of where the next
    // piece belongs.
    memcpy(p->dataPtr, &count, kLongPrefix);
    b.inlineIndicator = 0;
  }
  // More pieces may follow, so the value stays unconverted until the end chunk arrives.
  if (chunk == PARAM_CHUNK_FIRST || chunk == PARAM_CHUNK_NEXT) return 0;
  {
    // The pieces were collected as given: hexadecimal text of a LONG RAW,
    // or text in another code page, becomes the bind's form only now, when
    // no digit group or character is split between pieces.
    uint32_t count = 0;
    memcpy(&count, p->dataPtr, kLongPrefix);
    const int32_t cp = p->codePage ? p->codePage : c->appCodePage;
    // Binary data, and text already in the bind's code page, are sent as collected and need no
    // second pass.
    const bool asGiven = cType == SQL_C_BINARY || (cType == SQL_C_CHAR && b.oraType == 8 && cp == c->appCodePage);
    if (count && !asGiven) {
      // The conversion writes into the block it would otherwise be reading from, and its output
      // can be longer than its input, so it reads from a copy.
      auto* copy = static_cast<unsigned char*>(ramMalloc(count));
      if (!copy) {
        ramAddMemoryError();
        return 1;
      }
      auto* at = static_cast<unsigned char*>(p->dataPtr) + kLongPrefix;
      memcpy(copy, at, count);
      long written = 0;
      const bool raw = b.oraType == 24;
      const int failed = convertCToInternal(this, baseCvtSettings(this), cType, b.maxLength, 0, 0, copy,
                                            static_cast<long>(count), raw ? SQL_LONGVARBINARY : SQL_LONGVARCHAR,
                                            raw ? IT_BINARY : IT_CHAR, cp, at, &written, b.maxLength, paramNo);
      ramFree(copy);
      if (failed) return 1;
      count = static_cast<uint32_t>(written);
      memcpy(p->dataPtr, &count, kLongPrefix);
    }
  }
done : {
  uint32_t count = 0;
  memcpy(&count, p->dataPtr, kLongPrefix);
  // An empty LONG or LONG RAW is NULL.
  if (count == 0) b.inlineIndicator = -1;
  if (c->toDataSource(p->type, static_cast<unsigned char*>(p->dataPtr) + kLongPrefix, count)) return 1;
  // The length given to the item leaves out the 4-byte count in front.
  if (b.bind) b.bind->bufferLength = static_cast<int32_t>(count);
  return 0;
}
}

// ---- temporary LOBs ----

int Or8Statement::freeTempLob(Or8ParamBindInfo& b) {
  // Frees the parameter's temporary LOB on the server and the local object. The object goes even
  // when the server call fails. The failure is only reported through the return, so the record is
  // ready for a new LOB either way.
  int rc = 0;
  TTCLob* lob = b.lob;
  // A sink still filling this LOB lets go of it first.
  if (lobSink && lobSink->lob == lob) lobSink->lob = nullptr;
  // The server call only on a cursor this statement still has.
  TTCStmt* cursor = lob ? lob->stmt : nullptr;
  if (b.tempLobActive && cursor && (cursor == curCursor || cursor == savedCursor)) {
    const int16_t status = cursor->lobFreeTemporary(lob, b.lobLocator);
    if (status) {
      processStdErrors(status);
      rc = 1;
    }
  }
  delete lob;
  b.lob = nullptr;
  b.tempLobActive = 0;
  return rc;
}

void Or8Statement::releaseLobSink() {
  // Returns the sink to the connection. Calling it without a sink does nothing, so the error paths
  // can use it freely.
  if (!lobSink) return;
  // The LOB it filled stays with its parameter.
  lobSink->lob = nullptr;
  oraConnection()->freeSink(lobSink, ZU_SINK_DRIVER);
  lobSink = nullptr;
}

int Or8Statement::bindTempLob(uint16_t paramNo, BaseIPDRecord* p, const void* data, SQLLEN length,
                              ParamBindChunkType chunk) {
  // Binds a parameter through a temporary LOB. The first call creates the LOB and binds its
  // locator, each call writes its piece through the shared sink, and the last one hands the LOB
  // over to the parameter. The server gets the data before the statement runs, and the bind itself
  // carries just the locator.
  Or8Connection* c = oraConnection();
  Or8ParamBindInfo& b = bindInfoOf(p);
  int16_t cType = p->getCType();
  const bool output = p->boundParamType == SQL_PARAM_OUTPUT;
  const bool blob = p->type == SQL_LONGVARBINARY;
  const TTCConnData* d = c->connData;
  // A value of another C type becomes text (bytes for a BLOB) first.
  unsigned char converted[256];
  // Numbers, dates and the like are converted once, into a local buffer of 256 bytes that is used
  // up within this call. From there on they are treated as narrow text.
  if (cType != SQL_C_CHAR && cType != SQL_C_WCHAR && cType != SQL_C_BINARY && !output && length != SQL_NULL_DATA &&
      chunk == PARAM_CHUNK_COMPLETE) {
    long written = 0;
    const SQLLEN given = length == SQL_NTS || length <= 0 ? p->octetLength : length;
    if (convertCToInternal(this, baseCvtSettings(this), cType, sizeof converted, 0, 0, data, static_cast<long>(given),
                           blob ? SQL_LONGVARBINARY : SQL_LONGVARCHAR, blob ? IT_BINARY : IT_CHAR, c->appCodePage,
                           converted, &written, sizeof converted, paramNo))
      return 1;
    data = converted;
    length = written;
    cType = SQL_C_CHAR;
  }
  if (chunk == PARAM_CHUNK_COMPLETE || chunk == PARAM_CHUNK_FIRST) {
    const bool national = !blob && p->type == SQL_WLONGVARCHAR && c->enableNcharSupport;
    // 0 for a BLOB, 2 for national text and 1 for text in the database character set. The same
    // value goes to the record, the LOB and the sink.
    const char form = blob ? 0 : national ? 2 : 1;
    b.oraType = blob ? 113 : 112;
    b.charSetForm = static_cast<uint8_t>(form);
    p->codePage = blob ? 0
                  : national ? (d ? d->ncharCodePage : 0)
                  : c->codePageOverride == -1 ? c->appCodePage
                                              : (d ? d->dbCodePage : 0);
    b.inlineIndicator = output ? -2 : (length == 0 || length == SQL_NULL_DATA) ? -1 : 0;
    // The LOB of an earlier execution goes before a new one is made.
    if (freeTempLob(b)) return 1;
    if (output || length == SQL_NULL_DATA) {
      // Room for the server's locator; no value goes out.
      b.lob = new TTCLob(curCursor);
      if (!b.lob) return 1;
      TTCLob::setLobLocatorToEmpty(b.lobLocator);
      b.lob->lobType = static_cast<uint8_t>(b.oraType);
      b.lob->charSetForm = static_cast<uint8_t>(form);
      if (!blob && d) {
        b.lob->charSetId = national ? d->ncharSetId : d->dbCharSetId;
        b.lob->codePage = static_cast<uint32_t>(national ? d->ncharCodePage : d->dbCodePage);
      }
    } else {
      // One sink serves all LOB parameters of the statement in turn. It is taken from the
      // connection when first needed and given back when a value is complete.
      if (!lobSink) lobSink = static_cast<ZuLobSink*>(c->getSink(ZU_SINK_DRIVER));
      if (!lobSink) return 1;
      const uint16_t charSet = blob ? 1 : !d ? 0 : national ? d->ncharSetId : d->dbCharSetId;
      if (lobSink->reset(this, form, charSet, nullptr, b.lobLocator)) {
        releaseLobSink();
        return 1;
      }
      b.lob = lobSink->lob;
      b.tempLobActive = 1;
      // The LOB's code page says how to read the pieces handed to the sink. It follows the C type
      // of the data, not the code page stored in the parameter.
      if (!blob && cType == SQL_C_WCHAR) {
        // The pieces go to the server in the application's wide form.
        b.lob->codePage = static_cast<uint32_t>(c->appStringCodePage);
        lobSink->twoBytesPerChar = 1;
      } else if (!blob && cType == SQL_C_CHAR) {
        b.lob->codePage = static_cast<uint32_t>(c->appCodePage);
        lobSink->twoBytesPerChar = 0;
      } else if (!blob && cType == SQL_C_BINARY && p->codePage == 106 && TTCLob::varyingWidth(b.lobLocator)) {
        // Bytes for a LOB whose characters travel as UB2 units are read as
        // the UTF-8 the parameter's code page says they are.
        b.lob->codePage = 106;
        lobSink->twoBytesPerChar = 0;
      }
    }
    b.bind = bindIsCurrent(b) ? b.bind : nullptr;
    const uint16_t position = nextBindPosition(paramNo);
    // On failure the sink lets go first and then the LOB is freed, so that the sink does not keep
    // a pointer to a deleted object.
    if (myBindParam(position, nullptr, kTTCLocatorRoom, b.oraType, b.indicators, b.lengths, b.returnCodes, &b.bind,
                    &b.lob, b.lobLocator)) {
      releaseLobSink();
      freeTempLob(b);
      return 1;
    }
    if (form == 2) b.bind->charSetForm = 2;
    if (output || length == SQL_NULL_DATA) {
      releaseLobSink();
      return 0;
    }
  } else if (!lobSink || !b.lob || lobSink->lob != b.lob) {
    // A further piece or the end without a first piece.
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // Common way out once writing has begun: the partly filled LOB is of no use, so the sink and the
  // LOB both go. The sink must be released first.
  auto failed = [&]() {
    releaseLobSink();
    freeTempLob(b);
    return 1;
  };
  const bool last = chunk == PARAM_CHUNK_COMPLETE || chunk == PARAM_CHUNK_END;
  // The last call goes to the sink even with no bytes, because the flag for no further data is
  // what completes the write.
  if (length > 0 || last) {
    if (lobSink->writeData(data, length > 0 ? static_cast<ZUSIZE_T>(length) : 0, last ? 0 : 1)) return failed();
    if (length > 0) b.inlineIndicator = 0;
    // The value must fit the column size given at SQLBindParameter.
    uint64_t units = lobSink->totalWritten;
    if (lobSink->twoBytesPerChar) units /= 2;
    else if (c->server && c->server->conversionFlags == 2 && c->server->wireCharSet == 871) units /= 3;
    // For a complete value the declared size is in p->length, for pieces in p->octetLength. 0
    // means that no size was given and turns the check off.
    const SQLLEN declared = chunk == PARAM_CHUNK_COMPLETE ? p->length : p->octetLength;
    if (declared > 0 && units > static_cast<uint64_t>(declared)) {
      if (!odbc2(c)) {
        addOdbcError(ERR_TOO_LONG);
        return failed();
      }
      addOdbcWarning(BASE_WARN_TRUNCATED);
    }
  }
  if (!last) return 0;
  // The value is on the server: the LOB stays with the parameter.
  const uint32_t total = lobSink->totalWritten;
  // Cleared before the sink is released, so that the parameter alone owns the LOB until
  // freeTempLob.
  lobSink->lob = nullptr;
  releaseLobSink();
  // An empty BLOB is NULL; an empty CLOB stays empty.
  if (total == 0) b.inlineIndicator = blob ? -1 : 0;
  return 0;
}

// ---- the entry ----

int Or8Statement::bindParam(uint16_t paramNo, const void* data, SQLLEN length, ParamBindChunkType chunk) {
  // Entry for each parameter and each piece. Parameter 1 opens a round of binds: it fits the
  // cursor to the row count, restarts the positions and applies the rules for calls and keysets.
  // The parameters of a round must therefore be bound from 1 upwards.
  Or8Connection* c = oraConnection();
  // A statement with a long or LOB parameter runs one row at a time, so its buffers and its cursor
  // are sized for a single row.
  const bool noArrays = longParamNo > 0 || (stateFlags & StateLobParam);
  if (noArrays) boundParamSetSize = 1;
  if (paramNo == 1) {
    const uint32_t rows = bindRows();
    if (c->paramArray && !noArrays && boundParamSetSize != rows) {
      if (!(execFlags & ExecPrepared)) {
        // Items and buffers were sized for another row count: the text
        // goes to a fresh cursor with nothing bound.
        boundParamSetSize = rows;
        const ZuStringW* text = parser ? parser->getText() : nullptr;
        if (reprepareStmt(text ? text->data : nullptr, text ? text->length : 0, 1, 1)) return 1;
      }
      if (curCursor) curCursor->arraySize = rows;
    }
    // Further pieces of parameter 1 are left out, as they belong to a bind that has already taken
    // its position.
    if (chunk == PARAM_CHUNK_COMPLETE || chunk == PARAM_CHUNK_FIRST || chunk == PARAM_CHUNK_ARRAY) bindPosition = 0;
    if ((chunk == PARAM_CHUNK_COMPLETE || chunk == PARAM_CHUNK_FIRST) && parser && scanProcedureCall &&
        parser->StmtType == ORA_STMT_PROC && applyCallRules())
      return 1;
    // The keyset query takes the parameters in place of the select.
    if ((chunk == PARAM_CHUNK_COMPLETE || chunk == PARAM_CHUNK_FIRST) && keysetMode && keysetSetUp()) return 1;
  }
  // Past the application's markers stand the keys of a positioned
  // statement on a cursor without ROWIDs.
  BaseIPDRecord* p = scanPositioned ? getActualParam(paramNo) : ipdRecord(paramNo);
  if (!p) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // The procedure's own default is to be used, so nothing is bound for this parameter.
  if (length == SQL_DEFAULT_PARAM && p->boundParamType != SQL_PARAM_OUTPUT) return 0;
  // The first bind after a prepare. Buffers left from another row count are dropped, and the new
  // count goes to the cursor before any item is made. Clearing the flag keeps the parameters that
  // follow from doing it again.
  if (execFlags & ExecPrepared) {
    if (c->paramArray && boundParamSetSize != bindRows()) dropParamBuffers(true);
    boundParamSetSize = noArrays ? 1 : bindRows();
    if (curCursor) curCursor->arraySize = boundParamSetSize;
    execFlags = static_cast<uint8_t>(execFlags & ~ExecPrepared);
  }
  // Set once per value: the later pieces and the end chunk must not mark the value as starting
  // anew.
  if (chunk != PARAM_CHUNK_NEXT && chunk != PARAM_CHUNK_END) bindInfoOf(p).firstPiece = 1;
  if (isLongSql(p->type)) return bindLong(paramNo, p, data, length, chunk);
  return bindOrdinary(paramNo, p, data, length, chunk);
}
