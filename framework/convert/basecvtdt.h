// Dates, times, timestamps, intervals and GUIDs: between their text forms,
// their structures and the numeric forms. Text here is ASCII in 8-bit form;
// UTF-16 text is narrowed or widened at the edges.
#pragma once
#include "basecvtnum.h"
#include "bostime.h"

// The clock that gives today's date to times made timestamps (a test seam;
// bosdate by default).
extern void (*baseDateClock)(os_time* now);

// source -> target among date, time, timestamp, time with fraction and text
// (other pairs go to BaseConvertNum with precision as the scale). outMax:
// text room in bytes (halved for UTF-16). precision: fraction digits of
// written timestamps and times with fraction. largestSecond: 59, or 61 with
// leap seconds. 0, or 1 with the reason posted.
int BaseConvertDateTime(InternalType source, long sourceCodePage, const void* data, long length, InternalType target,
                        long targetCodePage, void* out, unsigned long* outLength, unsigned long outMax,
                        short precision, unsigned short truncation, short largestSecond, int signedYears,
                        unsigned short mode);

#if !WD_BASE_UTF16
// The 8-bit build's form: text types as for its BaseConvertNum;
// fractionDigits, mode (the truncation rule), maxSeconds, dateCheck (signed
// years) and options (the mode word) as above.
int BaseConvertDateTime(InternalType from, const void* value, long length, InternalType to, void* out,
                        unsigned long* outLength, unsigned long outMax, short fractionDigits, unsigned short mode,
                        short maxSeconds, int dateCheck, unsigned short options);
#endif

// Text readers: 0, or 1 with error 41 (ODBC 3 mode) or 37 posted. A date is
// read from the ten characters at text (NUL-terminated if shorter).
int BaseStrToDate(const unsigned char* text, DATE_STRUCT* out, int signedYears, unsigned short mode);
// target IT_TIME (out a TIME_STRUCT) or IT_TIME_FRACTION (a BaseTimeFraction).
int BaseStrToTime(const unsigned char* text, long length, void* out, unsigned short target, short largestSecond,
                  unsigned short mode);
int BaseStrToTimestamp(const unsigned char* text, long length, TIMESTAMP_STRUCT* out, short largestSecond,
                       int signedYears, unsigned short mode);
// 0, or 1 with error 36.
int BaseValidateDate(short year, unsigned short month, unsigned short day, int signedYears);
// Shape tests, without side effects.
bool isValidTime(const unsigned char* text, long length);
bool isValidTimeInTimestamp(const unsigned char* text, long length);
// The smaller of count and outMax UTF-16LE units as bytes; a unit above 127
// becomes '*'. The text may be unaligned.
void convertFromUTF16(unsigned char* out, long outMax, const unsigned char* text, long count);

// Fixed-width digit writers with leading zeros; '*' fill when the value has
// more digits than the width (convert9 writes nine zeros for 0).
void convert2(unsigned char* out, uint32_t value);
void convert3(unsigned char* out, uint32_t value);
void convert4(unsigned char* out, uint32_t value);
void convert9(unsigned char* out, uint32_t value);
void convert2(unsigned short* out, uint32_t value);
void convert3(unsigned short* out, uint32_t value);
void convert4(unsigned short* out, uint32_t value);
void convert9(unsigned short* out, uint32_t value);

// Interval text, NUL-terminated: everything before the first quote is
// skipped. Errors 41 (unreadable) and 40 (field overflow). Fields the kind
// lacks are left as they were. The record argument is not used. (The 8-bit
// build names this parser BaseConvertIntervalStringToInterval.)
#if WD_BASE_UTF16
int BaseConvertStringToInterval(SQLINTERVAL kind, const unsigned char* text, SQL_INTERVAL_STRUCT* out,
                                const void* unusedRecord = nullptr);
#else
int BaseConvertIntervalStringToInterval(SQLINTERVAL kind, const unsigned char* text, SQL_INTERVAL_STRUCT* out,
                                        const void* unusedRecord = nullptr);
// The 8-bit build's single-field parser: the interval's leading field
// from a quoted number ("'5.25'"); a fraction goes to the seconds of a kind
// that has them, else it is dropped with warning 14. Errors 41 and 40.
int BaseConvertStringToInterval(SQLINTERVAL kind, const unsigned char* text, SQL_INTERVAL_STRUCT* out,
                                const void* unusedRecord = nullptr);
// Its number reader: blanks, digits, then the closing quote, or one
// separator and fraction digits up to it (blanks allowed before the quote).
// The position of the quote, or null with *syntaxError 41 or 40.
const unsigned char* getNumFromString(const unsigned char* text, unsigned long* whole, unsigned long* wholeDigits,
                                      unsigned long* fraction, unsigned long* fractionDigits,
                                      unsigned short* syntaxError);
#endif
// The INTERVAL literal of a value into text (room for 128 bytes, NUL
// written); *length without the NUL. size: the column size, from which the
// leading precision comes. Error 40 for fields that do not fit, 60 for an
// unknown kind.
int BaseConvertIntervalToString(SQLINTERVAL kind, const SQL_INTERVAL_STRUCT* value, unsigned char* text, long* length,
                                unsigned long size, short fractionPrecision);
// Between kinds of one class; error 17 across classes, 40 for a field
// above 32 bits, warning 14 for a remainder below the target's last field.
int BaseConvertInterval(SQLINTERVAL from, const SQL_INTERVAL_STRUCT* value, SQLINTERVAL to, SQL_INTERVAL_STRUCT* out);
// Blanks, then decimal digits up to 4294967295: the position after them,
// or null when there is no digit or the value is larger.
#if WD_BASE_UTF16
const unsigned char* getNumFromString(const unsigned char* text, uint32_t* value, uint32_t* digits);
#else
const unsigned char* getNumFromIntervalString(const unsigned char* text, uint32_t* value, uint32_t* digits);
#endif

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" to a GUID: error 41 without the
// brace, the hexadecimal reader's error for a bad digit.
int BaseGUIDFromString(const unsigned char* text, SQLGUID* out);
// The 38 characters and a NUL (upper-case digits); error 60 without a target.
int BaseStringFromGUID(const SQLGUID* value, unsigned char* text);
#if !WD_BASE_UTF16
// The 8-bit build's form, the GUID by value; a null text posts error 60.
int BaseStringFromGUID(SQLGUID value, unsigned char* text);
#endif
