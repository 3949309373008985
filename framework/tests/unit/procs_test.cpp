// SQLProcedures and SQLProcedureColumns: the driver's rows filtered and
// ordered, the counts SQLProcedures cannot know, the numbering of procedure
// columns around a return value, the derived type columns and re-entry.
#include <cstring>

#include "baseenv.h"
#include "catalogtest.h"

namespace {

// Tests queue driver rows with addProcRow or addParam, run a catalog call through procedures or
// procColumns, and read the result back one column at a time by its 1-based number.
class ProcsTest : public CatalogTest {
 protected:
  // Hides CatalogTest::connection, so every connection made in these tests reports a column name
  // limit of 30.
  TestConnection* connection(bool wide = true) {
    TestConnection* c = CatalogTest::connection(wide);
    setInfo(SQL_MAX_COLUMN_NAME_LEN, BASE_INFO_U16, 30);
    return c;
  }
  // One driver row of up to 19 columns; null or missing: NULL.
  static void addProcRow(std::initializer_list<const char*> columns) {
    TestDriverProcs& s = testDriverControl.procs;
    TestDriverProcRow& r = s.rows[s.rowCount++];
    r = TestDriverProcRow{};
    // 0x7FFFF has bits 0 to 18 set, so all 19 columns start as NULL and each text given clears its
    // own bit. The list {"C", nullptr, "P"} clears bits 0 and 2 and leaves 0x7FFFA.
    r.nulls = 0x7FFFF;
    int i = 0;
    for (const char* t : columns) {
      if (t) {
        // A text longer than the column's array is cut and still terminated.
        snprintf(r.columns[i], sizeof r.columns[i], "%s", t);
        r.nulls &= ~(1u << i);
      }
      i++;
    }
  }
  // A procedure column: COLUMN_TYPE, DATA_TYPE, size, NULLABLE and
  // ORDINAL_POSITION as the driver gives them.
  static void addParam(const char* procedure, const char* name, const char* columnType, const char* position,
                       const char* dataType = "4", const char* size = "10", const char* nullable = "1",
                       const char* schema = "S") {
    // Fills columns 1 to 8, 12 and 18 and leaves the others NULL, column 19 by omission. What a
    // test then reads in columns 9, 11, 15, 16, 17 or 19 was therefore not sent by the driver but
    // derived from the values given here.
    addProcRow({"C", schema, procedure, name, columnType, dataType, "T", size, nullptr, nullptr, nullptr, nullable,
                nullptr, nullptr, nullptr, nullptr, nullptr, position});
  }
  // A null schema or procedure goes on as a null pointer, not as an empty string, because the two
  // are different arguments to a catalog function. The catalog is null in both helpers.
  SQLRETURN procedures(BaseStatement* s, const char* schema, const char* procedure) {
    a_[0] = u16(schema ? schema : "");
    a_[1] = u16(procedure ? procedure : "");
    return s->SQLProceduresW(nullptr, 0, schema ? w(a_[0]) : nullptr, SQL_NTS, procedure ? w(a_[1]) : nullptr,
                             SQL_NTS);
  }
  // Shares a_ with procedures, so each call overwrites the texts of the one before it.
  SQLRETURN procColumns(BaseStatement* s, const char* schema, const char* procedure, const char* column = nullptr) {
    a_[0] = u16(schema ? schema : "");
    a_[1] = u16(procedure ? procedure : "");
    a_[2] = u16(column ? column : "");
    return s->SQLProcedureColumnsW(nullptr, 0, schema ? w(a_[0]) : nullptr, SQL_NTS,
                                   procedure ? w(a_[1]) : nullptr, SQL_NTS, column ? w(a_[2]) : nullptr, SQL_NTS);
  }
  // The pointer leads into t and is good only until t is changed or destroyed, which is why the
  // helpers convert members and not temporaries.
  static const SQLWCHAR* w(const std::u16string& t) { return reinterpret_cast<const SQLWCHAR*>(t.c_str()); }

 private:
  // Keeps the UTF-16 arguments alive after the helper has returned, until the next call replaces
  // them.
  std::u16string a_[3];
};

struct NumberingCase {
  const char* name;
  // Rows of procedure F as the driver sends them: name, COLUMN_TYPE, position.
  std::vector<std::vector<const char*>> rows;
  // The names expected in column 4, in result order. The entry at the same index in positions
  // belongs to the same row.
  std::vector<std::string> names;
  std::vector<std::string> positions;
};

class ProcNumberingTest : public ProcsTest, public ::testing::WithParamInterface<NumberingCase> {};

TEST_P(ProcNumberingTest, ReturnValueFirstAndParametersFromOne) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The fourth text of a row names its procedure, with null standing for F. It is read without a
  // length check, so every row in the table needs all four entries.
  for (const auto& r : GetParam().rows) addParam(r[3] ? r[3] : "F", r[0], r[1], r[2]);
  // The pattern % lets both F and G through, which the case with two procedures depends on.
  ASSERT_EQ(procColumns(s, "S", "%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), GetParam().names);
  EXPECT_EQ(column(s, 18), GetParam().positions);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_PROCCOLS);
}

// A position of "0" from the driver is replaced by a count, in which the return value (COLUMN_TYPE
// 5) takes 0 and the parameters follow from 1. Rows A, B, RV thus become RV 0, A 1, B 2. Positions
// other than zero are kept, and the row of COLUMN_TYPE 3 comes after the parameters, although its
// position 1 is lower than B's 2. In the last case the count starts again for G, so X1 is 1 and
// not 2.
const NumberingCase kNumberingCases[] = {
    {"ReturnValueArrivesFirst",
     {{"RV", "5", "0", nullptr}, {"A", "1", "0", nullptr}, {"B", "4", "0", nullptr}},
     {"RV", "A", "B"},
     {"0", "1", "2"}},
    {"ReturnValueArrivesLast",
     {{"A", "1", "0", nullptr}, {"B", "2", "0", nullptr}, {"RV", "5", "0", nullptr}},
     {"RV", "A", "B"},
     {"0", "1", "2"}},
    {"GivenPositionsKeptAndOrdered",
     {{"B", "1", "2", nullptr}, {"RC", "3", "1", nullptr}, {"A", "1", "1", nullptr}},
     {"A", "B", "RC"},
     {"1", "2", "1"}},
    {"CounterRestartsPerProcedure",
     {{"X1", "1", "0", "G"}, {"X2", "1", "0", "G"}, {"RV", "5", "0", "F"}, {"A", "1", "0", "F"}},
     {"RV", "A", "X1", "X2"},
     {"0", "1", "1", "2"}},
};
// The name field becomes the end of the test's name, so googletest needs it to be unique in the
// table and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, ProcNumberingTest, ::testing::ValuesIn(kNumberingCases),
                         [](const ::testing::TestParamInfo<NumberingCase>& i) { return std::string(i.param.name); });

TEST_F(ProcsTest, ProcedureCountsAreAlwaysNull) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The driver does fill in the three counts here, so the NULLs expected below show that its
  // values are dropped and not merely passed on.
  addProcRow({"C", "S", "P2", "3", "4", "5", "second", "1"});
  addProcRow({"C", "S", "P1", "1", "1", "1", nullptr, "2"});
  ASSERT_EQ(procedures(s, "S", "P%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 3), texts({"P1", "P2"}));
  for (uint16_t n = 4; n <= 6; n++) EXPECT_EQ(column(s, n), texts({"<null>", "<null>"})) << n;
  // Columns 7 and 8 follow the sorted order: P1 came second from the driver but is read first.
  EXPECT_EQ(column(s, 7), texts({"<null>", "second"}));
  EXPECT_EQ(column(s, 8), texts({"2", "1"}));
  EXPECT_STREQ(testDriverControl.procs.procedurePattern, "P%");
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_PROCEDURES);
}

TEST_F(ProcsTest, ProceduresFilteredByPatternsAndOrdered) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addProcRow({"C", "S", "PB", nullptr, nullptr, nullptr, nullptr, "1"});
  addProcRow({"C", "T", "PA", nullptr, nullptr, nullptr, nullptr, "1"});
  addProcRow({"C", "S", "QA", nullptr, nullptr, nullptr, nullptr, "1"});
  addProcRow({"C", "S", "PA", nullptr, nullptr, nullptr, nullptr, "1"});
  ASSERT_EQ(procedures(s, "S", "P%"), SQL_SUCCESS);
  // Of the four rows, T.PA fails the schema and S.QA fails the name pattern. The two left arrive
  // as PB, PA and must come out sorted.
  EXPECT_EQ(column(s, 3), texts({"PA", "PB"}));
  EXPECT_EQ(column(s, 2), texts({"S", "S"}));
}

// A procedure without a catalog sorts before one with a catalog, whichever
// of the two is compared with the other.
TEST_F(ProcsTest, AbsentCatalogSortsFirst) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The names run against the catalogs: if the name decided, PA would come first. The null catalog
  // argument restricts nothing, so both rows stay in the result.
  addProcRow({nullptr, "S", "PB", nullptr, nullptr, nullptr, nullptr, "1"});
  addProcRow({"C", "S", "PA", nullptr, nullptr, nullptr, nullptr, "1"});
  ASSERT_EQ(procedures(s, "S", "P%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 3), texts({"PB", "PA"}));
}

TEST_F(ProcsTest, EscapedUnderscoreMatchesOnlyItself) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addParam("MYXPROC", "A", "1", "1");
  addParam("MY_PROC", "B", "1", "1");
  // The text is MY\_PROC once C++ has read the literal. Without the backslash the underscore would
  // match any one character, and MYXPROC would be found too.
  const std::u16string schema = u"S", name = u"MY\\_PROC";
  ASSERT_EQ(s->SQLProcedureColumnsInternalW(nullptr, 0, reinterpret_cast<const unsigned short*>(schema.c_str()),
                                            SQL_NTS, reinterpret_cast<const unsigned short*>(name.c_str()), SQL_NTS,
                                            nullptr, 0),
            0);
  EXPECT_EQ(column(s, 3), texts({"MY_PROC"}));
}

TEST_F(ProcsTest, ColumnPatternFilters) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addParam("F", "IN_A", "1", "1");
  addParam("F", "OUT_B", "4", "2");
  addParam("F", "IN_C", "1", "3");
  ASSERT_EQ(procColumns(s, "S", "F", "IN%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), texts({"IN_A", "IN_C"}));
  // Filtering by column name does not renumber: IN_C keeps position 3 although OUT_B is gone.
  EXPECT_EQ(column(s, 18), texts({"1", "3"}));
  EXPECT_STREQ(testDriverControl.procs.columnPattern, "IN%");
}

// One parameter as the driver describes it, and the text expected in a single column of the
// result.
struct TypeCase {
  const char* name;
  int odbc2;
  const char* dataType;
  const char* size;
  const char* nullable;
  // The 1-based number of the result column that is checked against value.
  uint16_t column;
  const char* value;
};

class ProcTypeTest : public ProcsTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ProcTypeTest, DerivedColumns) {
  const TypeCase& k = GetParam();
  TestConnection* c = connection();
  // Set before the call because the type codes in the result depend on it: type 91 is reported as
  // 9 to an ODBC 2 application and as 91 otherwise.
  c->env->odbc2Behaviour = k.odbc2;
  TestStatement* s = newStatement(c);
  addParam("F", "A", "1", "1", k.dataType, k.size, k.nullable);
  ASSERT_EQ(procColumns(s, "S", "F"), SQL_SUCCESS);
  EXPECT_EQ(column(s, k.column), texts({k.value}));
}

// Column 6 changes with the ODBC version, while column 15 gives 9 for a date even in ODBC 3
// behaviour. For the timestamp, 93 splits off the subcode 3 in column 16, and an integer has none.
// The octet length in column 17 exists for the varchar, where it equals the size 30, but not for
// the integer. Column 9 gives the integer's 4 bytes, not its 10 digits.
const TypeCase kTypeCases[] = {
    {"DateOdbc2", 1, "91", "10", "1", 6, "9"},
    {"DateOdbc3", 0, "91", "10", "1", 6, "91"},
    {"SqlDataTypeOfDate", 0, "91", "10", "1", 15, "9"},
    {"DatetimeSubOfTimestamp", 1, "93", "23", "1", 16, "3"},
    {"SqlDataTypeOfInterval", 0, "110", "9", "1", 15, "10"},
    {"DatetimeSubOfInteger", 0, "4", "10", "1", 16, "<null>"},
    {"OctetLengthOfVarchar", 0, "12", "30", "1", 17, "30"},
    {"OctetLengthOfInteger", 0, "4", "10", "1", 17, "<null>"},
    {"BufferLengthOfInteger", 0, "4", "10", "1", 9, "4"},
    {"RadixOfVarchar", 0, "12", "30", "1", 11, "<null>"},
    {"IsNullableFromNullable", 0, "4", "10", "0", 19, "NO"},
    {"IsNullableUnknown", 0, "4", "10", "2", 19, ""},
};
INSTANTIATE_TEST_SUITE_P(Values, ProcTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return std::string(i.param.name); });

TEST_F(ProcsTest, DriverCompilingEightBitTextGetsTheArguments) {
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  addParam("F", "A", "1", "0");
  // The arguments still enter as UTF-16. The checks below show that the driver received them as
  // eight-bit text, without any wide execution.
  ASSERT_EQ(procColumns(s, "S", "F%", "A"), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.procs.wideExecutes, 0);
  EXPECT_STREQ(testDriverControl.procs.procedurePattern, "F%");
  EXPECT_STREQ(testDriverControl.procs.columnPattern, "A");
  EXPECT_EQ(s->catalogInfo, nullptr);
  // The driver sent position 0, so the numbering from 1 works on this path as well.
  EXPECT_EQ(column(s, 18), texts({"1"}));
}

struct ResumeCase {
  const char* name;
  // Chooses which counter of the test driver the case sets, so that one test body can interrupt
  // the call at different points.
  int32_t TestDriverProcs::*counter;
  // The value put in the counter, and also the number of SQL_STILL_EXECUTING returns expected
  // before the result.
  int32_t count;
};

class ProcResumeTest : public ProcsTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ProcResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addParam("F", "A", "1", "0");
  addParam("F", "RV", "5", "0");
  addParam("F", "B", "1", "0");
  testDriverControl.procs.*GetParam().counter = GetParam().count;
  int pending = 0;
  SQLRETURN rc = procColumns(s, "S", "F");
  // The bound of 8 ends the loop if the call never completes; the check of rc then fails instead
  // of the test hanging.
  while (rc == SQL_STILL_EXECUTING && pending < 8) {
    pending++;
    // The repeated calls pass other names on purpose. The result must still be that of S and F,
    // since a call that resumes goes on with the arguments of the first one.
    rc = procColumns(s, "X", "Y");
  }
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(pending, GetParam().count);
  EXPECT_EQ(column(s, 4), texts({"RV", "A", "B"}));
  EXPECT_EQ(column(s, 18), texts({"0", "1", "2"}));
  // Whatever was saved for the resumption has to be taken off the stack again by the time the call
  // completes.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
}

// The second case interrupts the reading of the rows three times, so the sorting and numbering
// must survive a break between rows.
const ResumeCase kResumeCases[] = {
    {"DriverQuery", &TestDriverProcs::pendingExecutes, 1},
    {"DriverRows", &TestDriverProcs::pendingFetches, 3},
};
INSTANTIATE_TEST_SUITE_P(Points, ProcResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<ResumeCase>& i) { return std::string(i.param.name); });

}  // namespace
