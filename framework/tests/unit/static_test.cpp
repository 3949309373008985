// Static cursors the framework emulates: the result read once at execute
// and kept in the statement's cache, scrolling and get data over the
// cached cells, long values cut at the connection's limit, and the rows
// past the memory budget in a private spill file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fetchtest.h"

namespace {

// One scroll call of a test's table. ODBC reads the offset only for absolute and relative moves,
// so the other moves carry 0.
struct Move {
  int16_t orientation;
  SQLLEN offset;
};
}  // namespace

// Shared steps of the static cursor tests. The cache is filled while the statement executes, so a
// test that changes its budget or the statement's flags calls allocate(), makes the change and
// only then executes; the others let open() do it all. After that, scroll() moves and text()
// reads, and the counters of testDriverControl.rows tell whether the driver was asked again.
class StaticTest : public FetchTest {
 protected:
  // The message numbers of the list's records.
  static std::string errorNumbersOf(ZuErrorList& list) {
    std::string out;
    // Joined with commas in list order, so comparing with a single number such as "1505" also
    // proves that no second record was added.
    for (ZUSIZE_T i = 0; i < list.getCount(); i++) out += (i ? "," : "") + std::to_string(list.errorAt(i)->number);
    return out;
  }
  // The statement before its execution (open() then reuses it).
  void allocate() {
    // The cast holds because testDriverAllocScripted hands out the test driver's own statement
    // type.
    BaseStatement* st = nullptr;
    ASSERT_EQ(testDriverAllocScripted(conn, &st), SQL_SUCCESS);
    stmt = static_cast<TestStatement*>(st);
  }
  // An INTEGER row-number column and a VARCHAR "name<row>" column.
  void twoColumns() {
    rowNumberColumn();
    TestDriverRowColumn& t = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    snprintf(t.text, sizeof t.text, "name");
    t.numbered = 1;
  }
  // Goes through the statement's public entry point, so bound columns and the row status array are
  // filled as they are for an application.
  SQLRETURN scroll(int16_t orientation, SQLLEN offset) { return stmt->SQLFetchScroll(orientation, offset); }
  // Column of the current row as SQL_C_CHAR; "<null>" for NULL.
  std::string text(uint16_t column, SQLLEN* length = nullptr, SQLRETURN* rc = nullptr, SQLLEN buffer = 6000) {
    // The 0x7f fill and the length of -99 make a buffer or length that the call left untouched
    // show up as a wrong value. The default of 6000 bytes holds a value cut at the default limit
    // of 4096 in one read. A failed read comes back as "<rc -1>", so a comparison of texts fails
    // with the code in view.
    std::vector<char> b(static_cast<size_t>(buffer), '\x7f');
    SQLLEN n = -99;
    SQLRETURN r = stmt->SQLGetData(column, SQL_C_CHAR, b.data(), buffer, &n);
    if (length) *length = n;
    if (rc) *rc = r;
    if (!SQL_SUCCEEDED(r)) return "<rc " + std::to_string(r) + ">";
    return n == SQL_NULL_DATA ? "<null>" : std::string(b.data());
  }
  // The statement's diagnostics header field.
  SQLLEN cursorRowCount() {
    // Record number 0 addresses the header of the diagnostics rather than one of its records.
    SQLLEN v = -99;
    EXPECT_EQ(stmt->errorList.SQLGetDiagFieldW(0, SQL_DIAG_CURSOR_ROW_COUNT, &v, 0, nullptr), SQL_SUCCESS);
    return v;
  }
};

// A 3-row result answers from the cache: the driver's cursor was read to its
// end at execute and is never asked again, so rows it has later stay unseen.
TEST_F(StaticTest, ScrollsTheCacheWithoutTheDriver) {
  // The moves in before run with a rowset of 1 and only set the starting position; move is the one
  // checked, with the given rowset size. A value of -1 means the row's buffer was not written, and
  // status 3 is SQL_ROW_NOROW.
  struct Case {
    const char* name;
    std::vector<Move> before;
    Move move;
    SQLULEN rowset;
    SQLRETURN rc;
    std::vector<int32_t> values;
    std::vector<SQLUSMALLINT> statuses;
  };
  // With 3 rows, absolute -1 counts from the end and lands on row 3. The last rowset of 2 starts
  // at row 2 so that it is full, while an absolute move to row 3 keeps its start and leaves the
  // second slot without a row: values 3 and -1, statuses 0 and 3.
  const Case cases[] = {
      {"last", {}, {SQL_FETCH_LAST, 0}, 1, SQL_SUCCESS, {3}, {0}},
      {"absolute 4", {}, {SQL_FETCH_ABSOLUTE, 4}, 1, SQL_NO_DATA, {}, {}},
      {"absolute -1", {}, {SQL_FETCH_ABSOLUTE, -1}, 1, SQL_SUCCESS, {3}, {0}},
      {"prior from last", {{SQL_FETCH_LAST, 0}}, {SQL_FETCH_PRIOR, 0}, 1, SQL_SUCCESS, {2}, {0}},
      {"next past the end", {{SQL_FETCH_ABSOLUTE, 3}}, {SQL_FETCH_NEXT, 0}, 1, SQL_NO_DATA, {}, {}},
      {"rowset 2 from 2", {}, {SQL_FETCH_ABSOLUTE, 2}, 2, SQL_SUCCESS, {2, 3}, {0, 0}},
      {"rowset 2 last", {}, {SQL_FETCH_LAST, 0}, 2, SQL_SUCCESS, {2, 3}, {0, 0}},
      {"rowset 2 from 3", {}, {SQL_FETCH_ABSOLUTE, 3}, 2, SQL_SUCCESS, {3, -1}, {0, 3}},
  };
  emulatedConnection();
  rowNumberColumn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Back to 3 rows, since the pass before raised the count to 5.
    testDriverControl.rows.rowCount = 3;
    ASSERT_NE(open(3, SQL_CURSOR_STATIC), nullptr);
    // A reference, so the checks after the move see the live counters; getDataCalls below is a
    // copy because it is the mark they are compared with.
    const TestDriverRows& r = testDriverControl.rows;
    EXPECT_EQ(r.fetchCalls, 4u) << "three rows and the end, at execute";
    EXPECT_EQ(cursorRowCount(), 3);
    const uint32_t getDataCalls = r.getDataCalls;
    // The driver's cursor grows: the cache does not.
    testDriverControl.rows.rowCount = 5;
    // Both counts are raised, so a cursor that still asked the driver would find rows 4 and 5, and
    // the moves to the last row, to row 4 and past the end would give other results.
    testDriverControl.statement.rowCount = 5;
    int32_t values[2] = {-1, -1};
    SQLUSMALLINT statuses[2] = {9, 9};
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, nullptr), SQL_SUCCESS);
    stmt->ird->arrayStatusPtr = statuses;
    rowset(1);
    for (const Move& m : c.before) ASSERT_TRUE(SQL_SUCCEEDED(scroll(m.orientation, m.offset))) << codes();
    rowset(c.rowset);
    // Cleared after the preparing moves, which write to the same buffers; otherwise a leftover
    // value could pass for one that the checked move wrote.
    values[0] = values[1] = -1;
    EXPECT_EQ(scroll(c.move.orientation, c.move.offset), c.rc) << codes();
    // On SQL_NO_DATA the expected vectors are empty, so the buffers are not compared.
    for (size_t i = 0; i < c.values.size(); i++) EXPECT_EQ(values[i], c.values[i]) << "row " << i;
    for (size_t i = 0; i < c.statuses.size(); i++) EXPECT_EQ(statuses[i], c.statuses[i]) << "status " << i;
    EXPECT_EQ(r.fetchCallsAfterExecute, 0u);
    EXPECT_EQ(r.randomCalls, 0u);
    EXPECT_EQ(r.getDataCalls, getDataCalls);
    // The status and value arrays live only for this pass, so the descriptor's pointer and the
    // bindings must go before the next pass executes and fetches.
    stmt->ird->arrayStatusPtr = nullptr;
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
    // The counter adds up over executions; without this the next pass would find 8 calls instead
    // of 4.
    testDriverControl.rows.fetchCalls = 0;
  }
}

// Each cell reads back as the driver gave it, as often as asked and as any
// C type, without the driver.
TEST_F(StaticTest, CellsReadBackAsTheDriverGaveThem) {
  // The length is what SQLGetData reports for the requested C type: 4 for SQL_C_SLONG and 2 for
  // SQL_C_SSHORT whatever the digits, the number of characters without the terminator for
  // SQL_C_CHAR.
  struct Case {
    SQLLEN row;
    uint16_t column;
    int16_t cType;
    std::string value;  // as text; "<null>" for NULL
    SQLLEN length;
  };
  // Column 3 holds the row number plus a half, so row 3 reads "3.5" as text. Row 2 asked for as a
  // double is expected as "2", because the comparison below cuts 2.5 to an integer. Row 2 of
  // column 2 is NULL and row 3 is empty, which must stay distinct: SQL_NULL_DATA against length 0.
  const Case cases[] = {
      {1, 1, SQL_C_CHAR, "1", 1},        {1, 1, SQL_C_SLONG, "1", 4},   {1, 1, SQL_C_DOUBLE, "1", 8},
      {1, 2, SQL_C_CHAR, "name1", 5},    {2, 2, SQL_C_CHAR, "<null>", SQL_NULL_DATA},
      {2, 2, SQL_C_SLONG, "<null>", SQL_NULL_DATA},                     {3, 2, SQL_C_CHAR, "", 0},
      {3, 1, SQL_C_SSHORT, "3", 2},      {2, 1, SQL_C_CHAR, "2", 1},    {3, 3, SQL_C_CHAR, "3.5", 3},
      {2, 3, SQL_C_DOUBLE, "2", 8},
  };
  emulatedConnection();
  twoColumns();
  testDriverControl.rows.columns[1].nullRow = 2;
  testDriverControl.rows.columns[1].emptyRow = 3;
  column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
  ASSERT_NE(open(3, SQL_CURSOR_STATIC), nullptr);
  const uint32_t getDataCalls = testDriverControl.rows.getDataCalls;
  // 3 rows of 3 columns make the 9 calls.
  EXPECT_EQ(getDataCalls, 9u) << "every cell once, at execute";
  // Twice over, the second pass from the end.
  for (int pass = 0; pass < 2; pass++) {
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; k++) {
      // With 11 cases the second pass runs from index 10 down to 0, so each cell is also read
      // after different neighbours than in the first pass.
      const Case& c = cases[pass ? sizeof cases / sizeof cases[0] - 1 - k : k];
      SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column) + " type " +
                   std::to_string(c.cType) + " pass " + std::to_string(pass));
      // Moves for every case, even onto the same row, because a further SQLGetData on the same
      // column would continue the value instead of starting it again.
      ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, c.row), SQL_SUCCESS) << codes();
      char b[64] = {};
      SQLLEN length = -99;
      ASSERT_EQ(stmt->SQLGetData(c.column, c.cType, b, sizeof b, &length), SQL_SUCCESS) << codes();
      EXPECT_EQ(length, c.length);
      // The last branch takes whatever type is left as a double, so a case with a new C type needs
      // a branch of its own here.
      std::string got = length == SQL_NULL_DATA ? "<null>"
                        : c.cType == SQL_C_CHAR  ? std::string(b)
                        : c.cType == SQL_C_SLONG ? std::to_string(*reinterpret_cast<int32_t*>(b))
                        : c.cType == SQL_C_SSHORT
                            ? std::to_string(*reinterpret_cast<int16_t*>(b))
                            : std::to_string(static_cast<int>(*reinterpret_cast<double*>(b)));
      EXPECT_EQ(got, c.value);
    }
  }
  EXPECT_EQ(testDriverControl.rows.getDataCalls, getDataCalls);
  EXPECT_EQ(testDriverControl.rows.fetchCallsAfterExecute, 0u);
}

// Values longer than the connection's limit are kept cut, and each read of
// one warns unless it already warned of truncation.
TEST_F(StaticTest, LongValuesAreCutAtTheLimit) {
  // An empty string in codes means that the read gives no diagnostic and returns SQL_SUCCESS; any
  // other means SQL_SUCCESS_WITH_INFO. Null keys leave the connection at its default limit.
  struct Case {
    const char* name;
    const char* keys;
    uint32_t valueLength;
    SQLLEN buffer;
    std::vector<SQLLEN> lengths;  // reported by each read in turn
    std::vector<std::string> codes;
  };
  // The reported length is that of the kept value, not of the driver's: 5000 bytes read as 4096.
  // In pieces, a buffer of 2049 takes 2048 characters and the terminator, so the first read
  // reports 4096 and warns of truncation with "4", and the second reports the remaining 2048. Only
  // there does the cut show as "60". A value exactly as long as the limit gives no warning.
  const Case cases[] = {
      {"5000 bytes at the default", nullptr, 5000, 6000, {4096}, {"60"}},
      {"4096 bytes at the default", nullptr, 4096, 6000, {4096}, {""}},
      {"a limit of 10 acts as 80", "STATICCURSORLONGCOLBUFFLEN=10", 100, 6000, {80}, {"60"}},
      {"80 bytes under a limit of 10", "STATICCURSORLONGCOLBUFFLEN=10", 80, 6000, {80}, {""}},
      {"a limit of 100", "STATICCURSORLONGCOLBUFFLEN=100", 101, 6000, {100}, {"60"}},
      {"in pieces", nullptr, 5000, 2049, {4096, 2048}, {"4", "60"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the column list afresh, so that the column added next is column 1 again.
    testDriverControl.statement.result.count = 0;
    TestDriverRowColumn& v = column(SQL_LONGVARCHAR, TD_VALUE_LONG, 100000);
    v.longLength = c.valueLength;
    // The limit comes from the connection's keys, so each case needs its own connection before the
    // statement executes.
    emulatedConnection(c.keys);
    ASSERT_NE(open(1, SQL_CURSOR_STATIC), nullptr);
    ASSERT_EQ(scroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << codes();
    std::string whole;
    for (size_t i = 0; i < c.lengths.size(); i++) {
      SQLLEN length = 0;
      SQLRETURN rc = SQL_ERROR;
      whole += text(1, &length, &rc, c.buffer);
      EXPECT_EQ(length, c.lengths[i]) << "read " << i;
      EXPECT_EQ(codes(), c.codes[i]) << "read " << i;
      EXPECT_EQ(rc, c.codes[i].empty() ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
    }
    // The first read reports the whole kept length, so the smaller of it and the driver's length
    // is what the pieces must add up to: 4096 for 5000 bytes, 80 for 80.
    const size_t kept = c.lengths[0] < static_cast<SQLLEN>(c.valueLength) ? c.lengths[0] : c.valueLength;
    std::string expected;
    // The driver's long value repeats the alphabet, byte 26 being 'a' again. A byte lost or
    // doubled where two pieces meet shifts all that follows and shows in the comparison.
    for (size_t i = 0; i < kept; i++) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(whole, expected);
    dropStatement();
  }
}

// The cache is built from the driver's values: its warnings go, its
// failures fail the execution.
TEST_F(StaticTest, CachingKeepsOnlyFailures) {
  // Both cases hit the same cell, row 2 of column 2; warns decides whether the driver reports a
  // warning or an error for it.
  struct Case {
    const char* name;
    int32_t warns;
    SQLRETURN rc;
    std::string codes;
  };
  const Case cases[] = {
      {"a warning", 1, SQL_SUCCESS, ""},
      {"an error", 0, SQL_ERROR, "60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dropStatement();
    testDriverControl.statement.result.count = 0;
    // Resets the columns' script too, so it has to come before twoColumns().
    testDriverControl.rows = TestDriverRows{};
    twoColumns();
    TestDriverRows& r = testDriverControl.rows;
    r.failRow = 2;
    r.failColumn = 2;
    r.failWarns = c.warns;
    // The execution's own return code is checked here, so the rows, the column count and the
    // cursor type are set by hand instead of through open().
    r.enabled = 1;
    r.rowCount = 3;
    testDriverControl.statement.executeColumns = 2;
    emulatedConnection();
    allocate();
    stmt->options.cursorType = SQL_CURSOR_STATIC;
    std::u16string t(u"SELECT C1 FROM T");
    EXPECT_EQ(stmt->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS), c.rc);
    EXPECT_EQ(codes(), c.codes);
    if (c.rc == SQL_SUCCESS) {
      ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << codes();
      // The warning is dropped but the value that came with it is kept.
      EXPECT_EQ(text(2), "name2");
    }
  }
}

// Past its memory budget the cache spills: into one file of the private
// temporary directory, readable only by its owner, gone with the cursor.
TEST_F(StaticTest, SpillsIntoPrivateFiles) {
  const uint32_t kRows = 2500;
  emulatedConnection();
  twoColumns();
  allocate();
  // Set before the execution that fills the cache. It stays with the statement, which is why the
  // second execution below spills without setting it again.
  stmt->staticCache.budget = 4096;
  ASSERT_NE(open(kRows, SQL_CURSOR_STATIC), nullptr);
  const BaseStaticCache& cache = stmt->staticCache;
  EXPECT_GT(cache.memoryRowCount(), 0u);
  EXPECT_LT(cache.memoryRowCount(), kRows);
  EXPECT_LE(cache.memoryBytes(), 4096u);
  ASSERT_NE(cache.spillFileName(), nullptr) << "the cache did not spill";
  // Copied, because the name is still needed after the cursor and its cache are closed.
  std::string file = cache.spillFileName();
  // The path has to start with the directory and hold no further slash, so the file lies directly
  // in it.
  EXPECT_EQ(file.compare(0, home().size() + 1, home() + "/"), 0) << file;
  EXPECT_EQ(file.find('/', home().size() + 1), std::string::npos) << file;
  struct stat st = {};
  ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
  // The mask leaves out the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  // Jumps back and forth between both parts of the cache; the last two targets are the last row in
  // memory and the first one in the file.
  for (uint32_t row : {1u, 1300u, kRows, 7u, 2048u, cache.memoryRowCount(), cache.memoryRowCount() + 1}) {
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, row), SQL_SUCCESS) << codes();
    EXPECT_EQ(text(1), std::to_string(row));
    EXPECT_EQ(text(2), "name" + std::to_string(row));
  }
  EXPECT_EQ(scroll(SQL_FETCH_ABSOLUTE, kRows + 1), SQL_NO_DATA);
  EXPECT_EQ(testDriverControl.rows.fetchCallsAfterExecute, 0u);
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_NE(stat(file.c_str(), &st), 0) << file << " outlived its cursor";
  // A second execution spills again; dropping the statement deletes that.
  ASSERT_NE(open(kRows, SQL_CURSOR_STATIC), nullptr);
  ASSERT_NE(cache.spillFileName(), nullptr);
  // The cache goes with the statement, so the name must be taken before dropStatement().
  file = cache.spillFileName();
  dropStatement();
  EXPECT_NE(stat(file.c_str(), &st), 0) << file << " outlived its statement";
}

// Whatever part of the result spilled, every read gives what the cache in
// memory gives: values, lengths, NULLs, cut values and their warnings, bound
// rowsets with their statuses, positioning within a rowset and refresh.
TEST_F(StaticTest, SpilledRowsReadAsRowsInMemory) {
  const uint32_t kRows = 40;
  emulatedConnection("STATICCURSORLONGCOLBUFFLEN=100");
  twoColumns();
  TestDriverRows& r = testDriverControl.rows;
  r.columns[1].nullRow = 5;
  r.columns[1].emptyRow = 6;
  column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
  // 150 bytes against the limit of 100, so each value of this column is kept cut and has a warning
  // to reproduce.
  column(SQL_LONGVARCHAR, TD_VALUE_LONG, 100000).longLength = 150;
  TestDriverRowColumn& wide = column(SQL_WVARCHAR, TD_VALUE_TEXT, 20);
  snprintf(wide.text, sizeof wide.text, "wide");
  wide.numbered = 1;
  wide.nullRow = 7;
  const uint16_t kColumns = 5;
  // Everything the application sees, in order.
  auto readAll = [&](std::string* seen) {
    // Writes one line for each call with its return code and diagnostics. Nothing is judged here:
    // a conversion that fails is recorded like any other result and only has to come out the same
    // when the rows are spilled.
    auto note = [&](const std::string& what, SQLRETURN rc) {
      *seen += what + " rc " + std::to_string(rc) + " [" + codes() + "]\n";
    };
    const int16_t cTypes[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_BINARY};
    // Rows 20 and 21 lie about where half the budget runs out, 3 twice in a row asks for the
    // current row again, and -1 is row 40.
    const SQLLEN targets[] = {1, 40, 5, 6, 7, 2, 39, 20, 21, 3, 3, -1, 13};
    for (SQLLEN row : targets) {
      SQLRETURN rc = scroll(SQL_FETCH_ABSOLUTE, row);
      note("absolute " + std::to_string(row), rc);
      if (!SQL_SUCCEEDED(rc)) continue;
      for (uint16_t c = 1; c <= kColumns; c++) {
        for (int16_t cType : cTypes) {
          // A small buffer: long values come in pieces.
          for (int piece = 0; piece < 3; piece++) {
            unsigned char b[64];
            // Up to 48 bytes are recorded, written or not, so the rest of the buffer needs a fixed
            // content for two runs to compare equal.
            memset(b, 0x7f, sizeof b);
            SQLLEN length = -99;
            rc = stmt->SQLGetData(c, cType, b, 48, &length);
            std::string bytes;
            // A length below 48 is the number of bytes delivered; a larger or negative one means
            // the buffer was filled, so all 48 are taken. Length 5 records 5 bytes, length 100
            // records 48.
            if (SQL_SUCCEEDED(rc) && length != SQL_NULL_DATA)
              bytes.assign(reinterpret_cast<char*>(b), length >= 0 && length < 48 ? size_t(length) : size_t(48));
            note("  column " + std::to_string(c) + " type " + std::to_string(cType) + " length " +
                     std::to_string(length) + " '" + bytes + "'",
                 rc);
            // Only a warning can mean that more of the value follows. As text, the 100 kept
            // characters take all three reads: 47, 47 and 6.
            if (rc != SQL_SUCCESS_WITH_INFO) break;
          }
        }
      }
    }
    // A bound rowset of 4 over the moves that cross the split.
    int32_t ids[4];
    char names[4][8];
    SQLLEN idLengths[4], nameLengths[4];
    SQLUSMALLINT statuses[4];
    EXPECT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
    stmt->ird->arrayStatusPtr = statuses;
    rowset(4);
    // With 40 rows and a rowset of 4, absolute 19 covers rows 19 to 22 and relative 1 then 20 to
    // 23. Absolute 38 has only three rows left, prior goes back to 34 to 37, and absolute 4 takes
    // in the NULL and the empty name of rows 5 and 6.
    const Move moves[] = {{SQL_FETCH_FIRST, 0},     {SQL_FETCH_NEXT, 0},      {SQL_FETCH_ABSOLUTE, 19},
                          {SQL_FETCH_RELATIVE, 1},  {SQL_FETCH_ABSOLUTE, 38}, {SQL_FETCH_PRIOR, 0},
                          {SQL_FETCH_LAST, 0},      {SQL_FETCH_ABSOLUTE, 4},  {SQL_FETCH_ABSOLUTE, 20}};
    for (const Move& m : moves) {
      memset(ids, 0, sizeof ids);
      memset(names, 0, sizeof names);
      // 99 marks the lengths and statuses that a move did not write, as the zeroed ids and names
      // do for the values.
      for (int i = 0; i < 4; i++) idLengths[i] = nameLengths[i] = statuses[i] = 99;
      SQLRETURN rc = scroll(m.orientation, m.offset);
      std::string rows;
      for (int i = 0; i < 4; i++)
        rows += " " + std::to_string(statuses[i]) + ":" + std::to_string(ids[i]) + "/" + std::to_string(idLengths[i]) +
                ":" + std::string(names[i], strnlen(names[i], sizeof names[i])) + "/" + std::to_string(nameLengths[i]);
      note("move " + std::to_string(m.orientation) + " " + std::to_string(m.offset) + rows, rc);
      if (!SQL_SUCCEEDED(rc)) continue;
      // The rowset's third row: positioned, read, refreshed.
      rc = stmt->SQLSetPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE);
      note("  position 3", rc);
      if (SQL_SUCCEEDED(rc)) note("  row 3 column 4 '" + text(4) + "'", SQL_SUCCESS);
      // Zeroed so that the recorded id shows whether the refresh wrote through the binding again;
      // row 3 of the rowset is index 2.
      ids[2] = 0;
      rc = stmt->SQLSetPos(3, SQL_REFRESH, SQL_LOCK_NO_CHANGE);
      note("  refresh 3 id " + std::to_string(ids[2]), rc);
    }
    // The bound buffers and the status array are locals of this function, so nothing may point to
    // them once it returns, and the next execution expects a rowset of 1.
    stmt->ird->arrayStatusPtr = nullptr;
    rowset(1);
    EXPECT_EQ(stmt->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
  };
  // The budgets 1 and 2 are markers, turned into real sizes once the unspilled result has been
  // measured; 0 is taken as it stands.
  struct Case {
    const char* name;
    uint64_t budget;  // 1: half of what the rows take in memory
    bool spills;
  };
  const Case cases[] = {
      {"every row spilled", 0, true},
      {"split in the middle", 1, true},
      {"a budget one row short", 2, true},
  };
  allocate();
  ASSERT_NE(open(kRows, SQL_CURSOR_STATIC), nullptr);
  const BaseStaticCache& cache = stmt->staticCache;
  ASSERT_EQ(cache.memoryRowCount(), kRows);
  ASSERT_EQ(cache.spillFileName(), nullptr);
  // Measured with all 40 rows in memory, this is the base for the budgets of the cases.
  const uint64_t whole = cache.memoryBytes();
  std::string inMemory;
  readAll(&inMemory);
  // Proves that the recording the others are compared with came from memory alone.
  EXPECT_EQ(cache.spillReads, 0u);
  // Without a cut value in the recording, the comparison would say nothing about the warnings of
  // spilled rows.
  EXPECT_NE(inMemory.find("rc 1 [60]"), std::string::npos) << "no cut value was read";
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One byte less than the whole leaves room for 39 rows and sends only the last to the file.
    stmt->staticCache.budget = c.budget == 1 ? whole / 2 : c.budget == 2 ? whole - 1 : c.budget;
    ASSERT_NE(open(kRows, SQL_CURSOR_STATIC), nullptr);
    EXPECT_EQ(cache.rowCount(), kRows);
    EXPECT_EQ(cache.spillFileName() != nullptr, c.spills);
    EXPECT_LT(cache.memoryRowCount(), kRows);
    std::string spilled;
    readAll(&spilled);
    EXPECT_EQ(spilled, inMemory);
    ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

// A spilled row costs one read of the spill file whatever is read of it;
// rows in memory cost none.
TEST_F(StaticTest, OneSpillReadPerMove) {
  const uint32_t kRows = 100;
  emulatedConnection();
  twoColumns();
  column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
  allocate();
  // Nothing fits in a budget of 0, so each row has to come from the file.
  stmt->staticCache.budget = 0;
  ASSERT_NE(open(kRows, SQL_CURSOR_STATIC), nullptr);
  int32_t id = 0;
  char name[16] = {};
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, name, sizeof name, nullptr), SQL_SUCCESS);
  const BaseStaticCache& cache = stmt->staticCache;
  // No row appears twice, so each move needs a record that the move before did not load.
  const uint32_t targets[] = {50, 1, 100, 99, 2, 77, 3};
  for (uint32_t row : targets) {
    // The counter runs on over the moves, so each is judged by the difference. The two bound
    // columns filled by the move and the two reads after it, one of them of a bound column, share
    // a single read of the file.
    const uint64_t before = cache.spillReads;
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, row), SQL_SUCCESS) << codes();
    EXPECT_EQ(id, static_cast<int32_t>(row));
    EXPECT_EQ(text(3), std::to_string(row) + ".5");
    EXPECT_EQ(text(2), "name" + std::to_string(row));
    EXPECT_EQ(cache.spillReads - before, 1u) << "row " << row;
  }
}

// A spill file that cannot be written fails the execution; one that lost
// its rows fails the fetch; both with a diagnostic.
TEST_F(StaticTest, FailingSpillFile) {
  struct Case {
    const char* name;
    uint64_t budget;
    const char* directory;  // under home
    rlim_t fileLimit;       // 0: none
    std::string errors;     // of the execution; empty: it succeeds and the file is emptied
  };
  // With a budget of 0 the first row already needs the file; with 200 some rows stay in memory
  // first, and the error must be the same. A limit of 512 bytes lets the file be created but not
  // hold the rest of the 50 rows.
  const Case cases[] = {
      {"no directory to spill into", 0, "/missing", 0, "1509"},
      {"no directory once past the budget", 200, "/missing", 0, "1509"},
      {"a spill file that cannot grow", 200, "", 512, "30041"},
      {"the spill file lost its rows", 0, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dropStatement();
    testDriverControl.statement.result.count = 0;
    testDriverControl.rows = TestDriverRows{};
    twoColumns();
    TestDriverRows& r = testDriverControl.rows;
    r.enabled = 1;
    r.rowCount = 50;
    testDriverControl.statement.executeColumns = 2;
    emulatedConnection();
    allocate();
    stmt->staticCache.budget = c.budget;
    stmt->options.cursorType = SQL_CURSOR_STATIC;
    // Set only for this execution and put back before the first check, since a failing ASSERT or
    // the continue leaves the pass early.
    setenv("ZU_TMPDIR", (home() + c.directory).c_str(), 1);
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (c.fileLimit) {
      struct rlimit lowered = saved;
      // Only the soft limit goes down; the hard one stays, so the process may raise it again
      // afterwards.
      lowered.rlim_cur = c.fileLimit;
      // By default this signal ends the process. Ignored, it lets the write past the limit fail
      // with an error that the cache can report.
      signal(SIGXFSZ, SIG_IGN);
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    std::u16string t(u"SELECT C1 FROM T");
    const SQLRETURN rc = stmt->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
    // The limit holds for every file the process writes, so it is lifted before anything else is
    // done.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_DFL);
    setenv("ZU_TMPDIR", home().c_str(), 1);
    if (!c.errors.empty()) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(errorNumbersOf(stmt->errorList), c.errors);
      EXPECT_EQ(stmt->staticRows, 0u);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << codes();
    ASSERT_NE(stmt->staticCache.spillFileName(), nullptr);
    // The file stays in place but is empty, so the cache still knows its rows while any read of
    // them comes up short.
    ASSERT_EQ(truncate(stmt->staticCache.spillFileName(), 0), 0);
    // Moving reads nothing; reading the row fails, bound or not.
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << codes();
    char b[16];
    SQLLEN length = 0;
    EXPECT_EQ(stmt->SQLGetData(1, SQL_C_CHAR, b, sizeof b, &length), SQL_ERROR);
    EXPECT_EQ(errorNumbersOf(stmt->errorList), "1505");
    int32_t id = 0;
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, &id, 0, nullptr), SQL_SUCCESS);
    // With a column bound, the move itself has to read the row, so the failure moves from
    // SQLGetData to the scroll.
    EXPECT_EQ(scroll(SQL_FETCH_ABSOLUTE, 3), SQL_ERROR);
    EXPECT_EQ(errorNumbersOf(stmt->errorList), "1505");
  }
}

// The cache alone: records of every size, across the budget and the
// spill writer's pieces, read back as written in any order.
TEST_F(StaticTest, CacheRecordsReadBackAcrossTheBudget) {
  // The sizes lie below, at and above 65536 bytes, with an empty record and very short ones
  // between the large ones.
  const uint64_t sizes[] = {12, 0, 300, 70000, 5, 65536, 65535, 1, 140000, 24, 4000};
  // 11 is one byte short of the first record, 312 holds exactly the first three (12 + 0 + 300),
  // 70312 the fourth as well and 70317 the fifth. The last holds all 345413 bytes, so nothing
  // spills.
  const uint64_t budgets[] = {0, 11, 312, 70312, 70317, 1u << 20};
  for (uint64_t budget : budgets) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    BaseStaticCache cache;
    cache.budget = budget;
    uint64_t inMemory = 0;
    bool full = false;
    uint32_t memoryRows = 0;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; i++) {
      // A record is written in two steps: buildArea() gives the room to fill in place and append()
      // takes what was filled as the next row. Even a record of 0 bytes gets an area.
      unsigned char* area = cache.buildArea(sizes[i]);
      ASSERT_NE(area, nullptr);
      // The content depends on the record and on the byte's place in it. Since 65536 % 251 is 25,
      // a piece read 65536 bytes off does not match.
      for (uint64_t k = 0; k < sizes[i]; k++) area[k] = static_cast<unsigned char>(i * 31 + k % 251);
      ASSERT_EQ(cache.append(sizes[i]), 0);
      // The rows in memory are always the first ones: after one record has not fitted, the later
      // ones go to the file even if they would fit. With a budget of 11 the empty second record is
      // spilled too, because the first needed 12.
      if (!full && inMemory + sizes[i] <= budget) {
        inMemory += sizes[i];
        memoryRows++;
      } else {
        full = true;
      }
    }
    EXPECT_EQ(cache.memoryRowCount(), memoryRows);
    EXPECT_EQ(cache.memoryBytes(), inMemory);
    EXPECT_EQ(cache.spillFileName() != nullptr, memoryRows < cache.rowCount());
    // Starts from the end, asks for row 4 twice in a row and visits all 11 rows.
    for (uint32_t row : {11u, 1u, 4u, 4u, 2u, 9u, 3u, 5u, 6u, 7u, 8u, 10u}) {
      // Starts at 99 so that the size 0 of row 2 has to be written by the call.
      uint32_t size = 99;
      const unsigned char* record = cache.record(row, &size);
      ASSERT_NE(record, nullptr) << "row " << row;
      ASSERT_EQ(size, sizes[row - 1]) << "row " << row;
      for (uint64_t k = 0; k < size; k++)
        ASSERT_EQ(record[k], static_cast<unsigned char>((row - 1) * 31 + k % 251)) << "row " << row << " byte " << k;
    }
    uint32_t size = 0;
    // One row past the last gives no record.
    EXPECT_EQ(cache.record(12, &size), nullptr);
  }
}

// Only a cursor the framework emulates is cached, and only for a driver
// that keeps row numbers; only its values take the general get-data path.
TEST_F(StaticTest, EmulationOnlyWhereItApplies) {
  struct Case {
    const char* name;
    uint32_t staticMask;
    bool rowNumbers;
    SQLRETURN rc;
    std::string codes;
    uint32_t fetchCalls;  // at execute
    bool slowGetData;
  };
  // The emulated cursor fetches 3 rows and the end at execute. The driver's own cursor fetches
  // nothing there, and the cut mask counts as the driver's own because it no longer equals the
  // emulated one. Without row numbers the execution is refused before the first fetch.
  const Case cases[] = {
      {"emulated", kEmulatedStaticMask, true, SQL_SUCCESS, "", 4, true},
      {"the driver's own static cursor", 0x8, true, SQL_SUCCESS, "", 0, false},
      {"a read-only source's cut mask", kEmulatedStaticMask & 0x40ffff, true, SQL_SUCCESS, "", 0, false},
      {"without row numbers", kEmulatedStaticMask, false, SQL_ERROR, "60", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dropStatement();
    testDriverControl.statement.result.count = 0;
    testDriverControl.rows.fetchCalls = 0;
    testDriverControl.rows.randomCalls = 0;
    rowNumberColumn();
    emulatedConnection();
    // Replaces the mask of the new connection, and has to do so before the statement is executed.
    conn->cursorCapabilities[BASE_CURSOR_STATIC] = c.staticMask;
    allocate();
    // Takes the flag away after allocation and before execution, so the statement looks like one
    // of a driver that keeps no row numbers.
    if (!c.rowNumbers) stmt->stmtFlags &= ~BaseStatement::RowNumberValid;
    TestDriverRows& r = testDriverControl.rows;
    r.enabled = 1;
    r.rowCount = 3;
    testDriverControl.statement.executeColumns = 1;
    stmt->options.cursorType = SQL_CURSOR_STATIC;
    std::u16string t(u"SELECT C1 FROM T");
    EXPECT_EQ(stmt->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS), c.rc);
    EXPECT_EQ(codes(), c.codes);
    EXPECT_EQ(r.fetchCalls, c.fetchCalls);
    if (c.rc != SQL_SUCCESS) continue;
    EXPECT_EQ(stmt->slowGetData != 0, c.slowGetData);
    // Whoever serves the rows, row 2 reads as row 2.
    ASSERT_EQ(scroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << codes();
    EXPECT_EQ(text(1), "2");
    // Tells who served the move: the cache leaves the driver's count at 0, while a cursor of the
    // driver's own had to position itself.
    EXPECT_EQ(r.randomCalls != 0, c.staticMask != kEmulatedStaticMask);
  }
}
