// The dictionary queries of the Oracle catalog hooks: each text is built
// from fixed pieces and the normalised search arguments, every argument
// written as a string literal with its quotes doubled. The builders are
// plain functions over the connection values they read, so that the texts
// can be checked without a server.
#pragma once
#include <cstdint>

#include "basecatalog.h"
#include "zustringw.h"

// Driver message of a catalog name that cannot name a database link.
const uint16_t ORA_MSG_BAD_CATALOG_NAME = 1262;

// Room of the text buffers: the privilege queries, and every other query.
// Both hold the longest text that the longest arguments allow.
const ZUSIZE_T ORA_CATALOG_PRIV_TEXT_UNITS = 10240;
const ZUSIZE_T ORA_CATALOG_TEXT_UNITS = 6144;

// The connection values the texts depend on; the defaults are the keys'.
struct Or8CatalogSettings {
  uint32_t serverVersion = 0;        // e.g. 101000 for a version 10.1 server
  bool useDba = false;               // the DBA probe's answer: DBA_ views
  bool ignoreCatalogEscapes = false; // IgnoreCatalogEscapes
  bool reportRecycleBin = false;     // ReportRecycleBin
  bool ignoreDbaPrivileges = false;  // IgnoreDBAPrivileges
  bool columnsAsChar = false;        // ColumnsAsChar
  bool catalogIncludesSynonyms = true;
  bool useCurrentSchema = true;
  uint32_t catalogOptions = 0;       // CATALOGOPTIONS
  const unsigned short* logonUser = nullptr;  // NUL-terminated; null reads as empty
};

// The arguments of the current result object, NUL-terminated UTF-16; null
// where an argument is absent. For SQLProcedures and SQLProcedureColumns
// table and tablePattern hold the procedure name; for SQLForeignKeys
// catalog, schema and table are the primary key's.
struct Or8CatalogArgs {
  const unsigned short* catalog = nullptr;
  const unsigned short* schema = nullptr;
  const unsigned short* table = nullptr;
  const unsigned short* column = nullptr;
  const unsigned short* schemaPattern = nullptr;
  const unsigned short* tablePattern = nullptr;
  const unsigned short* columnPattern = nullptr;
  const unsigned short* fkCatalog = nullptr;
  const unsigned short* fkSchema = nullptr;
  const unsigned short* fkTable = nullptr;
  int32_t listKind = BASE_LIST_TABLES;  // SQLTables
  uint16_t tableTypes = 0;              // SQLTables: the BASE_TT_ bits
  uint16_t unique = 0;                  // SQLStatistics: 0 SQL_INDEX_UNIQUE, 1 SQL_INDEX_ALL
  uint16_t internal = 0;                // SQLStatistics: 1 for the special-columns derivation
};

// One select-list column of a dictionary query as the statement defines
// it: the external type (1 VARCHAR2, 3 INTEGER, 96 CHAR), the buffer
// length in bytes of a character column, and the SQL type recorded.
struct Or8SelectColumn {
  uint16_t oraType;
  uint16_t length;
  int16_t sqlType;
};

struct Or8CatalogQuery {
  ZuStringW text;
  const Or8SelectColumn* columns = nullptr;
  uint16_t columnCount = 0;
  // No query: the framework answers from these table-type bits.
  bool noQuery = false;
  uint16_t tableTypes = 0;
};

// Whether a catalog name may follow a view name: absent, empty, "%", or
// only letters, digits and _ $ # . @ as link names are. Else 1 with error
// 60 and the driver message posted, so that nothing is sent.
int or8CheckCatalogName(const unsigned short* catalog);
// The catalog name whose link the foreign-key query reads (null: none);
// 1 with error 102 when both tables are given under two catalogs.
int or8ForeignKeysCatalog(const Or8CatalogArgs& args, const unsigned short** catalog);

// The text pieces. Each appends to out; 0, or 1 with the memory error.
// The database-link suffix: "@" and the name, nothing for none or "%".
int appendQualifier(ZuStringW* out, const unsigned short* catalog);
int addDbaOrAll(ZuStringW* out, bool useDba);
int addEscapeIfAppropriate(ZuStringW* out, bool ignore);
// "dba" or "all", the view text, the link suffix, then the alias text; a
// view text ending in blanks has the suffix written before them, so that
// the suffix follows the view name.
int addSysTableInfo(ZuStringW* out, bool useDba, const char* view, const unsigned short* catalog, const char* alias);
// The marker that stands for the logon user (" USER ", unquoted) as the
// owner of the owner/name form.
extern const unsigned short* const ORA_CATALOG_USER_OWNER;
// Owner/name form: the owner prefix and Q(owner), or " USER " for the
// marker, then the escape clause; the name prefix and Q(the name up to its
// first "."), then the escape clause; each only when present (and, with
// skipEmpty, non-empty).
int weedOutUnwantedOwnerAndTableName(ZuStringW* out, const char* ownerPrefix, const char* namePrefix,
                                     const unsigned short* owner, const unsigned short* name, bool ignoreEscapes,
                                     bool skipEmpty);
// Procedure-columns form over the literal schema and procedure name.
int weedOutUnwantedOwnerAndTableName(ZuStringW* out, const char* ownerPrefix, const char* namePrefix,
                                     const Or8CatalogArgs& args, bool ignoreEscapes);

// The DBA probe's text on the catalog name.
int or8DbaProbeSql(const unsigned short* catalog, ZuStringW* out);
// The describe-only ROWID probe of SQLSpecialColumns: names as quoted
// identifiers, the link as "@" and a quoted identifier.
int or8SpecialColumnsSql(const Or8CatalogArgs& args, ZuStringW* out);

// The query of each hook; out is empty on entry. 0, or 1 with the error
// posted (a refused catalog name, error 102, memory).
int or8TablesSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8ColumnsSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8ColumnPrivilegesSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8TablePrivilegesSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8PrimaryKeysSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8ForeignKeysSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8ProceduresSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8ProcedureColumnsSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);
int or8StatisticsSql(const Or8CatalogSettings& settings, const Or8CatalogArgs& args, Or8CatalogQuery* out);

class Or8Connection;
// The DBA probe: *useDba 1 when the DBA_ views can be read. Without a link
// suffix the answer is asked once per logon and then cached; with one it
// is asked every time. A refused probe is no error: what it posted is taken
// off the list again, and nothing else. 0, or 1 for a refused catalog name.
int getDbaStatus(Or8Connection* connection, const unsigned short* catalog, bool* useDba);
// The settings of the connection's keys and session, with the probe's
// answer; the logon user stays the connection's.
Or8CatalogSettings or8CatalogSettingsOf(const Or8Connection& connection, bool useDba);
