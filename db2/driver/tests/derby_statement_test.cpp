// Statements through unixODBC against Derby (via the proxy): a prepared
// INSERT with parameters of four types, a parameter array with its status
// array, and a value sent in pieces at execution. Rows are checked by the
// primary key: a row that went in refuses its key a second time.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2connection.h"
#include "derbyshared.h"
#include "derbyserver.h"
#include "drdaproxy.h"
#include "infotexts.h"
#include "zutestenv.h"

namespace {

// The tests run ODBC calls through the driver manager and the driver to a Derby server and compare
// return codes, diagnostics, row counts and rows read back. The fixture starts a proxy to the
// server's port, registers the driver, connects through the proxy and creates a table of its own;
// TearDown undoes this in reverse. A test works on the fixture's one statement handle, whose
// bindings and attributes outlast a call, so helpers and loops clear or replace them before the
// arrays behind them go out of scope. Derived fixtures change the connection by overriding
// extraKeys, which SetUp reads before it connects, and the catalog fixtures add helpers to read
// result columns.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

// Widens byte by byte without decoding, so it suits ASCII text. Where char is signed, a byte such
// as 0xC9 would become U+FFC9; text beyond ASCII is therefore written as u"" literals instead.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// Gives ODBC a pointer into the string's own buffer, which ends with a null and so works with
// SQL_NTS. It takes a non-const lvalue: the string must outlive the use of the pointer and must
// not be resized meanwhile.
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

class DerbyStatementTest : public ZuTestEnv {
 protected:
  // A failing ASSERT returns from SetUp at once. GoogleTest then skips the test body but still
  // calls TearDown, which finds the handles not yet allocated still null.
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    setenv("ODBCINST", (home() + "/odbcinst.ini").c_str(), 1);
    // The section name is what DRIVER={DRDAWIRE23} refers to in the connection string. The stream
    // is a temporary, so the file is flushed and closed at the end of this statement, before the
    // connection needs it.
    std::ofstream(home() + "/odbcinst.ini") << "[DRDAWIRE23]\nDriver=" DRDAWIRE23_PATH "\n";
    const std::string dir = home() + "/locale/en_US/LC_MESSAGES";
    // The two commands are joined by &&, so a result of 0 means that both the directory and the
    // copied catalogue are there.
    ASSERT_EQ(system(("mkdir -p " + dir + " && cp " DRDAWIRE23_CATALOGUE " " + dir).c_str()), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The version has to be set before a connection handle can be allocated on the environment.
    // Integer attributes such as this one travel as the pointer argument itself, not as the
    // address of a variable.
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // The extra keys come last and bring their own leading semicolon, because nothing separates
    // them from the password. The object is fully constructed here, so the virtual call reaches
    // the override of a derived fixture.
    std::u16string in = w("DRIVER={DRDAWIRE23};IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                          ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                          ";Password=" + DerbyEnvironment::kPassword + extraKeys());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a dialog.
    // SQL_SUCCESS_WITH_INFO is accepted too, and the 1024 counts characters, not bytes.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, out, 1024, &outLength,
                                                SQL_DRIVER_NOPROMPT)))
        << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    table = drdatest::ownTableName("ST");
    // The columns other than id accept NULL, which lets insertKey and several tests insert a key
    // alone.
    ASSERT_EQ(execDirect("create table " + table +
                         " (id int primary key, v varchar(20), d decimal(10,2), ts timestamp)"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
  }
  // Runs after a failed SetUp as well, hence the null checks. Statement, connection and
  // environment are released in that order because each depends on the next, and the proxy stops
  // once nothing is connected through it.
  void TearDown() override {
    if (stmt) {
      // The test's arrays are gone by now.
      SQLFreeStmt(stmt, SQL_RESET_PARAMS);
      // An array test can leave the set size at 3 or 5 with pointers into its own stack frame. The
      // DROP below would then run as an array and write statuses and the processed count into
      // memory that no longer belongs to the test.
      SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
      SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
      SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
      execDirect("drop table " + table);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    if (dbc) {
      // A connection handle cannot be freed while it is connected, so the disconnect comes first.
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    proxy.stop();
    ZuTestEnv::TearDown();
  }
  // More connection keys of a derived fixture.
  virtual std::string extraKeys() { return ""; }
  // The wide copy lives until the call returns, which is enough for synchronous execution. An
  // asynchronous call is repeated with the same text, so those tests keep their own string and
  // call SQLExecDirectW themselves.
  SQLRETURN execDirect(const std::string& sql) {
    std::u16string t = w(sql);
    return SQLExecDirectW(stmt, W(t), SQL_NTS);
  }
  SQLRETURN prepare(const std::string& sql) {
    std::u16string t = w(sql);
    return SQLPrepareW(stmt, W(t), SQL_NTS);
  }
  // Callers compare the first five characters with the SQLSTATE of the first record, and take an
  // empty result to mean that there are no diagnostics.
  static std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) { return drdatest::diagnosticsOf(type, h); }
  // The SQLSTATE of an INSERT of the key alone ("" when it went in).
  std::string insertKey(int id) {
    // This execution replaces whatever the test had prepared on stmt. The test's bindings and
    // array attributes go first: with a set size of 3 left over, the single INSERT would run as an
    // array.
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
    // The probe changes the table when the key is missing: the row goes in and the result is "". A
    // second probe of the same key would then report 23505, so a key can be tested once.
    if (SQL_SUCCEEDED(execDirect("insert into " + table + " (id) values (" + std::to_string(id) + ")"))) return "";
    // A SQLSTATE has five characters, so six elements hold it with its terminator, and the zeroed
    // array ends the loop below even when no record is read.
    SQLWCHAR state[6] = {}, message[512];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, message, 512, &length);
    std::string s;
    for (SQLWCHAR* p = state; *p; p++) s += static_cast<char>(*p);
    return s;
  }

  // The connection is made to the proxy's port and not to Derby's own, so the proxy has to run for
  // as long as the connection is used.
  drdatest::DrdaProxy proxy;
  // The three handles start as null so that TearDown can tell how far SetUp came.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::string table;
};

TEST_F(DerbyStatementTest, PreparedInsertWithFourParameterTypes) {
  ASSERT_EQ(prepare("insert into " + table + " values (?, ?, ?, ?)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // Binding stores addresses and the values are read by SQLExecute, so these variables have to
  // stay in scope and unchanged until then.
  SQLINTEGER id = 1;
  std::u16string text = u"h\u00e9llo";
  // Lengths of SQL_C_WCHAR data are in bytes: the five characters here make 10.
  SQLLEN textLength = static_cast<SQLLEN>(text.size() * 2);
  char decimal[] = "12.34";
  SQLLEN decimalLength = SQL_NTS;
  // 29 February exists in 2024, a leap year. The last field is the fraction in nanoseconds.
  SQL_TIMESTAMP_STRUCT ts = {2024, 2, 29, 13, 45, 30, 0};
  // With a null indicator pointer the parameter counts as not NULL, and a fixed-size C type needs
  // no length.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 20, 0, W(text), textLength, &textLength),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, decimal, sizeof decimal,
                             &decimalLength),
            SQL_SUCCESS);
  // The size 26 is the printed length of a timestamp: 20 characters up to and including the
  // decimal point, plus the 6 fraction digits.
  ASSERT_EQ(SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &ts, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // All eight bytes of the SQLLEN are written.
  SQLLEN rows = static_cast<SQLLEN>(0x7F7F7F7F7F7F7F7Fll);
  // If just the low four bytes were written, a little-endian machine would read 0x7F7F7F7F00000001
  // here and the comparison with 1 would fail.
  ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  // 23505 is the server's SQLSTATE for a duplicate key, so it shows that the row exists. The row
  // count is read first because insertKey executes another statement on the same handle.
  EXPECT_EQ(insertKey(1), "23505");
}

// Derby takes neither multi-row input (it reads a second row as more
// parameters) nor atomic chains: the driver tells so from its reply, and the
// rows go as one EXCSQLSTT each in one chain.
TEST_F(DerbyStatementTest, ParameterArrayWithStatuses) {
  ASSERT_EQ(prepare("insert into " + table + " (id, v) values (?, ?)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER ids[3] = {11, 12, 13};
  // The 8 bytes of a slot are also the stride given to SQLBindParameter as buffer length: the text
  // of set r is read at texts + 8 * r, so "ccc" lies at byte 16.
  char texts[3][8] = {"a", "bb", "ccc"};
  SQLLEN lengths[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  // 9 is none of the SQL_PARAM_ status codes, so an entry the driver leaves untouched fails the
  // comparison.
  SQLUSMALLINT statuses[3] = {9, 9, 9};
  SQLULEN processed = 0;
  // The set size makes SQLExecute read three elements from each bound address. It stays on the
  // handle until it is set again; insertKey puts it back to 1.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, texts, 8, lengths),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(processed, 3u);
  for (SQLUSMALLINT s : statuses) EXPECT_EQ(s, SQL_PARAM_SUCCESS);
  for (int id : {11, 12, 13}) EXPECT_EQ(insertKey(id), "23505") << id;
}

// A set the server refuses is SQL_PARAM_ERROR with its diagnostic; the
// others go in, and all count as processed.
TEST_F(DerbyStatementTest, ParameterArrayWithARefusedSet) {
  // Key 32 is already there when the array runs, so the second of the five sets collides with it.
  ASSERT_EQ(execDirect("insert into " + table + " (id) values (32)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(prepare("insert into " + table + " (id, v) values (?, ?)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER ids[5] = {31, 32, 33, 34, 35};
  char texts[5][8] = {"a", "b", "c", "d", "e"};
  SQLLEN lengths[5] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
  SQLUSMALLINT statuses[5] = {9, 9, 9, 9, 9};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, texts, 8, lengths),
            SQL_SUCCESS);
  // Some sets went in and one was refused, so the call as a whole is a success with information
  // and not SQL_ERROR.
  EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS_WITH_INFO) << diagnostics(SQL_HANDLE_STMT, stmt);
  const std::string d = diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(d.compare(0, 5, "23505"), 0) << d;
  // Parameter sets count from 1: the refused one is the second.
  SQLLEN row = 0;
  // The row number is read from the first diagnostic record as a SQLLEN, the type ODBC gives this
  // field.
  EXPECT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(processed, 5u);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 5),
            (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS,
                                       SQL_PARAM_SUCCESS}));
  // 32 is left out because its row was inserted before the array, so its key would prove nothing
  // about the sets.
  for (int id : {31, 33, 34, 35}) EXPECT_EQ(insertKey(id), "23505") << id;
}

// A set of an UPDATE array that matches no row is not a warning: every set
// succeeds, and the row count is the rows changed.
TEST_F(DerbyStatementTest, ParameterArrayUpdateWithSetsThatMatchNoRow) {
  ASSERT_EQ(execDirect("insert into " + table + " (id) values (1), (2), (3)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  struct Case {
    SQLINTEGER ids[3];
    SQLLEN rows;
  };
  // In the first case ids 1 and 2 exist and 10 does not, so two rows change; in the second none
  // exists and the count is 0. A single searched UPDATE that changes nothing returns SQL_NO_DATA
  // in ODBC 3, whereas the array is expected to return SQL_SUCCESS even then.
  for (const Case& c : {Case{{1, 10, 2}, 2}, Case{{10, 11, 12}, 0}}) {
    SCOPED_TRACE(c.rows);
    SQLINTEGER ids[3] = {c.ids[0], c.ids[1], c.ids[2]};
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    SQLULEN processed = 0;
    SQLFreeStmt(stmt, SQL_CLOSE);
    // On the second pass the handle still points at the arrays of the first, which are out of
    // scope. The attributes are therefore set anew before anything is executed.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(prepare("update " + table + " set v = 'q' where id = ?"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3),
              (std::vector<SQLUSMALLINT>{SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}));
    // Starts at -1 because 0 is an expected result: a count that was not written would otherwise
    // pass in the second case.
    SQLLEN rows = -1;
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, c.rows);
  }
}

// The server's SQLSTATE is the first diagnostic of a division by zero,
// whether the error ends the execution or the fetch of its row.
TEST_F(DerbyStatementTest, DivisionByZeroReportsTheServersSqlstateFirst) {
  // The row with id 0 is the divisor of both statements below.
  ASSERT_EQ(execDirect("insert into " + table + " (id) values (0)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  for (const std::string& sql : {"update " + table + " set d = 1 / id", "select 1 / id from " + table}) {
    SCOPED_TRACE(sql);
    SQLRETURN rc = execDirect(sql);
    // The SELECT may succeed at execution and fail when its row is computed, so the fetch supplies
    // the return code in that case.
    if (SQL_SUCCEEDED(rc)) rc = SQLFetch(stmt);
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string d = diagnostics(SQL_HANDLE_STMT, stmt);
    // 22012 is the standard SQLSTATE for division by zero.
    EXPECT_EQ(d.compare(0, 5, "22012"), 0) << d;
    // Closes a cursor the SELECT may have left open, so that the handle can run the next
    // statement.
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
}

// Arrays bound at addresses relative to the bind offset, the first field
// at 0 (as pyodbc's fast_executemany binds), row-wise and column-wise, with
// a NULL and a value sent at execution: every row goes in as bound.
struct OffsetRow {
  // Stays the first member so that its offset is 0, the bound address this test is about; an
  // assertion below checks it.
  SQLINTEGER id;
  SQLLEN idIndicator;
  // Room for the 20 characters of the column and a terminator.
  char v[21];
  SQLLEN vLength;
};
// The same fields laid out for column-wise binding: element r of a field lies r element sizes
// after the start of its array, which for v means 21 bytes.
struct OffsetColumns {
  SQLINTEGER id[3];
  SQLLEN idIndicator[3];
  char v[3][21];
  SQLLEN vLength[3];
};
struct OffsetCase {
  const char* name;
  bool rowWise;
  bool atExecution;  // row 3's text sent with SQLPutData
};

// A value is read at the bound address plus the offset plus the set's stride. With an eight-byte
// SQLLEN an OffsetRow takes 48 bytes and v lies at 16, so the third text is read at offset + 16 +
// 2 * 48. Column-wise, v starts at 40 and the third text lies at offset + 40 + 2 * 21.
TEST_F(DerbyStatementTest, ParameterArraysReadThroughTheBindOffset) {
  const OffsetCase cases[] = {
      {"row-wise", true, false},
      {"column-wise", false, false},
      {"row-wise at execution", true, true},
      {"column-wise at execution", false, true},
  };
  // The null pointer stands for the SQL NULL of the second row.
  const char* texts[3] = {"one", nullptr, "three"};
  int base = 100;
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases use keys from 110, 120, 130 and 140, so their rows do not collide and the query at
    // the end can select one case by its range of ten.
    base += 10;
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(prepare("insert into " + table + " (id, v) values (?, ?)"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    OffsetRow rows[3] = {};
    OffsetColumns columns = {};
    // The whole address of the data goes into the offset, while the binding calls below pass mere
    // distances within the structure.
    SQLLEN offset = c.rowWise ? reinterpret_cast<SQLLEN>(rows) : reinterpret_cast<SQLLEN>(&columns);
    // The references hide the layout, so one loop fills both. The id's indicator gets 4, the size
    // of a SQLINTEGER, which marks the value as present.
    for (int r = 0; r < 3; r++) {
      SQLINTEGER& id = c.rowWise ? rows[r].id : columns.id[r];
      char* v = c.rowWise ? rows[r].v : columns.v[r];
      SQLLEN& length = c.rowWise ? rows[r].vLength : columns.vLength[r];
      (c.rowWise ? rows[r].idIndicator : columns.idIndicator[r]) = 4;
      id = base + r;
      if (texts[r]) strcpy(v, texts[r]);
      // The second row gets SQL_NULL_DATA, the third SQL_DATA_AT_EXEC in the cases that send it
      // later, and the remaining texts SQL_NTS.
      length = !texts[r] ? SQL_NULL_DATA : c.atExecution && r == 2 ? SQL_DATA_AT_EXEC : SQL_NTS;
    }
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    // SQL_PARAM_BIND_BY_COLUMN is 0; another value selects row-wise binding and is itself the
    // stride in bytes from one set to the next, hence the size of the structure.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_TYPE,
                              reinterpret_cast<SQLPOINTER>(c.rowWise ? sizeof(OffsetRow) : SQL_PARAM_BIND_BY_COLUMN), 0),
              SQL_SUCCESS);
    // The attribute holds the address of offset and not its value, so the variable must live as
    // long as the attribute is set. It is cleared after the execution.
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    // Turns a distance into the pointer type the binding call wants. The result is no address that
    // could be read until the offset is added.
    auto at = [](size_t field) { return reinterpret_cast<SQLPOINTER>(field); };
    const size_t idAt = c.rowWise ? offsetof(OffsetRow, id) : offsetof(OffsetColumns, id);
    const size_t idIndicatorAt = c.rowWise ? offsetof(OffsetRow, idIndicator) : offsetof(OffsetColumns, idIndicator);
    const size_t vAt = c.rowWise ? offsetof(OffsetRow, v) : offsetof(OffsetColumns, v);
    const size_t vLengthAt = c.rowWise ? offsetof(OffsetRow, vLength) : offsetof(OffsetColumns, vLength);
    // A null value pointer can also mean that nothing is bound. Here the id's field really is at
    // 0, and the driver has to take it together with the offset.
    ASSERT_EQ(idAt, 0u);
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, at(idAt), 0,
                               static_cast<SQLLEN*>(at(idIndicatorAt))),
              SQL_SUCCESS);
    // 21 is the buffer length of one text and also the stride between texts when binding is
    // column-wise; row-wise, the bind type gives the stride.
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, at(vAt), 21,
                               static_cast<SQLLEN*>(at(vLengthAt))),
              SQL_SUCCESS);
    SQLRETURN rc = SQLExecute(stmt);
    if (c.atExecution) {
      ASSERT_EQ(rc, SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
      SQLPOINTER token = nullptr;
      ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
      // SQLParamData hands back the value pointer as it was bound, with neither the bind offset
      // nor the stride of the third set added.
      EXPECT_EQ(token, at(vAt));
      // The length is given as 5, so the terminator is not sent as part of the value.
      ASSERT_EQ(SQLPutData(stmt, const_cast<char*>("three"), 5), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
      // With no further value to ask for, this second call runs the INSERT, and its return code
      // takes the place of SQLExecute's.
      rc = SQLParamData(stmt, &token);
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    // The offset, the data and the statuses are local to this pass. All of them are detached from
    // the handle before the SELECT executes on it.
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_OFFSET_PTR, nullptr, 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    SQLSetStmtAttrW(stmt, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
    // What went in, row by row.
    ASSERT_EQ(execDirect("select id, v from " + table + " where id >= " + std::to_string(base) + " and id < " +
                         std::to_string(base + 10) + " order by id"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    std::vector<std::string> got;
    // An error ends this loop just as the end of the rows does; it would show as missing rows in
    // the comparison below.
    while (SQLFetch(stmt) == SQL_SUCCESS) {
      SQLINTEGER id = 0;
      char v[32] = {};
      SQLLEN n = 0;
      SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr);
      SQLGetData(stmt, 2, SQL_C_CHAR, v, sizeof v, &n);
      // For a NULL the indicator is the sign and the buffer is not filled, so the word is put in
      // its place.
      got.push_back(std::to_string(id) + "=" + (n == SQL_NULL_DATA ? "NULL" : v));
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(base) + "=one", std::to_string(base + 1) + "=NULL",
                                             std::to_string(base + 2) + "=three"}));
  }
}

// A NULL converts nothing: a date, time or timestamp parameter whose
// indicator says NULL goes in whatever size it is bound with (pyodbc binds
// None with the described type and size 1); a value bound so is refused.
TEST_F(DerbyStatementTest, NullDateTimeParametersTakeAnySize) {
  // The fixture's table has no date or time column, so the test creates another. TearDown does not
  // know this one; the test drops it at its end.
  const std::string t = drdatest::ownTableName("DT");
  ASSERT_EQ(execDirect("create table " + t + " (id int primary key, d date, t time, ts timestamp)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  struct Case {
    const char* column;
    SQLSMALLINT sqlType;
    SQLSMALLINT cType;
    SQLULEN size;
    SQLSMALLINT digits;
  };
  // The sizes and digits include ones a value could not be bound with, such as size 0 or 1 for a
  // timestamp, or 12 fraction digits. SQL_C_DEFAULT leaves the C type to be derived from the SQL
  // type.
  const Case cases[] = {
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_DEFAULT, 1, 0},      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, 0, 0},
      {"ts", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 23, 2},        {"ts", SQL_TYPE_TIMESTAMP, SQL_C_CHAR, 99, 12},
      {"ts", SQL_TIMESTAMP, SQL_C_TIMESTAMP, 5, 0},         {"d", SQL_TYPE_DATE, SQL_C_DEFAULT, 1, 0},
      {"d", SQL_TYPE_DATE, SQL_C_TYPE_DATE, 0, 3},          {"t", SQL_TYPE_TIME, SQL_C_DEFAULT, 1, 0},
      {"t", SQL_TYPE_TIME, SQL_C_TYPE_TIME, 0, 9},          {"t", SQL_TYPE_TIME, SQL_C_CHAR, 30, 0},
  };
  // Declared outside the loop so that the ten cases insert the keys 1 to 10.
  SQLINTEGER id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " size " + std::to_string(c.size) + " digits " + std::to_string(c.digits) +
                 " C type " + std::to_string(c.cType));
    id++;
    SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    ASSERT_EQ(prepare("insert into " + t + " (id, " + c.column + ") values (?, ?)"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLLEN null = SQL_NULL_DATA;
    char buffer[32] = {};
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr),
              SQL_SUCCESS);
    // The indicator alone makes the parameter NULL, so the buffer's contents and its length of 0
    // do not matter.
    ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, buffer, 0, &null),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  }
  // The same binding with a value still has its size checked.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  ASSERT_EQ(prepare("insert into " + t + " (id, ts) values (?, ?)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQL_TIMESTAMP_STRUCT ts = {2024, 2, 29, 13, 45, 30, 0};
  id = 99;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 1, 0, &ts, 0, nullptr),
            SQL_SUCCESS);
  // The indicator pointer is null, so the timestamp counts as a value and the size 1 is too small
  // for it. HY104 is the SQLSTATE for an invalid precision or scale.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt).compare(0, 5, "HY104"), 0) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  // An INSERT above names one date or time column beside the key and the others default to NULL,
  // so a row is counted if its parameter really arrived as NULL. The refused row 99 adds nothing,
  // which leaves the 10 cases.
  ASSERT_EQ(execDirect("select count(*) from " + t + " where d is null and t is null and ts is null"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER count = 0;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  SQLGetData(stmt, 1, SQL_C_SLONG, &count, 0, nullptr);
  SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_EQ(count, static_cast<SQLINTEGER>(sizeof cases / sizeof cases[0]));
  execDirect("drop table " + t);
}

// Every text SQLGetInfo answers is a text, none a message number.
TEST_F(DerbyStatementTest, NoInformationTextIsAMessageNumber) {
  // The helper is given SQLGetInfoW bound to this connection. Its result is compared with "", so
  // whatever it reports appears in the failure message.
  EXPECT_EQ(infotexts::messageNumberAnswers([this](SQLUSMALLINT type, SQLWCHAR* b, SQLSMALLINT n, SQLSMALLINT* l) {
              return SQLGetInfoW(dbc, type, b, n, l);
            }),
            "");
}

TEST_F(DerbyStatementTest, VarcharInPiecesAtExecution) {
  ASSERT_EQ(prepare("insert into " + table + " (id, v) values (?, ?)"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 21;
  SQLLEN atExecution = SQL_DATA_AT_EXEC;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  // The value pointer is not an address here but a token the application chooses, the parameter's
  // number 2. SQLParamData hands it back to say which parameter wants its data.
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                             reinterpret_cast<SQLPOINTER>(2), 0, &atExecution),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(2));
  char first[] = "pie", second[] = "ces";
  // Successive SQLPutData calls append to the same parameter: "pie" and "ces" arrive as one value
  // of six characters, within the column's 20.
  ASSERT_EQ(SQLPutData(stmt, first, 3), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLPutData(stmt, second, 3), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // No parameter is left to supply, so this call executes the INSERT.
  ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(insertKey(21), "23505");
}

// A statement prepared again after an execution takes its parameters
// afresh: the same text, once with an INTEGER parameter and once with the
// value as VARCHAR text, both times without a diagnostic.
TEST_F(DerbyStatementTest, PreparedAgainTakesAnotherParameterType) {
  const std::string text = "insert into " + table + " (id) values (?)";
  ASSERT_EQ(prepare(text), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 41;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The first binding survives a new prepare, so the INTEGER description stays in force until the
  // next SQLBindParameter replaces it.
  ASSERT_EQ(prepare(text), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  char digits[] = "42";
  SQLLEN length = SQL_NTS;
  // The text "42" goes to an integer column, so the value has to be converted on its way into the
  // table.
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, digits, sizeof digits, &length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  for (int key : {41, 42}) EXPECT_EQ(insertKey(key), "23505") << key;
}

// Asynchronous execution through the manager: each call is repeated while
// it returns SQL_STILL_EXECUTING, and the statements end as they would
// synchronously: an immediate INSERT, a prepared one with a parameter and
// a query whose rows are read.
TEST_F(DerbyStatementTest, AsynchronousExecutionsEndLikeSynchronousOnes) {
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // Repeats the call with unchanged arguments, as ODBC requires while it is still executing. 20000
  // rounds of 500 microseconds bound the sleep to about 10 seconds; after that SQL_STILL_EXECUTING
  // is returned and the caller's assertion fails.
  auto untilDone = [](auto call) {
    SQLRETURN rc = SQL_STILL_EXECUTING;
    for (int i = 0; i < 20000 && rc == SQL_STILL_EXECUTING; i++) {
      rc = call();
      if (rc == SQL_STILL_EXECUTING) usleep(500);
    }
    return rc;
  };
  // Held in a variable because the repeated calls pass the same buffer until the execution is
  // done.
  std::u16string insert = w("insert into " + table + " (id, v) values (31, 'immediate')");
  ASSERT_EQ(untilDone([&] { return SQLExecDirectW(stmt, W(insert), SQL_NTS); }), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(prepare("insert into " + table + " (id, v) values (?, 'prepared')"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 32;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(untilDone([&] { return SQLExecute(stmt); }), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLLEN rows = 0;
  ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  // The parameter's binding goes before the query, which has no parameter marker.
  SQLFreeStmt(stmt, SQL_RESET_PARAMS);
  std::u16string query = w("select id, v from " + table + " order by id");
  ASSERT_EQ(untilDone([&] { return SQLExecDirectW(stmt, W(query), SQL_NTS); }), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  for (const auto& [key, text] : {std::pair<int, std::string>{31, "immediate"}, {32, "prepared"}}) {
    ASSERT_EQ(untilDone([&] { return SQLFetch(stmt); }), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLINTEGER got = 0;
    char v[21] = {};
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &got, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, v, sizeof v, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, key);
    EXPECT_EQ(std::string(v), text);
  }
  // The fetch past the last row is repeated in the same way, since it too can still be executing.
  EXPECT_EQ(untilDone([&] { return SQLFetch(stmt); }), SQL_NO_DATA);
  SQLFreeStmt(stmt, SQL_CLOSE);
  // The fixture's cleanup does not repeat its calls, so the handle has to be synchronous again
  // before TearDown drops the table.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
            SQL_SUCCESS);
}

// The same with an application code page of UTF-8, which carries any
// character through the 8-bit entries.
class DerbyUtf8StatementTest : public DerbyStatementTest {
 protected:
  // 106 is the number of UTF-8 in the IANA character set registry.
  std::string extraKeys() override { return ";IANAAppCodePage=106"; }
};

// A delimited name of a hundred euro signs (300 bytes through the 8-bit
// entry) is described whole, without a leftover 01004; without a buffer
// its length comes in characters.
TEST_F(DerbyUtf8StatementTest, HundredEuroSignNameIsDescribedWhole) {
  // A euro sign takes three bytes in UTF-8, so the 100 characters become 300 bytes, more than the
  // 128 characters of the buffer below if the two units were confused.
  const std::u16string euros(100, u'\u20ac');
  std::u16string sql = u"select id as \"" + euros + u"\" from " + w(table);
  ASSERT_EQ(SQLPrepareW(stmt, W(sql), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The fill value makes an unwritten element visible, the terminator included. The 128 given to
  // SQLDescribeColW counts characters.
  std::u16string name(128, u'\xAAAA');
  SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeColW(stmt, 1, W(name), 128, &length, &type, &size, &digits, &nullable), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(diagnostics(SQL_HANDLE_STMT, stmt), "");
  EXPECT_EQ(length, 100);
  // Compares 101 elements: the name and the null that has to follow it.
  EXPECT_EQ(name.substr(0, 101), euros + u'\0');
  EXPECT_EQ(type, SQL_INTEGER);
  length = 0;
  // Without a buffer nothing can be truncated, so plain SQL_SUCCESS is expected together with the
  // full length.
  ASSERT_EQ(SQLDescribeColW(stmt, 1, nullptr, 0, &length, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(length, 100);
}

// A euro sign in the statement text reaches Derby as itself: the row that
// holds it is found again by a comparison written the same way.
TEST_F(DerbyUtf8StatementTest, EuroSignInTheTextRoundTrips) {
  std::u16string insert = u"insert into " + w(table) + u" (id, v) values (1, '\u20ac\u00e9')";
  ASSERT_EQ(SQLExecDirectW(stmt, W(insert), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // The SELECT yields a row for each match of v, so the row count doubles as the number of
  // matches: 1 means that the stored text and the literal in this statement agree.
  std::u16string copy = u"insert into " + w(table) + u" (id) select 2 from " + w(table) + u" where v = '\u20ac\u00e9'";
  ASSERT_EQ(SQLExecDirectW(stmt, W(copy), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLLEN rows = 0;
  ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
}

// Escapes in DB2's forms, as Derby runs them: the UPDATE finds its row
// only when every literal and function gives the value written beside it.
class DerbyEscapeTest : public DerbyStatementTest {};

TEST_F(DerbyEscapeTest, LiteralsAndFunctionsGiveTheirValues) {
  ASSERT_EQ(execDirect("insert into " + table + " (id, v, ts) values (1, 'abcdef', {ts '2001-02-03 10:20:30.5'})"),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // The conditions are joined by AND, so one wrong translation leaves no row to update. The
  // fraction .5 has to equal .500000000, and of 'abcdef' LEFT 3 gives 'abc' and RIGHT 2 gives
  // 'ef'.
  ASSERT_EQ(execDirect("update " + table + " set id = 2 where ts = {ts '2001-02-03 10:20:30.500000000'}" +
                       " and DATE(ts) = {d '2001-02-03'} and TIME(ts) = {t '10:20:30'}" +
                       " and {fn LEFT(v, 3)} = 'abc' and {fn RIGHT(v, 2)} = 'ef'"),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLLEN rows = 0;
  ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
}

TEST_F(DerbyEscapeTest, RefusedFunctionFailsThePrepare) {
  EXPECT_EQ(execDirect("update " + table + " set id = 2 where {fn CURRENT_TIME()} is null"), SQL_ERROR);
  // The test asks for some diagnostic beside the error and leaves its SQLSTATE open.
  EXPECT_FALSE(diagnostics(SQL_HANDLE_STMT, stmt).empty());
}

// Catalog functions against Derby, which has no DB2 catalog views: each
// catalog query fails in class 42 (missing objects 42X05 and 42Y07, or a
// syntax Derby lacks, 42X01) and gives an empty result with
// SQL_SUCCESS_WITH_INFO and the server's diagnostic.
class DerbyCatalogTest : public DerbyStatementTest {
 protected:
  // SQL_SUCCESS_WITH_INFO with the server's SQLSTATE and text and no row,
  // the statement closed again.
  void expectEmpty(SQLRETURN rc, const char* function) {
    // Read first because the diagnostics belong to the last call on the handle, and the SQLFetch
    // below replaces them.
    const std::string d = diagnostics(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << function << " " << d;
    EXPECT_EQ(d.compare(0, 2, "42"), 0) << function << " " << d;
    EXPECT_NE(d.find("The server reported SQLCODE"), std::string::npos) << function << " " << d;
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << function;
    // The empty result still has an open cursor, which would make the next catalog call fail with
    // an invalid cursor state.
    SQLFreeStmt(stmt, SQL_CLOSE);
  }
  // Text of column n of the current row ("NULL" for NULL).
  std::string text(SQLUSMALLINT n) {
    // Holds 255 characters and a terminator; SQLGetData takes the size of the buffer in bytes,
    // hence sizeof.
    SQLWCHAR value[256] = {};
    SQLLEN length = 0;
    // A failed read becomes part of the returned text, so the row comparison in the calling test
    // fails and shows the reason.
    if (!SQL_SUCCEEDED(SQLGetData(stmt, n, SQL_C_WCHAR, value, sizeof value, &length)))
      return "error " + diagnostics(SQL_HANDLE_STMT, stmt);
    if (length == SQL_NULL_DATA) return "NULL";
    std::string out;
    // Keeps the low byte of a character, so this helper suits ASCII results; wide() below keeps
    // the full characters.
    for (SQLWCHAR* p = value; *p; p++) out += static_cast<char>(*p);
    return out;
  }
  // Returns "" both for NULL and for a failed read, so it suits columns where the test expects a
  // non-empty name.
  std::u16string wide(SQLUSMALLINT n) {
    SQLWCHAR value[256] = {};
    SQLLEN length = 0;
    if (!SQL_SUCCEEDED(SQLGetData(stmt, n, SQL_C_WCHAR, value, sizeof value, &length)) || length == SQL_NULL_DATA)
      return u"";
    return std::u16string(reinterpret_cast<const char16_t*>(value));
  }
  long number(SQLUSMALLINT n) {
    SQLINTEGER value = 0;
    SQLLEN length = 0;
    // Two marks no test expects as a real value: -999999 for a failed read and -888888 for NULL.
    // The second one appears in the expected rows.
    if (!SQL_SUCCEEDED(SQLGetData(stmt, n, SQL_C_SLONG, &value, 0, &length))) return -999999;
    return length == SQL_NULL_DATA ? -888888 : value;
  }
};

TEST_F(DerbyCatalogTest, EveryCatalogQueryGivesAnEmptyResult) {
  std::u16string schema = w(DerbyEnvironment::kUser), name = w(table);
  // Derby stores unquoted names in capitals, so the catalog calls are given them that way. Small
  // ASCII letters lie 32 above the capitals: 'a' is 97 and 'A' is 65.
  for (char16_t& c : schema) c = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (char16_t& c : name) c = static_cast<char16_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
  expectEmpty(SQLTablesW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, nullptr, 0), "SQLTablesW");
  expectEmpty(SQLColumnsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, nullptr, 0), "SQLColumnsW");
  expectEmpty(SQLStatisticsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
              "SQLStatisticsW");
  expectEmpty(SQLPrimaryKeysW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS), "SQLPrimaryKeysW");
  expectEmpty(SQLForeignKeysW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, nullptr, 0, nullptr, 0, nullptr,
                              0),
              "SQLForeignKeysW");
  expectEmpty(SQLProceduresW(stmt, nullptr, 0, W(schema), SQL_NTS, nullptr, 0), "SQLProceduresW");
  expectEmpty(SQLProcedureColumnsW(stmt, nullptr, 0, W(schema), SQL_NTS, nullptr, 0, nullptr, 0),
              "SQLProcedureColumnsW");
  // The statement still works afterwards.
  EXPECT_EQ(execDirect("insert into " + table + " (id) values (1)"), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
}

// With a catalog schema of the test's own holding tables in the shape of
// the DB2 catalog views, the queries run on Derby and their rows come back
// as the ODBC columns.
class DerbyCatalogViewsTest : public DerbyCatalogTest {
 protected:
  // The process number keeps test processes that share a server apart. The name is the same for
  // every test of one process, so the tables have to be dropped between tests.
  static std::string views() { return "CV" + std::to_string(getpid()); }
  std::string extraKeys() override { return ";CatalogSchema=" + views(); }
  void SetUp() override {
    DerbyCatalogTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone. Without this check the
    // statements below would run on a connection or statement that is not there.
    if (HasFatalFailure()) return;
    const std::string v = views();
    // Clears away tables left under the same process number. The results are ignored because
    // normally there is nothing to drop.
    execDirect("drop table " + v + ".TABLES");
    execDirect("drop table " + v + ".COLUMNS");
    execDirect("drop table " + v + ".INDEXES");
    // The rows carry what the tests look for: trailing blanks in 'APP     ', 'first  ' and 'the
    // name  ' to be trimmed, XT and the schema OTHER to be filtered out, and an index whose key
    // list has both directions.
    for (const std::string& sql :
         {"create table " + v + ".TABLES (TABSCHEMA varchar(128), TABNAME varchar(128), TYPE char(1), "
              "REMARKS varchar(254), BASE_TABNAME varchar(128))",
          "insert into " + v + ".TABLES values ('APP     ', 'T1', 'T', 'first  ', null), ('APP', 'TV', 'V', null, null), "
              "('APP', 'XT', 'T', null, null), ('OTHER', 'T2', 'T', null, null)",
          "create table " + v + ".INDEXES (TABSCHEMA varchar(128), TABNAME varchar(128), UNIQUERULE char(1), "
              "INDSCHEMA varchar(128), INDNAME varchar(128), COLCOUNT smallint, COLNAMES varchar(640))",
          "insert into " + v + ".INDEXES values ('APP', 'T1', 'U', 'APP', 'IX1', 2, '+NAME-STAMP')",
          "create table " + v + ".COLUMNS (TABSCHEMA varchar(128), TABNAME varchar(128), COLNAME varchar(128), "
              "COLNO smallint, TYPENAME varchar(18), LENGTH int, SCALE smallint, NULLS char(1), REMARKS varchar(254), "
              "CODEPAGE smallint)",
          "insert into " + v + ".COLUMNS values ('APP', 'T1', 'STAMP', 0, 'TIMESTAMP', 10, 0, 'Y', null, 0), "
              "('APP', 'T1', 'NAME', 1, 'VARCHAR', 40, 0, 'N', 'the name  ', 1208)"})
      ASSERT_EQ(execDirect(sql), SQL_SUCCESS) << sql << diagnostics(SQL_HANDLE_STMT, stmt);
  }
  void TearDown() override {
    if (stmt) {
      // A test that stopped at an assertion can leave a catalog cursor open on these tables, so it
      // is closed before they are dropped.
      SQLFreeStmt(stmt, SQL_CLOSE);
      execDirect("drop table " + views() + ".TABLES");
      execDirect("drop table " + views() + ".COLUMNS");
      execDirect("drop table " + views() + ".INDEXES");
    }
    DerbyCatalogTest::TearDown();
  }
};

TEST_F(DerbyCatalogViewsTest, TablesComeBackTrimmedWithTheirTypes) {
  // The pattern matches T1 and TV but not XT, and the schema leaves out T2. T1 is found although
  // its schema is stored with trailing blanks.
  std::u16string schema = u"APP", name = u"T%";
  ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  std::vector<std::string> rows;
  // Reads the catalog, schema, name, type and remarks columns. The type letters 'T' and 'V' come
  // back as TABLE and VIEW.
  while (SQLFetch(stmt) == SQL_SUCCESS)
    rows.push_back(text(1) + "|" + text(2) + "|" + text(3) + "|" + text(4) + "|" + text(5));
  EXPECT_EQ(rows, (std::vector<std::string>{"NULL|APP|T1|TABLE|first", "NULL|APP|TV|VIEW|NULL"}));
}

TEST_F(DerbyCatalogViewsTest, ColumnsComeBackWithTheirTypesAndSizes) {
  std::u16string schema = u"APP", name = u"T1";
  ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  std::vector<std::string> rows;
  // COLNO counts from 0 and the ODBC position from 1, so STAMP at 0 comes back at 1. Its stored
  // length of 10 becomes the printed size 26 with 6 digits; VARCHAR keeps 40 as both size and
  // octets. Types 93 and 12 are SQL_TYPE_TIMESTAMP and SQL_VARCHAR.
  while (SQLFetch(stmt) == SQL_SUCCESS)
    rows.push_back(text(4) + " type " + std::to_string(number(5)) + " " + text(6) + " size " +
                   std::to_string(number(7)) + " digits " + std::to_string(number(9)) + " nullable " +
                   std::to_string(number(11)) + " " + text(18) + " octets " + std::to_string(number(16)) +
                   " at " + std::to_string(number(17)) + " " + text(12));
  // DECIMAL_DIGITS of a character column reads NULL.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "STAMP type 93 TIMESTAMP size 26 digits 6 nullable 1 YES octets -888888 at 1 NULL",
                      "NAME type 12 VARCHAR size 40 digits -888888 nullable 0 NO octets 40 at 2 the name"}));
}

// Names of a W catalog call reach the server as written, whatever the
// application's code page: a table and a column named in Greek and CJK
// are found by their names.
class DerbyCatalogNamesTest : public DerbyCatalogViewsTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter is either empty or one more key with its own semicolon, so it can simply follow
  // the catalog schema.
  std::string extraKeys() override { return DerbyCatalogViewsTest::extraKeys() + GetParam(); }
};

TEST_P(DerbyCatalogNamesTest, WideNamesFindTheirRows) {
  // Neither the Greek nor the CJK characters exist in Latin-1, so names converted through the
  // default code page could not match the rows.
  const std::u16string schema = u"APP", name = u"T\u039a\u03b1\u6f22", column = u"C\u03b7\u5b57";
  const std::u16string v = w(views());
  std::u16string insertTable = u"insert into " + v + u".TABLES values ('APP', '" + name + u"', 'T', null, null)";
  std::u16string insertColumn = u"insert into " + v + u".COLUMNS values ('APP', '" + name + u"', '" + column +
                                u"', 0, 'INTEGER', 4, 0, 'Y', null, 0)";
  ASSERT_EQ(SQLExecDirectW(stmt, W(insertTable), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLExecDirectW(stmt, W(insertColumn), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // W() needs strings it may point into for writing, so the constants are copied.
  std::u16string s = schema, t = name, c = column;
  ASSERT_EQ(SQLTablesW(stmt, nullptr, 0, W(s), SQL_NTS, W(t), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  std::vector<std::u16string> found;
  while (SQLFetch(stmt) == SQL_SUCCESS) found.push_back(wide(3));
  SQLFreeStmt(stmt, SQL_CLOSE);
  // Comparing with a vector of one element also catches a second row, and a failure prints how
  // many rows were found.
  EXPECT_TRUE(found == std::vector<std::u16string>{name}) << found.size();
  ASSERT_EQ(SQLColumnsW(stmt, nullptr, 0, W(s), SQL_NTS, W(t), SQL_NTS, W(c), SQL_NTS), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  found.clear();
  while (SQLFetch(stmt) == SQL_SUCCESS) found.push_back(wide(4));
  SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_TRUE(found == std::vector<std::u16string>{column}) << found.size();
  // The 8-bit entry's names, in the default code page (Latin-1), reach the
  // server as the same characters.
  if (*GetParam()) return;
  // Runs for the empty parameter alone: under the UTF-8 key the single byte 0xC9 below would not
  // be this letter.
  const std::u16string latin = u"T\u00c9X";
  std::u16string insertLatin = u"insert into " + v + u".TABLES values ('APP', '" + latin + u"', 'T', null, null)";
  ASSERT_EQ(SQLExecDirectW(stmt, W(insertLatin), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // 0xC9 is U+00C9 in Latin-1. The escape ends at the X, which is no hexadecimal digit.
  std::string narrow = "T\xc9X";
  SQLCHAR app[] = "APP";
  ASSERT_EQ(SQLTables(stmt, nullptr, 0, app, SQL_NTS, reinterpret_cast<SQLCHAR*>(&narrow[0]), SQL_NTS, nullptr, 0),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  found.clear();
  while (SQLFetch(stmt) == SQL_SUCCESS) found.push_back(wide(3));
  SQLFreeStmt(stmt, SQL_CLOSE);
  EXPECT_TRUE(found == std::vector<std::u16string>{latin}) << found.size();
}

// The names serve as suffixes of the test names, where GoogleTest allows no characters such as the
// ';' and '=' of the key itself.
INSTANTIATE_TEST_SUITE_P(CodePages, DerbyCatalogNamesTest, ::testing::Values("", ";IANAAppCodePage=106"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(*info.param ? "Utf8" : "Default");
                         });

// An index row names its key columns in one list: it comes back once per
// column, in order, with its direction.
TEST_F(DerbyCatalogViewsTest, IndexKeyListBecomesOneRowPerColumn) {
  std::u16string schema = u"APP", name = u"T1";
  ASSERT_EQ(SQLStatisticsW(stmt, nullptr, 0, W(schema), SQL_NTS, W(name), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  std::vector<std::string> rows;
  // The list '+NAME-STAMP' becomes NAME at position 1 with A for ascending and STAMP at position 2
  // with D for descending. Type 3 is an ordinary index. Type 0 is the row of statistics for the
  // table, whose index columns are NULL and therefore read as -888888 or "NULL".
  while (SQLFetch(stmt) == SQL_SUCCESS)
    rows.push_back(text(3) + " " + text(6) + " type " + std::to_string(number(7)) + " unique " +
                   std::to_string(number(4)) + " #" + std::to_string(number(8)) + " " + text(9) + " " + text(10));
  // The table's own row goes where the server's NULL collation puts it.
  EXPECT_EQ(rows, (std::vector<std::string>{"T1 IX1 type 3 unique 0 #1 NAME A", "T1 IX1 type 3 unique 0 #2 STAMP D",
                                            "T1 NULL type 0 unique -888888 #-888888 NULL NULL"}));
}

}  // namespace

namespace {
// A text of an INSERT and two SELECTs against Derby: the INSERT is the
// first result (its row count, no columns), then each SELECT's rows.
TEST_F(DerbyStatementTest, BatchResultsComeInTheirOrder) {
  // The first SELECT needs no condition: the table was empty, so the one row it can return is the
  // row just inserted, which also shows that the statements run in sequence.
  const std::string sql = "insert into " + table + " (id, v) values (5, 'five');select id from " + table +
                          ";select v from " + table + " where id = 5";
  ASSERT_EQ(execDirect(sql), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  // Neither start value is a possible answer for the INSERT, so an output that is not written is
  // noticed.
  SQLSMALLINT columns = -1;
  SQLLEN rows = -5;
  ASSERT_EQ(SQLNumResultCols(stmt, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
  ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  // Leaves the INSERT's count behind and makes the rows of the first SELECT current; the fetches
  // from here on read that result.
  ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLINTEGER id = 0;
  SQLLEN length = 0;
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  ASSERT_EQ(SQLMoreResults(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  char v[16] = {};
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, v, sizeof v, &length), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_STREQ(v, "five");
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
  // No fourth result follows, and the call says so with SQL_NO_DATA instead of an error.
  EXPECT_EQ(SQLMoreResults(stmt), SQL_NO_DATA);
}
}  // namespace

namespace {
// Small query blocks: the rows come in many CNTQRY replies.
class DerbySmallBlockTest : public DerbyStatementTest {
 protected:
  // The 120 rows below carry 480 bytes of ids and 732 bytes of text, 1212 in all, so they cannot
  // fit one block of 512.
  std::string extraKeys() override { return ";QueryBlockSize=512"; }
};

// Asynchronous fetches over many blocks: a fetch whose next block has not
// begun to arrive returns SQL_STILL_EXECUTING, and the rows come whole and
// in order either way.
TEST_F(DerbySmallBlockTest, AsynchronousFetchWaitsForEachBlock) {
  const int kRows = 120;
  // The rows are inserted before the asynchronous mode is switched on, because execDirect does not
  // repeat a call that is still executing.
  for (int i = 1; i <= kRows; i++)
    ASSERT_EQ(execDirect("insert into " + table + " (id, v) values (" + std::to_string(i) + ", 'row " +
                         std::to_string(i) + "')"),
              SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS);
  int stillExecuting = 0;
  // Here the lambda also counts the waits. 20000 rounds of 200 microseconds bound the sleep to
  // about 4 seconds for one call.
  auto untilDone = [&](auto call) {
    SQLRETURN rc = SQL_STILL_EXECUTING;
    for (int i = 0; i < 20000 && rc == SQL_STILL_EXECUTING; i++) {
      rc = call();
      if (rc == SQL_STILL_EXECUTING) {
        stillExecuting++;
        usleep(200);
      }
    }
    return rc;
  };
  std::u16string query = w("select id, v from " + table + " order by id");
  ASSERT_EQ(untilDone([&] { return SQLExecDirectW(stmt, W(query), SQL_NTS); }), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  // Separates the waits of the execution from those of the fetches, which alone are recorded at
  // the end.
  const int beforeFetches = stillExecuting;
  int expected = 1;
  for (;;) {
    const SQLRETURN rc = untilDone([&] { return SQLFetch(stmt); });
    // The loop ends normally on SQL_NO_DATA alone; an error, or a fetch still executing after the
    // last round, fails the assertion that follows.
    if (rc == SQL_NO_DATA) break;
    ASSERT_EQ(rc, SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
    SQLINTEGER id = 0;
    char v[21] = {};
    ASSERT_EQ(SQLGetData(stmt, 1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt, 2, SQL_C_CHAR, v, sizeof v, nullptr), SQL_SUCCESS);
    EXPECT_EQ(id, expected);
    EXPECT_EQ(std::string(v), "row " + std::to_string(expected));
    expected++;
  }
  // expected holds the next id, so after 120 rows it is 121. A result cut short at a block
  // boundary would leave it lower.
  EXPECT_EQ(expected, kRows + 1);
  // Whether a fetch found its block still to come depends on timing; the
  // scripted server's test holds one back.
  RecordProperty("fetchesStillExecuting", stillExecuting - beforeFetches);
  SQLFreeStmt(stmt, SQL_CLOSE);
  // Back to synchronous calls, since TearDown does not repeat its DROP.
  ASSERT_EQ(SQLSetStmtAttrW(stmt, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_OFF), 0),
            SQL_SUCCESS);
}
}  // namespace
