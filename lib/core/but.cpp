/*
 * Works on raw memory and byte strings: copying, comparing, swapping, filling, rounding up to a
 * boundary and exchanging words under a lock. The two main copies have fixed results for
 * overlapping areas, one running upward and one downward, and use the library move where that
 * gives the same bytes. Comparisons that report an order reduce it to -1, 0 or 1. The rounding
 * routines trust their boundary to be a power of two, which verifyByteBoundary can test
 * beforehand.
 */
#include "but.h"

#include <pthread.h>

#include <cstddef>
#include <cstring>

#include "zulock.h"
#include "zumemory.h"

namespace {
typedef unsigned char byte;
// Overlap tests use integers because ordering pointers into unrelated objects has no specified
// result.
inline uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
}  // namespace

// With dst one byte above src, the first byte spreads: "abcd" copied from offset 0 to 1 with count
// 3 becomes "aaaa". A plain memmove would give "aabc".
void BUTMEMCP(void* dst, const void* src, uint32_t count) {
  if (count == 0) return;
  byte* d = static_cast<byte*>(dst);
  const byte* s = static_cast<const byte*>(src);
  if (addr(d) > addr(s) && addr(d) - addr(s) < count) {
    // The replicating forward copy callers rely on.
    for (uint32_t k = 0; k < count; k++) d[k] = s[k];
    return;
  }
  // No byte is read after it was written: same result as the byte loop.
  std::memmove(d, s, count);
}

// The mirror of BUTMEMCP, from the last byte down: "abcd" copied from offset 1 to 0 with count 3
// becomes "dddd".
void BUTMMCPD(void* dst, const void* src, uint32_t count) {
  if (count == 0) return;
  byte* d = static_cast<byte*>(dst);
  const byte* s = static_cast<const byte*>(src);
  if (addr(s) > addr(d) && addr(s) - addr(d) < count) {
    for (uint32_t k = count; k-- > 0;) d[k] = s[k];
    return;
  }
  std::memmove(d, s, count);
}

int BUTMMCMP(const void* a, const void* b, uint32_t count) {
  if (count == 0) return 0;
  int r = std::memcmp(a, b, count);
  return (r > 0) - (r < 0);
}

void BUTMMSWP(void* a, void* b, uint32_t count) {
  byte buffer[512];
  byte* pa = static_cast<byte*>(a);
  byte* pb = static_cast<byte*>(b);
  while (count > 0) {
    // Blocks of at most 512 bytes keep the scratch space on the stack; 1200 bytes go as 512, 512
    // and 176.
    uint32_t n = count < sizeof buffer ? count : static_cast<uint32_t>(sizeof buffer);
    std::memcpy(buffer, pa, n);
    std::memmove(pa, pb, n);
    std::memcpy(pb, buffer, n);
    pa += n;
    pb += n;
    count -= n;
  }
}

void BUTU8FIL(void* area, unsigned char value, uint32_t count) {
  if (count) std::memset(area, value, count);
}

void memCopyHuge(void* dst, const void* src, uint32_t count) { BUTMEMCP(dst, src, count); }

void memFillHuge(void* area, unsigned char value, uint32_t count) { BUTU8FIL(area, value, count); }

// The C library's routines give the same bytes as copying or comparing unit
// by unit, and pick the widest units the addresses allow far better than a
// portable loop can.
int memEqual(const void* a, const void* b, uint32_t count) { return count == 0 || std::memcmp(a, b, count) == 0; }

void memZero(void* area, uint32_t count) {
  if (count) std::memset(area, 0, count);
}

void memZero4Byte(void* area, uint32_t wordCount) {
  // Widened before multiplying, since 0x40000000 words times 4 would wrap to 0 in 32 bits.
  if (wordCount) std::memset(area, 0, static_cast<size_t>(wordCount) * 4);
}

// Unlike memCopyHuge, this needs areas that do not overlap.
void memCopyAligned(void* dst, const void* src, uint32_t count) {
  if (count) std::memcpy(dst, src, count);
}

// Swaps elements i and j of size bytes each. When the scratch buffer cannot be had, both stay as
// they were and only the error entry tells of it.
void butswap(void* base, uint16_t i, uint16_t j, uint16_t size) {
  void* buffer = ramCalloc(1, size ? size : 1);
  if (!buffer) {
    ramAddMemoryError();
    return;
  }
  // size_t products: i * size in int arithmetic overflows above 32767 * 65535.
  byte* ei = static_cast<byte*>(base) + static_cast<size_t>(i) * size;
  byte* ej = static_cast<byte*>(base) + static_cast<size_t>(j) * size;
  if (size) {
    std::memcpy(buffer, ei, size);
    // memmove because i and j may be the same element.
    std::memmove(ei, ej, size);
    std::memcpy(ej, buffer, size);
  }
  ramFree(buffer);
}

uint32_t BUTSTLEN(const unsigned char* s) { return static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(s))); }

// Returns the address of the copied NUL, so calls can be chained without measuring again: copying
// "abc" returns dst + 3.
unsigned char* BUTSTCPY(unsigned char* dst, const unsigned char* src) {
  uint32_t n = BUTSTLEN(src);
  std::memmove(dst, src, static_cast<size_t>(n) + 1);
  return dst + n;
}

unsigned char* BUTSTCAT(unsigned char* dst, const unsigned char* src) { return BUTSTCPY(dst + BUTSTLEN(dst), src); }

int BUTSTCMP(const unsigned char* a, const unsigned char* b) {
  int r = std::strcmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b));
  return (r > 0) - (r < 0);
}

int verifyByteBoundary(uint16_t boundary) {
  // A power of two has a single bit set: 24 & 23 is 16, so 24 fails.
  return boundary >= 2 && boundary <= 4096 && (boundary & (boundary - 1)) == 0;
}

// Rounds up, 13 to 16 for boundary 8: (13 + 7) & ~7. A value too close to the type's maximum wraps
// to 0.
void alignOnByteBoundary(uint32_t& value, unsigned short boundary) {
  uint32_t mask = static_cast<uint32_t>(boundary) - 1u;
  value = (value + mask) & ~mask;
}

void alignOnByteBoundary(unsigned short& value, unsigned short boundary) {
  unsigned short mask = static_cast<unsigned short>(boundary - 1u);
  value = static_cast<unsigned short>(static_cast<unsigned short>(value + mask) & ~mask);
}

// The address can move up by boundary - 1 bytes, so the area behind it needs that much to spare.
void alignOnByteBoundary(void*& address, unsigned short boundary) {
  uintptr_t mask = static_cast<uintptr_t>(boundary) - 1u;
  address = reinterpret_cast<void*>((addr(address) + mask) & ~mask);
}

// The exchange is atomic only among callers of this function or others holding ExchangeTaskLock;
// atomicThreadExchange uses a different lock, so one word should not be shared between the two.
uint32_t atomicTaskExchange(uint32_t* word, uint32_t value) {
  ExchangeTaskLock.wait();
  uint32_t old = *word;
  *word = value;
  ExchangeTaskLock.post();
  return old;
}

uint32_t atomicThreadExchange(uint32_t* word, uint32_t value) {
  // Decide once: if critical sections were switched off between the lock and
  // the unlock, enter()/leave() would leave the mutex held.
  const bool lock = !ExchangeThreadLock.disabled;
  // With the lock disabled, the read and write below run unguarded.
  if (lock) pthread_mutex_lock(&ExchangeThreadLock.mutex);
  uint32_t old = *word;
  *word = value;
  if (lock) pthread_mutex_unlock(&ExchangeThreadLock.mutex);
  return old;
}
