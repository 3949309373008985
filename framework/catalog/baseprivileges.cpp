// SQLColumnPrivileges and SQLTablePrivileges: the driver's grants, "ALL"
// spelt out as the single privileges, a schema owner's own grants reported
// as the system's; and the steps every catalog function shares that reads
// one driver query.
#include <cstring>

#include "basecatalog.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

const BaseResultColInfo BASE_COLPRIV_COL_INFO[NUM_FIELDS_COLPRIV] = {
    {BASE_CATALOG_NAME("TABLE_CAT"), SQL_VARCHAR, 1, 128},   {BASE_CATALOG_NAME("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_NAME"), SQL_VARCHAR, 0, 128},  {BASE_CATALOG_NAME("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("GRANTOR"), SQL_VARCHAR, 1, 128},     {BASE_CATALOG_NAME("GRANTEE"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("PRIVILEGE"), SQL_VARCHAR, 0, 128},   {BASE_CATALOG_NAME("IS_GRANTABLE"), SQL_VARCHAR, 1, 3}};

const BaseResultColInfo BASE_TABLEPRIV_COL_INFO[NUM_FIELDS_TABLEPRIV] = {
    {BASE_CATALOG_NAME("TABLE_CAT"), SQL_VARCHAR, 1, 128},  {BASE_CATALOG_NAME("TABLE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("TABLE_NAME"), SQL_VARCHAR, 0, 128}, {BASE_CATALOG_NAME("GRANTOR"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("GRANTEE"), SQL_VARCHAR, 0, 128},    {BASE_CATALOG_NAME("PRIVILEGE"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("IS_GRANTABLE"), SQL_VARCHAR, 1, 3}};

namespace {
// Resume points on the argument stack.
enum : uintptr_t { kResumeExecute = 1, kResumeRows = 2 };

const unsigned short* units(const char16_t* text) { return reinterpret_cast<const unsigned short*>(text); }

// The row's text fields in column order.
typedef unsigned short* ColPrivsRowInfo::*ColPrivsField;
const ColPrivsField kColPrivsFields[NUM_FIELDS_COLPRIV] = {
    &ColPrivsRowInfo::catalog, &ColPrivsRowInfo::schema,  &ColPrivsRowInfo::table,     &ColPrivsRowInfo::column,
    &ColPrivsRowInfo::grantor, &ColPrivsRowInfo::grantee, &ColPrivsRowInfo::privilege, &ColPrivsRowInfo::isGrantable};
typedef unsigned short* TablePrivsRowInfo::*TablePrivsField;
const TablePrivsField kTablePrivsFields[NUM_FIELDS_TABLEPRIV] = {
    &TablePrivsRowInfo::catalog, &TablePrivsRowInfo::schema,    &TablePrivsRowInfo::table,
    &TablePrivsRowInfo::grantor, &TablePrivsRowInfo::grantee,   &TablePrivsRowInfo::privilege,
    &TablePrivsRowInfo::isGrantable};

// What "ALL" stands for: the row itself becomes the first, a copy is made
// for each of the others.
const char16_t* const kColumnPrivileges[] = {u"SELECT", u"INSERT", u"UPDATE", u"REFERENCES"};
const char16_t* const kTablePrivileges[] = {u"SELECT", u"INSERT", u"UPDATE", u"REFERENCES", u"DELETE"};

template <class Row, size_t N>
void freeFields(Row* row, unsigned short* Row::*const (&fields)[N]) {
  for (auto f : fields) ramFree(row->*f);
}

// Reads the driver's row into the text fields; 0, or 1 (the row deleted).
template <class Row, size_t N>
int readFields(BaseStatement* s, Row* row, unsigned short* Row::*const (&fields)[N]) {
  for (size_t n = 0; n < N; n++)
    if (s->catalogCopyData(static_cast<uint16_t>(n + 1), &(row->*fields[n]))) {
      delete row;
      return 1;
    }
  return 0;
}

int setText(unsigned short** field, const char16_t* text) {
  int failed = 0;
  unsigned short* copy = baseCatalogTextCopy(units(text), &failed);
  if (failed) return 1;
  ramFree(*field);
  *field = copy;
  return 0;
}

// Appends the row, or for the privilege "ALL" the row as the first named
// privilege and a copy of it for each of the others. A NULL privilege has
// no text to compare: that row is kept as it came.
template <class Row, size_t N, size_t P>
int appendPrivilegeRows(BaseCatalogInfoW* info, Row* row, unsigned short* Row::*const (&fields)[N],
                        const char16_t* const (&privileges)[P]) {
  if (!row->privilege || strCompare(row->privilege, units(u"ALL")) != 0) return info->appendRow(row);
  if (setText(&row->privilege, privileges[0])) {
    delete row;
    return 1;
  }
  if (info->appendRow(row)) return 1;
  for (size_t p = 1; p < P; p++) {
    auto* copy = new Row;
    if (!copy) return 1;
    int failed = 0;
    for (auto f : fields)
      if (f != &Row::privilege) copy->*f = baseCatalogTextCopy(row->*f, &failed);
    if (failed || setText(&copy->privilege, privileges[p])) {
      delete copy;
      return 1;
    }
    if (info->appendRow(copy)) return 1;
  }
  return 0;
}

template <class Row, size_t N>
int deliverField(BaseCatalogInfoW* info, uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage,
                 unsigned short* Row::*const (&fields)[N]) {
  const auto* row = info->template servedRow<Row>(column, N);
  if (!row) return 1;
  return info->deliverText(column, cType, out, wideCodePage, row->*fields[column - 1]);
}

int readColumnPrivileges(BaseStatement* s, BaseCatalogInfoW* base) {
  auto* info = static_cast<BaseColumnPrivilegesInfoW*>(base);
  auto* row = new ColPrivsRowInfo;
  if (!row || readFields(s, row, kColPrivsFields)) return 1;
  if (!row->isRowValid(info)) {
    delete row;
    return 0;
  }
  // What the schema's owner granted itself is reported as the system's.
  if (row->schema && row->grantee && strCompare(row->schema, row->grantee) == 0 &&
      setText(&row->grantor, u"_SYSTEM")) {
    delete row;
    return 1;
  }
  return appendPrivilegeRows(info, row, kColPrivsFields, kColumnPrivileges);
}

int readTablePrivileges(BaseStatement* s, BaseCatalogInfoW* base) {
  auto* info = static_cast<BaseTablePrivilegesInfoW*>(base);
  auto* row = new TablePrivsRowInfo;
  if (!row || readFields(s, row, kTablePrivsFields)) return 1;
  if (!row->isRowValid(info)) {
    delete row;
    return 0;
  }
  return appendPrivilegeRows(info, row, kTablePrivsFields, kTablePrivileges);
}
}  // namespace

// ---- the shared steps ----

int baseCatalogQueryRows(BaseStatement* s, uint16_t count, const BaseResultColInfo* columns,
                         int (BaseStatement::*hook)(), BaseCatalogRowReader readRow) {
  const bool wide = s->connection->hasCap(capUnicodeCompile);
  uintptr_t resume = 0;
  if (s->stmtFlags & BaseStatement::AsyncPending) resume = s->popArgument();
  BaseCatalogInfoW* info = s->catalogInfoW;
  if (!info) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (resume != kResumeRows) {
    if ((s->*hook)()) goto failure;
    if (s->stmtFlags & BaseStatement::AsyncPending) {
      if (s->pushArgument(kResumeExecute)) goto failure;
      return 0;
    }
    if (s->catalogDriverExecuted()) goto failure;
  }
  for (;;) {
    uint16_t status = 0;
    if (s->fetchRow(&status)) goto failure;
    if (s->stmtFlags & BaseStatement::AsyncPending) {
      if (s->pushArgument(kResumeRows)) goto failure;
      return 0;
    }
    if (status) break;
    if (readRow(s, info)) goto failure;
  }
  if (s->catalogDriverFetchComplete()) goto failure;
  if (!wide) {
    s->correctCatalogCodePages();
    s->catalogStmtUnlink();
  } else if (s->catalogInit(count, columns, 0)) {
    goto failure;
  }
  if (info->sortRows()) goto failure;
  s->executeFinalize();
  return 0;

failure:
  if (!wide && s->catalogInfo) s->catalogStmtUnlink();
  return 1;
}

// ---- rows and results ----

ColPrivsRowInfo::~ColPrivsRowInfo() { freeFields(this, kColPrivsFields); }

int ColPrivsRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const ColPrivsRowInfo*>(other);
  if (int c = baseCompareCatalogText(column, o->column, 1)) return c;
  return baseCompareCatalogText(privilege, o->privilege, 1);
}

int ColPrivsRowInfo::isRowValid(BaseColumnPrivilegesInfoW* info) {
  return info->checkColumn(column, info->columnPattern, 0);
}

TablePrivsRowInfo::~TablePrivsRowInfo() { freeFields(this, kTablePrivsFields); }

int TablePrivsRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const TablePrivsRowInfo*>(other);
  if (int c = baseCompareCatalogText(catalog, o->catalog, 1)) return c;
  if (int c = baseCompareCatalogText(schema, o->schema, 1)) return c;
  if (int c = baseCompareCatalogText(table, o->table, 1)) return c;
  return baseCompareCatalogText(privilege, o->privilege, 1);
}

int TablePrivsRowInfo::isRowValid(BaseTablePrivilegesInfoW* info) {
  return info->checkColumn(schema, info->schemaPattern, 0) && info->checkColumn(table, info->tablePattern, 1);
}

BaseColumnPrivilegesInfoW::BaseColumnPrivilegesInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_COLUMN_PRIVILEGES, BASE_COLPRIV_COL_INFO) {}

BaseColumnPrivilegesInfoW::~BaseColumnPrivilegesInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(columnValue);
  ramFree(columnPattern);
}

int BaseColumnPrivilegesInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  return deliverField(this, column, cType, out, wideCodePage, kColPrivsFields);
}

BaseColumnPrivilegesInfo::BaseColumnPrivilegesInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_COLUMN_PRIVILEGES) {}

BaseColumnPrivilegesInfo::~BaseColumnPrivilegesInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(columnValue);
  ramFree(columnPattern);
}

BaseTablePrivilegesInfoW::BaseTablePrivilegesInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_TABLE_PRIVILEGES, BASE_TABLEPRIV_COL_INFO) {}

BaseTablePrivilegesInfoW::~BaseTablePrivilegesInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(schemaPattern);
  ramFree(tablePattern);
}

int BaseTablePrivilegesInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  return deliverField(this, column, cType, out, wideCodePage, kTablePrivsFields);
}

BaseTablePrivilegesInfo::BaseTablePrivilegesInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_TABLE_PRIVILEGES) {}

BaseTablePrivilegesInfo::~BaseTablePrivilegesInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
  ramFree(schemaPattern);
  ramFree(tablePattern);
}

// ---- the statement ----

BaseColumnPrivilegesInfo* BaseStatement::convertColumnPrivileges(BaseColumnPrivilegesInfoW* info) {
  auto* narrow = new BaseColumnPrivilegesInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->tableValue = baseCatalogNarrowCopy(connection, info->tableValue, &failed);
  narrow->columnValue = baseCatalogNarrowCopy(connection, info->columnValue, &failed);
  narrow->columnPattern = baseCatalogNarrowCopy(connection, info->columnPattern, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

BaseTablePrivilegesInfo* BaseStatement::convertTablePrivileges(BaseTablePrivilegesInfoW* info) {
  auto* narrow = new BaseTablePrivilegesInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->tableValue = baseCatalogNarrowCopy(connection, info->tableValue, &failed);
  narrow->schemaPattern = baseCatalogNarrowCopy(connection, info->schemaPattern, &failed);
  narrow->tablePattern = baseCatalogNarrowCopy(connection, info->tablePattern, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLColumnPrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                              const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                              SQLSMALLINT tableLength, const SQLWCHAR* column,
                                              SQLSMALLINT columnLength) {
#else
SQLRETURN BaseStatement::wideColumnPrivileges(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                              const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                              SQLSMALLINT tableLength, const SQLWCHAR* column,
                                              SQLSMALLINT columnLength) {
#endif
  if (standardEntrance(SQL_API_SQLCOLUMNPRIVILEGES) ||
      baseCheckInLengths({catalogLength, schemaLength, tableLength, columnLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  // Name and length of each argument, in the order they are saved.
  uintptr_t args[8] = {reinterpret_cast<uintptr_t>(catalog), static_cast<uintptr_t>(catalogLength),
                       reinterpret_cast<uintptr_t>(schema),  static_cast<uintptr_t>(schemaLength),
                       reinterpret_cast<uintptr_t>(table),   static_cast<uintptr_t>(tableLength),
                       reinterpret_cast<uintptr_t>(column),  static_cast<uintptr_t>(columnLength)};
  catalogFunction = SQL_API_SQLCOLUMNPRIVILEGES;
  if (catalogRestoreArguments(args, 8)) return catalogEntryExit(1, args, 8);
  auto text = [&](int i) { return reinterpret_cast<const unsigned short*>(args[i]); };
  auto length = [&](int i) { return static_cast<SQLINTEGER>(static_cast<SQLSMALLINT>(args[i])); };
  return catalogEntryExit(
      SQLColumnPrivilegesInternalW(text(0), length(1), text(2), length(3), text(4), length(5), text(6), length(7)),
      args, 8);
}

int BaseStatement::SQLColumnPrivilegesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                                const unsigned short* schema, SQLINTEGER schemaLength,
                                                const unsigned short* table, SQLINTEGER tableLength,
                                                const unsigned short* column, SQLINTEGER columnLength) {
  if (!(stmtFlags & AsyncPending)) {
    if (!table) {
      addOdbcError(BASE_ERR_NULL_ARGUMENT);
      return 1;
    }
    auto* info = new BaseColumnPrivilegesInfoW(this);
    if (!info || catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
        verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, nullptr) ||
        verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, nullptr) ||
        verifyInputLength(column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &info->columnValue, &info->columnPattern))
      return 1;
    if (!connection->hasCap(capUnicodeCompile) &&
        (catalogInit(NUM_FIELDS_COLPRIV, BASE_COLPRIV_COL_INFO, 0) || !convertColumnPrivileges(info)))
      return 1;
  }
  return baseCatalogQueryRows(this, NUM_FIELDS_COLPRIV, BASE_COLPRIV_COL_INFO, &BaseStatement::executeColPriv,
                              readColumnPrivileges);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLTablePrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                             const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                             SQLSMALLINT tableLength) {
#else
SQLRETURN BaseStatement::wideTablePrivileges(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                             const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                             SQLSMALLINT tableLength) {
#endif
  if (standardEntrance(SQL_API_SQLTABLEPRIVILEGES) || baseCheckInLengths({catalogLength, schemaLength, tableLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  // A repeated call's own arguments are passed on; the open result keeps
  // the first call's.
  catalogFunction = SQL_API_SQLTABLEPRIVILEGES;
  return catalogEntryExit(
      SQLTablePrivilegesInternalW(catalog, catalogLength, schema, schemaLength, table, tableLength), nullptr, 0);
}

int BaseStatement::SQLTablePrivilegesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                               const unsigned short* schema, SQLINTEGER schemaLength,
                                               const unsigned short* table, SQLINTEGER tableLength) {
  if (!(stmtFlags & AsyncPending)) {
    auto* info = new BaseTablePrivilegesInfoW(this);
    if (!info || catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
        verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, &info->schemaPattern) ||
        verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, &info->tablePattern))
      return 1;
    if (!connection->hasCap(capUnicodeCompile) &&
        (catalogInit(NUM_FIELDS_TABLEPRIV, BASE_TABLEPRIV_COL_INFO, 0) || !convertTablePrivileges(info)))
      return 1;
  }
  return baseCatalogQueryRows(this, NUM_FIELDS_TABLEPRIV, BASE_TABLEPRIV_COL_INFO, &BaseStatement::executeTablePriv,
                              readTablePrivileges);
}
