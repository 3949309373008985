// Execution of a DB2 statement: the prepare chained in front when the
// server has not prepared the text yet, OPNQRY for queries, EXCSQLIMM or
// EXCSQLSTT for the others, parameter arrays in one chain, procedure calls
// and batches. An asynchronous statement returns while the reply of its
// execution is still to come, and takes it up at the next call.
#include <cstring>
#include <new>

#include "db2statement.h"
#include "drdaresultsetrequest.h"
#include "zumemory.h"

namespace {
int walkReply(DrdaStatementRequest* r) {
  if (auto* e = dynamic_cast<DrdaExecuteStatementRequest*>(r)) return e->processReply();
  return r->processReply();
}

bool levelTwelveOrThirteen(const DrdaCommunication& c) { return c.serverLevel == 12 || c.serverLevel == 13; }
// The server level whose replies to a batch come element by element.
const uint16_t kLevelSplitReplies = 15;
}  // namespace

int DB2Statement::executePreparedStmt() {
  const int rc = executeStatement();
  // What a failed execution wrote and did not send goes: the handle's next
  // request starts on an empty buffer.
  DrdaNetWriteBuffer* w = executeRequest.writeBuffer;
  if (rc && w && w->current && (w->writeFailed || w->current->totalLength())) w->discardRequest();
  return rc;
}

int DB2Statement::executeStatement() {
  try {
    if (batchMode) return executeBatches();
    DrdaCommunication& c = *communication;
    const SQLULEN setSize = currentAPD ? currentAPD->arraySize : 1;
    if (setSize <= 1) {
      executeRequest.arrayMode = 0;
      ramFree(executeRequest.rowStatus);
      executeRequest.rowStatus = nullptr;
      executeRequest.rowStatusCapacity = executeRequest.rowTotal = executeRequest.currentRow = 0;
    }
    if (stmtFlags & AsyncPending) {
      // The call again after SQL_STILL_EXECUTING: the reply of the request
      // sent last time, then the work that follows it.
      if (!isQuery && executeRequest.reexecutionPending()) return resumeReexecution();
      int pending = 0;
      if (awaitReply(isQuery ? static_cast<DrdaStatementRequest*>(&queryRequest) : &executeRequest, &pending))
        return 1;
      if (pending) return 0;
      return isQuery ? executeQuery(true) : walkExecution();
    }
    const char* text = reinterpret_cast<const char*>(sqlTextCopy ? sqlTextCopy : reinterpret_cast<const unsigned char*>(""));
    const bool appended = paramRow > 0 && parameterMarkers;
    const bool call = scanProcedureCall != 0;
    const bool iSeries = c.serverClass == DRDA_CLASS_ISERIES;
    bool immediate = false;
    // A positioned statement's key values travel as parameters behind the
    // application's own, which an immediate execution would leave out.
    const bool markers = parameterMarkers || (boundCofC && boundCofC->getRecordCount());
    auto separate = [&](DrdaStatementRequest* r) {
      return r->writePRPSQLSTT(text, sqlTextLength, 1, 1, 0) || r->submitRequest() || walkReply(r) ||
             r->writeDSCSQLSTT(0) || r->submitRequest() || walkReply(r);
    };
    if ((!resultDescribed || prepareAtExecute) && !appended) {
      if (isQuery) {
        if (iSeries && (c.serverVersion > 5 || c.serverRelease > 19)) {
          if (separate(&queryRequest)) return 1;
        } else if (queryRequest.writePRPSQLSTT(text, sqlTextLength, 1, 0, 0)) {
          return 1;
        }
      } else if (call) {
        if (c.procedureResultSets) {
          if (iSeries ? separate(&executeRequest) : executeRequest.writePRPSQLSTT(text, sqlTextLength, 1, 0, 0) != 0)
            return 1;
        }
      } else if (levelTwelveOrThirteen(c)) {
        if (separate(&executeRequest)) return 1;
      } else if (markers || !immediateCandidate) {
        immediateCandidate = 0;
        if (executeRequest.writePRPSQLSTT(text, sqlTextLength, 1, 0, 0)) return 1;
      } else {
        immediate = true;
      }
    } else if (!isQuery && !call && immediateCandidate && !markers) {
      immediate = true;
    }
    if (isQuery) return executeQuery(false);

    executeRequest.currentRow = paramRow;
    int rc = immediate ? executeRequest.writeEXCSQLIMM(text, sqlTextLength) : executeRequest.execute(nullptr, 0, 0);
    int pending = 0;
    if (!rc) rc = sendChain(&executeRequest, &pending);
    executeRequest.currentRow = 0;
    if (rc) {
      reportFailedParamStatuses();
      return 1;
    }
    if (pending) return 0;
    return walkExecution();
  } catch (const std::bad_alloc&) {
    ramAddMemoryError();
    return 1;
  }
}

int DB2Statement::sendChain(DrdaStatementRequest* r, int* pending) {
  // Asynchronous: a reply that has not begun to arrive is left for the next
  // call, which the framework answers with SQL_STILL_EXECUTING meanwhile.
  const int async = (options.flags & BaseStmtOptions::Async) ? 1 : 0;
  *pending = 0;
  if (r->submitRequest(async, pending)) return 1;
  if (*pending) stmtFlags |= AsyncPending;
  return 0;
}

int DB2Statement::awaitReply(DrdaStatementRequest* r, int* pending) {
  const int async = (options.flags & BaseStmtOptions::Async) ? 1 : 0;
  *pending = 0;
  const int rc = r->readBuffer->bufferReply(async, pending);
  if (rc || !*pending) stmtFlags &= ~AsyncPending;
  return rc;
}

int DB2Statement::walkExecution() {
  const int failed = reexecuteAllowing([this] { return executeRequest.processReply(); });
  if (reexecutionMark) {
    // A rejected parameter type made the walk send the statement again;
    // that reply is still to come.
    reexecutionOrigin = ReexecDuringWalk;
    return 0;
  }
  return finishExecution(failed);
}

int DB2Statement::reexecuteAllowing(const std::function<int()>& step) {
  reexecutionMark = 0;
  reexecutionAsync = (options.flags & BaseStmtOptions::Async) ? 1 : 0;
  const int rc = step();
  reexecutionAsync = 0;
  if (rc) reexecutionMark = 0;
  if (reexecutionMark) stmtFlags |= AsyncPending;
  return rc;
}

int DB2Statement::resumeReexecution() {
  const int rc = reexecuteAllowing([this] { return executeRequest.reexecuteWithParamInfos(); });
  if (reexecutionMark) return 0;
  stmtFlags &= ~AsyncPending;
  const int origin = reexecutionOrigin;
  reexecutionOrigin = ReexecNone;
  if (origin == ReexecDuringWalk) {
    // As after the SQLCA handler's own re-execution.
    executeRequest.reexecuting = 0;
    return finishExecution(rc);
  }
  if (rc || reportParamStatuses()) return 1;
  executed = 1;
  return 0;
}

int DB2Statement::finishExecution(int failed) {
  DrdaCommunication& c = *communication;
  const bool call = scanProcedureCall != 0;
  const bool autocommit = connection->autocommit == SQL_AUTOCOMMIT_ON;
  if (failed) {
    reportFailedParamStatuses();
    if (call && autocommit && c.procedureResultSets) db2->endTransaction(SQL_ROLLBACK);
    return 1;
  }
  activeResultSet = executeRequest.resultSets;
  if (call) {
    if (processOutputParams()) return 1;
    if (!activeResultSet && autocommit && db2->endTransaction(SQL_COMMIT)) return 1;
    return describeResultSet();
  }
  if (!resultDescribed && describeResultSet()) return 1;
  if (activeResultSet && activeResultSet->columns.getCount() && !batchMode) describedAsQuery = 1;
  if (finishParamArray()) return 1;
  if (reexecutionMark) return 0;
  executed = 1;
  return 0;
}

int DB2Statement::executeQuery(bool resumed) {
  DrdaCommunication& c = *communication;
  if (!resumed) clobReopened = 0;
  // A server without LOBs cannot send character LOB columns: the text is
  // rewritten once and the query opened again over long character data.
  for (;;) {
    if (!c.lobCapable) queryRequest.replyState = 3;
    if (!resumed) {
      int pending = 0;
      if (queryRequest.execute(nullptr, 0, 0) || sendChain(&queryRequest, &pending)) return 1;
      if (pending) return 0;
    }
    resumed = false;
    if (queryRequest.processReply()) return 1;
    activeResultSet = queryRequest.resultSets;
    if (!c.lobCapable) queryRequest.replyState = 0;
    const bool describedAgain = activeResultSet && activeResultSet->columnsGeneration != describedGeneration;
    if ((!resultDescribed || describedAgain) && describeResultSet()) return 1;
    if (c.lobCapable || clobReopened || !activeResultSet || !activeResultSet->hasClobs()) break;
    // The query opened over the LOB columns is closed before its section is
    // given back, so that no cursor stays open on the server.
    if (queryRequest.processReply() || activeResultSet->closeQuery()) return 1;
    activeResultSet = nullptr;
    if (reprepareWithClobSubstitution(0)) return 1;
    resultDescribed = 0;
    clobReopened = 1;
  }
  if (queryRequest.processReply()) return 1;
  executed = 1;
  return 0;
}

int DB2Statement::finishParamArray() {
  DrdaExecuteStatementRequest& r = executeRequest;
  if (!parameterMarkers || !paramArrayKind || !r.rowStatus) return 0;
  for (uint32_t i = 0; i < r.rowTotal; i++) {
    if (r.rowStatus[i] == DRDA_ROW_RESEND) {
      if (reexecuteAllowing([&r] { return r.reexecuteWithParamInfos(); })) return 1;
      if (reexecutionMark) {
        reexecutionOrigin = ReexecAfterWalk;
        return 0;
      }
      break;
    }
  }
  return reportParamStatuses();
}

int DB2Statement::reportParamStatuses() {
  DrdaExecuteStatementRequest& r = executeRequest;
  if (!r.rowStatus) return 0;
  SQLUSMALLINT* statuses = ipd ? ipd->arrayStatusPtr : nullptr;
  bool allFailed = r.rowTotal > 0, anyFailed = false;
  for (uint32_t i = 0; i < r.rowTotal; i++) {
    int16_t s = r.rowStatus[i];
    if (s == DRDA_ROW_UNREPORTED) s = DRDA_ROW_SUCCESS;
    if (s != DRDA_ROW_ERROR) allFailed = false;
    if (s == DRDA_ROW_ERROR) anyFailed = true;
    if (statuses) statuses[i] = static_cast<SQLUSMALLINT>(s);
  }
  if (statuses) return r.rowTotal > 1 && allFailed ? 1 : 0;
  return anyFailed ? 1 : 0;
}

void DB2Statement::reportFailedParamStatuses() {
  DrdaExecuteStatementRequest& r = executeRequest;
  if (!parameterMarkers || !paramArrayKind || rowByRowFallback || !r.rowStatus || r.rowTotal <= 1 || !ipd) return;
  SQLUSMALLINT* statuses = ipd->arrayStatusPtr;
  SQLULEN* processed = ipd->rowsProcessedPtr;
  // Rows sent together are answered together: a server error refused them all.
  bool refused = false;
  for (ZUSIZE_T i = 0; !r.arrayMode && i < errorList.getCount(); i++) {
    const ZuError* e = errorList.errorAt(i);
    if (!e->isWarning() && e->number == 0 && e->nativeError != 0) refused = true;
  }
  uint32_t answered = 0;
  for (uint32_t i = 0; i < r.rowTotal && i < r.rowStatusCapacity; i++) {
    SQLUSMALLINT s = SQL_PARAM_UNUSED;
    if (!r.arrayMode) {
      if (refused) s = SQL_PARAM_ERROR;
    } else if (r.rowStatus[i] == DRDA_ROW_SUCCESS || r.rowStatus[i] == DRDA_ROW_ERROR ||
               r.rowStatus[i] == DRDA_ROW_WARNING) {
      s = static_cast<SQLUSMALLINT>(r.rowStatus[i]);
    }
    if (s != SQL_PARAM_UNUSED) answered = i + 1;
    if (statuses) statuses[i] = s;
  }
  if (processed) *processed = answered;
}

int DB2Statement::executeParamRow(unsigned long row) {
  DrdaCommunication& c = *communication;
  DrdaExecuteStatementRequest& r = executeRequest;
  const uint32_t setSize = parameterArraySize();
  if (row == 0 && setSize > 1) {
    if (r.setRowCount(setSize)) return 1;
    r.arrayMode = isQuery || scanProcedureCall || !c.multiRowInput ? 1 : 0;
    r.currentRow = 0;
    r.rowTotal = setSize;
  }
  if (row == 0 && (!resultDescribed || prepareAtExecute)) {
    const char* text = reinterpret_cast<const char*>(sqlTextCopy ? sqlTextCopy : reinterpret_cast<const unsigned char*>(""));
    if (levelTwelveOrThirteen(c)) {
      if (r.writePRPSQLSTT(text, sqlTextLength, 1, 1, 0) || r.submitRequest() || r.processReply() ||
          r.writeDSCSQLSTT(0) || r.submitRequest() || r.processReply())
        return 1;
    } else {
      if (r.writePRPSQLSTT(text, sqlTextLength, 1, 0, 0)) return 1;
      r.skipRowAdvance = 1;
    }
    stmtFlags |= ColumnsDescribed;
    resultColumns = 0;
  }
  r.currentRow = static_cast<uint32_t>(row);
  return r.execute(nullptr, 1, 0);
}

int DB2Statement::executeBatches() {
  BatchStmt* head = batch;
  if (!head) return 0;
  const bool perElement = batchHasQuery || !batchErrorsPerElement;
  if (stmtFlags & AsyncPending) {
    int pending = 0;
    if (awaitReply(head->request, &pending)) return 1;
    if (pending) return 0;
    return walkBatchExecutions();
  }
  if (!head->described) {
    for (BatchStmt* e = head; e; e = e->nextStmt()) {
      e->correlationId = requestBuffer.correlationId;
      if (e->request->writePRPSQLSTT(reinterpret_cast<const char*>(e->text), e->textLength, 1, 1, 1) ||
          e->request->writeDSCSQLSTT(e->next != nullptr))
        return 1;
    }
    if (head->request->submitRequest()) return 1;
    currentBatch = head;
    if (perElement) ZuErrorKeeper::setErrorList(head->errors);
    for (BatchStmt* e = head; e; e = e->nextStmt()) e->request->describingInput = 0;
    // The statement walk moves to each element's request by correlation id.
    const int failed = head->request->DrdaStatementRequest::processReply();
    if (perElement) ZuErrorKeeper::giveUpErrorList();
    if (failed && !perElement) return 1;
    for (BatchStmt* e = head; e; e = e->nextStmt())
      if (!e->described) {
        activeResultSet = e->request->resultSets;
        currentBatch = e;
        describeResultSet();
      }
    if (describeHead()) return 1;
  }
  batchWalkOpen = 0;
  for (BatchStmt* e = head; e; e = e->nextStmt()) {
    uint32_t position = 0;
    // Each execution's reply is looked for, and counted, anew.
    e->executionSeen = 0;
    e->rowCount = 0;
    currentBatch = e;
    if (e->request->execute(&position, e->next != nullptr, batchErrorsPerElement)) return 1;
    e->correlationId = static_cast<uint16_t>(position);
  }
  int pending = 0;
  if (sendChain(head->request, &pending)) return 1;
  if (pending) return 0;
  return walkBatchExecutions();
}

int DB2Statement::walkBatchExecutions() {
  BatchStmt* head = batch;
  const bool perElement = batchHasQuery || !batchErrorsPerElement;
  // A walk taken up again goes on with the element it had reached.
  if (!batchWalkOpen || !currentBatch) currentBatch = head;
  batchWalkOpen = 0;
  for (;;) {
    if (perElement) {
      ZuErrorKeeper::setErrorList(currentBatch->errors);
      walkReply(head->request);
      ZuErrorKeeper::giveUpErrorList();
    } else if (walkReply(head->request)) {
      return 1;
    }
    // A level-15 server answers each element in a reply of its own: the
    // next one is read once this one is used up.
    if (communication->serverLevel != kLevelSplitReplies || !elementAwaitingReply()) break;
    BufferTmpFile* b = replyBuffer.current;
    if (b && b->position < b->totalLength()) break;
    int pending = 0;
    if (awaitReply(head->request, &pending)) return 1;
    if (pending) {
      stmtFlags |= AsyncPending;
      batchWalkOpen = 1;
      return 0;
    }
  }
  for (BatchStmt* e = head; e; e = e->nextStmt()) {
    if (e->described) continue;
    activeResultSet = e->request->resultSets;
    currentBatch = e;
    if (describeResultSet()) return 1;
  }
  if (describeHead()) return 1;
  executed = 1;
  return !batchErrorsPerElement ? copyBatchErrors(head, 0) : 0;
}

bool DB2Statement::elementAwaitingReply() const {
  for (const BatchStmt* e = batch; e; e = e->nextStmt())
    if (!e->executionSeen) return true;
  return false;
}

int DB2Statement::describeHead() {
  // The first element is the current one after an execution: its result,
  // not the last one described, is what the application sees first.
  currentBatch = batch;
  activeResultSet = batch && batch->request ? batch->request->resultSets : nullptr;
  return describeResultSet();
}

int DB2Statement::rowCount(SQLLEN* count) {
  if (batchMode) {
    *count = currentBatch && currentBatch->countsRows ? currentBatch->rowCount : 0;
    return 0;
  }
  *count = isQuery ? queryRequest.rowCount : executeRequest.rowCount;
  return 0;
}
