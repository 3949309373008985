#include "drdadescriptor.h"

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdastatementrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zutmpfile.h"
#include "zutmpstream.h"
#include "zumemory.h"

namespace {
// The locator could not be read: no query layer took the probe.
const uint16_t kMsgNoLobFetch = 8396;
const uint16_t kLevelZos7 = 71;
}  // namespace

DrdaDescriptor::LobFetcher DrdaDescriptor::lobFetcher = nullptr;

DrdaDescriptor::DrdaDescriptor(DrdaStatementRequest* o) : owner(o) {}

DrdaDescriptor::~DrdaDescriptor() {
  if (ownsTmpFile) delete tmpFile;
  delete converter;
}

int DrdaDescriptor::ensureStringSpace(uint32_t n) {
  if (n == 0) n = 1;
  uint64_t bytes;
  if (drdaIsUtf16Ccsid(ccsid))
    bytes = 2ull * n;
  else if (ccsid != 65535)
    bytes = maxConvertedStringSize(ccsid, n, 1208);
  else
    bytes = n;
  if (bytes > UINT32_MAX) {
    ramAddMemoryError();
    return 1;
  }
  if (bytes <= data.capacity) return data.data ? 0 : 1;
  // Growth counts from the start of the buffer: the value begins there.
  uint32_t keep = data.length;
  data.length = 0;
  int rc = data.assureSpace(static_cast<uint32_t>(bytes));
  data.length = keep;
  return rc;
}

int DrdaDescriptor::getBaseInternalType() const {
  const unsigned char t = overrideType ? overrideType : drdaType;
  const uint8_t direct = drdaBaseTypeEntry(t);
  if (direct < DRDA_BASE_NONE) return direct;
  const unsigned char pair = t & 0xFE;
  if (pair >= 0x1A && pair <= 0x1C) return drdaIsUtf16Ccsid(ccsid) ? INTERNAL_UTF16 : INTERNAL_CHAR;
  if (pair >= 0x26 && pair <= 0x2A) return ccsid && ccsid != 65535 ? INTERNAL_CHAR : INTERNAL_BINARY;
  if (pair >= 0x30 && pair <= 0x34) {
    const DrdaCommunication* c = owner ? owner->communication : nullptr;
    return c && c->serverSbcsCcsid == 1208 ? INTERNAL_UTF8 : INTERNAL_CHAR;
  }
  if (pair >= 0x3C && pair <= 0x40) {
    const DrdaCommunication* c = owner ? owner->communication : nullptr;
    return c && ccsid != static_cast<uint16_t>(c->applicationCcsid) ? INTERNAL_UTF8 : INTERNAL_CHAR;
  }
  return INTERNAL_BINARY;
}

int DrdaDescriptor::needsExtDta(int16_t serverClass) const {
  bool lob;
  if (drdaType)
    lob = (drdaLobFlags(drdaType) & LOB_FLAG_EXTDTA) != 0;
  else
    lob = (db2Type & ~1u) == 404 || (db2Type & ~1u) == 408 || (db2Type & ~1u) == 412;
  if (!lob) return 0;
  switch (paramMode) {
    case DRDA_MODE_INPUT:
    case DRDA_MODE_INPUT_OUTPUT:
    case DRDA_MODE_COLUMN:
      return isNull || (dataLength == 0 && tmpLength == 0) ? 0 : 1;
    case DRDA_MODE_OUTPUT:
      return serverClass == DRDA_CLASS_ISERIES ? tmpLength != 0 : tmpLength > 32766;
    default:
      return 0;
  }
}

int DrdaDescriptor::refreshParamData(uint16_t paramNumber, uint32_t row, DrdaStatementRequest* statement) {
  if (paramMode != DRDA_MODE_INPUT || inTmpFile) return 0;
  DrdaStatementOwner* o = statement ? statement->owner : nullptr;
  if (!o) return 0;
  if (isNull && o->parameterArraySize() < 2) return 0;
  if (o->rebindParam(paramNumber, row, this) == 0) return 0;
  needsRefresh = 0;
  return 1;
}

const char* DrdaDescriptor::lobProbeText(const DrdaCommunication* c) const {
  const unsigned char pair = drdaType & 0xFE;
  if (pair >= 0x1A && pair <= 0x1C) {
    if (c->serverClass == DRDA_CLASS_ISERIES && drdaIsUtf16Ccsid(ccsid))
      return "SELECT CAST (? AS DBCLOB(107374183) CCSID 13488) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY";
    if (c->serverLevel == kLevelZos7 && drdaIsUtf16Ccsid(ccsid))
      return "SELECT CAST (? AS DBCLOB(107374183)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY";
    return "SELECT CAST (? AS CLOB(2147483647)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY";
  }
  return "SELECT CAST (? AS BLOB(2147483647)) FROM SYSIBM.SYSDUMMY1 FOR FETCH ONLY";
}

int DrdaDescriptor::initLobData(DrdaCommunication* c, int forceClose) {
  if (!c || (c->serverClass != DRDA_CLASS_ZOS && c->serverClass != DRDA_CLASS_ISERIES) || valueComplete) return 0;
  if (!lobFetcher) {
    addOdbcError(BASE_ERR_GENERAL, kMsgNoLobFetch);
    return 1;
  }
  if (lobFetcher(this, c, lobProbeText(c), forceClose)) return 1;
  valueComplete = 1;
  return 0;
}
