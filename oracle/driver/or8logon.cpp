// The logon: which of ServerName and the host keys is used, the tnsnames
// lookup with its retries, the attach and the session, and the statements
// that prepare the session before the application sees it.
#include <cstring>
#include <string>

#include "baseerr.h"
#include "baselock.h"
#include "or8connection.h"
#include "or8logon.h"
#include "or8tnsnames.h"
#include "or8xa.h"
#include "zucharconv.h"
#include "zudeadline.h"
#include "zumemory.h"

namespace {

// Reinterprets the pointer without copying, so the result lives just as long as the literal or
// string it came from.
const unsigned short* W16(const char16_t* t) { return reinterpret_cast<const unsigned short*>(t); }

// Length in 16-bit units without the terminator, so a surrogate pair counts as two; null gives 0.
ZUSIZE_T units(const unsigned short* t) {
  ZUSIZE_T n = 0;
  if (t)
    while (t[n]) n++;
  return n;
}

// Null and the empty string both count as not given, and the key checks below rely on that.
bool given(const unsigned short* t) { return t && *t; }

// Clears the text and its source together, so later tests of either one agree that the key is
// absent.
void drop(unsigned short** t, uint16_t* source) {
  ramFree(*t);
  *t = nullptr;
  *source = BASE_SRC_ABSENT;
}

// The copy is made before the old text is freed: when memory runs out, *to keeps its former value
// and 1 is returned. A null from simply clears *to.
int replaceText(unsigned short** to, const unsigned short* from) {
  unsigned short* copy = nullptr;
  if (from && !(copy = or8CopyUnits(from, units(from)))) return 1;
  ramFree(*to);
  *to = copy;
  return 0;
}

int setText(unsigned short** to, const char16_t* from) { return replaceText(to, W16(from)); }

// Folds the ASCII letters alone. Both strings must end at the same place, so "tcps" equals "TCPS"
// but "TCP" does not; null equals nothing.
bool equalsIgnoringCase(const unsigned short* a, const char* b) {
  if (!a) return false;
  size_t i = 0;
  for (; a[i] && b[i]; i++) {
    unsigned short x = a[i], y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return !a[i] && !b[i];
}

// The range 9 to 13 takes in tab, line feed, vertical tab, form feed and carriage return.
bool isSpace(unsigned short c) { return c == ' ' || (c >= 9 && c <= 13); }

// Where the resolution loop stopped: whether the session came up at its
// first attempt.
struct Attempts {
  // Counts differently in the two modes of resolveServerName: with a file list, the repeated
  // passes over the list (0 during the first pass); without one, the attempts begun (1 during the
  // first).
  uint32_t retries = 0;
  // Index of the next file to try, so it is already 1 while the first file is being read.
  uint32_t fileIndex = 0;
};

}  // namespace

// Copies n units and adds a terminator; the caller releases the result with ramFree. With n of 0
// the source is not read and an empty string comes back. Null means that memory ran out and the
// error is already recorded.
unsigned short* or8CopyUnits(const unsigned short* t, ZUSIZE_T n) {
  auto* out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n) memcpy(out, t, n * sizeof(unsigned short));
  out[n] = 0;
  return out;
}

// Converts to code page 106, UTF-8. Null text succeeds with a null *out, so callers must tell "no
// text" from failure by the return value. The result is the caller's to release with ramFree.
int Or8Connection::toEightBit(const unsigned short* text, ZUSIZE_T length, char** out) {
  *out = nullptr;
  if (!text) return 0;
  unsigned char* bytes = nullptr;
  uint32_t n = 0;
  if (convertFromUTF16(text, static_cast<int64_t>(length), 106, &bytes, &n, 4, 1)) return 1;
  *out = reinterpret_cast<char*>(bytes);
  return 0;
}

// Carries the connection's TLS settings over to the TTCConnData that serverAttach is given, the
// texts as UTF-8. It runs before the tnsnames lookup, since that may still raise encryptionMethod
// for a TCPS address.
int Or8Connection::copyConnectSettings() {
  TTCConnData& d = *connData;
  d.converter = getCharacterConverter();
  d.encryptionMethod = encryptionMethod;
  d.validateServerCertificate = tlsSettings.validateServerCertificate;
  struct Pair {
    const ZuStringW* from;
    char** to;
  };
  const Pair pairs[] = {{&tlsSettings.keyStore, &d.keyStore},
                        {&tlsSettings.keyStorePassword, &d.keyStorePassword},
                        {&tlsSettings.keyPassword, &d.keyPassword},
                        {&tlsSettings.trustStore, &d.trustStore},
                        {&tlsSettings.trustStorePassword, &d.trustStorePassword},
                        {&tlsSettings.hostNameInCertificate, &d.hostNameInCertificate},
                        {&tlsSettings.sslLibName, &d.sslLibName},
                        {&tlsSettings.cryptoLibName, &d.cryptoLibName}};
  for (const Pair& p : pairs) {
    // The old value goes first, so a setting that is now empty ends as null and does not linger
    // from an earlier logon.
    ramFree(*p.to);
    *p.to = nullptr;
    if (p.from->data && p.from->length && toEightBit(p.from->data, p.from->length, p.to)) return 1;
  }
  return 0;
}

// Settles between ServerName and the host keys in three steps: keys from the connection string
// push out rivals from other sources, defaults fill the gaps, and combinations that still conflict
// are refused. For example, ServerName in the string drops a HostName that came from elsewhere,
// but a HostName also in the string stays and leads to an error.
int Or8Connection::chooseServerKeys() {
  TTCConnData& d = *connData;
  if (serverNameSource == BASE_SRC_STRING) {
    if (hostNameSource != BASE_SRC_STRING) drop(&d.hostName, &hostNameSource);
    if (portNumberSource != BASE_SRC_STRING) drop(&d.portNumber, &portNumberSource);
    if (sidSource != BASE_SRC_STRING) drop(&d.sid, &sidSource);
    if (serviceNameSource != BASE_SRC_STRING) drop(&d.serviceName, &serviceNameSource);
  } else if (hostNameSource == BASE_SRC_STRING || portNumberSource == BASE_SRC_STRING ||
             sidSource == BASE_SRC_STRING || serviceNameSource == BASE_SRC_STRING) {
    drop(&serverNameKey, &serverNameSource);
    // The same precedence applies between SID and ServiceName: the one in the string displaces the
    // other. If both are in the string, both stay and are refused below.
    if (sidSource == BASE_SRC_STRING && serviceNameSource != BASE_SRC_STRING)
      drop(&d.serviceName, &serviceNameSource);
    if (serviceNameSource == BASE_SRC_STRING && sidSource != BASE_SRC_STRING) drop(&d.sid, &sidSource);
  }
  if (!given(serverNameKey)) {
    // Without a server name the gaps are filled one by one, so HostName alone leads to port 1521
    // and SID ORCL.
    if (!given(d.hostName) && setText(&d.hostName, u"localhost")) return 1;
    if (!given(d.portNumber) && setText(&d.portNumber, u"1521")) return 1;
    if (given(d.sid) && given(d.serviceName)) {
      addOdbcError(OR8_ERR_GENERAL, OR8_MSG_SID_AND_SERVICE);
      return 1;
    }
    if (!given(d.sid) && !given(d.serviceName) && setText(&d.sid, u"ORCL")) return 1;
  } else {
    const bool defaultPort = !given(d.portNumber) || !memcmp(d.portNumber, u"1521", 5 * sizeof(char16_t));
    // A port of 1521 may stand beside a server name because it equals the default; a host, SID,
    // service name or other port may not.
    if (given(d.hostName) || !defaultPort || given(d.sid) || given(d.serviceName)) {
      addOdbcError(OR8_ERR_GENERAL, OR8_MSG_SERVER_AND_HOST);
      return 1;
    }
  }
  // The keys that survived, defaults included, are handed to the parser under their short and long
  // names. Keys without text are passed over.
  if (valueParser) {
    struct Key {
      const char16_t* shortName;
      const unsigned short* value;
      const char16_t* longName;
    };
    const Key keys[] = {{u"SRVR", serverNameKey, u"ServerName"},
                        {u"Host", d.hostName, u"HostName"},
                        {u"Port", d.portNumber, u"PortNumber"},
                        {u"SID", d.sid, u"SID"},
                        {u"SN", d.serviceName, u"ServiceName"}};
    for (const Key& k : keys)
      if (given(k.value) && valueParser->addAttribute(W16(k.shortName), k.value, W16(k.longName))) {
        ramAddMemoryError();
        return 1;
      }
  }
  return 0;
}

// A retry's pause, cut to what is left of the login time-out; 1 with HYT00
// once it has passed.
int Or8Connection::retryPause(uint16_t delayMs) {
  // 0 means the deadline has passed. A negative value sets no bound, so the full delay is slept
  // below.
  const int left = zuDeadlinePollMs(loginDeadline);
  if (left == 0) {
    addOdbcError(BASE_ERR_TIMEOUT);
    return 1;
  }
  // With a delay of 3000 ms and 1200 ms left, the pause is 1200 ms, and the next call finds the
  // deadline passed.
  or8Sleep(left > 0 && left < delayMs ? static_cast<uint16_t>(left) : delayMs);
  return 0;
}

// Looks the name up until an entry is read, then copies its first address into the connection
// data. The two counters belong to the caller, which uses them afterwards to tell whether the
// first attempt succeeded.
int Or8Connection::resolveServerName(const unsigned char* name, uint32_t* retries, uint32_t* fileIndex) {
  TTCConnData& d = *connData;
  // Seconds become milliseconds in 16 bits: 65 gives 65000, but 66 would give 66000 and wrap, so
  // larger delays are held at 65535.
  const uint16_t delay = connectionRetryDelay > 65 ? 65535 : static_cast<uint16_t>(connectionRetryDelay * 1000);
  for (;;) {
    ramFree(currentTnsFile);
    currentTnsFile = nullptr;
    // Emptied on every round, so that the first description taken below cannot be one left by an
    // earlier attempt.
    descriptors->deleteContents();
    if (tnsFiles) {
      if (*fileIndex >= tnsFileCount) {
        // The list is used up. A retry count of 3 allows four passes: the first one, then three
        // more with a pause before each.
        if (*retries >= connectionRetryCount) {
          addOdbcError(OR8_ERR_GENERAL, OR8_MSG_RETRIES_EXHAUSTED);
          return 1;
        }
        if (retryPause(delay)) return 1;
        *fileIndex = 0;
        ++*retries;
        continue;
      }
      if (replaceText(&currentTnsFile, tnsFiles[*fileIndex])) return 1;
      ++*fileIndex;
    } else {
      // Here the counter is raised before the attempt, hence > where the list uses >=. A retry
      // count of 3 again gives four attempts, and the first has no pause.
      if (*retries > connectionRetryCount) {
        addOdbcError(OR8_ERR_GENERAL, OR8_MSG_RETRIES_EXHAUSTED);
        return 1;
      }
      if (*retries && retryPause(delay)) return 1;
      ++*retries;
    }
    // Set by the lookup when another attempt is worthwhile; a failure without it ends the search
    // at once, whatever retries remain.
    int again = 0;
    if (or8GetServerSection(&currentTnsFile, descriptors, name, &again)) {
      if (again) continue;
      return 1;
    }
    break;
  }
  // The first address of the first description is the one used; further ones in the entry are not
  // tried here.
  TTCConnData* description = descriptors->getCount() ? static_cast<TTCConnData*>(descriptors->at(0)) : nullptr;
  TTCAddress* address =
      description && description->addresses.getCount() ? static_cast<TTCAddress*>(description->addresses.at(0))
                                                        : nullptr;
  if (!address) {
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_NO_DESCRIPTION);
    return 1;
  }
  if (replaceText(&d.hostName, address->hostName) || replaceText(&d.portNumber, address->portNumber) ||
      replaceText(&d.ur, description->ur))
    return 1;
  // SID wins over SERVICE_NAME.
  const bool sid = given(description->sid);
  // The key not chosen is cleared by passing null, so a SID and a service name are not both left
  // set.
  if (replaceText(&d.sid, sid ? description->sid : nullptr) ||
      replaceText(&d.serviceName, sid ? nullptr : description->serviceName))
    return 1;
  // A TCPS address raises a plain connection to TLS; a TCP one never turns
  // off the encryption the settings asked for.
  if (equalsIgnoringCase(address->protocol, "TCPS") && !d.encryptionMethod) d.encryptionMethod = 1;
  const char16_t* missing = !given(d.hostName)                          ? u"Host"
                            : !given(d.portNumber)                      ? u"Port"
                            : !given(d.sid) && !given(d.serviceName)    ? u"SID or ServiceName"
                                                                        : nullptr;
  // The message names the first gap found, in the order host, port, then SID or service name.
  if (missing) {
    *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_ENTRY_INCOMPLETE) << W16(missing) << serverNameKey
                                                             << (currentTnsFile ? currentTnsFile : W16(u""));
    return 1;
  }
  d.serverMode = description->serverMode;
  return 0;
}

// Ends the session before detaching, and detaches even if the first step failed. It returns 1 in
// every case, so a failing logon step can end with "return endSession()".
int Or8Connection::endSession() {
  if (server) {
    if (server->sessionEnd(0)) oracleError();
    if (server->serverDetach(0)) oracleError();
  }
  return 1;
}

// A logon step that failed once the login time-out had passed: HYT00 in
// place of the socket's own report.
int Or8Connection::timedOut() {
  const bool expired = zuDeadlinePassed(loginDeadline) || (server && server->wire.timedOut);
  if (!expired) return 0;
  // The flag is cleared once it has been turned into HYT00, so the same time-out is not counted
  // again later.
  if (server) server->wire.timedOut = 0;
  if (errorHandler)
    errorHandler->removeAllErrorRecords();
  addOdbcError(BASE_ERR_TIMEOUT);
  return 1;
}

// A nonzero loginDeadline marks a logon in progress; replacing the wire's deadline then would let
// the logon outlast its time-out.
int Or8Connection::driverStandardEntrance() {
  // The logon keeps its own deadline.
  if (server && !loginDeadline) beginRequest(WaitConnection, requestDeadline());
  return 0;
}

int Or8Connection::driverStandardExit() {
  // The framework has let the call's lock go by now; the next call's
  // entrance sets the deadline under it, so the reset takes it again.
  ZuCriticalSection* held = baseTakeLock(modelLock());
  // callLock is taken just when baseTakeLock returned nothing to hold and the model is
  // BASE_THREADSAFE. The flag is remembered so that the release below matches.
  const bool shared = !held && threadingModel == BASE_THREADSAFE;
  if (shared) callLock.lock();
  if (server && !loginDeadline) server->beginRequest(0);
  if (shared) callLock.unlock();
  baseReleaseLock(held);
  return 0;
}

// Wraps logonSteps so that the deadline is lifted on every way out, failures included. Zeroing
// loginDeadline also hands the timing back to driverStandardEntrance and driverStandardExit.
int Or8Connection::connectLogon() {
  const int rc = logonSteps();
  // Later calls take their deadlines at their entrances.
  if (server) server->beginRequest(0);
  loginDeadline = 0;
  return rc;
}

// Runs the logon in order: choose the keys, resolve the name, attach, begin the session, then
// prepare it. Failures before the attach just return; once attached, the server has to be
// detached, and once a session exists endSession closes both.
int Or8Connection::logonSteps() {
  TTCConnData& d = *connData;
  delete errorHandler;
  errorHandler = new TTCErrorHandler(const_cast<char*>(BZUHINST), 106, this);
  or8XaReleaseServer(server, false);
  delete server;
  // The low four bits of wireProtocolOptimizations become four separate switches: a value of 13
  // (binary 1101) passes 1, 0, 1, 1.
  server = new TTCServer(errorHandler, cachedCursorLimit, cachedDescLimit, wireProtocolOptimizations & 1,
                         (wireProtocolOptimizations >> 1) & 1, (wireProtocolOptimizations >> 2) & 1,
                         (wireProtocolOptimizations >> 3) & 1);
  if (!errorHandler || !server) {
    ramAddMemoryError();
    return 1;
  }
  if (!d.protocol && setText(&d.protocol, u"TCP")) return 1;
  if (chooseServerKeys()) return 1;

  char* name8 = nullptr;
  // Tested after chooseServerKeys, which may have dropped the server name in favour of the host
  // keys.
  if (given(serverNameKey)) {
    if (toEightBit(serverNameKey, units(serverNameKey), &name8)) return 1;
    // The limit counts UTF-8 bytes, not characters: 200 two-byte letters make 400 bytes and are
    // refused.
    if (strlen(name8) > 256) {
      ramFree(name8);
      *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_ENTRY_INCOMPLETE) << W16(u"ServerName") << serverNameKey << W16(u"");
      return 1;
    }
  }
  if (copyConnectSettings()) {
    ramFree(name8);
    return 1;
  }
  // The login time-out bounds the whole logon: the socket's open, a TLS
  // handshake, every exchange and every redirect.
  loginDeadline = loginDeadlineMs ? loginDeadlineMs : zuDeadlineAfter(loginTimeout);
  // Must follow the creation of the server, whose wire receives the deadline, and precede the
  // lookup, whose pauses are cut by it.
  beginRequest(WaitLogin, loginDeadline);
  Attempts a;
  if (name8) {
    int rc = resolveServerName(reinterpret_cast<const unsigned char*>(name8), &a.retries, &a.fileIndex);
    ramFree(name8);
    if (rc) return 1;
  }

  // -999 stands for "no override"; then the application's own code page is asked for.
  d.wantedCodePage = codePageOverride == -999 ? appCodePage : codePageOverride;
  if (server->serverAttach(connData, 0)) {
    if (!timedOut()) oracleError();
    return 1;
  }

  // The user: quotes keep its case, an empty one or "/" logs on externally.
  unsigned long mode = 2;
  d.userQuoted = 0;
  ramFree(d.userName);
  // The previous password leaves no copy behind.
  if (d.password) memset(d.password, 0, units(d.password) * sizeof(unsigned short));
  ramFree(d.password);
  d.userName = d.password = nullptr;
  bool quoted = false;
  if (userId.data) {
    const unsigned short* u = userId.data;
    ZUSIZE_T n = userId.length;
    if (n > kOr8MaxUserUnits) {
      *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_USER_TOO_LONG) << static_cast<int32_t>(kOr8MaxUserUnits);
      server->serverDetach(0);
      return 1;
    }
    // The quotes must match and there must be two of them: 'Scott' becomes Scott with its case
    // kept, while a lone quote is left as part of the name.
    if (n > 1 && (u[0] == '\'' || u[0] == '"') && u[n - 1] == u[0]) {
      u++;
      n -= 2;
      quoted = true;
      d.userQuoted = 1;
    }
    // Blanks are skipped just for the external test. The name copied below keeps them, so " scott
    // " is not trimmed.
    ZUSIZE_T first = 0, last = n;
    while (first < last && isSpace(u[first])) first++;
    while (last > first && isSpace(u[last - 1])) last--;
    // Tested after the quotes are removed, so a pair of quotes with nothing between them also
    // leaves mode at 2 and sends no user or password.
    const bool external = first == last || (last - first == 1 && u[first] == '/');
    if (!external) {
      mode = 1;
      d.userName = or8CopyUnits(u, n);
      // A missing password is sent as a single space, so d.password is not empty for a named user.
      const bool blank = !password.data || !password.length;
      d.password = blank ? or8CopyUnits(W16(u" "), 1) : or8CopyUnits(password.data, password.length);
      if (!d.userName || !d.password) {
        server->serverDetach(0);
        return 1;
      }
      if (toDataSource(SQL_WCHAR, d.userName, static_cast<uint32_t>(units(d.userName) * 2)) ||
          toDataSource(SQL_WCHAR, d.password, static_cast<uint32_t>(units(d.password) * 2))) {
        server->serverDetach(0);
        return 1;
      }
    }
  }

  // From here a failure must detach, since serverAttach has succeeded. The time-out is checked
  // first because timedOut discards the other error records.
  if (server->sessionBegin(mode)) {
    if (timedOut()) {
      server->serverDetach(0);
      return 1;
    }
    // A password about to expire is a warning; the logon goes on.
    if (oracleError() != 28002) {
      server->serverDetach(0);
      return 1;
    }
  }
  if (given(serverNameKey)) {
    // The counters as resolveServerName leaves them after a first success: with a list no repeated
    // pass and index 1, without one a single attempt. Anything else adds a warning but the logon
    // stands.
    const bool first = tnsFiles ? (a.retries == 0 && a.fileIndex == 1) : a.retries == 1;
    if (!first) addOdbcError(OR8_WARN_GENERAL, OR8_MSG_LATER_ATTEMPT);
  }

  CharacterConverter* conv = d.converter;
  // Without a converter, 1 to 3 bytes per character are assumed for both character sets.
  d.dbMaxBytesPerChar = conv ? conv->uxMaxCharSize(d.dbCodePage) : 3;
  d.dbMinBytesPerChar = conv ? conv->uxMinCharSize(d.dbCodePage) : 1;
  d.ncharMaxBytesPerChar = conv ? conv->uxMaxCharSize(d.ncharCodePage) : 3;
  d.ncharMinBytesPerChar = conv ? conv->uxMinCharSize(d.ncharCodePage) : 1;

  // An external logon has no name from the application, so the server is asked for it. Otherwise
  // an unquoted name is folded to upper case, scott becoming SCOTT, as Oracle does itself with
  // unquoted names.
  if (mode == 2) {
    if (getDatabaseUserName()) return endSession();
  } else if (!quoted) {
    for (ZUSIZE_T i = 0; i < userId.length; i++)
      if (userId.data[i] >= 'a' && userId.data[i] <= 'z') userId.data[i] = static_cast<unsigned short>(userId.data[i] - 32);
    // The 8-bit form is discarded because it may still hold the name in its former case.
    userId8.unInitialize();
  }

  probeNeeded = true;
  if (d.serverVersion < 80000) {
    addOdbcError(OR8_ERR_TOO_OLD, OR8_MSG_SERVER_TOO_OLD);
    return endSession();
  }
  // Saved before NCHAR support may force columnSizeAsCharacter on; characterLengths at the end
  // depends on the setting as it was asked for.
  const bool asCharacters = columnSizeAsCharacter;
  // These features are switched off before setOracleSession builds its statement, which reads
  // enableTimestampWithTimeZone.
  if (d.serverVersion < 90000) {
    enableNcharSupport = false;
    enableTimestampWithTimeZone = false;
  } else if (enableNcharSupport) {
    columnSizeAsCharacter = true;
  }

  if (server->setCommit(0)) {
    oracleError();
    return endSession();
  }
  if (setOracleSession()) return endSession();
  if (given(initializationString)) {
    TTCStmt* stmt = nullptr;
    if (executeOracleStmt(&stmt, initializationString, static_cast<uint32_t>(units(initializationString)), 1, 0))
      return 1;
  }
  if (driverTextEncoding == BASE_TEXT_APP_CODE_PAGE && (d.dbCharSetId == 871 || d.dbCharSetId == 873))
    driverTextEncoding = BASE_TEXT_UTF8;
  if (setTypeInfoTable()) return endSession();
  // The handler was created for code page 106; from now on it takes the server's messages to be in
  // the database's own code page.
  errorHandler->codePage = d.dbCodePage;
  characterLengths = asCharacters || (server->maxCharSize > 1 && d.dbCharSetId == 871);
  return 0;
}

// Builds a single ALTER SESSION from the clauses that apply, each ending in a space so the next
// can follow directly. The formats fix how numbers and dates read as text, whatever the server's
// defaults are.
int Or8Connection::setOracleSession() {
  const TTCConnData& d = *connData;
  std::u16string sql = u"alter session set NLS_NUMERIC_CHARACTERS = '.,' ";
  if (!ignoreTimestampLiteral) sql += u"NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS' ";
  if (d.serverVersion > 89999) {
    if (!ignoreTimestampLiteral) {
      sql += u"NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF' ";
      if (enableTimestampWithTimeZone) sql += u"NLS_TIMESTAMP_TZ_FORMAT = 'YYYY-MM-DD HH24:MI:SSXFF TZR' ";
    }
    if (localTzOffset[0] && timeZoneClause) {
      sql += u"TIME_ZONE ='";
      // Bounded by the array's size as well as by the terminator, so an offset that fills the
      // array is still read within it.
      for (ZUSIZE_T i = 0; i < sizeof localTzOffset / sizeof localTzOffset[0] && localTzOffset[i]; i++)
        sql += static_cast<char16_t>(localTzOffset[i]);
      sql += u"' ";
    }
  }
  TTCStmt* stmt = nullptr;
  if (executeOracleStmt(&stmt, W16(sql.c_str()), static_cast<uint32_t>(sql.size()), 1, 0)) return 1;
  if (d.serverVersion >= 90000 && getDatabaseTimezone()) return 1;
  return 0;
}

// Reads the session's user from the server into userId. Each step runs only if those before it
// succeeded, and the statement is closed on both outcomes.
int Or8Connection::getDatabaseUserName() {
  static const char16_t kUser[] = u"SELECT USER  FROM DUAL";
  const uint32_t kRoom = 128;
  TTCStmt* s = nullptr;
  if (openStmt(&s)) {
    if (s) closeStmt(&s);
    return 1;
  }
  unsigned char column[kRoom + 1] = {};
  int16_t indicator = -1;
  uint16_t got = 0;
  // Repeats a call for as long as processStdErrors asks for a retry; any other error ends it with
  // 1.
  auto repeat = [this](auto call) {
    for (;;) {
      int16_t rc = call();
      if (!rc) return 0;
      if (processStdErrors(rc) != OR8_RETRY) return 1;
    }
  };
  const bool combined = (wireProtocolOptimizations & 16) != 0;
  const uint32_t options = static_cast<uint32_t>(autoCommitOption);
  // The row comes with the execute when the optimisations allow it.
  uint32_t fetched = 1;
  uint32_t* fetch = (wireProtocolOptimizations & 4) ? &fetched : nullptr;
  int failed = repeat([&] { return s->stmtPrepare(W16(kUser), sizeof kUser / 2 - 1); });
  TTCDefine* define = nullptr;
  if (!failed)
    failed = repeat([&] {
      return s->defineByPos(&define, 1, column, kRoom, 1, static_cast<int16_t>(server->wireCharSet), 1, &indicator,
                            &got, nullptr);
    });
  if (!failed)
    failed = repeat([&] {
      // Set again for every try, since the execute receives its address and may have changed it.
      fetched = 1;
      return combined ? s->stmtExecuteOall8(1, options, 1, fetch) : s->stmtExecute(1, options, fetch);
    });
  // A separate fetch is needed unless the execute was allowed to bring the row and reports having
  // done so.
  if (!failed && !(fetch && fetched))
    failed = repeat([&] {
      int16_t rc = combined ? s->stmtFetchOall8(1, 0) : s->stmtFetch(1, 0);
      // 100 means no row and is not an error here; an indicator still at -1 then yields an empty
      // name.
      return rc == 100 ? static_cast<int16_t>(0) : rc;
    });
  if (!failed) {
    unsigned short* name = nullptr;
    uint32_t n = 0;
    // The reported length is capped at the 128 bytes of the column, so the conversion cannot read
    // past it.
    const uint32_t length = indicator == -1 ? 0 : (got < kRoom ? got : kRoom);
    failed = convertToUTF16(connData->dbCodePage, column, length, &name, &n);
    if (!failed) {
      // Both old forms are dropped only after the conversion has succeeded; if it fails, userId
      // keeps its value.
      userId8.unInitialize();
      userId.unInitialize();
      failed = userId.initialize(name, n) ? 1 : 0;
      ramFree(name);
    }
  }
  // A failed close fails the whole call, even though userId may already have been replaced.
  if (closeStmt(&s)) {
    oracleError();
    failed = 1;
  }
  return failed;
}

int Or8Connection::connectLogonDialogStartW(void* window, uint16_t completion, ZuValueParserW* parser) {
  const TTCConnData& d = *connData;
  const bool user = userId.data && userId.length;
  const bool pwd = password.data && password.length;
  // Enough to connect means a user and password when authenticationMethod is 1, plus either a
  // server name or a host, port and SID or service name.
  const bool complete = (d.authenticationMethod != 1 || (user && pwd)) &&
                        (given(serverNameKey) ||
                         (given(d.hostName) && given(d.portNumber) && (given(d.sid) || given(d.serviceName))));
  bool prompt = completion == SQL_DRIVER_PROMPT;
  if (completion == SQL_DRIVER_COMPLETE || completion == SQL_DRIVER_COMPLETE_REQUIRED) {
    bool namedUser = false;
    for (ZUSIZE_T i = 0; user && i < userId.length; i++)
      if (!isSpace(userId.data[i]) && userId.data[i] != '/') namedUser = true;
    // A real user name without a password prompts even when the rest is complete: SCOTT does,
    // whereas "/" does not by itself.
    prompt = !complete || (namedUser && !pwd);
  }
  // Prompting is forbidden here, so missing keys are an error at once.
  if (completion == SQL_DRIVER_NOPROMPT && !complete) {
    addOdbcError(OR8_ERR_GENERAL, OR8_MSG_NOT_ENOUGH_TO_CONNECT);
    return 1;
  }
  if (prompt) return promptLogon(window);
  return finishConnect();
}
