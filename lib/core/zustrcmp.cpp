/*
 * Compares 8-bit and UTF-16 texts for equality, for order and against LIKE patterns, and also
 * compares raw memory and 8-byte floating-point values. Equality and LIKE functions return
 * non-zero for a match, while ordering functions return a negative, zero or positive value. The
 * UTF-16 case-insensitive and code-point comparisons share one walk that takes a decoder and a
 * step function, and both LIKE widths share one matcher that takes size and match functions. No
 * state is kept between calls, so the calls need no particular order.
 */
#include "zustrcmp.h"

#include <unicode/ustring.h>

#include <cstring>

#include "zuchar.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
inline int sign(int v) { return (v > 0) - (v < 0); }
// Compares instead of subtracting, since the difference of two unsigned values can wrap and lose
// its sign.
inline int order(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
inline bool isSurrogate(unsigned short u) { return (u & 0xF800) == 0xD800; }

// UTF-16 characters pair a lead only with a real trail surrogate, so that
// ill-formed text cannot alias other characters (a lead and "A" would
// otherwise equal U+2441).
inline uint32_t charW(const unsigned short* p, ZUSIZE_T avail, ZUSIZE_T* w) { return zuCodePointAt(p, avail, w); }
inline ZUSIZE_T availNT(const unsigned short* p) { return p[0] ? zuAvailNT(p) : 1; }

// The same for the code-point order, where a lead surrogate that ends its
// text is compared as if the trail 0xDC00 followed it.
inline uint32_t orderCharW(const unsigned short* p, ZUSIZE_T avail, ZUSIZE_T* w) {
  // The width stays 1 because the added trail is not in the text. A final 0xD800 is ordered as
  // U+10000, above the one-unit characters.
  if (avail < 2 && zuIsLeadSurrogate(p[0])) {
    *w = 1;
    return zuCombineSurrogates(p[0], 0xDC00);
  }
  return charW(p, avail, w);
}

inline uint32_t upperW(uint32_t c) { return zuUpperCodePoint(c); }

// Case-insensitive step on two UTF-16 characters: 0 when they match, else
// the order of their upper-case code points.
inline int ciStepW(uint32_t a, uint32_t b) {
  if (a == b) return 0;
  return order(upperW(a), upperW(b));
}

// The walks below serve the NUL-terminated and the counted forms alike: a
// null length pointer marks a NUL-terminated text.
struct TextW {
  const unsigned short* p;
  ZUSIZE_T len;
  bool nt;
  // A counted text may contain zero units, while a NUL-terminated one ends at the first.
  bool endAt(ZUSIZE_T i) const { return nt ? !p[i] : i >= len; }
  ZUSIZE_T avail(ZUSIZE_T i) const { return nt ? availNT(p + i) : len - i; }
};
inline TextW ntW(const unsigned short* p) { return {p, 0, true}; }
inline TextW cntW(const unsigned short* p, ZUSIZE_T len) { return {p, len, false}; }

// Walks two UTF-16 texts character by character: equal plain units go on,
// otherwise step(decoded a, decoded b) decides (0 goes on).
template <typename Decode, typename Step>
int walkCompareW(TextW a, TextW b, Decode decode, Step step) {
  // Each text has its own index, as two characters that match after folding may differ in width.
  // The text that ends first is the lower one, so ab against abc gives -1.
  ZUSIZE_T i = 0, j = 0;
  for (;;) {
    bool endA = a.endAt(i), endB = b.endAt(j);
    if (endA || endB) return endA && endB ? 0 : endA ? -1 : 1;
    // Equal surrogates are decoded as well, because their meaning depends on the unit that
    // follows.
    if (a.p[i] == b.p[j] && !isSurrogate(a.p[i])) {
      i++;
      j++;
      continue;
    }
    ZUSIZE_T wa, wb;
    uint32_t ca = decode(a.p + i, a.avail(i), &wa);
    uint32_t cb = decode(b.p + j, b.avail(j), &wb);
    int r = step(ca, cb);
    if (r) return r;
    i += wa;
    j += wb;
  }
}

int compareCiW(TextW a, TextW b) { return walkCompareW(a, b, charW, ciStepW); }

// Orders by code point, which can differ from unit order: 0xE000 against the pair 0xD800 0xDC00 is
// higher by units, but lower as U+E000 against U+10000.
int compareOrderW(TextW a, TextW b) {
  return walkCompareW(a, b, orderCharW, [](uint32_t ca, uint32_t cb) { return ca != cb ? order(ca, cb) : 0; });
}

// Case-insensitive 8-bit walk (nt: both texts NUL-terminated). Double-byte
// characters, as the first text has them, are compared exactly.
int compareCi8(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB, bool nt) {
  // For NUL-terminated texts both lengths are 0 and the loop runs until a difference or a shared
  // zero byte returns. For counted ones it covers the common length and the lengths decide at the
  // end, so 2 bytes that match the start of 3 give -1.
  ZUSIZE_T n = lenA < lenB ? lenA : lenB;
  for (ZUSIZE_T i = 0; nt || i < n;) {
    unsigned char x = a[i], y = b[i];
    // The lead byte is looked up in the first text alone. Once both lead bytes are equal the
    // second bytes are compared raw, since folding a trail byte could turn it into part of another
    // character.
    if (x >= 0x80 && (nt ? zuIsLeadByte(a + i) : zuIsLeadByteWithin(a + i, lenA - i))) {
      if (x != y) return order(x, y);
      if (!nt && i + 1 >= lenB) return 1;  // b ends inside a's character
      if (a[i + 1] != b[i + 1]) return order(a[i + 1], b[i + 1]);
      i += 2;
      continue;
    }
    if (x != y) {
      unsigned char ux = zuUpperByte(x), uy = zuUpperByte(y);
      if (ux != uy) return order(ux, uy);
    } else if (nt && !x) {
      return 0;
    }
    i++;
  }
  return order(lenA, lenB);
}

inline ZUSIZE_T widthW(const unsigned short* p, ZUSIZE_T avail) {
  return (avail >= 2 && zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1])) ? 2 : 1;
}

// Character match of strLike (8-bit): a multi-byte character matches only the
// same bytes; single bytes may fold case.
inline bool likeMatch8(const unsigned char* t, ZUSIZE_T ts, const unsigned char* p, ZUSIZE_T ps, unsigned int exact) {
  if (ts > 1 || ps > 1) return ts == ps && memcmp(t, p, ts) == 0;
  if (*t == *p) return true;
  return !exact && zuUpperByte(*t) == zuUpperByte(*p);
}

inline bool likeMatchW(const unsigned short* t, ZUSIZE_T tw, const unsigned short* p, ZUSIZE_T pw,
                       unsigned int exact) {
  if (tw == pw && t[0] == p[0] && (tw == 1 || t[1] == p[1])) return true;
  if (exact) return false;
  uint32_t ct = tw == 2 ? zuCombineSurrogates(t[0], t[1]) : t[0];
  uint32_t cp = pw == 2 ? zuCombineSurrogates(p[0], p[1]) : p[0];
  return upperW(ct) == upperW(cp);
}
}  // namespace

// ---- Equality --------------------------------------------------------------

int strEqual(const unsigned short* a, const unsigned short* b) {
  while (*a == *b) {
    if (!*a) return 1;
    a++;
    b++;
  }
  return 0;
}

int strEqual(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b) {
  // Testing b[i] stops at b's end before the index can pass it, so a zero unit inside a makes the
  // texts unequal. After the loop b must end exactly there: length 2 of abc equals ab but not abc.
  for (ZUSIZE_T i = 0; i < lenA; i++)
    if (!b[i] || b[i] != a[i]) return 0;
  return !b[lenA];
}

int strEqual(const unsigned short* a, const unsigned short* b, ZUSIZE_T lenB) { return strEqual(b, lenB, a); }

int strEqualSameLens(const unsigned short* a, const unsigned short* b, ZUSIZE_T len) {
  return memcmp(a, b, static_cast<size_t>(len) * 2) == 0;
}

int strEqualCi(const unsigned char* a, const unsigned char* b) {
  for (;;) {
    unsigned char x = *a, y = *b;
    // A double-byte character must match in both bytes without folding. A differing first byte
    // returns before b[1] is read, which might lie behind b's end.
    if (x >= 0x80 && zuIsLeadByte(a)) {
      if (x != y || a[1] != b[1]) return 0;
      a += 2;
      b += 2;
      continue;
    }
    if (x == y) {
      if (!x) return 1;
    } else if (zuUpperByte(x) != zuUpperByte(y)) {
      return 0;
    }
    a++;
    b++;
  }
}

int strEqualCi(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB) {
  if (lenA != lenB) return 0;
  return lenA == 0 || compareCi8(a, lenA, b, lenB, false) == 0;
}

int strEqualCi(const unsigned short* a, const unsigned short* b) { return compareCiW(ntW(a), ntW(b)) == 0; }
int strEqualCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b) {
  return compareCiW(cntW(a, lenA), ntW(b)) == 0;
}
int strEqualCi(const unsigned short* a, const unsigned short* b, ZUSIZE_T lenB) {
  return compareCiW(ntW(a), cntW(b, lenB)) == 0;
}
int strEqualCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b, ZUSIZE_T lenB) {
  return lenA == lenB && compareCiW(cntW(a, lenA), cntW(b, lenB)) == 0;
}

// ---- Ordering --------------------------------------------------------------

int strCompare(const unsigned short* a, const unsigned short* b) {
  // Orders by raw units, not by code points as the counted UTF-16 forms below do.
  while (*a == *b && *a) {
    a++;
    b++;
  }
  return order(*a, *b);
}

int strCompare(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b) {
  return compareOrderW(cntW(a, lenA), ntW(b));
}

int strCompare(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b, ZUSIZE_T lenB) {
  return compareOrderW(cntW(a, lenA), cntW(b, lenB));
}

int strCompare(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB) {
  ZUSIZE_T n = lenA < lenB ? lenA : lenB;
  int r = n ? memcmp(a, b, n) : 0;
  return r ? sign(r) : order(lenA, lenB);
}

int strCompareCi(const unsigned char* a, const unsigned char* b) { return compareCi8(a, 0, b, 0, true); }
int strCompareCi(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB) {
  return compareCi8(a, lenA, b, lenB, false);
}
int strCompareCi(const unsigned short* a, const unsigned short* b) { return compareCiW(ntW(a), ntW(b)); }
int strCompareCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b) {
  return compareCiW(cntW(a, lenA), ntW(b));
}
int strCompareCi(const unsigned short* a, ZUSIZE_T lenA, const unsigned short* b, ZUSIZE_T lenB) {
  return compareCiW(cntW(a, lenA), cntW(b, lenB));
}

int strCompareUTF8(const unsigned short* a, const unsigned char* b) {
  for (;;) {
    unsigned short u = *a;
    unsigned char c = *b;
    // At least one text has ended: the one with characters left is greater, and two ends give 0.
    if (!u || !c) return order(u, c);
    uint32_t ca;
    if (zuIsLeadSurrogate(u)) {
      if (!a[1]) return -1;
      ca = zuCombineSurrogates(u, a[1]);
      a += 2;
    } else {
      ca = u;
      a++;
    }
    uint32_t cb;
    ZUSIZE_T more;
    // The first byte tells how many bytes follow, and each of those adds six bits: 0xE2 0x82 0xAC
    // starts as 2, becomes 0x82 and then 0x20AC.
    if (c < 0x80) {
      cb = c;
      more = 0;
    } else if (c <= 0xDF) {
      cb = c & 0x1F;
      more = 1;
    } else if (c <= 0xEF) {
      cb = c & 0x0F;
      more = 2;
    } else {
      cb = c & 0x07;
      more = 3;
    }
    b++;
    for (; more; more--, b++) {
      if (!*b) return 1;
      cb = (cb << 6) | (*b & 0x3F);
    }
    if (ca != cb) return order(ca, cb);
  }
}

int16_t strCompareIntl(const unsigned short* a, const unsigned short* b) {
  return static_cast<int16_t>(
      sign(u_strcmpCodePointOrder(reinterpret_cast<const UChar*>(a), reinterpret_cast<const UChar*>(b))));
}

int16_t strCompareCiIntl(const unsigned char* a, const unsigned char* b) {
  // strcoll may give any int; clamp rather than truncate, so the sign survives.
  int r = strcoll(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
  if (r > 32767) r = 32767;
  if (r < -32768) r = -32768;
  return static_cast<int16_t>(r);
}

int16_t strCompareCiIntl(const unsigned char* a, ZUSIZE_T lenA, const unsigned char* b, ZUSIZE_T lenB) {
  // The comparison called below gets no lengths, so both texts are copied with one extra zero byte
  // from ramCalloc as terminator. If memory runs out, a memory error is recorded and the result
  // falls back to plain byte order, so the caller still gets an order.
  unsigned char* ca = static_cast<unsigned char*>(ramCalloc(static_cast<size_t>(lenA) + 1, 1));
  unsigned char* cb = ca ? static_cast<unsigned char*>(ramCalloc(static_cast<size_t>(lenB) + 1, 1)) : nullptr;
  if (!cb) {
    ramFree(ca);
    ramAddMemoryError();
    return static_cast<int16_t>(strCompare(a, lenA, b, lenB));
  }
  if (lenA) memcpy(ca, a, lenA);
  if (lenB) memcpy(cb, b, lenB);
  int r = strCompareIntl(ca, cb);
  ramFree(ca);
  ramFree(cb);
  return static_cast<int16_t>(sign(r));
}

int strCompareWithMaxLength(const unsigned char* a, const unsigned char* b, ZUSIZE_T maxLen) {
  return sign(strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), maxLen));
}

int16_t strComparePad(const unsigned char* a, const unsigned char* b) {
  size_t la = strlen(reinterpret_cast<const char*>(a));
  size_t lb = strlen(reinterpret_cast<const char*>(b));
  size_t n = la < lb ? la : lb;
  int r = n ? memcmp(a, b, n) : 0;
  if (r) return static_cast<int16_t>(sign(r));
  // Past the common part trailing blanks do not count: ab equals ab with two blanks, while a
  // non-blank in the rest makes the longer text greater. With equal lengths rest points at a
  // terminator and the loop ends at once.
  const unsigned char* rest = la > lb ? a + n : b + n;
  for (; *rest; rest++)
    if (*rest != ' ') return la > lb ? 1 : -1;
  return 0;
}

int floatCompare(const void* a, const void* b) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  // The values are stored with the sign bit in the first byte and the exponent next, so byte order
  // gives the order of magnitudes, and for two negatives it is reversed. -2.0 starts with 0xC0 and
  // -1.0 with 0xBF: the first is larger in bytes, so the result is -1.
  bool nx = x[0] & 0x80, ny = y[0] & 0x80;
  if (nx != ny) return nx ? -1 : 1;
  for (int i = 0; i < 8; i++)
    if (x[i] != y[i]) return (x[i] > y[i]) != nx ? 1 : -1;
  return 0;
}

int memCompareHuge(const void* a, const void* b, ZUSIZE_T count) { return count ? sign(memcmp(a, b, count)) : 0; }

// ---- LIKE ------------------------------------------------------------------

int isCharEqual(const unsigned char* t, const unsigned char* p, unsigned short exactCase) {
  if (zuIsLeadByte(p)) return t[0] == p[0] && t[1] == p[1];
  if (t[0] == p[0]) return 1;
  return !exactCase && zuUpperByte(t[0]) == zuUpperByte(p[0]);
}

int isCharEqual(const unsigned short* t, const unsigned short* p, unsigned short exactCase) {
  return likeMatchW(t, widthW(t, availNT(t)), p, widthW(p, availNT(p)), exactCase);
}

int strLike(const unsigned char* text, const unsigned char* pattern, unsigned char anyString, unsigned char singleChar,
            unsigned char escape, unsigned int exactCase, unsigned int keepTrailingBlanks, zuCPType cp) {
  return strLike(text, static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))), pattern,
                 static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(pattern))), anyString, singleChar, escape,
                 exactCase, keepTrailingBlanks, cp);
}

// LIKE matching with one backtracking point (the last '%'), shared by both widths.
template <typename Ch, typename TSize, typename PSize, typename Match>
int likeCore(const Ch* text, ZUSIZE_T tlen, const Ch* pat, ZUSIZE_T plen, Ch anyString, Ch singleChar, Ch escape,
             TSize tsize, PSize psize, Match match) {
  // btT and btP hold where to resume after the last anyString. One such point is enough, because
  // the part before it has already matched as early as possible. With % as anyString, %bd on abcbd
  // is tried at 0 and then again at 1, 2 and 3, where it matches.
  ZUSIZE_T t = 0, p = 0, btT = 0, btP = 0;
  bool haveBt = false;
  while (t < tlen) {
    bool ok = false;
    if (p < plen) {
      Ch c = pat[p];
      if (c == anyString) {
        while (p < plen && pat[p] == anyString) p++;
        while (p < plen && pat[p] == singleChar && t < tlen) {
          p++;
          t += tsize(t);
        }
        if (p >= plen) return 1;
        if (pat[p] != anyString) {
          haveBt = true;
          btT = t;
          btP = p;
        }
        continue;
      }
      if (c == singleChar) {
        t += tsize(t);
        p += psize(p);
        continue;
      }
      // The character after an escape is compared literally, even if it is a wildcard. An escape
      // that ends the pattern matches nothing and goes on to the retry below.
      if (c == escape) p++;
      if (p < plen) {
        ZUSIZE_T ts = tsize(t), ps = psize(p);
        if (match(t, ts, p, ps)) {
          t += ts;
          p += ps;
          ok = true;
        }
      }
    }
    if (ok) continue;
    // The pattern could not take the text at this point. Without an earlier anyString that is
    // final; otherwise the anyString absorbs one more character and the rest of the pattern is
    // tried anew.
    if (!haveBt) return 0;
    btT += tsize(btT);
    t = btT;
    p = btP;
  }
  while (p < plen && pat[p] == anyString) p++;
  // With the text used up, the pattern matches if nothing but anyString was left in it.
  return p >= plen;
}

int strLike(const unsigned char* text, ZUSIZE_T tlen, const unsigned char* pat, ZUSIZE_T plen, unsigned char anyString,
            unsigned char singleChar, unsigned char escape, unsigned int exactCase, unsigned int keepTrailingBlanks,
            zuCPType cp) {
  // Trimming comes first, since the size functions below read the lengths by reference and must
  // not see the removed blanks.
  if (!keepTrailingBlanks) {
    tlen = strRightTrim(text, tlen, cp);
    plen = strRightTrim(pat, plen, cp);
  }
  auto tsize = [&](ZUSIZE_T i) { return zuCharSizeWithin(text + i, tlen - i, cp); };
  auto psize = [&](ZUSIZE_T i) { return zuCharSizeWithin(pat + i, plen - i, cp); };
  return likeCore(text, tlen, pat, plen, anyString, singleChar, escape, tsize, psize,
                  [&](ZUSIZE_T t, ZUSIZE_T ts, ZUSIZE_T p, ZUSIZE_T ps) {
                    return likeMatch8(text + t, ts, pat + p, ps, exactCase);
                  });
}

int strLike(const unsigned short* text, ZUSIZE_T tlen, const unsigned short* pat, ZUSIZE_T plen,
            unsigned short anyString, unsigned short singleChar, unsigned short escape, unsigned int exactCase,
            unsigned int keepTrailingBlanks) {
  if (!keepTrailingBlanks) {
    tlen = strRightTrim(text, tlen);
    plen = strRightTrim(pat, plen);
  }
  // A surrogate pair counts as one character, so singleChar takes both of its units.
  auto tsize = [&](ZUSIZE_T i) { return widthW(text + i, tlen - i); };
  auto psize = [&](ZUSIZE_T i) { return widthW(pat + i, plen - i); };
  return likeCore(text, tlen, pat, plen, anyString, singleChar, escape, tsize, psize,
                  [&](ZUSIZE_T t, ZUSIZE_T ts, ZUSIZE_T p, ZUSIZE_T ps) {
                    return likeMatchW(text + t, ts, pat + p, ps, exactCase);
                  });
}
