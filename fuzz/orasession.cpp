// The readers of the server's time-zone answers and of LocalTimeZoneOffset
// over one input, each reading it as it would come: a TZ_OFFSET text, the
// DUMP text of a region timestamp, the out block of the transitions call
// (at most its 10000 bytes), and the key's value (the input's bytes as
// UTF-16 units, up to the first NUL).
//
// Checks:
// - an accepted offset lies within 14 hours, its minutes below 60 and with
//   the sign of the hours; the difference of two stays within 28 hours with
//   minutes that agree in sign;
// - a region id fits 16 bits, and the other byte order swaps its bytes;
// - transitions are read only from records wholly inside the block, each
//   within 14 hours;
// - an accepted key value is a sign and hh:mm of at most 13:00.
#include <cstring>
#include <string>

#include "fuzzsupport.h"
#include "or8timezone.h"

namespace {

void checkOffset(int hours, int minutes, int limitHours, const std::string& what) {
  FUZZ_CHECK(hours >= -limitHours && hours <= limitHours, what + " hours " + std::to_string(hours));
  FUZZ_CHECK(minutes > -60 && minutes < 60, what + " minutes " + std::to_string(minutes));
  FUZZ_CHECK(!(hours > 0 && minutes < 0) && !(hours < 0 && minutes > 0), what + " signs disagree");
}

bool digit(unsigned short u) { return u >= '0' && u <= '9'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::begin();
  const uint32_t n = static_cast<uint32_t>(size > 0xFFFFFFF ? 0xFFFFFFF : size);

  int8_t h1 = 0, m1 = 0, h2 = 0, m2 = 0;
  if (!or8ParseTzOffset(data, n, &h1, &m1)) checkOffset(h1, m1, 14, "TZ_OFFSET");
  // Two offsets side by side, as the two columns of the database query.
  if (n >= 32 && !or8ParseTzOffset(data, 16, &h1, &m1) && !or8ParseTzOffset(data + 16, 16, &h2, &m2)) {
    int8_t h = 0, m = 0;
    or8TzDifference(h1, m1, h2, m2, &h, &m);
    checkOffset(h, m, 28, "difference");
  }

  uint32_t low = 0, high = 0;
  const int a = or8DumpRegionId(data, n, 0, &low);
  const int b = or8DumpRegionId(data, n, 1, &high);
  FUZZ_CHECK(a == b, "the byte order changed whether the text reads");
  if (!a) {
    FUZZ_CHECK(low <= 0xFFFF && high <= 0xFFFF, "region id beyond 16 bits");
    FUZZ_CHECK(((low & 0xFF) << 8 | low >> 8) == high, "the byte orders do not swap");
  }

  TZRType region;
  const uint32_t blockLength = n > kOr8TransitionBlock ? kOr8TransitionBlock : n;
  if (!or8ReadTransitions(data, blockLength, &region)) {
    FUZZ_CHECK(blockLength >= 5 && 5u + 10u * region.transitionCount <= blockLength, "a record beyond the block");
    FUZZ_CHECK(region.transitions->getCount() == region.transitionCount, "count and records differ");
    for (ZUSIZE_T i = 0; i < region.transitions->getCount(); i++) {
      auto* t = static_cast<TZTransition*>(region.transitions->at(i));
      checkOffset(t->offsetHours, t->offsetMinutes, 14, "transition");
    }
  }

  std::u16string key;
  for (size_t i = 0; i + 1 < size && key.size() < 64; i += 2) {
    char16_t u = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (!u) break;
    key.push_back(u);
  }
  unsigned short out[7];
  const int rc = or8ParseLocalTzOffset(reinterpret_cast<const unsigned short*>(key.c_str()), out);
  FUZZ_CHECK(rc >= 0 && rc <= 2, "result " + std::to_string(rc));
  if (rc == 2) FUZZ_CHECK(key == u"99:99", "no clause for another value");
  if (rc == 0) {
    FUZZ_CHECK((out[0] == '+' || out[0] == '-') && digit(out[1]) && digit(out[2]) && out[3] == ':' &&
                   digit(out[4]) && digit(out[5]) && out[6] == 0,
               "not a sign and hh:mm");
    const int hh = (out[1] - '0') * 10 + (out[2] - '0'), mm = (out[4] - '0') * 10 + (out[5] - '0');
    FUZZ_CHECK(hh * 100 + mm <= 1300, "beyond 13:00");
  } else {
    for (unsigned short u : out) FUZZ_CHECK(u == 0, "a refused value left text");
  }
  return 0;
}
