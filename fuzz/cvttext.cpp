// The readers of numeric, date/time, interval and GUID text (server replies
// and application values).
//
// Input: byte 0 picks the reader (low two bits: 0 numbers, 1 dates and
// times, 2 intervals, 3 GUIDs); byte 1 the options (bits 0-1 the target
// among four of the reader, bit 2 ODBC 3 rather than ODBC 2, bit 3 the send
// direction, bit 4 UTF-16LE text for numbers and dates, bits 5-6 the
// truncation rule, bit 7 the 0x81 lead byte). The rest is the text (read as
// UTF-8 with lone surrogates, fuzz::wide, when it is UTF-16).
//
// Checks: a call fails exactly when it posts an error; what a reader
// accepts is written by the matching writer and read back to the same value
// (numbers as decimals, dates and times as timestamps, intervals at full
// precision, GUIDs).
#include <cstring>
#include <string>

#include "basecvtdt.h"
#include "fuzzsupport.h"
#include "zuerror.h"

namespace {

void checkResult(int rc, const std::string& what) {
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), what + " errors " + fuzz::errorNumbers());
  fuzz::errors().clear();
}

std::string decimalText(const InternalDecimal& d) {
  return std::string(d.negative ? "-" : "") + std::string(reinterpret_cast<const char*>(d.digits), d.digitCount) +
         "@" + std::to_string(d.exponent);
}

void numbers(const std::string& text, long cp, uint8_t opt, unsigned short mode, unsigned short truncation) {
  static const InternalType kTargets[4] = {IT_DECIMAL, IT_SLONG, IT_DOUBLE, IT_PACKED_DECIMAL};
  InternalType target = kTargets[opt & 3];
  unsigned char out[128] = {};
  InternalDecimal d{};
  d.keepDigits = 1;
  void* dst = target == IT_DECIMAL ? static_cast<void*>(&d) : out;
  unsigned long len = 0;
  int rc = BaseConvertNum(IT_CHAR, cp, text.data(), static_cast<long>(text.size()), target, 0, dst, &len, 31, 2,
                          truncation, mode);
  checkResult(rc, "number " + fuzz::show(text));
  if (rc || target != IT_DECIMAL) return;
  FUZZ_CHECK(len == 88, "decimal length");
  FUZZ_CHECK(d.digitCount >= 1 && d.digitCount <= 80, decimalText(d));
  for (int i = 0; i < d.digitCount; i++) FUZZ_CHECK(d.digits[i] >= '0' && d.digits[i] <= '9', decimalText(d));
  bool zero = d.digitCount == 1 && d.digits[0] == '0';
  FUZZ_CHECK(zero || (d.digits[0] != '0' && d.digits[d.digitCount - 1] != '0'), "not normalised " + decimalText(d));
  // Written as text in room for 79 digits (what the reader takes), then
  // read back unless it was cut.
  char buf[79];
  unsigned long tl = 0;
  InternalDecimal exact = d;
  exact.keepDigits = 1;
  rc = BaseConvertNum(IT_DECIMAL, 0, &exact, 88, IT_CHAR, 4, buf, &tl, sizeof buf, 0, 1, mode);
  bool cut = fuzz::errors().getCount() != 0;
  if (rc) FUZZ_CHECK(fuzz::anyError(), "decimal text fails silently");
  fuzz::errors().clear();
  if (rc || cut) return;
  InternalDecimal back{};
  back.keepDigits = 1;
  rc = BaseConvertNum(IT_CHAR, 4, buf, static_cast<long>(tl), IT_DECIMAL, 0, &back, nullptr, 80, 0, 1, mode);
  checkResult(rc, "read back " + std::string(buf, tl));
  if (rc) return;
  FUZZ_CHECK(decimalText(back) == decimalText(d), decimalText(d) + " wrote " + std::string(buf, tl > 200 ? 200 : tl) +
                                                     " read " + decimalText(back));
}

void dates(const std::string& text, long cp, uint8_t opt, unsigned short mode, unsigned short truncation) {
  static const InternalType kTargets[4] = {IT_DATE, IT_TIME, IT_TIMESTAMP, IT_TIME_FRACTION};
  InternalType target = kTargets[opt & 3];
  unsigned char out[16] = {};
  unsigned long len = 0;
  int rc = BaseConvertDateTime(IT_CHAR, cp, text.data(), static_cast<long>(text.size()), target, 0, out, &len, 0, 0,
                               truncation, 61, 0, mode);
  checkResult(rc, "date " + fuzz::show(text));
  if (rc) return;
  unsigned char buf[64];
  unsigned long tl = 0;
  rc = BaseConvertDateTime(target, 0, out, 16, IT_CHAR, 4, buf, &tl, sizeof buf, 9, 1, 61, 0,
                           BASE_CVT_ODBC3 | BASE_CVT_FETCH);
  checkResult(rc, "date text");
  if (target == IT_DATE || target == IT_TIMESTAMP) {
    DATE_STRUCT d;
    memcpy(&d, out, sizeof d);
    FUZZ_CHECK(BaseValidateDate(d.year, d.month, d.day, 0) == 0, "impossible date from " + fuzz::show(text));
  }
  if (rc) return;
  unsigned char again[16] = {};
  rc = BaseConvertDateTime(IT_CHAR, 4, buf, static_cast<long>(tl), target, 0, again, nullptr, 0, 0, 1, 61, 0,
                           BASE_CVT_ODBC3 | BASE_CVT_FETCH);
  checkResult(rc, "date read back " + std::string(reinterpret_cast<char*>(buf), tl));
  if (target == IT_TIME || target == IT_DATE) len = 6;
  FUZZ_CHECK(rc || memcmp(out, again, len) == 0, "date round trip " + std::string(reinterpret_cast<char*>(buf), tl));
  fuzz::errors().clear();
}

void intervals(const std::string& text, uint8_t opt) {
  static const SQLINTERVAL kKinds[4] = {SQL_IS_YEAR_TO_MONTH, SQL_IS_DAY_TO_SECOND, SQL_IS_HOUR_TO_MINUTE,
                                        SQL_IS_SECOND};
  SQLINTERVAL kind = kKinds[opt & 3];
  std::string z = text.substr(0, text.find('\0'));
  SQL_INTERVAL_STRUCT v{};
  int rc = BaseConvertStringToInterval(kind, reinterpret_cast<const unsigned char*>(z.c_str()), &v);
  checkResult(rc, "interval " + fuzz::show(z));
  if (rc) return;
  unsigned char buf[128];
  long tl = 0;
  // The widest leading precision and nine fraction digits hold any value.
  unsigned long size = kind == SQL_IS_DAY_TO_SECOND ? 10 + 9 + 10 : kind == SQL_IS_SECOND ? 10 : 13;
  rc = BaseConvertIntervalToString(kind, &v, buf, &tl, size, 9);
  checkResult(rc, "interval text");
  FUZZ_CHECK(rc == 0, "interval not written " + fuzz::show(z));
  SQL_INTERVAL_STRUCT back{};
  rc = BaseConvertStringToInterval(kind, buf, &back);
  checkResult(rc, "interval read back " + std::string(reinterpret_cast<char*>(buf)));
  FUZZ_CHECK(memcmp(&v, &back, sizeof v) == 0, "interval round trip " + std::string(reinterpret_cast<char*>(buf)));
}

void guids(const std::string& text) {
  std::string z = text.substr(0, text.find('\0'));
  SQLGUID g{};
  int rc = BaseGUIDFromString(reinterpret_cast<const unsigned char*>(z.c_str()), &g);
  checkResult(rc, "guid " + fuzz::show(z));
  if (rc) return;
  unsigned char buf[40];
  FUZZ_CHECK(BaseStringFromGUID(&g, buf) == 0, "guid text");
  SQLGUID back{};
  FUZZ_CHECK(BaseGUIDFromString(buf, &back) == 0 && memcmp(&g, &back, sizeof g) == 0, "guid round trip");
  fuzz::errors().clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  fuzz::Input in(data, size);
  uint8_t reader = in.byte() & 3;
  uint8_t opt = in.byte();
  std::string text = in.rest();
  unsigned short mode = static_cast<unsigned short>((opt & 4 ? BASE_CVT_ODBC3 : BASE_CVT_ODBC2) |
                                                    (opt & 8 ? BASE_CVT_SEND : BASE_CVT_FETCH) |
                                                    (opt & 128 ? BASE_CVT_LEAD81 : 0));
  unsigned short truncation = static_cast<unsigned short>((opt >> 5) & 3);
  long cp = 4;
  if ((opt & 16) && reader < 2) {
    std::u16string w = fuzz::wide(text);
    text.assign(reinterpret_cast<const char*>(w.data()), w.size() * 2);
    cp = BASE_CP_UTF16LE;
  }
  switch (reader) {
    case 0: numbers(text, cp, opt, mode, truncation > 2 ? 2 : truncation); break;
    case 1: dates(text, cp, opt, mode, truncation > 2 ? 2 : truncation); break;
    case 2: intervals(text, opt); break;
    default: guids(text); break;
  }
  fuzz::errors().clear();
  return 0;
}
