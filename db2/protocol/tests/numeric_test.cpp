// Packed, zoned and DECFLOAT values to and from the exact decimal record,
// DECFLOAT text and binary floating point, and S/390 floating point.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "basecvt.h"
#include "basestr.h"
#include "drdanumeric.h"
#include "zucharconv.h"
#include "zutestenv.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A record as the codecs exchange it, in readable form.
struct Dec {
  // The value is 0.digits times ten to the exponent, so "12345" with exponent 3 is 123.45 and
  // "750" with exponent 1 is 7.50. Leading and trailing zeros count in the comparison: "0123" with
  // exponent 3 and "123" with exponent 2 are the same number but unequal records.
  std::string digits;
  int exponent = 0;
  bool negative = false;

  bool operator==(const Dec& o) const {
    return digits == o.digits && exponent == o.exponent && negative == o.negative;
  }
};

std::ostream& operator<<(std::ostream& os, const Dec& d) {
  return os << (d.negative ? "-" : "+") << "0." << d.digits << "E" << d.exponent;
}

// Takes digitCount characters and does not rely on a NUL behind them. Any nonzero sign mark counts
// as negative; keepDigits is left out, so tests that care about it look at the record itself.
Dec read(const InternalDecimal& r) {
  return {std::string(reinterpret_cast<const char*>(r.digits), r.digitCount), r.exponent, r.negative != 0};
}
// Builds the input of an encoder. Bytes the value does not need keep the 0x5A filling, so an
// encoder that read past digitCount would meet junk instead of convenient zeros. The copy is
// unchecked: the digits must fit the record's 80 places.
InternalDecimal make(const Dec& d) {
  InternalDecimal r;
  memset(&r, 0x5A, sizeof r);
  r.exponent = static_cast<int16_t>(d.exponent);
  r.digitCount = static_cast<uint16_t>(d.digits.size());
  r.negative = d.negative;
  r.keepDigits = 0;
  memcpy(r.digits, d.digits.data(), d.digits.size());
  return r;
}
// The codecs take the record as plain bytes; the pointer refers to r itself, so r must outlive the
// call.
unsigned char* rec(InternalDecimal& r) { return reinterpret_cast<unsigned char*>(&r); }

// Reads two hex digits at a time and skips blanks between the pairs. The digits must come in
// complete pairs, since the pointer moves on by two without looking for the end in between; a pair
// that does not begin with a hex digit makes stoi throw.
Bytes hex(const char* text) {
  Bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}
// Gives uppercase pairs with one blank between them and none at the ends, the exact spelling of
// the expected strings in the tables, which are compared as text.
std::string hexOf(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    if (i) out += ' ';
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}
std::string hexOf(const Bytes& b) { return hexOf(b.data(), b.size()); }

// Wraps the two DECFLOAT decoders, to text and to the record. A call of text() replaces rc and
// length, so a test has to check them before it calls text() again.
class NumericTest : public ZuTestEnv {
 protected:
  // DECFLOAT as text into a buffer of size bytes; rc and length kept.
  std::string text(const Bytes& dfp, SQLLEN size = 64) {
    // The '#' filling and the length of -1 show afterwards whether the call wrote anything. The
    // vector has at least one byte even for size 0, and strnlen bounds the result because an
    // untouched buffer has no NUL.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 1), '#');
    length = -1;
    BaseOutString out(buffer.data(), size, &length, nullptr);
    rc = DrdaDFPtoString(&out, dfp.data(), static_cast<uint16_t>(dfp.size()));
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
  }
  Dec decodeDfp(const Bytes& dfp) {
    InternalDecimal r;
    // With junk in the record beforehand, the NUL expected behind the digits can only come from
    // the decoder.
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(DrdaDFPtoInternalDec(rec(r), dfp.data(), static_cast<uint16_t>(dfp.size()), 0), 0);
    EXPECT_EQ(r.digits[r.digitCount], 0) << "no NUL after the digits";
    return read(r);
  }

  SQLLEN length = 0;
  int rc = 0;
};

// ---- Packed and zoned ------------------------------------------------------

TEST_F(NumericTest, PackedDecodes) {
  // Two digits per byte, with the sign in the last half byte. The decoded exponent is the digit
  // count minus the scale: 12 34 5D with scale 2 has 5 digits, giving exponent 3 and -123.45.
  // Leading zeros stay in the record and count, so 00 00 1F with scale 5 gives exponent 0, and a
  // negative zero keeps its sign.
  struct Case {
    const char* bytes;
    unsigned char scale;
    Dec expected;
  } cases[] = {
      {"12 34 5D", 2, {"12345", 3, true}},
      {"12 34 5B", 2, {"12345", 3, false}},  // only D is negative
      {"12 34 5C", 0, {"12345", 5, false}},
      {"00 00 1F", 5, {"00001", 0, false}},
      {"0D", 0, {"0", 1, true}},
      {"99 9C", 5, {"999", -2, false}},  // the scale may pass the digits
  };
  for (const Case& c : cases) {
    Bytes in = hex(c.bytes);
    InternalDecimal r;
    // Fills the record with junk so that the keepDigits of 0 checked below must have been stored
    // by the decoder.
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(DrdaFDtoInternalDec(rec(r), in.data(), static_cast<uint16_t>(in.size()), c.scale), 0);
    EXPECT_EQ(read(r), c.expected) << c.bytes;
    EXPECT_EQ(r.keepDigits, 0) << c.bytes;
  }
}

TEST_F(NumericTest, PackedEncodes) {
  // The encoder lines the digits up on the decimal point and pads both sides with zeros. 123.45 as
  // precision 7, scale 3 becomes 0123.450, hence 01 23 45 0C; an even precision such as 6 leaves
  // the first half byte 0. A record without digits encodes as a positive zero.
  struct Case {
    Dec value;
    unsigned char precision, scale;
    const char* expected;
  } cases[] = {
      {{"12345", 3, false}, 5, 2, "12 34 5C"},
      {{"12345", 3, false}, 6, 2, "00 12 34 5C"},
      {{"12345", 3, false}, 7, 3, "01 23 45 0C"},
      {{"12345", 3, true}, 5, 2, "12 34 5D"},
      {{"", 0, false}, 3, 1, "00 0C"},
      {{"123", 2, true}, 15, 2, "00 00 00 00 00 01 23 0D"},
      // Digits beyond the scale are dropped, and so are digits left of the
      // field: callers check precision and scale before they encode.
      {{"12345", 3, false}, 5, 1, "01 23 4C"},
      {{"12345", 3, false}, 3, 0, "12 3C"},
      {{"12345", 3, false}, 1, 0, "3C"},
  };
  for (const Case& c : cases) {
    InternalDecimal r = make(c.value);
    // A field takes precision / 2 + 1 bytes; the one byte more is a guard that must still be 0xEE
    // after the call and is removed before the comparison.
    Bytes out(c.precision / 2 + 2, 0xEE);
    EXPECT_EQ(InternalDectoDrdaFD(out.data(), rec(r), c.precision, c.scale), 0);
    EXPECT_EQ(out.back(), 0xEE) << "written past the field";
    out.pop_back();
    EXPECT_EQ(hexOf(out), c.expected) << c.value << " p" << int(c.precision) << "s" << int(c.scale);
  }
}

// The sign sits in the high half of the last byte, where D means negative. The decoder writes to
// its input: it puts the ordinary zone of the code page back, so D3 becomes F3 in EBCDIC and D2
// becomes 32 in ASCII. Decoding the same bytes a second time would therefore give a positive
// number.
TEST_F(NumericTest, ZonedDecodesAndMarksTheInputPositive) {
  CharacterConverter cc;
  ASSERT_EQ(cc.initialize(4), 0);
  struct Case {
    const char* bytes;
    unsigned char scale;
    uint16_t ccsid;
    Dec expected;
    const char* afterwards;  // the input after decoding
  } cases[] = {
      {"F1 F2 D3", 1, 500, {"123", 2, true}, "F1 F2 F3"},
      {"F1 F2 F3", 1, 37, {"123", 2, false}, "F1 F2 F3"},
      {"F0 F4 F2", 0, 1140, {"042", 3, false}, "F0 F4 F2"},
      {"30 31 D2", 2, 1252, {"012", 1, true}, "30 31 32"},
      // Other CCSIDs: the zero the code page has (EBCDIC German, Latin-1).
      {"F9 D9", 0, 273, {"99", 2, true}, "F9 F9"},
      {"35 D5", 1, 819, {"55", 1, true}, "35 35"},
  };
  for (const Case& c : cases) {
    // Each case needs bytes of its own that can be written to, because the decoder changes the
    // last one of a negative value.
    Bytes in = hex(c.bytes);
    InternalDecimal r;
    memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(DrdaZDtoInternalDec(rec(r), in.data(), static_cast<uint16_t>(in.size()), c.scale, c.ccsid, &cc), 0);
    EXPECT_EQ(read(r), c.expected) << c.bytes << " " << c.ccsid;
    EXPECT_EQ(hexOf(in), c.afterwards) << c.bytes << " " << c.ccsid;
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(NumericTest, ZonedEncodes) {
  // As with packed fields, the digits are aligned on the decimal point: -12.3 in 5 places with
  // scale 2 is 012.30, so F0 F1 F2 F3 D0. Only a negative value changes the zone of the last byte,
  // to D in the EBCDIC and ASCII code pages alike.
  struct Case {
    Dec value;
    unsigned char length, scale;
    uint16_t ccsid;
    const char* expected;
  } cases[] = {
      {{"123", 2, true}, 5, 2, 500, "F0 F1 F2 F3 D0"},
      {{"123", 2, false}, 5, 1, 1252, "30 30 31 32 33"},
      {{"123", 2, false}, 3, 1, 37, "F1 F2 F3"},
      {{"7", 1, true}, 1, 0, 819, "D7"},
      {{"", 0, false}, 4, 2, 1140, "F0 F0 F0 F0"},
      // Too many digits either side: cut to the field, never beyond it.
      {{"12345", 3, false}, 3, 0, 500, "F1 F2 F3"},
      {{"12345", 3, true}, 4, 1, 500, "F1 F2 F3 D4"},
  };
  for (const Case& c : cases) {
    InternalDecimal r = make(c.value);
    // One guard byte behind the field; 1u keeps the sum unsigned for the vector's size.
    Bytes out(c.length + 1u, 0xEE);
    EXPECT_EQ(InternalDectoDrdaZD(out.data(), rec(r), c.length, c.scale, c.ccsid, nullptr), 0);
    EXPECT_EQ(out.back(), 0xEE) << "written past the field";
    out.pop_back();
    EXPECT_EQ(hexOf(out), c.expected) << c.value;
  }
}

// Fields longer than the record's 80 places keep their low-order digits.
TEST_F(NumericTest, OversizedFieldsStayInsideTheRecord) {
  // 64 bytes hold 127 digits and the sign, here 124 zeros followed by 1, 2, 3 and D. That is 47
  // digits more than the record can take.
  Bytes packed(64, 0x00);
  packed[62] = 0x12;
  packed[63] = 0x3D;
  // The guard lies directly behind the record, so a decoder that ran off the record's end would
  // change guard[0].
  struct Guarded {
    InternalDecimal r;
    unsigned char guard[16];
  } g;
  memset(&g, 0x5A, sizeof g);
  EXPECT_EQ(DrdaFDtoInternalDec(rec(g.r), packed.data(), 64, 2), 0);
  EXPECT_EQ(g.r.digitCount, BASE_DECIMAL_DIGITS);
  // The exponent follows from the 80 digits kept, not from the 127 sent: 80 - 2 = 78. Using the
  // field's own length would shift the value by 47 places.
  EXPECT_EQ(g.r.exponent, 78);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(g.r.digits) + 77, 3), "123");
  EXPECT_EQ(g.guard[0], 0x5A);

  // The same limit for 200 zoned digits with scale 0: 80 are kept, the exponent is 80, and the
  // last digit and the sign come from D5.
  Bytes zoned(200, 0xF0);
  zoned.back() = 0xD5;
  memset(&g, 0x5A, sizeof g);
  EXPECT_EQ(DrdaZDtoInternalDec(rec(g.r), zoned.data(), 200, 0, 500, nullptr), 0);
  EXPECT_EQ(g.r.digitCount, BASE_DECIMAL_DIGITS);
  EXPECT_EQ(g.r.exponent, 80);
  EXPECT_EQ(g.r.digits[79], '5');
  EXPECT_EQ(g.r.negative, 1);
  EXPECT_EQ(g.guard[0], 0x5A);
}

// ---- DECFLOAT ---------------------------------------------------------------

// The text form, and the record, of decimal64 and decimal128 values. The
// vectors with other exponents and signs are the standard encodings of
// IEEE 754-2008 (DPD).
TEST_F(NumericTest, DecfloatDecodes) {
  // The record's exponent is the number of digits plus the exponent of the encoded integer: 12345
  // with exponent -2 gives 5 - 2 = 3. In 49 C5 the low ten bits are the group 345 and the bits
  // above them are 12. The text turns to E notation for a positive exponent (5E3, not 5000) and
  // for small fractions such as 1.2345E-3. Zero has no digits and exponent 0 in the record; its
  // sign survives there but not in the text.
  struct Case {
    const char* bytes;
    const char* text;
    Dec record;
  } cases[] = {
      {"22 38 00 00 00 00 00 00", "0", {"", 0, false}},
      {"A2 38 00 00 00 00 00 00", "0", {"", 0, true}},
      {"22 38 00 00 00 00 00 01", "1", {"1", 1, false}},
      {"A2 30 00 00 00 00 03 D0", "-7.50", {"750", 1, true}},
      {"22 44 00 00 00 00 00 05", "5E3", {"5", 4, false}},           // 5, exponent 3
      {"22 30 00 00 00 00 49 C5", "123.45", {"12345", 3, false}},     // 12345, exponent -2
      {"22 1C 00 00 00 00 49 C5", "1.2345E-3", {"12345", -2, false}}, // 12345, exponent -7
      {"22 44 00 00 00 00 00 12", "1.2E4", {"12", 5, false}},         // 12, exponent 3
      {"22 38 00 00 00 00 00 A3", "123", {"123", 3, false}},
      {"22 38 00 00 00 00 00 09", "9", {"9", 1, false}},
      {"6E 38 00 00 00 00 00 00", "9000000000000000", {"9000000000000000", 16, false}},
      {"77 FC FF 3F CF F3 FC FF", "9.999999999999999E384", {"9999999999999999", 385, false}},
      {"00 00 00 00 00 00 00 01", "1E-398", {"1", -397, false}},
      {"22 08 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "0", {"", 0, false}},
      {"22 08 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "1", {"1", 1, false}},
      {"A2 07 80 00 00 00 00 00 00 00 00 00 00 00 03 D0", "-7.50", {"750", 1, true}},
      // 34 nines, the largest exponent.
      {"77 FF CF F3 FC FF 3F CF F3 FC FF 3F CF F3 FC FF", "9.999999999999999999999999999999999E6144",
       {"9999999999999999999999999999999999", 6145, false}},
  };
  for (const Case& c : cases) {
    Bytes in = hex(c.bytes);
    EXPECT_EQ(text(in), c.text) << c.bytes;
    EXPECT_EQ(rc, 0) << c.bytes;
    // The reported length leaves out the terminating NUL.
    EXPECT_EQ(length, static_cast<SQLLEN>(strlen(c.text))) << c.bytes;
    EXPECT_EQ(decodeDfp(in), c.record) << c.bytes;
  }
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(NumericTest, DecfloatEncodes) {
  // The encoded exponent is the record's exponent minus the digit count: "750" with exponent 1 is
  // 750 with exponent -2. The largest decimal64 exponent is 369, so "1" with exponent 385, which
  // is 1E384, is stored as 1 followed by 15 zeros with exponent 369. For the special values the
  // exponent field names the kind instead of a power of ten.
  struct Case {
    Dec value;
    unsigned char byteLength;
    const char* expected;
  } cases[] = {
      {{"9", 1, false}, 8, "22 38 00 00 00 00 00 09"},
      {{"9000000000000000", 16, false}, 8, "6E 38 00 00 00 00 00 00"},
      {{"750", 1, true}, 8, "A2 30 00 00 00 00 03 D0"},
      {{"750", 1, true}, 16, "A2 07 80 00 00 00 00 00 00 00 00 00 00 00 03 D0"},
      {{"", 0, false}, 8, "22 38 00 00 00 00 00 00"},
      {{"9999999999999999", 385, false}, 8, "77 FC FF 3F CF F3 FC FF"},
      // Leading zeros take no place; beyond 16 digits the rest are cut.
      {{"000000000000000000000000012345", 3 + 25, false}, 8, "22 30 00 00 00 00 49 C5"},
      // An exponent above the range moves into free leading places.
      {{"1", 385, false}, 8, "47 FC 00 00 00 00 00 00"},
      // The special values by their marks.
      {{"NaN", DRDA_DEC_NAN, false}, 8, "7C 00 00 00 00 00 00 00"},
      {{"-NaN", DRDA_DEC_NEGATIVE_NAN, true}, 8, "FC 00 00 00 00 00 00 00"},
      {{"sNaN", DRDA_DEC_SNAN, false}, 8, "7E 00 00 00 00 00 00 00"},
      {{"-sNaN", DRDA_DEC_NEGATIVE_SNAN, true}, 8, "FE 00 00 00 00 00 00 00"},
      {{"Infinity", DRDA_DEC_INFINITY, false}, 8, "78 00 00 00 00 00 00 00"},
      {{"-Infinity", DRDA_DEC_NEGATIVE_INFINITY, true}, 16, "F8 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const Case& c : cases) {
    InternalDecimal r = make(c.value);
    Bytes out(c.byteLength + 1u, 0xEE);
    EXPECT_EQ(InternalDecToDrdaDFP(out.data(), rec(r), c.byteLength, 0), 0) << c.value;
    EXPECT_EQ(out.back(), 0xEE) << "written past the field";
    out.pop_back();
    EXPECT_EQ(hexOf(out), c.expected) << c.value;
  }
}

// Beyond 16 digits the rest are cut, not rounded; the exponent follows.
TEST_F(NumericTest, DecfloatEncodingCutsExtraDigits) {
  // Of 17 digits the first 16 are kept, and the integer's exponent rises from 0 to 1 to make up
  // for the lost place. The record's exponent therefore stays 17, and the last kept digit is 6;
  // rounding would have made it 7.
  InternalDecimal r = make({"12345678901234567", 17, false});
  Bytes dfp(8);
  ASSERT_EQ(InternalDecToDrdaDFP(dfp.data(), rec(r), 8, 0), 0);
  EXPECT_EQ(decodeDfp(dfp), (Dec{"1234567890123456", 17, false}));
  EXPECT_EQ(text(dfp), "1.234567890123456E16");
  // The value that was moved into the free leading places when encoded shows its 15 added zeros in
  // the text.
  EXPECT_EQ(text(hex("47 FC 00 00 00 00 00 00")), "1.000000000000000E384");
}

TEST_F(NumericTest, DecfloatEncodingRefusesWhatTheFormatCannotHold) {
  // The second value has exponent 400 - 16 = 384, above 369, and its 16 digits leave no free place
  // to move into. The third is 1E-399, one below the smallest exponent of -398. The encoder
  // answers 1 for such values and does not store the nearest one it could.
  const Dec refused[] = {{"1", 32767, false}, {"1234567890123456", 400, false}, {"1", -397 - 1, false}};
  for (const Dec& d : refused) {
    InternalDecimal r = make(d);
    unsigned char out[8];
    EXPECT_EQ(InternalDecToDrdaDFP(out, rec(r), 8, 0), 1) << d;
  }
}

TEST_F(NumericTest, DecfloatSpecialValues) {
  // The decoder stores the name of the value as the record's digits and its mark as the exponent,
  // the same pairs the encoder test feeds in. Code that handles a record must look for these marks
  // before it treats the exponent as a power of ten. The 12 in the second byte of -NaN has no
  // effect on the result.
  struct Case {
    const char* bytes;
    const char* text;
    int exponent;
  } cases[] = {
      {"78 00 00 00 00 00 00 00", "Infinity", DRDA_DEC_INFINITY},
      {"F8 00 00 00 00 00 00 00", "-Infinity", DRDA_DEC_NEGATIVE_INFINITY},
      {"7C 00 00 00 00 00 00 00", "NaN", DRDA_DEC_NAN},
      {"FC 12 00 00 00 00 00 00", "-NaN", DRDA_DEC_NEGATIVE_NAN},
      {"7E 00 00 00 00 00 00 00", "sNaN", DRDA_DEC_SNAN},
      {"FE 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "-sNaN", DRDA_DEC_NEGATIVE_SNAN},
  };
  for (const Case& c : cases) {
    Bytes in = hex(c.bytes);
    EXPECT_EQ(text(in), c.text);
    Dec d = decodeDfp(in);
    EXPECT_EQ(d.digits, c.text);
    EXPECT_EQ(d.exponent, c.exponent);
  }
  EXPECT_EQ(errorNumbers(), "");
  // Too small a buffer: cut with 01004, the full length reported.
  EXPECT_EQ(text(hex("F8 00 00 00 00 00 00 00"), 4), "-In");
  // A cut special value still counts as a success: three characters and the NUL fill the four
  // bytes, and the length 9 is that of the whole "-Infinity".
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(length, 9);
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_TRUE(errors().errorAt(0)->isWarning());
  EXPECT_EQ(errors().errorAt(0)->stateId, BASE_WARN_TRUNCATED);
}

// A finite value that does not fit is not written: the caller converts
// through the record instead.
TEST_F(NumericTest, FiniteTextThatDoesNotFitIsLeftToTheCaller) {
  Bytes v = hex("22 30 00 00 00 00 49 C5");  // 123.45
  // The six characters need a seventh byte for the NUL. On refusal the call returns 1 and leaves
  // the buffer and the length untouched, without a warning, unlike the special values, which are
  // cut. With 7 bytes the same value goes through.
  EXPECT_EQ(text(v, 6), "######");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(text(v, 7), "123.45");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(errorNumbers(), "");
}

TEST_F(NumericTest, LiteralsOfTheSpecialValues) {
  // Letters match in either case, one sign at most may lead, and the whole text must match, so
  // NANS and INFINITE are refused. An ordinary number such as 1.5 gets 1 as well: this function
  // handles the special values alone. A refused text still sets the first output byte to 0.
  struct Case {
    const char* text;
    int result;
    unsigned char first;
  } cases[] = {
      {"+nan", 0, 0x7C},      {"Infinity", 0, 0x78}, {"inf", 0, 0x78},  {"+INFINITY", 0, 0x78},
      {"-Inf", 0, 0xF8},      {"-infinity", 0, 0xF8}, {"NaN", 0, 0x7C}, {"-nan", 0, 0xFC},
      {"sNaN", 0, 0x7E},      {"+SNAN", 0, 0x7E},    {"-snan", 0, 0xFE}, {"+-INF", 1, 0},
      {"NANS", 1, 0},         {"", 1, 0},            {"INFINITE", 1, 0}, {"1.5", 1, 0},
  };
  for (const Case& c : cases) {
    for (unsigned char precision : {16, 34}) {
      // Precision 34 takes 16 bytes and precision 16 takes 8; the byte behind the value is the
      // guard.
      const size_t size = precision > 16 ? 16 : 8;
      Bytes out(size + 1, 0xEE);
      EXPECT_EQ(LiteraltoDecFloat(out.data(), U(c.text), precision), c.result) << c.text;
      EXPECT_EQ(out[0], c.first) << c.text;
      EXPECT_EQ(out[size], 0xEE) << c.text;
      if (c.result == 0) {
        // The first byte alone tells the special values apart, so the bytes behind it have to be
        // cleared from their 0xEE filling.
        EXPECT_EQ(std::vector<unsigned char>(out.begin() + 1, out.end() - 1), Bytes(size - 1, 0)) << c.text;
      }
    }
  }
}

TEST_F(NumericTest, DecfloatAsDoubleAndFloat) {
  // The last argument of DrdaDFPtoDouble picks the target: 1 stores an 8-byte double, 0 a 4-byte
  // float. A value too large for the target becomes infinity and one too small becomes zero, both
  // with return code 0.
  struct Case {
    const char* bytes;
    double asDouble;
    float asFloat;
  } cases[] = {
      {"22 38 00 00 00 00 00 01", 1.0, 1.0f},
      {"A2 30 00 00 00 00 03 D0", -7.5, -7.5f},
      {"22 1C 00 00 00 00 49 C5", 0.0012345, 0.0012345f},
      {"22 38 00 00 00 00 00 00", 0.0, 0.0f},
      {"A2 07 80 00 00 00 00 00 00 00 00 00 00 00 03 D0", -7.5, -7.5f},
      // 1E39 is beyond a float: Infinity, and a finite double.
      {"22 D4 00 00 00 00 00 01", 1e39, INFINITY},
      // 1E-400 is below both.
      {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 0.0, 0.0f},
  };
  for (const Case& c : cases) {
    Bytes in = hex(c.bytes);
    // Starting from -99 proves that an expected 0.0 was stored by the call and was not there
    // before.
    double d = -99;
    SQLLEN len = 0;
    BaseOutString od(&d, static_cast<SQLLEN>(sizeof d), &len, nullptr);
    EXPECT_EQ(DrdaDFPtoDouble(&od, in.data(), static_cast<uint16_t>(in.size()), 1), 0);
    EXPECT_DOUBLE_EQ(d, c.asDouble) << c.bytes;
    EXPECT_EQ(len, 8);
    float f = -99;
    BaseOutString of(&f, static_cast<SQLLEN>(sizeof f), &len, nullptr);
    EXPECT_EQ(DrdaDFPtoDouble(&of, in.data(), static_cast<uint16_t>(in.size()), 0), 0);
    EXPECT_FLOAT_EQ(f, c.asFloat) << c.bytes;
    EXPECT_EQ(len, 4);
  }
}

// Lets the conversion store its 8 bytes straight into an integer. A NaN never compares equal to
// itself, and moving a signaling one through floating-point registers may alter it, so the
// patterns are compared as integers. The return code is not passed on.
uint64_t doubleBits(const Bytes& dfp) {
  uint64_t bits = 0;
  SQLLEN len = 0;
  BaseOutString out(&bits, static_cast<SQLLEN>(sizeof bits), &len, nullptr);
  DrdaDFPtoDouble(&out, dfp.data(), static_cast<uint16_t>(dfp.size()), 1);
  return bits;
}
// The same for the 4-byte form, with 0 as the last argument and a 4-byte destination.
uint32_t floatBits(const Bytes& dfp) {
  uint32_t bits = 0;
  SQLLEN len = 0;
  BaseOutString out(&bits, static_cast<SQLLEN>(sizeof bits), &len, nullptr);
  DrdaDFPtoDouble(&out, dfp.data(), static_cast<uint16_t>(dfp.size()), 0);
  return bits;
}

TEST_F(NumericTest, DecfloatSpecialValuesAsBinaryPatterns) {
  // Infinity and NaN share an exponent of all ones. A signaling NaN has the top fraction bit clear
  // and needs some other bit set, here the lowest, or it would read as infinity. The negative
  // quiet NaN carries that low bit too, while the positive one does not.
  struct Case {
    const char* bytes;
    uint64_t asDouble;
    uint32_t asFloat;
  } cases[] = {
      {"78 00 00 00 00 00 00 00", 0x7FF0000000000000ull, 0x7F800000u},
      {"F8 00 00 00 00 00 00 00", 0xFFF0000000000000ull, 0xFF800000u},
      {"7E 00 00 00 00 00 00 00", 0x7FF0000000000001ull, 0x7F800001u},
      {"FE 00 00 00 00 00 00 00", 0xFFF0000000000001ull, 0xFF800001u},
      {"7C 00 00 00 00 00 00 00", 0x7FF8000000000000ull, 0x7FC00000u},
      {"FC 00 00 00 00 00 00 00", 0xFFF8000000000001ull, 0xFFC00001u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doubleBits(hex(c.bytes)), c.asDouble) << c.bytes;
    EXPECT_EQ(floatBits(hex(c.bytes)), c.asFloat) << c.bytes;
  }
}

// 16 significant digits with exponent 280 are about 10^295: finite.
TEST_F(NumericTest, LargeDecfloatStaysFinite) {
  // The record's exponent 296 less the 16 digits gives the encoded exponent 280.
  InternalDecimal r = make({"1234567890123456", 296, false});
  Bytes dfp(8);
  ASSERT_EQ(InternalDecToDrdaDFP(dfp.data(), rec(r), 8, 0), 0);
  double d = 0;
  uint64_t bits = doubleBits(dfp);
  memcpy(&d, &bits, sizeof d);
  EXPECT_TRUE(std::isfinite(d));
  // The quotient is checked instead of the difference, because neighbouring doubles of this size
  // lie far more than 1e-12 apart.
  EXPECT_NEAR(d / 1.234567890123456e295, 1.0, 1e-12);
  // 34 digits of decimal128 are cut to what 64 bits hold.
  r = make({"1234567890123456789012345678901234", 34, true});
  dfp.assign(16, 0);
  ASSERT_EQ(InternalDecToDrdaDFP(dfp.data(), rec(r), 16, 0), 0);
  bits = doubleBits(dfp);
  memcpy(&d, &bits, sizeof d);
  // The divisor is negative, so a quotient near 1 also proves that the sign came through.
  EXPECT_NEAR(d / -1.234567890123456789e33, 1.0, 1e-12);
}

// Every number 0-999 has its declet, and every declet (the 24 redundant
// ones too) decodes to digits that encode back to a declet of the same
// digits.
TEST_F(NumericTest, EveryDecletRoundTrips) {
  // Three digits with exponent 3 make an integer that fills exactly the lowest declet. The leading
  // zeros are gone after decoding, so 007 comes back as "7" and 000 as no digits.
  for (unsigned n = 0; n < 1000; n++) {
    char digits[4];
    snprintf(digits, sizeof digits, "%03u", n);
    InternalDecimal r = make({digits, 3, false});
    Bytes dfp(8);
    ASSERT_EQ(InternalDecToDrdaDFP(dfp.data(), rec(r), 8, 0), 0);
    Dec back = decodeDfp(dfp);
    EXPECT_EQ(back.digits, n == 0 ? std::string() : std::to_string(n));
  }
  for (unsigned declet = 0; declet < 1024; declet++) {
    Bytes dfp = hex("22 38 00 00 00 00 00 00");
    // The declet's upper two bits go to the end of byte 6 and the lower eight to byte 7: 1023
    // gives 03 FF.
    dfp[6] = static_cast<unsigned char>(declet >> 8);
    dfp[7] = static_cast<unsigned char>(declet);
    Dec d = decodeDfp(dfp);
    ASSERT_LE(d.digits.size(), 3u);
    for (char c : d.digits) ASSERT_TRUE(c >= '0' && c <= '9') << declet;
    InternalDecimal r = make(d);
    Bytes again(8);
    ASSERT_EQ(InternalDecToDrdaDFP(again.data(), rec(r), 8, 0), 0);
    // The decoded values are compared, not the bytes, because a redundant declet is encoded again
    // as the regular one for its digits.
    EXPECT_EQ(decodeDfp(again), d) << declet;
  }
}

// Random values of both widths: encoded, then decoded, they are the value.
TEST_F(NumericTest, RandomDecfloatsRoundTrip) {
  // The fixed seed makes each run test the same values, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; i++) {
    const bool wide = i & 1;
    const unsigned precision = wide ? 34 : 16;
    // These are the limits for the exponent of the integer formed by the digits. The record's
    // exponent is higher by the number of digits, which is added where the value is built.
    const int minExponent = wide ? -6176 : -398, maxExponent = wide ? 6111 : 369;
    std::string digits;
    const unsigned n = 1 + random() % precision;
    // The first digit is not 0, since the encoder drops leading zeros and the value would come
    // back with fewer digits. Trailing zeros are allowed: the exponent is stored as given, so they
    // survive.
    digits += static_cast<char>('1' + random() % 9);
    while (digits.size() < n) digits += static_cast<char>('0' + random() % 10);
    const int exponent = minExponent + static_cast<int>(random() % (maxExponent - minExponent + 1));
    Dec value{digits, exponent + static_cast<int>(n), (random() & 1) != 0};
    InternalDecimal r = make(value);
    Bytes dfp(wide ? 16 : 8);
    ASSERT_EQ(InternalDecToDrdaDFP(dfp.data(), rec(r), static_cast<unsigned char>(dfp.size()), 0), 0) << value;
    ASSERT_EQ(decodeDfp(dfp), value) << hexOf(dfp);
  }
}

// ---- S/390 floating point ---------------------------------------------------

TEST_F(NumericTest, S390ShortToIeeeSingle) {
  // The S/390 format has a sign bit, seven bits of exponent to base 16 with an excess of 64, and a
  // fraction below 1. 0xC276A000 has exponent 0x42 - 64 = 2 and fraction 0.76A, so its size is
  // hexadecimal 76.A, or 118.625. The range is wider than that of an IEEE single, so large values
  // become infinity and small ones turn subnormal or zero.
  struct Case {
    uint32_t s390;
    uint32_t ieee;
  } cases[] = {
      {0x41100000u, 0x3F800000u},  // 1.0
      {0xC1100000u, 0xBF800000u},  // -1.0
      {0x00000000u, 0x00000000u},
      {0x80000000u, 0x80000000u},  // -0.0
      {0xC276A000u, 0xC2ED4000u},  // -118.625
      {0x40800000u, 0x3F000000u},  // 0.5
      {0x7FFFFFFFu, 0x7F800000u},  // beyond a float
      {0x21100000u, 0x00200000u},  // 2^-128: a subnormal
      {0x00100000u, 0x00000000u},  // 2^-260: nothing left
  };
  for (const Case& c : cases) {
    // The float serves only as a carrier for the S/390 bit pattern; its value as an IEEE number
    // means nothing until it is converted.
    float in, out;
    memcpy(&in, &c.s390, sizeof in);
    out = ibm2IeeeSingleFloat(in);
    uint32_t bits;
    memcpy(&bits, &out, sizeof bits);
    // Comparing bits keeps 0.0 and -0.0 apart, which compare equal as floats.
    EXPECT_EQ(bits, c.ieee) << std::hex << c.s390;
  }
}

TEST_F(NumericTest, S390LongToIeeeDouble) {
  // The long format has the same exponent but 56 fraction bits, up to three more than a double
  // holds. The largest value shows that they are cut: rounding 56 ones would carry to
  // 0x4FB0000000000000. The whole exponent range fits a double, so 2^-260, which was lost as a
  // single, is an ordinary number here.
  struct Case {
    uint64_t s390;
    uint64_t ieee;
  } cases[] = {
      {0x4110000000000000ull, 0x3FF0000000000000ull},  // 1.0
      {0xC110000000000000ull, 0xBFF0000000000000ull},
      {0x0000000000000000ull, 0x0000000000000000ull},
      {0xC276A00000000000ull, 0xC05DA80000000000ull},  // -118.625
      {0x4019999999999999ull, 0x3FB9999999999999ull},  // about 0.1: the low bits are cut
      {0x7FFFFFFFFFFFFFFFull, 0x4FAFFFFFFFFFFFFFull},  // the largest is finite
      {0x0010000000000000ull, 0x2FB0000000000000ull},  // the smallest
  };
  for (const Case& c : cases) {
    double in, out;
    memcpy(&in, &c.s390, sizeof in);
    out = ibm2IeeeDoubleFloat(in);
    uint64_t bits;
    memcpy(&bits, &out, sizeof bits);
    EXPECT_EQ(bits, c.ieee) << std::hex << c.s390;
  }
}

}  // namespace
