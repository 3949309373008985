// The payload readers of the layers still to come: return values and the
// return status are stored once parameters are bound.
#include "tdsdiag.h"
#include "tdspacket.h"
#include "tdstoken.h"

namespace tdsw {

int16_t GetReturnStatus(StatementRecord*, int32_t) { return 0; }

}  // namespace tdsw
