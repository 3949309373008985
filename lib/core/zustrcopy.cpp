/*
 * Copies, quotes, unquotes, searches and trims 8-bit and UTF-16 text. Text comes either
 * NUL-terminated or with a length, and several terminated forms only measure the text and hand it
 * to the counted one. Searches move by whole characters where it matters, so half of a double-byte
 * character or of a surrogate pair is not taken for the unit sought; the helpers of the unnamed
 * namespace supply the widths and the case folding. Copies without a size parameter rely on the
 * caller for room. No state is kept between calls, but 8-bit results depend on the current locale.
 */
#include "zustrcopy.h"

#include <unicode/uchar.h>

#include <cstdlib>
#include <cstring>

#include "zuchar.h"
#include "zumemory.h"

namespace {
// The mask keeps the top five bits, so one test covers leads and trails, 0xD800 to 0xDFFF: 0xDC41
// & 0xF800 is 0xD800.
inline bool isSurrogate(unsigned short u) { return (u & 0xF800) == 0xD800; }
inline const char* cs(const unsigned char* p) { return reinterpret_cast<const char*>(p); }
inline ZUSIZE_T len8(const unsigned char* p) { return static_cast<ZUSIZE_T>(strlen(cs(p))); }

// Every character of 8-bit text of this type is a single byte: then the
// searches and trims can use the byte functions of the C library.
inline bool singleByteSteps(zuCPType cp) { return cp != zuCPUTF8 && MB_CUR_MAX == 1; }

// Width of the UTF-16 character at i of a counted text.
inline ZUSIZE_T widthW(const unsigned short* p, ZUSIZE_T avail) {
  // avail is tested before p[1] is read. An unpaired surrogate counts as one unit, so a scan that
  // adds this width moves on even in malformed text.
  return (avail >= 2 && zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1])) ? 2 : 1;
}
// Width at p of a NUL-terminated text; 0 for a lead surrogate right before
// the NUL, which ends the text.
inline ZUSIZE_T widthNT(const unsigned short* p) {
  // Callers must treat 0 as the end of the text: adding it to the position would loop for ever.
  if (!zuIsLeadSurrogate(p[0])) return 1;
  if (!p[1]) return 0;
  return zuIsTrailSurrogate(p[1]) ? 2 : 1;
}

// Letters and digits are the ASCII ranges, whatever the locale. set may be null when the classes
// alone decide.
inline bool inClasses(unsigned char c, const unsigned char* set, unsigned short classes) {
  if ((classes & ZU_CLASS_LOWER) && c >= 'a' && c <= 'z') return true;
  if ((classes & ZU_CLASS_UPPER) && c >= 'A' && c <= 'Z') return true;
  if ((classes & ZU_CLASS_DIGIT) && c >= '0' && c <= '9') return true;
  // strchr would find the terminator of set for a zero byte, so c is tested first and a NUL in
  // counted text belongs to no set.
  return set && c && strchr(cs(set), c);
}

// Case-insensitive match of the pattern at a text position (UTF-16): the
// rule of the comparisons, per character. textLen of 0xFFFFFFFF: NUL-terminated.
constexpr ZUSIZE_T kNT = 0xFFFFFFFFu;
// Succeeds as soon as the pattern is used up; text left over does not matter. Text and pattern
// have their own indexes because each advances by the width of its own character.
bool matchCiAt(const unsigned short* t, ZUSIZE_T tAvail, const unsigned short* pat, ZUSIZE_T patLen) {
  ZUSIZE_T i = 0, j = 0;
  while (j < patLen) {
    if (tAvail == kNT ? !t[i] : i >= tAvail) return false;
    ZUSIZE_T wt, wp;
    uint32_t ct = zuCodePointAt(t + i, tAvail == kNT ? zuAvailNT(t + i) : tAvail - i, &wt);
    uint32_t cp = zuCodePointAt(pat + j, patLen - j, &wp);
    // Equal code points need no folding; only differing ones pay for the two lookups.
    if (ct != cp && zuUpperCodePoint(ct) != zuUpperCodePoint(cp)) return false;
    i += wt;
    j += wp;
  }
  return true;
}

// upperU must be the folded form of u, computed once by the caller. For u 'a', the first test
// takes 'a', the second 'A', and the third any other code point that folds to 'A'.
inline bool matchUnitCi(uint32_t c, unsigned short u, uint32_t upperU) {
  return c == u || c == upperU || zuUpperCodePoint(c) == upperU;
}

// Returns the length that remains, 0 when nothing but blanks or white space is there; the text
// itself is not changed.
ZUSIZE_T rightTrim8(const unsigned char* text, ZUSIZE_T len, zuCPType cp, bool blanksOnly) {
  if (singleByteSteps(cp)) {
    while (len && (blanksOnly ? text[len - 1] == ' ' : zuWhiteSpaceSize(text + len - 1, 1) != 0)) len--;
    return len;
  }
  // Character boundaries are only known from the start.
  ZUSIZE_T off = 0, end = 0;
  // end moves only past characters that are kept, so inner blanks survive: "a b  " sets end to 1,
  // passes the blank, sets it to 3 at 'b', and the last two blanks leave it there.
  while (off < len) {
    ZUSIZE_T n = blanksOnly ? (text[off] == ' ') : zuWhiteSpaceSize(text + off, len - off);
    if (n) {
      off += n;
    } else {
      off += zuCharSizeWithin(text + off, len - off, cp);
      end = off;
    }
  }
  return end;
}
}  // namespace

ZUSIZE_T strLen(const unsigned short* text) {
  const unsigned short* p = text;
  while (*p) p++;
  return static_cast<ZUSIZE_T>(p - text);
}

// ---- Copies ----------------------------------------------------------------

void strCopy(unsigned char* dst, ZUSIZE_T size, const unsigned char* src) {
  // size includes the terminator, so with 0 there is no room even for that. Size 4 and "abcdef"
  // give "abc"; the limit counts bytes, not characters.
  if (!size) return;
  dst[size - 1] = 0;
  // strnlen looks at no more than size - 1 bytes, so a long source is not read to its end.
  size_t n = strnlen(cs(src), size - 1);
  memmove(dst, src, n);
  dst[n] = 0;
}

void strCopy(unsigned char* dst, ZUSIZE_T size, const unsigned char* src, ZUSIZE_T len) {
  if (!size) return;
  // Written as size - 1 rather than len + 1 so that a very large len cannot wrap; size is at least
  // 1 here. NUL bytes within len are copied like others.
  ZUSIZE_T n = len < size - 1 ? len : size - 1;
  memmove(dst, src, n);
  dst[n] = 0;
}

// dst needs len + 1 bytes. The result points at the terminator, which is where a following strCat
// continues.
unsigned char* strCopy(unsigned char* dst, const unsigned char* src, ZUSIZE_T len) {
  memmove(dst, src, len);
  dst[len] = 0;
  return dst + len;
}

// pos is the end returned by the previous call, not the start of the buffer: no terminator is
// searched for, the one at pos is simply overwritten.
unsigned char* strCat(unsigned char* pos, const unsigned char* src, ZUSIZE_T len) { return strCopy(pos, src, len); }

unsigned short* strCopy(unsigned short* dst, const unsigned short* src) {
  // The assignment comes before the test, so the terminator is copied too. Units are copied front
  // to back: dst must not lie inside src behind its start, or the terminator is overwritten before
  // it is read.
  while ((*dst = *src)) {
    dst++;
    src++;
  }
  return dst;
}

unsigned short* strCopy(unsigned short* dst, ZUSIZE_T size, const unsigned short* src) {
  if (!size) return dst;
  // With size 3 and a source of 'a' plus a surrogate pair, n stops at 2 behind the lead; the step
  // back below makes it 1 and only "a" is copied.
  ZUSIZE_T n = 0;
  while (n < size - 1 && src[n]) n++;
  // A cut between the halves of a pair drops the lead as well.
  if (n && src[n] && zuIsLeadSurrogate(src[n - 1])) n--;
  memmove(dst, src, static_cast<size_t>(n) * 2);
  dst[n] = 0;
  return dst + n;
}

unsigned short* strCopy(unsigned short* dst, const unsigned short* src, ZUSIZE_T len) {
  // memmove counts bytes, hence the doubling, done in size_t so that the product is not limited to
  // ZUSIZE_T. Overlapping buffers are allowed.
  memmove(dst, src, static_cast<size_t>(len) * 2);
  dst[len] = 0;
  return dst + len;
}

unsigned short* strCopy(unsigned short* dst, const unsigned char* src) {
  // Each byte becomes the unit of the same value, 0xE9 giving U+00E9. Nothing is decoded, so a
  // multi-byte character turns into several units.
  while ((*dst = *src)) {
    dst++;
    src++;
  }
  return dst;
}

unsigned short* strCopy(unsigned short* dst, const unsigned char* src, ZUSIZE_T len) {
  for (ZUSIZE_T i = 0; i < len; i++) dst[i] = src[i];
  dst[len] = 0;
  return dst + len;
}

unsigned short* strCopy(unsigned short* dst, ZUSIZE_T size, const unsigned char* src) {
  if (!size) return dst;
  ZUSIZE_T n = 0;
  for (; n < size - 1 && src[n]; n++) dst[n] = src[n];
  dst[n] = 0;
  return dst + n;
}

// Keeps the low byte of each unit: U+00E9 becomes 0xE9, but U+20AC becomes 0xAC. Only units up to
// 0xFF survive unchanged.
unsigned char* strCopy(unsigned char* dst, const unsigned short* src) {
  while (*src) *dst++ = static_cast<unsigned char>(*src++);
  *dst = 0;
  return dst;
}

unsigned char* strCopy(unsigned char* dst, ZUSIZE_T size, const unsigned short* src, ZUSIZE_T len) {
  if (!size) return dst;
  // Copies by count alone and does not stop at a NUL unit, so src must really hold len units.
  ZUSIZE_T n = len < size - 1 ? len : size - 1;
  for (ZUSIZE_T i = 0; i < n; i++) dst[i] = static_cast<unsigned char>(src[i]);
  dst[n] = 0;
  return dst + n;
}

// ---- Quotes ----------------------------------------------------------------

unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, ZUSIZE_T len, zuCPType cp,
                             unsigned short quote) {
  // The worst case, a text of quotes only, needs 2 * len + 3 bytes: each one doubled, the two
  // outer quotes and the terminator. The output outgrows the input, so dst must not overlap src.
  // a'b becomes 'a''b'.
  unsigned char q = static_cast<unsigned char>(quote);
  *dst++ = q;
  for (ZUSIZE_T i = 0; i < len;) {
    unsigned char b = src[i];
    // i stands at the start of a character, so a byte below 0x80 is a complete one. Trail bytes in
    // that range do not get here, since the step below passes over the whole character.
    if (b < 0x80) {
      if (b == q) *dst++ = q;
      *dst++ = b;
      i++;
      continue;
    }
    ZUSIZE_T n = cp == zuCPUTF8 ? zuUTF8SizeByLead(b) : zuIsLeadByteWithin(src + i, len - i) ? 2 : 1;
    if (n > len - i) break;  // a character crossing the length is left out
    // A quote of 0x80 or above is doubled only as a character of its own; the same value inside a
    // longer character must stay as it is.
    if (n == 1 && b == q) *dst++ = q;
    memcpy(dst, src + i, n);
    dst += n;
    i += n;
  }
  *dst++ = q;
  *dst = 0;
  return dst;
}

unsigned char* strCopyQuoted(unsigned char* dst, const unsigned char* src, zuCPType cp, unsigned short quote) {
  return strCopyQuoted(dst, src, len8(src), cp, quote);
}

unsigned char* strCatQuoted(unsigned char* dst, const unsigned char* src, zuCPType cp, unsigned short quote) {
  // The old terminator is found first and overwritten by the opening quote; dst must already hold
  // a terminated text.
  return strCopyQuoted(dst + strlen(cs(dst)), src, len8(src), cp, quote);
}

unsigned short* strCopyQuoted(unsigned short* dst, const unsigned short* src, ZUSIZE_T len, unsigned short quote) {
  *dst++ = quote;
  for (ZUSIZE_T i = 0; i < len;) {
    unsigned short u = src[i];
    // A pair is copied as a whole. A lead followed by something else falls through and is copied
    // as a single unit, and the next unit is then examined normally.
    if (zuIsLeadSurrogate(u)) {
      if (i + 1 >= len) break;  // a lead surrogate that ends the text is left out
      if (zuIsTrailSurrogate(src[i + 1])) {
        *dst++ = u;
        *dst++ = src[i + 1];
        i += 2;
        continue;
      }
    }
    if (u == quote) *dst++ = quote;
    *dst++ = u;
    i++;
  }
  *dst++ = quote;
  *dst = 0;
  return dst;
}

unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src, ZUSIZE_T len) {
  // Fewer than two bytes cannot hold both quotes, and len - 1 below would wrap for 0.
  if (len < 2) {
    *dst = 0;
    return dst;
  }
  // Whatever comes first is taken as the quote, and the last byte is dropped unchecked, so the
  // caller must know that the text is quoted. Writing stays behind reading, so dst may be src.
  unsigned char q = src[0];
  ZUSIZE_T end = len - 1;
  for (ZUSIZE_T i = 1; i < end;) {
    // For 'a''b' the first inner quote is skipped and the second copied as an ordinary character,
    // giving a'b.
    if (src[i] == q) {
      if (i + 1 >= end) break;  // a lone quote before the closing one is dropped
      i++;                      // the quote goes, the character after it stays
    }
    if (src[i] >= 0x80 && zuIsLeadByteWithin(src + i, len - i)) {
      if (i + 1 >= end) break;  // a lead byte that is the last inner byte is dropped
      *dst++ = src[i];
      *dst++ = src[i + 1];
      i += 2;
      continue;
    }
    *dst++ = src[i++];
  }
  *dst = 0;
  return dst;
}

unsigned char* strCopyUnquoted(unsigned char* dst, const unsigned char* src) {
  return strCopyUnquoted(dst, src, len8(src));
}

unsigned short* strCopyUnquoted(unsigned short* dst, const unsigned short* src, ZUSIZE_T len) {
  if (len < 2) {
    *dst = 0;
    return dst;
  }
  // As in the 8-bit form, the first unit defines the quote and the last is dropped without a test.
  unsigned short q = src[0];
  ZUSIZE_T end = len - 1;
  for (ZUSIZE_T i = 1; i < end;) {
    unsigned short u = src[i];
    if (u == q) {
      if (i + 1 >= end) break;  // a quote that is the last inner unit is dropped
      *dst++ = u;               // copied once, the unit after it dropped
      i += 2;
      continue;
    }
    // The bound is end, not len, so the closing unit is not swallowed as half of a pair.
    if (zuIsLeadSurrogate(u) && i + 1 < end && zuIsTrailSurrogate(src[i + 1])) {
      *dst++ = u;
      *dst++ = src[i + 1];
      i += 2;
      continue;
    }
    *dst++ = u;
    i++;
  }
  *dst = 0;
  return dst;
}

ZUSIZE_T strRemoveQuotes(unsigned char* text, ZUSIZE_T len, unsigned char quote, zuCPType cp) {
  // Text that is not quoted comes back unchanged with its full length; that is not an error.
  if (len < 2 || text[0] != quote) return len;
  // The last character is located rather than the last byte, because a trail byte may have the
  // value of the quote. An index of 0 would make the opening quote serve as the closing one.
  ZUSIZE_T last = zuCharLast(text, len, cp);
  if (!last || text[last] != quote) return len;
  // Every inner quote must be doubled; a quote right before the closing one
  // cannot pair with it.
  for (ZUSIZE_T i = 1; i < last;) {
    if (text[i] == quote) {
      // Checking comes before any write, so a refused text is untouched: 'a'b' has a single inner
      // quote at 2 and returns its length 5.
      if (i + 1 >= last || text[i + 1] != quote) return len;
      i += 2;
    } else {
      i += zuIsLeadByteWithin(text + i, last - i) ? 2 : 1;
    }
  }
  // Second pass, compacting in place. w stays behind i because the opening quote is skipped, so no
  // unread byte is overwritten. 'a''b' becomes a'b with length 3; no terminator is written here.
  ZUSIZE_T w = 0;
  for (ZUSIZE_T i = 1; i < last;) {
    // The first pass proved that a second quote follows, so skipping two is right without looking
    // again.
    if (text[i] == quote) {
      text[w++] = quote;
      i += 2;
    } else if (zuIsLeadByteWithin(text + i, last - i)) {
      // Both bytes go together, so a second byte equal to the quote is not mistaken for one.
      text[w++] = text[i++];
      text[w++] = text[i++];
    } else {
      text[w++] = text[i++];
    }
  }
  return w;
}

ZUSIZE_T strRemoveQuotes(unsigned char* text, unsigned char quote, zuCPType cp) {
  ZUSIZE_T n = strRemoveQuotes(text, len8(text), quote, cp);
  // n is at most the old length, so this stays inside the text; for refused text it rewrites the
  // existing terminator.
  text[n] = 0;
  return n;
}

ZUSIZE_T strRemoveQuotes(unsigned short* text, ZUSIZE_T len, unsigned short quote) {
  // The early return writes no terminator; only text that loses its quotes gets one, at most at
  // index len - 2.
  if (len < 2 || text[0] != quote || text[len - 1] != quote) return len;
  ZUSIZE_T w = 0, end = len - 1;
  for (ZUSIZE_T i = 1; i < end;) {
    // There is no checking pass here: a lone inner quote is kept, so both 'a''b' and 'a'b' become
    // a'b.
    if (text[i] == quote && i + 1 < end && text[i + 1] == quote) {
      text[w++] = quote;
      i += 2;
    } else {
      text[w++] = text[i++];
    }
  }
  text[w] = 0;
  return w;
}

ZUSIZE_T strRemoveQuotes(unsigned short* text, unsigned short quote) {
  // A quote of 0 would match the terminator of an empty text, and the loop would then start
  // reading behind it.
  if (text[0] != quote || !quote) return strLen(text);
  ZUSIZE_T w = 0, i = 1;
  for (;;) {
    unsigned short u = text[i];
    if (!u) break;
    if (u == quote) {
      // The unit after a quote is copied without comparing it, and the end of the text is what
      // marks a closing quote. Text without a closing quote still loses the opening one.
      unsigned short next = text[i + 1];
      if (!next) break;  // the closing quote
      text[w++] = next;  // a doubled quote becomes one; a lone quote is dropped
      i += 2;
      continue;
    }
    text[w++] = u;
    i++;
  }
  text[w] = 0;
  return w;
}

// ---- Searches in 8-bit text ------------------------------------------------

const unsigned char* strFind(const unsigned char* text, unsigned char b, zuCPType cp) {
  // strchr and strrchr would report the terminator for 0; here NUL is never found, whichever path
  // is taken.
  if (!b) return nullptr;
  if (singleByteSteps(cp)) return reinterpret_cast<const unsigned char*>(strchr(cs(text), b));
  for (const unsigned char* p = text; *p; p += zuCharSizeNT(p, cp))
    if (*p == b) return p;
  return nullptr;
}

const unsigned char* strFindAnsi(const unsigned char* text, unsigned char b) { return strFind(text, b, zuCPLocale); }

const unsigned char* strFindReverse(const unsigned char* text, unsigned char b, zuCPType cp) {
  if (!b) return nullptr;
  if (singleByteSteps(cp)) return reinterpret_cast<const unsigned char*>(strrchr(cs(text), b));
  const unsigned char* found = nullptr;
  // Runs forward and remembers the latest hit, since stepping back could land on a trail byte.
  for (const unsigned char* p = text; *p; p += zuCharSizeNT(p, cp))
    if (*p == b) found = p;
  return found;
}

const unsigned char* strFind(const unsigned char* text, unsigned char b, unsigned char q1, unsigned char q2,
                             unsigned char q3, zuCPType cp) {
  // Searching ',' in a'b,c',d skips the comma at 3 and returns the one at 6. A doubled quote
  // closes and reopens at once, so the text stays quoted. Unused quote parameters can be 0, which
  // the loop does not meet.
  unsigned char open = 0;
  bool inQuote = false;
  for (const unsigned char* p = text; *p; p += zuCharSizeNT(p, cp)) {
    unsigned char c = *p;
    if (!inQuote) {
      // Tested before the quotes, so a search for a quote character finds the opening one.
      if (c == b) return p;
      if (c == q1 || c == q2 || c == q3) {
        inQuote = true;
        open = c;
      }
    } else if (c == open) {
      inQuote = false;
    }
  }
  return nullptr;
}

const unsigned char* strFind(const unsigned char* text, ZUSIZE_T len, const unsigned char* pat, ZUSIZE_T patLen,
                             zuCPType cp) {
  if (!patLen || patLen > len) return nullptr;
  // The last offset where the pattern still fits; the check above keeps the subtraction from
  // wrapping and both memcmp calls inside the text.
  ZUSIZE_T last = len - patLen;
  unsigned char first = pat[0];
  if (singleByteSteps(cp)) {
    const unsigned char* p = text;
    const unsigned char* stop = text + last;
    while (p <= stop) {
      // The count includes stop itself. memchr jumps to the next candidate, and only there is the
      // rest compared.
      p = static_cast<const unsigned char*>(memchr(p, first, static_cast<size_t>(stop - p) + 1));
      if (!p) return nullptr;
      if (patLen == 1 || memcmp(p + 1, pat + 1, patLen - 1) == 0) return p;
      p++;
    }
    return nullptr;
  }
  for (ZUSIZE_T i = 0; i <= last; i += zuCharSizeWithin(text + i, len - i, cp))
    if (text[i] == first && (patLen == 1 || memcmp(text + i + 1, pat + 1, patLen - 1) == 0)) return text + i;
  return nullptr;
}

const unsigned char* strFind(const unsigned char* text, const unsigned char* pat, zuCPType cp) {
  return strFind(text, len8(text), pat, len8(pat), cp);
}

const unsigned char* strFindCi(const unsigned char* text, ZUSIZE_T len, const unsigned char* pat, ZUSIZE_T patLen,
                               zuCPType cp) {
  // Nothing can match: no need for the copies.
  if (!patLen || patLen > len) return nullptr;
  // Folding happens in place, so both texts are copied first. A null result can therefore also
  // mean that memory ran out, which is recorded as an error.
  unsigned char* t = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(len) + 1));
  if (!t) {
    ramAddMemoryError();
    return nullptr;
  }
  unsigned char* p = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(patLen) + 1));
  if (!p) {
    ramFree(t);
    ramAddMemoryError();
    return nullptr;
  }
  memcpy(t, text, len);
  t[len] = 0;
  memcpy(p, pat, patLen);
  p[patLen] = 0;
  strUpper(t, len);
  strUpper(p, patLen);
  const unsigned char* hit = strFind(t, len, p, patLen, cp);
  // The hit lies in the copy, which is about to be freed; its offset is applied to the caller's
  // text. This relies on folding keeping each character at its offset.
  const unsigned char* result = hit ? text + (hit - t) : nullptr;
  ramFree(t);
  ramFree(p);
  return result;
}

const unsigned char* strFindCi(const unsigned char* text, ZUSIZE_T len, const unsigned char* pat, zuCPType cp) {
  return strFindCi(text, len, pat, len8(pat), cp);
}

const unsigned char* strFindCi(const unsigned char* text, const unsigned char* pat, zuCPType cp) {
  return strFindCi(text, len8(text), pat, len8(pat), cp);
}

const unsigned char* strFindCi(const unsigned char* text, ZUSIZE_T len, const unsigned char* upper,
                               const unsigned char* lower, ZUSIZE_T patLen, zuCPType cp) {
  // upper and lower hold the same pattern in its two cases, patLen bytes each, so nothing is
  // allocated and each byte may match either: "Select" matches "SELECT" and "select".
  if (!patLen || patLen > len) return nullptr;
  ZUSIZE_T last = len - patLen;
  for (ZUSIZE_T i = 0; i <= last;) {
    // With zuCPAnyByte a match may start at any byte; otherwise only at a single-byte character.
    ZUSIZE_T n = cp == zuCPAnyByte ? 1 : zuCharSizeWithin(text + i, len - i, cp);
    if (n == 1) {
      ZUSIZE_T j = 0;
      while (j < patLen && (text[i + j] == upper[j] || text[i + j] == lower[j])) j++;
      if (j == patLen) return text + i;
    }
    i += n;
  }
  return nullptr;
}

int strContains(const unsigned char* text, ZUSIZE_T len, const unsigned char* set, unsigned short classes,
                zuCPType cp) {
  // Returns 1 only if every character belongs to the set or the classes, so empty text gives 1. A
  // longer character is judged by its first byte.
  for (ZUSIZE_T i = 0; i < len; i += zuCharSizeWithin(text + i, len - i, cp))
    if (!inClasses(text[i], set, classes)) return 0;
  return 1;
}

int strDoesNotContain(const unsigned char* text, ZUSIZE_T len, const unsigned char* set, unsigned short classes,
                      zuCPType cp) {
  // Not the negation of strContains: for digits, "A1" gives 0 in both, and empty text gives 1 in
  // both.
  for (ZUSIZE_T i = 0; i < len; i += zuCharSizeWithin(text + i, len - i, cp))
    if (inClasses(text[i], set, classes)) return 0;
  return 1;
}

// ---- Searches in UTF-16 text -----------------------------------------------
// A unit that is no surrogate never occurs inside a pair, so those searches
// need not step by characters.

const unsigned short* strFind(const unsigned short* text, unsigned short u) {
  if (!u) return nullptr;
  if (!isSurrogate(u)) {
    for (const unsigned short* p = text; *p; p++)
      if (*p == u) return p;
    return nullptr;
  }
  for (const unsigned short* p = text; *p;) {
    ZUSIZE_T w = widthNT(p);
    if (!w) return nullptr;
    // A surrogate is found only when unpaired; one that is half of a pair is passed over with it.
    if (w == 1 && *p == u) return p;
    p += w;
  }
  return nullptr;
}

const unsigned short* strFind(const unsigned short* text, ZUSIZE_T len, unsigned short u) {
  // NUL is an ordinary unit in counted text, so u may be 0 here.
  if (!isSurrogate(u)) {
    for (ZUSIZE_T i = 0; i < len; i++)
      if (text[i] == u) return text + i;
    return nullptr;
  }
  for (ZUSIZE_T i = 0; i < len;) {
    ZUSIZE_T w = widthW(text + i, len - i);
    if (w == 1 && text[i] == u) return text + i;
    i += w;
  }
  return nullptr;
}

const unsigned short* strFindReverse(const unsigned short* text, ZUSIZE_T len, unsigned short u) {
  for (ZUSIZE_T i = len; i > 0;) {
    i--;
    // Going backwards is possible in UTF-16 because leads and trails have separate ranges: the two
    // units alone tell whether they form a pair.
    if (zuIsTrailSurrogate(text[i]) && i > 0 && zuIsLeadSurrogate(text[i - 1])) {
      i--;  // over the pair
      continue;
    }
    if (text[i] == u) return text + i;
  }
  return nullptr;
}

const unsigned short* strFindAnyChar(const unsigned short* text, ZUSIZE_T len, const unsigned short* set) {
  for (ZUSIZE_T i = 0; i < len;) {
    ZUSIZE_T w = widthW(text + i, len - i);
    // Only single units are compared with the set, so a pair in the set does not match a pair in
    // the text. The earliest text position wins, not the order of the set.
    if (w == 1)
      for (const unsigned short* s = set; *s; s++)
        if (*s == text[i]) return text + i;
    i += w;
  }
  return nullptr;
}

const unsigned short* strFindAnyChar(const unsigned short* text, ZUSIZE_T len, const unsigned char* set) {
  for (ZUSIZE_T i = 0; i < len;) {
    ZUSIZE_T w = widthW(text + i, len - i);
    if (w == 1)
      for (const unsigned char* s = set; *s; s++)
        if (*s == text[i]) return text + i;
    i += w;
  }
  return nullptr;
}

const unsigned short* strFind(const unsigned short* text, const unsigned short* pat, ZUSIZE_T patLen) {
  if (!patLen) return nullptr;
  if (patLen == 1) return strFind(text, pat[0]);
  for (const unsigned short* p = text; *p;) {
    // The comparison stops at the NUL, so nothing behind it is read. Reaching it ends the whole
    // search, because later starts have even fewer units left.
    ZUSIZE_T j = 0;
    while (j < patLen && p[j] == pat[j] && p[j]) j++;
    if (j == patLen) return p;
    if (!p[j]) return nullptr;  // the text ends before the pattern could
    ZUSIZE_T w = widthNT(p);
    if (!w) return nullptr;
    p += w;
  }
  return nullptr;
}

const unsigned short* strFind(const unsigned short* text, ZUSIZE_T len, const unsigned short* pat, ZUSIZE_T patLen) {
  if (!patLen || patLen > len) return nullptr;
  if (patLen == 1) return strFind(text, len, pat[0]);
  ZUSIZE_T last = len - patLen;
  // Stepping by width keeps a pattern that begins with a trail surrogate from matching inside a
  // pair.
  for (ZUSIZE_T i = 0; i <= last; i += widthW(text + i, len - i))
    if (text[i] == pat[0] && memcmp(text + i + 1, pat + 1, static_cast<size_t>(patLen - 1) * 2) == 0)
      return text + i;
  return nullptr;
}

const unsigned short* strFindCi(const unsigned short* text, unsigned short u) {
  uint32_t up = zuUpperCodePoint(u);
  for (const unsigned short* p = text; *p;) {
    ZUSIZE_T w = widthNT(p);
    if (!w) return nullptr;
    uint32_t c = w == 2 ? zuCombineSurrogates(p[0], p[1]) : p[0];
    if (matchUnitCi(c, u, up)) return p;
    p += w;
  }
  return nullptr;
}

const unsigned short* strFindCi(const unsigned short* text, ZUSIZE_T len, unsigned short u) {
  uint32_t up = zuUpperCodePoint(u);
  for (ZUSIZE_T i = 0; i < len;) {
    ZUSIZE_T w;
    uint32_t c = zuCodePointAt(text + i, len - i, &w);
    if (matchUnitCi(c, u, up)) return text + i;
    i += w;
  }
  return nullptr;
}

const unsigned short* strFindCi(const unsigned short* text, const unsigned short* pat, ZUSIZE_T patLen) {
  if (!patLen) return nullptr;
  if (patLen == 1) return strFindCi(text, pat[0]);
  for (const unsigned short* p = text; *p;) {
    // kNT makes matchCiAt look for the NUL instead of counting units.
    if (matchCiAt(p, kNT, pat, patLen)) return p;
    ZUSIZE_T w = widthNT(p);
    if (!w) return nullptr;
    p += w;
  }
  return nullptr;
}

const unsigned short* strFindCi(const unsigned short* text, ZUSIZE_T len, const unsigned short* pat,
                                ZUSIZE_T patLen) {
  if (!patLen || patLen > len) return nullptr;
  if (patLen == 1) return strFindCi(text, len, pat[0]);
  // Starts run up to len because matchCiAt checks for itself whether enough text remains.
  for (ZUSIZE_T i = 0; i < len; i += widthW(text + i, len - i))
    if (matchCiAt(text + i, len - i, pat, patLen)) return text + i;
  return nullptr;
}

const unsigned short* strFind(const unsigned short* text, unsigned short u, unsigned short q1, unsigned short q2,
                              unsigned short q3) {
  // Same quote tracking as the 8-bit form; pairs neither match nor open or close a quote.
  unsigned short open = 0;
  bool inQuote = false;
  for (const unsigned short* p = text; *p;) {
    ZUSIZE_T w = widthNT(p);
    if (!w) break;
    if (w == 1) {
      unsigned short c = *p;
      if (!inQuote) {
        if (c == u) return p;
        if (c == q1 || c == q2 || c == q3) {
          inQuote = true;
          open = c;
        }
      } else if (c == open) {
        inQuote = false;
      }
    }
    p += w;
  }
  return nullptr;
}

// ---- Trimming --------------------------------------------------------------

ZUSIZE_T strRightTrim(const unsigned short* text, ZUSIZE_T len) {
  while (len) {
    unsigned short u = text[len - 1];
    if (zuIsTrailSurrogate(u) && len >= 2 && zuIsLeadSurrogate(text[len - 2])) {
      // A pair is judged as one code point and removed or kept whole.
      if (!u_isWhitespace(static_cast<UChar32>(zuCombineSurrogates(text[len - 2], u)))) break;
      len -= 2;
      continue;
    }
    // An unpaired surrogate ends the trimming. u_isWhitespace excludes no-break spaces, so a
    // trailing U+00A0 stays as well.
    if (isSurrogate(u) || !u_isWhitespace(u)) break;
    len--;
  }
  return len;
}

ZUSIZE_T strRightTrim(unsigned short* text) {
  ZUSIZE_T n = strRightTrim(text, strLen(text));
  // n never exceeds the old length, so the write stays within the text and its terminator.
  text[n] = 0;
  return n;
}

ZUSIZE_T strRightTrim(const unsigned char* text, ZUSIZE_T len, zuCPType cp) { return rightTrim8(text, len, cp, false); }

void strRightTrim(unsigned char* text, zuCPType cp) { text[rightTrim8(text, len8(text), cp, false)] = 0; }

ZUSIZE_T strRightTrimBlanks(const unsigned char* text, ZUSIZE_T len, zuCPType cp) {
  return rightTrim8(text, len, cp, true);
}

void strRightTrimBlanks(unsigned char* text, zuCPType cp) {
  ZUSIZE_T len = len8(text);
  ZUSIZE_T n = rightTrim8(text, len, cp, true);
  // Written only when something was trimmed; text without trailing blanks is not touched.
  if (n < len) text[n] = 0;
}
