// The Oracle connection: its keys, the connection attributes it answers
// itself, the end of local transactions, Oracle errors turned into ODBC
// diagnostics, the session's time zones and the type rows of SQLGetTypeInfo.
#pragma once
#include <cstdint>

#include "baseconn.h"
#include "basedesc.h"
#include "or8timezone.h"
#include "ttcconndata.h"
#include "ttcerror.h"
#include "ttcserver.h"
#include "ttcstmt.h"
#include "zuarray.h"

// Driver messages of the connection.
enum : uint16_t {
  OR8_MSG_TRIGGER_WARNING = 1203,
  OR8_MSG_BAD_TZ_OFFSET = 1215,
  OR8_MSG_BAD_TNS_FILE_LIST = 1232,
  OR8_MSG_BAD_CODE_PAGE = 1234,
  OR8_MSG_BAD_KERBEROS_CHECKSUM = 1235,
  OR8_MSG_BAD_AUTH_METHOD = 1236,
  // A library key naming a path relative to the working directory.
  OR8_MSG_RELATIVE_LIBRARY = 1238,
};
// ODBC errors of the mapping that no earlier layer posts.
enum : uint16_t {
  OR8_ERR_TOO_OLD = 24,
  OR8_ERR_LINK = 27,
  OR8_ERR_VALUE_COUNT = 30,
  OR8_ERR_DIVIDE_BY_ZERO = 39,
  OR8_ERR_INTEGRITY = 43,
  OR8_ERR_AUTHORIZATION = 46,
  OR8_ERR_SYNTAX = 51,
  OR8_ERR_TABLE_EXISTS = 52,
  OR8_ERR_NO_TABLE = 53,
  OR8_ERR_INDEX_EXISTS = 54,
  OR8_ERR_NO_INDEX = 55,
  OR8_ERR_COLUMN_EXISTS = 56,
  OR8_ERR_NO_COLUMN = 57,
  OR8_ERR_CANCELLED = 65,
  OR8_ERR_NOT_REVOKED = 118,
  OR8_WARN_GENERAL = 2,
};
// The protocol's "repeat the call" status.
const int16_t OR8_RETRY = -3123;
// Connection options of this driver.
enum : int32_t { OR8_OPT_CONNECTION_DEAD = 1209, OR8_OPT_DB_TZ_MINUTES = 10999 };
// The bits KerberosTracing must carry to be honoured.
const uint32_t OR8_KERBEROS_TRACE_UNLOCK = 0x4B540000u;

// The sleep of the retry status and the clock of the offset rule; tests
// replace both.
extern void (*or8Sleep)(uint16_t ms);

class Or8Connection : public BaseConnection {
 public:
  explicit Or8Connection(BaseEnv* env);
  ~Or8Connection() override;

  int allocStatement(BaseStatement** out) override;
  int getDllName(unsigned short* out) override;
  int connectInitW(ZuValueParserW* parser) override;
  int connectLogon() override;
  int setToAllocatedState() override;
  void getDriverResourceStrW(uint16_t id, unsigned short* out) override;
  int endTransaction(uint16_t completion) override;
  int getConnectOption(SQLINTEGER option, void* value, SQLINTEGER length, SQLINTEGER* outLength) override;
  int setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER length) override;
  // ODBC escapes in Oracle's syntax (or8escape.cpp).
  int expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                          EscapeFunctionType function) override;
  int processOuterJoinEscape(ZuScannerW& scanner, ZuTokenW& joinToken, ZuReplaceStringW* out, ZUSIZE_T* length,
                             BaseOuterJoinTypes style, BaseJoinTypes join, const unsigned short* leftText,
                             uint16_t leftLength) override;

  // The LOB sink and source (or8lob.cpp), type 4 only.
  ZuDataSink* getDriverSink(ZuDataSinkType type) override;
  ZuDataSource* getDriverSource(ZuDataSourceType type) override;

  // Errors (the newest record first; the code of the oldest, 0 for none).
  int32_t oracleError();
  void addOracleError(int32_t oraNumber, const unsigned short* text);
  int16_t processStdErrors(int16_t status);
  int openStmt(TTCStmt** stmt);
  int closeStmt(TTCStmt** stmt);
  // A statement of the driver's own: prepared, executed when execute is
  // set, closed unless keepOpen and it went well. 0 or 1.
  int executeOracleStmt(TTCStmt** stmt, const unsigned short* text, uint32_t length, int execute, int keepOpen);

  // Logon (or8logon.cpp) and driver information (or8info.cpp).
  int connectLogonDialogStartW(void* window, uint16_t completion, ZuValueParserW* parser) override;
  int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) override;
  int isFunctionSupported(uint16_t functionId, uint16_t* supported) override;
  const unsigned short* getFailoverAttributes() override;
  const unsigned short* getFailoverShortAttributes() override;
  const unsigned short* getFailoverDefaultValues() override;
  int setOracleSession();
  int getDatabaseUserName();
  // Each connection call's requests wait at most the connection time-out;
  // a deadline outlives no call.
  int driverStandardEntrance() override;
  int driverStandardExit() override;
  // Which time-out bounds the request about to start (or8errors.cpp).
  enum WaitKind : uint8_t { WaitLogin, WaitQuery, WaitConnection };
  // The request's deadline on the session; with breakGraceMs a read past it
  // sends the break and waits that long for the answer.
  void beginRequest(WaitKind kind, int64_t deadlineMs, int64_t breakGraceMs = 0);
  // After a failed protocol call: a session out of step is marked lost, a
  // passed deadline posts HYT00 (login, query) or HYT01 (connection) in
  // place of what the socket reported. True when the time-out was posted.
  bool postWireFailure();
  WaitKind waitKind = WaitConnection;
  // C types the binds convert from binary values (or8bind.cpp).
  int isBinaryCTypeHandled(int16_t cType) override;

  // Time zones.
  int getTimezone(const unsigned short* sql, uint32_t length, int twoColumns, int8_t* hours, int8_t* minutes);
  int getDatabaseTimezone();
  int getSessionTimezone();
  void calculateLocalTimeZoneOffset();
  int getTzSessionOffset(int8_t* hours, int8_t* minutes);
  int getTZSessionRegion(uint32_t* regionId, int* isRegion);
  int getTzRegionTransitions(uint32_t regionId, TZRType** region);
  int addTzRegionTransitions(uint32_t regionId, TZRType** region);
  // The type rows of this server; 1 when they cannot be allocated.
  int setTypeInfoTable();
  void freeTypeInfoTable();

  TTCServer* server = nullptr;
  TTCErrorHandler* errorHandler = nullptr;
  TTCConnData* connData = nullptr;
  BaseTypeInfoW* ownTypeInfo = nullptr;
  unsigned short* currentTnsFile = nullptr;
  unsigned short* serverNameKey = nullptr;
  unsigned short* initializationString = nullptr;
  ZuArray* descriptors = nullptr;  // of TTCConnData, owning
  unsigned short** tnsFiles = nullptr;
  uint32_t tnsFileCount = 0;
  ZuArray* regionCache = nullptr;  // of TZRType, owning
  TZRType* currentRegion = nullptr;
  int8_t cachedSessionTzHours = 0;
  int8_t cachedSessionTzMinutes = 0;
  ZuValueParserW* valueParser = nullptr;
  unsigned short localTzOffset[7] = {};

  // Settings of the keys.
  uint32_t arraySize = 60000;
  bool slowSpecialColumns = false, keepWhiteSpace = false, smallProcColVarchar = false, ignoreDbaPrivileges = false,
       paramArray = true, enableDescribeParam = false, procedureRetResults = false,
       staticCursorsForLongData = false, columnNamesAsSpecified = true, numberAsFloat = true,
       useCurrentSchema = true, treatEmptyAsNull = true, ignoreCharLength = false, enableScrollableCursors = true,
       describeAtPrepare = false, ignoreCatalogEscapes = false, columnsAsChar = false,
       ignoreTimestampLiteral = false, catalogIncludesSynonyms = true, enableNcharSupport = false,
       enableTimestampWithTimeZone = false, reportRecycleBin = false, applicationFailover = false,
       supportBigInt = false, storeLongsInMemory = false, parseSql = true;
  int32_t lockTimeOut = -1;
  uint16_t asyncSleeptime = 10;
  uint16_t cachedCursorLimit = 32;
  uint16_t cachedDescLimit = 0;
  uint32_t timestampEscapeMapping = 0;
  int32_t wireProtocolOptimizations = 15;
  int32_t wireProtocolMode = -1;
  uint32_t connectionRetryCount = 0;
  uint32_t connectionRetryDelay = 3;
  int32_t codePageOverride = -999;
  uint32_t timeLiteralCompatibility = 1;
  uint16_t floatingPointParameters = 0;
  int32_t autoCommitOption = 32;
  int32_t autoCommitSelectOption = 0;
  uint16_t serverNameSource = BASE_SRC_ABSENT, serviceNameSource = BASE_SRC_ABSENT,
           hostNameSource = BASE_SRC_ABSENT, portNumberSource = BASE_SRC_ABSENT, sidSource = BASE_SRC_ABSENT;
  bool probeNeeded = false, dbaViewsUsable = false;
  bool sessionTzStale = true, regionStale = true, timeZoneClause = true, characterLengths = false;

  // XA enlistment (or8xa.cpp): the open string, joining and leaving the
  // thread's XA connection, the autocommit option in force before joining.
  int getXaStr(char** openString, char** libraryName) override;
  int enlistInXa() override;
  int unEnlistInXa() override;
  const unsigned short* xaDataSource() const;
  int32_t savedAutoCommitOption = 32;
  // The logon prompt (or8setup.cpp): the dialog's edited texts; set once
  // setConnectParams has taken them.
  int promptLogon(void* window);
  int setConnectParams(unsigned char* host, unsigned char* port, unsigned char* sid, unsigned char* user,
                       unsigned char* pwd, unsigned char* serviceName, unsigned char* serverName) override;
  bool promptTaken = false;

 private:
  int logonSteps();
  int chooseServerKeys();
  int copyConnectSettings();
  int resolveServerName(const unsigned char* name, uint32_t* retries, uint32_t* fileIndex);
  int toEightBit(const unsigned short* text, ZUSIZE_T length, char** out);
  int endSession();
  int timedOut();
  int retryPause(uint16_t delayMs);
  int64_t loginDeadline = 0;
  void freeKeys();
  int readKeys(ZuValueParserW* parser);
};
