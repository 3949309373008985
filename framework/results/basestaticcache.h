// The rows of a static cursor the framework emulates. Each row is one
// record: an entry per column (the value's offset in the record, its length,
// internal type and cut flag) followed by the values. Records stay in memory
// up to a budget; the rows after it go to a private spill file, each read
// back whole with one pread, so a move to any row costs at most one read.
#pragma once
#include <cstdint>

class BaseStaticCache {
 public:
  struct Cell {
    uint32_t offset;  // of the value, from the record's start
    uint32_t length;  // in bytes; NullLength for NULL
    int16_t type;     // InternalType
    uint8_t cut;      // cut to the connection's long-value limit
    uint8_t reserved;
  };
  static const uint32_t NullLength = 0xFFFFFFFFu;
  // Bytes of records a statement keeps in memory before it spills.
  static const uint64_t MemoryBudget = 64ull << 20;
  // Records and values together are addressed with 32-bit offsets.
  static const uint64_t AddressEnd = 0x100000000ull;

  BaseStaticCache() = default;
  ~BaseStaticCache();
  BaseStaticCache(const BaseStaticCache&) = delete;
  BaseStaticCache& operator=(const BaseStaticCache&) = delete;

  // Empty again: the memory goes back and the spill file is deleted.
  void clear();
  // The build area of the next record, at least size bytes (it keeps what
  // was built so far); null with the memory error.
  unsigned char* buildArea(uint64_t size);
  // Adds the first size bytes of the build area as the next row.
  int append(uint64_t size);
  // The last rows written to the spill file, so that a failed write fails
  // the caching rather than a later read.
  int finish() { return flushSpill(); }
  // The record of row (1-based, at most rowCount) and its size; null with
  // the error posted. Valid until the next call.
  const unsigned char* record(uint32_t row, uint32_t* size);

  uint32_t rowCount() const { return rows; }
  // Rows that stayed in memory; the rest are in the spill file.
  uint32_t memoryRowCount() const { return memoryRows; }
  uint64_t memoryBytes() const { return memoryUsed; }
  const char* spillFileName() const { return spillName; }

  // Tests and the benchmark lower it to make the cache spill.
  uint64_t budget = MemoryBudget;
  // Reads of the spill file since the cache was made.
  uint64_t spillReads = 0;

 private:
  int openSpill();
  // Writes what waits in the spill buffer to the file.
  int flushSpill();
  int spillWrite(const unsigned char* data, uint64_t size);

  uint32_t rows = 0;
  uint32_t memoryRows = 0;
  // Row r's record starts at starts[r - 1] in memory or in the file.
  uint32_t* starts = nullptr;
  uint32_t startsCapacity = 0;
  unsigned char* memory = nullptr;
  uint64_t memoryUsed = 0;
  uint64_t memoryCapacity = 0;
  unsigned char* build = nullptr;
  uint64_t buildCapacity = 0;
  // The spill file: its end (what waits in the buffer included) and the
  // part of it already written.
  int spillHandle = 0;
  char* spillName = nullptr;
  uint64_t spillEnd = 0;
  uint64_t spillWritten = 0;
  unsigned char* spillBuffer = nullptr;
  // The spilled row last read, and its record.
  uint32_t loadedRow = 0;
  unsigned char* loaded = nullptr;
  uint64_t loadedCapacity = 0;
};
