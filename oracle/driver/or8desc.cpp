#include "or8desc.h"

#include "zumemory.h"

Or8IRDRecord::~Or8IRDRecord() = default;

Or8IRD::~Or8IRD() = default;

int Or8IRD::allocRecord(BaseDescriptor* owner, uint16_t, BaseRecord** out) {
  *out = new Or8IRDRecord(owner);
  if (!*out) {
    ramAddMemoryError();
    return 1;
  }
  return 0;
}
