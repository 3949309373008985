// The byte tables of single-byte translation. Each byte is put through
// clones of the pair's converters with stopping callbacks: only a byte that
// becomes one UTF-16 unit and then one byte without any callback gets a
// table entry, so the table agrees with the converters whatever callbacks
// the connection has set on them.
#include "tdsxlattable.h"

#include <stdlib.h>
#include <string.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include "tdshandles.h"

namespace tdsw {

namespace {

struct Key {
  const UConverter* from;
  const UConverter* to;
  const char* fromName;
  const char* toName;
  UBool fromFallback;
  UBool toFallback;
};

// The name pointer comes from the converter's shared data: a converter of
// another page opened at a freed one's address has another.
Key keyOf(UConverter* from, UConverter* to) {
  UErrorCode status = U_ZERO_ERROR;
  Key k{from, to, ucnv_getName(from, &status), nullptr, ucnv_usesFallback(from), ucnv_usesFallback(to)};
  k.toName = ucnv_getName(to, &status);
  return k;
}

bool matches(const XlatTable* t, const Key& k) {
  return t->from == k.from && t->to == k.to && t->fromName == k.fromName && t->toName == k.toName &&
         t->fromFallback == k.fromFallback && t->toFallback == k.toFallback;
}

// Sequences of code points that the target maps to one byte would be split
// by a byte-wise table.
bool targetHasSequences(UConverter* to) {
  UErrorCode status = U_ZERO_ERROR;
  USet* set = uset_openEmpty();
  if (!set) return true;
  ucnv_getUnicodeSet(to, set, UCNV_ROUNDTRIP_AND_FALLBACK_SET, &status);
  bool sequences = U_FAILURE(status) || uset_hasStrings(set);
  uset_close(set);
  return sequences;
}

void fill(XlatTable* t, UConverter* from, UConverter* to) {
  for (uint16_t& entry : t->map) entry = kXlatSlowByte;
  t->usable = false;
  if (ucnv_getMaxCharSize(from) != 1 || ucnv_getMaxCharSize(to) != 1) return;
  UErrorCode status = U_ZERO_ERROR;
  UConverter* decoder = ucnv_clone(from, &status);
  UConverter* encoder = ucnv_clone(to, &status);
  if (U_SUCCESS(status) && decoder && encoder) {
    ucnv_setToUCallBack(decoder, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    ucnv_setFromUCallBack(encoder, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  if (U_SUCCESS(status) && decoder && encoder && !targetHasSequences(encoder)) {
    for (int b = 0; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const char* source = &byte;
      UChar units[4];
      UChar* unitEnd = units;
      UErrorCode step = U_ZERO_ERROR;
      ucnv_resetToUnicode(decoder);
      ucnv_toUnicode(decoder, &unitEnd, units + 4, &source, &byte + 1, nullptr, true, &step);
      if (U_FAILURE(step) || unitEnd - units != 1 || U16_IS_SURROGATE(units[0])) continue;
      const UChar* unit = units;
      char bytes[4];
      char* byteEnd = bytes;
      ucnv_resetFromUnicode(encoder);
      ucnv_fromUnicode(encoder, &byteEnd, bytes + 4, &unit, units + 1, nullptr, true, &step);
      if (U_FAILURE(step) || byteEnd - bytes != 1) continue;
      t->map[b] = static_cast<unsigned char>(bytes[0]);
    }
    t->usable = true;
  }
  if (decoder) ucnv_close(decoder);
  if (encoder) ucnv_close(encoder);
}

}  // namespace

const XlatTable* ByteXlatTable(ConnectionRecord* connection, UConverter* from, UConverter* to) {
  if (!from || !to) return nullptr;
  const Key k = keyOf(from, to);
  XlatTable** slots = connection->xlatTables;
  for (int i = 0; i < kXlatTableSlots; ++i) {
    XlatTable* t = __atomic_load_n(&slots[i], __ATOMIC_ACQUIRE);
    if (!t) break;
    if (matches(t, k)) return t->usable ? t : nullptr;
  }
  XlatTable* built = static_cast<XlatTable*>(malloc(sizeof(XlatTable)));
  if (!built) return nullptr;
  built->from = k.from;
  built->to = k.to;
  built->fromName = k.fromName;
  built->toName = k.toName;
  built->fromFallback = k.fromFallback;
  built->toFallback = k.toFallback;
  fill(built, from, to);
  // Published once and never changed; a thread that lost the race takes
  // the winner's table when it is the same pair.
  for (int i = 0; i < kXlatTableSlots; ++i) {
    XlatTable* expected = nullptr;
    if (__atomic_compare_exchange_n(&slots[i], &expected, built, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return built->usable ? built : nullptr;
    if (matches(expected, k)) {
      free(built);
      return expected->usable ? expected : nullptr;
    }
  }
  // Every slot holds another pair: this one is translated through UTF-16.
  free(built);
  return nullptr;
}

long TranslateBytes(const XlatTable* table, const unsigned char* in, unsigned char* out, long n) {
  const uint16_t* map = table->map;
  long i = 0;
  for (; i + 4 <= n; i += 4) {
    uint16_t a = map[in[i]], b = map[in[i + 1]], c = map[in[i + 2]], d = map[in[i + 3]];
    if ((a | b | c | d) & kXlatSlowByte) break;
    out[i] = static_cast<unsigned char>(a);
    out[i + 1] = static_cast<unsigned char>(b);
    out[i + 2] = static_cast<unsigned char>(c);
    out[i + 3] = static_cast<unsigned char>(d);
  }
  for (; i < n; ++i) {
    uint16_t v = map[in[i]];
    if (v & kXlatSlowByte) break;
    out[i] = static_cast<unsigned char>(v);
  }
  return i;
}

long FirstSlowByte(const XlatTable* table, const unsigned char* in, long n) {
  const uint16_t* map = table->map;
  long i = 0;
  while (i < n && !(map[in[i]] & kXlatSlowByte)) ++i;
  return i;
}

void FreeXlatTables(ConnectionRecord* connection) {
  for (XlatTable*& slot : connection->xlatTables) {
    free(__atomic_exchange_n(&slot, nullptr, __ATOMIC_ACQ_REL));
  }
}

}  // namespace tdsw
