// What drdawire23 adds to the framework's entry points: its connection
// class for SQLAllocHandle(SQL_HANDLE_DBC), its driver number, and the
// installer entries (through the setup glue) and the package entry.
#include <odbcinst.h>

#include <cstdio>

#include "baseexports.h"
#include "db2connection.h"
#include "setupglue.h"
#include "zuerror.h"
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

// The setup glue under an error list of its own; what was posted on it
// goes to the installer's queue, oldest first.
int commonConfigDSN(void* window, uint16_t request, const char* driverDescription, const char* attributes,
                    int isFileDsn, const char* fileDsnPath) {
  struct CurrentList {
    explicit CurrentList(ZuErrorList* l) { ZuErrorKeeper::setErrorList(l); }
    ~CurrentList() { ZuErrorKeeper::giveUpErrorList(); }
  };
  try {
    ZuErrorList list(nullptr, 1);
    CurrentList current(&list);
    int rc = setupConfigDSN(window, request, driverDescription, attributes, kModuleName,
                            isFileDsn ? (fileDsnPath ? fileDsnPath : "") : nullptr);
    for (ZUSIZE_T i = 0; i < list.getCount(); i++) {
      ZuError* e = list.errorAt(i);
      const unsigned char* t = e->getErrorText();
      SQLPostInstallerError(static_cast<DWORD>(e->nativeError ? e->nativeError : e->number),
                            t ? reinterpret_cast<const char*>(t) : "");
    }
    if (!rc && !list.getCount() && (request == ODBC_ADD_DSN || request == ODBC_CONFIG_DSN))
      SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED,
                            "the setup library drdawire23r was not found in the configured library directories, "
                            "lacks its entry, or its dialog did not complete");
    return rc;
  } catch (...) {
    return 0;
  }
}
}  // namespace

extern "C" {

// The installer's entries: the setup glue runs the dialog of drdawire23r;
// every error goes to the installer's queue.
ZU_EXPORT int ConfigDSN(void* parentWindow, unsigned short request, const char* driver, const char* attributes) {
  return commonConfigDSN(parentWindow, request, driver, attributes, 0, nullptr);
}

ZU_EXPORT int ConfigFileDSN(void* parentWindow, unsigned short request, const char* driver, const char* attributes,
                            const char* fileName) {
  return commonConfigDSN(parentWindow, request, driver, attributes, 1, fileName);
}

// The package command (the bind tool and the setup dialog's Bind page).
ZU_EXPORT int createPackage(int argc, char** argv) { return db2CreatePackage(argc, argv); }

}  // extern "C"
