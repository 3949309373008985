// RPC parameters of positioned updates and inserts (the column's own TDS
// type) and the header of a long value given at execution time.
#include <cstring>
#include <string>

#include "tdsbuffers.h"
#include "tdscolumns.h"
#include "tdsescape.h"
#include "tdsparam.h"
#include "tdsrpc.h"
#include "tdsstatement.h"
#include "tdstest.h"

using namespace tdsw;

namespace {

std::string hexOf(ExtBuffer* b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; b && i < b->used; ++i) {
    if (i) out += ' ';
    out += digits[b->data()[i] >> 4];
    out += digits[b->data()[i] & 15];
  }
  return out;
}

class PositionParamTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    openConverters(conn);
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    s = static_cast<StatementRecord*>(stmt);
  }
  void TearDown() override {
    SQLFreeMemory(s, buffer);
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    TdsTest::TearDown();
  }
  // An open server cursor whose one column is col.
  void cursorColumn(const ColumnRecord& col) {
    s->columns = PlAlloc(s, 1, 5, sizeof(ColumnRecord));
    s->columns = PlAddNewI(s, s->columns, 1, &col);
    s->describedColumns = s->visibleColumns = 1;
    s->columnsDescribed = 1;
    s->stateBits |= 0x800;
  }
  // The parameter's bytes as ProcessParam writes it (its result in *rc).
  std::string write(const ParamValue& v, int* rc) {
    SQLFreeMemory(s, buffer);
    buffer = nullptr;
    EXPECT_EQ(CreateExtBuffer(s, &buffer, 64, 100), 0);
    EXPECT_EQ(KeepCallParams(s, &v, 1), 0);
    *rc = ProcessParam(s, 1, &buffer, nullptr);
    return hexOf(buffer);
  }
  SQLHSTMT stmt = nullptr;
  StatementRecord* s = nullptr;
  ExtBuffer* buffer = nullptr;
};

ColumnRecord column(uint8_t serverType, int16_t sqlType, uint32_t dataLength) {
  ColumnRecord r{};
  r.serverType = serverType;
  r.sqlType = sqlType;
  r.dataLength = dataLength;
  r.columnSize = dataLength;
  return r;
}

// The type byte behind the empty name and the status byte.
TEST_F(PositionParamTest, PositionedValuesGoInTheColumnsType) {
  struct Case {
    const char* name;
    uint8_t version;
    uint32_t serverFlags;
    ColumnRecord col;
    const char* expected;
  } cases[] = {
      // The SQL type alone could not be sent to a server of the oldest
      // generation; the column's own type can.
      {"text, old server", 0x42, 0x0, column(0x23, SQL_LONGVARCHAR, 0x7FFFFFFF), "00 00 23 02 00 00 00 02 00 00 00 61 62"},
      {"4.2-style varchar under 7.0", 0x70, 0x18000, column(0x27, SQL_VARCHAR, 20), "00 00 27 14 02 61 62"},
      // Without a form of its own the SQL type's form stays.
      {"variant", 0x70, 0x18000, column(0x62, SQL_VARCHAR, 8), "00 00 A7 08 00 02 00 61 62"},
  };
  char text[] = "ab";
  SQLLEN two = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conn->tdsVersion = c.version;
    conn->serverFlags = c.serverFlags;
    conn->rpcParamTypesBuilt = 0;
    cursorColumn(c.col);
    ParamValue v{SQL_C_CHAR, c.col.sqlType, c.col.columnSize, 0, text, 2, &two, 1};
    int rc = -9;
    std::string bytes = write(v, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes, c.expected);
    SQLFreeMemory(s, s->columns);
    s->columns = nullptr;
  }
}

TEST_F(PositionParamTest, LongValueAtExecutionWritesItsHeaderOnly) {
  conn->tdsVersion = 0x70;
  conn->serverFlags = 0x10000 | 0x18000;
  struct Case {
    int16_t cType;
    int16_t sqlType;
    SQLLEN length;
    int rc;
    const char* expected;
  } cases[] = {
      {SQL_C_CHAR, SQL_LONGVARCHAR, SQL_LEN_DATA_AT_EXEC(10), 0, "00 00 23 FF FF FF 7F 0A 00 00 00"},
      // Narrow data for ntext counts two bytes a character on the wire.
      {SQL_C_CHAR, SQL_WLONGVARCHAR, SQL_LEN_DATA_AT_EXEC(10), 0, "00 00 63 FF FF FF 7F 14 00 00 00"},
      {SQL_C_BINARY, SQL_LONGVARBINARY, SQL_LEN_DATA_AT_EXEC(3), 0, "00 00 22 FF FF FF 7F 03 00 00 00"},
      // Without a declared total the length cannot go ahead of the data.
      {SQL_C_CHAR, SQL_LONGVARCHAR, SQL_DATA_AT_EXEC, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SQLLEN length = c.length;
    ParamValue v{c.cType, c.sqlType, 0, 0, nullptr, 0, &length, 1};
    int rc = -9;
    EXPECT_EQ(write(v, &rc), c.expected);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == -1) {
      ASSERT_NE(s->head.firstDiagnostic, nullptr);
      EXPECT_EQ(s->head.firstDiagnostic->messageId, 20165);
    }
  }
}

}  // namespace
