/*
 * Searches packed keyword tables and turns scanner tokens into the small numbers a grammar matches
 * on. nextToken draws from one of two scanners, main for the text and literal for the inside of a
 * quoted token, and thisToken maps the scanner's type to a number, handing out operators one
 * character at a time. What comes next depends on haveToken, index, inLiteral, literalStarted and
 * lastQuote together, so code that moves the lexer must keep them consistent. Returned texts share
 * one buffer, which later reads overwrite.
 */
#include "zulexer.h"

#include <cstring>

#include "zumemory.h"
#include "zustrcmp.h"

namespace {

// A character's offset here fixes its number: '~' at 0 gives 8 and '/' at 31 gives 39, so
// reordering or inserting renumbers tokens.
const char kPunctuation[] = "~`!@#$%^&*()-_+=|\\{[}]:;\"'<,>.?/";

uint32_t textLength(const unsigned char* t) { return t ? static_cast<uint32_t>(strlen(reinterpret_cast<const char*>(t))) : 0; }

// Characters the scanner reports as "other" that still have an engine number.
bool otherHasNumber(unsigned c) {
  return c == '[' || c == '\\' || c == ']' || c == '^' || c == '_' || c == '~';
}

}  // namespace

int16_t zuPunctuationToken(unsigned c) {
  // strchr also finds the terminating NUL, so without the zero test c == 0 would come back as 8 +
  // 32 = 40, which is ZU_TOK_QUOTE.
  if (!c || c > 0x7F) return 0;
  const char* p = strchr(kPunctuation, static_cast<int>(c));
  return p ? static_cast<int16_t>(ZU_TOK_FIRST_PUNCT + (p - kPunctuation)) : 0;
}

uint32_t zuResourceTableSize(const unsigned char* table) {
  if (!table) return 0;
  // Each step skips the text, its NUL and two number bytes: a table holding just "if" moves at to
  // 5 and has size 6.
  uint32_t at = 0;
  while (table[at]) at += textLength(table + at) + 3;
  return at + 1;
}

unsigned char* zuPackResourceElements(const resourceElement* elements, uint32_t count, uint32_t* size) {
  // Starts at 1 for the closing empty text. Empty elements are counted here but skipped below, so
  // need is an upper bound and *size may be smaller.
  uint64_t need = 1;
  for (uint32_t i = 0; i < count; i++) need += 3 + (elements[i].text ? strlen(elements[i].text) : 0);
  // The table's size is a 16-bit number where it is stored.
  if (need > 0xFFFF) return nullptr;
  unsigned char* out = static_cast<unsigned char*>(ramMalloc(need));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; i++) {
    size_t n = elements[i].text ? strlen(elements[i].text) : 0;
    if (!n) continue;  // an empty text would end the table early
    memcpy(out + at, elements[i].text, n);
    out[at + n] = 0;
    memcpy(out + at + n + 1, &elements[i].number, 2);
    at += static_cast<uint32_t>(n) + 3;
  }
  out[at] = 0;
  if (size) *size = at + 1;
  return out;
}

ZuKeywordList::~ZuKeywordList() { ramFree(table); }

// The old table is freed before the new one is measured, so text must not point into it. A null
// text or a failed allocation leaves the list without a table, and lookup then finds nothing.
int ZuKeywordList::init(const unsigned char* text) {
  ramFree(table);
  table = nullptr;
  uint32_t n = zuResourceTableSize(text);
  if (!n) return 0;
  table = static_cast<unsigned char*>(ramMalloc(n));
  if (!table) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(table, text, n);
  return 0;
}

// Linear search in which the first of several equal words wins. *number is written only on a
// match, so a caller can preset its fallback.
int ZuKeywordList::lookup(const unsigned char* word, int16_t* number) const {
  if (!table || !word) return 1;
  for (const unsigned char* p = table; *p;) {
    uint32_t n = textLength(p);
    bool same = caseSensitive ? strcmp(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(word)) == 0
                              : strEqualCi(p, word) != 0;
    if (same) {
      memcpy(number, p + n + 1, 2);
      return 0;
    }
    p += n + 3;
  }
  return 1;
}

ZuLexer::ZuLexer(const unsigned char* text, zuCPType codePageType, ZuKeywordList* list) : keywords(list) {
  newString(text, codePageType);
}

ZuLexer::~ZuLexer() { ramFree(lastText); }

void ZuLexer::newString(const unsigned char* text, zuCPType codePageType) {
  cpType = codePageType;
  main.setScanString(text, textLength(text), codePageType);
  main.options &= static_cast<unsigned char>(~ZuScanner::DecimalPoint);
  inLiteral = literalStarted = 0;
  haveToken = 0;
  lastQuote = 0;
  index = 0;
}

void ZuLexer::setLiteralQuoteChars(unsigned short first, unsigned short second, unsigned short third) {
  main.quoteChars[0] = first;
  main.quoteChars[1] = second;
  main.quoteChars[2] = third;
}

// Both sets are emptied first, and characters in both go into each set. If an append fails, the
// scanners are not given the sets again.
int ZuLexer::setValidChars(const unsigned char* first, const unsigned char* middle, const unsigned char* both) {
  firstChars.unInitialize();
  middleChars.unInitialize();
  firstChars.cpType = middleChars.cpType = cpType;
  if ((first && firstChars.concat(first)) || (both && firstChars.concat(both)) ||
      (middle && middleChars.concat(middle)) || (both && middleChars.concat(both)))
    return 1;
  applySets(main);
  if (inLiteral) applySets(literal);
  return 0;
}

void ZuLexer::applySets(ZuScanner& s) {
  s.setValidFirstChars(&firstChars);
  s.setValidMiddleChars(&middleChars);
}

// The buffer only grows and is reused, so a returned pointer holds until the next call that sets a
// text. A failed realloc keeps the old buffer and its size.
int ZuLexer::setText(const unsigned char* t, ZUSIZE_T len, const unsigned char** out) {
  if (out) *out = nullptr;
  if (len + 1 > lastTextRoom) {
    unsigned char* grown = static_cast<unsigned char*>(ramRealloc(lastText, len + 1));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    lastText = grown;
    lastTextRoom = len + 1;
  }
  if (len) memcpy(lastText, t, len);
  lastText[len] = 0;
  if (out) *out = lastText;
  return 0;
}

int ZuLexer::readToken() {
  current().getToken(token);
  haveToken = 1;
  index = 0;
  // Records that the literal has yielded something, so that its end then means the closing quote
  // and not an empty literal.
  if (inLiteral && token.type != ZuScanner::KindEnd) literalStarted = 1;
  return 0;
}

// Needs a token of at least two bytes, since both quotes are cut off: 'ab' has length 4 and leaves
// 2 bytes to scan. saved keeps the whole token for the closing quote, backup and
// getLiteralContents.
void ZuLexer::openLiteral() {
  saved = token;
  literal.setScanString(token.data + 1, token.length - 2, cpType);
  literal.options &= static_cast<unsigned char>(~ZuScanner::DecimalPoint);
  literal.quoteChars[0] = literal.quoteChars[1] = literal.quoteChars[2] = 0;
  applySets(literal);
  inLiteral = 1;
  literalStarted = 0;
  // The quoted token is used up: the next read comes from the literal.
  index = static_cast<ZUSIZE_T>(token.length);
}

int ZuLexer::nextToken(int16_t* number, const unsigned char** text) {
  if (text) *text = nullptr;
  *number = ZU_TOK_NONE;
  // An index strictly between 0 and the length means an operator is partly handed out, so no new
  // token is read. Words keep index at 0 and are replaced on the next call.
  if (!haveToken || index == 0 || index >= token.length) readToken();
  lastQuote = 0;
  if (!inLiteral && token.type == ZuScanner::KindQuoted && token.length >= 2) {
    unsigned char quote = token.data[0];
    openLiteral();
    lastQuote = 1;
    *number = ZU_TOK_QUOTE;
    return setText(&quote, 1, text);
  }
  if (inLiteral && token.type == ZuScanner::KindEnd) {
    if (!literalStarted) {
      // An empty literal: its contents once as an empty word, then the quote.
      literalStarted = 1;
      index = 0;
      *number = ZU_TOK_WORD;
      return setText(nullptr, 0, text);
    }
    inLiteral = 0;
    token = saved;
    // With index at the token's length, the next call reads on from main instead of opening the
    // same literal again.
    index = static_cast<ZUSIZE_T>(token.length);
    lastQuote = 2;
    unsigned char quote = saved.data[saved.length - 1];
    *number = ZU_TOK_QUOTE;
    return setText(&quote, 1, text);
  }
  return thisToken(number, text, 1);
}

int ZuLexer::thisToken(int16_t* number, const unsigned char** text, int advance) {
  if (text) *text = nullptr;
  *number = ZU_TOK_NONE;
  if (!haveToken) return 1;
  uint32_t type = token.type;
  // These scanner kinds are passed on unchanged as engine numbers, so their values must agree with
  // ZU_TOK_END to ZU_TOK_NUMBER.
  if (type <= ZuScanner::KindNumber) {
    if (setText(token.data, token.length, text)) return 1;
    *number = static_cast<int16_t>(type);
    if (type == ZuScanner::KindWord && keywords) {
      int16_t k;
      if (!keywords->lookup(lastText, &k)) *number = k;
    }
    return 0;
  }
  unsigned c;
  ZUSIZE_T parts;
  if (type == ZuScanner::KindOther) {
    if (token.length != 1 || !otherHasNumber(token.data[0])) return 1;
    c = token.data[0];
    parts = 1;
  } else if (type == ZuScanner::KindOuterJoin) {
    static const unsigned char mark[3] = {'(', '+', ')'};
    if (index >= 3) return 1;
    c = mark[index];
    parts = 3;
  } else if (type >= 0x20 && type < 0x100) {
    c = type;
    parts = 1;
  } else if (type >= 0x100 && type <= 0xFFFF) {
    if (index >= 2) return 1;
    // The type holds the first character in its high byte: 0x3C3D gives '<' (34) at index 0, then
    // '=' (23) at index 1.
    c = index == 0 ? type >> 8 : type & 0xFF;
    parts = 2;
  } else {
    // index stays 0 for such a token, so the next nextToken call reads past it instead of failing
    // on it again.
    return 1;  // comments, decimals, delimited and search-mode tokens
  }
  int16_t n = zuPunctuationToken(c);
  if (!n) return 1;
  unsigned char ch = static_cast<unsigned char>(c);
  if (setText(&ch, 1, text)) return 1;
  *number = n;
  if (advance && index < parts) index++;
  return 0;
}

// Undoes one step: an operator character by lowering index, a whole token by returning it to its
// scanner. Once haveToken is 0, further calls do nothing.
void ZuLexer::backup() {
  if (!haveToken) return;
  if (lastQuote == 1) {
    // Back over an opening quote: the literal was never entered.
    inLiteral = 0;
    main.unGetToken(saved);
    haveToken = 0;
    index = 0;
    lastQuote = 0;
    return;
  }
  if (lastQuote == 2) {
    // Back over a closing quote: the literal is at its end again.
    inLiteral = 1;
    literalStarted = 1;
    // The literal scanner still stands at its end, so the forced read meets that end again and
    // returns the closing quote.
    haveToken = 0;
    index = 0;
    lastQuote = 0;
    return;
  }
  if (index > 0) index--;
  if (index == 0) {
    current().unGetToken(token);
    haveToken = 0;
  }
}

void ZuLexer::getPosition(ZuLexerPosition* pos) const {
  pos->token = token;
  pos->haveToken = haveToken;
  pos->mainPosition = main.position;
  pos->index = index;
  pos->inLiteral = inLiteral;
  pos->literalStarted = literalStarted;
  pos->literalPosition = literal.position;
  pos->literalToken = saved;
  pos->lastQuote = lastQuote;
}

// The position does not include the scanned text, so it must be restored while the same text is
// set. Main's charSize and AtEnd belong to the place being left and are cleared.
void ZuLexer::setPosition(const ZuLexerPosition& pos) {
  token = pos.token;
  haveToken = pos.haveToken;
  main.position = pos.mainPosition;
  main.charSize = 0;
  main.options &= static_cast<unsigned char>(~ZuScanner::AtEnd);
  index = pos.index;
  inLiteral = pos.inLiteral;
  literalStarted = pos.literalStarted;
  saved = pos.literalToken;
  lastQuote = pos.lastQuote;
  if (inLiteral) {
    // The literal scanner may since have been used for another literal, so it is rebuilt from the
    // saved token before its position is put back.
    literal.setScanString(saved.data + 1, saved.length - 2, cpType);
    literal.options &= static_cast<unsigned char>(~ZuScanner::DecimalPoint);
    literal.quoteChars[0] = literal.quoteChars[1] = literal.quoteChars[2] = 0;
    applySets(literal);
    literal.position = pos.literalPosition;
  }
}

// Returns everything between the quotes, however many tokens were already read from it. backup
// cannot undo this, because haveToken and lastQuote are cleared.
int ZuLexer::getLiteralContents(const unsigned char** text) {
  if (text) *text = nullptr;
  if (!inLiteral) return 1;
  // Run the literal to its end: the next token is the closing quote.
  literal.position = literal.length;
  literal.charSize = 0;
  // Without this, an empty literal would still yield its empty word before the closing quote.
  literalStarted = 1;
  haveToken = 0;
  index = 0;
  lastQuote = 0;
  return setText(saved.data + 1, saved.length - 2, text);
}
