// The test driver's statements: hooks that answer from the script and
// count their calls, and the driver's allocation and release of a statement.
#include "testdrv.h"

#include <cstring>

#include "baseerr.h"
#include "basesql.h"

TestStatement::TestStatement(BaseConnection* connection) : BaseStatement(connection) {}

int TestStatement::getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                                 SQLINTEGER* stringLength) {
  if (attribute != TD_STMT_SCRIPTED_ATTR)
    return BaseStatement::getStmtOption(attribute, value, bufferLength, stringLength);
  // This function id is neither of the two execute ids, so scriptedWork leaves executionRowCount
  // alone here.
  int failed = scriptedWork(SQL_API_SQLGETSTMTOPTION);
  if (value) *static_cast<SQLULEN*>(value) = 0;
  return failed;
}

SQLRETURN TestStatement::scriptedCall(uint16_t functionId) {
  if (standardEntrance(functionId)) return standardExit(SQL_ERROR);
  // The code as the script read before the work (which may change it).
  const SQLRETURN rc = static_cast<SQLRETURN>(script->rc);
  // The result is dropped: rc alone goes to standardExit, so a script can post errors and still
  // ask for SQL_SUCCESS.
  scriptedWork(functionId);
  return standardExit(rc);
}

int TestStatement::scriptedWork(uint16_t functionId) {
  calls[TS_SCRIPTED]++;
  // A copy, so that the return value below is the one scripted before onWork, whose callback may
  // change the script. rowCount still reads the live script.
  const TestDriverStatement s = *script;
  if (s.verb) verb = static_cast<ZuSqlVerb>(s.verb);
  if (s.noun) noun = static_cast<ZuSqlNoun>(s.noun);
  for (int32_t i = 0; i < s.warnings; i++) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  for (int32_t i = 0; i < s.errors; i++) addOdbcError(BASE_ERR_GENERAL);
  if (functionId == SQL_API_SQLEXECDIRECT || functionId == SQL_API_SQLEXECUTE) {
    SQLLEN n = -1;
    if (rowCount(&n) == 0) executionRowCount = n;
  }
  if (onWork) onWork();
  return s.rc == SQL_ERROR;
}

namespace {
// Records one compile as the script says; 0 when it succeeds.
template <class Text>
int recordCompile(TestStatement* st, const Text* data, ZUSIZE_T length, bool wide) {
  TestDriverStatement* s = st->script;
  // Counts from 0 and includes pending calls. With pendingCompiles 1 and refuseCompiles 1, call 0
  // leaves the statement pending, call 1 clears the flag and fails, and call 2 succeeds.
  int32_t n = s->compileCount++;
  if (wide) s->wideCompiles++;
  if (n < 8) {
    // ASCII is all the tests compare; other units show as '?'.
    char* out = s->compiled[n];
    ZUSIZE_T i = 0;
    for (; i < length && i < sizeof s->compiled[n] - 1; i++) out[i] = data[i] < 0x80 ? static_cast<char>(data[i]) : '?';
    out[i] = 0;
  }
  // Pending returns 0 like success, so only the AsyncPending flag tells the two apart. Tested
  // before refuseCompiles, so a pending call uses up no refusal.
  if (s->pendingCompiles > 0) {
    s->pendingCompiles--;
    st->stmtFlags |= BaseStatement::AsyncPending;
    return 0;
  }
  st->stmtFlags &= ~BaseStatement::AsyncPending;
  testDriverProcFlags(st);
  if (s->refuseCompiles > 0) {
    s->refuseCompiles--;
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return 0;
}
}  // namespace

int TestStatement::prepareCompile(BaseSqlString* sql) { return recordCompile(this, sql->data, sql->length, false); }

int TestStatement::prepareCompileW(BaseSqlStringW* sql) { return recordCompile(this, sql->data, sql->length, true); }

int TestStatement::rowCount(SQLLEN* count) {
  calls[TS_ROW_COUNT]++;
  // rowCounts has 8 entries, hence the last bound. With rowCountScript 2, executions 0 and 1
  // answer rowCounts[0] and rowCounts[1]; execution 2 falls back to rowCount, as a negative index
  // does.
  const bool scripted = executionIndex >= 0 && executionIndex < script->rowCountScript && executionIndex < 8;
  *count = static_cast<SQLLEN>(scripted ? script->rowCounts[executionIndex] : script->rowCount);
  return 0;
}

int TestStatement::scriptedExecution() {
  TestDriverStatement* s = script;
  // Pending calls use up a number too: with pendingExecutes 1 the first call is 0 and the
  // completing call is 1, so bit 1 of the masks and rowCounts[1] apply to it.
  const int32_t n = s->executeCount++;
  if (s->pendingExecutes > 0) {
    s->pendingExecutes--;
    stmtFlags |= AsyncPending;
    return 0;
  }
  stmtFlags &= ~AsyncPending;
  // Set before the failure test, so rowCount answers by this index for a failed execution too.
  executionIndex = n;
  // Shifting a 32-bit value by 32 or more is undefined, so executions from 32 on match no bit and
  // neither warn nor fail by these masks.
  const uint32_t bit = n < 32 ? 1u << n : 0u;
  if (s->warnExecutions & bit) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  if (s->failExecutions & bit) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  resultColumns = static_cast<uint16_t>(s->executeColumns);
  if (resultColumns) {
    if (ird->setCount(resultColumns)) return 1;
    for (uint16_t i = 1; i <= resultColumns; i++)
      static_cast<BaseIRDRecord*>(ird->record(i))->updatable = static_cast<int16_t>(s->columnsUpdatable);
    stmtFlags |= ColumnsDescribed;
  }
  if (openScriptedRows()) return 1;
  // Pending and failed executions return earlier and use up no request.
  if (s->rePrepareRequests > 0) {
    s->rePrepareRequests--;
    stmtFlags |= RePrepareRequested;
  }
  return 0;
}

int TestStatement::determineParamArray() { return script->paramArrayKind; }

// The flag is inverted: 1 means nothing is left. With moreResultsCount 2, three calls set 0, 0 and
// 1.
int TestStatement::moreResults(uint16_t* noMore) {
  script->moreResultsCalls++;
  *noMore = script->moreResultsCount > 0 ? 0 : 1;
  if (script->moreResultsCount > 0) script->moreResultsCount--;
  return 0;
}

int TestStatement::getNumRows(SQLULEN* rows) {
  calls[TS_NUM_ROWS]++;
  *rows = static_cast<SQLULEN>(script->rowCount);
  return 0;
}

int TestStatement::bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) {
  TestDriverStatement* s = script;
  const int32_t n = s->bindCount++;
  if (n < 24) {
    TestDriverStatement::Bind& b = s->binds[n];
    b = TestDriverStatement::Bind{param, static_cast<int32_t>(chunk), static_cast<int64_t>(length), data != nullptr, {}};
    // Only what the value holds: a NULL or a short text is not read past.
    const SQLLEN readable = length >= 0 ? length : length == SQL_NTS ? 1 : 0;
    // Length 3 copies 3 bytes and the rest stay zero from the assignment above. SQL_NTS copies
    // one, since even an empty text has its terminator; other negative lengths copy none.
    if (data) memcpy(b.bytes, data, static_cast<size_t>(readable < 8 ? readable : 8));
  }
  // ODBC numbers parameters from 1, so 0 in bindWarnParam or bindFailParam selects none.
  if (s->bindWarnParam == param) {
    addOdbcWarning(BASE_ERR_GENERAL_WARNING);
    // As the value conversion posts it: numbered already.
    *addOdbcWarning(BASE_ERR_GENERAL_WARNING, 6073) << static_cast<uint32_t>(param);
  }
  if (s->bindFailParam == param) {
    addOdbcError(BASE_ERR_GENERAL);
    return 1;
  }
  return 0;
}

// Takes the driver-query cursors back to -1, so a reused statement keeps no position from its last
// query.
int TestStatement::setToAllocatedState(uint16_t) {
  calls[TS_TO_ALLOCATED]++;
  catalogCursor = -1;
  statisticsCursor = -1;
  specialCursor = -1;
  typeInfoCursor = -1;
  keysCursor = -1;
  columnsCursor = -1;
  procsCursor = -1;
  return 0;
}

int TestStatement::driverStandardEntrance() {
  calls[TS_ENTRY_HOOK]++;
  // Runs before entryResult is read, so the callback can still change the answer.
  if (onEntrance) onEntrance();
  if (script->entryResult) {
    addError(TD_MSG_REFUSED);
    return script->entryResult;
  }
  return 0;
}

int TestStatement::driverStandardExit() {
  calls[TS_EXIT_HOOK]++;
  return script->exitResult;
}

namespace {
SQLRETURN allocWith(BaseConnection* connection, BaseStatement** out, bool scripted) {
  if (!connection || !out) return SQL_INVALID_HANDLE;
  *out = nullptr;
  // Entered on the connection, since no statement exists yet; each return from here on goes
  // through the connection's standardExit.
  if (connection->standardEntrance(BASE_FN_ALLOC_STMT)) return connection->standardExit(SQL_ERROR);
  BaseStatement* s = nullptr;
  if (scripted) {
    s = new ScriptedExecStatement(connection);
    if (!s) return connection->standardExit(SQL_ERROR);
  } else if (connection->allocStatement(&s)) {
    return connection->standardExit(SQL_ERROR);
  }
  if (s->initialize()) {
    // Never handed out: nothing else can reach it.
    delete s;
    return connection->standardExit(SQL_ERROR);
  }
  // Counted only once initialize has succeeded, so a failed allocation does not show. Atomic,
  // because connections on different threads can allocate at once.
  __atomic_add_fetch(&testDriverControl.statement.allocated, 1, __ATOMIC_RELAXED);
  *out = s;
  return connection->standardExit(SQL_SUCCESS);
}
}  // namespace

SQLRETURN testDriverAllocStatement(BaseConnection* connection, BaseStatement** out) {
  return allocWith(connection, out, false);
}

SQLRETURN testDriverAllocScripted(BaseConnection* connection, BaseStatement** out) {
  return allocWith(connection, out, true);
}

SQLRETURN testDriverFreeStatement(BaseStatement* statement) {
  if (!statement) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQL_SUCCESS;
  if (statement->standardEntrance(SQL_API_SQLFREEHANDLE) || statement->resetToAllocated(1, 0)) rc = SQL_ERROR;
  // Must come before the delete, as it runs on the statement. If it answers SQL_ERROR, the
  // statement stays allocated and is not counted as freed.
  rc = statement->standardExit(rc);
  if (rc == SQL_ERROR) return rc;
  __atomic_add_fetch(&testDriverControl.statement.freed, 1, __ATOMIC_RELAXED);
  delete statement;
  return rc;
}

int testDriverBindParameter(BaseStatement* s, uint16_t i, int16_t cType, int16_t sqlType, void* data,
                            SQLLEN octetLength, SQLLEN* indicator, SQLLEN* length, int16_t io) {
  if (s->allocArrays(i, 4)) return 1;
  BaseAXDRecord* a = s->currentAPD->axdRecord(i);
  a->appType = a->type = cType;
  a->dataPtr = data;
  a->octetLength = octetLength;
  a->indicatorPtr = indicator;
  a->octetLengthPtr = length;
  BaseIPDRecord* p = s->ipd->ipdRecord(i);
  p->type = sqlType;
  // A character type bound with octetLength 20 gets precision 20 and length 20; SQL_INTEGER gets
  // precision 10 and its length is left as it was.
  p->precision = sqlType == SQL_INTEGER ? 10 : static_cast<int16_t>(octetLength);
  if (sqlType != SQL_INTEGER) p->length = octetLength;
  p->boundParamType = p->reportedParamType = io;
  return 0;
}
