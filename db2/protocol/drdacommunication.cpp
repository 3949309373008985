/*
 * Keeps what one DRDA connection knows about its server and turns the server's description of
 * itself into protocol settings. The constructor only stores the socket and buffers it is given;
 * reset brings the logon state back to its defaults and releases the texts of the previous logon.
 * Once the class name, version, release and product ID are filled in, setServerInfo maps the name
 * to a class, setLevelsByClass picks the level and capabilities, and the byte order is copied into
 * both network buffers.
 */
#include "drdacommunication.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "drdacrypto.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdasocket.h"
#include "zumemory.h"
#include "zusock.h"

namespace {
// The pointer is taken by reference so that the field itself becomes null; the destructor can then
// run reset on an object already reset without freeing a text twice.
void freeText(char*& text) {
  ramFree(text);
  text = nullptr;
}

struct ClassName {
  const char* name;
  int16_t serverClass;
};
// Names are compared whole, so "QDB2" does not also match "QDB2/NT" and the order of the entries
// does not matter.
const ClassName kClasses[] = {
    {"QDB2/NT", DRDA_CLASS_NT},          {"QDB2/LINUX", DRDA_CLASS_LINUX}, {"QDB2/LINUX390", DRDA_CLASS_LINUX390},
    {"QDB2/6000", DRDA_CLASS_AIX},       {"QDB2/SUN", DRDA_CLASS_SUN},     {"QDB2/HPUX", DRDA_CLASS_HPUX},
    {"QDB2", DRDA_CLASS_ZOS},            {"QAS", DRDA_CLASS_ISERIES},
};

// Type definitions whose numbers are big-endian.
const char* const kBigEndianTypes[] = {"QTDSQL370", "QTDSQL400", "QTDSQLASC"};
// The type definition the logon sends in ACCRDB.
const char* const kRequestedTypeDefinition = "QTDSQLASC";
}  // namespace

DrdaCommunication::DrdaCommunication(DrdaSocket* s, DrdaNetReadBuffer* r, DrdaNetWriteBuffer* w)
    : socket(s), readBuffer(r), writeBuffer(w) {}

DrdaCommunication::~DrdaCommunication() {
  reset();
  // reset leaves these TLS and library settings alone, so a new logon on the same object still has
  // them; their release belongs here.
  char** texts[] = {&trustStore, &keyStore, &hostNameInCertificate, &sslLibraryName, &cryptoLibraryName, &gssLibraryName};
  for (char** t : texts) freeText(*t);
  char** secrets[] = {&trustStorePassword, &keyStorePassword, &keyPassword};
  for (char** t : secrets) drdaWipeFree(t);
}

void DrdaCommunication::reset() {
  // The logon's secrets do not outlive the connection.
  drdaWipeFree(&password);
  cipher.wipeSecrets();
  char** texts[] = {&ipAddress,   &tcpPort,      &rdbName,         &userId,
                    &packageName, &collection,   &packageCollection, &externalName, &productId,
                    &serverName,  &serverClassName, &serverReleaseLevel, &typeDefinitionName,
                    // The interrupt target goes with the token: a server that names
                    // none must not get the previous server's.
                    &cancelHost,  &cancelPort};
  for (char** t : texts) freeText(*t);
  ramFree(interruptToken);
  interruptToken = nullptr;
  interruptTokenLength = 0;
  if (securityData) drdaWipe(securityData, securityDataLength);
  ramFree(securityData);
  securityData = nullptr;
  securityDataLength = 0;
  clearServerState();
  if (serverMessageConverter) ucnv_close(serverMessageConverter);
  serverMessageConverter = nullptr;
}

// Gives the same defaults as the member initialisers in the class, so the two must be changed
// together. Settings that do not come from the server, such as tls, queryBlockSize and
// applicationCcsid, are left as they are.
void DrdaCommunication::clearServerState() {
  serverInfoSet = 0;
  databaseNameGiven = 1;
  bigEndian = 0;
  lobCapable = reexecuteCapable = procedureResultSets = bigintCapable = interruptCapable = 0;
  rowidCapable = graphicCapable = catalogProcedures = extendedSqlda = multiRowInput = atomicChain = 0;
  parameterBinding = longLobLength = 0;
  autocommit = 1;
  // setLevelsByClass reads withHold, so a value for the new logon must be set after reset and
  // before setServerInfo.
  withHold = 0;
  rowFetch = 1;
  singleRowInput = 0;
  describeVarcharAsLong = 1;
  nativeTimestamp = 0;
  dataEncryption = 0;
  serverCommitBehaviour = serverRollbackBehaviour = 0;
  serverLevel = 0;
  serverClass = serverVersion = serverRelease = 0;
  agentLevel = secmgrLevel = syncptmgrLevel = cmntcpipLevel = sqlamLevel = rdbLevel = rsyncmgrLevel = 0;
  ddmCcsid = 500;
  serverSbcsCcsid = serverDbcsCcsid = serverMbcsCcsid = 0;
  clientSbcsCcsid = 1252;
  clientDbcsCcsid = 1200;
  clientMbcsCcsid = 1208;
  serverXmlCcsid = 0;
  clientXmlCcsid = 1208;
  xmlDescribeType = -10;
  protocolVersion = 8;
  tcpipLevel = 8;
}

// A missing or unknown name gives DRDA_CLASS_NT, which puts the server in the Linux, UNIX and
// Windows branch of setLevelsByClass.
int16_t DrdaCommunication::serverClassOf(const char* name) {
  if (name)
    for (const ClassName& c : kClasses)
      if (!strcasecmp(name, c.name)) return c.serverClass;
  return DRDA_CLASS_NT;
}

// Flags such as lobCapable are raised here but not lowered, so they are 0 for a server that lacks
// them only because clearServerState ran before.
void DrdaCommunication::setLevelsByClass() {
  int16_t v = serverVersion, r = serverRelease;
  if (serverClass == DRDA_CLASS_ISERIES) {
    parameterBinding = bigintCapable = 1;
    auto level12 = [this] { reexecuteCapable = procedureResultSets = lobCapable = rowidCapable = graphicCapable = 1; };
    auto level13 = [&] {
      level12();
      multiRowInput = atomicChain = 1;
    };
    // Release ranges are tested in rising order: version 5 release 25 fails the first test and
    // stops at the second with level 12, while release 40 fails all three and ends in the last
    // branch with level 14.
    if (v == 5 && r <= 19) {
      serverLevel = 11;
      graphicCapable = 1;
    } else if (v == 5 && r <= 29) {
      serverLevel = 12;
      level12();
    } else if (v == 5 && r <= 39) {
      serverLevel = 13;
      level13();
    } else if (v == 6) {
      serverLevel = 15;
      level13();
      singleRowInput = 0;
      longLobLength = 1;
    } else if (v == 4) {
      serverLevel = 1;
    } else {
      serverLevel = 14;
      level13();
    }
  } else if (serverClass == DRDA_CLASS_ZOS) {
    lobCapable = reexecuteCapable = rowidCapable = graphicCapable = 1;
    switch (v) {
      case 6:
        serverLevel = 70;
        if (withHold) serverRollbackBehaviour = 1;
        break;
      case 7:
        serverLevel = 71;
        break;
      case 9:
        serverLevel = 73;
        interruptCapable = bigintCapable = 1;
        procedureResultSets = 0;
        if (withHold) serverRollbackBehaviour = 1;
        longLobLength = 1;
        break;
      default:  // 8 and any later version
        serverLevel = 72;
        interruptCapable = 1;
        break;
    }
  } else {
    // Another product that answers as this class (its product ID does not
    // begin with "SQL") reads a second row of input as more parameters
    // and knows no atomic chains: each row goes in an EXCSQLSTT of its own.
    const bool otherProduct = productId && strncmp(productId, "SQL", 3) != 0;
    auto luw8 = [this, otherProduct] {
      bigintCapable = lobCapable = reexecuteCapable = procedureResultSets = interruptCapable = graphicCapable = 1;
      catalogProcedures = extendedSqlda = multiRowInput = atomicChain = parameterBinding = 1;
      // Must follow the common assignment above; ahead of it both flags would be set to 1 again.
      if (otherProduct) multiRowInput = atomicChain = 0;
      rowFetch = 0;
      serverCommitBehaviour = 1;
    };
    switch (v) {
      case 6:
        serverLevel = 134;
        break;
      case 7:
        serverLevel = 135;
        graphicCapable = 1;
        rowFetch = 0;
        break;
      case 8:
        serverLevel = 136;
        luw8();
        break;
      case 9:
        serverLevel = 137;
        luw8();
        if (withHold) serverRollbackBehaviour = 1;
        longLobLength = 1;
        break;
      // Takes version 10 and later, but also a version below 6, including the 0 left by
      // clearServerState.
      default:
        serverLevel = 137;
        luw8();
        break;
    }
  }
}

void DrdaCommunication::setServerInfo() {
  // The class must be known before the levels are chosen. productId must be set by now too, as
  // setLevelsByClass reads it.
  serverClass = serverClassOf(serverClassName);
  setLevelsByClass();
  // Until ACCRDBRM names the server's type definition (a refused ACCRDB
  // never does), integers come in the order of the one ACCRDB sent.
  const char* type = typeDefinitionName ? typeDefinitionName : kRequestedTypeDefinition;
  bigEndian = 0;
  for (const char* t : kBigEndianTypes)
    if (!strcasecmp(type, t)) bigEndian = 1;
  // z/OS sends its floating-point numbers in the S/390 hexadecimal form; set
  // from the class each time, so that a reconnect elsewhere does not keep it.
  uint32_t hexFloat = serverClass == DRDA_CLASS_ZOS ? 1 : 0;
  DrdaNetBuffer* buffers[] = {readBuffer, writeBuffer};
  for (DrdaNetBuffer* b : buffers) {
    if (!b) continue;
    b->serverBigEndian = bigEndian;
    b->hexFloat = hexFloat;
  }
  serverInfoSet = 1;
}

int DrdaCommunication::getLocalIPV6Address(char* buf, int size) {
  // A null buffer, a missing socket or a failed lookup gives 0.
  if (!buf || size <= 0) return 0;
  buf[0] = 0;
  ZuTCPIP* tcp = socket ? socket->tcp() : nullptr;
  if (!tcp) return 0;
  if (tcp->getSocketFamily() == AF_INET6) {
    if (tcp->getLocalTextIPv6Address(buf, static_cast<uint32_t>(size))) return 0;
    return static_cast<int>(strlen(buf));
  }
  sockaddr_in local = {};
  socklen_t length = sizeof local;
  if (getsockname(tcp->socketDescriptor(), reinterpret_cast<sockaddr*>(&local), &length) ||
      local.sin_family != AF_INET)
    return 0;
  int n = snprintf(buf, static_cast<size_t>(size), "%8.8X", ntohl(local.sin_addr.s_addr));
  return n < size ? n : size - 1;
}
