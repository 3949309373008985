// Byte areas, NUL-terminated 8-bit strings, alignment helpers and the two
// exchange-under-lock operations. Counts are 32-bit byte counts; a count of 0
// touches no memory (null pointers are then allowed).
#pragma once
#include <cstdint>

// Byte areas.

// Copies one byte at a time from the first upward; when the destination lies
// above an overlapping source the leading source bytes repeat.
void BUTMEMCP(void* dst, const void* src, uint32_t count);
// Copies one byte at a time from the last downward (overlapping moves up).
void BUTMMCPD(void* dst, const void* src, uint32_t count);
// 0, or 1 / -1 as a's first differing byte (unsigned) is greater / smaller.
int BUTMMCMP(const void* a, const void* b, uint32_t count);
// Exchanges the two areas in pieces of at most 512 bytes.
void BUTMMSWP(void* a, void* b, uint32_t count);
void BUTU8FIL(void* area, unsigned char value, uint32_t count);
void memCopyHuge(void* dst, const void* src, uint32_t count);
void memFillHuge(void* area, unsigned char value, uint32_t count);
// 1 when the areas hold the same bytes, else 0.
int memEqual(const void* a, const void* b, uint32_t count);
void memZero(void* area, uint32_t count);
// Zeroes wordCount 32-bit words; the area starts on a 4-byte boundary.
void memZero4Byte(void* area, uint32_t wordCount);
// Copies in the widest unit the alignment of both addresses allows; the areas
// must not overlap. Inline: it sits under every value written to an
// application buffer.
inline void fastMemCopy(void* dst, const void* src, uint32_t count) {
  if (count) __builtin_memcpy(dst, src, count);
}
// Both areas start on an 8-byte boundary (not checked) and do not overlap.
void memCopyAligned(void* dst, const void* src, uint32_t count);
// Exchanges elements i and j (element k at base + k * size) through a heap
// buffer; records the memory error and leaves them alone when it cannot get one.
void butswap(void* base, uint16_t i, uint16_t j, uint16_t size);

// NUL-terminated 8-bit strings (bytes, no character set).

uint32_t BUTSTLEN(const unsigned char* s);
// Both return the address of the terminating NUL they wrote.
unsigned char* BUTSTCPY(unsigned char* dst, const unsigned char* src);
unsigned char* BUTSTCAT(unsigned char* dst, const unsigned char* src);
// Exactly -1, 0 or 1 (bytes compared as unsigned).
int BUTSTCMP(const unsigned char* a, const unsigned char* b);

// Alignment.

// 1 for a power of two from 2 to 4096, else 0.
int verifyByteBoundary(uint16_t boundary);
// Round the value up to a multiple of boundary (a power of two).
void alignOnByteBoundary(uint32_t& value, unsigned short boundary);
void alignOnByteBoundary(unsigned short& value, unsigned short boundary);  // wraps at 65536
void alignOnByteBoundary(void*& address, unsigned short boundary);

// Exchange under a lock: store value into *word and return the old value.

uint32_t atomicTaskExchange(uint32_t* word, uint32_t value);    // ExchangeTaskLock
uint32_t atomicThreadExchange(uint32_t* word, uint32_t value);  // ExchangeThreadLock
