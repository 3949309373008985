// Application values into the internal representations drivers ask for:
// first into the SQL type's own form, which checks the value against that
// type, then into the requested internal type.
#include <cstring>

#include "basecvtc.h"
#include "basedesc.h"
#include "basestmt.h"
#include "zuhex.h"
#include "zumemory.h"

namespace {

// The code page in which interval literals and numbers are produced as plain 8-bit text before
// being copied or converted to the driver's code page.
const long kUtf8 = 106;

// SQL_BIT counts as an integer here, so stepTwo sends bit columns through toInteger and its
// native-type check like the wider integers.
bool isIntegerSql(SQLSMALLINT t) {
  return t == SQL_BIT || t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER || t == SQL_BIGINT;
}
bool isBinarySql(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool isWideSql(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }
// With graphicAsChar set, the graphic types are treated exactly like CHAR. Both steps ask this
// test, so the setting changes the checks in stepOne and the route in stepTwo together.
bool isNarrowSql(SQLSMALLINT t, const BaseCvtSettings& cfg) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR ||
         (cfg.graphicAsChar && (t == BASE_SQL_GRAPHIC || t == BASE_SQL_VARGRAPHIC || t == BASE_SQL_LONGVARGRAPHIC));
}
// Relies on the ODBC interval codes being consecutive, from SQL_INTERVAL_YEAR (101) to
// SQL_INTERVAL_MINUTE_TO_SECOND (113).
bool isIntervalSql(SQLSMALLINT t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }
// A range test on the enumeration: it holds only while the integer and floating types stay
// contiguous between IT_BIT and IT_DOUBLE. Decimals are not covered, so callers that accept them
// test for them separately.
bool isNumberType(InternalType t) { return (t >= IT_BIT && t <= IT_DOUBLE); }
bool isDateType(InternalType t) {
  return t == IT_DATE || t == IT_TIME || t == IT_TIMESTAMP || t == IT_TIME_FRACTION;
}

// Posts the error and yields the failure result, so that a caller can post and leave in one return
// statement.
int fail(uint16_t odbcError) {
  addOdbcError(odbcError);
  return 1;
}

// The three arguments are streamed in the order the message takes them: parameter number, C type,
// SQL type. For columns the number is 0.
int restricted(uint16_t number, SQLSMALLINT cType, SQLSMALLINT sqlType) {
  *addOdbcError(BASE_ERR_RESTRICTED_TYPE, BASE_MSG_C_TO_SQL_INVALID)
      << static_cast<uint32_t>(number) << static_cast<int32_t>(cType) << static_cast<int32_t>(sqlType);
  return 1;
}

// The last diagnostic gives way to another number.
int replaceLast(uint16_t odbcError) {
  // Removes just the newest entry, so call this directly after the routine that posted it. A
  // removed entry belongs to the caller and is deleted, except for static ones, which are not heap
  // objects to free.
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (list && list->getCount()) {
    ZuError* e = list->removeLastError();
    if (e && !e->isStatic()) delete e;
  }
  return fail(odbcError);
}

InternalType integerOfWidth(SQLSMALLINT sqlType, unsigned int isUnsigned) {
  return BaseInternalTypeForSql(sqlType, static_cast<int>(isUnsigned), 0);
}

// Gives the internal type of C values that can be used as they lie in memory. The value -1 means
// there is no such direct form; stepOne tests for it and then prepares the value according to its
// C type.
InternalType sourceOfC(SQLSMALLINT cType, unsigned int isUnsigned) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return IT_CHAR;
    case SQL_C_GUID:
      return IT_GUID;
    default:
      return baseNumberOfCType(cType, isUnsigned);
  }
}

// One conversion in progress. stepOne describes or rebuilds the application value as source, data,
// length and sourceCodePage; stepTwo then picks a writer by SQL type, which reads those four
// members and writes to out. Writers may redirect data to a local or member buffer between two
// conversions, so the members are working state and an object serves one conversion. Each step
// returns 0, or 1 once a diagnostic is posted, and stepTwo must not run after a failed stepOne.
struct Send {
  BaseStatement* stmt;
  const BaseCvtSettings& cfg;
  SQLSMALLINT cType;
  // The column size: a length for character and binary types, the precision for the others.
  // Writers also hand it to the converters in the place of the text room when the target is not
  // text.
  unsigned long size;
  short scale;
  unsigned short isUnsigned;
  // The current value, not necessarily the application's: steps repoint it at decimal, text,
  // narrowed or a local buffer, and must update length, source and sourceCodePage to match.
  const void* data;
  long length;
  SQLSMALLINT sqlType;
  InternalType target;
  long codePage;
  void* out;
  // May be null. The caller then gets no length, and finish terminates text instead.
  long* outLength;
  unsigned long outMax;
  // The parameter number, or 0 for a column value. It appears in messages and selects the APD
  // record that supplies the scale of a SQL_C_NUMERIC.
  uint16_t number;
  uint16_t mode;

  // Stays -1 when the value is an interval structure, which has no internal type of its own here;
  // the interval flag marks that case.
  InternalType source = static_cast<InternalType>(-1);
  long sourceCodePage = 0;
  bool interval = false;  // the source is an interval structure
  // Set when binaryNative has already written the final bytes, so that stepTwo leaves them alone.
  bool rawBinary = false;
  // Step-one results that need a home.
  InternalDecimal decimal{};
  // Holds interval literals, a floating value between two conversions, and the 8-bit form of
  // numbers and dates that still need a code page conversion. It is a member because data may
  // point at it after the block that filled it has ended.
  unsigned char text[300]{};
  unsigned char narrowed[300]{};

  int stepOne();
  int binaryNative();
  int stepTwo();
  int toText();
  int toWideText();
  int toInteger();
  int toDecimal();
  int toFloat();
  int toDateTime();
  int toBinary();
  int toGuid();
  int toInterval();
  int copyCodePage();
  int finish(unsigned long written, bool isText);
  bool odbc2() const { return cfg.odbc2; }
};

// The common ending of the writers. With outLength the caller receives the byte count and no
// terminator is added; without it, text gets a terminator of one byte, or two for a wide code
// page. The count never includes the terminator, which is left out when it would not fit, while an
// outMax of 0 counts as no limit.
int Send::finish(unsigned long written, bool isText) {
  if (outLength) {
    *outLength = static_cast<long>(written);
  } else if (isText) {
    const unsigned long term = baseIsWideCodePage(codePage) ? 2 : 1;
    if (written + term <= outMax || !outMax) memset(static_cast<unsigned char*>(out) + written, 0, term);
  }
  return 0;
}

// Bytes given as SQL_C_BINARY are taken to be the SQL type's own native form. If the connection
// handles the type itself they are copied unchanged; otherwise source is set to the matching
// internal type and the length is checked, so that stepTwo can treat the bytes like any other
// value.
int Send::binaryNative() {
  BaseConnection* c = stmt ? stmt->connection : nullptr;
  if (c && c->isBinaryCTypeHandled(sqlType)) {
    if (static_cast<unsigned long>(length) > outMax) {
      if (odbc2()) addOdbcWarning(BASE_WARN_TRUNCATED);
      else addOdbcError(BASE_ERR_STRING_TRUNCATED);
      return 1;
    }
    memcpy(out, data, static_cast<size_t>(length));
    rawBinary = true;
    return finish(static_cast<unsigned long>(length), false);
  }
  // Character and binary data may use no more than both the column size and the output room allow:
  // a size of 10 with an outMax of 8 gives 8.
  const unsigned long fit = size < outMax ? size : outMax;
  unsigned long required = 0;
  bool textual = false;
  if (isNarrowSql(sqlType, cfg) || isWideSql(sqlType)) {
    source = IT_CHAR;
    required = fit;
    textual = true;
  } else if (isBinarySql(sqlType)) {
    source = IT_BINARY;
    required = fit;
    textual = true;
  } else {
    if (sqlType == SQL_GUID) {
      source = IT_GUID;
      required = 16;
    } else if (!(required = baseNativeBinaryForm(sqlType, size, isUnsigned, &source))) {
      return restricted(number, cType, sqlType);
    }
  }
  const unsigned long given = static_cast<unsigned long>(length);
  // Text and bytes may be shorter than the limit, and in ODBC 2 mode a longer value is cut with a
  // warning by shortening length. Fixed-size types must match exactly, since a partial integer or
  // date has no meaning; only a decimal target accepts fewer bytes.
  if (textual) {
    if (given > required) {
      if (!odbc2()) return fail(BASE_ERR_STRING_TRUNCATED);
      addOdbcWarning(BASE_WARN_TRUNCATED);
      length = static_cast<long>(required);
    }
  } else if (given > required || (given < required && target != IT_DECIMAL)) {
    *addOdbcError(BASE_ERR_OUT_OF_RANGE, BASE_MSG_BINARY_SIZE) << static_cast<uint32_t>(required)
                                                                << static_cast<uint32_t>(given);
    return 1;
  }
  return 0;
}

int Send::stepOne() {
  source = sourceOfC(cType, isUnsigned);
  if (cType == SQL_C_CHAR) sourceCodePage = cfg.charCodePage;
  if (cType == SQL_C_WCHAR) sourceCodePage = cfg.wcharCodePage;
  // Text, GUIDs and plain numbers need no preparation: their bytes are read in place by the
  // writers, which also do the range checks.
  if (source != static_cast<InternalType>(-1)) return 0;
  switch (cType) {
    case SQL_C_BINARY:
      return binaryNative();
    // The 128-bit magnitude becomes a digit string in a decimal record. The exponent is the number
    // of digits before the decimal point: 12345 with scale 2 has five digits, so the exponent is 3
    // and the value 123.45. A scale larger than the digit count gives a negative exponent, as 5
    // with scale 3 gives -2 for 0.005.
    case SQL_C_NUMERIC: {
      const SQL_NUMERIC_STRUCT* n = static_cast<const SQL_NUMERIC_STRUCT*>(data);
      unsigned char digits[48];
      BaseConvertHexHugeToNumString(n->val, digits);
      short sc = n->scale;
      // A parameter's scale is the one its APD record gives.
      if (number && stmt && stmt->currentAPD && number <= stmt->currentAPD->getCount())
        sc = stmt->currentAPD->axdRecord(number)->scale;
      memset(&decimal, 0, sizeof decimal);
      size_t count = strlen(reinterpret_cast<char*>(digits));
      memcpy(decimal.digits, digits, count);
      decimal.digitCount = static_cast<uint16_t>(count);
      decimal.exponent = static_cast<int16_t>(static_cast<int>(count) - sc);
      // In the ODBC structure a sign of 1 is positive and 0 negative, the reverse of this record's
      // flag.
      decimal.negative = n->sign == 0 ? 1 : 0;
      decimal.keepDigits = 1;
      data = &decimal;
      length = static_cast<long>(BASE_DECIMAL_RECORD_LENGTH);
      source = IT_DECIMAL;
      return 0;
    }
    case SQL_C_TYPE_DATE: {
      const DATE_STRUCT* d = static_cast<const DATE_STRUCT*>(data);
      // The validator has already posted its own error. Character columns and ODBC 2 applications
      // are to see a datetime overflow instead, so that entry is replaced rather than joined by a
      // second one.
      if (BaseValidateDate(d->year, d->month, d->day, cfg.signedYears)) {
        if (isNarrowSql(sqlType, cfg) || isWideSql(sqlType) || odbc2()) return replaceLast(BASE_ERR_DATETIME_OVERFLOW);
        return 1;
      }
      source = IT_DATE;
      return 0;
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TYPE_TIMESTAMP: {
      // Times and timestamps share one range check, so the fields are copied out first. A plain
      // time keeps fraction 0, which passes.
      unsigned hour, minute, second;
      uint32_t fraction = 0;
      if (cType == SQL_C_TYPE_TIME) {
        const TIME_STRUCT* t = static_cast<const TIME_STRUCT*>(data);
        hour = t->hour;
        minute = t->minute;
        second = t->second;
        source = IT_TIME;
      } else {
        const TIMESTAMP_STRUCT* t = static_cast<const TIMESTAMP_STRUCT*>(data);
        // For timestamps the validator's own error stands, whatever the column type.
        if (BaseValidateDate(t->year, t->month, t->day, cfg.signedYears)) return 1;
        hour = t->hour;
        minute = t->minute;
        second = t->second;
        fraction = t->fraction;
        source = IT_TIMESTAMP;
      }
      // The upper bound of the seconds follows the settings, 59 or 61 with leap seconds. Hour 24
      // is refused, and the fraction counts billionths, so 999999999 is its largest value. The
      // fields are unsigned, which makes lower bounds unnecessary.
      if (hour > 23 || minute > 59 || second > static_cast<unsigned>(cfg.largestSecond()) || fraction > 999999999u) {
        const bool character = isNarrowSql(sqlType, cfg) || isWideSql(sqlType);
        return fail(!character && !odbc2() ? BASE_ERR_INVALID_DATETIME : BASE_ERR_DATETIME_OVERFLOW);
      }
      return 0;
    }
    default:
      break;
  }
  if (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) {
    // For these column types the interval is written as a literal at once and carries on as 8-bit
    // text. For other types the structure is kept and only flagged, so that toInterval can first
    // convert it to the column's kind.
    const bool asText = sqlType == SQL_TINYINT || sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER ||
                        sqlType == SQL_BIGINT || sqlType == SQL_DECIMAL || sqlType == SQL_NUMERIC ||
                        isNarrowSql(sqlType, cfg);
    if (!asText) {
      interval = true;
      return 0;
    }
    long n = 0;
    if (BaseConvertIntervalToString(mapCTypeToIntervalType(cType), static_cast<const SQL_INTERVAL_STRUCT*>(data), text,
                                    &n, size, scale))
      return 1;
    data = text;
    length = n;
    source = IT_CHAR;
    sourceCodePage = kUtf8;
    return 0;
  }
  // Callers resolve SQL_C_DEFAULT and reject the rest first.
  return restricted(number, cType, sqlType);
}

// Converts text between code pages through the statement, so stmt must be set on this path. Text
// that does not fit is an error, except in ODBC 2 mode, where the part that was written is kept
// with a warning.
int Send::copyCodePage() {
  uint32_t written = 0;
  int truncated = 0;
  if (stmt->convertData(static_cast<int32_t>(sourceCodePage), data, static_cast<uint32_t>(length),
                        static_cast<int32_t>(codePage), out, static_cast<uint32_t>(outMax), &written, &truncated))
    return 1;
  if (truncated) {
    if (!odbc2()) return fail(BASE_ERR_STRING_TRUNCATED);
    addOdbcWarning(BASE_WARN_TRUNCATED);
  }
  return finish(written, true);
}

// Text room of numbers written as text after a native step.
unsigned long numberRoom(InternalType source, long codePage, unsigned long outMax) {
  unsigned long room = source == IT_REAL ? 13 : source == IT_DOUBLE ? 22 : 256;
  if (codePage == BASE_CP_UTF16LE) room *= 2;
  return room < outMax ? room : outMax;
}

// Writes values for narrow character columns, and also text sources for wide ones, as toWideText
// passes those on. Numbers and dates are formatted directly in the target code page, while text
// and GUIDs go through copyCodePage.
int Send::toText() {
  unsigned long written = 0;
  if (source == IT_CHAR) {
    // Binary data for a character column is already in the driver's form and has no source code
    // page, so it is copied without conversion.
    if (cType == SQL_C_BINARY) {
      if (static_cast<unsigned long>(length) > outMax) {
        if (!odbc2()) return fail(BASE_ERR_STRING_TRUNCATED);
        addOdbcWarning(BASE_WARN_TRUNCATED);
        length = static_cast<long>(outMax);
      }
      memcpy(out, data, static_cast<size_t>(length));
      return finish(static_cast<unsigned long>(length), true);
    }
    return copyCodePage();
  }
  if (isNumberType(source) || source == IT_DECIMAL || source == IT_PACKED_DECIMAL) {
    if (BaseConvertNum(source, 0, data, length, target, codePage, out, &written,
                       target == IT_CHAR ? numberRoom(source, codePage, outMax) : size, scale, BASE_TRUNC_STRICT,
                       mode))
      return 1;
    return finish(written, target == IT_CHAR);
  }
  if (isDateType(source)) {
    // The 9 asks for all nine fraction digits, since a character column has no datetime scale to
    // follow.
    if (BaseConvertDateTime(source, 0, data, length, target, codePage, out, &written, outMax, 9, BASE_TRUNC_STRICT,
                            cfg.largestSecond(), cfg.signedYears, mode))
      return 1;
    return finish(written, target == IT_CHAR);
  }
  if (source == IT_GUID) {
    // The buffer is local, which is enough because copyCodePage reads it before this block ends.
    // The length of 38 leaves out the terminating NUL.
    unsigned char braced[40];
    if (BaseStringFromGUID(static_cast<const SQLGUID*>(data), braced)) return 1;
    data = braced;
    length = 38;
    sourceCodePage = 4;
    return copyCodePage();
  }
  return fail(BASE_ERR_GENERAL);
}

// Writes numbers, dates and GUIDs for wide character columns. An interval structure matches none
// of these sources and ends in the general error.
int Send::toWideText() {
  if (source == IT_CHAR) return toText();
  const bool number = isNumberType(source) || source == IT_DECIMAL || source == IT_PACKED_DECIMAL;
  if (!number && !isDateType(source) && source != IT_GUID) return fail(BASE_ERR_GENERAL);
  if (source == IT_GUID && outMax < 38) return fail(BASE_ERR_STRING_TRUNCATED);
  // Numbers and dates as text: UTF-16LE directly, swapped for big-endian,
  // UTF-8 for 8-bit code pages, converted from UTF-8 for the rest.
  const bool wideLe = codePage == BASE_CP_UTF16LE || codePage == BASE_CP_UTF16BE;
  const long writeCp = wideLe ? static_cast<long>(BASE_CP_UTF16LE) : kUtf8;
  // For BASE_CP_UTF16 the text is first made in the member buffer as UTF-8 and then converted by
  // copyCodePage, so out is not touched until that final step. The other code pages are written
  // straight into out.
  unsigned char* into = codePage == BASE_CP_UTF16 ? text : static_cast<unsigned char*>(out);
  const unsigned long room = codePage == BASE_CP_UTF16 ? sizeof text : outMax;
  unsigned long written = 0;
  int rc;
  if (number) {
    rc = BaseConvertNum(source, 0, data, length, IT_CHAR, writeCp, into, &written,
                        numberRoom(source, writeCp, room), scale, BASE_TRUNC_STRICT, mode);
  } else if (source == IT_GUID) {
    unsigned char braced[40];
    rc = BaseStringFromGUID(static_cast<const SQLGUID*>(data), braced);
    for (unsigned long i = 0; !rc && i < 38; i++) {
      if (wideLe) {
        into[2 * i] = braced[i];
        into[2 * i + 1] = 0;
      } else {
        into[i] = braced[i];
      }
    }
    written = wideLe ? 76 : 38;
  } else {
    rc = BaseConvertDateTime(source, 0, data, length, IT_CHAR, writeCp, into, &written, room, 9, BASE_TRUNC_STRICT,
                             cfg.largestSecond(), cfg.signedYears, mode);
  }
  if (rc) return 1;
  // Must follow the rc test, since written is meaningful only after a successful conversion.
  if (codePage == BASE_CP_UTF16BE)
    for (unsigned long i = 0; i + 1 < written; i += 2) std::swap(into[i], into[i + 1]);
  if (codePage == BASE_CP_UTF16) {
    data = text;
    length = static_cast<long>(written);
    sourceCodePage = kUtf8;
    return copyCodePage();
  }
  return finish(written, true);
}

// Sends a value to an integer column by way of the column's own integer type. Text "70000" for a
// signed SQL_SMALLINT therefore fails even if the driver wants text, because the first conversion
// meets the 32767 limit.
int Send::toInteger() {
  const InternalType native = integerOfWidth(sqlType, isUnsigned);
  // Room for the widest integer, 64 bits. It is declared outside the block below because data
  // still points at it in the second conversion.
  unsigned char value[8];
  // The extra conversion is skipped when either end is already the native type: a native source is
  // in range by its type, and a conversion to a native target checks the range itself.
  if (source != native && target != native) {
    // The column's range applies here, before any text is made.
    unsigned long n = 0;
    if (BaseConvertNum(source, sourceCodePage, data, length, native, 0, value, &n, size, 0, BASE_TRUNC_STRICT, mode))
      return 1;
    data = value;
    length = static_cast<long>(n);
    source = native;
    sourceCodePage = 0;
  }
  unsigned long written = 0;
  if (BaseConvertNum(source, sourceCodePage, data, length, target, codePage, out, &written,
                     target == IT_CHAR ? numberRoom(source, codePage, outMax) : size, scale, BASE_TRUNC_STRICT, mode))
    return 1;
  return finish(written, target == IT_CHAR);
}

// Targets other than the two decimal forms are reached through a decimal record, so that the
// column's precision and scale are applied to the value before it is written as text or another
// number.
int Send::toDecimal() {
  unsigned long written = 0;
  if (target == IT_DECIMAL || target == IT_PACKED_DECIMAL) {
    // The flag is read from the target record during the conversion, so it has to be set
    // beforehand; out arrives with whatever the caller left in it.
    if (target == IT_DECIMAL) static_cast<InternalDecimal*>(out)->keepDigits = 0;
    if (BaseConvertNum(source, sourceCodePage, data, length, target, codePage, out, &written, size, scale,
                       BASE_TRUNC_STRICT, mode))
      return 1;
    return finish(written, false);
  }
  InternalDecimal d;
  memset(&d, 0, sizeof d);
  unsigned long n = 0;
  if (BaseConvertNum(source, sourceCodePage, data, length, IT_DECIMAL, 0, &d, &n, size, scale, BASE_TRUNC_STRICT,
                     mode) ||
      BaseConvertNum(IT_DECIMAL, 0, &d, static_cast<long>(n), target, codePage, out, &written,
                     target == IT_CHAR ? numberRoom(IT_DECIMAL, codePage, outMax) : size, scale, BASE_TRUNC_STRICT,
                     mode))
    return 1;
  return finish(written, target == IT_CHAR);
}

// Sends a value to a floating column, passing through the column's REAL or DOUBLE form when
// neither end has it. A decimal target skips that pass, so decimal digits are not first rounded to
// binary.
int Send::toFloat() {
  const InternalType native = sqlType == SQL_REAL ? IT_REAL : IT_DOUBLE;
  unsigned long written = 0;
  if (target == IT_DECIMAL) {
    static_cast<InternalDecimal*>(out)->keepDigits = 1;
  } else if (source != native && target != native) {
    double value;
    unsigned long n = 0;
    if (BaseConvertNum(source, sourceCodePage, data, length, native, 0, &value, &n, size, scale, BASE_TRUNC_STRICT,
                       mode))
      return 1;
    // The local value goes out of scope with this block, so it is moved to the member buffer
    // before data points at it.
    memcpy(text, &value, sizeof value);
    data = text;
    length = static_cast<long>(n);
    source = native;
    sourceCodePage = 0;
  }
  if (BaseConvertNum(source, sourceCodePage, data, length, target, codePage, out, &written,
                     target == IT_CHAR ? numberRoom(source, codePage, outMax) : size, scale, BASE_TRUNC_STRICT, mode))
    return 1;
  return finish(written, target == IT_CHAR);
}

// Brings text down to the part that holds the date or time, converts to the column's own datetime
// type to check the value, then converts to the target.
int Send::toDateTime() {
  InternalType native = sqlType == SQL_TYPE_DATE ? IT_DATE : sqlType == SQL_TYPE_TIME ? IT_TIME : IT_TIMESTAMP;
  // Making the fractional form native avoids a detour through plain time, which has no field for a
  // fraction.
  if (native == IT_TIME && target == IT_TIME_FRACTION) native = IT_TIME_FRACTION;
  if (source == IT_CHAR) {
    if (sourceCodePage == BASE_CP_UTF16BE || sourceCodePage == BASE_CP_UTF16) return fail(BASE_ERR_GENERAL);
    // Narrowed to ASCII, then cut to a quoted literal when there is one.
    long n = length;
    const unsigned char* t = static_cast<const unsigned char*>(data);
    if (sourceCodePage == BASE_CP_UTF16LE) {
      // UTF-16 has two bytes to a unit, so length / 2 units are narrowed, at most the 300 the
      // buffer holds. Each unit yields one byte, which is why the same n serves as room and count.
      n = length / 2 < static_cast<long>(sizeof narrowed) ? length / 2 : static_cast<long>(sizeof narrowed);
      convertFromUTF16(narrowed, n, t, n);
      t = narrowed;
      sourceCodePage = kUtf8;
    }
    // Finds the inside of a literal such as TIMESTAMP '2024-01-02 03:04:05'. The text is cut only
    // if both quotes are present; a single quote leaves it whole for the reader to judge.
    const void* q1 = memchr(t, '\'', static_cast<size_t>(n));
    const void* q2 = q1 ? memchr(static_cast<const unsigned char*>(q1) + 1, '\'',
                                 static_cast<size_t>(n - (static_cast<const unsigned char*>(q1) + 1 - t)))
                        : nullptr;
    if (q2) {
      const unsigned char* from = static_cast<const unsigned char*>(q1) + 1;
      n = static_cast<const unsigned char*>(q2) - from;
      t = from;
    }
    // A timestamp text is accepted for a date column by taking its leading date: "2024-01-02
    // 03:04:05" becomes "2024-01-02".
    if (native == IT_DATE && n > 10) n = 10;
    // More than 18 characters are taken for a timestamp whose time begins after the ten of the
    // date and a separator. "2024-01-02 03:04:05" has 19, so 11 are skipped and the remaining 8
    // give "03:04:05". With a fraction the text is longer, but still only 8 are kept.
    if ((native == IT_TIME || native == IT_TIME_FRACTION) && n > 18) {
      t += 11;
      n = n - 11 < 8 ? n - 11 : 8;
    }
    data = t;
    length = n;
  }
  unsigned char value[sizeof(TIMESTAMP_STRUCT) + 8];
  // Checks the value against the column's type when neither end has that type. The result lives in
  // value, which stays in scope for the second conversion.
  if (source != native && target != native) {
    unsigned long n = 0;
    if (BaseConvertDateTime(source, sourceCodePage, data, length, native, 0, value, &n, size, scale, BASE_TRUNC_STRICT,
                            cfg.largestSecond(), cfg.signedYears, mode))
      return 1;
    data = value;
    length = static_cast<long>(n);
    source = native;
    sourceCodePage = 0;
  }
  unsigned long written = 0;
  // Numeric targets go to the number converter, the rest to the datetime one. Here the column's
  // scale sets the fraction digits, unlike toText, which asks for nine.
  int rc = target >= IT_SLONG && target <= IT_DOUBLE
               ? BaseConvertNum(source, sourceCodePage, data, length, target, codePage, out, &written, size, scale,
                                BASE_TRUNC_STRICT, mode)
               : BaseConvertDateTime(source, sourceCodePage, data, length, target, codePage, out, &written,
                                     target == IT_CHAR ? 256 : outMax, scale, BASE_TRUNC_STRICT, cfg.largestSecond(),
                                     cfg.signedYears, mode);
  if (rc) return 1;
  return finish(written, target == IT_CHAR);
}

// Application text is read as hexadecimal digits; other sources are taken byte for byte. The bytes
// are built in out, where they are also turned back into digits if the driver wants text.
int Send::toBinary() {
  unsigned char* o = static_cast<unsigned char*>(out);
  unsigned long bytes = 0;
  if (source == IT_CHAR && cType != SQL_C_BINARY) {
    const bool wide = sourceCodePage == BASE_CP_UTF16LE;
    const unsigned long digits = wide ? static_cast<unsigned long>(length) / 2 : static_cast<unsigned long>(length);
    // Two digits make a byte and an odd count is rounded up: five digits need three bytes. The
    // size and room are checked before anything is written.
    bytes = (digits + 1) / 2;
    if (bytes > size || bytes > outMax) return fail(BASE_ERR_STRING_TRUNCATED);
    // Remembered so that a bad digit removes only the errors posted by the reader below and leaves
    // earlier diagnostics in place.
    ZUSIZE_T before = ZuErrorKeeper::getErrorList() ? ZuErrorKeeper::getErrorList()->getCount() : 0;
    int bad = 0;
    if (wide) {
      // Unaligned text: copied into units first.
      unsigned short units[150];
      const unsigned char* t = static_cast<const unsigned char*>(data);
      // The step of 150 must stay even and equal to the size of units: a digit pair is then never
      // split between rounds, and the round starting at digit 150 writes from byte 75.
      for (unsigned long done = 0; !bad && done < digits; done += 150) {
        unsigned long n = digits - done < 150 ? digits - done : 150;
        for (unsigned long i = 0; i < n; i++)
          units[i] = static_cast<unsigned short>(t[2 * (done + i)] | (t[2 * (done + i) + 1] << 8));
        bad = wideDehexify(o + done / 2, units, n);
      }
    } else {
      bad = dehexify(o, static_cast<const unsigned char*>(data), digits);
    }
    if (bad) {
      // The reader's own number gives way to the invalid character value.
      ZuErrorList* list = ZuErrorKeeper::getErrorList();
      while (list && list->getCount() > before) {
        ZuError* e = list->removeLastError();
        if (e && !e->isStatic()) delete e;
      }
      return fail(BASE_ERR_INVALID_CHAR_VALUE);
    }
  } else {
    bytes = static_cast<unsigned long>(length);
    // Bytes beyond the column size are dropped with a warning instead of an error.
    if (bytes > size) {
      bytes = size;
      addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
    }
    if (bytes > outMax) bytes = outMax;
    memmove(o, data, bytes);
  }
  if (target != IT_CHAR) return finish(bytes, false);
  // Back to upper-case hexadecimal text in place, from the end.
  const bool wideOut = codePage == BASE_CP_UTF16LE;
  const unsigned long per = wideOut ? 4 : 2;
  if (bytes * per > outMax) return fail(BASE_ERR_STRING_TRUNCATED);
  static const char kDigits[] = "0123456789ABCDEF";
  // Working backwards keeps bytes that are still to be read from being overwritten. With two bytes
  // in 8-bit text, byte 1 fills positions 2 and 3 first, then byte 0 is read into b before
  // positions 0 and 1 are written.
  for (unsigned long i = bytes; i > 0; i--) {
    unsigned char b = o[i - 1];
    unsigned char* at = o + (i - 1) * per;
    unsigned char hi = static_cast<unsigned char>(kDigits[b >> 4]), lo = static_cast<unsigned char>(kDigits[b & 15]);
    if (wideOut) {
      at[0] = hi;
      at[1] = 0;
      at[2] = lo;
      at[3] = 0;
    } else {
      at[0] = hi;
      at[1] = lo;
    }
  }
  return finish(bytes * per, true);
}

int Send::toGuid() {
  if (source == IT_CHAR) {
    // Text to text changes only the code page; the GUID itself is not parsed, so its form is not
    // checked here.
    if (target == IT_CHAR) return copyCodePage();
    // The braced form or the 36 digits and hyphens alone; the reader
    // judges the text.
    unsigned char t[40] = {};
    const unsigned char* from = static_cast<const unsigned char*>(data);
    const bool wide = baseIsWideCodePage(sourceCodePage);
    long chars = wide ? length / 2 : length;
    if (chars < 0) chars = 0;
    // Padding blanks go before the length is judged.
    while (chars > 0 && (wide ? from[2 * chars - 2] == ' ' && !from[2 * chars - 1] : from[chars - 1] == ' ')) chars--;
    if (chars > 38) return fail(BASE_ERR_INVALID_CHAR_VALUE);
    // A UTF-16 unit above 255 becomes '?', which is no hexadecimal digit, so it cannot pass for
    // the character in its low byte. The zero-filled array of 40 leaves a NUL after the longest
    // text of 38.
    for (long i = 0; i < chars; i++) t[i] = wide ? (from[2 * i + 1] ? '?' : from[2 * i]) : from[i];
    SQLGUID g;
    if (BaseGUIDFromString(t, &g)) return 1;
    memcpy(out, &g, sizeof g);
    return finish(sizeof g, false);
  }
  if (source == IT_GUID) {
    if (target == IT_GUID) {
      memcpy(out, data, sizeof(SQLGUID));
      return finish(sizeof(SQLGUID), false);
    }
    return toText();
  }
  return fail(BASE_ERR_GENERAL);
}

// Numbers are converted directly, without interval text. Interval structures are brought to the
// column's kind and written as a literal, then share the last part with application text: the
// characters between the quotes are copied to the driver.
int Send::toInterval() {
  const SQLINTERVAL kind = mapSqlTypeToIntervalType(sqlType);
  // The single-field kinds, YEAR to SECOND, have the lowest interval codes; the compound ones such
  // as DAY TO HOUR follow. Decimals are accepted for the single-field kinds only.
  const bool single = sqlType <= SQL_INTERVAL_SECOND;
  if ((single && (source == IT_PACKED_DECIMAL || source == IT_DECIMAL)) || isNumberType(source)) {
    if (!interval) {
      unsigned long written = 0;
      if (BaseConvertNum(source, sourceCodePage, data, length, target, codePage, out, &written,
                         target == IT_CHAR ? numberRoom(source, codePage, outMax) : size, 0, BASE_TRUNC_STRICT, mode))
        return 1;
      return finish(written, target == IT_CHAR);
    }
  }
  if (interval) {
    SQL_INTERVAL_STRUCT converted;
    const SQL_INTERVAL_STRUCT* value = static_cast<const SQL_INTERVAL_STRUCT*>(data);
    const SQLINTERVAL from = mapCTypeToIntervalType(cType);
    // The literal has to be in the column's kind, so another kind is converted first. That fails
    // across the year-month and day-time classes.
    if (from != kind) {
      if (BaseConvertInterval(from, value, kind, &converted)) return 1;
      value = &converted;
    }
    long n = 0;
    if (BaseConvertIntervalToString(kind, value, text, &n, size, scale)) return 1;
    data = text;
    length = n;
    sourceCodePage = kUtf8;
  } else if (source != IT_CHAR) {
    return fail(BASE_ERR_GENERAL);
  }
  // Interval text: the quoted part, widened or narrowed as the code pages
  // ask.
  const bool srcWide = baseIsWideCodePage(sourceCodePage);
  const bool outWide = baseIsWideCodePage(codePage);
  // The loops below find a character's low byte first, so little-endian is the only wide form they
  // can read or write.
  if ((srcWide && sourceCodePage != BASE_CP_UTF16LE) || (outWide && codePage != BASE_CP_UTF16LE))
    return fail(BASE_ERR_GENERAL);
  const unsigned long unit = srcWide ? 2 : 1;
  const unsigned char* t = static_cast<const unsigned char*>(data);
  unsigned long chars = static_cast<unsigned long>(length) / unit;
  unsigned long first = 0, quotes = 0, start = 0, end = chars;
  // Finds the first two quotes. In INTERVAL '12' DAY they are at 9 and 12, so start becomes 10,
  // end stays 12 and the two characters "12" are copied. Without a second quote the whole text is
  // used.
  for (unsigned long i = 0; i < chars && quotes < 2; i++) {
    if (t[i * unit] == '\'' && (unit == 1 || t[i * unit + 1] == 0)) {
      if (quotes++ == 0) first = i;
      else end = i;
    }
  }
  if (quotes == 2) start = first + 1;
  else end = chars;
  unsigned char* o = static_cast<unsigned char*>(out);
  const unsigned long per = outWide ? 2 : 1;
  unsigned long n = end - start;
  if (n * per > outMax) {
    if (!odbc2()) return fail(BASE_ERR_STRING_TRUNCATED);
    addOdbcWarning(BASE_WARN_TRUNCATED);
    // The division rounds down, so a UTF-16 unit is not cut in half when outMax is odd.
    n = outMax / per;
  }
  for (unsigned long i = 0; i < n; i++) {
    unsigned char c = t[(start + i) * unit];
    if (outWide) {
      o[2 * i] = c;
      o[2 * i + 1] = unit == 2 ? t[(start + i) * unit + 1] : 0;
    } else {
      o[i] = c;
    }
  }
  return finish(n * per, true);
}

// Chooses the writer by SQL type. The narrow test comes first and takes in the graphic types when
// graphicAsChar is set; a type that no test matches ends in the general error.
int Send::stepTwo() {
  if (rawBinary) return 0;
  if (isNarrowSql(sqlType, cfg)) return toText();
  if (isWideSql(sqlType)) return toWideText();
  if (isIntegerSql(sqlType)) return toInteger();
  if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) return toDecimal();
  if (sqlType == SQL_REAL || sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE) return toFloat();
  if (sqlType == SQL_TYPE_DATE || sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP) return toDateTime();
  if (isBinarySql(sqlType)) return toBinary();
  if (sqlType == SQL_GUID) return toGuid();
  if (isIntervalSql(sqlType)) return toInterval();
  return fail(BASE_ERR_GENERAL);
}

}  // namespace

namespace {
// The bytes of a fixed-size C value; 0 for text and bytes.
size_t fixedCSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_UTINYINT: case SQL_C_STINYINT: case SQL_C_TINYINT: case SQL_C_BIT: return 1;
    case SQL_C_USHORT: case SQL_C_SSHORT: case SQL_C_SHORT: return 2;
    case SQL_C_ULONG: case SQL_C_SLONG: case SQL_C_LONG: case SQL_C_FLOAT: return 4;
    case SQL_C_UBIGINT: case SQL_C_SBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_TYPE_DATE: case SQL_C_TYPE_TIME: case SQL_C_DATE: case SQL_C_TIME: return 6;
    case SQL_C_TYPE_TIMESTAMP: case SQL_C_TIMESTAMP: case SQL_C_GUID: return 16;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    // The codes 101 to 113 are the ODBC interval types, which all use the same structure. A result
    // of 0 tells the caller that the size depends on the given length and that no aligned copy is
    // to be made.
    default: return cType >= 101 && cType <= 113 ? sizeof(SQL_INTERVAL_STRUCT) : 0;
  }
}
}  // namespace

// The common entry, which the two overloads below call with settings taken from descriptors.
// Returns 0, or 1 with a diagnostic posted; out may already be partly written when it fails.
int convertCToInternal(BaseStatement* stmt, const BaseCvtSettings& cfg, SQLSMALLINT cType, unsigned long size,
                       short scale, unsigned short isUnsigned, const void* data, long length, SQLSMALLINT sqlType,
                       InternalType target, long codePage, void* out, long* outLength, unsigned long outMax,
                       uint16_t number) {
  // A fixed-size value in a packed row-wise buffer may be unaligned: it is
  // read from an aligned copy.
  alignas(16) unsigned char aligned[32];
  const size_t fixed = fixedCSize(cType);
  // Only values that are misaligned and fit the buffer are copied, by the size of their C type and
  // not by length. The copy must live until stepTwo returns, as the writers may read the
  // application value directly.
  if (data && fixed && fixed <= sizeof aligned && reinterpret_cast<uintptr_t>(data) % alignof(SQLLEN)) {
    memcpy(aligned, data, fixed);
    data = aligned;
  }
  // The values follow the declaration order of Send's members, so a member added or moved there
  // must be matched here. The members after mode keep their default initializers.
  Send s{stmt,     cfg,    cType,   size, scale,     isUnsigned, data,
         length,   sqlType, target, codePage, out, outLength, outMax, number, cfg.sendMode()};
  if (s.stepOne()) return 1;
  return s.stepTwo();
}

// Converts a parameter value, taking the SQL type, C type, size, scale and sign from its IPD
// record. A number beyond the descriptor's count ends in the general error.
int convertCToInternal(BaseStatement* stmt, uint16_t number, const void* data, long length, InternalType target,
                       void* out, long* outLength, unsigned long outMax) {
  BaseIPDRecord* p = stmt->ipd && number <= stmt->ipd->getCount() ? stmt->ipd->ipdRecord(number) : nullptr;
  if (!p) return fail(BASE_ERR_GENERAL);
  // Character and binary types are measured by length, the others by precision; the converters
  // receive whichever applies as size.
  const unsigned long size = static_cast<unsigned long>(
      baseSqlTypeIn(VELTR_SqlCharacterOrBinary, p->type) ? p->length : static_cast<SQLLEN>(p->precision));
  return convertCToInternal(stmt, baseCvtSettings(stmt), p->getCType(), size, p->scale,
                            (p->flags & BaseRecord::FlagUnsigned) ? 1 : 0, data, length, p->type, target,
                            p->codePage ? p->codePage : stmt->connection->appCodePage, out, outLength, outMax,
                            number);
}

// Converts a value for a result column described by the IRD. The internal type is not requested
// but derived from the column's SQL type and reported through chosen.
int convertCToInternal(BaseStatement* stmt, uint16_t column, SQLSMALLINT cType, const void* data, long length,
                       void* out, InternalType* chosen, long* outLength, unsigned long outMax) {
  BaseRecord* r = stmt->ird ? stmt->ird->record(column) : nullptr;
  if (!r) return fail(BASE_ERR_GENERAL);
  const BaseIXDRecord* ird = static_cast<const BaseIXDRecord*>(r);
  const unsigned int isUnsigned = (r->flags & BaseRecord::FlagUnsigned) ? 1 : 0;
  const InternalType target =
      BaseInternalTypeForSql(r->type, static_cast<int>(isUnsigned), stmt->connection->hasCap(capGraphicAsChar));
  // Stored before the conversion, so the caller learns the type even if the value is then refused.
  if (chosen) *chosen = target;
  const unsigned long size = static_cast<unsigned long>(
      baseSqlTypeIn(VELTR_SqlCharacterOrBinary, r->type) ? r->length : static_cast<SQLLEN>(r->precision));
  const long codePage = ird->codePage ? ird->codePage : stmt->connection->appCodePage;
  // The final 0 says that this is no parameter: messages carry 0, and a SQL_C_NUMERIC keeps the
  // scale in its own structure instead of one from the APD.
  return convertCToInternal(stmt, baseCvtSettings(stmt), cType, size, r->scale,
                            static_cast<unsigned short>(isUnsigned), data, length, r->type, target, codePage, out,
                            outLength, outMax, 0);
}
