// Lead-byte maps and character counts, so that text of a multi-byte code page
// cut into pieces is never split inside a character.
//
// A lead-byte map has one byte per byte value: 1 when that byte, converted
// alone as complete input, is an error in the code page (it can only begin a
// longer character), else 0. The counting functions take a character as two
// bytes when it starts with such a byte and as one byte otherwise.
//
// Every function but getCountOfUTF8Bytes answers 0 on success and 1 on
// failure, the results through its last arguments (untouched on failure).
#pragma once
#include <unicode/ucnv.h>

#include <cstdint>

#include "zuconvcache.h"
#include "zutypes.h"

// New 256-byte map (ramMalloc'd) of the converter's code page. The
// converter's own to-Unicode callback is set aside for the probe and put
// back afterwards. 1 (memory error) when the map cannot be allocated.
int generateLeadByteMap(UConverter* converter, unsigned char** map);
// The cached map of the code page; else one is generated with a converter
// from the handle cache (given back afterwards) and added to the map cache,
// which owns it.
int getPossibleLeadByteMap(ZuPCU8Cache* maps, ZuICUHandleCache* converters, int32_t codePage,
                           const unsigned char** map);
// The following need the code page's map in the cache (none is generated).
int isPossibleLeadByte(const ZuPCU8Cache* maps, int32_t codePage, unsigned char byte, int* result);
// Characters in the bytes; a last character cut by the length counts as one.
int getCountOfChars(const ZuPCU8Cache* maps, int32_t codePage, const unsigned char* bytes, ZUSIZE_T length,
                    ZUSIZE_T* count);
// Leading bytes that end on a whole character (a final lone lead left out).
int getCountOfBytes(const ZuPCU8Cache* maps, int32_t codePage, const unsigned char* bytes, ZUSIZE_T length,
                    ZUSIZE_T* count);
// The same with the help of the code page's converter: a converter of one
// byte per character answers the length without a map; for characters of
// three bytes or more the converter itself tells the incomplete tail.
int getCountOfBytes(const ZuPCU8Cache* maps, UConverter* converter, int32_t codePage, const unsigned char* bytes,
                    ZUSIZE_T length, ZUSIZE_T* count);
// One walk: bytes of the whole characters and characters (a final partial one
// counted).
int getCounts(const ZuPCU8Cache* maps, int32_t codePage, const unsigned char* bytes, ZUSIZE_T length,
              ZUSIZE_T* byteCount, ZUSIZE_T* charCount);
// Leading bytes that end on a whole UTF-8 character.
ZUSIZE_T getCountOfUTF8Bytes(const unsigned char* bytes, ZUSIZE_T length);
