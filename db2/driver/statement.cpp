// The DB2 statement: construction, its buffers on the connection's socket,
// the two state resets, the cancel path and the diagnostics of a batch.
#include <cstring>
#include <functional>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "baseerr.h"
#include "db2statement.h"
#include "drdadescriptor.h"
#include "drdapagedbuffer.h"
#include "drdacancelrequest.h"
#include "drdaresultsetrequest.h"
#include "drdasocket.h"
#include "zudeadline.h"
#include "zumemory.h"
#include "zusslsock.h"

namespace {
const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// SQLCancel's own connection when neither the login nor the connection
// time-out bounds it.
const uint32_t kCancelDefaultSec = 15;

// The chain written so far goes unsent.
void discardRequestData(DrdaNetWriteBuffer* w) {
  if (w->current) w->current->clear();
  w->dssType = 0;
  w->correlationId = 1;
}
}  // namespace

BatchStmt::~BatchStmt() {
  ramFree(text);
  if (request) {
    for (DrdaResultSetRequest* rs = request->resultSets; rs; rs = rs->next) rs->close();
    delete request;
  }
}

DB2Statement::DB2Statement(DB2Connection* c)
    : BaseStatement(c),
      db2(c),
      queryRequest(&c->comm, &replyBuffer, &requestBuffer),
      executeRequest(&c->comm, &replyBuffer, &requestBuffer),
      communication(&c->comm) {
  queryRequest.owner = this;
  executeRequest.owner = this;
  requestBuffer.sbcsCcsid = 1252;
  requestBuffer.mbcsCcsid = 0;
  requestBuffer.dbcsCcsid = 0;
  if (c->comm.serverClass == DRDA_CLASS_ZOS) replyBuffer.hexFloat = requestBuffer.hexFloat = 1;
  codePageType = c->textCodePageType;
}

DB2Statement::~DB2Statement() {
  ramFree(sqlTextCopy);
  ramFree(tableName);
  ramFree(schemaName);
  clearCastParams();
  deleteBatches(&batch);
  ramFree(procName);
  queryRequest.reset();
  executeRequest.reset();
}

void DB2Statement::clearCastParams() {
  castParams.clear();
  castParamCount = 0;
}

int DB2Statement::initialize() {
  DrdaCommunication& c = *communication;
  if (textConverter.initialize(7)) return 1;
  textConverter.setEnableFallbackMapping(connection->reportCodepageConversionErrors ? 0 : 1);
  requestBuffer.converter = replyBuffer.converter = &textConverter;
  if (requestBuffer.initialize()) return 1;
  db2->socket.bind(&requestBuffer);
  requestBuffer.sbcsCcsid = static_cast<uint16_t>(c.clientSbcsCcsid);
  requestBuffer.dbcsCcsid = static_cast<uint16_t>(c.clientDbcsCcsid);
  requestBuffer.mbcsCcsid = static_cast<uint16_t>(c.clientMbcsCcsid);
  requestBuffer.serverBigEndian = c.bigEndian;
  if (replyBuffer.initialize(c.queryBlockSize)) return 1;
  db2->socket.bind(&replyBuffer);
  // A server that declared none of a kind reads as the client's.
  auto pick = [](int16_t server, int16_t client) { return static_cast<uint16_t>(server ? server : client); };
  replyBuffer.sbcsCcsid = pick(c.serverSbcsCcsid, c.clientSbcsCcsid);
  replyBuffer.dbcsCcsid = pick(c.serverDbcsCcsid, c.clientDbcsCcsid);
  replyBuffer.mbcsCcsid = pick(c.serverMbcsCcsid, c.clientMbcsCcsid);
  if (!replyBuffer.defaultSbcsCcsid) replyBuffer.defaultSbcsCcsid = replyBuffer.sbcsCcsid;
  if (!replyBuffer.defaultDbcsCcsid) replyBuffer.defaultDbcsCcsid = replyBuffer.dbcsCcsid;
  if (!replyBuffer.defaultMbcsCcsid) replyBuffer.defaultMbcsCcsid = replyBuffer.mbcsCcsid;
  replyBuffer.clientCodePage = static_cast<uint32_t>(c.applicationCcsid);
  replyBuffer.serverBigEndian = c.bigEndian;
  markCatalogDescription();
  return BaseStatement::initialize();
}

void DB2Statement::markCatalogDescription() {
  // z/OS: the SQLCA retry without procedure result sets; its calls are
  // described from the catalog.
  if (communication->reexecuteCapable && !communication->procedureResultSets)
    stmtFlags |= DescribeProcCall;
  else
    stmtFlags &= ~DescribeProcCall;
}

void DB2Statement::forEachRequest(const std::function<void(DrdaStatementRequest*)>& visit) {
  visit(&queryRequest);
  visit(&executeRequest);
  for (BatchStmt* e = batch; e; e = e->nextStmt())
    if (e->request) visit(e->request);
}

// A time-out whose reply was drained leaves the wire in step but the
// server's queries as the interrupted request left them, perhaps open:
// every result set of the statement is closed (the query's, a procedure's,
// a catalog call's, a batch element's), and where that fails the
// connection is given up rather than run over a query that may still be
// open.
void DB2Statement::closeTimedOutQuery() {
  if (!cursorTimedOut) return;
  cursorTimedOut = 0;
  DrdaSocket& wire = db2->socket;
  if (wire.broken || !wire.socket) return;
  // The reply the time-out cut short is not read any more.
  if (BufferTmpFile* b = replyBuffer.current) b->position = b->totalLength();
  BaseErrorList own(connection);
  ZuErrorKeeper::setErrorList(&own);
  // The closes' replies are no batch walk.
  BatchStmt* walking = currentBatch;
  currentBatch = nullptr;
  bool failed = false;
  forEachRequest([&](DrdaStatementRequest* r) {
    for (DrdaResultSetRequest* rs = r->resultSets; rs && !failed; rs = rs->next) {
      // A result set no query was opened for (the description of a
      // statement that returns no rows) has nothing on the server; a query
      // request's, or a procedure's named result set, may.
      if (!rs->queryStarted && !rs->queryOpen && !rs->ownPackageName &&
          !dynamic_cast<DrdaQueryStatementRequest*>(r))
        continue;
      rs->queryOpen = 1;
      rs->queryEnded = 0;
      if (rs->closeQuery()) failed = true;
    }
  });
  currentBatch = walking;
  if (failed && !wire.broken) wire.markLost();
  ZuErrorKeeper::giveUpErrorList();
}

// Whether the server may still hold something of the result set: its
// query open, or, under autocommit, the read of a query it ended whose
// commit has not been made.
bool DB2Statement::serverHolds(const DrdaResultSetRequest* rs) const {
  if (rs->queryOpen) return true;
  if (!communication->autocommit || rs->commitDone || !executed) return false;
  return rs->queryEnded || rs->queryStarted;
}

// The queries of the statement that the server still holds end there
// before the statement is reset: CLSQRY, with the commit chained under
// autocommit, or only the commit that is due for a query the server ended.
// A refusal fails the call with the server's diagnostics. A close that
// could not go loses the connection, and with it what the server held:
// the reset is then a local one, and the next call reports the loss.
int DB2Statement::endServerQueries() {
  DrdaSocket& wire = db2->socket;
  if (wire.broken || !wire.socket) return 0;
  const uint32_t expiries = wire.expiries;
  BaseErrorList own(connection);
  ZuErrorKeeper::setErrorList(&own);
  BatchStmt* walking = currentBatch;
  currentBatch = nullptr;
  int failed = 0;
  forEachRequest([&](DrdaStatementRequest* r) {
    for (DrdaResultSetRequest* rs = r->resultSets; rs && !failed && !wire.broken; rs = rs->next)
      if (serverHolds(rs) && rs->closeQuery()) failed = 1;
  });
  currentBatch = walking;
  ZuErrorKeeper::giveUpErrorList();
  if (failed && !wire.broken && wire.expiries != expiries) wire.markLost();
  if (!failed || wire.broken) return 0;
  while (ZuError* e = own.removeFirstError()) ZuErrorKeeper::addError(e);
  return 1;
}

int DB2Statement::setToAllocatedState(uint16_t) {
  closeTimedOutQuery();
  // The reset goes on after a refused close: the server has the last word
  // on its query, and the call reports it.
  const int closeFailed = endServerQueries();
  queryRequest.reset();
  executeRequest.reset();
  reexecutionMark = 0;
  reexecutionOrigin = ReexecNone;
  continuationMark = 0;
  batchWalkOpen = 0;
  executeRequest.arrayMode = 0;
  prepareAtExecute = 0;
  describedAsQuery = 0;
  catalogKind = 0;
  catalogFailed = 0;
  activeResultSet = nullptr;
  deleteBatches(&batch);
  currentBatch = nullptr;
  batchHasQuery = 0;
  batchErrorsPerElement = 1;
  ramFree(sqlTextCopy);
  sqlTextCopy = nullptr;
  sqlTextLength = 0;
  clearCastParams();
  resultDescribed = executed = batchMode = immediateCandidate = 0;
  atomicChainOpenFlag = 0;
  markCatalogDescription();
  discardRequestData(&requestBuffer);
  const char* package = communication->packageName ? communication->packageName : "";
  for (DrdaStatementRequest* r : {static_cast<DrdaStatementRequest*>(&queryRequest),
                                  static_cast<DrdaStatementRequest*>(&executeRequest)}) {
    DrdaPkgNamCsn& name = r->packageName;
    if (strncmp(name.packageId, package, DrdaPkgNamCsn::kNameMax) != 0) {
      const size_t n = strnlen(package, DrdaPkgNamCsn::kNameMax);
      memcpy(name.packageId, package, n);
      name.packageId[n] = 0;
      name.packageIdLength = static_cast<uint16_t>(n);
      name.encoded = 0;
    }
  }
  return closeFailed;
}

int DB2Statement::setToPreparedState() {
  closeTimedOutQuery();
  const int closeFailed = endServerQueries();
  if (describedAsQuery) {
    // The execution opened the result through the execute request (ended
    // above); the statement is prepared again as a query.
    describedAsQuery = 0;
    isQuery = 1;
    resultDescribed = 0;
  }
  if (db2->reportedCommitBehaviour == SQL_CB_PRESERVE) {
    if (communication->serverCommitBehaviour)
      prepareAtExecute = 0;
    else if (communication->autocommit)
      prepareAtExecute = 1;
  }
  executeRequest.arrayMode = 0;
  queryRequest.setToPrepared();
  executeRequest.setToPrepared();
  reexecutionMark = 0;
  reexecutionOrigin = ReexecNone;
  continuationMark = 0;
  batchWalkOpen = 0;
  currentBatch = batch;
  if (prepareAtExecute) discardRequestData(&requestBuffer);
  // The diagnostics of a refused close are the call's.
  if (ZuErrorList* list = ZuErrorKeeper::getErrorList(); list && !closeFailed) list->clear();
  executed = 0;
  return closeFailed;
}

void DB2Statement::cancelAddress(const DrdaCommunication& c, std::string* host, std::string* port) {
  const bool announced = c.cancelHost && *c.cancelHost;
  *host = announced ? c.cancelHost : c.ipAddress ? c.ipAddress : "";
  *port = announced && c.cancelPort ? c.cancelPort : c.tcpPort ? c.tcpPort : "";
}

int db2SendInterrupt(const DrdaCommunication& c, int64_t deadlineMs,
                     const std::function<void(const std::string&, const std::string&)>& probe) {
  if (!c.interruptCapable) return 1;
  int rc = 1;
  try {
    std::string host, port;
    DB2Statement::cancelAddress(c, &host, &port);
    if (probe) probe(host, port);
    DrdaSocket sock;
    DrdaNetWriteBuffer w;
    DrdaNetReadBuffer r;
    w.sbcsCcsid = 1252;
    bool ready = !sock.initialize(c.tls ? ZU_PROTOCOL_SSL : ZU_PROTOCOL_TCPIP);
    if (ready && c.tls) {
      ready = !(c.trustStore && sock.setTrustStore(U8(c.trustStore), U8(c.trustStorePassword))) &&
              !(c.keyStore && sock.setKeyStore(U8(c.keyStore), U8(c.keyStorePassword), U8(c.keyPassword))) &&
              !(c.hostNameInCertificate && sock.setHostNameInCertificate(U8(c.hostNameInCertificate))) &&
              !sock.setValidateServerCertificate(c.validateCertificate) &&
              !((c.sslLibraryName || c.cryptoLibraryName) &&
                sock.setSSLLibNames(U8(c.sslLibraryName), U8(c.cryptoLibraryName)));
    }
    // The open, the handshake and the exchange: all by the one deadline.
    sock.setDeadline(deadlineMs, BASE_ERR_TIMEOUT);
    const std::string address = host + "," + port;
    if (ready && !sock.openPipe(U8(address.c_str()))) {
      if (!w.initialize() && !r.initialize()) {
        sock.bind(&w);
        sock.bind(&r);
        r.sbcsCcsid = r.defaultSbcsCcsid = static_cast<uint16_t>(c.clientSbcsCcsid);
        r.dbcsCcsid = r.defaultDbcsCcsid = static_cast<uint16_t>(c.clientDbcsCcsid);
        r.mbcsCcsid = r.defaultMbcsCcsid = static_cast<uint16_t>(c.clientMbcsCcsid);
        r.clientCodePage = static_cast<uint32_t>(c.applicationCcsid);
        if (!drdaSendCancel(c, &sock, &r, &w)) rc = 0;
      }
      w.reset();
      r.reset();
      sock.closePipe();
    }
  } catch (...) {
    // Out of memory building the second connection: no cancel.
  }
  return rc;
}

void DB2Statement::cancelServerOp() {
  cancelSucceeded = 0;
  const DrdaCommunication& c = *communication;
  if (!c.interruptCapable) return;
  // This runs beside the statement's own call: it reads the connection's
  // settings and writes nothing the connection or the statement shares.
  BaseErrorList local(connection);
  ZuErrorKeeper::setErrorList(&local);
  // Bounded whatever the server does: by the login time-out and the
  // connection time-out, or by a default when neither is set.
  int64_t deadline = zuDeadlineEarlier(zuDeadlineAfter(connection->loginTimeout), connection->requestDeadline());
  if (!deadline) deadline = zuDeadlineAfter(kCancelDefaultSec);
  auto probe = [this](const std::string& host, const std::string& port) {
    if (cancelProbe) cancelProbe(this, host, port);
  };
  if (!db2SendInterrupt(c, deadline, probe)) cancelSucceeded = 1;
  ZuErrorKeeper::giveUpErrorList();
}

int DB2Statement::cancelAsyncOp() {
  if (!communication->interruptCapable) return 0;
  // The reply of the call that went before, awaited as a request of its own.
  db2->socket.setDeadline(connection->requestDeadline(), BASE_ERR_CONNECTION_TIMEOUT);
  DrdaStatementRequest* active = batchMode && batch ? batch->request : activeRequest();
  DrdaNetReadBuffer* r = active->readBuffer;
  int pending = 0;
  if (r->bufferReply((options.flags & BaseStmtOptions::Async) ? 1 : 0, &pending)) return 1;
  if (pending) {
    cancelServerOp();
    // The server ends the statement: its reply is awaited now.
    if (cancelSucceeded && r->bufferReply(0, &pending)) return 1;
  }
  // A reply still on the wire stays pending for the next poll; one that
  // is in is taken from the buffer there without reading again.
  if (!pending) r->alreadyBuffered = 1;
  return 0;
}

int DB2Statement::copyBatchErrors(BatchStmt* head, int dropWhenPartial) {
  bool partial = false;
  for (BatchStmt* e = head; e; e = e->nextStmt())
    if (!e->errorList.getCount()) partial = true;
  const bool copy = !(dropWhenPartial && partial);
  bool any = false;
  for (BatchStmt* e = head; e; e = e->nextStmt()) {
    if (!e->errorList.getCount()) continue;
    any = true;
    if (!copy) continue;
    while (ZuError* x = e->errorList.removeFirstError()) {
      if (partial) x->flags |= ZuError::Warning;
      ZuErrorKeeper::addError(x);
    }
  }
  return any && !partial ? 1 : 0;
}

int DB2Statement::driverStandardEntrance() {
  // Every request and reply of this call ends by the query time-out; a
  // statement without one is bounded by the connection time-out.
  if (callDeadlineMs)
    db2->socket.setDeadline(callDeadlineMs, BASE_ERR_TIMEOUT, static_cast<int64_t>(options.queryTimeout) * 1000);
  else
    db2->socket.setDeadline(connection->requestDeadline(), BASE_ERR_CONNECTION_TIMEOUT);
  expiriesAtEntry = db2->socket.expiries;
  return BaseStatement::driverStandardEntrance();
}

int DB2Statement::driverStandardExit() {
  // A reply that did not parse may not have ended where its framing said.
  if (replyBuffer.unusable && db2->socket.socket && !db2->socket.broken) db2->socket.markLost();
  // The block a time-out cut off never reaches the cursor: it cannot go on
  // as if its rows had ended.
  if (db2->socket.expiries != expiriesAtEntry && activeResultSet) cursorTimedOut = 1;
  return BaseStatement::driverStandardExit();
}

uint32_t DB2Statement::parameterArraySize() {
  const SQLULEN n = currentAPD ? currentAPD->arraySize : 1;
  return n > 1 ? static_cast<uint32_t>(n) : 1;
}

int DB2Statement::reportBinaryPrecision() { return connection->reportBinaryPrecision ? 1 : 0; }

BatchStmt* DB2Statement::batchOfParam(uint16_t param) const {
  if (!batchMode) return nullptr;
  for (BatchStmt* e = batch; e; e = e->nextStmt())
    if (e->firstParam && param >= e->firstParam && param <= e->lastParam) return e;
  return nullptr;
}

DrdaStatementRequest* DB2Statement::activeRequest() {
  if (batchMode && currentBatch) return currentBatch->request;
  return isQuery ? static_cast<DrdaStatementRequest*>(&queryRequest) : &executeRequest;
}

int DB2Statement::nonStdColAttributes(uint16_t column, uint16_t field, BaseOutString* text, SQLLEN* number) {
  if ((field == DB2_ATTR_DRIVER_FLAG || field == DB2_ATTR_CCSID) && ird && column >= 1 && column <= ird->getCount()) {
    auto* r = static_cast<BaseIRDRecord*>(ird->record(column));
    if (number) *number = field == DB2_ATTR_DRIVER_FLAG ? r->driverFlag : r->driverValue;
    return 0;
  }
  return BaseStatement::nonStdColAttributes(column, field, text, number);
}

void db2EndUnitOfWork(DB2Connection* c) {
  // Under the list lock throughout: a statement is freed only after it has
  // left the list.
  std::lock_guard<std::recursive_mutex> guard(c->listsLock);
  ZuNode* first = c->statements.getFirstNode();
  for (ZuNode* node = first; node; node = node->next == first ? nullptr : node->next) {
    auto* s = dynamic_cast<DB2Statement*>(static_cast<BaseStatement*>(node));
    if (!s) continue;
    for (DrdaStatementRequest* r : {static_cast<DrdaStatementRequest*>(&s->queryRequest),
                                    static_cast<DrdaStatementRequest*>(&s->executeRequest)})
      for (DrdaResultSetRequest* rs = r->resultSets; rs; rs = rs->next)
        if (!rs->cursorHold || c->closeAllCursorsAtEnd) {
          // Ended with the unit of work: no close and no commit is due.
          rs->queryOpen = 0;
          rs->queryEnded = rs->commitDone = 1;
        }
    if (c->comm.withHold) s->prepareAtExecute = c->statementsPrepareAtExecute ? 1 : 0;
  }
}
