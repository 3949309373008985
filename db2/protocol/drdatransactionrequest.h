// Ends the connection's unit of work on the server: RDBCMM commits it,
// RDBRLLBCK rolls it back.
#pragma once
#include <cstdint>

#include "drdarequest.h"

const uint16_t DRDA_CP_RDBCMM = 0x200E;
const uint16_t DRDA_CP_RDBRLLBCK = 0x200F;

class DrdaTransactionRequest : public DrdaRequest {
 public:
  explicit DrdaTransactionRequest(DrdaCommunication* communication) : DrdaRequest(communication) {}

  using DrdaRequest::submitRequest;
  // Kind 1 commits, any other kind rolls back. Sends the one request DSS
  // and buffers the whole reply; the caller then walks it. 0 or 1.
  int submitRequest(int16_t kind);
  int processCodePoint(CodePoint* point, int* more, int* failed) override;
};
