/*
 * Binds the driver's DB2 packages over DRDA, grants EXECUTE on them and probes whether one exists.
 * The work runs either on a connection handed to the constructor, which stays the caller's, or on
 * one that connect() builds and ownsConnection marks for release. create() must come before
 * grantPrivileges(), which reads the collection and name from the bind request that create()
 * leaves behind. Methods return 1 on failure and generally leave the reasons on the thread's error
 * list, which getErrorMsg() turns into one text; doesPackageExist() instead collects its errors in
 * a list of its own.
 */
#include "db2package.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "baseerr.h"
#include "baseodbc.h"
#include "db2connection.h"
#include "drdabindrequest.h"
#include "drdacommunication.h"
#include "drdaexecuterequest.h"
#include "drdalogin.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "drdasocket.h"
#include "drdatransactionrequest.h"
#include "drdautil.h"
#include "drdadescriptor.h"
#include "zudeadline.h"
#include "zumemory.h"
#include "zustring.h"

namespace {
// Each entry follows the prefix, and a letter A, B or C follows the entry: prefix "DD" gives
// DDOS510A, DDOS510B and so on. doesPackageExist() looks for the A package only.
const char* const kIsolationParts[] = {"OS510", "OR510", "OC510", "OU510", "ON510"};
const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// One buffer for the whole process: the pointer getErrorMsg() returns shows the new text after the
// next call.
char BindError[2048];

int copyText(char** field, const char* value) { return drdaReplaceText(field, value); }

std::vector<std::string> packageNames(const char* prefix) {
  std::vector<std::string> out;
  for (const char* part : kIsolationParts) out.push_back(std::string(prefix ? prefix : "") + part);
  return out;
}

// Cuts to max bytes before folding; null gives an empty string. DB2 folds unquoted names to upper
// case, so a name compared as a literal with the catalog has to be folded here.
std::string upperCut(const char* text, size_t max) {
  std::string s = text ? text : "";
  if (s.size() > max) s.resize(max);
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Encryption method 2 encrypts user ID, password and data and overrides the authentication method.
// Otherwise only the first character of method counts; null, empty or unlisted text means a plain
// user ID and password.
uint16_t mechanismOf(const char* method, uint16_t encryptionMethod) {
  if (encryptionMethod == 2) return DRDA_SECMEC_EUSRIDDTA;
  switch (method && *method ? *method : 0) {
    case '1': return DRDA_SECMEC_USRENCPWD;
    case '2': return DRDA_SECMEC_EUSRIDPWD;
    case '3': return DRDA_SECMEC_USRIDONL;
    case '4': return DRDA_SECMEC_KERSEC;
    default: return DRDA_SECMEC_USRIDPWD;
  }
}
}  // namespace

DB2Package::DB2Package(DrdaCommunication* c, DrdaSocket* s, DrdaNetReadBuffer* r, DrdaNetWriteBuffer* w)
    : pkgCommunication(c), pkgSocket(s), pkgReadBuffer(r), pkgWriteBuffer(w) {}

// On a borrowed connection only the bind request belongs to this object; socket, buffers and
// communication are left to their owner.
DB2Package::~DB2Package() {
  if (ownsConnection) {
    disconnect();
  } else {
    delete bindRequest;
    bindRequest = nullptr;
  }
}

// The requests go before the communication, and that before the buffers and the socket, as each
// holds pointers to the ones after it. The cleared pointers make a second call harmless.
void DB2Package::release() {
  delete loginRequest;
  delete bindRequest;
  delete pkgCommunication;
  delete pkgWriteBuffer;
  delete pkgReadBuffer;
  delete pkgSocket;
  loginRequest = nullptr;
  bindRequest = nullptr;
  pkgCommunication = nullptr;
  pkgWriteBuffer = nullptr;
  pkgReadBuffer = nullptr;
  pkgSocket = nullptr;
  ownsConnection = 0;
}

int DB2Package::connect(const char* host, const char* port, const char* rdbName, const char* user,
                        const char* password, const char* authenticationMethod, uint16_t ccsid, int32_t,
                        const char* trustStore, const char* trustStorePassword, const char* keyStore,
                        const char* keyStorePassword, const char* keyPassword, const char* hostNameInCertificate,
                        const char* sslLibraryName, const char* cryptoLibraryName, uint16_t encryptionMethod,
                        uint16_t validateCertificate) {
  if (ownsConnection) disconnect();
  ownsConnection = 1;
  // Every failed step of connect() ends here. The pipe is closed while the socket still exists,
  // then release() frees the parts built so far and resets ownsConnection.
  auto fail = [this] {
    if (pkgSocket) pkgSocket->closePipe();
    release();
    return 1;
  };
  pkgSocket = new DrdaSocket;
  if (!pkgSocket) return ramAddMemoryError(), fail();
  const bool tls = encryptionMethod == 1;
  if (pkgSocket->initialize(tls ? ZU_PROTOCOL_SSL : ZU_PROTOCOL_TCPIP)) return fail();
  // Both logons, their opens and handshakes, by the one login deadline.
  pkgSocket->setDeadline(zuDeadlineAfter(loginTimeoutSec), BASE_ERR_TIMEOUT);
  if (tls) {
    if ((trustStore && *trustStore && pkgSocket->setTrustStore(U8(trustStore), U8(trustStorePassword))) ||
        (keyStore && *keyStore && pkgSocket->setKeyStore(U8(keyStore), U8(keyStorePassword), U8(keyPassword))) ||
        (hostNameInCertificate && *hostNameInCertificate &&
         pkgSocket->setHostNameInCertificate(U8(hostNameInCertificate))))
      return fail();
    pkgSocket->setValidateServerCertificate(validateCertificate);
    if ((sslLibraryName && *sslLibraryName) || (cryptoLibraryName && *cryptoLibraryName))
      if (pkgSocket->setSSLLibNames(U8(sslLibraryName), U8(cryptoLibraryName))) return fail();
  }
  pkgWriteBuffer = new DrdaNetWriteBuffer;
  pkgReadBuffer = new DrdaNetReadBuffer;
  if (pkgWriteBuffer && pkgReadBuffer)
    pkgCommunication = new DrdaCommunication(pkgSocket, pkgReadBuffer, pkgWriteBuffer);
  if (!pkgCommunication) return ramAddMemoryError(), fail();
  DrdaCommunication* c = pkgCommunication;
  pkgWriteBuffer->sbcsCcsid = ccsid;
  // The field is signed, so a CCSID above 32767 is stored negative: 65535 becomes -1, and the cast
  // to uint16_t further down gives 65535 again.
  c->clientSbcsCcsid = static_cast<int16_t>(ccsid);
  c->tls = tls ? 1 : 0;
  c->validateCertificate = validateCertificate;
  // The communication gets its own copies of the TLS texts through drdaReplaceText, besides the
  // settings already made on the socket.
  if (copyText(&c->trustStore, trustStore) || copyText(&c->trustStorePassword, trustStorePassword) ||
      copyText(&c->keyStore, keyStore) || copyText(&c->keyStorePassword, keyStorePassword) ||
      copyText(&c->keyPassword, keyPassword) || copyText(&c->hostNameInCertificate, hostNameInCertificate) ||
      copyText(&c->sslLibraryName, sslLibraryName) || copyText(&c->cryptoLibraryName, cryptoLibraryName)) {
    addOdbcError(BASE_ERR_GENERAL, DB2_MSG_PACKAGE_VALUE);
    return fail();
  }
  DrdaLogonInput in;
  in.securityMechanism = mechanismOf(authenticationMethod, encryptionMethod);
  if (encryptionMethod == 2) c->dataEncryption = 1;
  in.userId = user;
  in.password = password;
  in.rdbName = rdbName;
  in.host = host ? host : "";
  in.port = port ? port : "";
  if (drdaSetLogonInput(c, in)) {
    addOdbcError(BASE_ERR_GENERAL, DB2_MSG_PACKAGE_VALUE);
    return fail();
  }
  const std::string address = std::string(in.host) + "," + in.port;
  if (pkgSocket->openPipe(U8(address.c_str()))) return fail();
  if (pkgConverter.initialize(7)) return fail();
  pkgWriteBuffer->converter = pkgReadBuffer->converter = &pkgConverter;
  if (pkgWriteBuffer->initialize() || pkgReadBuffer->initialize()) return fail();
  pkgSocket->bind(pkgWriteBuffer);
  pkgSocket->bind(pkgReadBuffer);
  // These come from the communication, not from the parameter, and so must follow
  // drdaSetLogonInput. The read buffer also gets them as defaults beside the current values.
  pkgWriteBuffer->dbcsCcsid = static_cast<uint16_t>(c->clientDbcsCcsid);
  pkgWriteBuffer->mbcsCcsid = static_cast<uint16_t>(c->clientMbcsCcsid);
  pkgReadBuffer->sbcsCcsid = pkgReadBuffer->defaultSbcsCcsid = static_cast<uint16_t>(c->clientSbcsCcsid);
  pkgReadBuffer->dbcsCcsid = pkgReadBuffer->defaultDbcsCcsid = static_cast<uint16_t>(c->clientDbcsCcsid);
  pkgReadBuffer->mbcsCcsid = pkgReadBuffer->defaultMbcsCcsid = static_cast<uint16_t>(c->clientMbcsCcsid);
  loginRequest = new DrdaLoginRequest(c, pkgReadBuffer, pkgWriteBuffer);
  if (!loginRequest) return ramAddMemoryError(), fail();
  if (loginRequest->submitRequest() || loginRequest->processReply()) return fail();
  c->setServerInfo();
  // Packages are bound at SQLAM level 6 on Linux, UNIX and Windows.
  if (c->serverClass != DRDA_CLASS_ZOS && c->serverClass != DRDA_CLASS_ISERIES && c->sqlamLevel > 6) {
    // The server's level is known only after the first logon, so a server above level 6 is left
    // and logged on to again over a new pipe. Server information is then set anew, for the second
    // logon's level.
    pkgSocket->closePipe();
    if (pkgSocket->openPipe(U8(address.c_str()))) return fail();
    loginRequest->useSqlam6 = 1;
    if (loginRequest->submitRequest() || loginRequest->processReply()) return fail();
    c->setServerInfo();
  }
  // Set only once the logon is through. The seconds are widened before the multiplication so that
  // a large setting cannot overflow 32 bits: 30 gives 30000 ms.
  pkgSocket->setRequestTimeout(static_cast<int64_t>(connectionTimeoutSec) * 1000, BASE_ERR_CONNECTION_TIMEOUT);
  return 0;
}

int DB2Package::disconnect() {
  if (!ownsConnection) return 0;
  if (pkgSocket) pkgSocket->closePipe();
  release();
  return 0;
}

// Binds five names with two or three letters each, 10 or 15 packages, and stops at the first
// failure. Each package is committed on its own, so those finished before a failure stay on the
// server.
int DB2Package::create(uint16_t sections, const char* collection, const char* defaultCollection, const char* owner,
                       const char* version, int replace, const char* prefix) {
  DrdaCommunication* c = pkgCommunication;
  if (!c) return 1;
  const std::vector<std::string> names = packageNames(prefix);
  // The caller's values give way to the server here: iSeries always gets 200 sections, and servers
  // other than z/OS and iSeries always replace an existing package.
  if (c->serverClass == DRDA_CLASS_ISERIES) sections = 200;
  if (c->serverClass != DRDA_CLASS_ZOS && c->serverClass != DRDA_CLASS_ISERIES) replace = 1;
  delete bindRequest;
  bindRequest = new DrdaBindRequest(c, collection, defaultCollection, owner, version,
                                                   replace ? 1 : 0, pkgReadBuffer, pkgWriteBuffer);
  if (!bindRequest || bindRequest->allocationFailed) {
    if (!bindRequest) ramAddMemoryError();
    return 1;
  }
  DrdaBindRequest& b = *bindRequest;
  DrdaTransactionRequest commit(c);
  commit.readBuffer = pkgReadBuffer;
  commit.writeBuffer = pkgWriteBuffer;
  // The C package carries only the CALL statements and is left out when procedureResultSets is
  // set. grantPrivileges() makes the same choice and must keep doing so, or it would name packages
  // that were never bound.
  const std::string letters = c->procedureResultSets ? "AB" : "ABC";
  for (const std::string& name : names) {
    if (b.setPackageName(name.c_str())) return 1;
    for (char letter : letters) {
      b.setLetter(letter);
      if (b.writeBGNBND() || b.submitRequest() || b.processReply()) return 1;
      uint16_t bound = 0;
      if (letter == 'C') {
        static const std::vector<DrdaBindVariable> one = {{"spName", 452}};
        static const std::vector<DrdaBindVariable> two = {{"spName", 452}, {"spSqlDa", 386}};
        const char* texts[] = {"CALL :H", "CALL :H USING DESCRIPTOR :H"};
        // Section 1 takes the procedure name alone, section 2 the name and a descriptor, so the
        // variable list must match the number of :H markers in the text.
        for (uint16_t k = 1; k <= 2; k++) {
          if (b.writeBNDSQLSTT(U8(texts[k - 1]), static_cast<uint32_t>(strlen(texts[k - 1])), k, k == 1 ? &one : &two) ||
              b.submitRequest() || b.processReply())
            return 1;
        }
        bound = 2;
      } else {
        // Section numbers start at 1 and name both cursor and statement: k = 12 in package A gives
        // "DECLARE C012 CURSOR FOR S012". Package B differs in WITH HOLD, which keeps its cursors
        // open over a commit.
        for (uint16_t k = 1; k <= sections; k++) {
          char text[64];
          const int n = snprintf(text, sizeof text,
                                 letter == 'A' ? "DECLARE C0%i CURSOR FOR S0%i" : "DECLARE C0%i CURSOR WITH HOLD FOR S0%i",
                                 k, k);
          if (b.writeBNDSQLSTT(U8(text), static_cast<uint32_t>(n), k, nullptr) || b.submitRequest() ||
              b.processReply())
            return 1;
        }
        bound = sections;
      }
      // The end of the bind states how many sections were bound: 2 for C, else sections.
      if (b.writeENDBND(bound) || b.submitRequest() || b.processReply()) return 1;
      if (commit.submitRequest(int16_t{1}) || commit.processReply()) return 1;
    }
  }
  return 0;
}

// Accepts 1 to 128 bytes, starting with a letter, @, # or $; digits and underscores may only
// follow. "A1_B" passes, "1A" and "_A" do not. The casts to unsigned char matter, as isalpha and
// isalnum are undefined for negative values.
bool DB2Package::isOrdinaryIdentifier(const char* text) {
  if (!text || !*text || strlen(text) > 128) return false;
  const unsigned char first = static_cast<unsigned char>(*text);
  if (!isalpha(first) && first != '@' && first != '#' && first != '$') return false;
  for (const char* p = text; *p; p++) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    if (!isalnum(ch) && ch != '_' && ch != '@' && ch != '#' && ch != '$') return false;
  }
  return true;
}

// Sends one GRANT per package, such as GRANT EXECUTE ON PACKAGE NULLID.DDOS510A TO PUBLIC. The
// prefix must be the one given to create(), since the names are built again from it.
int DB2Package::grantPrivileges(const char* grantee, const char* prefix) {
  DrdaCommunication* c = pkgCommunication;
  if (!c || !bindRequest) return 1;
  const std::string collection = upperCut(bindRequest->bindCollection, 128);
  // Both go into the statement unquoted: only plain names may.
  if (!isOrdinaryIdentifier(collection.c_str())) {
    *addOdbcError(BASE_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "PackageCollection" << collection.c_str();
    return 1;
  }
  if (!isOrdinaryIdentifier(grantee)) {
    *addOdbcError(BASE_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "GrantAuthid" << (grantee ? grantee : "");
    return 1;
  }
  const std::vector<std::string> names = packageNames(prefix);
  DrdaExecuteStatementRequest request(c, pkgReadBuffer, pkgWriteBuffer);
  request.packageName = DrdaPkgNamCsn(c->rdbName, collection.c_str(), bindRequest->bindName, 0, "DIVI4DI2");
  request.packageName.sectionKind = 'A';
  // connect() does not fill the pool of free sections, so an empty one gets section 1 here; a
  // filled pool is left as it is.
  if (c->freeSections.empty()) c->freeSections.push_back(1);
  const std::string letters = c->procedureResultSets ? "AB" : "ABC";
  for (const std::string& name : names) {
    for (char letter : letters) {
      const std::string text =
          "GRANT EXECUTE ON PACKAGE " + collection + "." + name + letter + " TO " + std::string(grantee);
      if (request.writeEXCSQLIMM(text.c_str(), static_cast<uint32_t>(text.size())) || request.submitRequest() ||
          request.processReply())
        return 1;
    }
  }
  return 0;
}

// Returns 0 only when the server reports SQLCODE -805, package not found; any other outcome, a
// failed query included, returns 1. A return of 1 with sections at 0 therefore means that the
// count is unknown or zero.
int DB2Package::doesPackageExist(uint16_t* sections) {
  *sections = 0;
  DrdaCommunication* c = pkgCommunication;
  if (!c) return 1;
  BaseErrorList local(nullptr);
  // The probe's errors go to the local list, where the -805 test can read them. The inner block
  // ends the query's life while that list is still in place.
  ZuErrorKeeper::setErrorList(&local);
  int result = 1;
  {
    DrdaQueryStatementRequest query(c, pkgReadBuffer, pkgWriteBuffer);
    // The probe query is prepared in the connection's own package, so a missing package already
    // shows as -805 at the prepare, before any catalog row is read.
    query.packageName = DrdaPkgNamCsn(c->rdbName, c->collection, c->packageName, 0, "DIVI4DI2");
    query.packageName.sectionKind = 'A';
    if (c->freeSections.empty()) c->freeSections.push_back(1);
    const std::string name = c->packageName ? c->packageName : "";
    // The collection is text in a literal: its quotes are doubled.
    ZuString literal;
    const std::string collection = upperCut(c->packageCollection, 128);
    ZuSubString coll(U8(collection.c_str()), collection.size());
    const char* head = c->serverClass == DRDA_CLASS_ISERIES
                           ? "SELECT 200 FROM QSYS2.SYSPACKAGE WHERE PACKAGE_NAME = "
                       : c->serverClass == DRDA_CLASS_ZOS ? "SELECT COUNT(*)-1 FROM SYSIBM.SYSPACKSTMT WHERE NAME = "
                                                          : "SELECT TOTALSECT FROM SYSIBM.SYSPLAN WHERE NAME = ";
    const char* middle = c->serverClass == DRDA_CLASS_ISERIES ? " AND PACKAGE_SCHEMA = "
                         : c->serverClass == DRDA_CLASS_ZOS   ? " AND COLLID = "
                                                              : " AND CREATOR = ";
    const std::string pkgText = name + "A";
    ZuSubString pkgName(U8(pkgText.c_str()), pkgText.size());
    // Each call returns nonzero on failure, so built is true only if every piece was added.
    bool built = !literal.initialize(U8(head)) && !literal.addQuotedBytes(pkgName, '\'') &&
                 !literal.concat(U8(middle)) && !literal.addQuotedBytes(coll, '\'') &&
                 !(c->serverClass == DRDA_CLASS_ZOS && literal.concat(U8(" AND LOCATION = ''")));
    int ran = 1;
    if (built) {
      const std::string text(reinterpret_cast<const char*>(literal.data), literal.length);
      ran = query.writePRPSQLSTT(text.c_str(), static_cast<uint32_t>(text.size()), 1, 0, 0) ||
            query.execute(nullptr, 0, 0) || query.submitRequest() || query.processReply();
    }
    DrdaResultSetRequest* rs = query.resultSets;
    int ready = 0;
    if (!ran && rs && !rs->getNextRow(&ready) && ready) {
      // iSeries is left out because its query returns a constant 200, which only shows that the
      // row exists; sections stays 0 there.
      if (c->serverClass != DRDA_CLASS_ISERIES && !rs->getColumnDataForRow(0) && rs->columns.getCount()) {
        DrdaDescriptor* d = static_cast<DrdaDescriptor*>(rs->columns.at(0));
        if (!d->isNull) {
          // The low bit of a DRDA type marks it nullable; masking it lets 0x02 and 0x03 both read
          // as a 4-byte integer, 0x04 and 0x05 as a 2-byte one. Values are clamped to 0..65535: on
          // z/OS a count of 201 gives 200, and no matching rows give -1 and so 0.
          if ((d->drdaType & 0xFE) == 0x02) {
            int32_t v = 0;
            memcpy(&v, d->data.data, 4);
            *sections = static_cast<uint16_t>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v);
          } else if ((d->drdaType & 0xFE) == 0x04) {
            int16_t v = 0;
            memcpy(&v, d->data.data, 2);
            *sections = static_cast<uint16_t>(v < 0 ? 0 : v);
          }
        }
      }
      // Ends the unit of work the query opened; the outcome of the rollback does not change the
      // answer.
      DrdaTransactionRequest rollback(c);
      rollback.readBuffer = pkgReadBuffer;
      rollback.writeBuffer = pkgWriteBuffer;
      if (!rollback.submitRequest(int16_t{2})) rollback.processReply();
      rs->close();
      result = 1;
    } else {
      result = 1;
      for (ZUSIZE_T i = 0; i < local.getCount(); i++)
        if (local.errorAt(i)->nativeError == -805) result = 0;
    }
    for (DrdaResultSetRequest* r = query.resultSets; r; r = r->next) r->close();
  }
  ZuErrorKeeper::giveUpErrorList();
  return result;
}

// Joins the texts with line breaks and empties the list, so a second call returns an empty string.
// The result is never null.
const char* DB2Package::getErrorMsg() {
  BindError[0] = 0;
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (!list) return BindError;
  size_t used = 0;
  for (ZUSIZE_T i = 0; i < list->getCount(); i++) {
    const unsigned char* text = list->errorAt(i)->getErrorText();
    const char* t = text ? reinterpret_cast<const char*>(text) : "";
    const int n = snprintf(BindError + used, sizeof BindError - used, "%s%s", used ? "\n" : "", t);
    if (n < 0) break;
    // snprintf returns the length the text would have needed, so used can pass the end: 2040 plus
    // 21 gives 2061. It is then set back to 2047 and the remaining errors are dropped.
    used += static_cast<size_t>(n);
    if (used >= sizeof BindError - 1) {
      used = sizeof BindError - 1;
      break;
    }
  }
  list->clear();
  return BindError;
}
