// The dispatcher and the conversions into text, bytes and GUIDs.
#include "tdsconv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tdsconvert.h"
#include "tdsconvimpl.h"
#include "tdsformat.h"
#include "tdshandles.h"
#include "tdslex.h"
#include "tdsresources.h"

namespace tdsw {

namespace {

// Converts a value from one C or server type to another and answers with 0 or a message id; some
// ids, such as those for truncation, still come with usable output. Convert settles the input
// length and the default types and then picks a converter by output type. Wide text is made by
// running ConvertToChar into a scratch buffer and widening the result, so number, date and
// interval formatting exists once. ConvertFromServer stands in front of Convert and adds a UTF-8
// step for applications whose wide characters have that form.
int16_t defaultType(int code) {
  if (code < -28 || code > 113) return static_cast<int16_t>(code);
  return rgbDefault2C[code + 28];
}

void dumpBytes(const char* head, const void* bytes, SQLLEN count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (SQLLEN i = 0; i < count; ++i) {
    // The head is repeated at every sixteenth byte, with a line break before it except at the
    // start.
    if (i % 16 == 0) printf("%s%s", i ? "\n" : "", head);
    printf(" %02x", p[i]);
  }
  if (count > 0) printf("\n");
}

const char kDateFormat[] = "%04d-%02u-%02u";
const char kTimeFormat[] = "%02u:%02u:%02u";
const char kDateLiteral[] = "'%04d-%02u-%02u'";
const char kTimeLiteral[] = "'%02u:%02u:%02u'";
// Indexed by the interval code less 13, so code 18 takes the sixth entry, SECOND. The conversions
// of an entry must agree in number, type and order with the arguments that intervalText passes for
// the same code.
const char* const szIntervalFormatOut[13] = {
    "INTERVAL %c'%lu' YEAR(%u)",
    "INTERVAL %c'%lu' MONTH(%u)",
    "INTERVAL %c'%lu' DAY(%u)",
    "INTERVAL %c'%lu' HOUR(%u)",
    "INTERVAL %c'%lu' MINUTE(%u)",
    "INTERVAL %c'%lu%s' SECOND(%u,%u)",
    "INTERVAL %c'%lu-%02lu' YEAR(%u) TO MONTH",
    "INTERVAL %c'%lu %02lu' DAY(%u) TO HOUR",
    "INTERVAL %c'%lu %02lu:%02lu' DAY(%u) TO MINUTE",
    "INTERVAL %c'%lu %02lu:%02lu:%02lu%s' DAY(%u) TO SECOND(%u)",
    "INTERVAL %c'%lu:%02lu' HOUR(%u) TO MINUTE",
    "INTERVAL %c'%lu:%02lu:%02lu%s' HOUR(%u) TO SECOND(%u)",
    "INTERVAL %c'%lu:%02lu%s' MINUTE(%u) TO SECOND(%u)",
};

// A format read from the catalogue is used only when its conversions are
// exactly the expected ones ("duu": a signed and two unsigned numbers), so
// that a damaged catalogue cannot make printf read what was not passed.
bool formatTakes(const char* format, const char* expected) {
  const char* e = expected;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && strchr("0123456789-+ #.", *p)) ++p;
    // After flags, width and precision are skipped, the next character must be the expected
    // letter. A length modifier such as 'l' or a '*' therefore fails, as does a conversion beyond
    // the expected ones.
    if (*e == 0 || *p != *e) return false;
    ++e;
    if (!*p) return false;
  }
  // Letters left over mean the format has too few conversions, which is refused too.
  return *e == 0;
}

const char* catalogueFormat(ConnectionRecord* connection, uint32_t id, char* buffer, int size, const char* expected,
                            const char* fallback) {
  LoadStringA(connection ? connection->resources : nullptr, id, buffer, size);
  return formatTakes(buffer, expected) ? buffer : fallback;
}

// The 36-character form of a GUID.
int guidText(const void* in, char* text) {
  SQLGUID g;
  // Copied into a local first, so the input needs no particular alignment.
  memcpy(&g, in, sizeof g);
  return snprintf(text, 40, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1),
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
}

// Takes a 16-bit unit so that a wide character is not cut down to a byte that happens to be a
// digit. The -1 for other characters lets callers test two digits by their sign.
int hexValue(uint16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text of an interval record; 0, 20461 or 20125.
uint16_t intervalText(ConnectionRecord* connection, const IntervalRecord& r, int code, bool plain, char* text,
                      size_t size) {
  uint16_t id = 0;
  const SQL_INTERVAL_STRUCT& v = r.value;
  char sign = v.interval_sign == 1 ? '-' : '+';
  char fraction[16] = "";
  int fp = r.fractionPrecision;
  if (cvt::intervalHasSeconds(code)) {
    if (fp > 9) return kCvtInvalidValue;
    if (fp > 0) {
      unsigned long f = v.intval.day_second.fraction;
      // The fraction is in billionths: nine digits are printed and the text is cut behind the
      // wanted ones. With precision 3, 123456789 gives ".123", and the remainder 456789 reports a
      // truncated fraction. The modulo holds the text to ten characters.
      snprintf(fraction, sizeof fraction, ".%09lu", f % 1000000000ul);
      fraction[fp + 1] = 0;
      if (f % cvt::powerOfTen(9 - fp) != 0) id = kCvtFractionTruncated;
    }
  }
  const char* format = szIntervalFormatOut[code - 13];
  if (!plain) {
    // Output that is not plain text prefers the built-in format for the code, ids 406 to 418, and
    // falls back on the table above. Both must take the same arguments.
    const char* literal = BuiltInTextOf(static_cast<uint32_t>(code + 393));
    if (literal) format = literal;
  }
  unsigned lp = static_cast<unsigned>(r.leadingPrecision);
  unsigned fpu = static_cast<unsigned>(fp);
  unsigned long y = v.intval.year_month.year, mo = v.intval.year_month.month;
  unsigned long d = v.intval.day_second.day, h = v.intval.day_second.hour, mi = v.intval.day_second.minute,
                s = v.intval.day_second.second;
  unsigned long leading = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Every case also notes its leading field, which is checked against the leading precision below.
  switch (code) {
    case 13: snprintf(text, size, format, sign, y, lp); leading = y; break;
    case 14: snprintf(text, size, format, sign, mo, lp); leading = mo; break;
    case 15: snprintf(text, size, format, sign, d, lp); leading = d; break;
    case 16: snprintf(text, size, format, sign, h, lp); leading = h; break;
    case 17: snprintf(text, size, format, sign, mi, lp); leading = mi; break;
    case 18: snprintf(text, size, format, sign, s, fraction, lp, fpu); leading = s; break;
    case 19: snprintf(text, size, format, sign, y, mo, lp); leading = y; break;
    case 20: snprintf(text, size, format, sign, d, h, lp); leading = d; break;
    case 21: snprintf(text, size, format, sign, d, h, mi, lp); leading = d; break;
    case 22: snprintf(text, size, format, sign, d, h, mi, s, fraction, lp, fpu); leading = d; break;
    case 23: snprintf(text, size, format, sign, h, mi, lp); leading = h; break;
    case 24: snprintf(text, size, format, sign, h, mi, s, fraction, lp, fpu); leading = h; break;
    default: snprintf(text, size, format, sign, mi, s, fraction, lp, fpu); leading = mi; break;
  }
#pragma GCC diagnostic pop
  // The leading field must have no more digits than its precision: with precision 2 the limit is
  // 100, so 99 passes and 100 is refused. The text has been written by then, so callers must go by
  // the result. From precision 19 on there is no check.
  if (r.leadingPrecision < 19 && leading >= cvt::powerOfTen(r.leadingPrecision < 0 ? 0 : r.leadingPrecision))
    return kCvtInvalidValue;
  (void)connection;
  return id;
}

}  // namespace

uint16_t CodePageFailure(const ConnectionRecord* connection) {
  // The other message is chosen when a substitution was noted on the connection and its reporting
  // mode is 1 or 2; a null connection gets the general one.
  if (connection && connection->substitutionSeen &&
      (connection->reportConversionErrors == 1 || connection->reportConversionErrors == 2))
    return kCvtCodePageReported;
  return kCvtCodePage;
}

namespace cvt {

int narrow(ConnectionRecord* connection, const uint16_t* units, int count, char* bytes, int capacity) {
  // The numeric converter is preferred and the Latin-1 one stands in for it; widen chooses the
  // same way, so text goes out and comes back by the same rules.
  UConverter* converter = connection ? (connection->numericConverter ? connection->numericConverter
                                                                     : connection->latin1Converter)
                                     : nullptr;
  if (!converter) {
    // Number and date text is ASCII: without a converter only ASCII passes.
    if (count > capacity) return -1;
    for (int i = 0; i < count; ++i) {
      if (units[i] > 0x7F) return -1;
      bytes[i] = static_cast<char>(units[i]);
    }
    return count;
  }
  return FastWideCharToMultiByte(connection, nullptr, converter, units, count, bytes, capacity);
}

int widen(ConnectionRecord* connection, const char* bytes, int length, uint16_t* units, int capacity) {
  UConverter* converter = connection ? (connection->numericConverter ? connection->numericConverter
                                                                     : connection->latin1Converter)
                                     : nullptr;
  if (!converter) {
    if (length > capacity) return -1;
    for (int i = 0; i < length; ++i) {
      // The cast is needed where char is signed: a byte from 0x80 up would otherwise be negative
      // and pass as ASCII.
      if (static_cast<unsigned char>(bytes[i]) > 0x7F) return -1;
      units[i] = static_cast<unsigned char>(bytes[i]);
    }
    return length;
  }
  return FastMultiByteToWideChar(connection, converter, bytes, length, units, capacity);
}

}  // namespace cvt

// The mask lets callers pass a whole byte to get its low digit, as the second call in
// ConvertToChar does.
char HexToChar(unsigned nibble) { return "0123456789ABCDEF"[nibble & 0xF]; }

// Returns 1 when a byte that is not 0 lies in the range from (included) to to (excluded), and 0
// for an empty range. Callers use it to tell lost data from lost padding.
int CheckTrailingZeros(const unsigned char* bytes, SQLLEN from, SQLLEN to) {
  for (SQLLEN i = from; i < to; ++i)
    if (bytes[i] != 0) return 1;
  return 0;
}

int CheckTrailingChars(const unsigned char* bytes, SQLLEN from, SQLLEN to, unsigned char c) {
  for (SQLLEN i = from; i < to; ++i)
    if (bytes[i] != c) return 1;
  return 0;
}

int CheckTrailingWChars(const uint16_t* units, SQLLEN from, SQLLEN to, uint16_t c) {
  for (SQLLEN i = from; i < to; ++i)
    if (units[i] != c) return 1;
  return 0;
}

int BigintToChar(const void* value, char* text, int scale, int unsignedFlag) {
  uint64_t v;
  memcpy(&v, value, 8);
  bool negative = !unsignedFlag && static_cast<int64_t>(v) < 0;
  // Negated in unsigned arithmetic, so the lowest 64-bit value, which has no positive counterpart,
  // comes out right.
  if (negative) v = ~v + 1;
  int n = 0;
  bool point = scale <= 0;
  // Digits are produced from the right. The loop goes on until the value is used up, the point is
  // written and there is at least one character: 5 with scale 4 gives ".0005", without a 0 before
  // the point, and 0 with scale 0 gives "0".
  for (int position = 0; v != 0 || !point || n == 0; ++position) {
    if (scale > 0 && position == scale) {
      text[n++] = '.';
      point = true;
      continue;
    }
    text[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  if (negative) text[n++] = '-';
  text[n] = 0;
  // The characters stand in reverse order, with the sign last, and are turned round here.
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    char t = text[i];
    text[i] = text[j];
    text[j] = t;
  }
  return n;
}

int DoubleToChar(double value, char* text, int digits, SQLLEN cbOut, int* minLen) {
  char d[64];
  int e = 0, negative = 0;
  if (digits < 1 || digits > 40) return 1;
  // A '#' in the digits marks a value without a decimal form, which is refused like a failed
  // conversion.
  if (DoubleToString(value, d, digits, &e, &negative) != 0 || !d[0] || strchr(d, '#')) return 1;
  int count = static_cast<int>(strlen(d));
  for (int i = 0; i < count; ++i)
    if (d[i] < '0' || d[i] > '9') return 1;
  *minLen = e > 1 ? e : 1;
  int n = 0;
  if (negative) {
    text[n++] = '-';
    // The sign counts towards the characters that must fit, except when the integer part is the
    // single 0.
    if (e != 0) ++*minLen;
  }
  int start = n;
  bool exponential = false;
  int magnitude = e < 0 ? -e : e;
  // Plain notation is used while the point's position is smaller in size than the digit count;
  // beyond that the exponent form takes over.
  if (magnitude < digits) {
    if (e >= 0) {
      if (e == 0) text[n++] = '0';
      // The first e digits stand before the point, filled up with zeros: digits "12345" with e 2
      // give "12.345", and "12" with e 3 gives "120.", which becomes "120.0" below.
      for (int i = 0; i < e; ++i) text[n++] = i < count ? d[i] : '0';
      text[n++] = '.';
      for (int i = e; i < count; ++i) text[n++] = d[i];
    } else {
      int zeros = 0;
      for (int i = count - 1; i >= 0 && d[i] == '0'; --i) ++zeros;
      // Small values stay plain when the digits pushed off the end are zeros. Digits "12300000"
      // with e -2 have five trailing zeros, so two can go, and the text is "0.00123" after
      // trimming. Otherwise the exponent form keeps the digits.
      if (zeros >= -e) {
        text[n++] = '0';
        text[n++] = '.';
        for (int i = 0; i < -e; ++i) text[n++] = '0';
        for (int i = 0; i < count + e; ++i) text[n++] = d[i];
      } else {
        exponential = true;
      }
    }
  } else {
    exponential = true;
  }
  if (exponential) {
    // Writing starts again behind the sign.
    n = start;
    text[n++] = d[0];
    text[n++] = '.';
    for (int i = 1; i < count; ++i) text[n++] = d[i];
  }
  while (n > start && text[n - 1] == '0') --n;
  // A point is not left bare at the end, so 5 is written "5.0".
  if (text[n - 1] == '.') text[n++] = '0';
  text[n] = 0;
  if (exponential) {
    char exponent[16];
    // The exponent form has one digit before the point, so the exponent is one less than e: 20
    // becomes "E+19".
    int x = e - 1;
    int xl = snprintf(exponent, sizeof exponent, "E%c%d", x < 0 ? '-' : '+', x < 0 ? -x : x);
    SQLLEN room = cbOut - 1 - xl;
    // The mantissa is shortened so that the exponent survives: with cbOut 10 and "E+19" five
    // characters remain, and "1.2345678" becomes "1.234E+19". The digits are cut, not rounded.
    // Without room for one character nothing is cut, and the caller refuses the value because
    // minLen is then the whole length.
    if (n > room && room >= 1) n = static_cast<int>(room);
    memcpy(text + n, exponent, static_cast<size_t>(xl) + 1);
    n += xl;
    *minLen = n;
  }
  return 0;
}

char* SizeToFit(char* text, SQLLEN cbOut, int* fractionLost) {
  if (fractionLost) *fractionLost = 0;
  SQLLEN length = static_cast<SQLLEN>(strlen(text));
  // Decided before the text is trimmed: a value such as ".5" whose buffer holds just one character
  // and the 0 (or "-.5" with one character more) is shown as "0".
  bool belowOne = (cbOut <= 2 && text[0] == '.') || (cbOut <= 3 && text[0] == '-' && text[1] == '.');
  // Only zeros behind a point go; an integer or an exponent keeps its digits.
  if (strchr(text, '.') && !strchr(text, 'E')) {
    while (length > 0 && length >= cbOut && text[length - 1] == '0') text[--length] = 0;
    // The point goes once it has become the last character. With cbOut 5, "12.500" stops at
    // "12.5", which fits; other digits than 0 are left for the caller to cut.
    if (length > 0 && text[length - 1] == '.' && length - 1 < cbOut) text[--length] = 0;
  }
  if (belowOne) {
    // Replacing the text by "0" loses its digits; the flag is raised when one of them was not 0.
    for (const char* p = text; *p; ++p)
      if (*p >= '1' && *p <= '9' && fractionLost) *fractionLost = 1;
    text[0] = '0';
    text[1] = 0;
  }
  return text;
}

uint16_t ConvertToChar(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                       int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  uint16_t id = 0;
  int minLen = 0;
  char work[256];
  char regionalText[256];
  const char* text = work;
  // full is the length of the finished text, and minLen the fewest characters that must fit for
  // the value to keep its meaning. Text shorter than full but not than minLen is cut with a
  // message; below minLen the conversion fails.
  SQLLEN full = 0;
  bool regional = fTypeOut == CT_REGIONAL_CHAR;
  bool plain = fTypeOut == SQL_C_CHAR || fTypeOut == SQL_C_WCHAR;
  int reformat = 0;  // 1 number, 2 currency
  char* out = static_cast<char*>(lpOut);
  if (fTypeIn == SQL_C_BINARY) {
    const unsigned char* in = static_cast<const unsigned char*>(lpIn);
    SQLLEN digits = 2 * cbIn;
    *lpcbOutUsed = digits;
    if (!out) return 0;
    if (digits > cbOut - 1) {
      digits = cbOut - 1 > 0 ? cbOut - 1 : 0;
      // Rounded down to whole bytes: 3 bytes in a buffer of 6 leave room for 5 characters, so 4
      // are written, and the third byte decides between lost data and lost padding.
      digits &= ~static_cast<SQLLEN>(1);
      id = CheckTrailingZeros(in, digits / 2, cbIn) ? kCvtTruncated : kCvtPaddingTruncated;
    }
    for (SQLLEN i = 0; i < digits / 2; ++i) {
      out[2 * i] = HexToChar(in[i] >> 4);
      out[2 * i + 1] = HexToChar(in[i]);
    }
    if (cbOut != 0) out[digits] = 0;
    return id;
  }
  if (cvt::isInteger(fTypeIn) || fTypeIn == SQL_C_BIT) {
    bool isUnsigned = false;
    int64_t v = cvt::readInteger(lpIn, fTypeIn, &isUnsigned);
    if (fTypeIn == SQL_C_BIT && v > 1) return kCvtInvalidValue;
    if (fTypeIn == SQL_C_SBIGINT || fTypeIn == SQL_BIGINT || fTypeIn == SQL_C_UBIGINT)
      full = BigintToChar(&v, work, 0, fTypeIn == SQL_C_UBIGINT);
    else
      full = BigintToChar(&v, work, 0, isUnsigned);  // no formatted printing: parameter arrays write one per value
    // An integer may not lose a digit, so its whole text must fit.
    minLen = static_cast<int>(full);
    if (fTypeIn != SQL_C_BIT) reformat = 1;
  } else {
    switch (fTypeIn) {
      case SQL_C_CHAR:
        // Character input is used where it lies, without a copy in work, and has no least length,
        // so it can be cut anywhere.
        text = static_cast<const char*>(lpIn);
        full = cbIn;
        break;
      case SQL_C_NUMERIC: {
        if (!numerictostring(static_cast<const SQL_NUMERIC_STRUCT*>(lpIn), work, 200, scale)) return kCvtOutOfRange;
        const char* point = strchr(work, '.');
        // Digits behind the point may go, but the part before it, sign included, must fit. A text
        // that starts with the point still needs one character.
        minLen = point ? (point == work ? 1 : static_cast<int>(point - work)) : static_cast<int>(strlen(work));
        // Shortening is left out when there is no output buffer, so that a request for the length
        // gets the complete one.
        if (static_cast<SQLLEN>(strlen(work)) >= cbOut && out) {
          int lost = 0;
          SizeToFit(work, cbOut, &lost);
          if (lost) id = kCvtFractionTruncated;
        }
        full = static_cast<SQLLEN>(strlen(work));
        reformat = 1;
        break;
      }
      case SQL_C_FLOAT:
      case SQL_C_DOUBLE: {
        double v;
        int digits = 17;
        v = cvt::readReal(lpIn, fTypeIn);
        if (fTypeIn == SQL_C_FLOAT) {
          double m = v < 0 ? -v : v;
          // The largest and smallest normal float values get ten digits unless the output is plain
          // character text; other floats get eight, doubles seventeen.
          digits = fTypeOut != SQL_C_CHAR && (m == 3.4028234663852886e38 || m == 1.1754943508222875e-38) ? 10 : 8;
        }
        if (DoubleToChar(v, work, digits, cbOut, &minLen)) return kCvtOutOfRange;
        if (static_cast<SQLLEN>(strlen(work)) >= cbOut && out) SizeToFit(work, cbOut);
        full = static_cast<SQLLEN>(strlen(work));
        // Text with an exponent is not handed to the regional number formatting below.
        if (!strchr(work, 'E')) reformat = 1;
        break;
      }
      case CT_SERVER_MONEY: {
        int64_t count = cvt::moneyCount(lpIn, cbIn);
        full = BigintToChar(&count, work, 4, 0);
        // The text ends in a point and four digits, so five characters less is the integer part:
        // "12.3456" needs 2, and ".0005" still needs 1.
        minLen = full - 5 > 1 ? static_cast<int>(full - 5) : 1;
        if (full >= cbOut && out) {
          SizeToFit(work, cbOut);
          full = static_cast<SQLLEN>(strlen(work));
        }
        reformat = 2;
        break;
      }
      case SQL_C_GUID:
        full = guidText(lpIn, work);
        // A GUID is written whole or not at all.
        minLen = 36;
        break;
      case SQL_C_DATE:
      case SQL_C_TIME: {
        // Year, month, day or hour, minute, second: three 16-bit fields.
        uint16_t f[3];
        memcpy(f, lpIn, sizeof f);
        bool date = fTypeIn == SQL_C_DATE;
        char format[64];
        // Plain output uses the fixed patterns; other output uses a quoted literal from the
        // catalogue, which catalogueFormat replaces by the built-in one if its conversions do not
        // match the three arguments.
        const char* pattern = plain ? (date ? kDateFormat : kTimeFormat)
                                    : catalogueFormat(connection, date ? 456 : 457, format, sizeof format,
                                                      date ? "duu" : "uuu", date ? kDateLiteral : kTimeLiteral);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (date)
          full = snprintf(work, sizeof work, pattern, static_cast<int16_t>(f[0]), f[1], f[2]);
        else
          full = snprintf(work, sizeof work, pattern, f[0], f[1], f[2]);
#pragma GCC diagnostic pop
        minLen = date ? 10 : 8;
        break;
      }
      case SQL_C_TIMESTAMP:
      case CT_SERVER_DATETIME: {
        SQL_TIMESTAMP_STRUCT ts;
        if (fTypeIn == CT_SERVER_DATETIME) {
          ServerDateTime sv = cvt::readServerDateTime(lpIn, cbIn);
          if (!regional) {
            if (ConvertDateTime(&sv, 1, work)) return kCvtInvalidValue;
            // The 4-byte form ends after the seconds: 19 characters hold the date, a blank and the
            // time.
            if (cbIn == 4) work[19] = 0;
            full = static_cast<SQLLEN>(strlen(work));
            // Fraction digits may be cut off, but date and time to the second must fit.
            minLen = 19;
            break;
          }
          if (ConvertDateTime(&sv, 0, &ts)) return kCvtInvalidValue;
        } else {
          memcpy(&ts, lpIn, sizeof ts);
        }
        if (regional) {
          SYSTEMTIME st{static_cast<uint16_t>(ts.year), ts.month, 0, ts.day, ts.hour, ts.minute, ts.second,
                        static_cast<uint16_t>(ts.fraction / 1000000)};
          int n = GetDateFormatA(0, 0, &st, nullptr, work, 64);
          if (n <= 0) return kCvtOutOfRange;
          // The date's length counts its terminating 0, which becomes the blank before the time. A
          // date with n 9 and a time with m 11 therefore give 9 + 11 - 1 = 19 characters.
          work[n - 1] = ' ';
          int m = GetTimeFormatA(0, 0, &st, nullptr, work + n, 64);
          if (m <= 0) return kCvtOutOfRange;
          full = n + m - 1;
          minLen = 0;
          break;
        }
        const char* f = plain ? BuiltInTextOf(424) : BuiltInTextOf(458);
        // The text shows milliseconds, so a fraction of 123456789 prints 123 and the rest is
        // reported as truncated.
        if (ts.fraction % 1000000 != 0) id = kCvtFractionTruncated;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        full = snprintf(work, sizeof work, f, ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second,
                        static_cast<unsigned long>(ts.fraction / 1000000));
#pragma GCC diagnostic pop
        minLen = 19;
        break;
      }
      default:
        if (!cvt::isInterval(fTypeIn)) return kCvtUnsupported;
        {
          IntervalRecord r = cvt::readInterval(lpIn, cbIn);
          uint16_t result = intervalText(connection, r, fTypeIn, plain, work, sizeof work);
          // An invalid interval ends here, while a truncated fraction goes on with its text and
          // keeps its message.
          if (result == kCvtInvalidValue) return result;
          id = result;
          full = static_cast<SQLLEN>(strlen(work));
          minLen = static_cast<int>(full);
        }
        break;
    }
  }
  // If the regional formatting fails, the plain text in work is used as it is. minLen keeps
  // describing the unformatted number.
  if (regional && reformat) {
    int n = reformat == 1 ? GetNumberFormatA(0, 0, work, nullptr, regionalText, 199 - static_cast<int>(full))
                          : GetCurrencyFormatA(0, 0, work, nullptr, regionalText, 199 - static_cast<int>(full));
    if (n > 0) {
      text = regionalText;
      full = n - 1;
    }
  }
  // Set before the range check, so a caller refused for too small a buffer still learns the
  // length.
  if (fTypeIn != SQL_C_CHAR) *lpcbOutUsed = full;
  if (!out) {
    // Only the length is asked for.
    *lpcbOutUsed = full;
    return id;
  }
  if (minLen != 0 && minLen > cbOut - 1) return kCvtOutOfRange;
  SQLLEN copy = full;
  if (full > cbOut - 1) {
    copy = cbOut - 1 > 0 ? cbOut - 1 : 0;
    // Replaces an earlier message about the fraction, as whole characters are now missing from the
    // end.
    id = kCvtTruncated;
    if (fTypeIn == SQL_C_CHAR &&
        !CheckTrailingChars(reinterpret_cast<const unsigned char*>(text), copy, full, ' '))
      id = kCvtPaddingTruncated;
  }
  if (cbOut > 0) {
    // Character input comes straight from the caller and may overlap the output, hence memmove.
    memmove(out, text, static_cast<size_t>(copy));
    out[copy] = 0;
  }
  // A cut value reports its whole length: applications size the next
  // buffer by it. (Character input keeps the length written: its callers
  // count the characters themselves.)
  *lpcbOutUsed = id == kCvtTruncated && fTypeIn != SQL_C_CHAR ? full : copy;
  return id;
}

uint16_t ConvertToWChar(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  if (fTypeIn == SQL_C_CHAR) {
    // Character input is refused here except for the empty string, which just needs its
    // terminating 0.
    if (cbIn != 0) return kCvtUnsupported;
    *lpcbOutUsed = 0;
    if (lpOut && cbOut >= 2) static_cast<uint16_t*>(lpOut)[0] = 0;
    return 0;
  }
  if (fTypeIn == SQL_C_WCHAR) return kCvtUnsupported;
  // cbOut counts bytes, while the scratch text needs one byte for each 16-bit unit of the output.
  SQLLEN room = lpOut ? cbOut / 2 : 0;
  char stack[256];
  char* scratch = stack;
  if (room > static_cast<SQLLEN>(sizeof stack)) {
    scratch = static_cast<char*>(SQLAllocateMemory(connection, static_cast<size_t>(room)));
    if (!scratch) return kCvtMemory;
  }
  // The narrow step has its own regional code; the other codes pass through and steer the format
  // of the text.
  int16_t handed = fTypeOut == CT_REGIONAL_WCHAR ? static_cast<int16_t>(CT_REGIONAL_CHAR) : fTypeOut;
  SQLLEN used = 0;
  uint16_t id = ConvertToChar(connection, lpIn, fTypeIn, cbIn, lpOut ? scratch : nullptr, handed, room, &used, scale);
  // These are the outcomes that leave a text behind; after others there is nothing to widen.
  if (id == 0 || id == kCvtTruncated || id == kCvtPaddingTruncated || id == kCvtFractionTruncated) {
    // A cut text holds room - 1 characters of its whole length.
    const SQLLEN whole = used;
    if (room >= 1 && used > room - 1) used = room - 1;
    if (room >= 1) {
      uint16_t* units = static_cast<uint16_t*>(lpOut);
      units[used] = 0;
      if (used > 0) {
        bool ascii = true;
        for (SQLLEN i = 0; i < used && ascii; ++i) ascii = static_cast<unsigned char>(scratch[i]) < 0x80;
        // Conversion text is ASCII but for character data: widen it
        // directly when the client code page keeps ASCII as it is.
        if (ascii && connection && connection->singleByteCodePages == 1) {
          for (SQLLEN i = 0; i < used; ++i) units[i] = static_cast<unsigned char>(scratch[i]);
        } else {
          UConverter* converter = connection ? connection->clientConverter : nullptr;
          int n = converter ? FastMultiByteToWideChar(connection, converter, scratch, static_cast<int>(used), units,
                                                      static_cast<int>(room))
                            : -1;
          // A failed widening replaces even a truncation message, since the output then holds no
          // usable text.
          if (n <= 0) id = CodePageFailure(connection);
          if (n >= 0 && n < room) units[n] = 0;
        }
      }
    }
    *lpcbOutUsed = 2 * (id == kCvtTruncated ? whole : used);
  } else {
    *lpcbOutUsed = cbOut;
  }
  if (scratch != stack) SQLFreeMemory(connection, scratch);
  return id;
}

uint16_t ConvertToBinary(const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut, int16_t, SQLLEN cbOut,
                         SQLLEN* lpcbOutUsed) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  // Text input is read as hex digits, two characters for a byte, so a wide pair takes 4 bytes of
  // input.
  SQLLEN length = fTypeIn == SQL_C_CHAR ? cbIn / 2 : fTypeIn == SQL_C_WCHAR ? cbIn / 4 : cbIn;
  *lpcbOutUsed = length;
  if (!lpOut) return 0;
  SQLLEN n = length < cbOut ? length : cbOut;
  unsigned char* out = static_cast<unsigned char*>(lpOut);
  if (fTypeIn == SQL_C_CHAR || fTypeIn == SQL_C_WCHAR) {
    const unsigned char* bytes = static_cast<const unsigned char*>(lpIn);
    for (SQLLEN i = 0; i < n; ++i) {
      int high, low;
      if (fTypeIn == SQL_C_CHAR) {
        high = hexValue(bytes[2 * i]);
        low = hexValue(bytes[2 * i + 1]);
      } else {
        uint16_t a, b;
        // Read through memcpy so that wide text at an odd address works.
        memcpy(&a, bytes + 4 * i, 2);
        memcpy(&b, bytes + 4 * i + 2, 2);
        high = hexValue(a);
        low = hexValue(b);
      }
      // The first character that is not a hex digit ends the conversion; bytes before it have
      // already been written.
      if (high < 0 || low < 0) return kCvtInvalidValue;
      out[i] = static_cast<unsigned char>(high << 4 | low);
    }
  } else {
    memmove(out, lpIn, static_cast<size_t>(n));
  }
  if (length <= cbOut) return 0;
  // What was left out decides the message: zero bytes, or '0' digits in text, count as padding and
  // everything else as lost data. Input of other types that does not fit is out of range.
  if (fTypeIn == SQL_C_BINARY)
    return CheckTrailingZeros(static_cast<const unsigned char*>(lpIn), cbOut, length) ? kCvtTruncated
                                                                                       : kCvtPaddingTruncated;
  if (fTypeIn == SQL_C_CHAR)
    return CheckTrailingChars(static_cast<const unsigned char*>(lpIn), 2 * cbOut, 2 * length, '0')
               ? kCvtTruncated
               : kCvtPaddingTruncated;
  if (fTypeIn == SQL_C_WCHAR) {
    const unsigned char* bytes = static_cast<const unsigned char*>(lpIn);
    // The index counts 16-bit units, two to an output byte, and so starts at 2 * cbOut.
    for (SQLLEN i = 2 * cbOut; i < 2 * length; ++i) {
      uint16_t u;
      memcpy(&u, bytes + 2 * i, 2);
      if (u != '0') return kCvtTruncated;
    }
    return kCvtPaddingTruncated;
  }
  return kCvtOutOfRange;
}

uint16_t ConvertToGuid(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                       int16_t, SQLLEN, SQLLEN* lpcbOutUsed) {
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  unsigned char local[16];
  // Without an output buffer the text is still parsed and judged, into the local array.
  unsigned char* out = lpOut ? static_cast<unsigned char*>(lpOut) : local;
  if (fTypeIn == SQL_C_GUID) {
    memcpy(out, lpIn, 16);
    *lpcbOutUsed = 16;
    return 0;
  }
  uint16_t wide[72];
  const uint16_t* units = nullptr;
  int n = 0;
  if (fTypeIn == SQL_C_CHAR) {
    int bytes = cbIn < 144 ? static_cast<int>(cbIn) : 144;
    n = bytes > 0 ? cvt::widen(connection, static_cast<const char*>(lpIn), bytes, wide, 72) : 0;
    // Empty input is an invalid value, while a failed translation is reported as a code page
    // matter.
    if (n <= 0) return bytes > 0 ? CodePageFailure(connection) : static_cast<uint16_t>(kCvtInvalidValue);
    units = wide;
  } else if (fTypeIn == SQL_C_WCHAR) {
    n = static_cast<int>(cbIn / 2);
    // Copied so that an odd address reads correctly.
    int take = n < 72 ? n : 72;
    memcpy(wide, lpIn, static_cast<size_t>(take) * 2);
    if (n > 72) {
      // Only blanks may follow a GUID; a longer text is read in place.
      units = nullptr;
    } else {
      units = wide;
    }
  } else {
    return kCvtUnsupported;
  }
  if (n < 36) return kCvtInvalidValue;
  uint16_t* copy = nullptr;
  if (!units) {
    // Reached by wide text of more than 72 units, which needs an aligned copy of its own because
    // wide cannot hold it.
    copy = static_cast<uint16_t*>(malloc(static_cast<size_t>(n) * 2));
    if (!copy) return kCvtMemory;
    memcpy(copy, lpIn, static_cast<size_t>(n) * 2);
    units = copy;
  }
  auto blanksFrom = [&](int from) {
    for (int i = from; i < n; ++i)
      if (units[i] != ' ') return false;
    return true;
  };
  const uint16_t* digits = nullptr;
  int offset = 0, length = 0;
  // Three forms are accepted: the GUID in braces, the escape {guid '...'}, and the bare 36
  // characters. Blanks may follow the first and the last.
  if (n >= 38 && units[0] == '{' && units[37] == '}') {
    if (blanksFrom(38)) digits = units + 1;
  } else if (GetLexToken(connection, units, n, &offset, &length) == kLexOther && units[offset] == '{') {
    int at = offset + length;
    int o = 0, l = 0;
    // Offsets come back relative to the text passed in, so at moves on by o + l after every token.
    // Setting the 0x20 bit makes the keyword match in either case.
    if (GetLexToken(connection, units + at, n - at, &o, &l) == kLexWord && l == 4 &&
        (units[at + o] | 0x20) == 'g' && (units[at + o + 1] | 0x20) == 'u' && (units[at + o + 2] | 0x20) == 'i' &&
        (units[at + o + 3] | 0x20) == 'd') {
      at += o + l;
      const uint16_t* quoted = nullptr;
      if (GetLexToken(connection, units + at, n - at, &o, &l) == kLexWord && l >= 38 && units[at + o] == '\'' &&
          (l != 38 || units[at + o + 37] == '\''))
        quoted = units + at + o + 1;
      at += o + l;
      if (quoted && GetLexToken(connection, units + at, n - at, &o, &l) == kLexOther && units[at + o] == '}') {
        at += o + l;
        // The escape counts when nothing but the end follows the closing brace.
        if (GetLexToken(connection, units + at, n - at, &o, &l) == kLexEnd) digits = quoted;
      }
    }
  } else if (blanksFrom(36)) {
    digits = units;
  }
  // Maps the byte order of the text to that of memory, where the first three fields are
  // little-endian: text starting "00112233-4455" is stored as 33 22 11 00 55 44. The last eight
  // bytes keep their order.
  static const unsigned char GUIDposition[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  uint16_t id = digits ? 0 : kCvtInvalidValue;
  unsigned char value[16];
  for (int i = 0, b = 0; digits && i < 36 && id == 0;) {
    // The four dashes must be at these places; between them the digits are taken in pairs.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (digits[i] != '-') id = kCvtInvalidValue;
      ++i;
      continue;
    }
    int high = hexValue(digits[i]), low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) {
      id = kCvtInvalidValue;
      break;
    }
    value[GUIDposition[b++]] = static_cast<unsigned char>(high << 4 | low);
    i += 2;
  }
  // Freed after the parse, because digits may point into the copy.
  free(copy);
  if (id) return id;
  // The output is written once the whole text has proved valid, so a failure leaves the caller's
  // buffer as it was.
  memcpy(out, value, 16);
  *lpcbOutUsed = 16;
  return 0;
}

void DumpConvertOutput(const void* lpOut, int16_t fTypeOut, SQLLEN cbOut, const SQLLEN* lpcbOutUsed) {
  SQLLEN used = lpcbOutUsed ? *lpcbOutUsed : 0;
  printf("UxDebug: Convert(): lpOut=%p, fTypeOut=%hd, cbOut=%d, *lpcbOutUsed=%d\n", lpOut, fTypeOut,
         static_cast<int>(cbOut), static_cast<int>(used));
  // The reported length can exceed the buffer when a value was cut, so the dump stops at the
  // smaller of the two.
  SQLLEN count = cbOut < used ? cbOut : used;
  if (lpOut && count > 0) {
    dumpBytes("UxDebug: Convert(): *lpOut:", lpOut, count);
    printf("\n");
  }
  fflush(stdout);
}

uint16_t Convert(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                 int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale) {
  bool debug = connection && connection->uxDebugging;
  if (debug) {
    printf("UxDebug: Convert(): lpIn=%p, fTypeIn=%hd, cbIn=%d, fTypeOut=%hd\n", lpIn, fTypeIn, static_cast<int>(cbIn),
           fTypeOut);
    fflush(stdout);
  }
  SQLLEN localUsed = 0;
  if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
  // A null-terminated input is measured here, so the converters receive a real byte count; for
  // wide text that is twice the units.
  if (cbIn == SQL_NTS) {
    if (fTypeIn == SQL_C_WCHAR) {
      const unsigned char* p = static_cast<const unsigned char*>(lpIn);
      SQLLEN units = 0;
      for (;; ++units) {
        uint16_t u;
        memcpy(&u, p + 2 * units, 2);
        if (!u) break;
      }
      cbIn = 2 * units;
    } else {
      cbIn = static_cast<SQLLEN>(strlen(static_cast<const char*>(lpIn)));
    }
  }
  // Other negative lengths are refused before a converter can use one as a size.
  if (cbIn < 0) return kCvtInvalidValue;
  if (!lpOut) cbOut = 0;
  // A default input type follows from the output type and the other way round, and the input is
  // settled first. With SQL_C_TINYINT (-6) as output, for example, the input is read as -28, the
  // unsigned form.
  if (fTypeIn == SQL_C_DEFAULT) fTypeIn = defaultType(fTypeOut);
  if (fTypeOut == SQL_C_DEFAULT) fTypeOut = defaultType(fTypeIn);
  int16_t handed = fTypeOut;
  // Codes above SQL_C_DEFAULT ask for wide text and carry a second code on top of
  // CT_WIDE_TEXT_BASE. The dispatch goes by SQL_C_WCHAR, while the inner code travels on and lets
  // ConvertToChar choose between plain and other formats.
  if (fTypeOut > SQL_C_DEFAULT) {
    handed = static_cast<int16_t>(fTypeOut - CT_WIDE_TEXT_BASE);
    fTypeOut = SQL_C_WCHAR;
  }
  if (debug) {
    dumpBytes("UxDebug: Convert(): *lpIn:", lpIn, cbIn);
    fflush(stdout);
  }
  uint16_t id;
  switch (fTypeOut) {
    case SQL_C_CHAR:
    case CT_REGIONAL_CHAR:
      id = ConvertToChar(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      break;
    case SQL_C_WCHAR:
    case CT_REGIONAL_WCHAR:
      id = ConvertToWChar(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      break;
    case SQL_C_BINARY:
      id = ConvertToBinary(lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed);
      break;
    case SQL_C_GUID:
      id = ConvertToGuid(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed);
      break;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
    case CT_SERVER_DATETIME:
      id = ConvertToDateTime(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed);
      break;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      id = ConvertToFloat(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      break;
    case SQL_C_NUMERIC:
      id = ConvertToNumeric(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      break;
    case CT_SERVER_MONEY:
      id = ConvertToMoney(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      break;
    default:
      // Integer and interval codes are recognised by range helpers rather than listed; a code that
      // neither helper knows is unsupported.
      if (cvt::isInteger(fTypeOut) || fTypeOut == SQL_C_BIT) {
        id = ConvertToFixed(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      } else if (cvt::isInterval(fTypeOut)) {
        id = ConvertToInterval(connection, lpIn, fTypeIn, cbIn, lpOut, handed, cbOut, lpcbOutUsed, scale);
      } else {
        return kCvtUnsupported;
      }
      break;
  }
  if (debug) DumpConvertOutput(lpOut, fTypeOut, cbOut, lpcbOutUsed);
  return id;
}

uint16_t ConvertFromServer(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                           int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed) {
  if ((fTypeOut == SQL_C_WCHAR || fTypeOut == CT_REGIONAL_WCHAR) && connection &&
      connection->appWcharForm == kWcharUtf8 && lpOut && cbOut > 0) {
    SQLLEN localUsed = 0;
    if (!lpcbOutUsed) lpcbOutUsed = &localUsed;
    // Room for cbOut units is enough: a UTF-16 unit yields at least one byte of UTF-8, so the
    // output fills up no later than the scratch.
    uint16_t* scratch = static_cast<uint16_t*>(SQLAllocateMemory(connection, static_cast<size_t>(2 * cbOut)));
    if (!scratch) return kCvtPosted;
    SQLLEN wideBytes = 0;
    uint16_t id =
        Convert(connection, lpIn, fTypeIn, cbIn, scratch, fTypeOut, 2 * cbOut, &wideBytes, SCALE_NOT_GIVEN);
    // The wide length may be that of the uncut value, so it is limited to what the scratch holds
    // before its terminating 0.
    SQLLEN shown = wideBytes < 2 * cbOut - 2 ? wideBytes : 2 * cbOut - 2;
    char* out = static_cast<char*>(lpOut);
    long written = 0;
    bool converted = id == 0 || id == kCvtTruncated || id == kCvtPaddingTruncated || id == kCvtFractionTruncated;
    if (converted && shown > 0 && connection->utf8Converter) {
      convertToAnsi(connection, nullptr, connection->utf8Converter, scratch, static_cast<long>(shown), &out,
                    static_cast<long>(cbOut - 1), &written, 0, 1);
      if (written > cbOut - 1) {
        // Cut: a character whose bytes did not all fit goes.
        written = static_cast<long>(cbOut - 1);
        long lead = written - 1;
        while (lead > 0 && (static_cast<unsigned char>(out[lead]) & 0xC0) == 0x80) --lead;
        unsigned char first = lead >= 0 ? static_cast<unsigned char>(out[lead]) : 0;
        // The first byte tells how many bytes the character needs. With cbOut 5, "abc" and a
        // 2-byte character make 5 bytes for 4 places; the character would end at 5, so written
        // goes back to 3.
        long need = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
        if (lead >= 0 && lead + need > written) written = lead;
      }
    }
    // After a failed conversion written is still 0, which leaves an empty string.
    out[written] = 0;
    *lpcbOutUsed = written;
    SQLFreeMemory(connection, scratch);
    return id;
  }
  return Convert(connection, lpIn, fTypeIn, cbIn, lpOut, fTypeOut, cbOut, lpcbOutUsed, SCALE_NOT_GIVEN);
}

// By code + 28: every code is its own default but the server's datetime
// (a timestamp), money (text) and SQL_C_TINYINT (unsigned).
const signed char rgbDefault2C[142] = {
    -28, -27, -26, -25, -24, -23, -22, -21, -20, -19, -18, -17, -16, -15, -14, 11,
    1, -11, -10, -9, -8, -7, -28, -5, -4, -3, -2, -1, 0, 1, 2, 3,
    4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
    20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
    36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
    52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67,
    68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83,
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99,
    100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113,
};

}  // namespace tdsw
