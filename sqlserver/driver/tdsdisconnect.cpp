// The way back from a connect: the kept temporary procedures dropped, the
// server connection closed, the statements dropped and the options reset.
#include <string.h>

#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdslogin.h"
#include "tdspacket.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint16_t { kMsgTransactionOpen = 20131 };
enum { kDropProcText = 392 };

bool setByApplication(const ConnectionRecord* c, unsigned slot) { return (c->attributeSetMask >> slot) & 1; }

void releasePending(ConnectionRecord* c) {
  CriticalSectionEnter(&c->stateLock);
  c->busyOwner = nullptr;
  c->netFlags &= ~(kNetBusy | kNetRequestSent);
  CriticalSectionLeave(&c->stateLock);
}


}  // namespace

void ResetOptions(ConnectionRecord* c) {
  struct Default {
    unsigned slot;
    SQLULEN value;
  } defaults[] = {
      {kSlotAccessMode, 0}, {kSlotAutocommit, 1}, {kSlotLoginTimeout, 15}, {kSlotTxnIsolation, 2},
      {kSlotPacketSizeRequested, 0}, {14, 0}, {kSlotUseProcForPrepare, 1}, {kSlotIntegratedSecurity, 0},
      {kSlotPreserveCursors, 0}, {20, 0}, {kSlotConnectionDead, 1}, {kSlotFallbackConnect, 0}, {26, 0}, {27, 0},
      {kSlotPerfQueryInterval, 30000}, {29, 0}, {30, 0}, {31, 0}, {kSlotQuotedIdentifiers, 1},
      {kSlotAnsiNullsPaddingWarnings, 1}, {kSlotBcpMode, 0}, {kSlotTranslate, 1},
  };
  for (const Default& d : defaults)
    if (!setByApplication(c, d.slot)) c->attributes[d.slot] = d.value;
  // The owned texts are freed as they are cleared, so that none is lost.
  const unsigned owned[] = {kSlotRemotePassword, kSlotAttachDbFileNameAttr, kSlotLoginServerAlternate,
                            kSlotClientIdOverride, kSlotLoginServerRemote};
  for (unsigned slot : owned) {
    if (setByApplication(c, slot)) continue;
    SQLFreeMemory(c, reinterpret_cast<void*>(c->attributes[slot]));
    c->attributes[slot] = 0;
  }
}

namespace {

// The connection time-out, kept within what a wait can take.
SQLULEN connectionTimeout(const ConnectionRecord* c) {
  SQLULEN t = ConnectionTimeoutSeconds(c);
  return t > 65534 ? 65534 : t;
}

}  // namespace

short SQLDisconnect(SQLHDBC handle) {
  ConnectionRecord* c = static_cast<ConnectionRecord*>(handle);
  if (!c || c->head.kind != kConnection) return SQL_INVALID_HANDLE;
  const bool bcp = c->attributes[kSlotBcpMode] == 1;
  if (bcp) {
    releasePending(c);
    CriticalSectionEnter(&c->bcpCallLock);
  }
  auto done = [&](short rc) {
    if (bcp) CriticalSectionLeave(&c->bcpCallLock);
    return rc;
  };
  FreeErrors(c);
  // A lost connection has no transaction left to end: it closes locally.
  const bool lost = c->attributes[kSlotConnectionDead] == 1;
  if (!lost && (c->connFlags & kConnManualTransaction) && !(c->connFlags & kConnResendImplicitTransactions)) {
    PostSQLError(c, kMsgTransactionOpen);
    return done(SQL_ERROR);
  }
  if (PlArray* list = static_cast<PlArray*>(c->procedureDropList)) {
    if (c->busyOwner) releasePending(c);
    if (c->socket && c->attributes[kSlotConnectionDead] != 1) {
      uint16_t drop[16 + kProcedureNameUnits];
      for (unsigned i = 1; i <= list->used; ++i) {
        drop[0] = 0;
        LoadString(c, c->resources, kDropProcText, drop, 16);
        unistrncat(drop, reinterpret_cast<const uint16_t*>(list->slot(i)), kProcedureNameUnits - 1);
        // A request of the connection's own: bounded by its time-out.
        ExecImmediate(c->connectionStatement, drop, -3, static_cast<uint16_t>(connectionTimeout(c)));
      }
      FreeErrors(c->connectionStatement);
    }
    SQLFreeMemory(c, list);
    c->procedureDropList = nullptr;
  }
  SQLFreeMemory(c, c->browseEntries);
  c->browseEntries = nullptr;
  if (CloseServerConnection(c) != 0) return done(SQL_ERROR);
  releasePending(c);
  for (unsigned i = 1; c->statements && i <= c->statements->used; ++i) {
    StatementRecord* s = nullptr;
    GetPl(c->statements, &s, i);
    if (!s || s == c->connectionStatement) continue;
    CriticalSectionEnter(&s->stmtLock);
    CriticalSectionLeave(&s->stmtLock);
    DrophStmt(s);
  }
  ReleaseApplicationDescriptors(c);
  c->serverFlags = 12280;
  ResetOptions(c);
  // With the server connection gone no transaction is open: the drops
  // above may have marked one in manual-commit mode.
  c->connFlags &= static_cast<uint16_t>(~(kConnClearedAtDisconnect | kConnManualTransaction));
  c->attentionAcknowledged = 0;
  return done(SQL_SUCCESS);
}

}  // namespace tdsw
