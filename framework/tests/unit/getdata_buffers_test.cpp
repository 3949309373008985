// Application buffers of awkward sizes: SQL_C_WCHAR buffers of odd length
// (whole UTF-16 units, a terminator inside, the whole length reported) and
// fixed-size C types, whose buffer length ODBC ignores.
#include <cstring>
#include <string>
#include <vector>

#include "basecvtnum.h"
#include "fetchtest.h"

namespace {
const unsigned char kGuard = 0xEE;

// Units that fit before the terminator in bytes of buffer.
size_t unitsThatFit(SQLLEN bytes) { return bytes < 4 ? 0 : static_cast<size_t>(bytes / 2 - 1); }

std::u16string asciiWide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The long value testdrv_fetch.cpp scripts in the application's code page.
std::string longValue(uint32_t length) {
  std::string out;
  for (uint32_t i = 0; i < length; i++) out += static_cast<char>('a' + i % 26);
  return out;
}

class WideBufferTest : public FetchTest {
 protected:
  // One column of the given kind on one row, fetched.
  void openOne(int16_t type, int32_t kind, const char* text, uint32_t longLength, bool stream,
               int32_t codePage = 0) {
    testDriverControl.statement.result.count = 0;
    dropStatement();
    conn = nullptr;
    TestDriverRowColumn& c = column(type, kind, longLength ? longLength : 40);
    if (text) snprintf(c.text, sizeof c.text, "%s", text);
    c.longLength = longLength;
    c.codePage = codePage;
    testDriverControl.rows.stream = stream;
    if (stream) testDriverControl.connect.capabilities |= capStreamLongData;
    ASSERT_NE(open(1), nullptr);
  }
  // What one piece left in a buffer of bufferLength bytes (guarded past it).
  struct Piece {
    SQLRETURN rc;
    SQLLEN length;
    std::string states;
    std::vector<unsigned char> bytes;
  };
  // Checks the piece: whole units of value from `from`, the terminator
  // inside the buffer, nothing written past it. The units it holds.
  size_t checkPiece(const Piece& p, SQLLEN bufferLength, const std::u16string& value, size_t from, bool last) {
    const size_t remaining = value.size() - from;
    EXPECT_EQ(p.length, static_cast<SQLLEN>(remaining * 2));
    const size_t fit = unitsThatFit(bufferLength);
    const size_t units = last ? remaining : fit;
    if (last) {
      EXPECT_EQ(p.rc, SQL_SUCCESS) << p.states;
      EXPECT_EQ(p.states, "");
      EXPECT_LE(remaining, fit);
    } else {
      EXPECT_EQ(p.rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(p.states.substr(0, 6), "01004w") << p.states;
    }
    std::u16string got(units, u'\0');
    if (units) memcpy(&got[0], p.bytes.data(), units * 2);
    EXPECT_EQ(got, value.substr(from, units));
    if (bufferLength >= 2) {
      EXPECT_EQ(p.bytes[units * 2], 0) << "terminator";
      EXPECT_EQ(p.bytes[units * 2 + 1], 0) << "terminator";
    } else if (bufferLength == 1) {
      EXPECT_EQ(p.bytes[0], 0);
    }
    for (size_t i = static_cast<size_t>(bufferLength); i < p.bytes.size(); i++)
      EXPECT_EQ(p.bytes[i], kGuard) << "written past the buffer at " << i;
    return units;
  }
  Piece getData(SQLLEN bufferLength) {
    Piece p;
    p.bytes.assign(static_cast<size_t>(bufferLength) + 8, kGuard);
    p.length = -99;
    p.rc = stmt->SQLGetData(1, SQL_C_WCHAR, p.bytes.data(), bufferLength, &p.length);
    p.states = recordStates(stmt->errorList);
    return p;
  }
};

// SQLGetData in buffers too small for a unit, and of odd length: nothing
// lost, no half unit, the next piece starts where this one stopped.
TEST_F(WideBufferTest, GetDataCutsWholeUnitsInOddBuffers) {
  // Also the long value the driver scripts for 17 bytes.
  const std::string text = longValue(17);
  // The driver's 34 bytes as UTF-16 text: 17 units.
  const std::string pairs = longValue(34);
  std::u16string wide;
  for (size_t i = 0; i < pairs.size(); i += 2)
    wide += static_cast<char16_t>(static_cast<unsigned char>(pairs[i]) | static_cast<unsigned char>(pairs[i + 1]) << 8);
  struct Case {
    const char* name;
    int32_t kind;
    bool stream;
    int32_t codePage;
  } kinds[] = {{"short text", TD_VALUE_TEXT, false, 0},
               {"long, whole", TD_VALUE_LONG, false, 0},
               {"long, streamed", TD_VALUE_LONG, true, 0},
               {"long UTF-16, whole", TD_VALUE_LONG, false, BASE_CP_UTF16LE},
               {"long UTF-16, streamed", TD_VALUE_LONG, true, BASE_CP_UTF16LE}};
  for (const Case& k : kinds) {
    const std::u16string expected = k.codePage ? wide : asciiWide(text);
    for (SQLLEN bufferLength : {SQLLEN{1}, SQLLEN{2}, SQLLEN{3}, SQLLEN{5}, SQLLEN{7}, SQLLEN{8}}) {
      SCOPED_TRACE(std::string(k.name) + ", buffer " + std::to_string(bufferLength));
      const bool isLong = k.kind == TD_VALUE_LONG;
      openOne(isLong ? SQL_LONGVARCHAR : SQL_VARCHAR, k.kind, text.c_str(),
              isLong ? static_cast<uint32_t>(expected.size() * (k.codePage ? 2 : 1)) : 0, k.stream, k.codePage);
      testDriverControl.rows.streamCalls = 0;
      ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
      size_t from = 0;
      if (unitsThatFit(bufferLength) == 0) {
        // Nothing fits: the value is all still there for a larger buffer.
        const Piece p = getData(bufferLength);
        if (k.stream && p.length == SQL_NO_TOTAL) {
          EXPECT_EQ(p.rc, SQL_SUCCESS_WITH_INFO);
        } else {
          checkPiece(p, bufferLength, expected, 0, false);
        }
        checkPiece(getData(64), 64, expected, 0, true);
        continue;
      }
      for (int guard = 0; guard < 40; guard++) {
        const size_t remaining = expected.size() - from;
        const bool last = remaining <= unitsThatFit(bufferLength);
        const Piece p = getData(bufferLength);
        if (k.stream && p.length == SQL_NO_TOTAL) {
          // A streamed piece may not know what is left; its text must hold.
          Piece known = p;
          known.length = static_cast<SQLLEN>(remaining * 2);
          from += checkPiece(known, bufferLength, expected, from, last);
        } else {
          from += checkPiece(p, bufferLength, expected, from, last);
        }
        if (last || ::testing::Test::HasFailure()) break;
      }
      EXPECT_EQ(from, expected.size());
      EXPECT_EQ(testDriverControl.rows.streamCalls, k.stream ? 1u : 0u);
      const Piece end = getData(bufferLength);
      EXPECT_EQ(end.rc, SQL_NO_DATA);
      EXPECT_EQ(end.length, 0);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Bound SQL_C_WCHAR columns in odd buffers.
TEST_F(WideBufferTest, BoundColumnCutsWholeUnitsInOddBuffers) {
  for (SQLLEN bufferLength : {SQLLEN{1}, SQLLEN{2}, SQLLEN{3}, SQLLEN{5}, SQLLEN{7}, SQLLEN{8}}) {
    SCOPED_TRACE(bufferLength);
    openOne(SQL_VARCHAR, TD_VALUE_TEXT, "abcdefghij", 0, false);
    Piece p;
    p.bytes.assign(static_cast<size_t>(bufferLength) + 8, kGuard);
    p.length = -99;
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_WCHAR, p.bytes.data(), bufferLength, &p.length), SQL_SUCCESS);
    p.rc = stmt->SQLFetch();
    p.states = recordStates(stmt->errorList);
    checkPiece(p, bufferLength, u"abcdefghij", 0, false);
    if (::testing::Test::HasFailure()) return;
  }
}

// A number as text whose fraction is cut in an odd buffer: the terminator
// is a whole unit inside the buffer, and the cut is reported.
TEST_F(WideBufferTest, NumberTextInAnOddBuffer) {
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "bound" : "get data");
    openOne(SQL_DOUBLE, TD_VALUE_DOUBLE, nullptr, 0, false);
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
    EXPECT_EQ(recordStates(stmt->errorList).substr(0, 6), "01004w");
    // 1.5: the driver's value of row 1.
    EXPECT_EQ(length, 6);
    size_t end = 0;
    while (end + 1 < 7 && (b[end] || b[end + 1])) end += 2;
    EXPECT_LE(end, 4u) << "no terminator unit inside the buffer";
    for (size_t i = 7; i < b.size(); i++) EXPECT_EQ(b[i], kGuard) << i;
  }
}

// The other calls whose UTF-16 text goes through the same output.
TEST_F(WideBufferTest, InfoAndColumnNamesCutWholeUnitsInOddBuffers) {
  column(SQL_INTEGER, TD_VALUE_INTEGER);
  snprintf(testDriverControl.statement.result.columns[0].name, sizeof testDriverControl.statement.result.columns[0].name,
           "COLUMNNAME");
  ASSERT_NE(open(1), nullptr);
  for (SQLLEN bufferLength : {SQLLEN{1}, SQLLEN{3}, SQLLEN{5}, SQLLEN{7}}) {
    SCOPED_TRACE(bufferLength);
    Piece info;
    info.bytes.assign(static_cast<size_t>(bufferLength) + 8, kGuard);
    SQLSMALLINT length = -99;
    info.rc = conn->SQLGetInfoW(SQL_DRIVER_ODBC_VER, info.bytes.data(), static_cast<SQLSMALLINT>(bufferLength),
                                &length);
    info.length = length;
    info.states = recordStates(conn->errorList);
    checkPiece(info, bufferLength, u"03.52", 0, false);
    Piece name;
    name.bytes.assign(static_cast<size_t>(bufferLength) + 8, kGuard);
    length = -99;
    name.rc = stmt->SQLColAttributeW(1, SQL_DESC_NAME, name.bytes.data(), static_cast<SQLSMALLINT>(bufferLength),
                                     &length, nullptr);
    name.length = length;
    name.states = recordStates(stmt->errorList);
    checkPiece(name, bufferLength, u"COLUMNNAME", 0, false);
    if (::testing::Test::HasFailure()) return;
  }
}

// ---- fixed-size C types ----

struct FixedCase {
  const char* name;
  int16_t sqlType;
  int32_t kind;
  const char* text;
  SQLSMALLINT cType;
  size_t size;
  // The first bytes the structure must hold (null: not checked).
  std::vector<unsigned char> (*expected)();
};

void PrintTo(const FixedCase& c, std::ostream* os) { *os << c.name; }

template <typename T>
std::vector<unsigned char> bytesOf(const T& v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  return std::vector<unsigned char>(p, p + sizeof v);
}
std::vector<unsigned char> timestamp() {
  TIMESTAMP_STRUCT t = {};
  t.year = 2024;
  t.month = 2;
  t.day = 3;
  t.hour = 4;
  t.minute = 5;
  t.second = 6;
  return bytesOf(t);
}
std::vector<unsigned char> date() {
  DATE_STRUCT d = {2024, 2, 3};
  return bytesOf(d);
}
std::vector<unsigned char> time() {
  TIME_STRUCT t = {4, 5, 6};
  return bytesOf(t);
}
std::vector<unsigned char> numeric() {
  SQL_NUMERIC_STRUCT n = {};
  n.precision = 3;
  n.scale = 0;
  n.sign = 1;
  n.val[0] = 125;
  return bytesOf(n);
}
std::vector<unsigned char> slong() { return bytesOf(int32_t{13}); }
std::vector<unsigned char> sbigint() { return bytesOf(int64_t{13}); }
std::vector<unsigned char> dbl() { return bytesOf(double{13}); }
std::vector<unsigned char> guid() {
  SQLGUID g = {0x12345678, 0x9ABC, 0xDEF0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  return bytesOf(g);
}

const FixedCase kFixedCases[] = {
    {"timestamp", SQL_TYPE_TIMESTAMP, TD_VALUE_TEXT, "2024-02-03 04:05:06", SQL_C_TYPE_TIMESTAMP,
     sizeof(TIMESTAMP_STRUCT), timestamp},
    {"date", SQL_TYPE_DATE, TD_VALUE_TEXT, "2024-02-03", SQL_C_TYPE_DATE, sizeof(DATE_STRUCT), date},
    {"time", SQL_TYPE_TIME, TD_VALUE_TEXT, "04:05:06", SQL_C_TYPE_TIME, sizeof(TIME_STRUCT), time},
    {"numeric", SQL_DECIMAL, TD_VALUE_TEXT, "125", SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT), numeric},
    {"guid", SQL_GUID, TD_VALUE_TEXT, "12345678-9ABC-DEF0-0123-456789ABCDEF", SQL_C_GUID, sizeof(SQLGUID), guid},
    {"interval", SQL_INTERVAL_DAY, TD_VALUE_TEXT, "'5'", SQL_C_INTERVAL_DAY, sizeof(SQL_INTERVAL_STRUCT), nullptr},
    {"long", SQL_INTEGER, TD_VALUE_INTEGER, nullptr, SQL_C_LONG, 4, slong},
    {"bigint", SQL_INTEGER, TD_VALUE_INTEGER, nullptr, SQL_C_SBIGINT, 8, sbigint},
    {"double", SQL_INTEGER, TD_VALUE_INTEGER, nullptr, SQL_C_DOUBLE, 8, dbl},
};

class FixedSizeTest : public FetchTest, public ::testing::WithParamInterface<FixedCase> {
 protected:
  void openFixed() {
    const FixedCase& c = GetParam();
    TestDriverRowColumn& v = column(c.sqlType, c.kind, c.sqlType == SQL_DECIMAL ? 10 : 40);
    if (c.text) snprintf(v.text, sizeof v.text, "%s", c.text);
    v.number = 13;
    ASSERT_NE(open(3), nullptr);
  }
  // Every row reads the same value.
  void nextRow() {
    testDriverControl.rows.columns[0].number--;
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << recordStates(stmt->errorList);
  }
  // The structure written whole into a buffer of exactly its size.
  void checkValue(const std::vector<unsigned char>& buffer, SQLLEN length, bool bound) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(length, static_cast<SQLLEN>(c.size));
    if (c.expected) {
      std::vector<unsigned char> want = c.expected();
      ASSERT_EQ(want.size(), c.size);
      // A bound numeric takes the ARD's precision.
      if (bound && c.cType == SQL_C_NUMERIC) {
        EXPECT_GE(buffer[0], 3);
        want[0] = buffer[0];
      }
      EXPECT_EQ(buffer, want);
    } else {
      const auto* iv = reinterpret_cast<const SQL_INTERVAL_STRUCT*>(buffer.data());
      EXPECT_EQ(iv->interval_type, SQL_IS_DAY);
      EXPECT_EQ(iv->intval.day_second.day, 5u);
    }
  }
};

TEST_P(FixedSizeTest, GetDataIgnoresTheBufferLength) {
  const FixedCase& c = GetParam();
  openFixed();
  for (SQLLEN bufferLength : {SQLLEN{0}, SQLLEN{1}}) {
    SCOPED_TRACE(bufferLength);
    nextRow();
    std::vector<unsigned char> buffer(c.size, 0);
    SQLLEN length = -99;
    EXPECT_EQ(stmt->SQLGetData(1, c.cType, buffer.data(), bufferLength, &length), SQL_SUCCESS)
        << recordStates(stmt->errorList);
    checkValue(buffer, length, false);
  }
  // No buffer at all: the size alone, nothing written anywhere.
  nextRow();
  SQLLEN length = -99;
  EXPECT_EQ(stmt->SQLGetData(1, c.cType, nullptr, 0, &length), SQL_SUCCESS) << recordStates(stmt->errorList);
  EXPECT_EQ(length, static_cast<SQLLEN>(c.size));
}

TEST_P(FixedSizeTest, BoundColumnIgnoresTheBufferLength) {
  const FixedCase& c = GetParam();
  openFixed();
  for (SQLLEN bufferLength : {SQLLEN{0}, SQLLEN{1}}) {
    SCOPED_TRACE(bufferLength);
    std::vector<unsigned char> buffer(c.size, 0);
    SQLLEN length = -99;
    ASSERT_EQ(stmt->SQLBindCol(1, c.cType, buffer.data(), bufferLength, &length), SQL_SUCCESS);
    nextRow();
    checkValue(buffer, length, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, FixedSizeTest, ::testing::ValuesIn(kFixedCases),
                         [](const ::testing::TestParamInfo<FixedCase>& i) { return std::string(i.param.name); });

// A column-wise array of SQL_NUMERIC_STRUCT bound with length 0 steps by
// the structure's size.
TEST_F(FetchTest, BoundNumericArrayStepsByTheStructure) {
  TestDriverRowColumn& v = column(SQL_INTEGER, TD_VALUE_INTEGER);
  v.number = 100;
  ASSERT_NE(open(2), nullptr);
  rowset(2);
  SQL_NUMERIC_STRUCT values[2];
  memset(values, 0, sizeof values);
  SQLLEN lengths[2] = {-99, -99};
  ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_NUMERIC, values, 0, lengths), SQL_SUCCESS);
  ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << recordStates(stmt->errorList);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lengths[i], static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT)));
    EXPECT_EQ(values[i].sign, 1);
    EXPECT_EQ(values[i].val[0], 101 + i);
  }
}

}  // namespace
