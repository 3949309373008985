/*
 * Steps through, classifies and changes the case of characters in 8-bit text and in UTF-16 text.
 * The 8-bit side handles bytes below 0x80 directly and decodes others through the C library in the
 * current locale, while the UTF-16 side joins surrogate pairs and asks ICU. Case mapping works in
 * place and never changes the length of a text: a mapped character that needs a different width is
 * left as it was. Backward steps in double-byte text first find a certain character border and
 * then walk forward from it.
 */
#include "zuchar.h"

#include <unicode/uchar.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

// The restartable conversions with a local state are used throughout: the
// plain mblen/mbtowc keep a hidden state shared by all threads.

int zuLeadByteSlow(const unsigned char* p) {
  // A locale whose characters are all single bytes has no lead bytes.
  if (MB_CUR_MAX == 1) return 0;
  mbstate_t st{};
  // True only when the two bytes at p form one complete character. The first bytes of a longer
  // character give the incomplete result and count as no lead byte.
  return mbrlen(reinterpret_cast<const char*>(p), 2, &st) == 2;
}

namespace {
inline size_t curMax() { return MB_CUR_MAX; }

// Decodes the character at p in the current locale from at most avail bytes.
// Returns its byte length, 0 when the bytes are no (complete) character.
inline size_t decode(const unsigned char* p, size_t avail, wchar_t* wc) {
  // The ASCII range skips the library call. A NUL byte gives length 0, the same result as an
  // invalid sequence, so callers need no test of their own for it.
  if (*p < 0x80) {
    *wc = *p;
    return *p ? 1 : 0;
  }
  mbstate_t st{};
  size_t n = mbrtowc(wc, reinterpret_cast<const char*>(p), avail, &st);
  // mbrtowc reports invalid and incomplete input as huge size_t values, which must not reach
  // callers that add the length to a pointer.
  return (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) ? 0 : n;
}

inline bool asciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }
// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61. The neighbours stay
// outside, as '@' gives 0x60 and '[' gives 0x7B.
inline bool asciiAlpha(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

// One mapped character written back only when its encoding has the same length.
inline void replaceChar(unsigned char* p, size_t n, wchar_t wc, bool upper) {
  uint32_t m = upper ? javaToUpper(static_cast<uint32_t>(wc)) : javaToLower(static_cast<uint32_t>(wc));
  if (m == static_cast<uint32_t>(wc)) return;
  char out[MB_LEN_MAX];
  mbstate_t st{};
  size_t k = wcrtomb(out, static_cast<wchar_t>(m), &st);
  if (k == n) memcpy(p, out, n);
}

inline unsigned char asciiCase(unsigned char b, bool upper) {
  if (upper) return (b >= 'a' && b <= 'z') ? b - 32 : b;
  return (b >= 'A' && b <= 'Z') ? b + 32 : b;
}

// The walk steps over each decoded character whole (not only over two-byte
// ones), so that the inner bytes of a longer character are never taken for
// characters of their own.
void mapCaseNT(unsigned char* p, bool upper) {
  if (!p) return;
  size_t maxLen = curMax();
  while (*p) {
    if (*p < 0x80) {
      *p = asciiCase(*p, upper);
      p++;
      continue;
    }
    wchar_t wc;
    size_t n = decode(p, maxLen, &wc);
    // An undecodable byte is kept, and the walk resumes at the next byte.
    if (!n) {
      p++;
      continue;
    }
    replaceChar(p, n, wc, upper);
    p += n;
  }
}

// The length alone ends the walk, so NUL bytes inside the text are passed over like other ASCII
// bytes.
void mapCaseCounted(unsigned char* p, ZUSIZE_T len, bool upper) {
  if (!p) return;
  unsigned char* end = p + len;
  size_t maxLen = curMax();
  while (p < end) {
    if (*p < 0x80) {
      *p = asciiCase(*p, upper);
      p++;
      continue;
    }
    size_t avail = static_cast<size_t>(end - p);
    if (avail > maxLen) avail = maxLen;
    wchar_t wc;
    mbstate_t st{};
    // decode is not used here because it merges the invalid and incomplete results, which need
    // different handling below.
    size_t n = mbrtowc(&wc, reinterpret_cast<const char*>(p), avail, &st);
    if (n == static_cast<size_t>(-2)) break;  // the character crosses the length
    if (n == static_cast<size_t>(-1) || n == 0) {
      p++;
      continue;
    }
    replaceChar(p, n, wc, upper);
    p += n;
  }
}

inline uint32_t codePointAt(const unsigned short* p, ZUSIZE_T* width) {
  // p[1] is read only after a lead surrogate, so in terminated text the access goes no further
  // than the terminator.
  if (zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1])) {
    *width = 2;
    return zuCombineSurrogates(p[0], p[1]);
  }
  *width = 1;
  return p[0];
}

// Maps one UTF-16 character in place; the pair or single unit keeps its width.
inline ZUSIZE_T mapUnit(unsigned short* p, ZUSIZE_T avail, bool upper) {
  if (avail >= 2 && zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1])) {
    UChar32 c = static_cast<UChar32>(zuCombineSurrogates(p[0], p[1]));
    UChar32 m = upper ? u_toupper(c) : u_tolower(c);
    // A mapping that left the supplementary range would need one unit instead of two and is not
    // applied.
    if (m != c && m >= 0x10000) {
      // 0xD7C0 is 0xD800 less 0x10000 >> 10, which saves subtracting 0x10000 first. Upper-casing
      // D801 DC28 (U+10428) gives U+10400, stored as D801 DC00.
      p[0] = static_cast<unsigned short>((m >> 10) + 0xD7C0);
      p[1] = static_cast<unsigned short>(0xDC00 + (m & 0x3FF));
    }
    return 2;
  }
  // A surrogate without its partner is no character and stays unchanged.
  if (!zuIsLeadSurrogate(p[0]) && !zuIsTrailSurrogate(p[0])) {
    UChar32 m = upper ? u_toupper(p[0]) : u_tolower(p[0]);
    if (m <= 0xFFFF) p[0] = static_cast<unsigned short>(m);
  }
  return 1;
}

void mapCaseW(unsigned short* p, bool upper) {
  if (!p) return;
  while (*p) {
    if (*p < 0x80) {
      if (upper ? (*p >= 'a' && *p <= 'z') : (*p >= 'A' && *p <= 'Z')) *p ^= 0x20;
      p++;
      continue;
    }
    // A unit before the terminator is offered alone, so the terminator is not taken for half of a
    // pair.
    p += mapUnit(p, p[1] ? 2 : 1, upper);
  }
}

void mapCaseW(unsigned short* p, ZUSIZE_T len, bool upper) {
  if (!p) return;
  for (ZUSIZE_T i = 0; i < len;) {
    if (p[i] < 0x80) {
      if (upper ? (p[i] >= 'a' && p[i] <= 'z') : (p[i] >= 'A' && p[i] <= 'Z')) p[i] ^= 0x20;
      i++;
      continue;
    }
    i += mapUnit(p + i, len - i, upper);
  }
}
}  // namespace

// ---- 8-bit -----------------------------------------------------------------

const unsigned char* zuCharPrev(const unsigned char* start, const unsigned char* pos, zuCPType cp) {
  if (pos <= start) return start;
  const unsigned char* p1 = pos - 1;
  if (cp == zuCPUTF8) {
    // Three-byte characters at most are recognised backwards.
    if (p1 == start || zuUTF8SizeByLead(*p1) > 1) return p1;
    if (zuUTF8SizeByLead(pos[-2]) > 1) return pos - 2;
    if (pos - 2 > start && zuUTF8SizeByLead(pos[-3]) > 1) return pos - 3;
    return p1;
  }
  // A byte below 0x80 is never a lead byte, so it always ends a character:
  // walk forward from behind the nearest such byte before p1.
  const unsigned char* q = p1;
  while (q > start && q[-1] >= 0x80) --q;
  // For the bytes 41 83 41 in a code page where 83 is a lead byte, pos behind the last byte gives
  // q at 83. The walk takes 83 41 as one character, and last ends at 83 and not at the final 41.
  const unsigned char* last = q;
  for (const unsigned char* p = q; p < pos;) {
    last = p;
    p += zuIsLeadByteWithin(p, static_cast<ZUSIZE_T>(pos - p)) ? 2 : 1;
  }
  return last;
}

ZUSIZE_T zuCharPrev(const unsigned char* text, ZUSIZE_T offset, zuCPType cp) {
  return static_cast<ZUSIZE_T>(zuCharPrev(text, text + offset, cp) - text);
}

// Walks from the start and looks one character ahead, so the result is the character whose
// successor is the terminator. Empty text returns its own start.
const unsigned char* zuCharLast(const unsigned char* text, zuCPType cp) {
  const unsigned char* p = text;
  if (!*p) return text;
  for (;;) {
    const unsigned char* q = p + zuCharSizeNT(p, cp);
    if (!*q) return p;
    p = q;
  }
}

// Returns the offset where the last character starts, and 0 for an empty text.
ZUSIZE_T zuCharLast(const unsigned char* text, ZUSIZE_T len, zuCPType cp) {
  ZUSIZE_T off = 0, last = 0;
  while (off < len) {
    last = off;
    off += zuCharSizeWithin(text + off, len - off, cp);
  }
  return last;
}

ZUSIZE_T zuCharLen(const unsigned char* text, zuCPType cp) {
  ZUSIZE_T n = 0;
  if (cp == zuCPUTF16) {
    for (;; n++) {
      unsigned short u;
      // Copied out bytewise because a byte pointer need not be aligned for 16-bit access. Units
      // are counted here, so a surrogate pair counts as two.
      memcpy(&u, text + 2 * static_cast<size_t>(n), 2);
      if (!u) return n;
    }
  }
  for (const unsigned char* p = text; *p; n++) p += zuCharSizeNT(p, cp);
  return n;
}

ZUSIZE_T zuCharLen(const unsigned char* text, ZUSIZE_T len, zuCPType cp) {
  // len is in bytes, so an odd last byte is not counted.
  if (cp == zuCPUTF16) return len / 2;
  ZUSIZE_T n = 0;
  for (ZUSIZE_T off = 0; off < len; n++) off += zuCharSizeWithin(text + off, len - off, cp);
  return n;
}

ZUSIZE_T zuUTF8CharLen(const unsigned char* bytes, ZUSIZE_T len) {
  ZUSIZE_T n = 0;
  for (ZUSIZE_T off = 0; off < len; n++) {
    ZUSIZE_T s = zuUTF8CharSize(bytes + off);
    // A character cut off by the length is not counted and ends the count: one of size 2 with 1
    // byte left is ignored.
    if (s > len - off) break;
    off += s;
  }
  return n;
}

int zuCharEqual(const unsigned char* a, const unsigned char* b, zuCPType cp) {
  ZUSIZE_T n = zuCharSize(a, cp);
  return n == zuCharSize(b, cp) && memcmp(a, b, n) == 0;
}

int zuCharEqual(const unsigned char* a, ZUSIZE_T offA, const unsigned char* b, ZUSIZE_T offB, zuCPType cp) {
  return zuCharEqual(a + offA, b + offB, cp);
}

// Tells whether pos is the second half of a double-byte character. A byte below 0x80 is no lead
// byte, so a character border lies behind it; the walk starts at the nearest such border and pairs
// bytes up to pos. In 83 83 41, with 83 a lead byte, index 1 is a second byte, but index 2 is not.
int zuIs2ndByte(const unsigned char* start, const unsigned char* pos) {
  if (pos <= start || pos[-1] < 0x80) return 0;
  const unsigned char* p = pos - 1;
  while (p > start && p[-1] >= 0x80) --p;
  while (p < pos) {
    if (zuIsLeadByte(p)) {
      if (p + 1 == pos) return 1;
      p += 2;
    } else {
      p++;
    }
  }
  return 0;
}

int zuStrSBCSChar(const unsigned char* start, const unsigned char* pos, unsigned char b) {
  // A plain comparison would also match trail bytes: in Shift-JIS the pair 83 5C contains the code
  // of a backslash. The cheap test comes first, so the walk back runs only on a match.
  return *pos == b && !zuIs2ndByte(start, pos);
}

// Returns the byte length of the white space character at p, or 0 for anything else, so callers
// can test and advance with one result. At least one byte has to be readable, even when avail is
// 0.
ZUSIZE_T zuWhiteSpaceSize(const unsigned char* p, ZUSIZE_T avail) {
  if (*p < 0x80) return asciiSpace(*p) ? 1 : 0;
  size_t maxLen = curMax();
  wchar_t wc;
  size_t n = decode(p, avail < maxLen ? avail : maxLen, &wc);
  return (n && iswspace(static_cast<wint_t>(wc))) ? static_cast<ZUSIZE_T>(n) : 0;
}

int zuIsWhiteSpace(const unsigned char* p) {
  return *p < 0x80 ? asciiSpace(*p) : zuWhiteSpaceSize(p, static_cast<ZUSIZE_T>(curMax())) != 0;
}

int zuIsAlpha(const unsigned char* p, zuCPType) {
  if (*p < 0x80) return asciiAlpha(*p);
  wchar_t wc;
  return decode(p, curMax(), &wc) && iswalpha(static_cast<wint_t>(wc));
}

int zuIsAlphaNumeric(const unsigned char* p, zuCPType) {
  if (*p < 0x80) return asciiAlpha(*p) || (*p >= '0' && *p <= '9');
  wchar_t wc;
  return decode(p, curMax(), &wc) && iswalnum(static_cast<wint_t>(wc));
}

const unsigned char* zuSkipBlanks(const unsigned char* text, zuCPType cp) {
  if (!text) return text;
  const unsigned char* p = text;
  size_t maxLen = curMax();
  while (*p) {
    // NUL is not white space, and the loop tests for it, so the result points at most at the
    // terminator.
    ZUSIZE_T n = zuWhiteSpaceSize(p, static_cast<ZUSIZE_T>(maxLen));
    if (!n) break;
    p += n;
  }
  return p;
}

void strUpper(unsigned char* text) { mapCaseNT(text, true); }
void strUpper(unsigned char* text, ZUSIZE_T len) { mapCaseCounted(text, len, true); }
void strLower(unsigned char* text) { mapCaseNT(text, false); }
void strLower(unsigned char* text, ZUSIZE_T len) { mapCaseCounted(text, len, false); }

unsigned char zuUpperByteSlow(unsigned char b) {
  wchar_t wc;
  mbstate_t st{};
  // A byte that is no complete character by itself, such as a lead byte, is returned unchanged, as
  // is NUL.
  if (mbrtowc(&wc, reinterpret_cast<const char*>(&b), 1, &st) != 1) return b;
  unsigned char c = b;
  replaceChar(&c, 1, wc, true);
  return c;
}

// ---- UTF-16 ----------------------------------------------------------------

ZUSIZE_T zuCharPrev(const unsigned short* text, ZUSIZE_T offset) {
  if (!offset) return 0;
  // A trail surrogate pairs only with a lead surrogate before it.
  if (offset >= 2 && zuIsTrailSurrogate(text[offset - 1]) && zuIsLeadSurrogate(text[offset - 2])) return offset - 2;
  return offset - 1;
}

const unsigned short* zuCharPrev(const unsigned short* start, const unsigned short* pos) {
  if (pos <= start) return start;
  return start + zuCharPrev(start, static_cast<ZUSIZE_T>(pos - start));
}

// The empty text is caught first and gives 0, the same result as a text of one character.
ZUSIZE_T zuCharLast(const unsigned short* text, ZUSIZE_T len) { return len ? zuCharPrev(text, len) : 0; }

ZUSIZE_T zuCharLen(const unsigned short* text) {
  ZUSIZE_T n = 0;
  // Here a pair counts as one character. A lead surrogate directly before the terminator counts
  // alone, since stepping by two would jump over the end.
  for (const unsigned short* p = text; *p; n++) p += (zuIsLeadSurrogate(*p) && p[1]) ? 2 : 1;
  return n;
}

int zuIsWhiteSpace(const unsigned short* p) {
  ZUSIZE_T w;
  return u_isWhitespace(static_cast<UChar32>(codePointAt(p, &w)));
}

int zuIsAlpha(const unsigned short* p) {
  ZUSIZE_T w;
  return u_isalpha(static_cast<UChar32>(codePointAt(p, &w)));
}

int zuIsAlphaNumeric(const unsigned short* p) {
  // Only the ASCII digits count as numeric here, unlike the 8-bit version, which asks the locale
  // about digits beyond ASCII.
  if (*p >= '0' && *p <= '9') return 1;
  return zuIsAlpha(p);
}

const unsigned short* zuSkipBlanks(const unsigned short* text) {
  if (!text) return text;
  const unsigned short* p = text;
  while (*p) {
    ZUSIZE_T w;
    if (!u_isWhitespace(static_cast<UChar32>(codePointAt(p, &w)))) break;
    p += w;
  }
  return p;
}

void strUpper(unsigned short* text) { mapCaseW(text, true); }
void strUpper(unsigned short* text, ZUSIZE_T len) { mapCaseW(text, len, true); }
void strLower(unsigned short* text) { mapCaseW(text, false); }
void strLower(unsigned short* text, ZUSIZE_T len) { mapCaseW(text, len, false); }

// ---- Code points -----------------------------------------------------------

uint32_t zuUpperCodePointSlow(uint32_t c) { return static_cast<uint32_t>(u_toupper(static_cast<UChar32>(c))); }

uint32_t javaToUpper(uint32_t c) {
  if (c < 0xFF) {
    // In Latin-1 the small letters lie 32 above the capitals, so 0xE9 becomes 0xC9; 0xF7 is the
    // division sign and has no case. 0xDF and 0xB5 fall outside the range and stay as they are.
    if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c != 0xF7)) return c - 32;
    return c;
  }
  // 0xFF comes here as well, because its capital U+0178 lies outside Latin-1.
  return static_cast<uint32_t>(u_toupper(static_cast<UChar32>(c)));
}

uint32_t javaToLower(uint32_t c) {
  if (c < 0xFF) {
    // The mirror of the upper-case range: 0xD7 is the multiplication sign, and 0xDF is already a
    // small letter, so the range ends at 0xDE.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;
    return c;
  }
  return static_cast<uint32_t>(u_tolower(static_cast<UChar32>(c)));
}
