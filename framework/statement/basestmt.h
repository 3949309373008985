// The statement handle: its fields, the entry discipline of every statement
// call, the states and resets, and the virtual operations a driver
// overrides, in slot order.
#pragma once
#include "baseconn.h"
#include "basecpconv.h"
#include "basedesc.h"
#include "baseerr.h"
#include "basestmtopt.h"
#include "basestrm.h"
#include "zuarray.h"
#include "zutmpfile.h"

class BaseSqlString;
class BaseSqlStringW;
class BaseInString;
class BaseInStringW;
class BaseOutString;
class BaseIRDRecord;
class BaseCatalogInfoW;
class BaseCatalogInfo;
class BaseTablesInfoW;
class BaseTablesInfo;
class BaseGetTypesInfoW;
class BaseGetTypesInfo;
struct BaseResultColInfo;
class CharacterConverter;
struct BaseDataValue;
enum ParamBindChunkType : int32_t;
enum InternalType : int32_t;

enum StatementState : int32_t {
  STMT_ALLOCATED = 0,
  STMT_PREPARED = 1,
  STMT_NEED_DATA = 2,
  STMT_NEED_PARAM_DATA = 3,
  STMT_PUT_DATA = 4,
  STMT_EXECUTED = 5,
  STMT_CURSOR_OPEN = 6
};
enum PrepareKind : int32_t { PREP_NONE = 0, PREP_PREPARED = 1, PREP_EXEC_DIRECT = 2, PREP_CATALOG = 3 };

// One new column value of a positioned update or add, as the driver's
// updateColumn receives it: the converted value, its length in bytes (-1
// for NULL) and the internal type the conversion chose.
struct BaseDataValue {
  const void* data;
  SQLLEN length;
  InternalType type;
  uint8_t isNull;
};

// Function id of a statement's allocation (inside the connection's bracket).
const uint16_t BASE_FN_ALLOC_STMT = 1001;
// ODBC errors of the statement's lifecycle and attributes.
enum : uint16_t {
  BASE_ERR_OPTION_CHANGED = 9,
  BASE_ERR_CANCEL_CLOSED = 12,
  BASE_ERR_CURSOR_STATE = 44,
  BASE_ERR_CURSOR_NAME = 47,
  BASE_ERR_CANCELLED = 65,
  BASE_ERR_CANNOT_SET_NOW = 68,
  BASE_ERR_BAD_LENGTH = 82,
  BASE_ERR_NO_CURSOR_NAME = 72,
  BASE_ERR_IMPLICIT_DESC = 97,
  BASE_ERR_CURSOR_POSITION = 99
};
// Driver message: saving a result as XML needs a static cursor.
const uint16_t BASE_MSG_XML_NEEDS_STATIC = 6085;
// Driver statement attributes.
enum : int32_t {
  BASE_ATTR_DRIVER_1041 = 1041,
  BASE_ATTR_DRIVER_1042 = 1042,
  BASE_ATTR_DRIVER_1045 = 1045,
  BASE_ATTR_NUM_ROWS = 1047,
  BASE_ATTR_PERSIST_XML = 1053,
  BASE_ATTR_PERSIST_MODE = 1054
};

// The size helpers of result columns and catalog results: 32767 is "does
// not apply" (the catalog results give NULL for it).
const int32_t BASE_SIZE_NOT_APPLICABLE = 32767;
// signedness 2: the precision as given; binaryPrecision: FLOAT, DOUBLE and
// REAL in bits.
int32_t deducePrecision(int16_t type, int32_t precision, uint16_t signedness, int binaryPrecision);
// The transfer octet length; given serves NUMERIC, DECIMAL and unknown types.
int32_t deduceLength(int16_t type, int32_t precision, int16_t scale, int32_t given);
int32_t deduceScale(int16_t type, int16_t scale);
int32_t deduceRadix(int16_t type, int16_t radix, int binaryPrecision);

// A select-list item the numeric-alias rewriting examined. The server
// sees a placeholder for a replaced literal (digits not 0): the driver
// reports its text, precision and scale, and the application's alias, from
// here. A record deletes the records after it.
struct BaseNumericAlias {
  unsigned short* literal = nullptr;
  int16_t precision = 0;
  int16_t scale = 0;
  uint32_t digits = 0;
  uint16_t position = 0;
  int32_t aliasGiven = 0;
  unsigned short* alias = nullptr;
  BaseNumericAlias* next = nullptr;
  ~BaseNumericAlias();
};

// The numeric-alias rewriting of an entry's text: the rewritten text lives
// as long as this object, and its records wait until the entry has reset
// the statement (keep hands them over).
class BaseNumericRewrite {
 public:
  BaseNumericRewrite() = default;
  ~BaseNumericRewrite();
  BaseNumericRewrite(const BaseNumericRewrite&) = delete;
  BaseNumericRewrite& operator=(const BaseNumericRewrite&) = delete;
  // *text and *length become the rewritten text when there is one. 0, or
  // 1 with the diagnostics posted.
  int run(BaseStatement* s, const unsigned short** text, SQLLEN* length);
  void keep(BaseStatement* s);

 private:
  unsigned short* text_ = nullptr;
  BaseNumericAlias* records_ = nullptr;
};

class BaseStatement : public ZuNode {
 public:
  explicit BaseStatement(BaseConnection* connection);
  ~BaseStatement() override;
  // Zero-filled, so that every field no constructor sets starts at 0.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  // Slots 3-41: the ODBC entries.
  virtual SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                               SQLLEN* indicator);
  virtual SQLRETURN SQLBindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                     SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                                     SQLLEN* indicator);
  virtual SQLRETURN SQLBulkOperations(SQLUSMALLINT operation);
  virtual SQLRETURN SQLCancel();
  virtual SQLRETURN SQLCloseCursor();
  virtual SQLRETURN SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                                     SQLSMALLINT* stringLength, SQLLEN* number);
  virtual SQLRETURN SQLColumnPrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                         const SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual SQLRETURN SQLColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                const SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual SQLRETURN SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength,
                                    SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                    SQLSMALLINT* digits, SQLSMALLINT* nullable);
  virtual SQLRETURN SQLDescribeParam(SQLUSMALLINT param, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                     SQLSMALLINT* digits, SQLSMALLINT* nullable);
  virtual SQLRETURN SQLExecDirectW(const SQLWCHAR* text, SQLINTEGER length);
  virtual SQLRETURN SQLExecute();
  virtual SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows,
                                     SQLUSMALLINT* statuses);
  virtual SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
  virtual SQLRETURN SQLFetch();
  virtual SQLRETURN SQLForeignKeysW(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, const SQLWCHAR* pkSchema,
                                    SQLSMALLINT pkSchemaLength, const SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                    const SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, const SQLWCHAR* fkSchema,
                                    SQLSMALLINT fkSchemaLength, const SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  virtual SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
  virtual SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                               SQLLEN* indicator);
  virtual SQLRETURN SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  virtual SQLRETURN SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength);
  virtual SQLRETURN SQLGetTypeInfo(SQLSMALLINT dataType);
  virtual SQLRETURN SQLMoreResults();
  virtual SQLRETURN SQLNumParams(SQLSMALLINT* count);
  virtual SQLRETURN SQLNumResultCols(SQLSMALLINT* count);
  virtual SQLRETURN SQLParamData(SQLPOINTER* value);
  virtual SQLRETURN SQLPrepareW(const SQLWCHAR* text, SQLINTEGER length);
  virtual SQLRETURN SQLPrimaryKeysW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual SQLRETURN SQLProcedureColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, const SQLWCHAR* procedure,
                                         SQLSMALLINT procedureLength, const SQLWCHAR* column,
                                         SQLSMALLINT columnLength);
  virtual SQLRETURN SQLProceduresW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  virtual SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN length);
  virtual SQLRETURN SQLRowCount(SQLLEN* count);
  virtual SQLRETURN SQLSetCursorNameW(const SQLWCHAR* name, SQLSMALLINT length);
  virtual SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  virtual SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSize);
  virtual SQLRETURN SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN SQLSpecialColumnsW(SQLUSMALLINT identifier, const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                       const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                                       SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  virtual SQLRETURN SQLStatisticsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                   SQLUSMALLINT unique, SQLUSMALLINT reserved);
  virtual SQLRETURN SQLTablePrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual SQLRETURN SQLTablesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                               SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                               const SQLWCHAR* types, SQLSMALLINT typesLength);

  // Slots 42-47: prepare, execute, describe.
  virtual int prepareCompile(BaseSqlString* sql);
  virtual int prepareCompileW(BaseSqlStringW* sql);
  virtual int executePreparedStmt() = 0;
  virtual int doDescrParam(uint16_t param, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits, int16_t* nullable);
  virtual int moreResults(uint16_t* noMore);
  virtual int replaceCOfCClauseW(BaseStatement* cursorStatement, BaseSqlStringW* sql);
  // Slots 48-68: each catalog function's internal form and its driver hook.
  virtual int SQLColumnsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                  const unsigned short* schema, SQLINTEGER schemaLength, const unsigned short* table,
                                  SQLINTEGER tableLength, const unsigned short* column, SQLINTEGER columnLength);
  virtual int executeColumns();
  // The driver's result, or one derived from the internal SQLStatistics
  // and SQLColumns (WORKAROUNDS 0x200, or the hook asks for it).
  virtual int SQLSpecialColumnsInternalW(uint16_t identifierType, const unsigned short* catalog,
                                         SQLINTEGER catalogLength, const unsigned short* schema,
                                         SQLINTEGER schemaLength, const unsigned short* table,
                                         SQLINTEGER tableLength, uint16_t scope, uint16_t nullable);
  // *derive 1: the framework derives the result (the default).
  virtual int executeSpecial(uint16_t* derive);
  // Linked on top of the current result; internal: SQLSpecialColumns' own
  // call (the reserved argument is not passed on).
  virtual int SQLStatisticsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                     const unsigned short* schema, SQLINTEGER schemaLength,
                                     const unsigned short* table, SQLINTEGER tableLength, uint16_t unique,
                                     uint16_t reserved, uint16_t internal);
  virtual int executeStatistics(uint16_t internal);
  // The result of SQLTables; internal (SQLColumns' own call) lifts the
  // type filter.
  virtual int SQLTablesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength, const unsigned short* schema,
                                 SQLINTEGER schemaLength, const unsigned short* table, SQLINTEGER tableLength,
                                 const unsigned short* types, SQLINTEGER typesLength, uint16_t internal);
  // The catalog execute hooks run the driver's own catalog query with the
  // normalised arguments of the current result object (catalogInfoW, or the
  // 8-bit catalogInfo) and the TableType text as the application gave it.
  // Those texts are data: the hook must bind them as parameters or quote
  // them as SQL literals; the framework's escape handling is LIKE-pattern
  // logic, not SQL escaping. 0, or 1 with a diagnostic; the hook may leave
  // the statement asynchronous-pending to be called again.
  virtual int executeTables(BaseInString* tableTypes);
  virtual int executeTablesW(BaseInStringW* tableTypes);
  virtual int SQLColumnPrivilegesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                           const unsigned short* schema, SQLINTEGER schemaLength,
                                           const unsigned short* table, SQLINTEGER tableLength,
                                           const unsigned short* column, SQLINTEGER columnLength);
  virtual int executeColPriv();
  virtual int SQLForeignKeysInternalW(const unsigned short* pkCatalog, SQLINTEGER pkCatalogLength,
                                      const unsigned short* pkSchema, SQLINTEGER pkSchemaLength,
                                      const unsigned short* pkTable, SQLINTEGER pkTableLength,
                                      const unsigned short* fkCatalog, SQLINTEGER fkCatalogLength,
                                      const unsigned short* fkSchema, SQLINTEGER fkSchemaLength,
                                      const unsigned short* fkTable, SQLINTEGER fkTableLength);
  virtual int executeForeign();
  virtual int SQLPrimaryKeysInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                      const unsigned short* schema, SQLINTEGER schemaLength,
                                      const unsigned short* table, SQLINTEGER tableLength);
  virtual int executePrimary();
  // The result of SQLProcedureColumns; callable on a probe statement of the
  // framework's own (no ODBC entry around it).
  virtual int SQLProcedureColumnsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                           const unsigned short* schema, SQLINTEGER schemaLength,
                                           const unsigned short* procedure, SQLINTEGER procedureLength,
                                           const unsigned short* column, SQLINTEGER columnLength);
  virtual int executeProcCols();
  virtual int SQLProceduresInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                     const unsigned short* schema, SQLINTEGER schemaLength,
                                     const unsigned short* procedure, SQLINTEGER procedureLength);
  virtual int executeProcedures();
  virtual int SQLTablePrivilegesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                          const unsigned short* schema, SQLINTEGER schemaLength,
                                          const unsigned short* table, SQLINTEGER tableLength);
  virtual int executeTablePriv();
  // Slots 69-79: type info, fetch, get-data, row count.
  virtual int getTypeInfo(int16_t dataType);
  virtual int extendedFetch(uint16_t orientation, SQLLEN offset);
  // 2: the framework emulates the operation.
  virtual int setPosition(uint16_t row, uint16_t operation, uint16_t lockType);
  virtual int fetchRow(uint16_t* status) = 0;
  virtual int fetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock);
  virtual int fetchStaticRow(SQLULEN row, uint16_t* status, uint16_t lock);
  virtual int cacheStaticRows();
  virtual int getStaticData(uint16_t column, int16_t cType, BaseOutString* out);
  virtual int getDataAsInternal(uint16_t column, BaseOutString* out, unsigned char* buffer, SQLULEN bufferSize,
                                SQLLEN* length, InternalType* type, unsigned char* cut);
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out) = 0;
  virtual int rowCount(SQLLEN* count) = 0;
  // Slots 80-87: describe, binding, parameters.
  virtual int nonStdColAttributes(uint16_t column, uint16_t field, BaseOutString* text, SQLLEN* number);
  virtual int calcNumResultCols();
  virtual int bindFld(uint16_t column);
  virtual int unbindFlds();
  virtual int bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) = 0;
  virtual int verifyBindInfo(uint16_t param, int16_t ioType, int16_t cType, int16_t sqlType, SQLULEN columnSize,
                             int16_t digits, SQLLEN bufferLength);
  virtual int earlyBindParam(uint16_t param);
  virtual int unbindParams(uint16_t mode);
  // Slots 88-95: descriptors, resets, cursor name, cancel.
  virtual int allocIRD(BaseIRD** out);
  virtual int allocIPD(BaseIPD** out);
  virtual int allocCofC(BaseCofC** out);
  virtual int setToPreparedState();
  virtual int setToAllocatedState(uint16_t dropping);
  virtual const unsigned short* getDriverCursorName();
  virtual int cancelAsyncOp();
  virtual void cancelServerOp();
  // Slots 96-99: attributes, number of rows.
  virtual int getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  virtual int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength);
  virtual int setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowsetSize);
  virtual int getNumRows(SQLULEN* rows);
  // Slots 100-107: positioned operations.
  virtual int abortRowModification();
  virtual int deleteRow();
  virtual int insertRow();
  virtual int prepareForUpdate();
  virtual int prepareForInsert();
  virtual int unlockRandomRow(SQLULEN row);
  virtual int updateColumn(uint16_t column, const BaseDataValue* value);
  virtual int updateRow();
  // Slots 108-113: set-up, brackets, get-data, execute.
  virtual int initialize();
  virtual int determineParamArray();
  virtual int driverStandardEntrance();
  // Non-zero makes the call's result SQL_SUCCESS_WITH_INFO.
  virtual int driverStandardExit();
  virtual int getBinaryCharacterData(uint16_t column, int16_t cType, ZuDataSink* sink, int* done,
                                     BaseIRDRecord* record, ZuDataConverter** converter);
  virtual int execute(uint16_t functionId, uint16_t* needData, uint16_t* noRows);

  // ---- framework operations ----
  // 0 to proceed; 1 when the call must end (its caller still returns
  // standardExit(SQL_ERROR), which releases what the entrance took).
  int standardEntrance(uint16_t functionId);
  SQLRETURN standardExit(SQLRETURN rc);
  int resetToAllocated(uint16_t dropping, uint16_t unbindMode);
  int resetToPrepared();
  int resetForRePrepare();
  // Cursor names, close and cancel (basecursor.cpp).
  // Gives the statement its default cursor name: 0, or 1 when memory ran out.
  int genDfltCursorName();
  // 0, or 1 when the reset failed.
  int freeStatementForCancel();
  // Catalog functions (basecatalog.cpp, basetables.cpp). Each is 0, or 1
  // with the diagnostics posted.
  // The first step of every catalog entry: an open cursor refuses, an
  // earlier result goes, the prepare kind becomes PREP_CATALOG.
  int catalogPreamble();
  // A catalog entry that can go pending: a repeated call works with the
  // arguments of the call that went pending (restored into args), and a
  // call that goes pending saves them. The exit is the entry's return.
  void catalogRestoreArguments(uintptr_t* args, int count);
  SQLRETURN catalogEntryExit(int failed, const uintptr_t* args, int count);
  // One search argument checked and normalised into *value and, when
  // pattern is given, *pattern (null copies: no restriction).
  int verifyInputLength(const unsigned short* text, SQLINTEGER length, uint16_t infoType, unsigned short** value,
                        unsigned short** pattern);
  // Describes the standard result columns into the IRD; sizeRecord -1
  // keeps every precision.
  int catalogInit(uint16_t count, const BaseResultColInfo* columns, int16_t sizeRecord);
  int correctCatalogCodePages();
  // One column of the driver's current row into target by the column's
  // type in the current result's table (texts become heap UTF-16 copies).
  int catalogCopyData(uint16_t column, void* target);
  int catalogDriverExecuted();
  int catalogDriverFetchComplete();
  int catalogRemoveFileNameExtension(unsigned short* name);
  int catalogStmtLinkW(BaseCatalogInfoW* info);
  int catalogStmtUnlinkW();
  int catalogStmtLink(BaseCatalogInfo* info);
  int catalogStmtUnlink();
  // One column as UTF-16 text: of the current catalog result (fromResult)
  // or of the driver's row. *lengthUnits -1 for NULL.
  int getCharData(uint16_t column, unsigned short* buffer, uint16_t bufferBytes, int16_t* lengthUnits, int fromResult);
  // The driver's getData hook with wideCodePage for SQL_C_WCHAR, on this
  // statement only.
  int catalogDriverGetData(uint16_t column, int16_t cType, BaseOutString* out, int32_t wideCodePage);
  // The 8-bit arguments of SQLTables, linked as the current 8-bit object;
  // null on failure.
  BaseTablesInfo* convertTableInfo(BaseTablesInfoW* info);
  // The 8-bit copy of SQLGetTypeInfo's requested type, linked as the
  // current 8-bit object; null on failure.
  BaseGetTypesInfo* convertTypeInfo(BaseGetTypesInfoW* info);
  // The 8-bit arguments of SQLColumns, linked likewise; null on failure.
  class BaseColumnsInfo* convertColumnInfo(class BaseColumnsInfoW* info);
  // The 8-bit arguments of the privilege and key functions, linked
  // likewise; null on failure.
  class BaseColumnPrivilegesInfo* convertColumnPrivileges(class BaseColumnPrivilegesInfoW* info);
  class BaseTablePrivilegesInfo* convertTablePrivileges(class BaseTablePrivilegesInfoW* info);
  class BasePrimaryKeysInfo* convertPkeys(class BasePrimaryKeysInfoW* info);
  class BaseForeignKeysInfo* convertFkeys(class BaseForeignKeysInfoW* info);
  // The 8-bit arguments of SQLStatistics and SQLSpecialColumns, linked
  // likewise; null on failure.
  class BaseStatisticsInfo* convertStatistics(class BaseStatisticsInfoW* info);
  class BaseSpecialColumnsInfo* convertSpecial(class BaseSpecialColumnsInfoW* info);
  // The 8-bit arguments of SQLProcedures and SQLProcedureColumns, linked
  // likewise; null on failure.
  class BaseProceduresInfo* convertProceduresInfo(class BaseProceduresInfoW* info);
  class BaseProcedureColumnsInfo* convertProcColsInfo(class BaseProcedureColumnsInfoW* info);
  // Everything a statement text goes through before the driver compiles
  // it. 0, or 1 with the diagnostics posted.
  int prepare(BaseSqlStringW* sql);
  // The compile of a driver without capUnicodeCompile: through the 8-bit hook.
  int basePrepareCompile2(BaseSqlStringW* sql);
  // WHERE CURRENT OF texts (basecofc.cpp): the cursor's name for the
  // driver, or a search condition over the cursor's key columns.
  int prepareCurrentOfCursor(BaseSqlStringW* sql);
  // At execution: the cursor still open on a row that is there; 0, or 1
  // with the reason posted.
  int checkPositionedCursor();
  // The key descriptors go; the cursor statement is forgotten.
  void releaseCurrentOfCursor();
  // Precision and scale of the described result columns by their types.
  int calcPrecisionAndScale();
  // Column binding and result description (basebind.cpp).
  // SQL_UNBIND: every ARD record unbound; 0, or 1 when the hook failed.
  int freeBindings();
  // Describes the result columns unless they are described; the visible
  // count (without hidden ORDER BY columns) in *count. 0, or 1 on failure;
  // 0 without a count while the describe is asynchronous-pending.
  int getNumResultCols(uint16_t* count);
  void deleteFields();
  int cleanUpLiteralStoredProcIPD();
  bool isEmulateLiteralForStoredProcs() const { return (stmtFlags & EmulateLiteralProc) != 0; }
  // which: 1 the IRD, 2 the ARD, 4 the APD and the IPD.
  int allocArrays(uint16_t count, uint16_t which);
  int allocDescribeParamArrays(uint16_t count);
  int getNumRowsCached(SQLULEN* rows);
  // Execution (baseexecute.cpp).
  void executeFinalize();
  int changeCursorConcurrency();
  // Appends " Parameter: n" to the records from firstError on, once each.
  void addParameterNumber2(ZUSIZE_T firstError, ZuErrorList* list, uint32_t paramNumber);
  // Parameters (baseparam.cpp). validateParam: the checks and implied
  // sizes of a binding, 0 or 1; the short form skips a validated record.
  int validateParam(uint16_t param, BaseAXD* apd, BaseIPD* ipd, int forExecute);
  int validateParam(uint16_t param, int forExecute);
  // Record of driver parameter n (the return value not counted), of
  // framework parameter n, and of the describe record of parameter n.
  BaseIPDRecord* getParam(uint16_t n);
  BaseIPDRecord* getActualParam(uint16_t param);
  BaseIPDRecord* getDescribeParam(uint16_t n);
  uint16_t getNumParams() const;
  uint16_t getActualNumParams() const;
  // For a driver without parameters of its own: driver parameter param's
  // value replaces its marker in derivedText, the markers taken in order
  // from 1. 0, or 1 with the reason posted.
  int textualBindParam(uint16_t param, const void* value, SQLLEN length);
  // The positioned keys of an execution (basecofc.cpp: read from the
  // cursor's row, the text compiled again when the NULL keys change, bound
  // behind the statement's own markers) and the literal-argument binding.
  int processCurrentOfCursorParams();
  int bindCurrentOfCursorParams();
  int replaceLiteralForStoredProcs();
  int bindLiteralStoredProcParams();
  // Procedure parameters described from the catalog (baseprocparam.cpp):
  // the call's procedure looked up with SQLProcedureColumns on a probe
  // statement, the describe records filled once; forLiterals only fills
  // them. 0, or 1 with the diagnostics posted.
  int describeProcParam(uint16_t param, int16_t* sqlType, SQLULEN* size, int16_t* digits, int16_t* nullable,
                        int forLiterals);
  // SQLDescribeParam of a driver that describes CALL and EXEC texts from
  // the catalog on the statement itself (then prepared again); other texts
  // go to doDescrParam.
  int describeCallFromCatalog(uint16_t param, int16_t* sqlType, SQLULEN* size, int16_t* digits,
                              int16_t* nullable);
  // Literal texts (baseliteral.cpp). The oversized-literal check of an
  // INSERT or UPDATE: 0, or 1 with the diagnostics posted (a quoted literal
  // longer than its column, or a probe that failed).
  int notTruncateOversizedColumnValues();
  // A select list's numeric literals of more than 19 characters become a
  // placeholder with a generated alias; the records of the rewritten list
  // replace numericAliases. out: zero-filled, numericAliasRoom(length)
  // units. *notRewritten 0 when out holds the new text. 0, or 1 when
  // memory ran out.
  int parseSQLForNumericPrecisionGreaterThan38(const unsigned short* text, SQLLEN length, unsigned short* out,
                                               int* notRewritten);
  static SQLLEN numericAliasRoom(SQLLEN length);
  // The record of the result column the server names by a generated alias
  // (any case); null for other names.
  const BaseNumericAlias* numericAliasOf(const unsigned short* name, ZUSIZE_T length) const;
  // Fetch and scrolling (basefetch.cpp). FetchOp: which entry called.
  enum FetchOp : uint16_t { FetchOpFetch = 1, FetchOpScroll = 2, FetchOpExtended = 3 };
  int baseFetch(uint16_t orientation, SQLLEN offset, SQLULEN rowsetSize, FetchOp op, SQLULEN* rowsFetched,
                uint16_t* noData);
  int fetchPreamble();
  int baseFetchRow(uint16_t* endOfData);
  int baseFetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock);
  int baseGetBoundColumns(SQLULEN row);
  int unlockExtendedFetchRow();
  // The framework's result size: probes rows through baseFetchRandomRow.
  int probeNumRows(SQLULEN* rows);
  // Get data (basegetdata.cpp).
  int baseGetData(uint16_t column, int16_t cType, BaseOutString* out, int continuing, int boundColumn);
  int fastBaseGetData(uint16_t column, int16_t cType, BaseOutString* out, int continuing, int boundColumn);
  void resetGetDataState();
  // The application's wide code page as a code-page number.
  int32_t wideCodePage() const;
  uint16_t getRowStatus(SQLULEN row) const;
  void setRowStatus(SQLULEN row, uint16_t status);
  void setUserRowStatus(SQLULEN row, uint16_t status);
  // *length SQL_NTS becomes the text's length.
  int saveAsyncString(const unsigned short* text, SQLLEN* length);
  // Writes the open result as an XML record set (the writer comes later).
  int persistAsXML(void* fileName, SQLINTEGER length);
  // The argument stack of a call that returned SQL_STILL_EXECUTING.
  int pushArgument(uintptr_t value) { return argumentStack.add(reinterpret_cast<const ZuObject*>(value)); }
  uintptr_t popArgument();
  // The lock of the connection's threading model for this statement.
  ZuCriticalSection* modelLock();
  // The capability mask of the statement's cursor type.
  uint32_t cursorMask() const;
  // Positioned operations (basesetpos.cpp). baseSetPos: the row loop of
  // SQLSetPos and SQLBulkOperations; resumeColumn is the column that was
  // waiting for data at execution (0 from the entries). 0, or 1 failed.
  int baseSetPos(uint16_t resumeColumn, uint16_t* needData);
  // The generated INSERT, or UPDATE/DELETE of the cursor's row, for rowset
  // row row (0-based) on a dependent statement. 0, or 1 failed.
  int emulateSqlAdd(SQLULEN row, uint16_t* needData);
  int emulateSqlOp(SQLULEN row, uint16_t* needData, uint16_t* rowsAffected);
  void setBothRowStatuses(SQLULEN row, uint16_t status);
  // One column value of a native update or add converted and handed to
  // updateColumn; length -1 for NULL. 0, or 1 failed.
  int setPosUpdateColumn(uint16_t column, int16_t cType, const void* data, SQLLEN length);
  // SQL_ROWSET_SIZE inside SQLExtendedFetch, else the ARD's array size.
  SQLULEN setPosRowsetSize() const;
  // The connection's cursor type of a statement cursor type (0-3).
  static uint32_t cursorMaskOf(const BaseConnection* c, uint32_t cursorType);

  // ---- streaming objects (the statement's pools serve THREADSAFE) ----
  ZuDataSink* getSink2(ZuDataSinkType type) { return pools.getSink(type); }
  void freeSink2(ZuDataSink* sink, ZuDataSinkType type) { pools.freeSink(sink, type); }
  ZuMemorySink* getMemorySink2(void* buffer, ZUSIZE_T size) { return pools.getMemorySink(buffer, size); }
  ZuDataSource* getSource2(ZuDataSourceType type) { return pools.getSource(type); }
  void freeSource2(ZuDataSource* source, ZuDataSourceType type) { pools.freeSource(source, type); }
  ZuMemorySource* getMemorySource2(const void* data, ZUSIZE_T length) { return pools.getMemorySource(data, length); }
  ZuDataConverter* getDataConverter2(ZuDataConvertType type) { return pools.getDataConverter(type); }
  void freeConverter2(ZuDataConverter* converter, ZuDataConvertType type) { pools.freeConverter(converter, type); }
  // From the connection's pools unless its model is THREADSAFE.
  ZuBinaryConverter* getBinaryConverter2(ZuDataSource* source, ZuDataSink* sink, BinaryType type, int terminate) {
    return streamPools().getBinaryConverter(source, sink, type, terminate);
  }
  ZuCharConverter* getCharConverter2(ZuDataSource* source, ZuDataSink* sink, int32_t sourceCodePage,
                                     int32_t targetCodePage, int terminate) {
    return streamPools().getCharConverter(source, sink, sourceCodePage, targetCodePage, terminate);
  }
  // The pools a caller of this statement uses: the connection's while its
  // model serialises the connection, else the statement's own.
  BaseStreamPools& streamPools() {
    return connection->threadingModel != BASE_THREADSAFE ? connection->pools : pools;
  }
  // convertData with the cache of streamPools().
  int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                  void* target, uint32_t targetSize, int countAll, uint32_t* written, int* truncated) {
    return ::convertData(sourceCodePage, source, sourceLength, targetCodePage, target, targetSize, countAll, written,
                         truncated, &streamPools().cache);
  }
  int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                  void* target, uint32_t targetSize, uint32_t* written, int* truncated) {
    return ::convertData(sourceCodePage, source, sourceLength, targetCodePage, target, targetSize, written, truncated,
                         &streamPools().cache);
  }

  // stmtFlags bits.
  enum : uint32_t {
    RowNumberValid = 0x0001,
    ColumnsDescribed = 0x0002,
    ForUpdate = 0x0004,
    MustPrepareAgain = 0x0008,
    RowModificationPending = 0x0010,
    AsyncPending = 0x0020,
    ExtendedFetchRunning = 0x0040,
    RecomputeRowCount = 0x0080,
    ExplicitARD = 0x0100,
    EmulateLiteralProc = 0x0200,
    // The ARD was replaced: bound columns are validated again.
    BindingsChanged = 0x0400,
    PreparedNotExecuted = 0x0800,
    // The compiled text keeps its scan for execution (positioned statements).
    KeepSavedScan = 0x1000,
    PositionedRewritten = 0x2000,
    ReturnValueCall = 0x4000,
    // This prepare appended FOR UPDATE (a refused compile retries without).
    AddedForUpdate = 0x8000,
    // A successful SQLDescribeParam since the last reset to allocated.
    ParamsDescribed = 0x00100000,
    // Set by the driver's compile: SQLDescribeParam on a call escape
    // describes the procedure's parameters from the catalog.
    DescribeProcCall = 0x01000000,
    // Set by the driver's execution: prepare the text again and rerun.
    RePrepareRequested = 0x40000000,
    // Set by the driver's execution: every output parameter came back NULL.
    AllOutputsNull = 0x80000000u
  };
  // Bits of a kept converter's ownerData: filled for a bound column; set by
  // the driver when the value it streams may end early.
  enum : uint32_t { ConverterBoundColumn = 0x1, ConverterIncomplete = 0x2 };
  // Marker of "no thread yet": no thread id equals it.
  static const unsigned long NoThread = 0xFEDCBA89ul;

  BaseStreamPools pools;
  BaseStmtOptions options;
  BaseConnection* connection;
  BaseErrorList errorList;
  BaseErrorList* diagnosticsTarget;
  unsigned short* cursorName = nullptr;
  PrepareKind prepareKind = PREP_NONE;
  StatementState state = STMT_ALLOCATED;
  BaseSqlStringW* sqlText = nullptr;
  // The current catalog result (owned); the 8-bit twin for drivers that
  // compile 8-bit text.
  BaseCatalogInfoW* catalogInfoW = nullptr;
  BaseCatalogInfo* catalogInfo = nullptr;
  // The SQL_API number of the catalog function whose result is open.
  uint16_t catalogFunction = 0;
  // The application wide code page of this statement's conversions while a
  // catalog read asks for one (0: the connection's).
  int32_t catalogWideCodePage = 0;
  BaseTextTraits::String derivedText;
  ZuObject* executionObject = nullptr;
  int32_t driverTextEncoding;
  int32_t appUnicodeType = 1;
  uint16_t resultColumns = 0;
  // Get-data state.
  unsigned char* convertedValue = nullptr;
  SQLULEN convertedCapacity = 0;
  SQLLEN convertedLength = -1;
  SQLULEN consumed = 0;
  SQLULEN deliveredOffset = 0;
  SQLULEN outputTotal = 0;
  // Fetch position and result bookkeeping.
  SQLULEN currentRow = 0;
  SQLULEN rowInRowset = 0;
  SQLULEN rowsInRowset = 0;
  SQLULEN lockedRow = 0;
  SQLULEN paramStopRow = 0;
  SQLLEN cachedRowCount = -1;
  // Scan results the diagnostics name.
  ZuSqlVerb verb = static_cast<ZuSqlVerb>(0);
  ZuSqlNoun noun = static_cast<ZuSqlNoun>(0);
  uint32_t scanPositioned = 0;
  uint32_t scanProcedureCall = 0;
  // GROUP BY, UNION, INTERSECT, HAVING (these block an added FOR UPDATE)
  // and a comma in the FROM list.
  int32_t scanClauses[5] = {};
  uint16_t hiddenColumns = 0;
  // The highest ARD record with a data pointer (0: none).
  uint16_t highestBoundColumn = 0;
  // What expandEscapesW reported of a call escape.
  uint32_t callEscapeFlag = 0;
  ZuObject* catalogResults[2] = {};
  // Atomic: walks and SQLCancel reach it from other threads.
  std::atomic<uint32_t> stmtFlags{RowNumberValid};
  uint16_t currentFunctionId = BASE_NO_FUNCTION;
  CharacterConverter* characterConverter = nullptr;
  ZuObject* executionObjects[3] = {};
  ZuDataConverter* pendingConverter = nullptr;
  ZuDataConvertType pendingConverterType = static_cast<ZuDataConvertType>(0);
  BaseStatement* dependentStatement = nullptr;
  // Positioned operations: the row (0: every row) and operation asked
  // for; the rowset row and column waiting for data at execution (while
  // setPosWaiting), the diagnostics count at that row's start, the row
  // current before the call, and the columns a native change has given.
  uint16_t positionedRow = 0;
  uint16_t positionedOperation = 0;
  uint16_t pendingColumn = 0;
  uint8_t setPosWaiting = 0;
  uint8_t setPosPending = 0;
  SQLULEN pendingRow = 0;
  SQLULEN setPosSavedRow = 0;
  ZUSIZE_T setPosDiagnosticsBase = 0;
  uint16_t setPosColumnsGiven = 0;
  // Conversion room for column values above the fixed buffer.
  unsigned char* setPosBuffer = nullptr;
  SQLULEN setPosBufferSize = 0;
  // Of a dependent statement: the statement whose operation it runs.
  BaseStatement* positionedParent = nullptr;
  ZuArray argumentStack;
  ZuCriticalSection statementLock;
  ZuCriticalSection cancelLock;
  int32_t cancelFlag = 0;
  // Counts SQLCancel calls: an entrance that waited for its lock while one
  // arrived fails, even when the cancelled call's exit cleared the flag.
  uint32_t cancelCount = 0;
  SQLUSMALLINT* extendedFetchStatuses = nullptr;
  uint16_t parameterMarkers = 0;
  uint16_t awaitedParameter = 0;
  // Row of the parameter array being bound or executed (diagnostics read
  // it as their row number while execute runs).
  uint32_t paramRow = 0;
  // determineParamArray's answer; the array path gave way to row by row.
  uint8_t paramArrayKind = 0;
  uint8_t rowByRowFallback = 0;
  // An array execution switched autocommit off (1); on any exit it ends
  // what it opened and turns autocommit on again (2; not while enlisted).
  uint8_t autocommitWrap = 0;
  // Get-data takes the full conversion path for this result.
  uint8_t slowGetData = 0;
  // Fetch state: the driver reported the end; a resumed fetch is running;
  // the loop's row (diagnostics read it); the bind offset of this rowset.
  uint8_t endOfData = 0;
  uint8_t fetchResuming = 0;
  uint32_t fetchRowIndex = 0;
  SQLLEN fetchBindOffset = 0;
  // Get-data state of the current column (0: none since the fetch).
  uint16_t getDataColumn = 0;
  int16_t getDataCType = 0;
  uint8_t getDataExhausted = 0;
  // Rows of the last execution (-1 unknown), copied into the diagnostics.
  int32_t executionRowCount = -1;
  BaseCofC* literalProcDescriptor = nullptr;
  // The literal records of literalProcDescriptor (its markers not counted).
  uint16_t literalProcCount = 0;
  // The key values of a positioned statement, counted behind its own
  // markers (not owned here).
  BaseCofC* boundCofC = nullptr;
  // The statement a positioned statement names (not owned) and the
  // records of all its keys (owned; boundCofC is this one or a copy of
  // the non-NULL ones, owned too).
  BaseStatement* cursorStatement = nullptr;
  BaseCofC* fullCofC = nullptr;
  unsigned short* savedText = nullptr;
  SQLLEN savedTextLength = 0;
  // The select-list records of the numeric-alias rewriting (owned).
  BaseNumericAlias* numericAliases = nullptr;
  // Descriptor slots.
  BaseAXD* currentAPD = nullptr;
  BaseAXD* currentARD = nullptr;
  BaseIPD* ipd = nullptr;
  BaseIRD* ird = nullptr;
  BaseAXD* implicitAPD = nullptr;
  BaseAXD* implicitARD = nullptr;
  BaseIPD* describeParamIPD = nullptr;
  // Spools of static cursors and long data (the entry lock serialises
  // their users).
  static const unsigned short SpoolWindow = 32768;
  ZuTmpFile spools[5]{{SpoolWindow, 1}, {SpoolWindow, 1}, {SpoolWindow, 1}, {SpoolWindow, 1}, {SpoolWindow, 1}};
  uint32_t staticRows = 0;
  int32_t xmlPersistMode = 1;
  unsigned short* asyncText = nullptr;
  unsigned long lastThreadId = NoThread;
  ZuThreadInfo* threadInfo = nullptr;
  // Gives the converter of a value read in pieces back to its pool.
  void releasePendingConverter();

 private:
  // What the running call's entrance took, so that its exit gives back
  // exactly that.
  ZuCriticalSection* entryLock = nullptr;
  ZuThreadInfo* listPushedOn = nullptr;
  void resetDependent();
  void truncateSpools();
  // The execution object and derived text go; the cached row count too.
  void leaveExecution(StatementState to);
  // SQL_CLOSE: back to prepared, or to allocated.
  int closeCursor();
  // SQL_RESET_PARAMS.
  int resetParams();
};
