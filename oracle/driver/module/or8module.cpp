// What orawire23 adds to the framework's entry points: its connection class
// and driver number, and the release of a connection that XA still shares.
#include "baseexports.h"
#include "or8connection.h"
#include "or8setup.h"

namespace {
// The slot of this driver in the per-driver lock table.
const OdbcDriverNumber kDriverNumber = 14;
const uint32_t kShareUnit = 0x1000;

// A connection XA still shares loses one share; the last release deletes it.
SQLRETURN freeConnection(BaseConnection* c) {
  if (!c) return SQL_INVALID_HANDLE;
  if (c->workarounds & BASE_WA_XA_SHARES) {
    c->workarounds -= kShareUnit;
    return SQL_SUCCESS;
  }
  return baseFreeConnection(c);
}
}  // namespace

const BaseDriverModule baseDriverModule = {
    kDriverNumber, [](BaseEnv* env) -> BaseConnection* { return new Or8Connection(env); }, nullptr, nullptr,
    nullptr, freeConnection, nullptr, nullptr, nullptr};

extern "C" {

// The installer's entries.
ZU_EXPORT int ConfigDSN(void* window, unsigned short request, const char* driver, const char* attributes) {
  return commonConfigDSN(window, request, driver, attributes, 0, nullptr);
}

ZU_EXPORT int ConfigFileDSN(void* window, unsigned short request, const char* driver, const char* attributes,
                            const char* fileDsnPath) {
  return commonConfigDSN(window, request, driver, attributes, 1, fileDsnPath);
}

}  // extern "C"
