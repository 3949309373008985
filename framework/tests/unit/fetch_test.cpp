// Fetching: positioning, rowset limits, row errors, resumption and the
// result size probe, over the test driver's scripted rows.
#include <vector>

#include "fetchtest.h"

namespace {
// Drives SQLFetch, SQLFetchScroll, SQLExtendedFetch and the getNumRows probe over rows that
// testDriverControl scripts, and checks return codes, cursor position, bound buffers and row
// statuses. A test scripts a column and its failures, opens a result, binds buffers, sets a rowset
// size and then fetches. Arrays start with values the fetch would not write there, so an untouched
// element can be told from a written one. The call counters in testDriverControl.rows show what
// was answered without asking the driver.
const SQLULEN kAfterLast = 0xFFFFFFFFu;

struct Move {
  int16_t orientation;
  SQLLEN offset;
};
// One scroll: the moves in before set the start row, then move runs with the case's rowset size
// and the remaining fields are compared.
struct PositionCase {
  const char* name;
  uint32_t rows;
  SQLULEN rowset;
  std::vector<Move> before;  // each with rowset 1
  Move move;
  SQLRETURN rc;
  // Rows count from 1, so 0 means before the first row and kAfterLast means past the end.
  SQLULEN position;               // afterwards
  std::vector<int32_t> values;    // of the bound column, row by row
  std::vector<SQLUSMALLINT> statuses;
  bool warning13;
};
}  // namespace

class PositionTest : public FetchTest {};

TEST_F(PositionTest, OrientationTable) {
  // A start before row 1 is pulled up to row 1 with warning 13 if the move is no longer than the
  // rowset: from 3, relative -5 with rowset 5 aims at -2 and gives rows 1 to 5. Relative -7 from 5
  // with rowset 3 also aims at -2, but 7 exceeds 3, so it is SQL_NO_DATA. SQL_FETCH_LAST on three
  // rows starts at 1 without a warning. Status 3 is SQL_ROW_NOROW.
  const PositionCase cases[] = {
      {"prior from 1", 10, 1, {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_PRIOR, 0}, SQL_NO_DATA, 0, {}, {}, false},
      {"prior from 3, rowset 5", 10, 5, {{SQL_FETCH_ABSOLUTE, 3}}, {SQL_FETCH_PRIOR, 0}, SQL_SUCCESS_WITH_INFO, 1,
       {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, true},
      {"last of 3, rowset 5", 3, 5, {}, {SQL_FETCH_LAST, 0}, SQL_SUCCESS, 1, {1, 2, 3}, {0, 0, 0, 3, 3}, false},
      {"absolute 0", 10, 1, {{SQL_FETCH_ABSOLUTE, 4}}, {SQL_FETCH_ABSOLUTE, 0}, SQL_NO_DATA, 0, {}, {}, false},
      {"absolute -1 of 10", 10, 1, {}, {SQL_FETCH_ABSOLUTE, -1}, SQL_SUCCESS, 10, {10}, {0}, false},
      {"relative -7 from 5, rowset 3", 10, 3, {{SQL_FETCH_ABSOLUTE, 5}}, {SQL_FETCH_RELATIVE, -7}, SQL_NO_DATA, 0,
       {}, {}, false},
      {"relative -5 from 3, rowset 5", 10, 5, {{SQL_FETCH_ABSOLUTE, 3}}, {SQL_FETCH_RELATIVE, -5},
       SQL_SUCCESS_WITH_INFO, 1, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}, true},
      {"next from 7, rowset 5, of 10", 10, 5, {{SQL_FETCH_ABSOLUTE, 7}}, {SQL_FETCH_NEXT, 0}, SQL_SUCCESS, 8,
       {8, 9, 10}, {0, 0, 0, 3, 3}, false},
      {"next after the last", 2, 1, {{SQL_FETCH_LAST, 0}, {SQL_FETCH_NEXT, 0}}, {SQL_FETCH_NEXT, 0}, SQL_NO_DATA,
       kAfterLast, {}, {}, false},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    testDriverControl.statement.result.count = 0;
    rowNumberColumn();
    ASSERT_NE(open(c.rows, SQL_CURSOR_KEYSET_DRIVEN), nullptr);
    int32_t values[5] = {-1, -1, -1, -1, -1};
    SQLLEN lengths[5] = {};
    SQLUSMALLINT statuses[5] = {9, 9, 9, 9, 9};
    SQLULEN fetched = 99;
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, lengths), SQL_SUCCESS);
    stmt->ird->arrayStatusPtr = statuses;
    stmt->ird->rowsProcessedPtr = &fetched;
    // The positioning moves fetch single rows, and the next step counts from that size: after row
    // 7 with rowset 1, SQL_FETCH_NEXT with rowset 5 starts at 8, not 12.
    rowset(1);
    // SQL_NO_DATA is allowed here because the last case deliberately runs past the end before its
    // tested move.
    for (const Move& m : c.before) ASSERT_NE(stmt->SQLFetchScroll(m.orientation, m.offset), SQL_ERROR) << codes();
    rowset(c.rowset);
    // The moves above already wrote to values[0], so it is cleared to keep an old row from passing
    // as a new one.
    for (int32_t& v : values) v = -1;
    EXPECT_EQ(stmt->SQLFetchScroll(c.move.orientation, c.move.offset), c.rc) << codes();
    EXPECT_EQ(stmt->currentRow, c.position);
    for (size_t i = 0; i < c.values.size(); i++) EXPECT_EQ(values[i], c.values[i]) << "row " << i;
    for (size_t i = 0; i < c.statuses.size(); i++) EXPECT_EQ(statuses[i], c.statuses[i]) << "status " << i;
    // The count covers rows found, not the rowset size: rows 8 to 10 in a rowset of 5 give 3. It
    // is not compared for SQL_NO_DATA.
    if (!c.values.empty()) {
      EXPECT_EQ(fetched, c.values.size());
    }
    EXPECT_EQ(find(stmt->errorList, 13) != nullptr, c.warning13) << codes();
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // SQL_CLOSE keeps bindings, so the column is unbound as well before values and lengths go out
    // of scope.
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
  }
}

TEST_F(PositionTest, ForwardOnlyRefusesAllButNext) {
  rowNumberColumn();
  ASSERT_NE(open(5), nullptr);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(codes(), "96");
  // The refusal comes before the driver is asked, and the cursor stays usable for the
  // SQL_FETCH_NEXT that follows.
  EXPECT_EQ(testDriverControl.rows.fetchCalls, 0u);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS) << codes();
}

TEST_F(PositionTest, FrameworkBookmarksAreRowNumbers) {
  rowNumberColumn();
  ASSERT_NE(open(20, SQL_CURSOR_KEYSET_DRIVEN), nullptr);
  conn->cursorCapabilities[BASE_CURSOR_KEYSET] |= 1u << 22;
  // Column 0 is the bookmark column, so bookmarks are switched on before it is bound.
  stmt->options.useBookmarks = SQL_UB_VARIABLE;
  uint32_t bookmarks[3] = {};
  int32_t values[3] = {};
  ASSERT_EQ(stmt->SQLBindCol(0, SQL_C_ULONG, bookmarks, 0, nullptr), SQL_SUCCESS) << codes();
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
  rowset(3);
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 11), SQL_SUCCESS) << codes();
  // The rowset starts at row 11, so its second element is row 12, and the bookmark carries that
  // same number.
  EXPECT_EQ(bookmarks[1], 12u);
  EXPECT_EQ(values[1], 12);
  // The target is the bookmark plus the offset: 12 + 3 puts the rowset at row 15.
  uint32_t mark = 12;
  stmt->options.fetchBookmarkPtr = &mark;
  ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 3), SQL_SUCCESS) << codes();
  EXPECT_EQ(stmt->currentRow, 15u);
  EXPECT_EQ(values[0], 15);
  // Without a bookmark to start from, SQL_FETCH_BOOKMARK fails with code 101 instead of falling
  // back to a row.
  stmt->options.fetchBookmarkPtr = nullptr;
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_BOOKMARK, 3), SQL_ERROR);
  EXPECT_EQ(codes(), "101");
}

// ---- limits ----

class LimitTest : public FetchTest {};

TEST_F(LimitTest, NoDataTwiceWithoutTheDriver) {
  rowNumberColumn();
  ASSERT_NE(open(1), nullptr);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
  // Counted after the first SQL_NO_DATA, since finding the end may take a driver call; the second
  // one must not.
  const uint32_t calls = testDriverControl.rows.fetchCalls;
  EXPECT_EQ(stmt->SQLFetch(), SQL_NO_DATA);
  EXPECT_EQ(testDriverControl.rows.fetchCalls, calls);
}

TEST_F(LimitTest, MaxRowsCutsForwardRowsets) {
  rowNumberColumn();
  ASSERT_NE(open(20), nullptr);
  stmt->options.maxRows = 10;
  int32_t values[4] = {};
  SQLULEN fetched = 0;
  stmt->ird->rowsProcessedPtr = &fetched;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
  rowset(4);
  std::vector<SQLULEN> counts;
  SQLRETURN rc;
  while ((rc = stmt->SQLFetch()) == SQL_SUCCESS) counts.push_back(fetched);
  EXPECT_EQ(rc, SQL_NO_DATA) << codes();
  // With maxRows 10 and rowset 4 the third rowset holds only rows 9 and 10, so values[1] ends as
  // 10. The limit shortens a rowset without changing its return code.
  EXPECT_EQ(counts, (std::vector<SQLULEN>{4, 4, 2}));
  EXPECT_EQ(values[1], 10);
}

TEST_F(LimitTest, ScrollableRowsPastMaxRowsAreNoRowsUnasked) {
  rowNumberColumn();
  ASSERT_NE(open(10, SQL_CURSOR_KEYSET_DRIVEN), nullptr);
  stmt->options.maxRows = 3;
  SQLUSMALLINT statuses[5] = {9, 9, 9, 9, 9};
  stmt->ird->arrayStatusPtr = statuses;
  rowset(5);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << codes();
  // Rows 4 and 5 exist in the result but lie past maxRows 3, so they are reported as
  // SQL_ROW_NOROW.
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 5), (std::vector<SQLUSMALLINT>{0, 0, 0, 3, 3}));
  // Rows 1-3, then the rowset's first row again.
  EXPECT_EQ(testDriverControl.rows.randomCalls, 4u);
}

TEST_F(LimitTest, RowsetSizeZeroIsOne) {
  rowNumberColumn();
  ASSERT_NE(open(5, SQL_CURSOR_KEYSET_DRIVEN), nullptr);
  SQLULEN fetched = 0;
  stmt->ird->rowsProcessedPtr = &fetched;
  rowset(0);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS) << codes();
  EXPECT_EQ(fetched, 1u);
  // The second fetch moved on by one row; a step of the literal size 0 would have stayed on row 1.
  EXPECT_EQ(stmt->currentRow, 2u);
  // SQLExtendedFetch takes its size from options.rowsetSize, not from what rowset() sets, so zero
  // is tested there separately.
  stmt->options.rowsetSize = 0;
  SQLULEN rows = 0;
  SQLUSMALLINT status = 9;
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &rows, &status), SQL_SUCCESS) << codes();
  EXPECT_EQ(rows, 1u);
  EXPECT_EQ(status, 0);
}

TEST_F(LimitTest, RetrieveDataOffLeavesBuffers) {
  rowNumberColumn();
  ASSERT_NE(open(5), nullptr);
  // With this flag off the cursor still moves and statuses are still set, but neither data nor
  // length may be written and the driver is not asked for values.
  stmt->options.flags &= ~BaseStmtOptions::RetrieveData;
  unsigned char buffer[8];
  memset(buffer, 0xAA, sizeof buffer);
  SQLLEN length = 0x5555;
  SQLUSMALLINT statuses[2] = {9, 9};
  stmt->ird->arrayStatusPtr = statuses;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, buffer, 0, &length), SQL_SUCCESS);
  rowset(2);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_EQ(statuses[0], 0);
  EXPECT_EQ(statuses[1], 0);
  for (unsigned char b : buffer) EXPECT_EQ(b, 0xAA);
  EXPECT_EQ(length, 0x5555);
  EXPECT_EQ(testDriverControl.rows.getDataCalls, 0u);
}

TEST_F(LimitTest, RowWiseBindingWithOffsetRestoresPointers) {
  rowNumberColumn();
  ASSERT_NE(open(5), nullptr);
  struct Row {
    int32_t value;
    SQLLEN length;
  } rows[2 + 3] = {};
  // The offset skips two Row elements, so rowset rows 0 to 2 land in rows[2] to rows[4], and
  // rows[0] must stay zero.
  SQLLEN offset = static_cast<SQLLEN>(2 * sizeof(Row));
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, &rows[0].value, 0, &rows[0].length), SQL_SUCCESS);
  stmt->currentARD->bindType = sizeof(Row);
  stmt->currentARD->bindOffsetPtr = &offset;
  rowset(3);
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_EQ(rows[0].value, 0);
  EXPECT_EQ(rows[2].value, 1);
  EXPECT_EQ(rows[4].value, 3);
  EXPECT_EQ(rows[3].length, 4);
  // The descriptor must still hold the addresses given to SQLBindCol. If a fetch left the offset
  // or row step in them, the next fetch would add it again.
  EXPECT_EQ(stmt->currentARD->axdRecord(1)->dataPtr, &rows[0].value);
  EXPECT_EQ(stmt->currentARD->axdRecord(1)->indicatorPtr, &rows[0].length);
}

// ---- row errors ----

class RowErrorTest : public FetchTest {
 protected:
  // Three rows bound; row failRow's column 1 fails with error.
  void failing(uint32_t failRow, uint16_t error, int warns, uint32_t cursor = SQL_CURSOR_KEYSET_DRIVEN) {
    rowNumberColumn();
    TestDriverRows& r = testDriverControl.rows;
    // A row number fails that row, 0xFFFFFFFF fails each row, and 0 fails none.
    r.failRow = failRow;
    r.failColumn = 1;
    r.failError = error;
    r.failWarns = warns;
    // An ASSERT in a helper returns from the helper alone, so the calling test continues after a
    // failure here.
    ASSERT_NE(open(3, cursor), nullptr);
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
    stmt->ird->arrayStatusPtr = statuses;
    rowset(3);
  }
  // Members rather than locals of failing(), because the fetch writes to them after it has
  // returned.
  int32_t values[3] = {-1, -1, -1};
  SQLUSMALLINT statuses[3] = {9, 9, 9};
};

TEST_F(RowErrorTest, FailingRowBecomesWarnings) {
  failing(2, 36, 0);
  // One bad row among good ones does not fail the fetch: its status is 5 (SQL_ROW_ERROR), its
  // errors turn into warnings tagged with row 2, and row 3 is still delivered.
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS_WITH_INFO) << codes();
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), (std::vector<SQLUSMALLINT>{0, 5, 0}));
  ASSERT_GT(stmt->errorList.getCount(), 0u);
  for (ZUSIZE_T i = 0; i < stmt->errorList.getCount(); i++) {
    EXPECT_TRUE(stmt->errorList.errorAt(i)->isWarning());
    EXPECT_EQ(stmt->errorList.errorAt(i)->row, 2);
  }
  EXPECT_EQ(values[2], 3);
}

TEST_F(RowErrorTest, WarnedRowIsSuccessWithInfoInOdbc3) {
  failing(2, 2, 1);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS_WITH_INFO) << codes();
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), (std::vector<SQLUSMALLINT>{0, 6, 0}));
}

TEST_F(RowErrorTest, EveryRowFailingIsAnError) {
  // With no good row left the errors stay errors and the call returns SQL_ERROR.
  failing(0xFFFFFFFFu, 36, 0);
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_ERROR) << codes();
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), (std::vector<SQLUSMALLINT>{5, 5, 5}));
  EXPECT_FALSE(stmt->errorList.errorAt(0)->isWarning());
}

TEST_F(RowErrorTest, ExtendedFetchConversionErrorsWarnBehindWarning8) {
  failing(0xFFFFFFFFu, 36, 0);
  stmt->options.rowsetSize = 3;
  SQLULEN rows = 0;
  SQLUSMALLINT own[3] = {9, 9, 9};
  // The same failures that give SQL_ERROR in SQLFetchScroll are only warnings here, with stateId 8
  // put first. Statuses go to the caller's own array.
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &rows, own), SQL_SUCCESS_WITH_INFO) << codes();
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(std::vector<SQLUSMALLINT>(own, own + 3), (std::vector<SQLUSMALLINT>{5, 5, 5}));
  ASSERT_GT(stmt->errorList.getCount(), 0u);
  EXPECT_EQ(stmt->errorList.errorAt(0)->stateId, 8);
}

TEST_F(RowErrorTest, ExtendedFetchOtherErrorsFail) {
  // Error 60 gets no such leniency: unlike 36, it makes SQLExtendedFetch fail.
  failing(0xFFFFFFFFu, 60, 0);
  stmt->options.rowsetSize = 3;
  SQLULEN rows = 0;
  SQLUSMALLINT own[3] = {9, 9, 9};
  EXPECT_EQ(stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &rows, own), SQL_ERROR) << codes();
}

TEST_F(RowErrorTest, DeletedRowLeavesItsBuffers) {
  failing(0, 0, 0);
  testDriverControl.rows.deletedRow = 2;
  EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS) << codes();
  EXPECT_EQ(std::vector<SQLUSMALLINT>(statuses, statuses + 3), (std::vector<SQLUSMALLINT>{0, 1, 0}));
  EXPECT_EQ(values[0], 1);
  // A deleted row has status 1 and its element keeps the initial -1, while its neighbours are
  // delivered and the call is a plain SQL_SUCCESS.
  EXPECT_EQ(values[1], -1);
  EXPECT_EQ(values[2], 3);
}

// ---- resumption ----

class ResumeTest : public FetchTest {};

TEST_F(ResumeTest, ResumedFetchKeepsTheRowsFetchedTarget) {
  rowNumberColumn();
  ASSERT_NE(open(3), nullptr);
  // On the heap: its address does not fit 32 bits.
  auto* fetched = new SQLULEN(0);
  stmt->ird->rowsProcessedPtr = fetched;
  int32_t value = 0;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  testDriverControl.rows.pendingFetches = 1;
  EXPECT_EQ(stmt->SQLFetch(), SQL_STILL_EXECUTING);
  // The pointer is cleared while the fetch is pending. The resumed call must write the count to
  // the target it started with, so *fetched becomes 1.
  stmt->ird->rowsProcessedPtr = nullptr;
  EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_EQ(*fetched, 1u);
  EXPECT_EQ(value, 1);
  delete fetched;
}

TEST_F(ResumeTest, ResumedFetchOfFailingRowsFails) {
  rowNumberColumn();
  testDriverControl.rows.failRow = 0xFFFFFFFFu;
  testDriverControl.rows.failColumn = 1;
  testDriverControl.rows.failError = 36;
  ASSERT_NE(open(3), nullptr);
  int32_t value = 0;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, &value, 0, nullptr), SQL_SUCCESS);
  testDriverControl.rows.pendingFetches = 1;
  EXPECT_EQ(stmt->SQLFetch(), SQL_STILL_EXECUTING);
  // Resuming must judge failed rows as an uninterrupted fetch does: the only row of the rowset
  // failed, so the result is an error.
  EXPECT_EQ(stmt->SQLFetch(), SQL_ERROR) << codes();
}

// ---- result size ----

class NumRowsTest : public FetchTest {};

TEST_F(NumRowsTest, ProbesFindExactCounts) {
  struct Case {
    uint32_t rows;
    // Upper bound on driver calls, which rules out walking the rows: 65536 rows must be counted
    // within 26 probes.
    uint32_t maxProbes;
  } cases[] = {{0, 40}, {1, 40}, {2, 40}, {3, 40}, {100, 12}, {65536, 26}, {2147483646u, 40}};
  rowNumberColumn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    ASSERT_NE(open(c.rows, SQL_CURSOR_KEYSET_DRIVEN), nullptr);
    // Reset after open(), so that only the probe's own calls are counted.
    testDriverControl.rows.randomCalls = 0;
    SQLULEN n = 12345;
    // The qualified name calls BaseStatement's own version even if a derived class overrides it.
    // The start value 12345 shows that a count of 0 is really written.
    ASSERT_EQ(stmt->BaseStatement::getNumRows(&n), 0) << codes();
    EXPECT_EQ(n, c.rows);
    EXPECT_LE(testDriverControl.rows.randomCalls, c.maxProbes);
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(NumRowsTest, IndexPhaseStopsAtTheTableEnd) {
  rowNumberColumn();
  ASSERT_NE(open(0xFFFFFFFFu, SQL_CURSOR_KEYSET_DRIVEN), nullptr);
  SQLULEN n = 0;
  ASSERT_EQ(stmt->BaseStatement::getNumRows(&n), 0) << codes();
  // The script has 4294967295 rows, but the probe stops at 2147483647, the largest signed 32-bit
  // value, and still needs at most 40 calls.
  EXPECT_EQ(n, 2147483647u);
  EXPECT_LE(testDriverControl.rows.randomCalls, 40u);
}
