// Open-addressing hash set of untyped pointers, and the hash dictionaries
// whose elements are associations. Entries are never removed one by one: a
// set grows, is searched, and is emptied or destroyed as a whole.
#pragma once
#include <cstdint>

#include "zuarray.h"
#include "zuassoc.h"

class ZuSet : public ZuObject {
 public:
  ZuSet();
  // Releases the slot buffer; the elements are the owner's.
  ~ZuSet() override;
  ZuSet(const ZuSet&) = delete;
  ZuSet& operator=(const ZuSet&) = delete;

  // Sizes the table for n elements (a set that already holds elements is
  // rebuilt, so nothing it holds is lost). 0, or 1 with the memory error.
  int initialize(uint32_t n);
  // Elements allowed before the table grows.
  uint32_t getCapacity() const { return static_cast<uint32_t>(uint64_t(effectiveLoad(loadPercent)) * tableSize / 100); }
  // A load of 0 would divide by zero and one of 100 or more would let the
  // table fill, so that a search for an absent element never met an empty slot.
  static uint32_t effectiveLoad(uint16_t load) { return (load >= 1 && load <= 99) ? load : 75; }
  // Sets tableSize for n elements and returns it.
  uint32_t setCapacity(uint32_t n);
  // (hash * 0x9E3779B9 mod 2^32) mod tableSize. For tables of up to 65,536
  // slots the remainder already fits 16 bits; larger tables keep the whole
  // remainder so that their upper slots are start slots too instead of one
  // long run. The remainder comes from a precomputed reciprocal (exact for
  // every 32-bit value and size), which costs far less than a division.
  uint32_t startIndex(uint32_t hash) const {
    uint64_t low = modMagic * (hash * 0x9E3779B9u);
    return static_cast<uint32_t>((static_cast<unsigned __int128>(low) * tableSize) >> 64);
  }
  // Slot of an element equal to it, else the empty slot where it would go;
  // tableSize when there is neither (a table never sized).
  uint32_t findIndexOf(void* element);
  // Stores the element. An element equal to one held takes its slot and is
  // not counted again; the one it displaces is handed back through replaced
  // (null otherwise). 1 when the table could not grow: the set is then as it
  // was before the call and does not hold the element.
  int add(void* element, void** replaced = nullptr);
  // Rebuilds the table for n elements (never fewer than it holds). On failure
  // the old table stays as it was.
  int resize(uint32_t n);

  virtual uint32_t doHash(void* element) = 0;
  // Non-zero when equal; the stored element comes first.
  virtual int areEqual(void* stored, void* candidate) = 0;
  // Releases the slot buffer and restores the constructed state.
  virtual int reset();

  // The element in slot i, null for an empty slot or one past the array.
  void* at(uint32_t i) const { return i < slots.capacity ? static_cast<void*>(slots.data[i]) : nullptr; }
  // Slots in the array; whole-table walks cover all of them.
  uint32_t slotCount() const { return slots.capacity; }
  uint32_t nextProbe(uint32_t i) const { return i ? i - 1 : tableSize - 1; }

  ZuArrayPVoid slots;  // owns its buffer, never the elements
  uint32_t tableSize = 0;
  uint32_t count = 0;
  uint16_t loadPercent = 75;
  uint16_t growPercent = 25;
  uint32_t maxCount = 0;

 protected:
  void setTableSize(uint32_t size) {
    tableSize = size;
    modMagic = size ? UINT64_MAX / size + 1 : 0;  // 0 for 0 and 1: every start is slot 0
  }
  void clearSlot(uint32_t i) { slots.data[i] = nullptr; }

 private:
  int rebuild(uint64_t slotsWanted);

  uint64_t modMagic = 0;
};

// Shared body of the 8-bit and UTF-16 dictionaries; Sub is the key view and
// Key the association that holds it. The dictionary owns the associations;
// their key and data objects stay the caller's until deleteKeyAndData.
template <typename Sub, typename Key>
class ZuDictionaryBase : public ZuSet {
 public:
  ZuDictionaryBase() : ignoreCase(0) {}
  // Destroys the associations, not their key and data objects.
  ~ZuDictionaryBase() override;

  // Releases every key and data object and destroys the associations; the
  // table keeps its size, maxCount stays.
  void deleteKeyAndData();
  // The set's reset, after destroying the associations it would lose.
  int reset() override;

  uint32_t doHash(void* a) override { return static_cast<ZuAssociation*>(a)->hash(); }
  int areEqual(void* stored, void* candidate) override;

  // 1 with the memory error when the entry or the table cannot grow; the
  // key and data objects stay the caller's then. A key equal to one held
  // replaces that entry (whose key and data objects are not released).
  int addAssoc(uint32_t key, uint32_t data) { return insert(new ZuIntIntKey(key, data)); }
  int addAssoc(uint32_t key, ZuObject* data) { return insert(new ZuIntPtrKey(key, data)); }
  int addAssoc(Sub* key, ZuObject* data) { return insert(new Key(key, data)); }

  // Slot of the entry, else the empty slot that ends the search (tableSize
  // for a table never sized). An integer key compares getIntKey alone.
  uint32_t getIndexForKey(uint32_t key) const;
  uint32_t getIndexForKey(const Sub* key) const;
  uint32_t getIntForKey(uint32_t key) const;
  ZuObject* getPtrForKey(uint32_t key) const;
  ZuObject* getPtrForKey(const Sub* key) const;
  int doesExist(uint32_t key) const { return at(getIndexForKey(key)) != nullptr; }
  int doesExist(const Sub* key) const { return at(getIndexForKey(key)) != nullptr; }

  ZuAssociation* assocAt(uint32_t i) const { return static_cast<ZuAssociation*>(at(i)); }

  uint32_t ignoreCase : 1;

 private:
  int insert(ZuAssociation* a);
  void destroyEntries(bool releaseKeyAndData);
};

class ZuDictionary : public ZuDictionaryBase<ZuSubString, ZuSubPtrKey> {};
class ZuDictionaryW : public ZuDictionaryBase<ZuSubStringW, ZuSubPtrKeyW> {};

extern template class ZuDictionaryBase<ZuSubString, ZuSubPtrKey>;
extern template class ZuDictionaryBase<ZuSubStringW, ZuSubPtrKeyW>;
