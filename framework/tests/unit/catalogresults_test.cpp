// The description of every catalog result, column by column, through
// SQLDescribeColW and SQLColAttributeW, for a driver that compiles UTF-16
// and for one that compiles 8-bit text.
#include <functional>
#include <map>

#include "catalogresults.h"
#include "catalogtest.h"

namespace {

// Makes each catalog call on a fresh statement and compares the description of its result with the
// table in catalogResults. The function name in the table selects the call from calls(), and the
// whole table is run on a wide and an 8-bit connection. No rows are scripted or fetched here: the
// checks cover the column count, then name, type, size, nullability and two attributes of each
// column.
class CatalogResultsTest : public CatalogTest {};

// Reinterprets the literal without converting it, which relies on SQLWCHAR being a 16-bit unit.
// The literal's terminator is what SQL_NTS needs.
const SQLWCHAR* w(const char16_t* text) { return reinterpret_cast<const SQLWCHAR*>(text); }

using CatalogCall = std::function<SQLRETURN(BaseStatement*)>;

// The keys have to match CatalogResult::function exactly, since the test looks them up with at(),
// which throws on a missing name.
const std::map<std::string, CatalogCall>& calls() {
  static const std::map<std::string, CatalogCall> m = {
      {"SQLTables",
       [](BaseStatement* s) { return s->SQLTablesW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS, nullptr, 0); }},
      {"SQLColumns",
       [](BaseStatement* s) {
         return s->SQLColumnsW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS, w(u"%"), SQL_NTS);
       }},
      {"SQLGetTypeInfo", [](BaseStatement* s) { return s->SQLGetTypeInfo(SQL_ALL_TYPES); }},
      {"SQLColumnPrivileges",
       [](BaseStatement* s) {
         return s->SQLColumnPrivilegesW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS, w(u"%"), SQL_NTS);
       }},
      {"SQLTablePrivileges",
       [](BaseStatement* s) { return s->SQLTablePrivilegesW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS); }},
      {"SQLPrimaryKeys",
       [](BaseStatement* s) { return s->SQLPrimaryKeysW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS); }},
      {"SQLForeignKeys",
       [](BaseStatement* s) {
         // Both tables are named, S.T as the primary key side and S.U as the foreign key side; the
         // two catalogs stay null.
         return s->SQLForeignKeysW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS, nullptr, 0, w(u"S"), SQL_NTS,
                                   w(u"U"), SQL_NTS);
       }},
      {"SQLStatistics",
       [](BaseStatement* s) {
         return s->SQLStatisticsW(nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLSpecialColumns",
       [](BaseStatement* s) {
         return s->SQLSpecialColumnsW(SQL_BEST_ROWID, nullptr, 0, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
       }},
      {"SQLProcedures",
       [](BaseStatement* s) { return s->SQLProceduresW(nullptr, 0, w(u"S"), SQL_NTS, w(u"P"), SQL_NTS); }},
      {"SQLProcedureColumns",
       [](BaseStatement* s) {
         return s->SQLProcedureColumnsW(nullptr, 0, w(u"S"), SQL_NTS, w(u"P"), SQL_NTS, w(u"%"), SQL_NTS);
       }},
  };
  return m;
}

TEST_F(CatalogResultsTest, EveryResultIsDescribedAsPublished) {
  for (const CatalogResult& result : catalogResults()) {
    for (bool wide : {true, false}) {
      // Names the function and the text width in a failure message, because the loops run many
      // combinations inside one test.
      SCOPED_TRACE(std::string(result.function) + (wide ? " wide" : " 8-bit"));
      TestConnection* c = connection(wide);
      ASSERT_NE(c, nullptr);
      c->typeInfoTable = testDriverTypeTable(&c->typeInfoCount);
      TestStatement* s = newStatement(c);
      ASSERT_EQ(calls().at(result.function)(s), SQL_SUCCESS) << odbcNumbers(s->errorList);
      SQLSMALLINT count = 0;
      ASSERT_EQ(s->SQLNumResultCols(&count), SQL_SUCCESS);
      // Fatal on purpose: the loop below runs to count and indexes result.columns with it, so a
      // longer result would read past the expected columns.
      ASSERT_EQ(static_cast<size_t>(count), result.columns.size());
      // ODBC numbers columns from 1, the vector from 0: column 1 is compared with columns[0].
      for (SQLUSMALLINT n = 1; n <= count; n++) {
        const CatalogResultColumn& d = result.columns[n - 1];
        SQLWCHAR name[64] = {};
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        ASSERT_EQ(s->SQLDescribeColW(n, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
        EXPECT_EQ(narrow(reinterpret_cast<const unsigned short*>(name)), d.name) << n;
        EXPECT_EQ(type, d.type) << d.name;
        EXPECT_EQ(size, d.size) << d.name;
        EXPECT_EQ(nullable, d.nullable) << d.name;
        EXPECT_EQ(digits, 0) << d.name;
        SQLLEN octets = 0;
        ASSERT_EQ(s->SQLColAttributeW(n, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
        // For text the octet length equals the described size on both connections, so REMARKS
        // gives 254 even on the wide one. For the numeric types just the success of the call is
        // checked.
        if (d.type == SQL_VARCHAR || d.type == SQL_CHAR) {
        EXPECT_EQ(octets, static_cast<SQLLEN>(d.size)) << d.name;
      }
        // Starts at a value that is neither SQL_TRUE nor SQL_FALSE, so a call that succeeds
        // without writing the flag still fails the comparison. Text columns count as unsigned,
        // SMALLINT and INTEGER as signed.
        SQLLEN unsignedFlag = -1;
        ASSERT_EQ(s->SQLColAttributeW(n, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &unsignedFlag), SQL_SUCCESS);
        EXPECT_EQ(unsignedFlag, d.type == SQL_VARCHAR || d.type == SQL_CHAR ? SQL_TRUE : SQL_FALSE) << d.name;
      }
    }
  }
}

}  // namespace
