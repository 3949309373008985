// SQLGetTypeInfo over the test driver's type table: order, the ODBC 2 type
// numbers, unknown types, binary precisions, the derived columns and the
// description of the result.
#include <utility>

#include "catalogtest.h"

namespace {

// Runs SQLGetTypeInfo on connections of the test driver and compares the result with expected
// texts, picked by column number. Most checks are rows of one case table, run by a parameterised
// test on a wide and an 8-bit connection. typedConnection() attaches the driver's type table, so
// those results are built from it; the last test clears the table so that the rows come from the
// driver's query instead. Environment, workaround bits and capabilities are set on the connection
// before the statement runs, since they shape the result.
const uint32_t kReverseTypeOrder = 0x4;          // WORKAROUNDS2
// With this bit the DATE entry's literals "{d '" and "'" come back as "{" and "}", while the
// quotes of the CHAR entry are expected unchanged.
const uint32_t kTimestampLiteralBraces = 0x200;  // WORKAROUNDS2

class TypeInfoTest : public CatalogTest {
 protected:
  // Passes a null connection on to the caller, who has to check it. The table and its entry count
  // are set together.
  TestConnection* typedConnection(bool wide = true) {
    TestConnection* c = connection(wide);
    if (c) c->typeInfoTable = testDriverTypeTable(&c->typeInfoCount);
    return c;
  }
};

struct TypeCase {
  const char* name;
  int16_t requested;
  bool odbc2;
  uint32_t workarounds2;
  bool binaryPrecision;
  const char* errors;  // "" for SQL_SUCCESS
  // Pairs a result column number, counted from 1, with the texts of that column in row order;
  // "<null>" stands for NULL. Columns not listed go unchecked, and cases that expect errors leave
  // this empty.
  std::vector<std::pair<uint16_t, std::vector<std::string>>> columns;
};

// Rows are ordered by DATA_TYPE, and rows of one type keep table order: INTEGER and UNSIGNED
// INTEGER are both 4. The reversing bit swaps them, as it does the two rows of type 12, but leaves
// the order of the types alone. A date is 9 in column 2 under ODBC 2 and 91 under ODBC 3, with 9
// and subcode 1 in columns 16 and 17 either way. A known type without an entry gives an empty
// result, an unknown one an error.
const TypeCase kTypeCases[] = {
    {"AllTypesByDataTypeThenTableOrder", SQL_ALL_TYPES, false, 0, false, "",
     {{1,
       {"CHAR", "INTEGER", "UNSIGNED INTEGER", "FLOAT", "VARCHAR", "LONG VARCHAR", "DATE", "TIME", "INTERVAL DAY"}},
      {2, {"1", "4", "4", "6", "12", "12", "91", "92", "103"}}}},
    {"ReversedWithinOneType", SQL_ALL_TYPES, false, kReverseTypeOrder, false, "",
     {{1,
       {"CHAR", "UNSIGNED INTEGER", "INTEGER", "FLOAT", "LONG VARCHAR", "VARCHAR", "DATE", "TIME", "INTERVAL DAY"}}}},
    {"Odbc2DateGivesTheDateEntry", SQL_DATE, true, 0, false, "",
     {{1, {"DATE"}}, {2, {"9"}}, {16, {"9"}}, {17, {"1"}}}},
    {"Odbc3Date", SQL_TYPE_DATE, false, 0, false, "", {{2, {"91"}}, {16, {"9"}}, {17, {"1"}}}},
    {"KnownButAbsentIsEmpty", SQL_BIT, false, 0, false, "", {{1, {}}}},
    {"UnknownType", 77, false, 0, false, "63", {}},
    {"BelowMinus99", -100, false, 0, false, "102", {}},
    // -11 stays outside the known set.
    {"GuidWithoutEntry", SQL_GUID, false, 0, false, "63", {}},
    {"BinaryPrecision", SQL_FLOAT, false, 0, true, "", {{3, {"53"}}, {18, {"2"}}}},
    {"DecimalPrecision", SQL_FLOAT, false, 0, false, "", {{3, {"15"}}, {18, {"10"}}}},
    {"UnsignedNullForText", SQL_VARCHAR, false, 0, false, "",
     {{10, {"<null>", "<null>"}}, {12, {"<null>", "<null>"}}, {8, {"1", "1"}}, {18, {"<null>", "<null>"}}}},
    {"UnsignedForIntegers", SQL_INTEGER, false, 0, false, "",
     {{10, {"0", "1"}}, {12, {"0", "1"}}, {11, {"1", "0"}}, {14, {"0", "0"}}}},
    {"TimeWithoutScale", SQL_TYPE_TIME, false, 0, false, "", {{14, {"<null>"}}, {15, {"<null>"}}}},
    {"IntervalColumns", SQL_INTERVAL_DAY, false, 0, false, "",
     {{16, {"10"}}, {17, {"3"}}, {19, {"5"}}, {14, {"0"}}}},
    {"LiteralsAsGiven", SQL_TYPE_DATE, false, 0, false, "", {{4, {"{d '"}}, {5, {"'"}}}},
    {"LiteralBraces", SQL_TYPE_DATE, false, kTimestampLiteralBraces, false, "", {{4, {"{"}}, {5, {"}"}}}},
    {"BracesLeaveQuotes", SQL_CHAR, false, kTimestampLiteralBraces, false, "", {{4, {"'"}}, {5, {"'"}}}},
};

class TypeCaseTest : public TypeInfoTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeCaseTest, Result) {
  const TypeCase& k = GetParam();
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "8-bit");
    TestConnection* c = typedConnection(wide);
    ASSERT_NE(c, nullptr);
    c->env->odbc2Behaviour = k.odbc2 ? 1 : 0;
    c->workarounds2 = k.workarounds2;
    c->reportBinaryPrecision = k.binaryPrecision;
    TestStatement* s = newStatement(c);
    const SQLRETURN rc = s->SQLGetTypeInfo(k.requested);
    // A failed call must also leave the statement in its allocated state, without an open result.
    // The loop then goes on to the 8-bit pass.
    if (*k.errors) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(odbcNumbers(s->errorList), k.errors);
      EXPECT_EQ(s->state, STMT_ALLOCATED);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << odbcNumbers(s->errorList);
    for (const auto& col : k.columns) EXPECT_EQ(column(s, col.first), col.second) << "column " << col.first;
  }
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Types, TypeCaseTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

// Counterpart of the case TimeWithoutScale: with the capability set, TIME's minimum scale comes
// back as the stored 0 instead of NULL.
TEST_F(TypeInfoTest, ScalesAsStoredWhenAsked) {
  TestConnection* c = typedConnection();
  c->setCap(capTypeInfoScaleAsIs, true);
  TestStatement* s = newStatement(c);
  ASSERT_EQ(s->SQLGetTypeInfo(SQL_TYPE_TIME), SQL_SUCCESS);
  EXPECT_EQ(column(s, 14), texts({"0"}));
}

struct Described {
  const char* name;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT nullable;
};

// The result's description: names, types, sizes and nullability of every
// column, read through the application's calls.
TEST_F(TypeInfoTest, DescribedColumns) {
  // Listed in result order, because the loop finds the entry for column n at index n - 1.
  const Described kColumns[] = {
      {"TYPE_NAME", SQL_VARCHAR, 128, 0},        {"DATA_TYPE", SQL_SMALLINT, 5, 0},
      {"COLUMN_SIZE", SQL_INTEGER, 10, 1},       {"LITERAL_PREFIX", SQL_VARCHAR, 128, 1},
      {"LITERAL_SUFFIX", SQL_VARCHAR, 128, 1},   {"CREATE_PARAMS", SQL_VARCHAR, 128, 1},
      {"NULLABLE", SQL_SMALLINT, 5, 0},          {"CASE_SENSITIVE", SQL_SMALLINT, 5, 0},
      {"SEARCHABLE", SQL_SMALLINT, 5, 0},        {"UNSIGNED_ATTRIBUTE", SQL_SMALLINT, 5, 1},
      {"FIXED_PREC_SCALE", SQL_SMALLINT, 5, 0},  {"AUTO_UNIQUE", SQL_SMALLINT, 5, 1},
      {"LOCAL_TYPE_NAME", SQL_VARCHAR, 128, 1},  {"MINIMUM_SCALE", SQL_SMALLINT, 5, 1},
      {"MAXIMUM_SCALE", SQL_SMALLINT, 5, 1},     {"SQL_DATA_TYPE", SQL_SMALLINT, 5, 0},
      {"SQL_DATETIME_SUB", SQL_SMALLINT, 5, 1},  {"NUM_PREC_RADIX", SQL_INTEGER, 10, 1},
      {"INTERVAL_PRECISION", SQL_SMALLINT, 5, 1}};
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "8-bit");
    TestConnection* c = typedConnection(wide);
    TestStatement* s = newStatement(c);
    ASSERT_EQ(s->SQLGetTypeInfo(SQL_ALL_TYPES), SQL_SUCCESS);
    SQLSMALLINT count = 0;
    ASSERT_EQ(s->SQLNumResultCols(&count), SQL_SUCCESS);
    // Has to stop the test on a mismatch: the loop below runs to this count and indexes kColumns
    // with it.
    ASSERT_EQ(count, NUM_FIELDS_TYPEINFO);
    for (SQLUSMALLINT n = 1; n <= count; n++) {
      const Described& d = kColumns[n - 1];
      SQLWCHAR name[64] = {};
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      ASSERT_EQ(s->SQLDescribeColW(n, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
      EXPECT_EQ(narrow(reinterpret_cast<const unsigned short*>(name)), d.name);
      EXPECT_EQ(type, d.type) << d.name;
      EXPECT_EQ(size, d.size) << d.name;
      EXPECT_EQ(nullable, d.nullable) << d.name;
      SQLLEN octets = 0;
      // Text columns must report 128 octets in the wide run too, so the length is not doubled
      // there.
      ASSERT_EQ(s->SQLColAttributeW(n, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
      if (d.type == SQL_VARCHAR) {
        EXPECT_EQ(octets, 128) << d.name;
      }
    }
  }
}

// Without a type table: the driver's rows, filtered by the type asked for,
// with the same mapping, order and derived columns; a pending hook is called
// again with the type of the first call.
TEST_F(TypeInfoTest, RowsFromTheDriversQuery) {
  for (bool wide : {true, false}) {
    SCOPED_TRACE(wide ? "wide" : "8-bit");
    // Clears what the previous pass left in the global control, such as the recorded type and the
    // pending count.
    testDriverControl.typeInfo = TestDriverTypeInfo{};
    TestConnection* c = connection(wide);
    c->typeInfoTable = nullptr;
    c->env->odbc2Behaviour = 1;
    TestStatement* s = newStatement(c);
    ASSERT_EQ(s->SQLGetTypeInfo(SQL_ALL_TYPES), SQL_SUCCESS) << odbcNumbers(s->errorList);
    // Sorting follows the ODBC 2 numbers: DATE and TIME are 9 and 10 here and so come before
    // VARCHAR with 12, whereas 91 and 92 would put them after it.
    EXPECT_EQ(column(s, 1), texts({"CHAR", "INTEGER", "UNSIGNED INTEGER", "FLOAT", "DATE", "TIME", "VARCHAR",
                                   "LONG VARCHAR", "INTERVAL DAY"}));
    EXPECT_EQ(column(s, 2), texts({"1", "4", "4", "6", "9", "10", "12", "12", "103"}));
    EXPECT_EQ(column(s, 17), texts({"<null>", "<null>", "<null>", "<null>", "1", "2", "<null>", "<null>", "3"}));
    EXPECT_EQ(column(s, 10), texts({"<null>", "0", "1", "0", "<null>", "<null>", "<null>", "<null>", "<null>"}));

    ASSERT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    // One pending execute makes the first call return SQL_STILL_EXECUTING and lets the second
    // finish.
    testDriverControl.typeInfo.pendingExecutes = 1;
    ASSERT_EQ(s->SQLGetTypeInfo(SQL_DATE), SQL_STILL_EXECUTING);
    // The VARCHAR passed here must be ignored: the repeated call completes the pending DATE
    // request, as the row below shows.
    ASSERT_EQ(s->SQLGetTypeInfo(SQL_VARCHAR), SQL_SUCCESS) << odbcNumbers(s->errorList);
    // The driver sees the ODBC 3 number although the application asked with the ODBC 2 one.
    EXPECT_EQ(testDriverControl.typeInfo.requested, SQL_TYPE_DATE);
    EXPECT_EQ(column(s, 1), texts({"DATE"}));
    EXPECT_EQ(column(s, 16), texts({"9"}));
    // Nothing kept for the pending call may remain on the stack once it has completed.
    EXPECT_EQ(s->argumentStack.getCount(), 0u);

    ASSERT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    ASSERT_EQ(s->SQLGetTypeInfo(77), SQL_ERROR);
    EXPECT_EQ(odbcNumbers(s->errorList), "63");
  }
}

}  // namespace
