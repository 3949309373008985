// The test driver module's own pieces: what the framework's entry points
// need from it and its control function.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baseexports.h"
#include "testdrv.h"
#include "zuappcp.h"

namespace {

void scriptFrom(const char* variable, char* out, size_t size) {
  const char* v = getenv(variable);
  snprintf(out, size, "%s", v ? v : "");
}

// A copy loaded by another program is scripted through its environment;
// the manager may keep the module loaded, so each environment starts anew.
void scriptFromEnvironment() {
  TestDriverTexts& t = testDriverControl.texts;
  memset(&t, 0, sizeof t);
  scriptFrom(TD_ENV_DRIVER_NAME, t.driverName, sizeof t.driverName);
  scriptFrom(TD_ENV_SERVER_NAME, t.serverName, sizeof t.serverName);
  scriptFrom(TD_ENV_CONNECT_TEXT, t.connectText, sizeof t.connectText);
  if (const char* v = getenv(TD_ENV_CONNECT_NATIVE)) t.connectNative = static_cast<int32_t>(strtol(v, nullptr, 10));
  testDriverCatalogFromEnvironment();
  testDriverColumnsFromEnvironment();
  testDriverRowsFromEnvironment();
}
}  // namespace

extern "C" {

ZU_EXPORT TestDriverControl* wdtestdrvControl(void) {
  // The module stays loaded between tests: its copies of the ODBC files
  // follow the files the test wrote.
  ucnvReadIniCopies();
  return &testDriverControl;
}

}  // extern "C"

// The framework's entry points (baseentry.cpp) with the test driver's
// classes, and its calls counted.
const BaseDriverModule baseDriverModule = {
    TD_DRIVER_NUMBER,
    [](BaseEnv* env) -> BaseConnection* { return new TestConnection(env); },
    [] {
      testDriverRecord(TD_ALLOC_ENV);
      scriptFromEnvironment();
    },
    [] { testDriverRecord(TD_FREE_ENV); },
    testDriverAllocConnection,
    testDriverFreeConnection,
    testDriverAllocStatement,
    testDriverFreeStatement,
    // The scripted call answers with any code the script holds.
    [](BaseConnection* c, SQLINTEGER attribute, SQLPOINTER value, SQLRETURN* rc) {
      if (attribute != TD_SCRIPTED_ATTRIBUTE) return false;
      if (value) *static_cast<SQLINTEGER*>(value) = 0;
      *rc = static_cast<TestConnection*>(c)->scriptedCall(SQL_API_SQLGETCONNECTATTR);
      return true;
    }};
