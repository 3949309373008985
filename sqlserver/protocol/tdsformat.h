// Win32-named helpers with fixed behaviour and the fixed US-style number,
// currency, date and time formatters.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tdsw {

// year, month, day of week (not read), day, hour, minute, second, milliseconds
struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

int CharToOemBuff(const char* source, char* destination, uint32_t count);
int OemToCharBuff(const char* source, char* destination, uint32_t count);
int GetLastError();
char* longtoa(long value, char* text, int radix);
char* ulongtoa(unsigned long value, char* text, int radix);
uint16_t* itow(int32_t value, uint16_t* text, int radix);
long wcsToInt(const uint16_t* text);
char* strrev(char* text);
double copysign(double x, double y);
int stricmp(const char* a, const char* b);
int wcsicmp(const uint16_t* a, const uint16_t* b);
int wcsnicmp(const uint16_t* a, const uint16_t* b, size_t count);
int strCmpCi(const uint16_t* text, const uint16_t* upper, const uint16_t* lower);
int strCmpCiN(const uint16_t* text, const uint16_t* upper, const uint16_t* lower, size_t count);

int DoubleToString(double value, char* digits, int count, int* exponent, int* negative);
// UTF-16 formatting: %s takes a UTF-16 text, %d %i %u %x %X a 32-bit
// integer; the length in units, 0 on failure.
int wtprintf(uint16_t* destination, const uint16_t* format, ...);

int GetNumberFormatA(uint32_t locale, uint32_t flags, const char* value, const void* format, char* destination,
                     int room);
int GetCurrencyFormatA(uint32_t locale, uint32_t flags, const char* value, const void* format, char* destination,
                       int room);
int GetDateFormatA(uint32_t locale, uint32_t flags, const SYSTEMTIME* time, const char* format, char* destination,
                   int room);
int GetTimeFormatA(uint32_t locale, uint32_t flags, const SYSTEMTIME* time, const char* format, char* destination,
                   int room);

}  // namespace tdsw
