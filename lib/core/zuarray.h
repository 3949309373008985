// Growable pointer arrays, sorted arrays and bit arrays.
#pragma once
#include "zuobject.h"

// The first count slots of data are in use. A new array starts with flags at 0, so ownership of
// the elements has to be asked for with OwnsElements.
class ZuArray : public ZuObject {
 public:
  enum : unsigned char {
    OwnsElements = 0x01,   // the destructor destroys the elements
    DeleteAllSlots = 0x02, // deleteContents walks the whole capacity
    OwnsData = 0x04,       // the destructor frees the slot buffer
    DeferOrder = 0x08,     // sorted arrays: add appends (two bits, either one)
    DeferOrder2 = 0x10
  };

  ZuArray() = default;
  ~ZuArray() override;

  int setInitialSize(ZUSIZE_T n);
  int add(const ZuObject* obj) { return addAtIndex(obj, count); }
  int addAtIndex(const ZuObject* obj, ZUSIZE_T index);
  virtual void deleteAtIndex(ZUSIZE_T index);
  void removeAtIndex(ZUSIZE_T index);
  virtual void deleteContents();
  int increaseSize(ZUSIZE_T by, unsigned int keep, unsigned int unused = 0);
  int shrink(ZUSIZE_T n);
  int doesExist(const ZuObject* obj) const;

  ZUSIZE_T getCount() const { return count; }
  // There is no range check: i must be below count.
  ZuObject* at(ZUSIZE_T i) const { return data[i]; }

  ZuObject** data = nullptr;
  ZUSIZE_T capacity = 0;
  ZUSIZE_T count = 0;
  ZUSIZE_T growth = 16;
  unsigned char flags = 0;
};

// Elements are heap blocks released with free.
class ZuArrayPVoid : public ZuArray {
 public:
  ~ZuArrayPVoid() override;
  void deleteContents() override;
  void deleteAtIndex(ZUSIZE_T index) override;
  // The cast only carries the address through a ZuObject* slot. A block has no vtable, so no
  // virtual call, delete included, may be made on it; blockAt gives the address back.
  int addBlock(void* block) { return add(static_cast<ZuObject*>(block)); }
  void* blockAt(ZUSIZE_T i) const { return static_cast<void*>(data[i]); }
};

// Arrays of numbers kept in the slots themselves; the elements are never
// destroyed, so OwnsElements must stay clear.
template <typename T>
class ZuNumberArray : public ZuArray {
 public:
  int addValue(T v) { return addValueAt(v, count); }
  int addValueAt(T v, ZUSIZE_T index) {
    // The number passes through uint32_t, so it is stored without sign extension: an int32_t of -1
    // becomes 0xFFFFFFFF in the slot, and valueAt casts it back to -1.
    return addAtIndex(reinterpret_cast<const ZuObject*>(static_cast<uintptr_t>(static_cast<uint32_t>(v))), index);
  }
  T valueAt(ZUSIZE_T i) const { return static_cast<T>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data[i]))); }
  void setValueAt(ZUSIZE_T i, T v) {
    data[i] = reinterpret_cast<ZuObject*>(static_cast<uintptr_t>(static_cast<uint32_t>(v)));
  }
};
class ZuArrayZUSIZE_T : public ZuNumberArray<ZUSIZE_T> {};
class ZuArrayZUSSIZE_T : public ZuNumberArray<ZUSSIZE_T> {};
class ZuArrayS32 : public ZuNumberArray<int32_t> {};
class ZuArrayU32 : public ZuNumberArray<uint32_t> {};

class ZuSortedArray : public ZuArray {
 public:
  ZuSortedArray() { flags &= ~(DeferOrder | DeferOrder2); }
  ~ZuSortedArray() override = default;

  // Hides ZuArray::add rather than overriding it, since that one is not virtual. A call through a
  // ZuArray pointer or reference therefore appends and can break the order.
  int add(ZuObject* obj);
  int findIndexOf(ZuObject* obj, ZUSIZE_T& index);
  ZUSIZE_T findIndexOfLastKey(ZuObject* obj, ZUSIZE_T index);
  int seqFindIndexOf(ZuObject* obj, ZUSIZE_T& index);
  int realResort();
  void deleteDuplicates();
  void removeDuplicates();
};

class ZuSortedArrayZUSIZE_T : public ZuArrayZUSIZE_T {
 public:
  int add(ZUSIZE_T value);
  int findIndexOf(ZUSIZE_T value, ZUSIZE_T& index);
  ZUSIZE_T findIndexOfLastKey(ZUSIZE_T value, ZUSIZE_T index);
};

class ZuBitArray : public ZuObject {
 public:
  ZuBitArray() = default;
  ~ZuBitArray() override;
  int resize(ZUSIZE_T n);
  // Bit 10 is bit 2 of byte 1: 10 / 8 selects the byte and 10 % 8 the shift. Neither this nor set
  // and clear compare i with bitCount, so callers must keep it in range.
  int test(ZUSIZE_T i) const { return (bits[i / 8] >> (i % 8)) & 1; }
  void set(ZUSIZE_T i) { bits[i / 8] |= static_cast<unsigned char>(1u << (i % 8)); }
  void clear(ZUSIZE_T i) { bits[i / 8] &= static_cast<unsigned char>(~(1u << (i % 8))); }

  unsigned char* bits = nullptr;
  ZUSIZE_T bitCount = 0;
};
