// The installer's entry points of tdswire23s.so.
#include <odbcinst.h>

#include "tdssetup.h"

// C linkage keeps the plain names by which the installer looks the functions up, and default
// visibility exports them even from a build that hides symbols.
#define TDS_SETUP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
const char kModuleName[] = "tdswire23s";
}

TDS_SETUP_EXPORT BOOL INSTAPI ConfigDSN(HWND parent, WORD request, LPCSTR driverDescription, LPCSTR attributes) {
  return commonConfigDSN(parent, request, driverDescription, attributes, 0, nullptr, kModuleName);
}

TDS_SETUP_EXPORT BOOL INSTAPI ConfigFileDSN(HWND parent, WORD request, LPCSTR driverDescription, LPCSTR attributes,
                                            LPCSTR fileName) {
  // 1 marks a file data source; ConfigDSN passes 0 and no name.
  return commonConfigDSN(parent, request, driverDescription, attributes, 1, fileName, kModuleName);
}
