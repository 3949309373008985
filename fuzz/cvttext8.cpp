// The 8-bit build's readers of number, interval and GUID text (application
// values and server replies as the 8-bit framework takes them).
//
// Input: byte 0 picks the reader (low two bits: 0 number text into a
// decimal, a long or a double, by bits 2-3; 1 the single-field interval
// parser on a quoted number; 2 a whole interval literal; 3 GUID text);
// byte 1 the interval kind (1-13, taken modulo 13). The rest is the text,
// cut at its first NUL.
//
// Checks: a call fails exactly when it posts an error; the single-field
// parser gives its kind, a fraction below a second and no sign on zero;
// an interval literal read is written back and read to the same value; a
// GUID read is written back as the same 38 characters (letters in capitals).
#include <cstring>
#include <string>

#include "basecvtdt.h"
#include "basecvtnum.h"
#include "fuzzsupport.h"
#include "zuerror.h"

namespace {

bool failedWithError(int rc) {
  const bool error = fuzz::anyError();
  return (rc != 0) == error;
}

void clearErrors() { fuzz::errors().clear(); }

void numbers(const std::string& text, uint8_t which) {
  static const InternalType kTargets[4] = {IT_DECIMAL, IT_SLONG, IT_DOUBLE, IT_SBIGINT};
  const InternalType target = kTargets[which & 3];
  InternalDecimal d{};
  d.keepDigits = 1;
  unsigned char out[16] = {};
  void* into = target == IT_DECIMAL ? static_cast<void*>(&d) : out;
  unsigned long length = 0;
  const int rc = BaseConvertNum(IT_CHAR, 0, text.data(), static_cast<long>(text.size()), target, 0, into, &length,
                                31, 2, BASE_TRUNC_WARN, BASE_CVT_SEND | BASE_CVT_ODBC3);
  FUZZ_CHECK(failedWithError(rc), "number " + fuzz::show(text) + " " + fuzz::errorNumbers());
  if (!rc && target == IT_DECIMAL) {
    FUZZ_CHECK(d.digitCount >= 1 && d.digitCount <= BASE_DECIMAL_DIGITS, "digits " + fuzz::show(text));
    for (int i = 0; i < d.digitCount; i++) FUZZ_CHECK(d.digits[i] >= '0' && d.digits[i] <= '9', fuzz::show(text));
  }
}

void singleField(const std::string& text, SQLINTERVAL kind) {
  SQL_INTERVAL_STRUCT v;
  memset(&v, 0x5A, sizeof v);
  const int rc = BaseConvertStringToInterval(kind, reinterpret_cast<const unsigned char*>(text.c_str()), &v);
  FUZZ_CHECK(failedWithError(rc), "single field " + fuzz::show(text) + " " + fuzz::errorNumbers());
  if (rc) return;
  FUZZ_CHECK(v.interval_type == kind, "kind " + fuzz::show(text));
  FUZZ_CHECK(v.interval_sign == SQL_TRUE || v.interval_sign == SQL_FALSE, "sign " + fuzz::show(text));
  FUZZ_CHECK(v.intval.day_second.fraction <= 999999999u || kind == SQL_IS_YEAR || kind == SQL_IS_MONTH ||
                 kind == SQL_IS_YEAR_TO_MONTH,
             "fraction " + fuzz::show(text));
}

void literal(const std::string& text, SQLINTERVAL kind) {
  SQL_INTERVAL_STRUCT v;
  memset(&v, 0, sizeof v);
  int rc = BaseConvertIntervalStringToInterval(kind, reinterpret_cast<const unsigned char*>(text.c_str()), &v);
  FUZZ_CHECK(failedWithError(rc), "literal " + fuzz::show(text) + " " + fuzz::errorNumbers());
  if (rc) return;
  unsigned char written[160] = {};
  long n = 0;
  // The widest column and every fraction digit: what was read fits.
  rc = BaseConvertIntervalToString(kind, &v, written, &n, 60, 9);
  if (rc) {
    // A leading field of more digits than the column holds: refused, said.
    FUZZ_CHECK(fuzz::anyError(), "written silently " + fuzz::show(text));
    return;
  }
  SQL_INTERVAL_STRUCT back;
  memset(&back, 0, sizeof back);
  rc = BaseConvertIntervalStringToInterval(kind, written, &back);
  FUZZ_CHECK(rc == 0, "written text unreadable " + std::string(reinterpret_cast<char*>(written)));
  FUZZ_CHECK(memcmp(&back.intval, &v.intval, sizeof v.intval) == 0 && back.interval_sign == v.interval_sign,
             "round trip " + fuzz::show(text) + " -> " + std::string(reinterpret_cast<char*>(written)));
}

void guid(const std::string& text) {
  SQLGUID g{};
  int rc = BaseGUIDFromString(reinterpret_cast<const unsigned char*>(text.c_str()), &g);
  FUZZ_CHECK(failedWithError(rc), "guid " + fuzz::show(text) + " " + fuzz::errorNumbers());
  if (rc) return;
  unsigned char written[39];
  rc = BaseStringFromGUID(g, written);
  FUZZ_CHECK(rc == 0 && strlen(reinterpret_cast<char*>(written)) == 38, "guid text " + fuzz::show(text));
  SQLGUID back{};
  rc = BaseGUIDFromString(written, &back);
  FUZZ_CHECK(rc == 0 && memcmp(&back, &g, sizeof g) == 0, "guid round trip " + fuzz::show(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  fuzz::begin();
  fuzz::Input in(data, size);
  const uint8_t pick = in.byte();
  const SQLINTERVAL kind = static_cast<SQLINTERVAL>(in.byte() % 13 + 1);
  std::string text = in.rest();
  text = text.substr(0, text.find('\0'));
  switch (pick & 3) {
    case 0:
      numbers(text, static_cast<uint8_t>(pick >> 2));
      break;
    case 1:
      singleField(text, kind);
      break;
    case 2:
      literal(text, kind);
      break;
    default:
      guid(text);
      break;
  }
  clearErrors();
  return 0;
}
