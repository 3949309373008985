// The passes statement preparation runs over the application's text before
// the server sees it: parameter markers become :V1, :V2 ..., blanks and a
// few literals are normalised, the statement is classified, the trailing
// semicolon goes and a FOR UPDATE gets its wait clause. They need only the
// text and a few connection values, never the server.
#pragma once
#include <cstdint>

#include "basesql.h"
#include "or8parser.h"
#include "zuarray.h"

class TTCBind;
class TTCLob;

// Driver messages: a statement text that could not be rewritten, and a
// statement without a server cursor.
const uint16_t ORA_MSG_REWRITE_FAILED = 1211;
const uint16_t ORA_MSG_NO_CURSOR = 1214;

// Longest string literal (quotes included) sent as written; a longer one
// under DELETE, INSERT, SELECT or UPDATE is bound instead.
const uint32_t ORA_MAX_INLINE_LITERAL = 4002;

// The connection values the passes read; the defaults are the keys'.
struct Or8SqlTextSettings {
  bool parseSql = true;          // ParseSQL
  bool treatEmptyAsNull = true;  // TreatEmptyAsNull
  bool keepWhiteSpace = true;    // KeepWhiteSpace
  int32_t lockTimeOut = -1;      // LockTimeOut
  uint32_t serverVersion = 0;    // e.g. 90000 for a version 9.0 server
  uint16_t autoCommitSelect = 0; // 32 with AutoCommitSelect on
};

// A string literal that the normalisation replaced by a bind variable;
// execution binds it after the application's parameters.
class LiteralBind : public ZuObject {
 public:
  ~LiteralBind() override;

  // A 4-byte length (host order), then the value: UTF-16 text for type 112,
  // bytes for type 113.
  unsigned char* data = nullptr;
  // The value in the server's form; for binary data the data buffer itself.
  unsigned char* converted = nullptr;
  TTCBind* serverBind = nullptr;
  TTCLob* lob = nullptr;  // owned
  uint32_t textLength = 0;
  uint32_t convertedLength = 0;
  uint16_t bindPosition = 0;
  uint16_t oraType = 0;
  uint8_t charSetForm = 0;
  // Execution's bind of the value: its indicator and a LOB's locator
  // (kTTCLocatorRoom bytes, owned).
  int16_t indicator = 0;
  unsigned char* locator = nullptr;
};

// ":V" and n, NUL-terminated (the marker formatter of paramSubstFmtCnt).
void formatParameter(unsigned short* buffer, unsigned short n);
// 1 for a blank, ! " ' ( ) * + - ? ^ { } or any white space; else 0.
int isSeparator(const unsigned short* c);

// The working text: sql's text with each marker as :Vn. With
// dropReturnValue (a call found to be a procedure) a leading
// "BEGIN ? :=" loses its "? :=" and numbering starts at the second marker;
// *dropped tells whether that happened. sql comes to own its characters.
int or8RenameMarkers(BaseSqlStringW* sql, bool dropReturnValue, ZuStringW* out, bool* dropped);

// The normalisation pass over text: white space outside literals and
// comments becomes blanks (carriage returns always, the rest unless
// KeepWhiteSpace), "= ''" and "!= ''" inside WHERE become IS NULL and
// IS NOT NULL under TreatEmptyAsNull, and literals over 4002 characters
// become markers numbered after markerCount with a LiteralBind each
// appended to literalBinds. Comments pass unchanged.
int or8NormaliseText(ZuStringW* text, ZuSqlVerb verb, const Or8SqlTextSettings& settings, uint32_t markerCount,
                     ZuArray* literalBinds);

// The lock time-out a FOR UPDATE is given: none (-1) for a positive value on
// servers older than version 9.
int32_t or8LockTimeOut(const Or8SqlTextSettings& settings);

// Markers, normalisation (with ParseSQL) and the parser's initialisation
// over the result, which posts error 60 with message 1211 when the parser
// refuses the text. parser is new; *dropped as for or8RenameMarkers.
int or8CompileText(BaseSqlStringW* sql, const Or8SqlTextSettings& settings, bool dropReturnValue, Or8Parser* parser,
                   ZuArray* literalBinds, bool* dropped);

// The common finish on the parser's text: the trailing semicolon, and the
// wait clause (or, under AutoCommitSelect, the removal) of a FOR UPDATE.
int or8FinishText(Or8Parser* parser, bool forUpdate, const Or8SqlTextSettings& settings);
