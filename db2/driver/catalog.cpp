// The catalog hooks of the DB2 statement: each writes its text for the
// server class, runs it in the driver's own catalog section or as a call of
// a catalog procedure, and reads the query's rows into the columns of the
// ODBC catalog result.
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "basecvtc.h"
#include "db2catalog.h"
#include "db2statement.h"
#include "drdadescriptor.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "zumemory.h"

namespace {
// A null pointer stays null, which lets the fill functions below pass on arguments that were not
// given.
const char* S(const unsigned char* p) { return reinterpret_cast<const char*>(p); }

// The most query columns a catalog text selects.
const uint16_t kMaxQueryColumns = 19;

// Gathers what the text builders need to know of the server. The schema is set only if the
// connection has one; otherwise the default of Db2CatalogServer stands.
Db2CatalogServer serverOf(const DB2Connection* c) {
  Db2CatalogServer s;
  s.serverClass = c->comm.serverClass;
  s.serverLevel = c->comm.serverLevel;
  if (c->catalogSchema) s.schema = c->catalogSchema;
  s.escapes = c->catalogEscapes != 0;
  s.procedures = c->catalogProceduresUsed != 0;
  return s;
}

// One query column of the decoded row as the mapping reads it.
void readCell(const DrdaDescriptor* d, Db2CatalogCell* cell) {
  *cell = Db2CatalogCell();
  // A missing column, an SQL null and a value held in a temporary file all leave the cell at its
  // defaults.
  if (!d || d->isNull || d->inTmpFile) return;
  const unsigned char* p = d->directData ? d->directData : d->data.data;
  cell->isNull = false;
  switch (d->getBaseInternalType()) {
    case INTERNAL_SSHORT: {
      int16_t v = 0;
      // Copied because the row data need not be aligned. A value shorter than its type gives 0
      // instead of reading past its end.
      if (d->dataLength >= 2) memcpy(&v, p, 2);
      cell->isNumber = true;
      cell->number = v;
      return;
    }
    case INTERNAL_SLONG: {
      int32_t v = 0;
      if (d->dataLength >= 4) memcpy(&v, p, 4);
      cell->isNumber = true;
      cell->number = v;
      return;
    }
    case INTERNAL_SBIGINT: {
      int64_t v = 0;
      if (d->dataLength >= 8) memcpy(&v, p, 8);
      cell->isNumber = true;
      cell->number = v;
      return;
    }
    case INTERNAL_UTF8:
      cell->foreignText = true;
      // fall through
    case INTERNAL_CHAR:
    case INTERNAL_BINARY:
      // The cell borrows the descriptor's bytes, so it holds only while the current row stays in
      // place. Readers must go by the length and not look for a terminator.
      cell->text = p;
      cell->length = d->dataLength;
      return;
    default:
      // No catalog column the mapping reads comes in another form.
      cell->isNull = true;
      return;
  }
}
}  // namespace

// The wide description is asked first when both are present. Without either the answer is -1.
int DB2Statement::catalogResultKind() const {
  if (catalogInfoW) return catalogInfoW->dictionaryType;
  if (catalogInfo) return catalogInfo->dictionaryType;
  return -1;
}

// A schema given by the caller wins, even an empty one. Otherwise the connection's collection is
// used, if useCurrentSchema is on and it is not empty. Null means that neither applies. The
// pointer is borrowed in both cases.
const char* DB2Statement::schemaOrCollection(const unsigned char* schema) const {
  if (schema) return S(schema);
  const char* collection = communication->collection;
  return db2->useCurrentSchema && collection && *collection ? collection : nullptr;
}

// Picks the way a built query runs. With noQuery nothing is sent and the state is left alone; with
// empty nothing is sent either, but the result is marked as failed so that the call succeeds
// without rows.
int DB2Statement::runCatalogQuery(const Db2CatalogQuery& q) {
  if (q.noQuery) return 0;
  if (q.empty) {
    catalogFailed = 1;
    activeResultSet = nullptr;
    return 0;
  }
  // These bytes belong to the query object, which ends with catalogHook. A resumed call therefore
  // gets no text and must not need it.
  const auto* text = reinterpret_cast<const unsigned char*>(q.text.c_str());
  const uint32_t length = static_cast<uint32_t>(q.text.size());
  if (q.procedure) return executeCatalogProc(text, length);
  catalogKind = q.queryColumns;
  return executeCatalogSql(text, length);
}

// Ends a run and turns its diagnostics into the outcome of the call. The separate list is given up
// first, so that errors added from here on reach the statement's own list and not the one being
// emptied.
int DB2Statement::finishCatalogRun(int failed, BaseErrorList* added) {
  ZuErrorKeeper::giveUpErrorList();
  if (!failed) return 0;
  activeResultSet = nullptr;
  catalogFailed = 1;
  // A missing catalog object leaves the result empty, with the server's
  // reason as a warning so that the failure shows; a lost connection,
  // missing authority or a broken reply fails the call.
  const bool empty = db2CatalogFailureIsEmptyResult(added);
  // A failure that left no diagnostic would otherwise fail the call without a reason.
  if (!empty && !added->getCount()) addOdbcError(DB2_ERR_GENERAL);
  // Moves the diagnostics over in their order. For an empty result they are turned into warnings,
  // except static ones, whose flags are left as they are.
  while (ZuError* e = added->removeFirstError()) {
    if (empty && !e->isStatic()) e->flags |= ZuError::Warning;
    ZuErrorKeeper::addError(e);
  }
  return empty ? 0 : 1;
}

// Points the query request at the catalog package and starts the run. The package name is the
// connection's prefix followed by OU510, so a prefix of ABC gives ABCOU510; a long prefix pushes
// the end of the name past kNameMax, where it is cut.
int DB2Statement::executeCatalogSql(const unsigned char* sql, uint32_t length) {
  std::string package = std::string(db2->packagePrefix ? db2->packagePrefix : "") + "OU510";
  if (package.size() > DrdaPkgNamCsn::kNameMax) package.resize(DrdaPkgNamCsn::kNameMax);
  DrdaPkgNamCsn& name = queryRequest.packageName;
  memcpy(name.packageId, package.data(), package.size());
  name.packageId[package.size()] = 0;
  name.packageIdLength = static_cast<uint16_t>(package.size());
  name.sectionKind = 'A';
  // Reset because the fields of the name were just changed; executeCatalogProc does the same when
  // it changes the section kind.
  name.encoded = 0;
  isQuery = 1;
  catalogStage = CatalogIdle;
  return walkCatalogRun(sql, length);
}

// Runs a procedure call through executeRequest, keeping that request's own package name. Clearing
// isQuery sends walkCatalogRun down its call branches, and the idle stage makes it start from the
// beginning.
int DB2Statement::executeCatalogProc(const unsigned char* sql, uint32_t length) {
  if (executeRequest.packageName.sectionKind != 'A') executeRequest.packageName.encoded = 0;
  executeRequest.packageName.sectionKind = 'A';
  executeRequest.isCall = 1;
  isQuery = 0;
  catalogStage = CatalogIdle;
  return walkCatalogRun(sql, length);
}

// Takes a run as far as the replies allow. A query goes from idle to CatalogPrepareSent to
// CatalogOpenSent, a procedure call from idle to CatalogCallSent. If a reply is still pending it
// returns 0 with the stage kept, and the next call waits for that reply and goes on from there.
// The text is read only when starting from idle.
int DB2Statement::walkCatalogRun(const unsigned char* sql, uint32_t length) {
  // The call's diagnostics are gathered apart: a failure the result hides
  // leaves none behind.
  BaseErrorList added(connection);
  ZuErrorKeeper::setErrorList(&added);
  int failed = 0, pending = 0;
  if (catalogStage == CatalogIdle) {
    if (isQuery) {
      // Set before sending, so that a call resumed after a pending send knows which reply it is
      // waiting for.
      catalogStage = CatalogPrepareSent;
      failed = queryRequest.writePRPSQLSTT(S(sql), length, 1, 1, 0) || sendChain(&queryRequest, &pending);
    } else {
      catalogStage = CatalogCallSent;
      // The prepare and the execute go out in one chain, while a query waits for the reply to its
      // prepare before it opens.
      failed = executeRequest.writePRPSQLSTT(S(sql), length, 1, 0, 0) || executeRequest.execute(nullptr, 0, 0) ||
               sendChain(&executeRequest, &pending);
    }
  } else {
    failed = awaitReply(isQuery ? static_cast<DrdaStatementRequest*>(&queryRequest) : &executeRequest, &pending);
  }
  // Reached either straight after the prepare was sent or in a later call that took up its reply.
  // The reply is processed before the open is written, and the open may be left pending in turn.
  if (!failed && !pending && catalogStage == CatalogPrepareSent) {
    catalogStage = CatalogOpenSent;
    failed = queryRequest.processReply() || queryRequest.execute(nullptr, 0, 0) || sendChain(&queryRequest, &pending);
  }
  if (!failed && pending) {
    // Taken up by the next call; nothing but warnings came so far.
    ZuErrorKeeper::giveUpErrorList();
    return 0;
  }
  if (!failed && catalogStage == CatalogOpenSent) {
    failed = queryRequest.processReply();
    if (!failed) {
      activeResultSet = queryRequest.resultSets;
      // The result set is picked up between the two replies. If the second one fails,
      // finishCatalogRun clears activeResultSet again.
      failed = queryRequest.processReply();
    }
  } else if (!failed) {
    failed = executeRequest.processReply();
    if (!failed) activeResultSet = executeRequest.resultSets;
  }
  // Back to idle after success and failure alike, so the next catalog call starts a new run
  // instead of waiting for a reply.
  catalogStage = CatalogIdle;
  return finishCatalogRun(failed, &added);
}

// The frame shared by the catalog functions: fill takes the arguments from catalogInfo, build
// writes the text, built (which may be empty) sees the finished query before it is sent, and then
// the query runs. A nonzero result from fill or build ends the call with nothing sent. Running out
// of memory in the strings is caught here and becomes an ODBC error.
int DB2Statement::catalogHook(Db2CatalogBuilder build, const std::function<int(Db2CatalogArgs*)>& fill,
                              const std::function<void(const Db2CatalogQuery&)>& built) {
  try {
    if (!catalogInfo) {
      addOdbcError(DB2_ERR_GENERAL);
      return 1;
    }
    // The call again after SQL_STILL_EXECUTING: the text went out already.
    if ((stmtFlags & AsyncPending) && catalogStage != CatalogIdle) return walkCatalogRun(nullptr, 0);
    Db2CatalogArgs a;
    if (fill(&a)) return 1;
    Db2CatalogQuery q;
    if (build(serverOf(db2), a, &q)) return 1;
    if (built) built(q);
    // The counters belong to the result of one run; getCatalogData takes the key position from
    // rowsDelivered.
    rowsDelivered = rowsStoodFor = 0;
    return runCatalogQuery(q);
  } catch (const std::bad_alloc&) {
    ramAddMemoryError();
    return 1;
  }
}

int DB2Statement::executeColumns() {
  return catalogHook(db2ColumnsSql, [this](Db2CatalogArgs* a) {
    auto* info = static_cast<BaseColumnsInfo*>(catalogInfo);
    a->schema = schemaOrCollection(info->schemaPattern);
    // The pattern only tells whether a table was given; the text passed on is tableValue.
    a->table = info->tablePattern ? S(info->tableValue) : nullptr;
    a->column = S(info->columnValue);
    return 0;
  });
}

// Passes the user ID along with the names, and asks for all indexes only if the caller gave
// SQL_INDEX_ALL. The builder decides what to do with withoutTableStatistics.
int DB2Statement::executeStatistics(uint16_t withoutTableStatistics) {
  return catalogHook(db2StatisticsSql, [this, withoutTableStatistics](Db2CatalogArgs* a) {
    auto* info = static_cast<BaseStatisticsInfo*>(catalogInfo);
    a->schema = schemaOrCollection(info->schemaValue);
    a->table = S(info->tableValue);
    a->user = S(connection->getUserID());
    a->allIndexes = info->unique == SQL_INDEX_ALL;
    a->withoutTableStatistics = withoutTableStatistics;
    return 0;
  });
}

// Puts a copy of the collection in place of the schema pattern, in the 8-bit description and, for
// a tables call, in the wide one, so that the two agree. The descriptions own their patterns: the
// old one is freed only once its replacement exists. If the conversion to UTF-16 fails, the 8-bit
// pattern has already been replaced.
int DB2Statement::useCollectionAsSchemaPattern(BaseTablesInfo* info, const char* collection) {
  // The framework's row filter keeps the rows of the collection only.
  const size_t n = strlen(collection);
  auto* narrow = static_cast<unsigned char*>(ramMalloc(n + 1));
  if (!narrow) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(narrow, collection, n + 1);
  ramFree(info->schemaPattern);
  info->schemaPattern = narrow;
  if (catalogInfoW && catalogInfoW->dictionaryType == DD_TABLES) {
    auto* wide = static_cast<BaseTablesInfoW*>(catalogInfoW);
    unsigned short* units = nullptr;
    uint32_t count = 0;
    if (connection->convertToUTF16(narrow, static_cast<int64_t>(n), &units, &count)) return 1;
    ramFree(wide->schemaPattern);
    wide->schemaPattern = units;
  }
  return 0;
}

// Besides tables this serves the other list kinds, such as the list of types, so both the schema
// default and the handling of the type bits depend on listKind.
int DB2Statement::executeTables(BaseInString*) {
  auto* info = static_cast<BaseTablesInfo*>(catalogInfo);
  auto fill = [this, info](Db2CatalogArgs* a) {
    const char* collection = info->schemaPattern ? nullptr : schemaOrCollection(nullptr);
    // The collection is used only for a list of tables without a schema pattern. It must be stored
    // before the next line, which reads the pattern back as the query's schema.
    if (collection && info->listKind == BASE_LIST_TABLES && useCollectionAsSchemaPattern(info, collection)) return 1;
    a->schema = S(info->schemaPattern);
    a->table = info->tablePattern ? S(info->tableValue) : nullptr;
    a->listKind = info->listKind;
    a->types = info->tableTypes[0];
    return 0;
  };
  // The type bits the text settled steer the framework's type rows and
  // row filter.
  auto built = [this, info](const Db2CatalogQuery& q) {
    // For a list of types the query's bits replace the caller's entirely.
    if (info->listKind == BASE_LIST_TYPES) {
      info->tableTypes[0] = q.types;
      info->tableTypes[1] = 0;
    } else if (info->listKind == BASE_LIST_TABLES) {
      // For a list of tables only the bits under DB2_TT_SIX come from the query; the caller's
      // other bits are kept. The wide description then gets its bits from the merged ones.
      info->tableTypes[0] = static_cast<uint8_t>((info->tableTypes[0] & ~DB2_TT_SIX) | (q.types & DB2_TT_SIX));
      if (catalogInfoW && catalogInfoW->dictionaryType == DD_TABLES)
        static_cast<BaseTablesInfoW*>(catalogInfoW)->tableTypes = baseTableTypesFrom8(info->tableTypes);
    }
  };
  return catalogHook(db2TablesSql, fill, built);
}

int DB2Statement::executeProcedures() {
  return catalogHook(db2ProceduresSql, [this](Db2CatalogArgs* a) {
    auto* info = static_cast<BaseProceduresInfo*>(catalogInfo);
    a->schema = schemaOrCollection(info->schemaPattern);
    // The table argument carries the procedure pattern here, as it does in executeProcCols.
    a->table = S(info->procedurePattern);
    return 0;
  });
}

int DB2Statement::executeProcCols() {
  return catalogHook(db2ProcColsSql, [this](Db2CatalogArgs* a) {
    auto* info = static_cast<BaseProcedureColumnsInfo*>(catalogInfo);
    a->schema = schemaOrCollection(info->schemaPattern);
    a->table = S(info->procedurePattern);
    return 0;
  });
}

// Unlike executeColumns, this passes the table name on without asking whether one was given.
int DB2Statement::executePrimary() {
  return catalogHook(db2PrimaryKeysSql, [this](Db2CatalogArgs* a) {
    auto* info = static_cast<BasePrimaryKeysInfo*>(catalogInfo);
    a->schema = schemaOrCollection(info->schemaValue);
    a->table = S(info->tableValue);
    return 0;
  });
}

// The primary key's side goes into schema and table, the foreign key's into fkSchema and fkTable.
// A table name not given stays null, but a missing schema on either side can become the
// collection.
int DB2Statement::executeForeign() {
  return catalogHook(db2ForeignKeysSql, [this](Db2CatalogArgs* a) {
    auto* info = static_cast<BaseForeignKeysInfo*>(catalogInfo);
    a->schema = schemaOrCollection(info->pkSchemaValue);
    a->table = S(info->pkTableValue);
    a->fkSchema = schemaOrCollection(info->fkSchemaValue);
    a->fkTable = S(info->fkTableValue);
    return 0;
  });
}

// Delivers one column of the current row. The cells are read again for each column asked for,
// because db2CatalogValue may need several query columns to work out one result column. Without a
// result set it is called with no cells, so the value then depends on the context alone.
int DB2Statement::getCatalogData(uint16_t column, int16_t cType, BaseOutString* out) {
  DrdaResultSetRequest* rs = activeResultSet;
  Db2CatalogCell cells[kMaxQueryColumns];
  uint16_t count = 0;
  if (rs) {
    const ZUSIZE_T n = rs->columns.getCount();
    // Capped at the size of the cells array, so further columns in the result set are ignored.
    count = static_cast<uint16_t>(n < kMaxQueryColumns ? n : kMaxQueryColumns);
    for (uint16_t i = 0; i < count; i++) readCell(static_cast<const DrdaDescriptor*>(rs->columns.at(i)), &cells[i]);
  }
  Db2CatalogRowContext x;
  x.connection = db2;
  x.kind = static_cast<DataDictionaryType>(catalogResultKind());
  if (x.kind == DD_TABLES && catalogInfo) x.listKind = static_cast<BaseTablesInfo*>(catalogInfo)->listKind;
  // The position follows the count of delivered rows and is 1 while that count is still 0.
  x.keyPosition = rowsDelivered ? rowsDelivered : 1;
  Db2CatalogValue v;
  if (db2CatalogValue(x, cells, count, column, &v)) {
    addOdbcError(DB2_ERR_GENERAL);
    return 1;
  }
  switch (v.kind) {
    case Db2CatalogValue::Null:
      return out->setNull(cType == SQL_C_WCHAR ? 2 : 1);
    case Db2CatalogValue::Number: {
      const BaseResultColInfo* table = nullptr;
      db2CatalogResultColumns(x.kind, &table);
      // Columns count from 1, the table from 0. A number in a column declared SQL_SMALLINT is
      // narrowed to two bytes so that it is converted from the type the result announces; other
      // numbers go as four bytes.
      if (table && table[column - 1].sqlType == SQL_SMALLINT) {
        const int16_t n = static_cast<int16_t>(v.number);
        return ::convertInternalToC(this, column, cType, out, &n, 2, INTERNAL_SSHORT, 0);
      }
      const int32_t n = v.number;
      return ::convertInternalToC(this, column, cType, out, &n, 4, INTERNAL_SLONG, 0);
    }
    default: {
      // Text from a UTF-8 column is converted as INTERNAL_UTF8 only if the server's
      // serverSbcsCcsid is not 1208; otherwise it goes as INTERNAL_CHAR like the rest.
      const bool foreign = v.foreignText && communication->serverSbcsCcsid != 1208;
      const InternalType type = foreign ? INTERNAL_UTF8 : INTERNAL_CHAR;
      const uint16_t unicodeTypes = cType == SQL_C_WCHAR || foreign ? 1 : 0;
      static const unsigned char kEmpty[1] = {0};
      // A value without text is passed as a valid pointer to an empty buffer instead of null, so
      // it is not delivered through the null case above.
      return ::convertInternalToC(this, column, cType, out, v.text ? v.text : kEmpty, static_cast<long>(v.length),
                                  type, unicodeTypes);
    }
  }
}
