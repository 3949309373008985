// Statement execution: the execute call for one row or a parameter array,
// the first rows with it, the server's answers turned into ODBC results
// (the retries the framework runs again, the array's row statuses), the
// first REF CURSOR result of a call and the row count.
#include <cstdio>
#include <cstring>

#include "baseerr.h"
#include "basecvtc.h"
#include "or8connection.h"
#include "or8fetch.h"
#include "or8getdata.h"
#include "or8lob.h"
#include "or8sqltext.h"
#include "or8statement.h"
#include "ttcnumber.h"
#include "zumemory.h"

namespace {

// ODBC numbers of this file.
const uint16_t kOptionChanged = 9;
// SQL_PARAM_* values of the IPD status array.
const SQLUSMALLINT kParamSuccess = 0, kParamError = 5, kParamUnused = 7, kParamNoDiag = 1;
// Server errors the execution answers itself.
const int32_t kPlsqlCompile = 6550, kNotInsertable = 2031, kCompiledWithErrors = 24344, kNullIntoNotNull = 1927,
              kValueTruncated = 1406;

// The last diagnostic's text holds tag.
bool lastErrorMentions(const char* tag) {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list || !list->getCount()) return false;
  const unsigned short* text = list->errorAt(list->getCount() - 1)->getErrorTextW();
  if (!text) return false;
  const size_t n = strlen(tag);
  for (const unsigned short* p = text; *p; p++) {
    // The text is 16-bit and the tag 8-bit, so they are compared unit by unit. A try near the end
    // of the text stops at its terminating zero, which equals no character of the tag.
    size_t k = 0;
    while (k < n && p[k] == static_cast<unsigned char>(tag[k])) k++;
    if (k == n) return true;
  }
  return false;
}

// Takes the newest record off the list and frees it unless it is static. The execution uses this
// to drop a server error that it answers itself, so the application does not see it.
void removeLastError() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list || !list->isExistingError()) return;
  ZuError* e = list->removeLastError();
  if (e && !e->isStatic()) delete e;
}

}  // namespace

// Answers from the keyset cursor in keyset mode and otherwise from the current one, which is the
// REF CURSOR while a call's result is being read. Without a cursor the count is -1 and the call
// fails.
int Or8Statement::rowCount(SQLLEN* count) {
  const TTCStmt* cursor = keysetMode ? keysetCursor : curCursor;
  if (!cursor) {
    *count = -1;
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  *count = static_cast<SQLLEN>(cursor->rowsProcessed);
  return 0;
}

// Goes back to the text the application wrote: a new parser is built from the saved text, replaces
// the current one, and its text is prepared again.
int Or8Statement::restoreSavedText() {
  auto* p = new Or8Parser;
  if (!p) {
    ramAddMemoryError();
    return 1;
  }
  // The old parser and the saved text are given up only after the new parser has taken the text. A
  // failure here leaves both in place.
  if (p->initialize(savedPrepareText, verb)) {
    delete p;
    return 1;
  }
  delete parser;
  parser = p;
  // The saved text is gone before prepareText runs, so the text handed on is the new parser's own
  // copy. State 0 says that nothing is left to restore.
  delete savedPrepareText;
  savedPrepareText = nullptr;
  savedTextState = 0;
  return prepareText(p->getText()->data, static_cast<uint32_t>(p->getText()->length));
}

// Runs the prepared statement in the mode its cursor type asks for: keyset, static or forward-only
// through executeOnce. Around that it restores a text kept from the last execution and decides
// whether this one's saved text can be restored at once.
int Or8Statement::executePreparedStmt() {
  Or8Connection* c = oraConnection();
  c->sessionTzStale = true;
  if (!curCursor || !parser) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  // A call's result sets and a select list that cannot scroll run
  // forward-only, and say so.
  if ((scanProcedureCall && procArgs && procArgs->refCursorCount) || (stateFlags & StateNoScroll)) {
    // Only a keyset or static cursor type is changed and reported with a warning. The two mode
    // flags are cleared in either case, so the execution below takes the forward-only road.
    if (options.cursorType == SQL_CURSOR_KEYSET_DRIVEN || options.cursorType == SQL_CURSOR_STATIC) {
      options.cursorType = SQL_CURSOR_FORWARD_ONLY;
      addOdbcWarning(kOptionChanged);
    }
    keysetMode = 0;
    staticMode = 0;
  }
  // State 2 was set by an earlier execution whose REF CURSOR result still needed the rewritten
  // text. That result is over once the statement runs again, so the text is restored first.
  if (savedTextState == 2 && savedPrepareText && restoreSavedText()) return 1;
  // Parameters set the keyset query up when the first one is bound.
  if (keysetMode && !getNumParams() && keysetSetUp()) return 1;
  int rc = 0;
  // A keyset execution never goes on to executeOnce. executeStatic gets the flag by address and so
  // decides whether the statement still has to run forward-only.
  bool forwardOnly = true;
  if (keysetMode) {
    forwardOnly = false;
    rc = executeKeyset();
  } else if (staticMode) {
    rc = executeStatic(&forwardOnly);
  }
  if (forwardOnly && !rc) rc = executeOnce();
  // Every exit leaves the statement prepared as the application wrote it;
  // a REF CURSOR result being read keeps the text until it is done.
  if (savedPrepareText) {
    // savedCursor is set only while a REF CURSOR stands in for the call's own cursor. After a
    // failure, or without such a result, the text is restored at once, and rc is still reported
    // afterwards.
    if (!rc && curCursor && savedCursor) {
      savedTextState = 2;
    } else if (restoreSavedText()) {
      return 1;
    }
  }
  if (rc) return 1;
  // An ALTER whose noun lies outside 1 to 4 may have changed the session's time zone, so it is
  // read again, and a failure to read it fails the execution.
  if (verb == ZU_VERB_ALTER && (noun < 1 || noun > 4)) return c->getSessionTimezone();
  return 0;
}

// One execution on the current cursor: the driver's own binds, the execute call (with first rows
// when possible), the server's error sorted into retry, success or failure, then output parameters
// and the fetch state. A return of 0 can also mean that a new preparation was requested through
// retryFromPreparation.
int Or8Statement::executeOnce() {
  Or8Connection* c = oraConnection();
  const uint32_t type = parser->StmtType;
  const bool query = type == ORA_STMT_SELECT || type == ORA_STMT_WITH;
  if (literalBinds.getCount() && bindLiterals()) return 1;
  // reparseInsert may replace the cursor, so it comes before the REF CURSOR and row id binds,
  // which would be lost with the old one. It does nothing when there are literals, so those bound
  // just above stay valid.
  if (reparseInsert() || bindRefCursors() || bindCurrentOfRowId()) return 1;

  // A function called as a procedure: its return value goes into a
  // placeholder the application never sees.
  if ((execFlags & ExecFunctionConfirmed) && scanProcedureCall) {
    // The flag is set by an earlier try that failed with PLS-00221. The return value takes
    // position 1, in front of the call's arguments.
    placeholderIndicator = 0;
    TTCBind* b = nullptr;
    if (myBindParam(1, functionResult, sizeof functionResult, 1, &placeholderIndicator, nullptr, nullptr, &b, nullptr,
                    nullptr))
      return 1;
  }

  const bool refCursorCall = scanProcedureCall && procArgs && procArgs->refCursorCount;
  uint32_t iterations;
  // Without result columns a query runs 0 iterations and anything else one for each parameter set:
  // an INSERT with 3 sets runs 3, with a set size of 0 or 1 it runs 1. A call with REF CURSORs has
  // its column count set to unknown by bindRefCursors, so it takes the other branch and runs once.
  if (resultColumnCount == 0)
    iterations = query ? 0 : (boundParamSetSize > 1 ? boundParamSetSize : 1);
  else
    iterations = refCursorCall ? 1 : 0;

  // First rows with the execute.
  uint32_t firstRows = 0;
  bool wantRows = false;
  // Rows come with the execute only if the option bit is set and there is no parameter array. The
  // columns must have defines before the call, so they are made here when the cursor has none; if
  // the columns are still not known after that, no rows are asked for.
  if ((c->wireProtocolOptimizations & 4) && boundParamSetSize <= 1) {
    if ((stmtFlags & ColumnsDescribed) && resultColumnCount == 0) {
      wantRows = false;
    } else if (curCursor->defineCount) {
      wantRows = true;
    } else {
      if (defineColumns(1)) return 1;
      wantRows = (stmtFlags & ColumnsDescribed) && resultColumnCount && resultColumnCount != ColumnsUnknown;
    }
  }
  // A trip size of 0 counts as one row, as it does in fetchArrayRows.
  if (wantRows) firstRows = fetchRowsPerTrip ? fetchRowsPerTrip : 1;

  const uint32_t commit = static_cast<uint32_t>(verb == ZU_VERB_SELECT ? c->autoCommitSelectOption : c->autoCommitOption);
  const bool oall8 = (c->wireProtocolOptimizations & 16) != 0;
  // A statement not described yet counts as a query. Only a procedure call, or a statement known
  // to have no columns, does not.
  const int isQuery = !scanProcedureCall && !((stmtFlags & ColumnsDescribed) && resultColumnCount == 0);
  int16_t status;
  for (;;) {
    // The count goes in and out through the same variable, so each try starts again from the
    // number of rows wanted.
    uint32_t fetched = firstRows;
    status = oall8 ? curCursor->stmtExecuteOall8(iterations, commit, isQuery, wantRows ? &fetched : nullptr)
                   : curCursor->stmtExecute(iterations, commit, wantRows ? &fetched : nullptr);
    if (status != OR8_RETRY) {
      // A count of 0 coming back means that no rows came with the execute; the first fetch then
      // asks for them.
      if (!wantRows || !fetched) wantRows = false;
      break;
    }
    or8Sleep(c->asyncSleeptime);
  }
  SQLUSMALLINT* statuses = ipd ? ipd->arrayStatusPtr : nullptr;
  if (!status) {
    if (iterations > 1 && statuses)
      for (uint32_t i = 0; i < boundParamSetSize; i++) statuses[i] = kParamSuccess;
  } else {
    // A failed catalog query is reported as success without rows: its error records are removed,
    // its cursor is closed and the result is marked as absent.
    if (prepareKind == PREP_CATALOG && status == -1) {
      // The catalog result stays empty; the failure's records go too.
      if (c->errorHandler)
        c->errorHandler->removeAllErrorRecords();
      if (closeStmt(&curCursor)) {
        c->oracleError();
        return 1;
      }
      execFlags |= ExecNoResultSet;
      return 0;
    }
    const int32_t number = c->oracleError();
    // The server refused to compile the call. PLS-00222 (no such function) shows that the name is
    // a procedure, PLS-00221 (not a procedure) that it is a function. With either bit already set
    // the call has been retried, and the same error is then final.
    if (number == kPlsqlCompile && !(execFlags & (ExecProcedureConfirmed | ExecFunctionConfirmed))) {
      uint8_t bit = 0;
      if (lastErrorMentions("PLS-00222"))
        bit = ExecProcedureConfirmed;
      else if (lastErrorMentions("PLS-00221"))
        bit = ExecFunctionConfirmed;
      if (bit) return retryFromPreparation(bit);
    } else if (number == kNotInsertable && type == ORA_STMT_INSERT && !(execFlags & ExecRetried2031)) {
      // The bit allows one retry only; a second error 2031 falls through to the failure below.
      return retryFromPreparation(ExecRetried2031);
    } else if (number == kCompiledWithErrors) {
      // The statement goes on as executed, but the record stays on the list, unlike that of the
      // two numbers below.
      execFlags &= static_cast<uint8_t>(~(ExecProcedureConfirmed | ExecFunctionConfirmed | ExecRetried2031));
      status = 0;
    } else if (number == kNullIntoNotNull || number == kValueTruncated) {
      removeLastError();
      status = 0;
    }
    if (status) {
      // The count is read as the index of the failing set. With 5 sets and a count of 2, sets 0
      // and 1 are successes, 2 is the error, 3 and 4 are unused, and 3 sets are reported as
      // processed. With a count of 0 the first set is the error and the others are marked as
      // having no diagnostic.
      const uint32_t n = curCursor ? curCursor->rowsProcessed : 0;
      if (iterations > 1 && statuses) {
        for (uint32_t i = 0; i < boundParamSetSize; i++)
          statuses[i] = i < n ? kParamSuccess : i == n ? kParamError : n > 0 ? kParamUnused : kParamNoDiag;
      }
      // The sets processed end with the one that failed.
      if (iterations > 1 && ipd && ipd->rowsProcessedPtr && n < boundParamSetSize) *ipd->rowsProcessedPtr = n + 1;
      // The retry marks belong to one execution. Left set, they would keep the next one from
      // retrying.
      execFlags &= static_cast<uint8_t>(~(ExecProcedureConfirmed | ExecFunctionConfirmed | ExecRetried2031));
      return 1;
    }
  }
  stateFlags |= StateExecuted;

  if (scanProcedureCall && resultColumnCount) {
    if (selectFirstRefCursor()) return 1;
    // Rows that came with the execute belong to the call's own cursor, not to the REF CURSOR just
    // selected.
    wantRows = false;
  }
  if (copyOutputParams()) return 1;
  resetFetchPositions();
  // With this flag off, fetchArrayRows makes a round trip for its first row. It is set again below
  // only when rows have already come.
  stateFlags &= static_cast<uint8_t>(~StateFirstRows);
  execFlags &= static_cast<uint8_t>(~(ExecProcedureConfirmed | ExecFunctionConfirmed | ExecRetried2031));
  // reparseInsert looks at this flag when the statement is executed again.
  if (resultColumnCount == 0) stateFlags |= StateNoResultColumns;
  if (!resultColumnCount || (execFlags & ExecNoResultSet)) return 0;
  if (wantRows) {
    // More rows than were decoded or asked for is a protocol fault. It is checked before the
    // counts are taken over, because the row walk relies on them to stay inside the column
    // buffers.
    if (refuseBatch(curCursor, curCursor->rowsProcessed, firstRows)) return 1;
    rowsFetched = curCursor->rowsProcessed;
    rowsInBatch = rowsFetched;
    // If 10 rows were wanted, 4 came and none are pending, the walk ends after the fourth without
    // another round trip.
    rowsEnded = !(curCursor->flags & TTCStmt::rowsPending);
    if (translateRow()) return 1;
    stateFlags |= StateFirstRows;
    // The batch stands before its first row. The first fetch moves to row 0 without advancing the
    // column pointers, which translateRow has already set to that row.
    batchRow = -1;
    return 0;
  }
  if (defineColumns(0)) {
    // ORA-24338 (statement handle not executed) on a call means that its cursor has no result to
    // describe, so the call ends as one without results. For other statements, or with another
    // error, the failure stands.
    if (!scanProcedureCall || !lastErrorMentions("ORA-24338")) return 1;
    removeLastError();
    execFlags |= ExecNoResultSet;
    return setNoResultsPlaceholder();
  }
  return 0;
}

// Gives up this try and asks for a new preparation. The bit is recorded first, so the same server
// error cannot lead here again. The bindings belong to the closed cursor and are dropped with it.
// The 0 returned is no sign that the statement ran; RePrepareRequested is.
int Or8Statement::retryFromPreparation(uint8_t bit) {
  execFlags |= bit;
  removeLastError();
  if (closeStmt(&curCursor)) {
    oraConnection()->oracleError();
    return 1;
  }
  unbindParams(0);
  stmtFlags |= RePrepareRequested;
  return 0;
}

// Puts the first open REF CURSOR in the place of the call's cursor, which is kept in savedCursor.
// If of C1, C2 and C3 only C1 was not opened, C1 is closed, C2 becomes current, and C3 stays open
// in refCursorBinds.
int Or8Statement::selectFirstRefCursor() {
  savedCursor = curCursor;
  curCursor = nullptr;
  execFlags &= static_cast<uint8_t>(~ExecNoResultSet);
  for (uint16_t i = 0; refCursorBinds && i < refCursorCount; i++) {
    RefCursorBind& b = refCursorBinds[i];
    if ((b.oraType != 102 && b.oraType != 116) || !b.cursor) continue;
    // The server gives a cursor it opened an id above 0.
    b.opened = b.cursor->cursorId > 0 ? 1 : 0;
    if (!curCursor && b.opened) {
      curCursor = b.cursor;
    } else if (!b.opened && closeStmt(&b.cursor)) {
      oraConnection()->oracleError();
      return 1;
    }
  }
  if (curCursor) {
    // The columns known so far are not those of the new cursor, so the records are emptied and the
    // count set to unknown, to have it described.
    if (ird->setCount(0)) return 1;
    stmtFlags &= ~ColumnsDescribed;
    resultColumnCount = ColumnsUnknown;
    return 0;
  }
  // No cursor was opened: the call's own one comes back, and the statement counts as described
  // with no columns and no rows.
  curCursor = savedCursor;
  savedCursor = nullptr;
  execFlags |= ExecNoResultSet;
  resultColumnCount = 0;
  resultColumns = 0;
  stmtFlags |= ColumnsDescribed;
  curCursor->rowsProcessed = 0;
  return 0;
}

// Writes output and input/output parameters to the application, for each set of an array.
// currentRow is moved along because the conversion finds the application's address for the row
// from it. The loops end at the first failure by their conditions, so the row is put back in that
// case too.
int Or8Statement::copyOutputParams() {
  const uint16_t count = ipd ? static_cast<uint16_t>(ipd->getCount()) : 0;
  const uint32_t rows = paramArrayKind && boundParamSetSize > 1 ? boundParamSetSize : 1;
  const SQLULEN savedRow = currentRow;
  int failed = 0;
  for (uint16_t n = 1; n <= count && !failed; n++) {
    Or8IPDRecord* p = ipdRecord(n);
    if (!p || (p->boundParamType != SQL_PARAM_OUTPUT && p->boundParamType != SQL_PARAM_INPUT_OUTPUT)) continue;
    const Or8ParamBindInfo& b = p->bindInfo;
    const auto* base = static_cast<const unsigned char*>(p->dataPtr);
    if (!base) continue;
    // Rows of a parameter lie maxLength bytes apart, as the protocol
    // writes them; the application's side steps by its own binding.
    const uint32_t stride = b.bind ? b.bind->maxLength : b.maxLength;
    for (uint32_t r = 0; r < rows && !failed; r++) {
      // A binding without arrays has a single indicator and length, read for every row.
      const uint32_t k = b.hasArrays() ? r : 0;
      currentRow = savedRow + r;
      if (b.indicators[k] == -1)
        failed = ::convertInternalToC(this, n, nullptr, -1, IT_CHAR);
      else
        failed = outputValue(n, b.oraType, base + static_cast<size_t>(r) * stride, b.lengths[k]);
      if (failed) {
        ZuError* e = ZuErrorKeeper::getLastError();
        // The message takes the parameter number and the row, both counted from 1: with currentRow
        // at 0, a failure at r = 2 names row 3.
        if (e) *e << static_cast<int32_t>(n) << static_cast<int32_t>(savedRow + r + 1);
      }
    }
  }
  currentRow = savedRow;
  return failed;
}

// Turns one server value into an internal type and hands it to the general conversion for
// parameter n. Types without a case, and values refused inside one, reach the error at the end.
int Or8Statement::outputValue(uint16_t n, uint16_t oraType, const unsigned char* value, uint32_t length) {
  auto convert = [&](const void* data, long bytes, InternalType type) {
    return ::convertInternalToC(this, n, data, bytes, type);
  };
  // VARCHAR and VARRAW keep their 2-byte length in front of the value.
  if (oraType == 9 || oraType == 15) value += 2;
  switch (oraType) {
    case 1: case 96: case 9: case 97:
      return convert(value, static_cast<long>(length), IT_CHAR);
    case 23: case 15:
      return convert(value, static_cast<long>(length), IT_BINARY);
    case 2: case 6: {
      uint32_t used = length;
      // A type 6 number carries its length in its first byte: a first byte of 3 means 3 bytes
      // starting at the second. For type 2 the length comes from the caller.
      if (oraType == 6) {
        used = value[0];
        value++;
      }
      InternalDecimal dec = {};
      NumberToDecimal(value, &used, 0, &dec);
      ZuErrorList* list = ZuErrorKeeper::getErrorList();
      // The count before the conversion marks where its own diagnostics start; only those get the
      // parameter number added.
      const ZUSIZE_T before = list ? list->getCount() : 0;
      const int rc = convert(&dec, static_cast<long>(sizeof dec), IT_DECIMAL);
      addNumberedText(before, list, OR8_MSG_PARAMETER_NOTE, n);
      return rc;
    }
    case 3: {
      int32_t v = 0;
      memcpy(&v, value, length < 4 ? length : 4);
      return convert(&v, 4, IT_SLONG);
    }
    case 4: case 101: {
      double d = 0;
      // Four bytes are a float; with any other length 8 bytes are read.
      if (length == 4) {
        float f = 0;
        memcpy(&f, value, 4);
        d = f;
      } else {
        memcpy(&d, value, 8);
      }
      return convert(&d, 8, IT_DOUBLE);
    }
    case 12: case 180: {
      SQL_TIMESTAMP_STRUCT ts = {};
      uint16_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
      uint32_t nanos = 0;
      if (length < 7) break;
      // The two zeros are the time zone offset: an output value is not moved to another zone.
      processTimestamp(value, length, &ts.year, &month, &day, &hour, &minute, &second, &nanos, 0, 0);
      ts.month = month;
      ts.day = day;
      ts.hour = hour;
      ts.minute = minute;
      ts.second = second;
      ts.fraction = nanos;
      return convert(&ts, sizeof ts, IT_TIMESTAMP);
    }
    case 11: case 104: {
      char text[18];
      const int rc = or8RowIdText(value, length, text);
      // Result 2 is an empty row id, delivered as null. Any other failure goes to the error at the
      // end.
      if (rc == 2) return ::convertInternalToC(this, n, nullptr, -1, IT_CHAR);
      if (!rc) return convert(text, 18, IT_CHAR);
      break;
    }
    default:
      break;
  }
  // Long and LOB values and types without a form here.
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

// ---- execution's own binds ----

namespace {

bool placeholderChar(unsigned short c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#';
}

// Only the text is raised to upper case, so name must be given in capitals. Both must end
// together: "v12" matches "V12", but "V1" does not.
bool sameName(const unsigned short* text, ZUSIZE_T length, const char* name) {
  ZUSIZE_T i = 0;
  for (; i < length && name[i]; i++) {
    unsigned short a = text[i];
    if (a >= 'a' && a <= 'z') a = static_cast<unsigned short>(a - 32);
    if (a != static_cast<unsigned char>(name[i])) return false;
  }
  return i == length && !name[i];
}

// The cursor's bind item b when it is still one of the cursor's.
TTCBind* ownBind(TTCStmt* cursor, TTCBind* b) {
  // Only the pointers are compared and b is never read, so it may point to an item of a cursor
  // closed since. Null makes the caller's bind start afresh.
  if (!cursor || !b) return nullptr;
  for (uint32_t i = 0; i < cursor->bindCount; i++)
    if (cursor->bindAt(i) == b) return b;
  return nullptr;
}

}  // namespace

// Finds the 1-based bind position of a named placeholder in the current text, or 0 when it is not
// there. In "P(:V1, :C1, :V1, :V2)" the second :V1 is not counted again, so V2 has position 3.
uint16_t Or8Statement::placeholderPosition(const char* name) const {
  const ZuStringW* text = parser ? parser->getText() : nullptr;
  if (!text) return 0;
  const unsigned short* t = text->data;
  const ZUSIZE_T n = text->length;
  // Names seen so far (where they start and end), each counted once as the
  // server numbers them.
  const uint32_t kKept = 512;
  ZUSIZE_T seen[kKept][2];
  uint32_t kept = 0;
  uint16_t position = 0;
  for (ZUSIZE_T i = 0; i < n; i++) {
    const unsigned short c = t[i];
    // Colons inside literals and quoted names are no placeholders. A doubled quote, as in 'it''s',
    // is read as the end of one literal and the start of the next, with the same effect.
    if (c == '\'' || c == '"') {
      for (i++; i < n && t[i] != c; i++) {
      }
      continue;
    }
    if (c == '-' && i + 1 < n && t[i + 1] == '-') {
      while (i < n && t[i] != 0x0A) i++;
      continue;
    }
    if (c == '/' && i + 1 < n && t[i + 1] == '*') {
      for (i += 2; i + 1 < n && !(t[i] == '*' && t[i + 1] == '/'); i++) {
      }
      // The search stops at the asterisk; this steps onto the slash, and the outer loop moves past
      // it.
      i++;
      continue;
    }
    if (c != ':' || i + 1 >= n || !placeholderChar(t[i + 1])) continue;
    // ":=" is an assignment, not a placeholder.
    const ZUSIZE_T start = i + 1;
    ZUSIZE_T end = start;
    while (end < n && placeholderChar(t[end])) end++;
    bool repeated = false;
    for (uint32_t k = 0; k < kept && !repeated; k++)
      repeated = seen[k][1] - seen[k][0] == end - start &&
                 !memcmp(t + seen[k][0], t + start, (end - start) * sizeof(unsigned short));
    if (!repeated) {
      position++;
      if (sameName(t + start, end - start, name)) return position;
      if (kept < kKept) {
        seen[kept][0] = start;
        seen[kept][1] = end;
        kept++;
      }
    } else if (sameName(t + start, end - start, name)) {
      return 0;
    }
    // The loop's own step then lands on the first character after the name.
    i = end - 1;
  }
  return 0;
}

uint16_t Or8Statement::markerPosition(uint32_t n) const {
  // Without other binds the markers are numbered in order and a counter
  // is enough (and spares a scan of the text for every parameter).
  const bool others = literalBinds.getCount() || (scanProcedureCall && procArgs && procArgs->refCursorCount);
  // 0 tells the caller that no position was looked up and that its own count applies.
  if (!others || !curCursor) return 0;
  char name[16];
  snprintf(name, sizeof name, "V%u", n);
  const uint16_t position = placeholderPosition(name);
  // Once a position comes from the text, the cursor is told to keep the positions it is given.
  if (position) curCursor->keepBindPositions = 1;
  return position;
}

// Binds the literals taken out of the text, numbered after the parameters: with 2 parameters the
// first literal is V3. Long values go through a temporary LOB, the others as bytes. Converted
// bytes, locators and bind items stay in the LiteralBind for the next execution.
int Or8Statement::bindLiterals() {
  Or8Connection* c = oraConnection();
  const TTCConnData* d = c->connData;
  const uint16_t params = static_cast<uint16_t>(getNumParams());
  for (ZUSIZE_T i = 0; i < literalBinds.getCount(); i++) {
    auto* l = static_cast<LiteralBind*>(literalBinds.at(i));
    // The literal's marker may stand before parameters in the text.
    if (const uint16_t at = markerPosition(static_cast<uint32_t>(params + i + 1)))
      l->bindPosition = at;
    else if (!l->bindPosition)
      l->bindPosition = static_cast<uint16_t>(params + i + 1);
    // The first 4 bytes of data, as of converted, are room for the length; the value follows them.
    const unsigned char* text = l->data + 4;
    const bool lob = l->oraType == 112 || l->oraType == 113;
    unsigned char* data;
    uint32_t length;
    if (l->oraType == 113) {
      data = l->converted ? l->converted + 4 : l->data + 4;
      length = l->converted ? l->convertedLength : l->textLength;
    } else if (l->oraType == 112 || l->oraType == 24 || l->oraType == 95) {
      data = l->data + 4;
      length = l->textLength;
    } else {
      // Converted once from UTF-16 into the database's (or national) set.
      if (!l->converted) {
        const bool national = l->charSetForm == 2;
        const int32_t page = d ? (national ? d->ncharCodePage : d->dbCodePage) : 106;
        const uint32_t widest = d && d->dbMaxBytesPerChar > 0 ? static_cast<uint32_t>(d->dbMaxBytesPerChar) : 4;
        // Worst case: 10 bytes of UTF-16 are 5 units, so at 4 bytes each the room is 20, plus 4
        // for the length. The product is made in 64 bits so that the limit is checked before
        // anything is cut to 32.
        const uint64_t room = uint64_t{l->textLength / 2} * widest + 4;
        if (room > 0x7FFFFFFFu) {
          ramAddMemoryError();
          return 1;
        }
        l->converted = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(room)));
        if (!l->converted) {
          ramAddMemoryError();
          return 1;
        }
        uint32_t written = 0;
        int truncated = 0;
        if (convertData(1014, text, l->textLength, page, l->converted + 4, static_cast<uint32_t>(room - 4), &written,
                        &truncated)) {
          // A buffer left here would be taken for a finished conversion by the next execution.
          ramFree(l->converted);
          l->converted = nullptr;
          return 1;
        }
        memcpy(l->converted, &written, 4);
        l->convertedLength = written;
      }
      data = l->converted + 4;
      length = l->convertedLength;
    }
    l->indicator = 0;
    if (lob && !l->locator) {
      l->locator = static_cast<unsigned char*>(ramCalloc(1, kTTCLocatorRoom));
      if (!l->locator) {
        ramAddMemoryError();
        return 1;
      }
    }
    if (!lob) {
      // The bind item is used again only while it belongs to the current cursor, which may have
      // been replaced since the last execution.
      l->serverBind = ownBind(curCursor, l->serverBind);
      if (myBindParam(l->bindPosition, data, length, l->oraType, &l->indicator, nullptr, nullptr, &l->serverBind,
                      nullptr, nullptr))
        return 1;
      continue;
    }
    // The value goes into a temporary LOB of its own in one step.
    const bool national = l->oraType == 112 && l->charSetForm == 2;
    const char form = l->oraType == 113 ? 0 : national ? 2 : 1;
    const uint16_t charSet = l->oraType == 113 ? 1 : !d ? 0 : national ? d->ncharSetId : d->dbCharSetId;
    auto* sink = static_cast<ZuLobSink*>(c->getSink(ZU_SINK_DRIVER));
    if (!sink) return 1;
    if (sink->reset(this, form, charSet, nullptr, l->locator)) {
      c->freeSink(sink, ZU_SINK_DRIVER);
      return 1;
    }
    if (form) {
      // UTF-16 text: the LOB layer converts it to the LOB's form.
      sink->lob->codePage = 1014;
      sink->twoBytesPerChar = 1;
    }
    if (sink->writeData(data, length, 0)) {
      // The temporary LOB already exists when the write fails, so it is released before the sink
      // goes back.
      if (sink->lobFreeTemporary()) c->oracleError();
      c->freeSink(sink, ZU_SINK_DRIVER);
      return 1;
    }
    // The LOB of the last execution is replaced by the sink's. The sink's pointer is cleared
    // before the sink is returned, so that ownership lies with the literal alone.
    delete l->lob;
    l->lob = sink->lob;
    sink->lob = nullptr;
    c->freeSink(sink, ZU_SINK_DRIVER);
    l->serverBind = ownBind(curCursor, l->serverBind);
    if (myBindParam(l->bindPosition, nullptr, kTTCLocatorRoom, l->oraType, &l->indicator, nullptr, nullptr,
                    &l->serverBind, &l->lob, l->locator))
      return 1;
    if (national) l->serverBind->charSetForm = 2;
  }
  return 0;
}

// Opens a cursor for each REF CURSOR argument that has a placeholder in the text and binds it
// there. Entries are kept for all arguments, indexed as in procArgs, and rebuilt when the number
// of arguments changes.
int Or8Statement::bindRefCursors() {
  if (!scanProcedureCall || !procArgs || !procArgs->refCursorCount || !procArgs->args) return 0;
  Or8Connection* c = oraConnection();
  const uint16_t count = static_cast<uint16_t>(procArgs->argCount);
  if (!refCursorBinds || refCursorCount != count) {
    for (uint16_t i = 0; refCursorBinds && i < refCursorCount; i++) closeStmt(&refCursorBinds[i].cursor);
    ramFree(refCursorBinds);
    refCursorBinds = static_cast<RefCursorBind*>(ramCalloc(count ? count : 1, sizeof(RefCursorBind)));
    if (!refCursorBinds) {
      refCursorCount = 0;
      ramAddMemoryError();
      return 1;
    }
    refCursorCount = count;
  }
  // The call's cursor placeholders, in argument order: a function's
  // returned cursor first, then :C1, :C2 ...
  uint32_t numbered = 0;
  for (uint16_t i = 0; i < count; i++) {
    const ProcArgument& a = procArgs->args[i];
    RefCursorBind& b = refCursorBinds[i];
    b.oraType = a.oraType;
    b.opened = 0;
    if (a.oraType != OR8_TYPE_REF_CURSOR && a.oraType != OR8_TYPE_RESULT_CURSOR) continue;
    char name[16];
    // Only cursor arguments are numbered: a function returning a cursor, with a number and two
    // cursors as arguments, gives RC1, C1 and C2.
    if (i == 0 && !a.nameLength)
      snprintf(name, sizeof name, "RC1");
    else
      snprintf(name, sizeof name, "C%u", ++numbered);
    const uint16_t position = placeholderPosition(name);
    if (!position) continue;
    // A cursor left from the last execution is closed before a new one takes its place.
    if (b.cursor && closeStmt(&b.cursor)) {
      c->oracleError();
      return 1;
    }
    if (c->openStmt(&b.cursor)) {
      delete b.cursor;
      b.cursor = nullptr;
      return 1;
    }
    b.indicator = 0;
    b.bind = nullptr;
    if (myBindParam(position, reinterpret_cast<unsigned char*>(b.cursor), 1, a.oraType, &b.indicator, nullptr,
                    nullptr, &b.bind, nullptr, nullptr))
      return 1;
  }
  // The count must not be 0 here: executeOnce takes from it that the call runs once and that a
  // result cursor is to be selected afterwards.
  resultColumnCount = ColumnsUnknown;
  stmtFlags &= ~ColumnsDescribed;
  return 0;
}

// Binds the row id of the other statement's current row for a rewritten WHERE CURRENT OF. The id
// is read again for each execution into the same buffer, so a bind that still belongs to the
// cursor picks up the new row without being made again.
int Or8Statement::bindCurrentOfRowId() {
  if (!(stmtFlags & PositionedRewritten) || !cofcStatement) return 0;
  if (cofcStatement->getRowIdForCurrentRow(cofcRowId)) {
    addOdbcError(BASE_ERR_GENERAL, ORA_MSG_NO_CURSOR);
    return 1;
  }
  if ((cofcRowIdBound & 1) && ownBind(curCursor, cofcBind)) return 0;
  // The row id's marker comes last, after the parameters and the literals.
  const uint16_t position = static_cast<uint16_t>(getNumParams() + literalBinds.getCount() + 1);
  cofcIndicator = 0;
  cofcBind = nullptr;
  if (myBindParam(position, cofcRowId, OR8_ROWID_BYTES, 11, &cofcIndicator, nullptr, nullptr, &cofcBind, nullptr,
                  nullptr))
    return 1;
  cofcRowIdBound |= 1;
  return 0;
}

// An INSERT without parameters or literals that has already run gets a new cursor and is prepared
// again before it runs once more. The flag tested here is set at the end of a successful
// execution, so the first one uses the cursor from the preparation.
int Or8Statement::reparseInsert() {
  if (!parser || parser->StmtType != ORA_STMT_INSERT || getNumParams() || literalBinds.getCount() ||
      !(stateFlags & StateNoResultColumns) || prepareKind == PREP_CATALOG)
    return 0;
  if (closeStmt(&curCursor)) {
    oraConnection()->oracleError();
    return 1;
  }
  if (openCursor()) return 1;
  stateFlags &= static_cast<uint8_t>(~StateNoResultColumns);
  return prepareText(parser->getText()->data, static_cast<uint32_t>(parser->getText()->length));
}
