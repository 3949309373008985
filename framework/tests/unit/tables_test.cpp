// SQLTables: the list kinds, the TableType filter, the framework's type
// rows, duplicates, what the driver's hook receives, and reading the result
// through SQLFetch and SQLGetData.
#include <algorithm>
#include <cstring>

#include "catalogtest.h"

namespace {

const uint32_t kCatalogColumnNull = 0x2;  // WORKAROUNDS
const int16_t kCatalogWideType = 32767;   // the internal pseudo C type

// Rows and bits are placed in the global testDriverControl.catalog before tables() runs, and the
// driver serves them from there. The results are read by column number: 1 is the catalog, 2 the
// schema, 3 the table name and 4 the type.
class TablesTest : public CatalogTest {
 protected:
  // One row of each of the named types, and one of a type of its own.
  static void typedRows() {
    addRow("C", "S", "T1", "TABLE");
    addRow("C", "S", "V1", "VIEW");
    addRow("C", "S", "Y1", "SYSTEM TABLE");
    addRow("C", "S", "N1", "SYNONYM");
    addRow("C", "S", "G1", "GLOBAL_TEMPORARY");
    addRow("C", "S", "X1", "EXTERNAL");
  }
};

TEST_F(TablesTest, CatalogListWithoutCatalogs) {
  TestConnection* c = connection();
  // A maximum length of 0 stands here for a data source without catalogs, so asking for the list
  // of catalogs is an error.
  setInfo(SQL_MAX_CATALOG_NAME_LEN, BASE_INFO_U16, 0);
  TestStatement* s = newStatement(c);
  EXPECT_EQ(tables(s, "%", "", ""), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "102");
  // The refusal comes before the driver is called, and the statement stays in the state it had
  // before.
  EXPECT_EQ(testDriverControl.catalog.executeCount, 0);
  EXPECT_EQ(s->state, STMT_ALLOCATED);
}

TEST_F(TablesTest, TypeListFromTheDriversBits) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // Rows are on offer although the bits should be enough. The fetch count of 0 below shows that
  // they were not read.
  typedRows();
  testDriverControl.catalog.setTypes = BASE_TT_TABLE | BASE_TT_VIEW | BASE_TT_SYSTEM_TABLE | BASE_TT_SYNONYM;
  // Three empty names with the type "%" is the ODBC request for the list of table types. The
  // framework turns each bit into a row, sorted by type, with the other names null.
  ASSERT_EQ(tables(s, "", "", "", "%"), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.catalog.listKind, BASE_LIST_TYPES);
  EXPECT_EQ(column(s, 4), texts({"SYNONYM", "SYSTEM TABLE", "TABLE", "VIEW"}));
  EXPECT_EQ(column(s, 3), texts({"<null>", "<null>", "<null>", "<null>"}));
  EXPECT_EQ(testDriverControl.catalog.fetchCount, 0);
}

TEST_F(TablesTest, TypeListFromTheDriversRows) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // No bits are set here, so the types come from the driver's rows. VIEW is delivered twice, with
  // TABLE in between, and has to come out once and after TABLE.
  addRow(nullptr, nullptr, nullptr, "VIEW");
  addRow(nullptr, nullptr, nullptr, "TABLE");
  addRow(nullptr, nullptr, nullptr, "VIEW");
  ASSERT_EQ(tables(s, "", "", "", "%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), texts({"TABLE", "VIEW"}));
}

struct FilterCase {
  const char* name;
  const char* types;
  // Kept in alphabetical order, because the test sorts the names it reads before comparing.
  std::vector<std::string> tables;
};

class TableTypeTest : public TablesTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(TableTypeTest, FiltersByType) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  typedRows();
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr, GetParam().types), SQL_SUCCESS);
  std::vector<std::string> names = column(s, 3);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, GetParam().tables);
  // The driver receives the type list exactly as the application wrote it, quotes and blanks
  // included. A null list is recorded as the text "<null>".
  EXPECT_STREQ(testDriverControl.catalog.tableTypes, GetParam().types ? GetParam().types : "<null>");
}

// X1 appears in every expected list, because its type EXTERNAL is none of those the filter knows
// and so passes. Lower-case names match no type, yet they still count as a filter: "view,table"
// drops T1 and V1 and leaves X1 alone. A null or empty list filters nothing.
const FilterCase kFilterCases[] = {
    {"Quoted", "'VIEW','TABLE'", {"T1", "V1", "X1"}},
    {"Blanks", " TABLE , SYNONYM", {"N1", "T1", "X1"}},
    {"LowerCaseNamesNoType", "view,table", {"X1"}},
    {"Temporary", "GLOBAL_TEMPORARY", {"G1", "X1"}},
    {"NoFilter", nullptr, {"G1", "N1", "T1", "V1", "X1", "Y1"}},
    {"EmptyFilter", "", {"G1", "N1", "T1", "V1", "X1", "Y1"}},
};
// The case name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lists, TableTypeTest, ::testing::ValuesIn(kFilterCases),
                         [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

TEST_F(TablesTest, IdenticalRowsComeOutOnce) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // The two T rows agree in every column, the remark included, and U stands between them, so
  // comparing neighbours in the driver's order would not find the duplicate.
  addRow("C", "S", "T", "TABLE", "same");
  addRow("C", "S", "U", "TABLE");
  addRow("C", "S", "T", "TABLE", "same");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(column(s, 3), texts({"T", "U"}));
}

TEST_F(TablesTest, SchemaListSortedWithoutDuplicates) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // Both S2 rows differ in catalog and table name. They become duplicates only once everything but
  // the schema is set to null, so that has to happen before duplicates are removed.
  addRow("C1", "S2", "T1", "TABLE");
  addRow("C2", "S1", "T2", "VIEW");
  addRow("C3", "S2", "T3", "TABLE");
  addRow("C4", "S0", "T4", "TABLE");
  ASSERT_EQ(tables(s, "", "%", ""), SQL_SUCCESS);
  EXPECT_EQ(testDriverControl.catalog.listKind, BASE_LIST_SCHEMAS);
  EXPECT_EQ(column(s, 2), texts({"S0", "S1", "S2"}));
  EXPECT_EQ(column(s, 1), texts({"<null>", "<null>", "<null>"}));
}

TEST_F(TablesTest, CatalogListKeepsOnlyCatalogs) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  // C2 occurs with two schemas and two types, and is still listed once because only the catalog is
  // kept.
  addRow("C2", "S", "T1", "TABLE");
  addRow("C1", "S", "T2", "TABLE");
  addRow("C2", "Z", "T3", "VIEW");
  ASSERT_EQ(tables(s, "%", "", ""), SQL_SUCCESS);
  EXPECT_EQ(column(s, 1), texts({"C1", "C2"}));
  EXPECT_EQ(column(s, 2), texts({"<null>", "<null>"}));
}

// The driver gets the name without the escape; the filter uses the pattern.
TEST_F(TablesTest, EscapedPatternReachesTheDriverAsName) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "A_B", "TABLE");
  addRow("C", "S", "AXB", "TABLE");
  // The driver offers both A_B and AXB. An escaped underscore matches only itself, so the pattern
  // A\_B drops AXB. Filtering by the unescaped name would let it through, since a bare underscore
  // matches any one character.
  ASSERT_EQ(tables(s, "C\\_", "S%", "A\\_B"), SQL_SUCCESS);
  const TestDriverCatalog& k = testDriverControl.catalog;
  EXPECT_STREQ(k.tableValue, "A_B");
  EXPECT_STREQ(k.tablePattern, "A\\_B");
  EXPECT_STREQ(k.schemaPattern, "S%");
  // The catalog's escapes stay in its value.
  EXPECT_STREQ(k.catalogValue, "C\\_");
  EXPECT_EQ(column(s, 3), texts({"A_B"}));
}

TEST_F(TablesTest, TooLongTableNameRefused) {
  TestConnection* c = connection();
  // Four characters against a limit of three. The call fails before the driver runs and leaves no
  // catalogInfoW behind on the statement.
  setInfo(SQL_MAX_TABLE_NAME_LEN, BASE_INFO_U16, 3);
  TestStatement* s = newStatement(c);
  EXPECT_EQ(tables(s, nullptr, nullptr, "ABCD"), SQL_ERROR);
  EXPECT_EQ(takeDiagCodes(s->errorList), "E82,6018");
  EXPECT_EQ(testDriverControl.catalog.executeCount, 0);
  EXPECT_EQ(s->catalogInfoW, nullptr);
}

// A driver that compiles 8-bit text gets 8-bit copies and its bits are
// read back; the result is the same.
TEST_F(TablesTest, NarrowDriverGetsEightBitArguments) {
  // The argument false gives a connection whose driver does not take wide text, so execution must
  // go through the 8-bit call, once, with no wide call beside it.
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  typedRows();
  // The pattern "%1" matches all six tables, so it is the type list that removes Y1, N1 and G1.
  ASSERT_EQ(tables(s, nullptr, "S", "%1", "'VIEW','TABLE'"), SQL_SUCCESS);
  const TestDriverCatalog& k = testDriverControl.catalog;
  EXPECT_EQ(k.wideExecutes, 0);
  EXPECT_EQ(k.executeCount, 1);
  EXPECT_STREQ(k.schemaValue, "S");
  EXPECT_STREQ(k.tablePattern, "%1");
  EXPECT_STREQ(k.tableTypes, "'VIEW','TABLE'");
  EXPECT_EQ(k.typeBits, BASE_TT_TABLE | BASE_TT_VIEW);
  // The 8-bit copies belong to the call only, and the statement must not point to them afterwards.
  EXPECT_EQ(s->catalogInfo, nullptr);
  // In type order: EXTERNAL, TABLE, VIEW.
  EXPECT_EQ(column(s, 3), texts({"X1", "T1", "V1"}));
  EXPECT_EQ(static_cast<BaseIXDRecord*>(s->ird->record(3))->codePage, 1014);
}

TEST_F(TablesTest, NarrowDriverTypeBitsCopiedBack) {
  TestConnection* c = connection(false);
  TestStatement* s = newStatement(c);
  // The driver sets these bits in its 8-bit structure. Without copying them back, the framework
  // would see no bits and have no types to list.
  testDriverControl.catalog.setTypes = BASE_TT_VIEW | BASE_TT_LOCAL_TEMPORARY;
  ASSERT_EQ(tables(s, "", "", "", "%"), SQL_SUCCESS);
  EXPECT_EQ(column(s, 4), texts({"LOCAL TEMPORARY", "VIEW"}));
}

// Driver texts are read as UTF-16 on this statement only: the connection's
// own wide code page is never changed to get them.
TEST_F(TablesTest, DriverTextsReadAsUtf16WithoutTouchingTheConnection) {
  TestConnection* c = connection();
  c->appStringCodePage = 106;
  TestStatement* s = newStatement(c);
  addRow("C", "S", "TBL", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  // The value the driver saw during the call. Checking only afterwards would miss a change that
  // was made and then undone.
  EXPECT_EQ(testDriverControl.catalog.connectionWideCodePage, 106);
  EXPECT_EQ(c->appStringCodePage, 106);
  EXPECT_EQ(column(s, 3), texts({"TBL"}));
}

// ---- through SQLFetch and SQLGetData ----

TEST_F(TablesTest, FetchAndGetDataServeTheResult) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  addRow("C", "S", "B", "TABLE");
  addRow("C", "S", "A", "VIEW", "note");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  std::vector<std::string> names;
  // Rows come in order of type before name, so B, a TABLE, is fetched ahead of A, a VIEW.
  while (s->SQLFetch() == SQL_SUCCESS) {
    char text[32] = {};
    SQLLEN length = 0;
    ASSERT_EQ(s->SQLGetData(3, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
    names.push_back(text);
  }
  EXPECT_EQ(names, texts({"B", "A"}));
}

TEST_F(TablesTest, CatalogColumnReadsNullUnderWorkaround) {
  TestConnection* c = connection();
  // With this bit set, column 1 reads as NULL although the row holds "C". The schema in column 2
  // is still delivered.
  c->workarounds = kCatalogColumnNull;
  TestStatement* s = newStatement(c);
  addRow("C", "S", "T", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS);
  char text[16] = {};
  SQLLEN length = 0;
  EXPECT_EQ(s->SQLGetData(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(s->SQLGetData(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_STREQ(text, "S");
}

TEST_F(TablesTest, PseudoTypeGivesUtf16WhateverTheWideCodePage) {
  TestConnection* c = connection();
  c->appStringCodePage = 106;
  TestStatement* s = newStatement(c);
  addRow("C", "S", "TBL", "TABLE");
  ASSERT_EQ(tables(s, nullptr, nullptr, nullptr), SQL_SUCCESS);
  ASSERT_EQ(s->SQLFetch(), SQL_SUCCESS);
  unsigned short text[16] = {};
  SQLLEN length = 0;
  ASSERT_EQ(s->SQLGetData(3, kCatalogWideType, text, sizeof text, &length), SQL_SUCCESS);
  // The length is in bytes without the terminator: three characters of two bytes each. The
  // connection's page 106 has no influence on this type.
  EXPECT_EQ(length, 6);
  EXPECT_EQ(narrow(text), "TBL");
  EXPECT_EQ(c->appStringCodePage, 106);
}

}  // namespace
