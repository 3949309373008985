// Small scanners over UTF-16 statement text with explicit lengths in units:
// character classes, lexical tokens and identifiers, the end of a FROM
// list, the statements old servers run outside a transaction, the finder
// of quoted parts, and the finder of ODBC escapes.
#pragma once
#include <stdint.h>

namespace tdsw {

struct ConnectionRecord;

enum : int { kLexEnd = 0, kLexWord = 1, kLexNumber = 2, kLexOther = 3 };

// Class of a character: 1 identifier, 2 digit, 3 blank or control, 4 quote
// or "[", 5 punctuation, 6 "$", 7 a currency symbol, 8 a character that
// continues but does not start an identifier.
int Get_Gen_Lex(uint16_t character, const ConnectionRecord* connection);
int IsWMoney(uint16_t character);
int IsIdentifier(const ConnectionRecord* connection, const uint16_t* text, int length, int* lengthOut);
int GetLexToken(const ConnectionRecord* connection, const uint16_t* text, int length, int* offsetOut,
                int* lengthOut);
int IsEndFromClause(const uint16_t* text, int length);
// The first letter of the statement's keyword when it must run outside a
// user transaction, else 0.
int IsStmtNotInTrans(const ConnectionRecord* connection, const uint16_t* text, int length);
// 1 when INTO comes before FROM or a semicolon.
int IsSelectInto(const ConnectionRecord* connection, const uint16_t* text, int length);
// Index of character outside strings, [names], comments (and, with
// skipParentheses, parenthesised parts); length when there is none.
int IndexChar2(uint16_t character, const uint16_t* text, int length, int ignoreCase, int skipParentheses);

// Escape kinds.
enum : int {
  kEscNone = 0,
  kEscDate = 1,
  kEscTime = 2,
  kEscTimestamp = 3,
  kEscFunction = 4,
  kEscInterval = 5,
  kEscOuterJoin = 6,
  kEscCall = 7,
  kEscEscape = 8,
  kEscEncrypt = 9,
  kEscGuid = 10,
};
// Offset of the first innermost escape's body (behind "{" or "--(*"), or
// length when there is none. escapeLength: the body's length (the vendor
// prefix included); prefixLength: the vendor prefix's length.
int FindECode(const ConnectionRecord* connection, const uint16_t* text, int length, int* escapeLength,
              int* prefixLength, int* insideCall);
int ParseECodeType(const ConnectionRecord* connection, const uint16_t* body, int length, int* keywordEnd,
                   int* hasReturnValue);

}  // namespace tdsw
