// The Oracle connection object: construction, the hooks that end a session
// and name the driver's texts, and the connection options it keeps itself.
#include "or8connection.h"

#include <cstring>

#include "basedesc.h"
#include "baseerr.h"
#include "boscatalog.h"
#include "bosproc.h"
#include "or8info.h"
#include "or8statement.h"
#include "or8tnsnames.h"
#include "or8xa.h"
#include "ttcconndata.h"
#include "zumemory.h"

void (*or8Sleep)(uint16_t ms) = bossleep;

namespace {
void freeText(unsigned short** t) {
  ramFree(*t);
  *t = nullptr;
}

// A secret leaves no copy in freed memory.
void wipeText(unsigned short** t) {
  ttcWipeText16(*t);
  freeText(t);
}

ZuArray* owningArray() {
  auto* a = new ZuArray;
  if (a) a->flags |= ZuArray::OwnsElements | ZuArray::OwnsData;
  return a;
}

// The two ALTER SESSION texts, 50 characters each.
const char16_t kReadCommitted[] = u"ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED";
const char16_t kSerializable[] = u"ALTER SESSION SET ISOLATION_LEVEL =   SERIALIZABLE";
static_assert(sizeof kReadCommitted / 2 - 1 == 50 && sizeof kSerializable / 2 - 1 == 50, "50 characters");
}  // namespace

Or8Connection::Or8Connection(BaseEnv* e) : BaseConnection(e) {
  // All statements share one socket in strict request and reply order: one
  // call at a time per connection unless the data source says otherwise.
  threadingModel = BASE_THREAD_PER_CONNECTION;
  connData = new TTCConnData;
  descriptors = owningArray();
  regionCache = owningArray();
  quoteChars[0] = 0x27;
  quoteChars[1] = 0x22;
  quoteChars[2] = 0;
  setCap(capUnicodeCompile, true);
  // EncryptionMethod 0 to 5 without 2; the text-form attributes 1061 and 1062.
  setCap(capEncryptUpTo5, true);
  setCap(capEncryptMethod2, false);
  setCap(capTextForm, true);
  // Character, binary, LONG and LOB values stream through getBinaryCharacterData.
  setCap(capStreamLongData, true);
  // Output and input/output parameters and a call's return value come back
  // from the server's bind values after the execute.
  setCap(capOutputParams, true);
  setCap(capReturnValue, true);
  // {? = call f} keeps its marker: the block assigns the value to it.
  setCap(capReturnValueCall, true);
  // A positioned statement the driver rewrote to its row's ROWID compiles
  // when it is prepared; nothing else would compile it.
  setCap(capCompilePositioned, true);
  // Attribute 1208 joins the thread's XA branch.
  setCap(capDtcEnlist, true);
  or8SetDriverTables(this);
}

Or8Connection::~Or8Connection() {
  freeTypeInfoTable();
  or8XaReleaseServer(server, false);
  delete server;
  delete errorHandler;
  freeKeys();
  delete descriptors;
  delete regionCache;
  delete connData;
}

void Or8Connection::freeKeys() {
  freeText(&currentTnsFile);
  freeText(&serverNameKey);
  freeText(&initializationString);
  if (tnsFiles) {
    for (uint32_t i = 0; i < tnsFileCount; i++) ramFree(tnsFiles[i]);
    ramFree(tnsFiles);
  }
  tnsFiles = nullptr;
  tnsFileCount = 0;
}

int Or8Connection::allocStatement(BaseStatement** out) {
  *out = new Or8Statement(this);
  if (!*out) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}

int Or8Connection::getDllName(unsigned short* out) {
  static const char kName[] = "orawire23.so";
  for (size_t i = 0; i < sizeof kName; i++) out[i] = static_cast<unsigned char>(kName[i]);
  return 0;
}

int Or8Connection::setToAllocatedState() {
  // A lost connection closes its socket without a logoff.
  if (server && isConnectionLost()) server->dropConnection();
  // No XA connection keeps the session about to go.
  or8XaReleaseServer(server, isConnectionLost());
  if ((connectFlags & BASE_CONNECTED) && server) {
    int16_t rc = server->freeCursorCache();
    if (!rc) rc = server->sessionEnd(0);
    if (!rc) rc = server->serverDetach(0);
    if (rc) {
      oracleError();
      return 1;
    }
  }
  delete server;
  server = nullptr;
  delete errorHandler;
  errorHandler = nullptr;
  freeKeys();
  freeTypeInfoTable();
  if (connData) {
    freeText(&connData->userName);
    wipeText(&connData->password);
  }
  probeNeeded = dbaViewsUsable = false;
  slowSpecialColumns = false;
  autoCommitSelectOption = 0;
  autoCommitOption = 32;
  numberAsFloat = true;
  keepWhiteSpace = storeLongsInMemory = false;
  timestampEscapeMapping = 0;
  if (connData) {
    connData->serverMode = 0;
    connData->kerberosChecksum = -1;
  }
  timeZoneClause = true;
  currentRegion = nullptr;
  valueParser = nullptr;
  return 0;
}

void Or8Connection::getDriverResourceStrW(uint16_t id, unsigned short* out) {
  LoadStringW(BZUHINST, id, out, static_cast<int>(BASE_RESOURCE_BYTES / sizeof(unsigned short)));
}

int Or8Connection::getConnectOption(SQLINTEGER option, void* value, SQLINTEGER length, SQLINTEGER* outLength) {
  if (option == OR8_OPT_CONNECTION_DEAD) {
    // From the socket as it stands: a server gone since the last call is
    // seen before anyone sends to it.
    *static_cast<uint32_t*>(value) = (!server || !server->connected || server->lost() || server->socketClosed()) ? 1 : 0;
    return 0;
  }
  if (option == OR8_OPT_DB_TZ_MINUTES) {
    *static_cast<int32_t*>(value) = connData->dbTzHours * 60 + connData->dbTzMinutes;
    return 0;
  }
  return BaseConnection::getConnectOption(option, value, length, outLength);
}

int Or8Connection::setConnectOption(SQLINTEGER option, SQLULEN value, SQLINTEGER length) {
  switch (option) {
    case SQL_ATTR_AUTOCOMMIT:
      autoCommitOption = value ? 32 : 0;
      break;
    case SQL_ATTR_TXN_ISOLATION:
      if (static_cast<int32_t>(value) != txnIsolation) {
        const char16_t* text = value == SQL_TXN_READ_COMMITTED ? kReadCommitted : kSerializable;
        TTCStmt* stmt = nullptr;
        if (executeOracleStmt(&stmt, reinterpret_cast<const unsigned short*>(text), 50, 1, 0)) return 1;
      }
      break;
    case OR8_OPT_DB_TZ_MINUTES: {
      const int32_t minutes = static_cast<int32_t>(value);
      connData->dbTzHours = static_cast<int8_t>(minutes / 60);
      connData->dbTzMinutes = static_cast<int8_t>(minutes - 60 * (minutes / 60));
      return 0;
    }
    default:
      break;
  }
  return BaseConnection::setConnectOption(option, value, length);
}

int Or8Connection::setTypeInfoTable() {
  freeTypeInfoTable();
  uint16_t count = 0;
  ownTypeInfo = or8BuildTypeRows(connData->serverVersion, enableTimestampWithTimeZone, enableNcharSupport,
                                 driverTextEncoding, &count);
  if (!ownTypeInfo) {
    ramAddMemoryError();
    return 1;
  }
  typeInfoTable = ownTypeInfo;
  typeInfoCount = count;
  return 0;
}

void Or8Connection::freeTypeInfoTable() {
  if (typeInfoTable == ownTypeInfo) {
    typeInfoTable = nullptr;
    typeInfoCount = 0;
  }
  or8FreeTypeRows(ownTypeInfo);
  ownTypeInfo = nullptr;
}
