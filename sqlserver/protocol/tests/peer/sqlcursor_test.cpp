// Positioned changes through server cursors against the peer's SQL mode:
// SQLSetPos and SQLBulkOperations on keyset and dynamic cursors of each
// updatable concurrency change exactly the rows meant, as a second
// connection sees them.
#include "tdsattr.h"
#include "tdsconnect.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslogin.h"
#include "tdstransact.h"
#include "tdsnettest.h"

using namespace tdsw;

namespace {

// Widens each byte on its own with no decoding, so it is right only for ASCII text, which is all
// these tests pass.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One parameter of the suite. The text in `what` becomes the suffix of the test's name, so it must
// be unique and hold only characters googletest accepts there.
struct CursorKind {
  const char* what;
  SQLULEN type;
  SQLULEN concurrency;
};

// Keeps two statements on separate connections: `stmt` owns the cursor under test, and `look`
// makes outside changes and reads the table back. What `look` sees has therefore reached the
// server and is not just the cursor's own buffers.
class SqlCursorTest : public SqlModeTest, public testing::WithParamInterface<CursorKind> {
 protected:
  void SetUp() override {
    SqlModeTest::SetUp();
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    // The second connection, to the same database.
    ASSERT_EQ(tdsw::SQLAllocConnect(env, &other), SQL_SUCCESS);
    std::u16string in = w("Address=127.0.0.1," + std::to_string(peer->port()) + ";UID=bob;PWD=pw");
    SQLWCHAR out[1024] = {};
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLDriverConnectWide(other, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS,
                                                         out, 1024, &length, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(tdsw::SQLAllocStmt(other, &look), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(run(stmt, "create table t (id int primary key, name varchar(20))")));
    // Six rows against a rowset of three leave ids 4 to 6 outside the rowset, so a change that
    // reaches too far shows up in `table()`.
    for (int i = 1; i <= 6; ++i)
      ASSERT_TRUE(SQL_SUCCEEDED(
          run(stmt, "insert into t values (" + std::to_string(i) + ", 'name" + std::to_string(i) + "')")));
  }
  // Also runs when an assertion in `SetUp` fails, so each handle may still be null. Statements go
  // before their connections, and `stmt` before the base class tears down the connection it was
  // allocated on.
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    if (look) tdsw::SQLFreeStmt(look, SQL_DROP);
    if (other) {
      tdsw::SQLDisconnect(other);
      tdsw::SQLFreeConnect(other);
    }
    SqlModeTest::TearDown();
  }
  static std::string diag(SQLSMALLINT type, SQLHANDLE h) {
    std::string text, state;
    SQLINTEGER native = firstNative(type, h, &text, &state);
    return state + " " + std::to_string(native) + " " + text;
  }
  static SQLRETURN run(SQLHSTMT s, const std::string& text) {
    // Closes any cursor left open so that the handle can execute again. Column bindings and
    // statement options survive this, which is why `open` can set them before calling `run`.
    tdsw::SQLFreeStmt(s, SQL_CLOSE);
    std::u16string t = w(text);
    return SQLExecDirectWide(s, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  }
  // The table as the second connection reads it: "id:name" by id.
  std::vector<std::string> table() {
    std::vector<std::string> out;
    // A failed query comes back as a single element, so the caller's comparison fails and prints
    // the diagnostic.
    if (!SQL_SUCCEEDED(run(look, "select id, name from t order by id"))) return {"exec: " + diag(SQL_HANDLE_STMT, look)};
    while (tdsw::SQLFetch(look) == SQL_SUCCESS) {
      char id[16] = {}, name[32] = {};
      SQLLEN a = 0, b = 0;
      tdsw::SQLGetData(look, 1, SQL_C_CHAR, id, sizeof id, &a);
      tdsw::SQLGetData(look, 2, SQL_C_CHAR, name, sizeof name, &b);
      // The indicator has to be checked because a NULL would otherwise look like an empty string.
      out.push_back(std::string(id) + ":" + (b == SQL_NULL_DATA ? "NULL" : name));
    }
    tdsw::SQLFreeStmt(look, SQL_CLOSE);
    return out;
  }
  // Opens the cursor with a rowset of 3, id and name bound.
  void open() {
    StatementRecord* st = static_cast<StatementRecord*>(stmt);
    // The options go straight into the statement record, and must be there before the select
    // executes, since that is when the cursor is opened.
    st->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] = GetParam().type;
    st->options[StatementOptionSlot(SQL_ATTR_CONCURRENCY)] = GetParam().concurrency;
    st->options[StatementOptionSlot(SQL_ATTR_ROW_ARRAY_SIZE)] = 3;
    st->ird.arrayStatusPointer = statuses;
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 4, idLengths), SQL_SUCCESS);
    // Each element is 21 bytes: the 20 characters of the column and a terminator.
    ASSERT_EQ(tdsw::SQLBindCol(stmt, 2, SQL_C_CHAR, names, 21, nameLengths), SQL_SUCCESS);
    ASSERT_EQ(run(stmt, "select id, name from t"), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    ASSERT_EQ(tdsw::SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
    // The tests treat rowset row n as id n, though the select has no order by; this checks the
    // starting point.
    ASSERT_EQ(ids[0], 1);
  }
  SQLHDBC other = nullptr;
  SQLHSTMT stmt = nullptr, look = nullptr;
  // These buffers are members because they stay bound after `open` returns: fetches and refreshes
  // write them, updates and adds read them.
  SQLINTEGER ids[3] = {};
  SQLLEN idLengths[3] = {}, nameLengths[3] = {};
  char names[3][21] = {};
  SQLUSMALLINT statuses[3] = {};
};

TEST_P(SqlCursorTest, UpdateAndDeleteChangeExactlyThoseRows) {
  open();
  strcpy(names[1], "changed");
  nameLengths[1] = SQL_NTS;
  // Leaves the key out of the update, so only the name is sent. Rowset rows count from 1 and
  // arrays from 0, so index 1 here is row 2 in the call below.
  idLengths[1] = SQL_COLUMN_IGNORE;
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(tdsw::SQLSetPos(stmt, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diag(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(statuses[2], SQL_ROW_DELETED);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:name1", "2:changed", "4:name4", "5:name5", "6:name6"}));
}

TEST_P(SqlCursorTest, RefreshReadsWhatAnotherConnectionChanged) {
  open();
  ASSERT_TRUE(SQL_SUCCEEDED(run(look, "update t set name = 'theirs' where id = 1"))) << diag(SQL_HANDLE_STMT, look);
  ASSERT_TRUE(SQL_SUCCEEDED(run(look, "delete from t where id = 2"))) << diag(SQL_HANDLE_STMT, look);
  tdsw::SQLFreeStmt(look, SQL_CLOSE);
  // Row 0 means the whole rowset, so one call must pick up the changed row, the deleted row and
  // the untouched one.
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << diag(SQL_HANDLE_STMT, stmt);
  EXPECT_STREQ(names[0], "theirs");
  EXPECT_EQ(statuses[1], SQL_ROW_DELETED);
  EXPECT_STREQ(names[2], "name3");
}

TEST_P(SqlCursorTest, BulkAddInsertsTheRowsetsValues) {
  open();
  for (int i = 0; i < 3; ++i) {
    // Keys 100 to 102 cannot collide with the existing 1 to 6, and they sort last in `table()`.
    ids[i] = 100 + i;
    idLengths[i] = 4;
    snprintf(names[i], sizeof names[i], "new%d", i);
    nameLengths[i] = SQL_NTS;
  }
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLBulkOperations(stmt, SQL_ADD))) << diag(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:name1", "2:name2", "3:name3", "4:name4", "5:name5", "6:name6",
                                               "100:new0", "101:new1", "102:new2"}));
}

TEST_P(SqlCursorTest, AChangeTheTableRefusesFailsTheCall) {
  open();
  ids[1] = 3;  // the primary key of another row
  idLengths[1] = 4;
  nameLengths[1] = SQL_COLUMN_IGNORE;
  EXPECT_EQ(tdsw::SQLSetPos(stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  // 2627 is SQL Server's error for a duplicate key, so a failure for some other reason does not
  // pass.
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 2627) << diag(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(table(), (std::vector<std::string>{"1:name1", "2:name2", "3:name3", "4:name4", "5:name5", "6:name6"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cursors, SqlCursorTest,
    testing::Values(CursorKind{"KeysetLock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK},
                    CursorKind{"KeysetRowver", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER},
                    CursorKind{"KeysetValues", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
                    CursorKind{"DynamicLock", SQL_CURSOR_DYNAMIC, SQL_CONCUR_LOCK},
                    CursorKind{"DynamicValues", SQL_CURSOR_DYNAMIC, SQL_CONCUR_VALUES}),
    [](const testing::TestParamInfo<CursorKind>& i) { return std::string(i.param.what); });

// A query over more than one table has no keys: its cursor's columns are
// described as not updatable and its changes are refused.
TEST_F(SqlModeTest, ACursorOverAJoinIsReadOnly) {
  SQLHSTMT s = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &s), SQL_SUCCESS);
  auto run = [&](const std::string& text) {
    tdsw::SQLFreeStmt(s, SQL_CLOSE);
    std::u16string t = w(text);
    return SQLExecDirectWide(s, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  };
  ASSERT_TRUE(SQL_SUCCEEDED(run("create table a (id int, x varchar(5))")));
  ASSERT_TRUE(SQL_SUCCEEDED(run("insert into a values (1, 'one')")));
  StatementRecord* st = static_cast<StatementRecord*>(s);
  // Set only now, so the create and insert above ran with the default options. An updatable
  // concurrency is requested, so the read-only result comes from the join.
  st->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] = SQL_CURSOR_KEYSET_DRIVEN;
  st->options[StatementOptionSlot(SQL_ATTR_CONCURRENCY)] = SQL_CONCUR_LOCK;
  // Table `a` holds one row, so joining it to itself gives 1 x 1 = 1 row to fetch.
  ASSERT_EQ(run("select a.id, b.x from a, a b"), SQL_SUCCESS);
  // Starts at a value that differs from `SQL_ATTR_READONLY`, so a call that writes nothing fails
  // the check.
  SQLLEN updatable = -1;
  ASSERT_TRUE(SQL_SUCCEEDED(tdsw::SQLColAttributeWide(s, 2, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &updatable)));
  EXPECT_EQ(updatable, SQL_ATTR_READONLY);
  // A positioned delete needs a current row; without this fetch it could fail for lack of one.
  ASSERT_EQ(tdsw::SQLFetchScroll(s, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  EXPECT_EQ(tdsw::SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, s), 16929);
  tdsw::SQLFreeStmt(s, SQL_DROP);
}

}  // namespace
