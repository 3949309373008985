// Sort of fixed-length records by up to 64 typed keys.
#pragma once
#include "zuobject.h"

class ZuSort;

// One run of the merge file while merging. Indexes are record indexes in
// the merge file, slots are record slots of the sorter's buffers.
struct MergeSection {
  uint32_t windowStart;
  uint32_t readPos;  // next window load; the section is exhausted past last
  uint32_t first, last;
  int32_t windowPos;  // -1 no window loaded, -2 window lost or exhausted
  uint32_t windowSlot;
  uint32_t rangeFirst, rangeLast;

  void startResortRange();
  void endResortRange(bool current);
  bool exhausted() const { return readPos > last; }
};

// The merge's bookkeeping, built in place at the start of buffer 0; the
// slots it covers hold no records.
struct MergeInfo {
  enum : uint32_t { SharedWindows = 0x01 };
  static const uint32_t HeaderBytes = 28;

  uint16_t sectionCount;
  uint16_t activeCount;
  uint32_t sectionSize;
  uint32_t windowSize;
  uint32_t mergeFlags;
  uint32_t lastSlot;
  uint32_t headerSlots;
  uint32_t nextSharedSlot;

  MergeSection* sections() { return reinterpret_cast<MergeSection*>(reinterpret_cast<unsigned char*>(this) + HeaderBytes); }
  uint32_t bytes() const { return HeaderBytes + 32u * sectionCount; }

  int prepareForMerge(ZuSort* sort);
  int getFirstRecord(ZuSort* sort, void** record);
  int getNextRecord(ZuSort* sort, void** record);
  int getCurrentRecordInSection(ZuSort* sort, unsigned short i, void** record);
  int loadCacheForSection(ZuSort* sort, unsigned short i);
  int sortSections(ZuSort* sort);
  int getFirstRecordWithKey(ZuSort* sort, const void* key, void** record);
  void startResortRange();
  // every: all records were read (the front section's current one too).
  void endResortRange(bool every);
  int resortRange(ZuSort* sort);
  int getFirstRecordInRange(void** record, ZuSort* sort);
};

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
  // Empties the sorter for new records; keys, buffers and the merge file stay.
  void clear();
  int reSortWithMerge();
  int writeMergeFile(uint32_t slot, uint32_t count, uint32_t fileIndex);
  int readMergeFile(uint32_t slot, uint32_t count, uint32_t fileIndex);
  int readRecord(uint32_t fileIndex, void* buffer);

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
  friend struct MergeInfo;
  int prepareForGet();
  // Appends the buffers' first `records` records, as whole buffers, as the next run.
  int writeRun(uint32_t records);
  // The heap copy of lastRecord used while merging.
  void* keepRecord(const void* rec);
  unsigned char* heapRecord_ = nullptr;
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
