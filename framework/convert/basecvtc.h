// Delivery of values between the internal representations drivers hold and
// the C types of application buffers, in both directions.
#pragma once
#include "basecvtdt.h"
#include "basestr.h"

class BaseStatement;
class BaseAXDRecord;

// What a conversion reads of its connection and environment.
struct BaseCvtSettings {
  int32_t charCodePage = 4;      // SQL_C_CHAR data
  int32_t wcharCodePage = 1014;  // SQL_C_WCHAR data
  int32_t charMaxBytes = 1;      // largest character of charCodePage
  int32_t wcharMaxBytes = 4;
  bool graphicAsChar = false;
  bool leapSeconds = false;
  bool signedYears = false;
  bool trimZeros = false;            // trailing zeros of decimal and float text
  bool expandNegativeScale = false;  // SQL_C_NUMERIC without a negative scale
  bool odbc2 = false;

  short largestSecond() const { return leapSeconds ? 61 : 59; }
  uint16_t fetchMode() const { return BASE_CVT_FETCH | (odbc2 ? BASE_CVT_ODBC2 : BASE_CVT_ODBC3); }
  uint16_t sendMode() const { return BASE_CVT_SEND | (odbc2 ? BASE_CVT_ODBC2 : BASE_CVT_ODBC3); }
  bool isCharacterData(SQLSMALLINT sqlType) const;
};

// The settings of the statement's connection.
BaseCvtSettings baseCvtSettings(const BaseStatement* statement);

// Error numbers and driver messages of value delivery.
enum : uint16_t {
  BASE_MSG_BINARY_SIZE = 6050,
  BASE_MSG_COLUMN_NUMBER = 6072,
  BASE_MSG_PARAMETER_NUMBER = 6073
};

// The internal type of a numeric C type (TINYINT, SHORT and LONG by the
// SQL side's sign); -1 for the others.
InternalType baseNumberOfCType(SQLSMALLINT cType, unsigned int isUnsigned);

// The native binary form of a SQL type: its internal type and size in
// bytes; 0 when it has none.
unsigned long baseNativeBinaryForm(SQLSMALLINT sqlType, unsigned long size, unsigned int isUnsigned,
                                   InternalType* type);

// One internal value into the application's buffer as cType. Character
// and binary output start at the statement's read offset. 0, or 1 with the
// reason posted.
int BaseConvertInternalToC(BaseStatement* statement, const BaseCvtSettings& settings, SQLSMALLINT sqlType,
                           unsigned long size, short scale, unsigned int isUnsigned, SQLSMALLINT cType,
                           BaseOutString* out, const void* data, long length, InternalType type, long codePage,
                           BaseAXDRecord* ard);
// Column form: the column's IRD record gives the SQL side, its ARD record
// (when bound) the SQL_C_NUMERIC precision and scale; each diagnostic
// added gets the column number appended.
int convertInternalToC(BaseStatement* statement, uint16_t column, SQLSMALLINT cType, BaseOutString* out,
                       const void* data, long length, InternalType type);
// The column form for a value in codePage rather than the column's, past
// the fetch plan.
int convertColumnToC(BaseStatement* statement, uint16_t column, SQLSMALLINT cType, BaseOutString* out,
                     const void* data, long length, InternalType type, long codePage);
#if !WD_BASE_UTF16
// The 8-bit build's column form: with unicodeTypes the internal types 19
// and 21-24 mark text in a Unicode encoding, and 8-bit text is in the
// connection's narrow type; without it their bytes go as they are.
int convertInternalToC(BaseStatement* statement, uint16_t column, SQLSMALLINT cType, BaseOutString* out,
                       const void* data, long length, InternalType type, uint16_t unicodeTypes);
// The 8-bit build's value form: the connection's settings, unicodeTypes in
// place of a code page (cleared for SQL_C_BINARY output).
int BaseConvertInternalToC(BaseStatement* statement, SQLSMALLINT sqlType, unsigned long columnSize,
                           short decimalDigits, unsigned int isUnsigned, SQLSMALLINT cType, BaseOutString* out,
                           const void* value, long valueLength, InternalType type, uint16_t unicodeTypes,
                           BaseAXDRecord* ard);
// The 8-bit build's forms of convertCToInternal: with unicodeTypes the
// targets 21-24 are Unicode text (19) and SQL_C_WCHAR data for a type
// that is not wide goes through the application's 8-bit text first;
// parameter is the parameter number (0 for none).
int convertCToInternal(BaseStatement* statement, SQLSMALLINT cType, unsigned long columnSize, short decimalDigits,
                       unsigned short isUnsigned, const void* value, long valueLength, SQLSMALLINT sqlType,
                       InternalType type, void* out, long* outLength, unsigned long outMax, uint16_t unicodeTypes,
                       uint16_t parameter);
int convertCToInternal(BaseStatement* statement, uint16_t parameter, const void* value, long valueLength,
                       InternalType type, void* out, long* outLength, unsigned long outMax, uint16_t unicodeTypes);
// Column form: the wide character types are Unicode text (19).
int convertCToInternal(BaseStatement* statement, uint16_t column, SQLSMALLINT cType, const void* value,
                       long valueLength, void* out, InternalType* type, long* outLength, unsigned long outMax,
                       uint16_t unicodeTypes);
#endif
// Output parameter form: into the buffer bound for parameter number at the
// statement's current row; a length of -1 stores NULL.
int convertInternalToC(BaseStatement* statement, uint16_t number, const void* data, long length, InternalType type);

// Characters of length bytes of text in codePage (a surrogate pair is
// one), through the statement's converters. 0, or 1 with the ICU error
// posted.
int getCountOfChars(const BaseStatement* statement, const char* text, unsigned long length, long codePage,
                    long* count);

// The application value of cType into target, shaped by the SQL type.
// outLength, when given, gets the bytes written; else an IT_CHAR output is
// terminated. number: the parameter (0 for none). 0, or 1 with the reason
// posted.
int convertCToInternal(BaseStatement* statement, const BaseCvtSettings& settings, SQLSMALLINT cType,
                       unsigned long size, short scale, unsigned short isUnsigned, const void* data, long length,
                       SQLSMALLINT sqlType, InternalType target, long codePage, void* out, long* outLength,
                       unsigned long outMax, uint16_t number);
// Parameter form: parameter number's IPD record gives the C and SQL sides.
int convertCToInternal(BaseStatement* statement, uint16_t number, const void* data, long length, InternalType target,
                       void* out, long* outLength, unsigned long outMax);
// Column form: the target is the internal type column's IRD record holds,
// reported through chosen.
int convertCToInternal(BaseStatement* statement, uint16_t column, SQLSMALLINT cType, const void* data, long length,
                       void* out, InternalType* chosen, long* outLength, unsigned long outMax);
