// SQLColumnPrivileges and SQLTablePrivileges: "ALL" spelt out and sorted,
// the system as grantor of an owner's own grants, NULL privileges, the
// patterns, argument errors, re-entry and the 8-bit driver.
#include "keystest.h"

namespace {

// Feeds privilege rows to the test driver, calls the two privilege functions and compares the
// columns of the result the application would fetch. Rows are queued with grant or tableGrant
// before the call, which reads them, expands and sorts them and leaves an open cursor on the
// statement. Result columns are addressed by their ODBC position, and these differ between the two
// functions because only one has a column name. What the driver was asked is checked separately
// through testDriverControl.keys, which holds the recorded arguments and patterns.
class PrivilegesTest : public KeysTest {
 protected:
  // A column privilege row: TABLE_CAT ... IS_GRANTABLE.
  static void grant(const char* schema, const char* column, const char* grantor, const char* grantee,
                    const char* privilege, const char* grantable = "NO") {
    // Eight values in result order: the column name is column 4, the grantor 5, the grantee 6, the
    // privilege 7 and IS_GRANTABLE 8. A null pointer makes the value NULL.
    addKeyRow({"C", schema, "T", column, grantor, grantee, privilege, grantable});
  }
  // A table privilege row.
  static void tableGrant(const char* schema, const char* table, const char* grantor, const char* grantee,
                         const char* privilege) {
    // Seven values, without a column name, so everything after the table moves up by one: grantor
    // 4, grantee 5, privilege 6.
    addKeyRow({"C", schema, table, grantor, grantee, privilege, "YES"});
  }
};

TEST_F(PrivilegesTest, ColumnAllBecomesFourPrivilegesInOrder) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // Queued before the row of column A although it sorts after it, so the expected order can only
  // come from the sort.
  grant("S", "B", "BOSS", "ANN", "ALL", "YES");
  grant("S", "A", "BOSS", "ANN", "UPDATE");
  ASSERT_EQ(call(s, KF_COLUMN_PRIVILEGES, {nullptr, "S", "T", "%"}), SQL_SUCCESS);
  // One row for A and four for B, since "ALL" stands for four column privileges: 1 + 4 = 5 rows.
  EXPECT_EQ(column(s, 4), texts({"A", "B", "B", "B", "B"}));
  EXPECT_EQ(column(s, 7), texts({"UPDATE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}));
  // Every spelt-out row keeps the other columns of the driver's row.
  EXPECT_EQ(column(s, 8), texts({"NO", "YES", "YES", "YES", "YES"}));
  EXPECT_EQ(column(s, 6), texts({"ANN", "ANN", "ANN", "ANN", "ANN"}));
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_COLPRIV);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

TEST_F(PrivilegesTest, TableAllBecomesFivePrivilegesInOrder) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The grantee is also the schema. For column privileges this would change the grantor, so the
  // row shows that the rule is not applied to tables.
  tableGrant("S", "T", "S", "S", "ALL");
  ASSERT_EQ(call(s, KF_TABLE_PRIVILEGES, {nullptr, "S", "T"}), SQL_SUCCESS);
  // One more than for columns: DELETE applies to a whole table only and sorts first.
  EXPECT_EQ(column(s, 6), texts({"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}));
  // Table privileges have no grantor rule.
  EXPECT_EQ(column(s, 4), texts({"S", "S", "S", "S", "S"}));
  EXPECT_EQ(s->resultColumns, NUM_FIELDS_TABLEPRIV);
}

// A single queued row and the grantors expected in the result, one for each row it turns into.
struct GrantorCase {
  const char* name;
  const char* schema;
  const char* grantee;
  const char* privilege;
  std::vector<std::string> grantors;
};

class GrantorTest : public PrivilegesTest, public ::testing::WithParamInterface<GrantorCase> {};

TEST_P(GrantorTest, OwnersOwnGrantIsTheSystems) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  grant(GetParam().schema, "COL", "BOSS", GetParam().grantee, GetParam().privilege);
  // Null schema and column patterns filter nothing, which lets the case with a NULL schema through
  // to the grantor check.
  ASSERT_EQ(call(s, KF_COLUMN_PRIVILEGES, {nullptr, nullptr, "T", nullptr}), SQL_SUCCESS);
  EXPECT_EQ(column(s, 5), GetParam().grantors);
}

// The grantor is replaced only when schema and grantee are equal with the same letter case. A NULL
// schema equals no grantee and keeps its grantor. The rule also reaches every row made from "ALL",
// hence four times "_SYSTEM".
const GrantorCase kGrantorCases[] = {
    {"SchemaIsGrantee", "OWNER", "OWNER", "SELECT", {"_SYSTEM"}},
    {"OtherGrantee", "OWNER", "ANN", "SELECT", {"BOSS"}},
    {"CaseDiffers", "OWNER", "owner", "SELECT", {"BOSS"}},
    {"NoSchema", nullptr, "OWNER", "SELECT", {"BOSS"}},
    {"AllRowsToo", "OWNER", "OWNER", "ALL", {"_SYSTEM", "_SYSTEM", "_SYSTEM", "_SYSTEM"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, GrantorTest, ::testing::ValuesIn(kGrantorCases),
                         [](const ::testing::TestParamInfo<GrantorCase>& i) { return std::string(i.param.name); });

// The function under test and the position of its privilege column, 7 with a column name in the
// row and 6 without.
struct NullPrivilegeCase {
  const char* name;
  KeysFunction function;
  uint16_t privilegeColumn;
};

class NullPrivilegeTest : public PrivilegesTest, public ::testing::WithParamInterface<NullPrivilegeCase> {};

// A NULL privilege has nothing to compare with "ALL": the row stays as it
// came, beside the spelt-out ones.
TEST_P(NullPrivilegeTest, RowKeptAsItCame) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  if (GetParam().function == KF_COLUMN_PRIVILEGES) {
    grant("S", "A", "BOSS", "ANN", nullptr);
    grant("S", "A", "BOSS", "ANN", "ALL");
  } else {
    tableGrant("S", "T", "BOSS", "ANN", nullptr);
    tableGrant("S", "T", "BOSS", "ANN", "ALL");
  }
  // Three arguments serve both functions; for column privileges this leaves the column pattern
  // unset, so no row is filtered out.
  ASSERT_EQ(call(s, GetParam().function, {nullptr, "S", "T"}), SQL_SUCCESS);
  const std::vector<std::string> privileges = column(s, GetParam().privilegeColumn);
  ASSERT_FALSE(privileges.empty());
  // The helper shows a NULL as "<null>". It must come first, so NULL sorts ahead of the spelt-out
  // names.
  EXPECT_EQ(privileges.front(), "<null>");
  // The NULL row plus the expansion of "ALL": 1 + 4 = 5 for columns, 1 + 5 = 6 for tables.
  EXPECT_EQ(privileges.size(), GetParam().function == KF_COLUMN_PRIVILEGES ? 5u : 6u);
}

const NullPrivilegeCase kNullPrivilegeCases[] = {
    {"Column", KF_COLUMN_PRIVILEGES, 7},
    {"Table", KF_TABLE_PRIVILEGES, 6},
};
INSTANTIATE_TEST_SUITE_P(Functions, NullPrivilegeTest, ::testing::ValuesIn(kNullPrivilegeCases),
                         [](const ::testing::TestParamInfo<NullPrivilegeCase>& i) { return std::string(i.param.name); });

TEST_F(PrivilegesTest, ColumnPatternFiltersAndReachesTheDriver) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The driver hands over its queued rows whatever the pattern, so XA must be dropped from the
  // result on the way.
  grant("S", "XA", "BOSS", "ANN", "SELECT");
  grant("S", "A1", "BOSS", "ANN", "SELECT");
  grant("S", "A2", "BOSS", "ANN", "INSERT");
  ASSERT_EQ(call(s, KF_COLUMN_PRIVILEGES, {"C", "S", "T", "A%"}), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), texts({"A1", "A2"}));
  EXPECT_EQ(testDriverControl.keys.kind, DD_COLUMN_PRIVILEGES);
  EXPECT_EQ(recordedValues(4), texts({"C", "S", "T", "A%"}));
  // Only the column name is a pattern in this call, so it has index 0 even though it is the fourth
  // argument.
  EXPECT_STREQ(testDriverControl.keys.patterns[0], "A%");
}

// Of six rows X1 fails "S%" and U1 fails "T%". The other four are ordered by schema, then table,
// then privilege: S1.T1 INSERT, S1.T1 UPDATE, S1.T2 SELECT, S2.T1 SELECT.
TEST_F(PrivilegesTest, TablePatternsFilterAndTablesSortByName) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  tableGrant("S2", "T1", "BOSS", "ANN", "SELECT");
  tableGrant("S1", "T2", "BOSS", "ANN", "SELECT");
  tableGrant("S1", "T1", "BOSS", "ANN", "UPDATE");
  tableGrant("S1", "T1", "BOSS", "ANN", "INSERT");
  tableGrant("X1", "T1", "BOSS", "ANN", "SELECT");
  tableGrant("S1", "U1", "BOSS", "ANN", "SELECT");
  ASSERT_EQ(call(s, KF_TABLE_PRIVILEGES, {nullptr, "S%", "T%"}), SQL_SUCCESS);
  EXPECT_EQ(column(s, 2), texts({"S1", "S1", "S1", "S2"}));
  EXPECT_EQ(column(s, 3), texts({"T1", "T1", "T2", "T1"}));
  EXPECT_EQ(column(s, 6), texts({"INSERT", "UPDATE", "SELECT", "SELECT"}));
  EXPECT_EQ(testDriverControl.keys.kind, DD_TABLE_PRIVILEGES);
  // Schema and table are both patterns here and take indexes 0 and 1; the catalog is not among
  // them.
  EXPECT_STREQ(testDriverControl.keys.patterns[0], "S%");
  EXPECT_STREQ(testDriverControl.keys.patterns[1], "T%");
}

class PrivilegeArgumentTest : public PrivilegesTest, public ::testing::WithParamInterface<KeysArgumentCase> {};

// On a data source without catalogs.
TEST_P(PrivilegeArgumentTest, RefusedBeforeTheDriverIsAsked) {
  TestConnection* c = connection();
  setInfo(SQL_MAX_CATALOG_NAME_LEN, BASE_INFO_U16, 0);
  TestStatement* s = newStatement(c);
  // A row that would match is queued, so an empty result cannot be mistaken for a refusal.
  grant("S", "A", "BOSS", "ANN", "SELECT");
  expectRefused(s, GetParam());
}

// A missing table gives 66. For a name that is too long, 82 comes with a second number that
// depends on the argument: 6017 for the schema, 6018 for the table, 6019 for the column.
const KeysArgumentCase kArgumentCases[] = {
    {"ColumnNullTable", KF_COLUMN_PRIVILEGES, {nullptr, "S", nullptr, "A"}, {}, "E66"},
    {"ColumnLongTable", KF_COLUMN_PRIVILEGES, {nullptr, "S", kKeysLongName, "A"}, {}, "E82,6018"},
    {"ColumnLongColumn", KF_COLUMN_PRIVILEGES, {nullptr, "S", "T", kKeysLongName}, {}, "E82,6019"},
    {"TableLongSchema", KF_TABLE_PRIVILEGES, {nullptr, kKeysLongName, "T"}, {}, "E82,6017"},
    // Two quotes leave an empty name that claims a length.
    {"TableEmptyCatalogWithLength", KF_TABLE_PRIVILEGES, {"\"\"", "S", "T"}, {2}, "E102"},
};
INSTANTIATE_TEST_SUITE_P(Cases, PrivilegeArgumentTest, ::testing::ValuesIn(kArgumentCases),
                         [](const ::testing::TestParamInfo<KeysArgumentCase>& i) { return std::string(i.param.name); });

// A catalog maximum of 0 is no limit: a catalog name reaches the driver.
TEST_F(PrivilegesTest, CatalogNameWithoutAMaximum) {
  TestConnection* c = connection();
  setInfo(SQL_MAX_CATALOG_NAME_LEN, BASE_INFO_U16, 0);
  TestStatement* s = newStatement(c);
  grant("S", "A", "BOSS", "ANN", "SELECT");
  EXPECT_EQ(call(s, KF_COLUMN_PRIVILEGES, {"C", "S", "T", "A"}), SQL_SUCCESS) << recordStates(s->errorList);
  // Exactly one query shows that the catalog name was accepted and not stopped by the length
  // check.
  EXPECT_EQ(testDriverControl.keys.executeCount, 1);
}

class ColumnPrivilegesResumeTest : public PrivilegesTest, public ::testing::WithParamInterface<KeysResumeCase> {};

TEST_P(ColumnPrivilegesResumeTest, RepeatedCallGivesTheSynchronousResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  grant("S", "B", "BOSS", "S", "ALL");
  grant("S", "A", "BOSS", "ANN", "SELECT");
  grant("S", "Z", "BOSS", "ANN", "SELECT");
  // The pointer to member selects which driver step stays pending, the query or the reading of its
  // rows, so one test body covers both points of re-entry.
  testDriverControl.keys.*GetParam().counter = GetParam().count;
  int pending = 0;
  EXPECT_EQ(callUntilDone(s, KF_COLUMN_PRIVILEGES, {nullptr, "S", "T", "A%"}, &pending), SQL_SUCCESS);
  // Each pending step must surface as one SQL_STILL_EXECUTING, no more and no fewer.
  EXPECT_EQ(pending, GetParam().count);
  // "A%" leaves only the row of column A. Rows collected twice after a resume would show up here
  // as duplicates.
  EXPECT_EQ(column(s, 7), texts({"SELECT"}));
  // The saved arguments reach the driver again, not the repeated call's.
  EXPECT_EQ(recordedValues(4), texts({"<null>", "S", "T", "A%"}));
  // An entry left on the stack would make the next call on this statement resume a finished one.
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
}

const KeysResumeCase kResumeCases[] = {
    {"DriverQuery", &TestDriverKeys::pendingExecutes, 2},
    {"DriverRows", &TestDriverKeys::pendingFetches, 2},
};
INSTANTIATE_TEST_SUITE_P(Points, ColumnPrivilegesResumeTest, ::testing::ValuesIn(kResumeCases),
                         [](const ::testing::TestParamInfo<KeysResumeCase>& i) { return std::string(i.param.name); });

// A driver that compiles 8-bit text gets 8-bit copies; the result is the
// same and is served as UTF-16.
TEST_F(PrivilegesTest, NarrowDriverGetsEightBitArguments) {
  TestConnection* c = connection(false);
  // The statement comes from a connection made with false, the 8-bit variant, while the
  // application side still passes UTF-16.
  TestStatement* s = newStatement(c);
  tableGrant("S", "T", "BOSS", "ANN", "ALL");
  ASSERT_EQ(call(s, KF_TABLE_PRIVILEGES, {"C", "S", "T%"}), SQL_SUCCESS);
  // The total of one query below would also hold for a wide one; this zero proves that the 8-bit
  // route was taken.
  EXPECT_EQ(testDriverControl.keys.wideExecutes, 0);
  EXPECT_EQ(testDriverControl.keys.executeCount, 1);
  EXPECT_EQ(recordedValues(3), texts({"C", "S", "T%"}));
  EXPECT_STREQ(testDriverControl.keys.patterns[1], "T%");
  EXPECT_EQ(s->catalogInfo, nullptr);
  EXPECT_EQ(column(s, 6), texts({"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"}));
  EXPECT_EQ(static_cast<BaseIXDRecord*>(s->ird->record(6))->codePage, 1014);
}

}  // namespace
