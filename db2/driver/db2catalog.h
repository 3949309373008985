// The catalog functions of the DB2 driver: the SQL text each catalog hook
// sends for the server's class, and the mapping of the catalog query's
// columns to the columns of the ODBC catalog result. Both are plain
// functions over plain inputs, so that the texts and the rows can be
// checked without a server.
#pragma once
#include <cstdint>
#include <string>

#include "basecatalog.h"

class DB2Connection;

// What the texts depend on besides the arguments.
struct Db2CatalogServer {
  int16_t serverClass = 0;  // DRDA_CLASS_ZOS, DRDA_CLASS_ISERIES, else the other servers
  uint16_t serverLevel = 0;
  std::string schema;       // the catalog schema, an ordinary identifier
  bool escapes = true;      // LIKE comparisons carry ESCAPE '\'
  bool procedures = false;  // SQLColumns and SQLTables call the catalog procedures
};

// The search arguments in the connection's 8-bit text; null: absent.
struct Db2CatalogArgs {
  const char* schema = nullptr;
  const char* table = nullptr;
  const char* column = nullptr;  // SQLColumns
  const char* fkSchema = nullptr;  // SQLForeignKeys (schema, table: the primary key's)
  const char* fkTable = nullptr;
  const char* user = nullptr;  // SQLStatistics without a schema
  uint16_t allIndexes = 0;     // SQLStatistics: SQL_INDEX_ALL
  uint16_t withoutTableStatistics = 0;
  int32_t listKind = BASE_LIST_TABLES;  // SQLTables
  uint8_t types = 0;  // SQLTables: the 8-bit type bits (0x01 TABLE .. 0x20 GLOBAL TEMPORARY)
};

// 8-bit type bits of SQLTables.
enum : uint8_t {
  DB2_TT_TABLE = 0x01,
  DB2_TT_VIEW = 0x02,
  DB2_TT_SYSTEM_TABLE = 0x04,
  DB2_TT_ALIAS = 0x08,
  DB2_TT_SYNONYM = 0x10,
  DB2_TT_GLOBAL_TEMPORARY = 0x20,
  DB2_TT_SIX = 0x3F
};

struct Db2CatalogQuery {
  std::string text;
  bool procedure = false;      // a CALL of a catalog procedure
  bool empty = false;          // no text: an empty result
  bool noQuery = false;        // no text: the framework answers (table types)
  uint16_t queryColumns = 0;   // the statement's catalogKind
  uint16_t resultColumns = 0;
  uint8_t types = 0;           // SQLTables: the type bits the row filter applies
};

// The text of each hook; 0, or 1 when memory ran out (posted).
int db2ColumnsSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);
int db2StatisticsSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);
int db2TablesSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);
int db2ProceduresSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);
int db2ProcColsSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);
int db2PrimaryKeysSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);
int db2ForeignKeysSql(const Db2CatalogServer& server, const Db2CatalogArgs& args, Db2CatalogQuery* out);

// One column of the catalog query's current row.
struct Db2CatalogCell {
  bool isNull = true;
  bool isNumber = false;
  int64_t number = 0;
  // Character or binary data, in the connection's text code page.
  const unsigned char* text = nullptr;
  uint32_t length = 0;
  // The text came in UTF-8 or a CCSID of the server's own.
  bool foreignText = false;
};

// One ODBC column's value.
struct Db2CatalogValue {
  enum Kind : uint8_t { Null, Number, Text };
  Kind kind = Null;
  int32_t number = 0;
  const unsigned char* text = nullptr;
  uint32_t length = 0;
  bool foreignText = false;
  // Room for values made here (type names, rules).
  unsigned char scratch[136] = {};
};

// How the row is read.
struct Db2CatalogRowContext {
  const DB2Connection* connection = nullptr;
  DataDictionaryType kind = DD_TABLES;
  int32_t listKind = BASE_LIST_TABLES;
  // The repetition of the current row, from 1 (with the database-name flag).
  uint16_t keyPosition = 1;
};

// ODBC column column (from 1) of the row from the query cells (cells[0] is
// query column 1; missing cells read as NULL); 0, or 1 for a column the
// result has not.
int db2CatalogValue(const Db2CatalogRowContext& context, const Db2CatalogCell* cells, uint16_t count,
                    uint16_t column, Db2CatalogValue* out);
// The ODBC columns of a catalog result kind (0 for a kind the driver does
// not read from a query) and their table.
uint16_t db2CatalogResultColumns(DataDictionaryType kind, const BaseResultColInfo** columns);

// Whether the diagnostics of a failed catalog query only say that the
// catalog object is missing (SQLSTATE class 42 but 42501 and 42502), so
// that the result is empty; connection, authorization and protocol
// failures are reported.
bool db2CatalogFailureIsEmptyResult(const class ZuErrorList* errors);
