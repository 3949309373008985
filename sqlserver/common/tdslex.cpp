/*
 * Splits UTF-16 statement text into tokens in place, so that callers can classify statements and
 * locate ODBC escapes. Get_Gen_Lex gives a unit its class, IsIdentifier builds names from the
 * classes, and GetLexToken builds tokens from names, numbers and strings; IsSelectInto and
 * ParseECodeType compare those tokens with lower-case words. IndexChar2 works beside them as a
 * search that steps over quoted parts and comments, and FindECode combines both. No state is kept
 * between calls: results are offsets and lengths into the caller's text, and the connection
 * supplies only protocol and server versions.
 */
#include "tdslex.h"

#include <string.h>
#include <unicode/uchar.h>

#include "tdshandles.h"
#include "tdsresources.h"

namespace tdsw {

namespace {

// Classes of the characters below 128.
const unsigned char CharTab[128] = {
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 0x00
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,  // 0x10
    3, 5, 4, 1, 6, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5,  // blank ! " # $ % & ' ( ) * + , - . /
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 5, 5, 5, 5, 5, 5,  // 0-9 : ; < = > ?
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // @ A-O
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 4, 5, 5, 5, 1,  // P-Z [ \ ] ^ _
    5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // ` a-o
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 5, 5, 5, 5,  // p-z { | } ~ 0x7F
};

// The two-bit class of a character from 128 up: 1 a letter, 2 a character
// that may continue an identifier (digits, marks), 0 anything else.
int highCharClass(uint16_t character) {
  // Text is classified one UTF-16 unit at a time, so half of a surrogate pair has the surrogate
  // category and ends up as 0, whatever the full character is.
  int8_t type = u_charType(character);
  switch (type) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return 1;
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return 2;
    default:
      return 0;
  }
}

// Without a connection the rules of protocol 7.0 and later apply.
bool tds70(const ConnectionRecord* connection) { return !connection || connection->tdsVersion >= 0x70; }

// Folds ASCII letters only, which is enough for the keywords compared here.
uint16_t lower(uint16_t unit) { return unit >= 'A' && unit <= 'Z' ? unit + 32 : unit; }

bool isBlank(uint16_t unit) { return unit <= 0x20; }

// The units equal the ASCII word, ignoring case.
bool sameWord(const uint16_t* text, int length, const char* word) {
  // Only the text is folded, so the word itself must be given in lower case or it can never match.
  int n = static_cast<int>(strlen(word));
  if (length != n) return false;
  for (int i = 0; i < n; ++i)
    if (lower(text[i]) != static_cast<unsigned char>(word[i])) return false;
  return true;
}

bool isHex(uint16_t unit) {
  return (unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F');
}

// The next word (letters only) after blanks and /* */ comments.
int nextWord(const uint16_t* text, int length, int from, int* wordLength) {
  int i = from;
  for (;;) {
    while (i < length && isBlank(text[i])) ++i;
    // Blanks and comments may alternate, hence the outer loop. A comment that is never closed
    // swallows the rest, which leaves a word length of 0.
    if (i + 1 < length && text[i] == '/' && text[i + 1] == '*') {
      int j = i + 2;
      while (j + 1 < length && !(text[j] == '*' && text[j + 1] == '/')) ++j;
      i = j + 1 < length ? j + 2 : length;
      continue;
    }
    break;
  }
  int j = i;
  while (j < length && ((text[j] | 0x20) >= 'a' && (text[j] | 0x20) <= 'z')) ++j;
  *wordLength = j - i;
  return i;
}

}  // namespace

// Get_Gen_Lex asks this only for units from 128 up; "$" gets its class 6 from CharTab, so the 0x24
// test matters to direct callers alone.
int IsWMoney(uint16_t c) {
  return c == 0x24 || (c >= 0xA3 && c <= 0xA5) || (c >= 0x20A0 && c <= 0x20CF && c != 0x20A5) || c == 0x09F2 ||
         c == 0x09F3 || c == 0x0E3F;
}

int Get_Gen_Lex(uint16_t character, const ConnectionRecord* connection) {
  if (character < 128) return CharTab[character];
  switch (highCharClass(character)) {
    case 1:
      return 1;
    case 2:
      return 8;
    default:
      // From 7.0 on, a unit that is neither letter, mark nor digit is currency or punctuation.
      // Before 7.0 such units count as identifier characters, except U+00A5, which shares the
      // class of "$".
      if (tds70(connection)) return IsWMoney(character) ? 7 : 5;
      return character == 0x00A5 ? 6 : 1;
  }
}

// Accepts a regular or a delimited name at the very start of the text. The length reported
// includes the delimiters, and stays 0 when the result is 0.
int IsIdentifier(const ConnectionRecord* connection, const uint16_t* text, int length, int* lengthOut) {
  bool modern = tds70(connection);
  int maxLength = modern ? 128 : 30;
  // 258 and 62 are twice the longest name plus two delimiters: the space needed when every
  // character of a quoted name is a doubled closing delimiter.
  int examined = length < (modern ? 258 : 62) ? length : (modern ? 258 : 62);
  if (lengthOut) *lengthOut = 0;
  if (!text || examined <= 0) return 0;
  uint16_t first = text[0];
  if (first == '"' || (modern && first == '[')) {
    uint16_t close = first == '"' ? '"' : ']';
    int limit = maxLength + 2;
    for (int i = 1; i < examined; ++i) {
      if (text[i] != close) continue;
      if (i + 1 < examined && text[i + 1] == close) {
        ++i;
        // A doubled closing delimiter is one character of the name but two units of text, so each
        // pair raises the limit by one. For "a""b" the limit grows from 130 to 131 and the
        // reported length is 6.
        ++limit;
        continue;
      }
      if (i + 1 > limit) return 0;
      if (lengthOut) *lengthOut = i + 1;
      return 1;
    }
    return 0;
  }
  int firstClass = Get_Gen_Lex(first, connection);
  if (modern ? firstClass != 1 : (firstClass == 2 || firstClass == 4 || firstClass == 5 || firstClass == 8))
    return 0;
  int i = 1;
  while (i < examined) {
    int c = Get_Gen_Lex(text[i], connection);
    if (c == 3 || c == 4 || c == 5) break;
    ++i;
  }
  // The scan runs past the permitted length on purpose: a regular name of 129 units is refused
  // under 7.0 rules instead of being cut to 128.
  if (i > maxLength) return 0;
  if (lengthOut) *lengthOut = i;
  return 1;
}

// Skips only the blank 0x20; the offset tells where the token starts, and the next read begins at
// offset plus length. At the end of the text the length is 0.
int GetLexToken(const ConnectionRecord* connection, const uint16_t* text, int length, int* offsetOut,
                int* lengthOut) {
  int p = 0;
  while (p < length && text[p] == 0x20) ++p;
  if (offsetOut) *offsetOut = p;
  if (lengthOut) *lengthOut = 0;
  if (p >= length) return kLexEnd;
  uint16_t c = text[p];
  int q = p;
  if (c >= '0' && c <= '9') {
    // A binary constant such as 0x1F is one word. At least one hex digit must follow the "x";
    // otherwise "0" is returned as a number and the "x" starts the next token.
    if (c == '0' && p + 2 < length && (text[p + 1] | 0x20) == 'x' && isHex(text[p + 2])) {
      q = p + 2;
      while (q < length && isHex(text[q])) ++q;
      if (lengthOut) *lengthOut = q - p;
      return kLexWord;
    }
    while (q < length && text[q] >= '0' && text[q] <= '9') ++q;
    if (lengthOut) *lengthOut = q - p;
    return kLexNumber;
  }
  while (q < length && text[q] == '.') ++q;
  // Leading dots belong to the token only when a name follows. Otherwise q is dropped and the
  // first dot alone is returned as kLexOther, as for the "." of ".5".
  int n = 0;
  if (IsIdentifier(connection, text + q, length - q, &n)) {
    q += n;
    // A qualified name is one word, and parts may be empty: in "db..t" the second dot is no
    // identifier, so the loop takes it as the next separator and the length is 5.
    while (q < length && text[q] == '.') {
      ++q;
      if (IsIdentifier(connection, text + q, length - q, &n)) q += n;
    }
    if (lengthOut) *lengthOut = q - p;
    return kLexWord;
  }
  // A double quote gets here only when IsIdentifier refused it, being unclosed or too long. The
  // string ends at the next equal quote, so 'it''s' is read as two words of 4 and 3 units; an
  // unclosed one runs to the end.
  if (c == '\'' || c == '"') {
    q = p + 1;
    while (q < length && text[q] != c) ++q;
    if (q < length) ++q;
    if (lengthOut) *lengthOut = q - p;
    return kLexWord;
  }
  if (lengthOut) *lengthOut = 1;
  return kLexOther;
}

int IsEndFromClause(const uint16_t* text, int length) {
  int i = 0;
  while (i < length && text[i] == 0x20) ++i;
  if (i >= length || text[i] == ';') return 1;
  static const char* const words[] = {"where", "order", "union", "group", "for", "having", "compute"};
  for (const char* word : words) {
    int n = static_cast<int>(strlen(word));
    // The keyword must be followed by a blank or the end of the text, so that a table called
    // "orders" does not pass for "order".
    if (length - i < n || !sameWord(text + i, n, word)) continue;
    if (i + n == length || isBlank(text[i + n])) return 1;
  }
  return 0;
}

int IsSelectInto(const ConnectionRecord* connection, const uint16_t* text, int length) {
  int at = 0;
  for (;;) {
    int offset = 0, n = 0;
    int kind = GetLexToken(connection, text + at, length - at, &offset, &n);
    if (kind == kLexEnd) return 0;
    const uint16_t* token = text + at + offset;
    // String and bracket tokens keep their delimiters, so 'into' or [into] does not match here.
    if (kind == kLexWord && sameWord(token, n, "into")) return 1;
    if (kind == kLexWord && sameWord(token, n, "from")) return 0;
    if (kind == kLexOther && token[0] == ';') return 0;
    // Line ends and tabs are no blanks to the token reader: step over them.
    at += offset + (n > 0 ? n : 1);
    if (at >= length) return 0;
  }
}

int IsStmtNotInTrans(const ConnectionRecord* connection, const uint16_t* text, int length) {
  if (!connection || !text) return 0;
  // Servers from 6.5 up need no special treatment, so the text is not examined for them.
  if (connection->serverMajor > 6 || (connection->serverMajor == 6 && connection->serverMinor >= 5)) return 0;
  int n = 0;
  int at = nextWord(text, length, 0, &n);
  if (n == 0) return 0;
  // The text is a list of keywords separated by semicolons. They are compared through sameWord and
  // must therefore be in lower case.
  const char* list = BuiltInTextOf(400);
  if (!list) return 0;
  char keyword[16] = "";
  for (const char* p = list; *p;) {
    const char* end = strchr(p, ';');
    size_t size = end ? static_cast<size_t>(end - p) : strlen(p);
    // Testing the size first keeps the copy within word and skips empty entries.
    if (size > 0 && size < sizeof keyword && static_cast<int>(size) == n) {
      char word[16];
      memcpy(word, p, size);
      word[size] = 0;
      if (sameWord(text + at, n, word)) {
        memcpy(keyword, word, size + 1);
        break;
      }
    }
    if (!end) break;
    p = end + 1;
  }
  if (!keyword[0]) return 0;
  int restAt = at + n;
  if (strcmp(keyword, "create") == 0) {
    int m = 0;
    int next = nextWord(text, length, restAt, &m);
    // The object kind is judged by the fourth letter from its end: "table" gives a, "index" n,
    // "database" b and "view" v, which are in the set, while "trigger" gives g and "rule" r, which
    // are not. The test for four letters keeps the index inside the word.
    if (m >= 4 && strchr("bnpdavie", lower(text[next + m - 4]))) return 'c';
    return 0;
  }
  if (strcmp(keyword, "select") == 0) return IsSelectInto(connection, text + restAt, length - restAt) ? 's' : 0;
  if (strcmp(keyword, "update") == 0) {
    int m = 0;
    int next = nextWord(text, length, restAt, &m);
    const char* statistics = BuiltInTextOf(401);
    return statistics && sameWord(text + next, m, statistics) ? 'u' : 0;
  }
  return keyword[0];
}

int IndexChar2(uint16_t character, const uint16_t* text, int length, int ignoreCase, int skipParentheses) {
  uint16_t other = character;
  if (ignoreCase) {
    if (character >= 'a' && character <= 'z') other = character - 32;
    if (character >= 'A' && character <= 'Z') other = character + 32;
  }
  int i = 0;
  while (i < length) {
    uint16_t c = text[i];
    // The sought character is tested before any skipping, so a quote or "(" can itself be searched
    // for.
    if (c == character || c == other) return i;
    if (c == '\'' || c == '"' || c == '[') {
      uint16_t close = c == '[' ? ']' : c;
      int j = i + 1;
      for (;;) {
        while (j < length && text[j] != close) ++j;
        // An unclosed string, name or comment hides everything behind it, so the search ends as
        // not found.
        if (j >= length) return length;
        if (j + 1 < length && text[j + 1] == close) {
          j += 2;
          continue;
        }
        break;
      }
      i = j + 1;
      continue;
    }
    if (c == '/' && i + 1 < length && text[i + 1] == '*') {
      int j = i + 2;
      while (j + 1 < length && !(text[j] == '*' && text[j + 1] == '/')) ++j;
      if (j + 1 >= length) return length;
      i = j + 2;
      continue;
    }
    if (c == '-' && i + 1 < length && text[i + 1] == '-') {
      // The vendor escape marks "--(*" and "*)--" contain a line comment's dashes. Only the two
      // dashes are stepped over, so the escape's contents and the text behind it are still
      // searched.
      bool opensVendor = i + 3 < length && text[i + 2] == '(' && text[i + 3] == '*';
      bool closesVendor = i >= 2 && text[i - 2] == '*' && text[i - 1] == ')';
      if (!opensVendor && !closesVendor) {
        int j = i + 2;
        while (j < length && text[j] != '\n' && text[j] != '\r') ++j;
        if (j >= length) return length;
        i = j;
        continue;
      }
      i += 2;
      continue;
    }
    if (skipParentheses && c == '(') {
      // The matching ")" skips the inner parts the same way.
      int k = IndexChar2(')', text + i + 1, length - i - 1, 0, 1);
      if (k >= length - i - 1) return length;
      // k counts from the unit behind "(", so the unit behind the matching ")" is at i + k + 2.
      // For "(a)b" at 0, k is 1 and the scan goes on at 3.
      i += k + 2;
      continue;
    }
    ++i;
  }
  return length;
}

// Recognises the keyword that opens an escape body, switching on its length first. keywordEnd is
// the offset behind the first token even when the kind is kEscNone.
int ParseECodeType(const ConnectionRecord* connection, const uint16_t* body, int length, int* keywordEnd,
                   int* hasReturnValue) {
  int offset = 0, n = 0;
  if (hasReturnValue) *hasReturnValue = 0;
  if (keywordEnd) *keywordEnd = 0;
  int kind = GetLexToken(connection, body, length, &offset, &n);
  if (kind == kLexEnd) return kEscNone;
  const uint16_t* token = body + offset;
  int end = offset + n;
  if (keywordEnd) *keywordEnd = end;
  switch (n) {
    case 1:
      if (lower(token[0]) == 'd') return kEscDate;
      if (lower(token[0]) == 't') return kEscTime;
      // The form "? = call" is a call with a return value. For "?=call p" the three tokens end at
      // 1, 2 and 6, so keywordEnd becomes 6.
      if (token[0] == '?') {
        int o2 = 0, n2 = 0;
        if (GetLexToken(connection, body + end, length - end, &o2, &n2) != kLexOther || body[end + o2] != '=')
          return kEscNone;
        int at = end + o2 + n2;
        int o3 = 0, n3 = 0;
        if (GetLexToken(connection, body + at, length - at, &o3, &n3) != kLexWord || !sameWord(body + at + o3, n3, "call"))
          return kEscNone;
        if (keywordEnd) *keywordEnd = at + o3 + n3;
        if (hasReturnValue) *hasReturnValue = 1;
        return kEscCall;
      }
      return kEscNone;
    case 2:
      if (sameWord(token, 2, "oj")) return kEscOuterJoin;
      if (sameWord(token, 2, "fn")) return kEscFunction;
      if (sameWord(token, 2, "ts")) return kEscTimestamp;
      return kEscNone;
    case 4:
      if (sameWord(token, 4, "call")) return kEscCall;
      if (sameWord(token, 4, "guid")) return kEscGuid;
      return kEscNone;
    case 6:
      return sameWord(token, 6, "escape") ? kEscEscape : kEscNone;
    case 7:
      return sameWord(token, 7, "encrypt") ? kEscEncrypt : kEscNone;
    case 8:
      return sameWord(token, 8, "interval") ? kEscInterval : kEscNone;
    default:
      return kEscNone;
  }
}

namespace {

// The tokens of "vendor(microsoft),product(odbc)": kind and text.
struct VendorToken {
  int kind;
  const char* text;
};
const VendorToken rgbVendorToken[] = {{kLexWord, "vendor"}, {kLexOther, "("}, {kLexWord, "microsoft"},
                                      {kLexOther, ")"},     {kLexOther, ","}, {kLexWord, "product"},
                                      {kLexOther, "("},     {kLexWord, "odbc"}, {kLexOther, ")"}};

// Compares raw units and, unlike IndexChar2, does not step over strings or comments.
int findPair(const uint16_t* text, int length, int from, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  for (int i = from; i + 3 < length; ++i)
    if (text[i] == a && text[i + 1] == b && text[i + 2] == c && text[i + 3] == d) return i;
  return -1;
}

}  // namespace

int FindECode(const ConnectionRecord* connection, const uint16_t* text, int length, int* escapeLength,
              int* prefixLength, int* insideCall) {
  if (escapeLength) *escapeLength = 0;
  if (prefixLength) *prefixLength = 0;
  if (insideCall) *insideCall = 0;
  if (!text || length <= 0) return length < 0 ? 0 : length;
  int current = IndexChar2('{', text, length, 0, 0);
  bool nested = false;
  while (current < length) {
    int from = current + 1;
    int open = from + IndexChar2('{', text + from, length - from, 0, 0);
    int close = from + IndexChar2('}', text + from, length - from, 0, 0);
    // Another "{" before the next "}" means the escape is not innermost, so the search moves
    // inward. In "{call p({fn now()})}" it goes from 0 to 8 and returns 9 with an escape length of
    // 8.
    if (open < close) {
      // Only the outermost escape decides insideCall; deeper levels leave it alone.
      if (!nested) {
        nested = true;
        int keywordEnd = 0, returnValue = 0;
        if (insideCall && ParseECodeType(connection, text + from, close - from, &keywordEnd, &returnValue) == kEscCall)
          *insideCall = 1;
      }
      current = open;
      continue;
    }
    if (close < length) {
      if (escapeLength) *escapeLength = close - from;
      return from;
    }
    break;
  }
  // No closed brace escape was found, so a value set while descending no longer holds. The vendor
  // form is tried next.
  if (insideCall) *insideCall = 0;
  int open = findPair(text, length, 0, '-', '-', '(', '*');
  if (open < 0 || open + 4 >= length) return length;
  int body = open + 4;
  int close = findPair(text, length, body, '*', ')', '-', '-');
  if (close < 0) return length;
  int at = body;
  // The nine tokens must come in this order, with blanks between them and capitals allowed;
  // anything else means that there is no escape.
  for (const VendorToken& expected : rgbVendorToken) {
    int offset = 0, n = 0;
    int kind = GetLexToken(connection, text + at, close - at, &offset, &n);
    if (kind != expected.kind || !sameWord(text + at + offset, n, expected.text)) return length;
    at += offset + n;
  }
  // For "--(*vendor(microsoft),product(odbc) fn now()*)--" the body starts at 4, the prefix length
  // is 31 and the escape length 40.
  if (prefixLength) *prefixLength = at - body;
  if (escapeLength) *escapeLength = close - body;
  return body;
}

}  // namespace tdsw
