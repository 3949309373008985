#include "baseconn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baseerr.h"
#include "baseescape.h"
#include "baseexports.h"
#include "baselock.h"
#include "basetrace.h"
#include "zuappcp.h"
#include "zucharconv.h"
#include "zuconvcache.h"
#include "zuconvert.h"
#include "zumemory.h"
#include "zustrcopy.h"

namespace {
const unsigned short kEmptyList[] = {0};
const char kNotOverridden[] = " Driver failed to override getDriverResourceStr";
const unsigned kResourceUnits = BASE_RESOURCE_BYTES / 2;

int failGeneral() {
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

// A lone high surrogate left at the end of a cut text is dropped.
void terminateUnits(unsigned short* out, ZUSIZE_T n) {
  if (n > kResourceUnits - 1) n = kResourceUnits - 1;
  if (n && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF) n--;
  out[n] = 0;
}
}  // namespace

void* BaseConnection::operator new(size_t size) noexcept {
  void* block = ramCalloc(1, size);
  if (!block) ramAddMemoryError();
  return block;
}

void BaseConnection::operator delete(void* block) noexcept { ramFree(block); }

BaseConnection::BaseConnection(BaseEnv* owner) : env(owner), errorList(this) {
  if (env) env->addConnection(this);
  connectFlags = static_cast<uint8_t>((connectFlags | BASE_NEW_BROWSE) & ~0x02);
  capabilities = capSkipLiteralCheck;
  appCodePage = baseIniAppCodePage();
  SetTraceOption();
  savedAttributes.flags |= ZuArray::OwnsElements;
}

BaseConnection::~BaseConnection() {
  endBrowse();
  unloadTranslationDll();
  delete characterConverter;
  tlsSettings.clear();
  if (password.data) memset(password.data, 0, password.length * sizeof(unsigned short));
  if (env) env->delConnection(this);
}

void BaseConnection::setCap(BaseCapability bit, bool on) {
  if (bit == capUnicodeCompile) {
    driverFlags = static_cast<uint8_t>(on ? driverFlags | BASE_CAP_UNICODE_COMPILE
                                          : driverFlags & ~BASE_CAP_UNICODE_COMPILE);
    return;
  }
  capabilities = on ? capabilities | bit : capabilities & ~static_cast<uint64_t>(bit);
}

int32_t baseIniAppCodePage() {
  char text[64];
  static const char kUnset[] = "-999";
  ucnvGetProfileString("ODBC", "IANAAppCodePage", kUnset, text, 32);
  if (!strcmp(text, kUnset)) ucnvGetProfileStringInst("ODBC", "IANAAppCodePage", kUnset, text, 64);
  char* end = nullptr;
  long cp = strtol(text, &end, 10);
  if (!strcmp(text, kUnset) || end == text || *end || cp <= 0 || cp > 0x7FFFFFFF) return 4;
  return static_cast<int32_t>(cp);
}

// ---- 8-bit forms of the logon values ----

namespace {
// The application's code page, else a plain narrowing copy.
int narrowCopy(const ZuStringW& from, int32_t codePage, ZuString& to) {
  to.unInitialize();
  size_t room = static_cast<size_t>(from.length) * 4 + 1;
  if (to.initialize(room)) return 1;
  ZUSIZE_T written = 0, consumed = 0;
  bool done = false;
  if (UConverter* cnv = zuOpenCodePageConverter(codePage, 0, nullptr)) {
    done = uxUCS2ToAnsi(to.data, room - 1, from.data, from.length, &written, &consumed, cnv, 0) == ZU_CONV_OK;
    zuCloseConverter(cnv, nullptr);
  }
  if (!done) {
    for (ZUSIZE_T i = 0; i < from.length; i++) to.data[i] = static_cast<unsigned char>(from.data[i]);
    written = from.length;
  }
  to.length = written;
  to.data[written] = 0;
  return 0;
}
}  // namespace

const unsigned char* BaseConnection::getDataSource() {
  static const unsigned char kDefault[] = "Default";
  if (!dataSourceName.length) return kDefault;
  if (!dataSourceName8.data && narrowCopy(dataSourceName, appCodePage, dataSourceName8)) return kDefault;
  return dataSourceName8.data;
}

const unsigned char* BaseConnection::getUserID() {
  if (!userId.data) return nullptr;
  if (!userId8.data && narrowCopy(userId, appCodePage, userId8)) return nullptr;
  return userId8.data;
}

int BaseConnection::setUserID(const unsigned char* text, ZUSIZE_T length) {
  userId.unInitialize();
  userId8.unInitialize();
  if (!text) return 0;
  if (userId8.initialize(text, length)) return 1;
  return userId.initialize(text, length, appCodePage) ? 1 : 0;
}

int BaseConnection::setUserID(const unsigned char* text) {
  return setUserID(text, text ? strlen(reinterpret_cast<const char*>(text)) : 0);
}

// ---- entry discipline ----

ZuCriticalSection* BaseConnection::modelLock() {
  switch (threadingModel) {
    case BASE_THREAD_PER_CONNECTION:
      return &connectionLock;
    case BASE_THREAD_PER_DRIVER:
      return env ? baseDriverLock(env->driverNumber) : nullptr;
    default:
      return nullptr;
  }
}

#if WD_BASE_UTF16
int BaseConnection::standardEntrance(uint16_t id) {
#else
int BaseConnection::standardEntrance(uint16_t id, unsigned int outer) {
  // Only the thread inside the open entry nests (its list is current);
  // another thread's call waits for the lock as usual.
  if (!outer && ZuErrorKeeper::getErrorList() == &errorList && outerEntry) return 0;
#endif
  // Written only when something was taken: THREADSAFE calls may run side by side.
  if (ZuCriticalSection* taken = baseTakeLock(modelLock())) entryLock = taken;
  if (threadingModel == BASE_THREADSAFE) {
    callLock.lock();
    callDepth++;
  }
  errorList.clear();
  ZuErrorKeeper::setErrorList(&errorList);
  functionId = id;
  errorList.functionId = id;
#if !WD_BASE_UTF16
  // Before the hooks: what they call nests in this entry.
  outerEntry = outer;
#endif
  lostEntry = isConnectionLost() && (connectFlags & BASE_CONNECTED);
  if (lostEntry) return refuseWhenLost(id);
  if (driverStandardEntrance()) return 1;
  if (dtcState == 1 || dtcState == 2) {
    if (dtcStandardEntrance()) return 1;
    dtcEntered = true;
  }
  return 0;
}

#if WD_BASE_UTF16
SQLRETURN BaseConnection::standardExit(SQLRETURN rc) {
#else
SQLRETURN BaseConnection::standardExit(SQLRETURN rc, unsigned int outer) {
  if (!outer && ZuErrorKeeper::getErrorList() == &errorList && outerEntry) return rc;
  outerEntry = 0;
#endif
  if (rc == SQL_SUCCESS && errorList.isWarningOnly() && !errorList.isMemoryPending()) rc = SQL_SUCCESS_WITH_INFO;
  ZuErrorKeeper::giveUpErrorList();
  if (errorList.getCount() > 1) errorList.sortErrors();
  // Read before the locks go: the next call may set it.
  const bool lost = lostEntry;
  lostEntry = false;
  // What the entrance took, whatever the model has become since.
  if (entryLock) baseReleaseLock(entryLock);
  // Only this thread's hold: the try succeeds on a lock we own already.
  if (callDepth.load() && callLock.try_lock()) {
    callDepth--;
    callLock.unlock();
    callLock.unlock();
  }
  if (!lost && driverStandardExit()) return SQL_ERROR;
  // Only what an entrance (or an enlisting set) took.
  if (dtcEntered) {
    dtcEntered = false;
    if (dtcStandardExit()) return SQL_ERROR;
  }
  return rc;
}

// SQLDisconnect and the query of SQL_ATTR_CONNECTION_DEAD run (without the
// driver's entrance hooks); every other entry posts 08S01 at once.
int BaseConnection::refuseWhenLost(uint16_t id) {
  if (id == SQL_API_SQLDISCONNECT || id == SQL_API_SQLGETCONNECTATTR) return 0;
  addOdbcError(BASE_ERR_LINK_FAILURE);
  return 1;
}

uint32_t BaseConnection::effectiveLoginTimeout() const {
  if (!(connectFlags & BASE_CONNECTED) && hasCap(capLoginTimeout))
    for (ZUSIZE_T i = 0; i < savedAttributes.getCount(); i++) {
      const BaseBufferedAttr* a = static_cast<const BaseBufferedAttr*>(savedAttributes.at(i));
      if (a->attribute == SQL_ATTR_LOGIN_TIMEOUT) return static_cast<uint16_t>(a->value);
    }
  return loginTimeout;
}

void BaseConnection::disableLocking() {
  zuDisableStaticCriticalSections();
  // Disabled rather than destroyed: threads of other connections may be
  // waiting on a per-driver lock; each still gets it and gives it back.
  baseDisableLock(modelLock());
  if (entryLock) baseReleaseLock(entryLock);
}

// ---- resource texts ----

void BaseConnection::baseGetDriverResourceStr(uint16_t id, unsigned short* out) {
  if (!out) return;
  if (driverFlags & BASE_CAP_UNICODE_COMPILE) {
    out[0] = 0;
    getDriverResourceStrW(id, out);
    ZUSIZE_T n = 0;
    while (n < kResourceUnits - 1 && out[n]) n++;
    terminateUnits(out, n);
    return;
  }
  // Room for a NUL after whatever the hook writes, and for the whole text
  // converted, so that only the final copy cuts it.
  unsigned char text[BASE_RESOURCE_BYTES + 2] = {};
  getDriverResourceStr(id, text);
  const ZUSIZE_T room = BASE_RESOURCE_BYTES + 1;
  unsigned short wide[room];
  ZUSIZE_T written = 0;
  ZUSIZE_T length = static_cast<ZUSIZE_T>(strnlen(reinterpret_cast<char*>(text), BASE_RESOURCE_BYTES));
  ZuConvertReturn rc = ZU_CONV_OK;
  if (driverTextEncoding == BASE_TEXT_UTF16) {
    const unsigned short* units = reinterpret_cast<const unsigned short*>(text);
    while (written < kResourceUnits && units[written]) {
      wide[written] = units[written];
      written++;
    }
  } else if (driverTextEncoding == BASE_TEXT_UTF8) {
    rc = uxUTF8ToUTF16(wide, room, text, static_cast<ZUSSIZE_T>(length), &written, 0);
  } else if (UConverter* cnv = zuOpenCodePageConverter(appCodePage, 0, nullptr)) {
    ZUSIZE_T consumed = 0;
    rc = uxAnsiToUCS2(wide, room, text, length, &written, &consumed, cnv, 0);
    zuCloseConverter(cnv, nullptr);
  }
  // A text that does not convert reads as empty.
  if (rc != ZU_CONV_OK && rc != ZU_CONV_TRUNCATED) written = 0;
  if (written > room) written = room;
  if (written > kResourceUnits - 1) written = kResourceUnits - 1;
  memcpy(out, wide, written * sizeof(unsigned short));
  terminateUnits(out, written);
}

void BaseConnection::getDriverResourceStr(uint16_t id, unsigned char* out) {
  snprintf(reinterpret_cast<char*>(out), BASE_RESOURCE_BYTES, "%u%s", static_cast<unsigned>(id), kNotOverridden);
}

void BaseConnection::getDriverResourceStrW(uint16_t id, unsigned short* out) {
  char text[64];
  int n = snprintf(text, sizeof text, "%u%s", static_cast<unsigned>(id), kNotOverridden);
  for (int i = 0; i <= n; i++) out[i] = static_cast<unsigned char>(text[i]);
}

// ---- hook defaults ----

int BaseConnection::connectInit(ZuValueParser*) { return failGeneral(); }
int BaseConnection::connectInitW(ZuValueParserW*) { return failGeneral(); }
int BaseConnection::connectLogonDialogStart(void*, uint16_t, ZuValueParser*) { return failGeneral(); }
int BaseConnection::connectLogonDialogStartW(void*, uint16_t, ZuValueParserW*) { return failGeneral(); }
int BaseConnection::expandEscapesW(BaseInStringW* sql, unsigned int nativeSql, uint16_t* markerCount,
                                   unsigned int* returnValueFlag, SQLLEN, unsigned int* callKind) {
  return baseExpandEscapesW(this, sql, nativeSql, markerCount, returnValueFlag, callKind);
}
int BaseConnection::processOuterJoinEscape(ZuScannerW& scanner, ZuTokenW& joinToken, ZuReplaceStringW* out,
                                           ZUSIZE_T* length, BaseOuterJoinTypes style, BaseJoinTypes join,
                                           const unsigned short* leftText, uint16_t leftLength) {
  return baseRewriteOuterJoin(this, scanner, joinToken, out, length, style, join, leftText, leftLength);
}
int BaseConnection::expandNativeEscapeW(ZuReplaceStringW*, ZUSIZE_T, EscapeType, EscapeFunctionType) {
  return failGeneral();
}
int BaseConnection::expandNativeEscape(ZuReplaceString*, ZUSIZE_T, EscapeType, EscapeFunctionType) {
  return failGeneral();
}
int BaseConnection::startTransaction() { return 0; }
int BaseConnection::endTransaction(uint16_t) { return failGeneral(); }
int BaseConnection::getAskedForInfo(uint16_t, void**, BaseInfoValType*) { return failGeneral(); }

int BaseConnection::connectAttrCanBeSetNow(unsigned int connected, SQLINTEGER attribute) {
  switch (attribute) {
    case SQL_ATTR_PACKET_SIZE:
    case SQL_ATTR_LOGIN_TIMEOUT:
      return !connected;
    case 1061:
    case 1062:
      return 1;
    default:
      return connected != 0;
  }
}

int BaseConnection::isBinaryCTypeHandled(int16_t) { return 0; }

// What the module exports; a driver that leaves some out says so itself.
int BaseConnection::isFunctionSupported(uint16_t functionId, uint16_t* supported) {
  if (supported) *supported = baseExportsFunction(functionId) ? 1 : 0;
  return 0;
}

int BaseConnection::initialize() { return 0; }
int BaseConnection::modifyBrowse(const unsigned short*, ZuStringW*) { return 0; }

int BaseConnection::processBrowseW(ZuValueParserW* accumulated) {
  if (connectInitW(accumulated)) return 1;
  connectLogon();  // what it posts decides the round
  return 0;
}

int BaseConnection::processBrowse(ZuValueParser* accumulated) {
  if (connectInit(accumulated)) return 1;
  connectLogon();
  return 0;
}

int BaseConnection::initDriverValueParserW(void*, uint16_t, uint32_t* cancelled, ZuValueParserW*) {
  if (cancelled) *cancelled = 0;
  return 0;
}

int BaseConnection::initDriverValueParser(void*, uint16_t, uint32_t* cancelled, ZuValueParser*) {
  if (cancelled) *cancelled = 0;
  return 0;
}

int BaseConnection::getDriverValueParserW(ZuValueParserW** out) {
  if (out) *out = nullptr;
  return 0;
}

int BaseConnection::getDriverValueParser(ZuValueParser** out) {
  if (out) *out = nullptr;
  return 0;
}

int BaseConnection::getXaStr(char** first, char** second) {
  if (first) *first = nullptr;
  if (second) *second = nullptr;
  return 0;
}

int BaseConnection::driverStandardEntrance() { return 0; }
int BaseConnection::driverStandardExit() { return 0; }

int BaseConnection::enlistInXa() {
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

int BaseConnection::unEnlistInXa() {
  addOdbcError(BASE_ERR_INVALID_ATTRIBUTE);
  return 1;
}

const unsigned short* BaseConnection::getFailoverAttributes() { return kEmptyList; }
const unsigned short* BaseConnection::getFailoverShortAttributes() { return kEmptyList; }
const unsigned short* BaseConnection::getFailoverDefaultValues() { return kEmptyList; }

ZuDataSink* BaseConnection::getDriverSink(ZuDataSinkType) {
  addOdbcError(BASE_ERR_GENERAL);
  return nullptr;
}

ZuDataSource* BaseConnection::getDriverSource(ZuDataSourceType) {
  addOdbcError(BASE_ERR_GENERAL);
  return nullptr;
}

int BaseConnection::setConnectParams(unsigned char* p1, unsigned char* p2, unsigned char* p3, unsigned char* p4,
                                     unsigned char* p5, unsigned char* p6, unsigned char* p7) {
  // Ours from the call on: a driver that keeps none of them frees them all,
  // wiped first, since one is a password.
  for (unsigned char* p : {p1, p2, p3, p4, p5, p6, p7}) {
    if (p) memset(p, 0, strlen(reinterpret_cast<char*>(p)));
    free(p);
  }
  return 0;
}
