/*
 * Rewrites the ODBC escapes of a UTF-16 statement, in braces or in the comment form, into the text
 * the connection's hooks write for them. baseExpandEscapesW scans in place and leaves a statement
 * without escapes alone; otherwise expandAll alternates expandOne and baseScanForEscape until no
 * escape is found. They share one block: finished output in front, a gap, then the unread text,
 * with writePos and readPos marking the gap's ends. A replacement that is not a literal goes back
 * to the unread side through baseGiveBack and is scanned again. baseCopyEscapeArgument works on
 * the same kind of buffer and moves one function argument across the gap.
 */
#include "baseescape.h"

#include <cstring>

#include "baseconn.h"
#include "baseerr.h"
#include "zumemory.h"

namespace {

typedef ZuScannerW Scanner;

inline bool isLead(unsigned short u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isTrail(unsigned short u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool isBlank(unsigned short u) { return u == ' ' || (u >= 0x09 && u <= 0x0D); }

// Returns the failure value 1, so a caller can record the error and fail in one expression.
int syntaxError(uint16_t message) {
  addOdbcError(BASE_ERR_SYNTAX, message);
  return 1;
}

template <class Token>
bool is(const Token& t, const char* keyword) {
  // Both kinds are accepted because a keyword counts whichever way the scanner classed it.
  // Punctuation tokens carry their character as type and so never match.
  return (t.type == Scanner::KindWord || t.type == Scanner::KindName) && baseIsKeyword(t.data, t.length, keyword);
}

// Case-insensitive search of an ASCII word in the text.
bool containsCi(const unsigned short* text, ZUSIZE_T length, const char* word) {
  ZUSIZE_T n = static_cast<ZUSIZE_T>(strlen(word));
  // Adding n to i, not subtracting it from length, keeps the unsigned bound right when the text is
  // shorter than the word. There is no test for word boundaries: MIN is found in MINUTE and SEC in
  // SECOND, which intervalKind relies on.
  for (ZUSIZE_T i = 0; i + n <= length; i++)
    if (baseIsKeyword(text + i, n, word)) return true;
  return false;
}

// ---- the function table ----

struct FunctionRow {
  // Upper case, starting with A to Y and at most 23 units, or FunctionIndex would write outside
  // its arrays.
  const char* name;
  // Cast unchanged to EscapeFunctionType by baseDetermineFunction, so it must agree with that
  // enumeration.
  int32_t id;
};
// In ascending order of the name, unit by unit ('_' sorts after letters).
const FunctionRow kFunctions[75] = {
    {"ABS", 19},          {"ACOS", 20},          {"ASCII", 1},          {"ASIN", 21},
    {"ATAN", 22},         {"ATAN2", 23},         {"BIT_LENGTH", 68},    {"CEILING", 24},
    {"CHAR", 2},          {"CHARACTER_LENGTH", 70}, {"CHAR_LENGTH", 69}, {"CONCAT", 3},
    {"CONVERT", 64},      {"COS", 25},           {"COT", 26},           {"CURDATE", 43},
    {"CURRENT_DATE", 73}, {"CURRENT_TIME", 74},  {"CURRENT_TIMESTAMP", 75}, {"CURTIME", 44},
    {"DATABASE", 62},     {"DAYNAME", 45},       {"DAYOFMONTH", 46},    {"DAYOFWEEK", 47},
    {"DAYOFYEAR", 48},    {"DEGREES", 27},       {"DIFFERENCE", 4},     {"EXP", 28},
    {"EXTRACT", 60},      {"FLOOR", 29},         {"HOUR", 49},          {"IFNULL", 63},
    {"INSERT", 5},        {"JULIAN_DAY", 66},    {"LCASE", 6},          {"LEFT", 7},
    {"LENGTH", 9},        {"LOCATE", 10},        {"LOCATE", 67},        {"LOG", 30},
    {"LOG10", 31},        {"LTRIM", 8},          {"MINUTE", 50},        {"MOD", 32},
    {"MONTH", 51},        {"MONTHNAME", 52},     {"NOW", 53},           {"OCTET_LENGTH", 71},
    {"PI", 33},           {"POSITION", 72},      {"POWER", 34},         {"QUARTER", 54},
    {"RADIANS", 35},      {"RAND", 36},          {"REPEAT", 11},        {"REPLACE", 12},
    {"RIGHT", 13},        {"ROUND", 37},         {"RTRIM", 14},         {"SECOND", 55},
    {"SECONDS_SINCE_MIDNIGHT", 65}, {"SIGN", 38}, {"SIN", 39},          {"SOUNDEX", 15},
    {"SPACE", 16},        {"SQRT", 40},          {"SUBSTRING", 17},     {"TAN", 41},
    {"TIMESTAMPADD", 56}, {"TIMESTAMPDIFF", 57}, {"TRUNCATE", 42},      {"UCASE", 18},
    {"USER", 61},         {"WEEK", 58},          {"YEAR", 59}};

// The names in UTF-16 and, for each initial letter A to Y, its first and
// last row (first > last: none).
struct FunctionIndex {
  unsigned short names[75][24];
  ZUSIZE_T lengths[75];
  int first[25], last[25];
  FunctionIndex() {
    for (int i = 0; i < 25; i++) {
      // Starting with first above last marks the letter as empty, which both the loop below and
      // baseDetermineFunction test for.
      first[i] = 1;
      last[i] = 0;
    }
    for (int r = 0; r < 75; r++) {
      ZUSIZE_T n = 0;
      for (; kFunctions[r].name[n]; n++) names[r][n] = static_cast<unsigned char>(kFunctions[r].name[n]);
      names[r][n] = 0;
      lengths[r] = n;
      int letter = kFunctions[r].name[0] - 'A';
      // The first row of a letter sets both ends and later ones move only last, so rows with the
      // same initial must be adjacent. HOUR is alone under H and gets first and last 30; L runs
      // from 34 to 41.
      if (first[letter] > last[letter]) first[letter] = r;
      last[letter] = r;
    }
  }
};
// Filled by its constructor at program start; kFunctions is constant data and is in place before
// any constructor runs.
const FunctionIndex kIndex;

// ---- the rewriter ----

// Writes the first n unread units to the output.
int copyOut(ZuReplaceStringW& r, ZUSIZE_T n) {
  // Making room may move the block and r.data with it. It therefore comes first, so that the
  // pointer handed to concat is the current one.
  if (baseReserve(&r, n)) return 1;
  if (r.concat(r.data, n)) return 1;
  r.advance(n);
  return 0;
}


// The comment form's prefix: 0 ours, 1 another vendor's or product's
// (left as it is), 2 malformed.
int checkVendor(Scanner& sc) {
  static const char* const kSequence[] = {"VENDOR", "(", "MICROSOFT", ")", ",", "PRODUCT", "(", "ODBC", ")"};
  ZuTokenW t;
  for (int i = 0; i < 9; i++) {
    sc.getToken(t, Scanner::SearchNormal);
    const char* want = kSequence[i];
    // Parentheses and the comma sort below 'A', so this separates the words of the sequence from
    // its punctuation.
    if (want[0] >= 'A') {
      if (is(t, want)) continue;
      // Places 2 and 7 hold the vendor's and the product's name. Another word there is a
      // well-formed prefix that is not ours, and the rest of it is not checked; a wrong word
      // anywhere else is malformed.
      if ((i == 2 || i == 7) && (t.type == Scanner::KindWord || t.type == Scanner::KindName)) return 1;
      return 2;
    }
    if (t.type != static_cast<uint32_t>(want[0])) return 2;
  }
  // The scanner now stands behind the prefix, where expandOne reads the escape's keyword.
  return 0;
}

// The order of the tests matters, because a qualifier of two fields contains the names of both.
// YEAR TO MONTH must meet TO MONTH before YEAR, and DAY TO HOUR must meet TO HOUR before DAY. DAY
// TO SECOND fails the tests down to TO SEC, then finds DAY and gives 17. TO MINUTE with neither
// DAY nor HOUR leaves k at 0 and is refused.
int intervalKind(const unsigned short* c, ZUSIZE_T n, EscapeType* kind) {
  int k = 0;
  if (containsCi(c, n, "TO MONTH"))
    k = 14;
  else if (containsCi(c, n, "YEAR"))
    k = 8;
  else if (containsCi(c, n, "MONTH"))
    k = 9;
  else if (containsCi(c, n, "TO HOUR"))
    k = 15;
  else if (containsCi(c, n, "TO MIN"))
    k = containsCi(c, n, "DAY") ? 16 : containsCi(c, n, "HOUR") ? 18 : 0;
  else if (containsCi(c, n, "TO SEC"))
    k = containsCi(c, n, "DAY") ? 17 : containsCi(c, n, "HOUR") ? 19 : containsCi(c, n, "MIN") ? 20 : 0;
  else if (containsCi(c, n, "DAY"))
    k = 10;
  else if (containsCi(c, n, "HOUR"))
    k = 11;
  else if (containsCi(c, n, "MIN"))
    k = 12;
  else if (containsCi(c, n, "SEC"))
    k = 13;
  // No qualifier the server could be told: refused like an unknown keyword.
  if (!k) return syntaxError(BASE_MSG_ESC_KEYWORD);
  *kind = static_cast<EscapeType>(k);
  return 0;
}

// Digits everywhere but at the separator offsets.
bool digitsExcept(const unsigned short* t, ZUSIZE_T n, const ZUSIZE_T* separators, int count) {
  for (ZUSIZE_T i = 0; i < n; i++) {
    bool separator = false;
    // Offsets at or beyond n are simply never met, so one list serves literals of different
    // lengths.
    for (int k = 0; k < count; k++) separator |= separators[k] == i;
    if (!separator && (t[i] < '0' || t[i] > '9')) return false;
  }
  return true;
}

int checkLiteral(EscapeType kind, const unsigned short* t, ZUSIZE_T n) {
  static const ZUSIZE_T kDate[] = {4, 7}, kTime[] = {2, 5}, kStamp[] = {4, 7, 10, 13, 16, 19};
  switch (kind) {
    case BASE_ESC_DATE:
      return n == 10 && digitsExcept(t, n, kDate, 2) ? 0 : syntaxError(BASE_MSG_ESC_DATE);
    case BASE_ESC_TIME:
      return n == 8 && digitsExcept(t, n, kTime, 2) ? 0 : syntaxError(BASE_MSG_ESC_TIME);
    case BASE_ESC_TIMESTAMP:
      // 19 units are date, separator and time. Offset 19 separates the fraction, so 21 to 29 units
      // mean one to nine fraction digits, and 20 would be a separator with no digit behind it.
      return (n == 19 || (n >= 21 && n <= 29)) && digitsExcept(t, n, kStamp, 6) ? 0
                                                                               : syntaxError(BASE_MSG_ESC_TIMESTAMP);
    default:
      return 0;
  }
}

zuCPType connectionCpType(const BaseConnection* c) {
  if (c->appUnicodeType == 2) return zuCPUTF16;
  if (c->appUnicodeType == 3) return zuCPUTF8;
  return zuCPLocale;
}

// The statement's opening: its leading blanks and parentheses and its first
// word (at most 32 units of it).
ZUSIZE_T openingLength(const unsigned short* t, ZUSIZE_T n) {
  ZUSIZE_T i = 0;
  while (i < n && (isBlank(t[i]) || t[i] == '(')) i++;
  // Comparing n - i avoids an overflow of i + 32. For "  (select x" the loops pass two blanks, one
  // parenthesis and six letters, and the result is 9.
  const ZUSIZE_T wordEnd = n - i > 32 ? i + 32 : n;
  while (i < wordEnd && ((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z') ||
                         (t[i] >= '0' && t[i] <= '9') || t[i] == '_'))
    i++;
  return i;
}

// The 8-bit hook over a converted copy of the argument; its replacement is
// converted back and written. The hook finds the statement's opening as
// its output so far (forms may depend on the kind of statement).
int expandThrough8Bit(BaseConnection* c, ZuReplaceStringW& r, ZUSIZE_T argLength, ZUSIZE_T after, EscapeType kind,
                      EscapeFunctionType function) {
  // expandOne has already moved the text in front of the escape to the output, so the statement's
  // beginning is found there and not in the unread text.
  const ZUSIZE_T opening = openingLength(r.target->data, r.writePos);
  unsigned char* lead = nullptr;
  uint32_t leadCount = 0;
  if (opening && c->convertFromUTF16(r.target->data, opening, &lead, &leadCount)) return 1;
  unsigned char* bytes = nullptr;
  uint32_t byteCount = 0;
  if (c->convertFromUTF16(r.data, argLength, &bytes, &byteCount)) {
    ramFree(lead);
    return 1;
  }
  if (leadCount) {
    // The opening and the argument must lie in one buffer, since the hook is given a single
    // replace string. Both parts are freed below whether or not this allocation succeeds.
    unsigned char* both = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(leadCount) + byteCount + 1));
    if (both) {
      memcpy(both, lead, leadCount);
      if (byteCount) memcpy(both + leadCount, bytes, byteCount);
      both[leadCount + byteCount] = 0;
    }
    ramFree(lead);
    ramFree(bytes);
    if (!both) {
      ramAddMemoryError();
      return 1;
    }
    bytes = both;
  }
  const zuCPType cp = connectionCpType(c);
  ZuString argument(cp);
  // From here argument owns the bytes, so the returns below do not free them. The capacity counts
  // one unit more than the length, for the closing zero.
  argument.initializeTakeBuffer(bytes, leadCount + byteCount + 1, cp, leadCount + byteCount);
  int failed;
  {
    ZuReplaceString r8(&argument);
    // Reading and writing both start behind the opening, so the hook sees it as output already
    // written and appends to it.
    r8.advance(leadCount);
    r8.writePos = leadCount;
    failed = c->expandNativeEscape(&r8, byteCount, kind, function);
    // What the hook left of the argument is not kept.
    r8.length = 0;
  }
  if (failed) return 1;
  unsigned short* wide = nullptr;
  uint32_t units = 0;
  // The opening is skipped because r already holds it. If the hook wrote nothing, units stays 0
  // and the escape is replaced by nothing but its blank.
  if (argument.length > leadCount &&
      c->convertToUTF16(argument.data + leadCount, argument.length - leadCount, &wide, &units))
    return 1;
  // The hook worked on a copy, so the argument and the closer are still unread in r. Dropping them
  // before reserving also widens the gap the replacement goes into.
  if (r.length > after) r.advance(r.length - after);
  int rc = baseReserve(&r, units) || (units && r.concat(wide, units));
  ramFree(wide);
  return rc;
}

// One escape at offset pos of the unread text; kind 1 comment form, 2 braces.
int expandOne(BaseConnection* c, ZuReplaceStringW& r, ZUSIZE_T pos, uint16_t kind, unsigned int nativeSql,
              unsigned int* returnValueFlag, unsigned int* callKind) {
  // t and content point into the shared block, which may move as soon as output is written. Every
  // look through them comes before the copyOut of the text in front of the escape; after it only
  // offsets are used.
  const unsigned short* t = r.data;
  const bool comment = kind == 1;
  const ZUSIZE_T openLength = comment ? 4 : 1;
  const ZUSIZE_T contentStart = pos + openLength;
  ZUSIZE_T closer = contentStart;
  uint16_t closerKind = kind;
  // With a kind given on entry the scan looks for that form's closer and steps over nested
  // escapes. No marker count is passed, as markers in here are counted when the replacement is
  // read again.
  baseScanForEscape(t, r.length, c->quoteChars, nullptr, &closer, &closerKind);
  if (!closerKind) return syntaxError(BASE_MSG_ESC_UNCLOSED);
  const ZUSIZE_T escapeEnd = closer + openLength;
  ZUSIZE_T contentEnd = closer;
  while (contentEnd > contentStart && isBlank(t[contentEnd - 1])) contentEnd--;
  const unsigned short* content = t + contentStart;
  const ZUSIZE_T contentLength = contentEnd - contentStart;

  Scanner sc(content, contentLength);
  if (comment) {
    int vendor = checkVendor(sc);
    // The whole escape goes to the output, closer included, so nothing inside it is expanded.
    if (vendor == 1) return copyOut(r, escapeEnd);
    if (vendor == 2) return syntaxError(BASE_MSG_ESC_VENDOR);
  }
  ZuTokenW tok;
  sc.getToken(tok, Scanner::SearchNormal);
  EscapeType type = BASE_ESC_CALL;
  EscapeFunctionType function = BASE_FN_NONE;
  bool literal = false;
  if (is(tok, "D") || is(tok, "T") || is(tok, "TS") || is(tok, "B")) {
    literal = true;
    type = is(tok, "D") ? BASE_ESC_DATE : is(tok, "T") ? BASE_ESC_TIME : is(tok, "TS") ? BASE_ESC_TIMESTAMP
                                                                                      : BASE_ESC_BINARY;
  } else if (is(tok, "FN")) {
    // A name that is not in the table is no error here: function stays BASE_FN_NONE and the hook
    // is still called.
    if (baseDetermineFunction(&sc, &tok, &function)) return 1;
    type = BASE_ESC_FUNCTION;
  } else if (is(tok, "INTERVAL")) {
    // Given the whole content, because the qualifier stands behind the interval's literal.
    if (intervalKind(content, contentLength, &type)) return 1;
  } else if (is(tok, "OJ")) {
    type = BASE_ESC_OUTER_JOIN;
  } else if (is(tok, "ESCAPE")) {
    type = BASE_ESC_LIKE_ESCAPE;
  } else if (is(tok, "CALL")) {
    if (callKind) *callKind = 1;
    type = BASE_ESC_CALL;
  } else if (is(tok, "L")) {
    type = BASE_ESC_L;
  } else if (tok.type == '?') {
    ZuTokenW eq, call;
    sc.getToken(eq, Scanner::SearchNormal);
    sc.getToken(call, Scanner::SearchNormal);
    if (eq.type != '=' || !is(call, "CALL")) return syntaxError(BASE_MSG_ESC_KEYWORD);
    if (callKind) *callKind = 3;
    // In both branches the argument starts behind CALL, so the question mark is dropped with the
    // keyword. It is seen and counted later only if the hook writes one. The flag tells the caller
    // that the call was passed on as a plain one.
    if (c->hasCap(capReturnValueCall) || nativeSql) {
      type = BASE_ESC_RETURN_CALL;
    } else {
      if (returnValueFlag) *returnValueFlag = 1;
      type = BASE_ESC_CALL;
    }
  } else if (!comment && tok.type != Scanner::KindEnd) {
    // Not an escape this layer knows: the brace stays, the content is read on.
    return copyOut(r, pos + 1);
  } else {
    return syntaxError(BASE_MSG_ESC_KEYWORD);
  }

  ZUSIZE_T argStart = sc.skipWhiteSpace(sc.position);
  if (argStart >= contentLength && type != BASE_ESC_FUNCTION) return syntaxError(BASE_MSG_ESC_KEYWORD);
  if (argStart > contentLength) argStart = contentLength;
  ZUSIZE_T argOffset = contentStart + argStart, argLength = contentLength - argStart;
  // Two units are required so that a lone quote is not taken for both ends. For {t '12:30:00'} at
  // pos 0 the content starts at 1 and the argument at 3 with 10 units; without its quotes it
  // starts at 4 with 8, the length checkLiteral wants.
  if (literal && argLength >= 2 && t[argOffset] == '\'' && t[argOffset + argLength - 1] == '\'') {
    argOffset++;
    argLength -= 2;
  }
  if (literal && checkLiteral(type, t + argOffset, argLength)) return 1;
  // The table search yields one id for LOCATE; a single comma, as in ('a', x), marks the form with
  // two arguments.
  if (function == BASE_FN_LOCATE) {
    unsigned commas = 0;
    for (ZUSIZE_T i = 0; i < argLength; i++) commas += t[argOffset + i] == ',';
    if (commas == 1) function = BASE_FN_LOCATE_2;
  }

  // In place of the escape: one blank, then what the hook writes.
  if (copyOut(r, pos)) return 1;
  // copyOut has consumed the text up to pos, so this drops the opener, the keyword and a literal's
  // opening quote. The unread text now begins with the argument.
  r.advance(argOffset - pos);
  // The number of units behind the escape. Counted from the end, it stays right however much of
  // the argument a hook consumes.
  const ZUSIZE_T after = r.length - (escapeEnd - argOffset);
  static const unsigned short kBlank = ' ';
  // The blank keeps the replacement from running into a word that stands directly in front of the
  // escape.
  if (baseReserve(&r, argLength * 2 + 64) || r.concat(&kBlank, 1)) return 1;
  // Taken behind the blank, so that the blank stays in the output when the replacement is given
  // back.
  const ZUSIZE_T mark = r.writePos;
  if (c->hasCap(capUnicodeCompile)) {
    if (c->expandNativeEscapeW(&r, argLength, type, function)) return 1;
    if (type == BASE_ESC_OUTER_JOIN) {
      // The blanks and the closer are dropped from wherever the hook stopped reading, so for an
      // outer join it must have consumed exactly the argument. For other kinds a hook may leave
      // any part of it unread.
      ZUSIZE_T closing = escapeEnd - contentEnd;
      r.advance(closing < r.length ? closing : r.length);
    } else if (r.length > after) {
      r.advance(r.length - after);
    }
  } else if (expandThrough8Bit(c, r, argLength, after, type, function)) {
    return 1;
  }
  // Literals are final; other replacements are read again, so that escapes
  // in their arguments expand and their markers count.
  switch (type) {
    case BASE_ESC_TIME:
    case BASE_ESC_DATE:
    case BASE_ESC_TIMESTAMP:
    case BASE_ESC_BINARY:
    case BASE_ESC_L:
      break;
    default:
      baseGiveBack(&r, mark);
  }
  return 0;
}

// ---- arguments ----

template <class R>
struct ArgSide;
// Binds the unit, scanner and token types to the replace string, so that copyArgumentT is written
// once for UTF-16 and 8-bit text.
template <>
struct ArgSide<ZuReplaceStringW> {
  typedef unsigned short Unit;
  typedef ZuScannerW Scanner;
  typedef ZuTokenW Token;
  static void scan(Scanner& sc, const ZuReplaceStringW& r, ZUSIZE_T n) { sc.setScanString(r.data, n); }
};
template <>
struct ArgSide<ZuReplaceString> {
  typedef unsigned char Unit;
  typedef ZuScanner Scanner;
  typedef ZuToken Token;
  static void scan(Scanner& sc, const ZuReplaceString& r, ZUSIZE_T n) { sc.setScanString(r.data, n, r.cpType); }
};

template <class R>
int putChar(R& r, char c) {
  typename ArgSide<R>::Unit u = static_cast<unsigned char>(c);
  return r.concat(&u, 1);
}

// Finds argument number index (from 1; 0 counts as 1) in a parenthesised list at the start of the
// unread text. Depending on flags it is written out, removed from the unread text, or both.
// argLength is lowered by what is removed, so a caller can take several arguments in turn.
template <class R>
int copyArgumentT(R& r, ZUSIZE_T* argLength, uint16_t index, uint16_t flags) {
  typedef ArgSide<R> A;
  typedef typename A::Scanner Sc;
  if (!index) index = 1;
  if ((flags & BASE_ARG_OPEN_FIRST) && putChar(r, '(')) return 1;
  if ((flags & BASE_ARG_COMMA) && putChar(r, ',')) return 1;
  if ((flags & BASE_ARG_PARENS) && putChar(r, '(')) return 1;
  ZUSIZE_T n = *argLength < r.length ? *argLength : r.length;
  Sc sc;
  A::scan(sc, r, n);
  typename A::Token tok;
  sc.getToken(tok, Sc::SearchNormal);
  if (tok.type == Sc::KindEnd) return syntaxError(BASE_MSG_ESC_FEW_ARGUMENTS);
  ZUSIZE_T start = tok.position + tok.length, end = start;
  // Set only after the first token, which has to come as a single parenthesis. From here a nested
  // group is one token and its commas do not count: in "(a, f(b,c), d)" argument 2 runs from 3 to
  // 10.
  sc.options |= Sc::GroupParens;
  for (uint16_t k = 1;;) {
    sc.getToken(tok, Sc::SearchNormal);
    if (tok.type == Sc::KindEnd) return syntaxError(BASE_MSG_ESC_FEW_ARGUMENTS);
    // A closing parenthesis ends an argument too. If index is larger than the number of arguments,
    // the scan goes on to the end of the text and fails there.
    if (tok.type != ',' && tok.type != ')') continue;
    if (k == index) {
      end = tok.position;
      break;
    }
    k++;
    start = tok.position + tok.length;
  }
  const ZUSIZE_T length = end - start;
  if (!(flags & BASE_ARG_SKIP)) {
    // Written one unit at a time: the source moves when the output grows.
    for (ZUSIZE_T i = 0; i < length; i++) {
      typename A::Unit u = r.data[start + i];
      if (r.concat(&u, 1)) return 1;
    }
  }
  if (!(flags & BASE_ARG_KEEP)) {
    // The text in front of the argument stays unread, in its order.
    memmove(r.data + length, r.data, static_cast<size_t>(start) * sizeof(typename A::Unit));
    // Only the argument disappears, its commas stay: "(a, f(b,c), d)" becomes "(a,, d)" after
    // argument 2 is taken, and d is still number 3.
    r.advance(length);
    *argLength -= length;
  }
  if ((flags & BASE_ARG_PARENS) && putChar(r, ')')) return 1;
  if ((flags & BASE_ARG_CLOSE) && putChar(r, ')')) return 1;
  if (flags & BASE_ARG_LAST) {
    ZUSIZE_T rest = *argLength < r.length ? *argLength : r.length;
    Sc tail;
    A::scan(tail, r, rest);
    // Set before the first token this time, so the list that is left reads as one token. A second
    // token means text behind the closing parenthesis.
    tail.options |= Sc::GroupParens;
    typename A::Token one, next;
    tail.getToken(one, Sc::SearchNormal);
    tail.getToken(next, Sc::SearchNormal);
    if (one.type == Sc::KindEnd || next.type != Sc::KindEnd) return syntaxError(BASE_MSG_ESC_EXTRA_TEXT);
    r.advance(rest);
    *argLength -= rest;
  }
  return 0;
}

}  // namespace

// ---- finding escapes ----

void baseScanForEscape(const unsigned short* t, ZUSIZE_T n, const unsigned short q[3], uint16_t* markerCount,
                       ZUSIZE_T* position, uint16_t* kind) {
  // Kinds of the escapes nested in the one whose closer is looked for;
  // beyond 64 levels only the depth is kept and either closer closes.
  ZUSIZE_T depth = 0;
  // Used only while looking for a closer: a search for an opener returns at the first one it meets
  // and never nests.
  uint16_t nestKinds[64];
  unsigned short open = 0;
  // With ASCII quotes no unit of a surrogate pair is one the loop reacts
  // to, so runs of other units are passed over a unit at a time.
  const bool runs = q[0] < 0x80 && q[1] < 0x80 && q[2] < 0x80;
  // One bit for each ASCII unit the loop must stop at; '{' is 123, so word 1, bit 59. An unused
  // quote is zero and sets no bit.
  uint64_t reacts[2] = {0, 0};
  for (unsigned u : {unsigned('?'), unsigned('{'), unsigned('}'), unsigned('-'), unsigned('*'), unsigned(q[0]),
                     unsigned(q[1]), unsigned(q[2])})
    if (u && u < 0x80) reacts[u >> 6] |= uint64_t(1) << (u & 0x3F);
  for (ZUSIZE_T i = *position; i < n;) {
    if (runs) {
      if (open) {
        while (i < n && t[i] != open) i++;
        if (i >= n) break;
        // A doubled quote inside a literal closes it here and opens it again at the next unit,
        // which comes to the same as staying inside.
        open = 0;
        i++;
        continue;
      }
      while (i < n && (t[i] >= 0x80 || !((reacts[t[i] >> 6] >> (t[i] & 0x3F)) & 1))) i++;
      if (i >= n) break;
    }
    const unsigned short u = t[i];
    const ZUSIZE_T step = (isLead(u) && i + 1 < n && isTrail(t[i + 1])) ? 2 : 1;
    if (open) {
      if (u == open) open = 0;
      i += step;
      continue;
    }
    if (u && (u == q[0] || u == q[1] || u == q[2])) {
      open = u;
      i += step;
      continue;
    }
    // *kind on entry selects the search: 0 stops at the first opener, 1 or 2 at the closer of that
    // form. Inside a nested escape only that escape's own closer counts, and a closer of the other
    // form is plain text. If nothing is found, *kind becomes 0 and *position keeps its value.
    const uint16_t want = depth ? (depth <= 64 ? nestKinds[depth - 1] : 0) : *kind;
    const bool commentOpen = u == '-' && n - i >= 4 && t[i + 1] == '-' && t[i + 2] == '(' && t[i + 3] == '*';
    const bool commentClose = u == '*' && n - i >= 4 && t[i + 1] == ')' && t[i + 2] == '-' && t[i + 3] == '-';
    if (u == '?') {
      // Only markers outside quotes and outside nested escapes are counted.
      if (markerCount && !depth) ++*markerCount;
    } else if (commentOpen || u == '{') {
      const uint16_t k = commentOpen ? 1 : 2;
      if (!depth && *kind == 0) {
        *kind = k;
        *position = i;
        return;
      }
      if (depth < 64) nestKinds[depth] = k;
      depth++;
      i += commentOpen ? 4 : 1;
      continue;
    } else if ((u == '}' && want == 2) || (commentClose && want == 1) || (depth > 64 && (u == '}' || commentClose))) {
      if (!depth) {
        *position = i;
        return;
      }
      depth--;
      i += u == '}' ? 1 : 4;
      continue;
    }
    i += step;
  }
  *kind = 0;
}

int baseDetermineFunction(ZuScannerW* scanner, ZuTokenW* token, EscapeFunctionType* function) {
  scanner->getToken(*token, Scanner::SearchNormal);
  if (token->type == Scanner::KindEnd) return syntaxError(BASE_MSG_ESC_NO_FUNCTION);
  // The longest name in the table, SECONDS_SINCE_MIDNIGHT, has 22 units. An unknown name returns 0
  // and leaves *function as it was; only a missing name is an error.
  if (token->length > 22 || !token->length) return 0;
  unsigned short first = token->data[0];
  if (first >= 'a' && first <= 'y') first = static_cast<unsigned short>(first - 32);
  if (first < 'A' || first > 'Y') return 0;
  const int letter = first - 'A';
  int lo = kIndex.first[letter], hi = kIndex.last[letter];
  if (lo > hi) return 0;
  ZuSubStringUpperW upper{token, {}, token->length, 0};
  if (lo == hi) {
    if (upper.isEqualUpper(kIndex.names[lo], kIndex.lengths[lo])) *function = static_cast<EscapeFunctionType>(kFunctions[lo].id);
    return 0;
  }
  while (lo <= hi) {
    // LOCATE has two rows, 37 and 38. Among L's rows the first probe is (34 + 41) / 2 = 37, so id
    // 10 is the one found; adding or removing a row under L can change that.
    const int mid = (lo + hi) / 2;
    const int cmp = upper.compareUpper(kIndex.names[mid], kIndex.lengths[mid]);
    if (cmp == 0) {
      *function = static_cast<EscapeFunctionType>(kFunctions[mid].id);
      return 0;
    }
    if (cmp < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return 0;
}

// ---- the pass ----

namespace {

// The escapes from the first one (at pos of the unread text) on, and the
// text closed up behind the output.
int expandAll(BaseConnection* c, ZuReplaceStringW& r, ZUSIZE_T pos, uint16_t kind, ZUSIZE_T maxPasses,
              unsigned int nativeSql, uint16_t* markerCount, unsigned int* returnValueFlag, unsigned int* callKind) {
  for (ZUSIZE_T passes = 0; kind; passes++) {
    if (passes >= maxPasses) {
      addOdbcError(BASE_ERR_GENERAL)->appendText(reinterpret_cast<const unsigned short*>(u" Escape expansion does not end"));
      return 1;
    }
    if (expandOne(c, r, pos, kind, nativeSql, returnValueFlag, callKind)) return 1;
    pos = 0;
    kind = 0;
    // Each marker is counted once: the scan stops at the next escape, and expandOne moves the text
    // in front of it to the output, out of reach of later scans.
    baseScanForEscape(r.data, r.length, c->quoteChars, markerCount, &pos, &kind);
  }
  // The rest closed up behind the output. The block is given back only
  // when a quarter of it would stay unused: shrinking copies or remaps it,
  // and the statement text is dropped soon anyway.
  ZuStringW* t = r.target;
  // Detached first, because the text is closed up by hand from here on and r must have no more to
  // do with it.
  r.target = nullptr;
  const ZUSIZE_T total = r.writePos + r.length;
  if (r.writePos != r.readPos && r.length)
    memmove(t->data + r.writePos, t->data + r.readPos, static_cast<size_t>(r.length) * 2);
  t->length = total;
  // With a capacity of 1000, a text of 700 leaves 300 unused, more than 250, and the block shrinks
  // to 701; a text of 800 keeps it.
  if (t->capacity - total > t->capacity / 4) {
    unsigned short* shrunk = static_cast<unsigned short*>(ramRealloc(t->data, (static_cast<size_t>(total) + 1) * 2));
    if (shrunk) {
      t->data = shrunk;
      t->capacity = total + 1;
    } else {
      // The text stays good in the larger block.
      ramAddMemoryError();
    }
  }
  return 0;
}

}  // namespace

// Moves the output from mark on to directly in front of the unread text. With mark 10, writePos 16
// and readPos 50, the 6 units go to 44 to 49, writePos becomes 10 and readPos 44. No room is
// needed, but source and target may overlap, hence memmove.
void baseGiveBack(ZuReplaceStringW* r, ZUSIZE_T mark) {
  if (r->writePos <= mark) return;
  const ZUSIZE_T n = r->writePos - mark;
  unsigned short* d = r->target->data;
  memmove(d + r->readPos - n, d + mark, static_cast<size_t>(n) * 2);
  r->writePos = mark;
  r->readPos -= n;
  r->data = d + r->readPos;
  r->length += n;
}

// Ensures a gap of at least n units and may move the block, so pointers into it must be fetched
// again afterwards. Growing by half the text as well keeps repeated calls from copying it each
// time: n = 100 with 1000 units in use widens the gap by 1112.
int baseReserve(ZuReplaceStringW* r, ZUSIZE_T n) {
  if (r->readPos - r->writePos >= n) return 0;
  ZuStringW* t = r->target;
  const ZUSIZE_T total = r->readPos + r->length;
  const ZUSIZE_T grow = n + 512 + total / 2;
  // The length has to cover the unread text behind the gap as well when ensure enlarges the block.
  t->length = total;
  if (t->ensure(total + grow + 1)) return 1;
  memmove(t->data + r->readPos + grow, t->data + r->readPos, static_cast<size_t>(r->length) * 2);
  r->readPos += grow;
  r->data = t->data + r->readPos;
  return 0;
}

// Returns 0 with the statement untouched if it holds no escape. The two flags are reset here,
// while markerCount is added to and must be set by the caller.
int baseExpandEscapesW(BaseConnection* c, BaseInStringW* sql, unsigned int nativeSql, uint16_t* markerCount,
                       unsigned int* returnValueFlag, unsigned int* callKind) {
  if (returnValueFlag) *returnValueFlag = 0;
  if (callKind) *callKind = 0;
  ZUSIZE_T pos = 0;
  uint16_t kind = 0;
  // Read in place until the first escape.
  baseScanForEscape(sql->data, sql->length, c->quoteChars, markerCount, &pos, &kind);
  if (!kind) return 0;
  // A hook that writes an escape back would be read again for ever.
  const ZUSIZE_T maxPasses = sql->length + 64;
  const ZUSIZE_T length = sql->length;
  // One block for the output and the unread text, the unread text read
  // from the caller's buffer once into its place behind room for the
  // first replacements; owned text is worked on where it is.
  if (sql->isCallersText()) {
    const ZUSIZE_T room = length / 8 + 512;
    unsigned short* block = static_cast<unsigned short*>(ramMalloc((static_cast<size_t>(length) + room + 1) * 2));
    if (!block) {
      ramAddMemoryError();
      return 1;
    }
    // Copied before sql takes the block over, since sql->data still points to the caller's text
    // until then.
    memcpy(block + room, sql->data, static_cast<size_t>(length) * 2);
    block[room + length] = 0;
    sql->initializeTakeBuffer(block, length + room + 1, length);
    ZuReplaceStringW r(sql);
    // The text lies behind the room, so reading must start there, and the whole room is the first
    // gap. pos counts from the start of the unread text and stays valid; expandAll sets the final
    // length.
    r.readPos = room;
    r.data = block + room;
    return expandAll(c, r, pos, kind, maxPasses, nativeSql, markerCount, returnValueFlag, callKind);
  }
  ZuReplaceStringW r(sql);
  return expandAll(c, r, pos, kind, maxPasses, nativeSql, markerCount, returnValueFlag, callKind);
}

int baseCopyEscapeArgument(ZuReplaceStringW* out, ZUSIZE_T* argLength, uint16_t index, uint16_t flags) {
  return copyArgumentT(*out, argLength, index, flags);
}

// Here argLength counts bytes, as the unit is an unsigned char.
int baseCopyEscapeArgument(ZuReplaceString* out, ZUSIZE_T* argLength, uint16_t index, uint16_t flags) {
  return copyArgumentT(*out, argLength, index, flags);
}
