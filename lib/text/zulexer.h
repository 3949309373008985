// Tokenizer and keyword list of the grammar engine: scanner tokens become
// small fixed token numbers (one per punctuation character), words are looked
// up in a keyword list, and quoted literals are opened up.
#pragma once
#include "zuscanner.h"
#include "zutypes.h"

// Fixed engine token numbers; keywords take numbers of their own (42-999).
enum ZuEngineToken : int16_t {
  ZU_TOK_NONE = 0,
  ZU_TOK_END = 1,
  ZU_TOK_WORD = 2,
  ZU_TOK_QUOTED = 3,
  ZU_TOK_UNTERMINATED = 4,
  ZU_TOK_NUMBER = 5,
  ZU_TOK_FIRST_PUNCT = 8,
  ZU_TOK_LAST_PUNCT = 39,
  ZU_TOK_QUOTE = 40,
  ZU_TOK_LITERAL = 41
};

// The engine number of a punctuation character, 0 when it has none.
int16_t zuPunctuationToken(unsigned c);

// A keyword or grammar table: NUL-terminated texts each followed by a 16-bit
// number (native order, unaligned), ended by an empty text.
struct resourceElement {
  const char* text;
  uint16_t number;
};
// Packs elements into the table form (ramMalloc'd, *size set); null when the
// table would reach 64 KiB or memory runs out.
unsigned char* zuPackResourceElements(const resourceElement* elements, uint32_t count, uint32_t* size);
// Bytes of a table up to and including its closing empty text.
uint32_t zuResourceTableSize(const unsigned char* table);

class ZuKeywordList : public ZuObject {
 public:
  ZuKeywordList() = default;
  explicit ZuKeywordList(const unsigned char* table) { init(table); }
  ~ZuKeywordList() override;
  ZuKeywordList(const ZuKeywordList&) = delete;
  ZuKeywordList& operator=(const ZuKeywordList&) = delete;

  int init(const unsigned char* table);
  int lookup(const unsigned char* word, int16_t* number) const;
  void setCaseSensitiveCompare(int flag) { caseSensitive = flag; }

  unsigned char* table = nullptr;
  int caseSensitive = 1;
};

// Where the lexer stands, for going back to it.
struct ZuLexerPosition {
  ZuToken token;
  int haveToken = 0;
  ZUSIZE_T mainPosition = 0;
  ZUSIZE_T index = 0;
  int inLiteral = 0;
  int literalStarted = 0;
  ZUSIZE_T literalPosition = 0;
  ZuToken literalToken;
  int lastQuote = 0;
};

class ZuLexer : public ZuObject {
 public:
  ZuLexer() = default;
  ZuLexer(const unsigned char* text, ZuKeywordList* list) : ZuLexer(text, zuCPLocale, list) {}
  ZuLexer(const unsigned char* text, zuCPType codePageType, ZuKeywordList* list);
  ~ZuLexer() override;
  ZuLexer(const ZuLexer&) = delete;
  ZuLexer& operator=(const ZuLexer&) = delete;

  void newString(const unsigned char* text) { newString(text, cpType); }
  void newString(const unsigned char* text, zuCPType codePageType);
  void setKeywordList(ZuKeywordList* list) { keywords = list; }

  int nextToken(int16_t* number, const unsigned char** text);
  int thisToken(int16_t* number, const unsigned char** text, int advance);
  void backup();
  void getPosition(ZuLexerPosition* pos) const;
  void setPosition(const ZuLexerPosition& pos);
  ZuScanner* getScanner() { return &main; }
  void setLiteralQuoteChars(unsigned short first, unsigned short second, unsigned short third);
  int setValidChars(const unsigned char* first, const unsigned char* middle, const unsigned char* both);
  int tokenIsLiteral() const { return inLiteral; }
  int getLiteralContents(const unsigned char** text);

 private:
  ZuScanner& current() { return inLiteral ? literal : main; }
  int readToken();
  int setText(const unsigned char* t, ZUSIZE_T len, const unsigned char** out);
  void applySets(ZuScanner& s);
  void openLiteral();

  ZuScanner main;
  ZuScanner literal;
  int inLiteral = 0;
  int literalStarted = 0;
  ZuToken token;
  int haveToken = 0;
  ZuToken saved;
  zuCPType cpType = zuCPLocale;
  unsigned char* lastText = nullptr;
  ZUSIZE_T lastTextRoom = 0;
  // Position inside an operator that is handed out one character at a time.
  ZUSIZE_T index = 0;
  // 1 after an opening quote, 2 after a closing one: what backup undoes.
  int lastQuote = 0;
  ZuKeywordList* keywords = nullptr;
  ZuString firstChars;
  ZuString middleChars;
};
