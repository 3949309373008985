// The test driver's classes: hooks that return scripted results and count
// their calls. Compiled into the module and into the in-process tests.
#pragma once
#include <functional>
#include <initializer_list>
#include <vector>

#include "baseconn.h"
#include "baseenv.h"
#include "basestmt.h"
#include "testdrvcontrol.h"

// This copy's control data.
extern TestDriverControl testDriverControl;
void testDriverRecord(TestDriverCall call);
void testDriverReset();
// Another copy's (the module the manager loaded) to the same state.
void testDriverReset(TestDriverControl& control);

class TestConnection : public BaseConnection {
 public:
  explicit TestConnection(BaseEnv* env);
  ~TestConnection() override = default;

  // One bracketed call under functionId that does what the script says:
  // its diagnostics, a model change or locking switched off during the
  // work, and its return code, whatever that is. The module's
  // SQLGetConnectAttrW of TD_SCRIPTED_ATTRIBUTE comes here.
  SQLRETURN scriptedCall(uint16_t functionId);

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

  // Failover (testdrv_failover.cpp): the three lists of a driver with alternate servers,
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

  // One bracketed call under functionId: the script's verb and noun, its
  // diagnostics, and for SQLExecDirect/SQLExecute the row count an
  // execution records (through the rowCount hook).
  SQLRETURN scriptedCall(uint16_t functionId);
  // The work of a scripted call, inside a bracket already entered; 1 when
  // the script's code is SQL_ERROR.
  int scriptedWork(uint16_t functionId);
  // TD_STMT_SCRIPTED_ATTR: the scripted work under SQLGetStmtAttrW's own
  // bracket (its code: SQL_SUCCESS, promoted by warnings, or SQL_ERROR).
  int getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) override;

  int prepareCompile(BaseSqlString* sql) override;
  int prepareCompileW(BaseSqlStringW* sql) override;
  // Waits at the cancel latch when a test armed it (testdrv_cancel.cpp).
  int executePreparedStmt() override;
  // The script of one execution (testdrv_stmt.cpp): counted, warnings,
  // failures, pending calls, row counts and result columns.
  int scriptedExecution();
  int determineParamArray() override;
  int moreResults(uint16_t* noMore) override;
  // The scripted rows (testdrv_fetch.cpp).
  int fetchRow(uint16_t* status) override;
  int fetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock) override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out) override;
  int getBinaryCharacterData(uint16_t column, int16_t cType, ZuDataSink* sink, int* isNull, BaseIRDRecord* record,
                             ZuDataConverter** converter) override;
  // An execution opens the scripted rows: their columns described, before
  // the first row. 0, or 1 when memory ran out.
  int openScriptedRows();
  int rowCount(SQLLEN* count) override;
  // The result's rows: the script's row count.
  int getNumRows(SQLULEN* rows) override;
  int bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) override;
  int setToAllocatedState(uint16_t dropping) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;
  // Recorded (testdrv_cancel.cpp).
  void cancelServerOp() override;
  int cancelAsyncOp() override;
  // The scripted result columns (testdrv_ird.cpp).
  int calcNumResultCols() override;
  int nonStdColAttributes(uint16_t column, uint16_t field, BaseOutString* text, SQLLEN* number) override;
  // Catalog queries over the script's rows (testdrv_catalog.cpp).
  int executeTablesW(BaseInStringW* tableTypes) override;
  int executeTables(BaseInString* tableTypes) override;
  int catalogFetchRow(uint16_t* status);
  int catalogGetData(uint16_t column, int16_t cType, BaseOutString* out);
  // The open catalog cursor's next row (-1: none open).
  int32_t catalogCursor = -1;
  // Column rows of a columns query (testdrv_columns.cpp); -1: none open.
  int executeColumns() override;
  int columnsFetchRow(uint16_t* status);
  int columnsGetData(uint16_t column, int16_t cType, BaseOutString* out);
  int32_t columnsCursor = -1;
  // The type table as driver rows (testdrv_typeinfo.cpp); -1: none open.
  int getTypeInfo(int16_t dataType) override;
  int typeInfoFetchRow(uint16_t* status);
  int typeInfoGetData(uint16_t column, int16_t cType, BaseOutString* out);
  int32_t typeInfoCursor = -1;
  // Privilege and key rows (testdrv_keys.cpp); -1: none open.
  int executeColPriv() override;
  int executeTablePriv() override;
  int executePrimary() override;
  int executeForeign() override;
  int keysFetchRow(uint16_t* status);
  int keysGetData(uint16_t column, int16_t cType, BaseOutString* out);
  int32_t keysCursor = -1;
  // One scripted value as a catalog driver delivers it: NULL for null, a
  // number for SQL_C_SLONG/SQL_C_SSHORT, else the text (UTF-16 when a wide
  // read asks for 1014).
  int serveScriptedValue(const char* text, int16_t cType, BaseOutString* out);
  // Procedure rows (testdrv_procs.cpp); -1: none open.
  int executeProcedures() override;
  int executeProcCols() override;
  int procsFetchRow(uint16_t* status);
  int procsGetData(uint16_t column, int16_t cType, BaseOutString* out);
  int32_t procsCursor = -1;
  // Index rows (testdrv_statistics.cpp); -1: none open.
  int executeStatistics(uint16_t internal) override;
  int executeSpecial(uint16_t* derive) override;
  int indexFetchRow(uint16_t* status);
  int indexGetData(uint16_t column, int16_t cType, BaseOutString* out);
  int32_t statisticsCursor = -1;
  int32_t specialCursor = -1;
  // Positioned operations (testdrv_setpos.cpp): scripted and recorded.
  int setPosition(uint16_t row, uint16_t operation, uint16_t lockType) override;
  int prepareForUpdate() override;
  int prepareForInsert() override;
  int updateColumn(uint16_t column, const BaseDataValue* value) override;
  int updateRow() override;
  int insertRow() override;
  int deleteRow() override;
  int abortRowModification() override;
  // The script's parameter descriptions, then the framework's reading of
  // them (testdrv_param.cpp).
  int doDescrParam(uint16_t param, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                   int16_t* nullable) override;

  TestDriverStatement* script = &testDriverControl.statement;
  uint32_t calls[TS_CALL_KINDS] = {};
  // The execution whose row count rowCount answers (-1: none yet).
  int32_t executionIndex = -1;
  // The scripted row the driver stands on (0: before the first).
  uint32_t rowNumber = 0;
  // The value of the current row being built (reused, never shrunk).
  std::vector<unsigned char> value;
  // In-process tests: run inside the entrance hook and inside the work.
  std::function<void()> onEntrance;
  std::function<void()> onWork;
};

// A dependent statement's execution of generated SQL, recorded
// (testdrv_setpos.cpp), and the rows it affected.
int testDriverGeneratedExecution(BaseStatement* statement);
int testDriverGeneratedRowCount(SQLLEN* count);

// A statement whose executions follow the script as well (the in-process
// execution tests and benchmark allocate it through allocScripted).
class ScriptedExecStatement : public TestStatement {
 public:
  using TestStatement::TestStatement;
  int executePreparedStmt() override {
    if (positionedParent) return testDriverGeneratedExecution(this);
    return TestStatement::executePreparedStmt() ? 1 : scriptedExecution();
  }
  int rowCount(SQLLEN* count) override {
    return positionedParent ? testDriverGeneratedRowCount(count) : TestStatement::rowCount(count);
  }
  // The scripted rows, less the one the positioned-operation script says is gone.
  int fetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock) override;
};
// Allocated and initialised as the driver allocates its statements.
SQLRETURN testDriverAllocScripted(BaseConnection* connection, BaseStatement** out);
// Parameter i's APD and IPD records as SQLBindParameter leaves them (the
// precision of a character type is its octet length). 1 when the records
// cannot be made.
int testDriverBindParameter(BaseStatement* s, uint16_t i, int16_t cType, int16_t sqlType, void* data,
                            SQLLEN octetLength, SQLLEN* indicator, SQLLEN* length, int16_t io);

// Describes the script's result columns into the statement's IRD and
// marks them described; 0, or 1 when memory ran out.
int testDriverDescribeResult(BaseStatement* statement, const TestDriverResult& result);

// The cancel latch (testdrv_cancel.cpp), of this copy or of a loaded
// module's: reset (unarmed, nothing recorded; nobody may wait at it), arm,
// wait until n executions wait at it or n server cancels were recorded,
// and open it.
void testDriverResetCancel(TestDriverCancel& gate);
void testDriverHoldExecute(TestDriverCancel& gate);
void testDriverAwaitHeld(TestDriverCancel& gate, int32_t n);
void testDriverAwaitServerCancels(TestDriverCancel& gate, int32_t n);
void testDriverReleaseExecute(TestDriverCancel& gate);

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

// The scripted type table of SQLGetTypeInfo (testdrv_typeinfo.cpp).
const BaseTypeInfoW* testDriverTypeTable(uint16_t* count);
// The catalog rows of TD_ENV_CATALOG_ROWS, when it is set.
void testDriverCatalogFromEnvironment();
// The column rows of TD_ENV_COLUMN_ROWS, when it is set.
void testDriverColumnsFromEnvironment();
// Appends one scripted privilege or key row, its columns in order (a null
// text is NULL) (testdrv_keys.cpp).
void testDriverAddKeyRow(TestDriverKeys& keys, std::initializer_list<const char*> columns);

// A compile sets the procedure flags the script asks for (testdrv_procs.cpp).
void testDriverProcFlags(BaseStatement* statement);

// A copy another program loads: TD_ENV_ROWS scripts its rows.
void testDriverRowsFromEnvironment();

// Empties the escape record and script (the replacements, dialect 0).
void testDriverResetEscapes();
