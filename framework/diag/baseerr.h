// Diagnostics of the framework's handles: the records and lists that
// SQLGetDiagRecW and SQLGetDiagFieldW read, and posting by ODBC error number
// on the calling thread's current error list.
#pragma once
#include "baseodbc.h"
#include "zuerror.h"

class BaseConnection;
class BaseErrorList;

// Verb and noun of a statement text (what the dynamic-function fields name).
enum ZuSqlVerb : int32_t {
  ZU_VERB_ALTER = 1,
  ZU_VERB_CREATE = 2,
  ZU_VERB_DELETE = 3,
  ZU_VERB_DROP = 4,
  ZU_VERB_GRANT = 5,
  ZU_VERB_INSERT = 6,
  ZU_VERB_REVOKE = 7,
  ZU_VERB_SELECT = 8,
  ZU_VERB_UPDATE = 9,
  ZU_VERB_XQUERY = 10,
  ZU_VERB_OTHER = 11,
  ZU_VERB_NONE = 12
};
enum ZuSqlNoun : int32_t {
  ZU_NOUN_TABLE = 1,
  ZU_NOUN_INDEX = 2,
  ZU_NOUN_VIEW = 3,
  ZU_NOUN_SYNONYM = 4,
  ZU_NOUN_OTHER = 5,
  ZU_NOUN_NONE = 6
};

// Driver message ids in these ranges are the driver's resource texts, not
// catalogue strings.
inline bool baseIsDriverResourceId(uint16_t id) { return (id >= 1200 && id <= 1499) || (id >= 3800 && id <= 4099); }

// Driver resources that name the driver in a message's prefix.
const uint16_t BASE_RES_DRIVER_NAME = 20112;
const uint16_t BASE_RES_DRIVER_NAME_ALT = 20101;
// WORKAROUNDS bit: a cut message text still returns SQL_SUCCESS.
const uint32_t BASE_WA_NO_TRUNCATION_INFO = 0x02000000;

class BaseError : public ZuError {
 public:
  // Set by addNativeResourceError: the record carries a native number but
  // did not come from the server.
  enum : unsigned char { NoServerBracket = 0x20 };

  BaseError(uint16_t number, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t stateId,
            int32_t nativeError);
  BaseError(uint16_t number, const unsigned short* text, ErrorType type, uint16_t stateId, int32_t nativeError);
#if !WD_BASE_UTF16
  // Server texts in the server's own encoding (framework/narrow).
  BaseError(uint16_t number, const unsigned char* text, UConverter* converter, ErrorType type, uint16_t stateId,
            int32_t nativeError);
  BaseError(uint16_t number, const unsigned char* text, int32_t codePage, ErrorType type, uint16_t stateId,
            int32_t nativeError);
#endif
  explicit BaseError(ErrSpecialError kind);
  ~BaseError() override = default;

  // The text with its prefix into out (outMax units with the NUL); the
  // whole length in *outLength, *truncated = 1 when cut (unless the owner's
  // workarounds ask otherwise). out may be null: the length alone.
  void getMessageW(const BaseErrorList* list, unsigned short* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                   SQLSMALLINT* truncated);
  // The same in UTF-8 bytes.
  void getMessage(const BaseErrorList* list, unsigned char* out, SQLSMALLINT outMax, SQLSMALLINT* outLength,
                  SQLSMALLINT* truncated);
};

// The framework's static records (the library's are ZuError's).
extern BaseError BaseMemoryError;
extern BaseError BaseDummyError;
// Releases text that reached the static records (environment destruction).
void baseReleaseStaticErrors();

class BaseErrorList : public ZuErrorList {
 public:
  // owner: the handle's connection (null for the environment). Keep-all.
  explicit BaseErrorList(BaseConnection* owner);
  ~BaseErrorList() override = default;

  ZuError* getMemoryError() override;
  ZuError* getDummyError() override;
  using ZuErrorList::allocError;
  ZuError* allocError(uint16_t number, const unsigned char* text, zuCPType cp, ErrorType type, uint16_t stateId,
                      int32_t nativeError) override;
  ZuError* allocError(uint16_t number, const unsigned short* text, ErrorType type, uint16_t stateId,
                      int32_t nativeError) override;
#if !WD_BASE_UTF16
  ZuError* allocError(uint16_t number, const unsigned char* text, UConverter* converter, ErrorType type,
                      uint16_t stateId, int32_t nativeError) override;
  ZuError* allocError(uint16_t number, const unsigned char* text, int32_t codePage, ErrorType type, uint16_t stateId,
                      int32_t nativeError) override;
#endif

  SQLRETURN SQLGetDiagRecW(SQLSMALLINT recNumber, SQLWCHAR* sqlState, SQLINTEGER* nativeError,
                           SQLWCHAR* messageText, SQLSMALLINT bufferLength, SQLSMALLINT* textLength);
  // bufferLength in bytes.
  SQLRETURN SQLGetDiagFieldW(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                             SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
#if !WD_BASE_UTF16
  // The 8-bit build's reader: the same fields, strings in UTF-8 bytes.
  SQLRETURN SQLGetDiagField(SQLSMALLINT recNumber, SQLSMALLINT diagIdentifier, SQLPOINTER value,
                            SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
#endif
  // 1-based; a pending memory error is position 1. Null out of range.
  ZuError* getErrorAtPos(SQLLEN position);
  // Records the reader sees (the pending memory error included).
  SQLLEN readableCount() const { return static_cast<SQLLEN>(count) + (isMemoryPending() ? 1 : 0); }

  // ODBC 3 SQLSTATE to its ODBC 2 form, in place, by the recorded function.
  void translate3SQLStateTo2SQLState(unsigned char* state) const;
  void translate3SQLStateTo2SQLStateW(unsigned short* state) const;

  void setDynamicFunction(ZuSqlVerb verb, ZuSqlNoun noun, unsigned positioned, unsigned procedureCall);
  void resetDynamicFunction();

  BaseConnection* connection() const { return static_cast<BaseConnection*>(owner); }

  const unsigned short* dynamicFunction;
  int32_t dynamicFunctionCode = 0;
  SQLLEN cursorRowCount = 0;
  SQLLEN rowCount = 0;
  // When set, each new record's row number is *rowNumberSource + 1.
  const uint32_t* rowNumberSource = nullptr;
  // When set, each new record's column number is *columnNumberSource.
  const uint16_t* columnNumberSource = nullptr;
  // Names the driver in the prefix of a list without a connection.
  const unsigned short* driverNameText = nullptr;
  uint16_t functionId = BASE_NO_FUNCTION;
};

// Posting on the thread's current list. Each returns the new record, or the
// list's dummy error when nothing was added, so that << can always follow.
// driverMessageId names a more specific text than odbcError + 149.
ZuError* addOdbcError(uint16_t odbcError, uint16_t driverMessageId);
ZuError* addOdbcError(uint16_t odbcError);
ZuError* addOdbcWarning(uint16_t odbcError, uint16_t driverMessageId);
ZuError* addOdbcWarning(uint16_t odbcError);
// A server's error: its native number and text.
ZuError* addNativeError(uint16_t odbcError, int32_t nativeError, const unsigned short* text);
ZuError* addNativeError(uint16_t odbcError, int32_t nativeError, const unsigned char* text, zuCPType cp);
ZuError* addNativeWarning(uint16_t odbcError, int32_t nativeError, const unsigned short* text);
ZuError* addNativeWarning(uint16_t odbcError, int32_t nativeError, const unsigned char* text, zuCPType cp);
#if !WD_BASE_UTF16
// The server's text in its own encoding: through an open converter, or
// from a code page (a converter number).
ZuError* addNativeError(uint16_t odbcError, int32_t nativeError, const unsigned char* text, UConverter* converter);
ZuError* addNativeError(uint16_t odbcError, int32_t nativeError, const unsigned char* text, int32_t codePage);
ZuError* addNativeWarning(uint16_t odbcError, int32_t nativeError, const unsigned char* text, UConverter* converter);
ZuError* addNativeWarning(uint16_t odbcError, int32_t nativeError, const unsigned char* text, int32_t codePage);
#endif
// The driver's resource text, with the resource id as error and native
// number, and without the server bracket.
ZuError* addNativeResourceError(uint16_t odbcError, uint16_t resourceId);
ZuError* addNativeResourceError(uint16_t resourceId);
ZuError* addNativeResourceWarning(uint16_t odbcError, uint16_t resourceId);
ZuError* addNativeResourceWarning(uint16_t resourceId);
// The thread's last record reads catalogue string odbcError as SQLSTATE.
void resetLastErrorSqlState(uint16_t odbcError);

// The drivers' exported readers: the list of the handle by its type, the
// SQLSTATE in its ODBC 2 form for an ODBC 2 environment.
SQLRETURN baseSQLGetDiagRecW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                             SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                             SQLSMALLINT* textLength);
SQLRETURN baseSQLGetDiagFieldW(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                               SQLSMALLINT diagIdentifier, SQLPOINTER value, SQLSMALLINT bufferLength,
                               SQLSMALLINT* stringLength);

// Test seams of the process-wide message prefix: empties its UTF-16 copy
// (no composition may run), and a pause inside its fill.
void baseResetMessagePrefix();
extern void (*baseMessagePrefixFillPause)();
