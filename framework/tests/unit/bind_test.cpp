// Binding result columns, counting and describing them, their attributes,
// and the size helpers the catalog results share.
#include <functional>

#include "basediag.h"
#include "describetest.h"

namespace {

using BindTest = DescribeTest;

// The descriptor's count and highestBoundColumn move differently. Binding 5 and then 2 leaves both
// at 5; unbinding 5 drops the highest to 2, and unbinding 2 drops it to 0, while the count stays
// at 5 because the records remain.
TEST_F(BindTest, BindingGrowsTheArdAndUnbindingFallsBackToTheNextBoundColumn) {
  char a[8], b[8];
  SQLLEN ind = 0;
  ASSERT_EQ(stmt->currentARD->getCount(), 0);
  ASSERT_EQ(stmt->SQLBindCol(5, SQL_C_CHAR, a, sizeof a, &ind), SQL_SUCCESS);
  EXPECT_EQ(stmt->currentARD->getCount(), 5);
  EXPECT_EQ(stmt->highestBoundColumn, 5);
  EXPECT_TRUE(stmt->stmtFlags & BaseStatement::BindingsChanged);
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, b, sizeof b, &ind), SQL_SUCCESS);
  EXPECT_EQ(stmt->highestBoundColumn, 5);
  // A null data pointer is the request to unbind. The record stays in the descriptor with a null
  // dataPtr, so code walking the records has to test the pointer and not just the count.
  ASSERT_EQ(stmt->SQLBindCol(5, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(stmt->highestBoundColumn, 2);
  EXPECT_EQ(stmt->currentARD->record(5)->dataPtr, nullptr);
  ASSERT_EQ(stmt->SQLBindCol(2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(stmt->highestBoundColumn, 0);
  EXPECT_EQ(stmt->currentARD->getCount(), 5);
}

// One binding and what its record must hold afterwards: the fields up to bufferLength are the
// input, the last three the expected type, octet length and interval code.
struct BindCase {
  const char* name;
  int odbc2;
  uint32_t workarounds2;
  SQLSMALLINT cType;
  // Chosen to differ from the size of the fixed-length types, so that a case shows which one was
  // stored: a short bound with 40 is recorded as 2, a character buffer of 300 stays 300.
  SQLLEN bufferLength;
  int16_t type;
  SQLLEN octets;
  int16_t code;
};

// The application's ODBC version decides how old date codes are read. SQL_C_DATE with length 99
// becomes SQL_C_TYPE_DATE with 6 octets and code 1 under ODBC 2, but under ODBC 3 it keeps its
// code and the 99. Bit 0x800 of workarounds2 brings the translation back for ODBC 3.
TEST_F(BindTest, CTypeSetsTypeOctetLengthAndIntervalCode) {
  const BindCase cases[] = {
      {"ODBC 2 date", 1, 0, SQL_C_DATE, 99, SQL_C_TYPE_DATE, 6, 1},
      {"ODBC 3 date code stays", 0, 0, SQL_C_DATE, 99, SQL_C_DATE, 99, 0},
      {"ODBC 3 date code under the workaround", 0, 0x800, SQL_C_TIMESTAMP, 99, SQL_C_TYPE_TIMESTAMP, 16, 3},
      {"day to second", 0, 0, SQL_C_INTERVAL_DAY_TO_SECOND, 3, SQL_C_INTERVAL_DAY_TO_SECOND, 28, 10},
      {"time", 0, 0, SQL_C_TYPE_TIME, 0, SQL_C_TYPE_TIME, 6, 2},
      {"unsigned tinyint", 0, 0, SQL_C_UTINYINT, 40, SQL_C_UTINYINT, 1, 0},
      {"short", 0, 0, SQL_C_SSHORT, 40, SQL_C_SSHORT, 2, 0},
      {"float", 0, 0, SQL_C_FLOAT, 40, SQL_C_FLOAT, 4, 0},
      {"bigint", 0, 0, SQL_C_UBIGINT, 40, SQL_C_UBIGINT, 8, 0},
      {"guid", 0, 0, SQL_C_GUID, 40, SQL_C_GUID, 16, 0},
      {"character", 0, 0, SQL_C_CHAR, 300, SQL_C_CHAR, 300, 0},
  };
  // Binding only records this address and nothing is fetched here, so the lengths in the table
  // need not match the array.
  char buffer[64];
  SQLLEN ind = 0;
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.name);
    conn->env->odbc2Behaviour = c.odbc2;
    conn->workarounds2 = c.workarounds2;
    ASSERT_EQ(stmt->SQLBindCol(1, c.cType, buffer, c.bufferLength, &ind), SQL_SUCCESS);
    const BaseAXDRecord* r = stmt->currentARD->axdRecord(1);
    EXPECT_EQ(r->type, c.type);
    EXPECT_EQ(r->appType, c.type);
    EXPECT_EQ(r->octetLength, c.octets);
    // The precision mirrors the octet length, narrowed to 16 bits.
    EXPECT_EQ(r->precision, static_cast<int16_t>(c.octets));
    EXPECT_EQ(r->intervalCode, c.code);
    EXPECT_EQ(r->dataPtr, static_cast<void*>(buffer));
    // SQLBindCol has a single length/indicator argument, so both descriptor pointers must end up
    // at the same variable.
    EXPECT_EQ(r->indicatorPtr, &ind);
    EXPECT_EQ(r->octetLengthPtr, &ind);
    EXPECT_EQ(r->changed, 1);
    // Unbound again, so that the next case starts from code 0.
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
    stmt->currentARD->axdRecord(1)->intervalCode = 0;
  }
}

// Column 0 is the bookmark column. Whether it may be bound depends on the connection's cursor
// capabilities, not on the statement's result.
TEST_F(BindTest, BookmarkColumnNeedsACursorThatKeepsBookmarks) {
  SQLLEN bookmark = 0;
  for (uint32_t& mask : conn->cursorCapabilities) mask = 0;
  // Filling the forward-only mask shows that this cursor type does not count: with 0xFFFF here and
  // zero elsewhere the binding is still refused.
  conn->cursorCapabilities[BASE_CURSOR_FORWARD] = 0xFFFF;
  EXPECT_EQ(stmt->SQLBindCol(0, SQL_C_BOOKMARK, &bookmark, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(codes(), "102");
  // One bit in the static cursor's mask is enough to let the same call through.
  conn->cursorCapabilities[BASE_CURSOR_STATIC] = 1;
  EXPECT_EQ(stmt->SQLBindCol(0, SQL_C_BOOKMARK, &bookmark, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(stmt->currentARD->record(0)->dataPtr, &bookmark);
}

// Arguments outside what ODBC allows, refused before anything is bound or
// written.
struct ArgumentCase {
  const char* name;
  // Each case wraps its whole call, so that functions with different signatures can share one test
  // body.
  std::function<SQLRETURN(BaseStatement*)> call;
  SQLRETURN rc;
  // The error numbers the call must post, compared with codes(); an empty text means that nothing
  // was posted.
  const char* numbers;
};

// GoogleTest finds this overload by argument lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class BindArgumentTest : public BindTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The statement is prepared with one column first, so a refusal comes from the argument under test
// and not from a missing result. After an error both application descriptors must still be empty
// and the statement still prepared.
TEST_P(BindArgumentTest, RefusedAsOdbcSays) {
  const ArgumentCase& c = GetParam();
  column("A", SQL_INTEGER);
  ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
  EXPECT_EQ(c.call(stmt), c.rc);
  EXPECT_EQ(codes(), c.numbers);
  // Successful cases skip these checks, since some of them do bind something.
  if (c.rc == SQL_ERROR) {
    EXPECT_EQ(stmt->currentARD->getCount(), 0);
    EXPECT_EQ(stmt->currentAPD->getCount(), 0);
    EXPECT_EQ(stmt->state, STMT_PREPARED);
  }
}

// These stand at namespace scope because the case lambdas are created outside any test body and
// capture nothing. They also outlive the calls that store their addresses.
char gBuffer[16];
SQLLEN gIndicator;
SQLWCHAR gName[16];
SQLSMALLINT gNameLength;

// Keeps the remaining outputs in locals, so that a case varies just the column and the buffer
// length, which is counted in characters.
SQLRETURN describe(BaseStatement* s, SQLUSMALLINT column, SQLSMALLINT bufferLength) {
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  return s->SQLDescribeColW(column, gName, bufferLength, &gNameLength, &type, &size, &digits, &nullable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindArgumentTest,
    ::testing::Values(
        ArgumentCase{"BindParameterUnknownSqlType",
                     [](BaseStatement* s) {
                       // The C type is valid here and the SQL type is not, which gives 63. The
                       // next case turns this round and gets 81, so the two checks can be told
                       // apart.
                       return s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, 4242, 10, 0, gBuffer, 10,
                                                  &gIndicator);
                     },
                     SQL_ERROR, "63"},
        ArgumentCase{"BindParameterUnknownCType",
                     [](BaseStatement* s) {
                       return s->SQLBindParameter(1, SQL_PARAM_INPUT, 999, SQL_VARCHAR, 10, 0, gBuffer, 10,
                                                  &gIndicator);
                     },
                     SQL_ERROR, "81"},
        ArgumentCase{"BindParameterUnknownDirection",
                     [](BaseStatement* s) {
                       // The value 3 lies between SQL_PARAM_INPUT_OUTPUT (2) and SQL_PARAM_OUTPUT
                       // (4), so a simple range check would not catch it.
                       return s->SQLBindParameter(1, 3, SQL_C_CHAR, SQL_VARCHAR, 10, 0, gBuffer, 10, &gIndicator);
                     },
                     SQL_ERROR, "95"},
        ArgumentCase{"BindParameterOdbc2Codes",
                     [](BaseStatement* s) {
                       // The old date codes are accepted although this case does not switch the
                       // environment to ODBC 2 behaviour.
                       return s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_DATE, SQL_DATE, 10, 0, gBuffer, 10,
                                                  &gIndicator);
                     },
                     SQL_SUCCESS, ""},
        ArgumentCase{"BindColUnknownCType",
                     [](BaseStatement* s) { return s->SQLBindCol(1, 999, gBuffer, sizeof gBuffer, &gIndicator); },
                     SQL_ERROR, "81"},
        ArgumentCase{"BindColNegativeBufferLength",
                     [](BaseStatement* s) { return s->SQLBindCol(1, SQL_C_CHAR, gBuffer, -1, &gIndicator); },
                     SQL_ERROR, "82"},
        ArgumentCase{"BindColDefaultType",
                     [](BaseStatement* s) {
                       // The default C type is accepted even though it names no concrete type at
                       // binding time.
                       return s->SQLBindCol(1, SQL_C_DEFAULT, gBuffer, sizeof gBuffer, &gIndicator);
                     },
                     SQL_SUCCESS, ""},
        ArgumentCase{"DescribeBookmarkColumnWithBookmarksOff", [](BaseStatement* s) { return describe(s, 0, 16); },
                     SQL_ERROR, "19"},
        ArgumentCase{"DescribeBookmarkColumnWithBookmarksOn",
                     [](BaseStatement* s) {
                       // Column 0 becomes describable through this statement option alone; with it
                       // off, the same call is refused with 19.
                       s->options.useBookmarks = SQL_UB_VARIABLE;
                       return describe(s, 0, 16);
                     },
                     SQL_SUCCESS, ""},
        ArgumentCase{"DescribeNegativeBufferLength", [](BaseStatement* s) { return describe(s, 1, -1); }, SQL_ERROR,
                     "82"},
        ArgumentCase{"ColAttributeBookmarkColumnWithBookmarksOff",
                     [](BaseStatement* s) {
                       SQLLEN n = 0;
                       return s->SQLColAttributeW(0, SQL_DESC_TYPE, nullptr, 0, nullptr, &n);
                     },
                     SQL_ERROR, "19"},
        ArgumentCase{"FreeStmtUnknownOption", [](BaseStatement* s) { return s->SQLFreeStmt(99); }, SQL_ERROR,
                     "102"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& i) { return std::string(i.param.name); });

// Binding sets BindingsChanged, and freeing all bindings clears it again along with the three
// pointers of the record.
TEST_F(BindTest, FreeBindingsClearsEveryRecord) {
  char a[4];
  SQLLEN ind = 0;
  ASSERT_EQ(stmt->SQLBindCol(3, SQL_C_CHAR, a, 4, &ind), SQL_SUCCESS);
  ASSERT_EQ(stmt->freeBindings(), 0);
  EXPECT_EQ(stmt->highestBoundColumn, 0);
  EXPECT_FALSE(stmt->stmtFlags & BaseStatement::BindingsChanged);
  const BaseRecord* r = stmt->currentARD->record(3);
  EXPECT_EQ(r->dataPtr, nullptr);
  EXPECT_EQ(r->indicatorPtr, nullptr);
  EXPECT_EQ(r->octetLengthPtr, nullptr);
}

// The driver describes its result on demand. A null count pointer asks for nothing, so the call
// succeeds without that work; the first real question costs one describe, and later ones use the
// stored columns.
TEST_F(BindTest, NumResultColsWithoutAPointerDescribesNothing) {
  column("A", SQL_INTEGER);
  column("B", SQL_INTEGER);
  ASSERT_EQ(prepare("SELECT A, B FROM T"), SQL_SUCCESS);
  // A reference, so the checks below read the live counter and not a snapshot.
  const TestDriverResult& r = testDriverControl.statement.result;
  EXPECT_EQ(stmt->SQLNumResultCols(nullptr), SQL_SUCCESS);
  EXPECT_EQ(r.describeCalls, 0);
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(r.describeCalls, 1);
  // Described once, not again.
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(r.describeCalls, 1);
}

// The implementation row descriptor is filled lazily. Copying from it therefore has to trigger the
// description, or the target would receive no columns.
TEST_F(BindTest, CopyingTheIrdDescribesTheResultFirst) {
  column("A", SQL_INTEGER);
  column("B", SQL_VARCHAR, 20, 20);
  ASSERT_EQ(prepare("SELECT A, B FROM T"), SQL_SUCCESS);
  const TestDriverResult& r = testDriverControl.statement.result;
  ASSERT_EQ(r.describeCalls, 0);
  EXPECT_EQ(stmt->implicitARD->SQLCopyDesc(stmt->ird), SQL_SUCCESS);
  EXPECT_EQ(r.describeCalls, 1);
  ASSERT_EQ(stmt->implicitARD->getCount(), 2u);
  EXPECT_EQ(stmt->implicitARD->axdRecord(2)->type, SQL_VARCHAR);
  // A failing description fails the copy.
  ASSERT_EQ(prepare("SELECT A FROM T"), SQL_SUCCESS);
  // The new prepare has dropped the columns described before, so the copy asks the driver again
  // and meets this failure.
  testDriverControl.statement.result.failDescribe = 1;
  EXPECT_EQ(stmt->implicitARD->SQLCopyDesc(stmt->ird), SQL_ERROR);
  testDriverControl.statement.result.failDescribe = 0;
}

// F and G are needed for sorting but are missing from the select list. The driver delivers seven
// columns, two are marked hidden, and the application may see 7 - 2 = 5.
TEST_F(BindTest, HiddenOrderByColumnsAreNeverShown) {
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G"}) column(name, SQL_INTEGER);
  // Set before the prepare, which is where hiddenColumns gets its value.
  conn->workarounds |= 0x40000000u;
  ASSERT_EQ(prepare("SELECT A, B, C, D, E FROM T ORDER BY F, G"), SQL_SUCCESS);
  ASSERT_EQ(stmt->hiddenColumns, 2);
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 5);
  SQLWCHAR name[8];
  SQLSMALLINT nameLength = 0, type = 0;
  EXPECT_EQ(stmt->SQLDescribeColW(5, name, 8, &nameLength, &type, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ascii(name, nameLength), "E");
  // Column 6 exists in the driver's result, yet it is refused like a column number out of range.
  EXPECT_EQ(stmt->SQLDescribeColW(6, name, 8, &nameLength, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(codes(), "19");
  SQLLEN n = 0;
  EXPECT_EQ(stmt->SQLColAttributeW(6, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_ERROR);
  EXPECT_EQ(codes(), "19");
}

// An UPDATE has no result columns, so both calls fail with 16. That holds even for SQL_DESC_COUNT,
// which ignores the column number when there is a result.
TEST_F(BindTest, DescribeWithoutResultColumnsIs16) {
  ASSERT_EQ(prepare("UPDATE T SET A = 1"), SQL_SUCCESS);
  SQLSMALLINT type = 0;
  EXPECT_EQ(stmt->SQLDescribeColW(1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(codes(), "16");
  SQLLEN n = -1;
  EXPECT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_COUNT, nullptr, 0, nullptr, &n), SQL_ERROR);
  EXPECT_EQ(codes(), "16");
}

// The driver's column and the ODBC version come first; the last three fields are what
// SQLDescribeColW must report.
struct DescribeCase {
  const char* name;
  int16_t type;
  int64_t length;
  int16_t precision;
  int16_t scale;
  int odbc2;
  SQLSMALLINT reportedType;
  SQLULEN columnSize;
  SQLSMALLINT digits;
};

// Character columns report their length and fall back to the precision when it is 0: length 40
// with precision 30 gives 40, length 0 gives 30. A decimal reports its precision, 10, and not its
// length, 12. A negative timestamp scale is reported as 0 digits.
TEST_F(BindTest, DescribeColReportsTypeSizeAndDigits) {
  const DescribeCase cases[] = {
      {"varchar of length 0: the precision", SQL_VARCHAR, 0, 30, 0, 0, SQL_VARCHAR, 30, 0},
      {"varchar: the length", SQL_VARCHAR, 40, 30, 0, 0, SQL_VARCHAR, 40, 0},
      {"decimal", SQL_DECIMAL, 12, 10, 2, 0, SQL_DECIMAL, 10, 2},
      {"timestamp, negative scale", SQL_TYPE_TIMESTAMP, 0, 26, -2, 0, SQL_TYPE_TIMESTAMP, 26, 0},
      {"timestamp for ODBC 2", SQL_TYPE_TIMESTAMP, 0, 26, 6, 1, SQL_TIMESTAMP, 26, 6},
      {"date for ODBC 2", SQL_TYPE_DATE, 0, 10, 0, 1, SQL_DATE, 10, 0},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.name);
    conn->env->odbc2Behaviour = c.odbc2;
    // Empties the scripted result, so that the column added next is column 1 again.
    testDriverControl.statement.result.count = 0;
    column("X", c.type, c.length, c.precision, c.scale);
    // Discards the description kept from the previous case; otherwise the call would answer with
    // the old column.
    stmt->deleteFields();
    // -9 is no valid answer for either output, so a value left unwritten would fail the checks.
    SQLSMALLINT type = 0, digits = -9, nullable = -9;
    SQLULEN size = 0;
    ASSERT_EQ(stmt->SQLDescribeColW(1, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, c.reportedType);
    EXPECT_EQ(size, c.columnSize);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(nullable, SQL_NULLABLE);
  }
}

// Bit 0x40 of the workarounds makes up a name from "C" and the column number. Without it, an
// unnamed column reports length 0.
TEST_F(BindTest, DescribeColNamesUnnamedColumnsUnderTheWorkaround) {
  column("", SQL_INTEGER);
  column("", SQL_INTEGER);
  column("", SQL_INTEGER);
  SQLWCHAR name[8];
  SQLSMALLINT length = -1;
  EXPECT_EQ(stmt->SQLDescribeColW(3, name, 8, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  // Switched on after the columns were described and without describing them again, so the name
  // must be made when it is asked for.
  conn->workarounds |= 0x40;
  EXPECT_EQ(stmt->SQLDescribeColW(3, name, 8, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ascii(name, length), "C3");
  // A cut name reports its length in characters and warns.
  EXPECT_EQ(stmt->SQLDescribeColW(3, name, 2, &length, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  // Two characters hold "C" and the terminator, while the length is still that of the whole name
  // "C3".
  EXPECT_EQ(length, 2);
  EXPECT_EQ(ascii(name, 1), "C");
  EXPECT_EQ(name[1], 0);
}

// The count belongs to the whole result, so column 9 of 2 is accepted, and so is column 0 with
// bookmarks off.
TEST_F(BindTest, ColAttributeCountAnswersForAnyColumn) {
  column("A", SQL_INTEGER);
  column("B", SQL_INTEGER);
  for (SQLUSMALLINT col : {0, 1, 9}) {
    SQLLEN n = -1;
    EXPECT_EQ(stmt->SQLColAttributeW(col, SQL_DESC_COUNT, nullptr, 0, nullptr, &n), SQL_SUCCESS) << col;
    EXPECT_EQ(n, 2) << col;
  }
}

// A column as the driver delivers it, the attribute to ask for, and the number expected back.
struct AttributeCase {
  const char* name;
  int16_t type;
  int64_t length;
  int16_t precision;
  int16_t scale;
  uint32_t flags;
  SQLUSMALLINT field;
  SQLLEN expected;
};

// The length of a decimal is its printed width. DECIMAL(10,2) takes 10 digits, a sign and a point,
// 12 in all; unsigned drops the sign and gives 11. With scale -2 two zeros follow the digits and
// no point is needed, so 10 + 2 + 1 = 13.
TEST_F(BindTest, ColAttributeNumbers) {
  const AttributeCase cases[] = {
      {"length of signed DECIMAL(10,2)", SQL_DECIMAL, 0, 10, 2, 0, SQL_COLUMN_LENGTH, 12},
      {"length of unsigned DECIMAL(10,2)", SQL_DECIMAL, 0, 10, 2, BaseRecord::FlagUnsigned, SQL_COLUMN_LENGTH, 11},
      {"length of DECIMAL(10,-2)", SQL_DECIMAL, 0, 10, -2, 0, SQL_COLUMN_LENGTH, 13},
      {"length of VARCHAR", SQL_VARCHAR, 25, 0, 0, 0, SQL_COLUMN_LENGTH, 25},
      {"precision of VARCHAR", SQL_VARCHAR, 25, 0, 0, 0, SQL_COLUMN_PRECISION, 25},
      {"scale of a timestamp with negative scale", SQL_TYPE_TIMESTAMP, 0, 26, -1, 0, SQL_DESC_SCALE, 0},
      {"display size of DECIMAL(10,2)", SQL_DECIMAL, 0, 10, 2, 0, SQL_DESC_DISPLAY_SIZE, 12},
      {"TYPE of a date", SQL_TYPE_DATE, 0, 10, 0, 0, SQL_DESC_TYPE, SQL_DATETIME},
      {"TYPE of an interval", SQL_INTERVAL_DAY, 0, 2, 0, 0, SQL_DESC_TYPE, SQL_INTERVAL},
      {"LENGTH of a date: its display size", SQL_TYPE_DATE, 0, 10, 0, 0, SQL_DESC_LENGTH, 10},
      {"LENGTH of an integer", SQL_INTEGER, 4, 10, 0, 0, SQL_DESC_LENGTH, 0},
      {"LENGTH of VARBINARY", SQL_VARBINARY, 70, 0, 0, 0, SQL_DESC_LENGTH, 70},
      {"UNSIGNED of a signed integer", SQL_INTEGER, 0, 10, 0, 0, SQL_DESC_UNSIGNED, SQL_FALSE},
      {"UNSIGNED of a character column", SQL_CHAR, 3, 0, 0, 0, SQL_DESC_UNSIGNED, SQL_TRUE},
      {"radix of REAL", SQL_REAL, 0, 7, 0, 0, SQL_DESC_NUM_PREC_RADIX, 2},
      {"precision of an INTEGER is made 10", SQL_INTEGER, 0, 0, 0, 0, SQL_DESC_PRECISION, 10},
      {"case sensitive", SQL_CHAR, 3, 0, 0, BaseRecord::FlagCaseSensitive, SQL_DESC_CASE_SENSITIVE, SQL_TRUE},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(c.name);
    testDriverControl.statement.result.count = 0;
    column("X", c.type, c.length, c.precision, c.scale).flags = c.flags;
    stmt->deleteFields();
    // A value that none of the cases expects, so an attribute that was not written shows up as a
    // failure.
    SQLLEN n = -77;
    ASSERT_EQ(stmt->SQLColAttributeW(1, c.field, nullptr, 0, nullptr, &n), SQL_SUCCESS);
    EXPECT_EQ(n, c.expected);
  }
}

// SQLColAttributeW counts text lengths in bytes, unlike SQLDescribeColW, which counts characters.
// Hence the halved lengths when the text is read back.
TEST_F(BindTest, ColAttributeTextsAndUnnamedColumns) {
  TestDriverColumn& a = column("NAME1", SQL_CHAR, 4);
  snprintf(a.baseName, sizeof a.baseName, "BASE1");
  snprintf(a.tableName, sizeof a.tableName, "TAB");
  column("", SQL_CHAR, 4);
  SQLWCHAR text[16];
  SQLSMALLINT length = 0;
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_BASE_COLUMN_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  // "BASE1" has five characters of two bytes each.
  EXPECT_EQ(length, 10);
  EXPECT_EQ(ascii(text, 5), "BASE1");
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_BASE_TABLE_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ascii(text, length / 2), "TAB");
  // Lengths in bytes, cut with a warning.
  EXPECT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_NAME, text, 6, &length, nullptr), SQL_SUCCESS_WITH_INFO);
  // Six bytes are three units, two letters and the terminator; the length 10 is that of the uncut
  // "NAME1".
  EXPECT_EQ(length, 10);
  EXPECT_EQ(ascii(text, 2), "NA");
  EXPECT_EQ(text[2], 0);
  SQLLEN n = -1;
  ASSERT_EQ(stmt->SQLColAttributeW(2, SQL_DESC_UNNAMED, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, SQL_UNNAMED);
  ASSERT_EQ(stmt->SQLColAttributeW(2, SQL_DESC_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  conn->workarounds |= 0x40;
  ASSERT_EQ(stmt->SQLColAttributeW(2, SQL_DESC_NAME, text, sizeof text, &length, nullptr), SQL_SUCCESS);
  EXPECT_EQ(ascii(text, length / 2), "C2");
  // An unnamed column is made read-only before it is reported.
  static_cast<BaseIRDRecord*>(stmt->ird->record(2))->updatable = SQL_ATTR_WRITE;
  // Both columns are made writable by hand, so the only difference left is the missing name:
  // column 2 answers read-only, column 1 keeps its value.
  static_cast<BaseIRDRecord*>(stmt->ird->record(1))->updatable = SQL_ATTR_WRITE;
  ASSERT_EQ(stmt->SQLColAttributeW(2, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, SQL_ATTR_READONLY);
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_UPDATABLE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, SQL_ATTR_WRITE);
}

// Field numbers that the framework does not answer itself are passed on to the driver. If the
// driver does not know the number either, the call fails with 83.
TEST_F(BindTest, OtherAttributesGoToTheDriver) {
  column("A", SQL_INTEGER).driverFlag = 1;
  SQLLEN n = 0;
  ASSERT_EQ(stmt->SQLColAttributeW(1, TD_DRIVER_ATTRIBUTE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1001);
  ASSERT_EQ(stmt->SQLColAttributeW(1, 1902, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(stmt->SQLColAttributeW(1, 29999, nullptr, 0, nullptr, &n), SQL_ERROR);
  EXPECT_EQ(codes(), "83");
  // ODBC 2 applications asking for TYPE get the driver's field.
  conn->env->odbc2Behaviour = 1;
  // Cleared because an earlier call may have left the expected 1 here.
  n = 0;
  ASSERT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_TYPE, nullptr, 0, nullptr, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
}

// A call that is still executing leaves its arguments on the argument stack. The call that resumes
// it works with those and ignores its own, so results land in the first caller's variables. The
// stack must be empty once the operation ends, or the next call would take up stale arguments.
TEST_F(BindTest, DescribingResumesWithTheSavedArguments) {
  column("A", SQL_INTEGER);
  column("B", SQL_VARCHAR, 20);
  // One pending describe makes the first call return SQL_STILL_EXECUTING and lets the second one
  // finish.
  testDriverControl.statement.result.pendingDescribes = 1;
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_STILL_EXECUTING);
  EXPECT_EQ(count, -1);
  SQLSMALLINT other = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&other), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(other, -1);
  EXPECT_EQ(stmt->argumentStack.getCount(), 0u);

  // Forces a new describe; with the columns still stored, the call would finish at once and
  // nothing would be pending.
  stmt->deleteFields();
  testDriverControl.statement.result.pendingDescribes = 1;
  SQLSMALLINT type = 0, digits = 0, nullable = 0, ignored = 0;
  SQLULEN size = 0, ignoredSize = 0;
  EXPECT_EQ(stmt->SQLDescribeColW(2, nullptr, 0, nullptr, &type, &size, &digits, &nullable), SQL_STILL_EXECUTING);
  // This call names column 1, but column 2 is described, because that is the column the first call
  // saved.
  EXPECT_EQ(stmt->SQLDescribeColW(1, nullptr, 0, nullptr, &ignored, &ignoredSize, &ignored, &ignored), SQL_SUCCESS);
  EXPECT_EQ(type, SQL_VARCHAR);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(ignored, 0);

  stmt->deleteFields();
  testDriverControl.statement.result.pendingDescribes = 1;
  SQLLEN n = 0, ignoredNumber = 0;
  EXPECT_EQ(stmt->SQLColAttributeW(2, SQL_DESC_LENGTH, nullptr, 0, nullptr, &n), SQL_STILL_EXECUTING);
  // Even the attribute is taken from the saved call: SQL_DESC_COUNT is asked for here, yet the
  // length 20 arrives in n and ignoredNumber stays 0.
  EXPECT_EQ(stmt->SQLColAttributeW(1, SQL_DESC_COUNT, nullptr, 0, nullptr, &ignoredNumber), SQL_SUCCESS);
  EXPECT_EQ(n, 20);
  EXPECT_EQ(ignoredNumber, 0);
  EXPECT_EQ(stmt->argumentStack.getCount(), 0u);
}

// A failed describe must reach the caller as an error with the output untouched, not as a count of
// 0, which would read as a statement without a result.
TEST_F(BindTest, AFailingDescribeFailsTheCall) {
  testDriverControl.statement.result.failDescribe = 1;
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_ERROR);
  EXPECT_EQ(codes(), "60");
  EXPECT_EQ(count, -1);
}

// The row count belongs to the last call on the handle. The update leaves 5; asking for the
// columns afterwards succeeds with 0 columns and clears the row count, so the diagnostic field
// then has no length.
TEST_F(BindTest, NumResultColsAfterAnUpdateLeavesNoRowCount) {
  testDriverControl.statement.verb = ZU_VERB_UPDATE;
  testDriverControl.statement.rowCount = 5;
  ASSERT_EQ(stmt->scriptedCall(SQL_API_SQLEXECDIRECT), SQL_SUCCESS);
  ASSERT_EQ(stmt->errorList.rowCount, 5);
  SQLSMALLINT count = -1;
  EXPECT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  BaseDiagValue v;
  // Record number 0 addresses the diagnostic header, where ODBC keeps the row count.
  ASSERT_EQ(baseDescribeDiagField(&stmt->errorList, 0, SQL_DIAG_ROW_COUNT, v), SQL_SUCCESS);
  EXPECT_EQ(v.len, 0);
}

// Input up to binary, then the precision and scale that the described record must have.
struct PrecisionCase {
  const char* name;
  int16_t type;
  int16_t precision;
  int16_t scale;
  uint32_t flags;
  // Goes to the connection's reportBinaryPrecision and asks for the precision of approximate types
  // in bits: a double then has 53 instead of 15.
  bool binary;
  int16_t wantPrecision;
  int16_t wantScale;
};

// For types of fixed precision the type decides and the driver's numbers are replaced: an integer
// delivered as (0,3) becomes (10,0). A varchar keeps its precision of 33 but loses its scale, and
// a decimal keeps both.
TEST_F(BindTest, DescribedColumnsGetThePrecisionOfTheirType) {
  const PrecisionCase cases[] = {
      {"integer", SQL_INTEGER, 0, 3, 0, false, 10, 0},
      {"date", SQL_TYPE_DATE, 0, 0, 0, false, 10, 0},
      {"double", SQL_DOUBLE, 0, 0, 0, false, 15, 0},
      {"double in bits", SQL_DOUBLE, 0, 0, 0, true, 53, 0},
      {"real in bits", SQL_REAL, 0, 0, 0, true, 24, 0},
      {"bigint", SQL_BIGINT, 0, 0, 0, false, 19, 0},
      {"unsigned bigint", SQL_BIGINT, 0, 0, BaseRecord::FlagUnsigned, false, 20, 0},
      {"varchar keeps its precision", SQL_VARCHAR, 33, 4, 0, false, 33, 0},
      {"decimal keeps both", SQL_DECIMAL, 10, 2, 0, false, 10, 2},
      {"graphic without the capability keeps both", -96, 8, 3, 0, false, 8, 3},
  };
  for (const PrecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    conn->reportBinaryPrecision = c.binary;
    testDriverControl.statement.result.count = 0;
    column("X", c.type, 0, c.precision, c.scale).flags = c.flags;
    stmt->deleteFields();
    SQLSMALLINT count = 0;
    // The count itself is not checked; the call is there to have the columns described, so that
    // the record can be read.
    ASSERT_EQ(stmt->SQLNumResultCols(&count), SQL_SUCCESS);
    const BaseRecord* r = stmt->ird->record(1);
    EXPECT_EQ(r->precision, c.wantPrecision);
    EXPECT_EQ(r->scale, c.wantScale);
  }
}

// These helpers work from their arguments alone, so no environment or connection is needed.
TEST(DeduceTest, SizesFromTheType) {
  EXPECT_EQ(deduceLength(SQL_DECIMAL, 10, -2, 0), 13);
  EXPECT_EQ(deduceLength(SQL_DECIMAL, 10, 2, 0), 12);
  // A nonzero last argument replaces the computed width of 12 for an exact number, whereas the
  // WVARCHAR case below ignores its 3 and takes the precision.
  EXPECT_EQ(deduceLength(SQL_NUMERIC, 10, 2, 7), 7);
  EXPECT_EQ(deduceLength(SQL_GUID, 0, 0, 0), 38);
  EXPECT_EQ(deduceLength(SQL_INTERVAL_MINUTE, 0, 0, 0), 28);
  EXPECT_EQ(deduceLength(SQL_WVARCHAR, 50, 0, 3), 50);
  // 32767 is the answer for types to which the size does not apply, so callers must test for it
  // before using the number. An integer is different: it has a real scale of 0.
  EXPECT_EQ(deduceScale(SQL_FLOAT, 3), BASE_SIZE_NOT_APPLICABLE);
  EXPECT_EQ(BASE_SIZE_NOT_APPLICABLE, 32767);
  EXPECT_EQ(deduceScale(SQL_VARCHAR, 3), 32767);
  EXPECT_EQ(deduceScale(SQL_INTEGER, 3), 0);
  EXPECT_EQ(deduceScale(SQL_TYPE_TIMESTAMP, 6), 6);
  // The third argument selects the BIGINT answer: 2 keeps the given 7, 1 gives 20 and 0 gives 19.
  // These are the digits of the largest unsigned and signed 64-bit values.
  EXPECT_EQ(deducePrecision(SQL_BIGINT, 7, 2, 0), 7);
  EXPECT_EQ(deducePrecision(SQL_BIGINT, 7, 1, 0), 20);
  EXPECT_EQ(deducePrecision(SQL_BIGINT, 7, 0, 0), 19);
  // The last argument asks for bits, which gives 53 here; in deduceRadix it likewise turns the
  // radix of a double from 10 into 2.
  EXPECT_EQ(deducePrecision(SQL_FLOAT, 0, 0, 1), 53);
  EXPECT_EQ(deducePrecision(SQL_DECIMAL, 31, 0, 0), 31);
  EXPECT_EQ(deduceRadix(SQL_DOUBLE, 0, 0), 10);
  EXPECT_EQ(deduceRadix(SQL_DOUBLE, 0, 1), 2);
  EXPECT_EQ(deduceRadix(SQL_TYPE_TIME, 0, 0), 32767);
  EXPECT_EQ(deduceRadix(SQL_GUID, 0, 0), 32767);
  // For an interval the second argument comes back as it was given, so the result here is not a
  // number base.
  EXPECT_EQ(deduceRadix(SQL_INTERVAL_DAY, 4, 0), 4);
}

}  // namespace
