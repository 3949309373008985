// SQLProcedureColumns through unixODBC: the 8-bit call reaches the driver's
// UTF-16 entry and the application fetches the numbered, ordered rows.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "basecatalog.h"
#include "managertest.h"

namespace {

// Scripts three procedure parameters into the driver's control block, asks for them with one
// SQLProcedureColumns call and compares the fetched names and ordinals. connect() supplies the
// control block that addParam and setInfo append to, so it has to come before both. The counts
// they advance start from cleared structures, which is why the test zeroes the rows and the
// teardown wipes everything that was scripted.
class ManagerProcsTest : public ManagerTest {
 protected:
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (control_) {
      memset(control_->calls, 0, sizeof control_->calls);
      memset(&control_->procs, 0, sizeof control_->procs);
      memset(&control_->connect, 0, sizeof control_->connect);
    }
    ManagerTest::TearDown();
  }
  void addParam(const char* name, const char* columnType) {
    TestDriverProcs& p = control_->procs;
    TestDriverProcRow& r = p.rows[p.rowCount++];
    // The loop below only sets bits in nulls, so the row has to start out empty.
    r = TestDriverProcRow{};
    // In the standard column order, the parameter name is column 4 and its kind column 5. Column
    // 18, the ordinal, is "0" in each row, so the 0, 1, 2 the test reads cannot come from the
    // script.
    const char* texts[19] = {"C",     "S",     "F",     name,    columnType, "4",     "INTEGER", "10",    nullptr, nullptr,
                             nullptr, "1",     nullptr, nullptr, nullptr,    nullptr, nullptr,   "0",     nullptr};
    for (int i = 0; i < 19; i++) {
      if (texts[i])
        snprintf(r.columns[i], sizeof r.columns[i], "%s", texts[i]);
      else
        r.nulls |= 1u << i;
    }
  }
  void setInfo(uint16_t type, uint32_t number) {
    TestDriverConnect& c = control_->connect;
    c.info[c.infoCount++] = TestDriverInfo{type, 0, number, {}};
  }
  TestDriverControl* control_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(ManagerProcsTest, ProcedureColumnsThroughTheManager) {
  control_ = connect();
  ASSERT_NE(control_, nullptr);
  memset(&control_->procs, 0, sizeof control_->procs);
  setInfo(SQL_MAX_SCHEMA_NAME_LEN, 30);
  setInfo(SQL_MAX_PROCEDURE_NAME_LEN, 30);
  setInfo(SQL_MAX_COLUMN_NAME_LEN, 30);
  // The kinds are SQL_PARAM_INPUT, SQL_PARAM_OUTPUT and SQL_RETURN_VALUE. The return value is
  // scripted last on purpose for the order check at the end.
  addParam("A", "1");
  addParam("B", "4");
  addParam("RV", "5");
  control_->procs.rowCount = 3;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  ASSERT_EQ(SQLProcedureColumns(stmt_, nullptr, 0, reinterpret_cast<SQLCHAR*>(const_cast<char*>("S")), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(const_cast<char*>("F")), SQL_NTS, nullptr, 0),
            SQL_SUCCESS);
  EXPECT_EQ(control_->procs.executeCount, 1);
  EXPECT_STREQ(control_->procs.procedureValue, "F");
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLNumResultCols(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, NUM_FIELDS_PROCCOLS);
  std::vector<std::string> names;
  std::vector<int32_t> positions;
  while (SQLFetch(stmt_) == SQL_SUCCESS) {
    SQLCHAR name[32] = {};
    SQLLEN length = 0;
    SQLINTEGER position = -1;
    ASSERT_EQ(SQLGetData(stmt_, 4, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
    ASSERT_EQ(SQLGetData(stmt_, 18, SQL_C_SLONG, &position, 0, &length), SQL_SUCCESS);
    names.push_back(reinterpret_cast<char*>(name));
    positions.push_back(position);
  }
  // Scripted as A, B, RV, the rows come back with the return value first at position 0, then the
  // parameters in their scripted order at 1 and 2.
  EXPECT_EQ(names, (std::vector<std::string>{"RV", "A", "B"}));
  EXPECT_EQ(positions, (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
