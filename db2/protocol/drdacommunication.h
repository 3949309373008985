// The DRDA state of one connection: its socket and buffers, the settings
// that shape the protocol, what the server declared at logon and what is
// derived from it, the free-section pool and the cipher.
#pragma once
#include <unicode/ucnv.h>

#include <cstdint>
#include <vector>

#include "drdacrypto.h"
#include "zuobject.h"

class DB2Connection;
class DrdaConnectionHooks;
class DrdaNetReadBuffer;
class DrdaNetWriteBuffer;
class DrdaSocket;

// Server classes; every class but z/OS and iSeries is Linux, UNIX and Windows.
enum : int16_t {
  DRDA_CLASS_NT = 1,
  DRDA_CLASS_AIX = 2,
  DRDA_CLASS_ZOS = 3,
  DRDA_CLASS_LINUX = 4,
  DRDA_CLASS_SUN = 5,
  DRDA_CLASS_HPUX = 6,
  DRDA_CLASS_LINUX390 = 7,
  DRDA_CLASS_ISERIES = 8
};

class DrdaCommunication : public ZuObject {
 public:
  DrdaCommunication(DrdaSocket* socket = nullptr, DrdaNetReadBuffer* readBuffer = nullptr,
                    DrdaNetWriteBuffer* writeBuffer = nullptr);
  ~DrdaCommunication() override;
  DrdaCommunication(const DrdaCommunication&) = delete;
  DrdaCommunication& operator=(const DrdaCommunication&) = delete;

  // The state for a new logon.
  void reset();
  // Class, level, capabilities and byte order from what the server declared.
  void setServerInfo();
  // The correlation token's address: the local IPv6 address as text, else
  // the local IPv4 address as 8 upper-case hexadecimal digits. The length.
  int getLocalIPV6Address(char* buf, int size);

  // The server class of a server class name (case-insensitive, whole text).
  static int16_t serverClassOf(const char* name);

  DB2Connection* owner = nullptr;
  // What the reply walk asks of the owning connection; null: nothing.
  DrdaConnectionHooks* hooks = nullptr;
  DrdaSocket* socket;
  DrdaNetReadBuffer* readBuffer;
  DrdaNetWriteBuffer* writeBuffer;
  uint32_t serverInfoSet = 0;
  uint32_t databaseNameGiven = 1;
  uint32_t bigEndian = 0;
  uint32_t lobCapable = 0;
  uint32_t reexecuteCapable = 0;
  uint32_t procedureResultSets = 0;
  uint32_t bigintCapable = 0;
  uint32_t interruptCapable = 0;
  uint32_t autocommit = 1;
  uint32_t withHold = 0;
  uint32_t rowFetch = 1;
  uint32_t rowidCapable = 0;
  uint32_t graphicCapable = 0;
  uint32_t catalogProcedures = 0;
  uint32_t extendedSqlda = 0;
  uint32_t multiRowInput = 0;
  uint32_t atomicChain = 0;
  uint32_t parameterBinding = 0;
  uint32_t longLobLength = 0;
  uint32_t singleRowInput = 0;
  uint32_t describeVarcharAsLong = 1;
  uint32_t nativeTimestamp = 0;
  uint32_t tls = 0;
  int16_t serverCommitBehaviour = 0;
  int16_t serverRollbackBehaviour = 0;
  uint16_t serverLevel = 0;
  int16_t serverClass = 0;
  int16_t serverVersion = 0;
  int16_t serverRelease = 0;
  int16_t ddmCcsid = 500;
  int16_t serverSbcsCcsid = 0;
  int16_t serverDbcsCcsid = 0;
  int16_t serverMbcsCcsid = 0;
  int16_t clientSbcsCcsid = 1252;
  int16_t clientDbcsCcsid = 1200;
  int16_t clientMbcsCcsid = 1208;
  int16_t applicationCcsid = 1252;
  int16_t characterDataCcsid = 0;
  int16_t overrideCcsid = 1252;
  int16_t connectionTextCcsid = 1252;
  int16_t agentLevel = 0;
  int16_t secmgrLevel = 0;
  int16_t syncptmgrLevel = 0;
  int16_t cmntcpipLevel = 0;
  int16_t sqlamLevel = 0;
  int16_t rdbLevel = 0;
  int16_t rsyncmgrLevel = 0;
  int16_t ccsidFor65535 = -1;
  // Owned NUL-terminated texts (ramMalloc).
  char* ipAddress = nullptr;
  char* tcpPort = nullptr;
  char* rdbName = nullptr;
  char* userId = nullptr;
  char* password = nullptr;
  char* packageName = nullptr;
  char* collection = nullptr;
  char* packageCollection = nullptr;
  char* externalName = nullptr;
  char* productId = nullptr;
  char* serverName = nullptr;
  char* serverClassName = nullptr;
  char* serverReleaseLevel = nullptr;
  char* typeDefinitionName = nullptr;
  char* cancelHost = nullptr;
  char* cancelPort = nullptr;
  unsigned char* interruptToken = nullptr;
  int16_t interruptTokenLength = 0;
  uint16_t securityMechanism = 3;
  unsigned char* securityData = nullptr;
  uint32_t securityDataLength = 0;
  char* trustStore = nullptr;
  char* trustStorePassword = nullptr;
  char* keyStore = nullptr;
  char* keyStorePassword = nullptr;
  char* keyPassword = nullptr;
  char* hostNameInCertificate = nullptr;
  uint16_t validateCertificate = 1;
  char* sslLibraryName = nullptr;
  // The GSS-API library of the owning connection; null: the default.
  char* gssLibraryName = nullptr;
  char* cryptoLibraryName = nullptr;
  int16_t serverXmlCcsid = 0;
  int16_t clientXmlCcsid = 1208;
  int16_t xmlDescribeType = -10;
  int16_t protocolVersion = 8;
  int16_t tcpipLevel = 8;
  std::vector<uint32_t> freeSections;
  uint32_t queryBlockSize = 32767;
  DrdaCipher cipher;
  uint32_t dataEncryption = 0;
  UConverter* serverMessageConverter = nullptr;

 private:
  void clearServerState();
  void setLevelsByClass();
  void setBufferFlags(uint32_t hexFloat, bool setHexFloat);
};
