// SQLProcedures and SQLProcedureColumns: the driver's rows filtered by the
// search patterns and sorted; procedure columns numbered per procedure, a
// return value first with position 0.
#include <cstring>

#include "basecatalog.h"
#include "basecvt.h"
#include "baseenv.h"
#include "baseerr.h"
#include "basestmt.h"
#include "basestr.h"
#include "zumemory.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

const BaseResultColInfo BASE_PROCEDURE_COL_INFO[NUM_FIELDS_PROCEDURES] = {
    {BASE_CATALOG_NAME("PROCEDURE_CAT"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("PROCEDURE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("PROCEDURE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("NUM_INPUT_PARAMS"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("NUM_OUTPUT_PARAMS"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("NUM_RESULT_SETS"), SQL_INTEGER, 1, 0},
    {BASE_CATALOG_NAME("REMARKS"), SQL_VARCHAR, 1, 254},
    {BASE_CATALOG_NAME("PROCEDURE_TYPE"), SQL_SMALLINT, 1, 0}};

const BaseResultColInfo BASE_PROCCOLS_COL_INFO[NUM_FIELDS_PROCCOLS] = {
    {BASE_CATALOG_NAME("PROCEDURE_CAT"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("PROCEDURE_SCHEM"), SQL_VARCHAR, 1, 128},
    {BASE_CATALOG_NAME("PROCEDURE_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("COLUMN_NAME"), SQL_VARCHAR, 0, 128},
    {BASE_CATALOG_NAME("COLUMN_TYPE"), SQL_SMALLINT, 0, 0},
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
// Resume points on the argument stack.
enum : uintptr_t { kResumeExecute = 1, kResumeRows = 2 };

const char* isNullableText(int16_t nullable) { return nullable == 0 ? "NO" : nullable == 1 ? "YES" : ""; }

bool isInterval(int16_t type) { return type >= 101 && type <= 113; }
bool isDatetime(int16_t type) { return type >= 91 && type <= 93; }

bool hasOctetLength(int16_t type) {
  switch (type) {
    case SQL_WLONGVARCHAR: case SQL_WVARCHAR: case SQL_WCHAR: case SQL_LONGVARBINARY: case SQL_VARBINARY:
    case SQL_BINARY: case SQL_LONGVARCHAR: case SQL_CHAR: case SQL_VARCHAR:
      return true;
    default:
      return false;
  }
}

// Catalog, schema and procedure. An absent catalog or schema sorts first
// whichever row is compared with the other, so that the order is one.
int compareProcedure(const unsigned short* const a[3], const unsigned short* const b[3]) {
  for (int i = 0; i < 3; i++)
    if (int c = baseCompareCatalogText(a[i], b[i], 1)) return c;
  return 0;
}

// A NULL and a text differ; two NULLs do not.
bool sameText(const unsigned short* a, const unsigned short* b) {
  if (!a || !b) return a == b;
  return strCompare(a, b) == 0;
}

template <class Info>
Info* resultOf(BaseStatement* s, DataDictionaryType type) {
  BaseCatalogInfoW* i = s->catalogInfoW;
  return i && i->dictionaryType == type ? static_cast<Info*>(i) : nullptr;
}
}  // namespace

int colTypeOrder(int16_t columnType) {
  switch (columnType) {
    case SQL_RETURN_VALUE:
      return 1;
    case SQL_PARAM_INPUT:
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_OUTPUT:
      return 2;
    case SQL_RESULT_COL:
      return 3;
    default:
      return 4;
  }
}

// ---- SQLProcedures rows and result ----

ProcsRowInfo::~ProcsRowInfo() {
  ramFree(catalog);
  ramFree(schema);
  ramFree(procedure);
  ramFree(remarks);
}

int ProcsRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const ProcsRowInfo*>(other);
  const unsigned short* const a[3] = {catalog, schema, procedure};
  const unsigned short* const b[3] = {o->catalog, o->schema, o->procedure};
  return compareProcedure(a, b);
}

int ProcsRowInfo::isRowValid(BaseProceduresInfoW* info) {
  return info->checkColumn(schema, info->schemaPattern, 0) && info->checkColumn(procedure, info->procedurePattern, 1);
}

BaseProceduresInfoW::BaseProceduresInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_PROCEDURES, BASE_PROCEDURE_COL_INFO) {}

BaseProceduresInfoW::~BaseProceduresInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(procedureValue);
  ramFree(schemaPattern);
  ramFree(procedurePattern);
}

int BaseProceduresInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* row = servedRow<ProcsRowInfo>(column, NUM_FIELDS_PROCEDURES);
  if (!row) return 1;
  switch (column) {
    case 1:
      return deliverText(column, cType, out, wideCodePage, row->catalog);
    case 2:
      return deliverText(column, cType, out, wideCodePage, row->schema);
    case 3:
      return deliverText(column, cType, out, wideCodePage, row->procedure);
    case 7:
      return deliverText(column, cType, out, wideCodePage, row->remarks);
    case 8:
      return deliverNumber(column, cType, out, wideCodePage, row->procedureType, 0, 0);
    default:
      // The parameter and result-set counts are not known.
      return deliverNumber(column, cType, out, wideCodePage, 0, 1, 1);
  }
}

BaseProceduresInfo::BaseProceduresInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_PROCEDURES) {}

BaseProceduresInfo::~BaseProceduresInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(procedureValue);
  ramFree(schemaPattern);
  ramFree(procedurePattern);
}

// ---- SQLProcedureColumns rows and result ----

ProcColsRowInfo::~ProcColsRowInfo() {
  ramFree(catalog);
  ramFree(schema);
  ramFree(procedure);
  ramFree(columnName);
  ramFree(typeName);
  ramFree(remarks);
  ramFree(columnDefault);
  ramFree(isNullable);
}

int ProcColsRowInfo::compareKeys(const BaseCatalogRow* other) const {
  const auto* o = static_cast<const ProcColsRowInfo*>(other);
  const unsigned short* const a[3] = {catalog, schema, procedure};
  const unsigned short* const b[3] = {o->catalog, o->schema, o->procedure};
  if (int c = compareProcedure(a, b)) return c;
  const int rank = colTypeOrder(columnType), otherRank = colTypeOrder(o->columnType);
  if (rank != otherRank) return rank < otherRank ? -1 : 1;
  // Equal positions fall to the arrival order, so that the order is total.
  return ordinalPosition > o->ordinalPosition ? 1 : ordinalPosition < o->ordinalPosition ? -1 : 0;
}

int ProcColsRowInfo::isRowValid(BaseProcedureColumnsInfoW* info) {
  return info->checkColumn(schema, info->schemaPattern, 0) &&
         info->checkColumn(procedure, info->procedurePattern, 1) &&
         info->checkColumn(columnName, info->columnPattern, 0);
}

BaseProcedureColumnsInfoW::BaseProcedureColumnsInfoW(BaseStatement* s)
    : BaseCatalogInfoW(s, DD_PROCEDURE_COLUMNS, BASE_PROCCOLS_COL_INFO) {}

BaseProcedureColumnsInfoW::~BaseProcedureColumnsInfoW() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(procedureValue);
  ramFree(columnValue);
  ramFree(schemaPattern);
  ramFree(procedurePattern);
  ramFree(columnPattern);
}

int BaseProcedureColumnsInfoW::getData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage) {
  const auto* r = servedRow<ProcColsRowInfo>(column, NUM_FIELDS_PROCCOLS);
  if (!r) return 1;
  const BaseConnection* conn = statement->connection;
  const int binary = conn->reportBinaryPrecision ? 1 : 0;
  const int16_t type = r->dataType;
  auto text = [&](const unsigned short* value) { return deliverText(column, cType, out, wideCodePage, value); };
  auto number = [&](int32_t value, bool isNull, int wide) {
    return deliverNumber(column, cType, out, wideCodePage, value, isNull ? 1 : 0, wide);
  };
  switch (column) {
    case 1:
      return text(r->catalog);
    case 2:
      return text(r->schema);
    case 3:
      return text(r->procedure);
    case 4:
      return text(r->columnName);
    case 5:
      return number(r->columnType, false, 0);
    case 6: {
      const bool odbc2 = conn->env && conn->env->odbc2Behaviour;
      return number(odbc2 && isDatetime(type) ? type - 82 : type, false, 0);
    }
    case 7:
      return text(r->typeName);
    case 8:
      return number(deducePrecision(type, r->columnSize, 2, binary), false, 1);
    case 9:
      return number(deduceLength(type, r->columnSize, r->decimalDigits, r->bufferLength), false, 1);
    case 10: {
      const int32_t v = deduceScale(type, r->decimalDigits);
      return number(v, v == BASE_SIZE_NOT_APPLICABLE, 0);
    }
    case 11: {
      const int32_t v = deduceRadix(type, r->radix, binary);
      return number(v, v == BASE_SIZE_NOT_APPLICABLE, 0);
    }
    case 12:
      return number(r->nullable, false, 0);
    case 13:
      return text(r->remarks);
    case 14:
      return text(r->columnDefault);
    case 15:
      return number(isDatetime(type) ? SQL_DATETIME : isInterval(type) ? SQL_INTERVAL : type, false, 0);
    case 16:
      return number(isDatetime(type) ? type - 90 : isInterval(type) ? type - 100 : 0,
                    !isDatetime(type) && !isInterval(type), 0);
    case 17:
      return number(deduceLength(type, r->columnSize, r->decimalDigits, r->bufferLength), !hasOctetLength(type), 1);
    case 18:
      return number(r->ordinalPosition, false, 1);
    default:
      return text(r->isNullable);
  }
}

BaseProcedureColumnsInfo::BaseProcedureColumnsInfo(BaseStatement* s) : BaseCatalogInfo(s, DD_PROCEDURE_COLUMNS) {}

BaseProcedureColumnsInfo::~BaseProcedureColumnsInfo() {
  ramFree(catalogValue);
  ramFree(schemaValue);
  ramFree(procedureValue);
  ramFree(columnValue);
  ramFree(schemaPattern);
  ramFree(procedurePattern);
  ramFree(columnPattern);
}

// ---- the statement ----

// A driver without procedure catalogs.
int BaseStatement::executeProcCols() {
  addOdbcError(BASE_ERR_FUNCTION_NOT_SUPPORTED);
  return 1;
}

int BaseStatement::executeProcedures() {
  addOdbcError(BASE_ERR_FUNCTION_NOT_SUPPORTED);
  return 1;
}

BaseProceduresInfo* BaseStatement::convertProceduresInfo(BaseProceduresInfoW* info) {
  auto* narrow = new BaseProceduresInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->procedureValue = baseCatalogNarrowCopy(connection, info->procedureValue, &failed);
  narrow->schemaPattern = baseCatalogNarrowCopy(connection, info->schemaPattern, &failed);
  narrow->procedurePattern = baseCatalogNarrowCopy(connection, info->procedurePattern, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

BaseProcedureColumnsInfo* BaseStatement::convertProcColsInfo(BaseProcedureColumnsInfoW* info) {
  auto* narrow = new BaseProcedureColumnsInfo(this);
  if (!narrow) return nullptr;
  int failed = 0;
  narrow->catalogValue = baseCatalogNarrowCopy(connection, info->catalogValue, &failed);
  narrow->schemaValue = baseCatalogNarrowCopy(connection, info->schemaValue, &failed);
  narrow->procedureValue = baseCatalogNarrowCopy(connection, info->procedureValue, &failed);
  narrow->columnValue = baseCatalogNarrowCopy(connection, info->columnValue, &failed);
  narrow->schemaPattern = baseCatalogNarrowCopy(connection, info->schemaPattern, &failed);
  narrow->procedurePattern = baseCatalogNarrowCopy(connection, info->procedurePattern, &failed);
  narrow->columnPattern = baseCatalogNarrowCopy(connection, info->columnPattern, &failed);
  if (failed || catalogStmtLink(narrow)) {
    delete narrow;
    return nullptr;
  }
  return narrow;
}

// Neither entry saves its arguments: a repeated call continues from the
// normalised copies in its result object.
#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLProceduresW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* procedure,
                                        SQLSMALLINT procedureLength) {
#else
SQLRETURN BaseStatement::wideProcedures(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* procedure,
                                        SQLSMALLINT procedureLength) {
#endif
  if (standardEntrance(SQL_API_SQLPROCEDURES) || baseCheckInLengths({catalogLength, schemaLength, procedureLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  catalogFunction = SQL_API_SQLPROCEDURES;
  auto units = [](const SQLWCHAR* t) { return reinterpret_cast<const unsigned short*>(t); };
  return catalogEntryExit(SQLProceduresInternalW(units(catalog), catalogLength, units(schema), schemaLength,
                                                 units(procedure), procedureLength),
                          nullptr, 0);
}

#if WD_BASE_UTF16
SQLRETURN BaseStatement::SQLProcedureColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                              const SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                              const SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                              const SQLWCHAR* column, SQLSMALLINT columnLength) {
#else
SQLRETURN BaseStatement::wideProcedureColumns(const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                              const SQLWCHAR* schema, SQLSMALLINT schemaLength,
                                              const SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                              const SQLWCHAR* column, SQLSMALLINT columnLength) {
#endif
  if (standardEntrance(SQL_API_SQLPROCEDURECOLUMNS) ||
      baseCheckInLengths({catalogLength, schemaLength, procedureLength, columnLength}) ||
      catalogPreamble())
    return standardExit(SQL_ERROR);
  catalogFunction = SQL_API_SQLPROCEDURECOLUMNS;
  auto units = [](const SQLWCHAR* t) { return reinterpret_cast<const unsigned short*>(t); };
  return catalogEntryExit(SQLProcedureColumnsInternalW(units(catalog), catalogLength, units(schema), schemaLength,
                                                       units(procedure), procedureLength, units(column),
                                                       columnLength),
                          nullptr, 0);
}

namespace {
// What the two members differ in; the rest of the internal method is one.
struct ProcsMember {
  DataDictionaryType type;
  uint16_t columns;
  const BaseResultColInfo* columnInfo;
  int (BaseStatement::*hook)();
  // Reads the driver's current row into a new row appended to info; the row
  // is removed again when it fails the filter. 0, or 1.
  int (*readRow)(BaseStatement* s, BaseCatalogInfoW* info, void* state);
};

int readProcedureRow(BaseStatement* s, BaseCatalogInfoW* result, void*) {
  auto* info = static_cast<BaseProceduresInfoW*>(result);
  auto* row = new ProcsRowInfo;
  if (!row || info->appendRow(row)) return 1;
  // Columns 4 to 6 are served as NULL: not read.
  if (s->catalogCopyData(1, &row->catalog) || s->catalogCopyData(2, &row->schema) ||
      s->catalogCopyData(3, &row->procedure) || s->catalogCopyData(7, &row->remarks) ||
      s->catalogCopyData(8, &row->procedureType))
    return 1;
  if (!row->isRowValid(info)) info->rows.deleteAtIndex(info->rows.getCount() - 1);
  return 0;
}

// The running position of the procedure columns, restarted per procedure.
struct Counter {
  const ProcColsRowInfo* previous = nullptr;
  int32_t value = 0;
};

int readProcColumnRow(BaseStatement* s, BaseCatalogInfoW* result, void* state) {
  auto* info = static_cast<BaseProcedureColumnsInfoW*>(result);
  auto* counter = static_cast<Counter*>(state);
  auto* row = new ProcColsRowInfo;
  if (!row) return 1;
  if (s->catalogCopyData(1, &row->catalog) || s->catalogCopyData(2, &row->schema) ||
      s->catalogCopyData(3, &row->procedure) || s->catalogCopyData(4, &row->columnName) ||
      s->catalogCopyData(5, &row->columnType) || s->catalogCopyData(6, &row->dataType) ||
      s->catalogCopyData(7, &row->typeName) || s->catalogCopyData(8, &row->columnSize) ||
      s->catalogCopyData(9, &row->bufferLength) || s->catalogCopyData(10, &row->decimalDigits) ||
      s->catalogCopyData(11, &row->radix) || s->catalogCopyData(12, &row->nullable) ||
      s->catalogCopyData(13, &row->remarks) || s->catalogCopyData(14, &row->columnDefault) ||
      s->catalogCopyData(18, &row->ordinalPosition)) {
    delete row;
    return 1;
  }
  unsigned short buffer[255];
  int16_t length = 0;
  if (s->getCharData(19, buffer, sizeof buffer, &length, 0)) {
    delete row;
    return 1;
  }
  if (length >= 0) {
    row->isNullable = baseCopyUnits(buffer, static_cast<ZUSIZE_T>(length));
  } else {
    const char* t = isNullableText(row->nullable);
    unsigned short units[4] = {};
    ZUSIZE_T n = 0;
    for (; t[n]; n++) units[n] = static_cast<unsigned char>(t[n]);
    row->isNullable = baseCopyUnits(units, n);
  }
  if (!row->isNullable || !row->isRowValid(info)) {
    const bool failed = !row->isNullable;
    delete row;
    return failed ? 1 : 0;
  }
  const ProcColsRowInfo* p = counter->previous;
  if (p && sameText(p->catalog, row->catalog) && sameText(p->schema, row->schema) &&
      sameText(p->procedure, row->procedure))
    counter->value++;
  else
    counter->value = 1;
  if (row->ordinalPosition == 0) row->ordinalPosition = counter->value;
  // The parameters after a return value are numbered from 1.
  if (row->columnType == SQL_RETURN_VALUE) {
    row->ordinalPosition = 0;
    counter->value--;
  }
  if (info->appendRow(row)) return 1;
  counter->previous = row;
  return 0;
}

const ProcsMember kProcedures = {DD_PROCEDURES, NUM_FIELDS_PROCEDURES, BASE_PROCEDURE_COL_INFO,
                                 &BaseStatement::executeProcedures, readProcedureRow};
const ProcsMember kProcColumns = {DD_PROCEDURE_COLUMNS, NUM_FIELDS_PROCCOLS, BASE_PROCCOLS_COL_INFO,
                                  &BaseStatement::executeProcCols, readProcColumnRow};

// The result object of a new call, made current; or on re-entry the one
// found current, with the resume point. Null on failure.
template <class Info>
Info* procsResult(BaseStatement* s, DataDictionaryType type, uintptr_t* resume) {
  if (s->stmtFlags & BaseStatement::AsyncPending) {
    *resume = s->popArgument();
    Info* info = resultOf<Info>(s, type);
    if (!info) addOdbcError(BASE_ERR_GENERAL);
    return info;
  }
  auto* info = new Info(s);
  if (!info) return nullptr;
  if (s->catalogStmtLinkW(info)) {
    delete info;
    return nullptr;
  }
  return info;
}

// The hook, the driver's rows and the sort, from resume point resume (0: a
// new call). The result object is current; for a driver without
// capUnicodeCompile its 8-bit twin too.
int readProcsResult(BaseStatement* s, const ProcsMember& m, BaseCatalogInfoW* info, uintptr_t resume) {
  const bool wide = s->connection->hasCap(capUnicodeCompile);
  // A resumed fetch loop continues the numbering after the last kept row.
  Counter counter;
  if (resume == kResumeRows) {
    counter.value = static_cast<int32_t>(s->popArgument());
    if (m.type == DD_PROCEDURE_COLUMNS && info->rows.getCount())
      counter.previous = static_cast<const ProcColsRowInfo*>(info->rows.at(info->rows.getCount() - 1));
  }
  if (resume != kResumeRows) {
    if ((s->*m.hook)()) return 1;
    if (s->stmtFlags & BaseStatement::AsyncPending) return s->pushArgument(kResumeExecute) ? 1 : 0;
    if (s->catalogDriverExecuted()) return 1;
  }
  for (;;) {
    uint16_t status = 0;
    if (s->fetchRow(&status)) return 1;
    if (s->stmtFlags & BaseStatement::AsyncPending)
      return s->pushArgument(static_cast<uintptr_t>(counter.value)) || s->pushArgument(kResumeRows) ? 1 : 0;
    if (status) break;
    if (m.readRow(s, info, &counter)) return 1;
  }
  if (s->catalogDriverFetchComplete()) return 1;
  if (!wide) {
    s->correctCatalogCodePages();
    s->catalogStmtUnlink();
  } else if (s->catalogInit(m.columns, m.columnInfo, 0)) {
    return 1;
  }
  if (info->sortRows()) return 1;
  s->executeFinalize();
  return 0;
}

int runProcsMember(BaseStatement* s, const ProcsMember& m, BaseCatalogInfoW* info, uintptr_t resume) {
  if (!readProcsResult(s, m, info, resume)) return 0;
  if (!s->connection->hasCap(capUnicodeCompile) && s->catalogInfo) s->catalogStmtUnlink();
  return 1;
}
}  // namespace

int BaseStatement::SQLProceduresInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                          const unsigned short* schema, SQLINTEGER schemaLength,
                                          const unsigned short* procedure, SQLINTEGER procedureLength) {
  uintptr_t resume = 0;
  auto* info = procsResult<BaseProceduresInfoW>(this, DD_PROCEDURES, &resume);
  if (!info) return 1;
  if (!resume &&
      (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
       verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, &info->schemaPattern) ||
       verifyInputLength(procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, &info->procedureValue,
                         &info->procedurePattern) ||
       (!connection->hasCap(capUnicodeCompile) &&
        (catalogInit(NUM_FIELDS_PROCEDURES, BASE_PROCEDURE_COL_INFO, 0) || !convertProceduresInfo(info)))))
    return 1;
  return runProcsMember(this, kProcedures, info, resume);
}

int BaseStatement::SQLProcedureColumnsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                                const unsigned short* schema, SQLINTEGER schemaLength,
                                                const unsigned short* procedure, SQLINTEGER procedureLength,
                                                const unsigned short* column, SQLINTEGER columnLength) {
  uintptr_t resume = 0;
  auto* info = procsResult<BaseProcedureColumnsInfoW>(this, DD_PROCEDURE_COLUMNS, &resume);
  if (!info) return 1;
  if (!resume &&
      (verifyInputLength(catalog, catalogLength, SQL_MAX_CATALOG_NAME_LEN, &info->catalogValue, nullptr) ||
       verifyInputLength(schema, schemaLength, SQL_MAX_SCHEMA_NAME_LEN, &info->schemaValue, &info->schemaPattern) ||
       verifyInputLength(procedure, procedureLength, SQL_MAX_PROCEDURE_NAME_LEN, &info->procedureValue,
                         &info->procedurePattern) ||
       verifyInputLength(column, columnLength, SQL_MAX_COLUMN_NAME_LEN, &info->columnValue, &info->columnPattern) ||
       (!connection->hasCap(capUnicodeCompile) &&
        (catalogInit(NUM_FIELDS_PROCCOLS, BASE_PROCCOLS_COL_INFO, 0) || !convertProcColsInfo(info)))))
    return 1;
  return runProcsMember(this, kProcColumns, info, resume);
}
