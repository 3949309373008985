#include "tdspacket.h"

#include <sql.h>
#include <sqlext.h>
#include <string.h>
#include <unistd.h>

#include "tdsbyteorder.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdsresources.h"
#include "tdssocket.h"
#include "tdsunistr.h"
#include "tdsupper.h"

namespace tdsw {

namespace {

const uint32_t kRequestLimit = 0x7FFFFFFFu;
// The read time-out of the no-wait mode, in seconds.
const uint32_t kNoWaitReadSeconds = 2;

uint32_t readTimeout(uint16_t wait) { return wait == kNoWait ? kNoWaitReadSeconds : wait; }

bool finalPacket(const unsigned char* header) { return header[1] & 1; }

// Waiting for another thread's owner: a short sleep between the tests.
void pause() { usleep(1000); }

// The connection-level statement holds its own lock while it uses the wire.
void releaseConnectionStatement(ConnectionRecord* c, StatementRecord* s) { ReleaseConnectionStatementLock(c, s); }

// A flush that meets another bad packet does not start a flush of its own.
thread_local int flushDepth = 0;

int16_t cancelledRead(ConnectionRecord* c);

void failFlush(ConnectionRecord* c) {
  StatementRecord* s = static_cast<StatementRecord*>(c->readingStatement ? c->readingStatement : c->busyOwner.load());
  if (s && flushDepth == 0) FlushInputStream(s);
}

// Checks the type of the packet now in inputBuffer.
int16_t checkType(ConnectionRecord* c, StatementRecord* statement) {
  uint8_t type = c->inputBuffer[0];
  if (type == 4 || type == 5) return 0;
  if (type == 11 && (!statement || (c->netFlags & kNetAttentionSent))) {
    c->netFlags &= ~kNetAttentionSent;
    return 0;
  }
  PostSQLNativeError(ReadErrorTarget(c), kMsgProtocolError, type);
  ResetReadState(c);
  failFlush(c);
  return -1;
}

// Takes the packet whose bytes are at the front of inputBuffer (have of
// them) as the current one: its length checked, the rest read, the bytes
// behind it kept as the carry. 0, 2 (the rest has not arrived within the
// time-out) or -1 (posted).
int16_t completePacket(ConnectionRecord* c, uint32_t have, uint16_t wait, bool afterTransact) {
  const uint32_t size = c->packetSize;
  uint32_t length = 0;
  for (;;) {
    if (have >= 8) {
      length = ReadUInt16BE(c->inputBuffer + 2);
      if (length < 8 || length > size) {
        PostSQLNativeError(ReadErrorTarget(c), kMsgBadPacketLength, static_cast<int32_t>(length));
        ResetReadState(c);
        failFlush(c);
        return -1;
      }
      if (have >= length) break;
    }
    uint32_t error = 0;
    // At least one byte at a time: what did arrive is kept when the rest
    // does not.
    uint32_t n = c->network.read(c->socket, c->inputBuffer + have, 1, size - have, readTimeout(wait), &error);
    if (n == 0) {
      // Keep what arrived for the next call.
      c->inputAvailable = 0;
      c->inputPosition = 0;
      c->inputCarry = static_cast<uint16_t>(have);
      c->inputCarryAt = 0;
      if (wait != 0 && !afterTransact && (error == 110 || static_cast<int32_t>(error) == -2)) return 2;
      PostNetError(ReadErrorTarget(c), kMsgLinkFailure, error);
      return -1;
    }
    have += n;
  }
  c->inputPacketLength = static_cast<uint16_t>(length);
  c->inputAvailable = static_cast<uint16_t>(length - 8);
  c->inputPosition = 0;
  c->inputCarry = static_cast<uint16_t>(have - length);
  c->inputCarryAt = static_cast<uint16_t>(length);
  if (finalPacket(c->inputBuffer))
    c->netFlags |= kNetEndOfMessage;
  else
    c->netFlags &= ~kNetEndOfMessage;
  return 0;
}

// The next response packet into inputBuffer, from the carry and the socket.
int16_t nextPacket(ConnectionRecord* c, uint16_t wait) {
  StatementRecord* target = static_cast<StatementRecord*>(c->readingStatement ? c->readingStatement : c->busyOwner.load());
  uint32_t have = c->inputCarry;
  if (have && c->inputCarryAt) memmove(c->inputBuffer, c->inputBuffer + c->inputCarryAt, have);
  c->inputCarryAt = 0;
  c->inputCarry = static_cast<uint16_t>(have);
  c->inputAvailable = 0;
  c->inputPosition = 0;
  int16_t rc = completePacket(c, have, wait, false);
  if (rc != 0) return rc;
  return checkType(c, target);
}

void copyBytes(unsigned char* d, const unsigned char* s, uint32_t n) {
  // Short runs byte by byte, longer ones in a block.
  if (n <= 16) {
    for (uint32_t i = 0; i < n; ++i) d[i] = s[i];
  } else {
    memcpy(d, s, n);
  }
}

// The buffer of the request grows to hold `needed` bytes behind the header.
int16_t growRequest(StatementRecord* s, uint64_t needed) {
  uint64_t capacity = s->requestCapacity;
  if (needed + 8 <= capacity) return 0;
  uint64_t step = needed - s->requestUsed;
  if (capacity / 8 > step) step = capacity / 8;
  if (step < 1024) step = 1024;
  uint64_t grown = capacity + step;
  if (grown < needed + 8) grown = needed + 8;
  if (grown > kRequestLimit) grown = kRequestLimit;
  if (needed > kRequestLimit || needed + 8 > grown) {
    PostSQLError(s, kMsgOutOfMemory);
    return -1;
  }
  void* block = SQLReAllocateMemory(s, s->requestBuffer, static_cast<size_t>(grown));
  if (!block) return -1;
  s->requestBuffer = static_cast<unsigned char*>(block);
  s->requestCapacity = static_cast<uint32_t>(grown);
  return 0;
}

}  // namespace

int IsAsyncOn(const StatementRecord* s) {
  if (!s) return 0;
  // The asynchronous bits decide while a run is pending or forced off.
  switch (s->stateBits & 0x30) {
    case 0: return s->options[SQL_ATTR_ASYNC_ENABLE + 2] == SQL_ASYNC_ENABLE_ON;
    case 0x10: return 0;
    default: return 1;
  }
}

void* ReadErrorTarget(ConnectionRecord* c) {
  if (c->readingStatement) return c->readingStatement;
  if (void* owner = c->busyOwner) return owner;
  return c;
}

void ReleaseConnectionStatementLock(ConnectionRecord* c, StatementRecord* s) {
  if (s && s == c->connectionStatement && s->wireLockHeld) {
    s->wireLockHeld = 0;
    CriticalSectionLeave(&s->stmtLock);
  }
}

void ReleaseBusyOwner(ConnectionRecord* c) {
  CriticalSectionEnter(&c->stateLock);
  c->netFlags &= ~(kNetBusy | kNetRequestSent);
  c->busyOwner = nullptr;
  CriticalSectionLeave(&c->stateLock);
}

uint16_t TimeoutMessage(const StatementRecord* s) {
  return s == s->connection->connectionStatement ? kMsgConnectionTimeoutExpired : kMsgTimeoutExpired;
}

void MarkConnectionLost(ConnectionRecord* c) {
  c->attributes[kSlotConnectionDead] = 1;
  if (c->socket && c->socket->fd >= 0) {
    uint32_t error = 0;
    c->network.close(c->socket, &error);
  }
  ResetReadState(c);
  c->netFlags &= ~(kNetAttentionSent | kNetEndOfMessage | kNetResultPending | kNetInRow);
  if (StatementRecord* owner = static_cast<StatementRecord*>(c->busyOwner.load())) owner->stateBits &= ~kAsyncRunning;
  ReleaseBusyOwner(c);
}

void ResetReadState(ConnectionRecord* c) {
  c->inputAvailable = 0;
  c->inputPosition = 0;
  c->inputPacketLength = 0;
  c->inputCarry = 0;
  c->inputCarryAt = 0;
}

int16_t queuepacket_stmt(ConnectionRecord* c, StatementRecord* s, const void* bytes, int32_t count, uint16_t,
                         uint8_t packetType) {
  if (!s || !s->requestBuffer) return -1;
  if (s->requestUsed == 0) {
    memset(s->requestBuffer, 0, 8);
    s->requestBuffer[0] = packetType;
    s->currentCommand = 0;
  }
  uint8_t type = s->requestBuffer[0];
  bool translate = c->tdsVersion == 0x42 && type < 32 && !((TransMask >> type) & 1);
  uint64_t room = count > 0 ? static_cast<uint64_t>(count) : 0;
  if (translate && count > 0) {
    // Room for the longest form the server's character set can give.
    int widest = c->serverConverter ? ucnv_getMaxCharSize(c->serverConverter) : 4;
    room = room * static_cast<uint64_t>(widest) + 1;
  }
  if (growRequest(s, s->requestUsed + room) != 0) return -1;
  if (count < 1) return 0;
  unsigned char* end = s->requestBuffer + 8 + s->requestUsed;
  if (!translate) {
    memcpy(end, bytes, static_cast<size_t>(count));
    s->requestUsed += static_cast<uint32_t>(count);
    return 0;
  }
  long length = count;
  if (Xlat(c, s, bytes, end, &length, static_cast<long>(room), SQL_VARCHAR, SQL_C_CHAR, 0, 0) < 0) return -1;
  s->requestUsed += static_cast<uint32_t>(length);
  return 0;
}

int16_t sendpacket(ConnectionRecord* c, StatementRecord* s, uint8_t status, uint16_t wait) {
  // After a failed connect or a disconnect there is no socket to send on.
  if (!c->socket) {
    PostSQLError(s, kMsgLinkFailure);
    s->requestUsed = 0;
    return -1;
  }
  unsigned char* header = s->requestBuffer;
  if (c->busyOwner != s || finalPacket(header)) {
    // Waiting for another thread's owner is bounded by the query time-out.
    const uint64_t timeout = s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)];
    const uint64_t giveUp = timeout ? static_cast<uint64_t>(MonotonicMs()) + timeout * 1000u : 0;
    for (;;) {
      CriticalSectionEnter(&c->stateLock);
      if (!c->busyOwner) {
        c->busyOwner = s;
        c->readingStatement = s;
        c->netFlags |= kNetBusy;
        CriticalSectionLeave(&c->stateLock);
        break;
      }
      StatementRecord* owner = static_cast<StatementRecord*>(c->busyOwner.load());
      if (owner == s && !(c->netFlags & 0x03C0)) {
        CriticalSectionLeave(&c->stateLock);
        break;
      }
      // Another statement's unread results block the connection; so does
      // an owner no call is running on (it would never let go), and the
      // same thread's owner with results pending (a thread never waits for
      // itself).
      bool fail = owner == s;
      if (!fail) {
        // The give-way may cancel the owner over the network: never under
        // stateLock, which the owner needs to let go.
        CriticalSectionLeave(&c->stateLock);
        fail = CheckBusyWithCursor(c, s) != 0;
        CriticalSectionEnter(&c->stateLock);
      }
      owner = static_cast<StatementRecord*>(c->busyOwner.load());
      if (!fail && owner && owner != s) {
        const pthread_t inside = owner->enteringThread;
        fail = (inside == 0 && owner != c->connectionStatement) || pthread_equal(inside, pthread_self()) ||
               (pthread_equal(owner->ownerThread, pthread_self()) && (c->netFlags & 0x03C0)) ||
               (giveUp && static_cast<uint64_t>(MonotonicMs()) >= giveUp);
      }
      if (fail && owner) {
        CriticalSectionLeave(&c->stateLock);
        PostSQLError(s, owner == s ? kMsgBusyWithOwnResults : kMsgBusyWithOtherResults);
        releaseConnectionStatement(c, s);
        s->requestUsed = 0;
        return -1;
      }
      CriticalSectionLeave(&c->stateLock);
      if (owner) pause();
    }
  }
  if ((c->netFlags & kNetLoggedIn) && c->attributes[kSlotConnectionDead] == 1) {
    PostSQLError(s, kMsgLinkFailure);
    ReleaseBusyOwner(c);
    releaseConnectionStatement(c, s);
    header[6] = 0;
    s->requestUsed = 0;
    return -1;
  }
  if (s->requestUsed == 0) return 0;
  const uint32_t size = c->packetSize;
  uint32_t remaining = s->requestUsed;  // payload bytes not yet sent
  unsigned char* packet = header;
  int16_t rc = 0;
  for (;;) {
    uint32_t length = remaining + 8 < size ? remaining + 8 : size;
    bool last = remaining + 8 <= size;
    packet[0] = header[0];
    packet[1] = last ? status : static_cast<uint8_t>(status & ~1);
    WriteUInt16BE(packet + 2, static_cast<uint16_t>(length));
    packet[4] = packet[5] = 0;
    packet[6] = static_cast<uint8_t>(header[6] + 1);
    packet[7] = 0;
    header[6] = packet[6];
    if (last) header[1] = packet[1];  // the request's last packet is formed
    rc = sendFragment(c, s, packet[1], wait, packet, length);
    if (rc != 0 || last) break;
    remaining -= length - 8;
    // The next header overwrites the last 8 bytes just sent.
    packet += length - 8;
  }
  s->requestUsed = 0;
  return rc;
}

int16_t sendFragment(ConnectionRecord* c, StatementRecord* s, uint8_t status, uint16_t wait, unsigned char* packet,
                     uint32_t length) {
  c->netFlags &= ~kNetEndOfMessage;
  // A server that stops reading holds a send no longer than a read.
  // (Read by an attention from another thread: written atomically.)
  __atomic_store_n(&c->socket->sendTimeout, wait ? readTimeout(wait) : 0u, __ATOMIC_RELAXED);
  bool final = status & 1;
  uint32_t error = 0;
  if (!final || wait != 0 || !s || IsAsyncOn(s)) {
    if (c->network.write(c->socket, packet, length, &error) != length) {
      PostNetError(s ? static_cast<void*>(s) : c, kMsgLinkFailure, error);
      if (s) s->requestBuffer[6] = 0;
      return -1;
    }
    if (final && s) {
      c->netFlags |= kNetRequestSent;
      c->inputAvailable = 0;
      c->inputPosition = 0;
    }
    return 0;
  }
  // One network transaction: the final packet out, the first answer in.
  memset(c->inputBuffer, 0, 8);
  c->inputAvailable = 0;
  c->inputPosition = 0;
  c->inputCarry = 0;
  c->inputCarryAt = 0;
  c->netFlags |= kNetRequestSent;
  uint32_t got = c->network.transact(c->socket, c->inputBuffer, packet, length, 8, c->packetSize, 0, &error);
  if (got < 8) {
    PostNetError(s, kMsgLinkFailure, error);
    s->requestBuffer[6] = 0;
    return -1;
  }
  int16_t rc = completePacket(c, got, 0, true);
  if (rc == 0) rc = checkType(c, s);
  if (rc != 0) s->requestBuffer[6] = 0;
  return rc;
}

int16_t getbytes(ConnectionRecord* c, void* destination, uint32_t count, uint32_t* deliveredOut, uint16_t wait) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  // The common case: no replay, and the bytes lie in the current packet.
  if (c->unitDelivered == c->unitSettled && count <= static_cast<uint32_t>(c->inputAvailable - c->inputPosition)) {
    if (out) copyBytes(out, c->inputBuffer + 8 + c->inputPosition, count);
    c->inputPosition = static_cast<uint16_t>(c->inputPosition + count);
    c->unitDelivered += count;
    c->unitSettled += count;
    if (deliveredOut) *deliveredOut = count;
    return 0;
  }
  if (deliveredOut) *deliveredOut = 0;
  // Bytes an earlier call of this token delivered before it returned 2.
  uint32_t replayed = c->unitDelivered - c->unitSettled;
  uint32_t delivered = replayed < count ? replayed : count;
  uint32_t fresh = 0;
  int16_t rc = 0;
  while (delivered < count) {
    if (c->inputPosition >= c->inputAvailable) {
      if (wait != kNoWait && (c->netFlags & kNetEndOfMessage) && !(c->netFlags & kNetAttentionSent)) {
        uint32_t wanted = count - delivered + 8;
        if (wanted > c->packetSize) wanted = c->packetSize;
        PostSQLNativeError(ReadErrorTarget(c), kMsgProtocolError, static_cast<int32_t>(wanted));
        ReleaseBusyOwner(c);
        rc = -1;
        break;
      }
      rc = nextPacket(c, wait);
      if (rc != 0) break;
      if ((c->netFlags & kNetAttentionSent) && flushDepth == 0 && cancelledRead(c) != 0) {
        if (deliveredOut) *deliveredOut = 0;
        return -1;
      }
    }
    uint32_t n = c->inputAvailable - c->inputPosition;
    if (n > count - delivered) n = count - delivered;
    if (out) copyBytes(out + delivered, c->inputBuffer + 8 + c->inputPosition, n);
    c->inputPosition = static_cast<uint16_t>(c->inputPosition + n);
    delivered += n;
    fresh += n;
    c->unitDelivered += n;
    if (wait == kNoWait && delivered < count && c->inputCarry < 8) {
      uint32_t has = 0, error = 0;
      if (!c->network.checkForData(c->socket, &has, &error) && error) {
        PostNetError(ReadErrorTarget(c), kMsgLinkFailure, error);
        rc = -1;
        break;
      }
      if (!has) {
        rc = 2;
        break;
      }
    }
  }
  if (deliveredOut) *deliveredOut = fresh;
  if (rc == 2)
    c->unitSettled = 0;
  else
    c->unitSettled += delivered;
  return rc;
}

int16_t PeekByte(ConnectionRecord* c, uint8_t* byte, uint16_t wait) {
  while (c->inputPosition >= c->inputAvailable) {
    if (c->netFlags & kNetEndOfMessage) return 1;
    if (wait == kNoWait && c->inputCarry < 9) {
      uint32_t has = 0, error = 0;
      if (!c->network.checkForData(c->socket, &has, &error) && error) {
        PostNetError(ReadErrorTarget(c), kMsgLinkFailure, error);
        return -1;
      }
      if (!has) return 2;
    }
    int16_t rc = nextPacket(c, wait);
    if (rc != 0) return rc;
  }
  *byte = c->inputBuffer[8 + c->inputPosition];
  return 0;
}

int16_t gettokenlen(ConnectionRecord* c, uint8_t b, uint32_t* lengthOut, uint16_t wait) {
  if ((b & 0x30) == 0x30) {
    *lengthOut = 1u << ((b >> 2) & 3);
    return 0;
  }
  if ((b & 0x30) == 0x10) {
    *lengthOut = 0;
    return 0;
  }
  uint32_t width = (b & 0x80) ? 2 : (b & 0x0C) ? 1 : 4;
  // Only the bytes above the length are cleared: on a replay the lower
  // ones hold what was delivered before.
  unsigned char* p = reinterpret_cast<unsigned char*>(lengthOut);
  for (uint32_t i = width; i < 4; ++i) p[i] = 0;
  return getbytes(c, lengthOut, width, nullptr, wait);
}

int16_t WriteOOB(StatementRecord* s, bool postTimeout) {
  ConnectionRecord* c = s->connection;
  static const unsigned char attention[8] = {6, 1, 0, 8, 0, 0, 1, 0};
  auto nothingToCancel = [&] {
    return (c->netFlags & (kNetEndOfMessage | kNetAttentionSent)) || c->busyOwner != s;
  };
  if (nothingToCancel()) return 0;
  // The waits below end by the statement's query time-out, else the
  // connection time-out (0 for both: none), checked every 10 ms.
  uint64_t seconds = s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)];
  if (!seconds) seconds = ConnectionTimeoutSeconds(c);
  const uint64_t giveUp = seconds ? static_cast<uint64_t>(MonotonicMs()) + seconds * 1000u : 0;
  auto waitOn = [&] {
    if (giveUp && static_cast<uint64_t>(MonotonicMs()) >= giveUp) {
      if (postTimeout) PostSQLError(s, kMsgTimeoutExpired);
      return false;
    }
    usleep(10000);
    return true;
  };
  // The request's last packet must have been formed first.
  while (!finalPacket(s->requestBuffer) && s->requestUsed > 0)
    if (!waitOn()) return -1;
  for (;;) {
    CriticalSectionEnter(&c->socketLock);
    if (nothingToCancel()) {
      CriticalSectionLeave(&c->socketLock);
      return 0;
    }
    uint32_t error = 0;
    uint32_t n = c->network.writeOOB(c->socket, attention, 8, &error);
    if (n >= 8) {
      c->netFlags |= kNetAttentionSent;
      c->attentionAcknowledged = 0;
      CriticalSectionLeave(&c->socketLock);
      return 0;
    }
    CriticalSectionLeave(&c->socketLock);
    if (error == 109) return 1;
    int32_t cls = 0;
    c->network.errorW(c->socket, nullptr, nullptr, &cls);
    if (cls == 3) {
      if (!waitOn()) return -1;
      continue;
    }
    PostNetError(s, kMsgAttentionFailed, error);
    return -1;
  }
}

namespace {
int16_t flushResponse(StatementRecord* s, uint64_t giveUp);

// A discard waits as the statement's reads do: by the query time-out, else
// by the connection time-out (0 for both: none).
uint64_t replySeconds(const StatementRecord* s, bool* connectionWait) {
  uint64_t seconds = s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)];
  *connectionWait = seconds == 0;
  if (!seconds) seconds = ConnectionTimeoutSeconds(s->connection);
  return seconds;
}

uint64_t deadlineAfter(uint64_t seconds) {
  return seconds ? static_cast<uint64_t>(MonotonicMs()) + seconds * 1000u : 0;
}

// The flush under its deadline: 0, 2 (the deadline passed, nothing posted)
// or -1; anything but 0 loses the connection.
int16_t flushWithin(StatementRecord* s, uint64_t seconds) {
  ++flushDepth;
  int16_t rc = flushResponse(s, deadlineAfter(seconds));
  --flushDepth;
  // A response that could not be read to a final DONE leaves the stream out
  // of step: nothing after it can be trusted, and the statement must not
  // look as if more results followed.
  if (rc != 0) MarkConnectionLost(s->connection);
  return rc;
}

void postFlushTimeout(StatementRecord* s, bool connectionWait) {
  PostSQLError(s, connectionWait ? uint16_t{kMsgConnectionTimeoutExpired} : TimeoutMessage(s));
}

// A read that needs a new packet after an attention went out (SQLCancel
// from another thread): the server may have cut its reply anywhere, inside
// a token too, so nothing more is parsed; the rest goes up to the
// acknowledgement and the running call fails with the cancel.
int16_t cancelledRead(ConnectionRecord* c) {
  StatementRecord* s = static_cast<StatementRecord*>(c->readingStatement ? c->readingStatement : c->busyOwner.load());
  if (!s) return 0;
  bool connectionWait = false;
  const uint64_t seconds = replySeconds(s, &connectionWait);
  int16_t rc = flushWithin(s, seconds);
  if (rc != 0) {
    if (rc == 2) postFlushTimeout(s, connectionWait);
    return -1;
  }
  EndCancelledReply(s);
  c->netFlags |= kNetErrorSeen;
  s->cancelRequested = 0;
  s->stateBits &= ~0x40u;  // the cancel's flush mark: it is done
  PostSQLError(s, kMsgCancelled);
  return -1;
}
}  // namespace

int16_t FlushInputStream(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  // A statement whose reply was read to its end (or thrown away by a
  // cancel) has nothing left to flush: a read now would wait for a reply
  // that never comes.
  if (c->busyOwner.load() != s && (c->netFlags & kNetEndOfMessage) && c->inputPosition >= c->inputAvailable &&
      !(c->netFlags & kNetAttentionSent))
    return 0;
  bool connectionWait = false;
  const uint64_t seconds = replySeconds(s, &connectionWait);
  int16_t rc = flushWithin(s, seconds);
  if (rc == 2) postFlushTimeout(s, connectionWait);
  return rc == 0 ? 0 : -1;
}

int16_t FlushCancelledReply(StatementRecord* s, uint16_t seconds) {
  bool connectionWait = false;
  const uint64_t within = seconds ? seconds : replySeconds(s, &connectionWait);
  int16_t rc = flushWithin(s, within);
  if (rc == 2 && !seconds) postFlushTimeout(s, connectionWait);
  if (rc != 0) return -1;
  EndCancelledReply(s);
  return 0;
}

void EndCancelledReply(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  c->netFlags &= ~(kNetResultPending | kNetInRow | kNetNewRowKind | kNetMessageHeld);
  c->tokenByte = 0;
  c->unitDelivered = c->unitSettled = 0;
  c->tokenLength = 0;
  s->stateBits &= ~0x80u;  // the response-pending mark a reply's end clears
  s->requestBuffer[6] = 0;
  ReleaseConnectionStatementLock(c, s);
}

namespace {
// The rest of a response waits as the statement's reads do; a server that
// lets that pass loses the connection.
// The next packet within what is left until giveUp (0: no limit), rounded
// up to whole seconds: 0, 2 (the deadline passed) or -1.
int16_t flushPacket(StatementRecord* s, uint64_t giveUp) {
  uint16_t wait = 0;
  if (giveUp) {
    const uint64_t now = static_cast<uint64_t>(MonotonicMs());
    if (now >= giveUp) return 2;
    const uint64_t seconds = (giveUp - now + 999) / 1000;
    wait = static_cast<uint16_t>(seconds > 65534 ? 65534 : seconds);
  }
  return nextPacket(s->connection, wait);
}

int16_t flushResponse(StatementRecord* s, uint64_t giveUp) {
  ConnectionRecord* c = s->connection;
  unsigned char kept[8];
  uint32_t keptCount = 0;
  auto isAckDone = [](const unsigned char* t) { return (t[0] == 0xFD || t[0] == 0xFE) && (t[1] & 0x20); };
  for (;;) {
    while (!(c->netFlags & kNetEndOfMessage)) {
      const unsigned char* data = c->inputBuffer + 8;
      uint32_t n = c->inputAvailable;
      if ((c->netFlags & kNetAttentionSent) && n >= 9 && isAckDone(data + n - 9)) c->attentionAcknowledged = 1;
      keptCount = n < 8 ? n : 8;
      memcpy(kept, data + n - keptCount, keptCount);
      c->inputPosition = c->inputAvailable;
      if (int16_t rc = flushPacket(s, giveUp)) return rc;
    }
    // The last 9 bytes of the response, joined with the previous packet's
    // when the last one is short.
    unsigned char last[9] = {};
    uint32_t n = c->inputAvailable;
    const unsigned char* data = c->inputBuffer + 8;
    if (n >= 9) {
      memcpy(last, data + n - 9, 9);
    } else {
      uint32_t fromKept = 9 - n < keptCount ? 9 - n : keptCount;
      memcpy(last + (9 - n - fromKept), kept + keptCount - fromKept, fromKept);
      memcpy(last + 9 - n, data, n);
    }
    if ((c->netFlags & kNetAttentionSent) && !(last[1] & 0x20) && !c->attentionAcknowledged) {
      // The acknowledgement comes with the next response.
      c->inputPosition = c->inputAvailable;
      c->netFlags &= ~kNetEndOfMessage;
      keptCount = 0;
      if (int16_t rc = flushPacket(s, giveUp)) return rc;
      continue;
    }
    if ((c->netFlags & kNetAttentionSent) && (last[1] & 0x20)) {
      c->attentionAcknowledged = 1;
      c->netFlags &= ~kNetAttentionSent;
    }
    if ((last[0] != 0xFD && last[0] != 0xFE) || (last[1] & 0x01)) return -1;
    ResetReadState(c);
    ReleaseBusyOwner(c);
    return 0;
  }
}
}  // namespace

int16_t SQLServerDataAvailable(StatementRecord* s, uint32_t* availableOut) {
  ConnectionRecord* c = s->connection;
  *availableOut = 0;
  if (c->inputPosition < c->inputAvailable) {
    *availableOut = 1;
    return 0;
  }
  if ((c->netFlags & kNetEndOfMessage) && !(c->netFlags & kNetAttentionSent)) {
    PostSQLNativeError(s, kMsgProtocolError, 0);
    ReleaseBusyOwner(c);
    return -1;
  }
  if (c->inputCarry) {
    *availableOut = 1;
    return 0;
  }
  uint32_t has = 0, error = 0;
  if (!c->network.checkForData(c->socket, &has, &error) && error) {
    PostNetError(s, kMsgLinkFailure, error);
    return -1;
  }
  *availableOut = has ? 1 : 0;
  return 0;
}

void PostNetError(void* handle, uint16_t messageId, uint32_t networkError) {
  HandleHead* head = static_cast<HandleHead*>(handle);
  ConnectionRecord* c =
      head->kind == kConnection ? static_cast<ConnectionRecord*>(handle) : static_cast<StatementRecord*>(handle)->connection;
  uint32_t code = networkError;
  const uint16_t* text = nullptr;
  int32_t cls = 0;
  if (c->socket) c->network.errorW ? c->network.errorW(c->socket, &code, &text, &cls)
                                   : ConnectionErrorW(c->socket, &code, &text, &cls);
  static const uint16_t tag[] = {'[', 'l', 'i', 'b', 'w', 'i', 'r', 'e', 'n', 'e', 't', '2', '3', ']', 0};
  uint16_t composed[14 + 264 + 1];
  unistrcpy(composed, tag);
  if (text) unistrncat(composed, text, 264);
  static const uint16_t timeout[] = {'H', 'Y', 'T', '0', '0'}, general[] = {'0', '1', '0', '0', '0'};
  PostTextError(handle, composed, code == 110 ? timeout : general, -1, -1, code == 110 ? 0 : static_cast<int32_t>(code),
                1);
  if ((messageId == kMsgLinkFailure || messageId == kMsgAttentionFailed) && c->attributes[kSlotConnectionDead] != 1) {
    c->attributes[kSlotConnectionDead] = 1;
    StatementRecord* owner = static_cast<StatementRecord*>(c->busyOwner.load());
    if (owner) {
      owner->stateBits &= ~kAsyncRunning;
      releaseConnectionStatement(c, owner);
      ReleaseBusyOwner(c);
    }
  }
  if (cls == 0) {
    PostSQLNativeError(handle, messageId, static_cast<int32_t>(code));
    return;
  }
  if (code == 110 || code == 145) return;
  uint16_t classText[76];
  LoadString(c, c->resources, static_cast<uint32_t>(20600 + cls), classText, 76);
  unistrcpy(composed, tag);
  unistrncat(composed, classText, 75);
  // The SQLSTATE of the message: its ODBC 2 or its ODBC 3 form.
  uint16_t idText[1024] = {};
  LoadString(c, c->resources, messageId, idText, 1024);
  const uint16_t* state = idText + ((c->connFlags & kConnOdbc2) ? 0 : 5);
  PostTextError(handle, composed, state, -1, -1, cls, 1);
}

}  // namespace tdsw
