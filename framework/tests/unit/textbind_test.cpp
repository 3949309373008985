// Literal parameters of a driver without parameters of its own: each value
// replaces its marker in the derived text, quoted, spaced or through the
// connection's literal hook, and a value can never reshape the statement.
#include <cstring>
#include <string>
#include <vector>

#include "basedesc.h"
#include "paramfixture.h"

namespace {

// A test prepares a statement, binds its parameters, passes the values to textualBindParam in
// marker order starting with 1, and then calls finished() to read the text. Parameter 1 opens the
// text of a row and later parameters continue it.
class TextBindTest : public ScriptedStmtTest {
 protected:
  void SetUp() override {
    ScriptedStmtTest::SetUp();
    // The record of literal hook calls is global, so calls from an earlier test would spoil the
    // counts if it were not reset.
    testDriverResetEscapes();
  }
  // A prepared statement of a driver that takes its values as text.
  TestStatement* prepared(const char* sql) {
    TestStatement* s = scripted();
    if (!s) return nullptr;
    // Has to be cleared before the prepare, which then keeps the SQL text that the values are put
    // into.
    s->connection->capabilities &= ~static_cast<uint64_t>(capNativeParams);
    EXPECT_EQ(prepare(s, sql), SQL_SUCCESS) << recordStates(s->errorList);
    EXPECT_NE(s->sqlText, nullptr);
    return s;
  }
  static void bind(TestStatement* s, uint16_t n, int16_t cType, int16_t sqlType, SQLULEN size, int16_t digits) {
    // Only supplies an address for the binding. The values under test are passed straight to
    // textualBindParam.
    static char buffer[8];
    EXPECT_EQ(s->SQLBindParameter(n, SQL_PARAM_INPUT, cType, sqlType, size, digits, buffer, 0, nullptr),
              SQL_SUCCESS)
        << recordStates(s->errorList);
  }
  // The row's text once its bindings are done, as the execution sees it.
  static std::string finished(TestStatement* s) {
    // The derived text belongs to the statement and can still be read after the execution object
    // is gone. The pointer is set to null so that the object is not deleted twice and the next row
    // can start.
    delete s->executionObject;
    s->executionObject = nullptr;
    std::string out;
    // Each unit is cut down to one char, which is enough because the tests use plain ASCII
    // statements and values.
    for (ZUSIZE_T i = 0; i < s->derivedText.length; i++) out += static_cast<char>(s->derivedText.data[i]);
    return out;
  }
};

struct TextCase {
  const char* name;
  bool odbc2;
  int16_t cType;
  int16_t sqlType;
  SQLULEN size;
  int16_t digits;
  std::string value;  // bytes as the application gives them
  SQLLEN length;      // -1 NULL, -3 from the bytes' length
  int rc;
  const char* errors;  // ODBC numbers posted
  std::string text;    // the derived text ("" when refused)
  int32_t escapeKind;  // -1: the literal hook not called
  const char* escapeArgument;
};

// Builds UTF-16 with the low byte first by adding a zero byte to each character, so it works for
// ASCII only. "abcd" becomes eight bytes, with no terminator counted.
std::string wide(const char* ascii) {
  std::string out;
  for (; *ascii; ascii++) out += std::string(1, *ascii) + std::string(1, '\0');
  return out;
}

const char kBefore[] = "SELECT a FROM t WHERE a = ";
std::string around(const char* value) { return std::string(kBefore) + value + " ORDER BY a"; }
std::string around(const std::string& value) { return around(value.c_str()); }

class TextTable : public TextBindTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextTable, OneMarker) {
  const TextCase& k = GetParam();
  TestStatement* s = prepared("SELECT a FROM t WHERE a = ? ORDER BY a");
  ASSERT_NE(s, nullptr);
  s->connection->env->odbc2Behaviour = k.odbc2 ? 1 : 0;
  bind(s, 1, k.cType, k.sqlType, k.size, k.digits);
  // The byte length is worked out here because wide and binary values may contain zero bytes, so a
  // search for a terminator would stop too early.
  const SQLLEN length = k.length == SQL_NTS ? static_cast<SQLLEN>(k.value.size()) : k.length;
  EXPECT_EQ(s->textualBindParam(1, k.value.data(), length), k.rc);
  EXPECT_EQ(odbcNumbers(errors()), k.errors) << recordStates(errors());
  const std::string text = finished(s);
  // An empty expected text means that the text is not compared, as for the refused cases.
  if (!k.text.empty()) {
    EXPECT_EQ(text, k.text);
  }
  // For a refused value such as "1 OR 1=1", no part of the condition may have reached the
  // statement text.
  if (k.rc) {
    EXPECT_EQ(text.find("1="), std::string::npos) << text;
  }
  if (k.escapeKind < 0) {
    // The hook must stay untouched for quoted strings, numbers and NULL. Where it is expected, it
    // is called exactly once, with wide text that is already in its final form.
    EXPECT_EQ(testDriverControl.escapes.callCount, 0);
  } else {
    ASSERT_EQ(testDriverControl.escapes.callCount, 1);
    EXPECT_EQ(testDriverControl.escapes.calls[0].kind, k.escapeKind);
    EXPECT_EQ(testDriverControl.escapes.calls[0].wide, 1);
    EXPECT_STREQ(testDriverControl.escapes.calls[0].argument, k.escapeArgument);
  }
}


const TextCase kTextCases[] = {
    {"DateTextInjectionRefused", false, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2001-01-01') OR ('1'='1", SQL_NTS, 1,
     "41", "", -1, ""},
    {"DateTextBecomesCanonical", false, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2001-02-03 OR 1=1", SQL_NTS, 0, "",
     around("2001-02-03"), 1, "2001-02-03"},
    {"DateTextThroughHook", false, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, "2001-02-03", SQL_NTS, 0, "", around("2001-02-03"), 1,
     "2001-02-03"},
    {"TimestampThroughHook", false, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, 19, 0, "2001-02-03 04:05:06", SQL_NTS, 0, "",
     around("2001-02-03 04:05:06"), 2, "2001-02-03 04:05:06"},
    {"QuoteDoubled", false, SQL_C_CHAR, SQL_VARCHAR, 20, 0, "it's", SQL_NTS, 0, "", around("'it''s'"), -1, ""},
    {"NullValue", false, SQL_C_CHAR, SQL_VARCHAR, 20, 0, "x", SQL_NULL_DATA, 0, "", around("NULL"), -1, ""},
    {"IntegerSpaced", false, SQL_C_CHAR, SQL_INTEGER, 0, 0, "42", SQL_NTS, 0, "", around(" 42 "), -1, ""},
    {"IntegerTextThatIsNoNumber", false, SQL_C_CHAR, SQL_INTEGER, 0, 0, "1 OR 1=1", SQL_NTS, 1, "41", "", -1, ""},
    {"ShortFloatKept", false, SQL_C_CHAR, SQL_FLOAT, 15, 0, "1.5", SQL_NTS, 0, "", around(" 1.5 "), -1, ""},
    {"LongFloatGetsExponent", false, SQL_C_CHAR, SQL_DOUBLE, 15, 0, "1.2345678901", SQL_NTS, 0, "", around(" 1.2345678901E0 "), -1, ""},
    {"BinaryThroughHook", false, SQL_C_BINARY, SQL_VARBINARY, 4, 0, std::string("\xAB\x01", 2), 2, 0, "", around("AB01"), 21,
     "AB01"},
    {"WideKeptAsItIs", false, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, wide("o'k"), SQL_NTS, 0, "", around("'o''k'"), -1, ""},
    {"WideTooLongOdbc3", false, SQL_C_WCHAR, SQL_WVARCHAR, 3, 0, wide("abcd"), SQL_NTS, 1, "32", "", -1, ""},
    {"WideTooLongOdbc2Cut", true, SQL_C_WCHAR, SQL_WVARCHAR, 3, 0, wide("abcd"), SQL_NTS, 0, "4", around("'abc'"), -1, ""},
    {"IntervalRefused", false, SQL_C_CHAR, SQL_INTERVAL_DAY, 2, 0, "5", SQL_NTS, 1, "17", "", -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Values, TextTable, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

TEST_F(TextBindTest, EveryMarkerInOrder) {
  // The second question mark stands inside a literal and is no marker, so the statement has three
  // parameters, not four.
  TestStatement* s = prepared("INSERT INTO t VALUES (?, '?', ?, ?)");
  ASSERT_NE(s, nullptr);
  bind(s, 1, SQL_C_CHAR, SQL_INTEGER, 0, 0);
  bind(s, 2, SQL_C_CHAR, SQL_VARCHAR, 10, 0);
  bind(s, 3, SQL_C_CHAR, SQL_VARCHAR, 10, 0);
  EXPECT_EQ(s->textualBindParam(1, "7", 1), 0);
  // The value itself contains a question mark. It must not be taken for a marker when parameter 3
  // is placed after it.
  EXPECT_EQ(s->textualBindParam(2, "a?", 2), 0);
  EXPECT_EQ(s->textualBindParam(3, "", SQL_NULL_DATA), 0);
  // The blanks around 7 come from the number, and the literal '?' is carried over unchanged.
  EXPECT_EQ(finished(s), "INSERT INTO t VALUES ( 7 , '?', 'a?', NULL)");
  // A second row starts a new text from the saved scan.
  EXPECT_EQ(s->textualBindParam(1, "8", 1), 0);
  EXPECT_EQ(s->textualBindParam(2, "b", 1), 0);
  EXPECT_EQ(s->textualBindParam(3, "c", 1), 0);
  EXPECT_EQ(finished(s), "INSERT INTO t VALUES ( 8 , '?', 'b', 'c')");
  EXPECT_EQ(odbcNumbers(errors()), "");
}

// Values around the 1024-byte work buffer and beyond half of it.
TEST_F(TextBindTest, LongValues) {
  for (size_t n : {size_t(100), size_t(500), size_t(511), size_t(512), size_t(513), size_t(700), size_t(3000)}) {
    TestStatement* s = prepared("SELECT a FROM t WHERE a = ? ORDER BY a");
    ASSERT_NE(s, nullptr);
    bind(s, 1, SQL_C_CHAR, SQL_VARCHAR, 4000, 0);
    std::string v(n, 'x');
    // A quote in the middle has to be doubled, so the finished literal is three characters longer
    // than the value: n = 100 gives 103, counting the two outer quotes.
    v[n / 2] = '\'';
    EXPECT_EQ(s->textualBindParam(1, v.data(), static_cast<SQLLEN>(n)), 0) << n << recordStates(errors());
    std::string quoted = "'" + v.substr(0, n / 2) + "''" + v.substr(n / 2 + 1) + "'";
    EXPECT_EQ(finished(s), around(quoted.c_str())) << n;
  }
  TestStatement* s = prepared("SELECT a FROM t WHERE a = ? ORDER BY a");
  ASSERT_NE(s, nullptr);
  bind(s, 1, SQL_C_BINARY, SQL_VARBINARY, 1000, 0);
  // 600 bytes make 1200 hex digits, more than the work buffer holds, and they must still reach the
  // hook in a single call.
  std::string bytes(600, '\x5A');
  EXPECT_EQ(s->textualBindParam(1, bytes.data(), static_cast<SQLLEN>(bytes.size())), 0) << recordStates(errors());
  ASSERT_EQ(testDriverControl.escapes.callCount, 1);
  EXPECT_EQ(testDriverControl.escapes.calls[0].kind, 21);
  std::string hex;
  for (int i = 0; i < 600; i++) hex += "5A";
  EXPECT_EQ(finished(s), around(hex));
}

// The conversion runs in UTF-16 with the compile capability on; both are
// given back, also when the value is refused.
TEST_F(TextBindTest, ConversionSettingsRestored) {
  // The first date is valid and the second has month 13, so both the normal way out and the
  // refusal are covered.
  for (const char* value : {"2001-02-03", "2001-13-45"}) {
    TestStatement* s = prepared("SELECT a FROM t WHERE a = ? ORDER BY a");
    ASSERT_NE(s, nullptr);
    bind(s, 1, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0);
    BaseIPDRecord* p = s->ipd->ipdRecord(1);
    // Page and capability are set to values the conversion does not work with, so a setting that
    // was not given back would show.
    p->codePage = 1208;
    s->connection->driverFlags &= static_cast<uint8_t>(~BASE_CAP_UNICODE_COMPILE);
    // The result is ignored on purpose, since only the restored settings matter here.
    s->textualBindParam(1, value, static_cast<SQLLEN>(strlen(value)));
    EXPECT_EQ(p->codePage, 1208) << value;
    EXPECT_FALSE(s->connection->hasCap(capUnicodeCompile)) << value;
    // Called for its cleanup: it deletes the execution object before the next round.
    finished(s);
  }
}

TEST_F(TextBindTest, LaterParameterWithoutRowStartRefused) {
  TestStatement* s = prepared("SELECT a FROM t WHERE a = ? AND b = ?");
  ASSERT_NE(s, nullptr);
  // Both parameters are bound, so the error below can only come from the missing start of the row
  // and not from a missing binding.
  bind(s, 1, SQL_C_CHAR, SQL_INTEGER, 0, 0);
  bind(s, 2, SQL_C_CHAR, SQL_INTEGER, 0, 0);
  // Parameter 2 before a row's parameter 1 has no text to continue.
  EXPECT_EQ(s->textualBindParam(2, "1", 1), 1);
  EXPECT_EQ(odbcNumbers(errors()), "60");
}

}  // namespace
