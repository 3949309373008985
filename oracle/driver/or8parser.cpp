/*
 * Keeps a private copy of one SQL statement for Oracle, works out its kind, object name, arguments
 * and WHERE clause, and rewrites the text in place. initialize comes first: it makes the copy and
 * sets StmtType and, for kinds that have one, objectName and resumePos[1]. findArgList then finds
 * resumePos[2], and findNextArg steps from one argument to the next. These passes share one
 * scanner position, currentToken and resumePos, so the order of calls matters. Edits that move
 * text end in shifted, which carries the remembered places along. populateArgList turns the same
 * walk into a list of entries, which paramList also reaches by marker number.
 */
#include "or8parser.h"

#include <cstring>
#include <initializer_list>

#include "baseodbc.h"
#include "basesql.h"
#include "zuchar.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {

const unsigned short* W16(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

ZUSIZE_T asciiLen(const char* s) { return static_cast<ZUSIZE_T>(strlen(s)); }

// Half of a surrogate pair is no character by itself, so it is ruled out before the one-unit
// string goes to the white space test.
bool isBlankUnit(unsigned short u) {
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  const unsigned short one[2] = {u, 0};
  return zuIsWhiteSpace(one) != 0;
}

// The result is terminated and belongs to the caller, who releases it with ramFree. With n == 0 it
// is an empty string, not null, so null stands for failed memory alone.
unsigned short* copyUnits(const unsigned short* t, ZUSIZE_T n) {
  auto* out = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(n) + 1) * 2));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n) memcpy(out, t, static_cast<size_t>(n) * 2);
  out[n] = 0;
  return out;
}

bool isOp(const ZuTokenW& t, uint32_t op) { return t.type == op; }

}  // namespace

// The constant result 1 lets callers post the error and leave in one return statement.
int or8ParserFail(const char* text) {
  addOdbcError(BASE_ERR_GENERAL)->appendText(reinterpret_cast<const unsigned char*>(text));
  return 1;
}

Or8ParserColumn::~Or8ParserColumn() {
  ramFree(columnName);
  ramFree(value);
}

// The list owns its entries. paramList holds plain pointers to the same entries and must never
// free them.
Or8Parser::Or8Parser() { argList.flags |= ZuArray::OwnsElements; }

Or8Parser::~Or8Parser() {
  // Has to run while paramList still exists, because freeArgs also writes null into its slots.
  freeArgs();
  ramFree(paramList);
  delete savedSeparator;
  delete textCopy;
  ramFree(objectName);
}

// ---- scanning helpers ------------------------------------------------------

bool Or8Parser::next() {
  getToken(currentToken, SearchNormal);
  return currentToken.type != KindEnd;
}

// Clearing AtEnd matters after a pass that ran to the end of the text; the scanner would otherwise
// still count as finished at the new place.
void Or8Parser::moveTo(ZUSIZE_T pos) {
  position = pos;
  charSize = 0;
  options &= static_cast<unsigned char>(~AtEnd);
}

// Compares the raw text from the token's start, not the token itself, so s may span several
// tokens. Blanks must then match exactly: "; END;" is found only with its single space. With ci
// set, only the letters a to z are folded.
bool Or8Parser::startsWith(const ZuTokenW& t, const char* s, bool ci) const {
  const ZUSIZE_T n = asciiLen(s);
  if (!textCopy || t.position > textCopy->length || textCopy->length - t.position < n) return false;
  const unsigned short* p = textCopy->data + t.position;
  for (ZUSIZE_T i = 0; i < n; i++) {
    unsigned a = p[i], b = static_cast<unsigned char>(s[i]);
    if (ci) {
      if (a >= 'a' && a <= 'z') a -= 32;
      if (b >= 'a' && b <= 'z') b -= 32;
    }
    if (a != b) return false;
  }
  return true;
}

// A quoted token never matches, so a column written as "WHERE" or "SET" in double quotes does not
// end a scan. The buffer limits keywords to 15 letters.
bool Or8Parser::isWord(const ZuTokenW& t, const char* keyword) const {
  unsigned short buf[16];
  ZUSIZE_T n = 0;
  for (; keyword[n] && n < 15; n++) buf[n] = static_cast<unsigned char>(keyword[n]);
  if (t.length != n || t.type == KindQuoted || t.type == KindUnterminated) return false;
  return strEqualCi(t.data, t.length, buf, n) != 0;
}

// Must follow each edit that moves text, with delta the units inserted, or removed if negative. It
// renews the scanner's view of the buffer and moves the scan position, resumePos, currentToken and
// savedSeparator, so that a walk can go on after the edit.
void Or8Parser::shifted(ZUSIZE_T pos, int32_t delta) {
  text = textCopy->data;
  length = textCopy->length;
  charSize = 0;
  // With 3 units deleted at 10, removedEnd is 13: a place at 15 moves to 12, one at 11 falls back
  // to 10, and one at 10 stays.
  const ZUSIZE_T removedEnd = delta < 0 ? pos + static_cast<ZUSIZE_T>(-delta) : pos;
  auto move = [&](ZUSIZE_T& at) {
    if (delta > 0) {
      // A place exactly at the insertion point moves too. The current token therefore stays
      // current behind text put in before it, and resumePos[1] still marks the name after an
      // assignment is inserted there.
      if (at >= pos) at += static_cast<ZUSIZE_T>(delta);
    } else if (at >= removedEnd) {
      at -= static_cast<ZUSIZE_T>(-delta);
    } else if (at > pos) {
      at = pos;
    }
  };
  move(position);
  // Zero means that a place has not been found yet, so it must stay zero.
  for (int i = 1; i < 5; i++)
    if (resumePos[i]) move(resumePos[i]);
  auto moveToken = [&](ZuTokenW& t) {
    const ZUSIZE_T end = t.position + t.length;
    ZUSIZE_T at = t.position;
    move(at);
    // A token that lost any of its text becomes empty; its old length would reach into the text
    // that closed the gap.
    if (delta < 0 && t.position < removedEnd && end > pos) t.length = 0;
    t.position = at;
    if (t.position > textCopy->length) t.position = textCopy->length;
    // The edit may have given the text a new buffer, so the pointer is rebuilt from the position.
    t.data = textCopy->data + t.position;
  };
  moveToken(currentToken);
  if (savedSeparator) {
    // A separator that was itself deleted must be forgotten, or deleteCurrentArg would later
    // delete whatever stands in its place.
    if (delta < 0 && savedSeparator->position >= pos && savedSeparator->position < removedEnd) {
      delete savedSeparator;
      savedSeparator = nullptr;
    } else {
      moveToken(*savedSeparator);
    }
  }
}

// Nonzero means failure, and then no remembered place has been moved.
int Or8Parser::insertAt(ZUSIZE_T pos, const unsigned short* t, ZUSIZE_T n) {
  if (!n) return 0;
  if (textCopy->changeChars(pos, 0, t, n)) return 1;
  shifted(pos, static_cast<int32_t>(n));
  return 0;
}

int Or8Parser::deleteToken(ZuTokenW* token) {
  // Both values are read first because token may be currentToken or savedSeparator, which shifted
  // changes or even deletes. An empty token, or one that reaches past the text, counts as success
  // without an edit.
  const ZUSIZE_T pos = token->position, n = token->length;
  if (!n || pos + n > textCopy->length) return 0;
  if (textCopy->changeChars(pos, n, nullptr, 0)) return 1;
  shifted(pos, -static_cast<int32_t>(n));
  return 0;
}

// ---- initialisation ----------------------------------------------------------

int Or8Parser::initialize(const ZuStringW* source, ZuSqlVerb verb) {
  // A second call after success changes nothing, even with another source text.
  if (initialized) return 0;
  auto* copy = new ZuStringW();
  if (!copy) return 1;
  if (copy->initialize(source->data ? source->data : W16(u""), source->length)) {
    delete copy;
    return 1;
  }
  delete textCopy;
  textCopy = copy;
  setScanString(textCopy);
  // Runs before SkipComments is set below, as it switches the comment options itself and puts the
  // earlier ones back.
  if (setStmtType(verb)) return 1;
  moveTo(0);
  for (uint32_t& p : resumePos) p = 0;
  initialized = 1;
  parseState = ORA_PARSER_UNKNOWN;
  // A double quote reads as a token of its own while the name is found,
  // so that a badly quoted procedure name can be repaired.
  quoteChars[0] = 0x27;
  quoteChars[1] = 0x27;
  quoteChars[2] = 0x60;
  options |= SkipComments;
  const int rc = setObjectName();
  // The double quote is restored before rc is tested, so a failed start leaves the list in the
  // same state as a good one.
  quoteChars[1] = 0x22;
  if (rc) {
    // With the flag cleared, a later call may start again with a new text, and the methods that
    // test it refuse to work until then.
    initialized = 0;
    return 1;
  }
  return 0;
}

// Verbs 1 to 9 index the table directly. Otherwise the text decides: with BASE_VERB_OTHER_WORD the
// first token is tested, and with other verbs at least one comment must come before the keyword.
int Or8Parser::setStmtType(ZuSqlVerb verb) {
  static const uint32_t kDirect[10] = {ORA_STMT_UNKNOWN, ORA_STMT_ALTER,  ORA_STMT_CREATE, ORA_STMT_DELETE,
                                       ORA_STMT_DROP,    ORA_STMT_GRANT,  ORA_STMT_INSERT, ORA_STMT_REVOKE,
                                       ORA_STMT_SELECT,  ORA_STMT_UPDATE};
  if (verb >= 1 && verb <= 9) {
    StmtType = kDirect[verb];
    return 0;
  }
  const unsigned char saved = options;
  options &= static_cast<unsigned char>(~(SkipComments | ReturnComments));
  moveTo(0);
  if (verb == BASE_VERB_OTHER_WORD) {
    next();
    const int rc = keywordTest();
    options = saved;
    return rc;
  }
  // No word first: only comments may stand before the keyword.
  options |= ReturnComments;
  bool skipped = false;
  for (;;) {
    next();
    if (currentToken.type != KindComment) break;
    const unsigned short* c = currentToken.data;
    const ZUSIZE_T n = currentToken.length;
    if (c[0] == '/' && !(n >= 4 && c[n - 2] == '*' && c[n - 1] == '/')) {
      options = saved;
      return 1;
    }
    skipped = true;
  }
  // The keyword test may read further tokens, so comments are no longer returned from here on.
  options = static_cast<unsigned char>(saved & ~(SkipComments | ReturnComments));
  int rc = skipped ? keywordTest() : or8ParserFail(" setStmtType failed");
  options = saved;
  return rc;
}

// The keyword test on the token just read.
int Or8Parser::keywordTest() {
  static const struct {
    const char* word;
    uint32_t type;
  } kWords[] = {{"ALTER", ORA_STMT_ALTER},   {"CREATE", ORA_STMT_CREATE}, {"DECLARE", ORA_STMT_PLSQL},
                {"DELETE", ORA_STMT_DELETE}, {"DROP", ORA_STMT_DROP},     {"GRANT", ORA_STMT_GRANT},
                {"INSERT", ORA_STMT_INSERT}, {"REVOKE", ORA_STMT_REVOKE}, {"SELECT", ORA_STMT_SELECT},
                {"UPDATE", ORA_STMT_UPDATE}, {"WITH", ORA_STMT_WITH}};
  if (currentToken.type == KindEnd) return or8ParserFail(" setStmtType no token");
  for (const auto& w : kWords)
    if (isWord(currentToken, w.word)) {
      StmtType = w.type;
      return 0;
    }
  if (!isWord(currentToken, "BEGIN")) return 0;
  if (!next()) return or8ParserFail(" setStmtType no token");
  for (const char* w : {"DELETE", "INSERT", "SELECT", "UPDATE", "DECLARE"})
    if (isWord(currentToken, w)) {
      StmtType = ORA_STMT_PLSQL;
      return 0;
    }
  // EXECUTE followed by anything but IMMEDIATE leaves StmtType as it was.
  if (isWord(currentToken, "EXECUTE")) {
    if (!next()) return or8ParserFail(" setStmtType no token");
    if (isWord(currentToken, "IMMEDIATE")) StmtType = ORA_STMT_EXEC_IMMEDIATE;
    return 0;
  }
  StmtType = ORA_STMT_PROC;
  return 0;
}

// Each kind sets start at the first token of the name and end at the token that closes it. "INSERT
// INTO T (A) VALUES (1)" stops at the parenthesis and yields "T". Kinds without a case return 0
// and leave objectName and resumePos[1] untouched.
int Or8Parser::setObjectName() {
  if (!next()) return or8ParserFail(" setObjectName no token");
  ZUSIZE_T start = 0, end = 0;
  switch (StmtType) {
    case ORA_STMT_INSERT:
      if (!next()) return or8ParserFail(" setObjectName INSERT no token");
      if (!next()) return or8ParserFail(" setObjectName no token");
      start = currentToken.position;
      while (!isOp(currentToken, '(') && !isWord(currentToken, "SELECT") && !isWord(currentToken, "VALUES"))
        if (!next()) return or8ParserFail(" setObjectName no token");
      end = currentToken.position;
      break;
    case ORA_STMT_DELETE:
      if (!next()) return or8ParserFail(" setObjectName DELETE no token");
      // FROM is optional, so the token read here is either FROM or already the name.
      if (isWord(currentToken, "FROM") && !next()) return or8ParserFail(" setObjectName no token");
      start = currentToken.position;
      while (currentToken.type != KindEnd && !isWord(currentToken, "WHERE")) next();
      end = currentToken.position;
      break;
    case ORA_STMT_UPDATE:
      if (!next()) return or8ParserFail(" setObjectName no token");
      start = currentToken.position;
      while (!isWord(currentToken, "SET"))
        if (!next()) return or8ParserFail(" setObjectName no token");
      end = currentToken.position;
      break;
    case ORA_STMT_PROC:
      if (!next()) return or8ParserFail(" setObjectName SP no token");
      // A call such as ":V1 := F(:V2)" returns its value into a marker. Everything up to the
      // equals sign is passed over, so that the name starts at F.
      if (isOp(currentToken, ':') && startsWith(currentToken, ":V", false)) {
        argFlags |= ReturnsIntoMarker;
        do
          if (!next()) return or8ParserFail(" setObjectName SP arg marker no token");
        while (!isOp(currentToken, '='));
        if (!next()) return or8ParserFail(" setObjectName SP no token");
      }
      start = currentToken.position;
      while (!isOp(currentToken, '(') && !isOp(currentToken, ';'))
        if (!next()) return or8ParserFail(" setObjectName no token");
      end = currentToken.position;
      // Repairing may lengthen the name, so end is passed by address and grows with each inserted
      // quote.
      if (repairQuotes(start, &end)) return 1;
      break;
    default:
      return 0;
  }
  // The name ends with its last token: a comment before the terminator
  // is no part of it.
  ZUSIZE_T e = start;
  // The name is read a second time, and e follows the end of the last token before the terminator.
  moveTo(start);
  while (next() && currentToken.position < end) e = currentToken.position + currentToken.length;
  if (e > end) e = end;
  while (e > start && isBlankUnit(textCopy->data[e - 1])) e--;
  if (e - start > MaxObjectName) return or8ParserFail("Procedure Name Too Long");
  // The copy is made before the old name is freed, so failed memory leaves the old one in place.
  unsigned short* name = copyUnits(textCopy->data + start, e - start);
  if (!name) return 1;
  ramFree(objectName);
  objectName = name;
  parseState = ORA_PARSER_OBJECT;
  // Later passes start from here: findArgList, the inserted return assignments and
  // replaceObjectName.
  resumePos[1] = start;
  return 0;
}

// A procedure name whose parts between dots hold one double quote too few
// gets the missing quotes, so that "SCHEMA.PROC" becomes "SCHEMA"."PROC".
int Or8Parser::repairQuotes(ZUSIZE_T start, ZUSIZE_T* end) {
  const int MaxDots = 32;
  ZUSIZE_T dotAt[MaxDots], behind[MaxDots];
  uint32_t mask = 0;
  int dots = 0, quotes = 0;
  bool begins = false, partStart = true;
  moveTo(start);
  while (next() && currentToken.position < *end) {
    if (isOp(currentToken, '.')) {
      dots++;
      const uint32_t k = static_cast<uint32_t>(dots);
      // At dot k, k * k means that the part before it lacks its opening quote, and 2 * k * k that
      // it lacks its closing one. The first dot gives 1 or 2, the second 4 or 8.
      if (quotes != 0 && quotes != 2) mask |= begins ? 2 * k * k : k * k;
      if (dots <= MaxDots) {
        dotAt[dots - 1] = currentToken.position;
        behind[dots - 1] = currentToken.position + 1;
      }
      quotes = 0;
      begins = false;
      partStart = true;
      continue;
    }
    // The quote belongs directly before the next token, which may stand some blanks behind the
    // dot.
    if (partStart && dots > 0 && dots <= MaxDots) behind[dots - 1] = currentToken.position;
    if (isOp(currentToken, '"')) {
      quotes++;
      if (partStart) begins = true;
    }
    partStart = false;
  }
  if (partStart && dots > 0 && dots <= MaxDots) behind[dots - 1] = *end;
  if (quotes != 0 && quotes != 2) {
    const uint32_t d = static_cast<uint32_t>(dots);
    // The last part has no dot after it. Without its opening quote it gives 4 * d * d, the value
    // that the loop below tests for the place behind dot d.
    mask |= begins ? 32 : 4 * d * d;
  }
  mask &= 0xFFFF;
  if (!mask || !dots) return 0;
  static const unsigned short kQuote[1] = {0x22};
  if (mask != 1) {
    const int last = dots < MaxDots ? dots : MaxDots;
    // Goes from the last dot to the first, and behind a dot before in front of it, since dotAt and
    // behind are not adjusted by insertions. For "SCHEMA.PROC" in one pair of quotes the mask is 2
    // + 4 = 6: a quote goes in before PROC, then one before the dot.
    for (int i = last; i >= 1; i--) {
      const uint32_t k = static_cast<uint32_t>(i);
      if (mask & (4 * k * k)) {
        if (insertAt(behind[i - 1], kQuote, 1)) return 1;
        (*end)++;
      }
      if (mask & (2 * k * k)) {
        if (insertAt(dotAt[i - 1], kQuote, 1)) return 1;
        (*end)++;
      }
    }
  }
  // The opening quote of the very first part comes last, as it moves everything behind it.
  if (mask & 1) {
    if (insertAt(start, kQuote, 1)) return 1;
    (*end)++;
  }
  moveTo(*end);
  next();
  return 0;
}

// ---- edits -------------------------------------------------------------------

int Or8Parser::removeSemiColon() {
  switch (StmtType) {
    case ORA_STMT_ALTER:
    case ORA_STMT_DELETE:
    case ORA_STMT_DROP:
    case ORA_STMT_GRANT:
    case ORA_STMT_INSERT:
    case ORA_STMT_REVOKE:
    case ORA_STMT_SELECT:
    case ORA_STMT_UPDATE:
    case ORA_STMT_WITH:
      break;
    default:
      return 0;
  }
  if (!textCopy) return 0;
  ZUSIZE_T n = textCopy->length;
  while (n && isBlankUnit(textCopy->data[n - 1])) n--;
  if (!n || textCopy->data[n - 1] != ';') return 0;
  const ZUSIZE_T cut = n - 1;
  // Blanks behind the semicolon go with it. In "SELECT 1 FROM DUAL;" followed by two blanks the
  // length is 21 and cut is 18, so 3 units are removed.
  const ZUSIZE_T removed = textCopy->length - cut;
  textCopy->length = cut;
  textCopy->data[cut] = 0;
  shifted(cut, -static_cast<int32_t>(removed));
  return 0;
}

// The value 32 removes the FOR clause, and timeout is then ignored. Otherwise a negative timeout
// changes nothing, 0 appends " NOWAIT" and 5 appends " WAIT 5". The suffix goes to the very end of
// the text, so removeSemiColon has to run before this.
int Or8Parser::setWaitTime(uint16_t autoCommitSelect, int32_t timeout) {
  if (!textCopy) return or8ParserFail(" setWaitTime not initialized");
  if (autoCommitSelect == 32) {
    moveTo(0);
    while (next())
      if (isWord(currentToken, "FOR")) {
        // The blanks before FOR are cut as well: in "SELECT * FROM T FOR UPDATE" the word stands
        // at 16, n becomes 15, and 11 of the 26 units go.
        ZUSIZE_T n = currentToken.position;
        while (n && isBlankUnit(textCopy->data[n - 1])) n--;
        const ZUSIZE_T removed = textCopy->length - n;
        textCopy->length = n;
        textCopy->data[n] = 0;
        shifted(n, -static_cast<int32_t>(removed));
        break;
      }
    return 0;
  }
  if (timeout < 0) return 0;
  int rc;
  if (timeout == 0) {
    rc = textCopy->concat(reinterpret_cast<const unsigned char*>(" NOWAIT"), 7);
  } else {
    rc = textCopy->concat(reinterpret_cast<const unsigned char*>(" WAIT "), 6) ||
         textCopy->concat(static_cast<uint32_t>(timeout));
  }
  if (rc) return 1;
  textCopy->data[textCopy->length] = 0;
  // Nothing stood behind the end: only the scanner's view grows.
  text = textCopy->data;
  length = textCopy->length;
  // Positions stay valid when text is appended, but the buffer may have moved, so the data
  // pointers are set again.
  currentToken.data = textCopy->data + currentToken.position;
  if (savedSeparator) savedSeparator->data = textCopy->data + savedSeparator->position;
  return 0;
}

// The assignment must be ASCII and at most 16 units long, the size of the buffer; the two used
// here have 9. No terminator is needed, as the length is passed on.
int Or8Parser::insertBefore(const char* assignment) {
  unsigned short buf[16];
  ZUSIZE_T n = 0;
  for (; assignment[n]; n++) buf[n] = static_cast<unsigned char>(assignment[n]);
  return insertAt(resumePos[1], buf, n);
}

int Or8Parser::insertReturnValue() {
  if (!initialized) return or8ParserFail(" insertReturnValue not initialized");
  if (StmtType != ORA_STMT_PROC) return 0;
  return insertBefore(" :RV1 := ");
}

int Or8Parser::insertRefCursorReturnValue() {
  if (!initialized) return or8ParserFail(" insertReturnValue not initialized");
  if (StmtType != ORA_STMT_PROC) return 0;
  return insertBefore(" :RC1 := ");
}

// Deletes token by token from the start of the name up to the argument list, or up to "; END;" in
// a call without one, and puts the new name before that token.
int Or8Parser::replaceObjectName(const unsigned short* name, ZUSIZE_T n) {
  if (!initialized) return or8ParserFail(" replaceObjectName not initialized");
  if (StmtType != ORA_STMT_PROC) return 0;
  moveTo(resumePos[1]);
  for (;;) {
    if (!next()) return or8ParserFail(" replaceObjectName no token");
    if (isOp(currentToken, '(') || startsWith(currentToken, "; END;", false)) break;
    // Deleting sets the scan position back to where the token began, so the next read gets the
    // token that followed it.
    if (deleteToken(&currentToken)) return 1;
  }
  return insertAt(currentToken.position, name, n);
}

// Turns the argument at the current token into a named one: with P1 as the name, ":V1" becomes
// "P1=>:V1". The caller must first stand on the argument's first token, as after findNextArg, and
// that token is still current afterwards.
int Or8Parser::insertNotation(const unsigned short* name, ZUSIZE_T n, int quoted) {
  if (!initialized) return or8ParserFail(" insertNotation not initialized");
  ZuStringW notation;
  static const unsigned short kQuote[1] = {0x22};
  static const unsigned short kArrow[2] = {'=', '>'};
  if ((quoted && notation.concat(kQuote, 1)) || notation.concat(name, n) || (quoted && notation.concat(kQuote, 1)) ||
      notation.concat(kArrow, 2))
    return 1;
  return insertAt(currentToken.position, notation.data, notation.length);
}

int Or8Parser::insertNotation(const unsigned char* name, ZUSIZE_T n, int quoted) {
  if (!initialized) return or8ParserFail(" insertNotation not initialized");
  ZuStringW wide;
  // Widened first, so that the UTF-16 overload does the inserting and quoting for both.
  if (wide.concat(name, n)) return 1;
  return insertNotation(wide.data, wide.length, quoted);
}

int Or8Parser::insertString(const unsigned short* t, ZUSIZE_T n) {
  if (!initialized) return or8ParserFail(" insertString not initialized");
  return insertAt(currentToken.position, t, n);
}

// ---- argument lists -------------------------------------------------------

int Or8Parser::findArgList() {
  if (!initialized) return or8ParserFail(" findArgList not initialized");
  if (resumePos[2]) {
    moveTo(resumePos[2]);
    next();
    currentArg = 0;
    return 0;
  }
  // A new walk: a comma of an earlier one is no separator of this one.
  delete savedSeparator;
  savedSeparator = nullptr;
  parseState = ORA_PARSER_OBJECT;
  moveTo(resumePos[1]);
  switch (StmtType) {
    case ORA_STMT_INSERT:
      for (;;) {
        if (!next()) return or8ParserFail(" findArgList no INSERT VALUES token");
        if (isOp(currentToken, '(')) {
          // Only a parenthesis before VALUES is a column list; populateArgList takes the column
          // names from it.
          argFlags |= NamedColumns;
          do
            if (!next()) return or8ParserFail(" findArgList no VALUES token");
          while (!isWord(currentToken, "VALUES"));
        }
        if (isWord(currentToken, "VALUES")) break;
      }
      argFlags |= HasArgList;
      if (!next()) return or8ParserFail(" findArgList no token");
      break;
    case ORA_STMT_PROC:
      for (;;) {
        if (!next()) return or8ParserFail(" findArgList no SP token");
        if (isOp(currentToken, '(')) {
          argFlags |= HasArgList;
          break;
        }
        // A call without parentheses has no arguments, so HasArgList stays unset and the result is
        // still 0.
        if (startsWith(currentToken, "; END;", false)) break;
      }
      break;
    case ORA_STMT_UPDATE:
      do
        if (!next()) return or8ParserFail(" findArgList no UPDATE token");
      while (!isWord(currentToken, "SET"));
      argFlags |= HasArgList | NamedColumns;
      break;
    default:
      // The remaining kinds have no argument list. The token is emptied at position 0, which also
      // leaves resumePos[2] at its unset value.
      moveTo(0);
      currentToken.initialize(textCopy->data, 0);
      currentToken.position = 0;
      currentToken.type = KindNone;
      break;
  }
  currentArg = 0;
  resumePos[2] = currentToken.position;
  return 0;
}

// Pass 0 in n to begin; it comes back as the number of the argument found, or as 0 when the list
// has ended. In "(:V1, F(2, 3))" the calls give 1 at the colon, 2 at F, and then 0, because the
// comma inside F lies at depth 1.
int Or8Parser::findNextArg(uint16_t* n) {
  if (!initialized) return or8ParserFail(" findNextArg not initialized");
  // Without a list nothing is scanned and the number just goes up, so a loop that waits for 0
  // would not end.
  if (!(argFlags & HasArgList)) {
    (*n)++;
    return 0;
  }
  // The opening parenthesis was already read by findArgList, so the closing one of the list brings
  // the depth to -1. An UPDATE ends at its WHERE or at the end of the text instead.
  const bool closedByParen = StmtType == ORA_STMT_INSERT || StmtType == ORA_STMT_PROC;
  int32_t depth = 0;
  // On later calls the scanner still stands inside the previous argument, whose remaining tokens
  // are passed over until a comma sets this.
  bool begins = *n == 0;
  for (;;) {
    bool endOfList;
    if (!next()) {
      if (StmtType != ORA_STMT_UPDATE) {
        parseState = ORA_PARSER_UNKNOWN;
        return or8ParserFail(" ORA_PARSER_UNKNOWN");
      }
      endOfList = true;
    } else {
      if (isOp(currentToken, '('))
        depth++;
      else if (isOp(currentToken, ')'))
        depth--;
      // A WHERE inside a parenthesised value belongs to that value.
      endOfList = closedByParen ? depth == -1 : (depth <= 0 && isWord(currentToken, "WHERE"));
    }
    if (endOfList) {
      *n = 0;
      currentArg = 0;
      parseState = ORA_PARSER_END;
      return 0;
    }
    if (depth != 0) continue;
    if (isOp(currentToken, ',')) {
      // The comma is kept for others: populateArgList ends a value there, and deleteCurrentArg
      // removes it along with a last argument.
      if (copyToken(&savedSeparator, &currentToken)) return 1;
      begins = true;
      continue;
    }
    if (begins && !isOp(currentToken, '(') && !isOp(currentToken, ')')) break;
  }
  (*n)++;
  currentArg = *n;
  parseState = ORA_PARSER_ARG;
  return 0;
}

// The slots are emptied because their entries have just been deleted. The array and paramCount
// stay, ready for the next populateArgList.
void Or8Parser::freeArgs() {
  argList.deleteContents();
  argCount = 0;
  for (uint16_t i = 0; i < paramCount; i++) paramList[i] = nullptr;
}

// The column of the next argument from the column list of an INSERT.
int Or8Parser::columnFromList(ZuScannerW* columns, ZuTokenW* column) {
  ZuTokenW after;
  auto read = [columns](ZuTokenW& t) {
    columns->getToken(t, SearchNormal);
    return t.type != KindEnd;
  };
  if (!read(*column) || !read(after)) return 1;
  if (after.type == '.' && (!read(*column) || !read(after))) return 1;
  return 0;
}

// Call initParamList first if entries are to be found by marker number, since only existing slots
// are filled. Each round takes the column name, if there is one, notes where the value starts, and
// lets findNextArg run on to learn where it ends.
int Or8Parser::populateArgList() {
  freeArgs();
  if (StmtType == ORA_STMT_DELETE) {
    // A DELETE names no arguments: only its WHERE clause is located.
    ZuStringW* where = nullptr;
    const int rc = getWhereClause(&where, nullptr);
    delete where;
    return rc;
  }
  if (findArgList()) return 1;
  if (!(argFlags & HasArgList)) return or8ParserFail(" populateArgList doesn't have args");
  uint16_t n = 0;
  if (findNextArg(&n)) return 1;
  if (n == 0) return or8ParserFail(" populateArgList iPar == 0");
  // A second scanner reads the column list while the main one walks the values, so the two advance
  // side by side.
  ZuScannerW columns;
  bool columnsOpen = false;
  // The end of the text amid a column name: the statement is malformed.
  auto cut = [] { return or8ParserFail(" ORA_PARSER_UNKNOWN"); };
  for (;;) {
    ZuTokenW column;
    bool named = false;
    if (StmtType == ORA_STMT_INSERT) {
      if (argFlags & NamedColumns) {
        if (!columnsOpen) {
          columns.setScanString(textCopy->data, textCopy->length);
          columns.options |= SkipComments;
          columnsOpen = true;
          do {
            columns.getToken(column, SearchNormal);
            if (column.type == KindEnd) return cut();
          } while (column.type != '(');
        }
        if (columnFromList(&columns, &column)) return cut();
        named = true;
      }
    } else if (StmtType == ORA_STMT_UPDATE) {
      // The current token is the column, or its table when a dot follows. The last read passes the
      // equals sign and stops on the first token of the value.
      column = currentToken;
      if (!next()) return cut();
      if (isOp(currentToken, '.')) {
        if (!next()) return cut();
        column = currentToken;
        if (!next()) return cut();
      }
      if (!next()) return cut();
      named = true;
    } else if (StmtType != ORA_STMT_PROC) {
      return or8ParserFail(" populateArgList invalid StmtType");
    }
    const bool marker = isOp(currentToken, ':') && startsWith(currentToken, ":V", false);
    const ZUSIZE_T valueStart = currentToken.position;
    // A parenthesised SET value is read again by the walk, so that its
    // commas and WHERE count inside the parentheses.
    if (StmtType == ORA_STMT_UPDATE && isOp(currentToken, '(')) moveTo(valueStart);
    if (findNextArg(&n)) return 1;
    // If another argument follows, the value ends at the comma before it; otherwise it ends at the
    // current token, which closed the list. Blanks before that point stay in the value.
    ZUSIZE_T valueEnd = (n && savedSeparator) ? savedSeparator->position : currentToken.position;
    if (valueEnd < valueStart) valueEnd = valueStart;
    uint32_t number = 0;
    // Skips ":V" and converts the rest: ":V12" is 4 units long, so 2 units are read and give 12.
    if (marker && convert(textCopy->data + valueStart + 2, valueEnd - valueStart - 2, &number)) return 1;
    auto* entry = new Or8ParserColumn();
    if (!entry) return 1;
    entry->value = copyUnits(textCopy->data + valueStart, valueEnd - valueStart);
    if (named) {
      const unsigned short* c = column.data;
      ZUSIZE_T len = column.length;
      // A quoted name loses its quotes and keeps its case, while others become upper case, as
      // Oracle itself treats them. getArgPosition compares exactly and depends on this.
      const bool quoted = len && c[0] == 0x22;
      if (quoted) {
        c++;
        len = len >= 2 ? len - 2 : 0;
      }
      entry->columnName = copyUnits(c, len);
      if (entry->columnName && !quoted) strUpper(entry->columnName, len);
    }
    // The list owns the entry only once add has succeeded, so on failure it is deleted here.
    if (!entry->value || (named && !entry->columnName) || argList.add(entry)) {
      delete entry;
      return 1;
    }
    if (marker) {
      entry->flags |= Or8ParserColumn::Marker;
      // A marker without a slot still gets its entry in argList and only cannot be reached through
      // getParamList.
      if (number >= 1 && number <= paramCount) paramList[number - 1] = entry;
    }
    if (!n) break;
  }
  argCount = static_cast<uint16_t>(argList.getCount());
  if (StmtType == ORA_STMT_UPDATE) {
    ZuStringW* where = nullptr;
    // Only the side effect is wanted: resumePos[4] then marks the WHERE clause. The copied text is
    // dropped.
    const int rc = getWhereClause(&where, nullptr);
    delete where;
    return rc;
  }
  return 0;
}

// Success with a null out means that there is no WHERE, or that this kind of statement is not
// searched. Otherwise the caller owns the copy, which runs from WHERE to the end of the text, with
// whatever clauses follow.
int Or8Parser::getWhereClause(ZuStringW** out, ZuTokenW* token) {
  *out = nullptr;
  if (!initialized) return or8ParserFail(" getWhereClause not initialized");
  if (StmtType != ORA_STMT_UPDATE && StmtType != ORA_STMT_DELETE && StmtType != ORA_STMT_SELECT) return 0;
  bool found;
  if (resumePos[4]) {
    parseState = ORA_PARSER_WHERE;
    moveTo(resumePos[4]);
    // Reads the word again, so that currentToken stands on WHERE just as after a full search.
    found = next() && isWord(currentToken, "WHERE");
  } else {
    parseState = resumePos[2] ? ORA_PARSER_ARG : ORA_PARSER_OBJECT;
    // Starts as late as the known places allow. If both are zero, as for a SELECT, the search
    // begins at the start of the text.
    moveTo(resumePos[2] ? resumePos[2] : resumePos[1]);
    found = false;
    // The statement's own WHERE, not one of a subquery.
    int32_t depth = 0;
    while (!found && next()) {
      if (isOp(currentToken, '('))
        depth++;
      else if (isOp(currentToken, ')'))
        depth--;
      else
        found = depth <= 0 && isWord(currentToken, "WHERE");
    }
  }
  if (!found) return 0;
  const ZUSIZE_T from = currentToken.position;
  if (textCopy->length <= from) return or8ParserFail(" getWhereClause pLen <= 0");
  auto* clause = new ZuStringW();
  if (!clause) return 1;
  if (clause->initialize(textCopy->data + from, textCopy->length - from)) {
    delete clause;
    return 1;
  }
  if (token) *token = currentToken;
  *out = clause;
  parseState = ORA_PARSER_WHERE;
  resumePos[4] = from;
  return 0;
}

// The current token must be the colon of a marker. Deleting :V1 from "P(:V1, :V2); END;" also
// takes the comma, stops on :V2 and raises n to 2. Deleting :V2 takes the comma before it and sets
// n to 0, which ends the walk.
int Or8Parser::deleteCurrentArg(uint16_t* n) {
  if (!initialized) return or8ParserFail(" deleteCurrentArg not initialized");
  // A marker is two tokens: ':' and V with its digits.
  for (int i = 0; i < 2; i++) {
    if (deleteToken(&currentToken)) return 1;
    next();
  }
  if (isOp(currentToken, ',')) {
    if (deleteToken(&currentToken)) return 1;
    next();
    (*n)++;
  } else if (startsWith(currentToken, "); END;", true)) {
    if (savedSeparator) {
      // Works on a copy, because shifted deletes savedSeparator once its text is gone.
      ZuTokenW comma = *savedSeparator;
      if (deleteToken(&comma)) return 1;
    }
    *n = 0;
  }
  return 0;
}

// ---- parameter slots and entries -----------------------------------------

int Or8Parser::initParamList(uint16_t n) {
  auto* slots = n ? static_cast<Or8ParserColumn**>(ramCalloc(n, sizeof(Or8ParserColumn*))) : nullptr;
  if (n && !slots) {
    ramAddMemoryError();
    return 1;
  }
  ramFree(paramList);
  paramList = slots;
  paramCount = n;
  return 0;
}

// Marker numbers start at 1. Null means a number out of range or a slot that no marker has filled.
Or8ParserColumn* Or8Parser::getParamList(uint32_t marker) const {
  if (marker == 0 || marker > paramCount) return nullptr;
  return paramList[marker - 1];
}

// Looks up by marker number, whereas setColumnInfo goes by place in the argument list. In "VALUES
// (SYSDATE, :V1)" marker 1 is argument 2. If the marker is unknown, the outputs are left
// unwritten.
int Or8Parser::getColumnInfo(uint32_t marker, uint16_t* type, int32_t* len, int16_t* scale, uint8_t* nullable,
                             uint32_t* national) const {
  const Or8ParserColumn* c = getParamList(marker);
  if (!c) return 1;
  *type = c->oraType;
  *len = c->length;
  *scale = c->scale;
  *nullable = c->nullable;
  *national = c->national;
  return 0;
}

// Index 1 is the first argument; 0 and numbers past the end give null, which the callers test.
Or8ParserColumn* Or8Parser::argAt(uint32_t index) const {
  if (index == 0 || index > argList.getCount()) return nullptr;
  return static_cast<Or8ParserColumn*>(argList.at(index - 1));
}

Or8ParserColumn* Or8Parser::setColumnInfo(uint32_t index, uint16_t type, int32_t len, int16_t scale,
                                          uint8_t nullable, uint32_t national) {
  Or8ParserColumn* c = argAt(index);
  if (!c) return nullptr;
  c->oraType = type;
  c->length = len;
  c->scale = scale;
  c->nullable = nullable;
  c->national = national;
  return c;
}

// The pointer belongs to the entry and is valid until freeArgs. Arguments of a procedure call have
// no name until setColumnName gives them one.
const unsigned short* Or8Parser::getColumnName(uint32_t index) const {
  const Or8ParserColumn* c = argAt(index);
  return c ? c->columnName : nullptr;
}

const unsigned short* Or8Parser::getColumnValue(uint32_t index) const {
  const Or8ParserColumn* c = argAt(index);
  return c ? c->value : nullptr;
}

int Or8Parser::setColumnName(uint32_t index, const unsigned short* name, ZUSIZE_T n) {
  if (!argList.getCount()) return or8ParserFail(" setColumnName no argList");
  Or8ParserColumn* c = argAt(index);
  if (!c) return or8ParserFail(" setColumnName invalid pos");
  // The first name stays: a further call reports success and changes nothing.
  if (c->columnName) return 0;
  c->columnName = copyUnits(name, n);
  return c->columnName ? 0 : 1;
}

// Compares length and units exactly, so an unquoted column must be asked for in upper case. The
// search stops at the first entry without a name, and 0 means not found.
uint32_t Or8Parser::getArgPosition(const unsigned short* name, ZUSIZE_T n) const {
  for (uint32_t i = 1; i <= argList.getCount(); i++) {
    const unsigned short* c = argAt(i)->columnName;
    if (!c) break;
    if (strLen(c) == n && (n == 0 || memcmp(c, name, static_cast<size_t>(n) * 2) == 0)) return i;
  }
  return 0;
}

int Or8Parser::setOracleLob(uint32_t index, uint16_t oraType) {
  if (!argList.getCount()) return or8ParserFail(" setOracleLob no argList");
  Or8ParserColumn* c = argAt(index);
  if (!c) return or8ParserFail(" setOracleLob invalid pos");
  // Other types also return 0; they do not clear a flag set earlier.
  if (oraType >= 112 && oraType <= 114) c->flags |= Or8ParserColumn::Lob;
  return 0;
}

int Or8Parser::isOracleMarker(uint32_t index) const {
  const Or8ParserColumn* c = argAt(index);
  return c && (c->flags & Or8ParserColumn::Marker) ? 1 : 0;
}

// Both flags are needed: a LOB column whose value is written in the statement itself is not
// reported.
int Or8Parser::isOracleLob(uint32_t index) const {
  const Or8ParserColumn* c = argAt(index);
  const uint8_t both = Or8ParserColumn::Marker | Or8ParserColumn::Lob;
  return c && (c->flags & both) == both ? 1 : 0;
}

// Compares the text from the current token on, over n units, whatever the token's own length.
// Subtracting the position from the length avoids a sum that could overflow.
int Or8Parser::isArgFound(const unsigned short* t, ZUSIZE_T n) const {
  if (!textCopy || currentToken.position > textCopy->length || textCopy->length - currentToken.position < n) return 0;
  return n == 0 || memcmp(textCopy->data + currentToken.position, t, static_cast<size_t>(n) * 2) == 0;
}

int Or8Parser::isArgFoundCi(const unsigned short* t, ZUSIZE_T n) const {
  if (!textCopy || currentToken.position > textCopy->length || textCopy->length - currentToken.position < n) return 0;
  return strEqualCi(textCopy->data + currentToken.position, n, t, n) ? 1 : 0;
}

int Or8Parser::isArgAMarker(const unsigned short* t, ZUSIZE_T n) const {
  return isOp(currentToken, ':') && isArgFound(t, n);
}

// A place equal to the text length is refused, since no token could start there. Otherwise the
// token read from pos becomes the current one.
int Or8Parser::setTokenPos(ZUSIZE_T pos) {
  if (!textCopy || pos >= textCopy->length) return or8ParserFail(" setTokenPos invalid pos");
  moveTo(pos);
  next();
  return 0;
}

// Creates the target when it is null, and the caller then owns it. Apart from currentToken, only
// savedSeparator is moved along by shifted, so a copy held elsewhere keeps its old position after
// an edit.
int Or8Parser::copyToken(ZuTokenW** to, const ZuTokenW* from) {
  if (!from) return or8ParserFail(" no src");
  if (!*to) {
    *to = new ZuTokenW();
    if (!*to) return 1;
  }
  **to = *from;
  return 0;
}
