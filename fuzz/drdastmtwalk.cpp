// The statement reply walk: its own handlers for describe data, query
// attributes and data, result-set announcements and unit-of-work replies,
// result sets made and chosen by the reply, and batch elements that take
// the objects of their correlation id.
//
// Input: byte 0 holds options: bits 0-1 the server (Linux, z/OS, iSeries,
// Linux), bit 2 SQLAM level 6 instead of 7, bit 3 a batch of two elements
// (correlation ids 1 and 2), bit 4 a CALL, bits 5-7 the piece size of the
// socket's reads. The rest is what the server sends.
//
// Checks:
// - the walk ends with 0 or 1 and nothing stays parked in the staging buffer;
// - the current result set is one of the request's (or of an element's);
// - in a batch the current element is one of the two, and the thread's
//   error list is the statement's or an element's;
// - multipleResultSets is 0 or 1; descriptor names are NUL-terminated.
#include <cstring>
#include <string>

#include "drdacommunication.h"
#include "drdadescriptor.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdaresultsetrequest.h"
#include "drdastatementrequest.h"
#include "fuzzsupport.h"
#include "memorysock.h"
#include "zuerror.h"

namespace {

class Hooks : public DrdaConnectionHooks {
 public:
  void endUnitOfWork(int rolledBack) override { FUZZ_CHECK(rolledBack == 0 || rolledBack == 1, "disposition"); }
  int reconnectWithAlternateSBC() override { return 1; }
};

class Batch : public DrdaStatementOwner {
 public:
  DrdaBatchElement* currentBatchElement() override { return current; }
  void setCurrentBatchElement(DrdaBatchElement* e) override { current = e; }
  DrdaBatchElement* current = nullptr;
};

bool listed(const DrdaResultSetRequest* rs, const DrdaStatementRequest& req) {
  for (const DrdaResultSetRequest* p = req.resultSets; p; p = p->next)
    if (p == rs) return true;
  return false;
}

void checkNames(ZuArray& a) {
  for (ZUSIZE_T i = 0; i < a.getCount(); i++) {
    DrdaDescriptor* d = static_cast<DrdaDescriptor*>(a.at(i));
    FUZZ_CHECK(memchr(d->name, 0, sizeof d->name) && memchr(d->baseTableName, 0, sizeof d->baseTableName), "name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t options = in.byte();
  static const uint32_t kPieces[8] = {1, 7, 64, 1000, 8192, 32767, 65536, 1u << 20};
  static const int16_t kClasses[4] = {DRDA_CLASS_LINUX, DRDA_CLASS_ZOS, DRDA_CLASS_ISERIES, DRDA_CLASS_LINUX};
  std::string wire = in.rest();
  MemorySock sock(wire, kPieces[(options >> 5) & 7]);

  DrdaNetReadBuffer r;
  DrdaNetWriteBuffer w;
  FUZZ_CHECK(r.initialize() == 0 && w.initialize() == 0, "no buffer");
  r.socket = &sock;
  w.socket = &sock;
  r.defaultSbcsCcsid = r.defaultMbcsCcsid = 500;
  DrdaCommunication comm(nullptr, &r, &w);
  Hooks hooks;
  comm.hooks = &hooks;
  comm.serverInfoSet = 1;
  comm.serverClass = kClasses[options & 3];
  comm.serverVersion = 9;
  comm.sqlamLevel = (options & 4) ? 6 : 7;

  int pending = 0;
  if (r.bufferReply(0, &pending) || pending) return 0;
  BufferTmpFile* own = r.current;

  ZuErrorList* outer = &fuzz::errors();
  ZuErrorList first(nullptr, 1), second(nullptr, 1);
  {
    Batch batch;
    DrdaStatementRequest req(&comm), one(&comm), two(&comm);
    req.isCall = (options & 16) ? 1 : 0;
    DrdaBatchElement e1, e2;
    const bool batched = (options & 8) != 0;
    if (batched) {
      e1.correlationId = 1;
      e1.next = &e2;
      e1.errors = &first;
      e1.request = &one;
      e2.correlationId = 2;
      e2.errors = &second;
      e2.request = &two;
      batch.current = &e1;
      req.owner = &batch;
    }
    int rc = req.processReply();
    ZuErrorList* current = ZuErrorKeeper::getErrorList();
    if (current != outer) {
      ZuErrorKeeper::giveUpErrorList();
      ZuErrorKeeper::setErrorList(outer);
    }
    FUZZ_CHECK(rc == 0 || rc == 1, "walk result");
    FUZZ_CHECK(req.parkedFile == nullptr && r.current == own, "staging buffer left in place");
    FUZZ_CHECK(req.multipleResultSets <= 1, "multiple result sets");
    FUZZ_CHECK(!req.currentResultSet || listed(req.currentResultSet, req), "current result set");
    checkNames(req.paramDescriptors);
    if (batched) {
      FUZZ_CHECK(batch.current == &e1 || batch.current == &e2, "batch element");
      FUZZ_CHECK(current == outer || current == &second, "error list");
      for (DrdaStatementRequest* q : {&one, &two}) {
        FUZZ_CHECK(!q->currentResultSet || listed(q->currentResultSet, *q), "element's result set");
        checkNames(q->paramDescriptors);
      }
    } else {
      FUZZ_CHECK(current == outer, "error list");
    }
    req.owner = nullptr;
  }
  first.deleteContents();
  second.deleteContents();
  return 0;
}
