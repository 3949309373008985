// The export of tdswire23r.so beside its version pair.
#include "sqlserverdialog.h"

extern "C" __attribute__((visibility("default"))) int invokeBackend(void* parent, driverDSNName* record, nd* list) {
  try {
    return invokeBackend(static_cast<Widget>(parent), record, list);
  } catch (...) {
    return 1;
  }
}
