// Catalog result objects: a catalog function's whole result, built in
// memory, which fetch and get data read while the prepare kind is
// PREP_CATALOG.
#pragma once
#include <cstdint>

#include "basetraits.h"
#include "zuarray.h"
#include "zuobject.h"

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
  // The function's keys only.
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

class BaseCatalogInfoW : public ZuObject {
 public:
  BaseCatalogInfoW(BaseStatement* statement, DataDictionaryType type, const BaseResultColInfo* columns);
  // Deletes the rows, puts a saved IRD back and deletes the enclosing
  // objects (deleting the head deletes the chain).
  ~BaseCatalogInfoW() override;
  // Next row: status 0, or 1 when there are no more rows. 0, else 1.
  virtual int fetch(uint16_t* status);
  // Row row (1-based; 0 before the first): status 0, or 3 beyond the last
  // row (the position is kept). 0, else 1.
  virtual int fetchRandom(uint64_t row, uint16_t* status);
  // Column column of the current row as cType. wideCodePage is the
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
  virtual int fetch(uint16_t* status);
  virtual int fetchRandom(uint64_t row, uint16_t* status);
  // No 8-bit result is read: the general error.
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage);
  // checkColumn over 8-bit texts of the connection's code page.
  int checkColumn(const unsigned char* value, const unsigned char* pattern, uint16_t nameColumn);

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
};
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
