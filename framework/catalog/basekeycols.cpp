// SQLPrimaryKeys and SQLForeignKeys: the driver's key columns in key
// order, rules the driver leaves out reported as NULL, and the delete rule
// in the words of the application's ODBC version.
#include "basecatalog.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"

const BaseResultColInfo BASE_PRIMARY_COL_INFO[NUM_FIELDS_PRIMARY] = {
    {BASE_CATALOG_NAME("TABLE_CAT"), SQL_VARCHAR, 1, 128},  {BASE_CATALOG_NAME("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_NAME"), SQL_VARCHAR, 0, 128}, {BASE_CATALOG_NAME("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("KEY_SEQ"), SQL_SMALLINT, 0, 0},     {BASE_CATALOG_NAME("PK_NAME"), SQL_VARCHAR, 1, 128}};

const BaseResultColInfo BASE_FOREIGN_COL_INFO[NUM_FIELDS_FOREIGN] = {
    {BASE_CATALOG_NAME("PKTABLE_CAT"), SQL_VARCHAR, 1, 128},   {BASE_CATALOG_NAME("PKTABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("PKTABLE_NAME"), SQL_VARCHAR, 0, 128},  {BASE_CATALOG_NAME("PKCOLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("FKTABLE_CAT"), SQL_VARCHAR, 1, 128},   {BASE_CATALOG_NAME("FKTABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("FKTABLE_NAME"), SQL_VARCHAR, 0, 128},  {BASE_CATALOG_NAME("FKCOLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("KEY_SEQ"), SQL_SMALLINT, 0, 0},        {BASE_CATALOG_NAME("UPDATE_RULE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("DELETE_RULE"), SQL_SMALLINT, 1, 0},    {BASE_CATALOG_NAME("FK_NAME"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("PK_NAME"), SQL_VARCHAR, 1, 128},       {BASE_CATALOG_NAME("DEFERRABILITY"), SQL_SMALLINT, 1, 0}};

namespace {
// Copies the driver's row into the fields in column order; 0, or 1 (the
// row deleted).
template <class Row, size_t N>
int copyRow(BaseStatement* s, Row* row, void* const (&targets)[N]) {
  for (size_t n = 0; n < N; n++)
    if (s->catalogCopyData(static_cast<uint16_t>(n + 1), targets[n])) {
      delete row;
      return 1;
    }
  return 0;
}

int readPrimaryKey(BaseStatement* s, BaseCatalogInfoW* info) {
  auto* r = new PrimaryRowInfo;
  if (!r) return 1;
  void* const targets[NUM_FIELDS_PRIMARY] = {&r->catalog, &r->schema, &r->table, &r->column, &r->keySeq, &r->pkName};
  return copyRow(s, r, targets) ? 1 : info->appendRow(r);
}

int readForeignKey(BaseStatement* s, BaseCatalogInfoW* info) {
  auto* r = new ForeignRowInfo;
  if (!r) return 1;
  void* const targets[NUM_FIELDS_FOREIGN] = {&r->pkCatalog,  &r->pkSchema,   &r->pkTable,    &r->pkColumn,
                                             &r->fkCatalog,  &r->fkSchema,   &r->fkTable,    &r->fkColumn,
                                             &r->keySeq,     &r->updateRule, &r->deleteRule, &r->fkName,
                                             &r->pkName,     &r->deferrability};
  return copyRow(s, r, targets) ? 1 : info->appendRow(r);
}

int compareNumber(int32_t a, int32_t b) { return (a > b) - (a < b); }
}  // namespace

// ---- rows and results ----

PrimaryRowInfo::~PrimaryRowInfo() {
  ramFree(catalog);
  ramFree(schema);
  ramFree(table);
  ramFree(column);
  ramFree(pkName);
}

int PrimaryRowInfo::compareKeys(const BaseCatalogRow* other) const {
  return compareNumber(keySeq, static_cast<const PrimaryRowInfo*>(other)->keySeq);
}

ForeignRowInfo::~ForeignRowInfo() {
  ramFree(pkCatalog);
  ramFree(pkSchema);
  ramFree(pkTable);
  ramFree(pkColumn);
  ramFree(fkCatalog);
  ramFree(fkSchema);
  ramFree(fkTable);
  ramFree(fkColumn);
  ramFree(fkName);
  ramFree(pkName);
}

int ForeignRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const ForeignRowInfo*>(other);
  const unsigned short* const mine[] = {pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable};
  const unsigned short* const theirs[] = {o->pkCatalog, o->pkSchema, o->pkTable, o->fkCatalog, o->fkSchema, o->fkTable};
  for (size_t i = 0; i < sizeof mine / sizeof mine[0]; i++)
    if (int c = baseCompareCatalogText(mine[i], theirs[i], 1)) return c;
  return compareNumber(keySeq, o->keySeq);
}

BasePrimaryKeysInfoW::BasePrimaryKeysInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_PRIMARY_KEYS, BASE_PRIMARY_COL_INFO) {}

BasePrimaryKeysInfoW::~BasePrimaryKeysInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
}

int BasePrimaryKeysInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* r = servedRow<PrimaryRowInfo>(column, NUM_FIELDS_PRIMARY);
  if (!r) return 1;
  if (column == 5) return deliverNumber(column, cType, out, wideCodePage, r->keySeq, 0, 0);
  const unsigned short* const texts[NUM_FIELDS_PRIMARY] = {r->catalog, r->schema, r->table, r->column, nullptr,
                                                           r->pkName};
  return deliverText(column, cType, out, wideCodePage, texts[column - 1]);
}

BasePrimaryKeysInfo::BasePrimaryKeysInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_PRIMARY_KEYS) {}

BasePrimaryKeysInfo::~BasePrimaryKeysInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
}

BaseForeignKeysInfoW::BaseForeignKeysInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_FOREIGN_KEYS, BASE_FOREIGN_COL_INFO) {}

BaseForeignKeysInfoW::~BaseForeignKeysInfoW() {
  ramFree(pkCatalogValue);
  ramFree(pkSchemaValue);
  ramFree(pkTableValue);
  ramFree(fkCatalogValue);
  ramFree(fkSchemaValue);
  ramFree(fkTableValue);
}

int BaseForeignKeysInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* r = servedRow<ForeignRowInfo>(column, NUM_FIELDS_FOREIGN);
  if (!r) return 1;
  auto number = [&](int16_t value, bool isNull) {
    return deliverNumber(column, cType, out, wideCodePage, value, isNull ? 1 : 0, 0);
  };
  switch (column) {
    case 9:
      return number(r->keySeq, false);
    case 10:
      return number(r->updateRule, r->updateRule == -1);
    case 11: {
      // An ODBC 2 application knows only "restrict" for what ODBC 3 calls
      // "no action".
      int16_t rule = r->deleteRule;
      if (rule == SQL_RESTRICT || rule == SQL_NO_ACTION) {
        const BaseConnection* c = statement->connection;
        rule = c->env && c->env->odbc2Behaviour ? SQL_RESTRICT : SQL_NO_ACTION;
      }
      return number(rule, r->deleteRule == -1);
    }
    case 14:
      return number(r->deferrability, r->deferrability == -1);
    default: {
      const unsigned short* const texts[NUM_FIELDS_FOREIGN] = {
          r->pkCatalog, r->pkSchema, r->pkTable, r->pkColumn, r->fkCatalog, r->fkSchema, r->fkTable,
          r->fkColumn,  nullptr,     nullptr,    nullptr,     r->fkName,    r->pkName,   nullptr};
      return deliverText(column, cType, out, wideCodePage, texts[column - 1]);
    }
  }
}

BaseForeignKeysInfo::BaseForeignKeysInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_FOREIGN_KEYS) {}

BaseForeignKeysInfo::~BaseForeignKeysInfo() {
  ramFree(pkCatalogValue);
  ramFree(pkSchemaValue);
  ramFree(pkTableValue);
  ramFree(fkCatalogValue);
  ramFree(fkSchemaValue);
  ramFree(fkTableValue);
}

// ---- the statement ----

BasePrimaryKeysInfo* BaseStatement::convertPkeys(BasePrimaryKeysInfoW* info) {
  auto* narrow = new BasePrimaryKeysInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->tableValue = baseCatalogNarrowCopy(connection, info->tableValue, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

BaseForeignKeysInfo* BaseStatement::convertFkeys(BaseForeignKeysInfoW* info) {
  auto* narrow = new BaseForeignKeysInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->pkCatalogValue = baseCatalogNarrowCopy(connection, info->pkCatalogValue, &failed);
  narrow->pkSchemaValue = baseCatalogNarrowCopy(connection, info->pkSchemaValue, &failed);
  narrow->pkTableValue = baseCatalogNarrowCopy(connection, info->pkTableValue, &failed);
  narrow->fkCatalogValue = baseCatalogNarrowCopy(connection, info->fkCatalogValue, &failed);
  narrow->fkSchemaValue = baseCatalogNarrowCopy(connection, info->fkSchemaValue, &failed);
  narrow->fkTableValue = baseCatalogNarrowCopy(connection, info->fkTableValue, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLPrimaryKeysW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength) {
#else
SQLRETURN BaseStatement::widePrimaryKeys(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength) {
#endif
  if (standardEntrance(SQL_API_SQLPRIMARYKEYS) || baseCheckInLengths({catalogLength, schemaLength, tableLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  // A repeated call's own arguments are passed on; the open result keeps
  // the first call's.
  catalogFunction = SQL_API_SQLPRIMARYKEYS;
  return catalogEntryExit(SQLPrimaryKeysInternalW(catalog, catalogLength, schema, schemaLength, table, tableLength),
                          nullptr, 0);
}

int BaseStatement::SQLPrimaryKeysInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                           const unsigned short* schema, SQLINTEGER schemaLength,
                                           const unsigned short* table, SQLINTEGER tableLength) {
  if (!(stmtFlags & AsyncPending)) {
    if (!table) {
      addOdbcError(BASE_ERR_NULL_ARGUMENT);
      return 1;
    }
    auto* info = new BasePrimaryKeysInfoW(this);
    if (!info || catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
        verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, nullptr) ||
        verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, nullptr))
      return 1;
    if (!connection->hasCap(capUnicodeCompile) &&
        (catalogInit(NUM_FIELDS_PRIMARY, BASE_PRIMARY_COL_INFO, 0) || !convertPkeys(info)))
      return 1;
  }
  return baseCatalogQueryRows(this, NUM_FIELDS_PRIMARY, BASE_PRIMARY_COL_INFO, &BaseStatement::executePrimary,
                              readPrimaryKey);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLForeignKeysW(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                         const SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength,
                                         const SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                         const SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength,
                                         const SQLWCHAR* fkSchema, SQLSMALLINT fkSchemaLength,
                                         const SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
#else
SQLRETURN BaseStatement::wideForeignKeys(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength,
                                         const SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength,
                                         const SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                         const SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength,
                                         const SQLWCHAR* fkSchema, SQLSMALLINT fkSchemaLength,
                                         const SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
#endif
  if (standardEntrance(SQL_API_SQLFOREIGNKEYS) ||
      baseCheckInLengths({pkCatalogLength, pkSchemaLength, pkTableLength,
                          fkCatalogLength, fkSchemaLength, fkTableLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  // Name and length of each argument, in the order they are saved.
  uintptr_t args[12] = {reinterpret_cast<uintptr_t>(pkCatalog), static_cast<uintptr_t>(pkCatalogLength),
                        reinterpret_cast<uintptr_t>(pkSchema),  static_cast<uintptr_t>(pkSchemaLength),
                        reinterpret_cast<uintptr_t>(pkTable),   static_cast<uintptr_t>(pkTableLength),
                        reinterpret_cast<uintptr_t>(fkCatalog), static_cast<uintptr_t>(fkCatalogLength),
                        reinterpret_cast<uintptr_t>(fkSchema),  static_cast<uintptr_t>(fkSchemaLength),
                        reinterpret_cast<uintptr_t>(fkTable),   static_cast<uintptr_t>(fkTableLength)};
  catalogFunction = SQL_API_SQLFOREIGNKEYS;
  if (catalogRestoreArguments(args, 12)) return catalogEntryExit(1, args, 12);
  auto text = [&](int i) { return reinterpret_cast<const unsigned short*>(args[i]); };
  auto length = [&](int i) { return static_cast<SQLINTEGER>(static_cast<SQLSMALLINT>(args[i])); };
  return catalogEntryExit(SQLForeignKeysInternalW(text(0), length(1), text(2), length(3), text(4), length(5), text(6),
                                                  length(7), text(8), length(9), text(10), length(11)),
                          args, 12);
}

int BaseStatement::SQLForeignKeysInternalW(const unsigned short* pkCatalog, SQLINTEGER pkCatalogLength,
                                           const unsigned short* pkSchema, SQLINTEGER pkSchemaLength,
                                           const unsigned short* pkTable, SQLINTEGER pkTableLength,
                                           const unsigned short* fkCatalog, SQLINTEGER fkCatalogLength,
                                           const unsigned short* fkSchema, SQLINTEGER fkSchemaLength,
                                           const unsigned short* fkTable, SQLINTEGER fkTableLength) {
  if (!(stmtFlags & AsyncPending)) {
    auto* info = new BaseForeignKeysInfoW(this);
    if (!info || catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    // Plain names, no patterns: the driver decides which keys match.
    if (verifyInputLength(pkCatalog, pkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->pkCatalogValue, nullptr) ||
        verifyInputLength(pkSchema, pkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->pkSchemaValue, nullptr) ||
        verifyInputLength(pkTable, pkTableLength, SQL_MAX_TABLE_NAME_LEN, &info->pkTableValue, nullptr) ||
        verifyInputLength(fkCatalog, fkCatalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->fkCatalogValue, nullptr) ||
        verifyInputLength(fkSchema, fkSchemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->fkSchemaValue, nullptr) ||
        verifyInputLength(fkTable, fkTableLength, SQL_MAX_TABLE_NAME_LEN, &info->fkTableValue, nullptr))
      return 1;
    if (!connection->hasCap(capUnicodeCompile) &&
        (catalogInit(NUM_FIELDS_FOREIGN, BASE_FOREIGN_COL_INFO, 0) || !convertFkeys(info)))
      return 1;
  }
  return baseCatalogQueryRows(this, NUM_FIELDS_FOREIGN, BASE_FOREIGN_COL_INFO, &BaseStatement::executeForeign,
                              readForeignKey);
}
