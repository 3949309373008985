// The numeric wire forms of DRDA over random bytes: packed, zoned and
// DECFLOAT values, special-value literals and S/390 floating point.
//
// Input: byte 0 picks the form (0 packed, 1 zoned, 2 decimal64, 3
// decimal128, 4 literal, 5 S/390 short, 6 S/390 long); byte 1 is the scale
// (zoned: its low three bits pick the CCSID, the rest the scale); the rest
// is the value's bytes (DECFLOAT and S/390: cut or padded with zeros to
// their width; literal: the text).
//
// Checks:
// - every decoder writes within its 88-byte record, every encoder within
//   its field (AddressSanitizer sees exact-size buffers);
// - packed, zoned and DECFLOAT: the record encoded back and decoded again
//   is the same record (digits, exponent, sign; special values by their
//   mark and text);
// - DECFLOAT text: written when the buffer holds it and its NUL, refused
//   with nothing written when one byte less; a special value is cut with
//   its full length reported;
// - a recognised literal encodes a special value, anything else is refused;
// - S/390: the IEEE value is the S/390 value (16^(e-64) times the fraction)
//   cut to the target's precision: Infinity only beyond the float's range.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "basecvt.h"
#include "basestr.h"
#include "drdanumeric.h"
#include "fuzzsupport.h"

namespace {

using Record = std::vector<unsigned char>;

Record newRecord() { return Record(sizeof(InternalDecimal), 0xA5); }

InternalDecimal header(const Record& r) {
  InternalDecimal d;
  memcpy(&d, r.data(), sizeof d);
  return d;
}

std::string describe(const Record& r) {
  InternalDecimal d = header(r);
  std::string digits(reinterpret_cast<const char*>(d.digits), d.digitCount);
  return (d.negative ? "-" : "+") + fuzz::show(digits) + " E" + std::to_string(d.exponent);
}

void same(const Record& a, const Record& b, const char* what) {
  InternalDecimal x = header(a), y = header(b);
  FUZZ_CHECK(x.digitCount <= BASE_DECIMAL_DIGITS, "digit count beyond the record");
  bool equal = x.exponent == y.exponent && x.digitCount == y.digitCount && x.negative == y.negative &&
               memcmp(x.digits, y.digits, x.digitCount) == 0;
  FUZZ_CHECK(equal, std::string(what) + ": " + describe(a) + " came back as " + describe(b));
}

void packed(const std::vector<unsigned char>& value, unsigned char scale) {
  if (value.empty()) return;
  Record first = newRecord();
  DrdaFDtoInternalDec(first.data(), value.data(), static_cast<uint16_t>(value.size()), scale);
  // Precision 2n - 1 holds every digit of n bytes; the field is n bytes.
  if (value.size() > 128) return;
  const unsigned char precision = static_cast<unsigned char>(2 * value.size() - 1);
  std::vector<unsigned char> again(value.size());
  InternalDectoDrdaFD(again.data(), first.data(), precision, scale);
  Record second = newRecord();
  DrdaFDtoInternalDec(second.data(), again.data(), static_cast<uint16_t>(again.size()), scale);
  same(first, second, "packed");
}

void zoned(std::vector<unsigned char> value, unsigned char selector) {
  static const uint16_t kCcsids[] = {37, 500, 1140, 1252, 819, 37, 500, 1252};
  const uint16_t ccsid = kCcsids[selector & 7];
  const unsigned char scale = static_cast<unsigned char>(selector >> 3);
  if (value.empty() || value.size() > 255) return;
  Record first = newRecord();
  DrdaZDtoInternalDec(first.data(), value.data(), static_cast<uint16_t>(value.size()), scale, ccsid, nullptr);
  std::vector<unsigned char> again(value.size());
  InternalDectoDrdaZD(again.data(), first.data(), static_cast<unsigned char>(value.size()), scale, ccsid, nullptr);
  Record second = newRecord();
  DrdaZDtoInternalDec(second.data(), again.data(), static_cast<uint16_t>(again.size()), scale, ccsid, nullptr);
  same(first, second, "zoned");
}

void decfloatText(const std::vector<unsigned char>& dfp, bool special) {
  const uint16_t n = static_cast<uint16_t>(dfp.size());
  std::vector<char> big(64, '#');
  SQLLEN length = -1;
  BaseOutString out(big.data(), static_cast<SQLLEN>(big.size()), &length, nullptr);
  FUZZ_CHECK(DrdaDFPtoString(&out, dfp.data(), n) == 0, "no text in 64 bytes");
  FUZZ_CHECK(length > 0 && length < 64 && big[static_cast<size_t>(length)] == 0, "length does not end the text");
  const std::string text(big.data(), static_cast<size_t>(length));
  FUZZ_CHECK(strlen(text.c_str()) == text.size(), "NUL inside the text");
  // Exactly its size, then one byte less.
  std::vector<char> exact(static_cast<size_t>(length) + 1, '#');
  SQLLEN l2 = -1;
  BaseOutString fits(exact.data(), length + 1, &l2, nullptr);
  FUZZ_CHECK(DrdaDFPtoString(&fits, dfp.data(), n) == 0 && l2 == length && text == exact.data(),
             "text changes in a buffer of its size: " + text);
  std::vector<char> shorter(static_cast<size_t>(length), '#');
  SQLLEN l3 = -1;
  BaseOutString cut(shorter.data(), length, &l3, nullptr);
  const int rc = DrdaDFPtoString(&cut, dfp.data(), n);
  if (special) {
    FUZZ_CHECK(rc == 0 && l3 == length && strlen(shorter.data()) == static_cast<size_t>(length - 1),
               "a special value is not cut: " + text);
  } else {
    FUZZ_CHECK(rc == 1 && l3 == -1 && shorter == std::vector<char>(static_cast<size_t>(length), '#'),
               "a finite value was written into too small a buffer: " + text);
  }
}

void decfloat(std::vector<unsigned char> value, size_t width) {
  value.resize(width, 0);
  const uint16_t n = static_cast<uint16_t>(width);
  Record first = newRecord();
  DrdaDFPtoInternalDec(first.data(), value.data(), n, 0);
  InternalDecimal d = header(first);
  const bool special = d.exponent >= DRDA_DEC_NAN;
  FUZZ_CHECK(d.digitCount <= (width == 8 ? 16u : 34u) || special, "more digits than the format has");
  std::vector<unsigned char> again(width);
  FUZZ_CHECK(InternalDecToDrdaDFP(again.data(), first.data(), static_cast<unsigned char>(width), 0) == 0,
             "decoded value refused: " + describe(first));
  Record second = newRecord();
  DrdaDFPtoInternalDec(second.data(), again.data(), n, 0);
  same(first, second, "DECFLOAT");
  decfloatText(value, special);
  // Binary floating point: written in full, the length set.
  for (unsigned char wantDouble : {0, 1}) {
    std::vector<unsigned char> target(wantDouble ? 8 : 4);
    SQLLEN length = 0;
    BaseOutString out(target.data(), static_cast<SQLLEN>(target.size()), &length, nullptr);
    DrdaDFPtoDouble(&out, value.data(), n, wantDouble);
    FUZZ_CHECK(length == static_cast<SQLLEN>(target.size()), "binary length");
  }
}

void literal(const std::string& text) {
  std::vector<unsigned char> out(16, 0xEE);
  const bool wide = !text.empty() && (text[0] & 1);
  const int rc = LiteraltoDecFloat(out.data(), reinterpret_cast<const unsigned char*>(text.c_str()), wide ? 34 : 16);
  if (rc) {
    FUZZ_CHECK(out[0] == 0, "a refused literal leaves its first byte");
    return;
  }
  FUZZ_CHECK(text.size() <= 9, "a long text recognised: " + fuzz::show(text));
  FUZZ_CHECK(wide || out[8] == 0xEE, "decimal64 literal passed its 8 bytes");
  Record r = newRecord();
  DrdaDFPtoInternalDec(r.data(), out.data(), wide ? 16 : 8, 0);
  FUZZ_CHECK(header(r).exponent >= DRDA_DEC_NAN, fuzz::show(text) + " is no special value");
}

void s390Short(const std::vector<unsigned char>& value) {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4; i++) bits = bits << 8 | (i < value.size() ? value[i] : 0);
  float in;
  memcpy(&in, &bits, sizeof in);
  const float out = ibm2IeeeSingleFloat(in);
  FUZZ_CHECK(!std::isnan(out), "NaN from S/390");
  const double exact = std::ldexp(static_cast<double>(bits & 0xFFFFFF), 4 * static_cast<int>((bits >> 24) & 0x7F) - 256 - 24);
  const double got = std::fabs(static_cast<double>(out));
  FUZZ_CHECK(std::signbit(out) == ((bits >> 31) != 0), "sign lost");
  if (exact > FLT_MAX) {
    FUZZ_CHECK(std::isinf(out), "beyond the float's range but finite");
  } else if (exact >= FLT_MIN) {
    FUZZ_CHECK(got <= exact && exact - got <= exact * std::ldexp(1.0, -23), "short value off");
  } else {
    FUZZ_CHECK(got <= exact && exact - got <= std::ldexp(1.0, -149), "subnormal value off");
  }
}

void s390Long(const std::vector<unsigned char>& value) {
  uint64_t bits = 0;
  for (size_t i = 0; i < 8; i++) bits = bits << 8 | (i < value.size() ? value[i] : 0);
  double in;
  memcpy(&in, &bits, sizeof in);
  const double out = ibm2IeeeDoubleFloat(in);
  FUZZ_CHECK(std::isfinite(out), "S/390 long is always finite");
  FUZZ_CHECK(std::signbit(out) == ((bits >> 63) != 0), "sign lost");
  const long double exact =
      std::ldexp(static_cast<long double>(bits & 0x00FFFFFFFFFFFFFFull), 4 * static_cast<int>((bits >> 56) & 0x7F) - 256 - 56);
  const long double got = std::fabs(static_cast<long double>(out));
  FUZZ_CHECK(got <= exact && exact - got <= exact * std::ldexp(1.0L, -52), "long value off");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::begin();
  const unsigned kind = data[0] % 7;
  const unsigned char selector = data[1];
  std::vector<unsigned char> value(data + 2, data + size);
  switch (kind) {
    case 0:
      packed(value, selector);
      break;
    case 1:
      zoned(value, selector);
      break;
    case 2:
      decfloat(value, 8);
      break;
    case 3:
      decfloat(value, 16);
      break;
    case 4:
      literal(std::string(value.begin(), value.end()).c_str());
      break;
    case 5:
      s390Short(value);
      break;
    default:
      s390Long(value);
      break;
  }
  return 0;
}
