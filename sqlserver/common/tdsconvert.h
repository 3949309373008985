// Text between UTF-16 and a code page through the connection's ICU
// converters, the recorder of substituted characters, and the translation
// between the client's and the server's character sets.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <unicode/ucnv.h>

namespace tdsw {

struct ConnectionRecord;
struct StatementRecord;

enum : uint16_t {
  kMsgInvalidLength = 20165,
  kMsgConversionFailed = 20205,
  kMsgCharacterNotConverted = 20234,
  kMsgCodePageSubstituted = 21001,
  kMsgCodePageSubstitutedReported = 21002,
};

// Both return 1 on success and 0 on failure (posted on handle when it is
// not null). Lengths of -3 mean NUL-terminated. *destination is the
// caller's buffer; with allocate (or a size of 0) a buffer is allocated for
// the caller and freed again on failure. raw 0 terminates the output and
// does not count the terminator. A result that does not fit succeeds with
// the source length in resultLength. status, when given, receives ICU's
// code (U_ZERO_ERROR also when a substitution was refused).
int convertToAnsi(void* handle, StatementRecord* scratchOwner, UConverter* converter, const uint16_t* source,
                  long sourceBytes, char** destination, long destinationSize, long* resultLength, int allocate,
                  int raw, UErrorCode* status = nullptr);
// destinationSize in bytes, -3: twice the source length and the terminator;
// resultLength in units.
int convertToUnicode(void* handle, UConverter* converter, const char* source, long sourceLength,
                     uint16_t** destination, long destinationSize, long* resultLength, int allocate, int raw,
                     UErrorCode* status = nullptr);

// The from-Unicode callback that notes substitutions in the connection
// (its context) and lets the previous callback substitute.
void handleCharacterSubstitution(const void* context, UConverterFromUnicodeArgs* args, const UChar* units,
                                 int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                                 UErrorCode* status);
// Clears the recorders on either converter, as a conversion through them
// does when it begins.
void ResetSubstitutionRecorders(UConverter* from, UConverter* to);
// Puts the recorder on a converter of the connection.
void InstallSubstitutionRecorder(ConnectionRecord* connection, UConverter* converter);

// Win32-style steps of the translation: units (bytes) written, or -1 with
// the reason in errno: -1 the output did not fit, -3 a character could not
// be converted. length -1: NUL-terminated; capacity 0 only measures.
int FastMultiByteToWideChar(ConnectionRecord* connection, UConverter* converter, const char* bytes, int length,
                            uint16_t* units, int capacity);
int FastWideCharToMultiByte(ConnectionRecord* connection, void* handle, UConverter* converter, const uint16_t* units,
                            int length, char* bytes, int capacity);

// Character data between the client's and the server's forms; direction 0
// client to server, 1 server to client. *lengthInOut: source bytes in,
// translated bytes out; capacity includes the terminator. 0 complete, 1
// truncated or measured, -1 failure (posted on handle). handle owns the
// carry of text that did not fit (a statement, or a connection through its
// own statement).
int Xlat(ConnectionRecord* connection, void* handle, const void* source, void* destination, long* lengthInOut,
         long capacity, int sqlType, int cType, int direction, int utf8Source);
// Xlat for the pieces of one column value read into the application's
// buffer: narrow text longer than the room is kept as the statement's carry,
// which the next piece gives first.
int XlatPiece(ConnectionRecord* connection, void* handle, const void* source, void* destination, long* lengthInOut,
              long capacity, int sqlType, int cType, int direction, int utf8Source);
// Xlat without the byte table of single-byte pairs: their text through
// UTF-16 as every other pair's (the reference the table is checked against).
int XlatThroughUtf16(ConnectionRecord* connection, void* handle, const void* source, void* destination,
                     long* lengthInOut, long capacity, int sqlType, int cType, int direction, int utf8Source);

}  // namespace tdsw
