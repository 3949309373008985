// Helpers of the fetch path: the base-64 text of ROWIDs and the UB4 reader
// of their components.
#pragma once
#include <cstdint>

#include "or8desc.h"

// digits characters of value, most significant first, in the base-64
// alphabet of ROWID text.
void ConvertUIntegerToBase64Ascii(unsigned char* out, uint32_t value, uint32_t digits);
// A length byte (at most 4) and that many big-endian bytes; the cursor
// moves past them. 0, or 1 when the length is wrong or the bytes run past end.
int readUB4(const unsigned char** cursor, const unsigned char* end, uint32_t* value);
// The 18 characters of a ROWID record (Oracle types 11 and 104) of length
// bytes: 0; 1 when the record cannot be read; 2 when it is null (all
// components 0, or a zero first byte).
int or8RowIdText(const unsigned char* value, uint32_t length, char out[18]);
// The bytes of the first characters UTF-8 characters of text (never more
// than bytes); 0 when either count is 0 or less.
uint32_t VELTR_utf8bytes(const unsigned char* text, uint32_t bytes, int32_t characters);
class CharacterConverter;
// The same for text in codePage, stepped through with the converter's ICU
// handle for it: *bytes becomes the bytes of the first characters
// characters, unchanged on a stepping error. 1 when no handle is available,
// else 0.
int VELTR_charBytes(const unsigned char* text, uint32_t* bytes, int32_t characters, CharacterConverter* converter,
                    int32_t codePage);
// The server's DATE or TIMESTAMP bytes (at least 7; the fraction read when
// length is 11 or more) name a real date and time.
bool or8ValidDateBytes(const unsigned char* b, uint32_t length);

// LONG and LONG RAW, in both their forms: their values are not kept in the
// define buffer row by row.
inline bool or8IsLongType(uint16_t t) { return t == 8 || t == 24 || t == 94 || t == 95; }
// Bytes between one row's value and the next in a column's define buffer:
// the character and object kinds are padded to 4 bytes.
inline uint32_t or8RowStride(const Or8IRDRecord* r) {
  return r->oraType == 1 || r->oraType == 181 ? (r->defineLength + 3u) / 4u * 4u : r->defineLength;
}
