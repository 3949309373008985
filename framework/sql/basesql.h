// The statement text a statement prepares or executes, with what a light
// scan finds in it before the server sees it: verb and noun, parameter
// markers, FOR UPDATE and WHERE CURRENT OF clauses, clause flags of a
// SELECT and the cursor name of a positioned statement. Also the small text
// edits the framework applies to statements. Offsets count units of the
// text's width (UTF-16 units, or bytes in the 8-bit twin).
#pragma once
#include "baseerr.h"
#include "basestr.h"
#include "zuarray.h"
#include "zustring.h"
#include "zustringw.h"

class BaseConnection;
class BaseStatement;
class BaseSqlString;
struct ZuICUHandleCache;

// getVerb's answers beyond the named verbs of ZuSqlVerb: a first word that
// is no known verb, and a text whose first token is no word.
const ZuSqlVerb BASE_VERB_OTHER_WORD = static_cast<ZuSqlVerb>(10);
const ZuSqlVerb BASE_VERB_NO_WORD = static_cast<ZuSqlVerb>(11);

// scanSql flags.
enum : uint32_t {
  BASE_SCAN_MARKERS = 0x1,
  BASE_SCAN_CURRENT_OF = 0x2,
  // ORDER BY items become hidden select-list columns referred to by number.
  BASE_SCAN_ORDER_BY_COLUMNS = 0x80000000u
};
// Longest ORDER BY list that the rewrite takes (longer lists stay as they are).
const unsigned BASE_ORDER_BY_MAX_ITEMS = 256;

// ODBC error of malformed statement text, and its driver message for a
// WHERE CURRENT OF without a cursor name.
const uint16_t BASE_ERR_SYNTAX = 51;
const uint16_t BASE_MSG_NO_CURSOR_NAME = 6051;

// A token's units against an upper-case ASCII keyword, ignoring ASCII case.
template <class U>
bool baseIsKeyword(const U* data, ZUSIZE_T length, const char* keyword) {
  ZUSIZE_T i = 0;
  for (; i < length; i++) {
    unsigned k = static_cast<unsigned char>(keyword[i]);
    if (!k) return false;
    unsigned u = data[i];
    if (u >= 'a' && u <= 'z') u -= 32;
    if (u != k) return false;
  }
  return keyword[i] == 0;
}

// One entry per unit of the source text plus its end: the offset in the
// other width; negated for units inside a multi-unit character.
inline ZUSSIZE_T baseConvertOffset(const ZuArrayZUSSIZE_T& map, ZUSIZE_T i) {
  ZUSSIZE_T v = map.valueAt(i);
  return v < 0 ? -v : v;
}

// What the scan found, in the text's width (View the views, Unit the
// quote characters).
template <class View, class Unit>
struct BaseSqlScan {
  ZuSqlVerb verb = static_cast<ZuSqlVerb>(0);
  View verbText;
  ZuSqlNoun noun = static_cast<ZuSqlNoun>(0);
  View nounText;
  View cursorName;
  ZuArrayZUSIZE_T markerOffsets;
  Unit quoteChars[3] = {0x27, 0x22, 0x60};
  uint32_t forUpdatePos = 0;
  uint32_t currentOfPos = 0;
  uint32_t currentOfLen = 0;
  int32_t hasGroupBy = 0;
  int32_t hasUnion = 0;
  int32_t hasIntersect = 0;
  int32_t hasHaving = 0;
  int32_t fromHasComma = 0;
  int32_t hasWith = 0;
};

class BaseSqlStringW : public BaseInStringW, public BaseSqlScan<ZuSubStringW, unsigned short> {
 public:
  // Borrows the text (length may be SQL_NTS).
  BaseSqlStringW(const unsigned short* text, SQLINTEGER length);
  BaseSqlStringW();
  ~BaseSqlStringW() override;

  ZuSqlVerb getVerb();
  // Call getVerb first. hiddenCount may be null.
  int scanSql(uint32_t flags, uint16_t* hiddenCount);
  // The caller's buffer replaced by an owned copy, the views re-pointed.
  int makeCopy();
  // Into a default-constructed object. The noun, the views and hasWith are
  // not carried.
  int copyConstruct(const BaseSqlStringW* other);
  // From the 8-bit twin, converted through the statement's connection.
  int copyConstruct(const BaseSqlString* other, BaseStatement* stmt);
  // The same with the connection and the converter cache named.
  int copyConstruct(const BaseSqlString* other, BaseConnection* connection, ZuICUHandleCache* cache);
  void stripForUpdate();
  void addForUpdate();
  // Marker offsets and currentOfLen stay: the cursor name follows every marker.
  int replaceSubString(const ZuSubStringW* view, const unsigned short* text, ZUSIZE_T length);
  // format writes a NUL-terminated name into a buffer of 128 units.
  int paramSubstFmtCnt(ZuStringW* out, void (*format)(unsigned short* buffer, unsigned short number),
                       uint16_t skipFirst);
  // A variant of the statement that returns no rows.
  int stripParams(ZuStringW* out);

};

// The 8-bit twin: the same fields, offsets in bytes, views carrying the
// code-page type.
class BaseSqlString : public BaseInString, public BaseSqlScan<ZuSubString, unsigned char> {
 public:
  BaseSqlString(const unsigned char* text, SQLINTEGER length);
  BaseSqlString(const unsigned char* text, SQLINTEGER length, zuCPType type);
  BaseSqlString();
  explicit BaseSqlString(zuCPType type);
  ~BaseSqlString() override;

  ZuSqlVerb getVerb();
  int scanSql(uint32_t flags, uint16_t* hiddenCount);
  int makeCopy();
  int copyConstruct(const BaseSqlString* other);
  int copyConstruct(const BaseSqlStringW* other, BaseStatement* stmt);
  int copyConstruct(const BaseSqlStringW* other, BaseConnection* connection, ZuICUHandleCache* cache);
  void stripForUpdate();
  void addForUpdate();
  int replaceSubString(const ZuSubString* view, const unsigned char* text, ZUSIZE_T length);
  // format writes a NUL-terminated name into a buffer of 128 bytes.
  int paramSubstFmtCnt(ZuString* out, void (*format)(unsigned char* buffer, unsigned short number),
                       uint16_t skipFirst);
  // The condition in lower case.
  int stripParams(ZuString* out);

};

// scanSql token by token through the scanner, without the fast road past
// the tokens it does not act on: the reference the tests hold it to.
int baseScanSqlByToken(BaseSqlStringW* sql, uint32_t flags, uint16_t* hiddenCount);
int baseScanSqlByToken(BaseSqlString* sql, uint32_t flags, uint16_t* hiddenCount);
