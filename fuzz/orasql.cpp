// The Oracle driver's text passes of preparation and its statement parser
// over application SQL: markers renamed, the normalisation pass, the
// parser's classification and object name, the semicolon and wait clause,
// then the argument list, the WHERE clause and an argument walk with edits.
//
// Input: byte 0 the settings: bit 0 TreatEmptyAsNull, bit 1 KeepWhiteSpace,
// bit 2 the call proved a procedure (the "? :=" of a leading "BEGIN ? :="
// goes), bit 3 AutoCommitSelect, bit 4 ParseSQL off, bit 5 a server older
// than version 9. Byte 1 LockTimeOut (signed). Byte 2: bits 0-3 the
// parameter slots, bit 4 insert the return value, bit 5 named notation on
// each argument of the walk, bit 6 delete each marker argument of the walk.
// Bit 6 of byte 0 expands escapes as SQLNativeSqlW does (else as prepare),
// bit 7 sets TimestampEscapeMapping 1, bit 7 of byte 2
// TimeLiteralCompatibility 1. The rest is the text (UTF-8 with lone
// surrogates, fuzz::wide).
//
// Escapes first, with the connection's hooks: each escape either posts or
// is gone from the text (what stays is braces of no escape keyword and
// other vendors' comment escapes); the reported marker count is the
// text's; the markers keep their order where no template reorders or
// repeats arguments (each "?" replaced by a numbered word in a second
// expansion, which has to come out alike).
//
// Then: every call fails exactly when it posts an error. The renamed text
// is the scanned text with each marker as :V1, :V2 ... in order (the first
// with its "? :=" gone when that was asked and found). The normalisation
// keeps every comment and quoted name as written and every literal but
// those it rewrites (an empty one under TreatEmptyAsNull, one of more than
// 4002 units) under DELETE, INSERT, SELECT and UPDATE only, one bind per
// long literal holding its value; without rewrites the text is the same
// but for white space turned blank. Every recorded position and argument
// lies inside the parser's text; argument values are pieces of it; a slot
// points at a marker argument; a WHERE clause is the text's tail.
// The statement's own preparation over a session without a socket fails
// exactly when it posts and leaves the cursor holding the parser's text.
#include <cstring>
#include <string>
#include <vector>

#include "baseescape.h"
#include "basesql.h"
#include "fuzzsupport.h"
#include "or8connection.h"
#include "or8parser.h"
#include "or8statement.h"
#include "or8sqltext.h"
#include "zuchar.h"
#include "zuerror.h"
#include "zustrcopy.h"

namespace {

void checkResult(int rc, const std::string& what) {
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), what + " errors " + fuzz::errorNumbers());
}

std::u16string units(const unsigned short* t, size_t n) { return std::u16string(reinterpret_cast<const char16_t*>(t), n); }
std::u16string units(const ZuSubStringW& s) { return units(s.data, s.length); }
std::u16string ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

bool isWhite(char16_t u) {
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  const unsigned short one[2] = {u, 0};
  return zuIsWhiteSpace(one) != 0;
}

// The protected pieces of a text by a plain model: literals ('), quoted
// names ("), line comments to their line feed and block comments.
struct Piece {
  char kind;  // 'l' literal, 'n' name, 'c' comment
  size_t at;
  std::u16string text;
  bool closed;
};

std::vector<Piece> pieces(const std::u16string& t) {
  std::vector<Piece> out;
  size_t i = 0;
  while (i < t.size()) {
    const char16_t c = t[i];
    const char16_t n = i + 1 < t.size() ? t[i + 1] : 0;
    size_t j = i;
    bool closed = true;
    char kind = 0;
    if (c == '\'' || c == '"') {
      kind = c == '\'' ? 'l' : 'n';
      j = i + 1;
      closed = false;
      while (j < t.size()) {
        if (t[j] == c) {
          if (j + 1 < t.size() && t[j + 1] == c) {
            j += 2;
            continue;
          }
          j++;
          closed = true;
          break;
        }
        j++;
      }
    } else if (c == '-' && n == '-') {
      kind = 'c';
      j = t.find(u'\n', i + 2);
      j = j == std::u16string::npos ? t.size() : j + 1;
    } else if (c == '/' && n == '*') {
      kind = 'c';
      j = t.find(u"*/", i + 2);
      j = j == std::u16string::npos ? t.size() : j + 2;
    }
    if (!kind) {
      i++;
      continue;
    }
    out.push_back({kind, i, t.substr(i, j - i), closed});
    i = j;
  }
  return out;
}

// The scanned text with its markers named as the renaming must name them.
std::u16string expectedRenaming(const std::u16string& t, const std::vector<uint32_t>& markers, bool dropped) {
  std::u16string out;
  size_t from = 0;
  unsigned k = 0;
  for (size_t i = 0; i < markers.size(); i++) {
    const size_t at = markers[i];
    out += t.substr(from, at - from);
    if (dropped && i == 0) {
      const size_t eq = t.find(u'=', at);
      FUZZ_CHECK(eq != std::u16string::npos, "no = after the dropped marker");
      from = eq + 1;
      continue;
    }
    out += u":V" + ascii(std::to_string(++k));
    from = at + 1;
  }
  return out + t.substr(from);
}

bool isDml(ZuSqlVerb v) {
  return v == ZU_VERB_DELETE || v == ZU_VERB_INSERT || v == ZU_VERB_SELECT || v == ZU_VERB_UPDATE;
}

void checkNormalised(const std::u16string& in, const std::u16string& out, ZuSqlVerb verb,
                     const Or8SqlTextSettings& s, ZuArray& binds, const std::string& shown) {
  const std::vector<Piece> a = pieces(in), b = pieces(out);
  size_t bi = 0;
  // Comments and names are kept in order; literals form a subsequence.
  std::vector<std::u16string> aOther, bOther;
  for (const Piece& p : a)
    if (p.kind != 'l') aOther.push_back(p.text);
  for (const Piece& p : b)
    if (p.kind != 'l') bOther.push_back(p.text);
  FUZZ_CHECK(aOther == bOther, "comments or names changed " + fuzz::show(out) + " of " + shown);
  size_t longOnes = 0;
  for (const Piece& p : a) {
    if (p.kind != 'l') continue;
    while (bi < b.size() && b[bi].kind != 'l') bi++;
    if (bi < b.size() && b[bi].text == p.text) {
      bi++;
      continue;
    }
    FUZZ_CHECK(isDml(verb) && p.closed, "literal rewritten " + fuzz::show(p.text) + " in " + shown);
    const bool empty = p.text.size() == 2 && s.treatEmptyAsNull;
    const bool isLong = p.text.size() > ORA_MAX_INLINE_LITERAL;
    FUZZ_CHECK(empty || isLong, "literal lost " + fuzz::show(p.text) + " as " + fuzz::show(out) + " of " + shown);
    if (isLong) {
      FUZZ_CHECK(longOnes < binds.getCount(), "no bind for " + shown);
      const auto* lb = static_cast<const LiteralBind*>(binds.at(static_cast<ZUSIZE_T>(longOnes++)));
      uint32_t prefix = 0;
      memcpy(&prefix, lb->data, 4);
      FUZZ_CHECK(prefix == lb->textLength, shown);
      if (lb->oraType == 112) {
        std::u16string v;
        for (size_t i = 1; i + 1 < p.text.size(); i++) {
          v += p.text[i];
          if (p.text[i] == '\'') i++;
        }
        FUZZ_CHECK(units(reinterpret_cast<const unsigned short*>(lb->data + 4), lb->textLength / 2) == v,
                   "bind value of " + shown);
      } else {
        FUZZ_CHECK(lb->oraType == 113 && (p.text[2] == 'x' || p.text[2] == 'X') && p.text[1] == '0', shown);
        FUZZ_CHECK(lb->textLength == (p.text.size() - 4 + 1) / 2, "bytes of " + shown);
      }
    }
  }
  for (; bi < b.size(); bi++) FUZZ_CHECK(b[bi].kind != 'l', "new literal " + fuzz::show(out) + " of " + shown);
  FUZZ_CHECK(longOnes == binds.getCount(), "binds " + std::to_string(binds.getCount()) + " " + shown);
  if (out.size() != in.size()) return;
  // The same length: nothing rewritten, or rewrites of equal size; with no
  // literal touched every unit stays but for white space turned blank.
  if (pieces(out).size() != a.size()) return;
  std::vector<bool> kept(in.size(), false);
  for (const Piece& p : a)
    for (size_t i = p.at; i < p.at + p.text.size(); i++) kept[i] = true;
  bool literalsSame = true;
  for (size_t i = 0; i < a.size(); i++) literalsSame = literalsSame && a[i].text == b[i].text && a[i].at == b[i].at;
  if (!literalsSame) return;
  for (size_t i = 0; i < in.size(); i++) {
    if (in[i] == out[i]) {
      FUZZ_CHECK(kept[i] || in[i] != '\r', "carriage return kept in " + shown);
      FUZZ_CHECK(kept[i] || s.keepWhiteSpace || in[i] == ' ' || !isWhite(in[i]), "white space kept in " + shown);
      continue;
    }
    FUZZ_CHECK(!kept[i] && isWhite(in[i]) && out[i] == ' ', "unit " + std::to_string(i) + " " + fuzz::show(out) +
                                                              " of " + shown);
  }
}

bool inside(uint32_t pos, uint32_t len, const ZuStringW* t) { return pos <= t->length && len <= t->length - pos; }

void checkParser(Or8Parser& p, const std::string& shown) {
  const ZuStringW* t = p.getText();
  FUZZ_CHECK(t && t->data[t->length] == 0, shown);
  for (uint32_t r : p.resumePos) FUZZ_CHECK(r <= t->length, "resume position " + std::to_string(r) + " " + shown);
  FUZZ_CHECK(inside(p.currentToken.position, p.currentToken.length, t), "token " + shown);
  if (p.savedSeparator) FUZZ_CHECK(inside(p.savedSeparator->position, 1, t), "separator " + shown);
  FUZZ_CHECK(p.StmtType <= ORA_STMT_UNKNOWN, shown);
}

bool isKeyword(const ZuTokenW& t, const char* k) {
  return (t.type == ZuScannerW::KindWord || t.type == ZuScannerW::KindName) && baseIsKeyword(t.data, t.length, k);
}

// Markers and escapes left in an expanded text, by the framework's own
// scan: '?' outside quotes and outside the comment escapes left as they
// are; false when an escape of a known keyword is still there.
bool leftovers(const std::u16string& t, const unsigned short quotes[3], uint16_t* markers) {
  const unsigned short* d = reinterpret_cast<const unsigned short*>(t.data());
  const ZUSIZE_T n = static_cast<ZUSIZE_T>(t.size());
  *markers = 0;
  for (ZUSIZE_T pos = 0;;) {
    uint16_t kind = 0;
    ZUSIZE_T at = pos;
    baseScanForEscape(d, n, quotes, markers, &at, &kind);
    if (!kind) return true;
    const ZUSIZE_T open = kind == 1 ? 4 : 1;
    if (kind == 1) {
      // Another vendor's: read on behind its closer.
      ZUSIZE_T close = at + open;
      uint16_t closer = 1;
      baseScanForEscape(d, n, quotes, nullptr, &close, &closer);
      if (!closer) return false;
      pos = close + 4;
      continue;
    }
    ZuScannerW sc(d + at + 1, n - at - 1);
    ZuTokenW tok;
    sc.getToken(tok, ZuScannerW::SearchNormal);
    static const char* const kKnown[] = {"D", "T", "TS", "B", "FN", "INTERVAL", "OJ", "ESCAPE", "CALL", "L"};
    for (const char* k : kKnown)
      if (isKeyword(tok, k)) return false;
    if (tok.type == '?' || tok.type == ZuScannerW::KindEnd) return false;
    pos = at + 1;
  }
}

bool containsCi(const std::u16string& t, const char* word) {
  const size_t k = strlen(word);
  for (size_t i = 0; i + k <= t.size(); i++)
    if (baseIsKeyword(reinterpret_cast<const unsigned short*>(t.data()) + i, k, word)) return true;
  return false;
}

// The expansion on a connection of the given settings; rc, text, markers.
int expandOn(Or8Connection* c, const std::u16string& text, unsigned nativeSql, std::u16string* out, uint16_t* markers) {
  fuzz::errors().clear();
  BaseSqlStringW s(reinterpret_cast<const unsigned short*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  unsigned int returnValue = 0, callKind = 0;
  *markers = 0;
  const int rc = c->expandEscapesW(&s, nativeSql, markers, &returnValue, 0, &callKind);
  checkResult(rc, "escapes");
  if (!rc) *out = units(s.data ? s.data : reinterpret_cast<const unsigned short*>(u""), s.length);
  return rc;
}

void checkEscapes(const std::u16string& text, uint8_t flags, uint8_t edits, const std::string& shown) {
  Or8Connection* c = new Or8Connection(nullptr);
  FUZZ_CHECK(c, "connection");
  c->connData->serverVersion = (flags & 32) ? 80000 : 90000;
  c->timestampEscapeMapping = (flags & 128) ? 1 : 0;
  c->timeLiteralCompatibility = (edits & 128) ? 1 : 0;
  const unsigned nativeSql = (flags & 64) ? 1 : 0;
  std::u16string out;
  uint16_t markers = 0;
  const int rc = expandOn(c, text, nativeSql, &out, &markers);
  // A brace of no escape keyword stays, and what an escape right inside it
  // expands to may begin with a keyword ("{{escape 'x'}}" gives
  // "{ ESCAPE 'x'}"): such texts are not checked for leftovers.
  bool braceBeforeEscape = false;
  for (size_t i = 0; i < text.size() && !braceBeforeEscape; i++) {
    if (text[i] != '{') continue;
    size_t k = i + 1;
    while (k < text.size() && (text[k] == ' ' || (text[k] >= 0x09 && text[k] <= 0x0D))) k++;
    braceBeforeEscape = k < text.size() && (text[k] == '{' || text.compare(k, 4, u"--(*") == 0);
  }
  if (!rc) {
    uint16_t left = 0;
    const bool clean = leftovers(out, c->quoteChars, &left);
    FUZZ_CHECK(clean || braceBeforeEscape, "escape left in " + fuzz::show(out) + " of " + shown);
    FUZZ_CHECK(!clean || left == markers, "markers " + std::to_string(markers) + " counted " + std::to_string(left) + " in " +
                                    fuzz::show(out) + " of " + shown);
  }
  // Each '?' outside quotes as a numbered word the hooks copy like any
  // argument; not directly behind a brace, where it starts a call.
  std::u16string tagged;
  unsigned next = 0;
  char16_t open = 0;
  for (size_t i = 0; i < text.size(); i++) {
    const char16_t u = text[i];
    if (open) {
      if (u == open) open = 0;
    } else if (u == '\'' || u == '"') {
      open = u;
    } else if (u == '?' && !(i && text[i - 1] == '{')) {
      tagged += ascii("QM" + std::to_string(++next) + "Z");
      continue;
    }
    tagged += u;
  }
  const bool reorders = containsCi(text, "LOCATE") || containsCi(text, "TIMESTAMP") || containsCi(text, "INSERT") ||
                        containsCi(text, "REPEAT") || containsCi(text, "OJ") || containsCi(text, "QM");
  std::u16string taggedOut;
  uint16_t taggedMarkers = 0;
  if (!reorders && next && !rc && !expandOn(c, tagged, nativeSql, &taggedOut, &taggedMarkers)) {
    unsigned last = 0;
    for (size_t at = taggedOut.find(u"QM"); at != std::u16string::npos; at = taggedOut.find(u"QM", at + 2)) {
      size_t k = at + 2;
      unsigned number = 0;
      while (k < taggedOut.size() && taggedOut[k] >= '0' && taggedOut[k] <= '9' && number < 100000)
        number = number * 10 + (taggedOut[k++] - '0');
      if (k >= taggedOut.size() || taggedOut[k] != 'Z' || !number) continue;
      FUZZ_CHECK(number > last, "marker " + std::to_string(number) + " out of order in " + fuzz::show(taggedOut) +
                                    " of " + shown);
      last = number;
    }
  }
  fuzz::errors().clear();
  delete c;
}

}  // namespace

// A statement over a connection that has a session but no socket: a packet
// would fail the call.
struct StatementHost {
  StatementHost() {
    conn = new Or8Connection(nullptr);
    server = new TTCServer;
    server->sdu = 2048;
    server->cachedDescLimit = 8;
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
    server->errorHandler = conn->errorHandler;
    conn->server = server;
  }
  Or8Connection* conn;
  TTCServer* server;
};

// The statement's own preparation of the text ends with the cursor holding
// exactly the text the passes gave the parser.
void checkStatement(const std::u16string& text, const Or8SqlTextSettings& s, bool drop, const std::u16string& expected,
                    const std::string& shown) {
  static StatementHost* host = new StatementHost;
  Or8Connection* c = host->conn;
  c->treatEmptyAsNull = s.treatEmptyAsNull;
  c->keepWhiteSpace = s.keepWhiteSpace;
  c->autoCommitSelectOption = s.autoCommitSelect;
  c->parseSql = s.parseSql;
  c->lockTimeOut = s.lockTimeOut;
  c->connData->serverVersion = s.serverVersion;
  BaseStatement* b = nullptr;
  FUZZ_CHECK(!c->allocStatement(&b) && b, "memory");
  auto* st = static_cast<Or8Statement*>(b);
  FUZZ_CHECK(!st->initialize(), "memory");
  BaseSqlStringW sql(reinterpret_cast<const unsigned short*>(text.c_str()), static_cast<SQLINTEGER>(text.size()));
  sql.getVerb();
  FUZZ_CHECK(!sql.scanSql(BASE_SCAN_MARKERS, nullptr), shown);
  st->parameterMarkers = static_cast<uint16_t>(sql.markerOffsets.getCount());
  if (sql.forUpdatePos) st->stmtFlags |= BaseStatement::ForUpdate;
  if (drop) st->execFlags |= Or8Statement::ExecProcedureConfirmed;
  fuzz::errors().clear();
  const int rc = st->prepareCompileW(&sql);
  checkResult(rc, "statement " + shown);
  if (!rc) {
    const TTCStmt* cursor = st->curCursor;
    FUZZ_CHECK(cursor && cursor->sqlTextW, shown);
    FUZZ_CHECK(units(cursor->sqlTextW, cursor->sqlLengthW) == expected, "cursor text " + shown);
    const bool query = st->parser->StmtType == ORA_STMT_SELECT || st->parser->StmtType == ORA_STMT_WITH;
    FUZZ_CHECK(st->resultColumnCount == (query ? Or8Statement::ColumnsUnknown : 0), shown);
  }
  fuzz::errors().clear();
  FUZZ_CHECK(!st->setToAllocatedState(1), "reset " + shown);
  delete st;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::begin();
  const uint8_t flags = data[0];
  const uint8_t edits = data[2];
  Or8SqlTextSettings s;
  s.treatEmptyAsNull = flags & 1;
  s.keepWhiteSpace = flags & 2;
  const bool drop = flags & 4;
  s.autoCommitSelect = (flags & 8) ? 32 : 0;
  s.parseSql = !(flags & 16);
  s.serverVersion = (flags & 32) ? 80000 : 90000;
  s.lockTimeOut = static_cast<int8_t>(data[1]);
  const std::string bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::u16string text = fuzz::wide(bytes);
  const std::string shown = fuzz::show(bytes);
  checkEscapes(text, flags, edits, shown);

  // Marker renaming against the scan's offsets.
  BaseSqlStringW scanned(reinterpret_cast<const unsigned short*>(text.c_str()), static_cast<SQLINTEGER>(text.size()));
  const ZuSqlVerb verb = scanned.getVerb();
  const int scanRc = scanned.scanSql(BASE_SCAN_MARKERS, nullptr);
  checkResult(scanRc, "scan " + shown);
  if (scanRc) return 0;
  std::vector<uint32_t> markers;
  for (ZUSIZE_T i = 0; i < scanned.markerOffsets.getCount(); i++) {
    markers.push_back(scanned.markerOffsets.valueAt(i));
    FUZZ_CHECK(markers.back() < text.size() && text[markers.back()] == '?', "marker offset " + shown);
  }
  ZuStringW renamed;
  bool dropped = false;
  int rc = or8RenameMarkers(&scanned, drop, &renamed, &dropped);
  checkResult(rc, "rename " + shown);
  if (rc) return 0;
  FUZZ_CHECK(!dropped || (drop && !markers.empty()), shown);
  const std::u16string named = units(renamed);
  FUZZ_CHECK(named == expectedRenaming(text, markers, dropped), "renamed " + fuzz::show(named) + " of " + shown);

  // The normalisation on its own.
  ZuArray binds;
  binds.flags |= ZuArray::OwnsElements;
  ZuStringW work;
  static const unsigned short kEmpty[1] = {0};
  FUZZ_CHECK(!work.initialize(renamed.data ? renamed.data : kEmpty, renamed.length), "memory");
  rc = or8NormaliseText(&work, verb, s, static_cast<uint32_t>(markers.size()), &binds);
  checkResult(rc, "normalise " + shown);
  if (!rc) checkNormalised(named, units(work), verb, s, binds, shown);
  binds.deleteContents();
  fuzz::errors().clear();

  // The whole compile and finish, then the parser's walks.
  BaseSqlStringW sql(reinterpret_cast<const unsigned short*>(text.c_str()), static_cast<SQLINTEGER>(text.size()));
  sql.getVerb();
  FUZZ_CHECK(!sql.scanSql(BASE_SCAN_MARKERS, nullptr), shown);
  Or8Parser parser;
  rc = or8CompileText(&sql, s, drop, &parser, &binds, &dropped);
  checkResult(rc, "compile " + shown);
  if (rc) return 0;
  checkParser(parser, shown);
  const unsigned short* object = parser.getObjectName();
  if (object) FUZZ_CHECK(strLen(object) <= Or8Parser::MaxObjectName, shown);
  rc = or8FinishText(&parser, sql.forUpdatePos != 0, s);
  checkResult(rc, "finish " + shown);
  if (rc) return 0;
  checkParser(parser, shown);
  checkStatement(text, s, drop, units(*parser.getText()), shown);
  fuzz::errors().clear();

  if (edits & 0x10) {
    const ZUSIZE_T before = parser.getText()->length;
    rc = parser.insertReturnValue();
    checkResult(rc, "return value " + shown);
    if (rc) return 0;
    FUZZ_CHECK(parser.getText()->length == before + (parser.StmtType == ORA_STMT_PROC ? 9 : 0), shown);
    checkParser(parser, shown);
  }
  FUZZ_CHECK(!parser.initParamList(edits & 0x0F), "memory");
  rc = parser.populateArgList();
  checkResult(rc, "arguments " + shown);
  checkParser(parser, shown);
  const std::u16string finalText = units(*parser.getText());
  if (!rc) {
    FUZZ_CHECK(parser.getArgCount() == parser.argList.getCount(), shown);
    for (uint32_t i = 1; i <= parser.getArgCount(); i++) {
      const unsigned short* v = parser.getColumnValue(i);
      FUZZ_CHECK(v && finalText.find(units(v, strLen(v))) != std::u16string::npos, "value " + shown);
      FUZZ_CHECK(!parser.isOracleMarker(i) || (v[0] == ':' && v[1] == 'V'), shown);
    }
    for (uint32_t m = 1; m <= parser.paramCount; m++) {
      const Or8ParserColumn* c = parser.getParamList(m);
      FUZZ_CHECK(!c || (c->flags & Or8ParserColumn::Marker), "slot " + std::to_string(m) + " " + shown);
    }
  }
  fuzz::errors().clear();
  ZuStringW* where = nullptr;
  ZuTokenW token;
  rc = parser.getWhereClause(&where, &token);
  checkResult(rc, "where " + shown);
  if (where) {
    const std::u16string w = units(*where);
    FUZZ_CHECK(w.size() >= 5 && finalText.size() >= w.size() &&
                   finalText.compare(finalText.size() - w.size(), w.size(), w) == 0,
               "where clause " + fuzz::show(w) + " " + shown);
    FUZZ_CHECK(token.position == finalText.size() - w.size(), shown);
  }
  delete where;
  checkParser(parser, shown);

  // A walk over the arguments with the rewrites of named and default
  // parameters.
  fuzz::errors().clear();
  rc = parser.findArgList();
  checkResult(rc, "list " + shown);
  if (rc) return 0;
  uint16_t n = 0;
  for (int steps = 0; steps < 64; steps++) {
    const uint16_t was = n;
    rc = parser.findNextArg(&n);
    checkResult(rc, "next " + shown);
    if (rc || n == 0) break;
    FUZZ_CHECK(n > was, shown);
    checkParser(parser, shown);
    const ZUSIZE_T before = parser.getText()->length;
    if ((edits & 0x40) && parser.isArgAMarker(reinterpret_cast<const unsigned short*>(u":V"), 2)) {
      rc = parser.deleteCurrentArg(&n);
      checkResult(rc, "delete " + shown);
      if (rc) break;
      FUZZ_CHECK(parser.getText()->length < before, shown);
    } else if (edits & 0x20) {
      rc = parser.insertNotation(reinterpret_cast<const unsigned char*>("P"), 1, steps & 1);
      checkResult(rc, "notation " + shown);
      if (rc) break;
      FUZZ_CHECK(parser.getText()->length == before + 3 + ((steps & 1) ? 2 : 0), shown);
    }
    checkParser(parser, shown);
    if (n == 0) break;
  }
  return 0;
}
