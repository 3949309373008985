/*
 * Sorts fixed-length records by a list of keys, in memory or, once no further buffer can be had,
 * through sorted runs in a merge file. Records arrive through addRecord or nextSlot, or as a
 * caller's array through setBuf; the first read sorts them and sets Prepared, and cursor then
 * counts the records handed out. With Merging set, prepareForGet writes the last run as well and
 * reading passes to mergeInfo. A range marked while reading can be sorted again by its later keys
 * with resortRange.
 */
#include "zusort.h"

#include <cstring>

#include "bosfile.h"
#include "but.h"
#include "zucollate.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {
const uint16_t ErrSortStackFull = 2709;
const uint16_t ErrTooManyKeys = 2710;
const uint16_t ErrTooManyRecords = 2784;
// Ranges up to this size take the median of three, larger ones the median of five.
const uint32_t MedianOfThreeLimit = 150;

// Only the low 16 bits of c count, so a comparison result has to lie within -32768 to 32767: 300
// gives 1 and -7 gives -1.
inline int sign16(int c) {
  int16_t s = static_cast<int16_t>(c);
  return (s > 0) - (s < 0);
}
}  // namespace

ZuSort::ZuSort(uint16_t length) : recordLength(length), recordsPerBuffer(length ? BufferSize / length : 0) {}

ZuSort::~ZuSort() {
  if (mergeFile) {
    bosFileClose(mergeFile);
    bosFileDelete(mergeFileName);
  }
  ramFree(heapRecord_);
  if (flags & OwnsBuffers) {
    for (uint16_t i = 0; i < bufferCount; i++) ramFree(buffers[i]);
  }
}

void ZuSort::setRecordLength(uint16_t n) {
  recordLength = n;
  // A 1-byte record keeps the per-buffer count within 16 bits.
  recordsPerBuffer = n == 1 ? BufferSize - 1 : (n ? BufferSize / n : 0);
}

int ZuSort::addKey(uint16_t type, uint32_t offset, uint16_t length) {
  if (keyCount >= MaxKeys) {
    addError(ErrTooManyKeys);
    return 1;
  }
  ZuSortKey& k = keys[keyCount++];
  k.type = type;
  k.offset = offset;
  k.length = length;
  flags |= SectionsUnsorted;
  return 0;
}

void ZuSort::setKeyCallback(uint32_t key, ZuSortCompareFn fn, void* context) {
  // The index may lie beyond the keys added so far: addKey leaves the callback fields alone, so
  // the order of the two calls does not matter.
  if (key >= static_cast<uint32_t>(MaxKeys)) return;
  keys[key].compareFn = fn;
  keys[key].compareContext = context;
}

int ZuSort::addRecord(const void* rec) {
  void* slot;
  if (nextSlot(&slot)) return 1;
  memcpy(slot, rec, recordLength);
  return 0;
}

// The caller fills the slot after the return and before the next call, because that call may sort
// the buffers and move the record.
int ZuSort::nextSlot(void** slot) {
  *slot = nullptr;
  if (!recordsPerBuffer) {
    // Records of length 0 cannot be addressed.
    ramAddMemoryError();
    return 1;
  }
  uint32_t index = memCount;
  // The quotient is the buffer this record needs. With 100 records per buffer, index 99 still fits
  // buffer 0, while index 100 gives 1 and needs a second one.
  if (index / recordsPerBuffer >= bufferCount) {
    if (bufferCount && !(flags & OwnsBuffers)) {
      // A caller's array from setBuf is full; it is never extended or freed here.
      ramAddMemoryError();
      return 1;
    }
    flags |= OwnsBuffers;
    bool added = false;
    if (!(flags & Merging) && bufferCount < MaxBuffers) {
      unsigned char* buffer = static_cast<unsigned char*>(ramMalloc(BufferSize));
      if (buffer) {
        buffers[bufferCount++] = buffer;
        added = true;
      }
    }
    if (!added) {
      // prepareForGet later lays the merge state over buffers[0], so a run is started only when
      // there is a second buffer.
      if (bufferCount < 2) {
        ramAddMemoryError();
        return 1;
      }
      // The buffers hold a run: it goes to the merge file and this record
      // starts the next one (a refused buffer is no failure then).
      if (totalCount == UINT32_MAX) {
        addError(ErrTooManyRecords);
        return 1;
      }
      // A run has to be in order before it is written. Filling then restarts at index 0 while
      // totalCount goes on: after a first run of 500 records, memCount becomes 1 and totalCount
      // 501.
      if (doSort() || writeRun(memCount)) return 1;
      index = 0;
    }
  }
  memCount = index + 1;
  totalCount++;
  *slot = record(index);
  return 0;
}

int ZuSort::setBuf(uint32_t n, void* records) {
  if (flags & OwnsBuffers) {
    for (uint16_t i = 0; i < bufferCount; i++) {
      ramFree(buffers[i]);
      buffers[i] = nullptr;
    }
    flags &= ~OwnsBuffers;
  }
  // With n records per buffer the caller's whole array counts as one buffer, so each index below n
  // falls into buffer 0.
  memCount = totalCount = recordsPerBuffer = n;
  bufferCount = 1;
  buffers[0] = static_cast<unsigned char*>(records);
  cursor = 0;
  flags &= ~Prepared;
  return 0;
}

int ZuSort::sortBuf() {
  if (flags & Prepared) return 0;
  return prepareForGet();
}

int ZuSort::prepareForGet() {
  if (doSort()) return 1;
  flags |= Prepared;
  cursor = 0;
  if (flags & Merging) {
    lastRunCount = memCount;
    if (writeRun(memCount)) return 1;
    memCount = lastRunCount;
    // The last run is on file by now, so its first buffer can be overwritten with the merge state.
    mergeInfo = reinterpret_cast<MergeInfo*>(buffers[0]);
    return mergeInfo->prepareForMerge(this);
  }
  return 0;
}

int ZuSort::getSorted(void** rec) {
  if (!(flags & Prepared) && prepareForGet()) {
    *rec = nullptr;
    return 1;
  }
  return getNextRecord(rec);
}

int ZuSort::getFirstRecord(void** rec) {
  if (!(flags & Prepared) && prepareForGet()) {
    *rec = nullptr;
    return 1;
  }
  cursor = 0;
  return getNextRecord(rec);
}

int ZuSort::getNextRecord(void** rec) {
  *rec = nullptr;
  if (flags & Merging) {
    if (!mergeInfo) return 0;
    int r = cursor == 0 ? mergeInfo->getFirstRecord(this, rec) : mergeInfo->getNextRecord(this, rec);
    if (!r && *rec) cursor++;
    return r;
  }
  if (cursor >= totalCount || cursor >= memCount) return 0;
  *rec = record(cursor++);
  return 0;
}

// The key is laid out like a record, since its fields are read at the same offsets.
int ZuSort::getFirstRecordWithKey(const void* key, void** rec) {
  *rec = nullptr;
  if (!(flags & Prepared) && prepareForGet()) return 1;
  if (flags & Merging) {
    void* found = nullptr;
    if (mergeInfo->getFirstRecordWithKey(this, key, &found)) return 1;
    if (found && !(*rec = keepRecord(found))) return 1;
    return 0;
  }
  // Signed 64-bit bounds let high start at -1 for an empty set and drop below 0 during the search.
  int64_t low = 0, high = int64_t(memCount < totalCount ? memCount : totalCount) - 1, mid = 0;
  int c = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    c = compareFrom(key, record(static_cast<uint32_t>(mid)), 0);
    if (c == 0) {
      // The search may land anywhere among equal records, so it steps back to the first: a hit at
      // 6 with equals from 4 to 7 returns 4 and leaves cursor at 5.
      uint32_t first = static_cast<uint32_t>(mid);
      while (first > 0 && compareFrom(key, record(first - 1), 0) == 0) first--;
      lastRecord = record(first);
      cursor = first + 1;
      *rec = lastRecord;
      return 0;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  // Without a match, rec stays null and cursor stands at the first record above the key. For 10,
  // 20, 30 and key 25 the last probe is index 2 with c below 0, so the next read gives 30; key 35
  // ends at 3, past the last record.
  cursor = static_cast<uint32_t>(c > 0 ? mid + 1 : mid);
  return 0;
}

int ZuSort::getSortedWithCompare(void** rec, uint32_t* sameKeys) {
  *sameKeys = 0;
  if (getSorted(rec)) return 1;
  if (!*rec) return 0;
  // A cursor of 1 means the first record, which has no predecessor. Otherwise the result is the
  // number of leading keys shared with the record before: A,1,x followed by A,1,y gives 2.
  if (cursor != 1 && lastRecord) *sameKeys = compareLeadingKeys(*rec, lastRecord, keyCount);
  if (flags & Merging) return keepRecord(*rec) ? 0 : 1;
  lastRecord = *rec;
  return 0;
}

int ZuSort::reSort() {
  if (flags & Merging) {
    cursor = 0;
    return reSortWithMerge();
  }
  int r = doSort();
  cursor = 0;
  if (!r) flags |= Prepared;
  return r;
}

void ZuSort::startResortRange() {
  // The cursor stands one past the record last read, and that record opens the range.
  rangeStart = cursor ? cursor - 1 : 0;
  rangeEnd = 0;
  if ((flags & Merging) && mergeInfo) mergeInfo->startResortRange();
}

void ZuSort::endResortRange() {
  // Before the end of the data, the record last read already belongs to the next group and is left
  // out: cursor 8 gives rangeEnd 6. Once all records are read, the last one is included: cursor 8
  // of 8 gives 7.
  if (cursor >= totalCount)
    rangeEnd = cursor ? cursor - 1 : 0;
  else
    rangeEnd = cursor >= 2 ? cursor - 2 : 0;
  if ((flags & Merging) && mergeInfo) mergeInfo->endResortRange(cursor >= totalCount);
}

int ZuSort::resortRange(uint32_t k, unsigned int whole) {
  if (flags & Merging) {
    if (!mergeInfo) return 0;
    startKey = k;
    int r = mergeInfo->resortRange(this);
    startKey = 0;
    return r;
  }
  if (memCount == 0) return 0;
  uint32_t last = rangeEnd < memCount ? rangeEnd : memCount - 1;
  startKey = k;
  int r = doSortRange(rangeStart, last, whole);
  // Reset on failure too, because doSort also goes through doSortRange and would sort only within
  // groups if this stayed set.
  startKey = 0;
  return r;
}

int ZuSort::getFirstRecordInRange(void** rec) {
  *rec = nullptr;
  if (flags & Merging) {
    if (!mergeInfo || rangeStart >= totalCount) return 0;
    void* r = nullptr;
    if (mergeInfo->getFirstRecordInRange(&r, this)) return 1;
    cursor = rangeStart + 1;
    if (r && !(*rec = keepRecord(r))) return 1;
    return 0;
  }
  if (rangeStart >= totalCount || rangeStart >= memCount) return 0;
  lastRecord = record(rangeStart);
  cursor = rangeStart + 1;
  *rec = lastRecord;
  return 0;
}

int ZuSort::getNextRecordInRange(void** rec) {
  *rec = nullptr;
  if (flags & Merging) {
    if (!mergeInfo || cursor > rangeEnd || cursor >= totalCount) return 0;
    void* r = nullptr;
    if (mergeInfo->getNextRecord(this, &r)) return 1;
    if (!r) return 0;
    cursor++;
    return (*rec = keepRecord(r)) ? 0 : 1;
  }
  if (cursor > rangeEnd || cursor >= totalCount || cursor >= memCount) return 0;
  lastRecord = record(cursor++);
  *rec = lastRecord;
  return 0;
}

int ZuSort::doSort() {
  if (memCount < 2) return 0;
  return doSortRange(0, memCount - 1, 0);
}

int ZuSort::doSortRange(uint32_t first, uint32_t last, unsigned int whole) {
  if (first >= last) return 0;
  if (startKey == 0 || whole) return quickSort(first, last);
  // Records are already ordered by the keys before startKey: sort each group
  // that shares them on its own.
  uint32_t lead = startKey < keyCount ? startKey : keyCount;
  uint32_t group = first;
  // Runs one step past last to close the final group, in 64 bits so that the step cannot wrap.
  // With lead 1 and first keys A, A, B at 0 to 2, i = 2 sorts 0 to 1, and i = 3 finds a single
  // record and sorts nothing.
  for (uint64_t i = uint64_t(first) + 1; i <= uint64_t(last) + 1; i++) {
    uint32_t at = static_cast<uint32_t>(i);
    if (i <= last && compareLeadingKeys(record(group), record(at), lead) >= lead) continue;
    if (at - 1 > group && quickSort(group, at - 1)) return 1;
    group = at;
  }
  return 0;
}

void ZuSort::exchange(uint32_t i, uint32_t j) {
  if (i != j) BUTMMSWP(record(i), record(j), recordLength);
}

int ZuSort::quickSort(uint32_t first, uint32_t last) {
  uint32_t pending[StackDepth][2];
  int depth = 0;
  uint32_t lo = first, hi = last;
  auto greater = [this](uint32_t a, uint32_t b) { return compare(record(a), record(b)) > 0; };

  for (;;) {
    // This is one less than the number of records, so n == 3 means four of them.
    uint32_t n = hi - lo;
    if (n <= 1) {
      if (n == 1 && greater(lo, hi)) exchange(lo, hi);
    } else if (n == 2) {
      uint32_t a = lo, b = lo + 1, c = hi;
      if (greater(a, b)) exchange(a, b);
      if (greater(b, c)) {
        exchange(b, c);
        if (greater(a, b)) exchange(a, b);
      }
    } else if (n == 3) {
      uint32_t a = lo, b = lo + 1, c = lo + 2, d = hi;
      if (greater(a, b)) exchange(a, b);
      if (greater(c, d)) exchange(c, d);
      if (greater(b, c)) {
        // Both pairs are in order here. If a is not below d, the pairs just change places: 3 4 1 2
        // becomes 1 2 3 4. Otherwise the smallest goes to a and the largest to d, which leaves b
        // and c to swap: 2 4 1 3 becomes 1 3 2 4, then 1 2 3 4.
        if (compare(record(a), record(d)) >= 0) {
          exchange(a, c);
          exchange(b, d);
        } else {
          if (greater(a, c)) exchange(a, c);
          if (greater(b, d)) exchange(b, d);
          exchange(b, c);
        }
      }
    } else {
      uint32_t pivot, i;
      if (n <= MedianOfThreeLimit) {
        uint32_t m = lo + n / 2;
        if (greater(lo, hi)) exchange(lo, hi);
        if (greater(m, hi))
          exchange(m, hi);
        else if (greater(lo, m))
          exchange(lo, m);
        // The samples at lo and hi are already on their proper sides of the median, so the scan
        // covers only what lies between them.
        pivot = hi - 1;
        exchange(m, pivot);
        i = lo + 1;
      } else {
        uint32_t q = n / 4, h = n / 2;
        exchange(lo + q, lo + 1);
        exchange(lo + h + q, hi - 1);
        // The comparisons below make X and Y the two middle values of the four outer samples, with
        // X not above Y. Forcing M between them gives the median of five. A and B then are not
        // above the pivot and C and D not below it, so the scan can leave out two records at each
        // end.
        uint32_t A = lo, B = lo + 1, M = lo + h, C = hi - 1, D = hi, X, Y;
        if (greater(A, C)) exchange(A, C);
        if (greater(B, D)) exchange(B, D);
        if (greater(B, C)) {
          exchange(B, C);
          X = B;
          Y = C;
        } else if (greater(A, D)) {
          exchange(A, D);
          X = A;
          Y = D;
        } else {
          X = greater(A, B) ? A : B;
          Y = greater(C, D) ? D : C;
        }
        if (greater(X, M))
          exchange(X, M);
        else if (greater(M, Y))
          exchange(M, Y);
        pivot = hi - 2;
        exchange(M, pivot);
        i = lo + 2;
      }

      // The pivot stays at its place while the scan runs.
      uint32_t j = pivot;
      const unsigned char* p = record(pivot);
      while (i < j) {
        // Both scans stop at records equal to the pivot, so a range of equal keys splits near its
        // middle instead of at one end. For 2 7 1 with pivot 5, i stops at 7 and j at 1; after the
        // exchange they meet at 7, which then changes places with the pivot: 2 1 5 7.
        if (compare(record(i), p) < 0) {
          i++;
          continue;
        }
        do {
          j--;
        } while (j > i && compare(record(j), p) > 0);
        if (j == i) break;
        exchange(i, j);
        i++;
      }
      exchange(i, pivot);

      // The left part waits on the stack while the loop goes on with the right one; parts of fewer
      // than two records are dropped. A full stack ends the sort with the records only partly
      // ordered, though none is lost.
      if (i >= lo + 2) {
        if (depth == StackDepth) {
          addError(ErrSortStackFull);
          return 1;
        }
        pending[depth][0] = lo;
        pending[depth][1] = i - 1;
        depth++;
      }
      if (hi >= i + 2) {
        lo = i + 1;
        continue;
      }
    }
    if (depth == 0) return 0;
    depth--;
    lo = pending[depth][0];
    hi = pending[depth][1];
  }
}

int ZuSort::compareFrom(const void* a, const void* b, uint32_t first) const {
  const unsigned char* ra = static_cast<const unsigned char*>(a);
  const unsigned char* rb = static_cast<const unsigned char*>(b);
  for (uint32_t k = first; k < keyCount; k++) {
    int c = compareKey(keys[k], ra, rb);
    if (c) return (keys[k].type & Descending) ? -c : c;
  }
  return 0;
}

uint32_t ZuSort::compareLeadingKeys(const void* a, const void* b, uint32_t n) const {
  if (n > keyCount) n = keyCount;
  const unsigned char* ra = static_cast<const unsigned char*>(a);
  const unsigned char* rb = static_cast<const unsigned char*>(b);
  // The direction of a key is left out, because only equality counts here.
  for (uint32_t k = 0; k < n; k++)
    if (compareKey(keys[k], ra, rb)) return k;
  return n;
}

int ZuSort::compareKey(const ZuSortKey& k, const unsigned char* a, const unsigned char* b) const {
  int c;
  if (k.type & Object) {
    // Records may be unaligned: read the pointers bytewise.
    ZuObject* oa;
    ZuObject* ob;
    memcpy(&oa, a, sizeof oa);
    memcpy(&ob, b, sizeof ob);
    // A null pointer sorts before an object, and two nulls are equal.
    if (oa && ob)
      c = oa->compare(ob);
    else
      c = (oa != nullptr) - (ob != nullptr);
  } else if (k.type & Text) {
    c = strCompareIntl(a + k.offset, k.length, b + k.offset, k.length);
  } else if (k.type & Callback) {
    // A key without a function compares equal, which leaves the decision to the keys after it.
    c = k.compareFn ? k.compareFn(k.compareContext, a + k.offset, b + k.offset) : 0;
  } else {
    c = BUTMMCMP(a + k.offset, b + k.offset, k.length);
  }
  return sign16(c);
}
