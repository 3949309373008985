// The payload readers that the column-metadata, environment, return-value,
// compute and column-data layers provide; until they are in place a result
// set cannot be described, and its tokens end the response with a protocol
// error, while the others are taken as read.
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdstoken.h"

namespace tdsw {

int16_t GetColMetadata(StatementRecord* s, uint16_t) {
  PostSQLNativeError(s, kMsgProtocolError, 0x81);
  return -1;
}
int16_t GetAltMetadata(StatementRecord* s, uint16_t) {
  PostSQLNativeError(s, kMsgProtocolError, 0x88);
  return -1;
}
int16_t GetColFormat(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t GetColNameInfo(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t GetAltColFormat(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t GetAltColNameInfo(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t GetReturnStatus(StatementRecord*, int32_t) { return 0; }
int16_t GetReturnValue(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t ProcessEnvChange(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t GetRequestedCompute(StatementRecord*, uint16_t) { return -1; }
int16_t FlushColData(StatementRecord* s, uint16_t) {
  if (!(s->connection->netFlags & kNetInRow)) return 0;
  PostSQLNativeError(s, kMsgProtocolError, 0xD1);
  return -1;
}

}  // namespace tdsw
