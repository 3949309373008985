// Index queries on the test driver's statements: scripted SQLStatistics
// and SQLSpecialColumns rows, the column rows of SQLColumns, and the calls
// with NUL-terminated arguments.
#pragma once
#include <string>

#include "catalogtest.h"

class IndexTest : public CatalogTest {
 protected:
  // The catalog test's connection, names of 30 characters, and NULLs
  // sorting high unless a test says otherwise.
  TestConnection* connection(bool wide = true) {
    TestConnection* c = CatalogTest::connection(wide);
    setInfo(SQL_MAX_COLUMN_NAME_LEN, BASE_INFO_U16, 30);
    setInfo(SQL_NULL_COLLATION, BASE_INFO_U16, SQL_NC_HIGH);
    return c;
  }
  // One SQLStatistics row of table S.EMP; type "0" is the
  // table-statistics row, with CARDINALITY 100 and PAGES 5 (the driver
  // fills its other columns too, which must read NULL).
  static void addIndex(const char* nonUnique, const char* index, const char* position, const char* column,
                       const char* type = "3") {
    const bool tableRow = type[0] == '0';
    const char* texts[13] = {"C",    "S",    "EMP", nonUnique, "Q", index, type, position, column,
                             "A", tableRow ? "100" : nullptr, tableRow ? "5" : nullptr, "F"};
    TestDriverStatistics& s = testDriverControl.statistics;
    fill(s.rows[s.rowCount++], texts, 13);
  }
  // One SQLSpecialColumns row of the driver.
  static void addSpecial(const char* scope, const char* column, const char* type, const char* typeName,
                         const char* size) {
    const char* texts[8] = {scope, column, type, typeName, size, size, nullptr, "1"};
    TestDriverStatistics& s = testDriverControl.statistics;
    fill(s.specialRows[s.specialRowCount++], texts, 8);
  }
  // One SQLColumns row of table S.EMP.
  static void addColumn(const char* name, const char* type, const char* typeName, const char* size,
                        const char* nullable) {
    TestDriverColumns& s = testDriverControl.columns;
    TestDriverColumnRow& r = s.rows[s.rowCount++];
    r = TestDriverColumnRow{};
    const char* texts[18] = {"C",     "S",      "EMP",    name,    type,    typeName, size,    size,    "0",
                             nullptr, nullable, nullptr, nullptr, nullptr, nullptr,  nullptr, nullptr, nullptr};
    for (int i = 0; i < 18; i++) {
      if (texts[i])
        snprintf(r.columns[i], sizeof r.columns[i], "%s", texts[i]);
      else
        r.nulls |= 1u << i;
    }
  }
  // repeat: the arguments of a repeated call, in their own buffers.
  SQLRETURN statistics(BaseStatement* s, const char* table, SQLUSMALLINT unique = SQL_INDEX_ALL, int repeat = 0) {
    const SQLWCHAR* t = arguments(repeat, table);
    return s->SQLStatisticsW(nullptr, 0, schema(repeat), SQL_NTS, t, SQL_NTS, unique, SQL_QUICK);
  }
  SQLRETURN special(BaseStatement* s, const char* table, SQLUSMALLINT identifier = SQL_BEST_ROWID,
                    SQLUSMALLINT nullable = SQL_NO_NULLS, int repeat = 0) {
    const SQLWCHAR* t = arguments(repeat, table);
    return s->SQLSpecialColumnsW(identifier, nullptr, 0, schema(repeat), SQL_NTS, t, SQL_NTS,
                                 SQL_SCOPE_SESSION, nullable);
  }

 private:
  static void fill(TestDriverIndexRow& r, const char* const* texts, int count) {
    r = TestDriverIndexRow{};
    for (int i = 0; i < count; i++) {
      if (texts[i] && *texts[i])
        snprintf(r.columns[i], sizeof r.columns[i], "%s", texts[i]);
      else
        r.nulls |= 1u << i;
    }
  }
  // Schema "S" (a repeated call: "Y") and the table.
  const SQLWCHAR* arguments(int repeat, const char* table) {
    args_[repeat][0] = u16(repeat ? "Y" : "S");
    args_[repeat][1] = table ? u16(table) : std::u16string();
    return table ? reinterpret_cast<const SQLWCHAR*>(args_[repeat][1].c_str()) : nullptr;
  }
  const SQLWCHAR* schema(int repeat) const { return reinterpret_cast<const SQLWCHAR*>(args_[repeat][0].c_str()); }
  std::u16string args_[2][2];
};
