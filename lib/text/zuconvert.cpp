// Conversions between code-page text, UTF-8 and UTF-16 over caller-supplied
// ICU converters. See zuconvert.h for the two shapes and their conventions.
#include "zuconvert.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zumemory.h"

namespace {

const int32_t kPivotUnits = 2000;

inline int32_t icuCapacity(ZUSIZE_T size) { return size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size); }
// Capacity handed to ICU by the required-length members: one less than the
// size, for the terminator.
inline int32_t reqCapacity(ZUSIZE_T size) { return size ? icuCapacity(size - 1) : 0; }
inline int32_t nts(ZUSSIZE_T len) { return len == -3 ? -1 : len; }

// Copies the leading bytes below 0x80, a machine word at a time while a
// whole word is ASCII; answers how many were copied.
ZUSIZE_T copyAsciiPrefix(unsigned char* target, const unsigned char* source, ZUSIZE_T n) {
  ZUSIZE_T i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    memcpy(&w, source + i, 8);  // x86-64 loads unaligned words cheaply; memcpy keeps it defined
    if (w & 0x8080808080808080ull) break;
    memcpy(target + i, &w, 8);
  }
  for (; i < n && source[i] < 0x80; i++) target[i] = source[i];
  return i;
}

// Whether the 128 ASCII characters map to the bytes of their code and back
// on this converter, as the shortcut assumes. Asked once per code page on a
// private converter (no substitution callbacks), then cached by name.
bool probeAscii(const char* name) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(name, &e);
  if (U_FAILURE(e)) return false;
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  UChar units[128];
  char bytes[128];
  for (int i = 0; i < 128; i++) {
    units[i] = static_cast<UChar>(i);
    bytes[i] = static_cast<char>(i);
  }
  char encoded[256];
  UChar decoded[256];
  int32_t n = U_SUCCESS(e) ? ucnv_fromUChars(cnv, encoded, sizeof encoded, units, 128, &e) : 0;
  bool same = U_SUCCESS(e) && n == 128 && memcmp(encoded, bytes, 128) == 0;
  if (same) {
    n = ucnv_toUChars(cnv, decoded, 256, bytes, 128, &e);
    same = U_SUCCESS(e) && n == 128 && memcmp(decoded, units, sizeof units) == 0;
  }
  ucnv_close(cnv);
  return same;
}

// ---- single-byte tables -------------------------------------------------------
// A stateless single-byte code page converts byte by byte, so what ICU gives
// for each byte, and takes for each character, can be kept in a table and
// the text converted without ICU. Only what ICU converts without calling a
// callback is in a table; a text that meets anything else, or whose result
// would not fit the target, takes the general road from its start, so that
// substitutions, stops, counts and cut targets stay ICU's.

std::atomic<bool> tablesInUse{true};

struct SingleByteTable {
  // UTF-8 of each byte; length 0: the general road.
  unsigned char utf8[256][4];
  uint8_t utf8Length[256];
  uint8_t maxLength;
  bool toUsable;   // the table above may be used
  bool allMapped;  // no byte of length 0
  bool ascii;      // 0x00-0x7F are ASCII both ways
  bool fromUsable;
  // Byte of each BMP character, by the character's high byte; -1, or no
  // page: the general road.
  const int16_t* pages[256];
  std::vector<int16_t> pageStore;  // the pages
};

inline int utf8Encode(UChar32 c, unsigned char* b) {
  int32_t n = 0;
  U8_APPEND_UNSAFE(b, n, c);
  return n;
}

// Bytes to characters, on a copy of the caller's converter with a stopping
// callback; usable only when every pair of mapped bytes converts to the two
// characters of its bytes (no mapping spans bytes).
void buildToUTF8(UConverter* cnv, SingleByteTable* t) {
  UErrorCode e = U_ZERO_ERROR;
  ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
  if (U_FAILURE(e)) return;
  UChar units[256][2];
  int unitCount[256] = {};
  std::vector<unsigned char> mapped;
  for (int b = 0; b < 256; b++) {
    char byte = static_cast<char>(b);
    UChar u[4];
    e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv);
    int32_t n = ucnv_toUChars(cnv, u, 4, &byte, 1, &e);
    UChar32 c = -1;
    if (U_SUCCESS(e) && e != U_STRING_NOT_TERMINATED_WARNING) {
      if (n == 1 && !U16_IS_SURROGATE(u[0]))
        c = u[0];
      else if (n == 2 && U16_IS_LEAD(u[0]) && U16_IS_TRAIL(u[1]))
        c = U16_GET_SUPPLEMENTARY(u[0], u[1]);
    }
    if (c < 0) continue;
    unitCount[b] = n;
    units[b][0] = u[0];
    units[b][1] = n == 2 ? u[1] : 0;
    t->utf8Length[b] = static_cast<uint8_t>(utf8Encode(c, t->utf8[b]));
    if (t->utf8Length[b] > t->maxLength) t->maxLength = t->utf8Length[b];
    mapped.push_back(static_cast<unsigned char>(b));
  }
  std::vector<char> pairs;
  std::vector<UChar> expected;
  for (unsigned char a : mapped)
    for (unsigned char b : mapped) {
      pairs.push_back(static_cast<char>(a));
      pairs.push_back(static_cast<char>(b));
      expected.insert(expected.end(), units[a], units[a] + unitCount[a]);
      expected.insert(expected.end(), units[b], units[b] + unitCount[b]);
    }
  std::vector<UChar> got(expected.size() + 1);
  e = U_ZERO_ERROR;
  ucnv_resetToUnicode(cnv);
  int32_t n = ucnv_toUChars(cnv, got.data(), static_cast<int32_t>(got.size()), pairs.data(),
                            static_cast<int32_t>(pairs.size()), &e);
  ucnv_resetToUnicode(cnv);
  if (U_FAILURE(e) || static_cast<size_t>(n) != expected.size() ||
      memcmp(got.data(), expected.data(), expected.size() * sizeof(UChar)) != 0)
    return;
  t->allMapped = mapped.size() == 256;
  t->toUsable = true;
}

// Characters to bytes: every BMP character (no surrogates) through the
// converter at once, unconvertible ones skipped, the offsets telling which
// character gave which byte; usable only when each mapped character also
// converts alone and beside every other one to its own byte.
void buildFromUTF8(UConverter* cnv, SingleByteTable* t) {
  std::vector<int16_t>* pageStore = &t->pageStore;
  UErrorCode e = U_ZERO_ERROR;
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &e);
  if (U_FAILURE(e)) return;
  std::vector<UChar> all;
  for (UChar32 c = 0; c <= 0xFFFF; c++)
    if (!U_IS_SURROGATE(c)) all.push_back(static_cast<UChar>(c));
  std::vector<char> bytes(all.size() + 16);
  std::vector<int32_t> offsets(bytes.size());
  char* out = bytes.data();
  const UChar* in = all.data();
  ucnv_resetFromUnicode(cnv);
  ucnv_fromUnicode(cnv, &out, bytes.data() + bytes.size(), &in, all.data() + all.size(), offsets.data(), true, &e);
  ucnv_resetFromUnicode(cnv);
  if (U_FAILURE(e)) return;
  size_t count = static_cast<size_t>(out - bytes.data());
  std::vector<UChar> chars;
  std::string single;
  int32_t previous = -1;
  for (size_t k = 0; k < count; k++) {
    if (offsets[k] <= previous) return;  // two bytes for one character
    previous = offsets[k];
    chars.push_back(all[static_cast<size_t>(offsets[k])]);
    single.push_back(bytes[k]);
  }
  // Each character beside every other one, in both orders.
  std::vector<UChar> row;
  std::string expected;
  std::vector<char> got(4 * chars.size() + 16);
  for (size_t a = 0; a < chars.size(); a++) {
    row.clear();
    expected.clear();
    for (size_t b = 0; b < chars.size(); b++) {
      row.push_back(chars[a]);
      row.push_back(chars[b]);
      expected.push_back(single[a]);
      expected.push_back(single[b]);
    }
    e = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(cnv, got.data(), static_cast<int32_t>(got.size()), row.data(),
                                static_cast<int32_t>(row.size()), &e);
    if (U_FAILURE(e) || static_cast<size_t>(n) != expected.size() || memcmp(got.data(), expected.data(), n) != 0)
      return;
  }
  ucnv_resetFromUnicode(cnv);
  int pageOf[256];
  int pageCount = 0;
  for (int& p : pageOf) p = -1;
  for (UChar c : chars)
    if (pageOf[c >> 8] < 0) pageOf[c >> 8] = pageCount++;
  pageStore->assign(static_cast<size_t>(pageCount) * 256, -1);
  for (size_t k = 0; k < chars.size(); k++)
    (*pageStore)[static_cast<size_t>(pageOf[chars[k] >> 8]) * 256 + (chars[k] & 0xFF)] =
        static_cast<int16_t>(static_cast<unsigned char>(single[k]));
  for (int h = 0; h < 256; h++)
    t->pages[h] = pageOf[h] < 0 ? nullptr : pageStore->data() + static_cast<size_t>(pageOf[h]) * 256;
  t->fromUsable = true;
}

SingleByteTable* buildTable(UConverter* caller) {
  UErrorCode e = U_ZERO_ERROR;
  // A copy keeps the caller's fallback setting and options.
  UConverter* cnv = ucnv_clone(caller, &e);
  if (U_FAILURE(e) || !cnv) {
    if (cnv) ucnv_close(cnv);
    return nullptr;
  }
  SingleByteTable* t = nullptr;
  try {
    std::unique_ptr<SingleByteTable> fresh(new SingleByteTable());
    buildToUTF8(cnv, fresh.get());
    buildFromUTF8(cnv, fresh.get());
    bool ascii = fresh->toUsable && fresh->fromUsable;
    for (int c = 0; ascii && c < 0x80; c++)
      ascii = fresh->utf8Length[c] == 1 && fresh->utf8[c][0] == c && fresh->pages[0] && fresh->pages[0][c] == c;
    // The word-wise copies read byte k of a word as its k-th lowest.
    fresh->ascii = ascii && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    t = fresh.release();
  } catch (...) {
    t = nullptr;  // no memory: the general road
  }
  ucnv_close(cnv);
  return t;
}

std::mutex tableLock;
std::map<std::string, const SingleByteTable*, std::less<>>* knownTables;
// The thread's last table first: a conversion neither locks nor allocates for it.
thread_local char lastName[64];
thread_local bool lastFallback;
thread_local const SingleByteTable* lastTable;

// The table of a stateless single-byte converter, built on first use and
// kept until uxFreeSingleByteTables; null for other converters.
const SingleByteTable* singleByteTable(UConverter* cnv) {
  switch (ucnv_getType(cnv)) {
    case UCNV_SBCS:
    case UCNV_LATIN_1:
    case UCNV_US_ASCII:
    case UCNV_MBCS:
      break;
    default:
      return nullptr;
  }
  if (ucnv_getMaxCharSize(cnv) != 1) return nullptr;
  UErrorCode e = U_ZERO_ERROR;
  const char* name = ucnv_getName(cnv, &e);
  if (U_FAILURE(e) || !name) return nullptr;
  const bool fallback = ucnv_usesFallback(cnv) != 0;
  if (lastName[0] && lastFallback == fallback && strcmp(lastName, name) == 0) return lastTable;
  const SingleByteTable* table;
  {
    std::lock_guard<std::mutex> hold(tableLock);
    try {
      if (!knownTables) knownTables = new std::map<std::string, const SingleByteTable*, std::less<>>();
      std::string key(name);
      key.push_back(fallback ? '1' : '0');
      auto it = knownTables->find(key);
      if (it == knownTables->end()) {
        table = buildTable(cnv);
        if (!table) return nullptr;  // asked again next time
        knownTables->emplace(std::move(key), table);
      } else {
        table = it->second;
      }
    } catch (...) {
      return nullptr;
    }
  }
  size_t n = strlen(name);
  if (n < sizeof lastName) {
    memcpy(lastName, name, n + 1);
    lastFallback = fallback;
    lastTable = table;
  }
  return table;
}

// Writes the n (1 to 4) bytes of an entry.
inline void putBytes(unsigned char* p, const unsigned char* bytes, unsigned n) {
  p[0] = bytes[0];
  if (n > 1) {
    p[1] = bytes[1];
    if (n > 2) {
      p[2] = bytes[2];
      if (n > 3) p[3] = bytes[3];
    }
  }
}

// Single-byte text to UTF-8 within size bytes. False, the target untouched,
// when a byte is not in the table or the result would not fit.
bool tableToUTF8(const SingleByteTable& tb, unsigned char* target, ZUSIZE_T size, const unsigned char* source,
                 ZUSIZE_T length, ZUSIZE_T* written) {
  if (!tb.allMapped || static_cast<uint64_t>(length) * tb.maxLength > size) {
    uint64_t need = 0;
    for (ZUSIZE_T i = 0; i < length; i++) {
      unsigned n = tb.utf8Length[source[i]];
      if (!n) return false;
      need += n;
    }
    if (need > size) return false;
  }
  // Every byte writes at least one: while k bytes of the source remain, a
  // store of k bytes lands where the rest will write anyway.
  size_t i = 0, o = 0;
  const size_t n = length;
  if (tb.ascii) {
    // A word at a time: its bytes go out as they are and each byte above
    // 0x7F is then written over with its entry, the bytes after it moved up.
    unsigned char* t = target;
    const unsigned char* s = source;
    while (n - i >= 16) {
      uint64_t w;
      memcpy(&w, s + i, 8);
      memcpy(t + o, &w, 8);
      i += 8;
      uint64_t high = w & 0x8080808080808080ull;
      if (!high) {
        o += 8;
        continue;
      }
      unsigned j = 0;  // bytes of the word before o
      while (high) {
        unsigned k = static_cast<unsigned>(__builtin_ctzll(high)) >> 3;
        o += k - j;
        unsigned char b = static_cast<unsigned char>(w >> (8 * k));
        memcpy(t + o, tb.utf8[b], 4);
        o += tb.utf8Length[b];
        j = k + 1;
        high &= high - 1;
        if (j < 8) {
          uint64_t rest = w >> (8 * j);
          memcpy(t + o, &rest, 8);
        }
      }
      o += 8 - j;
    }
  } else {
    for (; n - i >= 4; i++) {
      unsigned char b = source[i];
      memcpy(target + o, tb.utf8[b], 4);
      o += tb.utf8Length[b];
    }
  }
  for (; i < n; i++) {
    unsigned char b = source[i];
    putBytes(target + o, tb.utf8[b], tb.utf8Length[b]);
    o += tb.utf8Length[b];
  }
  *written = static_cast<ZUSIZE_T>(o);
  return true;
}

// UTF-8 to single-byte text within size bytes. False at the first malformed
// or unmapped character, a supplementary one, or when the result would not
// fit; what was written by then is what ICU writes there too.
bool tableFromUTF8(const SingleByteTable& tb, unsigned char* target, ZUSIZE_T size, const unsigned char* source,
                   ZUSIZE_T length, ZUSIZE_T* written) {
  if (length > size) {
    ZUSIZE_T chars = 0;
    for (ZUSIZE_T i = 0; i < length; i++) chars += (source[i] & 0xC0) != 0x80;
    if (chars > size) return false;
  }
  size_t i = 0, o = 0;
  const size_t n = length;
  const bool ascii = tb.ascii;
  while (i < n) {
    if (ascii && n - i >= 8 && size - o >= 8) {
      uint64_t w, high;
      for (;;) {
        memcpy(&w, source + i, 8);
        high = w & 0x8080808080808080ull;
        if (high) break;
        memcpy(target + o, &w, 8);
        i += 8;
        o += 8;
        if (n - i < 8 || size - o < 8) break;
      }
      if (!high) continue;
      // The ASCII bytes before the first other one, by two stores that may overlap.
      unsigned k = static_cast<unsigned>(__builtin_ctzll(high)) >> 3;
      if (k >= 4) {
        uint32_t head = static_cast<uint32_t>(w), tail = static_cast<uint32_t>(w >> (8 * (k - 4)));
        memcpy(target + o, &head, 4);
        memcpy(target + o + k - 4, &tail, 4);
      } else if (k >= 2) {
        uint16_t head = static_cast<uint16_t>(w), tail = static_cast<uint16_t>(w >> (8 * (k - 2)));
        memcpy(target + o, &head, 2);
        memcpy(target + o + k - 2, &tail, 2);
      } else if (k) {
        target[o] = static_cast<unsigned char>(w);
      }
      i += k;
      o += k;
    }
    unsigned char b = source[i];
    uint32_t c;
    size_t k;
    if (b < 0x80) {
      c = b;
      k = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (n - i < 2 || (source[i + 1] & 0xC0) != 0x80) return false;
      c = (static_cast<uint32_t>(b & 0x1F) << 6) | (source[i + 1] & 0x3F);
      k = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (n - i < 3) return false;
      unsigned char t1 = source[i + 1], t2 = source[i + 2];
      unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (t1 < lo || t1 > hi || (t2 & 0xC0) != 0x80) return false;
      c = (static_cast<uint32_t>(b & 0x0F) << 12) | (static_cast<uint32_t>(t1 & 0x3F) << 6) | (t2 & 0x3F);
      k = 3;
    } else {
      return false;
    }
    const int16_t* page = tb.pages[c >> 8];
    int v = page ? page[c & 0xFF] : -1;
    if (v < 0 || o >= size) return false;
    target[o++] = static_cast<unsigned char>(v);
    i += k;
  }
  *written = static_cast<ZUSIZE_T>(o);
  return true;
}

// The table road of a conversion between a single-byte code page and UTF-8
// into capacity bytes. The converters are not touched: every road through
// ICU resets them first. False: take the general road.
bool convertByTable(unsigned char* target, ZUSIZE_T capacity, const unsigned char* source, ZUSIZE_T length,
                    ZUSIZE_T* written, UConverter* from, UConverter* to) {
  if (!tablesInUse.load(std::memory_order_relaxed)) return false;
  if (ucnv_getType(to) == UCNV_UTF8) {
    const SingleByteTable* tb = singleByteTable(from);
    if (!tb || !tb->toUsable || !tableToUTF8(*tb, target, capacity, source, length, written)) return false;
  } else if (ucnv_getType(from) == UCNV_UTF8) {
    const SingleByteTable* tb = singleByteTable(to);
    if (!tb || !tb->fromUsable || !tableFromUTF8(*tb, target, capacity, source, length, written)) return false;
  } else {
    return false;
  }
  return true;
}

// Bulk shape: optional ASCII shortcut, then ICU through a pivot on the stack.
ZuConvertReturn bulkThroughPivot(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                 ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* from, UConverter* to,
                                 bool shortcut, ZUSIZE_T terminatorBytes) {
  ZUSIZE_T done = 0;
  if (shortcut) {
    ZUSIZE_T n = length < size ? length : size;
    done = copyAsciiPrefix(target, source, n);
    if (done == n && length > size) {
      if (written) *written = done;
      if (consumed) *consumed = done;
      return ZU_CONV_TRUNCATED;
    }
  }
  ZUSIZE_T rest = 0;
  if (done < length && convertByTable(target + done, size - done, source + done, length - done, &rest, from, to)) {
    done += rest;
    for (ZUSIZE_T k = 0; k < terminatorBytes && done + k < size; k++) target[done + k] = 0;
    if (written) *written = done;
    if (consumed) *consumed = length;
    return ZU_CONV_OK;
  }
  ZuConvertReturn result = ZU_CONV_OK;
  ZUSIZE_T out = done, in = done;
  if (done < length) {
    UChar pivot[kPivotUnits];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    char* t = reinterpret_cast<char*>(target + done);
    const char* s = reinterpret_cast<const char*>(source + done);
    UErrorCode e = U_ZERO_ERROR;
    ucnv_convertEx(to, from, &t, reinterpret_cast<char*>(target + size), &s,
                   reinterpret_cast<const char*>(source + length), pivot, &pivotSource, &pivotTarget,
                   pivot + kPivotUnits, true, true, &e);
    out = static_cast<ZUSIZE_T>(reinterpret_cast<unsigned char*>(t) - target);
    in = static_cast<ZUSIZE_T>(reinterpret_cast<const unsigned char*>(s) - source);
    // ucnv_convertEx warns when the output fills the target exactly: all of
    // the source went through, only the terminator has no room, as on the
    // ASCII shortcut. No truncation.
    if (U_FAILURE(e)) result = mapICUreturn(e);
  }
  if (result == ZU_CONV_OK)
    for (ZUSIZE_T k = 0; k < terminatorBytes && out + k < size; k++) target[out + k] = 0;
  if (written) *written = out;
  if (consumed) *consumed = in;
  return result;
}

// Required-length shape: one character at a time; after the first overflow
// the rest is converted into a scratch area only to be counted.
class ReqLenWriter {
 public:
  ReqLenWriter(unsigned char* target, ZUSIZE_T size, ZUSIZE_T terminatorBytes, UConverter* to)
      : target_(target), size_(size), term_(terminatorBytes), to_(to), pos_(target) {
    limit_ = size > terminatorBytes ? target + (size - terminatorBytes) : target;
    if (!target || !size) {
      overflowed_ = true;  // nothing can be written: only count
      fitted_ = 0;
    }
  }

  // Hands units to the target converter; answers ICU's status, overflow
  // excepted.
  UErrorCode emit(const UChar* units, int32_t n, UBool flush) {
    const UChar* u = units;
    const UChar* end = units + n;
    const bool justOverflowed = !overflowed_;
    const size_t held = heldLength_;
    heldLength_ = 0;
    if (!overflowed_) {
      unsigned char* charStart = pos_;
      char* t = reinterpret_cast<char*>(pos_);
      UErrorCode e = U_ZERO_ERROR;
      ucnv_fromUnicode(to_, &t, reinterpret_cast<char*>(limit_), &u, end, nullptr, flush, &e);
      pos_ = reinterpret_cast<unsigned char*>(t);
      if (e != U_BUFFER_OVERFLOW_ERROR) return e;
      // The substitute of a held lone surrogate came first: a character
      // of its own when it is whole in the target.
      if (held && static_cast<size_t>(pos_ - charStart) >= held && memcmp(charStart, heldBytes_, held) == 0)
        charStart += held;
      overflowed_ = true;
      fitted_ = static_cast<ZUSIZE_T>(charStart - target_);
      counted_ = static_cast<ZUSIZE_T>(pos_ - target_);
      // The terminator goes over the first byte(s) of the character that did
      // not fit, and so does whatever else of it reached the target: a UTF-16
      // target would otherwise read a stray lead unit after a 1-byte terminator.
      ZUSIZE_T cut = counted_ - fitted_ > term_ ? counted_ - fitted_ : term_;
      for (ZUSIZE_T k = 0; k < cut && fitted_ + k < size_; k++) charStart[k] = 0;
    }
    for (;;) {
      char scratch[8];
      char* t = scratch;
      UErrorCode e = U_ZERO_ERROR;
      ucnv_fromUnicode(to_, &t, scratch + sizeof scratch, &u, end, nullptr, flush, &e);
      counted_ += static_cast<ZUSIZE_T>(t - scratch);
      if (e == U_BUFFER_OVERFLOW_ERROR) continue;
      // ICU reports overflow on a full target even for a character that
      // encodes to nothing: that is no cut.
      if (justOverflowed && counted_ == fitted_) overflowed_ = false;
      return e;
    }
  }

  // A lone surrogate may wait in ICU for the next unit (a lead always, a
  // trail on UTF-8), which then writes its substitute before its own bytes.
  // What a waiting one gives is learnt on a copy of the converter, so that the
  // next emit can tell it apart.
  UErrorCode emitLoneSurrogate(UChar unit) {
    UErrorCode e = emit(&unit, 1, false);
    if (!overflowed_ && U_SUCCESS(e)) {
      UErrorCode ce = U_ZERO_ERROR;
      UConverter* copy = ucnv_clone(to_, &ce);
      if (U_SUCCESS(ce)) {
        char* t = heldBytes_;
        const UChar* u = &unit;
        ucnv_fromUnicode(copy, &t, heldBytes_ + sizeof heldBytes_, &u, u, nullptr, true, &ce);
        if (U_SUCCESS(ce)) heldLength_ = static_cast<size_t>(t - heldBytes_);
      }
      if (copy) ucnv_close(copy);
    }
    return e;
  }

  bool overflowed() const { return overflowed_; }
  // Bytes of the whole characters before the terminator (after an overflow).
  ZUSIZE_T fitted() const { return fitted_; }

  ZuConvertReturn finish(ZuConvertReturn code, ZUSIZE_T* written) {
    if (!overflowed_) {
      ZUSIZE_T len = static_cast<ZUSIZE_T>(pos_ - target_);
      for (ZUSIZE_T k = 0; k < term_ && len + k < size_; k++) pos_[k] = 0;
      if (written) *written = len;
      return code;
    }
    if (written) *written = code == ZU_CONV_OK ? counted_ : fitted_;
    return code == ZU_CONV_OK ? ZU_CONV_TRUNCATED : code;
  }

 private:
  unsigned char* target_;
  ZUSIZE_T size_;
  ZUSIZE_T term_;
  UConverter* to_;
  unsigned char* pos_;
  unsigned char* limit_;
  bool overflowed_ = false;
  ZUSIZE_T fitted_ = 0;
  ZUSIZE_T counted_ = 0;
  char heldBytes_[16];
  size_t heldLength_ = 0;
};

ZuConvertReturn charAtATime(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                            ZUSIZE_T* written, UConverter* from, UConverter* to, ZUSIZE_T terminatorBytes) {
  if ((!source && length) || (!target && size) || !from || !to) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  if (target && size) {
    // What fits before the terminator is the whole result.
    ZUSIZE_T n = 0;
    if (convertByTable(target, size > terminatorBytes ? size - terminatorBytes : 0, source, length, &n, from, to)) {
      for (ZUSIZE_T k = 0; k < terminatorBytes && n + k < size; k++) target[n + k] = 0;
      if (written) *written = n;
      return ZU_CONV_OK;
    }
  }
  ucnv_resetToUnicode(from);
  ucnv_resetFromUnicode(to);
  ReqLenWriter out(target, size, terminatorBytes, to);
  const char* s = reinterpret_cast<const char*>(source);
  const char* end = s + length;
  ZuConvertReturn code = ZU_CONV_OK;
  while (s < end) {
    UErrorCode e = U_ZERO_ERROR;
    UChar32 c = ucnv_getNextUChar(from, &s, end, &e);
    if (U_FAILURE(e)) {
      code = mapICUreturn(e);
      break;
    }
    UChar units[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(units, n, c);
    e = out.emit(units, n, false);
    if (U_FAILURE(e)) {
      code = mapICUreturn(e);
      break;
    }
  }
  if (code == ZU_CONV_OK) {
    // Closes a stateful target (shift back to its initial state).
    UChar none = 0;
    UErrorCode e = out.emit(&none, 0, true);
    if (U_FAILURE(e)) code = mapICUreturn(e);
  }
  ucnv_resetToUnicode(from);
  ucnv_resetFromUnicode(to);
  return out.finish(code, written);
}

// ucnv_fromUChars that overflowed may end with the first bytes of a character
// that did not fit (the rest stays in the converter). Converts the source
// again a character at a time up to that character and clears the capacity
// from there, so that whole characters precede the terminator. Only on
// overflow; the source may be at an odd address.
__attribute__((noinline)) void keepWholeCharacters(UConverter* cnv, unsigned char* target, ZUSIZE_T size,
                                                   const unsigned short* source, ZUSSIZE_T count) {
  ZUSIZE_T capacity = size ? size - 1 : 0;
  ReqLenWriter out(target, size, 1, cnv);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(source);
  auto unitAt = [b](size_t i) {
    UChar u;
    memcpy(&u, b + 2 * i, sizeof u);
    return u;
  };
  ucnv_resetFromUnicode(cnv);
  size_t i = 0;
  while (!out.overflowed() && (count < 0 ? unitAt(i) != 0 : i < static_cast<size_t>(count))) {
    UChar units[2] = {unitAt(i), 0};
    int32_t n = 1;
    if (U16_IS_LEAD(units[0]) && (count < 0 || i + 1 < static_cast<size_t>(count)) && U16_IS_TRAIL(unitAt(i + 1))) {
      units[1] = unitAt(i + 1);
      n = 2;
    }
    const bool lone = n == 1 && U16_IS_SURROGATE(units[0]);
    if (U_FAILURE(lone ? out.emitLoneSurrogate(units[0]) : out.emit(units, n, false))) break;
    i += static_cast<size_t>(n);
  }
  if (!out.overflowed()) {
    UChar none = 0;
    out.emit(&none, 0, true);
  }
  ucnv_resetFromUnicode(cnv);
  if (out.overflowed()) memset(target + out.fitted(), 0, capacity - out.fitted());
}

// An even-aligned copy of a UTF-16 source for ICU, on the stack when short.
class AlignedUnits {
 public:
  // count -1: NUL-terminated. ok() false when the heap copy failed.
  AlignedUnits(const unsigned short* source, int32_t count) {
    if (!(reinterpret_cast<uintptr_t>(source) & 1)) {
      units_ = source;
      return;
    }
    size_t n = count >= 0 ? static_cast<size_t>(count) : unalignedLen(source);
    if (n + 1 <= kLocal) {
      buffer_ = local_;
    } else {
      heap_ = static_cast<unsigned short*>(ramMalloc((n + 1) * sizeof(unsigned short)));
      if (!heap_) {
        ramAddMemoryError();
        return;
      }
      buffer_ = heap_;
    }
    memcpy(buffer_, source, n * sizeof(unsigned short));
    buffer_[n] = 0;
    units_ = buffer_;
  }
  ~AlignedUnits() { ramFree(heap_); }
  AlignedUnits(const AlignedUnits&) = delete;
  AlignedUnits& operator=(const AlignedUnits&) = delete;
  bool ok() const { return units_ != nullptr; }
  const UChar* units() const { return units_; }

 private:
  static size_t unalignedLen(const unsigned short* p) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
    size_t n = 0;
    while (b[2 * n] || b[2 * n + 1]) n++;
    return n;
  }
  enum : size_t { kLocal = 4000 };
  const UChar* units_ = nullptr;
  unsigned short* buffer_ = nullptr;
  unsigned short* heap_ = nullptr;
  unsigned short local_[kLocal];
};

// u_strToUTF8 of a source at an odd address, through an aligned copy; kept
// out of line so that the common path keeps a small frame.
__attribute__((noinline)) bool strToUTF8Odd(char* target, int32_t capacity, int32_t* n, const unsigned short* source,
                                            int32_t count, UErrorCode* e) {
  AlignedUnits units(source, count);
  if (!units.ok()) return false;
  u_strToUTF8(target, capacity, n, units.units(), count, e);
  return true;
}
inline bool strToUTF8(char* target, int32_t capacity, int32_t* n, const unsigned short* source, int32_t count,
                      UErrorCode* e) {
  if (reinterpret_cast<uintptr_t>(source) & 1) return strToUTF8Odd(target, capacity, n, source, count, e);
  u_strToUTF8(target, capacity, n, source, count, e);
  return true;
}

// Swaps a UTF-16 source in place when asked; a NUL-terminated one is measured
// first (the zero unit reads the same in both orders).
void swapSource(unsigned short* source, int32_t count, int swap) {
  if (!swap || !source) return;
  if (count < 0) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(source);
    ZUSIZE_T n = 0;
    while (b[2 * n] || b[2 * n + 1]) n++;
    uxUCS2Swap(source, source, n);
  } else if (count > 0) {
    uxUCS2Swap(source, source, static_cast<ZUSIZE_T>(count));
  }
}

// The one-call ICU functions of the required-length members get one unit or
// byte less than the size, so "exactly filled" still leaves the terminator's
// room: it is no truncation.
inline ZuConvertReturn reqLenCode(UErrorCode e) {
  return e == U_STRING_NOT_TERMINATED_WARNING ? ZU_CONV_OK : U_FAILURE(e) ? mapICUreturn(e) : ZU_CONV_OK;
}

// On overflow ICU fills a UTF-16 target to its last unit, which can be the
// lead of a pair whose trail did not fit. The required-length members keep
// whole characters: the lead gives way to the terminator.
inline void dropCutPair(unsigned short* target, int32_t capacity) {
  if (capacity > 0 && U16_IS_LEAD(target[capacity - 1])) target[capacity - 1] = 0;
}

// Bulk from-Unicode of a source at an odd address: ICU reads UTF-16 as
// aligned units, so convert through an aligned chunk. Answers the units taken.
__attribute__((noinline)) ZUSIZE_T fromUnicodeOdd(UConverter* cnv, char** t, char* limit,
                                                  const unsigned short* source, ZUSIZE_T count, UErrorCode* e) {
  UChar chunk[kPivotUnits];
  ZUSIZE_T taken = 0;
  while (taken < count) {
    ZUSIZE_T n = count - taken < static_cast<ZUSIZE_T>(kPivotUnits) ? count - taken : kPivotUnits;
    memcpy(chunk, source + taken, n * sizeof(UChar));
    const UChar* s = chunk;
    ucnv_fromUnicode(cnv, t, limit, &s, chunk + n, nullptr, taken + n == count, e);
    taken += static_cast<ZUSIZE_T>(s - chunk);
    if (U_FAILURE(*e)) break;
  }
  return taken;
}

// Required-length from-Unicode of a source at an odd address: aligned
// chunks; once the target is full, the rest is only counted. Answers the
// required length.
__attribute__((noinline)) int32_t fromUCharsOdd(UConverter* ansi, unsigned char* target, ZUSIZE_T size,
                                                const unsigned short* source, ZUSSIZE_T count, UErrorCode* status) {
  UErrorCode e = U_ZERO_ERROR;
  const unsigned char* b = reinterpret_cast<const unsigned char*>(source);
  ZUSIZE_T total = 0;
  if (count < 0)
    while (b[2 * total] || b[2 * total + 1]) total++;
  else
    total = static_cast<ZUSIZE_T>(count);
  UChar chunk[1000];
  char scratch[3000];
  char* t = reinterpret_cast<char*>(target);
  char* limit = t + reqCapacity(size);
  uint64_t counted = 0;
  bool overflow = !target;  // nothing to write into: only count
  ucnv_resetFromUnicode(ansi);
  for (ZUSIZE_T done = 0; done < total || total == 0;) {
    ZUSIZE_T n = total - done < 1000 ? total - done : 1000;
    memcpy(chunk, b + 2 * static_cast<size_t>(done), n * sizeof(UChar));
    done += n;
    UBool last = done == total;
    const UChar* s = chunk;
    for (;;) {
      e = U_ZERO_ERROR;
      if (!overflow) {
        char* t0 = t;
        ucnv_fromUnicode(ansi, &t, limit, &s, chunk + n, nullptr, last, &e);
        counted += static_cast<uint64_t>(t - t0);
        if (e == U_BUFFER_OVERFLOW_ERROR) {
          overflow = true;
          continue;
        }
      } else {
        char* st = scratch;
        ucnv_fromUnicode(ansi, &st, scratch + sizeof scratch, &s, chunk + n, nullptr, last, &e);
        counted += static_cast<uint64_t>(st - scratch);
        if (e == U_BUFFER_OVERFLOW_ERROR) continue;
      }
      break;
    }
    if (U_FAILURE(e) || total == 0) break;
  }
  ucnv_resetFromUnicode(ansi);
  if (U_SUCCESS(e) && overflow) e = U_BUFFER_OVERFLOW_ERROR;
  *status = e;
  return counted > INT32_MAX ? INT32_MAX : static_cast<int32_t>(counted);
}
}  // namespace

bool keepsAscii(UConverter* cnv) {
  switch (ucnv_getType(cnv)) {
    case UCNV_LATIN_1:
    case UCNV_UTF8:
    case UCNV_US_ASCII:
    case UCNV_CESU8:
      return true;
    case UCNV_SBCS:
    case UCNV_MBCS: {
      UErrorCode e = U_ZERO_ERROR;
      const char* name = ucnv_getName(cnv, &e);
      if (U_FAILURE(e) || !name) return false;
      // The answer for the thread's last table first: a value conversion
      // neither locks nor allocates for it.
      thread_local char lastName[64];
      thread_local bool lastAnswer;
      if (lastName[0] && strcmp(lastName, name) == 0) return lastAnswer;
      bool answer;
      {
        static std::mutex lock;
        static std::map<std::string, bool, std::less<>> known;
        std::lock_guard<std::mutex> hold(lock);
        auto it = known.find(std::string_view(name));
        if (it == known.end()) it = known.emplace(name, probeAscii(name)).first;
        answer = it->second;
      }
      size_t n = strlen(name);
      if (n < sizeof lastName) {
        memcpy(lastName, name, n + 1);
        lastAnswer = answer;
      }
      return answer;
    }
    default:
      return false;
  }
}

void uxUseSingleByteTables(bool use) { tablesInUse.store(use, std::memory_order_relaxed); }

void uxFreeSingleByteTables() {
  std::lock_guard<std::mutex> hold(tableLock);
  if (knownTables) {
    for (auto& known : *knownTables) delete known.second;
    delete knownTables;
    knownTables = nullptr;
  }
  lastName[0] = 0;
  lastTable = nullptr;
}

ZuConvertReturn mapICUreturn(UErrorCode status) {
  switch (status) {
    case U_ZERO_ERROR:
      return ZU_CONV_OK;
    case U_ILLEGAL_CHAR_FOUND:
      return ZU_CONV_ILLEGAL;
    case U_FILE_ACCESS_ERROR:
      return ZU_CONV_NO_DATA;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
      return ZU_CONV_BAD_TABLE;
    case U_BUFFER_OVERFLOW_ERROR:
    case U_STRING_NOT_TERMINATED_WARNING:
      return ZU_CONV_TRUNCATED;
    default:
      return ZU_CONV_BAD_ARG;
  }
}

ZUSIZE_T setConversionReturnLength(int code, ZUSIZE_T length) { return code >= 0 && code <= 3 ? length : 0; }

// ---- code page <-> UTF-8 / code page ------------------------------------------

ZuConvertReturn uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, UConverter* utf8) {
  if (!target || !source || !size || !ansi || !utf8) return ZU_CONV_BAD_ARG;
  return bulkThroughPivot(target, size, source, length, written, consumed, ansi, utf8, keepsAscii(ansi), 1);
}

ZuConvertReturn uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, UConverter* ansi, UConverter* utf8) {
  return charAtATime(target, size, source, length, written, ansi, utf8, 1);
}

ZuConvertReturn uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, UConverter* utf8) {
  if (!target || !source || !size || !ansi || !utf8) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  return bulkThroughPivot(target, size, source, length, written, consumed, utf8, ansi, keepsAscii(ansi), 1);
}

ZuConvertReturn uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, UConverter* ansi, UConverter* utf8) {
  if (ansi && target && source &&
      // one character more for a leading byte-order mark or shift
      static_cast<uint64_t>(ucnv_getMaxCharSize(ansi)) * (static_cast<uint64_t>(length) + 1) <
          static_cast<uint64_t>(size))
    return uxUTF8ToAnsi(target, size, source, length, written, nullptr, ansi, utf8);
  return charAtATime(target, size, source, length, written, utf8, ansi, 1);
}

ZuConvertReturn uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                           ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* from, UConverter* to) {
  if (!target || !source || !size || !from || !to) return ZU_CONV_BAD_ARG;
  return bulkThroughPivot(target, size, source, length, written, consumed, from, to, false, 2);
}

ZuConvertReturn uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                           ZUSIZE_T* written, UConverter* from, UConverter* to) {
  ZUSIZE_T term = 1;
  if (to) {
    int8_t m = ucnv_getMinCharSize(to);
    term = m >= 2 ? 2 : 1;
  }
  return charAtATime(target, size, source, length, written, from, to, term);
}

// ---- UTF-16 <-> code page ---------------------------------------------------------

ZuConvertReturn uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSIZE_T count,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, int swap) {
  if (!target || !source || !size || !ansi) return ZU_CONV_BAD_ARG;
  if (swap && count) uxUCS2Swap(source, source, count);
  char* t = reinterpret_cast<char*>(target);
  char* limit = reinterpret_cast<char*>(target + size);
  UErrorCode e = U_ZERO_ERROR;
  ZUSIZE_T taken = 0;
  ucnv_resetFromUnicode(ansi);
  if (!(reinterpret_cast<uintptr_t>(source) & 1)) {
    const UChar* s = source;
    ucnv_fromUnicode(ansi, &t, limit, &s, source + count, nullptr, true, &e);
    taken = static_cast<ZUSIZE_T>(s - source);
  } else {
    taken = fromUnicodeOdd(ansi, &t, limit, source, count, &e);
  }
  ZUSIZE_T out = static_cast<ZUSIZE_T>(reinterpret_cast<unsigned char*>(t) - target);
  ZuConvertReturn code = e == U_STRING_NOT_TERMINATED_WARNING ? ZU_CONV_TRUNCATED
                         : U_FAILURE(e)                       ? mapICUreturn(e)
                                                              : ZU_CONV_OK;
  if (out < size) target[out] = 0;
  if (written) *written = out;
  if (consumed) *consumed = taken;
  return code;
}

ZuConvertReturn uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                             ZUSIZE_T* written, UConverter* ansi, int swap) {
  if (!source || !ansi || (!target && size) || count < -1) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  swapSource(source, count, swap);
  if (target) {
    ZUSIZE_T m = static_cast<ZUSIZE_T>(ucnv_getMaxCharSize(ansi));
    ZUSIZE_T from = size > m ? size - m : 0;  // never before the target
    memset(target + from, 0, size - from);
  }
  UErrorCode e = U_ZERO_ERROR;
  int32_t need;
  if (!(reinterpret_cast<uintptr_t>(source) & 1)) {
    need = ucnv_fromUChars(ansi, reinterpret_cast<char*>(target), reqCapacity(size), source, count, &e);
  } else {
    need = fromUCharsOdd(ansi, target, size, source, count, &e);
  }
  ZuConvertReturn code = reqLenCode(e);
  if (code == ZU_CONV_TRUNCATED && target) keepWholeCharacters(ansi, target, size, source, count);
  if (code <= ZU_CONV_ILLEGAL && target && static_cast<ZUSIZE_T>(need) < size) target[need] = 0;
  if (written) *written = static_cast<ZUSIZE_T>(need);
  return code;
}

ZuConvertReturn uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, int swap) {
  if (!target || !source || !size || !ansi) return ZU_CONV_BAD_ARG;
  UChar* t = target;
  const char* s = reinterpret_cast<const char*>(source);
  UErrorCode e = U_ZERO_ERROR;
  ucnv_resetToUnicode(ansi);
  ucnv_toUnicode(ansi, &t, target + size, &s, s + length, nullptr, true, &e);
  ZUSIZE_T out = static_cast<ZUSIZE_T>(t - target);
  ZuConvertReturn code = e == U_STRING_NOT_TERMINATED_WARNING ? ZU_CONV_TRUNCATED
                         : U_FAILURE(e)                       ? mapICUreturn(e)
                                                              : ZU_CONV_OK;
  if (code <= ZU_CONV_ILLEGAL) {
    if (out < size) target[out] = 0;
    if (swap) uxUCS2Swap(target, target, out);
  }
  if (written) *written = out;
  if (consumed) *consumed = static_cast<ZUSIZE_T>(reinterpret_cast<const unsigned char*>(s) - source);
  return code;
}

ZuConvertReturn uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSSIZE_T length,
                             ZUSIZE_T* written, UConverter* ansi, int swap) {
  if (!source || !ansi || (!target && size) || length < -1) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  if (size) {
    target[size - 1] = 0;
    if (size > 1) target[size - 2] = 0;
  }
  UErrorCode e = U_ZERO_ERROR;
  int32_t need =
      ucnv_toUChars(ansi, target, reqCapacity(size), reinterpret_cast<const char*>(source), length, &e);
  ZuConvertReturn code = reqLenCode(e);
  if (code == ZU_CONV_TRUNCATED && target) dropCutPair(target, reqCapacity(size));
  if (code <= ZU_CONV_ILLEGAL && target) {
    ZUSIZE_T n = static_cast<ZUSIZE_T>(need);
    if (n < size) target[n] = 0;
    if (swap) uxUCS2Swap(target, target, n < size ? n : size);
  }
  if (written) *written = static_cast<ZUSIZE_T>(need);
  return code;
}

// ---- UTF-16 <-> UTF-8 ------------------------------------------------------------

ZuConvertReturn uxUTF16ToUTF8(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                              ZUSIZE_T* written, int swap) {
  count = nts(count);
  if (!target || !source || !size || count < -1) return ZU_CONV_BAD_ARG;
  swapSource(source, count, swap);
  int32_t n = 0;
  UErrorCode e = U_ZERO_ERROR;
  if (!strToUTF8(reinterpret_cast<char*>(target), icuCapacity(size), &n, source, count, &e)) return ZU_CONV_BAD_ARG;
  if (written) *written = static_cast<ZUSIZE_T>(n);
  if (U_FAILURE(e)) return mapICUreturn(e);
  if (e == U_STRING_NOT_TERMINATED_WARNING) return ZU_CONV_TRUNCATED;
  if (static_cast<ZUSIZE_T>(n) < size) target[n] = 0;
  return ZU_CONV_OK;
}

ZuConvertReturn uxUTF16ToUTF8ReqLen(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                                    ZUSIZE_T* written, int swap) {
  count = nts(count);
  if (!source || (!target && size) || count < -1) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  swapSource(source, count, swap);
  if (target) {
    ZUSIZE_T from = size > 4 ? size - 4 : 0;
    memset(target + from, 0, size - from);
  }
  int32_t n = 0;
  UErrorCode e = U_ZERO_ERROR;
  if (!strToUTF8(reinterpret_cast<char*>(target), reqCapacity(size), &n, source, count, &e)) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  ZuConvertReturn code = reqLenCode(e);
  if (code <= ZU_CONV_ILLEGAL && target && static_cast<ZUSIZE_T>(n) < size) target[n] = 0;
  if (written) *written = static_cast<ZUSIZE_T>(n);
  return code;
}

ZuConvertReturn uxUTF8ToUTF16(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSSIZE_T length,
                              ZUSIZE_T* written, int swap) {
  length = nts(length);
  if (!target || !source || !size || length < -1) return ZU_CONV_BAD_ARG;
  int32_t n = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strFromUTF8(target, icuCapacity(size), &n, reinterpret_cast<const char*>(source), length, &e);
  if (written) *written = static_cast<ZUSIZE_T>(n);
  ZuConvertReturn code = e == U_STRING_NOT_TERMINATED_WARNING ? ZU_CONV_TRUNCATED
                         : U_FAILURE(e)                       ? mapICUreturn(e)
                                                              : ZU_CONV_OK;
  if (code == ZU_CONV_OK && static_cast<ZUSIZE_T>(n) < size) target[n] = 0;
  if (swap && code <= ZU_CONV_TRUNCATED) {
    ZUSIZE_T k = static_cast<ZUSIZE_T>(n);
    uxUCS2Swap(target, target, k < size ? k : size);
  }
  return code;
}

ZuConvertReturn uxUTF8ToUTF16ReqLen(unsigned short* target, ZUSIZE_T size, const unsigned char* source,
                                    ZUSSIZE_T length, ZUSIZE_T* written, int swap) {
  length = nts(length);
  if (!source || (!target && size) || length < -1) {
    if (written) *written = 0;
    return ZU_CONV_BAD_ARG;
  }
  if (size) {
    target[size - 1] = 0;
    if (size > 1) target[size - 2] = 0;
  }
  int32_t n = 0;
  UErrorCode e = U_ZERO_ERROR;
  u_strFromUTF8(target, reqCapacity(size), &n, reinterpret_cast<const char*>(source), length, &e);
  ZuConvertReturn code = reqLenCode(e);
  if (code == ZU_CONV_TRUNCATED && target) dropCutPair(target, reqCapacity(size));
  if (code <= ZU_CONV_ILLEGAL && target) {
    ZUSIZE_T k = static_cast<ZUSIZE_T>(n);
    if (k < size) target[k] = 0;
    if (swap) uxUCS2Swap(target, target, k < size ? k : size);
  }
  if (written) *written = static_cast<ZUSIZE_T>(n);
  return code;
}

// ---- resumable forms ----------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 character at s (avail bytes, avail >= 1):
// > 0 its length and *cp its code point; 0 when it is cut short by the end
// (or a zero byte); -1 when it is invalid.
inline int decodeUTF8(const unsigned char* s, int64_t avail, bool stopAtZero, UChar32* cp) {
  unsigned char b = s[0];
  if (b < 0x80) {
    *cp = b;
    return 1;
  }
  int n;
  unsigned char lo = 0x80, hi = 0xBF;
  UChar32 c;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k < n; k++) {
    if (k >= avail || (stopAtZero && s[k] == 0)) return 0;
    unsigned char t = s[k];
    if (t < lo || t > hi) return -1;
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (t & 0x3F);
  }
  *cp = c;
  return n;
}

// ICU's way of ending a string output: a terminator where room remains, a
// warning when exactly full, the overflow error beyond.
template <class T>
void terminate(T* dest, int32_t size, int32_t length, UErrorCode* status) {
  if (length < size)
    dest[length] = 0;
  else if (length == size)
    *status = U_STRING_NOT_TERMINATED_WARNING;
  else
    *status = U_BUFFER_OVERFLOW_ERROR;
}

bool badResumableArgs(const void* const* target, int32_t size, const void* const* source, int32_t length) {
  return !source || !*source || length < -1 || size < 0 || !target || (!*target && size > 0);
}

}  // namespace

unsigned short* ConvUTF8ToUTF16(unsigned short** target, int32_t size, int32_t* written,
                                const unsigned char** source, int32_t length, UErrorCode* status) {
  if (!status || U_FAILURE(*status)) return nullptr;
  if (badResumableArgs(reinterpret_cast<const void* const*>(target), size,
                       reinterpret_cast<const void* const*>(source), length)) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  unsigned short* start = *target;
  const unsigned char* s = *source;
  const bool nul = length < 0;
  const unsigned char* end = nul ? nullptr : s + length;
  const unsigned char* resume = s;  // after the last character that reached the target
  int64_t n = 0;
  bool invalid = false, cut = false;
  while (nul ? *s != 0 : s < end) {
    UChar32 c;
    int k = decodeUTF8(s, nul ? 4 : end - s, nul, &c);
    if (k < 0) {
      invalid = true;
      break;
    }
    if (k == 0) {
      cut = true;
      break;
    }
    int units = c > 0xFFFF ? 2 : 1;
    if (n + units <= size) {
      if (units == 1) {
        start[n] = static_cast<unsigned short>(c);
      } else {
        start[n] = U16_LEAD(c);
        start[n + 1] = U16_TRAIL(c);
      }
      resume = s + k;
    } else if (n < size) {
      size = static_cast<int32_t>(n);  // a pair that does not fit is not split
    }
    n += units;
    s += k;
  }
  int32_t total = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  if (written) *written = total;
  int32_t put = total < size ? total : size;
  *target = start + put;
  *source = resume;
  if (invalid) {
    *status = U_INVALID_CHAR_FOUND;
    return nullptr;
  }
  if (cut) {
    if (total < size) start[total] = 0;
    *status = total > size ? U_BUFFER_OVERFLOW_ERROR : U_TRUNCATED_CHAR_FOUND;
    return start;
  }
  terminate(start, size, total, status);
  return start;
}

unsigned char* ConvUTF16ToUTF8(unsigned char** target, int32_t size, int32_t* written,
                               const unsigned short** source, int32_t count, UErrorCode* status) {
  if (!status || U_FAILURE(*status)) return nullptr;
  if (badResumableArgs(reinterpret_cast<const void* const*>(target), size,
                       reinterpret_cast<const void* const*>(source), count)) {
    *status = U_ILLEGAL_ARGUMENT_ERROR;
    return nullptr;
  }
  unsigned char* start = *target;
  const unsigned short* s = *source;
  const bool nul = count < 0;
  const unsigned short* end = nul ? nullptr : s + count;
  const unsigned short* resume = s;
  int64_t n = 0;
  bool invalid = false;
  while (nul ? *s != 0 : s < end) {
    UChar32 c = s[0];
    int k = 1;
    if (U16_IS_SURROGATE(c)) {
      bool more = nul ? s[1] != 0 : end - s >= 2;
      if (!U16_IS_SURROGATE_LEAD(c) || !more || !U16_IS_TRAIL(s[1])) {
        invalid = true;
        break;
      }
      c = U16_GET_SUPPLEMENTARY(c, s[1]);
      k = 2;
    }
    int bytes = U8_LENGTH(c);
    if (n + bytes <= size) {
      int32_t i = static_cast<int32_t>(n);
      U8_APPEND_UNSAFE(start, i, c);
      resume = s + k;
    } else if (n < size) {
      size = static_cast<int32_t>(n);  // a character that does not fit is not split
    }
    n += bytes;
    s += k;
  }
  int32_t total = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  if (written) *written = total;
  int32_t put = total < size ? total : size;
  *target = start + put;
  *source = resume;
  if (invalid) {
    *status = U_INVALID_CHAR_FOUND;
    return nullptr;
  }
  terminate(start, size, total, status);
  return start;
}

// ---- helpers ------------------------------------------------------------------------

void uxUCS2Swap(unsigned short* target, const unsigned short* source, ZUSIZE_T count) {
  unsigned char* t = reinterpret_cast<unsigned char*>(target);
  const unsigned char* s = reinterpret_cast<const unsigned char*>(source);
  size_t bytes = static_cast<size_t>(count) * 2, i = 0;
  // Whole 64-bit words (memcpy: defined at any alignment, one load on x86-64).
  for (; bytes - i >= 8; i += 8) {
    uint64_t w;
    memcpy(&w, s + i, 8);
    w = ((w & 0x00FF00FF00FF00FFull) << 8) | ((w >> 8) & 0x00FF00FF00FF00FFull);
    memcpy(t + i, &w, 8);
  }
  for (; i < bytes; i += 2) {
    unsigned char a = s[i], b = s[i + 1];
    t[i] = b;
    t[i + 1] = a;
  }
}

ZUSIZE_T uxUCS2Len(const unsigned short* text) {
  if (!text) return 0;
  ZUSIZE_T n = 0;
  while (text[n]) n++;
  return n;
}

ZUSIZE_T uxUnicodeLen(const unsigned char* text) {
  return text ? static_cast<ZUSIZE_T>(strlen(reinterpret_cast<const char*>(text))) : 0;
}

unsigned char* uxUnicodeDup(const unsigned char* text) {
  ZUSIZE_T n = uxUnicodeLen(text);
  auto* copy = static_cast<unsigned char*>(ramMalloc(static_cast<size_t>(n) + 2));
  if (!copy) {
    ramAddMemoryError();
    return nullptr;
  }
  if (n) memcpy(copy, text, n);
  copy[n] = 0;
  copy[n + 1] = 0;
  return copy;
}

ZUSIZE_T uxUnicodeCopy(unsigned char* target, const unsigned char* source) {
  ZUSIZE_T n = uxUnicodeLen(source);
  if (!target || !n) return 0;
  memcpy(target, source, n);
  return n;
}

ZUSIZE_T uxAsciiLenOfUnicodeStr(const unsigned char* text) { return uxUnicodeLen(text); }
ZUSIZE_T uxAsciiLenOfUnicodeStr(int32_t, const unsigned char* text) { return uxUnicodeLen(text); }
ZUSIZE_T uxAsciiLenOfUnicodeStr(const unsigned char*, ZUSIZE_T length) { return length; }
ZUSIZE_T uxAsciiLenOfUnicodeStr(int32_t, const unsigned char*, ZUSIZE_T length) { return length; }

uint32_t UTF16CharFromUTF8Char(uint32_t codePoint) {
  if (codePoint <= 0xFFFF) return codePoint;
  if (codePoint > 0x10FFFF) return 0;
  uint32_t lead = U16_LEAD(codePoint), trail = U16_TRAIL(codePoint);
  return lead | (trail << 16);
}

uint32_t UTF8CharFromUTF16Char(uint32_t codePoint) {
  if (codePoint > 0x10FFFF) return 0;
  unsigned char b[4] = {};
  unsigned char* end = uxAppendUTF8(b, codePoint);
  uint32_t packed = 0;
  for (unsigned char* p = end; p != b;) packed = (packed << 8) | *--p;
  return packed;
}

unsigned char* uxAppendUTF8(unsigned char* p, uint32_t c) {
  if (c <= 0x7F) {
    *p++ = static_cast<unsigned char>(c);
  } else if (c <= 0x7FF) {
    *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else if (c <= 0xFFFF) {
    *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
    *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<unsigned char>(0xF0 | ((c >> 18) & 0x07));
    *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
  }
  return p;
}

namespace {
inline ZUSIZE_T utf8Length(uint32_t c) { return c <= 0x7F ? 1 : c <= 0x7FF ? 2 : c <= 0xFFFF ? 3 : 4; }
}  // namespace

void uxUTF8Upper(unsigned char* text, ZUSIZE_T length) {
  if (!text) return;
  ZUSIZE_T i = 0;
  while (i < length) {
    unsigned char b = text[i];
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') text[i] = static_cast<unsigned char>(b - 32);
      i++;
      continue;
    }
    ZUSIZE_T n = 1;
    uint32_t c = b;
    if (b >= 0xC0 && b <= 0xF4) {
      ZUSIZE_T trail = static_cast<ZUSIZE_T>(U8_COUNT_TRAIL_BYTES(b));
      if (trail >= 1 && trail <= 3 && length - i > trail) {
        uint32_t v = b & (0x3F >> trail);
        ZUSIZE_T k = 1;
        for (; k <= trail && (text[i + k] & 0xC0) == 0x80; k++) v = (v << 6) | (text[i + k] & 0x3F);
        if (k > trail) {
          n = trail + 1;
          c = v;
        }
      }
    }
    // A byte that starts no well-formed character is only stepped over.
    if (n > 1) {
      uint32_t up = static_cast<uint32_t>(u_toupper(static_cast<UChar32>(c)));
      // Only a same-length upper form is written: the text never moves.
      if (up != c && utf8Length(up) == n && utf8Length(c) == n) uxAppendUTF8(text + i, up);
    }
    i += n;
  }
}

void uxUTF8Upper(unsigned char* text) { uxUTF8Upper(text, uxUnicodeLen(text)); }
