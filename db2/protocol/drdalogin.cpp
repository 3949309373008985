/*
 * Logs a connection on to a DRDA server and reads the replies into the shared DrdaCommunication.
 * drdaLogon stores the input, then submitRequest sends EXCSAT and ACCSEC, SECCHK and last ACCRDB,
 * whose reply is left for processReply. The reply walk hands objects to processCodePoint, which
 * stores the levels, keys, CCSIDs and cancel data that later writers depend on. A refusal that
 * allows another try opens a new pipe and runs a second request on the same buffers, at most once
 * per request. Credentials are masked in the trace and wiped from the send buffer once an exchange
 * has sent them.
 */
#include "drdalogin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "baseerr.h"
#include "baseodbc.h"
#include "bostime.h"
#include "drdacommunication.h"
#include "drdanetwritebuffer.h"
#include "drdapagedbuffer.h"
#include "drdasocket.h"
#include "drdautil.h"
#include "zucharconv.h"
#include "zudeadline.h"
#include "zugss.h"
#include "zumemory.h"
#include "zuplainarray.h"

namespace {
// Commands, replies and parameters of the logon.
const uint16_t kEXCSAT = 0x1041, kACCSEC = 0x106D, kSECCHK = 0x106E, kACCRDB = 0x2001;
const uint16_t kEXCSATRD = 0x1443, kACCSECRD = 0x14AC, kSECCHKRM = 0x1219, kACCRDBRM = 0x2201, kRDBACCRM = 0x2207;
const uint16_t kEXTNAM = 0x115E, kMGRLVLLS = 0x1404, kSRVCLSNM = 0x1147, kSRVNAM = 0x116D, kSRVRLSLV = 0x115A;
const uint16_t kSECMEC = 0x11A2, kRDBNAM = 0x2110, kSECTKN = 0x11DC, kUSRID = 0x11A0, kPASSWORD = 0x11A1;
const uint16_t kSECCHKCD = 0x11A4, kKERSECPPL = 0x1C02, kPRDID = 0x112E, kTYPDEFNAM = 0x002F, kTYPDEFOVR = 0x0035;
const uint16_t kRDBACCCL = 0x210F, kCRRTKN = 0x2135, kRDBALWUPD = 0x211A, kRDBINTTKN = 0x2103;
const uint16_t kCCSIDSBC = 0x119C, kCCSIDDBC = 0x119D, kCCSIDMBC = 0x119E, kCCSIDXML = 0x1913;
const uint16_t kAGENT = 0x1403, kSECMGR = 0x1440, kCMNTCPIP = 0x1474, kSYNCPTMGR = 0x14C0, kRSYNCMGR = 0x14C1;
const uint16_t kSQLAM = 0x2407, kRDB = 0x240F;
const uint16_t kVALNSPRM = 0x1252;
const uint16_t kInterruptAddress = 0x11E8, kCancelTarget = 0x1912, kNoInterrupt = 0x11E9;

const char kProductId[] = "DIVI4DI2";
const char kPlatform[] = "Linux";
const uint32_t kRdbNameWidth = 18;
// These limits count bytes after conversion to CCSID 500, not characters as entered; toCcsid500
// refuses anything longer.
const uint32_t kUserMax = 136, kPasswordMax = 128;
const uint32_t kKerberosTokenMax = 4000;

// Both helpers return the posted error so that the caller can stream the message's parameters into
// it.
ZuError& post(uint16_t message) { return *addOdbcError(BASE_ERR_GENERAL, message); }
ZuError& refuse(uint16_t message) { return *addOdbcError(DRDA_ERR_AUTHORIZATION, message); }

// Marks the read buffer unusable, because after a malformed length the place of the next object is
// unknown. The result is 1, so a handler can return it directly.
int protocolError(DrdaNetReadBuffer* r) {
  addOdbcError(DRDA_ERR_LINK_FAILURE, DRDA_ERR_PROTOCOL);
  r->unusable = 1;
  return 1;
}

// These mechanisms need the key agreement: writeACCSEC sends our key and readServerKey expects one
// back. With DRDA_SECMEC_USRENCPWD only the password is encrypted, hence its absence from
// encryptsUser.
bool usesKeys(uint16_t m) {
  return m == DRDA_SECMEC_USRENCPWD || m == DRDA_SECMEC_EUSRIDPWD || m == DRDA_SECMEC_EUSRIDNWPWD ||
         m == DRDA_SECMEC_EUSRIDDTA;
}
bool encryptsUser(uint16_t m) {
  return m == DRDA_SECMEC_EUSRIDPWD || m == DRDA_SECMEC_EUSRIDNWPWD || m == DRDA_SECMEC_EUSRIDDTA;
}

const char* mechanismName(uint16_t m) {
  if (m == DRDA_SECMEC_USRENCPWD) return "Encrypt Password";
  if (m == DRDA_SECMEC_EUSRIDPWD) return "Encrypt UserId and Password";
  return "Unknown";
}

int replaceText(char** field, const char* value) { return drdaReplaceText(field, value); }

// The sixteen bits that keep two tokens of one second apart; the high
// byte stays below 16, as it shares a byte with the month.
uint16_t tokenSerial() {
  // The counter supplies the two low bits and the millisecond the rest: 250 ms gives 1000 to 1003.
  // The highest value, 999 * 4 + 3 = 3999, fits twelve bits, so the mask loses nothing.
  static std::atomic<uint32_t> counter{0};
  timeval now = {};
  gettimeofday(&now, nullptr);
  uint32_t v = static_cast<uint32_t>(now.tv_usec / 1000) * 4 + (counter++ & 3);
  return static_cast<uint16_t>(v & 0x0FFF);
}

// During the walk of a login reply, a refused single-byte CCSID is this
// request's one reconnection, not a new logon of the connection's. It runs
// once the refusal has been read to its end: the new logon's reply takes
// the place of this one in the read buffer.
class LoginHooks : public DrdaConnectionHooks {
 public:
  LoginHooks(const DrdaLoginRequest* l, DrdaConnectionHooks* o) : login(l), outer(o) {}
  void endUnitOfWork(int rolledBack) override {
    if (outer) outer->endUnitOfWork(rolledBack);
  }
  // Only records the wish and reports success, so that the base class reads on to the end of the
  // object; processCodePoint then does the reconnection. A request that has already reconnected
  // refuses here.
  int reconnectWithAlternateSBC() override {
    if (login->reconnected) return 1;
    wanted = 1;
    return 0;
  }
  const DrdaLoginRequest* login;
  DrdaConnectionHooks* outer;
  int wanted = 0;
};

// Deletes the security service on whichever return writeKerberosToken takes; a null service is
// harmless to delete.
class ScopedSecurityService {
 public:
  explicit ScopedSecurityService(ZuSecurityServices* s) : service(s) {}
  ~ScopedSecurityService() { delete service; }
  ZuSecurityServices* service;
};
}  // namespace

DrdaLoginRequest::DrdaLoginRequest(DrdaCommunication* comm, DrdaNetReadBuffer* r, DrdaNetWriteBuffer* w)
    : DrdaRequest(comm, r, w) {}

// ---- The exchange ------------------------------------------------------------

void DrdaLoginRequest::emptyBuffers() {
  // Comes first because the clear below works on readBuffer->current, which parking concerns.
  restoreParked();
  writeBuffer->segments.closeState();
  writeBuffer->writeFailed = 0;
  writeBuffer->dssType = 0;
  if (writeBuffer->current) writeBuffer->current->clear();
  if (readBuffer->current) readBuffer->current->clear();
}

// The offset holds for the next exchange only, which resets it to UINT32_MAX, meaning nothing to
// hide.
void DrdaLoginRequest::maskFrom(uint32_t from) { secretFrom = from; }

// One round trip: sends what the writers have built, then buffers the reply. With walk set the
// reply is handled here; with 0 it stays in the read buffer for the caller to process.
int DrdaLoginRequest::exchange(int walk) {
  ZuSock* s = writeBuffer->socket;
  BufferTmpFile* c = writeBuffer->current;
  // Decided before sending, while the length and the mark still describe this request. With 300
  // bytes written and a mark at 120, the last 180 are masked.
  const bool secret = c && secretFrom != UINT32_MAX && c->totalLength() > secretFrom;
  if (s && secret) s->maskNextTrace(secretFrom, c->totalLength() - secretFrom);
  secretFrom = UINT32_MAX;
  const int sent = writeBuffer->sendRequest(1, 0, readBuffer);
  // The credentials went out (or failed to): their bytes leave the buffer.
  if (secret) c->wipe();
  if (sent) return 1;
  // The server's key and a Kerberos reply token come back in these
  // replies: the whole reply is masked in the trace.
  ZuSock* in = readBuffer->socket;
  if (in && maskReply) in->setTraceMasking(1);
  int pending = 0;
  int rc = readBuffer->bufferReply(0, &pending);
  // Switched off before the result is looked at, so a failed read does not leave later traffic
  // masked.
  if (in && maskReply) in->setTraceMasking(0);
  maskReply = 0;
  if (rc) return 1;
  return walk ? processReply() : 0;
}

// Runs the logon up to the sending of ACCRDB. With user ID and password in clear, EXCSAT, ACCSEC
// and SECCHK travel as one chain; other mechanisms need the reply to ACCSEC before SECCHK can be
// written, so they take one more exchange. Success means that the ACCRDB reply is buffered, not
// yet examined, unless a reconnection has taken over.
int DrdaLoginRequest::submitRequest() {
  const uint16_t mechanism = communication->securityMechanism;
  replacedByReconnect = 0;
  emptyBuffers();
  if (writeEXCSAT(1) || writeACCSEC()) return 1;
  // The local copy decides the shape of the exchange, while writeSECCHK reads the mechanism again
  // from the connection, since readManagerLevels may have lowered it during this walk.
  if (mechanism != DRDA_SECMEC_USRIDPWD) {
    maskReply = usesKeys(mechanism) ? 1 : 0;
    if (exchange(1)) return 1;
    emptyBuffers();
  }
  maskReply = mechanism == DRDA_SECMEC_KERSEC ? 1 : 0;
  if (writeSECCHK() || exchange(1)) return 1;
  // From here on the DSS writers and readers encrypt the data objects.
  communication->dataEncryption = communication->securityMechanism == DRDA_SECMEC_EUSRIDDTA ? 1 : 0;
  // A reconnection in the walk has logged on completely; its ACCRDB reply
  // has been walked with this one.
  if (replacedByReconnect) return 0;
  // Must precede writeACCRDB, which sends clientDbcsCcsid as the double-byte override. The server
  // class is known by now if the EXCSAT reply carried a release level of the expected form.
  if (communication->serverClass == DRDA_CLASS_ISERIES) {
    communication->clientDbcsCcsid = 13488;
    communication->serverDbcsCcsid = 835;
  }
  emptyBuffers();
  if (writeACCRDB()) return 1;
  // Not walked here: drdaLogon does that. After a reconnection the walk of the outer request,
  // still running, goes on with this reply.
  return exchange(0);
}

// ---- Writers -----------------------------------------------------------------

int DrdaLoginRequest::writeText(uint16_t codePoint, const char* text) {
  // The writers share this pattern: the code point is written first, its returned place is kept (0
  // means failure), and the length is filled in once the content is complete. Nested objects must
  // therefore be closed from the inside out.
  uint32_t p = writeBuffer->writeCodePoint(codePoint);
  if (!p || writeBuffer->writeEBCDIC(text)) return 1;
  return writeBuffer->writeCodePointLen(p, 0);
}

int DrdaLoginRequest::writeRDBNAM() {
  uint32_t p = writeBuffer->writeCodePoint(kRDBNAM);
  // A missing database name is written as empty text in the same fixed width; it is not refused
  // here.
  const char* name = communication->rdbName ? communication->rdbName : "";
  if (!p || writeBuffer->writeFixedEBCDIC(name, kRdbNameWidth)) return 1;
  return writeBuffer->writeCodePointLen(p, 0);
}

// The results for the header and the outer code point are not tested one by one; the last line
// reports a failure that the buffer has recorded in writeFailed.
int DrdaLoginRequest::writeEXCSAT(int chained) {
  DrdaNetWriteBuffer* w = writeBuffer;
  uint32_t h = w->writePacketHeader(drda::kTypeRequest, chained ? drda::kChained : 0);
  uint32_t o = w->writeCodePoint(kEXCSAT);
  if (writeText(kEXTNAM, kProductId)) return 1;
  uint32_t m = w->writeCodePoint(kMGRLVLLS);
  // This is the level asked for; the one the server answers with is stored in sqlamLevel by
  // readManagerLevels.
  const uint16_t sqlam = useSqlam6 ? 6 : static_cast<uint16_t>(communication->protocolVersion);
  const uint16_t levels[][2] = {{kAGENT, 7},
                                {kCMNTCPIP, static_cast<uint16_t>(communication->tcpipLevel)},
                                {kSQLAM, sqlam},
                                {kRDB, 7},
                                {kSECMGR, 7}};
  // Each entry takes four bytes, manager then level, the same layout readManagerLevels takes
  // apart. The five entries make 20 bytes of data.
  for (const auto& l : levels)
    if (w->appendInt16(l[0]) || w->appendInt16(l[1])) return 1;
  if (w->writeCodePointLen(m, 0) || writeText(kSRVCLSNM, DRDA_DRIVER_VERSION)) return 1;
  char serverName[64];
  snprintf(serverName, sizeof serverName, "%s from %s", kProductId, kPlatform);
  if (writeText(kSRVNAM, serverName) || writeText(kSRVRLSLV, "QRV00001")) return 1;
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  return w->writeFailed ? 1 : 0;
}

int DrdaLoginRequest::writeACCSEC() {
  DrdaNetWriteBuffer* w = writeBuffer;
  const uint16_t mechanism = communication->securityMechanism;
  // Chained only for the clear password, where submitRequest puts SECCHK behind it in the same
  // send. Otherwise this request ends the chain and the server answers before credentials are
  // written.
  uint32_t h = w->writePacketHeader(drda::kTypeRequest, mechanism == DRDA_SECMEC_USRIDPWD ? drda::kChained : 0);
  uint32_t o = w->writeCodePoint(kACCSEC);
  uint32_t s = w->writeCodePoint(kSECMEC);
  if (w->appendInt16(mechanism) || w->writeCodePointLen(s, 0) || writeRDBNAM()) return 1;
  if (usesKeys(mechanism)) {
    unsigned char key[DrdaCipher::kKeyBytes];
    // The key must come from the connection's own cipher object, as readServerKey later completes
    // the agreement on that same object.
    if (communication->cipher.getConnectionKey(key)) {
      post(DRDA_MSG_NO_RANDOM_KEY);
      return 1;
    }
    uint32_t t = w->writeCodePoint(kSECTKN);
    // Not a secret, but kept out of the trace with the other tokens.
    maskFrom(t);
    if (!t || w->append(key, sizeof key) || w->writeCodePointLen(t, 0)) return 1;
  }
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  return w->writeFailed ? 1 : 0;
}

// Converts a credential from the application's code page to CCSID 500 in a scratch block and
// copies it out only if it fits max. On failure outLength stays 0. Empty text succeeds with length
// 0 and without calling the converter.
int DrdaLoginRequest::toCcsid500(const char* text, unsigned char* out, uint32_t max, uint32_t* outLength) {
  *outLength = 0;
  const uint32_t n = static_cast<uint32_t>(strlen(text));
  CharacterConverter* cc = writeBuffer->converter;
  if (!cc) return 1;
  // Room for any growth; what does not fit the mechanism's field is refused.
  const uint32_t room = n * 4 + 8;
  unsigned char* block = static_cast<unsigned char*>(ramMalloc(room));
  if (!block) {
    ramAddMemoryError();
    return 1;
  }
  ZUSIZE_T written = 0, consumed = 0;
  int32_t from = IBMToIANA(static_cast<uint16_t>(communication->applicationCcsid));
  int32_t to = IBMToIANA(500);
  int rc = n ? cc->uxCpgToCpg(block, room, reinterpret_cast<const unsigned char*>(text), n, &written, &consumed,
                              from, to)
             : 0;
  // Has to stand before the memcpy: out has only max bytes.
  if (!rc && written > max) {
    post(DRDA_MSG_CREDENTIAL_TOO_LONG);
    rc = 1;
  }
  if (!rc) {
    memcpy(out, block, written);
    *outLength = static_cast<uint32_t>(written);
  }
  // The scratch block holds the credential in clear, so it is wiped after failure as well as
  // success before it goes back to the heap.
  drdaWipe(block, room);
  ramFree(block);
  return rc ? 1 : 0;
}

// Encrypts one credential and writes it as a SECTKN of its own. When user ID and password are both
// encrypted, SECCHK carries two such objects, told apart only by their order: user first, then
// password.
int DrdaLoginRequest::writeEncryptedToken(const unsigned char* initVector, const unsigned char* data,
                                          uint32_t length) {
  // Eight bytes more than the longest credential, to leave space for growth in encryption.
  unsigned char token[DrdaCipher::kCredentialMax + 8];
  uint32_t n = 0;
  if (communication->cipher.getEncryptedString(initVector, 8, data, length, token, sizeof token, &n)) return 1;
  uint32_t t = writeBuffer->writeCodePoint(kSECTKN);
  int rc = !t || writeBuffer->append(token, n) || writeBuffer->writeCodePointLen(t, 0);
  drdaWipe(token, sizeof token);
  return rc ? 1 : 0;
}

// Writes the Kerberos token as an object DSS of its own, which continues the chain that
// writeSECCHK left open.
int DrdaLoginRequest::writeKerberosToken() {
  ScopedSecurityService s(ZuSecurityServices::createSecurityService(
      reinterpret_cast<const unsigned char*>(communication->gssLibraryName), 0));
  if (!s.service) return 1;
  // The principal was stored either from the logon input or from the server's reply by
  // processCodePoint. Without one the service's own setting stands.
  if (communication->securityData && communication->securityDataLength &&
      s.service->setServicePrincipalName(communication->securityData))
    return 1;
  unsigned char token[kKerberosTokenMax];
  uint32_t n = 0;
  int continueNeeded = 0;
  // No input token is passed, so this asks for the first token of the negotiation.
  if (s.service->getSecurityToken(nullptr, 0, token, kKerberosTokenMax, &n, &continueNeeded)) return 1;
  DrdaNetWriteBuffer* w = writeBuffer;
  uint32_t h = w->writePacketHeader(drda::kTypeObject, 0);
  uint32_t t = w->writeCodePoint(kSECTKN);
  const int rc = !t || w->append(token, n) || w->writeCodePointLen(t, 0) || w->writeHeaderLen(h);
  drdaWipe(token, n);
  return rc ? 1 : 0;
}

// Builds SECCHK for the mechanism now in force. The user ID is plain, encrypted or, for Kerberos,
// absent; the password is plain, encrypted or, for Kerberos and user ID only, absent. A required
// value that is null or empty posts its message before anything is sent.
int DrdaLoginRequest::writeSECCHK() {
  DrdaNetWriteBuffer* w = writeBuffer;
  DrdaCommunication* c = communication;
  const uint16_t mechanism = c->securityMechanism;
  const bool kerberos = mechanism == DRDA_SECMEC_KERSEC;
  // Under Kerberos the token follows in a second DSS, so this one is marked chained with the same
  // correlation.
  uint32_t h = w->writePacketHeader(drda::kTypeRequest, kerberos ? drda::kChained | drda::kSameCorrelation : 0);
  // Everything from here to the end of the chain is a secret in the trace.
  maskFrom(h);
  uint32_t o = w->writeCodePoint(kSECCHK);
  uint32_t s = w->writeCodePoint(kSECMEC);
  if (w->appendInt16(mechanism) || w->writeCodePointLen(s, 0) || writeRDBNAM()) return 1;
  if (!kerberos && (!c->userId || !*c->userId)) {
    post(DRDA_MSG_USER_MISSING);
    return 1;
  }
  unsigned char user[kUserMax];
  uint32_t userLength = 0;
  if (encryptsUser(mechanism)) {
    if (toCcsid500(c->userId, user, kUserMax, &userLength) ||
        writeEncryptedToken(c->cipher.dssInitVector(), user, userLength))
      return 1;
  } else if (!kerberos) {
    // Upper-cases the connection's own copy in place, and only a to z. This must happen before the
    // password is encrypted: with DRDA_SECMEC_USRENCPWD the vector below is built from this same
    // text and has to match the user ID sent.
    if (!c->databaseNameGiven)
      for (char* p = c->userId; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    if (writeText(kUSRID, c->userId)) return 1;
  }
  if (mechanism != DRDA_SECMEC_USRIDONL && !kerberos && (!c->password || !*c->password)) {
    post(DRDA_MSG_PASSWORD_MISSING);
    return 1;
  }
  if (usesKeys(mechanism)) {
    unsigned char password[kPasswordMax];
    uint32_t passwordLength = 0;
    const unsigned char* initVector = c->cipher.dssInitVector();
    unsigned char userVector[8] = {};
    if (mechanism == DRDA_SECMEC_USRENCPWD) {
      // The user ID, as the server has it, is the chaining start.
      if (toCcsid500(c->userId, user, kUserMax, &userLength)) return 1;
      // Only the first eight converted bytes count. A shorter ID is filled with zeros: three
      // characters give three bytes and five zeros.
      memcpy(userVector, user, userLength < 8 ? userLength : 8);
      initVector = userVector;
    }
    int rc = toCcsid500(c->password, password, kPasswordMax, &passwordLength) ||
             writeEncryptedToken(initVector, password, passwordLength);
    // Wiped before rc is tested, so a failed conversion or encryption leaves no clear password on
    // the stack.
    drdaWipe(password, sizeof password);
    drdaWipe(user, sizeof user);
    if (rc) return 1;
  } else if (mechanism != DRDA_SECMEC_USRIDONL && !kerberos) {
    if (writeText(kPASSWORD, c->password)) return 1;
  }
  drdaWipe(user, sizeof user);
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  // Only after the SECCHK header length is closed, because the token starts a DSS with a header of
  // its own.
  if (kerberos && writeKerberosToken()) return 1;
  return w->writeFailed ? 1 : 0;
}

// Writes the token that ACCRDB sends as CRRTKN, built from an address, a port and the time plus a
// serial. The long form is all text and carries the server's port; the short form has the local
// IPv4 address and port in hex, followed by six raw bytes.
int DrdaLoginRequest::writeCorrelationToken() {
  os_time now = {};
  bosdate(&now);
  const uint16_t serial = tokenSerial();
  char text[128];
  char address[64] = {};
  DrdaCommunication* c = communication;
  int n = c->getLocalIPV6Address(address, sizeof address);
  // Fifteen characters is the most a dotted IPv4 address can take, so longer text cannot be one.
  // The level tested is the one the server returned.
  if (c->cmntcpipLevel > 7 && n > 15) {
    int port = c->tcpPort ? atoi(c->tcpPort) : 0;
    snprintf(text, sizeof text, "%s.%d.%2.2X%2.2X%2.2X%2.2X%2.2X%2.2X", address, port, now.month, now.day, now.hour,
             now.minute, now.second, serial);
    return writeBuffer->writeEBCDIC(text);
  }
  sockaddr_in local = {};
  ZuTCPIP* tcp = c->socket ? c->socket->tcp() : nullptr;
  socklen_t length = sizeof local;
  if (!tcp || getsockname(tcp->socketDescriptor(), reinterpret_cast<sockaddr*>(&local), &length) ||
      local.sin_family != AF_INET)
    local = sockaddr_in{};
  const unsigned char* a = reinterpret_cast<const unsigned char*>(&local.sin_addr.s_addr);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&local.sin_port);
  snprintf(text, sizeof text, "%2.2X%2.2X%2.2X%2.2X.%2.2X%2.2X", a[0], a[1], a[2], a[3], p[0], p[1]);
  // A leading digit would not make a name: 0 to 9 become G to P.
  for (int at : {0, 9})
    if (text[at] >= '0' && text[at] <= '9') text[at] = static_cast<char>(text[at] + 23);
  // The first byte packs the serial's upper four bits with the month: serial 0x3A7 in December
  // gives 3 * 16 + 12 = 0x3C, and the last byte is 0xA7. These bytes are appended as they are,
  // without EBCDIC conversion.
  const unsigned char raw[6] = {static_cast<unsigned char>((serial >> 8) * 16 + now.month),
                                static_cast<unsigned char>(now.day),
                                static_cast<unsigned char>(now.hour),
                                static_cast<unsigned char>(now.minute),
                                static_cast<unsigned char>(now.second),
                                static_cast<unsigned char>(serial & 0xFF)};
  return writeBuffer->writeEBCDIC(text) || writeBuffer->append(raw, sizeof raw) ? 1 : 0;
}

// The single-byte CCSID to declare in ACCRDB. A client CCSID that mixes single and double bytes is
// replaced by its single-byte part, such as 943 by 897; others, such as 819, go out unchanged.
uint16_t DrdaLoginRequest::typeOverrideSbcs() const {
  const DrdaCommunication* c = communication;
  int16_t sbcs = c->clientSbcsCcsid;
  // Release 20 is what getVersionFromAS400ServerLevels stores for a level text of V05R02. The
  // override value still passes through the switch below.
  if (c->serverClass == DRDA_CLASS_ISERIES && c->serverVersion == 5 && c->serverRelease == 20 && sbcs == 1208)
    sbcs = c->overrideCcsid;
  switch (sbcs) {
    case 1386: return 1114;
    case 1363: return 1126;
    case 932:
    case 943: return 897;
    case 954: return 895;
    default: return static_cast<uint16_t>(sbcs);
  }
}

int DrdaLoginRequest::writeACCRDB() {
  DrdaNetWriteBuffer* w = writeBuffer;
  // Writes a complete object with a two-byte value, length included, and yields true on failure.
  auto number = [&](uint16_t codePoint, uint16_t value) {
    uint32_t p = w->writeCodePoint(codePoint);
    return !p || w->appendInt16(value) || w->writeCodePointLen(p, 0);
  };
  uint32_t h = w->writePacketHeader(drda::kTypeRequest, 0);
  uint32_t o = w->writeCodePoint(kACCRDB);
  if (number(kRDBACCCL, kSQLAM)) return 1;
  uint32_t t = w->writeCodePoint(kCRRTKN);
  if (!t || writeCorrelationToken() || w->writeCodePointLen(t, 0)) return 1;
  if (writeRDBNAM() || writeText(kPRDID, kProductId) || writeText(kTYPDEFNAM, "QTDSQLASC")) return 1;
  uint32_t v = w->writeCodePoint(kTYPDEFOVR);
  // The three CCSIDs are nested in the override object, so its length is closed only after the
  // last of them.
  if (!v || number(kCCSIDSBC, typeOverrideSbcs()) ||
      number(kCCSIDDBC, static_cast<uint16_t>(communication->clientDbcsCcsid)) || number(kCCSIDMBC, 1208) ||
      w->writeCodePointLen(v, 0))
    return 1;
  uint32_t u = w->writeCodePoint(kRDBALWUPD);
  if (!u || w->appendInt8(0xF1) || w->writeCodePointLen(u, 0)) return 1;
  if (number(0x2121, 0x243C) || number(0x2120, 0x2426)) return 1;
  if (w->writeCodePointLen(o, 0) || w->writeHeaderLen(h)) return 1;
  return w->writeFailed ? 1 : 0;
}

// ---- Reply handlers ------------------------------------------------------------

int DrdaLoginRequest::readRaw(unsigned char* out, uint32_t n) {
  // Nothing to copy is a success and leaves the buffer untouched; readInterruptToken relies on
  // this for an empty token.
  if (!n) return 0;
  if (need(n)) return 1;
  BufferTmpFile* c = readBuffer->current;
  if (c->read(c->position, out, n)) return 1;
  // The read takes an explicit offset, so the position is moved by hand, and only after success.
  c->position += n;
  return 0;
}

// Reads a text object, converted from CCSID 500 to 1252, into a new heap string that replaces
// *target. The old string is freed only once the new one is complete, so a failure leaves *target
// as it was.
int DrdaLoginRequest::readText(CodePoint* point, char** target) {
  uint32_t n = dataLength(point);
  // The length is the server's: no room is made for more than the buffered
  // reply still holds (its later DSS headers included).
  const BufferTmpFile* c = readBuffer->current;
  // Compared before subtracting, as the difference is unsigned. If the object claims 60000 bytes
  // while 200 are buffered, it is refused before memory is allocated.
  uint64_t left = c && c->totalLength() > c->position ? c->totalLength() - c->position : 0;
  if (parkedFile && parkedFile->totalLength() > parkedFile->position)
    left += parkedFile->totalLength() - parkedFile->position;
  if (n > left) return protocolError(readBuffer);
  // CCSID 500 to 1252 is one byte for one.
  char* text = static_cast<char*>(ramMalloc(static_cast<size_t>(n) + 1));
  if (!text) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t got = 0;
  text[0] = 0;
  if (need(n) || readBuffer->readString(500, 1252, reinterpret_cast<unsigned char*>(text), n, n + 1, &got)) {
    ramFree(text);
    return 1;
  }
  // The count is capped at n, which keeps the terminator inside the n + 1 bytes allocated.
  text[got < n ? got : n] = 0;
  ramFree(*target);
  *target = text;
  return 0;
}

// Takes the list four bytes at a time and stores the levels it knows; other managers are read and
// ignored. With 22 bytes of data it handles five entries and skips the last two bytes.
int DrdaLoginRequest::readManagerLevels(CodePoint* point) {
  DrdaCommunication* c = communication;
  uint32_t n = dataLength(point);
  for (; n >= 4; n -= 4) {
    uint16_t manager = 0, level = 0;
    if (readBigU16(&manager) || readBigU16(&level)) return 1;
    int16_t v = static_cast<int16_t>(level);
    switch (manager) {
      case kAGENT: c->agentLevel = v; break;
      case kSECMGR: c->secmgrLevel = v; break;
      case kCMNTCPIP: c->cmntcpipLevel = v; break;
      case kSYNCPTMGR: c->syncptmgrLevel = v; break;
      case kRSYNCMGR: c->rsyncmgrLevel = v; break;
      case kSQLAM: c->sqlamLevel = v; break;
      case kRDB: c->rdbLevel = v; break;
      default: break;
    }
    if (manager == kSECMGR && level <= 5 && c->securityMechanism != DRDA_SECMEC_USRIDPWD) {
      // An old security manager knows only the clear password. Anyone on
      // the path could claim that, so the downgrade is taken only where
      // TLS protects the password.
      if (!c->tls) {
        post(DRDA_MSG_MECHANISM_REFUSED) << mechanismName(c->securityMechanism);
        return 1;
      }
      // submitRequest still finishes the current walk; writeSECCHK then picks up the changed
      // mechanism. readSecurityMechanism, too, compares the server's grant with this new value.
      c->securityMechanism = DRDA_SECMEC_USRIDPWD;
    }
  }
  return n ? skipBytes(n) : 0;
}

int DrdaLoginRequest::readSecurityMechanism(CodePoint* point) {
  uint32_t n = dataLength(point);
  uint16_t granted = 0;
  // The size test comes first, so n - 2 cannot wrap. A short object is a protocol error, while a
  // failed read just returns 1.
  if (n < 2 || readBigU16(&granted) || skipBytes(n - 2)) return n < 2 ? protocolError(readBuffer) : 1;
  grantedMechanism = granted;
  // Only the first mechanism in the object counts; further ones were skipped above. Anything but
  // the one asked for ends the logon.
  if (granted == communication->securityMechanism) return 0;
  post(DRDA_MSG_MECHANISM_REFUSED) << mechanismName(communication->securityMechanism);
  return 1;
}

int DrdaLoginRequest::readServerKey(CodePoint* point) {
  uint32_t n = dataLength(point);
  // A Kerberos server may answer with a token of its own: not a key.
  if (!usesKeys(communication->securityMechanism)) return skipObject(point);
  // A key of the wrong size is skipped before the error is posted, which keeps the read position
  // at an object boundary.
  if (n != DrdaCipher::kKeyBytes) {
    if (skipObject(point)) return 1;
    post(DRDA_MSG_BAD_SERVER_KEY);
    return 1;
  }
  unsigned char key[DrdaCipher::kKeyBytes];
  if (readRaw(key, n)) return 1;
  DrdaCipher& cipher = communication->cipher;
  if (cipher.setServerPublicKey(key, n)) {
    post(DRDA_MSG_BAD_SERVER_KEY);
    return 1;
  }
  // The secret is all the session needs from the agreement.
  drdaWipe(cipher.privateKey, sizeof cipher.privateKey);
  return 0;
}

// Turns a non-zero SECCHKCD into an error. Code 10 alone can still end in success, through a wait
// and a reconnection; the others post a message and return 1.
int DrdaLoginRequest::securityCheckFailed(uint8_t code) {
  if (code >= 1 && code <= 9) {
    // Codes 1 to 9 have consecutive messages: code 3 uses the first number plus 2.
    post(static_cast<uint16_t>(DRDA_MSG_SECCHK_FIRST + code - 1));
  } else if (code == 10) {
    // The server asks for a new security exchange: after the delay, unless
    // the login deadline comes first.
    DrdaSocket* wire = communication->socket;
    const int64_t deadline = wire ? wire->deadline() : 0;
    // No socket or no deadline counts as unlimited time. The branch below is thus entered only
    // with a real deadline, which is why wire can be used there without a test.
    const int64_t left = deadline ? deadline - zuMonotonicMs() : INT64_MAX;
    if (left <= static_cast<int64_t>(securityRetryDelayMs)) {
      if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
      wire->postExpiry();
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(securityRetryDelayMs));
    // Remembered from before the attempt, so that a request which is itself the reconnection adds
    // no message of its own; the outer request posts it when the failure gets back there.
    const uint32_t was = reconnected;
    int rc = reconnectOnNewSocket();
    if (rc && !was) post(DRDA_MSG_RECONNECT_FAILED);
    reconnected = 1;
    return rc;
  } else if (code == 11) {
    post(DRDA_MSG_SECCHK_11);
  } else if (code >= 14 && code <= 18) {
    // The message number follows from the code: 14 gives 8275 and 18 gives 8279.
    refuse(static_cast<uint16_t>(code + 8261));
  } else if (code == 19 || code == 20) {
    refuse(DRDA_MSG_SECCHK_19_20);
  } else {
    // Codes without a meaning of their own still refuse the logon.
    refuse(DRDA_MSG_SECCHK_OTHER) << (communication->rdbName ? communication->rdbName : "");
  }
  return 1;
}

int DrdaLoginRequest::readSecurityCheckCode(CodePoint* point) {
  uint32_t n = dataLength(point);
  uint8_t code = 0;
  if (n < 1) return protocolError(readBuffer);
  // The whole object is consumed before the code is acted on, because code 10 logs on again and
  // refills this same read buffer.
  if (readByte(&code) || skipBytes(n - 1)) return 1;
  securityCheckCode = code;
  return code ? securityCheckFailed(code) : 0;
}

// Reads the nested CCSIDs up to the end of the object and applies them to the connection, the read
// buffer and the write buffer. CCSIDs of other kinds are read and ignored.
int DrdaLoginRequest::readTypeOverrides(CodePoint* point) {
  DrdaCommunication* c = communication;
  DrdaNetReadBuffer* r = readBuffer;
  for (;;) {
    // Needed in every round, since the position below is compared with an end offset that belongs
    // to the outer object.
    restoreParked();
    if (r->current->position >= point->endOffset) break;
    CodePoint p;
    uint16_t v = 0;
    if (r->readCodePoint(&p)) return 1;
    uint32_t n = dataLength(&p);
    if (n < 2) return protocolError(r);
    if (readBigU16(&v) || skipBytes(n - 2)) return 1;
    int16_t ccsid = static_cast<int16_t>(v);
    switch (p.codePoint) {
      case kCCSIDSBC:
        c->serverSbcsCcsid = ccsid;
        r->sbcsCcsid = v;
        // The default keeps the first value received, while sbcsCcsid follows the latest one; the
        // double-byte and mixed cases do the same.
        if (!r->defaultSbcsCcsid) r->defaultSbcsCcsid = v;
        break;
      case kCCSIDDBC:
        c->serverDbcsCcsid = ccsid;
        r->dbcsCcsid = v;
        if (!r->defaultDbcsCcsid) r->defaultDbcsCcsid = v;
        break;
      case kCCSIDMBC:
        c->serverMbcsCcsid = ccsid;
        r->mbcsCcsid = v;
        if (!r->defaultMbcsCcsid) r->defaultMbcsCcsid = v;
        writeBuffer->mbcsCcsid = 1208;
        c->clientMbcsCcsid = 1208;
        break;
      case kCCSIDXML:
        c->serverXmlCcsid = ccsid;
        c->clientXmlCcsid = 1208;
        break;
      default:
        break;
    }
  }
  // Stands after the loop on purpose: for this server class the fixed pair replaces whatever
  // double-byte CCSID was just stored in the connection.
  if (c->serverClass == DRDA_CLASS_ISERIES) {
    c->clientDbcsCcsid = 13488;
    c->serverDbcsCcsid = 835;
  } else {
    c->clientDbcsCcsid = 1200;
  }
  writeBuffer->dbcsCcsid = static_cast<uint16_t>(c->clientDbcsCcsid);
  return 0;
}

int DrdaLoginRequest::readInterruptToken(CodePoint* point) {
  uint32_t n = dataLength(point);
  // The length is kept in an int16_t, so a longer token could not be recorded.
  if (n > INT16_MAX) return protocolError(readBuffer);
  // An empty token still gets one byte, so that a null result can only mean lack of memory.
  unsigned char* token = static_cast<unsigned char*>(ramMalloc(n ? n : 1));
  if (!token) {
    ramAddMemoryError();
    return 1;
  }
  if (readRaw(token, n)) {
    ramFree(token);
    return 1;
  }
  ramFree(communication->interruptToken);
  communication->interruptToken = token;
  communication->interruptTokenLength = static_cast<int16_t>(n);
  return 0;
}

// Stores where a cancel request has to go, as host and port text. The address takes 16 bytes if
// the server's TCP/IP manager level is above 7, otherwise 4, with a two-byte port behind it; extra
// bytes are skipped.
int DrdaLoginRequest::readInterruptAddress(CodePoint* point) {
  const uint32_t n = dataLength(point);
  const bool wide = communication->cmntcpipLevel > 7;
  const uint32_t addressBytes = wide ? 16 : 4;
  if (n < addressBytes + 2) return protocolError(readBuffer);
  // Holds the larger form exactly: 16 address bytes and 2 for the port.
  unsigned char a[18];
  if (readRaw(a, addressBytes + 2) || skipBytes(n - addressBytes - 2)) return 1;
  char host[64], port[8];
  const unsigned char* v4 = a;
  // Two zero bytes and then FF FF mark an IPv4 address held in the IPv6 form; its last four bytes
  // are then printed in dotted form.
  if (wide && !(a[8] == 0 && a[9] == 0 && a[10] == 0xFF && a[11] == 0xFF)) {
    snprintf(host, sizeof host, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0],
             a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    v4 = nullptr;
  } else if (wide) {
    v4 = a + 12;
  }
  if (v4) snprintf(host, sizeof host, "%i.%i.%i.%i", v4[0], v4[1], v4[2], v4[3]);
  // The port is big-endian: bytes C3 50 become 50000.
  snprintf(port, sizeof port, "%u", static_cast<unsigned>(drdaGetU16(a + addressBytes)));
  return replaceText(&communication->cancelHost, host) || replaceText(&communication->cancelPort, port) ? 1 : 0;
}

int DrdaLoginRequest::readCancelTarget(CodePoint* point) {
  const uint32_t n = dataLength(point);
  // Port, four bytes and the host: shorter is not this object.
  if (n < 6) return protocolError(readBuffer);
  uint16_t port = 0;
  if (readBigU16(&port) || skipBytes(4)) return 1;
  CodePoint host = *point;
  host.extended = 0;
  // A copy of the code point is narrowed to the host part so that readText can be used. The length
  // includes the four bytes of length and code point: 20 data bytes leave a host of 14 and a
  // length of 18.
  host.length = static_cast<uint16_t>(n - 6 + 4);
  // Guards the narrowing cast above: it runs before the shortened length is used.
  if (n - 6 > UINT16_MAX - 4) return protocolError(readBuffer);
  if (readText(&host, &communication->cancelHost)) return 1;
  char text[8];
  snprintf(text, sizeof text, "%u", static_cast<unsigned>(port));
  return replaceText(&communication->cancelPort, text);
}

// Called for objects met in the walk of a login reply. The four reply containers return at once
// with nothing consumed, so that their contents come next; the cases below read or skip their
// whole object. What the logon does not know goes to DrdaRequest.
int DrdaLoginRequest::processCodePoint(CodePoint* point, int* goOn, int* fail) {
  DrdaCommunication* c = communication;
  switch (point->codePoint) {
    case kEXCSATRD:
    case kACCSECRD:
    case kSECCHKRM:
    case kACCRDBRM:
      return 0;
    case kEXTNAM:
      return readText(point, &c->externalName);
    case kSRVCLSNM:
      return readText(point, &c->serverClassName);
    case kSRVNAM:
      return readText(point, &c->serverName);
    case kSRVRLSLV:
      if (readText(point, &c->serverReleaseLevel)) return 1;
      getVersionFromAS400ServerLevels();
      return 0;
    case kMGRLVLLS:
      return readManagerLevels(point);
    case kSECMEC:
      return readSecurityMechanism(point);
    case kSECTKN:
      return readServerKey(point);
    case kKERSECPPL: {
      char* principal = nullptr;
      if (readText(point, &principal)) return 1;
      // The server's principal replaces one given by the caller. The connection takes over the new
      // string, which writeKerberosToken uses later.
      ramFree(c->securityData);
      c->securityData = reinterpret_cast<unsigned char*>(principal);
      c->securityDataLength = static_cast<uint32_t>(strlen(principal));
      return 0;
    }
    case kSECCHKCD:
      return readSecurityCheckCode(point);
    case kPRDID:
      if (readText(point, &c->productId)) return 1;
      getVersionFromProductID();
      return 0;
    case kTYPDEFNAM:
      return readText(point, &c->typeDefinitionName);
    case kTYPDEFOVR:
      return readTypeOverrides(point);
    case kRDBINTTKN:
      return readInterruptToken(point);
    case kInterruptAddress:
      return readInterruptAddress(point);
    case kCancelTarget:
      return readCancelTarget(point);
    case kNoInterrupt:
      // Warns only if no cancel address is known yet; one already stored stays in use.
      if (!c->cancelHost) {
        addOdbcWarning(BASE_ERR_GENERAL_WARNING, DRDA_MSG_NO_INTERRUPT_ADDRESS);
        c->interruptCapable = 0;
      }
      return skipObject(point);
    case kRDBACCRM: {
      // Skipped before reconnecting, as the new logon's reply overwrites the buffer this object is
      // in.
      if (skipObject(point)) return 1;
      // The reply walked here may be that of the reconnection itself: a
      // second refusal fails with the same message, not silently.
      int rc = reconnectOnNewSocket();
      if (rc) post(DRDA_MSG_RDB_ACCESS_FAILED) << (c->rdbName ? c->rdbName : "");
      reconnected = 1;
      return rc;
    }
    case kVALNSPRM: {
      LoginHooks own(this, c->hooks);
      // The hooks object lives on this stack frame, so the outer hooks are put back straight after
      // the base call, on failure too, and before the nested logon starts.
      c->hooks = &own;
      int rc = DrdaRequest::processCodePoint(point, goOn, fail);
      c->hooks = own.outer;
      if (rc || !own.wanted) return rc;
      rc = reconnectWithAlternateSBC();
      // Set after the attempt, since reconnect itself refuses to run once the flag is up.
      reconnected = 1;
      if (rc) post(DRDA_MSG_ALTERNATE_CCSID_FAILED) << static_cast<int32_t>(c->clientSbcsCcsid);
      return rc;
    }
    case kUSRID:
    case kCRRTKN:
    case 0x2125:  // PKGDFTCST
    case 0x244E:  // SRVLST
      return skipObject(point);
    default:
      return DrdaRequest::processCodePoint(point, goOn, fail);
  }
}

// ---- Server version ------------------------------------------------------------

namespace {
// Reads exactly n decimal digits at an offset. Text that is null, too short or not numeric gives
// false and leaves *value alone.
bool digitsAt(const char* text, size_t from, size_t n, int* value) {
  if (!text || strlen(text) < from + n) return false;
  int v = 0;
  for (size_t i = from; i < from + n; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}
}  // namespace

// Takes two digits of version after a three-character prefix, then three of release: XYZ11014
// gives version 11 and release 14. Both must parse, or the stored version stays as it was.
void DrdaLoginRequest::getVersionFromProductID() {
  int version = 0, release = 0;
  if (!digitsAt(communication->productId, 3, 2, &version) || !digitsAt(communication->productId, 5, 3, &release))
    return;
  communication->serverVersion = static_cast<int16_t>(version);
  communication->serverRelease = static_cast<int16_t>(release);
}

// V07R04 gives version 7 and release 40; the factor of ten brings it to the three-digit scale of
// the product ID. A level of this form is also what marks the server as DRDA_CLASS_ISERIES.
void DrdaLoginRequest::getVersionFromAS400ServerLevels() {
  const char* level = communication->serverReleaseLevel;
  int version = 0, release = 0;
  if (!level || level[0] != 'V' || !digitsAt(level, 1, 2, &version) || !digitsAt(level, 4, 2, &release)) return;
  communication->serverClass = DRDA_CLASS_ISERIES;
  communication->serverVersion = static_cast<int16_t>(version);
  communication->serverRelease = static_cast<int16_t>(release * 10);
}

// ---- Reconnection ------------------------------------------------------------

int DrdaLoginRequest::reconnect(int alternateSbc) {
  if (reconnected) return 1;
  DrdaCommunication* c = communication;
  if (!c->socket || !c->ipAddress || !c->tcpPort) return 1;
  DrdaLoginRequest again(c, readBuffer, writeBuffer);
  // Set beforehand, so a refusal of the second logon cannot start a third.
  again.reconnected = 1;
  again.securityRetryDelayMs = securityRetryDelayMs;
  c->socket->closePipe();
  // The pipe is opened by a single string, host and port with a comma between, and needs the
  // terminating zero pushed last.
  ZuPlainArray<char> address;
  if (address.append(c->ipAddress, static_cast<ZUSIZE_T>(strlen(c->ipAddress))) || address.push(',') ||
      address.append(c->tcpPort, static_cast<ZUSIZE_T>(strlen(c->tcpPort))) || address.push(0))
    return 1;
  if (c->socket->openPipe(reinterpret_cast<const unsigned char*>(address.data()))) return 1;
  // Changed before the new logon so that writeACCRDB declares 1208.
  if (alternateSbc) c->clientSbcsCcsid = 1208;
  int rc = again.submitRequest();
  // Copied back on failure too, so that drdaLogon reports the code of the latest attempt.
  securityCheckCode = again.securityCheckCode;
  // Tells submitRequest that ACCRDB has been sent already and must not be sent again.
  if (!rc) replacedByReconnect = 1;
  return rc;
}

int DrdaLoginRequest::reconnectOnNewSocket() { return reconnect(0); }

int DrdaLoginRequest::reconnectWithAlternateSBC() { return reconnect(1); }

// ---- A whole logon -------------------------------------------------------------

int drdaSetLogonInput(DrdaCommunication* c, const DrdaLogonInput& in) {
  c->securityMechanism = in.securityMechanism;
  c->databaseNameGiven = in.databaseNameGiven;
  if (replaceText(&c->userId, in.userId) || drdaReplaceSecret(&c->password, in.password) ||
      replaceText(&c->rdbName, in.rdbName) || replaceText(&c->ipAddress, in.host) ||
      replaceText(&c->tcpPort, in.port) || replaceText(&c->gssLibraryName, in.gssLibrary))
    return 1;
  // Without a principal in the input, one already stored in the connection stays in place.
  if (in.kerberosPrincipal) {
    char* principal = nullptr;
    if (replaceText(&principal, in.kerberosPrincipal)) return 1;
    ramFree(c->securityData);
    c->securityData = reinterpret_cast<unsigned char*>(principal);
    c->securityDataLength = static_cast<uint32_t>(strlen(principal));
  }
  return 0;
}

int drdaLogon(DrdaCommunication* c, const DrdaLogonInput& in, int16_t* securityCheckCode) {
  // Stored first so that the caller has a defined value even if the input cannot be copied.
  if (securityCheckCode) *securityCheckCode = -1;
  if (drdaSetLogonInput(c, in)) return 1;
  DrdaLoginRequest request(c);
  request.useSqlam6 = in.useSqlam6;
  int rc = request.submitRequest();
  // submitRequest has only buffered the last reply; a refusal of the database shows up in this
  // walk, which may itself reconnect.
  if (!rc) rc = request.processReply();
  if (securityCheckCode) *securityCheckCode = request.securityCheckCode;
  if (rc) return 1;
  c->setServerInfo();
  return 0;
}
