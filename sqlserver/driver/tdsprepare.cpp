#include "tdsprepare.h"

#include <stdio.h>
#include <string.h>

#include "tdsbyteorder.h"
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
#include "tdsoptions.h"
#include "tdstempproc.h"

namespace tdsw {

namespace {

enum : uint32_t { kStPreparedWithHandle = 0x40000, kStServerCursor = 0x800, kStDataAtExec = 0x100 };
enum : uint32_t { kExecPreparedCall = 0x0002, kExecPrepareRunning = 0x0020, kExecPreparedOnServer = 0x4000 };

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
  // Behind a temporary procedure's call the server checks the text itself.
  if (s->savedProcessedText) {
    text = reinterpret_cast<const uint16_t*>(s->savedProcessedText->data());
    units = static_cast<int>(s->savedProcessedText->used / 2);
  }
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

// sp_prepare: the handle comes back as the first output parameter.
int16_t prepareOnServer(StatementRecord* s, const ParamValue* params, unsigned count) {
  ConnectionRecord* c = s->connection;
  int units = 0;
  const uint16_t* text = processed(s, &units);
  if (!text) {
    PostSQLError(s, kMsgSequenceError);
    return -1;
  }
  if (s->markerCount && (!params || count < s->markerCount)) {
    PostSQLError(s, kMsgParameterUnbound);
    return -1;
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
  static const uint16_t kName[] = {'s', 'p', '_', 'p', 'r', 'e', 'p', 'a', 'r', 'e', 0};
  int32_t one = 1;
  int ok = WriteRPCHeader(s, nullptr, 0, kName, 0) == 0 &&
           AddProcParam(s, nullptr, nullptr, 0x26, nullptr, -1, 4, 257, wait) == 0 &&
           AddProcParam(s, nullptr, nullptr, 0x63, definitions, static_cast<int32_t>(2 * (d - definitions)),
                        static_cast<int32_t>(2 * (d - definitions)), 0, wait) == 0 &&
           AddProcParam(s, nullptr, nullptr, 0x63, statement, static_cast<int32_t>(2 * (t - statement)),
                        static_cast<int32_t>(2 * (t - statement)), 0, wait) == 0 &&
           AddProcParam(s, nullptr, nullptr, 0x38, &one, 4, 4, 0, wait) == 0;
  SQLFreeMemory(s, definitions);
  SQLFreeMemory(s, statement);
  if (!ok) {
    s->requestUsed = 0;
    return -1;
  }
  // InitSrvProc: a changed transaction mode goes first; then the request
  // is sent, and the handle kept from the reply.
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
  if (rc == -1) return -1;
  if (s->preparedHandle > 0) s->stateBits |= kStPreparedWithHandle;
  return rc;
}

short prepare(StatementRecord* s, const uint16_t* text, SQLINTEGER length, const ParamValue* params, unsigned count) {
  ConnectionRecord* c = s->connection;
  s->execFlags &= ~kExecPreparedOnServer;
  int units = 0;
  if (CheckTextForExecution(s, text, length, &units) != 0) return SQL_ERROR;
  // The text prepared before goes.
  s->execFlags &= ~0x0200u;
  uint32_t saved = s->stateBits & 0xF;
  CleanUpWithMode(s, 0x3);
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
  else {
    // Under TDS 4.2 a temporary procedure stands for the statement; the
    // text is checked all the same.
    rc = (c->serverFlags & 0x0800) ? PrepareTemporaryProc(s, params, count, 0) : 0;
    if (rc != -1) rc = findPrepareErrors(s, params, count);
  }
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
  s->execFlags |= kExecPreparedCall;
  int16_t rc;
  // The session settings the attributes ask for go first.
  if (s != c->connectionStatement && CheckOptions(s, nullptr, 0, 0) == -1) {
    s->execFlags &= ~kExecPreparedCall;
    return SQL_ERROR;
  }
  // A temporary procedure left for the execution is created now, with the
  // types of this execution's values; its errors reach the application.
  if (c->tdsVersion < 0x70 && (c->serverFlags & 0x0800) && s->procNameLength == 0 && !s->preparedCall) {
    s->execFlags |= kExecPreparedOnServer;
    if (PrepareTemporaryProc(s, params, count, 1) == -1) {
      s->execFlags &= ~kExecPreparedCall;
      return SQL_ERROR;
    }
  }
  if ((s->stateBits & kStPreparedWithHandle) && s->markerCount == 0 && sets <= 1) {
    uint16_t wait = queryTimeout(s);
    static const uint16_t kName[] = {'s', 'p', '_', 'e', 'x', 'e', 'c', 'u', 't', 'e', 0};
    int32_t handle = s->preparedHandle;
    bool ok = WriteRPCHeader(s, nullptr, 0, kName, 0) == 0 &&
              AddProcParam(s, nullptr, nullptr, 0x38, &handle, 4, 4, 0, wait) == 0;
    if (!ok) {
      s->requestUsed = 0;
      rc = -1;
    } else {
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
  return FinishExecution(s, rc);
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
      *out++ = '(';
      out = putNumber(out, static_cast<long long>(columnSize / 2));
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

int BuildNamedParamText(StatementRecord* s, const uint16_t* text, int units, const ParamValue* params,
                        unsigned markers, uint16_t** definitionsOut, int* definitionUnits, uint16_t** namedOut,
                        int* namedUnits) {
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
    if (output && s->connection->tdsVersion >= 0x70 && !(at + i + 1 < units && text[at + i + 1] == '='))
      t = putAscii(t, " OUTPUT");
    at += i + 1;
    d = putAscii(d, "@P");
    d = putNumber(d, m + 1);
    *d++ = ' ';
    int32_t length = 0;
    uint8_t type = ServerTypeOfSql(params[m].sqlType, &length);
    d = AddSqlDefinition(type, length, params[m].columnSize, params[m].decimalDigits, d);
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
  if (!(s->execFlags & kExecPrepareRunning) && s->callParams) return GetCallReturnValue(s, p, length);
  if (!(s->execFlags & kExecPrepareRunning) || !p || length < 1) return 0;
  ConnectionRecord* c = s->connection;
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
  if (n == 4 && at + 4 <= length) s->preparedHandle = static_cast<int32_t>(ReadUInt32LE(p + at));
  return 0;
}

short SQLPrepareWide(SQLHSTMT handle, const uint16_t* text, SQLINTEGER length) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  // The types of the parameters bound so far go into the definitions.
  ParamValue* bound = nullptr;
  unsigned count = 0, sets = 1;
  if (GatherBoundParams(s, &bound, &count, &sets) != 0) return SQL_ERROR;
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
  if (GatherBoundParams(s, &bound, &count, &sets) != 0) return SQL_ERROR;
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
