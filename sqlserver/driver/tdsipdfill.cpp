/*
 * Describes a prepared statement before it runs, both the columns of its result and the parameters
 * behind its markers, by asking the server with probe queries. For the columns,
 * DescribeBeforeExecution has PrepTestQuery and GetMetadataQuery turn the statement's text into a
 * query that yields columns but no rows, runs it on the statement itself and keeps the columns.
 * For the parameters, AutoFillIPD finds the verb and then either matches markers to table columns
 * with FindExp and selects those columns, or asks sp_sproc_columns about a procedure. The
 * parameter probes run on the connection's own statement, so both paths need a connection that is
 * not busy with another response. Text is read through one small lexer, and positions are kept as
 * offsets into the text it was given.
 */
#include "tdsipdfill.h"

#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "tdsattr.h"
#include "tdsbuffers.h"
#include "tdscolumns.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdskeywords.h"
#include "tdslex.h"
#include "tdsoptions.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdsrpc.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdstransact.h"

namespace tdsw {

namespace {

// The matching functions below return 0, one of these numbers for AutoFillIPD to post, or -1 for a
// failure to which AutoFillIPD adds no message.
enum : uint16_t {
  kMsgNotDescribable = 20136,
  kMsgValuesBeyondColumns = 20120,
  kMsgOtherBusy = 20152,
  kMsgSequence = 20162,
  kMsgMarkerMissing = 20168,
  kMsgConversion = 20205,
  kMsgMemory = 20157,
};
// kDescribeRun is a group of bits, so a test for a running probe compares with the whole mask
// rather than with nonzero.
enum : uint32_t { kServerFmtOnly = 0x08, kDescribeRun = 0x403, kStDataAtExec = 0x100, kStResultOpen = 0x800 };
enum : uint32_t { kResFmtOn = 516, kResFmtOff = 517, kResWhereFalse = 399 };

using Text = std::u16string;

// A token of statement text: words (identifiers, dotted and quoted names,
// numbers), string literals, markers and punctuation; blanks, line ends and
// comments between them are skipped.
struct Token {
  // End has length 0 and starts at the end of the text; asking for more tokens after it gives End
  // again.
  enum Kind { End, Word, String, Marker, Punct } kind = End;
  int start = 0;
  int length = 0;
};

// The lexer holds a pointer to the text and a position, without owning the text. A copy is
// therefore a cheap bookmark: the parsers below copy it to look ahead and assign the copy back to
// return a token.
struct Lexer {
  const uint16_t* t;
  int n;
  int at = 0;
  Lexer(const uint16_t* text, int length, int from = 0) : t(text), n(length), at(from) {}

  static bool blank(uint16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
  // The dot counts as part of a word, so dbo.t or 1.5 is a single token. Units from 0x80 up count
  // as well, which keeps names in other alphabets whole.
  static bool wordUnit(uint16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '@' ||
           c == '#' || c == '$' || c == '.' || c >= 0x80;
  }
  void skip() {
    for (;;) {
      while (at < n && blank(t[at])) ++at;
      if (at + 1 < n && t[at] == '-' && t[at + 1] == '-') {
        while (at < n && t[at] != '\n') ++at;
      } else if (at + 1 < n && t[at] == '/' && t[at + 1] == '*') {
        at += 2;
        while (at + 1 < n && !(t[at] == '*' && t[at + 1] == '/')) ++at;
        // A closed comment is stepped over; an unclosed one stops at n - 1 or n and is taken to
        // run to the end of the text.
        at = at + 2 <= n ? at + 2 : n;
      } else {
        return;
      }
    }
  }
  Token next() {
    skip();
    Token k;
    k.start = at;
    if (at >= n) return k;
    const uint16_t c = t[at];
    if (c == '\'') {
      ++at;
      while (at < n) {
        // A doubled quote stays inside the literal: in 'it''s' the two middle quotes are skipped
        // together and the last one ends the token. An unclosed literal runs to the end of the
        // text.
        if (t[at] == '\'' && !(at + 1 < n && t[at + 1] == '\'')) break;
        at += t[at] == '\'' ? 2 : 1;
      }
      if (at < n) ++at;
      k.kind = Token::String;
    } else if (c == '?') {
      ++at;
      k.kind = Token::Marker;
    } else if (wordUnit(c) || c == '"' || c == '[') {
      // A name of parts, each plain, "quoted" or [bracketed], joined by dots.
      while (at < n) {
        // Inside quotes or brackets all units up to the closing one belong to the name, blanks and
        // question marks included, so [is it?].[b] is one word and holds no marker.
        if (t[at] == '"' || t[at] == '[') {
          const uint16_t close = t[at] == '"' ? '"' : ']';
          ++at;
          while (at < n && t[at] != close) ++at;
          if (at < n) ++at;
        } else if (wordUnit(t[at])) {
          ++at;
        } else {
          break;
        }
      }
      k.kind = Token::Word;
    } else {
      ++at;
      k.kind = Token::Punct;
    }
    k.length = at - k.start;
    return k;
  }
  // The position is put back, so the same token comes again from next().
  Token peek() {
    int saved = at;
    Token k = next();
    at = saved;
    return k;
  }
};

// w must be given in lower case, as just the text's ASCII letters are folded. A quoted name does
// not match a keyword, because its delimiters count in the length: [from] has 6 units and "from"
// has 4.
bool isWord(const uint16_t* t, const Token& k, const char* w) {
  if (k.kind != Token::Word || static_cast<size_t>(k.length) != strlen(w)) return false;
  for (int i = 0; i < k.length; ++i) {
    uint16_t c = t[k.start + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<uint16_t>(c + 32);
    if (c != static_cast<unsigned char>(w[i])) return false;
  }
  return true;
}
// Punctuation tokens are one unit long, so an operator such as <= arrives as two tokens.
bool isPunct(const uint16_t* t, const Token& k, char p) { return k.kind == Token::Punct && t[k.start] == p; }

Text ascii(const char* s) {
  Text out;
  while (*s) out += static_cast<char16_t>(*s++);
  return out;
}
Text slice(const uint16_t* t, int start, int end) {
  while (end > start && Lexer::blank(t[end - 1])) --end;
  while (start < end && Lexer::blank(t[start])) ++start;
  return Text(reinterpret_cast<const char16_t*>(t) + start, static_cast<size_t>(end - start));
}
// The fallback is used when the string cannot be loaded or is empty, so a probe does not go out
// without its wrapper.
Text resource(ConnectionRecord* c, uint32_t id, const char* fallback) {
  uint16_t buffer[64];
  int n = LoadString(c, nullptr, id, buffer, 64);
  if (n <= 0 || !buffer[0]) return ascii(fallback);
  return Text(reinterpret_cast<const char16_t*>(buffer));
}

// True when the part holds a marker outside literals and comments.
bool holdsMarker(const uint16_t* t, int start, int end) {
  // Lexing begins at start, so the part must not begin within a literal or a comment, or its
  // quotes would be paired wrongly.
  Lexer lx(t, end, start);
  for (Token k = lx.next(); k.kind != Token::End; k = lx.next())
    if (k.kind == Token::Marker) return true;
  return false;
}

// At a clause keyword (where, order, group, having, union, for, compute).
bool clauseKeyword(const uint16_t* t, int n, const Token& k) {
  return k.kind == Token::Word && IsEndFromClause(t + k.start, n - k.start);
}

// The two bytes of the terminator are within the extra room but not in *length. The caller
// releases the result with SQLFreeMemory; null means the allocation failed.
uint16_t* heapText(void* handle, const Text& text, int* length) {
  uint16_t* out = static_cast<uint16_t*>(SQLAllocateMemory(handle, (text.size() + 3) * 2));
  if (!out) return nullptr;
  memcpy(out, text.data(), text.size() * 2);
  out[text.size()] = 0;
  *length = static_cast<int>(text.size());
  return out;
}

// The query text of a SELECT (empty: none).
Text selectQuery(ConnectionRecord* c, const uint16_t* t, int n) {
  // With FMTONLY, "select a from t where b = 1 order by a" becomes "SET FMTONLY ON select a from t
  // order by a SET FMTONLY OFF"; without it, "select a from t where 1=2". A marker left in the
  // query gives an empty result, as the probe carries no parameter values.
  Lexer lx(t, n);
  lx.next();  // select
  int depth = 0;
  Token k;
  for (k = lx.next(); k.kind != Token::End; k = lx.next()) {
    // Keywords count at depth 0 alone, so the FROM of a subquery in the select list is not taken
    // for the statement's own.
    if (isPunct(t, k, '(')) ++depth;
    if (isPunct(t, k, ')')) --depth;
    if (depth != 0) continue;
    // SELECT INTO creates a table even when no row qualifies, so it gets no probe query.
    if (isWord(t, k, "into")) return Text();
    if (isWord(t, k, "from")) break;
  }
  const bool fmtOnly = c->serverFlags & kServerFmtOnly;
  if (k.kind == Token::End) {
    // No FROM list: only the wrapper can describe it.
    if (!fmtOnly || holdsMarker(t, 0, n)) return Text();
    return resource(c, kResFmtOn, "SET FMTONLY ON ") + slice(t, 0, n) + resource(c, kResFmtOff, " SET FMTONLY OFF");
  }
  int cut = n;
  depth = 0;
  // The cut falls at the first clause keyword or semicolon outside parentheses; what stands before
  // it is the select list and the FROM list.
  for (k = lx.next(); k.kind != Token::End; k = lx.next()) {
    if (isPunct(t, k, '(')) ++depth;
    if (isPunct(t, k, ')')) --depth;
    if (depth == 0 && (clauseKeyword(t, n, k) || isPunct(t, k, ';'))) {
      cut = k.start;
      break;
    }
  }
  if (holdsMarker(t, 0, cut)) return Text();
  // The false condition makes the server return the columns and no rows.
  if (!fmtOnly) return slice(t, 0, cut) + resource(c, kResWhereFalse, " where 1=2");
  // Clauses after the FROM list: WHERE, HAVING and FOR go; GROUP BY, ORDER
  // BY and COMPUTE stay (two kept parts at most); UNION ends it all.
  std::vector<std::pair<int, int>> kept;
  // While open is true, the last kept part has the provisional end n, which the next dropped
  // clause or the end of the scan replaces.
  bool open = false;
  lx.at = cut;
  depth = 0;
  for (k = lx.next(); k.kind != Token::End; k = lx.next()) {
    if (isPunct(t, k, '(')) ++depth;
    if (isPunct(t, k, ')')) --depth;
    if (depth != 0) continue;
    if (isPunct(t, k, ';')) break;
    if (!clauseKeyword(t, n, k)) continue;
    if (isWord(t, k, "where") || isWord(t, k, "having") || isWord(t, k, "for")) {
      // A dropped clause ends the part before it. In "where x = 1 group by a having count(*) > 1
      // order by a" the parts kept are "group by a" and "order by a".
      if (open) kept.back().second = k.start;
      open = false;
    } else if (isWord(t, k, "union")) {
      if (open) kept.back().second = k.start;
      open = false;
      break;
    } else if (!open) {
      if (kept.size() == 2) break;
      kept.push_back({k.start, n});
      open = true;
    }
  }
  if (open) kept.back().second = lx.at < n && k.kind != Token::End ? k.start : n;
  Text q = resource(c, kResFmtOn, "SET FMTONLY ON ") + slice(t, 0, cut);
  for (const auto& part : kept) {
    if (holdsMarker(t, part.first, part.second)) return Text();
    q += u" " + slice(t, part.first, part.second);
  }
  return q + resource(c, kResFmtOff, " SET FMTONLY OFF");
}

// The driver's own probes wait as long as the application's query timeout allows, taken as 16
// bits.
uint16_t queryWait(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

}  // namespace

// A return of 0 with a null query means the text cannot be described this way, which is no error;
// -1 is a failure. The query is allocated on handle, which also receives the message of a memory
// failure, and the caller frees it.
int GetMetadataQuery(void* handle, StatementRecord* s, const uint16_t* text, int length, uint16_t** query,
                     int* queryLength) {
  *query = nullptr;
  *queryLength = 0;
  ConnectionRecord* c = s->connection;
  try {
    Lexer lx(text, length);
    Token first = lx.next();
    Text q;
    if (isWord(text, first, "select")) {
      q = selectQuery(c, text, length);
    } else if (isPunct(text, first, '{') || isPunct(text, first, '-')) {
      // Escapes are translated when the statement runs; a call is described
      // through its procedure's parameters, not here.
      return 0;
    } else if ((c->serverFlags & kServerFmtOnly) && !holdsMarker(text, 0, length)) {
      // Other statements are wrapped whole: under FMTONLY the server reports the columns without
      // returning rows.
      q = resource(c, kResFmtOn, "SET FMTONLY ON ") + slice(text, 0, length) +
          resource(c, kResFmtOff, " SET FMTONLY OFF");
    }
    if (q.empty()) return 0;
    *query = heapText(handle, q, queryLength);
    return *query ? 0 : -1;
  } catch (const std::bad_alloc&) {
    // The string and vector work above reports lack of memory by throwing; it has to end here,
    // because DescribeBeforeExecution calls this without a handler of its own.
    PostSQLError(handle, kMsgMemory);
    return -1;
  }
}

namespace {

// The statement's own text, also while its prepared form is the call of a
// temporary procedure.
ExtBuffer* ownText(const StatementRecord* s) {
  return s->savedProcessedText ? s->savedProcessedText : s->processedText;
}

}  // namespace

// The probe covers the first command of the text, up to the first separating semicolon. The
// statement's own text is used, since the processed text may by now be the call of a temporary
// procedure.
int PrepTestQuery(StatementRecord* s, uint16_t** query, int* queryLength) {
  *query = nullptr;
  *queryLength = 0;
  ExtBuffer* own = ownText(s);
  if (!own || own->used == 0) {
    PostSQLError(s, kMsgSequence);
    return -1;
  }
  const uint16_t* t = reinterpret_cast<const uint16_t*>(own->data());
  const int n = static_cast<int>(own->used / 2);
  int end = IndexChar2(';', t, n, 0, 0);
  if (end < n) {
    // A procedure group number (name;2) is no command separator.
    Lexer lx(t, n, end + 1);
    Token k = lx.next();
    // The digit must follow the semicolon directly. In "exec p;2; select 1" the search goes on
    // after the first semicolon and finds the second, so "exec p;2" is passed on; in "exec p; 2"
    // the first semicolon ends the command.
    if (k.kind == Token::Word && k.length > 0 && t[k.start] >= '0' && t[k.start] <= '9' && k.start == end + 1) {
      int further = IndexChar2(';', t + end + 1, n - end - 1, 0, 0);
      end = end + 1 + further;
    }
  }
  return GetMetadataQuery(s, s, t, end, query, queryLength);
}

namespace {

// The end of a metadata probe: its columns kept, the rest of its response
// dropped, the IRD marked described; a failure also turns FMTONLY off.
int16_t finishDescribe(StatementRecord* s, void* handle, int16_t rc) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = queryWait(s);
  if (rc == 1) rc = -1;  // a warning means the probe did not describe it
  // The probe is over, whatever its outcome, so a later call must not take the statement for one
  // still probing.
  s->execFlags &= ~kDescribeRun;
  // The columns stay; the rest of the response goes.
  PlArray* columns = s->columns;
  const uint16_t described = s->describedColumns, visible = s->visibleColumns;
  // The columns are taken off the statement so that DiscardResults cannot release them with the
  // rest of the response. Whatever columns the discarded part leaves behind are freed before the
  // saved ones go back.
  s->columns = nullptr;
  DiscardResults(s);
  if (s->columns) FreeColumns(s);
  s->columns = columns;
  s->describedColumns = described;
  s->visibleColumns = visible;
  s->columnsDescribed = columns ? 1 : 0;
  // With no result kind the statement is still just prepared; a value other than 0 would make both
  // DescribeBeforeExecution and AutoFillIPD treat it as holding a result.
  s->resultKind = 0;
  if (rc == -1) {
    if (c->serverFlags & kServerFmtOnly) {
      // The server may still be in FMTONLY mode.
      // (No allocation here: this path may follow a memory failure.)
      uint16_t off[64];
      if (LoadString(c, nullptr, kResFmtOff, off, 64) <= 0 || !off[0]) AsciiText(off, 64, " SET FMTONLY OFF");
      StatementRecord* cs = c->connectionStatement;
      // This goes through the connection's statement and its outcome is ignored, as the call fails
      // in any case and the diagnostics to report are those on s.
      ExecImmediate(cs, off, -3, wait);
      SQLFreeStmt(cs, SQL_CLOSE);
    }
    // The application may have called with another handle than the statement's, and looks for the
    // diagnostics there.
    if (s != handle) XferErrors(handle, s);
    return -1;
  }
  // This flag makes later calls of DescribeBeforeExecution return at once instead of probing
  // again.
  s->ird.descFlags |= kDescConsistent;
  return 0;
}

}  // namespace

// Returns 0 when the columns are described or there is nothing to probe, 2 while an asynchronous
// probe is still waiting, and -1 on failure with the diagnostics posted. After a 2, the same
// function must be called again to go on with the probe.
int16_t DescribeBeforeExecution(StatementRecord* s, void* handle, uint8_t functionCode) {
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    // Only the describing call that began the probe goes on with it.
    if (functionCode == 0 || s->asyncFunction != functionCode || (s->execFlags & kDescribeRun) != kDescribeRun) {
      PostSQLError(handle, kMsgSequence);
      return -1;
    }
    const uint16_t savedParam = s->currentParam;
    // The current parameter is moved past the last marker while the probe runs, so that none of
    // the statement's markers is current, and put back whatever the result.
    s->currentParam = static_cast<uint16_t>(s->markerCount + 1);
    int16_t rc = ContinueAsync(s);
    s->currentParam = savedParam;
    // The asynchronous bits and kDescribeRun stay set here, as the next call needs them to find
    // its way back into this branch.
    if (rc == 2) return 2;
    s->stateBits &= ~kAsyncMask;
    s->asyncStreamBegun = 0;
    return finishDescribe(s, handle, rc);
  }
  // No probe is sent for a statement that is not prepared, is described already, has a result, or
  // is collecting data-at-execution values.
  if (!(s->stateBits & kPrepared) || (s->ird.descFlags & kDescConsistent) || s->resultKind != 0 ||
      (s->stateBits & (kStDataAtExec | kStResultOpen)))
    return 0;
  ConnectionRecord* c = s->connection;
  // The probe needs the connection to itself. A busy connection is a sequence error when this very
  // statement holds it, and otherwise a message about the other one.
  if ((c->netFlags & kNetBusy) && c->busyOwner) {
    PostSQLError(handle, c->busyOwner == s ? uint16_t{kMsgSequence} : uint16_t{kMsgOtherBusy});
    return -1;
  }
  uint16_t* query = nullptr;
  int units = 0;
  if (PrepTestQuery(s, &query, &units) != 0) return -1;
  // Text without a probe query is not an error: the statement simply stays undescribed.
  if (!query) return 0;
  // The probe describes this text alone: columns an earlier statement left
  // would stand for a result it does not have.
  FreeColumns(s);
  s->describedColumns = s->visibleColumns = 0;
  const uint16_t wait = queryWait(s);
  // The flag has to be set before sending, since an answer that stays pending is recognised by it
  // on the next call.
  s->execFlags |= kDescribeRun;
  const uint16_t savedParam = s->currentParam;
  s->currentParam = static_cast<uint16_t>(s->markerCount + 1);
  int16_t rc = QueueLanguageText(s, query, units, wait);
  // Under asynchronous execution the probe's answer may still be on its
  // way: the same call goes on with it.
  s->callFunction = functionCode;
  if (rc == 0) rc = SendAndRead(s, wait);
  s->callFunction = 0;
  s->currentParam = savedParam;
  // The text was queued above and going on with the probe takes just the statement, so the query
  // is freed even when the result is 2.
  SQLFreeMemory(s, query);
  if (rc == 2) return 2;
  return finishDescribe(s, handle, rc);
}

// ---- matching markers to columns ----

namespace {

// Starts are kept in text order, so marker k, counted from 1, is markers[k - 1].
struct Scan {
  const uint16_t* t;
  int n;
  std::vector<int> markers;  // start of each marker
};

// The index counts from 1, which leaves 0 to mean that no marker starts at the position.
int markerIndexAt(const Scan& sc, int position) {
  for (size_t i = 0; i < sc.markers.size(); ++i)
    if (sc.markers[i] == position) return static_cast<int>(i) + 1;
  return 0;
}

// The column text with unbalanced parentheses at its ends taken off.
void trimParentheses(const uint16_t* t, int* start, int* end) {
  // One parenthesis goes per round until the ends balance: "(f(a)" has depth 1 and becomes "f(a)",
  // while "f(a)" has depth 0 and stays. A surplus that is not at the matching end is left alone.
  for (;;) {
    while (*start < *end && Lexer::blank(t[*start])) ++*start;
    while (*end > *start && Lexer::blank(t[*end - 1])) --*end;
    int depth = 0;
    for (int i = *start; i < *end; ++i) depth += t[i] == '(' ? 1 : t[i] == ')' ? -1 : 0;
    if (depth > 0 && t[*start] == '(') {
      ++*start;
    } else if (depth < 0 && t[*end - 1] == ')') {
      --*end;
    } else {
      return;
    }
  }
}

// "=", "<", ">", "!" (with what follows) and the outer join "*=".
bool comparison(const uint16_t* t, int n, const Token& k) {
  // The second unit of *= is looked up in the text itself, so that a plain multiplication is not
  // taken for a comparison.
  return isPunct(t, k, '=') || isPunct(t, k, '<') || isPunct(t, k, '>') || isPunct(t, k, '!') ||
         (isPunct(t, k, '*') && k.start + 1 < n && t[k.start + 1] == '=');
}

// The predicates of a WHERE or HAVING clause from lx's position: the
// column of marker k, or a message.
int predicates(const Scan& sc, Lexer& lx, int k, FoundExpression* out) {
  // Each round reads one predicate as left operand, operator and right operand, and gathers the
  // starts of its markers in mine. The marker's column is the operand on the other side: in "a = ?
  // and ? < b" marker 1 gives a, and marker 2, standing on the left, gives b.
  const uint16_t* t = sc.t;
  const int n = sc.n;
  for (;;) {
    Token tok = lx.next();
    while (isPunct(t, tok, '(') || isWord(t, tok, "not")) tok = lx.next();
    if (tok.kind == Token::End) return kMsgNotDescribable;
    // EXISTS compares no column, so there is nothing to match a marker with.
    if (isWord(t, tok, "exists")) return kMsgNotDescribable;
    // The left operand up to the operator.
    const int leftStart = tok.start;
    int leftEnd = tok.start;
    bool markerLeft = false;
    std::vector<int> mine;
    int depth = 0;
    Token op;
    for (;; tok = lx.next()) {
      if (tok.kind == Token::End) return kMsgNotDescribable;
      // A group opened before the predicate closes inside it: depth below 0.
      if (depth <= 0 && (comparison(t, n, tok) || isWord(t, tok, "not") || isWord(t, tok, "is") ||
                         isWord(t, tok, "in") || isWord(t, tok, "between") || isWord(t, tok, "like") ||
                         isWord(t, tok, "and") || isWord(t, tok, "or"))) {
        op = tok;
        break;
      }
      if (isPunct(t, tok, '(')) ++depth;
      if (isPunct(t, tok, ')')) --depth;
      if (tok.kind == Token::Marker) {
        markerLeft = true;
        mine.push_back(tok.start);
      }
      leftEnd = tok.start + tok.length;
    }
    bool like = false;
    bool between = false;
    if (isWord(t, op, "not")) {
      // NOT here belongs to the operator, as in NOT IN, NOT LIKE or NOT BETWEEN; the word after it
      // decides the case.
      op = lx.next();
    }
    int rightStart = -1, rightEnd = -1;
    if (isWord(t, op, "is")) {
      Token a = lx.next();
      if (isWord(t, a, "not")) a = lx.next();
      // IS [NOT] NULL has no right operand, so a marker on its left is refused further down, where
      // rightStart is still -1.
      if (!isWord(t, a, "null")) return kMsgNotDescribable;
    } else if (isWord(t, op, "in")) {
      Token a = lx.next();
      // Markers in a list stand for values of the left operand: in "a in (?, 5, ?)" both give a. A
      // subquery in place of the list is refused.
      if (!isPunct(t, a, '(') || isWord(t, lx.peek(), "select")) return kMsgNotDescribable;
      int d = 1;
      for (Token b = lx.next(); d > 0; b = lx.next()) {
        if (b.kind == Token::End) return kMsgNotDescribable;
        if (isPunct(t, b, '(')) ++d;
        if (isPunct(t, b, ')')) --d;
        if (b.kind == Token::Marker) mine.push_back(b.start);
      }
    } else if (isWord(t, op, "and") || isWord(t, op, "or")) {
      // A predicate without an operator (a bit column): nothing to match.
      continue;
    } else {
      like = isWord(t, op, "like");
      between = isWord(t, op, "between");
      if (comparison(t, n, op)) {
        // The rest of a two-character operator.
        Token more = lx.peek();
        // The second half counts when it touches the first, as in <=, <> and the outer join =*; it
        // must go, or it would open the right operand.
        if (more.start == op.start + op.length && (isPunct(t, more, '=') || isPunct(t, more, '<') ||
                                                     isPunct(t, more, '>') || isPunct(t, more, '*')))
          lx.next();
        Token a = lx.peek();
        if (isWord(t, a, "any") || isWord(t, a, "all")) return kMsgNotDescribable;
        if (isPunct(t, a, '(')) {
          // The look past the parenthesis is made on a copy, so lx still stands before the operand
          // when there is no subquery.
          Lexer probe = lx;
          probe.next();
          if (isWord(t, probe.next(), "select")) return kMsgNotDescribable;
        }
      }
      // The right operand to the end of the predicate.
      depth = 0;
      for (;;) {
        // The token that ends the predicate is read first and then given back through this copy,
        // because the code after the operands reads it again as the joint.
        Lexer before = lx;
        Token b = lx.next();
        if (b.kind == Token::End) break;
        if (isPunct(t, b, '(')) ++depth;
        if (isPunct(t, b, ')')) {
          if (depth == 0) continue;  // a closing one of the predicate's group
          --depth;
        }
        // The first AND after BETWEEN joins its two bounds. Clearing the flag lets the next AND
        // end the predicate, so both markers of "a between ? and ?" belong to a.
        if (depth == 0 && isWord(t, b, "and") && between) {
          between = false;
          continue;
        }
        if (depth == 0 && (isWord(t, b, "and") || isWord(t, b, "or") || isPunct(t, b, ';') ||
                           clauseKeyword(t, n, b))) {
          lx = before;
          break;
        }
        if (b.kind == Token::Marker) mine.push_back(b.start);
        if (rightStart < 0) rightStart = b.start;
        rightEnd = b.start + b.length;
      }
    }
    for (int position : mine) {
      if (markerIndexAt(sc, position) != k) continue;
      int start = leftStart, end = leftEnd;
      // A marker in the left operand means the right one must supply the column; without a right
      // operand there is nothing to describe.
      if (markerLeft) {
        if (rightStart < 0) return kMsgNotDescribable;
        start = rightStart;
        end = rightEnd;
      }
      trimParentheses(t, &start, &end);
      // The operand goes into a select list sent without parameter values, so one that is empty or
      // holds a marker itself, as in "? = ?", is refused.
      if (end <= start || holdsMarker(t, start, end)) return kMsgNotDescribable;
      out->start = start;
      out->length = end - start;
      out->like = like;
      return 0;
    }
    // On to the next predicate.
    Token joint = lx.next();
    // A clause other than AND or OR ends the search: the marker was not met in the predicates read
    // so far.
    if (!(isWord(t, joint, "and") || isWord(t, joint, "or"))) return kMsgNotDescribable;
  }
}

}  // namespace

// Finds the expression whose type marker k takes, searching from tableEnd, the end of the table
// part. Returns 0 with the span or star item in out, a message number, or 999 for INSERT ...
// SELECT with the SELECT's span in out. Verbs other than 'i' and 'u' go straight to the WHERE or
// HAVING search.
int FindExp(const ConnectionRecord* c, const uint16_t* t, int n, char verb, int tableEnd, int k,
            FoundExpression* out) {
  (void)c;
  Scan sc{t, n, {}};
  {
    // Markers are numbered over the whole text, not from tableEnd, so that k agrees with their
    // order in the statement.
    Lexer lx(t, n);
    for (Token tok = lx.next(); tok.kind != Token::End; tok = lx.next())
      if (tok.kind == Token::Marker) sc.markers.push_back(tok.start);
  }
  if (k < 1 || static_cast<size_t>(k) > sc.markers.size()) return kMsgMarkerMissing;
  const int marker = sc.markers[static_cast<size_t>(k - 1)];
  Lexer lx(t, n, tableEnd);
  if (verb == 'i') {
    // The column list is optional; when it is missing, names stays empty and the item's position
    // in the VALUES list identifies the column.
    std::vector<std::pair<int, int>> names;
    Token tok = lx.next();
    if (isPunct(t, tok, '(')) {
      for (;;) {
        Token name = lx.next();
        if (name.kind != Token::Word) return kMsgNotDescribable;
        names.push_back({name.start, name.length});
        Token sep = lx.next();
        if (isPunct(t, sep, ')')) break;
        if (!isPunct(t, sep, ',')) return kMsgNotDescribable;
      }
      tok = lx.next();
    }
    if (isWord(t, tok, "select")) {
      out->start = tok.start;
      out->length = n - tok.start;
      return 999;
    }
    if (!isWord(t, tok, "values") || !isPunct(t, lx.next(), '(')) return kMsgNotDescribable;
    // Commas count at depth 1 alone. In "(name, age) values (f(1, 2), ?)" the comma within f is
    // passed over, so the marker is item 1, counted from 0, and gets age.
    int item = 0, depth = 1;
    for (Token b = lx.next(); depth > 0; b = lx.next()) {
      if (b.kind == Token::End) return kMsgNotDescribable;
      if (isPunct(t, b, '(')) ++depth;
      if (isPunct(t, b, ')')) --depth;
      if (depth == 1 && isPunct(t, b, ',')) ++item;
      if (b.start == marker) {
        if (names.empty()) {
          // Without a column list the item number is handed back, to be looked up among the
          // columns of a "select *".
          out->star = true;
          out->item = item;
          return 0;
        }
        if (static_cast<size_t>(item) >= names.size()) return kMsgValuesBeyondColumns;
        out->start = names[static_cast<size_t>(item)].first;
        out->length = names[static_cast<size_t>(item)].second;
        return 0;
      }
    }
    return kMsgNotDescribable;
  }
  if (verb == 'u') {
    Token tok = lx.next();
    if (!isWord(t, tok, "set")) return kMsgNotDescribable;
    for (;;) {
      Token column = lx.next();
      if (column.kind != Token::Word || !isPunct(t, lx.next(), '=')) return kMsgNotDescribable;
      int depth = 0;
      bool ends = false;
      for (;;) {
        Lexer before = lx;
        Token b = lx.next();
        if (b.kind == Token::End) {
          ends = true;
          break;
        }
        if (isPunct(t, b, '(')) ++depth;
        if (isPunct(t, b, ')')) --depth;
        if (isWord(t, b, "select")) return kMsgNotDescribable;
        if (depth == 0 && isPunct(t, b, ',')) break;
        if (depth == 0 && (isPunct(t, b, ';') || isWord(t, b, "from") || isWord(t, b, "where"))) {
          // WHERE is given back so that the clause search below can find it.
          lx = before;
          ends = true;
          break;
        }
        // A marker at any depth in the assigned expression takes the type of the assigned column:
        // "set a = b + ?" gives a.
        if (b.start == marker) {
          out->start = column.start;
          out->length = column.length;
          return 0;
        }
      }
      if (ends) break;
    }
  }
  // The WHERE or HAVING clause.
  int depth = 0;
  // A WHERE within parentheses belongs to a subquery and is passed over. Once the scan is beyond
  // the marker without finding a clause, the marker stands where no predicate can describe it.
  for (Token tok = lx.next();; tok = lx.next()) {
    if (tok.kind == Token::End || tok.start > marker) return kMsgNotDescribable;
    if (isPunct(t, tok, '(')) ++depth;
    if (isPunct(t, tok, ')')) --depth;
    if (depth == 0 && (isWord(t, tok, "where") || isWord(t, tok, "having"))) break;
    if (tok.kind == Token::Marker) return kMsgNotDescribable;  // in the select list or a FROM part
  }
  return predicates(sc, lx, k, out);
}

// ---- filling the IPD ----

namespace {

// The values are those of SQLDescribeParam: 0 for no nulls, 1 for nullable and 2 for unknown,
// which long data gets whatever its nullable flag says.
int16_t nullableOf(const ColumnRecord& r) {
  if (get_bitfield16(r.columnFlags, 1, kFlagLongData)) return 2;
  return static_cast<int16_t>(get_bitfield16(r.columnFlags, 1, kFlagNullable));
}

// The statement's verb and the end of its table or procedure name.
struct Verb {
  // The verb's first letter: 'u', 's', 'i' or 'd', and 'e' for exec, execute and the call escape
  // alike. FindExp and AutoFillIPD choose their path by it.
  char letter = 0;
  int nameStart = 0, nameEnd = 0;
  bool returnMarker = false;
  bool callEscape = false;
};

// Fills v from the text and returns 0, or a message number when the text is not one of the known
// forms. The name span is an offset pair into t, which FindExp and fillFromColumns rely on.
int findVerb(const uint16_t* t, int n, Verb* v) {
  Lexer lx(t, n);
  Token tok = lx.next();
  if (isPunct(t, tok, '{')) {
    // {[? =] call name[(arguments)]}
    v->callEscape = true;
    tok = lx.next();
    if (tok.kind == Token::Marker) {
      if (!isPunct(t, lx.next(), '=')) return kMsgNotDescribable;
      v->returnMarker = true;
      tok = lx.next();
    }
    if (!isWord(t, tok, "call")) return kMsgNotDescribable;
    v->letter = 'e';
  } else {
    while (isPunct(t, tok, '(')) tok = lx.next();
    static const char* const verbs[] = {"update", "select", "insert", "delete", "exec", "execute"};
    for (const char* w : verbs)
      if (isWord(t, tok, w)) v->letter = w[0];
    if (!v->letter) return kMsgNotDescribable;
    // This is the form "exec ? = name"; its marker takes the procedure's return value.
    if (v->letter == 'e' && lx.peek().kind == Token::Marker) {
      lx.next();
      if (!isPunct(t, lx.next(), '=')) return kMsgNotDescribable;
      v->returnMarker = true;
    }
    if (v->letter == 's') {
      int depth = 0;
      for (tok = lx.next();; tok = lx.next()) {
        // A marker before the FROM list stands in the select list, where no column gives it a
        // type.
        if (tok.kind == Token::End || tok.kind == Token::Marker) return kMsgNotDescribable;
        if (isPunct(t, tok, '(')) ++depth;
        if (isPunct(t, tok, ')')) --depth;
        if (depth == 0 && isWord(t, tok, "from")) break;
      }
    } else if (v->letter == 'i' && isWord(t, lx.peek(), "into")) {
      lx.next();
    } else if (v->letter == 'd' && isWord(t, lx.peek(), "from")) {
      lx.next();
    }
  }
  tok = lx.next();
  // A parenthesis here opens a derived table, which is not a name and is refused.
  if (tok.kind != Token::Word) return kMsgNotDescribable;
  v->nameStart = tok.start;
  v->nameEnd = tok.start + tok.length;
  // A procedure group number stays with the name.
  if (v->letter == 'e' && v->nameEnd < n && t[v->nameEnd] == ';') {
    Lexer g(t, n, v->nameEnd + 1);
    Token number = g.next();
    if (number.kind == Token::Word && number.start == v->nameEnd + 1) v->nameEnd = number.start + number.length;
  }
  if (v->letter == 's') {
    // The table part runs to the end of the FROM list.
    int depth = 0;
    // Joined tables stay in the span: for "select a from t join u on t.x = u.x where a = ?" it
    // covers "t join u on t.x = u.x", so columns of both tables can be selected from it.
    Lexer f(t, n, v->nameEnd);
    for (Token b = f.next(); b.kind != Token::End; b = f.next()) {
      if (isPunct(t, b, '(')) ++depth;
      if (isPunct(t, b, ')')) --depth;
      if (depth == 0 && (clauseKeyword(t, n, b) || isPunct(t, b, ';'))) break;
      v->nameEnd = b.start + b.length;
    }
  }
  return 0;
}

// Records stored at their parameter positions (1-based).
int storeAt(DescriptorRecord* ipd, unsigned position, const IPDRecord& r) {
  return StoreIPDRecord(ipd, position, r);
}

// The column path: one SELECT of the columns the markers meet.
int fillFromColumns(void* handle, StatementRecord* s, DescriptorRecord* ipd, const uint16_t* t, int n, Verb v) {
  // For "update t set a = ? where b = ?" the query built is "select a,b from t", so column i of
  // its answer describes marker i. It passes through GetMetadataQuery, which turns it into a probe
  // without rows.
  ConnectionRecord* c = s->connection;
  std::vector<FoundExpression> found;
  for (int k = 1; k <= s->markerCount; ++k) {
    FoundExpression e;
    int rc = FindExp(c, t, n, v.letter, v.nameEnd, k, &e);
    if (rc == 999) {
      // INSERT ... SELECT: the SELECT's markers are described as a SELECT's.
      Verb inner;
      // The inner verb is found in text that begins at the SELECT, so its offsets are relative to
      // t + e.start, and the same shifted pointer is passed on with them.
      if (findVerb(t + e.start, e.length, &inner) != 0 || inner.letter != 's') return kMsgNotDescribable;
      return fillFromColumns(handle, s, ipd, t + e.start, e.length, inner);
    }
    if (rc != 0) return rc;
    found.push_back(e);
  }
  Text select = ascii("select ");
  bool star = false;
  for (const FoundExpression& e : found) {
    // An INSERT without a column list gives star items; one "*" then stands for all of them.
    if (e.star) {
      star = true;
      break;
    }
    select += slice(t, e.start, e.start + e.length) + u",";
  }
  if (star) select += u"*,";
  // The comma after the last column turns into the blank before "from".
  select.back() = u' ';
  select += ascii("from ") + slice(t, v.nameStart, v.nameEnd);
  uint16_t* query = nullptr;
  int units = 0;
  if (GetMetadataQuery(handle, s, reinterpret_cast<const uint16_t*>(select.c_str()), static_cast<int>(select.size()),
                       &query, &units) != 0)
    return -1;
  if (!query) return kMsgNotDescribable;
  // The probe runs on the connection's own statement, so s keeps its prepared state.
  StatementRecord* cs = c->connectionStatement;
  int16_t rc = ExecImmediate(cs, query, units, queryWait(s));
  SQLFreeMemory(handle, query);
  if (rc == -1) {
    XferErrors(handle, cs);
    SQLFreeStmt(cs, SQL_CLOSE);
    return -1;
  }
  int result = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    // With a star the VALUES item, counted from 0, picks the column: item 2 is column 3. Otherwise
    // the columns stand in marker order.
    const unsigned column = found[i].star ? static_cast<unsigned>(found[i].item) + 1 : static_cast<unsigned>(i) + 1;
    const ColumnRecord* col = ColumnAt(cs, column);
    if (!col) {
      result = kMsgNotDescribable;
      break;
    }
    IPDRecord r;
    SetIPDRecDefaults(&r);
    r.columnSize = col->columnSize;
    r.octetLength = col->transferLength;
    r.type = col->sqlType;
    r.decimalDigits = static_cast<int16_t>(col->scale);
    r.intervalCode = static_cast<int16_t>(col->intervalCode);
    r.nullable = static_cast<uint16_t>(nullableOf(*col));
    // From TDS 7.0 on the pattern may take 8000, before that 255. INSERT is left out, since its
    // values are stored in the long column itself.
    if (found[i].like && v.letter != 'i' && (r.type == SQL_LONGVARCHAR || r.type == SQL_WLONGVARCHAR)) {
      // A LIKE pattern against a long column is sent as ordinary text.
      r.type = r.type == SQL_LONGVARCHAR ? SQL_VARCHAR : SQL_WVARCHAR;
      r.columnSize = c->tdsVersion >= 0x70 ? 8000 : 255;
      r.octetLength = static_cast<SQLLEN>(r.columnSize);
    }
    if (storeAt(ipd, static_cast<unsigned>(i) + 1, r) != 0) {
      result = -1;
      break;
    }
  }
  // Closing waits until the loop is done, because the column records read there belong to this
  // statement.
  SQLFreeStmt(cs, SQL_CLOSE);
  return result;
}

// The arguments of a call text from position at: each argument's span.
std::vector<std::pair<int, int>> callArguments(const uint16_t* t, int n, int at) {
  // For "(?, 5)" the spans are "?" and " 5". Commas within nested parentheses do not separate, and
  // the closing parenthesis, a brace or a semicolon at depth 0 ends the list. Empty parentheses
  // give one empty span, which holds no marker.
  std::vector<std::pair<int, int>> out;
  Lexer lx(t, n, at);
  Token tok = lx.next();
  const bool parenthesised = isPunct(t, tok, '(');
  // Without a parenthesis the token just read is already part of the first argument, so the lexer
  // goes back to it.
  if (!parenthesised) lx.at = at;
  int depth = 0, start = lx.at;
  for (tok = lx.next(); tok.kind != Token::End; tok = lx.next()) {
    if (isPunct(t, tok, '(')) ++depth;
    if (isPunct(t, tok, ')')) {
      if (depth == 0) {
        out.push_back({start, tok.start});
        return out;
      }
      --depth;
    }
    if (depth == 0 && (isPunct(t, tok, '}') || isPunct(t, tok, ';'))) break;
    if (depth == 0 && isPunct(t, tok, ',')) {
      out.push_back({start, tok.start});
      start = tok.start + 1;
    }
  }
  if (lx.at > start || !out.empty()) out.push_back({start, tok.kind == Token::End ? n : tok.start});
  return out;
}

// A name part without its double quotes.
Text namePart(const Text& part) {
  if (part.size() >= 2 && part.front() == u'"' && part.back() == u'"') return part.substr(1, part.size() - 2);
  return part;
}

// An empty value is passed as a null pointer with length -1, which is what a part left out of the
// name, such as the owner in "db..p", comes to. Before TDS 7.0 text goes out in single bytes, so
// units from 0x80 up are refused and names are cut to 30 characters.
int addTextParam(StatementRecord* cs, const Text& value, uint16_t wait) {
  ConnectionRecord* c = cs->connection;
  if (c->tdsVersion >= 0x70) {
    if (value.empty()) return AddProcParam(cs, nullptr, nullptr, 0xE7, nullptr, -1, 510, 0, wait);
    return AddProcParam(cs, nullptr, nullptr, 0xE7, value.data(), static_cast<int32_t>(2 * value.size()), 510, 0,
                        wait);
  }
  if (value.empty()) return AddProcParam(cs, nullptr, nullptr, 0x27, nullptr, -1, 255, 0, wait);
  std::string narrow;
  for (char16_t u : value) {
    if (u >= 0x80) {
      PostSQLError(cs, kMsgConversion);
      return -1;
    }
    narrow += static_cast<char>(u);
  }
  if (narrow.size() > 30) narrow.resize(30);
  return AddProcParam(cs, nullptr, nullptr, 0x27, narrow.data(), static_cast<int32_t>(narrow.size()), 255, 0, wait);
}

// The procedure path: sp_sproc_columns describes the parameters.
int fillFromProcedure(void* handle, StatementRecord* s, DescriptorRecord* ipd, const uint16_t* t, int n,
                      const Verb& v) {
  // The rows of sp_sproc_columns are taken in parameter order, the first standing for the return
  // value, and paired with the call's arguments. For "{call p(5, ?)}" the first row is skipped,
  // the second goes with 5 and stores nothing, and the third describes the marker and is stored at
  // position 1.
  ConnectionRecord* c = s->connection;
  // server.catalog.owner.procedure, at most four parts.
  std::vector<Text> parts;
  {
    Text name = slice(t, v.nameStart, v.nameEnd);
    Text part;
    bool quoted = false;
    for (char16_t u : name) {
      // A dot inside quotes or brackets does not separate, so "a.b".p has the two parts a.b and p.
      if (u == u'"' || u == u'[' || u == u']') quoted = u == u'"' ? !quoted : u == u'[';
      if (u == u'.' && !quoted) {
        parts.push_back(namePart(part));
        part.clear();
      } else {
        part += u;
      }
    }
    parts.push_back(namePart(part));
  }
  if (parts.size() > 4 || parts.back().empty()) return kMsgNotDescribable;
  Text procedure = ascii("sp_sproc_columns");
  // A catalog or server in the name goes in front of the catalog procedure as well, so that it
  // runs where the called one lives: db.owner.p is looked up through db..sp_sproc_columns.
  if (parts.size() == 3 && !parts[0].empty()) procedure = parts[0] + u".." + procedure;
  if (parts.size() == 4 && !parts[0].empty()) procedure = parts[0] + u"..." + procedure;
  StatementRecord* cs = c->connectionStatement;
  const uint16_t wait = queryWait(s);
  bool ok = WriteRPCHeader(cs, nullptr, 0, reinterpret_cast<const uint16_t*>(procedure.c_str()), 0) == 0;
  // The parameters are positional, and the parts are passed from the last to the first: procedure,
  // owner, catalog. The server of a four-part name is not passed.
  for (size_t i = 0; ok && i < 3 && i < parts.size(); ++i) ok = addTextParam(cs, parts[parts.size() - 1 - i], wait) == 0;
  if (ok && !(c->connFlags & kConnOdbc2)) {
    static const uint16_t kVersionName[] = {'@', 'O', 'D', 'B', 'C', 'V', 'e', 'r', 0};
    const uint8_t three = 3;
    ok = AddProcParam(cs, nullptr, kVersionName, 0x30, &three, 1, 1, 0, wait) == 0;
  }
  int16_t rc = -1;
  if (ok) {
    // The reading state is reset before sending, so that SQLFetch and SQLGetData begin at the
    // first row and column of the new response.
    cs->nextColumn = 0;
    cs->rowsEnded = 0;
    c->colNumber = 0;
    rc = sendpacket(c, cs, 1, wait);
    if (rc == 0) rc = ProcessTDSStream(cs, kStreamNewResponse, wait);
  } else {
    // A half-built request is dropped, so it does not stay in the buffer for the next one.
    cs->requestUsed = 0;
  }
  if (rc == -1) {
    XferErrors(handle, cs);
    SQLFreeStmt(cs, SQL_CLOSE);
    return -1;
  }
  // Arguments after the name: each row goes with the next one.
  std::vector<std::pair<int, int>> arguments = callArguments(t, n, v.nameEnd);
  size_t argument = 0;
  unsigned position = 1, taken = 0;
  bool first = true;
  int result = 0;
  for (;;) {
    short f = SQLFetch(cs);
    if (f != SQL_SUCCESS && f != SQL_SUCCESS_WITH_INFO) break;
    bool returnRow = first;
    first = false;
    // The return value's row matters just when the text has "? =" to receive it.
    if (returnRow && !v.returnMarker) continue;
    if (!returnRow) {
      // An argument uses up its row whether or not it holds a marker; that keeps rows and
      // arguments in step. Parameters beyond the arguments given are left out.
      if (argument >= arguments.size()) break;
      const auto& a = arguments[argument++];
      if (!holdsMarker(t, a.first, a.second)) continue;
    }
    SQLWCHAR name[129] = {};
    SQLLEN indicator = 0;
    SQLSMALLINT columnType = 0, dataType = 0, scale = 0, nullable = 0;
    SQLINTEGER precision = 0, octets = 0;
    // The columns are read by ordinal, in the order of a SQLProcedureColumns result. They share
    // one indicator, so a test for NULL has to stand right after the call it concerns.
    SQLGetData(cs, 4, SQL_C_WCHAR, name, sizeof name, &indicator);
    SQLGetData(cs, 5, SQL_C_SSHORT, &columnType, 0, &indicator);
    SQLGetData(cs, 6, SQL_C_SSHORT, &dataType, 0, &indicator);
    SQLGetData(cs, 8, SQL_C_SLONG, &precision, 0, &indicator);
    SQLGetData(cs, 10, SQL_C_SSHORT, &scale, 0, &indicator);
    if (indicator == SQL_NULL_DATA) scale = 0;
    SQLGetData(cs, 12, SQL_C_SSHORT, &nullable, 0, &indicator);
    SQLGetData(cs, 17, SQL_C_SLONG, &octets, 0, &indicator);
    if (indicator == SQL_NULL_DATA || indicator == 0) octets = 0;
    // The values passed over include 3, a result column, which is not a parameter.
    if (!(columnType == 0 || columnType == 1 || columnType == 2 || columnType == 4 || columnType == 5)) continue;
    IPDRecord r;
    SetIPDRecDefaults(&r);
    for (int i = 0; i < 64 && name[i]; ++i) r.name[i] = name[i];
    r.name[64] = 0;
    // An unknown direction (0) is stored as input (1), and a return value (5) as output (4).
    const uint16_t io = columnType == 0 ? 1 : columnType == 5 ? 4 : static_cast<uint16_t>(columnType);
    r.parameterType = io;
    // The low four bits take the direction and the next four are kept.
    r.paramFlags = static_cast<uint16_t>((r.paramFlags & 0xF0) | (io & 0x0F));
    r.type = InternalType(dataType);
    // Wide types count bytes here, so a precision of 10 becomes 20; a negative precision is taken
    // as 0.
    r.columnSize = static_cast<SQLULEN>(precision < 0 ? 0 : precision) * (IsWideSql(dataType) ? 2 : 1);
    r.decimalDigits = scale;
    r.nullable = static_cast<uint16_t>(nullable);
    r.octetLength = octets;
    // Named parameters of the application find their record by name.
    IPDRecord* at = IPDRecordAt(ipd, position);
    unsigned target = position;
    // A name already in the record means the application binds by name: the row then goes to the
    // record from position on that has the parameter's name, compared without regard to case, and
    // position does not move.
    if (at && at->name[0]) {
      target = 0;
      for (unsigned i = position; i <= RecordCount(ipd); ++i) {
        IPDRecord* named = IPDRecordAt(ipd, i);
        if (named && textEqualCi(named->name, r.name)) target = i;
      }
      if (!target) {
        result = kMsgMarkerMissing;
        break;
      }
    } else {
      ++position;
    }
    if (storeAt(ipd, target, r) != 0) {
      result = -1;
      break;
    }
    ++taken;
  }
  // The statement has markers, so a call in which no row was stored could not be matched with its
  // procedure.
  if (result == 0 && taken == 0) result = kMsgMarkerMissing;
  SQLFreeStmt(cs, SQL_CLOSE);
  return result;
}

}  // namespace

// Filling applies to an empty descriptor alone, so records the application has set itself are not
// replaced.
bool AutoIpdApplies(const DescriptorRecord* ipd) {
  const StatementRecord* s = ipd->statement;
  return ipd->head.kind == kImplParamDescriptor && s && s->markerCount > 0 && RecordCount(ipd) == 0 &&
         s->options[StatementOptionSlot(SQL_ATTR_ENABLE_AUTO_IPD)] == 1;
}

// Returns 0 when the records are stored, or when the descriptor belongs to no statement, and -1 on
// failure.
int AutoFillIPD(void* handle, DescriptorRecord* ipd) {
  StatementRecord* s = ipd->statement;
  if (!s) return 0;
  ConnectionRecord* c = s->connection;
  ExtBuffer* own = ownText(s);
  // Of the bits in 0xB00, which take in kStDataAtExec and kStResultOpen, just kPrepared may be
  // set: the text must be prepared, with no execution under way.
  if ((s->stateBits & 0xB00) != kPrepared || s->resultKind != 0 || !own) {
    PostSQLError(handle, kMsgSequence);
    return -1;
  }
  // The probes below use the connection's statement and need a connection with no response
  // pending.
  if ((c->netFlags & kNetBusy) && c->busyOwner) {
    PostSQLError(handle, c->busyOwner == s ? uint16_t{kMsgSequence} : uint16_t{kMsgOtherBusy});
    return -1;
  }
  int result;
  try {
    const uint16_t* t = reinterpret_cast<const uint16_t*>(own->data());
    const int n = static_cast<int>(own->used / 2);
    Verb v;
    result = findVerb(t, n, &v);
    if (result == 0)
      result = v.letter == 'e' ? fillFromProcedure(handle, s, ipd, t, n, v) : fillFromColumns(handle, s, ipd, t, n, v);
  } catch (const std::bad_alloc&) {
    PostSQLError(handle, kMsgMemory);
    return -1;
  }
  // Positive results are message numbers from the parsers and are posted here, in one place, on
  // the caller's handle; -1 passes through as it is.
  if (result > 0) {
    PostSQLError(handle, static_cast<uint16_t>(result));
    return -1;
  }
  return result;
}

}  // namespace tdsw
