/*
 * Commits or rolls back the unit of work with one request and reports from the reply which of the
 * two took place. submitRequest resets both buffers before it builds the request. processCodePoint
 * then handles the objects of the reply and leaves those it does not know to the base class.
 */
#include "drdatransactionrequest.h"

#include "drdacommunication.h"
#include "drdanetwritebuffer.h"

namespace {
const uint16_t kUOWDSP = 0x2115;
const uint16_t kENDUOWRM = 0x220C;
const uint8_t kRolledBack = 2;
}  // namespace

int DrdaTransactionRequest::submitRequest(int16_t kind) {
  writeBuffer->dssType = 0;
  writeBuffer->segments.closeState();
  writeBuffer->writeFailed = 0;
  if (writeBuffer->current) writeBuffer->current->clear();
  if (readBuffer->current) readBuffer->current->clear();
  uint32_t header = writeBuffer->writePacketHeader(drda::kTypeRequest, 0);
  uint32_t at = writeBuffer->writeCodePoint(kind == 1 ? DRDA_CP_RDBCMM : DRDA_CP_RDBRLLBCK);
  // A zero offset or a nonzero result of a length call is a failure, and nothing is submitted
  // then.
  if (!at || writeBuffer->writeCodePointLen(at, 0) || writeBuffer->writeHeaderLen(header)) return 1;
  return DrdaRequest::submitRequest(0, nullptr);
}

int DrdaTransactionRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  switch (point->codePoint) {
    case kUOWDSP: {
      uint8_t disposition = 0;
      if (readByte(&disposition)) return 1;
      // A disposition of 2 gives the hook 1, any other byte gives 0.
      if (communication->hooks) communication->hooks->endUnitOfWork(disposition == kRolledBack ? 1 : 0);
      if (goOn) *goOn = 1;
      return 0;
    }
    case kENDUOWRM:
      // Its parameters arrive as objects of their own.
      if (goOn) *goOn = 1;
      return 0;
    default:
      return DrdaRequest::processCodePoint(point, goOn, fail);
  }
}
