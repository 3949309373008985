// SQLSpecialColumns: the driver's rows, and the result the framework
// derives from the internal SQLStatistics and SQLColumns (the first unique
// index only, the Nullable rule, no row version), its description on an
// 8-bit driver, re-entry at every pending point and failing inner calls.
#include <cstring>

#include "baseenv.h"
#include "indextest.h"

namespace {

// Common ground of the suites below: table() fills what the internal statistics and column calls
// report, and rows() flattens a finished result into one text. addSpecial feeds the driver's own
// rows, so a test that fills both sources can tell from that text which of them was used.
class SpecialTest : public IndexTest {
 protected:
  // Two unique indexes: U1 over B then A, U2 over C; a non-unique one over
  // D and the table-statistics row. bNullable: column B may be NULL.
  static void table(const char* bNullable = "0") {
    addIndex("1", "TS", "1", "T", "0");
    addIndex("1", "NU", "1", "D");
    // U2 is added in front of U1, and U1's second column in front of its first. kDerived still
    // expects B then A of U1, so a derivation that followed the order of insertion would fail.
    addIndex("0", "U2", "1", "C");
    addIndex("0", "U1", "2", "A");
    addIndex("0", "U1", "1", "B");
    addColumn("A", "4", "INTEGER", "10", "0");
    addColumn("B", "12", "VARCHAR", "20", bNullable);
    addColumn("C", "4", "INTEGER", "10", "0");
    addColumn("D", "4", "INTEGER", "10", "1");
  }
  // COLUMN_NAME:SCOPE:DATA_TYPE:TYPE_NAME:COLUMN_SIZE:BUFFER_LENGTH:
  // DECIMAL_DIGITS:PSEUDO_COLUMN of every row.
  static std::string rows(BaseStatement* s) {
    // The values are gathered column by column and then turned into rows. The first column sets
    // the number of rows and the others are indexed without a check, so column() has to give as
    // many values for each of the eight.
    std::vector<std::string> columns[8];
    for (uint16_t i = 0; i < 8; i++) columns[i] = column(s, static_cast<uint16_t>(i + 1));
    std::string out;
    for (size_t r = 0; r < columns[0].size(); r++) {
      out += r ? " " : "";
      out += columns[1][r];
      for (uint16_t i : {0, 2, 3, 4, 5, 6, 7}) out += ":" + columns[i][r];
    }
    return out;
  }
};

// The key of U1 as table() describes it. SCOPE 2 is SQL_SCOPE_SESSION and PSEUDO_COLUMN 1 is
// SQL_PC_NOT_PSEUDO. B has 20 as size and as buffer length and no decimal digits; A, an INTEGER,
// has size 10, buffer length 4 and digits 0.
const char kDerived[] = "B:2:12:VARCHAR:20:20:<null>:1 A:2:4:INTEGER:10:4:0:1";

// Derivation is asked for in one of two ways: by the bit 0x200 in workarounds, or by the driver's
// hook through derive. The expected hook counts tell them apart: with the bit the special-columns
// hook is not run at all, while a hook that asks has to run once first.
struct DeriveCase {
  const char* name;
  uint32_t workarounds;
  int32_t derive;
  SQLUSMALLINT identifier;
  SQLUSMALLINT nullable;
  const char* bNullable;
  const char* rows;
  int32_t specialHooks;
  int32_t statisticsHooks;
};

class SpecialDeriveTest : public SpecialTest, public ::testing::WithParamInterface<DeriveCase> {};

TEST_P(SpecialDeriveTest, DerivedFromStatisticsAndColumns) {
  const DeriveCase& d = GetParam();
  TestConnection* c = connection();
  c->workarounds = d.workarounds;
  TestStatement* s = newStatement(c);
  table(d.bNullable);
  testDriverControl.statistics.derive = d.derive;
  // Rows the driver would give: never read when the result is derived.
  addSpecial("0", "ROWID", "4", "INTEGER", "10");
  ASSERT_EQ(special(s, "EMP", d.identifier, d.nullable), SQL_SUCCESS);
  EXPECT_EQ(rows(s), d.rows);
  const TestDriverStatistics& k = testDriverControl.statistics;
  EXPECT_EQ(k.special.executeCount, d.specialHooks);
  EXPECT_EQ(k.hook.executeCount, d.statisticsHooks);
  // A row-version request is expected to be answered without looking at any index, so the
  // arguments of the statistics call are checked only where that call is expected.
  if (d.statisticsHooks) {
    EXPECT_EQ(k.internal, 1);
    EXPECT_EQ(k.unique, SQL_INDEX_UNIQUE);
    EXPECT_STREQ(k.hook.tableValue, "EMP");
  }
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_SPECIAL);
  EXPECT_EQ(s->catalogInfoW->enclosing, nullptr);
}

// An empty rows text stands for a result without rows, not for a failure: the test still expects
// SQL_SUCCESS, an open cursor and the full number of columns.
const DeriveCase kDeriveCases[] = {
    {"Workaround", 0x200, 0, SQL_BEST_ROWID, SQL_NO_NULLS, "0", kDerived, 0, 1},
    {"HookAsks", 0, 1, SQL_BEST_ROWID, SQL_NO_NULLS, "0", kDerived, 1, 1},
    {"RowVersionIsEmpty", 0x200, 0, SQL_ROWVER, SQL_NO_NULLS, "0", "", 0, 0},
    // The first unique index is disqualified; the second is not used.
    {"NullableColumnInTheFirstIndex", 0x200, 0, SQL_BEST_ROWID, SQL_NO_NULLS, "1", "", 0, 1},
    {"NullableColumnsAllowed", 0x200, 0, SQL_BEST_ROWID, SQL_NULLABLE, "1", kDerived, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpecialDeriveTest, ::testing::ValuesIn(kDeriveCases),
                         [](const ::testing::TestParamInfo<DeriveCase>& i) { return std::string(i.param.name); });

struct DriverCase {
  const char* name;
  int odbc2;
  const char* rows;
};

class SpecialDriverTest : public SpecialTest, public ::testing::WithParamInterface<DriverCase> {};

// STAMP with scope 2 is added first and ROWID with scope 0 second, yet ROWID is expected in front,
// so the order of the result is that of SCOPE. Nothing here asks for a derived result, hence the
// statistics hook has to stay at 0 runs.
TEST_P(SpecialDriverTest, DriversRowsBySCOPE) {
  TestConnection* c = connection();
  c->env->odbc2Behaviour = GetParam().odbc2;
  TestStatement* s = newStatement(c);
  addSpecial("2", "STAMP", "93", "TIMESTAMP", "");
  addSpecial("0", "ROWID", "4", "INTEGER", "10");
  ASSERT_EQ(special(s, "EMP"), SQL_SUCCESS);
  EXPECT_EQ(rows(s), GetParam().rows);
  EXPECT_EQ(testDriverControl.statistics.hook.executeCount, 0);
  EXPECT_EQ(testDriverControl.statistics.identifierType, SQL_BEST_ROWID);
  EXPECT_EQ(testDriverControl.statistics.nullable, SQL_NO_NULLS);
  EXPECT_STREQ(testDriverControl.statistics.special.tableValue, "EMP");
}

// Only the DATA_TYPE of STAMP differs: 93 is SQL_TYPE_TIMESTAMP of ODBC 3, 11 is SQL_TIMESTAMP of
// ODBC 2. Its empty column size is expected back as null, and its buffer length too.
const DriverCase kDriverCases[] = {
    {"Odbc3", 0, "ROWID:0:4:INTEGER:10:10:<null>:1 STAMP:2:93:TIMESTAMP:<null>:<null>:<null>:1"},
    {"Odbc2", 1, "ROWID:0:4:INTEGER:10:10:<null>:1 STAMP:2:11:TIMESTAMP:<null>:<null>:<null>:1"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpecialDriverTest, ::testing::ValuesIn(kDriverCases),
                         [](const ::testing::TestParamInfo<DriverCase>& i) { return std::string(i.param.name); });

struct NarrowCase {
  const char* name;
  uint32_t workarounds;
  int32_t derive;
  int32_t specialHooks;
};

class SpecialNarrowTest : public SpecialTest, public ::testing::WithParamInterface<NarrowCase> {};

// The derived rows of a driver that compiles 8-bit text are described and
// read like any result.
TEST_P(SpecialNarrowTest, DerivedResultIsDescribed) {
  TestConnection* c = connection(false);
  c->workarounds = GetParam().workarounds;
  TestStatement* s = newStatement(c);
  table();
  testDriverControl.statistics.derive = GetParam().derive;
  ASSERT_EQ(special(s, "EMP"), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.statistics.special.executeCount, GetParam().specialHooks);
  EXPECT_EQ(s->catalogInfo, nullptr);
  ASSERT_EQ(s->resultColumns, NUM_FIELDS_SPECIAL);
  SQLWCHAR name[32] = {};
  SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(s->SQLDescribeColW(2, name, 32, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(name)), "COLUMN_NAME");
  EXPECT_EQ(type, SQL_VARCHAR);
  std::vector<std::string> names;
  // The loop ends at the first return other than SQL_SUCCESS, be it the end of the rows or an
  // error. The comparison of the names after it catches a result that broke off early.
  while (s->SQLFetch() == SQL_SUCCESS) {
    char text[16] = {};
    SQLLEN length = 0;
    EXPECT_EQ(s->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    names.push_back(text);
  }
  EXPECT_EQ(names, texts({"B", "A"}));
}

const NarrowCase kNarrowCases[] = {
    {"Workaround", 0x200, 0, 0},
    {"HookAsks", 0, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpecialNarrowTest, ::testing::ValuesIn(kNarrowCases),
                         [](const ::testing::TestParamInfo<NarrowCase>& i) { return std::string(i.param.name); });

TEST_F(SpecialTest, DriverCompilingEightBitTextGetsTheNarrowArguments) {
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  addSpecial("0", "ROWID", "4", "INTEGER", "10");
  ASSERT_EQ(special(s, "EMP"), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.statistics.special.narrowArguments, 1);
  EXPECT_STREQ(testDriverControl.statistics.special.tableValue, "EMP");
  EXPECT_EQ(column(s, 2), texts({"ROWID"}));
  EXPECT_EQ(s->catalogInfo, nullptr);
}

// counter gives the address of one of the test driver's countdowns, which the test sets to count.
// Each unit is expected to cost one SQL_STILL_EXECUTING, so count is also the number of repeated
// calls.
struct ResumeCase {
  const char* name;
  int32_t derive;
  int32_t* (*counter)();
  int32_t count;
  const char* rows;
};

class SpecialResumeTest : public SpecialTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(SpecialResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  table();
  addSpecial("0", "ROWID", "4", "INTEGER", "10");
  testDriverControl.statistics.derive = GetParam().derive;
  *GetParam().counter() = GetParam().count;
  // The bound of 8 ends a call that never completes: rc would then still be SQL_STILL_EXECUTING
  // and the check below fails, where an open loop would hang.
  int pending = 0;
  SQLRETURN rc = special(s, "EMP");
  while (rc == SQL_STILL_EXECUTING && pending < 8) {
    pending++;
    // The repeated call's own arguments (but Scope) are not read.
    rc = special(s, "X", SQL_ROWVER, SQL_NULLABLE, 1);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(pending, GetParam().count);
  EXPECT_EQ(rows(s), GetParam().rows);
  // The first call's arguments have to outlive the repeated calls, which pass different ones. The
  // empty stack shows that nothing saved for them is left once the call is done.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_SPECIAL);
}

const char kDriverRows[] = "ROWID:0:4:INTEGER:10:10:<null>:1";
// The repeated calls pass SQL_ROWVER, which for a derived result would mean no rows. The cases
// that expect kDerived therefore also prove that the identifier of the first call stays in force.
const ResumeCase kResumeCases[] = {
    {"Hook", 0, [] { return &testDriverControl.statistics.special.pendingExecutes; }, 1, kDriverRows},
    {"DriverRows", 0, [] { return &testDriverControl.statistics.special.pendingFetches; }, 2, kDriverRows},
    {"HookThenDerived", 1, [] { return &testDriverControl.statistics.special.pendingExecutes; }, 1, kDerived},
    {"Statistics", 1, [] { return &testDriverControl.statistics.hook.pendingExecutes; }, 1, kDerived},
    {"StatisticsRows", 1, [] { return &testDriverControl.statistics.hook.pendingFetches; }, 2, kDerived},
    {"Columns", 1, [] { return &testDriverControl.columns.pendingExecutes; }, 1, kDerived},
    {"ColumnRows", 1, [] { return &testDriverControl.columns.pendingFetches; }, 2, kDerived},
};
INSTANTIATE_TEST_SUITE_P(Points, SpecialResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& i) { return std::string(i.param.name); });

struct FailureCase {
  const char* name;
  const char* table;
  int32_t* (*failure)();
  const char* numbers;
};

class SpecialFailureTest : public SpecialTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SpecialFailureTest, CallFailsWithTheInnerDiagnostics) {
  TestConnection* c = connection();
  c->workarounds = 0x200;
  TestStatement* s = newStatement(c);
  table();
  *GetParam().failure() = 1;
  EXPECT_EQ(special(s, GetParam().table), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), GetParam().numbers);
  // A failed call leaves the statement as if it had not been made: no open cursor, no catalog data
  // and no result columns, whichever inner call gave up.
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  EXPECT_EQ(s->catalogInfoW, nullptr);
  EXPECT_EQ(s->resultColumns, 0);
}

// The failure set up for NullTable sits in a hook that a connection with 0x200 is not expected to
// run. Its number 66, unlike the 60 of the two inner calls that fail, thus belongs to the null
// table name.
const FailureCase kFailureCases[] = {
    {"NullTable", nullptr, [] { return &testDriverControl.statistics.special.failExecute; }, "66"},
    {"Statistics", "EMP", [] { return &testDriverControl.statistics.hook.failExecute; }, "60"},
    {"Columns", "EMP", [] { return &testDriverControl.columns.failExecute; }, "60"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SpecialFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

}  // namespace
