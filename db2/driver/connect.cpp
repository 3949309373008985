// The DB2 connection: construction, the logon over DRDA, the prompt's
// decisions, disconnect and the attributes the driver keeps itself.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "baseerr.h"
#include "basefailover.h"
#include "baselogon.h"
#include "boscatalog.h"
#include "db2connection.h"
#include "db2package.h"
#include "db2statement.h"
#include "drdaexecuterequest.h"
#include "drdalogin.h"
#include "drdatransactionrequest.h"
#include "zudeadline.h"
#include "zuini.h"
#include "zumemory.h"
#include "zusslsock.h"
#include "zustring.h"

namespace {

// Builds one row of the browse table. A non-null choices string makes the row a Choice, otherwise
// it is Text; round and optional go unchanged into the last two fields. B(u"LogonID", u"UID", 1,
// 0, kNone) thus gives a Text row with round 1 and optional 0. The row keeps the pointers, so pass
// string literals.
#define B(longName, shortName, round, optional, choices)                                                     \
  {reinterpret_cast<const unsigned short*>(longName), 0,                                                    \
   choices ? BrowseEntry::Choice : BrowseEntry::Text, reinterpret_cast<const unsigned short*>(choices), nullptr, \
   128, reinterpret_cast<const unsigned short*>(shortName), round, optional}
// Typed as a pointer because the macro puts it through reinterpret_cast, which does not accept a
// bare nullptr.
const char16_t* const kNone = nullptr;

const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The copy is made before the old text is freed, so value may point into *slot itself, and a
// failed allocation leaves the old text in place. A null value clears the slot. Slots filled here
// belong to ramFree, not to free.
int replaceText(char** slot, const char* value) {
  char* copy = nullptr;
  if (value) {
    const size_t n = strlen(value);
    copy = static_cast<char*>(ramMalloc(n + 1));
    if (!copy) {
      ramAddMemoryError();
      return 1;
    }
    memcpy(copy, value, n + 1);
  }
  ramFree(*slot);
  *slot = copy;
  return 0;
}

// Null and "" count alike as not given; the checks on connection values below rely on that.
bool empty(const char* s) { return !s || !*s; }

typedef int (*DrdaDialogBack)(void* window, void* connection, char** ip, char** port, char** location,
                              char** collection, char** database, char** uid, char** pwd, char** choice);

// For malloc'ed texts only. The wipe must come first, since the length is read from the text
// itself and the memory may not be touched after free.
void wipeFree(char* p) {
  if (!p) return;
  drdaWipe(p, strlen(p));
  free(p);
}

}  // namespace

BaseLogonBackend db2LogonBackend = {"libsetupback.so", "drda_connect_dialog_back", "uxmfront", nullptr, nullptr};

// Runs the prompt on copies of the caller's texts and writes them back only when it was accepted.
// Returns 0 for accepted, -1 when the back end gave -1, 1 for a failure and BASE_LOGON_NO_DIALOG
// when there is no window or no entry point. Each buffer must have the size listed in room, since
// the write-back wipes it to its full length.
int drda_connect_dialog(void* window, DB2Connection* connection, char* ip, char* port, char* location,
                        char* collection, char* database, char* uid, char* pwd, char* choice) {
  if (!window) return BASE_LOGON_NO_DIALOG;
  auto entry = reinterpret_cast<DrdaDialogBack>(baseLogonEntry(&db2LogonBackend));
  if (!entry) return BASE_LOGON_NO_DIALOG;
  char* buffers[8] = {ip, port, location, collection, database, uid, pwd, choice};
  const size_t room[8] = {129, 129, 129, 129, 129, 129, 129, 2};
  // The back end frees what it replaces: it gets malloc'ed copies, never
  // the stack buffers.
  char* texts[8] = {};
  bool copied = true;
  for (int i = 0; i < 8 && copied; i++) {
    // Bounded by the buffer's size, so a text that fills its buffer without a terminator is still
    // read within it; the copy gets its own terminator.
    const size_t n = strnlen(buffers[i], room[i] - 1);
    texts[i] = static_cast<char*>(malloc(n + 1));
    if (!texts[i]) {
      copied = false;
      break;
    }
    memcpy(texts[i], buffers[i], n);
    texts[i][n] = 0;
  }
  // Stays 1 when a copy could not be made, so that case shares the memory error below with a back
  // end that failed.
  int rc = 1;
  if (copied) {
    const int back = entry(window, connection, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5],
                           &texts[6], &texts[7]);
    // Results other than 0 and -1 are folded into 1, so the caller has only one failure value to
    // handle.
    rc = back == 0 ? 0 : back == -1 ? -1 : 1;
  }
  // The back end's own list is not ours: its OK that memory refused is
  // said here.
  if (rc == 1) ramAddMemoryError();
  if (rc == 0) {
    // The back end may hand back longer or null texts: 200 characters are cut to 128 for a
    // 129-byte buffer, and null counts as empty.
    for (int i = 0; i < 8; i++) {
      const size_t n = texts[i] ? strnlen(texts[i], room[i] - 1) : 0;
      // The whole buffer is wiped before the copy, so a shorter new text leaves no tail of the old
      // one. memcpy brings no terminator; the text ends at the zeros the wipe leaves behind it.
      drdaWipe(reinterpret_cast<unsigned char*>(buffers[i]), room[i]);
      if (n) memcpy(buffers[i], texts[i], n);
    }
  }
  // Runs on every outcome, because the password is among the texts. After a copy that stopped
  // halfway the remaining entries are still null and are skipped.
  for (char* t : texts) wipeFree(t);
  return rc;
}

// NUM_ROWS_SETUPINFO has to equal the number of rows: a larger value would leave zeroed rows with
// null names at the end, a smaller one does not compile. Choice strings list "value - label" pairs
// separated by commas.
const BrowseEntry SetupInfoTable[NUM_ROWS_SETUPINFO] = {
    B(u"Description", u"DESC", 0, 1, kNone),
    B(u"IpAddress", u"IP", 0, 0, kNone),
    B(u"TcpPort", u"PORT", 0, 0, kNone),
    B(u"Location", u"LOC", 0, 0, kNone),
    B(u"Collection", u"COL", 0, 0, kNone),
    B(u"Database", u"DB", 0, 0, kNone),
    B(u"LogonID", u"UID", 1, 0, kNone),
    B(u"WithHold", u"WH", 0, 0, kNone),
    B(u"AddStringToCreateTable", u"ASCT", 0, 0, kNone),
    B(u"AlternateID", u"AID", 0, 0, kNone),
    B(u"DefaultIsolationLevel", u"DIL", 0, 0,
      u"0 - READ UNCOMMITED,1 - READ COMMITTED,2 - REPEATABLE READ,3 - SERIALIZABLE,4 - NONE"),
    B(u"CatalogSchema", u"CS", 0, 0, kNone),
    B(u"UseCurrentSchema", u"UCS", 0, 0, kNone),
    B(u"CharsetFor65535", u"CF6", 0, 0, kNone),
    B(u"ReportCodePageConversionErrors", u"RCCE", 1, 1, u"0 - Ignore Errors,1 - Return Error,2 - Return Warning"),
    B(u"XMLDescribeType", u"XDT", 1, 1, u"-4 - SQL_LONGVARBINARY,-10 - SQL_WLONGVARCHAR"),
    B(u"GrantExecute", u"GE", 0, 1, kNone),
    B(u"GrantAuthid", u"GA", 0, 0, kNone),
    B(u"PackageCollection", u"PC", 0, 1, kNone),
    B(u"PackageOwner", u"PO", 0, 1, kNone),
    B(u"PackageNamePrefix", u"PNP", 0, 1, kNone),
    B(u"DynamicSections", u"DS", 0, 0, kNone),
    B(u"ApplicationUsingThreads", u"AUT", 1, 1, kNone),
    B(u"AuthenticationMethod", u"AM", 0, 1,
      u"0 - No Encryption,1 - Encrypt Password,2 - Encrypt UserID and Password,3 - Client,4 - Kerberos"),
    B(u"GSSClient", u"GSSC", 0, 1, kNone),
    B(u"EncryptionMethod", u"EM", 0, 1, u"0 - No Encryption,1 - SSL,2 - Database Encryption"),
    B(u"TrustStore", u"TS", 1, 1, kNone),
    B(u"TrustStorePassword", u"TSP", 1, 1, kNone),
    B(u"KeyStore", u"KS", 1, 1, kNone),
    B(u"KeyStorePassword", u"KSP", 1, 1, kNone),
    B(u"KeyPassword", u"KP", 1, 1, kNone),
    B(u"HostNameInCertificate", u"HNIC", 1, 1, kNone),
    B(u"ValidateServerCertificate", u"VSC", 1, 1, kNone),
    B(u"LoadBalancing", u"LB", 1, 1, kNone),
    B(u"ConnectionRetryCount", u"CRC", 1, 1, kNone),
    B(u"ConnectionRetryDelay", u"CRD", 1, 1, kNone),
    B(u"AlternateServers", u"ASRV", 1, 1, kNone),
};

DB2Connection::DB2Connection(BaseEnv* env) : BaseConnection(env) {
  connectDialog = drda_connect_dialog;
  threadingModel = BASE_THREAD_PER_CONNECTION;
  // ";" ends a statement of a batch.
  escapeClasses[';'] = 5;
  infoTable = &DB2InfoTable;
  browseTable = SetupInfoTable;
  browseTableCount = NUM_ROWS_SETUPINFO;
  browseAsksPassword = 1;
  browsePasswordRequired = 1;
  browsePasswordRound = 1;
  setCap(capLoginTimeout, true);
  setCap(capConnectionTimeout, true);
  setCap(capQueryTimeout, true);
  setCap(capEncryptMethod2, true);
  // Parameters travel as DRDA data, never as literals in the text.
  setCap(capNativeParams, true);
  // Long values given at execution reach the driver piece by piece.
  setCap(capLongDataPieces, true);
  // Executions may return while the server's reply is still to come.
  setCap(capAsyncPerStatement, true);
  // A call's output and input/output parameters, and the return status of
  // {? = call}, come back in the reply to EXCSQLSTT.
  setCap(capOutputParams, true);
  setCap(capReturnValue, true);
  writeBuffer.sbcsCcsid = 1252;
  writeBuffer.mbcsCcsid = 1208;
  comm.characterDataCcsid = 1208;
  // The protocol state points back at this object from here on, so a connection must stay at its
  // address for its whole life.
  comm.owner = this;
  comm.hooks = this;
}

DB2Connection::~DB2Connection() {
  freeSettings();
  freeTypeInfo();
  readBuffer.reset();
  writeBuffer.reset();
  socket.closePipe();
}

// Called by both the destructor and setToAllocatedState, so each slot is set to null after it is
// freed and a second call finds nothing to free. Settings held in comm are not touched here.
void DB2Connection::freeSettings() {
  for (char** slot : {&addToCreateTable, &isolationText, &catalogSchema, &grantAuthid, &alternateId, &packageOwner,
                      &packagePrefix}) {
    ramFree(*slot);
    *slot = nullptr;
  }
  addToCreateTableFlag = 0;
}

int DB2Connection::allocStatement(BaseStatement** out) {
  *out = new DB2Statement(this);
  if (!*out) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}

int DB2Connection::getDllName(unsigned short* out) {
  static const char kName[] = "drdawire23.so";
  // sizeof counts the terminator too, so 14 units are written for the 13 characters and out must
  // have room for them.
  for (size_t i = 0; i < sizeof kName; i++) out[i] = static_cast<unsigned char>(kName[i]);
  return 0;
}

void DB2Connection::getDriverResourceStr(uint16_t id, unsigned char* out) {
  LoadString(BZUHINST, id, out, static_cast<int>(BASE_RESOURCE_BYTES));
}

// One logon exchange over a socket that is already open. connectLogon calls it for the first
// logon, logonAgain for later ones on a new socket, so it must leave the stored credentials as
// they are.
int DB2Connection::logonOnce(uint32_t useSqlam6) {
  DrdaLogonInput in;
  in.securityMechanism = comm.securityMechanism;
  in.databaseNameGiven = comm.databaseNameGiven;
  in.useSqlam6 = useSqlam6;
  in.gssLibrary = comm.gssLibraryName;
  // The connection's credentials, each only where the protocol state has none.
  const unsigned char* uid = getUserID();
  if (!comm.userId && uid) in.userId = reinterpret_cast<const char*>(uid);
  unsigned char* pwd = nullptr;
  uint32_t pwdLength = 0;
  if (!comm.password && password.data) {
    // The password is stored as UTF-16 and the exchange takes bytes, so a temporary copy is made.
    // It has to outlive drdaLogon, because in only points at it.
    if (convertFromUTF16(password.data, static_cast<int64_t>(password.length), &pwd, &pwdLength)) return 1;
    in.password = reinterpret_cast<const char*>(pwd);
  }
  int16_t code = -1;
  int rc = drdaLogon(&comm, in, &code);
  // Reached whether the logon succeeded or failed, so the readable copy is wiped by its full
  // length before its memory is returned.
  if (pwd) {
    drdaWipe(pwd, pwdLength);
    ramFree(pwd);
  }
  return rc;
}

// Brings the connection from settings to usable: socket options, open, converter and buffers,
// logon, then everything that depends on what the server reported about itself. The steps after
// logonOnce read server class, level and CCSIDs from comm, so they cannot move ahead of it.
// Returns 1 at the first failure.
int DB2Connection::connectLogon() {
  DrdaCommunication& c = comm;
  // A std::string cannot be built from a null pointer, so values that are not set become "" first.
  // The address then reads "host,port", for example "dbhost,50000".
  if (!c.ipAddress && replaceText(&c.ipAddress, "")) return 1;
  if (!c.tcpPort && replaceText(&c.tcpPort, "")) return 1;
  std::string address = std::string(c.ipAddress) + "," + c.tcpPort;
  if (socket.initialize(c.tls ? ZU_PROTOCOL_SSL : ZU_PROTOCOL_TCPIP)) return 1;
  // The stores, the certificate checks and the library names take part in the TLS handshake, so
  // they are set before openWire.
  if (c.tls) {
    if (c.trustStore && socket.setTrustStore(U8(c.trustStore), U8(c.trustStorePassword))) return 1;
    if (c.keyStore && socket.setKeyStore(U8(c.keyStore), U8(c.keyStorePassword), U8(c.keyPassword))) return 1;
    if (c.hostNameInCertificate && socket.setHostNameInCertificate(U8(c.hostNameInCertificate))) return 1;
    socket.setValidateServerCertificate(c.validateCertificate);
    if (c.sslLibraryName || c.cryptoLibraryName)
      if (socket.setSSLLibNames(U8(c.sslLibraryName), U8(c.cryptoLibraryName))) return 1;
  }
  // The whole connect, every exchange of the logon included, ends by the
  // login deadline; a read waits for nothing else.
  socket.hooks = this;
  socket.setDeadline(loginDeadlineMs, BASE_ERR_TIMEOUT);
  socket.tcp()->readTimeoutSec = 0;
  socket.tcp()->readTimeoutUsec = 0;
  if (openWire(address)) return 1;
  if (socketMaxReadSize > 0) socket.tcp()->readLimit = socketMaxReadSize;
  // The converter outlives a disconnect: setToAllocatedState does not touch it, and the flag keeps
  // a later connect on the same object from initializing it again.
  if (!converterReady) {
    if (converter.initialize(7)) return 1;
    converterReady = true;
  }
  // Both buffers need the converter and their own initialization before the socket is bound to
  // them and the first logon message is built.
  writeBuffer.converter = readBuffer.converter = &converter;
  if (writeBuffer.initialize() || readBuffer.initialize(c.queryBlockSize)) return 1;
  socket.bind(&readBuffer);
  socket.bind(&writeBuffer);
  readBuffer.sbcsCcsid = static_cast<uint16_t>(c.clientSbcsCcsid);
  readBuffer.dbcsCcsid = static_cast<uint16_t>(c.clientDbcsCcsid);
  readBuffer.mbcsCcsid = static_cast<uint16_t>(c.clientMbcsCcsid);
  // Defaults are filled only where they are still zero, so one set earlier is kept.
  if (!readBuffer.defaultSbcsCcsid) readBuffer.defaultSbcsCcsid = readBuffer.sbcsCcsid;
  if (!readBuffer.defaultDbcsCcsid) readBuffer.defaultDbcsCcsid = readBuffer.dbcsCcsid;
  if (!readBuffer.defaultMbcsCcsid) readBuffer.defaultMbcsCcsid = readBuffer.mbcsCcsid;
  readBuffer.clientCodePage = static_cast<uint32_t>(c.applicationCcsid);

  if (logonOnce(0)) return 1;
  // Lowered before the type information and the packages are handled. With level 5, createPackages
  // also skips its extra logon, which needs a level above 6.
  if (c.serverLevel == 134 || c.serverLevel == 135) c.sqlamLevel = 5;
  if (setTypeInfo() || setTablesColumnInfo()) return 1;
  if (packagesNeedCreating()) {
    // Its errors move to the connection's list whole.
    BaseErrorList own(this);
    ZuErrorList* outer = ZuErrorKeeper::getErrorList();
    ZuErrorKeeper::setErrorList(&own);
    const int failed = createPackages();
    // Has to come before the loop below: while own is still the current list, addError would put
    // each removed error back into it and the loop would not end.
    ZuErrorKeeper::giveUpErrorList();
    if (failed) {
      if (outer)
        while (ZuError* e = own.removeFirstError()) ZuErrorKeeper::addError(e);
      return 1;
    }
    addOdbcWarning(BASE_ERR_GENERAL_WARNING, DB2_MSG_PACKAGES_CREATED);
    // The setting is written back as "0" only when it asked for the creation and a data source is
    // named. The next connect through that data source then does not create the packages again.
    const unsigned char* dsn = dataSourceName.length ? getDataSource() : nullptr;
    if (createPackagesFlag && dsn)
      zuWritePrivateProfileString(reinterpret_cast<const char*>(dsn), "CreatePackages", "0", ".odbc.ini");
  }

  // An alternate ID wins. Without one, only an iSeries server of version 6 or later, or of release
  // 20 or later, gets its collection as schema; otherwise the server's own default stays.
  const unsigned char* schema = nullptr;
  if (!empty(alternateId)) {
    schema = U8(alternateId);
  } else if (c.serverClass == DRDA_CLASS_ISERIES && (c.serverRelease >= 20 || c.serverVersion >= 6)) {
    schema = U8(c.collection);
  }
  if (schema && setCurrentSchema(schema)) return 1;

  // The catalog procedures are used only with the default schema. A schema chosen by the user
  // turns them off, and so does a server whose single-byte CCSID is 1208 (UTF-8), whatever was
  // decided here.
  if (!empty(catalogSchema)) {
    catalogProceduresUsed = 0;
  } else {
    setDefaultCatalogSchema();
    catalogProceduresUsed = c.catalogProcedures;
  }
  if (c.serverSbcsCcsid == 1208) catalogProceduresUsed = 0;
  // Batches need all three server abilities; lacking a single one switches them off.
  if (!c.lobCapable || !c.reexecuteCapable || !c.procedureResultSets) batchSupport = 0;
  // UTF-8 on either side is enough to send statement text as 1208. Only when neither side uses it
  // does the text travel in the client's own CCSID.
  if (c.serverSbcsCcsid == 1208 || c.clientSbcsCcsid == 1208) {
    textCodePageType = 3;
    narrowType = 3;
    c.connectionTextCcsid = 1208;
  } else {
    narrowType = 1;
    c.connectionTextCcsid = static_cast<int16_t>(clientCcsid);
  }
  statementTextCcsid = c.connectionTextCcsid;
  stripTabs = c.serverLevel == 135;
  return 0;
}

// Returns 1 when the packages must be created. A creation request decides at once, and a filled
// section pool without validation is taken as it is; neither costs a round trip. Otherwise the
// server is asked, and a missing package means creating it.
int DB2Connection::packagesNeedCreating() {
  if (createPackagesFlag) return 1;
  const size_t capacity = comm.freeSections.size();
  if (capacity && !validatePackage) return 0;
  DB2Package package(&comm, &socket, &readBuffer, &writeBuffer);
  uint16_t found = 0;
  if (!package.doesPackageExist(&found)) return 1;
  if (found) {
    // The server's count of sections is the one statements can use.
    if (capacity && found != capacity)
      *addOdbcWarning(BASE_ERR_GENERAL_WARNING, DB2_MSG_SECTION_COUNT)
          << static_cast<uint32_t>(found) << static_cast<uint32_t>(capacity);
    if (db2FillSectionPool(&comm, found)) return 0;
  }
  return 0;
}

// A new logon exchange on a fresh socket, announcing SQLAM 6 or not.
int DB2Connection::logonAgain(uint32_t useSqlam6) {
  // Built anew from comm, with null parts as "", because the address string in connectLogon is
  // local to it.
  const std::string address = std::string(comm.ipAddress ? comm.ipAddress : "") + "," + (comm.tcpPort ? comm.tcpPort : "");
  socket.closePipe();
  if (openWire(address)) return 1;
  return logonOnce(useSqlam6);
}

// Opens the socket for the first logon and for logonAgain alike, so a refused connection gets the
// same state in both.
int DB2Connection::openWire(const std::string& address) {
  if (!socket.openPipe(U8(address.c_str()), socketSendBufferSize, socketReceiveBufferSize)) return 0;
  // Nothing listens there: the server could not be reached at all (08001),
  // which failover tries elsewhere like a lost link.
  ZuTCPIP* t = socket.tcp();
  // Changes the error openPipe has already recorded instead of adding a second one. Other failures
  // keep the state they came with.
  if (t && t->lastSystemError() == ECONNREFUSED) zuSetState(ZuErrorKeeper::getLastError(), "08001", BASE_ERR_UNABLE_TO_CONNECT);
  return 1;
}

// For a server that is neither z/OS nor iSeries and works above SQLAM 6, the packages are created
// in a separate session that announces SQLAM 6, and a second logon then returns to the normal one.
// With level 7 that makes two extra logons; with level 5 or 6 there are none.
int DB2Connection::createPackages() {
  const bool luw = comm.serverClass != DRDA_CLASS_ZOS && comm.serverClass != DRDA_CLASS_ISERIES;
  const bool atSqlam6 = luw && comm.sqlamLevel > 6;
  if (atSqlam6 && logonAgain(1)) return 1;
  DB2Package package(&comm, &socket, &readBuffer, &writeBuffer);
  const char* defaultCollection =
      !empty(alternateId) ? alternateId : reinterpret_cast<const char*>(getUserID());
  const uint16_t sections = static_cast<uint16_t>(comm.freeSections.size());
  // Tried with 1 first, then once more with 0. The errors of the first attempt are dropped, so the
  // caller sees only those of the second.
  if (package.create(sections, comm.packageCollection, defaultCollection, packageOwner, "01", 1, packagePrefix)) {
    if (ZuErrorList* list = ZuErrorKeeper::getErrorList()) list->clear();
    if (package.create(sections, comm.packageCollection, defaultCollection, packageOwner, "01", 0, packagePrefix))
      return 1;
  }
  // Must come before the grant and the rest of connectLogon, which are to run in the normal
  // session. After a failed creation this step is not reached, and the connect fails as a whole.
  if (atSqlam6 && logonAgain(0)) return 1;
  if (grantExecute) {
    // A refused grant leaves the packages in place.
    BaseErrorList ignored(this);
    ZuErrorKeeper::setErrorList(&ignored);
    package.grantPrivileges(!empty(grantAuthid) ? grantAuthid : "PUBLIC", packagePrefix);
    ZuErrorKeeper::giveUpErrorList();
  }
  return 0;
}

// Picks the statement by server. A given database name is tested first, so it decides before the
// server class does. Where no verb fits, nothing is sent and the call succeeds.
int DB2Connection::setCurrentSchema(const unsigned char* schema) {
  const char* verb = nullptr;
  if (comm.databaseNameGiven)
    verb = "SET CURRENT SCHEMA ";
  else if (comm.serverClass == DRDA_CLASS_ZOS)
    verb = "SET CURRENT SQLID ";
  else if (comm.serverClass == DRDA_CLASS_ISERIES && (comm.serverRelease >= 20 || comm.serverVersion >= 6))
    verb = "SET CURRENT SCHEMA ";
  if (!verb) return 0;
  ZuString statement;
  if (statement.initialize(U8(verb))) return 1;
  ZuSubString name(schema, strlen(reinterpret_cast<const char*>(schema)));
  // The name goes in as a quoted literal: SALES gives SET CURRENT SCHEMA 'SALES'.
  if (statement.addQuotedBytes(name, '\'')) return 1;
  // Kept in a member because statement is gone when this method returns.
  lastSchemaStatement.assign(reinterpret_cast<const char*>(statement.data), statement.length);
  DrdaExecuteStatementRequest request(&comm, &readBuffer, &writeBuffer);
  // Write, submit and read the reply, in this order; the first failure skips the rest.
  if (request.writeEXCSQLIMM(lastSchemaStatement.c_str(), static_cast<uint32_t>(lastSchemaStatement.size())) ||
      request.submitRequest() || request.processReply())
    return 1;
  return 0;
}

void DB2Connection::setDefaultCatalogSchema() {
  const char* name = comm.serverClass == DRDA_CLASS_ZOS       ? "SYSIBM"
                     : comm.serverClass == DRDA_CLASS_ISERIES ? "QSYS2"
                                                              : "SYSCAT";
  replaceText(&catalogSchema, name);
}

// The value 1 is SQL_CB_CLOSE: with held cursors on these server levels a rollback closes them,
// whatever behaviour was reported. endUnitOfWork uses this answer to decide about the open
// cursors.
int16_t DB2Connection::getRollbackBehavior() const {
  if (comm.withHold && (comm.serverLevel == 137 || comm.serverLevel == 73 || comm.serverLevel == 70)) return 1;
  return reportedRollbackBehaviour;
}

// Characters without a case of their own, "0" among them, give user ID and password. Going from a
// shown "3" to "0" therefore changes the mechanism, while a Kerberos source left at "0" stays
// Kerberos. *dataEncryption is written only for "5".
uint16_t DB2Connection::mechanismFromChoice(char choice, char shown, uint16_t current, uint32_t* dataEncryption) {
  // A choice left as shown keeps the mechanism (a Kerberos data source is
  // shown "0", which must not turn into a readable password).
  if (choice == shown) return current;
  switch (choice) {
    case '2':
      return DRDA_SECMEC_EUSRIDPWD;
    case '1':
      return DRDA_SECMEC_USRENCPWD;
    case '3':
      return DRDA_SECMEC_USRIDONL;
    case '5':
      *dataEncryption = 1;
      return DRDA_SECMEC_EUSRIDDTA;
    default:
      return DRDA_SECMEC_USRIDPWD;
  }
}

// Decides whether to prompt, then connects with the stored or the entered values. Returning 0 does
// not prove a connection: a cancelled prompt also returns 0, and only BASE_CONNECTED in
// connectFlags tells the two apart.
int DB2Connection::connectLogonDialogStart(void* window, uint16_t completion, ZuValueParser* parser) {
  DrdaCommunication& c = comm;
  const unsigned char* uid = getUserID();
  // User ID and password are copied into comm so the checks below and the prompt's initial texts
  // can read them there. Without a stored password, one left in comm is removed.
  if (replaceText(&c.userId, reinterpret_cast<const char*>(uid))) return 1;
  {
    unsigned char* pwd = nullptr;
    uint32_t n = 0;
    if (password.data && convertFromUTF16(password.data, static_cast<int64_t>(password.length), &pwd, &n)) return 1;
    int rc = 0;
    if (pwd)
      rc = drdaReplaceSecret(&c.password, reinterpret_cast<const char*>(pwd));
    else
      drdaWipeFree(&c.password);
    if (pwd) {
      drdaWipe(pwd, n);
      ramFree(pwd);
    }
    if (rc) return 1;
  }
  // Taken before the prompt: the same value decides what is missing, what is shown and what an
  // unchanged choice falls back to.
  const uint16_t m = c.securityMechanism;
  bool prompt = completion == SQL_DRIVER_PROMPT;
  if (!prompt) {
    // A password is not required for user-ID-only or Kerberos logons, a user ID not for Kerberos.
    // A user-ID-only source with address, port, name and user ID is therefore complete without a
    // password.
    const bool missing = (m != DRDA_SECMEC_USRIDONL && m != DRDA_SECMEC_KERSEC && empty(c.password)) ||
                         empty(c.ipAddress) || empty(c.tcpPort) || empty(c.rdbName) ||
                         (empty(c.userId) && m != DRDA_SECMEC_KERSEC);
    // Only SQL_DRIVER_NOPROMPT turns missing values into an error; the other completion modes ask
    // for them.
    if (missing && completion == SQL_DRIVER_NOPROMPT) {
      addOdbcError(BASE_ERR_BAD_KEY, DB2_MSG_MISSING_VALUES);
      return 1;
    }
    prompt = missing;
  }
  if (prompt) {
    if (!connectDialog) {
      addOdbcError(BASE_ERR_BAD_KEY, DB2_MSG_MISSING_VALUES);
      return 1;
    }
    const char shown = m == DRDA_SECMEC_USRIDONL    ? '3'
                       : m == DRDA_SECMEC_USRENCPWD ? '1'
                       : m == DRDA_SECMEC_EUSRIDPWD ? '2'
                       : m == DRDA_SECMEC_EUSRIDDTA ? '5'
                                                    : '0';
    char ip[129] = {}, port[129] = {}, location[129] = {}, collection[129] = {}, database[129] = {};
    char user[129] = {}, pwd[129] = {}, choice[2] = {shown, 0};
    // strncpy writes no terminator when the source has 128 characters or more; the zeroed 129th
    // byte supplies it.
    auto put = [](char* to, const char* from) {
      if (from) strncpy(to, from, 128);
    };
    put(ip, c.ipAddress);
    put(port, c.tcpPort);
    put(user, c.userId);
    put(pwd, c.password);
    // The same name is shown as location or as database, never as both. setConnectParams later
    // reads from the filled field which kind it is.
    if (!c.databaseNameGiven) {
      put(location, c.rdbName);
      put(collection, c.collection);
    } else {
      put(database, c.rdbName);
    }
    int rc = connectDialog(window, this, ip, port, location, collection, database, user, pwd, choice);
    // The login time starts anew, so the time the user spent in the dialog is not taken from the
    // connect.
    restartLoginDeadline();
    if (rc == BASE_LOGON_NO_DIALOG) {
      drdaWipe(pwd, sizeof pwd);
      addOdbcError(BASE_ERR_DIALOG_FAILED);
      return 1;
    }
    // Success without a connection, and no error is added. The stored values stay as they were,
    // because the entered ones are taken over only further down.
    if (rc == -1) {
      drdaWipe(pwd, sizeof pwd);
      return 0;
    }
    if (rc) {
      drdaWipe(pwd, sizeof pwd);
      return 1;
    }
    c.securityMechanism = mechanismFromChoice(choice[0], shown, m, &c.dataEncryption);
    auto M = [](char* t) { return reinterpret_cast<unsigned char*>(t); };
    // Stores the entered values and connects with them in one step, so the mechanism has to be set
    // before this call.
    int failed = setConnectParams(M(ip), M(port), M(user), M(pwd), M(location), M(collection), M(database));
    drdaWipe(pwd, sizeof pwd);
    if (failed) return 1;
  } else if (finishConnect()) {
    return 1;
  }
  // Reached after a successful call that left no connection; the attributes below describe an open
  // one.
  if (!(connectFlags & BASE_CONNECTED)) return 0;
  if (parser) {
    // A null value is skipped and counts as success, so only a failed addAttribute stops the
    // chain.
    auto add = [&](const char* shortName, const char* longName, const char* value) {
      if (!value) return 0;
      return static_cast<int>(parser->addAttribute(U8(shortName), strlen(shortName), U8(value), strlen(value),
                                                   U8(longName), strlen(longName)));
    };
    if (add("IP", "IpAddress", c.ipAddress) || add("PORT", "TcpPort", c.tcpPort)) return 1;
    if (c.databaseNameGiven ? add("DB", "Database", c.rdbName) : add("LOC", "Location", c.rdbName)) return 1;
  }
  return 0;
}

// Takes over the entered values and then connects. Empty address, port and user ID are stored as
// null, while an empty collection keeps the current one.
int DB2Connection::setConnectParams(unsigned char* ip, unsigned char* port, unsigned char* uid, unsigned char* pwd,
                                    unsigned char* location, unsigned char* collection, unsigned char* database) {
  DrdaCommunication& c = comm;
  auto text = [](unsigned char* t) { return reinterpret_cast<const char*>(t); };
  if (replaceText(&c.ipAddress, empty(text(ip)) ? nullptr : text(ip)) ||
      replaceText(&c.tcpPort, empty(text(port)) ? nullptr : text(port)))
    return 1;
  if (setUserID(empty(text(uid)) ? nullptr : uid)) return 1;
  password.unInitialize();
  if (password.initialize(pwd ? pwd : U8(""), pwd ? strlen(text(pwd)) : 0, appCodePage)) return 1;
  // The copies in comm are removed because logonOnce prefers them; left there, the old user ID and
  // password would win over those just entered.
  if (replaceText(&c.userId, nullptr)) return 1;
  drdaWipeFree(&c.password);
  if (!empty(text(location))) {
    if (replaceText(&c.rdbName, text(location))) return 1;
    c.databaseNameGiven = 0;
  }
  if (!empty(text(collection)) && replaceText(&c.collection, text(collection))) return 1;
  // Handled after the location, so when both are filled the database name is the one used.
  if (!empty(text(database))) {
    if (replaceText(&c.rdbName, text(database))) return 1;
    c.databaseNameGiven = 1;
  }
  // With neither given, the name becomes an empty database name, so rdbName is not null when
  // finishConnect runs.
  if (empty(text(location)) && empty(text(database))) {
    if (replaceText(&c.rdbName, "")) return 1;
    c.databaseNameGiven = 1;
  }
  return finishConnect();
}

// Back to the state before a connect. Settings, type information and protocol state are dropped,
// so a new connect has to supply them again.
int DB2Connection::setToAllocatedState() {
  readBuffer.reset();
  writeBuffer.reset();
  socket.closePipe();
  freeSettings();
  freeTypeInfo();
  comm.reset();
  return 0;
}

int DB2Connection::endTransaction(uint16_t completion) {
  DrdaTransactionRequest request(&comm);
  // 1 stands for commit and 2 for rollback; a completion other than SQL_COMMIT is sent as a
  // rollback.
  if (request.submitRequest(static_cast<int16_t>(completion == SQL_COMMIT ? 1 : 2))) return 1;
  if (request.processReply()) return 1;
  // Set only after the server's reply was processed without failure. setConnectOption reads it to
  // avoid a second commit within the same call.
  if (completion == SQL_COMMIT) committedInCall = true;
  return 0;
}

int DB2Connection::driverStandardEntrance() {
  // The flag is valid for one driver call only; a commit from an earlier call must not count in
  // this one.
  committedInCall = false;
  // A request of the connection's own: the connection time-out bounds it.
  socket.setDeadline(requestDeadline(), BASE_ERR_CONNECTION_TIMEOUT);
  return BaseConnection::driverStandardEntrance();
}

int DB2Connection::driverStandardExit() {
  // A reply that did not parse may not have ended where its framing said.
  if (readBuffer.unusable && socket.socket && !socket.broken) socket.markLost();
  return BaseConnection::driverStandardExit();
}

void DB2Connection::wireLost() { markConnectionLost(); }

int DB2Connection::interruptServer(int64_t deadlineMs) {
  // The interrupt's own failures are not the call's: the time-out is.
  BaseErrorList own(this);
  ZuErrorKeeper::setErrorList(&own);
  // The second connection is opened under the login time-out too.
  const int rc = db2SendInterrupt(comm, zuDeadlineEarlier(zuDeadlineAfter(loginTimeout), deadlineMs), nullptr);
  ZuErrorKeeper::giveUpErrorList();
  return rc;
}

void DB2Connection::endUnitOfWork(int rolledBack) {
  // Also a unit of work the server ended by itself: none is open now.
  connectFlags &= static_cast<uint8_t>(~BASE_TXN_OPEN);
  // The result sets these decide about come with the statement unit; what
  // it reads is kept here.
  closeAllCursorsAtEnd = rolledBack ? getRollbackBehavior() != SQL_CB_PRESERVE
                                    : reportedCommitBehaviour != SQL_CB_PRESERVE;
  // Changed only for held cursors; without them the earlier value stays. All three values have to
  // be in place before db2EndUnitOfWork runs.
  if (comm.withHold) statementsPrepareAtExecute = comm.serverCommitBehaviour == 0 ? 1 : 0;
  db2EndUnitOfWork(this);
}

int DB2Connection::reconnectWithAlternateSBC() {
  DrdaLoginRequest login(&comm);
  return login.reconnectWithAlternateSBC();
}

// Reads the isolation level from the package name that setConnectOption maintains. In "ABOC510"
// the length is 7, so the character at index 3 is "C" and the answer is read committed. 0 means
// the name does not tell.
int32_t DB2Connection::isolationFromPackageName() const {
  // The suffix is the last five characters, whatever the prefix's length.
  const char* name = comm.packageName;
  const size_t n = name ? strlen(name) : 0;
  // Shorter names have no suffix, and for fewer than four characters the index below would wrap
  // around.
  if (n < 5) return 0;
  switch (name[n - 4]) {
    case 'U':
      return SQL_TXN_READ_UNCOMMITTED;
    // setConnectOption writes only "C"; a name carrying "N" is reported as read committed too.
    case 'C':
    case 'N':
      return SQL_TXN_READ_COMMITTED;
    case 'R':
      return SQL_TXN_REPEATABLE_READ;
    case 'S':
      return SQL_TXN_SERIALIZABLE;
    default:
      return 0;
  }
}

// Handles the part of an attribute that concerns the server and then passes it to the base class.
// When that part fails, the base class is not called and keeps its old value.
int DB2Connection::setConnectOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER stringLength) {
  if (attribute == SQL_ATTR_AUTOCOMMIT) {
    // Switching off sends nothing; only the flag changes.
    if (!value) {
      comm.autocommit = 0;
    } else if (!comm.autocommit) {
      // Switching autocommit on ends the unit of work with one commit: the
      // framework's, when it knew of open work, else this one.
      if (!committedInCall && endTransaction(SQL_COMMIT)) return 1;
      // Set after the commit, so a failed commit leaves autocommit off.
      comm.autocommit = 1;
    }
  } else if (attribute == SQL_ATTR_TXN_ISOLATION) {
    const char* suffix = value == SQL_TXN_READ_UNCOMMITTED ? "OU510"
                         : value == SQL_TXN_READ_COMMITTED ? "OC510"
                         : value == SQL_TXN_REPEATABLE_READ ? "OR510"
                         : value == SQL_TXN_SERIALIZABLE    ? "OS510"
                                                            : nullptr;
    if (!suffix) return 1;
    const size_t n = comm.packageName ? strlen(comm.packageName) : 0;
    // Overwrites the last five characters in place, which needs no new memory because each suffix
    // has exactly five: "ABOC510" becomes "ABOR510" for repeatable read. Shorter names are
    // replaced by prefix plus suffix.
    if (n >= 5) {
      memcpy(comm.packageName + n - 5, suffix, 5);
    } else {
      std::string name = std::string(packagePrefix ? packagePrefix : "") + suffix;
      if (replaceText(&comm.packageName, name.c_str())) return 1;
    }
  }
  return BaseConnection::setConnectOption(attribute, value, stringLength);
}

bool DB2Connection::peerClosed() const {
  // A look at the idle socket that never waits: an orderly close or an
  // error from the server's side means dead; data or nothing says nothing.
  ZuTCPIP* tcp = socket.tcp();
  const int fd = tcp ? tcp->socketDescriptor() : -1;
  // No descriptor gives no evidence of a close. getConnectOption tests for a missing or
  // unconnected socket itself before it asks here.
  if (fd < 0) return false;
  pollfd p = {fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  // POLLHUP is not tested here: replies may still be waiting to be read after a hang-up, and the
  // recv below tells the two cases apart.
  if (p.revents & (POLLERR | POLLNVAL)) return true;
  char byte;
  ssize_t n;
  do {
    // MSG_PEEK leaves the byte in the socket, so the next reply is still read whole; MSG_DONTWAIT
    // keeps the look from blocking.
    n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Zero bytes from a readable stream socket mean the other side has closed in order.
  if (n == 0) return true;
  return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

int DB2Connection::getConnectOption(SQLINTEGER attribute, void* value, SQLINTEGER bufferLength,
                                    SQLINTEGER* stringLength) {
  if (attribute == SQL_ATTR_TXN_ISOLATION) {
    // The name comes first, because its suffix selects the package that statements run under. Only
    // when it does not tell does the base class answer.
    int32_t isolation = isolationFromPackageName();
    if (isolation) {
      *static_cast<SQLUINTEGER*>(value) = static_cast<SQLUINTEGER>(isolation);
      if (stringLength) *stringLength = 4;
      return 0;
    }
  } else if (attribute == SQL_ATTR_CONNECTION_DEAD) {
    // The order matters: the null test protects the call after it, and the system calls in
    // peerClosed run only if the socket still looks connected.
    const bool dead = !socket.socket || !socket.socket->isConnected() || peerClosed();
    *static_cast<SQLUINTEGER*>(value) = dead ? SQL_CD_TRUE : SQL_CD_FALSE;
    if (stringLength) *stringLength = 4;
    return 0;
  }
  return BaseConnection::getConnectOption(attribute, value, bufferLength, stringLength);
}
