// Parameter arrays whose row fails, through the manager against the peer's
// SQL mode: the row that failed, in the driver or in the server, is the one
// the status array marks, and the others say what became of them.
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

class ParamArrayTest : public SqlModeModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10) primary key, v VARCHAR2(10))", "insert into t values (103, 'taken')"}, "", true);
  }
  // The rows of t with an id of 100 to 199, in order.
  std::vector<SQLINTEGER> stored(SQLHDBC on) {
    std::vector<SQLINTEGER> out;
    SQLHSTMT s = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, on, &s))) return out;
    if (SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id from t where id between 100 and 199 order by id", SQL_NTS))) {
      SQLINTEGER id = 0;
      SQLLEN n = 0;
      while (SQL_SUCCEEDED(SQLFetch(s)) && SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &n))) out.push_back(id);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }
};

struct ArrayCase {
  const char* name;
  SQLINTEGER ids[5];
  const char* values[5];
  const char* state;  // of the failure
  SQLULEN processed;
  SQLUSMALLINT statuses[5];
  std::vector<SQLINTEGER> kept;  // rows in the table afterwards (103 was there)
};

TEST_F(ParamArrayTest, FailedRowIsMarked) {
  const ArrayCase cases[] = {
      // 22001 before anything is sent: nothing of the array was run.
      {"TooLongInDriver",
       {101, 102, 104, 105, 106},
       {"a", "b", "longer than ten", "d", "e"},
       "22001",
       3,
       {SQL_PARAM_UNUSED, SQL_PARAM_UNUSED, SQL_PARAM_ERROR, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED},
       {103}},
      // The server's duplicate key in row 3: rows 1 and 2 went in.
      {"DuplicateInServer",
       {101, 102, 103, 104, 105},
       {"a", "b", "c", "d", "e"},
       "23000",
       3,
       {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED, SQL_PARAM_UNUSED},
       {101, 102, 103}},
  };
  for (const ArrayCase& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(connect());
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    SQLINTEGER ids[5];
    char values[5][16] = {};
    SQLLEN lengths[5], idLengths[5] = {};
    for (int i = 0; i < 5; i++) {
      ids[i] = k.ids[i];
      strcpy(values[i], k.values[i]);
      lengths[i] = SQL_NTS;
    }
    SQLUSMALLINT statuses[5] = {99, 99, 99, 99, 99};
    SQLULEN processed = 99;
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(5), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAM_STATUS_PTR, statuses, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, idLengths),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, values, sizeof values[0], lengths),
              SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"insert into t (id, v) values (?, ?)", SQL_NTS), SQL_ERROR);
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, nullptr, 0, &length);
    EXPECT_STREQ(reinterpret_cast<char*>(state), k.state);
    EXPECT_EQ(processed, k.processed);
    for (int i = 0; i < 5; i++) EXPECT_EQ(statuses[i], k.statuses[i]) << "row " << i + 1;
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // The rows meant, seen in the session and nothing more.
    EXPECT_EQ(stored(dbc), k.kept);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDisconnect(dbc))) << dbcDiag();
  }
}

}  // namespace
