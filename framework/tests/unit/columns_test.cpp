// SQLColumns: driver rows grouped per table and ordered by position, the
// described tables of a pattern search, the quoting of server-chosen names,
// the derived type columns, and re-entry at every pending point.
#include <cstring>

#include "baseenv.h"
#include "catalogtest.h"
#include "zumemory.h"
#include "zuthrowingnew.h"

namespace {

// Tests script the driver through testDriverControl before the call: columns holds the driver's
// own SQLColumns rows, catalog the table listing, and statement the SELECTs compiled to describe a
// table. They then run columns() and read the result with column(s, n), where n is the 1-based
// ODBC result column, such as 3 for the table name and 4 for the column name.
class ColumnsTest : public CatalogTest {
 protected:
  // Hides the base version to add the info values that shape the table name in a compiled SELECT.
  // A test that wants another separator, location or quote character must set it after this call,
  // or these defaults overwrite it.
  TestConnection* connection(bool wide = true) {
    TestConnection* c = CatalogTest::connection(wide);
    setInfo(SQL_MAX_COLUMN_NAME_LEN, BASE_INFO_U16, 30);
    setInfo(SQL_CATALOG_NAME_SEPARATOR, BASE_INFO_TEXT, 0, ".");
    setInfo(SQL_CATALOG_LOCATION, BASE_INFO_U16, SQL_CL_START);
    return c;
  }
  // One driver row: position "" is NULL.
  static void addColumn(const char* schema, const char* table, const char* column, const char* position,
                        const char* type = "4", const char* size = "10") {
    // Rows are appended in call order, so the order of the addColumn calls is the order in which
    // the driver delivers them.
    TestDriverColumns& s = testDriverControl.columns;
    TestDriverColumnRow& r = s.rows[s.rowCount++];
    // The slot is cleared first, because below a text is written only for a value that is present
    // and the null bits are only ever added.
    r = TestDriverColumnRow{};
    // Index i is result column i + 1: index 3 is the column name, 6 the column size, 10 the
    // nullable flag and 16 the ordinal position.
    const char* texts[18] = {"C",     schema, table,   column,  type,    "T",     size,    nullptr, nullptr,
                             nullptr, "1",    nullptr, nullptr, nullptr, nullptr, nullptr, position, nullptr};
    for (int i = 0; i < 18; i++) {
      // An empty text counts as NULL just like a null pointer, so position "" sets bit 16 of the
      // null mask.
      if (texts[i] && *texts[i])
        snprintf(r.columns[i], sizeof r.columns[i], "%s", texts[i]);
      else
        r.nulls |= 1u << i;
    }
  }
  // Result columns of the SELECT the framework compiles.
  static void describeAs(std::initializer_list<TestDriverColumn> list) {
    TestDriverResult& r = testDriverControl.statement.result;
    r.describe = 1;
    // Restarting at 0 replaces an earlier list. There is one list, so each table described in a
    // test shows the same columns.
    r.count = 0;
    for (const TestDriverColumn& c : list) r.columns[r.count++] = c;
  }
  // length and precision are separate because they feed different result columns: HIRED with
  // length 6 and precision 10 gives buffer length 6 and column size 10.
  static TestDriverColumn col(const char* name, int16_t type, int64_t length, int16_t precision, int16_t nullable) {
    TestDriverColumn c{};
    snprintf(c.name, sizeof c.name, "%s", name);
    c.type = type;
    c.length = length;
    c.precision = precision;
    c.nullable = nullable;
    return c;
  }
  // repeat: the arguments of a repeated call, in their own buffers (the
  // first call's stay valid, as the application keeps them).
  SQLRETURN columns(BaseStatement* s, const char* catalog, const char* schema, const char* table,
                    const char* column, int repeat = 0) {
    const char* in[4] = {catalog, schema, table, column};
    // The texts live in the fixture, not in locals, because a call that returns
    // SQL_STILL_EXECUTING may still need them after this method has returned.
    std::u16string* args = args_[repeat];
    for (int i = 0; i < 4; i++) args[i] = in[i] ? u16(in[i]) : std::u16string();
    // A null argument must reach SQLColumnsW as a null pointer. The empty string stored for it in
    // args would be a different search value.
    auto p = [&](int i) { return in[i] ? reinterpret_cast<const SQLWCHAR*>(args[i].c_str()) : nullptr; };
    return s->SQLColumnsW(p(0), SQL_NTS, p(1), SQL_NTS, p(2), SQL_NTS, p(3), SQL_NTS);
  }
  // The texts include compiles the driver refused. At most the first eight are returned, whatever
  // compileCount says.
  static std::vector<std::string> compiled() {
    const TestDriverStatement& s = testDriverControl.statement;
    std::vector<std::string> out;
    for (int i = 0; i < s.compileCount && i < 8; i++) out.push_back(s.compiled[i]);
    return out;
  }
  // Three tables for describe mode, each with a VARCHAR(30), a DATE and an
  // INTERVAL DAY TO SECOND column.
  static void threeTables() {
    addRow("C", "S", "EMP1", "TABLE");
    addRow("C", "S", "EMP2", "TABLE");
    addRow("C", "S", "EMP3", "TABLE");
    describeAs({col("NAME", SQL_VARCHAR, 30, 30, 1), col("HIRED", SQL_TYPE_DATE, 6, 10, 0),
                col("SPAN", SQL_INTERVAL_DAY_TO_SECOND, 0, 9, 1)});
  }

 private:
  std::u16string args_[2][4];
};

// The rows arrive with positions 3, NULL and 1. The row without a position arrived second and gets
// 2, so the sorted result is 1, 2, 3. As the driver supplied rows for the table, no SELECT is
// compiled and no table listing is run.
TEST_F(ColumnsTest, DriverRowsInPositionOrderWithoutDescribing) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addColumn("S", "EMP", "THIRD", "3");
  addColumn("S", "EMP", "ARRIVED2", "");
  addColumn("S", "EMP", "FIRST", "1");
  ASSERT_EQ(columns(s, nullptr, "S", "EMP", "%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), texts({"FIRST", "ARRIVED2", "THIRD"}));
  EXPECT_EQ(column(s, 17), texts({"1", "2", "3"}));
  EXPECT_EQ(testDriverControl.statement.compileCount, 0);
  EXPECT_EQ(testDriverControl.catalog.executeCount, 0);
  EXPECT_STREQ(testDriverControl.columns.tableValue, "EMP");
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

// The driver's rows cover EMP1, so just EMP2 and EMP3 are described: 2 driver rows plus 2 times 3
// described columns make the 8 names expected below.
TEST_F(ColumnsTest, DriverCompilingEightBitText) {
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  addColumn("S", "EMP1", "ID", "");
  addColumn("S", "EMP1", "NO", "");
  threeTables();
  ASSERT_EQ(columns(s, nullptr, "S", "EMP%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(compiled(), texts({"SELECT * FROM C.\"S\".EMP2", "SELECT * FROM C.\"S\".EMP3"}));
  EXPECT_EQ(testDriverControl.statement.wideCompiles, 0);
  EXPECT_EQ(column(s, 4), texts({"ID", "NO", "NAME", "HIRED", "SPAN", "NAME", "HIRED", "SPAN"}));
  // The working data of the search is gone once the result is open, and the statement has the
  // columns of SQLColumns, not the three of the last described SELECT.
  EXPECT_EQ(s->catalogInfo, nullptr);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_COLUMNS);
}

// EMP arrives in two pieces with DEPT between them. Grouping puts DEPT first and joins the EMP
// rows; X and Y share position 1 and keep their order of arrival.
TEST_F(ColumnsTest, OneTableSplitByAnotherGivesAdjacentRecords) {
  TestConnection* c = connection();
  c->setCap(capNoColumnsDescribe, true);
  TestStatement* s = newStatement(c);
  addColumn("S", "EMP", "X", "1");
  addColumn("S", "DEPT", "D", "1");
  addColumn("S", "EMP", "Y", "1");
  ASSERT_EQ(columns(s, nullptr, "S", "%", "%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 3), texts({"DEPT", "EMP", "EMP"}));
  EXPECT_EQ(column(s, 4), texts({"D", "X", "Y"}));
}

TEST_F(ColumnsTest, PatternDescribesListedTablesAndSkipsFailures) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  threeTables();
  // The first compile, that of EMP1, is refused. The search must carry on, leave no error record
  // and return the 2 times 3 rows of the other tables.
  testDriverControl.statement.refuseCompiles = 1;
  ASSERT_EQ(columns(s, nullptr, "S", "EMP%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(compiled(), texts({"SELECT * FROM C.\"S\".EMP1", "SELECT * FROM C.\"S\".EMP2",
                               "SELECT * FROM C.\"S\".EMP3"}));
  EXPECT_EQ(s->errorList.getCount(), 0u);
  EXPECT_EQ(column(s, 3), texts({"EMP2", "EMP2", "EMP2", "EMP3", "EMP3", "EMP3"}));
  // The SELECTs were compiled on the application's own statement, yet afterwards it must look like
  // a catalog call: no SQL text and the result columns of SQLColumns.
  EXPECT_EQ(s->prepareKind, PREP_CATALOG);
  EXPECT_EQ(s->sqlText, nullptr);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_COLUMNS);
}

struct ValueCase {
  const char* name;
  int odbc2;
  // The 1-based number of the SQLColumns result column to compare, so 7 is the column size and 16
  // the octet length.
  uint16_t column;
  std::vector<std::string> values;  // NAME, HIRED, SPAN of one table
};

class ColumnValueTest : public ColumnsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ColumnValueTest, DescribedColumns) {
  TestConnection* c = connection();
  // The ODBC 2 setting belongs to the environment and is made before the search, as it changes the
  // type codes reported for dates.
  c->env->odbc2Behaviour = GetParam().odbc2;
  TestStatement* s = newStatement(c);
  threeTables();
  // The name has no wildcard, so one table is described and its three columns match the three
  // values of the case.
  ASSERT_EQ(columns(s, nullptr, "S", "EMP1", nullptr), SQL_SUCCESS);
  EXPECT_EQ(column(s, GetParam().column), GetParam().values);
}

// The values follow from threeTables(). SPAN is described with length 0, so its buffer length 28
// is derived from the type. The date type 91 becomes 9 for ODBC 2. The interval type 110 splits
// into the general type 10 and the subcode 10, while the date has subcode 1.
const ValueCase kValueCases[] = {
    {"ColumnSize", 0, 7, {"30", "10", "9"}},
    {"OctetLength", 0, 16, {"30", "<null>", "<null>"}},
    {"BufferLength", 0, 8, {"30", "6", "28"}},
    {"Radix", 0, 10, {"<null>", "<null>", "0"}},
    {"IsNullable", 0, 18, {"YES", "NO", "YES"}},
    {"DataType", 0, 5, {"12", "91", "110"}},
    {"DataTypeOdbc2", 1, 5, {"12", "9", "110"}},
    {"SqlDataTypeOdbc2", 1, 14, {"12", "9", "10"}},
    {"DatetimeSub", 0, 15, {"<null>", "1", "10"}},
};
// GoogleTest builds the test names from these strings, so they must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, ColumnValueTest, ::testing::ValuesIn(kValueCases),
                         [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.name); });

TEST_F(ColumnsTest, ServerChosenNamesAreQuoted) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The wildcards in the search make these names come from the table listing. A quote inside a
  // name is doubled, so A"B becomes "A""B", and the table name with its semicolon and spaces stays
  // one identifier.
  addRow("C", "A\"B", "T; DROP TABLE X", "TABLE");
  describeAs({col("NAME", SQL_VARCHAR, 30, 30, 1)});
  ASSERT_EQ(columns(s, nullptr, "%", "T%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(compiled(), texts({"SELECT * FROM C.\"A\"\"B\".\"T; DROP TABLE X\""}));
  EXPECT_EQ(column(s, 3), texts({"T; DROP TABLE X"}));
}

TEST_F(ColumnsTest, WithoutAQuoteCharacterSuchATableIsNotDescribed) {
  TestConnection* c = connection();
  // In ODBC a single space means that quoting is not supported. The first name then cannot be
  // written as an identifier and is left out without an error, the scan goes on to T2, and the
  // schema S appears unquoted too.
  setInfo(SQL_IDENTIFIER_QUOTE_CHAR, BASE_INFO_TEXT, 0, " ");
  TestStatement* s = newStatement(c);
  addRow("C", "S", "T; DROP TABLE X", "TABLE");
  addRow("C", "S", "T2", "TABLE");
  describeAs({col("NAME", SQL_VARCHAR, 30, 30, 1)});
  ASSERT_EQ(columns(s, nullptr, "S", "T%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(compiled(), texts({"SELECT * FROM C.S.T2"}));
  EXPECT_EQ(column(s, 3), texts({"T2"}));
}

TEST_F(ColumnsTest, TableOfTheDriversRowsIsNotDescribedAgain) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addColumn("S", "EMP1", "ID", "1");
  threeTables();
  ASSERT_EQ(columns(s, nullptr, "S", "EMP%", "ID"), SQL_SUCCESS);
  EXPECT_EQ(compiled(), texts({"SELECT * FROM C.\"S\".EMP2", "SELECT * FROM C.\"S\".EMP3"}));
  // EMP2 and EMP3 are described, but none of their columns is named ID, so the column filter
  // leaves the one row from the driver.
  EXPECT_EQ(column(s, 3), texts({"EMP1"}));
}

TEST_F(ColumnsTest, CatalogAtTheEndAfterTheSeparator) {
  TestConnection* c = connection();
  // Location and separator are set after connection(), which has just written its own. The catalog
  // C then follows the table behind the @.
  setInfo(SQL_CATALOG_LOCATION, BASE_INFO_U16, SQL_CL_END);
  setInfo(SQL_CATALOG_NAME_SEPARATOR, BASE_INFO_TEXT, 0, "@");
  TestStatement* s = newStatement(c);
  addRow("C", "S", "EMP1", "TABLE");
  describeAs({col("NAME", SQL_VARCHAR, 30, 30, 1)});
  ASSERT_EQ(columns(s, nullptr, "S", "EMP%", nullptr), SQL_SUCCESS);
  EXPECT_EQ(compiled(), texts({"SELECT * FROM \"S\".EMP1@C"}));
}

// Every allocation of a described search made to fail in turn, the C++
// heap refusing every allocation throughout: the call fails with the memory
// error or gives the columns it gives with memory to spare; nothing throws.
TEST_F(ColumnsTest, AllocationFailuresAreMemoryErrors) {
  TestConnection* c = connection();
  addRow("C", "A\"B", "T; DROP TABLE X", "TABLE");
  describeAs({col("NAME", SQL_VARCHAR, 30, 30, 1)});
  // Both texts are built before the loop and passed directly. The columns() helper would allocate
  // its strings on the C++ heap, which refuses allocations during the call.
  const std::u16string schema = u16("%"), table = u16("T%");
  bool done = false;
  // Each round lets the failure strike one allocation later. The loop ends when a call succeeds
  // with no allocation refused; the limit of 2000 stops a search that never gets there.
  for (long n = 0; n < 2000 && !done; n++) {
    SCOPED_TRACE(n);
    // A new statement for each round keeps what a failed call left behind out of the next one.
    TestStatement* s = newStatement(c);
    ASSERT_NE(s, nullptr);
    testDriverControl.statement.compileCount = 0;
    SQLRETURN rc = SQL_ERROR;
    long failures = 0;
    {
      // The scope covers the call alone, because the checks after it build strings and need a
      // working heap. The failure count is read before the reset.
      zuThrowingNew::Scope noCppHeap;
      zuAllocSeam::failAfter(n);
      rc = s->SQLColumnsW(nullptr, SQL_NTS, reinterpret_cast<const SQLWCHAR*>(schema.c_str()), SQL_NTS,
                          reinterpret_cast<const SQLWCHAR*>(table.c_str()), SQL_NTS, nullptr, SQL_NTS);
      failures = zuAllocSeam::failures();
      zuAllocSeam::reset();
    }
    EXPECT_EQ(zuThrowingNew::thrown(), 0);
    if (rc != SQL_SUCCESS) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_TRUE(s->errorList.isMemoryPending()) << recordStates(s->errorList);
    } else if (failures == 0) {
      EXPECT_EQ(compiled(), texts({"SELECT * FROM C.\"A\"\"B\".\"T; DROP TABLE X\""}));
      EXPECT_EQ(column(s, 4), texts({"NAME"}));
      done = true;
    }
    forget(s);
    delete s;
  }
  EXPECT_TRUE(done);
}

struct ResumeCase {
  const char* name;
  // A function that gives the address of the driver counter to set, so one test body can make any
  // of the stages pending.
  int32_t* (*counter)();
  int32_t count;
};

class ColumnsResumeTest : public ColumnsTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ColumnsResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  // The separator stays the default ".", so the last SELECT must end in EMP3.C even when the
  // pending calls came in between.
  setInfo(SQL_CATALOG_LOCATION, BASE_INFO_U16, SQL_CL_END);
  TestStatement* s = newStatement(c);
  addColumn("S", "EMP0", "ID", "1");
  addColumn("S", "EMP0", "NO", "2");
  threeTables();
  *GetParam().counter() = GetParam().count;
  int pending = 0;
  SQLRETURN rc = columns(s, nullptr, "S", "EMP%", nullptr);
  // Each pending return uses up one count, so a count of 2 means two repeats before success. The
  // limit of 8 ends the loop if the call never completes.
  while (rc == SQL_STILL_EXECUTING && pending < 8) {
    pending++;
    // The application's arguments of a repeated call are not read.
    rc = columns(s, "X", "Y", "Z", "W", 1);
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(pending, GetParam().count);
  // Two driver rows for EMP0 and three described columns for each of the other three tables make
  // 11 rows, with none lost or doubled by a repeat.
  EXPECT_EQ(column(s, 3), texts({"EMP0", "EMP0", "EMP1", "EMP1", "EMP1", "EMP2", "EMP2", "EMP2", "EMP3", "EMP3",
                                 "EMP3"}));
  // The separator and location are those of the data source, also after a
  // pending compile.
  ASSERT_FALSE(compiled().empty());
  EXPECT_EQ(compiled().back(), "SELECT * FROM \"S\".EMP3.C");
  // The arguments kept for the repeated calls must be off the stack once the call has completed.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

// The cases follow the order of the work: the driver's query, its rows, the table listing, then
// compile and describe. A count of 2 also checks that the same point can be entered again twice.
const ResumeCase kResumeCases[] = {
    {"DriverQuery", [] { return &testDriverControl.columns.pendingExecutes; }, 1},
    {"DriverRows", [] { return &testDriverControl.columns.pendingFetches; }, 2},
    {"ListedTables", [] { return &testDriverControl.catalog.pendingExecutes; }, 1},
    {"Compile", [] { return &testDriverControl.statement.pendingCompiles; }, 2},
    {"Describe", [] { return &testDriverControl.statement.result.pendingDescribes; }, 2},
};
INSTANTIATE_TEST_SUITE_P(Points, ColumnsResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& i) { return std::string(i.param.name); });

}  // namespace
