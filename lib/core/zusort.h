// Sort of fixed-length records by up to 64 typed keys.
#pragma once
#include "zuobject.h"

struct MergeInfo;

typedef short (*ZuSortCompareFn)(void* context, const void* a, const void* b);

struct ZuSortKey {
  uint16_t type;
  uint32_t offset;
  uint16_t length;
  ZuSortCompareFn compareFn;
  void* compareContext;
};

class ZuSort : public ZuObject {
 public:
  enum KeyType : uint16_t { Descending = 1, Text = 2, Callback = 4, Object = 8 };
  enum : unsigned char { OwnsBuffers = 0x01, Merging = 0x02, Prepared = 0x04, SectionsUnsorted = 0x08 };
  static const int MaxKeys = 64;
  static const int MaxBuffers = 64;
  static const uint32_t BufferSize = 65536;
  static const int StackDepth = 200;

  explicit ZuSort(uint16_t recordLength);
  ~ZuSort() override;

  void setRecordLength(uint16_t n);
  int addKey(uint16_t type, uint32_t offset, uint16_t length);
  // Supplies the callback of a key of type Callback (the most recently added key by default).
  void setKeyCallback(uint32_t key, ZuSortCompareFn fn, void* context);
  void setStartKey(uint32_t k) { startKey = k; }
  int addRecord(const void* record);
  int nextSlot(void** slot);
  int setBuf(uint32_t n, void* records);
  int sortBuf();
  int getSorted(void** record);
  int getFirstRecord(void** record);
  int getNextRecord(void** record);
  int getFirstRecordWithKey(const void* key, void** record);
  int getSortedWithCompare(void** record, uint32_t* sameKeys);
  int reSort();
  void startResortRange();
  void endResortRange();
  int resortRange(uint32_t startKey, unsigned int whole);
  int getFirstRecordInRange(void** record);
  int getNextRecordInRange(void** record);

  uint32_t memCount = 0;
  uint32_t cursor = 0;
  uint32_t totalCount = 0;
  uint32_t keyCount = 0;
  uint32_t startKey = 0;
  ZuSortKey keys[MaxKeys] = {};
  uint16_t runCount = 0;
  uint32_t lastRunCount = 0;
  int mergeFile = 0;
  char mergeFileName[1025] = {};
  uint16_t recordLength = 0;
  uint16_t bufferCount = 0;
  uint32_t recordsPerBuffer = 0;
  unsigned char flags = 0;
  MergeInfo* mergeInfo = nullptr;
  void* lastRecord = nullptr;
  uint32_t rangeStart = 0, rangeEnd = 0;
  unsigned char* buffers[MaxBuffers] = {};

 private:
  int prepareForGet();
  int doSort();
  int doSortRange(uint32_t first, uint32_t last, unsigned int whole);
  int quickSort(uint32_t first, uint32_t last);
  int compare(const void* a, const void* b) const { return compareFrom(a, b, startKey); }
  // compare over the keys from `first` on (the key search and merge use 0).
  int compareFrom(const void* a, const void* b, uint32_t first) const;
  void exchange(uint32_t i, uint32_t j);
  uint32_t compareLeadingKeys(const void* a, const void* b, uint32_t n) const;
  int compareKey(const ZuSortKey& k, const unsigned char* a, const unsigned char* b) const;
  unsigned char* record(uint32_t i) const {
    return buffers[i / recordsPerBuffer] + static_cast<size_t>(i % recordsPerBuffer) * recordLength;
  }
};
