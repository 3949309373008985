// The payload readers of the layers still to come: return values and the
// return status are stored once parameters are bound, and the column data
// of a row is read by the fetch layer.
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdstoken.h"

namespace tdsw {

int16_t GetReturnStatus(StatementRecord*, int32_t) { return 0; }
int16_t GetReturnValue(StatementRecord*, const unsigned char*, uint32_t) { return 0; }
int16_t FlushColData(StatementRecord* s, uint16_t) {
  if (!(s->connection->netFlags & kNetInRow)) return 0;
  PostSQLNativeError(s, kMsgProtocolError, 0xD1);
  return -1;
}

}  // namespace tdsw
