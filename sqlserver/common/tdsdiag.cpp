/*
 * Keeps the list of diagnostic records that hangs on an ODBC handle and reads it back for the
 * application. Driver messages, plain texts and the server's ERROR/INFO tokens become records on
 * the handle's heap, normally linked at the tail; a TDS 4.2 token is widened to the 7.0 form
 * first, so one routine parses both. The readers pick a record by number, sort the list beforehand
 * unless the application is an ODBC 2 one, and load catalogue text only then. A failed allocation
 * is kept as a flag in diagFlags, since no record can be made for it.
 */
#include "tdsdiag.h"

#include <sqlext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "tdsbuffers.h"
#include "tdsconvert.h"
#include "tdshandles.h"
#include "tdsresources.h"
#include "tdsruntime.h"
#include "tdsunistr.h"

namespace tdsw {

namespace {
// Server-specific fields of SQLGetDiagField.
enum : SQLSMALLINT {
  kDiagSsMsgState = -1150,
  kDiagSsSeverity = -1151,
  kDiagSsSrvName = -1152,
  kDiagSsProcName = -1153,
  kDiagSsLine = -1154,
};

const char gstrErrStarter[] = "[Quillon Corvane][ODBC ";
// Twelve units without the terminator, the count that CopyErrorMsg passes along with it.
const uint16_t szSQLMsgHeader[] = {'[', 'S', 'Q', 'L', ' ', 'S', 'e', 'r', 'v', 'e', 'r', ']', 0};
const char szODBC[] = "ODBC 3.0";
const char szISOOrigin[] = "ISO 9075";
const char SC_NETCONN08X[] = "NetConn: %08x";
// A server message with this text, in upper or lower case, marks the connection's type cache as
// stale in postServerRecord.
const char SC_TYPE_ADDED[] = "Type added.";

// Filled once under NewMsgHeaderOnce and read-only afterwards, so later readers need no lock.
uint16_t NewMsgHeader[148];
size_t NewMsgHeaderTCharCount;
std::once_flag NewMsgHeaderOnce;

// Dynamic-function code by the server's current-command number; a negative
// entry e stands for the server-specific code e - 200.
// clang-format off
const signed char rgbSSToDFC[258] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    -9, -10, 0, 0, 0, 0, 0, 0, 0, -28, 0, -11, -12, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, -21, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, -41, 0, 0, 0, 0, 0, 81, 38, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, -54, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    31, 0, 0, 0, 0, 0, 0, -37, -37, -36, -36, -39, -39, -38, -40, -42,
    -2, 85, -35, 50, 19, 82, 77, 32, -1, -2, -23, -3, -15, 48, 59, 84,
    36, 0, -46, 0, -43, -44, -47, 0, 4, 0, 0, -34, -33, -7, -5, -17,
    7, -19, -51, 0, -20, -26, -13, -1, -8, -4, -48, -22, -6, -18, -16, -29,
    -24, -49, -14, -52, -45, -25, -31, -30, -50, -36, -27, -32, -53, 0, 0, 0,
    0, -55,
};
// clang-format on

HandleHead* headOf(void* handle) { return static_cast<HandleHead*>(handle); }

// The kind in the common head decides which record type the handle is cast to. An environment,
// like an unknown kind, has no connection, so callers must expect null.
ConnectionRecord* connectionOf(void* handle) {
  switch (headOf(handle)->kind) {
    case kConnection:
      return static_cast<ConnectionRecord*>(handle);
    case kStatement:
      return static_cast<StatementRecord*>(handle)->connection;
    case kImplParamDescriptor:
    case kImplRowDescriptor:
    case kAppDescriptor:
      return static_cast<DescriptorRecord*>(handle)->connection;
    default:
      return nullptr;
  }
}

EnvironmentRecord* environmentOf(void* handle) {
  if (headOf(handle)->kind == kEnvironment) return static_cast<EnvironmentRecord*>(handle);
  ConnectionRecord* c = connectionOf(handle);
  return c ? c->environment : nullptr;
}

// A missing environment counts as ODBC 3.
bool odbc2(EnvironmentRecord* environment) { return environment && environment->odbcVersion == 2; }

// Nothing is allocated here, so this works when memory is exhausted. The list may then be empty
// although kDiagHasRecords is set.
void memoryError(HandleHead* head) { head->diagFlags |= kDiagMemoryError | kDiagHasRecords; }

// After a failure the memory error is already flagged on the handle, so callers need only return.
DiagnosticRecord* allocateRecord(void* handle, size_t size) {
  DiagnosticRecord* r = static_cast<DiagnosticRecord*>(HeapAlloc(HeapOfHandle(handle), 1, size));
  if (!r) memoryError(headOf(handle));
  return r;
}

// The sequence continues from the tail's. It is the last sort key in compare, and so keeps the
// posting order among records of the same row and message.
void append(HandleHead* head, DiagnosticRecord* record) {
  record->next = nullptr;
  if (head->lastDiagnostic) {
    record->sequence = static_cast<uint16_t>(head->lastDiagnostic->sequence + 1);
    head->lastDiagnostic->next = record;
  } else {
    record->sequence = 0;
    head->firstDiagnostic = record;
  }
  head->lastDiagnostic = record;
  head->diagFlags |= kDiagHasRecords;
}

// Only the message id is stored; its text and SQLSTATE are loaded from the catalogue when the
// application reads the record.
int postMessage(void* handle, uint16_t messageId, int32_t rowNumber, int32_t columnNumber, int32_t native) {
  DiagnosticRecord* record = allocateRecord(handle, sizeof(DiagnosticRecord));
  if (!record) return -1;
  record->messageId = messageId;
  record->rowNumber = rowNumber;
  record->columnNumber = columnNumber;
  record->nativeError = native;
  append(headOf(handle), record);
  return 0;
}

bool validHandle(void* handle) {
  // The kinds are tested as a range, so a new handle kind has to lie between kEnvironment and
  // kAppDescriptor to be accepted.
  return handle && headOf(handle)->kind >= kEnvironment && headOf(handle)->kind <= kAppDescriptor;
}

// The trailer of a server or text record, read from behind its text.
struct Trailer {
  // Each name is counted by one byte, so at most 255 units arrive. They get no terminator; the
  // counts below give their lengths.
  uint16_t server[256];
  uint16_t procedure[256];
  size_t serverUnits = 0;
  size_t procedureUnits = 0;
  uint16_t line = 0;
};

void readTrailer(DiagnosticRecord* r, Trailer* t) {
  // State 0 marks a record without text of its own and therefore without a trailer; the counts and
  // the line stay 0. postServerRecord raises a server's state 0 to 1 for this reason.
  if (!r->messageState) return;
  // Behind the text stand a count byte and the server name, a count byte and the procedure name,
  // then the line in two bytes, low byte first. textLength counts units, hence the factor 2.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(DiagText(r)) + 2u * r->textLength;
  t->serverUnits = *p++;
  memcpy(t->server, p, 2 * t->serverUnits);
  p += 2 * t->serverUnits;
  t->procedureUnits = *p++;
  memcpy(t->procedure, p, 2 * t->procedureUnits);
  p += 2 * t->procedureUnits;
  t->line = static_cast<uint16_t>(p[0] | p[1] << 8);
}

// The longest record text: the composed message's length in bytes must fit
// the ODBC length fields (SQLSMALLINT) with the prefix and the server tag.
const size_t kMaxRecordText = 32767 / 2 - 41 - 12;

// The bytes a TDS 7.0 ERROR/INFO token body needs by its own lengths; 0
// when they run past tokenLength.
size_t tokenNeeds(const unsigned char* token, size_t length) {
  // Eight bytes are fixed: the number in four, State, Class and the text length in two.
  if (length < 8) return 0;
  size_t units = static_cast<size_t>(token[6] | token[7] << 8);
  size_t at = 8 + 2u * units;
  // Each count byte is checked to lie inside the token before it is read. A text of 3 units with
  // two empty names needs 8 + 6 + 1 + 1 + 2 = 18 bytes.
  for (int name = 0; name < 2; name++) {
    if (at >= length) return 0;
    at += 1 + 2u * token[at];
  }
  at += 2;
  return at <= length ? at : 0;
}

int32_t readInt32(const unsigned char* p) {
  // Assembled bytewise because a token may stand at any address, and in unsigned arithmetic
  // because shifting into the sign bit of a signed value is not portable.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The record's own text begins with units.
bool textBeginsWith(DiagnosticRecord* r, const uint16_t* units, size_t n) {
  // An empty prefix, as when the catalogue text could not be loaded, matches nothing.
  return n > 0 && r->textLength >= n && memcmp(DiagText(r), units, 2 * n) == 0;
}

bool textIsTypeAdded(DiagnosticRecord* r) {
  size_t n = strlen(SC_TYPE_ADDED);
  if (r->textLength != n) return false;
  const uint16_t* text = DiagText(r);
  for (size_t i = 0; i < n; i++)
    if (unictfrm_ToLower(text[i]) != unictfrm_ToLower(static_cast<unsigned char>(SC_TYPE_ADDED[i]))) return false;
  return true;
}

// 16902: the first record goes, or moves to the end when it is a catalogue
// message.
void reorderForCursorMessage(HandleHead* head) {
  DiagnosticRecord* first = head->firstDiagnostic;
  // With kDiagKeep gone, findRecord shows the list again and FreeErrors may clear it.
  head->diagFlags &= static_cast<uint16_t>(~kDiagKeep);
  if (first == head->lastDiagnostic) {
    // A lone catalogue message is already first and last, so it stays as it is.
    if (first->messageId) return;
    head->firstDiagnostic = head->lastDiagnostic = nullptr;
    HeapFree(HeapOfHandle(head), 0, first);
    return;
  }
  head->firstDiagnostic = first->next;
  // With two or more records, A, B, C become B, C, A when A is a catalogue message, and B, C when
  // it has no message id.
  if (first->messageId) {
    first->next = nullptr;
    head->lastDiagnostic->next = first;
    head->lastDiagnostic = first;
  } else {
    HeapFree(HeapOfHandle(head), 0, first);
  }
}
}  // namespace

int PostSQLErrorEx(void* handle, uint16_t messageId, int32_t rowNumber, int32_t columnNumber) {
  if (!handle) return -1;
  // Memory exhaustion is flagged, not recorded, because a record would need memory itself. The
  // result is -1 although the error has been noted.
  if (messageId == kMsgOutOfMemory) {
    memoryError(headOf(handle));
    return -1;
  }
  return postMessage(handle, messageId, rowNumber, columnNumber, 0);
}

// ODBC defines -1 as "no row number" and "no column number".
int PostSQLError(void* handle, uint16_t messageId) { return PostSQLErrorEx(handle, messageId, -1, -1); }

int PostSQLNativeError(void* handle, uint16_t messageId, int32_t nativeError) {
  if (!handle) return -1;
  // The number goes into nativeError, which the readers prefer to the server number.
  return postMessage(handle, messageId, -1, -1, nativeError);
}

int PostTextError(void* handle, const uint16_t* text, const uint16_t* sqlState, int32_t rowNumber, int32_t columnNumber,
                  int32_t native, int32_t noServerPrefix) {
  if (!handle) return -1;
  size_t n = text ? unistrlen(text) : 0;
  // The limit is 16383 - 41 - 12 = 16330 units. With the 41 units of the prefix and the 12 of the
  // server tag the message reaches 32766 bytes, which still fits an SQLSMALLINT.
  if (n > kMaxRecordText) n = kMaxRecordText;
  // An empty trailer: two zero length bytes and a zero line.
  DiagnosticRecord* record = allocateRecord(handle, kDiagTextOffset + 2 * n + 4);
  if (!record) return -1;
  record->serverNumber = native;
  // A state other than 0 makes the readers take the text and trailer stored in the record instead
  // of a catalogue text.
  record->messageState = 10;
  record->textLength = static_cast<uint16_t>(n);
  if (n) memcpy(DiagText(record), text, 2 * n);
  // Stops at a terminator, so a short or null SQLSTATE is accepted.
  for (int i = 0; i < 5 && sqlState && sqlState[i]; i++) record->sqlState[i] = sqlState[i];
  record->rowNumber = rowNumber;
  record->columnNumber = columnNumber;
  record->noServerPrefix = noServerPrefix;
  append(headOf(handle), record);
  return 0;
}

namespace {

// One 8-bit field of a TDS 4.2 message in the server's character set as
// UTF-16 at out (room for bytes units); the units, or -1.
long widenField(void* handle, ConnectionRecord* connection, const unsigned char* bytes, size_t count, uint16_t* out) {
  // An empty field skips the converter: convertToUnicode would see a size of 0 and yield no
  // buffer.
  if (count == 0) return 0;
  long units = 0;
  uint16_t* destination = out;
  if (!convertToUnicode(handle, connection->serverConverter, reinterpret_cast<const char*>(bytes),
                        static_cast<long>(count), &destination, static_cast<long>(2 * count), &units, 0, 1))
    return -1;
  // The reserved space is one unit for each byte, so a larger count is refused.
  return units >= 0 && static_cast<size_t>(units) <= count ? units : -1;
}

// A TDS 4.2 ERROR/INFO body (8-bit text and names, the text length in
// bytes) rebuilt in the TDS 7.0 form: a block on the handle's heap, or null
// when the lengths run past the token or a text cannot be converted.
unsigned char* widenToken42(void* handle, ConnectionRecord* connection, const unsigned char* token, size_t length,
                            size_t* wideLength) {
  if (!token || length < 8 || !connection->serverConverter) return nullptr;
  // Each offset is checked before the count byte at it is read. With 5 text bytes the server
  // name's count is at 13; a name of 3 bytes puts the procedure's count at 17, and if that is 0
  // the line is at 18, so the token needs 20 bytes.
  size_t textBytes = static_cast<size_t>(token[6] | token[7] << 8);
  size_t server = 8 + textBytes;
  if (server >= length) return nullptr;
  size_t procedure = server + 1 + token[server];
  if (procedure >= length) return nullptr;
  size_t line = procedure + 1 + token[procedure];
  if (line + 2 > length) return nullptr;
  // No character takes more units than bytes.
  size_t size = 8 + 2 * textBytes + 1 + 2u * token[server] + 1 + 2u * token[procedure] + 2;
  unsigned char* wide = static_cast<unsigned char*>(SQLAllocateMemory(handle, size));
  if (!wide) return nullptr;
  // The number, State and Class have the same six bytes in both forms.
  memcpy(wide, token, 6);
  long units = widenField(handle, connection, token + 8, textBytes, reinterpret_cast<uint16_t*>(wide + 8));
  // The names follow the units really written, not the space reserved: multi-byte text yields
  // fewer units than bytes. After a failure the position no longer matters, because the block is
  // dropped below.
  size_t at = 8 + 2 * static_cast<size_t>(units < 0 ? 0 : units);
  wide[6] = static_cast<unsigned char>(units);
  wide[7] = static_cast<unsigned char>(units >> 8);
  for (size_t field : {server, procedure}) {
    if (units < 0) break;
    // The names go through an aligned scratch: they stand at odd offsets.
    uint16_t name[255];
    units = widenField(handle, connection, token + field + 1, token[field], name);
    if (units < 0) break;
    // A name has no more units than its at most 255 bytes, so the count still fits one byte.
    wide[at++] = static_cast<unsigned char>(units);
    memcpy(wide + at, name, 2 * static_cast<size_t>(units));
    at += 2 * static_cast<size_t>(units);
  }
  // One field that cannot be converted discards the whole token; no partly converted message is
  // posted.
  if (units < 0) {
    SQLFreeMemory(handle, wide);
    return nullptr;
  }
  wide[at++] = token[line];
  wide[at++] = token[line + 1];
  *wideLength = at;
  return wide;
}

int postServerRecord(void* handle, uint16_t messageId, unsigned char* token, uint16_t tokenLength, int32_t rowNumber,
                     int32_t columnNumber, int32_t noServerPrefix);

}  // namespace

int PostSQLServerMessage(void* handle, uint16_t messageId, unsigned char* token, uint16_t tokenLength,
                         int32_t rowNumber, int32_t columnNumber, int32_t noServerPrefix) {
  // An invalid handle gives -2, to tell it from the other failures, which give -1.
  if (!validHandle(handle)) return -2;
  ConnectionRecord* connection = connectionOf(handle);
  if (!connection || connection->tdsVersion == 0x70)
    return postServerRecord(handle, messageId, token, tokenLength, rowNumber, columnNumber, noServerPrefix);
  // TDS 4.2: the server's 8-bit texts become UTF-16 first.
  size_t wideLength = 0;
  unsigned char* wide = widenToken42(handle, connection, token, tokenLength, &wideLength);
  if (!wide) return -1;
  // Widening can double the text, so a token that fitted a 16-bit length may no longer do so:
  // 40000 text bytes become 80000, and the message is refused.
  int result = wideLength <= 0xFFFF ? postServerRecord(handle, messageId, wide, static_cast<uint16_t>(wideLength),
                                                       rowNumber, columnNumber, noServerPrefix)
                                    : -1;
  // The State and the adjusted Class go back into the caller's token.
  token[4] = wide[4];
  token[5] = wide[5];
  SQLFreeMemory(handle, wide);
  return result;
}

namespace {

int postServerRecord(void* handle, uint16_t messageId, unsigned char* token, uint16_t tokenLength, int32_t rowNumber,
                     int32_t columnNumber, int32_t noServerPrefix) {
  HandleHead* head = headOf(handle);
  EnvironmentRecord* environment = environmentOf(handle);
  ConnectionRecord* connection = connectionOf(handle);
  // Checking the token's own lengths against tokenLength here lets the copying below go without
  // further bounds tests.
  if (!token || !tokenNeeds(token, tokenLength)) return -1;
  int32_t number = readInt32(token);
  // 16902 is not recorded when earlier records exist; it only moves or removes the first of them.
  // On an empty list it is posted like other messages.
  if (number == 16902 && head->firstDiagnostic) {
    reorderForCursorMessage(head);
    return 0;
  }
  // The readers take state 0 as a record without its own text, so a server message must have
  // another value. The caller's token shows the change too.
  if (token[4] == 0) token[4] = 1;
  // A text longer than a record holds is cut to that; its trailer stays.
  const size_t units = static_cast<size_t>(token[6] | token[7] << 8);
  const size_t kept = units < kMaxRecordText ? units : kMaxRecordText;
  // Only the cut part of the text is saved: 20000 units keep 16330, which makes the record 7340
  // bytes smaller.
  DiagnosticRecord* record = allocateRecord(handle, kDiagTokenOffset + tokenLength - 2 * (units - kept));
  if (!record) return -1;
  // The token's bytes lie over the record's fields, so serverNumber, messageState, severityClass
  // and textLength are filled by this copy.
  unsigned char* copy = reinterpret_cast<unsigned char*>(record) + kDiagTokenOffset;
  memcpy(copy, token, 8 + 2 * kept);
  // The length is set to the kept units so that readTrailer finds the trailer directly behind the
  // shortened text.
  copy[6] = static_cast<unsigned char>(kept & 0xFF);
  copy[7] = static_cast<unsigned char>(kept >> 8);
  memcpy(copy + 8 + 2 * kept, token + 8 + 2 * units, tokenLength - 8 - 2 * units);
  append(head, record);
  // The manual-transaction flag is dropped for these numbers. With 1205, for one, the session was
  // a deadlock victim and the server has rolled its transaction back.
  if (connection && (connection->connFlags & kConnManualTransaction) &&
      (number == 1205 || number == 1211 || number == 2625 || number == 3309 || number == 7112))
    connection->connFlags &= static_cast<uint16_t>(~kConnManualTransaction);

  if (number == 3701 || number == 3703) {
    uint16_t prefix[50];
    // Whichever of the two numbers arrived, the text decides: with the drop-index prefix the
    // record gets 3703, otherwise 3701. This has to come before the SQLSTATE lookup, which goes by
    // serverNumber.
    int n = LoadString(connection, connection ? connection->resources : nullptr, kMsgDropIndexPrefix, prefix, 50);
    record->serverNumber = textBeginsWith(record, prefix, static_cast<size_t>(n)) ? 3703 : 3701;
  }
  // The renumbering depends on the connection's server flags and also precedes the lookup, so the
  // SQLSTATE is that of 8134, divide by zero.
  if (record->serverNumber == 3607 && connection && !(connection->serverFlags & 0x1C000)) record->serverNumber = 8134;

  // A messageId of 0 leaves the choice to this function; a caller's own id skips the SQLSTATE
  // pairs and leaves the severity as sent.
  if (messageId == 0) {
    // The sum is taken in 64 bits, so a large server number cannot wrap round to the id of another
    // text.
    int64_t id = static_cast<int64_t>(record->serverNumber) + kResServerNumberBase;
    // Only the built-in pairs count: a catalogue or fall-back text for the
    // same id would give any number a SQLSTATE.
    const char* pair = record->serverNumber && id <= UINT32_MAX ? BuiltInTextOf(static_cast<uint32_t>(id)) : nullptr;
    uint8_t& severity = record->severityClass;
    if (!pair || strlen(pair) < 10) {
      // Without a pair the Class decides: 17 and 19 upwards are fatal, 11 to 16 and 18 are errors,
      // and lower ones are information.
      if (severity >= 17 && severity != 18) {
        messageId = kMsgServerFatal;
      } else if (severity >= 11) {
        messageId = kMsgServerError;
      } else {
        messageId = kMsgServerInfo;
        if (connection && textIsTypeAdded(record)) connection->connFlags |= kConnTypeCacheStale;
      }
    } else {
      // The pair holds two SQLSTATEs of five characters, the ODBC 2 form first and the ODBC 3 form
      // behind it.
      const char* state = odbc2(environment) ? pair : pair + 5;
      for (int i = 0; i < 5; i++) record->sqlState[i] = static_cast<unsigned char>(state[i]);
      // SQLSTATE classes 00 and 01 are success and warning. The severity is made to agree: a 01
      // state sent with Class 16 becomes 10, and an error state sent with Class 10 becomes 16.
      bool warning = state[0] == '0' && state[1] <= '1';
      if (warning && severity > 10)
        severity = 10;
      else if (!warning && severity <= 10)
        severity = 16;
      // severity refers to the record's copy, so the caller's token needs the adjusted value
      // separately.
      token[5] = severity;
    }
  }
  head->diagFlags |= kDiagHasRecords;
  // After a pair was found the id is still 0, which makes the readers use the SQLSTATE stored in
  // the record and not the catalogue's.
  record->messageId = messageId;
  record->rowNumber = rowNumber;
  record->columnNumber = columnNumber;
  record->noServerPrefix = noServerPrefix;
  return 0;
}

}  // namespace

int InsertError(void* handle, DiagnosticRecord* after, uint16_t messageId) {
  if (!handle) return -1;
  if (messageId == kMsgOutOfMemory) {
    memoryError(headOf(handle));
    return -1;
  }
  HandleHead* head = headOf(handle);
  DiagnosticRecord* record = allocateRecord(handle, sizeof(DiagnosticRecord));
  if (!record) return -1;
  record->messageId = messageId;
  record->rowNumber = -1;
  record->columnNumber = -1;
  if (!after || head->firstDiagnostic == head->lastDiagnostic) {
    record->next = head->firstDiagnostic;
    head->firstDiagnostic = record;
    // In an empty list the new record is the tail as well; append relies on lastDiagnostic being
    // null only when there are no records.
    if (!head->lastDiagnostic) head->lastDiagnostic = record;
  } else {
    record->sequence = static_cast<uint16_t>(after->sequence + 1);
    record->next = after->next;
    after->next = record;
    // Behind the tail the new record is the tail: later posts link to it.
    if (head->lastDiagnostic == after) head->lastDiagnostic = record;
  }
  head->diagFlags |= kDiagHasRecords;
  return 0;
}

int PeekError(void* handle, uint16_t* messageId, int32_t* native) {
  if (!handle) return SQL_NO_DATA;
  HandleHead* head = headOf(handle);
  // The first record is looked at and stays in the list. A pending memory error is reported only
  // when the list is empty, whereas findRecord puts it before the records.
  DiagnosticRecord* first = head->firstDiagnostic;
  if (!first) {
    if (!(head->diagFlags & kDiagMemoryError)) return SQL_NO_DATA;
    if (messageId) *messageId = kMsgOutOfMemory;
    if (native) *native = 0;
    return 0;
  }
  if (messageId) *messageId = first->messageId;
  if (native) *native = first->nativeError ? first->nativeError : first->serverNumber;
  return 0;
}

void XferErrors(void* to, void* from) {
  if (!to || !from || to == from) return;
  HandleHead* target = headOf(to);
  HandleHead* source = headOf(from);
  // Environments allocate from the process heap, everything else from its
  // connection's.
  bool copy = connectionOf(to) != connectionOf(from);
  // An empty target lets the records keep their sequences; otherwise append numbers them on from
  // the target's tail.
  bool renumber = target->lastDiagnostic != nullptr;
  DiagnosticRecord* r = source->firstDiagnostic;
  source->firstDiagnostic = source->lastDiagnostic = nullptr;
  while (r) {
    DiagnosticRecord* next = r->next;
    DiagnosticRecord* moved = r;
    if (copy) {
      // Records differ in length, as server and text records have their text behind them, so the
      // size comes from the heap and not from the type.
      size_t size = HeapSize(HeapOfHandle(from), 0, r);
      moved = static_cast<DiagnosticRecord*>(HeapAlloc(HeapOfHandle(to), 0, size));
      if (moved) memcpy(moved, r, size);
      // The original goes back to its own heap whether or not the copy succeeded.
      HeapFree(HeapOfHandle(from), 0, r);
      if (!moved) {
        // The rest cannot follow either: freed, the memory error stands in.
        memoryError(target);
        for (r = next; r; r = next) {
          next = r->next;
          HeapFree(HeapOfHandle(from), 0, r);
        }
        break;
      }
    }
    uint16_t sequence = moved->sequence;
    // append overwrites next and sequence, which is why both were saved beforehand.
    append(target, moved);
    if (!renumber) moved->sequence = sequence;
    r = next;
  }
  // A pending memory error and the other flags move along with the records, and the source is left
  // as if nothing had been posted.
  target->diagFlags |= source->diagFlags;
  source->diagFlags = 0;
}

void FreeErrors(void* handle) {
  if (!handle) return;
  HandleHead* head = headOf(handle);
  // Under kDiagKeep the records and flags survive this call; reorderForCursorMessage takes that
  // mark away.
  if (head->diagFlags & kDiagKeep) return;
  uint32_t heap = HeapOfHandle(handle);
  for (DiagnosticRecord* r = head->firstDiagnostic; r;) {
    DiagnosticRecord* next = r->next;
    HeapFree(heap, 0, r);
    r = next;
  }
  head->firstDiagnostic = head->lastDiagnostic = nullptr;
  // This also drops a pending memory error and the sorted mark, so a new list is sorted afresh.
  head->diagFlags = 0;
}

// Orders by row, message id and posting sequence. Records without a row carry -1 and come before
// row 1. The sequence settles ties because qsort does not keep the order of equal entries.
int compare(const void* a, const void* b) {
  const DiagnosticRecord* x = *static_cast<DiagnosticRecord* const*>(a);
  const DiagnosticRecord* y = *static_cast<DiagnosticRecord* const*>(b);
  // Compared, not subtracted: a difference can overflow, and qsort needs a
  // consistent order.
  if (x->rowNumber != y->rowNumber) return x->rowNumber < y->rowNumber ? -1 : 1;
  if (x->messageId != y->messageId) return x->messageId < y->messageId ? -1 : 1;
  if (x->sequence != y->sequence) return x->sequence < y->sequence ? -1 : 1;
  return 0;
}

void SortErrors(void* handle) {
  HandleHead* head = headOf(handle);
  // Pointer-sized entries; from the process heap, so that a failure posts
  // nothing on the list being read.
  PlArray* array = PlAlloc(nullptr, 10, 5, sizeof(void*));
  // The list is untouched and not marked as sorted, so the next read tries again.
  if (!array) return;
  unsigned count = 0;
  for (DiagnosticRecord* r = head->firstDiagnostic; r; r = r->next) {
    // Indexes count from 1, and growing may return another block, so the returned pointer replaces
    // the old one.
    PlArray* grown = PlAddNewI(nullptr, array, ++count, &r);
    if (!grown) {
      SQLFreeMemory(nullptr, array);
      return;
    }
    array = grown;
  }
  if (count) {
    DiagnosticRecord** records = reinterpret_cast<DiagnosticRecord**>(array->slot(1));
    qsort(records, count, sizeof(void*), compare);
    // The records stay where they are; only their links are rewritten in the sorted order, which
    // keeps record pointers valid.
    for (unsigned i = 0; i + 1 < count; i++) records[i]->next = records[i + 1];
    records[count - 1]->next = nullptr;
    head->firstDiagnostic = records[0];
    head->lastDiagnostic = records[count - 1];
  }
  SQLFreeMemory(nullptr, array);
  head->diagFlags |= kDiagSorted;
}

// Widens byte by byte, through unsigned char so that bytes from 0x80 up do not turn negative. The
// result points at the copied terminator, so a further call appends there.
uint16_t* strCopyU8ToSQLTCHAR(uint16_t* destination, const char* source) {
  while ((*destination = static_cast<unsigned char>(*source)) != 0) {
    destination++;
    source++;
  }
  return destination;
}

const uint16_t* MessagePrefix(size_t* units) {
  std::call_once(NewMsgHeaderOnce, [] {
    uint16_t* end = strCopyU8ToSQLTCHAR(NewMsgHeader, gstrErrStarter);
    // The two halves give 23 + 18 = 41 units. kMaxRecordText counts on that sum, so a longer
    // prefix has to change the limit too.
    end = strCopyU8ToSQLTCHAR(end, "SQL Server Driver]");
    NewMsgHeaderTCharCount = static_cast<size_t>(end - NewMsgHeader);
  });
  if (units) *units = NewMsgHeaderTCharCount;
  return NewMsgHeader;
}

int CopyErrorMsg(EnvironmentRecord*, DiagnosticRecord* record, const uint16_t* loadedText, uint16_t* buffer,
                 long bufferBytes, uint16_t* totalBytes) {
  struct Piece {
    const uint16_t* text;
    size_t units;
  } pieces[3];
  int count = 0;
  size_t n;
  const uint16_t* prefix = MessagePrefix(&n);
  pieces[count++] = {prefix, n};
  // A record with its own text adds it behind the server tag, unless noServerPrefix is set; a
  // driver message takes the loaded catalogue text and no tag.
  if (record->messageState) {
    if (!record->noServerPrefix) pieces[count++] = {szSQLMsgHeader, 12};
    pieces[count++] = {DiagText(record), record->textLength};
  } else if (record->messageId && loadedText) {
    size_t loaded = unistrlen(loadedText);
    // The first ten units of a catalogue text are its two SQLSTATEs, not part of the message.
    if (loaded > 10) pieces[count++] = {loadedText + 10, loaded - 10};
  }
  size_t total = 0;
  for (int i = 0; i < count; i++) total += pieces[i].units;
  // The full length in bytes without the terminator, reported even when the buffer is short or
  // missing.
  if (totalBytes) *totalBytes = static_cast<uint16_t>(2 * total);
  if (!buffer || bufferBytes <= 0) return 0;
  long room = bufferBytes / 2;
  uint16_t* at = buffer;
  int cut = 0;
  for (int i = 0; i < count; i++) {
    long copied = 0;
    cut |= CopyCharsToUserBufferFunc(nullptr, pieces[i].text, static_cast<long>(pieces[i].units), at, room, &copied);
    // copied is in bytes, while the position and the room are in units.
    at += copied / 2;
    room -= copied / 2;
  }
  return cut;
}

namespace {
// Holds a bulk-copy connection's call lock for one reader call.
class BcpHold {
 public:
  // The lock is taken only in bulk-copy mode. c_ remembers that decision, so the destructor
  // releases exactly what was entered even if the attribute changes in between.
  explicit BcpHold(ConnectionRecord* c) : c_(c && c->attributes[kSlotBcpMode] == 1 ? c : nullptr) {
    if (c_) CriticalSectionEnter(&c_->bcpCallLock);
  }
  ~BcpHold() {
    if (c_) CriticalSectionLeave(&c_->bcpCallLock);
  }
  BcpHold(const BcpHold&) = delete;
  BcpHold& operator=(const BcpHold&) = delete;

 private:
  ConnectionRecord* c_;
};

int listCount(HandleHead* head) {
  int n = 0;
  for (DiagnosticRecord* r = head->firstDiagnostic; r; r = r->next) n++;
  return n;
}

// Record n (from 1) as the application sees it; null for none. The pending
// memory error is record 1, made in *memory.
DiagnosticRecord* findRecord(HandleHead* head, EnvironmentRecord* environment, int n, DiagnosticRecord* memory) {
  if (head->diagFlags & kDiagKeep) return nullptr;
  bool pending = head->diagFlags & kDiagMemoryError;
  // The record is built in the caller's storage, since there may be no memory for a real one, and
  // lives no longer than that variable.
  if (pending && n == 1) {
    memset(memory, 0, sizeof *memory);
    memory->messageId = kMsgOutOfMemory;
    return memory;
  }
  if (!head->firstDiagnostic) return nullptr;
  // Sorting waits for the first read that needs it; an ODBC 2 application gets the records in list
  // order.
  if (!odbc2(environment) && !(head->diagFlags & kDiagSorted) && head->firstDiagnostic->next) SortErrors(head);
  // The memory error takes number 1, so the application's record 2 is the first in the list.
  if (pending) n--;
  DiagnosticRecord* r = head->firstDiagnostic;
  for (int i = 1; r && i < n; i++) r = r->next;
  return r;
}

// The catalogue text of a message record (256 units) and its SQLSTATE in
// the application's form; an empty SQLSTATE when the text cannot be read.
void catalogueState(ConnectionRecord* connection, EnvironmentRecord* environment, DiagnosticRecord* r, uint16_t* text,
                    int units, uint16_t* state) {
  int n = LoadString(connection, connection ? connection->resources : nullptr, r->messageId, text, units);
  memset(state, 0, 5 * sizeof(uint16_t));
  // The text starts with the ODBC 2 state and then the ODBC 3 state. A shorter text leaves the
  // five units at zero, which the callers hand out as an empty SQLSTATE.
  if (n >= 10) memcpy(state, text + (odbc2(environment) ? 0 : 5), 5 * sizeof(uint16_t));
}

// A UTF-16 field into the application's buffer of `bytes` bytes: the full
// length in bytes, 1 when cut.
SQLRETURN copyString(const uint16_t* text, size_t units, SQLPOINTER out, SQLSMALLINT bytes, SQLSMALLINT* lengthOut) {
  // The length is set before the buffer is looked at, so a call without a buffer can ask for the
  // size needed.
  if (lengthOut) *lengthOut = static_cast<SQLSMALLINT>(2 * units);
  if (!out || bytes <= 0) return SQL_SUCCESS;
  long copied = 0;
  return CopyCharsToUserBufferFunc(nullptr, text, static_cast<long>(units), static_cast<uint16_t*>(out), bytes / 2,
                                   &copied)
             ? SQL_SUCCESS_WITH_INFO
             : SQL_SUCCESS;
}

SQLRETURN copyAscii(const char* text, SQLPOINTER out, SQLSMALLINT bytes, SQLSMALLINT* lengthOut) {
  uint16_t wide[64];
  strCopyU8ToSQLTCHAR(wide, text);
  return copyString(wide, strlen(text), out, bytes, lengthOut);
}

template <typename T>
void put(SQLPOINTER out, T value) {
  // Copied bytewise because the application's pointer need not be aligned. The type of value fixes
  // how many bytes are written, so the casts at the calls must match the field's ODBC type.
  if (out) memcpy(out, &value, sizeof value);
}

bool headerField(SQLSMALLINT id) {
  return id == SQL_DIAG_CURSOR_ROW_COUNT || id == SQL_DIAG_RETURNCODE || id == SQL_DIAG_NUMBER ||
         id == SQL_DIAG_ROW_COUNT || id == SQL_DIAG_DYNAMIC_FUNCTION || id == SQL_DIAG_DYNAMIC_FUNCTION_CODE;
}

bool recordField(SQLSMALLINT id) {
  switch (id) {
    case SQL_DIAG_SQLSTATE:
    case SQL_DIAG_NATIVE:
    case SQL_DIAG_MESSAGE_TEXT:
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
    case SQL_DIAG_CONNECTION_NAME:
    case SQL_DIAG_SERVER_NAME:
    case SQL_DIAG_ROW_NUMBER:
    case SQL_DIAG_COLUMN_NUMBER:
    case kDiagSsMsgState:
    case kDiagSsSeverity:
    case kDiagSsSrvName:
    case kDiagSsProcName:
    case kDiagSsLine:
      return true;
    default:
      return false;
  }
}

// The dynamic-function code of a statement's current command.
int32_t dynamicFunctionCode(StatementRecord* statement) {
  // The table ends at index 257. A higher number is reset in the statement itself, not just for
  // this lookup.
  if (statement->currentCommand > 257) statement->currentCommand = 0;
  int32_t e = rgbSSToDFC[statement->currentCommand];
  // Command 32 has the entry -9 and gives -209; command 193 has 85 and gives 85.
  return e < 0 ? e - 200 : e;
}

bool handleOfType(SQLSMALLINT type, void* handle) {
  if (!validHandle(handle)) return false;
  uint32_t kind = headOf(handle)->kind;
  switch (type) {
    case SQL_HANDLE_ENV:
      return kind == kEnvironment;
    case SQL_HANDLE_DBC:
      return kind == kConnection;
    case SQL_HANDLE_STMT:
      return kind == kStatement;
    case SQL_HANDLE_DESC:
      // ODBC has one descriptor type, the driver three kinds, which must stay adjacent for this
      // range test.
      return kind >= kImplParamDescriptor && kind <= kAppDescriptor;
    default:
      return false;
  }
}
}  // namespace

SQLRETURN SQLGetDiagRecWide(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                            SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                            SQLSMALLINT* textLength) {
  if (textLength) *textLength = 0;
  if (!handleOfType(handleType, handle)) return SQL_INVALID_HANDLE;
  HandleHead* head = headOf(handle);
  EnvironmentRecord* environment = environmentOf(handle);
  ConnectionRecord* connection = connectionOf(handle);
  // Held until the function returns, so that a bulk-copy call on this connection cannot change the
  // list during the read.
  BcpHold hold(handleType == SQL_HANDLE_DBC ? connection : nullptr);
  DiagnosticRecord memory;
  // A number below 1 is read as 1 here, while SQLGetDiagFieldWide refuses it.
  DiagnosticRecord* r = findRecord(head, environment, recNumber < 1 ? 1 : recNumber, &memory);
  if (!r) return SQL_NO_DATA;
  if (nativeError) *nativeError = r->nativeError ? r->nativeError : r->serverNumber;
  uint16_t loaded[256];
  loaded[0] = 0;
  // The state is written into the record in the application's form; a record without a message id
  // keeps the one stored when it was posted.
  if (r->messageId) catalogueState(connection, environment, r, loaded, 256, r->sqlState);
  if (sqlState) {
    memcpy(sqlState, r->sqlState, 5 * sizeof(uint16_t));
    // The caller's array needs six units, five for the state and one for the terminator.
    sqlState[5] = 0;
  }
  uint16_t total = 0;
  // This function counts its buffer in characters and CopyErrorMsg in bytes: 512 becomes 1024, and
  // the total is halved again below. A length of 0 or less only measures.
  int cut = CopyErrorMsg(environment, r, loaded, reinterpret_cast<uint16_t*>(messageText),
                         bufferLength > 0 ? 2L * bufferLength : bufferLength, &total);
  if (textLength) *textLength = static_cast<SQLSMALLINT>(total / 2);
  return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN SQLGetDiagFieldWide(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                              SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength) {
  if (handleType < SQL_HANDLE_ENV || handleType > SQL_HANDLE_DESC) return SQL_INVALID_HANDLE;
  if (!handleOfType(handleType, handle)) return SQL_INVALID_HANDLE;
  HandleHead* head = headOf(handle);
  EnvironmentRecord* environment = environmentOf(handle);
  ConnectionRecord* connection = connectionOf(handle);
  BcpHold hold(handleType == SQL_HANDLE_DBC ? connection : nullptr);
  StatementRecord* statement = handleType == SQL_HANDLE_STMT ? static_cast<StatementRecord*>(handle) : nullptr;

  if (headerField(diagIdentifier)) {
    // Header fields belong to the whole list, so only record number 0 goes with them.
    if (recNumber != 0) return SQL_ERROR;
    switch (diagIdentifier) {
      case SQL_DIAG_NUMBER: {
        // A list held back by kDiagKeep counts as empty, in line with findRecord.
        SQLINTEGER n = head->diagFlags & kDiagKeep ? 0 : head->diagFlags & kDiagMemoryError ? 1 : listCount(head);
        put(diagInfo, n);
        return SQL_SUCCESS;
      }
      case SQL_DIAG_ROW_COUNT:
        put(diagInfo, static_cast<SQLLEN>(statement ? statement->rowCount : 0));
        return SQL_SUCCESS;
      case SQL_DIAG_CURSOR_ROW_COUNT:
        // The count is given only for a statement whose resultKind is 1; otherwise -1 stands for
        // unknown.
        put(diagInfo, static_cast<SQLLEN>(statement && statement->resultKind == 1 ? statement->rowCount : -1));
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
        put(diagInfo, static_cast<SQLINTEGER>(statement ? dynamicFunctionCode(statement) : 0));
        return SQL_SUCCESS;
      case SQL_DIAG_DYNAMIC_FUNCTION: {
        uint16_t name[256];
        int n = 0;
        name[0] = 0;
        int32_t code = statement ? dynamicFunctionCode(statement) : 0;
        // Code 0 leaves the name empty. The others select a catalogue text from 2200 on: 85 reads
        // 2285, and the server-specific -209 reads 1991.
        if (code)
          n = LoadString(connection, connection ? connection->resources : nullptr, static_cast<uint32_t>(2200 + code),
                         name, 256);
        return copyString(name, static_cast<size_t>(n), diagInfo, bufferLength, stringLength);
      }
      // ODBC leaves this field to the Driver Manager, so the driver has no value to give.
      default:  // SQL_DIAG_RETURNCODE
        return SQL_ERROR;
    }
  }
  if (!recordField(diagIdentifier) || recNumber < 1) return SQL_ERROR;
  DiagnosticRecord memory;
  DiagnosticRecord* r = findRecord(head, environment, recNumber, &memory);
  if (!r) return SQL_NO_DATA;
  // The state goes into a local array, so reading a field leaves the record's own SQLSTATE
  // unchanged.
  uint16_t state[5];
  uint16_t loaded[300];
  loaded[0] = 0;
  if (r->messageId)
    catalogueState(connection, environment, r, loaded, 300, state);
  else
    memcpy(state, r->sqlState, sizeof state);
  // Only the server-name, procedure and line fields read the trailer.
  Trailer trailer;
  if (diagIdentifier == kDiagSsSrvName || diagIdentifier == kDiagSsProcName || diagIdentifier == kDiagSsLine)
    readTrailer(r, &trailer);
  switch (diagIdentifier) {
    case SQL_DIAG_SQLSTATE: {
      size_t n = 0;
      while (n < 5 && state[n]) n++;
      return copyString(state, n, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_NATIVE:
      put(diagInfo, static_cast<SQLINTEGER>(r->nativeError ? r->nativeError : r->serverNumber));
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT: {
      uint16_t total = 0;
      // bufferLength is already in bytes for this function, so it is passed on without doubling,
      // and the length returned is in bytes too.
      int cut = CopyErrorMsg(environment, r, loaded, static_cast<uint16_t*>(diagInfo), bufferLength, &total);
      if (stringLength) *stringLength = static_cast<SQLSMALLINT>(total);
      return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    case SQL_DIAG_CLASS_ORIGIN:
      // SQLSTATEs of class IM are defined by ODBC itself; the other classes are credited to the
      // ISO standard.
      return copyAscii(state[0] == 'I' && state[1] == 'M' ? szODBC : szISOOrigin, diagInfo, bufferLength, stringLength);
    case SQL_DIAG_SUBCLASS_ORIGIN: {
      // ODBC's own subclasses are those with S in third place, HYT, HY1 and the whole IM class:
      // 01S02 and HYT00 give ODBC 3.0, while 42000 and HY000 give ISO 9075.
      bool odbc = (state[0] == 'I' && state[1] == 'M') || state[2] == 'S' ||
                  (state[0] == 'H' && state[1] == 'Y' && (state[2] == 'T' || state[2] == '1'));
      return copyAscii(odbc ? szODBC : szISOOrigin, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_CONNECTION_NAME: {
      char name[32] = "";
      // The number is printed as eight hexadecimal digits, so 255 reads "NetConn: 000000ff"; an
      // environment handle has no connection and gives an empty name.
      if (connection) snprintf(name, sizeof name, SC_NETCONN08X, connection->connectionNumber);
      return copyAscii(name, diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_SERVER_NAME: {
      const uint16_t empty[1] = {0};
      const uint16_t* name = connection ? connection->dataSourceName : empty;
      return copyString(name, unistrlen(name), diagInfo, bufferLength, stringLength);
    }
    case SQL_DIAG_ROW_NUMBER:
      put(diagInfo, static_cast<SQLLEN>(r->rowNumber));
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      put(diagInfo, static_cast<SQLINTEGER>(r->columnNumber));
      return SQL_SUCCESS;
    case kDiagSsMsgState:
      put(diagInfo, static_cast<SQLINTEGER>(r->messageState));
      return SQL_SUCCESS;
    case kDiagSsSeverity:
      put(diagInfo, static_cast<SQLINTEGER>(r->severityClass));
      return SQL_SUCCESS;
    case kDiagSsSrvName:
      return copyString(trailer.server, trailer.serverUnits, diagInfo, bufferLength, stringLength);
    case kDiagSsProcName:
      return copyString(trailer.procedure, trailer.procedureUnits, diagInfo, bufferLength, stringLength);
    default:  // kDiagSsLine
      put(diagInfo, static_cast<SQLUSMALLINT>(trailer.line));
      return SQL_SUCCESS;
  }
}

uint16_t ICUErrorMessage(int icuError) {
  // Codes 1 to 9 give 20241 to 20249, 10 gives 20251, and 12 to 23 give 20252 to 20263. Code 11,
  // ICU's warnings and higher codes have no message and give 0.
  if (icuError >= 1 && icuError <= 9) return static_cast<uint16_t>(20240 + icuError);
  if (icuError == 10) return 20251;
  if (icuError >= 12 && icuError <= 23) return static_cast<uint16_t>(20240 + icuError);
  return 0;
}

void addICUError(void* handle, int icuError) {
  uint16_t id = ICUErrorMessage(icuError);
  // A code without a message posts nothing; the conversion that called still returns failure.
  if (id) PostSQLError(handle, id);
}

}  // namespace tdsw
