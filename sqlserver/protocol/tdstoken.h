// The token stream: ProcessTDSStream reads the server's reply token by
// token, keeps the statement's result state, posts the server's messages
// and stops where the caller takes over (a row, the next result, the end
// of the response); it also cancels, discarding up to the acknowledgement.
#pragma once
#include <stdint.h>

#include "tdscolumns.h"
#include "tdshandles.h"

namespace tdsw {

// Mode bits.
enum : uint16_t {
  kStreamNoWait = 0x0001,
  kStreamCancel = 0x0002,
  kStreamRows = 0x0004,
  kStreamNewResponse = 0x0008,
  kStreamHoldMessages = 0x0040,
  kStreamQuietCancel = 0x0080,
  kStreamFirstCall = 0x0100,
};

// The facts of one result column that TABNAME, COLINFO and ORDER give.
struct ColumnTokenInfo {
  uint8_t tableNumber;
  uint8_t flags;  // kColumnHidden, kColumnExpression, kColumnKey
  uint16_t orderPosition;
  uint16_t baseName[129];
};
enum : uint8_t { kColumnHidden = 0x01, kColumnExpression = 0x02, kColumnKey = 0x04 };
enum { kTableNameUnits = 388 };

// 0, 1 (information), 2 (no-wait: not all has arrived), -1 (posted).
int16_t ProcessTDSStream(StatementRecord* statement, uint16_t mode, uint16_t wait);

// The payload readers of the other token layers. payload/length: the token
// body when its class has a length (else null, 0: the reader takes the
// stream itself). 0, 1, 2 or -1 (posted).
int16_t GetColMetadata(StatementRecord* statement, uint16_t wait);
int16_t GetColFormat(StatementRecord* statement, const unsigned char* payload, uint32_t length);
int16_t GetColNameInfo(StatementRecord* statement, const unsigned char* payload, uint32_t length);
int16_t GetAltMetadata(StatementRecord* statement, uint16_t wait);
int16_t GetAltColFormat(StatementRecord* statement, const unsigned char* payload, uint32_t length);
int16_t GetAltColNameInfo(StatementRecord* statement, const unsigned char* payload, uint32_t length);
int16_t GetReturnStatus(StatementRecord* statement, int32_t value);
int16_t GetReturnValue(StatementRecord* statement, const unsigned char* payload, uint32_t length);
// A call of a batch has answered: the parameters of the next call (from
// the first call again when restart, for the next parameter set) take the
// return values and status that follow.
void NextCallProcedure(StatementRecord* statement, int restart);
// A positioned operation over several rowset rows is being answered, a
// call a row; a DONE of the answer with a count of rows changed or an
// error marks the current row (and the end of its call moves on). 1 when
// the row failed.
bool PositionedBatchRunning(const StatementRecord* statement);
int PositionedRowAnswered(StatementRecord* statement, uint16_t doneStatus, uint32_t count, int endOfCall);
int16_t ProcessEnvChange(StatementRecord* statement, const unsigned char* payload, uint32_t length);
// singleByteCodePages from the client's and the server's code pages.
void UpdateSingleByteCodePages(ConnectionRecord* connection);

}  // namespace tdsw
