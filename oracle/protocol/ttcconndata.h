// The connect descriptor of one Oracle connection: what the ODBC layer and
// the tnsnames resolver fill in, and what the session learns back from the
// server (character sets, version). Every text is an owned heap copy.
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zuobject.h"

// Zeroes a NUL-ended UTF-16 text in place, so a secret leaves no copy in freed memory.
void ttcWipeText16(unsigned short* text);

class CharacterConverter;

// One ADDRESS of a tnsnames description; null for what it did not give.
class TTCAddress : public ZuObject {
 public:
  TTCAddress() = default;
  ~TTCAddress() override;
  TTCAddress(const TTCAddress&) = delete;
  TTCAddress& operator=(const TTCAddress&) = delete;

  unsigned short* hostName = nullptr;
  unsigned short* portNumber = nullptr;
  unsigned short* protocol = nullptr;
};

// The decimal server version until the first version call and after detach.
const uint32_t kTTCDefaultServerVersion = 81000;

class TTCConnData : public ZuObject {
 public:
  TTCConnData();
  ~TTCConnData() override;
  TTCConnData(const TTCConnData&) = delete;
  TTCConnData& operator=(const TTCConnData&) = delete;

  unsigned short* hostName = nullptr;
  char* hostName8 = nullptr;  // written by the attach
  unsigned short* portNumber = nullptr;
  unsigned short* sid = nullptr;  // exactly one of sid and serviceName
  unsigned short* serviceName = nullptr;
  unsigned short* protocol = nullptr;
  unsigned short* programName = nullptr;
  char* machineName = nullptr;      // 31 bytes
  unsigned short* osUser = nullptr; // 65 units
  unsigned short* userName = nullptr;
  unsigned short* password = nullptr;
  unsigned short* typeOfService = nullptr;
  unsigned short* gssClient = nullptr;
  unsigned short* credentialsCacheFile = nullptr;
  unsigned short* ur = nullptr;
  char* keyStore = nullptr;
  char* keyStorePassword = nullptr;
  char* keyPassword = nullptr;
  char* trustStore = nullptr;
  char* trustStorePassword = nullptr;
  char* hostNameInCertificate = nullptr;
  uint16_t validateServerCertificate = 1;
  char* sslLibName = nullptr;
  char* cryptoLibName = nullptr;
  CharacterConverter* converter = nullptr;  // borrowed
  ZuArray addresses;                         // of TTCAddress, owning
  int32_t clientCodePage = -1;
  int32_t dbCodePage = -1;
  int32_t ncharCodePage = -1;
  int32_t serverMode = 0;  // 1 shared, 2 dedicated
  uint32_t sdu = 2048;
  uint32_t serverVersion = kTTCDefaultServerVersion;
  uint32_t fetchTswtzAsTimestamp = 0;
  int32_t wantedCodePage = 0;  // -1: the server's
  int32_t dbMaxBytesPerChar = 0;
  int32_t dbMinBytesPerChar = 0;
  int32_t ncharMaxBytesPerChar = 0;
  int32_t ncharMinBytesPerChar = 0;
  uint32_t encryptionMethod = 0;      // non-zero: TLS with that method
  uint32_t authenticationMethod = 1;  // above 3: Kerberos
  uint32_t kerberosTracing = 0;
  int32_t kerberosChecksum = -1;
  int32_t userQuoted = 0;
  uint16_t dbCharSetId = 31;
  uint16_t ncharSetId = 2000;
  int8_t failover = -2;  // 1 on, 0 off, -2 not given
  int8_t loadBalance = -2;
  int8_t sourceRoute = -2;
  uint8_t includeDomainInCredentials = 0;
  int8_t dbTzHours = 0;
  int8_t dbTzMinutes = 0;
  int8_t sessionTzHours = 0;
  int8_t sessionTzMinutes = 0;
  int8_t tzDiffHours = 0;
  int8_t tzDiffMinutes = 0;
};
