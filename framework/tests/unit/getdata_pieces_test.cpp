// Text made by a conversion (numbers, floating point, dates and times) read
// in small pieces: each call gives the next piece, the pieces join to the
// whole text, and the call after the last answers SQL_NO_DATA. A null
// buffer of length 0 asks for the length and copies nothing.
#include <cstring>
#include <string>
#include <vector>

#include "basecvtnum.h"
#include "fetchtest.h"

namespace {
struct Value {
  const char* name;
  int16_t sqlType;
  int16_t precision;
  int16_t scale;
  InternalType type;
  std::string bytes;
  // Buffer length (SQL_C_CHAR, SQL_C_WCHAR) below which the first piece is
  // refused with 22003: dates and times by their rule, numbers when the
  // integer digits (or a digit and the exponent) do not fit; 0: never.
  SQLLEN minimum[2];
};

template <typename T>
std::string bytesOf(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string packed(const char* text, int16_t precision, int16_t scale) {
  unsigned char out[32] = {};
  unsigned long n = 0;
  EXPECT_EQ(BaseConvertNum(IT_CHAR, 106, text, static_cast<long>(strlen(text)), IT_PACKED_DECIMAL, 0, out, &n,
                           static_cast<unsigned long>(precision), scale, BASE_TRUNC_WARN, 0),
            0);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::vector<Value> values() {
  TIMESTAMP_STRUCT ts = {2021, 2, 3, 4, 5, 6, 123456789};
  DATE_STRUCT date = {1999, 12, 31};
  TIME_STRUCT time = {23, 59, 58};
  return {
      {"decimal", SQL_DECIMAL, 10, 2, IT_PACKED_DECIMAL, packed("12345.67", 10, 2), {6, 12}},
      {"long negative decimal", SQL_NUMERIC, 30, 9, IT_PACKED_DECIMAL,
       packed("-123456789012345678.123456789", 30, 9), {20, 40}},
      {"double", SQL_DOUBLE, 15, 0, IT_DOUBLE, bytesOf(1234.5678901), {4, 8}},
      {"small double", SQL_DOUBLE, 15, 0, IT_DOUBLE, bytesOf(-0.000123), {6, 12}},
      {"third", SQL_FLOAT, 15, 0, IT_DOUBLE, bytesOf(1.0 / 3), {0, 0}},
      {"real", SQL_REAL, 7, 0, IT_REAL, bytesOf(3.14159f), {2, 4}},
      {"timestamp", SQL_TYPE_TIMESTAMP, 29, 9, IT_TIMESTAMP, bytesOf(ts), {20, 40}},
      {"timestamp with time zone as text", SQL_TYPE_TIMESTAMP, 35, 6, IT_CHAR,
       "2021-02-03 04:05:06.123456 +02:00", {20, 40}},
      {"date", SQL_TYPE_DATE, 10, 0, IT_DATE, bytesOf(date), {11, 22}},
      {"time", SQL_TYPE_TIME, 8, 0, IT_TIME, bytesOf(time), {9, 18}},
  };
}

// What a run of SQLGetData calls gave.
struct Reading {
  std::u16string text;
  size_t calls = 0;
  bool ended = false;
  std::string failure;
};
}  // namespace

class GetDataPiecesTest : public FetchTest {
 protected:
  void openValue(const Value& v) {
    testDriverControl.statement.result.count = 0;
    dropStatement();
    conn = nullptr;
    TestDriverRowColumn& c = column(v.sqlType, TD_VALUE_RAW, v.precision);
    testDriverControl.statement.result.columns[0].scale = v.scale;
    ASSERT_LE(v.bytes.size(), sizeof c.text);
    memcpy(c.text, v.bytes.data(), v.bytes.size());
    c.rawType = v.type;
    c.rawLength = static_cast<uint32_t>(v.bytes.size());
    ASSERT_NE(open(1), nullptr);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
  }
  // Reads column 1 as cType: the first call with a buffer of first bytes,
  // every later one with rest bytes, until SQL_NO_DATA.
  Reading read(int16_t cType, SQLLEN first, SQLLEN rest) {
    Reading r;
    const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
    SQLLEN remaining = -1;
    for (; r.calls < 200; r.calls++) {
      const SQLLEN size = r.calls ? rest : first;
      std::vector<unsigned char> b(static_cast<size_t>(size) + 2, 0xEE);
      SQLLEN length = -99;
      const SQLRETURN rc = stmt->SQLGetData(1, cType, b.data(), size, &length);
      if (rc == SQL_NO_DATA) {
        r.ended = true;
        if (length != 0) r.failure = "SQL_NO_DATA without length 0";
        return r;
      }
      if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
        r.failure = "call " + std::to_string(r.calls) + ": " + codes();
        return r;
      }
      if (remaining >= 0 && length != remaining) {
        r.failure = "call " + std::to_string(r.calls) + " reports " + std::to_string(length) + ", " +
                    std::to_string(remaining) + " remain";
        return r;
      }
      size_t units = 0;
      while ((units + 1) * unit <= static_cast<size_t>(size) &&
             (b[units * unit] || (unit == 2 && b[units * unit + 1])))
        units++;
      for (size_t i = 0; i < units; i++)
        r.text += unit == 2 ? static_cast<char16_t>(b[2 * i] | b[2 * i + 1] << 8) : static_cast<char16_t>(b[i]);
      const bool cut = rc == SQL_SUCCESS_WITH_INFO;
      if (cut && codes() != "4") r.failure = "warning " + codes();
      if (!cut && static_cast<SQLLEN>(units * unit) != length) r.failure = "last piece shorter than its length";
      if (b[static_cast<size_t>(size)] != 0xEE) r.failure = "written past the buffer";
      if (!r.failure.empty()) return r;
      remaining = length - static_cast<SQLLEN>(units * unit);
    }
    return r;
  }
};

TEST_F(GetDataPiecesTest, PiecesJoinToTheWholeTextAndEnd) {
  for (const Value& v : values()) {
    for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
      const SQLLEN unit = cType == SQL_C_WCHAR ? 2 : 1;
      openValue(v);
      Reading whole = read(cType, 200, 200);
      ASSERT_TRUE(whole.ended) << v.name << " " << whole.failure;
      ASSERT_EQ(whole.calls, 1u) << v.name;
      // A null buffer asks for the length only.
      openValue(v);
      SQLLEN length = -99;
      const SQLRETURN asked = stmt->SQLGetData(1, cType, nullptr, 0, &length);
      EXPECT_TRUE(asked == SQL_SUCCESS || asked == SQL_SUCCESS_WITH_INFO) << v.name << " " << codes();
      EXPECT_EQ(length, static_cast<SQLLEN>(whole.text.size()) * unit) << v.name;
      // Room for 1, 5 and 8 bytes of text beside the terminator (whole
      // UTF-16 units: 2, 4 and 8).
      for (SQLLEN piece : {1, 5, 8}) {
        const SQLLEN rest = unit == 2 ? (piece < 2 ? 2 : piece & ~1) + 2 : piece + 1;
        const SQLLEN minimum = v.minimum[unit - 1];
        const SQLLEN first = rest < minimum ? minimum : rest;
        SCOPED_TRACE(std::string(v.name) + (cType == SQL_C_WCHAR ? " wide" : "") + " piece " +
                     std::to_string(piece));
        openValue(v);
        Reading r = read(cType, first, rest);
        EXPECT_TRUE(r.ended) << r.failure << " after " << r.calls << " calls";
        EXPECT_EQ(r.text, whole.text);
        if (static_cast<SQLLEN>(whole.text.size()) * unit >= first) {
          EXPECT_GT(r.calls, 1u);
        }
        // SQL_NO_DATA stays.
        char b[16];
        SQLLEN length = -99;
        EXPECT_EQ(stmt->SQLGetData(1, cType, b, sizeof b, &length), SQL_NO_DATA);
      }
    }
  }
}

// Below its minimum the first piece is refused; the refusal delivers
// nothing, so the value still reads whole.
TEST_F(GetDataPiecesTest, FirstPieceBelowItsMinimumIsRefused) {
  for (const Value& v : values()) {
    for (int16_t cType : {SQL_C_CHAR, SQL_C_WCHAR}) {
      SCOPED_TRACE(std::string(v.name) + (cType == SQL_C_WCHAR ? " wide" : ""));
      openValue(v);
      char b[200];
      SQLLEN length = -99;
      const SQLLEN minimum = v.minimum[cType == SQL_C_WCHAR ? 1 : 0];
      if (!minimum) continue;
      EXPECT_EQ(stmt->SQLGetData(1, cType, b, minimum - 1, &length), SQL_ERROR);
      EXPECT_EQ(codes(), "34");
      Reading r = read(cType, minimum, sizeof b);
      EXPECT_TRUE(r.ended) << r.failure;
    }
  }
}

// A null buffer of length 0 asks for the length: nothing is copied (no null
// pointer reaches a copy), and the value is still read whole afterwards.
TEST_F(GetDataPiecesTest, NullBufferAsksForTheLength) {
  struct Case {
    const char* name;
    int16_t sqlType;
    int16_t cType;
    int32_t codePage;
    bool stream;
  } cases[] = {{"text", SQL_LONGVARCHAR, SQL_C_CHAR, 0, true},
               {"text as wide", SQL_LONGVARCHAR, SQL_C_WCHAR, 0, true},
               {"UTF-8 as wide", SQL_LONGVARCHAR, SQL_C_WCHAR, 106, true},
               {"bytes", SQL_LONGVARBINARY, SQL_C_BINARY, 0, true},
               {"text delivered whole", SQL_LONGVARCHAR, SQL_C_CHAR, 0, false},
               {"number", SQL_DOUBLE, SQL_C_CHAR, 0, false},
               {"number as wide", SQL_DOUBLE, SQL_C_WCHAR, 0, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    testDriverControl.statement.result.count = 0;
    dropStatement();
    conn = nullptr;
    const bool isLong = k.sqlType != SQL_DOUBLE;
    TestDriverRowColumn& c = column(k.sqlType, isLong ? TD_VALUE_LONG : TD_VALUE_DOUBLE, isLong ? 300 : 15);
    c.longLength = 300;
    c.codePage = k.codePage;
    testDriverControl.rows.stream = k.stream;
    if (k.stream) testDriverControl.connect.capabilities |= capStreamLongData;
    ASSERT_NE(open(1), nullptr);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
    std::vector<unsigned char> whole(2000);
    SQLLEN wholeLength = -99;
    ASSERT_EQ(stmt->SQLGetData(1, k.cType, whole.data(), 2000, &wholeLength), SQL_SUCCESS) << codes();
    dropStatement();
    ASSERT_NE(open(1), nullptr);
    ASSERT_EQ(stmt->SQLFetch(), SQL_SUCCESS) << codes();
    SQLLEN length = -99;
    const SQLRETURN rc = stmt->SQLGetData(1, k.cType, nullptr, 0, &length);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << codes();
    EXPECT_TRUE(length == wholeLength || length == SQL_NO_TOTAL) << length;
    std::vector<unsigned char> b(2000);
    ASSERT_EQ(stmt->SQLGetData(1, k.cType, b.data(), 2000, &length), SQL_SUCCESS) << codes();
    EXPECT_EQ(length, wholeLength);
    EXPECT_EQ(b, whole);
  }
}
