#include "tdscursor.h"

#include <string.h>

#include <atomic>
#include <vector>

#include "tdsattr.h"
#include "tdsbuffers.h"
#include "tdscatalog.h"
#include "tdsbyteorder.h"
#include "tdscolumns.h"
#include "tdsconvert.h"
#include "tdsdataexec.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsdiag.h"
#include "tdsescape.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslex.h"
#include "tdsoptions.h"
#include "tdsparam.h"
#include "tdspacket.h"
#include "tdsprepare.h"
#include "tdsrpc.h"
#include "tdsstatement.h"
#include "tdstoken.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {

enum : uint16_t {
  kMsgNoUpdatableValue = 20121,
  kMsgNoRowsFetched = 20130,
  kMsgBadCursorName = 20135,
  kMsgDuplicateCursorName = 20137,
  kMsgNullPointer = 20161,
  kMsgNoCursorName = 20164,
  kMsgBadValueLength = 20165,
  kMsgReadOnlyCursor = 20167,
  kMsgFetchType = 20174,
  kMsgRowOutOfRange = 20175,
  kMsgBadBookmark = 20177,
  kMsgNotOffered = 20178,
  kMsgErrorInRow = 20451,
  kMsgNoRowChanged = 20458,
  kMsgStillCounting = 20460,
};

// Server messages the cursor layer looks for.
const int32_t kServerCursorGone = 16909;
const int32_t kServerOptimisticFailure = 16934;

// Return statuses of the cursor procedures.
const int32_t kReturnStillCounting = 2;
const int32_t kReturnCursorClosed = 16;

// sp_cursorfetch fetch types beyond the orientation table.
const int32_t kFetchAbsolute = 0x10;
const int32_t kFetchRelative = 0x20;
const int32_t kFetchInfo = 0x100;

// RPC option flag: the reply carries no column description.
const uint16_t kNoMetadata = 0x02;

const uint32_t kScrollMap[9] = {0x4004, 0x1, 0x2, 0x8, 0, 0, 0, 0, 0x4010};
const uint32_t kTypeMap[9] = {0, 0x2, 0x1, 0x8, 0x4, 0x10, 0x20, 0, 0x10};
const uint32_t kPosMap[9] = {0x20, 0x8, 0x1, 0x2, 0x4, 0x41, 0x42, 0x8, 0x10000};

std::atomic<uint32_t> cursorNumber{0};

bool tds70(const ConnectionRecord* c) { return c->tdsVersion >= 0x70; }
bool odbc2(const ConnectionRecord* c) { return c->connFlags & kConnOdbc2; }

SQLULEN option(const StatementRecord* s, int attribute) { return s->options[StatementOptionSlot(attribute)]; }
uint16_t queryTimeout(const StatementRecord* s) { return static_cast<uint16_t>(option(s, SQL_ATTR_QUERY_TIMEOUT)); }
uint16_t waitOf(const StatementRecord* s) { return IsAsyncOn(s) ? kNoWait : queryTimeout(s); }

unsigned requestedType(const StatementRecord* s) { return static_cast<unsigned>(option(s, SQL_ATTR_CURSOR_TYPE)); }
unsigned requestedConcurrency(const StatementRecord* s) {
  return static_cast<unsigned>(option(s, SQL_ATTR_CONCURRENCY));
}
unsigned bookmarks(const StatementRecord* s) { return static_cast<unsigned>(option(s, SQL_ATTR_USE_BOOKMARKS)); }
uint32_t rowArraySize(const StatementRecord* s) {
  SQLULEN n = option(s, SQL_ATTR_ROW_ARRAY_SIZE);
  return n == 0 ? 1u : n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}
uint32_t rowsetSize(const StatementRecord* s) {
  SQLULEN n = option(s, SQL_ROWSET_SIZE);
  return n == 0 ? 1u : n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// The type checks run against: the open cursor's, else the requested one.
unsigned effectiveType(const StatementRecord* s) {
  return (s->stateBits & kStCursorIsOpen) ? s->cursorType : requestedType(s);
}
bool forwardOnly(unsigned type) { return type == SQL_CURSOR_FORWARD_ONLY || type == 8; }
bool serverCursor(const StatementRecord* s) {
  return (s->stateBits & (kStCursorRequested | kStCursorIsOpen)) && !(s->stateBits & kStRanWithoutCursor);
}

int16_t fail(StatementRecord* s, uint16_t id) {
  PostSQLError(s, id);
  return -1;
}

// Cancel asked for by SQLCancel while a call is pending.
const uint32_t kStCancelRequested = 0x40;

// Reads of the scope wait for their data (the asynchronous bits read
// "forced off"); the bits as they were come back at its end.
class Synchronous {
 public:
  explicit Synchronous(StatementRecord* s) : s_(s), kept_(s->stateBits & kAsyncRunning) {
    s_->stateBits = (s_->stateBits & ~kAsyncRunning) | 0x10;
  }
  ~Synchronous() { s_->stateBits = (s_->stateBits & ~kAsyncRunning) | kept_; }
  Synchronous(const Synchronous&) = delete;
  Synchronous& operator=(const Synchronous&) = delete;

 private:
  StatementRecord* s_;
  uint32_t kept_;
};

// Whether a server message of this number is on the statement's list.
bool hasServerMessage(StatementRecord* s, int32_t number) {
  for (DiagnosticRecord* r = s->head.firstDiagnostic; r; r = r->next)
    if (r->nativeError == number || r->serverNumber == number) return true;
  return false;
}

const uint16_t kCursorOpenName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'o', 'p', 'e', 'n', 0};
const uint16_t kCursorFetchName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'f', 'e', 't', 'c', 'h', 0};
const uint16_t kCursorName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 0};
const uint16_t kCursorCloseName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'c', 'l', 'o', 's', 'e', 0};
const uint16_t kCursorOptionName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'o', 'p', 't', 'i', 'o', 'n', 0};

int16_t addInt(StatementRecord* s, int32_t value, uint16_t status, uint16_t wait) {
  return AddProcParam(s, nullptr, nullptr, 0x38, &value, 4, 4, status, wait) == 0 ? 0 : -1;
}

// Text as a procedure parameter: NVARCHAR (NTEXT from 4001 units) under
// 7.0; under 4.2 in the server's code page, VARCHAR (TEXT from 256 bytes).
int16_t addText(StatementRecord* s, const uint16_t* text, int units, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  if (tds70(c)) {
    const int32_t bytes = 2 * units;
    const uint8_t type = units >= 4001 ? 0x63 : 0xE7;
    return AddProcParam(s, nullptr, nullptr, type, text, bytes, bytes > 0 ? bytes : 2, 0, wait) == 0 ? 0 : -1;
  }
  UConverter* server = c->serverConverter ? c->serverConverter : c->latin1Converter;
  const int room = 4 * units + 1;
  char* narrow = room <= static_cast<int>(sizeof s->workBuffer) ? reinterpret_cast<char*>(s->workBuffer)
                                                               : static_cast<char*>(SQLAllocateMemory(s, room));
  if (!narrow) return -1;
  int n = FastWideCharToMultiByte(c, s, server, text, units, narrow, room);
  int16_t rc = -1;
  if (n < 0) {
    PostSQLError(s, 20205);
  } else {
    const uint8_t type = n >= 256 ? 0x23 : 0x27;
    rc = AddProcParam(s, nullptr, nullptr, type, narrow, n, n > 0 ? n : 1, 0, wait) == 0 ? 0 : -1;
  }
  if (narrow != reinterpret_cast<char*>(s->workBuffer)) SQLFreeMemory(s, narrow);
  return rc;
}

// Text of the client's code page as a VARCHAR parameter under TDS 4.2,
// converted into at most room bytes.
int16_t addNarrowText(StatementRecord* s, const uint16_t* text, int units, int room, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  UConverter* converter = c->numericConverter ? c->numericConverter : c->latin1Converter;
  char* narrow = reinterpret_cast<char*>(s->workBuffer);
  static_assert(sizeof s->workBuffer >= 622, "the work buffer holds the longest 4.2 text");
  const int n = units > 0 ? FastWideCharToMultiByte(c, s, converter, text, units, narrow, room) : 0;
  if (n < 0) return fail(s, 20205);
  return AddProcParam(s, nullptr, nullptr, 0x27, narrow, n, n > 0 ? n : 1, 0, wait) == 0 ? 0 : -1;
}

// A table name as the table parameter of sp_cursor: NVARCHAR under 7.0,
// else VARCHAR of at most 260 bytes.
int16_t addTableName(StatementRecord* s, const uint16_t* name, int units, uint16_t wait) {
  if (!tds70(s->connection)) return addNarrowText(s, name, units, 260, wait);
  const int32_t bytes = 2 * units;
  return AddProcParam(s, nullptr, nullptr, 0xE7, name, bytes, bytes > 0 ? bytes : 2, 0, wait) == 0 ? 0 : -1;
}

}  // namespace

int QuoteQualifiedName(const uint16_t* name, int units, uint16_t* out) {
  int n = 0;
  for (int at = 0; at <= units;) {
    int end = at;
    while (end < units && name[end] != '.') ++end;
    if (at > 0) out[n++] = '.';
    n += QuoteIdentifier(name + at, end - at, out + n);
    at = end + 1;
  }
  out[n] = 0;
  return n;
}

namespace {

// An insert without values takes the defaults: the table parameter a
// single blank and the statement "INSERT <table> DEFAULT VALUES" on the
// result's first table. The server's name goes in quoted part by part, so
// that no name can change the statement.
int16_t addDefaultValues(StatementRecord* s, uint16_t wait) {
  static const uint8_t kBlank = ' ';
  const bool v70 = tds70(s->connection);
  if (AddProcParam(s, nullptr, nullptr, v70 ? 0xA7 : 0x27, &kBlank, 1, 1, 0, wait) != 0) return -1;
  static const char kDefaults[] = "INSERT %s DEFAULT VALUES";
  const uint16_t* table = s->tableNames && s->tableNameCount ? s->tableNames : nullptr;
  int units = 0;
  while (table && units < static_cast<int>(kTableNameUnits) && table[units]) ++units;
  // Each unit may double, each part gains its brackets.
  std::vector<uint16_t> text(sizeof kDefaults + 4 * static_cast<size_t>(units) + 4);
  int n = 0;
  for (const char* p = kDefaults; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      if (units) n += QuoteQualifiedName(table, units, text.data() + n);
      ++p;
    } else {
      text[n++] = static_cast<unsigned char>(*p);
    }
  }
  return v70 ? addText(s, text.data(), n, wait) : addNarrowText(s, text.data(), n, 622, wait);
}

// The batch byte between two calls of one request.
int16_t addBatchSeparator(StatementRecord* s, uint16_t wait) {
  static const uint8_t kSeparator = kRpcBatchSeparator;
  return queuepacket_stmt(s->connection, s, &kSeparator, 1, wait, kRpcPacketType) == 0 ? 0 : -1;
}

int16_t queueFetch(StatementRecord* s, int32_t type, int32_t row, int32_t rows, uint16_t wait) {
  if (WriteRPCHeader(s, nullptr, 0, kCursorFetchName, kNoMetadata) != 0) return -1;
  if (addInt(s, s->cursorHandle, 0, wait) != 0 || addInt(s, type, 0, wait) != 0 || addInt(s, row, 0, wait) != 0 ||
      addInt(s, rows, 0, wait) != 0)
    return -1;
  return 0;
}

// On through the answers of a batch of cursor calls to the next row (or
// the end of the response).
int16_t advanceToRow(StatementRecord* s, uint16_t wait) {
  ConnectionRecord* c = s->connection;
  for (int i = 0; i < 1024 && !IsConnectionNotBusyWithMe(s) && !(c->netFlags & (kNetInRow | kNetNewRowKind)); ++i) {
    int16_t rc = ProcessTDSStream(s, 0, wait);
    if (rc == 2 || rc == -1) return rc;
  }
  return 0;
}

// A fresh rowset: no row of the last one is positioned.
void forgetRowset(StatementRecord* s) {
  s->nextColumn = 0;
  s->currentRow = 1;
  s->fetchRowIndex = 0;
  s->colBytesLeft = s->colPadLeft = s->colBytesGiven = 0;
  s->rowsEnded = 0;
  s->stateBits &= ~(kStColumnDone | kStRowPositioned | kStRowReread | kStColumnUnread);
  s->connection->colNumber = 0;
}

// The rest of an earlier response of this statement is not wanted.
void discardRest(StatementRecord* s) {
  if (!IsConnectionNotBusyWithMe(s)) FlushInputStream(s);
  forgetRowset(s);
}

// Bookmarks as the application binds them: the record 0 of the ARD.
bool bookmarkBound(const StatementRecord* s) { return s->ard && s->ard->bookmarkRecord.dataPointer != nullptr; }

// The 4-byte bookmark of a rowset row from the bound bookmark column.
bool rowBookmark(StatementRecord* s, unsigned row, int32_t* out) {
  ADRecord* r = &s->ard->bookmarkRecord;
  if (!r->dataPointer || row == 0) return false;
  SQLLEN offset = s->ard->bindOffsetPointer ? *s->ard->bindOffsetPointer : 0;
  SQLLEN stride = s->ard->bindType ? static_cast<SQLLEN>(s->ard->bindType) : 4;
  if (r->type == SQL_C_BINARY && !s->ard->bindType) stride = r->octetLength;
  const unsigned char* p = static_cast<const unsigned char*>(r->dataPointer) + offset + (row - 1) * stride;
  *out = static_cast<int32_t>(ReadUInt32LE(p));
  return true;
}

// Reads the value of the row-status column, the row's last one.
int16_t readRowStatus(StatementRecord* s, uint16_t wait, uint16_t* out) {
  const unsigned count = RowColumnCount(s);
  *out = 1;
  if (count == 0) return 0;
  if (s->nextColumn == 0) return 0;  // the row was read to its end
  if (s->nextColumn < count) {
    int16_t rc = FlushColData(s, static_cast<uint16_t>(count), wait);
    if (rc != 0) return rc;
  }
  ColumnRecord* col = RowColumn(s, count);
  SQLLEN length = 0, indicator = 0;
  uint16_t value = 0;
  int16_t rc = GetColData(s, &value, sizeof value, &length, &indicator, SQL_C_USHORT, col ? col->serverType : 0,
                          static_cast<uint16_t>(count), wait, 1);
  s->connection->unitDelivered = s->connection->unitSettled = 0;
  if (rc == 2 || rc == -1) return rc;
  if (indicator != SQL_NULL_DATA) *out = value;
  return FinishRowColumns(s, wait);
}

// Bookmarks of the fetched rows: their row numbers in the cursor.
int16_t giveBookmarks(StatementRecord* s, uint32_t startRow, SQLUSMALLINT* status) {
  ADRecord* r = &s->ard->bookmarkRecord;
  const unsigned kind = bookmarks(s);
  if ((kind == SQL_UB_FIXED && r->type != SQL_C_ULONG && r->type != SQL_C_SLONG && r->type != SQL_C_LONG) ||
      (kind == SQL_UB_VARIABLE && r->type != SQL_C_BINARY && r->type != SQL_C_VARBOOKMARK))
    return fail(s, kMsgRestrictedType);
  if (kind == SQL_UB_VARIABLE && r->octetLength < 4) return fail(s, 20122);
  uint32_t current = 0;
  int32_t count = 0;
  if (GetRowInfo(s, &current, &count) != 0) return -1;
  uint32_t first = current - s->currentRow + 1;
  if (startRow) first += startRow - 1;
  const SQLLEN offset = s->ard->bindOffsetPointer ? *s->ard->bindOffsetPointer : 0;
  SQLLEN stride = s->ard->bindType ? static_cast<SQLLEN>(s->ard->bindType)
                                   : kind == SQL_UB_VARIABLE ? r->octetLength : 4;
  SQLLEN lengthStride = s->ard->bindType ? static_cast<SQLLEN>(s->ard->bindType) : sizeof(SQLLEN);
  const uint32_t from = startRow ? startRow : 1;
  const uint32_t to = startRow ? startRow : s->rowsFetched;
  for (uint32_t row = from; row <= to; ++row) {
    const uint16_t st = status ? status[row - 1] : SQL_ROW_SUCCESS;
    if (st != SQL_ROW_SUCCESS && st != SQL_ROW_SUCCESS_WITH_INFO) continue;
    const uint32_t number = first + (row - from);
    unsigned char* p = static_cast<unsigned char*>(r->dataPointer) + offset + (row - 1) * stride;
    WriteUInt32LE(p, number);
    const SQLLEN at = offset + (row - 1) * lengthStride;
    if (r->octetLengthPointer) *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(r->octetLengthPointer) + at) = 4;
    if (r->indicatorPointer && r->indicatorPointer != r->octetLengthPointer)
      *reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(r->indicatorPointer) + at) = 0;
    if (number > s->rowsKnown) s->rowsKnown = number;
  }
  return 0;
}

// Whether the row of the rowset posted a diagnostic (its row number).
bool rowPosted(StatementRecord* s, int32_t row) {
  for (DiagnosticRecord* r = s->head.firstDiagnostic; r; r = r->next)
    if (r->rowNumber == row) return true;
  return false;
}

// SQLExtendedFetch: "Error in row" in front of the first diagnostic of the
// row, and the list read in the order it was made.
void markRowDiagnostics(StatementRecord* s, int32_t row) {
  DiagnosticRecord* before = nullptr;
  for (DiagnosticRecord* r = s->head.firstDiagnostic; r && r->rowNumber != row; r = r->next) before = r;
  if (InsertError(s, before, kMsgErrorInRow) != 0) return;
  DiagnosticRecord* added = before ? before->next : s->head.firstDiagnostic;
  added->rowNumber = row;
  s->head.diagFlags |= kDiagSorted;
}

}  // namespace

uint32_t ScrollOption(unsigned t) { return t < 9 ? kScrollMap[t] : 0; }
uint32_t FetchType(unsigned o) { return o < 9 ? kTypeMap[o] : 0; }
uint32_t PositionOption(unsigned op) { return op < 9 ? kPosMap[op] : 0; }

uint16_t MapRowStatus(uint16_t wire, int warned, int fromFetchScroll, bool* restNoRow) {
  *restNoRow = (wire & 0x4) && (wire & 0x8);
  switch (wire & 0xFFF3) {
    case 0x1: return warned ? (fromFetchScroll ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_ERROR) : SQL_ROW_SUCCESS;
    case 0x2: return SQL_ROW_DELETED;
    case 0x10: return SQL_ROW_ADDED;
    case 0x20: return SQL_ROW_UPDATED;
    default:
      // A status the server does not define: the row is not usable.
      return *restNoRow ? SQL_ROW_NOROW : SQL_ROW_ERROR;
  }
}

uint32_t ConcurrencyOption(const ConnectionRecord* c, unsigned concurrency) {
  uint32_t v = concurrency <= 2 ? concurrency : (concurrency & 6) * 2;
  return tds70(c) ? v | 0x2000 : v;
}

bool IsCursorOn(StatementRecord* s) {
  return requestedType(s) != SQL_CURSOR_FORWARD_ONLY || requestedConcurrency(s) != SQL_CONCUR_READ_ONLY ||
         (rowsetSize(s) != 1 && (s->connection->serverFlags & 0x400));
}

bool CheckCursorOn(StatementRecord* s, const uint16_t* text, int length) {
  if (!IsCursorOn(s)) return false;
  int at = 0;
  auto blanks = [&] {
    while (at < length && text[at] <= 0x20) ++at;
  };
  blanks();
  // A return-value escape in front: "{? = call ...}" or "? = ...".
  if (at < length && text[at] == '{') {
    ++at;
    blanks();
  }
  if (at < length && text[at] == '?') {
    ++at;
    blanks();
    if (at < length && text[at] == '=') ++at;
    blanks();
  }
  int start = at;
  while (at < length && ((text[at] | 0x20) >= 'a' && (text[at] | 0x20) <= 'z')) ++at;
  const int n = at - start;
  auto is = [&](const char* word) {
    if (static_cast<int>(strlen(word)) != n) return false;
    for (int i = 0; i < n; ++i)
      if ((text[start + i] | 0x20) != word[i]) return false;
    return true;
  };
  if (is("select")) return !IsSelectInto(s->connection, text + start, length - start);
  return is("exec") || is("execute") || is("call");
}

int CheckCursorOptions(StatementRecord* s) {
  const unsigned type = requestedType(s);
  if ((type == SQL_CURSOR_KEYSET_DRIVEN && option(s, SQL_ATTR_KEYSET_SIZE) != 0) ||
      (type == SQL_CURSOR_STATIC && requestedConcurrency(s) != SQL_CONCUR_READ_ONLY) || type > 3 ||
      requestedConcurrency(s) < 1 || requestedConcurrency(s) > 4)
    return fail(s, kMsgNotOffered);
  return 0;
}

namespace {

// The effective cursor type of an open (or prepare) and the scroll and
// concurrency options it goes with.
void cursorOptions(StatementRecord* s, bool parameterised, unsigned* typeOut, uint32_t* scrollOut,
                   uint32_t* concurrencyOut) {
  ConnectionRecord* c = s->connection;
  unsigned type = requestedType(s);
  if (type == SQL_CURSOR_DYNAMIC && bookmarks(s) != SQL_UB_OFF) type = SQL_CURSOR_KEYSET_DRIVEN;
  uint32_t scroll = ScrollOption(type);
  if (option(s, kAttrCursorOptions) & 2)
    scroll |= 0x2000;
  else if (!(tds70(c) && c->serverBuild > 529))
    scroll &= ~0x4000u;
  if (parameterised) scroll |= 0x1000;
  *typeOut = type;
  *scrollOut = scroll;
  *concurrencyOut = ConcurrencyOption(c, requestedConcurrency(s));
}

// The options as the outputs of the request, the rowset in use set.
int16_t addCursorOptions(StatementRecord* s, bool parameterised, unsigned* typeOut, uint16_t wait) {
  uint32_t scroll = 0, concurrency = 0;
  cursorOptions(s, parameterised, typeOut, &scroll, &concurrency);
  s->rowsetSizeInUse = rowArraySize(s);
  return addInt(s, static_cast<int32_t>(scroll), 1, wait) == 0 &&
                 addInt(s, static_cast<int32_t>(concurrency), 1, wait) == 0
             ? 0
             : -1;
}

// The statement waits for the answer of the open it queued.
void openQueued(StatementRecord* s, unsigned type) {
  s->cursorType = type;
  s->concurrency = requestedConcurrency(s);
  BeginCursorOpenReply(s);
}

std::atomic<unsigned> openBuilds{0};

// What the head of a parameterised open (everything before the values) is
// made of: its options and row count, the text, and each marker's declared
// type. The head kept for an equal key is sent again as it stands.
std::vector<unsigned char> openKey(const StatementRecord* s, const uint16_t* text, int length, unsigned markers,
                                   uint32_t scroll, uint32_t concurrency) {
  std::vector<unsigned char> key;
  auto put = [&key](const void* p, size_t n) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    key.insert(key.end(), b, b + n);
  };
  const uint32_t head[5] = {scroll, concurrency, rowArraySize(s), markers, static_cast<uint32_t>(length)};
  put(head, sizeof head);
  for (unsigned m = 0; m < markers; ++m) {
    const ParamValue& p = s->callParams[m];
    const int16_t declared[3] = {p.sqlType, p.decimalDigits, p.ioType};
    const uint64_t size = p.columnSize;
    put(declared, sizeof declared);
    put(&size, sizeof size);
  }
  put(text, 2 * static_cast<size_t>(length));
  return key;
}

// Whether substitutedText holds the head of an open built for this key.
bool keptOpenFits(StatementRecord* s, const std::vector<unsigned char>& key) {
  ExtBuffer* b = s->substitutedText;
  return b && b == s->keptOpen && s->keptOpenHead > 0 && b->used == s->keptOpenHead + key.size() &&
         memcmp(b->data() + s->keptOpenHead, key.data(), key.size()) == 0;
}

// The head just queued (head bytes from start in the request) and its key
// go to substitutedText in place of what it held. 0 or -1 (posted).
int16_t keepOpen(StatementRecord* s, uint32_t start, uint32_t head, const std::vector<unsigned char>& key) {
  ExtBuffer* b = nullptr;
  if (CreateExtBuffer(s, &b, static_cast<uint32_t>(head + key.size()), 0) != 0) return -1;
  memcpy(b->data(), s->requestBuffer + 8 + start, head);
  memcpy(b->data() + head, key.data(), key.size());
  b->used = static_cast<uint32_t>(head + key.size());
  SQLFreeMemory(s, s->substitutedText);
  s->substitutedText = b;
  s->keptOpen = b;
  s->keptOpenHead = head;
  return 0;
}

// Each marker's typed value behind the head of an open: 0, 1 (a value
// warned) or -1 (posted).
int16_t addMarkerValues(StatementRecord* s, unsigned markers) {
  int16_t rc = 0;
  for (unsigned m = 1; m <= markers && rc != -1; ++m) {
    s->currentParam = static_cast<uint16_t>(m);
    int r = ProcessParam(s, m, nullptr, nullptr);
    if (r == -1) rc = -1;
    if (r == 1) rc = 1;
  }
  s->currentParam = 1;
  return rc;
}

// sp_cursoropen of a text with markers: the text with @P1... in their
// place, the options, the definitions behind the row count, then each
// marker's typed value. 0, 1 (a value warned) or -1 (posted). The head is
// kept: the next execution of the same text with the same declared types
// and options sends it again, its own values behind it (values differ in
// length, so they are never patched into the kept bytes).
int16_t openWithParams(StatementRecord* s, const uint16_t* text, int length, unsigned markers, uint16_t wait) {
  unsigned type = 0;
  uint32_t scroll = 0, concurrency = 0;
  cursorOptions(s, true, &type, &scroll, &concurrency);
  const std::vector<unsigned char> key = openKey(s, text, length, markers, scroll, concurrency);
  if (keptOpenFits(s, key)) {
    if (queuepacket_stmt(s->connection, s, s->substitutedText->data(), static_cast<int32_t>(s->keptOpenHead), wait,
                         kRpcPacketType) != 0)
      return -1;
    s->rowsetSizeInUse = rowArraySize(s);
    openQueued(s, type);
    return addMarkerValues(s, markers);
  }
  uint16_t* definitions = nullptr;
  uint16_t* named = nullptr;
  int definitionUnits = 0, namedUnits = 0;
  if (BuildNamedParamText(s, text, length, s->callParams, markers, &definitions, &definitionUnits, &named,
                          &namedUnits) != 0)
    return -1;
  const uint32_t start = s->requestUsed;
  const int32_t textBytes = 2 * namedUnits;
  int16_t rc = WriteRPCHeader(s, nullptr, 0, kCursorOpenName, 0) == 0 && addInt(s, 0, 1, wait) == 0 &&
                       AddProcParam(s, nullptr, nullptr, 0x63, named, textBytes, textBytes, 0, wait) == 0 &&
                       FinishCursorOpen(s, wait, definitions, definitionUnits) == 0 &&
                       keepOpen(s, start, s->requestUsed - start, key) == 0
                   ? 0
                   : -1;
  SQLFreeMemory(s, definitions);
  SQLFreeMemory(s, named);
  if (rc == -1) return -1;
  ++openBuilds;
  return addMarkerValues(s, markers);
}

// sp_cursorexecute of the handle sp_cursorprepare gave: the prepared
// handle, the outputs of an open, then the markers' values. The reply
// describes its columns (the request does not ask it not to: the rows are
// read by the description that comes with them).
int16_t executePrepared(StatementRecord* s, unsigned markers, uint16_t wait) {
  static const uint16_t kName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'e',
                                   'x', 'e', 'c', 'u', 't', 'e', 0};
  int16_t rc = WriteRPCHeader(s, nullptr, 0, kName, 0) == 0 && addInt(s, s->preparedHandle, 0, wait) == 0 &&
                       addInt(s, 0, 1, wait) == 0 && FinishCursorOpen(s, wait) == 0
                   ? 0
                   : -1;
  return rc == -1 ? -1 : addMarkerValues(s, markers);
}

}  // namespace

unsigned CursorOpenBuildsForTesting() { return openBuilds.load(); }

bool PreparedAsCursor(const StatementRecord* s) {
  return (s->execFlags & kExecCursorPrepared) && (s->stateBits & 0x40000) && s->preparedHandle != 0 &&
         tds70(s->connection);
}

int16_t OpenCursor(StatementRecord* s, const uint16_t* text, int length) {
  if (!CheckCursorOn(s, text, length)) return 1;
  const int markers = CountMarkers(text, length, nullptr);
  // Values written into the text as literals (4.2, data at execution)
  // take the statement off the cursor.
  if (markers > 0 && !UsesParamRpc(s, static_cast<unsigned>(markers), 1)) return 1;
  if (CheckCursorOptions(s) != 0) return -1;
  const uint16_t wait = queryTimeout(s);
  int16_t rc;
  if (PreparedAsCursor(s)) {
    rc = executePrepared(s, static_cast<unsigned>(markers), wait);
  } else if (markers > 0) {
    rc = openWithParams(s, text, length, static_cast<unsigned>(markers), wait);
  } else {
    rc = WriteRPCHeader(s, nullptr, 0, kCursorOpenName, 0) == 0 && addInt(s, 0, 1, wait) == 0 &&
                 addText(s, text, length, wait) == 0 && FinishCursorOpen(s, wait) == 0
             ? 0
             : -1;
  }
  if (rc == -1) {
    s->requestUsed = 0;
    s->stateBits &= ~kStCursorRequested;
    return -1;
  }
  return 0;
}

int16_t QueueCursorPrepare(StatementRecord* s, const uint16_t* definitions, int definitionUnits,
                           const uint16_t* statement, int statementUnits, uint16_t wait) {
  static const uint16_t kName[] = {'s', 'p', '_', 'c', 'u', 'r', 's', 'o', 'r', 'p',
                                   'r', 'e', 'p', 'a', 'r', 'e', 0};
  const int32_t definitionBytes = 2 * definitionUnits, statementBytes = 2 * statementUnits;
  const int32_t one = 1;
  unsigned type = 0;
  if (WriteRPCHeader(s, nullptr, 0, kName, 0) != 0 ||
      AddProcParam(s, nullptr, nullptr, 0x26, nullptr, -1, 4, 1, wait) != 0 ||
      AddProcParam(s, nullptr, nullptr, 0x63, definitions, definitionBytes, definitionBytes, 0, wait) != 0 ||
      AddProcParam(s, nullptr, nullptr, 0x63, statement, statementBytes, statementBytes, 0, wait) != 0 ||
      AddProcParam(s, nullptr, nullptr, 0x38, &one, 4, 4, 0, wait) != 0 ||
      addCursorOptions(s, definitionUnits > 0, &type, wait) != 0)
    return -1;
  // The handle is a cursor procedure's: it is executed and unprepared as one.
  s->execFlags |= kExecCursorPrepared;
  s->stateBits &= ~kStCursorRequested;
  return 0;
}

int16_t FinishCursorOpen(StatementRecord* s, uint16_t wait, const uint16_t* definitions, int definitionUnits) {
  unsigned type = 0;
  const int32_t definitionBytes = 2 * definitionUnits;
  if (addCursorOptions(s, definitions != nullptr, &type, wait) != 0 ||
      addInt(s, static_cast<int32_t>(s->rowsetSizeInUse), 1, wait) != 0 ||
      (definitions &&
       AddProcParam(s, nullptr, nullptr, 0x63, definitions, definitionBytes, definitionBytes, 0, wait) != 0))
    return -1;
  openQueued(s, type);
  return 0;
}

void BeginCursorOpenReply(StatementRecord* s) {
  s->stateBits = (s->stateBits | kStCursorRequested) & ~(kStTextPointerSettings | kStRanWithoutCursor);
  s->cursorHandle = 0;
  s->cursorReturn = 0;
  s->cursorOut[0] = s->cursorOut[1] = s->cursorOut[2] = 0;
  s->cursorOutputIndex = 1;
  s->rowsKnown = 0;
  s->rowsFetched = 0;
  s->cursorRowCount = -1;
}

bool CursorReturnStatus(StatementRecord* s, int32_t value) {
  if (s->cursorOutputIndex == 0) return false;
  s->cursorReturn = value;
  return true;
}

bool CursorReturnValue(StatementRecord* s, const unsigned char* p, uint32_t length) {
  if (s->cursorOutputIndex == 0) return false;
  if (s->cursorOutputIndex >= 5) return true;
  // Name, status, user type, flags, then the integer's type and value.
  if (!p || length < 1) return true;
  uint32_t at = 1 + (tds70(s->connection) ? 2u : 1u) * p[0] + 1 + 2 + 2;
  if (at >= length) return true;
  const uint8_t type = p[at++];
  int32_t value = 0;
  if (type == 0x26) {
    if (at + 2 > length) return true;
    const uint8_t n = p[at + 1];
    at += 2;
    if (n == 4 && at + 4 <= length) value = static_cast<int32_t>(ReadUInt32LE(p + at));
  } else if (type == 0x38) {
    if (at + 4 <= length) value = static_cast<int32_t>(ReadUInt32LE(p + at));
  } else {
    return true;  // not a cursor output
  }
  const uint8_t slot = s->cursorOutputIndex++;
  if (slot == 1)
    s->cursorHandle = value;
  else
    s->cursorOut[slot - 2] = value;
  if (slot == 4 && (s->stateBits & kStCursorRequested)) {
    // The open is complete: the server's type, concurrency and row count.
    s->stateBits &= ~(kStCursorRequested | kStRanWithoutCursor);
    if (s->cursorHandle != 0) {
      s->stateBits |= kStCursorIsOpen;
      const uint32_t scroll = static_cast<uint32_t>(s->cursorOut[0]);
      s->cursorType = (scroll & 0x1) ? SQL_CURSOR_KEYSET_DRIVEN : (scroll & 0x2) ? SQL_CURSOR_DYNAMIC
                      : (scroll & 0x8) ? SQL_CURSOR_STATIC : (scroll & 0x10) ? 8u
                      : (scroll & 0x4) ? SQL_CURSOR_FORWARD_ONLY : s->cursorType;
      const uint32_t cc = static_cast<uint32_t>(s->cursorOut[1]) & 0xF;
      s->concurrency = cc == 1 ? SQL_CONCUR_READ_ONLY : cc == 2 ? SQL_CONCUR_LOCK : cc == 4 ? SQL_CONCUR_ROWVER
                       : cc == 8 ? SQL_CONCUR_VALUES : s->concurrency;
      s->cursorRowCount = s->cursorOut[2];
    }
  }
  return true;
}

namespace {

// The answer of a sent cursor request, read to its first stop.
int16_t readAnswer(StatementRecord* s) {
  Synchronous sync(s);
  int16_t rc = ProcessTDSStream(s, kStreamNewResponse, queryTimeout(s));
  if (IsConnectionNotBusyWithMe(s)) s->execFlags &= ~0x200u;
  s->connection->netFlags &= ~0x3u;
  return rc;
}

// A pending call of the same function goes on: a cancel or the query
// timeout ends it; while the server has not answered it stays pending.
int16_t resumeRpc(StatementRecord* s) {
  ConnectionRecord* c = s->connection;
  if (s->stateBits & kStCancelRequested) {
    Cancel(s);
    s->head.diagFlags &= ~kDiagKeep;
    FreeErrors(s);
    PostSQLError(s, kMsgCancelRequested);
    c->netFlags &= ~0x3u;
    return -1;
  }
  const uint64_t timeout = option(s, SQL_ATTR_QUERY_TIMEOUT);
  if (timeout && static_cast<uint64_t>(MonotonicMs()) - s->asyncStart > timeout * 1000u) {
    Cancel(s);
    PostSQLError(s, TimeoutMessage(s));
    c->netFlags &= ~0x3u;
    return -1;
  }
  uint32_t available = 0;
  if (SQLServerDataAvailable(s, &available) == -1) return -1;
  if (!available) return 2;
  // Once the answer comes it is read whole, so that no call stops inside
  // a row.
  s->stateBits &= ~kAsyncRunning;
  return readAnswer(s);
}

}  // namespace

bool ResumesAsyncCall(const StatementRecord* s, uint8_t code) {
  return code != kFnInternal && (s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction == code;
}

int16_t ExecRPCImmediate(StatementRecord* s, uint8_t code) {
  ConnectionRecord* c = s->connection;
  if (ResumesAsyncCall(s, code)) return resumeRpc(s);
  const uint16_t wait = queryTimeout(s);
  // The session settings the attributes ask for go before the request;
  // refused, they fail the call and the request stays unsent.
  if (s != c->connectionStatement && CheckOptions(s, nullptr, 0, 1) == -1) {
    s->requestUsed = 0;
    return -1;
  }
  if (s->cursorOutputIndex != 1) s->cursorOutputIndex = 2;
  int16_t rc = sendpacket(c, s, 1, wait);
  if (rc != 0) return -1;
  s->currentParam = 1;
  s->execFlags |= 0x200;
  if (code != kFnInternal && IsAsyncOn(s)) {
    uint32_t available = 0;
    if (SQLServerDataAvailable(s, &available) == -1) return -1;
    if (!available) {
      MarkAsyncPending(s, code);
      c->netFlags &= ~0xFu;
      return 2;
    }
  }
  return readAnswer(s);
}

int16_t CloseCursor(StatementRecord* s) {
  // A positioned operation waiting for data at execution leaves its
  // half-built call behind the close.
  if ((s->stateBits & 0x100) && FlushStmt(s) != 0) return -1;
  if (s->cursorHandle == 0) {
    s->stateBits &= ~(kStCursorRequested | kStCursorIsOpen);
    s->cursorOutputIndex = 0;
    s->resultKind = 0;
    return 0;
  }
  ConnectionRecord* c = s->connection;
  discardRest(s);
  const uint16_t wait = queryTimeout(s);
  int16_t rc = -1;
  if (WriteRPCHeader(s, nullptr, 0, kCursorCloseName, 0) == 0 && addInt(s, s->cursorHandle, 0, wait) == 0)
    rc = ExecRPCImmediate(s, kFnInternal);
  else
    s->requestUsed = 0;
  if (rc == -1) {
    if (hasServerMessage(s, kServerCursorGone)) {
      // The server had dropped the cursor already.
      FreeErrors(s);
      rc = 0;
    } else if (c->attributes[kSlotConnectionDead] == 0) {
      return -1;
    }
  }
  if (!IsConnectionNotBusyWithMe(s)) FlushInputStream(s);
  s->cursorHandle = 0;
  s->cursorOutputIndex = 0;
  s->stateBits &= ~(kStCursorRequested | kStCursorIsOpen | kStTextPointerSettings);
  s->resultKind = 0;
  s->rowsFetched = 0;
  return rc == -1 ? -1 : 0;
}

bool RunsOnServerCursor(const StatementRecord* owner) {
  return owner && (owner->cursorHandle != 0 || (owner->stateBits & (kStCursorRequested | kStCursorIsOpen))) &&
         !(owner->stateBits & kStRanWithoutCursor);
}

int GetRowInfo(StatementRecord* s, uint32_t* rowNumber, int32_t* rowCount) {
  const unsigned type = s->cursorType;
  if (!(s->stateBits & kStCursorIsOpen) || forwardOnly(type) || type == SQL_CURSOR_DYNAMIC) {
    if (s->resultKind != 1 && !(s->stateBits & kStCursorIsOpen))
      return fail(s, s->resultKind == 0 ? uint16_t{kMsgSequenceError} : uint16_t{kMsgNoRowsFetched});
    *rowNumber = s->resultRowsRead;
    *rowCount = -1;
    return 0;
  }
  const uint16_t wait = queryTimeout(s);
  const int32_t keptCount = s->rowCount;
  if (WriteRPCHeader(s, nullptr, 0, kCursorFetchName, 0) != 0 || addInt(s, s->cursorHandle, 0, wait) != 0 ||
      addInt(s, kFetchInfo, 0, wait) != 0 || addInt(s, 0, 1, wait) != 0 || addInt(s, 0, 1, wait) != 0) {
    s->requestUsed = 0;
    return -1;
  }
  s->cursorOutputIndex = 2;
  int16_t rc = ExecRPCImmediate(s, kFnInternal);
  s->rowCount = keptCount;
  s->stateBits |= kRowCountKnown;
  s->resultKind = 1;
  if (rc == -1) return -1;
  *rowNumber = static_cast<uint32_t>(s->currentRow + s->cursorOut[0] - 1);
  *rowCount = s->cursorReturn == 1 || s->cursorOut[1] < 0 ? -1 : s->cursorOut[1];
  return 0;
}

int16_t FetchRows(StatementRecord* s, uint32_t startRow, SQLULEN* rowsFetched, SQLUSMALLINT* status, int drainRest,
                  uint8_t code) {
  ConnectionRecord* c = s->connection;
  if (code != kFnSetPos && code != kFnBulkOperations) s->stateBits &= ~(kStFromExtendedFetch | kStFromFetchScroll);
  if (code == kFnExtendedFetch) s->stateBits |= kStFromExtendedFetch;
  if (code == kFnFetchScroll) s->stateBits |= kStFromFetchScroll;
  const bool cursor = (s->stateBits & kStCursorIsOpen) && !(s->stateBits & kStRanWithoutCursor);
  const bool fromFetchScroll = s->stateBits & kStFromFetchScroll;
  const uint16_t wait = waitOf(s);
  uint32_t rows = startRow ? 1 : (code == kFnFetch && odbc2(c)) ? 1 : s->rowsetSizeInUse;
  if (rows == 0) rows = 1;
  const uint32_t first = startRow ? startRow - 1 : 0;
  if (!startRow) s->rowsFetched = 0;
  int16_t result = 0;
  bool anyError = false, rowInfo = false, ended = false, restNoRow = false;
  uint32_t filled = 0;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint32_t index = first + i;
    if (restNoRow || ended) {
      if (status) status[index] = SQL_ROW_NOROW;
      continue;
    }
    int16_t rc = FetchNextRow(s, wait);
    if (rc == 2) return 2;
    if (rc == -1) {
      PostSQLErrorEx(s, kMsgProtocolError, static_cast<int32_t>(index + 1), -1);
      anyError = true;
      if (status) status[index] = SQL_ROW_ERROR;
      ended = true;
      continue;
    }
    if (rc == 100) {
      ended = true;
      if (status) status[index] = SQL_ROW_NOROW;
      continue;
    }
    s->fetchRowIndex = static_cast<int32_t>(index);
    const int32_t rowNumber = static_cast<int32_t>(index + 1);
    const bool postedBefore = rowPosted(s, rowNumber);
    rc = (s->stateBits & kStRetrievalOff) ? 0 : FillBoundColumns(s, wait, true);
    if (rc == 2) return 2;
    uint16_t rowStatus = SQL_ROW_SUCCESS;
    const bool warned = rc == 1 || (!postedBefore && rowPosted(s, rowNumber));
    if (code == kFnExtendedFetch && !postedBefore && rowPosted(s, rowNumber)) markRowDiagnostics(s, rowNumber);
    if (cursor && rc != -1) {
      uint16_t wire = 1;
      int16_t r2 = readRowStatus(s, wait, &wire);
      if (r2 == 2) return 2;
      if (r2 == -1) rc = -1;
      rowStatus = MapRowStatus(wire, warned, fromFetchScroll, &restNoRow);
      if (restNoRow) {
        if (status) status[index] = SQL_ROW_NOROW;
        continue;
      }
    } else if (rc == -1) {
      rowStatus = SQL_ROW_ERROR;
    } else if (s->nextColumn != 0 && !(s->stateBits & kStRetrievalOff)) {
      // The unbound rest of a plain row stays for SQLGetData unless the
      // rowset has more rows to come.
      if (rows > 1 && i + 1 < rows) {
        int16_t r2 = FlushColData(s, 0, wait);
        if (r2 == 2) return 2;
        if (r2 == 0) r2 = FinishRowColumns(s, wait);
        if (r2 == -1) rc = -1;
      }
    } else if (s->nextColumn != 0 && rows > 1 && i + 1 < rows) {
      int16_t r2 = FlushColData(s, 0, wait);
      if (r2 == 0) r2 = FinishRowColumns(s, wait);
      if (r2 == -1) rc = -1;
    }
    if (rc == -1) rowStatus = SQL_ROW_ERROR;
    if (!cursor && warned && rowStatus == SQL_ROW_SUCCESS)
      rowStatus = fromFetchScroll ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_ERROR;
    if (rowStatus == SQL_ROW_ERROR) anyError = true;
    if (warned || rc == -1) rowInfo = true;
    if (status) status[index] = rowStatus;
    ++filled;
    ++s->rowsFetched;
    s->stateBits = (s->stateBits | kStRowPositioned) & ~(kStColumnDone | kStRowReread | kStColumnUnread);
    if (rc == -1 && !status && code != kFnExtendedFetch) {
      result = -1;
      break;
    }
  }
  if (drainRest && !IsConnectionNotBusyWithMe(s)) {
    if (s->nextColumn != 0) FlushColData(s, 0, wait);
    if (c->netFlags & kNetInRow) FinishRowColumns(s, wait);
  }
  if (rowsFetched) *rowsFetched = s->rowsFetched;
  if (result == -1) return -1;
  if (filled == 0) return anyError ? -1 : 100;
  if (bookmarkBound(s) && bookmarks(s) != SQL_UB_OFF && code != kFnBulkOperations && cursor &&
      (s->cursorType == SQL_CURSOR_KEYSET_DRIVEN || s->cursorType == SQL_CURSOR_STATIC)) {
    if (giveBookmarks(s, startRow, status) != 0) return -1;
  }
  if (anyError && rows == 1 && !status && code != kFnExtendedFetch) return -1;
  if (rowInfo || anyError || (c->netFlags & kNetInfoPosted)) return 1;
  return 0;
}

namespace {

// One sp_cursorfetch exchange for the orientation (two calls in one
// request for an absolute position on a dynamic cursor), then the rows.
int16_t extendedFetch(StatementRecord* s, int orientation, SQLLEN offset, SQLULEN* rowsFetched,
                      SQLUSMALLINT* status, uint8_t code) {
  const uint16_t wait = queryTimeout(s);
  int16_t rc = 0;
  if (!ResumesAsyncCall(s, code)) {
    if (s->cursorHandle == 0) return 100;
    discardRest(s);
    s->rowsetSizeInUse = code == kFnExtendedFetch ? rowsetSize(s) : rowArraySize(s);
    const int32_t rows = (code == kFnFetch && odbc2(s->connection)) ? 1 : static_cast<int32_t>(s->rowsetSizeInUse);
    // The server numbers rows in 32 bits: a position beyond them lies past
    // either end of any cursor, and is sent as the farthest one.
    const int32_t row = offset > INT32_MAX ? INT32_MAX : offset < INT32_MIN ? INT32_MIN : static_cast<int32_t>(offset);
    if (orientation == SQL_FETCH_ABSOLUTE && s->cursorType == SQL_CURSOR_DYNAMIC && offset != 1) {
      const int32_t edge = offset >= 0 ? static_cast<int32_t>(FetchType(SQL_FETCH_FIRST))
                                       : static_cast<int32_t>(FetchType(SQL_FETCH_LAST));
      rc = queueFetch(s, edge, 0, 0, wait);
      if (rc == 0) rc = addBatchSeparator(s, wait);
      if (rc == 0) rc = queueFetch(s, kFetchRelative, row, rows, wait);
    } else {
      int32_t type = orientation == SQL_FETCH_ABSOLUTE && offset == 1
                         ? static_cast<int32_t>(FetchType(SQL_FETCH_FIRST))
                         : static_cast<int32_t>(FetchType(orientation));
      rc = queueFetch(s, type, row, rows, wait);
    }
    if (rc != 0) {
      s->requestUsed = 0;
      return -1;
    }
    s->positionedOperation = 1;
  }
  rc = ExecRPCImmediate(s, code);
  if (rc == 2) {
    s->stateBits |= kStFetchRunning;
    s->fetchRowIndex = 0;
    s->rowsFetched = 0;
    return 2;
  }
  s->stateBits &= ~kStFetchRunning;
  if (s->cursorReturn == kReturnCursorClosed) s->cursorHandle = 0;
  if (rc == -1) return -1;
  // The rowset is read whole once the answer has come.
  Synchronous sync(s);
  forgetRowset(s);
  rc = advanceToRow(s, wait);
  if (rc == 2 || rc == -1) return rc;
  s->resultKind = 1;
  int16_t fetched = FetchRows(s, 0, rowsFetched, status, 1, code);
  if (s->cursorReturn == kReturnCursorClosed) s->cursorHandle = 0;
  if (fetched == 0 || fetched == 1 || fetched == 100) {
    if (s->cursorReturn == kReturnStillCounting && orientation != SQL_FETCH_LAST) {
      PostSQLError(s, kMsgStillCounting);
      if (fetched == 0) fetched = 1;
    }
    s->currentRow = 1;
  }
  return fetched;
}

}  // namespace

namespace {

bool textColumn(const ColumnRecord* r) {
  return r && (r->serverType == 0x22 || r->serverType == 0x23 || r->serverType == 0x63);
}

bool columnBound(StatementRecord* s, unsigned n) {
  return s->ard && n <= RecordCount(s->ard) && ADRecordAt(s->ard, n)->dataPointer != nullptr;
}

// Unbound text and image columns come as text pointers, so that their
// values cross the network only when SQLGetData asks; bound ones as data.
// Set on the first fetch after the open, and again after a binding of a
// text column or a re-read changed them.
int16_t textPointerSettings(StatementRecord* s) {
  if (s->cursorHandle == 0 || ResumesAsyncCall(s, kFnFetch) || ResumesAsyncCall(s, kFnFetchScroll) ||
      ResumesAsyncCall(s, kFnExtendedFetch))
    return 0;
  if (s->stateBits & kStTextPointerSettings) return 0;
  const unsigned count = s->visibleColumns;
  for (unsigned n = 1; n <= count; ++n) {
    ColumnRecord* r = ColumnAt(s, n);
    if (!textColumn(r)) continue;
    const bool pointer = !columnBound(s, n);
    if (SetTxtPtrFlag(s, n, pointer) != 0) {
      s->requestUsed = 0;
      return -1;
    }
    r->formatFlags = static_cast<uint16_t>(pointer ? r->formatFlags | kColTextPointer : r->formatFlags & ~kColTextPointer);
  }
  s->stateBits |= kStTextPointerSettings;
  return 0;
}

// The response of the statement still on the connection (a re-read row
// or the tail of a fetch's answer) is read to its end; no row is
// positioned then. 0 or -1.
int16_t dropReread(StatementRecord* s) {
  int16_t rc = 0;
  if (!IsConnectionNotBusyWithMe(s)) {
    CriticalSectionEnter(&s->connection->stateLock);
    rc = FlushInputStream(s);
    CriticalSectionLeave(&s->connection->stateLock);
  }
  s->stateBits &= ~(kStRowPositioned | kStRowReread | kStColumnDone | kStColumnUnread);
  s->nextColumn = 0;
  s->colBytesLeft = s->colPadLeft = s->colBytesGiven = 0;
  s->connection->colNumber = 0;
  return rc == -1 ? -1 : 0;
}

}  // namespace

int16_t SetTxtPtrFlag(StatementRecord* s, unsigned column, int pointerOnly) {
  const uint16_t wait = queryTimeout(s);
  if (s->requestUsed == 0 && CheckOptions(s, nullptr, 0, 1) == -1) return -1;
  if (WriteRPCHeader(s, nullptr, 0, kCursorOptionName, 0) != 0 || addInt(s, s->cursorHandle, 0, wait) != 0 ||
      addInt(s, pointerOnly ? 1 : 3, 0, wait) != 0 || addInt(s, static_cast<int32_t>(column), 0, wait) != 0 ||
      addBatchSeparator(s, wait) != 0)
    return -1;
  return 0;
}

int16_t RereadRowForGetData(StatementRecord* s, unsigned column) {
  ConnectionRecord* c = s->connection;
  if (dropReread(s) == -1) return -1;
  ColumnRecord* r = ColumnAt(s, column);
  if (r && (r->formatFlags & kColTextPointer)) {
    if (SetTxtPtrFlag(s, column, 0) != 0) {
      s->requestUsed = 0;
      return -1;
    }
    // The next fetch sets the pointers again.
    s->stateBits &= ~kStTextPointerSettings;
    r->formatFlags = static_cast<uint16_t>(r->formatFlags & ~kColTextPointer);
  }
  const uint16_t row = s->currentRow ? s->currentRow : 1;
  // The refreshed row is read in place, whatever the statement's mode.
  Synchronous sync(s);
  s->positionedOperation = SQL_REFRESH;
  int16_t rc = SetPos(s, row, SQL_REFRESH, 0, kFnInternal);
  if (rc == -1) return -1;
  rc = advanceToRow(s, queryTimeout(s));
  if (rc == -1) return -1;
  if (!(c->netFlags & kNetInRow)) {
    // The row is gone from the cursor.
    PostSQLErrorEx(s, kMsgCursorPosition, row, static_cast<int32_t>(column));
    return -1;
  }
  s->stateBits = (s->stateBits | kStRowPositioned | kStRowReread) & ~(kStColumnDone | kStColumnUnread);
  s->nextColumn = 1;
  s->currentRow = row;
  s->colBytesLeft = s->colPadLeft = s->colBytesGiven = 0;
  c->colNumber = 0;
  return 0;
}

short FetchScroll(StatementRecord* s, int orientation, SQLULEN* rowsFetched, SQLUSMALLINT* status, SQLLEN offset,
                  uint8_t code) {
  if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction != code) return toSql(fail(s, kMsgSequenceError));
  if (s->resultKind != 1 && !serverCursor(s)) {
    return toSql(fail(s, s->columnsDescribed && s->describedColumns ? uint16_t{kMsgNoRowsFetched} : uint16_t{kMsgSequenceError}));
  }
  if (orientation < SQL_FETCH_NEXT || orientation > SQL_FETCH_BOOKMARK || orientation == 7)
    return toSql(fail(s, kMsgFetchType));
  const unsigned type = effectiveType(s);
  const bool cursor = serverCursor(s);
  if ((orientation != SQL_FETCH_NEXT && (forwardOnly(type) || !cursor)) ||
      (orientation == SQL_FETCH_BOOKMARK && bookmarks(s) == SQL_UB_OFF))
    return toSql(fail(s, kMsgFetchType));
  if (bookmarkBound(s) && (bookmarks(s) == SQL_UB_OFF || forwardOnly(type)))
    return toSql(fail(s, kMsgBadDescriptorIndex));
  if (orientation == SQL_FETCH_BOOKMARK) {
    if (type == SQL_CURSOR_DYNAMIC) return toSql(fail(s, kMsgNotOffered));
    if (code != kFnFetchScroll && (offset < 1 || static_cast<SQLULEN>(offset) > s->rowsKnown))
      return toSql(fail(s, kMsgBadBookmark));
  }
  int16_t rc;
  if (!cursor) {
    if (!option(s, SQL_ATTR_RETRIEVE_DATA)) s->stateBits |= kStRetrievalOff;
    if (rowsFetched) *rowsFetched = 0;
    s->rowsetSizeInUse = code == kFnExtendedFetch ? rowsetSize(s) : code == kFnFetch ? 1 : rowArraySize(s);
    rc = FetchRows(s, 0, rowsFetched, status, 0, code);
    s->stateBits &= ~kStRetrievalOff;
    return toSql(rc);
  }
  if (textPointerSettings(s) != 0) return SQL_ERROR;
  if (!option(s, SQL_ATTR_RETRIEVE_DATA)) s->stateBits |= kStRetrievalOff;
  rc = extendedFetch(s, orientation, offset, rowsFetched, status, code);
  s->stateBits &= ~kStRetrievalOff;
  if (rc == 0 || rc == 1) {
    if (s->cursorRowCount >= 0) s->rowCount = s->cursorRowCount;
    s->stateBits |= kRowCountKnown;
  }
  return toSql(rc);
}

short CursorFetch(StatementRecord* s) {
  SQLULEN fetched = 0;
  short rc = FetchScroll(s, SQL_FETCH_NEXT, &fetched, s->ird.arrayStatusPointer, 0, kFnFetch);
  if (rc != SQL_STILL_EXECUTING && rc != SQL_ERROR && s->ird.rowsProcessedPointer)
    *s->ird.rowsProcessedPointer = fetched;
  return rc;
}

short SQLFetchScroll(SQLHSTMT handle, SQLSMALLINT orientation, SQLLEN offset) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  try {
    if (orientation == SQL_FETCH_BOOKMARK && effectiveType(s) != SQL_CURSOR_DYNAMIC) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(option(s, SQL_ATTR_FETCH_BOOKMARK_PTR));
      if (!p) return toSql(fail(s, kMsgBadBookmark));
      const uint32_t bookmark = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
      if (bookmark < 1 || bookmark > s->rowsKnown) return toSql(fail(s, kMsgBadBookmark));
      offset += static_cast<SQLLEN>(bookmark);
      if (offset < 0) offset = 0;
    }
    SQLULEN fetched = 0;
    short rc = FetchScroll(s, orientation, &fetched, s->ird.arrayStatusPointer, offset, kFnFetchScroll);
    if (rc != SQL_STILL_EXECUTING && rc != SQL_ERROR && s->ird.rowsProcessedPointer)
      *s->ird.rowsProcessedPointer = rc == SQL_NO_DATA ? 0 : fetched;
    return rc;
  } catch (...) {
    return toSql(fail(s, kMsgOutOfMemory));
  }
}

short SQLExtendedFetch(SQLHSTMT handle, SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                       SQLUSMALLINT* rowStatus) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if (s->asyncFunction != kFnExtendedFetch) s->extFetchStatus = rowStatus;
  SQLULEN fetched = 0;
  short rc = FetchScroll(s, orientation, &fetched, s->extFetchStatus, offset, kFnExtendedFetch);
  if (rowCount && rc != SQL_STILL_EXECUTING && rc != SQL_ERROR) *rowCount = rc == SQL_NO_DATA ? 0 : fetched;
  return rc;
}

namespace {

SQLUSMALLINT* positionStatus(StatementRecord* s) {
  return (s->stateBits & kStFromExtendedFetch) ? s->extFetchStatus : s->ird.arrayStatusPointer;
}

// Whether the row is to be skipped in a whole-rowset operation.
bool skipRow(StatementRecord* s, unsigned row, unsigned operation, SQLUSMALLINT* status) {
  if (operation != SQL_ADD && status &&
      (status[row - 1] == SQL_ROW_DELETED || status[row - 1] == SQL_ROW_ERROR))
    return true;
  // The row-operation array is the ARD's (the attribute and the
  // descriptor field both set it).
  const SQLUSMALLINT* ops = s->ard ? s->ard->arrayStatusPointer : nullptr;
  return ops && ops[row - 1] == SQL_ROW_IGNORE;
}

int16_t rowValues(StatementRecord* s, unsigned row, uint16_t wait) {
  DescriptorRecord* ard = s->ard;
  const unsigned count = RecordCount(ard);
  const unsigned visible = s->visibleColumns;
  const SQLLEN offset = ard->bindOffsetPointer ? *ard->bindOffsetPointer : 0;
  const SQLULEN index = row ? row - 1 : 0;
  std::vector<ParamValue> values;
  std::vector<unsigned> columns;
  for (unsigned n = 1; n <= count && n <= visible; ++n) {
    ADRecord* r = ADRecordAt(ard, n);
    if (!r->type) continue;
    if (!r->dataPointer) {
      PostSQLErrorEx(s, kMsgBadValueLength, static_cast<int32_t>(row), static_cast<int32_t>(n));
      return -1;
    }
    const ColumnRecord* col = IrdColumn(s, n);
    if (!col) continue;
    int fixed = FixedCTypeSize(r->type);
    const SQLLEN dataStride = ard->bindType ? static_cast<SQLLEN>(ard->bindType) : fixed ? fixed : r->octetLength;
    const SQLLEN lengthStride = ard->bindType ? static_cast<SQLLEN>(ard->bindType) : static_cast<SQLLEN>(sizeof(SQLLEN));
    const SQLLEN at = offset + static_cast<SQLLEN>(index) * dataStride;
    const SQLLEN lengthAt = offset + static_cast<SQLLEN>(index) * lengthStride;
    const SQLLEN* lengthPointer =
        r->octetLengthPointer ? reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(r->octetLengthPointer) + lengthAt)
                              : nullptr;
    const SQLLEN* indicator =
        r->indicatorPointer ? reinterpret_cast<const SQLLEN*>(reinterpret_cast<const char*>(r->indicatorPointer) + lengthAt)
                            : nullptr;
    const SQLLEN length = indicator && *indicator == SQL_NULL_DATA ? SQL_NULL_DATA
                          : lengthPointer ? *lengthPointer : fixed ? fixed : SQL_NTS;
    if (length == SQL_COLUMN_IGNORE) continue;
    const bool noTable = s->columnInfo && s->columnInfo[n - 1].tableNumber == 0;
    if (noTable || get_bitfield16(col->columnFlags, 2, kFlagUpdatable) == 0) continue;
    const bool atExec = length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
    // A long value at execution needs its total ahead of its data.
    const bool longColumn =
        col->sqlType == SQL_LONGVARCHAR || col->sqlType == SQL_LONGVARBINARY || col->sqlType == SQL_WLONGVARCHAR;
    if ((length < 0 && length != SQL_NULL_DATA && length != SQL_NTS && !atExec) ||
        (length == SQL_DATA_AT_EXEC && longColumn)) {
      PostSQLErrorEx(s, kMsgBadValueLength, static_cast<int32_t>(row), static_cast<int32_t>(n));
      return -1;
    }
    ParamValue v;
    v.cType = r->type == SQL_C_DEFAULT ? static_cast<int16_t>(DefaultCType(col->sqlType)) : r->type;
    v.sqlType = col->sqlType;
    v.columnSize = col->columnSize;
    v.decimalDigits = static_cast<int16_t>(col->scale);
    v.data = static_cast<const char*>(r->dataPointer) + at;
    v.length = length;
    v.indicator = nullptr;
    v.parameterNumber = static_cast<int16_t>(n);
    values.push_back(v);
    columns.push_back(n);
  }
  if (values.empty()) return 1;
  if (KeepCallParams(s, values.data(), static_cast<unsigned>(values.size())) != 0) return -1;
  const unsigned table = s->columnInfo ? s->columnInfo[columns[0] - 1].tableNumber : 1;
  const uint16_t* tableName = table > 1 && s->tableNames && table <= s->tableNameCount
                                  ? s->tableNames + static_cast<size_t>(table - 1) * kTableNameUnits
                                  : nullptr;
  static const uint16_t kEmpty[] = {0};
  if (addTableName(s, tableName ? tableName : kEmpty, tableName ? static_cast<int>(unistrlen(tableName)) : 0, wait) != 0)
    return -1;
  for (size_t i = 0; i < values.size(); ++i) {
    // The rest of the call waits for the value given at execution.
    if (values[i].length == SQL_DATA_AT_EXEC || values[i].length <= SQL_LEN_DATA_AT_EXEC_OFFSET)
      return KeepRowsetDataAtExec(s, values.data(), static_cast<unsigned>(values.size()), static_cast<unsigned>(i),
                                  row);
    uint16_t name[130];
    PositionedValueName(s, columns[i], name);
    int rc = ProcessParam(s, static_cast<unsigned>(i + 1), nullptr, name);
    if (rc == -1) return -1;
  }
  return 0;
}

// The values of a positioned update or insert of a rowset row (1-based):
// the table, then each bound, updatable column as a parameter named after
// it. 1 when no column has a value, 0, 99 when a value is given at
// execution (the call is written up to it), or -1 (posted).
int16_t addRowValues(StatementRecord* s, unsigned row, uint16_t wait) {
  try {
    return rowValues(s, row, wait);
  } catch (...) {
    return fail(s, kMsgOutOfMemory);
  }
}

int16_t buildSetPos(StatementRecord* s, unsigned row, unsigned operation, int batched);
int16_t exchangeSetPos(StatementRecord* s, unsigned row, unsigned operation, int batched, uint8_t code);

// The calls of the rowset's rows from first to paramSetCount, in one
// request; rows left out become placeholders. code: the calling function.
int16_t setPosRows(StatementRecord* s, uint32_t first, unsigned operation, SQLUSMALLINT* status, uint8_t code) {
  int16_t rc = 0, info = 0;
  for (uint32_t r = first; r <= s->paramSetCount && (rc == 0 || rc == 1); ++r) {
    s->currentParamSet = r;
    const bool skip = skipRow(s, r, operation, status);
    if (skip && status && operation != SQL_ADD && (status[r - 1] == SQL_ROW_DELETED || status[r - 1] == SQL_ROW_ERROR))
      PostSQLErrorEx(s, kMsgCursorPosition, static_cast<int32_t>(r), -1);
    rc = SetPos(s, r, operation | (skip ? 0x8000u : 0u), 1, code);
    if (rc == 1) info = 1;
  }
  if (rc == 0 && info) rc = 1;
  return rc;
}

// The end of a positioned operation: a single row's status from the count
// of its call. An operation waiting for data at execution, or for its
// answer, keeps its rows: the answer's row statuses go by them. afterData:
// the call was completed by SQLParamData, where an insert that changed
// nothing is no warning and the bookmark operations have statuses too.
int16_t endSetPos(StatementRecord* s, SQLSETPOSIROW row, unsigned operation, SQLUSMALLINT* status, int16_t rc,
                  bool afterData = false) {
  if (rc == kParamNeedData || rc == 2) return rc;
  if (row == 0 && operation > SQL_REFRESH) s->execFlags &= ~0x800u;
  const bool changes = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD ||
                       (afterData && (operation == SQL_UPDATE_BY_BOOKMARK || operation == SQL_DELETE_BY_BOOKMARK));
  if (rc == 0 || rc == 1) {
    if (operation != SQL_ADD) s->currentRow = static_cast<uint16_t>(row);
    if (row > 0 && status && changes) {
      if (s->rowCount == 0) {
        if (!(afterData && operation == SQL_ADD) && !hasServerMessage(s, kServerOptimisticFailure)) {
          PostSQLErrorEx(s, kMsgNoRowChanged, static_cast<int32_t>(row), -1);
          rc = 1;
        }
      } else {
        status[row - 1] = operation == SQL_ADD                                                   ? SQL_ROW_ADDED
                          : operation == SQL_DELETE || operation == SQL_DELETE_BY_BOOKMARK ? SQL_ROW_DELETED
                                                                                             : SQL_ROW_UPDATED;
      }
    }
  }
  s->currentParamSet = s->paramSetCount = 1;
  return rc;
}

}  // namespace

void PositionedValueName(StatementRecord* s, unsigned column, uint16_t name[130]) {
  const ColumnRecord* col = IrdColumn(s, column);
  name[0] = '@';
  name[1] = 0;
  if (col) unistrncpy(name + 1, col->columnName, 128);
  name[129] = 0;
}

int16_t SetPos(StatementRecord* s, unsigned row, unsigned operation, int batched, uint8_t functionCode) {
  // A pending call only goes on.
  if (ResumesAsyncCall(s, functionCode)) return exchangeSetPos(s, row, s->positionedOperation, batched, functionCode);
  const uint16_t wait = queryTimeout(s);
  if (batched && (s->execFlags & 0x800) && s->requestUsed > 0 && addBatchSeparator(s, wait) != 0) {
    s->requestUsed = 0;
    return -1;
  }
  const uint32_t callStart = s->requestUsed;
  int16_t info = 0;
  int16_t rc = buildSetPos(s, row, operation, batched);
  if (rc == kParamNeedData) {
    // Data at execution completes the call and sends the request.
    s->positionedOperation = static_cast<uint16_t>(operation & 0x7FFF);
    s->dataAtExec->operation = static_cast<uint16_t>(operation & 0x7FFF);
    s->dataAtExec->batched = static_cast<uint8_t>(batched);
    return rc;
  }
  if (rc == -1) {
    // Nothing half-built reaches the server. In a batch the row's call
    // becomes the placeholder and the other rows go on; alone the call
    // fails.
    if (!batched || operation >= 9) {
      s->requestUsed = 0;
      return -1;
    }
    s->requestUsed = callStart;
    if (buildSetPos(s, row, operation | 0x8000u, batched) != 0) {
      s->requestUsed = 0;
      return -1;
    }
    SQLUSMALLINT* status = (s->stateBits & kStFromExtendedFetch) ? s->extFetchStatus : s->ird.arrayStatusPointer;
    if (status && row > 0 && row <= s->rowsetSizeInUse) status[row - 1] = SQL_ROW_ERROR;
    info = 1;
  }
  s->positionedOperation = static_cast<uint16_t>(operation & 0x7FFF);
  if (batched && s->currentParamSet < s->paramSetCount) return info;  // the last row sends the batch
  rc = exchangeSetPos(s, row, operation & 0x7FFF, batched, functionCode);
  return rc == 0 && info ? 1 : rc;
}

namespace {

// The sp_cursor call of the row into the request (a skipped row, top bit
// of the operation set, as the placeholder). 0 or -1 (posted).
int16_t buildSetPos(StatementRecord* s, unsigned row, unsigned operation, int batched) {
  const uint16_t wait = queryTimeout(s);
  const bool skipped = operation & 0x8000;
  operation &= 0x7FFF;
  uint32_t opt = PositionOption(operation);
  if (operation >= 9) return fail(s, kMsgNotOffered);
  if (!batched && row != 0 &&
      (operation == SQL_REFRESH || operation == SQL_UPDATE || operation == SQL_DELETE))
    opt |= 0x20;
  int32_t rowArg = static_cast<int32_t>(row);
  if (!skipped && (operation == SQL_UPDATE_BY_BOOKMARK || operation == SQL_DELETE_BY_BOOKMARK)) {
    if (!rowBookmark(s, row, &rowArg)) return fail(s, kMsgBadDescriptorIndex);
  }
  const uint16_t flags = operation == SQL_REFRESH ? kNoMetadata : 0;
  if (WriteRPCHeader(s, nullptr, 0, kCursorName, flags) != 0 || addInt(s, s->cursorHandle, 0, wait) != 0) return -1;
  if (skipped) return addInt(s, 0x10000, 0, wait);
  if (addInt(s, static_cast<int32_t>(opt), 0, wait) != 0 || addInt(s, rowArg, 0, wait) != 0) return -1;
  int16_t withValues = 1;
  if (operation == SQL_UPDATE || operation == SQL_ADD || operation == SQL_UPDATE_BY_BOOKMARK) {
    withValues = addRowValues(s, row, wait);
    if (withValues == -1 || withValues == kParamNeedData) return withValues;
  }
  if (withValues == 1 && (operation == SQL_UPDATE || operation == SQL_UPDATE_BY_BOOKMARK))
    return fail(s, kMsgNoUpdatableValue);
  if (withValues == 1 && operation == SQL_ADD) return addDefaultValues(s, wait);
  return 0;
}

// The built request out and its answer read (a pending one resumed), the
// asynchronous call recorded under the calling function's code.
int16_t exchangeSetPos(StatementRecord* s, unsigned row, unsigned operation, int batched, uint8_t code) {
  if (operation != SQL_REFRESH) {
    s->rowCount = 0;
    s->stateBits |= kRowCountKnown;
  }
  // The answer's counts are the operation's, not a result set's.
  s->resultKind = 0;
  int16_t rc = ExecRPCImmediate(s, code);
  if (rc == 2) {
    if (operation == SQL_REFRESH) s->stateBits |= kStFetchRunning;
    s->resultKind = 1;
    return 2;
  }
  s->stateBits &= ~kStFetchRunning;
  if (s->cursorType == SQL_CURSOR_KEYSET_DRIVEN && rc != -1) {
    if (operation == SQL_UPDATE) s->cursorRowCount = -1;
    // The new row is the cursor's last: its number is its bookmark. An
    // insert that added nothing, or a count not known, gives none.
    if (operation == SQL_ADD && row != 0 && !batched && s->rowCount > 0 && s->cursorRowCount >= 0) {
      ++s->cursorRowCount;
      GiveNewRowBookmark(s, row, s->cursorRowCount);
    }
  }
  s->resultKind = 1;
  return rc;
}

}  // namespace

namespace {

// SQLSetPos, and SQLBulkOperations through it: code is the calling
// function's, under which an asynchronous call is recorded and resumed.
short setPosCall(StatementRecord* s, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType,
                 uint8_t code) {
  // A row's call waiting for data at execution is completed first.
  if (((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction != code) || (s->stateBits & 0x100))
    return toSql(fail(s, kMsgSequenceError));
  SQLUSMALLINT* status = positionStatus(s);
  const unsigned type = s->cursorType;
  // A pending call goes on where it stopped; its arguments were checked.
  const bool resumed = ResumesAsyncCall(s, code);
  if (!resumed) {
  if (!(s->stateBits & kStCursorIsOpen) || s->cursorHandle == 0 || (s->stateBits & kStRanWithoutCursor)) {
    return toSql(fail(s, s->resultKind == 1   ? uint16_t{kMsgCursorPosition}
                             : s->resultKind == 0 ? uint16_t{kMsgSequenceError}
                                                  : uint16_t{kMsgNoRowsFetched}));
  }
  if (forwardOnly(type)) return toSql(fail(s, type == 8 && operation == SQL_ADD ? uint16_t{kMsgNullPointer} : uint16_t{kMsgCursorPosition}));
  if (operation == SQL_POSITION && row == 0) return toSql(fail(s, kMsgCursorPosition));
  if (row > 0 && row <= s->rowsFetched && status &&
      (operation == SQL_REFRESH || operation == SQL_UPDATE || operation == SQL_DELETE) &&
      (status[row - 1] == SQL_ROW_DELETED || status[row - 1] == SQL_ROW_ERROR))
    return toSql(fail(s, kMsgCursorPosition));
  if ((operation > SQL_REFRESH && s->concurrency == SQL_CONCUR_READ_ONLY) ||
      (operation > SQL_ADD && (type == SQL_CURSOR_DYNAMIC || !bookmarkBound(s) || bookmarks(s) == SQL_UB_OFF)))
    return toSql(fail(s, kMsgReadOnlyCursor));
  if (operation != SQL_ADD) {
    if (row == 0 && s->rowsFetched == 0) return toSql(fail(s, kMsgNoRowsFetched));
    if (row > s->rowsFetched)
      return toSql(fail(s, row > s->rowsetSizeInUse ? uint16_t{kMsgRowOutOfRange} : uint16_t{kMsgCursorPosition}));
  }
  if (lockType != SQL_LOCK_NO_CHANGE || operation > 6 ||
      (operation > SQL_ADD && !tds70(s->connection)))
    return toSql(fail(s, kMsgNotOffered));
  // A row refresh SQLGetData left on the connection belongs to the old
  // row, and no request can go out behind it.
  if ((s->stateBits & kStRowReread) && dropReread(s) == -1) return SQL_ERROR;
  if (operation == SQL_POSITION && type == SQL_CURSOR_STATIC) {
    s->currentRow = static_cast<uint16_t>(row);
    return SQL_SUCCESS;
  }
  // New rows of a keyset cursor are numbered on from its row count: it is
  // asked for when their bookmarks are to be given.
  if (operation == SQL_ADD && type == SQL_CURSOR_KEYSET_DRIVEN && s->cursorRowCount < 0 && bookmarkBound(s) &&
      bookmarks(s) != SQL_UB_OFF) {
    uint32_t current = 0;
    int32_t count = -1;
    if (GetRowInfo(s, &current, &count) != 0) return SQL_ERROR;
    s->cursorRowCount = count;
  }
  }
  int16_t rc = 0;
  if (row == 0 && operation > SQL_REFRESH) {
    const uint32_t last = operation == SQL_ADD ? s->rowsetSizeInUse : s->rowsFetched;
    s->execFlags |= 0x800;
    bool anySkipped = false;
    for (uint32_t r = 1; r <= last; ++r) anySkipped = anySkipped || skipRow(s, r, operation, status);
    if (resumed) {
      rc = SetPos(s, 0, operation, 1, code);
    } else if (operation == SQL_DELETE && (s->connection->serverFlags & 0x18000) && !anySkipped) {
      // The server deletes the whole rowset in one call.
      s->currentParamSet = s->paramSetCount = 0;
      rc = SetPos(s, 0, operation, 0, code);
    } else {
      s->paramSetCount = last;
      rc = setPosRows(s, 1, operation, status, code);
    }
  } else {
    s->currentParamSet = s->paramSetCount = static_cast<uint32_t>(row);
    if (operation == SQL_REFRESH) s->fetchRowIndex = 0;
    // The refreshed rows fill the bound buffers: text columns bound since
    // the fetch must come as data.
    if (operation == SQL_REFRESH && !resumed && textPointerSettings(s) != 0)
      rc = -1;
    else
      rc = SetPos(s, static_cast<unsigned>(row), operation, 0, code);
    if (operation == SQL_REFRESH && (rc == 0 || rc == 1)) {
      forgetRowset(s);
      int16_t f = FetchRows(s, static_cast<uint32_t>(row), nullptr, status, 1, kFnSetPos);
      if (f == -1) rc = -1;
      if (row > 0 && status && status[row - 1] == SQL_ROW_DELETED) {
        PostSQLErrorEx(s, kMsgCursorPosition, static_cast<int32_t>(row), -1);
        rc = -1;
      }
    }
  }
  return toSql(endSetPos(s, row, operation, status, rc));
}

}  // namespace

short SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  return setPosCall(s, row, operation, lockType, kFnSetPos);
}

int16_t ContinuePositionedOperation(StatementRecord* s, unsigned row, unsigned operation, int batched,
                                    uint8_t functionCode) {
  SQLUSMALLINT* status = positionStatus(s);
  int16_t rc;
  if (ResumesAsyncCall(s, functionCode)) {
    // The request went out with the last value; its answer is read now.
    operation = s->positionedOperation;
    batched = (s->execFlags & 0x800) ? 1 : 0;
    row = s->currentParamSet;
    rc = exchangeSetPos(s, row, operation, batched, functionCode);
  } else if (!batched) {
    rc = exchangeSetPos(s, row, operation, 0, functionCode);
  } else if (s->currentParamSet >= s->paramSetCount) {
    rc = exchangeSetPos(s, s->currentParamSet, operation, 1, functionCode);
  } else {
    rc = setPosRows(s, s->currentParamSet + 1, operation, status, functionCode);
  }
  return endSetPos(s, batched ? 0 : row, operation, status, rc, true);
}

short SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT operation) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  if (operation == SQL_FETCH_BY_BOOKMARK) {
    StatementEntry entry(s);
    if ((s->stateBits & kAsyncRunning) == kAsyncRunning && s->asyncFunction != kFnBulkOperations)
      return toSql(fail(s, kMsgSequenceError));
    if (!(s->stateBits & kStCursorIsOpen) || s->cursorHandle == 0)
      return toSql(fail(s, s->resultKind == 1 ? kMsgCursorPosition : kMsgSequenceError));
    const unsigned type = s->cursorType;
    if (forwardOnly(type) || type == SQL_CURSOR_DYNAMIC || !bookmarkBound(s) || bookmarks(s) == SQL_UB_OFF)
      return toSql(fail(s, kMsgReadOnlyCursor));
    if (s->rowsFetched == 0) return toSql(fail(s, kMsgNoRowsFetched));
    const uint16_t wait = queryTimeout(s);
    SQLUSMALLINT* status = positionStatus(s);
    const uint32_t rows = s->rowsFetched;
    s->execFlags |= 0x800;
    s->positionedOperation = 7;
    s->paramSetCount = rows;
    int16_t rc = 0;
    // A pending call goes on without a second request.
    if (!ResumesAsyncCall(s, kFnBulkOperations)) {
      discardRest(s);
      if (textPointerSettings(s) != 0) rc = -1;
      for (uint32_t r = 1; r <= rows && rc == 0; ++r) {
        int32_t bookmark = 0;
        if (!rowBookmark(s, r, &bookmark)) rc = fail(s, kMsgBadDescriptorIndex);
        if (rc == 0 && r > 1) rc = addBatchSeparator(s, wait);
        if (rc == 0) rc = queueFetch(s, kFetchAbsolute, bookmark, 1, wait);
      }
      if (rc != 0) s->requestUsed = 0;
    }
    if (rc == 0) rc = ExecRPCImmediate(s, kFnBulkOperations);
    if (rc == 2) return SQL_STILL_EXECUTING;
    Synchronous sync(s);
    // The rows come as the rows of the cursor's result set.
    s->resultKind = 1;
    int16_t info = rc == 1 ? 1 : 0;
    for (uint32_t r = 1; r <= rows && (rc == 0 || rc == 1); ++r) {
      forgetRowset(s);
      if (advanceToRow(s, wait) == -1) rc = -1;
      int16_t f = FetchRows(s, r, nullptr, status, 1, kFnBulkOperations);
      if (f == 1) info = 1;
      if (f == -1) rc = -1;
      if (f == 100) break;
      if (r < rows && IsConnectionNotBusyWithMe(s)) break;
    }
    s->execFlags &= ~0x800u;
    s->rowsFetched = rows;
    s->currentParamSet = s->paramSetCount = 1;
    if (rc == -1) return SQL_ERROR;
    return info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  if (operation == SQL_ADD || operation == SQL_UPDATE_BY_BOOKMARK || operation == SQL_DELETE_BY_BOOKMARK) {
    StatementEntry entry(s);
    // A pending call keeps the rowset it started with.
    if (operation == SQL_ADD && (s->stateBits & kAsyncRunning) != kAsyncRunning) s->rowsetSizeInUse = rowArraySize(s);
    return setPosCall(s, 0, static_cast<SQLUSMALLINT>(operation), SQL_LOCK_NO_CHANGE, kFnBulkOperations);
  }
  StatementEntry entry(s);
  return toSql(fail(s, kMsgNotOffered));
}

short SQLSetScrollOptions(SQLHSTMT handle, SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSizeArg) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  const bool plain = keyset == SQL_SCROLL_FORWARD_ONLY && concurrency == SQL_CONCUR_READ_ONLY;
  if (keyset > 0 || keyset < SQL_SCROLL_STATIC || !((s->connection->serverFlags & 0x400) || plain))
    return toSql(fail(s, kMsgNotOffered));
  s->options[StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] = static_cast<SQLULEN>(-keyset);
  s->options[StatementOptionSlot(SQL_ATTR_CONCURRENCY)] = concurrency;
  s->options[StatementOptionSlot(SQL_ROWSET_SIZE)] = rowsetSizeArg;
  return SQL_SUCCESS;
}

namespace {

bool startsWith(const uint16_t* name, int n, const char* prefix) {
  const int k = static_cast<int>(strlen(prefix));
  if (n < k) return false;
  for (int i = 0; i < k; ++i)
    if (unictfrm_ToUpper(name[i]) != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

bool sameName(const uint16_t* a, const uint16_t* b, int n) {
  if (static_cast<int>(unistrlen(b)) != n) return false;
  for (int i = 0; i < n; ++i)
    if (unictfrm_ToUpper(a[i]) != unictfrm_ToUpper(b[i])) return false;
  return true;
}

// sp_cursoroption(handle, 2, name) to an open server cursor.
int16_t setCursorName(StatementRecord* s, const uint16_t* name, int n) {
  if (s->cursorHandle == 0) return 0;
  const uint16_t wait = queryTimeout(s);
  discardRest(s);
  if (WriteRPCHeader(s, nullptr, 0, kCursorOptionName, 0) != 0 || addInt(s, s->cursorHandle, 0, wait) != 0 ||
      addInt(s, 2, 0, wait) != 0 || addText(s, name, n, wait) != 0) {
    s->requestUsed = 0;
    return -1;
  }
  return ExecRPCImmediate(s, kFnInternal);
}

}  // namespace

short SQLSetCursorNameWide(SQLHSTMT handle, const uint16_t* name, SQLSMALLINT length) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if (!name) return toSql(fail(s, kMsgNullPointer));
  if (length < 0 && length != SQL_NTS) return toSql(fail(s, kMsgBadValueLength));
  ConnectionRecord* c = s->connection;
  const int n = length == SQL_NTS ? static_cast<int>(unistrlen(name)) : length;
  if (n > (tds70(c) ? 128 : 30) || !IsValidIdentifier(c, name, n) || startsWith(name, n, "SQLCUR") ||
      startsWith(name, n, "SQL_CUR"))
    return toSql(fail(s, kMsgBadCursorName));
  // Another statement of the connection may not hold the name.
  CriticalSectionEnter(&c->stateLock);
  bool taken = false;
  PlArray* list = c->statements;
  for (unsigned i = 1; list && i <= list->used && !taken; ++i) {
    StatementRecord* other = nullptr;
    GetPl(list, &other, i);
    if (other && other != s && (other->stateBits & 0x1000) && sameName(name, other->cursorName, n)) taken = true;
  }
  CriticalSectionLeave(&c->stateLock);
  if (taken) return toSql(fail(s, kMsgDuplicateCursorName));
  if ((s->stateBits & kStCursorIsOpen) && setCursorName(s, name, n) == -1) return SQL_ERROR;
  memcpy(s->cursorName, name, 2 * static_cast<size_t>(n));
  s->cursorName[n] = 0;
  s->stateBits |= kStCursorNamed;
  return SQL_SUCCESS;
}

uint32_t NextCursorNumberForTesting() { return cursorNumber.load() + 1; }

short SQLGetCursorNameWide(SQLHSTMT handle, uint16_t* buffer, SQLSMALLINT bufferLength, SQLSMALLINT* length) {
  StatementRecord* s = statementOf(handle);
  if (!s) return SQL_INVALID_HANDLE;
  StatementEntry entry(s);
  if (bufferLength < 0) return toSql(fail(s, kMsgBadValueLength));
  ConnectionRecord* c = s->connection;
  if (!(s->stateBits & 0x1000)) {
    if (odbc2(c) && !(s->stateBits & 0x2000)) return toSql(fail(s, kMsgNoCursorName));
    // A name of the process-wide counter: addresses would not fit the
    // eight digits.
    static const char kHex[] = "0123456789ABCDEF";
    const uint32_t number = ++cursorNumber;
    static const char kPrefix[] = "SQL_CUR";
    int at = 0;
    for (const char* p = kPrefix; *p; ++p) s->cursorName[at++] = static_cast<unsigned char>(*p);
    for (int shift = 28; shift >= 0; shift -= 4) s->cursorName[at++] = kHex[(number >> shift) & 0xF];
    s->cursorName[at] = 0;
    if ((s->stateBits & kStCursorIsOpen) && setCursorName(s, s->cursorName, at) == -1) return SQL_ERROR;
    s->stateBits |= kStCursorNamed;
  }
  long bytes = 0;
  int truncated = CopyCharsToUserBufferFunc(s, s->cursorName, SQL_NTS, buffer, bufferLength, &bytes);
  if (length) *length = static_cast<SQLSMALLINT>(buffer ? bytes / 2 : static_cast<long>(unistrlen(s->cursorName)));
  return truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace tdsw
