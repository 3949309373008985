/*
 * Finds, changes and releases the entries of an insertion-ordered dictionary, written once for
 * both key widths. Lookups scan from index 0 and return count for a miss, and the get and change
 * methods test for that before they touch an entry. Adding goes through append, which makes no
 * check for an equal key, so of two equal keys the older entry is the one found.
 */
#include "zuseqdict.h"

template <typename Sub, typename Key>
ZuSeqDictionaryBase<Sub, Key>::~ZuSeqDictionaryBase() {
  while (count) {
    count--;
    delete data[count];
    data[count] = nullptr;
  }
}

template <typename Sub, typename Key>
void ZuSeqDictionaryBase<Sub, Key>::deleteKeyAndData() {
  while (count) {
    count--;
    ZuAssociation* a = assoc(count);
    if (a) {
      a->deleteKeyAndData();
      delete a;
    }
    data[count] = nullptr;
  }
}

template <typename Sub, typename Key>
void ZuSeqDictionaryBase<Sub, Key>::deleteKeyAndDataAtIndex(ZUSIZE_T i) {
  if (i >= count) return;
  if (ZuAssociation* a = assoc(i)) a->deleteKeyAndData();
  ZuArray::deleteAtIndex(i);
}

template <typename Sub, typename Key>
int ZuSeqDictionaryBase<Sub, Key>::append(ZuAssociation* a) {
  // operator new has already recorded the memory error.
  if (!a) return 1;
  // addAssoc keeps no pointer to the association, so a refused one has to be deleted here; its key
  // and data stay the caller's.
  if (addAtIndex(a, count)) {
    delete a;
    return 1;
  }
  return 0;
}

template <typename Sub, typename Key>
void ZuSeqDictionaryBase<Sub, Key>::changeData(uint32_t key, uint32_t value) {
  ZUSIZE_T i = getIndexForKey(key);
  if (i < count) assoc(i)->changeData(value);
}

template <typename Sub, typename Key>
void ZuSeqDictionaryBase<Sub, Key>::changeData(const Sub& key, ZuObject* value) {
  ZUSIZE_T i = getIndexForKey(key);
  if (i < count) assoc(i)->changeData(value);
}

template <typename Sub, typename Key>
ZUSIZE_T ZuSeqDictionaryBase<Sub, Key>::getIndexForKey(const Sub& key) const {
  const Sub* k = &key;
  if (ignoreCase) {
    for (ZUSIZE_T i = 0; i < count; i++)
      if (assoc(i)->isEqualCi(k)) return i;
  } else {
    for (ZUSIZE_T i = 0; i < count; i++)
      if (assoc(i)->isEqual(k)) return i;
  }
  return count;
}

template <typename Sub, typename Key>
ZUSIZE_T ZuSeqDictionaryBase<Sub, Key>::getIndexForKey(uint32_t key) const {
  for (ZUSIZE_T i = 0; i < count; i++)
    if (assoc(i)->isEqual(key)) return i;
  return count;
}

template <typename Sub, typename Key>
uint32_t ZuSeqDictionaryBase<Sub, Key>::getIntForKey(uint32_t key) const {
  ZUSIZE_T i = getIndexForKey(key);
  // A stored 0 and a missing key give the same result; doesExist tells them apart.
  return i < count ? assoc(i)->getIntData() : 0;
}

template <typename Sub, typename Key>
ZuObject* ZuSeqDictionaryBase<Sub, Key>::getPtrForKey(uint32_t key) const {
  ZUSIZE_T i = getIndexForKey(key);
  return i < count ? assoc(i)->getPtrData() : nullptr;
}

template <typename Sub, typename Key>
ZuObject* ZuSeqDictionaryBase<Sub, Key>::getPtrForKey(const Sub* key) const {
  ZUSIZE_T i = getIndexForKey(key);
  return i < count ? assoc(i)->getPtrData() : nullptr;
}

// The header declares these two as extern templates, so their member code comes from here and
// another key type needs a line of its own.
template class ZuSeqDictionaryBase<ZuSubString, ZuSubPtrKey>;
template class ZuSeqDictionaryBase<ZuSubStringW, ZuSubPtrKeyW>;
