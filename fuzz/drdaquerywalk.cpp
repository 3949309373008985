// The query reply walk: an OPNQRY reply (SQLDARD, OPNQRYRM, QRYINSID,
// QRYDSC, QRYDTA and what follows them) walked by the query request, the
// result sets it creates read row by row, every column decoded, further
// replies taken as the answers to CNTQRY, and the query closed.
//
// Input: byte 0 holds options: bits 0-1 the server (Linux, z/OS, iSeries,
// Linux release 95, which reads an SQLCARD DSS that starts inside the
// segment of an EXTDTA), bit 2 SQLAM level 8 instead of 7, bit 3 autocommit off, bit 4
// server byte order little-endian, bits 5-7 the piece size of the socket's
// reads. Byte 1: bit 0 runs the walk under a batch whose current element
// has a query request of its own, bits 1-2 the element's stages already
// passed (prepare, describe). The rest is what the server sends, reply
// chain after reply chain; on z/OS and iSeries a decoded LOB locator's value
// is read through its probe, answered by the next chain.
//
// Checks:
// - every call ends with 0 or 1 and nothing stays parked in the staging
//   buffer;
// - the current result set is one of the request's; under a batch the
//   walking request keeps none, the element's request keeps them all;
// - the columns decoded never exceed the columns; the row position stays
//   within the row buffer; a non-null value's length fits its buffer, and a
//   LOB's pending length is never negative;
// - a probe that succeeds leaves its value complete, within its buffer or
//   in its file.
#include <cstring>
#include <string>

#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "drdatypes.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zucharconv.h"

namespace {

class Hooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int rolledBack) override { FUZZ_CHECK(rolledBack == 0 || rolledBack == 1, "disposition"); }
  int reconnectWithAlternateSBC() override { return 1; }
};

class BatchOwner : public DrdaStatementOwner {
 public:
  DrdaBatchElement* currentBatchElement() override { return current; }
  DrdaBatchElement* current = nullptr;
};

bool listed(const DrdaResultSetRequest* rs, const DrdaStatementRequest& req) {
  for (const DrdaResultSetRequest* p = req.resultSets; p; p = p->next)
    if (p == rs) return true;
  return false;
}

void checkRow(DrdaResultSetRequest* rs) {
  FUZZ_CHECK(rs->columnsDecoded <= rs->columns.getCount(), "columns decoded");
  const BufferTmpFile* b = rs->rowReader.current;
  FUZZ_CHECK(b && b->position <= b->totalLength(), "row position");
  for (ZUSIZE_T i = 0; i < rs->columnsDecoded; i++) {
    const DrdaDescriptor* d = static_cast<const DrdaDescriptor*>(rs->columns.at(i));
    FUZZ_CHECK(d->isNull || d->dataLength <= d->data.capacity || d->pendingLobLength, "value length");
    FUZZ_CHECK(d->pendingLobLength >= 0, "LOB length");
  }
}

// Each decoded, non-null locator's value read as the driver reads it.
int readLocators(DrdaResultSetRequest* rs, DrdaCommunication* comm) {
  for (ZUSIZE_T i = 0; i < rs->columnsDecoded; i++) {
    auto* d = static_cast<DrdaDescriptor*>(rs->columns.at(i));
    if (d->isNull || !(drdaLobFlags(d->drdaType) & LOB_FLAG_LOCATOR)) continue;
    const int rc = d->initLobData(comm);
    FUZZ_CHECK(rc == 0 || rc == 1, "probe");
    if (rc) return 1;
    FUZZ_CHECK(d->valueComplete, "probe value complete");
    FUZZ_CHECK(d->isNull || d->inTmpFile || d->dataLength <= d->data.capacity, "probe value length");
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  uint8_t batch = in.byte();
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  static const int16_t kClasses[4] = {DRDA_CLASS_LINUX, DRDA_CLASS_ZOS, DRDA_CLASS_ISERIES, DRDA_CLASS_LINUX};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[(options >> 5) & 7]);

  // Row text is converted as the driver converts it.
  static CharacterConverter converter;
  static const bool ready = converter.initialize(31) == 0;
  FUZZ_CHECK(ready, "no converter");
  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.converter = w.converter = &converter;
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 1208;
  r.serverBigEndian = (options & 16) ? 0 : 1;
  DrdaCommunication comm(nullptr, &r, &w);
  Hooks hooks;
  comm.hooks = &hooks;
  comm.serverInfoSet = 1;
  comm.serverClass = kClasses[options & 3];
  comm.serverVersion = 9;
  comm.serverLevel = 137;
  if ((options & 3) == 3) comm.serverRelease = 95;
  comm.sqlamLevel = (options & 4) ? 8 : 7;
  comm.autocommit = (options & 8) ? 0 : 1;
  comm.queryBlockSize = 512;
  comm.freeSections = {1, 2};

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;
  {
    // The owner outlives the requests, as the statement does.
    BatchOwner owner;
    DrdaBatchElement e;
    DrdaQueryStatementRequest req(&comm), element(&comm);
    if (batch & 1) {
      e.request = &element;
      e.prepareSeen = (batch >> 1) & 1;
      e.describeSeen = (batch >> 2) & 1;
      req.owner = &owner;
      owner.current = &e;
    }
    DrdaStatementRequest& holder = (batch & 1) ? static_cast<DrdaStatementRequest&>(element) : req;
    int rc = req.processReply();
    FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
    FUZZ_CHECK(req.parkedFile == nullptr && r.current == own, "staging buffer left in place");
    FUZZ_CHECK(!holder.currentResultSet || listed(holder.currentResultSet, holder), "current result set");
    FUZZ_CHECK(!(batch & 1) || req.resultSets == nullptr, "batch results kept by the element");
    for (DrdaResultSetRequest* rs = holder.resultSets; rs && rc == 0; rs = rs->next) {
      for (int rows = 0; rows < 4096; rows++) {
        int ready = 0;
        int got = rs->getNextRow(&ready);
        FUZZ_CHECK(got == 0 || got == 1, "next row");
        FUZZ_CHECK(ready == 0 || ready == 1, "row ready");
        if (!ready) break;
        int decoded = rs->getColumnDataForRow(0);
        FUZZ_CHECK(decoded == 0 || decoded == 1, "decode");
        checkRow(rs);
        if (decoded) break;
        if (comm.serverClass != DRDA_CLASS_LINUX && readLocators(rs, &comm)) break;
      }
      FUZZ_CHECK(r.current == own || r.current == req.stagingBuffer, "statement buffer");
      int closed = rs->closeQuery();
      FUZZ_CHECK(closed == 0 || closed == 1, "close");
      FUZZ_CHECK(!holder.currentResultSet || listed(holder.currentResultSet, holder), "current result set");
    }
  }
  return 0;
}
