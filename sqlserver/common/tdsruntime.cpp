/*
 * Wraps recursive pthread mutexes, the C allocator and a few system queries for the rest of the
 * driver. Each heap block has a small header in front of it that records the requested size;
 * resizing and size queries read it, so a block must come from and go back through these functions
 * and not through plain malloc or free. The SQL memory functions add the choice of heap by handle
 * and the posting of the memory error. A static object at the end fills the process-wide user and
 * computer names at load time.
 */
#include "tdsruntime.h"

#include <errno.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsunistr.h"

namespace tdsw {

int CriticalSectionCreate(CRITICAL_SECTION* cs) {
  if (!cs) return EINVAL;
  pthread_mutexattr_init(&cs->attribute);
  // Recursive: the owning thread may enter again without blocking, and must leave as often as it
  // entered before another thread gets in.
  pthread_mutexattr_settype(&cs->attribute, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &cs->attribute);
  return 0;
}

int64_t MonotonicMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  // Both parts are cut to whole milliseconds: 2 s and 345678901 ns give 2345.
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int CriticalSectionEnter(CRITICAL_SECTION* cs) { return cs ? pthread_mutex_lock(&cs->mutex) : EINVAL; }

// Returns EBUSY instead of waiting when another thread holds the section.
int CriticalSectionTryEnter(CRITICAL_SECTION* cs) { return cs ? pthread_mutex_trylock(&cs->mutex) : EINVAL; }

int CriticalSectionLeave(CRITICAL_SECTION* cs) { return cs ? pthread_mutex_unlock(&cs->mutex) : EINVAL; }

int CriticalSectionDelete(CRITICAL_SECTION* cs) {
  if (!cs) return EINVAL;
  int rc = pthread_mutex_destroy(&cs->mutex);
  // The attribute is destroyed only after the mutex is gone; if that fails, its error is returned
  // and the attribute stays.
  if (rc != 0) return rc;
  return pthread_mutexattr_destroy(&cs->attribute);
}

namespace {
// 16 bytes keep the caller's part at malloc's alignment; the first word
// holds the requested size.
const size_t kHeader = 16;

// Read without the lock, so that allocations do not contend for a mutex while the seam is off.
std::atomic<bool> seamArmed{false};
std::mutex seamLock;
int seamSkip = 0;
int seamFailures = 0;

// After HeapFailAfter(2, 1) two calls count the skip down and pass, the third fails and disarms
// the seam.
bool seamFails() {
  if (!seamArmed.load(std::memory_order_relaxed)) return false;
  std::lock_guard<std::mutex> hold(seamLock);
  if (seamSkip > 0) {
    --seamSkip;
    return false;
  }
  if (seamFailures > 0 && --seamFailures == 0) seamArmed = false;
  return true;
}

uint32_t& recordedSize(void* base) { return *static_cast<uint32_t*>(base); }
}  // namespace

void HeapFailAfter(int count, int times) {
  std::lock_guard<std::mutex> hold(seamLock);
  seamSkip = count;
  seamFailures = times;
  seamArmed = count >= 0 && times > 0;
}

uint32_t HeapCreate() { return 1; }
uint32_t HeapDestroy(uint32_t) { return 1; }
uint32_t GetProcessHeap() { return 1; }

void* HeapAlloc(uint32_t, uint32_t zero, size_t size) {
  // The header records the size in 32 bits, so a larger request is refused. A size of 0 still
  // gives a non-null block, because the header is always allocated.
  if (size > UINT32_MAX || seamFails()) return nullptr;
  void* base = malloc(size + kHeader);
  if (!base) return nullptr;
  recordedSize(base) = static_cast<uint32_t>(size);
  char* block = static_cast<char*>(base) + kHeader;
  if (zero) memset(block, 0, size);
  return block;
}

// A null block makes this an allocation, and a size of 0 or less frees the block. Null for a
// positive size means failure, and the old block is then still valid and still owned by the
// caller.
void* HeapReAlloc(uint32_t heap, uint32_t zero, void* block, long long size) {
  if (!block) return size > 0 ? HeapAlloc(heap, zero, static_cast<size_t>(size)) : nullptr;
  void* base = static_cast<char*>(block) - kHeader;
  if (size <= 0) {
    free(base);
    return nullptr;
  }
  if (static_cast<unsigned long long>(size) > UINT32_MAX || seamFails()) return nullptr;
  // Read before realloc, which may release the old base.
  uint32_t old = recordedSize(base);
  void* grown = realloc(base, static_cast<size_t>(size) + kHeader);
  if (!grown) return nullptr;
  recordedSize(grown) = static_cast<uint32_t>(size);
  char* result = static_cast<char*>(grown) + kHeader;
  // Only the added tail is cleared: growing from 10 to 25 bytes zeroes bytes 10 to 24.
  if (zero && static_cast<unsigned long long>(size) > old) memset(result + old, 0, static_cast<size_t>(size) - old);
  return result;
}

int HeapFree(uint32_t, uint32_t, void* block) {
  if (block) free(static_cast<char*>(block) - kHeader);
  return 1;
}

// The block must not be null: its header is read without a test.
size_t HeapSize(uint32_t, uint32_t, const void* block) {
  return *reinterpret_cast<const uint32_t*>(static_cast<const char*>(block) - kHeader);
}

// Statements and descriptors lead to the heap of their connection; other kinds, and records
// without a connection, use the process heap.
uint32_t HeapOfHandle(const void* handle) {
  if (!handle) return GetProcessHeap();
  const HandleHead* head = static_cast<const HandleHead*>(handle);
  const ConnectionRecord* connection = nullptr;
  switch (head->kind) {
    case kConnection:
      connection = static_cast<const ConnectionRecord*>(handle);
      break;
    case kStatement:
      connection = static_cast<const StatementRecord*>(handle)->connection;
      break;
    case kImplParamDescriptor:
    case kImplRowDescriptor:
    case kAppDescriptor:
      connection = static_cast<const DescriptorRecord*>(handle)->connection;
      break;
    default:
      break;
  }
  return connection ? connection->heap : GetProcessHeap();
}

void* SQLAllocateMemory(void* handle, size_t size) {
  void* block = HeapAlloc(HeapOfHandle(handle), 1, size);
  if (!block && handle) PostSQLError(handle, kMsgOutOfMemory);
  return block;
}

void* SQLReAllocateMemory(void* handle, void* block, size_t size) {
  uint32_t heap = HeapOfHandle(handle);
  void* grown = HeapReAlloc(heap, 1, block, static_cast<long long>(size));
  // With a size of 0 the block has already been freed, so null is the expected result and no error
  // is posted.
  if (grown || size == 0) return grown;
  // Second attempt with a separate block, whose contents are then copied over by hand.
  void* fresh = HeapAlloc(heap, 1, size);
  if (!fresh) {
    // The old block stays valid: the buffers keep their contents when they
    // cannot grow.
    if (handle) PostSQLError(handle, kMsgOutOfMemory);
    return nullptr;
  }
  if (block) {
    size_t old = HeapSize(heap, 0, block);
    memcpy(fresh, block, old < size ? old : size);
    HeapFree(heap, 0, block);
  }
  return fresh;
}

void SQLFreeMemory(void* handle, void* block) { HeapFree(HeapOfHandle(handle), 0, block); }

CRITICAL_SECTION UIDCriticalSection;
uint32_t UID;
char szUserName[258];
uint16_t szComputerName[129];

void IgnoreDefaultSigpipe() {
  struct sigaction current;
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
  // A write to a socket whose peer has closed raises SIGPIPE, which by default ends the process. A
  // handler the application installed is kept; with SA_SIGINFO set, sa_handler is not the valid
  // member to compare.
  if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
  }
}

void ReadUserName(char* destination, size_t size, LoginNameFunction login) {
  if (!destination || size == 0) return;
  destination[0] = '\0';
  if (login && login(destination, size) == 0 && destination[0]) return;
  // No controlling terminal (a service, CI): the real user's entry.
  destination[0] = '\0';
  struct passwd entry;
  struct passwd* found = nullptr;
  char work[4096];
  if (getpwuid_r(getuid(), &entry, work, sizeof work, &found) == 0 && found && found->pw_name) {
    strncpy(destination, found->pw_name, size - 1);
    // strncpy writes no terminator when it cuts the name.
    destination[size - 1] = '\0';
  }
}

void ReadComputerName(uint16_t* destination, HostNameFunction host) {
  char name[258];
  destination[0] = 0;
  if (!host || host(name, sizeof name) != 0) return;
  // gethostname may leave a cut name unterminated.
  name[sizeof name - 1] = '\0';
  // 128 units and the terminator fill the 129 units of the destination.
  uxUnicodeFromASCII(destination, 128, reinterpret_cast<const unsigned char*>(name));
}

namespace {
int systemLoginName(char* buffer, size_t size) { return getlogin_r(buffer, size); }
int systemHostName(char* buffer, size_t size) { return gethostname(buffer, size); }
}  // namespace

DriverLibraryEnvironment::DriverLibraryEnvironment() {
  CriticalSectionCreate(&UIDCriticalSection);
  IgnoreDefaultSigpipe();
  ReadUserName(szUserName, sizeof szUserName, systemLoginName);
  ReadComputerName(szComputerName, systemHostName);
}

DriverLibraryEnvironment::~DriverLibraryEnvironment() { CriticalSectionDelete(&UIDCriticalSection); }

namespace {
// Its constructor runs during static initialisation and its destructor at unload or exit, so the
// section exists between the two.
DriverLibraryEnvironment libraryEnvironment;
}  // namespace

}  // namespace tdsw
