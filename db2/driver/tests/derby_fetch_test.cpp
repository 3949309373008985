// Queries end to end against Derby (via the proxy): rows inserted and read
// back through unixODBC with bound columns and with SQLGetData, in 8-bit and
// UTF-16 text, and the same rows through isql and iusql.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "db2connection.h"
#include "derbyshared.h"
#include "derbyserver.h"
#include "drdaproxy.h"
#include "zuisql.h"
#include "zutestenv.h"

namespace {

// Registered at namespace scope, so GoogleTest owns the environment and sets it up before the
// tests run. The tests write values to a Derby server through unixODBC, read them back in several
// C types and compare them with what was sent. The fixture's SetUp starts a proxy before the
// server, writes the ini files that lead the driver to that proxy, then connects and allocates the
// one statement the test body works with. The isql and Python tests start a child program that
// makes a connection of its own through the same proxy.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

// A file that can't be opened gives an empty string, so a missing output file shows up as a failed
// text check in the caller.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Handed to the child programs as an environment entry. Leak detection is off because a leak
// report at exit would change the exit status, which the tests require to be 0.
const char kProgramAsanOptions[] =
    "ASAN_OPTIONS=detect_leaks=0:replace_str=0:intercept_strlen=0:intercept_strchr=0:intercept_strndup=0";

// The pointer is valid only while the string lives. A temporary such as A("drop table " + table)
// lasts until the end of the full expression, which covers the ODBC call it is passed to, but the
// result must not be kept beyond that. The const is cast away because the ODBC prototypes take
// SQLCHAR* for input text too.
SQLCHAR* A(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// Holds what a test needs for one connection: proxy, handles and a table name. A test creates the
// table itself and sets created, and TearDown then drops it. Derived fixtures change the way of
// connecting through dsnKeys() and connectKeys(), which SetUp calls once the object is fully
// built, so the overrides take effect.
class DerbyFetchTest : public ZuTestEnv {
 protected:
  // A failing ASSERT returns from here at once and the test body is skipped, but GoogleTest still
  // runs TearDown. The handles therefore start as null, and TearDown tests each one before it
  // frees it.
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    // The proxy has to run before the data source is written below, because proxy.port() goes into
    // its TcpPort.
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    // The temporary stream is closed at the end of the statement, so the whole file is on disk
    // before the driver manager looks the data source up.
    std::ofstream(home() + "/.odbc.ini") << "[derby]\nDriver=DRDAWIRE23\nIpAddress=127.0.0.1\nTcpPort=" << proxy.port()
                                         << "\nDatabase=" << DerbyEnvironment::kDatabase << "\n"
                                         << dsnKeys();
    // The path goes into a shell command without quotes, so home() must hold no blanks or shell
    // characters. The && makes the result non-zero when either mkdir or cp fails.
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The version has to be set before a connection handle is allocated: the driver manager
    // refuses the allocation on an environment that has none.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    if (connectKeys().empty()) {
      ASSERT_TRUE(SQL_SUCCEEDED(SQLConnect(dbc, A("derby"), SQL_NTS, A(DerbyEnvironment::kUser), SQL_NTS,
                                           A(DerbyEnvironment::kPassword), SQL_NTS)))
          << diagnostics(SQL_HANDLE_DBC, dbc);
    } else {
      // For DerbyLatin1ClientTest the string ends in ";IANAAppCodePage=106". Keys given here come
      // on top of those that the data source named by DSN supplies.
      const std::string in = std::string("DSN=derby;UID=") + DerbyEnvironment::kUser +
                             ";PWD=" + DerbyEnvironment::kPassword + ";" + connectKeys();
      SQLCHAR out[1024];
      SQLSMALLINT outLength = 0;
      // With SQL_DRIVER_NOPROMPT no dialog is shown, so the null window handle is allowed, and a
      // key that is missing makes the connect fail instead of waiting for a user.
      ASSERT_TRUE(SQL_SUCCEEDED(
          SQLDriverConnect(dbc, nullptr, A(in), SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT)))
          << diagnostics(SQL_HANDLE_DBC, dbc);
    }
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    table = drdatest::ownTableName("FT");
  }
  // Handles go from child to parent, statement, connection, environment, as ODBC requires. The
  // proxy stops last because dropping the table and disconnecting still talk to the server through
  // it.
  void TearDown() override {
    if (stmt) {
      // A test may end with its cursor open, above all after a failed assertion, and an open
      // cursor would make the drop below fail with an invalid cursor state.
      SQLFreeStmt(stmt, SQL_CLOSE);
      // Bound columns point at locals of the test body, which has already returned, so the
      // bindings are removed before the statement is used again.
      SQLFreeStmt(stmt, SQL_UNBIND);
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
  // More keys of the data source, one a line.
  virtual std::string dsnKeys() { return ""; }
  // Keys of a connection string that names the data source (none: a plain
  // SQLConnect). The application code page goes here, not in the data
  // source: the module reads that from copies of .odbc.ini it takes once,
  // when the process first loads it, and keeps loaded.
  virtual std::string connectKeys() { return ""; }
  // Text of column 1 of the fetched row, read whole through SQLGetData in
  // pieces as cType (SQL_C_CHAR with char, SQL_C_WCHAR with char16_t).
  template <class Char>
  std::basic_string<Char> columnText(SQLSMALLINT cType) {
    // SQL_SUCCESS_WITH_INFO means the piece was cut and more remains, and SQL_SUCCESS marks the
    // last piece. A piece ends in a zero character, so += appends the text without it. With char
    // the 2048-element buffer takes up to 2047 characters a call. A value with a zero character
    // inside would lose what follows it in that piece.
    std::basic_string<Char> got;
    Char buffer[2048];
    SQLLEN read = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(stmt, 1, cType, buffer, sizeof buffer, &read)) == SQL_SUCCESS_WITH_INFO) got += buffer;
    // EXPECT and not ASSERT, since ASSERT returns without a value and doesn't compile in a
    // function that returns one. After a failure the caller gets what was read so far.
    EXPECT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // Any other result leaves the buffer as it was, perhaps with the previous piece in it, so
    // nothing is appended then.
    if (rc == SQL_SUCCESS) got += buffer;
    return got;
  }
  // Executes the prepared statement, whose one parameter given at execution
  // goes in SQLPutData pieces of at most piece bytes; the first result that
  // is not the expected one, else that of the last SQLParamData.
  SQLRETURN executeInPieces(const void* data, size_t size, size_t piece) {
    // Follows the ODBC sequence for data at execution: SQLExecute answers SQL_NEED_DATA, the first
    // SQLParamData moves on to the waiting parameter, SQLPutData sends its pieces, and the last
    // SQLParamData ends the data and runs the statement.
    SQLRETURN rc = SQLExecute(stmt);
    SQLPOINTER token = nullptr;
    if (rc != SQL_NEED_DATA || (rc = SQLParamData(stmt, &token)) != SQL_NEED_DATA) return rc;
    const char* bytes = static_cast<const char*>(data);
    // The last piece is cut to what is left: 80000 bytes in pieces of 777 make 102 full pieces and
    // one of 746. A size of 0 sends no piece at all.
    for (size_t at = 0; at < size; at += piece)
      if ((rc = SQLPutData(stmt, const_cast<char*>(bytes + at), static_cast<SQLLEN>(std::min(piece, size - at)))) !=
          SQL_SUCCESS)
        return rc;
    return SQLParamData(stmt, &token);
  }
  SQLRETURN execDirect(const std::string& sql) { return SQLExecDirect(stmt, A(sql), SQL_NTS); }
  // Records count from 1 and the loop ends at the first number that has none, so a handle without
  // diagnostics gives an empty string. A message longer than the buffer arrives cut with
  // SQL_SUCCESS_WITH_INFO, which still counts as success. Streamed after an assertion, this runs
  // only when that assertion fails.
  static std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::string out;
    for (SQLSMALLINT i = 1;; i++) {
      SQLCHAR state[6] = {}, message[512] = {};
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, message, 512, &length))) break;
      out += reinterpret_cast<char*>(state);
      out += ' ';
      out += reinterpret_cast<char*>(message);
      out += '\n';
    }
    return out;
  }
  // The table of the end-to-end rows, with its two rows.
  void createRows() {
    ASSERT_EQ(execDirect("create table " + table +
                         " (id integer, name varchar(40), amount decimal(10,2), ts timestamp)"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    // Set as soon as the table exists, so that TearDown drops it even if one of the inserts below
    // fails.
    created = true;
    ASSERT_EQ(execDirect("insert into " + table + " values (1, 'plain', 12.50, '2009-01-02 10:11:12')"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    // The name goes as a parameter in UTF-16: "h\u00e9llo".
    ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (2, ?, -3.25, '2024-02-29 13:45:30.123456')"),
                         SQL_NTS),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLWCHAR name[] = {'h', 0xE9, 'l', 'l', 'o', 0};
    // In bytes without the terminator: 5 UTF-16 units of 2 bytes each.
    SQLLEN nameLength = 10;
    // The driver reads name and nameLength when the statement executes, not here, so both must
    // live and keep their values until SQLExecute returns.
    ASSERT_EQ(
        SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nameLength),
        SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // Forgets the addresses of the two locals before they go out of scope, since the same
    // statement is used on by the test.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  }
  // Runs the program with input as its script, one statement a line, and returns what it printed.
  // A program that was killed or exits with another status than 0 fails the test, with its output
  // as the message.
  std::string isql(const char* program, const std::string& input) {
    const std::string in = home() + "/isql.in", out = home() + "/isql.out";
    std::ofstream(in) << input;
    // iusql copies each input line onto itself with strncpy: the program's
    // own fault, so the string checks are off for it.
    const int status = zutest::runIsql({"-v", "-b", "derby", DerbyEnvironment::kUser, DerbyEnvironment::kPassword},
                                       {kProgramAsanOptions, "LC_ALL=C.UTF-8"}, out.c_str(), program, in.c_str(),
                                       WD_ASAN_RUNTIME);
    // WIFEXITED below comes first because WEXITSTATUS has a meaning only for a process that ended
    // normally.
    std::string text = readFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
  }

  drdatest::DrdaProxy proxy;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Name for the test's table. Tests that need a second table, or let a child program create one,
  // append a letter to it and drop that table themselves.
  std::string table;
  // True once the test has created table. While it is false, TearDown sends no drop.
  bool created = false;
};

// The columns are bound after the statement has run, and one set of buffers serves both rows: each
// SQLFetch overwrites what the one before it stored, so the values are checked between the
// fetches.
TEST_F(DerbyFetchTest, BoundColumnsWithIndicators) {
  createRows();
  ASSERT_EQ(execDirect("select id, name, amount, ts from " + table + " order by id"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 0;
  char name[41] = {};
  SQL_NUMERIC_STRUCT amount = {};
  SQL_TIMESTAMP_STRUCT ts = {};
  // Every indicator is a whole SQLLEN: the high bytes are written too.
  SQLLEN lengths[4];
  // The pattern makes a write of half the width visible: storing just a 32-bit 4 on a
  // little-endian machine would leave 0x7F7F7F7F00000004 and not 4.
  for (SQLLEN& l : lengths) l = static_cast<SQLLEN>(0x7F7F7F7F7F7F7F7Fll);
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &lengths[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &lengths[1]), SQL_SUCCESS);
  // A null buffer means unbind. It has to succeed even though column 3 isn't bound yet, and the
  // column can be bound properly right after.
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  char amountText[16] = {};
  ASSERT_EQ(SQLBindCol(stmt, 3, SQL_C_CHAR, amountText, sizeof amountText, &lengths[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &lengths[3]), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(lengths[0], 4);
  EXPECT_STREQ(name, "plain");
  EXPECT_EQ(lengths[1], 5);
  EXPECT_STREQ(amountText, "12.50");
  EXPECT_EQ(lengths[2], 5);
  EXPECT_EQ(ts.year, 2009);
  EXPECT_EQ(ts.month, 1);
  EXPECT_EQ(ts.day, 2);
  EXPECT_EQ(ts.hour, 10);
  EXPECT_EQ(ts.minute, 11);
  EXPECT_EQ(ts.second, 12);
  // For a structure the indicator holds the size of the structure, not the length of some text
  // form.
  EXPECT_EQ(lengths[3], static_cast<SQLLEN>(sizeof ts));
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(id, 2);
  // In the application's 8-bit code page the accented letter is the single byte 0xE9, so the
  // length below is 5. In UTF-8 it would be 6.
  EXPECT_STREQ(name, "h\xe9llo");
  EXPECT_EQ(lengths[1], 5);
  EXPECT_STREQ(amountText, "-3.25");
  EXPECT_EQ(ts.year, 2024);
  // ODBC counts the fraction in billionths of a second, so .123456 becomes 123456000.
  EXPECT_EQ(ts.fraction, 123456000u);
  // The table has two rows, so the third fetch reports the end and not an error.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  (void)amount;
}

// Reads the same row twice, as 8-bit and as UTF-16 text, and compares both with one list of
// expected strings. The columns are read in rising order, which ODBC drivers may insist on for
// SQLGetData.
TEST_F(DerbyFetchTest, GetDataAsCharAndAsWideChar) {
  createRows();
  for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
    ASSERT_EQ(execDirect("select id, name, amount, ts from " + table + " where id = 2"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    const char* expected[] = {"2", "h\xe9llo", "-3.25", "2024-02-29 13:45:30.123456"};
    for (SQLUSMALLINT column = 1; column <= 4; column++) {
      unsigned char buffer[128] = {};
      // A starting value that no column yields, so a length the driver left unset or wrote only in
      // part fails the comparison.
      SQLLEN length = static_cast<SQLLEN>(0x7F7F7F7F7F7F7F7Fll);
      ASSERT_EQ(SQLGetData(stmt, column, cType, buffer, sizeof buffer, &length), SQL_SUCCESS)
          << column << " " << diagnostics(SQL_HANDLE_STMT, stmt);
      std::string got;
      if (cType == SQL_C_CHAR) {
        got = reinterpret_cast<char*>(buffer);
        EXPECT_EQ(length, static_cast<SQLLEN>(got.size())) << column;
      } else {
        const SQLWCHAR* p = reinterpret_cast<SQLWCHAR*>(buffer);
        // Narrows each unit to one byte so that the expected 8-bit strings serve here too: 0xE9
        // becomes "\xe9", and a unit above 0xFF would become '?' and fail the comparison.
        for (; *p; p++) got += static_cast<char>(*p < 0x100 ? *p : '?');
        // Lengths are in bytes, not characters: 10 for the five-letter name and 52 for the
        // 26-character timestamp.
        EXPECT_EQ(length, static_cast<SQLLEN>(2 * got.size())) << column;
      }
      EXPECT_EQ(got, expected[column - 1]) << column << " as " << cType;
    }
    // The cursor must be closed before the next pass runs its query on the same statement.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
}

// Only one of the two rows is fetched, so the cursor is still open with a row left when
// SQLMoreResults is called.
TEST_F(DerbyFetchTest, MoreResultsOnTheLastResultClosesTheQuery) {
  createRows();
  ASSERT_EQ(execDirect("select id from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
  // The cursor is closed: the statement runs again without SQLCloseCursor.
  ASSERT_EQ(execDirect("select id from " + table + " where id = 2"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 0;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(id, 2);
}

TEST_F(DerbyFetchTest, LongValueInPiecesWithTruncationWarnings) {
  ASSERT_EQ(execDirect("create table " + table + " (c clob(200000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  std::string value;
  // The letters repeat after 26, which doesn't divide the 4095 characters of a piece (the
  // remainder is 13), so a piece that is lost, repeated or swapped with its neighbour breaks the
  // pattern.
  for (int i = 0; i < 100000; i++) value += static_cast<char>('a' + i % 26);
  ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?)"), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLLEN valueLength = static_cast<SQLLEN>(value.size());
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, value.size(), 0, &value[0],
                             valueLength, &valueLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select c from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  std::string got;
  char piece[4096];
  SQLLEN length = 0;
  SQLRETURN rc;
  int pieces = 0;
  // Every call but the last returns 4095 characters and a terminator, with SQL_SUCCESS_WITH_INFO.
  // The diagnostics are read inside the loop because the next SQLGetData replaces them.
  while ((rc = SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length)) == SQL_SUCCESS_WITH_INFO) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    SQLCHAR message[512];
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, message, 512, &n)));
    EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
    // The spill file is converted from UTF-8 on the way: no total is known.
    EXPECT_EQ(length, SQL_NO_TOTAL);
    got += piece;
    pieces++;
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  got += piece;
  // 24 full pieces make 98280 characters, so the last one holds 1720. With nothing left behind it,
  // its exact length can be given.
  EXPECT_EQ(length, static_cast<SQLLEN>(100000 % 4095));
  EXPECT_EQ(got, value);
  // Counts the truncated pieces only, 24 of them; the last piece came with SQL_SUCCESS and ended
  // the loop.
  EXPECT_EQ(pieces, 100000 / 4095);
  // Once a column has been read to its end, another call returns no data instead of starting
  // again.
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, piece, sizeof piece, &length), SQL_NO_DATA);
}

TEST_F(DerbyFetchTest, SmallintAsShortIsCopiedAndAsCharConverted) {
  ASSERT_EQ(execDirect("create table " + table + " (s smallint, b blob(64))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  ASSERT_EQ(execDirect("insert into " + table + " values (-1234, cast(X'00ff10ab' as blob))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // The column s is selected twice because a column read to its end can't be read again: column 1
  // is taken as a number and column 2 as text.
  ASSERT_EQ(execDirect("select s, s, b from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT s = 0;
  SQLLEN length = 0;
  // The buffer length of 0 is ignored for a fixed-size C type. The driver writes the two bytes of
  // an SQLSMALLINT and reports 2.
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SHORT, &s, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(s, -1234);
  EXPECT_EQ(length, 2);
  char text[16] = {};
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "-1234");
  EXPECT_EQ(length, 5);
  // Binary data as text: two hexadecimal digits a byte.
  char hex[16] = {};
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // The value starts with a zero byte, so this also shows that binary data is converted by its
  // length and not up to the first zero.
  EXPECT_STREQ(hex, "00FF10AB");
  EXPECT_EQ(length, 8);
}

// With the server's native timestamp format the text reads as the server
// writes it; in UTF-16 the marks go at the same character positions.
TEST_F(DerbyFetchTest, NativeTimestampFormatInBothWidths) {
  createRows();
  SQLHDBC driverConnection = SQL_NULL_HDBC;
  // Returns the driver's own connection handle, which lies behind the driver manager's dbc. In
  // this driver it is a BaseConnection pointer, so it must be cast to that type first and only
  // then down to DB2Connection. The driver works on the same object in this process, so a field
  // set here affects its next calls.
  ASSERT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverConnection, sizeof driverConnection, nullptr), SQL_SUCCESS);
  DrdaCommunication& c = static_cast<DB2Connection*>(reinterpret_cast<BaseConnection*>(driverConnection))->comm;
  c.nativeTimestamp = 1;
  // The timestamp is selected three times because each of the three reads below uses up a column.
  ASSERT_EQ(execDirect("select ts, ts, ts from " + table + " where id = 1"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char text[40] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "2009-01-02-10.11.12.000000");
  SQLWCHAR wide[40] = {};
  ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_WCHAR, wide, sizeof wide, &length), SQL_SUCCESS);
  std::string got;
  for (const SQLWCHAR* p = wide; *p; p++) got += static_cast<char>(*p);
  EXPECT_EQ(got, "2009-01-02-10.11.12.000000");
  // 26 characters of two bytes, without the terminator.
  EXPECT_EQ(length, 52);
  // A cut text gets its marks within what was written.
  char cut[22];
  memset(cut, 'x', sizeof cut);
  // A buffer of 22 bytes leaves room for 21 characters and the terminator, so the text breaks off
  // after the first digit of the fraction.
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, cut, 22, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(cut, "2009-01-02-10.11.12.0");
  c.nativeTimestamp = 0;
}

// The work-around options of empty values: NULL, or one zero byte.
TEST_F(DerbyFetchTest, EmptyVarcharUnderTheWorkArounds) {
  ASSERT_EQ(execDirect("create table " + table + " (v varchar(10))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  ASSERT_EQ(execDirect("insert into " + table + " values ('')"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLHDBC driverConnection = SQL_NULL_HDBC;
  ASSERT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverConnection, sizeof driverConnection, nullptr), SQL_SUCCESS);
  auto* c = reinterpret_cast<BaseConnection*>(driverConnection);
  // The two option words to set and the indicator SQLGetData must then report for an empty string.
  struct Case {
    uint32_t workarounds, workarounds2;
    SQLLEN length;
  };
  // Bit 128 of the first word turns an empty value into NULL, and bit 4096 of the second into one
  // zero byte with length 1. The last case sets both, and NULL wins.
  for (const Case& k : {Case{0, 0, 0}, Case{128, 0, SQL_NULL_DATA}, Case{0, 4096, 1}, Case{128, 4096, SQL_NULL_DATA}}) {
    c->workarounds = k.workarounds;
    c->workarounds2 = k.workarounds2;
    ASSERT_EQ(execDirect("select v from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char text[8];
    memset(text, 'x', sizeof text);
    SQLLEN length = 99;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(length, k.length) << k.workarounds << "/" << k.workarounds2;
    // The buffer was filled with 'x', so a zero here was written by the driver, either as the
    // terminator or as the one byte of data. For NULL the indicator is negative and the buffer
    // isn't looked at.
    if (k.length >= 0) { EXPECT_EQ(text[0], 0); }
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
  c->workarounds = c->workarounds2 = 0;
}

// Applications built with the ODBC 3 headers bind SQL_C_TIMESTAMP and
// SQL_TIMESTAMP (11), as pyodbc does.
TEST_F(DerbyFetchTest, TimestampParameterWithTheOlderCodes) {
  ASSERT_EQ(execDirect("create table " + table + " (ts timestamp)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?)"), SQL_NTS), SQL_SUCCESS);
  // The last member is in billionths of a second: 1000000 is one millisecond, which reads back as
  // ".001000".
  SQL_TIMESTAMP_STRUCT ts = {2024, 2, 29, 13, 45, 1, 1000000};
  // 26 is the length of the text form with 6 fraction digits: 19 characters up to the seconds, the
  // point and the digits. A null indicator pointer is allowed here, as the structure has a fixed
  // size and the value isn't NULL.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TIMESTAMP, SQL_TIMESTAMP, 26, 6, &ts, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select ts from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  char text[40] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "2024-02-29 13:45:01.001000");
}

// A long BLOB from the spill file: hexadecimal text in pieces (the length
// is what remains, two characters a byte), and bytes in pieces.
TEST_F(DerbyFetchTest, LongBlobAsHexTextAndAsBytes) {
  ASSERT_EQ(execDirect("create table " + table + " (b blob(100000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  std::string value;
  // 7 is odd, so i * 7 runs through all 256 byte values before it repeats. The data therefore
  // holds zero bytes and bytes above 0x7F, which text handling by mistake would damage.
  for (int i = 0; i < 40000; i++) value += static_cast<char>((i * 7) & 0xFF);
  ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?)"), SQL_NTS), SQL_SUCCESS);
  SQLLEN valueLength = static_cast<SQLLEN>(value.size());
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, value.size(), 0, &value[0],
                             valueLength, &valueLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  std::string hex;
  static const char kDigits[] = "0123456789ABCDEF";
  // The byte is taken as unsigned: where char is signed, a value above 0x7F would shift to a
  // negative index into kDigits.
  for (unsigned char b : value) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_BINARY}) {
    ASSERT_EQ(execDirect("select b from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    const std::string& want = cType == SQL_C_CHAR ? hex : value;
    std::string got;
    char piece[4096];
    SQLLEN length = 0;
    SQLRETURN rc;
    bool first = true;
    while ((rc = SQLGetData(stmt, 1, cType, piece, sizeof piece, &length)) == SQL_SUCCESS_WITH_INFO) {
      if (first) { EXPECT_EQ(length, static_cast<SQLLEN>(want.size())) << cType; }
      first = false;
      // The length is what remained before this call, this piece included. As bytes it reads
      // 40000, then 35904, and so on down by 4096.
      EXPECT_EQ(length, static_cast<SQLLEN>(want.size() - got.size())) << cType;
      // A text piece ends in a zero and may be shorter than the buffer, so its length is measured.
      // A cut binary piece has no terminator and fills the buffer, and as it contains zero bytes
      // strlen would stop too early.
      got.append(piece, cType == SQL_C_CHAR ? strlen(piece) : sizeof piece);
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // On the last call length is the size of that piece, and the append below trusts it as a count
    // of bytes in the buffer.
    ASSERT_LE(length, static_cast<SQLLEN>(sizeof piece));
    got.append(piece, static_cast<size_t>(length));
    EXPECT_EQ(got.size(), want.size()) << cType;
    // EXPECT_TRUE keeps a failure from printing both values, which run to 80000 characters.
    EXPECT_TRUE(got == want) << cType;
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
}

// Bytes sent in SQLPutData pieces into a BLOB, as bytes and as hexadecimal
// text (converted once the last piece is in), short and past 32700 bytes.
TEST_F(DerbyFetchTest, BlobInPiecesAsBytesAndAsHexText) {
  // The id numbers the four inserts, short and long as bytes and as text, so that the rows can be
  // read back in the order in which values keeps them.
  ASSERT_EQ(execDirect("create table " + table + " (id integer, b blob(100000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  static const char kDigits[] = "0123456789abcdef";
  std::vector<std::string> values;
  SQLINTEGER id = 0;
  for (const size_t size : {size_t{9}, size_t{40000}}) {
    for (const SQLSMALLINT cType : {SQL_C_BINARY, SQL_C_CHAR}) {
      std::string value, given;
      // Adding the size makes the short and the long value start differently, with 9 and with 64,
      // so a mixed-up row is noticed.
      for (size_t i = 0; i < size; i++) value += static_cast<char>((i * 11 + size) & 0xFF);
      for (unsigned char b : value) {
        if (cType == SQL_C_BINARY) {
          given += static_cast<char>(b);
        } else {
          given += kDigits[b >> 4];
          given += kDigits[b & 15];
        }
      }
      values.push_back(value);
      ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?, ?)"), SQL_NTS), SQL_SUCCESS)
          << diagnostics(SQL_HANDLE_STMT, stmt);
      id++;
      // The macro turns the length into a negative number, 18 into -118, which tells the driver
      // that the data follows at execution. The length is that of the text as sent, two digits a
      // byte in the hexadecimal case. The driver reads this variable at SQLExecute, so it has to
      // live until then.
      SQLLEN atExecution = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(given.size()));
      ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                SQL_SUCCESS);
      // The pointer 2 isn't an address. For data at execution it is a token that SQLParamData
      // hands back to tell which parameter is wanted. The column size counts the bytes of the
      // value, not the digits sent.
      ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, cType, SQL_LONGVARBINARY, size, 0,
                                 reinterpret_cast<SQLPOINTER>(2), 0, &atExecution),
                SQL_SUCCESS);
      // Pieces of an odd length: a byte's two digits may be split.
      ASSERT_EQ(executeInPieces(given.data(), given.size(), 777), SQL_SUCCESS)
          << size << " " << cType << diagnostics(SQL_HANDLE_STMT, stmt);
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
  }
  ASSERT_EQ(execDirect("select b from " + table + " order by id"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  for (const std::string& want : values) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // One byte more than expected, so that a value that came back one byte too long shows in
    // length and isn't reported as truncated.
    std::string got(want.size() + 1, '\0');
    SQLLEN length = 0;
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_BINARY, &got[0], static_cast<SQLLEN>(got.size()), &length), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(length, static_cast<SQLLEN>(want.size()));
    got.resize(want.size());
    EXPECT_TRUE(got == want) << want.size();
  }
}

// A long CLOB as UTF-16 in pieces: converted from the spill file's UTF-8,
// so no total is known until the last piece.
TEST_F(DerbyFetchTest, LongClobAsWideCharInPieces) {
  ASSERT_EQ(execDirect("create table " + table + " (c clob(200000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  // Made on the server from a VARCHAR sent as 8-bit text of the
  // application's code page (ISO-8859-1), "\xe9" every seventh character,
  // twice over.
  std::u16string half;
  std::string latin1;
  // Builds the same 25000 characters twice, as UTF-16 for the comparison and as single bytes for
  // the insert. Code points up to 0xFF have the same number in ISO-8859-1, so a cast is the whole
  // conversion.
  for (int i = 0; i < 25000; i++) {
    const char16_t u = static_cast<char16_t>(i % 7 == 0 ? 0xE9 : 'a' + i % 26);
    half += u;
    latin1 += static_cast<char>(u);
  }
  const std::u16string value = half + half;
  // TearDown knows nothing of this second table, so the test has to drop it itself.
  const std::string source = table + "V";
  ASSERT_EQ(execDirect("create table " + source + " (v varchar(25000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLPrepare(stmt, A("insert into " + source + " values (?)"), SQL_NTS), SQL_SUCCESS);
  SQLLEN valueLength = static_cast<SQLLEN>(latin1.size());
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, latin1.size(), 0, &latin1[0],
                             valueLength, &valueLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  // The casts make the concatenation a CLOB: its 50000 characters are more than a Derby VARCHAR
  // can hold. The result isn't asserted yet, because a failure would return before the helper
  // table is dropped.
  const SQLRETURN copied =
      execDirect("insert into " + table + " select cast(v as clob(100000)) || cast(v as clob(100000)) from " + source);
  // Taken before the drop, which runs on the same statement and replaces its diagnostics.
  const std::string copyDiagnostics = diagnostics(SQL_HANDLE_STMT, stmt);
  execDirect("drop table " + source);
  ASSERT_EQ(copied, SQL_SUCCESS) << copyDiagnostics;
  ASSERT_EQ(execDirect("select c from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  std::u16string got;
  char16_t piece[2048];
  SQLLEN length = 0;
  SQLRETURN rc;
  while ((rc = SQLGetData(stmt, 1, SQL_C_WCHAR, piece, sizeof piece, &length)) == SQL_SUCCESS_WITH_INFO) {
    EXPECT_EQ(length, SQL_NO_TOTAL);
    got += piece;
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  got += piece;
  // An odd number of bytes would mean that half a UTF-16 unit was delivered.
  EXPECT_EQ(length % 2, 0);
  EXPECT_EQ(got.size(), value.size());
  // Looks for the first difference, so that a failure names one position and two character codes
  // and doesn't print 50000 characters. It reaches value.size() only if that many characters
  // agree.
  size_t at = 0;
  while (at < got.size() && at < value.size() && got[at] == value[at]) at++;
  EXPECT_EQ(at, value.size()) << "at " << at << ": " << static_cast<int>(at < got.size() ? got[at] : 0) << " for "
                              << static_cast<int>(at < value.size() ? value[at] : 0);
}

// Text values with characters beyond ASCII sent to a CLOB and a LONG
// VARCHAR column, as 8-bit text of the application's code page (ISO-8859-1)
// and as UTF-16, whole and in SQLPutData pieces, short and past the 32700
// bytes of a long varying value; each must come back unchanged.
struct LongTextCase {
  // The SQL type of the column, placed as it stands in the create table statement.
  const char* column;
  SQLSMALLINT cType;
  // True sends the value with SQLPutData, false binds it whole.
  bool pieces;
  // Length in UTF-16 units. It is also the length in bytes for SQL_C_CHAR, and half of it for
  // SQL_C_WCHAR.
  size_t characters;
};

// Adds GetParam() to the fixture. SetUp and TearDown are inherited and run once for each case, so
// the cases share neither connection nor table.
class LongTextParamTest : public DerbyFetchTest, public ::testing::WithParamInterface<LongTextCase> {};

TEST_P(LongTextParamTest, NonAsciiTextRoundTrips) {
  const LongTextCase& t = GetParam();
  ASSERT_EQ(execDirect("create table " + table + " (c " + t.column + ")"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  // Latin-1 letters for 8-bit text; UTF-16 adds characters outside it.
  std::u16string value;
  const char16_t wide[] = {u'h', 0xE9, u'l', 0xF6, 0x20AC, 0x4E2D, 0xFC, u' '};
  for (size_t i = 0; i < t.characters; i++) {
    char16_t u = wide[i % 8];
    // In 8-bit text the two characters outside Latin-1 are replaced by letters from 0xC0 to 0xDF:
    // position 4 gets 0xC4 and position 5 gets 0xC5. Changing value itself keeps it equal to what
    // is really sent.
    if (t.cType == SQL_C_CHAR && u > 0xFF) u = static_cast<char16_t>(0xC0 + i % 32);
    value += u;
  }
  std::string bytes;
  if (t.cType == SQL_C_CHAR)
    for (char16_t u : value) bytes += static_cast<char>(u);
  else
    bytes.assign(reinterpret_cast<const char*>(value.data()), value.size() * 2);
  ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?)"), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // SQL_LEN_DATA_AT_EXEC announces the total in bytes for pieces; otherwise it is the plain byte
  // length. Eleven characters are 11 bytes as SQL_C_CHAR and 22 as SQL_C_WCHAR.
  SQLLEN length = t.pieces ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes.size()))
                           : static_cast<SQLLEN>(bytes.size());
  // The column size is in characters and the buffer length in bytes. In pieces the data pointer is
  // just the token 1, and the bytes come later from SQLPutData.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, t.cType, SQL_LONGVARCHAR, value.size(), 0,
                             t.pieces ? reinterpret_cast<SQLPOINTER>(1) : &bytes[0],
                             static_cast<SQLLEN>(bytes.size()), &length),
            SQL_SUCCESS);
  SQLRETURN rc = SQLExecute(stmt);
  if (t.pieces) {
    ASSERT_EQ(rc, SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
    // Pieces of 7 characters, odd in 8-bit text.
    const size_t piece = t.cType == SQL_C_CHAR ? 7 : 14;
    // 40000 bytes of 8-bit text make 5714 pieces of 7 and a last one of 2, so the driver has to
    // join many small pieces into one value.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      const size_t n = std::min(piece, bytes.size() - at);
      ASSERT_EQ(SQLPutData(stmt, &bytes[at], static_cast<SQLLEN>(n)), SQL_SUCCESS)
          << diagnostics(SQL_HANDLE_STMT, stmt);
    }
    rc = SQLParamData(stmt, &token);
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select c from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // Read back as UTF-16 whichever way the value was sent, so one comparison serves both C types.
  std::u16string got;
  char16_t buffer[2048];
  SQLLEN read = 0;
  while ((rc = SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &read)) == SQL_SUCCESS_WITH_INFO)
    got += buffer;
  ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  got += buffer;
  // Equal sizes are asserted first, so the loop below needs to test only one of the two lengths.
  ASSERT_EQ(got.size(), value.size());
  size_t at = 0;
  while (at < got.size() && got[at] == value[at]) at++;
  EXPECT_EQ(at, value.size()) << "at " << at << ": " << static_cast<int>(got[at]) << " for "
                              << static_cast<int>(value[at]);
}

// Both C types, whole and in pieces, for each column type. LONG VARCHAR gets just the short value,
// since Derby limits it to 32700 characters and 40000 wouldn't fit.
INSTANTIATE_TEST_SUITE_P(
    Values, LongTextParamTest,
    ::testing::Values(LongTextCase{"clob(100000)", SQL_C_CHAR, false, 11},
                      LongTextCase{"clob(100000)", SQL_C_WCHAR, false, 11},
                      LongTextCase{"clob(100000)", SQL_C_CHAR, true, 11},
                      LongTextCase{"clob(100000)", SQL_C_WCHAR, true, 11},
                      LongTextCase{"clob(100000)", SQL_C_CHAR, false, 40000},
                      LongTextCase{"clob(100000)", SQL_C_WCHAR, false, 40000},
                      LongTextCase{"clob(100000)", SQL_C_CHAR, true, 40000},
                      LongTextCase{"clob(100000)", SQL_C_WCHAR, true, 40000},
                      LongTextCase{"long varchar", SQL_C_CHAR, false, 11},
                      LongTextCase{"long varchar", SQL_C_WCHAR, false, 11},
                      LongTextCase{"long varchar", SQL_C_CHAR, true, 11},
                      LongTextCase{"long varchar", SQL_C_WCHAR, true, 11}),
    [](const ::testing::TestParamInfo<LongTextCase>& info) {
      // Gives names such as ClobCharWhole11. GoogleTest needs them unique and made of letters and
      // digits, so the column type with its blanks or parentheses can't be used directly.
      const LongTextCase& t = info.param;
      return std::string(t.column[0] == 'c' ? "Clob" : "LongVarchar") + (t.cType == SQL_C_CHAR ? "Char" : "WChar") +
             (t.pieces ? "Pieces" : "Whole") + std::to_string(t.characters);
    });

// UTF-8 text of the application, with the client's single-byte CCSID set
// to ISO-8859-1: CLOB values go out in the CCSID the server reads them in,
// also in SQLPutData pieces that split a character.
class DerbyLatin1ClientTest : public DerbyFetchTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // Written into .odbc.ini after the Database line, so it has to end its own line.
  std::string dsnKeys() override { return "CodePageOverride=4\n"; }
  // As this isn't empty, SetUp connects with SQLDriverConnect and not with SQLConnect.
  std::string connectKeys() override { return "IANAAppCodePage=106"; }
};

TEST_P(DerbyLatin1ClientTest, ClobInPiecesReadsBackEqual) {
  const size_t characters = GetParam();
  ASSERT_EQ(execDirect("create table " + table + " (id integer, c clob(100000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  std::string value;
  const char* letters[] = {"h", "\xc3\xa9", "l", "\xc3\xb6", "\xc3\xbc", " "};
  // The pattern of six characters takes nine bytes in UTF-8, so 11 characters become 17 bytes and
  // 40000 become 60000. The first piece of 5 bytes already ends between the two bytes of the
  // fourth character.
  for (size_t i = 0; i < characters; i++) value += letters[i % 6];
  SQLINTEGER id = 0;
  // The first pass binds the value whole as row 1, the second sends it in pieces as row 2. The
  // reading loop relies on this order for its labels.
  for (const bool pieces : {false, true}) {
    ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?, ?)"), SQL_NTS), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    id++;
    SQLLEN length = pieces ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(value.size())) : static_cast<SQLLEN>(value.size());
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
    // The column size is in characters, the buffer length in bytes, and the two differ here
    // because the text is UTF-8.
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, characters, 0,
                               pieces ? reinterpret_cast<SQLPOINTER>(2) : &value[0],
                               static_cast<SQLLEN>(value.size()), &length),
              SQL_SUCCESS);
    // Pieces of 5 bytes: some end inside a two-byte character.
    const SQLRETURN rc = pieces ? executeInPieces(value.data(), value.size(), 5) : SQLExecute(stmt);
    ASSERT_EQ(rc, SQL_SUCCESS) << pieces << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  }
  ASSERT_EQ(execDirect("select c from " + table + " order by id"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  for (const char* way : {"whole", "pieces"}) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    const std::string got = columnText<char>(SQL_C_CHAR);
    EXPECT_EQ(got.size(), value.size()) << way;
    // The message shows just the first 40 bytes, as the long value would flood the output.
    EXPECT_TRUE(got == value) << way << ": " << got.substr(0, 40);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, DerbyLatin1ClientTest, ::testing::Values(size_t{11}, size_t{40000}));

// UTF-16 text bound as SQL_WLONGVARCHAR and sent in SQLPutData pieces to a
// CLOB column, short and long: it reads back unchanged.
class DerbyWideLongPiecesTest : public DerbyFetchTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(DerbyWideLongPiecesTest, ReadsBackEqual) {
  const size_t characters = GetParam();
  ASSERT_EQ(execDirect("create table " + table + " (c clob(200000))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  std::u16string value;
  const char16_t letters[] = {u'w', 0xE9, 0x20AC, u' ', 0x4E2D, u'x', 0xFC};
  for (size_t i = 0; i < characters; i++) value += letters[i % 7];
  ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?)"), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // The total is in bytes: 22 for the 11 characters, which go out as one piece of 18 and one of 4.
  SQLLEN atExecution = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(value.size() * 2));
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, characters, 0,
                             reinterpret_cast<SQLPOINTER>(1), 0, &atExecution),
            SQL_SUCCESS);
  // Pieces of 9 units.
  ASSERT_EQ(executeInPieces(value.data(), value.size() * 2, 18), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(execDirect("select c from " + table), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  const std::u16string got = columnText<char16_t>(SQL_C_WCHAR);
  EXPECT_TRUE(got == value) << got.size() << " of " << value.size();
}

// The short length stays far below the 32700 bytes of a long varying value, and the long one,
// 80000 bytes in UTF-16, is well past it.
INSTANTIATE_TEST_SUITE_P(Lengths, DerbyWideLongPiecesTest, ::testing::Values(size_t{11}, size_t{40000}));

// A prepared statement executed again with a text parameter bound with
// another column size, as pyodbc's executemany binds each row: refused as a
// changed binding, unless WORKAROUNDS bit 0x20000000 lets the parameters be
// bound afresh after an execution.
TEST_F(DerbyFetchTest, RebindWithAnotherColumnSize) {
  ASSERT_EQ(execDirect("create table " + table + " (id integer, name varchar(40))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  SQLHDBC driverConnection = SQL_NULL_HDBC;
  ASSERT_EQ(SQLGetInfo(dbc, SQL_DRIVER_HDBC, &driverConnection, sizeof driverConnection, nullptr), SQL_SUCCESS);
  auto* c = reinterpret_cast<BaseConnection*>(driverConnection);
  // The first pass must see its second row refused, the second must see it accepted. The option is
  // written straight into the driver's connection object before the statement is prepared.
  for (const uint32_t workarounds : {0u, 0x20000000u}) {
    c->workarounds = workarounds;
    ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + " values (?, ?)"), SQL_NTS), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    const char* names[] = {"h\xe9llo", "h\xe9llo w\xf6rld"};
    for (SQLINTEGER row = 0; row < 2; row++) {
      // Gives 0 and 1 in the first pass and 10 and 11 in the second, so the rows tell afterwards
      // which pass inserted them.
      SQLINTEGER id = static_cast<SQLINTEGER>(workarounds ? 10 + row : row);
      SQLLEN nameLength = static_cast<SQLLEN>(strlen(names[row]));
      ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
                SQL_SUCCESS);
      // The column size is the length of this row's name, 5 and then 11. That is the one thing
      // about the binding that changes between the two executions.
      ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, nameLength, 0,
                                 const_cast<char*>(names[row]), nameLength, &nameLength),
                SQL_SUCCESS);
      const SQLRETURN rc = SQLExecute(stmt);
      if (row == 1 && !workarounds) {
        ASSERT_EQ(rc, SQL_ERROR);
        EXPECT_NE(diagnostics(SQL_HANDLE_STMT, stmt).find("Parameter 2 was bound with another type"),
                  std::string::npos)
            << diagnostics(SQL_HANDLE_STMT, stmt);
      } else {
        ASSERT_EQ(rc, SQL_SUCCESS) << workarounds << " " << row << diagnostics(SQL_HANDLE_STMT, stmt);
      }
    }
    // Drops the bindings to locals of the loop, and lets the next pass bind its first row anew.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  }
  c->workarounds = 0;
  ASSERT_EQ(execDirect("select id, name from " + table + " order by id"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // Row 1 is missing because its execution was refused. The SQL_NO_DATA at the end shows that
  // nothing of it was inserted.
  const std::pair<SQLINTEGER, std::string> expected[] = {{0, "h\xe9llo"}, {10, "h\xe9llo"}, {11, "h\xe9llo w\xf6rld"}};
  for (const auto& e : expected) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = -1;
    char name[41] = {};
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
    EXPECT_EQ(id, e.first);
    EXPECT_EQ(name, e.second);
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// UTF-16 text bound as SQL_WCHAR and SQL_WVARCHAR to a VARCHAR column:
// the server has no graphic types, so it goes as mixed text.
TEST_F(DerbyFetchTest, WideTextParameters) {
  ASSERT_EQ(execDirect("create table " + table + " (id integer, name varchar(40))"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  created = true;
  const std::u16string name = u"h\u00e9llo \u20ac\u4e2d";
  SQLINTEGER id = 0;
  for (const SQLSMALLINT sqlType : {SQL_WVARCHAR, SQL_WCHAR}) {
    // The column list changes the text of the statement but not its meaning, so the two passes
    // prepare different statements.
    const std::string columns = sqlType == SQL_WCHAR ? " (id, name)" : "";
    ASSERT_EQ(SQLPrepare(stmt, A("insert into " + table + columns + " values (?, ?)"), SQL_NTS), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    id++;
    // 8 units, so 16 bytes. The euro sign and the Chinese character don't exist in ISO-8859-1, so
    // a detour through that code page would lose them.
    SQLLEN nameLength = static_cast<SQLLEN>(name.size() * 2);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, sqlType, name.size(), 0,
                               const_cast<char16_t*>(name.data()), nameLength, &nameLength),
              SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << sqlType << " " << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  }
  ASSERT_EQ(execDirect("select name from " + table + " order by id"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  for (int row = 0; row < 2; row++) {
    ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    char16_t got[64] = {};
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_WCHAR, got, sizeof got, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(got), name) << row;
  }
}

// isql (an ANSI application) and iusql (a W one) create, insert and select.
class IsqlRowsTest : public DerbyFetchTest, public ::testing::WithParamInterface<const char*> {};

// Replaces the data source file that SetUp wrote. The fixture's own connection is already open,
// and the child process reads the new file when it starts.
TEST_P(IsqlRowsTest, SelectPrintsBothRows) {
  // The programs' 8-bit text is UTF-8, and so is the driver's.
  std::ofstream(home() + "/.odbc.ini") << "[ODBC]\nIANAAppCodePage=106\n\n[derby]\nDriver=DRDAWIRE23\n"
                                       << "IpAddress=127.0.0.1\nTcpPort=" << proxy.port()
                                       << "\nDatabase=" << DerbyEnvironment::kDatabase << "\n";
  // The script creates and drops a table of its own, with a name that differs for the two
  // programs. The flag created stays false, so TearDown sends no drop for it.
  const std::string name = table + (std::string(GetParam()).find("iusql") != std::string::npos ? "U" : "A");
  const std::string text = isql(
      GetParam(), "create table " + name + " (id integer, name varchar(40), amount decimal(10,2), ts timestamp)\n" +
                      "insert into " + name + " values (1, 'plain', 12.50, '2009-01-02 10:11:12')\n" + "insert into " +
                      name + " values (2, 'h\xc3\xa9llo', -3.25, '2024-02-29 13:45:30')\n" + "select * from " + name +
                      "\n" + "drop table " + name + "\n");
  // Looks for the error marker in the output as well as at the exit status that isql() checks,
  // since the output shows a statement that failed along the way.
  EXPECT_EQ(text.find("[ISQL]ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("plain"), std::string::npos) << text;
  EXPECT_NE(text.find("12.50"), std::string::npos) << text;
  EXPECT_NE(text.find("2009-01-02 10:11:12"), std::string::npos) << text;
  EXPECT_NE(text.find("-3.25"), std::string::npos) << text;
  // The name must come out as the same two UTF-8 bytes that went in, after passing through the
  // driver and, for iusql, through UTF-16.
  EXPECT_NE(text.find("h\xc3\xa9llo"), std::string::npos) << text;
  EXPECT_NE(text.find("2 rows fetched"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Programs, IsqlRowsTest, ::testing::Values("/usr/bin/isql", "/usr/bin/iusql"));

// Debian's Python with pyodbc, a W application: 100 rows go in through
// executemany with bound parameters and come back value for value.
TEST_F(DerbyFetchTest, PyodbcInsertsAndReadsBackHundredRows) {
  // The script gets what it needs from its arguments, so its input file is left empty.
  const std::string in = home() + "/empty.in", out = home() + "/pyodbc.out";
  std::ofstream(in) << "";
  const std::string dsn =
      std::string("DSN=derby;UID=") + DerbyEnvironment::kUser + ";PWD=" + DerbyEnvironment::kPassword;
  // As 8-bit text of the application's code page and as UTF-16.
  for (const char* encoding : {"latin-1", "utf-16le"}) {
    // runIsql can start other programs too: here python3 with the script, the connection string,
    // the number of rows and the encoding as arguments.
    const int status = zutest::runIsql({E2E_PYODBC_SCRIPT, dsn.c_str(), "100", encoding}, {kProgramAsanOptions},
                                       out.c_str(), "/usr/bin/python3", in.c_str(), WD_ASAN_RUNTIME);
    const std::string text = readFile(out);
    ASSERT_TRUE(WIFEXITED(status)) << encoding << " " << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << encoding << " " << text;
    // The script compares the rows itself. This text has to match what it prints on success, so a
    // change to that message needs a change here.
    EXPECT_NE(text.find("100 rows inserted with parameters and read back unchanged"), std::string::npos)
        << encoding << " " << text;
  }
}

}  // namespace
