#include "zuset.h"

#include "zumemory.h"

namespace {

inline uint64_t tableSizeFor(uint64_t n, uint16_t load) { return n * 100 / ZuSet::effectiveLoad(load) + 1; }


}  // namespace

// ---------------------------------------------------------------- ZuSet

ZuSet::ZuSet() = default;

ZuSet::~ZuSet() = default;  // the slot array frees its own buffer

uint32_t ZuSet::setCapacity(uint32_t n) {
  // Changing tableSize alone would strand the elements held; the table is
  // rebuilt for the new size instead, and stays as it was when that fails.
  resize(n);
  return tableSize;
}

int ZuSet::rebuild(uint64_t wanted) {
  if (wanted > UINT32_MAX) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t size = static_cast<uint32_t>(wanted);
  // The new table exists before the old one is given up, so a failure
  // leaves every element where it was.
  ZuObject** fresh = static_cast<ZuObject**>(ramCalloc(size, sizeof(ZuObject*)));
  if (!fresh) {
    ramAddMemoryError();
    return 1;
  }
  ZuObject** old = slots.data;
  uint32_t oldSlots = slots.capacity;
  setTableSize(size);
  // The elements are distinct, so each goes to the first empty slot of its
  // probe, in the order of the old slots from 0 upward.
  for (uint32_t i = 0; i < oldSlots; i++) {
    ZuObject* e = old[i];
    if (!e) continue;
    uint32_t j = startIndex(doHash(e));
    while (fresh[j]) j = nextProbe(j);
    fresh[j] = e;
  }
  if (slots.flags & ZuArray::OwnsData) ramFree(old);
  slots.data = fresh;
  slots.capacity = slots.count = size;
  slots.flags |= ZuArray::OwnsData;
  return 0;
}

int ZuSet::initialize(uint32_t n) {
  if (count) return resize(n);
  uint64_t wanted = tableSizeFor(n, loadPercent);
  if (wanted <= slots.capacity) {
    // An empty table holds only null slots; the extra ones stay unused.
    setTableSize(static_cast<uint32_t>(wanted));
    return 0;
  }
  return rebuild(wanted);
}

int ZuSet::reset() {
  int rc = slots.shrink(0);
  setTableSize(0);
  count = 0;
  loadPercent = 75;
  growPercent = 25;
  maxCount = 0;
  return rc;
}

uint32_t ZuSet::findIndexOf(void* element) {
  if (!tableSize) return tableSize;
  uint32_t i = startIndex(doHash(element));
  for (uint32_t left = tableSize; left; left--) {
    void* stored = slots.data[i];
    if (!stored || areEqual(stored, element)) return i;
    i = nextProbe(i);
  }
  return tableSize;
}

int ZuSet::add(void* element, void** replaced) {
  if (replaced) *replaced = nullptr;
  if (!tableSize && initialize(0)) return 1;
  uint32_t i = findIndexOf(element);
  if (i >= tableSize) {  // a full table: only a damaged load setting gets here
    ramAddMemoryError();
    return 1;
  }
  ZuObject* e = static_cast<ZuObject*>(element);
  if (ZuObject* old = slots.data[i]) {
    slots.data[i] = e;
    if (replaced) *replaced = old;
    return 0;
  }
  slots.data[i] = e;
  count++;
  uint32_t c = getCapacity();
  if (count > c) {
    // Computed in full width: a 16-bit target would wrap to a table smaller
    // than the elements it must hold.
    uint64_t target = uint64_t(growPercent) * c / 100 + c + 1;
    if (target > UINT32_MAX || resize(static_cast<uint32_t>(target))) {
      if (target > UINT32_MAX) ramAddMemoryError();
      // The element went into the slot that ended its probe; clearing it
      // gives back the set as it was.
      slots.data[i] = nullptr;
      count--;
      return 1;
    }
  }
  if (count > maxCount) maxCount = count;
  return 0;
}

int ZuSet::resize(uint32_t n) {
  if (n < count) n = count;
  return rebuild(tableSizeFor(n, loadPercent));
}

// ---------------------------------------------------------------- dictionaries

template <typename Sub, typename Key>
ZuDictionaryBase<Sub, Key>::~ZuDictionaryBase() {
  destroyEntries(false);
}

template <typename Sub, typename Key>
void ZuDictionaryBase<Sub, Key>::destroyEntries(bool releaseKeyAndData) {
  for (uint32_t i = slotCount(); i-- > 0;) {
    ZuAssociation* a = assocAt(i);
    if (!a) continue;
    if (releaseKeyAndData) a->deleteKeyAndData();
    delete a;
    clearSlot(i);
  }
  count = 0;
}

template <typename Sub, typename Key>
void ZuDictionaryBase<Sub, Key>::deleteKeyAndData() {
  destroyEntries(true);
}

template <typename Sub, typename Key>
int ZuDictionaryBase<Sub, Key>::reset() {
  destroyEntries(false);
  return ZuSet::reset();
}

template <typename Sub, typename Key>
int ZuDictionaryBase<Sub, Key>::areEqual(void* stored, void* candidate) {
  ZuAssociation* s = static_cast<ZuAssociation*>(stored);
  const ZuAssociation* c = static_cast<const ZuAssociation*>(candidate);
  // Integer keys have no case-insensitive form (it never reports equal);
  // without the exact test an ignoreCase dictionary would hold the same
  // integer key twice and find only the older entry.
  return ignoreCase ? (s->isEqualCi(c) || s->isEqual(c)) : s->isEqual(c);
}

template <typename Sub, typename Key>
int ZuDictionaryBase<Sub, Key>::insert(ZuAssociation* a) {
  if (!a) return 1;  // operator new has recorded the memory error
  void* old = nullptr;
  if (add(a, &old)) {
    delete a;
    return 1;
  }
  // The displaced entry is ours; its key and data objects are the caller's.
  if (old && old != a) delete static_cast<ZuAssociation*>(old);
  return 0;
}

template <typename Sub, typename Key>
uint32_t ZuDictionaryBase<Sub, Key>::getIndexForKey(uint32_t key) const {
  if (!tableSize) return tableSize;
  uint32_t i = startIndex(key);
  for (uint32_t left = tableSize; left; left--) {
    const ZuAssociation* a = static_cast<const ZuAssociation*>(static_cast<void*>(slots.data[i]));
    if (!a || a->getIntKey() == key) return i;
    i = nextProbe(i);
  }
  return tableSize;
}

template <typename Sub, typename Key>
uint32_t ZuDictionaryBase<Sub, Key>::getIndexForKey(const Sub* key) const {
  if (!tableSize || !key) return tableSize;
  uint32_t i = startIndex(static_cast<uint32_t>(key->hash()));
  for (uint32_t left = tableSize; left; left--) {
    const ZuAssociation* a = static_cast<const ZuAssociation*>(static_cast<void*>(slots.data[i]));
    if (!a || (ignoreCase ? a->isEqualCi(key) : a->isEqual(key))) return i;
    i = nextProbe(i);
  }
  return tableSize;
}

template <typename Sub, typename Key>
uint32_t ZuDictionaryBase<Sub, Key>::getIntForKey(uint32_t key) const {
  const ZuAssociation* a = assocAt(getIndexForKey(key));
  return a ? a->getIntData() : 0;
}

template <typename Sub, typename Key>
ZuObject* ZuDictionaryBase<Sub, Key>::getPtrForKey(uint32_t key) const {
  const ZuAssociation* a = assocAt(getIndexForKey(key));
  return a ? a->getPtrData() : nullptr;
}

template <typename Sub, typename Key>
ZuObject* ZuDictionaryBase<Sub, Key>::getPtrForKey(const Sub* key) const {
  const ZuAssociation* a = assocAt(getIndexForKey(key));
  return a ? a->getPtrData() : nullptr;
}

template class ZuDictionaryBase<ZuSubString, ZuSubPtrKey>;
template class ZuDictionaryBase<ZuSubStringW, ZuSubPtrKeyW>;
