// The keys of an Oracle connect, read in one fixed order: texts, switches
// ("on if 1" and "on unless 0"), numbers (a value that does not convert
// takes the default, except for the last five), and the keys with rules of
// their own (the tnsnames file list, the local time zone, the code page,
// the authentication method and the library names).
#include <cstring>

#include "baseerr.h"
#include "or8connection.h"
#include "or8tnsnames.h"
#include "zumemory.h"
#include "zunumtext.h"

namespace {

const unsigned short* W16(const char16_t* t) { return reinterpret_cast<const unsigned short*>(t); }

ZUSIZE_T units(const unsigned short* t) {
  ZUSIZE_T n = 0;
  while (t && t[n]) n++;
  return n;
}

unsigned short* copyUnits(const unsigned short* t, ZUSIZE_T n) {
  auto* out = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
  if (!out) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n) memcpy(out, t, n * sizeof(unsigned short));
  out[n] = 0;
  return out;
}

// Takes back the error a failed conversion posted, so a value replaced by its default leaves no
// diagnostic. Only a non-static error is deleted.
void dropLastError() {
  ZuErrorList* list = ZuErrorKeeper::getErrorList();
  if (list && list->getCount()) {
    ZuError* e = list->removeLastError();
    if (e && !e->isStatic()) delete e;
  }
}

// A library named by a path must name it from the root: a relative path
// would be found through the working directory.
bool relativeLibraryPath(const unsigned short* t) {
  // A bare name such as libgss.so passes, as does /opt/lib/libgss.so; lib/libgss.so has a slash
  // but not at the front and is refused. Null and empty count as not relative.
  if (!t || !t[0] || t[0] == '/') return false;
  for (ZUSIZE_T i = 0; t[i]; i++)
    if (t[i] == '/') return true;
  return false;
}
bool relativeLibraryPath(const ZuStringW& t) {
  if (!t.data || !t.length || t.data[0] == '/') return false;
  for (ZUSIZE_T i = 0; i < t.length; i++)
    if (t.data[i] == '/') return true;
  return false;
}

// Holds one value at a time. Each get frees the one before, and the destructor frees the last, so
// code that keeps value must take the pointer and set value to null. After number and the
// switches, value still holds the text just read, which the refusals in readKeys quote.
struct Reader {
  Or8Connection* c;
  ZuValueParserW* parser;
  unsigned short* value = nullptr;
  uint16_t source = BASE_SRC_ABSENT;

  ~Reader() { release(); }
  void release() {
    ramFree(value);
    value = nullptr;
  }
  // 0 with value (null when absent without a default), 1 on failure.
  int get(const char16_t* shortName, const char16_t* longName, const char16_t* def) {
    release();
    return c->getConnectionValue(parser, shortName ? W16(shortName) : nullptr, W16(longName),
                                 def ? W16(def) : nullptr, &value, &source, 0);
  }
  // The old field is freed only after the read succeeds, and ownership of the new text passes to
  // it. An absent key sets the field to null.
  int text(const char16_t* s, const char16_t* l, unsigned short** field, uint16_t* src = nullptr) {
    if (get(s, l, nullptr)) return 1;
    ramFree(*field);
    *field = value;
    value = nullptr;
    if (src) *src = source;
    return 0;
  }
  // Just the first character counts: 10 is on, while yes or an empty value is off.
  int onIf1(const char16_t* s, const char16_t* l, const char16_t* def, bool* out) {
    if (get(s, l, def)) return 1;
    *out = value && value[0] == '1';
    return 0;
  }
  // The reverse lean: anything not starting with 0, yes or an empty value included, is on.
  int onUnless0(const char16_t* s, const char16_t* l, const char16_t* def, bool* out) {
    if (get(s, l, def)) return 1;
    *out = !(value && value[0] == '0');
    return 0;
  }
  // strict: a value that does not convert fails the connect.
  template <class T>
  int number(const char16_t* s, const char16_t* l, const char16_t* def, T* out, bool strict = false) {
    if (get(s, l, def)) return 1;
    T v = 0;
    if (value && !convert(value, units(value), &v)) {
      *out = v;
      return 0;
    }
    // A strict key fails here with the conversion's error left posted. Otherwise the error is
    // withdrawn and the default is used, so ArraySize=abc gives 60000 and no diagnostic.
    if (value && strict) return 1;
    if (value) dropLastError();
    // The default's own text; it always converts.
    if (convert(W16(def), units(W16(def)), &v)) return 1;
    *out = v;
    return 0;
  }
};

// TNSNamesFile: one name, "(" name ")" or "(" name "," name ... ")".
int parseTnsFiles(Or8Connection* c, const unsigned short* v) {
  // (a,b) has 5 units and 1 comma: from is 1, to is 4, and the loop cuts a at 1 and b at 3,
  // filling the commas + 1 = 2 slots. An absent or empty value is no error and leaves the list
  // unset.
  ZUSIZE_T n = units(v);
  if (!n) return 0;
  auto refuse = [&](const unsigned short* shown) {
    *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_BAD_TNS_FILE_LIST) << shown;
    return 1;
  };
  uint32_t commas = 0;
  for (ZUSIZE_T i = 0; i < n; i++) commas += v[i] == ',';
  ZUSIZE_T from = 0, to = n;
  if (v[0] == '(') {
    if (v[n - 1] != ')') return refuse(v + n - 1);
    from = 1;
    to = n - 1;
  } else if (commas) {
    return refuse(v);
  }
  if (from == to) return refuse(v);
  auto** names = static_cast<unsigned short**>(ramMalloc((commas + 1) * sizeof(unsigned short*)));
  if (!names) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t count = 0;
  int failed = 0;
  // start may equal to on purpose: for (a,) the second name begins at the closing bracket and
  // comes out empty, so it is refused. A break skips count++, so count covers the finished names
  // alone and the clean-up frees exactly those.
  for (ZUSIZE_T start = from; !failed && start <= to; count++) {
    ZUSIZE_T end = start;
    while (end < to && v[end] != ',') end++;
    if (end == start) {
      failed = refuse(v + end);
      break;
    }
    names[count] = copyUnits(v + start, end - start);
    if (!names[count]) {
      failed = 1;
      break;
    }
    start = end + 1;
  }
  if (failed) {
    for (uint32_t i = 0; i < count; i++) ramFree(names[i]);
    ramFree(names);
    return 1;
  }
  c->tnsFiles = names;
  c->tnsFileCount = count;
  return 0;
}

// Code 2 drops the time zone clause, and the clock is not asked. Any other failure only warns, and
// then, as for an absent key, the offset comes from the clock. This can only turn timeZoneClause
// off, so readKeys sets it to true beforehand.
void setLocalTzOffset(Or8Connection* c, const unsigned short* v) {
  if (v) {
    int rc = or8ParseLocalTzOffset(v, c->localTzOffset);
    if (rc == 0) return;
    if (rc == 2) {
      c->timeZoneClause = false;
      return;
    }
    *addOdbcWarning(OR8_WARN_GENERAL, OR8_MSG_BAD_TZ_OFFSET) << v;
  }
  or8ClockTzOffset(c->localTzOffset);
}

int refuseValue(uint16_t message, const unsigned short* v) {
  *addOdbcError(OR8_ERR_GENERAL, message) << v;
  return 1;
}

int refuseLibrary(const char* key) {
  *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_RELATIVE_LIBRARY) << key;
  return 1;
}

// Needs a non-null value. Case is ignored, and just the first six characters count, so NativeX
// matches too. A shorter text fails at its NUL and is not read beyond it.
bool startsNative(const unsigned short* v) {
  static const char kNative[] = "native";
  for (int i = 0; i < 6; i++) {
    unsigned short u = v[i];
    if (u >= 'A' && u <= 'Z') u = static_cast<unsigned short>(u + 32);
    if (u != static_cast<unsigned char>(kNative[i])) return false;
  }
  return true;
}
}  // namespace

int Or8Connection::connectInitW(ZuValueParserW* parser) {
  if (readKeys(parser)) return 1;
  connData->clientCodePage = appCodePage;
  valueParser = parser;
  return 0;
}

int Or8Connection::readKeys(ZuValueParserW* parser) {
  TTCConnData& d = *connData;
  Reader r{this, parser};
  // The four address texts are cleared before any read, so a read that fails midway does not leave
  // a port from an earlier connect beside a new host.
  for (unsigned short** t : {&d.hostName, &d.portNumber, &d.sid, &d.serviceName}) {
    ramFree(*t);
    *t = nullptr;
  }
  freeKeys();
  timeZoneClause = true;
  memset(localTzOffset, 0, sizeof localTzOffset);

  // The || chain runs left to right and ends at the first failure. LTZO must stay last: the next
  // step takes its text from r.value, which any further read would replace.
  if (r.text(u"Host", u"HostName", &d.hostName, &hostNameSource) ||
      r.text(u"Port", u"PortNumber", &d.portNumber, &portNumberSource) ||
      r.text(nullptr, u"SID", &d.sid, &sidSource) ||
      r.text(u"SN", u"ServiceName", &d.serviceName, &serviceNameSource) ||
      r.number(u"AS", u"ArraySize", u"60000", &arraySize) ||
      r.onIf1(u"SSC", u"SlowSpecialColumns", u"0", &slowSpecialColumns) ||
      r.onIf1(u"KWS", u"KeepWhiteSpace", u"1", &keepWhiteSpace) ||
      r.onIf1(u"SPCV", u"SmallProcColVarchar", u"0", &smallProcColVarchar) ||
      r.onIf1(u"IDP", u"IgnoreDBAPrivileges", u"0", &ignoreDbaPrivileges) ||
      r.onIf1(u"PA", u"ParamArray", u"1", &paramArray) ||
      r.onIf1(u"EDP", u"EnableDescribeParam", u"0", &enableDescribeParam) ||
      r.onIf1(u"PRR", u"ProcedureRetResults", u"0", &procedureRetResults) ||
      r.onIf1(u"ESCLD", u"EnableStaticCursorsForLongData", u"0", &staticCursorsForLongData) ||
      r.onIf1(nullptr, u"ColumnNamesAsSpecified", u"1", &columnNamesAsSpecified) ||
      r.onIf1(u"NAF", u"NumberAsFloat", u"1", &numberAsFloat) ||
      r.number(u"LTO", u"LockTimeOut", u"-1", &lockTimeOut) ||
      r.onUnless0(u"UCS", u"UseCurrentSchema", u"1", &useCurrentSchema) ||
      r.number(u"AST", u"AsyncSleeptime", u"10", &asyncSleeptime) ||
      r.onIf1(u"TEAN", u"TreatEmptyAsNull", u"1", &treatEmptyAsNull) ||
      r.onIf1(u"ICL", u"IgnoreCharLength", u"0", &ignoreCharLength) ||
      r.onUnless0(u"ESC", u"EnableScrollableCursors", u"1", &enableScrollableCursors) ||
      r.onUnless0(u"DAP", u"DescribeAtPrepare", u"0", &describeAtPrepare) ||
      r.onIf1(u"ICE", u"IgnoreCatalogEscapes", u"0", &ignoreCatalogEscapes) ||
      r.onIf1(u"CAC", u"ColumnsAsChar", u"0", &columnsAsChar) ||
      r.onIf1(u"IOTL", u"IgnoreODBCTimestampLiteral", u"0", &ignoreTimestampLiteral) ||
      r.onIf1(u"CIS", u"CatalogIncludesSynonyms", u"1", &catalogIncludesSynonyms) || r.get(u"LTZO", u"LocalTimeZoneOffset", nullptr))
    return 1;
  setLocalTzOffset(this, r.value);
  uint16_t ignored = 0;
  if (r.onIf1(u"ENS", u"EnableNcharSupport", u"0", &enableNcharSupport) ||
      r.onIf1(u"ETWT", u"EnableTimestampWithTimeZone", u"0", &enableTimestampWithTimeZone) ||
      r.number(u"FTSWTZAT", u"FetchTSWTZasTimestamp", u"0", &d.fetchTswtzAsTimestamp) ||
      r.number(u"ST", u"ServerType", u"0", &d.serverMode) ||
      r.onIf1(u"RRB", u"ReportRecycleBin", u"0", &reportRecycleBin) ||
      r.onIf1(u"AF", u"ApplicationFailover", u"0", &applicationFailover) ||
      r.number(u"CCL", u"CachedCursorLimit", u"32", &cachedCursorLimit) ||
      r.number(u"CDL", u"CachedDescLimit", u"0", &cachedDescLimit) ||
      r.onUnless0(u"SSBI", u"SupportSQLBigInt", u"0", &supportBigInt) ||
      r.number(u"TEM", u"TimestampEscapeMapping", u"0", &timestampEscapeMapping) ||
      r.number(u"WPO", u"WireProtocolOptimizations", u"15", &wireProtocolOptimizations) ||
      r.number(u"WPM", u"WireProtocolMode", u"-1", &wireProtocolMode))
    return 1;
  // Modes 1 and 2 overrule bit 16 of WireProtocolOptimizations: mode 1 clears it, mode 2 sets it,
  // so the default 15 becomes 31. The default -1 leaves the bit as its own key gave it.
  if (wireProtocolMode > 0) wireProtocolOptimizations &= ~16;
  if (wireProtocolMode == 2) wireProtocolOptimizations |= 16;
  if (r.text(u"SRVR", u"ServerName", &serverNameKey, &serverNameSource) ||
      r.get(u"TNF", u"TNSNamesFile", nullptr) || parseTnsFiles(this, r.value) ||
      r.onUnless0(u"SLIM", u"StoreLongsInMemory", u"0", &storeLongsInMemory) ||
      r.number(u"CRC", u"CONNECTIONRETRYCOUNT", u"0", &connectionRetryCount))
    return 1;
  // The delay is read only when there are retries; with a count of 0 the field keeps its earlier
  // value.
  if (connectionRetryCount && r.number(u"CRD", u"CONNECTIONRETRYDELAY", u"3", &connectionRetryDelay)) return 1;
  if (r.onUnless0(u"PSQL", u"ParseSQL", u"1", &parseSql) ||
      r.number(u"CPO", u"CODEPAGEOVERRIDE", u"-999", &codePageOverride))
    return 1;
  if (codePageOverride != -999 && codePageOverride != 106 && codePageOverride != -1)
    return refuseValue(OR8_MSG_BAD_CODE_PAGE, r.value);
  bool domain = false;
  if (r.onUnless0(u"IDIC", u"IncludeDomainInCredentials", u"0", &domain)) return 1;
  d.includeDomainInCredentials = domain ? 1 : 0;
  if (r.get(u"GSSC", u"GSSClient", u"native")) return 1;
  if (relativeLibraryPath(r.value)) return refuseLibrary("GSSClient");
  if (relativeLibraryPath(tlsSettings.sslLibName)) return refuseLibrary("SSLLibName");
  if (relativeLibraryPath(tlsSettings.cryptoLibName)) return refuseLibrary("CryptoLibName");
  ramFree(d.gssClient);
  d.gssClient = nullptr;
  // A native client is shown by a null gssClient. Any other name is handed over, and clearing
  // r.value keeps the reader from freeing it.
  if (r.value && !startsNative(r.value)) {
    d.gssClient = r.value;
    r.value = nullptr;
  }
  if (r.number(u"AM", u"AuthenticationMethod", u"1", &d.authenticationMethod)) return 1;
  // Accepted are 1, 3, 4 and 5; 2 is refused. A value that is no number has already fallen back to
  // 1.
  if (d.authenticationMethod != 1 && (d.authenticationMethod < 3 || d.authenticationMethod > 5))
    return refuseValue(OR8_MSG_BAD_AUTH_METHOD, r.value);
  if (r.text(u"CCF", u"CredentialsCacheFile", &d.credentialsCacheFile, &ignored) ||
      r.number(u"KC", u"KerberosChecksum", u"-1", &d.kerberosChecksum, true))
    return 1;
  if (d.kerberosChecksum < -1 || d.kerberosChecksum > 2) {
    *addOdbcError(OR8_ERR_GENERAL, OR8_MSG_BAD_KERBEROS_CHECKSUM) << r.value;
    return 1;
  }
  uint32_t tracing = 0;
  if (r.number(u"KT", u"KerberosTracing", u"0", &tracing, true)) return 1;
  // Every bit of the unlock mask must be present, or tracing is off whatever else is set. With it,
  // the mask's bits are removed and bit 1 is forced on, so the mask alone gives 1.
  d.kerberosTracing =
      (tracing & OR8_KERBEROS_TRACE_UNLOCK) == OR8_KERBEROS_TRACE_UNLOCK ? ((tracing & ~OR8_KERBEROS_TRACE_UNLOCK) | 1) : 0;
  int32_t autoCommitSelect = 0;
  if (r.number(u"ACS", u"AutoCommitSelect", u"0", &autoCommitSelect, true)) return 1;
  autoCommitSelectOption = autoCommitSelect ? 32 : 0;
  if (r.text(u"IS", u"InitializationString", &initializationString, &ignored) ||
      r.number(u"TLC", u"TimeLiteralCompatibility", u"1", &timeLiteralCompatibility, true) ||
      r.number(u"FPP", u"FloatingPointParameters", u"0", &floatingPointParameters, true))
    return 1;
  return 0;
}
