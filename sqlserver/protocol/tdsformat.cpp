/*
 * Supplies conversion, comparison and formatting routines under Windows and C runtime names, for
 * 8-bit text and 16-bit units. The routines share no state of their own and can be called in any
 * order; GetCurrencyFormatA builds on GetNumberFormatA, and wtprintf on two local helpers. Several
 * write to a caller's buffer without being told its size, so the caller must know the longest
 * result. Number, currency, date and time layouts are fixed: the locale, flags and format
 * arguments have no effect.
 */
#include "tdsformat.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <string>

#include "tdsunistr.h"

namespace tdsw {

// Copies count bytes unchanged. memmove allows both pointers to name the same buffer, and no NUL
// is added beyond what count covers.
int CharToOemBuff(const char* source, char* destination, uint32_t count) {
  memmove(destination, source, count);
  return 1;
}

int OemToCharBuff(const char* source, char* destination, uint32_t count) {
  memmove(destination, source, count);
  return 1;
}

int GetLastError() { return errno; }

// Hexadecimal shows the unsigned bit pattern with a 0x prefix, so -1 appears as a row of f digits.
// With a 64-bit long the buffer needs 21 bytes: a sign, 19 digits and the NUL. Any other radix
// returns null and leaves the buffer untouched.
char* longtoa(long value, char* text, int radix) {
  if (radix == 10) {
    sprintf(text, "%ld", value);
  } else if (radix == 16) {
    sprintf(text, "0x%lx", static_cast<unsigned long>(value));
  } else {
    return nullptr;
  }
  return text;
}

char* ulongtoa(unsigned long value, char* text, int radix) {
  if (radix == 10) {
    sprintf(text, "%lu", value);
  } else if (radix == 16) {
    sprintf(text, "0x%lx", value);
  } else {
    return nullptr;
  }
  return text;
}

uint16_t* itow(int32_t value, uint16_t* text, int radix) {
  unictfrm_IntToStr(text, 100, value, radix);
  return text;
}

long wcsToInt(const uint16_t* text) {
  // Starts at 0 so the result is defined even if the parser stores nothing.
  long value = 0;
  unictfrm_StrToInt(&value, text, 10);
  return value;
}

// Swaps in place from both ends; a middle byte stays put and empty text is left as it is. It works
// on bytes, so multi-byte characters do not survive.
char* strrev(char* text) {
  size_t n = strlen(text);
  for (size_t i = 0; i < n / 2; ++i) {
    char c = text[i];
    text[i] = text[n - 1 - i];
    text[n - 1 - i] = c;
  }
  return text;
}

double copysign(double x, double y) {
  double magnitude = x < 0 ? -x : x;
  return y < 0 ? -magnitude : magnitude;
}

// Null sorts before any text and two nulls are equal. The unsigned char casts matter because
// tolower is undefined for negative values other than EOF.
int stricmp(const char* a, const char* b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (;; ++a, ++b) {
    int ca = tolower(static_cast<unsigned char>(*a));
    int cb = tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
}

int wcsicmp(const uint16_t* a, const uint16_t* b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (;; ++a, ++b) {
    int ca = unictfrm_ToLower(*a);
    int cb = unictfrm_ToLower(*b);
    if (ca != cb) return ca - cb;
    if (!ca) return 0;
  }
}

int wcsnicmp(const uint16_t* a, const uint16_t* b, size_t count) {
  // A zero count is settled before the null checks, so even null arguments compare equal.
  if (count == 0) return 0;
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i] && unictfrm_ToUpper(a[i]) != unictfrm_ToUpper(b[i]))
      return static_cast<int>(unictfrm_ToLower(a[i])) - static_cast<int>(unictfrm_ToLower(b[i]));
    if (!a[i]) return 0;
  }
  return 0;
}

// The caller passes the keyword in both cases, so matching text needs no folding: "Tcp" matches
// "TCP" and "tcp" unit by unit. Both spellings must have the same length, since one index walks
// them together.
int strCmpCi(const uint16_t* text, const uint16_t* upper, const uint16_t* lower) {
  if (!text) return !upper ? 0 : (lower ? -1 : 0);
  if (!upper || !lower) return 1;
  for (size_t i = 0;; ++i) {
    uint16_t unit = text[i];
    if (unit == upper[i] || unit == lower[i]) {
      if (!unit) return 0;
      continue;
    }
    if (unit < upper[i]) return static_cast<int>(unit) - upper[i];
    if (unit > lower[i]) return static_cast<int>(unit) - lower[i];
    return static_cast<int>(unictfrm_ToLower(unit)) - upper[i];
  }
}

// Like strCmpCi, but 0 also means that the first count units matched, which makes it a prefix
// test.
int strCmpCiN(const uint16_t* text, const uint16_t* upper, const uint16_t* lower, size_t count) {
  if (count == 0) return 0;
  if (!text) return !upper ? 0 : (lower ? -1 : 0);
  if (!upper || !lower) return 1;
  for (size_t i = 0; i < count; ++i) {
    uint16_t unit = text[i];
    if (unit == upper[i] || unit == lower[i]) {
      if (!unit) return 0;
      continue;
    }
    return static_cast<int>(unictfrm_ToLower(unit)) - upper[i];
  }
  return 0;
}

// Yields digits and an exponent for the form 0.digits times ten to the exponent: 123.456 with
// count 4 prints as +1.235E+02 and gives "1235" and 3. The digits buffer needs count + 1 bytes.
// Infinity and NaN contain no digits, so they give an empty string and exponent 1.
int DoubleToString(double value, char* digits, int count, int* exponent, int* negative) {
  if (!digits || !exponent || !negative || count < 1) return 22;
  // Sign, point, "E", exponent sign and up to four exponent digits.
  size_t room = static_cast<size_t>(count) + 10;
  // Conversions call this for every value: the usual digit counts need no
  // allocation.
  char local[64];
  char* scratch = room <= sizeof local ? local : static_cast<char*>(malloc(room));
  if (!scratch) return 12;
  // The plus flag forces a sign, so the number starts at scratch[1] for either sign.
  snprintf(scratch, room, "%+#.*E", count - 1, value);
  *negative = scratch[0] == '-';
  size_t n = 0;
  const char* p = scratch + 1;
  for (; *p && *p != 'E'; ++p) {
    // Keeping only digits drops the decimal point, whatever character the locale uses for it.
    if (isdigit(static_cast<unsigned char>(*p))) digits[n++] = *p;
  }
  digits[n] = '\0';
  *exponent = (*p == 'E' ? atoi(p + 1) : 0) + 1;
  if (scratch != local) free(scratch);
  return 0;
}

namespace {
void appendUnits(std::u16string& out, const uint16_t* from, const uint16_t* to) {
  for (; from < to; ++from) out.push_back(static_cast<char16_t>(*from));
}

const uint16_t* nextPercent(const uint16_t* p) {
  while (*p && *p != '%') ++p;
  return p;
}
}  // namespace

// Builds the whole result in out first, so a failure returns 0 with destination untouched. %s
// takes 16-bit text, with null printing nothing, and integer conversions take 32 bits. The return
// value excludes the NUL, and destination must have room for the complete text.
int wtprintf(uint16_t* destination, const uint16_t* format, ...) {
  if (!destination || !format) return 0;
  va_list args;
  va_start(args, format);
  std::u16string out;
  const uint16_t* p = nextPercent(format);
  appendUnits(out, format, p);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* ascii = nullptr;
  bool failed = false;
  while (*p && !failed) {
    if (p[1] == 's' || p[1] == '%') {
      if (p[1] == 's') {
        const uint16_t* text = va_arg(args, const uint16_t*);
        if (text) appendUnits(out, text, text + unistrlen(text));
      } else {
        out.push_back(u'%');
      }
      const uint16_t* end = nextPercent(p + 2);
      appendUnits(out, p + 2, end);
      p = end;
      continue;
    }
    // A segment runs from one percent sign to just before the next, so it holds at most one
    // conversion plus the literal text behind it, and one argument is enough for snprintf.
    const uint16_t* end = nextPercent(p + 1);
    bool consumes = false;
    // Only digits, points and l may stand between the percent sign and the conversion letter. Any
    // other segment, a lone trailing percent sign included, is printed literally and takes no
    // argument, so later arguments keep their places.
    for (const uint16_t* q = p + 1; q < end; ++q) {
      if ((*q >= '0' && *q <= '9') || *q == '.' || *q == 'l') continue;
      consumes = *q == 'd' || *q == 'i' || *q == 'u' || *q == 'x' || *q == 'X';
      break;
    }
    int32_t value = consumes ? va_arg(args, int32_t) : 1;
    // Opened on the first segment that needs it and reused, so formats with only %s never create a
    // converter.
    if (!ascii) ascii = ucnv_open("ASCII", &status);
    if (U_FAILURE(status)) {
      failed = true;
      break;
    }
    int32_t length = static_cast<int32_t>(end - p);
    std::string segment(static_cast<size_t>(2 * length) + 200, '\0');
    int32_t narrow = ucnv_fromUChars(ascii, &segment[0], static_cast<int32_t>(segment.size()), p, length, &status);
    if (U_FAILURE(status)) {
      failed = true;
      break;
    }
    segment.resize(static_cast<size_t>(narrow));
    // "l" widths would read a long: the argument is 32 bits.
    std::string conversion;
    // Only an l inside the conversion is removed: "%5ld left" becomes "%5d left", because the d
    // ends the conversion before the word starts.
    bool inConversion = true;
    for (size_t i = 0; i < segment.size(); ++i) {
      char c = segment[i];
      if (i > 0 && inConversion && !(c >= '0' && c <= '9') && c != '.' && c != 'l') inConversion = false;
      if (!(inConversion && c == 'l')) conversion.push_back(c);
    }
    std::string formatted(static_cast<size_t>(length) + 100, '\0');
    int written = consumes ? snprintf(&formatted[0], formatted.size(), conversion.c_str(), value)
                           : snprintf(&formatted[0], formatted.size(), "%s", conversion.c_str());
    if (written < 0) {
      failed = true;
      break;
    }
    // snprintf returns the length it wanted, not what it stored. An oversized width such as %500d
    // is therefore cut to the buffer less its NUL.
    formatted.resize(static_cast<size_t>(written) < formatted.size() ? static_cast<size_t>(written)
                                                                       : formatted.size() - 1);
    for (unsigned char c : formatted) out.push_back(static_cast<char16_t>(c));
    p = end;
  }
  va_end(args);
  if (ascii) ucnv_close(ascii);
  if (failed) return 0;
  for (size_t i = 0; i < out.size(); ++i) destination[i] = static_cast<uint16_t>(out[i]);
  destination[out.size()] = 0;
  return static_cast<int>(out.size());
}

// Rounds to two decimals, half away from zero, and groups by thousands: "1234.565" becomes
// "1,234.57" and empty text "0.00". The result counts the NUL, and malformed text gives -3.
int GetNumberFormatA(uint32_t, uint32_t, const char* value, const void*, char* destination, int) {
  if (!value || !destination) return -3;
  const char* p = value;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  std::string integer, fraction;
  bool point = false;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      (point ? fraction : integer).push_back(*p);
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      return -3;
    }
  }
  if (integer.empty()) integer = "0";
  // Must be read before the resize below drops the third decimal.
  bool roundUp = fraction.size() > 2 && fraction[2] >= '5';
  fraction.resize(2, '0');
  std::string digits = integer + fraction;
  if (roundUp) {
    // Carries through decimals and integer as one digit string: 999.995 becomes 99999, then
    // 100000, which splits into 1000 and 00.
    size_t i = digits.size();
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
        if (i == 0) {
          digits.insert(digits.begin(), '1');
          break;
        }
      } else {
        ++digits[i];
        break;
      }
    }
  }
  integer = digits.substr(0, digits.size() - 2);
  fraction = digits.substr(digits.size() - 2);
  std::string text = negative ? "-" : "";
  for (size_t i = 0; i < integer.size(); ++i) {
    if (i > 0 && (integer.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(integer[i]);
  }
  text += "." + fraction;
  memcpy(destination, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size() + 1);
}

int GetCurrencyFormatA(uint32_t locale, uint32_t flags, const char* value, const void* format, char* destination,
                       int room) {
  // The symbol, its NUL and the sign.
  if (room < 3 || !value || !destination) return -1;
  bool negative = *value == '-';
  char number[128];
  // The sign is taken off so that it can go before the symbol: "-5.5" becomes "-$5.50".
  std::string magnitude = negative ? value + 1 : value;
  // Keeps the result within number: 60 digits plus a carry make at most 61 digits, 20 commas,
  // ".00" and the NUL, 85 bytes in total.
  if (magnitude.size() > 60) return 0;
  int n = GetNumberFormatA(locale, flags, magnitude.c_str(), format, number, sizeof number);
  if (n <= 0) return 0;
  std::string text = std::string(negative ? "-" : "") + "$" + number;
  memcpy(destination, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size() + 1);
}

// Returns the length with its NUL, so "3/7/24" gives 7. If room is smaller it returns 0 and writes
// nothing.
int GetDateFormatA(uint32_t, uint32_t, const SYSTEMTIME* time, const char*, char* destination, int room) {
  char text[32];
  int n = snprintf(text, sizeof text, "%hu/%hu/%2hu", time->wMonth, time->wDay,
                   static_cast<unsigned short>(time->wYear % 100));
  if (room < n + 1) return 0;
  memcpy(destination, text, static_cast<size_t>(n) + 1);
  return n + 1;
}

int GetTimeFormatA(uint32_t, uint32_t, const SYSTEMTIME* time, const char*, char* destination, int room) {
  // Subtracting before the modulo keeps noon at 12 while 13 becomes 1.
  int hour = (static_cast<int>(time->wHour) - 1) % 12 + 1;
  char text[48];
  int n = snprintf(text, sizeof text, "%hu:%2hu:%2hu.%3hu %s", static_cast<unsigned short>(hour), time->wMinute,
                   time->wSecond, time->wMilliseconds, time->wHour < 12 ? "AM" : "PM");
  // Room for the text and its NUL.
  if (room < n + 1) return 0;
  memcpy(destination, text, static_cast<size_t>(n) + 1);
  return n + 1;
}

}  // namespace tdsw
