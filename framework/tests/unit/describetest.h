// A connection and a statement of the test driver whose result columns the
// script describes, for the binding, describing and descriptor-field tests.
#pragma once
#include <cstring>
#include <string>

#include "stmtfixture.h"

class DescribeTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    conn = newConnection(BASE_THREAD_PER_CONNECTION);
    ASSERT_NE(conn, nullptr);
    stmt = newStatement(conn);
    ASSERT_NE(stmt, nullptr);
  }
  // Appends a described column; returns it for further fields.
  TestDriverColumn& column(const char* name, int16_t type, int64_t length = 0, int16_t precision = 0,
                           int16_t scale = 0) {
    TestDriverResult& r = testDriverControl.statement.result;
    r.describe = 1;
    TestDriverColumn& c = r.columns[r.count++];
    c = TestDriverColumn{};
    snprintf(c.name, sizeof c.name, "%s", name);
    c.type = type;
    c.length = length;
    c.precision = precision;
    c.scale = scale;
    c.nullable = SQL_NULLABLE;
    return c;
  }
  SQLRETURN prepare(const char* text) {
    std::u16string t(text, text + strlen(text));
    return stmt->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  std::string codes() { return odbcNumbers(stmt->errorList); }
  static std::string ascii(const SQLWCHAR* text, size_t units) {
    std::string out;
    for (size_t i = 0; i < units; i++) out += static_cast<char>(text[i]);
    return out;
  }
  TestConnection* conn = nullptr;
  TestStatement* stmt = nullptr;
};
