// SQLSpecialColumns: the driver's answer, or one the framework derives:
// the columns of the first unique index that SQLStatistics lists, typed
// from SQLColumns, both run internally on top of this result.
#include <cstring>

#include "basecatalog.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

const BaseResultColInfo BASE_SPECIAL_COL_INFO[NUM_FIELDS_SPECIAL] = {
    {BASE_CATALOG_NAME("SCOPE"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("DATA_TYPE"), SQL_SMALLINT, 0, 0},
    {BASE_CATALOG_NAME("TYPE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("COLUMN_SIZE"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("BUFFER_LENGTH"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("DECIMAL_DIGITS"), SQL_SMALLINT, 1, 0},
    {BASE_CATALOG_NAME("PSEUDO_COLUMN"), SQL_SMALLINT, 1, 0}};

namespace {
enum : uintptr_t { kResumeExecute = 1, kResumeRows = 2, kResumeStatistics = 3, kResumeColumns = 4 };
// WORKAROUNDS: derive the result without asking the driver.
const uint32_t kWaDeriveSpecial = 0x200;
// The pseudo C type of UTF-16 text whatever the application's wide code page.
const int16_t kCatalogWide = 32767;

// The result is the first object of the chain: the internal calls link
// theirs on top.
BaseSpecialColumnsInfoW* specialInfo(BaseStatement* s) {
  BaseCatalogInfoW* last = s->catalogInfoW;
  while (last && last->enclosing) last = last->enclosing;
  return last && last->dictionaryType == DD_SPECIAL_COLUMNS ? static_cast<BaseSpecialColumnsInfoW*>(last) : nullptr;
}

SpecialRowInfo* specialAt(BaseSpecialColumnsInfoW* info, ZUSIZE_T i) {
  return static_cast<SpecialRowInfo*>(info->rows.at(i));
}

// One text column of the internal result on top, as UTF-16; *units -1
// for NULL.
int readText(BaseStatement* s, uint16_t column, unsigned short (&buffer)[129], SQLLEN* units) {
  SQLLEN length = 0;
  BaseOutString out(buffer, static_cast<SQLLEN>(sizeof buffer), &length, nullptr);
  s->convertedLength = -1;
  if (s->baseGetData(column, kCatalogWide, &out, 0, 0)) return 1;
  const SQLLEN room = static_cast<SQLLEN>(sizeof buffer) - 2;
  *units = length == SQL_NULL_DATA ? -1 : (length > room ? room : length) / 2;
  return 0;
}

// One number of the internal result on top; NULL gives nullValue.
int readNumber(BaseStatement* s, uint16_t column, bool isLong, int32_t nullValue, int32_t* value) {
  int32_t wide = 0;
  int16_t small = 0;
  SQLLEN length = 0;
  BaseOutString out(isLong ? static_cast<void*>(&wide) : static_cast<void*>(&small),
                    static_cast<SQLLEN>(isLong ? 4 : 2), &length, nullptr);
  s->convertedLength = -1;
  if (s->baseGetData(column, isLong ? SQL_C_LONG : SQL_C_SHORT, &out, 0, 0)) return 1;
  *value = length == SQL_NULL_DATA ? nullValue : isLong ? wide : small;
  return 0;
}

bool sameText(const unsigned short* a, const unsigned short* b) { return a && b && strCompare(a, b) == 0; }
}  // namespace

// ---- rows and result ----

SpecialRowInfo::~SpecialRowInfo() {
  ramFree(indexName);
  ramFree(columnName);
  ramFree(typeName);
}

int SpecialRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const int16_t o = static_cast<const SpecialRowInfo*>(other)->scope;
  return (scope > o) - (scope < o);
}

BaseSpecialColumnsInfoW::BaseSpecialColumnsInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_SPECIAL_COLUMNS, BASE_SPECIAL_COL_INFO) {}

BaseSpecialColumnsInfoW::~BaseSpecialColumnsInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
}

int BaseSpecialColumnsInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* row = servedRow<SpecialRowInfo>(column, NUM_FIELDS_SPECIAL);
  if (!row) return 1;
  auto number = [&](int32_t value, bool isNull, int wide) {
    return deliverNumber(column, cType, out, wideCodePage, value, isNull ? 1 : 0, wide);
  };
  switch (column) {
    case 1:
      return number(row->scope, false, 0);
    case 2:
      return deliverText(column, cType, out, wideCodePage, row->columnName);
    case 3:
      return number(row->dataType, false, 0);
    case 4:
      return deliverText(column, cType, out, wideCodePage, row->typeName);
    case 5:
      return number(row->columnSize, row->columnSize == BASE_SPECIAL_NULL_SIZE, 1);
    case 6:
      return number(row->bufferLength, row->bufferLength == BASE_SPECIAL_NULL_SIZE, 1);
    case 7:
      return number(row->decimalDigits, row->decimalDigits == BASE_SPECIAL_NULL_DIGITS, 0);
    default:
      return number(row->pseudoColumn, false, 0);
  }
}

BaseSpecialColumnsInfo::BaseSpecialColumnsInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_SPECIAL_COLUMNS) {}

BaseSpecialColumnsInfo::~BaseSpecialColumnsInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(tableValue);
}

// ---- the statement ----

BaseSpecialColumnsInfo* BaseStatement::convertSpecial(BaseSpecialColumnsInfoW* info) {
  auto* narrow = new BaseSpecialColumnsInfo(this);
  if (!narrow) return nullptr;
  narrow->identifierType = info->identifierType;
  narrow->scope = info->scope;
  narrow->nullable = info->nullable;
  const unsigned short* const names[3] = {info->catalogValue, info->schemaValue, info->tableValue};
  unsigned char** const copies[3] = {&narrow->catalogValue, &narrow->schemaValue, &narrow->tableValue};
  if (baseNarrowTableNames(connection, names, copies) || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLSpecialColumnsW(SQLUSMALLINT identifier, const SQLWCHAR* catalog,
                                            SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                            SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                            SQLUSMALLINT scope, SQLUSMALLINT nullable) {
#else
SQLRETURN BaseStatement::wideSpecialColumns(SQLUSMALLINT identifier, const SQLWCHAR* catalog,
                                            SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                            SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                            SQLUSMALLINT scope, SQLUSMALLINT nullable) {
#endif
  if (standardEntrance(SQL_API_SQLSPECIALCOLUMNS) || baseCheckInLengths({catalogLength, schemaLength, tableLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  const bool resumed = (stmtFlags & AsyncPending) != 0;
  // Every argument but Scope, which each call gives afresh.
  uintptr_t args[8] = {identifier,
                       reinterpret_cast<uintptr_t>(catalog),
                       static_cast<uintptr_t>(catalogLength),
                       reinterpret_cast<uintptr_t>(schema),
                       static_cast<uintptr_t>(schemaLength),
                       reinterpret_cast<uintptr_t>(table),
                       static_cast<uintptr_t>(tableLength),
                       nullable};
  catalogFunction = SQL_API_SQLSPECIALCOLUMNS;
  if (catalogRestoreArguments(args, 8)) return catalogEntryExit(1, args, 8);
  if (!resumed && !table) {
    addOdbcError(BASE_ERR_NULL_ARGUMENT);
    return catalogEntryExit(1, args, 8);
  }
  auto text = [&](int i) { return reinterpret_cast<const unsigned short*>(args[i]); };
  auto length = [&](int i) { return static_cast<SQLINTEGER>(static_cast<SQLSMALLINT>(args[i])); };
  return catalogEntryExit(SQLSpecialColumnsInternalW(static_cast<uint16_t>(args[0]), text(1), length(2), text(3),
                                                     length(4), text(5), length(6), scope,
                                                     static_cast<uint16_t>(args[7])),
                          args, 8);
}

int BaseStatement::SQLSpecialColumnsInternalW(uint16_t identifierType, const unsigned short* catalog,
                                              SQLINTEGER catalogLength, const unsigned short* schema,
                                              SQLINTEGER schemaLength, const unsigned short* table,
                                              SQLINTEGER tableLength, uint16_t scope, uint16_t nullable) {
  const bool wide = connection->hasCap(capUnicodeCompile);
  uintptr_t resume = 0;
  BaseSpecialColumnsInfoW* info = nullptr;
  if (stmtFlags & AsyncPending) {
    resume = popArgument();
    info = specialInfo(this);
    if (!info) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    info->scope = scope;
  } else {
    info = new BaseSpecialColumnsInfoW(this);
    if (!info) return 1;
    if (catalogStmtLinkW(info)) {
      delete info;
      return 1;
    }
    info->identifierType = identifierType;
    info->scope = scope;
    info->nullable = nullable;
    if (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
        verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, nullptr) ||
        verifyInputLength(table, tableLength, SQL_MAX_TABLE_NAME_LEN, &info->tableValue, nullptr))
      return 1;
  }
  bool derived = resume == kResumeStatistics || resume == kResumeColumns ||
                 (resume == 0 && (connection->workarounds & kWaDeriveSpecial));

  if (!derived) {
    if (resume == 0 && !wide &&
        (catalogInit(NUM_FIELDS_SPECIAL, BASE_SPECIAL_COL_INFO, -1) || !convertSpecial(info)))
      goto failure;
    if (resume != kResumeRows) {
      uint16_t derive = 0;
      if (executeSpecial(&derive)) goto failure;
      if (stmtFlags & AsyncPending) {
        if (pushArgument(kResumeExecute)) goto failure;
        return 0;
      }
      if (derive) {
        if (!wide) {
          correctCatalogCodePages();
          catalogStmtUnlink();
        }
        derived = true;
      } else if (catalogDriverExecuted()) {
        goto failure;
      }
    }
  }

  if (!derived) {
    const bool odbc2 = connection->env && connection->env->odbc2Behaviour;
    for (;;) {
      uint16_t status = 0;
      if (fetchRow(&status)) goto failure;
      if (stmtFlags & AsyncPending) {
        if (pushArgument(kResumeRows)) goto failure;
        return 0;
      }
      if (status) break;
      auto* row = new SpecialRowInfo;
      if (!row || info->appendRow(row)) goto failure;
      if (catalogCopyData(1, &row->scope) || catalogCopyData(2, &row->columnName) ||
          catalogCopyData(3, &row->dataType) || catalogCopyData(4, &row->typeName) ||
          catalogCopyData(5, &row->columnSize) || catalogCopyData(6, &row->bufferLength) ||
          catalogCopyData(7, &row->decimalDigits) || catalogCopyData(8, &row->pseudoColumn))
        goto failure;
      if (odbc2 && row->dataType >= SQL_TYPE_DATE && row->dataType <= SQL_TYPE_TIMESTAMP)
        row->dataType = static_cast<int16_t>(row->dataType - 82);
    }
    if (catalogDriverFetchComplete()) goto failure;
    if (!wide) {
      correctCatalogCodePages();
      catalogStmtUnlink();
    }
    if (info->sortRows()) return 1;
    goto finish;
  }

  if (info->identifierType == SQL_ROWVER) goto finish;

  if (resume != kResumeColumns) {
    // The candidate rows: every column of every unique index, in order.
    if (SQLStatisticsInternalW(catalog, catalogLength, schema, schemaLength, table, tableLength, SQL_INDEX_UNIQUE, 0,
                               1))
      return 1;
    if (stmtFlags & AsyncPending) return pushArgument(kResumeStatistics) ? 1 : 0;
    BaseCatalogInfoW* statistics = catalogInfoW;
    for (;;) {
      uint16_t status = 0;
      if (statistics->fetch(&status)) return 1;
      if (status) break;
      unsigned short text[129];
      SQLLEN units = 0;
      if (readText(this, 6, text, &units)) return 1;
      if (units < 0) continue;
      auto* row = new SpecialRowInfo;
      if (!row || info->appendRow(row) || !(row->indexName = baseCopyUnits(text, static_cast<ZUSIZE_T>(units))))
        return 1;
      row->scope = SQL_SCOPE_SESSION;
      if (readText(this, 9, text, &units)) return 1;
      if (units >= 0 && !(row->columnName = baseCopyUnits(text, static_cast<ZUSIZE_T>(units)))) return 1;
    }
    if (catalogStmtUnlinkW()) return 1;
    if (!info->rows.getCount()) goto finish;
  }

  {
    // Their types, and the nullable ones that disqualify an index.
    if (SQLColumnsInternalW(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr, 0)) return 1;
    if (stmtFlags & AsyncPending) return pushArgument(kResumeColumns) ? 1 : 0;
    BaseCatalogInfoW* columns = catalogInfoW;
    for (;;) {
      uint16_t status = 0;
      if (columns->fetch(&status)) return 1;
      if (status) break;
      unsigned short name[129], typeName[129];
      SQLLEN nameUnits = 0, typeUnits = 0;
      int32_t dataType = 0, digits = 0, columnNullable = 0, size = 0, length = 0;
      if (readText(this, 4, name, &nameUnits) || readText(this, 6, typeName, &typeUnits) ||
          readNumber(this, 5, false, 0, &dataType) || readNumber(this, 9, false, BASE_SPECIAL_NULL_DIGITS, &digits) ||
          readNumber(this, 11, false, 0, &columnNullable) ||
          readNumber(this, 7, true, BASE_SPECIAL_NULL_SIZE, &size) ||
          readNumber(this, 8, true, BASE_SPECIAL_NULL_SIZE, &length))
        return 1;
      if (nameUnits < 0) continue;
      name[nameUnits] = 0;
      for (ZUSIZE_T i = 0; i < info->rows.getCount(); i++) {
        SpecialRowInfo* row = specialAt(info, i);
        if (!sameText(row->columnName, name)) continue;
        row->dataType = static_cast<int16_t>(dataType);
        ramFree(row->typeName);
        row->typeName = nullptr;
        if (typeUnits >= 0 && !(row->typeName = baseCopyUnits(typeName, static_cast<ZUSIZE_T>(typeUnits))))
          return 1;
        row->columnSize = size;
        row->bufferLength = length;
        row->decimalDigits = static_cast<int16_t>(digits);
        row->pseudoColumn = SQL_PC_NOT_PSEUDO;
        if (info->nullable == SQL_NULLABLE || columnNullable != SQL_NULLABLE) continue;
        // A nullable column disqualifies its whole index.
        for (ZUSIZE_T j = 0; j < info->rows.getCount(); j++) {
          SpecialRowInfo* other = specialAt(info, j);
          if (j != i && sameText(other->indexName, row->indexName)) {
            ramFree(other->columnName);
            other->columnName = nullptr;
          }
        }
        ramFree(row->columnName);
        row->columnName = nullptr;
      }
    }
    if (catalogStmtUnlinkW()) return 1;
  }

  if (info->rows.getCount()) {
    // Only the first unique index, and only its qualified columns; its
    // name is held even when its first row goes.
    const unsigned short* held = specialAt(info, 0)->indexName;
    unsigned short* first = baseCopyUnits(held, strLen(held));
    if (!first) return 1;
    ZUSIZE_T i = 0;
    while (i < info->rows.getCount()) {
      const SpecialRowInfo* row = specialAt(info, i);
      if (row->columnName && row->typeName && sameText(row->indexName, first))
        i++;
      else
        info->rows.deleteAtIndex(i);
    }
    ramFree(first);
  }

finish:
  if (wide) {
    if (catalogInit(NUM_FIELDS_SPECIAL, BASE_SPECIAL_COL_INFO, -1)) return 1;
  } else if (derived) {
    // The derived rows are UTF-16 whatever the driver compiles: describe
    // their text columns so.
    const uint8_t saved = connection->driverFlags;
    connection->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    const int rc = catalogInit(NUM_FIELDS_SPECIAL, BASE_SPECIAL_COL_INFO, -1);
    connection->driverFlags = saved;
    if (rc) return 1;
  }
  return catalogDriverExecuted();

failure:
  if (!wide && catalogInfo) catalogStmtUnlink();
  return 1;
}
