// The conversion engine: one dispatcher between the application's C types,
// the server's money and datetime forms and text, and the conversion
// functions by target class. Conversions post nothing (ConvertFromServer's
// memory failure aside); they return a message id, 0 for success, and the
// caller posts it. 20410, 20413 and 20461 are warnings.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <stddef.h>
#include <stdint.h>

namespace tdsw {

struct ConnectionRecord;

// Type codes of the driver beside the C type codes.
enum : int16_t {
  CT_SERVER_MONEY = -12,
  CT_SERVER_DATETIME = -13,
  CT_INTERVAL_YEAR = 13,
  CT_INTERVAL_MINUTE_TO_SECOND = 25,
  CT_REGIONAL_WCHAR = 97,
  CT_REGIONAL_CHAR = 98,
  CT_WIDE_TEXT_BASE = 199,
};
enum : int { SCALE_NOT_GIVEN = -32768 };

// Result ids of the conversions.
enum : uint16_t {
  kCvtOk = 0,
  kCvtUnsupported = 20115,
  kCvtOutOfRange = 20124,
  kCvtInvalidValue = 20125,
  kCvtInvalidDate = 20126,
  kCvtInvalidTime = 20127,
  kCvtBadServerEscape = 20128,
  kCvtBadEscape = 20136,
  kCvtMemory = 20157,
  kCvtIntervalMismatch = 20197,
  kCvtCodePage = 20205,
  kCvtDateRange = 20231,
  kCvtTruncated = 20410,
  kCvtPaddingTruncated = 20413,
  kCvtFractionTruncated = 20461,
  kCvtCodePageReported = 21001,
  kCvtPosted = 65535,
};

// The application's interval structure, then the precisions the driver
// keeps beside it (a record made from text: 2 and 6).
struct IntervalRecord {
  SQL_INTERVAL_STRUCT value;
  int16_t leadingPrecision;
  int16_t fractionPrecision;
};

// Days since 1900-01-01 and ticks of 1/300 second; the small form as days
// and minutes. Little-endian as on the wire.
struct ServerDateTime {
  int32_t days;
  uint32_t ticks;
};
struct ServerSmallDateTime {
  uint16_t days;
  uint16_t minutes;
};
// A 64-bit count of 1/10000: the high half, then the low half.
struct ServerMoney {
  int32_t high;
  uint32_t low;
};

extern const signed char rgbDefault2C[142];

uint16_t Convert(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                 int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
// Values from the server; a wide target of a UTF-8 application gets UTF-8.
// 65535 after posting the memory error on the connection.
uint16_t ConvertFromServer(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                           int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed);
void DumpConvertOutput(const void* lpOut, int16_t fTypeOut, SQLLEN cbOut, const SQLLEN* lpcbOutUsed);

// The functions by target class; fTypeOut is the type Convert hands them.
uint16_t ConvertToChar(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                       int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
uint16_t ConvertToWChar(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
uint16_t ConvertToBinary(const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut, int16_t fTypeOut, SQLLEN cbOut,
                         SQLLEN* lpcbOutUsed);
uint16_t ConvertToGuid(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                       int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed);
uint16_t ConvertToDateTime(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                           int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed);
uint16_t ConvertToInterval(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                           int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
uint16_t ConvertToFixed(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
uint16_t ConvertToFloat(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
uint16_t ConvertToNumeric(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                          int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);
uint16_t ConvertToMoney(ConnectionRecord* connection, const void* lpIn, int16_t fTypeIn, SQLLEN cbIn, void* lpOut,
                        int16_t fTypeOut, SQLLEN cbOut, SQLLEN* lpcbOutUsed, int scale);

// Text and binary helpers.
char HexToChar(unsigned nibble);
int BigintToChar(const void* value, char* text, int scale, int unsignedFlag);
int DoubleToChar(double value, char* text, int digits, SQLLEN cbOut, int* minLen);
// Shortens a decimal text towards cbOut - 1 characters. fractionLost, when
// given, is set when a non-zero digit went (the text became "0").
char* SizeToFit(char* text, SQLLEN cbOut, int* fractionLost = nullptr);
int CheckTrailingZeros(const unsigned char* bytes, SQLLEN from, SQLLEN to);
int CheckTrailingChars(const unsigned char* bytes, SQLLEN from, SQLLEN to, unsigned char c);
int CheckTrailingWChars(const uint16_t* units, SQLLEN from, SQLLEN to, uint16_t c);

// Date, time and interval helpers.
enum : int { kDtDate = 1, kDtTime = 2, kDtTimestamp = 3 };
extern const signed char rgbECODE_DATE[];
extern const signed char rgbECODE_TIME[];
extern const signed char rgbECODE_TIMESTAMP[];
uint16_t ParseDateTime(ConnectionRecord* connection, const signed char* pattern, int kind, const uint16_t* text,
                       int units, SQL_TIMESTAMP_STRUCT* timestamp, int16_t target, int plain);
uint16_t ParseInterval(ConnectionRecord* connection, int16_t* code, const uint16_t* text, int units,
                       IntervalRecord* interval);
uint16_t ValidateTimeStampStruct(const SQL_TIMESTAMP_STRUCT* timestamp);
// text 1: 23 characters into out; 0: a SQL_TIMESTAMP_STRUCT. 1 when the
// value lies outside the datetime range (nothing written), else 0.
int ConvertDateTime(const ServerDateTime* serverValue, int text, void* out);
int isleapyear(int year);
int LeapCount(int years);
int32_t BaseDateToJulian(int year, int month, int day);
void BaseJulianToDate(int32_t day, int* year, int* month, int* dayOut);

// Numbers.
struct NumericAccumulator {
  int32_t length;  // significant bytes; 0 while a zero is being built
  unsigned char* magnitude;  // 16 bytes, least significant first
};
extern const unsigned char NumeLenToPrec[16];
uint16_t stringtonumeric(const char* text, int length, SQL_NUMERIC_STRUCT* numeric, SQLLEN* lpcbOutUsed);
int numerictostring(const SQL_NUMERIC_STRUCT* numeric, char* text, int room, int scale);
void numeric_shift10add(NumericAccumulator* accumulator, unsigned digit);
void numeric_div10(NumericAccumulator* quotient, const NumericAccumulator* dividend, unsigned* remainder);
uint16_t ConvertDoubleToNumericDecimal(double value, int digits, SQL_NUMERIC_STRUCT* numeric, SQLLEN* lpcbOutUsed);
uint16_t CharToBigint(const char* text, int length, void* value, int scale, int unsignedFlag);
uint16_t CharToDouble(const char* text, int length, double* value);
int FindSigNumber(const char** text, int length);
int FindSigNumberW(const uint16_t** text, int units);
uint16_t GetInt(const char* text, int length);
double MoneyToDouble(const ServerMoney* money);
uint16_t DoubleToMoney(double value, ServerMoney* money, int digits);

// The code-page failure rule: 21001 or 20205.
uint16_t CodePageFailure(const ConnectionRecord* connection);

}  // namespace tdsw
