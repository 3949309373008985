// What an application sees of each catalog result's columns: names, SQL
// types, nullability and sizes, written out apart from the driver's own
// tables so that a drift on either side shows.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Holds the expected shape of eleven catalog results as a table that a test can walk: one entry
// per function, with its columns in result order. Types and sizes are plain literals and no ODBC
// header is included; catalogColumn turns a one-letter kind into the type code and size.
// catalogResults builds the table on its first call and hands out the same read-only object
// afterwards. A reader pairs columns[n - 1] with result column n, so the position of a column
// matters as much as its name.
struct CatalogResultColumn {
  const char* name;
  int16_t type;
  // 0 for a column described as never NULL, 1 for one that may be; the test compares it directly
  // with what SQLDescribeColW returns.
  int16_t nullable;
  uint32_t size;  // the described column size: n for VARCHAR(n), 5 SMALLINT, 10 INTEGER
};

struct CatalogResult {
  // Doubles as the key under which the test looks up the call to make, so a new entry here needs
  // an entry of the same spelling in calls().
  const char* function;
  std::vector<CatalogResultColumn> columns;
};

// "V" VARCHAR, "S" SMALLINT, "I" INTEGER, "C" CHAR.
inline CatalogResultColumn catalogColumn(const char* name, char kind, int16_t nullable, uint32_t size = 0) {
  // SMALLINT and INTEGER have fixed sizes, so a size passed with 'S' or 'I' is ignored. A letter
  // without a case of its own falls to the default and becomes a VARCHAR.
  switch (kind) {
    case 'S':
      return {name, 5, nullable, 5};
    case 'I':
      return {name, 4, nullable, 10};
    case 'C':
      return {name, 1, nullable, size};
    default:
      return {name, 12, nullable, size};
  }
}

inline const std::vector<CatalogResult>& catalogResults() {
  // Most text columns are VARCHAR(128), hence the default; others name their size, as V("REMARKS",
  // 1, 254) does. ASC_OR_DESC is the one CHAR column and calls catalogColumn directly.
  auto V = [](const char* n, int16_t nullable, uint32_t size = 128) { return catalogColumn(n, 'V', nullable, size); };
  auto S = [](const char* n, int16_t nullable) { return catalogColumn(n, 'S', nullable); };
  auto I = [](const char* n, int16_t nullable) { return catalogColumn(n, 'I', nullable); };
  // Built once and kept until the program ends, so the returned reference stays valid; the names
  // in it point to string literals.
  static const std::vector<CatalogResult> results = {
      {"SQLTables",
       {V("TABLE_CAT", 1), V("TABLE_SCHEM", 1), V("TABLE_NAME", 1), V("TABLE_TYPE", 1), V("REMARKS", 1, 254)}},
      {"SQLColumns",
       {V("TABLE_CAT", 1), V("TABLE_SCHEM", 1), V("TABLE_NAME", 0), V("COLUMN_NAME", 0), S("DATA_TYPE", 0),
        V("TYPE_NAME", 0), I("COLUMN_SIZE", 1), I("BUFFER_LENGTH", 1), S("DECIMAL_DIGITS", 1),
        S("NUM_PREC_RADIX", 1), S("NULLABLE", 0), V("REMARKS", 1, 254), V("COLUMN_DEF", 1, 254),
        S("SQL_DATA_TYPE", 0), S("SQL_DATETIME_SUB", 1), I("CHAR_OCTET_LENGTH", 1), I("ORDINAL_POSITION", 0),
        V("IS_NULLABLE", 1, 254)}},
      {"SQLGetTypeInfo",
       {V("TYPE_NAME", 0), S("DATA_TYPE", 0), I("COLUMN_SIZE", 1), V("LITERAL_PREFIX", 1), V("LITERAL_SUFFIX", 1),
        V("CREATE_PARAMS", 1), S("NULLABLE", 0), S("CASE_SENSITIVE", 0), S("SEARCHABLE", 0),
        S("UNSIGNED_ATTRIBUTE", 1), S("FIXED_PREC_SCALE", 0), S("AUTO_UNIQUE", 1), V("LOCAL_TYPE_NAME", 1),
        S("MINIMUM_SCALE", 1), S("MAXIMUM_SCALE", 1), S("SQL_DATA_TYPE", 0), S("SQL_DATETIME_SUB", 1),
        I("NUM_PREC_RADIX", 1), S("INTERVAL_PRECISION", 1)}},
      {"SQLColumnPrivileges",
       {V("TABLE_CAT", 1), V("TABLE_SCHEM", 1), V("TABLE_NAME", 0), V("COLUMN_NAME", 0), V("GRANTOR", 1),
        V("GRANTEE", 0), V("PRIVILEGE", 0), V("IS_GRANTABLE", 1, 3)}},
      {"SQLTablePrivileges",
       {V("TABLE_CAT", 1), V("TABLE_SCHEM", 1), V("TABLE_NAME", 0), V("GRANTOR", 1), V("GRANTEE", 0),
        V("PRIVILEGE", 0), V("IS_GRANTABLE", 1, 3)}},
      {"SQLPrimaryKeys",
       {V("TABLE_CAT", 1), V("TABLE_SCHEM", 1), V("TABLE_NAME", 0), V("COLUMN_NAME", 0), S("KEY_SEQ", 0),
        V("PK_NAME", 1)}},
      {"SQLForeignKeys",
       {V("PKTABLE_CAT", 1), V("PKTABLE_SCHEM", 1), V("PKTABLE_NAME", 0), V("PKCOLUMN_NAME", 0),
        V("FKTABLE_CAT", 1), V("FKTABLE_SCHEM", 1), V("FKTABLE_NAME", 0), V("FKCOLUMN_NAME", 0), S("KEY_SEQ", 0),
        S("UPDATE_RULE", 1), S("DELETE_RULE", 1), V("FK_NAME", 1), V("PK_NAME", 1), S("DEFERRABILITY", 1)}},
      {"SQLStatistics",
       {V("TABLE_CAT", 1), V("TABLE_SCHEM", 1), V("TABLE_NAME", 0), S("NON_UNIQUE", 1), V("INDEX_QUALIFIER", 1),
        V("INDEX_NAME", 1), S("TYPE", 0), S("ORDINAL_POSITION", 1), V("COLUMN_NAME", 1),
        catalogColumn("ASC_OR_DESC", 'C', 1, 1), I("CARDINALITY", 1), I("PAGES", 1), V("FILTER_CONDITION", 1)}},
      {"SQLSpecialColumns",
       {S("SCOPE", 1), V("COLUMN_NAME", 0), S("DATA_TYPE", 0), V("TYPE_NAME", 0), I("COLUMN_SIZE", 1),
        I("BUFFER_LENGTH", 1), S("DECIMAL_DIGITS", 1), S("PSEUDO_COLUMN", 1)}},
      {"SQLProcedures",
       {V("PROCEDURE_CAT", 1), V("PROCEDURE_SCHEM", 1), V("PROCEDURE_NAME", 0), I("NUM_INPUT_PARAMS", 1),
        I("NUM_OUTPUT_PARAMS", 1), I("NUM_RESULT_SETS", 1), V("REMARKS", 1, 254), S("PROCEDURE_TYPE", 1)}},
      {"SQLProcedureColumns",
       {V("PROCEDURE_CAT", 1), V("PROCEDURE_SCHEM", 1), V("PROCEDURE_NAME", 0), V("COLUMN_NAME", 0),
        S("COLUMN_TYPE", 0), S("DATA_TYPE", 0), V("TYPE_NAME", 0), I("COLUMN_SIZE", 1), I("BUFFER_LENGTH", 1),
        S("DECIMAL_DIGITS", 1), S("NUM_PREC_RADIX", 1), S("NULLABLE", 0), V("REMARKS", 1, 254),
        V("COLUMN_DEF", 1, 254), S("SQL_DATA_TYPE", 0), S("SQL_DATETIME_SUB", 1), I("CHAR_OCTET_LENGTH", 1),
        I("ORDINAL_POSITION", 0), V("IS_NULLABLE", 1, 254)}},
  };
  return results;
}
