#include "tdssetup.h"

#include <new>

#include "setupglue.h"
#include "zuerror.h"

namespace {
// Declared after the list, so it runs first: the list is never destroyed
// while it is still the thread's current one, whatever path leaves.
struct CurrentList {
  explicit CurrentList(ZuErrorList* list) { ZuErrorKeeper::setErrorList(list); }
  ~CurrentList() { ZuErrorKeeper::giveUpErrorList(); }
  CurrentList(const CurrentList&) = delete;
  CurrentList& operator=(const CurrentList&) = delete;
};
}  // namespace

int commonConfigDSN(void* window, uint16_t request, const char* driverDescription, const char* attributes,
                    int fileDsnFlag, const char* fileName, const char* moduleName) {
  try {
    ZuErrorList list(nullptr, 1);
    CurrentList current(&list);
    int rc = setupConfigDSN(window, request, driverDescription, attributes,
                            reinterpret_cast<const unsigned char*>(moduleName),
                            fileDsnFlag ? (fileName ? fileName : "") : nullptr);
    return rc ? 1 : 0;
  } catch (...) {
    // No exception leaves an installer entry point.
    return 0;
  }
}
