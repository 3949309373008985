// Tokenizer for the small languages the drivers read (SQL text, connection
// strings, descriptors). Tokens are views into the scanned text: scanning
// allocates nothing and look-ahead is a saved offset.
#pragma once
#include "zuarray.h"
#include "zustring.h"
#include "zustringw.h"
#include "zutypes.h"

// A token is a view plus a type and an offset. No constructor takes a type, so it stays 0, the
// value of KindNone, until someone assigns it.
class ZuToken : public ZuSubString {
 public:
  ZuToken() = default;
  explicit ZuToken(zuCPType cp) : ZuSubString(cp) {}
  ZuToken(const unsigned char* text, ZUSIZE_T len, ZUSIZE_T pos) : ZuSubString(text, len), position(pos) {}
  ZuToken(const unsigned char* text, ZUSIZE_T len, ZUSIZE_T pos, zuCPType cp)
      : ZuSubString(text, len, cp), position(pos) {}
  ~ZuToken() override = default;

  uint32_t type = 0;
  uint32_t position = 0;
};

class ZuTokenW : public ZuSubStringW {
 public:
  ZuTokenW() = default;
  ZuTokenW(const unsigned short* text, ZUSIZE_T len, ZUSIZE_T pos) : ZuSubStringW(text, len), position(pos) {}
  ~ZuTokenW() override = default;

  uint32_t type = 0;
  uint32_t position = 0;
};

// Unit-specific pieces of the scanner; the algorithm itself is shared.
struct ZuScanTraits8 {
  typedef unsigned char Unit;
  typedef ZuSubString Sub;
  typedef ZuString Str;
  typedef ZuToken Token;
};
struct ZuScanTraitsW {
  typedef unsigned short Unit;
  typedef ZuSubStringW Sub;
  typedef ZuStringW Str;
  typedef ZuTokenW Token;
};

// One scanner over text, length and position, written once for both unit widths. It holds bare
// pointers, and its destructor frees neither text nor editString: both belong to the caller and
// must stay in place while scanner or tokens use them.
template <class Tr>
class ZuScannerT : public ZuObject {
 public:
  typedef typename Tr::Unit Unit;
  typedef typename Tr::Sub Sub;
  typedef typename Tr::Str Str;
  typedef typename Tr::Token Token;

  enum SearchType { SearchNormal = 0, SearchRun = 1, SearchName = 2 };
  // Each option has a bit of its own in the single byte options, so they combine freely; AtEnd is
  // state kept beside them, and stepBack clears it.
  enum : unsigned char {
    GroupBraces = 0x01,
    GroupParens = 0x02,
    ReturnComments = 0x04,
    SkipComments = 0x08,
    DecimalPoint = 0x10,
    AtEnd = 0x20
  };
  enum : uint32_t {
    KindNone = 0,
    KindEnd = 1,
    KindWord = 2,
    KindQuoted = 3,
    KindUnterminated = 4,
    KindNumber = 5,
    KindRun = 6,
    KindName = 7,
    KindDelimited = 8,
    KindDecimal = 9,
    KindOther = 10,
    KindComment = 11,
    KindOuterJoin = 12
  };

  // One read-only table for both scanners, ended by 0 (counted).
  static const uint32_t* const Operators;
  static const uint16_t OperatorCount;

  ~ZuScannerT() override = default;
  ZuScannerT(const ZuScannerT&) = delete;
  ZuScannerT& operator=(const ZuScannerT&) = delete;

  void setDefaultQuotes();
  void setScanString(const Unit* newText, ZUSIZE_T len);
  void setScanString(Str* s);

  uint32_t getToken(Token& token, SearchType searchType = SearchNormal);
  uint32_t getToken(Token& token, ZUSIZE_T start, ZUSIZE_T len);
  uint32_t getDelimitedToken(Token& token, unsigned short delimiter);
  uint32_t parseList(ZuArray* array, Unit delimiter);
  uint32_t parseListZuString(ZuArray* array, Unit delimiter);
  void unGetToken(Token& token);

  // These six wrappers only choose the last argument: 0 compares exactly, 1 ignores case. The
  // forms without len count the pattern up to its first zero unit, so a pattern that contains a
  // zero needs the form with len.
  int isEqual(Token& token, const Unit* pattern, ZUSIZE_T len) { return matchWords(token, pattern, len, 0); }
  int isEqual(Token& token, const Unit* pattern) { return matchWords(token, pattern, unitLen(pattern), 0); }
  int isEqualCi(Token& token, const Unit* pattern, ZUSIZE_T len) { return matchWords(token, pattern, len, 1); }
  int isEqualCi(Token& token, const Unit* pattern) { return matchWords(token, pattern, unitLen(pattern), 1); }
  int isInSet(Token& token, const Unit* list) { return matchSet(token, list, 0); }
  int isInSetCi(Token& token, const Unit* list) { return matchSet(token, list, 1); }

  uint32_t changeToken(const Token* token, const Sub& newText);
  uint32_t insertToken(Token* token, const Sub& newText);

  uint32_t setValidFirstChars(const Str* chars) { return copySet(validFirstChars, chars); }
  uint32_t setValidMiddleChars(const Str* chars) { return copySet(validMiddleChars, chars); }

  // White space as getToken skips it and getDelimitedToken trims it from a
  // value: the first offset at or after `at` of the scanned text that holds
  // no white space, and whether the len units at t begin or end with some.
  ZUSIZE_T skipWhiteSpace(ZUSIZE_T at) const;
  int hasOuterWhiteSpace(const Unit* t, ZUSIZE_T len) const;

  void getQuotedToken(Token& token, unsigned short quote);
  void getMatchingSymbols(Token& token, unsigned short open, unsigned short close);
  bool skipComment(Token& token, bool block, bool countNewline);

  const Unit* text = nullptr;
  ZUSIZE_T length = 0;
  // A slot set to 0 is switched off, because isQuote rejects the unit 0 before it compares.
  unsigned short quoteChars[3] = {0x27, 0x22, 0x60};
  // Equal to length once everything is consumed; next() then returns 0 and does not touch text, so
  // text may be null when length is 0.
  ZUSIZE_T position = 0;
  Str* editString = nullptr;
  Str validFirstChars;
  Str validMiddleChars;
  // Only the 8-bit scanner reads it; UTF-16 text has no code-page type.
  zuCPType cpType = zuCPLocale;
  // No 8-bit unit can equal 0xFFFF, so in the byte scanner these defaults match nothing.
  unsigned short groupOpen = 0xFFFF;
  unsigned short groupClose = 0xFFFF;
  // Units that stepBack gives back; 0 when there is no step to undo.
  ZUSIZE_T charSize = 0;
  unsigned char options = DecimalPoint;

 protected:
  // Protected, so scanners are made through the derived classes, which supply the constructors.
  ZuScannerT() = default;

 private:
  bool read();
  // Undoes one step only: with position 5 and charSize 2 it goes back to 3, and a second call
  // stays at 3 because charSize is now 0. AtEnd goes too, as there may be text to read again.
  void stepBack() {
    position -= charSize;
    charSize = 0;
    // The complement is computed as int, hence the cast; options 0x30 becomes 0x10.
    options &= static_cast<unsigned char>(~AtEnd);
  }
  // Looks ahead without moving. A zero unit inside the text gives the same result as the end, so
  // compare position with length where the difference matters.
  Unit next() const { return position < length ? text[position] : 0; }
  // The test of u keeps the 0 that next() returns at the end from matching an unused slot.
  bool isQuote(Unit u) const {
    return u && (u == quoteChars[0] || u == quoteChars[1] || u == quoteChars[2]);
  }
  bool inSet(const Str& set, ZUSIZE_T at, ZUSIZE_T size) const;
  void setView(Token& token, ZUSIZE_T start, ZUSIZE_T len) const;
  // end moved back over the white space before it, not below start.
  ZUSIZE_T trimmedEnd(const Unit* t, ZUSIZE_T len, ZUSIZE_T start, ZUSIZE_T end) const;
  int matchWords(Token& token, const Unit* pattern, ZUSIZE_T len, int ci);
  int matchSet(Token& token, const Unit* list, int ci);
  uint32_t copySet(Str& set, const Str* chars);
  static ZUSIZE_T unitLen(const Unit* p) {
    ZUSIZE_T n = 0;
    if (p)
      while (p[n]) n++;
    return n;
  }
};

// Adds the code page to the shared scanner. The constructors that take one store it before
// initSets copies it into the two character sets; the others leave zuCPLocale in place.
class ZuScanner : public ZuScannerT<ZuScanTraits8> {
 public:
  ZuScanner() { initSets(); }
  explicit ZuScanner(zuCPType cp) {
    cpType = cp;
    initSets();
  }
  ZuScanner(const unsigned char* t, ZUSIZE_T len) {
    initSets();
    setScanString(t, len);
  }
  ZuScanner(const unsigned char* t, ZUSIZE_T len, zuCPType cp) {
    cpType = cp;
    initSets();
    setScanString(t, len, cp);
  }
  explicit ZuScanner(const unsigned char* t) : ZuScanner(t, unitLenOf(t)) {}
  ZuScanner(const unsigned char* t, zuCPType cp) : ZuScanner(t, unitLenOf(t), cp) {}
  explicit ZuScanner(const ZuSubString* s) : ZuScanner(s->data, s->length, s->cpType) {}
  explicit ZuScanner(ZuSubString& s) : ZuScanner(s.data, s.length, s.cpType) {}
  // Hands over the string object itself, not its data and length as the ZuSubString forms do. s is
  // read at once and must not be null.
  explicit ZuScanner(ZuString* s) {
    cpType = s->cpType;
    initSets();
    setScanString(s);
  }
  ~ZuScanner() override = default;

  using ZuScannerT<ZuScanTraits8>::setScanString;
  // This overload would hide the two inherited ones, so the using declaration above is needed for
  // the two-argument call here. cpType is set last and therefore holds whatever that call does.
  void setScanString(const unsigned char* t, ZUSIZE_T len, zuCPType cp) {
    setScanString(t, len);
    cpType = cp;
  }

 private:
  // Must run after cpType is set, since it copies the value that is there at that moment.
  void initSets() {
    validFirstChars.cpType = cpType;
    validMiddleChars.cpType = cpType;
  }
  // The base keeps its own counter private, so the derived class needs this one. A null pointer
  // counts as length 0.
  static ZUSIZE_T unitLenOf(const unsigned char* t) {
    ZUSIZE_T n = 0;
    if (t)
      while (t[n]) n++;
    return n;
  }
};

// UTF-16 text has no code page, so the sets need no preparation and each constructor with an
// argument just calls setScanString.
class ZuScannerW : public ZuScannerT<ZuScanTraitsW> {
 public:
  ZuScannerW() = default;
  ZuScannerW(const unsigned short* t, ZUSIZE_T len) { setScanString(t, len); }
  explicit ZuScannerW(const unsigned short* t) { setScanString(t, unitLenOf(t)); }
  explicit ZuScannerW(const ZuSubStringW* s) { setScanString(s->data, s->length); }
  explicit ZuScannerW(ZuSubStringW& s) { setScanString(s.data, s.length); }
  explicit ZuScannerW(ZuStringW* s) { setScanString(s); }
  ~ZuScannerW() override = default;

 private:
  static ZUSIZE_T unitLenOf(const unsigned short* t) {
    ZUSIZE_T n = 0;
    if (t)
      while (t[n]) n++;
    return n;
  }
};

// The larger members are only declared in this header. Both instantiations are promised from
// elsewhere; a further traits type would need an explicit instantiation where the bodies are.
extern template class ZuScannerT<ZuScanTraits8>;
extern template class ZuScannerT<ZuScanTraitsW>;
