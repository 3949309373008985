// The test driver's statements: hooks that answer from the script and
// count their calls, and the driver's allocation and release of a statement.
#include "testdrv.h"

#include "baseerr.h"
#include "basesql.h"

TestStatement::TestStatement(BaseConnection* connection) : BaseStatement(connection) {}

SQLRETURN TestStatement::SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                         SQLINTEGER* stringLength) {
  if (attribute != TD_STMT_SCRIPTED_ATTR)
    return BaseStatement::SQLGetStmtAttrW(attribute, value, bufferLength, stringLength);
  SQLRETURN rc = scriptedCall(SQL_API_SQLGETSTMTOPTION);
  if (value) *static_cast<SQLULEN*>(value) = 0;
  return rc;
}

SQLRETURN TestStatement::scriptedCall(uint16_t functionId) {
  if (standardEntrance(functionId)) return standardExit(SQL_ERROR);
  calls[TS_SCRIPTED]++;
  const TestDriverStatement s = *script;
  if (s.verb) verb = static_cast<ZuSqlVerb>(s.verb);
  if (s.noun) noun = static_cast<ZuSqlNoun>(s.noun);
  for (int32_t i = 0; i < s.warnings; i++) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  for (int32_t i = 0; i < s.errors; i++) addOdbcError(BASE_ERR_GENERAL);
  if (functionId == SQL_API_SQLEXECDIRECT || functionId == SQL_API_SQLEXECUTE) {
    SQLLEN n = -1;
    if (rowCount(&n) == 0) executionRowCount = static_cast<int32_t>(n);
  }
  if (onWork) onWork();
  return standardExit(static_cast<SQLRETURN>(s.rc));
}

namespace {
// Records one compile as the script says; 0 when it succeeds.
template <class Text>
int recordCompile(TestStatement* st, const Text* data, ZUSIZE_T length, bool wide) {
  TestDriverStatement* s = st->script;
  int32_t n = s->compileCount++;
  if (wide) s->wideCompiles++;
  if (n < 8) {
    // ASCII is all the tests compare; other units show as '?'.
    char* out = s->compiled[n];
    ZUSIZE_T i = 0;
    for (; i < length && i < sizeof s->compiled[n] - 1; i++) out[i] = data[i] < 0x80 ? static_cast<char>(data[i]) : '?';
    out[i] = 0;
  }
  if (s->pendingCompiles > 0) {
    s->pendingCompiles--;
    st->stmtFlags |= BaseStatement::AsyncPending;
    return 0;
  }
  st->stmtFlags &= ~BaseStatement::AsyncPending;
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

int TestStatement::fetchRow(uint16_t* status) {
  *status = 1;
  return 0;
}

int TestStatement::getData(uint16_t, int16_t, BaseOutString*) { return 0; }

int TestStatement::rowCount(SQLLEN* count) {
  calls[TS_ROW_COUNT]++;
  *count = static_cast<SQLLEN>(script->rowCount);
  return 0;
}

int TestStatement::getNumRows(SQLULEN* rows) {
  calls[TS_NUM_ROWS]++;
  *rows = static_cast<SQLULEN>(script->rowCount);
  return 0;
}

int TestStatement::bindParam(uint16_t, const void*, SQLLEN, ParamBindChunkType) { return 0; }

int TestStatement::setToAllocatedState(uint16_t) {
  calls[TS_TO_ALLOCATED]++;
  return 0;
}

int TestStatement::driverStandardEntrance() {
  calls[TS_ENTRY_HOOK]++;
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

SQLRETURN testDriverAllocStatement(BaseConnection* connection, BaseStatement** out) {
  if (!connection || !out) return SQL_INVALID_HANDLE;
  *out = nullptr;
  if (connection->standardEntrance(BASE_FN_ALLOC_STMT)) return connection->standardExit(SQL_ERROR);
  BaseStatement* s = nullptr;
  if (connection->allocStatement(&s)) return connection->standardExit(SQL_ERROR);
  if (s->initialize()) {
    // Never handed out: nothing else can reach it.
    delete s;
    return connection->standardExit(SQL_ERROR);
  }
  __atomic_add_fetch(&testDriverControl.statement.allocated, 1, __ATOMIC_RELAXED);
  *out = s;
  return connection->standardExit(SQL_SUCCESS);
}

SQLRETURN testDriverFreeStatement(BaseStatement* statement) {
  if (!statement) return SQL_INVALID_HANDLE;
  SQLRETURN rc = SQL_SUCCESS;
  if (statement->standardEntrance(SQL_API_SQLFREEHANDLE) || statement->resetToAllocated(1, 0)) rc = SQL_ERROR;
  rc = statement->standardExit(rc);
  if (rc == SQL_ERROR) return rc;
  __atomic_add_fetch(&testDriverControl.statement.freed, 1, __ATOMIC_RELAXED);
  delete statement;
  return rc;
}
