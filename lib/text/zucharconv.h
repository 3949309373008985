// The converter front end: converts text between code pages with converters
// it opens once and keeps, and turns the codes of the conversion functions
// into diagnostics on the calling thread's error list.
//
//   CharacterConverter cc;
//   if (cc.initialize(31)) ...;                 // memory error posted
//   cc.substitution.mode = reportSetting;      // 0, 1 or 2
//   cc.setEnableFallbackMapping(fallbackSetting);
//   cc.uxUTF8ToAnsi(out, size, in, len, &written, &consumed, 2252);
//
// Every converter it opens carries handleCharacterSubstitution with the one
// embedded record, so the object must stay where it is (no copies, no
// moves). Members that convert towards a code page read and clear the
// record's seen flag; a substitution raised elsewhere is reported by the next
// member that reads it. No locks: one thread at a time.
#pragma once
#include <unicode/ucnv.h>

#include <cstdint>

#include "zuconvcache.h"
#include "zuconvert.h"
#include "zutypes.h"

// Posts what a ZuConvertReturn means: nothing for 0; warning 2735 (01004)
// for 1 and 2736 (01000) for 2, result 0; error 2738 for 5, 2739 for 6 and
// 2737 for anything else, result 1 (all HY000).
int checkUxreturn(int code);

// Value of lastCodePage when no code page was asked for yet.
const int32_t ZU_CC_NO_CODE_PAGE = static_cast<int32_t>(0xFEDCBA89u);
// Source length that means "up to the terminator" (code page 106 and 1014).
const ZUSIZE_T ZU_CC_NTS = static_cast<ZUSIZE_T>(-1);

class CharacterConverter {
 public:
  CharacterConverter() = default;
  ~CharacterConverter();
  CharacterConverter(const CharacterConverter&) = delete;
  CharacterConverter& operator=(const CharacterConverter&) = delete;

  // Allocates the caches and sizes the two converter caches; 1 (memory
  // error) when that fails. Call once, right after construction.
  int initialize(ZUSIZE_T capacity);
  // Applies the switch to every converter held and to those opened later.
  void setEnableFallbackMapping(int32_t flag);

  // The converter of a code page (a number without a row gets ICU's default
  // converter) or of an ICU converter name of length bytes. 0, or non-zero
  // with the reason posted.
  int getHandle(int32_t codePage, UConverter** converter);
  int getHandle(const char* name, ZUSIZE_T length, UConverter** converter);

  // Bytes per character of the code page's converter; 0 when none opens.
  int32_t uxMaxCharSize(int32_t codePage);
  int32_t uxMinCharSize(int32_t codePage);

  // Conversions: 0 (success, perhaps with a warning posted) or 1 (an error
  // posted); arguments as the conversion functions of the same name.
  //
  // Code page 106: a plain copy (length ZU_CC_NTS: up to the terminator).
  // Code page 1014: the source is UTF-16LE, its length in bytes.
  int uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                   ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage);
  int uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                   ZUSIZE_T* written, int32_t codePage);
  int uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length, ZUSIZE_T* written,
                 ZUSIZE_T* consumed, int32_t fromCodePage, int32_t toCodePage);
  // Converters by NUL-terminated ICU names.
  int uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length, ZUSIZE_T* written,
                 ZUSIZE_T* consumed, const char* fromName, const char* toName);
  int uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length, ZUSIZE_T* written,
                 int32_t fromCodePage, int32_t toCodePage);
  int uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                   ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage);
  int uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                   ZUSIZE_T* written, int32_t codePage);
  int uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSIZE_T count, ZUSIZE_T* written,
                   ZUSIZE_T* consumed, int32_t codePage, int swap);
  int uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count, ZUSIZE_T* written,
                   int32_t codePage, int swap);
  int uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                   ZUSIZE_T* written, ZUSIZE_T* consumed, int32_t codePage, int swap);
  int uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSSIZE_T length,
                   ZUSIZE_T* written, int32_t codePage, int swap);

  // The code page's lead-byte map (generated once, then cached).
  int getPossibleLeadByteMap(int32_t codePage, const unsigned char** map);
  // *flag receives the map's entry for the byte.
  int isPossibleLeadByte(int32_t codePage, unsigned char byte, int* flag);

  // Fields in this order; the caches own every converter, name and map, the
  // "last" fields only point into them.
  ZuIntHandleCache* codePageCache = nullptr;
  int32_t lastCodePage = ZU_CC_NO_CODE_PAGE;
  UConverter* lastConverter = nullptr;
  ZuPCU8Cache* leadByteCache = nullptr;
  int32_t lastLeadByteCodePage = ZU_CC_NO_CODE_PAGE;
  const unsigned char* lastLeadByteMap = nullptr;
  ZuStrHandleCache* nameCache = nullptr;
  const char* lastName = nullptr;
  ZUSIZE_T lastNameLength = 0;
  UConverter* lastNameConverter = nullptr;
  UConverter* utf8Converter = nullptr;
  // Shared by every converter opened here; the owner sets mode directly.
  ICUSubstitutionErrorInfo substitution = {0, 0, nullptr, nullptr};
  int32_t enableFallback = 0;

 private:
  // Callback and fallback on a fresh converter; closes it on failure.
  int prepareConverter(UConverter* converter);
  int getUTF8(UConverter** converter);
  // Applies the seen flag to a conversion result; answers the member's result.
  int finishReading(ZuConvertReturn result);
};
