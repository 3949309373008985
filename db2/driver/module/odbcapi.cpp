// What drdawire23 adds to the framework's entry points: its connection
// class for SQLAllocHandle(SQL_HANDLE_DBC), its driver number, and the
// installer and package entries that come with the setup library and the
// package unit (until then they refuse).
#include <cstdio>

#include "baseexports.h"
#include "db2connection.h"
#include "zutypes.h"

namespace {
// The slot of this driver in the per-driver lock table.
const OdbcDriverNumber kDriverNumber = 5;
}  // namespace

const BaseDriverModule baseDriverModule = {
    kDriverNumber, [](BaseEnv* env) -> BaseConnection* { return new DB2Connection(env); }, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr};

extern "C" {

// The installer's entries: no data-source dialog in this build, so the
// installer is told the request failed.
ZU_EXPORT int ConfigDSN(void* parentWindow, unsigned short request, const char* driver, const char* attributes) {
  return 0;
}

ZU_EXPORT int ConfigFileDSN(void* parentWindow, unsigned short request, const char* driver, const char* attributes,
                            const char* fileName) {
  return 0;
}

// The package command (the bind tool and the setup dialog's Bind page).
ZU_EXPORT int createPackage(int argc, char** argv) { return db2CreatePackage(argc, argv); }

}  // extern "C"
