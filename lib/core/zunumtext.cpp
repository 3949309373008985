/*
 * Turns integers into decimal text and decimal text into integers, for 8-bit and UTF-16
 * characters. Writers take their digits from digitsOf. Parsers run parse16 or parse8 to collect a
 * sign and a 64-bit magnitude, then let fits check the target's range before anything is stored.
 * The two parsers accept different syntax, and the arguments each convert overload passes decide
 * how signs are treated, where an overflow is noticed and which part of the text the error names.
 */
#include "zunumtext.h"

#include <unicode/uchar.h>

#include <cstring>

#include "zuchar.h"
#include "zuerror.h"
#include "zustring.h"
#include "zustringw.h"

namespace {
// ---- Integer to text -------------------------------------------------------

// Digits of v, least significant first, into tmp; returns their number.
inline unsigned digitsOf(uint64_t v, char tmp[20]) {
  // The body runs at least once, so 0 yields the digit '0'. UINT64_MAX has 20 digits, exactly the
  // size of tmp. The value 305 is stored as 5, 0, 3, which is why the callers copy backwards.
  unsigned n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  return n;
}

template <typename Ch>
uint16_t writeUnsigned(Ch* buf, ZUSIZE_T size, uint64_t v) {
  char tmp[20];
  unsigned n = digitsOf(v, tmp);
  if (n > size) return 0;
  for (unsigned i = 0; i < n; i++) buf[i] = static_cast<Ch>(tmp[n - 1 - i]);
  return static_cast<uint16_t>(n);
}

template <typename Ch>
uint16_t writeSigned(Ch* buf, ZUSIZE_T size, int64_t v) {
  if (v >= 0) return writeUnsigned(buf, size, static_cast<uint64_t>(v));
  // The magnitude of the most negative value is taken without overflow.
  uint64_t mag = 0 - static_cast<uint64_t>(v);
  char tmp[20];
  unsigned n = digitsOf(mag, tmp);
  // The test for size < 2 comes first because size - 1 would wrap for a size of 0; a sign and one
  // digit need two places anyway.
  if (size < 2 || n > size - 1) return 0;
  buf[0] = static_cast<Ch>('-');
  for (unsigned i = 0; i < n; i++) buf[1 + i] = static_cast<Ch>(tmp[n - 1 - i]);
  return static_cast<uint16_t>(n + 1);
}

// Expects n to be the length just written, so the NUL lands directly behind the text, or at the
// start when n is 0.
template <typename Ch>
uint16_t terminated(Ch* buf, uint16_t n) {
  buf[n] = 0;
  return n;
}

// ---- Text to integer ---------------------------------------------------------

enum ParseResult { kOk = 0, kRange = ZU_ERR_NUMBER_RANGE, kNotNumber = ZU_ERR_NOT_A_NUMBER };

// Sign and magnitude stay apart until the range is checked, because the two signs have different
// limits.
struct Parsed {
  bool negative = false;
  uint64_t magnitude = 0;
  ZUSIZE_T paramOffset = 0;  // where the parameter of an 8-bit error starts
};

// Adds digit d to v in an accumulator of `bits` bits; false on overflow.
inline bool accumulate(uint64_t* v, unsigned d, unsigned bits) {
  uint64_t max = bits == 64 ? UINT64_MAX : UINT32_MAX;
  // Tested before multiplying, since the product itself could wrap. With 32 bits and *v =
  // 429496729, digit 5 passes because (4294967295 - 5) / 10 is 429496729, while digit 6 gives
  // 429496728 and is refused.
  if (*v > (max - d) / 10) return false;
  *v = *v * 10 + d;
  return true;
}

// Two's complement reaches one further below zero: with max 127 a magnitude of 128 fits with a
// minus sign but not without one.
inline bool fits(const Parsed& p, bool isSigned, uint64_t max) {
  if (!isSigned) return p.magnitude <= max;
  return p.magnitude <= (p.negative ? max + 1 : max);
}

// A UTF-16 text; len of kNT marks a NUL-terminated one.
constexpr ZUSIZE_T kNT = 0xFFFFFFFFu;
struct Text16 {
  const unsigned short* p;
  ZUSIZE_T len;
  bool end(ZUSIZE_T i) const { return len == kNT ? !p[i] : i >= len; }
  // Surrogates are ruled out first because a single one is only half of a character.
  bool ws(ZUSIZE_T i) const { return !zuIsLeadSurrogate(p[i]) && !zuIsTrailSurrogate(p[i]) && u_isWhitespace(p[i]); }
};

ParseResult parse16(const Text16& t, bool isSigned, unsigned bits, Parsed* out) {
  ZUSIZE_T i = 0;
  // The steps after the minus sign are shared with unsigned texts, so " - 5" and "-+5" both give
  // -5. An unsigned " +5" is refused, because its blank is skipped only after the test for '+'.
  if (isSigned) {
    while (!t.end(i) && t.ws(i)) i++;
    if (!t.end(i) && t.p[i] == '-') {
      out->negative = true;
      i++;
    }
  }
  // The unsigned syntax: '+' only as its very first character.
  if (!t.end(i) && t.p[i] == '+') i++;
  while (!t.end(i) && t.ws(i)) i++;
  // The digits are counted because v is 0 both for "0" and for a text without digits.
  ZUSIZE_T digits = 0;
  uint64_t v = 0;
  // Overflow ends the parse at once, so a number that is too long is reported as out of range even
  // when letters follow it.
  for (; !t.end(i) && t.p[i] >= '0' && t.p[i] <= '9'; i++, digits++)
    if (!accumulate(&v, t.p[i] - '0', bits)) return kRange;
  if (!digits) return kNotNumber;
  while (!t.end(i) && t.ws(i)) i++;
  if (!t.end(i)) return kNotNumber;
  out->magnitude = v;
  return kOk;
}

// A counted text need not end in a NUL, so it is passed on together with its length.
void report16(ParseResult r, const Text16& t) {
  if (t.len == kNT)
    *addError(static_cast<uint16_t>(r)) << t.p;
  else
    *addError(static_cast<uint16_t>(r)) << ZuSubStringW(t.p, t.len);
}

// Parses into a target whose range is [-(max + 1), max] when signed, [0, max] otherwise.
template <typename T>
int parseInto16(const Text16& t, bool isSigned, unsigned bits, uint64_t max, T* out) {
  Parsed p;
  ParseResult r = parse16(t, isSigned, bits, &p);
  // The accumulator may be wider than the target: 70000 for a uint16_t passes the 32-bit parse and
  // is refused here against 65535.
  if (r == kOk && !fits(p, isSigned, max)) r = kRange;
  if (r != kOk) {
    report16(r, t);
    return 1;
  }
  *out = p.negative ? static_cast<T>(0 - p.magnitude) : static_cast<T>(p.magnitude);
  return 0;
}

// An 8-bit text; counted or NUL-terminated.
struct Text8 {
  const unsigned char* p;
  ZUSIZE_T len;
  bool nt;
  bool end(ZUSIZE_T i) const { return nt ? !p[i] : i >= len; }
  // Byte length of the white-space character at i, 0 when there is none.
  ZUSIZE_T ws(ZUSIZE_T i) const {
    // The end is tested first so that a counted text is not read past its length.
    if (end(i)) return 0;
    return zuWhiteSpaceSize(p + i, nt ? 8 : len - i);
  }
};

ParseResult parse8(const Text8& t, bool isSigned, bool minusIsError, unsigned bits, Parsed* out) {
  ZUSIZE_T i = 0, n;
  // With minusIsError the sign is looked for only to refuse it, and the offset moves behind it:
  // "-5" is reported as "5". Without either flag the '-' stops the parse further down and the
  // error names "-5".
  if (isSigned || minusIsError) {
    while ((n = t.ws(i))) i += n;
    if (!t.end(i) && t.p[i] == '-') {
      i++;
      if (minusIsError) {
        out->paramOffset = i;
        return kNotNumber;
      }
      out->negative = true;
    }
  }
  // Blanks and plus signs may alternate freely, so "+ + 7" gives 7. A minus sign is not taken
  // here, which makes "--5" no number.
  for (;;) {
    if ((n = t.ws(i))) {
      i += n;
    } else if (!t.end(i) && t.p[i] == '+') {
      i++;
    } else {
      break;
    }
  }
  // Set before the digits, so that an overflow or stray characters are reported from here on: "
  // 12x" is named as "12x".
  out->paramOffset = i;
  uint64_t v = 0;
  for (; !t.end(i) && t.p[i] >= '0' && t.p[i] <= '9'; i++)
    if (!accumulate(&v, t.p[i] - '0', bits)) return kRange;
  while ((n = t.ws(i))) i += n;
  // Digits are not counted, so a text that ends before any digit arrives here with v = 0 and
  // succeeds.
  if (!t.end(i)) return kNotNumber;
  out->magnitude = v;
  return kOk;
}

void report8(ParseResult r, const Text8& t, ZUSIZE_T from) {
  if (t.nt)
    *addError(static_cast<uint16_t>(r)) << (t.p + from);
  else
    *addError(static_cast<uint16_t>(r)) << ZuSubString(t.p + from, t.len - from);
}

// wholeTextOnRange: the range test follows a wider parse, and its error
// names the whole text; otherwise errors name the text from the digits on.
template <typename T>
int parseInto8(const Text8& t, bool isSigned, bool minusIsError, unsigned bits, uint64_t max, bool wholeTextOnRange,
               T* out) {
  Parsed p;
  ParseResult r = parse8(t, isSigned, minusIsError, bits, &p);
  if (r != kOk) {
    report8(r, t, p.paramOffset);
    return 1;
  }
  // With wholeTextOnRange, " 300" for a uint8_t is reported with its blank; without it, "
  // 3000000000" for an int32_t is reported from the 3 on.
  if (!fits(p, isSigned, max)) {
    report8(kRange, t, wholeTextOnRange ? 0 : p.paramOffset);
    return 1;
  }
  // Subtracting from 0 in unsigned arithmetic and then narrowing gives the negative value: a
  // magnitude of 128 becomes -128 in an int8_t.
  if (out) *out = p.negative ? static_cast<T>(0 - p.magnitude) : static_cast<T>(p.magnitude);
  return 0;
}

// The length of 0 is never looked at, because nt makes end() and ws() go by the NUL.
inline Text8 nt8(const unsigned char* p) { return {p, 0, true}; }
inline Text8 counted8(const unsigned char* p, uint16_t len) { return {p, len, false}; }
inline Text16 nt16(const unsigned short* p) { return {p, kNT}; }
// A counted length of kNT itself would read as NUL-terminated; no text is that long.
inline Text16 counted16(const unsigned short* p, ZUSIZE_T len) { return {p, len == kNT ? kNT - 1 : len}; }
}  // namespace

// ---- Integer to text -------------------------------------------------------

uint16_t convert(unsigned char* buf, ZUSIZE_T size, uint32_t value) { return writeUnsigned(buf, size, value); }
// The value widens to int64_t with its sign, so the most negative int32_t needs no special case.
uint16_t convert(unsigned char* buf, ZUSIZE_T size, int32_t value) { return writeSigned(buf, size, value); }
uint16_t convert(unsigned char* buf, ZUSIZE_T size, uint64_t value) { return writeUnsigned(buf, size, value); }
uint16_t convert(unsigned char* buf, ZUSIZE_T size, int64_t value) { return writeSigned(buf, size, value); }
uint16_t convert(unsigned short* buf, ZUSIZE_T size, uint32_t value) { return writeUnsigned(buf, size, value); }
uint16_t convert(unsigned short* buf, ZUSIZE_T size, int32_t value) { return writeSigned(buf, size, value); }
uint16_t convert(unsigned short* buf, ZUSIZE_T size, uint64_t value) { return writeUnsigned(buf, size, value); }
uint16_t convert(unsigned short* buf, ZUSIZE_T size, int64_t value) { return writeSigned(buf, size, value); }

// The 32 is only a nominal size above the 20 characters of the longest result, so the writer never
// refuses. The real buffer size is not checked; it is the caller's duty.
uint16_t convert(unsigned char* buf, uint64_t value) { return terminated(buf, writeUnsigned(buf, 32, value)); }
uint16_t convert(unsigned char* buf, int64_t value) { return terminated(buf, writeSigned(buf, 32, value)); }
uint16_t convert(unsigned short* buf, uint32_t value) { return terminated(buf, writeUnsigned(buf, 32, value)); }
uint16_t convert(unsigned short* buf, int32_t value) { return terminated(buf, writeSigned(buf, 32, value)); }
uint16_t convert(unsigned short* buf, uint64_t value) { return terminated(buf, writeUnsigned(buf, 32, value)); }
uint16_t convert(unsigned short* buf, int64_t value) { return terminated(buf, writeSigned(buf, 32, value)); }

uint16_t convert(unsigned char* buf, uint16_t width, uint64_t value, uint16_t leftJustify) {
  memset(buf, ' ', width);
  buf[width] = 0;
  unsigned field = width < 10 ? width : 10;
  // For width 12 and the value 345, right-justified, the field has 10 places and starts at buf +
  // 2; the digits then start 7 places further, at buf[9], and end at buf[11].
  unsigned char* f = leftJustify ? buf : buf + (width - field);
  char tmp[20];
  // The value 0 is given no digits, so its field stays blank.
  unsigned n = value ? digitsOf(value, tmp) : 0;
  if (n > field) {
    memset(f, '*', field);
    return 0;
  }
  // Right-justified digits end at the field's end; left-justified ones start at its start.
  unsigned char* d = leftJustify ? f : f + (field - n);
  for (unsigned i = 0; i < n; i++) d[i] = static_cast<unsigned char>(tmp[n - 1 - i]);
  return static_cast<uint16_t>(n);
}

uint16_t convert(unsigned char* buf, uint16_t width, int64_t value, uint16_t leftJustify) {
  if (value >= 0) return convert(buf, width, static_cast<uint64_t>(value), leftJustify);
  if (!width) {  // no room even for the sign
    buf[0] = 0;
    return 0;
  }
  buf[0] = ' ';
  // The magnitude gets the field from buf + 1 on, which leaves one place for the sign. For -5 in
  // width 4, right-justified, the inner call writes "  5" and returns 1, and the sign goes to
  // buf[2], giving "  -5".
  uint16_t n = convert(buf + 1, static_cast<uint16_t>(width - 1), 0 - static_cast<uint64_t>(value), leftJustify);
  // A left-justified sign has buf[0] to itself and is written even on overflow: -12345 in width 4
  // becomes "-***", but " ***" when right-justified.
  if (leftJustify)
    buf[0] = '-';
  else if (n)  // on overflow the sign would overwrite an asterisk
    buf[width - n - 1] = '-';
  return n;
}

// ---- Text to integer ---------------------------------------------------------

int convert(const unsigned short* text, uint64_t* out) { return parseInto16(nt16(text), false, 64, UINT64_MAX, out); }
int convert(const unsigned short* text, ZUSIZE_T len, uint64_t* out) {
  return parseInto16(counted16(text, len), false, 64, UINT64_MAX, out);
}
// INT64_MAX is the positive limit; fits adds one to it for negative texts.
int convert(const unsigned short* text, int64_t* out) { return parseInto16(nt16(text), true, 64, INT64_MAX, out); }
int convert(const unsigned short* text, ZUSIZE_T len, int64_t* out) {
  return parseInto16(counted16(text, len), true, 64, INT64_MAX, out);
}
int convert(const unsigned short* text, uint32_t* out) { return parseInto16(nt16(text), false, 32, UINT32_MAX, out); }
int convert(const unsigned short* text, ZUSIZE_T len, uint32_t* out) {
  return parseInto16(counted16(text, len), false, 32, UINT32_MAX, out);
}
int convert(const unsigned short* text, int32_t* out) { return parseInto16(nt16(text), true, 32, INT32_MAX, out); }
int convert(const unsigned short* text, ZUSIZE_T len, int32_t* out) {
  return parseInto16(counted16(text, len), true, 32, INT32_MAX, out);
}
int convert(const unsigned short* text, uint16_t* out) { return parseInto16(nt16(text), false, 32, UINT16_MAX, out); }
int convert(const unsigned short* text, ZUSIZE_T len, uint16_t* out) {
  return parseInto16(counted16(text, len), false, 32, UINT16_MAX, out);
}

int convert(const unsigned char* text, uint64_t* out) {
  return parseInto8(nt8(text), false, false, 64, UINT64_MAX, false, out);
}
int convert(const unsigned char* text, int64_t* out) {
  return parseInto8(nt8(text), true, false, 64, INT64_MAX, false, out);
}
int convert(const unsigned char* text, int32_t* out) {
  return parseInto8(nt8(text), true, false, 64, INT32_MAX, false, out);
}
// The only overload that sets minusIsError.
int convert(const unsigned char* text, uint32_t* out) {
  return parseInto8(nt8(text), false, true, 64, UINT32_MAX, false, out);
}
// Narrow targets are parsed with 64 bits and tested afterwards, so " 70000" is named whole. A
// number beyond 64 bits already fails in the parse and is named from its first digit.
int convert(const unsigned char* text, uint16_t* out) {
  return parseInto8(nt8(text), false, false, 64, UINT16_MAX, true, out);
}
int convert(const unsigned char* text, int16_t* out) {
  return parseInto8(nt8(text), true, false, 64, INT16_MAX, true, out);
}
int convert(const unsigned char* text, uint8_t* out) {
  return parseInto8(nt8(text), false, false, 64, UINT8_MAX, true, out);
}
int convert(const unsigned char* text, int8_t* out) {
  return parseInto8(nt8(text), true, false, 64, INT8_MAX, true, out);
}
int convert(const unsigned char* text, uint16_t len, uint64_t* out) {
  return parseInto8(counted8(text, len), false, false, 64, UINT64_MAX, false, out);
}
int convert(const unsigned char* text, uint16_t len, int64_t* out) {
  return parseInto8(counted8(text, len), true, false, 64, INT64_MAX, false, out);
}
int convert(const unsigned char* text, uint16_t len, uint32_t* out) {
  return parseInto8(counted8(text, len), false, false, 32, UINT32_MAX, false, out);
}
int convert(const unsigned char* text, uint16_t len, int32_t* out) {
  return parseInto8(counted8(text, len), true, false, 32, INT32_MAX, false, out);
}
// The 32-bit accumulator shifts that border: " 5000000000" overflows in the parse here and is
// named without its blank, while the NUL-terminated overload names the whole text.
int convert(const unsigned char* text, uint16_t len, uint16_t* out) {
  return parseInto8(counted8(text, len), false, false, 32, UINT16_MAX, true, out);
}
int convert(const unsigned char* text, uint16_t len, int16_t* out) {
  return parseInto8(counted8(text, len), true, false, 32, INT16_MAX, true, out);
}
