// The W connection entries of the 8-bit build: each enters its connection
// once as the outer entry, converts its text arguments into the
// application's character type, calls the 8-bit entry (whose bracket then
// does nothing) and converts the text results back into UTF-16.
#include <cstring>

#include "basenarrow.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcopy.h"

// Sets both outputs before anything can fail, so a caller never sees old values. The length counts
// UTF-16 units on the way in and bytes on the way out.
int convertUnicodeString(unsigned char** out, long* outLength, const char* text, long length, void* handle,
                         int isConnection) {
  *out = nullptr;
  *outLength = 0;
  // A missing text succeeds with a null result, which keeps it distinct from an empty one.
  if (!text) return 0;
  if (length < 0 && length != SQL_NTS) return baseCheckInLength(static_cast<SQLINTEGER>(length));
  // The flag must agree with the handle, as it alone decides which type the pointer is cast to. A
  // statement lends the settings of its connection.
  BaseConnection* c =
      isConnection ? static_cast<BaseConnection*>(handle) : static_cast<BaseStatement*>(handle)->connection;
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text);
  const int64_t n = length == SQL_NTS ? static_cast<int64_t>(strLen(units)) : length;
  uint32_t bytes = 0;
  if (c->convertFromUTF16(units, n, out, &bytes)) return 1;
  *outLength = static_cast<long>(bytes);
  return 0;
}

// The same for 16-bit lengths. The input is widened with its sign, so SQL_NTS is still recognised
// by the other overload.
int convertUnicodeString(unsigned char** out, short* outLength, const char* text, short length, void* handle,
                         int isConnection) {
  long n = 0;
  // A text within the 16-bit limit can outgrow it in bytes: 20000 characters of three bytes each
  // make 60000. Such a length is given as SQL_NTS instead of wrapping to a negative number.
  if (convertUnicodeString(out, &n, text, length, handle, isConnection)) return 1;
  // The conversion wrote the terminator behind the text already.
  *outLength = n > 0x7FFF ? static_cast<short>(SQL_NTS) : static_cast<short>(n);
  return 0;
}

namespace {
// Pattern B's room for a connect's output: every text of outMax characters
// fits, so the 8-bit entry cuts only what the application's buffer cuts.
size_t connectBytes(SQLSMALLINT outMax) {
  // For outMax 100 this gives 404 and is raised to 1024; 1000 gives 4004. From 8191 on the product
  // passes 0x7FFF and is held there, because the 8-bit entry takes its buffer size as SQLSMALLINT.
  size_t n = outMax > 0 ? static_cast<size_t>(outMax) * 4 + 4 : 0;
  if (n < 1024) n = 1024;
  return n > 0x7FFF ? 0x7FFF : n;
}

// A connect's 8-bit output into the application's buffer of outMax
// characters; a text the 8-bit buffer cut counts what it left out as one
// character a unit of the application's type.
SQLRETURN connectResult(BaseConnection* c, SQLRETURN rc, const unsigned char* text, size_t room, SQLSMALLINT length,
                        SQLWCHAR* out, SQLSMALLINT outMax, SQLSMALLINT* outLength) {
  // The terminator is as wide as one unit of the application's character type, so it serves both
  // as the space to keep free and as the divisor for counting characters left out.
  const uint32_t terminator = baseAppTerminator(c);
  const size_t most = room - terminator;
  // With room 1024 and a one-byte terminator 1023 bytes of text fit, so a reported length of 1100
  // was cut. A negative length is taken as no text.
  const bool cut = length >= 0 && static_cast<size_t>(length) > most;
  const uint32_t bytes = length < 0 ? 0 : static_cast<uint32_t>(cut ? most : static_cast<size_t>(length));
  uint32_t units = 0;
  // The connect itself may have succeeded, but a result that cannot be converted makes the whole
  // call an error.
  if (baseWideResult(c, text, bytes, out, outMax, &units, cut)) return SQL_ERROR;
  // In the example of 1100 bytes, 1023 were converted and the remaining 77 count as 77 more units,
  // so the application learns that its text is longer than what it got.
  if (cut) units += (static_cast<uint32_t>(length) - bytes) / terminator;
  // Held to the largest 16-bit value, as a greater count would turn negative.
  if (outLength) *outLength = static_cast<SQLSMALLINT>(units > 0x7FFF ? 0x7FFF : units);
  return rc;
}
}  // namespace

// The 1 given to the entrance marks this as the outer entry, and each exit must pass the same 1 to
// close the bracket that was opened.
SQLRETURN BaseConnection::SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                                      SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
  if (standardEntrance(SQL_API_SQLCONNECT, 1)) return standardExit(SQL_ERROR, 1);
  BaseNarrowArgument d, u, p;
  SQLRETURN rc = SQL_ERROR;
  // The conversions stop at the first failure, and rc then still holds SQL_ERROR, so the 8-bit
  // entry is not called with incomplete arguments.
  if (!d.take(this, dsn, dsnLength) && !u.take(this, uid, uidLength) && !p.take(this, pwd, pwdLength))
    rc = SQLConnect(d.data, d.shortLength, u.data, u.shortLength, p.data, p.shortLength);
  return standardExit(rc, 1);
}

// The 8-bit entry writes into a buffer of this call, sized so that outMax characters fit. The
// application's buffer is filled only after a successful connect.
SQLRETURN BaseConnection::SQLDriverConnectW(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (standardEntrance(SQL_API_SQLDRIVERCONNECT, 1)) return standardExit(SQL_ERROR, 1);
  BaseNarrowArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR, 1);
  // No room can be derived from a negative size, so it goes to the 8-bit entry with null outputs,
  // and that entry decides the result.
  if (outMax < 0)
    return standardExit(SQLDriverConnect(window, text.data, text.shortLength, nullptr, outMax, nullptr, completion), 1);
  BaseResultBuffer<unsigned char, 1024> built;
  const size_t room = connectBytes(outMax);
  if (!built.reserve(room)) return standardExit(SQL_ERROR, 1);
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLDriverConnect(window, text.data, text.shortLength, built.data, static_cast<SQLSMALLINT>(room),
                                  &length, completion);
  if (SQL_SUCCEEDED(rc)) rc = connectResult(this, rc, built.data, room, length, out, outMax, outLength);
  // Cleared over its full capacity once the result has been converted, since a connection string
  // can contain a password.
  memset(built.data, 0, built.capacity);
  return standardExit(rc, 1);
}

SQLRETURN BaseConnection::SQLBrowseConnectW(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                                            SQLSMALLINT* outLength) {
  if (standardEntrance(SQL_API_SQLBROWSECONNECT, 1)) return standardExit(SQL_ERROR, 1);
  BaseNarrowArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR, 1);
  if (outMax < 0) return standardExit(SQLBrowseConnect(text.data, text.shortLength, nullptr, outMax, nullptr), 1);
  BaseResultBuffer<unsigned char, 1024> listed;
  const size_t room = connectBytes(outMax);
  if (!listed.reserve(room)) return standardExit(SQL_ERROR, 1);
  SQLSMALLINT length = 0;
  SQLRETURN rc = SQLBrowseConnect(text.data, text.shortLength, listed.data, static_cast<SQLSMALLINT>(room), &length);
  // SQL_SUCCEEDED is false for SQL_NEED_DATA, which is the usual answer while browsing and carries
  // text, so it has to be named here. On an error the application's buffer stays untouched.
  if (SQL_SUCCEEDED(rc) || rc == SQL_NEED_DATA)
    rc = connectResult(this, rc, listed.data, room, length, out, outMax, outLength);
  return standardExit(rc, 1);
}

SQLRETURN BaseConnection::SQLNativeSqlW(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                        SQLINTEGER* outLength) {
  if (standardEntrance(SQL_API_SQLNATIVESQL, 1)) return standardExit(SQL_ERROR, 1);
  BaseNarrowArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR, 1);
  // The 32-bit byte count is used, not the argument's short length as in the connect calls,
  // because a statement may be longer than 32767 bytes.
  const SQLINTEGER length8 = static_cast<SQLINTEGER>(text.bytes);
  if (outMax < 0) return standardExit(SQLNativeSql(text.data, length8, nullptr, outMax, nullptr), 1);
  BaseResultBuffer<unsigned char, 2048> result;
  SQLINTEGER bytes = 0;
  // The 8-bit entry is called with the room and length pointer handed in, so it never sees the
  // application's buffer or its size.
  SQLRETURN rc = baseRetried(result, &bytes, 0x7FFFFFFF, [&](unsigned char* b, size_t room, SQLINTEGER* n) {
    return SQLNativeSql(text.data, length8, b, static_cast<SQLINTEGER>(room), n);
  });
  // The last argument is the size of one counted unit: this function counts characters, hence 1
  // and an undivided outMax.
  return standardExit(baseWideReport(this, rc, result.data, bytes, out, outMax, outLength, 1), 1);
}

// Sends on unchanged the same cases that SQLGetInfo does not convert; the two conditions have to
// agree, or an answer would be converted twice or not at all.
SQLRETURN BaseConnection::SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                      SQLSMALLINT* stringLength) {
  if (standardEntrance(SQL_API_SQLGETINFO, 1)) return standardExit(SQL_ERROR, 1);
  // Numbers, and texts an ANSI application reads in its code page.
  if (!baseTextInfoType(infoType) || baseCodePageInfoType(this, infoType) || bufferLength < 0)
    return standardExit(SQLGetInfo(infoType, value, bufferLength, stringLength), 1);
  BaseResultBuffer<unsigned char, 256> answer;
  SQLSMALLINT bytes = 0;
  // The limit is the largest size that the cast to SQLSMALLINT can carry.
  SQLRETURN rc = baseRetried(answer, &bytes, 0x7FFF, [&](unsigned char* b, size_t room, SQLSMALLINT* n) {
    return SQLGetInfo(infoType, b, static_cast<SQLSMALLINT>(room), n);
  });
  // The application counts bytes here but the report works in characters: a buffer of 11 bytes
  // holds 5 units, and the final 2 turns the length back into bytes.
  return standardExit(baseWideReport(this, rc, answer.data, bytes, value, bufferLength / 2, stringLength, 2), 1);
}

// The same path as SQLGetInfoW with 32-bit lengths. Attributes that are not text are written
// directly into the application's value.
SQLRETURN BaseConnection::SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                             SQLINTEGER* stringLength) {
  if (standardEntrance(SQL_API_SQLGETCONNECTATTR, 1)) return standardExit(SQL_ERROR, 1);
  if (!baseTextConnectAttribute(attribute) || bufferLength < 0)
    return standardExit(SQLGetConnectAttr(attribute, value, bufferLength, stringLength), 1);
  BaseResultBuffer<unsigned char, 256> answer;
  SQLINTEGER bytes = 0;
  SQLRETURN rc = baseRetried(answer, &bytes, 0x7FFFFFFF, [&](unsigned char* b, size_t room, SQLINTEGER* n) {
    return SQLGetConnectAttr(attribute, b, static_cast<SQLINTEGER>(room), n);
  });
  return standardExit(baseWideReport(this, rc, answer.data, bytes, value, bufferLength / 2, stringLength, 2), 1);
}

SQLRETURN BaseConnection::SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (standardEntrance(SQL_API_SQLSETCONNECTATTR, 1)) return standardExit(SQL_ERROR, 1);
  // Refused before any conversion, because a null value would otherwise travel on as a missing
  // text rather than as an error.
  if (!value && baseNarrowStringAttribute(attribute)) {
    addOdbcError(BASE_ERR_NULL_VALUE);
    return standardExit(SQL_ERROR, 1);
  }
  // The value may be a number carried in the pointer, so it must not be read as text here.
  if (!baseCopiedTextAttribute(attribute)) return standardExit(SQLSetConnectAttr(attribute, value, stringLength), 1);
  // A byte length counts two a unit.
  const SQLINTEGER units = stringLength < 0 ? stringLength : stringLength / 2;
  BaseNarrowArgument text;
  // Only real byte lengths were halved. Halving SQL_NTS, which is -3, would give -1 and lose its
  // meaning.
  if (text.take(this, static_cast<const SQLWCHAR*>(value), units)) return standardExit(SQL_ERROR, 1);
  // The length passed is that of the converted text in bytes, as the application's own length no
  // longer describes it.
  return standardExit(SQLSetConnectAttr(attribute, text.data, static_cast<SQLINTEGER>(text.bytes)), 1);
}
