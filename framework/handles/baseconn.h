// The connection handle: the entry discipline of every connection call and
// the virtual operations a driver overrides, in slot order.
#pragma once
#include <atomic>
#include <mutex>

#include "baseattr.h"
#include "basecaps.h"
#include "basecpconv.h"
#include "baseenv.h"
#include "baseerr.h"
#include "baseinfo.h"
#include "baseodbc.h"
#include "basestmtopt.h"
#include "basestrm.h"
#include "basetraits.h"
#include "zudatastream.h"
#include "zudeadline.h"
#include "zuerror.h"
#include "zulist.h"
#include "zulock.h"

class BaseStatement;
class BaseInStringW;
class ZuReplaceString;
class ZuReplaceStringW;
enum EscapeType : int32_t;
enum EscapeFunctionType : int32_t;
class CharacterConverter;
struct BaseTypeInfoW;
enum BaseOuterJoinTypes : int32_t;
enum BaseJoinTypes : int32_t;

// Longest driver resource text, in bytes, with its NUL.
const unsigned BASE_RESOURCE_BYTES = 512;

// driverFlags bits.
enum : uint8_t { BASE_CAP_UNICODE_COMPILE = 0x01, BASE_EMPTY_UID_OUT = 0x02 };
// connectFlags bits.
enum : uint8_t {
  BASE_CONNECTED = 0x01,
  BASE_APP_ANSI = 0x02,
  BASE_TXN_OPEN = 0x04,
  BASE_MODIFY_SQL = 0x08,
  BASE_UID_FROM_DSN = 0x10,
  BASE_PWD_FROM_DSN = 0x20,
  BASE_NEW_BROWSE = 0x80
};
// Where getConnectionValue found a value.
enum : uint16_t {
  BASE_SRC_STRING = 0,
  BASE_SRC_DSN = 1,
  BASE_SRC_DEFAULT = 2,
  BASE_SRC_ABSENT = 3,
  BASE_SRC_DRIVER = 4
};
// WORKAROUNDS bits read by the connect flows and SQLGetInfo.
const uint32_t BASE_WA_REPREPARE = 0x00000001;
const uint32_t BASE_WA_NO_CATALOG_LEN = 0x00000002;
const uint32_t BASE_WA_ONE_CONNECTION = 0x00000004;
const uint32_t BASE_WA_MAX_CONNECTIONS = 0x00000100;
const uint32_t BASE_WA_CATALOG_DATABASE = 0x00800000;
const uint32_t BASE_WA2_BACKQUOTE = 0x00000001;
const uint32_t BASE_WA2_NO_ACTIVITY_LIMIT = 0x00000080;
const uint32_t BASE_WA2_NO_MULT_RESULTS = 0x00000400;
const uint32_t BASE_WA_XA_SHARES = 0x0000F000;
const uint32_t BASE_WA_NO_EXTENDED_FETCH = 0x00000400;
const uint32_t BASE_WA_DB_AS_DATABASE = 0x00000800;
const uint32_t BASE_WA_NO_SET_DESC_FIELD = 0x04000000;
const uint32_t BASE_WA2_DEFAULT_DSN = 0x00000020;
// Driver messages of the connect flows.
enum : uint16_t {
  BASE_MSG_UNUSED_KEY = 6015,
  BASE_MSG_ENCRYPT_0_2 = 6121,
  BASE_MSG_ENCRYPT_METHOD2 = 6122,
  BASE_MSG_ENCRYPT_0_5 = 6123
};
// ODBC errors of the connect flows and of a connection that stopped
// answering: IM008 (a prompt needed and no dialog), 08S01, HYT00 (login or query time-out), HYT01 (connection
// time-out). 21 is the library's own 08S01.
enum : uint16_t {
  BASE_ERR_BAD_KEY = 7,
  BASE_ERR_DIALOG_FAILED = 18,
  BASE_ERR_NET_LINK_FAILURE = 21,
  BASE_ERR_LINK_FAILURE = 27,
  BASE_ERR_TXN_STATE = 45,
  BASE_ERR_TIMEOUT = 103,
  BASE_ERR_CONNECTION_TIMEOUT = 105
};

// One key the browse asks for (a driver's table).
struct BrowseEntry {
  enum : int32_t { Text = 0, Flag = 2, Choice = 4, Password = 6 };
  const unsigned short* longName;
  int32_t resourceId;
  int32_t kind;
  const unsigned short* choices;  // kind Choice: listed between braces
  const unsigned short* defaultValue;
  int32_t maxLength;
  const unsigned short* shortName;  // may be empty
  uint16_t round;
  int32_t optional;
};

struct BaseBrowseState : public ZuObject {
  uint16_t round = 0;
  ZuValueParserW* accumulated = nullptr;
};

// The TLS keys (only stored and range-checked here).
struct BaseTlsSettings {
  ZuStringW trustStore, trustStorePassword, keyStore, keyStorePassword, keyPassword, hostNameInCertificate,
      sslLibName, cryptoLibName;
  uint16_t validateServerCertificate = 1;
  void clear();
};

// Cursor capability masks, by cursor type.
enum : int { BASE_CURSOR_STATIC = 0, BASE_CURSOR_DYNAMIC = 1, BASE_CURSOR_KEYSET = 2, BASE_CURSOR_FORWARD = 3 };
// driverTextEncoding: what the 8-bit hooks return.
enum : int32_t { BASE_TEXT_APP_CODE_PAGE = 1, BASE_TEXT_UTF16 = 2, BASE_TEXT_UTF8 = 3 };

// The two entries of a translation library.
typedef int (*BaseTranslateEntry)(uint32_t option, int16_t sqlType, void* in, int32_t inLength, void* out,
                                  int32_t outCapacity, int32_t* outLength, unsigned char* message,
                                  int16_t messageCapacity, int16_t* messageLength);

// An attribute set by SQLSetConnectAttrW, kept to be applied at connect.
class BaseBufferedAttr : public ZuObject {
 public:
  BaseBufferedAttr(SQLINTEGER a, SQLULEN v, SQLINTEGER l, bool owns)
      : attribute(a), value(v), length(l), ownsValue(owns) {}
  ~BaseBufferedAttr() override;
  SQLINTEGER attribute;
  SQLULEN value;       // pointer-sized: QUIET_MODE holds a window handle
  SQLINTEGER length;   // UTF-16 units of a copied text
  bool ownsValue;      // value is a malloc'ed UTF-16 copy
};

// connectFlags bit 6: no window to prompt in.
const uint8_t BASE_QUIET = 0x40;
// WORKAROUNDS bit 24: the driver's copy of the ANSI flag stays as it is.
const uint32_t BASE_WA_KEEP_DRIVER_ANSI = 0x01000000;

class BaseConnection : public ZuNode, public BaseStreamHooks {
 public:
  explicit BaseConnection(BaseEnv* env);
  ~BaseConnection() override;
  // Zero-filled, so that every field no constructor sets starts at 0.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // The ODBC entries the exports call. Not virtual: a driver changes what
  // they do through the hooks below, never by overriding them.
  SQLRETURN SQLDisconnect();
  SQLRETURN SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
#if WD_BASE_UTF16
  SQLRETURN SQLBrowseConnectW(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                              SQLSMALLINT* outLength);
  SQLRETURN SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                        SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength);
  SQLRETURN SQLDriverConnectW(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                              SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
  SQLRETURN SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength);
  SQLRETURN SQLNativeSqlW(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                          SQLINTEGER* outLength);
  SQLRETURN SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
#else
  // The 8-bit build's entries: text in the application's character type
  // (appUnicodeType), lengths in bytes. Called from a W entry, their
  // bracket does nothing.
  SQLRETURN SQLBrowseConnect(const SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out, SQLSMALLINT outMax,
                             SQLSMALLINT* outLength);
  SQLRETURN SQLConnect(const SQLCHAR* dsn, SQLSMALLINT dsnLength, const SQLCHAR* uid, SQLSMALLINT uidLength,
                       const SQLCHAR* pwd, SQLSMALLINT pwdLength);
  SQLRETURN SQLDriverConnect(void* window, const SQLCHAR* in, SQLSMALLINT inLength, SQLCHAR* out,
                             SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN SQLGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLength);
  SQLRETURN SQLGetInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                       SQLSMALLINT* stringLength);
  SQLRETURN SQLNativeSql(const SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out, SQLINTEGER outMax,
                         SQLINTEGER* outLength);
  SQLRETURN SQLSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  // The W entries (narrow/): one outer entry around the conversions and
  // the 8-bit entry.
  SQLRETURN SQLBrowseConnectW(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                              SQLSMALLINT* outLength);
  SQLRETURN SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                        SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength);
  SQLRETURN SQLDriverConnectW(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                              SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
  SQLRETURN SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength);
  SQLRETURN SQLNativeSqlW(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                          SQLINTEGER* outLength);
  SQLRETURN SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  // The shared UTF-16 bodies of the 8-bit entries, run inside their bracket.
  SQLRETURN wideBrowseConnect(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                              SQLSMALLINT* outLength);
  SQLRETURN wideConnect(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                        SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength);
  SQLRETURN wideDriverConnect(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                              SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN wideGetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
  SQLRETURN wideGetInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                        SQLSMALLINT* stringLength);
  SQLRETURN wideNativeSql(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                          SQLINTEGER* outLength);
  SQLRETURN wideSetConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
#endif
  SQLRETURN SQLTransact(SQLUSMALLINT completion);
  // ---- hooks ----
  // Unless a line says otherwise, a hook runs inside a connection call's
  // bracket (the entry lock of the threading model held: none for
  // THREADSAFE, connectionLock, or the driver's lock), returns 0 on
  // success, and on failure posts its own diagnostic on the current list
  // and returns 1; the framework then ends the call with SQL_ERROR.

  // Connecting and the driver's texts.
  // A new statement of the driver's class, constructed on this connection
  // and initialize()d, for the framework's own SQL (positioned operations,
  // literal checks, procedure lookups); runs inside a statement call. Pure.
  virtual int allocStatement(BaseStatement** out) = 0;
  // SQLGetInfoW(SQL_DRIVER_NAME): the library's file name into out
  // (BASE_RESOURCE_BYTES bytes of room). Pure.
  virtual int getDllName(unsigned short* out) = 0;
  // The connect flows and failover (again per alternate server) after the
  // framework's keys are read: the driver reads its own keys through
  // getConnectionValue, no network work yet; parser is null under
  // SQLConnect. 8-bit form unless capUnicodeCompile. Default: error 60, 1.
  virtual int connectInit(ZuValueParser* parser);
  virtual int connectInitW(ZuValueParserW* parser);
  // finishConnect, after the saved attributes: open the server session; 0
  // when logged on. Also run by the default processBrowse. Pure.
  virtual int connectLogon() = 0;
  // SQLDisconnect and a failed connect (resetToAllocated): end the session
  // and free driver state; non-zero fails the disconnect. Pure.
  virtual int setToAllocatedState() = 0;
  // SQLDriverConnectW per server attempt: prompt as completion says, then
  // call finishConnect itself; 0 with the connection still unconnected
  // means the user cancelled (SQL_NO_DATA). Default: error 60, 1.
  virtual int connectLogonDialogStart(void* window, uint16_t completion, ZuValueParser* parser);
  virtual int connectLogonDialogStartW(void* window, uint16_t completion, ZuValueParserW* parser);
  // baseGetDriverResourceStr: the driver's text of resource id into out
  // (BASE_RESOURCE_BYTES bytes, NUL-terminated, in driverTextEncoding);
  // no result, posts nothing. Default: the id and "Driver failed to
  // override getDriverResourceStr". Any thread, any lock.
  virtual void getDriverResourceStr(uint16_t id, unsigned char* out);
  virtual void getDriverResourceStrW(uint16_t id, unsigned short* out);
  // Escapes.
  // Prepare (nativeSql 0, inside the statement's call) and SQLNativeSqlW
  // (1): expands every escape of sql in place, counts the markers, reports
  // a call escape in *callKind. Default: the framework's expansion, which
  // calls the two hooks below; override only to replace it wholesale.
  virtual int expandEscapesW(BaseInStringW* sql, unsigned int nativeSql, uint16_t* markerCount,
                             unsigned int* returnValueFlag, SQLLEN unused, unsigned int* callKind);
  // The framework's {oj} rewrite (which a driver's expandNativeEscapeW
  // starts for kind 4), once per OUTER JOIN found: consume the join from
  // out's unread side, write the rewritten form, leave in *length the
  // units to scan again. Default: the generic rewrite into style.
  virtual int processOuterJoinEscape(ZuScannerW& scanner, ZuTokenW& joinToken, ZuReplaceStringW* out,
                                     ZUSIZE_T* length, BaseOuterJoinTypes style, BaseJoinTypes join,
                                     const unsigned short* leftText, uint16_t leftLength);
  // Escape expansion, per escape: one blank is written already, out's
  // unread text begins with the argument (argLength units; bytes for the
  // 8-bit form); write the server's syntax, read what you use (kind 4:
  // exactly the argument). The 8-bit form's output so far is the
  // statement's opening: its leading blanks and parentheses and its first
  // word. The form follows capUnicodeCompile. Default: error 60, 1.
  virtual int expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                                  EscapeFunctionType function);
  virtual int expandNativeEscape(ZuReplaceString* out, ZUSIZE_T argLength, EscapeType kind,
                                 EscapeFunctionType function);
  // Transactions, info, attributes, capabilities.
  // Manual commit, before a statement's prepare or execute opens work
  // (startTransactionIfNecessary; not while enlisted). Default: 0.
  virtual int startTransaction();
  // SQLTransact/SQLEndTran (completion SQL_COMMIT 0 or SQL_ROLLBACK 1),
  // autocommit switched on with a transaction open, and the commit that
  // ends an array execution (inside the statement's call). Default:
  // error 60, 1.
  virtual int endTransaction(uint16_t completion);
  // getInfo, for an info type whose table row is BASE_INFO_ASK_DRIVER:
  // set *kind and *value (a number in the pointer itself; a BASE_INFO_TEXT
  // answer is a new ramMalloc'ed UTF-16 text the caller frees; kind
  // BASE_INFO_NOT_FOUND lets the framework answer). Default: error 60, 1.
  virtual int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind);
  // SQLGetConnectAttrW on a connected connection (value never null), and
  // SQLDisconnect with a transaction open (SQL_ATTR_CONNECTION_DEAD):
  // answer the driver's attributes, call this default for the rest.
  virtual int getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
  // A checked set (reallySetConnectOption: SQLSetConnectAttrW when
  // connected, the saved attributes at connect): keep the driver's
  // attributes, call this default for the rest (error 102 for unknown).
  virtual int setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength);
  // applySavedConnectOptions, per saved attribute: non-zero applies it now
  // (connected 0 before logon, 1 after); 0 keeps it for later. Posts
  // nothing. Default: packet size and login timeout before logon only,
  // 1061 and 1062 always, the rest after logon only.
  virtual int connectAttrCanBeSetNow(unsigned int connected, SQLINTEGER attribute);
  // Parameter conversion (inside statement calls): non-zero when the
  // driver takes values of this C type as they are. Posts nothing.
  // Default: 0.
  virtual int isBinaryCTypeHandled(int16_t cType);
  // SQLGetFunctions, per function id: *supported non-zero when the driver
  // has the function. Default: every function, 0.
  virtual int isFunctionSupported(uint16_t functionId, uint16_t* supported);
  // Set-up, browsing, the driver's value parser, XA strings.
  // The driver's SQLAllocHandle(SQL_HANDLE_DBC), right after construction
  // (under the environment's bracket, no lock); non-zero: the driver
  // deletes the connection. Default: 0.
  virtual int initialize();
  // SQLBrowseConnectW, per key it lists (shortName of the browse table's
  // row): a non-empty out replaces the row's choices. Default: 0, nothing.
  virtual int modifyBrowse(const unsigned short* key, ZuStringW* out);
  // SQLBrowseConnectW once a round's keys are complete: try the connect
  // with the accumulated keys; 0 when it could be attempted (the records
  // posted decide the round). Default: connectInit, then connectLogon
  // (its result not looked at); 1 only when connectInit fails.
  virtual int processBrowseW(ZuValueParserW* accumulated);
  virtual int processBrowse(ZuValueParser* accumulated);
  // SQLDriverConnectW before the keys are read (may build the driver's own
  // parser, may set *cancelled: the call ends SQL_NO_DATA) and SQLConnectW
  // (every argument null). Default: *cancelled 0, returns 0.
  virtual int initDriverValueParserW(void* window, uint16_t completion, uint32_t* cancelled,
                                     ZuValueParserW* parser);
  virtual int initDriverValueParser(void* window, uint16_t completion, uint32_t* cancelled,
                                    ZuValueParser* parser);
  // getConnectionValue, after the connection string and the data source:
  // the driver's own parser (still owned by the driver), or null. Default:
  // null, 0.
  virtual int getDriverValueParserW(ZuValueParserW** out);
  virtual int getDriverValueParser(ZuValueParser** out);
  // The XA glue: the open string and the library name as new heap texts
  // the caller owns. No framework caller yet. Default: two nulls, 0.
  virtual int getXaStr(char** first, char** second);
  // The driver's and the distributed transaction's brackets.
  // Every connection call's entrance, after the lock, the cleared list and
  // functionId: non-zero refuses the call (SQL_ERROR; the hook posts why;
  // the lock stays held until the exit). Default: 0.
  virtual int driverStandardEntrance();
  // Every connection call's exit, after the lock is released (runs
  // unlocked): non-zero turns any result into SQL_ERROR. Default: 0.
  virtual int driverStandardExit();
  // As the two above, only while dtcState is 1 or 2 (enlisted). Default:
  // dtcLock taken and released when capDtcLock is set; 0.
  virtual int dtcStandardEntrance();
  virtual int dtcStandardExit();
  // Attribute 1208 (capDtcEnlist): enlist / leave the distributed
  // transaction; also unenlist before a re-enlist. Default: error 102, 1.
  virtual int enlistInXa();
  virtual int unEnlistInXa();
  // Failover lists (items NUL-terminated, ended by an empty item), pooled
  // streams of driver kinds, the logon dialog's values.
  // failoverLoadBalance, reading AlternateServers: the long key names an
  // alternate server may set, their short names and their defaults, in
  // parallel ("*" before a name: may be omitted). Static texts the
  // framework does not free; post nothing. Default: empty lists.
  virtual const unsigned short* getFailoverAttributes();
  virtual const unsigned short* getFailoverShortAttributes();
  virtual const unsigned short* getFailoverDefaultValues();
  // The pools, for a type the framework does not make itself: a new,
  // initialised object, or null after posting. Inside whichever call uses
  // the pool. Default: error 60, null.
  virtual ZuDataSink* getDriverSink(ZuDataSinkType type);
  virtual ZuDataSource* getDriverSource(ZuDataSourceType type);
  // The logon dialog glue, with the seven edited values (malloc'ed; the
  // driver owns them from then on). Default: frees them, 0.
  virtual int setConnectParams(unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4,
                               unsigned char* p5, unsigned char* p6, unsigned char* p7);

  // 0 to proceed; non-zero when a hook refused (the caller still returns
  // standardExit(SQL_ERROR), which releases what the entrance took).
#if WD_BASE_UTF16
  int standardEntrance(uint16_t functionId);
  SQLRETURN standardExit(SQLRETURN rc);
#else
  // outer 1 is a W entry's. While an entry is open with outer set, an inner
  // entrance (outer 0) and its exit do nothing.
  int standardEntrance(uint16_t functionId, unsigned int outer = 0);
  SQLRETURN standardExit(SQLRETURN rc, unsigned int outer = 0);
  // The outer argument of the open entry.
  uint32_t outerEntry = 0;
#endif
  // APPLICATIONUSINGTHREADS=0, inside a call: the lock of the current model
  // is disabled for later calls and what this call's entrance took is
  // released now.
  void disableLocking();
  // The lock the current threading model asks for (null for THREADSAFE).
  ZuCriticalSection* modelLock();

  // The driver's resource text in UTF-16, at most BASE_RESOURCE_BYTES bytes
  // with the NUL.
  void baseGetDriverResourceStr(uint16_t id, unsigned short* out);

  bool hasCap(BaseCapability bit) const {
    return bit == capUnicodeCompile ? (driverFlags & BASE_CAP_UNICODE_COMPILE) != 0 : (capabilities & bit) != 0;
  }
  void setCap(BaseCapability bit, bool on);

  // ---- keys ----
  // 0 with *out a new NUL-terminated copy (ramFree it) or null when absent
  // without a default; 1 on failure. source gets BASE_SRC_*.
  int getConnectionValue(ZuValueParserW* parser, const unsigned short* shortName, const unsigned short* longName,
                         const unsigned short* defaultValue, unsigned short** out, uint16_t* source,
                         uint16_t isPassword);
  // Reads every framework key into the connection; text/length serve only
  // the application code page.
  int processConnectionString(const unsigned short* text, SQLLEN length, ZuValueParserW* parser,
                              uint16_t readCredentials, uint16_t unused = 0, void* unusedPointer = nullptr);
  // The caller clears the previous name.
  int validateDataSourceName(const ZuSubStringW* name);
  int buildConnectString(ZuStringW* out, ZuValueParserW* parser);
  // 8-bit copies for a driver without capUnicodeCompile.
  ZuValueParser* convertValueParser(ZuValueParserW* parser, unsigned char** text);
  int updateAttributesUsed(const ZuValueParser* from, ZuValueParserW* to);
  int updateValueParser(ZuValueParser* from, ZuValueParserW* to);
#if !WD_BASE_UTF16
  // Drivers built on 8-bit text.
  int getConnectionValue(ZuValueParser* parser, const unsigned char* shortName, const unsigned char* longName,
                         const unsigned char* defaultValue, unsigned char** out, uint16_t* source,
                         uint16_t isPassword);
  int getConnectionValue(ZuValueParser* parser, uint16_t resourceId, const unsigned char* defaultValue,
                         unsigned char** out, uint16_t* source, uint16_t isPassword);
  // The escape scan of 8-bit text. state 0 looks for the next "{" (its
  // offset into *position, state 2); state 2 for the "}" closing the escape
  // the caller is in, nested escapes passed over. The end of the text sets
  // state 0. "?" outside quotes and nested escapes counts into markerCount;
  // a statement separator sets *separatorFound unless the text holds
  // "CREATE PROCEDURE".
  void scanForEscape(ZuSubString* text, unsigned short* markerCount, unsigned long* position, unsigned short* state,
                     int* separatorFound);
  // Whether the scan finds a statement separator anywhere in the text,
  // escapes included: the text is more than one statement.
  int hasStatementSeparator(const unsigned char* text, unsigned long length);
  // The classes of the scan by a character's first byte: 0 ordinary, 1 one
  // of the quote characters, 2 "?", 3 "{", 4 "}", 5 statement separator
  // (the driver sets it). The quotes and "?{}" are filled at the first scan.
  unsigned char escapeClasses[256] = {};
#endif

  // ---- deadlines and a lost connection ----
  // The deadline of the whole connect (every attempt and retry delay),
  // taken at the entrance of SQLConnect, SQLDriverConnect and
  // SQLBrowseConnect from the login time-out; 0 = none.
  int64_t loginDeadlineMs = 0;
  // The login time-out bounds network work only: after a logon prompt the
  // connect starts a full deadline again.
  void restartLoginDeadline() { loginDeadlineMs = zuDeadlineAfter(effectiveLoginTimeout()); }
  // The deadline of one request that is not a statement's (commit,
  // rollback, logoff, info queries, cancel): the connection time-out.
  int64_t requestDeadline() const { return zuDeadlineAfter(connectionTimeout); }
  // A connection whose exchange went out of step (a reply left unread, a
  // peer that closed) is lost: from then on every call on it, its
  // statements and descriptors posts 08S01 at once without reaching the
  // driver, until SQLDisconnect (which succeeds locally and clears it).
  // Any thread, no lock.
  void markConnectionLost() { connectionLost.store(true, std::memory_order_release); }
  bool isConnectionLost() const { return connectionLost.load(std::memory_order_acquire); }
  void clearConnectionLost() { connectionLost.store(false, std::memory_order_release); }
  // The login time-out a connect starting now runs under: a value set
  // before connecting is only saved until the logon applies it.
  uint32_t effectiveLoginTimeout() const;

  // ---- connecting ----
  int finishConnect();
  int doPostConnectActivity();
  int resetToAllocated();
  // Failover: the four keys (0, or 1 with the text freed and cleared; a null
  // text means no alternate servers; the caller ramFrees it), then the
  // connect over the servers and passes: 0 when done (a cancelled dialog
  // included), else 1. connectionString is parsed afresh for each switch;
  // parser8/parser8Text, the 8-bit copy of an 8-bit driver, are replaced
  // when it is rebuilt.
  int processConnectionFailoverLoadBalancing(unsigned short*& alternateServers, uint32_t& retryCount,
                                             uint32_t& retryDelay, int& loadBalancing, ZuValueParserW* parser);
  int failoverLoadBalance(const unsigned short* alternateServers, uint32_t retryCount, uint32_t retryDelay,
                          int loadBalancing, const unsigned short* connectionString, SQLLEN length, void* window,
                          uint16_t completion, ZuValueParserW* parser, ZuValueParser** parser8,
                          unsigned char** parser8Text);
  // The attributes saved by SQLSetConnectAttrW that can be set now; never fails.
  int applySavedConnectOptions();
  // The library the TRANSLATIONSHAREDLIBRARY key named.
  int loadTranslationLibrary() { return loadTranslationDll(translationLibrary.data); }
  void unloadTranslationLibrary() { unloadTranslationDll(); }
  // Data-source name and user id as 8-bit text.
  const unsigned char* getDataSource();
  const unsigned char* getUserID();
  int setUserID(const unsigned char* text, ZUSIZE_T length);
  int setUserID(const unsigned char* text);

  // ---- attributes ----
  // The checks of a set on a connected connection, then setConnectOption.
  int reallySetConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength);
  // A statement attribute set on the connection: the default of new
  // statements, given to every open one.
  int setDefaultStmtOption(SQLINTEGER attribute, SQLULEN value);
  // Attribute 1208: enlist (on) or leave the distributed transaction.
  int setEnlistment(bool on);

  // ---- transactions ----
  // Starts a manual-commit transaction unless one is open, autocommit is on
  // or the connection is enlisted.
  int startTransactionIfNecessary();
  // Commit (0) or rollback (1), then the statements as info 23/24 say.
  int endTran(uint16_t completionType);
  // The statements after the server ended a transaction, by info 23/24.
  int afterTransaction(uint16_t cursorBehaviour);
  static uint32_t getConnectionID() { return ConnID; }
  static uint32_t ConnID;

  // ---- translation library ----
  // Null or empty: unload. A relative path ("./x", "lib/x.so") is refused.
  int loadTranslationDll(const unsigned short* name);
  int unloadTranslationDll();
  // In place; without a library nothing happens.
  int toDriver(int16_t sqlType, void* buffer, uint32_t length);
  int toDataSource(int16_t sqlType, void* buffer, uint32_t length);
  // UTF-16 text in place, length in units.
  int toDriver(unsigned short* text, uint32_t length);
  // Buffer to buffer; without a library a copy of what fits.
  int toDriver(int16_t sqlType, const void* in, uint32_t inLength, void* out, uint32_t outCapacity,
               int32_t* outLength);
  int toDataSource(int16_t sqlType, const void* in, uint32_t inLength, void* out, uint32_t outCapacity,
                   int32_t* outLength);

  // ---- info ----
  // Numbers in *value itself, texts as pointers (*mustFree: ramFree them).
  int getInfo(uint16_t infoType, void** value, BaseInfoValType* kind, unsigned int* mustFree);
  int getCharInfo(uint16_t infoType, unsigned short* first);
  // A number answer (a text reads as 0); 1 when the query failed.
  int getInfoNumber(uint16_t infoType, uint32_t* out);

  // ---- statement attributes ----
  // 1 when the attribute is supported (*limit, when given: its upper bound,
  // 0 for none), else 0.
  int getStmtCanDo(SQLINTEGER attribute, SQLULEN* limit);
  // Limits the driver sets (0: none).
  uint32_t maxLengthLimit = 0;
  uint32_t queryTimeoutLimit = 0;
  uint32_t maxRowsLimit = 0;

  BaseEnv* env;
  BaseErrorList errorList;
  ZuList statements;
  ZuList descriptors;
  // The first statement (in list order) whose cursor name equals name
  // ignoring case; null for a null name or no match.
  BaseStatement* findStmtByCursorName(const ZuSubStringW* name);
  // Digits of the next default cursor name (statements of one connection
  // may execute on several threads at once).
  std::atomic<uint32_t> cursorNameCounter{0};
  // Guards both lists: under THREADSAFE, statements and descriptors of one
  // connection come and go on several threads. Recursive, since a walk may
  // reset a statement that frees descriptors.
  std::recursive_mutex listsLock;
  // Under THREADSAFE, held by a connection call from its entrance to its
  // exit (the calls of several threads share errorList); callDepth counts
  // the entrances that took it.
  std::recursive_mutex callLock;
  std::atomic<int> callDepth{0};
  int32_t threadingModel = BASE_THREADSAFE;
  ZuCriticalSection connectionLock;
  int32_t dtcState = 0;
  ZuCriticalSection dtcLock;
  // This call's entrance ran dtcStandardEntrance (or its set enlisted): its
  // exit runs dtcStandardExit.
  bool dtcEntered = false;
  // What the framework's dtc hooks (or an enlisting set) locked.
  ZuCriticalSection* dtcHeld = nullptr;
  // What the running call's entrance locked (its exit releases exactly that).
  ZuCriticalSection* entryLock = nullptr;
  uint16_t functionId = BASE_NO_FUNCTION;
  // The server's name (SQL_DBMS_NAME) kept since connect, for the bracket
  // of server errors.
  BaseTextTraits::String serverName;
  // The data source connected to (SQL_DIAG_SERVER_NAME).
  ZuStringW dataSourceName;
  uint8_t connectFlags = BASE_NEW_BROWSE;
  uint8_t driverFlags = 0;
  uint32_t workarounds = 0;
  uint32_t workarounds2 = 0;
  uint32_t workarounds3 = 0;
  int32_t appCodePage = 4;
  int32_t appUnicodeType = 1;
  // The type of the 8-bit text a driver of the 8-bit build holds: 1 the
  // application's code page, 3 UTF-8.
  int32_t narrowType = 1;
  int32_t driverTextEncoding = BASE_TEXT_APP_CODE_PAGE;
  int32_t appStringCodePage = 1014;
  int32_t appStringMaxBytes = 4;
  int32_t appStringMinBytes = 1;
  int32_t appStringUnitBytes = 2;
  int32_t appCodePageMaxBytes = 1;
  int32_t appCodePageMinBytes = 1;
  CharacterConverter* characterConverter = nullptr;

  // ---- streaming objects and code pages ----
  // The connection's pools serve its statements unless the model is
  // THREADSAFE; an object goes back to the pool that handed it out.
  BaseStreamPools pools{this};
  // Guards pools.cache under THREADSAFE, where statements of several
  // threads convert through the connection.
  std::mutex cacheLock;
  ZuDataSink* getSink(ZuDataSinkType type) { return pools.getSink(type); }
  void freeSink(ZuDataSink* sink, ZuDataSinkType type) { pools.freeSink(sink, type); }
  ZuMemorySink* getMemorySink(void* buffer, ZUSIZE_T size) { return pools.getMemorySink(buffer, size); }
  ZuDataSource* getSource(ZuDataSourceType type) { return pools.getSource(type); }
  void freeSource(ZuDataSource* source, ZuDataSourceType type) { pools.freeSource(source, type); }
  ZuMemorySource* getMemorySource(const void* data, ZUSIZE_T length) { return pools.getMemorySource(data, length); }
  ZuDataConverter* getDataConverter(ZuDataConvertType type) { return pools.getDataConverter(type); }
  ZuBinaryConverter* getBinaryConverter(ZuDataSource* source, ZuDataSink* sink, BinaryType type, int terminate) {
    return pools.getBinaryConverter(source, sink, type, terminate);
  }
  ZuCharConverter* getCharConverter(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage,
                                    int32_t targetCodePage, int terminate) {
    return pools.getCharConverter(source, sink, sourceCodePage, targetCodePage, terminate);
  }
  void freeConverter(ZuDataConverter* converter, ZuDataConvertType type) { pools.freeConverter(converter, type); }
  // Connection-level text between UTF-16 and the application's encoding
  // (the short forms take it from the connection); the caller frees *out.
  int convertFromUTF16(const unsigned short* text, int64_t length, int32_t targetCodePage, unsigned char** out,
                       uint32_t* outLength, uint32_t bytesPerChar, uint32_t terminatorSize);
  int convertFromUTF16(const unsigned short* text, int64_t length, unsigned char** out, uint32_t* outLength);
  int convertToUTF16(int32_t sourceCodePage, const unsigned char* text, int64_t length, unsigned short** out,
                     uint32_t* outLength);
  int convertToUTF16(const unsigned char* text, int64_t length, unsigned short** out, uint32_t* outLength);
  // applyCodePage with the connection's converter and application code page.
  int applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
                    char** target, int64_t* targetLength, uint32_t offset, const zuUnicodeInfo& info, int toDriver,
                    int unitsNotBytes, int swap);
  int applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
                    char** target, int64_t* targetLength, const zuUnicodeInfo& info, int toDriver, int unitsNotBytes,
                    int swap);
  // The connection's converter, made on first use; null after posting.
  CharacterConverter* getCharacterConverter();

  uint64_t capabilities = 0;
  ZuString dataSourceName8;
  ZuStringW userId;
  ZuString userId8;
  // SQL_DATABASE_NAME when the driver's tables have no answer.
  ZuStringW databaseName;
  ZuStringW password;
  ZuStringW driverName;
  ZuStringW translationLibrary;  // the key's value
  int32_t txnIsolation = 0;
  // SQL_ATTR_CONCURRENCY of new statements.
  int32_t defaultConcurrency = 1;
  // The other statement attributes of new statements.
  BaseStmtOptions stmtDefaults;
  uint32_t cursorCapabilities[4] = {};
  bool needLongDataLen = false;
  const BaseInfoType* infoTable = nullptr;
  // The driver's type table for SQLGetTypeInfo (null: the getTypeInfo hook).
  const BaseTypeInfoW* typeInfoTable = nullptr;
  uint16_t typeInfoCount = 0;

  // Browsing.
  const BrowseEntry* browseTable = nullptr;
  uint16_t browseTableCount = 0;
  int32_t browseAsksPassword = 0;
  int32_t browsePasswordRequired = 0;
  uint16_t browsePasswordRound = 0;
  BaseBrowseState* browseState = nullptr;

  // Keys.
  uint32_t defaultLongDataBuffLen = 0;
  uint32_t catalogOptions = 0;
  uint32_t maxRowsetSize = 0;
  uint32_t translationOption = 0;
  // The loaded translation library and its two entries.
  void* translationHandle = nullptr;
  ZuStringW translationName;
  BaseTranslateEntry toDriverEntry = nullptr;
  BaseTranslateEntry toDataSourceEntry = nullptr;

  // Connection attributes the framework keeps (16 significant bits where
  // the attribute has them).
  uint16_t accessMode = SQL_MODE_READ_WRITE;
  uint16_t autocommit = SQL_AUTOCOMMIT_ON;
  uint16_t loginTimeout = 15;
  uint16_t connectionTimeout = 0;
  uint32_t packetSize = 0;
  SQLULEN quietWindow = 0;
  // The driver's copy of the application-is-ANSI flag.
  bool driverAnsiApp = false;
  // BaseBufferedAttr entries in the order they were (last) set.
  ZuArray savedAttributes;
  bool staticToKeyset = false;
  uint16_t driverCompatibility = 0;
  bool useLongQualifiers = false;
  bool usePositiveScale = false;
  bool applicationUsingThreads = true;
  bool setUnicodeWorkarounds = false;
  uint32_t staticCursorLongColBuffLen = 0;
  uint16_t reportCodepageConversionErrors = 0;
  uint16_t encryptionMethod = 0;
  BaseTlsSettings tlsSettings;
  bool columnSizeAsCharacter = false;
  bool enablePacketLogging = false;
  bool reportBinaryPrecision = false;
  int32_t socketSendBufferSize = 0;
  int32_t socketReceiveBufferSize = 0;
  int32_t socketMaxReadSize = 0;
  bool getDataActualLength = false;
  bool enableFallbackMapping = false;
  // Escape expansion: the server's quote characters (0: none) and the
  // driver's clause keywords that end a WHERE clause besides the standard
  // ones (NUL-separated, ended by an empty entry; may be null).
  unsigned short quoteChars[3] = {0x27, 0x22, 0x60};
  const unsigned short* clauseKeywords = nullptr;

 private:
  std::atomic<bool> connectionLost{false};
  // The running call's entrance found the connection lost: no driver
  // hook runs in it, the exit's included.
  bool lostEntry = false;
  // Refuses an entry of a lost connection (08S01); 0 lets it run.
  int refuseWhenLost(uint16_t id);
  void endBrowse();
  // keepServerName: a failed connect's records still name their server.
  int resetState(bool keepServerName);
  SQLRETURN failConnect();
  int browseRound(const unsigned short* in, SQLSMALLINT inLength, ZuStringW* listing, bool* needData);
};

// Unread keys of a connection string: warning 7 (message 6015) each.
void BaseReportUnusedConnectionAttrs(ZuValueParserW* parser);
void BaseReportUnusedConnectionAttrs(ZuValueParser* parser);
// The code page read at construction: [ODBC] IANAAppCodePage of the copies
// of .odbc.ini, else .odbcinst.ini, else 4.
int32_t baseIniAppCodePage();
#if !WD_BASE_UTF16
// UTF-16 text (length in units, or SQL_NTS) into a new buffer in the
// application's character type: of the connection (isConnection 1) or of a
// BaseStatement's connection. A null text gives a null buffer and length 0.
// *outLength is in bytes without the terminator; the caller ramFrees *out.
// 0, or 1 with the conversion's diagnostic posted.
int convertUnicodeString(unsigned char** out, long* outLength, const char* text, long length, void* handle,
                         int isConnection);
// The 16-bit form: a text above 32767 bytes gets SQL_NTS with its
// terminator written.
int convertUnicodeString(unsigned char** out, short* outLength, const char* text, short length, void* handle,
                         int isConnection);
#endif
