// Catalog functions: each call becomes one RPC of a catalog procedure of
// the server (or, for a catalog pattern on TDS 4.2, a query the driver
// builds) whose result set is the statement's result; SQLGetTypeInfo runs
// sp_datatype_info or the driver's own type batches.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

enum { kCatalogArgs = 7 };

// One catalog call as each function hands it to DoDD. Argument 0 is the
// linked server (null when none); 1 to 3 the object, the schema and the
// catalog; the rest what the procedure takes after them.
struct CatalogCall {
  uint32_t notNullColumns;   // bit i: result column i + 1 is not nullable
  uint32_t relabelColumns;   // bit i: result column i + 1 gets an ODBC 3 name
  uint32_t relabelIndexes;   // 4-bit indexes into the name table, lowest first
  int16_t argLengths[kCatalogArgs];
  int16_t argMaxLengths[kCatalogArgs];
  int16_t argCount;
  uint16_t nullArgs;
  uint16_t charArgs;     // fixed-length arguments; bit 7 selects sp_cursoropen
  uint16_t patternArgs;  // arguments that are search patterns
  const uint16_t* argValues[kCatalogArgs];
  uint8_t functionCode;  // 27 to 37
};

enum : uint8_t {
  kCatTables = 27,
  kCatColumns = 28,
  kCatStatistics = 29,
  kCatSpecialColumns = 30,
  kCatPrimaryKeys = 31,
  kCatForeignKeys = 32,
  kCatTablePrivileges = 33,
  kCatColumnPrivileges = 34,
  kCatProcedures = 35,
  kCatProcedureColumns = 36,
  kCatTablesWildcard = 37,
};

short SQLTablesWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength, const uint16_t* schema,
                    SQLSMALLINT schemaLength, const uint16_t* table, SQLSMALLINT tableLength,
                    const uint16_t* tableType, SQLSMALLINT tableTypeLength);
short SQLColumnsWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength, const uint16_t* schema,
                     SQLSMALLINT schemaLength, const uint16_t* table, SQLSMALLINT tableLength, const uint16_t* column,
                     SQLSMALLINT columnLength);
short SQLStatisticsWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength,
                        const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                        SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved);
short SQLSpecialColumnsWide(SQLHSTMT statement, SQLUSMALLINT identifierType, const uint16_t* catalog,
                            SQLSMALLINT catalogLength, const uint16_t* schema, SQLSMALLINT schemaLength,
                            const uint16_t* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                            SQLUSMALLINT nullable);
short SQLPrimaryKeysWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength,
                         const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                         SQLSMALLINT tableLength);
short SQLForeignKeysWide(SQLHSTMT statement, const uint16_t* pkCatalog, SQLSMALLINT pkCatalogLength,
                         const uint16_t* pkSchema, SQLSMALLINT pkSchemaLength, const uint16_t* pkTable,
                         SQLSMALLINT pkTableLength, const uint16_t* fkCatalog, SQLSMALLINT fkCatalogLength,
                         const uint16_t* fkSchema, SQLSMALLINT fkSchemaLength, const uint16_t* fkTable,
                         SQLSMALLINT fkTableLength);
short SQLTablePrivilegesWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength,
                             const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                             SQLSMALLINT tableLength);
short SQLColumnPrivilegesWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength,
                              const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* table,
                              SQLSMALLINT tableLength, const uint16_t* column, SQLSMALLINT columnLength);
short SQLProceduresWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength,
                        const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* procedure,
                        SQLSMALLINT procedureLength);
short SQLProcedureColumnsWide(SQLHSTMT statement, const uint16_t* catalog, SQLSMALLINT catalogLength,
                              const uint16_t* schema, SQLSMALLINT schemaLength, const uint16_t* procedure,
                              SQLSMALLINT procedureLength, const uint16_t* column, SQLSMALLINT columnLength);
short SQLGetTypeInfoWide(SQLHSTMT statement, SQLSMALLINT dataType);

// Runs one call record under the statement's entry (taken by the caller);
// a pending asynchronous call of the same function goes on instead.
short DoDD(StatementRecord* statement, CatalogCall* call);
// The argument converted for the server at *out (terminated, the cursor
// advanced): pattern escapes become the server's LIKE forms. 1 when an
// unescaped "%" or "_" was seen.
int ConvertArgument(const uint16_t* text, int length, int isPattern, const CatalogCall* call,
                    const ConnectionRecord* connection, uint16_t** out, int metadataId);
// SQLTables with a catalog pattern on TDS 4.2: 1 when the query ran, else 0.
int ProcessWildCardQualifier(StatementRecord* statement, CatalogCall* call, const uint16_t* catalogPattern);
void ClearNullable(StatementRecord* statement, uint32_t mask);
void SetColNames(StatementRecord* statement, uint32_t mask, uint32_t indexes);

// The name as the server reads it in an identifier place: as it stands
// when it is a plain identifier, else in brackets with "]" doubled. Its
// length; out holds 2 * length + 3 units.
int QuoteIdentifier(const uint16_t* name, int length, uint16_t* out);

}  // namespace tdsw
