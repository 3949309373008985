/*
 * Routes object allocation through ramMalloc and ramFree, and supplies a default order in which
 * all objects are equal.
 */
#include "zuobject.h"

#include "zumemory.h"

ZuObject::~ZuObject() = default;

int ZuObject::compare(const ZuObject*) const { return 0; }

void* ZuObject::operator new(size_t size) noexcept {
  void* block = ramMalloc(size);
  if (!block) ramAddMemoryError();
  return block;
}

void ZuObject::operator delete(void* block) noexcept { ramFree(block); }
