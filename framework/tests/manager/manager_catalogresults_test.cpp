// The description of every catalog result as an application sees it
// through unixODBC (the 8-bit calls reach the driver's UTF-16 entries).
#include <functional>
#include <map>

#include "catalogresults.h"
#include "managertest.h"

namespace {

// Compares the column descriptions of catalog results with an expected table, catalogResults().
// The test takes each entry, finds the matching call in calls() by function name, runs it on a
// fresh statement and reads name, type, size, nullability and octet length back column by column.
// Name length limits are scripted into the control block before the first call and cleared again
// in TearDown.
class ManagerCatalogResultsTest : public ManagerTest {
 protected:
  void TearDown() override {
    // The test nulls the handle after each round, so it is set here only when an assertion ended a
    // round early.
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (control_) memset(&control_->connect, 0, sizeof control_->connect);
    ManagerTest::TearDown();
  }
  // Appends at infoCount, so calls add up within a test. Clearing the connect block in TearDown
  // also zeroes the count, and the next test starts at entry 0.
  void setInfo(uint16_t type, uint32_t number) {
    TestDriverConnect& c = control_->connect;
    c.info[c.infoCount++] = TestDriverInfo{type, 0, number, {}};
  }
  TestDriverControl* control_ = nullptr;
  std::string statementDiagnostic() { return firstStatementDiagnostic(stmt_); }
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// ODBC declares its input strings as non-const SQLCHAR*, so literals need both casts. The text
// must not be written to.
SQLCHAR* a(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

using ManagerCall = std::function<SQLRETURN(SQLHSTMT)>;

// Maps a function name to a call with fixed arguments. The keys must equal the function names in
// catalogResults(), because the test looks them up with at(), which throws for a missing key. The
// map is built once, on first use.
const std::map<std::string, ManagerCall>& calls() {
  static const std::map<std::string, ManagerCall> m = {
      {"SQLTables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS, nullptr, 0); }},
      {"SQLColumns",
       [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS, a("%"), SQL_NTS); }},
      {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
      {"SQLColumnPrivileges",
       [](SQLHSTMT s) {
         return SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS, a("%"), SQL_NTS);
       }},
      {"SQLTablePrivileges",
       [](SQLHSTMT s) { return SQLTablePrivileges(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS); }},
      {"SQLPrimaryKeys", [](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS); }},
      {"SQLForeignKeys",
       [](SQLHSTMT s) {
         // T is passed as the primary key table and U as the foreign key table.
         return SQLForeignKeys(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS, nullptr, 0, nullptr, 0, a("U"),
                               SQL_NTS);
       }},
      {"SQLStatistics",
       [](SQLHSTMT s) {
         return SQLStatistics(s, nullptr, 0, nullptr, 0, a("T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLSpecialColumns",
       [](SQLHSTMT s) {
         return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, a("T"), SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
       }},
      {"SQLProcedures", [](SQLHSTMT s) { return SQLProcedures(s, nullptr, 0, nullptr, 0, a("P"), SQL_NTS); }},
      {"SQLProcedureColumns",
       [](SQLHSTMT s) {
         return SQLProcedureColumns(s, nullptr, 0, nullptr, 0, a("P"), SQL_NTS, a("%"), SQL_NTS);
       }},
  };
  return m;
}

TEST_F(ManagerCatalogResultsTest, EveryResultIsDescribedAsPublished) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  setInfo(SQL_MAX_PROCEDURE_NAME_LEN, 30);
  setInfo(SQL_MAX_COLUMN_NAME_LEN, 30);
  for (const CatalogResult& result : catalogResults()) {
    SCOPED_TRACE(result.function);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(calls().at(result.function)(stmt_), SQL_SUCCESS) << statementDiagnostic();
    SQLSMALLINT count = 0;
    ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
    // This must stop the test on a mismatch, because the loop below uses the driver's count to
    // index the expected columns.
    ASSERT_EQ(static_cast<size_t>(count), result.columns.size());
    for (SQLUSMALLINT n = 1; n <= count; n++) {
      // ODBC numbers columns from 1 and the vector from 0.
      const CatalogResultColumn& d = result.columns[n - 1];
      SQLCHAR name[64] = {};
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      ASSERT_EQ(SQLDescribeCol(stmt_, n, name, sizeof name, &nameLength, &type, &size, &digits, &nullable),
                SQL_SUCCESS);
      EXPECT_STREQ(reinterpret_cast<char*>(name), d.name) << n;
      EXPECT_EQ(type, d.type) << d.name;
      EXPECT_EQ(size, d.size) << d.name;
      EXPECT_EQ(nullable, d.nullable) << d.name;
      SQLLEN octets = 0;
      ASSERT_EQ(SQLColAttribute(stmt_, n, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
      // Size and octet length agree only for 8-bit character types, one octet a character. An
      // SQL_INTEGER has size 10 but takes 4 octets, so other types are left out.
      if (d.type == SQL_VARCHAR || d.type == SQL_CHAR) {
        EXPECT_EQ(octets, static_cast<SQLLEN>(d.size)) << d.name;
      }
    }
    // Freed in each round, since the next one overwrites stmt_ with a new handle.
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // Keeps TearDown from freeing the same handle a second time.
    stmt_ = SQL_NULL_HSTMT;
  }
}

}  // namespace
