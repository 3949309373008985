/*
 * Splits 8-bit or UTF-16 text into words, numbers, quoted strings, comments and operators, and can
 * edit that text as it goes. One template body serves both unit widths, with overloaded helpers
 * supplying what differs between them. A caller gives the text with setScanString, then takes
 * tokens with getToken, or with getDelimitedToken for separated values. Everything moves through
 * read(), which steps position past one character and leaves its size in charSize, so the
 * character just read starts at position - charSize and stepBack can return it. Edits need the
 * setScanString overload that takes a string object.
 */
#include "zuscanner.h"

#include <unicode/uchar.h>

#include <cstring>

#include "zuchar.h"
#include "zustrcmp.h"

namespace {

// A two-character operator is stored as first << 8 | second, so "<=" is 0x3C3D. Each one must
// directly follow the entry for its first character, because getToken searches forward from there
// and stops at the first entry with another lead. The closing 0 ends the loops and is included in
// OperatorCount.
const uint32_t kOperators[44] = {
    0x3F,   0x2C,   0x28,   0x29, 0x2E,   0x3D,   0x3D3D, 0x3D2A, 0x3D3C, 0x3D3E, 0x2B,
    0x2B2B, 0x26,   0x2626, 0x7C, 0x7C7C, 0x2D,   0x2D2D, 0x2F,   0x2F2F, 0x2A,   0x2A2A,
    0x2A3D, 0x3E,   0x3E3D, 0x3C, 0x3C3D, 0x3C3E, 0x21,   0x213D, 0x213C, 0x213E, 0x3B,
    0x3A,   0x7B,   0x7D,   0x24, 0x23,   0x25,   0x40,   0x22,   0x27,   0x60,   0};

// Index of each ASCII character's one-character entry, -1 for none, so the
// lookup does not walk the table for every operator.
struct OperatorIndex {
  // An int8_t is enough while table indexes stay below 128; the last operator now has index 42.
  int8_t first[128];
  OperatorIndex() {
    for (int i = 0; i < 128; i++) first[i] = -1;
    for (int i = 0; kOperators[i]; i++)
      if (kOperators[i] < 0x100) first[kOperators[i]] = static_cast<int8_t>(i);
  }
};
const OperatorIndex kIndex;

inline bool isAsciiDigit(unsigned u) { return u >= '0' && u <= '9'; }

// ---- 8-bit units -------------------------------------------------------------

// A UTF-8 lead byte takes only the continuation bytes that follow it: a cut
// sequence never swallows the separator or quote after it.
inline ZUSIZE_T unitSize(const unsigned char* p, ZUSIZE_T avail, zuCPType cp) {
  // ASCII is settled before the code page is asked, which also keeps the common case cheap.
  if (*p < 0x80) return 1;
  ZUSIZE_T n = zuCharSizeWithin(p, avail, cp);
  if (cp != zuCPUTF8) return n;
  // If the size comes back as 2 for 0xC3 followed by a quote (0x27), the loop stops at once
  // because 0x27 is no continuation byte; the result is 1 and the quote is read next as its own
  // character.
  ZUSIZE_T i = 1;
  while (i < n && (p[i] & 0xC0) == 0x80) i++;
  return i;
}
// The locale tests decode up to MB_CUR_MAX bytes; counted text is copied
// first so that they never read past its end.
template <int (*F)(const unsigned char*, zuCPType)>
inline int classify8(const unsigned char* p, ZUSIZE_T avail, zuCPType cp) {
  // At most 16 bytes are copied into 17 zeroed ones, so a zero byte follows the copy even when the
  // text is longer.
  unsigned char tmp[17] = {0};
  memcpy(tmp, p, avail < 16 ? avail : 16);
  return F(tmp, cp);
}
inline int isSpace(const unsigned char* p, ZUSIZE_T avail, zuCPType) {
  if (*p < 0x80) return *p == ' ' || (*p >= 0x09 && *p <= 0x0D);
  return zuWhiteSpaceSize(p, avail) != 0;
}
inline int isAlpha(const unsigned char* p, ZUSIZE_T avail, zuCPType cp) {
  if (*p < 0x80) return (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
  return classify8<zuIsAlpha>(p, avail, cp);
}
inline int isAlnum(const unsigned char* p, ZUSIZE_T avail, zuCPType cp) {
  if (*p < 0x80) return (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || isAsciiDigit(*p);
  return classify8<zuIsAlphaNumeric>(p, avail, cp);
}
// ICU's digit test of the byte as a code point: Latin-1 holds no other digits.
inline int isDigit(unsigned char u) { return isAsciiDigit(u); }
inline ZUSIZE_T prevChar(const unsigned char* text, ZUSIZE_T offset, zuCPType cp) {
  return zuCharPrev(text, offset, cp);
}
// Returns nonzero for equal text, the reverse of the compare call it wraps. The case-blind branch
// passes both lengths on, while the exact branch needs equal lengths and avoids memcmp for empty
// text, whose pointers may be null.
inline int sameText(const unsigned char* a, ZUSIZE_T la, const unsigned char* b, ZUSIZE_T lb, int ci) {
  if (ci) return strCompareCi(a, la, b, lb) == 0;
  return la == lb && (la == 0 || memcmp(a, b, la) == 0);
}
// A zero newLen passes a null pointer, so replacing with empty text is a plain deletion. Nonzero
// means failure, as changeToken and insertToken expect.
inline int changeText(ZuString* s, ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned char* t, ZUSIZE_T newLen) {
  return s->changeBytes(pos, oldLen, newLen ? t : nullptr, newLen);
}
inline void viewOf(ZuSubString& v, const unsigned char* t, ZUSIZE_T len, zuCPType cp) { v.initialize(t, len, cp); }
inline ZuSubString* newView(const unsigned char* t, ZUSIZE_T len, zuCPType cp) { return new ZuSubString(t, len, cp); }
// Returns null when the string cannot be filled, so callers have one failure test and no half-made
// object to free.
inline ZuString* newCopy(const unsigned char* t, ZUSIZE_T len, zuCPType cp) {
  ZuString* s = new ZuString(cp);
  if (s && s->initialize(t, len, cp)) {
    delete s;
    return nullptr;
  }
  return s;
}
inline int copyInto(ZuString& set, const ZuString* from, zuCPType cp) {
  return set.initialize(from->data, from->length, cp);
}

// ---- UTF-16 units ------------------------------------------------------------

// A lead surrogate pairs only with a real trail surrogate; alone it is one unit.
inline ZUSIZE_T unitSize(const unsigned short* p, ZUSIZE_T avail, zuCPType) {
  // The avail test comes first so that p[1] is not read past the end of counted text.
  return (avail >= 2 && zuIsLeadSurrogate(p[0]) && zuIsTrailSurrogate(p[1])) ? 2 : 1;
}
// A lone lead surrogate at the end is tested on its own, never with the unit after the text.
template <int (*F)(const unsigned short*)>
inline int classifyW(const unsigned short* p, ZUSIZE_T avail) {
  // Only a lead surrogate can make the test look at a second unit, so all other units go straight
  // through. A lone lead is copied with a zero behind it.
  if (avail >= 2 || !zuIsLeadSurrogate(*p)) return F(p);
  unsigned short tmp[2] = {*p, 0};
  return F(tmp);
}
inline int isSpace(const unsigned short* p, ZUSIZE_T avail, zuCPType) {
  // Unlike the 8-bit version, this also counts 0x1C to 0x1F as white space, so those units
  // separate tokens here.
  if (*p < 0x80) return *p == ' ' || (*p >= 0x09 && *p <= 0x0D) || (*p >= 0x1C && *p <= 0x1F);
  return classifyW<zuIsWhiteSpace>(p, avail);
}
inline int isAlpha(const unsigned short* p, ZUSIZE_T avail, zuCPType) {
  if (*p < 0x80) return (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
  return classifyW<zuIsAlpha>(p, avail);
}
inline int isAlnum(const unsigned short* p, ZUSIZE_T avail, zuCPType) {
  if (*p < 0x80) return (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || isAsciiDigit(*p);
  return classifyW<zuIsAlphaNumeric>(p, avail);
}
// Beyond ASCII this accepts the decimal digits of other scripts, so a KindNumber token from wide
// text is not necessarily made of 0 to 9. Code that converts it must allow for that.
inline int isDigit(unsigned short u) { return u < 0x80 ? isAsciiDigit(u) : u_isdigit(u); }
inline ZUSIZE_T prevChar(const unsigned short* text, ZUSIZE_T offset, zuCPType) { return zuCharPrev(text, offset); }
inline int sameText(const unsigned short* a, ZUSIZE_T la, const unsigned short* b, ZUSIZE_T lb, int ci) {
  if (ci) return strEqualCi(a, la, b, lb);
  return la == lb && (la == 0 || strEqualSameLens(a, b, la));
}
inline int changeText(ZuStringW* s, ZUSIZE_T pos, ZUSIZE_T oldLen, const unsigned short* t, ZUSIZE_T newLen) {
  return s->changeChars(pos, oldLen, newLen ? t : nullptr, newLen);
}
inline void viewOf(ZuSubStringW& v, const unsigned short* t, ZUSIZE_T len, zuCPType) { v.initialize(t, len); }
inline ZuSubStringW* newView(const unsigned short* t, ZUSIZE_T len, zuCPType) { return new ZuSubStringW(t, len); }
inline ZuStringW* newCopy(const unsigned short* t, ZUSIZE_T len, zuCPType) {
  ZuStringW* s = new ZuStringW();
  if (s && s->initialize(t, len)) {
    delete s;
    return nullptr;
  }
  return s;
}
inline int copyInto(ZuStringW& set, const ZuStringW* from, zuCPType) { return set.initialize(from->data, from->length); }

}  // namespace

template <class Tr>
const uint32_t* const ZuScannerT<Tr>::Operators = kOperators;
template <class Tr>
const uint16_t ZuScannerT<Tr>::OperatorCount = 44;

// Restores the three quote characters and turns off grouping and both comment modes. DecimalPoint
// is left as it was.
template <class Tr>
void ZuScannerT<Tr>::setDefaultQuotes() {
  quoteChars[0] = 0x27;
  quoteChars[1] = 0x22;
  quoteChars[2] = 0x60;
  groupOpen = 0xFFFF;
  options &= static_cast<unsigned char>(~(GroupBraces | GroupParens | ReturnComments | SkipComments));
}

// Keeps the pointer, not a copy, so the text must outlive the scan. It resets cpType to the locale
// and turns DecimalPoint on, so a caller wanting other values must set them after this call. With
// editString null, changeToken fails, and so does insertToken for nonempty text.
template <class Tr>
void ZuScannerT<Tr>::setScanString(const Unit* newText, ZUSIZE_T len) {
  text = newText;
  length = newText ? len : 0;
  position = 0;
  charSize = 0;
  editString = nullptr;
  cpType = zuCPLocale;
  options = static_cast<unsigned char>((options | DecimalPoint) & ~AtEnd);
}

// Takes data and length from the string at the time of the call; changes made to the string other
// than through changeToken and insertToken leave text and length out of date. cpType keeps its
// current value.
template <class Tr>
void ZuScannerT<Tr>::setScanString(Str* s) {
  text = s->data;
  length = s->data ? s->length : 0;
  position = 0;
  charSize = 0;
  editString = s;
  options = static_cast<unsigned char>((options | DecimalPoint) & ~AtEnd);
}

template <class Tr>
bool ZuScannerT<Tr>::read() {
  // At the end charSize becomes 0, so position - charSize is still a valid offset and stepping
  // back by it moves nothing.
  if (position >= length) {
    options |= AtEnd;
    charSize = 0;
    return false;
  }
  charSize = unitSize(text + position, length - position, cpType);
  position += charSize;
  return true;
}

template <class Tr>
bool ZuScannerT<Tr>::inSet(const Str& set, ZUSIZE_T at, ZUSIZE_T size) const {
  if (!set.length) return false;
  // Walks the set by whole characters, so the tail byte of a multibyte member cannot match a
  // single-byte character in the text.
  for (ZUSIZE_T i = 0; i < set.length;) {
    ZUSIZE_T n = unitSize(set.data + i, set.length - i, cpType);
    if (n == size && memcmp(set.data + i, text + at, size * sizeof(Unit)) == 0) return true;
    i += n;
  }
  return false;
}

template <class Tr>
void ZuScannerT<Tr>::setView(Token& token, ZUSIZE_T start, ZUSIZE_T len) const {
  viewOf(token, text + start, len, cpType);
  token.position = start;
}

// Reads the next token after any white space. Quotes, groups and comments are tested before words
// and operators, so an enabled group turns "(" into the start of one long token instead of an
// operator. The function returns 0 throughout; the outcome, including the end of the text, is in
// token.type.
template <class Tr>
uint32_t ZuScannerT<Tr>::getToken(Token& token, SearchType searchType) {
  for (;;) {
    ZUSIZE_T start;
    for (;;) {
      if (!read()) {
        setView(token, position, 0);
        token.type = KindEnd;
        return 0;
      }
      start = position - charSize;
      // A white space character listed in validFirstChars is not skipped; it starts a token.
      if (!isSpace(text + start, length - start, cpType) || inSet(validFirstChars, start, charSize)) break;
    }
    setView(token, start, charSize);
    token.type = KindNone;
    const Unit* p = text + start;
    const Unit c = *p;
    const Unit n = next();

    if (isQuote(c)) {
      token.type = KindQuoted;
      getQuotedToken(token, c);
      return 0;
    }
    if (c == '(' && (options & GroupParens)) {
      token.type = KindQuoted;
      getMatchingSymbols(token, '(', ')');
      return 0;
    }
    if (c == '{' && (options & GroupBraces)) {
      token.type = KindQuoted;
      getMatchingSymbols(token, '{', '}');
      return 0;
    }
    // 0xFFFF means no extra group is set. It is tested explicitly because a wide text could hold
    // that unit.
    if (groupOpen != 0xFFFF && c == groupOpen) {
      token.type = KindQuoted;
      getMatchingSymbols(token, groupOpen, groupClose);
      return 0;
    }
    bool comment = (c == '-' && n == '-') || (c == '/' && n == '*');
    if (comment && (options & ReturnComments)) {
      token.type = KindComment;
      // The result is not needed here: a comment cut off by the end of the text is still returned
      // as KindComment.
      skipComment(token, c == '/', false);
      return 0;
    }
    if (comment && (options & SkipComments)) {
      // A loop rather than a call per comment: a text of many comments must not nest.
      skipComment(token, c == '/', false);
      // The token after a skipped comment is read by the normal rules, whichever search the caller
      // asked for.
      searchType = SearchNormal;
      continue;
    }

    // The order of these tests decides the token. With empty character sets, "12ab" under
    // SearchRun is one run, because the run test comes first; under SearchNormal it is the number
    // 12 and then the word ab.
    uint32_t kind;
    if (searchType == SearchRun && !(c == ',' || c == '(' || c == ')' || c == '|'))
      kind = KindRun;
    else if (searchType == SearchName && (c == '_' || c == '#' || isAlpha(p, length - start, cpType)))
      kind = KindName;
    else if (c == '_' || isAlpha(p, length - start, cpType) || inSet(validFirstChars, start, charSize))
      kind = KindWord;
    else if (isDigit(c))
      kind = KindNumber;
    else if ((options & DecimalPoint) && c == '.' && isDigit(n))
      kind = KindDecimal;
    else if (c == '(' && n == '+' && position + 1 < length && text[position + 1] == ')') {
      // "(+)" becomes one token of length 3. The two extra characters are taken without read(), so
      // charSize is set by hand to the size of the last one.
      token.type = KindOuterJoin;
      token.length += 2;
      position += 2;
      charSize = 1;
      return 0;
    } else {
      // The index has 128 entries, so wider units must not reach it. Characters that are no
      // operator become KindOther tokens of one character.
      int idx = c < 128 ? kIndex.first[c] : -1;
      if (idx < 0) {
        token.type = KindOther;
        return 0;
      }
      token.type = c;
      // For "<>" the search starts after 0x3C, passes 0x3C3D and matches 0x3C3E, giving a token of
      // length 2 with that value as its type. With no match, the type stays the single character
      // set above.
      for (int i = idx + 1; kOperators[i]; i++) {
        uint32_t e = kOperators[i];
        if ((e < 0x100 ? e : e >> 8) != c) break;
        if (e >= 0x100 && n && (e & 0xFF) == n) {
          // A "/*" at the second character opens a comment: the operator ends before it.
          if (n == '/' && (options & (ReturnComments | SkipComments)) && position + 1 < length &&
              text[position + 1] == '*')
            break;
          read();
          token.length += charSize;
          token.type = e;
          break;
        }
      }
      return 0;
    }

    // Continue a word, number, run or name.
    for (;;) {
      // At the end of the text there is no extra character to return, so the token simply ends.
      if (!read()) break;
      ZUSIZE_T at = position - charSize;
      const Unit* x = text + at;
      bool cont;
      switch (kind) {
        case KindName:
          // Names accept # and $ after the first character, so "a$b" is one name. As a word it
          // would stop at "a" unless validMiddleChars holds the $.
          if (*x == '#' || *x == '$') {
            cont = true;
            break;
          }
          // otherwise the word rule decides
          [[fallthrough]];
        case KindWord:
          cont = *x == '_' || isAlnum(x, length - at, cpType) || inSet(validMiddleChars, at, charSize);
          break;
        case KindRun:
          cont = !(*x <= 0x20 || *x == ',' || *x == '(' || *x == ')' || *x == '|');
          break;
        case KindNumber:
          // The first point turns the number into a decimal, and a second one ends it: "1.2.3"
          // gives 1.2 and then .3, since a point followed by a digit starts a decimal of its own.
          if (*x == '.' && (options & DecimalPoint)) {
            kind = KindDecimal;
            cont = true;
            break;
          }
          cont = isDigit(*x);
          break;
        default:  // KindDecimal
          cont = isDigit(*x);
          break;
      }
      if (!cont) {
        // The character that ended the token belongs to the next one, so it is returned unread.
        stepBack();
        break;
      }
      token.length += charSize;
    }
    // A finished number is kind 5 whether or not it holds a point.
    token.type = kind == KindDecimal ? static_cast<uint32_t>(KindNumber) : kind;
    return 0;
  }
}

// Makes a token over a given range without scanning; position does not move. The caller must keep
// start and len inside the text.
template <class Tr>
uint32_t ZuScannerT<Tr>::getToken(Token& token, ZUSIZE_T start, ZUSIZE_T len) {
  setView(token, start, len);
  token.type = KindNone;
  return 0;
}

// Expects the opening quote to be read and counted already. A doubled quote stays inside the token
// as two characters: 'it''s' is one token of length 7, with the outer quotes included. With no
// closing quote, the token takes the rest of the text and becomes KindUnterminated.
template <class Tr>
void ZuScannerT<Tr>::getQuotedToken(Token& token, unsigned short quote) {
  for (;;) {
    if (!read()) {
      token.type = KindUnterminated;
      return;
    }
    token.length += charSize;
    if (text[position - charSize] == quote) {
      if (position < length && text[position] == quote) {
        read();
        token.length += charSize;
        continue;
      }
      return;
    }
  }
}

// Also starts after the opening symbol, hence depth 1. In "(a(b)c)" the depth goes 1, 2, 1, 0, and
// the token ends at the last bracket. Quoted text is passed over whole, so a bracket inside quotes
// does not count. The caller sets the token type beforehand; it changes here only when the text
// runs out.
template <class Tr>
void ZuScannerT<Tr>::getMatchingSymbols(Token& token, unsigned short open, unsigned short close) {
  ZUSIZE_T depth = 1;
  for (;;) {
    if (!read()) {
      token.type = KindUnterminated;
      return;
    }
    token.length += charSize;
    Unit x = text[position - charSize];
    if (isQuote(x)) {
      getQuotedToken(token, x);
      if (token.type == KindUnterminated) return;
      continue;
    }
    // Where comments count, a bracket inside one neither opens nor closes.
    if ((options & (ReturnComments | SkipComments)) && position < length &&
        ((x == '/' && text[position] == '*') || (x == '-' && text[position] == '-'))) {
      if (!skipComment(token, x == '/', true)) {
        token.type = KindUnterminated;
        return;
      }
      continue;
    }
    if (x == open)
      depth++;
    else if (x == close && --depth == 0)
      return;
  }
}

// Past the comment whose first character was just read; false when the text
// ends inside it. A line comment's newline is read, and counted in the token
// only where the comment sits inside a larger token.
template <class Tr>
bool ZuScannerT<Tr>::skipComment(Token& token, bool block, bool countNewline) {
  // The second character of the opening pair.
  read();
  token.length += charSize;
  while (read()) {
    const Unit x = text[position - charSize];
    if (!block && x == 0x0A) {
      if (countNewline) token.length += charSize;
      return true;
    }
    token.length += charSize;
    if (block && x == '*' && position < length && text[position] == '/') {
      read();
      token.length += charSize;
      return true;
    }
  }
  // A line comment that ends with the text also returns false. Inside a group that is the right
  // answer, since the closing bracket can no longer come.
  return false;
}

// Reads one value up to the delimiter, which is left unread for the caller to take. Leading white
// space is skipped before the delimiter is tested, so a delimiter that is itself white space
// cannot mark an empty value.
template <class Tr>
uint32_t ZuScannerT<Tr>::getDelimitedToken(Token& token, unsigned short delimiter) {
  ZUSIZE_T start;
  for (;;) {
    if (!read()) {
      setView(token, position, 0);
      token.type = KindEnd;
      return 0;
    }
    start = position - charSize;
    if (!isSpace(text + start, length - start, cpType)) break;
  }
  Unit c = text[start];
  // A delimiter right away means an empty value: the token has length 0 and type KindNone, which
  // distinguishes it from KindEnd.
  if (c == delimiter) {
    setView(token, start, 0);
    token.type = KindNone;
    stepBack();
    return 0;
  }
  setView(token, start, charSize);
  token.type = KindDelimited;
  // Remembers which quote is open, so a delimiter inside quotes does not end the value. A doubled
  // quote closes and reopens it, with the same effect as staying inside.
  Unit open = isQuote(c) ? c : 0;
  while (read()) {
    Unit x = text[position - charSize];
    if (x == '(' && (options & GroupParens)) {
      // getMatchingSymbols only adds to token.length, so the length is brought up to date first.
      token.length = position - start;
      getMatchingSymbols(token, '(', ')');
    } else if (x == '{' && (options & GroupBraces)) {
      token.length = position - start;
      getMatchingSymbols(token, '{', '}');
    } else if (open && x == open) {
      open = 0;
    } else if (isQuote(x)) {
      open = x;
    } else if (!open && x == delimiter) {
      stepBack();
      break;
    }
  }
  // A quote still open at the end cut the value off, as an unclosed group does.
  if (open) token.type = KindUnterminated;
  // The final length is worked out from the offsets and leaves out trailing white space. For "  a
  // b , c" the start is 2 and the comma is at 6; trimming moves the end to 5, so the value is "a
  // b" with length 3.
  token.length = trimmedEnd(text, length, start, position) - start;
  return 0;
}

// Steps back by whole characters and stops at start, so text made only of white space gives start
// itself.
template <class Tr>
ZUSIZE_T ZuScannerT<Tr>::trimmedEnd(const Unit* t, ZUSIZE_T len, ZUSIZE_T start, ZUSIZE_T end) const {
  while (end > start) {
    ZUSIZE_T q = prevChar(t, end, cpType);
    if (q < start || !isSpace(t + q, len - q, cpType)) break;
    end = q;
  }
  return end;
}

// Only computes an offset; position and charSize stay as they are.
template <class Tr>
ZUSIZE_T ZuScannerT<Tr>::skipWhiteSpace(ZUSIZE_T at) const {
  while (at < length && isSpace(text + at, length - at, cpType)) at += unitSize(text + at, length - at, cpType);
  return at;
}

// The text need not be the scan text, but it is read with the scanner's cpType.
template <class Tr>
int ZuScannerT<Tr>::hasOuterWhiteSpace(const Unit* t, ZUSIZE_T len) const {
  if (!len) return 0;
  return isSpace(t, len, cpType) || trimmedEnd(t, len, 0, len) != len;
}

namespace {
// The tokens to the end, split at delimiter, into array (which owns them),
// each element made by make(data, length, cpType).
template <class Scanner, class Make>
uint32_t fillList(Scanner& scanner, ZuArray* array, typename Scanner::Unit delimiter, Make make) {
  // The old contents go first, so after a failure the array holds only elements from this parse.
  // An empty text still yields one empty element, and "a," yields two: "a" and an empty one.
  array->deleteContents();
  array->flags |= ZuArray::OwnsElements;
  typename Scanner::Token work;
  while (work.type != Scanner::KindEnd) {
    scanner.getDelimitedToken(work, delimiter);
    auto* e = make(work.data, work.length, scanner.cpType);
    if (!e) return 1;
    if (array->add(e)) {
      // The array did not take the element, so it must be freed here.
      delete e;
      return 1;
    }
    // Takes the delimiter that getDelimitedToken left unread. Without this, the next pass would
    // meet the same delimiter again and add empty elements without end. At the end of the text it
    // sets KindEnd, which stops the loop.
    scanner.getToken(work, Scanner::SearchNormal);
  }
  return 0;
}
}  // namespace

template <class Tr>
uint32_t ZuScannerT<Tr>::parseList(ZuArray* array, Unit delimiter) {
  return fillList(*this, array, delimiter,
                  [](const Unit* d, ZUSIZE_T n, zuCPType cp) { return newView(d, n, cp); });
}

template <class Tr>
uint32_t ZuScannerT<Tr>::parseListZuString(ZuArray* array, Unit delimiter) {
  return fillList(*this, array, delimiter,
                  [](const Unit* d, ZUSIZE_T n, zuCPType cp) { return newCopy(d, n, cp); });
}

// Goes back to the token's first character so that the next call reads it again. charSize is
// cleared because it no longer describes the character before position.
template <class Tr>
void ZuScannerT<Tr>::unGetToken(Token& token) {
  position = token.position;
  charSize = 0;
  options &= static_cast<unsigned char>(~AtEnd);
}

// Tests whether the token just read begins a phrase of words separated by single spaces. On
// success the token grows over the whole phrase with the gaps as written: for "order  by" it goes
// from 5 to 5 + (9 - 5) = 9. On failure the token is unchanged and the extra words read are given
// back.
template <class Tr>
int ZuScannerT<Tr>::matchWords(Token& token, const Unit* pattern, ZUSIZE_T len, int ci) {
  ZUSIZE_T w = 0;
  while (w < len && pattern[w] != ' ') w++;
  if (!sameText(token.data, token.length, pattern, w, ci)) return 0;
  ZUSIZE_T saved = position;
  Token work;
  while (w < len) {
    ZUSIZE_T b = ++w;
    while (w < len && pattern[w] != ' ') w++;
    getToken(work, SearchNormal);
    if (!sameText(work.data, work.length, pattern + b, w - b, ci)) {
      position = saved;
      charSize = 0;
      options &= static_cast<unsigned char>(~AtEnd);
      return 0;
    }
  }
  token.length += position - saved;
  return 1;
}

// The list holds zero-terminated phrases one after another and ends with an empty one. The first
// match wins, so a longer phrase must stand before its own beginning, such as "ORDER BY" before
// "ORDER".
template <class Tr>
int ZuScannerT<Tr>::matchSet(Token& token, const Unit* list, int ci) {
  if (!list) return 0;
  while (*list) {
    ZUSIZE_T n = unitLen(list);
    if (matchWords(token, list, n, ci)) return 1;
    list += n + 1;
  }
  return 0;
}

// Replaces the token's text in the string being scanned. The edit may move the buffer, so text and
// length are fetched again. The token must already be behind position: with position 10, an old
// length of 6 and a new one of 3, scanning goes on at 7. The token itself is not updated and still
// describes the old text.
template <class Tr>
uint32_t ZuScannerT<Tr>::changeToken(const Token* token, const Sub& newText) {
  if (!editString) return 1;
  ZUSIZE_T oldLen = token->length;
  if (changeText(editString, token->position, oldLen, newText.data, newText.length)) return 1;
  text = editString->data;
  length = editString->length;
  position = position + newText.length - oldLen;
  return 0;
}

// Inserts in front of the token and moves both the scan position and the token by the same amount.
// The token's data pointer is rebuilt from the new buffer, so it can be used for further edits.
// Empty text succeeds even when there is no string to edit.
template <class Tr>
uint32_t ZuScannerT<Tr>::insertToken(Token* token, const Sub& newText) {
  if (!newText.length) return 0;
  if (!editString) return 1;
  if (changeText(editString, token->position, 0, newText.data, newText.length)) return 1;
  text = editString->data;
  length = editString->length;
  position += newText.length;
  token->position += newText.length;
  token->data = const_cast<Unit*>(text) + token->position;
  return 0;
}

// The set is emptied first, so a null or empty argument switches it off. The copy is made with the
// current cpType, which inSet also uses to split it, so cpType should be settled before this call.
template <class Tr>
uint32_t ZuScannerT<Tr>::copySet(Str& set, const Str* chars) {
  set.unInitialize();
  if (!chars || !chars->length) return 0;
  return copyInto(set, chars, cpType) ? 1 : 0;
}

// The member templates are defined in this source file, so both versions must be instantiated here
// for other files to link. A further unit type would need its own set of the helpers above.
template class ZuScannerT<ZuScanTraits8>;
template class ZuScannerT<ZuScanTraitsW>;
