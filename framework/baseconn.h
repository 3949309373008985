// The connection handle: the entry discipline of every connection call and
// the virtual operations a driver overrides, in slot order.
#pragma once
#include "baseenv.h"
#include "baseerr.h"
#include "baseodbc.h"
#include "basetraits.h"
#include "zudatastream.h"
#include "zuerror.h"
#include "zulist.h"
#include "zulock.h"

class BaseStatement;
class BaseInStringW;
class ZuReplaceString;
class ZuReplaceStringW;
enum EscapeType : int32_t;
enum EscapeFunctionType : int32_t;
enum BaseInfoValType : int32_t;
enum BaseOuterJoinTypes : int32_t;
enum BaseJoinTypes : int32_t;

// Longest driver resource text, in bytes, with its NUL.
const unsigned BASE_RESOURCE_BYTES = 512;

// driverFlags bits.
enum : uint8_t { BASE_CAP_UNICODE_COMPILE = 0x01, BASE_EMPTY_UID_OUT = 0x02 };
// connectFlags bits.
enum : uint8_t { BASE_CONNECTED = 0x01, BASE_TXN_OPEN = 0x04, BASE_NEW_BROWSE = 0x80 };
// driverTextEncoding: what the 8-bit hooks return.
enum : int32_t { BASE_TEXT_APP_CODE_PAGE = 1, BASE_TEXT_UTF16 = 2, BASE_TEXT_UTF8 = 3 };

class BaseConnection : public ZuNode {
 public:
  explicit BaseConnection(BaseEnv* env);
  ~BaseConnection() override;
  // Zero-filled, so that every field no constructor sets starts at 0.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Slots 3-12: ODBC entries.
  virtual SQLRETURN SQLBrowseConnectW(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out, SQLSMALLINT outMax,
                                      SQLSMALLINT* outLength);
  virtual SQLRETURN SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                                SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength);
  virtual SQLRETURN SQLDriverConnectW(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                      SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  virtual SQLRETURN SQLDisconnect();
  virtual SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                       SQLINTEGER* stringLength);
  virtual SQLRETURN SQLGetFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
  virtual SQLRETURN SQLGetInfoW(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength,
                                SQLSMALLINT* stringLength);
  virtual SQLRETURN SQLNativeSqlW(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                  SQLINTEGER* outLength);
  virtual SQLRETURN SQLSetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN SQLTransact(SQLUSMALLINT completion);
  // Slots 13-22: connecting and the driver's texts.
  virtual int allocStatement(BaseStatement** out) = 0;
  virtual int getDllName(unsigned short* out) = 0;
  virtual int connectInit(ZuValueParser* parser);
  virtual int connectInitW(ZuValueParserW* parser);
  virtual int connectLogon() = 0;
  virtual int setToAllocatedState() = 0;
  virtual int connectLogonDialogStart(void* window, uint16_t completion, ZuValueParser* parser);
  virtual int connectLogonDialogStartW(void* window, uint16_t completion, ZuValueParserW* parser);
  // out holds BASE_RESOURCE_BYTES bytes.
  virtual void getDriverResourceStr(uint16_t id, unsigned char* out);
  virtual void getDriverResourceStrW(uint16_t id, unsigned short* out);
  // Slots 23-26: escapes.
  virtual int expandEscapesW(BaseInStringW* sql, unsigned int nativeSql, uint16_t* markerCount,
                             unsigned int* returnValueFlag, SQLLEN unused, unsigned int* callKind);
  virtual int processOuterJoinEscape(ZuScannerW& scanner, ZuTokenW& joinToken, ZuReplaceStringW* out,
                                     ZUSIZE_T* length, BaseOuterJoinTypes style, BaseJoinTypes join,
                                     const unsigned short* leftText, uint16_t leftLength);
  virtual int expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                                  EscapeFunctionType function);
  virtual int expandNativeEscape(ZuReplaceString* out, ZUSIZE_T argLength, EscapeType kind,
                                 EscapeFunctionType function);
  // Slots 27-34: transactions, info, attributes, capabilities.
  virtual int startTransaction();
  virtual int endTransaction(uint16_t completion);
  virtual int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind);
  virtual int getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength);
  virtual int setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength);
  virtual int connectAttrCanBeSetNow(unsigned int connected, SQLINTEGER attribute);
  virtual int isBinaryCTypeHandled(int16_t cType);
  virtual int isFunctionSupported(uint16_t functionId, uint16_t* supported);
  // Slots 35-43: set-up, browsing, the driver's value parser, XA strings.
  virtual int initialize();
  virtual int modifyBrowse(const unsigned short* key, ZuStringW* out);
  virtual int processBrowseW(ZuValueParserW* accumulated);
  virtual int processBrowse(ZuValueParser* accumulated);
  virtual int initDriverValueParserW(void* window, uint16_t completion, uint32_t* cancelled,
                                     ZuValueParserW* parser);
  virtual int initDriverValueParser(void* window, uint16_t completion, uint32_t* cancelled,
                                    ZuValueParser* parser);
  virtual int getDriverValueParserW(ZuValueParserW** out);
  virtual int getDriverValueParser(ZuValueParser** out);
  virtual int getXaStr(char** first, char** second);
  // Slots 44-49: the driver's and the distributed transaction's brackets.
  virtual int driverStandardEntrance();
  virtual int driverStandardExit();
  virtual int dtcStandardEntrance();
  virtual int dtcStandardExit();
  virtual int enlistInXa();
  virtual int unEnlistInXa();
  // Slots 50-55: failover lists (items NUL-terminated, ended by an empty
  // item), pooled streams of driver kinds, the logon dialog's values.
  virtual const unsigned short* getFailoverAttributes();
  virtual const unsigned short* getFailoverShortAttributes();
  virtual const unsigned short* getFailoverDefaultValues();
  virtual ZuDataSink* getDriverSink(ZuDataSinkType type);
  virtual ZuDataSource* getDriverSource(ZuDataSourceType type);
  virtual int setConnectParams(unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4,
                               unsigned char* p5, unsigned char* p6, unsigned char* p7);

  // 0 to proceed; non-zero when a hook refused (the caller still returns
  // standardExit(SQL_ERROR), which releases what the entrance took).
  int standardEntrance(uint16_t functionId);
  SQLRETURN standardExit(SQLRETURN rc);
  // APPLICATIONUSINGTHREADS=0, inside a call: the lock of the current model
  // is disabled for later calls and what this call's entrance took is
  // released now.
  void disableLocking();
  // The lock the current threading model asks for (null for THREADSAFE).
  ZuCriticalSection* modelLock();

  // The driver's resource text in UTF-16, at most BASE_RESOURCE_BYTES bytes
  // with the NUL.
  void baseGetDriverResourceStr(uint16_t id, unsigned short* out);

  BaseEnv* env;
  BaseErrorList errorList;
  ZuList statements;
  ZuList descriptors;
  int32_t threadingModel = BASE_THREADSAFE;
  ZuCriticalSection connectionLock;
  int32_t dtcState = 0;
  ZuCriticalSection dtcLock;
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
  int32_t driverTextEncoding = BASE_TEXT_APP_CODE_PAGE;
};
