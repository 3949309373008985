// The 8-bit build's connection entries: their text is in the application's
// character type. Each converts it for the shared UTF-16 body, runs that
// inside its own bracket, and converts the body's text result back.
#include <cstring>

#include "basenarrow.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
// Room for the body's text result: enough for all of what fits into an
// 8-bit buffer of outMax bytes (a character takes at least one), at least
// 1024 units, within the 16-bit lengths.
SQLSMALLINT connectRoom(SQLSMALLINT outMax) {
  // For outMax 100 the room is 1025 units, for 2000 it is 2001, the extra unit being the
  // terminator. 32767 would give 32768, which a 16-bit length cannot hold, so it is held to 32767.
  int units = outMax > 1024 ? outMax + 1 : 1025;
  return static_cast<SQLSMALLINT>(units > 0x7FFF ? 0x7FFF : units);
}
}  // namespace

// All three arguments are converted before the body runs, and the first failure ends the call, so
// no connection is attempted with part of them. Every way out goes through standardExit, even
// after a failed entrance.
SQLRETURN BaseConnection::SQLConnect(const SQLCHAR* dsn, SQLSMALLINT dsnLength, const SQLCHAR* uid,
                                     SQLSMALLINT uidLength, const SQLCHAR* pwd, SQLSMALLINT pwdLength) {
  if (standardEntrance(SQL_API_SQLCONNECT)) return standardExit(SQL_ERROR);
  BaseWideArgument d, u, p;
  if (d.take(this, dsn, dsnLength) || u.take(this, uid, uidLength) || p.take(this, pwd, pwdLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideConnect(d.text(), d.shortLength(), u.text(), u.shortLength(), p.text(), p.shortLength());
  }));
}

// The body writes UTF-16 into a buffer of this call, and the application's buffer is filled from
// it only when the connect succeeded.
SQLRETURN BaseConnection::SQLDriverConnect(void* window, const SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                           SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (standardEntrance(SQL_API_SQLDRIVERCONNECT)) return standardExit(SQL_ERROR);
  BaseWideArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR);
  BaseResultBuffer<SQLWCHAR, 1025> built;
  const SQLSMALLINT room = connectRoom(outMax);
  if (!built.reserve(static_cast<size_t>(room))) return standardExit(SQL_ERROR);
  SQLSMALLINT units = 0;
  SQLRETURN rc = baseNested(this, [&] {
    // A negative outMax goes to the body as it is; replacing it by the room would hide the
    // application's wrong length from the body.
    return wideDriverConnect(window, text.text(), text.shortLength(), built.data, outMax < 0 ? outMax : room, &units,
                             completion);
  });
  if (SQL_SUCCEEDED(rc)) {
    // The body reports the full length even if it had to cut. The terminator takes one unit, so
    // with room 1025 a length of 1024 is complete, while 1025 or more means that only 1024 units
    // are there to convert.
    const bool cut = units >= room;
    rc = baseNarrowReport(this, rc, built.data, static_cast<uint32_t>(cut ? room - 1 : units), out, outMax, outLength,
                          cut);
  }
  // A completed connection string can carry a password, so the whole buffer is cleared, not only
  // the part in use. This has to come after the report, which still reads it.
  memset(built.data, 0, built.capacity * sizeof(SQLWCHAR));
  return standardExit(rc);
}

// Here the report runs whatever the body returned: SQL_NEED_DATA is no success code, yet it comes
// with the list of attributes the application must still supply.
SQLRETURN BaseConnection::SQLBrowseConnect(const SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outMax,
                                           SQLSMALLINT* outLength) {
  if (standardEntrance(SQL_API_SQLBROWSECONNECT)) return standardExit(SQL_ERROR);
  BaseWideArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR);
  BaseResultBuffer<SQLWCHAR, 1025> listed;
  const SQLSMALLINT room = connectRoom(outMax);
  if (!listed.reserve(static_cast<size_t>(room))) return standardExit(SQL_ERROR);
  SQLSMALLINT units = 0;
  SQLRETURN rc = baseNested(this, [&] {
    return wideBrowseConnect(text.text(), text.shortLength(), listed.data, outMax < 0 ? outMax : room, &units);
  });
  const bool cut = units >= room;
  return standardExit(baseNarrowReport(this, rc, listed.data, static_cast<uint32_t>(cut ? room - 1 : units), out,
                                       outMax, outLength, cut));
}

// Lengths count characters in this function, not bytes, which is why the room goes to the body
// undoubled.
SQLRETURN BaseConnection::SQLNativeSql(const SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER outMax,
                                       SQLINTEGER* outLength) {
  if (standardEntrance(SQL_API_SQLNATIVESQL)) return standardExit(SQL_ERROR);
  BaseWideArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR);
  // A negative buffer length has no room to work with, so the body gets it with null outputs and
  // its answer is returned unchanged.
  if (outMax < 0)
    return standardExit(
        baseNested(this, [&] { return wideNativeSql(text.text(), text.length(), nullptr, outMax, nullptr); }));
  BaseResultBuffer<SQLWCHAR, 2048> result;
  uint32_t units = 0;
  SQLRETURN rc =
      baseWideRetried<2048, SQLINTEGER>(result, &units, 1, 0x7FFFFFFF, [&](SQLWCHAR* b, size_t room, SQLINTEGER* n) {
        // The body may write only into the buffer and room it is handed here, never into the
        // application's buffer; the text is converted once, after the last run.
        return baseNested(
            this, [&] { return wideNativeSql(text.text(), text.length(), b, static_cast<SQLINTEGER>(room), n); });
      });
  return standardExit(baseNarrowReport(this, rc, result.data, units, out, outMax, outLength));
}

// Only text that needs converting takes the detour. Every other answer is written by the body
// straight into the application's buffer, and so is a negative length passed on.
SQLRETURN BaseConnection::SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* stringLength) {
  if (standardEntrance(SQL_API_SQLGETINFO)) return standardExit(SQL_ERROR);
  // Numbers, and the texts the body answers in the code page already.
  if (!baseTextInfoType(infoType) || baseCodePageInfoType(this, infoType) || bufferLength < 0)
    return standardExit(baseNested(this, [&] { return wideGetInfo(infoType, value, bufferLength, stringLength); }));
  BaseResultBuffer<SQLWCHAR, 256> answer;
  uint32_t units = 0;
  // 16-bit byte lengths: a longer answer stays cut.
  SQLRETURN rc =
      baseWideRetried<256, SQLSMALLINT>(answer, &units, 2, 0x3FFF, [&](SQLWCHAR* b, size_t room, SQLSMALLINT* n) {
        // The body counts bytes for this call, so the room in units is doubled. That sets the
        // limit of 0x3FFF units: doubled it is 32766 and fits SQLSMALLINT, while one unit more
        // would give 32768.
        return baseNested(this, [&] { return wideGetInfo(infoType, b, static_cast<SQLSMALLINT>(room * 2), n); });
      });
  return standardExit(baseNarrowReport(this, rc, answer.data, units, value, bufferLength, stringLength));
}

// Works as SQLGetInfo does, but with 32-bit lengths: 0x3FFFFFFF units double to 2147483646, which
// still fits SQLINTEGER.
SQLRETURN BaseConnection::SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                            SQLINTEGER* stringLength) {
  if (standardEntrance(SQL_API_SQLGETCONNECTATTR)) return standardExit(SQL_ERROR);
  if (!baseTextConnectAttribute(attribute) || bufferLength < 0)
    return standardExit(
        baseNested(this, [&] { return wideGetConnectAttr(attribute, value, bufferLength, stringLength); }));
  BaseResultBuffer<SQLWCHAR, 256> answer;
  uint32_t units = 0;
  SQLRETURN rc =
      baseWideRetried<256, SQLINTEGER>(answer, &units, 2, 0x3FFFFFFF, [&](SQLWCHAR* b, size_t room, SQLINTEGER* n) {
        return baseNested(this, [&] { return wideGetConnectAttr(attribute, b, static_cast<SQLINTEGER>(room * 2), n); });
      });
  return standardExit(baseNarrowReport(this, rc, answer.data, units, value, bufferLength, stringLength));
}

// Text is converted only when there is a value. Numbers, pointers and a null value go to the body
// untouched, with the length the application gave.
SQLRETURN BaseConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (standardEntrance(SQL_API_SQLSETCONNECTATTR)) return standardExit(SQL_ERROR);
  BaseWideArgument text;
  if (baseCopiedTextAttribute(attribute) && value) {
    if (text.take(this, static_cast<const SQLCHAR*>(value), stringLength)) return standardExit(SQL_ERROR);
    // The application's length counted its own bytes and no longer fits the converted text, which
    // is passed as terminated text instead. A negative length of the converted argument is kept.
    const SQLINTEGER length = text.length() < 0 ? text.length() : SQL_NTS;
    return standardExit(
        baseNested(this, [&] { return wideSetConnectAttr(attribute, const_cast<SQLWCHAR*>(text.text()), length); }));
  }
  return standardExit(baseNested(this, [&] { return wideSetConnectAttr(attribute, value, stringLength); }));
}
