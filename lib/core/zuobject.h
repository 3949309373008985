// Root class of the library's objects.
#pragma once
#include <cstddef>

#include "zutypes.h"

class ZuObject {
 public:
  ZuObject() = default;
  virtual ~ZuObject();
  // Three-way order used by the sorted containers: -1, 0 or 1.
  virtual int compare(const ZuObject* other) const;

  // Objects come from malloc; a failed allocation records the memory error
  // on the current error list and yields a null object.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  static void* operator new[](size_t size) = delete;
  static void* operator new(size_t, void* where) noexcept { return where; }
  static void operator delete(void*, void*) noexcept {}
};

