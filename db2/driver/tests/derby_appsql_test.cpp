// What application code meets against Derby (via the proxy) through
// unixODBC: non-ASCII literals in statement text, text parameters longer
// than a 2-byte length holds, and result sets of VALUES, WITH and CALL.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Runs SQL through the unixODBC manager and the driver against a Derby server and checks what an
// application gets back. A fixture starts a proxy to that server, connects through it and hands
// each test one statement handle; the test creates its table, binds and executes, then reads back
// with the shared row and column helpers. The server belongs to a global environment, registered
// here during static initialisation and owned by the test framework, so it outlives the single
// tests. What a test leaves on the server is therefore seen by later ones, and teardown drops the
// table.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

// ODBC takes non-const pointers even for input text, hence the cast. A temporary may be passed: it
// lives until the end of the full expression that holds the call.
SQLCHAR* A(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }
// Takes a non-const reference, so no temporary can be passed. The terminator behind the last unit
// is what lets callers give SQL_NTS as the length.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }
// Widens each char by itself and decodes nothing, so it is for ASCII text only. Non-ASCII text is
// joined on as u"" literals instead.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Holds the handles of one connection. They start as null and are filled in the order environment,
// connection, statement, so that teardown can tell how far a failed setup came.
class DerbyAppSqlTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // The && makes a failed mkdir or cp a non-zero status, so a missing catalogue fails the setup
    // here and not later as an odd message text.
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The virtual connectKeys() comes last in the string. SetUp runs on the finished object, so a
    // derived fixture's override is the one called.
    std::u16string in = w("DRIVER={DRDAWIRE23};IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                          ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                          ";Password=" + DerbyEnvironment::kPassword + ";" + connectKeys());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQL_SUCCEEDED also takes SQL_SUCCESS_WITH_INFO, since a connect may succeed with a warning.
    // The 1024 counts characters, not bytes, as this is the wide entry.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, out, 1024, &outLength,
                                                SQL_DRIVER_NOPROMPT)))
        << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    table = drdatest::ownTableName("AQ");
  }
  // Runs after a failed SetUp too, hence the null checks. The order matters: the statement goes
  // before its connection, the connection before the environment, and the proxy stops last because
  // the drop and the disconnect still travel through it.
  void TearDown() override {
    if (stmt) {
      // A test may end with a cursor open or with parameters bound to its own locals, which are
      // gone by now. Both are cleared before the handle runs the drop.
      SQLFreeStmt(stmt, SQL_CLOSE);
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      if (created) execDirect("drop table " + table);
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
  // Further connection string keys of a derived fixture, written as key=value and parted by
  // semicolons.
  virtual std::string connectKeys() { return ""; }
  SQLRETURN execDirect(const std::string& sql) {
    // The wide copy is a named local because the manager reads it during the call; it must live
    // until the call returns.
    std::u16string t = w(sql);
    return SQLExecDirectW(stmt, W(t), SQL_NTS);
  }
  void create(const std::string& columns) {
    ASSERT_EQ(execDirect("create table " + table + " (" + columns + ")"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    // Reached only when the create succeeded, so teardown never tries to drop a table that this
    // test did not make.
    created = true;
  }
  static std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) { return drdatest::diagnosticsOf(type, h); }
  // SQLSTATE of the statement's first diagnostic record. The buffer starts zeroed, so with no
  // record the result is an empty string; tests use that to check that an error was posted at all.
  std::string state() {
    SQLWCHAR s[6] = {}, message[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, s, &native, message, 512, &length);
    std::string out;
    for (SQLWCHAR* p = s; *p; p++) out += static_cast<char>(*p);
    return out;
  }
  // Column n of the fetched row as UTF-16, read whole in pieces.
  std::u16string wideColumn(SQLUSMALLINT n) {
    std::u16string got;
    char16_t buffer[4096];
    SQLLEN read = 0;
    SQLRETURN rc;
    // A piece that does not fit returns SQL_SUCCESS_WITH_INFO and ends in a terminator, so each
    // full piece adds 4095 units of the 4096. A value of 200000 units takes 48 such pieces (196560
    // units) and a last one of 3440, which returns SQL_SUCCESS and is added after the loop. The
    // indicator is not looked at, so the column must not be NULL.
    while ((rc = SQLGetData(stmt, n, SQL_C_WCHAR, buffer, sizeof buffer, &read)) == SQL_SUCCESS_WITH_INFO)
      got += buffer;
    EXPECT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    if (rc == SQL_SUCCESS) got += buffer;
    return got;
  }
  // Every row of the open result, its columns as 8-bit text joined by '|'.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    SQLSMALLINT columns = 0;
    // Asked anew on each call, because the results of one statement can differ in width: TWOSETS
    // gives one column, then two.
    EXPECT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLRETURN rc;
    // Bounded: a result that never ends fails here, not by hanging.
    for (int guard = 0; guard < 100000 && (rc = SQLFetch(stmt)) == SQL_SUCCESS; guard++) {
      std::string row;
      for (SQLSMALLINT c = 1; c <= columns; c++) {
        // Holds 255 characters and the terminator. A longer value returns SQL_SUCCESS_WITH_INFO
        // and fails the check below, so this helper suits short columns only.
        char buffer[256] = {};
        SQLLEN length = 0;
        EXPECT_EQ(SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS)
            << diagnostics(SQL_HANDLE_STMT, stmt);
        if (c > 1) row += '|';
        row += length == SQL_NULL_DATA ? "NULL" : buffer;
      }
      out.push_back(row);
    }
    // Tells the three ways out of the loop apart: the end of the rows passes, while a fetch error
    // or a stop by the guard (rc still SQL_SUCCESS) fails. The cursor stays open; a caller that
    // runs the statement again closes it first.
    EXPECT_EQ(rc, SQL_NO_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
    return out;
  }

  drdatest::DrdaProxy proxy;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::string table;
  bool created = false;
};

// ---- Statement text ---------------------------------------------------------------

// The application's code page: the default one, and UTF-8.
class DerbyLiteralTest : public DerbyAppSqlTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string connectKeys() override { return GetParam(); }
};

// Chosen by their encoded size: Greek takes two bytes a letter in UTF-8, the ideographs and kana
// three, and the emoji four, from a surrogate pair in UTF-16. The last mixes a letter that Latin-1
// has with the euro sign, which it lacks. None holds a quote, as they are pasted between quotes,
// and all fit varchar(40).
const char16_t* const kLiterals[] = {u"\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1", u"\u6f22\u5b57\u30c6\u30b9\u30c8",
                                     u"\U0001F600 ok", u"h\u00e9llo \u20ac"};

// Literals of a W entry in INSERT, WHERE, the select list and a comment
// reach the server as written: the stored value reads back equal and the
// WHERE finds exactly that row.
TEST_P(DerbyLiteralTest, WideLiteralsReachTheServerUnchanged) {
  create("id int, v varchar(40)");
  int id = 0;
  for (const char16_t* literal : kLiterals) {
    const std::u16string l = literal;
    id++;
    // The line comment has to stand last, since it runs to the end of the text. The literal in it
    // must pass the conversion just like the one in the value.
    std::u16string insert =
        w("insert into " + table + " values (" + std::to_string(id) + ", '") + l + u"') -- " + l;
    ASSERT_EQ(SQLExecDirectW(stmt, W(insert), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // Three copies of the literal in one text: column 3 shows how the select list arrived, the
    // WHERE how the comparison did, and the block comment shifts nothing behind it.
    std::u16string select = w("select id, v, '") + l + w("' from " + table + " where v = '") + l + u"' /* " + l + u" */";
    for (const bool prepared : {false, true}) {
      if (prepared) {
        ASSERT_EQ(SQLPrepareW(stmt, W(select), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
        ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
      } else {
        ASSERT_EQ(SQLExecDirectW(stmt, W(select), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
      }
      ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
      SQLINTEGER got = 0;
      ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(got, id);
      EXPECT_TRUE(wideColumn(2) == l) << id;
      EXPECT_TRUE(wideColumn(3) == l) << id;
      // Each earlier literal has its own row by now, so a second row here would mean that the
      // WHERE matched more than its own text.
      EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
      // The same handle runs the next statement, which an open cursor would refuse.
      SQLFreeStmt(stmt, SQL_CLOSE);
    }
  }
}

// Text the statement's CCSID cannot hold (an unpaired surrogate has no
// UTF-8 form) is refused with the conversion error; nothing is sent.
TEST_P(DerbyLiteralTest, UnconvertibleTextPostsTheConversionError) {
  create("id int, v varchar(40)");
  std::u16string insert = w("insert into " + table + " values (1, 'a") + char16_t(0xD800) + u"b')";
  EXPECT_EQ(SQLExecDirectW(stmt, W(insert), SQL_NTS), SQL_ERROR);
  EXPECT_FALSE(state().empty()) << diagnostics(SQL_HANDLE_STMT, stmt);
  // A count of 0 shows that the refused insert stored nothing, and running it on the same handle
  // shows that the failure did not spoil the statement.
  ASSERT_EQ(execDirect("select count(*) from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLINTEGER count = -1;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
}

// A wide parameter with an unpaired surrogate has no form in the server's
// CCSID: the execution fails with the conversion error, as unconvertible
// statement text does, and no row is stored.
TEST_P(DerbyLiteralTest, LoneSurrogateParameterPostsTheConversionError) {
  create("id int, v varchar(40)");
  std::u16string insert = w("insert into " + table + " values (?, ?)");
  ASSERT_EQ(SQLPrepareW(stmt, W(insert), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The first literal is split because a hex escape takes every hex digit that follows: \xD800b
  // would be read as one number. The three cases are a high surrogate in the middle, a low one at
  // the end and a high one alone.
  const char16_t* const values[] = {u"a\xD800" "b", u"a\xDC00", u"\xD83D"};
  SQLINTEGER id = 0;
  for (const SQLSMALLINT sqlType : {SQL_VARCHAR, SQL_WVARCHAR}) {
    for (const char16_t* v : values) {
      std::u16string value = v;
      // ODBC counts wide data in bytes: the three units of the first value give 6.
      SQLLEN length = static_cast<SQLLEN>(value.size() * 2);
      id++;
      ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                SQL_SUCCESS);
      // Bound again in each round, as value and length are new locals every time. Parameter 1
      // keeps its address, and only the number in id changes.
      ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, 40, 0, &value[0], length, &length),
                SQL_SUCCESS);
      EXPECT_EQ(SQLExecute(stmt), SQL_ERROR) << id;
      EXPECT_EQ(state(), "HY000") << id << diagnostics(SQL_HANDLE_STMT, stmt);
      // Closes the cursor only; the prepared insert stays for the next round.
      SQLFreeStmt(stmt, SQL_CLOSE);
    }
  }
  // The handle goes on: a good value is stored.
  std::u16string good = u"ok";
  SQLLEN length = 4;
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 40, 0, &good[0], length, &length),
            SQL_SUCCESS);
  // Parameter 1 is still bound to id, now 6 after two types of three values each. The single row
  // read below proves that none of those six executions stored anything.
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select v from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(rows(), std::vector<std::string>{"ok"});
}

INSTANTIATE_TEST_SUITE_P(CodePages, DerbyLiteralTest, ::testing::Values("", "IANAAppCodePage=106"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // connection key with its equals sign cannot serve as one.
                           return std::string(*info.param ? "Utf8" : "Default");
                         });

// The 8-bit entry's text is in the application's code page, Latin-1 by
// default: it reaches a UTF-8 server as the characters it stands for.
TEST_F(DerbyAppSqlTest, NarrowLiteralInTheApplicationCodePage) {
  // An 8-bit application: the manager would widen the text of a W one.
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  // Disconnecting brings the connection handle back to its allocated state, so the same handle can
  // connect again through the 8-bit entry. No code page key is given this time, which leaves the
  // driver at its default.
  SQLDisconnect(dbc);
  const std::string in = "DRIVER={DRDAWIRE23};IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                         ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                         ";Password=" + DerbyEnvironment::kPassword;
  SQLCHAR out[1024];
  SQLSMALLINT outLength = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, A(in), SQL_NTS, out, sizeof out, &outLength,
                                             SQL_DRIVER_NOPROMPT)))
      << diagnostics(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  create("id int, v varchar(40)");
  // The escape ends at the l, which is no hex digit, so this is the single byte E9.
  const std::string value = "h\xe9llo";
  ASSERT_EQ(SQLExecDirect(stmt, A("insert into " + table + " values (1, '" + value + "')"), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(execDirect("select v from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  const std::u16string got = wideColumn(1);
  // Lists the code units for the failure message. The right value prints as 104 233 108 108 111;
  // UTF-8 bytes taken as characters would show 195 169 in place of 233.
  std::string units;
  for (char16_t u : got) units += std::to_string(static_cast<int>(u)) + " ";
  EXPECT_TRUE(got == u"h\u00e9llo") << units;
}

// ---- Long text parameters ------------------------------------------------------------

struct LongParamCase {
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  // Counted in characters, so a wide case has twice as many bytes: 65535 characters are 131070
  // bytes. In the narrow cases 65535 is the last length that fits two bytes and 65536 the first
  // that does not.
  size_t characters;
};

class DerbyLongParamTest : public DerbyAppSqlTest, public ::testing::WithParamInterface<LongParamCase> {};

// A VARCHAR or WVARCHAR parameter past 65,535 bytes goes as long data and
// reads back whole.
TEST_P(DerbyLongParamTest, ReadsBackWhole) {
  const LongParamCase& t = GetParam();
  create("id int, c clob(1000000)");
  std::string narrow(t.characters, 'x');
  std::u16string wide(t.characters, u'x');
  // Puts a changing letter at every 1000th place, for example d at 3000, so that a lost, doubled
  // or swapped piece shows in the comparison even when the total length is right. The letters
  // start over after 26000 characters.
  for (size_t i = 0; i < t.characters; i += 1000) narrow[i] = wide[i] = static_cast<char>('a' + (i / 1000) % 26);
  std::u16string insert = w("insert into " + table + " values (?, ?)");
  ASSERT_EQ(SQLPrepareW(stmt, W(insert), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 1;
  const bool isWide = t.cType == SQL_C_WCHAR;
  SQLLEN length = static_cast<SQLLEN>(isWide ? wide.size() * 2 : narrow.size());
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  // The column size counts characters, while the buffer length and the indicator count bytes.
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, t.cType, t.sqlType, t.characters, 0,
                             isWide ? static_cast<SQLPOINTER>(&wide[0]) : static_cast<SQLPOINTER>(&narrow[0]), length,
                             &length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The same handle again, with the next row.
  id = 2;
  // No new bind is needed: the driver reads id through its bound address at execution, so this run
  // stores the same text as row 2.
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The bindings point at locals, and the select that follows has no parameters.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select c from " + table + " order by id"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  for (int row = 1; row <= 2; row++) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    const std::u16string got = wideColumn(1);
    EXPECT_EQ(got.size(), wide.size()) << row;
    EXPECT_TRUE(got == wide) << row;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, DerbyLongParamTest,
                         ::testing::Values(LongParamCase{SQL_C_CHAR, SQL_VARCHAR, 65535},
                                           LongParamCase{SQL_C_CHAR, SQL_VARCHAR, 65536},
                                           LongParamCase{SQL_C_CHAR, SQL_VARCHAR, 200000},
                                           LongParamCase{SQL_C_WCHAR, SQL_WVARCHAR, 65535},
                                           LongParamCase{SQL_C_WCHAR, SQL_WVARCHAR, 65536},
                                           LongParamCase{SQL_C_WCHAR, SQL_WVARCHAR, 200000}),
                         [](const ::testing::TestParamInfo<LongParamCase>& info) {
                           // Gives names such as Wide65536, unique because no two cases share both
                           // type and length.
                           return std::string(info.param.cType == SQL_C_WCHAR ? "Wide" : "Narrow") +
                                  std::to_string(info.param.characters);
                         });

// A parameter that fails to go out fails its execution with a diagnostic;
// the handle is not spoilt: the next execution with a good value works.
TEST_F(DerbyAppSqlTest, FailedParameterWriteLeavesTheHandleUsable) {
  create("id int, d decimal(5,2)");
  std::u16string insert = w("insert into " + table + " values (?, ?)");
  ASSERT_EQ(SQLPrepareW(stmt, W(insert), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 1;
  // More integer digits than DECIMAL(5,2) has: refused while it is written.
  char value[16] = "123456.5";
  // The indicator stays SQL_NTS, so each execution measures the text afresh and a shorter value
  // can later take its place in the same buffer.
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 5, 2, value, sizeof value, &length),
            SQL_SUCCESS);
  // The second failure shows that the first left nothing behind that changes the outcome. The
  // value has six integer digits where DECIMAL(5,2) leaves room for three.
  for (int failure = 0; failure < 2; failure++) {
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_FALSE(state().empty());
  }
  strcpy(value, "12.5");
  // The loop variable is the bound parameter itself, so each pass stores its own number.
  for (id = 1; id <= 2; id++) ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << id << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select id, d from " + table + " order by id"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // The server returns the column's scale, so 12.5 comes back as 12.50. Exactly two rows also
  // prove that the failed executions, which ran with id 1, stored none.
  EXPECT_EQ(rows(), (std::vector<std::string>{"1|12.50", "2|12.50"}));
}

// ---- Result sets ------------------------------------------------------------------

struct QueryCase {
  const char* sql;
  // In the form that the fixture's rows() returns. There must be at least one row, as the test
  // works out the column count from the first.
  std::vector<std::string> rows;
};

class DerbyQueryVerbTest : public DerbyAppSqlTest, public ::testing::WithParamInterface<QueryCase> {};

// A statement that describes result columns is a query whatever its verb,
// also where the verb says nothing (a comment in front): executed directly
// and prepared (the prepare goes in front of the execution), and prepared
// and described before it is executed; each fetched to the end.
TEST_P(DerbyQueryVerbTest, FetchedToTheEnd) {
  const QueryCase& q = GetParam();
  // One column more than there are bars: "1|a" gives 2. The data itself must hold no bar.
  const SQLSMALLINT expected = static_cast<SQLSMALLINT>(std::count(q.rows[0].begin(), q.rows[0].end(), '|') + 1);
  ASSERT_EQ(execDirect(q.sql), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(rows(), q.rows);
  SQLFreeStmt(stmt, SQL_CLOSE);
  std::u16string text = w(q.sql);
  for (const bool describeFirst : {false, true}) {
    ASSERT_EQ(SQLPrepareW(stmt, W(text), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    if (describeFirst) {
      SQLSMALLINT columns = 0;
      // Asking for the column count before the execution makes the driver describe the statement
      // first; the other pass leaves that out.
      ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(columns, expected);
    }
    // The second run executes the same prepared statement after its cursor was closed, so state
    // kept from the first result would show.
    for (int run = 0; run < 2; run++) {
      ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << describeFirst << run << diagnostics(SQL_HANDLE_STMT, stmt);
      EXPECT_EQ(rows(), q.rows) << describeFirst << run;
      SQLFreeStmt(stmt, SQL_CLOSE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs, DerbyQueryVerbTest,
                         ::testing::Values(QueryCase{"values 1", {"1"}},
                                           QueryCase{"values (1,'a'),(2,'b')", {"1|a", "2|b"}},
                                           QueryCase{"select x from (values 1) as t(x)", {"1"}},
                                           QueryCase{"/* first */ values (1,'a'),(2,'b')", {"1|a", "2|b"}},
                                           QueryCase{"-- first\nvalues 1", {"1"}},
                                           QueryCase{"/* first */ select x from (values 1) as t(x)", {"1"}}));

// Derby 10.14 has no WITH: the server's own syntax error reaches the
// application on each path, and the handle goes on working.
TEST_F(DerbyAppSqlTest, WithIsRefusedByTheServerOnEveryPath) {
  std::u16string text = u"with t(x) as (values 1) select x from t";
  EXPECT_EQ(SQLExecDirectW(stmt, W(text), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "42X01") << diagnostics(SQL_HANDLE_STMT, stmt);
  for (const bool describeFirst : {false, true}) {
    SQLRETURN rc = SQLPrepareW(stmt, W(text), SQL_NTS);
    // The prepare may succeed, with the server's error arriving only at the describe or the
    // execution. Either way the loop ends up with the return code and SQLSTATE of the call that
    // met the error.
    if (rc == SQL_SUCCESS) {
      SQLSMALLINT columns = 0;
      rc = describeFirst ? SQLNumResultCols(stmt, &columns) : SQLExecute(stmt);
    }
    EXPECT_EQ(rc, SQL_ERROR) << describeFirst;
    EXPECT_EQ(state(), "42X01") << describeFirst << diagnostics(SQL_HANDLE_STMT, stmt);
  }
  ASSERT_EQ(execDirect("values 1"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(rows(), std::vector<std::string>{"1"});
}

// Procedures with dynamic result sets, from a jar the test builds and
// installs once per server.
class DerbyProcedureTest : public DerbyAppSqlTest {
 protected:
  void SetUp() override {
    DerbyAppSqlTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before the connection is used.
    if (HasFatalFailure()) return;
    // Static, so shared by all tests of the class in this process. It is set only after the
    // install succeeded; after a failed one the next test tries again.
    static std::string installed;
    if (installed.empty()) {
      ASSERT_NO_FATAL_FAILURE(install());
      installed = "yes";
    }
  }
  void install() {
    const std::string dir = DerbyEnvironment::instance()->file("procs");
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    // The stream is a temporary and closes at the end of this statement, so the source is complete
    // before javac reads it. The query is pasted into a Java string literal and must therefore
    // hold no double quote, backslash or line break.
    std::ofstream(dir + "/AppProcs.java") << R"JAVA(
import java.sql.*;
public class AppProcs {
  private static Connection own() throws SQLException { return DriverManager.getConnection("jdbc:default:connection"); }
  public static void one(ResultSet[] a) throws SQLException {
    a[0] = own().prepareStatement("values (1, 'a'), (2, 'b')").executeQuery();
  }
  public static void two(ResultSet[] a, ResultSet[] b) throws SQLException {
    a[0] = own().prepareStatement("values 10, 20, 30").executeQuery();
    b[0] = own().prepareStatement("values ('x', 1), ('y', 2)").executeQuery();
  }
  public static void many(ResultSet[] a) throws SQLException {
    a[0] = own().prepareStatement(")JAVA" << kManyRows << R"JAVA(").executeQuery();
  }
}
)JAVA";
    // Needs javac and jar on the path. The chain stops at the first step that fails, and its
    // status fails the assertion.
    ASSERT_EQ(system(("cd " + dir + " && javac -nowarn AppProcs.java && jar cf procs.jar AppProcs.class").c_str()), 0);
    ASSERT_EQ(execDirect("call sqlj.install_jar('" + dir + "/procs.jar', 'APPPROCS', 0)"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    // Without this property the server would not find the class in the installed jar. The name is
    // the schema and the jar's name from the call above, so the two must change together.
    ASSERT_EQ(execDirect("call syscs_util.syscs_set_database_property('derby.database.classpath', 'DBUSER.APPPROCS')"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(execDirect("create procedure ONESET() parameter style java reads sql data dynamic result sets 1 "
                         "language java external name 'AppProcs.one'"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    // The number of dynamic result sets goes with the ResultSet[] arguments of the Java method,
    // two here.
    ASSERT_EQ(execDirect("create procedure TWOSETS() parameter style java reads sql data dynamic result sets 2 "
                         "language java external name 'AppProcs.two'"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(execDirect("create procedure MANYROWS() parameter style java reads sql data dynamic result sets 1 "
                         "language java external name 'AppProcs.many'"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
  }
  // Thousands of rows of the system catalogue, which no test changes: many
  // query blocks.
  static constexpr const char* kManyRows =
      "select t.tablename, c.columnname from sys.systables t, sys.syscolumns c, sys.systables u "
      "where c.referenceid = u.tableid and u.tabletype = 'S' and t.tabletype = 'S' "
      "order by t.tablename, c.columnname";
};

TEST_F(DerbyProcedureTest, OneResultSetFetchedToTheEnd) {
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(execDirect("call ONESET()"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), (std::vector<std::string>{"1|a", "2|b"})) << run;
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

TEST_F(DerbyProcedureTest, TwoResultSetsThroughMoreResults) {
  std::u16string call = u"{call TWOSETS()}";
  ASSERT_EQ(SQLPrepareW(stmt, W(call), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), (std::vector<std::string>{"10", "20", "30"})) << run;
    // Moves on to the second result set on the same handle; the first was read to its end before.
    ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rows(), (std::vector<std::string>{"x|1", "y|2"})) << run;
    EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

// A result set of more query blocks than the call's reply holds: its
// continuations bring every row, the same as the query itself gives.
TEST_F(DerbyProcedureTest, ResultSetOfManyBlocksContinuesToTheEnd) {
  ASSERT_EQ(execDirect(kManyRows), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The expected rows come from the server itself, so the test does not depend on what its
  // catalogue holds. The query's ORDER BY makes the two lists comparable row by row.
  const std::vector<std::string> expected = rows();
  SQLFreeStmt(stmt, SQL_CLOSE);
  // Guards the comparison: two empty or short lists would also be equal without ever needing a
  // further query block.
  ASSERT_GT(expected.size(), 2000u);
  ASSERT_EQ(execDirect("call MANYROWS()"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  const std::vector<std::string> got = rows();
  EXPECT_EQ(got.size(), expected.size());
  // Compared as a plain truth value, so that a mismatch does not print thousands of rows.
  EXPECT_TRUE(got == expected);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
}

// The system's own procedure with a result set, as a catalog browser calls it.
TEST_F(DerbyAppSqlTest, SystemProcedureResultSetFetchedToTheEnd) {
  create("id int");
  ASSERT_EQ(execDirect("call SYSIBM.SQLTABLES(NULL, 'DBUSER', '" + table + "', 'TABLE', NULL)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  const std::vector<std::string> got = rows();
  // Fatal, because the next line reads got[0]. The filter names this test's own table, so exactly
  // one row is expected.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(table), std::string::npos) << got[0];
}

}  // namespace
