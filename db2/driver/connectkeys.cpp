// The DB2 keys of a connect: read in a fixed order, each into the
// connection or its DRDA state.
#include <cctype>
#include <cstring>

#include "baseerr.h"
#include "bospath.h"
#include "db2connection.h"
#include "drdalogin.h"
#include "drdautil.h"
#include "zuappcp.h"
#include "zuconvert.h"
#include "zumemory.h"
#include "zunumtext.h"

namespace {

const unsigned char* U8(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

// The caller owns the copy and frees it with ramFree. On a failed allocation the memory error is
// already recorded, so a caller only has to pass the failure on.
char* dupText(const char* text, size_t n) {
  char* copy = static_cast<char*>(ramMalloc(n + 1));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  memcpy(copy, text, n);
  copy[n] = 0;
  return copy;
}

// Changes the text in place. A null text is left alone, so connectInit can pass a key that has no
// value without a test. The cast to unsigned char matters because toupper is undefined for
// negative char values.
void upper(char* text) {
  for (; text && *text; text++) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

// An ordinary SQL identifier: a letter, then letters, digits, _, #, @, $.
// The catalog queries and package names carry these values unquoted.
bool ordinaryIdentifier(const char* v) {
  // Explicit ranges keep the test to ASCII letters whatever the locale, which isalpha would not.
  // An empty text fails here, since its terminator is no letter; callers that accept an empty
  // value must test for it first.
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!letter(*v)) return false;
  // The loop must stop at the terminator before strchr sees it, because strchr also finds the
  // terminating zero and would accept it.
  for (v++; *v; v++)
    if (!letter(*v) && !(*v >= '0' && *v <= '9') && !strchr("_#@$", *v)) return false;
  return true;
}

// Takes ownership of value and frees what the slot held, so a repeated connectInit doesn't leak
// the earlier texts. A null value empties the slot. Never pass the pointer the slot already holds:
// it would be freed and then stored.
void replace(char** slot, char* value) {
  ramFree(*slot);
  *slot = value;
}

// A framework text (UTF-16) as a new UTF-8 copy; null for no value.
int narrowCopy(const ZuStringW& text, char** out) {
  // The old copy goes first and the slot is nulled, so a failed allocation below leaves no
  // dangling pointer.
  ramFree(*out);
  *out = nullptr;
  if (!text.data) return 0;
  // One UTF-16 unit becomes at most three UTF-8 bytes, and a surrogate pair, two units, becomes
  // four. Three bytes a unit therefore always suffice, plus one for the terminator: a text of 5
  // units gets 16 bytes.
  const ZUSIZE_T room = static_cast<ZUSIZE_T>(text.length) * 3 + 1;
  unsigned char* copy = static_cast<unsigned char*>(ramMalloc(room));
  if (!copy) {
    ramAddMemoryError();
    return 1;
  }
  ZUSIZE_T written = 0;
  uxUTF16ToUTF8(copy, room, text.data, static_cast<ZUSSIZE_T>(text.length), &written, 0);
  // Keeps the terminator inside the buffer even if the reported length reaches the room.
  if (written >= room) written = room - 1;
  copy[written] = 0;
  *out = reinterpret_cast<char*>(copy);
  return 0;
}

// The isolation suffix of a DefaultIsolationLevel value, by its first character.
const char* suffixOfIsolation(const char* text) {
  // Null and empty texts count as '1', which like every character other than 0, 2, 3 and 4 ends in
  // the default case. The default key value CURSOR_STABILITY starts with 'C' and so gives OC510.
  switch (text && *text ? *text : '1') {
    case '0':
      return "OU510";
    case '2':
      return "OR510";
    case '3':
      return "OS510";
    case '4':
      return "ON510";
    default:
      return "OC510";
  }
}

bool flagIs(const char* text, char c) { return text && text[0] == c; }

}  // namespace

// Rebuilds the pool of free section numbers from scratch; whatever was in it is dropped. A count
// of 0 gives an empty pool. Returns 1 with the memory error recorded when the pool can't be
// allocated.
int db2FillSectionPool(DrdaCommunication* communication, uint32_t count) {
  std::vector<uint32_t>& pool = communication->freeSections;
  pool.clear();
  try {
    // Reserving the whole size here confines a possible allocation failure to the try block; the
    // push_back calls below then need no new memory.
    pool.reserve(count);
  } catch (...) {
    ramAddMemoryError();
    return 1;
  }
  // Filled from the highest number down, so the lowest sits at the back: a count of 3 gives 3, 2,
  // 1, and taking from the back yields section 1 first. The loop ends at 1, so 0 is never a pool
  // entry.
  for (uint32_t n = count; n >= 1; n--) pool.push_back(n);
  return 0;
}

// Finds the client code page from the data source alone, without a connection; the package command
// uses it. It treats DB2AppCodePage as connectInit does: 9999 and -1 mean that the code page is
// derived from the application's, any other number is taken as it is.
uint16_t getAppCodePageFromDSN(const char* dsn) {
  if (!dsn || !*dsn) return 1252;
  char value[11] = {};
  ucnvGetProfileString(dsn, "DB2AppCodePage", "9999", value, sizeof value);
  int16_t n = 0;
  if (convert(U8(value), &n)) return 1;
  if (n == 9999 || n == -1) return static_cast<uint16_t>(IANAToIBM(ucnvGetAppCodePageFromDSN(dsn)));
  return static_cast<uint16_t>(n);
}

// Looks one key up by its short or long name and hands the value to the caller, who must release
// it with ramFree. On failure neither out nor source is touched. The source tells whether the
// value came from the connection string, the default or elsewhere, which some keys depend on.
int DB2Connection::readText(ZuValueParser* parser, const char* shortName, const char* longName, const char* def,
                            char** out, uint16_t* source) {
  unsigned char* value = nullptr;
  uint16_t where = BASE_SRC_ABSENT;
  if (getConnectionValue(parser, U8(shortName), U8(longName), def ? U8(def) : nullptr, &value, &where, 0)) return 1;
  *out = reinterpret_cast<char*>(value);
  if (source) *source = where;
  return 0;
}

// Reads the keys in a fixed order, because later ones build on earlier results: the package name
// needs prefix and isolation level, and the security mechanism needs the authentication key.
// Returns 1 at the first failure, leaving the values already stored in place. The encryption
// method, TLS settings and application code page are used here and must be set before the call.
int DB2Connection::connectInit(ZuValueParser* parser) {
  // The converter is initialized once per connection object; a second connectInit skips this. The
  // flag is set last, so a failed initialization is tried again.
  if (!converterReady) {
    if (converter.initialize(7)) return 1;
    converter.setEnableFallbackMapping(enableFallbackMapping ? 1 : 0);
    converterReady = true;
  }
  char* v = nullptr;
  // Reads one key into v (freed by the next read); a failed lookup ends the init.
  auto read = [&](const char* shortName, const char* longName, const char* def, uint16_t* source = nullptr) {
    ramFree(v);
    // Cleared before the lookup because a failed readText leaves v untouched, and fail would then
    // free the same text twice.
    v = nullptr;
    return readText(parser, shortName, longName, def, &v, source);
  };
  auto fail = [&]() {
    ramFree(v);
    return 1;
  };
  // Passes ownership of the current value to the caller. Nulling v keeps the next read from
  // freeing a text that is now held in a member.
  auto take = [&]() {
    char* t = v;
    v = nullptr;
    return t;
  };
  DrdaCommunication& c = comm;

  uint32_t qbs = 0;
  if (read("QBS", "QueryBlockSize", "32768") || convert(U8(v), &qbs)) return fail();
  c.queryBlockSize = qbs;

  int16_t appCcsid = 0;
  if (read("DACP", "DB2AppCodePage", "9999") || convert(U8(v), &appCcsid)) return fail();
  // 9999 and -1 ask for the application's own code page. Any other value sets both forms, the
  // CCSID as given and the IANA number derived from it, so that the two stay in step.
  if (appCcsid == 9999 || appCcsid == -1) {
    clientCcsid = static_cast<uint16_t>(IANAToIBM(appCodePage));
  } else {
    clientCcsid = static_cast<uint16_t>(appCcsid);
    appCodePage = IBMToIANA(clientCcsid);
  }
  c.applicationCcsid = static_cast<int16_t>(clientCcsid);

  int32_t override = 0;
  if (read("CPO", "CodePageOverride", "9999") || convert(U8(v), &override)) return fail();
  // 9999 and 65535 both mean that no override is set. An ANSI application then uses the client
  // CCSID for single-byte data and leaves overrideCcsid as it was; any other application uses
  // 1208, the CCSID of UTF-8, and keeps the client CCSID as the override.
  if (override == 9999 || override == 65535) {
    if (driverAnsiApp || (connectFlags & BASE_APP_ANSI)) {
      c.clientSbcsCcsid = static_cast<int16_t>(clientCcsid);
    } else {
      c.clientSbcsCcsid = 1208;
      c.overrideCcsid = static_cast<int16_t>(clientCcsid);
    }
  } else {
    c.clientSbcsCcsid = c.overrideCcsid = static_cast<int16_t>(IANAToIBM(override));
  }

  int32_t for65535 = 0;
  if (read("CF6", "CharsetFor65535", "0") || convert(U8(v), &for65535)) return fail();
  // Zero leaves the CCSID for 65535 data as it was.
  if (for65535) c.ccsidFor65535 = static_cast<int16_t>(IANAToIBM(for65535));

  // Location wins over Database, which is read only when Location is absent or empty.
  // databaseNameGiven records which of the two supplied the name.
  if (read("LOC", "Location", nullptr)) return fail();
  if (v && *v) {
    replace(&c.rdbName, take());
    c.databaseNameGiven = 0;
  } else {
    if (read("DB", "Database", nullptr)) return fail();
    replace(&c.rdbName, take());
    c.databaseNameGiven = 1;
  }
  upper(c.rdbName);
  if (read("IP", "IpAddress", nullptr)) return fail();
  replace(&c.ipAddress, take());
  if (read("PORT", "TcpPort", nullptr)) return fail();
  replace(&c.tcpPort, take());

  if (read("PNP", "PackageNamePrefix", "KW")) return fail();
  if (v && *v) {
    // Cut to two characters before the check, so only what is kept has to be valid: "abcd" becomes
    // "AB". An empty prefix skips the check and is allowed.
    if (strlen(v) > 2) v[2] = 0;
    upper(v);
    if (!ordinaryIdentifier(v)) {
      *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "PackageNamePrefix" << v;
      return fail();
    }
  }
  replace(&packagePrefix, take());
  if (read("DIL", "DefaultIsolationLevel", "CURSOR_STABILITY")) return fail();
  replace(&isolationText, take());
  {
    const char* prefix = packagePrefix ? packagePrefix : "";
    const size_t n = strlen(prefix);
    // Six bytes hold the five characters of the suffix and its terminator, which the second memcpy
    // brings along. With the defaults, KW and OC510 give KWOC510 in 8 bytes.
    char* name = static_cast<char*>(ramMalloc(n + 6));
    if (!name) {
      ramAddMemoryError();
      return fail();
    }
    memcpy(name, prefix, n);
    memcpy(name + n, suffixOfIsolation(isolationText), 6);
    replace(&c.packageName, name);
  }

  const unsigned char* uid = getUserID();
  // The user ID serves as the default collection, so it has to be set on the connection before
  // this point.
  if (read("COL", "Collection", uid ? reinterpret_cast<const char*>(uid) : nullptr)) return fail();
  if (v && strlen(v) > 128) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_COLLECTION_TOO_LONG) << uint32_t{128};
    return fail();
  }
  upper(v);
  replace(&c.collection, take());
  if (read("PC", "PackageCollection", "NULLID")) return fail();
  if (v && strlen(v) > 128) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_COLLECTION_TOO_LONG) << uint32_t{128};
    return fail();
  }
  upper(v);
  replace(&c.packageCollection, take());

  if (read("UCS", "UseCurrentSchema", "0")) return fail();
  useCurrentSchema = v && v[0] != '0';
  if (read("AID", "AlternateID", nullptr)) return fail();
  upper(v);
  replace(&alternateId, take());
  if (read("CS", "CatalogSchema", nullptr)) return fail();
  upper(v);
  if (v && *v && !ordinaryIdentifier(v)) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "CatalogSchema" << v;
    return fail();
  }
  replace(&catalogSchema, take());

  // A failed lookup of DynamicSections keeps the default count.
  int32_t sections = 100;
  if (!read("DS", "DynamicSections", "100") && v) {
    if (convert(U8(v), &sections)) return fail();
  }
  // The count is brought into range before the pool is filled: 70000 becomes 65535 with a warning,
  // a negative count silently becomes 200, and 0 stays and leaves the pool empty.
  if (sections > 65535) {
    addOdbcWarning(BASE_ERR_GENERAL_WARNING, DB2_MSG_TOO_MANY_SECTIONS);
    sections = 65535;
  } else if (sections < 0) {
    sections = 200;
  }
  if (db2FillSectionPool(&c, static_cast<uint32_t>(sections))) return fail();

  if (read("VP", "ValidatePackage", "1")) return fail();
  validatePackage = flagIs(v, '1');
  if (read("PSFTAS", "ParseSqlForTableAndSchema", "0")) return fail();
  parseForTable = flagIs(v, '1');
  if (read("WH", "WithHold", "1")) return fail();
  // Only the exact text "1" turns holding on. Otherwise the behaviours reported to the application
  // are those recorded for the server.
  if (v && !strcmp(v, "1")) {
    reportedCommitBehaviour = reportedRollbackBehaviour = 2;
    c.withHold = 1;
  } else {
    reportedCommitBehaviour = c.serverCommitBehaviour;
    reportedRollbackBehaviour = c.serverRollbackBehaviour;
    c.withHold = 0;
  }
  if (read("ASCT", "AddStringToCreateTable", nullptr)) return fail();
  upper(v);
  addToCreateTableFlag = v && *v;
  replace(&addToCreateTable, take());
  if (read("EBI", "EnableBigInt", nullptr)) return fail();
  if (v && convert(U8(v), &bigIntSetting)) return fail();
  uint16_t trace = 0;
  if (read("TR", "Trace", "0") || convert(U8(v), &trace)) return fail();
  if (socket.socket) socket.socket->setLogging(trace);
  uint16_t linger = 0;
  if (read("TCPSL", "TCPSocketLinger", "0") || convert(U8(v), &linger)) return fail();
  socket.lingerMode = linger == 1 ? DRDA_LINGER_ABORT : linger == 2 ? DRDA_LINGER_GRACEFUL : DRDA_LINGER_SYSTEM;

  // The security mechanism: AuthenticationMethod, else SecurityMechanism.
  uint16_t source = BASE_SRC_ABSENT;
  if (read("AM", "AuthenticationMethod", "0", &source)) return fail();
  // The older key counts only when AuthenticationMethod was set nowhere and its default came back.
  // An explicit "0" therefore still wins over SecurityMechanism.
  if (source == BASE_SRC_DEFAULT && read("SM", "SecurityMechanism", "0")) return fail();
  // Only the first character decides; an absent or empty value, like an unlisted one, means user
  // ID and password.
  const char method = v && *v ? v[0] : '0';
  uint16_t mechanism = DRDA_SECMEC_USRIDPWD;
  switch (method) {
    case '1':
      mechanism = DRDA_SECMEC_USRENCPWD;
      break;
    case '2':
      mechanism = DRDA_SECMEC_EUSRIDPWD;
      break;
    case '3':
      mechanism = DRDA_SECMEC_USRIDONL;
      break;
    case '4':
      mechanism = DRDA_SECMEC_KERSEC;
      break;
    default:
      break;
  }
  // This method sends a user ID without a password, so when none was given the name of the host
  // user is taken and set on the connection.
  if (method == '3' && (!uid || !*uid)) {
    char user[130] = {};
    if (bosGetHostUser(user, sizeof user - 1) || !user[0] || setUserID(U8(user))) {
      if (!user[0]) addOdbcError(DB2_ERR_GENERAL);
      return fail();
    }
  }
  c.dataEncryption = 0;
  // Encryption method 2 encrypts the data within DRDA and replaces the mechanism chosen above. It
  // can't be combined with methods 3 and 4, which are refused instead of being overridden. Method
  // 1 is TLS and is handled at the end.
  if (encryptionMethod == 2) {
    if (method == '3' || method == '4') {
      addOdbcError(DB2_ERR_GENERAL, DB2_MSG_ENCRYPTION_CONFLICT);
      return fail();
    }
    mechanism = DRDA_SECMEC_EUSRIDDTA;
    c.dataEncryption = 1;
  }
  c.securityMechanism = mechanism;

  // GSSClient: a connection string may name a library only bare; it is
  // then looked up in the configured library directories. A path comes
  // only from the data source or the driver's own parser.
  if (read("GSSC", "GSSClient", "native", &source)) return fail();
  // An empty library name stands for the native client.
  gssClientLibrary[0] = 0;
  if (v && strcmp(v, "native") != 0) {
    if (source == BASE_SRC_STRING && strchr(v, '/')) {
      *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "GSSClient" << v;
      return fail();
    }
    strncpy(gssClientLibrary, v, sizeof gssClientLibrary - 1);
  }
  replace(&c.gssLibraryName, gssClientLibrary[0] ? dupText(gssClientLibrary, strlen(gssClientLibrary)) : nullptr);
  // A null name is normal for the native client; only with a library configured does it mean that
  // the copy failed.
  if (gssClientLibrary[0] && !c.gssLibraryName) return fail();

  uint16_t create = 0;
  if (read("CP", "CreatePackages", "0") || convert(U8(v), &create)) return fail();
  if (create) createPackagesFlag = 1;
  if (read("PO", "PackageOwner", nullptr)) return fail();
  upper(v);
  replace(&packageOwner, take());
  if (read("GA", "GrantAuthid", nullptr)) return fail();
  upper(v);
  replace(&grantAuthid, take());
  if (read("GE", "GrantExecute", "1")) return fail();
  grantExecute = v && v[0] != '0';
  if (read("EBS", "EnableBatchSupport", "1")) return fail();
  // This flag and several below are only ever switched on here: another value leaves the member as
  // it was and doesn't clear it.
  if (flagIs(v, '1')) batchSupport = 1;
  if (read("ECE", "EnableCatalogEscapes", "1")) return fail();
  if (flagIs(v, '1')) catalogEscapes = 1;
  if (read("SFCP", "ScanForCastParam", "0")) return fail();
  if (flagIs(v, '1')) scanForCast = 1;
  if (read("DVCASLVC", "DescribeVarCharAsLVC", "1")) return fail();
  if (flagIs(v, '0')) c.describeVarcharAsLong = 0;
  if (read("RNTF", "ReturnNativeTimestampFormat", "0")) return fail();
  if (flagIs(v, '1')) c.nativeTimestamp = 1;
  if (read("RUOL", "ReturnUTF8OctetLength", "0")) return fail();
  utf8OctetLength = flagIs(v, '1');
  if (read("OSC", "OctetSizeCalculation", "0") || convert(U8(v), &octetSizeCalculation)) return fail();

  int16_t n16 = 0;
  if (read("XDT", "XMLDescribeType", "-4") || convert(U8(v), &n16)) return fail();
  if (n16 != -10 && n16 != -4) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_BAD_XML_TYPE) << static_cast<int32_t>(n16);
    return fail();
  }
  c.xmlDescribeType = n16;
  // A value outside the accepted ones names the key and the value.
  if (read("PV", "ProtocolVersion", "8") || convert(U8(v), &n16)) return fail();
  // v still holds the text that was converted, so the message can show the value as the user wrote
  // it.
  if (n16 < 6 || n16 > 8) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "ProtocolVersion" << v;
    return fail();
  }
  c.protocolVersion = n16;
  if (read("TL", "TCPIPLevel", "8") || convert(U8(v), &n16)) return fail();
  if (n16 != 5 && n16 != 8) {
    *addOdbcError(DB2_ERR_GENERAL, DB2_MSG_BAD_KEY_VALUE) << "TCPIPLevel" << v;
    return fail();
  }
  c.tcpipLevel = n16;
  // Read so that they count as used; their values are not kept.
  if (read("DESC", "Description", nullptr) || read("ACP", "AppCodePage", nullptr) ||
      read("PCK", "Package", "OC510") || read("IL", "IsolationLevel", nullptr))
    return fail();
  ramFree(v);
  v = nullptr;

  c.tls = encryptionMethod == 1;
  // The copies below replace those of an earlier connect. If one fails, a plain return is enough,
  // because v has already been freed and nulled.
  const BaseTlsSettings& t = tlsSettings;
  if (narrowCopy(t.trustStore, &c.trustStore) || narrowCopy(t.trustStorePassword, &c.trustStorePassword) ||
      narrowCopy(t.keyStore, &c.keyStore) || narrowCopy(t.keyStorePassword, &c.keyStorePassword) ||
      narrowCopy(t.keyPassword, &c.keyPassword) || narrowCopy(t.hostNameInCertificate, &c.hostNameInCertificate) ||
      narrowCopy(t.sslLibName, &c.sslLibraryName) || narrowCopy(t.cryptoLibName, &c.cryptoLibraryName))
    return 1;
  c.validateCertificate = t.validateServerCertificate;
  return 0;
}
