// Dictionaries that keep their entries in insertion order and find keys by a
// linear search: few entries, handed back in the order they were given.
#pragma once
#include "zuarray.h"
#include "zuassoc.h"

// Shared body of the 8-bit and UTF-16 forms; Sub is the key view, Key the
// association that holds it.
template <typename Sub, typename Key>
class ZuSeqDictionaryBase : public ZuArray {
 public:
  ZuSeqDictionaryBase() = default;
  // Destroys the entries only; owners of keys and values call
  // deleteKeyAndData first.
  ~ZuSeqDictionaryBase() override;
  ZuSeqDictionaryBase(const ZuSeqDictionaryBase&) = delete;
  ZuSeqDictionaryBase& operator=(const ZuSeqDictionaryBase&) = delete;

  void deleteKeyAndData();
  void deleteKeyAndDataAtIndex(ZUSIZE_T i);

  int addAssoc(uint32_t key, uint32_t data) { return append(new ZuIntIntKey(key, data)); }
  int addAssoc(uint32_t key, ZuObject* data) { return append(new ZuIntPtrKey(key, data)); }
  int addAssoc(Sub* key, ZuObject* data) { return append(new Key(key, data)); }

  // The previous data object is not released.
  void changeData(uint32_t key, uint32_t data);
  void changeData(const Sub& key, ZuObject* data);

  ZUSIZE_T getIndexForKey(const Sub* key) const { return key ? getIndexForKey(*key) : count; }
  ZUSIZE_T getIndexForKey(const Sub& key) const;
  ZUSIZE_T getIndexForKey(uint32_t key) const;
  int doesExist(const Sub* key) const { return getIndexForKey(key) < count; }
  int doesExist(uint32_t key) const { return getIndexForKey(key) < count; }
  // 1 when a lookup of `wanted` would find an entry held under `key`: the
  // comparison getIndexForKey makes, for keys that need not be entries yet.
  int isSameKey(const Sub& key, const Sub& wanted) const {
    Key probe(const_cast<Sub*>(&key), nullptr);
    return ignoreCase ? probe.isEqualCi(&wanted) : probe.isEqual(&wanted);
  }
  uint32_t getIntForKey(uint32_t key) const;
  ZuObject* getPtrForKey(uint32_t key) const;
  ZuObject* getPtrForKey(const Sub* key) const;

  ZuObject* getPtrDataAtIndex(ZUSIZE_T i) const { return i < count ? assoc(i)->getPtrData() : nullptr; }
  uint32_t getIntDataAtIndex(ZUSIZE_T i) const { return i < count ? assoc(i)->getIntData() : 0; }
  uint32_t getIntKeyAtIndex(ZUSIZE_T i) const { return i < count ? assoc(i)->getIntKey() : 0; }

  uint32_t ignoreCase = 0;

 protected:
  ZuAssociation* assoc(ZUSIZE_T i) const { return static_cast<ZuAssociation*>(data[i]); }
  int append(ZuAssociation* a);
};

class ZuSeqDictionary : public ZuSeqDictionaryBase<ZuSubString, ZuSubPtrKey> {
 public:
  ZuSubString* getSubKeyAtIndex(ZUSIZE_T i) const { return i < count ? assoc(i)->getSubKey() : nullptr; }
};

class ZuSeqDictionaryW : public ZuSeqDictionaryBase<ZuSubStringW, ZuSubPtrKeyW> {
 public:
  ZuSubStringW* getSubKeyAtIndex(ZUSIZE_T i) const { return i < count ? assoc(i)->getSubKeyW() : nullptr; }
};

extern template class ZuSeqDictionaryBase<ZuSubString, ZuSubPtrKey>;
extern template class ZuSeqDictionaryBase<ZuSubStringW, ZuSubPtrKeyW>;
