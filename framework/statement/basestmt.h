// The statement handle: its fields, the entry discipline of every statement
// call, the states and resets, and the virtual operations a driver
// overrides, in slot order.
#pragma once
#include "baseconn.h"
#include "basecpconv.h"
#include "basecvtnum.h"
#include "basedesc.h"
#include "baseerr.h"
#include "basefetchplan.h"
#include "basestmtopt.h"
#include "basestaticcache.h"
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
// Between an execution's SQL_NEED_DATA and the SQLParamData that ends it.
inline bool baseAwaitsData(StatementState s) { return s >= STMT_NEED_DATA && s <= STMT_PUT_DATA; }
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
  BASE_ERR_BAD_ATTRIBUTE_VALUE = 79,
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

  // The ODBC entries the exports call. Not virtual: a driver changes what
  // they do through the hooks below, never by overriding them.
  SQLRETURN SQLBindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                       SQLLEN* indicator);
  SQLRETURN SQLBindParameter(SQLUSMALLINT param, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                             SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                             SQLLEN* indicator);
  SQLRETURN SQLBulkOperations(SQLUSMALLINT operation);
  SQLRETURN SQLCancel();
  SQLRETURN SQLCloseCursor();
  SQLRETURN SQLDescribeParam(SQLUSMALLINT param, SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* digits,
                             SQLSMALLINT* nullable);
  SQLRETURN SQLExecute();
  SQLRETURN SQLExtendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rows, SQLUSMALLINT* statuses);
  SQLRETURN SQLFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
  SQLRETURN SQLFetch();
  SQLRETURN SQLFreeStmt(SQLUSMALLINT option);
  SQLRETURN SQLGetData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                       SQLLEN* indicator);
  SQLRETURN SQLGetTypeInfo(SQLSMALLINT dataType);
  SQLRETURN SQLMoreResults();
  SQLRETURN SQLNumParams(SQLSMALLINT* count);
  SQLRETURN SQLNumResultCols(SQLSMALLINT* count);
  SQLRETURN SQLParamData(SQLPOINTER* value);
  SQLRETURN SQLPutData(SQLPOINTER data, SQLLEN length);
  SQLRETURN SQLRowCount(SQLLEN* count);
  SQLRETURN SQLSetPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  SQLRETURN SQLSetScrollOptions(SQLUSMALLINT concurrency, SQLLEN keyset, SQLUSMALLINT rowsetSize);
#if WD_BASE_UTF16
  SQLRETURN SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                             SQLSMALLINT* stringLength, SQLLEN* number);
  SQLRETURN SQLColumnPrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                 const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                        const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                            SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* digits, SQLSMALLINT* nullable);
  SQLRETURN SQLExecDirectW(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN SQLForeignKeysW(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, const SQLWCHAR* pkSchema,
                            SQLSMALLINT pkSchemaLength, const SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                            const SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, const SQLWCHAR* fkSchema,
                            SQLSMALLINT fkSchemaLength, const SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  SQLRETURN SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  SQLRETURN SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  SQLRETURN SQLPrepareW(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN SQLPrimaryKeysW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                            SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLProcedureColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                 const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLProceduresW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  SQLRETURN SQLSetCursorNameW(const SQLWCHAR* name, SQLSMALLINT length);
  SQLRETURN SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN SQLSpecialColumnsW(SQLUSMALLINT identifier, const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                               const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                               SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  SQLRETURN SQLStatisticsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                           SQLUSMALLINT unique, SQLUSMALLINT reserved);
  SQLRETURN SQLTablePrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLTablesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                       SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength, const SQLWCHAR* types,
                       SQLSMALLINT typesLength);
#else
  // The 8-bit build's entries (narrow/): text in the application's
  // character type, lengths in bytes. Called from a W entry, their bracket
  // does nothing.
  SQLRETURN SQLColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                            SQLSMALLINT* stringLength, SQLLEN* number);
  SQLRETURN SQLColumnPrivileges(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength,
                                const SQLCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLColumns(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                       SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength, const SQLCHAR* column,
                       SQLSMALLINT columnLength);
  SQLRETURN SQLDescribeCol(SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                           SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* digits, SQLSMALLINT* nullable);
  SQLRETURN SQLExecDirect(const SQLCHAR* text, SQLINTEGER length);
  SQLRETURN SQLForeignKeys(const SQLCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, const SQLCHAR* pkSchema,
                           SQLSMALLINT pkSchemaLength, const SQLCHAR* pkTable, SQLSMALLINT pkTableLength,
                           const SQLCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, const SQLCHAR* fkSchema,
                           SQLSMALLINT fkSchemaLength, const SQLCHAR* fkTable, SQLSMALLINT fkTableLength);
  SQLRETURN SQLGetCursorName(SQLCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  SQLRETURN SQLGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  SQLRETURN SQLPrepare(const SQLCHAR* text, SQLINTEGER length);
  SQLRETURN SQLPrimaryKeys(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLProcedureColumns(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                                SQLSMALLINT schemaLength, const SQLCHAR* procedure, SQLSMALLINT procedureLength,
                                const SQLCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLProcedures(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                          SQLSMALLINT schemaLength, const SQLCHAR* procedure, SQLSMALLINT procedureLength);
  SQLRETURN SQLSetCursorName(const SQLCHAR* name, SQLSMALLINT length);
  SQLRETURN SQLSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN SQLSpecialColumns(SQLUSMALLINT identifier, const SQLCHAR* catalog, SQLSMALLINT catalogLength,
                              const SQLCHAR* schema, SQLSMALLINT schemaLength, const SQLCHAR* table,
                              SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  SQLRETURN SQLStatistics(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                          SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique,
                          SQLUSMALLINT reserved);
  SQLRETURN SQLTablePrivileges(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                               SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLTables(const SQLCHAR* catalog, SQLSMALLINT catalogLength, const SQLCHAR* schema,
                      SQLSMALLINT schemaLength, const SQLCHAR* table, SQLSMALLINT tableLength, const SQLCHAR* types,
                      SQLSMALLINT typesLength);
  // The W entries (narrow/): one outer entry around the conversions and
  // the 8-bit entry.
  SQLRETURN SQLColAttributeW(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                             SQLSMALLINT* stringLength, SQLLEN* number);
  SQLRETURN SQLColumnPrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                 const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                        const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLDescribeColW(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                            SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* digits, SQLSMALLINT* nullable);
  SQLRETURN SQLExecDirectW(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN SQLForeignKeysW(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, const SQLWCHAR* pkSchema,
                            SQLSMALLINT pkSchemaLength, const SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                            const SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, const SQLWCHAR* fkSchema,
                            SQLSMALLINT fkSchemaLength, const SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  SQLRETURN SQLGetCursorNameW(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  SQLRETURN SQLGetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  SQLRETURN SQLPrepareW(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN SQLPrimaryKeysW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                            SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLProcedureColumnsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                 const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN SQLProceduresW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  SQLRETURN SQLSetCursorNameW(const SQLWCHAR* name, SQLSMALLINT length);
  SQLRETURN SQLSetStmtAttrW(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN SQLSpecialColumnsW(SQLUSMALLINT identifier, const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                               const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                               SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  SQLRETURN SQLStatisticsW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                           SQLUSMALLINT unique, SQLUSMALLINT reserved);
  SQLRETURN SQLTablePrivilegesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN SQLTablesW(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                       SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength, const SQLWCHAR* types,
                       SQLSMALLINT typesLength);
  // The shared UTF-16 bodies of the 8-bit entries, run inside their bracket.
  SQLRETURN wideColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT bufferLength,
                             SQLSMALLINT* stringLength, SQLLEN* number);
  SQLRETURN wideColumnPrivileges(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                                 const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN wideColumns(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                        SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                        const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN wideDescribeCol(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                            SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* digits, SQLSMALLINT* nullable);
  SQLRETURN wideExecDirect(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN wideForeignKeys(const SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, const SQLWCHAR* pkSchema,
                            SQLSMALLINT pkSchemaLength, const SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                            const SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, const SQLWCHAR* fkSchema,
                            SQLSMALLINT fkSchemaLength, const SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  SQLRETURN wideGetCursorName(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  SQLRETURN wideGetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  SQLRETURN widePrepare(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN widePrimaryKeys(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                            SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN wideProcedureColumns(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                 const SQLWCHAR* column, SQLSMALLINT columnLength);
  SQLRETURN wideProcedures(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  SQLRETURN wideSetCursorName(const SQLWCHAR* name, SQLSMALLINT length);
  SQLRETURN wideSetStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  SQLRETURN wideSpecialColumns(SQLUSMALLINT identifier, const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                               const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                               SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  SQLRETURN wideStatistics(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                           SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength,
                           SQLUSMALLINT unique, SQLUSMALLINT reserved);
  SQLRETURN wideTablePrivileges(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength);
  SQLRETURN wideTables(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* schema,
                       SQLSMALLINT schemaLength, const SQLWCHAR* table, SQLSMALLINT tableLength, const SQLWCHAR* types,
                       SQLSMALLINT typesLength);
#endif

  // ---- hooks ----
  // Unless a line says otherwise, a hook runs inside one of this
  // statement's calls, on the calling thread, with the call's entry lock
  // held (THREADSAFE: statementLock; THREADPERCONNECTION: the connection's
  // connectionLock; THREADPERDRIVER: the driver's lock), not under the
  // connection's listsLock; it returns 0 on success, and on failure posts
  // its own diagnostic on the statement's list and returns 1, which ends
  // the call with SQL_ERROR. "May pend": the hook may set AsyncPending in
  // stmtFlags and return 0; the entry returns SQL_STILL_EXECUTING and calls
  // the hook again when the application repeats the call.

  // Prepare, execute, describe.
  // 8-bit twin of prepareCompileW, for a driver without capUnicodeCompile
  // (the framework copies the text in and back). Default: error 60, 1.
  virtual int prepareCompile(BaseSqlString* sql);
  // Prepare (SQLPrepareW, SQLExecDirectW), the internal prepares of
  // SQLColumns and of positioned statements, and a prepare again
  // (RePrepareRequested): compile the scanned, escape-expanded text while
  // the statement is still allocated and describe its result. May pend. A
  // refusal of the FOR UPDATE the framework added is retried without it.
  // Default: error 60, 1.
  virtual int prepareCompileW(BaseSqlStringW* sql);
  // Execute, once per execution or per row of a row-by-row parameter
  // array, after every bindParam of that row: run the statement. May pend;
  // may set RePrepareRequested (the framework prepares again and reruns)
  // or AllOutputsNull. Pure.
  virtual int executePreparedStmt() = 0;
  // SQLDescribeParam (and describeProcParam for a non-call text): the
  // driver's description of marker param (1-based). Default: the describe
  // records the framework filled; error 60 when there is none.
  virtual int doDescrParam(uint16_t param, int16_t* sqlType, SQLULEN* columnSize, int16_t* digits, int16_t* nullable);
  // SQLMoreResults on an executed statement (not a catalog result): move
  // to the next result, *noMore 1 when there is none (the framework then
  // closes the cursor, SQL_NO_DATA). May pend. Default: *noMore 1, 0.
  virtual int moreResults(uint16_t* noMore);
  // Prepare of a WHERE CURRENT OF text whose named cursor statement has
  // FOR UPDATE: rewrite sql against cursorStatement. Default: the
  // framework's rewrite over the cursor's key columns.
  virtual int replaceCOfCClauseW(BaseStatement* cursorStatement, BaseSqlStringW* sql);
  // Each catalog function's internal form and its driver hook. The
  // SQL...InternalW forms are the framework's (called by the entries, by
  // each other and on probe statements); a driver overrides the execute
  // hooks only. An execute hook runs with the statement's prepare kind
  // PREP_CATALOG and the result object linked; afterwards the framework
  // reads the driver's rows through fetchRow and getData. May pend.
  virtual int SQLColumnsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                  const unsigned short* schema, SQLINTEGER schemaLength, const unsigned short* table,
                                  SQLINTEGER tableLength, const unsigned short* column, SQLINTEGER columnLength);
  // SQLColumns: open the driver's column rows (18 columns of SQLColumns).
  // Default: returns 1 and posts nothing.
  virtual int executeColumns();
  // The driver's result, or one derived from the internal SQLStatistics
  // and SQLColumns (WORKAROUNDS 0x200, or the hook asks for it).
  virtual int SQLSpecialColumnsInternalW(uint16_t identifierType, const unsigned short* catalog,
                                         SQLINTEGER catalogLength, const unsigned short* schema,
                                         SQLINTEGER schemaLength, const unsigned short* table,
                                         SQLINTEGER tableLength, uint16_t scope, uint16_t nullable);
  // SQLSpecialColumns (not under WORKAROUNDS 0x200): open the driver's
  // rows, or set *derive 1 for the framework's result from the unique
  // indexes (the default: *derive 1, returns 0).
  virtual int executeSpecial(uint16_t* derive);
  // Linked on top of the current result; internal: SQLSpecialColumns' own
  // call (the reserved argument is not passed on).
  virtual int SQLStatisticsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                     const unsigned short* schema, SQLINTEGER schemaLength,
                                     const unsigned short* table, SQLINTEGER tableLength, uint16_t unique,
                                     uint16_t reserved, uint16_t internal);
  // SQLStatistics (internal 0) and SQLSpecialColumns' derivation (1):
  // open the driver's index rows. Default: returns 1 and posts nothing.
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
  // SQLTables (and SQLColumns' table listing): the driver's table rows;
  // the form follows capUnicodeCompile. Default: error 60, 1.
  virtual int executeTables(BaseInString* tableTypes);
  virtual int executeTablesW(BaseInStringW* tableTypes);
  virtual int SQLColumnPrivilegesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                           const unsigned short* schema, SQLINTEGER schemaLength,
                                           const unsigned short* table, SQLINTEGER tableLength,
                                           const unsigned short* column, SQLINTEGER columnLength);
  // SQLColumnPrivileges. Default: error 60, 1.
  virtual int executeColPriv();
  virtual int SQLForeignKeysInternalW(const unsigned short* pkCatalog, SQLINTEGER pkCatalogLength,
                                      const unsigned short* pkSchema, SQLINTEGER pkSchemaLength,
                                      const unsigned short* pkTable, SQLINTEGER pkTableLength,
                                      const unsigned short* fkCatalog, SQLINTEGER fkCatalogLength,
                                      const unsigned short* fkSchema, SQLINTEGER fkSchemaLength,
                                      const unsigned short* fkTable, SQLINTEGER fkTableLength);
  // SQLForeignKeys. Default: error 60, 1.
  virtual int executeForeign();
  virtual int SQLPrimaryKeysInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                      const unsigned short* schema, SQLINTEGER schemaLength,
                                      const unsigned short* table, SQLINTEGER tableLength);
  // SQLPrimaryKeys. Default: error 60, 1.
  virtual int executePrimary();
  // The result of SQLProcedureColumns; callable on a probe statement of the
  // framework's own (no ODBC entry around it).
  virtual int SQLProcedureColumnsInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                           const unsigned short* schema, SQLINTEGER schemaLength,
                                           const unsigned short* procedure, SQLINTEGER procedureLength,
                                           const unsigned short* column, SQLINTEGER columnLength);
  // SQLProcedureColumns, also on a probe statement the framework
  // allocated (no entry of its own around it). Default: returns 1 and
  // posts nothing.
  virtual int executeProcCols();
  virtual int SQLProceduresInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                     const unsigned short* schema, SQLINTEGER schemaLength,
                                     const unsigned short* procedure, SQLINTEGER procedureLength);
  // SQLProcedures. Default: returns 1 and posts nothing.
  virtual int executeProcedures();
  virtual int SQLTablePrivilegesInternalW(const unsigned short* catalog, SQLINTEGER catalogLength,
                                          const unsigned short* schema, SQLINTEGER schemaLength,
                                          const unsigned short* table, SQLINTEGER tableLength);
  // SQLTablePrivileges. Default: error 60, 1.
  virtual int executeTablePriv();
  // Type info, fetch, get-data, row count.
  // SQLGetTypeInfo when the connection has no typeInfoTable: open the
  // driver's type rows (all types for SQL_ALL_TYPES). May pend. Default:
  // returns 1 and posts nothing.
  virtual int getTypeInfo(int16_t dataType);
  // Every fetch entry (SQLFetch, SQLFetchScroll, SQLExtendedFetch) at the
  // start of a new rowset, before the framework positions it (row
  // statuses preset to no row): the driver's own preparation. Default: 0.
  virtual int extendedFetch(uint16_t orientation, SQLLEN offset);
  // SQLSetPos after the framework's checks: 0 done by the driver, 1
  // failed (posted), 2 not handled: the framework emulates the operation.
  // Default: 2.
  virtual int setPosition(uint16_t row, uint16_t operation, uint16_t lockType);
  // The fetch loop, catalog reads and static caching: make the next row
  // current; *status non-zero at the end (no row). May pend. Pure.
  virtual int fetchRow(uint16_t* status) = 0;
  // Scrolling fetch and bookmarks on a driver cursor: make 1-based row
  // current; *status 0 present, 1 deleted, 3 no such row; lock: the lock
  // type asked. Default: returns 1 and posts nothing.
  virtual int fetchRandomRow(SQLULEN row, uint16_t* status, uint16_t lock);
  // The three static-cursor steps under capStaticCursorEmulation (position
  // in the cache, fill it after execute, read a cell). Default: the
  // framework's cache; a driver does not normally override them.
  virtual int fetchStaticRow(SQLULEN row, uint16_t* status, uint16_t lock);
  virtual int cacheStaticRows();
  virtual int getStaticData(uint16_t column, int16_t cType, BaseOutString* out);
  // Static caching, per cell: column's value of the current row in its
  // internal form into buffer (*length, *type; *cut when it did not fit).
  // Default: getData through the column's default C type.
  virtual int getDataAsInternal(uint16_t column, BaseOutString* out, unsigned char* buffer, SQLULEN bufferSize,
                                SQLLEN* length, InternalType* type, unsigned char* cut);
  // SQLGetData, bound-column transfer and catalog reads: the current row's
  // column (1-based) converted to cType into out (the framework's
  // conversions set lengths, truncation warnings and NULL). Pure.
  virtual int getData(uint16_t column, int16_t cType, BaseOutString* out) = 0;
  // After an execution without result columns (rows affected, -1 unknown),
  // SQLMoreResults, and SQLRowCount under capRowCountHook (its result
  // ignored there). Pure.
  virtual int rowCount(SQLLEN* count) = 0;
  // Describe, binding, parameters.
  // SQLColAttributeW and SQLGetDescFieldW for a field the framework does
  // not know: text or number of column's driver field. Default: error 83
  // (HY091), 1.
  virtual int nonStdColAttributes(uint16_t column, uint16_t field, BaseOutString* text, SQLLEN* number);
  // getNumResultCols when the result is not described: set resultColumns,
  // fill the IRD records and ColumnsDescribed. May pend. Default: a
  // positioned UPDATE or DELETE has none; else nothing is described.
  virtual int calcNumResultCols();
  // The first fetch after a column's binding changed (single-row rowsets):
  // the driver's note of the new ARD record. Default: 0.
  virtual int bindFld(uint16_t column);
  // SQLFreeStmt(SQL_UNBIND) and freeBindings. Default: 0.
  virtual int unbindFlds();
  // Execute, data at execution and positioned keys: one parameter's value
  // (driver number param, 1-based) or chunk, data/length as the chunk kind
  // says; the framework appends the parameter number to what it posts.
  // Pure.
  virtual int bindParam(uint16_t param, const void* data, SQLLEN length, ParamBindChunkType chunk) = 0;
  // SQLBindParameter, before the descriptors are filled: refuse a binding
  // the driver cannot take. Default: 0.
  virtual int verifyBindInfo(uint16_t param, int16_t ioType, int16_t cType, int16_t sqlType, SQLULEN columnSize,
                             int16_t digits, SQLLEN bufferLength);
  // No framework caller. Default: 0.
  virtual int earlyBindParam(uint16_t param);
  // The resets (mode their unbind mode), SQL_RESET_PARAMS (1), a rebind
  // after execute (WORKAROUNDS) and the switch to row-by-row for data at
  // execution (0): drop the driver's parameter state. Default: 0.
  virtual int unbindParams(uint16_t mode);
  // Descriptors, resets, cursor name, cancel.
  // initialize (IRD; IPD twice: the IPD and the describe-parameter
  // descriptor), catalog links (IRD), literal procedure arguments and
  // positioned keys (CofC): a new descriptor of the driver's kind on this
  // statement. Default: the framework's kinds.
  virtual int allocIRD(BaseIRD** out);
  virtual int allocIPD(BaseIPD** out);
  virtual int allocCofC(BaseCofC** out);
  // resetToPrepared (closing a cursor of a prepared statement): close the
  // server cursor, keep the prepared statement. Also called under the
  // connection's listsLock by a transaction end that closes cursors.
  // Default: 0.
  virtual int setToPreparedState();
  // resetToAllocated, a prepare again, a refused FOR UPDATE and the end of
  // a catalog read: drop the server statement; dropping 1 when the handle
  // is being freed. Also called under the connection's listsLock by a
  // transaction end that deletes cursors. Default: 0.
  virtual int setToAllocatedState(uint16_t dropping);
  // Prepare of a WHERE CURRENT OF text, on the named cursor's statement:
  // the name the server knows the cursor by. Default: cursorName.
  virtual const unsigned short* getDriverCursorName();
  // SQLCancel while this statement's call is pending (inside SQLCancel's
  // bracket): abandon the pending operation. Default: returns 1 and posts
  // nothing.
  virtual int cancelAsyncOp();
  // SQLCancel from another thread while a call runs on this statement:
  // tell the server only. Runs under cancelLock, without the entry lock
  // (the running call holds it); result none. Default: nothing.
  virtual void cancelServerOp();
  // Attributes, number of rows.
  // SQLGetStmtAttrW (not SQL_GET_BOOKMARK/SQL_ROW_NUMBER); SQLSetStmtAttrW
  // and a connection-level set given to every open statement (under the
  // connection's listsLock, in that call's bracket): handle the
  // driver's attributes, call this default for the rest (which downgrades
  // with warning 9 and refuses unknown ones with error 102).
  virtual int getStmtOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  virtual int setStmtOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength);
  // SQLSetScrollOptions. Default: the framework's mapping onto the cursor
  // attributes.
  virtual int setScrollOptions(uint16_t concurrency, SQLLEN keyset, uint16_t rowsetSize);
  // getNumRowsCached (last-row scrolling, SQL_ATTR_NUM_ROWS): the result's
  // row count. Default: probes rows through fetchRandomRow.
  virtual int getNumRows(SQLULEN* rows);
  // Positioned operations. The framework's emulation of SQLSetPos and
  // SQLBulkOperations (setPosition returned 2) runs, per rowset row,
  // prepareForUpdate or prepareForInsert, updateColumn per column given,
  // then updateRow or insertRow; or deleteRow; where the cursor mask's
  // emulation bits are set it runs generated SQL on a dependent statement
  // instead. Those six default to error 102, 1.
  // The resets and a cancelled data-at-execution while a row modification
  // is pending: drop it; the result is not looked at. Default: 0.
  virtual int abortRowModification();
  virtual int deleteRow();
  virtual int insertRow();
  virtual int prepareForUpdate();
  virtual int prepareForInsert();
  // Scrolling fetch and the resets, for the row fetchRandomRow locked.
  // Default: 0.
  virtual int unlockRandomRow(SQLULEN row);
  virtual int updateColumn(uint16_t column, const BaseDataValue* value);
  virtual int updateRow();
  // Set-up, brackets, get-data, execute.
  // The driver's SQLAllocHandle(SQL_HANDLE_STMT) right after construction
  // (inside the connection's bracket): non-zero fails the allocation. An
  // override calls this default first (converter, implicit descriptors,
  // allocIRD/allocIPD).
  virtual int initialize();
  // Execute with parameters, once per execution: 0 row by row, 1 or 2 the
  // driver takes the whole array (only the low two bits count). Posts
  // nothing, except with -1: the execution ends with what was posted.
  // Default: 0.
  virtual int determineParamArray();
  // Every statement call's entrance, after the lock, the cleared list and
  // the function id: non-zero refuses the call (SQL_ERROR; the hook posts
  // why; the lock stays held until the exit). Default: 0.
  virtual int driverStandardEntrance();
  // Every statement call's exit, before the lock is released: non-zero
  // makes the result SQL_SUCCESS_WITH_INFO (over any code). Default: 0.
  virtual int driverStandardExit();
  // Get-data under capStreamLongData for a character or binary column: a
  // converter that streams the value into sink (*converter), or *done 1
  // for NULL, or a null converter (getData is then used). Default: error
  // 102, 1.
  virtual int getBinaryCharacterData(uint16_t column, int16_t cType, ZuDataSink* sink, int* done,
                                     BaseIRDRecord* record, ZuDataConverter** converter);
  // SQLExecute, SQLExecDirectW, SQLParamData and emulated positioned
  // operations (functionId: the parameter to resume from, 0 for a new
  // execution): *needData 1 when a value must come through SQLPutData.
  // Default: the framework's execution; a driver does not override it.
  virtual int execute(uint16_t functionId, uint16_t* needData, uint16_t* noRows);

  // ---- framework operations ----
  // 0 to proceed; 1 when the call must end (its caller still returns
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
  int catalogRestoreArguments(uintptr_t* args, int count);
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
  // The same with the text of message messageId formatted with number.
  void addNumberedText(ZUSIZE_T firstError, ZuErrorList* list, uint16_t messageId, uint32_t number);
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
  int32_t wideCodePage() const { return readWideCodePage ? readWideCodePage : connection->appStringCodePage; }
  // The text form of an output buffer of cType: UTF-8 or UTF-16 units for
  // SQL_C_WCHAR (by the wide code page), bytes for every other type. Inline:
  // every bound cell asks.
  zuCPType outputTextType(int16_t cType) const {
    if (cType != SQL_C_WCHAR) return zuCPLocale;
    return wideCodePage() == BASE_CP_UTF8 ? zuCPUTF8 : zuCPUTF16;
  }
  uint16_t getRowStatus(SQLULEN row) const;
  void setRowStatus(SQLULEN row, uint16_t status);
  void setUserRowStatus(SQLULEN row, uint16_t status);
  // *length SQL_NTS becomes the text's length.
  int saveAsyncString(const unsigned short* text, SQLLEN* length);
  // Writes the open result as an XML record set (with its schema) to the
  // file named; the cursor stays where it was. 0, or 1 failed.
  int persistAsXML(void* fileName, SQLINTEGER length);
  // The argument stack of a call that returned SQL_STILL_EXECUTING.
  int pushArgument(uintptr_t value) { return argumentStack.add(reinterpret_cast<const ZuObject*>(value)); }
  uintptr_t popArgument();
#if !WD_BASE_UTF16
  // A text kept across asynchronous calls on the argument stack: its bytes
  // in 32-bit words (one a slot), pushed last word first, then its length.
  // A null text or length 0 keeps the length 0 alone; SQL_NTS is measured.
  int asyncSaveInfoStr(const unsigned char* text, unsigned long length);
  // Pops the length into *length (width 1, 2, 4 or 8 bytes; another width
  // pops nothing more and gives null), then the text.
  char* asyncRestoreInfoStr(void* length, int width);
  // The text of length bytes in a new buffer (rounded up to a multiple of
  // four beyond it, zero-filled), which the caller frees with ramFree;
  // null for length 0 or with the memory error posted.
  char* asyncRestoreInfoString(unsigned long length);
#endif
  // The lock of the connection's threading model for this statement.
  ZuCriticalSection* modelLock();
  // The capability mask of the statement's cursor type.
  uint32_t cursorMask() const;
  // The statement's cursor is static and the framework emulates it (its mask bit 23).
  bool staticCursorEmulated() const { return options.cursorType == SQL_CURSOR_STATIC && (cursorMask() & (1u << 23)); }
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
  // The application wide code page of this statement's conversions while
  // one read asks for its own (a catalog read, an XML save); 0: the
  // connection's. Other statements of the connection never see it.
  int32_t readWideCodePage = 0;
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
  // Atomic: walks and SQLCancel reach it from other threads.
  std::atomic<uint32_t> stmtFlags{RowNumberValid};
  uint16_t currentFunctionId = BASE_NO_FUNCTION;
  // The deadline of the running call, from the query time-out at its outer
  // entrance (0 = none): the driver bounds every request and reply of the
  // call with it.
  int64_t callDeadlineMs = 0;
  CharacterConverter* characterConverter = nullptr;
  // False while it is the connection's shared one.
  bool ownsCharacterConverter = false;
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
  // Set by SQLCancel while it may tell the server about a running call: an
  // exit that sees it waits on cancelLock, so no cancel outlives its call.
  int32_t cancelling = 0;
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
  // How each column's cells are delivered, kept across rows and rowsets.
  BaseFetchPlan fetchPlan;
  // Rows of the last execution (-1 unknown), copied into the diagnostics.
  SQLLEN executionRowCount = -1;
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
  // The rows of an emulated static cursor (the entry lock serialises its
  // users).
  BaseStaticCache staticCache;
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
  // The running call's entrance found the connection lost: no driver hook
  // runs in it. dropWhenLost lets SQLFreeStmt(SQL_DROP) through.
  bool lostEntry = false;
  bool dropWhenLost = false;
  ZuThreadInfo* listPushedOn = nullptr;
  // The calling thread's current list, read from the entry this call's
  // entrance pushed onto, without looking the thread up.
  ZuErrorList* callList() const {
    return listPushedOn ? static_cast<ZuErrorList*>(listPushedOn->slots[PTH_ERROR_LIST])
                        : ZuErrorKeeper::getErrorList();
  }
  void resetDependent();
  void truncateSpools();
  // The execution object and derived text go; the cached row count too.
  void leaveExecution(StatementState to);
  // SQL_CLOSE: back to prepared, or to allocated.
  int closeCursor();
  // SQL_RESET_PARAMS.
  int resetParams();
};


// A statement's get-data position, kept aside while another read of its
// current row runs (a positioned key, an XML save), so that a value the
// application reads in pieces continues where it was. The read starts with
// no column partly read.
struct BaseGetDataPosition {
  explicit BaseGetDataPosition(BaseStatement* s);
  ~BaseGetDataPosition();
  BaseGetDataPosition(const BaseGetDataPosition&) = delete;
  BaseGetDataPosition& operator=(const BaseGetDataPosition&) = delete;

  BaseStatement* s;
  uint16_t column;
  int16_t cType;
  uint8_t exhausted;
  unsigned char* converted;
  SQLULEN convertedCapacity;
  SQLLEN convertedLength;
  SQLULEN consumed, delivered, total;
  ZuDataConverter* converter;
  ZuDataConvertType converterType;
};
