// The server's variable-length base-100 NUMBER format and its conversions to
// and from text, doubles, 64-bit integers, the framework's exact decimal and
// SQL_NUMERIC_STRUCT. Free functions without state.
//
// Decoders take the bytes after the length byte and that length; encoders
// write the length byte and then the NUMBER, at most 22 bytes in all.
#pragma once
#include <sqltypes.h>

#include <cstdint>

#include "basecvt.h"
#include "ttcnumbertables.h"

// Room an encoder writes into: the length byte and up to 21 bytes.
const unsigned TTC_NUMBER_ROOM = 22;
// Room NumberToString may use whatever outSize says: the longest plain form
// (170 characters) and its terminator.
const unsigned TTC_NUMBER_TEXT_ROOM = 171;

// Decimal text of the NUMBER. outSize: the room the text is meant to fit,
// terminator included; out holds at least max(outSize, 171) bytes, since a
// plain form is written whole when only fraction digits would be cut (the
// caller cuts it). scale: the column scale, negative for free notation.
// 0, -99 (scientific form cut; *fullLen the uncut length), -1426 (no form
// fits, or malformed bytes), -10 (no out).
int16_t NumberToString(const unsigned char* num, char len, char* out, uint32_t outSize, int16_t scale,
                       int16_t* outLen, int32_t* fullLen);
// At most 19 leading digits, scaled with integer arithmetic; the single
// byte 0x00 reads as -1.
void NumberToDouble(const unsigned char* num, char len, double* out);
// Truncated toward zero: -99 when fraction digits were dropped, -1426 out of
// range (any negative value when asUnsigned) or malformed, -10 for no out;
// the single byte 0x00 is -1.
int16_t NumberToBigInt(const unsigned char* num, char len, long long* out, int asUnsigned);
// *len: the NUMBER length on entry, the record's used size (8 + digits) on
// return. The record's keepDigits field receives scale.
void NumberToDecimal(const unsigned char* num, uint32_t* len, int scale, InternalDecimal* dec);
// 0; -1 with ODBC error 34 posted when the value does not fit (warning 14
// when fraction digits beyond 39 places were rounded away); -10 for no ns.
int16_t NumberToDecimal(const unsigned char* num, uint32_t* len, SQL_NUMERIC_STRUCT* ns);

// The bytes form a NUMBER: 0x80 (zero) or 0x00 alone, or an exponent byte
// with 1 to 20 mantissa digits in their sign's range (a negative one's
// terminator 102 last). The decoders read anything else as some number.
bool NumberWellFormed(const unsigned char* num, uint32_t len);

void LongToNumber(int32_t v, unsigned char* out);
void ULongToNumber(uint32_t v, unsigned char* out);
void BigIntToNumber(int64_t v, unsigned char* out);
void UBigIntToNumber(uint64_t v, unsigned char* out);
// 0, or -1426 for infinities, NaNs and magnitudes from 10^126 (01 80 then);
// magnitudes below the format's range give zero.
int16_t DoubleToNumber(double v, unsigned char* out);
// Digits beyond what 20 base-100 places hold (40, or 39 when the point
// position is odd) are rounded half up. 0, or -1426 for a magnitude from
// 10^126 (01 80 then); magnitudes below the format's range give zero.
int16_t DecimalToNumber(InternalDecimal dec, unsigned char* out);

// -2^31 and -2^63, with their length bytes.
extern const unsigned char mins32num[8];
extern const unsigned char mins64num[13];

// The generated tables.
extern const char (&ConvTableA)[101][2];
extern const char (&ConvTableOnesA)[101];
extern const uint64_t (&PowersOf10Mantissa)[309];
extern const int16_t (&PowersOf10Exponent)[309];
extern const uint64_t (&DivisorsOf10Mantissa)[ttcnum::kMaxPower + 1];
extern const int16_t (&DivisorsOf10Exponent)[ttcnum::kMaxPower + 1];
extern const uint64_t (&ScalingTable)[ttcnum::kScalingEntries];
extern const int16_t (&ScalingTableExp)[ttcnum::kScalingEntries];
