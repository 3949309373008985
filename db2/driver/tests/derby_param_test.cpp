// Parameters as applications bind them, against Derby (via the proxy): TIME
// values of every C type the driver takes for TIME, and the output,
// input/output and result-set parameters of Java procedures.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "derbyshared.h"
#include "derbyserver.h"
#include "drdaproxy.h"
#include "zutestenv.h"

namespace {

// Binds parameters through the ODBC driver manager, runs them against Derby behind a proxy, and
// checks what was stored or what came back in the bound buffers. The base fixture gives each test
// its own proxy, connection and a single statement handle, and a derived fixture adds a Java
// procedure. Objects are recorded as they are created, and teardown drops them on that same
// statement before disconnecting. Since one handle serves preparing, executing and reading back,
// its cursor has to be closed before it can run the next statement.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

// Each byte becomes one UTF-16 unit, so the text must be ASCII; a multi-byte UTF-8 character would
// arrive as several wrong characters.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// The pointer is good only while the string lives and keeps its size. The non-const reference
// stops a temporary from being passed.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

class DerbyParamTest : public ZuTestEnv {
 protected:
  // The order matters: the proxy's port goes into the connection string, so the proxy starts
  // first, and the driver has to be registered before the connect names it. Each ASSERT ends the
  // setup early, leaving the later handles null for TearDown to skip.
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    // The section name must match the DRIVER keyword in the connection string below. The stream is
    // a temporary, so the file is flushed and closed by the end of this statement, before anything
    // reads it.
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // The && makes the exit status zero only if both the directory and the copy succeeded.
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // ODBC wants the version set before a connection handle is allocated; without it the next call
    // fails with a sequence error.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::u16string in = w("DRIVER={DRDAWIRE23};IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                          ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                          ";Password=" + DerbyEnvironment::kPassword);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQL_SUCCEEDED also lets SQL_SUCCESS_WITH_INFO through, so a connect that merely carries a
    // warning does not fail the setup.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, out, 1024, &outLength,
                                                SQL_DRIVER_NOPROMPT)))
        << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // Runs after a setup that stopped halfway too, hence the null checks. Handles go in the reverse
  // order of their allocation, statement, connection, environment, and the proxy stops only when
  // nothing uses it any more.
  void TearDown() override {
    if (stmt) {
      // A cursor left open by a failed test would make the drops fail with an invalid cursor
      // state.
      SQLFreeStmt(stmt, SQL_CLOSE);
      // The bindings point at locals of the test body, which are gone by now.
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      // Runs from the newest object to the oldest. Results are ignored, so one failed drop does
      // not keep the others from being tried.
      for (const std::string& d : drops) execDirect("drop " + d);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    proxy.stop();
    ZuTestEnv::TearDown();
  }
  SQLRETURN execDirect(const std::string& sql) {
    std::u16string t = w(sql);
    return SQLExecDirectW(stmt, W(t), SQL_NTS);
  }
  SQLRETURN prepare(const std::string& sql) {
    std::u16string t = w(sql);
    return SQLPrepareW(stmt, W(t), SQL_NTS);
  }
  // Creates an object the test drops again ("table T1", "procedure P1").
  void create(const std::string& kind, const std::string& name, const std::string& rest) {
    // A failed ASSERT in here leaves only this helper; the calling test goes on to its next
    // statement.
    ASSERT_EQ(execDirect("create " + kind + " " + name + " " + rest), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // Recorded only after the create succeeded, and at the front, so that teardown drops in
    // reverse order of creation.
    drops.insert(drops.begin(), kind + " " + name);
  }
  static std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) { return drdatest::diagnosticsOf(type, h); }
  // The rows of a query, each column as text, "|" between columns.
  std::vector<std::string> rows(const std::string& sql) {
    // A failed query comes back as one row starting with "error", so the caller's comparison fails
    // and prints the diagnostics.
    std::vector<std::string> out;
    if (!SQL_SUCCEEDED(execDirect(sql))) {
      out.push_back("error " + diagnostics(SQL_HANDLE_STMT, stmt));
      return out;
    }
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    while (SQL_SUCCEEDED(SQLFetch(stmt))) {
      std::string row;
      for (SQLSMALLINT c = 1; c <= columns; c++) {
        // Values are cut at 255 characters. Binary columns read as SQL_C_CHAR arrive as hex
        // digits, two for each byte.
        char text[256] = {};
        SQLLEN length = 0;
        SQLGetData(stmt, c, SQL_C_CHAR, text, sizeof text, &length);
        if (c > 1) row += '|';
        // NULL is known by the indicator alone; the buffer would otherwise look like an empty
        // string.
        row += length == SQL_NULL_DATA ? "NULL" : text;
      }
      out.push_back(row);
    }
    // Frees the handle for the next statement; an open cursor would block it.
    SQLFreeStmt(stmt, SQL_CLOSE);
    return out;
  }

  drdatest::DrdaProxy proxy;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Entries are "kind name", the text that follows "drop", newest first.
  std::vector<std::string> drops;
};

// Every C type the driver takes for a TIME parameter, at the ends of the day
// and between, with the column sizes applications pass.
TEST_F(DerbyParamTest, TimeValuesOfEveryCTypeGoIn) {
  const std::string table = drdatest::ownTableName("TM");
  create("table", table, "(id int, t time)");
  ASSERT_EQ(prepare("insert into " + table + " values (?, ?)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  const SQL_TIME_STRUCT times[] = {{0, 0, 0}, {12, 34, 56}, {23, 59, 59}};
  const SQLSMALLINT cTypes[] = {SQL_C_TYPE_TIME, SQL_C_CHAR, SQL_C_WCHAR, SQL_C_TYPE_TIMESTAMP};
  // 8 is the length of hh:mm:ss. The sizes 0 and 16 do not fit a TIME, yet each execute must still
  // give plain SQL_SUCCESS. Four C types, three sizes and three times make 36 rows.
  const SQLULEN sizes[] = {8, 0, 16};
  std::vector<std::string> expected;
  SQLINTEGER id = 0;
  for (SQLSMALLINT cType : cTypes) {
    for (SQLULEN size : sizes) {
      for (const SQL_TIME_STRUCT& t : times) {
        char text[32];
        // The text serves twice: as the data for the character types and as the expected value for
        // every type.
        snprintf(text, sizeof text, "%02u:%02u:%02u", t.hour, t.minute, t.second);
        std::u16string wide = w(text);
        // The date has no place in a TIME and is dropped. The fraction is zero because ODBC treats
        // a nonzero one as an error when a timestamp goes into a TIME.
        SQL_TIMESTAMP_STRUCT ts = {2026, 12, 18, t.hour, t.minute, t.second, 0};
        SQL_TIME_STRUCT value = t;
        SQLPOINTER data = cType == SQL_C_TYPE_TIME    ? static_cast<SQLPOINTER>(&value)
                          : cType == SQL_C_CHAR        ? static_cast<SQLPOINTER>(text)
                          : cType == SQL_C_WCHAR       ? static_cast<SQLPOINTER>(W(wide))
                                                       : static_cast<SQLPOINTER>(&ts);
        // Only the character types need a length. For the fixed-size structures the 0 merely says
        // that the value is not NULL.
        SQLLEN length = cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? SQL_NTS : 0;
        id++;
        // Bound again on each pass because the driver reads the buffers at execute time, and the
        // value buffers are new locals each time. The prepared statement is kept.
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, cType, SQL_TYPE_TIME, size, 0, data, 32, &length),
                  SQL_SUCCESS);
        EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS)
            << "C type " << cType << " size " << size << " " << text << ": " << diagnostics(SQL_HANDLE_STMT, stmt);
        expected.push_back(std::to_string(id) + "|" + text);
      }
    }
  }
  // Ids follow the loop order: id 5 is the first C type with the second size and second time, so
  // its row reads "5|12:34:56".
  EXPECT_EQ(rows("select id, t from " + table + " order by id"), expected);
  // And back as the structure.
  ASSERT_EQ(execDirect("select t from " + table + " where id = 3"), SQL_SUCCESS);
  // Row 3 was the last time under the first type and size, 23:59:59.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQL_TIME_STRUCT back = {};
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_TYPE_TIME, &back, sizeof back, nullptr), SQL_SUCCESS);
  EXPECT_EQ(back.hour, 23);
  EXPECT_EQ(back.minute, 59);
  EXPECT_EQ(back.second, 59);
}

// Adds a procedure with two in/out parameters. As the tests show, it doubles the number and
// appends "!" to the string: 21 and "hi" become 42 and "hi!".
class DerbyCallParamTest : public DerbyParamTest {
 protected:
  void SetUp() override {
    DerbyParamTest::SetUp();
    // A fatal failure in the base setup returns only from that function. Without this check the
    // create would run on a null statement handle.
    if (HasFatalFailure()) return;
    pio = drdatest::ownTableName("PIO");
    create("procedure", pio,
           "(inout n int, inout s varchar(40)) language java parameter style java no sql "
           "external name 'DrdaProcs.pio'");
  }
  std::string pio;
};

// The case: both values changed by the procedure come back, with
// their lengths, and a second call starts from the new values.
TEST_F(DerbyCallParamTest, InputOutputParametersComeBack) {
  SQLINTEGER n = 21;
  // Room for the 40 characters of the declared varchar plus the terminator.
  char s[41] = "hi";
  // Each indicator works both ways: read as length or NULL mark at execute, then overwritten with
  // the byte length of the output.
  SQLLEN nInd = 0, sInd = SQL_NTS;
  ASSERT_EQ(prepare("{call " + pio + "(?, ?)}"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &n, 0, &nInd),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, s, sizeof s, &sInd),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(n, 42);
  // The byte size of an SQLINTEGER, written over the 0 that went in.
  EXPECT_EQ(nInd, 4);
  EXPECT_STREQ(s, "hi!");
  EXPECT_EQ(sInd, 3);
  // The first call left 3 here. SQL_NTS makes the driver measure the changed string by its
  // terminator again, while n goes in as the 42 that came out.
  sInd = SQL_NTS;
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(n, 84);
  EXPECT_STREQ(s, "hi!!");
  // A NULL in is a NULL out.
  sInd = SQL_NULL_DATA;
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The number is still doubled, 84 to 168, so the NULL affects the string alone.
  EXPECT_EQ(n, 168);
  EXPECT_EQ(sInd, SQL_NULL_DATA);
}

// Output-only parameters of four types beside inputs of the same types.
TEST_F(DerbyCallParamTest, OutputParametersOfFourTypes) {
  const std::string pall = drdatest::ownTableName("PALL");
  create("procedure", pall,
         "(in i int, in v varchar(20), in d decimal(10,2), in t timestamp, out io int, out vo varchar(20), "
         "out dout decimal(10,2), out tout timestamp) language java parameter style java no sql "
         "external name 'DrdaProcs.pall'");
  // The starting values of the outputs, -1, "unchanged" and 99, are ones the procedure does not
  // produce here, so an output the driver failed to write shows up in the checks.
  SQLINTEGER i = 41, io = -1;
  char v[] = "abc", vo[21] = "unchanged", d[] = "123.45", dout[21] = "unchanged";
  // The fraction counts nanoseconds: 123456000 is .123456 of a second, which fits the six decimals
  // bound below.
  SQL_TIMESTAMP_STRUCT t = {2024, 2, 28, 13, 45, 30, 123456000}, tout = {};
  SQLLEN vLen = SQL_NTS, dLen = SQL_NTS, ioInd = 99, voInd = 99, doutInd = 99, toutInd = 99;
  ASSERT_EQ(prepare("{call " + pall + "(?, ?, ?, ?, ?, ?, ?, ?)}"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &i, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, 0, &vLen), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, d, 0, &dLen), SQL_SUCCESS);
  // 26 is the text length of a timestamp with six decimals: 19 up to the seconds, the point, and 6
  // digits.
  ASSERT_EQ(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &t, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 5, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &io, 0, &ioInd), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLBindParameter(stmt, 6, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, vo, sizeof vo, &voInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 7, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, dout, sizeof dout, &doutInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 8, SQL_PARAM_OUTPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &tout, 0,
                             &toutInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(io, 42);
  EXPECT_EQ(ioInd, 4);
  EXPECT_STREQ(vo, "ABC");
  EXPECT_EQ(voInd, 3);
  EXPECT_STREQ(dout, "-123.45");
  // Counts the sign and the point: "-123.45" is seven characters, without the terminator.
  EXPECT_EQ(doutInd, 7);
  EXPECT_EQ(toutInd, static_cast<SQLLEN>(sizeof tout));
  EXPECT_EQ(tout.year, 2024);
  EXPECT_EQ(tout.month, 2);
  // One day after the input of 28 February in a leap year, so the value cannot be an echo of the
  // input.
  EXPECT_EQ(tout.day, 29);
  EXPECT_EQ(tout.hour, 13);
  EXPECT_EQ(tout.minute, 45);
  EXPECT_EQ(tout.second, 30);
  EXPECT_EQ(tout.fraction, 123456000u);
  // NULL inputs give NULL outputs.
  vLen = dLen = SQL_NULL_DATA;
  // Only the string and the decimal go in as NULL. The integer is still 41, so its output stays
  // 42.
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(voInd, SQL_NULL_DATA);
  EXPECT_EQ(doutInd, SQL_NULL_DATA);
  EXPECT_EQ(io, 42);
}

// A procedure with a result set: the rows first, and the output parameter
// is there after the call and still after the results end.
TEST_F(DerbyCallParamTest, OutputParameterBesideAResultSet) {
  const std::string proc = drdatest::ownTableName("PROWS");
  create("procedure", proc,
         "(in n int, out c int) language java parameter style java reads sql data dynamic result sets 1 "
         "external name 'DrdaProcs.rows'");
  SQLINTEGER n = 3, count = -1;
  SQLLEN countInd = 99;
  // Nothing is prepared here: ODBC allows binding before SQLExecDirect, which then uses the
  // bindings in place.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &n, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &count, 0, &countInd),
            SQL_SUCCESS);
  ASSERT_EQ(execDirect("{call " + proc + "(?, ?)}"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  std::string seen;
  SQLINTEGER v = 0;
  // Any result but SQL_SUCCESS ends the loop, an error included; the comparison of the collected
  // digits then catches missing rows.
  while (SQLFetch(stmt) == SQL_SUCCESS) {
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
    seen += std::to_string(v);
  }
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(count, 3);
  EXPECT_EQ(countInd, 4);
  // ODBC promises output parameters only once SQLMoreResults has returned SQL_NO_DATA. The checks
  // above ask for them earlier, and those below make sure that ending the results does not disturb
  // them.
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(countInd, 4);
}

// {? = call ...}: the return value is an output the driver fills (Derby's
// procedures give none: 0), never left as bound nor refused.
TEST_F(DerbyCallParamTest, ReturnValueMarkerIsAnOutput) {
  SQLINTEGER ret = -7, n = 5;
  char s[41] = "x";
  SQLLEN retInd = 99, nInd = 0, sInd = SQL_NTS;
  ASSERT_EQ(prepare("{? = call " + pio + "(?, ?)}"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The return value takes marker 1, which moves the procedure's own parameters to 2 and 3.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &ret, 0, &retInd),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &n, 0, &nInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, s, sizeof s, &sInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(retInd, 4);
  EXPECT_EQ(ret, 0);
  EXPECT_EQ(n, 10);
  EXPECT_STREQ(s, "x!");
}

// A FOR BIT DATA parameter is binary: described so (a character column
// beside it is not), and bytes bound to it as described go as bytes whether
// one row, rows bound row-wise or column-wise, as pyodbc's fast_executemany
// binds them.
TEST_F(DerbyParamTest, BitDataParametersAreBinary) {
  const std::string table = drdatest::ownTableName("BD");
  create("table", table, "(id int, b varchar(20) for bit data, c char(5) for bit data, v varchar(20))");
  ASSERT_EQ(prepare("insert into " + table + " (id, b, c, v) values (?, ?, ?, ?)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // In marker order: for bit data turns varchar into SQL_VARBINARY and char into SQL_BINARY, while
  // the plain varchar stays a character type. The sizes are the declared lengths, and 10 is the
  // precision of an integer.
  const SQLSMALLINT expectedTypes[] = {SQL_INTEGER, SQL_VARBINARY, SQL_BINARY, SQL_VARCHAR};
  const SQLULEN expectedSizes[] = {10, 20, 5, 20};
  for (SQLUSMALLINT n = 1; n <= 4; n++) {
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(type, expectedTypes[n - 1]) << n;
    EXPECT_EQ(size, expectedSizes[n - 1]) << n;
  }
  const SQLSMALLINT sqlType = SQL_VARBINARY;
  SQLINTEGER id = 100;
  // Bytes that would not survive as text: 0x00 would end a string, and 0xff is not valid UTF-8.
  unsigned char one[3] = {0x00, 0xff, 0x41};
  SQLLEN oneLength = 3;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, sqlType, 20, 0, one, 3, &oneLength),
            SQL_SUCCESS);
  // The same three bytes go into a char(5) column, which comes back padded with two 0x20 bytes as
  // 00FF412020.
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 5, 0, one, 3, &oneLength),
            SQL_SUCCESS);
  char text[] = "t";
  SQLLEN textLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, 2, &textLength),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The next insert has two markers, so the four old bindings are cleared first.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(prepare("insert into " + table + " (id, b) values (?, ?)"), SQL_SUCCESS);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  // The type and size reported here are passed on to the array binds below, as an application that
  // trusts the description would do.
  ASSERT_EQ(SQLDescribeParam(stmt, 2, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARBINARY);
  // Column-wise: two rows.
  SQLINTEGER ids[2] = {id + 1, id + 2};
  // Each row has four bytes of space, but only the length in its own entry is sent: 010280 for the
  // first and FE for the second.
  unsigned char bytes[2][4] = {{0x01, 0x02, 0x80, 0}, {0xfe, 0, 0, 0}};
  SQLLEN lengths[2] = {3, 1};
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr), SQL_SUCCESS);
  // For an array the buffer length 4 is also the step between values: row two is read at bytes + 4
  // and its length at lengths[1].
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, type, size, 0, bytes, 4, lengths), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // Row-wise: two rows.
  struct Row {
    SQLINTEGER id;
    SQLLEN idInd;
    unsigned char b[4];
    SQLLEN bLength;
  } rowsBound[2] = {{id + 3, 0, {0x7f, 0x00}, 2}, {id + 4, 0, {0xc3, 0xa9, 0xff}, 3}};
  // With a structure size as bind type, the driver steps both data and indicator addresses by
  // sizeof(Row). The set size of 2 from the column-wise insert is still in force.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0),
            SQL_SUCCESS);
  // The addresses are those of the first element; the second row is found by the step alone.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &rowsBound[0].id, 0,
                             &rowsBound[0].idInd),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, type, size, 0, rowsBound[0].b, 4,
                             &rowsBound[0].bLength),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // Both attributes stay on the statement until changed, so they go back to one row bound by
  // column.
  SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0);
  SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  // The array inserts name only id and b, so c and v are NULL in rows 101 to 104.
  EXPECT_EQ(rows("select id, b, c, v from " + table + " order by id"),
            (std::vector<std::string>{"100|00FF41|00FF412020|t", "101|010280|NULL|NULL", "102|FE|NULL|NULL",
                                      "103|7F00|NULL|NULL", "104|C3A9FF|NULL|NULL"}));
}

}  // namespace
