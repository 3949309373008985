#include "testdrv.h"

#include <cstdio>
#include <cstring>

#include "baseerr.h"

TestDriverControl testDriverControl = {{0, 0, 0, 0, 0, -1, 0}, BASE_THREAD_PER_CONNECTION, {}, {}};

void testDriverRecord(TestDriverCall call) { __atomic_add_fetch(&testDriverControl.calls[call], 1, __ATOMIC_RELAXED); }

void testDriverReset() {
  testDriverControl.script = TestDriverScript{0, 0, 0, 0, 0, -1, 0};
  testDriverControl.threadingModel = BASE_THREAD_PER_CONNECTION;
  memset(testDriverControl.calls, 0, sizeof testDriverControl.calls);
  memset(&testDriverControl.texts, 0, sizeof testDriverControl.texts);
}

namespace {
// The scripted text of a resource, or null.
const char* scriptedResource(uint16_t id) {
  const char* t = nullptr;
  if (id == BASE_RES_DRIVER_NAME) t = testDriverControl.texts.driverName;
  if (id == BASE_RES_DRIVER_NAME_ALT) t = testDriverControl.texts.driverNameAlt;
  return t && *t ? t : nullptr;
}

ZUSIZE_T wideLength(const SQLWCHAR* text, SQLSMALLINT length) {
  if (!text) return 0;
  if (length >= 0) return static_cast<ZUSIZE_T>(length);
  ZUSIZE_T n = 0;
  while (text[n]) n++;
  return n;
}
}  // namespace

TestConnection::TestConnection(BaseEnv* owner) : BaseConnection(owner) {
  threadingModel = testDriverControl.threadingModel;
  driverTextEncoding = BASE_TEXT_UTF8;
}

SQLRETURN TestConnection::SQLConnectW(const SQLWCHAR* dsn, SQLSMALLINT dsnLength, const SQLWCHAR*, SQLSMALLINT,
                                      const SQLWCHAR*, SQLSMALLINT) {
  if (standardEntrance(SQL_API_SQLCONNECT)) return standardExit(SQL_ERROR);
  testDriverRecord(TD_CONNECT);
  dataSourceName.unInitialize();
  if (ZUSIZE_T n = wideLength(dsn, dsnLength)) dataSourceName.initialize(dsn, n);
  const TestDriverTexts& t = testDriverControl.texts;
  if (t.connectNative) {
    ZUSIZE_T n = strlen(t.serverName);
    if (n) serverName.initialize(reinterpret_cast<const unsigned char*>(t.serverName), n, zuCPUTF8);
    uint16_t odbcError = t.connectOdbcError ? t.connectOdbcError : static_cast<uint16_t>(BASE_ERR_GENERAL);
    addNativeError(odbcError, t.connectNative,
                   reinterpret_cast<const unsigned char*>(t.connectText), zuCPUTF8);
    return standardExit(SQL_ERROR);
  }
  connectFlags |= BASE_CONNECTED;
  return standardExit(SQL_SUCCESS);
}

SQLRETURN TestConnection::SQLDisconnect() {
  if (standardEntrance(SQL_API_SQLDISCONNECT)) return standardExit(SQL_ERROR);
  testDriverRecord(TD_DISCONNECT);
  connectFlags &= static_cast<uint8_t>(~BASE_CONNECTED);
  return standardExit(SQL_SUCCESS);
}

SQLRETURN TestConnection::SQLGetConnectAttrW(SQLINTEGER, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  if (standardEntrance(SQL_API_SQLGETCONNECTATTR)) return standardExit(SQL_ERROR);
  testDriverRecord(TD_SCRIPTED);
  const TestDriverScript s = *script;
  for (int32_t i = 0; i < s.warnings; i++) addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  for (int32_t i = 0; i < s.errors; i++) addOdbcError(BASE_ERR_GENERAL);
  if (s.modelDuringWork >= 0) threadingModel = s.modelDuringWork;
  if (s.disableLocking) disableLocking();
  if (onWork) onWork();
  if (value) *static_cast<SQLINTEGER*>(value) = 0;
  return standardExit(static_cast<SQLRETURN>(s.rc));
}

int TestConnection::allocStatement(BaseStatement**) {
  addOdbcError(BASE_ERR_GENERAL);
  return 1;
}

int TestConnection::getDllName(unsigned short* out) {
  static const char kName[] = "wdtestdrv.so";
  for (size_t i = 0; i < sizeof kName; i++) out[i] = static_cast<unsigned char>(kName[i]);
  return 0;
}

void TestConnection::getDriverResourceStr(uint16_t id, unsigned char* out) {
  if (!resource8) {
    if (const char* t = scriptedResource(id)) {
      snprintf(reinterpret_cast<char*>(out), BASE_RESOURCE_BYTES, "%s", t);
      return;
    }
    return BaseConnection::getDriverResourceStr(id, out);
  }
  // UTF-16 texts in 8-bit form end with a zero unit.
  size_t n = 0;
  while (n + 1 < BASE_RESOURCE_BYTES && (resource8[n] || resource8[n + 1])) n++;
  memcpy(out, resource8, n + 1);
  out[n + 1] = 0;
}

void TestConnection::getDriverResourceStrW(uint16_t id, unsigned short* out) {
  if (!resourceW) return BaseConnection::getDriverResourceStrW(id, out);
  size_t n = 0;
  while (n + 1 < BASE_RESOURCE_BYTES / 2 && resourceW[n]) n++;
  memcpy(out, resourceW, n * 2);
  out[n] = 0;
}

int TestConnection::driverStandardEntrance() {
  testDriverRecord(TD_ENTRY_HOOK);
  if (onEntrance) onEntrance();
  if (script->entryResult) {
    addError(TD_MSG_REFUSED);
    return script->entryResult;
  }
  return 0;
}

int TestConnection::driverStandardExit() {
  testDriverRecord(TD_EXIT_HOOK);
  return script->exitResult;
}

SQLRETURN testDriverAllocConnection(BaseEnv* env, BaseConnection** out) {
  if (!env || !out) return SQL_INVALID_HANDLE;
  *out = nullptr;
  env->standardEntrance(SQL_API_SQLALLOCHANDLE);
  testDriverRecord(TD_ALLOC_DBC);
  TestConnection* c = new TestConnection(env);
  if (!c) return env->standardExit(SQL_ERROR);
  if (c->initialize()) {
    delete c;
    return env->standardExit(SQL_ERROR);
  }
  *out = c;
  return env->standardExit(SQL_SUCCESS);
}

SQLRETURN testDriverFreeConnection(BaseConnection* connection) {
  if (!connection) return SQL_INVALID_HANDLE;
  testDriverRecord(TD_FREE_DBC);
  delete connection;
  return SQL_SUCCESS;
}
