// One result set of a statement request: created by the reply walk when a
// query opens or a CALL names its result sets, and the target of the reply
// objects that belong to it. Its rows, continuation and close are the
// query layer's; here it keeps the marks the walk sets and reads its
// column descriptions.
#pragma once
#include <cstdint>

#include "drdarequest.h"
#include "zuarray.h"

class DrdaStatementRequest;

class DrdaResultSetRequest : public DrdaRequest {
 public:
  DrdaResultSetRequest(DrdaStatementRequest* parent, int kind);
  ~DrdaResultSetRequest() override;

  // Objects routed from the statement's walk: an SQLDARD describes the
  // columns, the rest is skipped until the row layer takes them.
  int processCodePoint(CodePoint* point, int* more, int* failed) override;
  int continueQuery() override;
  int initializeBuffer() { return 0; }
  // Ends the query on this side; 0 or 1.
  int close();
  int hasLobs() const { return 0; }

  DrdaStatementRequest* parent;
  DrdaResultSetRequest* next = nullptr;
  int kind;
  uint32_t queryOpen = 0;
  uint32_t queryStarted = 0;
  uint32_t queryEnded = 0;
  uint32_t continuationIssued = 0;
  uint32_t cursorHold = 0;
  uint32_t hasLobColumns = 0;
  uint32_t commitDone = 0;
  ZuArray columns;
};
