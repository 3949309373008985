// The DB2 connection: its keys, its logon over DRDA, disconnect and the
// connection attributes it answers itself.
#pragma once
#include <functional>
#include <string>
#include <cstdint>
#include <string>

#include "baseconn.h"
#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdarequest.h"
#include "drdasocket.h"
#include "zucharconv.h"

struct BaseResultColInfo;

// Driver messages.
enum : uint16_t {
  DB2_MSG_MISSING_VALUES = 6013,
  DB2_MSG_PACKAGES_CREATED = 8340,
  DB2_MSG_SECTION_COUNT = 8364,
  DB2_MSG_COLLECTION_TOO_LONG = 8366,
  DB2_MSG_TOO_MANY_SECTIONS = 8367,
  DB2_MSG_BAD_KEY_VALUE = 8368,
  DB2_MSG_ENCRYPTION_CONFLICT = 20159,
  DB2_MSG_BAD_XML_TYPE = 20160
};
// Create-parameter texts of the type information.
enum : uint16_t {
  DB2_MSG_CREATE_LENGTH = 20108,
  DB2_MSG_CREATE_MAX_LENGTH = 20109,
  DB2_MSG_CREATE_PRECISION = 20110,
  DB2_MSG_CREATE_PRECISION_SCALE = 20111,
  DB2_MSG_CREATE_ROWID = 20185
};
// The information table: its rows in ascending type order.
const uint32_t DB2_INFO_ROWS = 138;
extern const BaseInfoType DB2InfoTable;
// ODBC errors the driver posts.
enum : uint16_t { DB2_ERR_GENERAL = 60, DB2_ERR_TIMEOUT = 103 };

// The browse table's row count.
const uint16_t NUM_ROWS_SETUPINFO = 37;
extern const BrowseEntry SetupInfoTable[NUM_ROWS_SETUPINFO];

// The logon dialog's glue (the dialog itself comes with the setup library):
// the seven editable values in 129-byte buffers and the mechanism choice
// ("0".."5"). 0 with the values edited, -1 cancelled, else failure.
typedef int (*DB2ConnectDialog)(void* window, class DB2Connection* connection, char* ip, char* port,
                                char* location, char* collection, char* database, char* uid, char* pwd,
                                char* choice);

// The prompt through the logon back end libsetupback.so (its entry
// drda_connect_dialog_back, looked up once per process): the back end gets
// heap copies of the eight texts (129-byte buffers, the choice 2 bytes) and
// on OK its results come back cut to the buffers. 0 for OK, -1 for Cancel,
// BASE_LOGON_NO_DIALOG without a window and when the back end or its entry
// is missing (the reason on standard error), 1 when the copies cannot be
// made or the back end's OK ran out of memory (memory error posted). Every
// copy is wiped and freed.
int drda_connect_dialog(void* window, class DB2Connection* connection, char* ip, char* port, char* location,
                        char* collection, char* database, char* uid, char* pwd, char* choice);
// libsetupback.so with drda_connect_dialog_back ("uxmfront").
extern struct BaseLogonBackend db2LogonBackend;

class DB2Connection : public BaseConnection, public DrdaConnectionHooks, public DrdaWireHooks {
 public:
  explicit DB2Connection(BaseEnv* env);
  ~DB2Connection() override;

  int allocStatement(BaseStatement** out) override;
  int getDllName(unsigned short* out) override;
  int connectInit(ZuValueParser* parser) override;
  int connectLogon() override;
  int setToAllocatedState() override;
  int connectLogonDialogStart(void* window, uint16_t completion, ZuValueParser* parser) override;
  void getDriverResourceStr(uint16_t id, unsigned char* out) override;
  int endTransaction(uint16_t completion) override;
  int driverStandardEntrance() override;
  int driverStandardExit() override;
  // The server has closed or reset the socket of this idle connection.
  bool peerClosed() const;
  int getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                       SQLINTEGER* stringLength) override;
  int setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) override;
  int setConnectParams(unsigned char* ip, unsigned char* port, unsigned char* uid, unsigned char* pwd,
                       unsigned char* location, unsigned char* collection, unsigned char* database) override;

  // DrdaConnectionHooks.
  void endUnitOfWork(int rolledBack) override;
  int reconnectWithAlternateSBC() override;
  // DrdaWireHooks: a query time-out interrupts over a second connection; a
  // wire out of step loses the connection.
  int interruptServer(int64_t deadlineMs) override;
  void wireLost() override;

  // ODBC escapes in DB2's syntax for this server (escape.cpp).
  int expandNativeEscape(ZuReplaceString* out, ZUSIZE_T argLength, EscapeType kind,
                         EscapeFunctionType function) override;

  // Server and type information.
  int getAskedForInfo(uint16_t infoType, void** value, BaseInfoValType* kind) override;
  int isFunctionSupported(uint16_t functionId, uint16_t* supported) override;
  // The type rows for this server (after the logon); 1 with the memory error.
  int setTypeInfo();
  void freeTypeInfo();
  // The row of a type-name id, or null.
  const BaseTypeInfoW* typeInfoById(uint16_t id) const;
  // The row describing a DB2 type; optional also allows the rows this
  // server's list leaves out. Null only before setTypeInfo.
  const BaseTypeInfoW* getTypeInfoFromDB2Type(uint16_t db2Type, long length, int forBitData, int optional) const;
  // This server's copy of the SQLTables columns; 1 with the memory error.
  int setTablesColumnInfo();
  // Failover: the keys an alternate server may set.
  const unsigned short* getFailoverAttributes() override;
  const unsigned short* getFailoverShortAttributes() override;
  const unsigned short* getFailoverDefaultValues() override;

  int setCurrentSchema(const unsigned char* schema);
  void setDefaultCatalogSchema();
  int16_t getRollbackBehavior() const;
  int packagesNeedCreating();
  int createPackages();
  int logonAgain(uint32_t useSqlam6);
  // Opens the socket to "host,port"; a refused connection posts 08001.
  int openWire(const std::string& address);
  // The isolation the package name's suffix stands for; 0 when it names none.
  int32_t isolationFromPackageName() const;
  // The mechanism a dialog's choice gives, given the choice it was shown.
  static uint16_t mechanismFromChoice(char choice, char shown, uint16_t current, uint32_t* dataEncryption);

  DrdaSocket socket;
  DrdaNetReadBuffer readBuffer;
  DrdaNetWriteBuffer writeBuffer;
  DrdaCommunication comm{&socket, &readBuffer, &writeBuffer};
  CharacterConverter converter;
  bool converterReady = false;

  // Settings of the keys (owned, NUL-terminated; null: none).
  char* packagePrefix = nullptr;
  char* isolationText = nullptr;
  char* alternateId = nullptr;
  char* catalogSchema = nullptr;
  char* packageOwner = nullptr;
  char* grantAuthid = nullptr;
  char* addToCreateTable = nullptr;
  uint32_t useCurrentSchema = 0;
  uint32_t validatePackage = 0;
  uint32_t parseForTable = 0;
  uint32_t batchSupport = 0;
  uint32_t catalogEscapes = 0;
  uint32_t scanForCast = 0;
  uint32_t utf8OctetLength = 0;
  // OctetSizeCalculation: octet lengths count converted characters.
  uint32_t octetSizeCalculation = 0;
  uint32_t grantExecute = 0;
  uint32_t createPackagesFlag = 0;
  uint32_t addToCreateTableFlag = 0;
  uint32_t catalogProceduresUsed = 0;
  uint32_t stripTabs = 0;
  int16_t bigIntSetting = 0;
  int16_t reportedCommitBehaviour = 0;
  int16_t reportedRollbackBehaviour = 0;
  uint16_t clientCcsid = 1252;
  int32_t textCodePageType = 1;
  int32_t statementTextCcsid = 1252;
  char gssClientLibrary[256] = {};
  // Set when the driver value parser or data source may name a library
  // path; a connection string may only name a bare library.
  uint16_t gssClientFromString = 0;

  // Each type row's type-name id, parallel to typeInfoTable.
  uint16_t* typeInfoIds = nullptr;
  // The SQLTables columns with REMARKS sized for the server (owned; freed
  // with the type rows).
  BaseResultColInfo* tablesColumnInfo = nullptr;

  // Where the prompt goes; null: no dialog in this build.
  DB2ConnectDialog connectDialog = nullptr;
  // What the last end of a unit of work decided for the statements'
  // result sets and prepared sections (the statement unit applies them):
  // every cursor closes, and statements are prepared again at execute.
  bool closeAllCursorsAtEnd = false;
  // This connection call has committed already (the framework's commit
  // before a switch of autocommit on).
  bool committedInCall = false;
  uint32_t statementsPrepareAtExecute = 0;
  // The SET statement setCurrentSchema sent last.
  std::string lastSchemaStatement;

 private:
  void freeSettings();
  void freeTypeRows();
  int readText(ZuValueParser* parser, const char* shortName, const char* longName, const char* def, char** out,
               uint16_t* source = nullptr);
  int logonOnce(uint32_t useSqlam6);
};

// The interrupt of the request running for the connection, sent over a
// connection of its own to the cancel address the server announced, every
// wait bounded by deadlineMs. probe (may be null) sees the address first.
// 0 when the server took it; the errors stay on the thread's current list.
int db2SendInterrupt(const DrdaCommunication& communication, int64_t deadlineMs,
                     const std::function<void(const std::string& host, const std::string& port)>& probe);

// The free-section pool: count, count-1, ..., 1. 0, or 1 with the memory error.
int db2FillSectionPool(DrdaCommunication* communication, uint32_t count);
// The DB2 CCSID of the data source's application code page (DB2AppCodePage).
uint16_t getAppCodePageFromDSN(const char* dsn);
// The package command behind the export createPackage: 0 created, 1 a
// command-line error, -1 creation failed.
int db2CreatePackage(int argc, char** argv);
