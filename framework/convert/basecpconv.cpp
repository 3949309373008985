/*
 * Converts text between code pages, UTF-8 and both byte orders of UTF-16, also into buffers too
 * small for it. Both forms of convertData build a Request, convert picks a routine by the two code
 * pages, and that routine fills an Outcome. baseConvertFromUTF16 and baseConvertToUTF16 allocate
 * the target and then use the unterminated form. The ICU converters come from the caller's cache
 * and go back after use. applyCodePage stands apart: it chooses a conversion from the encodings of
 * application and framework and leaves the work to a CharacterConverter.
 */
#include "basecpconv.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstring>

#include "baseerr.h"
#include "basestr.h"
#include "zucharconv.h"
#include "zuleadbyte.h"
#include "zuconvert.h"
#include "zumemory.h"

namespace {

// Code pages are named by their numbers in the IANA character set registry.
const int32_t CP_UTF8 = 106;
const int32_t CP_UTF16BE = 1013;
const int32_t CP_UTF16LE = 1014;
// Size of the stack buffers that conversions pass through, in UTF-16 units, so 1024 bytes each.
const uint32_t kChunkUnits = 512;

bool isUtf16(int32_t cp) { return cp >= 1013 && cp <= 1015; }
// 1015 is this machine's order, little-endian.
bool isBigEndian(int32_t cp) { return cp == CP_UTF16BE; }
// 1014 and 1015 count as the same order, so text passes between them as a plain copy.
bool sameOrder(int32_t a, int32_t b) { return isBigEndian(a) == isBigEndian(b); }

// Reads byte by byte, so the address may be odd.
uint16_t unitAt(const unsigned char* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[0] | p[1] << 8);
}
bool isHighSurrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// An ICU converter borrowed from the cache for one call, given back (and so
// reset) when the call ends.
struct Borrowed {
  // The converter stays null when the cache cannot supply one; callers test it before use.
  Borrowed(ZuICUHandleCache* c, int32_t cp) : cache(c), codePage(cp) { converter = cache->getHandleForKey(cp, &record); }
  ~Borrowed() {
    if (converter) cache->addAssoc(codePage, converter, record);
  }
  // A copy would give the same converter back twice.
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  ZuICUHandleCache* cache;
  int32_t codePage;
  UConverter* converter = nullptr;
  ICUSubstitutionErrorInfo* record = nullptr;
};

// Bytes of whole UTF-16 units, without a trailing high surrogate.
uint32_t utf16Boundary(const unsigned char* p, uint32_t n, bool bigEndian) {
  // Seven bytes are first cut to six; if the unit in bytes 4 and 5 is a high surrogate such as
  // 0xD83D, its partner has been cut off and the result is 4.
  n &= ~1u;
  if (n >= 2 && isHighSurrogate(unitAt(p + n - 2, bigEndian))) n -= 2;
  return n;
}

// Bytes of whole characters of a multi-byte code page: the bytes are decoded
// and what the converter holds back as an incomplete character is dropped.
uint32_t decodedBoundary(UConverter* converter, const unsigned char* p, uint32_t n) {
  // Reset before and after, since the converter may carry state from other work and must not keep
  // the partial character found here.
  ucnv_resetToUnicode(converter);
  UChar scratch[kChunkUnits];
  const char* s = reinterpret_cast<const char*>(p);
  const char* end = s + n;
  UErrorCode e = U_ZERO_ERROR;
  // The decoded text is thrown away. An overflow only says that scratch is full, and the next
  // round goes on from where s stopped.
  do {
    UChar* t = scratch;
    e = U_ZERO_ERROR;
    // Flush is false, so an incomplete last character is held back and can be counted instead of
    // being treated as malformed.
    ucnv_toUnicode(converter, &t, scratch + kChunkUnits, &s, end, nullptr, false, &e);
  } while (e == U_BUFFER_OVERFLOW_ERROR);
  UErrorCode pe = U_ZERO_ERROR;
  int32_t pending = ucnv_toUCountPending(converter, &pe);
  ucnv_resetToUnicode(converter);
  // Five bytes ending in a lone lead byte leave 1 pending and give 4. If the count cannot be had,
  // n is returned unchanged.
  return U_SUCCESS(pe) && pending > 0 && static_cast<uint32_t>(pending) <= n ? n - static_cast<uint32_t>(pending) : n;
}

// The end of n output bytes moved back to a character boundary of cp.
uint32_t characterBoundary(ZuICUHandleCache* cache, int32_t cp, UConverter* converter, const unsigned char* p,
                           uint32_t n) {
  if (isUtf16(cp)) return utf16Boundary(p, n, isBigEndian(cp));
  if (cp == CP_UTF8) return getCountOfUTF8Bytes(p, n);
  int32_t mx = 1, mn = 1;
  cache->getCharSizes(cp, &mx, &mn);
  // Pages with one fixed character size need no decoding: with 4 bytes per character, 10 bytes are
  // cut to 8, and single-byte text may be cut anywhere.
  if (mx == mn) return mx > 1 ? n - n % static_cast<uint32_t>(mx) : n;
  return converter ? decodedBoundary(converter, p, n) : n;
}

struct Request {
  int32_t sourceCodePage;
  const unsigned char* source;
  uint32_t sourceLength;
  int32_t targetCodePage;
  unsigned char* target;
  uint32_t room;  // bytes the converted text may take
  bool whole;     // cut on a character boundary (terminated form)
  bool countAll;  // measure the whole value when it does not fit
  ZuICUHandleCache* cache;
};

// Starts as zeros for each conversion. When the text is truncated and countAll is off, needed does
// not hold the full length and must not be used.
struct Outcome {
  uint32_t written = 0;  // bytes in the target
  uint64_t needed = 0;   // with countAll: bytes of the whole value
  bool truncated = false;
};

// Reports an ICU failure (overflow aside); the converters go back reset.
int failed(UErrorCode e) { return checkICUreturn(e); }

// The reader of a conversion reports what the target converter substituted.
void reportSubstitution(ICUSubstitutionErrorInfo* record) {
  // The mark is cleared even when nothing is posted, so one substitution is not reported again by
  // the converter's next user. Only mode 2 leads to a diagnostic.
  if (record && record->seen) {
    record->seen = 0;
    if (record->mode == 2) zuPostConversionDiagnostic(ZU_ERR_CONV_SUBSTITUTED);
  }
}

// Also serves two UTF-16 code pages of the same byte order.
int sameCodePage(const Request& r, Outcome& o) {
  uint32_t n = r.sourceLength < r.room ? r.sourceLength : r.room;
  o.truncated = r.sourceLength > r.room;
  if (o.truncated && r.whole) {
    if (isUtf16(r.targetCodePage) || r.targetCodePage == CP_UTF8) {
      // The boundary is sought in the source before copying. UTF-16 and UTF-8 can be judged from
      // the bytes, so no converter is borrowed.
      n = characterBoundary(r.cache, r.targetCodePage, nullptr, r.source, n);
    } else {
      Borrowed b(r.cache, r.targetCodePage);
      if (!b.converter) return 1;
      n = characterBoundary(r.cache, r.targetCodePage, b.converter, r.source, n);
    }
  } else if (isUtf16(r.targetCodePage)) {
    // Half a unit at the end is never copied.
    n &= ~1u;
  }
  if (n) memcpy(r.target, r.source, n);
  o.written = n;
  o.needed = r.sourceLength;
  return 0;
}

// For the two opposite byte orders: the length stays the same and only the bytes of each unit
// change places.
int bothUtf16(const Request& r, Outcome& o) {
  uint32_t n = (r.sourceLength < r.room ? r.sourceLength : r.room) & ~1u;
  o.truncated = r.sourceLength > r.room;
  // The source's order decides whether its last unit is a high surrogate.
  if (o.truncated && r.whole) n = utf16Boundary(r.source, n, isBigEndian(r.sourceCodePage));
  baseSwapUnits(r.target, r.source, n / 2);
  o.written = n;
  o.needed = r.sourceLength & ~1u;
  return 0;
}

// UTF-16 units the whole of a code page's text decodes to.
int measureUnits(UConverter* from, const unsigned char* s, uint32_t n, uint64_t* units) {
  ucnv_resetToUnicode(from);
  UErrorCode e = U_ZERO_ERROR;
  // A call with no target only measures, so ICU answers with the length and an overflow error,
  // which is the expected outcome here.
  int32_t count = ucnv_toUChars(from, nullptr, 0, reinterpret_cast<const char*>(s), static_cast<int32_t>(n), &e);
  ucnv_resetToUnicode(from);
  if (U_FAILURE(e) && e != U_BUFFER_OVERFLOW_ERROR && e != U_STRING_NOT_TERMINATED_WARNING) return failed(e);
  *units = static_cast<uint64_t>(count);
  return 0;
}

// Latin-1 bytes are their own code points.
int latin1ToUtf16(const Request& r, Outcome& o) {
  // With 7 bytes of room and 5 source bytes, 3 units fit: 6 bytes are written, 10 are needed and
  // the text is truncated. Each byte gives one unit below 0x100, so no cut can split a pair.
  uint32_t roomUnits = r.room / 2;
  uint32_t n = r.sourceLength < roomUnits ? r.sourceLength : roomUnits;
  unsigned char* t = r.target;
  const unsigned char* s = r.source;
  if (isBigEndian(r.targetCodePage)) {
    for (uint32_t i = 0; i < n; i++) {
      t[2 * i] = 0;
      t[2 * i + 1] = s[i];
    }
  } else {
    for (uint32_t i = 0; i < n; i++) {
      uint16_t u = s[i];
      // memcpy allows a target at an odd address, and the machine's little-endian order is the one
      // wanted here.
      memcpy(t + 2 * i, &u, 2);
    }
  }
  o.truncated = r.sourceLength > roomUnits;
  o.written = n * 2;
  o.needed = static_cast<uint64_t>(r.sourceLength) * 2;
  return 0;
}

// UTF-8 through ICU's string function, which also tells the whole length.
int utf8ToUtf16(const Request& r, Outcome& o) {
  UErrorCode e = U_ZERO_ERROR;
  int32_t needed = 0;
  uint32_t roomUnits = r.room / 2;
  auto* t = reinterpret_cast<UChar*>(r.target);
  // Malformed input becomes U+FFFD instead of an error, and needed receives the full length even
  // when the target is too small.
  u_strFromUTF8WithSub(t, static_cast<int32_t>(roomUnits), &needed, reinterpret_cast<const char*>(r.source),
                       static_cast<int32_t>(r.sourceLength), 0xFFFD, nullptr, &e);
  if (U_FAILURE(e) && e != U_BUFFER_OVERFLOW_ERROR) return failed(e);
  uint32_t units = static_cast<uint32_t>(needed) < roomUnits ? static_cast<uint32_t>(needed) : roomUnits;
  o.truncated = static_cast<uint32_t>(needed) > roomUnits;
  o.written = units * 2;
  // The units are still little-endian at this point whatever the target's order, so the boundary
  // test must come before the swap below.
  if (o.truncated && r.whole) o.written = utf16Boundary(r.target, o.written, false);
  o.needed = static_cast<uint64_t>(needed) * 2;
  if (isBigEndian(r.targetCodePage)) baseSwapUnits(r.target, r.target, o.written / 2);
  return 0;
}

int toUtf16(const Request& r, Outcome& o) {
  if (r.sourceCodePage == 4) return latin1ToUtf16(r, o);
  // ICU's string function writes UChar units and takes a 32-bit signed length, so an odd target
  // address or a longer source takes the general way below.
  if (r.sourceCodePage == CP_UTF8 && (reinterpret_cast<uintptr_t>(r.target) & 1) == 0 && r.sourceLength <= 0x7FFFFFFF)
    return utf8ToUtf16(r, o);
  Borrowed from(r.cache, r.sourceCodePage);
  if (!from.converter) return 1;
  uint32_t roomUnits = r.room / 2;
  uint32_t prefix = 0;
  // Bytes below 0x80 stand for themselves only where the code page keeps
  // ASCII (not in EBCDIC pages, where 0x40 is a blank).
  if (keepsAscii(from.converter)) {
    // The leading ASCII run is widened without ICU. For the bytes 'a', 'b', 0xE9 the prefix is 2,
    // and the converter starts at the third byte and the third unit.
    uint32_t limit = r.sourceLength < roomUnits ? r.sourceLength : roomUnits;
    while (prefix < limit && r.source[prefix] < 0x80) {
      r.target[2 * prefix] = r.source[prefix];
      r.target[2 * prefix + 1] = 0;
      prefix++;
    }
  }
  uint32_t units = prefix;
  const char* s = reinterpret_cast<const char*>(r.source + prefix);
  const char* end = reinterpret_cast<const char*>(r.source + r.sourceLength);
  UErrorCode e = U_ZERO_ERROR;
  if (s < end) {
    ucnv_resetToUnicode(from.converter);
    bool aligned = (reinterpret_cast<uintptr_t>(r.target) & 1) == 0;
    // An even address lets ICU write straight into the target; an odd one needs the detour through
    // an aligned chunk and memcpy.
    if (aligned) {
      UChar* t = reinterpret_cast<UChar*>(r.target) + prefix;
      UChar* tEnd = reinterpret_cast<UChar*>(r.target) + roomUnits;
      ucnv_toUnicode(from.converter, &t, tEnd, &s, end, nullptr, true, &e);
      units = static_cast<uint32_t>(t - reinterpret_cast<UChar*>(r.target));
    } else {
      UChar chunk[kChunkUnits];
      // Having read all of the source is not enough to stop, since after an overflow the converter
      // may still hold converted units.
      while (s < end || e == U_BUFFER_OVERFLOW_ERROR) {
        uint32_t want = roomUnits - units < kChunkUnits ? roomUnits - units : kChunkUnits;
        if (!want) {
          e = s < end ? U_BUFFER_OVERFLOW_ERROR : U_ZERO_ERROR;
          break;
        }
        UChar* t = chunk;
        e = U_ZERO_ERROR;
        ucnv_toUnicode(from.converter, &t, chunk + want, &s, end, nullptr, true, &e);
        // Fewer units than asked for may arrive, for instance when a surrogate pair no longer
        // fits, so the count is taken from the pointer.
        uint32_t got = static_cast<uint32_t>(t - chunk);
        memcpy(r.target + 2 * units, chunk, 2 * got);
        units += got;
        if (e != U_BUFFER_OVERFLOW_ERROR) break;
      }
    }
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      o.truncated = true;
    } else if (U_FAILURE(e)) {
      return failed(e);
    }
  }
  o.written = units * 2;
  if (o.truncated) {
    if (r.whole) o.written = utf16Boundary(r.target, o.written, false);
    if (r.countAll) {
      uint64_t total = 0;
      // Measures again from the start of the source, because the converter stopped partway; the
      // total therefore includes the ASCII prefix.
      if (measureUnits(from.converter, r.source, r.sourceLength, &total)) return 1;
      o.needed = total * 2;
    }
  } else {
    o.needed = o.written;
  }
  // Everything above writes and tests little-endian units; the swap for a big-endian target must
  // stay last and covers only the units kept.
  if (isBigEndian(r.targetCodePage)) baseSwapUnits(r.target, r.target, o.written / 2);
  return 0;
}

// Any source into a code-page target through UTF-16, chunk by chunk; after
// the target is full, the rest is counted in a scratch area when asked.
int fromUtf16Pivot(const Request& r, Outcome& o) {
  // The UTF-16 branch feeds its own chunks, and the other branch lets ucnv_convertEx manage a
  // pivot buffer. Both go through step, which handles a full target in one place.
  Borrowed to(r.cache, r.targetCodePage);
  if (!to.converter) return 1;
  UConverter* target = to.converter;
  ucnv_resetFromUnicode(target);
  char* out = reinterpret_cast<char*>(r.target);
  char* outEnd = out + r.room;
  char scratch[256];
  uint64_t counted = 0;
  bool full = false;
  UErrorCode e = U_ZERO_ERROR;
  // Continues into the scratch area once the target is full.
  auto step = [&](auto&& convertOnce) -> bool {
    for (;;) {
      // ICU functions return at once when handed a failed status, so it has to be cleared before
      // each attempt.
      e = U_ZERO_ERROR;
      char* before = out;
      convertOnce(&out, outEnd);
      // Only output that went into scratch is added here. With 4 bytes of room and a 10-byte
      // result, written is 4, counted reaches 6 and needed becomes 10.
      if (full) counted += static_cast<uint64_t>(out - before);
      if (e != U_BUFFER_OVERFLOW_ERROR) return U_SUCCESS(e);
      if (!full) {
        full = true;
        o.written = static_cast<uint32_t>(out - reinterpret_cast<char*>(r.target));
        // Returns true with the overflow status still set; the chunk loop then ends because full
        // is set and no counting was asked for.
        if (!r.countAll) return true;
      }
      // Each overflow starts scratch afresh, since its contents are counted and never read.
      out = scratch;
      outEnd = scratch + sizeof scratch;
    }
  };
  if (isUtf16(r.sourceCodePage)) {
    bool bigEndian = isBigEndian(r.sourceCodePage);
    uint32_t total = r.sourceLength / 2;
    UChar chunk[kChunkUnits];
    for (uint32_t at = 0; at < total && !(full && !r.countAll);) {
      uint32_t n = total - at < kChunkUnits ? total - at : kChunkUnits;
      // Building the units one by one settles both byte order and alignment; an odd last byte is
      // ignored.
      for (uint32_t i = 0; i < n; i++) chunk[i] = unitAt(r.source + 2 * (at + i), bigEndian);
      at += n;
      const UChar* s = chunk;
      // Flushing only with the last chunk lets the converter keep a high surrogate at the end of
      // one chunk until its partner arrives with the next.
      bool last = at == total;
      if (!step([&](char** t, char* tEnd) { ucnv_fromUnicode(target, t, tEnd, &s, chunk + n, nullptr, last, &e); }))
        break;
    }
    // An empty source skips the loop, yet the converter still gets its one flushing call.
    if (!total) {
      const UChar* s = chunk;
      step([&](char** t, char* tEnd) { ucnv_fromUnicode(target, t, tEnd, &s, s, nullptr, true, &e); });
    }
  } else {
    Borrowed from(r.cache, r.sourceCodePage);
    if (!from.converter) return 1;
    ucnv_resetToUnicode(from.converter);
    UChar pivot[kChunkUnits];
    UChar* pivotSource = pivot;
    UChar* pivotTarget = pivot;
    const char* s = reinterpret_cast<const char*>(r.source);
    const char* end = s + r.sourceLength;
    // Only the first call may reset the converters and the pivot; a repeat after an overflow must
    // go on with what the pivot still holds.
    bool first = true;
    step([&](char** t, char* tEnd) {
      ucnv_convertEx(target, from.converter, t, tEnd, &s, end, pivot, &pivotSource, &pivotTarget, pivot + kChunkUnits,
                     first, true, &e);
      first = false;
    });
  }
  // Overflow can remain here only when counting was not asked for, and then it just means
  // truncation.
  if (U_FAILURE(e) && e != U_BUFFER_OVERFLOW_ERROR) return failed(e);
  if (!full) {
    o.written = static_cast<uint32_t>(out - reinterpret_cast<char*>(r.target));
    o.needed = o.written;
  } else {
    o.truncated = true;
    o.needed = o.written + counted;
    // Follows the computing of needed, so moving the end back shortens the written text but not
    // the reported length of the whole value.
    if (r.whole) o.written = characterBoundary(r.cache, r.targetCodePage, target, r.target, o.written);
  }
  reportSubstitution(to.record);
  return 0;
}

// The order of the tests matters: equal pages and UTF-16 pairs are settled first, so toUtf16 gets
// only sources that are not UTF-16, and fromUtf16Pivot takes every target that is not UTF-16.
int convert(const Request& r, Outcome& o) {
  if (r.sourceCodePage == r.targetCodePage) return sameCodePage(r, o);
  if (isUtf16(r.sourceCodePage) && isUtf16(r.targetCodePage)) {
    if (sameOrder(r.sourceCodePage, r.targetCodePage)) return sameCodePage(r, o);
    return bothUtf16(r, o);
  }
  if (isUtf16(r.targetCodePage)) return toUtf16(r, o);
  return fromUtf16Pivot(r, o);
}

// Lengths past 32 bits are reported as 0xFFFFFFFF instead of wrapping to a small number.
uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

}  // namespace

// The terminated form: cuts between characters and puts a zero character behind the text, which
// written does not count. For "abcdef" into 4 bytes of UTF-8 the target gets "abc" and a zero,
// truncated is 1, and written is 6 with countAll and 3 without.
int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                void* target, uint32_t targetSize, int countAll, uint32_t* written, int* truncated,
                ZuConversionInfo* info) {
  if (truncated) *truncated = 0;
  int32_t mx = 2, terminator = 2;
  // The page's smallest character size serves as the terminator's width; UTF-16 targets keep the
  // preset 2.
  if (!isUtf16(targetCodePage)) info->getCharSizes(targetCodePage, &mx, &terminator);
  if (terminator < 1) terminator = 1;
  auto* out = static_cast<unsigned char*>(target);
  uint32_t t = static_cast<uint32_t>(terminator);
  Request r{sourceCodePage, static_cast<const unsigned char*>(source), sourceLength, targetCodePage, out,
            0, true, countAll != 0, info};
  // Not even the terminator fits, so the target is only zeroed. This counts as truncation even for
  // an empty source.
  if (targetSize < t) {
    if (truncated) *truncated = 1;
    if (targetSize) memset(out, 0, targetSize);
    if (!written) return 0;
    *written = 0;
    if (!countAll) return 0;
    // With equal pages the length is known without converting.
    if (sourceCodePage == targetCodePage) {
      *written = sourceLength;
      return 0;
    }
    // Measured through the scratch area alone.
    Outcome o;
    if (convert(r, o)) return 1;
    *written = clamp32(o.needed);
    return 0;
  }
  // Setting the terminator aside beforehand guarantees that the memset below stays within the
  // target.
  r.room = targetSize - t;
  Outcome o;
  int rc = convert(r, o);
  if (rc) return rc;
  memset(out + o.written, 0, t);
  if (truncated) *truncated = o.truncated ? 1 : 0;
  if (written) *written = countAll ? clamp32(o.needed) : o.written;
  return 0;
}

// The unterminated form: the text may use the whole target, no zero is added, and a cut is not
// moved back to a character boundary. Callers must go by written.
int convertData(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                void* target, uint32_t targetSize, uint32_t* written, int* truncated, ZuConversionInfo* info) {
  if (truncated) *truncated = 0;
  Request r{sourceCodePage, static_cast<const unsigned char*>(source), sourceLength, targetCodePage,
            static_cast<unsigned char*>(target), targetSize, false, false, info};
  Outcome o;
  int rc = convert(r, o);
  if (rc) return rc;
  if (truncated) *truncated = o.truncated ? 1 : 0;
  if (written) *written = o.written;
  return 0;
}

// A length of -3 means zero-terminated text, and other negative lengths count as 0. On success the
// caller owns the buffer and frees it with ramFree; on failure the output pointer is null. The
// length returned is in bytes, without the terminator.
int baseConvertFromUTF16(ZuConversionInfo* info, const unsigned short* text, int64_t length, int32_t targetCodePage,
                         unsigned char** out, uint32_t* outLength, uint32_t bytesPerChar, uint32_t terminatorSize) {
  *out = nullptr;
  uint64_t units = length == -3 ? uxUCS2Len(text) : static_cast<uint64_t>(length < 0 ? 0 : length);
  // Three units at 3 bytes per character with a 1-byte terminator take 10 bytes.
  uint64_t size = units * bytesPerChar + terminatorSize;
  // convertData takes 32-bit lengths, so both the buffer and the source's byte count must fit.
  if (size > 0xFFFFFFFFu || units * 2 > 0xFFFFFFFFu) {
    zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
    return 1;
  }
  auto* buffer = static_cast<unsigned char*>(ramMalloc(size ? size : 1));
  if (!buffer) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t written = 0;
  int truncated = 0;
  // The terminator's bytes are kept out of the size passed on, so the memset afterwards has room
  // even when the text fills the rest.
  if (convertData(CP_UTF16LE, text, static_cast<uint32_t>(units * 2), targetCodePage, buffer,
                  static_cast<uint32_t>(size - terminatorSize), &written, &truncated, info)) {
    ramFree(buffer);
    return 1;
  }
  memset(buffer + written, 0, terminatorSize);
  if (outLength) *outLength = written;
  *out = buffer;
  return 0;
}

// The counterpart of baseConvertFromUTF16, with the same meaning of -3 and the same ownership, but
// the length returned counts UTF-16 units, not bytes.
int baseConvertToUTF16(ZuConversionInfo* info, int32_t sourceCodePage, const unsigned char* text, int64_t length,
                       unsigned short** out, uint32_t* outLength) {
  *out = nullptr;
  uint64_t bytes = length == -3 ? (text ? strlen(reinterpret_cast<const char*>(text)) : 0)
                                : static_cast<uint64_t>(length < 0 ? 0 : length);
  if (bytes * 2 + 2 > 0xFFFFFFFFu) {
    zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
    return 1;
  }
  // One unit for each source byte plus the terminator: 5 bytes of text get 12.
  auto* buffer = static_cast<unsigned short*>(ramMalloc(bytes * 2 + 2));
  if (!buffer) {
    ramAddMemoryError();
    return 1;
  }
  uint32_t written = 0;
  int truncated = 0;
  if (convertData(sourceCodePage, text, static_cast<uint32_t>(bytes), CP_UTF16LE, buffer,
                  static_cast<uint32_t>(bytes * 2), &written, &truncated, info)) {
    ramFree(buffer);
    return 1;
  }
  uint32_t units = written / 2;
  // Keeps the terminator's index within the bytes + 1 units allocated.
  if (units > bytes) units = static_cast<uint32_t>(bytes);
  buffer[units] = 0;
  if (outLength) *outLength = units;
  *out = buffer;
  return 0;
}

namespace {

enum Conversion { COPY, CP_TO_U16, U16_TO_CP, CP_TO_U8, U8_TO_CP, U16_TO_U8, U8_TO_U16 };

// The key is 4 times one encoding number plus the other, so 1 and 2 give 6. toDriver reverses the
// direction of each pair. Equal encodings give 5, 10 or 15 and fall through to COPY.
Conversion conversionOf(int key, int toDriver) {
  switch (key) {
    case 6:
      return toDriver ? CP_TO_U16 : U16_TO_CP;
    case 7:
      return toDriver ? CP_TO_U8 : U8_TO_CP;
    case 9:
      return toDriver ? U16_TO_CP : CP_TO_U16;
    case 11:
      return toDriver ? U16_TO_U8 : U8_TO_U16;
    case 13:
      return toDriver ? U8_TO_CP : CP_TO_U8;
    case 14:
      return toDriver ? U8_TO_U16 : U16_TO_U8;
    default:
      return COPY;
  }
}

// On entry targetLength holds the capacity in bytes, and on return the length produced. A null
// *target makes the function allocate one that the caller then owns. A null source returns success
// and touches nothing.
int applyImpl(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
              char** target, int64_t* targetLength, uint32_t offset, const zuUnicodeInfo& info, int toDriver,
              int unitsNotBytes, int swap, CharacterConverter* cc, int32_t codePage, bool warnFull) {
  if (!source) return 0;
  InternalType charSide = toDriver ? sourceType : targetType;
  // When the application's side is not IT_CHAR, the framework's encoding is taken as 1, since
  // application + 4 equals 4 * 1 + application.
  int key = charSide == IT_CHAR ? 4 * info.framework + info.application : info.application + 4;
  Conversion conv = conversionOf(key, toDriver);
  bool viaUtf16 = conv == CP_TO_U16 || conv == U16_TO_CP || conv == U16_TO_U8 || conv == U8_TO_U16;
  if ((viaUtf16 && sourceType != IT_CHAR && targetType != IT_CHAR) || !target || !targetLength) {
    addOdbcError(BASE_ERR_RESTRICTED_TYPE);
    return 1;
  }
  // Key 10 copies UTF-16 to UTF-16, so lengths, terminator and trailing zeros go by two bytes.
  bool wideCopy = conv == COPY && key == 10;
  bool sourceWide = conv == U16_TO_CP || conv == U16_TO_U8 || wideCopy;
  bool targetWide = conv == CP_TO_U16 || conv == U8_TO_U16 || wideCopy;
  uint32_t unit = sourceWide ? 2 : 1;
  // The offset counts source units, so in UTF-16 an offset of 4 skips 8 bytes.
  const unsigned char* src = reinterpret_cast<const unsigned char*>(source) + static_cast<uint64_t>(offset) * unit;
  uint64_t len;
  if (sourceLength == SQL_NTS) {
    len = 0;
    if (sourceWide)
      while (src[2 * len] || src[2 * len + 1]) len++;
    else
      while (src[len]) len++;
  } else {
    // The given length includes the part skipped: length 10 with offset 4 leaves 6, and an offset
    // at or past the end leaves 0.
    len = sourceLength > static_cast<int64_t>(offset) ? static_cast<uint64_t>(sourceLength) - offset : 0;
  }
  uint32_t charSize = (conv == CP_TO_U8 || conv == U16_TO_U8) ? 3 : 2;
  uint32_t outUnit = targetWide ? 2 : 1;
  unsigned char* out = reinterpret_cast<unsigned char*>(*target);
  uint64_t size;
  if (out) {
    size = *targetLength > 0 ? static_cast<uint64_t>(*targetLength) : 0;
  } else {
    // Room for the text and one more character: 10 source units going to UTF-8 get 33 bytes.
    size = (len + 1) * charSize;
    if (size > 0xFFFFFFFFu || !(out = static_cast<unsigned char*>(ramMalloc(size)))) {
      addOdbcError(BASE_ERR_RESTRICTED_TYPE);
      return 1;
    }
    *target = reinterpret_cast<char*>(out);
  }
  if (size > 0xFFFFFFFFu) size = 0xFFFFFFFFu;
  auto terminate = [&](uint64_t at) {
    // A target filled to the end gets no terminator; the length returned is then the only sign of
    // where the text stops.
    if (at + outUnit <= size) memset(out + at, 0, outUnit);
  };
  if (!len) {
    terminate(0);
    *targetLength = 0;
    return 0;
  }
  // UTF-16 input in this machine's order and aligned for the converters.
  unsigned short stack[512];
  unsigned short* heap = nullptr;
  const unsigned char* input = src;
  // The source is copied only when its bytes must be swapped or its address is odd. Up to 512
  // units fit on the stack, so the heap is used for longer text alone.
  if (sourceWide && conv != COPY && (swap || (reinterpret_cast<uintptr_t>(src) & 1))) {
    unsigned short* units = len <= 512 ? stack : (heap = static_cast<unsigned short*>(ramMalloc(len * 2)));
    if (!units) {
      ramAddMemoryError();
      return 1;
    }
    if (swap)
      baseSwapUnits(reinterpret_cast<unsigned char*>(units), src, static_cast<uint32_t>(len));
    else
      memcpy(units, src, len * 2);
    input = reinterpret_cast<const unsigned char*>(units);
  }
  auto* wideIn = reinterpret_cast<unsigned short*>(const_cast<unsigned char*>(input));
  auto* wideOut = reinterpret_cast<unsigned short*>(out);
  auto n32 = static_cast<ZUSIZE_T>(len > 0x7FFFFFFF ? 0x7FFFFFFF : len);
  auto sz = static_cast<ZUSIZE_T>(size);
  ZUSIZE_T written = 0;
  int rc = 0;
  switch (conv) {
    case CP_TO_U16:
      // This converter measures its target in UTF-16 units, hence half the byte size.
      rc = cc->uxAnsiToUCS2(wideOut, sz / 2, input, static_cast<ZUSSIZE_T>(n32), &written, codePage, 0);
      break;
    case U8_TO_U16:
      rc = cc->uxAnsiToUCS2(wideOut, sz / 2, input, static_cast<ZUSSIZE_T>(n32), &written, 106, 0);
      break;
    case U16_TO_CP:
      rc = cc->uxUCS2ToAnsi(out, sz, wideIn, static_cast<ZUSSIZE_T>(n32), &written, codePage, 0);
      break;
    case U16_TO_U8:
      rc = cc->uxUCS2ToAnsi(out, sz, wideIn, static_cast<ZUSSIZE_T>(n32), &written, 106, 0);
      break;
    case CP_TO_U8:
      rc = cc->uxAnsiToUTF8(out, sz, input, n32, &written, codePage);
      break;
    case U8_TO_CP:
      rc = cc->uxUTF8ToAnsi(out, sz, input, n32, &written, codePage);
      break;
    case COPY: {
      // Trailing zero units are not part of the copied text: "abc" followed by two zeros has
      // length 5 and is copied as 3.
      uint64_t units = len;
      while (units && (unit == 2 ? (src[2 * units - 2] | src[2 * units - 1]) == 0 : src[units - 1] == 0)) units--;
      uint64_t fit = size / unit;
      uint64_t n = units < fit ? units : fit;
      if (n) memcpy(out, src, n * unit);
      terminate(n * unit);
      // Warns when no terminator fits behind the copied text: 4 wide units in 8 bytes would need
      // 10.
      if (warnFull && (n + 1) * unit > size) addOdbcWarning(BASE_WARN_TRUNCATED, BASE_MSG_COPY_NO_TERMINATOR);
      written = static_cast<ZUSIZE_T>(n);
      break;
    }
  }
  ramFree(heap);
  if (conv != COPY) {
    // A zero character the conversion produced at the end is no part of it.
    if (targetWide) {
      if (written && wideOut[written - 1] == 0) written--;
    } else if (written && out[written - 1] == 0) {
      written--;
    }
  }
  *targetLength = targetWide && !unitsNotBytes ? static_cast<int64_t>(written) * 2 : static_cast<int64_t>(written);
  // The length is already set when a failed conversion returns, so the caller must look at the
  // return code first.
  return rc;
}

}  // namespace

// The form for text read in parts, starting at an offset; it gives no warning when a copy leaves
// no room for the terminator.
int applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
                  char** target, int64_t* targetLength, uint32_t offset, const zuUnicodeInfo& info, int toDriver,
                  int unitsNotBytes, int swap, CharacterConverter* converter, int32_t codePage) {
  return applyImpl(sourceType, source, sourceLength, targetType, target, targetLength, offset, info, toDriver,
                   unitsNotBytes, swap, converter, codePage, false);
}

// Starts at the beginning of the source and does warn when a copied text leaves no room for its
// terminator.
int applyCodePage(InternalType sourceType, const char* source, int64_t sourceLength, InternalType targetType,
                  char** target, int64_t* targetLength, const zuUnicodeInfo& info, int toDriver, int unitsNotBytes,
                  int swap, CharacterConverter* converter, int32_t codePage) {
  return applyImpl(sourceType, source, sourceLength, targetType, target, targetLength, 0, info, toDriver,
                   unitsNotBytes, swap, converter, codePage, true);
}
