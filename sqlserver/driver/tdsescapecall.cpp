// The procedure-call escapes within the escape translation. Until calls go
// out as RPC requests, a call escape stays in the text for the server, which
// reads the brace form itself; the statement keeps no call state yet.
#include "tdsescape.h"

#include "tdsruntime.h"

namespace tdsw {

int ProcessCall(StatementRecord*, ConnectionRecord*, ExtBuffer**, CallEscape* call) {
  call->keep = 1;
  call->rpcBuilt = 0;
  call->leaveText = 0;
  return 0;
}

void BeginCallTranslation(StatementRecord*) {}

void AbandonCallTranslation(StatementRecord*) {}

int HoldsCallRequest(StatementRecord*) { return 0; }

void TakeCallRequest(StatementRecord* statement, ExtBuffer* request) { SQLFreeMemory(statement, request); }

}  // namespace tdsw
