// Control interface of the test driver module: plain data, so that a test
// program reaches the copy that the driver manager loaded (dlopen of the
// module's path, then dlsym of wdtestdrvControl).
#pragma once
#include <pthread.h>

#include <cstdint>

// What the scripted call (SQLGetConnectAttrW) and the hooks do.
struct TestDriverScript {
  int32_t rc;               // what the call's work returns
  int32_t warnings;         // general warnings (ODBC 2) the work posts
  int32_t errors;           // general errors (ODBC 60) the work posts
  int32_t entryResult;      // of driverStandardEntrance; non-zero refuses
  int32_t exitResult;       // of driverStandardExit
  int32_t modelDuringWork;  // threading model the work switches to; -1 keeps it
  int32_t disableLocking;   // the work switches locking off
};

enum TestDriverCall {
  TD_ALLOC_ENV,
  TD_FREE_ENV,
  TD_ALLOC_DBC,
  TD_FREE_DBC,
  TD_SET_ENV_ATTR,
  TD_GET_ENV_ATTR,
  TD_CONNECT,
  TD_DISCONNECT,
  TD_SCRIPTED,
  TD_ENTRY_HOOK,
  TD_EXIT_HOOK,
  TD_LOGON,
  TD_CONNECT_INIT,
  TD_CALL_KINDS
};

// Texts of the driver's resources and a connect that the server refuses
// (UTF-8, NUL-terminated; an empty text leaves the framework's answer).
struct TestDriverTexts {
  char driverName[64];      // resource 20112
  char driverNameAlt[64];   // resource 20101
  char serverName[64];      // what a refused connect learnt of the server
  int32_t connectNative;    // non-zero: SQLConnectW fails with this native error
  uint16_t connectOdbcError;  // of that failure (0: the general error)
  char connectText[256];    // its text
};

// A scripted info answer of getAskedForInfo (kind 3: text, else number).
struct TestDriverInfo {
  uint16_t type;
  int32_t kind;
  uint32_t number;
  char text[32];
};

// One logon attempt as the driver saw it (UTF-8, NUL-terminated).
struct TestDriverAttempt {
  char host[32];
  char port[16];
  char dataSource[32];
  char user[16];
  char password[16];
};

// What the connect hooks do, and what the last connect left behind.
struct TestDriverConnect {
  uint16_t logonError;     // 0: the logon succeeds; else the ODBC error it posts (21 ...)
  int32_t cancelDialog;    // the logon dialog is cancelled
  int32_t connectionDead;  // the answer to SQL_ATTR_CONNECTION_DEAD
  uint8_t driverFlags;     // added to new connections' driverFlags
  uint64_t capabilities;   // added to new connections' capability bits
  int32_t infoCount;
  TestDriverInfo info[16];
  // Seen by the last logon.
  int32_t lastAppCodePage;
  int32_t lastAppCodePageMaxBytes;
  // Failover. While attemptScript is set, logon attempt i posts
  // attemptErrors[i] (0 succeeds, 2 succeeds with a general warning; the
  // last one repeats). Every attempt is recorded, and so are the waits
  // between passes (the driver never waits). setLastServer: the next
  // connectInit sets FailoverLastServer to lastServer; each logon records
  // its value there.
  int32_t attemptScript;
  uint16_t attemptErrors[8];
  int32_t attemptCount;
  TestDriverAttempt attempts[8];
  int32_t sleepCount;
  uint32_t sleeps[8];
  int32_t setLastServer;
  int32_t lastServer;
  // The waits between passes are slept for real (a login time-out test).
  int32_t sleepForReal;
};

// One result column as the test driver describes it (UTF-8 texts, empty:
// none).
struct TestDriverColumn {
  char name[32];
  char baseName[32];
  char tableName[32];
  int16_t type;
  int64_t length;
  int16_t precision;
  int16_t scale;
  int16_t nullable;
  int32_t intervalPrecision;
  uint32_t flags;      // record flag bits (1 unsigned, 2 no sign, 4 case sensitive ...)
  uint8_t driverFlag;  // descriptor field 1902
  int16_t searchable;  // SQL_DESC_SEARCHABLE
};
// Result columns (testdrv_ird.cpp). While describe is set, calcNumResultCols
// describes the first count columns into the IRD (testDriverDescribeResult,
// which an execution can call too). Every call is counted; failDescribe
// fails it with a general error; the first pendingDescribes calls leave the
// statement asynchronous-pending.
struct TestDriverResult {
  int32_t describe;
  int32_t count;
  TestDriverColumn columns[12];
  int32_t describeCalls;
  int32_t failDescribe;
  int32_t pendingDescribes;
};
// The column attribute and IRD field that the driver answers itself: the
// text "driver" into a text buffer, else the number 1000 + the column.
const uint16_t TD_DRIVER_ATTRIBUTE = 30002;

// What the module's statements do: the scripted statement call
// (SQLGetStmtAttrW of TD_STMT_SCRIPTED_ATTR) and the hooks.
struct TestDriverStatement {
  int32_t rc;           // what the scripted call's work returns
  int32_t warnings;     // general warnings the work posts
  int32_t errors;       // general errors the work posts
  int32_t entryResult;  // of driverStandardEntrance
  int32_t exitResult;   // of driverStandardExit
  int64_t rowCount;     // what the rowCount hook answers
  int32_t verb;         // set on the statement by the work (0 keeps it)
  int32_t noun;
  uint32_t allocated;   // statements allocated and freed
  uint32_t freed;
  // The compile hooks: every call counted, the texts of the first ones
  // recorded (UTF-8, NUL-terminated; wide: through prepareCompileW). The
  // first refuseCompiles calls fail with a general error; the first
  // pendingCompiles calls leave the statement asynchronous-pending, the
  // next call clears it.
  int32_t compileCount;
  int32_t wideCompiles;
  char compiled[8][128];
  int32_t refuseCompiles;
  int32_t pendingCompiles;
  // Execution. determineParamArray answers paramArrayKind. Every bindParam
  // and executePreparedStmt call is counted, the first ones recorded.
  // Execution i (from 0) warns when bit i of warnExecutions is set and
  // fails when bit i of failExecutions is; the first pendingExecutes calls
  // leave the statement asynchronous-pending; rowCount answers rowCounts[i]
  // after execution i < rowCountScript, else rowCount. An execution leaves
  // executeColumns described result columns (their updatable field
  // columnsUpdatable), and the first rePrepareRequests ask for a re-prepare.
  // bindParam of parameter bindWarnParam posts a general warning and one
  // already numbered; of bindFailParam it fails with a general error.
  // moreResults answers "more" moreResultsCount times, then "no more".
  int32_t paramArrayKind;
  int32_t bindCount;
  struct Bind {
    int32_t param;
    int32_t chunk;
    int64_t length;
    int32_t hasData;
    uint8_t bytes[8];  // the value's first bytes
  } binds[24];
  int32_t executeCount;
  uint32_t warnExecutions;
  uint32_t failExecutions;
  int32_t pendingExecutes;
  int32_t rowCountScript;
  int64_t rowCounts[8];
  int32_t executeColumns;
  int32_t columnsUpdatable;
  int32_t rePrepareRequests;
  int32_t bindWarnParam;
  int32_t bindFailParam;
  int32_t moreResultsCount;
  int32_t moreResultsCalls;
  TestDriverResult result;
  // Parameter descriptions (testdrv_param.cpp): while describeParamCount is
  // set, doDescrParam first fills the describe records 1.. from these.
  int32_t describeParamCount;
  struct ParamDescription {
    int16_t type;
    int16_t precision;
    int16_t scale;
    int16_t nullable;
  } describeParams[4];
  int64_t describeLengths[4];  // the records' lengths (0 leaves one)
};

// The escape hooks: every call recorded (kind, function id, argument as
// UTF-8), answered with the scripted replacements in turn; past them the
// argument is copied (repeatLast: the last one again). {oj} escapes are
// rewritten in joinDialect.
struct TestDriverEscapeCall {
  int32_t kind;
  int32_t function;
  int32_t wide;  // through the UTF-16 hook
  char argument[128];
};
struct TestDriverEscapes {
  int32_t callCount;
  TestDriverEscapeCall calls[16];
  int32_t replacementCount;
  int32_t repeatLast;
  char replacements[8][128];
  int32_t joinDialect;
};

// Connection attributes and transactions: what setConnectOption and
// endTransaction saw, and scripted failures.
struct TestDriverTxnCall {
  int32_t attribute;  // setConnectOption; -1 for endTransaction
  uint64_t value;     // its value, or the completion type
};
struct TestDriverTxn {
  int32_t callCount;
  TestDriverTxnCall calls[32];
  int32_t failAttribute;    // setConnectOption of this attribute fails (0: none)
  int32_t endFails;         // endTransaction fails
  int32_t startCount;       // startTransaction calls
  int32_t enlistCount;      // enlistInXa calls
  int32_t unenlistCount;    // unEnlistInXa calls
  int32_t heldDuringEnlist; // the dtc lock was held inside enlistInXa
};

// Cancel from another thread: while holdExecute is set, executePreparedStmt
// counts itself in executeWaiting and waits until released is set (both
// under mutex, signalled through changed). The cancel hooks are recorded
// with the function id the statement was running; cancelAsyncOp answers
// asyncResult. A zero-filled block is a valid, unarmed one.
struct TestDriverCancel {
  int32_t holdExecute;
  int32_t executeWaiting;
  int32_t released;
  int32_t executeCount;
  int32_t serverCancels;
  int32_t asyncCancels;
  int32_t asyncResult;
  uint16_t functionAtServerCancel;
  pthread_mutex_t mutex;
  pthread_cond_t changed;
};

// A scripted result's rows (testdrv_fetch.cpp). While enabled, an
// execution describes the result's columns from statement.result and a
// module statement runs the script. Column c of row r (1-based) holds:
// TD_VALUE_INTEGER number + r; TD_VALUE_DOUBLE number + r + 0.5;
// TD_VALUE_TEXT the text, in codePage (0: the driver's default), with the
// row number after it when numbered; TD_VALUE_LONG longLength bytes of a
// repeating pattern (letters, or multi-byte characters in UTF-8 when
// codePage is 106), streamed through getBinaryCharacterData while stream is
// set (other values give no converter there: they come through getData);
// TD_VALUE_RAW the first rawLength bytes of text as internal type rawType. nullRow reads NULL, emptyRow reads an empty text. Row failRow's
// column failColumn fails its conversion with ODBC error failError (a
// warning when failWarns; failRow 0xFFFFFFFF: every row); deletedRow has row status 1 on scrollable
// cursors. The first pendingFetches fetchRow calls leave the statement
// asynchronous-pending. A streamed value is marked as one that may end
// early while incomplete is set. Every hook call is counted.
enum TestDriverValueKind { TD_VALUE_INTEGER = 0, TD_VALUE_DOUBLE = 1, TD_VALUE_TEXT = 2, TD_VALUE_LONG = 3,
                           TD_VALUE_RAW = 4 };
struct TestDriverRowColumn {
  int32_t kind;
  int32_t codePage;
  int64_t number;
  char text[48];
  int32_t numbered;
  uint32_t longLength;
  uint32_t nullRow;
  uint32_t emptyRow;
  int32_t rawType;
  uint32_t rawLength;
};
struct TestDriverRows {
  int32_t enabled;
  uint32_t rowCount;
  TestDriverRowColumn columns[12];
  int32_t stream;
  uint32_t failRow;
  uint16_t failColumn;
  uint16_t failError;
  int32_t failWarns;
  uint32_t deletedRow;
  int32_t pendingFetches;
  int32_t incomplete;
  uint32_t fetchCalls;
  uint32_t randomCalls;
  uint32_t getDataCalls;
  uint32_t streamCalls;
  // fetchRow calls outside SQLExecute and SQLExecDirect since the last
  // execution opened the rows.
  uint32_t fetchCallsAfterExecute;
  // Called by fetchRow and fetchRandomRow with fetchHookArg, when set.
  void (*fetchHook)(void* arg);
  void* fetchHookArg;
};

// Catalog queries (testdrv_catalog.cpp). executeTablesW/executeTables record
// the arguments the framework normalised (UTF-8; "<null>" for none) and open
// a cursor over rows, then generatedRows made-up rows (table names counting
// down, so that the result needs sorting). The first pendingExecutes hook
// calls and pendingFetches fetches leave the statement asynchronous-pending;
// failExecute fails the hook with a general error. setTypes is or-ed into
// the result's type bits (a driver that lists its table types itself). Bit
// i of nulls makes column i + 1 of a row NULL.
struct TestDriverCatalogRow {
  char columns[5][48];
  uint32_t nulls;
};
struct TestDriverCatalog {
  int32_t rowCount;
  TestDriverCatalogRow rows[16];
  int32_t generatedRows;
  uint16_t setTypes;
  int32_t failExecute;
  int32_t pendingExecutes;
  int32_t pendingFetches;
  int32_t executeCount;
  int32_t wideExecutes;
  int32_t fetchCount;
  // Seen by the last hook call.
  char catalogValue[64];
  char schemaValue[64];
  char tableValue[64];
  char catalogPattern[64];
  char schemaPattern[64];
  char tablePattern[64];
  char tableTypes[64];
  int32_t listKind;
  uint16_t typeBits;
  // The connection's wide code page while the getData hook ran.
  int32_t connectionWideCodePage;
};

// Column rows (testdrv_columns.cpp): executeColumns opens a cursor over
// rowCount rows of the 18 columns of a columns query, then generatedRows
// made-up ones (ten columns C0-C9 without a position per table, the tables
// in descending name order). Bit i of nulls
// makes column i + 1 NULL; the first pendingExecutes executes and
// pendingFetches fetches leave the statement asynchronous-pending.
struct TestDriverColumnRow {
  char columns[18][32];
  uint32_t nulls;
};
struct TestDriverColumns {
  int32_t rowCount;
  TestDriverColumnRow rows[16];
  int32_t generatedRows;
  int32_t executeCount;
  int32_t pendingExecutes;
  int32_t pendingFetches;
  int32_t failExecute;
  // Seen by the last call.
  char schemaValue[64];
  char tableValue[64];
  char columnPattern[64];
};

// SQLGetTypeInfo without a type table (testdrv_typeinfo.cpp): the hook
// records the type asked for and serves the type table's entries as driver
// rows; the first pendingExecutes calls leave the statement pending.
struct TestDriverTypeInfo {
  int32_t executeCount;
  int32_t pendingExecutes;
  int32_t requested;
};

// Procedure rows (testdrv_procs.cpp): executeProcedures and executeProcCols
// record the arguments the framework normalised ("<null>" for none) and
// open a cursor over rowCount rows of the query's columns (8 or 19; bit i
// of nulls makes column i + 1 NULL). The first pendingExecutes executes
// leave the statement asynchronous-pending, and so does the first fetch of
// each of the first pendingFetches rows (the repeated fetch reads it);
// failExecute fails the hook with a general error. Every compile sets the
// statement's literal-argument emulation flag when emulateLiterals is set
// and its procedure-description flag when describeProcedures is.
struct TestDriverProcRow {
  char columns[19][32];
  uint32_t nulls;
};
struct TestDriverProcs {
  int32_t rowCount;
  TestDriverProcRow rows[12];
  int32_t executeCount;
  int32_t wideExecutes;
  int32_t pendingExecutes;
  int32_t pendingFetches;
  int32_t fetchPended;
  int32_t failExecute;
  int32_t emulateLiterals;
  int32_t describeProcedures;
  // Seen by the last hook call.
  char catalogValue[64];
  char schemaValue[64];
  char procedureValue[64];
  char schemaPattern[64];
  char procedurePattern[64];
  char columnPattern[64];
};

// Index rows (testdrv_statistics.cpp): executeStatistics opens a cursor
// over rowCount rows of the 13 columns of SQLStatistics, executeSpecial
// one over specialRowCount rows of the 8 columns of SQLSpecialColumns, or
// with derive set asks the framework to derive the result. Both record the
// arguments of the current result (UTF-8; "<null>" for none) and whether
// they came from the 8-bit copy. Bit i of nulls makes column i + 1 NULL;
// the first pendingExecutes hook calls and pendingFetches fetches of each
// leave the statement asynchronous-pending; failExecute fails the hook
// with a general error.
struct TestDriverIndexRow {
  char columns[13][32];
  uint32_t nulls;
};
struct TestDriverIndexHook {
  int32_t executeCount;
  int32_t pendingExecutes;
  int32_t pendingFetches;
  int32_t failExecute;
  int32_t narrowArguments;
  char catalogValue[64];
  char schemaValue[64];
  char tableValue[64];
};
struct TestDriverStatistics {
  int32_t rowCount;
  TestDriverIndexRow rows[16];
  TestDriverIndexHook hook;
  int32_t internal;  // of the last executeStatistics
  int32_t unique;
  int32_t specialRowCount;
  TestDriverIndexRow specialRows[8];
  TestDriverIndexHook special;
  int32_t derive;
  int32_t identifierType;  // of the last executeSpecial
  int32_t nullable;
};

// Privilege and key rows (testdrv_keys.cpp): executeColPriv,
// executeTablePriv, executePrimary and executeForeign record the kind of
// the result (DataDictionaryType) and the arguments the framework
// normalised (UTF-8, "<null>" for none; the result object's values in
// order, then its patterns), and open a cursor over rowCount rows of the
// query's columns (bit i of nulls makes column i + 1 NULL). The first
// pendingExecutes executes and pendingFetches fetches leave the statement
// asynchronous-pending.
struct TestDriverKeyRow {
  char columns[14][32];
  uint32_t nulls;
};
struct TestDriverKeys {
  int32_t rowCount;
  TestDriverKeyRow rows[12];
  int32_t executeCount;
  int32_t wideExecutes;
  int32_t pendingExecutes;
  int32_t pendingFetches;
  // Seen by the last hook call.
  int32_t kind;
  char values[6][64];
  char patterns[2][64];
};

// Positioned operations (testdrv_setpos.cpp). While scripted is set,
// setPosition answers answer (0 done, 1 failed with a general error), else
// 2; every call records its arguments. The native row hooks are counted by
// kind and fail with a general error while bit kind of failHooks is set;
// updateColumn records each value with the row the driver stands on. A
// dependent statement (the framework's generated SQL) records its text and
// each parameter's data pointer, indicator and first bytes at every
// execution; execution i affects affected[i] rows (i < affectedScript,
// else 1), and the first pendingExecutes leave it asynchronous-pending.
enum TestDriverRowHook {
  TD_HOOK_PREPARE_UPDATE,
  TD_HOOK_PREPARE_INSERT,
  TD_HOOK_UPDATE_COLUMN,
  TD_HOOK_UPDATE_ROW,
  TD_HOOK_INSERT_ROW,
  TD_HOOK_DELETE_ROW,
  TD_HOOK_ABORT,
  TD_HOOK_KINDS
};
struct TestDriverColumnValue {
  uint16_t column;
  uint32_t row;
  int64_t length;
  int32_t type;
  int32_t isNull;
  uint8_t bytes[16];
};
struct TestDriverGenerated {
  char text[160];
  int32_t paramCount;
  struct Param {
    uint64_t data;
    int64_t indicator;
    uint8_t bytes[8];
  } params[4];
};
struct TestDriverSetPos {
  int32_t scripted;
  int32_t answer;
  int32_t setPositionCalls;
  uint16_t row;
  uint16_t operation;
  uint16_t lockType;
  uint32_t hookCalls[TD_HOOK_KINDS];
  uint32_t failHooks;
  int32_t valueCount;
  TestDriverColumnValue values[12];
  int32_t generatedCount;
  TestDriverGenerated generated[6];
  int32_t pendingExecutes;
  int32_t affectedScript;
  int64_t affected[8];
  // Random positioning finds no row goneRow (0: every scripted row is there).
  uint32_t goneRow;
};

struct TestDriverControl {
  TestDriverScript script;  // read by every call of the module's connections
  int32_t threadingModel;   // given to new connections
  uint32_t calls[TD_CALL_KINDS];
  TestDriverTexts texts;
  TestDriverConnect connect;
  TestDriverStatement statement;
  TestDriverEscapes escapes;
  TestDriverTxn txn;
  TestDriverCancel cancel;
  TestDriverRows rows;
  TestDriverCatalog catalog;
  TestDriverColumns columns;
  TestDriverTypeInfo typeInfo;
  TestDriverKeys keys;
  TestDriverProcs procs;
  TestDriverStatistics statistics;
  TestDriverSetPos setPos;
  // Set: the call counts (calls) and the row counts
  // (fetchCalls and the like) are not kept. For benchmarks, whose figures
  // must not carry the counting's atomic adds; the tests leave it clear.
  int32_t uncounted;
};

// The statement attribute that runs the scripted statement call.
const int32_t TD_STMT_SCRIPTED_ATTR = 30001;

// Environment variables that script a copy that another program loads
// (isql): read when the module allocates an environment.
#define TD_ENV_DRIVER_NAME "WD_TESTDRV_DRIVER_NAME"
#define TD_ENV_SERVER_NAME "WD_TESTDRV_SERVER_NAME"
#define TD_ENV_CONNECT_NATIVE "WD_TESTDRV_CONNECT_NATIVE"
#define TD_ENV_CONNECT_TEXT "WD_TESTDRV_CONNECT_TEXT"
// N: every query's result is N rows of ID INTEGER (the row number) and
// NAME VARCHAR(20) ("name" and the row number).
#define TD_ENV_ROWS "WD_TESTDRV_ROWS"
// Catalog rows: "CAT,SCHEM,TABLE,TYPE;..." (an empty field is NULL).
#define TD_ENV_CATALOG_ROWS "WD_TESTDRV_CATALOG_ROWS"
// Column rows: rows split at ";", the 18 columns at "," (empty: NULL).
#define TD_ENV_COLUMN_ROWS "WD_TESTDRV_COLUMN_ROWS"

// The module's control data; the call also re-reads the module's copies of
// the ODBC files (taken when it was loaded), so call it after writing them.
extern "C" TestDriverControl* wdtestdrvControl(void);
typedef TestDriverControl* (*TestDriverControlFn)(void);

// Driver number of the test driver.
const uint32_t TD_DRIVER_NUMBER = 20;
// Message of the test driver's own fragment: the entry hook refused.
const uint16_t TD_MSG_REFUSED = 31900;
// The connection attribute whose SQLGetConnectAttrW is the scripted call.
const int32_t TD_SCRIPTED_ATTRIBUTE = 30001;
