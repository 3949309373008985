// Converter handle caches, the substitution callback and ICU status mapping.
#include "zuconvcache.h"

#include <cstdio>
#include <cstring>

#include "zucodepage.h"
#include "zuerror.h"
#include "zumemory.h"

// ---- Status mapping --------------------------------------------------------

ZuError* zuPostConversionDiagnostic(uint16_t number) {
  // SQLSTATE ids are message numbers whose catalogue text is the SQLSTATE.
  bool warning = number == ZU_ERR_CONV_TRUNCATED || number == ZU_ERR_CONV_SUBSTITUTED;
  // Truncation also counts as a warning, so its number is tested before the warning flag; the
  // other way round it would get 01000 instead of 01004.
  const char* state = number == ZU_ERR_CONV_TRUNCATED ? "01004" : warning ? "01000" : "HY000";
  uint16_t stateId = number == ZU_ERR_CONV_TRUNCATED ? 4 : warning ? 2 : 60;
  return zuSetState(warning ? addWarning(number) : addError(number), state, stateId);
}

namespace {
// Posts the missing-data error with the code page as its text. The longest value, -2147483648,
// needs 12 bytes with its terminator, so 16 are enough.
void postNoData(int32_t codePage) {
  ZuError* e = zuPostConversionDiagnostic(ZU_ERR_CONV_NO_DATA);
  if (e) {
    unsigned char digits[16];
    snprintf(reinterpret_cast<char*>(digits), sizeof digits, "%d", static_cast<int>(codePage));
    e->appendText(digits);
  }
}
}  // namespace

// The result tells the caller whether to give up (1) or go on (0), not whether something was
// posted: truncation and substitution post a warning and still return 0.
int checkICUreturn(UErrorCode status) {
  switch (status) {
    case U_ZERO_ERROR:
      return 0;
    case U_FILE_ACCESS_ERROR:
      zuPostConversionDiagnostic(ZU_ERR_CONV_NO_DATA);
      return 1;
    case U_ILLEGAL_CHAR_FOUND:
      zuPostConversionDiagnostic(ZU_ERR_CONV_SUBSTITUTED);
      return 0;
    case U_INVALID_TABLE_FORMAT:
    case U_INVALID_TABLE_FILE:
      zuPostConversionDiagnostic(ZU_ERR_CONV_BAD_TABLE);
      return 1;
    case U_BUFFER_OVERFLOW_ERROR:
      zuPostConversionDiagnostic(ZU_ERR_CONV_TRUNCATED);
      return 0;
    default:
      zuPostConversionDiagnostic(ZU_ERR_CONV_FAILED);
      return 1;
  }
}

// ---- Substitution callback -------------------------------------------------

void handleCharacterSubstitution(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                                 int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                                 UErrorCode* status) {
  // ICU hands the context back as const, but the record is written to here: seen is how the
  // callback reports to whoever runs the conversion.
  ICUSubstitutionErrorInfo* info = static_cast<ICUSubstitutionErrorInfo*>(const_cast<void*>(context));
  if (!info) {
    UCNV_FROM_U_CALLBACK_SUBSTITUTE(nullptr, args, codeUnits, length, codePoint, reason, status);
    return;
  }
  // Only a character that cannot be written counts; reset, close and clone
  // calls substitute nothing.
  if (reason == UCNV_UNASSIGNED || reason == UCNV_ILLEGAL || reason == UCNV_IRREGULAR) {
    // ICU enters with a failure already in *status, and a callback has to clear it for the
    // conversion to go on. Returning without touching it makes the conversion end with that
    // failure.
    if (info->mode == 1) return;  // leave ICU's error: the conversion stops
    if (info->mode != 0) info->seen = 1;
  }
  // Modes other than 1 get here for every reason. The callback that was installed before does the
  // actual substitution and also sees the reset, close and clone calls.
  if (info->previousCallback)
    info->previousCallback(info->previousContext, args, codeUnits, length, codePoint, reason, status);
}

// ---- Opening and closing ---------------------------------------------------

namespace {
// ucnv_open for a code page; quiet posts nothing.
UConverter* openConverter(int32_t codePage, bool quiet) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(ucnvIANAidToICUname(codePage), &status);
  if (U_SUCCESS(status)) return converter;
  if (!quiet) {
    // Missing data is posted here rather than through checkICUreturn, which knows only the status
    // and could not append the code page.
    if (status == U_FILE_ACCESS_ERROR)
      postNoData(codePage);
    else
      checkICUreturn(status);
  }
  return nullptr;
}

// A new record of the mode installed on the converter; on failure the
// converter is closed and null returned, the reason posted.
ICUSubstitutionErrorInfo* attachRecord(UConverter*& converter, int32_t mode) {
  // The converter is passed by reference because failure sets the caller's pointer to null.
  // Callers therefore test the converter, not the record, to learn whether this worked.
  auto* record = static_cast<ICUSubstitutionErrorInfo*>(ramMalloc(sizeof(ICUSubstitutionErrorInfo)));
  if (!record) {
    ramAddMemoryError();
    ucnv_close(converter);
    converter = nullptr;
    return nullptr;
  }
  record->mode = mode;
  record->seen = 0;
  record->previousCallback = nullptr;
  record->previousContext = nullptr;
  if (zuSetSubstitutionCallback(converter, record)) {
    ramFree(record);
    ucnv_close(converter);
    converter = nullptr;
    return nullptr;
  }
  return record;
}
}  // namespace

// ICU writes the callback and context it replaces straight into the record, which is what
// handleCharacterSubstitution chains to. Install a record only once per converter: a second time
// would store this callback as its own predecessor, and it would call itself without end.
int zuSetSubstitutionCallback(UConverter* converter, ICUSubstitutionErrorInfo* record) {
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, handleCharacterSubstitution, record, &record->previousCallback,
                        &record->previousContext, &status);
  if (U_FAILURE(status)) {
    checkICUreturn(status);
    return 1;
  }
  return 0;
}

UConverter* zuOpenCodePageConverter(int32_t codePage, int32_t mode, ICUSubstitutionErrorInfo** record) {
  if (record) *record = nullptr;
  UConverter* converter = openConverter(codePage, false);
  // Without a place to hand out the record nobody could free it, so a null record argument gives a
  // plain converter whatever the mode.
  if (!converter || mode == 0 || !record) return converter;
  *record = attachRecord(converter, mode);
  return converter;
}

// The converter goes first: ucnv_close calls the installed callback with a close reason, and that
// callback still reads the record.
void zuCloseConverter(UConverter* converter, ICUSubstitutionErrorInfo* record) {
  if (converter) ucnv_close(converter);
  ramFree(record);
}

// ---- ZuICUHandleCache ------------------------------------------------------

namespace {
inline bool isUTF16CodePage(int32_t codePage) { return codePage >= 1013 && codePage <= 1015; }
}  // namespace

// Overwrites everything, including pointers to idle converters, and sets mode back to 0. On a
// cache already in use, clearCache has to come first or those converters leak. The capacity is
// stored as given; the limit of 8 is applied where entries are added.
void ZuICUHandleCache::initialize(uint32_t entriesAllowed) {
  *this = ZuICUHandleCache{};
  capacity = entriesAllowed;
}

void ZuICUHandleCache::setMode(int32_t newMode) {
  // Idle converters carry the old mode (or no record at all).
  if (newMode != mode) clearCache();
  mode = newMode;
}

// Three ways lead to a converter: an idle one of a known code page, a fresh one for a known code
// page with none idle, or a fresh one for a new code page, which gets an entry if there is room.
UConverter* ZuICUHandleCache::getHandleForKey(int32_t codePage, ICUSubstitutionErrorInfo** record) {
  ICUSubstitutionErrorInfo* unused = nullptr;
  if (!record) record = &unused;
  *record = nullptr;
  uint32_t i = 0;
  while (i < count && entries[i].codePage != codePage) i++;
  bool prepared = false;
  if (i < count) {
    Entry& e = entries[i];
    if (e.idleCount) {
      // The idle list is a stack: with idleCount 2, slot 1 is taken and the count drops to 1.
      // Converter and record leave the same slot together, and clearing it leaves no second
      // reference to what the taker now owns.
      uint32_t slot = --e.idleCount;
      UConverter* converter = e.idle[slot];
      ICUSubstitutionErrorInfo* r = records[i][slot];
      e.idle[slot] = nullptr;
      records[i][slot] = nullptr;
      if (r) r->seen = 0;
      *record = r;
      return converter;
    }
  } else if (count < (capacity < MaxEntries ? capacity : MaxEntries)) {
    Entry& e = entries[count];
    e.codePage = codePage;
    e.name = ucnvIANAidToICUname(codePage);
    e.idleCount = 0;
    // The entry is filled but not yet counted. If opening fails below, count is unchanged and the
    // next new code page reuses the slot.
    prepared = true;
  }
  UConverter* converter = openConverter(codePage, false);
  if (!converter) return nullptr;
  if (prepared) {
    // The sizes are read while the converter is surely open, since attachRecord may close it. From
    // here on the entry stays, even when no record can be attached, and getCharSizes can answer
    // from it.
    entries[count].maxCharSize = ucnv_getMaxCharSize(converter);
    entries[count].minCharSize = ucnv_getMinCharSize(converter);
    count++;
  }
  if (mode != 0) {
    *record = attachRecord(converter, mode);
    if (!converter) return nullptr;
  }
  return converter;
}

int ZuICUHandleCache::addAssoc(int32_t codePage, UConverter* converter, ICUSubstitutionErrorInfo* record) {
  if (converter) {
    for (uint32_t i = 0; i < count; i++) {
      if (entries[i].codePage != codePage) continue;
      Entry& e = entries[i];
      // Slots 0 to 2 hold idle converters; a fourth one given back leaves the loop and is closed
      // below.
      if (e.idleCount >= MaxIdle) break;
      // The next taker starts from a clean state whatever this one left.
      ucnv_reset(converter);
      if (record) record->seen = 0;
      e.idle[e.idleCount] = converter;
      records[i][e.idleCount] = record;
      e.idleCount++;
      return 0;
    }
  }
  // Reached for a null converter, a code page without an entry or a full idle list. The caller has
  // given up both pointers in every case and must not use them again.
  zuCloseConverter(converter, record);
  return 0;
}

void ZuICUHandleCache::getCharSizes(int32_t codePage, int32_t* maximum, int32_t* minimum) {
  // These defaults are the answer when the code page has no entry and its converter does not open;
  // for UTF-16 only the minimum changes.
  int32_t mx = 2, mn = 1;
  if (isUTF16CodePage(codePage)) {
    mn = 2;
  } else {
    uint32_t i = 0;
    while (i < count && entries[i].codePage != codePage) i++;
    if (i < count) {
      mx = entries[i].maxCharSize;
      mn = entries[i].minCharSize;
    } else if (UConverter* converter = openConverter(codePage, true)) {
      mx = ucnv_getMaxCharSize(converter);
      mn = ucnv_getMinCharSize(converter);
      // The converter opened just to be measured is not wasted: with room for an entry it becomes
      // that entry's first idle converter, with a record if the mode asks for one.
      if (count < (capacity < MaxEntries ? capacity : MaxEntries)) {
        Entry& e = entries[count];
        e.codePage = codePage;
        e.name = ucnvIANAidToICUname(codePage);
        e.maxCharSize = mx;
        e.minCharSize = mn;
        e.idleCount = 0;
        ICUSubstitutionErrorInfo* r = mode != 0 ? attachRecord(converter, mode) : nullptr;
        // attachRecord sets the converter to null on failure. The entry is then not counted, but
        // the sizes already read are still returned.
        if (converter) {
          e.idle[0] = converter;
          records[count][0] = r;
          e.idleCount = 1;
          count++;
        }
      } else {
        ucnv_close(converter);
      }
    }
  }
  if (maximum) *maximum = mx;
  if (minimum) *minimum = mn;
}

// Reaches idle converters only. Those currently taken are not tracked here and remain with their
// takers until addAssoc.
void ZuICUHandleCache::clearCache() {
  for (uint32_t i = 0; i < count && i < MaxEntries; i++) {
    Entry& e = entries[i];
    for (uint32_t j = 0; j < e.idleCount && j < MaxIdle; j++) {
      zuCloseConverter(e.idle[j], records[i][j]);
      e.idle[j] = nullptr;
      records[i][j] = nullptr;
    }
    e.idleCount = 0;
  }
}

// ---- Growable caches -------------------------------------------------------

namespace {
const ZUSIZE_T kFirstCapacity = 16;

// A new array of capacity elements holding the first count of old; null
// when it cannot be allocated.
template <typename T>
T* copyInto(const T* old, ZUSIZE_T count, ZUSIZE_T capacity) {
  T* fresh = static_cast<T*>(ramMalloc(sizeof(T) * static_cast<size_t>(capacity)));
  // An empty cache has a null old array, which must not be passed to memcpy, so nothing is copied
  // when count is 0.
  if (fresh && count) memcpy(fresh, old, sizeof(T) * static_cast<size_t>(count));
  return fresh;
}

// Capacity after growing a full cache; 0 when it cannot grow.
inline ZUSIZE_T grownCapacity(ZUSIZE_T capacity) {
  // Capacities run 16, 32, 64 and so on. Above UINT32_MAX / 2 a doubling would pass the 32-bit
  // range, and 0 reports that instead.
  if (capacity == 0) return kFirstCapacity;
  return capacity > UINT32_MAX / 2 ? 0 : capacity * 2;
}

// Room for one more entry: a full cache grows to grownCapacity. 1 (memory
// error) when it cannot.
template <class Cache>
int roomForOne(Cache& cache) {
  // Works on any cache with count, capacity and initialize. With 16 of 16 entries used it asks for
  // 32; on failure the cache keeps its old arrays and entries.
  if (cache.count < cache.capacity) return 0;
  const ZUSIZE_T next = grownCapacity(cache.capacity);
  if (!next) {
    ramAddMemoryError();
    return 1;
  }
  return cache.initialize(next);
}

void freeAll(void* a, void* b, void* c = nullptr) {
  ramFree(a);
  ramFree(b);
  ramFree(c);
}
}  // namespace

// ZuIntHandleCache

ZuIntHandleCache::~ZuIntHandleCache() {
  for (ZUSIZE_T i = 0; i < count; i++) ucnv_close(converters[i]);
  freeAll(codePages, converters);
}

// Never shrinks. All new arrays are allocated before an old one is freed, so a failure leaves the
// cache as it was. The arrays are parallel: index i means the same entry in each, and they must
// always grow together.
int ZuIntHandleCache::initialize(ZUSIZE_T wanted) {
  if (wanted <= capacity) return 0;
  int32_t* cps = copyInto(codePages, count, wanted);
  UConverter** cvs = copyInto(converters, count, wanted);
  if (!cps || !cvs) {
    freeAll(cps, cvs);
    ramAddMemoryError();
    return 1;
  }
  freeAll(codePages, converters);
  codePages = cps;
  converters = cvs;
  capacity = wanted;
  return 0;
}

int ZuIntHandleCache::addAssoc(int32_t codePage, UConverter* converter) {
  if (roomForOne(*this)) return 1;
  codePages[count] = codePage;
  converters[count] = converter;
  count++;
  return 0;
}

// The converter returned still belongs to the cache, which closes it in its destructor, so the
// caller must not close it.
UConverter* ZuIntHandleCache::getHandleForKey(int32_t codePage) const {
  for (ZUSIZE_T i = 0; i < count; i++)
    if (codePages[i] == codePage) return converters[i];
  return nullptr;
}

// Applies to the converters held at this moment; one added later keeps the fallback setting it
// came with.
void ZuIntHandleCache::setEnableFallbackMapping(UBool flag) {
  for (ZUSIZE_T i = 0; i < count; i++) ucnv_setFallback(converters[i], flag);
}

// ZuStrHandleCache

ZuStrHandleCache::~ZuStrHandleCache() {
  for (ZUSIZE_T i = 0; i < count; i++) {
    ucnv_close(converters[i]);
    ramFree(names[i]);
  }
  freeAll(names, lengths, converters);
}

int ZuStrHandleCache::initialize(ZUSIZE_T wanted) {
  if (wanted <= capacity) return 0;
  char** nms = copyInto(names, count, wanted);
  ZUSIZE_T* lens = copyInto(lengths, count, wanted);
  UConverter** cvs = copyInto(converters, count, wanted);
  if (!nms || !lens || !cvs) {
    freeAll(nms, lens, cvs);
    ramAddMemoryError();
    return 1;
  }
  // Only the arrays of pointers are replaced. The name strings stay where they are, so a name
  // handed out by getHandleForKey survives growth.
  freeAll(names, lengths, converters);
  names = nms;
  lengths = lens;
  converters = cvs;
  capacity = wanted;
  return 0;
}

int ZuStrHandleCache::addAssoc(char* name, ZUSIZE_T length, UConverter* converter) {
  if (roomForOne(*this)) return 1;
  names[count] = name;
  lengths[count] = length;
  converters[count] = converter;
  count++;
  return 0;
}

UConverter* ZuStrHandleCache::getHandleForKey(const char** name, ZUSIZE_T length) const {
  if (!name || !*name) return nullptr;
  for (ZUSIZE_T i = 0; i < count; i++) {
    // Comparing the lengths first keeps memcmp within the stored name, and a mere prefix does not
    // match.
    if (lengths[i] == length && memcmp(names[i], *name, length) == 0) {
      *name = names[i];
      return converters[i];
    }
  }
  return nullptr;
}

void ZuStrHandleCache::setEnableFallbackMapping(UBool flag) {
  for (ZUSIZE_T i = 0; i < count; i++) ucnv_setFallback(converters[i], flag);
}

// ZuPCU8Cache

ZuPCU8Cache::~ZuPCU8Cache() {
  // The maps are freed one by one before the array that points to them; pointers from
  // getHandleForKey are invalid afterwards.
  for (ZUSIZE_T i = 0; i < count; i++) ramFree(maps[i]);
  freeAll(codePages, maps);
}

int ZuPCU8Cache::initialize(ZUSIZE_T wanted) {
  if (wanted <= capacity) return 0;
  int32_t* cps = copyInto(codePages, count, wanted);
  unsigned char** mps = copyInto(maps, count, wanted);
  if (!cps || !mps) {
    freeAll(cps, mps);
    ramAddMemoryError();
    return 1;
  }
  freeAll(codePages, maps);
  codePages = cps;
  maps = mps;
  capacity = wanted;
  return 0;
}

// Room is made before anything is stored, so when this returns 1 the map still belongs to the
// caller, who has to free it.
int ZuPCU8Cache::addAssoc(int32_t codePage, unsigned char* map) {
  if (roomForOne(*this)) return 1;
  codePages[count] = codePage;
  maps[count] = map;
  count++;
  return 0;
}

const unsigned char* ZuPCU8Cache::getHandleForKey(int32_t codePage) const {
  for (ZUSIZE_T i = 0; i < count; i++)
    if (codePages[i] == codePage) return maps[i];
  return nullptr;
}
