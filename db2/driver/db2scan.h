// The scans preparation runs over the application's statement text: the
// batch split, the FROM capture, the procedure name and literal arguments of
// a CALL, CAST markers and the CREATE TABLE addition. They read bytes of
// single-byte or UTF-8 text and never look past the length given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One token of a scan.
struct Db2Token {
  enum Kind { End, Word, Number, Quoted, Group, Other };
  Kind kind = End;
  uint32_t start = 0;
  uint32_t length = 0;
};

class Db2Scanner {
 public:
  // quotes: the quote characters ('"' alone, or "'\"`"); groupParens: a
  // parenthesised run is one token.
  Db2Scanner(const unsigned char* text, uint32_t length, const char* quotes, bool groupParens = false)
      : text_(text), length_(length), quotes_(quotes), group_(groupParens) {}
  Db2Token next();
  // The token's bytes.
  std::string str(const Db2Token& t) const { return std::string(reinterpret_cast<const char*>(text_) + t.start, t.length); }
  // The token against an upper-case keyword, ignoring ASCII case.
  bool is(const Db2Token& t, const char* keyword) const;
  // Extra characters a word may start with and hold.
  std::string wordFirst;
  std::string wordMiddle;

 private:
  bool isQuote(unsigned char c) const;
  bool isWordStart(unsigned char c) const;
  bool isWordPart(unsigned char c) const;
  const unsigned char* text_;
  uint32_t length_;
  uint32_t at_ = 0;
  const char* quotes_;
  bool group_;
};

// The text, after leading white space, starts with "CALL " (any case).
int db2ContainsCall(const unsigned char* text, uint32_t length);
// A CAST of a parameter marker: "CAST(?", "CAST (?", "CAST( ?", "CAST ( ?".
int db2HasCastParam(const unsigned char* text, uint32_t length);
// The CREATE TABLE addition: appended after one blank when the column list
// is the last thing in the text or there is no parenthesis at all.
bool db2AddsToCreateTable(const unsigned char* text, uint32_t length);
// Names from the first FROM outside parentheses: *count 0, 1 (table) or 2
// (schema, table), the identifier quotes dropped.
void db2CaptureFrom(const unsigned char* text, uint32_t length, std::string* first, std::string* second, int* count);
// The procedure of a CALL text, quotes removed (then its case is kept, else
// upper case); prefix (collection or alternate ID) goes before an
// unqualified name when given.
std::string db2ExtractProcName(const unsigned char* text, uint32_t length, const char* prefix);
// The argument list of a CALL holds a quoted or numeric literal; withSpecials
// also counts INF, NAN, SNAN and INFINITY (signed or not) as literals.
int db2CallHasLiterals(const unsigned char* text, uint32_t length, int withSpecials);
// Under SQL_NOSCAN: a ";" outside quotes before any CREATE PROCEDURE.
int db2IsBatchSql(const unsigned char* text, uint32_t length);
// One statement of a batch: its bytes and its marker range (0: none).
struct Db2BatchPiece {
  uint32_t start = 0;
  uint32_t length = 0;
  uint16_t firstParam = 0;
  uint16_t lastParam = 0;
};
// The statements between semicolons outside quotes; the last one
// right-trimmed and left out when only blanks follow the last semicolon.
std::vector<Db2BatchPiece> db2SplitBatch(const unsigned char* text, uint32_t length);
// Runs of carriage returns and line feeds, and runs of tabs, outside quotes
// become one blank.
std::string db2StripTabs(const unsigned char* text, uint32_t length);
// The marker after offset: "AS VARCHAR(n)" gives 448 and n, "AS INTEGER" 496;
// 0 for anything else, -1 for a VARCHAR length that is no number.
int db2CastTypeAfter(const unsigned char* text, uint32_t length, uint32_t offset, uint32_t* varcharLength);
// The statement's verb (ZuSqlVerb numbers: SELECT 8, also for WITH; 11 any
// other word, 12 none) after leading "(", and after CREATE its noun (TABLE
// 1, INDEX 2, VIEW 3, SYNONYM 4, other 5, none 6; 0 for other verbs).
int db2VerbOf(const unsigned char* text, uint32_t length, int* noun);
// Offsets of the "?" markers outside quotes.
std::vector<uint32_t> db2MarkerOffsets(const unsigned char* text, uint32_t length);
