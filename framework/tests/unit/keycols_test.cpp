// SQLPrimaryKeys and SQLForeignKeys: key order, the rules the driver leaves
// NULL, the delete rule by ODBC version, argument errors, re-entry, the
// 8-bit driver, and the described columns of all four privilege and key
// results.
#include "baseenv.h"
#include "keystest.h"

namespace {

// Runs the key catalog calls, and the two privilege calls for their column descriptions, against
// rows scripted into the test driver. A test queues driver rows, makes the call through the
// inherited helper, then compares the served columns with those rows and the arguments recorded in
// testDriverControl with the names it passed. Rows are mostly queued out of key order, so a result
// in order shows that the framework sorted it. The parameterised suites share this fixture and
// differ only in their case tables. Rows and pending counters must be set before the call that
// uses them.
class KeyColumnsTest : public KeysTest {
 protected:
  // A foreign key column: the primary key's table and the referring one,
  // then KEY_SEQ, UPDATE_RULE, DELETE_RULE, FK_NAME, PK_NAME, DEFERRABILITY.
  static void reference(const char* pkTable, const char* fkTable, const char* keySeq, const char* update = "0",
                        const char* del = "0", const char* deferrability = "7") {
    // The position in this list is the result's column number, counted from 1: keySeq is column 9,
    // update 10, del 11, "FK1" 12, "PK1" 13 and deferrability 14. The tests read the columns back
    // by these numbers. A null argument becomes SQL NULL.
    addKeyRow({"C", "S", pkTable, "ID", "C", "S", fkTable, "REF", keySeq, update, del, "FK1", "PK1", deferrability});
  }
};

TEST_F(KeyColumnsTest, PrimaryKeyColumnsInKeyOrder) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addKeyRow({"C", "S", "T", "THIRD", "3", "PK"});
  addKeyRow({"C", "S", "T", "FIRST", "1", "PK"});
  // The missing key name sits on the row with sequence 2, so after sorting the NULL must be in the
  // middle. That shows whole rows move, not single columns.
  addKeyRow({"C", "S", "T", "SECOND", "2", nullptr});
  ASSERT_EQ(call(s, KF_PRIMARY_KEYS, {nullptr, "S", "T"}), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), texts({"FIRST", "SECOND", "THIRD"}));
  EXPECT_EQ(column(s, 5), texts({"1", "2", "3"}));
  EXPECT_EQ(column(s, 6), texts({"PK", "<null>", "PK"}));
  EXPECT_EQ(testDriverControl.keys.kind, DD_PRIMARY_KEYS);
  // The null catalog must reach the driver as null and not as an empty name.
  EXPECT_EQ(recordedValues(3), texts({"<null>", "S", "T"}));
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_PRIMARY);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

// One row of the rule table: what the driver gives and what an application of that ODBC version
// must see.
struct RuleCase {
  const char* name;
  int odbc2;
  const char* update;  // as the driver gives them (null: NULL)
  const char* del;
  const char* deferrability;
  std::vector<std::string> served;  // UPDATE_RULE, DELETE_RULE, DEFERRABILITY
};

class RuleTest : public KeyColumnsTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(RuleTest, RulesAsTheApplicationsVersionNamesThem) {
  TestConnection* c = connection();
  // The version is set on the environment before the statement is made and the call runs.
  c->env->odbc2Behaviour = GetParam().odbc2;
  TestStatement* s = newStatement(c);
  reference("P", "F", "1", GetParam().update, GetParam().del, GetParam().deferrability);
  ASSERT_EQ(call(s, KF_FOREIGN_KEYS, {nullptr, "S", "P"}), SQL_SUCCESS);
  std::vector<std::string> served;
  for (uint16_t n : {10, 11, 14}) {
    const std::vector<std::string> values = column(s, n);
    // Exactly one row is expected. Any other count gives a text that matches no case, so the test
    // fails with a readable value instead of indexing an empty vector.
    served.push_back(values.size() == 1 ? values[0] : "<rows?>");
  }
  EXPECT_EQ(served, GetParam().served);
}

// Only DELETE_RULE depends on the version. A driver's 1 (SQL_RESTRICT) is served as 3
// (SQL_NO_ACTION) to an ODBC 3 application, and a driver's 3 as 1 to an ODBC 2 one. UPDATE_RULE
// and DEFERRABILITY pass unchanged, cascade (0) stays 0, and NULL stays NULL under both versions.
const RuleCase kRuleCases[] = {
    {"RestrictOdbc3", 0, "1", "1", "7", {"1", "3", "7"}},
    {"RestrictOdbc2", 1, "1", "1", "7", {"1", "1", "7"}},
    {"NoActionOdbc2", 1, "3", "3", "5", {"3", "1", "5"}},
    {"NoActionOdbc3", 0, "3", "3", "5", {"3", "3", "5"}},
    {"CascadeOdbc2", 1, "0", "0", "6", {"0", "0", "6"}},
    {"NullRules", 0, nullptr, nullptr, nullptr, {"<null>", "<null>", "<null>"}},
    {"NullRulesOdbc2", 1, nullptr, nullptr, nullptr, {"<null>", "<null>", "<null>"}},
};
// The case name becomes part of the test name, so names must be unique within a table and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RuleTest, ::testing::ValuesIn(kRuleCases),
                         [](const ::testing::TestParamInfo<RuleCase>& i) { return std::string(i.param.name); });

TEST_F(KeyColumnsTest, ForeignKeysByTablesThenKeyOrder) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The four rows share catalog and schema, so the order rests on primary table, then foreign
  // table, then KEY_SEQ. The result must be P1/F1/1, P1/F2/1, P1/F2/2, P2/F1/1; sorting by the
  // foreign table first would put P2/F1 second.
  reference("P2", "F1", "1");
  reference("P1", "F2", "2");
  reference("P1", "F2", "1");
  reference("P1", "F1", "1");
  ASSERT_EQ(call(s, KF_FOREIGN_KEYS, {nullptr, nullptr, nullptr, nullptr, "S", "F%"}), SQL_SUCCESS);
  EXPECT_EQ(column(s, 3), texts({"P1", "P1", "P1", "P2"}));
  EXPECT_EQ(column(s, 7), texts({"F1", "F2", "F2", "F1"}));
  EXPECT_EQ(column(s, 9), texts({"1", "1", "2", "1"}));
  // Plain names: a "%" reaches the driver as it is.
  EXPECT_EQ(recordedValues(6), texts({"<null>", "<null>", "<null>", "<null>", "S", "F%"}));
  EXPECT_EQ(testDriverControl.keys.kind, DD_FOREIGN_KEYS);
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_FOREIGN);
}

class KeyArgumentTest : public KeyColumnsTest, public ::testing::WithParamInterface<KeysArgumentCase> {};

// No driver rows are queued, because the check includes that the driver's execute count stays 0.
TEST_P(KeyArgumentTest, RefusedBeforeTheDriverIsAsked) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  expectRefused(s, GetParam());
}

// The lengths are left empty, so each name goes in as SQL_NTS and its 31 characters have to be
// counted. In the length errors the second number tells which part is too long: 6016 the catalog,
// 6017 the schema, 6018 the table.
const KeysArgumentCase kArgumentCases[] = {
    {"PrimaryNullTable", KF_PRIMARY_KEYS, {"C", "S", nullptr}, {}, "E66"},
    {"PrimaryLongSchema", KF_PRIMARY_KEYS, {nullptr, kKeysLongName, "T"}, {}, "E82,6017"},
    {"ForeignLongTable", KF_FOREIGN_KEYS, {nullptr, "S", "P", nullptr, "S", kKeysLongName}, {}, "E82,6018"},
    {"ForeignLongCatalog", KF_FOREIGN_KEYS, {kKeysLongName, "S", "P"}, {}, "E82,6016"},
};
INSTANTIATE_TEST_SUITE_P(Cases, KeyArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<KeysArgumentCase>& i) { return std::string(i.param.name); });

class ForeignKeysResumeTest : public KeyColumnsTest, public ::testing::WithParamInterface<KeysResumeCase> {};

TEST_P(ForeignKeysResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  reference("P", "F", "2");
  reference("P", "F", "1");
  // The case picks the counter through a member pointer, so one test body covers a wait in the
  // query and a wait in the fetch.
  testDriverControl.keys.*GetParam().counter = GetParam().count;
  int pending = 0;
  EXPECT_EQ(callUntilDone(s, KF_FOREIGN_KEYS, {nullptr, "S", "P"}, &pending), SQL_SUCCESS);
  // Each pending count must cost exactly one repeated call. callUntilDone gives up after 8
  // repeats, so a case's count may not exceed that.
  EXPECT_EQ(pending, GetParam().count);
  EXPECT_EQ(column(s, 9), texts({"1", "2"}));
  // The repeats pass "X", "Y", "Z" and so on. Finding the first call's names here shows that the
  // arguments of a repeated call were not used.
  EXPECT_EQ(recordedValues(6), texts({"<null>", "S", "P", "<null>", "<null>", "<null>"}));
  // Nothing saved for re-entry may remain once the call has finished.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

// A count of 2 makes the call resume twice at the same point, so a resume that works only once
// would fail.
const KeysResumeCase kResumeCases[] = {
    {"DriverQuery", &TestDriverKeys::pendingExecutes, 2},
    {"DriverRows", &TestDriverKeys::pendingFetches, 2},
};
INSTANTIATE_TEST_SUITE_P(Points, ForeignKeysResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<KeysResumeCase>& i) { return std::string(i.param.name); });

// The same call over a driver without the wide entry points: one execute, none of them wide, with
// sorting unchanged.
TEST_F(KeyColumnsTest, NarrowDriverGetsEightBitArguments) {
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  reference("P", "F", "2");
  reference("P", "F", "1");
  ASSERT_EQ(call(s, KF_FOREIGN_KEYS, {"C", "S", "P", "C", "S", "F"}), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.keys.wideExecutes, 0);
  EXPECT_EQ(testDriverControl.keys.executeCount, 1);
  EXPECT_EQ(recordedValues(6), texts({"C", "S", "P", "C", "S", "F"}));
  EXPECT_EQ(s->catalogInfo, nullptr);
  EXPECT_EQ(column(s, 9), texts({"1", "2"}));
  EXPECT_EQ(column(s, 12), texts({"FK1", "FK1"}));
  // Descriptor records are numbered like the columns, so record 12 describes the FK_NAME column
  // read just above.
  EXPECT_EQ(static_cast<BaseIXDRecord*>(s->ird->record(12))->codePage, 1014);
}

// ---- the described columns ----

struct ColumnShape {
  const char* name;
  int16_t type;
  // 0 is SQL_NO_NULLS and 1 is SQL_NULLABLE.
  int16_t nullable;
  // Compared for SQL_VARCHAR columns only; the 0 in the SQL_SMALLINT rows is a filler.
  SQLULEN size;
};

struct ShapeCase {
  const char* name;
  KeysFunction function;
  std::vector<const char*> names;
  std::vector<ColumnShape> columns;
};

class ResultShapeTest : public KeyColumnsTest, public ::testing::WithParamInterface<ShapeCase> {};

// No rows are queued: the columns must be described even when the result is empty.
TEST_P(ResultShapeTest, EveryColumnDescribed) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  ASSERT_EQ(call(s, GetParam().function, GetParam().names), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(s->SQLNumResultCols(&count), SQL_SUCCESS);
  // This must stop the test on a mismatch, since the loop indexes the expected columns by the
  // count the statement returned.
  ASSERT_EQ(static_cast<size_t>(count), GetParam().columns.size());
  for (SQLSMALLINT n = 1; n <= count; n++) {
    // ODBC numbers columns from 1 and the vector from 0.
    const ColumnShape& want = GetParam().columns[n - 1];
    SQLWCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(s->SQLDescribeColW(n, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(name)), want.name) << n;
    EXPECT_EQ(type, want.type) << want.name;
    EXPECT_EQ(nullable, want.nullable) << want.name;
    if (want.type == SQL_VARCHAR) {
      EXPECT_EQ(size, want.size) << want.name;
    }
  }
}

// The names are padded with nulls to six by the call helper. The table is given except for table
// privileges, which runs with no names at all. Column order is part of the check, and the foreign
// key list has the same order as the values in reference().
const ShapeCase kShapeCases[] = {
    {"ColumnPrivileges",
     KF_COLUMN_PRIVILEGES,
     {nullptr, nullptr, "T"},
     {{"TABLE_CAT", SQL_VARCHAR, 1, 128},
      {"TABLE_SCHEM", SQL_VARCHAR, 1, 128},
      {"TABLE_NAME", SQL_VARCHAR, 0, 128},
      {"COLUMN_NAME", SQL_VARCHAR, 0, 128},
      {"GRANTOR", SQL_VARCHAR, 1, 128},
      {"GRANTEE", SQL_VARCHAR, 0, 128},
      {"PRIVILEGE", SQL_VARCHAR, 0, 128},
      {"IS_GRANTABLE", SQL_VARCHAR, 1, 3}}},
    {"TablePrivileges",
     KF_TABLE_PRIVILEGES,
     {},
     {{"TABLE_CAT", SQL_VARCHAR, 1, 128},
      {"TABLE_SCHEM", SQL_VARCHAR, 1, 128},
      {"TABLE_NAME", SQL_VARCHAR, 0, 128},
      {"GRANTOR", SQL_VARCHAR, 1, 128},
      {"GRANTEE", SQL_VARCHAR, 0, 128},
      {"PRIVILEGE", SQL_VARCHAR, 0, 128},
      {"IS_GRANTABLE", SQL_VARCHAR, 1, 3}}},
    {"PrimaryKeys",
     KF_PRIMARY_KEYS,
     {nullptr, nullptr, "T"},
     {{"TABLE_CAT", SQL_VARCHAR, 1, 128},
      {"TABLE_SCHEM", SQL_VARCHAR, 1, 128},
      {"TABLE_NAME", SQL_VARCHAR, 0, 128},
      {"COLUMN_NAME", SQL_VARCHAR, 0, 128},
      {"KEY_SEQ", SQL_SMALLINT, 0, 0},
      {"PK_NAME", SQL_VARCHAR, 1, 128}}},
    {"ForeignKeys",
     KF_FOREIGN_KEYS,
     {nullptr, nullptr, "T"},
     {{"PKTABLE_CAT", SQL_VARCHAR, 1, 128},
      {"PKTABLE_SCHEM", SQL_VARCHAR, 1, 128},
      {"PKTABLE_NAME", SQL_VARCHAR, 0, 128},
      {"PKCOLUMN_NAME", SQL_VARCHAR, 0, 128},
      {"FKTABLE_CAT", SQL_VARCHAR, 1, 128},
      {"FKTABLE_SCHEM", SQL_VARCHAR, 1, 128},
      {"FKTABLE_NAME", SQL_VARCHAR, 0, 128},
      {"FKCOLUMN_NAME", SQL_VARCHAR, 0, 128},
      {"KEY_SEQ", SQL_SMALLINT, 0, 0},
      {"UPDATE_RULE", SQL_SMALLINT, 1, 0},
      {"DELETE_RULE", SQL_SMALLINT, 1, 0},
      {"FK_NAME", SQL_VARCHAR, 1, 128},
      {"PK_NAME", SQL_VARCHAR, 1, 128},
      {"DEFERRABILITY", SQL_SMALLINT, 1, 0}}},
};
INSTANTIATE_TEST_SUITE_P(Results, ResultShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

}  // namespace
