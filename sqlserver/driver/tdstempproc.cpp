#include "tdstempproc.h"

#include <pthread.h>
#include <string.h>

#include "tdsbuffers.h"
#include "tdscursor.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsnativesql.h"
#include "tdsoptions.h"
#include "tdspacket.h"
#include "tdsparam.h"
#include "tdsprepare.h"
#include "tdsresources.h"
#include "tdsruntime.h"
#include "tdsstatement.h"
#include "tdstransact.h"

namespace tdsw {

namespace {

enum : uint32_t { kStInternalSetup = 0x40000 };

uint16_t* putAscii(uint16_t* out, const char* text) {
  while (*text) *out++ = static_cast<unsigned char>(*text++);
  return out;
}

bool longType(int sqlType) {
  return sqlType == SQL_LONGVARCHAR || sqlType == SQL_LONGVARBINARY || sqlType == SQL_WLONGVARCHAR;
}

// The statement runs as language text: no procedure stands for it.
int16_t asText(StatementRecord* s) {
  s->procNameLength = -1;
  return 1;
}

// "create proc NAME(definitions) as text", the markers named, separators
// gone. A block of the statement's heap; null when memory failed.
uint16_t* createText(StatementRecord* s, const uint16_t* text, int units, const ParamValue* params, int* unitsOut) {
  uint16_t* definitions = nullptr;
  uint16_t* named = nullptr;
  int definitionUnits = 0, namedUnits = 0;
  if (BuildNamedParamText(s, text, units, params, s->markerCount, &definitions, &definitionUnits, &named, &namedUnits) !=
      0)
    return nullptr;
  const char* create = BuiltInTextOf(342);
  if (!create) create = "create proc ";
  const size_t room = strlen(create) + static_cast<size_t>(s->procNameLength) + definitionUnits + namedUnits + 16;
  uint16_t* out = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * room));
  if (out) {
    uint16_t* o = putAscii(out, create);
    memcpy(o, s->procName, 2 * static_cast<size_t>(s->procNameLength));
    o += s->procNameLength;
    if (s->markerCount) {
      *o++ = '(';
      memcpy(o, definitions, 2 * static_cast<size_t>(definitionUnits));
      o += definitionUnits;
      *o++ = ')';
    }
    o = putAscii(o, " as ");
    uint16_t* body = o;
    memcpy(o, named, 2 * static_cast<size_t>(namedUnits));
    o += namedUnits;
    StripStmtSeparators(body, static_cast<int>(o - body), 0);
    *o = 0;
    *unitsOut = static_cast<int>(o - out);
  }
  SQLFreeMemory(s, definitions);
  SQLFreeMemory(s, named);
  return out;
}

// Runs the CREATE PROCEDURE text on the statement as internal set-up; a
// 6.x server in manual-commit mode commits it at once, and creates
// nothing inside an open transaction. 1 created, 0 not.
int runCreate(StatementRecord* s, const uint16_t* text, int units, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  const bool sixManual = (c->serverFlags & 0x18000) && !(c->serverFlags & 0x10000) &&
                         c->attributes[kSlotAutocommit] != SQL_AUTOCOMMIT_ON;
  if (sixManual && (c->connFlags & kConnManualTransaction)) return 0;
  const uint32_t setup = s->stateBits & kStInternalSetup;
  s->stateBits |= kStInternalSetup;
  int16_t rc = ExecImmediate(s, text, units, wait);
  if (sixManual) {
    if (rc != -1) {
      const uint32_t net = c->netFlags;
      uint16_t commit[48] = {};
      LoadString(c, c->resources, 403, commit, 48);
      rc = ExecImmediate(s, commit, -3, wait);
      c->netFlags = net;
    }
    // Committed: no transaction is open, as before the creation.
    if (rc != -1) c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
  } else {
    c->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);
  }
  s->stateBits = (s->stateBits & ~kStInternalSetup) | setup;
  return rc != -1 ? 1 : 0;
}

}  // namespace

int BuildProcCallText(const StatementRecord* s, unsigned markers, uint16_t* out) {
  uint16_t* o = putAscii(out, "{call ");
  memcpy(o, s->procName, 2 * static_cast<size_t>(s->procNameLength));
  o += s->procNameLength;
  for (unsigned m = 0; m < markers; ++m) o = putAscii(o, m == 0 ? "(?" : ",?");
  if (markers) *o++ = ')';
  *o++ = '}';
  *o = 0;
  return static_cast<int>(o - out);
}

int16_t PrepareTemporaryProc(StatementRecord* s, const ParamValue* params, unsigned count, int atExecution) {
  ConnectionRecord* c = s->connection;
  if (!s->processedText) {
    PostSQLError(s, kMsgSequenceError);
    return -1;
  }
  const uint16_t* text = reinterpret_cast<const uint16_t*>(s->processedText->data());
  const int units = static_cast<int>(s->processedText->used / 2);
  const bool before65 = !(c->serverFlags & 0x18000);
  // Servers before 6.5 keep no procedure made inside an open manual-commit
  // transaction, nor one behind a server cursor.
  if (before65 && c->attributes[kSlotAutocommit] != SQL_AUTOCOMMIT_ON && (c->connFlags & kConnManualTransaction))
    return asText(s);
  if (before65 && CheckCursorOn(s, text, units)) return asText(s);
  // The definitions need the markers' types: without them the execution
  // creates the procedure.
  if (s->markerCount && (!params || count < s->markerCount)) {
    if (!atExecution) return 0;
    PostSQLError(s, kMsgParameterUnbound);
    return -1;
  }
  if (!(c->serverFlags & 0x1C000))
    for (unsigned m = 0; m < s->markerCount; ++m)
      if (longType(params[m].sqlType)) return asText(s);
  // A procedure, view, trigger, rule or default cannot be a procedure's body.
  if (ExecuteIfCompiled(c, text, units)) return asText(s);
  StatementRecord* owner = static_cast<StatementRecord*>(c->busyOwner);
  if (owner && owner != s && (c->netFlags & kNetBusy)) {
    // Another thread reads its results: the execution creates it later.
    if (!pthread_equal(owner->ownerThread, s->ownerThread)) return 0;
    PostSQLError(s, kMsgBusyWithOtherResults);
    return -1;
  }
  const uint16_t wait = static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
  if (c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_ON && (c->connFlags & kConnResendImplicitTransactions) &&
      CheckOptions(s, nullptr, 0, 0) == -1)
    return -1;
  CreateUniqueIdentifier(c, s->procName, &s->procNameLength);
  int createUnits = 0;
  uint16_t* create = createText(s, text, units, params, &createUnits);
  if (!create) {
    s->procNameLength = 0;
    return -1;
  }
  const int created = runCreate(s, create, createUnits, wait);
  SQLFreeMemory(s, create);
  if (!created) {
    // Preparing checks the text again for the application; an execution
    // reports the creation's own errors.
    if (!atExecution) FreeErrors(s);
    s->procNameLength = -1;
    return atExecution ? -1 : 1;
  }
  // The call of the procedure becomes the text that executes.
  ExtBuffer* call = nullptr;
  const uint32_t callUnits = 16u + static_cast<uint32_t>(s->procNameLength) + 2u * s->markerCount;
  if (CreateExtBuffer(s, &call, 2 * callUnits, 32) != 0) return -1;
  uint16_t* at = reinterpret_cast<uint16_t*>(call->data());
  call->used = 2u * static_cast<uint32_t>(BuildProcCallText(s, s->markerCount, at));
  SQLFreeMemory(s, s->savedProcessedText);
  s->savedProcessedText = s->processedText;
  s->processedText = call;
  s->markerCount = static_cast<uint16_t>(CountMarkers(at, static_cast<int>(call->used / 2), nullptr));
  s->preparedCall = 1;
  return 0;
}

}  // namespace tdsw
