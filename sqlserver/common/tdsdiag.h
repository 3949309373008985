// Diagnostic records on a handle's list: message records (a catalogue id),
// server records (an ERROR or INFO token), text records (ready text), the
// list operations, and the two readers behind SQLGetDiagRecW and
// SQLGetDiagFieldW.
#pragma once
#include <sql.h>
#include <stddef.h>
#include <stdint.h>

namespace tdsw {

struct EnvironmentRecord;

// A server record is laid out from serverNumber on like the TDS 7.0 ERROR
// token from its Number field on: the text (textLength units) follows
// textLength directly, then the trailer (server-name length byte, name,
// procedure-name length byte, name, 16-bit line), unaligned.
struct DiagnosticRecord {
  DiagnosticRecord* next;
  uint16_t messageId;  // 0: SQLSTATE and text held in the record
  uint16_t sequence;
  int32_t nativeError;
  int32_t rowNumber;
  int32_t columnNumber;
  int32_t noServerPrefix;
  uint16_t sqlState[5];
  int32_t serverNumber;
  uint8_t messageState;  // non-zero: composed from the record's own text
  uint8_t severityClass;
  uint16_t textLength;
};

const size_t kDiagTextOffset = offsetof(DiagnosticRecord, textLength) + sizeof(uint16_t);
const size_t kDiagTokenOffset = offsetof(DiagnosticRecord, serverNumber);
inline uint16_t* DiagText(DiagnosticRecord* r) {
  return reinterpret_cast<uint16_t*>(reinterpret_cast<unsigned char*>(r) + kDiagTextOffset);
}

enum : uint16_t {
  kMsgDropIndexPrefix = 20000,
  kMsgServerError = 20136,
  kMsgServerFatal = 20146,
  kMsgOutOfMemory = 20157,
  kMsgServerInfo = 20401,
  kMsgTruncated = 20410,
};

// Posting: 0, or -1 when no record could be allocated (the handle then
// carries the pending memory error). 20157 only sets the memory-error flags
// (not through PostSQLNativeError).
int PostSQLError(void* handle, uint16_t messageId);
int PostSQLErrorEx(void* handle, uint16_t messageId, int32_t rowNumber, int32_t columnNumber);
int PostSQLNativeError(void* handle, uint16_t messageId, int32_t nativeError);
// text: NUL-terminated; sqlState: five units.
int PostTextError(void* handle, const uint16_t* text, const uint16_t* sqlState, int32_t rowNumber, int32_t columnNumber,
                  int32_t native, int32_t noServerPrefix);
// token: an ERROR or INFO body from its Number field, tokenLength bytes, in
// the TDS 7.0 layout. 0; -1 when the token does not hold what its lengths
// say, when the connection speaks another layout, or when memory fails (no
// record then); -2 for a handle that is not an environment, connection,
// statement or descriptor. The State (0 becomes 1) and Class (adjusted to
// the SQLSTATE) bytes of the token may be rewritten.
int PostSQLServerMessage(void* handle, uint16_t messageId, unsigned char* token, uint16_t tokenLength,
                         int32_t rowNumber, int32_t columnNumber, int32_t noServerPrefix);

// A message record linked behind `after` (null: at the head); 0 or -1.
int InsertError(void* handle, DiagnosticRecord* after, uint16_t messageId);
// The first record's message id and native error: 0, or 100 for none.
int PeekError(void* handle, uint16_t* messageId, int32_t* native);
// Moves every record of `from` to the end of `to`'s list.
void XferErrors(void* to, void* from);
// Frees the list unless it is held.
void FreeErrors(void* handle);
void SortErrors(void* handle);
// Row number, then message id, then sequence; the arguments point at
// record pointers.
int compare(const void* a, const void* b);

SQLRETURN SQLGetDiagRecWide(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                            SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                            SQLSMALLINT* textLength);
SQLRETURN SQLGetDiagFieldWide(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                              SQLSMALLINT diagIdentifier, SQLPOINTER diagInfo, SQLSMALLINT bufferLength,
                              SQLSMALLINT* stringLength);
// The composed message of a record into buffer (bufferBytes bytes): 1 when
// it was cut; totalBytes gets the full length.
int CopyErrorMsg(EnvironmentRecord* environment, DiagnosticRecord* record, const uint16_t* loadedText, uint16_t* buffer,
                 long bufferBytes, uint16_t* totalBytes);
uint16_t* strCopyU8ToSQLTCHAR(uint16_t* destination, const char* source);
// The message prefix "[Quillon Corvane][ODBC SQL Server Driver]" (built
// once) and its length in units.
const uint16_t* MessagePrefix(size_t* units);

// Posts the message of an ICU error code; codes without one post nothing.
void addICUError(void* handle, int icuError);
// The message addICUError posts for a code, 0 for none.
uint16_t ICUErrorMessage(int icuError);

}  // namespace tdsw
