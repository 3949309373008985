// ODBC escapes in Oracle's syntax through the framework's expansion with
// this connection's hooks: literals under the server version and the two
// literal settings, the scalar functions, calls, and outer joins rewritten
// into the "(+)" form for servers without ANSI joins.
#include <string>
#include <vector>

#include "basesql.h"
#include "or8escape.h"
#include "or8test.h"

namespace {

// Feeds ODBC escape text to the connection's own expansion and compares the Oracle text, or the
// error numbers, with table rows. A row's Server goes into the connection through use(), and
// expand() then runs on that same connection, so use() has to come first wherever the result
// depends on the server. Inside expand() the string is rewritten in place and read back, while
// refusals come out of the shared error list. The join tests do the same with whole statements,
// one test calls the condition marker by itself, and the last goes through SQLNativeSqlW.
struct Server {
  uint32_t version;
  uint32_t timestampMapping;
  uint32_t timeCompatibility;
};
// The d, t and ts literals turn from TO_DATE to TO_TIMESTAMP at version 90000, so k8 lies below
// the change and k9 exactly on it. Both keep the two literal settings at 0.
const Server k8 = {81000, 0, 0};
const Server k9 = {90000, 0, 0};

class EscapeTest : public Or8Test {
 protected:
  void use(const Server& s) {
    conn->connData->serverVersion = s.version;
    conn->timestampEscapeMapping = s.timestampMapping;
    conn->timeLiteralCompatibility = s.timeCompatibility;
  }
  // The expanded text (as SQLNativeSqlW expands), or the error numbers.
  std::string expand(const std::string& sql, int nativeSql = 1) {
    // The count of errors is checked after the expansion, so whatever an earlier call left in the
    // list has to go first.
    errors().clear();
    const std::u16string w = u16(sql.c_str());
    BaseSqlStringW s(W(w), static_cast<SQLINTEGER>(w.size()));
    uint16_t markers = 0;
    unsigned int returnValue = 0, callKind = 0;
    // The three counters are outputs the call requires; these tests compare only the text.
    // nativeSql selects between the expansion for SQLNativeSqlW (1) and the one for a prepare (0).
    const int rc = conn->expandEscapesW(&s, nativeSql, &markers, &returnValue, 0, &callKind);
    // A failure must have recorded at least one error. The result is then built as state id,
    // slash, number, with commas between several, so one error of state 51 and number 6022 reads
    // "error 51/6022".
    if (rc) {
      EXPECT_GT(errors().getCount(), 0u) << sql;
      std::string numbers;
      for (ZUSIZE_T i = 0; i < errors().getCount(); i++)
        numbers += (i ? "," : "") + std::to_string(errors().errorAt(i)->stateId) + "/" +
                   std::to_string(errors().errorAt(i)->number);
      return "error " + numbers;
    }
    // The list holds warnings as well as errors, so a successful expansion that warns fails here
    // too.
    EXPECT_EQ(errors().getCount(), 0u) << sql;
    std::string out;
    for (ZUSIZE_T i = 0; i < s.length; i++) out += static_cast<char>(s.data[i]);
    return out;
  }
};

struct Case {
  const char* sql;
  Server server;
  const char* expected;  // without the blank the framework writes first
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.sql << " @" << c.server.version; }

class EscapeLiterals : public EscapeTest, public ::testing::WithParamInterface<Case> {};
class EscapeFunctions : public EscapeTest, public ::testing::WithParamInterface<Case> {};

// An error stays as it is; a text follows the framework's blank.
std::string wanted(const Case& c) {
  const std::string e = c.expected;
  // rfind from position 0 can match only at the start, so this is a prefix test: "error 51/6022"
  // is returned unchanged, while "LOWER(x)" becomes " LOWER(x)".
  return e.rfind("error ", 0) == 0 ? e : " " + e;
}

TEST_P(EscapeLiterals, BecomeOracleConversions) {
  use(GetParam().server);
  EXPECT_EQ(expand(GetParam().sql), wanted(GetParam()));
}

// With timeCompatibility at 1 a time literal gets the current day of the month put in front and DD
// added to its format mask; at 0 the time stands alone.
const Server k9Mapped = {90000, 1, 0}, k8Today = {81000, 0, 1}, k9Today = {90000, 0, 1};

// Fractions survive only with TO_TIMESTAMP, whose mask ends in SSXFF. Oracle's DATE has none, so
// on the TO_DATE path '2001-02-03 10:11:12.5' must lose its .5, or the mask ending in SS would not
// match.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeLiterals,
    ::testing::Values(
        Case{"{d '2001-02-03'}", k9, "TO_TIMESTAMP('2001-02-03','YYYY-MM-DD')"},
        Case{"{d '2001-02-03'}", k8, "TO_DATE('2001-02-03','YYYY-MM-DD')"},
        Case{"{t '10:11:12'}", k9Today, "TO_TIMESTAMP(TO_CHAR (SYSDATE, 'DD') || '10:11:12','DDHH24:MI:SSXFF')"},
        Case{"{t '10:11:12'}", k8Today, "TO_DATE(TO_CHAR (SYSDATE, 'DD') || '10:11:12','DDHH24:MI:SS')"},
        Case{"{t '10:11:12'}", k9, "TO_TIMESTAMP('10:11:12','HH24:MI:SSXFF')"},
        Case{"{t '10:11:12'}", k8, "TO_DATE('10:11:12','HH24:MI:SS')"},
        Case{"{ts '2001-02-03 10:11:12.5'}", k9,
             "TO_TIMESTAMP('2001-02-03 10:11:12.5','YYYY-MM-DD HH24:MI:SSXFF')"},
        Case{"{ts '2001-02-03 10:11:12.5'}", k8, "TO_DATE('2001-02-03 10:11:12','YYYY-MM-DD HH24:MI:SS')"},
        // TimestampEscapeMapping 1 keeps a newer server on dates.
        Case{"{ts '2001-02-03 10:11:12.123456'}", k9,
             "TO_TIMESTAMP('2001-02-03 10:11:12.123456','YYYY-MM-DD HH24:MI:SSXFF')"},
        Case{"{ts '2001-02-03 10:11:12.123456'}", k9Mapped, "TO_DATE('2001-02-03 10:11:12','YYYY-MM-DD HH24:MI:SS')"},
        Case{"{d '2001-02-03'}", k9Mapped, "TO_DATE('2001-02-03','YYYY-MM-DD')"},
        Case{"{ts '2001-02-03 10:11:12'}", k9, "TO_TIMESTAMP('2001-02-03 10:11:12','YYYY-MM-DD HH24:MI:SSXFF')"},
        // The value's own separators are not kept.
        Case{"{d '2001/02/03'}", k8, "TO_DATE('2001-02-03','YYYY-MM-DD')"},
        Case{"{ts '2001/02/03T10.11.12'}", k8, "TO_DATE('2001-02-03 10:11:12','YYYY-MM-DD HH24:MI:SS')"},
        // The version boundary.
        Case{"{d '2001-02-03'}", Server{89999, 0, 0}, "TO_DATE('2001-02-03','YYYY-MM-DD')"}));

// The number pairs separate the kinds of refusal. A known interval without an Oracle form gives
// 102/0; an interval name that does not match exactly gives 51/0, which a leading blank or lower
// case is enough to cause. CONVERT type names, by contrast, are accepted in lower case. Too many
// arguments for a template give 51/6041 and too few 51/6040.
TEST_P(EscapeFunctions, BecomeOracleText) {
  use(GetParam().server);
  EXPECT_EQ(expand(GetParam().sql), wanted(GetParam()));
}

// Arguments are spliced in with their blanks, so LOCATE('a', s) gives INSTR( s,'a') with the order
// swapped. Templates that calculate put arguments in parentheses to keep an expression whole.
// INSERT(s,2,3,'x') takes (2)-1 = 1 character, then 'x', then everything from (2)+(3) = 5, so
// 'abcdef' becomes 'axef'. For k9 the day difference first cuts both values to dates, because
// subtracting two Oracle timestamps gives an interval, not a number of days. A procedure loses
// empty parentheses, a function with a return marker keeps them.
INSTANTIATE_TEST_SUITE_P(
    Table, EscapeFunctions,
    ::testing::Values(
        Case{"{fn LCASE(x)}", k8, "LOWER(x)"},
        Case{"{fn UCASE(x)}", k8, "UPPER(x)"},
        Case{"{fn LEFT(name, 3)}", k8, "SUBSTR(name,1, 3)"},
        Case{"{fn RIGHT(s,2)}", k8, "SUBSTR(s,-(2))"},
        Case{"{fn LOCATE('a', s)}", k8, "INSTR( s,'a')"},
        Case{"{fn LOCATE('a', s, 3)}", k8, "INSTR( s,'a', 3)"},
        // Commas inside an argument make no third one.
        Case{"{fn LOCATE('a', NVL(s,t))}", k8, "INSTR( NVL(s,t),'a')"},
        Case{"{fn NOW()}", k8, "SYSDATE"},
        Case{"{fn CURDATE()}", k8, "TRUNC(SYSDATE,'J')"},
        Case{"{fn USER()}", k8, "USER"},
        Case{"{fn CURTIME()}", k8, "error 51/6022"},
        Case{"{fn PI()}", k8, "error 51/6022"},
        Case{"{fn CURRENT_TIMESTAMP()}", k8, "error 51/6022"},
        Case{"{fn FROB(x)}", k8, "error 51/6022"},
        Case{"{fn CONCAT(a,b)}", k8, "((a)||(b))"},
        Case{"{fn INSERT(s,2,3,'x')}", k8, "(SUBSTR(s,1,(2)-1)||'x'||SUBSTR(s,(2)+(3)))"},
        Case{"{fn REPEAT(s,3)}", k8, "RPAD(s,(3)*LENGTH(s),s)"},
        Case{"{fn SPACE(4)}", k8, "RPAD(' ',4)"},
        Case{"{fn LOG(x)}", k8, "LN(x)"},
        Case{"{fn LOG10(x)}", k8, "LOG(10,x)"},
        Case{"{fn CEILING(x)}", k8, "CEIL(x)"},
        Case{"{fn TRUNCATE(x,2)}", k8, "TRUNC(x,2)"},
        Case{"{fn IFNULL(a,0)}", k8, "NVL(a,0)"},
        Case{"{fn CHAR(65)}", k8, "CHR(65)"},
        Case{"{fn DAYNAME(d)}", k8, "TO_CHAR(d,'FMDay')"},
        Case{"{fn QUARTER(d)}", k8, "TO_NUMBER(TO_CHAR(d,'Q'))"},
        Case{"{fn SECONDS_SINCE_MIDNIGHT(d)}", k8,
             "((TO_NUMBER(TO_CHAR(d,'HH24'))*60+TO_NUMBER(TO_CHAR(d,'MI')))*60+TO_NUMBER(TO_CHAR(d,'SS')))"},
        // A template's argument list ends at its last argument.
        Case{"{fn LEFT(a, 2, 3)}", k8, "error 51/6041"},
        Case{"{fn RIGHT(a)}", k8, "error 51/6040"},
        // Nested escapes expand in the replacement.
        Case{"{fn UCASE({fn LCASE(x)})}", k8, "UPPER( LOWER(x))"},
        Case{"{fn CONVERT(x, SQL_INTEGER)}", k8, "TO_NUMBER(x)"},
        Case{"{fn CONVERT(x, sql_varchar)}", k8, "TO_CHAR(x)"},
        Case{"{fn CONVERT(x, SQL_DATE)}", k8, "TO_DATE(x)"},
        Case{"{fn CONVERT(x, SQL_TIMESTAMP)}", k9, "TO_TIMESTAMP(x, 'YYYY-MM-DD HH24:MI:SSXFF')"},
        Case{"{fn CONVERT(f(a,b), SQL_CHAR)}", k8, "TO_CHAR(f(a,b))"},
        Case{"{fn CONVERT(x, SQL_WCHAR)}", k8, "error 51/6045"},
        Case{"{fn CONVERT(x, SQL_TIME)}", k8, "error 51/6045"},
        Case{"{fn CONVERT(x)}", k8, "error 51/6045"},
        Case{"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}", k8, "( d+ 1)"},
        Case{"{fn TIMESTAMPADD(SQL_TSI_MONTH,2,d)}", k8, "ADD_MONTHS (d,2)"},
        Case{"{fn TIMESTAMPADD(SQL_TSI_HOUR, 1, d)}", k8, "error 102/0"},
        Case{"{fn TIMESTAMPADD(SQL_TSI_FRAC_SECOND, 1, d)}", k8, "error 102/0"},
        Case{"{fn TIMESTAMPADD( SQL_TSI_DAY, 1, d)}", k8, "error 51/0"},
        Case{"{fn TIMESTAMPADD(sql_tsi_day, 1, d)}", k8, "error 51/0"},
        Case{"{fn TIMESTAMPADD(SQL_TSI_CENTURY, 1, d)}", k8, "error 51/0"},
        // No comma: refused as an unknown interval.
        Case{"{fn TIMESTAMPADD(SQL_TSI_DAY)}", k8, "error 51/0"},
        Case{"{fn TIMESTAMPDIFF(SQL_TSI_DAY)}", k9, "error 51/0"},
        Case{"{fn TIMESTAMPDIFF(SQL_TSI_MONTH,d1,d2)}", k8, "TRUNC (MONTHS_BETWEEN (d2,d1))"},
        Case{"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, d1, d2)}", k8, "TRUNC (MONTHS_BETWEEN ( d2, d1))"},
        Case{"{fn TIMESTAMPDIFF(SQL_TSI_DAY,d1,d2)}", k8, "TRUNC (d2-d1)"},
        Case{"{fn TIMESTAMPDIFF(SQL_TSI_DAY,d1,d2)}", k9,
             "TRUNC (TO_DATE(TO_CHAR(d2,'YYYY-MM-DD'),'YYYY-MM-DD')-TO_DATE(TO_CHAR(d1,'YYYY-MM-DD'),'YYYY-MM-DD'))"},
        Case{"{fn TIMESTAMPDIFF(SQL_TSI_WEEK,d1,d2)}", k9, "error 102/0"},
        Case{"{call p()}", k8, "BEGIN p; END;"},
        Case{"{call p( )}", k8, "BEGIN p; END;"},
        Case{"{call p}", k8, "BEGIN p; END;"},
        Case{"{call p(?,?)}", k8, "BEGIN p(?,?); END;"},
        Case{"{?=call f(?)}", k8, "BEGIN ? :=f(?); END;"},
        Case{"{?=call f()}", k8, "BEGIN ? :=f(); END;"},
        Case{"{escape '\\'}", k8, "ESCAPE '\\'"},
        Case{"{b 'A1B2'}", k8, "'A1B2'"},
        // An apostrophe of the body cannot end the literal early.
        Case{"{b x\"'\"}", k8, "'x\"''\"'"},
        Case{"{b x\"'{d '2001-02-03'}'\"}", k8, "'x\"''{d ''2001-02-03''}''\"'"},
        Case{"{interval '1' DAY}", k8, "error 51/6022"},
        Case{"{l 'x'}", k8, "error 51/6022"},
        Case{"{oj a LEFT OUTER JOIN b ON a.x = b.y}", k9, "a LEFT OUTER JOIN b ON a.x = b.y"},
        Case{"{oj a FULL OUTER JOIN b ON a.x = b.y}", k8, "error 51/6022"},
        Case{"{oj a LEFT OUTER JOIN b}", k8, "error 51/6047"}));

// The two lengths sit on either side of the change: 4000 digits get the 0x prefix, 3999 do not.
// Neither this test nor the next calls use(), so both run on the server values the fixture left.
TEST_F(EscapeTest, LongBinaryLiteralIsMarkedHexadecimal) {
  const std::string digits(4000, 'A');
  EXPECT_EQ(expand("{b '" + digits + "'}"), " '0x" + digits + "'");
  EXPECT_EQ(expand("{b '" + digits.substr(1) + "'}"), " '" + digits.substr(1) + "'");
}

// Passing 0 expands as for a prepare; the text has to equal the one the function table expects for
// SQLNativeSqlW.
TEST_F(EscapeTest, ReturnCallDuringPrepareKeepsItsTarget) {
  // The block assigns the function's value to the first marker.
  EXPECT_EQ(expand("{?=call f(?)}", 0), " BEGIN ? :=f(?); END;");
}

// Outer joins on servers without ANSI joins.
struct JoinCase {
  const char* name;
  const char* sql;
  const char* expected;
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }
class EscapeJoins : public EscapeTest, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(EscapeJoins, BecomeCommaJoins) {
  // The version matters: on k9 an oj escape keeps its ANSI join text, as a row of the function
  // table shows.
  use(k8);
  EXPECT_EQ(expand(GetParam().sql), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeJoins,
    ::testing::Values(
        JoinCase{"LeftWithWhere", "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1",
                 "SELECT * FROM  a , b  WHERE a.x = b.y (+) AND ( a.z = 1)"},
        JoinCase{"LeftWithoutWhere", "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y}",
                 "SELECT * FROM  a , b  WHERE a.x = b.y (+) "},
        JoinCase{"RightMarksEachComparison", "SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x = b.y AND a.k = ?}",
                 "SELECT * FROM  a , b  WHERE a.x (+) = b.y AND a.k (+) = ? "},
        JoinCase{"LeftInsideParentheses", "SELECT * FROM {oj a LEFT OUTER JOIN b ON (a.x = b.y)}",
                 "SELECT * FROM  a , b  WHERE (a.x = b.y (+)) "},
        JoinCase{"LeftMarksEachAndOr", "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y and a.k = b.k OR a.n = 2}",
                 "SELECT * FROM  a , b  WHERE a.x = b.y (+) and a.k = b.k (+) OR a.n = 2 "},
        JoinCase{"NoMarkBehindAMarker", "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = ?}",
                 "SELECT * FROM  a , b  WHERE a.x = ? "},
        JoinCase{"RightComparisons", "SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.x >= b.y OR a.z <> b.z}",
                 "SELECT * FROM  a , b  WHERE a.x (+) >= b.y OR a.z (+) <> b.z "},
        JoinCase{"QuotedNames", "SELECT * FROM {oj \"A\" LEFT OUTER JOIN \"B\" ON \"A\".x = \"B\".\"Y\"}",
                 "SELECT * FROM  \"A\" , \"B\"  WHERE \"A\".x = \"B\".\"Y\" (+) "},
        JoinCase{"WhereEndsAtOrderBy",
                 "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1 ORDER BY 1",
                 "SELECT * FROM  a , b  WHERE a.x = b.y (+) AND ( a.z = 1 )ORDER BY 1"},
        JoinCase{"NoWhereBeforeGroupBy", "SELECT a.k FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} GROUP BY a.k",
                 "SELECT a.k FROM  a , b   WHERE a.x = b.y (+) GROUP BY a.k"},
        JoinCase{"InsideASubquery",
                 "SELECT * FROM t WHERE t.k IN (SELECT a.k FROM {oj a LEFT OUTER JOIN b ON a.x = b.y} WHERE a.z = 1)",
                 "SELECT * FROM t WHERE t.k IN (SELECT a.k FROM  a , b  WHERE a.x = b.y (+) AND ( a.z = 1))"},
        JoinCase{"CommentForm",
                 "SELECT * FROM --(*vendor(Microsoft),product(ODBC) oj a LEFT OUTER JOIN b ON a.x = b.y*)-- WHERE a.z = 1",
                 "SELECT * FROM  a , b  WHERE a.x = b.y (+) AND ( a.z = 1)"},
        JoinCase{"ConditionEscapesExpand", "SELECT * FROM {oj a RIGHT OUTER JOIN b ON a.n = {fn LCASE(b.n)}}",
                 "SELECT * FROM  a , b  WHERE a.n (+) =  LOWER(b.n) "}));

// Calls the marker without the surrounding rewriting, so its rules show alone. With LEFT, a.x = 1
// has a constant where the mark would go, and so has 1 = b.y with RIGHT; both stay as they are.
// The AND inside the quotes of 'AND' must not be taken for a connective. An empty condition
// succeeds and gives empty text.
TEST_F(EscapeTest, ConditionMarkingAlone) {
  struct {
    const char* condition;
    BaseJoinTypes join;
    const char* expected;
  } cases[] = {
      {" a.x = b.y", BASE_JOIN_LEFT, " a.x = b.y (+)"},
      {"(a.x = b.y)", BASE_JOIN_LEFT, "(a.x = b.y (+))"},
      {"a.x = 1", BASE_JOIN_LEFT, "a.x = 1"},
      {"a.x = b.y AND a.k = ?", BASE_JOIN_RIGHT, "a.x (+) = b.y AND a.k (+) = ?"},
      {"1 = b.y", BASE_JOIN_RIGHT, "1 = b.y"},
      {"a.x = 'AND'", BASE_JOIN_RIGHT, "a.x (+) = 'AND'"},
      {"", BASE_JOIN_LEFT, ""},
  };
  for (const auto& c : cases) {
    const std::u16string w = u16(c.condition);
    ZuStringW out;
    ASSERT_EQ(or8MarkJoinCondition(W(w), w.size(), c.join, &out), 0);
    std::string text;
    for (ZUSIZE_T i = 0; i < out.length; i++) text += static_cast<char>(out.data[i]);
    EXPECT_EQ(text, c.expected) << c.condition;
  }
}

TEST_F(EscapeTest, NativeSqlThroughTheConnection) {
  use(k8);
  const std::u16string in = u16("SELECT {fn LCASE(n)}, {d '2001-02-03'} FROM {oj a LEFT OUTER JOIN b ON a.x = b.y}");
  SQLWCHAR out[256] = {};
  SQLINTEGER length = 0;
  ASSERT_EQ(conn->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 256, &length),
            SQL_SUCCESS);
  // Each replacement brings its own leading blank besides the one already in the statement, which
  // explains the double blanks after SELECT and the comma.
  EXPECT_EQ(narrow(reinterpret_cast<const unsigned short*>(out)),
            "SELECT  LOWER(n),  TO_DATE('2001-02-03','YYYY-MM-DD') FROM  a , b  WHERE a.x = b.y (+) ");
  EXPECT_EQ(length, static_cast<SQLINTEGER>(narrow(reinterpret_cast<const unsigned short*>(out)).size()));

  // A refused type is named in the diagnostic's text.
  const std::u16string bad = u16("SELECT {fn CONVERT(x, SQL_WCHAR)} FROM t");
  ASSERT_EQ(conn->SQLNativeSqlW(reinterpret_cast<const SQLWCHAR*>(bad.c_str()), SQL_NTS, out, 256, &length),
            SQL_ERROR);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  const std::string text = narrow(conn->errorList.errorAt(0)->getErrorTextW());
  EXPECT_NE(text.find("CONVERT has no Oracle form for the type SQL_WCHAR"), std::string::npos) << text;
  // Five characters of SQLSTATE and the terminator.
  unsigned short s[6] = {};
  conn->errorList.errorAt(0)->effectiveState(s);
  EXPECT_EQ(narrow(s), "42000");
}

}  // namespace
