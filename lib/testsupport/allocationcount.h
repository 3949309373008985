// Counts the heap allocations of the whole process, a loaded driver's
// included, for benchmarks that report allocations per row. It replaces
// malloc, so a program includes it in exactly one source file.
#pragma once
#include <atomic>
#include <cstddef>

namespace {
std::atomic<unsigned long> allocations{0};
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                        void (*)(const volatile void*));
namespace {
void countAllocation(const volatile void*, size_t) { allocations.fetch_add(1, std::memory_order_relaxed); }
void ignoreFree(const volatile void*) {}
struct InstallHooks {
  InstallHooks() { __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree); }
} installHooks;
}  // namespace
#else
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(block, size);
}
}
#endif
