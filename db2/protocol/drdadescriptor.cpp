/*
 * Works on one parameter or column: makes room for its value, maps its wire type to an internal
 * type, decides whether the value travels as EXTDTA and has its input rebound. The larger part
 * fetches the value behind a LOB locator. initLobData runs a one-parameter query over the
 * statement's connection but with buffers of its own, lobProbeText chooses the query text, and
 * takeProbeValue moves the result into this descriptor, either as bytes in data or as a temporary
 * file whose ownership it takes over.
 */
#include "drdadescriptor.h"

#include <cstring>
#include <utility>

#include "baseerr.h"
#include "baseodbc.h"
#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "drdastatementrequest.h"
#include "drdatypes.h"
#include "drdautil.h"
#include "zutmpfile.h"
#include "zutmpstream.h"
#include "zumemory.h"

namespace {
// The server's answer to a locator's probe held no value.
const uint16_t kMsgNoLobFetch = 8396;
// The level that setLevelsByClass gives to z/OS version 7.
const uint16_t kLevelZos7 = 71;
}  // namespace

DrdaDescriptor::DrdaDescriptor(DrdaStatementRequest* o) : owner(o) {}

DrdaDescriptor::~DrdaDescriptor() {
  if (ownsTmpFile) delete tmpFile;
  delete converter;
}

int DrdaDescriptor::ensureStringSpace(uint32_t n) {
  // A length of 0 still gets a buffer. For UTF-16 n counts two-byte units, so 100 needs 200 bytes;
  // the 64-bit product keeps 3000000000 units from wrapping and lets the check below refuse them.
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

// An overrideType wins over drdaType, and the table wins over the ranges below. The ranges ignore
// the lowest bit, so 0x1A and 0x1B share a result; within them CCSIDs decide, and a type that
// matches nothing is binary.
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
    // The cast turns the signed field back into an unsigned CCSID: a stored -1 compares as 65535.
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
      // On iSeries a length of 1 is enough; elsewhere 32766 still gives 0 and 32767 gives 1.
      return serverClass == DRDA_CLASS_ISERIES ? tmpLength != 0 : tmpLength > 32766;
    default:
      return 0;
  }
}

int DrdaDescriptor::refreshParamData(uint16_t paramNumber, uint32_t row, DrdaStatementRequest* statement) {
  if (paramMode != DRDA_MODE_INPUT || inTmpFile) return 0;
  DrdaStatementOwner* o = statement ? statement->owner : nullptr;
  if (!o) return 0;
  // A null in this row says nothing about the other rows, so a null parameter is skipped only when
  // there is no array of two or more.
  if (isNull && o->parameterArraySize() < 2) return 0;
  if (o->rebindParam(paramNumber, row, this) == 0) return 0;
  needsRefresh = 0;
  return 1;
}

// UTF-16 text on other servers is read as a CLOB, and takeProbeValue then adopts the CCSID of the
// result column.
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

namespace {
// What the statement's buffers say of the connection, for buffers of the
// probe's own: the statement's reply may still hold the rest of its query.
void copyWireSettings(DrdaNetBuffer* to, const DrdaNetBuffer* from) {
  // The socket is shared, so the probe's messages travel on the statement's connection. The
  // default CCSIDs are not among these fields; initLobData copies them for the reply alone.
  to->clientCodePage = from->clientCodePage;
  to->serverBigEndian = from->serverBigEndian;
  to->converter = from->converter;
  to->communication = from->communication;
  to->socket = from->socket;
  to->wire = from->wire;
  to->sbcsCcsid = from->sbcsCcsid;
  to->mbcsCcsid = from->mbcsCcsid;
  to->dbcsCcsid = from->dbcsCcsid;
  to->hexFloat = from->hexFloat;
}
}  // namespace

int DrdaDescriptor::takeProbeValue(DrdaResultSetRequest* rs) {
  int ready = 0;
  if (rs->getNextRow(&ready)) return 1;
  if (!ready || !rs->columns.getCount()) {
    // One row always: a probe without one read nothing.
    addOdbcError(BASE_ERR_GENERAL, kMsgNoLobFetch);
    return 1;
  }
  auto* col = static_cast<DrdaDescriptor*>(rs->columns.at(0));
  if (col->ccsid == 65534) col->ccsid = 1200;
  if (rs->getColumnDataForRow(0)) return 1;
  // The calls in this branch run left to right and stop at the first failure: continue, submit,
  // process the reply. One such round must complete the value, or the fetch fails.
  if (!col->isNull && !col->valueComplete) {
    // The value comes with the reply to a continuation.
    if (rs->continueQuery() || rs->parent->submitRequest() || rs->parent->processReply()) return 1;
    if (!col->valueComplete) {
      addOdbcError(BASE_ERR_GENERAL, kMsgNoLobFetch);
      return 1;
    }
  }
  getDataOffset = 0;
  directData = nullptr;
  if (col->isNull) {
    isNull = 1;
    dataLength = tmpLength = inTmpFile = 0;
    return 0;
  }
  // A character value takes the probe's CCSID: a DBCLOB locator may have
  // been read as a CLOB.
  const unsigned char pair = drdaType & 0xFE;
  if ((pair == 0x1A || pair == 0x1C) && col->ccsid) ccsid = col->ccsid;
  // A converter reads the file it was made for: a new value needs its own.
  delete converter;
  converter = nullptr;
  if (col->inTmpFile && col->tmpFile) {
    if (ownsTmpFile) delete tmpFile;
    tmpFile = col->tmpFile;
    // Without clearing these fields the column and this descriptor would both delete the file.
    col->tmpFile = nullptr;
    col->ownsTmpFile = 0;
    col->inTmpFile = 0;
    ownsTmpFile = 1;
    inTmpFile = 1;
    tmpLength = col->tmpLength;
    dataLength = 0;
    return 0;
  }
  // The bytes are copied because the probe and its reply buffer do not outlive initLobData.
  const unsigned char* from = col->directData ? col->directData : col->data.data;
  const uint32_t n = col->dataLength;
  data.length = 0;
  if (data.assureSpace(n ? n : 1)) return 1;
  if (n) memcpy(data.data, from, n);
  if (drdaIsUtf16Ccsid(ccsid)) {
    // The reply's UTF-16 is big-endian; a value in memory is delivered
    // from the host's order.
    for (uint32_t i = 0; i + 1 < n; i += 2) std::swap(data.data[i], data.data[i + 1]);
  }
  dataLength = data.length = n;
  inTmpFile = tmpLength = 0;
  return 0;
}

int DrdaDescriptor::initLobData(DrdaCommunication* c) {
  // Servers of other classes and values already complete need no probe and count as success.
  if (!c || (c->serverClass != DRDA_CLASS_ZOS && c->serverClass != DRDA_CLASS_ISERIES) || valueComplete) return 0;
  const DrdaNetReadBuffer* ownerRead = owner ? owner->readBuffer : c->readBuffer;
  const DrdaNetWriteBuffer* ownerWrite = owner ? owner->writeBuffer : c->writeBuffer;
  if (!ownerRead || !ownerWrite || !ownerRead->socket) {
    addOdbcError(BASE_ERR_GENERAL, kMsgNoLobFetch);
    return 1;
  }
  DrdaNetReadBuffer reply;
  DrdaNetWriteBuffer request;
  copyWireSettings(&reply, ownerRead);
  copyWireSettings(&request, ownerWrite);
  reply.defaultSbcsCcsid = ownerRead->defaultSbcsCcsid;
  reply.defaultMbcsCcsid = ownerRead->defaultMbcsCcsid;
  reply.defaultDbcsCcsid = ownerRead->defaultDbcsCcsid;
  if (request.initialize() || reply.initialize(c->queryBlockSize)) return 1;
  int rc = 1;
  {
    // The enclosing block ends the probe before the two buffers it uses are reset.
    DrdaQueryStatementRequest probe(c, &reply, &request);
    probe.mayChainCommit = 0;
    // The probe borrows this descriptor as its parameter and must not delete it.
    probe.ownsDescriptors = 0;
    probe.packageName.sectionKind = 'A';
    probe.packageName.encoded = 0;
    const char* text = lobProbeText(c);
    // The locator is the probe's one parameter; its mode says nothing there.
    const uint16_t mode = paramMode;
    paramMode = DRDA_MODE_INPUT;
    // Nonzero means that a step failed; the later ones are then skipped and rc stays 1.
    const int sent = probe.paramDescriptors.add(this) ||
                     probe.writePRPSQLSTT(text, static_cast<uint32_t>(strlen(text)), 1, 0, 0) ||
                     probe.execute(nullptr, 0, 0) || probe.submitRequest() || probe.processReply();
    // Restored whether or not the probe succeeded, since needsExtDta and refreshParamData decide
    // by it.
    paramMode = mode;
    probe.outputOverrideNeeded = 0;
    DrdaResultSetRequest* rs = probe.resultSets;
    if (!sent) rc = rs ? takeProbeValue(rs) : 0;
    if (rs) {
      // The statement's own unit of work goes on: no commit here.
      rs->commitDone = 1;
      if (!rc && !rs->queryEnded) {
        rs->queryOpen = rs->queryStarted = 1;
        if (rs->closeQuery()) rc = 1;
      }
      for (DrdaResultSetRequest* r = probe.resultSets; r; r = r->next) r->close();
    }
    // The borrowed descriptor leaves the list before reset can act on it; as the only parameter it
    // sits at index 0.
    if (probe.paramDescriptors.getCount()) probe.paramDescriptors.removeAtIndex(0);
    probe.reset();
  }
  request.reset();
  reply.reset();
  // valueComplete stays 0 after a failure, so a later call probes again.
  if (rc) return 1;
  valueComplete = 1;
  return 0;
}
