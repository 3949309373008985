// Locale collation of 8-bit text (the C library's strcoll in the current locale).
#pragma once
#include "zutypes.h"

// -1, 0 or 1 by the order of two NUL-terminated texts.
int16_t strCompareIntl(const unsigned char* a, const unsigned char* b);
// The same for two counted texts; a text is never read beyond its length.
// Records the memory error and returns 0 when a long text cannot be copied.
int16_t strCompareIntl(const unsigned char* a, uint32_t lenA, const unsigned char* b, uint32_t lenB);
