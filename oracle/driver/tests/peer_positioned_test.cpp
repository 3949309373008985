// Scrollable cursors and positioned changes through the manager against the
// peer's SQL mode: a static and a keyset cursor in the default settings,
// with every optimisation and in the second protocol mode, and SQLSetPos
// and WHERE CURRENT OF on a keyset cursor's row, checked from a second
// connection so that exactly the row meant has changed.
#include <cstring>
#include <string>
#include <vector>

#include "or8sqlmodetest.h"

namespace {

// Changes rows of a five-row table through an open cursor and then compares the whole table, so
// that a change to a wrong row shows as well as a missing one. Each test runs once per entry of
// kSettings, whose keys SetUp adds to the connection. The tests work on dbc and end the
// transaction there before rows() reads the table on a second connection. Bound buffers carry the
// fetched row to the test and, for SQLSetPos updates, the new values back to the driver. Each case
// that changes the table puts the five rows back, because the next one starts from kAll.
struct Settings {
  // Becomes the last part of the test's name, so it must be unique, and GoogleTest accepts only
  // letters, digits and underscores in it.
  const char* name;
  const char* keys;  // after the user's
};

const Settings kSettings[] = {
    {"Defaults", ";WireProtocolMode=1"},
    {"AllOptimisations", ";WireProtocolMode=1;WireProtocolOptimizations=31"},
    {"Mode2", ";WireProtocolMode=2"},
};

class PositionedTest : public SqlModeModuleTest, public ::testing::WithParamInterface<Settings> {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that method, so it has to be
    // looked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    serve({"create table t (id NUMBER(10) primary key, v VARCHAR2(20))", "insert into t values (1, 'one')",
           "insert into t values (2, 'two')", "insert into t values (3, 'three')", "insert into t values (4, 'four')",
           "insert into t values (5, 'five')"},
          "", true);
    ASSERT_TRUE(connect(GetParam().keys));
  }
  void TearDown() override {
    // Still null if the test never called rows(). The handle was allocated from env, and ODBC does
    // not free an environment that has connections left, so it goes before the base class tears
    // down.
    if (other) {
      SQLDisconnect(other);
      SQLFreeHandle(SQL_HANDLE_DBC, other);
    }
    SqlModeModuleTest::TearDown();
  }
  // Gives the first diagnostic record as the five-character SQLSTATE, a space and the message,
  // which is why tests can take substr(0, 5) as the state. Call it before the handle is freed or
  // used for another ODBC call, since either loses the record.
  static std::string diag(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length))) return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  // Every row of t as "id=v", seen from a second connection.
  std::string rows() {
    // The second connection is opened on the first call and kept for later ones. It sees committed
    // changes only, so a caller ends the transaction on dbc first. Errors come back as text in
    // angle brackets, which equals no expected list of rows and so appears in the failed
    // comparison.
    if (!other) {
      SQLAllocHandle(SQL_HANDLE_DBC, env, &other);
      const char* in = "DSN=ora;UID=appuser;PWD=secret";
      if (!SQL_SUCCEEDED(SQLDriverConnect(other, nullptr, (SQLCHAR*)in, SQL_NTS, nullptr, 0, nullptr,
                                          SQL_DRIVER_NOPROMPT)))
        return "<no second connection: " + diag(SQL_HANDLE_DBC, other) + ">";
    }
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, other, &s);
    std::string out;
    if (!SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id, v from t order by id", SQL_NTS))) {
      out = "<" + diag(SQL_HANDLE_STMT, s) + ">";
    } else {
      while (SQL_SUCCEEDED(SQLFetch(s))) {
        SQLINTEGER id = 0;
        char v[32] = {};
        SQLLEN n = 0;
        SQLGetData(s, 1, SQL_C_SLONG, &id, 0, &n);
        SQLGetData(s, 2, SQL_C_CHAR, v, sizeof v, &n);
        // The space goes in front of each row but the first, so two rows give "1=one 2=two" with
        // nothing trailing.
        out += (out.empty() ? "" : " ") + std::to_string(id) + "=" + v;
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
  }
  // A scrollable cursor over t with both columns bound.
  SQLHSTMT scrollable(SQLULEN cursorType, SQLULEN concurrency) {
    // The caller frees the statement. Failures are only recorded here, because GoogleTest's ASSERT
    // macros cannot be used in a function that returns a value; the caller's ASSERT on its first
    // fetch is what stops the test.
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    // Concurrency and cursor type have to be set before the query runs, since ODBC does not let
    // them change on an open cursor.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(concurrency), 0)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0)));
    EXPECT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &idLength), SQL_SUCCESS);
    EXPECT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, value, sizeof value, &valueLength), SQL_SUCCESS);
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)"select id, v from t order by id", SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_STMT, s);
    return s;
  }

  SQLHDBC other = nullptr;
  // These buffers are members because the driver writes to them at each later fetch, after
  // scrollable() has returned; locals would be gone by then. One set serves one cursor at a time.
  SQLINTEGER id = 0;
  char value[32] = {};
  SQLLEN idLength = 0, valueLength = 0;
};

const char kAll[] = "1=one 2=two 3=three 4=four 5=five";

TEST_P(PositionedTest, ScrollableCursorsScroll) {
  for (const SQLULEN type : {SQLULEN{SQL_CURSOR_STATIC}, SQLULEN{SQL_CURSOR_KEYSET_DRIVEN}}) {
    SCOPED_TRACE(type == SQL_CURSOR_STATIC ? "static" : "keyset");
    SQLHSTMT s = scrollable(type, SQL_CONCUR_READ_ONLY);
    // The first move goes straight to the end, so the cursor must reach row 5 without the
    // application having read rows 1 to 4. The moves after it should give 2, then 1.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_LAST, 0))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(id, 5);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(id, 2);
    EXPECT_STREQ(value, "two");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_PRIOR, 0))) << diag(SQL_HANDLE_STMT, s);
    EXPECT_EQ(id, 1);
    // Row 1 is current, so the rowset before it lies outside the result. ODBC reports that as
    // SQL_NO_DATA, not as an error.
    EXPECT_EQ(SQLFetchScroll(s, SQL_FETCH_PRIOR, 0), SQL_NO_DATA);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // The connection is still good.
  SQLHSTMT s = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id from t", SQL_NTS))) << diag(SQL_HANDLE_STMT, s);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
}

TEST_P(PositionedTest, SetPosChangesTheRowMeant) {
  struct Case {
    SQLULEN type;
    SQLULEN concurrency;
  };
  const Case cases[] = {{SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK}, {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES}};
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.concurrency == SQL_CONCUR_LOCK ? "lock" : "values");
    SQLHSTMT s = scrollable(k.type, k.concurrency);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 3))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(id, 3);
    // The rounds write "changed0" and "changed1", so a value left from the first round cannot
    // satisfy the second.
    const std::string changed = "changed" + std::to_string(round);
    strcpy(value, changed.c_str());
    // The fetch left 5 here, the length of "three". SQLSetPos takes the length from this field, so
    // without SQL_NTS only "chang" of "changed0" would be stored.
    valueLength = SQL_NTS;
    // The 1 counts within the rowset, not the table. The rowset has its default size of one row,
    // so it means the row just fetched. Column 1 is bound too, and its buffer still holds 3.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 4))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(id, 4);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    // Until this commit the second connection would still see the old rows.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(rows(), "1=one 2=two 3=" + changed + " 5=five");
    // The rows as they were for the next case.
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"update t set v = 'three' where id = 3", SQL_NTS)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"insert into t values (4, 'four')", SQL_NTS)));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    // An ASSERT, because a case starting from a table that was not restored would fail for the
    // wrong reason.
    ASSERT_EQ(rows(), kAll);
    round++;
  }
}

// Every cursor kind at rowset sizes 1 and 3: a cursor without ROWIDs (static
// VALUES, forward-only) finds its row by the row's values.
struct CursorCase {
  const char* name;
  SQLULEN type;
  SQLULEN concurrency;
  // Rows per fetch. The tests bind arrays of three elements, so a larger value would make the
  // driver write past them, and their position arithmetic knows only 1 and 3.
  SQLULEN rowset;
};
const CursorCase kCursorCases[] = {
    {"keyset lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 1},
    {"keyset lock", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, 3},
    {"static values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 1},
    {"static values", SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 3},
    {"forward-only lock", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 1},
    {"forward-only lock", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, 3},
    {"forward-only values", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_VALUES, 1},
    {"forward-only values", SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_VALUES, 3},
};

TEST_P(PositionedTest, SetPosChangesTheRowMeantOnEveryCursor) {
  for (const CursorCase& k : kCursorCases) {
    SCOPED_TRACE(std::string(k.name) + " rowset " + std::to_string(k.rowset));
    SQLINTEGER ids[3] = {};
    char values[3][32] = {};
    SQLLEN idLengths[3] = {}, valueLengths[3] = {};
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(k.concurrency), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(k.type), 0)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.rowset), 0)));
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    // Binding is by column: row i of the rowset lands in ids[i] and values[i], and the element
    // size passed here is the step from one string to the next.
    ASSERT_EQ(SQLBindCol(s, 2, SQL_C_CHAR, values, sizeof values[0], valueLengths), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id, v from t order by id", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, s);
    // Row 3 of the table is row 3 of the first rowset or the third rowset.
    const SQLUSMALLINT third = k.rowset == 3 ? 3 : 1;
    // Rowset 3 needs one fetch, which puts row 3 in slot 2. Rowset 1 needs three, each overwriting
    // slot 0, so row 3 ends up there. In both cases third - 1 is its slot.
    for (int i = 0; i < (k.rowset == 3 ? 1 : 3); i++)
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(ids[third - 1], 3);
    strcpy(values[third - 1], "changed");
    // Replaces the fetched length 5, which would cut "changed" to "chang".
    valueLengths[third - 1] = SQL_NTS;
    // Expected at both rowset sizes: with rowset 1 even row 1, the only one, is refused. The table
    // stays as it was, so this branch has nothing to restore before it continues.
    if (k.type == SQL_CURSOR_FORWARD_ONLY) {
      // A forward-only cursor cannot be positioned within its rowset.
      EXPECT_EQ(SQLSetPos(s, third, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
      EXPECT_EQ(diag(SQL_HANDLE_STMT, s).substr(0, 5), "HY109");
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
      EXPECT_EQ(rows(), kAll);
      continue;
    }
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, third, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << diag(SQL_HANDLE_STMT, s);
    // The next rowset begins at row 4 for either size: it holds row 4 alone, or rows 4 and 5 with
    // the third slot not filled. So the row to delete is in slot 0, which is row 1 for SQLSetPos.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diag(SQL_HANDLE_STMT, s);
    ASSERT_EQ(ids[0], 4);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE))) << diag(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(rows(), "1=one 2=two 3=changed 5=five");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"update t set v = 'three' where id = 3", SQL_NTS)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"insert into t values (4, 'four')", SQL_NTS)));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    ASSERT_EQ(rows(), kAll);
  }
}

TEST_P(PositionedTest, WhereCurrentOfChangesTheRowMeantOnEveryCursor) {
  for (const CursorCase& k : kCursorCases) {
    // Update and delete each get a cursor and a transaction of their own.
    for (const bool update : {true, false}) {
      SCOPED_TRACE(std::string(k.name) + " rowset " + std::to_string(k.rowset) + (update ? " update" : " delete"));
      SQLINTEGER ids[3] = {};
      SQLLEN idLengths[3] = {};
      SQLHSTMT s = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
      SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(k.concurrency), 0);
      SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(k.type), 0);
      SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.rowset), 0);
      ASSERT_EQ(SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
      // The name is how the second statement refers to this cursor. It has to be unique on the
      // connection, so s must be freed before the next round uses C1 again.
      ASSERT_EQ(SQLSetCursorName(s, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id, v from t order by id for update", SQL_NTS)))
          << diag(SQL_HANDLE_STMT, s);
      // The row meant: the second fetched (rowset 1); row 2 of the first
      // rowset, where the cursor can be positioned in it; else the first row
      // of the second rowset.
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diag(SQL_HANDLE_STMT, s);
      // True for the keyset and static cursors at rowset 3, the cases where SQLSetPos can move the
      // current row without another fetch.
      const bool within = k.rowset == 3 && k.type != SQL_CURSOR_FORWARD_ONLY;
      if (within)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE))) << diag(SQL_HANDLE_STMT, s);
      else
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s))) << diag(SQL_HANDLE_STMT, s);
      // With rowset 1, two fetches leave row 2 in slot 0. With rowset 3 and positioning, row 2 is
      // in slot 1 of the first rowset. With rowset 3 on a forward-only cursor, the second fetch
      // brings rows 4 and 5, so row 4 is in slot 0.
      const int meant = k.rowset == 3 && !within ? 4 : 2;
      ASSERT_EQ(ids[within ? 1 : 0], meant);
      SQLHSTMT change = nullptr;
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &change), SQL_SUCCESS);
      const char* text = update ? "update t set v = 'cur' where current of C1" : "delete from t where current of C1";
      if (k.rowset == 3 && !within) {
        // Row 4 is current, but the cursor's last row (5) is all it can
        // read: refused, nothing changed.
        EXPECT_EQ(SQLExecDirect(change, (SQLCHAR*)text, SQL_NTS), SQL_ERROR);
        // The state is read before change is freed, as the record goes with the handle.
        EXPECT_EQ(diag(SQL_HANDLE_STMT, change).substr(0, 5), "HY109");
        SQLFreeHandle(SQL_HANDLE_STMT, change);
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
        EXPECT_EQ(rows(), kAll);
        continue;
      }
      // The cursor on s must still be open and on its row at this point, so s is freed only after
      // the change has run.
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(change, (SQLCHAR*)text, SQL_NTS))) << diag(SQL_HANDLE_STMT, change);
      SQLLEN changed = 0;
      EXPECT_TRUE(SQL_SUCCEEDED(SQLRowCount(change, &changed)));
      // The count shows that exactly one row was changed; the comparison with rows() below shows
      // which one.
      EXPECT_EQ(changed, 1);
      SQLFreeHandle(SQL_HANDLE_STMT, change);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) << diag(SQL_HANDLE_DBC, dbc);
      // The expected table is built from the original names. With meant 2, an update gives "1=one
      // 2=cur 3=three 4=four 5=five" and a delete gives "1=one 3=three 4=four 5=five".
      std::string after;
      const char* names[] = {"one", "two", "three", "four", "five"};
      for (int i = 1; i <= 5; i++) {
        if (i == meant && !update) continue;
        after += (after.empty() ? "" : " ") + std::to_string(i) + "=" + (i == meant ? "cur" : names[i - 1]);
      }
      EXPECT_EQ(rows(), after);
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
      // Emptying and refilling the table undoes an update and a delete alike. The results of these
      // calls are not looked at; the comparison with kAll at the end catches a failure.
      SQLExecDirect(s, (SQLCHAR*)"delete from t", SQL_NTS);
      for (const char* row : {"(1, 'one')", "(2, 'two')", "(3, 'three')", "(4, 'four')", "(5, 'five')"})
        SQLExecDirect(s, (SQLCHAR*)(std::string("insert into t values ") + row).c_str(), SQL_NTS);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
      SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
      ASSERT_EQ(rows(), kAll);
    }
  }
}

TEST_P(PositionedTest, WhereCurrentOfChangesTheRowMeant) {
  struct Case {
    SQLULEN type;
    SQLULEN concurrency;
    const char* change;
    // The whole table expected after the change, written out rather than computed as in the test
    // above.
    const char* after;
  };
  // A keyset cursor knows its rows' ROWIDs.
  const Case cases[] = {
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "update t set v = 'cur' where current of C1",
       "1=one 2=cur 3=three 4=four 5=five"},
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, "delete from t where current of C1", "1=one 3=three 4=four 5=five"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.change);
    SQLHSTMT s = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(k.concurrency), 0);
    SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(k.type), 0);
    ASSERT_EQ(SQLSetCursorName(s, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"select id, v from t order by id for update", SQL_NTS)))
        << diag(SQL_HANDLE_STMT, s);
    // No columns are bound and the rowset size is left at its default, so the two fetches serve
    // only to make row 2 current.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    SQLHSTMT change = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &change), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(change, (SQLCHAR*)k.change, SQL_NTS))) << diag(SQL_HANDLE_STMT, change);
    SQLFreeHandle(SQL_HANDLE_STMT, change);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(rows(), k.after);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    SQLExecDirect(s, (SQLCHAR*)"delete from t", SQL_NTS);
    for (const char* row : {"(1, 'one')", "(2, 'two')", "(3, 'three')", "(4, 'four')", "(5, 'five')"})
      SQLExecDirect(s, (SQLCHAR*)(std::string("insert into t values ") + row).c_str(), SQL_NTS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
    ASSERT_EQ(rows(), kAll);
  }
}

// The name function gives names such as Settings/PositionedTest.SetPosChangesTheRowMeant/Mode2, so
// a failure tells which connection keys were in use.
INSTANTIATE_TEST_SUITE_P(Settings, PositionedTest, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Settings>& i) { return std::string(i.param.name); });

}  // namespace
