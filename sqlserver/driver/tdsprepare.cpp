#include "tdsprepare.h"

#include <stdio.h>
#include <string.h>

#include "tdsbyteorder.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslex.h"
#include "tdspacket.h"
#include "tdsparam.h"
#include "tdsprecision.h"
#include "tdsresources.h"
#include "tdsstatement.h"
#include "tdsstrelem.h"
#include "tdstoken.h"
#include "tdsunistr.h"
#include "tdsattr.h"
#include "tdsnativesql.h"
#include "tdsoptions.h"

namespace tdsw {

namespace {

enum : uint32_t { kStPreparedWithHandle = 0x40000, kStServerCursor = 0x800, kStDataAtExec = 0x100 };
enum : uint32_t { kExecPreparedCall = 0x0002, kExecPrepareRunning = 0x0020, kExecRecreate = 0x2000,
                  kExecPreparedOnServer = 0x4000 };

// Type names by server type modulo 78.
struct TypeNames {
  const char* names[78];
};
constexpr TypeNames makeNames() {
  TypeNames t{};
  struct Entry { uint8_t type; const char* name; };
  constexpr Entry entries[] = {
      {0xEF, "nchar"}, {0x25, "varbinary"}, {0xA5, "varbinary"}, {0x27, "varchar"}, {0xA7, "varchar"},
      {0x2D, "binary"}, {0xAD, "binary"}, {0x2F, "char"}, {0xAF, "char"}, {0x63, "ntext"}, {0x32, "bit"},
      {0x68, "bit"}, {0x37, "decimal"}, {0x6A, "decimal"}, {0x3F, "numeric"}, {0x6C, "numeric"}, {0x3E, "float"},
      {0x6D, "float"}, {0x3C, "money"}, {0x6E, "money"}, {0x3D, "datetime"}, {0x6F, "datetime"}, {0x22, "image"},
      {0x23, "text"}, {0x24, "uniqueidentifier"}, {0x26, "int"}, {0x38, "int"}, {0x7A, "smallmoney"},
      {0x30, "tinyint"}, {0x7F, "bigint"}, {0x34, "smallint"}, {0x3A, "smalldatetime"}, {0x3B, "real"},
      {0xE7, "nvarchar"},
  };
  for (const Entry& e : entries) t.names[e.type % 78] = e.name;
  return t;
}
constexpr TypeNames kTypeNames = makeNames();

uint16_t* putAscii(uint16_t* out, const char* text) {
  while (*text) *out++ = static_cast<unsigned char>(*text++);
  return out;
}
uint16_t* putNumber(uint16_t* out, long long value) {
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", value);
  return putAscii(out, digits);
}

uint16_t queryTimeout(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

const uint16_t* processed(const StatementRecord* s, int* units) {
  *units = s->processedText ? static_cast<int>(s->processedText->used / 2) : 0;
  return s->processedText ? reinterpret_cast<const uint16_t*>(s->processedText->data()) : nullptr;
}

// One batch of the driver's own on the statement, its response read whole.
int16_t runBatch(StatementRecord* s, const uint16_t* text, int units) {
  ConnectionRecord* c = s->connection;
  uint16_t wait = queryTimeout(s);
  int16_t rc = QueueLanguageText(s, text, units, wait);
  if (rc == 0) rc = sendpacket(c, s, 1, wait);
  if (rc == 0) rc = ProcessTDSStream(s, kStreamNewResponse, wait);
  if (!IsConnectionNotBusyWithMe(s)) DiscardResults(s);
  return rc;
}
int16_t runAscii(StatementRecord* s, uint32_t resource) {
  const char* text = BuiltInTextOf(resource);
  if (!text) return -1;
  uint16_t units[64];
  int n = static_cast<int>(putAscii(units, text) - units);
  return runBatch(s, units, n);
}

const char* dummyLiteral(int sqlType) {
  switch (sqlType) {
    case SQL_GUID: return "'00000000-0000-0000-0000-000000000000'";
    case SQL_WLONGVARCHAR: return "convert(ntext,' ')";
    case SQL_WVARCHAR: case SQL_WCHAR: case SQL_CHAR: case SQL_DATE: case SQL_TIME: case SQL_VARCHAR:
    case SQL_TYPE_DATE: case SQL_TYPE_TIME:
      return "' '";
    case SQL_LONGVARBINARY: return "convert(image,0x0)";
    case SQL_VARBINARY: case SQL_BINARY: return "0x0";
    case SQL_LONGVARCHAR: return "convert(text,' ')";
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return "'01-01-1992 01:01:01:000'";
    default: return "0";
  }
}

// The check of a text that is not prepared on the server: compiled
// statements under SET PARSEONLY, the others under SET NOEXEC.
int16_t findPrepareErrors(StatementRecord* s, const ParamValue* params, unsigned count) {
  ConnectionRecord* c = s->connection;
  int units = 0;
  const uint16_t* text = processed(s, &units);
  if (!text) return 0;
  uint16_t* dummy = nullptr;
  if (s->markerCount) {
    // Without the markers' types there is nothing the server could check.
    int rc = FillInDummyParams(s, text, units, params, count, &dummy, &units);
    if (rc == 1) return 0;
    if (rc == -1) return -1;
    text = dummy;
  }
  struct Free {
    StatementRecord* s;
    uint16_t* block;
    ~Free() { SQLFreeMemory(s, block); }
  } freeDummy{s, dummy};
  uint16_t transaction = c->connFlags & kConnManualTransaction;
  int16_t rc;
  if (ExecuteIfCompiled(c, text, units)) {
    rc = runAscii(s, 440);
    if (rc != -1) rc = runBatch(s, text, units);
    int16_t off = runAscii(s, 441);
    if (rc != -1 && off == -1) rc = -1;
  } else {
    const char* on = BuiltInTextOf(442);
    const char* off = BuiltInTextOf(443);
    if (!on || !off) return -1;
    ExtBuffer* batch = nullptr;
    if (CreateExtBuffer(s, &batch, static_cast<uint32_t>(2 * units + 64), 64) != 0) return -1;
    uint16_t piece[32];
    int n = static_cast<int>(putAscii(piece, on) - piece);
    int ok = WriteToExtBuffer(s, &batch, piece, 2L * n, 1) == 0 && WriteToExtBuffer(s, &batch, text, 2L * units, 1) == 0;
    n = static_cast<int>(putAscii(piece, off) - piece);
    ok = ok && WriteToExtBuffer(s, &batch, piece, 2L * n, 1) == 0;
    rc = ok ? runBatch(s, reinterpret_cast<const uint16_t*>(batch->data()), static_cast<int>(batch->used / 2)) : -1;
    SQLFreeMemory(s, batch);
  }
  c->connFlags = static_cast<uint16_t>((c->connFlags & ~kConnManualTransaction) | transaction);
  return rc == -1 ? -1 : (rc == 1 ? 1 : 0);
}

// sp_cursorprepare, queued on the statement: a changed transaction mode
// goes first; then the request is sent, and the handle kept from the reply.
int16_t prepareCursorOnServer(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  if (c->attributes[kSlotAutocommit] == SQL_AUTOCOMMIT_ON && (c->connFlags & kConnResendImplicitTransactions) &&
      CheckOptions(s, nullptr, 0, 0) == -1) {
    s->requestUsed = 0;
    return -1;
  }
  s->execFlags |= kExecPrepareRunning;
  s->preparedHandle = 0;
  int16_t rc = sendpacket(c, s, 1, wait);
  if (rc == 0) rc = ProcessTDSStream(s, kStreamNewResponse, wait);
  if (!IsConnectionNotBusyWithMe(s)) DiscardResults(s);
  s->execFlags &= ~kExecPrepareRunning;
  if (rc == -1 && !(s->execFlags & kExecPreparedOnServer) && c->attributes[kSlotConnectionDead] != 1) {
    // Refused while the text is prepared: SQLExecute prepares it again and
    // shows the server's errors then.
    FreeErrors(s);
    s->preparedHandle = 0;
    s->execFlags |= kExecRecreate;
    return 0;
  }
  if (rc == -1) return -1;
  if (s->preparedHandle > 0) s->stateBits |= kStPreparedWithHandle;
  return rc;
}

// sp_prepare: the handle comes back as the first output parameter.
int16_t prepareOnServer(StatementRecord* s, const ParamValue* params, unsigned count) {
  int units = 0;
  const uint16_t* text = processed(s, &units);
  if (!text) {
    PostSQLError(s, kMsgSequenceError);
    return -1;
  }
  // Parameters are commonly bound after the text is prepared: without
  // their types nothing can be prepared on the server yet, and the
  // execution sends the text with its values.
  if (s->markerCount && (!params || count < s->markerCount)) return 0;
  for (unsigned m = 0; m < s->markerCount; ++m)
    if (params[m].sqlType == 0) return 0;
  if (const int16_t busy = PrepareWhileBusy(s)) {
    if (busy == -1) return -1;
    s->execFlags |= kExecRecreate;
    return 0;
  }
  uint16_t* definitions = nullptr;
  uint16_t* statement = nullptr;
  int definitionUnits = 0, statementUnits = 0;
  if (BuildNamedParamText(s, text, units, params, s->markerCount, &definitions, &definitionUnits, &statement,
                          &statementUnits) != 0)
    return -1;
  uint16_t* d = definitions + definitionUnits;
  uint16_t* t = statement + statementUnits;
  uint16_t wait = queryTimeout(s);
  // A statement that will run through a server cursor is prepared as one,
  // on itself.
  if (CheckCursorOn(s, text, units)) {
    int ok = QueueCursorPrepare(s, definitions, static_cast<int>(d - definitions), statement,
                                static_cast<int>(t - statement), wait) == 0;
    SQLFreeMemory(s, definitions);
    SQLFreeMemory(s, statement);
    if (!ok) {
      s->requestUsed = 0;
      return -1;
    }
    return prepareCursorOnServer(s, wait);
  }
  // Plain sp_prepare: the request is built aside and runs on the
  // connection's own statement, which leaves this one free of its answer.
  static const uint16_t kName[] = {'s', 'p', '_', 'p', 'r', 'e', 'p', 'a', 'r', 'e', 0};
  int32_t one = 1;
  ExtBuffer* request = nullptr;
  const int32_t definitionBytes = static_cast<int32_t>(2 * (d - definitions));
  const int32_t statementBytes = static_cast<int32_t>(2 * (t - statement));
  int ok = WriteRPCHeader(s, &request, static_cast<uint32_t>(definitionBytes + statementBytes + 64), kName, 0) == 0 &&
           AddProcParam(s, &request, nullptr, 0x26, nullptr, -1, 4, 257, wait) == 0 &&
           AddProcParam(s, &request, nullptr, 0x63, definitions, definitionBytes, definitionBytes, 0, wait) == 0 &&
           AddProcParam(s, &request, nullptr, 0x63, statement, statementBytes, statementBytes, 0, wait) == 0 &&
           AddProcParam(s, &request, nullptr, 0x38, &one, 4, 4, 0, wait) == 0;
  SQLFreeMemory(s, definitions);
  SQLFreeMemory(s, statement);
  if (!ok) {
    SQLFreeMemory(s, request);
    return -1;
  }
  int created = 0;
  s->preparedHandle = 0;
  int16_t rc = InitSrvProc(s, request, &created);
  SQLFreeMemory(s, request);
  if (rc == -1) {
    s->preparedHandle = 0;
    return -1;
  }
  if (!created) {
    // Refused while the text is prepared (or left for the execution behind
    // another thread's results): SQLExecute prepares it again and shows
    // the server's errors then.
    s->preparedHandle = 0;
    s->execFlags |= kExecRecreate;
    return 0;
  }
  if (s->preparedHandle > 0) s->stateBits |= kStPreparedWithHandle;
  return rc;
}

enum : int16_t { kProcBuilt = 0, kProcAsText = 1, kProcLater = 2 };

// The CREATE PROCEDURE text of a temporary procedure for the prepared text
// (TDS 4.2): "create proc ", a new name, the definitions of the markers'
// parameters in parentheses, " as " and the text with @Pn in place of its
// markers. kProcLater while a marker has no bound type yet, kProcAsText for
// a text no procedure can hold, -1 when memory fails.
int16_t buildProcedure(StatementRecord* s, const ParamValue* params, unsigned count, ExtBuffer** out) {
  ConnectionRecord* c = s->connection;
  int units = 0;
  const uint16_t* text = processed(s, &units);
  if (!text) return kProcAsText;
  const unsigned markers = s->markerCount;
  if (markers && (!params || count < markers)) return kProcLater;
  for (unsigned m = 0; m < markers; ++m) {
    if (params[m].sqlType == 0) return kProcLater;
    // Servers before 6.0 take no long values as procedure parameters.
    const int t = params[m].sqlType;
    if (!(c->serverFlags & 0x1C000) && (t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR))
      return kProcAsText;
  }
  if (ExecuteIfCompiled(c, text, units)) return kProcAsText;
  const char* create = BuiltInTextOf(342);
  if (!create) return kProcAsText;
  uint16_t* definitions = nullptr;
  uint16_t* named = nullptr;
  int definitionUnits = 0, namedUnits = 0;
  // A procedure's body names its parameters plainly; OUTPUT belongs to the
  // definitions.
  if (BuildNamedParamText(s, text, units, params, markers, &definitions, &definitionUnits, &named, &namedUnits,
                          false) != 0)
    return -1;
  struct Free {
    StatementRecord* s;
    uint16_t* a;
    uint16_t* b;
    ~Free() {
      SQLFreeMemory(s, a);
      SQLFreeMemory(s, b);
    }
  } freeTexts{s, definitions, named};
  StripStmtSeparators(named, namedUnits, 0);
  int16_t nameLength = 0;
  CreateUniqueIdentifier(c, s->procName, &nameLength);
  ExtBuffer* b = nullptr;
  if (CreateExtBuffer(s, &b, static_cast<uint32_t>(2 * (namedUnits + definitionUnits) + 160), 64) != 0) return -1;
  uint16_t piece[48];
  int n = static_cast<int>(putAscii(piece, create) - piece);
  static const uint16_t kOpen = '(', kClose = ')';
  int ok = WriteToExtBuffer(s, &b, piece, 2L * n, 1) == 0 && WriteToExtBuffer(s, &b, s->procName, 2L * nameLength, 1) == 0;
  if (ok && markers)
    ok = WriteToExtBuffer(s, &b, &kOpen, 2, 1) == 0 && WriteToExtBuffer(s, &b, definitions, 2L * definitionUnits, 1) == 0 &&
         WriteToExtBuffer(s, &b, &kClose, 2, 1) == 0;
  n = static_cast<int>(putAscii(piece, " as ") - piece);
  ok = ok && WriteToExtBuffer(s, &b, piece, 2L * n, 1) == 0 && WriteToExtBuffer(s, &b, named, 2L * namedUnits, 1) == 0;
  if (!ok) {
    SQLFreeMemory(s, b);
    return -1;
  }
  s->procNameLength = nameLength;
  *out = b;
  return kProcBuilt;
}

// A prepared text on a server that takes temporary procedures for it (TDS
// 4.2 with the connection's procedure option): the procedure is made now,
// or when the statement runs while a marker's type is still unknown; a text
// it cannot hold is checked and runs as it stands.
int16_t prepareProcedure(StatementRecord* s, const ParamValue* params, unsigned count) {
  ExtBuffer* request = nullptr;
  int16_t built = buildProcedure(s, params, count, &request);
  if (built == -1) return -1;
  if (built == kProcLater) {
    s->procNameLength = 0;
    return 0;
  }
  if (built == kProcAsText) {
    s->procNameLength = -1;
    return findPrepareErrors(s, params, count);
  }
  int created = 0;
  int16_t rc = InitSrvProc(s, request, &created);
  SQLFreeMemory(s, request);
  // A procedure refused while the text is prepared is made again, with its
  // errors shown, when the statement runs.
  if (rc != -1 && !created && s->procNameLength == -1) s->execFlags |= kExecRecreate;
  return rc;
}

bool usesProcedures(const ConnectionRecord* c) {
  if (c->tdsVersion >= 0x70 || !(c->serverFlags & 0x0800)) return false;
  // Servers before 6.5 cannot make one inside a manual-commit transaction.
  const bool before65 = !(c->serverFlags & 0x18000);
  return !(before65 && c->attributes[kSlotAutocommit] != SQL_AUTOCOMMIT_ON && (c->connFlags & kConnManualTransaction));
}

// The statement's own text back in place of the call of its procedure,
// which is dropped.
int16_t restoreText(StatementRecord* s) {
  DropStoredProc(s);
  if (s->savedProcessedText) {
    SQLFreeMemory(s, s->processedText);
    s->processedText = s->savedProcessedText;
    s->savedProcessedText = nullptr;
    s->preparedCall = 0;
  }
  int units = 0;
  const uint16_t* text = processed(s, &units);
  if (!text) {
    PostSQLError(s, kMsgSequenceError);
    return -1;
  }
  return ComputeParamInfo(s, text, units);
}

short prepare(StatementRecord* s, const uint16_t* text, SQLINTEGER length, const ParamValue* params, unsigned count) {
  ConnectionRecord* c = s->connection;
  s->execFlags &= ~kExecPreparedOnServer;
  int units = 0;
  if (CheckTextForExecution(s, text, length, &units) != 0) return SQL_ERROR;
  // The text prepared before goes, and what an array ran with.
  s->execFlags &= ~0x0A00u;
  uint32_t saved = s->stateBits & 0xF;
  CleanUpWithMode(s, 0x3);
  // What the server described of the text before goes with it; what the
  // application set stays.
  if (!(s->ipd.descFlags & kDescSetByApplication)) FreeDescriptorRecords(&s->ipd);
  s->procNameLength = 0;
  s->execFlags &= ~kExecRecreate;
  // Long numeric select-list items go out as text.
  ExtBuffer* rewritten = nullptr;
  if (c->numericPrecisionAbove38 == 1 && CreateExtBuffer(s, &rewritten, static_cast<uint32_t>(2 * units + 48), 100) == 0) {
    int n = units;
    if (DoLargePrecision(s, c, &rewritten, text, &n) == 0) {
      text = reinterpret_cast<const uint16_t*>(rewritten->data());
      units = n;
    }
  }
  ExtBuffer* buffer = nullptr;
  if (CreateExtBuffer(s, &buffer, static_cast<uint32_t>(2 * units + 48), 100) != 0) {
    SQLFreeMemory(s, rewritten);
    return SQL_ERROR;
  }
  const int inserted = DoInsertions(s, c, &buffer, text, units);
  SQLFreeMemory(s, rewritten);
  if (inserted != 0) {
    SQLFreeMemory(s, buffer);
    return SQL_ERROR;
  }
  // A call escape stays for the execution to translate.
  s->preparedCall = 0;
  s->execFlags |= kExecPrepareRunning;
  const int substituted = DoSubstitutions(s, c, &buffer);
  s->execFlags &= ~kExecPrepareRunning;
  if (substituted < 0) {
    SQLFreeMemory(s, buffer);
    return SQL_ERROR;
  }
  s->processedText = buffer;
  int n = static_cast<int>(buffer->used / 2);
  const uint16_t* p = reinterpret_cast<const uint16_t*>(buffer->data());
  s->markerCount = static_cast<uint16_t>(CountMarkers(p, n, nullptr));
  if (IsStmtNotInTrans(c, p, n)) s->execFlags |= 0x0004;
  s->stateBits |= 0x20F;
  int16_t rc;
  if (s->preparedCall)
    rc = 0;  // a call is not prepared on the server: it runs as its RPC or text
  else if ((c->serverFlags & 0x0800) && c->tdsVersion >= 0x70)
    rc = prepareOnServer(s, params, count);
  else if (usesProcedures(c))
    rc = prepareProcedure(s, params, count);
  else
    rc = findPrepareErrors(s, params, count);
  if (rc == 0 && substituted == 1) rc = 1;
  if (rc == 0 || rc == 1) s->resultKind = 0;
  if (rc == -1) {
    s->stateBits &= ~0x20Fu;
    s->stateBits |= saved;
  }
  return rc == -1 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

short execute(StatementRecord* s, const ParamValue* params, unsigned count, unsigned sets) {
  ConnectionRecord* c = s->connection;
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction == 12) return AsyncExec(s, 12);
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    PostSQLError(s, kMsgSequenceError);
    return SQL_ERROR;
  }
  if (!(s->stateBits & kPrepared) || !s->processedText) {
    PostSQLError(s, kMsgSequenceError);
    return SQL_ERROR;
  }
  if ((s->stateBits & (kStServerCursor | kStDataAtExec)) || !IsConnectionNotBusyWithMe(s)) {
    PostSQLError(s, kMsgBusyWithOwnResults);
    return SQL_ERROR;
  }
  // The results of the last execution go; the prepared text stays.
  CleanUpWithMode(s, 0xB);
  // A procedure that could not be made when the text was prepared, or whose
  // parameter types changed, is made again now; its errors are this call's.
  const bool again = (s->execFlags & kExecRecreate) != 0;
  if (again && restoreText(s) != 0) return SQL_ERROR;
  if (again && c->tdsVersion >= 0x70 && (c->serverFlags & 0x0800) && !s->preparedCall) {
    s->execFlags |= kExecPreparedOnServer;
    if (prepareOnServer(s, params, count) == -1) {
      s->execFlags |= kExecRecreate;
      return SQL_ERROR;
    }
  } else if (s->procNameLength == 0 && !s->preparedCall && usesProcedures(c)) {
    s->execFlags |= kExecPreparedOnServer;
    if (prepareProcedure(s, params, count) == -1) {
      if (s->procNameLength == -1) s->execFlags |= kExecRecreate;
      return SQL_ERROR;
    }
  }
  s->execFlags |= kExecPreparedCall;
  int16_t rc;
  // The session settings the attributes ask for go first.
  if (s != c->connectionStatement && CheckOptions(s, nullptr, 0, 0) == -1) {
    s->execFlags &= ~kExecPreparedCall;
    return SQL_ERROR;
  }
  if ((s->stateBits & kStPreparedWithHandle) && s->markerCount == 0 && sets <= 1 &&
      !(s->execFlags & kExecCursorPrepared)) {
    uint16_t wait = queryTimeout(s);
    static const uint16_t kName[] = {'s', 'p', '_', 'e', 'x', 'e', 'c', 'u', 't', 'e', 0};
    int32_t handle = s->preparedHandle;
    bool ok = WriteRPCHeader(s, nullptr, 0, kName, 0) == 0 &&
              AddProcParam(s, nullptr, nullptr, 0x38, &handle, 4, 4, 0, wait) == 0;
    if (!ok) {
      s->requestUsed = 0;
      rc = -1;
    } else {
      // Nothing of an earlier array stays: the errors are of this one set.
      s->paramSetCount = s->currentParamSet = 1;
      s->nextColumn = 0;
      s->rowsEnded = 0;
      s->stateBits &= ~(kStColumnDone | kStRowPositioned | kStRowReread | kStColumnUnread);
      c->colNumber = 0;
      rc = SendAndRead(s, wait);
      s->execFlags |= kExecPreparedOnServer;
    }
  } else {
    int units = 0;
    const uint16_t* text = processed(s, &units);
    // A prepared call is translated now, with the values of this execution.
    rc = ExecLanguage(s, text, units, params, count, sets, s->preparedCall ? 2 : 0);
  }
  s->execFlags &= ~kExecPreparedCall;
  return FinishExecution(s, CursorOpenResult(s, rc));
}

}  // namespace

uint8_t ServerTypeOfSql(int sqlType, int32_t* lengthOut) {
  *lengthOut = 0;
  switch (sqlType) {
    case SQL_CHAR: return 0xAF;
    case SQL_VARCHAR: return 0xA7;
    case SQL_LONGVARCHAR: return 0x23;
    case SQL_WCHAR: return 0xEF;
    case SQL_WVARCHAR: return 0xE7;
    case SQL_WLONGVARCHAR: return 0x63;
    case SQL_BINARY: return 0xAD;
    case SQL_VARBINARY: return 0xA5;
    case SQL_LONGVARBINARY: return 0x22;
    case SQL_TINYINT: *lengthOut = 1; return 0x26;
    case SQL_SMALLINT: *lengthOut = 2; return 0x26;
    case SQL_INTEGER: *lengthOut = 4; return 0x26;
    case SQL_BIGINT: return 0x7F;
    case SQL_BIT: return 0x68;
    case SQL_REAL: *lengthOut = 4; return 0x6D;
    case SQL_FLOAT: case SQL_DOUBLE: *lengthOut = 8; return 0x6D;
    case SQL_NUMERIC: return 0x6C;
    case SQL_DECIMAL: return 0x6A;
    case SQL_GUID: return 0x24;
    default: *lengthOut = 8; return 0x6F;  // the date-time types
  }
}

uint16_t* AddSqlDefinition(uint8_t t, int32_t length, SQLULEN columnSize, int16_t decimalDigits, uint16_t* out) {
  const char* name = kTypeNames.names[t % 78];
  switch (t) {
    case 0x26: name = length == 1 ? "tinyint" : length == 2 ? "smallint" : "int"; break;
    case 0x6D: name = length == 4 ? "real" : "float"; break;
    case 0x6E: name = length == 4 ? "smallmoney" : "money"; break;
    case 0x6F: name = length == 4 ? "smalldatetime" : "datetime"; break;
    default: break;
  }
  out = putAscii(out, name ? name : "");
  switch (t) {
    case 0x6A: case 0x6C:
      *out++ = '(';
      out = putNumber(out, static_cast<long long>(columnSize));
      *out++ = ',';
      out = putNumber(out, decimalDigits);
      *out++ = ')';
      break;
    case 0x27: case 0xA7: case 0x25: case 0x2D: case 0x2F: case 0xA5: case 0xAD: case 0xAF:
      *out++ = '(';
      out = putNumber(out, static_cast<long long>(columnSize));
      *out++ = ')';
      break;
    case 0xE7: case 0xEF:
      // The size is in characters already, as the application gave it.
      *out++ = '(';
      out = putNumber(out, static_cast<long long>(columnSize));
      *out++ = ')';
      break;
    default:
      break;
  }
  *out++ = ',';
  return out;
}

const uint16_t* FindNameInQualTable(const uint16_t* name, int* lengthOut, int field) {
  int n = static_cast<int>(unistrlen(name));
  int last = -1, second = -1;
  for (int i = 0; i < n; ++i) {
    if (name[i] != '.') continue;
    second = last;
    last = i;
  }
  if (field == SQL_DESC_TABLE_NAME || field == SQL_DESC_BASE_TABLE_NAME) {
    *lengthOut = n - (last + 1);
    return name + last + 1;
  }
  if (last < 0) {
    *lengthOut = 0;
    return name + n;
  }
  if (field == SQL_DESC_SCHEMA_NAME) {
    *lengthOut = last - (second + 1);
    return name + second + 1;
  }
  if (second < 0) {
    *lengthOut = 0;
    return name + n;
  }
  // The part before the second-to-last dot.
  int before = -1;
  for (int i = 0; i < second; ++i)
    if (name[i] == '.') before = i;
  *lengthOut = second - (before + 1);
  return name + before + 1;
}

namespace {

// A wide parameter is declared in characters: never fewer than the value
// holds, never 0, at most what NVARCHAR takes.
SQLULEN declaredSize(const ParamValue& v, uint8_t type) {
  if (type != 0xE7 && type != 0xEF) return v.columnSize;
  SQLULEN size = v.columnSize;
  SQLLEN n = v.indicator ? *v.indicator : v.length;
  if (n == SQL_NTS && v.data)
    n = v.cType == SQL_C_WCHAR ? 2 * static_cast<SQLLEN>(unistrlen(static_cast<const uint16_t*>(v.data)))
                               : static_cast<SQLLEN>(strlen(static_cast<const char*>(v.data)));
  // Narrow text has at most a character a byte.
  const SQLLEN units = n < 0 ? 0 : v.cType == SQL_C_WCHAR ? n / 2 : n;
  if (static_cast<SQLULEN>(units) > size) size = static_cast<SQLULEN>(units);
  if (size == 0) size = 1;
  return size > 4000 ? 4000 : size;
}

}  // namespace

int BuildNamedParamText(StatementRecord* s, const uint16_t* text, int units, const ParamValue* params,
                        unsigned markers, uint16_t** definitionsOut, int* definitionUnits, uint16_t** namedOut,
                        int* namedUnits, bool outputInText) {
  size_t room = static_cast<size_t>(markers) * 56 + 1;
  uint16_t* definitions = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * room));
  uint16_t* statement =
      static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * (static_cast<size_t>(units) + 16 * markers + 1)));
  if (!definitions || !statement) {
    SQLFreeMemory(s, definitions);
    SQLFreeMemory(s, statement);
    return -1;
  }
  uint16_t* d = definitions;
  uint16_t* t = statement;
  int at = 0;
  for (unsigned m = 0; m < markers; ++m) {
    int i = IndexChar2('?', text + at, units - at, 0, 0);
    memcpy(t, text + at, 2 * static_cast<size_t>(i));
    t += i;
    t = putAscii(t, "@P");
    t = putNumber(t, m + 1);
    // Output parameters are declared and passed as such.
    const bool output = params[m].ioType == SQL_PARAM_OUTPUT || params[m].ioType == SQL_PARAM_INPUT_OUTPUT;
    // (A return value's marker, "?=", takes none.)
    if (output && outputInText && !(at + i + 1 < units && text[at + i + 1] == '=')) t = putAscii(t, " OUTPUT");
    at += i + 1;
    d = putAscii(d, "@P");
    d = putNumber(d, m + 1);
    *d++ = ' ';
    int32_t length = 0;
    uint8_t type = ServerTypeOfSql(params[m].sqlType, &length);
    d = AddSqlDefinition(type, length, declaredSize(params[m], type), params[m].decimalDigits, d);
    if (output) {
      --d;  // the comma goes behind the word
      d = putAscii(d, " OUTPUT,");
    }
  }
  memcpy(t, text + at, 2 * static_cast<size_t>(units - at));
  t += units - at;
  if (d > definitions) --d;  // no comma behind the last
  *definitionsOut = definitions;
  *definitionUnits = static_cast<int>(d - definitions);
  *namedOut = statement;
  *namedUnits = static_cast<int>(t - statement);
  return 0;
}

int16_t ComputeParamInfo(StatementRecord* s, const uint16_t* text, int length) {
  s->markerCount = length > 0 && text ? static_cast<uint16_t>(CountMarkers(text, length, nullptr)) : 0;
  return 0;
}

int16_t PrepSProcCall(StatementRecord* s) {
  // "{call name(?,?)}": a marker for each of the statement's.
  const unsigned markers = s->markerCount;
  ExtBuffer* call = nullptr;
  if (CreateExtBuffer(s, &call, static_cast<uint32_t>(2 * (s->procNameLength + 2 * markers + 16)), 32) != 0) return -1;
  uint16_t head[8];
  int n = static_cast<int>(putAscii(head, "{call ") - head);
  int ok = WriteToExtBuffer(s, &call, head, 2L * n, 1) == 0 &&
           WriteToExtBuffer(s, &call, s->procName, 2L * s->procNameLength, 1) == 0;
  for (unsigned m = 0; ok && m < markers; ++m) {
    const uint16_t marker[2] = {static_cast<uint16_t>(m == 0 ? '(' : ','), '?'};
    ok = WriteToExtBuffer(s, &call, marker, 4, 1) == 0;
  }
  static const uint16_t kClose[] = {')', '}'};
  ok = ok && WriteToExtBuffer(s, &call, markers ? kClose : kClose + 1, markers ? 4 : 2, 1) == 0;
  if (!ok) {
    SQLFreeMemory(s, call);
    return -1;
  }
  SQLFreeMemory(s, s->savedProcessedText);
  s->savedProcessedText = s->processedText;
  s->processedText = call;
  // The call is translated, with the values of each execution, when it runs.
  s->preparedCall = 1;
  return ComputeParamInfo(s, reinterpret_cast<const uint16_t*>(call->data()), static_cast<int>(call->used / 2));
}

int16_t ParamDescriptionChanged(StatementRecord* s, unsigned parameter) {
  if (s->procNameLength == -1 || !(s->stateBits & kPrepared) || parameter > s->markerCount || !s->savedProcessedText)
    return 0;
  // The next execution makes the procedure with the new types.
  return restoreText(s);
}

int FillInDummyParams(StatementRecord* s, const uint16_t* text, int length, const ParamValue* params, unsigned count,
                      uint16_t** textOut, int* lengthOut) {
  unsigned markers = static_cast<unsigned>(CountMarkers(text, length, nullptr));
  *textOut = const_cast<uint16_t*>(text);
  *lengthOut = length;
  if (markers == 0 || !params || count < markers) return 1;
  size_t extra = 0;
  for (unsigned m = 0; m < markers; ++m) {
    if (params[m].sqlType == 0) return 1;
    extra += strlen(dummyLiteral(params[m].sqlType));
  }
  uint16_t* out = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * (static_cast<size_t>(length) + extra + 1)));
  if (!out) return -1;
  uint16_t* o = out;
  int at = 0;
  for (unsigned m = 0; m < markers; ++m) {
    int i = IndexChar2('?', text + at, length - at, 0, 0);
    memcpy(o, text + at, 2 * static_cast<size_t>(i));
    o = putAscii(o + i, dummyLiteral(params[m].sqlType));
    at += i + 1;
  }
  memcpy(o, text + at, 2 * static_cast<size_t>(length - at));
  o += length - at;
  *textOut = out;
  *lengthOut = static_cast<int>(o - out);
  return 0;
}

int ExecuteIfCompiled(const ConnectionRecord* c, const uint16_t* text, int length) {
  int offset = 0, n = 0;
  int kind = GetLexToken(c, text, length, &offset, &n);
  const char* create = BuiltInTextOf(438);
  if (kind != kLexWord || !create || n != 6) return 0;
  for (int i = 0; i < 6; ++i)
    if ((text[offset + i] | 0x20) != static_cast<unsigned char>(create[i])) return 0;
  int at = offset + n;
  while (at < length && text[at] <= 0x20) ++at;
  kind = GetLexToken(c, text + at, length - at, &offset, &n);
  if (kind != kLexWord || n < 2) return 0;
  uint16_t second = text[at + offset + 1] | 0x20;
  return second != 'a' && second != 'n' ? 1 : 0;
}

int16_t GetReturnValue(StatementRecord* s, const unsigned char* p, uint32_t length) {
  // The handle of a prepare is kept here; a procedure call's output values
  // go to its parameters.
  ConnectionRecord* c = s->connection;
  int32_t* handle = &s->preparedHandle;
  if (s == c->connectionStatement && (s->stateBits & kStPreparedWithHandle)) {
    // An sp_prepare run for another statement: its handle is the integer
    // bound as the first parameter.
    const ADRecord* bound = ADRecordAt(s->apd, 1);
    handle = bound ? static_cast<int32_t*>(bound->dataPointer) : nullptr;
    if (!handle) return 0;
  } else if (!(s->execFlags & kExecPrepareRunning)) {
    return s->callParams ? GetCallReturnValue(s, p, length) : 0;
  }
  if (!p || length < 1) return 0;
  uint32_t at = 1 + (c->tdsVersion >= 0x70 ? 2u : 1u) * p[0];
  at += 1 + 2 + 2;  // status, user type, flags
  if (at + 1 > length) return 0;
  uint8_t t = p[at++];
  uint32_t n = 0;
  if (t == 0x26) {
    if (at + 2 > length) return 0;
    n = p[at + 1];
    at += 2;
  } else if (t == 0x38) {
    n = 4;
  } else {
    return 0;
  }
  // The handle is the first output (sp_cursorprepare's options follow it).
  if (n == 4 && at + 4 <= length && *handle == 0) *handle = static_cast<int32_t>(ReadUInt32LE(p + at));
  return 0;
}

short SQLPrepareWide(SQLHSTMT handle, const uint16_t* text, SQLINTEGER length) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  // The types of the parameters bound so far go into the definitions.
  ParamValue* bound = nullptr;
  unsigned count = 0, sets = 1;
  // Only the new text's markers: bindings left from an earlier statement
  // beyond them may point to freed memory.
  unsigned markers = 0xFFFFFFFFu;
  if (text && (length >= 0 || length == SQL_NTS))
    markers = static_cast<unsigned>(CountMarkers(text, length == SQL_NTS ? static_cast<int>(unistrlen(text)) : length,
                                                 nullptr));
  if (GatherBoundParams(s, &bound, &count, &sets, markers) != 0) return SQL_ERROR;
  short rc = prepare(s, text, length, bound, count);
  SQLFreeMemory(s, bound);
  return rc;
}

short PrepareWithParams(SQLHSTMT handle, const uint16_t* text, SQLINTEGER length, const ParamValue* params,
                        unsigned count) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  return prepare(s, text, length, params, count);
}

short SQLExecute(SQLHSTMT handle) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  ParamValue* bound = nullptr;
  unsigned count = 0, sets = 1;
  // A prepared statement reads only the bindings of its own markers.
  const unsigned markers = (s->stateBits & kPrepared) ? s->markerCount : 0xFFFFFFFFu;
  if (GatherBoundParams(s, &bound, &count, &sets, markers) != 0) return SQL_ERROR;
  s->callFunction = 12;
  short rc = execute(s, bound, count, sets);
  s->callFunction = 0;
  SQLFreeMemory(s, bound);
  return rc;
}

short ExecuteWithParams(SQLHSTMT handle, const ParamValue* params, unsigned count, unsigned sets) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  s->callFunction = 12;
  short rc = execute(s, params, count, sets);
  s->callFunction = 0;
  return rc;
}

}  // namespace tdsw
