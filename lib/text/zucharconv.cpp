// The converter front end and the mapping of conversion codes to diagnostics.
#include "zucharconv.h"

#include <unicode/utf16.h>

#include <cstring>

#include "zucodepage.h"
#include "zuerror.h"
#include "zuleadbyte.h"
#include "zumemory.h"

// Converts text between code pages, UTF-8 and UTF-16 through ICU converters that one object opens
// on demand and keeps in caches. initialize has to create those caches before the first lookup by
// number or name. A conversion fetches its converters with getHandle, which tries the last one
// used, then the cache, then opens a new one, and hands them to the free function of the same
// name. The resulting code becomes a diagnostic and a 0 or 1 in checkUxreturn, by way of
// finishReading where the substitution record shared by the converters must be taken into account.
int checkUxreturn(int code) {
  switch (code) {
    case ZU_CONV_OK:
      return 0;
    // Truncation and substitution are posted but return 0: the target holds usable text, so a
    // caller that tests only the result carries on. The diagnostic is the sole sign of the loss.
    case ZU_CONV_TRUNCATED:
      zuPostConversionDiagnostic(ZU_ERR_CONV_TRUNCATED);
      return 0;
    case ZU_CONV_ILLEGAL:
      zuPostConversionDiagnostic(ZU_ERR_CONV_SUBSTITUTED);
      return 0;
    case ZU_CONV_BAD_TABLE:
      zuPostConversionDiagnostic(ZU_ERR_CONV_BAD_TABLE);
      return 1;
    case ZU_CONV_NO_DATA:
      zuPostConversionDiagnostic(ZU_ERR_CONV_NO_DATA);
      return 1;
    // ZU_CONV_BAD_ARG has no case of its own, so a null pointer or a cache not yet created is
    // reported here as a general failure.
    default:
      zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
      return 1;
  }
}

namespace {

// Private EBCDIC-based code pages: bytes below 0x80 are not ASCII there, so
// they must not meet the ASCII shortcut of the UTF-8 conversion.
bool isEbcdicPrivate(int32_t codePage) {
  // The numbers do not form one range: 2000005044, for example, is not among them, so a test by
  // first and last number would change the answer.
  switch (codePage) {
    case 2000005039:
    case 2000005040:
    case 2000005041:
    case 2000005042:
    case 2000005043:
    case 2000005045:
    case 2000005046:
    case 2000005049:
    case 2000005053:
    case 2000005056:
      return true;
    default:
      return false;
  }
}

// i counts units, not bytes: unit 3 is read from bytes 6 and 7, in the machine's own byte order.
inline uint16_t unitAt(const unsigned char* source, ZUSIZE_T i) {
  uint16_t u;
  memcpy(&u, source + 2 * static_cast<size_t>(i), sizeof u);  // the source may sit at an odd address
  return u;
}

// Units before the zero unit, read wherever the text sits.
ZUSIZE_T unitsToZero(const unsigned char* source) {
  // Nothing limits this search, so the text must contain a zero unit. That unit is not counted.
  ZUSIZE_T i = 0;
  while (unitAt(source, i)) i++;
  return i;
}

// UTF-16 units (count -1: up to the zero unit) whose UTF-8 form fits in size
// bytes, whole characters only, as u_strToUTF8 writes them.
ZUSIZE_T unitsThatFit(const unsigned char* source, ZUSSIZE_T count, ZUSIZE_T size) {
  // With the units 0x0041 0x20AC and size 3, the first takes 1 byte, the second needs 3 with 2
  // left, and the result is 1.
  ZUSIZE_T i = 0, bytes = 0;
  for (;;) {
    if (count >= 0 && i >= static_cast<ZUSIZE_T>(count)) break;
    uint16_t u = unitAt(source, i);
    if (count < 0 && u == 0) break;
    ZUSIZE_T units = 1, need;
    if (u < 0x80) {
      need = 1;
    } else if (u < 0x800) {
      need = 2;
    } else if (U16_IS_LEAD(u) && (count < 0 || i + 1 < static_cast<ZUSIZE_T>(count)) &&
               U16_IS_TRAIL(unitAt(source, i + 1))) {
      // A pair is counted as a whole or not at all, so the result never falls between its two
      // units. For zero-terminated text, looking one unit ahead stays within the text, since the
      // lead unit is not the zero unit.
      need = 4;
      units = 2;
    } else {
      // An unpaired surrogate ends up here too and is counted as 3 bytes.
      need = 3;
    }
    // bytes never exceeds size, so the subtraction cannot drop below zero, whereas bytes + need
    // could overflow for a very large size.
    if (need > size - bytes) break;
    bytes += need;
    i += units;
  }
  return i;
}

}  // namespace

// The last-used pointers and utf8Converter only repeat handles that belong to the caches, so they
// are not released separately.
CharacterConverter::~CharacterConverter() {
  delete codePageCache;
  delete leadByteCache;
  delete nameCache;
}

// Caches that already exist are kept, so a call after a failed one creates only what is still
// absent. Whatever was created before a failure stays with the object until the destructor.
int CharacterConverter::initialize(ZUSIZE_T capacity) {
  // ZuObject's operator new posts the memory error itself.
  if (!codePageCache && !(codePageCache = new ZuIntHandleCache)) return 1;
  if (!leadByteCache && !(leadByteCache = new ZuPCU8Cache)) return 1;
  if (!nameCache && !(nameCache = new ZuStrHandleCache)) return 1;
  if (codePageCache->initialize(capacity)) return 1;
  return nameCache->initialize(capacity);
}

// The flag is stored for prepareConverter, which applies it to converters opened later, and passed
// on to the handle caches if they exist. Before initialize, the call therefore only stores it.
void CharacterConverter::setEnableFallbackMapping(int32_t flag) {
  enableFallback = flag;
  UBool on = flag ? 1 : 0;
  if (codePageCache) codePageCache->setEnableFallbackMapping(on);
  if (nameCache) nameCache->setEnableFallbackMapping(on);
}

// On failure the converter has already been closed here, so callers must not close it again.
int CharacterConverter::prepareConverter(UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps the address of substitution inside the converter, so this object must stay at its
  // address as long as its converters are in use. The callback runs only in the direction from
  // Unicode to the code page.
  ucnv_setFromUCallBack(converter, handleCharacterSubstitution, &substitution, &substitution.previousCallback,
                        &substitution.previousContext, &status);
  if (U_FAILURE(status)) {
    if (ZuError* e = addError(4)) e->appendText(reinterpret_cast<const unsigned char*>(" Unable to set callback"));
    ucnv_close(converter);
    return 1;
  }
  if (enableFallback) ucnv_setFallback(converter, 1);
  return 0;
}

int CharacterConverter::getHandle(int32_t codePage, UConverter** converter) {
  // lastConverter is tested too, because the number alone could match before any converter has
  // been found.
  if (codePage == lastCodePage && lastConverter) {
    *converter = lastConverter;
    return 0;
  }
  if (!codePageCache) return checkUxreturn(ZU_CONV_BAD_ARG);  // not initialised
  UConverter* c = codePageCache->getHandleForKey(codePage);
  if (!c) {
    // Missing data posts 2739 with the number; other failures through checkICUreturn.
    c = zuOpenCodePageConverter(codePage, 0, nullptr);
    if (!c) return 1;
    // Only the return is needed, as prepareConverter has closed c. When addAssoc fails below, c is
    // still open and has to be closed here.
    if (prepareConverter(c)) return 1;
    if (codePageCache->addAssoc(codePage, c)) {
      ucnv_close(c);
      return 1;
    }
  }
  // Reached only on success, so a failed lookup leaves the previous pair in place.
  lastCodePage = codePage;
  lastConverter = c;
  *converter = c;
  return 0;
}

int CharacterConverter::getHandle(const char* name, ZUSIZE_T length, UConverter** converter) {
  if (!name) return checkUxreturn(ZU_CONV_BAD_ARG);
  // Names are compared byte by byte: "UTF8" and "utf8" count as different keys, even if ICU opens
  // the same converter for both.
  if (lastName && length == lastNameLength && memcmp(lastName, name, length) == 0) {
    *converter = lastNameConverter;
    return 0;
  }
  if (!nameCache) return checkUxreturn(ZU_CONV_BAD_ARG);
  const char* key = name;
  UConverter* c = nameCache->getHandleForKey(&key, length);
  if (!c) {
    // The name need not be terminated: open with the copy the cache will keep.
    char* copy = static_cast<char*>(ramMalloc(static_cast<size_t>(length) + 1));
    if (!copy) {
      ramAddMemoryError();
      return 1;
    }
    memcpy(copy, name, length);
    copy[length] = 0;
    UErrorCode status = U_ZERO_ERROR;
    c = ucnv_open(copy, &status);
    // ICU warnings are not failures, so a converter opened with one is used.
    if (U_FAILURE(status)) {
      // ICU reports this status when it has no converter data for the name. The name is added to
      // the diagnostic, which must happen before copy is freed.
      if (status == U_FILE_ACCESS_ERROR) {
        if (ZuError* e = zuPostConversionDiagnostic(ZU_ERR_CONV_NO_DATA))
          e->appendText(reinterpret_cast<const unsigned char*>(copy));
      } else {
        checkICUreturn(status);
      }
      ramFree(copy);
      return 1;
    }
    if (prepareConverter(c)) {
      ramFree(copy);
      return 1;
    }
    // On success the cache takes over both the copy and the converter. On failure both are still
    // owned here and are released.
    if (nameCache->addAssoc(copy, length, c)) {
      ramFree(copy);
      ucnv_close(c);
      return 1;
    }
    // lastName outlives this call, so it must not point at the caller's buffer. For a new entry it
    // points at the copy the cache keeps.
    key = copy;
  }
  lastName = key;
  lastNameLength = length;
  lastNameConverter = c;
  *converter = c;
  return 0;
}

// The lookup by name uses its own last-used slot, so fetching the UTF-8 converter leaves the last
// code page untouched, and repeated conversions from one code page keep hitting it.
int CharacterConverter::getUTF8(UConverter** converter) {
  if (!utf8Converter && getHandle("UTF8", 4, &utf8Converter)) return 1;
  *converter = utf8Converter;
  return 0;
}

int CharacterConverter::finishReading(ZuConvertReturn result) {
  if (substitution.seen) {
    // Cleared before the result is examined, so a substitution is not reported again by the next
    // conversion, even when this one failed.
    substitution.seen = 0;
    switch (result) {
      case ZU_CONV_OK:
      case ZU_CONV_ILLEGAL:
        return checkUxreturn(ZU_CONV_ILLEGAL);
      case ZU_CONV_TRUNCATED:
        // Both happened: the caller must learn of the cut as well.
        checkUxreturn(ZU_CONV_TRUNCATED);
        return checkUxreturn(ZU_CONV_ILLEGAL);
      default:
        break;  // a failure outweighs the substitution
    }
  }
  return checkUxreturn(result);
}

// 0 means the converter could not be obtained; the diagnostic has been posted by then.
int32_t CharacterConverter::uxMaxCharSize(int32_t codePage) {
  UConverter* c;
  return getHandle(codePage, &c) ? 0 : ucnv_getMaxCharSize(c);
}

int32_t CharacterConverter::uxMinCharSize(int32_t codePage) {
  UConverter* c;
  return getHandle(codePage, &c) ? 0 : ucnv_getMinCharSize(c);
}

// ---- conversions -------------------------------------------------------------

int CharacterConverter::uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                     ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage) {
  // The source is already in the target's encoding, so the bytes are copied without a converter,
  // and this branch works even before initialize.
  if (codePage == 106) {
    if (!target || !source) {
      if (written) *written = 0;
      if (consumed) *consumed = 0;
      return checkUxreturn(ZU_CONV_BAD_ARG);
    }
    ZUSIZE_T len = length;
    if (length == ZU_CC_NTS) {
      // Only whether the text outruns the target matters: look no further.
      size_t limit = size < UINT32_MAX ? static_cast<size_t>(size) + 1 : UINT32_MAX;
      // With size 8 and a text of 50 bytes the search stops at 9, which is enough to show that the
      // text is too long.
      len = static_cast<ZUSIZE_T>(strnlen(reinterpret_cast<const char*>(source), limit));
    }
    ZUSIZE_T n = len > size ? size : len;
    memmove(target, source, n);
    // A terminator is written only if there is room. A text of exactly size bytes gets none, and
    // that does not count as truncation.
    if (len < size) target[n] = 0;
    if (written) *written = n;
    if (consumed) *consumed = n;
    if (len > size) checkUxreturn(ZU_CONV_TRUNCATED);
    return 0;
  }
  if (codePage == 1014) {
    // length is in bytes: 7 bytes give 3 units, and the odd last byte is ignored.
    ZUSSIZE_T units = length == ZU_CC_NTS ? -1 : static_cast<ZUSSIZE_T>(length / 2);
    // No swap: the source is only read.
    unsigned short* units16 = reinterpret_cast<unsigned short*>(const_cast<unsigned char*>(source));
    ZUSIZE_T n = 0;
    ZuConvertReturn r = ::uxUTF16ToUTF8(target, size, units16, units, &n, 0);
    if (written) *written = n;
    // The UTF-8 conversion reports only what it wrote, so the bytes read are worked out
    // afterwards. After truncation the units that fit are counted again: 0x0041 0x20AC with size 3
    // gives 1 unit, so 2 bytes consumed. A terminating zero unit is not included.
    if (consumed) {
      if (r == ZU_CONV_OK)
        *consumed = units >= 0 ? static_cast<ZUSIZE_T>(units) * 2 : unitsToZero(source) * 2;
      else if (r == ZU_CONV_TRUNCATED)
        *consumed = unitsThatFit(source, units, size) * 2;
      else
        *consumed = 0;
    }
    return checkUxreturn(r);
  }
  if (isEbcdicPrivate(codePage)) return uxCpgToCpg(target, size, source, length, written, consumed, codePage, 106);
  UConverter* ansi;
  UConverter* utf8;
  if (getHandle(codePage, &ansi) || getUTF8(&utf8)) return 1;
  return checkUxreturn(::uxAnsiToUTF8(target, size, source, length, written, consumed, ansi, utf8));
}

int CharacterConverter::uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                     ZUSIZE_T* written, int32_t codePage) {
  UConverter* ansi;
  UConverter* utf8;
  if (getHandle(codePage, &ansi) || getUTF8(&utf8)) return 1;
  return checkUxreturn(::uxAnsiToUTF8(target, size, source, length, written, ansi, utf8));
}

// When the two code pages differ, repeating the same conversion misses the last-used slot on both
// lookups, and the converters come from the cache.
int CharacterConverter::uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                   ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t fromCodePage, int32_t toCodePage) {
  UConverter* from;
  UConverter* to;
  // Two lookups by number: the second replaces the first as "last".
  if (getHandle(fromCodePage, &from) || getHandle(toCodePage, &to)) return 1;
  return finishReading(::uxCpgToCpg(target, size, source, length, written, consumed, from, to));
}

int CharacterConverter::uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                   ZUSIZE_T* written, ZUSIZE_T* consumed, const char* fromName, const char* toName) {
  // Checked before strlen, which must not be given a null pointer. Both names have to be
  // NUL-terminated here, unlike those passed to getHandle.
  if (!fromName || !toName) return checkUxreturn(ZU_CONV_BAD_ARG);
  UConverter* from;
  UConverter* to;
  if (getHandle(fromName, static_cast<ZUSIZE_T>(strlen(fromName)), &from) ||
      getHandle(toName, static_cast<ZUSIZE_T>(strlen(toName)), &to))
    return 1;
  return finishReading(::uxCpgToCpg(target, size, source, length, written, consumed, from, to));
}

int CharacterConverter::uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                   ZUSIZE_T* written, int32_t fromCodePage, int32_t toCodePage) {
  UConverter* from;
  UConverter* to;
  if (getHandle(fromCodePage, &from) || getHandle(toCodePage, &to)) return 1;
  return finishReading(::uxCpgToCpg(target, size, source, length, written, from, to));
}

int CharacterConverter::uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                     ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage) {
  UConverter* ansi;
  UConverter* utf8;
  if (getHandle(codePage, &ansi) || getUTF8(&utf8)) return 1;
  // The code page may lack a character of the source, so the substitution record has to be
  // checked. The code page converter is passed first, although the data flows from UTF-8 to it.
  return finishReading(::uxUTF8ToAnsi(target, size, source, length, written, consumed, ansi, utf8));
}

int CharacterConverter::uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                                     ZUSIZE_T* written, int32_t codePage) {
  UConverter* ansi;
  UConverter* utf8;
  if (getHandle(codePage, &ansi) || getUTF8(&utf8)) return 1;
  return finishReading(::uxUTF8ToAnsi(target, size, source, length, written, ansi, utf8));
}

int CharacterConverter::uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSIZE_T count,
                                     ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage, int swap) {
  UConverter* ansi;
  if (getHandle(codePage, &ansi)) return 1;
  return finishReading(::uxUCS2ToAnsi(target, size, source, count, written, consumed, ansi, swap));
}

int CharacterConverter::uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                                     ZUSIZE_T* written, int32_t codePage, int swap) {
  UConverter* ansi;
  if (getHandle(codePage, &ansi)) return 1;
  return finishReading(::uxUCS2ToAnsi(target, size, source, count, written, ansi, swap));
}

int CharacterConverter::uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source,
                                     ZUSIZE_T length, ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage,
                                     int swap) {
  UConverter* ansi;
  if (getHandle(codePage, &ansi)) return 1;
  // Text is only read into Unicode here, a direction in which the substitution callback does not
  // run, so checkUxreturn is enough.
  return checkUxreturn(::uxAnsiToUCS2(target, size, source, length, written, consumed, ansi, swap));
}

int CharacterConverter::uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source,
                                     ZUSSIZE_T length, ZUSIZE_T* written, int32_t codePage, int swap) {
  UConverter* ansi;
  if (getHandle(codePage, &ansi)) return 1;
  return checkUxreturn(::uxAnsiToUCS2(target, size, source, length, written, ansi, swap));
}

// ---- lead bytes --------------------------------------------------------------

int CharacterConverter::getPossibleLeadByteMap(int32_t codePage, const unsigned char** map) {
  if (codePage == lastLeadByteCodePage && lastLeadByteMap) {
    *map = lastLeadByteMap;
    return 0;
  }
  if (!leadByteCache) return checkUxreturn(ZU_CONV_BAD_ARG);
  const unsigned char* found = leadByteCache->getHandleForKey(codePage);
  if (!found) {
    UConverter* c;
    // This also makes codePage the last-used code page for later conversions.
    if (int r = getHandle(codePage, &c)) return r;
    unsigned char* fresh = nullptr;
    if (generateLeadByteMap(c, &fresh)) return 1;
    // The cache owns the map once it has been added; until then it must be freed here.
    if (leadByteCache->addAssoc(codePage, fresh)) {
      ramFree(fresh);
      return 1;
    }
    found = fresh;
  }
  lastLeadByteCodePage = codePage;
  lastLeadByteMap = found;
  *map = found;
  return 0;
}

// flag receives the map's entry as it stands and is left unwritten on failure. Any byte value may
// be used as index, so a map needs 256 entries.
int CharacterConverter::isPossibleLeadByte(int32_t codePage, unsigned char byte, int* flag) {
  const unsigned char* map;
  if (int r = getPossibleLeadByteMap(codePage, &map)) return r;
  *flag = map[byte];
  return 0;
}
