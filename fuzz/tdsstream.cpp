// The SQL Server driver's token loop: ProcessTDSStream on a logged-in
// connection whose network operations hand out the input in pieces, with
// no socket, in the modes the statement paths use.
//
// Input: a mode byte (an index into the modes below), a piece size byte
// (1 to 256 bytes a read), an options byte (0x01 ODBC 2; 0x02 packet size
// 512, else 4096; 0x04 every other poll finds no data; 0x08 three described
// columns; 0x10 TDS 4.2; 0x20 the statement writes long values, execution
// flag 0x0008), then the response bytes as they come from the server,
// packet headers included.
//
// Checks:
// - every call gives 0, 1, 2, 100 or -1, and the calls end (a no-wait call
//   is repeated while it gives 2, a bounded number of times once the input
//   is used up);
// - the read state stays within the packet: the position within the data,
//   the data within the length field, the carry within the packet size;
// - tokenBuffer never grows beyond what a token's 2-byte length can carry,
//   or what a described column's lengths ask for beyond the input;
// - column records and compute columns never claim more data than their
//   type allows, and their names stay within 128 units;
// - the connection is still owned while a call gives 2, and is released
//   only when its response ended (its last packet or its final DONE) or
//   the link broke;
// - a return status is taken as an orphan's number only while long values
//   are being written.
#include <sqlext.h>

#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "tdscolumns.h"
#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdspacket.h"
#include "tdssocket.h"
#include "tdsfakenet.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace {

using tdsfake::stream;

struct Handles {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  tdsw::SocketConnection* socket = nullptr;
  Handles() {
    fuzz::home();
    if (tdsw::SQLAllocEnv(&env) != SQL_SUCCESS || tdsw::SQLAllocConnect(env, &dbc) != SQL_SUCCESS ||
        tdsw::SQLAllocStmt(dbc, &stmt) != SQL_SUCCESS)
      fuzz::fail(__FILE__, __LINE__, "allocating the handles");
    tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(dbc);
    tdsfake::attach(c);
    socket = c->socket;
  }
};

const uint16_t kModes[] = {0x08, 0x09, 0x101, 0x104, 0x105, 0x02, 0x8A, 0x182, 0x00, 0x01, 0x48, 0x0C, 0x0D};

uint32_t largestPacket = 0;

void checkRecord(const tdsw::ColumnRecord& r) {
  FUZZ_CHECK(tdsw::unistrlen(r.columnName) <= 128, "a name of " + std::to_string(tdsw::unistrlen(r.columnName)));
  uint32_t info = tdsw::TypeInfoLength(r.serverType);
  uint32_t limit = info == 0 ? 8 : info == 2 ? 0xFFFF : info == 6 ? 0xFFFFFFFF : 0xFF;
  FUZZ_CHECK(r.dataLength <= limit, "type " + std::to_string(r.serverType) + " of " + std::to_string(r.dataLength));
  FUZZ_CHECK(r.transferLength == static_cast<int32_t>(r.dataLength), "transfer length");
}

void checkColumns(tdsw::StatementRecord* s) {
  for (unsigned i = 1; s->columns && i <= s->columns->used; ++i) checkRecord(*tdsw::ColumnAt(s, i));
  unsigned n = 0;
  for (tdsw::ComputeRecord* d = s->computes; d; d = d->next, ++n) {
    for (unsigned i = 1; i <= d->columns->used; ++i)
      checkRecord(reinterpret_cast<tdsw::ComputeColumnRecord*>(d->columns->slot(i))->column);
  }
  FUZZ_CHECK(n == s->computeCount, std::to_string(n) + " descriptions counted " + std::to_string(s->computeCount));
}

void checkState(tdsw::ConnectionRecord* c) {
  FUZZ_CHECK(c->inputPosition <= c->inputAvailable,
             std::to_string(c->inputPosition) + " of " + std::to_string(c->inputAvailable));
  FUZZ_CHECK(c->inputAvailable == 0 || c->inputAvailable + 8u == c->inputPacketLength,
             std::to_string(c->inputAvailable) + " data bytes, length " + std::to_string(c->inputPacketLength));
  // The packet size may shrink with bytes of the old size received.
  if (c->packetSize > largestPacket) largestPacket = c->packetSize;
  FUZZ_CHECK(c->inputCarryAt + c->inputCarry <= largestPacket,
             std::to_string(c->inputCarryAt) + " + " + std::to_string(c->inputCarry));
  FUZZ_CHECK(c->packetSize >= 512 && c->packetSize <= 32767, std::to_string(c->packetSize));
  FUZZ_CHECK(c->tokenBufferSize <= 0x40000 + stream.data.size(), std::to_string(c->tokenBufferSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Handles handles;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint16_t mode = kModes[in.byte() % (sizeof kModes / sizeof kModes[0])];
  stream.piece = in.byte() + 1u;
  const uint8_t options = in.byte();
  stream.data = in.rest();
  stream.at = 0;
  stream.sometimesEmpty = options & 0x04;
  stream.polls = 0;
  stream.reads = 0;

  tdsw::ConnectionRecord* c = static_cast<tdsw::ConnectionRecord*>(handles.dbc);
  tdsw::StatementRecord* s = static_cast<tdsw::StatementRecord*>(handles.stmt);
  tdsw::FreeErrors(s);
  tdsw::FreeErrors(c);
  s->head.diagFlags = 0;
  c->tdsVersion = (options & 0x10) ? 0x42 : 0x70;
  c->connFlags = (c->connFlags & ~tdsw::kConnOdbc2) | ((options & 0x01) ? tdsw::kConnOdbc2 : 0);
  c->packetSize = (options & 0x02) ? 512 : 4096;
  largestPacket = c->packetSize;
  s->execFlags = (options & 0x20) ? (s->execFlags | 0x0008u) : (s->execFlags & ~0x0008u);
  s->textOrphanSeen = 0;
  tdsfake::awaitResponse(c, s);
  if (options & 0x08) {
    s->columnInfo = static_cast<tdsw::ColumnTokenInfo*>(tdsw::SQLAllocateMemory(s, 3 * sizeof(tdsw::ColumnTokenInfo)));
    if (s->columnInfo) s->describedColumns = s->visibleColumns = 3;
  }

  // The first call as after an execution; further ones as the fetch and
  // result code make them while results remain.
  uint16_t callMode = mode;
  int idle = 0;
  for (int calls = 0; calls < 64; ++calls) {
    size_t before = stream.at;
    int16_t rc = tdsw::ProcessTDSStream(s, callMode, 0);
    FUZZ_CHECK(rc == 0 || rc == 1 || rc == 2 || rc == 100 || rc == -1, "result " + std::to_string(rc));
    checkState(c);
    checkColumns(s);
    if (rc == 2) FUZZ_CHECK(c->busyOwner == s, "a call still executing let go of the connection");
    if (!c->busyOwner)
      FUZZ_CHECK((c->netFlags & tdsw::kNetEndOfMessage) || c->tokenByte == 0 ||
                     c->attributes[tdsw::kSlotConnectionDead] == 1 || rc == -1,
                 "released before the end of the response");
    if (rc == 2) {
      idle = stream.at == before ? idle + 1 : 0;
      if (idle > 3) break;
      callMode = mode & ~(tdsw::kStreamNewResponse | tdsw::kStreamCancel);
      continue;
    }
    // Go on while the connection is owned with a result pending.
    if (rc == -1 || !c->busyOwner || !(c->netFlags & (tdsw::kNetResultPending | tdsw::kNetMessageHeld))) break;
    callMode = static_cast<uint16_t>(tdsw::kStreamFirstCall | (mode & tdsw::kStreamNoWait));
  }
  FUZZ_CHECK(!s->textOrphanSeen || (options & 0x20), "a return status taken as an orphan's number");
  s->execFlags &= ~0x0008u;
  tdsfake::forgetResponse(c, s);
  return 0;
}
