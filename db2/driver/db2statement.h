// The DB2 statement: the framework's statement over DRDA. It owns a query
// request and an execute request with a read and a write buffer of its own
// on the connection's socket, the text as it goes to the server, and, for a
// text of several statements, the list of its elements.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "baseerr.h"
#include "basestmt.h"
#include "db2connection.h"
#include "drdaexecuterequest.h"
#include "drdaquerystatementrequest.h"
#include "drdastatementrequest.h"
#include "zuarray.h"
#include "zucharconv.h"

class BaseSqlString;
struct Db2CatalogArgs;
struct Db2CatalogQuery;
struct Db2CatalogServer;
typedef int (*Db2CatalogBuilder)(const Db2CatalogServer&, const Db2CatalogArgs&, Db2CatalogQuery*);
class DrdaDescriptor;
class DrdaResultSetRequest;
class ZuString;

// Driver messages of preparation.
enum : uint16_t {
  DB2_MSG_NO_TYPE_FOR_COLUMN = 8314,
  DB2_MSG_STATEMENT_TOO_LONG = 8322,
  // A text parameter too long for a varying value on a server without LOBs.
  DB2_MSG_PARAM_TOO_LONG = 20197,
  DB2_MSG_CALL_IN_BATCH = 8369
};
// ODBC error of a parameter number beyond the described ones (07009).
const uint16_t DB2_ERR_BAD_DESCRIPTOR_INDEX = 19;
// Longest statement text by SQLAM level: up to 6, and above.
const uint32_t DB2_TEXT_MAX_SQLAM6 = 32765;
const uint32_t DB2_TEXT_MAX = 0x200000;
// Room of a procedure name, iSeries prefix and NUL included.
const uint32_t DB2_PROC_NAME_SIZE = 128;
// Driver column attributes: the driver's flag and the column's CCSID.
enum : uint16_t { DB2_ATTR_DRIVER_FLAG = 1902, DB2_ATTR_CCSID = 1903 };

// What an octet length of a result column depends on.
struct Db2OctetRules {
  // The column's CCSID belongs to another code page than the application's.
  bool converted = false;
  int32_t maxBytes = 1;
  bool utf8Connection = false;
  bool octetSizeCalculation = false;
  bool returnUtf8OctetLength = false;
  // An XML column described as SQL_WLONGVARCHAR.
  bool xmlAsText = false;
};
// The octet length of a column of db2Type (length: its length, lobLength:
// its LOB length), computed in 64 bits; a product beyond 32 bits reads
// 0xFFFFFFFF.
SQLLEN db2OctetLength(uint16_t db2Type, uint32_t length, int64_t lobLength, const Db2OctetRules& rules);

// One statement of a batch; the reply walk sees it as a batch element.
struct BatchStmt : public DrdaBatchElement {
  explicit BatchStmt(BaseConnection* connection) : errorList(connection) { errors = &errorList; }
  ~BatchStmt();
  BatchStmt* nextStmt() const { return static_cast<BatchStmt*>(next); }

  unsigned char* text = nullptr;
  uint32_t textLength = 0;
  uint16_t firstParam = 0;
  uint16_t lastParam = 0;
  int isQuery = 0;
  int countsRows = 0;
  int described = 0;
  BaseErrorList errorList;
};

class DB2Statement : public BaseStatement, public DrdaStatementOwner {
 public:
  explicit DB2Statement(DB2Connection* connection);
  ~DB2Statement() override;

  // Framework hooks.
  int prepareCompile(BaseSqlString* sql) override;
  int executePreparedStmt() override;
  int executeStatement();
  int doDescrParam(uint16_t param, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits, int16_t* nullable) override;
  int fetchRow(uint16_t* status) override;
  int getData(uint16_t column, int16_t cType, BaseOutString* out) override;
  int moreResults(uint16_t* noMore) override;
  int rowCount(SQLLEN* count) override;
  int calcNumResultCols() override;
  int nonStdColAttributes(uint16_t column, uint16_t field, BaseOutString* text, SQLLEN* number) override;
  int bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) override;
  int unbindParams(uint16_t mode) override;
  int setToPreparedState() override;
  int setToAllocatedState(uint16_t dropping) override;
  int cancelAsyncOp() override;
  void cancelServerOp() override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;
  int initialize() override;
  int determineParamArray() override;
  // Catalog hooks (catalog.cpp).
  int executeColumns() override;
  int executeStatistics(uint16_t withoutTableStatistics) override;
  int executeTables(BaseInString* tableTypes) override;
  int executeProcedures() override;
  int executeProcCols() override;
  int executePrimary() override;
  int executeForeign() override;

  // DrdaStatementOwner.
  int isQueryStatement() override { return isQuery; }
  DrdaBatchElement* currentBatchElement() override { return batchMode ? currentBatch : nullptr; }
  void setCurrentBatchElement(DrdaBatchElement* e) override { currentBatch = static_cast<BatchStmt*>(e); }
  int keepsErrorsOnStatement() override { return batchErrorsPerElement; }
  uint32_t parameterCount() override { return parameterMarkers; }
  uint32_t parameterArraySize() override;
  int reportBinaryPrecision() override;
  int rebindParam(uint16_t param, uint32_t row, DrdaDescriptor* d) override;
  uint32_t* atomicChainOpen() override { return &atomicChainOpenFlag; }
  int* executedFlag() override { return &executed; }
  uint32_t* reexecutionPending() override { return reexecutionAsync ? &reexecutionMark : nullptr; }
  // Asynchronously, a CNTQRY's reply that has not begun is left for the
  // next fetch.
  uint32_t* asyncReplyPending() override {
    return (options.flags & BaseStmtOptions::Async) ? &continuationMark : nullptr;
  }
  // Elements keep their errors until the statement moves them.
  void copyBatchErrors(DrdaBatchElement*) override {}

  // Catalog results: one ODBC column of the current row from the catalog
  // query's row; the query or the procedure call in the catalog section.
  int getCatalogData(uint16_t column, int16_t cType, BaseOutString* out);
  int executeCatalogSql(const unsigned char* sql, uint32_t length);
  int executeCatalogProc(const unsigned char* sql, uint32_t length);
  // The kind of the catalog result being read (DataDictionaryType), -1
  // outside a catalog function.
  int catalogResultKind() const;

  // Reset: the queries a drained time-out may have left open on the server.
  void closeTimedOutQuery();
  // Reset: the queries the server still holds ended there; 1 when a close
  // failed (posted).
  int endServerQueries();
  bool serverHolds(const DrdaResultSetRequest* rs) const;
  // The query request, the execute request and each batch element's.
  void forEachRequest(const std::function<void(DrdaStatementRequest*)>& visit);
  // Preparation.
  int prepareCompileMVS9(BaseSqlString* sql);
  int describeResultSet();
  int reprepareWithClobSubstitution(int describe);
  int describeCastParams(BaseSqlString* sql);
  int setupBatches(ZuString* text);
  static void deleteBatches(BatchStmt** list);
  int prepareCompileBatches();
  int calcBatchNumResultCols();
  // Fetch: the special deliveries of getData.
  int getClobData(uint16_t column, int16_t cType, BaseOutString* out, DrdaDescriptor* descriptor);
  int getNumericData(uint16_t column, int16_t cType, BaseOutString* out, DrdaDescriptor* descriptor);
  int getSpilledData(uint16_t column, int16_t cType, BaseOutString* out, DrdaDescriptor* descriptor);
  // Whether a value of internalType read as cType takes the Unicode types.
  int unicodeTypesFor(int internalType, int16_t cType) const;
  bool wideIsUtf16() const;
  // With the server's native timestamp format, its marks in date-time text.
  void patchNativeTimestamp(int internalType, int16_t cType, BaseOutString* out);
  // Execution and parameters.
  int executeParamRow(unsigned long row);
  int executeBatches();
  int processOutputParams();
  // Moves the elements' errors to the thread's current list: 1 when errors
  // were recorded and no element succeeded, else 0.
  int copyBatchErrors(BatchStmt* head, int dropWhenPartial);

  // The batch element whose marker range holds param (1-based); null outside
  // batch mode or beyond every range.
  BatchStmt* batchOfParam(uint16_t param) const;
  // The request that runs the statement: the current element's in batch
  // mode, else the query or the execute request.
  DrdaStatementRequest* activeRequest();
  // What the cancel path would connect to, built on the caller's stack.
  static void cancelAddress(const DrdaCommunication& c, std::string* host, std::string* port);

  DB2Connection* db2;
  uint16_t catalogKind = 0;
  int cancelSucceeded = 0;
  // The wire's expiry count when the running call began, and whether a
  // time-out ended the cursor's rows (later fetches fail, never end quietly).
  uint32_t expiriesAtEntry = 0;
  uint32_t cursorTimedOut = 0;
  int prepareAtExecute = 0;
  // A statement the verb did not show as a query described result columns
  // at its execution: it opens as a query from the next execution on.
  int describedAsQuery = 0;
  int isQuery = 0;
  int resultDescribed = 0;
  // The columns' generation that the last describe saw: a server that
  // describes the result again at execution makes it differ.
  uint32_t describedGeneration = 0;
  int executed = 0;
  int batchMode = 0;
  uint32_t atomicChainOpenFlag = 0;
  int batchHasQuery = 0;
  int batchErrorsPerElement = 1;
  BatchStmt* currentBatch = nullptr;
  DrdaNetReadBuffer replyBuffer;
  DrdaNetWriteBuffer requestBuffer;
  DrdaQueryStatementRequest queryRequest;
  DrdaExecuteStatementRequest executeRequest;
  char* procName = nullptr;
  int immediateCandidate = 0;
  unsigned char* sqlTextCopy = nullptr;
  uint32_t sqlTextLength = 0;
  char* tableName = nullptr;
  char* schemaName = nullptr;
  int catalogFailed = 0;
  DrdaCommunication* communication;
  DrdaResultSetRequest* activeResultSet = nullptr;
  CharacterConverter textConverter;
  uint32_t castParamCount = 0;
  // Per marker, the type its CAST names (db2Type 0: none).
  struct CastParam {
    uint16_t db2Type = 0;
    uint32_t length = 0;
  };
  std::vector<CastParam> castParams;
  BatchStmt* batch = nullptr;
  int32_t codePageType = 1;
  // Catalog rows: how many result rows the server row stands for, and how
  // many of them went out.
  uint16_t rowsStoodFor = 0;
  uint16_t rowsDelivered = 0;
  // The query was opened again over its LOB columns rewritten.
  int clobReopened = 0;
  // A re-execution with parameter descriptions whose reply is still to
  // come: the request's mark, whether the request may leave a reply
  // pending now, and where the execution goes on once it is in.
  uint32_t reexecutionMark = 0;
  // A CNTQRY of the fetch whose reply is still to come.
  uint32_t continuationMark = 0;
  // The batch's reply walk waits for the reply of a later element.
  int batchWalkOpen = 0;
  int reexecutionAsync = 0;
  enum ReexecOrigin { ReexecNone, ReexecDuringWalk, ReexecAfterWalk };
  int reexecutionOrigin = ReexecNone;
  // Where an asynchronous catalog run waits: the reply of its prepare, of
  // its open, or of its procedure call; CatalogIdle outside one.
  enum CatalogStage { CatalogIdle, CatalogPrepareSent, CatalogOpenSent, CatalogCallSent };
  int catalogStage = CatalogIdle;

  // Test seam: called by cancelServerOp once the cancel address is built,
  // before anything is opened. Null: none.
  void (*cancelProbe)(DB2Statement* statement, const std::string& host, const std::string& port) = nullptr;

 private:
  void clearCastParams();
  // A schema argument, or the collection in its place under
  // UseCurrentSchema; null: none.
  const char* schemaOrCollection(const unsigned char* schema) const;
  int runCatalogQuery(const Db2CatalogQuery& query);
  // The frame of every catalog hook: fill reads the 8-bit result object's
  // arguments, build writes the text, built sees it before it runs. 0 or 1.
  int catalogHook(Db2CatalogBuilder build, const std::function<int(Db2CatalogArgs*)>& fill,
                  const std::function<void(const Db2CatalogQuery&)>& built = nullptr);
  // The collection as SQLTables' schema pattern, in both result objects.
  int useCollectionAsSchemaPattern(class BaseTablesInfo* info, const char* collection);
  // Ends a catalog run whose diagnostics went to added: 0 (an empty result
  // when it failed), or 1 with them reported.
  int finishCatalogRun(int failed, BaseErrorList* added);
  // The catalog run from catalogStage on: sql is the text to send at
  // CatalogIdle, null when a pending reply is taken up. Returns 0 with the
  // statement's pending mark set while a reply has not begun to arrive.
  int walkCatalogRun(const unsigned char* sql, uint32_t length);
  int replaceSqlText(const unsigned char* text, uint32_t length);
  void setLetters();
  void markCatalogDescription();
  int prepareText(BaseSqlString* sql, bool mvs9);
  int prepareOnServer(DrdaStatementRequest* request, int separateDescribe);
  int describeColumn(uint16_t n, DrdaDescriptor* d);
  // A whole value of parameter number into its descriptor; 0 or 1.
  int convertWhole(DrdaDescriptor* d, BaseIPDRecord* p, uint16_t number, int16_t sqlType, SQLLEN columnSize,
                   const void* value, SQLLEN length);
  // resumed: the open was sent by an earlier call and its reply has come.
  int executeQuery(bool resumed);
  int finishParamArray();
  // The rows' statuses into the application's array: 1 when the call fails.
  int reportParamStatuses();
  // A parameter array whose execution failed: the statuses and the count
  // of processed sets say what the server answered (unanswered sets stay
  // SQL_PARAM_UNUSED and are not counted).
  void reportFailedParamStatuses();
  // The execution after its reply walk: failed is the walk's result.
  int finishExecution(int failed);
  // step run with the re-execution allowed to leave its reply pending
  // (asynchronous execution): the statement's pending mark set then.
  int reexecuteAllowing(const std::function<int()>& step);
  // A pending re-execution taken up; then the execution goes on.
  int resumeReexecution();
  // The chain of r sent; with asynchronous execution *pending 1 (and the
  // statement's pending mark set) when its reply has not begun to arrive.
  int sendChain(DrdaStatementRequest* r, int* pending);
  // The reply sendChain left pending, taken when it has come (the pending
  // mark cleared then, or on failure).
  int awaitReply(DrdaStatementRequest* r, int* pending);
  // The reply walks after an execution's chain was sent.
  int walkExecution();
  int walkBatchExecutions();
  // The batch's first element made current and its result described.
  int describeHead();
  // Some element of the batch has not had its execution's reply yet.
  bool elementAwaitingReply() const;
};

// The end of a unit of work for every statement of the connection: result
// sets not held (or all, when the connection says so) are closed, and
// prepared statements are marked for a prepare at execution.
void db2EndUnitOfWork(DB2Connection* connection);
