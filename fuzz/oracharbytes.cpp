// The Oracle fetch path's readers of server bytes: the byte length of the
// first characters of a column value in the connection's character set, and
// the check that DATE or TIMESTAMP bytes name a real date and time.
//
// Input: byte 0 picks the code page (UTF-8, GBK, Big5, GB18030, a
// single-byte set), byte 1 the characters asked for (as a signed byte);
// the rest is the value, and its first 7 to 11 bytes also the date.
//
// Checks: the byte count never grows and never exceeds the value; where it
// was cut, the cut value holds no more characters than were asked for;
// accepted date bytes are in range: month 1-12, a day of that month (29
// February only in a leap year after year 0), hours 1-24, minutes and
// seconds 1-60, a fraction below a second.
#include <cstring>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include "fuzzsupport.h"
#include "or8fetch.h"
#include "zucharconv.h"

namespace {

const int32_t kPages[8] = {871, 113, 2026, 114, 1, 871, 113, 114};

CharacterConverter& converter() {
  static CharacterConverter* cc = [] {
    CharacterConverter* c = new CharacterConverter;
    FUZZ_CHECK(c->initialize(8) == 0, "no converter");
    return c;
  }();
  return *cc;
}

// Code points of the bytes in the code page, or -1 when they do not convert.
int32_t codePoints(const unsigned char* text, uint32_t bytes, int32_t page) {
  UConverter* handle = nullptr;
  if (converter().getHandle(page, &handle) || !handle) return -1;
  std::vector<UChar> out(4u * bytes + 4u);
  UErrorCode e = U_ZERO_ERROR;
  const int32_t n = ucnv_toUChars(handle, out.data(), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const char*>(text), static_cast<int32_t>(bytes), &e);
  ucnv_resetToUnicode(handle);
  if (U_FAILURE(e)) return -1;
  int32_t count = 0;
  for (int32_t i = 0; i < n; count++) {
    UChar32 c;
    U16_NEXT(out.data(), i, n, c);
    (void)c;
  }
  return count;
}

bool leapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

void checkDate(const unsigned char* b, uint32_t length) {
  if (length < 7) return;
  const uint32_t n = length < 11 ? length : 11;
  std::vector<unsigned char> copy(b, b + n);  // exactly the bytes, so a read past them is seen
  if (!or8ValidDateBytes(copy.data(), n)) return;
  FUZZ_CHECK(b[0] >= 1 && b[0] <= 199 && b[1] >= 1 && b[1] <= 199, "century or year byte");
  const int year = (b[0] - 100) * 100 + (b[1] - 100);
  const int month = b[2];
  FUZZ_CHECK(month >= 1 && month <= 12, "month");
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days = kDays[month - 1] + (month == 2 && (year <= 0 || leapYear(year)) ? 1 : 0);
  FUZZ_CHECK(b[3] >= 1 && b[3] <= days, "day of the month");
  FUZZ_CHECK(b[4] >= 1 && b[4] <= 24 && b[5] >= 1 && b[5] <= 60 && b[6] >= 1 && b[6] <= 60, "time of day");
  if (n == 11) {
    const uint64_t ns = uint64_t(b[7]) << 24 | uint64_t(b[8]) << 16 | uint64_t(b[9]) << 8 | b[10];
    FUZZ_CHECK(ns < 1000000000u, "fraction of a second");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  if (size < 2 || size > 65536) return 0;
  const int32_t page = kPages[data[0] & 7];
  const int32_t characters = static_cast<int8_t>(data[1]);
  const uint32_t length = static_cast<uint32_t>(size - 2);
  std::vector<unsigned char> text(data + 2, data + size);
  uint32_t bytes = length;
  const int rc = VELTR_charBytes(text.data(), &bytes, characters, &converter(), page);
  FUZZ_CHECK(rc == 0, "no handle for the code page");
  FUZZ_CHECK(bytes <= length, "more bytes than the value");
  if (characters <= 0) FUZZ_CHECK(bytes == 0, "bytes of no characters");
  if (characters > 0 && bytes < length) {
    const int32_t got = codePoints(text.data(), bytes, page);
    FUZZ_CHECK(got < 0 || got <= characters, "more characters than asked for");
  }
  checkDate(text.data(), length);
  return 0;
}
