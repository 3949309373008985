// Value delivery of the 8-bit build: internal text is 8-bit in the
// connection's narrow type, and values in a Unicode encoding carry internal
// types of their own in place of a code page.
#include <cstring>

#include "basecvtc.h"
#include "basecvtdt.h"
#include "basecvtnum.h"
#include "baseerr.h"
#include "basedesc.h"
#include "basestmt.h"
#include "zumemory.h"

namespace {
// Used as the code page number wherever a value or target is UTF-8 in the conversions below.
const long kUtf8 = 106;

// The code page the conversion reads a value of type in (0: the
// application's own), type becoming the engine's text type.
long codePageOf(const BaseStatement* s, InternalType* type, uint16_t unicodeTypes, SQLSMALLINT cType) {
  // Binary output takes Unicode data byte for byte.
  if (cType == SQL_C_BINARY) unicodeTypes = 0;
  // The engine knows one text type, so each Unicode type is turned into IT_CHAR and its encoding
  // lives on only in the returned code page. The caller must therefore keep both results together.
  switch (*type) {
    case IT_CHAR:
      // Plain text is UTF-8 only when the connection's narrow type says so and Unicode types are
      // in use; otherwise 0 leaves it to the application's page.
      return unicodeTypes && s->connection->narrowType == 3 ? kUtf8 : 0;
    case IT_UNICODE:
      *type = IT_CHAR;
      // The type has become IT_CHAR even when 0 is returned, so binary output still sees a text
      // value, only without a conversion.
      if (!unicodeTypes) return 0;
      return s->connection->narrowType == 3 ? kUtf8 : static_cast<long>(BASE_CP_UTF16LE);
    case IT_UTF16:
    case IT_UTF16_HOST:
      *type = IT_CHAR;
      // Both the plain and the host-order type are read as little-endian; only the swapped type is
      // big-endian.
      return unicodeTypes ? BASE_CP_UTF16LE : 0;
    case IT_UTF16_SWAPPED:
      *type = IT_CHAR;
      return unicodeTypes ? BASE_CP_UTF16BE : 0;
    case IT_FOREIGN_CHAR:
      *type = IT_CHAR;
      return unicodeTypes ? kUtf8 : 0;
    default:
      // Numbers, dates and the like keep their type and have no text encoding.
      return 0;
  }
}
}  // namespace

// Chooses between two roads: the overload without Unicode types for values that need no special
// code page, and convertColumnToC for those whose encoding must be named.
int convertInternalToC(BaseStatement* s, uint16_t column, SQLSMALLINT cType, BaseOutString* out, const void* data,
                       long length, InternalType type, uint16_t unicodeTypes) {
  long codePage = codePageOf(s, &type, unicodeTypes, cType);
  // Even the application's own text needs its page named when the output is UTF-16, because there
  // a real conversion takes place.
  if (!codePage && type == IT_CHAR && cType == SQL_C_WCHAR) codePage = s->connection->appCodePage;
  // Text of the application's code page and every other value: the
  // column's own road, planned cells included.
  if (!codePage) return convertInternalToC(s, column, cType, out, data, length, type);
  // Source and target share the page, so naming it would change nothing. UTF-16 output is
  // excluded, as it differs from the source whatever the page.
  if (codePage == s->connection->appCodePage && cType != SQL_C_WCHAR)
    return convertInternalToC(s, column, cType, out, data, length, type);
  return convertColumnToC(s, column, cType, out, data, length, type, codePage);
}

// There is only one road here, and it always takes a code page, so the 0 of codePageOf is replaced
// by the application's page at once.
int BaseConvertInternalToC(BaseStatement* s, SQLSMALLINT sqlType, unsigned long columnSize, short decimalDigits,
                           unsigned int isUnsigned, SQLSMALLINT cType, BaseOutString* out, const void* value,
                           long valueLength, InternalType type, uint16_t unicodeTypes, BaseAXDRecord* ard) {
  long codePage = codePageOf(s, &type, unicodeTypes, cType);
  if (!codePage) codePage = s->connection->appCodePage;
  return BaseConvertInternalToC(s, baseCvtSettings(s), sqlType, columnSize, decimalDigits, isUnsigned, cType, out,
                                value, valueLength, type, codePage, ard);
}

// ---- application values into internal ones ----

namespace {
// Tells whether a column takes its text as UTF-16 and so needs no narrowing first.
bool isWideSql(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

// The wide form of a character SQL type (graphic types while they are
// character data).
SQLSMALLINT wideSql(SQLSMALLINT t, bool graphicAsChar) {
  // SQL_VARCHAR becomes SQL_WVARCHAR, for instance. Types that are wide already, and all that are
  // not text, come back unchanged.
  switch (t) {
    case SQL_CHAR:
      return SQL_WCHAR;
    case SQL_VARCHAR:
      return SQL_WVARCHAR;
    case SQL_LONGVARCHAR:
      return SQL_WLONGVARCHAR;
    case BASE_SQL_GRAPHIC:
      // A graphic type is changed only while it is treated as character data; otherwise it must
      // keep its own type.
      return graphicAsChar ? SQL_WCHAR : t;
    case BASE_SQL_VARGRAPHIC:
      return graphicAsChar ? SQL_WVARCHAR : t;
    case BASE_SQL_LONGVARGRAPHIC:
      return graphicAsChar ? SQL_WLONGVARCHAR : t;
    default:
      return t;
  }
}

// The text code page of a target, the target becoming the engine's type.
long targetCodePage(const BaseConnection* c, InternalType* type, uint16_t unicodeTypes) {
  // The page for every target that is not stored as UTF-16. Unlike codePageOf, this function does
  // not use 0 to mean the application's page but returns the page itself.
  const long narrow = c->narrowType == 3 ? kUtf8 : c->appCodePage;
  switch (*type) {
    case IT_CHAR:
      return narrow;
    case IT_UNICODE:
      *type = IT_CHAR;
      // Here the connection's narrow type decides alone, without regard to unicodeTypes: 2 stores
      // UTF-16, the others store narrow text.
      return c->narrowType == 2 ? static_cast<long>(BASE_CP_UTF16LE) : narrow;
    case IT_UTF16:
    case IT_UTF16_HOST:
      *type = IT_CHAR;
      // Without Unicode types the target is filled as narrow text, although its type named UTF-16.
      return unicodeTypes ? static_cast<long>(BASE_CP_UTF16LE) : narrow;
    case IT_UTF16_SWAPPED:
      *type = IT_CHAR;
      return unicodeTypes ? static_cast<long>(BASE_CP_UTF16BE) : narrow;
    case IT_FOREIGN_CHAR:
      *type = IT_CHAR;
      return unicodeTypes ? kUtf8 : narrow;
    default:
      // Targets that are not text get the narrow page too, as their values may arrive as text to
      // be parsed.
      return narrow;
  }
}
}  // namespace

// Settles the SQL type, the code page and the form of the input, in that order, and then leaves
// the work to the engine's overload, recognised by its settings argument.
int convertCToInternal(BaseStatement* s, SQLSMALLINT cType, unsigned long columnSize, short decimalDigits,
                       unsigned short isUnsigned, const void* value, long valueLength, SQLSMALLINT sqlType,
                       InternalType type, void* out, long* outLength, unsigned long outMax, uint16_t unicodeTypes,
                       uint16_t parameter) {
  BaseConnection* c = s->connection;
  const BaseCvtSettings cfg = baseCvtSettings(s);
  // Has to be worked out before targetCodePage, which overwrites type with IT_CHAR. The range test
  // relies on the UTF-16 types standing next to each other in the enumeration.
  const bool unicodeTarget = type == IT_UNICODE || (unicodeTypes && type >= IT_UTF16 && type <= IT_UTF16_SWAPPED);
  // Widening the SQL type also keeps the narrowing step below from touching UTF-16 input that is
  // meant for a Unicode target.
  if (unicodeTarget) sqlType = wideSql(sqlType, cfg.graphicAsChar);
  const long codePage = targetCodePage(c, &type, unicodeTypes);
  unsigned char* narrowed = nullptr;
  // Null pointers and SQL_NULL_DATA are left for the engine, as there is no text to convert.
  if (cType == SQL_C_WCHAR && unicodeTypes && !isWideSql(sqlType) && value && valueLength != SQL_NULL_DATA) {
    // A number, date or 8-bit column from UTF-16: parsed as the
    // application's 8-bit text.
    const int64_t units = valueLength == SQL_NTS ? SQL_NTS : valueLength / 2;
    // The conversion counts units while the application gave bytes: a length of 10 became 5 units,
    // and SQL_NTS was passed through undivided.
    uint32_t bytes = 0;
    if (c->convertFromUTF16(static_cast<const unsigned short*>(value), units, &narrowed, &bytes)) return 1;
    // Value, length and C type have to change together; otherwise the engine would read 8-bit text
    // as UTF-16 or use the old length.
    value = narrowed;
    valueLength = static_cast<long>(bytes);
    cType = SQL_C_CHAR;
  }
  const int rc = convertCToInternal(s, cfg, cType, columnSize, decimalDigits, isUnsigned, value, valueLength,
                                    sqlType, type, codePage, out, outLength, outMax, parameter);
  // Released only now because value may point into it during the call. It is still null when
  // nothing was narrowed.
  ramFree(narrowed);
  return rc;
}

// Takes the description of the target from the parameter's descriptor record. Without a
// descriptor, or with a number beyond its count, an error is posted and nothing is converted.
int convertCToInternal(BaseStatement* s, uint16_t parameter, const void* value, long valueLength, InternalType type,
                       void* out, long* outLength, unsigned long outMax, uint16_t unicodeTypes) {
  BaseIPDRecord* p = s->ipd && parameter <= s->ipd->getCount() ? s->ipd->ipdRecord(parameter) : nullptr;
  if (!p) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // Character and binary types are measured by length, the others by precision: a VARCHAR(20)
  // passes 20, a DECIMAL(10,2) passes 10 with the scale 2 beside it.
  const unsigned long size = static_cast<unsigned long>(
      baseSqlTypeIn(VELTR_SqlCharacterOrBinary, p->type) ? p->length : static_cast<SQLLEN>(p->precision));
  return convertCToInternal(s, p->getCType(), size, p->scale,
                            static_cast<unsigned short>((p->flags & BaseRecord::FlagUnsigned) ? 1 : 0), value,
                            valueLength, p->type, type, out, outLength, outMax, unicodeTypes, parameter);
}

// The variant for a result column: it is described by the row descriptor, and the parameter number
// passed on is 0 because no parameter is involved.
int convertCToInternal(BaseStatement* s, uint16_t column, SQLSMALLINT cType, const void* value, long valueLength,
                       void* out, InternalType* type, long* outLength, unsigned long outMax, uint16_t unicodeTypes) {
  BaseRecord* r = s->ird ? s->ird->record(column) : nullptr;
  if (!r) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const unsigned int isUnsigned = (r->flags & BaseRecord::FlagUnsigned) ? 1 : 0;
  // A wide column always aims at IT_UNICODE; for the others the SQL type, its sign and the graphic
  // setting decide.
  const InternalType target = isWideSql(r->type) ? IT_UNICODE
                                                 : BaseInternalTypeForSql(r->type, static_cast<int>(isUnsigned),
                                                                          s->connection->hasCap(capGraphicAsChar));
  // Reported before the conversion, so the caller has it even when that fails. It is the column's
  // own type, not the IT_CHAR that the conversion later uses for its copy.
  if (type) *type = target;
  const unsigned long size = static_cast<unsigned long>(
      baseSqlTypeIn(VELTR_SqlCharacterOrBinary, r->type) ? r->length : static_cast<SQLLEN>(r->precision));
  return convertCToInternal(s, cType, size, r->scale, static_cast<unsigned short>(isUnsigned), value, valueLength,
                            r->type, target, out, outLength, outMax, unicodeTypes, 0);
}

// ---- intervals from numbers ----

namespace {
bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Lets the interval conversion post an error and return its failure in one statement.
int fail(uint16_t id) {
  addOdbcError(id);
  return 1;
}
}  // namespace

// Expects text just behind the opening quote. For 12.5' it gives whole 12 with 2 digits and
// fraction 5 with 1 digit, and returns the position of the closing quote. On failure it returns
// null with the reason in syntaxError. The digit count matters because .5 and .05 both give the
// fraction 5.
const unsigned char* getNumFromString(const unsigned char* text, unsigned long* whole, unsigned long* wholeDigits,
                                      unsigned long* fraction, unsigned long* fractionDigits,
                                      unsigned short* syntaxError) {
  *whole = *wholeDigits = *fraction = *fractionDigits = 0;
  *syntaxError = 0;
  const unsigned char* p = text;
  while (isBlank(*p)) p++;
  uint64_t v = 0;
  for (; isDigit(*p); p++) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Tested after each digit: 4294967295 is accepted, 4294967296 is not. As v never gets beyond
    // ten times that limit, the 64-bit sum cannot overflow.
    if (v > 0xFFFFFFFFull) {
      *syntaxError = BASE_ERR_INTERVAL_OVERFLOW;
      return nullptr;
    }
    ++*wholeDigits;
  }
  *whole = static_cast<unsigned long>(v);
  if (*p && *p != '\'' && !isBlank(*p)) {
    // One separator, then the fraction's digits.
    p++;
    uint64_t f = 0;
    for (; isDigit(*p); p++) {
      // Nine digits are the precision of nanoseconds; a tenth is refused rather than rounded. Nine
      // digits also always fit the 32-bit result.
      if (++*fractionDigits > 9) {
        *syntaxError = BASE_ERR_INVALID_CHAR_VALUE;
        return nullptr;
      }
      f = f * 10 + static_cast<uint64_t>(*p - '0');
    }
    *fraction = static_cast<unsigned long>(f);
  }
  while (isBlank(*p)) p++;
  // The number must be closed by a quote. Reaching the end of the text or any other character here
  // is an error.
  if (*p != '\'') {
    *syntaxError = BASE_ERR_INVALID_CHAR_VALUE;
    return nullptr;
  }
  return p;
}

// Reads the one number between quotes and puts it into the leading field of the interval kind; the
// words around the quotes are not examined. The result is built in a local and copied at the end,
// so out is unchanged after a failure.
int BaseConvertStringToInterval(SQLINTERVAL kind, const unsigned char* text, SQL_INTERVAL_STRUCT* out, const void*) {
  if (kind < SQL_IS_YEAR || kind > SQL_IS_MINUTE_TO_SECOND) return fail(BASE_ERR_INVALID_CHAR_VALUE);
  const unsigned char* p =
      text ? reinterpret_cast<const unsigned char*>(strchr(reinterpret_cast<const char*>(text), '\'')) : nullptr;
  if (!p) return fail(BASE_ERR_INVALID_CHAR_VALUE);
  p++;
  SQLSMALLINT sign = SQL_FALSE;
  // The sign stands directly behind the opening quote and is consumed here, as getNumFromString
  // accepts only blanks and digits at its start.
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? SQL_TRUE : SQL_FALSE;
  unsigned long whole = 0, wholeDigits = 0, fraction = 0, fractionDigits = 0;
  unsigned short error = 0;
  if (!getNumFromString(p, &whole, &wholeDigits, &fraction, &fractionDigits, &error)) return fail(error);
  // Scales the fraction to nine places: for 1.5 the 5 has one digit and is multiplied by ten eight
  // times to 500000000; for 1.05 it has two and becomes 50000000.
  uint64_t nanoseconds = fraction;
  for (unsigned long i = fractionDigits; i < 9; i++) nanoseconds *= 10;
  if (nanoseconds > 999999999u) return fail(BASE_ERR_INTERVAL_OVERFLOW);
  SQL_INTERVAL_STRUCT r;
  // The fields the kind does not use, and the rest of the union, must read as zero.
  memset(&r, 0, sizeof r);
  r.interval_type = kind;
  const SQLUINTEGER value = static_cast<SQLUINTEGER>(whole);
  // Set for the kinds that end in seconds, the only ones with a place for the fraction.
  bool seconds = false;
  switch (kind) {
    case SQL_IS_YEAR:
    case SQL_IS_YEAR_TO_MONTH:
      r.intval.year_month.year = value;
      break;
    case SQL_IS_MONTH:
      r.intval.year_month.month = value;
      break;
    case SQL_IS_DAY:
    case SQL_IS_DAY_TO_HOUR:
    case SQL_IS_DAY_TO_MINUTE:
      r.intval.day_second.day = value;
      break;
    case SQL_IS_DAY_TO_SECOND:
      // The number is the leading field and its fraction goes to the seconds: 3.5 as day to second
      // gives 3 days and 500000000 nanoseconds.
      r.intval.day_second.day = value;
      seconds = true;
      break;
    case SQL_IS_HOUR:
    case SQL_IS_HOUR_TO_MINUTE:
      r.intval.day_second.hour = value;
      break;
    case SQL_IS_HOUR_TO_SECOND:
      r.intval.day_second.hour = value;
      seconds = true;
      break;
    case SQL_IS_MINUTE:
      r.intval.day_second.minute = value;
      break;
    case SQL_IS_MINUTE_TO_SECOND:
      r.intval.day_second.minute = value;
      seconds = true;
      break;
    default:
      // After the range check at the top only SQL_IS_SECOND is left for this branch.
      r.intval.day_second.second = value;
      seconds = true;
      break;
  }
  // A kind without seconds drops the fraction with a warning but still succeeds: 2.5 as days gives
  // 2. The sign follows what is left, so -0.5 as days is a plain zero, while as seconds it stays
  // negative.
  if (seconds)
    r.intval.day_second.fraction = static_cast<SQLUINTEGER>(nanoseconds);
  else if (nanoseconds)
    addOdbcWarning(BASE_ERR_FRACTION_TRUNCATED);
  // Zero has no sign.
  r.interval_sign = whole == 0 && (!seconds || nanoseconds == 0) ? SQL_FALSE : sign;
  *out = r;
  return 0;
}

// ---- GUID text ----

// A missing buffer posts error 60 here as in the other build: the caller's
// fault, not a success.
int BaseStringFromGUID(SQLGUID value, unsigned char* text) { return BaseStringFromGUID(&value, text); }
