// Cursor names, closes and cancels of the test driver module through
// unixODBC, the cancel coming from a second thread while a call runs.
#include <cstring>
#include <thread>

#include "managertest.h"

namespace {

class CursorManagerTest : public ManagerTest {
 protected:
  void TearDown() override {
    // The manager may keep the module loaded: the next test finds its
    // counts as a fresh load leaves them.
    if (control_) {
      testDriverReleaseExecute(control_->cancel);
      memset(control_->calls, 0, sizeof control_->calls);
    }
    for (SQLHSTMT s : stmts_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    ManagerTest::TearDown();
  }
  SQLHSTMT statement() {
    SQLHSTMT s = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    if (s) stmts_.push_back(s);
    return s;
  }
  bool start() {
    control_ = connect();
    if (!control_) return false;
    control_->statement = TestDriverStatement{};
    testDriverResetCancel(control_->cancel);
    return true;
  }
  static std::string state(SQLHSTMT s) {
    SQLCHAR st[6] = {};
    SQLINTEGER native = 0;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, st, &native, nullptr, 0, nullptr) != SQL_SUCCESS) return "<none>";
    return reinterpret_cast<char*>(st);
  }
  static SQLRETURN setName(SQLHSTMT s, const char* name) {
    return SQLSetCursorName(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>(name)), SQL_NTS);
  }

  TestDriverControl* control_ = nullptr;
  std::vector<SQLHSTMT> stmts_;
};

TEST_F(CursorManagerTest, ModuleExportsTheCursorEntries) {
  void* m = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(m, nullptr) << dlerror();
  for (const char* name : {"SQLGetCursorNameW", "SQLSetCursorNameW", "SQLFreeStmt", "SQLCloseCursor", "SQLCancel"})
    EXPECT_NE(dlsym(m, name), nullptr) << name;
  dlclose(m);
}

TEST_F(CursorManagerTest, NamesAndClosesReachTheDriver) {
  ASSERT_TRUE(start());
  SQLHSTMT a = statement(), b = statement();
  ASSERT_NE(b, nullptr);
  SQLCHAR out[16] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetCursorName(a, out, sizeof out, &length), SQL_ERROR);
  EXPECT_EQ(state(a), "HY015");
  EXPECT_EQ(setName(a, "SQLCURSOR1"), SQL_ERROR);
  EXPECT_EQ(state(a), "34000");
  ASSERT_EQ(setName(a, "C1"), SQL_SUCCESS);
  EXPECT_EQ(setName(b, "C1"), SQL_ERROR);
  EXPECT_EQ(state(b), "34000");
  EXPECT_EQ(setName(b, "c1"), SQL_SUCCESS);
  EXPECT_EQ(SQLGetCursorName(a, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "C1");
  EXPECT_EQ(length, 2);
  EXPECT_EQ(SQLFreeStmt(a, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(a, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(a, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(SQLCancel(a), SQL_SUCCESS);
  // The name outlives the close and the cancel.
  EXPECT_EQ(SQLGetCursorName(a, out, sizeof out, &length), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(out), "C1");
}

// Thread 1 is held inside the driver's execution; SQLCancel from thread 2
// passes the manager and reaches the server hook while thread 1 waits.
TEST_F(CursorManagerTest, CancelFromASecondThreadReachesTheDriver) {
  ASSERT_TRUE(start());
  SQLHSTMT s = statement();
  ASSERT_NE(s, nullptr);
  // Without the export the manager answers itself and nothing waits.
  SQLUSMALLINT exported = SQL_FALSE;
  ASSERT_EQ(SQLGetFunctions(dbc_, SQL_API_SQLEXECDIRECT, &exported), SQL_SUCCESS);
  ASSERT_EQ(exported, SQL_TRUE);
  TestDriverCancel& gate = control_->cancel;
  testDriverHoldExecute(gate);
  SQLRETURN executed = SQL_ERROR;
  std::thread first([&] {
    executed = SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(const_cast<char*>("select a from t")), SQL_NTS);
  });
  testDriverAwaitHeld(gate, 1);
  SQLRETURN cancelled = SQL_ERROR;
  Latch returned;
  std::thread second([&] {
    cancelled = SQLCancel(s);
    returned.open();
  });
  // Bounded only so that a cancel that waits fails the test instead of
  // hanging it.
  EXPECT_TRUE(returned.waitFor(std::chrono::seconds(20)));
  // Recorded while thread 1 still waits.
  EXPECT_EQ(__atomic_load_n(&gate.serverCancels, __ATOMIC_ACQUIRE), 1);
  testDriverReleaseExecute(gate);
  second.join();
  first.join();
  EXPECT_EQ(cancelled, SQL_SUCCESS);
  EXPECT_EQ(gate.functionAtServerCancel, SQL_API_SQLEXECDIRECT);
  EXPECT_TRUE(SQL_SUCCEEDED(executed));
}

}  // namespace
