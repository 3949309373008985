// The export of orawire23r.so beside its version pair.
#include "oracledialog.h"

extern "C" __attribute__((visibility("default"))) int invokeBackend(void* parent, driverDSNName* record, nd* list) {
  try {
    return invokeBackend(static_cast<Widget>(parent), record, list);
  } catch (...) {
    return 1;
  }
}
