// A statement of the test driver with an open scripted result of N rows,
// for the fetch and get-data tests.
#pragma once
#include <cstring>
#include <string>

#include "stmtfixture.h"
#include "zuvalueparser.h"

class FetchTest : public StmtTest {
 protected:
  // Static cursors emulated, bookmarks by row number.
  static constexpr uint32_t kEmulatedStaticMask = 0xff0000;
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    testDriverControl.rows = TestDriverRows{};
    testDriverControl.connect.infoCount = 0;
  }
  void TearDown() override {
    dropStatement();
    StmtTest::TearDown();
    testDriverControl.rows = TestDriverRows{};
    testDriverControl.connect = TestDriverConnect{};
  }
  // Appends a result column and its scripted values.
  TestDriverRowColumn& column(int16_t type, int32_t kind, int64_t length = 10) {
    TestDriverResult& r = testDriverControl.statement.result;
    r.describe = 1;
    TestDriverColumn& c = r.columns[r.count];
    c = TestDriverColumn{};
    snprintf(c.name, sizeof c.name, "C%d", r.count + 1);
    c.type = type;
    c.length = length;
    c.precision = static_cast<int16_t>(length > 32767 ? 32767 : length);
    c.nullable = SQL_NULLABLE;
    TestDriverRowColumn& v = testDriverControl.rows.columns[r.count++];
    v = TestDriverRowColumn{};
    v.kind = kind;
    return v;
  }
  // A connection whose static cursors the framework emulates; keys, when
  // given, read as a connection string.
  void emulatedConnection(const char* keys = nullptr) {
    conn = newConnection(BASE_THREAD_PER_CONNECTION);
    ASSERT_NE(conn, nullptr);
    conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    conn->setCap(capStaticCursorEmulation, true);
    conn->cursorCapabilities[BASE_CURSOR_STATIC] = kEmulatedStaticMask;
    if (keys) {
      std::u16string text = u16(keys);
      ZuSubStringW source(W(text), text.size());
      ZuValueParserW parser(&source, ';', nullptr, 1);
      ASSERT_EQ(parser.initialize(), 0);
      conn->dataSourceName.unInitialize();
      ASSERT_EQ(conn->processConnectionString(W(text), SQL_NTS, &parser, 1), 0) << errorNumbers();
    }
  }
  // An INTEGER column whose value is the row number.
  void rowNumberColumn() { column(SQL_INTEGER, TD_VALUE_INTEGER); }
  // Executes a query over rows scripted rows with the columns appended so
  // far; cursorType as the statement's cursor.
  TestStatement* open(uint32_t rowCount, uint32_t cursorType = SQL_CURSOR_FORWARD_ONLY) {
    if (!conn) {
      conn = newConnection(BASE_THREAD_PER_CONNECTION);
      if (!conn) return nullptr;
      conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    }
    TestDriverRows& r = testDriverControl.rows;
    r.enabled = 1;
    r.rowCount = rowCount;
    testDriverControl.statement.executeColumns = testDriverControl.statement.result.count;
    testDriverControl.statement.rowCount = rowCount;
    if (!stmt) {
      BaseStatement* st = nullptr;
      EXPECT_EQ(testDriverAllocScripted(conn, &st), SQL_SUCCESS);
      if (!st) return nullptr;
      stmt = static_cast<TestStatement*>(st);
    }
    stmt->options.cursorType = cursorType;
    std::u16string t(u"SELECT C1 FROM T");
    EXPECT_EQ(stmt->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS), SQL_SUCCESS)
        << codes();
    return stmt;
  }
  // Frees the statement as SQLFreeHandle does (a kept converter goes too).
  void dropStatement() {
    if (stmt) {
      EXPECT_EQ(testDriverFreeStatement(stmt), SQL_SUCCESS);
    }
    stmt = nullptr;
  }
  void rowset(SQLULEN size) { stmt->currentARD->arraySize = size; }
  std::string codes() { return stmt ? odbcNumbers(stmt->errorList) : std::string(); }
  // The record of the list whose ODBC error number is n, or null.
  static ZuError* find(ZuErrorList& list, uint16_t n) {
    for (ZUSIZE_T i = 0; i < list.getCount(); i++)
      if (list.errorAt(i)->stateId == n) return list.errorAt(i);
    return nullptr;
  }

  TestConnection* conn = nullptr;
  TestStatement* stmt = nullptr;
};
