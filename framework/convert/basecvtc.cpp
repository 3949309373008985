// Internal values into application buffers. Runs per bound column per row:
// no allocation except the swap of long big-endian text and the one-time
// conversion buffer of a value read piecewise.
#include "basecvtc.h"

#include <cstdio>
#include <cstring>

#include "boscatalog.h"
#include "baseconn.h"
#include "basedesc.h"
#include "basestmt.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zumemory.h"

// The module whose string table appendNumbered reads its message texts from.
extern const char* BZUHINST;

namespace {

// 2^128 - 1, the largest magnitude the 16 bytes of SQL_NUMERIC_STRUCT.val can hold. It is kept as
// 39 digits so that memcmp against another 39-digit number gives the numeric order.
const unsigned char kMax128[] = "340282366920938463463374607431768211455";

// Serves both for a value out of the target's range and for a buffer too short for a form that
// must not be cut. It returns 1 so that callers can post and fail in one statement.
int tooSmall() {
  addOdbcError(BASE_ERR_OUT_OF_RANGE, BASE_MSG_VALUE_TOO_LARGE);
  return 1;
}

// A C type or SQL/C pair nobody converts: 07006 rather than an untouched
// buffer and success.
int restricted(SQLSMALLINT sqlType, SQLSMALLINT cType) {
  *addOdbcError(BASE_ERR_RESTRICTED_TYPE, BASE_MSG_SQL_TO_C_INVALID)
      << static_cast<uint32_t>(0) << static_cast<int32_t>(sqlType) << static_cast<int32_t>(cType);
  return 1;
}

bool isNumericSql(SQLSMALLINT t) {
  return t == SQL_BIT || t == SQL_TINYINT || t == SQL_BIGINT || t == SQL_NUMERIC || t == SQL_DECIMAL ||
         t == SQL_INTEGER || t == SQL_SMALLINT;
}
bool isFloatSql(SQLSMALLINT t) { return t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE; }
bool isBinarySql(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isIntervalSql(SQLSMALLINT t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }
bool isPlainCharSql(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

// Character i of text in units of charSize (UTF-16LE when 2).
unsigned char charAt(const unsigned char* text, size_t i, short charSize) {
  // A unit above 0xFF is reported as 0xFF, which is neither digit nor point, so a foreign
  // character cannot pass for a digit by its low byte.
  if (charSize == 2) return text[2 * i + 1] ? 0xFF : text[2 * i];
  return text[i];
}

// Trailing zeros of decimal text, in characters: "1.500" -> "1.5",
// "2.000" -> "2"; text without a point stays.
unsigned long trimTrailingZeros(const unsigned char* text, unsigned long chars, short charSize) {
  // Walks from the end and counts zeros while they form one unbroken run. For "1.500" the run is
  // 2, the 5 ends it, and at the point 5 - 2 = 3 characters remain. For "2.000" the run of 3
  // reaches the point, so the point goes too and 1 character remains.
  unsigned long zeros = 0;
  for (unsigned long i = chars; i > 0; i--) {
    unsigned char c = charAt(text, i - 1, charSize);
    if (c == '0' && zeros == chars - i) {
      zeros++;
    } else if (c == '.') {
      return zeros == chars - i ? i - 1 : chars - zeros;
    } else if (c < '0' || c > '9') {
      // A sign or an exponent letter: the zeros seen so far may belong to an exponent, as in
      // "1.5E10", where cutting them would change the value.
      return chars;
    }
  }
  return chars;
}

// Upper-case hexadecimal digits of n bytes; charSize 2 writes UTF-16LE.
void writeHex(unsigned char* out, const unsigned char* bytes, size_t n, short charSize) {
  // The caller provides n * 2 * charSize bytes at out; no terminator is written. The byte 0x3F
  // becomes "3F".
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; i++) {
    unsigned char pair[2] = {static_cast<unsigned char>(kDigits[bytes[i] >> 4]),
                             static_cast<unsigned char>(kDigits[bytes[i] & 15])};
    for (int k = 0; k < 2; k++) {
      if (charSize == 2) {
        *out++ = pair[k];
        *out++ = 0;
      } else {
        *out++ = pair[k];
      }
    }
  }
}

// Big-endian UTF-16 in a swapped copy: on the stack up to 256 bytes.
class SwapBuffer {
 public:
  // The copy belongs to this object, so the pointer swap returned is good only as long as the
  // object lives.
  ~SwapBuffer() {
    if (heap_) ramFree(heap_);
  }
  // Null with the memory error marked.
  const unsigned char* swap(const void* data, long length) {
    // Meant for one call per object: a second long text would overwrite heap_ and the first block
    // would never be freed.
    unsigned char* to = local_;
    if (length > static_cast<long>(sizeof local_)) {
      heap_ = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(length)));
      if (!heap_) {
        ramAddMemoryError();
        return nullptr;
      }
      to = heap_;
    }
    const unsigned char* from = static_cast<const unsigned char*>(data);
    for (long i = 0; i + 1 < length; i += 2) {
      to[i] = from[i + 1];
      to[i + 1] = from[i];
    }
    // An odd last byte has no partner to swap with and is carried over, so the copy has as many
    // defined bytes as the source.
    if (length & 1) to[length - 1] = from[length - 1];
    return to;
  }

 private:
  unsigned char local_[256];
  unsigned char* heap_ = nullptr;
};

}  // namespace

// isUnsigned matters for the three codes that leave the sign open; the others name it themselves.
// The result -1 is no InternalType and means that the C type is not a plain number;
// BaseConvertInternalToC uses it to choose between toNumber and the other roads.
InternalType baseNumberOfCType(SQLSMALLINT cType, unsigned int isUnsigned) {
  switch (cType) {
    case SQL_C_UTINYINT:
      return IT_UTINYINT;
    case SQL_C_STINYINT:
      return IT_STINYINT;
    case SQL_C_TINYINT:
      return isUnsigned ? IT_UTINYINT : IT_STINYINT;
    case SQL_C_USHORT:
      return IT_USHORT;
    case SQL_C_SSHORT:
      return IT_SSHORT;
    case SQL_C_SHORT:
      return isUnsigned ? IT_USHORT : IT_SSHORT;
    case SQL_C_ULONG:
      return IT_ULONG;
    case SQL_C_SLONG:
      return IT_SLONG;
    case SQL_C_LONG:
      return isUnsigned ? IT_ULONG : IT_SLONG;
    case SQL_C_UBIGINT:
      return IT_UBIGINT;
    case SQL_C_SBIGINT:
      return IT_SBIGINT;
    case SQL_C_BIT:
      return IT_BIT;
    case SQL_C_FLOAT:
      return IT_REAL;
    case SQL_C_DOUBLE:
      return IT_DOUBLE;
    default:
      return static_cast<InternalType>(-1);
  }
}

namespace {

}  // namespace

// Returns the bytes a value takes when a number or date is fetched as SQL_C_BINARY, and sets the
// representation to convert to. 0 means the type has no such form, and *type is then left as it
// was.
unsigned long baseNativeBinaryForm(SQLSMALLINT sqlType, unsigned long size, unsigned int isUnsigned,
                                   InternalType* type) {
  switch (sqlType) {
    case SQL_BIT:
      *type = IT_BIT;
      return 1;
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      *type = BaseInternalTypeForSql(sqlType, static_cast<int>(isUnsigned), 0);
      return sqlType == SQL_BIGINT ? 8 : sqlType == SQL_INTEGER ? 4 : sqlType == SQL_SMALLINT ? 2 : 1;
    case SQL_REAL:
      *type = IT_REAL;
      return 4;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      *type = IT_DOUBLE;
      return 8;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      *type = IT_PACKED_DECIMAL;
      // Two digits to a byte and half a byte for the sign: precision 5 takes 3 bytes, precision 6
      // takes 4.
      return size / 2 + 1;
    case SQL_TYPE_DATE:
      *type = IT_DATE;
      return sizeof(DATE_STRUCT);
    case SQL_TYPE_TIME:
      *type = IT_TIME;
      return sizeof(TIME_STRUCT);
    case SQL_TYPE_TIMESTAMP:
      *type = IT_TIMESTAMP;
      return sizeof(TIMESTAMP_STRUCT);
    default:
      return 0;
  }
}

namespace {

// Everything known about one value on its way to the buffer, built for a single call. It is an
// aggregate filled by position in BaseConvertInternalToC, so the order of the fields must match
// the list there. What has to survive between the pieces of a value lives in the statement:
// deliveredOffset, consumed and the converted text.
struct Conversion {
  BaseStatement* stmt;
  const BaseCvtSettings& cfg;
  SQLSMALLINT sqlType;
  // The column's length for character and binary types, its precision for others.
  unsigned long size;
  short scale;
  unsigned int isUnsigned;
  SQLSMALLINT cType;
  BaseOutString* out;
  const void* data;
  long length;
  InternalType type;
  // Code page of the source text; copyText takes 0 as the application's own character code page.
  long codePage;
  BaseAXDRecord* ard;
  // Bytes in a unit of the output text: 1 for SQL_C_CHAR, 2 for SQL_C_WCHAR, 0 when the output is
  // not text.
  short charSize;
  uint16_t mode;

  // How much of the value earlier pieces have delivered. Text counts it in bytes of the converted
  // output, hexText and toBinary in bytes of the source. Without a statement there are no pieces
  // and a value starts at 0.
  SQLULEN readOffset() const { return stmt ? stmt->deliveredOffset : 0; }
  long targetCodePage() const { return cType == SQL_C_WCHAR ? cfg.wcharCodePage : cfg.charCodePage; }

  int toNumber();
  int toText();
  int copyText();
  int growConverted(SQLULEN want);
  template <typename Format>
  int wholeText(SQLULEN room, Format format);
  template <typename Format>
  int wholeTextPiece(SQLULEN room, Format format);
  template <typename Format>
  int cutTextPiece(SQLLEN room, SQLULEN whole, Format format);
  int numberText();
  int dateTimeText(InternalType native, SQLLEN minimum);
  int hexText();
  int toBinary();
  int toGuid();
  int toNumeric();
  int toDateTime(InternalType target, void* into, unsigned long* written);
  int toInterval();
  void finishText(unsigned long written);
};

// A C number is written whole, so neither the buffer length nor the read offset is consulted.
int Conversion::toNumber() {
  unsigned long written = 0;
  if (BaseConvertNum(type, codePage, data, length, baseNumberOfCType(cType, isUnsigned), 0, out->buffer, &written, size,
                     scale, BASE_TRUNC_WARN, mode))
    return 1;
  out->setOdbcReturnLen(static_cast<SQLLEN>(written));
  return 0;
}

// Length, terminator and the cut warning of text written in place.
void Conversion::finishText(unsigned long written) {
  // written may be larger than the room. The reported length is then that of the whole text, which
  // is what tells the application how much it missed, and the comparison at the end adds the
  // warning.
  out->setOdbcReturnLen(static_cast<SQLLEN>(written));
  out->zeroTerm(static_cast<SQLLEN>(written), charSize);
  if (static_cast<SQLLEN>(written) > out->getOdbcMaxLen(cType)) addOdbcWarning(BASE_WARN_TRUNCATED);
}

int Conversion::copyText() {
  const long target = targetCodePage();
  SQLULEN offset = readOffset();
  // No conversion is needed when source and target agree, or when the source names no code page
  // and the target is the application's character code page.
  if (codePage == target || (!codePage && target == cfg.charCodePage)) {
    // An offset past the end would make the unsigned difference below wrap to a huge length;
    // clamped, it yields an empty rest.
    if (offset > static_cast<SQLULEN>(length)) offset = static_cast<SQLULEN>(length);
    out->setValue(static_cast<const unsigned char*>(data) + offset, static_cast<uint32_t>(length - offset), 1,
                  charSize);
  } else {
    // A negative convertedLength marks a value not converted yet. The first piece converts all of
    // it, and later pieces copy from the buffer, so a character cut by one piece is continued by
    // the next.
    if (stmt->convertedLength < 0) {
      const long maxBytes = cType == SQL_C_WCHAR ? cfg.wcharMaxBytes : cfg.charMaxBytes;
      // Upper bound of the characters in the source, with two to spare: 10 bytes of UTF-16 hold at
      // most 5, giving 7; 10 bytes of another code page at most 10, giving 12. With 4 bytes for a
      // character that makes 28 or 48 bytes.
      const long chars = baseIsWideCodePage(codePage) ? length / 2 + 2 : length + 2;
      if (growConverted(static_cast<SQLULEN>(chars) * static_cast<SQLULEN>(maxBytes > 0 ? maxBytes : 1))) return 1;
      uint32_t written = 0;
      int truncated = 0;
      if (stmt->convertData(static_cast<int32_t>(codePage), data, static_cast<uint32_t>(length),
                            static_cast<int32_t>(target), stmt->convertedValue,
                            static_cast<uint32_t>(stmt->convertedCapacity), &written, &truncated))
        return 1;
      // Set only after success, so a failed conversion is not mistaken for finished text by the
      // next read.
      stmt->convertedLength = static_cast<SQLLEN>(written);
    }
    SQLULEN total = static_cast<SQLULEN>(stmt->convertedLength);
    if (offset > total) offset = total;
    out->setValue(stmt->convertedValue + offset, static_cast<uint32_t>(total - offset), 1, charSize);
  }
  // This piece made no cut of its own; cutTextPiece is the place that records a different count
  // here.
  if (stmt) stmt->consumed = 0;
  return 0;
}

// The statement's conversion buffer, at least want bytes; 1 with the memory
// error marked.
int Conversion::growConverted(SQLULEN want) {
  // The old contents are not kept when the buffer grows, so a caller has to fill it again
  // afterwards.
  if (want <= stmt->convertedCapacity) return 0;
  ramFree(stmt->convertedValue);
  stmt->convertedValue = static_cast<unsigned char*>(ramMalloc(want));
  // After a failure pointer and capacity are both zero, so the freed block can be neither reused
  // nor freed twice.
  stmt->convertedCapacity = stmt->convertedValue ? want : 0;
  if (stmt->convertedValue) return 0;
  ramAddMemoryError();
  return 1;
}

// Text formatted for the buffer's room can differ from the whole text once
// it is cut, so a value read in pieces is formatted whole once, with room
// bytes (more when the text says it needs them), into the conversion
// buffer, and later pieces are copied from there at the read offset.
// format(to, &written, room) returns non-zero on failure and reports the
// text's whole length.
template <typename Format>
int Conversion::wholeText(SQLULEN room, Format format) {
  // The text of this value stands already, made by an earlier piece.
  if (stmt->convertedLength >= 0) return 0;
  unsigned long written = 0;
  // The first pass learns the length, the second has the room for it: with room 44 and a reported
  // length of 60, the buffer grows and the text is formatted again with room 60.
  for (int pass = 0; pass < 2; pass++) {
    // Two units beyond the room leave space for a terminator the formatter may write.
    if (growConverted(room + 2 * static_cast<SQLULEN>(charSize))) return 1;
    if (format(stmt->convertedValue, &written, static_cast<unsigned long>(room))) return 1;
    if (written <= room) break;
    room = written;
  }
  // Should the text still be longer than the room, the stored length stops at the room, so that
  // pieces never read bytes nobody wrote.
  if (written > room) written = static_cast<unsigned long>(room);
  stmt->convertedLength = static_cast<SQLLEN>(written);
  return 0;
}

// Delivers the value from the read offset on. setValue receives the whole rest and not just what
// fits, so the length it is given is what remains.
template <typename Format>
int Conversion::wholeTextPiece(SQLULEN room, Format format) {
  if (wholeText(room, format)) return 1;
  const SQLULEN total = static_cast<SQLULEN>(stmt->convertedLength);
  SQLULEN offset = readOffset();
  if (offset > total) offset = total;
  out->setValue(stmt->convertedValue + offset, static_cast<uint32_t>(total - offset), 1, charSize);
  stmt->consumed = 0;
  return 0;
}

// The first piece of a text cut in place (room bytes): the cut form stands
// where it begins the whole text, and the next piece starts after it;
// otherwise the piece is the whole text's beginning.
template <typename Format>
int Conversion::cutTextPiece(SQLLEN room, SQLULEN whole, Format format) {
  if (wholeText(whole, format)) return 1;
  // The text already in the application's buffer has no reliable length, so it is measured here:
  // up to a zero unit or the room. For two-byte text both bytes must be zero, since one zero byte
  // is normal in UTF-16.
  const auto* cut = static_cast<const unsigned char*>(out->buffer);
  SQLULEN kept = 0;
  while (kept + static_cast<SQLULEN>(charSize) <= static_cast<SQLULEN>(room) &&
         (cut[kept] || (charSize == 2 && cut[kept + 1])))
    kept += static_cast<SQLULEN>(charSize);
  const SQLULEN total = static_cast<SQLULEN>(stmt->convertedLength);
  // A cut form may differ from the whole text: if it were 1.24 for 1.2367, continuing after it
  // would join digits that do not belong together. Unless it is a true and shorter beginning, the
  // piece is taken from the whole text instead.
  if (!kept || kept >= total || memcmp(cut, stmt->convertedValue, kept) != 0) return wholeTextPiece(whole, format);
  out->setOdbcReturnLen(static_cast<SQLLEN>(total));
  out->zeroTerm(static_cast<SQLLEN>(kept), charSize);
  addOdbcWarning(BASE_WARN_TRUNCATED);
  // The next piece has to resume behind the bytes kept, which can be fewer than the room.
  stmt->consumed = kept;
  return 0;
}

int Conversion::numberText() {
  const bool isFloat = isFloatSql(sqlType);
  SQLLEN room = out->getOdbcMaxLen(cType);
  // Floating-point text ends after 13 characters for SQL_REAL and 22 for the others, so 26 or 44
  // bytes when wide. 0 stands for no limit.
  const SQLLEN limit = isFloat ? (sqlType == SQL_REAL ? 13 : 22) * charSize : 0;
  // Tells a text shortened by the limit from one shortened by the buffer; only the second counts
  // as truncation.
  const bool limitBinds = isFloat && limit < room;
  if (limitBinds) room = limit;
  // Integers and bits are left out, as their text has no fraction to trim.
  const bool trims = cfg.trimZeros && (isFloat || sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL);
  // Makes the text in the conversion buffer with the same limit and trimming as the direct attempt
  // below. The two must stay alike, since cutTextPiece compares their results.
  auto format = [&](void* to, unsigned long* written, unsigned long size) {
    if (BaseConvertNum(type, codePage, data, length, IT_CHAR, targetCodePage(), to, written, size, scale,
                       BASE_TRUNC_REPORT, mode))
      return 1;
    if (limit && *written > size) *written = size;
    // Zeros are trimmed only when the text is complete: "10.05" cut to "10.0" ends in a zero that
    // is not a trailing one.
    if (trims && to && *written <= size) {
      unsigned long chars = *written / static_cast<unsigned long>(charSize);
      *written = trimTrailingZeros(static_cast<unsigned char*>(to), chars, charSize) *
                 static_cast<unsigned long>(charSize);
    }
    return 0;
  };
  // Enough for any number's plain text; floating-point text stops at its
  // limit.
  const SQLULEN whole = limit ? static_cast<SQLULEN>(limit) : 400u * static_cast<SQLULEN>(charSize);
  // A null buffer asks for the length of the whole text.
  if (stmt && (readOffset() || !out->buffer)) return wholeTextPiece(whole, format);
  // The first piece is formatted straight into the application's buffer, so a text that fits never
  // touches the conversion buffer.
  unsigned long written = 0;
  if (BaseConvertNum(type, codePage, data, length, IT_CHAR, targetCodePage(), out->buffer, &written,
                     static_cast<unsigned long>(room < 0 ? 0 : room), scale, BASE_TRUNC_REPORT, mode))
    return 1;
  // With 100 bytes of room and a limit of 44, a text of 48 bytes counts as 44. finishText compares
  // that with the full 100 and posts no warning.
  if (limitBinds && static_cast<SQLLEN>(written) > room) written = static_cast<unsigned long>(room);
  // Here the buffer itself was too short. With a statement the rest can be fetched later; without
  // one the code goes on to finishText, which warns.
  if (stmt && out->buffer && static_cast<SQLLEN>(written) > room) return cutTextPiece(room, whole, format);
  if (trims && out->buffer && static_cast<SQLLEN>(written) <= room) {
    unsigned long chars = written / static_cast<unsigned long>(charSize);
    written = trimTrailingZeros(static_cast<unsigned char*>(out->buffer), chars, charSize) *
              static_cast<unsigned long>(charSize);
  }
  finishText(written);
  return 0;
}

int Conversion::dateTimeText(InternalType native, SQLLEN minimum) {
  // The minimum holds for the first piece; later ones continue it, and a
  // null buffer asks for the length.
  if (!readOffset() && out->buffer && out->bufferLength < minimum) return tooSmall();
  // Text from the driver goes out as it came, without being checked as a date or time.
  if (type == IT_CHAR) return copyText();
  // Holds the largest of the three structures, so any native type fits.
  unsigned char value[sizeof(TIMESTAMP_STRUCT)];
  const void* source = data;
  long sourceLength = length;
  InternalType sourceType = type;
  // The sources that BaseConvertDateTime is given as they are: date text may come from a date or
  // timestamp, time text also from a time with a fraction. Anything else is first turned into the
  // native structure in value.
  const bool direct = native == IT_DATE ? (type == IT_DATE || type == IT_TIMESTAMP)
                      : native == IT_TIME
                          ? (type == IT_TIME || type == IT_TIMESTAMP || type == IT_TIME_FRACTION)
                          : type == IT_TIMESTAMP;
  if (!direct) {
    unsigned long n = 0;
    if (BaseConvertNum(type, codePage, data, length, native, 0, value, &n, size, scale, BASE_TRUNC_WARN, mode))
      return 1;
    source = value;
    sourceLength = static_cast<long>(n);
    sourceType = native;
  }
  // source may point at value, so this function must not be used after the method returns.
  auto format = [&](void* to, unsigned long* written, unsigned long room) {
    return BaseConvertDateTime(sourceType, 0, source, sourceLength, IT_CHAR, targetCodePage(), to, written, room,
                               scale, BASE_TRUNC_REPORT, cfg.largestSecond(), cfg.signedYears, mode);
  };
  // 64 characters is the first guess; wholeText grows the buffer if the formatter reports more.
  const SQLULEN whole = 64u * static_cast<SQLULEN>(charSize);
  if (stmt && (readOffset() || !out->buffer)) return wholeTextPiece(whole, format);
  const SQLLEN room = out->getOdbcMaxLen(cType);
  unsigned long written = 0;
  if (format(out->buffer, &written, static_cast<unsigned long>(room))) return 1;
  if (stmt && out->buffer && static_cast<SQLLEN>(written) > room) return cutTextPiece(room, whole, format);
  finishText(written);
  return 0;
}

int Conversion::hexText() {
  // The offset counts source bytes and not digits, as each byte is delivered as a complete pair.
  SQLULEN offset = readOffset();
  if (offset > static_cast<SQLULEN>(length)) offset = static_cast<SQLULEN>(length);
  const SQLULEN left = static_cast<SQLULEN>(length) - offset;
  // The length of the entire rest, reported even when only part of it fits: 5 bytes left make 10
  // bytes of narrow text or 20 of wide.
  const SQLULEN full = left * 2 * static_cast<SQLULEN>(charSize);
  SQLLEN room = out->getOdbcMaxLen(cType);
  SQLULEN bytes = room < 0 ? 0 : static_cast<SQLULEN>(room);
  if (bytes > full) bytes = full;
  const SQLULEN perByte = 2 * static_cast<SQLULEN>(charSize);
  // Rounds down to whole digit pairs. Room for 7 bytes gives 6 and thus 3 source bytes when
  // narrow, and 4 and thus 1 source byte when wide; otherwise a byte would be split between two
  // pieces.
  bytes -= bytes % perByte;
  // Without a buffer the length below is the whole answer.
  if (out->buffer) {
    writeHex(static_cast<unsigned char*>(out->buffer), static_cast<const unsigned char*>(data) + offset,
             static_cast<size_t>(bytes / perByte), charSize);
    out->zeroTerm(static_cast<SQLLEN>(bytes), charSize);
  }
  out->setOdbcReturnLen(static_cast<SQLLEN>(full));
  if (bytes < full) addOdbcWarning(BASE_WARN_TRUNCATED);
  return 0;
}

int Conversion::toText() {
  if (baseSqlTypeIn(VELTR_SqlCharacter, sqlType) && (isPlainCharSql(sqlType) || cfg.graphicAsChar))
    return copyText();
  // Such values are text already, so only the code page can differ.
  if (isIntervalSql(sqlType) || (sqlType == SQL_GUID && type == IT_CHAR)) return copyText();
  if (sqlType == SQL_GUID && type == IT_GUID) {
    // A GUID in text takes 38 characters: 32 digits, 4 hyphens and 2 braces.
    unsigned char text[40];
    if (BaseStringFromGUID(static_cast<const SQLGUID*>(data), text)) return 1;
    if (charSize == 2) {
      unsigned short wide[39];
      for (int i = 0; i < 38; i++) wide[i] = text[i];
      out->setValueW(wide, 38);
      // The length is reported in bytes, 38 units of 2.
      out->setOdbcReturnLen(76);
    } else {
      out->setValue(text, 38, 1, 1);
    }
    return 0;
  }
  if (isNumericSql(sqlType) || isFloatSql(sqlType)) return numberText();
  switch (sqlType) {
    case SQL_TYPE_DATE:
      // Ten characters of yyyy-mm-dd and a terminator: 11 bytes, or 22 when wide.
      return dateTimeText(IT_DATE, charSize * 11);
    case SQL_TYPE_TIME:
      return dateTimeText(IT_TIME, 9);
    case SQL_TYPE_TIMESTAMP:
      // Nineteen characters down to the seconds and a terminator. A fraction may be cut by the
      // buffer, the seconds may not.
      return dateTimeText(IT_TIMESTAMP, charSize == 2 ? 40 : 20);
    default:
      break;
  }
  if (isBinarySql(sqlType)) return hexText();
  return restricted(sqlType, cType);
}

// IT_CHAR text is first read as the column's own type, so that it is
// checked against it; then the target's structure is written.
int Conversion::toDateTime(InternalType target, void* into, unsigned long* written) {
  unsigned char parsed[sizeof(TIMESTAMP_STRUCT)];
  const void* source = data;
  long sourceLength = length;
  InternalType sourceType = type;
  long sourceCodePage = codePage;
  if (type == IT_CHAR) {
    // For a date column fetched as a timestamp the text must be a date, and the timestamp is then
    // made from it. A column of another type has no such form, so its text is read as the target
    // directly.
    InternalType own = sqlType == SQL_TYPE_DATE        ? IT_DATE
                       : sqlType == SQL_TYPE_TIME      ? IT_TIME
                       : sqlType == SQL_TYPE_TIMESTAMP ? IT_TIMESTAMP
                                                       : target;
    unsigned long n = 0;
    if (BaseConvertDateTime(IT_CHAR, codePage, data, length, own, 106, parsed, &n, 0, scale, BASE_TRUNC_WARN,
                            cfg.largestSecond(), cfg.signedYears, mode))
      return 1;
    source = parsed;
    sourceLength = static_cast<long>(n);
    sourceType = own;
    // The source is a structure from here on, so no code page applies.
    sourceCodePage = 0;
  }
  return BaseConvertDateTime(sourceType, sourceCodePage, source, sourceLength, target, 0, into, written, 0, scale,
                             BASE_TRUNC_WARN, cfg.largestSecond(), cfg.signedYears, mode);
}

int Conversion::toBinary() {
  SQLULEN offset = readOffset();
  if (offset > static_cast<SQLULEN>(length)) offset = static_cast<SQLULEN>(length);
  BaseConnection* c = stmt ? stmt->connection : nullptr;
  // These types go out byte for byte as the driver delivered them.
  if ((c && c->isBinaryCTypeHandled(sqlType)) || baseSqlTypeIn(VELTR_SqlCharacterOrBinaryOrGUID, sqlType)) {
    // Character and binary data may be read in pieces; a GUID or a type the driver handles has to
    // fit whole.
    if (out->bufferLength < length && !baseSqlTypeIn(VELTR_SqlCharacterOrBinary, sqlType)) return tooSmall();
    out->setValue(static_cast<const unsigned char*>(data) + offset, static_cast<uint32_t>(length - offset), 0, 0);
    return 0;
  }
  InternalType native = IT_BINARY;
  const unsigned long bytes = baseNativeBinaryForm(sqlType, size, isUnsigned, &native);
  if (!bytes) return restricted(sqlType, cType);
  // Tested before anything is written, because the conversions below are not told the buffer's
  // length. An SQL_INTEGER needs 4 bytes, so a buffer of 2 is refused and not filled halfway.
  if (out->bufferLength < static_cast<SQLLEN>(bytes)) return tooSmall();
  unsigned long written = 0;
  int rc = native == IT_DATE || native == IT_TIME || native == IT_TIMESTAMP
               ? toDateTime(native, out->buffer, &written)
               : BaseConvertNum(type, codePage, data, length, native, 0, out->buffer, &written, size, scale,
                                BASE_TRUNC_WARN, mode);
  if (rc) return 1;
  out->setOdbcReturnLen(static_cast<SQLLEN>(bytes));
  return 0;
}

int Conversion::toGuid() {
  if (type == IT_GUID) {
    // Copied bytewise, as the application's buffer need not be aligned.
    memcpy(out->buffer, data, sizeof(SQLGUID));
  } else if (type == IT_CHAR) {
    // The reader wants NUL-terminated ASCII.
    unsigned char text[40] = {};
    const unsigned char* from = static_cast<const unsigned char*>(data);
    const bool wide = baseIsWideCodePage(codePage);
    long chars = wide ? length / 2 : length;
    // 39 characters at most leave the last of the 40 zero bytes as the terminator.
    if (chars > 39) chars = 39;
    // Position of the high byte within a unit: 0 for big-endian, 1 for little-endian, with the low
    // byte at 1 - hi. A unit whose high byte is set becomes '?', which cannot be part of a GUID.
    const unsigned hi = codePage == BASE_CP_UTF16BE ? 0 : 1;
    for (long i = 0; i < chars; i++)
      text[i] = wide ? (from[2 * i + hi] ? '?' : from[2 * i + 1 - hi]) : from[i];
    // Parsed into a local first, so text that is no GUID leaves the application's buffer
    // untouched.
    SQLGUID value;
    if (BaseGUIDFromString(text, &value)) return 1;
    memcpy(out->buffer, &value, sizeof value);
  } else {
    return restricted(sqlType, cType);
  }
  out->setOdbcReturnLen(sizeof(SQLGUID));
  return 0;
}

// digits (ASCII) against 2^128 - 1 when there are 39 of them.
bool above128(const unsigned char* digits, size_t count) {
  // A number of 38 digits or fewer is below 10^38 and always fits, so only the 39-digit case needs
  // comparing.
  return count > 39 || (count == 39 && memcmp(digits, kMax128, 39) > 0);
}

// Works in three steps: the value becomes decimal digits with a scale, digits that 128 bits cannot
// hold are dropped or refused, and the rest is fitted to the ARD's precision and scale. Losing
// fraction digits gives a warning, losing integer digits an error.
int Conversion::toNumeric() {
  InternalDecimal d;
  memset(&d, 0, sizeof d);
  d.keepDigits = 1;
  unsigned long n = 0;
  if (BaseConvertNum(type, codePage, data, length, IT_DECIMAL, 0, &d, &n, BASE_DECIMAL_DIGITS, scale,
                     BASE_TRUNC_REPORT, mode))
    return 1;
  // Room for padding to the ARD's scale past the decimal's own digits.
  unsigned char digits[BASE_DECIMAL_DIGITS + 160];
  size_t count = d.digitCount;
  memcpy(digits, d.digits, count);
  // Zero may come without digits; as "0" with exponent 1 it gets precision 1 and scale 0.
  if (!count) {
    digits[0] = '0';
    count = 1;
    d.exponent = 1;
  }
  int precision = static_cast<int>(count);
  // The value is 0.digits x 10^exponent, so 123.45 has digits 12345 and exponent 3, giving scale 5
  // - 3 = 2. 1200 kept as digits 12 with exponent 4 gives scale -2.
  int sc = static_cast<int>(count) - d.exponent;
  bool cutWarning = false;
  if (cfg.expandNegativeScale && sc < 0) {
    // Writes out the zeros a negative scale stands for: digits 12 with exponent 4 become 1200 with
    // precision 4 and scale 0. The precision is checked first, which keeps the fill inside digits.
    precision = d.exponent;
    if (precision > 39) return tooSmall();
    memset(digits + count, '0', static_cast<size_t>(precision) - count);
    count = static_cast<size_t>(precision);
    if (above128(digits, count)) return tooSmall();
    sc = 0;
  } else if (precision < sc) {
    // Zeros between the point and the first digit: 0.0012 has digits 12 and scale 4, so 2 zeros go
    // in front and "0012" gets precision and scale 4.
    const int zeros = sc - precision;
    // With more than 38 such zeros none of the digits falls within the 39 available, so the value
    // becomes 0 with a warning.
    if (zeros > 38) {
      digits[0] = '0';
      count = 1;
      precision = 1;
      sc = 0;
      cutWarning = true;
    } else {
      // The ranges can overlap, hence memmove. At most 80 + 38 digits result, well within the
      // array.
      memmove(digits + zeros, digits, count);
      memset(digits, '0', static_cast<size_t>(zeros));
      count += static_cast<size_t>(zeros);
      if (count > 39) {
        count = 39;
        cutWarning = true;
      }
      precision = sc = static_cast<int>(count);
    }
  } else if (precision >= 39) {
    // Integer digits cannot be given up, so they alone decide whether the value fits at all.
    const int integer = precision - sc;
    if (integer > 39 || (integer == 39 && above128(digits, 39))) return tooSmall();
    if (precision > 39) {
      // Drops fraction digits down to 39: 45 digits with scale 10 become 39 with scale 4, and the
      // 35 integer digits stay.
      sc -= precision - 39;
      count = 39;
      precision = 39;
      cutWarning = true;
    }
    // 39 digits can still exceed 2^128 - 1. One more fraction digit is given up, and the remaining
    // 38 always fit; with no fraction left to give the value is out of range.
    if (above128(digits, count)) {
      if (sc <= 0) return tooSmall();
      count--;
      precision--;
      sc--;
      cutWarning = true;
    }
  }
  if (cutWarning) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  int outPrecision = precision;
  int outScale = sc;
  if (ard && (ard->precision || ard->scale)) {
    const int integer = precision - sc;
    // 123.45 has 3 integer digits, while precision 4 and scale 2 leave room for 2, so it is
    // refused. A lone "0" needs no integer place and also fits where precision equals scale.
    if (integer > ard->precision - ard->scale && !(integer == 1 && digits[0] == '0' && count == 1)) return tooSmall();
    if (sc > ard->scale) {
      // Fitting 123.456 to scale 2 drops the last digit without rounding. The warning comes only
      // when a dropped digit was not zero.
      const size_t cut = static_cast<size_t>(sc - ard->scale);
      bool lost = false;
      for (size_t i = count - (cut < count ? cut : count); i < count; i++) lost = lost || digits[i] != '0';
      // No digits remain when all of them were beyond the scale; the magnitude then stays at the
      // zeros set below.
      count = cut < count ? count - cut : 0;
      if (lost) addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
    } else if (sc < ard->scale) {
      // 1.5 at scale 3 becomes 1500, since the structure holds the value multiplied by 10^scale.
      const size_t pad = static_cast<size_t>(ard->scale - sc);
      if (count + pad > sizeof digits) return tooSmall();
      memset(digits + count, '0', pad);
      count += pad;
    }
    outPrecision = ard->precision;
    outScale = ard->scale;
  }
  // Leading zeros are no part of the magnitude's digits.
  size_t first = 0;
  while (first + 1 < count && digits[first] == '0') first++;
  SQL_NUMERIC_STRUCT result;
  // Built aside and copied at the end, so a failed conversion does not leave half a structure with
  // the application.
  memset(&result, 0, sizeof result);
  if (count && BaseConvertNumStringToHexHuge(digits + first, static_cast<unsigned short>(count - first), result.val))
    return 1;
  result.precision = static_cast<SQLCHAR>(outPrecision);
  result.scale = static_cast<SQLSCHAR>(outScale);
  // ODBC wants 1 for positive and 0 for negative, the reverse of the decimal's flag.
  result.sign = d.negative ? 0 : 1;
  memcpy(out->buffer, &result, sizeof result);
  out->setOdbcReturnLen(sizeof result);
  return 0;
}

int Conversion::toInterval() {
  unsigned char text[300];
  const unsigned char* source = nullptr;
  const SQLINTERVAL targetKind = mapCTypeToIntervalType(cType);
  SQLINTERVAL sourceKind = mapSqlTypeToIntervalType(sqlType);
  // A column that is no interval has no kind of its own; its value is read as the kind asked for.
  if (!sourceKind) sourceKind = targetKind;
  // Relies on the numbers of the integer types being contiguous from IT_BIT to IT_UBIGINT.
  const bool integer = type >= IT_BIT && type <= IT_UBIGINT;
  // Codes 101 to 106 are the single-field kinds. The number is put between quotes, so 5 becomes
  // '5'.
  if (cType <= SQL_C_INTERVAL_SECOND && (integer || type == IT_PACKED_DECIMAL || type == IT_DECIMAL)) {
    unsigned long n = 0;
    text[0] = '\'';
    // The three bytes held back are the two quotes and the terminator.
    if (BaseConvertNum(type, codePage, data, length, IT_CHAR, 106, text + 1, &n, sizeof text - 3, scale,
                       BASE_TRUNC_WARN, mode))
      return 1;
    text[n + 1] = '\'';
    text[n + 2] = 0;
    source = text;
  } else if (type == IT_CHAR) {
    const bool wide = baseIsWideCodePage(codePage);
    long chars = wide ? length / 2 : length;
    // Longer text is cut to 299 characters, leaving one byte for the terminator.
    if (chars > static_cast<long>(sizeof text) - 1) chars = sizeof text - 1;
    const unsigned char* from = static_cast<const unsigned char*>(data);
    for (long i = 0; i < chars; i++)
      text[i] = wide ? (codePage == BASE_CP_UTF16BE ? from[2 * i + 1] : from[2 * i]) : from[i];
    text[chars] = 0;
    source = text;
  } else {
    return restricted(sqlType, cType);
  }
  SQL_INTERVAL_STRUCT value;
  memset(out->buffer, 0, sizeof value);
#if WD_BASE_UTF16
  auto* parse = BaseConvertStringToInterval;
#else
  // Numbers fill the leading field (a fraction the seconds), text is a
  // whole interval literal.
  auto* parse = type == IT_CHAR ? BaseConvertIntervalStringToInterval : BaseConvertStringToInterval;
#endif
  // Equal kinds are parsed straight into the application's buffer. Otherwise the column's own kind
  // is parsed into value first and then converted, as the text follows the column's kind and not
  // the target's.
  if (sourceKind == targetKind) {
    if (parse(targetKind, source, static_cast<SQL_INTERVAL_STRUCT*>(out->buffer), ard)) return 1;
  } else {
    memset(&value, 0, sizeof value);
    if (parse(sourceKind, source, &value, ard) ||
        BaseConvertInterval(sourceKind, &value, targetKind, static_cast<SQL_INTERVAL_STRUCT*>(out->buffer)))
      return 1;
  }
  out->setOdbcReturnLen(sizeof value);
  return 0;
}

// Each diagnostic of list from position `from` on gets message id with
// number; the caller looked the list up once (a per-thread look-up).
void appendNumbered(ZuErrorList* list, ZUSIZE_T from, uint16_t id, uint32_t number) {
  if (!list || from >= list->getCount()) return;
  unsigned short format[256];
  // Without the text the diagnostics stay as they were posted; the conversion's result is not
  // affected.
  if (LoadStringW(BZUHINST, id, format, 256) < 1) return;
  unsigned short text[300];
  size_t n = 0;
  // Stopping at 280 leaves room in the 300 units for a number of up to ten digits and the
  // terminator.
  for (size_t i = 0; format[i] && n < 280; i++) {
    // Replaces the placeholder %d1 by the number; the loop's own step and the two added here skip
    // its three characters.
    if (format[i] == '%' && format[i + 1] == 'd' && format[i + 2] == '1') {
      char digits[12];
      int len = snprintf(digits, sizeof digits, "%u", number);
      for (int k = 0; k < len; k++) text[n++] = static_cast<unsigned char>(digits[k]);
      i += 2;
    } else {
      text[n++] = format[i];
    }
  }
  text[n] = 0;
  for (ZUSIZE_T i = from; i < list->getCount(); i++) list->errorAt(i)->appendText(text);
}

ZUSIZE_T diagnosticCount(const ZuErrorList* list) { return list ? list->getCount() : 0; }

}  // namespace

// Graphic codes count as characters only with the setting, the same rule by which toText chooses
// copyText.
bool BaseCvtSettings::isCharacterData(SQLSMALLINT sqlType) const {
  return isPlainCharSql(sqlType) || (graphicAsChar && baseSqlTypeIn(VELTR_SqlCharacter, sqlType));
}

// Gathers what a conversion needs from the connection and statement, both of which must exist.
// Fields not assigned here keep their defaults.
BaseCvtSettings baseCvtSettings(const BaseStatement* s) {
  BaseCvtSettings cfg;
  const BaseConnection* c = s->connection;
  cfg.charCodePage = c->appCodePage;
  // A catalog read may ask for its own, on its statement only.
  cfg.wcharCodePage = s->wideCodePage();
  cfg.charMaxBytes = c->appCodePageMaxBytes;
  cfg.wcharMaxBytes = c->appStringMaxBytes;
  cfg.graphicAsChar = c->hasCap(capGraphicAsChar);
  cfg.odbc2 = c->env && c->env->odbc2Behaviour;
  return cfg;
}

// Entry for a value that is not NULL. It first answers a length question, then puts the source
// text into an order the parsers can read, and then chooses the road by the C type. The result is
// 0, or 1 after posting the failure.
int BaseConvertInternalToC(BaseStatement* stmt, const BaseCvtSettings& cfg, SQLSMALLINT sqlType, unsigned long size,
                           short scale, unsigned int isUnsigned, SQLSMALLINT cType, BaseOutString* out,
                           const void* data, long length, InternalType type, long codePage, BaseAXDRecord* ard) {
  // The C types of a fixed size ignore the buffer length: the structure is
  // written whole. Without a buffer its size alone is the answer.
  if (!out->buffer) {
    int16_t code = 0;
    // Zero means the C type has no fixed size, as with text; the question for its length then goes
    // on to the conversion.
    const SQLLEN fixed = baseBoundOctetLength(cType, 0, &code);
    if (fixed) {
      out->setOdbcReturnLen(fixed);
      return 0;
    }
  }
  const short charSize = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0;
  // Declared outside the condition because data may point into it until the conversion is done.
  SwapBuffer swapped;
  // Parsers of numbers, dates and intervals get little-endian text. Text and binary targets keep
  // the original bytes or convert them by code page, and toGuid reads either order itself.
  if (type == IT_CHAR && codePage == BASE_CP_UTF16BE && cType != SQL_C_CHAR && cType != SQL_C_WCHAR &&
      cType != SQL_C_BINARY && cType != SQL_C_GUID) {
    if (!(data = swapped.swap(data, length))) return 1;
    codePage = BASE_CP_UTF16LE;
  }
  Conversion cv{stmt, cfg,  sqlType, size,     scale, isUnsigned, cType,
                out,  data, length,  type,     codePage, ard,     charSize, cfg.fetchMode()};
  // Numbers are tested first; the switch below handles the C types for which baseNumberOfCType has
  // no answer.
  if (baseNumberOfCType(cType, isUnsigned) != static_cast<InternalType>(-1)) return cv.toNumber();
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return cv.toText();
    case SQL_C_BINARY:
      return cv.toBinary();
    case SQL_C_GUID:
      return cv.toGuid();
    case SQL_C_NUMERIC:
      return cv.toNumeric();
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP: {
      InternalType target = cType == SQL_C_TYPE_DATE ? IT_DATE : cType == SQL_C_TYPE_TIME ? IT_TIME : IT_TIMESTAMP;
      unsigned long written = 0;
      if (cv.toDateTime(target, out->buffer, &written)) return 1;
      out->setOdbcReturnLen(static_cast<SQLLEN>(written));
      return 0;
    }
    default:
      if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) return cv.toInterval();
      // A driver may deliver C types of its own.
      if (stmt && stmt->connection->isBinaryCTypeHandled(cType)) return 0;
      return restricted(sqlType, cType);
  }
}

namespace {
// The general conversion of a result cell: apart, so that a planned cell
// does not pay for its frame.
__attribute__((noinline)) int convertCellToC(BaseStatement* s, uint16_t column, SQLSMALLINT cType,
                                             BaseOutString* out, const void* data, long length, InternalType type,
                                             const long* codePage) {
  BaseRecord* r = s->ird ? s->ird->record(column) : nullptr;
  if (!r) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const BaseIXDRecord* ird = static_cast<const BaseIXDRecord*>(r);
  // The meaning of size follows the type: length for characters and bytes, precision for numbers
  // and times.
  const unsigned long size = static_cast<unsigned long>(
      baseSqlTypeIn(VELTR_SqlCharacterOrBinary, r->type) ? r->length : static_cast<SQLLEN>(r->precision));
  // A column past the ARD's records is converted without one, so toNumeric then keeps the value's
  // own precision and scale.
  BaseAXDRecord* ard = column <= s->currentARD->getCount() ? s->currentARD->axdRecord(column) : nullptr;
  // Per cell: the thread's list is looked up once, and numbered only when
  // the conversion posted something.
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // Diagnostics before this position belong to earlier work and must not receive this column's
  // number.
  const ZUSIZE_T before = diagnosticCount(list);
  int rc = BaseConvertInternalToC(s, baseCvtSettings(s), r->type, size, r->scale,
                                  (r->flags & BaseRecord::FlagUnsigned) ? 1 : 0, cType, out, data, length, type,
                                  codePage ? *codePage : ird->codePage, ard);
  if (diagnosticCount(list) > before) appendNumbered(list, before, BASE_MSG_COLUMN_NUMBER, column);
  return rc;
}
}  // namespace

// For a caller that knows the code page of its data; the column's own is not used, nor is the
// fetch plan.
int convertColumnToC(BaseStatement* s, uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                     long length, InternalType type, long codePage) {
  return convertCellToC(s, column, cType, out, data, length, type, &codePage);
}

int convertInternalToC(BaseStatement* s, uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                       long length, InternalType type) {
  // The cell the fetch or get-data loop is delivering: its plan's road
  // when the value fits it.
  BaseFetchPlan& plan = s->fetchPlan;
  // The plan holds for one column and one C type, so both are compared. When the planned delivery
  // returns zero, the general conversion takes over with the column's own code page.
  if (plan.active && plan.activeColumn == column && plan.active->cType == cType &&
      baseDeliverPlanned(s, plan.active, out, data, length, type))
    return 0;
  return convertCellToC(s, column, cType, out, data, length, type, nullptr);
}

int convertInternalToC(BaseStatement* s, uint16_t number, const void* data, long length, InternalType type) {
  BaseAXDRecord* a = number <= s->currentAPD->getCount() ? s->currentAPD->axdRecord(number) : nullptr;
  BaseIPDRecord* p = number <= s->ipd->getCount() ? s->ipd->ipdRecord(number) : nullptr;
  // A parameter without records or without a bound buffer has nowhere to go, which is not an
  // error.
  if (!a || !p || !a->dataPtr) return 0;
  // Moves the bound pointers to the current row of a parameter array. No return may stand between
  // this and the move back at the end, or the next parameter set would start from the wrong place.
  a->bumpUpDataPtr(s->currentAPD->bindType, s->currentRow);
  const SQLSMALLINT cType = p->getCType();
  // NULL goes to the indicator, a length to the octet length target.
  SQLLEN* lengthTarget = length == -1 && a->indicatorPtr ? a->indicatorPtr
                         : a->octetLengthPtr             ? a->octetLengthPtr
                                                         : a->indicatorPtr;
  BaseOutString out(a->dataPtr, a->octetLength, lengthTarget, nullptr, s->outputTextType(cType));
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  const ZUSIZE_T before = diagnosticCount(list);
  // Each parameter is a value of its own, read from its start: it neither
  // reuses another's converted text nor disturbs a column read in pieces.
  BaseGetDataPosition fresh(s);
  int rc;
  if (length == -1) {
    const short term = cType == SQL_C_CHAR    ? 1
                       : cType == SQL_C_WCHAR ? (s->connection->appStringCodePage == BASE_CP_UTF16LE ? 2 : 1)
                                              : 0;
    rc = out.setNull(term);
  } else {
    const unsigned long size = static_cast<unsigned long>(
        baseSqlTypeIn(VELTR_SqlCharacterOrBinary, p->type) ? p->length : static_cast<SQLLEN>(p->precision));
    rc = BaseConvertInternalToC(s, baseCvtSettings(s), p->type, size, p->scale,
                                (p->flags & BaseRecord::FlagUnsigned) ? 1 : 0, cType, &out, data, length, type,
                                p->codePage, a);
  }
  if (diagnosticCount(list) > before) appendNumbered(list, before, BASE_MSG_PARAMETER_NUMBER, number);
  a->bumpBackDataPtr(s->currentAPD->bindType, s->currentRow);
  return rc;
}

int getCountOfChars(const BaseStatement* statement, const char* text, unsigned long length, long codePage,
                    long* count) {
  *count = 0;
  // An empty text has 0 characters and needs no converter.
  if (!length) return 0;
  CharacterConverter* cc = statement->characterConverter;
  UConverter* converter = nullptr;
  if (!cc || cc->getHandle(static_cast<int32_t>(codePage), &converter) || !converter) return 1;
  UChar units[1536];
  const char* source = text;
  const char* end = text + length;
  long chars = 0;
  // Kept outside the loop, so that a pair split by the end of units is still counted once.
  bool pendingHigh = false;
  UErrorCode status = U_ZERO_ERROR;
  do {
    UChar* target = units;
    status = U_ZERO_ERROR;
    // The flush flag says that source holds the whole text, so an incomplete character at its end
    // is treated as an error or substitution and not kept for a later call.
    ucnv_toUnicode(converter, &target, units + 1536, &source, end, nullptr, 1, &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) {
      checkICUreturn(status);
      ZuErrorKeeper::appendTextToLastError(
          reinterpret_cast<const unsigned char*>(" Unable to count the number of characters."));
      // The converter is shared through the statement, so the remains of the failed text must not
      // reach its next user.
      ucnv_reset(converter);
      return 1;
    }
    // A surrogate pair is one character, even across two chunks.
    for (const UChar* u = units; u < target; u++) {
      // The second unit of a pair was counted with its first: the letter a followed by one pair is
      // 3 units and 2 characters.
      if (pendingHigh) {
        pendingHigh = false;
        continue;
      }
      chars++;
      pendingHigh = *u >= 0xD800 && *u <= 0xDBFF;
    }
  } while (status == U_BUFFER_OVERFLOW_ERROR);
  *count = chars;
  return 0;
}
