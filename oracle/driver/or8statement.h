// The Oracle statement handle: the server cursors that carry a statement,
// its parsed text, the result-set walk of a procedure's REF CURSOR
// arguments, and the hooks through which the framework prepares,
// describes, resets and cancels it.
#pragma once
#include <cstdint>

#include "basestmt.h"
#include "or8bind.h"
#include "or8desc.h"
#include "or8describe.h"
#include "or8ipd.h"
#include "or8parser.h"
#include "or8sqltext.h"
#include "ttcstmt.h"
#include "zuarray.h"
#include "zustringw.h"
#include "zutmpfile.h"

class Or8Connection;
class ZuLobSink;
struct Or8CatalogQuery;

// Removes the last error of the current list (warnings stay).
void or8DropLastError();

// Bytes of a synonym's base owner or name as fetched.
const uint32_t OR8_SYNONYM_ROOM = 32;

// The bytes of a ROWID as it is bound (Oracle type 11).
const uint32_t OR8_ROWID_BYTES = 20;

// One cached ROWID of a keyset-driven result.
class RowId : public ZuObject {
 public:
  unsigned char bytes[OR8_ROWID_BYTES] = {};
};

// One argument of a called procedure as far as its result sets go: the
// cursor of a REF CURSOR argument (Oracle types 102 and 116) and whether
// the procedure opened it.
struct RefCursorBind {
  TTCStmt* cursor = nullptr;
  uint16_t oraType = 0;
  uint8_t opened = 0;
  // The bind of the cursor at its position and its indicator.
  TTCBind* bind = nullptr;
  int16_t indicator = 0;
};

// How one result column lies in the batch buffer: what its define takes
// and the offsets of its areas.
struct Or8ColumnPlan {
  uint64_t valueBytes = 0;
  uint32_t defineLength = 0;
  uint32_t longRoom = 0;     // a LONG column's single-row buffer behind its room word
  uint32_t valueAlign = 4;   // 8 for binary doubles
  uint16_t oraType = 0;
  bool lengths = false;      // a returned-length array
  bool noData = false;       // described with maximum length 0 on an OALL8 cursor
  bool longInMemory = false; // the value goes to the column's memory source
};
struct Or8ColumnAreas {
  uint64_t indicators = 0, lengths = 0, values = 0;
};

// The column name of the placeholder result of a REF CURSOR the procedure
// never executed.
extern const unsigned short kOr8NoResultsName[];

class Or8Statement : public BaseStatement {
 public:
  // execFlags bits.
  enum : uint8_t {
    ExecNoResultSet = 0x04,
    ExecProcedureConfirmed = 0x10,
    ExecFunctionConfirmed = 0x20,
    ExecRetried2031 = 0x40,
    ExecPrepared = 0x80
  };
  // stateFlags bits.
  enum : uint8_t {
    StateFirstRows = 0x01,
    StateLongColumns = 0x02,
    StateNoScroll = 0x04,
    StateExecuted = 0x08,
    StateLobParam = 0x10,
    StateNoResultColumns = 0x40,
    StateFunction = 0x80
  };
  // resultColumnCount before the columns are known.
  static constexpr uint16_t ColumnsUnknown = 65535;
  // The statement attribute whose buffer the driver clears first.
  static constexpr SQLINTEGER AttrCleared = 1048;
  static constexpr SQLINTEGER AttrClearedBytes = 18;

  explicit Or8Statement(Or8Connection* connection);
  ~Or8Statement() override;

  Or8Connection* oraConnection() const;

  // Hooks.
  int prepareCompileW(BaseSqlStringW* sql) override;
  int executePreparedStmt() override;
  int moreResults(uint16_t* noMore) override;
  int replaceCOfCClauseW(BaseStatement* cursorStatement, BaseSqlStringW* sql) override;
  int fetchRow(uint16_t* status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out) override;
  int rowCount(SQLLEN* count) override;
  int calcNumResultCols() override;
  int bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) override;
  int allocIRD(BaseIRD** out) override;
  int allocCofC(BaseCofC** out) override;
  int unbindFlds() override;
  int setToPreparedState() override;
  int setToAllocatedState(uint16_t dropping) override;
  int cancelAsyncOp() override;
  void cancelServerOp() override;
  int getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) override;
  int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) override;
  int determineParamArray() override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;

  // Parameter binding (or8bind.cpp).
  int verifyBindInfo(uint16_t param, int16_t ioType, int16_t cType, int16_t sqlType, SQLULEN columnSize,
                     int16_t digits, SQLLEN bufferLength) override;
  int unbindParams(uint16_t keepRefCursors) override;
  int allocIPD(BaseIPD** out) override;
  // The Oracle type and bind length of a parameter that is not long; 0 or 1.
  int getOraParamInfo(SQLLEN sqlType, BaseIPDRecord* ipd, SQLLEN* length, uint16_t* oraType, const void* data);
  int myBindParam(uint16_t position, unsigned char* data, SQLLEN maxLength, uint16_t oraType, int16_t* indicator,
                  uint16_t* lengths, uint16_t* returnCodes, TTCBind** bind, TTCLob** lob, unsigned char* locator);
  // 1 when the procedure argument parameter paramNo feeds is a CLOB or BLOB.
  int isArgLob(uint16_t paramNo);
  int16_t mapOraTypeToSqlType(int16_t oraType, int16_t scale, int16_t precision, long nationalForm) const;
  SQLLEN computePrecision(int16_t sqlType, SQLLEN size, int16_t precision) const;
  Or8IPDRecord* ipdRecord(uint16_t n) const {
    return ipd && n <= ipd->getCount() ? static_cast<Or8IPD*>(ipd)->oraRecord(n) : nullptr;
  }

  // The connection's status policy; the connection's result.
  int16_t processStdErrors(int16_t status);
  // The connection's close of a cursor of this statement.
  int closeStmt(TTCStmt** stmt);
  // 0 with the ROWID of the current row of a keyset-driven result in out
  // (OR8_ROWID_BYTES bytes); 1 when there is none.
  int getRowIdForCurrentRow(unsigned char* out);
  // Column definition (or8define.cpp): one batch buffer for all columns,
  // each column defined on the cursor; cacheOnly: only when the columns'
  // description needs no round trip. 0, or 1 with the diagnostics posted.
  int defineColumns(int cacheOnly);
  // Procedure description (or8procdesc.cpp), on a cursor of its own:
  // whether the called procedure has REF CURSOR arguments, with the call
  // rewritten to return them. 0, or 1 when it cannot be described.
  int procHasResults(int* hasResults);
  // 0; 1000 cursor, prepare or execute failure; 100 synonym lookup failed;
  // -1 error posted or conversion failure. *newName: a heap copy of the
  // call's replacement name, or null.
  int oraDescPackage(const unsigned short* name, ZUSIZE_T length, unsigned short** newName, ZUSIZE_T* newNameLength,
                     ProcColInfo* info);
  // member: OR8_MAX_MEMBER + 1 units.
  int oraDescribeProc(TTCStmt* cursor, const unsigned short* name, ZUSIZE_T length, uint32_t* objectNumber,
                      unsigned short* member, uint16_t* memberLength, int* kind, int* synonymFlag);
  int oraDescribeAny(TTCStmt* cursor, const unsigned short* name, ZUSIZE_T length, int kind, uint32_t objectNumber,
                     const unsigned short* member, ZUSIZE_T memberLength, ProcColInfo* info);
  // The base of a synonym (owner may be empty) into two buffers of
  // OR8_SYNONYM_ROOM bytes; 0 when a row was found, else 1.
  int getBaseName(TTCStmt* cursor, const unsigned short* owner, ZUSIZE_T ownerLength, const unsigned short* name,
                  ZUSIZE_T nameLength, unsigned char* baseOwner, uint32_t* baseOwnerLength, unsigned char* baseName,
                  uint32_t* baseNameLength);
  int bindNameColumns(TTCStmt* cursor, TTCErrorHandler* handler, uint16_t count, uint32_t rows, uint16_t unused,
                      objectType* columns);
  static void unbindNameColumns(uint16_t count, objectType* columns);
  int bindNameParams(TTCStmt* cursor, TTCErrorHandler* handler, uint16_t count, bindType* params, uint16_t unused);
  static void unbindNameParams2(uint16_t count, bindType* params);
  // The one-column result that stands for a REF CURSOR the procedure never
  // executed.
  int setNoResultsPlaceholder();
  // Settings of the text passes from the connection's keys.
  Or8SqlTextSettings textSettings() const;
  Or8IRDRecord* irdRecord(uint16_t n) const { return static_cast<Or8IRD*>(ird)->oraRecord(n); }

  TTCStmt* curCursor = nullptr;
  TTCStmt* keysetCursor = nullptr;
  TTCStmt* savedCursor = nullptr;
  Or8Statement* cofcStatement = nullptr;
  // The final text of a keyset-driven query (the base class has its own sqlText).
  unsigned short* keysetText = nullptr;
  unsigned char* keysetRowIdBuf = nullptr;
  RefCursorBind* refCursorBinds = nullptr;
  ProcColInfo* procArgs = nullptr;
  // The sink of the long parameter whose pieces are arriving.
  ZuLobSink* lobSink = nullptr;
  Or8Parser* parser = nullptr;
  unsigned char* batchBuffer = nullptr;
  ZuStringW* savedCallText = nullptr;
  ZuStringW* savedPrepareText = nullptr;
  uint32_t fetchRowsPerTrip = 0;
  uint32_t cacheRowCount = 0;
  uint32_t boundParamSetSize = 1;
  uint32_t cacheWriteOffset = 0;
  int32_t outParamRow = -1;
  ZuArray keysetRowIds;
  ZuTmpFile rowCache{32768, 0};
  uint32_t savedTextState = 0;
  int32_t describeCacheOnly = 0;
  uint16_t resultColumnCount = 0;
  uint16_t keysetMode = 0;
  uint16_t rowIdsCached = 0;
  uint16_t staticMode = 0;
  uint16_t bindPosition = 0;
  int16_t longParamNo = -1;
  uint8_t execFlags = 0;
  uint8_t stateFlags = 0;
  uint8_t cofcRowIdBound = 0;
  unsigned char cofcRowId[OR8_ROWID_BYTES] = {};
  ZuArray literalBinds;
  // Entries of refCursorBinds (one per argument of the call).
  uint16_t refCursorCount = 0;
  // The return-value assignment of a call escape was taken out of the text.
  uint8_t returnValueDropped = 0;
  // Fetch position counters of the current result.
  uint32_t fetchPositions[3] = {};
  // NUMBER values as text, 64-bit and 32-bit integers and doubles, short
  // character values as text and DATE values as timestamps always through
  // the framework's general conversion: the reference of the direct writers.
  uint8_t generalConversionOnly = 0;
  // Short text the streaming road handed to getData for one pass: the
  // column (0 for none), its bytes and their length.
  uint16_t shortTextColumn = 0;
  uint32_t shortTextLength = 0;
  const unsigned char* shortTextBytes = nullptr;

  // Execution and fetch (or8exec.cpp, or8fetch.cpp).
  // The batch walk behind fetchRow; one fetch call for a new batch; the
  // batch's first row made current.
  int fetchArrayRows(uint16_t* noMore);
  int myFetchRow(uint32_t rows, uint16_t* noMore);
  // 1 (posted) when a batch of rows is more than the reply decoded or than room.
  int refuseBatch(TTCStmt* cursor, uint32_t rows, uint32_t room);
  int translateRow();
  // One value into out (forColumn 1) as cType; 0, or 1 with the reason posted.
  int oraGetData(uint16_t n, int16_t cType, uint16_t oraType, int16_t sqlType, const unsigned char* value,
                 uint32_t length, BaseOutString* out, char charSetForm, unsigned int forColumn);
  // The offset of a TIMESTAMP WITH TIME ZONE value (useSession 0) or of
  // the session (1); 0, or 1 when it cannot be had.
  int getTimestampTZOffset(const unsigned char* value, int8_t* hours, int8_t* minutes, int useSession);
  // The batch counters cleared for a new result.
  void resetFetchPositions();
  // Output parameters into the application's buffers (every row of an
  // array); one value of one. 0, or 1 with the parameter and row appended.
  int copyOutputParams();
  int outputValue(uint16_t n, uint16_t oraType, const unsigned char* value, uint32_t length);
  uint32_t rowsInBatch = 0;
  // The server said "no data" with the last batch: no fetch follows it.
  bool rowsEnded = false;
  int32_t batchRow = 0;
  uint32_t rowsFetched = 0;
  char rowIdText[18] = {};
  // In the batch buffer: per column, cutRows return codes (1406: the value
  // was cut to its define length).
  uint16_t* cutCodes = nullptr;
  uint32_t cutRows = 0;
  // Get-data leftovers (or8fetch.cpp): up to 80 bytes of a LOB column's
  // value at locator (character LOBs as UTF-8); *more when the LOB holds
  // more. 0, or 1 with the failure posted.
  int readLobStart(uint16_t column, uint16_t oraType, const unsigned char* locator, unsigned char* out, uint32_t* got,
                   bool* more);
  // The streaming hook of character and binary values.
  int getBinaryCharacterData(uint16_t column, int16_t cType, ZuDataSink* sink, int* isNull, BaseIRDRecord* record,
                             ZuDataConverter** converter) override;
  // Execution's own binds (or8exec.cpp): the literals turned into binds,
  // the REF CURSOR arguments of a call and the current row's ROWID of a
  // positioned statement; an INSERT run before is parsed afresh. 0, or 1
  // with the failure posted.
  int bindLiterals();
  int bindRefCursors();
  int bindCurrentOfRowId();
  int reparseInsert();
  // The 1-based bind position of the placeholder :name in the statement's
  // text (each name counted once, in order); 0 when it is not there.
  uint16_t placeholderPosition(const char* name) const;
  // Where marker :Vn binds when cursor or literal binds stand among the
  // markers (the cursor then keeps positions); 0 otherwise or when the
  // text lacks it.
  uint16_t markerPosition(uint32_t n) const;
  // The current row's ROWID of a positioned statement and its bind.
  int16_t cofcIndicator = 0;
  TTCBind* cofcBind = nullptr;

  // Catalog functions on the data dictionary (or8catalog.cpp).
  int executeTablesW(BaseInStringW* tableTypes) override;
  int executeColumns() override;
  int executeColPriv() override;
  int executeTablePriv() override;
  int executePrimary() override;
  int executeForeign() override;
  int executeProcedures() override;
  int executeProcCols() override;
  int executeStatistics(uint16_t internal) override;
  int executeSpecial(uint16_t* derive) override;
  // Whether fetchRow and getData serve a dictionary result of a catalog call.
  bool catalogResult() const;
  // The dictionary query with its select list defined, run on curCursor
  // (the text goes through the translation library in place).
  int executeCatalog(Or8CatalogQuery& query);
  // Select column column of the current row: 1 for NULL (data null,
  // length 0), else 0 with the value and its length.
  int getColumnValue(uint16_t column, const unsigned char** data, uint32_t* length);
  // ODBC column column of the current dictionary row as cType.
  int getCatalogData(uint16_t column, int16_t cType, BaseOutString* out);
  // The catalog rules of fetchRow: the one ROWID row of SQLSpecialColumns,
  // the REF CURSOR rows SQLProcedureColumns drops.
  int fetchCatalogRow(uint16_t* noMore);
  // What DATA_TYPE of the current row computed, and the argument counter
  // of SQLProcedureColumns.
  int16_t catalogRowType = 0;
  uint16_t catalogOrdinal = 0;
  // SQLSpecialColumns: 1 the ROWID row is due, 2 it was delivered.
  uint8_t specialRowState = 0;

  // Parameter description and call rewriting (or8descparam.cpp).
  int doDescrParam(uint16_t paramNo, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                   int16_t* nullable) override;
  // 0 described; 1 not, with nothing posted; -1 the call must end (a
  // time-out, cancel or lost connection), its first failure posted.
  int oraDescribeParam();
  int buildNamedParamSql(const unsigned short** text, ZUSIZE_T* length);
  int buildDefParamSql(const unsigned short** text, ZUSIZE_T* length, int16_t firstDefault);
  int buildOmitParamSql(const unsigned short** text, ZUSIZE_T* length, int* changed);
  int reprepareStmt(const unsigned short* text, ZUSIZE_T length, unsigned int unbind, unsigned int reopen);
  // The rules for a call's parameters and the text they need; 0 or 1 (posted).
  int applyCallRules();
  bool isDefaultParam(const Or8IPDRecord* p) const;

 private:
  int planColumn(uint16_t k, uint32_t rows, Or8ColumnPlan* plan);
  static uint64_t placeColumn(uint64_t at, uint32_t rows, const Or8ColumnPlan& plan, Or8ColumnAreas* out);
  int defineColumn(TTCStmt* cursor, uint16_t k, const Or8ColumnPlan& plan, const Or8ColumnAreas& areas);
  // The LOB holder of a LOB column on cursor.
  int makeColumnLob(TTCStmt* cursor, Or8IRDRecord* r);
  // The describe through the server of a cursor not yet executed: 0, or 1
  // with the diagnostics posted; *placeholders set when ORA-01008 was
  // answered with placeholder binds.
  int describeThroughServer(TTCStmt* cursor, bool* placeholders);
  int bindPlaceholders(TTCStmt* cursor);
  // One column's description into IRD record k; *rowBytes grows by what
  // its define takes.
  int describeColumn(uint16_t k, TTCDesc* d, uint32_t* rowBytes);
  int prepareFailed();
  // A new curCursor; 0, or 1 with none and the failure posted.
  int openCursor();
  int prepareText(const unsigned short* text, uint32_t length);
  void releaseLiteralBinds();
  void releaseRowIds();
  // Parameter binding (or8bind.cpp).
  int bindOrdinary(uint16_t paramNo, BaseIPDRecord* p, const void* data, SQLLEN length, ParamBindChunkType chunk);
  int bindLong(uint16_t paramNo, BaseIPDRecord* p, const void* data, SQLLEN length, ParamBindChunkType chunk);
  // A long value into a temporary CLOB or BLOB, filled through lobSink.
  int bindTempLob(uint16_t paramNo, BaseIPDRecord* p, const void* data, SQLLEN length, ParamBindChunkType chunk);
  // Frees a parameter's temporary LOB on the server (when its cursor is
  // still this statement's) and deletes it; 1 when the server refused.
  int freeTempLob(Or8ParamBindInfo& b);
  void releaseLobSink();
  int convertRow(uint16_t paramNo, BaseIPDRecord* p, int16_t cType, const void* data, SQLLEN length, uint32_t row,
                 bool arrays, bool dateFix);
  int convertValue(uint16_t paramNo, BaseIPDRecord* p, int16_t cType, const void* data, SQLLEN length,
                   unsigned char* out, SQLLEN* written, bool dateFix);
  int prepareBuffer(BaseIPDRecord* p, uint32_t need, bool arrays, uint32_t rows);
  // The position of paramNo's next bind (a named call numbers its return value first).
  uint16_t nextBindPosition(uint16_t paramNo);
  void setBindCodePage(BaseIPDRecord* p);
  void dropParamBuffers(bool keepLong);
  // 1 when a bind is the one the current cursor holds at its position.
  bool bindIsCurrent(const Or8ParamBindInfo& b) const;
  uint32_t bindRows() const;
  // Execution (or8exec.cpp).
  int executeOnce();
  int retryFromPreparation(uint8_t bit);
  int selectFirstRefCursor();
  int restoreSavedText();
  // A NUMBER value as cType (or8fetch.cpp); list: the thread's error list,
  // looked up once by the caller.
  int numberToC(uint16_t n, int16_t cType, int16_t sqlType, const unsigned char* value, uint32_t length,
                BaseOutString* out, ZuErrorList* list);
  // Plain ASCII text written whole into out as cType (SQL_C_CHAR in an
  // ASCII-based application page, SQL_C_WCHAR in UTF-16): true when done,
  // false when it needs the general conversion.
  bool writeShortText(int16_t cType, const char* text, uint32_t length, BaseOutString* out) const;
  // The current value of a character column when, as cType, it is ASCII
  // text that fits a buffer of room bytes whole (written then by
  // writeShortText, as the streaming converters would write it).
  bool shortCharacterValue(const Or8IRDRecord* r, int16_t cType, const void* buffer, SQLLEN room,
                           const unsigned char** bytes, uint32_t* length) const;
  // Whether the protocol cut the column's value in the current row.
  bool valueCut(uint16_t column) const;
  // A DATE or TIMESTAMP value moved by an offset, as cType.
  int timestampToC(uint16_t n, int16_t cType, const unsigned char* value, uint32_t length, int8_t hours,
                   int8_t minutes, BaseOutString* out);
  // The discarded return value of a function called as a procedure.
  unsigned char functionResult[11] = {};
  int16_t placeholderIndicator = -1;
  unsigned char placeholderValue[4] = {};
  // Parameter description and call rewriting (or8descparam.cpp).
  int describedAnswer(uint16_t oraType, int32_t size, int16_t scale, int16_t precision, bool national,
                      uint8_t nullableFlag, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits,
                      int16_t* nullable) const;
  int reinitParser(const ZuStringW* text);
  SQLLEN appLengthOf(const Or8IPDRecord* p) const;
  int callRuleError(uint16_t message, uint16_t paramNo);
  int insertCursorNotation(int32_t* cursor, bool* inserted);
  int insertPositionNotation(uint32_t position);

  // Keyset-driven and static cursors (or8keyset.cpp).
 public:
  int fetchRandomRow(SQLULEN row, uint16_t* rowStatus, uint16_t lock) override;
  // The ROWID query on curCursor: 0, or 1 when the select cannot be keyset driven.
  int substituteRowIdForSelectList();
  // Every ROWID of the executed ROWID query on cursor into keysetRowIds.
  int cacheRowids(TTCStmt* cursor);
  // The one-row select by ROWID, prepared and bound on keysetCursor.
  int createKeysetSelect();
  // Every row of the executed statement on curCursor into rowCache.
  int cacheAllRows(uint32_t firstRowsArrived);
  // The execution of either kind: 0, or 1 with the diagnostics posted;
  // *forwardOnly when the static cursor was given up for a forward-only run.
  int keysetSetUp();
  int executeKeyset();
  int executeStatic(bool* forwardOnly);
  int16_t keysetRowIdIndicator = 0;

 private:
  // The ROWID query executed and fetched into keysetRowIds through area.
  int fetchRowIds(TTCStmt* cursor, TTCDefine** define, unsigned char* area);
  int readStaticRow(SQLULEN row, uint16_t* rowStatus);
  int readKeysetRow(SQLULEN row, uint16_t* rowStatus);
  // Up to room bytes of the LOB at locator into work.
  int readLobValue(Or8IRDRecord* r, const unsigned char* locator, unsigned char* work, uint32_t room, uint32_t* got);
  // The result's row count for SQL_DIAG_CURSOR_ROW_COUNT and scrolling from the end.
  void setResultRowCount(uint32_t rows);
  int failNoCursor();
};
