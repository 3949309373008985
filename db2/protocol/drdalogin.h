// The DRDA logon on an open socket: EXCSAT, ACCSEC, SECCHK and ACCRDB, the
// credentials in the form the security mechanism asks for, and what the
// server answers stored into the connection's DrdaCommunication.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "drdarequest.h"

class DrdaCommunication;

// Messages of the logon.
const uint16_t DRDA_MSG_SECCHK_FIRST = 8264;  // SECCHKCD 1 .. 9: 8264 .. 8272
const uint16_t DRDA_MSG_RECONNECT_FAILED = 8273;
const uint16_t DRDA_MSG_SECCHK_11 = 8274;
const uint16_t DRDA_MSG_PASSWORD_MISSING = 8277;
const uint16_t DRDA_MSG_USER_MISSING = 8278;
const uint16_t DRDA_MSG_SECCHK_19_20 = 8280;
const uint16_t DRDA_MSG_SECCHK_OTHER = 8282;  // %s1: the RDB name
const uint16_t DRDA_MSG_MECHANISM_REFUSED = 8339;  // %s1: the requested mechanism's name
const uint16_t DRDA_MSG_NO_INTERRUPT_ADDRESS = 8345;
// The server's key is not 32 bytes or gives no usable secret.
const uint16_t DRDA_MSG_BAD_SERVER_KEY = 8349;
// The system's random source gave no private exponent.
const uint16_t DRDA_MSG_NO_RANDOM_KEY = 8350;
// A user ID or password longer than its security token can carry.
const uint16_t DRDA_MSG_CREDENTIAL_TOO_LONG = 8351;
const uint16_t DRDA_MSG_RDB_ACCESS_FAILED = 1244;
// The ODBC error of a refused logon ("28000").
const uint16_t DRDA_ERR_AUTHORIZATION = 46;

// The driver's version text the logon announces (SRVCLSNM).
#define DRDA_DRIVER_VERSION "05.30.0169"

// Security mechanisms.
enum : uint16_t {
  DRDA_SECMEC_USRIDPWD = 3,
  DRDA_SECMEC_USRIDONL = 4,
  DRDA_SECMEC_USRENCPWD = 7,
  DRDA_SECMEC_EUSRIDPWD = 9,
  DRDA_SECMEC_EUSRIDNWPWD = 10,
  DRDA_SECMEC_KERSEC = 11,
  DRDA_SECMEC_EUSRIDDTA = 13
};

class DrdaLoginRequest : public DrdaRequest {
 public:
  explicit DrdaLoginRequest(DrdaCommunication* communication, DrdaNetReadBuffer* readBuffer = nullptr,
                            DrdaNetWriteBuffer* writeBuffer = nullptr);

  // The whole exchange up to the buffered ACCRDB reply, which the caller
  // walks with processReply (then setServerInfo on the connection). 0 or 1.
  int submitRequest();
  int writeEXCSAT(int chained);
  int writeACCSEC();
  int writeSECCHK();
  int writeACCRDB();
  int writeCorrelationToken();

  int processCodePoint(CodePoint* point, int* more, int* failed) override;

  void getVersionFromProductID();
  void getVersionFromAS400ServerLevels();

  // A complete new logon on a freshly opened socket: 0, else 1.
  int reconnectOnNewSocket();
  int reconnectWithAlternateSBC();

  uint32_t useSqlam6 = 0;
  uint32_t reconnected = 0;
  // The last SECCHKCD the server sent; -1 before any.
  int16_t securityCheckCode = -1;
  // The mechanism the ACCSECRD granted; 0 before any.
  uint16_t grantedMechanism = 0;
  // How long SECCHKCD 10 waits before the new exchange.
  uint32_t securityRetryDelayMs = 3000;

 private:
  // Empties the chain state and both paged buffers.
  void emptyBuffers();
  // Sends the chain, buffers its reply and, when walk is set, walks it.
  int exchange(int walk);
  int writeRDBNAM();
  int writeText(uint16_t codePoint, const char* text);
  // text from the application CCSID to CCSID 500 into out (at most max).
  int toCcsid500(const char* text, unsigned char* out, uint32_t max, uint32_t* outLength);
  int writeEncryptedToken(const unsigned char* initVector, const unsigned char* data, uint32_t length);
  int writeKerberosToken();
  int readRaw(unsigned char* out, uint32_t n);
  int readText(CodePoint* point, char** target);
  int readManagerLevels(CodePoint* point);
  int readSecurityMechanism(CodePoint* point);
  int readServerKey(CodePoint* point);
  int readSecurityCheckCode(CodePoint* point);
  int securityCheckFailed(uint8_t code);
  int readTypeOverrides(CodePoint* point);
  int readInterruptToken(CodePoint* point);
  int readInterruptAddress(CodePoint* point);
  int readCancelTarget(CodePoint* point);
  int reconnect(int alternateSbc);
  // Marks the byte range [from, end of chain) as a secret in the next trace.
  void maskFrom(uint32_t from);

  // The client single-byte CCSID as TYPDEFOVR sends it.
  uint16_t typeOverrideSbcs() const;

  uint32_t secretFrom = UINT32_MAX;
  uint32_t maskReply = 0;
  // Set when a reconnection in the walk logged on completely.
  uint32_t replacedByReconnect = 0;
};

// What a logon sends. Texts are copied into the connection (null leaves
// the connection's value); the address is what a reconnection opens.
struct DrdaLogonInput {
  uint16_t securityMechanism = DRDA_SECMEC_USRIDPWD;
  const char* userId = nullptr;
  const char* password = nullptr;
  const char* rdbName = nullptr;
  const char* host = nullptr;
  const char* port = nullptr;
  // 0: the RDB name came from Location, the user ID goes upper-cased.
  uint32_t databaseNameGiven = 1;
  // The server's Kerberos principal (mechanism 11); null: none.
  const char* kerberosPrincipal = nullptr;
  // The GSS-API library; null or empty: the default.
  const char* gssLibrary = nullptr;
  uint32_t useSqlam6 = 0;
};

// Copies the input into the connection; 0, or 1 with the memory error.
int drdaSetLogonInput(DrdaCommunication* communication, const DrdaLogonInput& input);
// A whole logon over the connection's socket and buffers (bound and
// connected): the exchange, the walk of the ACCRDB reply and setServerInfo.
// 0 or 1 (the errors on the thread's list). securityCheckCode, when given,
// gets the last SECCHKCD (-1 when none came).
int drdaLogon(DrdaCommunication* communication, const DrdaLogonInput& input, int16_t* securityCheckCode = nullptr);
