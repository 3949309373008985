// The handle records: the head every handle begins with, the environment,
// the connection (the hub of the driver), and the statement and descriptor
// heads that the allocator and the binding code rely on.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stdint.h>
#include <unicode/ucnv.h>

#include <atomic>

#include "tdsbuffers.h"
#include "tdsflags.h"
#include "tdsruntime.h"
#include "tdstransport.h"
#include "tdsxlattable.h"

namespace tdsw {

struct DiagnosticRecord;
struct ConnectionRecord;

enum HandleKind : uint32_t {
  kEnvironment = 1,
  kConnection = 2,
  kStatement = 3,
  kImplParamDescriptor = 4,
  kImplRowDescriptor = 5,
  kAppDescriptor = 6,
  kConnectAttributes = 7,
};

// diagFlags
enum : uint16_t { kDiagMemoryError = 0x01, kDiagKeep = 0x04, kDiagSorted = 0x08, kDiagHasRecords = 0x10 };

struct HandleHead {
  uint32_t kind;
  DiagnosticRecord* firstDiagnostic;
  DiagnosticRecord* lastDiagnostic;
  uint16_t diagFlags;
};

struct EnvironmentRecord {
  HandleHead head;
  UConverter* clientConverter;
  UConverter* utf8Converter;
  UConverter* latin1Converter;
  PlArray* connections;  // of ConnectionRecord*; a null slot is free
  // Over the connection list and the converter copies: connections of one
  // environment are allocated and freed on several threads.
  CRITICAL_SECTION lock;
  uint32_t odbcVersion;
  uint32_t connectionPooling;
  uint32_t cpMatch;
};

// Connection attribute slots: attribute - 101 below 1200, attribute - 1185
// from 1200. The owned texts are heap pointers, so a slot is pointer-wide.
enum ConnectionSlot : unsigned {
  kSlotAccessMode = 0,            // 101
  kSlotAutocommit = 1,            // 102
  kSlotLoginTimeout = 2,          // 103
  kSlotTxnIsolation = 7,          // 108
  kSlotCurrentCatalog = 8,        // 109, owned text
  kSlotPacketSizeRequested = 11,  // 112
  kSlotConnectionTimeout = 12,    // 113, seconds
  kSlotRemotePassword = 16,       // 1201, owned text
  kSlotUseProcForPrepare = 17,    // 1202
  kSlotIntegratedSecurity = 18,   // 1203
  kSlotPreserveCursors = 19,      // 1204
  kSlotConnectionDead = 24,       // 1209
  kSlotFallbackConnect = 25,      // 1210
  kSlotPerfQueryInterval = 28,    // 1213
  kSlotQuotedIdentifiers = 32,    // 1217
  kSlotAnsiNullsPaddingWarnings = 33,  // 1218
  kSlotBcpMode = 34,              // 1219
  kSlotTranslate = 35,            // 1220
  kSlotAttachDbFileNameAttr = 36, // 1221, owned text
  kSlotConcatNull = 37,           // 1222
  kSlotLoginServerAlternate = 44, // owned text
  kSlotClientIdOverride = 45,     // owned 6 bytes
  kSlotLoginServerRemote = 46,    // owned text
  kConnectionSlots = 56,
};

enum { kStatementOptionSlots = 55 };

// connFlags
enum : uint16_t {
  kConnManualTransaction = 0x01,
  kConnTranslate = 0x02,
  kConnOdbc2 = 0x04,
  kConnTypeCacheStale = 0x08,
  kConnClearedAtDisconnect = 0x10,
  kConnNoBrowseTable = 0x40,
  kConnResendImplicitTransactions = 0x80,
};

// appWcharForm
enum : uint32_t { kWcharUtf16 = 1, kWcharUtf8 = 2 };

struct ConnectionRecord {
  HandleHead head;
  // Login texts, UTF-16, NUL-terminated; sizes in units.
  uint16_t dataSourceName[33];
  uint16_t serverName[129];
  uint16_t userName[129];
  uint16_t password[129];
  uint16_t appName[129];
  uint16_t workstationId[129];
  uint16_t language[129];
  uint16_t database[129];
  uint16_t serverUserName[129];
  uint16_t networkLibrary[4097];
  uint16_t networkAddress[4097];
  uint16_t attachDbFileName[4097];
  uint8_t sessionFlags;
  CRITICAL_SECTION stateLock;
  CRITICAL_SECTION socketLock;
  // Transaction ends of the environment walking this connection (under
  // the environment's lock): its free waits for them.
  uint32_t walkers;
  NetworkOperations network;
  // Packet input and output.
  uint32_t commLayerLoaded;
  // SQLCancel's thread reads and sets these while another thread reads the
  // response: each access is atomic.
  std::atomic<void*> busyOwner;
  AtomicFlags netFlags;
  // The response packet being read: its length field, its data bytes in
  // inputBuffer and the read position among them; bytes of the next packet
  // already received (inputCarry of them, from offset inputCarryAt).
  uint16_t inputPacketLength;
  uint16_t inputAvailable;
  uint16_t inputPosition;
  uint16_t inputCarry;
  uint16_t inputCarryAt;
  // The replay rule of a token read again after a no-wait return.
  uint32_t unitDelivered;
  uint32_t unitSettled;
  struct StatementRecord* readingStatement;
  // The token being read.
  uint8_t tokenByte;
  uint8_t previousToken;
  uint32_t tokenLength;
  uint16_t computeId;
  unsigned char* inputBuffer;
  unsigned char* outputBuffer;
  unsigned char* tokenBuffer;
  uint32_t tokenBufferSize;
  uint16_t packetSize;
  uint16_t networkLibraryCopy[4097];
  uint8_t tdsVersion;
  CRITICAL_SECTION bcpCallLock;
  // Code pages and converters.
  int32_t clientCodePage;
  UConverter* clientConverter;
  int32_t serverCodePage;
  UConverter* serverConverter;
  uint32_t singleByteCodePages;
  UConverter* numericConverter;
  UConverter* utf8Converter;
  UConverter* latin1Converter;
  SocketConnection* socket;
  void* procedureDropList;
  void* browseEntries;
  EnvironmentRecord* environment;
  struct StatementRecord* connectionStatement;
  PlArray* statements;
  PlArray* descriptors;
  SQLULEN attributes[kConnectionSlots];
  // The end of the connect under way on the monotonic clock, in
  // milliseconds (0: none): every failover attempt, its pauses and the
  // set-up batch share the one login time-out.
  int64_t connectDeadlineMs;
  // Time the instance look-up took before the connect's deadline was set:
  // it counts against the login time-out.
  int64_t instanceLookupMs;
  SQLULEN statementDefaults[kStatementOptionSlots];
  uint64_t attributeSetMask;
  uint32_t appWcharForm;
  uint32_t ansiApp;
  uint32_t appCodePageGiven;  // a key named the application's code page
  uint32_t textSizeDefault;
  uint32_t serverFlags;
  int32_t serverCharsetCodePage;
  UConverter* serverCharsetConverter;
  // Byte tables of single-byte translation, one per converter pair.
  XlatTable* xlatTables[kXlatTableSlots];
  uint16_t serverProductName[129];
  // The server name of the INFO 5701 of the login.
  uint16_t reportedServerName[130];
  unsigned char* typeCache;
  void* resources;
  uint32_t heap;
  AtomicFlags connFlags;  // read by every thread of the connection
  uint16_t serverMajor;
  uint16_t serverMinor;
  uint16_t serverBuild;
  char serverCharsetName[65];
  char clientCharsetName[65];
  // Connection keyword values.
  uint32_t reportConversionErrors;
  // The substitution recorder on a converter: set when characters were
  // replaced, and the from-Unicode callback it chains to.
  uint32_t substitutionSeen;
  UConverterFromUCallback previousFromUCallback;
  const void* previousFromUContext;
  uint32_t useCodePageFallback;
  uint32_t numericPrecisionAbove38;
  uint32_t padVarbinary;
  uint32_t enableSqlWchar;
  uint32_t enableBigint;
  uint32_t snapshotSerializable;
  uint32_t octetSizeCalculation;
  std::atomic<uint32_t> attentionAcknowledged;
  // The data source's UxDebugging: debug traces of this connection only.
  uint32_t uxDebugging;
  UConverter* resourceConverter;
  int32_t resourceConverterCodePage;  // what resourceConverter was opened for
  // Names the connection in SQL_DIAG_CONNECTION_NAME: a per-process count,
  // eight hexadecimal digits wide whatever the width of a pointer.
  uint32_t connectionNumber;
  // What the server's environment changes set: the current database and
  // language, the table of additional identifier characters (the code page
  // it belongs to: 1 ISO 8859-1, 850, 437; 0 none), and whether the
  // server compares text by case.
  uint16_t currentDatabase[129];
  uint16_t currentLanguage[129];
  int32_t identifierCodePage;
  uint32_t caseSensitive;
  // The column whose length is held, that length as received (or the NULL
  // mark), and the length byte of the last text pointer.
  int16_t colNumber;
  int32_t colWireLength;
  uint8_t textPtrLength;
  // The description of the server's character set as the set-up reports it.
  uint16_t collationName[63];
  // The TDS type of each SQL type (-11 to 12) as an RPC parameter; built on
  // first use.
  uint8_t rpcParamTypes[24];
  uint8_t rpcParamTypesBuilt;
  // Session options the statements' attributes asked for: the SET ROWCOUNT
  // value in force (textSizeDefault holds the TEXTSIZE one).
  uint32_t sessionRowCount;
};

// The connection time-out in seconds (0: none).
inline SQLULEN ConnectionTimeoutSeconds(const ConnectionRecord* c) { return c->attributes[kSlotConnectionTimeout]; }

// One record of an application descriptor (record 0 is the bookmark
// column). Date-times and intervals are kept by their internal codes.
struct ADRecord {
  SQLLEN length;  // also the precision of SQL_C_NUMERIC, an interval's leading precision
  SQLLEN octetLength;
  int16_t type;   // C type; 99 default
  int16_t scale;  // date-times and intervals: the fractional-seconds precision
  int16_t intervalCode;
  uint16_t bindFlags;
  void* dataPointer;  // null: unbound
  SQLLEN* octetLengthPointer;
  SQLLEN* indicatorPointer;
  // What a fetch computes once: the strides between rows' values and
  // between their lengths and indicators.
  SQLLEN dataStride;
  SQLLEN lengthStride;
  SQLLEN dataAtExecLength;
  int32_t dataAtExecDone;
};

// One record of the implementation parameter descriptor.
struct IPDRecord {
  SQLULEN columnSize;  // wide character types in bytes
  SQLLEN octetLength;
  int16_t type;  // SQL type; 0 an empty record
  int16_t decimalDigits;
  int16_t intervalCode;
  uint16_t paramFlags;  // low bits the input/output type
  uint16_t parameterType;
  uint16_t nullable;
  uint16_t name[65];
};

// bindFlags
enum : uint16_t { kBoundByParameter = 0x2, kBoundBySetParam = 0x4, kStridesCached = 0x8 };
// descFlags
enum : uint16_t { kDescConsistent = 0x1, kDescSetByApplication = 0x2 };

// A descriptor: the four of a statement are embedded in it; the
// application's own (kind 6) live in the connection's descriptors list.
struct DescriptorRecord {
  HandleHead head;
  ConnectionRecord* connection;
  SQLLEN* bindOffsetPointer;
  SQLULEN bindType;  // 0: column-wise
  struct StatementRecord* statement;  // null for an allocated descriptor
  uint32_t useCount;
  SQLUSMALLINT* arrayStatusPointer;
  // Of ADRecord or IPDRecord; the IRD's records are the statement's columns.
  PlArray* records;
  uint16_t allocType;
  uint16_t descFlags;
  SQLULEN* rowsProcessedPointer;
  ADRecord bookmarkRecord;
  SQLULEN arraySize;
  SQLULEN rowsetSize;
};

// The statement record's first fields; the statement layer completes it.
// StatementRecord::stateBits
enum : uint32_t {
  kKeepArd = 0x1,
  kKeepApd = 0x2,
  kKeepResults = 0x4,
  kKeepPrepared = 0x8,
  kAsyncMask = 0x70,
  kAsyncRunning = 0x30,
  kPrepared = 0x200,
  kRowCountKnown = 0x01000000,
};

struct StatementRecord {
  HandleHead head;
  ConnectionRecord* connection;
  CRITICAL_SECTION stmtLock;
  // 1 while the connection-level statement holds stmtLock for a response
  // of its own (the end of the response or a failed send releases it);
  // public calls on it hold only their entry's level.
  uint32_t wireLockHeld;
  // Read by other threads' statements and by SQLCancel.
  std::atomic<pthread_t> enteringThread;  // inside stmtLock; 0 when none
  std::atomic<pthread_t> ownerThread;     // last to enter
  CRITICAL_SECTION stmtStateLock;
  // Transaction ends walking the connection's statements that hold this
  // one (under the connection's stateLock): its drop waits for them.
  uint32_t walkers;
  std::atomic<uint32_t> cancelPending;  // 1 while a cancel works on it
  SQLULEN options[kStatementOptionSlots];
  std::atomic<uint32_t> firstExecute;  // SQLCancel sets it while the statement runs
  uint32_t currentParamSet;
  uint32_t paramSetCount;
  uint32_t paramSetsSucceeded;  // sets of the running array the server took
  // Sets of the running array whose values the driver refused: never sent,
  // SQL_PARAM_ERROR already (one byte a set, 1 refused; null when none).
  uint8_t* refusedSets;
  uint8_t valueRefused;  // the last value written was refused (posted)
  int16_t procNameLength;  // 0 none; -1 could not be created
  uint16_t procName[33];
  unsigned char* requestBuffer;
  uint32_t requestCapacity;
  uint32_t requestUsed;
  // Results and the server cursor, as far as the diagnostics read them.
  // SQLCancel sets its bit while the statement runs on another thread.
  AtomicFlags stateBits;
  uint32_t resultKind;  // 1: a result set
  SQLLEN rowCount;      // -1: unknown; a DONE count is unsigned 32-bit
  uint16_t currentCommand;  // of the last DONE token
  uint32_t previousResultKind;
  // What the token stream tells of the result's columns: the described
  // count (the column metadata sets it), the visible ones, TABNAME's names
  // (entries of 388 units, numbered from 1), COLINFO's and ORDER's facts.
  uint16_t describedColumns;
  uint16_t visibleColumns;
  uint16_t* tableNames;
  uint32_t tableNameCount;
  struct ColumnTokenInfo* columnInfo;  // describedColumns entries
  uint32_t orderCount;
  uint16_t currentComputeId;
  uint32_t returnStatusSeen;
  uint32_t cursorType;
  int32_t cursorRowTotal;
  // Translated text that did not fit the caller's buffer (a heap block):
  // the bytes delivered and the bytes still to deliver.
  unsigned char* xlatCarry;
  uint32_t xlatCarryUsed;
  uint32_t xlatCarryLeft;
  // Intermediate UTF-16 text of the translation (malloc); only grows.
  unsigned char* xlatBuffer;
  uint32_t xlatBufferSize;
  // Aligned, terminated copies of UTF-16 sources for the conversions.
  uint16_t* conversionScratch;
  size_t conversionScratchSize;
  // The result's column records (of ColumnRecord, numbered from 1), the
  // rows read of the result, and whether the columns are described.
  PlArray* columns;
  uint32_t resultRowsRead;
  uint32_t columnsDescribed;
  // The compute descriptions in order of arrival, and their count.
  struct ComputeRecord* computes;
  uint16_t computeCount;
  // Column data of the positioned row: the next unread column (0: none
  // pending), the rowset row SQLGetData reads and the one a fetch converts,
  // the rest of the column being read (its unread bytes, the pad still
  // owed, the bytes given in this call; -1: NULL), and where raw bytes are
  // collected before conversion.
  uint16_t nextColumn;
  uint16_t currentRow;
  int32_t fetchRowIndex;
  int32_t colBytesLeft;
  int32_t colPadLeft;
  int32_t colBytesGiven;
  unsigned char workBuffer[622];
  // The pending asynchronous function and its start (milliseconds of a
  // monotonic clock), the execution flags, and the results counted.
  uint8_t asyncFunction;
  uint64_t asyncStart;
  uint32_t execFlags;
  uint32_t resultNumber;
  // The rows of the current result set have all been read.
  uint8_t rowsEnded;
  // Blanks behind a comma held back in front of a marker.
  uint16_t heldBlanks;
  // The prepared text (after the insertions), its markers, and the
  // server's handle of it.
  ExtBuffer* processedText;
  uint16_t markerCount;
  int32_t preparedHandle;
  // The implicit descriptors, and the row and parameter descriptors in
  // force (an implicit one or one the application allocated).
  DescriptorRecord ipd;
  DescriptorRecord implicitApd;
  DescriptorRecord ird;
  DescriptorRecord implicitArd;
  DescriptorRecord* ard;
  DescriptorRecord* apd;
  // The code of the last successful catalog call (0: none), and
  // SQL_ATTR_METADATA_ID: catalog arguments are identifiers, not patterns.
  uint8_t catalogFunction;
  uint32_t metadataId;
  // Select-list items sent as text under a generated alias: per column its
  // precision and scale, and the alias the application gave it (malloc'ed).
  uint32_t largePrecisionCount;
  uint32_t largePrecisionInfo[1024];
  uint16_t* largePrecisionAliases[512];
  // Procedure calls: the RPC request a call escape became, the parameter
  // of the return status (0: none), the parameter being checked, the first
  // one that takes its default on old servers, and the values of the
  // current execution (one set) that the calls and the returned values use.
  ExtBuffer* substitutedText;
  uint16_t returnValueParam;
  uint16_t currentParam;
  uint16_t firstDefaultParam;
  const struct ParamValue* callParams;
  unsigned callParamCount;
  unsigned callParamSets;  // sets of callParamCount values, one after another
  // The prepared text holds a call escape, translated when it runs.
  uint8_t preparedCall;
  // Data at execution: how the value writer treats the piece it is given
  // (0 a whole value, 1 the first piece, 2 a continuation), the character
  // that closes the literal (a blank: none), the rowset operation's value,
  // the names of the columns written through text pointers (the table,
  // then the columns, each NUL-terminated), the text rewritten for them
  // under 7.0, and the rest of the state of the execution that waits.
  uint8_t putDataPiece;
  uint16_t putDataQuote;
  ExtBuffer* putDataBuffer;
  uint16_t* textColumnNames;
  uint32_t textColumnNamesUnits;
  ExtBuffer* textptrBuffer;
  struct DataAtExecState* dataAtExec;
  // Cancel and asynchronous execution: the function code of the ODBC call
  // in progress (0: one that never runs asynchronously), a cancel asked by
  // SQLCancel that the running call is to report, and whether the
  // asynchronous read of the response has begun.
  uint8_t callFunction;
  uint8_t cancelRequested;
  uint8_t asyncStreamBegun;
  // Server cursors: the effective concurrency, the server's handle (0:
  // none) and the return status of the last cursor procedure, the outputs
  // that follow the handle, the slot of the next 4-byte output (1 the
  // handle, 2 to 4 the outputs; 0: no cursor procedure is answering), the
  // rowset in use and the rows placed in it, SQLExtendedFetch's status
  // array, the highest bookmark handed out, the cursor's row count (-1 not
  // counted), the cursor name and the operation of the last sp_cursor.
  uint32_t concurrency;
  int32_t cursorHandle;
  int32_t cursorReturn;
  int32_t cursorOut[3];
  uint8_t cursorOutputIndex;
  uint32_t rowsetSizeInUse;
  uint32_t rowsFetched;
  SQLUSMALLINT* extFetchStatus;
  uint32_t rowsKnown;
  int32_t cursorRowCount;
  uint16_t cursorName[129];
  uint16_t positionedOperation;
  // Batches of calls: the call whose answer is being read (from 1).
  uint16_t procedureCounter;
  // Temporary procedures: the statement's own text while processedText
  // holds the call of its procedure.
  ExtBuffer* savedProcessedText;
  // substitutedText, while it is keptOpen, holds the head of the last
  // parameterised cursor open (keptOpenHead bytes, up to the values) and
  // what it was built from, for the next execution.
  const ExtBuffer* keptOpen;
  uint32_t keptOpenHead;
  // The request of a positioned operation that SQLParamData sent waits
  // for its answer asynchronously: the next SQLParamData reads it.
  uint8_t positionedAnswerPending;
  // Long values under 7.0: the return status of the command that made the
  // orphan a value goes to, and whether one came.
  int32_t textOrphan;
  uint8_t textOrphanSeen;
};

// One entry of a connection's descriptors array: a state and the
// descriptor (16 bytes with the padding before the pointer).
struct DescriptorEntry {
  uint16_t state;
  DescriptorRecord* descriptor;
};

// Internal results.
enum : int16_t { kSuccess = 0, kSuccessWithInfo = 1, kFailure = -1 };

short SQLAllocEnv(SQLHENV* output);
short SQLAllocConnect(SQLHENV environment, SQLHDBC* output);
short SQLFreeConnect(SQLHDBC connection);
short SQLFreeEnv(SQLHENV environment);
short SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
short SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle);
short SQLSetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
// Test seam: the converter name connections open as UTF-8 (null: "UTF-8").
void SetUtf8ConverterNameForTesting(const char* name);

short SQLGetEnvAttr(SQLHENV environment, SQLINTEGER attribute, SQLPOINTER valueOut, SQLINTEGER bufferLength,
                    SQLINTEGER* lengthOut);

// Statements, as far as connections need them now.
void InitStmtOpts(SQLULEN* options);
// Registered in the connection's statements (the first free index).
StatementRecord* InitializeNewhStmt(ConnectionRecord* connection);
void DrophStmt(StatementRecord* statement);
int CleanUphStmt(StatementRecord* statement, int full);
short SQLAllocStmt(SQLHDBC connection, SQLHSTMT* output);
short SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option);

// An internal result as the ODBC return code.
inline short toSql(int16_t rc) {
  switch (rc) {
    case 0: return SQL_SUCCESS;
    case 1: return SQL_SUCCESS_WITH_INFO;
    case 2: return SQL_STILL_EXECUTING;
    case 99: return SQL_NEED_DATA;
    case 100: return SQL_NO_DATA;
    default: return SQL_ERROR;
  }
}

// The statement an entry point was given; null for any other handle.
inline StatementRecord* statementOf(SQLHANDLE handle) {
  StatementRecord* s = static_cast<StatementRecord*>(handle);
  return s && s->head.kind == kStatement ? s : nullptr;
}

}  // namespace tdsw
