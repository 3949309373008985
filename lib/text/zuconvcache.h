// Converter handle caches, the from-Unicode substitution callback every
// converter of the library shares, and the mapping of ICU statuses to errors.
//
// Opening an ICU converter costs far more than a conversion, so converters
// are kept and reused:
//   ZuICUHandleCache  a pool of idle converters per code page, embedded in an
//                     owner (a connection); take one per conversion job with
//                     getHandleForKey and give it back with addAssoc.
//   ZuIntHandleCache  converters by code page, owned until the cache dies.
//   ZuStrHandleCache  converters by ICU converter name, likewise.
//   ZuPCU8Cache       256-byte lead-byte maps by code page.
// None of them locks: the owner serialises every use of one cache. A
// converter taken from the pool belongs to its taker until given back.
#pragma once
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>

#include <cstdint>

#include "zuobject.h"
#include "zutypes.h"

// Diagnostics of conversions.
const uint16_t ZU_ERR_CONV_TRUNCATED = 2735;    // warning, 01004
const uint16_t ZU_ERR_CONV_SUBSTITUTED = 2736;  // warning, 01000
const uint16_t ZU_ERR_CONV_FAILED = 2737;       // error, HY000
const uint16_t ZU_ERR_CONV_BAD_TABLE = 2738;    // error, HY000
const uint16_t ZU_ERR_CONV_NO_DATA = 2739;      // error, HY000; the code page or name is appended

class ZuError;
// Posts one of 2735-2739 with its SQLSTATE in state and stateId: 2735
// warning 01004 (id 4), 2736 warning 01000 (id 2), the others errors HY000
// (id 60). Returns the error (possibly the list's static dummy).
ZuError* zuPostConversionDiagnostic(uint16_t number);

// Context of handleCharacterSubstitution; travels with its converter.
struct ICUSubstitutionErrorInfo {
  // 0 substitute silently; 1 an unrepresentable character stops the
  // conversion with ICU's status; any other value substitute and set seen.
  int32_t mode;
  // Set by the callback under modes other than 0 and 1; the reader of a
  // conversion clears it and posts warning 2736.
  int32_t seen;
  UConverterFromUCallback previousCallback;  // ICU's substituting default
  const void* previousContext;
};

// ICU from-Unicode callback; context is an ICUSubstitutionErrorInfo.
void handleCharacterSubstitution(const void* context, UConverterFromUnicodeArgs* args, const UChar* codeUnits,
                                 int32_t length, UChar32 codePoint, UConverterCallbackReason reason,
                                 UErrorCode* status);

// Posts what an ICU status means: nothing for U_ZERO_ERROR (result 0);
// warning 2735 for U_BUFFER_OVERFLOW_ERROR and 2736 for U_ILLEGAL_CHAR_FOUND
// (result 0); error 2739 for U_FILE_ACCESS_ERROR, 2738 for a damaged table,
// 2737 for anything else, ICU warnings included (result 1). Hand it failing
// statuses only.
int checkICUreturn(UErrorCode status);

// Opens a converter for a code page (no row: ICU's default converter).
// Missing converter data posts 2739 with the code page appended, other ICU
// failures go through checkICUreturn. With mode != 0 a new record of that
// mode is installed as the converter's substitution context and handed out
// in *record (null with mode 0, or when record is null: no record then).
// Null on failure, everything released.
UConverter* zuOpenCodePageConverter(int32_t codePage, int32_t mode, ICUSubstitutionErrorInfo** record);
// Installs handleCharacterSubstitution with a record the caller owns; on
// failure posts through checkICUreturn and returns 1 (the converter is kept).
int zuSetSubstitutionCallback(UConverter* converter, ICUSubstitutionErrorInfo* record);
// Closes a converter and frees the heap record that came with it.
void zuCloseConverter(UConverter* converter, ICUSubstitutionErrorInfo* record);

// Per-owner pool of converters: at most 8 code pages, at most 3 idle
// converters each. A plain structure: the owner zeroes it or calls
// initialize(capacity) before first use and calls clearCache before it goes
// away.
//
//   ICUSubstitutionErrorInfo* rec;
//   UConverter* c = cache.getHandleForKey(codePage, &rec);  // null: posted
//   ... convert; if (rec && rec->seen) warn ...
//   cache.addAssoc(codePage, c, rec);                        // give it back
struct ZuICUHandleCache {
  enum : uint32_t { MaxEntries = 8, MaxIdle = 3 };
  struct Entry {
    int32_t codePage;
    const char* name;  // from ucnvIANAidToICUname, not owned
    int32_t maxCharSize;
    int32_t minCharSize;
    uint32_t idleCount;
    UConverter* idle[MaxIdle];
  };

  uint32_t count;     // entries in use
  uint32_t capacity;  // entries allowed (values above 8 count as 8)
  Entry entries[MaxEntries];
  ICUSubstitutionErrorInfo* records[MaxEntries][MaxIdle];  // records of the idle converters, slot for slot
  // Substitution mode of converters opened from now on; 0 opens them without
  // a record. Change it with setMode, which empties the pools first.
  int32_t mode;

  void initialize(uint32_t capacity);
  void setMode(int32_t mode);
  // A converter for the code page, the most recently given back first; a
  // code page beyond the capacity gets a converter of no entry (closed when
  // given back). *record (record must not be null) receives its record, null
  // with mode 0. Null after posting the reason.
  UConverter* getHandleForKey(int32_t codePage, ICUSubstitutionErrorInfo** record);
  // Gives a converter (in its initial state or not: it is reset) and its
  // record back; beyond 3 idle, or without an entry, it is closed. Returns 0.
  int addAssoc(int32_t codePage, UConverter* converter, ICUSubstitutionErrorInfo* record);
  // Byte sizes of one character; either pointer may be null. UTF-16 (1013,
  // 1014, 1015) is 2 and 2; a code page whose converter does not open reads
  // as 2 and 1, nothing posted.
  void getCharSizes(int32_t codePage, int32_t* maximum, int32_t* minimum);
  // Closes every idle converter; entries and their sizes stay.
  void clearCache();
};

// The three growable caches: lookups are linear in insertion order; a full
// cache doubles its arrays, an empty one of capacity 0 starts with 16.

// Converters by code page, owned by the cache.
class ZuIntHandleCache : public ZuObject {
 public:
  ZuIntHandleCache() = default;
  ~ZuIntHandleCache() override;
  ZuIntHandleCache(const ZuIntHandleCache&) = delete;
  ZuIntHandleCache& operator=(const ZuIntHandleCache&) = delete;

  // Reserves room for capacity entries; 1 (memory error) when it cannot.
  int initialize(ZUSIZE_T capacity);
  // Keeps the converter; 1 (memory error, converter not kept) when the
  // arrays cannot grow. A code page added twice is found by its first entry.
  int addAssoc(int32_t codePage, UConverter* converter);
  UConverter* getHandleForKey(int32_t codePage) const;
  void setEnableFallbackMapping(UBool flag);

  ZUSIZE_T count = 0;
  ZUSIZE_T capacity = 0;
  int32_t* codePages = nullptr;
  UConverter** converters = nullptr;
};

// Converters by ICU converter name, owned by the cache with their names.
class ZuStrHandleCache : public ZuObject {
 public:
  ZuStrHandleCache() = default;
  ~ZuStrHandleCache() override;
  ZuStrHandleCache(const ZuStrHandleCache&) = delete;
  ZuStrHandleCache& operator=(const ZuStrHandleCache&) = delete;

  int initialize(ZUSIZE_T capacity);
  // Takes ownership of name (a ramMalloc'd copy of length bytes, NUL-
  // terminated) and converter on success; on failure (1) both stay the
  // caller's.
  int addAssoc(char* name, ZUSIZE_T length, UConverter* converter);
  // Matches when the lengths are equal and the bytes too; a hit points
  // *name at the cache's copy, which lives as long as the cache.
  UConverter* getHandleForKey(const char** name, ZUSIZE_T length) const;
  void setEnableFallbackMapping(UBool flag);

  ZUSIZE_T count = 0;
  ZUSIZE_T capacity = 0;
  char** names = nullptr;
  ZUSIZE_T* lengths = nullptr;
  UConverter** converters = nullptr;
};

// 256-entry lead-byte maps by code page, owned by the cache.
class ZuPCU8Cache : public ZuObject {
 public:
  ZuPCU8Cache() = default;
  ~ZuPCU8Cache() override;
  ZuPCU8Cache(const ZuPCU8Cache&) = delete;
  ZuPCU8Cache& operator=(const ZuPCU8Cache&) = delete;

  int initialize(ZUSIZE_T capacity);
  // Takes ownership of map (ramMalloc'd, 256 bytes) on success.
  int addAssoc(int32_t codePage, unsigned char* map);
  const unsigned char* getHandleForKey(int32_t codePage) const;

  ZUSIZE_T count = 0;
  ZUSIZE_T capacity = 0;
  int32_t* codePages = nullptr;
  unsigned char** maps = nullptr;
};
