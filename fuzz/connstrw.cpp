// The UTF-16 connection-string parser; the input format and the checks are in connstr.h.
#include "connstr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return connstr::testOneInput<connstr::Wide>(data, size);
}
