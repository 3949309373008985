// The vocabulary of value conversion: the internal representations drivers
// hand the framework, interval kinds and classes, the default C type of a
// SQL type and the matrix of SQL/C pairs that may be converted at all.
#pragma once
#include "baseodbc.h"

// Numbers are fixed: drivers and both framework builds exchange them.
enum InternalType : int32_t {
  IT_BINARY = 0,
  IT_CHAR = 1,
  IT_BIT = 2,
  IT_STINYINT = 3,
  IT_UTINYINT = 4,
  IT_SSHORT = 5,
  IT_USHORT = 6,
  IT_SLONG = 7,
  IT_ULONG = 8,
  IT_SBIGINT = 9,
  IT_UBIGINT = 10,
  IT_PACKED_DECIMAL = 11,
  IT_DECIMAL = 12,
  IT_REAL = 13,
  IT_DOUBLE = 14,
  IT_DATE = 15,
  IT_TIME = 16,
  IT_TIMESTAMP = 17,
  // Text as a zuUnicodeInfo describes it.
  IT_UNICODE = 19,
  IT_GUID = 20,
  IT_UTF16 = 21,
  IT_FOREIGN_CHAR = 22,
  // UTF-16 in host byte order, and swapped (LOB text passed in place).
  IT_UTF16_HOST = 23,
  IT_UTF16_SWAPPED = 24,
  IT_TIME_FRACTION = 25
};

const uint16_t BASE_DECIMAL_DIGITS = 80;

// Exact decimal: the value is 0.digits x 10^exponent.
struct InternalDecimal {
  int16_t exponent;
  uint16_t digitCount;
  uint16_t negative;
  // Set by the caller of a conversion into this record: 1 keeps the digits
  // as they are, 0 fits them to the target's precision and scale.
  uint16_t keepDigits;
  unsigned char digits[BASE_DECIMAL_DIGITS];
};
static_assert(sizeof(InternalDecimal) == 88, "drivers exchange 88-byte decimal records");

// Time of day with a fraction, a source of time values.
struct BaseTimeFraction {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};

enum interval_class : int32_t { IC_YEAR_MONTH = 1, IC_DAY_TIME = 2 };

// Field masks of the interval kinds.
enum : uint32_t {
  BASE_IV_YEAR = 32,
  BASE_IV_MONTH = 16,
  BASE_IV_DAY = 8,
  BASE_IV_HOUR = 4,
  BASE_IV_MINUTE = 2,
  BASE_IV_SECOND = 1
};

// Codes some servers report for double-byte character columns.
const SQLSMALLINT BASE_SQL_GRAPHIC = -95;
const SQLSMALLINT BASE_SQL_VARGRAPHIC = -96;
const SQLSMALLINT BASE_SQL_LONGVARGRAPHIC = -97;

// The APD's type as a C type (the manager's headers lack it).
const SQLSMALLINT BASE_SQL_APD_TYPE = -100;

// Interval kind of an interval SQL or C type code (101-113), else 0.
SQLINTERVAL mapSqlTypeToIntervalType(SQLSMALLINT sqlType);
SQLINTERVAL mapCTypeToIntervalType(SQLSMALLINT cType);
// Class and field mask of a kind; a kind outside 1-13 leaves both alone.
void getMeaningfulIntervalFields(SQLINTERVAL kind, interval_class* cls, unsigned long* mask);

// The default C type; narrowWide makes the wide character types SQL_C_CHAR.
SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType, int narrowWide);
// 0 when the SQL type may be fetched as the C type, else error 17 with
// message 6010 (number, SQL type, C type) and 1.
int BaseIsSqlToCValid(uint16_t number, SQLSMALLINT sqlType, SQLSMALLINT cType, unsigned int unused = 0);
// 0 when the C value may be sent as the SQL type, else error 17 with
// message 6011 (number, C type, SQL type) and 1.
int BaseIsCToSqlValid(uint16_t number, SQLSMALLINT cType, SQLSMALLINT sqlType);
// Whether the code is a C type (SQL_C_DEFAULT included) or a SQL type of
// ODBC, in its ODBC 2 or ODBC 3 form; SQL types include the graphic codes.
bool BaseIsValidCType(SQLSMALLINT cType);
bool BaseIsValidSqlType(SQLSMALLINT sqlType);
// The internal type a column of the SQL type holds.
InternalType BaseInternalTypeForSql(SQLSMALLINT sqlType, int isUnsigned, int capGraphicAsChar);

// Classification of SQL types, indexed by SQL type + 97 (types -97..12);
// every code outside that range is in none of them.
const int BASE_VELTR_SIZE = 110;
extern const unsigned char (&VELTR_SqlCharacter)[BASE_VELTR_SIZE];
extern const unsigned char (&VELTR_SqlCharacterOrBinary)[BASE_VELTR_SIZE];
extern const unsigned char (&VELTR_SqlCharacterOrBinaryOrGUID)[BASE_VELTR_SIZE];
inline bool baseSqlTypeIn(const unsigned char* set, SQLSMALLINT sqlType) {
  int i = sqlType + 97;
  return i >= 0 && i < BASE_VELTR_SIZE && set[i];
}

// Error numbers and driver messages of the conversion model.
enum : uint16_t {
  BASE_ERR_RESTRICTED_TYPE = 17,
  BASE_MSG_SQL_TO_C_INVALID = 6010,
  BASE_MSG_C_TO_SQL_INVALID = 6011
};
