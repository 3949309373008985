// What drdawire23 adds to the framework's entry points: its connection
// class for SQLAllocHandle(SQL_HANDLE_DBC), its driver number, and the
// installer entries (through the setup glue) and the package entry.
#include "baseexports.h"
#include "db2connection.h"
#include "setupglue.h"
#include "zutypes.h"

namespace {
// The slot of this driver in the per-driver lock table.
const OdbcDriverNumber kDriverNumber = 5;
}  // namespace

const BaseDriverModule baseDriverModule = {
    kDriverNumber, [](BaseEnv* env) -> BaseConnection* { return new DB2Connection(env); }, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {
const unsigned char kModuleName[] = "drdawire23";
}  // namespace

extern "C" {

// The installer's entries: the setup glue runs the dialog of drdawire23r;
// every error goes to the installer's queue.
ZU_EXPORT int ConfigDSN(void* parentWindow, unsigned short request, const char* driver, const char* attributes) {
  return driverConfigDSN(parentWindow, request, driver, attributes, kModuleName, 0, nullptr);
}

ZU_EXPORT int ConfigFileDSN(void* parentWindow, unsigned short request, const char* driver, const char* attributes,
                            const char* fileName) {
  return driverConfigDSN(parentWindow, request, driver, attributes, kModuleName, 1, fileName);
}

// The package command (the bind tool and the setup dialog's Bind page).
ZU_EXPORT int createPackage(int argc, char** argv) { return db2CreatePackage(argc, argv); }

}  // extern "C"
