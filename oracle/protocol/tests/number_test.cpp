// The NUMBER codec: one table of values both ways, the edges of every
// decoder and encoder, values that do not fit, and random values through
// both directions and against the peer's own encoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "peernumber.h"
#include "ttcnetbuffer.h"
#include "ttcnumber.h"
#include "zutestenv.h"

namespace {

// Gives upper-case pairs with single spaces between them, the same form as the expected strings in
// the tables.
std::string hexOf(const unsigned char* p, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    if (i) s += ' ';
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// The opposite of hexOf. Digits must come in pairs. The result may contain zero bytes, so its size
// has to be taken from the string and not from strlen.
std::string bytesOf(const char* hex) {
  std::string out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

// What an encoder wrote, length byte included, as hex.
std::string written(const unsigned char* out) { return hexOf(out, out[0] + 1u); }

// The pointer lives only as long as the string. A temporary such as u(bytesOf("C1 06")) is good
// until the end of the full expression, which covers the call it is passed to.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
char lenOf(const std::string& s) { return static_cast<char>(s.size()); }

// "[-]digits[.digits]" as the framework's decimal record.
InternalDecimal decimalOf(const std::string& text) {
  // The value is 0.digits times 10^exponent, so before counts the digits ahead of the point: "1.5"
  // gives 15 with exponent 1, "100" gives 1 with exponent 3, and "-.05" gives 5 with exponent -1
  // and the sign.
  InternalDecimal d{};
  size_t at = 0;
  if (text[0] == '-') {
    d.negative = 1;
    at = 1;
  }
  std::string digits;
  int before = 0;
  bool point = false;
  for (; at < text.size(); at++) {
    if (text[at] == '.') {
      point = true;
      continue;
    }
    // Leading zeros are dropped. One that follows the point lowers the exponent, and one before
    // it, as in "0.5", changes nothing.
    if (digits.empty() && text[at] == '0') {
      if (point) before--;
      continue;
    }
    digits += text[at];
    if (!point) before++;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  // No digits left means zero, which is written as the digit 0 with exponent 1 and no sign, so
  // "-0.00" and "0" give equal records.
  if (digits.empty()) {
    d.negative = 0;
    digits = "0";
    before = 1;
  }
  d.exponent = static_cast<int16_t>(before);
  d.digitCount = static_cast<uint16_t>(digits.size());
  // The digits are ASCII characters without a terminator, and digitCount alone says where they
  // end.
  memcpy(d.digits, digits.data(), digits.size());
  return d;
}

// Writes the record as one string to compare, so a failed check shows sign, digits and exponent
// together: -1.5 reads "-15e1".
std::string digitsOf(const InternalDecimal& d) {
  return (d.negative ? "-" : "") + std::string(reinterpret_cast<const char*>(d.digits), d.digitCount) + "e" +
         std::to_string(d.exponent);
}

// Free-notation text with room for any plain form.
std::string text(const std::string& number, int16_t* rc = nullptr) {
  // A failure comes back as "rc" and the code, so a comparison with the expected number fails with
  // the reason in view.
  char out[TTC_NUMBER_TEXT_ROOM + 64];
  int16_t n = -1;
  int16_t r = NumberToString(u(number), lenOf(number), out, sizeof out, -1, &n, nullptr);
  if (rc) *rc = r;
  return r == 0 ? std::string(out, static_cast<size_t>(n)) : "rc " + std::to_string(r);
}

class NumberTest : public ZuTestEnv {
 protected:
  // "E34,6071 W14": the records posted, taken off the list.
  std::string diags() {
    // Warnings and errors are kept in the order they were posted, and the message number is added
    // only when it is not 0. Clearing the list keeps one case's records out of the next.
    std::string out;
    for (ZUSIZE_T i = 0; i < errors().getCount(); i++) {
      const ZuError* e = errors().errorAt(i);
      if (!out.empty()) out += " ";
      out += (e->isWarning() ? "W" : "E") + std::to_string(e->stateId);
      if (e->number) out += "," + std::to_string(e->number);
    }
    errors().clear();
    return out;
  }
};

// One row serves both directions: text is what the decoder writes and what the encoders are given.
struct TableRow {
  const char* text;  // as NumberToString writes it
  const char* bytes;  // after the length byte
};

class NumberTable : public NumberTest, public ::testing::WithParamInterface<TableRow> {};

// Each value goes through each decoder and each encoder that can carry it. Encoders write a length
// byte first, and decoders get the bytes without it.
TEST_P(NumberTable, DecodesAndEncodes) {
  const TableRow& row = GetParam();
  std::string number = bytesOf(row.bytes);
  EXPECT_EQ(text(number), row.text);
  double d = 0;
  NumberToDouble(u(number), lenOf(number), &d);
  // The comparison is exact: for these values the decoder must give the same double as strtod.
  EXPECT_EQ(d, strtod(row.text, nullptr));

  unsigned char out[TTC_NUMBER_ROOM];
  // Builds the encoder's form, the length byte and then the number: "C1 06" is expected as "02 C1
  // 06".
  std::string expected = hexOf(u(std::string(1, static_cast<char>(number.size())) + number), number.size() + 1);
  ASSERT_EQ(DecimalToNumber(decimalOf(row.text), out), 0);
  EXPECT_EQ(written(out), expected);
  // The double encoder keeps 15 digits at least.
  if (strlen(row.text) <= 16) {
    ASSERT_EQ(DoubleToNumber(d, out), 0);
    EXPECT_EQ(written(out), expected);
  }
  // The peer's encoder writes the same bytes.
  EXPECT_EQ(tnspeer::numberBytes(row.text), number);

  uint32_t len = static_cast<uint32_t>(number.size());
  InternalDecimal dec{};
  // The 7 is there to be overwritten: the third argument, 1, must end up in keepDigits.
  dec.keepDigits = 7;
  NumberToDecimal(u(number), &len, 1, &dec);
  EXPECT_EQ(digitsOf(dec), digitsOf(decimalOf(row.text)));
  EXPECT_EQ(dec.keepDigits, 1);
  // len goes in as the number of bytes and comes back as the digit count plus 8, so 1.5, with two
  // digits, gives 10.
  EXPECT_EQ(len, dec.digitCount + 8u);

  // The integer encoders and NumberToBigInt are compared only for rows without a fraction, where
  // nothing is cut off.
  if (!strchr(row.text, '.')) {
    long long v = strtoll(row.text, nullptr, 10);
    BigIntToNumber(v, out);
    EXPECT_EQ(written(out), expected);
    long long back = 0;
    EXPECT_EQ(NumberToBigInt(u(number), lenOf(number), &back, 0), 0);
    EXPECT_EQ(back, v);
    // LongToNumber takes 32 bits: -2147483648 still goes through it, and -9223372036854775808 does
    // not.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      LongToNumber(static_cast<int32_t>(v), out);
      EXPECT_EQ(written(out), expected);
    }
  }
}

// After the exponent byte, each byte is a pair of decimal digits. Positive pairs are stored plus
// 1: C1 02 33 is 1 and 50, so 1.50. Negative pairs are stored as 101 less the pair, with 66 as
// terminator: 3D 62 66 holds 101 - 98 = 3, at the hundreds, so -300.
INSTANTIATE_TEST_SUITE_P(Values, NumberTable,
                         ::testing::Values(TableRow{"5", "C1 06"}, TableRow{"1.5", "C1 02 33"},
                                           TableRow{".05", "C0 06"}, TableRow{"100", "C2 02"},
                                           TableRow{"-1", "3E 64 66"}, TableRow{"-300", "3D 62 66"},
                                           TableRow{"-.05", "3F 60 66"},
                                           TableRow{"-2147483648", "3A 50 36 35 41 35 66"},
                                           TableRow{"-9223372036854775808", "35 5C 4F 44 1D 62 21 2F 18 2B 5D 66"}));

TEST_F(NumberTest, IntegerEncodersAtTheirEdges) {
  unsigned char out[TTC_NUMBER_ROOM];
  LongToNumber(0, out);
  EXPECT_EQ(written(out), "01 80");
  // The magnitude of INT32_MIN does not fit in an int32_t, so negating it in the same type would
  // overflow.
  LongToNumber(INT32_MIN, out);
  EXPECT_EQ(written(out), "07 3A 50 36 35 41 35 66");
  ULongToNumber(UINT32_MAX, out);
  EXPECT_EQ(written(out), "06 C5 2B 5F 61 49 60");
  BigIntToNumber(INT64_MIN, out);
  // 9223372036854775808 has 19 digits and so 10 pairs. With the exponent byte and the terminator
  // that makes 12 bytes.
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(written(out), "0C 35 5C 4F 44 1D 62 21 2F 18 2B 5D 66");
  // The magnitude is 2^32, one more than 32 unsigned bits can hold.
  BigIntToNumber(-4294967296LL, out);
  EXPECT_EQ(written(out), "07 3A 3B 07 05 1D 05 66");
  // The 20 digits of 2^64 - 1 fill 10 pairs, and a positive number has no terminator: 11 bytes.
  UBigIntToNumber(UINT64_MAX, out);
  EXPECT_EQ(written(out), "0B CA 13 2D 44 2D 08 26 0A 38 11 10");
  // Trailing zero places are not written.
  BigIntToNumber(1000000, out);
  EXPECT_EQ(written(out), "02 C4 02");
}

// bytes is the expected output with its length byte, and it is checked for failing values too.
struct DoubleRow {
  double v;
  int16_t rc;
  const char* bytes;
};

TEST_F(NumberTest, DoubleEncoderEdges) {
  const double inf = std::numeric_limits<double>::infinity();
  // Too large, infinite and NaN inputs fail, yet still write NUMBER zero, "01 80". Too small ones
  // become the same zero without an error. The upper limit lies between 1e125, which is 10 times
  // 100^62, and 1e126.
  const DoubleRow rows[] = {
      {-0.0, 0, "01 80"},
      {0.0, 0, "01 80"},
      {1e300, TTC_BAD_LENGTH, "01 80"},
      {inf, TTC_BAD_LENGTH, "01 80"},
      {-inf, TTC_BAD_LENGTH, "01 80"},
      {std::numeric_limits<double>::quiet_NaN(), TTC_BAD_LENGTH, "01 80"},
      {1e-200, 0, "01 80"},
      {-1e-200, 0, "01 80"},
      {1.0, 0, "02 C1 02"},
      {-1.0, 0, "03 3E 64 66"},
      {0.1, 0, "02 C0 0B"},
      {1e126, TTC_BAD_LENGTH, "01 80"},
      {1e125, 0, "02 FF 0B"},
      {-1e125, 0, "03 00 5B 66"},
      {1e-129, 0, "01 80"},
  };
  for (const DoubleRow& r : rows) {
    SCOPED_TRACE(r.v);
    // Zeroed first, so that written() has a defined length byte to read whatever the encoder does.
    unsigned char out[TTC_NUMBER_ROOM] = {};
    EXPECT_EQ(DoubleToNumber(r.v, out), r.rc);
    EXPECT_EQ(written(out), r.bytes);
  }
}

// value is the expected result for failing rows as well, since the decoder stores something in
// each case.
struct BigIntRow {
  const char* bytes;
  int asUnsigned;
  long long value;
  int16_t rc;
};

TEST_F(NumberTest, BigIntDecoder) {
  // A fraction is dropped with TTC_CUT, and a value out of range gives 0 with TTC_BAD_LENGTH. -0.5
  // shows both: cut to 0 when signed, refused when unsigned, because the sign alone rules it out.
  // The lone byte 00 stands for a value below the range and reads as -1 when signed.
  const BigIntRow rows[] = {
      {"C1 02 33", 0, 1, TTC_CUT},                 // 1.5
      {"3F 33 66", 0, 0, TTC_CUT},                 // -0.5
      {"3F 33 66", 1, 0, TTC_BAD_LENGTH},          // -0.5, unsigned
      {"CA 0A 17 22 49 04 45 37 4E 3B 09", 0, 0, TTC_BAD_LENGTH},  // 2^63
      {"CA 0A 17 22 49 04 45 37 4E 3B 09", 1, static_cast<long long>(1ull << 63), 0},
      {"CA 13 2D 44 2D 08 26 0A 38 11 10", 1, -1, 0},            // 2^64 - 1
      {"CA 13 2D 44 2D 08 26 0A 38 11 11", 1, 0, TTC_BAD_LENGTH},  // 2^64
      {"35 5C 4F 44 1D 62 21 2F 18 2B 5D 66", 0, INT64_MIN, 0},
      {"3E 64 66", 1, 0, TTC_BAD_LENGTH},  // -1, unsigned
      {"3E 64 66", 0, -1, 0},
      {"00", 0, -1, 0},
      {"80", 0, 0, 0},
      {"", 0, 0, 0},
      {"CB 02", 1, 0, TTC_BAD_LENGTH},  // 10^20: 21 integer digits
      {"C0 02", 0, 0, TTC_CUT},         // 0.01
      {"C1 02 66", 0, 0, TTC_BAD_LENGTH},  // a mantissa byte above 100
  };
  for (const BigIntRow& r : rows) {
    SCOPED_TRACE(r.bytes);
    std::string n = bytesOf(r.bytes);
    // No row expects 12345, so a decoder that left v alone would be noticed.
    long long v = 12345;
    EXPECT_EQ(NumberToBigInt(u(n), lenOf(n), &v, r.asUnsigned), r.rc);
    // Unsigned results come back in the bits of a long long, so 2^64 - 1 compares as -1 and 2^63
    // as the lowest negative value.
    EXPECT_EQ(v, r.value);
  }
}

// outSize counts the terminating zero, scale -1 asks for free notation, and fullLen -1 means that
// the length is not reported.
struct StringRow {
  std::string number;  // text the peer encodes
  int16_t scale;
  uint32_t outSize;
  int16_t rc;
  const char* text;
  int32_t fullLen;
};

TEST_F(NumberTest, StringDecoder) {
  // When the plain form is too long, a scientific one is tried. "-1.2E12" takes 7 characters and
  // the terminator, just 8. Digits were lost, so the result is TTC_CUT, and 18 is the length of
  // the full "-1.234567890123E12". "5.E10" for 50000000000 loses none and returns 0.
  const StringRow rows[] = {
      {"0.05", -1, 40, 0, ".05", -1},
      {"-1.5", -1, 40, 0, "-1.5", -1},
      {"1.5", 3, 10, 0, "1.500", -1},
      {"1" + std::string(125, '0'), -1, 20, 0, "1.E125", -1},
      {"123456.789", 0, 5, TTC_BAD_LENGTH, "", -1},
      // Only fraction digits would go: the whole form, for the caller to cut.
      {"123456.789", 0, 8, 0, "123456.789", -1},
      {"123456.789", -1, 8, 0, "123456.789", -1},
      // Shorter in scientific form.
      {"0.000000000000012", -1, 40, 0, ".000000000000012", -1},
      {"0.000000000000012", -1, 10, 0, "1.2E-14", -1},
      {"-1234567890123", -1, 8, TTC_CUT, "-1.2E12", 18},
      {"-1234567890123", -1, 5, TTC_BAD_LENGTH, "", -1},
      {"50000000000", -1, 6, 0, "5.E10", -1},
      {"56000000000", -1, 6, TTC_CUT, "5.E10", 6},
      {"12", 2, 6, 0, "12.00", -1},
      {"12", 3, 4, 0, "12", -1},  // no room for the point and a zero
      {"0", -1, 2, 0, "0", -1},
      {"0", -1, 1, TTC_BAD_LENGTH, "", -1},
      {"-0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000001234567890123456789012345678901234567",
       -1, 200, 0,
       "-.00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "0000000000000000000000000001234567890123456789012345678901234567",
       -1},
  };
  for (const StringRow& r : rows) {
    SCOPED_TRACE(r.number);
    std::string n = tnspeer::numberBytes(r.number);
    ASSERT_FALSE(n.empty());
    // The buffer must hold the whole text even when outSize is smaller: "123456.789" takes 11
    // bytes and is written in full for an outSize of 8.
    char out[TTC_NUMBER_TEXT_ROOM + 64];
    int16_t len = -1;
    // Only the rows that return TTC_CUT expect a length here. In the others the -1 must survive
    // the call.
    int32_t full = -1;
    int16_t rc = NumberToString(u(n), lenOf(n), out, r.outSize, r.scale, &len, &full);
    EXPECT_EQ(rc, r.rc);
    // After TTC_BAD_LENGTH neither the text nor its length is checked.
    if (rc != TTC_BAD_LENGTH) {
      EXPECT_EQ(std::string(out, static_cast<size_t>(len)), r.text);
      EXPECT_EQ(out[len], '\0');
    }
    EXPECT_EQ(full, r.fullLen);
  }
  // The single byte 0x00 and a digitless negative read as 0 here.
  EXPECT_EQ(text(bytesOf("00")), "0");
  // NumberWellFormed refuses these same bytes, so the text decoder is the more lenient of the two.
  EXPECT_EQ(text(bytesOf("3E 66")), "0");
  int16_t len = 0;
  // A null output buffer is refused with a code of its own.
  EXPECT_EQ(NumberToString(u(bytesOf("C1 06")), 2, nullptr, 10, -1, &len, nullptr), TTC_INVALID);
}

// sign follows ODBC, 1 for positive and 0 for negative, and value lists only the low bytes of val.
struct NumericRow {
  const char* number;
  int precision;
  int scale;
  int sign;
  const char* value;  // little-endian hex of the low bytes
  const char* errors;
};

TEST_F(NumberTest, NumericStructDecoder) {
  // val holds the number without its point: 12.25 is 1225 = 0x04C9, low byte first, with precision
  // 4 and scale 2. Precision is not below scale, so 0.001 has precision 3 although it has a single
  // significant digit.
  const NumericRow rows[] = {
      {"1.5", 2, 1, 1, "0F", ""},
      {"0.001", 3, 3, 1, "01", ""},
      {"-1.5", 2, 1, 0, "0F", ""},
      {"100", 3, 0, 1, "64", ""},
      {"0", 1, 0, 1, "00", ""},
      {"12.25", 4, 2, 1, "C9 04", ""},
      // 2^128 - 1 fits.
      {"340282366920938463463374607431768211455", 39, 0, 1, "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF", ""},
      // 39 places kept of 41, rounded half up by the 40th.
      {"0.00012345678901234567890123456789012345678", 39, 39, 1, "C1 BA DC 72 71 41 EC EA DE 0F D7 BF E3 C6 17", "W14"},
      // Nothing within 40 places: zero, and the warning.
      {"0.00000000000000000000000000000000000000000012", 1, 0, 1, "00", "W14"},
  };
  for (const NumericRow& r : rows) {
    SCOPED_TRACE(r.number);
    errors().clear();
    std::string n = tnspeer::numberBytes(r.number);
    ASSERT_FALSE(n.empty());
    uint32_t len = static_cast<uint32_t>(n.size());
    SQL_NUMERIC_STRUCT ns;
    // The fill exposes bytes of val that the decoder fails to set, since the expected value is
    // padded with zeros to 16 bytes.
    memset(&ns, 0xAB, sizeof ns);
    // Losing fraction digits still counts as success: the call returns 0 and only the posted
    // warning tells of the cut.
    EXPECT_EQ(NumberToDecimal(u(n), &len, &ns), 0);
    EXPECT_EQ(ns.precision, r.precision);
    EXPECT_EQ(ns.scale, r.scale);
    EXPECT_EQ(ns.sign, r.sign);
    std::string v = bytesOf(r.value);
    v.resize(SQL_MAX_NUMERIC_LEN, '\0');
    EXPECT_EQ(hexOf(ns.val, 16), hexOf(u(v), 16));
    EXPECT_EQ(diags(), r.errors);
  }
  uint32_t len = 2;
  // A null target gives TTC_INVALID, not the TTC_FAILED of a value that does not fit.
  EXPECT_EQ(NumberToDecimal(u(bytesOf("C1 06")), &len, static_cast<SQL_NUMERIC_STRUCT*>(nullptr)), TTC_INVALID);
}

// Values past 2^128 that the place count lets through, and the others the
// 16 bytes cannot hold: error 34 with message 6071, and -1.
TEST_F(NumberTest, NumericStructOutOfRange) {
  // The first row is one above the largest value accepted in NumericStructDecoder. Both have 39
  // digits, so a count of digits cannot tell them apart and the 128-bit value itself has to be
  // checked.
  const char* rows[] = {
      "340282366920938463463374607431768211456",   // 2^128
      "399999999999999999999999999999999999999",   // 20 places, first pair 3
      "-400000000000000000000000000000000000000",  // first pair 4
      "10000000000000000000000000000000000000000",  // 21 places
      "123456789012345678901234567890123456.7891",  // 40 digits with a fraction
      "0.5000000000000000000000000000000000000001",  // 39 places from 5: above 2^128
  };
  for (const char* r : rows) {
    SCOPED_TRACE(r);
    errors().clear();
    std::string n = tnspeer::numberBytes(r);
    ASSERT_FALSE(n.empty());
    uint32_t len = static_cast<uint32_t>(n.size());
    SQL_NUMERIC_STRUCT ns;
    EXPECT_EQ(NumberToDecimal(u(n), &len, &ns), TTC_FAILED);
    // The value below 1 also drew the warning of its cut.
    EXPECT_EQ(diags(), r[0] == '0' ? "W14 E34,6071" : "E34,6071");
  }
}

// More than 20 places of digits: rounded half up, never more than 22 bytes.
TEST_F(NumberTest, DecimalBeyondTwentyPlacesIsRounded) {
  struct Row {
    const char* in;
    const char* back;  // the value the bytes decode to
  };
  // With an even number of integer digits, 20 pairs keep 40 digits: the second row rounds ...7895
  // 51 up to ...7896 00. In the row of nines the carry runs through all the digits and makes the
  // number one digit longer. The row below 1 rounds up to -1 in the same way.
  const Row rows[] = {
      {"1234567890123456789012345678901234567890123456789", "1234567890123456789012345678901234567890000000000"},
      {"123456789012345678901234567890123456789551", "123456789012345678901234567890123456789600"},
      // Odd point position: the first place holds one digit, 39 in all.
      {"123456789012345678901234567890123456789012345", "123456789012345678901234567890123456789000000"},
      {"9999999999999999999999999999999999999999999", "10000000000000000000000000000000000000000000"},
      {"-0.99999999999999999999999999999999999999999", "-1"},
      {"-1234567890123456789012345678901234567890123456789", "-1234567890123456789012345678901234567890000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    unsigned char out[TTC_NUMBER_ROOM + 8];
    // The 8 extra bytes are a guard: the byte at TTC_NUMBER_ROOM must still be EE after the call.
    memset(out, 0xEE, sizeof out);
    InternalDecimal d = decimalOf(r.in);
    // Up to 40 digits can fit in 20 pairs without rounding, so a row with fewer would not test it.
    ASSERT_GT(d.digitCount, 40);
    EXPECT_EQ(DecimalToNumber(d, out), 0);
    // One exponent byte and 20 pairs. A negative number that uses all 20 pairs has no room for the
    // terminator.
    EXPECT_LE(out[0], 21);
    EXPECT_EQ(out[TTC_NUMBER_ROOM], 0xEE);
    uint32_t len = out[0];
    InternalDecimal back{};
    NumberToDecimal(out + 1, &len, 0, &back);
    // The decoders read a negative of 20 places as 19 (below): compare
    // with the peer's bytes instead.
    EXPECT_EQ(hexOf(out + 1, out[0]), hexOf(u(tnspeer::numberBytes(r.back)), tnspeer::numberBytes(r.back).size()));
    if (!d.negative) {
      EXPECT_EQ(digitsOf(back), digitsOf(decimalOf(r.back)));
    }
  }
  // Beyond the format's range.
  InternalDecimal big = decimalOf("1");
  // The record now means 0.1 times 10^127, which is 10^126, the first power of ten that the double
  // encoder refuses too.
  big.exponent = 127;
  unsigned char out[TTC_NUMBER_ROOM];
  EXPECT_EQ(DecimalToNumber(big, out), TTC_BAD_LENGTH);
  EXPECT_EQ(written(out), "01 80");
  // 0.1 times 10^-128 is 10^-129, too small to hold, and becomes zero without an error.
  big.exponent = -128;
  EXPECT_EQ(DecimalToNumber(big, out), 0);
  EXPECT_EQ(written(out), "01 80");
}

// A negative NUMBER of 21 bytes has no terminator; its last place is read
// as one.
TEST_F(NumberTest, NegativeOfTwentyPlacesReadsNineteen) {
  // 40 digits make 20 pairs, and with the exponent byte the number takes 21 bytes.
  std::string n = tnspeer::numberBytes("-1234567890123456789012345678901234567891");
  ASSERT_EQ(n.size(), 21u);
  // The last pair, 91, is lost and reads as 00. The magnitude keeps its 40 digits.
  EXPECT_EQ(text(n), "-1234567890123456789012345678901234567800");
  uint32_t len = 21;
  InternalDecimal d{};
  NumberToDecimal(u(n), &len, 0, &d);
  EXPECT_EQ(digitsOf(d), "-12345678901234567890123456789012345678e40");
}

TEST_F(NumberTest, MalformedBytes) {
  // A pair runs from 0 to 99, so positive bytes go from 01 to 64 and negative ones from 02 to 65.
  // The last row has 21 pairs, one more than the format takes.
  const char* rows[] = {
      "C1 00",        // positive place byte 0
      "C1 65",        // positive place byte 101
      "3E 01 66",     // negative place byte 1
      "3E 66 64 66",  // the terminator before the end
      "C1 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02",  // 22 bytes
  };
  for (const char* r : rows) {
    SCOPED_TRACE(r);
    std::string n = bytesOf(r);
    char out[TTC_NUMBER_TEXT_ROOM];
    int16_t len = 0;
    EXPECT_EQ(NumberToString(u(n), lenOf(n), out, sizeof out, -1, &len, nullptr), TTC_BAD_LENGTH);
    long long v = 0;
    EXPECT_EQ(NumberToBigInt(u(n), lenOf(n), &v, 0), TTC_BAD_LENGTH);
    // NumberToDouble is checked by its result alone, so d starts at 5 to show that bad bytes
    // really store 0.
    double d = 5;
    NumberToDouble(u(n), lenOf(n), &d);
    EXPECT_EQ(d, 0.0);
    errors().clear();
    uint32_t l = static_cast<uint32_t>(n.size());
    SQL_NUMERIC_STRUCT ns;
    EXPECT_EQ(NumberToDecimal(u(n), &l, &ns), TTC_FAILED);
    // Bytes that are not a number post the same error as a number too large for the struct.
    EXPECT_EQ(diags(), "E34,6071");
  }
}

// What a fetched NUMBER must look like to be read as one.
TEST_F(NumberTest, WellFormedBytes) {
  // The terminator of a negative number may be missing, as in 3E 64, but a sign and exponent
  // without a pair, as in 3E 66, are refused. 80 and 00 are complete by themselves and take no
  // pairs after them.
  struct Case {
    const char* bytes;
    bool wellFormed;
  } cases[] = {
      {"80", true},           {"00", true},           {"C1 06", true},        {"C1 02 33", true},
      {"3E 64 66", true},     {"3E 64", true},        {"3F 60 66", true},     {"FF 64 64", true},
      {"FF", false},          {"65", false},          {"C1", false},          {"80 02", false},
      {"80 C1 02", false},    {"3E 66", false},       {"C1 00", false},       {"C1 65", false},
      {"3E 01 66", false},    {"3E 66 64 66", false}, {"65 C1 02", false},
      {"C1 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02", false},
  };
  for (const Case& c : cases) {
    const std::string n = bytesOf(c.bytes);
    EXPECT_EQ(NumberWellFormed(u(n), static_cast<uint32_t>(n.size())), c.wellFormed) << c.bytes;
  }
  const std::string longest = tnspeer::numberBytes("-1234567890123456789012345678901234567891");
  // A negative of 21 bytes without a terminator is accepted, although the decoders read only 19 of
  // its pairs.
  EXPECT_TRUE(NumberWellFormed(u(longest), static_cast<uint32_t>(longest.size())));
  // No bytes at all is not a number here, while NumberToBigInt reads the same as 0.
  EXPECT_FALSE(NumberWellFormed(u(longest), 0));
}

TEST_F(NumberTest, TablesFollowTheirRules) {
  // The index is a positive mantissa byte, one more than its pair, so byte 43 gives "42".
  // ConvTableOnesA gives the second digit of that pair.
  EXPECT_EQ(std::string(ConvTableA[1], 2), "00");
  EXPECT_EQ(std::string(ConvTableA[43], 2), "42");
  EXPECT_EQ(std::string(ConvTableA[100], 2), "99");
  EXPECT_EQ(ConvTableOnesA[43], '2');
  uint64_t p = 1;
  // Up to 10^19 a power fits in 64 bits and is stored as it is, with exponent 0. The last
  // multiplication wraps around, but its result is not used.
  for (int n = 0; n <= 19; n++, p *= 10) {
    EXPECT_EQ(PowersOf10Mantissa[n], p);
    EXPECT_EQ(PowersOf10Exponent[n], 0);
  }
  // 10^22 is exact in 64 bits: 10^22 = 0x878678326EAC9000 x 2^10.
  EXPECT_EQ(PowersOf10Mantissa[22], 0x878678326EAC9000ull);
  EXPECT_EQ(PowersOf10Exponent[22], 10);
  for (int n = 20; n <= 308; n++) {
    SCOPED_TRACE(n);
    // From here on the top bit of the mantissa is set, so each entry keeps 64 significant bits and
    // has only one possible form.
    EXPECT_TRUE(PowersOf10Mantissa[n] >> 63);
    long double v = ldexpl(static_cast<long double>(PowersOf10Mantissa[n]), PowersOf10Exponent[n]);
    // The tolerance is smaller than the gap between doubles next to 1, so the ratio has to round
    // to exactly 1.
    EXPECT_NEAR(static_cast<double>(v / powl(10.0L, n)), 1.0, 1e-17);
  }
  for (int n = 1; n <= 350; n++) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(DivisorsOf10Mantissa[n] >> 63);
    // The entry stands for 10^-n as mantissa times 2^(exponent - 62). The powers go up to 10^350,
    // beyond the range of double, which is why the check uses long double.
    long double v = ldexpl(static_cast<long double>(DivisorsOf10Mantissa[n]), DivisorsOf10Exponent[n] - 62);
    EXPECT_NEAR(static_cast<double>(v * powl(10.0L, n)), 1.0, 1e-17);
  }
  for (int i = 57; i < 57 + 2047; i++) {
    SCOPED_TRACE(i);
    // After the offset of 57 the index is the exponent field of a double, and taking off the bias
    // of 1023 gives e. s is the power of ten stored for it.
    int e = i - 57 - 1023, s = ScalingTableExp[i];
    long double t = ldexpl(powl(10.0L, s), 12 + e);
    EXPECT_LT(t, ldexpl(1.0L, 64));
    // Together the two checks make s the largest power that keeps t below 2^64. For a value v with
    // 53-bit significand m, m times t over 2^64 equals v times 10^s, which therefore stays below
    // 2^53.
    EXPECT_GE(t * 10, ldexpl(1.0L, 64));
    EXPECT_NEAR(static_cast<double>(ScalingTable[i] / t), 1.0, 1e-17);
  }
}

// Random values through both directions.
class NumberProperty : public NumberTest {
 protected:
  // Each test gets its own fixture and so starts the same sequence again. A failure repeats no
  // matter which tests ran before it.
  std::mt19937_64 rng{20261216};
  // Returns decimal text with 1 to maxDigits significant digits and either sign. With digits 123,
  // a point of -2 gives "0.00123", 1 gives "1.23" and 5 gives "12300".
  std::string randomDecimal(int maxDigits) {
    int digits = 1 + static_cast<int>(rng() % static_cast<unsigned>(maxDigits));
    std::string s;
    for (int i = 0; i < digits; i++) s += static_cast<char>('0' + rng() % 10);
    // The first digit is not 0, so the text cannot be zero and its digits start with a significant
    // one.
    s[0] = static_cast<char>('1' + rng() % 9);
    // The point anywhere from 40 places before the digits to 40 after.
    int point = static_cast<int>(rng() % 81) - 40;
    std::string t;
    if (point <= 0)
      t = "0." + std::string(static_cast<size_t>(-point), '0') + s;
    else if (point >= digits)
      t = s + std::string(static_cast<size_t>(point - digits), '0');
    else
      t = s.substr(0, static_cast<size_t>(point)) + "." + s.substr(static_cast<size_t>(point));
    return (rng() & 1 ? "-" : "") + t;
  }
};

TEST_F(NumberProperty, IntegersRoundTripExactly) {
  unsigned char out[TTC_NUMBER_ROOM];
  for (int i = 0; i < 20000; i++) {
    // The random shift spreads the values over all bit lengths. Without it nearly all would have
    // 18 to 20 digits.
    uint64_t r = rng() >> (rng() % 64);
    // v is negative only when the shift is 0 and the top bit is set, about one value in 128. The
    // 32-bit cast below gives more negative values.
    long long v = static_cast<long long>(r), back = 0;
    BigIntToNumber(v, out);
    ASSERT_TRUE(NumberWellFormed(out + 1, out[0])) << v;
    ASSERT_EQ(NumberToBigInt(out + 1, static_cast<char>(out[0]), &back, 0), 0) << v;
    ASSERT_EQ(back, v);
    UBigIntToNumber(r, out);
    ASSERT_EQ(NumberToBigInt(out + 1, static_cast<char>(out[0]), &back, 1), 0) << r;
    // The full unsigned range comes back through the signed variable, and the cast restores the
    // value.
    ASSERT_EQ(static_cast<uint64_t>(back), r);
    int32_t s = static_cast<int32_t>(r);
    LongToNumber(s, out);
    ASSERT_EQ(NumberToBigInt(out + 1, static_cast<char>(out[0]), &back, 0), 0) << s;
    ASSERT_EQ(back, s);
    ULongToNumber(static_cast<uint32_t>(r), out);
    ASSERT_EQ(NumberToBigInt(out + 1, static_cast<char>(out[0]), &back, 1), 0);
    ASSERT_EQ(back, static_cast<uint32_t>(r));
  }
}

// The double encoder keeps at least 15 significant digits (its scaled
// integer lies between 2^52 / 10 and 2^53); the decoder gives the double
// nearest to the digits within one unit in the last place.
TEST_F(NumberProperty, DoublesComeBackWithinTheirDigits) {
  unsigned char out[TTC_NUMBER_ROOM];
  for (int i = 0; i < 20000; i++) {
    double v;
    // Random bits cover the exponents evenly. NaN, infinities and values outside 1e-125 to 1e125
    // are drawn again, since the encoder would refuse them or turn them into zero.
    do {
      uint64_t bits = rng();
      memcpy(&v, &bits, sizeof v);
    } while (!std::isfinite(v) || std::fabs(v) >= 1e125 || std::fabs(v) < 1e-125);
    ASSERT_EQ(DoubleToNumber(v, out), 0) << v;
    double back = 0;
    NumberToDouble(out + 1, static_cast<char>(out[0]), &back);
    // The scaled integer can be as small as 2^52 / 10, about 4.5e14. Rounding it by half a unit is
    // an error of 1.1e-15, and the bound leaves a little over that for the decoder.
    ASSERT_LE(std::fabs(back - v), std::fabs(v) * 1.2e-15) << v;
    std::string t = text(std::string(reinterpret_cast<char*>(out + 1), out[0]));
    double exact = strtod(t.c_str(), nullptr);
    // The difference between nextafter and the value is one unit in the last place at that size.
    // The comparison is with the written digits, not with v, so the encoder's rounding does not
    // count against the decoder.
    ASSERT_LE(std::fabs(back - exact), std::nextafter(std::fabs(exact), INFINITY) - std::fabs(exact)) << t;
  }
}

TEST_F(NumberProperty, DecimalsOfUpTo38DigitsKeepTheirValue) {
  unsigned char out[TTC_NUMBER_ROOM];
  int checked = 0;
  for (int i = 0; i < 20000; i++) {
    // 38 digits fit in 20 pairs even when the point splits the first and last pair, as 1 + 36 + 1
    // digits, so nothing is rounded and the digits must match exactly.
    std::string t = randomDecimal(38);
    InternalDecimal d = decimalOf(t);
    ASSERT_EQ(DecimalToNumber(d, out), 0) << t;
    // A negative of 20 places is read back as 19 (tested above).
    if (d.negative && out[0] == 21) continue;
    uint32_t len = out[0];
    InternalDecimal back{};
    NumberToDecimal(out + 1, &len, 0, &back);
    ASSERT_EQ(digitsOf(back), digitsOf(d)) << t;
    checked++;
  }
  // Makes sure that the skipped negatives stay few and the loop still tests nearly all its values.
  EXPECT_GT(checked, 19000);
}

// The same random values through the peer's encoder and the layer's
// decoders, and through the layer's encoder to the peer's bytes.
TEST_F(NumberProperty, PeerEncoderAndLayerDecodersAgree) {
  unsigned char out[TTC_NUMBER_ROOM];
  for (int i = 0; i < 20000; i++) {
    // 39 digits fit in 20 places wherever the point is.
    std::string t = randomDecimal(39);
    std::string n = tnspeer::numberBytes(t);
    ASSERT_FALSE(n.empty()) << t;
    // Negatives of 21 bytes are skipped: the layer would read only 19 of their 20 pairs.
    if (t[0] == '-' && n.size() == 21) continue;
    InternalDecimal d = decimalOf(t);
    uint32_t len = static_cast<uint32_t>(n.size());
    InternalDecimal back{};
    NumberToDecimal(u(n), &len, 0, &back);
    ASSERT_EQ(digitsOf(back), digitsOf(d)) << t;
    // Text: the canonical form of the input.
    std::string canon = t;
    // Zeros are removed only behind a point: "12.50" becomes "12.5", while the zeros of "1200" are
    // part of its value.
    if (canon.find('.') != std::string::npos) {
      while (canon.back() == '0') canon.pop_back();
      // A fraction made up of zeros alone leaves the point at the end, and it goes too.
      if (canon.back() == '.') canon.pop_back();
    }
    size_t z = canon[0] == '-' ? 1 : 0;
    // The decoder writes no zero before the point, so "-0.5" becomes "-.5". z steps over the sign.
    if (canon.compare(z, 2, "0.") == 0) canon.erase(z, 1);
    ASSERT_EQ(text(n), canon) << t;
    ASSERT_EQ(DecimalToNumber(d, out), 0);
    // Two separately written encoders must agree byte for byte, which catches an error that the
    // layer's encoder and decoder share and a round trip would hide.
    ASSERT_EQ(hexOf(out + 1, out[0]), hexOf(u(n), n.size())) << t;
    double want = strtod(t.c_str(), nullptr), got = 0;
    NumberToDouble(u(n), lenOf(n), &got);
    ASSERT_LE(std::fabs(got - want), std::fabs(want) * 1e-15) << t;
  }
  for (int i = 0; i < 20000; i++) {
    long long v = static_cast<long long>(rng() >> (rng() % 64));
    // The shift alone gives few negatives, so the sign is also turned for half of the values.
    if (rng() & 1) v = -v;
    std::string n = tnspeer::numberBytes(std::to_string(v));
    long long back = 0;
    ASSERT_EQ(NumberToBigInt(u(n), lenOf(n), &back, 0), 0) << v;
    ASSERT_EQ(back, v);
    BigIntToNumber(v, out);
    ASSERT_EQ(hexOf(out + 1, out[0]), hexOf(u(n), n.size())) << v;
  }
}

}  // namespace
