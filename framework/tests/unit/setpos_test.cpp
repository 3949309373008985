// SQLSetPos and SQLBulkOperations on the test driver: the generated
// statements and their parameters, the checks, refresh, the driver's own
// row hooks, data at execution and asynchronous re-entry.
#include <cstring>
#include <string>

#include "fetchtest.h"

namespace {
// These three bits are common to both masks below, which differ only in how a row gets changed.
// The lock bit covers SQL_LOCK_NO_CHANGE alone: the checks table asks for an exclusive lock and
// gets error 102.
const uint32_t kLockNoChange = 0x20;
const uint32_t kPosition = 0x8, kRefresh = 0x4;
// The framework generates the update, delete and add.
const uint32_t kEmulated = kPosition | kRefresh | kLockNoChange | (1u << 16) | (1u << 17) | (1u << 20);
// The driver's row hooks change the rows.
const uint32_t kNative = kPosition | kRefresh | kLockNoChange | 0x1 | 0x2 | 0x10;
// The WHERE clause is there on purpose: generated statements must take the table name from this
// text and nothing that follows it.
const char kEmpQuery[] = "SELECT a, b FROM emp WHERE a > 1";

// Fixture for a statement with an open keyset cursor. A test scripts the driver through the global
// testDriverControl, calls openEmp, edits the bound arrays, runs the operation, and then reads
// back what the driver recorded in testDriverControl.setPos. Since that state is global, it is
// reset before and after each test, and again for each case where a test loops over a table.
class SetPosTest : public FetchTest {
 protected:
  void SetUp() override {
    FetchTest::SetUp();
    testDriverControl.setPos = TestDriverSetPos{};
    quote(" ");
  }
  // Clears the script once more, so that hook failures or pending counts set by the last test do
  // not reach other fixtures that use the same driver.
  void TearDown() override {
    FetchTest::TearDown();
    testDriverControl.setPos = TestDriverSetPos{};
  }
  // Scripts the driver's answer for the identifier quote character. A single blank means that
  // there is none, and names then go into the text bare. The tests set it before openEmp, which
  // makes the connection. It takes the first info entry and sets the count to 1, so further
  // scripted entries would have to be added after it.
  void quote(const char* q) {
    TestDriverConnect& c = testDriverControl.connect;
    c.info[0] = TestDriverInfo{SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_TEXT, 0, {}};
    snprintf(c.info[0].text, sizeof c.info[0].text, "%s", q);
    c.infoCount = 1;
  }
  // Columns a (INTEGER, the row number) and b (VARCHAR(10), "b" and the
  // row number) of a keyset cursor with the capability mask, cursor C1,
  // executed with text, rows bound column-wise in arrays of rowset and the
  // first rowset fetched.
  void openEmp(uint32_t mask, const std::string& text = kEmpQuery, SQLULEN size = 3, uint32_t rowCount = 3,
               const char* bName = "b", const char* bBase = "") {
    // Clears result and rows, because tests with a case table come through here repeatedly. The
    // setPos script is deliberately not touched: some tests fill it before calling openEmp, and
    // tests with a case table reset it themselves.
    testDriverControl.statement.result = TestDriverResult{};
    testDriverControl.rows = TestDriverRows{};
    TestDriverColumn& a = testDriverControl.statement.result.columns[0];
    rowNumberColumn();
    snprintf(a.name, sizeof a.name, "a");
    TestDriverRowColumn& v = column(SQL_VARCHAR, TD_VALUE_TEXT, 10);
    snprintf(v.text, sizeof v.text, "b");
    // Appends the row number to the text, so row 3 reads "b3".
    v.numbered = 1;
    TestDriverColumn& b = testDriverControl.statement.result.columns[1];
    snprintf(b.name, sizeof b.name, "%s", bName);
    // With an empty base name, as in most tests, the generated text falls back on the column name.
    snprintf(b.baseName, sizeof b.baseName, "%s", bBase);
    testDriverControl.statement.columnsUpdatable = SQL_ATTR_WRITE;
    conn = newConnection(BASE_THREAD_PER_CONNECTION);
    ASSERT_NE(conn, nullptr);
    conn->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    conn->capabilities |= capNativePosUpdate | capNativePosDelete;
    // The mask is stored for keyset cursors alone, so it applies because the statement below asks
    // for that cursor type.
    conn->cursorCapabilities[BASE_CURSOR_KEYSET] = mask;
    TestDriverRows& r = testDriverControl.rows;
    r.enabled = 1;
    r.rowCount = rowCount;
    testDriverControl.statement.executeColumns = 2;
    testDriverControl.statement.rowCount = rowCount;
    BaseStatement* st = nullptr;
    // The ASSERT macros leave the enclosing function with a bare return, so openEmp must stay
    // void.
    ASSERT_EQ(testDriverAllocScripted(conn, &st), SQL_SUCCESS);
    stmt = static_cast<TestStatement*>(st);
    stmt->options.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
    stmt->options.concurrency = SQL_CONCUR_VALUES;
    std::u16string name(u"C1");
    // The name is set before execution and comes back in the generated text as WHERE CURRENT OF
    // C1.
    ASSERT_EQ(stmt->SQLSetCursorNameW(reinterpret_cast<const SQLWCHAR*>(name.c_str()), SQL_NTS), SQL_SUCCESS);
    // Widens char by char, which is right for ASCII text only.
    std::u16string t(text.begin(), text.end());
    ASSERT_EQ(stmt->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS), SQL_SUCCESS) << codes();
    // The bound arrays have four elements, so a rowset may have at most four rows.
    rowset(size);
    stmt->ird->arrayStatusPtr = statuses;
    // Column-wise binding: the data of row n lies n - 1 elements into the array, 4 bytes apart for
    // a and 11 for b, and its length at the same index of the length array. Row 2 is therefore
    // index 1 throughout the tests.
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, aValues, sizeof aValues[0], aLengths), SQL_SUCCESS) << codes();
    ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, bValues, sizeof bValues[0], bLengths), SQL_SUCCESS) << codes();
    // The fetch leaves 1, 2, 3 in aValues, "b1" to "b3" in bValues, valid lengths beside them and
    // SQL_ROW_SUCCESS in the statuses. Tests that change one element rely on the others holding
    // these values.
    ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS) << codes();
  }
  // The record of the i-th generated statement, counted from 0. It is meaningful for i below
  // generatedCount(), hence the ASSERT on the count ahead of most uses.
  const TestDriverGenerated& generated(int i) const { return testDriverControl.setPos.generated[i]; }
  int generatedCount() const { return testDriverControl.setPos.generatedCount; }
  // The driver records parameter addresses as integers, so pointers are converted before they are
  // compared.
  uint64_t address(const void* p) const { return reinterpret_cast<uintptr_t>(p); }

  SQLINTEGER aValues[4] = {};
  SQLLEN aLengths[4] = {};
  // Ten characters for VARCHAR(10) and the closing zero.
  char bValues[4][11] = {};
  SQLLEN bLengths[4] = {};
  // 9 is not an ODBC row status, so an element that still holds it was never written.
  SQLUSMALLINT statuses[4] = {9, 9, 9, 9};
};

// ---- generated statements ----

TEST_F(SetPosTest, DeleteRunsTheCursorsPositionedDelete) {
  struct Case {
    int64_t affected;
    SQLUSMALLINT status;
  } cases[] = {{1, SQL_ROW_DELETED}, {0, SQL_ROW_SUCCESS}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.affected);
    testDriverControl.setPos = TestDriverSetPos{};
    testDriverControl.setPos.affectedScript = 1;
    testDriverControl.setPos.affected[0] = c.affected;
    openEmp(kEmulated);
    // Taken after openEmp, so that positioning done while opening does not count.
    const uint32_t randomBefore = testDriverControl.rows.randomCalls;
    EXPECT_NE(stmt->SQLSetPos(2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR) << codes();
    ASSERT_EQ(generatedCount(), 1);
    EXPECT_STREQ(generated(0).text, "DELETE FROM emp WHERE CURRENT OF C1");
    EXPECT_EQ(generated(0).paramCount, 0);
    EXPECT_EQ(statuses[1], c.status);
    EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
    // The driver stood on row 2 for it.
    EXPECT_GT(testDriverControl.rows.randomCalls, randomBefore);
    dropStatement();
  }
}

// The set list holds the bound columns of the row, quoted when the driver has a quote character. A
// column whose length is SQL_COLUMN_IGNORE drops out of both the text and the parameters, which
// leaves one parameter in the third case.
TEST_F(SetPosTest, UpdateSetsTheBoundColumnsOfTheRow) {
  struct Case {
    const char* quote;
    SQLLEN bIndicator;
    const char* text;
    int params;
  } cases[] = {
      {" ", 3, "UPDATE emp SET a=?,b=? WHERE CURRENT OF C1", 2},
      {"\"", 3, "UPDATE emp SET \"a\"=?,\"b\"=? WHERE CURRENT OF C1", 2},
      {" ", SQL_COLUMN_IGNORE, "UPDATE emp SET a=? WHERE CURRENT OF C1", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testDriverControl.setPos = TestDriverSetPos{};
    quote(c.quote);
    openEmp(kEmulated);
    aValues[1] = 42;
    // Four bytes copy the closing zero too, while the length of 3 set below is what counts as
    // data.
    memcpy(bValues[1], "new", 4);
    bLengths[1] = c.bIndicator;
    ASSERT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
    ASSERT_EQ(generatedCount(), 1);
    EXPECT_STREQ(generated(0).text, c.text);
    ASSERT_EQ(generated(0).paramCount, c.params);
    // The parameters read row 2's buffers in place.
    EXPECT_EQ(generated(0).params[0].data, address(&aValues[1]));
    EXPECT_EQ(memcmp(generated(0).params[0].bytes, &aValues[1], 4), 0);
    if (c.params == 2) {
      EXPECT_EQ(generated(0).params[1].data, address(bValues[1]));
      EXPECT_EQ(memcmp(generated(0).params[1].bytes, "new", 3), 0);
    }
    EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
    dropStatement();
  }
}

// An add runs one INSERT per row of the rowset, three here, and the i-th statement reads the i-th
// element of each array.
TEST_F(SetPosTest, AddInsertsEveryRowOfTheArrays) {
  openEmp(kEmulated);
  for (int i = 0; i < 3; i++) aValues[i] = 10 + i;
  ASSERT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_SUCCESS) << codes();
  ASSERT_EQ(generatedCount(), 3);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(generated(i).text, "INSERT INTO emp(a,b)values(?,?)");
    EXPECT_EQ(generated(i).params[0].data, address(&aValues[i]));
    EXPECT_EQ(generated(i).params[1].data, address(bValues[i]));
    EXPECT_EQ(statuses[i], SQL_ROW_ADDED);
  }
}

// Row 2 holds back its value, so the add stops after the INSERT of row 1. The first SQLParamData
// names the waiting buffer, SQLPutData delivers the value, and the second SQLParamData finishes
// row 2 and carries on with row 3 without another call to SQLBulkOperations.
TEST_F(SetPosTest, AddWaitsForDataAtExecutionThenGoesOn) {
  openEmp(kEmulated);
  bLengths[1] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_NEED_DATA) << codes();
  EXPECT_EQ(generatedCount(), 1);
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(stmt->SQLParamData(&asked), SQL_NEED_DATA) << codes();
  // The application recognizes the waiting value by this pointer, which is the bound address for
  // row 2 and not the start of the array.
  EXPECT_EQ(asked, static_cast<SQLPOINTER>(bValues[1]));
  ASSERT_EQ(stmt->SQLPutData(const_cast<char*>("xyz"), 3), SQL_SUCCESS) << codes();
  ASSERT_EQ(stmt->SQLParamData(&asked), SQL_SUCCESS) << codes();
  ASSERT_EQ(generatedCount(), 3);
  EXPECT_EQ(memcmp(generated(1).params[1].bytes, "xyz", 3), 0);
  EXPECT_EQ(generated(2).params[0].data, address(&aValues[2]));
  for (int i = 0; i < 3; i++) EXPECT_EQ(statuses[i], SQL_ROW_ADDED) << i;
  // The statement must leave its need-data state and have its cursor open again, ready for the
  // next operation.
  EXPECT_EQ(stmt->state, STMT_CURSOR_OPEN);
}

// Only a FROM at the outer level of the text names the table.
TEST_F(SetPosTest, AddTakesTheTableOfTheOuterFrom) {
  // A FROM inside parentheses or inside a comment is passed over, a WHERE or ORDER BY ends the
  // name, and a qualified name such as dbo.emp is taken whole.
  struct Case {
    const char* query;
    const char* text;
  } cases[] = {
      {"SELECT a, b FROM emp WHERE a > 1", "INSERT INTO emp(a,b)values(?,?)"},
      {"SELECT a, (SELECT max(x) FROM t2) FROM t1", "INSERT INTO t1(a,b)values(?,?)"},
      {"SELECT a, b /* FROM t2 */ FROM t1 ORDER BY a", "INSERT INTO t1(a,b)values(?,?)"},
      {"SELECT a, b FROM dbo.emp", "INSERT INTO dbo.emp(a,b)values(?,?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    testDriverControl.setPos = TestDriverSetPos{};
    // With a rowset of one row there is exactly one INSERT to compare.
    openEmp(kEmulated, c.query, 1);
    ASSERT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_SUCCESS) << codes();
    ASSERT_EQ(generatedCount(), 1);
    EXPECT_STREQ(generated(0).text, c.text);
    dropStatement();
  }
}

TEST_F(SetPosTest, TableNameBeyond256UnitsFailsTheRow) {
  // 257 units are one more than a table name may have. The rowset is a single row, so its failure
  // is the failure of the whole call and returns SQL_ERROR.
  openEmp(kEmulated, std::string("SELECT a, b FROM ") + std::string(257, 't'), 1);
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_ERROR);
  EXPECT_EQ(codes(), "60");
  EXPECT_EQ(generatedCount(), 0);
}

// A column name from the server is data: quoted with the quote doubled, or
// refused when there is no quote.
TEST_F(SetPosTest, ColumnNamesCannotRewriteTheStatement) {
  // The column is called b" = 1, "c. With a quote character each quote inside is doubled, so the
  // name stays one identifier: "b"" = 1, ""c". With a blank there is nothing to enclose it with,
  // so the row fails before any statement is generated.
  struct Case {
    const char* quote;
    SQLRETURN rc;
    const char* text;
  } cases[] = {
      {"\"", SQL_SUCCESS, "UPDATE emp SET \"a\"=?,\"b\"\" = 1, \"\"c\"=? WHERE CURRENT OF C1"},
      {" ", SQL_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quote);
    testDriverControl.setPos = TestDriverSetPos{};
    quote(c.quote);
    openEmp(kEmulated, kEmpQuery, 3, 3, "b\" = 1, \"c");
    EXPECT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), c.rc) << codes();
    if (c.rc == SQL_SUCCESS) {
      ASSERT_EQ(generatedCount(), 1);
      EXPECT_STREQ(generated(0).text, c.text);
    } else {
      EXPECT_EQ(generatedCount(), 0);
      EXPECT_EQ(codes(), "60");
      EXPECT_EQ(statuses[0], SQL_ROW_ERROR);
    }
    dropStatement();
  }
}

// An alias is no column of the table: the base column name is taken first.
TEST_F(SetPosTest, GeneratedTextNamesTheBaseColumn) {
  // The result column is named x and its base column b; the SET list must say b.
  openEmp(kEmulated, "SELECT a, b AS x FROM emp", 3, 3, "x", "b");
  ASSERT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
  ASSERT_EQ(generatedCount(), 1);
  EXPECT_STREQ(generated(0).text, "UPDATE emp SET a=?,b=? WHERE CURRENT OF C1");
}

// ---- checks ----

TEST_F(SetPosTest, ChecksRefuseWhatTheCursorCannotDo) {
  // Row 0 means all rows, which an update accepts here only when the rowset has one row. An add is
  // not held to the rowset: row 4 of 3 is inserted from the fourth array element. Row 65537 would
  // turn into row 1 if it were cut to 16 bits (65537 - 65536), so error 97 shows that the full
  // width is checked.
  struct Case {
    const char* name;
    SQLULEN rowset;
    SQLSETPOSIROW row;
    SQLUSMALLINT op;
    // Picks SQLBulkOperations over SQLSetPos; the row number is then not used.
    bool bulk;
    uint32_t concurrency;
    SQLRETURN rc;
    const char* errors;
    int generated;
  } cases[] = {
      {"all rows update, rowset 3", 3, 0, SQL_UPDATE, false, SQL_CONCUR_VALUES, SQL_ERROR, "102", 0},
      {"all rows update, rowset 1", 1, 0, SQL_UPDATE, false, SQL_CONCUR_VALUES, SQL_SUCCESS, "", 1},
      {"row beyond the rowset", 3, 4, SQL_UPDATE, false, SQL_CONCUR_VALUES, SQL_ERROR, "97", 0},
      {"row beyond the rowset, add", 3, 4, SQL_ADD, false, SQL_CONCUR_VALUES, SQL_SUCCESS, "", 1},
      {"row 65537 is no row 1", 3, 65537, SQL_POSITION, false, SQL_CONCUR_VALUES, SQL_ERROR, "97", 0},
      {"row 0 position", 3, 0, SQL_POSITION, false, SQL_CONCUR_VALUES, SQL_ERROR, "99", 0},
      {"lock not allowed", 3, 1, SQL_POSITION, false, SQL_CONCUR_VALUES, SQL_ERROR, "102", 0},
      {"update by bookmark", 3, 0, SQL_UPDATE_BY_BOOKMARK, true, SQL_CONCUR_VALUES, SQL_ERROR, "102", 0},
      {"read-only cursor", 3, 1, SQL_UPDATE, false, SQL_CONCUR_READ_ONLY, SQL_ERROR, "84", 0},
      {"read-only cursor, add", 3, 0, SQL_ADD, true, SQL_CONCUR_READ_ONLY, SQL_ERROR, "84", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testDriverControl.setPos = TestDriverSetPos{};
    openEmp(kEmulated, kEmpQuery, c.rowset);
    // Changed after the rowset is fetched, so that every case opens the cursor the same way and
    // the read-only setting meets just the operation under test.
    stmt->options.concurrency = c.concurrency;
    // The exclusive lock is chosen by the word "lock" in the case name, so other case names must
    // not contain it.
    const SQLUSMALLINT lock = strstr(c.name, "lock") ? SQL_LOCK_EXCLUSIVE : SQL_LOCK_NO_CHANGE;
    const SQLRETURN rc = c.bulk ? stmt->SQLBulkOperations(c.op) : stmt->SQLSetPos(c.row, c.op, lock);
    EXPECT_EQ(rc, c.rc) << codes();
    EXPECT_EQ(codes(), c.errors);
    EXPECT_EQ(generatedCount(), c.generated);
    dropStatement();
  }
}

TEST_F(SetPosTest, NoCursorAndForwardOnly) {
  openEmp(kEmulated);
  // Puts the statement in the state of having no current row, without having to close the cursor.
  stmt->currentRow = 0;
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(codes(), "44");
  // The row is restored first, so that the second refusal can come from the cursor type alone. Its
  // codes read "99" without the earlier 44, so the new call starts with an empty error list.
  stmt->currentRow = 1;
  stmt->options.cursorType = SQL_CURSOR_FORWARD_ONLY;
  EXPECT_EQ(stmt->SQLSetPos(1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(codes(), "99");
}

// When the driver takes over the operation, its answer decides the return code, and the framework
// neither positions, fetches nor generates anything. It does not write the row statuses either:
// they keep the values of the fetch even after a successful delete.
TEST_F(SetPosTest, DriverThatDoesTheWholeOperation) {
  struct Case {
    int32_t answer;
    SQLRETURN rc;
  } cases[] = {{0, SQL_SUCCESS}, {1, SQL_ERROR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    testDriverControl.setPos = TestDriverSetPos{};
    openEmp(kEmulated);
    // Scripted after openEmp, so that opening the cursor runs as usual.
    testDriverControl.setPos.scripted = 1;
    testDriverControl.setPos.answer = c.answer;
    const uint32_t random = testDriverControl.rows.randomCalls, fetches = testDriverControl.rows.fetchCalls;
    EXPECT_EQ(stmt->SQLSetPos(3, SQL_DELETE, SQL_LOCK_NO_CHANGE), c.rc);
    EXPECT_EQ(testDriverControl.setPos.setPositionCalls, 1);
    EXPECT_EQ(testDriverControl.setPos.row, 3);
    EXPECT_EQ(testDriverControl.setPos.operation, SQL_DELETE);
    EXPECT_EQ(testDriverControl.rows.randomCalls, random);
    EXPECT_EQ(testDriverControl.rows.fetchCalls, fetches);
    EXPECT_EQ(generatedCount(), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS) << i;
    dropStatement();
  }
}

// ---- refresh ----

TEST_F(SetPosTest, RefreshOfAllRowsRefillsTheRowsThatAreThere) {
  openEmp(kEmulated);
  // The rows changed since the fetch, and row 2 is gone.
  testDriverControl.rows.columns[0].number = 100;
  // With the number base at 100, row n now reads 100 + n: rows 1 and 3 become 101 and 103. Row 2
  // has no data any more, so it gets SQL_ROW_NOROW and its buffer keeps the old 2.
  testDriverControl.setPos.goneRow = 2;
  BaseAXDRecord* a = stmt->currentARD->axdRecord(1);
  BaseAXDRecord* b = stmt->currentARD->axdRecord(2);
  // The descriptor's pointers are kept to compare after the refresh. If they came back moved to
  // another row, the next fetch would write its data to the wrong elements.
  const void* aData = a->dataPtr;
  const SQLLEN* aIndicator = a->indicatorPtr;
  const void* bData = b->dataPtr;
  const SQLLEN* bLength = b->octetLengthPtr;
  ASSERT_EQ(stmt->SQLSetPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(statuses[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(aValues[0], 101);
  EXPECT_EQ(aValues[1], 2);
  EXPECT_EQ(aValues[2], 103);
  EXPECT_STREQ(bValues[2], "b3");
  EXPECT_EQ(a->dataPtr, aData);
  EXPECT_EQ(a->indicatorPtr, aIndicator);
  EXPECT_EQ(b->dataPtr, bData);
  EXPECT_EQ(b->octetLengthPtr, bLength);
  // Back on the row that was current.
  EXPECT_EQ(stmt->rowNumber, 1u);
}

TEST_F(SetPosTest, RefreshOfOneRowUnderABindOffset) {
  openEmp(kEmulated);
  testDriverControl.rows.columns[0].number = 100;
  SQLLEN offset = 0;
  // An offset that is present but zero moves nothing: row 3 must land in aValues[2] as 103, row 1
  // must keep its 1, and the bound pointer must be the start of the array again.
  stmt->currentARD->bindOffsetPtr = &offset;
  ASSERT_EQ(stmt->SQLSetPos(3, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
  EXPECT_EQ(aValues[2], 103);
  EXPECT_EQ(aValues[0], 1);
  EXPECT_EQ(stmt->currentARD->axdRecord(1)->dataPtr, static_cast<void*>(aValues));
}

// ---- the driver's row hooks ----

TEST_F(SetPosTest, NativeUpdateGivesTheDriverEachColumn) {
  openEmp(kNative);
  aValues[1] = 7;
  memcpy(bValues[1], "xy", 3);
  // The driver is given a real length: SQL_NTS is resolved to 2 for "xy" before the value reaches
  // it.
  bLengths[1] = SQL_NTS;
  ASSERT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
  const TestDriverSetPos& p = testDriverControl.setPos;
  EXPECT_EQ(p.hookCalls[TD_HOOK_PREPARE_UPDATE], 1u);
  EXPECT_EQ(p.hookCalls[TD_HOOK_UPDATE_ROW], 1u);
  ASSERT_EQ(p.valueCount, 2);
  EXPECT_EQ(p.values[0].column, 1);
  EXPECT_EQ(p.values[0].row, 2u);
  EXPECT_EQ(memcmp(p.values[0].bytes, &aValues[1], 4), 0);
  EXPECT_EQ(p.values[1].column, 2);
  EXPECT_EQ(p.values[1].length, 2);
  EXPECT_EQ(memcmp(p.values[1].bytes, "xy", 2), 0);
  EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(generatedCount(), 0);
}

TEST_F(SetPosTest, NativeWideTextIsMeasuredToItsFirstZeroUnit) {
  openEmp(kNative);
  // Binding column 2 again replaces the char buffers of openEmp with UTF-16 ones for the same
  // VARCHAR column.
  char16_t wide[4][11] = {};
  SQLLEN wideLengths[4] = {};
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_WCHAR, wide, sizeof wide[0], wideLengths), SQL_SUCCESS);
  // Eight bytes are three units and the zero unit. Measured in bytes, the text would seem to end
  // after the x, whose second byte is zero on x86-64.
  memcpy(wide[0], u"xyz", 8);
  wideLengths[0] = SQL_NTS;
  // Leaves column a out, so the single value recorded is column 2.
  aLengths[0] = SQL_COLUMN_IGNORE;
  ASSERT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
  const TestDriverSetPos& p = testDriverControl.setPos;
  ASSERT_EQ(p.valueCount, 1);
  EXPECT_EQ(p.values[0].column, 2);
  // The value arrives converted to the column's narrow type: three bytes, where the buffer held
  // six.
  EXPECT_EQ(p.values[0].length, 3);
  EXPECT_EQ(memcmp(p.values[0].bytes, "xyz", 3), 0);
}

// A row that was started and then fails is aborted exactly once and never written. If the start
// itself is refused there is nothing to give up, so the abort count is 0 in the last case.
TEST_F(SetPosTest, NativeFailuresAbandonTheRow) {
  struct Case {
    const char* name;
    // A bit mask with one bit per hook, at the position given by the hook's TD_HOOK number.
    uint32_t failHooks;
    SQLLEN aIndicator;
    SQLLEN bIndicator;
    const char* errors;
    uint32_t aborts;
  } cases[] = {
      {"a column refused", 1u << TD_HOOK_UPDATE_COLUMN, 4, 3, "60", 1},
      {"a bad length", 0, -7, 3, "82", 1},
      {"no column given", 0, SQL_COLUMN_IGNORE, SQL_COLUMN_IGNORE, "31", 1},
      {"the start refused", 1u << TD_HOOK_PREPARE_UPDATE, 4, 3, "60", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testDriverControl.setPos = TestDriverSetPos{};
    openEmp(kNative);
    testDriverControl.setPos.failHooks = c.failHooks;
    aLengths[0] = c.aIndicator;
    bLengths[0] = c.bIndicator;
    EXPECT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(codes(), c.errors);
    EXPECT_EQ(statuses[0], SQL_ROW_ERROR);
    EXPECT_EQ(testDriverControl.setPos.hookCalls[TD_HOOK_ABORT], c.aborts);
    EXPECT_EQ(testDriverControl.setPos.hookCalls[TD_HOOK_UPDATE_ROW], 0u);
    dropStatement();
  }
}

// How the results of single rows add up to one return code. The first add fails in all three rows
// and returns SQL_ERROR; the second fails in one row and succeeds in another, so it returns
// SQL_SUCCESS_WITH_INFO and the row's error is kept as a warning.
TEST_F(SetPosTest, NativeAddSkipsIgnoredRowsAndFoldsFailures) {
  openEmp(kNative);
  // The application's row operation array, read by the add through the descriptor: SQL_ROW_IGNORE
  // takes a row out.
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
  stmt->currentARD->arrayStatusPtr = operations;
  testDriverControl.setPos.failHooks = 1u << TD_HOOK_INSERT_ROW;
  // Every row failed: an error.
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_ERROR);
  EXPECT_EQ(testDriverControl.setPos.hookCalls[TD_HOOK_PREPARE_INSERT], 3u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(statuses[i], SQL_ROW_ERROR) << i;
  // Clears the failing hook and the call counts, so the counts below are those of the second add:
  // two rows started (1 and 3) and one inserted (3).
  testDriverControl.setPos = TestDriverSetPos{};
  // Puts the marker back, to show that the status of an ignored row is not written.
  statuses[1] = 9;
  operations[1] = SQL_ROW_IGNORE;
  // This length is not accepted, so row 1 fails after it was started and before its insert.
  aLengths[0] = -7;
  // Row 1 failed and row 2 was left alone: the error is a warning.
  EXPECT_EQ(stmt->SQLBulkOperations(SQL_ADD), SQL_SUCCESS_WITH_INFO) << codes();
  EXPECT_EQ(testDriverControl.setPos.hookCalls[TD_HOOK_PREPARE_INSERT], 2u);
  EXPECT_EQ(testDriverControl.setPos.hookCalls[TD_HOOK_INSERT_ROW], 1u);
  EXPECT_EQ(statuses[0], SQL_ROW_ERROR);
  EXPECT_EQ(statuses[1], 9);
  EXPECT_EQ(statuses[2], SQL_ROW_ADDED);
  ASSERT_EQ(stmt->errorList.getCount(), 1u);
  EXPECT_EQ(stmt->errorList.errorAt(0)->stateId, 82);
  EXPECT_TRUE(stmt->errorList.errorAt(0)->flags & ZuError::Warning);
}

// The same exchange as for a generated statement, but the value sent in pieces ends up in the
// driver's column hook. The row is written once, after the waiting column has arrived.
TEST_F(SetPosTest, NativeUpdateWaitsForAColumnAtExecution) {
  openEmp(kNative);
  aValues[0] = 5;
  bLengths[0] = SQL_DATA_AT_EXEC;
  ASSERT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << codes();
  SQLPOINTER asked = nullptr;
  ASSERT_EQ(stmt->SQLParamData(&asked), SQL_NEED_DATA) << codes();
  EXPECT_EQ(asked, static_cast<SQLPOINTER>(bValues));
  ASSERT_EQ(stmt->SQLPutData(const_cast<char*>("zz"), 2), SQL_SUCCESS) << codes();
  ASSERT_EQ(stmt->SQLParamData(&asked), SQL_SUCCESS) << codes();
  const TestDriverSetPos& p = testDriverControl.setPos;
  ASSERT_EQ(p.valueCount, 2);
  EXPECT_EQ(p.values[1].column, 2);
  EXPECT_EQ(p.values[1].length, 2);
  EXPECT_EQ(memcmp(p.values[1].bytes, "zz", 2), 0);
  EXPECT_EQ(p.hookCalls[TD_HOOK_UPDATE_ROW], 1u);
  EXPECT_EQ(statuses[0], SQL_ROW_UPDATED);
  EXPECT_EQ(stmt->state, STMT_CURSOR_OPEN);
}

// The pointer a waiting column reports: the bound pointer, or with the
// workaround the pointer with the bind offset applied.
TEST_F(SetPosTest, WaitingColumnReportsItsPointer) {
  // Without the workaround bit the bound pointer is reported as it was given; with 0x8 the bind
  // offset of 8 bytes is added to it.
  const struct {
    uint32_t workarounds2;
    SQLLEN expectedOffset;
  } cases[] = {{0, 0}, {0x8, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workarounds2);
    openEmp(kNative);
    // Eight bytes is the size of one SQLLEN, so the length for row 1 is read from bLengths[1].
    // Both elements are set below, so that the column waits either way.
    SQLLEN offset = 8;
    stmt->currentARD->bindOffsetPtr = &offset;
    stmt->connection->workarounds2 = c.workarounds2;
    // The offset moves the length one row on.
    bLengths[0] = bLengths[1] = SQL_DATA_AT_EXEC;
    ASSERT_EQ(stmt->SQLSetPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << codes();
    SQLPOINTER asked = nullptr;
    ASSERT_EQ(stmt->SQLParamData(&asked), SQL_NEED_DATA) << codes();
    EXPECT_EQ(asked, static_cast<SQLPOINTER>(reinterpret_cast<char*>(bValues) + c.expectedOffset));
    // The statement is still waiting for data, and the cancel ends that before it is dropped.
    ASSERT_TRUE(SQL_SUCCEEDED(stmt->SQLCancel())) << codes();
    // The offset is local to this pass of the loop, so the descriptor must not keep pointing to
    // it.
    stmt->currentARD->bindOffsetPtr = nullptr;
    dropStatement();
  }
}

// ---- asynchronous re-entry ----

TEST_F(SetPosTest, GeneratedStatementGoingPendingIsResumed) {
  struct Case {
    int32_t pendingCompiles;
    int32_t pendingExecutes;
  } cases[] = {{1, 0}, {0, 1}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pendingCompiles * 10 + c.pendingExecutes);
    testDriverControl.setPos = TestDriverSetPos{};
    openEmp(kEmulated);
    // Set after openEmp, so that the pending counts are used up by the generated statement and not
    // by the query that opens the cursor.
    testDriverControl.statement.pendingCompiles = c.pendingCompiles;
    testDriverControl.setPos.pendingExecutes = c.pendingExecutes;
    for (int i = 0; i < c.pendingCompiles + c.pendingExecutes; i++) {
      ASSERT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_STILL_EXECUTING) << codes();
      EXPECT_EQ(generatedCount(), 0);
      // The generated statement has to survive between the calls, because the next call resumes it
      // and does not build a new one.
      EXPECT_NE(stmt->dependentStatement, nullptr);
    }
    ASSERT_EQ(stmt->SQLSetPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << codes();
    ASSERT_EQ(generatedCount(), 1);
    EXPECT_STREQ(generated(0).text, "UPDATE emp SET a=?,b=? WHERE CURRENT OF C1");
    EXPECT_EQ(generated(0).params[0].data, address(&aValues[1]));
    EXPECT_EQ(statuses[1], SQL_ROW_UPDATED);
    // Nothing of the interrupted call may remain once it is complete, or the next operation would
    // take itself for a resumed one.
    EXPECT_EQ(stmt->argumentStack.getCount(), 0u);
    EXPECT_EQ(stmt->dependentStatement, nullptr);
    dropStatement();
  }
}
}  // namespace
