// The value buffer of a column or parameter descriptor: plain growable
// memory addressed by offset.
#pragma once
#include <cstdint>

#include "zuobject.h"

class DrdaBuffer : public ZuObject {
 public:
  virtual unsigned char* getBuffer(uint32_t offset) = 0;
  virtual unsigned char operator[](uint32_t offset) = 0;
  virtual unsigned char byteAt(uint32_t offset) = 0;
  virtual unsigned char byteAtCurrentPos() = 0;
  virtual int setPosition(uint32_t p) = 0;
  virtual int skip(uint32_t count) {
    position += count;
    return 0;
  }

  uint32_t length = 0;
  uint32_t position = 0;
};

class DrdaHeapBuffer : public DrdaBuffer {
 public:
  static const uint32_t kInitial = 128;
  static const uint32_t kStep = 1024;
  DrdaHeapBuffer();  // a failed allocation leaves no data and posts the memory error
  ~DrdaHeapBuffer() override;
  DrdaHeapBuffer(const DrdaHeapBuffer&) = delete;
  DrdaHeapBuffer& operator=(const DrdaHeapBuffer&) = delete;

  // Room for n bytes after the position / after the length: 0 or 1.
  int assureBufferSpace(uint32_t n);
  int assureSpace(uint32_t n);

  // No checks: callers make room first.
  unsigned char* getBuffer(uint32_t offset) override { return data + offset; }
  unsigned char operator[](uint32_t offset) override { return data[offset]; }
  unsigned char byteAt(uint32_t offset) override { return data[offset]; }
  unsigned char byteAtCurrentPos() override { return data[position]; }
  int setPosition(uint32_t p) override;

  unsigned char* data = nullptr;
  uint32_t capacity = 0;
  uint32_t growthStep = kStep;

 private:
  int growBy(uint32_t n);
  uint32_t growth(uint64_t need, uint32_t n) const;
};
