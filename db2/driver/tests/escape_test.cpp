// ODBC escapes through the framework's expansion into DB2's syntax, per
// server class: literals, calls, functions and their failures.
#include <string>
#include <vector>

#include "basesql.h"
#include "db2escape.h"
#include "db2test.h"

namespace {

// The server kinds whose escape forms differ. LUW_DB and LUW_LOCATION are the same server class
// and version and differ only in whether a database name was given, which is enough to change the
// result: {fn UCASE(...)} expands for LUW_DB and is refused with 6022 for LUW_LOCATION.
// ISERIES_OLD differs from ISERIES by its version alone.
enum Server { LUW_DB, ZOS, ISERIES, ISERIES_OLD, LUW_LOCATION };

// Runs the expansion on a connection whose server fields are filled in by hand, so no statement is
// sent. A test calls server() first and expand() after it, because the forms are chosen from those
// fields.
class EscapeTest : public DB2Test {
 protected:
  void SetUp() override {
    // The base fixture goes first: the next line already writes to conn.
    DB2Test::SetUp();
    conn->appUnicodeType = 3;
  }
  // Sets all four fields the cases vary, on each call, so nothing of an earlier choice stays
  // behind. ZOS, for example, gives no database name, the z/OS class and 7.1.
  void server(Server s) {
    DrdaCommunication& c = conn->comm;
    c.databaseNameGiven = s == LUW_DB;
    // Both iSeries kinds share one class, and whatever is neither z/OS nor iSeries falls through
    // to Linux.
    c.serverClass = s == ZOS ? DRDA_CLASS_ZOS : (s == ISERIES || s == ISERIES_OLD) ? DRDA_CLASS_ISERIES : DRDA_CLASS_LINUX;
    // Version and release go together: 5.10 for ISERIES_OLD, 7.1 for the others. The Diff cases
    // depend on it, as TIMESTAMPDIFF expands at 7.1 and is refused at 5.10.
    c.serverVersion = s == ISERIES_OLD ? 5 : 7;
    c.serverRelease = s == ISERIES_OLD ? 10 : 1;
  }
  // The expanded text; 1 with the errors posted.
  int expand(const std::string& sql, std::string* out) {
    // Widens char by char without decoding, so the SQL of a case has to be plain ASCII.
    std::u16string wide(sql.begin(), sql.end());
    BaseSqlStringW s(W(wide), SQL_NTS);
    uint16_t markers = 0;
    unsigned int returnValue = 0, callKind = 0;
    // The expansion rewrites s in place. On failure the function leaves before the assignment
    // below, so out keeps what it held and the caller must look at the return value.
    if (conn->expandEscapesW(&s, 0, &markers, &returnValue, 0, &callKind)) return 1;
    // Narrows each UTF-16 unit to one char, which loses nothing as long as the text is ASCII.
    out->assign(s.data, s.data + s.length);
    return 0;
  }
};

struct EscapeCase {
  // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, or GoogleTest rejects it.
  const char* name;
  Server server;
  const char* sql;
  const char* expected;  // the text, or the error numbers when it fails
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

// Adds the table's parameter to the fixture; tests that look at the error records themselves use
// EscapeTest directly.
class EscapeTableTest : public EscapeTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTableTest, Expands) {
  const EscapeCase& c = GetParam();
  server(c.server);
  std::string out;
  // A refusal is turned into text such as "error 6022", so one comparison serves both outcomes,
  // and a case that fails unexpectedly shows its error numbers in the mismatch.
  if (expand(c.sql, &out)) out = "error " + errorNumbers();
  EXPECT_EQ(out, c.expected);
}

// The comparison is exact, blanks included. A clause's replacement starts with a blank of its own,
// so "SELECT {d '2001-02-03'}" gets two blanks before DATE, and arguments keep their leading
// blanks: RIGHT(f(a, b), 2) ends in "+1-( 2)". That case also shows that a comma inside nested
// parentheses does not split an argument. Timestamps come out with six fraction digits, padded or
// cut: .5 gives 500000 and .123456789 gives 123456. Weeks are added as n * 7 days and quarters as
// n * 3 months.
const EscapeCase kCases[] = {
    // Literals: DB2's functions, plain strings inside an INSERT.
    {"DateInSelect", LUW_DB, "SELECT {d '2001-02-03'} FROM t", "SELECT  DATE('2001-02-03') FROM t"},
    {"DateInInsert", LUW_DB, "INSERT INTO t VALUES ({d '2001-02-03'})", "INSERT INTO t VALUES ( '2001-02-03')"},
    {"DateInLowerCaseInsert", ZOS, " ( insert INTO t VALUES ({d '2001-02-03'}))",
     " ( insert INTO t VALUES ( '2001-02-03'))"},
    {"Time", LUW_DB, "SELECT {t '10:20:30'} FROM t", "SELECT  TIME('10.20.30') FROM t"},
    {"TimeInInsert", LUW_DB, "INSERT INTO t VALUES ({t '10:20:30'})", "INSERT INTO t VALUES ( '10.20.30')"},
    {"Timestamp", LUW_DB, "SELECT {ts '2001-02-03 10:20:30'}", "SELECT  TIMESTAMP('2001-02-03-10.20.30.000000')"},
    {"TimestampHalf", LUW_DB, "SELECT {ts '2001-02-03 10:20:30.5'}",
     "SELECT  TIMESTAMP('2001-02-03-10.20.30.500000')"},
    {"TimestampNineDigits", LUW_DB, "SELECT {ts '2001-02-03 10:20:30.123456789'}",
     "SELECT  TIMESTAMP('2001-02-03-10.20.30.123456')"},
    {"TimestampInInsert", LUW_DB, "INSERT INTO t VALUES ({ts '2001-02-03 10:20:30.25'})",
     "INSERT INTO t VALUES ( '2001-02-03-10.20.30.250000')"},
    // Other clauses.
    {"Call", LUW_DB, "{call p(?, 1)}", " CALL p(?, 1)"},
    {"EscapeCharacter", LUW_DB, "SELECT a FROM t WHERE a LIKE 'x\\%' {escape '\\'}",
     "SELECT a FROM t WHERE a LIKE 'x\\%'  ESCAPE '\\'"},
    {"OuterJoin", LUW_DB, "SELECT * FROM {oj a LEFT OUTER JOIN b ON a.x = b.x}",
     "SELECT * FROM  a LEFT OUTER JOIN b ON a.x = b.x"},
    {"Binary", LUW_DB, "SELECT {b 'C1F2'}", "SELECT  X'C1F2'"},
    {"NestedInCall", LUW_DB, "{call p({d '2001-02-03'})}", " CALL p( DATE('2001-02-03'))"},
    {"Interval", LUW_DB, "SELECT {INTERVAL '1' DAY}", "error 6022"},
    // Functions.
    {"Left", LUW_DB, "SELECT {fn LEFT(name, 3)} FROM t", "SELECT  SUBSTR(name, 1, 3) FROM t"},
    {"LeftTooManyArguments", LUW_DB, "SELECT {fn LEFT(name, 3, 4)}", "error 6041"},
    {"LeftTooFewArguments", LUW_DB, "SELECT {fn LEFT(name)}", "error 6040"},
    {"Right", ZOS, "SELECT {fn RIGHT(f(a, b), 2)}", "SELECT  SUBSTR(f(a, b), LENGTH(f(a, b)) +1-( 2))"},
    {"Concat", LUW_DB, "SELECT {fn CONCAT(a, 'x''y')}", "SELECT  a ||  'x''y'"},
    {"Substring", ISERIES, "SELECT {fn SUBSTRING(a, 1, 2)}", "SELECT  SUBSTR(a, 1, 2)"},
    {"UcaseOnISeries", ISERIES, "SELECT {fn UCASE(a)}", "SELECT  TRANSLATE(a)"},
    {"UcaseElsewhere", LUW_LOCATION, "SELECT {fn UCASE(a)}", "error 6022"},
    {"LtrimWithDatabase", LUW_DB, "SELECT {fn LTRIM(a)}", "SELECT  LTRIM(a)"},
    {"LtrimOnZos", ZOS, "SELECT {fn LTRIM( a )}", "SELECT  STRIP( a , LEADING)"},
    {"RtrimElsewhere", LUW_LOCATION, "SELECT {fn RTRIM(a)}", "SELECT  STRIP(a, TRAILING)"},
    {"InsertOnISeries", ISERIES, "SELECT {fn INSERT(s, 2, 3, 'x')}",
     "SELECT  SUBSTR(s, 1,  2-1) CONCAT  'x' CONCAT SUBSTR(s,  2+ 3)"},
    {"RepeatOnISeries", ISERIES, "SELECT {fn REPEAT(a)}", "SELECT  a"},
    {"RepeatOnISeriesWithCount", ISERIES, "SELECT {fn REPEAT(a, 3)}", "error 6041"},
    {"LogOnISeries", ISERIES, "SELECT {fn LOG(a)}, {fn LOG10(a)}", "SELECT  LN(a),  LOG(a)"},
    {"CotOnZos", ZOS, "SELECT {fn COT(a)}", "error 6022"},
    {"Pi", ZOS, "SELECT {fn PI()}", "SELECT  3.14159265359"},
    // An alias would end the expression it stands in.
    {"PiInAnExpression", LUW_DB, "SELECT a FROM t WHERE a > {fn PI()} * 2", "SELECT a FROM t WHERE a >  3.14159265359 * 2"},
    {"CurDate", ISERIES, "SELECT {fn CURDATE()}, {fn CURRENT_DATE()}", "SELECT  CURRENT DATE,  CURRENT DATE"},
    {"CurTime", LUW_DB, "SELECT {fn CURTIME()}", "SELECT  CURRENT TIME"},
    {"CurrentTimeRefused", LUW_DB, "SELECT {fn CURRENT_TIME()}", "error 6022"},
    {"CurrentTimeRefusedOnZos", ZOS, "SELECT {fn CURRENT_TIME()}", "error 6022"},
    {"Now", LUW_LOCATION, "SELECT {fn NOW()}", "SELECT  CURRENT TIMESTAMP"},
    {"DayName", LUW_DB, "SELECT {fn DAYNAME(d)}", "SELECT  SYSFUN.DAYNAME(TIMESTAMP(SYSFUN.TIMESTAMP_ISO(d)))"},
    {"DayOfMonthWithDatabase", LUW_DB, "SELECT {fn DAYOFMONTH(d)}", "SELECT  DAY(DATE(d))"},
    {"DayOfMonthOnZos", ZOS, "SELECT {fn DAYOFMONTH(d)}", "SELECT  DAY(d)"},
    {"Hour", ISERIES, "SELECT {fn HOUR(t)}", "SELECT  HOUR(t)"},
    {"Week", ISERIES, "SELECT {fn WEEK(d)}", "SELECT  WEEK(d)"},
    {"WeekElsewhere", ZOS, "SELECT {fn WEEK(d)}", "error 6022"},
    {"QuarterOnISeries", ISERIES, "SELECT {fn QUARTER(d)}", "SELECT  ((MONTH(d)+2)/3)"},
    {"QuarterOnZos", ZOS, "SELECT {fn QUARTER(d)}", "SELECT  QUARTER(d)"},
    {"User", ZOS, "SELECT {fn USER()}", "SELECT  USER"},
    {"DatabaseOnZos", ZOS, "SELECT {fn DATABASE()}", "SELECT  CURRENT SQLID"},
    {"DatabaseOnISeries", ISERIES, "SELECT {fn DATABASE()}", "SELECT  CURRENT SERVER"},
    {"DatabaseWithDatabase", LUW_DB, "SELECT {fn DATABASE()}", "SELECT  CURRENT SERVER"},
    {"IfNull", LUW_DB, "SELECT {fn IFNULL(a, 0)}", "SELECT  VALUE(a, 0)"},
    {"UnknownFunction", LUW_DB, "SELECT {fn NOSUCH(a)}", "error 6022"},
    {"NestedFunctions", LUW_DB, "SELECT {fn UCASE({fn LEFT(a, 2)})}", "SELECT  UCASE( SUBSTR(a, 1, 2))"},
    // TIMESTAMPADD and TIMESTAMPDIFF.
    {"AddDays", LUW_DB, "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 2, ts)}",
     "SELECT  TIMESTAMP(SYSFUN.TIMESTAMP_ISO( ts) + ( 2) DAYS ) "},
    {"AddWeeks", LUW_DB, "SELECT {fn TIMESTAMPADD(sql_tsi_week, n, ts)}",
     "SELECT  TIMESTAMP(SYSFUN.TIMESTAMP_ISO( ts) + ( n * 7) DAYS ) "},
    {"AddQuartersOnISeries", ISERIES, "SELECT {fn TIMESTAMPADD(SQL_TSI_QUARTER, 1, ts)}",
     "SELECT  TIMESTAMP( ts) + ( 1 * 3) MONTHS "},
    {"AddToDateOnISeries", ISERIES, "SELECT {fn TIMESTAMPADD(SQL_TSI_HOUR, 1, {d '2001-02-03'})}",
     "SELECT  TIMESTAMP(  DATE('2001-02-03'),TIME('00:00:00')) + ( 1) HOURS "},
    {"AddUnknownInterval", LUW_DB, "SELECT {fn TIMESTAMPADD(SQL_TSI_CENTURY, 1, ts)}", "error 6022"},
    {"AddOnZos", ZOS, "SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, ts)}", "error 6022"},
    {"Diff", ISERIES, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, a, b)}",
     "SELECT  TIMESTAMPDIFF(2, CAST((CAST( b AS TIMESTAMP)-CAST( a AS TIMESTAMP)) AS VARCHAR(26)))"},
    {"DiffOnOldISeries", ISERIES_OLD, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, a, b)}", "error 6022"},
    {"DiffWithDatabase", LUW_DB, "SELECT {fn TIMESTAMPDIFF(SQL_TSI_SECOND, a, b)}", "error 6022"},
    // CONVERT.
    {"ConvertChar", LUW_DB, "SELECT {fn CONVERT(x, SQL_CHAR)}", "SELECT  CHAR(x)"},
    {"ConvertTypeTimestamp", ZOS, "SELECT {fn CONVERT(f(a, b), sql_type_timestamp)}", "SELECT  TIMESTAMP(f(a, b))"},
    {"ConvertReal", ISERIES, "SELECT {fn CONVERT( x , SQL_REAL )}", "SELECT  FLOAT( x )"},
    {"ConvertBigint", LUW_DB, "SELECT {fn CONVERT(x, SQL_BIGINT)}", "error 6045"},
    {"ConvertWithoutType", LUW_DB, "SELECT {fn CONVERT(x)}", "error 6045"},
};
// The generator names each test after its case, as in Db2/EscapeTableTest.Expands/DateInSelect,
// where GoogleTest would otherwise use the index, which shifts when a case is inserted.
INSTANTIATE_TEST_SUITE_P(Db2, EscapeTableTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

// The refusals carry their ODBC error and, for CONVERT, the type.
TEST_F(EscapeTest, ConvertNamesTheType) {
  server(LUW_DB);
  std::string out;
  ASSERT_EQ(expand("SELECT {fn CONVERT(x, SQL_BIGINT)}", &out), 1);
  // Must be an ASSERT: the lines below read record 0, which has to exist.
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->stateId, BASE_ERR_SYNTAX);
  // The message has to name the refused type, since the error number alone does not tell which
  // CONVERT of a statement failed.
  EXPECT_NE(text(0).find("SQL_BIGINT"), std::string::npos) << text(0);
}

// Uses ASCII, a function with no form for this server, and checks the record's stateId, where the
// table compares only the printed error numbers.
TEST_F(EscapeTest, MissingFormIsError48) {
  server(ZOS);
  std::string out;
  ASSERT_EQ(expand("SELECT {fn ASCII(a)}", &out), 1);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(errors().errorAt(0)->stateId, DB2_ERR_NO_ESCAPE_FORM);
}

// Calls the interval parser directly on an argument list that starts at its opening parenthesis.
// Letter case and blanks around the name do not matter. The whole word must match, so SQL_TSI_DAYS
// gives 0 although it begins with SQL_TSI_DAY, and a quoted name gives 0 too.
TEST_F(EscapeTest, IntervalCodes) {
  struct {
    const char* text;
    // The number DB2's TIMESTAMPDIFF takes as its first argument, 0 for a name that is not
    // recognised. SQL_TSI_SECOND is 2 here, the same 2 that opens the expansion in the table's
    // Diff case.
    uint16_t code;
  } cases[] = {{"(SQL_TSI_FRAC_SECOND, 1, t)", 1}, {"(sql_tsi_second,1,t)", 2}, {"( SQL_TSI_YEAR , 1, t)", 256},
               {"(SQL_TSI_DAYS, 1, t)", 0},        {"('SQL_TSI_DAY', 1, t)", 0}, {"", 0}};
  for (const auto& c : cases) {
    // String and reader are built anew for each case, so the reading position left by one cannot
    // reach the next.
    ZuString s(zuCPUTF8);
    ASSERT_EQ(s.initialize(U(c.text)), 0);
    ZuReplaceString r(&s);
    // An EXPECT with the text streamed in, so that one wrong code names its input and the
    // remaining cases still run.
    EXPECT_EQ(translateTimeInterval(&r), c.code) << c.text;
  }
}

}  // namespace
