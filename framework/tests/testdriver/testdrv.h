// The test driver's classes: hooks that return scripted results and count
// their calls. Compiled into the module and into the in-process tests.
#pragma once
#include <functional>

#include "baseconn.h"
#include "baseenv.h"
#include "basestmt.h"
#include "testdrvcontrol.h"

// This copy's control data.
extern TestDriverControl testDriverControl;
void testDriverRecord(TestDriverCall call);
void testDriverReset();

class TestConnection : public BaseConnection {
 public:
  explicit TestConnection(BaseEnv* env);
  ~TestConnection() override = default;

  // Counted, then the framework's flow.
  SQLRETURN SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid, SQLSMALLINT uidLength,
                        const SQLWCHAR* pwd, SQLSMALLINT pwdLength) override;
  SQLRETURN SQLDisconnect() override;
  // The scripted call.
  SQLRETURN SQLGetConnectAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength) override;

  int allocStatement(BaseStatement** out) override;
  int getDllName(unsigned short* out) override;
  int connectInit(ZuValueParser* parser) override;
  int connectInitW(ZuValueParserW* parser) override;
  int connectLogon() override;
  int setToAllocatedState() override { return 0; }
  int connectLogonDialogStart(void* window, uint16_t completion, ZuValueParser* parser) override;
  int connectLogonDialogStartW(void* window, uint16_t completion, ZuValueParserW* parser) override;
  int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) override;
  int getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) override;
  int isFunctionSupported(uint16_t functionId, uint16_t* supported) override;
  int modifyBrowse(const unsigned short* key, ZuStringW* out) override;
  void getDriverResourceStr(uint16_t id, unsigned char* out) override;
  void getDriverResourceStrW(uint16_t id, unsigned short* out) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;

  TestDriverScript* script = &testDriverControl.script;
  TestDriverConnect* connectScript = &testDriverControl.connect;
  // In-process tests: run inside the entrance hook (the lock held) and
  // inside the scripted call's work.
  std::function<void()> onEntrance;
  std::function<void()> onWork;
  // Texts the resource hooks answer with (null: the framework's default).
  const unsigned char* resource8 = nullptr;
  const unsigned short* resourceW = nullptr;

  // Failover (testdrv_failover.cpp): an Oracle-like driver's three lists,
  // the server keys each connectInit reads, and the scripted attempts
  // (-1: no script, else the logon's result).
  const unsigned short* getFailoverAttributes() override;
  const unsigned short* getFailoverShortAttributes() override;
  const unsigned short* getFailoverDefaultValues() override;
  int readServerKeys(ZuValueParserW* parser);
  int readServerKeys(ZuValueParser* parser);
  int scriptedAttempt();
  ZuStringW serverHost, serverPort;
  // Escapes (testdrv_escape.cpp): recorded and answered from the script.
  int expandNativeEscapeW(ZuReplaceStringW* out, ZUSIZE_T argLength, EscapeType kind,
                          EscapeFunctionType function) override;
  int expandNativeEscape(ZuReplaceString* out, ZUSIZE_T argLength, EscapeType kind,
                         EscapeFunctionType function) override;
  TestDriverEscapes* escapes = &testDriverControl.escapes;

  // Attributes and transactions (testdrv_txn.cpp): recorded, then the
  // framework's.
  int setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) override;
  int startTransaction() override;
  int endTransaction(uint16_t completion) override;
  int enlistInXa() override;
  int unEnlistInXa() override;
  TestDriverTxn* txn = &testDriverControl.txn;
};

// Calls a statement counts (its calls[]).
enum TestStatementCall {
  TS_ENTRY_HOOK,
  TS_EXIT_HOOK,
  TS_SCRIPTED,
  TS_ROW_COUNT,
  TS_TO_ALLOCATED,
  TS_NUM_ROWS,
  TS_CALL_KINDS
};

class TestStatement : public BaseStatement {
 public:
  explicit TestStatement(BaseConnection* connection);
  ~TestStatement() override = default;

  // TD_STMT_SCRIPTED_ATTR runs scriptedCall(SQL_API_SQLGETSTMTOPTION).
  SQLRETURN SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                            SQLINTEGER* stringLength) override;
  // One bracketed call under functionId: the script's verb and noun, its
  // diagnostics, and for SQLExecDirect/SQLExecute the row count an
  // execution records (through the rowCount hook).
  SQLRETURN scriptedCall(uint16_t functionId);

  int prepareCompile(BaseSqlString* sql) override;
  int prepareCompileW(BaseSqlStringW* sql) override;
  int executePreparedStmt() override { return 0; }
  int fetchRow(uint16_t* status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out) override;
  int rowCount(SQLLEN* count) override;
  // The result's rows: the script's row count.
  int getNumRows(SQLULEN* rows) override;
  int bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) override;
  int setToAllocatedState(uint16_t dropping) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;

  TestDriverStatement* script = &testDriverControl.statement;
  uint32_t calls[TS_CALL_KINDS] = {};
  // In-process tests: run inside the entrance hook and inside the work.
  std::function<void()> onEntrance;
  std::function<void()> onWork;
};

// The driver's SQLAllocHandle(SQL_HANDLE_STMT) and SQLFreeHandle(SQL_HANDLE_STMT).
SQLRETURN testDriverAllocStatement(BaseConnection* connection, BaseStatement** out);
SQLRETURN testDriverFreeStatement(BaseStatement* statement);

// The test driver's browse keys: HOST (round 1, its choices from
// modifyBrowse), MD (round 1, optional, one of a,b) and DB (round 2).
extern const BrowseEntry testDriverBrowseTable[3];
// The functions the module exports (SQLGetFunctions answers these).
extern const uint16_t testDriverFunctions[];
extern const unsigned testDriverFunctionCount;

// The driver's SQLAllocHandle(SQL_HANDLE_DBC) and SQLFreeHandle(SQL_HANDLE_DBC).
SQLRETURN testDriverAllocConnection(BaseEnv* env, BaseConnection** out);
SQLRETURN testDriverFreeConnection(BaseConnection* connection);

// Empties the escape record and script (the replacements, dialect 0).
void testDriverResetEscapes();
