// Offset-addressed scratch store: a small window of 2048-byte blocks in
// memory that spills whole blocks to a private temporary file.
//
// Callers obtain offsets from the store (getContiguousSpace, tmpFindSpace)
// and read and write at them. The window is a two-way set-associative cache
// of 4096-byte frames, two blocks per frame; block b lives in frame
// b & (frames - 1). The spill file has no header: block b is at b * 2048.
// Offset 0 is never handed out.
//
// Each public operation holds the store's lock unless built with noLock;
// a pointer from tmpPointer stays valid only until the next operation that
// may evict its block.
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zulock.h"
#include "zuobject.h"
#include "zutypes.h"

class ZuString;

// A new private temporary file for reading and writing; *name receives a
// heap buffer of ZU_TMP_SPILL_NAME bytes with its name (ramFree).
const uint32_t ZU_TMP_SPILL_NAME = 1025;
int zuCreateSpillFile(char** name, int* fd);

// Offsets are 32-bit: false, with error 2725, for a range past 4 GiB.
bool zuFitsAddressRange(uint64_t offset, uint64_t length);

const ZUSIZE_T ZU_TMP_BLOCK = 2048;
const ZUSIZE_T ZU_TMP_FRAME = 4096;
// Steps of readHuge and writeHuge.
const ZUSIZE_T ZU_TMP_HUGE_STEP = 65536;
// Freed extents below this size are not tracked.
const ZUSIZE_T ZU_TMP_MIN_EXTENT = 256;

class TmpSpace : public ZuObject {
 public:
  TmpSpace(ZUSIZE_T o, ZUSIZE_T s) : offset(o), size(s) {}
  int compare(const ZuObject* other) const override;

  ZUSIZE_T offset;
  ZUSIZE_T size;
};

struct ZuTmpFrame {
  uint32_t block0;
  uint32_t block1;
  uint8_t flags;  // ZuTmpFile::Dirty0 | Dirty1 | Recent1
};

class ZuTmpFile : public ZuObject {
 public:
  enum : uint8_t { Dirty0 = 0x01, Dirty1 = 0x02, Recent1 = 0x04 };

  // memorySize is rounded to a power-of-two number of frames, at least one
  // (sizes below 4096 get one frame, 65535 gets 8).
  ZuTmpFile(unsigned short memorySize, unsigned int noLock);
  ~ZuTmpFile() override;
  ZuTmpFile(const ZuTmpFile&) = delete;
  ZuTmpFile& operator=(const ZuTmpFile&) = delete;

  // Space at the end, 4-aligned, never crossing a block boundary when it fits
  // into one block. Never uses the free list.
  ZUSIZE_T getContiguousSpace(ZUSIZE_T size);
  // First fit over the freed extents, else from the end. 0xFFFFFFFF takes
  // everything from the end on.
  int tmpFindSpace(ZUSIZE_T size, ZUSIZE_T* offset);
  // Never fails; what cannot be recorded is lost space.
  void tmpFreeSpace(ZUSIZE_T offset, ZUSIZE_T size);

  int tmpWrite(ZUSIZE_T offset, const void* data, ZUSIZE_T length);
  int tmpRead(ZUSIZE_T offset, void* buffer, ZUSIZE_T length);
  // Pointer to offset inside its resident block and the bytes to the block's end.
  int tmpPointer(ZUSIZE_T offset, void** pointer, unsigned short* bytes, unsigned short forWrite);
  int readHuge(ZUSIZE_T offset, void* buffer, ZUSIZE_T length);
  int writeHuge(ZUSIZE_T offset, const void* data, ZUSIZE_T length);
  // Reads length bytes into the start of text's buffer (grown as needed) and
  // sets its length; writes no terminator.
  int read(ZUSIZE_T offset, ZuString* text, ZUSIZE_T length);

  // Back to the new state: no spill file, endOffset 1; keepMemory keeps the window.
  void tmpTruncate(unsigned int keepMemory);
  // Closes the spill file's handle; the file stays and is reopened on demand.
  void tmpLoseFocus();

  ZUSIZE_T frameCount() const { return memorySize / ZU_TMP_FRAME; }

  unsigned short memorySize;
  ZUSIZE_T highestSpilledBlock = 0;
  ZUSIZE_T endOffset = 1;
  int spillHandle = 0;
  char* spillName = nullptr;     // 1025 bytes once the file exists
  ZUSIZE_T spillBlockCount = 0;  // highest spilled block + 1; 0: nothing spilled
  ZuTmpFrame* frameTable = nullptr;
  unsigned char* window = nullptr;
  ZuSortedArray freeList;  // TmpSpace by offset
  ZuCriticalSection lock;

 private:
  int makeWindow();
  // Resident half of block b: loads it (unless fullWrite) after writing back
  // a dirty victim. mode: 0 read, 1 write (dirty), 2 pointer.
  unsigned char* resident(ZUSIZE_T block, int mode, int dirty, int fullWrite);
  int spillBlock(ZUSIZE_T block, const unsigned char* half);
  int loadBlock(ZUSIZE_T block, unsigned char* half);
  bool isResident(ZUSIZE_T block) const;
  bool victimIsDirty(ZUSIZE_T block) const;
  // Writes count whole blocks straight from data into the file.
  int writeRun(ZUSIZE_T first, ZUSIZE_T count, const unsigned char* data);
  // Reads count whole blocks of the file straight into buffer.
  int readRun(ZUSIZE_T first, ZUSIZE_T count, unsigned char* buffer);
  int openSpill();
  void coalesce();
  // The work of tmpWrite (Write, const bytes) and tmpRead, the lock held.
  template <bool Write, class Bytes>
  int transferLocked(ZUSIZE_T offset, Bytes* data, ZUSIZE_T length);
  void truncateLocked(unsigned int keepMemory);

  int64_t filePos_ = -1;  // the handle's position when known (skips seeks)
};
