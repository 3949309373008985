// Growable arrays of plain values in the library's heap. A growth that fails
// posts the memory error and returns 1 instead of throwing, and the test
// allocation seam reaches it.
#pragma once
#include <type_traits>

#include "zumemory.h"
#include "zutypes.h"

template <typename T>
class ZuPlainArray {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");

 public:
  ZuPlainArray() = default;
  ~ZuPlainArray() { ramFree(items); }
  ZuPlainArray(const ZuPlainArray&) = delete;
  ZuPlainArray& operator=(const ZuPlainArray&) = delete;

  ZUSIZE_T size() const { return count; }
  bool empty() const { return count == 0; }
  T* data() { return items; }
  const T* data() const { return items; }
  T& operator[](ZUSIZE_T i) { return items[i]; }
  const T& operator[](ZUSIZE_T i) const { return items[i]; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }

  // Room for n values; the values already held stay when it fails.
  int reserve(ZUSIZE_T n) {
    if (n <= room) return 0;
    if (n > ZUSIZE_T(-1) / sizeof(T)) {
      ramAddMemoryError();
      return 1;
    }
    T* grown = static_cast<T*>(ramRealloc(items, static_cast<size_t>(n) * sizeof(T)));
    if (!grown) {
      ramAddMemoryError();
      return 1;
    }
    items = grown;
    room = n;
    return 0;
  }
  // n values, the new ones value-initialised.
  int resize(ZUSIZE_T n) {
    if (reserve(n)) return 1;
    for (ZUSIZE_T i = count; i < n; i++) items[i] = T{};
    count = n;
    return 0;
  }
  int push(T v) {
    if (count == room) {
      if (room == ZUSIZE_T(-1)) {
        ramAddMemoryError();
        return 1;
      }
      if (reserve(room < 8 ? 8 : room > ZUSIZE_T(-1) / 2 ? ZUSIZE_T(-1) : room * 2)) return 1;
    }
    items[count++] = v;
    return 0;
  }
  // v lies outside the array.
  int append(const T* v, ZUSIZE_T n) {
    if (n > ZUSIZE_T(-1) - count) {
      ramAddMemoryError();
      return 1;
    }
    if (reserve(count + n)) return 1;
    for (ZUSIZE_T i = 0; i < n; i++) items[count + i] = v[i];
    count += n;
    return 0;
  }
  void clear() { count = 0; }
  // The other's values, which leaves it empty.
  void take(ZuPlainArray& other) {
    if (&other == this) return;
    ramFree(items);
    items = other.items;
    count = other.count;
    room = other.room;
    other.items = nullptr;
    other.count = other.room = 0;
  }

 private:
  T* items = nullptr;
  ZUSIZE_T count = 0;
  ZUSIZE_T room = 0;
};
