// The fetch plan's direct roads against the general conversion: the same
// bytes, lengths, return codes and diagnostics for every cell, one at a
// time over the C types the tests use, and for whole rowsets with NULLs,
// cut text, warnings and failing rows.
#include <cstring>
#include <string>
#include <vector>

#include "basecaps.h"
#include "basecvtc.h"
#include "basedesc.h"
#include "cvtfixture.h"
#include "fetchtest.h"

namespace {

// Delivers the same scripted values twice, with the fetch plan off and then on, and requires
// identical results, the general conversion being the reference. FetchPlanCellTest converts single
// cells through convertInternalToC and picks the road by setting fetchPlan.active. The rowset and
// layout tests run real fetches, switch with fetchPlan.enabled, and record return codes,
// diagnostics and raw buffer bytes after each fetch. Further tests check that a kept cell or
// column is resolved anew when the column type, the C type or the binding changes.
template <typename T>
std::string bytesOf(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// One cell: how the column is described, the value as the driver hands it over, and the
// application's C type and buffer size.
struct PlanCase {
  const char* name;
  SQLSMALLINT sqlType;
  bool isUnsigned;
  int32_t codePage;
  SQLSMALLINT cType;
  // The form the value arrives in, which need not match sqlType: "number text into char" is an
  // SQL_INTEGER column whose value comes as text, and it takes RoadGeneral where a VARCHAR takes
  // RoadText.
  InternalType type;
  // The value's raw bytes: bytesOf() copies a number as it lies in memory, and text carries no
  // terminator because its size is passed along.
  std::string value;
  SQLLEN bufferLength;
  BaseCellPlan::Road road;  // the road the plan chose
};

class FetchPlanCellTest : public CvtTest {
 protected:
  struct Result {
    int rc;
    SQLLEN length;
    std::string bytes;
    std::string diags;
    SQLULEN consumed;
  };
  // Converts the value once into a fresh buffer and returns everything the conversion could have
  // changed. Record 1 must exist already, so tests call setCount(1) first.
  Result deliver(const PlanCase& c, bool planned) {
    BaseRecord* r = stmt->ird->record(1);
    r->type = c.sqlType;
    r->length = 20;
    r->precision = 10;
    r->scale = 0;
    r->flags = c.isUnsigned ? static_cast<decltype(r->flags)>(BaseRecord::FlagUnsigned) : 0;
    static_cast<BaseIXDRecord*>(r)->codePage = c.codePage;
    // At least one byte, so that &buffer[0] is a real element even when bufferLength is 0. The 'x'
    // filling is part of the compared bytes, so a write past the delivered value shows up.
    std::string buffer(static_cast<size_t>(c.bufferLength > 0 ? c.bufferLength : 1), 'x');
    SQLLEN length = -999;
    BaseOutString out(&buffer[0], c.bufferLength, &length, nullptr, zuCPUTF16);
    // Both runs start from the same statement state; the odd value 77 shows whether consumed was
    // set or left alone.
    stmt->convertedLength = -1;
    stmt->consumed = 77;
    // A null active cell means the general conversion. The cell belongs to a column, so
    // activeColumn has to name the column passed below.
    stmt->fetchPlan.active = planned ? stmt->fetchPlan.cell(stmt, 1, c.cType) : nullptr;
    stmt->fetchPlan.activeColumn = 1;
    const int rc = convertInternalToC(stmt, 1, c.cType, &out, c.value.data(), static_cast<long>(c.value.size()), c.type);
    // Cleared at once, so that a later conversion on this statement does not pick up this cell.
    stmt->fetchPlan.active = nullptr;
    return {rc, length, buffer, diags(), stmt->consumed};
  }
};

TEST_F(FetchPlanCellTest, PlannedCellsMatchTheGeneralConversion) {
  ASSERT_EQ(stmt->ird->setCount(1), 0);
  using R = BaseCellPlan;
  // The road follows the types, not the value: 32768 into SQL_C_SSHORT is out of range yet still
  // takes RoadInteger, which must then report the same error as the general road. Text needs room
  // for its terminator: "abcd" just fits 5 bytes, while "abcde" needs 6 and is cut.
  const std::vector<PlanCase> cases = {
      {"slong", SQL_INTEGER, false, 0, SQL_C_SLONG, IT_SLONG, bytesOf<int32_t>(-42), 4, R::RoadInteger},
      {"long signed", SQL_INTEGER, false, 0, SQL_C_LONG, IT_SLONG, bytesOf<int32_t>(7), 4, R::RoadInteger},
      {"long unsigned", SQL_INTEGER, true, 0, SQL_C_LONG, IT_ULONG, bytesOf<uint32_t>(4000000000u), 4,
       R::RoadInteger},
      {"negative into ulong", SQL_INTEGER, false, 0, SQL_C_ULONG, IT_SLONG, bytesOf<int32_t>(-1), 4, R::RoadInteger},
      {"ulong", SQL_INTEGER, true, 0, SQL_C_ULONG, IT_ULONG, bytesOf<uint32_t>(UINT32_MAX), 4, R::RoadInteger},
      {"sshort in range", SQL_INTEGER, false, 0, SQL_C_SSHORT, IT_SLONG, bytesOf<int32_t>(-32768), 2,
       R::RoadInteger},
      {"sshort out of range", SQL_INTEGER, false, 0, SQL_C_SSHORT, IT_SLONG, bytesOf<int32_t>(32768), 2,
       R::RoadInteger},
      {"short", SQL_SMALLINT, false, 0, SQL_C_SHORT, IT_SSHORT, bytesOf<int16_t>(-5), 2, R::RoadInteger},
      {"ushort", SQL_SMALLINT, true, 0, SQL_C_USHORT, IT_USHORT, bytesOf<uint16_t>(65535), 2, R::RoadInteger},
      {"stinyint out of range", SQL_INTEGER, false, 0, SQL_C_STINYINT, IT_SLONG, bytesOf<int32_t>(-129), 1,
       R::RoadInteger},
      {"utinyint", SQL_TINYINT, true, 0, SQL_C_UTINYINT, IT_UTINYINT, bytesOf<uint8_t>(255), 1, R::RoadInteger},
      {"tinyint", SQL_TINYINT, false, 0, SQL_C_TINYINT, IT_STINYINT, bytesOf<int8_t>(-128), 1, R::RoadInteger},
      {"sbigint", SQL_BIGINT, false, 0, SQL_C_SBIGINT, IT_SBIGINT, bytesOf<int64_t>(INT64_MIN), 8, R::RoadInteger},
      {"ubigint into sbigint", SQL_BIGINT, true, 0, SQL_C_SBIGINT, IT_UBIGINT, bytesOf<uint64_t>(UINT64_MAX), 8,
       R::RoadInteger},
      {"ubigint", SQL_BIGINT, true, 0, SQL_C_UBIGINT, IT_UBIGINT, bytesOf<uint64_t>(UINT64_MAX), 8, R::RoadInteger},
      {"bit one", SQL_INTEGER, false, 0, SQL_C_BIT, IT_SLONG, bytesOf<int32_t>(1), 1, R::RoadInteger},
      {"bit two", SQL_INTEGER, false, 0, SQL_C_BIT, IT_SLONG, bytesOf<int32_t>(2), 1, R::RoadInteger},
      {"bit source", SQL_BIT, false, 0, SQL_C_SLONG, IT_BIT, std::string(1, '\1'), 4, R::RoadGeneral},
      {"double", SQL_DOUBLE, false, 0, SQL_C_DOUBLE, IT_DOUBLE, bytesOf<double>(-1.25e300), 8, R::RoadDouble},
      {"real into double", SQL_REAL, false, 0, SQL_C_DOUBLE, IT_REAL, bytesOf<float>(3.5f), 8, R::RoadDouble},
      {"float", SQL_REAL, false, 0, SQL_C_FLOAT, IT_REAL, bytesOf<float>(-0.1f), 4, R::RoadReal},
      {"double into float", SQL_DOUBLE, false, 0, SQL_C_FLOAT, IT_DOUBLE, bytesOf<double>(1e300), 4,
       R::RoadGeneral},
      {"double into slong", SQL_DOUBLE, false, 0, SQL_C_SLONG, IT_DOUBLE, bytesOf<double>(2.5), 4, R::RoadGeneral},
      {"integer into double", SQL_INTEGER, false, 0, SQL_C_DOUBLE, IT_SLONG, bytesOf<int32_t>(9), 8,
       R::RoadGeneral},
      {"text fits", SQL_VARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "value12", 21, R::RoadText},
      {"text just fits", SQL_VARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "abcd", 5, R::RoadText},
      {"text cut by its terminator", SQL_VARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "abcde", 5, R::RoadText},
      {"text cut", SQL_CHAR, false, 0, SQL_C_CHAR, IT_CHAR, "a longer value", 4, R::RoadText},
      {"text into one byte", SQL_VARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "ab", 1, R::RoadText},
      {"text into nothing", SQL_VARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "ab", 0, R::RoadText},
      {"empty text", SQL_LONGVARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "", 4, R::RoadText},
      {"text in the application's page", SQL_VARCHAR, false, 4, SQL_C_CHAR, IT_CHAR, "abc", 8, R::RoadText},
      {"text of another page", SQL_VARCHAR, false, 106, SQL_C_CHAR, IT_CHAR, "caf\xC3\xA9", 8, R::RoadText},
      {"wide column as char", SQL_WVARCHAR, false, 0, SQL_C_CHAR, IT_CHAR, "abc", 8, R::RoadText},
      {"number text into char", SQL_INTEGER, false, 0, SQL_C_CHAR, IT_CHAR, "12", 8, R::RoadGeneral},
      {"text into wchar", SQL_VARCHAR, false, 0, SQL_C_WCHAR, IT_CHAR, "abc", 10, R::RoadGeneral},
      {"text into binary", SQL_VARCHAR, false, 0, SQL_C_BINARY, IT_CHAR, "abc", 10, R::RoadGeneral},
      {"text into slong", SQL_VARCHAR, false, 0, SQL_C_SLONG, IT_CHAR, "123", 4, R::RoadGeneral},
      {"bad text into slong", SQL_VARCHAR, false, 0, SQL_C_SLONG, IT_CHAR, "12x", 4, R::RoadGeneral},
      {"integer into numeric", SQL_INTEGER, false, 0, SQL_C_NUMERIC, IT_SLONG, bytesOf<int32_t>(5), 19,
       R::RoadGeneral},
      {"text into date", SQL_VARCHAR, false, 0, SQL_C_TYPE_DATE, IT_CHAR, "2021-02-03", 6, R::RoadGeneral},
      {"text into timestamp", SQL_VARCHAR, false, 0, SQL_C_TYPE_TIMESTAMP, IT_CHAR, "2021-02-03 04:05:06", 16,
       R::RoadGeneral},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result general = deliver(c, false);
    const Result planned = deliver(c, true);
    EXPECT_EQ(planned.rc, general.rc);
    EXPECT_EQ(planned.length, general.length);
    EXPECT_EQ(planned.bytes, general.bytes);
    EXPECT_EQ(planned.diags, general.diags);
    EXPECT_EQ(planned.consumed, general.consumed);
    // Asks for the cell deliver() has just used. Its road is read after the delivery, because it
    // also depends on the type the value arrived in.
    BaseCellPlan* p = stmt->fetchPlan.cell(stmt, 1, c.cType);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->road, c.road);
  }
}

TEST_F(FetchPlanCellTest, CellIsResolvedAgainWhenItsColumnChanges) {
  ASSERT_EQ(stmt->ird->setCount(1), 0);
  BaseRecord* r = stmt->ird->record(1);
  r->type = SQL_VARCHAR;
  BaseCellPlan* p = stmt->fetchPlan.cell(stmt, 1, SQL_C_CHAR);
  ASSERT_NE(p, nullptr);
  char buffer[8];
  SQLLEN length = 0;
  BaseOutString out(buffer, 8, &length, nullptr, zuCPUTF16);
  // A return of 1 means the planned road wrote the cell; 0 goes with RoadGeneral and leaves the
  // value to the general conversion.
  EXPECT_EQ(baseDeliverPlanned(stmt, p, &out, "ab", 2, IT_CHAR), 1);
  EXPECT_EQ(p->road, BaseCellPlan::RoadText);
  // The column is now a number: its text is parsed, not copied.
  r->type = SQL_INTEGER;
  // Same column and C type as before, but the record's type has changed, so the cell must drop
  // RoadText. Keeping it would copy the text unparsed.
  p = stmt->fetchPlan.cell(stmt, 1, SQL_C_CHAR);
  EXPECT_EQ(baseDeliverPlanned(stmt, p, &out, "12", 2, IT_CHAR), 0);
  EXPECT_EQ(p->road, BaseCellPlan::RoadGeneral);
  // Another C type, another road.
  p = stmt->fetchPlan.cell(stmt, 1, SQL_C_SLONG);
  int32_t v = 0;
  BaseOutString number(&v, 4, &length, nullptr, zuCPUTF16);
  // The same cell meets two source types in turn: text is declined, then an IT_SLONG value is
  // accepted and writes 7 with length 4. The road therefore has to be checked against the type of
  // each value.
  EXPECT_EQ(baseDeliverPlanned(stmt, p, &number, "12", 2, IT_CHAR), 0);
  const int32_t seven = 7;
  EXPECT_EQ(baseDeliverPlanned(stmt, p, &number, &seven, 4, IT_SLONG), 1);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(length, 4);
  // Switched off, the plan hands out no cell at all, and a null cell is what selects the general
  // conversion.
  stmt->fetchPlan.enabled = false;
  EXPECT_EQ(stmt->fetchPlan.cell(stmt, 1, SQL_C_SLONG), nullptr);
}

// Whole rowsets through the fetch loop, planned and per cell.
class FetchPlanRowsetTest : public FetchTest {
 protected:
  // One entry per fetch in each vector, the final SQL_NO_DATA included.
  struct Outcome {
    std::vector<SQLRETURN> returns;
    std::vector<std::string> diags;
    std::vector<std::string> buffers;
  };
  // Runs the whole script from open to SQL_NO_DATA on one road. The arguments other than planned
  // must be equal in both runs for the outcomes to be comparable.
  Outcome run(bool planned, SQLULEN rowsetSize, uint32_t rows, SQLSMALLINT textCType, SQLLEN textLength) {
    // Both halves of the script are rebuilt from nothing, so that the second run does not inherit
    // columns, failures or counters from the first.
    testDriverControl.statement.result = TestDriverResult{};
    testDriverControl.rows = TestDriverRows{};
    column(SQL_INTEGER, TD_VALUE_INTEGER).nullRow = 2;
    column(SQL_INTEGER, TD_VALUE_INTEGER).number = 100;
    TestDriverRowColumn& text = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    snprintf(text.text, sizeof text.text, "value");
    // Appends the row number, so the rows read "value1", "value2" and so on, except row 3, which
    // is empty.
    text.numbered = 1;
    text.emptyRow = 3;
    column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15).nullRow = 4;
    // A number column yields its base plus the row number: row 7 gives 32767, the largest
    // SQL_C_SSHORT, and row 8 gives 32768, which overflows.
    column(SQL_SMALLINT, TD_VALUE_INTEGER).number = 32760;
    // Column 2 of row 5 fails in the driver itself, so an error from the source is compared as
    // well as conversion errors.
    testDriverControl.rows.failRow = 5;
    testDriverControl.rows.failColumn = 2;
    open(rows);
    // The previous run ended with dropStatement(), so the switch is set after open(), on the
    // statement this run fetches with.
    stmt->fetchPlan.enabled = planned;
    rowset(rowsetSize);
    const size_t n = rowsetSize;
    std::vector<int32_t> first(n), second(n);
    std::vector<int8_t> tiny(n);
    std::vector<char> texts(n * static_cast<size_t>(textLength));
    std::vector<double> doubles(n);
    std::vector<int16_t> shorts(n);
    // Five indicator arrays of n elements in one vector: column c starts at (c - 1) * n. The
    // initial -7 shows which indicators a fetch left alone.
    std::vector<SQLLEN> ind(5 * n, -7);
    std::vector<SQLUSMALLINT> status(n, 99);
    SQLULEN fetched = 0;
    stmt->ird->arrayStatusPtr = status.data();
    stmt->ird->rowsProcessedPtr = &fetched;
    EXPECT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, first.data(), 0, &ind[0]), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLBindCol(2, SQL_C_STINYINT, tiny.data(), 0, &ind[n]), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLBindCol(3, textCType, texts.data(), textLength, &ind[2 * n]), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLBindCol(4, SQL_C_DOUBLE, doubles.data(), 0, &ind[3 * n]), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLBindCol(5, SQL_C_SSHORT, shorts.data(), 0, &ind[4 * n]), SQL_SUCCESS);
    Outcome o;
    // Ten fetches are just enough for the longest shape: nine single rows and the closing
    // SQL_NO_DATA.
    for (int k = 0; k < 10; k++) {
      const SQLRETURN rc = stmt->SQLFetch();
      o.returns.push_back(rc);
      std::string d = codes();
      for (ZUSIZE_T i = 0; i < stmt->errorList.getCount(); i++) {
        const ZuStringW& m = stmt->errorList.errorAt(i)->message;
        d += "|";
        // Messages are narrowed character by character, which is enough for comparing, since both
        // runs are narrowed the same way.
        for (ZUSIZE_T j = 0; j < m.length; j++) d += static_cast<char>(m.data[j]);
      }
      o.diags.push_back(d);
      auto raw = [](const void* p, size_t bytes) { return std::string(static_cast<const char*>(p), bytes); };
      // The next fetch writes to the same arrays, so their full contents are copied now, including
      // elements past the rows fetched.
      o.buffers.push_back(raw(first.data(), n * 4) + raw(tiny.data(), n) + raw(texts.data(), texts.size()) +
                          raw(doubles.data(), n * 8) + raw(shorts.data(), n * 2) +
                          raw(ind.data(), ind.size() * sizeof(SQLLEN)) + raw(status.data(), n * 2) +
                          raw(&fetched, sizeof fetched));
      if (rc == SQL_NO_DATA) break;
    }
    // The status array and the row count are locals of this function, so the descriptor lets go of
    // them before it returns.
    stmt->ird->arrayStatusPtr = nullptr;
    stmt->ird->rowsProcessedPtr = nullptr;
    dropStatement();
    return o;
  }
};

// With 9 rows and rowset 4 the fetches bring 4, 4 and 1 rows, so a partly filled rowset is
// compared too. At 7 bytes "value9" and its terminator just fit; at 1 byte there is room for the
// terminator only.
TEST_F(FetchPlanRowsetTest, PlannedRowsetsMatchThePerCellRoad) {
  struct Shape {
    SQLULEN rowset;
    uint32_t rows;
    SQLSMALLINT textCType;
    SQLLEN textLength;
  };
  // Rowsets of one and several rows; text that fits, text cut (01004),
  // and text as wide characters (the general road throughout); the small
  // integer overflows its C type from row 8 on (22003 per row).
  const Shape shapes[] = {{1, 9, SQL_C_CHAR, 21},  {4, 9, SQL_C_CHAR, 21}, {4, 9, SQL_C_CHAR, 7},
                          {3, 10, SQL_C_CHAR, 1}, {4, 9, SQL_C_WCHAR, 30}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE("rowset " + std::to_string(s.rowset) + " text " + std::to_string(s.textLength));
    const Outcome general = run(false, s.rowset, s.rows, s.textCType, s.textLength);
    const Outcome planned = run(true, s.rowset, s.rows, s.textCType, s.textLength);
    EXPECT_EQ(planned.returns, general.returns);
    // The script reaches the warnings and errors it is there for.
    bool posted = false;
    // Checked on the general run alone, since the planned diagnostics are compared with it next.
    // Without this, two runs with no diagnostics would agree and prove little.
    for (const std::string& d : general.diags) posted = posted || !d.empty();
    EXPECT_TRUE(posted);
    EXPECT_EQ(planned.diags, general.diags);
    ASSERT_EQ(planned.buffers.size(), general.buffers.size());
    for (size_t i = 0; i < planned.buffers.size(); i++) EXPECT_EQ(planned.buffers[i], general.buffers[i]) << i;
  }
}

// The same over the ways a rowset can be laid out and reached: row-wise
// buffers, a bind offset, SQL_C_DEFAULT, lengths apart from indicators, a
// streamed long column, framework bookmarks, scrollable cursors with a
// deleted row, SQLExtendedFetch, and a column rebound between fetches.
class FetchPlanLayoutTest : public FetchTest {
 protected:
  // One way of laying out and reaching the rowset. The flags are combined freely in the table, so
  // run() must handle each one independently.
  struct Layout {
    const char* name;
    SQLULEN rowset;
    bool rowWise;
    // In bytes, added to the bound addresses at fetch time; the buffer is made longer by the same
    // amount.
    SQLLEN bindOffset;
    bool defaultTypes;
    bool separateLengths;
    bool streamed;
    uint32_t cursorType;
    bool extended;
    bool rebind;
  };
  // Column c's slot: its data, its length and its indicator.
  static const int kColumns = 6;  // the bookmark and five result columns
  // Bytes of data per row for each column. Multiples of 8 keep the lengths and indicators that
  // follow aligned, and column 1 has room for the 8-byte SQL_C_SBIGINT it may be rebound to.
  static const SQLLEN kWidth[kColumns];
  struct Outcome {
    std::vector<SQLRETURN> returns;
    std::vector<std::string> diags;
    std::vector<std::string> buffers;
  };
  std::string diagnostics() {
    std::string d = codes();
    for (ZUSIZE_T i = 0; i < stmt->errorList.getCount(); i++) {
      const ZuError* e = stmt->errorList.errorAt(i);
      // The warning flag is recorded too, because the same code and message can be an error in one
      // run and a warning in the other.
      d += "|" + std::to_string(e->flags & ZuError::Warning) + ":";
      for (ZUSIZE_T j = 0; j < e->message.length; j++) d += static_cast<char>(e->message.data[j]);
    }
    return d;
  }
  // Like the run() above, but it builds the buffer layout, the cursor and the fetch calls from l.
  Outcome run(const Layout& l, bool planned) {
    testDriverControl.statement.result = TestDriverResult{};
    testDriverControl.rows = TestDriverRows{};
    column(SQL_INTEGER, TD_VALUE_INTEGER).nullRow = 2;
    TestDriverRowColumn& text = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    snprintf(text.text, sizeof text.text, "value");
    text.numbered = 1;
    text.emptyRow = 3;
    column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15).nullRow = 4;
    column(SQL_SMALLINT, TD_VALUE_INTEGER).number = 32760;
    TestDriverRowColumn& longText = column(SQL_LONGVARCHAR, TD_VALUE_LONG, 30);
    // The slot for this column is 24 bytes, so of 30 characters 23 and a terminator fit, and the
    // rest is cut.
    longText.longLength = 30;
    longText.nullRow = 6;
    testDriverControl.rows.failRow = 5;
    testDriverControl.rows.failColumn = 2;
    testDriverControl.rows.deletedRow = 7;
    testDriverControl.rows.stream = l.streamed;
    const uint32_t rows = 10;
    // An empty outcome makes the caller's ASSERT_FALSE on returns stop the test, so a failed
    // open() cannot pass as two equal runs.
    if (!open(rows, l.cursorType)) return {};
    // The connection's capability is set to match the script's stream flag, so the framework and
    // the driver agree on how the long column is delivered.
    conn->setCap(capStreamLongData, l.streamed);
    const uint32_t bookmarkBit = 1u << 22;
    conn->cursorCapabilities[BASE_CURSOR_KEYSET] |= bookmarkBit;
    const bool bookmarks = l.cursorType == SQL_CURSOR_KEYSET_DRIVEN;
    if (bookmarks) stmt->options.useBookmarks = SQL_UB_VARIABLE;
    // The boundCount check near the end confirms that this took effect. Otherwise a planned run
    // that fell back to the per-cell way would compare the general road with itself.
    stmt->fetchPlan.enabled = planned;
    if (l.extended)
      stmt->options.rowsetSize = l.rowset;
    else
      rowset(l.rowset);
    // One buffer: a row of slots (row-wise) or an array per slot part.
    const size_t n = l.rowset;
    SQLLEN rowSize = 0;
    // Each slot is its data followed by a length and an indicator. With an 8-byte SQLLEN that
    // makes 64 + 6 * 16 = 160 bytes a row.
    for (SQLLEN w : kWidth) rowSize += w + 2 * static_cast<SQLLEN>(sizeof(SQLLEN));
    // The same size serves both layouts, since they hold the same parts in a different order. The
    // filling is compared too, so a write into a neighbouring slot or into the gap before a bind
    // offset is seen.
    std::vector<char> buffer(static_cast<size_t>(rowSize) * n + static_cast<size_t>(l.bindOffset), '\x5a');
    char* base = buffer.data();
    std::vector<SQLUSMALLINT> status(n, 99);
    SQLULEN fetched = 0;
    stmt->ird->arrayStatusPtr = status.data();
    stmt->ird->rowsProcessedPtr = &fetched;
    SQLLEN offset = l.bindOffset;
    if (l.bindOffset) stmt->currentARD->bindOffsetPtr = &offset;
    // A non-zero bindType is the distance from one row to the next; left alone, binding is
    // column-wise.
    if (l.rowWise) stmt->currentARD->bindType = static_cast<SQLULEN>(rowSize);
    const SQLSMALLINT asDefault = SQL_C_DEFAULT;
    const SQLSMALLINT cTypes[kColumns] = {SQL_C_ULONG,  l.defaultTypes ? asDefault : SQLSMALLINT{SQL_C_SLONG},
                                          SQL_C_CHAR,   l.defaultTypes ? asDefault : SQLSMALLINT{SQL_C_DOUBLE},
                                          SQL_C_SSHORT, SQL_C_CHAR};
    // Binds column c at its slot for row 0, without the bind offset, which the fetch adds. It is
    // called again later to rebind a column.
    auto bind = [&](int c, SQLSMALLINT cType) {
      // Where the slot's three parts start (row 0).
      SQLLEN at = 0;
      // Sums the slots before c. With 8-byte lengths, column 1 starts at byte 24 row-wise, and at
      // 24 * 4 = 96 column-wise with rowset 4.
      for (int k = 0; k < c; k++)
        at += l.rowWise ? kWidth[k] + 2 * static_cast<SQLLEN>(sizeof(SQLLEN))
                        : (kWidth[k] + 2 * static_cast<SQLLEN>(sizeof(SQLLEN))) * static_cast<SQLLEN>(n);
      char* data = base + at;
      auto* length = reinterpret_cast<SQLLEN*>(data + (l.rowWise ? kWidth[c] : kWidth[c] * static_cast<SQLLEN>(n)));
      // The indicator follows the length directly in a row, but column-wise it follows the whole
      // array of n lengths.
      SQLLEN* indicator = length + (l.rowWise ? 1 : n);
      EXPECT_EQ(stmt->SQLBindCol(static_cast<SQLUSMALLINT>(c), cType, data, kWidth[c], length), SQL_SUCCESS)
          << codes();
      // SQLBindCol points length and indicator at the same place, so they are parted afterwards,
      // and again after a rebind.
      if (l.separateLengths) stmt->currentARD->axdRecord(static_cast<uint16_t>(c))->indicatorPtr = indicator;
    };
    // Column 0 is bound only where bookmarks were switched on above.
    for (int c = bookmarks ? 0 : 1; c < kColumns; c++) bind(c, cTypes[c]);
    Outcome o;
    // Room for the longest run: ten single rows and SQL_NO_DATA take 11 fetches. The loop normally
    // ends at SQL_NO_DATA.
    for (int k = 0; k < 12; k++) {
      SQLRETURN rc;
      // Filled by SQLExtendedFetch only. For the other calls it stays zero and compares equal.
      SQLUSMALLINT own[8] = {};
      SQLULEN ownRows = 0;
      // Two fetches have already used the SQL_C_SLONG binding, so a column kept from them would
      // now write the wrong width.
      if (l.rebind && k == 2) bind(1, SQL_C_SBIGINT);
      if (l.extended)
        rc = stmt->SQLExtendedFetch(SQL_FETCH_NEXT, 0, &ownRows, own);
      else if (l.cursorType != SQL_CURSOR_FORWARD_ONLY && k == 3)
        rc = stmt->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 2);
      else
        rc = stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0);
      o.returns.push_back(rc);
      o.diags.push_back(diagnostics());
      o.buffers.push_back(std::string(buffer.begin(), buffer.end()) +
                          std::string(reinterpret_cast<const char*>(status.data()), n * 2) +
                          std::string(reinterpret_cast<const char*>(own), sizeof own) + std::to_string(fetched) +
                          "/" + std::to_string(ownRows));
      if (rc == SQL_NO_DATA) break;
    }
    // These pointers, like the bind offset below, refer to locals of run() and are cleared before
    // they go out of scope.
    stmt->ird->arrayStatusPtr = nullptr;
    stmt->ird->rowsProcessedPtr = nullptr;
    stmt->currentARD->bindOffsetPtr = nullptr;
    // The planned runs took the resolved columns.
    EXPECT_EQ(stmt->fetchPlan.boundCount > 0, planned);
    dropStatement();
    return o;
  }
};
// The bookmark, INTEGER, VARCHAR cut from row 10 on, DOUBLE, SMALLINT,
// LONGVARCHAR (30 bytes) cut.
const SQLLEN FetchPlanLayoutTest::kWidth[kColumns] = {8, 8, 8, 8, 8, 24};

// Each layout is fetched on both roads over ten rows that include NULLs, an empty text, a failing
// row 5, a deleted row 7 and overflows from row 8. Scrollable cursors not using SQLExtendedFetch
// also jump back to row 2 on the fourth fetch, so rows already passed are delivered again.
TEST_F(FetchPlanLayoutTest, PlannedRowsetsMatchThePerCellRoadInEveryLayout) {
  const Layout layouts[] = {
      {"column-wise", 4, false, 0, false, false, false, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"row-wise", 4, true, 0, false, false, false, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"single row, rebound", 1, false, 0, false, false, false, SQL_CURSOR_FORWARD_ONLY, false, true},
      {"bind offset", 3, false, 16, false, false, false, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"row-wise with an offset", 3, true, 8, false, true, false, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"default types", 4, false, 0, true, false, false, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"lengths apart", 4, false, 0, false, true, false, SQL_CURSOR_FORWARD_ONLY, false, true},
      {"streamed", 4, false, 0, false, false, true, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"streamed, one row", 1, true, 0, false, true, true, SQL_CURSOR_FORWARD_ONLY, false, false},
      {"keyset with bookmarks", 3, false, 0, false, false, false, SQL_CURSOR_KEYSET_DRIVEN, false, false},
      {"keyset, row-wise", 4, true, 8, false, false, true, SQL_CURSOR_KEYSET_DRIVEN, false, true},
      {"extended fetch", 4, false, 0, false, false, false, SQL_CURSOR_FORWARD_ONLY, true, false},
      {"extended fetch, keyset", 3, true, 0, false, true, false, SQL_CURSOR_KEYSET_DRIVEN, true, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const Outcome general = run(l, false);
    const Outcome planned = run(l, true);
    ASSERT_FALSE(general.returns.empty());
    EXPECT_EQ(planned.returns, general.returns);
    EXPECT_EQ(planned.diags, general.diags);
    ASSERT_EQ(planned.buffers.size(), general.buffers.size());
    // The index printed on failure is the number of the fetch, counted from 0.
    for (size_t i = 0; i < planned.buffers.size(); i++) EXPECT_EQ(planned.buffers[i], general.buffers[i]) << i;
  }
}

// The rowset's columns are kept from fetch to fetch while their inputs
// stay: a new result under the same bindings, whose first column is now
// text, is resolved anew (the old cell would parse the text as a number).
TEST_F(FetchPlanRowsetTest, KeptColumnsFollowANewResultUnderTheSameBindings) {
  column(SQL_INTEGER, TD_VALUE_INTEGER);
  ASSERT_NE(open(3), nullptr);
  char text[16] = {};
  SQLLEN ind = 0;
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_STREQ(text, "1");
  // The second fetch is the one that can reuse the column resolved by the first.
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_STREQ(text, "2");
  // SQL_CLOSE ends the result but keeps the binding, so the next result is fetched into text
  // without another SQLBindCol.
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  testDriverControl.statement.result.columns[0].type = SQL_VARCHAR;
  TestDriverRowColumn& c = testDriverControl.rows.columns[0];
  c.kind = TD_VALUE_TEXT;
  snprintf(c.text, sizeof c.text, "abc");
  c.numbered = 1;
  ASSERT_NE(open(3), nullptr);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  // The type is now SQL_VARCHAR under the same SQL_C_CHAR binding. The text must be copied whole,
  // with length 4 for "abc1".
  EXPECT_STREQ(text, "abc1");
  EXPECT_EQ(ind, 4);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_STREQ(text, "abc2");
  // Rebound as a number: the kept column goes.
  SQLINTEGER number = 0;
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  testDriverControl.statement.result.columns[0].type = SQL_INTEGER;
  c.kind = TD_VALUE_INTEGER;
  ASSERT_NE(open(3), nullptr);
  // Here both the column's type and the binding change, so the value must arrive in number as an
  // integer.
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, &number, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  EXPECT_EQ(number, 1);
  EXPECT_EQ(ind, 4);
}

// SQLGetData keeps, per column and C type, that the pair converts: another
// C type, or the same one over a column of another type, is checked anew.
TEST_F(FetchPlanRowsetTest, GetDataChecksEachNewPairOfTypes) {
  column(SQL_INTEGER, TD_VALUE_INTEGER);
  ASSERT_NE(open(3), nullptr);
  SQLINTEGER v = 0;
  SQL_DATE_STRUCT date{};
  SQLLEN ind = 0;
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  // An integer does not convert to a date. The refusal must come although this column has just
  // passed the check for SQL_C_SLONG.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_TYPE_DATE, &date, sizeof date, &ind), SQL_ERROR);
  EXPECT_EQ(codes(), std::to_string(BASE_ERR_RESTRICTED_TYPE));
  // The refused call leaves the row readable: the same column still gives row 2's value through
  // the pair that converts.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(v, 2);
  // The next result's first column is a date: SQL_C_SLONG no longer converts.
  ASSERT_EQ(stmt->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  testDriverControl.statement.result.columns[0].type = SQL_TYPE_DATE;
  ASSERT_NE(open(3), nullptr);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
  // The column number and the C type are the ones that worked before; only the column's type
  // differs. A check remembered by those two alone would let this through.
  EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &v, 0, &ind), SQL_ERROR);
  EXPECT_EQ(codes(), std::to_string(BASE_ERR_RESTRICTED_TYPE));
}

}  // namespace
