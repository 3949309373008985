// SQLStatistics: the driver's index rows, the unique-only filter and the
// ODBC order, with the table-statistics row placed as the data source
// orders NULLs. SQLSpecialColumns runs it internally, on top of its own
// result.
#include <cstring>

#include "basecatalog.h"
#include "basecvtnum.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

const BaseResultColInfo BASE_STATISTICS_COL_INFO[NUM_FIELDS_STATISTICS] = {
    {BASE_CATALOG_NAME("TABLE_CAT"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("NON_UNIQUE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("INDEX_QUALIFIER"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("INDEX_NAME"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TYPE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("ORDINAL_POSITION"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("COLUMN_NAME"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("ASC_OR_DESC"), SQL_CHAR, 1, 1},
    {BASE_CATALOG_NAME("CARDINALITY"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("PAGES"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("FILTER_CONDITION"), SQL_VARCHAR, 1, 128}};

namespace {
enum : uintptr_t { kResumeExecute = 1, kResumeRows = 2 };
// WORKAROUNDS2: a one-character ASC_OR_DESC into a 2-byte UTF-16 buffer
// is delivered as its first byte.
const uint32_t kWa2SingleByteSortOrder = 0x2000;

int sign(int32_t a, int32_t b) { return (a > b) - (a < b); }
}  // namespace

int baseNarrowTableNames(BaseConnection* c, const unsigned short* const names[3], unsigned char** const copies[3]) {
  int failed = 0;
  for (int i = 0; i < 3; i++) *copies[i] = baseCatalogNarrowCopy(c, names[i], &failed);
  return failed;
}

// ---- rows and result ----

StatRowInfo::~StatRowInfo() {
  ramFree(catalog);
  ramFree(schema);
  ramFree(table);
  ramFree(indexQualifier);
  ramFree(indexName);
  ramFree(columnName);
  ramFree(ascOrDesc);
  ramFree(filterCondition);
}

int StatRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const StatRowInfo*>(other);
  const bool mine = type == SQL_TABLE_STAT, theirs = o->type == SQL_TABLE_STAT;
  if (mine || theirs) {
    if (mine && theirs) return 0;
    // Its NON_UNIQUE is NULL: it goes where the data source puts NULLs.
    const bool last = nullCollation == SQL_NC_HIGH || nullCollation == SQL_NC_END;
    return mine == last ? 1 : -1;
  }
  if (int c = sign(nonUnique, o->nonUnique)) return c;
  if (int c = sign(type, o->type)) return c;
  if (int c = baseCompareCatalogText(indexQualifier, o->indexQualifier, 1)) return c;
  if (int c = baseCompareCatalogText(indexName, o->indexName, 1)) return c;
  return sign(ordinalPosition, o->ordinalPosition);
}

int StatRowInfo::isRowValid(const BaseStatisticsInfoW* info) const {
  return !(info->unique == SQL_INDEX_UNIQUE && nonUnique == 1 && type != SQL_TABLE_STAT);
}

BaseStatisticsInfoW::BaseStatisticsInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_STATISTICS, BASE_STATISTICS_COL_INFO) {}

BaseStatisticsInfoW::~BaseStatisticsInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
}

int BaseStatisticsInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* row = servedRow<StatRowInfo>(column, NUM_FIELDS_STATISTICS);
  if (!row) return 1;
  // The table-statistics row describes no index.
  const bool tableRow = row->type == SQL_TABLE_STAT;
  auto text = [&](const unsigned short* value) {
    return deliverText(column, cType, out, wideCodePage, tableRow ? nullptr : value);
  };
  auto number = [&](int32_t value, bool isNull, int wide) {
    return deliverNumber(column, cType, out, wideCodePage, value, isNull ? 1 : 0, wide);
  };
  switch (column) {
    case 1:
      return deliverText(column, cType, out, wideCodePage, row->catalog);
    case 2:
      return deliverText(column, cType, out, wideCodePage, row->schema);
    case 3:
      return deliverText(column, cType, out, wideCodePage, row->table);
    case 4:
      return number(row->nonUnique, tableRow, 0);
    case 5:
      return text(row->indexQualifier);
    case 6:
      return text(row->indexName);
    case 7:
      return number(row->type, false, 0);
    case 8:
      return number(row->ordinalPosition, tableRow, 0);
    case 9:
      return text(row->columnName);
    case 10: {
      const BaseConnection* c = statement->connection;
      const unsigned short* v = tableRow ? nullptr : row->ascOrDesc;
      const int32_t codePage = cType == SQL_C_CHAR ? c->appCodePage : cType == SQL_C_WCHAR ? wideCodePage : 0;
      if (v && v[0] && !v[1] && codePage == BASE_CP_UTF16LE && (c->workarounds2 & kWa2SingleByteSortOrder) &&
          out->bufferLength == 2) {
        const unsigned char first = static_cast<unsigned char>(v[0] & 0xFF);
        out->setValue(&first, 1, 1, 1);
        return 0;
      }
      return deliverText(column, cType, out, wideCodePage, v);
    }
    case 11:
      return number(row->cardinality, row->cardinality == -1, 1);
    case 12:
      return number(row->pages, row->pages == -1, 1);
    default:
      return text(row->filterCondition);
  }
}

BaseStatisticsInfo::BaseStatisticsInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_STATISTICS) {}

BaseStatisticsInfo::~BaseStatisticsInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
}

// ---- the statement ----

BaseStatisticsInfo* BaseStatement::convertStatistics(BaseStatisticsInfoW* info) {
  auto* narrow = new BaseStatisticsInfo(this);
  if (!narrow) return nullptr;
  narrow->unique = info->unique;
  const unsigned short* const names[3] = {info->catalogValue, info->schemaValue, info->tableValue};
  unsigned char** const copies[3] = {&narrow->catalogValue, &narrow->schemaValue, &narrow->tableValue};
  if (baseNarrowTableNames(connection, names, copies) || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLStatisticsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                        SQLUSMALLINT unique, SQLUSMALLINT reserved) {
#else
SQLRETURN BaseStatement::wideStatistics(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                        SQLUSMALLINT unique, SQLUSMALLINT reserved) {
#endif
  if (standardEntrance(SQL_API_SQLSTATISTICS) || baseCheckInLengths({catalogLength, schemaLength, tableLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  const bool resumed = (stmtFlags & AsyncPending) != 0;
  // Name and length of each argument, then Unique and Reserved.
  uintptr_t args[8] = {reinterpret_cast<uintptr_t>(catalog), static_cast<uintptr_t>(catalogLength),
                       reinterpret_cast<uintptr_t>(schema),  static_cast<uintptr_t>(schemaLength),
                       reinterpret_cast<uintptr_t>(table),   static_cast<uintptr_t>(tableLength),
                       unique,                               reserved};
  catalogFunction = SQL_API_SQLSTATISTICS;
  if (catalogRestoreArguments(args, 8)) return catalogEntryExit(1, args, 8);
  if (!resumed && !table) {
    addOdbcError(BASE_ERR_NULL_ARGUMENT);
    return catalogEntryExit(1, args, 8);
  }
  auto text = [&](int i) { return reinterpret_cast<const unsigned short*>(args[i]); };
  auto length = [&](int i) { return static_cast<SQLINTEGER>(static_cast<SQLSMALLINT>(args[i])); };
  return catalogEntryExit(SQLStatisticsInternalW(text(0), length(1), text(2), length(3), text(4), length(5),
                                                 static_cast<uint16_t>(args[6]), static_cast<uint16_t>(args[7]), 0),
                          args, 8);
}

int BaseStatement::SQLStatisticsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                          const unsigned short* schema, SQLINTEGER schemaLength,
                                          const unsigned short* table, SQLINTEGER tableLength, uint16_t unique,
                                          uint16_t, uint16_t internal) {
  const bool wide = connection->hasCap(capUnicodeCompile);
  // Every row places the table-statistics row by it.
  uint32_t nullCollation = 0;
  if (connection->getInfoNumber(SQL_NULL_COLLATION, &nullCollation)) return 1;
  uintptr_t resume = 0;
  BaseStatisticsInfoW* info = nullptr;
  if (stmtFlags & AsyncPending) {
    resume = popArgument();
    info = catalogInfoW && catalogInfoW->dictionaryType == DD_STATISTICS
               ? static_cast<BaseStatisticsInfoW*>(catalogInfoW)
               : nullptr;
    if (!info) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
  } else {
    info = new BaseStatisticsInfoW(this);
    if (!info) return 1;
    if (catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    info->unique = unique;
    if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
        verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, nullptr) ||
        verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, nullptr))
      return 1;
    if (!wide && (catalogInit(NUM_FIELDS_STATISTICS, BASE_STATISTICS_COL_INFO, 0) || !convertStatistics(info)))
      goto failure;
  }

  if (resume != kResumeRows) {
    if (executeStatistics(internal)) goto failure;
    if (stmtFlags & AsyncPending) {
      if (pushArgument(kResumeExecute)) goto failure;
      return 0;
    }
    if (catalogDriverExecuted()) goto failure;
  }

  for (;;) {
    uint16_t status = 0;
    if (fetchRow(&status)) goto failure;
    if (stmtFlags & AsyncPending) {
      if (pushArgument(kResumeRows)) goto failure;
      return 0;
    }
    if (status) break;
    auto* row = new StatRowInfo(static_cast<int16_t>(nullCollation));
    if (!row || info->appendRow(row)) goto failure;
    if (catalogCopyData(1, &row->catalog) || catalogCopyData(2, &row->schema) || catalogCopyData(3, &row->table) ||
        catalogCopyData(4, &row->nonUnique) || catalogCopyData(5, &row->indexQualifier) ||
        catalogCopyData(6, &row->indexName) || catalogCopyData(7, &row->type) ||
        catalogCopyData(8, &row->ordinalPosition) || catalogCopyData(9, &row->columnName) ||
        catalogCopyData(10, &row->ascOrDesc) || catalogCopyData(11, &row->cardinality) ||
        catalogCopyData(12, &row->pages) || catalogCopyData(13, &row->filterCondition))
      goto failure;
    if (!row->isRowValid(info)) info->rows.deleteAtIndex(info->rows.getCount() - 1);
  }

  if (catalogDriverFetchComplete()) goto failure;
  if (!wide) {
    correctCatalogCodePages();
    catalogStmtUnlink();
  } else if (catalogInit(NUM_FIELDS_STATISTICS, BASE_STATISTICS_COL_INFO, 0)) {
    return 1;
  }
  if (info->sortRows()) return 1;
  executeFinalize();
  return 0;

failure:
  if (!wide && catalogInfo) catalogStmtUnlink();
  return 1;
}
