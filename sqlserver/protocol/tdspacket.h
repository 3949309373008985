// The packet layer: requests queued in a statement's buffer and cut into
// TDS packets in place, response packets read and checked as the token
// reader asks for bytes, the attention, the discarding of a response and
// the diagnostics of network failures.
#pragma once
#include <stdint.h>

#include "tdshandles.h"

namespace tdsw {

// netFlags bits of the conversation.
enum : uint32_t {
  kNetInfoPosted = 0x0001,
  kNetErrorSeen = 0x0002,
  kNetBoundary = 0x0008,
  kNetRequestSent = 0x0010,
  kNetAttentionSent = 0x0020,
  kNetResultPending = 0x0040,
  kNetInRow = 0x0080,
  kNetNewRowKind = 0x0100,
  kNetMessageHeld = 0x0200,
  kNetBusy = 0x0400,
  kNetLoggedIn = 0x0800,
  kNetEndOfMessage = 0x1000,
};

// Packet types whose payload is binary (never translated): 2, 3, 7, 14, 16, 17.
const uint32_t TransMask = 0x3408C;
// The no-wait value of the wait arguments.
const uint16_t kNoWait = 65535;

enum : uint16_t {
  kMsgLinkFailure = 20119,
  kMsgBusyWithOwnResults = 20130,
  kMsgAttentionFailed = 20138,
  kMsgUnknownToken = 20147,
  kMsgBusyWithOtherResults = 20152,
  kMsgProtocolError = 20154,
  kMsgBadPacketLength = 20155,
  kMsgCancelled = 20179,
  kMsgTimeoutExpired = 20181,
  kMsgConnectionTimeoutExpired = 20182,
};

// The message of an expired time-out of the statement's request: HYT01 for
// the connection's own statement (the connection time-out bounds it),
// HYT00 for the others (the query time-out).
uint16_t TimeoutMessage(const StatementRecord* statement);

int16_t queuepacket_stmt(ConnectionRecord* connection, StatementRecord* statement, const void* bytes, int32_t count,
                         uint16_t wait, uint8_t packetType);
int16_t sendpacket(ConnectionRecord* connection, StatementRecord* statement, uint8_t status, uint16_t wait);
int16_t sendFragment(ConnectionRecord* connection, StatementRecord* statement, uint8_t status, uint16_t wait,
                     unsigned char* packet, uint32_t length);
// 0 all delivered, 2 no-wait and the rest has not arrived, -1 failure
// (posted). A null destination skips the bytes.
int16_t getbytes(ConnectionRecord* connection, void* destination, uint32_t count, uint32_t* deliveredOut,
                 uint16_t wait);
int16_t gettokenlen(ConnectionRecord* connection, uint8_t tokenByte, uint32_t* lengthOut, uint16_t wait);
// -1 on failure; a time-out is posted only when postTimeout (else the
// caller posts its own).
int16_t WriteOOB(StatementRecord* statement, bool postTimeout = true);
int16_t FlushInputStream(StatementRecord* statement);
// After an attention: the rest of the cancelled reply thrown away packet by
// packet up to the acknowledgement (never parsed: the server may cut it
// inside a token), within seconds (0: the query time-out, else the
// connection time-out, whose expiry is posted here). 0: the connection
// given back; -1: the connection lost.
int16_t FlushCancelledReply(StatementRecord* statement, uint16_t seconds);
// The reader's marks of a reply that a cancel ended.
void EndCancelledReply(StatementRecord* statement);
int16_t SQLServerDataAvailable(StatementRecord* statement, uint32_t* availableOut);
void PostNetError(void* handle, uint16_t messageId, uint32_t networkError);

// The next response byte without taking it: 0 with *byte set; 1 when the
// response has ended; 2 when it has not arrived (no-wait); -1 failure.
int16_t PeekByte(ConnectionRecord* connection, uint8_t* byte, uint16_t wait);

// Releases the statement's hold on its connection's conversation.
void ReleaseBusyOwner(ConnectionRecord* connection);
// A connection whose reply can no longer be read in step (a cancel the
// server did not answer in time): closed, and every later call posts a link
// failure at once without touching the network.
void MarkConnectionLost(ConnectionRecord* connection);
// The connection-level statement's lock level taken for its response, when
// statement is that statement and holds one.
void ReleaseConnectionStatementLock(ConnectionRecord* connection, StatementRecord* statement);
// Forgets the response packet being read.
void ResetReadState(ConnectionRecord* connection);
// The statement runs asynchronously.
int IsAsyncOn(const StatementRecord* statement);
// The statement diagnostics of the response go on.
void* ReadErrorTarget(ConnectionRecord* connection);

}  // namespace tdsw
