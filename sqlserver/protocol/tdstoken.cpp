#include "tdstoken.h"

#include <string.h>

#include "tdsbyteorder.h"
#include "tdsconvert.h"
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdsunistr.h"
#include "tdsupper.h"

namespace tdsw {

namespace {

// stateBits of the statement that the token stream reads or sets.
enum : uint32_t {
  kStFlushing = 0x40,
  kStResponsePending = 0x80,
  kStCursorRequest = 0x400,
  kStCursorOpen = 0x800,
  kStPreparedExecution = 0x40000,
  kStDirectExecution = 0x400000,
  kStDiscardCleared = 0xB24000,
};

enum : uint8_t {
  kTokReturnStatus = 0x79,
  kTokColMetadata = 0x81,
  kTokAltMetadata = 0x88,
  kTokColName = 0xA0,
  kTokColFormat = 0xA1,
  kTokTabName = 0xA4,
  kTokColInfo = 0xA5,
  kTokAltName = 0xA7,
  kTokAltFormat = 0xA8,
  kTokOrder = 0xA9,
  kTokError = 0xAA,
  kTokInfo = 0xAB,
  kTokReturnValue = 0xAC,
  kTokRow = 0xD1,
  kTokAltRow = 0xD3,
  kTokEnvChange = 0xE3,
  kTokDone = 0xFD,
  kTokDoneProc = 0xFE,
  kTokDoneInProc = 0xFF,
};

bool skipped(uint8_t b) { return b == 0x39 || b == 0x78 || b == 0x7C || b == 0xAE || b == 0xAF || b == 0xED; }

bool known(uint8_t b) {
  switch (b) {
    case kTokReturnStatus: case kTokColMetadata: case kTokAltMetadata: case kTokColName: case kTokColFormat:
    case kTokTabName: case kTokColInfo: case kTokAltName: case kTokAltFormat: case kTokOrder: case kTokError:
    case kTokInfo: case kTokReturnValue: case kTokRow: case kTokAltRow: case kTokEnvChange: case kTokDone:
    case kTokDoneProc: case kTokDoneInProc:
      return true;
    default:
      return skipped(b);
  }
}

// One call of the loop: what it keeps between tokens.
struct Call {
  StatementRecord* s;
  ConnectionRecord* c;
  uint16_t mode;
  uint16_t wait;
  bool boundary = false;
  bool discard = false;
  bool errorAtEntry = false;
  bool odbc2 = false;
  bool paramFailed = false;
  bool setFailed = false;  // a set of a parameter array failed
  int16_t result = 0;
  // The connection was given back: another statement may read it now, so
  // the call's end looks only at what the flags held then.
  bool released = false;
  uint32_t flagsAtRelease = 0;
};

// Gives the connection back at the end of the response; nothing of the
// connection's read state is touched after this.
void giveBack(Call& k) {
  ConnectionRecord* c = k.c;
  c->tokenByte = 0;
  c->unitDelivered = c->unitSettled = 0;
  c->tokenLength = 0;
  k.flagsAtRelease = c->netFlags;
  k.released = true;
  ReleaseBusyOwner(c);
}

// Combining step results: the first other than success wins, a failure
// replaces information.
void combine(int16_t* result, int16_t rc) {
  if (rc == 0 || rc == 2) return;  // a no-wait return is not a result of the call
  if (*result == 0 || (rc == -1 && *result == 1)) *result = rc;
}

bool paramArrayRunning(const StatementRecord* s) { return s->paramSetCount > 1; }

// TABNAME: the statement's list of names replaced by the token's.
int16_t tableNames(Call& k, const unsigned char* p, uint32_t length) {
  StatementRecord* s = k.s;
  ConnectionRecord* c = k.c;
  bool tds70 = c->tdsVersion == 0x70;
  uint32_t count = 0;
  // First the count, with every name checked against the payload.
  for (uint32_t at = 0; at < length; ++count) {
    uint32_t n = tds70 ? (at + 2 <= length ? 2u * ReadUInt16LE(p + at) + 2 : 0) : p[at] + 1u;
    if (n == 0 || at + n > length) {
      PostSQLNativeError(s, kMsgProtocolError, kTokTabName);
      return -1;
    }
    at += n;
  }
  if (count > kMaxTableNames) {
    PostSQLNativeError(s, kMsgProtocolError, kTokTabName);
    return -1;
  }
  uint16_t* names = nullptr;
  if (count) {
    names = static_cast<uint16_t*>(SQLAllocateMemory(s, static_cast<size_t>(count) * kTableNameUnits * 2));
    if (!names) return -1;
  }
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t* entry = names + static_cast<size_t>(i) * kTableNameUnits;
    if (tds70) {
      uint32_t units = ReadUInt16LE(p + at);
      uint32_t kept = units < kTableNameUnits - 1 ? units : kTableNameUnits - 1;
      network_to_intel_ustring(entry, p + at + 2, static_cast<int32_t>(kept));
      entry[kept] = 0;
      at += 2 + 2 * units;
    } else {
      uint32_t n = p[at];
      long out = n;
      unsigned char narrow[256];
      memcpy(narrow, p + at + 1, n);
      // The server's character set into UTF-16.
      if (Xlat(c, s, narrow, entry, &out, 2 * (kTableNameUnits - 1), SQL_VARCHAR, SQL_C_WCHAR, 1, 0) < 0) {
        SQLFreeMemory(s, names);
        return -1;
      }
      entry[out / 2 < kTableNameUnits ? out / 2 : kTableNameUnits - 1] = 0;
      at += 1 + n;
    }
  }
  if (s->tableNames) SQLFreeMemory(s, s->tableNames);
  s->tableNames = names;
  s->tableNameCount = count;
  return 0;
}

// COLINFO: table numbers and flags of the described columns.
int16_t columnInfo(Call& k, const unsigned char* p, uint32_t length) {
  StatementRecord* s = k.s;
  bool tds70 = k.c->tdsVersion == 0x70;
  for (uint32_t at = 0; at < length;) {
    if (at + 3 > length) {
      PostSQLNativeError(s, kMsgProtocolError, kTokColInfo);
      return -1;
    }
    uint8_t column = p[at], table = p[at + 1], status = p[at + 2];
    at += 3;
    const unsigned char* name = nullptr;
    uint32_t nameLength = 0;
    if (status & 0x20) {
      if (at >= length) {
        PostSQLNativeError(s, kMsgProtocolError, kTokColInfo);
        return -1;
      }
      nameLength = p[at];
      uint32_t bytes = tds70 ? 2 * nameLength : nameLength;
      if (at + 1 + bytes > length) {
        PostSQLNativeError(s, kMsgProtocolError, kTokColInfo);
        return -1;
      }
      name = p + at + 1;
      at += 1 + bytes;
    }
    // Entries for columns that were not described are passed over.
    if (column == 0 || column > s->describedColumns || !s->columnInfo) continue;
    ColumnTokenInfo& info = s->columnInfo[column - 1];
    info.tableNumber = table;
    if ((status & 0x10) && !(info.flags & kColumnHidden)) {
      info.flags |= kColumnHidden;
      if (s->visibleColumns) --s->visibleColumns;
    }
    if (status & 0x04) info.flags |= kColumnExpression;
    if (status & 0x08) info.flags |= kColumnKey;
    if (name) {
      uint32_t kept = nameLength < 128 ? nameLength : 128;
      if (tds70) {
        network_to_intel_ustring(info.baseName, name, static_cast<int32_t>(kept));
        info.baseName[kept] = 0;
      } else {
        long out = kept;
        if (Xlat(k.c, s, name, info.baseName, &out, 2 * 128, SQL_VARCHAR, SQL_C_WCHAR, 1, 0) < 0) return -1;
        info.baseName[out / 2 <= 128 ? out / 2 : 128] = 0;
      }
    }
    // Without a base name of its own (and not an expression) a column's
    // base name stays the column name, which the metadata layer filled.
  }
  return 0;
}

// ORDER: the order positions of the described columns.
int16_t orderColumns(Call& k, const unsigned char* p, uint32_t length) {
  StatementRecord* s = k.s;
  uint32_t width = k.c->tdsVersion == 0x70 ? 2 : 1;
  uint32_t count = length / width;
  s->orderCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t column = width == 2 ? ReadUInt16LE(p + 2 * i) : p[i];
    if (column == 0) continue;
    if (column > s->describedColumns || !s->columnInfo) {
      PostSQLNativeError(s, kMsgProtocolError, kTokOrder);
      return -1;
    }
    s->columnInfo[column - 1].orderPosition = static_cast<uint16_t>(i + 1);
  }
  return 0;
}

// ERROR and INFO: posted unless discarding. 1 when the loop stops (fatal).
int message(Call& k, uint8_t b, unsigned char* p, uint32_t length) {
  ConnectionRecord* c = k.c;
  if (k.discard) return 0;
  if (b == kTokError) c->netFlags |= kNetErrorSeen;
  if (length < 6) {
    PostSQLServerMessage(k.s, 0, p, static_cast<uint16_t>(length), static_cast<int32_t>(k.s->currentParamSet), -1, 0);
    return 0;
  }
  int32_t number = static_cast<int32_t>(ReadUInt32LE(p));
  if (number == 16954) {
    // A server-cursor request becomes a direct execution.
    if (k.s->stateBits & kStCursorRequest) k.s->stateBits = (k.s->stateBits & ~kStCursorRequest) | kStDirectExecution;
    return 0;
  }
  uint8_t before = p[5];
  if (PostSQLServerMessage(k.s, 0, p, static_cast<uint16_t>(length), static_cast<int32_t>(k.s->currentParamSet), -1,
                           0) == 0)
    c->netFlags |= kNetInfoPosted;
  uint8_t cls = p[5];
  if (cls != before) {
    if (cls < 11)
      c->netFlags &= ~kNetErrorSeen;
    else
      c->netFlags |= kNetErrorSeen;
  }
  if (cls >= 20) {
    c->attributes[kSlotConnectionDead] = 1;
    giveBack(k);
    return 1;
  }
  return 0;
}

// The dispatcher's own errors: posted, the error bit, -1, the response
// flushed.
int16_t dispatchError(Call& k, uint16_t id, int32_t native) {
  if (id) PostSQLNativeError(k.s, id, native);
  k.c->netFlags |= kNetErrorSeen;
  k.result = -1;
  FlushInputStream(k.s);
  return -1;
}

// Out of the row path's way.
[[gnu::cold, gnu::noinline]] int16_t rowWithoutDescription(Call& k) {
  return dispatchError(k, kMsgProtocolError, kTokRow);
}

enum class Next { Go, Stop, StopAtToken };

// DONE, DONEPROC, DONEINPROC.
// The end of one parameter set of an array: its status into the
// application's array, ignored sets after it marked unused, the processed
// count, and the next set from its first parameter.
bool paramSetDone(Call& k) {
  StatementRecord* s = k.s;
  ConnectionRecord* c = k.c;
  uint32_t set = s->currentParamSet;
  if (set < 1 || set > s->paramSetCount) return false;
  SQLUSMALLINT status = SQL_PARAM_SUCCESS;
  if (c->netFlags & kNetErrorSeen) {
    status = SQL_PARAM_ERROR;
    // In an array the failure is the set's; the later sets go on and the
    // call reports it as information. A single set keeps its error.
    if (paramArrayRunning(s)) {
      c->netFlags &= ~(kNetErrorSeen | kNetInfoPosted);
      k.paramFailed = k.setFailed = true;
      if (k.result == -1) k.result = 0;
    }
  } else if (c->netFlags & kNetInfoPosted) {
    status = SQL_PARAM_SUCCESS_WITH_INFO;
  }
  if (status != SQL_PARAM_ERROR) ++s->paramSetsSucceeded;
  SQLUSMALLINT* statuses = s->ipd.arrayStatusPointer;
  const SQLUSMALLINT* operations = s->apd ? s->apd->arrayStatusPointer : nullptr;
  if (statuses) statuses[set - 1] = status;
  const uint32_t finished = set;
  // Sets the driver refused were not sent: they failed already and count
  // as processed.
  uint32_t processed = set;
  while (set < s->paramSetCount) {
    ++set;
    if (s->refusedSets && s->refusedSets[set - 1]) {
      processed = set;
      continue;
    }
    if (!operations || operations[set - 1] != SQL_PARAM_IGNORE) break;
    if (statuses) statuses[set - 1] = SQL_PARAM_UNUSED;
  }
  s->currentParamSet = set;
  if (s->ipd.rowsProcessedPointer) *s->ipd.rowsProcessedPointer = processed;
  // The next set's output values start at its first parameter; one set's
  // batch of calls keeps its place.
  if (paramArrayRunning(s)) s->currentParam = 1;
  return set != finished;
}

Next done(Call& k, uint8_t b, const unsigned char* p) {
  StatementRecord* s = k.s;
  ConnectionRecord* c = k.c;
  uint16_t S = ReadUInt16LE(p), C = ReadUInt16LE(p + 2);
  uint32_t N = ReadUInt32LE(p + 4);
  bool isDone = b == kTokDone, isProc = b == kTokDoneProc, isInProc = b == kTokDoneInProc;
  bool cursorOpen = s->stateBits & kStCursorOpen;
  bool cursorRequest = s->stateBits & kStCursorRequest;
  if (S & 0x02) k.result = -1;
  if ((S & 0x20) && (c->netFlags & kNetAttentionSent)) c->attentionAcknowledged = 1;
  bool endOfResultSet = false, toCount = true;
  if ((S & 0x10) && !(S & 0x02) && C != 216) {
    if (s->resultKind == 1) {
      endOfResultSet = true;
    } else if (s->previousResultKind != 1 && C != 193 && C != 33) {
      bool keep = k.odbc2 && !isDone && !cursorOpen && c->tdsVersion == 0x42;
      if (!keep) {
        s->resultKind = 2;
        if (!k.odbc2 && !k.discard) k.boundary = true;
      }
    }
  } else if (s->resultKind == 1) {
    endOfResultSet = true;
  } else {
    if (s->resultKind == 3 && !paramArrayRunning(s) && !cursorRequest && (S & 0x01)) {
      uint8_t next = 0;
      if (PeekByte(c, &next, kNoWait) != 0 || next != kTokReturnStatus) {
        c->netFlags |= kNetResultPending;
        return Next::Stop;
      }
    }
    toCount = false;
  }
  if (endOfResultSet) {
    if (s->rowCount == -1) s->rowCount = static_cast<SQLLEN>(N);
    if (S & 0x10)
      s->stateBits |= kRowCountKnown;
    else if (!isProc)
      s->stateBits &= ~kRowCountKnown;
    if (!k.odbc2 && (!(c->serverFlags & 0x18000) || ((c->serverFlags & 0x10000) && C == 0))) C = 193;
  }
  if (toCount) {
    bool count = true;
    if (k.odbc2) {
      if (!k.boundary) {
        if (!k.discard && (s->resultKind == 1 || isDone)) k.boundary = true;
        if (k.boundary && s->resultKind == 0) s->resultKind = 2;
      } else if (isDone && s->resultKind == 1) {
        // The next result set begins: the caller moves on to it.
        return Next::StopAtToken;
      }
    } else {
      bool cancelOrFirst = k.mode & (kStreamCancel | kStreamFirstCall);
      bool goOn = cancelOrFirst ? s->resultKind != 3 : ((cursorRequest || s->resultKind == 0) && s->resultKind != 3);
      if (!goOn && s->resultKind == 1 && isInProc && (S & 0x01)) {
        uint8_t next = 0;
        int16_t rc = PeekByte(c, &next, k.wait);
        if (rc == 2 || rc == -1) {
          k.result = rc;
          return Next::Stop;
        }
        if (rc != 0 || next != kTokReturnStatus) {
          c->netFlags |= kNetResultPending;
          return Next::Stop;
        }
      }
    }
    if (count && (s->resultKind == 2 || k.odbc2)) {
      // An array's count is the sum of its sets'.
      const bool grow = paramArrayRunning(s) && s->rowCount >= 0 && (s->stateBits & kRowCountKnown);
      s->rowCount = grow ? s->rowCount + static_cast<SQLLEN>(N) : static_cast<SQLLEN>(N);
      s->stateBits |= kRowCountKnown;
    }
  }
  if (!(c->tdsVersion == 0x70 && s->paramSetCount > 1)) s->currentCommand = C;
  bool nextSet = false;
  if (!cursorOpen && (isDone || isProc) && !k.discard) nextSet = paramSetDone(k);
  // A call of a batch has answered (its status came, or the server marks
  // the end of one call of the batch): the next call's parameters follow.
  if ((isDone || isProc) && !cursorOpen) {
    if ((S & 0x80) || (s->returnStatusSeen && (s->execFlags & 0x200))) NextCallProcedure(s, nextSet);
    s->returnStatusSeen = 0;
  }
  // A row of a positioned operation that failed is the row's failure: the
  // rows after it go on, and the call reports it as information.
  if (cursorOpen && !k.discard && PositionedBatchRunning(s) && PositionedRowAnswered(s, S, N, isProc)) {
    c->netFlags &= ~(kNetErrorSeen | kNetInfoPosted);
    k.paramFailed = true;
    if (k.result == -1) k.result = 0;
  }
  if (S & 0x20) {
    CriticalSectionEnter(&c->socketLock);
    bool outstanding = c->netFlags & kNetAttentionSent;
    if (outstanding) {
      c->attentionAcknowledged = 1;
      c->netFlags &= ~kNetAttentionSent;
    }
    CriticalSectionLeave(&c->socketLock);
    if (!outstanding) {
      dispatchError(k, kMsgProtocolError, 0);
      return Next::Stop;
    }
  }
  c->netFlags &= ~(kNetResultPending | kNetInRow | kNetNewRowKind | kNetMessageHeld);
  if (!(S & 0x01)) {
    // A response that ended without a result set describes no columns;
    // a prepared execution keeps the description its prepare gave.
    if (cursorOpen)
      s->resultKind = 1;
    else if (s->resultKind != 1 && !(s->stateBits & kStPreparedExecution))
      s->columnsDescribed = 0;
    CriticalSectionEnter(&s->stmtStateLock);
    if (c->netFlags & kNetAttentionSent) {
      CriticalSectionLeave(&s->stmtStateLock);
      c->netFlags |= kNetResultPending;
      return Next::Go;  // the acknowledgement is still to come
    }
    s->stateBits &= ~kStResponsePending;
    s->requestBuffer[6] = 0;
    giveBack(k);
    ReleaseConnectionStatementLock(c, s);
    CriticalSectionLeave(&s->stmtStateLock);
    return Next::Stop;
  }
  c->netFlags |= kNetResultPending;
  Next next = Next::Stop;
  if (k.discard || (cursorRequest && !(s->stateBits & kStDirectExecution)) ||
      (paramArrayRunning(s) && s->resultKind != 1)) {
    s->resultKind = 0;
    k.boundary = false;
    next = Next::Go;
  } else if (!k.errorAtEntry && (isDone || isProc) && (c->netFlags & kNetErrorSeen)) {
    next = Next::Stop;
  } else if (k.odbc2 || s->resultKind == 0) {
    next = Next::Go;
  } else if (isInProc) {
    uint8_t b2 = 0;
    int16_t rc = PeekByte(c, &b2, k.wait);
    if (rc == 2 || rc == -1) {
      k.result = rc;
      return Next::Stop;
    }
    next = (rc == 0 && b2 == kTokReturnStatus) || (s->stateBits & kStDirectExecution) ? Next::Go : Next::Stop;
  }
  if (next == Next::Go) s->previousResultKind = 0;
  return next;
}

// Cancellation: the attention, then discard mode. Once the attention is
// out, the rest of the reply goes packet by packet up to its
// acknowledgement: the server may end the cancelled reply at any packet
// boundary, inside a token. The answer is waited for as long as the
// statement's reads wait (a time-out: as long again); a no-wait call
// discards waiting. 1: the reply is gone and the connection given back.
int16_t startDiscard(Call& k, bool afterTimeout = false) {
  const uint16_t expired = k.wait == kNoWait ? 0 : k.wait;
  if (WriteOOB(k.s, !afterTimeout) == -1) {
    k.c->netFlags |= kNetErrorSeen;
    return -1;
  }
  k.discard = true;
  if (k.wait == kNoWait) k.wait = 0;
  if (k.c->netFlags & kNetAttentionSent) {
    if (FlushCancelledReply(k.s, afterTimeout ? (expired ? expired : 1) : 0) != 0) {
      k.c->netFlags |= kNetErrorSeen;
      return -1;
    }
    k.flagsAtRelease = k.c->netFlags;
    k.released = true;
    return 1;
  }
  // Without an attention the reply's last packet is here: what is left of
  // it is read without waiting.
  if (k.c->netFlags & kNetInRow) {
    int16_t rc = FlushColData(k.s, 0, k.wait);
    if (rc == 2) MarkConnectionLost(k.c);
    if (rc != 0) return -1;
  }
  k.mode &= ~kStreamRows;
  k.boundary = false;
  return 0;
}

// The token loop; its result before the end-of-call rules.
int16_t loop(Call& k) {
  StatementRecord* s = k.s;
  ConnectionRecord* c = k.c;
  for (;;) {
    // The last row's mark goes once the next token is known: a row after a
    // row keeps it, which spares a locked instruction per row. Only this
    // thread looks at the mark while the token is read.
    bool fresh = c->unitDelivered == 0;
    if (fresh) c->previousToken = c->tokenByte;
    if ((c->netFlags & kNetAttentionSent) && c->attentionAcknowledged) {
      c->netFlags &= ~kNetInRow;
      return k.result;
    }
    int16_t rc = getbytes(c, &c->tokenByte, 1, nullptr, k.wait);
    if (rc == 0) rc = gettokenlen(c, c->tokenByte, &c->tokenLength, k.wait);
    if (rc != 0) {
      c->netFlags &= ~kNetInRow;
      combine(&k.result, rc);
      return rc == 2 ? 2 : k.result;
    }
    if (c->tokenByte != kTokRow) c->netFlags &= ~kNetInRow;
    if (s->stateBits & kStFlushing) k.discard = true;
    const uint8_t b = c->tokenByte;
    auto stopAtToken = [&] {
      c->netFlags &= ~kNetInRow;
      c->netFlags |= kNetResultPending;
      c->unitSettled = 0;
      return k.result;
    };
    auto clearUnits = [&] {
      c->unitDelivered = 0;
      c->unitSettled = 0;
      c->tokenLength = 0;
    };
    // The token byte is checked before its payload is taken: a length from
    // the server never sizes a buffer for a token nobody reads.
    // A token that cannot be read fails the call that meets it, also after
    // a result: stopping there would end the rows as if none were left.
    if (!known(b)) {
      clearUnits();
      dispatchError(k, kMsgUnknownToken, b);
      return k.result;
    }
    uint32_t length = (b & 0x30) == 0x10 ? 0 : c->tokenLength;
    if (skipped(b)) {
      uint32_t inPacket = c->inputAvailable - c->inputPosition;
      if (fresh && length <= inPacket) {
        c->inputPosition = static_cast<uint16_t>(c->inputPosition + length);
      } else {
        rc = getbytes(c, nullptr, length, nullptr, k.wait);
        if (rc != 0) {
          combine(&k.result, rc);
          return rc == 2 ? 2 : k.result;
        }
      }
      clearUnits();
      continue;
    }
    switch (b) {
      case kTokReturnStatus: case kTokOrder: case kTokReturnValue: case kTokEnvChange: case kTokDone:
      case kTokDoneProc: case kTokDoneInProc:
        break;
      case kTokColMetadata: case kTokColName:
        if (!k.odbc2 && !(k.mode & kStreamFirstCall)) {
          // Reading rows, a description ends them: the next result waits
          // at it, also where no DONE came between.
          if (k.mode & kStreamRows) return stopAtToken();
          c->unitSettled = 0;
          return k.result;
        }
        if (s->resultKind == 3) s->resultKind = 0;
        if (k.odbc2 ? k.boundary : s->resultKind != 0) return stopAtToken();
        break;
      case kTokAltMetadata: case kTokTabName: case kTokColInfo: case kTokAltFormat: case kTokRow: case kTokAltRow:
        if (k.odbc2 && k.boundary) return stopAtToken();
        break;
      case kTokError: case kTokInfo:
        if (k.mode & kStreamHoldMessages) {
          c->netFlags |= kNetMessageHeld;
          c->unitSettled = 0;
          return k.result;
        }
        c->netFlags &= ~kNetMessageHeld;
        if (!k.discard && s->resultKind != 1 && !k.odbc2) {
          s->resultKind = 3;
          if (!paramArrayRunning(s)) {
            s->rowCount = -1;
            s->stateBits &= ~kRowCountKnown;
          }
        }
        break;
      default:  // COLFMT, ALTNAME
        if (k.odbc2 ? k.boundary : s->resultKind != 0) return stopAtToken();
        break;
    }
    // The payload: in place when it lies whole in the current packet,
    // else gathered in tokenBuffer.
    unsigned char* payload = nullptr;
    if ((b & 0x30) != 0) {
      uint32_t inPacket = c->inputAvailable - c->inputPosition;
      if (fresh && length <= inPacket) {
        payload = c->inputBuffer + 8 + c->inputPosition;
        c->inputPosition = static_cast<uint16_t>(c->inputPosition + length);
        c->unitDelivered += length;
      } else {
        if (length > kMaxTokenBytes) {
          clearUnits();
          dispatchError(k, kMsgProtocolError, b);
          return k.result;
        }
        if (length > c->tokenBufferSize) {
          void* grown = SQLReAllocateMemory(c, c->tokenBuffer, length);
          if (!grown) return -1;
          c->tokenBuffer = static_cast<unsigned char*>(grown);
          c->tokenBufferSize = length;
        }
        rc = getbytes(c, c->tokenBuffer, length, nullptr, k.wait);
        if (rc != 0) {
          combine(&k.result, rc);
          return rc == 2 ? 2 : k.result;
        }
        payload = c->tokenBuffer;
      }
    }
    int16_t drc = 0;
    bool stop = false;
    switch (b) {
      case kTokReturnStatus: {
        s->returnStatusSeen = 1;
        // A cursor procedure's status is the cursor layer's.
        const int32_t value = static_cast<int32_t>(ReadUInt32LE(payload));
        if (!CursorReturnStatus(s, value)) {
          if (s->execFlags & 0x0008) {
            // The orphan number of a long value being written.
            s->textOrphan = value;
            s->textOrphanSeen = 1;
          } else {
            drc = GetReturnStatus(s, value);
          }
        }
        break;
      }
      case kTokColMetadata: case kTokColFormat:
        s->stateBits = (s->stateBits | 0x2004) & ~0x20000u;
        c->netFlags = (c->netFlags & ~kNetNewRowKind) | kNetResultPending;
        s->resultKind = 1;
        s->rowCount = -1;
        s->stateBits &= ~kRowCountKnown;
        s->currentCommand = 193;
        if (!k.discard) k.mode &= ~kStreamFirstCall;
        drc = b == kTokColFormat ? GetColFormat(s, payload, length) : GetColMetadata(s, k.wait);
        if (drc == 2) return 2;
        if (drc == -1) {
          FlushInputStream(s);
          k.result = -1;
          return -1;
        }
        // Only a whole description is a boundary: a no-wait call that
        // returned inside it reads it again.
        if (!k.odbc2) k.boundary = true;
        break;
      case kTokAltMetadata: case kTokAltFormat:
        drc = b == kTokAltFormat ? GetAltColFormat(s, payload, length) : GetAltMetadata(s, k.wait);
        // A description that could not be read leaves the rest unreadable.
        if (drc == -1) FlushInputStream(s);
        if (drc == 2 || drc == -1) {
          combine(&k.result, drc);
          return drc == 2 ? 2 : -1;
        }
        break;
      case kTokColName: case kTokAltName:
        drc = b == kTokColName ? GetColNameInfo(s, payload, length) : GetAltColNameInfo(s, payload, length);
        if (drc == -1) {
          FlushInputStream(s);
          k.result = -1;
          return -1;
        }
        break;
      case kTokTabName:
        if (tableNames(k, payload, length) != 0) return dispatchError(k, 0, 0);
        break;
      case kTokColInfo:
        if (columnInfo(k, payload, length) != 0) return dispatchError(k, 0, 0);
        break;
      case kTokOrder:
        if (orderColumns(k, payload, length) != 0) return dispatchError(k, 0, 0);
        break;
      case kTokError: case kTokInfo:
        clearUnits();
        stop = message(k, b, payload, length) != 0;
        break;
      case kTokReturnValue:
        if (!CursorReturnValue(s, payload, length)) drc = GetReturnValue(s, payload, length);
        break;
      case kTokEnvChange:
        drc = ProcessEnvChange(s, payload, length);
        if (drc == -1) k.result = -1;
        break;
      case kTokAltRow: case kTokRow: {
        // A row needs the description of its result's columns: without one
        // its bytes cannot be told from the tokens after it. The first row
        // of a run is checked; a server cursor's rows come without one.
        if (__builtin_expect(b == kTokRow && c->previousToken != kTokRow && !(s->stateBits & kStCursorOpen) &&
                                 (s->describedColumns == 0 || s->resultKind != 1),
                             0))
          return rowWithoutDescription(k);
        if (b == kTokAltRow) {
          uint16_t id = 0;
          rc = getbytes(c, &id, 2, nullptr, k.wait);
          if (rc != 0) {
            combine(&k.result, rc);
            return rc == 2 ? 2 : k.result;
          }
          if (!GetRequestedCompute(s, id)) return dispatchError(k, kMsgProtocolError, kTokAltRow);
          if (!(k.mode & kStreamRows)) s->currentComputeId = id;
        }
        c->unitSettled = 0;
        if ((k.mode & kStreamRows) && !paramArrayRunning(s) && (b != c->previousToken || b == kTokAltRow) &&
            !(c->netFlags & kNetNewRowKind)) {
          // A new kind of row: the caller sees it before it is read.
          c->netFlags = (c->netFlags & ~kNetInRow) | kNetResultPending | kNetNewRowKind;
          if (b == kTokRow) c->computeId = 0;
          return k.result;
        }
        c->unitDelivered = 0;
        c->netFlags = (c->netFlags & ~kNetResultPending) | kNetInRow;
        if (b == kTokRow) {
          s->currentComputeId = 0;
          c->computeId = 0;
        }
        if (k.discard) {
          if (FlushColData(s, 0, k.wait) != 0) return -1;
          continue;
        }
        return k.result;
      }
      case kTokDone: case kTokDoneProc: case kTokDoneInProc: {
        clearUnits();
        Next next = done(k, b, payload);
        if (next == Next::StopAtToken) return stopAtToken();
        if (next == Next::Stop) return k.result;
        continue;
      }
    }
    if (b == kTokReturnStatus || b == kTokReturnValue) {
      if (drc == -1) c->netFlags |= kNetErrorSeen;
      if (drc == 1) c->netFlags |= kNetInfoPosted;
    }
    if (stop) return k.result;
    clearUnits();
  }
}

}  // namespace

int16_t ProcessTDSStream(StatementRecord* s, uint16_t mode, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  Call k;
  k.s = s;
  k.c = c;
  k.mode = mode;
  k.wait = (mode & kStreamNoWait) ? kNoWait : wait;
  k.odbc2 = c->connFlags & kConnOdbc2;
  k.errorAtEntry = c->netFlags & kNetErrorSeen;
  k.boundary = c->netFlags & kNetBoundary;
  c->netFlags &= ~kNetBoundary;
  if (k.mode & kStreamNewResponse) {
    k.mode |= kStreamFirstCall;
    s->resultKind = 0;
    k.boundary = false;
    c->unitDelivered = c->unitSettled = 0;
    c->tokenByte = c->previousToken = 0;
    c->tokenLength = 0;
    c->netFlags &= ~(kNetInfoPosted | kNetErrorSeen | 0x0004 | kNetBoundary);
    k.errorAtEntry = false;
    // The calls of a positioned operation answer row by row, from the first.
    if (PositionedBatchRunning(s)) s->currentParamSet = 1;
  } else if (k.boundary) {
    k.mode &= ~kStreamFirstCall;
  }
  if (k.mode & kStreamFirstCall) {
    s->previousResultKind = s->resultKind;
    s->resultKind = 0;
  }
  if ((mode & kStreamCancel) || ((mode & kStreamNewResponse) && (s->stateBits & kStFlushing)) ||
      (c->netFlags & kNetAttentionSent)) {
    const int16_t rc = startDiscard(k);
    if (rc == -1) return -1;
    // Nothing was running: nothing to discard.
    if (rc == 0 && c->busyOwner != s && !(c->netFlags & kNetAttentionSent)) return 0;
  }
  int16_t result = 0;
  int timeouts = 0;
  for (;;) {
    // A cancel threw the reply away: nothing is left to read.
    if (k.released && k.discard) break;
    result = loop(k);
    if (result != 2) break;
    if (mode & kStreamNoWait) {
      if (k.boundary) c->netFlags |= kNetBoundary;
      return 2;
    }
    // A time-out: cancel once; a server that does not answer the cancel
    // within the time-out again leaves a reply that can never be read in
    // step, and the connection is lost.
    if (++timeouts == 1 && !k.discard) {
      if (startDiscard(k, true) == -1) {
        // The reply stays half read: the connection cannot go on in step.
        PostSQLError(s, TimeoutMessage(s));
        ReleaseConnectionStatementLock(c, s);
        MarkConnectionLost(c);
        return -1;
      }
      continue;
    }
    ReleaseConnectionStatementLock(c, s);
    MarkConnectionLost(c);
    result = -1;
    k.discard = true;
    break;
  }
  const uint32_t flags = k.released ? k.flagsAtRelease : static_cast<uint32_t>(c->netFlags);
  if (k.discard) {
    s->stateBits &= ~kStDiscardCleared;
    if (!(s->stateBits & kStCursorOpen)) s->resultKind = 0;
    // A call cut short by its time-out fails, even when the cancel that
    // followed went through.
    if (timeouts > 0 || ((mode & kStreamCancel) && !(mode & kStreamQuietCancel))) {
      PostSQLError(s, timeouts > 0 ? TimeoutMessage(s) : static_cast<uint16_t>(kMsgCancelled));
      result = -1;
    } else if (s->cancelRequested && result != 2 && c->busyOwner != s) {
      // SQLCancel from another thread: the response is read to its end
      // and the call fails with the cancel.
      s->cancelRequested = 0;
      s->stateBits &= ~kStFlushing;
      PostSQLError(s, kMsgCancelled);
      result = -1;
    }
  }
  if (flags & kNetErrorSeen) {
    if (!(s->stateBits & kStCursorOpen) && !(flags & kNetInRow) && !k.errorAtEntry && !(k.mode & kStreamRows)) {
      s->resultKind = 0;
      s->rowCount = -1;
      s->stateBits &= ~kRowCountKnown;
      s->describedColumns = 0;
    }
    return -1;
  }
  // An array of which no set went through fails; one with some sets
  // through informs.
  if (result == 0 && k.setFailed && s->paramSetsSucceeded == 0) return -1;
  if (result == 0 && ((flags & kNetInfoPosted) || k.paramFailed)) result = 1;
  return result;
}

}  // namespace tdsw
