// Growable byte file for sequential data: the two newest blocks in memory,
// older ones in a private spill file (bytes 0 to spilled - 1, no header).
// Sizes and offsets are 32-bit: growing past 4 GiB fails with 2725.
#pragma once
#include <cstdint>

#include "zuobject.h"

class ZuSock;

class BlkTmpFile : public ZuObject {
 public:
  struct Block {
    unsigned char* data;
    uint32_t used;
    uint32_t start;
  };
  // Most bytes one appendFromWire moves.
  static const uint32_t WireStep = 32768;

  explicit BlkTmpFile(unsigned long blockSize);
  ~BlkTmpFile() override;
  BlkTmpFile(const BlkTmpFile&) = delete;
  BlkTmpFile& operator=(const BlkTmpFile&) = delete;

  int initialize(unsigned short bigEndian);
  void clear();
  int append(const void* data, unsigned long length);
  int write(unsigned long offset, const void* data, unsigned long length);
  int read(unsigned long offset, void* buffer, unsigned long length);
  int tmpPointer(unsigned long offset, void** pointer, unsigned long* bytes, unsigned short forWrite);
  int copy(unsigned long offset, BlkTmpFile* source, unsigned long length);
  int appendInt8(unsigned char v);
  int appendInt16(unsigned short v);
  int appendInt32(unsigned long v);
  int appendInt64(unsigned long long v);
  int readInt16(void* v);
  int readInt32(void* v);
  int readInt64(void* v);
  int readBEInt16(void* v);
  int readBEInt32(void* v);
  int readBEInt64(void* v);
  int appendFromWire(ZuSock* socket, unsigned long length, int ignored, int shortWait, int* noData);
  int writeToWire(unsigned long offset, ZuSock* socket, unsigned long length, int ignored);

  Block blocks[2] = {};
  uint32_t currentBlock = 0;
  uint32_t blockSize;
  uint32_t length = 0;
  uint32_t cursor = 0;
  int spillHandle = 0;
  char* spillName = nullptr;
  uint32_t spilled = 0;
  unsigned char* pointerBuffer = nullptr;
  uint32_t pointerBytes = 0, pointerOffset = 0;
  uint16_t pointerWritable = 0;
  unsigned char* readCache = nullptr;
  uint32_t readCacheBytes = 0, readCacheOffset = 0;
  uint16_t byteOrderArg = 0, bigEndian = 0;

 private:
  Block& current() { return blocks[currentBlock]; }
  Block& other() { return blocks[1 - currentBlock]; }
  // Writes the other block to the spill file (creating the file first).
  int spillOther();
  // A blockSize buffer, made on first use.
  int allocateBuffer(unsigned char** buffer);
  // After the current block filled up: the emptied other block takes appends.
  void swapBlocks();
  int appendValue(const unsigned char* bytes, uint32_t n);
  int readValue(void* v, uint32_t n, bool reverse);
  // Reads file bytes straight, failing on a short read.
  int readFile(uint32_t offset, void* buffer, uint32_t n);
  int writeFile(uint32_t offset, const void* data, uint32_t n);
  // The read cache from offset on (blockSize bytes or up to spilled).
  int fillReadCache(uint32_t offset);
  // Newer bytes of a pointer buffer handed out for writing, laid over buffer.
  void overlayPointer(uint32_t offset, unsigned char* buffer, uint32_t n) const;
  // Hands the bytes from at on that lie in the two blocks to take(pointer, count).
  template <class Take>
  int memoryPart(uint32_t at, uint32_t left, Take take);
  int receive(ZuSock* socket, uint32_t ask, uint32_t* got, int shortWait, int* noData, bool* ended);
};
