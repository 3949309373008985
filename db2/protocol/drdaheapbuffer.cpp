/*
 * Keeps a growable block of bytes and makes room in it before a write. The assure methods work out
 * whether room is short, growth picks the amount to ask for and growBy reallocates; setPosition
 * also grows when moved past the capacity. A pointer into the block may go stale after such
 * growth.
 */
#include "drdaheapbuffer.h"

#include "zumemory.h"

DrdaHeapBuffer::DrdaHeapBuffer() {
  data = static_cast<unsigned char*>(ramMalloc(kInitial));
  if (data)
    capacity = kInitial;
  else
    ramAddMemoryError();
}

DrdaHeapBuffer::~DrdaHeapBuffer() { ramFree(data); }

int DrdaHeapBuffer::growBy(uint32_t n) {
  // Whole growth steps, enough for n more bytes.
  uint64_t size = capacity + (static_cast<uint64_t>(n) + growthStep - 1) / growthStep * growthStep;
  if (size > UINT32_MAX) {
    ramAddMemoryError();
    return 1;
  }
  void* block = ramRealloc(data, static_cast<size_t>(size));
  if (!block) {
    ramAddMemoryError();
    return 1;
  }
  // Pointer and capacity change only after success, so a failed growth leaves the old capacity in
  // force.
  data = static_cast<unsigned char*>(block);
  capacity = static_cast<uint32_t>(size);
  return 0;
}

// The buffer grows by the asked size in whole steps (never by less than
// the shortfall).
uint32_t DrdaHeapBuffer::growth(uint64_t need, uint32_t n) const {
  uint64_t shortfall = need - capacity;
  return static_cast<uint32_t>(shortfall > n ? (shortfall > UINT32_MAX ? UINT32_MAX : shortfall) : n);
}

int DrdaHeapBuffer::assureBufferSpace(uint32_t n) {
  uint64_t need = static_cast<uint64_t>(position) + n;
  return need > capacity ? growBy(growth(need, n)) : 0;
}

int DrdaHeapBuffer::assureSpace(uint32_t n) {
  uint64_t need = static_cast<uint64_t>(length) + n;
  return need > capacity ? growBy(growth(need, n)) : 0;
}

int DrdaHeapBuffer::setPosition(uint32_t p) {
  // At capacity 128, position 200 asks for 76 bytes and gets one step: 1152.
  if (p > capacity) {
    uint64_t need = static_cast<uint64_t>(p) + 4;
    if (need > UINT32_MAX || growBy(static_cast<uint32_t>(need - capacity))) return 1;
  }
  position = p;
  return 0;
}
