/*
 * Carries a statement from its text to described result columns and back through its resets.
 * prepareCompileW compiles the text and hands it to curCursor; calcNumResultCols later asks the
 * server for the columns and describeColumn fills one record for each. moreResults walks the REF
 * CURSORs of a procedure by making each in turn curCursor, while savedCursor keeps the statement's
 * own, which the resets put back first. Flag bits such as ColumnsDescribed and StateExecuted tell
 * the steps what is already known, so a step that changes the text or the cursor has to reset
 * them.
 */
#include "or8statement.h"

#include <cstring>

#include "baseenv.h"
#include "baseerr.h"
#include "or8connection.h"
#include "or8timezone.h"
#include "zumemory.h"

const unsigned short kOr8NoResultsName[] = {'N', 'o', ' ', 'R', 'e', 's', 'u', 'l', 't', 's', 0};

namespace {

// The type rows want pointers to non-const units, but these point at literals, so nothing may
// write through them or free them.
unsigned short* text16(const char16_t* t) {
  return const_cast<unsigned short*>(reinterpret_cast<const unsigned short*>(t));
}

// The type rows that exist only for result columns.
BaseTypeInfoW kRowidTypeInfo = {text16(u"ROWID"), 20122, 12, 18, text16(u"'"), text16(u"'"), 0, 0, 3, 0, 0, 0, 0};
BaseTypeInfoW kUnknownTypeInfo = {text16(u"UNKNOWN"), 20121, 0, 0, text16(u"'"), text16(u"'"), 0, 0, 0, 0, 0, 0, 0};
BaseTypeInfoW kXmlTypeInfo = {text16(u"XMLType"), 20132, 0, 0, nullptr, nullptr, 0, 1, 0, 0, 0, 0, 0};

// The largest signed 32-bit value, given as the size of a column without a limit.
const uint32_t kLongSize = 2147483647u;
const uint16_t kOdbcErrUnknownType = 102;

// Judges by the characters of the name alone: COUNT(*) and A+B count as expressions, EMPNO does
// not.
bool isExpressionChar(unsigned short u) {
  return u == '\'' || u == '|' || u == '(' || u == '+' || u == '-' || u == '/' || u == '*';
}

bool isRefCursorType(uint16_t t) { return t == 102 || t == 116; }

// The server's "statement handle not executed" in a diagnostic's text.
bool mentionsNeverExecuted(const unsigned short* t) {
  // Tries the code at each position of the text. The inner comparison stops at the text's NUL,
  // which equals no character of the code, so it does not read past the end.
  static const char kCode[] = "ORA-24338";
  for (ZUSIZE_T p = 0; t && t[p]; p++) {
    size_t q = 0;
    while (kCode[q] && t[p + q] == static_cast<unsigned char>(kCode[q])) q++;
    if (!kCode[q]) return true;
  }
  return false;
}

}  // namespace

// Both lists own what is added to them, so deleteContents frees the records too.
Or8Statement::Or8Statement(Or8Connection* c) : BaseStatement(c) {
  keysetRowIds.flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
  literalBinds.flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
}

Or8Statement::~Or8Statement() {
  releaseLobSink();
  ramFree(keysetText);
  delete savedCallText;
  delete savedPrepareText;
  ramFree(batchBuffer);
  delete procArgs;
  ramFree(keysetRowIdBuf);
  // What setToAllocatedState did not get to (a statement deleted without
  // its reset) goes without a server call.
  delete parser;
  ramFree(refCursorBinds);
  // All three pointers are deleted, so no two may name the same cursor. Code that moves
  // savedCursor back into curCursor therefore clears savedCursor in the same step.
  delete curCursor;
  delete keysetCursor;
  delete savedCursor;
}

Or8Connection* Or8Statement::oraConnection() const { return static_cast<Or8Connection*>(connection); }

int16_t Or8Statement::processStdErrors(int16_t status) { return oraConnection()->processStdErrors(status); }

// A null cursor counts as closed, so the resets can call this without a test.
int Or8Statement::closeStmt(TTCStmt** stmt) {
  if (!*stmt) return 0;
  return oraConnection()->closeStmt(stmt);
}

Or8SqlTextSettings Or8Statement::textSettings() const {
  const Or8Connection* c = oraConnection();
  Or8SqlTextSettings s;
  s.parseSql = c->parseSql;
  s.treatEmptyAsNull = c->treatEmptyAsNull;
  s.keepWhiteSpace = c->keepWhiteSpace;
  s.lockTimeOut = c->lockTimeOut;
  // Without connection data the version is 0, which or8LockTimeOut treats as an old server: a
  // positive lock time-out is then dropped.
  s.serverVersion = c->connData ? c->connData->serverVersion : 0;
  s.autoCommitSelect = static_cast<uint16_t>(c->autoCommitSelectOption);
  return s;
}

// ---- hooks of other steps ----

int Or8Statement::allocIRD(BaseIRD** out) {
  *out = new Or8IRD(connection, this);
  return *out ? 0 : 1;
}

int Or8Statement::allocCofC(BaseCofC** out) {
  *out = new Or8CofC(connection);
  return *out ? 0 : 1;
}

// ---- resets ----

void Or8Statement::releaseLiteralBinds() { literalBinds.deleteContents(); }

// The cached mark goes with the list; left set, it would claim row ids that no longer exist.
void Or8Statement::releaseRowIds() {
  keysetRowIds.deleteContents();
  rowIdsCached = 0;
}

// Ends an execution but keeps the parser, the literal binds and the cursors, so the text can run
// again without a new preparation.
int Or8Statement::setToPreparedState() {
  // Must come before the cancel below, which is meant for the statement's own cursor and not for
  // the REF CURSOR a result walk left in its place.
  if (savedCursor) {
    curCursor = savedCursor;
    savedCursor = nullptr;
  }
  cacheWriteOffset = 0;
  rowCache.tmpTruncate(1);
  if (curCursor && curCursor->oCancel()) {
    oraConnection()->oracleError();
    return 1;
  }
  bindPosition = 0;
  if (keysetCursor && keysetCursor->oCancel()) {
    oraConnection()->oracleError();
    return 1;
  }
  // Parameter buffers of an abandoned data-at-execution phase go.
  const bool odbc2 = connection->env && connection->env->odbc2Behaviour;
  // ODBC 2 behaviour drops the buffers in each state that awaits data, otherwise only the two
  // states named here do.
  if (baseAwaitsData(state) && (odbc2 || state == STMT_NEED_PARAM_DATA || state == STMT_PUT_DATA)) unbindParams(0);
  return 0;
}

// Gives up all that belongs to the statement text. A failed close returns 1 at once, and the steps
// after it are then not done.
int Or8Statement::setToAllocatedState(uint16_t) {
  Or8Connection* c = oraConnection();
  releaseLiteralBinds();
  stateFlags &= static_cast<uint8_t>(~StateLobParam);
  longParamNo = -1;
  ramFree(batchBuffer);
  batchBuffer = nullptr;
  // Dropped together with batchBuffer, and not freed by itself.
  cutCodes = nullptr;
  if (savedCursor) {
    // The statement's own cursor comes back; the REF CURSOR is among the
    // arguments' cursors.
    curCursor = savedCursor;
    savedCursor = nullptr;
  }
  if (procArgs) {
    for (uint16_t i = 0; refCursorBinds && i < refCursorCount; i++) {
      RefCursorBind& b = refCursorBinds[i];
      if (!isRefCursorType(b.oraType) || !b.cursor) continue;
      // An entry that names the current cursor is only cleared here. That cursor is closed once,
      // through curCursor further down, and closeStmt accepts the null.
      if (b.cursor == curCursor) b.cursor = nullptr;
      if (closeStmt(&b.cursor)) {
        c->oracleError();
        return 1;
      }
    }
    delete procArgs;
    procArgs = nullptr;
  }
  stateFlags &= static_cast<uint8_t>(~StateFunction);
  ramFree(refCursorBinds);
  refCursorBinds = nullptr;
  refCursorCount = 0;
  delete parser;
  parser = nullptr;
  delete savedCallText;
  savedCallText = nullptr;
  if (savedPrepareText) savedTextState = 0;
  delete savedPrepareText;
  savedPrepareText = nullptr;
  // The keyset cursor is not tried when closing the first one fails.
  if (closeStmt(&curCursor) || closeStmt(&keysetCursor)) {
    c->oracleError();
    return 1;
  }
  ramFree(keysetRowIdBuf);
  keysetRowIdBuf = nullptr;
  stmtFlags &= ~RowModificationPending;
  // Only bits 0, 1 and 3 outlive the statement text.
  execFlags &= 0x0B;
  stateFlags &= static_cast<uint8_t>(~(StateFirstRows | StateLongColumns | StateNoScroll | StateExecuted));
  cofcRowIdBound &= static_cast<uint8_t>(~1u);
  cofcStatement = nullptr;
  bindPosition = 0;
  keysetMode = 0;
  staticMode = 0;
  cacheRowCount = 0;
  cacheWriteOffset = 0;
  boundParamSetSize = 0;
  if (rowIdsCached) releaseRowIds();
  rowCache.tmpTruncate(1);
  return 0;
}

// ---- options, cancel, parameter arrays ----

int Or8Statement::getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                                SQLINTEGER* stringLength) {
  if (attribute == AttrCleared && value) {
    // Clamps the count to 0 through AttrClearedBytes, so a negative length clears nothing and a
    // short buffer is not overrun. The base class still answers the request afterwards.
    const SQLINTEGER n = bufferLength < 0 ? 0 : bufferLength > AttrClearedBytes ? AttrClearedBytes : bufferLength;
    memset(value, 0, static_cast<size_t>(n));
  }
  return BaseStatement::getStmtOption(attribute, value, bufferLength, stringLength);
}

int Or8Statement::setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) {
  return BaseStatement::setStmtOption(attribute, value, stringLength);
}

void Or8Statement::cancelServerOp() {
  // The running call waits for the answer at most the connection time-out.
  // The session's error records belong to the running call's thread: a
  // failed break is left for that call to find on the wire.
  Or8Connection* c = oraConnection();
  if (c->server) c->server->oBreak(c->requestDeadline(), false);
}

// Reports success whatever became of the break, because the running call is the one that finds
// out.
int Or8Statement::cancelAsyncOp() {
  cancelServerOp();
  return 0;
}

// Decides how parameter sets are sent: -1 is an error, 0 means one row at a time, and 1 or 2 allow
// arrays, with 2 when empty strings count as null.
int Or8Statement::determineParamArray() {
  const Or8Connection* c = oraConnection();
  const uint16_t n = getNumParams();
  if (!n || scanProcedureCall) return 0;
  // A negative longParamNo means the question has not been settled for this text;
  // setToAllocatedState puts it back to -1. Once it is 0 or more, later calls skip the describe.
  if (parser && parser->getObjectName() && parser->getObjectName()[0] && longParamNo < 0) {
    // The describe is asked for only when a literal was bound, a parameter has a long type, or
    // floatingPointParameters is above 1 and a parameter is a float.
    bool describe = literalBinds.getCount() != 0;
    for (uint16_t i = 1; i <= n && !describe; i++) {
      const BaseIPDRecord* r = getParam(i);
      if (!r) continue;
      const int16_t t = r->type;
      describe = t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY ||
                 (c->floatingPointParameters > 1 && (t == SQL_FLOAT || t == SQL_REAL || t == SQL_DOUBLE));
    }
    // Which parameter feeds a LONG or LOB column decides how it binds.
    const int rc = describe ? oraDescribeParam() : 1;
    if (rc < 0) return -1;
    if (rc) {
      // Reached when no describe was needed or it returned a positive code: the statement then
      // counts as having no long parameter.
      longParamNo = 0;
      stateFlags &= static_cast<uint8_t>(~StateLobParam);
    }
  }
  // Long values are bound piece by piece, one row at a time.
  for (uint16_t i = 1; i <= n; i++) {
    const BaseIPDRecord* r = getParam(i);
    if (r && (r->type == SQL_LONGVARCHAR || r->type == SQL_WLONGVARCHAR || r->type == SQL_LONGVARBINARY)) return 0;
  }
  if (!c->paramArray || (stateFlags & StateLobParam) || longParamNo > 0) return 0;
  return c->treatEmptyAsNull ? 2 : 1;
}

// ---- result sets of a procedure ----

int Or8Statement::setNoResultsPlaceholder() {
  // Makes one nullable SQL_DOUBLE column and marks it as described, so that a cursor without
  // columns can still stand as a result set.
  if (ird->setCount(1)) return 1;
  BaseIRDRecord* r = irdRecord(1);
  const ZUSIZE_T units = sizeof kOr8NoResultsName / sizeof kOr8NoResultsName[0];
  auto* name = static_cast<unsigned short*>(ramMalloc(units * sizeof(unsigned short)));
  if (!name) {
    ramAddMemoryError();
    return 1;
  }
  memcpy(name, kOr8NoResultsName, sizeof kOr8NoResultsName);
  // A borrowed name belongs to someone else and must not be freed. The new one is the record's
  // own, hence the cleared mark below.
  if (!r->nameBorrowed) ramFree(r->name);
  r->name = name;
  r->nameBorrowed = 0;
  r->type = SQL_DOUBLE;
  r->nullable = SQL_NULLABLE;
  resultColumnCount = 1;
  resultColumns = 1;
  stmtFlags |= ColumnsDescribed;
  return 0;
}

// Closes the current REF CURSOR and moves to the next one that was opened, closing unopened ones
// on the way. With A current, B unopened and C opened, A and B are closed, C becomes curCursor and
// noMore turns 0.
int Or8Statement::moreResults(uint16_t* noMore) {
  *noMore = 1;
  if (!scanProcedureCall || !procArgs || !procArgs->refCursorCount || !refCursorBinds || !curCursor) return 0;
  uint16_t i = 0;
  while (i < refCursorCount && refCursorBinds[i].cursor != curCursor) i++;
  bool found = false;
  if (i < refCursorCount) {
    if (closeStmt(&refCursorBinds[i].cursor)) {
      oraConnection()->oracleError();
      return 1;
    }
    // The cursor was just closed through its entry in the array, so this second pointer to it must
    // go.
    curCursor = nullptr;
    for (i++; i < refCursorCount && !found; i++) {
      RefCursorBind& b = refCursorBinds[i];
      if (!isRefCursorType(b.oraType) || !b.cursor) continue;
      if (b.opened) {
        curCursor = b.cursor;
        found = true;
      } else if (closeStmt(&b.cursor)) {
        oraConnection()->oracleError();
        return 1;
      }
    }
  }
  if (!found) {
    // The statement's own cursor comes back; without a walk it never left.
    if (savedCursor) {
      curCursor = savedCursor;
      savedCursor = nullptr;
    }
    return 0;
  }
  *noMore = 0;
  // The new cursor has other columns, so what was known about the previous result is taken back
  // before defineColumns describes this one.
  stmtFlags |= MustPrepareAgain;
  stmtFlags &= ~ColumnsDescribed;
  stateFlags &= static_cast<uint8_t>(~StateFirstRows);
  execFlags &= static_cast<uint8_t>(~ExecNoResultSet);
  if (ird->setCount(0)) return 1;
  resultColumnCount = ColumnsUnknown;
  if (defineColumns(0)) {
    // A cursor the procedure never executed has no columns: it stands as
    // one empty result instead of an error.
    ZuErrorList* list = ZuErrorKeeper::getErrorList();
    ZUSIZE_T k = 0;
    while (list && k < list->getCount() && !mentionsNeverExecuted(list->errorAt(k)->getErrorTextW())) k++;
    // Any other failure is a real one and ends the call with its errors in place.
    if (!list || k == list->getCount()) return 1;
    // Removes just this record; other diagnostics of the call stay in the list.
    list->deleteAtIndex(k);
    execFlags |= ExecNoResultSet;
    if (setNoResultsPlaceholder()) return 1;
  }
  resetFetchPositions();
  return 0;
}

// ---- preparation ----

int Or8Statement::driverStandardEntrance() {
  // The query time-out bounds the call's requests and replies, and a
  // time-out sends the break; the connection time-out rules when it ends first.
  Or8Connection* c = oraConnection();
  // Without a server there is no request to put a limit on.
  if (!c->server) return 0;
  // Both values are deadlines, with 0 for none. If the query's is 5000 and the connection's 3000,
  // the connection's rules; when they are equal, the query's does.
  const int64_t query = callDeadlineMs, other = c->requestDeadline();
  if (query && (!other || query <= other))
    c->beginRequest(Or8Connection::WaitQuery, query, static_cast<int64_t>(options.queryTimeout) * 1000);
  else
    c->beginRequest(Or8Connection::WaitConnection, other);
  return 0;
}

int Or8Statement::driverStandardExit() {
  // No deadline outlives its call.
  Or8Connection* c = oraConnection();
  // A deadline of 0 removes the limit.
  if (c->server) c->server->beginRequest(0);
  return 0;
}

// Returns 0 on success. On failure curCursor is null again, so the next preparation tries to open
// it anew.
int Or8Statement::openCursor() {
  if (!oraConnection()->openStmt(&curCursor)) return 0;
  // A cursor that could not be opened was never known to the server.
  delete curCursor;
  curCursor = nullptr;
  return 1;
}

// Hands the text over again for as long as the status policy answers OR8_RETRY; any other outcome
// of a failed attempt ends in 1.
int Or8Statement::prepareText(const unsigned short* text, uint32_t length) {
  for (;;) {
    const int16_t rc = curCursor->stmtPrepare(text, length);
    if (!rc) return 0;
    if (processStdErrors(rc) != OR8_RETRY) return 1;
  }
}

// Returns 1 on each path, so callers can write return prepareFailed(). If a return value had been
// inserted into the call, the parser gets the saved text back first.
int Or8Statement::prepareFailed() {
  if (savedPrepareText && parser) {
    // The parser has to look unused, without its old separator, before initialize runs on it a
    // second time. If that fails, the saved text is kept.
    parser->initialized = 0;
    delete parser->savedSeparator;
    parser->savedSeparator = nullptr;
    if (!parser->initialize(savedPrepareText, static_cast<ZuSqlVerb>(10))) {
      delete savedPrepareText;
      savedPrepareText = nullptr;
      savedTextState = 0;
    }
  }
  return 1;
}

// Builds a new parser and passes the text through or8CompileText, the choices that depend on the
// statement type, and or8FinishText before the cursor sees it. The return value of a function call
// has to be inserted before the finish, and the keyset copy is taken after it, so that it holds
// the final text.
int Or8Statement::prepareCompileW(BaseSqlStringW* sql) {
  Or8Connection* c = oraConnection();
  staticMode = 0;
  keysetMode = 0;
  stateFlags &= static_cast<uint8_t>(~StateNoResultColumns);
  if (sql->makeCopy()) return 1;
  delete parser;
  parser = new Or8Parser;
  if (!parser) {
    ramAddMemoryError();
    return 1;
  }
  delete savedCallText;
  savedCallText = nullptr;
  delete savedPrepareText;
  savedPrepareText = nullptr;
  savedTextState = 0;
  // Literal binds of an earlier text would number this text's markers wrong.
  releaseLiteralBinds();
  // The return value of a call proved a procedure goes from a text with markers.
  const bool dropReturnValue = (execFlags & ExecProcedureConfirmed) && sql->markerOffsets.getCount();
  // The mark serves one preparation; left set, it would also cut the return value from a later
  // text.
  if (dropReturnValue) execFlags &= static_cast<uint8_t>(~ExecProcedureConfirmed);
  // Set again below for a procedure call; an earlier text's call is forgotten.
  scanProcedureCall = 0;
  if (!curCursor && openCursor()) return 1;
  stateFlags &= static_cast<uint8_t>(~StateExecuted);
  const Or8SqlTextSettings settings = textSettings();
  bool dropped = false;
  // A plain return is enough here, as savedPrepareText was cleared above and prepareFailed would
  // have nothing to restore.
  if (or8CompileText(sql, settings, dropReturnValue, parser, &literalBinds, &dropped)) return 1;
  returnValueDropped = dropped ? 1 : 0;
  execFlags |= ExecPrepared;

  bool resultSet = false;
  switch (parser->StmtType) {
    case ORA_STMT_PLSQL:
    case ORA_STMT_EXEC_IMMEDIATE:
      curCursor->flags |= TTCStmt::plsql;
      break;
    case ORA_STMT_SELECT:
    case ORA_STMT_WITH:
      resultColumnCount = ColumnsUnknown;
      if (options.cursorType == SQL_CURSOR_KEYSET_DRIVEN) {
        // Row ids cached for an earlier result do not belong to the rows of this one.
        if (rowIdsCached) releaseRowIds();
        keysetMode = 1;
      } else if (options.cursorType == SQL_CURSOR_STATIC) {
        staticMode = 1;
      }
      resultSet = true;
      break;
    case ORA_STMT_PROC:
      scanProcedureCall = 1;
      if (c->procedureRetResults) {
        delete procArgs;
        procArgs = nullptr;
        // A procedure that cannot be described has no result sets; only
        // the reason goes, warnings stay.
        int has = 0;
        if (procHasResults(&has)) {
          or8DropLastError();
          has = 0;
        }
        if (has) {
          resultSet = true;
          resultColumnCount = ColumnsUnknown;
        }
      }
      if (execFlags & ExecFunctionConfirmed) {
        // The text is kept as it was before insertReturnValue changes it, because prepareFailed
        // needs the earlier form.
        savedPrepareText = new ZuStringW;
        if (!savedPrepareText || savedPrepareText->initialize(parser->getText()->data, parser->getText()->length)) {
          delete savedPrepareText;
          savedPrepareText = nullptr;
          ramAddMemoryError();
          return 1;
        }
        savedTextState = 1;
        if (parser->insertReturnValue()) {
          addOdbcError(BASE_ERR_GENERAL, ORA_MSG_REWRITE_FAILED);
          return prepareFailed();
        }
      }
      curCursor->flags |= TTCStmt::plsql;
      break;
    default:
      break;
  }
  execFlags &= static_cast<uint8_t>(~ExecRetried2031);
  if (or8FinishText(parser, (stmtFlags & ForUpdate) != 0, settings)) return prepareFailed();

  const ZuStringW* text = parser->getText();
  const uint32_t length = static_cast<uint32_t>(text->length);
  // The translation takes a length in bytes, two for each unit.
  if (c->toDataSourceEntry && c->toDataSource(SQL_WCHAR, parser->textCopy->data, length * 2)) return prepareFailed();
  if (c->describeAtPrepare && parser->StmtType == ORA_STMT_SELECT) {
    // The text is prepared and described on this cursor just to bring errors out at prepare time.
    // The cursor is then closed and a new one opened, which gets the same text again below.
    if (prepareText(text->data, length) || calcNumResultCols()) return prepareFailed();
    if (closeStmt(&curCursor)) {
      c->oracleError();
      return prepareFailed();
    }
    if (!curCursor && openCursor()) return prepareFailed();
  }
  // A keyset statement keeps its own NUL-terminated copy of the final text, replacing that of an
  // earlier preparation.
  if (resultSet && keysetMode) {
    ramFree(keysetText);
    keysetText = static_cast<unsigned short*>(ramMalloc((length + 1) * sizeof(unsigned short)));
    if (!keysetText) {
      ramAddMemoryError();
      return prepareFailed();
    }
    if (length) memcpy(keysetText, text->data, length * sizeof(unsigned short));
    keysetText[length] = 0;
  }
  if (prepareText(text->data, length)) return prepareFailed();
  if (!resultSet) {
    // Zero columns marked as described spare a describe for a statement without a result set. The
    // other branch clears the mark, so that the columns are still asked for.
    resultColumns = 0;
    resultColumnCount = 0;
    stmtFlags |= ColumnsDescribed;
    fetchRowsPerTrip = 1;
  } else {
    stmtFlags &= ~ColumnsDescribed;
  }
  return 0;
}

// Copies OR8_ROWID_BYTES bytes, for which out must have room. Returns 1 and leaves out alone when
// there is no keyset or the cursor is not on one of its rows.
int Or8Statement::getRowIdForCurrentRow(unsigned char* out) {
  if (!keysetMode) return 1;
  // Rows count from 1 and the list from 0: row 1 is element 0, and row 0 or one past the count is
  // refused.
  const SQLULEN row = currentRow + rowInRowset;
  if (row < 1 || row > keysetRowIds.getCount()) return 1;
  memcpy(out, static_cast<const RowId*>(keysetRowIds.at(row - 1))->bytes, OR8_ROWID_BYTES);
  return 0;
}

int Or8Statement::replaceCOfCClauseW(BaseStatement* cursorStatement, BaseSqlStringW* sql) {
  auto* cursor = static_cast<Or8Statement*>(cursorStatement);
  unsigned char rowId[OR8_ROWID_BYTES];
  // The row id is fetched here only to learn whether there is one. Without it the base class does
  // the rewrite.
  if (cursor->getRowIdForCurrentRow(rowId)) return BaseStatement::replaceCOfCClauseW(cursorStatement, sql);
  // Must precede the view, which points into sql's characters and would otherwise still refer to
  // the text from before the copy.
  if (sql->makeCopy()) return 1;
  static const char16_t kRowIdClause[] = u" ROWID = :COFC1";
  ZuSubStringW view(sql->data + sql->currentOfPos, sql->currentOfLen);
  // The length leaves out the literal's terminating NUL.
  if (sql->replaceSubString(&view, reinterpret_cast<const unsigned short*>(kRowIdClause),
                            sizeof kRowIdClause / sizeof kRowIdClause[0] - 1))
    return 1;
  // Remembers which statement holds the row, since the new text has just the :COFC1 marker in its
  // place. setToAllocatedState clears it.
  cofcStatement = cursor;
  stmtFlags |= PositionedRewritten;
  return 0;
}

// ---- result column description ----

int Or8Statement::bindPlaceholders(TTCStmt* cursor) {
  // Literals taken out of the text left markers behind too, numbered after the application's, so
  // they need a bind as well.
  const uint16_t n = static_cast<uint16_t>(getNumParams() + literalBinds.getCount());
  for (uint16_t pos = 1; pos <= n; pos++) {
    for (;;) {
      TTCBind* item = nullptr;
      // All positions share one buffer and one indicator, which works because the describe does
      // not look at the values.
      const int16_t rc = cursor->bindByPos(&item, pos, placeholderValue, sizeof placeholderValue, 9,
                                           &placeholderIndicator, nullptr, nullptr);
      if (!rc) break;
      if (rc != OR8_RETRY) {
        oraConnection()->oracleError();
        return 1;
      }
    }
  }
  return 0;
}

// Repeats the describe until it succeeds or fails for good. placeholders tells the caller that
// dummy values are now bound to the cursor and have to be removed again.
int Or8Statement::describeThroughServer(TTCStmt* cursor, bool* placeholders) {
  Or8Connection* c = oraConnection();
  const bool markers = getNumParams() + literalBinds.getCount() > 0;
  for (;;) {
    int32_t status;
    if (c->wireProtocolOptimizations & 16) {
      const int32_t count = cursor->getDescribeCount(0, nullptr, 0);
      // -3 means the answer is not there yet: wait a little and ask again. Other negative counts
      // go through the status policy.
      if (count == -3) {
        or8Sleep(c->asyncSleeptime);
        continue;
      }
      // Through the status policy, so that a read that ended at the
      // time-out is HYT00 and a would-block is repeated.
      status = count < 0 ? processStdErrors(TTC_FAILED) : 0;
      if (status == OR8_RETRY) continue;
    } else {
      status = processStdErrors(cursor->stmtExecute(0, 16, nullptr));
      if (status == OR8_RETRY) continue;
    }
    if (!status) return 0;
    // Tried once only: with placeholders already set, the same error ends the call instead of
    // looping.
    if (status == 1008 && markers && !*placeholders) {
      // Not all variables bound: the describe needs none of their values.
      if (ZuErrorList* list = ZuErrorKeeper::getErrorList()) delete list->removeLastError();
      if (bindPlaceholders(cursor)) return 1;
      *placeholders = true;
      continue;
    }
    return 1;
  }
}

// Finds the number of columns, has describeColumn fill a record for each, and works out how many
// rows a fetch brings. Asks the server only if the cursor does not know its columns and the
// statement has not been executed.
int Or8Statement::calcNumResultCols() {
  Or8Connection* c = oraConnection();
  if (scanPositioned) {
    resultColumns = 0;
    stmtFlags |= ColumnsDescribed;
    return 0;
  }
  TTCStmt* cursor = keysetMode ? keysetCursor : curCursor;
  // Before execution a keyset statement may have no keyset cursor yet; the cursor that was given
  // the text can answer instead.
  if (!cursor && keysetMode && (c->describeAtPrepare || !(stateFlags & StateExecuted))) cursor = curCursor;
  if (!cursor) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  bool placeholders = false;
  int32_t count = cursor->getDescribeCount(1, nullptr, 0);
  if (count <= 0) {
    // The caller wanted only what is already known, so an unknown count is no error and
    // ColumnsDescribed stays as it was.
    if (count == -1 && describeCacheOnly) return 0;
    if (!(stateFlags & StateExecuted)) {
      // A procedure call that has not run has no columns to show, so zero is recorded without
      // asking the server.
      if (scanProcedureCall) {
        resultColumnCount = 0;
        resultColumns = 0;
        stmtFlags |= ColumnsDescribed;
        return 0;
      }
      if (describeThroughServer(cursor, &placeholders)) return 1;
    }
    count = cursor->getDescribeCount(2, nullptr, 0);
    if (count < 0) {
      processStdErrors(TTC_FAILED);
      return 1;
    }
  }
  // describeColumn sets these bits again for the columns that need them, so they must be cleared
  // before the loop.
  stateFlags &= static_cast<uint8_t>(~(StateLongColumns | StateNoScroll));
  // While the statement is still being prepared, only the success of the describe counts, and no
  // column records are filled.
  if (c->describeAtPrepare && state == STMT_ALLOCATED) return 0;
  uint32_t rowBytes = 0;
  for (uint16_t k = 1; k <= static_cast<uint16_t>(count); k++) {
    void* d = nullptr;
    if (cursor->paramGet(&d, k)) {
      c->oracleError();
      return 1;
    }
    if (describeColumn(k, static_cast<TTCDesc*>(d), &rowBytes)) return 1;
  }
  resultColumnCount = static_cast<uint16_t>(count);
  resultColumns = static_cast<uint16_t>(count);
  stmtFlags |= ColumnsDescribed;
  if (count) {
    // An arraySize of 60000 and rows of 100 bytes give 600 rows a trip. A row larger than the
    // array gives 0, which is raised to 1 below, and long columns are fetched one row at a time. A
    // maxRows of 0 sets no limit.
    fetchRowsPerTrip = (stateFlags & StateLongColumns) || !rowBytes ? 1 : c->arraySize / rowBytes;
    if (!fetchRowsPerTrip) fetchRowsPerTrip = 1;
    if (options.maxRows && fetchRowsPerTrip > options.maxRows) fetchRowsPerTrip = options.maxRows;
  }
  // The dummy values must not stay on the cursor, or an execution could run with them.
  if (placeholders && !(stateFlags & StateExecuted)) {
    // The placeholders go with a fresh hand-over of the text.
    const ZuStringW* text = parser ? parser->getText() : nullptr;
    if (text) {
      for (;;) {
        const int16_t rc = cursor->stmtPrepare(text->data, static_cast<uint32_t>(text->length));
        if (!rc) break;
        if (processStdErrors(rc) != OR8_RETRY) return 1;
      }
    }
  }
  return 0;
}

// Fills the record of column k from the server's description and adds the column's share to
// rowBytes: its define length, 2 and the extra of its type. A type 1 column of 20 bytes adds 20 +
// 2 + 2 = 24. The switch sets type, sizes and type row; the fields common to all types are stored
// behind it.
int Or8Statement::describeColumn(uint16_t k, TTCDesc* d, uint32_t* rowBytes) {
  Or8Connection* c = oraConnection();
  const TTCConnData& cd = *c->connData;
  const uint32_t version = cd.serverVersion;
  const bool wide = (c->driverTextEncoding == 2 || c->driverTextEncoding == 3) && !c->enableNcharSupport;
  const uint16_t etwt = c->enableTimestampWithTimeZone ? 1 : 0;
  const TTCServer* sv = c->server;
  // The server's own code page wins when its conversion flag is set; next, an override of -1
  // selects the application's; otherwise the database's is used.
  const int32_t dbCodePage = sv && (sv->conversionFlags & 2) ? sv->codePage
                             : c->codePageOverride == -1 ? c->appCodePage
                                                         : cd.dbCodePage;
  if (allocArrays(k, 1)) return 1;
  Or8IRDRecord* r = irdRecord(k);

  uint16_t type = d->dataType;
  uint8_t form = d->charSetForm;
  uint16_t charSetId = d->charSetId;
  if (form == 2) {
    // On version 8 with equal character sets a national column is handled like an ordinary one.
    // Without enableNcharSupport it becomes type 0, which has no mapping in the switch below.
    if (version >= 80000 && version <= 89999 && cd.dbCharSetId == cd.ncharSetId)
      form = 1;
    else if (c->enableNcharSupport)
      charSetId = cd.ncharSetId;
    else
      type = 0;
  }
  const bool national = form == 2;
  r->oraType = type;
  r->charSetId = charSetId;
  r->charSetForm = form;
  r->nullable = d->nullable ? SQL_NULLABLE : SQL_NO_NULLS;
  r->updatable = SQL_ATTR_READWRITE_UNKNOWN;

  // The name: a select-list expression is not updatable and, unless the
  // application wants names as written, has none; a translated name is
  // kept whole.
  ZUSIZE_T nameLength = d->name && d->nameLength > 0 ? static_cast<ZUSIZE_T>(d->nameLength) : 0;
  auto* name = static_cast<unsigned short*>(ramMalloc((nameLength + 1) * sizeof(unsigned short)));
  if (!name) {
    ramAddMemoryError();
    return 1;
  }
  if (nameLength) memcpy(name, d->name, nameLength * sizeof(unsigned short));
  name[nameLength] = 0;
  const bool translated = c->toDriverEntry != nullptr;
  if (translated && c->toDriver(SQL_WCHAR, name, static_cast<uint32_t>(nameLength * 2))) {
    ramFree(name);
    return 1;
  }
  // For COUNT(*) the bracket makes the column read-only and, unless names are wanted as specified
  // or were translated, empties the name. The first such character settles it.
  for (ZUSIZE_T i = 0; i < nameLength; i++) {
    if (!isExpressionChar(name[i])) continue;
    r->updatable = SQL_ATTR_READONLY;
    if (!c->columnNamesAsSpecified && !translated) nameLength = 0;
    break;
  }
  name[nameLength] = 0;
  // A name already in the record stays, except for a procedure call, where it may come from an
  // earlier result set. Whichever of the two names is not used is freed.
  if (!r->name || !r->name[0] || scanProcedureCall) {
    if (!r->nameBorrowed) ramFree(r->name);
    r->name = name;
    r->nameBorrowed = 0;
  } else {
    ramFree(name);
  }

  // Type-dependent fields; unless a row says otherwise: not case-sensitive,
  // searchable, usable in the framework's own positioned rewrite.
  auto connRow = [&](uint16_t n) -> const BaseTypeInfoW* {
    // The table has its rows one place further on when time zone support is enabled. An index past
    // the end, or no table at all, gives a null row.
    const uint16_t i = static_cast<uint16_t>(n + etwt);
    return c->typeInfoTable && i < c->typeInfoCount ? &c->typeInfoTable[i] : nullptr;
  };
  // Picks a row by server version: up to 89999 the first, up to 100999 the second, above that the
  // third.
  auto band = [&](uint16_t low, uint16_t mid, uint16_t high) {
    return version <= 89999 ? low : version <= 100999 ? mid : high;
  };
  const BaseTypeInfoW* row = nullptr;
  bool caseSensitive = false;
  int16_t searchable = SQL_SEARCHABLE;
  uint8_t rowIdentifying = 1;
  uint32_t extra = 0;
  // A static cursor gets a buffer for long values: with staticCursorLongColBuffLen 1000 it is 3008
  // bytes. Other cursors define them with 0.
  const uint32_t longDefine = staticMode ? c->staticCursorLongColBuffLen * 3 + 8 : 0;
  const int32_t textCodePage = national ? cd.ncharCodePage : dbCodePage;
  // The record may still hold values of an earlier description, so the flag is cleared here and
  // set again at the end if it applies.
  r->flags &= ~BaseRecord::FlagCaseSensitive;
  r->intervalCode = 0;
  // Column size, octet length and define length of one value.
  auto sized = [r](SQLLEN size, SQLLEN octets, uint32_t define) {
    r->length = size;
    r->octetLength = octets;
    r->defineLength = define;
  };
  // The long types: no limit, defined without a buffer unless a static
  // cursor keeps the values; not searchable, not usable as a key.
  auto unlimited = [&](bool longType) {
    sized(kLongSize, kLongSize, longDefine);
    searchable = SQL_PRED_NONE;
    rowIdentifying = 0;
    // A long type makes calcNumResultCols fetch row by row; the others add 160 bytes to the row
    // instead.
    if (longType)
      stateFlags |= StateLongColumns;
    else
      extra = 160;
  };
  switch (type) {
    case 1:
    case 96: {
      const bool varchar = type == 1;
      int32_t maxLength = d->maxLength;
      // A length of 0 would leave no room for a value, so a fixed one takes its place, depending
      // on the version.
      if (varchar && maxLength == 0) maxLength = version > 81699 ? 4 : 128;
      if (national || wide) {
        r->type = varchar ? SQL_WVARCHAR : SQL_WCHAR;
        row = national ? connRow(varchar ? 15 : 14)
                       : connRow(varchar ? band(14, 16, 18) : band(13, 15, 17));
      } else {
        r->type = varchar ? SQL_VARCHAR : SQL_CHAR;
        row = connRow(varchar ? 9 : 6);
      }
      // With characterLengths, a column of 10 characters in 40 bytes has length 10 and octet
      // length 40; without it, both are 40.
      r->length = c->characterLengths ? (d->charLength ? d->charLength : maxLength) : maxLength;
      r->octetLength = maxLength;
      r->defineLength = static_cast<uint16_t>(maxLength);
      r->codePage = textCodePage;
      caseSensitive = true;
      if (varchar) extra = 2;
      break;
    }
    case 2:
      r->oraType = 6;
      extra = 2;
      // Covers numbers with a stated precision or scale, apart from scale -127. The buffer holds
      // two digits to a byte, plus one digit for an odd scale: NUMBER(10,2) gets (10 + 0 + 1) / 2
      // + 3 = 8 bytes.
      if ((d->precision || d->scale) && d->scale != -127) {
        r->type = SQL_NUMERIC;
        row = or8TypeInfoRow8(7);
        // Precision 0 is "not given" (NUMBER(*,s)): room for the longest NUMBER.
        r->defineLength = d->precision ? static_cast<uint32_t>((d->precision + (d->scale & 1) + 1) / 2 + 3) : 22;
        r->precision = d->precision ? d->precision : 38;
        r->scale = d->scale;
      } else if (c->numberAsFloat) {
        r->type = SQL_DOUBLE;
        row = or8TypeInfoRow8(8);
        r->length = 0;
        r->defineLength = 22;
        // An approximate value may not compare equal to the stored one, so it is not used to
        // identify a row.
        rowIdentifying = 0;
      } else {
        r->type = SQL_NUMERIC;
        row = or8TypeInfoRow8(7);
        r->defineLength = 21;
      }
      break;
    case 8:
    case 112:
      r->type = national || wide ? SQL_WLONGVARCHAR : SQL_LONGVARCHAR;
      if (type == 8)
        row = national ? connRow(13) : wide ? connRow(band(12, 14, 16)) : connRow(5);
      else
        row = national ? connRow(13) : wide ? connRow(band(11, 13, 15)) : connRow(4);
      unlimited(type == 8);
      r->codePage = textCodePage;
      caseSensitive = true;
      break;
    case 24:
    case 113:
    case 114:
      r->type = SQL_LONGVARBINARY;
      row = or8TypeInfoRow8(type == 24 ? 1 : type == 113 ? 0 : 2);
      unlimited(type == 24);
      if (type == 114) r->updatable = SQL_ATTR_READONLY;
      break;
    case 11:
    case 104:
      r->type = SQL_VARCHAR;
      row = &kRowidTypeInfo;
      // The text form has 18 characters, and the buffer leaves 2 bytes more.
      sized(18, 18, 20);
      r->codePage = 106;
      r->nullable = SQL_NO_NULLS;
      r->updatable = SQL_ATTR_READONLY;
      extra = 2;
      break;
    case 12:
      r->type = SQL_TYPE_TIMESTAMP;
      r->intervalCode = 3;
      row = or8TypeInfoRow8(10);
      // 19 is the length of a date and time written as yyyy-mm-dd hh:mm:ss.
      r->length = 19;
      r->precision = 19;
      r->defineLength = 7;
      break;
    case 180:
    case 231:
      r->type = SQL_TYPE_TIMESTAMP;
      r->intervalCode = 3;
      row = or8TypeInfoRow8(type == 180 ? 11 : 12);
      // Fraction digits bring a decimal point with them: scale 6 gives 20 + 6 = 26, scale 0 just
      // the 19.
      r->length = d->scale == 0 ? 19 : 20 + d->scale;
      r->precision = static_cast<int16_t>(r->length);
      r->scale = d->scale;
      r->defineLength = 11;
      break;
    case 181:
      // With time zone support the column is a timestamp or, failing that setting, text. Without
      // the support it falls through to the default branch, where no test matches it and it ends
      // as unmapped.
      if (etwt && cd.fetchTswtzAsTimestamp) {
        r->type = SQL_TYPE_TIMESTAMP;
        r->intervalCode = 3;
        row = or8TypeInfoRow8(19);
        r->length = 19;
        r->precision = 19;
        r->scale = 0;
        r->defineLength = 13;
        break;
      }
      if (etwt) {
        r->type = SQL_VARCHAR;
        row = or8TypeInfoRow8(13);
        sized(d->maxLength, d->maxLength, static_cast<uint16_t>(d->maxLength));
        r->codePage = 106;
        r->charSetId = cd.dbCharSetId;
        r->charSetForm = 1;
        caseSensitive = true;
        extra = 2;
        break;
      }
      [[fallthrough]];
    default:
      if (type == 23) {
        r->type = SQL_VARBINARY;
        row = or8TypeInfoRow8(3);
        sized(d->maxLength, d->maxLength, static_cast<uint16_t>(d->maxLength));
        break;
      }
      if (type == 100 || type == 101) {
        r->type = type == 100 ? SQL_REAL : SQL_DOUBLE;
        row = or8TypeInfoRow8(type == 100 ? 17 : 18);
        r->length = 0;
        r->defineLength = type == 100 ? 4 : 8;
        rowIdentifying = 0;
        break;
      }
      if (type == 109) {
        r->type = 0;
        row = &kXmlTypeInfo;
        // There is nothing to define for this type, and StateNoScroll records on the statement
        // that such a column is present.
        sized(0, 0, 0);
        stateFlags |= StateNoScroll;
        searchable = SQL_PRED_NONE;
        rowIdentifying = 0;
        break;
      }
      // A type without a mapping is described only for SQLColumns.
      if (currentFunctionId != SQL_API_SQLCOLUMNS) {
        addOdbcError(kOdbcErrUnknownType);
        return 1;
      }
      r->type = SQL_VARCHAR;
      row = &kUnknownTypeInfo;
      sized(1, 1, 1);
      searchable = SQL_PRED_NONE;
      rowIdentifying = 0;
      if (type == 181) extra = 2;
      break;
  }
  // A row the record owned is deleted before it is replaced. The new one belongs to a shared
  // table, so ownsTypeInfo must be 0 or the next description would delete it.
  if (r->ownsTypeInfo) deleteTypeInfo(r->typeInfo);
  r->typeInfo = const_cast<BaseTypeInfoW*>(row);
  r->ownsTypeInfo = 0;
  if (caseSensitive) r->flags |= BaseRecord::FlagCaseSensitive;
  r->searchable = searchable;
  // A column whose name was emptied cannot be named in a rewritten WHERE clause, so it is not
  // marked as usable there, whatever its type.
  r->driverFlag = nameLength ? rowIdentifying : 0;
  *rowBytes += r->defineLength + 2 + extra;
  return 0;
}
