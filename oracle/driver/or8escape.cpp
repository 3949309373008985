// ODBC escapes in Oracle's syntax: date and time literals as TO_DATE or
// TO_TIMESTAMP, the scalar functions, calls as anonymous blocks, and outer
// joins as "(+)" comma joins for servers without ANSI joins.
#include "or8escape.h"

#include <cstring>

#include "baseerr.h"
#include "or8connection.h"
#include "zuscanner.h"

namespace {

// Servers from this version on read ANSI joins and TIMESTAMP literals.
const uint32_t kVersion9 = 90000;

inline bool isBlank(unsigned short u) { return u == ' ' || (u >= 0x09 && u <= 0x0D); }

bool isWord(const ZuTokenW& t) { return t.type == ZuScannerW::KindWord || t.type == ZuScannerW::KindName; }
bool is(const ZuTokenW& t, const char* keyword) { return isWord(t) && baseIsKeyword(t.data, t.length, keyword); }

int fail(uint16_t odbcError, uint16_t message = 0) {
  if (message)
    addOdbcError(odbcError, message);
  else
    addOdbcError(odbcError);
  return 1;
}

int unsupported() { return fail(BASE_ERR_SYNTAX, BASE_MSG_OJ_FULL); }

// ASCII text into the replacement.
int put(ZuReplaceStringW* out, const char* text, size_t n) {
  unsigned short wide[96];
  while (n) {
    const size_t k = n < 96 ? n : 96;
    for (size_t i = 0; i < k; i++) wide[i] = static_cast<unsigned char>(text[i]);
    if (out->concat(wide, static_cast<ZUSIZE_T>(k))) return 1;
    text += k;
    n -= k;
  }
  return 0;
}
int put(ZuReplaceStringW* out, const char* text) { return put(out, text, strlen(text)); }

// n unread units to the output.
int copyOut(ZuReplaceStringW* out, ZUSIZE_T n) {
  if (n && out->concat(out->data, n)) return 1;
  out->advance(n);
  return 0;
}

// n unread units to the output with each apostrophe doubled: the text
// stays inside the literal it is written into.
int copyQuoted(ZuReplaceStringW* out, ZUSIZE_T n) {
  while (n) {
    ZUSIZE_T run = 0;
    while (run < n && out->data[run] != '\'') run++;
    if (copyOut(out, run)) return 1;
    n -= run;
    if (!n) break;
    static const unsigned short kTwo[2] = {'\'', '\''};
    if (out->concat(kTwo, 2)) return 1;
    out->advance(1);
    n--;
  }
  return 0;
}

// ---- literals ----

int expandLiteral(Or8Connection* c, ZuReplaceStringW* out, ZUSIZE_T n, EscapeType kind) {
  const bool form9i = c->connData->serverVersion >= kVersion9 && c->timestampEscapeMapping != 1;
  const bool time = kind == BASE_ESC_TIME, date = kind == BASE_ESC_DATE;
  const bool todayTime = time && c->timeLiteralCompatibility == 1;
  // The framework has checked the shape: 8, 10, 19 or 21 to 29 units.
  const ZUSIZE_T need = time ? 8 : date ? 10 : 19;
  if (n > out->length) n = out->length;
  if (n < need)
    return fail(BASE_ERR_SYNTAX, time ? BASE_MSG_ESC_TIME : date ? BASE_MSG_ESC_DATE : BASE_MSG_ESC_TIMESTAMP);
  // Read before anything is written: writing may move the unread text.
  const unsigned short* v = out->data;
  char text[160];
  size_t w = 0;
  auto add = [&](const char* s) {
    const size_t k = strlen(s);
    memcpy(text + w, s, k);
    w += k;
  };
  auto copy = [&](ZUSIZE_T at, ZUSIZE_T count) {
    for (ZUSIZE_T i = 0; i < count; i++) text[w++] = static_cast<char>(v[at + i]);
  };
  add(form9i ? "TO_TIMESTAMP(" : "TO_DATE(");
  if (!todayTime) add("'");
  if (!time) {
    copy(0, 4);
    add("-");
    copy(5, 2);
    add("-");
    copy(8, 2);
    if (!date) add(" ");
  }
  if (todayTime) add("TO_CHAR (SYSDATE, 'DD') || '");
  if (!date) {
    const ZUSIZE_T at = time ? 0 : 11;
    copy(at, 2);
    add(":");
    copy(at + 3, 2);
    add(":");
    copy(at + 6, 2);
    const ZUSIZE_T fractionFrom = time ? 9 : 20;
    if (form9i && n > fractionFrom) {
      add(".");
      copy(fractionFrom, n - fractionFrom > 9 ? 9 : n - fractionFrom);
    }
  }
  add("','");
  if (!time) add("YYYY-MM-DD");
  if (kind == BASE_ESC_TIMESTAMP) add(" ");
  if (todayTime) add("DD");
  if (!date) add("HH24:MI:SS");
  if (!date && form9i) add("XFF");
  add("')");
  if (put(out, text, w)) return 1;
  out->advance(n);
  return 0;
}

// ---- scalar functions ----

// The framework's function numbers this file names.
enum : int32_t {
  FN_INSERT = 5, FN_LOCATE = 10, FN_LOG10 = 31, FN_CURDATE = 43, FN_NOW = 53, FN_TIMESTAMPADD = 56,
  FN_TIMESTAMPDIFF = 57, FN_USER = 61, FN_CONVERT = 64, FN_LOCATE_2 = 67
};

// A form: "$1" to "$4" copy that argument as written, "$*" the whole
// argument list; the rest is written as it stands. Null: not supported;
// "!" built in code.
const char kInCode[] = "!";
const char* const kForms[76] = {
    nullptr,
    "ASCII$*",                                           // 1 ASCII
    "CHR$*",                                             // 2 CHAR
    "(($1)||($2))",                                      // 3 CONCAT
    nullptr,                                             // 4 DIFFERENCE
    "(SUBSTR($1,1,($2)-1)||$4||SUBSTR($1,($2)+($3)))",   // 5 INSERT
    "LOWER$*",                                           // 6 LCASE
    "SUBSTR($1,1,$2)",                                   // 7 LEFT
    "LTRIM$*",                                           // 8 LTRIM
    "LENGTH$*",                                          // 9 LENGTH
    kInCode,                                             // 10 LOCATE, three arguments
    "RPAD($1,($2)*LENGTH($1),$1)",                       // 11 REPEAT
    "REPLACE$*",                                         // 12 REPLACE
    "SUBSTR($1,-($2))",                                  // 13 RIGHT
    "RTRIM$*",                                           // 14 RTRIM
    "SOUNDEX$*",                                         // 15 SOUNDEX
    "RPAD(' ',$1)",                                      // 16 SPACE
    "SUBSTR$*",                                          // 17 SUBSTRING
    "UPPER$*",                                           // 18 UCASE
    "ABS$*",                                             // 19 ABS
    nullptr, nullptr, nullptr, nullptr,                  // 20-23 ACOS, ASIN, ATAN, ATAN2
    "CEIL$*",                                            // 24 CEILING
    "COS$*",                                             // 25 COS
    nullptr, nullptr,                                    // 26 COT, 27 DEGREES
    "EXP$*",                                             // 28 EXP
    "FLOOR$*",                                           // 29 FLOOR
    "LN$*",                                              // 30 LOG
    "LOG(10,$1)",                                        // 31 LOG10
    "MOD$*",                                             // 32 MOD
    nullptr,                                             // 33 PI
    "POWER$*",                                           // 34 POWER
    nullptr, nullptr,                                    // 35 RADIANS, 36 RAND
    "ROUND$*",                                           // 37 ROUND
    "SIGN$*",                                            // 38 SIGN
    "SIN$*",                                             // 39 SIN
    "SQRT$*",                                            // 40 SQRT
    "TAN$*",                                             // 41 TAN
    "TRUNC$*",                                           // 42 TRUNCATE
    "TRUNC(SYSDATE,'J')",                                // 43 CURDATE
    nullptr,                                             // 44 CURTIME
    "TO_CHAR($1,'FMDay')",                               // 45 DAYNAME
    "TO_NUMBER(TO_CHAR($1,'DD'))",                       // 46 DAYOFMONTH
    "TO_NUMBER(TO_CHAR($1,'D'))",                        // 47 DAYOFWEEK
    "TO_NUMBER(TO_CHAR($1,'DDD'))",                      // 48 DAYOFYEAR
    "TO_NUMBER(TO_CHAR($1,'HH24'))",                     // 49 HOUR
    "TO_NUMBER(TO_CHAR($1,'MI'))",                       // 50 MINUTE
    "TO_NUMBER(TO_CHAR($1,'MM'))",                       // 51 MONTH
    "TO_CHAR($1,'FMMonth')",                             // 52 MONTHNAME
    "SYSDATE",                                           // 53 NOW
    "TO_NUMBER(TO_CHAR($1,'Q'))",                        // 54 QUARTER
    "TO_NUMBER(TO_CHAR($1,'SS'))",                       // 55 SECOND
    kInCode,                                             // 56 TIMESTAMPADD
    kInCode,                                             // 57 TIMESTAMPDIFF
    "TO_NUMBER(TO_CHAR($1,'WW'))",                       // 58 WEEK
    "TO_NUMBER(TO_CHAR($1,'YYYY'))",                     // 59 YEAR
    nullptr,                                             // 60 EXTRACT
    "USER",                                              // 61 USER
    nullptr,                                             // 62 DATABASE
    "NVL$*",                                             // 63 IFNULL
    kInCode,                                             // 64 CONVERT
    "((TO_NUMBER(TO_CHAR($1,'HH24'))*60+TO_NUMBER(TO_CHAR($1,'MI')))*60+TO_NUMBER(TO_CHAR($1,'SS')))",  // 65
    "TO_NUMBER(TO_CHAR($1,'J'))",                        // 66 JULIAN_DAY
    "INSTR($2,$1)",                                      // 67 LOCATE, two arguments
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};  // 68-75

// Writes a form. An argument is taken from the unread text at its last use
// (earlier uses keep it); once every argument the form names is taken, only
// the list's punctuation may be left of it. A form naming no argument
// leaves the list for the framework to skip.
int expandForm(ZuReplaceStringW* out, ZUSIZE_T* argLength, const char* form) {
  bool takesArguments = false;
  for (const char* p = form; *p;) {
    const char* dollar = strchr(p, '$');
    const size_t n = dollar ? static_cast<size_t>(dollar - p) : strlen(p);
    if (n && put(out, p, n)) return 1;
    if (!dollar) break;
    const char which = dollar[1];
    p = dollar + 2;
    if (which == '*') {
      const ZUSIZE_T all = *argLength < out->length ? *argLength : out->length;
      if (copyOut(out, all)) return 1;
      *argLength -= all;
      continue;
    }
    takesArguments = true;
    const char again[3] = {'$', which, 0};
    const uint16_t flags = strstr(p, again) ? BASE_ARG_KEEP : 0;
    if (baseCopyEscapeArgument(out, argLength, static_cast<uint16_t>(which - '0'), flags)) return 1;
  }
  if (!takesArguments) return 0;
  const ZUSIZE_T rest = *argLength < out->length ? *argLength : out->length;
  for (ZUSIZE_T i = 0; i < rest; i++) {
    const unsigned short u = out->data[i];
    if (!isBlank(u) && u != '(' && u != ')' && u != ',') return fail(BASE_ERR_SYNTAX, BASE_MSG_ESC_EXTRA_TEXT);
  }
  out->advance(rest);
  *argLength -= rest;
  return 0;
}

// The unread argument list's top-level tokens: its "(" read, then groups
// in parentheses and braces taken whole.
struct ListScanner {
  ZuScannerW scanner;
  ZuTokenW token;
  ListScanner(const ZuReplaceStringW* out, ZUSIZE_T argLength) {
    scanner.setScanString(out->data, argLength < out->length ? argLength : out->length);
    scanner.getToken(token, ZuScannerW::SearchNormal);
    scanner.options |= ZuScannerW::GroupParens | ZuScannerW::GroupBraces;
  }
  uint32_t next() {
    scanner.getToken(token, ZuScannerW::SearchNormal);
    return token.type;
  }
  // Moves behind the next top-level comma; false at the list's end.
  bool skipToComma() {
    for (uint32_t t = next(); t != ZuScannerW::KindEnd && t != ')'; t = next())
      if (t == ',') return true;
    return false;
  }
};

int expandLocate(ZuReplaceStringW* out, ZUSIZE_T* argLength) {
  // The framework counts every comma; only a real third argument is written.
  ListScanner list(out, *argLength);
  const bool third = list.skipToComma() && list.skipToComma();
  return expandForm(out, argLength, third ? "INSTR($2,$1,$3)" : "INSTR($2,$1)");
}

int expandConvert(Or8Connection* c, ZuReplaceStringW* out, ZUSIZE_T* argLength) {
  ListScanner list(out, *argLength);
  const bool named = list.skipToComma() && list.next() != ZuScannerW::KindEnd && list.token.type != ')';
  const ZuTokenW type = list.token;
  static const char* const kRefused[] = {"SQL_BINARY", "SQL_VARBINARY", "SQL_LONGVARBINARY", "SQL_TIME",
                                         "SQL_WCHAR",  "SQL_WVARCHAR",  "SQL_WLONGVARCHAR",  "SQL_LONGVARCHAR"};
  bool refused = !named;
  for (const char* name : kRefused) refused = refused || is(type, name);
  if (refused) {
    ZuError* e = addOdbcError(BASE_ERR_SYNTAX, OR8_MSG_CONVERT_TYPE);
    static const unsigned short kNone[1] = {0};
    if (e) *e << ZuSubStringW(named ? type.data : kNone, named ? type.length : 0);
    return 1;
  }
  const char* form = "TO_NUMBER($1)";
  if (is(type, "SQL_DATE") || is(type, "SQL_TIMESTAMP"))
    form = c->connData->serverVersion >= kVersion9 ? "TO_TIMESTAMP($1, 'YYYY-MM-DD HH24:MI:SSXFF')" : "TO_DATE($1)";
  else if (is(type, "SQL_CHAR") || is(type, "SQL_VARCHAR"))
    form = "TO_CHAR($1)";
  if (baseCopyEscapeArgument(out, argLength, 2, BASE_ARG_SKIP)) return 1;
  return expandForm(out, argLength, form);
}

// TIMESTAMPADD(interval, count, timestamp), TIMESTAMPDIFF(interval, start,
// end): only days and months have Oracle arithmetic.
int expandTimestampFunction(Or8Connection* c, ZuReplaceStringW* out, ZUSIZE_T* argLength, bool add) {
  const ZUSIZE_T n = *argLength < out->length ? *argLength : out->length;
  const unsigned short* t = out->data;
  ZUSIZE_T comma = 1;
  while (comma < n && t[comma] != ',') comma++;
  // No interval to read is refused like an unknown one.
  if (comma >= n) return fail(BASE_ERR_SYNTAX);
  static const char kPrefix[] = "SQL_TSI_";
  const ZUSIZE_T prefix = sizeof kPrefix - 1;
  if (comma - 1 < prefix) return fail(BASE_ERR_SYNTAX);
  for (ZUSIZE_T i = 0; i < prefix; i++)
    if (t[1 + i] != static_cast<unsigned char>(kPrefix[i])) return fail(BASE_ERR_SYNTAX);
  const unsigned short* name = t + 1 + prefix;
  const ZUSIZE_T length = comma - 1 - prefix;
  auto equals = [&](const char* s) {
    const ZUSIZE_T k = static_cast<ZUSIZE_T>(strlen(s));
    if (k != length) return false;
    for (ZUSIZE_T i = 0; i < k; i++)
      if (name[i] != static_cast<unsigned char>(s[i])) return false;
    return true;
  };
  const bool day = equals("DAY"), month = equals("MONTH");
  if (!day && !month) {
    static const char* const kKnown[] = {"FRAC_SECOND", "SECOND", "MINUTE", "HOUR", "WEEK", "QUARTER", "YEAR"};
    for (const char* k : kKnown)
      if (equals(k)) return fail(OR8_ERR_INTERVAL_UNSUPPORTED);
    return fail(BASE_ERR_SYNTAX);
  }
  if (baseCopyEscapeArgument(out, argLength, 1, BASE_ARG_SKIP)) return 1;
  if (add) return expandForm(out, argLength, day ? "($3+$2)" : "ADD_MONTHS ($3,$2)");
  const char* form = month ? "TRUNC (MONTHS_BETWEEN ($3,$2))"
                     : c->connData->serverVersion >= kVersion9
                         ? "TRUNC (TO_DATE(TO_CHAR($3,'YYYY-MM-DD'),'YYYY-MM-DD')-"
                           "TO_DATE(TO_CHAR($2,'YYYY-MM-DD'),'YYYY-MM-DD'))"
                         : "TRUNC ($3-$2)";
  return expandForm(out, argLength, form);
}

int expandFunction(Or8Connection* c, ZuReplaceStringW* out, ZUSIZE_T argLength, int32_t function) {
  const char* form = function > 0 && function <= 75 ? kForms[function] : nullptr;
  if (!form) return unsupported();
  if (form != kInCode) return expandForm(out, &argLength, form);
  switch (function) {
    case FN_LOCATE:
      return expandLocate(out, &argLength);
    case FN_CONVERT:
      return expandConvert(c, out, &argLength);
    default:
      return expandTimestampFunction(c, out, &argLength, function == FN_TIMESTAMPADD);
  }
}

// ---- calls ----

int expandCall(ZuReplaceStringW* out, ZUSIZE_T n, bool returnValue) {
  if (n > out->length) n = out->length;
  ZUSIZE_T body = n;
  if (!returnValue && n >= 2) {
    // An empty argument list is dropped: "p()" and "p( )" call p.
    ZUSIZE_T i = n - 2;
    while (i > 0 && isBlank(out->data[i])) i--;
    if (out->data[i] == '(') body = i;
  }
  if (put(out, returnValue ? "BEGIN ? :=" : "BEGIN ") || copyOut(out, body) || put(out, "; END;")) return 1;
  out->advance(n - body);
  return 0;
}

// ---- outer joins ----

const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }

// Where a statement's WHERE clause ends besides a closing parenthesis.
const char16_t kClauseEnds[] = u"GROUP BY\0HAVING\0UNION\0ORDER BY\0FOR UPDATE OF\0FOR UPDATE\0";

bool isJoin(ZuScannerW& sc, ZuTokenW& t) {
  return (is(t, "LEFT") && sc.isEqualCi(t, W(u"LEFT OUTER JOIN"))) ||
         (is(t, "RIGHT") && sc.isEqualCi(t, W(u"RIGHT OUTER JOIN"))) ||
         (is(t, "FULL") && sc.isEqualCi(t, W(u"FULL OUTER JOIN")));
}

bool isComparison(uint32_t type) {
  return type == '=' || type == '>' || type == '<' || type == 0x3E3D || type == 0x3C3D || type == 0x213D ||
         type == 0x3C3E;
}

}  // namespace

int or8MarkJoinCondition(const unsigned short* text, ZUSIZE_T length, BaseJoinTypes join, ZuStringW* out) {
  if (out->initialize(length + 32)) return 1;
  out->length = 0;
  ZuScannerW sc(text, length);
  // A double quote is an ordinary character here.
  sc.quoteChars[0] = 0x27;
  sc.quoteChars[1] = 0;
  sc.quoteChars[2] = 0;
  ZUSIZE_T copied = 0;
  // The operand a mark would follow: the last token that is not ")".
  bool operand = false;
  ZUSIZE_T operandEnd = 0;
  auto mark = [&]() -> int {
    if (!operand) return 0;
    operand = false;
    const int rc = out->concat(text + copied, operandEnd - copied) || out->concat(W(u" (+)"), 4);
    copied = operandEnd;
    return rc;
  };
  ZuTokenW t;
  for (sc.getToken(t); t.type != ZuScannerW::KindEnd; sc.getToken(t)) {
    if (t.type == ')') continue;
    const bool trigger = join == BASE_JOIN_LEFT ? (is(t, "AND") || is(t, "OR")) : isComparison(t.type);
    if (trigger) {
      if (mark()) return 1;
      continue;
    }
    // A marker or an integer is never the outer side.
    operand = t.type != '?' && t.type != ZuScannerW::KindNumber;
    operandEnd = t.position + t.length;
  }
  if (join == BASE_JOIN_LEFT && mark()) return 1;
  return out->concat(text + copied, length - copied);
}

int Or8Connection::processOuterJoinEscape(ZuScannerW& sc, ZuTokenW& joinToken, ZuReplaceStringW* out,
                                          ZUSIZE_T* length, BaseOuterJoinTypes, BaseJoinTypes join,
                                          const unsigned short*, uint16_t) {
  ZuReplaceStringW& r = *out;
  const ZUSIZE_T joinPos = joinToken.position, joinEnd = joinToken.position + joinToken.length;
  // This join's ON: each further join opens a level, each ON closes one.
  sc.options |= ZuScannerW::GroupBraces | ZuScannerW::GroupParens;
  ZUSIZE_T level = 0, onPos = 0, onEnd = 0;
  bool found = false;
  ZuTokenW t;
  for (sc.getToken(t); t.type != ZuScannerW::KindEnd; sc.getToken(t)) {
    if (isJoin(sc, t)) {
      level++;
    } else if (is(t, "ON")) {
      if (!level) {
        found = true;
        onPos = t.position;
        onEnd = t.position + t.length;
        break;
      }
      level--;
    }
  }
  if (!found) return fail(BASE_ERR_SYNTAX, BASE_MSG_OJ_NO_ON);
  const ZUSIZE_T total = *length < r.length ? *length : r.length;
  const ZUSIZE_T start = r.writePos;

  // "left ," and the right table as written.
  if (copyOut(&r, joinPos)) return 1;
  r.advance(joinEnd - joinPos);
  if (put(&r, ",") || copyOut(&r, onPos - joinEnd)) return 1;
  r.advance(onEnd - onPos);
  const ZUSIZE_T tables = r.writePos - start;

  ZuStringW condition;
  const ZUSIZE_T conditionLength = total - onEnd;
  if (or8MarkJoinCondition(r.data, conditionLength, join, &condition)) return 1;
  r.advance(conditionLength);

  // The statement behind the escape: its last WHERE and where that clause
  // ends. What stays unread begins with the escape's closer, which the
  // framework skips afterwards.
  ZuScannerW rest(r.data, r.length);
  rest.options |= ZuScannerW::GroupBraces | ZuScannerW::GroupParens;
  ZUSIZE_T skip = rest.skipWhiteSpace(0);
  if (skip < r.length && r.data[skip] == '}')
    skip++;
  else if (skip + 4 <= r.length && r.data[skip] == '*' && r.data[skip + 1] == ')')
    skip += 4;
  rest.position = skip;
  bool haveWhere = false;
  ZUSIZE_T whereEnd = 0, end = r.length;
  for (rest.getToken(t); t.type != ZuScannerW::KindEnd; rest.getToken(t)) {
    if (t.type == ')' ||
        (isWord(t) && (rest.isInSetCi(t, W(kClauseEnds)) || (clauseKeywords && rest.isInSetCi(t, clauseKeywords))))) {
      end = t.position;
      break;
    }
    if (is(t, "WHERE")) {
      haveWhere = true;
      whereEnd = t.position + t.length;
    }
  }
  // The merged rest is written behind the tables and given back to the
  // unread side, where the framework reads it again.
  const ZUSIZE_T mark = r.writePos;
  int rc;
  if (haveWhere)
    rc = copyOut(&r, whereEnd) || r.concat(condition.data, condition.length) || put(&r, " AND (") ||
         copyOut(&r, end - whereEnd) || put(&r, ")");
  else
    rc = copyOut(&r, end) || put(&r, " WHERE") || r.concat(condition.data, condition.length) || put(&r, " ");
  if (rc) return 1;
  baseGiveBack(&r, mark);
  *length = tables;
  return 0;
}

int Or8Connection::expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                                       EscapeFunctionType function) {
  if (argLength > out->length) argLength = out->length;
  switch (kind) {
    case BASE_ESC_TIME:
    case BASE_ESC_DATE:
    case BASE_ESC_TIMESTAMP:
      return expandLiteral(this, out, argLength, kind);
    case BASE_ESC_FUNCTION:
      return expandFunction(this, out, argLength, function);
    case BASE_ESC_OUTER_JOIN:
      if (connData->serverVersion >= kVersion9) return copyOut(out, argLength);
      return baseProcessOuterJoinEscape(this, out, argLength, BASE_OJ_PLUS);
    case BASE_ESC_LIKE_ESCAPE:
      return put(out, "ESCAPE ") || copyOut(out, argLength);
    case BASE_ESC_CALL:
    case BASE_ESC_RETURN_CALL:
      return expandCall(out, argLength, kind == BASE_ESC_RETURN_CALL);
    case BASE_ESC_BINARY:
      // Literals this long become binary LOB parameters at prepare.
      return put(out, argLength >= 4000 ? "'0x" : "'") || copyQuoted(out, argLength) || put(out, "'");
    default:
      return unsupported();
  }
}
