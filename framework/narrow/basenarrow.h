// What the 8-bit build's connection entries and their W forms share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "baseconn.h"
#include "zuerror.h"
#include "zumemory.h"

// The information types whose answers are text.
bool baseTextInfoType(uint16_t infoType);
// Texts above 1010 that an ANSI application gets in its code page, which
// stay 8-bit on their way out.
bool baseCodePageInfoType(const BaseConnection* c, uint16_t infoType);
// The connection attributes whose values are text.
bool baseTextConnectAttribute(int32_t attribute);
// The connection attributes a W entry and the 8-bit entry convert: the ones
// the framework keeps a copy of.
inline bool baseCopiedTextAttribute(int32_t attribute) { return attribute == 106 || attribute == 109; }
// Bytes of the terminator in the application's character type.
inline uint32_t baseAppTerminator(const BaseConnection* c) { return c->appUnicodeType == 2 ? 2 : 1; }
// A retried call's first truncation warning goes (the last record, when it
// is one).
void baseDropTruncation();

// Runs body as part of the open entry: the bracket of a shared body does
// nothing, also when this entry was made by a direct 8-bit call.
template <typename Body>
SQLRETURN baseNested(BaseConnection* c, Body body) {
  const uint32_t was = c->outerEntry;
  c->outerEntry = 1;
  SQLRETURN rc = body();
  c->outerEntry = was;
  return rc;
}

// A result buffer on the stack, or on the heap when it must be larger.
template <typename Unit, size_t StackUnits>
class BaseResultBuffer {
 public:
  ~BaseResultBuffer() { release(); }
  // Units of room (zero-filled); null after posting the memory error.
  Unit* reserve(size_t units) {
    release();
    if (units <= StackUnits) {
      data = stack;
    } else if (!(data = heap = static_cast<Unit*>(ramMalloc(units * sizeof(Unit))))) {
      ramAddMemoryError();
      return nullptr;
    }
    capacity = units;
    memset(data, 0, units * sizeof(Unit));
    return data;
  }
  Unit* data = nullptr;
  size_t capacity = 0;

 private:
  void release() {
    ramFree(heap);
    heap = nullptr;
  }
  Unit stack[StackUnits];
  Unit* heap = nullptr;
};
