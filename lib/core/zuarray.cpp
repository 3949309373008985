/*
 * Implements growable arrays of object pointers, a variant for raw memory blocks, sorted arrays of
 * objects and of integers, and a resizable bit array. Flags decide what an array owns: OwnsData
 * covers the slot buffer, OwnsElements what the slots point to, so a borrowed buffer is never
 * freed here. Insertions pass through addAtIndex, which grows the buffer through increaseSize
 * before it shifts anything. The sorted arrays find a position by binary search and then insert
 * there, so their searches hold only while the order is kept. Failed allocations record a memory
 * error and return 1.
 */
#include "zuarray.h"

#include <cstdint>
#include <cstring>

#include "zumemory.h"
#include "zusort.h"

namespace {
const size_t SlotSize = sizeof(ZuObject*);

// Results of compare are read as signed 16-bit values.
inline int sign16(int c) {
  int16_t s = static_cast<int16_t>(c);
  return (s > 0) - (s < 0);
}

// Comparing rather than subtracting keeps the sign right when a difference would not fit an int,
// as with 0 against 4,000,000,000.
inline int compareValues(ZUSIZE_T a, ZUSIZE_T b) { return (a > b) - (a < b); }
}  // namespace

// ---------------------------------------------------------------- ZuArray

ZuArray::~ZuArray() {
  // Elements go first, because the loop that destroys them reads the slot buffer.
  if (flags & OwnsElements) ZuArray::deleteContents();
  if (flags & OwnsData) ramFree(data);
}

// Drops the old slots without destroying what they point to, so owned elements must be deleted
// beforehand. A size of 0 still allocates a one-byte block, which leaves data non-null with no
// capacity. On failure the array is empty and owns no buffer.
int ZuArray::setInitialSize(ZUSIZE_T n) {
  if ((flags & OwnsData) && data) ramFree(data);
  data = nullptr;
  capacity = 0;
  count = 0;
  flags &= ~OwnsData;
  void* block = n ? ramCalloc(n, SlotSize) : ramCalloc(1, 1);
  if (!block) {
    ramAddMemoryError();
    return 1;
  }
  data = static_cast<ZuObject**>(block);
  capacity = n;
  flags |= OwnsData;
  return 0;
}

// Inserts before index; an index past the end appends, so 9 in an array of 3 becomes 3. Growth
// comes first, so a failure leaves the array unchanged and obj with the caller. With growth 0 the
// capacity runs 0, 1, 2, 4, 8.
int ZuArray::addAtIndex(const ZuObject* obj, ZUSIZE_T index) {
  if (count >= capacity) {
    // Doubling an empty array would give no room; start it with one slot then.
    ZUSIZE_T by = (growth == 0 && capacity == 0) ? 1 : growth;
    if (increaseSize(by, 1, 1)) return 1;
  }
  if (index > count) index = count;
  if (index < count) memmove(data + index + 1, data + index, (count - index) * SlotSize);
  data[index] = const_cast<ZuObject*>(obj);
  count++;
  return 0;
}

void ZuArray::deleteAtIndex(ZUSIZE_T index) {
  if (index >= count) return;
  delete data[index];
  removeAtIndex(index);
}

// Closes the gap and keeps the order, but leaves the object alive; whoever removes it must still
// hold the pointer.
void ZuArray::removeAtIndex(ZUSIZE_T index) {
  if (index >= count) return;
  if (index + 1 < count) memmove(data + index, data + index + 1, (count - index - 1) * SlotSize);
  count--;
  // The vacated slot would otherwise repeat a live pointer, which a
  // whole-capacity deleteContents would destroy twice.
  data[count] = nullptr;
}

void ZuArray::deleteContents() {
  if (data) {
    // With DeleteAllSlots the loop also visits slots past count, which is why the other methods
    // fill new slots with null. The buffer and its capacity stay for reuse.
    ZUSIZE_T n = (flags & DeleteAllSlots) ? capacity : count;
    for (ZUSIZE_T i = 0; i < n; i++) {
      if (data[i]) {
        delete data[i];
        data[i] = nullptr;
      }
    }
  }
  count = 0;
}

// Adds by slots, or doubles the capacity when by is 0. The sum is made in 64 bits so that overflow
// shows: doubling 3,000,000,000 exceeds the 32-bit limit and returns 1 with nothing changed.
int ZuArray::increaseSize(ZUSIZE_T by, unsigned int keep, unsigned int) {
  uint64_t wanted = by ? uint64_t(capacity) + by : uint64_t(capacity) * 2;
  if (wanted > UINT32_MAX) {
    ramAddMemoryError();
    return 1;
  }
  ZUSIZE_T newCapacity = static_cast<ZUSIZE_T>(wanted);
  bool owned = (flags & OwnsData) && data;

  // Without keep the old block is freed before the new one is allocated, so a failure here loses
  // the old slots. On success count stays, now spanning null slots.
  if (!keep) {
    if (owned) ramFree(data);
    data = nullptr;
    capacity = 0;
    void* block = ramCalloc(newCapacity ? newCapacity : 1, SlotSize);
    if (!block) {
      count = 0;  // no slots are left to count
      ramAddMemoryError();
      return 1;
    }
    data = static_cast<ZuObject**>(block);
    capacity = newCapacity;
    if (count > capacity) count = capacity;
    flags |= OwnsData;
    return 0;
  }

  ZuObject** grown;
  if (owned) {
    // The result goes into a separate pointer so that data is still valid if the reallocation
    // fails.
    grown = static_cast<ZuObject**>(ramRealloc(data, (newCapacity ? newCapacity : 1) * SlotSize));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    if (newCapacity > capacity) memset(grown + capacity, 0, (newCapacity - capacity) * SlotSize);
  } else {
    // A borrowed buffer is copied, not reallocated or freed; from then on the array owns its copy.
    grown = static_cast<ZuObject**>(ramCalloc(newCapacity ? newCapacity : 1, SlotSize));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    if (data && capacity) memcpy(grown, data, (capacity < newCapacity ? capacity : newCapacity) * SlotSize);
  }
  data = grown;
  capacity = newCapacity;
  flags |= OwnsData;
  return 0;
}

// Sets both capacity and count to n, even when that enlarges the array. Pointers beyond n are
// dropped without being destroyed, so the caller must deal with those objects first.
int ZuArray::shrink(ZUSIZE_T n) {
  if (n == 0) {
    if (flags & OwnsData) ramFree(data);
    data = nullptr;
    capacity = count = 0;
    return 0;
  }
  if (data && !(flags & OwnsData)) {
    // A borrowed buffer is left as it is; it cannot be made to hold more.
    if (n > capacity) {
      // The difference is at least 1 here, so it cannot be taken as the 0 that asks for doubling.
      if (increaseSize(n - capacity, 1)) return 1;
    }
    capacity = count = n;
    return 0;
  }
  ZuObject** resized = static_cast<ZuObject**>(ramRealloc(data, size_t(n) * SlotSize));
  if (!resized) {
    ramAddMemoryError();
    return 1;
  }
  ZUSIZE_T old = data ? capacity : 0;
  if (n > old) memset(resized + old, 0, (n - old) * SlotSize);
  data = resized;
  capacity = count = n;
  flags |= OwnsData;
  return 0;
}

// Compares addresses, not contents: an equal but distinct object is not found.
int ZuArray::doesExist(const ZuObject* obj) const {
  for (ZUSIZE_T i = 0; i < count; i++)
    if (data[i] == obj) return 1;
  return 0;
}

// ---------------------------------------------------------------- ZuArrayPVoid

ZuArrayPVoid::~ZuArrayPVoid() {
  if (flags & OwnsElements) {
    deleteContents();
    // The blocks are gone; the base must not destroy them again as objects.
    flags &= ~OwnsElements;
  }
}

void ZuArrayPVoid::deleteContents() {
  if (data) {
    ZUSIZE_T n = (flags & DeleteAllSlots) ? capacity : count;
    for (ZUSIZE_T i = 0; i < n; i++) {
      if (data[i]) {
        // These slots hold raw blocks, so they are freed as memory and no destructor runs.
        ramFree(static_cast<void*>(data[i]));
        data[i] = nullptr;
      }
    }
  }
  count = 0;
}

void ZuArrayPVoid::deleteAtIndex(ZUSIZE_T index) {
  if (index >= count) return;
  ramFree(static_cast<void*>(data[index]));
  removeAtIndex(index);
}

// ---------------------------------------------------------------- ZuSortedArray

int ZuSortedArray::add(ZuObject* obj) {
  // While a defer flag is set, elements are simply appended, and findIndexOf cannot be relied on
  // until realResort has run. Otherwise an equal element goes after its equals: adding 5 to 3, 5,
  // 5, 8 finds index 1, moves on to 2 and inserts at 3.
  if (count == 0 || (flags & (DeferOrder | DeferOrder2))) return addAtIndex(obj, count);
  ZUSIZE_T index = 0;
  if (findIndexOf(obj, index)) index = findIndexOfLastKey(obj, index) + 1;
  return addAtIndex(obj, index);
}

// Returns 1 with the index of some match, not necessarily the first, or 0 with the position for
// insertion. For 25 in 10, 20, 30, 40 the middle is 1, then 2, where 25 is smaller, so index
// becomes 2.
int ZuSortedArray::findIndexOf(ZuObject* obj, ZUSIZE_T& index) {
  if (count == 0 || sign16(obj->compare(data[0])) < 0) {
    index = 0;
    return 0;
  }
  int64_t low = 0, high = int64_t(count) - 1, mid = 0;
  int c = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    c = sign16(obj->compare(data[mid]));
    if (c == 0) {
      index = static_cast<ZUSIZE_T>(mid);
      return 1;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  index = static_cast<ZUSIZE_T>(c < 0 ? mid : mid + 1);
  return 0;
}

// The element at index must already be a match; only its successors are compared.
ZUSIZE_T ZuSortedArray::findIndexOfLastKey(ZuObject* obj, ZUSIZE_T index) {
  while (index + 1 < count && sign16(obj->compare(data[index + 1])) == 0) index++;
  return index;
}

// Needs no order and skips null slots, so it also works on an array filled with sorting deferred.
// It yields the first match, or count when there is none.
int ZuSortedArray::seqFindIndexOf(ZuObject* obj, ZUSIZE_T& index) {
  for (ZUSIZE_T i = 0; i < count; i++) {
    if (data[i] && sign16(data[i]->compare(obj)) == 0) {
      index = i;
      return 1;
    }
  }
  index = count;
  return 0;
}

int ZuSortedArray::realResort() {
  ZuSort sort(sizeof(ZuObject*));
  if (sort.addKey(ZuSort::Object, 0, sizeof(ZuObject*))) return 1;
  if (sort.setBuf(count, data)) return 1;
  return sort.sortBuf();
}

void ZuSortedArray::deleteDuplicates() {
  // Only neighbours are compared, so the array must be sorted. After a deletion i stays put,
  // because the next element has moved into its place: 4, 4, 4, 7 loses index 1 twice and keeps
  // the first 4.
  ZUSIZE_T i = 1;
  while (i < count) {
    if (sign16(data[i - 1]->compare(data[i])) == 0)
      deleteAtIndex(i);
    else
      i++;
  }
}

// Works like deleteDuplicates, but the removed objects stay alive and remain the caller's to
// release.
void ZuSortedArray::removeDuplicates() {
  ZUSIZE_T i = 1;
  while (i < count) {
    if (sign16(data[i - 1]->compare(data[i])) == 0)
      removeAtIndex(i);
    else
      i++;
  }
}

// ---------------------------------------------------------------- ZuSortedArrayZUSIZE_T

int ZuSortedArrayZUSIZE_T::add(ZUSIZE_T value) {
  // The defer flags are not consulted here, so values are placed in order on every add.
  if (count == 0) return addValue(value);
  ZUSIZE_T index = 0;
  if (findIndexOf(value, index)) index = findIndexOfLastKey(value, index) + 1;
  return addValueAt(value, index);
}

int ZuSortedArrayZUSIZE_T::findIndexOf(ZUSIZE_T value, ZUSIZE_T& index) {
  if (count == 0 || compareValues(value, valueAt(0)) < 0) {
    index = 0;
    return 0;
  }
  int64_t low = 0, high = int64_t(count) - 1, mid = 0;
  int c = 0;
  while (low <= high) {
    mid = (low + high) / 2;
    c = compareValues(value, valueAt(static_cast<ZUSIZE_T>(mid)));
    if (c == 0) {
      index = static_cast<ZUSIZE_T>(mid);
      return 1;
    }
    if (c < 0)
      high = mid - 1;
    else
      low = mid + 1;
  }
  // The last comparison tells which side of mid the value belongs: for 7 in 5, 9 the search ends
  // at mid 1 with 7 smaller, so index is 1.
  index = static_cast<ZUSIZE_T>(c < 0 ? mid : mid + 1);
  return 0;
}

ZUSIZE_T ZuSortedArrayZUSIZE_T::findIndexOfLastKey(ZUSIZE_T value, ZUSIZE_T index) {
  while (index + 1 < count && valueAt(index + 1) == value) index++;
  return index;
}

// ---------------------------------------------------------------- ZuBitArray

ZuBitArray::~ZuBitArray() { ramFree(bits); }

// Sizes are rounded up to whole bytes, so going from 9 to 16 bits stays at 2 bytes and changes
// only bitCount. When the byte count differs, the old block is freed only after the copy, so a
// failed allocation leaves bits and bitCount as they were.
int ZuBitArray::resize(ZUSIZE_T n) {
  size_t oldBytes = bits ? (size_t(bitCount) + 7) / 8 : 0;
  size_t newBytes = (size_t(n) + 7) / 8;
  if (newBytes != oldBytes) {
    unsigned char* grown = static_cast<unsigned char*>(ramMalloc(newBytes));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    size_t kept = oldBytes < newBytes ? oldBytes : newBytes;
    if (kept) memcpy(grown, bits, kept);
    if (newBytes > kept) memset(grown + kept, 0, newBytes - kept);
    ramFree(bits);
    bits = grown;
  }
  bitCount = n;
  return 0;
}
