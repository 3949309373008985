// The short calls a session makes between statements: logoff, commit and
// rollback, the autocommit mode, the break marker of a cancel, and the
// closing of the cursors kept for reuse.
#include "ttcserver.h"
#include "ttcstmt.h"

namespace {

const uint32_t kMsgBadTransactCode = 10717;
const unsigned char kLogoff = 0x09;
const unsigned char kAutoCommitOn = 0x0C;
const unsigned char kAutoCommitOff = 0x0D;
const unsigned char kCommit = 0x0E;
const unsigned char kRollback = 0x0F;
const uint32_t kModeStatus = tns::kData | ttc::kStatus << 8;
// A cancel without a deadline of its own waits this long for a send in
// progress: a stuck send may hold the socket for ever.
const int64_t kBreakLockWaitMs = 2000;

}  // namespace

int16_t TTCServer::functionCall(unsigned char code) {
  TTCNetWriteBuffer& w = writeBuffer;
  w.startPacket(tns::kData);
  w.insertByte(ttc::kFunction);
  w.insertByte(code);
  w.insertByte(0);
  if (w.status) {
    addTTCError(this, w.status, 0);
    return TTC_FAILED;
  }
  clearReadState();
  return callBuffer(kModeStatus, nullptr, nullptr, nullptr, this) ? TTC_FAILED : TTC_OK;
}

int16_t TTCServer::sessionEnd(unsigned long) {
  if (!connected || wire.outOfStep) return TTC_OK;
  return functionCall(kLogoff);
}

int16_t TTCServer::endTransact(unsigned char code) {
  if (code != kCommit && code != kRollback) return record(TTC_INVALID, kMsgBadTransactCode);
  return functionCall(code);
}

int16_t TTCServer::setCommit(uint16_t mode) {
  if (static_cast<uint16_t>(autoCommit) == mode) return TTC_OK;
  if (functionCall(mode ? kAutoCommitOn : kAutoCommitOff)) return TTC_FAILED;
  autoCommit = static_cast<int16_t>(mode);
  return TTC_OK;
}

// The cancelling thread sends while the session's thread may be in the
// middle of a request: the marker has its own buffer, and the send lock
// keeps it between whole packets of that request.
int16_t TTCServer::oBreak(int64_t answerBy, bool record) {
  if (wire.outOfStep) {
    if (record) addTTCError(this, TTC_LOST, 0);
    return TTC_LOST;
  }
  std::lock_guard<std::mutex> hold(breakLock);
  // Set first: whatever the reader takes from now on until the server's
  // marker is the rest of the interrupted reply.
  const int32_t before = wire.breakSent.exchange(1);
  wire.cancelled = 1;
  // One break at a time: the server answers each marker, and the flag is
  // the reader's while its own break is out.
  if (before) return TTC_OK;
  wire.breakDeadline = answerBy;
  const int64_t lockBy = answerBy ? answerBy : zuMonotonicMs() + kBreakLockWaitMs;
  int16_t rc = ttcSendMarker(socket, &sendLock, 1, 1, lockBy);
  if (rc) {
    wire.breakSent = 0;
    wire.breakDeadline = 0;
    // A request still being sent held the socket past the wait: that send
    // keeps its own deadline, the break is just not sent.
    if (rc == TTC_NOTHING_TO_SEND) return rc;
    if (record) {
      addTTCError(this, rc, 0);
    } else if (rc == TTC_LOST || rc == TTC_TIMEOUT) {
      wire.lose();
    }
  }
  return rc;
}

int16_t TTCServer::freeCursorCache() {
  if (!connected || wire.outOfStep) {
    cursorCache.count = 0;
    return TTC_OK;
  }
  for (ZUSIZE_T i = cursorCache.getCount(); i-- > 0;) {
    TTCError* before = errorHandler ? errorHandler->getLastErrorRecord() : nullptr;
    clearReadState();
    if (ttcCloseCursor(this, this, static_cast<int16_t>(cursorCache.valueAt(i) & 0xFFFF)) && errorHandler) {
      // What the failed close recorded goes again, and nothing older.
      while (errorHandler->getLastErrorRecord() && errorHandler->getLastErrorRecord() != before)
        errorHandler->removeLastErrorRecord();
    }
  }
  cursorCache.count = 0;
  return TTC_OK;
}
