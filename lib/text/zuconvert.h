// Low-level conversions between code-page text, UTF-8 and UTF-16 over ICU
// converters that the caller supplies, the UTF-16 byte swap and a few UTF-8
// helpers.
//
// Nothing here posts to the error list, opens or closes a converter: every
// converting function answers a ZuConvertReturn and the front end turns it
// into diagnostics. Sizes and lengths of 8-bit text are bytes, of UTF-16
// text units. A terminator (one zero byte, or one zero unit) is written only
// where room remains and is never counted.
//
// Two shapes:
//   bulk             converts what fits; reports written and consumed.
//   required length  keeps room for the terminator, writes whole characters
//                    and, on overflow, keeps counting so that *written is the
//                    length the whole source needs.
// "swap" means the UTF-16 side is in the other byte order: a UTF-16 source is
// swapped in place in the caller's buffer (and left swapped), a UTF-16 target
// after the conversion.
#pragma once
#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <cstdint>

#include "zutypes.h"

enum ZuConvertReturn : int {
  ZU_CONV_OK = 0,
  ZU_CONV_TRUNCATED = 1,  // target too small, or filled with no room for the terminator
  ZU_CONV_ILLEGAL = 2,    // illegal character (U_ILLEGAL_CHAR_FOUND)
  ZU_CONV_BAD_ARG = 4,    // bad arguments, or any other ICU status
  ZU_CONV_BAD_TABLE = 5,  // damaged converter table
  ZU_CONV_NO_DATA = 6     // converter data not found
};

ZuConvertReturn mapICUreturn(UErrorCode status);
// Whether bytes 0x00-0x7F and U+0000-U+007F map to each other one to one on
// this converter's code page (not so in EBCDIC pages). Decided once per
// table and cached.
bool keepsAscii(UConverter* converter);
// Stateless single-byte code pages convert to and from UTF-8 through tables
// built once per code page from ICU's converter, with ICU's results; what the
// tables do not hold, and every result that does not fit, goes through ICU.
// On by default; off, everything goes through ICU (for tests comparing both).
void uxUseSingleByteTables(bool use);
// Frees the tables built so far, for a module being unloaded: no other
// thread may be converting.
void uxFreeSingleByteTables();
// length for codes 0 to 3, else 0.
ZUSIZE_T setConversionReturnLength(int code, ZUSIZE_T length);

// ---- code page <-> UTF-8 / code page ----------------------------------------
// The ASCII shortcut of the first two assumes the code page keeps bytes below
// 0x80 as ASCII; converters of UTF-16/32 and stateful EBCDIC never take it.

// Bulk. Null target or source, or size 0: 4 and nothing touched. An output
// that fills the target exactly is success, without a terminator, on the
// ASCII shortcut and through the converters alike (so for all three).
ZuConvertReturn uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, UConverter* utf8);
// Required length. On overflow whole characters precede the terminator (for
// every member of this shape, a UTF-16 pair included).
ZuConvertReturn uxAnsiToUTF8(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, UConverter* ansi, UConverter* utf8);
// Bulk; bad arguments also set *written to 0.
ZuConvertReturn uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, UConverter* utf8);
// Required length; takes the bulk path when the worst case fits.
ZuConvertReturn uxUTF8ToAnsi(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, UConverter* ansi, UConverter* utf8);
// Bulk, no shortcut; terminator of two zero bytes.
ZuConvertReturn uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                           ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* from, UConverter* to);
// Required length; terminator of min(minimum bytes per character of to, 2) zero bytes.
ZuConvertReturn uxCpgToCpg(unsigned char* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                           ZUSIZE_T* written, UConverter* from, UConverter* to);

// ---- UTF-16 <-> code page ------------------------------------------------------

// Bulk; consumed in units.
ZuConvertReturn uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSIZE_T count,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, int swap);
// Required length; count -1: NUL-terminated.
ZuConvertReturn uxUCS2ToAnsi(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                             ZUSIZE_T* written, UConverter* ansi, int swap);
// Bulk; size and written in units, consumed in bytes.
ZuConvertReturn uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSIZE_T length,
                             ZUSIZE_T* written, ZUSIZE_T* consumed, UConverter* ansi, int swap);
// Required length; length -1: NUL-terminated.
ZuConvertReturn uxAnsiToUCS2(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSSIZE_T length,
                             ZUSIZE_T* written, UConverter* ansi, int swap);

// ---- UTF-16 <-> UTF-8 (no converter) -----------------------------------------
// count/length -1 or -3 (SQL_NTS): NUL-terminated.

// *written is the required length, also on overflow; an output that fills
// the target exactly answers 1.
ZuConvertReturn uxUTF16ToUTF8(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                              ZUSIZE_T* written, int swap);
ZuConvertReturn uxUTF16ToUTF8ReqLen(unsigned char* target, ZUSIZE_T size, unsigned short* source, ZUSSIZE_T count,
                                    ZUSIZE_T* written, int swap);
ZuConvertReturn uxUTF8ToUTF16(unsigned short* target, ZUSIZE_T size, const unsigned char* source, ZUSSIZE_T length,
                              ZUSIZE_T* written, int swap);
ZuConvertReturn uxUTF8ToUTF16ReqLen(unsigned short* target, ZUSIZE_T size, const unsigned char* source,
                                    ZUSSIZE_T length, ZUSIZE_T* written, int swap);

// Resumable forms for streams: the rules of u_strFromUTF8/u_strToUTF8, but
// *target and *source are advanced past what was written and taken. On
// overflow the source stops after the last character that fitted while
// *written goes on counting (status U_BUFFER_OVERFLOW_ERROR). Nothing happens
// when *status already holds an error. Returns the target's start, null on
// failure (U_ILLEGAL_ARGUMENT_ERROR, U_INVALID_CHAR_FOUND). A UTF-8 character
// cut by the end of the source (or by a zero byte) sets
// U_TRUNCATED_CHAR_FOUND and leaves *source on it, so that the caller can
// resume when more input arrives.
unsigned short* ConvUTF8ToUTF16(unsigned short** target, int32_t size, int32_t* written,
                                const unsigned char** source, int32_t length, UErrorCode* status);
// An unpaired surrogate, a lone lead at the end included, is invalid.
unsigned char* ConvUTF16ToUTF8(unsigned char** target, int32_t size, int32_t* written,
                               const unsigned short** source, int32_t count, UErrorCode* status);

// ---- helpers ------------------------------------------------------------------

// Byte-swaps count units; target and source may be the same buffer.
void uxUCS2Swap(unsigned short* target, const unsigned short* source, ZUSIZE_T count);
// Units before the zero unit; 0 for null.
ZUSIZE_T uxUCS2Len(const unsigned short* text);
// Bytes before the zero byte; 0 for null.
ZUSIZE_T uxUnicodeLen(const unsigned char* text);
// Copy ending in two zero bytes; null (memory error pending) when allocation fails.
unsigned char* uxUnicodeDup(const unsigned char* text);
// Copies the bytes without terminator; answers the length, 0 when nothing was copied.
ZUSIZE_T uxUnicodeCopy(unsigned char* target, const unsigned char* source);
ZUSIZE_T uxAsciiLenOfUnicodeStr(const unsigned char* text);
ZUSIZE_T uxAsciiLenOfUnicodeStr(int32_t codePage, const unsigned char* text);
ZUSIZE_T uxAsciiLenOfUnicodeStr(const unsigned char* text, ZUSIZE_T length);
ZUSIZE_T uxAsciiLenOfUnicodeStr(int32_t codePage, const unsigned char* text, ZUSIZE_T length);

// UTF-16 form packed in 32 bits: unchanged up to 0xFFFF; the lead surrogate
// in the low half and the trail in the high half up to 0x10FFFF; else 0.
uint32_t UTF16CharFromUTF8Char(uint32_t codePoint);
// UTF-8 bytes packed in 32 bits, first byte lowest; 0 above 0x10FFFF.
uint32_t UTF8CharFromUTF16Char(uint32_t codePoint);
// Writes the 1 to 4 UTF-8 bytes of the code point; returns the position after them.
unsigned char* uxAppendUTF8(unsigned char* position, uint32_t codePoint);
// Simple upper-case mapping in place. A character is replaced only by one of
// the same UTF-8 length, so the text keeps its length and is never overrun;
// bytes that are not well-formed UTF-8 stay as they are.
void uxUTF8Upper(unsigned char* text, ZUSIZE_T length);
void uxUTF8Upper(unsigned char* text);
