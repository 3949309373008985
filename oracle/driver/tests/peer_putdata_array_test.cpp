// A value sent at execution inside a parameter array, through the manager
// against the peer's SQL mode: the middle row of three comes by SQLPutData,
// in one piece and in two, and every row is read back from another statement.
#include <cstring>
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

// Inserts three rows with one execution, the middle value arriving through SQLPutData and its
// neighbours from bound buffers, then reads each row back. The order of calls is fixed:
// SQLExecDirect asks for data, SQLParamData selects the parameter, SQLPutData delivers it, and a
// second SQLParamData completes the insert. Each protocol mode gets one connection and eight
// inserts: two lengths, two indicator forms, two piece counts.
class PutDataArrayTest : public SqlModeModuleTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10) primary key, v VARCHAR2(50))"}, "");
  }
  // The value stored under id, or what went wrong.
  std::string readBack(SQLINTEGER id) {
    SQLHSTMT s = nullptr;
    // Problems come back as text in angle brackets, which cannot equal the lowercase letters that
    // were sent.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s))) return "<no statement>";
    const std::string sql = "select v from t where id = " + std::to_string(id);
    std::string out;
    char value[128] = {};
    SQLLEN n = 0;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS)) || !SQL_SUCCEEDED(SQLFetch(s)))
      out = "<no row: " + stmtDiag(s) + ">";
    else if (!SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_CHAR, value, sizeof value, &n)))
      out = "<no data: " + stmtDiag(s) + ">";
    else
      out = n == SQL_NULL_DATA ? "<null>" : std::string(value, static_cast<size_t>(n));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }
};

TEST_P(PutDataArrayTest, RowSentAtExecutionIsStoredAsSent) {
  ASSERT_TRUE(connect(std::string(";WireProtocolMode=") + GetParam()));
  SQLINTEGER id = 0;
  // The shortest value and one that fills the VARCHAR2(50) column.
  for (const size_t units : {size_t{1}, size_t{50}}) {
    for (const bool lenAtExec : {false, true}) {
      for (const size_t pieces : {size_t{1}, size_t{2}}) {
        SCOPED_TRACE(std::to_string(units) + " characters in " + std::to_string(pieces) + " pieces" +
                     (lenAtExec ? ", length at exec" : ""));
        // Each row starts seven letters further on, at a, h and o, so rows stored in each other's
        // place show even with one character.
        std::string sent[3];
        for (int r = 0; r < 3; r++)
          for (size_t i = 0; i < units; i++) sent[r].push_back(static_cast<char>('a' + (i + 7 * r) % 26));
        SQLHSTMT s = nullptr;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        SQLINTEGER ids[3];
        SQLLEN idLengths[3] = {};
        // Fifty characters and the terminator that SQL_NTS relies on.
        char values[3][51] = {};
        SQLLEN lengths[3];
        for (int r = 0; r < 3; r++) {
          // The id runs on through all combinations, 1 to 3, then 4 to 6, which keeps the primary
          // key unique without emptying the table.
          ids[r] = ++id;
          memcpy(values[r], sent[r].data(), sent[r].size());
          lengths[r] = SQL_NTS;
        }
        // Only row 2 is marked for sending at execution; the second form also announces its total
        // length.
        lengths[1] = lenAtExec ? SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(units)) : SQL_DATA_AT_EXEC;
        memset(values[1], '#', 50);  // the driver must not take the buffer's text
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idLengths),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 50, 0, values, sizeof values[0],
                                   lengths),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(s, (SQLCHAR*)"insert into t (id, v) values (?, ?)", SQL_NTS), SQL_NEED_DATA)
            << stmtDiag(s);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(s, &token), SQL_NEED_DATA) << stmtDiag(s);
        // Rounded up: 50 characters in two pieces give 25 each, while one character gives a piece
        // of 1 and is sent in a single call.
        const size_t piece = (units + pieces - 1) / pieces;
        for (size_t from = 0; from < units; from += piece) {
          const size_t n = units - from < piece ? units - from : piece;
          ASSERT_EQ(SQLPutData(s, const_cast<char*>(sent[1].data()) + from, static_cast<SQLLEN>(n)), SQL_SUCCESS)
              << stmtDiag(s);
        }
        // With no value left to ask for, this call finishes the execution and returns its result.
        const SQLRETURN rc = SQLParamData(s, &token);
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << stmtDiag(s);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        for (int r = 0; r < 3; r++) EXPECT_EQ(readBack(ids[r]), sent[r]) << "row " << r + 1;
      }
    }
  }
  EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
}

INSTANTIATE_TEST_SUITE_P(Modes, PutDataArrayTest, ::testing::Values("1", "2"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string("Mode") + i.param; });

}  // namespace
