// The 8-bit build's connection entries: their text is in the application's
// character type. Each converts it for the shared UTF-16 body, runs that
// inside its own bracket, and converts the body's text result back.
#include <cstring>

#include "basenarrow.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
const unsigned short kNoText[1] = {0};

// An 8-bit argument as UTF-16 for a body; null stays null, and a length the
// body must refuse reaches it as it was.
class WideArgument {
 public:
  ~WideArgument() { ramFree(converted); }
  int take(BaseConnection* c, const SQLCHAR* text, SQLINTEGER length) {
    if (!text) return 0;
    if (length < 0 && length != SQL_NTS) {
      wide = kNoText;
      units = length;
      return 0;
    }
    int64_t bytes = length;
    if (length == SQL_NTS) {
      if (c->appUnicodeType == 2) {
        ZUSIZE_T n = 0;
        while (text[2 * n] || text[2 * n + 1]) n++;
        bytes = static_cast<int64_t>(2 * n);
      } else {
        bytes = static_cast<int64_t>(strlen(reinterpret_cast<const char*>(text)));
      }
    }
    uint32_t n = 0;
    if (c->convertToUTF16(text, bytes, &converted, &n)) return 1;
    wide = converted;
    units = n;
    return 0;
  }
  const SQLWCHAR* text() const { return wide; }
  SQLINTEGER length() const { return units; }
  // The 16-bit form: a text longer than that goes terminated, as SQL_NTS.
  SQLSMALLINT shortLength() const { return units > 0x7FFF ? SQL_NTS : static_cast<SQLSMALLINT>(units); }

 private:
  unsigned short* converted = nullptr;
  const unsigned short* wide = nullptr;
  SQLINTEGER units = 0;
};

// UTF-16 text into the application's 8-bit buffer: the whole length in
// bytes, a cut terminated within the buffer with 01004 (unless the body has
// reported that cut already). 1 when the conversion failed.
int narrowResult(BaseConnection* c, const unsigned short* text, uint32_t units, SQLPOINTER out, SQLINTEGER capacity,
                 uint32_t* length, bool cutReported) {
  unsigned char* bytes = nullptr;
  uint32_t n = 0;
  if (c->convertFromUTF16(text ? text : kNoText, units, &bytes, &n)) return 1;
  *length = n;
  const uint32_t terminator = baseAppTerminator(c);
  if (out && capacity > 0) {
    uint32_t room = static_cast<uint32_t>(capacity) >= terminator ? static_cast<uint32_t>(capacity) - terminator : 0;
    uint32_t copied = n < room ? n : room;
    if (copied < n) {
      if (c->appUnicodeType == 2) copied &= ~1u;
      // A UTF-8 cut never splits a character.
      if (c->appUnicodeType == 3)
        while (copied && (bytes[copied] & 0xC0) == 0x80) copied--;
    }
    memcpy(out, bytes, copied);
    unsigned char* o = static_cast<unsigned char*>(out);
    for (uint32_t i = 0; i < terminator && copied + i < static_cast<uint32_t>(capacity); i++) o[copied + i] = 0;
    if (copied < n && !cutReported) addOdbcWarning(BASE_WARN_TRUNCATED);
  } else if (n && !cutReported && out) {
    addOdbcWarning(BASE_WARN_TRUNCATED);
  }
  ramFree(bytes);
  return 0;
}

// narrowResult after a successful body, its length into the caller's
// length argument (within what the argument's type holds).
template <typename Length>
SQLRETURN narrowReport(BaseConnection* c, SQLRETURN rc, const unsigned short* text, uint32_t units, SQLPOINTER out,
                       SQLINTEGER capacity, Length* length, bool cutReported = false) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NEED_DATA) return rc;
  uint32_t n = 0;
  if (narrowResult(c, text, units, out, capacity, &n, cutReported)) return SQL_ERROR;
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
SQLRETURN wideRetried(BaseResultBuffer<SQLWCHAR, Stack>& buffer, uint32_t* units, size_t scale, size_t most,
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

// Room for the body's text result: enough for all of what fits into an
// 8-bit buffer of outMax bytes (a character takes at least one), at least
// 1024 units, within the 16-bit lengths.
SQLSMALLINT connectRoom(SQLSMALLINT outMax) {
  int units = outMax > 1024 ? outMax + 1 : 1025;
  return static_cast<SQLSMALLINT>(units > 0x7FFF ? 0x7FFF : units);
}
}  // namespace

SQLRETURN BaseConnection::SQLConnect(const SQLCHAR* dsn, SQLSMALLINT dsnLength, const SQLCHAR* uid,
                                     SQLSMALLINT uidLength, const SQLCHAR* pwd, SQLSMALLINT pwdLength) {
  if (standardEntrance(SQL_API_SQLCONNECT)) return standardExit(SQL_ERROR);
  WideArgument d, u, p;
  if (d.take(this, dsn, dsnLength) || u.take(this, uid, uidLength) || p.take(this, pwd, pwdLength))
    return standardExit(SQL_ERROR);
  return standardExit(baseNested(this, [&] {
    return wideConnect(d.text(), d.shortLength(), u.text(), u.shortLength(), p.text(), p.shortLength());
  }));
}

SQLRETURN BaseConnection::SQLDriverConnect(void* window, const SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                                           SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  if (standardEntrance(SQL_API_SQLDRIVERCONNECT)) return standardExit(SQL_ERROR);
  WideArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR);
  BaseResultBuffer<SQLWCHAR, 1025> built;
  const SQLSMALLINT room = connectRoom(outMax);
  if (!built.reserve(static_cast<size_t>(room))) return standardExit(SQL_ERROR);
  SQLSMALLINT units = 0;
  SQLRETURN rc = baseNested(this, [&] {
    return wideDriverConnect(window, text.text(), text.shortLength(), built.data, outMax < 0 ? outMax : room, &units,
                             completion);
  });
  if (SQL_SUCCEEDED(rc)) {
    const bool cut = units >= room;
    rc = narrowReport(this, rc, built.data, static_cast<uint32_t>(cut ? room - 1 : units), out, outMax, outLength, cut);
  }
  memset(built.data, 0, built.capacity * sizeof(SQLWCHAR));
  return standardExit(rc);
}

SQLRETURN BaseConnection::SQLBrowseConnect(const SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outMax,
                                           SQLSMALLINT* outLength) {
  if (standardEntrance(SQL_API_SQLBROWSECONNECT)) return standardExit(SQL_ERROR);
  WideArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR);
  BaseResultBuffer<SQLWCHAR, 1025> listed;
  const SQLSMALLINT room = connectRoom(outMax);
  if (!listed.reserve(static_cast<size_t>(room))) return standardExit(SQL_ERROR);
  SQLSMALLINT units = 0;
  SQLRETURN rc = baseNested(this, [&] {
    return wideBrowseConnect(text.text(), text.shortLength(), listed.data, outMax < 0 ? outMax : room, &units);
  });
  const bool cut = units >= room;
  return standardExit(
      narrowReport(this, rc, listed.data, static_cast<uint32_t>(cut ? room - 1 : units), out, outMax, outLength, cut));
}

SQLRETURN BaseConnection::SQLNativeSql(const SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER outMax,
                                       SQLINTEGER* outLength) {
  if (standardEntrance(SQL_API_SQLNATIVESQL)) return standardExit(SQL_ERROR);
  WideArgument text;
  if (text.take(this, in, inLength)) return standardExit(SQL_ERROR);
  if (outMax < 0)
    return standardExit(
        baseNested(this, [&] { return wideNativeSql(text.text(), text.length(), nullptr, outMax, nullptr); }));
  BaseResultBuffer<SQLWCHAR, 2048> result;
  uint32_t units = 0;
  SQLRETURN rc =
      wideRetried<2048, SQLINTEGER>(result, &units, 1, 0x7FFFFFFF, [&](SQLWCHAR* b, size_t room, SQLINTEGER* n) {
        return baseNested(
            this, [&] { return wideNativeSql(text.text(), text.length(), b, static_cast<SQLINTEGER>(room), n); });
      });
  return standardExit(narrowReport(this, rc, result.data, units, out, outMax, outLength));
}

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
      wideRetried<256, SQLSMALLINT>(answer, &units, 2, 0x3FFF, [&](SQLWCHAR* b, size_t room, SQLSMALLINT* n) {
        return baseNested(this, [&] { return wideGetInfo(infoType, b, static_cast<SQLSMALLINT>(room * 2), n); });
      });
  return standardExit(narrowReport(this, rc, answer.data, units, value, bufferLength, stringLength));
}

SQLRETURN BaseConnection::SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                            SQLINTEGER* stringLength) {
  if (standardEntrance(SQL_API_SQLGETCONNECTATTR)) return standardExit(SQL_ERROR);
  if (!baseTextConnectAttribute(attribute) || bufferLength < 0)
    return standardExit(
        baseNested(this, [&] { return wideGetConnectAttr(attribute, value, bufferLength, stringLength); }));
  BaseResultBuffer<SQLWCHAR, 256> answer;
  uint32_t units = 0;
  SQLRETURN rc =
      wideRetried<256, SQLINTEGER>(answer, &units, 2, 0x3FFFFFFF, [&](SQLWCHAR* b, size_t room, SQLINTEGER* n) {
        return baseNested(this, [&] { return wideGetConnectAttr(attribute, b, static_cast<SQLINTEGER>(room * 2), n); });
      });
  return standardExit(narrowReport(this, rc, answer.data, units, value, bufferLength, stringLength));
}

SQLRETURN BaseConnection::SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  if (standardEntrance(SQL_API_SQLSETCONNECTATTR)) return standardExit(SQL_ERROR);
  WideArgument text;
  if (baseCopiedTextAttribute(attribute) && value) {
    if (text.take(this, static_cast<const SQLCHAR*>(value), stringLength)) return standardExit(SQL_ERROR);
    const SQLINTEGER length = text.length() < 0 ? text.length() : SQL_NTS;
    return standardExit(
        baseNested(this, [&] { return wideSetConnectAttr(attribute, const_cast<SQLWCHAR*>(text.text()), length); }));
  }
  return standardExit(baseNested(this, [&] { return wideSetConnectAttr(attribute, value, stringLength); }));
}
