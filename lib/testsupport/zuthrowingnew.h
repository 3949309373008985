// A global operator new that throws std::bad_alloc while a Scope is alive:
// a test shows that a path allocates nothing from the C++ heap, where a
// failure would throw through an ODBC entry point. Unarmed it is malloc.
//
// One source of a test program defines ZU_THROWING_NEW_DEFINITIONS before
// including this header: that source holds the replaceable allocation
// functions; the others only arm them.
#pragma once
#include <atomic>
#include <cstdlib>
#include <new>

namespace zuThrowingNew {
inline std::atomic<long>& armed() {
  static std::atomic<long> depth{0};
  return depth;
}
inline std::atomic<long>& thrown() {
  static std::atomic<long> count{0};
  return count;
}
class Scope {
 public:
  Scope() {
    thrown() = 0;
    armed()++;
  }
  ~Scope() { armed()--; }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};
}  // namespace zuThrowingNew

#ifdef ZU_THROWING_NEW_DEFINITIONS
void* operator new(std::size_t n) {
  if (zuThrowingNew::armed() > 0) {
    zuThrowingNew::thrown()++;
    throw std::bad_alloc();
  }
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (zuThrowingNew::armed() > 0) return nullptr;
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif
