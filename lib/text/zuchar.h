// Character-level helpers for 8-bit (double-byte locale, UTF-8) and UTF-16 text.
// 8-bit text other than UTF-8 is read through the C library's current
// locale (LC_CTYPE, set by the application, never by the library); UTF-16
// text through ICU. No state, no errors.
#pragma once
#include "zutypes.h"

// ---- UTF-16 units ---------------------------------------------------------

inline bool zuIsLeadSurrogate(unsigned short u) { return (u & 0xFC00) == 0xD800; }
inline bool zuIsTrailSurrogate(unsigned short u) { return (u & 0xFC00) == 0xDC00; }
// Code point of a lead surrogate and the unit after it (the second unit is
// not checked to be a trail surrogate).
inline uint32_t zuCombineSurrogates(unsigned short lead, unsigned short next) {
  return ((static_cast<uint32_t>(lead) - 0xD800u) << 10) + static_cast<uint32_t>(next) - 0xDC00u + 0x10000u;
}

// Whether n units hold a surrogate not part of a lead-trail pair.
inline bool zuHasLoneSurrogate(const unsigned short* u, size_t n) {
  for (size_t i = 0; u && i < n; i++) {
    if (!zuIsLeadSurrogate(u[i]) && !zuIsTrailSurrogate(u[i])) continue;
    if (zuIsTrailSurrogate(u[i]) || i + 1 == n || !zuIsTrailSurrogate(u[i + 1])) return true;
    i++;
  }
  return false;
}

// One UTF-16 character within avail units (avail >= 1): a lead surrogate
// followed by a trail surrogate is one code point, any other unit (an
// unpaired surrogate included) stands for itself.
inline uint32_t zuCodePointAt(const unsigned short* p, ZUSIZE_T avail, ZUSIZE_T* width) {
  if (avail >= 2 && zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1])) {
    *width = 2;
    return zuCombineSurrogates(p[0], p[1]);
  }
  *width = 1;
  return p[0];
}
// Units available at p of a NUL-terminated text for zuCodePointAt (*p != 0).
inline ZUSIZE_T zuAvailNT(const unsigned short* p) { return p[1] ? 2 : 1; }
// ICU simple upper-case mapping of a code point (ASCII without a table look-up).
uint32_t zuUpperCodePointSlow(uint32_t c);
inline uint32_t zuUpperCodePoint(uint32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  return zuUpperCodePointSlow(c);
}

// ---- 8-bit text ------------------------------------------------------------

// Slow half of the lead-byte test: mblen over 2 bytes at p is 2.
int zuLeadByteSlow(const unsigned char* p);

// 1 when the byte at p and the byte after it are one two-byte character in
// the current locale. Reads p[1] when p[0] is 0x80 or above.
inline int zuIsLeadByte(const unsigned char* p) { return *p >= 0x80 ? zuLeadByteSlow(p) : 0; }
inline int zuIsLeadByte(const unsigned char* text, ZUSIZE_T offset) { return zuIsLeadByte(text + offset); }
// The same, but a byte with fewer than 2 bytes left (avail) is never a lead:
// counted text is never read beyond its length.
inline int zuIsLeadByteWithin(const unsigned char* p, ZUSIZE_T avail) {
  return (*p >= 0x80 && avail >= 2) ? zuLeadByteSlow(p) : 0;
}

inline ZUSIZE_T zuUTF8SizeByLead(unsigned char b) { return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

// Byte length of the character at p: UTF-8 (type 3) by its first byte,
// otherwise 2 at a lead byte and 1 elsewhere.
inline ZUSIZE_T zuCharSize(const unsigned char* p, zuCPType cp) {
  if (*p < 0x80) return 1;
  if (cp == zuCPUTF8) return zuUTF8SizeByLead(*p);
  return zuLeadByteSlow(p) ? 2 : 1;
}
// The same for counted text: never more than avail (avail >= 1).
inline ZUSIZE_T zuCharSizeWithin(const unsigned char* p, ZUSIZE_T avail, zuCPType cp) {
  if (*p < 0x80) return 1;
  ZUSIZE_T n = cp == zuCPUTF8 ? zuUTF8SizeByLead(*p) : (avail >= 2 && zuLeadByteSlow(p)) ? 2 : 1;
  return n > avail ? avail : n;
}
// The same for NUL-terminated text: never steps over the NUL.
inline ZUSIZE_T zuCharSizeNT(const unsigned char* p, zuCPType cp) {
  ZUSIZE_T n = zuCharSize(p, cp);
  for (ZUSIZE_T i = 1; i < n; i++)
    if (!p[i]) return i;
  return n;
}

inline const unsigned char* zuCharNext(const unsigned char* p, zuCPType cp) { return p + zuCharSize(p, cp); }
inline ZUSIZE_T zuCharNext(const unsigned char* text, ZUSIZE_T offset, zuCPType cp) {
  return offset + zuCharSize(text + offset, cp);
}
// Start of the character before pos; start itself when pos is the start.
const unsigned char* zuCharPrev(const unsigned char* start, const unsigned char* pos, zuCPType cp);
ZUSIZE_T zuCharPrev(const unsigned char* text, ZUSIZE_T offset, zuCPType cp);
// Last character of a NUL-terminated text (the text itself when empty).
const unsigned char* zuCharLast(const unsigned char* text, zuCPType cp);
// Offset of the last character starting before len (0 for len 0).
ZUSIZE_T zuCharLast(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
// Characters of a NUL-terminated text; for type 2 the text holds UTF-16 units
// and their number is returned.
ZUSIZE_T zuCharLen(const unsigned char* text, zuCPType cp);
// Characters starting within len (one crossing the end counts); type 2: len / 2.
ZUSIZE_T zuCharLen(const unsigned char* text, ZUSIZE_T len, zuCPType cp);
// Whole UTF-8 characters within len, sized by zuUTF8CharSize.
ZUSIZE_T zuUTF8CharLen(const unsigned char* bytes, ZUSIZE_T len);
// Unlike zuCharSize, a stray continuation byte counts as a two-byte lead here.
inline ZUSIZE_T zuUTF8CharSize(const unsigned char* p) {
  return *p < 0x80 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
}
int zuCharEqual(const unsigned char* a, const unsigned char* b, zuCPType cp);
int zuCharEqual(const unsigned char* a, ZUSIZE_T offA, const unsigned char* b, ZUSIZE_T offB, zuCPType cp);
// 1 when pos is the second byte of a double-byte character of the text.
int zuIs2ndByte(const unsigned char* start, const unsigned char* pos);
// 1 when the byte at pos equals b and is not the second byte of a character.
int zuStrSBCSChar(const unsigned char* start, const unsigned char* pos, unsigned char b);

// Byte length of the white-space character at p within avail bytes, 0 when
// the bytes there are no white space (or no valid character).
ZUSIZE_T zuWhiteSpaceSize(const unsigned char* p, ZUSIZE_T avail);
int zuIsWhiteSpace(const unsigned char* p);
inline int zuIsWhiteSpace(const unsigned char* text, ZUSIZE_T offset) { return zuIsWhiteSpace(text + offset); }
int zuIsAlpha(const unsigned char* p, zuCPType cp);
inline int zuIsAlpha(const unsigned char* text, ZUSIZE_T offset, zuCPType cp) { return zuIsAlpha(text + offset, cp); }
int zuIsAlphaNumeric(const unsigned char* p, zuCPType cp);
inline int zuIsAlphaNumeric(const unsigned char* text, ZUSIZE_T offset, zuCPType cp) {
  return zuIsAlphaNumeric(text + offset, cp);
}
// First character that is not white space (the NUL when all are).
const unsigned char* zuSkipBlanks(const unsigned char* text, zuCPType cp);

// In-place case mapping; a character is replaced only by one of the same byte
// length, so the text never changes its length.
void strUpper(unsigned char* text);
void strUpper(unsigned char* text, ZUSIZE_T len);
void strLower(unsigned char* text);
void strLower(unsigned char* text, ZUSIZE_T len);
// strUpper of the single byte b (as if it were a text of its own).
unsigned char zuUpperByteSlow(unsigned char b);
inline unsigned char zuUpperByte(unsigned char b) {
  if (b < 0x80) return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
  return zuUpperByteSlow(b);
}

// ---- UTF-16 text -----------------------------------------------------------

// A lead surrogate pairs only with a trail surrogate after it; a lone one is
// a unit of its own, so a terminator or separator after it is never skipped.
inline const unsigned short* zuCharNext(const unsigned short* p) {
  return p + (zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1]) ? 2 : 1);
}
inline ZUSIZE_T zuCharNext(const unsigned short* text, ZUSIZE_T offset) {
  return zuCharNext(text + offset) - text;
}
ZUSIZE_T zuCharPrev(const unsigned short* text, ZUSIZE_T offset);
const unsigned short* zuCharPrev(const unsigned short* start, const unsigned short* pos);
ZUSIZE_T zuCharLast(const unsigned short* text, ZUSIZE_T len);
ZUSIZE_T zuCharLen(const unsigned short* text);
int zuIsWhiteSpace(const unsigned short* p);
int zuIsAlpha(const unsigned short* p);
int zuIsAlphaNumeric(const unsigned short* p);
const unsigned short* zuSkipBlanks(const unsigned short* text);
void strUpper(unsigned short* text);
void strUpper(unsigned short* text, ZUSIZE_T len);
void strLower(unsigned short* text);
void strLower(unsigned short* text, ZUSIZE_T len);

// ---- Code points -----------------------------------------------------------

// Latin-1 range by the fixed +-32 rule (multiplication and division signs
// stay as they are), everything from 0xFF on through ICU's simple mapping.
uint32_t javaToUpper(uint32_t c);
uint32_t javaToLower(uint32_t c);
