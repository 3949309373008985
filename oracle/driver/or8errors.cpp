// Oracle errors as ODBC diagnostics, the status policy every caller of the
// protocol applies (the retry status sleeps and asks for the call again),
// the driver's own short-lived statements, and the end of a transaction.
#include <cstring>

#include "baseerr.h"
#include "or8connection.h"
#include "or8logon.h"
#include "or8tnsnames.h"
#include "or8xa.h"
#include "zumemory.h"

namespace {

// Oracle numbers that post nothing.
const int32_t kSilent[] = {0, 1405, 1406, 1454, 1456, 1457, 3004, 3123, 24334};

struct Mapping {
  int32_t oraNumber;
  uint16_t odbcError;
};
const Mapping kErrors[] = {
    {-4, OR8_ERR_LINK},          {-3114, OR8_ERR_LINK},         {-3113, OR8_ERR_LINK},
    {2396, OR8_ERR_LINK},        {3113, OR8_ERR_LINK},          {3114, OR8_ERR_LINK},
    {913, OR8_ERR_VALUE_COUNT},  {947, OR8_ERR_VALUE_COUNT},    {1730, 31},
    {1401, 32},                  {1426, 34},                    {1438, 34},
    {1843, 37},                  {1476, OR8_ERR_DIVIDE_BY_ZERO}, {1722, 41},
    {1, OR8_ERR_INTEGRITY},      {1400, OR8_ERR_INTEGRITY},     {2291, OR8_ERR_INTEGRITY},
    {1004, OR8_ERR_AUTHORIZATION}, {1005, OR8_ERR_AUTHORIZATION}, {1017, OR8_ERR_AUTHORIZATION},
    {900, OR8_ERR_SYNTAX},       {903, OR8_ERR_SYNTAX},         {911, OR8_ERR_SYNTAX},
    {923, OR8_ERR_SYNTAX},       {24333, OR8_ERR_SYNTAX},       {955, OR8_ERR_TABLE_EXISTS},
    {942, OR8_ERR_NO_TABLE},     {1408, OR8_ERR_INDEX_EXISTS},  {1418, OR8_ERR_NO_INDEX},
    {1430, OR8_ERR_COLUMN_EXISTS}, {904, OR8_ERR_NO_COLUMN},    {1013, OR8_ERR_CANCELLED},
};

// The server's "operation would block": the call is to be repeated.
const int32_t kWouldBlock = 3123;
// Longest text of message 1203, in units with the NUL.
const unsigned kTriggerTextUnits = 256;
}  // namespace

void Or8Connection::addOracleError(int32_t oraNumber, const unsigned short* text) {
  for (int32_t n : kSilent)
    if (n == oraNumber) return;
  switch (oraNumber) {
    case 1927:
      // Privilege not revoked.
      addNativeWarning(OR8_ERR_NOT_REVOKED, oraNumber, text);
      return;
    case 28002:
      addNativeWarning(OR8_WARN_GENERAL, oraNumber, text);
      return;
    case 24344: {
      unsigned short own[BASE_RESOURCE_BYTES / sizeof(unsigned short)] = {};
      getDriverResourceStrW(OR8_MSG_TRIGGER_WARNING, own);
      own[kTriggerTextUnits - 1] = 0;
      addNativeWarning(OR8_WARN_GENERAL, oraNumber, own);
      return;
    }
    default:
      break;
  }
  uint16_t index = OR8_ERR_GENERAL;
  for (const Mapping& m : kErrors)
    if (m.oraNumber == oraNumber) index = m.odbcError;
  addNativeError(index, oraNumber, text);
}

void Or8Connection::beginRequest(WaitKind kind, int64_t deadlineMs, int64_t breakGraceMs) {
  waitKind = kind;
  if (server) server->beginRequest(deadlineMs, breakGraceMs);
}

bool Or8Connection::postWireFailure() {
  if (!server) return false;
  TTCWire& w = server->wire;
  // A logon that fails closes its socket; only a session in use is lost.
  if (w.outOfStep && waitKind != WaitLogin && (connectFlags & BASE_CONNECTED) && !isConnectionLost()) {
    markConnectionLost();
    // A branch on the lost session is gone with it.
    or8XaReleaseServer(server, true);
  }
  if (!w.timedOut) return false;
  w.timedOut = 0;
  if (errorHandler)
    errorHandler->removeAllErrorRecords();
  if (w.cancelled)
    addOdbcError(OR8_ERR_CANCELLED);
  else
    addOdbcError(waitKind == WaitConnection ? BASE_ERR_CONNECTION_TIMEOUT : BASE_ERR_TIMEOUT);
  return true;
}

int32_t Or8Connection::oracleError() {
  int32_t code = 0;
  if (postWireFailure()) return TTC_TIMEOUT;
  if (!errorHandler) return 0;
  while (TTCError* e = errorHandler->getLastErrorRecord()) {
    code = e->getCode();
    const unsigned short* message = e->getErrorMessage();
    if (message) {
      ZUSIZE_T n = 0;
      while (message[n]) n++;
      // The translation works in place; the record keeps its own text.
      auto* copy = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
      if (copy) {
        memcpy(copy, message, (n + 1) * sizeof(unsigned short));
        if (!toDriver(copy, static_cast<uint32_t>(n))) {
          if (e->getNativeOnly())
            addNativeError(BASE_ERR_LINK_FAILURE, code, copy);
          else
            addOracleError(code, copy);
        }
        ramFree(copy);
      } else {
        ramAddMemoryError();
      }
    }
    errorHandler->removeLastErrorRecord();
  }
  return code;
}

int16_t Or8Connection::processStdErrors(int16_t status) {
  // A call that ended at a deadline is HYT00 or HYT01, not the socket's report.
  if (status != 0 && status != 99 && status != 100 && postWireFailure()) return TTC_FAILED;
  switch (status) {
    case 0:
    case 99:
    case 100:
    case -2:
    case -24200:
      return status;
    case OR8_RETRY:
      or8Sleep(asyncSleeptime);
      return OR8_RETRY;
    default:
      break;
  }
  int32_t code = oracleError();
  if (code == kWouldBlock) {
    or8Sleep(asyncSleeptime);
    return OR8_RETRY;
  }
  // A failure whose records are gone still fails.
  if (code == 0) {
    addOdbcError(OR8_ERR_GENERAL, TTC_MSG_FAILED_ALONE);
    return TTC_FAILED;
  }
  return static_cast<int16_t>(code);
}

int Or8Connection::openStmt(TTCStmt** stmt) {
  if (!server) {
    addOdbcError(OR8_ERR_GENERAL, TTC_MSG_NOT_CONNECTED);
    return 1;
  }
  *stmt = new TTCStmt(server);
  if (!*stmt) {
    ramAddMemoryError();
    return 1;
  }
  if ((*stmt)->oOpenRefCur()) {
    oracleError();
    return 1;
  }
  return 0;
}

int Or8Connection::closeStmt(TTCStmt** stmt) {
  if (!*stmt) return 0;
  // A lost session's cursors go with it, without a word to the server.
  if (!(server && server->lost())) {
    // Outside a call's deadline (SQLCancel closing the statement) the close
    // waits at most the connection time-out, and sets no deadline of its own.
    const bool own = server && !server->requestDeadline;
    if (own) beginRequest(WaitConnection, requestDeadline());
    const bool failed = (*stmt)->oCancel() || (*stmt)->oClose();
    if (own) server->setDeadline(0);
    if (failed) return 1;
  }
  delete *stmt;
  *stmt = nullptr;
  return 0;
}

int Or8Connection::executeOracleStmt(TTCStmt** stmt, const unsigned short* text, uint32_t length, int execute,
                                     int keepOpen) {
  const bool opened = !*stmt;
  if (opened && openStmt(stmt)) {
    if (*stmt) closeStmt(stmt);
    return 1;
  }
  auto finish = [&](int failed) {
    if (opened && (failed || !keepOpen)) {
      if (closeStmt(stmt)) {
        oracleError();
        failed = 1;
      }
    }
    return failed;
  };
  for (;;) {
    int16_t rc;
    if (execute) {
      rc = (*stmt)->stmtPrepare(text, length);
    } else {
      int32_t count = (*stmt)->getDescribeCount(0, text, length);
      rc = count == -3 ? OR8_RETRY : static_cast<int16_t>(count < 0 ? TTC_FAILED : TTC_OK);
    }
    if (!rc) break;
    if (processStdErrors(rc) != OR8_RETRY) return finish(1);
  }
  if (!execute) return finish(0);
  static const char16_t kSelect[] = u"SELECT";
  const bool select = length >= 6 && !memcmp(text, kSelect, 12);
  const uint32_t options = static_cast<uint32_t>(select ? autoCommitSelectOption : autoCommitOption);
  const uint32_t single = keepOpen ? 0 : 1;
  for (;;) {
    int16_t rc = (wireProtocolOptimizations & 16) ? (*stmt)->stmtExecuteOall8(single, options, keepOpen, nullptr)
                                                  : (*stmt)->stmtExecute(single, options, nullptr);
    if (!rc) break;
    if (processStdErrors(rc) != OR8_RETRY) return finish(1);
  }
  return finish(0);
}

int Or8Connection::endTransaction(uint16_t completion) {
  if (!server) {
    addOdbcError(OR8_ERR_GENERAL, TTC_MSG_NOT_CONNECTED);
    return 1;
  }
  for (;;) {
    int16_t rc = processStdErrors(server->endTransact(completion == 0 ? 14 : 15));
    if (rc == 0) return 0;
    if (rc != OR8_RETRY) return 1;
  }
}
