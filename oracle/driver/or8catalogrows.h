// The columns of the ODBC catalog results from the select-list values of
// a dictionary row: the type mapping of Oracle type names, sizes and
// rules, the TABLE_CAT rule, the argument numbering of SQLProcedureColumns
// and the one ROWID row of SQLSpecialColumns. Plain functions over a row
// and a small context, so that the rows can be checked without a server.
#pragma once
#include <cstdint>

#include "basecatalog.h"
#include "zutypes.h"

// The driver message of an overloaded procedure's REMARKS (one "%d").
const uint16_t ORA_MSG_OVERLOADED = 20156;

// One select-list value of the current dictionary row: an INTEGER column
// as a 32-bit number, a character column as bytes of its code page.
struct Or8CatalogCell {
  bool isNull = true;
  bool isNumber = false;
  int32_t number = 0;
  const unsigned char* text = nullptr;
  uint32_t length = 0;
};

// One ODBC column's value and the internal type it is handed on as.
struct Or8CatalogValue {
  enum Kind : uint8_t {
    Null,
    SqlType,   // 16-bit SQL type (internal type 5)
    Short,     // 16-bit flag or counter (internal type 6)
    Long,      // derived 32-bit value (internal type 8)
    Integer,   // an INTEGER select column (internal type 7)
    Text,      // bytes in the column's code page (internal type 1)
    WideText   // UTF-16 (code page 1014, SQL type -9)
  };
  Kind kind = Null;
  int32_t number = 0;
  const unsigned char* text = nullptr;
  const unsigned short* wide = nullptr;
  uint32_t length = 0;  // bytes for Text, units for WideText
  // Room for a text made here (the overload remark).
  unsigned short scratch[264] = {};
};

// Type names that read "Unicode": character mode 2 or 3 without
// EnableNcharSupport.
struct Or8CatalogRowContext {
  DataDictionaryType kind = DD_TABLES;
  int32_t listKind = BASE_LIST_TABLES;  // SQLTables
  // The catalog argument (the primary key's for SQLForeignKeys); null when
  // none was given.
  const unsigned short* catalog = nullptr;
  uint16_t characterMode = 0;     // connection attribute 1062
  bool enableNcharSupport = false;
  bool smallProcColVarchar = false;
  bool reportBinaryPrecision = false;
  uint16_t odbcVersion = 3;        // the environment's SQL_ATTR_ODBC_VERSION
  zuCPType codePage = zuCPUTF8;    // of the character columns
  // Message 20156 with one "%d" (NUL-terminated); null reads as empty.
  const unsigned short* overloadRemark = nullptr;
  // The row type: what DATA_TYPE of the current row computed.
  int16_t rowType = 0;
  // The argument counter of SQLProcedureColumns (0 before execution).
  uint16_t ordinal = 0;
};

// The SQL type of the row from its Oracle type name (select column
// typeColumn) and the NULL-ness of the precision and scale columns; -888
// stands for a timestamp with time zone, -998 XMLTYPE, -999 REF CURSOR,
// 0 for a name without a mapping.
int16_t mapOraNameToSqlType(const Or8CatalogRowContext& context, const Or8CatalogCell* cells, uint16_t count,
                            uint16_t typeColumn, uint16_t precisionColumn, uint16_t scaleColumn);

// Column size of a procedure argument (the described-parameter rule) for
// the SQL type, the length and the precision.
int32_t or8ProcedurePrecision(const Or8CatalogRowContext& context, int16_t sqlType, int32_t size, int16_t precision);

// ODBC column column (from 1) of the row (cells[0] is select column 1;
// missing cells read as NULL); DATA_TYPE stores the row type in context.
// 0, or 1 for a column the result has not.
int or8CatalogValue(Or8CatalogRowContext& context, const Or8CatalogCell* cells, uint16_t count, uint16_t column,
                    Or8CatalogValue* out);

// The fetch rule of SQLProcedureColumns after a row came from the server:
// false when the row is dropped (a REF CURSOR argument); the counter
// follows the kept arguments of each procedure, 0 for a return value.
bool or8KeepProcedureColumnRow(Or8CatalogRowContext& context, const Or8CatalogCell* cells, uint16_t count);

// Column column of the ROWID row of SQLSpecialColumns; 0, or 1 beyond the
// eight columns.
int or8SpecialColumnValue(uint16_t column, Or8CatalogValue* out);
