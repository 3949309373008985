// Region locks, thread identity, sleeping and the run-time trace mask.
#pragma once
#include <cstdint>

#include "zumemory.h"  // bosGetThreadID

// Trace mask read from ZU_DEBUGGING (hexadecimal) when the library loads.
class ZuRunTimeDebug {
 public:
  ZuRunTimeDebug();
  // Reads the mask from a value of ZU_DEBUGGING (null or not hex: 0).
  static uint32_t parse(const char* value);
  bool on(uint32_t bit) const { return (mask & bit) != 0; }
  uint32_t mask = 0;
};

extern ZuRunTimeDebug BOS_RUNTIME_DEBUG;

// Trace bits.
enum : uint32_t {
  BOS_TRACE_FILEOPEN = 0x0001,
  BOS_TRACE_FILESEARCH = 0x0002,
  BOS_TRACE_LIBLOAD = 0x0004,
  BOS_TRACE_CATALOG = 0x0008,
  BOS_TRACE_INIWRITE = 0x0010,
  BOS_TRACE_INIREAD = 0x0020,
  BOS_TRACE_INIOPEN = 0x0080,
  BOS_TRACE_EXIST = 0x0100,
  BOS_TRACE_FINDFILES = 0x0200,
  BOS_TRACE_PATH = 0x0400
};

// Writes one trace line to standard output when the bit is on.
void bosTrace(uint32_t bit, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Locks (unlock 0) or unlocks a byte range of an open file, for the process
// and for the calling thread; length 0 reaches to the end of the file.
// 0, or 1 with 1512 (held by another thread or process), 1503 or a mapped error.
int bosRegionLock(int fd, int16_t unlock, int64_t start, uint32_t length);
// How often the calling thread holds exactly this region (0 when it holds none).
uint32_t bosRegionLockCount(int fd, int64_t start, uint32_t length);

// Sleeps ms milliseconds (an interruption ends it early).
void bossleep(uint16_t ms);
int32_t bosGetLogicalProcessorCount();

// Entry points that do nothing here: the library starts no threads.
int bosCreateThread(void (*entry)(void*), uint32_t stackSize, void* argument, void* a2, void* a3, void* a4);
void bosYieldThread(uint32_t ms);
void boscreth(int16_t value, void* pointer);
int bosabort();
void BosLibMain();
