// The driver's packages on the server: five per collection (one per
// isolation level), each bound with the sections the driver's statements
// use, the right to execute them, and the check whether they exist.
#pragma once
#include <cstdint>

#include "zucharconv.h"
#include "zuobject.h"

class DrdaBindRequest;
class DrdaCommunication;
class DrdaLoginRequest;
class DrdaNetReadBuffer;
class DrdaNetWriteBuffer;
class DrdaSocket;

// A connection value for package creation could not be stored.
const uint16_t DB2_MSG_PACKAGE_VALUE = 8304;

class DB2Package : public ZuObject {
 public:
  DB2Package() = default;
  // On a connection's own objects, which stay the connection's.
  DB2Package(DrdaCommunication* communication, DrdaSocket* socket, DrdaNetReadBuffer* readBuffer,
             DrdaNetWriteBuffer* writeBuffer);
  ~DB2Package() override;
  DB2Package(const DB2Package&) = delete;
  DB2Package& operator=(const DB2Package&) = delete;

  // A connection of the package's own. Texts may be null where not given.
  // encryptionMethod: 0 none, 1 TLS, 2 DRDA data encryption. 0, or 1 with
  // everything released again.
  int connect(const char* host, const char* port, const char* rdbName, const char* user, const char* password,
              const char* authenticationMethod, uint16_t ccsid, int32_t traceLevel, const char* trustStore,
              const char* trustStorePassword, const char* keyStore, const char* keyStorePassword,
              const char* keyPassword, const char* hostNameInCertificate, const char* sslLibraryName,
              const char* cryptoLibraryName, uint16_t encryptionMethod, uint16_t validateCertificate);
  int disconnect();
  // Binds the five packages of the prefix; 0 or 1.
  int create(uint16_t sections, const char* collection, const char* defaultCollection, const char* owner,
             const char* version, int replace, const char* prefix);
  // GRANT EXECUTE on every bound package to grantee; 0 or 1.
  int grantPrivileges(const char* grantee, const char* prefix);
  // 0 when the server reports the package missing, else 1; *sections: the
  // count found (0 when it cannot be read).
  int doesPackageExist(uint16_t* sections);
  // The texts of the thread's current errors, one a line; the list is
  // emptied.
  static const char* getErrorMsg();
  int drop() { return 0; }

  // An ordinary SQL identifier (letters, digits, _ @ # $; 1..128).
  static bool isOrdinaryIdentifier(const char* text);

  DrdaCommunication* pkgCommunication = nullptr;
  DrdaSocket* pkgSocket = nullptr;
  DrdaNetReadBuffer* pkgReadBuffer = nullptr;
  DrdaNetWriteBuffer* pkgWriteBuffer = nullptr;
  DrdaLoginRequest* loginRequest = nullptr;
  DrdaBindRequest* bindRequest = nullptr;
  CharacterConverter pkgConverter;
  uint32_t ownsConnection = 0;
  // The connection of connect: its opens and logons end by the login
  // time-out, each later request by the connection time-out (0: none).
  uint32_t loginTimeoutSec = 0;
  uint32_t connectionTimeoutSec = 0;

 private:
  void release();
};
