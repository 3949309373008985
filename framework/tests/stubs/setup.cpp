// A setup library for the tests: its invokeBackend records what it was
// handed, frees the record and the list as a real one does when its dialog
// ends, and returns WD_SETUP_STUB_RESULT (default 0). Built once without
// the entry.
#include "loadlog.h"

#include <cstring>
#include <string>

#include "setupglue.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

struct WdSetupStub {
  int calls;
  void* parent;
  driverDSNName record;
  char pairs[4096];  // "key=value;" for every node, in list order
};
extern "C" {
__attribute__((visibility("default"))) WdSetupStub wdSetupStub;
}

#if !defined(WD_SETUP_NO_ENTRY)
EXPORT int invokeBackend(void* parent, driverDSNName* record, nd* list) {
  wdSetupStub.calls++;
  wdSetupStub.parent = parent;
  if (record) wdSetupStub.record = *record;
  std::string pairs;
  while (list) {
    pairs += std::string(list->key) + "=" + list->value + ";";
    nd* next = list->next;
    free(list);
    list = next;
  }
  snprintf(wdSetupStub.pairs, sizeof wdSetupStub.pairs, "%s", pairs.c_str());
  free(record);
  const char* result = getenv("WD_SETUP_STUB_RESULT");
  return result ? atoi(result) : 0;
}
#endif
