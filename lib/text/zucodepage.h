// Code-page identifiers: the three constant tables that translate them, the
// scan of connection strings for the application code page, and two checks
// that open a converter for an identifier.
//
// An identifier is a signed 32-bit number: an IANA MIBenum (3 US-ASCII,
// 4 ISO-8859-1, 106 UTF-8, 1013 UTF-16BE, 1014 UTF-16LE, 1015 UTF-16, which is
// little-endian throughout the library, 2250-2258 windows-125x ...), or a
// private number from 2000000000 up for converters without a MIBenum. 0 opens
// ICU's default converter; ZU_NO_CODE_PAGE means "no code page".
//
// Nothing here locks; lookups never allocate; nothing posts an error but
// the memory error of a failed DSN copy.
#pragma once
#include <cstdint>

#include "zutypes.h"

// Miss value of the number lookups and of the connection-string scans.
const int32_t ZU_NO_CODE_PAGE = INT32_MIN;  // 0x80000000
// First private identifier (its own row has no converter name).
const int32_t ZU_PRIVATE_CODE_PAGE_BASE = 2000000000;

// Table rows, sorted by ascending signed key, keys unique.
struct ZuCodePageNameRow {
  int32_t key;
  const char* name;  // ICU converter name; null for a row without a converter
};
struct ZuCodePageNumberRow {
  int32_t key;
  int32_t codePage;
};

// Identifier -> ICU converter name.
extern const ZuCodePageNameRow IANAtoICUTable[];
extern const int32_t IANAtoICUTableRows;  // 350
// Older numbering (AppCodePage/ACP values) -> identifier.
extern const ZuCodePageNumberRow UnilibToIANATable[];
extern const int32_t UnilibToIANATableRows;  // 78
// Windows code-page numbers -> identifier.
extern const ZuCodePageNumberRow WindowsToIANATable[];
extern const int32_t WindowsToIANATableRows;  // 73

// Binary searches: the row's name, or null when the key has no row (or
// rows <= 0).
const char* ucnvMapToName(int32_t key, const ZuCodePageNameRow* table, int32_t rows);
// ... and the row's identifier, or ZU_NO_CODE_PAGE.
int32_t ucnvMapToIANAID(int32_t key, const ZuCodePageNumberRow* table, int32_t rows);

// ICU converter name of an identifier, pointing into constant data. Null
// for 0, for 2000000000 and for any identifier without a row: handed to
// ucnv_open such a null name opens ICU's default converter, so callers that
// must reject unknown numbers test this result themselves.
const char* ucnvIANAidToICUname(int32_t codePage);
int32_t ucnvUnilibToIANA(int32_t number);
int32_t ucnvWindowsToIANA(int32_t number);

// 1 when the UTF-16 text at `text` spells the ASCII key given in its upper
// and lower case forms, each unit equal to either form; 0 at the first unequal
// unit or at a high surrogate. Stops with 1 at the key's end or at `end`.
int ucnvEquals(const unsigned short* text, const unsigned short* end, const char* upperKey, const char* lowerKey);
// Reads "= [-]digits" at *pos (white space allowed around the '='). Returns
// the value (0 when no digit follows the '=') and leaves *pos on the unit that
// ended it; ZU_NO_CODE_PAGE, *pos unchanged, when no '=' or nothing after it.
int32_t ucnvGetNumericValue(const unsigned short** pos, const unsigned short* end);

// Application code page of a UTF-16 connection string of `length` units,
// read from the attributes the connect's parser sees (';' between them, no
// quote characters, values in braces, the first of a repeated key counting,
// a DSN after a DRIVER dropped); a string that parser refuses gives
// ZU_NO_CODE_PAGE. In reading order the first IANAAppCodePage/IACP with a
// value wins at once; AppCodePage/ACP values are mapped through
// ucnvUnilibToIANA, the later one counting; a key without a value makes the
// result ZU_NO_CODE_PAGE again. When dsn is not null and *dsn is null on
// entry, the text of a non-empty DSN value (without its braces) is handed
// out as a new NUL-terminated copy (free it with ucnv_free). Posts nothing
// but the memory error.
int32_t ucnvUnicodeIANAAppCodePage(const unsigned short* text, ZUSIZE_T length, unsigned short** dsn);
// The same for 8-bit text, read by the 8-bit parser as the connect reads
// it; the DSN comes back as the value's bytes.
int32_t ucnvAnsiIANAAppCodePage(const unsigned char* text, ZUSIZE_T length, unsigned char** dsn);
// Frees what the scans hand out; null is allowed.
void ucnv_free(void* block);

// 1 when an ICU converter opens for the identifier (an identifier without a
// row opens the default converter), else 0.
int VerifyCodePage(int32_t codePage);
// Largest number of bytes of one character of the identifier's converter;
// 0 when no converter opens.
int32_t uxMaxCharSize(int32_t codePage);
