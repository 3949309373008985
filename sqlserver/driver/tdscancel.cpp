// SQLCancel, the end of whatever a statement has outstanding, and the
// asynchronous runs: a call that finds no response bytes waiting returns
// SQL_STILL_EXECUTING and each later call of the same function goes on
// reading without waiting.
#include <pthread.h>
#include <time.h>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsoptions.h"
#include "tdspacket.h"
#include "tdsstatement.h"
#include "tdstoken.h"

namespace tdsw {

namespace {

enum : uint32_t { kStCancel = 0x40, kStDataAtExec = 0x100, kStServerCursor = 0x800 };

bool asyncRunning(const StatementRecord* s) { return (s->stateBits & kAsyncRunning) == kAsyncRunning; }

}  // namespace

void MarkAsyncPending(StatementRecord* s, uint8_t functionCode) {
  // The clock starts with the first mark of a run, so ContinueAsync measures the query time-out
  // from there and not from the latest poll. The test has to come before the state bits are set,
  // or it would find the run already marked.
  if (!asyncRunning(s)) s->asyncStart = static_cast<uint64_t>(MonotonicMs());
  s->stateBits = (s->stateBits & ~kAsyncMask) | kAsyncRunning;
  s->asyncFunction = functionCode;
}

int16_t Cancel(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  int16_t rc = 0;
  // The caller reports the cancel its own way.
  s->cancelRequested = 0;
  // Something is outstanding when a response is unread, an asynchronous run is pending or
  // parameter data is still owed. Owed data ends through FlushStmt, whose result is handed back;
  // the other two cases read the stream under the query time-out, and kNetErrorSeen then decides
  // between 0 and -1.
  if (!IsConnectionNotBusyWithMe(s) || asyncRunning(s) || (s->stateBits & kStDataAtExec)) {
    if (s->stateBits & kStDataAtExec) {
      rc = FlushStmt(s);
    } else {
      uint16_t mode = !IsConnectionNotBusyWithMe(s) ? 0x182 : 0x8A;
      ProcessTDSStream(s, mode, static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]));
      rc = (c->netFlags & kNetErrorSeen) ? -1 : 0;
      s->stateBits &= ~kAsyncMask;
    }
  } else {
    CleanUphStmt(s, 1);
  }
  c->netFlags &= ~kNetNewRowKind;
  s->stateBits &= ~0x00B24040u;
  s->cancelRequested = 0;
  s->asyncStreamBegun = 0;
  // With kStServerCursor set the result kind outlives the cancel.
  if (!(s->stateBits & kStServerCursor)) s->resultKind = 0;
  return rc;
}

int CheckBusyWithCursor(ConnectionRecord* c, StatementRecord* caller) {
  enum : uint32_t { kStCancelable = 0x4000, kStPendingResults = 0x100000 };
  // An owner can be cancelled when it has pending results and either carries kStCancelable or is
  // the calling statement itself.
  auto cancelable = [&](const StatementRecord* owner) {
    return owner && (((owner->stateBits & kStCancelable) && (owner->stateBits & kStPendingResults)) ||
                     (owner == caller && (owner->stateBits & kStPendingResults)));
  };
  CriticalSectionEnter(&c->stateLock);
  StatementRecord* owner = static_cast<StatementRecord*>(c->busyOwner.load());
  if (cancelable(owner)) {
    // The cancel reads the owner's reply: the lock its release needs is
    // not held meanwhile.
    CriticalSectionLeave(&c->stateLock);
    Cancel(owner);
    CriticalSectionEnter(&c->stateLock);
  }
  // The owner is read again because the cancel may have released the connection, or another
  // statement may have taken it, while the lock was not held.
  owner = static_cast<StatementRecord*>(c->busyOwner.load());
  int busy = 1;
  if (!(c->netFlags & kNetBusy) || !owner || (owner->stateBits & 0x40C00))
    busy = 0;
  else if (owner->stateBits & kPrepared)
    busy = RunsOnServerCursor(owner) ? 0 : 1;
  CriticalSectionLeave(&c->stateLock);
  return busy;
}

short SQLCancel(SQLHSTMT handle) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  ConnectionRecord* c = s->connection;
  s->firstExecute = 1;
  CriticalSectionEnter(&s->stmtStateLock);
  s->cancelPending = 1;
  const pthread_t inside = s->enteringThread;
  // The lock is tried, not waited for: a running call holds it, and waiting would keep the
  // attention back until that call had ended.
  const bool took = CriticalSectionTryEnter(&s->stmtLock) == 0;
  const bool self = inside != 0 && pthread_equal(inside, pthread_self());
  short result = SQL_SUCCESS;
  if (!took || asyncRunning(s) || self) {
    // The statement is running: only the attention goes out, and the
    // running call reports the cancel. The marks go on before the
    // attention: its acknowledgement can reach the running call first.
    int16_t rc = 0;
    const uint32_t hadCancel = s->stateBits & kStCancel;
    const auto hadRequest = s->cancelRequested;
    s->stateBits |= kStCancel;
    s->cancelRequested = 1;
    if (c->netFlags & kNetRequestSent) {
      rc = WriteOOB(s);
      if (rc == 1) {
        PostSQLError(s, kMsgAttentionFailed);
        rc = -1;
      }
    }
    // If the attention did not go out, the marks return to their earlier values, so the running
    // call reports no cancel on its account; a cancel marked before this one stays marked.
    if (rc == -1) {
      s->stateBits = (s->stateBits & ~kStCancel) | hadCancel;
      s->cancelRequested = hadRequest;
      result = SQL_ERROR;
    }
    if (took) CriticalSectionLeave(&s->stmtLock);
    CriticalSectionLeave(&s->stmtStateLock);
  } else {
    CriticalSectionLeave(&s->stmtStateLock);
    if (s->stateBits & kStDataAtExec) {
      FreeErrors(s);
      result = Cancel(s) == -1 ? SQL_ERROR : SQL_SUCCESS;
    } else {
      result = SQLFreeStmt(s, SQL_CLOSE);
      if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) {
        PostSQLError(s, kMsgCancelClosed);
        result = SQL_SUCCESS_WITH_INFO;
      }
    }
    CriticalSectionLeave(&s->stmtLock);
  }
  s->cancelPending = 0;
  return result;
}

int16_t SendAndRead(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  int16_t rc = sendpacket(c, s, 1, wait);
  if (rc != 0) return rc;
  // With asynchronous mode off, or with callFunction 0 and so no function to continue under, the
  // call waits for the response here. Below this line nothing waits, and 2 tells the caller that
  // the run is now pending.
  if (!IsAsyncOn(s) || s->callFunction == 0) return ProcessTDSStream(s, kStreamNewResponse, wait);
  s->asyncStreamBegun = 0;
  uint32_t available = 0;
  if (SQLServerDataAvailable(s, &available) == -1) return -1;
  if (!available) {
    MarkAsyncPending(s, s->callFunction);
    return 2;
  }
  s->asyncStreamBegun = 1;
  rc = ProcessTDSStream(s, kStreamNewResponse | kStreamNoWait, kNoWait);
  if (rc == 2) MarkAsyncPending(s, s->callFunction);
  return rc;
}

int16_t ContinueAsync(StatementRecord* s) {
  const uint64_t timeout = s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)];
  // The option counts seconds and the clock milliseconds: a time-out of 30 expires once more than
  // 30000 ms have passed since asyncStart, and 0 means no limit.
  if (timeout && static_cast<uint64_t>(MonotonicMs()) - s->asyncStart > timeout * 1000u) {
    // An expired query time-out, as in a waiting call.
    Cancel(s);
    PostSQLError(s, TimeoutMessage(s));
    return -1;
  }
  int16_t rc;
  // kStreamNewResponse belongs to the first read of a response alone. asyncStreamBegun remembers
  // across calls that this read was made, so later polls go on in the middle of the stream.
  if (!s->asyncStreamBegun) {
    uint32_t available = 0;
    if (SQLServerDataAvailable(s, &available) == -1) return -1;
    if (!available) return 2;
    s->asyncStreamBegun = 1;
    rc = ProcessTDSStream(s, kStreamNewResponse | kStreamNoWait, kNoWait);
  } else {
    rc = ProcessTDSStream(s, kStreamNoWait, kNoWait);
  }
  return rc;
}

short AsyncExec(StatementRecord* s, uint8_t functionCode) {
  if (s->asyncFunction != functionCode) {
    PostSQLError(s, kMsgSequenceError);
    return SQL_ERROR;
  }
  if (s->stateBits & kStCancel) {
    Cancel(s);
    PostSQLError(s, kMsgCancelRequested);
    return SQL_ERROR;
  }
  // While the stream is read asyncFunction is 12; the real code comes back before the result is
  // judged, so the next poll of the same function still passes the test at the top.
  s->asyncFunction = 12;
  int16_t rc = ContinueAsync(s);
  s->asyncFunction = functionCode;
  if (rc == 2) return SQL_STILL_EXECUTING;
  s->stateBits &= ~kAsyncMask;
  s->asyncStreamBegun = 0;
  // An execution that ends here may have opened a server cursor.
  if (functionCode == 11 || functionCode == 12 || functionCode == 48) rc = CursorOpenResult(s, rc);
  return FinishExecution(s, rc);
}

}  // namespace tdsw
