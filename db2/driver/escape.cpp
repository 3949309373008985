// ODBC escapes in DB2's syntax: date, time and timestamp literals, calls,
// the escape character, binary literals and the scalar functions with the
// forms each server class knows.
#include <cstring>
#include <string>

#include "baseerr.h"
#include "baseescape.h"
#include "db2connection.h"
#include "db2escape.h"
#include "zuchar.h"
#include "zuscanner.h"

namespace {

// The framework's function numbers.
enum : int32_t {
  // Only FN_ASCII has an explicit number and the rest count on from it, so a name inserted or
  // removed shifts all the later ones away from the framework's numbers.
  FN_ASCII = 1, FN_CHAR, FN_CONCAT, FN_DIFFERENCE, FN_INSERT, FN_LCASE, FN_LEFT, FN_LTRIM, FN_LENGTH, FN_LOCATE,
  FN_REPEAT, FN_REPLACE, FN_RIGHT, FN_RTRIM, FN_SOUNDEX, FN_SPACE, FN_SUBSTRING, FN_UCASE, FN_ABS, FN_ACOS, FN_ASIN,
  FN_ATAN, FN_ATAN2, FN_CEILING, FN_COS, FN_COT, FN_DEGREES, FN_EXP, FN_FLOOR, FN_LOG, FN_LOG10, FN_MOD, FN_PI,
  FN_POWER, FN_RADIANS, FN_RAND, FN_ROUND, FN_SIGN, FN_SIN, FN_SQRT, FN_TAN, FN_TRUNCATE, FN_CURDATE, FN_CURTIME,
  FN_DAYNAME, FN_DAYOFMONTH, FN_DAYOFWEEK, FN_DAYOFYEAR, FN_HOUR, FN_MINUTE, FN_MONTH, FN_MONTHNAME, FN_NOW,
  FN_QUARTER, FN_SECOND, FN_TIMESTAMPADD, FN_TIMESTAMPDIFF, FN_WEEK, FN_YEAR, FN_EXTRACT, FN_USER, FN_DATABASE,
  FN_IFNULL, FN_CONVERT, FN_SECONDS_SINCE_MIDNIGHT, FN_JULIAN_DAY, FN_LOCATE_2, FN_BIT_LENGTH, FN_CHAR_LENGTH,
  FN_CHARACTER_LENGTH, FN_OCTET_LENGTH, FN_POSITION, FN_CURRENT_DATE, FN_CURRENT_TIME, FN_CURRENT_TIMESTAMP
};
// Pins three points of the sequence; a name added or dropped ahead of the last one stops the
// build.
static_assert(int{FN_UCASE} == int{BASE_FN_UCASE} && int{FN_LOCATE_2} == int{BASE_FN_LOCATE_2} && FN_CURRENT_TIMESTAMP == 75,
              "function numbers");

// A form is a template: "$1" to "$4" copy that argument as written, "$*"
// the whole argument text; the rest is written as it stands. Null: no
// form. "!" marks the forms built in code.
struct FunctionForms {
  int32_t function;
  const char* forms[4];  // database named, z/OS, iSeries, other servers
};
// expandFunction recognises this mark by its address, not its text. A row has to name kSpecial
// itself; a separate "!" literal could be taken for a template and written out.
const char kSpecial[] = "!";
// A function without a row, such as FN_JULIAN_DAY, has no form on any server. Two forms worked
// through: INSERT('abcdef', 3, 2, 'XY') on iSeries joins SUBSTR from 1 for 3-1, 'XY' and SUBSTR
// from 3+2, giving 'abXYef'. RIGHT('abcdef', 2) starts at 6+1-(2) = 5 and gives 'ef'; the
// parentheses keep a count such as 1+1 together behind the minus sign.
const FunctionForms kForms[] = {
    {FN_ASCII, {"ASCII$*", nullptr, nullptr, nullptr}},
    {FN_DIFFERENCE, {"DIFFERENCE$*", nullptr, nullptr, nullptr}},
    {FN_SOUNDEX, {"SOUNDEX$*", nullptr, nullptr, nullptr}},
    {FN_ATAN2, {"ATAN2$*", nullptr, nullptr, nullptr}},
    {FN_MONTHNAME, {"MONTHNAME$*", nullptr, nullptr, nullptr}},
    {FN_CHAR, {"CHR$*", nullptr, nullptr, nullptr}},
    {FN_INSERT, {"INSERT$*", "INSERT$*", "SUBSTR($1, 1, $2-1) CONCAT $4 CONCAT SUBSTR($1, $2+$3)", nullptr}},
    {FN_LCASE, {"LCASE$*", "LCASE$*", "LCASE$*", "LCASE$*"}},
    {FN_LENGTH, {"LENGTH$*", "LENGTH$*", "LENGTH$*", "LENGTH$*"}},
    {FN_SUBSTRING, {"SUBSTR$*", "SUBSTR$*", "SUBSTR$*", "SUBSTR$*"}},
    {FN_LEFT, {"SUBSTR($1, 1,$2)", "SUBSTR($1, 1,$2)", "SUBSTR($1, 1,$2)", "SUBSTR($1, 1,$2)"}},
    {FN_RIGHT,
     {"SUBSTR($1, LENGTH($1) +1-($2))", "SUBSTR($1, LENGTH($1) +1-($2))", "SUBSTR($1, LENGTH($1) +1-($2))",
      "SUBSTR($1, LENGTH($1) +1-($2))"}},
    {FN_LTRIM, {"LTRIM$*", "STRIP($1, LEADING)", "STRIP($1, LEADING)", "STRIP($1, LEADING)"}},
    {FN_RTRIM, {"RTRIM$*", "STRIP($1, TRAILING)", "STRIP($1, TRAILING)", "STRIP($1, TRAILING)"}},
    {FN_LOCATE, {"LOCATE$*", "LOCATE$*", nullptr, nullptr}},
    {FN_LOCATE_2, {"LOCATE$*", "LOCATE$*", nullptr, nullptr}},
    {FN_REPLACE, {"REPLACE$*", "REPLACE$*", nullptr, nullptr}},
    {FN_SPACE, {"SPACE$*", "SPACE$*", nullptr, nullptr}},
    {FN_CEILING, {"CEILING$*", "CEILING$*", nullptr, nullptr}},
    {FN_MOD, {"MOD$*", "MOD$*", nullptr, nullptr}},
    {FN_RADIANS, {"RADIANS$*", "RADIANS$*", nullptr, nullptr}},
    {FN_RAND, {"RAND$*", "RAND$*", nullptr, nullptr}},
    {FN_ROUND, {"ROUND$*", "ROUND$*", nullptr, nullptr}},
    {FN_SIGN, {"SIGN$*", "SIGN$*", nullptr, nullptr}},
    {FN_TRUNCATE, {"TRUNCATE$*", "TRUNCATE$*", nullptr, nullptr}},
    {FN_REPEAT, {"REPEAT$*", "REPEAT$*", "$1", nullptr}},
    {FN_UCASE, {"UCASE$*", "UCASE$*", "TRANSLATE$*", nullptr}},
    {FN_ABS, {"ABS$*", "ABS$*", "ABS$*", nullptr}},
    {FN_ACOS, {"ACOS$*", "ACOS$*", "ACOS$*", nullptr}},
    {FN_ASIN, {"ASIN$*", "ASIN$*", "ASIN$*", nullptr}},
    {FN_ATAN, {"ATAN$*", "ATAN$*", "ATAN$*", nullptr}},
    {FN_COS, {"COS$*", "COS$*", "COS$*", nullptr}},
    {FN_DEGREES, {"DEGREES$*", "DEGREES$*", "DEGREES$*", nullptr}},
    {FN_EXP, {"EXP$*", "EXP$*", "EXP$*", nullptr}},
    {FN_FLOOR, {"FLOOR$*", "FLOOR$*", "FLOOR$*", nullptr}},
    {FN_POWER, {"POWER$*", "POWER$*", "POWER$*", nullptr}},
    {FN_SIN, {"SIN$*", "SIN$*", "SIN$*", nullptr}},
    {FN_SQRT, {"SQRT$*", "SQRT$*", "SQRT$*", nullptr}},
    {FN_TAN, {"TAN$*", "TAN$*", "TAN$*", nullptr}},
    {FN_DAYOFYEAR, {"DAYOFYEAR$*", "DAYOFYEAR$*", "DAYOFYEAR$*", nullptr}},
    {FN_COT, {"COT$*", nullptr, "COT$*", nullptr}},
    {FN_LOG, {"LOG$*", "LOG$*", "LN$*", nullptr}},
    {FN_LOG10, {"LOG10$*", "LOG10$*", "LOG$*", nullptr}},
    {FN_PI, {"3.14159265359", "3.14159265359", "3.14159265359", "3.14159265359"}},
    {FN_CURDATE, {"CURRENT DATE", "CURRENT DATE", "CURRENT DATE", "CURRENT DATE"}},
    {FN_CURRENT_DATE, {"CURRENT DATE", "CURRENT DATE", "CURRENT DATE", "CURRENT DATE"}},
    {FN_CURTIME, {"CURRENT TIME", "CURRENT TIME", "CURRENT TIME", "CURRENT TIME"}},
    {FN_NOW, {"CURRENT TIMESTAMP", "CURRENT TIMESTAMP", "CURRENT TIMESTAMP", "CURRENT TIMESTAMP"}},
    {FN_DAYNAME, {"SYSFUN.DAYNAME(TIMESTAMP(SYSFUN.TIMESTAMP_ISO($1)))", nullptr, nullptr, nullptr}},
    {FN_DAYOFMONTH, {"DAY(DATE($1))", "DAY($1)", "DAY($1)", "DAY($1)"}},
    {FN_DAYOFWEEK, {"SYSFUN.DAYOFWEEK(TIMESTAMP(SYSFUN.TIMESTAMP_ISO($1)))", "DAYOFWEEK$*", "DAYOFWEEK$*", nullptr}},
    {FN_HOUR, {"HOUR($1)", "HOUR($1)", "HOUR($1)", "HOUR($1)"}},
    {FN_MINUTE, {"MINUTE($1)", "MINUTE($1)", "MINUTE($1)", "MINUTE($1)"}},
    {FN_SECOND, {"SECOND($1)", "SECOND($1)", "SECOND($1)", "SECOND($1)"}},
    {FN_MONTH, {"MONTH($1)", "MONTH($1)", "MONTH($1)", "MONTH($1)"}},
    {FN_YEAR, {"YEAR($1)", "YEAR($1)", "YEAR($1)", "YEAR($1)"}},
    // Months 1-3 give 1, ..., 10-12 give 4, in integer arithmetic.
    {FN_QUARTER, {"QUARTER$*", "QUARTER$*", "((MONTH($1)+2)/3)", "((MONTH($1)+2)/3)"}},
    {FN_WEEK, {nullptr, nullptr, "WEEK$*", nullptr}},
    {FN_TIMESTAMPADD, {kSpecial, nullptr, kSpecial, nullptr}},
    {FN_TIMESTAMPDIFF, {nullptr, nullptr, kSpecial, nullptr}},
    {FN_USER, {"USER", "USER", "USER", "USER"}},
    {FN_DATABASE, {"CURRENT SERVER", "CURRENT SQLID", "CURRENT SERVER", "CURRENT SERVER"}},
    {FN_IFNULL, {"VALUE$*", "VALUE$*", "VALUE$*", "VALUE$*"}},
    {FN_CONVERT, {kSpecial, kSpecial, kSpecial, kSpecial}},
    {FN_CONCAT, {"$1 || $2", "$1 || $2", "$1 || $2", "$1 || $2"}},
};

// Returns 1, the failure value of the expanders, so that they can return this call directly.
int noForm() {
  addOdbcError(DB2_ERR_NO_ESCAPE_FORM, DB2_MSG_NO_ESCAPE_FORM);
  return 1;
}

// A ZuReplaceString has two sides: concat appends to the target text at writePos, while data and
// length describe the unread source, which advance moves past.
int put(ZuReplaceString* out, const char* text) {
  return out->concat(reinterpret_cast<const unsigned char*>(text), static_cast<ZUSIZE_T>(strlen(text)));
}

// Space and the range from tab to carriage return, whatever the locale.
inline bool isBlank(unsigned char u) { return u == ' ' || (u >= 0x09 && u <= 0x0D); }

// Writes a template (see FunctionForms). An argument is taken from the
// unread text at its last use in the template; once every argument a form
// uses is taken, only the list's punctuation may be left.
int expandTemplate(ZuReplaceString* out, ZUSIZE_T* argLength, const char* form) {
  bool takesArguments = false;
  for (const char* p = form; *p;) {
    const char* dollar = strchr(p, '$');
    const size_t n = dollar ? static_cast<size_t>(dollar - p) : strlen(p);
    if (n && out->concat(reinterpret_cast<const unsigned char*>(p), static_cast<ZUSIZE_T>(n))) return 1;
    if (!dollar) break;
    const char which = dollar[1];
    p = dollar + 2;
    if (which == '*') {
      // "$*" takes the list with its parentheses, so "ASCII$*" and ('a') give ASCII('a'). The
      // length is capped to the unread text, and *argLength shrinks in step with advance so that
      // the two stay in agreement.
      const ZUSIZE_T all = *argLength < out->length ? *argLength : out->length;
      if (out->concat(out->data, all)) return 1;
      out->advance(all);
      *argLength -= all;
      continue;
    }
    takesArguments = true;
    const char again[3] = {'$', which, 0};
    // Looks ahead in the rest of the form for the same argument. In "SUBSTR($1, LENGTH($1)
    // +1-($2))" the first $1 is copied with BASE_ARG_KEEP, since the second still needs it; the
    // second $1 and the $2 are last uses and take their text away.
    const uint16_t flags = strstr(p, again) ? BASE_ARG_KEEP : 0;
    if (baseCopyEscapeArgument(out, argLength, static_cast<uint16_t>(which - '0'), flags)) return 1;
  }
  // Forms without numbered arguments skip the check for leftovers: "$*" has just consumed the
  // whole text, and constants such as CURRENT DATE use none of it.
  if (!takesArguments) return 0;
  const ZUSIZE_T rest = *argLength < out->length ? *argLength : out->length;
  for (ZUSIZE_T i = 0; i < rest; i++) {
    const unsigned char u = out->data[i];
    // This is where surplus arguments are refused: "$1 || $2" with the list (a, b, c) leaves the c
    // behind, which is not punctuation.
    if (!isBlank(u) && u != '(' && u != ')' && u != ',') {
      addOdbcError(BASE_ERR_SYNTAX, BASE_MSG_ESC_EXTRA_TEXT);
      return 1;
    }
  }
  out->advance(rest);
  *argLength -= rest;
  return 0;
}

// The unread text's tokens: the list's "(" read, then its top-level
// tokens with parenthesised groups as one.
struct ListScanner {
  ZuScanner scanner;
  ZuToken token;
  ListScanner(ZuReplaceString* out, ZUSIZE_T argLength) {
    scanner.setScanString(out->data, argLength < out->length ? argLength : out->length, out->cpType);
    scanner.getToken(token, ZuScanner::SearchNormal);
    // Grouping is switched on only after the opening parenthesis has been read; earlier, it would
    // turn the whole list into one token. From here on a comma inside a nested call is not seen as
    // a separator of this list.
    scanner.options |= ZuScanner::GroupParens;
  }
  uint32_t next() { return scanner.getToken(token, ZuScanner::SearchNormal), token.type; }
};

// CONVERT(value, type): the DB2 function of the type token, or null.
const char* convertFunction(const ZuToken& type) {
  static const struct {
    const char* name;
    const char* function;
  } kTypes[] = {{"SQL_CHAR", "CHAR"},          {"SQL_DATE", "DATE"},       {"SQL_TYPE_DATE", "DATE"},
                {"SQL_DECIMAL", "DECIMAL"},    {"SQL_NUMERIC", "DECIMAL"}, {"SQL_DOUBLE", "FLOAT"},
                {"SQL_REAL", "FLOAT"},         {"SQL_FLOAT", "FLOAT"},     {"SQL_INTEGER", "INTEGER"},
                {"SQL_TIME", "TIME"},          {"SQL_TYPE_TIME", "TIME"},  {"SQL_TIMESTAMP", "TIMESTAMP"},
                {"SQL_TYPE_TIMESTAMP", "TIMESTAMP"}};
  if (type.type != ZuScanner::KindWord && type.type != ZuScanner::KindName) return nullptr;
  // A type outside the table, such as SQL_VARCHAR, yields null, and expandConvert reports it as an
  // error.
  for (const auto& t : kTypes)
    if (baseIsKeyword(type.data, type.length, t.name)) return t.function;
  return nullptr;
}

// Works in two passes, because the function's name has to be written before the value but depends
// on the argument after it. The list scanner only looks ahead; the copy calls that follow consume
// the text. CONVERT(x, SQL_INTEGER) becomes INTEGER(x).
int expandConvert(ZuReplaceString* out, ZUSIZE_T* argLength) {
  ListScanner list(out, *argLength);
  uint32_t type = list.next();
  while (type != ZuScanner::KindEnd && type != ',' && type != ')') type = list.next();
  ZuToken token;
  if (type == ',') {
    // Here type stays ',' to record that a second argument was announced, while token holds what
    // follows the comma.
    list.next();
    token = list.token;
  }
  const char* function = type == ',' ? convertFunction(token) : nullptr;
  if (!function) {
    ZuError* e = addOdbcError(BASE_ERR_SYNTAX, DB2_MSG_CONVERT_TYPE);
    if (e) {
      // The message quotes the offending type, or an empty name when there is none, as in
      // CONVERT(x) or CONVERT(x,).
      const bool named = type == ',' && token.type != ZuScanner::KindEnd && token.type != ')';
      ZuSubString name(named ? token.data : reinterpret_cast<const unsigned char*>(""), named ? token.length : 0);
      *e << name;
    }
    return 1;
  }
  // The type is dropped first, so that only punctuation remains once $1 is taken and
  // expandTemplate's check for leftovers passes.
  if (baseCopyEscapeArgument(out, argLength, 2, BASE_ARG_SKIP)) return 1;
  std::string form(function);
  form += "($1)";
  return expandTemplate(out, argLength, form.c_str());
}

// TIMESTAMPADD(interval, count, timestamp) on servers named by database and
// on iSeries.
int expandTimestampAdd(ZuReplaceString* out, ZUSIZE_T* argLength, bool iseries) {
  const char* unit;
  // Each code selects a DB2 duration, with weeks and quarters expressed in days and months: a
  // quarter with the count 2 becomes (2 * 3) MONTHS.
  switch (translateTimeInterval(out)) {
    case 1: unit = "($2) MICROSECONDS "; break;
    case 2: unit = "($2) SECONDS "; break;
    case 4: unit = "($2) MINUTES "; break;
    case 8: unit = "($2) HOURS "; break;
    case 16: unit = "($2) DAYS "; break;
    case 32: unit = "($2 * 7) DAYS "; break;
    case 64: unit = "($2) MONTHS "; break;
    case 128: unit = "($2 * 3) MONTHS "; break;
    case 256: unit = "($2) YEARS "; break;
    default: return noForm();
  }
  // translateTimeInterval only looked at the interval, so it is still in the text and has to be
  // removed. The arguments left keep their numbers, 2 for the count and 3 for the timestamp.
  if (baseCopyEscapeArgument(out, argLength, 1, BASE_ARG_SKIP)) return 1;
  // For five days this writes TIMESTAMP(SYSFUN.TIMESTAMP_ISO(ts) + (5) DAYS ). The temporary
  // string lives until the call returns, so its c_str() stays valid.
  if (!iseries) return expandTemplate(out, argLength, (std::string("TIMESTAMP(SYSFUN.TIMESTAMP_ISO($3) + ") + unit + ") ").c_str());
  if (put(out, "TIMESTAMP(")) return 1;
  // An offset stays good if the copy below moves the target's data; a pointer taken here would
  // not.
  const ZUSIZE_T start = out->writePos;
  if (baseCopyEscapeArgument(out, argLength, 3, 0)) return 1;
  // A date literal has no time part to add to.
  const unsigned char* a3 = out->target->data + start;
  // The argument is copied as written, so a date literal still shows its {d form here. {d
  // '2024-01-31'} plus five days becomes TIMESTAMP( {d '2024-01-31'},TIME('00:00:00')) + (5) DAYS.
  if (out->writePos - start >= 3 && a3[0] == ' ' && a3[1] == '{' && (a3[2] == 'd' || a3[2] == 'D') &&
      put(out, ",TIME('00:00:00')"))
    return 1;
  return expandTemplate(out, argLength, (std::string(") + ") + unit).c_str());
}

// TIMESTAMPDIFF(interval, start, end) on iSeries.
int expandTimestampDiff(ZuReplaceString* out, ZUSIZE_T* argLength) {
  const uint16_t code = translateTimeInterval(out);
  if (!code) return noForm();
  if (baseCopyEscapeArgument(out, argLength, 1, BASE_ARG_SKIP)) return 1;
  // The interval code is itself the first argument of DB2's function, so days give
  // TIMESTAMPDIFF(16, ...). $3 stands before $2 because the difference is end minus start.
  const std::string form = "TIMESTAMPDIFF(" + std::to_string(code) +
                           ", CAST((CAST($3 AS TIMESTAMP)-CAST($2 AS TIMESTAMP)) AS VARCHAR(26)))";
  return expandTemplate(out, argLength, form.c_str());
}

int expandFunction(DB2Connection* c, ZuReplaceString* out, ZUSIZE_T argLength, int32_t function) {
  const FunctionForms* row = nullptr;
  // The loop runs on after a match, so the last matching row would win; each function must keep to
  // a single row.
  for (const FunctionForms& f : kForms)
    if (f.function == function) row = &f;
  if (!row) return noForm();
  const DrdaCommunication& comm = c->comm;
  const bool zos = comm.serverClass == DRDA_CLASS_ZOS, iseries = comm.serverClass == DRDA_CLASS_ISERIES;
  // The first column that holds and has a form.
  const bool holds[4] = {comm.databaseNameGiven != 0, zos, iseries, !zos && !iseries};
  // On iSeries with a database named, ASCII takes the first column, while WEEK is null there and
  // falls through to the iSeries column. With no database named, ASCII has no form at all.
  int column = -1;
  for (int k = 0; k < 4 && column < 0; k++)
    if (holds[k] && row->forms[k]) column = k;
  if (column < 0) return noForm();
  const char* form = row->forms[column];
  if (form != kSpecial) return expandTemplate(out, &argLength, form);
  switch (function) {
    case FN_CONVERT:
      return expandConvert(out, &argLength);
    case FN_TIMESTAMPADD:
      // Tests the column chosen, not the server class: an iSeries connection with a database named
      // matches column 0 first and gets the SYSFUN form.
      return expandTimestampAdd(out, &argLength, column == 2);
    default:
      // TIMESTAMPDIFF is the only special form that reaches this case; a new one needs a case of
      // its own. It is refused only when both numbers are low, so version 5 with release 20
      // passes.
      if (comm.serverRelease < 20 && comm.serverVersion < 6) return noForm();
      return expandTimestampDiff(out, &argLength);
  }
}

// Literals: the content without its quotes, checked by the framework.
int expandLiteral(ZuReplaceString* out, ZUSIZE_T n, EscapeType kind) {
  const unsigned char* t = out->data;
  // The shortest complete contents: yyyy-mm-dd is 10 characters, hh:mm:ss is 8, and both with a
  // separator are 19. The fixed offsets used below rely on this check.
  const ZUSIZE_T need = kind == BASE_ESC_DATE ? 10 : kind == BASE_ESC_TIME ? 8 : 19;
  if (n < need || out->length < n) {
    addOdbcError(BASE_ERR_SYNTAX, kind == BASE_ESC_DATE   ? BASE_MSG_ESC_DATE
                                  : kind == BASE_ESC_TIME ? BASE_MSG_ESC_TIME
                                                          : BASE_MSG_ESC_TIMESTAMP);
    return 1;
  }
  // The longest result is a timestamp of 28 characters with its quotes, plus a closing parenthesis
  // and the terminator, 30 in all.
  char text[48];
  size_t w = 0;
  auto copy = [&](ZUSIZE_T at, ZUSIZE_T count) {
    for (ZUSIZE_T i = 0; i < count; i++) text[w++] = static_cast<char>(t[at + i]);
  };
  // The separators in the source are stepped over and replaced, so 13:45:07 comes out as 13.45.07.
  auto time = [&](ZUSIZE_T at) {
    copy(at, 2);
    text[w++] = '.';
    copy(at + 3, 2);
    text[w++] = '.';
    copy(at + 6, 2);
  };
  auto date = [&]() {
    copy(0, 4);
    text[w++] = '-';
    copy(5, 2);
    text[w++] = '-';
    copy(8, 2);
  };
  const bool wrap = canDateTimeFunctionBeAdded(out) != 0;
  // Read before anything is written: writing may move the unread text.
  text[w++] = '\'';
  if (kind == BASE_ESC_TIME) {
    time(0);
  } else {
    date();
    if (kind == BASE_ESC_TIMESTAMP) {
      text[w++] = '-';
      time(11);
      text[w++] = '.';
      // At most six digits of the fraction, padded to six.
      ZUSIZE_T digits = n >= 20 ? n - 20 : 0;
      // The fraction starts at offset 20, behind the point. For 2024-01-31 13:45:07.5 the length
      // is 21, so one digit is copied and five zeros follow: '2024-01-31-13.45.07.500000'. Longer
      // fractions are cut, not rounded, and a missing one becomes six zeros.
      if (digits > 6) digits = 6;
      copy(20, digits);
      for (ZUSIZE_T i = digits; i < 6; i++) text[w++] = '0';
    }
  }
  text[w++] = '\'';
  if (wrap) text[w++] = ')';
  text[w] = 0;
  const char* function = kind == BASE_ESC_DATE ? "DATE(" : kind == BASE_ESC_TIME ? "TIME(" : "TIMESTAMP(";
  // The text was collected in a local array first, so nothing reads the source once writing
  // starts; only its length is still needed for advance.
  if ((wrap && put(out, function)) || put(out, text)) return 1;
  out->advance(n);
  return 0;
}

}  // namespace

// Judges by the first word of the target text written so far, past blanks and opening parentheses.
// "(SELECT" allows the function; INSERT does not, so its literals stay bare, even in a later
// subselect. No target or no word yet also gives 0.
int canDateTimeFunctionBeAdded(ZuReplaceString* out) {
  if (!out->target) return 0;
  const unsigned char* t = out->target->data;
  const ZUSIZE_T n = out->writePos;
  ZUSIZE_T i = 0;
  while (i < n && (isBlank(t[i]) || t[i] == '(')) i++;
  ZUSIZE_T end = i;
  while (end < n && ((t[end] >= 'A' && t[end] <= 'Z') || (t[end] >= 'a' && t[end] <= 'z') ||
                     (t[end] >= '0' && t[end] <= '9') || t[end] == '_'))
    end++;
  if (end == i) return 0;
  return baseIsKeyword(t + i, end - i, "INSERT") ? 0 : 1;
}

uint16_t translateTimeInterval(ZuReplaceString* text) {
  static const struct {
    const char* name;
    uint16_t code;
  } kIntervals[] = {{"SQL_TSI_FRAC_SECOND", 1}, {"SQL_TSI_SECOND", 2}, {"SQL_TSI_MINUTE", 4},
                    {"SQL_TSI_HOUR", 8},         {"SQL_TSI_DAY", 16},   {"SQL_TSI_WEEK", 32},
                    {"SQL_TSI_MONTH", 64},       {"SQL_TSI_QUARTER", 128}, {"SQL_TSI_YEAR", 256}};
  ZuScanner sc;
  sc.setScanString(text->data, text->length, text->cpType);
  ZuToken token;
  // The first token is the list's opening parenthesis, the second the interval's name. The scanner
  // works on its own position, so the caller's unread text is not consumed. 0 stands for an
  // unknown interval.
  sc.getToken(token, ZuScanner::SearchNormal);
  sc.getToken(token, ZuScanner::SearchNormal);
  if (token.type != ZuScanner::KindWord && token.type != ZuScanner::KindName) return 0;
  for (const auto& k : kIntervals)
    if (baseIsKeyword(token.data, token.length, k.name)) return k.code;
  return 0;
}

int DB2Connection::expandNativeEscape(ZuReplaceString* out, ZUSIZE_T argLength, EscapeType kind,
                                      EscapeFunctionType function) {
  // Keeps the copies and advances below within the unread text. Kinds that only need a prefix
  // leave the switch by break and share the copy at the end; the others return from their case.
  if (argLength > out->length) argLength = out->length;
  const char* prefix = nullptr;
  switch (kind) {
    case BASE_ESC_TIME:
    case BASE_ESC_DATE:
    case BASE_ESC_TIMESTAMP:
      return expandLiteral(out, argLength, kind);
    case BASE_ESC_FUNCTION:
      return expandFunction(this, out, argLength, function);
    case BASE_ESC_OUTER_JOIN:
      // An outer join needs no rewriting: its content is copied without the escape's braces.
      prefix = "";
      break;
    case BASE_ESC_LIKE_ESCAPE:
      prefix = "ESCAPE ";
      break;
    case BASE_ESC_CALL:
      prefix = "CALL ";
      break;
    case BASE_ESC_RETURN_CALL:
      // The marker for the return value goes behind CALL, so p(?) comes out as CALL ? = p(?).
      prefix = "CALL ? = ";
      break;
    case BASE_ESC_BINARY:
      // out->data is read again after the prefix is written, as writing may move the unread text.
      // The content 0AFF becomes X'0AFF'.
      if (put(out, "X'") || out->concat(out->data, argLength) || put(out, "'")) return 1;
      out->advance(argLength);
      return 0;
    case BASE_ESC_L: {
      // Only the first character is copied, whole even if it takes several bytes, and the rest is
      // dropped by advancing over the full argument. Empty content writes nothing.
      const ZUSIZE_T first = argLength ? zuCharSizeWithin(out->data, argLength, out->cpType) : 0;
      if (first && out->concat(out->data, first)) return 1;
      out->advance(argLength);
      return 0;
    }
    default:
      return noForm();
  }
  if (put(out, prefix) || out->concat(out->data, argLength)) return 1;
  out->advance(argLength);
  return 0;
}
