// Describing result columns through unixODBC: the test driver's scripted
// columns reach the application with the widths of a 64-bit manager.
#include <cstring>
#include <functional>

#include "managertest.h"

namespace {

// Prepares a SELECT whose two result columns are scripted in the driver's control block, then
// reads their description back through several ODBC calls. One test checks the described values
// and the error for a column that doesn't exist. The other checks how many bytes each output
// writes, by handing the calls a buffer with a known fill. SetUp does the connecting, scripting
// and preparing, in that order, so both tests start from a prepared statement that has not been
// executed.
class ManagerDescribeTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    control_ = connect();
    ASSERT_NE(control_, nullptr);
    TestDriverResult& r = control_->statement.result;
    memset(&r, 0, sizeof r);
    r.describe = 1;
    r.count = 2;
    TestDriverColumn& d = r.columns[0];
    snprintf(d.name, sizeof d.name, "D");
    d.type = SQL_DECIMAL;
    // Length and precision differ on purpose: 10 digits plus a sign and a decimal point make 12.
    // The tests expect 12 as the display size and 10 as the column size, so mixing them up would
    // show.
    d.length = 12;
    d.precision = 10;
    d.scale = 2;
    d.nullable = SQL_NULLABLE;
    d.flags = BaseRecord::FlagAutoUnique;
    TestDriverColumn& c = r.columns[1];
    // Only the base name is set here, and the first test expects SQL_DESC_NAME to return it.
    snprintf(c.baseName, sizeof c.baseName, "CHARS");
    c.type = SQL_CHAR;
    c.length = 20;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT D, CHARS FROM T")), SQL_NTS),
              SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // The module may stay loaded for later tests: they count their
    // allocations and connects afresh.
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->statement.result, 0, sizeof control_->statement.result);
    }
    ManagerTest::TearDown();
  }
  // Returns one of the statement's own descriptors, or null if the call fails. It is freed along
  // with the statement, so callers don't free it.
  SQLHDESC descriptor(SQLINTEGER attribute) {
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(SQLGetStmtAttr(stmt_, attribute, &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }
  // One output read into storage filled with 0xAA: exactly width bytes
  // change, and they hold expected.
  static void expectWidth(const std::function<SQLRETURN(void*)>& read, size_t width, int64_t expected) {
    // Twice the widest output tested, so a write that runs past its width lands in bytes that are
    // checked.
    unsigned char storage[16];
    memset(storage, 0xAA, sizeof storage);
    EXPECT_EQ(read(storage), SQL_SUCCESS);
    int64_t value = 0;
    // Copying into the low bytes of a zeroed integer relies on a little-endian machine. A scale of
    // 2 with width 2 arrives as 02 00 and gives 2. Nothing is sign-extended, so expected values
    // narrower than 8 bytes must not be negative.
    memcpy(&value, storage, width);
    EXPECT_EQ(value, expected);
    for (size_t i = width; i < sizeof storage; i++) EXPECT_EQ(storage[i], 0xAA) << "byte " << i;
  }

  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerDescribeTest, DescribeColReportsTheScriptedColumns) {
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // The prepare and the column count together cost the driver a single describe.
  EXPECT_EQ(control_->statement.result.describeCalls, 1);
  SQLCHAR name[16];
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "D");
  EXPECT_EQ(type, SQL_DECIMAL);
  // For a DECIMAL the column size is its precision, 10, and not the scripted length of 12.
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(digits, 2);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  SQLCHAR text[16];
  SQLSMALLINT textLength = 0;
  ASSERT_EQ(SQLColAttribute(stmt_, 2, SQL_DESC_NAME, text, sizeof text, &textLength, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "CHARS");
  // The result has two columns, so 3 is out of range and gives SQLSTATE 07009, invalid descriptor
  // index.
  EXPECT_EQ(SQLDescribeCol(stmt_, 3, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_ERROR);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[256];
  ASSERT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, message, sizeof message, &textLength),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "07009");
}

TEST_F(ManagerDescribeTest, OutputsHaveTheWidthsOfTheManager) {
  SQLHDESC ird = descriptor(SQL_ATTR_IMP_ROW_DESC);
  SQLHDESC ard = descriptor(SQL_ATTR_APP_ROW_DESC);
  ASSERT_NE(ird, nullptr);
  ASSERT_NE(ard, nullptr);
  expectWidth([&](void* out) {
    return SQLColAttribute(stmt_, 1, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, static_cast<SQLLEN*>(out));
  }, 8, 12);
  expectWidth([&](void* out) {
    return SQLColAttribute(stmt_, 2, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, static_cast<SQLLEN*>(out));
  }, 8, 20);
  // The remaining outputs are null, so the size is the only thing this call is asked to write.
  expectWidth([&](void* out) {
    return SQLDescribeCol(stmt_, 2, nullptr, 0, nullptr, nullptr, static_cast<SQLULEN*>(out), nullptr, nullptr);
  }, 8, 20);
  expectWidth([&](void* out) { return SQLGetDescField(ird, 1, SQL_DESC_DISPLAY_SIZE, out, 16, nullptr); }, 8, 12);
  expectWidth([&](void* out) { return SQLGetDescField(ird, 2, SQL_DESC_LENGTH, out, 16, nullptr); }, 8, 20);
  // The scripted FlagAutoUnique comes back as SQL_TRUE. This field is an SQLINTEGER, so 4 bytes
  // change although 16 are offered.
  expectWidth([&](void* out) { return SQLGetDescField(ird, 1, SQL_DESC_AUTO_UNIQUE_VALUE, out, 16, nullptr); }, 4,
              SQL_TRUE);
  expectWidth([&](void* out) { return SQLGetDescField(ird, 1, SQL_DESC_NUM_PREC_RADIX, out, 16, nullptr); }, 4, 10);
  // The scale is an SQLSMALLINT, the narrowest output tested here.
  expectWidth([&](void* out) { return SQLGetDescField(ird, 1, SQL_DESC_SCALE, out, 16, nullptr); }, 2, 2);
  // Record 0 is the descriptor header. Nothing has been set on it, so the defaults are expected:
  // one row per fetch, and below it column-wise binding, which is 0.
  expectWidth([&](void* out) { return SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, out, 16, nullptr); }, 8, 1);
  expectWidth([&](void* out) { return SQLGetDescField(ard, 0, SQL_DESC_BIND_TYPE, out, 16, nullptr); }, 4, 0);
  // Static, because the binding outlives the test body: the statement holding these addresses is
  // freed only in TearDown.
  static char data[8];
  static SQLLEN ind;
  // Binding fills record 1 of the application row descriptor, so the reads below must come after
  // it. They expect the two addresses and the buffer length of 8 back unchanged.
  ASSERT_EQ(SQLBindCol(stmt_, 1, SQL_C_CHAR, data, sizeof data, &ind), SQL_SUCCESS);
  expectWidth([&](void* out) { return SQLGetDescField(ard, 1, SQL_DESC_DATA_PTR, out, 16, nullptr); }, 8,
              static_cast<int64_t>(reinterpret_cast<intptr_t>(data)));
  expectWidth([&](void* out) { return SQLGetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, out, 16, nullptr); }, 8,
              static_cast<int64_t>(reinterpret_cast<intptr_t>(&ind)));
  expectWidth([&](void* out) { return SQLGetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, out, 16, nullptr); }, 8, 8);
}

}  // namespace
