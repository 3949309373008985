// Numeric wire forms of DRDA: packed and zoned decimal, DECFLOAT (decimal64
// and decimal128 in densely packed decimal, most significant byte first)
// and S/390 hexadecimal floating point, to and from the framework's exact
// decimal record (InternalDecimal, 88 bytes). Stateless; nothing allocates.
//
// Record pointers (out, dec) point at an 88-byte InternalDecimal; they need
// no alignment. A decoder writes at most BASE_DECIMAL_DIGITS digits: a
// longer packed or zoned field loses its leading digits (the field's
// high-order padding) and keeps its value while those are zeros.
#pragma once
#include <cstdint>

class BaseOutString;
class CharacterConverter;

// Marks of the special values in a record's exponent (point position); the
// digits then hold "NaN", "sNaN" or "Infinity", after a "-" when negative.
enum : int16_t {
  DRDA_DEC_NAN = 32761,
  DRDA_DEC_NEGATIVE_NAN = 32762,
  DRDA_DEC_SNAN = 32763,
  DRDA_DEC_NEGATIVE_SNAN = 32764,
  DRDA_DEC_INFINITY = 32765,
  DRDA_DEC_NEGATIVE_INFINITY = 32766
};

// Packed decimal of length bytes (digits, then a sign nibble: 0xD negative,
// anything else positive) into a record. Nibbles above 9 are not checked.
// Always 0.
int DrdaFDtoInternalDec(unsigned char* out, const unsigned char* packed, uint16_t length, unsigned char scale);
// A record into packed decimal of precision / 2 + 1 bytes (sign 0xC or
// 0xD). Digits left of the field, or right of its scale, are dropped:
// callers check precision and scale first. Always 0.
int InternalDectoDrdaFD(unsigned char* out, const unsigned char* dec, unsigned char precision, unsigned char scale);

// Zoned decimal of length bytes into a record. The zero byte is 0xF0 for
// CCSID 37, 500 and 1140, 0x30 for 1252, else what converter makes of "0"
// in the CCSID's code page (0x30 without one). A negative value's last byte
// gets the zero byte's zone, in place. Always 0.
int DrdaZDtoInternalDec(unsigned char* out, unsigned char* zoned, uint16_t length, unsigned char scale,
                        uint16_t ccsid, CharacterConverter* converter);
// A record into length bytes of zoned decimal (zone 0xF for CCSID 37, 500
// and 1140, else 0x3); never writes beyond length. converter is not used.
// Always 0.
int InternalDectoDrdaZD(unsigned char* out, const unsigned char* dec, unsigned char length, unsigned char scale,
                        uint16_t ccsid, CharacterConverter* converter);

// DECFLOAT of 8 or 16 bytes into a record: the significant digits (none for
// zero) and a NUL, or a special value. scale is not used. Always 0.
int DrdaDFPtoInternalDec(unsigned char* out, const unsigned char* dfp, uint16_t byteLength, unsigned char scale);
// DECFLOAT as text ("123.45", "1.2345E-3", "-Infinity"). 0 when written; 1
// when a finite value does not fit the buffer with its NUL (nothing
// written, nothing posted). A special value that does not fit is cut with
// warning 01004.
int DrdaDFPtoString(BaseOutString* out, const unsigned char* dfp, uint16_t byteLength);
// DECFLOAT as a double (wantDouble non-zero) or a float, written to the
// output's buffer with its length. Always 0.
int DrdaDFPtoDouble(BaseOutString* out, const unsigned char* dfp, uint16_t byteLength, unsigned char wantDouble);
// A record into DECFLOAT of byteLength (8 or 16) bytes: the first 16 or 34
// significant digits, cut not rounded. 1 for the exponent mark 32767 or an
// exponent the format cannot hold (nothing meaningful written), else 0.
// scale is not used.
int InternalDecToDrdaDFP(unsigned char* out, const unsigned char* dec, unsigned char byteLength, unsigned char scale);
// A special-value literal (INF, +INFINITY, -NAN, SNAN ..., any case, NUL
// terminated) as DECFLOAT of 8 bytes, or 16 when precision exceeds 16. 0
// when recognised; else 1 with 0 in the first byte.
int LiteraltoDecFloat(unsigned char* out, const unsigned char* text, unsigned char precision);

// S/390 short and long floating point, carried as their bit patterns (host
// order) in a float or double, to IEEE values. Values below the normal
// range become subnormals, cut not rounded.
float ibm2IeeeSingleFloat(float value);
double ibm2IeeeDoubleFloat(double value);
