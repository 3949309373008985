// The 8-bit build's get data and bound columns in awkward buffers:
// SQL_C_WCHAR of odd length holds whole UTF-16 units and its terminator,
// and fixed-size C types ignore the buffer length.
#include <cstring>
#include <string>
#include <vector>

#include "bareconn.h"
#include "base8states.h"
#include "basecvtc.h"
#include "basedesc.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestmt.h"
#include "zutestenv.h"

namespace {

// Runs a one-column statement through the real BaseStatement entries and checks what SQLGetData
// and a bound column write into buffers of awkward sizes. RowStatement supplies the column's
// description and its text; open() builds and executes a fresh one, and the tests then fetch and
// read, so that getData hands the text to the conversion. The buffers for wide text are longer
// than the length given to the driver and are prefilled with this nonzero byte, so a write past
// the stated length shows as a changed byte.
const unsigned char kGuard = 0xEE;

// One column of sqlType whose value is text (in the connection's 8-bit
// code page), on rows rows.
class RowStatement : public BaseStatement {
 public:
  explicit RowStatement(BaseConnection* c) : BaseStatement(c) {}
  int prepareCompile(BaseSqlString*) override { return 0; }
  int calcNumResultCols() override {
    if (ird->setCount(1)) return 1;
    auto* r = static_cast<BaseIRDRecord*>(ird->record(1));
    r->type = sqlType;
    r->length = 40;
    r->precision = 10;
    resultColumns = 1;
    stmtFlags |= ColumnsDescribed;
    return 0;
  }
  // Goes back to before the first row and describes the column from the current sqlType; a failed
  // description becomes the result of the execute.
  int executePreparedStmt() override {
    row = 0;
    return calcNumResultCols();
  }
  // row counts the rows already handed out. With rows = 1 the first call moves it to 1 and leaves
  // *end alone; the second finds 1 >= 1 and sets *end. The end of the data is not a failure, so
  // the result is 0 both times.
  int fetchRow(uint16_t* end) override {
    if (row >= rows)
      *end = 1;
    else
      row++;
    return 0;
  }
  // The source is the whole text as characters on every call, whatever sqlType is. No read
  // position is kept in this override, so what remains after a partial read is tracked outside it.
  int getData(uint16_t column, int16_t cType, BaseOutString* out) override {
    return convertInternalToC(this, column, cType, out, text.data(), static_cast<long>(text.size()), IT_CHAR);
  }
  // -1 is ODBC's value for a row count that is not known.
  int rowCount(SQLLEN* count) override {
    *count = -1;
    return 0;
  }
  int bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) override { return 0; }

  int16_t sqlType = SQL_VARCHAR;
  std::string text;
  uint32_t rows = 1;
  uint32_t row = 0;
};

class Base8GetDataTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("uxutltest", nullptr);
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    conn = new BareConnection(env);
    conn->threadingModel = BASE_THREAD_PER_CONNECTION;
    // There is no logon here; setting the flag by hand makes the connection count as connected.
    conn->connectFlags |= BASE_CONNECTED;
  }
  // Released in the reverse order of creation, as the statement was built on the connection and
  // the connection on the environment. The pointers can still be null if SetUp stopped early.
  void TearDown() override {
    delete stmt;
    delete conn;
    if (env) BaseEnv::release(env);
    ZuTestEnv::TearDown();
  }
  // A new statement over the value, executed (not fetched).
  void open(int16_t sqlType, const std::string& text, uint32_t rows = 1) {
    // A new statement each time, so no read position, binding or error record carries over from an
    // earlier loop pass.
    delete stmt;
    stmt = new RowStatement(conn);
    ASSERT_EQ(stmt->initialize(), 0);
    // These must be set before SQLExecDirect, because the execute describes the column from
    // sqlType.
    stmt->sqlType = sqlType;
    stmt->text = text;
    stmt->rows = rows;
    const char* sql = "SELECT C1 FROM T";
    ASSERT_EQ(stmt->SQLExecDirect(reinterpret_cast<const SQLCHAR*>(sql), SQL_NTS), SQL_SUCCESS) << states();
  }
  std::string states() { return base8States(SQL_HANDLE_STMT, stmt); }

  BaseEnv* env = nullptr;
  BareConnection* conn = nullptr;
  RowStatement* stmt = nullptr;
};

// One unit is kept back for the terminator and an odd last byte goes unused: 7 bytes give 7 / 2 -
// 1 = 2 units, 5 give 1. Without the test for less than 4, a length of 1 would give -1, a huge
// size_t.
size_t unitsThatFit(SQLLEN bytes) { return bytes < 4 ? 0 : static_cast<size_t>(bytes / 2 - 1); }

// Whole units of text from `from`, a terminator inside the buffer, nothing
// past it; the units held.
size_t checkUnits(const std::vector<unsigned char>& b, SQLLEN bufferLength, const std::string& text, size_t from,
                  size_t units) {
  for (size_t i = 0; i < units; i++) {
    EXPECT_EQ(b[2 * i], static_cast<unsigned char>(text[from + i])) << i;
    EXPECT_EQ(b[2 * i + 1], 0) << i;
  }
  // With 2 or 3 bytes the terminator is the only unit. A single byte cannot hold a unit, and is
  // expected to be 0.
  if (bufferLength >= 2) {
    EXPECT_EQ(b[2 * units], 0) << "terminator";
    EXPECT_EQ(b[2 * units + 1], 0) << "terminator";
  } else if (bufferLength == 1) {
    EXPECT_EQ(b[0], 0);
  }
  for (size_t i = static_cast<size_t>(bufferLength); i < b.size(); i++) EXPECT_EQ(b[i], kGuard) << i;
  return units;
}

// With 7 bytes each call delivers 2 of the 17 units, so the reported length runs 34, 30, 26 and so
// on; the ninth call brings the last unit with SQL_SUCCESS.
TEST_F(Base8GetDataTest, WideGetDataInOddPiecesJoinsToTheValue) {
  const std::string text = "abcdefghijklmnopq";
  for (SQLLEN bufferLength : {SQLLEN{1}, SQLLEN{2}, SQLLEN{3}, SQLLEN{5}, SQLLEN{7}}) {
    SCOPED_TRACE(bufferLength);
    open(SQL_VARCHAR, text);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << states();
    const size_t fit = unitsThatFit(bufferLength);
    size_t from = 0;
    // The cap ends the loop should from stop advancing. The longest regular run is 17 calls, with
    // 5 bytes and one unit a call.
    for (int guard = 0; guard < 40 && from < text.size(); guard++) {
      std::vector<unsigned char> b(static_cast<size_t>(bufferLength) + 8, kGuard);
      SQLLEN length = -99;
      const SQLRETURN rc = stmt->SQLGetData(1, SQL_C_WCHAR, b.data(), bufferLength, &length);
      const size_t remaining = text.size() - from;
      // The length is what was left before this call, in bytes without the terminator, not what
      // the call delivered.
      EXPECT_EQ(length, static_cast<SQLLEN>(remaining * 2));
      if (remaining <= fit) {
        EXPECT_EQ(rc, SQL_SUCCESS) << states();
        from += checkUnits(b, bufferLength, text, from, remaining);
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(states(), "01004");
        from += checkUnits(b, bufferLength, text, from, fit);
      }
      if (!fit || ::testing::Test::HasFailure()) break;
    }
    if (!fit) {
      // Nothing was delivered: the whole value is still there.
      std::vector<unsigned char> b(64 + 8, kGuard);
      SQLLEN length = -99;
      // 64 bytes hold the 34 bytes of text and a terminator, so success here shows that the
      // truncated call left the read position at the start.
      EXPECT_EQ(stmt->SQLGetData(1, SQL_C_WCHAR, b.data(), 64, &length), SQL_SUCCESS) << states();
      EXPECT_EQ(length, static_cast<SQLLEN>(text.size() * 2));
      checkUnits(b, 64, text, 0, text.size());
      continue;
    }
    EXPECT_EQ(from, text.size());
    SQLLEN length = -99;
    unsigned char b[8];
    EXPECT_EQ(stmt->SQLGetData(1, SQL_C_WCHAR, b, sizeof b, &length), SQL_NO_DATA);
    if (::testing::Test::HasFailure()) return;
  }
}

// Ten characters need 22 bytes with their terminator, so each length tried truncates, while the
// full 20 bytes are still reported.
TEST_F(Base8GetDataTest, WideBoundColumnInOddBuffers) {
  const char* text = "abcdefghij";
  for (SQLLEN bufferLength : {SQLLEN{1}, SQLLEN{2}, SQLLEN{3}, SQLLEN{5}, SQLLEN{7}}) {
    SCOPED_TRACE(bufferLength);
    open(SQL_VARCHAR, text);
    std::vector<unsigned char> b(static_cast<size_t>(bufferLength) + 8, kGuard);
    SQLLEN length = -99;
    // Bound after open(), which replaces the statement and would lose an earlier binding.
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_WCHAR, b.data(), bufferLength, &length), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(), "01004");
    EXPECT_EQ(length, static_cast<SQLLEN>(strlen(text) * 2));
    checkUnits(b, bufferLength, text, 0, unitsThatFit(bufferLength));
    if (::testing::Test::HasFailure()) return;
  }
}

// A number as text whose fraction is cut in an odd buffer: the terminator
// is a whole unit inside the buffer, and the cut is reported.
TEST_F(Base8GetDataTest, WideNumberTextInAnOddBuffer) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound" : "get data");
    open(SQL_DOUBLE, "1.5");
    std::vector<unsigned char> b(7 + 8, kGuard);
    SQLLEN length = -99;
    SQLRETURN rc;
    if (bound) {
      ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_WCHAR, b.data(), 7, &length), SQL_SUCCESS);
      rc = stmt->SQLFetch();
    } else {
      ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS);
      rc = stmt->SQLGetData(1, SQL_C_WCHAR, b.data(), 7, &length);
    }
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(states(), "01004");
    EXPECT_EQ(length, 6);
    // Steps over whole units at 0, 2 and 4. If none of them is zero, end finishes at 6 and the
    // check against 4 fails.
    size_t end = 0;
    while (end + 1 < 7 && (b[end] || b[end + 1])) end += 2;
    EXPECT_LE(end, 4u) << "no terminator unit inside the buffer";
    for (size_t i = 7; i < b.size(); i++) EXPECT_EQ(b[i], kGuard) << i;
  }
}

struct FixedCase {
  const char* name;
  int16_t sqlType;
  const char* text;
  SQLSMALLINT cType;
  size_t size;
};
void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

class Base8FixedSizeTest : public Base8GetDataTest, public ::testing::WithParamInterface<FixedCase> {
 protected:
  // The default branch reads an interval, so a FixedCase with another C type needs a branch of its
  // own.
  void checkValue(const std::vector<unsigned char>& b, SQLLEN length) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(length, static_cast<SQLLEN>(c.size));
    switch (c.cType) {
      case SQL_C_TYPE_TIMESTAMP: {
        TIMESTAMP_STRUCT t;
        memcpy(&t, b.data(), sizeof t);
        EXPECT_EQ(t.year, 2024);
        EXPECT_EQ(t.second, 6);
        break;
      }
      case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        memcpy(&n, b.data(), sizeof n);
        EXPECT_EQ(n.sign, 1);
        EXPECT_EQ(n.val[0], 125);
        break;
      }
      case SQL_C_LONG: {
        int32_t v;
        memcpy(&v, b.data(), sizeof v);
        EXPECT_EQ(v, 125);
        break;
      }
      default: {
        SQL_INTERVAL_STRUCT iv;
        memcpy(&iv, b.data(), sizeof iv);
        EXPECT_EQ(iv.intval.day_second.day, 5u);
        break;
      }
    }
  }
};

// The buffer really has the full size of the C type; only the length told to the driver is 0 or 1.
// The value must still arrive whole and without a warning.
TEST_P(Base8FixedSizeTest, GetDataAndBoundColumnIgnoreTheBufferLength) {
  const FixedCase& c = GetParam();
  for (SQLLEN bufferLength : {SQLLEN{0}, SQLLEN{1}}) {
    SCOPED_TRACE(bufferLength);
    open(c.sqlType, c.text);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << states();
    std::vector<unsigned char> b(c.size, 0);
    SQLLEN length = -99;
    EXPECT_EQ(stmt->SQLGetData(1, c.cType, b.data(), bufferLength, &length), SQL_SUCCESS) << states();
    checkValue(b, length);
    open(c.sqlType, c.text);
    std::vector<unsigned char> bound(c.size, 0);
    length = -99;
    ASSERT_EQ(stmt->SQLBindCol(1, c.cType, bound.data(), bufferLength, &length), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << states();
    checkValue(bound, length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Types, Base8FixedSizeTest,
    ::testing::Values(FixedCase{"Timestamp", SQL_TYPE_TIMESTAMP, "2024-02-03 04:05:06", SQL_C_TYPE_TIMESTAMP,
                                sizeof(TIMESTAMP_STRUCT)},
                      FixedCase{"Numeric", SQL_DECIMAL, "125", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
                      FixedCase{"Long", SQL_INTEGER, "125", SQL_C_LONG, 4},
                      FixedCase{"Interval", SQL_INTERVAL_DAY, "'5'", SQL_C_INTERVAL_DAY, sizeof(SQL_INTERVAL_STRUCT)}),
    [](const ::testing::TestParamInfo<FixedCase>& i) { return std::string(i.param.name); });

}  // namespace
