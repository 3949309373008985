// SQLColumns: the driver's rows grouped per table and column, and for
// searches that may name more tables, the columns of every listed table
// described from a compiled "SELECT * FROM" on the same statement.
#include <cstring>

#include "basecatalog.h"
#include "basecvt.h"
#include "basedesc.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basesql.h"
#include "basestmt.h"
#include "basestr.h"
#include "zuerror.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

const BaseResultColInfo BASE_COLUMNS_COL_INFO[NUM_FIELDS_COLUMNS] = {
    {BASE_CATALOG_NAME("TABLE_CAT"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("TYPE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("COLUMN_SIZE"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("BUFFER_LENGTH"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("DECIMAL_DIGITS"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("NUM_PREC_RADIX"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("NULLABLE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("REMARKS"), SQL_VARCHAR, 1, 254},
    {BASE_CATALOG_NAME("COLUMN_DEF"), SQL_VARCHAR, 1, 254},
    {BASE_CATALOG_NAME("SQL_DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("SQL_DATETIME_SUB"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("CHAR_OCTET_LENGTH"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("ORDINAL_POSITION"), SQL_INTEGER, 0, 0},
    {BASE_CATALOG_NAME("IS_NULLABLE"), SQL_VARCHAR, 1, 254}};

namespace {
const int32_t kNullLength = static_cast<int32_t>(0x80000000u);
// Resume points on the argument stack.
enum : uintptr_t { kResumeExecute = 1, kResumeRows = 2, kResumeTables = 3, kResumeCompile = 5, kResumeDescribe = 6 };

unsigned short* copyAscii(const char* text) {
  unsigned short units[8];
  ZUSIZE_T n = 0;
  for (; text[n]; n++) units[n] = static_cast<unsigned char>(text[n]);
  return baseCopyUnits(units, n);
}

bool hasWildcard(const unsigned short* text, SQLINTEGER length) {
  const ZUSIZE_T n = length == SQL_NTS ? strLen(text) : static_cast<ZUSIZE_T>(length < 0 ? 0 : length);
  for (ZUSIZE_T i = 0; i < n; i++)
    if (text[i] == '%' || text[i] == '_') return true;
  return false;
}

bool isPercent(const unsigned short* text, SQLINTEGER length) {
  return text && text[0] == '%' && (length == 1 || (length == SQL_NTS && text[1] == 0));
}

bool isEmpty(const unsigned short* text, SQLINTEGER length) {
  return text && (length == 0 || (length == SQL_NTS && text[0] == 0));
}

// 1 when they differ: a stored NULL equals only a NULL read.
int colTest(const unsigned short* stored, const unsigned short* text, int16_t length) {
  if (length == -1) return stored ? 1 : 0;
  if (!stored) return 1;
  return strLen(stored) == static_cast<ZUSIZE_T>(length) && strEqual(stored, text, static_cast<ZUSIZE_T>(length))
             ? 0
             : 1;
}

// A name the server takes unquoted as it is: ASCII letters, digits and
// underscores, not starting with a digit.
bool isPlainIdentifier(const unsigned short* text) {
  if (!text || !text[0] || (text[0] >= '0' && text[0] <= '9')) return false;
  for (ZUSIZE_T i = 0; text[i]; i++) {
    const unsigned short c = text[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The names come from the server, where whoever creates a table picks
// them: anything but a plain identifier is quoted with the quote doubled
// inside. alwaysQuote keeps a schema quoted whenever the source has a
// quote character. *safe false when the name cannot be written safely;
// 1 when memory ran out.
int appendName(ZuStringW& out, const unsigned short* name, unsigned short quote, bool alwaysQuote, bool* safe) {
  const bool plain = isPlainIdentifier(name);
  if (!quote || quote == ' ') {
    if (!plain) {
      *safe = false;
      return 0;
    }
    alwaysQuote = false;
  }
  if (plain && !alwaysQuote) return out.concat(name, strLen(name));
  int rc = out.concat(quote);
  for (ZUSIZE_T i = 0; name[i] && !rc; i++) {
    if (name[i] == quote) rc = out.concat(quote);
    if (!rc) rc = out.concat(name[i]);
  }
  return rc || out.concat(quote) ? 1 : 0;
}

bool nonEmpty(const unsigned short* text) { return text && text[0]; }

// The SELECT of one table; *safe false when a name cannot be quoted, 1
// when memory ran out.
int selectText(const PerTableInfo* t, unsigned short quote, const unsigned short* separator, uint32_t location,
               ZuStringW& out, bool* safe) {
  static const unsigned short kSelect[] = {'S', 'E', 'L', 'E', 'C', 'T', ' ', '*', ' ',
                                           'F', 'R', 'O', 'M', ' ', 0};
  *safe = true;
  out.length = 0;
  const ZUSIZE_T separatorUnits = separator ? strLen(separator) : 0;
  int rc = out.concat(kSelect, strLen(kSelect));
  if (!rc && location == SQL_CL_START && nonEmpty(t->catalog))
    rc = appendName(out, t->catalog, quote, false, safe) || out.concat(separator, separatorUnits);
  if (!rc && nonEmpty(t->schema))
    rc = appendName(out, t->schema, quote, true, safe) || out.concat(static_cast<unsigned short>('.'));
  if (!rc) rc = appendName(out, t->table, quote, false, safe);
  if (!rc && location == SQL_CL_END && nonEmpty(t->catalog))
    rc = out.concat(separator, separatorUnits) || appendName(out, t->catalog, quote, false, safe);
  return rc;
}

// One number of the driver's row; NULL leaves *isNull set.
int readNumber(BaseStatement* s, uint16_t column, bool isLong, int32_t* value, bool* isNull) {
  int32_t wide = 0;
  int16_t small = 0;
  SQLLEN length = 0;
  BaseOutString out(isLong ? static_cast<void*>(&wide) : static_cast<void*>(&small), static_cast<SQLLEN>(isLong ? 4 : 2),
                    &length, nullptr);
  if (s->getData(column, isLong ? SQL_C_SLONG : SQL_C_SSHORT, &out)) return 1;
  *isNull = length == SQL_NULL_DATA;
  *value = *isNull ? 0 : isLong ? wide : small;
  return 0;
}

// One text of the driver's row; absent when NULL unless emptyForNull.
int readText(BaseStatement* s, uint16_t column, unsigned short** target, bool emptyForNull) {
  unsigned short buffer[255];
  int16_t length = 0;
  if (s->getCharData(column, buffer, sizeof buffer, &length, 0)) return 1;
  if (length < 0 && !emptyForNull) return 0;
  *target = baseCopyUnits(buffer, length < 0 ? 0 : static_cast<ZUSIZE_T>(length));
  return *target ? 0 : 1;
}

const char* isNullableText(int16_t nullable) { return nullable == 0 ? "NO" : nullable == 1 ? "YES" : ""; }

bool isInterval(int16_t type) { return type >= 101 && type <= 113; }
bool isDatetime(int16_t type) { return type >= 91 && type <= 93; }

// The columns result in the chain of result objects.
BaseColumnsInfoW* columnsInfo(BaseStatement* s) {
  for (BaseCatalogInfoW* i = s->catalogInfoW; i; i = i->enclosing)
    if (i->dictionaryType == DD_COLUMNS) return static_cast<BaseColumnsInfoW*>(i);
  return nullptr;
}

PerTableInfo* tableAt(BaseColumnsInfoW* info, uint32_t index) {
  return index < info->rows.getCount() ? static_cast<PerTableInfo*>(info->rows.at(index)) : nullptr;
}
}  // namespace

// ---- columns and tables ----

PerColumnInfo::~PerColumnInfo() {
  ramFree(columnName);
  ramFree(typeName);
  ramFree(remarks);
  ramFree(columnDefault);
  ramFree(isNullable);
}

int PerColumnInfo::compareKeys(const BaseCatalogRow* other) const {
  const int32_t o = static_cast<const PerColumnInfo*>(other)->ordinalPosition;
  return ordinalPosition < o ? -1 : ordinalPosition > o ? 1 : 0;
}

int PerColumnInfo::initialize(BaseStatement* s) {
  int32_t v = 0;
  bool isNull = false;
  if (readText(s, 4, &columnName, true) || readNumber(s, 5, false, &v, &isNull)) return 1;
  dataType = static_cast<int16_t>(v);
  if (readText(s, 6, &typeName, true) || readNumber(s, 7, true, &columnSize, &isNull) ||
      readNumber(s, 8, true, &bufferLength, &isNull) || readNumber(s, 9, false, &v, &isNull))
    return 1;
  decimalDigits = static_cast<int16_t>(v);
  if (readNumber(s, 10, false, &v, &isNull)) return 1;
  radix = static_cast<int16_t>(v);
  if (readNumber(s, 11, false, &v, &isNull)) return 1;
  nullable = static_cast<int16_t>(v);
  if (readText(s, 12, &remarks, false) || readText(s, 13, &columnDefault, false) ||
      readNumber(s, 16, true, &octetLength, &isNull))
    return 1;
  if (isNull) octetLength = baseSqlTypeIn(VELTR_SqlCharacterOrBinary, dataType) ? columnSize : kNullLength;
  if (readNumber(s, 17, true, &ordinalPosition, &isNull) || readText(s, 18, &isNullable, false)) return 1;
  if (!isNullable && !(isNullable = copyAscii(isNullableText(nullable)))) return 1;
  return 0;
}

PerTableInfo::PerTableInfo() {
  columns.growth = 64;
  columns.flags = static_cast<unsigned char>(columns.flags | ZuArray::OwnsElements | ZuArray::DeferOrder);
}

PerTableInfo::~PerTableInfo() {
  columns.deleteContents();
  ramFree(catalog);
  ramFree(schema);
  ramFree(table);
}

int PerTableInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const PerTableInfo*>(other);
  if (catalog)
    if (int c = baseCompareCatalogText(catalog, o->catalog, 1)) return c;
  if (schema)
    if (int c = baseCompareCatalogText(schema, o->schema, 1)) return c;
  return baseCompareCatalogText(table, o->table, 1);
}

int PerTableInfo::initialize(const unsigned short* c, int16_t cl, const unsigned short* s, int16_t sl,
                             const unsigned short* t, int16_t tl) {
  if (cl >= 0 && !(catalog = baseCopyUnits(c, static_cast<ZUSIZE_T>(cl)))) return 1;
  if (sl >= 0 && !(schema = baseCopyUnits(s, static_cast<ZUSIZE_T>(sl)))) return 1;
  table = baseCopyUnits(t, tl < 0 ? 0 : static_cast<ZUSIZE_T>(tl));
  return table ? 0 : 1;
}

int PerTableInfo::appendColumn(PerColumnInfo* column) { return baseAppendCatalogRow(&columns, column); }

int PerTableInfo::sortColumns() { return baseSortCatalogRows(&columns); }

int PerTableInfo::isRowValid(BaseColumnsInfoW* info) {
  if (!info->checkColumn(schema, info->schemaPattern, 0) || !info->checkColumn(table, info->tablePattern, 1))
    return 0;
  ZUSIZE_T i = 0;
  while (i < columns.getCount()) {
    const auto* c = static_cast<const PerColumnInfo*>(columns.at(i));
    if (info->checkColumn(c->columnName, info->columnPattern, 0))
      i++;
    else
      columns.deleteAtIndex(i);
  }
  return columns.getCount() ? 1 : 0;
}

// ---- the result ----

BaseColumnsInfoW::BaseColumnsInfoW(BaseStatement* s) : BaseCatalogInfoW(s, DD_COLUMNS, BASE_COLUMNS_COL_INFO) {}

BaseColumnsInfoW::~BaseColumnsInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(columnValue);
  ramFree(schemaPattern);
  ramFree(tablePattern);
  ramFree(columnPattern);
}

int BaseColumnsInfoW::fetch(uint16_t* status) {
  const uint32_t tables = static_cast<uint32_t>(rows.getCount());
  if (position == 0) {
    tableCursor = 0;
    columnCursor = 0;
  } else if (tableCursor >= tables) {
    *status = 1;
    return 0;
  } else if (++columnCursor >= tableAt(this, tableCursor)->columns.getCount()) {
    tableCursor++;
    columnCursor = 0;
  }
  if (tableCursor < tables) {
    position++;
    *status = 0;
  } else {
    *status = 1;
  }
  return 0;
}

int BaseColumnsInfoW::fetchRandom(uint64_t row, uint16_t* status) {
  if (row < position) position = 0;
  while (position < row) {
    if (fetch(status)) return 1;
    if (*status) {
      *status = 3;
      return 0;
    }
  }
  *status = 0;
  return 0;
}

int BaseColumnsInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const PerTableInfo* t = position ? tableAt(this, tableCursor) : nullptr;
  const PerColumnInfo* c =
      t && columnCursor < t->columns.getCount() ? static_cast<const PerColumnInfo*>(t->columns.at(columnCursor)) : nullptr;
  if (!c || column < 1 || column > NUM_FIELDS_COLUMNS) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  const BaseConnection* conn = statement->connection;
  const int binary = conn->reportBinaryPrecision ? 1 : 0;
  const int16_t type = c->dataType;
  auto number = [&](int32_t value, bool isNull, int wide) {
    return deliverNumber(column, cType, out, wideCodePage, value, isNull ? 1 : 0, wide);
  };
  switch (column) {
    case 1:
      return deliverText(column, cType, out, wideCodePage, t->catalog);
    case 2:
      return deliverText(column, cType, out, wideCodePage, t->schema);
    case 3:
      return deliverText(column, cType, out, wideCodePage, t->table);
    case 4:
      return deliverText(column, cType, out, wideCodePage, c->columnName);
    case 5: {
      const bool odbc2 = conn->env && conn->env->odbc2Behaviour;
      return number(odbc2 && isDatetime(type) ? type - 82 : type, false, 0);
    }
    case 6:
      return deliverText(column, cType, out, wideCodePage, c->typeName);
    case 7:
      return number(deducePrecision(type, c->columnSize, 2, binary), false, 1);
    case 8:
      return number(deduceLength(type, c->columnSize, c->decimalDigits, c->bufferLength), false, 1);
    case 9: {
      const int32_t v = deduceScale(type, c->decimalDigits);
      return number(v, v == 32767, 0);
    }
    case 10: {
      const int32_t v = deduceRadix(type, c->radix, binary);
      return number(v, v == 32767, 0);
    }
    case 11:
      return number(c->nullable, false, 0);
    case 12:
      return deliverText(column, cType, out, wideCodePage, c->remarks);
    case 13:
      return deliverText(column, cType, out, wideCodePage, c->columnDefault);
    case 14:
      return number(isDatetime(type) ? SQL_DATETIME : isInterval(type) ? SQL_INTERVAL : type, false, 0);
    case 15:
      return number(isDatetime(type) ? type - 90 : isInterval(type) ? type - 100 : 0,
                    !isDatetime(type) && !isInterval(type), 0);
    case 16:
      return number(c->octetLength, c->octetLength == kNullLength, 1);
    case 17:
      return number(c->ordinalPosition, false, 1);
    default:
      return deliverText(column, cType, out, wideCodePage, c->isNullable);
  }
}

BaseColumnsInfo::BaseColumnsInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_COLUMNS) {}

BaseColumnsInfo::~BaseColumnsInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(columnValue);
  ramFree(schemaPattern);
  ramFree(tablePattern);
  ramFree(columnPattern);
}

// ---- the statement ----

BaseColumnsInfo* BaseStatement::convertColumnInfo(BaseColumnsInfoW* info) {
  auto* narrow = new BaseColumnsInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->tableValue = baseCatalogNarrowCopy(connection, info->tableValue, &failed);
  narrow->columnValue = baseCatalogNarrowCopy(connection, info->columnValue, &failed);
  narrow->schemaPattern = baseCatalogNarrowCopy(connection, info->schemaPattern, &failed);
  narrow->tablePattern = baseCatalogNarrowCopy(connection, info->tablePattern, &failed);
  narrow->columnPattern = baseCatalogNarrowCopy(connection, info->columnPattern, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                     const SQLWCHAR* column, SQLSMALLINT columnLength) {
#else
SQLRETURN BaseStatement::wideColumns(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                     const SQLWCHAR* column, SQLSMALLINT columnLength) {
#endif
  if (standardEntrance(SQL_API_SQLCOLUMNS) ||
      baseCheckInLengths({catalogLength, schemaLength, tableLength, columnLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  // Name and length of each argument, in the order they are saved.
  uintptr_t args[8] = {reinterpret_cast<uintptr_t>(catalog), static_cast<uintptr_t>(catalogLength),
                       reinterpret_cast<uintptr_t>(schema),  static_cast<uintptr_t>(schemaLength),
                       reinterpret_cast<uintptr_t>(table),   static_cast<uintptr_t>(tableLength),
                       reinterpret_cast<uintptr_t>(column),  static_cast<uintptr_t>(columnLength)};
  catalogFunction = SQL_API_SQLCOLUMNS;
  if (catalogRestoreArguments(args, 8)) return catalogEntryExit(1, args, 8);
  auto text = [&](int i) { return reinterpret_cast<const unsigned short*>(args[i]); };
  auto length = [&](int i) { return static_cast<SQLINTEGER>(static_cast<SQLSMALLINT>(args[i])); };
  return catalogEntryExit(
      SQLColumnsInternalW(text(0), length(1), text(2), length(3), text(4), length(5), text(6), length(7)), args, 8);
}

int BaseStatement::SQLColumnsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                       const unsigned short* schema, SQLINTEGER schemaLength,
                                       const unsigned short* table, SQLINTEGER tableLength,
                                       const unsigned short* column, SQLINTEGER columnLength) {
  const bool wide = connection->hasCap(capUnicodeCompile);
  uintptr_t resume = 0;
  BaseColumnsInfoW* info = nullptr;
  PerTableInfo* current = nullptr;
  unsigned short quote = 0;
  unsigned short separator[2] = {};
  uint32_t location = SQL_CL_START;
  if (stmtFlags & AsyncPending) {
    resume = popArgument();
    info = columnsInfo(this);
    if (!info) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    if (resume == kResumeRows) current = reinterpret_cast<PerTableInfo*>(popArgument());
    if (resume == kResumeCompile || resume == kResumeDescribe) quote = static_cast<unsigned short>(popArgument());
  } else {
    info = new BaseColumnsInfoW(this);
    if (!info) return 1;
    if (catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    unsigned short* unused = nullptr;
    if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, &unused) ||
        (ramFree(unused), false) ||
        verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, &info->schemaPattern) ||
        verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, &info->tablePattern) ||
        verifyInputLength(column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &info->columnValue, &info->columnPattern))
      return 1;
    if (!wide && (catalogInit(NUM_FIELDS_COLUMNS, BASE_COLUMNS_COL_INFO, 0) || !convertColumnInfo(info))) return 1;
  }

  if (resume == 0 || resume == kResumeExecute || resume == kResumeRows) {
    if (resume != kResumeRows) {
      if (executeColumns()) goto failure;
      if (stmtFlags & AsyncPending) return pushArgument(kResumeExecute) ? 1 : 0;
    }
    // Driver rows: a table record per run of rows with the same names.
    for (;;) {
      uint16_t status = 0;
      if (fetchRow(&status)) goto failure;
      if (stmtFlags & AsyncPending) {
        if (pushArgument(reinterpret_cast<uintptr_t>(current)) || pushArgument(kResumeRows)) goto failure;
        return 0;
      }
      if (status) break;
      unsigned short names[3][129];
      int16_t lengths[3] = {};
      for (uint16_t n = 0; n < 3; n++)
        if (getCharData(static_cast<uint16_t>(n + 1), names[n], sizeof names[n], &lengths[n], 0)) goto failure;
      if (!current || colTest(current->catalog, names[0], lengths[0]) ||
          colTest(current->schema, names[1], lengths[1]) || colTest(current->table, names[2], lengths[2])) {
        if (current && current->sortColumns()) goto failure;
        auto* t = new PerTableInfo;
        if (!t || info->appendRow(t)) goto failure;
        if (t->initialize(names[0], lengths[0], names[1], lengths[1], names[2], lengths[2])) goto failure;
        current = t;
      }
      auto* c = new PerColumnInfo;
      if (!c || current->appendColumn(c) || c->initialize(this)) goto failure;
      if (c->ordinalPosition == 0) c->ordinalPosition = static_cast<int32_t>(current->columns.getCount());
    }
    if (current && current->sortColumns()) goto failure;
    if (catalogDriverFetchComplete()) goto failure;
    if (!wide) {
      correctCatalogCodePages();
      catalogStmtUnlink();
    }

    // Whether the driver's rows are the whole answer.
    if (connection->hasCap(capNoColumnsDescribe)) goto filter;
    if (info->rows.getCount() && table && !hasWildcard(table, tableLength)) {
      uint32_t maximum = 0;
      if (connection->getInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, &maximum)) return 1;
      if (!maximum || (schema && !hasWildcard(schema, schemaLength))) goto filter;
    }
    if ((isPercent(catalog, catalogLength) && isEmpty(schema, schemaLength) && isEmpty(table, tableLength)) ||
        (isEmpty(catalog, catalogLength) && isPercent(schema, schemaLength) && isEmpty(table, tableLength)))
      goto finish;
  }

  if (resume != kResumeCompile && resume != kResumeDescribe) {
    // Describe mode: every table the internal SQLTables lists.
    if (SQLTablesInternalW(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr, 0, 1)) return 1;
    if (stmtFlags & AsyncPending) return pushArgument(kResumeTables) ? 1 : 0;
    const uint32_t found = static_cast<uint32_t>(info->rows.getCount());
    info->tableCursor = found;
    BaseCatalogInfoW* listed = catalogInfoW;
    for (;;) {
      uint16_t status = 0;
      if (listed->fetch(&status)) return 1;
      if (status) break;
      unsigned short names[3][129];
      int16_t lengths[3] = {};
      for (uint16_t n = 0; n < 3; n++)
        if (getCharData(static_cast<uint16_t>(n + 1), names[n], sizeof names[n], &lengths[n], 1)) return 1;
      auto* t = new PerTableInfo;
      if (!t || info->appendRow(t)) return 1;
      if (t->initialize(names[0], lengths[0], names[1], lengths[1], names[2], lengths[2])) return 1;
      // A table the driver's rows gave already keeps its one record.
      for (uint32_t i = 0; i < found; i++)
        if (t->compareKeys(tableAt(info, i)) == 0 && tableAt(info, i)->compareKeys(t) == 0) {
          info->rows.deleteAtIndex(info->rows.getCount() - 1);
          break;
        }
    }
    if (catalogStmtUnlinkW()) return 1;
    if (connection->getCharInfo(SQL_IDENTIFIER_QUOTE_CHAR, &quote)) return 1;
  }
  // Not kept across a pending compile: read again on every entry.
  if (connection->getCharInfo(SQL_CATALOG_NAME_SEPARATOR, &separator[0]) ||
      connection->getInfoNumber(SQL_CATALOG_LOCATION, &location))
    return 1;

  while (info->tableCursor < info->rows.getCount()) {
    PerTableInfo* t = tableAt(info, info->tableCursor);
    const ZuErrorList* errors = ZuErrorKeeper::getErrorList();
    if (resume != kResumeCompile && resume != kResumeDescribe) {
      auto* empty = new BaseTablesInfoW(this);
      if (!empty || catalogStmtLinkW(empty)) {
        delete empty;
        return 1;
      }
    }
    bool described = false;
    ZuStringW text;
    bool safe = true;
    if (selectText(t, quote, separator, location, text, &safe)) return 1;
    if (safe) {
      const ZUSIZE_T before = errors ? errors->getCount() : 0;
      int rc = 0;
      if (resume != kResumeDescribe) {
        delete sqlText;
        sqlText = new BaseSqlStringW(text.data, static_cast<SQLINTEGER>(text.length));
        if (!sqlText || sqlText->makeCopy()) return 1;
        prepareKind = PREP_PREPARED;
        rc = wide ? prepareCompileW(sqlText) : basePrepareCompile2(sqlText);
        if (!rc && (stmtFlags & AsyncPending))
          return pushArgument(quote) || pushArgument(kResumeCompile) ? 1 : 0;
      }
      uint16_t count = 0;
      if (!rc) rc = getNumResultCols(&count);
      if (!rc && (stmtFlags & AsyncPending)) return pushArgument(quote) || pushArgument(kResumeDescribe) ? 1 : 0;
      resume = 0;
      for (uint16_t i = 1; !rc && i <= count; i++) {
        auto* r = static_cast<BaseIRDRecord*>(ird->record(i));
        auto* c = new PerColumnInfo;
        if (!r || !c || t->appendColumn(c)) return 1;
        // The record's text in the build's own units, as UTF-16.
        BaseWideText name;
        name.set(r->baseColumnName && r->baseColumnName[0] ? r->baseColumnName : r->name);
        if (name.units && !(c->columnName = baseCopyUnits(name.data, name.units))) return 1;
        const unsigned short* typeName = r->typeInfo ? r->typeInfo->typeName : nullptr;
        if (typeName && !(c->typeName = baseCopyUnits(typeName, strLen(typeName)))) return 1;
        c->dataType = r->type;
        if (baseSqlTypeIn(VELTR_SqlCharacterOrBinaryOrGUID, r->type)) {
          c->columnSize = static_cast<int32_t>(r->length);
          c->octetLength = static_cast<int32_t>(r->length);
        } else {
          c->columnSize = r->precision;
          c->octetLength = kNullLength;
        }
        c->decimalDigits = r->scale;
        c->nullable = r->nullable;
        c->ordinalPosition = i;
        if (!(c->isNullable = copyAscii(isNullableText(r->nullable)))) return 1;
      }
      described = !rc;
      // A table that cannot be compiled or described is left out quietly.
      if (!described) {
        stmtFlags &= ~AsyncPending;
        errors = ZuErrorKeeper::getErrorList();
        for (ZUSIZE_T n = errors ? errors->getCount() : 0; n > before; n--) ZuErrorKeeper::clearLastError();
        t->columns.deleteContents();
      }
    }
    resume = 0;
    if (!t->columns.getCount())
      info->rows.deleteAtIndex(info->tableCursor);
    else
      info->tableCursor++;
    if (catalogDriverFetchComplete() || catalogStmtUnlinkW()) return 1;
    delete sqlText;
    sqlText = nullptr;
    prepareKind = PREP_CATALOG;
  }

filter:
  for (ZUSIZE_T i = info->rows.getCount(); i > 0; i--)
    if (!static_cast<PerTableInfo*>(info->rows.at(i - 1))->isRowValid(info)) info->rows.deleteAtIndex(i - 1);
  if (info->sortRows()) return 1;

finish:
  if (wide && catalogInit(NUM_FIELDS_COLUMNS, BASE_COLUMNS_COL_INFO, 0)) return 1;
  return catalogDriverExecuted();

failure:
  if (!wide && catalogInfo) catalogStmtUnlink();
  return 1;
}
