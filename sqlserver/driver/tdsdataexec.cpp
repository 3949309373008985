#include "tdsdataexec.h"

#include <stdio.h>
#include <string.h>

#include "tdsbuffers.h"
#include "tdsconv.h"
#include "tdsconvert.h"
#include "tdscursor.h"
#include "tdsdescribe.h"
#include "tdsescape.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsattr.h"
#include "tdsexec.h"
#include "tdslex.h"
#include "tdsoptions.h"
#include "tdspacket.h"
#include "tdsparam.h"
#include "tdsstatement.h"
#include "tdstextptr.h"
#include "tdstoken.h"
#include "tdstransact.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

// The function code an asynchronous SQLParamData is recorded under.
enum : uint8_t { kFunctionParamData = 48 };

enum : uint32_t { kStDataAtExec = 0x100, kExecTextPointers = 0x0008, kExecProcedureParams = 0x0200,
                  kExecSeveralCalls = 0x0800, kSrvGenerations = 0x18000 };

uint16_t waitOf(const StatementRecord* s) {
  return static_cast<uint16_t>(s->options[StatementOptionSlot(SQL_ATTR_QUERY_TIMEOUT)]);
}

bool narrowSql(int t) { return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR; }
bool wideSql(int t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }
bool binarySql(int t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
bool longSql(int t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR; }

SQLLEN indicatorOf(const ParamValue& v) { return v.indicator ? *v.indicator : v.length; }
bool atExecution(const ParamValue& v) {
  SQLLEN n = indicatorOf(v);
  return n == SQL_DATA_AT_EXEC || n <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

int cTypeOf(const ParamValue& v) { return v.cType == SQL_C_DEFAULT ? DefaultCType(v.sqlType) : v.cType; }

ParamValue& current(DataAtExecState* st) {
  return st->params[static_cast<size_t>(st->set - 1) * st->count + st->marker];
}

void freeState(StatementRecord* s, DataAtExecState* st) {
  if (!st) return;
  for (unsigned i = 0; st->pointers && i < st->count; ++i) SQLFreeMemory(s, st->pointers[i]);
  SQLFreeMemory(s, st->pointers);
  SQLFreeMemory(s, st->pointerCounts);
  SQLFreeMemory(s, st->nameOffsets);
  SQLFreeMemory(s, st->orphans);
  SQLFreeMemory(s, st->escaped);
  SQLFreeMemory(s, st->params);
  SQLFreeMemory(s, st->text);
  SQLFreeMemory(s, st);
}

// Names the next value: its state, its declared total, and the token the
// application knows it by (the data pointer it bound).
int16_t announce(StatementRecord* s, DataAtExecState* st, SQLPOINTER* valuePtrOut) {
  ConnectionRecord* c = s->connection;
  if (c->tdsVersion >= 0x70) s->firstExecute = 0;
  const ParamValue& v = current(st);
  st->done = 0;
  st->carryLength = 0;
  SQLLEN n = indicatorOf(v);
  st->declaredLength = n <= SQL_LEN_DATA_AT_EXEC_OFFSET ? static_cast<uint32_t>(SQL_LEN_DATA_AT_EXEC_OFFSET - n)
                                                         : uint32_t{kUnknownTotal};
  void* token = const_cast<void*>(v.data);
  if (st->rowset) {
    // The row's own value address; the column's record keeps the counts.
    ADRecord* a = s->ard && v.parameterNumber > 0 && static_cast<unsigned>(v.parameterNumber) <= RecordCount(s->ard)
                      ? ADRecordAt(s->ard, static_cast<unsigned>(v.parameterNumber))
                      : nullptr;
    if (a) {
      a->dataAtExecLength = st->declaredLength;
      a->dataAtExecDone = 0;
    }
    if (valuePtrOut) *valuePtrOut = token;
    st->valueState = kValueAskedFor;
    s->currentParam = static_cast<uint16_t>(v.parameterNumber);
    return kParamNeedData;
  }
  // The token is the set's own value address, bind offset and row added,
  // as the value was gathered.
  if (st->marker < RecordCount(s->apd)) {
    ADRecord* a = ADRecordAt(s->apd, st->marker + 1);
    if (a) {
      a->dataAtExecLength = st->declaredLength;
      a->dataAtExecDone = 0;
    }
  }
  if (valuePtrOut) *valuePtrOut = token;
  st->valueState = kValueAskedFor;
  s->currentParam = static_cast<uint16_t>(st->marker + 1);
  s->currentParamSet = st->set;
  return kParamNeedData;
}

// The value's count in its application record, for the descriptor fields.
void noteDone(StatementRecord* s, DataAtExecState* st) {
  if (st->marker < RecordCount(s->apd)) {
    ADRecord* a = ADRecordAt(s->apd, st->marker + 1);
    if (a) a->dataAtExecDone = st->done;
  }
}

// Where a parameter written by the RPC writer keeps its lengths and data:
// the name, status and type, then the maximum and the actual length, each
// 1, 2 or 4 bytes wide by the type. False for types without both.
struct ParamSpan {
  uint32_t maxAt, lengthAt, dataAt;
  uint8_t width;
};
bool paramSpan(const ConnectionRecord* c, const ExtBuffer* b, ParamSpan* out) {
  const unsigned char* p = const_cast<ExtBuffer*>(b)->data();
  if (b->used < 1) return false;
  const uint32_t at = 1 + static_cast<uint32_t>(p[0]) * (c->tdsVersion >= 0x70 ? 2u : 1u) + 2;
  if (b->used < at) return false;
  const uint8_t t = p[at - 1];
  const uint8_t width = t == 0x23 || t == 0x63 || t == 0x22                ? 4
                        : t == 0xA7 || t == 0xAF || t == 0xA5 || t == 0xAD ? 2
                        : t == 0xE7 || t == 0xEF                           ? 2
                        : t == 0x27 || t == 0x2F || t == 0x25 || t == 0x2D ? 1
                                                                           : 0;
  if (!width || b->used < at + 2u * width) return false;
  *out = {at, at + width, at + 2u * width, width};
  return true;
}
uint32_t readField(const unsigned char* p, uint8_t width) {
  uint32_t v = 0;
  for (uint8_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
void writeField(unsigned char* p, uint8_t width, uint32_t v) {
  for (uint8_t i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

short fail(StatementRecord* s, uint16_t id) {
  PostSQLError(s, id);
  if (s->dataAtExec && s->dataAtExec->textPointers) PostSQLError(s, kMsgTextPointerFailed);
  FlushDataAtExec(s);
  return SQL_ERROR;
}

// The rest of the text behind the value just given, set after set, until
// another value is asked for (99) or the request is complete (0, 1), which
// is then sent and its response read.
int16_t continueRequest(StatementRecord* s, DataAtExecState* st, SQLPOINTER* valuePtrOut) {
  const uint16_t wait = waitOf(s);
  static const uint16_t kBlank = ' ';
  unsigned marker = st->marker + 1;
  for (;;) {
    int warned = 0;
    int16_t rc = QueueTextWithParamsFrom(s, st->text, st->units, st->params + static_cast<size_t>(st->set - 1) * st->count,
                                         st->markers, wait, &st->at, &marker, &warned);
    if (warned) st->info = 1;
    if (rc == -1) return -1;
    if (rc == kParamNeedData) {
      st->marker = marker;
      return announce(s, st, valuePtrOut);
    }
    if (st->set >= st->sets) break;
    ++st->set;
    s->currentParamSet = st->set;
    if (QueueLanguageText(s, &kBlank, 1, wait) != 0) return -1;
    st->at = 0;
    marker = 0;
  }
  const int info = st->info;
  s->stateBits &= ~kStDataAtExec;
  s->currentParamSet = 1;
  ReleaseDataAtExec(s);
  // Under asynchronous execution the response may still be on its way:
  // the next SQLParamData goes on with it.
  int16_t rc = SendAndRead(s, wait);
  if (rc == 0 && info) rc = 1;
  return rc;
}

// The literal of the value given closed: padded as ANSI padding asks, and
// its closing character written.
int16_t closeLiteral(StatementRecord* s, DataAtExecState* st) {
  ConnectionRecord* c = s->connection;
  const ParamValue& v = current(st);
  const uint16_t wait = waitOf(s);
  const int ct = cTypeOf(v);
  if (st->done == 0 && binarySql(v.sqlType) && c->tdsVersion < 0x70 && s->putDataQuote == ' ') s->putDataQuote = '0';
  if (st->done >= 0 && c->attributes[kSlotAnsiNullsPaddingWarnings] == 1 &&
      (ct == SQL_C_CHAR || ct == SQL_C_WCHAR || ct == SQL_C_BINARY)) {
    SQLULEN given = wideSql(v.sqlType) ? static_cast<SQLULEN>(st->done) / 2 : static_cast<SQLULEN>(st->done);
    static const uint16_t kPad[] = {' ', '0', '0'};
    if ((v.sqlType == SQL_CHAR || v.sqlType == SQL_WCHAR) && given < v.columnSize) {
      for (SQLULEN i = given; i < v.columnSize; ++i)
        if (QueueLanguageText(s, kPad, 1, wait) != 0) return -1;
    } else if (v.sqlType == SQL_BINARY && given < v.columnSize) {
      for (SQLULEN i = given; i < v.columnSize; ++i)
        if (QueueLanguageText(s, kPad + 1, 2, wait) != 0) return -1;
    }
  }
  if (s->putDataQuote != ' ') {
    uint16_t close = s->putDataQuote;
    if (QueueLanguageText(s, &close, 1, wait) != 0) return -1;
  }
  return 0;
}

// An error that aborts the final batch stops it before its commit: the
// transaction the orphans were made in is still open, and later
// autocommit work would run inside it. Under autocommit it is rolled
// back; inside the application's own transaction only its level goes.
const uint16_t kCommandCommit = 0xD5;

void endOrphanTransaction(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  StatementRecord* cs = c->connectionStatement;
  static const char kRollback[] = "IF @@TRANCOUNT > 0 ROLLBACK TRAN";
  static const char kLevel[] = "IF @@TRANCOUNT > 1 COMMIT TRAN";
  const char* text = c->attributes[kSlotAutocommit] != SQL_AUTOCOMMIT_OFF ? kRollback : kLevel;
  uint16_t wide[40];
  size_t n = 0;
  for (; text[n]; ++n) wide[n] = static_cast<unsigned char>(text[n]);
  wide[n] = 0;
  ExecImmediate(cs, wide, static_cast<int>(n), waitOf(s));
  FreeErrors(cs);
  SQLFreeStmt(cs, SQL_CLOSE);
}

// The kept statement with each of its markers replaced by the number of
// its value's orphan, run once all values are there; its own count is the
// execution's. The rest of the batch (the orphans dropped, the
// transaction committed) is read to its end, not cancelled, so that the
// commit is not cut off.
int16_t runWithOrphans(StatementRecord* s, DataAtExecState* st) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = waitOf(s);
  ExtBuffer* kept = s->textptrBuffer;
  s->stateBits &= ~kStDataAtExec;
  s->execFlags &= ~kExecTextPointers;
  if (!kept) {
    ReleaseDataAtExec(s);
    return -1;
  }
  const uint16_t* text = reinterpret_cast<const uint16_t*>(kept->data());
  const int units = static_cast<int>(kept->used / 2);
  ExtBuffer* out = nullptr;
  bool ok = CreateExtBuffer(s, &out, 2 * static_cast<size_t>(units) + 64, 256) == 0;
  unsigned m = 0;
  for (int at = 0; ok && at < units;) {
    int i = IndexChar2('?', text + at, units - at, 0, 0);
    ok = WriteToExtBuffer(s, &out, text + at, 2L * i, 1) == 0;
    at += i;
    if (!ok || at >= units) break;
    while (m < st->count && !(st->escaped && st->escaped[m])) ++m;
    if (m >= st->count) {
      ok = false;
      break;
    }
    char digits[16];
    int n = snprintf(digits, sizeof digits, "%d", static_cast<int>(st->orphans[m++]));
    for (int d = 0; ok && d < n; ++d) {
      uint16_t u = static_cast<unsigned char>(digits[d]);
      ok = WriteToExtBuffer(s, &out, &u, 2, 1) == 0;
    }
    ++at;
  }
  ReleaseDataAtExec(s);
  if (!ok) {
    SQLFreeMemory(s, out);
    PostSQLError(s, kMsgTextPointerFailed);
    return -1;
  }
  s->resultKind = 2;
  int16_t rc = ExecImmediate(s, reinterpret_cast<const uint16_t*>(out->data()), static_cast<int>(out->used / 2), wait);
  SQLFreeMemory(s, out);
  const SQLLEN count = s->rowCount;
  const uint16_t command = s->currentCommand;
  // Read on after a failed statement too: the batch goes on to its commit.
  // A result set or a response that does not end is not read this way:
  // what is left then goes as any unread response does.
  for (int round = 0; round < 64 && !IsConnectionNotBusyWithMe(s) && (c->netFlags & kNetResultPending) &&
                      s->resultKind != 1;
       ++round) {
    if (ProcessTDSStream(s, kStreamFirstCall, wait) == -1) rc = -1;
  }
  if (!IsConnectionNotBusyWithMe(s)) DiscardResults(s);
  // The batch's last answer is its commit's unless an error aborted it.
  if (rc == -1 && s->currentCommand != kCommandCommit && c->attributes[kSlotConnectionDead] != 1)
    endOrphanTransaction(s);
  if (rc == -1) return -1;
  s->resultKind = 2;
  s->rowCount = count;
  s->currentCommand = command;
  s->stateBits |= kRowCountKnown;
  return rc;
}

// The value written through its text pointer has come whole: its bulk
// data goes out, then the next value that needs a pointer is asked for.
int16_t finishTextValue(StatementRecord* s, DataAtExecState* st, SQLPOINTER* valuePtrOut) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = waitOf(s);
  if (st->declaredLength != kUnknownTotal) {
    if (st->done >= 0 && static_cast<uint32_t>(st->done) < st->declaredLength) {
      PostSQLError(s, kMsgLessThanDeclared);
      return -1;
    }
    int16_t rc = sendpacket(c, s, 1, wait);
    if (rc == 0) rc = ProcessTDSStream(s, kStreamNewResponse, wait);
    if (rc == -1) return -1;
    DiscardResults(s);
  }
  for (unsigned m = st->marker + 1; m < st->markers && m < st->count; ++m) {
    if (!atExecution(st->params[m])) continue;
    st->marker = m;
    return announce(s, st, valuePtrOut);
  }
  if (c->tdsVersion >= 0x70) return runWithOrphans(s, st);
  // The further rows take what the first one was given.
  if (c->tdsVersion < 0x70 && ProcessMultRows(s) != 0) return -1;
  s->stateBits &= ~kStDataAtExec;
  s->execFlags &= ~kExecTextPointers;
  s->resultKind = 2;
  s->rowCount = st->textRowCount;
  s->stateBits |= kRowCountKnown;
  ReleaseDataAtExec(s);
  return 0;
}

// The text command that opens a value's text pointer for its bulk data.
int16_t runTextCommand(StatementRecord* s, DataAtExecState* st, bool first) {
  ConnectionRecord* c = s->connection;
  const uint16_t* names = s->textColumnNames;
  const uint16_t* column = names + st->nameOffsets[st->marker];
  const bool withLog = s->options[StatementOptionSlot(1225)] == 1;
  const bool orphans = c->tdsVersion >= 0x70;
  uint16_t* text = nullptr;
  int units = orphans ? BuildTextCommand(s, names, column, nullptr, first, withLog, &text, &st->orphans[st->marker])
                      : BuildTextCommand(s, names, column, st->pointers[st->marker][0].bytes, false, withLog, &text);
  if (units < 0) return -1;
  StatementRecord* cs = c->connectionStatement;
  int16_t rc;
  if (orphans && first) {
    // One transaction holds all the orphans of the execution, begun with
    // the first of them; the statement's batch, or the flush, commits it.
    static const char kBegin[] = "begin tran ";
    const int lead = st->tranBegun ? 0 : static_cast<int>(sizeof kBegin - 1);
    uint16_t* batch = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * static_cast<size_t>(lead + units) + 2));
    if (!batch) {
      SQLFreeMemory(s, text);
      return -1;
    }
    for (int i = 0; i < lead; ++i) batch[i] = static_cast<unsigned char>(kBegin[i]);
    memcpy(batch + lead, text, 2 * static_cast<size_t>(units));
    st->tranBegun = 1;
    cs->textOrphanSeen = 0;
    cs->execFlags |= kExecTextPointers;
    rc = ExecImmediate(cs, batch, lead + units, waitOf(s));
    cs->execFlags &= ~kExecTextPointers;
    SQLFreeMemory(s, batch);
    if (rc != -1 && !cs->textOrphanSeen) rc = -1;
    st->orphans[st->marker] = cs->textOrphan;
  } else {
    rc = ExecImmediate(cs, text, units, waitOf(s));
  }
  SQLFreeMemory(s, text);
  if (rc == -1) XferErrors(s, cs);
  SQLFreeStmt(cs, SQL_CLOSE);
  return rc == -1 ? -1 : 0;
}

// A piece converted for the bulk data, freed on every way out.
struct Converted {
  StatementRecord* s;
  void* block = nullptr;
  SQLLEN length = 0;
  void* wide = nullptr;
  ~Converted() {
    SQLFreeMemory(s, block);
    SQLFreeMemory(s, wide);
  }
};

int16_t convertPiece(StatementRecord* s, const ParamValue& v, int ct, const void* data, SQLLEN length,
                     Converted* out) {
  ConnectionRecord* c = s->connection;
  const int sql = v.sqlType;
  if (ct == SQL_C_BINARY || (ct == SQL_C_WCHAR && sql == SQL_WLONGVARCHAR)) return 0;
  if (ct == SQL_C_CHAR && sql == SQL_LONGVARBINARY) {
    // Hexadecimal text to its bytes.
    out->block = SQLAllocateMemory(s, static_cast<size_t>(length / 2 + 1));
    if (!out->block) return -1;
    SQLLEN used = 0;
    uint16_t id = Convert(c, data, SQL_C_CHAR, length, out->block, SQL_C_BINARY, length / 2 + 1, &used, SCALE_NOT_GIVEN);
    if (id) {
      PostSQLError(s, id);
      return -1;
    }
    out->length = used;
    return 0;
  }
  if (ct == SQL_C_CHAR && sql == SQL_WLONGVARCHAR) {
    // An ntext column takes UTF-16.
    out->block = SQLAllocateMemory(s, 2 * static_cast<size_t>(length) + 2);
    if (!out->block) return -1;
    int n = FastMultiByteToWideChar(c, c->clientConverter, static_cast<const char*>(data), static_cast<int>(length),
                                    static_cast<uint16_t*>(out->block), static_cast<int>(length));
    if (n < 0) {
      PostSQLError(s, 20205);
      return -1;
    }
    out->length = 2 * static_cast<SQLLEN>(n);
    return 0;
  }
  if (sql != SQL_LONGVARCHAR || (ct != SQL_C_CHAR && ct != SQL_C_WCHAR)) {
    PostSQLError(s, kMsgNotPiecewise);
    return -1;
  }
  if (ct == SQL_C_CHAR && (!c->serverConverter || c->clientCodePage == c->serverCodePage)) return 0;
  // Through UTF-16 into the server's character set.
  const uint16_t* units = static_cast<const uint16_t*>(data);
  int count = static_cast<int>(length / 2);
  if (ct == SQL_C_CHAR) {
    out->wide = SQLAllocateMemory(s, 2 * static_cast<size_t>(length) + 2);
    if (!out->wide) return -1;
    count = FastMultiByteToWideChar(c, c->clientConverter, static_cast<const char*>(data), static_cast<int>(length),
                                    static_cast<uint16_t*>(out->wide), static_cast<int>(length));
    units = static_cast<const uint16_t*>(out->wide);
  }
  int room = 4 * count + 4;
  out->block = count >= 0 ? SQLAllocateMemory(s, static_cast<size_t>(room)) : nullptr;
  int n = out->block ? FastWideCharToMultiByte(c, s, c->serverConverter ? c->serverConverter : c->clientConverter,
                                               units, count, static_cast<char*>(out->block), room)
                     : -1;
  if (n < 0) {
    if (count < 0 || out->block) PostSQLError(s, 20205);
    return -1;
  }
  out->length = n;
  return 0;
}

// A piece through the text pointer: the command at the first piece (and at
// every piece of a value of unknown total), the length and the bytes as
// bulk data.
int16_t putTextPiece(StatementRecord* s, DataAtExecState* st, const void* data, SQLLEN length) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = waitOf(s);
  const ParamValue& v = current(st);
  const int ct = cTypeOf(v);
  const bool first = st->valueState == kValueAskedFor;
  const bool unknown = st->declaredLength == kUnknownTotal;
  if (length < 0) length = 0;
  // Bulk data is the column's own form: text in the server's character
  // set, bytes for an image.
  Converted converted{s};
  if (length > 0 && convertPiece(s, v, ct, data, length, &converted) != 0) return -1;
  if (converted.block) {
    data = converted.block;
    length = converted.length;
  }
  if (!unknown && static_cast<uint64_t>(st->done < 0 ? 0 : st->done) + static_cast<uint64_t>(length) >
                      st->declaredLength) {
    PostSQLError(s, kMsgPieceTooLong);
    return -1;
  }
  if (first || unknown) {
    if (runTextCommand(s, st, first) != 0) return -1;
    // A NULL value writes no bytes, whatever total was declared; under 7.0
    // its length says NULL.
    uint32_t total = st->done < 0 && c->tdsVersion >= 0x70 ? 0xFFFFFFFFu
                     : unknown || st->done < 0              ? static_cast<uint32_t>(length)
                                                            : st->declaredLength;
    unsigned char size[4] = {static_cast<unsigned char>(total), static_cast<unsigned char>(total >> 8),
                             static_cast<unsigned char>(total >> 16), static_cast<unsigned char>(total >> 24)};
    if (queuepacket_stmt(c, s, size, 4, wait, 7) != 0) return -1;
  }
  if (length > 0 && queuepacket_stmt(c, s, data, static_cast<int32_t>(length), wait, 7) != 0) return -1;
  if (st->done >= 0) st->done += static_cast<int32_t>(length);
  if (unknown) {
    int16_t rc = sendpacket(c, s, 1, wait);
    if (rc == 0) rc = ProcessTDSStream(s, kStreamNewResponse, wait);
    if (rc == -1) return -1;
    DiscardResults(s);
  }
  return 0;
}

bool allOf(const unsigned char* p, SQLLEN n, unsigned char b) {
  for (SQLLEN i = 0; i < n; ++i)
    if (p[i] != b) return false;
  return true;
}
bool allUnits(const unsigned char* p, SQLLEN units, uint16_t u) {
  for (SQLLEN i = 0; i < units; ++i) {
    uint16_t x;
    memcpy(&x, p + 2 * i, 2);
    if (x != u) return false;
  }
  return true;
}

// The value's column record keeps the count given so far.
void noteRowsetDone(StatementRecord* s, DataAtExecState* st) {
  const ParamValue& v = current(st);
  if (s->ard && v.parameterNumber > 0 && static_cast<unsigned>(v.parameterNumber) <= RecordCount(s->ard))
    ADRecordAt(s->ard, static_cast<unsigned>(v.parameterNumber))->dataAtExecDone = st->done;
}

// The value's parameter as the RPC writer writes a whole value, with the
// piece standing in for the row's value and ANSI padding off (the value is
// padded, if at all, when complete).
int writeRowsetParam(StatementRecord* s, DataAtExecState* st, const void* data, SQLLEN length, bool header,
                     ExtBuffer** buffer) {
  ConnectionRecord* c = s->connection;
  ParamValue& kept = const_cast<ParamValue&>(s->callParams[st->marker]);
  const ParamValue saved = kept;
  if (!header) {
    kept.data = data;
    kept.length = length;
    kept.indicator = nullptr;
  }
  uint16_t name[130];
  PositionedValueName(s, static_cast<unsigned>(saved.parameterNumber), name);
  const SQLULEN padding = c->attributes[kSlotAnsiNullsPaddingWarnings];
  c->attributes[kSlotAnsiNullsPaddingWarnings] = 0;
  int rc = ProcessParam(s, st->marker + 1, buffer, name);
  c->attributes[kSlotAnsiNullsPaddingWarnings] = padding;
  kept = saved;
  return rc;
}

// A piece of a positioned update or insert value. A long value's header
// (with its declared total) goes at the first piece and each piece follows
// it into the request; a shorter value is collected in putDataBuffer.
int16_t putRowsetPiece(StatementRecord* s, DataAtExecState* st, const void* data, SQLLEN length, bool first) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = waitOf(s);
  const ParamValue& v = current(st);
  const bool isLong = longSql(v.sqlType);
  if (length == SQL_DEFAULT_PARAM) {
    PostSQLError(s, kMsgDefaultOutsideCall);
    return -1;
  }
  SQLLEN n = length;
  if (length == SQL_NULL_DATA) {
    st->done = -1;
  } else {
    int32_t done = st->done;
    uint16_t id = ValidataPutDataLength(c, v, data, &n, &done);
    if (id == kMsgPieceTooLong || (id == kMsgNotPiecewise && !first)) {
      PostSQLError(s, id);
      return -1;
    }
    st->done = id == kMsgNotPiecewise ? static_cast<int32_t>(length) : done;
  }
  if (first && (!isLong || length == SQL_NULL_DATA)) {
    // The whole parameter, this piece its value so far.
    if (length == SQL_NULL_DATA || isLong) return writeRowsetParam(s, st, data, n, false, nullptr) == -1 ? -1 : 0;
    if (CreateExtBuffer(s, &s->putDataBuffer, c->tdsVersion >= 0x70 ? 8011 : 266, 20) != 0) return -1;
    if (writeRowsetParam(s, st, data, n, false, &s->putDataBuffer) == -1) return -1;
    ParamSpan span;
    st->emptyStandIn = n == 0 && paramSpan(c, s->putDataBuffer, &span) && s->putDataBuffer->used > span.dataAt;
    return 0;
  }
  ExtBuffer* piece = nullptr;
  struct Free {
    StatementRecord* s;
    ExtBuffer*& b;
    ~Free() { SQLFreeMemory(s, b); }
  } freePiece{s, piece};
  if (CreateExtBuffer(s, &piece, 266, 20) != 0) return -1;
  ParamSpan span;
  if (first) {
    // The header alone: the total it declares is the one the data must
    // reach.
    if (writeRowsetParam(s, st, nullptr, 0, true, &piece) == -1) return -1;
    if (!paramSpan(c, piece, &span)) return -1;
    st->longTotal = readField(piece->data() + span.lengthAt, span.width);
    st->longSent = 0;
    if (QueueIt(s, nullptr, piece->data(), static_cast<int32_t>(piece->used), wait, 3) != 0) return -1;
    piece->used = 0;
  }
  if (n == 0) return 0;
  // The piece in the form the server takes: the writer converts it as it
  // converts a whole value; its data bytes are what follows its lengths.
  if (writeRowsetParam(s, st, data, n, false, &piece) == -1) return -1;
  if (!paramSpan(c, piece, &span)) {
    PostSQLError(s, kMsgNotPiecewise);
    return -1;
  }
  const unsigned char* bytes = piece->data() + span.dataAt;
  const uint32_t count = piece->used - span.dataAt;
  if (isLong) {
    if (static_cast<uint64_t>(st->longSent) + count > st->longTotal) {
      PostSQLError(s, kMsgPieceTooLong);
      return -1;
    }
    st->longSent += count;
    return QueueIt(s, nullptr, bytes, static_cast<int32_t>(count), wait, 3) == 0 ? 0 : -1;
  }
  if (!s->putDataBuffer) return QueueIt(s, nullptr, bytes, static_cast<int32_t>(count), wait, 3) == 0 ? 0 : -1;
  if (st->emptyStandIn && paramSpan(c, s->putDataBuffer, &span)) {
    s->putDataBuffer->used = span.dataAt;
    st->emptyStandIn = 0;
  }
  return WriteToExtBuffer(s, &s->putDataBuffer, bytes, static_cast<long>(count), 1) == 0 ? 0 : -1;
}

// A positioned update or insert value complete: a long one must have its
// declared total; a collected one gets its lengths and goes into the
// request. The row's further values follow, to the next one given at
// execution (99) or the end of the row's call, which goes on as the
// operation does.
int16_t finishRowsetValue(StatementRecord* s, DataAtExecState* st, SQLPOINTER* valuePtrOut) {
  ConnectionRecord* c = s->connection;
  const uint16_t wait = waitOf(s);
  const ParamValue& v = current(st);
  if (longSql(v.sqlType) && st->done >= 0 && st->longSent < st->longTotal) {
    PostSQLError(s, kMsgLessThanDeclared);
    return -1;
  }
  if (ExtBuffer* b = s->putDataBuffer) {
    ParamSpan span;
    if (st->done >= 0 && paramSpan(c, b, &span)) {
      // Under ANSI padding a short fixed-length value is filled up to the
      // column's size.
      const uint8_t t = b->data()[span.maxAt - 1];
      const bool fixed = t == 0x2F || t == 0xAF || t == 0xEF || t == 0x2D || t == 0xAD;
      const uint32_t size = readField(b->data() + span.maxAt, span.width);
      if (fixed && c->attributes[kSlotAnsiNullsPaddingWarnings] == 1) {
        static const unsigned char kPad[] = {' ', 0, 0};
        const unsigned char* unit = t == 0x2D || t == 0xAD ? kPad + 1 : kPad;
        const uint32_t step = t == 0xEF ? 2 : 1;
        for (uint32_t used = b->used - span.dataAt; used + step <= size; used += step)
          if (WriteToExtBuffer(s, &s->putDataBuffer, unit, static_cast<long>(step), 1) != 0) return -1;
        b = s->putDataBuffer;
      }
      const uint32_t total = b->used - span.dataAt;
      if (total > (span.width == 1 ? 255u : 0xFFFEu)) {
        PostSQLError(s, kMsgPieceTooLong);
        return -1;
      }
      writeField(b->data() + span.lengthAt, span.width, total);
      if (readField(b->data() + span.maxAt, span.width) < total) writeField(b->data() + span.maxAt, span.width, total);
    }
    if (QueueIt(s, nullptr, b->data(), static_cast<int32_t>(b->used), wait, 3) != 0) return -1;
    SQLFreeMemory(s, b);
    s->putDataBuffer = nullptr;
  }
  for (unsigned m = st->marker + 1; m < st->count; ++m) {
    if (atExecution(st->params[m])) {
      st->marker = m;
      return announce(s, st, valuePtrOut);
    }
    uint16_t name[130];
    PositionedValueName(s, static_cast<unsigned>(st->params[m].parameterNumber), name);
    if (ProcessParam(s, m + 1, nullptr, name) == -1) return -1;
  }
  // The row's call is whole.
  const unsigned row = st->row, operation = st->operation;
  const int batched = st->batched;
  const uint32_t set = s->currentParamSet, sets = s->paramSetCount;
  ReleaseDataAtExec(s);
  s->stateBits &= ~kStDataAtExec;
  s->currentParamSet = set;
  s->paramSetCount = sets;
  if (batched) s->execFlags |= kExecSeveralCalls;
  int16_t rc = ContinuePositionedOperation(s, row, operation, batched, kFunctionParamData);
  // A further row's first value given at execution is asked for now.
  if (rc == kParamNeedData && s->dataAtExec) return announce(s, s->dataAtExec, valuePtrOut);
  return rc;
}

// The bytes at the end of a piece that begin a character the piece does not
// complete: pieces are converted one by one, so such a character waits for
// the next piece. Text for a character column is split this way: UTF-8
// (the client code page, or wide text given as UTF-8) and UTF-16 (an odd
// byte, a leading surrogate).
size_t incompleteTail(const ConnectionRecord* c, const ParamValue& v, const unsigned char* p, size_t n) {
  const int ct = cTypeOf(v);
  if (!(narrowSql(v.sqlType) || wideSql(v.sqlType)) || (ct != SQL_C_CHAR && ct != SQL_C_WCHAR)) return 0;
  const bool utf16 = ct == SQL_C_WCHAR && c->appWcharForm != kWcharUtf8;
  if (utf16) {
    const size_t odd = n % 2;
    if (n - odd < 2) return odd;
    const unsigned last = p[n - odd - 2] | static_cast<unsigned>(p[n - odd - 1]) << 8;
    return last >= 0xD800 && last <= 0xDBFF ? 2 + odd : odd;
  }
  if (ct == SQL_C_CHAR && (!c->clientConverter || ucnv_getType(c->clientConverter) != UCNV_UTF8)) return 0;
  for (size_t back = 1; back <= 4 && back <= n; ++back) {
    const unsigned char b = p[n - back];
    if ((b & 0xC0) == 0x80) continue;
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return back < need ? back : 0;
  }
  return 0;
}

uint16_t codePageFailure(const ConnectionRecord* c) {
  return c->reportConversionErrors == 1 || c->reportConversionErrors == 2 ? 21001 : 20205;
}

}  // namespace

uint16_t ValidataPutDataLength(ConnectionRecord* c, const ParamValue& v, const void* data, SQLLEN* lengthInOut,
                               int32_t* done) {
  const int ct = cTypeOf(v);
  const int sql = v.sqlType;
  const bool wideTarget = wideSql(sql);
  // The limit in characters of the target (bytes for binary).
  uint64_t limit = v.columnSize;
  if (longSql(sql)) {
    limit = sql == SQL_WLONGVARCHAR ? (ct == SQL_C_WCHAR ? 0x7FFFFFFEu / 2 : 0x3FFFFFFFu) : 0x7FFFFFFFu;
  } else if (c->serverFlags & kSrvGenerations) {
    uint64_t cap = c->tdsVersion >= 0x70 ? 8000 : 255;
    if (limit > cap) limit = cap;
  }
  const unsigned char* p = static_cast<const unsigned char*>(data);
  SQLLEN n = *lengthInOut;
  const int32_t was = *done < 0 ? 0 : *done;
  if (ct == SQL_C_CHAR && (narrowSql(sql) || wideTarget)) {
    uint64_t given = wideTarget ? static_cast<uint64_t>(was) / 2 : static_cast<uint64_t>(was);
    uint64_t room = given >= limit ? 0 : limit - given;
    if (static_cast<uint64_t>(n) > room) {
      if (!allOf(p + room, n - static_cast<SQLLEN>(room), ' ')) return kMsgPieceTooLong;
      n = static_cast<SQLLEN>(room);
    }
    *done = was + static_cast<int32_t>(wideTarget ? 2 * n : n);
  } else if (ct == SQL_C_CHAR && binarySql(sql)) {
    uint64_t room = 2 * (static_cast<uint64_t>(was) >= limit ? 0 : limit - static_cast<uint64_t>(was));
    if (static_cast<uint64_t>(n) > room) {
      if (!allOf(p + room, n - static_cast<SQLLEN>(room), '0')) return kMsgPieceTooLong;
      n = static_cast<SQLLEN>(room);
    }
    *done = was + static_cast<int32_t>(n / 2);
  } else if (ct == SQL_C_WCHAR && (narrowSql(sql) || wideTarget)) {
    SQLLEN units = n / 2;
    uint64_t given = wideTarget ? static_cast<uint64_t>(was) / 2 : static_cast<uint64_t>(was);
    uint64_t room = given >= limit ? 0 : limit - given;
    if (static_cast<uint64_t>(units) > room) {
      if (!allUnits(p + 2 * room, units - static_cast<SQLLEN>(room), ' ')) return kMsgPieceTooLong;
      units = static_cast<SQLLEN>(room);
    }
    n = 2 * units;
    *done = was + static_cast<int32_t>(wideTarget ? n : units);
  } else if (ct == SQL_C_WCHAR && binarySql(sql)) {
    n -= n % 4;
    uint64_t room = 4 * (static_cast<uint64_t>(was) >= limit ? 0 : limit - static_cast<uint64_t>(was));
    if (static_cast<uint64_t>(n) > room) {
      if (!allUnits(p + room, (n - static_cast<SQLLEN>(room)) / 2, '0')) return kMsgPieceTooLong;
      n = static_cast<SQLLEN>(room);
    }
    *done = was + static_cast<int32_t>(n / 4);
  } else if (ct == SQL_C_BINARY) {
    if (binarySql(sql)) {
      uint64_t room = static_cast<uint64_t>(was) >= limit ? 0 : limit - static_cast<uint64_t>(was);
      if (static_cast<uint64_t>(n) > room) {
        if (!allOf(p + room, n - static_cast<SQLLEN>(room), 0)) return kMsgPieceTooLong;
        n = static_cast<SQLLEN>(room);
      }
    }
    *done = was + static_cast<int32_t>(n);
  } else {
    return kMsgNotPiecewise;
  }
  *lengthInOut = n;
  return 0;
}

DataAtExecState* NewDataAtExecState(StatementRecord* s, const ParamValue* params, unsigned count) {
  DataAtExecState* st = static_cast<DataAtExecState*>(SQLAllocateMemory(s, sizeof(DataAtExecState)));
  if (!st) return nullptr;
  memset(st, 0, sizeof *st);
  st->params = static_cast<ParamValue*>(SQLAllocateMemory(s, sizeof(ParamValue) * (count ? count : 1)));
  if (!st->params) {
    freeState(s, st);
    return nullptr;
  }
  if (count) memcpy(static_cast<void*>(st->params), params, sizeof(ParamValue) * count);
  st->count = st->markers = count;
  st->sets = st->set = 1;
  st->valueState = kValueNeedsData;
  return st;
}

int16_t KeepDataAtExec(StatementRecord* s, const uint16_t* text, int units, const ParamValue* params, unsigned count,
                       unsigned sets, unsigned markers, int at, unsigned marker, int info) {
  ReleaseDataAtExec(s);
  DataAtExecState* st = static_cast<DataAtExecState*>(SQLAllocateMemory(s, sizeof(DataAtExecState)));
  if (!st) return -1;
  memset(st, 0, sizeof *st);
  size_t values = static_cast<size_t>(count) * (sets ? sets : 1);
  st->text = static_cast<uint16_t*>(SQLAllocateMemory(s, 2 * static_cast<size_t>(units) + 2));
  st->params = static_cast<ParamValue*>(SQLAllocateMemory(s, sizeof(ParamValue) * (values ? values : 1)));
  if (!st->text || !st->params) {
    freeState(s, st);
    return -1;
  }
  memcpy(st->text, text, 2 * static_cast<size_t>(units));
  if (values) memcpy(static_cast<void*>(st->params), params, sizeof(ParamValue) * values);
  st->units = units;
  st->count = count;
  st->sets = sets ? sets : 1;
  st->markers = markers;
  st->set = s->currentParamSet ? s->currentParamSet : 1;
  st->marker = marker;
  st->at = at;
  st->info = info;
  st->valueState = kValueNeedsData;
  s->dataAtExec = st;
  s->stateBits |= kStDataAtExec;
  s->currentParam = static_cast<uint16_t>(marker + 1);
  return kParamNeedData;
}

int16_t KeepRowsetDataAtExec(StatementRecord* s, const ParamValue* values, unsigned count, unsigned marker,
                             unsigned row) {
  ReleaseDataAtExec(s);
  DataAtExecState* st = NewDataAtExecState(s, values, count);
  if (!st) {
    PostSQLError(s, kMsgOutOfMemory);
    return -1;
  }
  st->rowset = 1;
  st->marker = marker;
  st->row = row;
  s->dataAtExec = st;
  s->stateBits |= kStDataAtExec;
  s->currentParam = static_cast<uint16_t>(values[marker].parameterNumber);
  return kParamNeedData;
}

void ReleaseDataAtExec(StatementRecord* s) {
  DataAtExecState* st = s->dataAtExec;
  if (st && st->rowset) {
    // The positioned operation is over: its rows are forgotten.
    s->execFlags &= ~kExecSeveralCalls;
    s->currentParamSet = s->paramSetCount = 1;
  }
  freeState(s, st);
  s->dataAtExec = nullptr;
  s->putDataPiece = 0;
  SQLFreeMemory(s, s->putDataBuffer);
  s->putDataBuffer = nullptr;
}

namespace {

// Under 4.2 a text command that was answered leaves the server waiting for
// its bulk data: with the value failed, an attention ends that message
// instead of the next request being read as its data. Its acknowledgement
// is read within the query time-out, else the connection time-out, else
// kAttentionAnswerCap seconds; without one the link is lost.
enum : uint16_t { kAttentionAnswerCap = 30 };
void endAwaitedBulk(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  unsigned char* request = s->requestBuffer;
  const bool awaited = request && s->requestUsed > 0 && request[0] == 7;
  if (!awaited || c->tdsVersion >= 0x70 || c->attributes[kSlotConnectionDead] == 1) return;
  s->requestUsed = 0;
  request[6] = 0;
  // Taking the connection with nothing queued sends nothing.
  if (sendpacket(c, s, 1, 0) != 0) return;
  c->netFlags = static_cast<uint16_t>((c->netFlags | kNetRequestSent) & ~kNetEndOfMessage);
  ResetReadState(c);
  SQLULEN wait = waitOf(s);
  if (!wait) wait = ConnectionTimeoutSeconds(c);
  if (!wait) wait = kAttentionAnswerCap;
  if (wait >= kNoWait) wait = kNoWait - 1;
  ProcessTDSStream(s, kStreamCancel | kStreamQuietCancel, static_cast<uint16_t>(wait));
  if (!IsConnectionNotBusyWithMe(s)) ReleaseBusyOwner(c);
}

}  // namespace

void FlushDataAtExec(StatementRecord* s) {
  if (s->dataAtExec && s->dataAtExec->rowset) {
    // Packets of a long value may have gone out already: the server is
    // told to drop the request.
    FlushStmt(s);
    s->stateBits &= ~kStDataAtExec;
    return;
  }
  if (s->dataAtExec && s->dataAtExec->textPointers && s->connection->tdsVersion >= 0x70) {
    // Bulk data may have gone out, and orphans be made in a transaction of
    // their own: the flush ends both.
    FlushStmt(s);
    s->stateBits &= ~kStDataAtExec;
    s->execFlags &= ~kExecTextPointers;
    s->currentParamSet = 1;
    ReleaseDataAtExec(s);
    return;
  }
  if (s->dataAtExec && s->dataAtExec->textPointers) endAwaitedBulk(s);
  // Nothing of the request has gone out: it is only thrown away.
  s->requestUsed = 0;
  s->stateBits &= ~kStDataAtExec;
  s->execFlags &= ~(kExecTextPointers | kExecCommaHeld);
  s->heldBlanks = 0;
  s->currentParamSet = 1;
  ReleaseDataAtExec(s);
}

short SQLParamData(SQLHSTMT handle, SQLPOINTER* valuePtrOut) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning) {
    if (s->asyncFunction == kFunctionParamData && s->positionedAnswerPending) {
      // The positioned operation's request is out: its answer ends the
      // operation as SQLSetPos would end it.
      int16_t rc = ContinuePositionedOperation(s, 0, 0, 0, kFunctionParamData);
      if (rc != 2) s->positionedAnswerPending = 0;
      return toSql(rc);
    }
    if (s->asyncFunction == kFunctionParamData) return AsyncExec(s, kFunctionParamData);
    PostSQLError(s, kMsgDataSequence);
    return SQL_ERROR;
  }
  // Only a call that is still pending has an answer to come.
  s->positionedAnswerPending = 0;
  DataAtExecState* st = s->dataAtExec;
  if (!(s->stateBits & kStDataAtExec) || !st) {
    PostSQLError(s, kMsgDataSequence);
    return SQL_ERROR;
  }
  if (st->valueState == kValueNeedsData) return static_cast<short>(announce(s, st, valuePtrOut));
  if (st->valueState == kValueAskedFor) return fail(s, kMsgDataSequence);
  // The value ended inside a character.
  if (st->carryLength) return fail(s, codePageFailure(s->connection));
  // The value is complete.
  st->valueState = kValueNeedsData;
  int16_t rc;
  if (st->rowset) {
    rc = finishRowsetValue(s, st, valuePtrOut);
    if (rc == -1 && (s->stateBits & kStDataAtExec)) FlushDataAtExec(s);
    if (rc == 2) s->positionedAnswerPending = 1;
    return toSql(rc);
  }
  if (st->textPointers) {
    rc = finishTextValue(s, st, valuePtrOut);
  } else {
    rc = closeLiteral(s, st);
    s->callFunction = kFunctionParamData;
    if (rc == 0) rc = continueRequest(s, st, valuePtrOut);
    s->callFunction = 0;
  }
  if (rc == kParamNeedData) return SQL_NEED_DATA;
  if (rc == -1) {
    const bool textPointers = s->dataAtExec && s->dataAtExec->textPointers;
    if (textPointers && s->connection->tdsVersion < 0x70) PostSQLError(s, kMsgTextPointerFailed);
    if (s->stateBits & kStDataAtExec) FlushDataAtExec(s);
  }
  return FinishExecution(s, CursorOpenResult(s, rc));
}

short SQLPutData(SQLHSTMT handle, SQLPOINTER data, SQLLEN length) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  ConnectionRecord* c = s->connection;
  DataAtExecState* st = s->dataAtExec;
  if (!(s->stateBits & kStDataAtExec) || !st) {
    PostSQLError(s, kMsgDataSequence);
    return SQL_ERROR;
  }
  if (st->valueState == kValueNeedsData) return fail(s, kMsgDataSequence);
  const ParamValue& v = current(st);
  const int ct = cTypeOf(v);
  const bool first = st->valueState == kValueAskedFor;
  if (length == SQL_NTS && data) {
    // Wide text counts its UTF-16 units unless the application gives it as
    // UTF-8.
    if (ct == SQL_C_WCHAR && c->appWcharForm != kWcharUtf8)
      length = 2 * static_cast<SQLLEN>(unistrlen(static_cast<const uint16_t*>(data)));
    else
      length = static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
  }
  const bool special = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM;
  if (ct == SQL_C_CHAR || ct == SQL_C_WCHAR || ct == SQL_C_BINARY) {
    if (data && length < 0 && !special) return fail(s, kMsgPieceLength);
    if (!data && length != SQL_DEFAULT_PARAM && length != 0 && length != SQL_NULL_DATA)
      return fail(s, kMsgNullDataPointer);
  } else if (!data && length != SQL_DEFAULT_PARAM && length != 0 && length != SQL_NULL_DATA) {
    return fail(s, kMsgNullDataPointer);
  }
  // Nothing follows NULL or the default, and a later piece has a length.
  if (!first && (length < 0 || st->done < 0)) return fail(s, kMsgAfterNullOrDefault);
  if (first) {
    if (length == SQL_DEFAULT_PARAM && !(s->execFlags & kExecProcedureParams)) return fail(s, kMsgDefaultOutsideCall);
    if (!special && length < 0) return fail(s, kMsgPieceLength);
  }
  // A character split between pieces goes whole with the later one.
  struct Joined {
    StatementRecord* s;
    void* block = nullptr;
    ~Joined() { SQLFreeMemory(s, block); }
  } joined{s};
  if (!special && (st->carryLength || length > 0)) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t n = static_cast<size_t>(length);
    if (st->carryLength) {
      joined.block = SQLAllocateMemory(s, n + st->carryLength);
      if (!joined.block) return fail(s, kMsgOutOfMemory);
      unsigned char* b = static_cast<unsigned char*>(joined.block);
      memcpy(b, st->carry, st->carryLength);
      if (n) memcpy(b + st->carryLength, p, n);
      n += st->carryLength;
      p = b;
    }
    const size_t tail = incompleteTail(c, v, p, n);
    memcpy(st->carry, p + n - tail, tail);
    st->carryLength = static_cast<uint8_t>(tail);
    data = const_cast<unsigned char*>(p);
    length = static_cast<SQLLEN>(n - tail);
  }
  int16_t rc = 0;
  if (st->rowset) {
    rc = putRowsetPiece(s, st, data, length, first);
  } else if (st->textPointers) {
    if (first && length == SQL_NULL_DATA) st->done = -1;
    if (first && length == SQL_DEFAULT_PARAM) return fail(s, kMsgDefaultOutsideCall);
    rc = putTextPiece(s, st, data, length == SQL_NULL_DATA ? 0 : length);
  } else {
    ParamValue piece = v;
    piece.indicator = nullptr;
    piece.data = data;
    piece.length = length;
    if (special) {
      st->done = length == SQL_NULL_DATA ? -1 : -5;
      s->putDataQuote = ' ';
      s->putDataPiece = 0;
    } else {
      SQLLEN n = length;
      int32_t done = st->done;
      uint16_t id = ValidataPutDataLength(c, v, data, &n, &done);
      if (id == kMsgNotPiecewise && !first) return fail(s, id);
      if (id == kMsgPieceTooLong) return fail(s, id);
      piece.length = n;
      if (id == kMsgNotPiecewise) {
        // A value of such a type is written whole, at once.
        s->putDataPiece = 0;
        s->putDataQuote = ' ';
        st->done = static_cast<int32_t>(length);
      } else {
        s->putDataPiece = first ? 1 : 2;
        // Binary digits need no closing character.
        if (first) s->putDataQuote = binarySql(v.sqlType) ? ' ' : '\'';
        st->done = done;
      }
    }
    rc = queueparam(s, c, piece, waitOf(s), nullptr, 0, 1);
    s->putDataPiece = 0;
    if (rc == 1) st->info = 1;
  }
  if (rc == -1) {
    if (st->textPointers) PostSQLError(s, kMsgTextPointerFailed);
    FlushDataAtExec(s);
    return SQL_ERROR;
  }
  if (st->rowset) {
    noteRowsetDone(s, st);
    st->valueState = kValueReceiving;
    return SQL_SUCCESS;
  }
  noteDone(s, st);
  st->valueState = kValueReceiving;
  return rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace tdsw
