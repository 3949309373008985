// The driver's own small operating-system layer: recursive critical
// sections, heaps over the C allocator, memory by handle kind, and the
// process-wide values prepared when the library is loaded.
#pragma once
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

namespace tdsw {

struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  pthread_mutexattr_t attribute;
};

// Each returns 22 (EINVAL) for a null section.
int CriticalSectionCreate(CRITICAL_SECTION* cs);
int CriticalSectionEnter(CRITICAL_SECTION* cs);
int CriticalSectionTryEnter(CRITICAL_SECTION* cs);
int CriticalSectionLeave(CRITICAL_SECTION* cs);
int CriticalSectionDelete(CRITICAL_SECTION* cs);

// Milliseconds on the monotonic clock: every deadline and elapsed time.
int64_t MonotonicMs();

// Every heap is the one C-library heap; a handle only records which owner a
// block belongs to.
uint32_t HeapCreate();
uint32_t HeapDestroy(uint32_t heap = 1);
uint32_t GetProcessHeap();
void* HeapAlloc(uint32_t heap, uint32_t zero, size_t size);
void* HeapReAlloc(uint32_t heap, uint32_t zero, void* block, long long size);
int HeapFree(uint32_t heap, uint32_t flags, void* block);
size_t HeapSize(uint32_t heap, uint32_t flags, const void* block);

// Test seam: after `count` more allocations (0: at once) the next `times`
// allocations fail; a negative count switches the seam off.
void HeapFailAfter(int count, int times = 1);

// Zeroed memory from the heap of the handle's owner; a failure posts the
// memory error on the handle.
void* SQLAllocateMemory(void* handle, size_t size);
void* SQLReAllocateMemory(void* handle, void* block, size_t size);
// Frees a block from the heap chosen as SQLAllocateMemory chooses it.
void SQLFreeMemory(void* handle, void* block);
// The heap a handle's blocks come from (the process heap for a null handle).
uint32_t HeapOfHandle(const void* handle);

// Process-wide values, one copy per loaded library.
extern CRITICAL_SECTION UIDCriticalSection;
extern uint32_t UID;
extern char szUserName[258];
extern uint16_t szComputerName[129];

// Built once when the library is loaded.
class DriverLibraryEnvironment {
 public:
  DriverLibraryEnvironment();
  ~DriverLibraryEnvironment();
};

// Load-time steps, with their system calls as seams for the tests.
using LoginNameFunction = int (*)(char* buffer, size_t size);
using HostNameFunction = int (*)(char* buffer, size_t size);
// The login name, else (no terminal) the password-database name of the real
// user; empty when neither is known.
void ReadUserName(char* destination, size_t size, LoginNameFunction login);
// The host name widened into destination (129 units); empty on failure.
void ReadComputerName(uint16_t* destination, HostNameFunction host);
// Installs "ignore" for SIGPIPE only while the action is the default one.
void IgnoreDefaultSigpipe();

}  // namespace tdsw
