// The catalog hooks of the Oracle statement: the DBA probe (a describe of
// the DBA catalog view on a cursor of its own, which tells whether the DBA_
// views can be read without running anything), one dictionary query per
// call run on the statement's cursor, and the ODBC columns made from its
// rows as the framework reads them.
#include <cstring>

#include "basecatalog.h"
#include "basecvtc.h"
#include "baseerr.h"
#include "or8catalogrows.h"
#include "or8catalogsql.h"
#include "or8connection.h"
#include "or8statement.h"
#include "ttcconndata.h"
#include "ttcstmt.h"
#include "zuerror.h"

// The answer goes out through *useDba, and a failing probe is not a failure of the call: 1 is
// returned only when the probe text cannot be built. The answer for the connection's own database
// is kept in dbaViewsUsable and reused until probeNeeded is set again.
int getDbaStatus(Or8Connection* c, const unsigned short* catalog, bool* useDba) {
  // A null, an empty or a bare "%" catalog means the connection's own database. Any other name
  // counts as a link, even one that merely begins with the wildcard, such as "%A".
  const bool link = catalog && *catalog && !(catalog[0] == '%' && catalog[1] == 0);
  if (!link && !c->probeNeeded) {
    *useDba = c->dbaViewsUsable;
    return 0;
  }
  ZuStringW text;
  if (or8DbaProbeSql(catalog, &text)) return 1;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  // The count and the memory flag are taken before the probe runs, because afterwards its messages
  // could not be told from those the call had already collected.
  const ZUSIZE_T before = list ? list->getCount() : 0;
  const bool pending = list && list->isMemoryPending();
  TTCStmt* stmt = nullptr;
  int failed = c->executeOracleStmt(&stmt, text.data, static_cast<uint32_t>(text.length), 0, 1);
  // The cursor is closed even when the execution failed, since stmt may have been set by then. A
  // close that fails also counts as "views not usable".
  if (stmt && c->closeStmt(&stmt)) failed = 1;
  // Only what the probe posted goes; warnings of the call stay.
  if (list) {
    // Entries go from the end, so the indexes of the earlier ones stay valid. With 2 messages
    // before and 4 after the probe, indexes 3 and 2 are removed and 0 and 1 stay.
    while (list->getCount() > before) {
      // The pointer must be fetched before the removal, as the index no longer leads to the entry
      // afterwards. Static entries are taken off the list but must not be deleted.
      ZuError* e = list->errorAt(list->getCount() - 1);
      list->removeAtIndex(list->getCount() - 1);
      if (e && !e->isStatic()) delete e;
    }
    list->cursor = 0;
    // The flag is cleared only when the probe itself raised it; a memory shortage noted earlier
    // must still be reported.
    if (!pending) list->listFlags &= static_cast<unsigned char>(~ZuErrorList::MemoryPending);
  }
  *useDba = !failed;
  // The answer for a link says nothing about the local database, so it is not stored and a link is
  // probed again on each call.
  if (!link) {
    c->probeNeeded = false;
    c->dbaViewsUsable = *useDba;
  }
  return 0;
}

// logonUser is borrowed from the connection and is not terminated here; runCatalogHook puts a
// terminated copy in its place before a builder reads it. Without connection data the server
// version is 0.
Or8CatalogSettings or8CatalogSettingsOf(const Or8Connection& c, bool useDba) {
  Or8CatalogSettings s;
  s.serverVersion = c.connData ? c.connData->serverVersion : 0;
  s.useDba = useDba;
  s.ignoreCatalogEscapes = c.ignoreCatalogEscapes;
  s.reportRecycleBin = c.reportRecycleBin;
  s.ignoreDbaPrivileges = c.ignoreDbaPrivileges;
  s.columnsAsChar = c.columnsAsChar;
  s.catalogIncludesSynonyms = c.catalogIncludesSynonyms;
  s.useCurrentSchema = c.useCurrentSchema;
  s.catalogOptions = c.catalogOptions;
  s.logonUser = c.userId.data;
  return s;
}

// ---- the catalog hooks ----

namespace {

// The select columns a dictionary row has at most.
const uint16_t kMaxSelectColumns = 16;

}  // namespace

// The type-info result is prepared as a catalog call too, but it is excluded here, so a caller
// must not expect dictionary rows behind it.
bool Or8Statement::catalogResult() const {
  return prepareKind == PREP_CATALOG && catalogInfoW && catalogInfoW->dictionaryType != DD_TYPE_INFO;
}

namespace {
const uint16_t kLongestName = 128;
}  // namespace

// The result columns are taken from q.columns and not from a describe, so the IRD records have to
// be complete before the text runs. q.text may be changed by the translation, so a query should be
// built anew for each execution.
int Or8Statement::executeCatalog(Or8CatalogQuery& q) {
  Or8Connection* c = oraConnection();
  const TTCConnData* cd = c->connData;
  // The readers keep a row's values in arrays of kMaxSelectColumns cells. A longer select list is
  // refused here and not cut silently later.
  if (q.columnCount > kMaxSelectColumns) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  if (allocArrays(q.columnCount, 1)) return 1;
  for (uint16_t k = 1; k <= q.columnCount; k++) {
    // IRD records are numbered from 1, the select-list descriptions from 0.
    const Or8SelectColumn& d = q.columns[k - 1];
    Or8IRDRecord* r = irdRecord(k);
    if (!r) {
      addOdbcError(BASE_ERR_GENERAL);
      return 1;
    }
    r->oraType = d.oraType;
    // A name column holds the longest identifier a server has (128 bytes),
    // whatever size it reports.
    r->defineLength = d.oraType == 1 && d.length < kLongestName ? kLongestName : d.length;
    r->type = d.sqlType;
    r->length = d.length;
    r->precision = d.length;
    // Type 3 columns arrive as 4 raw bytes and need no character set. The others take the
    // database's, or code page 106 when there is no connection data.
    if (d.oraType != 3) {
      r->charSetId = cd ? cd->dbCharSetId : 0;
      r->charSetForm = 1;
      r->codePage = cd ? cd->dbCodePage : 106;
    }
  }
  resultColumnCount = q.columnCount;
  resultColumns = q.columnCount;
  stmtFlags |= ColumnsDescribed;
  // These flags may be left from an earlier result on the same statement. A remaining
  // ExecNoResultSet would make fetchCatalogRow report the end before the first row.
  stateFlags &= static_cast<uint8_t>(~(StateLongColumns | StateNoScroll));
  execFlags &= static_cast<uint8_t>(~ExecNoResultSet);
  fetchRowsPerTrip = 128;

  // The translation library sees the text as the server will, in place.
  ZuStringW& text = q.text;
  // The translation counts bytes, two for each UTF-16 unit, whereas stmtPrepare below is given
  // units.
  if (c->toDataSource(SQL_C_WCHAR, text.data, static_cast<uint32_t>(text.length * 2))) return 1;
  if (!curCursor && openCursor()) return 1;
  // The parser of the previous statement is replaced by an empty one whose type is set by hand,
  // because this text is not parsed by the driver.
  delete parser;
  parser = new Or8Parser;
  if (!parser) {
    ramAddMemoryError();
    return 1;
  }
  parser->StmtType = ORA_STMT_SELECT;
  // Only an error that processStdErrors answers with OR8_RETRY repeats the prepare. Any other one
  // closes the cursor and ends the call, and oracleError is added when the close fails as well.
  for (;;) {
    const int16_t rc = curCursor->stmtPrepare(text.data, static_cast<uint32_t>(text.length));
    if (!rc) break;
    if (processStdErrors(rc) == OR8_RETRY) continue;
    if (closeStmt(&curCursor)) c->oracleError();
    return 1;
  }
  verb = ZU_VERB_SELECT;
  if (executePreparedStmt()) {
    if (closeStmt(&curCursor)) c->oracleError();
    return 1;
  }
  return 0;
}

// A return of 1 means "no value" and posts no error: NULL, a column outside the result and a
// record without buffers all look the same to the caller. The data is not copied; *data points
// into the row's fetch buffer.
int Or8Statement::getColumnValue(uint16_t column, const unsigned char** data, uint32_t* length) {
  const Or8IRDRecord* r = column && column <= resultColumnCount ? irdRecord(column) : nullptr;
  if (!r || !r->curIndicator || *r->curIndicator == -1 || !r->curData) {
    *data = nullptr;
    *length = 0;
    return 1;
  }
  // Without a returned-length word the value fills its define room.
  if (r->curLength)
    *length = *r->curLength;
  else
    *length = r->oraType == 3 ? 4 : r->defineLength;
  // A length word past the define room is never read past it.
  if (r->oraType != 3 && *length > r->defineLength) *length = r->defineLength;
  *data = r->curData;
  return 0;
}

namespace {

// The arguments of the current result object.
Or8CatalogArgs argsOf(const BaseCatalogInfoW* info) {
  // Fields that a case does not set keep the defaults of Or8CatalogArgs, and the strings remain
  // owned by the info object, which must outlive the result.
  Or8CatalogArgs a;
  // dictionaryType is the only evidence of the object's real class, so each cast is valid only
  // under its own case.
  switch (info->dictionaryType) {
    case DD_TABLES: {
      const auto* i = static_cast<const BaseTablesInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      a.schemaPattern = i->schemaPattern;
      a.tablePattern = i->tablePattern;
      a.listKind = i->listKind;
      a.tableTypes = i->tableTypes;
      break;
    }
    case DD_COLUMNS: {
      const auto* i = static_cast<const BaseColumnsInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      a.column = i->columnValue;
      a.schemaPattern = i->schemaPattern;
      a.tablePattern = i->tablePattern;
      a.columnPattern = i->columnPattern;
      break;
    }
    case DD_COLUMN_PRIVILEGES: {
      const auto* i = static_cast<const BaseColumnPrivilegesInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      a.column = i->columnValue;
      a.columnPattern = i->columnPattern;
      break;
    }
    case DD_TABLE_PRIVILEGES: {
      const auto* i = static_cast<const BaseTablePrivilegesInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      a.schemaPattern = i->schemaPattern;
      a.tablePattern = i->tablePattern;
      break;
    }
    case DD_PRIMARY_KEYS: {
      const auto* i = static_cast<const BasePrimaryKeysInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      break;
    }
    case DD_FOREIGN_KEYS: {
      const auto* i = static_cast<const BaseForeignKeysInfoW*>(info);
      // The primary-key side uses the ordinary catalog, schema and table fields. For this reason
      // getCatalogData takes the primary-key catalog as the catalog of a foreign-key result.
      a.catalog = i->pkCatalogValue;
      a.schema = i->pkSchemaValue;
      a.table = i->pkTableValue;
      a.fkCatalog = i->fkCatalogValue;
      a.fkSchema = i->fkSchemaValue;
      a.fkTable = i->fkTableValue;
      break;
    }
    case DD_PROCEDURES: {
      const auto* i = static_cast<const BaseProceduresInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      // Procedure names travel in the table fields, with procedurePattern in tablePattern, here
      // and for the procedure columns.
      a.table = i->procedureValue;
      a.schemaPattern = i->schemaPattern;
      a.tablePattern = i->procedurePattern;
      break;
    }
    case DD_PROCEDURE_COLUMNS: {
      const auto* i = static_cast<const BaseProcedureColumnsInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->procedureValue;
      a.column = i->columnValue;
      a.schemaPattern = i->schemaPattern;
      a.tablePattern = i->procedurePattern;
      a.columnPattern = i->columnPattern;
      break;
    }
    case DD_STATISTICS: {
      const auto* i = static_cast<const BaseStatisticsInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      a.unique = i->unique;
      break;
    }
    case DD_SPECIAL_COLUMNS: {
      // Identifier type and scope are not carried over; executeSpecial checks them on the info
      // object itself.
      const auto* i = static_cast<const BaseSpecialColumnsInfoW*>(info);
      a.catalog = i->catalogValue;
      a.schema = i->schemaValue;
      a.table = i->tableValue;
      break;
    }
    default:
      break;
  }
  return a;
}

// The select-list values of the current row; their count.
uint16_t readCatalogCells(Or8Statement* s, Or8CatalogCell* cells) {
  // The caller's array must have kMaxSelectColumns elements; the cap keeps the loop inside it.
  const uint16_t count = s->resultColumnCount > kMaxSelectColumns ? kMaxSelectColumns : s->resultColumnCount;
  for (uint16_t k = 1; k <= count; k++) {
    Or8CatalogCell& cell = cells[k - 1];
    // The cell is reset first, so that nothing of an earlier row shows through when this value is
    // NULL.
    cell = Or8CatalogCell();
    const unsigned char* data = nullptr;
    uint32_t length = 0;
    cell.isNull = s->getColumnValue(k, &data, &length) != 0;
    if (cell.isNull) continue;
    if (s->irdRecord(k)->oraType == 3) {
      cell.isNumber = true;
      // The bytes are copied because a row buffer does not promise the alignment of an integer.
      memcpy(&cell.number, data, 4);
    } else {
      // The text stays in the fetch buffer, so a cell is good only while its row is the current
      // one.
      cell.text = data;
      cell.length = length;
    }
  }
  return count;
}

typedef int (*Or8CatalogBuilder)(const Or8CatalogSettings&, const Or8CatalogArgs&, Or8CatalogQuery*);

// The common course of a hook: the DBA probe on the catalog name, the
// text, the select list and the execution.
int runCatalogHook(Or8Statement* s, Or8CatalogBuilder build, const Or8CatalogArgs& a,
                   const unsigned short* probeCatalog) {
  Or8Connection* c = s->oraConnection();
  bool useDba = false;
  if (getDbaStatus(c, probeCatalog, &useDba)) return 1;
  // The logon user as the texts read it: NUL-terminated.
  ZuStringW user;
  // The extra unit is requested even for an empty user name, so that data is a real buffer when
  // the terminator is written.
  if ((c->userId.data && user.concat(c->userId.data, c->userId.length)) || user.ensure(user.length + 1)) return 1;
  user.data[user.length] = 0;
  Or8CatalogSettings settings = or8CatalogSettingsOf(*c, useDba);
  // This pointer refers to the local string above, which therefore has to live until build has
  // returned. The execution needs only q.
  settings.logonUser = user.data;
  Or8CatalogQuery q;
  if (build(settings, a, &q)) return 1;
  return s->executeCatalog(q);
}

}  // namespace

int Or8Statement::executeTablesW(BaseInStringW*) {
  if (!catalogInfoW || catalogInfoW->dictionaryType != DD_TABLES) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // The arguments are read from the info object that the framework filled, so its type has to be
  // checked before this cast.
  auto* info = static_cast<BaseTablesInfoW*>(catalogInfoW);
  const Or8CatalogArgs a = argsOf(info);
  if (a.listKind == BASE_LIST_TYPES) {
    // The framework makes the type rows from the bits; nothing is sent.
    Or8CatalogQuery q;
    // The builder is called here only for q.tableTypes. No probe is made, hence the false for the
    // DBA views.
    if (or8TablesSql(or8CatalogSettingsOf(*oraConnection(), false), a, &q)) return 1;
    info->tableTypes = q.tableTypes;
    return 0;
  }
  return runCatalogHook(this, or8TablesSql, a, a.catalog);
}

int Or8Statement::executeColumns() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  return runCatalogHook(this, or8ColumnsSql, a, a.catalog);
}

int Or8Statement::executeColPriv() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  return runCatalogHook(this, or8ColumnPrivilegesSql, a, a.catalog);
}

int Or8Statement::executeTablePriv() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  return runCatalogHook(this, or8TablePrivilegesSql, a, a.catalog);
}

int Or8Statement::executePrimary() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  return runCatalogHook(this, or8PrimaryKeysSql, a, a.catalog);
}

int Or8Statement::executeForeign() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  // Two catalogs are refused before the probe: nothing is sent.
  const unsigned short* catalog = nullptr;
  if (or8ForeignKeysCatalog(a, &catalog)) return 1;
  // The probe gets the one catalog chosen from both sides, which need not be a.catalog, the
  // primary-key one.
  return runCatalogHook(this, or8ForeignKeysSql, a, catalog);
}

int Or8Statement::executeProcedures() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  return runCatalogHook(this, or8ProceduresSql, a, a.catalog);
}

int Or8Statement::executeProcCols() {
  const Or8CatalogArgs a = argsOf(catalogInfoW);
  // fetchCatalogRow numbers the arguments from row to row with this counter, so it must start at 0
  // for a new result.
  catalogOrdinal = 0;
  return runCatalogHook(this, or8ProcedureColumnsSql, a, a.catalog);
}

int Or8Statement::executeStatistics(uint16_t internal) {
  Or8CatalogArgs a = argsOf(catalogInfoW);
  a.internal = internal;
  return runCatalogHook(this, or8StatisticsSql, a, a.catalog);
}

// *derive is 1 when the framework is to make the answer and 0 when fetchCatalogRow will hand out
// the ROWID row. The statement sent merely tells whether the table can be read; its own rows are
// not the result.
int Or8Statement::executeSpecial(uint16_t* derive) {
  *derive = 1;
  // The state runs 0 for no row, 1 for a row waiting and 2 for a row delivered. Resetting it first
  // keeps a row of an earlier call from appearing after an early return.
  specialRowState = 0;
  const auto* info = static_cast<const BaseSpecialColumnsInfoW*>(catalogInfoW);
  if (!info || info->dictionaryType != DD_SPECIAL_COLUMNS) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  // A request for row-version columns, or for a scope wider than the transaction, returns success
  // with *derive still 1, and nothing is sent.
  if (info->identifierType != SQL_BEST_ROWID || info->scope > SQL_SCOPE_TRANSACTION) return 0;
  ZuStringW text;
  if (or8SpecialColumnsSql(argsOf(info), &text)) return 1;
  Or8Connection* c = oraConnection();
  TTCStmt* probe = nullptr;
  const int failed = c->executeOracleStmt(&probe, text.data, static_cast<uint32_t>(text.length), 0, 1);
  // A failing close is a true error of the call, so it is tested before the result of the probe,
  // which may be forgiven.
  if (probe && closeStmt(&probe)) {
    c->oracleError();
    return 1;
  }
  if (failed) {
    // No such table: the framework answers, and the describe's error goes.
    or8DropLastError();
    return 0;
  }
  static const Or8SelectColumn kRowIdColumn[] = {{1, 30, 12}};
  if (allocArrays(1, 1)) return 1;
  Or8IRDRecord* r = irdRecord(1);
  r->oraType = kRowIdColumn[0].oraType;
  r->defineLength = kRowIdColumn[0].length;
  r->type = kRowIdColumn[0].sqlType;
  resultColumnCount = 1;
  resultColumns = 1;
  stmtFlags |= ColumnsDescribed;
  // The row is released only after the record is complete; each failure above leaves the state at
  // 0.
  specialRowState = 1;
  *derive = 0;
  return 0;
}

// The return value tells only of errors; the end of the result is *noMore set to 1 with a return
// of 0.
int Or8Statement::fetchCatalogRow(uint16_t* noMore) {
  *noMore = 1;
  // This case comes first because its row has no cursor behind it, and the cursor test below would
  // reject it.
  if (catalogInfoW->dictionaryType == DD_SPECIAL_COLUMNS) {
    // The one ROWID row, made here.
    if (specialRowState != 1) return 0;
    specialRowState = 2;
    *noMore = 0;
    return 0;
  }
  const bool arguments = catalogInfoW->dictionaryType == DD_PROCEDURE_COLUMNS;
  // Only procedure columns can go round again: a row that or8KeepProcedureColumnRow drops is
  // skipped and the next one is fetched. The other results leave after one fetch.
  for (;;) {
    *noMore = 1;
    if (execFlags & ExecNoResultSet) return 0;
    if (!curCursor) {
      addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
      return 1;
    }
    if (fetchArrayRows(noMore)) return 1;
    if (*noMore || !arguments) return 0;
    Or8CatalogCell cells[kMaxSelectColumns];
    const uint16_t count = readCatalogCells(this, cells);
    Or8CatalogRowContext x;
    x.kind = DD_PROCEDURE_COLUMNS;
    x.characterMode = static_cast<uint16_t>(oraConnection()->driverTextEncoding);
    x.enableNcharSupport = oraConnection()->enableNcharSupport;
    x.ordinal = catalogOrdinal;
    const bool keep = or8KeepProcedureColumnRow(x, cells, count);
    // The counter is stored back even for a dropped row, because such a row may be the first of a
    // new procedure and have reset it.
    catalogOrdinal = x.ordinal;
    if (keep) return 0;
  }
}

// The context is built afresh for each column, while the row type and the ordinal live on the
// statement between calls.
int Or8Statement::getCatalogData(uint16_t column, int16_t cType, BaseOutString* out) {
  Or8Connection* c = oraConnection();
  Or8CatalogRowContext x;
  x.kind = catalogInfoW->dictionaryType;
  if (x.kind == DD_TABLES) x.listKind = static_cast<const BaseTablesInfoW*>(catalogInfoW)->listKind;
  x.catalog = argsOf(catalogInfoW).catalog;
  x.characterMode = static_cast<uint16_t>(c->driverTextEncoding);
  x.enableNcharSupport = c->enableNcharSupport;
  x.smallProcColVarchar = c->smallProcColVarchar;
  x.reportBinaryPrecision = c->reportBinaryPrecision;
  x.odbcVersion = c->env && c->env->odbc2Behaviour ? 2 : 3;
  const int32_t codePage = c->connData ? c->connData->dbCodePage : 106;
  x.codePage = codePage == 106 ? zuCPUTF8 : zuCPLocale;
  // This is the type mapped when DATA_TYPE was read. Type name, size and similar columns depend on
  // it, so DATA_TYPE has to be read first in each row; line order matters for callers that skip
  // columns.
  x.rowType = catalogRowType;
  x.ordinal = catalogOrdinal;
  unsigned short remark[BASE_RESOURCE_BYTES / sizeof(unsigned short)] = {};
  // The overload message is loaded only for the one column that can use it.
  if (x.kind == DD_PROCEDURES && column == 7) {
    c->getDriverResourceStrW(ORA_MSG_OVERLOADED, remark);
    x.overloadRemark = remark;
  }
  Or8CatalogCell cells[kMaxSelectColumns];
  // A special-columns row is made without a fetch, so there are no cells to read.
  const uint16_t count = x.kind == DD_SPECIAL_COLUMNS ? 0 : readCatalogCells(this, cells);
  Or8CatalogValue v;
  if (or8CatalogValue(x, cells, count, column, &v)) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  catalogRowType = x.rowType;
  const BaseCvtSettings settings = baseCvtSettings(this);
  auto deliver = [&](int16_t sqlType, unsigned long size, const void* data, long length, InternalType type,
                     long valueCodePage) {
    return BaseConvertInternalToC(this, settings, sqlType, size, 0, 0, cType, out, data, length, type, valueCodePage,
                                  nullptr);
  };
  switch (v.kind) {
    case Or8CatalogValue::Null:
      return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
    case Or8CatalogValue::SqlType:
    case Or8CatalogValue::Short: {
      const int16_t n = static_cast<int16_t>(v.number);
      // ODBC type codes may be negative, SQL_LONGVARBINARY being -4, so they are converted as
      // signed; the other short values go as unsigned.
      return deliver(SQL_SMALLINT, 5, &n, 2, v.kind == Or8CatalogValue::SqlType ? IT_SSHORT : IT_USHORT, 0);
    }
    case Or8CatalogValue::Long:
    case Or8CatalogValue::Integer:
      return deliver(SQL_INTEGER, 10, &v.number, 4, v.kind == Or8CatalogValue::Integer ? IT_SLONG : IT_ULONG, 0);
    case Or8CatalogValue::Text: {
      // An empty text may come without a pointer. This byte gives the conversion a valid address
      // with length 0.
      static const unsigned char kNothing = 0;
      if (deliver(SQL_VARCHAR, v.length, v.text ? v.text : &kNothing, static_cast<long>(v.length), IT_CHAR, codePage))
        return 1;
      // A name the protocol cut to its room is no whole name (a sorted
      // result reads its rows, and says so, at the execute).
      for (uint16_t k = 1; v.text && cutCodes && k <= count && batchRow >= 0 && static_cast<uint32_t>(batchRow) < cutRows;
           k++)
        if (cells[k - 1].text == v.text &&
            cutCodes[static_cast<size_t>(k - 1) * cutRows + static_cast<uint32_t>(batchRow)] == kTTCValueCut) {
          // The match is by address, so a literal such as "NUMBER" finds no cell and gives no
          // warning. cutCodes is stored column after column: with cutRows 128, column 3 in batch
          // row 5 is entry 2 * 128 + 5 = 261.
          addOdbcWarning(BASE_WARN_TRUNCATED);
          break;
        }
      return 0;
    }
    case Or8CatalogValue::WideText:
      return deliver(SQL_WVARCHAR, v.length, v.wide, static_cast<long>(v.length) * 2, IT_CHAR, 1014);
  }
  return 0;
}
