// Region locks, sleeping, the trace mask and the entry points that do nothing here.
#include "bosproc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bosfile.h"
#include "zuerror.h"
#include "zulock.h"

uint32_t ZuRunTimeDebug::parse(const char* value) {
  unsigned long v = 0;
  if (!value || sscanf(value, "%lx", &v) != 1) return 0;
  return static_cast<uint32_t>(v);
}

ZuRunTimeDebug::ZuRunTimeDebug() {
  if (!mdsIsTaskInit()) mdsPerTaskInit();
  mask = parse(getenv("ZU_DEBUGGING"));
}

ZuRunTimeDebug BOS_RUNTIME_DEBUG;

void bosTrace(uint32_t bit, const char* format, ...) {
  if (!BOS_RUNTIME_DEBUG.on(bit)) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
  fflush(stdout);
}

namespace {

struct ZuRegionRecord {
  unsigned long thread;
  uint64_t inode;
  uint64_t device;
  int64_t start;
  uint32_t length;  // 0: to the end of the file and beyond
  uint32_t count;
  ZuRegionRecord* previous;
  ZuRegionRecord* next;
};

// Guarded by LIST_LOCK; newest first.
ZuRegionRecord* regionHead = nullptr;
uint32_t regionCount = 0;

// End of a region, exclusive; a length of 0 reaches past every offset.
__int128 regionEnd(int64_t start, uint32_t length) {
  return length ? static_cast<__int128>(start) + length : (static_cast<__int128>(1) << 100);
}

bool overlaps(const ZuRegionRecord* r, int64_t start, uint32_t length) {
  return r->start < regionEnd(start, length) && start < regionEnd(r->start, r->length);
}

ZuRegionRecord* findExact(unsigned long thread, const struct stat& st, int64_t start, uint32_t length) {
  for (ZuRegionRecord* r = regionHead; r; r = r->next)
    if (r->thread == thread && r->inode == static_cast<uint64_t>(st.st_ino) &&
        r->device == static_cast<uint64_t>(st.st_dev) && r->start == start && r->length == length)
      return r;
  return nullptr;
}

void unlink(ZuRegionRecord* r) {
  if (r->previous)
    r->previous->next = r->next;
  else
    regionHead = r->next;
  if (r->next) r->next->previous = r->previous;
  regionCount--;
}

int systemLock(int fd, short type, int64_t start, int64_t length) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  return fcntl(fd, F_SETLK, &fl);
}

// The system's locks belong to the process: release only the parts of the
// range that no remaining record of the same file still covers.
int releaseUncovered(int fd, const struct stat& st, int64_t start, uint32_t length) {
  const __int128 kInfinite = static_cast<__int128>(1) << 100;
  __int128 from = start, to = regionEnd(start, length);
  for (;;) {
    // The first remaining record that covers 'from', if any, moves it on;
    // else the gap runs to the nearest record start.
    bool moved = false;
    __int128 gapEnd = to;
    for (ZuRegionRecord* r = regionHead; r; r = r->next) {
      if (r->inode != static_cast<uint64_t>(st.st_ino) || r->device != static_cast<uint64_t>(st.st_dev)) continue;
      __int128 rs = r->start, re = regionEnd(r->start, r->length);
      if (rs <= from && from < re) {
        from = re;
        moved = true;
        break;
      }
      if (rs > from && rs < gapEnd) gapEnd = rs;
    }
    if (from >= to) return 0;
    if (moved) continue;
    int64_t len = gapEnd >= kInfinite ? 0 : static_cast<int64_t>(gapEnd - from);
    if (systemLock(fd, F_UNLCK, static_cast<int64_t>(from), len) != 0) return 1;
    if (gapEnd >= to) return 0;
    from = gapEnd;
  }
}

void mapRefusal(int code) {
  // Another process holding the range is 1512 whichever code the system gives.
  if (code == EACCES || code == EAGAIN) {
    addError(1512);
    return;
  }
  bosMapError(code, static_cast<const char*>(nullptr));
}

}  // namespace

int bosRegionLock(int fd, int16_t unlock, int64_t start, uint32_t length) {
  if (fd == 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    bosMapError(errno, static_cast<const char*>(nullptr));
    return 1;
  }
  unsigned long self = bosGetThreadID();
  ZuCritGuard guard(LIST_LOCK);

  if (unlock) {
    ZuRegionRecord* r = findExact(self, st, start, length);
    if (r && r->count > 1) {
      // Still held by this thread: the system's lock must stay.
      r->count--;
      return 0;
    }
    if (r) {
      unlink(r);
      ramFree(r);
    }
    if (releaseUncovered(fd, st, start, length) != 0) {
      bosMapError(errno, static_cast<const char*>(nullptr));
      return 1;
    }
    return 0;
  }

  // The records decide first, so a refusal never leaves a system lock behind.
  for (ZuRegionRecord* r = regionHead; r; r = r->next) {
    if (r->inode != static_cast<uint64_t>(st.st_ino) || r->device != static_cast<uint64_t>(st.st_dev) ||
        !overlaps(r, start, length))
      continue;
    if (r->thread != self) {
      addError(1512);
      return 1;
    }
    if (r->start == start && r->length == length) {
      r->count++;
      return 0;
    }
  }
  ZuRegionRecord* r = static_cast<ZuRegionRecord*>(ramCalloc(1, sizeof(ZuRegionRecord)));
  if (!r) {
    ramAddMemoryError();
    addError(1503);
    return 1;
  }
  if (systemLock(fd, F_WRLCK, start, length) != 0) {
    int code = errno;
    ramFree(r);
    mapRefusal(code);
    return 1;
  }
  r->thread = self;
  r->inode = static_cast<uint64_t>(st.st_ino);
  r->device = static_cast<uint64_t>(st.st_dev);
  r->start = start;
  r->length = length;
  r->count = 1;
  r->next = regionHead;
  if (regionHead) regionHead->previous = r;
  regionHead = r;
  regionCount++;
  return 0;
}

uint32_t bosRegionLockCount(int fd, int64_t start, uint32_t length) {
  struct stat st;
  if (fstat(fd, &st) != 0) return 0;
  ZuCritGuard guard(LIST_LOCK);
  ZuRegionRecord* r = findExact(bosGetThreadID(), st, start, length);
  return r ? r->count : 0;
}

void bossleep(uint16_t ms) {
  if (!ms) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  nanosleep(&ts, nullptr);
}

int32_t bosGetLogicalProcessorCount() { return static_cast<int32_t>(sysconf(_SC_NPROCESSORS_CONF)); }

int bosCreateThread(void (*)(void*), uint32_t, void*, void*, void*, void*) { return 1; }
void bosYieldThread(uint32_t) {}
void boscreth(int16_t, void*) {}
int bosabort() { return 0; }
void BosLibMain() {}
