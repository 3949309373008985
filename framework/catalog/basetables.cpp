// SQLTables: tables, and through "%" the catalogs, schemas or table types
// of the data source; the type filter and the framework's own type rows.
#include <cstring>

#include "basecatalog.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
struct NamedType {
  const char16_t* filterName;  // as TableType and driver rows name it
  const char16_t* rowName;     // the framework's own type row
  uint16_t bit;
};
// In the order of the framework's type rows.
const NamedType kTypes[] = {{u"TABLE", u"TABLE", BASE_TT_TABLE},
                            {u"SYSTEM TABLE", u"SYSTEM TABLE", BASE_TT_SYSTEM_TABLE},
                            {u"SYNONYM", u"SYNONYM", BASE_TT_SYNONYM},
                            {u"VIEW", u"VIEW", BASE_TT_VIEW},
                            {u"ALIAS", u"ALIAS", BASE_TT_ALIAS},
                            {u"GLOBAL_TEMPORARY", u"GLOBAL TEMPORARY", BASE_TT_GLOBAL_TEMPORARY},
                            {u"LOCAL_TEMPORARY", u"LOCAL TEMPORARY", BASE_TT_LOCAL_TEMPORARY}};

const unsigned short* units(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

bool isBlank(unsigned short c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The bits named by a TableType list: items split at commas, outer white
// space and single quotes removed, compared case-sensitively.
uint16_t parseTableTypes(const unsigned short* text, ZUSIZE_T length) {
  uint16_t bits = 0;
  ZUSIZE_T i = 0;
  while (i <= length) {
    ZUSIZE_T end = i;
    while (end < length && text[end] != ',') end++;
    ZUSIZE_T a = i, b = end;
    while (a < b && isBlank(text[a])) a++;
    while (b > a && isBlank(text[b - 1])) b--;
    if (b - a >= 2 && text[a] == '\'' && text[b - 1] == '\'') {
      a++;
      b--;
    }
    for (const NamedType& t : kTypes)
      if (strEqual(units(t.filterName), text + a, b - a)) bits |= t.bit;
    i = end + 1;
  }
  return bits;
}

bool isPercent(const unsigned short* text, SQLINTEGER length) {
  return text && text[0] == '%' && (length == 1 || (length == SQL_NTS && text[1] == 0));
}

bool isEmpty(const unsigned short* text, SQLINTEGER length) {
  return text && (length == 0 || (length == SQL_NTS && text[0] == 0));
}

// The framework's own rows of a type list when the driver named the types
// by bits: -1 when it named none, else 0, or 1 on failure. The 8-bit build
// makes them from the 8-bit bits of a driver without capUnicodeCompile.
int typeListRows(BaseStatement* s, BaseTablesInfoW* info, bool wide) {
#if !WD_BASE_UTF16
  if (!wide && s->catalogInfo && s->catalogInfo->dictionaryType == DD_TABLES) {
    auto* narrow = static_cast<BaseTablesInfo*>(s->catalogInfo);
    if (!(narrow->tableTypes[0] || (narrow->tableTypes[1] & 0x3))) return -1;
    return narrow->getTableTypeRows();
  }
#else
  (void)s;
  (void)wide;
#endif
  if (!(info->tableTypes & BASE_TT_ALL)) return -1;
  return info->getTableTypeRows();
}

}  // namespace

// ---- rows and result ----

TablesRowInfo::~TablesRowInfo() {
  ramFree(tableType);
  ramFree(catalog);
  ramFree(schema);
  ramFree(table);
  ramFree(remarks);
}

int TablesRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const TablesRowInfo*>(other);
  if (int c = baseCompareCatalogText(tableType, o->tableType, 0)) return c;
  if (int c = baseCompareCatalogText(catalog, o->catalog, 1)) return c;
  if (int c = baseCompareCatalogText(schema, o->schema, 1)) return c;
  return baseCompareCatalogText(table, o->table, 1);
}

int TablesRowInfo::isRowValid(BaseTablesInfoW* info) {
  if (info->listKind != BASE_LIST_TABLES) return 1;
  if (!info->checkColumn(schema, info->schemaPattern, 0) || !info->checkColumn(table, info->tablePattern, 1)) return 0;
  if (info->tableTypes & (BASE_TT_INTERNAL | BASE_TT_ANY)) return 1;
  // A row without a type names none of the filtered types.
  if (!tableType) return 1;
  for (const NamedType& t : kTypes)
    if (strCompare(tableType, units(t.filterName)) == 0) return (info->tableTypes & t.bit) ? 1 : 0;
  return 1;
}

BaseTablesInfoW::BaseTablesInfoW(BaseStatement* s) : BaseCatalogInfoW(s, DD_TABLES, BASE_TABLES_COL_INFO) {}

BaseTablesInfoW::~BaseTablesInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(catalogPattern);
  ramFree(schemaPattern);
  ramFree(tablePattern);
}

int BaseTablesInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* row = servedRow<TablesRowInfo>(column, NUM_FIELDS_TABLES);
  if (!row) return 1;
  const unsigned short* fields[NUM_FIELDS_TABLES] = {row->catalog, row->schema, row->table, row->tableType,
                                                      row->remarks};
  return deliverText(column, cType, out, wideCodePage, fields[column - 1]);
}

int getTableTypeRows(uint16_t types, BaseCatalogInfoW* info) {
  for (const NamedType& t : kTypes) {
    if (!(types & t.bit)) continue;
    auto* row = new TablesRowInfo;
    if (!row) return 1;
    const ZUSIZE_T n = strLen(units(t.rowName));
    row->tableType = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
    if (!row->tableType) {
      ramAddMemoryError();
      delete row;
      return 1;
    }
    memcpy(row->tableType, t.rowName, (n + 1) * sizeof(unsigned short));
    if (info->appendRow(row)) return 1;
  }
  return 0;
}

int BaseTablesInfoW::getTableTypeRows() { return ::getTableTypeRows(tableTypes, this); }

BaseTablesInfo::BaseTablesInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_TABLES) {}

BaseTablesInfo::~BaseTablesInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(catalogPattern);
  ramFree(schemaPattern);
  ramFree(tablePattern);
}

void baseTableTypesTo8(uint16_t wide, uint8_t out[2]) {
  out[0] = static_cast<uint8_t>((wide & 0x1F) | ((wide & BASE_TT_GLOBAL_TEMPORARY) ? 0x20 : 0) |
                                ((wide & BASE_TT_LOCAL_TEMPORARY) ? 0x40 : 0) | ((wide & BASE_TT_INTERNAL) ? 0x80 : 0));
  out[1] = (wide & BASE_TT_ANY) ? 1 : 0;
}

uint16_t baseTableTypesFrom8(const uint8_t bits[2]) {
  return static_cast<uint16_t>((bits[0] & 0x1F) | ((bits[0] & 0x20) ? BASE_TT_GLOBAL_TEMPORARY : 0) |
                               ((bits[0] & 0x40) ? BASE_TT_LOCAL_TEMPORARY : 0) |
                               ((bits[0] & 0x80) ? BASE_TT_INTERNAL : 0) | ((bits[1] & 1) ? BASE_TT_ANY : 0));
}

// ---- the statement ----

BaseTablesInfo* BaseStatement::convertTableInfo(BaseTablesInfoW* info) {
  auto* narrow = new BaseTablesInfo(this);
  if (!narrow) return nullptr;
  narrow->listKind = info->listKind;
  baseTableTypesTo8(info->tableTypes, narrow->tableTypes);
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->tableValue = baseCatalogNarrowCopy(connection, info->tableValue, &failed);
  narrow->catalogPattern = baseCatalogNarrowCopy(connection, info->catalogPattern, &failed);
  narrow->schemaPattern = baseCatalogNarrowCopy(connection, info->schemaPattern, &failed);
  narrow->tablePattern = baseCatalogNarrowCopy(connection, info->tablePattern, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLTablesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                    const SQLWCHAR* types, SQLSMALLINT typesLength) {
#else
SQLRETURN BaseStatement::wideTables(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                    const SQLWCHAR* types, SQLSMALLINT typesLength) {
#endif
  if (standardEntrance(SQL_API_SQLTABLES) ||
      baseCheckInLengths({catalogLength, schemaLength, tableLength, typesLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  // Name and length of each argument, in the order they are saved.
  uintptr_t args[8] = {reinterpret_cast<uintptr_t>(catalog), static_cast<uintptr_t>(catalogLength),
                       reinterpret_cast<uintptr_t>(schema),  static_cast<uintptr_t>(schemaLength),
                       reinterpret_cast<uintptr_t>(table),   static_cast<uintptr_t>(tableLength),
                       reinterpret_cast<uintptr_t>(types),   static_cast<uintptr_t>(typesLength)};
  catalogFunction = SQL_API_SQLTABLES;
  if (catalogRestoreArguments(args, 8)) return catalogEntryExit(1, args, 8);
  auto text = [&](int i) { return reinterpret_cast<const unsigned short*>(args[i]); };
  auto length = [&](int i) { return static_cast<SQLINTEGER>(static_cast<SQLSMALLINT>(args[i])); };
  return catalogEntryExit(
      SQLTablesInternalW(text(0), length(1), text(2), length(3), text(4), length(5), text(6), length(7), 0), args, 8);
}

int BaseStatement::SQLTablesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                      const unsigned short* schema, SQLINTEGER schemaLength,
                                      const unsigned short* table, SQLINTEGER tableLength,
                                      const unsigned short* types, SQLINTEGER typesLength, uint16_t internal) {
  BaseInStringW typesText(types, typesLength);
  const bool wide = connection->hasCap(capUnicodeCompile);
  uintptr_t resume = 0;
  BaseTablesInfoW* info = nullptr;
  if (stmtFlags & AsyncPending) {
    resume = popArgument();
    info = static_cast<BaseTablesInfoW*>(catalogInfoW);
    if (!info) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
  } else {
    info = new BaseTablesInfoW(this);
    if (!info) return 1;
    if (catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    const bool emptySchema = isEmpty(schema, schemaLength), emptyTable = isEmpty(table, tableLength);
    uint32_t maximum = 0;
    if (isPercent(catalog, catalogLength) && emptySchema && emptyTable) {
      if (connection->getInfoNumber(SQL_MAX_CATALOG_NAME_LEN, &maximum)) goto failure;
      if (!maximum) {
        addOdbcError(BASE_ERR_NO_SUCH_NAMES);
        goto failure;
      }
      info->listKind = BASE_LIST_CATALOGS;
    } else if (isEmpty(catalog, catalogLength) && isPercent(schema, schemaLength) && emptyTable) {
      if (connection->getInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, &maximum)) goto failure;
      if (!maximum) {
        addOdbcError(BASE_ERR_NO_SUCH_NAMES);
        goto failure;
      }
      info->listKind = BASE_LIST_SCHEMAS;
    } else if (isEmpty(catalog, catalogLength) && emptySchema && emptyTable && isPercent(types, typesLength)) {
      info->listKind = BASE_LIST_TYPES;
    } else {
      info->listKind = BASE_LIST_TABLES;
      if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue,
                            &info->catalogPattern) ||
          verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue,
                            &info->schemaPattern) ||
          verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, &info->tablePattern))
        goto failure;
      if (internal)
        info->tableTypes = BASE_TT_INTERNAL;
      else if (!types || typesText.length == 0)
        info->tableTypes = BASE_TT_ALL;
      else
        info->tableTypes = parseTableTypes(typesText.data, typesText.length);
    }
    if (!wide && (catalogInit(NUM_FIELDS_TABLES, BASE_TABLES_COL_INFO, 0) || !convertTableInfo(info)))
      goto failure;
  }

  if (resume != 2) {
    int rc;
    if (wide) {
      rc = executeTablesW(&typesText);
    } else {
      unsigned char* narrow = nullptr;
      uint32_t narrowLength = 0;
      if (types && connection->convertFromUTF16(typesText.data, static_cast<int64_t>(typesText.length), &narrow,
                                                &narrowLength))
        goto failure;
      BaseInString narrowTypes(narrow, types ? static_cast<SQLINTEGER>(narrowLength) : 0);
      rc = executeTables(&narrowTypes);
      ramFree(narrow);
      if (!rc && info->listKind == BASE_LIST_TYPES && catalogInfo)
        info->tableTypes = baseTableTypesFrom8(static_cast<BaseTablesInfo*>(catalogInfo)->tableTypes);
    }
    if (rc) goto failure;
    if (stmtFlags & AsyncPending) {
      if (pushArgument(1)) goto failure;
      return 0;
    }
    if (catalogDriverExecuted()) goto failure;
    if (info->listKind == BASE_LIST_TYPES) {
      const int made = typeListRows(this, info, wide);
      if (made > 0) goto failure;
      if (made == 0) goto finish;
    }
  }

  for (;;) {
    uint16_t status = 0;
    if (fetchRow(&status)) goto failure;
    if (stmtFlags & AsyncPending) {
      if (pushArgument(2)) goto failure;
      return 0;
    }
    if (status) break;
    auto* row = new TablesRowInfo;
    if (!row || info->appendRow(row)) goto failure;
    const int32_t kind = info->listKind;
    if (((kind == BASE_LIST_TABLES || kind == BASE_LIST_CATALOGS) && catalogCopyData(1, &row->catalog)) ||
        ((kind == BASE_LIST_TABLES || kind == BASE_LIST_SCHEMAS) && catalogCopyData(2, &row->schema)) ||
        (kind == BASE_LIST_TABLES &&
         (catalogCopyData(3, &row->table) || catalogCopyData(4, &row->tableType) || catalogCopyData(5, &row->remarks))) ||
        (kind == BASE_LIST_TYPES && catalogCopyData(4, &row->tableType)))
      goto failure;
    if (!row->isRowValid(info)) info->rows.deleteAtIndex(info->rows.getCount() - 1);
    if (kind == BASE_LIST_TYPES) {
      const int made = typeListRows(this, info, wide);
      if (made > 0) goto failure;
      if (made == 0) break;
    }
  }

finish:
  if (catalogDriverFetchComplete()) goto failure;
  if (!wide) {
    correctCatalogCodePages();
    catalogStmtUnlink();
  } else if (catalogInit(NUM_FIELDS_TABLES, BASE_TABLES_COL_INFO, 0)) {
    goto failure;
  }
  if (info->sortRows()) goto failure;
  info->deleteDuplicateRows();
  executeFinalize();
  return 0;

failure:
  if (!wide && catalogInfo) catalogStmtUnlink();
  return 1;
}
