// Catalog result objects: a catalog function's whole result, built in
// memory, which fetch and get data read while the prepare kind is
// PREP_CATALOG.
#pragma once
#include <cstdint>

#include "basetraits.h"
#include "zuarray.h"
#include "zuobject.h"

class BaseConnection;
class BaseOutString;
class BaseStatement;
class BaseIRD;

// One result column of a catalog function, in a constant table per
// function.
struct BaseResultColInfo {
  const BaseTextTraits::Unit* name;
  int16_t sqlType;
  int16_t nullable;
  int16_t columnSize;
};

// Column names of the constant tables in the build's own text.
#if WD_BASE_UTF16
#define BASE_CATALOG_NAME(text) reinterpret_cast<const BaseTextTraits::Unit*>(u"" text)
#else
#define BASE_CATALOG_NAME(text) reinterpret_cast<const BaseTextTraits::Unit*>("" text)
#endif

// The kind of a catalog result (get data applies workarounds by it).
enum DataDictionaryType : int32_t {
  DD_TYPE_INFO = 0,
  DD_COLUMN_PRIVILEGES = 1,
  DD_COLUMNS = 2,
  DD_FOREIGN_KEYS = 3,
  DD_PRIMARY_KEYS = 4,
  DD_PROCEDURE_COLUMNS = 5,
  DD_PROCEDURES = 6,
  DD_SPECIAL_COLUMNS = 7,
  DD_STATISTICS = 8,
  DD_TABLE_PRIVILEGES = 9,
  DD_TABLES = 10
};

const uint16_t NUM_FIELDS_TABLES = 5;
extern const BaseResultColInfo BASE_TABLES_COL_INFO[NUM_FIELDS_TABLES];

// Diagnostics of the catalog functions.
enum : uint16_t {
  BASE_ERR_INVALID_SQL_TYPE = 63,
  BASE_ERR_NULL_ARGUMENT = 66,
  BASE_ERR_NAME_LENGTH = 82,
  BASE_ERR_NO_SUCH_NAMES = 102,
  BASE_MSG_CATALOG_TOO_LONG = 6016,
  BASE_MSG_SCHEMA_TOO_LONG = 6017,
  BASE_MSG_TABLE_TOO_LONG = 6018,
  BASE_MSG_COLUMN_TOO_LONG = 6019,
  BASE_MSG_PROCEDURE_TOO_LONG = 6020
};

// Function ids of the catalog entries.
enum : uint16_t {
  BASE_FN_COLUMNS = 40,
  BASE_FN_TYPE_INFO = 47,
  BASE_FN_SPECIAL_COLUMNS = 52,
  BASE_FN_STATISTICS = 53,
  BASE_FN_TABLES = 54,
  BASE_FN_COLUMN_PRIVILEGES = 56,
  BASE_FN_FOREIGN_KEYS = 60,
  BASE_FN_PRIMARY_KEYS = 65,
  BASE_FN_PROCEDURE_COLUMNS = 66,
  BASE_FN_PROCEDURES = 67,
  BASE_FN_TABLE_PRIVILEGES = 70
};

// One row of a catalog result. The order is the function's keys, then the
// insertion index, so that the sort is a total order: no two rows compare
// equal, and sameKeys tells duplicates apart from the order.
class BaseCatalogRow : public ZuObject {
 public:
  ~BaseCatalogRow() override {}
  // The sort of a result (compare, under the statement's call): <0, 0 or
  // >0 by the function's keys only, in the function's ODBC order; other is
  // a row of the same class. Posts nothing.
  virtual int compareKeys(const BaseCatalogRow* other) const = 0;
  int compare(const ZuObject* other) const override;
  uint32_t sequence = 0;
};

// NULL orders before every text; two NULLs are equal. Code-unit order when
// intl is 0, else the library's code-point order.
int baseCompareCatalogText(const unsigned short* a, const unsigned short* b, int intl);

// Appends in arrival order, numbering the row (the array defers its
// order); 0, or 1 with the memory error (the row is then deleted).
int baseAppendCatalogRow(ZuSortedArray* rows, BaseCatalogRow* row);
// The one sort of rows, by the row class's order.
int baseSortCatalogRows(ZuSortedArray* rows);

// LIKE matching of a catalog value against a search pattern under the
// data source's case and escape rules, as BaseCatalogInfoW::checkColumn.
int baseCheckCatalogColumn(BaseStatement* statement, const unsigned short* value, const unsigned short* pattern,
                           uint16_t nameColumn);

class BaseCatalogInfoW : public ZuObject {
 public:
  BaseCatalogInfoW(BaseStatement* statement, DataDictionaryType type, const BaseResultColInfo* columns);
  // Deletes the rows, puts a saved IRD back and deletes the enclosing
  // objects (deleting the head deletes the chain).
  ~BaseCatalogInfoW() override;
  // The fetch entries stand for the driver's fetch hooks while the
  // statement's prepare kind is PREP_CATALOG (inside the statement's
  // call). Next row: status 0, or 1 when there are no more rows. 0, else 1
  // with the reason posted.
  virtual int fetch(uint16_t* status);
  // Scrolling over the result: row row (1-based; 0 before the first):
  // status 0, or 3 beyond the last row (the position is kept). 0, else 1.
  virtual int fetchRandom(uint64_t row, uint16_t* status);
  // SQLGetData and bound columns of a catalog result, after the
  // WORKAROUNDS NULL columns: column column of the current row as cType
  // (servedRow posts the general error for a bad row or column). Each
  // result class serves its own columns. wideCodePage is the
  // application wide code page this read uses: passed down, never set on
  // the connection, so other statements are not disturbed meanwhile.
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) = 0;

  // LIKE matching of one value against a search pattern under the data
  // source's case and escape rules (nameColumn: a name that
  // capCaseInsensitiveNames makes case-insensitive). 1 match, 0 none.
  int checkColumn(const unsigned short* value, const unsigned short* pattern, uint16_t nameColumn);
  // Appends in arrival order (the array defers its order); 0, or 1 with the
  // memory error (the row is then deleted).
  int appendRow(BaseCatalogRow* row);
  // The one sort of the result, by the row class's order.
  int sortRows();
  // Deletes every row whose keys equal those of the row before it.
  void deleteDuplicateRows();
  // The row at position - 1; null before the first or past the last.
  BaseCatalogRow* currentRow() const;
  // The current row when column is one of the result's count columns;
  // else null with the general error.
  const BaseCatalogRow* servedRow(uint16_t column, uint16_t count) const;
  template <class Row>
  const Row* servedRow(uint16_t column, uint16_t count) const {
    return static_cast<const Row*>(servedRow(column, count));
  }
  // A text field (null: SQL NULL) or a number into out as cType, converted
  // through the column's IRD record with wideCodePage for SQL_C_WCHAR.
  int deliverText(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage,
                  const unsigned short* text);
  int deliverNumber(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage, int32_t value,
                    int isNull, int wide);

  BaseStatement* statement;
  DataDictionaryType dictionaryType;
  const BaseResultColInfo* columnInfo;
  ZuSortedArray rows;
  BaseCatalogInfoW* enclosing = nullptr;
  BaseIRD* savedIRD = nullptr;
  uint32_t position = 0;
  uint16_t savedColumnCount = 0;
};

// The 8-bit twin, for drivers that compile 8-bit text: it carries the
// search arguments in the connection's code page, never rows.
class BaseCatalogInfo : public ZuObject {
 public:
  BaseCatalogInfo(BaseStatement* statement, DataDictionaryType type);
  ~BaseCatalogInfo() override;
  // Called as the wide object's (only when no wide object is linked):
  // over the 8-bit object's rows, which the framework never fills, so a
  // fetch reports no row.
  virtual int fetch(uint16_t* status);
  virtual int fetchRandom(uint64_t row, uint16_t* status);
  // No 8-bit result is read: the general error.
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage);
  // checkColumn over 8-bit texts of the connection's code page.
  int checkColumn(const unsigned char* value, const unsigned char* pattern, uint16_t nameColumn);
#if !WD_BASE_UTF16
  // A UTF-16 value of a result row against an 8-bit pattern (UTF-8 when
  // the statement's character type is 3, else the application's code
  // page): a pattern that cannot be converted matches nothing, silently.
  int checkColumn(const unsigned short* value, const unsigned char* pattern, uint16_t isPattern);
#endif

  BaseStatement* statement;
  DataDictionaryType dictionaryType;
  ZuSortedArray rows;
  uint32_t position = 0;
  BaseCatalogInfo* enclosing = nullptr;
  BaseIRD* savedIRD = nullptr;
};

// ---- SQLTables ----

// tableTypes bits.
enum : uint16_t {
  BASE_TT_TABLE = 0x001,
  BASE_TT_VIEW = 0x002,
  BASE_TT_SYSTEM_TABLE = 0x004,
  BASE_TT_ALIAS = 0x008,
  BASE_TT_SYNONYM = 0x010,
  BASE_TT_INTERNAL = 0x020,  // no type filter: the internal call of SQLColumns
  BASE_TT_ANY = 0x040,       // no type filter (kept for the driver)
  BASE_TT_GLOBAL_TEMPORARY = 0x080,
  BASE_TT_LOCAL_TEMPORARY = 0x100,
  BASE_TT_ALL = 0x19F
};
// listKind.
enum : int32_t { BASE_LIST_TABLES = 0, BASE_LIST_SCHEMAS = 1, BASE_LIST_CATALOGS = 2, BASE_LIST_TYPES = 3 };

class TablesRowInfo : public BaseCatalogRow {
 public:
  ~TablesRowInfo() override;
  // TABLE_TYPE in code units, then TABLE_CAT, TABLE_SCHEM and TABLE_NAME.
  int compareKeys(const BaseCatalogRow* other) const override;
  int isRowValid(class BaseTablesInfoW* info);
  unsigned short* tableType = nullptr;
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* table = nullptr;
  unsigned short* remarks = nullptr;
};

class BaseTablesInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseTablesInfoW(BaseStatement* statement);
  ~BaseTablesInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;
  // The framework's own type rows, from the set bits.
  int getTableTypeRows();

  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
  unsigned short* catalogPattern = nullptr;
  unsigned short* schemaPattern = nullptr;
  unsigned short* tablePattern = nullptr;
  int32_t listKind = BASE_LIST_TABLES;
  uint16_t tableTypes = 0;
};

// The 8-bit arguments; the type bits in the 8-bit positions: bits 0-4 as
// above, 5 global temporary, 6 local temporary, 7 internal; the second
// byte's bit 0 the "any" bit.
class BaseTablesInfo : public BaseCatalogInfo {
 public:
  explicit BaseTablesInfo(BaseStatement* statement);
  ~BaseTablesInfo() override;

  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
  unsigned char* catalogPattern = nullptr;
  unsigned char* schemaPattern = nullptr;
  unsigned char* tablePattern = nullptr;
  int32_t listKind = BASE_LIST_TABLES;
  uint8_t tableTypes[2] = {};
#if !WD_BASE_UTF16
  // The type list's own rows, one per bit of the two bytes read as one
  // word (0x1 TABLE .. 0x40 LOCAL_TEMPORARY, 0x80 AUXILIARY, 0x100
  // MATERIALIZED, 0x200 IMPLICIT), into the rows of the result the
  // statement serves. Only a type list reads the bits this way: bits 7 and
  // 8 of a table list are the internal and "any" marks. 0, or 1.
  int getTableTypeRows();
#endif
};
#if !WD_BASE_UTF16
// One row with only TABLE_TYPE set, a UTF-16 copy of typeName. 0, or 1
// with the memory error (the row is not added).
int addTable(ZuSortedArray* rows, const unsigned char* typeName);
#endif
// The type bits between the two layouts.
void baseTableTypesTo8(uint16_t wide, uint8_t out[2]);
uint16_t baseTableTypesFrom8(const uint8_t bits[2]);
// Appends one row with only TABLE_TYPE set per bit of types, in the order
// TABLE, SYSTEM TABLE, SYNONYM, VIEW, ALIAS, GLOBAL TEMPORARY, LOCAL
// TEMPORARY. 0, or 1 with the memory error.
int getTableTypeRows(uint16_t types, BaseCatalogInfoW* info);

// ---- SQLColumns ----

const uint16_t NUM_FIELDS_COLUMNS = 18;
extern const BaseResultColInfo BASE_COLUMNS_COL_INFO[NUM_FIELDS_COLUMNS];

class BaseColumnsInfoW;

// One column of a table: ordered by ordinal position, then by arrival.
class PerColumnInfo : public BaseCatalogRow {
 public:
  ~PerColumnInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  // Reads the driver's current row. 0, or 1.
  int initialize(BaseStatement* statement);
  unsigned short* columnName = nullptr;
  int16_t dataType = 0;
  unsigned short* typeName = nullptr;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
  int16_t decimalDigits = 0;
  int16_t radix = 0;
  int16_t nullable = 0;
  unsigned short* remarks = nullptr;
  unsigned short* columnDefault = nullptr;
  int32_t octetLength = 0;  // 0x80000000: NULL
  int32_t ordinalPosition = 0;
  unsigned short* isNullable = nullptr;
};

// One table with its columns; ordered by catalog, schema and table name.
class PerTableInfo : public BaseCatalogRow {
 public:
  PerTableInfo();
  ~PerTableInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  // Length -1 is NULL (the table name is then empty). 0, or 1.
  int initialize(const unsigned short* catalog, int16_t catalogLength, const unsigned short* schema,
                 int16_t schemaLength, const unsigned short* table, int16_t tableLength);
  // Appends in arrival order; 0, or 1 with the memory error.
  int appendColumn(PerColumnInfo* column);
  int sortColumns();
  // The filter: drops columns that do not match; 1 when the table stays.
  int isRowValid(BaseColumnsInfoW* info);
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* table = nullptr;
  ZuSortedArray columns;
};

class BaseColumnsInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseColumnsInfoW(BaseStatement* statement);
  ~BaseColumnsInfoW() override;
  // Table by table, column by column.
  int fetch(uint16_t* status) override;
  int fetchRandom(uint64_t row, uint16_t* status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;

  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
  unsigned short* columnValue = nullptr;
  unsigned short* schemaPattern = nullptr;
  unsigned short* tablePattern = nullptr;
  unsigned short* columnPattern = nullptr;
  uint32_t tableCursor = 0;
  uint32_t columnCursor = 0;
};

// The 8-bit arguments.
class BaseColumnsInfo : public BaseCatalogInfo {
 public:
  explicit BaseColumnsInfo(BaseStatement* statement);
  ~BaseColumnsInfo() override;

  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
  unsigned char* columnValue = nullptr;
  unsigned char* schemaPattern = nullptr;
  unsigned char* tablePattern = nullptr;
  unsigned char* columnPattern = nullptr;
  uint32_t tableCursor = 0;
  uint32_t columnCursor = 0;
};

// ---- SQLGetTypeInfo ----

const uint16_t NUM_FIELDS_TYPEINFO = 19;
extern const BaseResultColInfo BASE_TYPE_INFO_COL_INFO[NUM_FIELDS_TYPEINFO];

class GetTypeRowInfo : public BaseCatalogRow {
 public:
  ~GetTypeRowInfo() override;
  // The reported DATA_TYPE, then typeSequence.
  int compareKeys(const BaseCatalogRow* other) const override;
  int isRowValid(const class BaseGetTypesInfoW* info) const;
  // The entry's index in the type table (or its complement), or the
  // driver row's number.
  uint16_t typeSequence = 0;
  unsigned short* typeName = nullptr;
  int16_t dataType = 0;  // as the source gave it
  int16_t reportedType = 0;
  int32_t columnSize = 0;
  unsigned short* literalPrefix = nullptr;
  unsigned short* literalSuffix = nullptr;
  unsigned short* createParams = nullptr;
  int16_t nullable = 0;
  int16_t caseSensitive = 0;
  int16_t searchable = 0;
  int16_t unsignedAttribute = 0;
  int16_t fixedPrecScale = 0;
  int16_t autoUnique = 0;
  unsigned short* localTypeName = nullptr;
  int16_t minimumScale = -32768;
  int16_t maximumScale = -32768;
  int32_t radix = 32767;
  int16_t intervalPrecision = 0;
};

class BaseGetTypesInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseGetTypesInfoW(BaseStatement* statement);
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;
  // The requested type after the ODBC 2 mapping (0: every type).
  int16_t dataType = 0;
  // The number of the next driver row.
  uint16_t driverRows = 0;
};

class BaseGetTypesInfo : public BaseCatalogInfo {
 public:
  explicit BaseGetTypesInfo(BaseStatement* statement);
  int16_t dataType = 0;
};

// ---- SQLProcedures and SQLProcedureColumns ----

const uint16_t NUM_FIELDS_PROCEDURES = 8;
extern const BaseResultColInfo BASE_PROCEDURE_COL_INFO[NUM_FIELDS_PROCEDURES];
const uint16_t NUM_FIELDS_PROCCOLS = 19;
extern const BaseResultColInfo BASE_PROCCOLS_COL_INFO[NUM_FIELDS_PROCCOLS];

// The sort rank of a procedure column's COLUMN_TYPE: the return value,
// then the parameters, then result columns, then anything else.
int colTypeOrder(int16_t columnType);

class BaseProceduresInfoW;
class BaseProcedureColumnsInfoW;

// Ordered by PROCEDURE_CAT and PROCEDURE_SCHEM where present, then
// PROCEDURE_NAME.
class ProcsRowInfo : public BaseCatalogRow {
 public:
  ~ProcsRowInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  int isRowValid(BaseProceduresInfoW* info);
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* procedure = nullptr;
  unsigned short* remarks = nullptr;
  int16_t procedureType = 0;
};

class BaseProceduresInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseProceduresInfoW(BaseStatement* statement);
  ~BaseProceduresInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;

  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* procedureValue = nullptr;
  unsigned short* schemaPattern = nullptr;
  unsigned short* procedurePattern = nullptr;
};

class BaseProceduresInfo : public BaseCatalogInfo {
 public:
  explicit BaseProceduresInfo(BaseStatement* statement);
  ~BaseProceduresInfo() override;

  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* procedureValue = nullptr;
  unsigned char* schemaPattern = nullptr;
  unsigned char* procedurePattern = nullptr;
};

// Ordered by procedure, then colTypeOrder(COLUMN_TYPE), then
// ORDINAL_POSITION.
class ProcColsRowInfo : public BaseCatalogRow {
 public:
  ~ProcColsRowInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  int isRowValid(BaseProcedureColumnsInfoW* info);
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* procedure = nullptr;
  unsigned short* columnName = nullptr;
  int16_t columnType = 0;
  int16_t dataType = 0;
  unsigned short* typeName = nullptr;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
  int16_t decimalDigits = 0;
  int16_t radix = 0;
  int16_t nullable = 0;
  unsigned short* remarks = nullptr;
  unsigned short* columnDefault = nullptr;
  int32_t ordinalPosition = 0;
  unsigned short* isNullable = nullptr;
};

class BaseProcedureColumnsInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseProcedureColumnsInfoW(BaseStatement* statement);
  ~BaseProcedureColumnsInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;

  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* procedureValue = nullptr;
  unsigned short* columnValue = nullptr;
  unsigned short* schemaPattern = nullptr;
  unsigned short* procedurePattern = nullptr;
  unsigned short* columnPattern = nullptr;
};

class BaseProcedureColumnsInfo : public BaseCatalogInfo {
 public:
  explicit BaseProcedureColumnsInfo(BaseStatement* statement);
  ~BaseProcedureColumnsInfo() override;

  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* procedureValue = nullptr;
  unsigned char* columnValue = nullptr;
  unsigned char* schemaPattern = nullptr;
  unsigned char* procedurePattern = nullptr;
  unsigned char* columnPattern = nullptr;
};

// ---- SQLStatistics ----

const uint16_t NUM_FIELDS_STATISTICS = 13;
extern const BaseResultColInfo BASE_STATISTICS_COL_INFO[NUM_FIELDS_STATISTICS];

class StatRowInfo : public BaseCatalogRow {
 public:
  // nullCollation: the data source's SQL_NULL_COLLATION, which places the
  // table-statistics row.
  explicit StatRowInfo(int16_t nullCollation) : nullCollation(nullCollation) {}
  ~StatRowInfo() override;
  // The table-statistics row last or first by the null collation; then
  // NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and ORDINAL_POSITION.
  int compareKeys(const BaseCatalogRow* other) const override;
  // SQL_INDEX_UNIQUE drops the rows of non-unique indexes.
  int isRowValid(const class BaseStatisticsInfoW* info) const;
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* table = nullptr;
  int16_t nonUnique = 0;
  unsigned short* indexQualifier = nullptr;
  unsigned short* indexName = nullptr;
  int16_t type = 0;
  int16_t ordinalPosition = 0;
  unsigned short* columnName = nullptr;
  unsigned short* ascOrDesc = nullptr;
  int32_t cardinality = -1;  // -1: NULL
  int32_t pages = -1;        // -1: NULL
  unsigned short* filterCondition = nullptr;
  int16_t nullCollation;
};

class BaseStatisticsInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseStatisticsInfoW(BaseStatement* statement);
  ~BaseStatisticsInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;

  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
  uint16_t unique = 0;
};

// The 8-bit arguments.
class BaseStatisticsInfo : public BaseCatalogInfo {
 public:
  explicit BaseStatisticsInfo(BaseStatement* statement);
  ~BaseStatisticsInfo() override;

  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
  uint16_t unique = 0;
};

// The catalog, schema and table values of an index query in the
// connection's code page (a null one stays null); 0, or 1.
int baseNarrowTableNames(class BaseConnection* connection, const unsigned short* const names[3],
                         unsigned char** const copies[3]);

// ---- SQLSpecialColumns ----

const uint16_t NUM_FIELDS_SPECIAL = 8;
extern const BaseResultColInfo BASE_SPECIAL_COL_INFO[NUM_FIELDS_SPECIAL];
// NULL markers of the sizes and the digits.
const int32_t BASE_SPECIAL_NULL_SIZE = static_cast<int32_t>(0x80000000u);
const int16_t BASE_SPECIAL_NULL_DIGITS = static_cast<int16_t>(0x8000);

class SpecialRowInfo : public BaseCatalogRow {
 public:
  ~SpecialRowInfo() override;
  // SCOPE.
  int compareKeys(const BaseCatalogRow* other) const override;
  // The index a derived row comes from.
  unsigned short* indexName = nullptr;
  int16_t scope = 0;
  unsigned short* columnName = nullptr;
  int16_t dataType = 0;
  unsigned short* typeName = nullptr;
  int32_t columnSize = BASE_SPECIAL_NULL_SIZE;
  int32_t bufferLength = BASE_SPECIAL_NULL_SIZE;
  int16_t decimalDigits = BASE_SPECIAL_NULL_DIGITS;
  int16_t pseudoColumn = 0;
};

class BaseSpecialColumnsInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseSpecialColumnsInfoW(BaseStatement* statement);
  ~BaseSpecialColumnsInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;

  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
  uint16_t identifierType = 0;
  uint16_t scope = 0;
  uint16_t nullable = 0;
};

// The 8-bit arguments.
class BaseSpecialColumnsInfo : public BaseCatalogInfo {
 public:
  explicit BaseSpecialColumnsInfo(BaseStatement* statement);
  ~BaseSpecialColumnsInfo() override;

  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
  uint16_t identifierType = 0;
  uint16_t scope = 0;
  uint16_t nullable = 0;
};

// ---- results from one driver query ----

// A NUL-terminated copy of units UTF-16 units in room for room units;
// null with the memory error.
unsigned short* baseCopyUnits(const unsigned short* text, ZUSIZE_T units, ZUSIZE_T room);
inline unsigned short* baseCopyUnits(const unsigned short* text, ZUSIZE_T units) {
  return baseCopyUnits(text, units, units);
}
// The 8-bit copy of a search argument (null stays null); *failed is set
// when a conversion fails and stops the later ones.
unsigned char* baseCatalogNarrowCopy(BaseConnection* connection, const unsigned short* text, int* failed);
// A heap copy of a text (null stays null); *failed is set when memory runs
// out and stops the later ones.
unsigned short* baseCatalogTextCopy(const unsigned short* text, int* failed);
// Reads the driver's current row into info's rows: 0, or 1.
typedef int (*BaseCatalogRowReader)(BaseStatement* statement, BaseCatalogInfoW* info);
// The rest of a catalog function whose rows come from one driver query,
// its result object current: the hook, the driver's rows through readRow,
// the standard columns, the sort and the finalisation; a re-entered call
// continues where the pending one stopped. 0, or 1 with the diagnostics
// posted; a pending call pushes its resume point and returns 0.
int baseCatalogQueryRows(BaseStatement* statement, uint16_t count, const BaseResultColInfo* columns,
                         int (BaseStatement::*hook)(), BaseCatalogRowReader readRow);

// ---- SQLColumnPrivileges and SQLTablePrivileges ----

const uint16_t NUM_FIELDS_COLPRIV = 8;
extern const BaseResultColInfo BASE_COLPRIV_COL_INFO[NUM_FIELDS_COLPRIV];
const uint16_t NUM_FIELDS_TABLEPRIV = 7;
extern const BaseResultColInfo BASE_TABLEPRIV_COL_INFO[NUM_FIELDS_TABLEPRIV];

class BaseColumnPrivilegesInfoW;
class BaseTablePrivilegesInfoW;

// Ordered by COLUMN_NAME, then PRIVILEGE.
class ColPrivsRowInfo : public BaseCatalogRow {
 public:
  ~ColPrivsRowInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  int isRowValid(BaseColumnPrivilegesInfoW* info);
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* table = nullptr;
  unsigned short* column = nullptr;
  unsigned short* grantor = nullptr;
  unsigned short* grantee = nullptr;
  unsigned short* privilege = nullptr;
  unsigned short* isGrantable = nullptr;
};

// Ordered by TABLE_CAT, TABLE_SCHEM, TABLE_NAME, then PRIVILEGE.
class TablePrivsRowInfo : public BaseCatalogRow {
 public:
  ~TablePrivsRowInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  int isRowValid(BaseTablePrivilegesInfoW* info);
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* table = nullptr;
  unsigned short* grantor = nullptr;
  unsigned short* grantee = nullptr;
  unsigned short* privilege = nullptr;
  unsigned short* isGrantable = nullptr;
};

class BaseColumnPrivilegesInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseColumnPrivilegesInfoW(BaseStatement* statement);
  ~BaseColumnPrivilegesInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;
  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
  unsigned short* columnValue = nullptr;
  unsigned short* columnPattern = nullptr;
};

class BaseColumnPrivilegesInfo : public BaseCatalogInfo {
 public:
  explicit BaseColumnPrivilegesInfo(BaseStatement* statement);
  ~BaseColumnPrivilegesInfo() override;
  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
  unsigned char* columnValue = nullptr;
  unsigned char* columnPattern = nullptr;
};

class BaseTablePrivilegesInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseTablePrivilegesInfoW(BaseStatement* statement);
  ~BaseTablePrivilegesInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;
  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
  unsigned short* schemaPattern = nullptr;
  unsigned short* tablePattern = nullptr;
};

class BaseTablePrivilegesInfo : public BaseCatalogInfo {
 public:
  explicit BaseTablePrivilegesInfo(BaseStatement* statement);
  ~BaseTablePrivilegesInfo() override;
  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
  unsigned char* schemaPattern = nullptr;
  unsigned char* tablePattern = nullptr;
};

// ---- SQLPrimaryKeys and SQLForeignKeys ----

const uint16_t NUM_FIELDS_PRIMARY = 6;
extern const BaseResultColInfo BASE_PRIMARY_COL_INFO[NUM_FIELDS_PRIMARY];
const uint16_t NUM_FIELDS_FOREIGN = 14;
extern const BaseResultColInfo BASE_FOREIGN_COL_INFO[NUM_FIELDS_FOREIGN];

// Ordered by KEY_SEQ.
class PrimaryRowInfo : public BaseCatalogRow {
 public:
  ~PrimaryRowInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  unsigned short* catalog = nullptr;
  unsigned short* schema = nullptr;
  unsigned short* table = nullptr;
  unsigned short* column = nullptr;
  int16_t keySeq = 0;
  unsigned short* pkName = nullptr;
};

// Ordered by the primary-key table's names, the foreign-key table's names,
// then KEY_SEQ. The rules and the deferrability stay -1 (NULL) unless the
// driver gives them.
class ForeignRowInfo : public BaseCatalogRow {
 public:
  ~ForeignRowInfo() override;
  int compareKeys(const BaseCatalogRow* other) const override;
  unsigned short* pkCatalog = nullptr;
  unsigned short* pkSchema = nullptr;
  unsigned short* pkTable = nullptr;
  unsigned short* pkColumn = nullptr;
  unsigned short* fkCatalog = nullptr;
  unsigned short* fkSchema = nullptr;
  unsigned short* fkTable = nullptr;
  unsigned short* fkColumn = nullptr;
  int16_t keySeq = 0;
  int16_t updateRule = -1;
  int16_t deleteRule = -1;
  unsigned short* fkName = nullptr;
  unsigned short* pkName = nullptr;
  int16_t deferrability = -1;
};

class BasePrimaryKeysInfoW : public BaseCatalogInfoW {
 public:
  explicit BasePrimaryKeysInfoW(BaseStatement* statement);
  ~BasePrimaryKeysInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;
  unsigned short* catalogValue = nullptr;
  unsigned short* schemaValue = nullptr;
  unsigned short* tableValue = nullptr;
};

class BasePrimaryKeysInfo : public BaseCatalogInfo {
 public:
  explicit BasePrimaryKeysInfo(BaseStatement* statement);
  ~BasePrimaryKeysInfo() override;
  unsigned char* catalogValue = nullptr;
  unsigned char* schemaValue = nullptr;
  unsigned char* tableValue = nullptr;
};

class BaseForeignKeysInfoW : public BaseCatalogInfoW {
 public:
  explicit BaseForeignKeysInfoW(BaseStatement* statement);
  ~BaseForeignKeysInfoW() override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) override;
  unsigned short* pkCatalogValue = nullptr;
  unsigned short* pkSchemaValue = nullptr;
  unsigned short* pkTableValue = nullptr;
  unsigned short* fkCatalogValue = nullptr;
  unsigned short* fkSchemaValue = nullptr;
  unsigned short* fkTableValue = nullptr;
};

class BaseForeignKeysInfo : public BaseCatalogInfo {
 public:
  explicit BaseForeignKeysInfo(BaseStatement* statement);
  ~BaseForeignKeysInfo() override;
  unsigned char* pkCatalogValue = nullptr;
  unsigned char* pkSchemaValue = nullptr;
  unsigned char* pkTableValue = nullptr;
  unsigned char* fkCatalogValue = nullptr;
  unsigned char* fkSchemaValue = nullptr;
  unsigned char* fkTableValue = nullptr;
};
