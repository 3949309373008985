// Preparation of a DB2 statement: the local decisions on the application's
// text (length, rewrites, query or call or batch, package letters), the
// prepare and describe on the server, and the result columns in the IRD.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "basesql.h"
#include "db2scan.h"
#include "db2statement.h"
#include "drdadescriptor.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zumemory.h"

namespace {
// Compared in two places: at this server level tabs and newlines are stripped before the prepare,
// and inserts, updates and deletes do not become immediate candidates.
const uint16_t kServerLevelLuw7 = 135;

// The caller owns the result and releases it with ramFree. An empty string still gives a one-byte
// buffer, so null means only that the allocation failed, and the memory error is then already
// recorded.
char* copyText(const std::string& s) {
  char* out = static_cast<char*>(ramMalloc(s.size() + 1));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return out;
}

// The old name is freed before the new one is built, so text must not point into the field being
// replaced. After a failed allocation the field is left null.
int replaceName(BaseTextTraits::Unit** field, const char* text) {
  ramFree(*field);
  *field = nullptr;
  const size_t n = strlen(text);
  auto* out = static_cast<BaseTextTraits::Unit*>(ramMalloc((n + 1) * sizeof(BaseTextTraits::Unit)));
  if (!out) {
    ramAddMemoryError();
    return 1;
  }
  // Each byte becomes one unit with no code page conversion. The unsigned cast keeps a byte such
  // as 0xE9 from being sign-extended, and running to i == n copies the terminator too.
  for (size_t i = 0; i <= n; i++) out[i] = static_cast<unsigned char>(text[i]);
  *field = out;
  return 0;
}

// The encoded state is dropped only when the letter changes, so setting the same letter again, as
// repeated calls to setLetters do, costs nothing.
void setLetter(DrdaStatementRequest* r, char letter) {
  if (r->packageName.sectionKind != letter) r->packageName.encoded = 0;
  r->packageName.sectionKind = letter;
}

// The walk of the request's reply through its own handlers.
int walk(DrdaStatementRequest* r) {
  // Callers hold a base pointer, so the run-time type selects the execute request's own handler; a
  // query request falls through to the call below.
  if (auto* e = dynamic_cast<DrdaExecuteStatementRequest*>(r)) return e->processReply();
  return r->processReply();
}

bool isIseries(const DrdaCommunication& c) { return c.serverClass == DRDA_CLASS_ISERIES; }
}  // namespace

// The low bit of a DB2 type carries nullability and is masked off, so 448 and 449 share a case.
// Products are capped at 4294967295: a CLOB of 2147483647 with maxBytes 3 would give 6442450941
// and returns the cap instead.
SQLLEN db2OctetLength(uint16_t db2Type, uint32_t length, int64_t lobLength, const Db2OctetRules& rules) {
  const int64_t cap = 0xFFFFFFFFll;
  auto capped = [&](int64_t n, int64_t by) -> SQLLEN {
    const int64_t v = n * by;
    return static_cast<SQLLEN>(v > cap ? cap : v);
  };
  // Growth is counted only when the text is converted and the target can need several bytes. With
  // maxBytes 3, a converted VARCHAR(20) gives 60; unconverted it stays 20.
  const bool converts = rules.converted && rules.maxBytes > 1;
  switch (db2Type & ~1u) {
    case 408:  // CLOB
      return converts ? capped(lobLength, rules.maxBytes) : static_cast<SQLLEN>(lobLength);
    case 412:  // DBCLOB
      // The length counts double-byte characters, so the factor is at least 2. Either option
      // raises it to 3, but only on a UTF-8 connection: 1000 characters give 3000 there and 2000
      // elsewhere.
      if (rules.octetSizeCalculation) return capped(lobLength, rules.utf8Connection ? 3 : 2);
      return capped(lobLength, rules.returnUtf8OctetLength && rules.utf8Connection ? 3 : 2);
    case 448:
    case 452:
    case 456:
      return converts ? capped(length, rules.maxBytes) : static_cast<SQLLEN>(length);
    case 464:
    case 468:
    case 472:
      // Same factors as for DBCLOB, with both options folded into one test: GRAPHIC(10) gives 30
      // with an option on and UTF-8, else 20.
      return capped(length,
                    (rules.octetSizeCalculation || rules.returnUtf8OctetLength) && rules.utf8Connection ? 3 : 2);
    case 904:
    case 908:
    case 910:
    case 912:
      return static_cast<SQLLEN>(length);
    case 988:  // XML
      if (rules.xmlAsText)
        return rules.octetSizeCalculation ? capped(lobLength, rules.utf8Connection ? 3 : 2)
                                          : static_cast<SQLLEN>(lobLength);
      return static_cast<SQLLEN>(lobLength);
    case 404:  // BLOB
      return static_cast<SQLLEN>(lobLength);
    // Types without a character or byte length, such as numbers and dates, report 0.
    default:
      return 0;
  }
}

// The new copy is complete before the old one is freed, so text may point into the current
// sqlTextCopy, and a failed allocation leaves the old text and length intact. A length of 0 is
// accepted even with a null pointer, because memcpy is then skipped.
int DB2Statement::replaceSqlText(const unsigned char* text, uint32_t length) {
  auto* copy = static_cast<unsigned char*>(ramMalloc(length + 1));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  if (length) memcpy(copy, text, length);
  copy[length] = 0;
  ramFree(sqlTextCopy);
  sqlTextCopy = copy;
  sqlTextLength = length;
  return 0;
}

// Only the query request follows the with-hold setting; the execute request gets 'A' either way.
void DB2Statement::setLetters() {
  setLetter(&queryRequest, communication->withHold ? 'B' : 'A');
  setLetter(&executeRequest, 'A');
}

// Returns 0 on success and 1 on failure. The work is local: the statement reaches the server in
// calcNumResultCols. The catch is needed because the scanners called here and in prepareText use
// std::string and std::vector, which can throw.
int DB2Statement::prepareCompile(BaseSqlString* sql) {
  if (communication->serverClass == DRDA_CLASS_ZOS && communication->serverVersion > 8)
    return prepareCompileMVS9(sql);
  try {
    DrdaCommunication& c = *communication;
    // The copy comes first because the steps below edit the text in place.
    if (sql->makeCopy()) return 1;
    if (resultDescribed) setToAllocatedState(0);
    // The whole text is replaced by its stripped form, and only if it holds a tab or newline. The
    // length test that follows therefore measures the stripped text.
    if (c.serverLevel == kServerLevelLuw7 && (memchr(sql->data, '\t', sql->length) || memchr(sql->data, '\n', sql->length))) {
      const std::string stripped = db2StripTabs(sql->data, static_cast<uint32_t>(sql->length));
      if (sql->changeBytes(0, sql->length, reinterpret_cast<const unsigned char*>(stripped.data()), stripped.size()))
        return 1;
    }
    const uint64_t n = sql->length;
    // The limit depends on sqlamLevel, and a text of exactly the limit still passes.
    if (n > (c.sqlamLevel <= 6 ? DB2_TEXT_MAX_SQLAM6 : DB2_TEXT_MAX)) {
      *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_STATEMENT_TOO_LONG) << static_cast<uint32_t>(n);
      return 1;
    }
    return prepareText(sql, false);
  } catch (const std::bad_alloc&) {
    ramAddMemoryError();
    return 1;
  }
}

// The variant for z/OS above version 8. It leaves tabs and newlines alone, and the true it passes
// on makes prepareText skip the FROM capture and the immediate candidate decision.
int DB2Statement::prepareCompileMVS9(BaseSqlString* sql) {
  try {
    DrdaCommunication& c = *communication;
    if (sql->makeCopy()) return 1;
    if (resultDescribed) setToAllocatedState(0);
    if (c.sqlamLevel > 6 && sql->length > DB2_TEXT_MAX) {
      *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_STATEMENT_TOO_LONG) << static_cast<uint32_t>(sql->length);
      return 1;
    }
    return prepareText(sql, true);
  } catch (const std::bad_alloc&) {
    ramAddMemoryError();
    return 1;
  }
}

// Shared tail of both compile paths. The order matters: conversion to the server's code page, then
// the batch split, then the CREATE TABLE addition, then the stored copy that the CALL and cast
// scans read. A batch leaves early and handles these steps per element.
int DB2Statement::prepareText(BaseSqlString* sql, bool mvs9) {
  DrdaCommunication& c = *communication;
  if (connection->toDataSource(SQL_CHAR, sql->data, static_cast<uint32_t>(sql->length))) return 1;
  // Read after the conversion, which can change the number of bytes.
  const uint32_t length = static_cast<uint32_t>(sql->length);
  int noun = 0;
  const int v = db2VerbOf(sql->data, length, &noun);
  // The escape scan's separator decides, unless the application turned
  // scanning off.
  batchMode = db2->batchSupport && ((options.flags & BaseStmtOptions::NoScan)
                                        ? db2IsBatchSql(sql->data, length)
                                        : connection->hasStatementSeparator(sql->data, length));
  // The body of such a CREATE, a trigger or procedure for instance, can contain separators of its
  // own, and so can an XQuery. Splitting there would cut one statement into fragments.
  if ((v == ZU_VERB_XQUERY && c.sqlamLevel > 7) || (v == ZU_VERB_CREATE && noun == ZU_NOUN_OTHER)) batchMode = 0;
  if (batchMode) {
    // A batch has no single verb; prepareCompileBatches finds one for each element.
    verb = ZU_VERB_OTHER;
    if (setupBatches(sql)) return 1;
    return prepareCompileBatches();
  }
  if (v == ZU_VERB_CREATE && noun == ZU_NOUN_TABLE && db2->addToCreateTable && *db2->addToCreateTable &&
      db2AddsToCreateTable(sql->data, length)) {
    // The blank keeps the addition from merging with the last word. From here on the local length
    // is out of date, so later code must read sql->length.
    if (sql->concat(static_cast<unsigned char>(' ')) ||
        sql->concat(reinterpret_cast<const unsigned char*>(db2->addToCreateTable)))
      return 1;
  }
  immediateCandidate = 0;
  isQuery = v == ZU_VERB_SELECT || (v == ZU_VERB_XQUERY && c.sqlamLevel > 7);
  if (!mvs9) {
    // The captured names serve describeColumn later: the table name when the server sends none,
    // the schema whenever it is set. FROM HR.EMP gives count 2, schema HR and table EMP; FROM EMP
    // gives count 1 and leaves the schema null.
    if (v == ZU_VERB_SELECT && db2->parseForTable) {
      std::string first, second;
      int count = 0;
      db2CaptureFrom(sql->data, static_cast<uint32_t>(sql->length), &first, &second, &count);
      if (count) {
        ramFree(tableName);
        ramFree(schemaName);
        tableName = schemaName = nullptr;
        if (!(tableName = copyText(count == 2 ? second : first))) return 1;
        if (count == 2 && !(schemaName = copyText(first))) return 1;
      }
    }
    if ((v == ZU_VERB_INSERT || v == ZU_VERB_UPDATE || v == ZU_VERB_DELETE) && c.serverClass != DRDA_CLASS_ZOS &&
        c.serverLevel != kServerLevelLuw7)
      immediateCandidate = 1;
  }
  // This copy is what prepareOnServer sends, so every rewrite of the text has to be done before
  // this line.
  if (replaceSqlText(sql->data, static_cast<uint32_t>(sql->length))) return 1;
  const bool call = db2ContainsCall(sqlTextCopy, sqlTextLength) != 0;
  if (call) scanProcedureCall = 1;
  // Done even when cast scanning is off, so that entries from a previous text do not survive.
  clearCastParams();
  if (db2->scanForCast) {
    castParamCount = static_cast<uint32_t>(db2HasCastParam(sqlTextCopy, sqlTextLength));
    if (castParamCount && describeCastParams(sql)) return 1;
  }
  if (call) {
    executeRequest.isCall = 1;
    // With procedure result sets a CALL is prepared like other statements. Without them it needs
    // the letter 'C' and its procedure name, and calcNumResultCols later reports zero columns
    // without asking the server.
    if (c.procedureResultSets) {
      if (!mvs9) setLetter(&executeRequest, 'A');
    } else {
      setLetter(&executeRequest, 'C');
      // An unqualified name on iSeries goes to the alternate ID, else the
      // collection.
      const char* prefix = nullptr;
      if (isIseries(c)) prefix = db2->alternateId && *db2->alternateId ? db2->alternateId : c.collection ? c.collection : "";
      const std::string name = db2ExtractProcName(sqlTextCopy, sqlTextLength, prefix);
      // The statement and the request each free their own name, so they cannot share a buffer.
      // Both copies exist before either old name is freed, which keeps the old pair valid when
      // memory runs out.
      char* mine = copyText(name);
      char* theirs = mine ? copyText(name) : nullptr;
      if (!theirs) {
        ramFree(mine);
        return 1;
      }
      ramFree(procName);
      procName = mine;
      ramFree(executeRequest.procedureName);
      executeRequest.procedureName = theirs;
      if (db2CallHasLiterals(sqlTextCopy, sqlTextLength, mvs9)) stmtFlags |= EmulateLiteralProc;
    }
  } else {
    setLetters();
  }
  return 0;
}

// Builds one entry per parameter marker, so castParams[0] belongs to the first marker. A negative
// type for any marker fails the whole prepare.
int DB2Statement::describeCastParams(BaseSqlString* sql) {
  const std::vector<uint32_t> markers = db2MarkerOffsets(sql->data, static_cast<uint32_t>(sql->length));
  castParams.assign(markers.size(), CastParam());
  for (size_t i = 0; i < markers.size(); i++) {
    uint32_t n = 0;
    const int type = db2CastTypeAfter(sql->data, static_cast<uint32_t>(sql->length), markers[i], &n);
    if (type < 0) {
      addOdbcError(DB2_ERR_GENERAL);
      return 1;
    }
    castParams[i].db2Type = static_cast<uint16_t>(type);
    castParams[i].length = n;
  }
  return 0;
}

// Replaces the old element list with one element per piece, in text order. The elements own copies
// of their text, so the caller's string may go away afterwards.
int DB2Statement::setupBatches(ZuString* text) {
  batchErrorsPerElement = communication->atomicChain ? 1 : 0;
  queryRequest.replyState = executeRequest.replyState = 2;
  deleteBatches(&batch);
  const std::vector<Db2BatchPiece> pieces = db2SplitBatch(text->data, static_cast<uint32_t>(text->length));
  BatchStmt** tail = &batch;
  for (const Db2BatchPiece& p : pieces) {
    auto* e = new (std::nothrow) BatchStmt(connection);
    auto* bytes = static_cast<unsigned char*>(ramMalloc(p.length + 1));
    // One of the two allocations may have succeeded, so both are released. Elements already linked
    // stay in batch, where the next deleteBatches finds them.
    if (!e || !bytes) {
      delete e;
      ramFree(bytes);
      ramAddMemoryError();
      return 1;
    }
    if (p.length) memcpy(bytes, text->data + p.start, p.length);
    bytes[p.length] = 0;
    e->text = bytes;
    e->textLength = p.length;
    e->firstParam = p.firstParam;
    e->lastParam = p.lastParam;
    // A firstParam of 0 marks a piece without parameters, and its number then starts at 1. A piece
    // whose parameters begin at 3 keeps 3.
    e->firstParamNumber = p.firstParam ? p.firstParam : 1;
    *tail = e;
    // tail now addresses the link inside the element just added, so the next piece is appended
    // without walking the list.
    tail = reinterpret_cast<BatchStmt**>(&e->next);
  }
  currentBatch = batch;
  return 0;
}

// The elements are collected before any is deleted, so no next link is read from freed memory.
// They go last to first, and the caller's head is set to null.
void DB2Statement::deleteBatches(BatchStmt** list) {
  std::vector<BatchStmt*> all;
  for (BatchStmt* e = *list; e; e = e->nextStmt()) all.push_back(e);
  for (auto it = all.rbegin(); it != all.rend(); ++it) delete *it;
  *list = nullptr;
}

// Gives each element its final text and its own request, a query request for SELECT and an execute
// request otherwise. A single SELECT clears batchErrorsPerElement for the whole batch, which
// changes how calcBatchNumResultCols collects errors.
int DB2Statement::prepareCompileBatches() {
  DrdaCommunication& c = *communication;
  for (BatchStmt* e = batch; e; e = e->nextStmt()) {
    if (c.sqlamLevel <= 6 && e->textLength >= DB2_TEXT_MAX_SQLAM6 + 1) {
      *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_STATEMENT_TOO_LONG) << e->textLength;
      return 1;
    }
    BaseSqlString element(e->text, static_cast<SQLINTEGER>(e->textLength));
    // Detaches element from e->text, which is freed further down while element is still in use for
    // the cast parameters.
    if (element.makeCopy()) return 1;
    int noun = 0;
    const int v = db2VerbOf(element.data, static_cast<uint32_t>(element.length), &noun);
    if (v == ZU_VERB_CREATE && noun == ZU_NOUN_TABLE && db2->addToCreateTable && *db2->addToCreateTable &&
        db2AddsToCreateTable(element.data, static_cast<uint32_t>(element.length))) {
      if (element.concat(static_cast<unsigned char>(' ')) ||
          element.concat(reinterpret_cast<const unsigned char*>(db2->addToCreateTable)))
        return 1;
    }
    DrdaStatementRequest* r;
    if (v == ZU_VERB_SELECT) {
      e->isQuery = 1;
      batchHasQuery = 1;
      batchErrorsPerElement = 0;
      r = new DrdaQueryStatementRequest(&c, &replyBuffer, &requestBuffer);
    } else {
      r = new DrdaExecuteStatementRequest(&c, &replyBuffer, &requestBuffer);
    }
    if (!r) {
      ramAddMemoryError();
      return 1;
    }
    delete e->request;
    e->request = r;
    r->replyState = 2;
    r->owner = this;
    auto* bytes = static_cast<unsigned char*>(ramMalloc(element.length + 1));
    if (!bytes) {
      ramAddMemoryError();
      return 1;
    }
    memcpy(bytes, element.data, element.length);
    bytes[element.length] = 0;
    // The element's text is replaced because the CREATE TABLE addition may have made it longer.
    ramFree(e->text);
    e->text = bytes;
    e->textLength = static_cast<uint32_t>(element.length);
    // One CALL anywhere in the batch fails the whole prepare.
    if (db2ContainsCall(e->text, e->textLength)) {
      addOdbcError(DB2_ERR_GENERAL, DB2_MSG_CALL_IN_BATCH);
      return 1;
    }
    e->countsRows = v == ZU_VERB_INSERT || v == ZU_VERB_UPDATE || v == ZU_VERB_DELETE || v == ZU_VERB_SELECT;
    if (db2HasCastParam(e->text, e->textLength) && describeCastParams(&element)) return 1;
    // Unlike setLetters, with hold gives 'B' to execute requests here too.
    setLetter(r, c.withHold ? 'B' : 'A');
  }
  return 0;
}

// Each step runs only if the one before succeeded: write, send, read the reply. With
// separateDescribe a second round trip fetches the description. sqlTextCopy must be set
// beforehand.
int DB2Statement::prepareOnServer(DrdaStatementRequest* r, int separateDescribe) {
  if (r->writePRPSQLSTT(reinterpret_cast<const char*>(sqlTextCopy), sqlTextLength, 1, 1, 0) || r->submitRequest() ||
      walk(r))
    return 1;
  if (separateDescribe && (r->writeDSCSQLSTT(0) || r->submitRequest() || walk(r))) return 1;
  return 0;
}

// Prepares and describes on the server once; later calls return at once until resultDescribed is
// cleared, as the reprepare does. The order is to secure the text, set the letters, prepare in the
// query or execute request, and fill the IRD from that request's result set.
int DB2Statement::calcNumResultCols() {
  if (resultDescribed) return 0;
  if (batchMode) return calcBatchNumResultCols();
  DrdaCommunication& c = *communication;
  // Such a CALL has no columns to describe, so it is marked as described without a server round
  // trip.
  if (scanProcedureCall && !c.procedureResultSets) {
    resultColumns = 0;
    resultDescribed = 1;
    stmtFlags |= ColumnsDescribed;
    return 0;
  }
  if (!sqlTextCopy && sqlText) {
    // In the form the compile gives the driver's text: UTF-8 on a UTF-8 connection.
    BaseSqlString narrow(connection->narrowType == 3 ? zuCPUTF8 : zuCPLocale);
    if (narrow.copyConstruct(sqlText, this) ||
        replaceSqlText(narrow.data, static_cast<uint32_t>(narrow.length)))
      return 1;
  }
  // With no text at all an empty one is stored, so prepareOnServer has a valid pointer to pass.
  if (!sqlTextCopy && replaceSqlText(reinterpret_cast<const unsigned char*>(""), 0)) return 1;
  setLetters();
  DrdaStatementRequest* r;
  if (isQuery) {
    r = &queryRequest;
    if (prepareOnServer(r, isIseries(c) && (c.serverRelease >= 20 || c.serverVersion >= 6))) return 1;
  } else {
    r = &executeRequest;
    if (prepareOnServer(r, isIseries(c) && (c.serverLevel == 12 || c.serverLevel == 13))) return 1;
    if (!scanProcedureCall && r->resultSets && r->resultSets->columns.getCount()) {
      // The verb did not show a query, the description does: prepared
      // again in the query's section, so that execution opens it.
      isQuery = 1;
      // r is switched as well, so activeResultSet below comes from the second prepare and not from
      // the execute request.
      r = &queryRequest;
      if (prepareOnServer(r, isIseries(c) && (c.serverRelease >= 20 || c.serverVersion >= 6))) return 1;
    }
  }
  activeResultSet = r->resultSets;
  if (describeResultSet()) return 1;
  // The server cannot deliver LOBs here, so the text is rewritten and prepared again, and the
  // columns just described are described anew.
  if (activeResultSet && activeResultSet->hasClobs() && !c.lobCapable && isQuery)
    return reprepareWithClobSubstitution(1);
  return 0;
}

// Fills the IRD from activeResultSet. No result set is a normal outcome and means zero columns. If
// a column fails, resultColumns counts those finished before it: a failure at column 3 leaves 2.
int DB2Statement::describeResultSet() {
  if (batchMode && currentBatch) currentBatch->described = 1;
  resultDescribed = 1;
  stmtFlags |= ColumnsDescribed;
  if (!activeResultSet) {
    resultColumns = 0;
    return 0;
  }
  describedGeneration = activeResultSet->columnsGeneration;
  const uint16_t count = static_cast<uint16_t>(activeResultSet->columns.getCount());
  if (ird->setCount(count)) return 1;
  for (uint16_t n = 1; n <= count; n++) {
    // IRD records are numbered from 1, the result set's columns from 0.
    if (describeColumn(n, static_cast<DrdaDescriptor*>(activeResultSet->columns.at(n - 1)))) {
      resultColumns = static_cast<uint16_t>(n - 1);
      return 1;
    }
  }
  resultColumns = count;
  return 0;
}

// Translates one server column into IRD record n. The type is adjusted first, since the type
// information, precision and octet length are all derived from the adjusted value. The record may
// hold an earlier description, so old values are replaced or cleared.
int DB2Statement::describeColumn(uint16_t n, DrdaDescriptor* d) {
  DrdaCommunication& c = *communication;
  uint16_t type = d->db2Type;
  // The statement's description, where the server sent one, over the
  // layout of the bytes on the wire.
  const uint16_t length = d->described ? d->describedLength : d->length;
  const bool nullable = d->described ? d->describedNullable != 0 : d->nullable != 0;
  // Long VARCHAR is reported as plain VARCHAR unless the connection asks otherwise. Subtracting 8
  // keeps the nullability bit: 457 becomes 449 and 456 becomes 448.
  if (!c.describeVarcharAsLong && (type == 457 || type == 456)) type = static_cast<uint16_t>(type - 8);
  // At these levels a DECIMAL(19,0) is reported as BIGINT, again keeping the low bit: 485 becomes
  // 493.
  if (c.sqlamLevel <= 6 && (type & ~1u) == 484 && d->precision == 19 && d->scale == 0)
    type = static_cast<uint16_t>(492 | (type & 1u));
  // CCSID 65535 marks bytes that are not text, which selects a different type entry.
  const bool bitData = d->ccsid == 65535;
  const BaseTypeInfoW* ti = db2->getTypeInfoFromDB2Type(type, length, bitData ? 1 : 0, 0);
  if (!ti) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_NO_TYPE_FOR_COLUMN) << static_cast<uint32_t>(n);
    return 1;
  }
  auto* r = static_cast<BaseIRDRecord*>(ird->record(n));
  // Only type information the record owns may be deleted. The new pointer is borrowed from db2,
  // hence ownsTypeInfo is set to 0 below.
  if (r->ownsTypeInfo) deleteTypeInfo(r->typeInfo);
  r->typeInfo = const_cast<BaseTypeInfoW*>(ti);
  r->ownsTypeInfo = 0;
  r->searchable = static_cast<int16_t>(ti->searchable);
  // Flags from an earlier description are cleared first, because the code below only ever sets
  // them.
  r->flags &= ~(BaseRecord::FlagUnsigned | BaseRecord::FlagAutoUnique | BaseRecord::FlagCaseSensitive |
                BaseRecord::FlagFixedPrecScale);
  if (baseIsCharacterType(ti->dataType)) r->flags |= BaseRecord::FlagCaseSensitive;
  r->type = ti->dataType;
  r->length = length;
  r->scale = d->scale;
  r->nullable = nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  r->driverValue = d->ccsid;
  Db2OctetRules rules;
  rules.utf8Connection = db2->textCodePageType == 3;
  rules.returnUtf8OctetLength = db2->utf8OctetLength != 0;
  rules.octetSizeCalculation = db2->octetSizeCalculation != 0;
  // Text of another code page than the application's is converted on the
  // way: its bytes there are counted in the application's characters.
  rules.maxBytes = db2->appCodePageMaxBytes;
  rules.converted = rules.octetSizeCalculation && d->ccsid && d->ccsid != IANAToIBM(db2->appCodePage);
  rules.xmlAsText = ti->dataType == -10;
  const int64_t lob = d->lobMaxLength > 0 ? d->lobMaxLength : 0;
  switch (type & ~1u) {
    case 404:
    case 408:
    case 412:
    case 988:
      // The LOB's maximum replaces the 16-bit length set above, which could not hold it.
      r->length = static_cast<SQLLEN>(lob);
      r->precision = 0;
      break;
    case 448:
    case 452:
    case 456:
      r->precision = static_cast<int16_t>(length);
      break;
    case 464:
    case 468:
    case 472:
      break;
    default:
      r->precision = d->precision;
  }
  r->octetLength = db2OctetLength(type, length, lob, rules);
  // An unnamed column gets empty names and is not updatable.
  const bool named = !d->unnamed;
  if (replaceName(&r->name, named ? d->name : "") || replaceName(&r->baseColumnName, named ? d->name : "")) return 1;
  r->nameBorrowed = 0;
  r->updatable = named ? d->updatable : 0;
  // The server's base table name wins, then the name captured from the FROM clause, then an empty
  // one.
  const char* table = d->baseTableName[0] ? d->baseTableName : tableName ? tableName : "";
  if (replaceName(&r->tableName, table)) return 1;
  if (schemaName && replaceName(&r->schemaName, schemaName)) return 1;
  switch (d->drdaType & ~1u) {
    case 0x20:
      r->intervalCode = 1;
      break;
    case 0x22:
      r->intervalCode = 2;
      break;
    case 0x24:
      r->intervalCode = 3;
      break;
    default:
      r->intervalCode = 0;
  }
  // Must follow the assignment of updatable above, which it overrides: a generated column cannot
  // be updated even if it is named.
  if (d->generated || (d->drdaType & ~1u) == 0x1E) {
    r->flags |= BaseRecord::FlagAutoUnique;
    r->updatable = 0;
  }
  const uint8_t t = d->drdaType;
  // Starts from whether the column is named; the tests that follow can only clear it. A column of
  // type 0x17, for example, loses the flag when the connection is not bigintCapable.
  bool flag = named;
  if ((t >= 0x0A && t <= 0x0D) || (t >= 0x18 && t <= 0x1B) || (t >= 0xC6 && t <= 0xCF)) flag = false;
  if ((t & ~1u) == 0x16 && !c.bigintCapable) flag = false;
  if (c.serverClass == DRDA_CLASS_ZOS && (type & ~1u) == 456 && bitData) flag = false;
  if (c.serverClass == DRDA_CLASS_ZOS && c.serverLevel == 71 && (type & ~1u) == 904) flag = false;
  r->driverFlag = flag ? 1 : 0;
  return 0;
}

// Rewrites the stored text for CLOB columns and prepares it in the query request. The rewritten
// text replaces sqlTextCopy, so later prepares use it too. With describe 0 the prepare is only
// written to the request, and sending it is left to the caller.
int DB2Statement::reprepareWithClobSubstitution(int describe) {
  ZuString text;
  if (text.initialize(sqlTextCopy, sqlTextLength, static_cast<zuCPType>(codePageType))) return 1;
  if (queryRequest.fixupSqlForClobs(&text)) return 1;
  if (replaceSqlText(text.data, static_cast<uint32_t>(text.length))) return 1;
  queryRequest.reset();
  setLetters();
  if (queryRequest.writePRPSQLSTT(reinterpret_cast<const char*>(sqlTextCopy), sqlTextLength, 1, describe ? 1 : 0, 0))
    return 1;
  if (!describe) return 0;
  if (queryRequest.submitRequest() || queryRequest.processReply()) return 1;
  activeResultSet = queryRequest.resultSets;
  resultDescribed = 0;
  return describeResultSet();
}

// Writes a prepare and a describe for every element into the shared request buffer and sends them
// in one submit through the head's request. Only the head's result set is described here.
int DB2Statement::calcBatchNumResultCols() {
  BatchStmt* head = batch;
  if (!head) return 0;
  for (BatchStmt* e = head; e; e = e->nextStmt()) {
    // Taken before the element's requests are written, so the reply walk can match replies to this
    // element.
    e->correlationId = requestBuffer.correlationId;
    // The argument tells the describe whether another element follows in the chain; it is false
    // for the last one.
    if (e->request->writePRPSQLSTT(reinterpret_cast<const char*>(e->text), e->textLength, 1, 0, 0) ||
        e->request->writeDSCSQLSTT(e->next != nullptr))
      return 1;
  }
  if (head->request->submitRequest()) return 1;
  const bool perElement = !batchErrorsPerElement;
  currentBatch = head;
  // When batchErrorsPerElement is 0, errors raised during the walk go to the head's list. The
  // redirection must end right after the walk, so that later errors are recorded as usual.
  if (perElement) ZuErrorKeeper::setErrorList(head->errors);
  // The statement walk moves to each element's request by correlation id.
  const int failed = head->request->DrdaStatementRequest::processReply();
  if (perElement) ZuErrorKeeper::giveUpErrorList();
  (void)failed;
  activeResultSet = head->request->resultSets;
  // The walk may have moved currentBatch, and describeResultSet marks whichever element it points
  // to.
  currentBatch = head;
  if (describeResultSet()) return 1;
  return copyBatchErrors(head, 0);
}

// Returns 1 when nothing rules out sending the parameters as an array, else 0. Queries, batches
// and calls are ruled out at once. On iSeries level 15 the parameter types decide, and elsewhere
// the application's length and indicator values.
int DB2Statement::determineParamArray() {
  DrdaCommunication& c = *communication;
  if (isQuery || batchMode || scanProcedureCall) return 0;
  const bool level15 = isIseries(c) && c.serverLevel == 15;
  if (level15) c.singleRowInput = 0;
  const SQLULEN rows = currentAPD && currentAPD->arraySize > 1 ? currentAPD->arraySize : 1;
  for (uint16_t i = 1; i <= parameterMarkers && ipd && i <= ipd->getCount(); i++) {
    const BaseIPDRecord* p = ipd->ipdRecord(i);
    if (level15) {
      // One long parameter is enough to demand single-row input; the flag was reset above so that
      // an earlier statement's answer does not linger.
      if (p->type == SQL_LONGVARCHAR || p->type == SQL_LONGVARBINARY) {
        c.singleRowInput = 1;
        return 0;
      }
      continue;
    }
    // Only long binary parameters of at most 32700 that have an application record are examined
    // for data at execution.
    if (p->type != SQL_LONGVARBINARY || p->length > 32700 || !currentAPD || i > currentAPD->getCount()) continue;
    const BaseAXDRecord* a = currentAPD->axdRecord(i);
    const SQLLEN offset = currentAPD->bindOffsetPtr ? *currentAPD->bindOffsetPtr : 0;
    for (SQLULEN row = 0; row < rows; row++) {
      for (const SQLLEN* base : {a->octetLengthPtr, a->indicatorPtr}) {
        if (!base) continue;
        // bindType 0 means column-wise binding, where the values lie sizeof(SQLLEN) apart.
        // Otherwise bindType is the size of a row: with 64, row 3 is read 192 bytes on.
        const SQLLEN step = static_cast<SQLLEN>(row * (currentAPD->bindType ? currentAPD->bindType : sizeof(SQLLEN)));
        SQLLEN at = 0;
        // Copied with memcpy because a row-wise layout or bind offset may leave the value
        // unaligned.
        memcpy(&at, reinterpret_cast<const char*>(base) + offset + step, sizeof at);
        // Data at execution in any row rules out the array. SQL_LEN_DATA_AT_EXEC(500) is stored as
        // -600 and is caught by the second test, while SQL_NULL_DATA (-1) and SQL_NTS (-3) pass.
        if (at == SQL_DATA_AT_EXEC || at <= SQL_LEN_DATA_AT_EXEC_OFFSET) return 0;
      }
    }
  }
  return 1;
}
