// The paged byte buffer under every DRDA network buffer: a memory window
// that grows by 4 up to 64 times its first size, then moves its bytes into a
// private temporary file, so that a request or a reply of up to
// BufferTmpFile::kMaxBytes can be held with bounded memory.
#pragma once
#include <cstdint>

#include "zuobject.h"

class ZuSock;

// appendFromWire: the socket's deadline passed before the bytes came.
const int DRDA_WIRE_DEADLINE = 2;

class BufferTmpFile : public ZuObject {
 public:
  // The most bytes a buffer holds: its offsets are 32-bit. An append that
  // would pass it fails with message 2725 and adds nothing.
  static const uint32_t kMaxBytes = 0xFFFF0000u;
  explicit BufferTmpFile(uint32_t capacity);
  ~BufferTmpFile() override;  // closes and deletes the spill file
  BufferTmpFile(const BufferTmpFile&) = delete;
  BufferTmpFile& operator=(const BufferTmpFile&) = delete;

  // Every operation: 0 on success, non-zero on failure (memory error or the
  // file's error posted; a range outside the data posts nothing).
  int initialize(uint16_t mode);
  // Empties the buffer; window, caches and spill file are kept for reuse.
  void clear();
  // clear, with every byte of the window and the caches wiped first (the
  // buffer held a secret).
  void wipe();
  int append(const unsigned char* bytes, uint32_t n);
  int appendInt8(uint8_t v);
  int appendInt16(uint16_t v);
  int appendInt32(uint32_t v);
  int appendInt64(uint64_t v);
  int write(uint32_t offset, const unsigned char* bytes, uint32_t n);
  int read(uint32_t offset, unsigned char* bytes, uint32_t n);
  int readSwap(uint32_t offset, unsigned char* bytes, uint32_t n);
  int readInt16(uint16_t* out);
  int readInt32(uint32_t* out);
  int readInt64(uint64_t* out);
  int readBEInt16(uint16_t* out);
  int readBEInt32(uint32_t* out);
  int readBEInt64(uint64_t* out);
  // Contiguous bytes at offset: in the window, or a window-sized stretch of
  // the file held in the pointer cache (written back when next replaced if
  // writable).
  int tmpPointer(uint32_t offset, unsigned char** pointer, uint32_t* available, int writable);
  // Appends n bytes of source from offset.
  int copy(uint32_t offset, BufferTmpFile* source, uint32_t n);
  // Receives at least n bytes (more may arrive as read-ahead). A short wait
  // that ends sets *pending and returns 0, keeping what did arrive. Reads
  // that time out are repeated until the socket's deadline has passed:
  // then DRDA_WIRE_DEADLINE, nothing posted, what did arrive kept.
  int appendFromWire(ZuSock* sock, uint32_t n, int wait, int* pending);
  // 0, or the socket's failure (ZU_NET_TIMEOUT: the deadline passed with
  // bytes unsent, nothing posted); 1 for a range outside the buffer.
  int writeToWire(uint32_t offset, ZuSock* sock, uint32_t n);

  // n bytes at the end of the window, taken as appended when they fit
  // there; null when an append of n must grow, spill or would pass the
  // limit (the caller then appends as usual).
  unsigned char* claimInWindow(uint32_t n) {
    if (!window || n > capacity - windowLength || total > kMaxBytes - n) return nullptr;
    unsigned char* p = window + windowLength;
    windowLength += n;
    total += n;
    position += n;
    return p;
  }

  // The n bytes at offset when all of them lie in the window (none in the
  // spill file), else null.
  unsigned char* inWindow(uint32_t offset, uint32_t n) {
    if (!window || offset < windowStart || offset < fileLength || offset - windowStart > windowLength ||
        n > windowLength - (offset - windowStart))
      return nullptr;
    return window + (offset - windowStart);
  }

  uint32_t totalLength() const { return total; }
  uint32_t fileBytes() const { return fileLength; }
  uint32_t windowCapacity() const { return capacity; }
  const char* spillFileName() const { return filePath; }
  int spillFileHandle() const { return fileHandle; }

  uint32_t position = 0;     // append cursor; the reader's read position
  uint32_t segmentEnd = 0;   // kept by the reply reader
  ZuSock* socket = nullptr;  // the connection's socket

 private:
  struct Cache {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
  };
  int grow(uint32_t need);
  int spill();
  int flushPointerCache();
  int fillCache(Cache* cache, uint32_t offset);
  int readFile(uint32_t offset, unsigned char* bytes, uint32_t n);
  int cacheBuffer(Cache* cache);
  // Makes room for at least one more byte in the window (grow or spill).
  int makeRoom(uint32_t wanted);
  int appendBE(uint64_t v, int n);
  int readBE(uint64_t* out, int n, int bigEndian);

  unsigned char* window = nullptr;
  uint32_t windowLength = 0;
  uint32_t windowStart = 0;
  uint32_t capacity;
  uint32_t total = 0;
  int fileHandle = -1;
  char* filePath = nullptr;
  uint32_t fileLength = 0;
  Cache pointerCache;
  uint16_t pointerDirty = 0;
  Cache readCache;
  uint16_t integerMode = 1;
  uint16_t bigEndian = 0;
  uint32_t growthLimit;

  // 1 with 2725 posted when n more bytes would pass kMaxBytes.
  int pastLimit(uint64_t n);
};

class DrdaPagedBuffer : public BufferTmpFile {
 public:
  static const uint32_t kDefaultWindow = 0x10000;
  DrdaPagedBuffer() : BufferTmpFile(kDefaultWindow) {}
  explicit DrdaPagedBuffer(uint32_t capacity) : BufferTmpFile(capacity) {}
};
