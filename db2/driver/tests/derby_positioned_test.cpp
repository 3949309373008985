// Positioned UPDATE and DELETE through unixODBC against Derby (via the
// proxy): the application names a forward-only FOR UPDATE cursor, stops on
// a row and changes it by its own name; another connection then sees
// exactly that row changed and no other.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "derbyserver.h"
#include "derbyshared.h"
#include "drdaproxy.h"
#include "zutestenv.h"

namespace {

// Opens a named FOR UPDATE cursor on one statement, updates and deletes the rows it stands on
// through a second statement of the same connection, and compares the whole table as read over
// another connection. Setup commits twenty rows, and each case chooses the commit mode and whether
// rows 10 and 11 hold NULL. Without autocommit, the changes have to be committed before the other
// connection reads the table.
testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

// Only for ASCII: every byte is widened to one unit by itself.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(&s[0]); }

using drdatest::diagnosticsOf;

SQLRETURN exec(SQLHSTMT s, const std::string& sql) {
  // A named copy, because W needs a modifiable string that outlives the call.
  std::u16string t = w(sql);
  return SQLExecDirectW(s, W(t), SQL_NTS);
}

struct PositionedCase {
  // Also becomes the suffix of the test's name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  bool autocommit;
  // Rows 10 and 11 hold NULL in v: the key comparison becomes IS NULL.
  bool nullValues;
};
// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(const PositionedCase& c, std::ostream* out) { *out << c.name; }

class DerbyPositionedTest : public ZuTestEnv, public ::testing::WithParamInterface<PositionedCase> {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    connect(&dbc);
    connect(&other);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    table = drdatest::ownTableName("PS");
    ASSERT_EQ(exec(stmt, "create table " + table + " (k int not null, v varchar(20))"), SQL_SUCCESS)
        << diagnosticsOf(SQL_HANDLE_STMT, stmt);
    // Autocommit is still on by default, so these rows are committed before a test switches it
    // off.
    for (int k = 1; k <= 20; k++)
      ASSERT_EQ(exec(stmt, "insert into " + table + " values (" + std::to_string(k) + ", " + initial(k) + ")"),
                SQL_SUCCESS)
          << diagnosticsOf(SQL_HANDLE_STMT, stmt);
  }
  void TearDown() override {
    // The reading connection goes first, so that no lock of its own can hold up the drop.
    if (other) {
      SQLDisconnect(other);
      SQLFreeHandle(SQL_HANDLE_DBC, other);
    }
    if (stmt) {
      SQLFreeStmt(stmt, SQL_CLOSE);
      // A test that stopped halfway may have left a transaction open. Turning autocommit on
      // commits it and lets the drop commit by itself; a disconnect with an open transaction would
      // fail.
      SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      exec(stmt, "drop table " + table);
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
  // Writes straight into the fixture's handle, so TearDown can free it even when the connect
  // fails.
  void connect(SQLHDBC* h) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, h), SQL_SUCCESS);
    std::u16string in = w("DRIVER={DRDAWIRE23};IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                          ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                          ";Password=" + DerbyEnvironment::kPassword);
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLDriverConnectW(*h, nullptr, W(in), SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT)))
        << diagnosticsOf(SQL_HANDLE_DBC, *h);
  }
  bool nullRow(int k) const { return GetParam().nullValues && (k == 10 || k == 11); }
  // NULL has to go in as a bare keyword, other values as quoted literals: 7 gives 'r7' with its
  // quotes.
  std::string initial(int k) const { return nullRow(k) ? "null" : "'r" + std::to_string(k) + "'"; }
  // The table's rows as another connection reads them, by key.
  std::map<int, std::string> rowsSeenElsewhere() {
    // The map orders the rows by key, so the query needs no order by.
    std::map<int, std::string> rows;
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, other, &s), SQL_SUCCESS);
    EXPECT_EQ(exec(s, "select k, v from " + table), SQL_SUCCESS) << diagnosticsOf(SQL_HANDLE_STMT, s);
    SQLINTEGER k = 0;
    char v[32];
    SQLLEN kLength = 0, vLength = 0;
    SQLBindCol(s, 1, SQL_C_LONG, &k, 0, &kLength);
    SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v, &vLength);
    while (SQL_SUCCEEDED(SQLFetch(s))) rows[k] = vLength == SQL_NULL_DATA ? "(null)" : std::string(v);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return rows;
  }

  drdatest::DrdaProxy proxy;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHDBC other = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::string table;
};

TEST_P(DerbyPositionedTest, UpdateAndDeleteTheCurrentRowByTheApplicationsCursorName) {
  const bool autocommit = GetParam().autocommit;
  SQLUINTEGER bits = 0;
  ASSERT_EQ(SQLGetInfoW(dbc, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &bits, sizeof bits, nullptr), SQL_SUCCESS);
  // Other bits may be set as well; the mask looks at the two positioned operations only.
  EXPECT_EQ(bits & (SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE),
            static_cast<SQLUINTEGER>(SQL_CA1_POSITIONED_UPDATE | SQL_CA1_POSITIONED_DELETE));
  if (!autocommit)
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
  std::u16string name = w("APPCUR");
  // A cursor name can be set only while no cursor is open on the statement.
  SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_EQ(SQLSetCursorNameW(stmt, W(name), SQL_NTS), SQL_SUCCESS) << diagnosticsOf(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(exec(stmt, "select k, v from " + table + " for update of v"), SQL_SUCCESS)
      << diagnosticsOf(SQL_HANDLE_STMT, stmt);
  SQLINTEGER k = 0;
  SQLLEN kLength = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_LONG, &k, 0, &kLength), SQL_SUCCESS);
  // k ends up with the key of the tenth row fetched. It is saved rather than taken to be 10, since
  // the query sets no order.
  for (int row = 1; row <= 10; row++) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnosticsOf(SQL_HANDLE_STMT, stmt);
  const int updated = k;

  SQLHSTMT positioned = SQL_NULL_HSTMT;
  // The first statement is busy with the open cursor. The second must belong to the same
  // connection, as a cursor name is known only there.
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &positioned), SQL_SUCCESS);
  ASSERT_EQ(exec(positioned, "update " + table + " set v = 'changed' where current of APPCUR"), SQL_SUCCESS)
      << diagnosticsOf(SQL_HANDLE_STMT, positioned);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(positioned, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);

  // With autocommit the update has already been committed, so this fetch also shows that the
  // cursor stays open across a commit. It overwrites k, which is why the updated key was saved
  // before.
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diagnosticsOf(SQL_HANDLE_STMT, stmt);
  const int deleted = k;
  // Prepared once, as an application keeps it for each row it removes.
  std::u16string remove = w("delete from " + table + " where current of APPCUR");
  ASSERT_EQ(SQLPrepareW(positioned, W(remove), SQL_NTS), SQL_SUCCESS) << diagnosticsOf(SQL_HANDLE_STMT, positioned);
  ASSERT_EQ(SQLExecute(positioned), SQL_SUCCESS) << diagnosticsOf(SQL_HANDLE_STMT, positioned);
  EXPECT_EQ(SQLRowCount(positioned, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  SQLFreeHandle(SQL_HANDLE_STMT, positioned);
  // The cursor is closed before the commit, which then ends both changes in one transaction.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  if (!autocommit) ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);

  // Nineteen rows remain: if the fetched keys were 10 and 11, key 10 reads "changed", 11 is
  // missing and the others keep their first values.
  std::map<int, std::string> expected;
  for (int key = 1; key <= 20; key++)
    if (key != deleted)
      expected[key] = key == updated ? "changed" : nullRow(key) ? "(null)" : "r" + std::to_string(key);
  EXPECT_EQ(rowsSeenElsewhere(), expected);
}

const PositionedCase kCases[] = {
    {"InOneUnitOfWork", false, false},
    {"WithAutoCommit", true, false},
    {"OverNullValues", false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, DerbyPositionedTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PositionedCase>& i) { return std::string(i.param.name); });

}  // namespace
