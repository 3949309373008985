// SQLStatistics: the unique-only filter, the ODBC order with the
// table-statistics row placed by the null collation, the columns that row
// leaves NULL, the single-byte sort order, re-entry and the 8-bit driver.
#include <cstring>

#include "indextest.h"

namespace {

// The tests fill the driver's index rows with indexes(), call the entry through statistics() and
// compare what the statement serves, so expected values elsewhere in this file are derived from
// these five rows.
class StatisticsTest : public IndexTest {
 protected:
  // Arrival order: a non-unique index, the table-statistics row (marked
  // non-unique by the driver), then two unique indexes, positions reversed.
  static void indexes() {
    // The arguments are the non-unique flag, the index name, the ordinal position, the column name
    // and, where given, the type; the rows without a type are served with type 3.
    addIndex("1", "NU", "1", "X");
    // Name, position, column and flag are filled in here, yet the tests expect <null> for them, so
    // a row passed through unchanged would fail.
    addIndex("1", "TS", "1", "T", "0");
    // Arrival order would read NU:1 TS:1 U1:2 U1:1 U0:1, so an unsorted result cannot match any
    // expected order below.
    addIndex("0", "U1", "2", "B");
    addIndex("0", "U1", "1", "A");
    addIndex("0", "U0", "1", "C");
  }
  // INDEX_NAME:ORDINAL_POSITION of every row.
  static std::string order(BaseStatement* s) {
    const std::vector<std::string> names = column(s, 6), positions = column(s, 8);
    std::string out;
    // The first row gets no leading blank, so the rows U0 and U1 give "U0:1 U1:1". A NULL appears
    // as the text <null>.
    for (size_t i = 0; i < names.size(); i++) out += (i ? " " : "") + names[i] + ":" + positions[i];
    return out;
  }
};

// One call of the entry: the filter argument, the null collation the driver reports, and the rows
// expected in the form that order() builds.
struct OrderCase {
  const char* name;
  SQLUSMALLINT unique;
  uint32_t nullCollation;
  const char* order;
};

class StatisticsOrderTest : public StatisticsTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(StatisticsOrderTest, FilteredAndOrdered) {
  TestConnection* c = connection();
  // The collation has to be in place before the call, because the order of the result depends on
  // it.
  setInfo(SQL_NULL_COLLATION, BASE_INFO_U16, GetParam().nullCollation);
  TestStatement* s = newStatement(c);
  indexes();
  ASSERT_EQ(statistics(s, "EMP", GetParam().unique), SQL_SUCCESS);
  EXPECT_EQ(order(s), GetParam().order);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_STATISTICS);
}

// The order is by NON_UNIQUE, then name and position, so the unique indexes precede NU. The
// table-statistics row has a NULL there: high or end puts it last, low or start puts it first.
// SQL_INDEX_UNIQUE drops NU but keeps that row, although it arrived marked non-unique.
const OrderCase kOrderCases[] = {
    {"AllHigh", SQL_INDEX_ALL, SQL_NC_HIGH, "U0:1 U1:1 U1:2 NU:1 <null>:<null>"},
    {"UniqueHigh", SQL_INDEX_UNIQUE, SQL_NC_HIGH, "U0:1 U1:1 U1:2 <null>:<null>"},
    {"UniqueLow", SQL_INDEX_UNIQUE, SQL_NC_LOW, "<null>:<null> U0:1 U1:1 U1:2"},
    {"AllEnd", SQL_INDEX_ALL, SQL_NC_END, "U0:1 U1:1 U1:2 NU:1 <null>:<null>"},
    {"AllStart", SQL_INDEX_ALL, SQL_NC_START, "<null>:<null> U0:1 U1:1 U1:2 NU:1"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StatisticsOrderTest, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// The values of one result column, listed in the served order and not in the order indexes() adds
// them.
struct ValueCase {
  const char* name;
  uint16_t column;
  std::vector<std::string> values;  // U0, U1, U1, NU, the table-statistics row
};

class StatisticsValueTest : public StatisticsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(StatisticsValueTest, ServedColumns) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  indexes();
  // No filter is passed; the helper's default lets NU through, so each case expects five values.
  ASSERT_EQ(statistics(s, "EMP"), SQL_SUCCESS);
  EXPECT_EQ(column(s, GetParam().column), GetParam().values);
}

// ColumnName shows the sort at work: U1 arrives with B before A and is served as A, B. Cardinality
// and Pages are filled in for the table-statistics row alone, while the columns describing an
// index are NULL there.
const ValueCase kValueCases[] = {
    {"NonUnique", 4, {"0", "0", "0", "1", "<null>"}},
    {"Qualifier", 5, {"Q", "Q", "Q", "Q", "<null>"}},
    {"Type", 7, {"3", "3", "3", "3", "0"}},
    {"ColumnName", 9, {"C", "A", "B", "X", "<null>"}},
    {"AscOrDesc", 10, {"A", "A", "A", "A", "<null>"}},
    {"Cardinality", 11, {"<null>", "<null>", "<null>", "<null>", "100"}},
    {"Pages", 12, {"<null>", "<null>", "<null>", "<null>", "5"}},
    {"FilterCondition", 13, {"F", "F", "F", "F", "<null>"}},
};
INSTANTIATE_TEST_SUITE_P(Columns, StatisticsValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

TEST_F(StatisticsTest, HookSeesTheEntrysArguments) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  indexes();
  ASSERT_EQ(statistics(s, "EMP", SQL_INDEX_UNIQUE), SQL_SUCCESS);
  const TestDriverStatistics& k = testDriverControl.statistics;
  EXPECT_EQ(k.hook.executeCount, 1);
  // The filter has to reach the hook as the application gave it, and the call must not be marked
  // as an internal one.
  EXPECT_EQ(k.internal, 0);
  EXPECT_EQ(k.unique, SQL_INDEX_UNIQUE);
  EXPECT_EQ(k.hook.narrowArguments, 0);
  EXPECT_STREQ(k.hook.schemaValue, "S");
  EXPECT_STREQ(k.hook.tableValue, "EMP");
}

// The two workaround words hold bits set on the connection. A null bytes pointer skips the
// comparison of the buffer, as for a NULL column, where just the indicator counts.
struct WorkaroundCase {
  const char* name;
  uint32_t workarounds;
  uint32_t workarounds2;
  uint16_t column;
  SQLLEN bufferLength;
  SQLRETURN rc;
  SQLLEN length;
  const char* bytes;  // the buffer's first two bytes
};

class StatisticsWorkaroundTest : public StatisticsTest, public ::testing::WithParamInterface<WorkaroundCase> {};

// The application's SQLGetData of the first row as SQL_C_WCHAR.
TEST_P(StatisticsWorkaroundTest, ReadThroughGetData) {
  const WorkaroundCase& w = GetParam();
  TestConnection* c = connection();
  // Both words are set before the statement is made and the result is built, so the bits hold for
  // the whole call.
  c->workarounds = w.workarounds;
  c->workarounds2 = w.workarounds2;
  TestStatement* s = newStatement(c);
  indexes();
  ASSERT_EQ(statistics(s, "EMP"), SQL_SUCCESS);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS);
  unsigned char buffer[8];
  // The fill differs from the expected bytes. In a zeroed buffer the "\0\0" of
  // SortOrderCutInTwoBytes would match even if nothing had been written.
  memset(buffer, 0x7F, sizeof buffer);
  SQLLEN length = 0;
  EXPECT_EQ(s->SQLGetData(w.column, SQL_C_WCHAR, buffer, w.bufferLength, &length), w.rc);
  EXPECT_EQ(length, w.length);
  if (w.bytes) {
    // The explicit length of 2 matters: the expected bytes contain zeros, and a C string
    // comparison would stop at the first one.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), std::string(w.bytes, 2));
  }
}

// The first row is U0, with qualifier Q and sort order A. As UTF-16, "A" needs two bytes and two
// more for the terminator, so a two-byte buffer holds the terminator alone and the call reports
// truncation with length 2. Under 0x2000 the same buffer receives the single byte A and length 1;
// with four bytes the normal conversion applies again.
const WorkaroundCase kWorkaroundCases[] = {
    {"QualifierAsStored", 0, 0, 5, 8, SQL_SUCCESS, 2, "Q\0"},
    {"QualifierNullUnder0x10", 0x10, 0, 5, 8, SQL_SUCCESS, SQL_NULL_DATA, nullptr},
    {"SortOrderCutInTwoBytes", 0, 0, 10, 2, SQL_SUCCESS_WITH_INFO, 2, "\0\0"},
    {"SortOrderFirstByteOnly", 0, 0x2000, 10, 2, SQL_SUCCESS, 1, "A\0"},
    {"SortOrderWithRoomAsUtf16", 0, 0x2000, 10, 4, SQL_SUCCESS, 2, "A\0"},
};
INSTANTIATE_TEST_SUITE_P(Cases, StatisticsWorkaroundTest, ::testing::ValuesIn(kWorkaroundCases),
                         [](const ::testing::TestParamInfo<WorkaroundCase>& i) { return std::string(i.param.name); });

// The executes field tells a call refused before the driver hook (0) from one that the hook itself
// failed (1).
struct FailureCase {
  const char* name;
  const char* table;
  int32_t failExecute;
  const char* numbers;
  int32_t executes;
};

class StatisticsFailureTest : public StatisticsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StatisticsFailureTest, CallFailsAndLeavesNoResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  indexes();
  // The failure is scripted after the rows are added and before the call, so it strikes the
  // entry's own execution.
  testDriverControl.statistics.hook.failExecute = GetParam().failExecute;
  EXPECT_EQ(statistics(s, GetParam().table), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), GetParam().numbers);
  EXPECT_EQ(testDriverControl.statistics.hook.executeCount, GetParam().executes);
  // A failed call must leave the statement as if it had never been made: no open cursor and no
  // catalogue block, so that it can be used again.
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  EXPECT_EQ(s->catalogInfoW, nullptr);
}

const FailureCase kFailureCases[] = {
    {"NullTable", nullptr, 0, "66", 0},
    {"HookFails", "EMP", 1, "60", 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, StatisticsFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// connection(false) gives a driver that takes 8-bit text: the hook sees narrow arguments, where
// the default connection gives it wide ones. The served result must be the same.
TEST_F(StatisticsTest, DriverCompilingEightBitText) {
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  indexes();
  ASSERT_EQ(statistics(s, "EMP", SQL_INDEX_UNIQUE), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.statistics.hook.narrowArguments, 1);
  EXPECT_STREQ(testDriverControl.statistics.hook.tableValue, "EMP");
  EXPECT_EQ(s->catalogInfo, nullptr);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_STATISTICS);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS);
  char name[8] = {};
  SQLLEN length = 0;
  EXPECT_EQ(s->SQLGetData(6, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "U0");
  // One row has already been fetched here, yet the expected text starts with U0 again, so order()
  // does not depend on the cursor's position.
  EXPECT_EQ(order(s), "U0:1 U1:1 U1:2 <null>:<null>");
}

// The counter is reached through a function, so its address is taken when the test runs and not
// when the table is built.
struct ResumeCase {
  const char* name;
  int32_t* (*counter)();
  int32_t count;
};

class StatisticsResumeTest : public StatisticsTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(StatisticsResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  indexes();
  *GetParam().counter() = GetParam().count;
  int pending = 0;
  SQLRETURN rc = statistics(s, "EMP", SQL_INDEX_UNIQUE);
  // The bound of 8 ends the loop if the call never completes; the check of rc after it then fails
  // instead of the test hanging.
  while (rc == SQL_STILL_EXECUTING && pending < 8) {
    pending++;
    // The repeated call's own arguments are not read.
    rc = statistics(s, nullptr, SQL_INDEX_ALL, 1);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(pending, GetParam().count);
  // Had the repeated call's arguments been used, SQL_INDEX_ALL would have added NU:1 and the null
  // table would have been refused.
  EXPECT_EQ(order(s), "U0:1 U1:1 U1:2 <null>:<null>");
  EXPECT_STREQ(testDriverControl.statistics.hook.tableValue, "EMP");
  // The arguments saved for the repeated call must all be taken off again, or a later call would
  // find them.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

// One interruption comes while the hook executes, the others while its rows are fetched. Two
// pending fetches mean two SQL_STILL_EXECUTING returns before the result.
const ResumeCase kResumeCases[] = {
    {"Hook", [] { return &testDriverControl.statistics.hook.pendingExecutes; }, 1},
    {"Rows", [] { return &testDriverControl.statistics.hook.pendingFetches; }, 2},
};
INSTANTIATE_TEST_SUITE_P(Points, StatisticsResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& i) { return std::string(i.param.name); });

struct Described {
  const char* name;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT nullable;
};

TEST_F(StatisticsTest, DescribedColumns) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // No index rows are added, so the description is checked without relying on data.
  ASSERT_EQ(statistics(s, "EMP"), SQL_SUCCESS);
  const Described expected[] = {{"TABLE_CAT", SQL_VARCHAR, 128, 1},       {"TABLE_SCHEM", SQL_VARCHAR, 128, 1},
                                {"TABLE_NAME", SQL_VARCHAR, 128, 0},      {"NON_UNIQUE", SQL_SMALLINT, 5, 1},
                                {"INDEX_QUALIFIER", SQL_VARCHAR, 128, 1}, {"INDEX_NAME", SQL_VARCHAR, 128, 1},
                                {"TYPE", SQL_SMALLINT, 5, 0},             {"ORDINAL_POSITION", SQL_SMALLINT, 5, 1},
                                {"COLUMN_NAME", SQL_VARCHAR, 128, 1},     {"ASC_OR_DESC", SQL_CHAR, 1, 1},
                                {"CARDINALITY", SQL_INTEGER, 10, 1},      {"PAGES", SQL_INTEGER, 10, 1},
                                {"FILTER_CONDITION", SQL_VARCHAR, 128, 1}};
  for (SQLUSMALLINT i = 1; i <= 13; i++) {
    SQLWCHAR name[32] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(s->SQLDescribeColW(i, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS) << i;
    // Column numbers start at 1 and the table at 0. The decimal digits are fetched but not
    // compared.
    const Described& d = expected[i - 1];
    EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(name)), d.name);
    EXPECT_EQ(type, d.type) << d.name;
    EXPECT_EQ(size, d.size) << d.name;
    EXPECT_EQ(nullable, d.nullable) << d.name;
  }
}

}  // namespace
