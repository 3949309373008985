// The connect flows (SQLConnectW, SQLDriverConnectW, SQLBrowseConnectW), the
// steps after a logon, disconnecting and the return to the allocated state,
// and the small connection entries SQLGetFunctions and SQLNativeSqlW.
#include <cstring>

#include "baseconn.h"
#include "baseerr.h"
#include "basestr.h"
#include "zucharconv.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

namespace {
inline const unsigned short* W(const char16_t* s) { return reinterpret_cast<const unsigned short*>(s); }
const SQLWCHAR kEmpty[] = {0};
const uint16_t kErrNullPointer = 66;

// Output lengths of 16-bit targets: the buffer's bytes stay within SQLINTEGER.
SQLINTEGER unitsToBytes(SQLINTEGER units) { return units > 0x3FFFFFFF ? 0x7FFFFFFE : units * 2; }

// A negative input length other than SQL_NTS, or a negative buffer size.
int refuseLengths(SQLINTEGER inLength, SQLINTEGER outMax) {
  if (baseCheckInLength(inLength)) return 1;
  if (outMax >= 0) return 0;
  addOdbcError(BASE_ERR_INVALID_LENGTH);
  return 1;
}

void reportLength(SQLSMALLINT* target, SQLINTEGER length) {
  if (target) *target = static_cast<SQLSMALLINT>(length > 32767 ? 32767 : length);
}

// A name the installer would refuse, and that would bring keys of its own
// into the texts built from it.
int refuseDataSourceName(const unsigned short* name, ZUSIZE_T n) {
  for (ZUSIZE_T i = 0; i < n; i++) {
    unsigned short u = name[i];
    if (u == ';' || u == '=' || u == '{' || u == '}') {
      addOdbcError(BASE_ERR_GENERAL)->appendText(W(u" Invalid data source name"));
      return 1;
    }
  }
  return 0;
}

unsigned short* unwrapped(const ZuSubStringW& v) {
  unsigned short* copy = static_cast<unsigned short*>(ramMalloc((v.length + 1) * sizeof(unsigned short)));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  copy[ZuValueParserW::valueText(v.data, v.length, copy)] = 0;
  return copy;
}

// A parser of connection-string text: ';' between pairs, no quoting
// characters, "_.()" allowed in keys, a repeated key kept once.
int initParser(ZuValueParserW& parser) {
  parser.setQuotingChars(0, 0, 0);
  return parser.setValidChars(W(u"_.()")) || parser.initialize() ? 1 : 0;
}

bool isUnitCi(unsigned short u, char upper) { return u == static_cast<unsigned short>(upper) || u == upper + 32; }

// WORKAROUNDS bit 11: the first key DB (outside quoted and braced values)
// becomes DATABASE; MYDB and the like stay.
int rewriteDbKey(ZuStringW& text) {
  const unsigned short* d = text.data;
  ZUSIZE_T n = text.length;
  for (ZUSIZE_T p = 0; p < n;) {
    while (p < n && (d[p] == ' ' || d[p] == ';')) p++;
    if (p + 2 < n && isUnitCi(d[p], 'D') && isUnitCi(d[p + 1], 'B') && d[p + 2] == '=')
      return text.changeChars(p, 2, W(u"DATABASE"), 8);
    while (p < n && d[p] != '=' && d[p] != ';') p++;
    if (p >= n || d[p] == ';') continue;
    p++;
    if (p < n && d[p] == '{') {
      for (p++; p < n; p++) {
        if (d[p] != '}') continue;
        if (p + 1 < n && d[p + 1] == '}') {
          p++;
          continue;
        }
        p++;
        break;
      }
    } else if (p < n && (d[p] == '\'' || d[p] == '"')) {
      unsigned short q = d[p];
      for (p++; p < n && d[p] != q; p++) {
      }
      if (p < n) p++;
    }
    while (p < n && d[p] != ';') p++;
  }
  return 0;
}

const uint32_t kNativeOrEmulated[][3] = {
    {SQL_CA1_POS_UPDATE, 0x1, 0x10000},     {SQL_CA1_POS_DELETE, 0x2, 0x20000},
    {SQL_CA1_POS_REFRESH, 0x4, 0x40000},    {SQL_CA1_POS_POSITION, 0x8, 0x80000},
    {SQL_CA1_BULK_ADD, 0x10, 0x100000},     {SQL_CA1_LOCK_NO_CHANGE, 0x20, 0x200000},
    {SQL_CA1_BOOKMARK, 0x40, 0x400000}};
const uint32_t kCopied = SQL_CA1_LOCK_EXCLUSIVE | SQL_CA1_LOCK_UNLOCK;

uint32_t cursorMask(uint32_t attributes1) {
  uint32_t mask = attributes1 & kCopied;
  for (const auto& m : kNativeOrEmulated) mask |= (attributes1 & m[0]) ? m[1] : m[2];
  return mask;
}

uint32_t forwardOnlyMask(uint32_t a, bool othersSet) {
  uint32_t mask = a & kCopied;
  mask |= (a & SQL_CA1_BULK_ADD) ? 0x10 : 0x100000;
  mask |= (a & SQL_CA1_BOOKMARK) ? 0x40 : (othersSet ? 0x400000 : 0);
  mask |= (a & SQL_CA1_LOCK_NO_CHANGE) ? 0x20 : 0x200000;
  return mask;
}

// An info text into out (empty for a number).
int infoText(BaseConnection* c, uint16_t type, ZuStringW* out) {
  void* value = nullptr;
  BaseInfoValType kind;
  unsigned int mustFree = 0;
  if (c->getInfo(type, &value, &kind, &mustFree)) return 1;
  const unsigned short* text = kind == BASE_INFO_TEXT && value ? static_cast<const unsigned short*>(value) : kEmpty;
  int rc = out->initialize(text);
  if (mustFree) ramFree(value);
  return rc;
}

bool hasErrorRecord(const BaseErrorList& list) {
  for (ZUSIZE_T i = 0; i < list.getCount(); i++)
    if (!list.errorAt(i)->isWarning()) return true;
  return false;
}

bool sameValue(const ZuSubStringW* a, const ZuSubStringW* b) {
  ZuStringW x, y;
  if (x.initialize(a->length + 1) || y.initialize(b->length + 1)) return false;
  x.length = ZuValueParserW::valueText(a->data, a->length, x.data);
  y.length = ZuValueParserW::valueText(b->data, b->length, y.data);
  return x.length == y.length && (!x.length || !memcmp(x.data, y.data, x.length * sizeof(unsigned short)));
}

bool namesEntry(const ZuSubStringW* key, const BrowseEntry& e) {
  return strEqualCi(key->data, key->length, e.longName) ||
         (e.shortName && *e.shortName && strEqualCi(key->data, key->length, e.shortName));
}

const unsigned short* entryKey(const BrowseEntry& e) {
  return e.shortName && *e.shortName ? e.shortName : e.longName;
}

ZuSubStringW* entryValue(ZuValueParserW* p, const BrowseEntry& e) {
  ZuSubStringW* v = p->getAttributeValue(e.longName);
  if (!v && e.shortName && *e.shortName) v = p->getAttributeValue(e.shortName);
  return v;
}

bool hasEntry(const ZuValueParserW* p, const BrowseEntry& e) {
  return p->isAttributeValue(e.longName) || (e.shortName && *e.shortName && p->isAttributeValue(e.shortName));
}

int addUnwrapped(ZuValueParserW* to, const unsigned short* key, ZUSIZE_T keyLength, const ZuSubStringW* value) {
  unsigned short* text = unwrapped(*value);
  if (!text) return 1;
  int rc = to->addAttribute(key, keyLength, text, strLen(text), nullptr, 0);
  memset(text, 0, strLen(text) * sizeof(unsigned short));
  ramFree(text);
  return rc ? 1 : 0;
}

void wipeText(ZuStringW& s) {
  if (s.data) memset(s.data, 0, s.length * sizeof(unsigned short));
  s.unInitialize();
}
}  // namespace

// ---- after a logon ----

int BaseConnection::finishConnect() {
  if (applySavedConnectOptions()) return 1;
  if (connectLogon()) return 1;
  return doPostConnectActivity();
}

int BaseConnection::doPostConnectActivity() {
  uint32_t n = 0;
  if (getInfoNumber(SQL_DEFAULT_TXN_ISOLATION, &n)) return 1;
  txnIsolation = static_cast<int32_t>(n);
  connectFlags |= BASE_CONNECTED;
  const bool nativePositioned = hasCap(capNativePosUpdate) || hasCap(capNativePosDelete);
  if (env && env->odbc2Behaviour) {
    defaultConcurrency = nativePositioned ? SQL_CONCUR_LOCK : SQL_CONCUR_VALUES;
  } else {
    defaultConcurrency = SQL_CONCUR_READ_ONLY;
    if (hasCap(capTextForm) && appUnicodeType == 1) appUnicodeType = 3;
  }
  ZuStringW name;
  if (infoText(this, SQL_DBMS_NAME, &name)) return 1;
  serverName.unInitialize();
#if WD_BASE_UTF16
  if (serverName.initialize(name.data, name.length)) return 1;
#else
  {
    ZUSIZE_T written = 0;
    if (serverName.initialize(static_cast<ZUSIZE_T>(name.length) * 3 + 1, zuCPUTF8)) return 1;
    uxUTF16ToUTF8(serverName.data, name.length * 3 + 1, name.data, static_cast<ZUSSIZE_T>(name.length), &written, 0);
    serverName.length = written;
    serverName.data[written] = 0;
  }
#endif
  if (applySavedConnectOptions()) return 1;

  uint32_t* masks = cursorCapabilities;
  memset(cursorCapabilities, 0, sizeof cursorCapabilities);
  static const struct {
    uint16_t attributes1, attributes2;
    int mask;
  } kCursorItems[] = {{SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2, BASE_CURSOR_DYNAMIC},
                      {SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2, BASE_CURSOR_STATIC},
                      {SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2, BASE_CURSOR_KEYSET}};
  for (const auto& item : kCursorItems) {
    uint32_t a1 = 0, a2 = 0;
    if (getInfoNumber(item.attributes1, &a1)) return 1;
    if (a1) masks[item.mask] = cursorMask(a1);
    if (getInfoNumber(item.attributes2, &a2)) return 1;
    if (a2 & (SQL_CA2_CRC_EXACT | SQL_CA2_CRC_APPROXIMATE)) masks[item.mask] |= 0x200;
    if (item.mask == BASE_CURSOR_STATIC && !a1 && hasCap(capStaticCursorEmulation)) masks[item.mask] = 0xff0000;
  }
  uint32_t forward = 0;
  if (getInfoNumber(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, &forward)) return 1;
  if (forward)
    masks[BASE_CURSOR_FORWARD] =
        forwardOnlyMask(forward, masks[BASE_CURSOR_STATIC] || masks[BASE_CURSOR_DYNAMIC] || masks[BASE_CURSOR_KEYSET]);
  ZuStringW answer;
  if (infoText(this, SQL_DATA_SOURCE_READ_ONLY, &answer)) return 1;
  if (answer.length == 1 && answer.data[0] == 'Y')
    for (uint32_t& m : cursorCapabilities) m &= 0x40ffff;
  answer.unInitialize();
  if (infoText(this, SQL_NEED_LONG_DATA_LEN, &answer)) return 1;
  if (answer.length == 1 && (answer.data[0] == 'Y' || answer.data[0] == 'y')) {
    needLongDataLen = true;
  } else if (answer.length == 1 && answer.data[0] == 'N') {
    needLongDataLen = false;
  } else {
    ZuError* e = addOdbcError(BASE_ERR_GENERAL);
    e->appendText(W(u" SQL_NEED_LONG_DATA_LEN returned "));
    e->appendText(answer.data ? answer.data : kEmpty);
    return 1;
  }
  return 0;
}

// ---- back to allocated ----

void BaseConnection::endBrowse() {
  if (!browseState) return;
  delete browseState->accumulated;
  delete browseState;
  browseState = nullptr;
}

int BaseConnection::resetToAllocated() { return resetState(false); }

int BaseConnection::resetState(bool keepServerName) {
  // Statements return to allocated with the statement object.
  if (dtcState == 2) dtcState = 0;
  // A lost connection goes back to allocated whatever its driver says.
  if (setToAllocatedState() && !isConnectionLost()) return 1;
  clearConnectionLost();
  connectFlags &= static_cast<uint8_t>(~BASE_CONNECTED);
  unloadTranslationLibrary();
  dataSourceName.unInitialize();
  dataSourceName8.unInitialize();
  userId.unInitialize();
  userId8.unInitialize();
  wipeText(password);
  if (!keepServerName) serverName.unInitialize();
  driverName.unInitialize();
  translationLibrary.unInitialize();
  tlsSettings.clear();
  connectFlags |= BASE_NEW_BROWSE;
  endBrowse();
  workarounds = 0;
  staticToKeyset = false;
  driverTextEncoding = BASE_TEXT_APP_CODE_PAGE;
  connectFlags &= static_cast<uint8_t>(~0x42);
  appCodePage = baseIniAppCodePage();
  appStringCodePage = 1014;
  appStringMaxBytes = 4;
  appStringMinBytes = 1;
  appStringUnitBytes = 2;
  delete characterConverter;
  characterConverter = nullptr;
  return 0;
}

SQLRETURN BaseConnection::failConnect() {
  resetState(true);
  return standardExit(SQL_ERROR);
}

// ---- ODBC entries ----

#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                                      SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
#else
SQLRETURN BaseConnection::wideConnect(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR* uid,
                                      SQLSMALLINT uidLength, const SQLWCHAR* pwd, SQLSMALLINT pwdLength) {
#endif
  if (standardEntrance(SQL_API_SQLCONNECT)) return standardExit(SQL_ERROR);
  // Every attempt, retry delay and logon exchange of this call fits in it.
  loginDeadlineMs = zuDeadlineAfter(effectiveLoginTimeout());
  if (baseCheckInLength(dsnLength) || baseCheckInLength(uidLength) || baseCheckInLength(pwdLength))
    return standardExit(SQL_ERROR);
  BaseInStringW dsnText(dsn ? dsn : kEmpty, dsn ? dsnLength : 0);
  BaseInStringW uidText(uid ? uid : kEmpty, uid ? uidLength : 0);
  BaseInStringW pwdText(pwd ? pwd : kEmpty, pwd ? pwdLength : 0);
  if (workarounds & BASE_WA_XA_SHARES) return standardExit(SQL_SUCCESS);
  if (refuseDataSourceName(dsnText.data, dsnText.length)) return failConnect();
  dataSourceName.unInitialize();
  if (validateDataSourceName(dsnText.length ? &dsnText : nullptr)) return failConnect();
  userId8.unInitialize();
  userId.unInitialize();
  wipeText(password);
  if (userId.initialize(uidText.data, uidText.length) || password.initialize(pwdText.data, pwdText.length))
    return failConnect();
  const bool wide = hasCap(capUnicodeCompile);
  if (wide ? initDriverValueParserW(nullptr, 0, nullptr, nullptr) : initDriverValueParser(nullptr, 0, nullptr, nullptr))
    return failConnect();
  ZuStringW text;
  if (text.initialize(W(u"DSN=")) || text.concat(dsnText.data, dsnText.length)) return failConnect();
  if (processConnectionString(text.data, static_cast<SQLLEN>(text.length), nullptr, 0)) return failConnect();
  if (wide ? connectInitW(nullptr) : connectInit(nullptr)) return failConnect();
  unsigned short* servers = nullptr;
  uint32_t retryCount = 0, retryDelay = 0;
  int balance = 0;
  if (processConnectionFailoverLoadBalancing(servers, retryCount, retryDelay, balance, nullptr)) return failConnect();
  int failed = failoverLoadBalance(servers, retryCount, retryDelay, balance, text.data,
                                   static_cast<SQLLEN>(text.length), nullptr, 0, nullptr, nullptr, nullptr);
  ramFree(servers);
  if (failed) return failConnect();
  return standardExit(SQL_SUCCESS);
}

#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLDriverConnectW(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
#else
SQLRETURN BaseConnection::wideDriverConnect(void* window, const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
#endif
  if (standardEntrance(SQL_API_SQLDRIVERCONNECT)) return standardExit(SQL_ERROR);
  // Every attempt, retry delay and logon exchange of this call fits in it.
  loginDeadlineMs = zuDeadlineAfter(effectiveLoginTimeout());
  if (refuseLengths(in ? inLength : 0, outMax)) return standardExit(SQL_ERROR);
  BaseInStringW inText(in ? in : kEmpty, in ? inLength : 0);
  SQLINTEGER written = 0;
  if (workarounds & BASE_WA_XA_SHARES) {
    ZUSIZE_T n = 0;
    if (out && outMax) {
      n = inText.length < static_cast<ZUSIZE_T>(outMax) ? inText.length : static_cast<ZUSIZE_T>(outMax - 1);
      memcpy(out, inText.data, n * sizeof(SQLWCHAR));
      out[n] = 0;
    }
    reportLength(outLength, static_cast<SQLINTEGER>(n));
    return standardExit(SQL_SUCCESS);
  }
  BaseOutString outText(out, unitsToBytes(outMax), &written, nullptr);
  ZuValueParserW parser(&inText, ';', nullptr, 1);
  if (initParser(parser)) return failConnect();
  dataSourceName.unInitialize();
  if (ZuSubStringW* dsnValue = parser.getAttributeValue(W(u"DSN"))) {
    unsigned short* name = unwrapped(*dsnValue);
    if (!name) return failConnect();
    ZuSubStringW view(name, strLen(name));
    int rc = refuseDataSourceName(view.data, view.length) || validateDataSourceName(&view);
    ramFree(name);
    if (rc) return failConnect();
  } else if (!parser.isAttributeValue(W(u"DRIVER"))) {
    if (validateDataSourceName(nullptr)) return failConnect();
  }
  // DRIVERCOMPATIBILITY=1 keeps the driver's hooks from prompting.
  unsigned short* compatibility = nullptr;
  if (getConnectionValue(&parser, W(u"DCOMP"), W(u"DRIVERCOMPATIBILITY"), W(u"0"), &compatibility, nullptr, 0))
    return failConnect();
  uint16_t dcomp = 0;
  int bad = compatibility && convert(compatibility, strLen(compatibility), &dcomp);
  ramFree(compatibility);
  if (bad) return failConnect();
  const uint16_t effective = dcomp == 1 ? 0 : completion;
  const bool wide = hasCap(capUnicodeCompile);
  ZuValueParser* parser8 = nullptr;
  unsigned char* parser8Text = nullptr;
  unsigned short* servers = nullptr;
  auto fail = [&]() {
    delete parser8;
    ramFree(parser8Text);
    ramFree(servers);
    return failConnect();
  };
  uint32_t cancelled = 0;
  if (!wide) {
    parser8 = convertValueParser(&parser, &parser8Text);
    if (!parser8) return fail();
  }
  if (wide ? initDriverValueParserW(window, effective, &cancelled, &parser)
           : initDriverValueParser(window, effective, &cancelled, parser8))
    return fail();
  if (!cancelled) {
    if (processConnectionString(inText.data, static_cast<SQLLEN>(inText.length), &parser, 1)) return fail();
    if (wide ? connectInitW(&parser) : connectInit(parser8)) return fail();
    uint32_t retryCount = 0, retryDelay = 0;
    int balance = 0;
    if (processConnectionFailoverLoadBalancing(servers, retryCount, retryDelay, balance, &parser)) return fail();
    if (!wide) updateAttributesUsed(parser8, &parser);
    BaseReportUnusedConnectionAttrs(&parser);
    if (failoverLoadBalance(servers, retryCount, retryDelay, balance, inText.data, static_cast<SQLLEN>(inText.length),
                            window, effective, &parser, &parser8, &parser8Text))
      return fail();
    ramFree(servers);
    servers = nullptr;
    if (!wide && updateValueParser(parser8, &parser)) return fail();
  }
  delete parser8;
  parser8 = nullptr;
  ramFree(parser8Text);
  parser8Text = nullptr;
  if (!(connectFlags & BASE_CONNECTED)) {
    // The dialog was cancelled.
    resetToAllocated();
    return standardExit(SQL_NO_DATA);
  }
  bool added = false;
  if (dataSourceName.length)
    added |= parser.addAttribute(W(u"DSN"), 3, dataSourceName.data, dataSourceName.length, nullptr, 0) != 0;
  if (driverFlags & BASE_EMPTY_UID_OUT)
    added |= parser.addAttribute(W(u"UID"), 3, kEmpty, 0, W(u"LOGONID"), 7) != 0;
  else if (userId.data)
    added |= parser.addAttribute(W(u"UID"), 3, userId.data, userId.length, W(u"LOGONID"), 7) != 0;
  if (password.data)
    added |= parser.addAttribute(W(u"PWD"), 3, password.data, password.length, W(u"PASSWORD"), 8) != 0;
  if ((workarounds2 & BASE_WA2_DEFAULT_DSN) && !parser.isAttributeValue(W(u"DSN")) && password.data)
    added |= parser.addAttribute(W(u"DSN"), 3, W(u"DEFAULT"), 7, nullptr, 0) != 0;
  ZuStringW built;
  if (added || parser.buildString(&built)) return failConnect();
  if ((workarounds & BASE_WA_DB_AS_DATABASE) && built.length > 2 && rewriteDbKey(built)) return failConnect();
  outText.setValueW(built.data, static_cast<uint32_t>(built.length));
  if (built.data) memset(built.data, 0, built.length * sizeof(unsigned short));
  reportLength(outLength, written);
  return standardExit(SQL_SUCCESS);
}

#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLBrowseConnectW(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLength) {
#else
SQLRETURN BaseConnection::wideBrowseConnect(const SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                                            SQLSMALLINT outMax, SQLSMALLINT* outLength) {
#endif
  if (standardEntrance(SQL_API_SQLBROWSECONNECT)) return standardExit(SQL_ERROR);
  // Every attempt, retry delay and logon exchange of this call fits in it.
  loginDeadlineMs = zuDeadlineAfter(effectiveLoginTimeout());
  if (refuseLengths(in ? inLength : 0, outMax)) return standardExit(SQL_ERROR);
  SQLINTEGER written = 0;
  BaseOutString outText(out, unitsToBytes(outMax), &written, nullptr);
  ZuStringW result;
  bool needData = false;
  if (browseRound(in ? in : kEmpty, in ? inLength : 0, &result, &needData)) {
    resetToAllocated();
    return standardExit(SQL_ERROR);
  }
  outText.setValueW(result.data ? result.data : kEmpty, static_cast<uint32_t>(result.length));
  reportLength(outLength, written);
  return standardExit(needData ? SQL_NEED_DATA : SQL_SUCCESS);
}

int BaseConnection::browseRound(const unsigned short* in, SQLSMALLINT inLength, ZuStringW* result, bool* needData) {
  const bool starting = (connectFlags & BASE_NEW_BROWSE) != 0;
  if (starting) {
    endBrowse();
    browseState = new BaseBrowseState;
    if (!browseState) return 1;
    static const ZuSubStringW kNothing(kEmpty, 0);
    browseState->accumulated = new ZuValueParserW(&kNothing, ';', nullptr, 1);
    if (!browseState->accumulated || initParser(*browseState->accumulated)) return 1;
  }
  ZuValueParserW* acc = browseState->accumulated;
  BaseInStringW inText(in, inLength);
  ZuValueParserW parser(&inText, ';', nullptr, 1);
  if (initParser(parser)) return 1;
  ZuSubStringW* dsnValue = parser.getAttributeValue(W(u"DSN"));
  if (starting || dsnValue) {
    dataSourceName.unInitialize();
    if (dsnValue) {
      unsigned short* name = unwrapped(*dsnValue);
      if (!name) return 1;
      ZuSubStringW view(name, strLen(name));
      int rc = refuseDataSourceName(view.data, view.length) || validateDataSourceName(&view);
      ramFree(name);
      if (rc) return 1;
    } else if (validateDataSourceName(nullptr)) {
      return 1;
    }
  }
  const uint16_t round = browseState->round;
  bool changed = false;
  if (round >= 1) {
    for (ZUSIZE_T i = 0; i < parser.getCount() && !changed; i++) {
      ZuSubStringW* key = parser.getAttributeKey(i);
      for (uint16_t k = 0; k < browseTableCount && !changed; k++) {
        const BrowseEntry& e = browseTable[k];
        if (e.round > round || !namesEntry(key, e)) continue;
        ZuSubStringW* before = entryValue(acc, e);
        ZuSubStringW* now = static_cast<ZuSubStringW*>(parser.attributes.getPtrDataAtIndex(i));
        if (before && now && !sameValue(before, now)) changed = true;
      }
    }
    if (changed) addOdbcWarning(BASE_ERR_BAD_KEY);
  }
  bool logonFailed = false;
  if (!changed) {
    const uint16_t next = static_cast<uint16_t>(round + 1);
    bool complete = true;
    for (uint16_t k = 0; k < browseTableCount; k++) {
      const BrowseEntry& e = browseTable[k];
      if (e.round == next && !e.optional && !hasEntry(&parser, e) && !hasEntry(acc, e)) complete = false;
    }
    ZuStringW saved;
    if (acc->buildString(&saved)) return 1;
    // Accumulate under the entries' names; other keys as they came.
    bool onlyDsnAndDrv = true;
    for (ZUSIZE_T i = 0; i < parser.getCount(); i++) {
      ZuSubStringW* key = parser.getAttributeKey(i);
      ZuSubStringW* value = static_cast<ZuSubStringW*>(parser.attributes.getPtrDataAtIndex(i));
      const bool dsn = strEqualCi(key->data, key->length, W(u"DSN"));
      const bool drv = strEqualCi(key->data, key->length, W(u"DRV"));
      const bool pwd = strEqualCi(key->data, key->length, W(u"PWD")) ||
                       strEqualCi(key->data, key->length, W(u"PASSWORD"));
      if (!dsn && !drv) onlyDsnAndDrv = false;
      const BrowseEntry* entry = nullptr;
      for (uint16_t k = 0; k < browseTableCount && !entry; k++)
        if (namesEntry(key, browseTable[k])) entry = &browseTable[k];
      if (entry) {
        if (entry->round > round) {
          const unsigned short* name = entryKey(*entry);
          if (addUnwrapped(acc, name, strLen(name), value)) return 1;
        }
      } else if (pwd) {
        if (browseAsksPassword && browsePasswordRound == next && addUnwrapped(acc, W(u"PWD"), 3, value)) return 1;
      } else if (!dsn && !drv) {
        if (addUnwrapped(acc, key->data, key->length, value)) return 1;
      }
    }
    if (acc->resetUnused()) return 1;
    userId.unInitialize();
    userId8.unInitialize();
    wipeText(password);
    if (processConnectionString(in, inLength, acc, 1)) return 1;
    if (complete && !(starting && onlyDsnAndDrv)) {
      browseState->round = next;
      int rc;
      if (hasCap(capUnicodeCompile)) {
        rc = processBrowseW(acc);
      } else {
        unsigned char* text8 = nullptr;
        ZuValueParser* copy = convertValueParser(acc, &text8);
        rc = copy ? processBrowse(copy) : 1;
        delete copy;
        ramFree(text8);
      }
      if (rc) return 1;
      if (hasErrorRecord(errorList)) {
        // A logon that failed asks again: its errors are warnings now.
        browseState->round = round;
        for (ZUSIZE_T i = 0; i < errorList.getCount(); i++) errorList.errorAt(i)->flags |= ZuError::Warning;
        ZuValueParserW* back = new ZuValueParserW(&saved, ';', nullptr, 1);
        if (!back || initParser(*back)) {
          delete back;
          return 1;
        }
        delete acc;
        acc = browseState->accumulated = back;
        logonFailed = true;
      }
    }
    wipeText(saved);
  }
  // The keys of the next round still missing.
  const uint16_t listed = static_cast<uint16_t>(browseState->round + 1);
  result->length = 0;
  if (result->ensure(64)) return 1;
  for (uint16_t k = 0; k < browseTableCount; k++) {
    const BrowseEntry& e = browseTable[k];
    if (e.round != listed || hasEntry(acc, e)) continue;
    int rc = 0;
    if (e.optional) rc |= result->concat(static_cast<unsigned short>('*'));
    if (e.shortName && *e.shortName) rc |= result->concat(e.shortName, strLen(e.shortName)) | result->concat(static_cast<unsigned short>(':'));
    rc |= result->concat(e.longName, strLen(e.longName)) | result->concat(static_cast<unsigned short>('='));
    ZuStringW modified;
    if (modifyBrowse(e.shortName, &modified)) return 1;
    if (modified.length)
      rc |= result->concat(modified.data, modified.length);
    else if (e.kind == BrowseEntry::Choice)
      rc |= result->concat(static_cast<unsigned short>('{')) | result->concat(e.choices, strLen(e.choices)) | result->concat(static_cast<unsigned short>('}'));
    else
      rc |= result->concat(static_cast<unsigned short>('?'));
    rc |= result->concat(static_cast<unsigned short>(';'));
    if (rc) return 1;
  }
  if (browseAsksPassword && browsePasswordRound == listed && !acc->isAttributeValue(W(u"PWD")) &&
      !acc->isAttributeValue(W(u"PASSWORD"))) {
    if (!browsePasswordRequired && result->concat(static_cast<unsigned short>('*'))) return 1;
    if (result->concat(W(u"PWD:Password=?;"), 15)) return 1;
  }
  connectFlags &= static_cast<uint8_t>(~BASE_NEW_BROWSE);
  if (result->length || logonFailed || changed) {
    *needData = true;
    if (result->data) result->data[result->length] = 0;
    return 0;
  }
  if (buildConnectString(result, acc)) return 1;
  connectFlags |= BASE_CONNECTED | BASE_NEW_BROWSE;
  endBrowse();
  return 0;
}

SQLRETURN BaseConnection::SQLDisconnect() {
  if (workarounds & BASE_WA_XA_SHARES) return SQL_SUCCESS;
  if (standardEntrance(SQL_API_SQLDISCONNECT)) return standardExit(SQL_ERROR);
  if (lostEntry) {
    // Nothing is left to end on the server: the driver only frees its
    // state (without network I/O), and what it posts does not count.
    connectFlags &= static_cast<uint8_t>(~BASE_TXN_OPEN);
    resetToAllocated();
    errorList.clear();
    return standardExit(SQL_SUCCESS);
  }
  if ((connectFlags & BASE_TXN_OPEN) || dtcState == 2) {
    SQLINTEGER dead = 0;
    if (getConnectOption(SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr)) return standardExit(SQL_ERROR);
    if (dead == SQL_CD_FALSE) {
      addOdbcError(BASE_ERR_TXN_STATE);
      return standardExit(SQL_ERROR);
    }
  }
  return standardExit(resetToAllocated() ? SQL_ERROR : SQL_SUCCESS);
}

SQLRETURN BaseConnection::SQLGetFunctions(SQLUSMALLINT id, SQLUSMALLINT* supported) {
  if (standardEntrance(SQL_API_SQLGETFUNCTIONS)) return standardExit(SQL_ERROR);
  if (!supported) return standardExit(SQL_SUCCESS);
  auto one = [this](uint16_t function, uint16_t* answer) {
    *answer = 0;
    if (function == SQL_API_SQLEXTENDEDFETCH && (workarounds & BASE_WA_NO_EXTENDED_FETCH)) return 0;
    if (function == SQL_API_SQLSETDESCFIELD && (workarounds & BASE_WA_NO_SET_DESC_FIELD)) return 0;
    if (isFunctionSupported(function, answer)) return 1;
    *answer = *answer ? SQL_TRUE : SQL_FALSE;
    return 0;
  };
  if (id == SQL_API_ALL_FUNCTIONS) {
    for (uint16_t f = 0; f < 100; f++)
      if (one(f, &supported[f])) return standardExit(SQL_ERROR);
  } else if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof(SQLUSMALLINT));
    for (uint16_t f = 0; f < SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * 16; f++) {
      uint16_t answer = 0;
      if (one(f, &answer)) return standardExit(SQL_ERROR);
      if (answer) supported[f / 16] = static_cast<SQLUSMALLINT>(supported[f / 16] | (1u << (f % 16)));
    }
  } else if (one(id, supported)) {
    return standardExit(SQL_ERROR);
  }
  return standardExit(SQL_SUCCESS);
}

// The text as the driver would send it: its escapes expanded.
#if WD_BASE_UTF16
SQLRETURN BaseConnection::SQLNativeSqlW(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                        SQLINTEGER* outLength) {
#else
SQLRETURN BaseConnection::wideNativeSql(const SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out, SQLINTEGER outMax,
                                        SQLINTEGER* outLength) {
#endif
  if (standardEntrance(SQL_API_SQLNATIVESQL)) return standardExit(SQL_ERROR);
  if (!in) {
    addOdbcError(kErrNullPointer);
    return standardExit(SQL_ERROR);
  }
  if (refuseLengths(inLength, outMax)) return standardExit(SQL_ERROR);
  BaseInStringW inText(in, inLength);
  uint16_t markers = 0;
  unsigned int returnValue = 0, callKind = 0;
  if (expandEscapesW(&inText, 1, &markers, &returnValue, 0, &callKind)) return standardExit(SQL_ERROR);
  BaseOutString outText(out, unitsToBytes(outMax), outLength, nullptr);
  outText.setValueW(inText.data ? inText.data : kEmpty, static_cast<uint32_t>(inText.length));
  return standardExit(SQL_SUCCESS);
}
