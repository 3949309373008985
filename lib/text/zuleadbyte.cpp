// Lead-byte maps by probing the code page's converter, and the counts built on them.
#include "zuleadbyte.h"

#include <unicode/ucnv_err.h>

#include "zumemory.h"

namespace {

// Bytes that end on a whole character, by the map alone. Any byte that is no
// possible lead ends a character (alone or as a second byte), so only the run
// of possible leads at the end decides: they pair up from the run's start,
// and an odd run leaves its last byte open. Looking at the last byte alone
// would cut a character whose second byte is also in the lead range.
ZUSIZE_T wholeByMap(const unsigned char* map, const unsigned char* bytes, ZUSIZE_T length) {
  ZUSIZE_T run = 0;
  while (run < length && map[bytes[length - 1 - run]]) run++;
  return (run & 1) ? length - 1 : length;
}

// Sets the stop callback aside for a probe and puts the converter's own back.
class StopOnError {
 public:
  explicit StopOnError(UConverter* c) : cnv_(c) {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, &oldCallback_, &oldContext_, &e);
    ucnv_resetToUnicode(cnv_);
  }
  ~StopOnError() {
    UErrorCode e = U_ZERO_ERROR;
    ucnv_resetToUnicode(cnv_);
    ucnv_setToUCallBack(cnv_, oldCallback_, oldContext_, nullptr, nullptr, &e);
  }
  StopOnError(const StopOnError&) = delete;
  StopOnError& operator=(const StopOnError&) = delete;

 private:
  UConverter* cnv_;
  UConverterToUCallback oldCallback_ = nullptr;
  const void* oldContext_ = nullptr;
};

}  // namespace

int generateLeadByteMap(UConverter* converter, unsigned char** map) {
  auto* m = static_cast<unsigned char*>(ramMalloc(256));
  if (!m) {
    ramAddMemoryError();
    return 1;
  }
  // The library's converters substitute on the to-Unicode side, which would
  // hide every incomplete character: probe with errors that stop.
  StopOnError stop(converter);
  for (int b = 0; b < 256; b++) {
    char byte = static_cast<char>(b);
    const char* s = &byte;
    UChar out[2];
    UChar* t = out;
    UErrorCode e = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &t, out + 2, &s, &byte + 1, nullptr, true, &e);
    m[b] = e > U_ZERO_ERROR ? 1 : 0;
    // A failed byte stays pending on the to-Unicode side: drop it before the next probe.
    ucnv_resetToUnicode(converter);
  }
  *map = m;
  return 0;
}

int getPossibleLeadByteMap(ZuPCU8Cache* maps, ZuICUHandleCache* converters, int32_t codePage,
                           const unsigned char** map) {
  if (!maps || !map) return 1;
  if (const unsigned char* cached = maps->getHandleForKey(codePage)) {
    *map = cached;
    return 0;
  }
  if (!converters) return 1;
  ICUSubstitutionErrorInfo* record = nullptr;
  UConverter* cnv = converters->getHandleForKey(codePage, &record);
  if (!cnv) return 1;
  unsigned char* fresh = nullptr;
  int failed = generateLeadByteMap(cnv, &fresh);
  converters->addAssoc(codePage, cnv, record);
  if (failed) return 1;
  if (maps->addAssoc(codePage, fresh)) {
    ramFree(fresh);
    return 1;
  }
  *map = fresh;
  return 0;
}

int isPossibleLeadByte(const ZuPCU8Cache* maps, int32_t codePage, unsigned char byte, int* result) {
  const unsigned char* map = maps ? maps->getHandleForKey(codePage) : nullptr;
  if (!map) return 1;
  *result = map[byte];
  return 0;
}

int getCountOfChars(const ZuPCU8Cache* maps, int32_t codePage, const unsigned char* bytes, ZUSIZE_T length,
                    ZUSIZE_T* count) {
  ZUSIZE_T whole;
  return getCounts(maps, codePage, bytes, length, &whole, count);
}

int getCountOfBytes(const ZuPCU8Cache* maps, int32_t codePage, const unsigned char* bytes, ZUSIZE_T length,
                    ZUSIZE_T* count) {
  const unsigned char* map = maps ? maps->getHandleForKey(codePage) : nullptr;
  if (!map) return 1;
  *count = length ? wholeByMap(map, bytes, length) : 0;
  return 0;
}

int getCountOfBytes(const ZuPCU8Cache* maps, UConverter* converter, int32_t codePage, const unsigned char* bytes,
                    ZUSIZE_T length, ZUSIZE_T* count) {
  if (!length) {
    *count = 0;
    return 0;
  }
  int8_t m = converter ? ucnv_getMaxCharSize(converter) : 2;
  if (m == 1) {
    *count = length;
    return 0;
  }
  const unsigned char* map = maps ? maps->getHandleForKey(codePage) : nullptr;
  if (!map) return 1;
  if (m == 2 || !converter) {
    *count = wholeByMap(map, bytes, length);
    return 0;
  }
  // Three bytes or more: a map cannot tell second and third bytes from
  // leads (UTF-8, EUC), so let the converter decode the bytes without flush
  // and count what it holds back as an incomplete character.
  ucnv_resetToUnicode(converter);
  const char* s = reinterpret_cast<const char*>(bytes);
  const char* end = s + length;
  UErrorCode e = U_ZERO_ERROR;
  do {
    UChar scratch[256];
    UChar* t = scratch;
    e = U_ZERO_ERROR;
    ucnv_toUnicode(converter, &t, scratch + 256, &s, end, nullptr, false, &e);
  } while (e == U_BUFFER_OVERFLOW_ERROR);
  UErrorCode pe = U_ZERO_ERROR;
  int32_t pending = U_SUCCESS(e) ? ucnv_toUCountPending(converter, &pe) : 0;
  ucnv_resetToUnicode(converter);
  if (U_FAILURE(pe) || pending < 0 || static_cast<ZUSIZE_T>(pending) > length) pending = 0;
  *count = length - static_cast<ZUSIZE_T>(pending);
  return 0;
}

int getCounts(const ZuPCU8Cache* maps, int32_t codePage, const unsigned char* bytes, ZUSIZE_T length,
              ZUSIZE_T* byteCount, ZUSIZE_T* charCount) {
  const unsigned char* map = maps ? maps->getHandleForKey(codePage) : nullptr;
  if (!map) return 1;
  ZUSIZE_T i = 0, chars = 0, whole = 0;
  while (i < length) {
    ZUSIZE_T n = map[bytes[i]] ? 2 : 1;
    chars++;
    if (length - i < n) break;  // a cut last character counts, its byte is left out
    i += n;
    whole = i;
  }
  *byteCount = whole;
  *charCount = chars;
  return 0;
}

ZUSIZE_T getCountOfUTF8Bytes(const unsigned char* bytes, ZUSIZE_T length) {
  if (!length) return 0;
  // Step back over at most three continuation bytes to the last first byte.
  ZUSIZE_T i = length - 1;
  ZUSIZE_T steps = 0;
  while ((bytes[i] & 0xC0) == 0x80) {
    if (steps == 3 || i == 0) return length;
    i--;
    steps++;
  }
  unsigned char b = bytes[i];
  ZUSIZE_T need = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return length - i < need ? i : length;
}
