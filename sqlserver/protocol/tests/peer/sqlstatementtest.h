// Fixture of the tests that run statements on the peer's SQL mode.
#pragma once
#include "tdsexec.h"
#include "tdsnettest.h"

// A statement on the SQL mode's connection, with the calls the tests make
// of it: text executed directly, and its first diagnostic.
class SqlStatementTest : public SqlModeTest {
 protected:
  void SetUp() override {
    SqlModeTest::SetUp();
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    SqlModeTest::TearDown();
  }
  // State, native number and text of a handle's first diagnostic.
  static std::string diagOf(SQLSMALLINT type, SQLHANDLE h) {
    std::string text, state;
    SQLINTEGER native = firstNative(type, h, &text, &state);
    return state + " " + std::to_string(native) + " " + text;
  }
  std::string diag() { return diagOf(SQL_HANDLE_STMT, stmt); }
  SQLRETURN exec(const std::string& text) {
    std::u16string t(text.begin(), text.end());
    return tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  }
  SQLHSTMT stmt = nullptr;
};
