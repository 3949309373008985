// Every NUMBER decoder over the same bytes, then the encoders over what came
// back.
//
// Input: byte 0 the text room of NumberToString (0 to 255), byte 1 its scale
// (signed), the rest (at most 127 bytes) the NUMBER after its length byte.
//
// Checks:
// - bytes outside the format (more than 21, a place byte out of range) give
//   -1426 exactly from the text and integer decoders, and error 34 from the
//   SQL_NUMERIC_STRUCT decoder; well-formed bytes always give a free-notation
//   text in 171 bytes;
// - the text stays within its room: outSize for a cut scientific form, at
//   most 170 characters when the plain form is written whole; statuses are
//   those of the codec only;
// - the free-notation text is the plain form of the decoded decimal;
// - a decoded integer, double or decimal encodes (into 22 bytes) to bytes
//   that decode to the same value (the double within the encoder's 15
//   digits), except where the value lies outside what the encoder writes;
// - a SQL_NUMERIC_STRUCT value is the decimal's digits at its scale.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "ttcnetbuffer.h"
#include "ttcnumber.h"

namespace {

bool malformed(const unsigned char* n, int len) {
  if (len <= 0) return false;
  if (len > 21) return true;
  if (n[0] == 0x80) return false;
  if (n[0] & 0x80) {
    for (int i = 1; i < len; i++)
      if (n[i] < 1 || n[i] > 100) return true;
    return false;
  }
  int end = len == 21 || (len > 1 && n[len - 1] == 102) ? len - 1 : len;
  for (int i = 1; i < end; i++)
    if (n[i] < 2 || n[i] > 101) return true;
  return false;
}

// The plain form of a decoded decimal, as the text decoder writes it.
std::string plain(const InternalDecimal& d) {
  std::string digits(reinterpret_cast<const char*>(d.digits), d.digitCount);
  if (digits == "0") return "0";
  std::string s = d.negative ? "-" : "";
  int e = d.exponent;
  if (e <= 0) return s + "." + std::string(static_cast<size_t>(-e), '0') + digits;
  if (e >= d.digitCount) return s + digits + std::string(static_cast<size_t>(e - d.digitCount), '0');
  return s + digits.substr(0, static_cast<size_t>(e)) + "." + digits.substr(static_cast<size_t>(e));
}

std::string same(const InternalDecimal& d) {
  return std::to_string(d.negative) + " " + std::to_string(d.exponent) + " " +
         std::string(reinterpret_cast<const char*>(d.digits), d.digitCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint32_t outSize = in.byte();
  int16_t scale = static_cast<int8_t>(in.byte());
  std::string rest = in.rest();
  if (rest.size() > 127) rest.resize(127);
  const unsigned char* num = reinterpret_cast<const unsigned char*>(rest.data());
  char len = static_cast<char>(rest.size());
  bool bad = malformed(num, len);

  // Text, at the input's room and scale.
  char out[TTC_NUMBER_TEXT_ROOM + 256];
  memset(out, 'x', sizeof out);
  int16_t outLen = -1;
  int32_t fullLen = -1;
  int16_t rc = NumberToString(num, len, out, outSize, scale, &outLen, &fullLen);
  FUZZ_CHECK(rc == 0 || rc == TTC_CUT || rc == TTC_BAD_LENGTH, "text status " + std::to_string(rc));
  if (bad) FUZZ_CHECK(rc == TTC_BAD_LENGTH, "malformed bytes gave text");
  int16_t textRc = rc;
  if (rc == 0) {
    FUZZ_CHECK(outLen >= 1 && (outLen + 1u <= outSize || outLen <= 170) && out[outLen] == '\0',
               "text length " + std::to_string(outLen));
  } else if (rc == TTC_CUT) {
    FUZZ_CHECK(outLen >= 1 && outLen + 1u <= outSize && out[outLen] == '\0' && fullLen > outLen,
               "cut text " + std::to_string(outLen) + " of " + std::to_string(fullLen));
  }
  // Free notation with room for any plain form.
  char free[TTC_NUMBER_TEXT_ROOM];
  int16_t freeLen = -1;
  rc = NumberToString(num, len, free, sizeof free, -1, &freeLen, nullptr);
  FUZZ_CHECK(bad ? rc == TTC_BAD_LENGTH : rc == 0, "free text status " + std::to_string(rc));

  // Decimal, and back.
  InternalDecimal dec{};
  uint32_t decLen = static_cast<uint32_t>(rest.size());
  NumberToDecimal(num, &decLen, 1, &dec);
  FUZZ_CHECK(decLen == dec.digitCount + 8u && dec.digitCount >= 1 && dec.digitCount <= 40 && dec.keepDigits == 1,
             "decimal record");
  if (!bad) {
    FUZZ_CHECK(std::string(free, static_cast<size_t>(freeLen)) == plain(dec),
               "text " + std::string(free, static_cast<size_t>(freeLen)) + " against " + plain(dec));
    // Past its room only the whole plain form, for the caller to cut.
    if (textRc == 0 && outLen + 1u > outSize)
      FUZZ_CHECK(std::string(out, static_cast<size_t>(outLen)) == plain(dec), "text past its room");
    unsigned char enc[TTC_NUMBER_ROOM + 8];
    memset(enc, 0xEE, sizeof enc);
    int16_t drc = DecimalToNumber(dec, enc);
    FUZZ_CHECK(enc[0] <= 21 && enc[TTC_NUMBER_ROOM] == 0xEE, "decimal encoding past 22 bytes");
    // A negative below 10^-128 has no positive twin the encoder writes.
    bool tiny = dec.exponent < -127;
    FUZZ_CHECK(drc == 0, "decimal encoder " + std::to_string(drc));
    InternalDecimal back{};
    uint32_t backLen = enc[0];
    NumberToDecimal(enc + 1, &backLen, 1, &back);
    if (!tiny) FUZZ_CHECK(same(back) == same(dec), same(back) + " against " + same(dec));
  }

  // 64-bit integers, and back.
  for (int asUnsigned = 0; asUnsigned < 2; asUnsigned++) {
    long long v = 0;
    rc = NumberToBigInt(num, len, &v, asUnsigned);
    FUZZ_CHECK(rc == 0 || rc == TTC_CUT || rc == TTC_BAD_LENGTH, "integer status " + std::to_string(rc));
    if (bad) FUZZ_CHECK(rc == TTC_BAD_LENGTH, "malformed bytes gave an integer");
    if (rc == TTC_BAD_LENGTH) continue;
    unsigned char enc[TTC_NUMBER_ROOM];
    if (asUnsigned)
      UBigIntToNumber(static_cast<uint64_t>(v), enc);
    else
      BigIntToNumber(v, enc);
    long long back = 0;
    FUZZ_CHECK(NumberToBigInt(enc + 1, static_cast<char>(enc[0]), &back, asUnsigned) == 0 && back == v,
               "integer " + std::to_string(v) + " came back as " + std::to_string(back));
  }

  // Double, and back.
  double d = 0;
  NumberToDouble(num, len, &d);
  FUZZ_CHECK(std::isfinite(d), "double not finite");
  if (!bad && d != 0) {
    unsigned char enc[TTC_NUMBER_ROOM];
    rc = DoubleToNumber(d, enc);
    double a = std::fabs(d);
    if (rc == TTC_BAD_LENGTH) {
      FUZZ_CHECK(a >= 9.99999999999999e125, "double encoder refused " + std::to_string(d));
    } else {
      FUZZ_CHECK(rc == 0, "double encoder status");
      double back = 0;
      NumberToDouble(enc + 1, static_cast<char>(enc[0]), &back);
      if (a >= 1e-128) FUZZ_CHECK(std::fabs(back - d) <= a * 1.2e-15, "double came back far off");
    }
  }

  // SQL_NUMERIC_STRUCT.
  SQL_NUMERIC_STRUCT ns;
  uint32_t nsLen = static_cast<uint32_t>(rest.size());
  rc = NumberToDecimal(num, &nsLen, &ns);
  FUZZ_CHECK(rc == 0 || rc == TTC_FAILED, "numeric status " + std::to_string(rc));
  if (bad) FUZZ_CHECK(rc == TTC_FAILED, "malformed bytes gave a numeric value");
  if (rc == TTC_FAILED) FUZZ_CHECK(fuzz::anyError(), "numeric failure not posted");
  if (rc == 0) {
    FUZZ_CHECK(ns.precision >= 1 && ns.precision <= 39 && ns.scale >= 0 && ns.scale <= 39, "precision or scale");
    FUZZ_CHECK(ns.sign == (dec.negative ? 0 : 1) || (ns.precision == 1 && ns.scale == 0), "sign");
    // Below 39 places the value is exact: digits x 10^(scale - places after the point).
    int shift = ns.scale - (dec.digitCount - dec.exponent);
    if (ns.scale < 39 && shift >= 0 && !(dec.digitCount == 1 && dec.digits[0] == '0')) {
      unsigned __int128 want = 0;
      for (int i = 0; i < dec.digitCount; i++) want = want * 10 + (dec.digits[i] - '0');
      for (int i = 0; i < shift; i++) want *= 10;
      unsigned __int128 got = 0;
      for (int i = 15; i >= 0; i--) got = (got << 8) | ns.val[i];
      FUZZ_CHECK(got == want, "numeric value");
    }
  }
  return 0;
}
