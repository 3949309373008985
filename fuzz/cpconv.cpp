// Whole values between code pages (server text on its way to the
// application and back).
//
// Input: byte 0 the source code page, byte 1 the target (each an index into
// the list below), byte 2 the target size (0-255), byte 3 the options (bit
// 0 the terminated form, bit 1 countAll, bits 2-3 the substitution mode).
// The rest is the source value.
//
// Checks: nothing is written past the target size; the written count fits
// the target (the full length with countAll may not); a cut is reported only
// when the target was too small for what was written; a call fails exactly
// when it posts an error.
#include <cstring>
#include <vector>

#include "basecpconv.h"
#include "fuzzsupport.h"
#include "zuerror.h"

namespace {

const int32_t kCodePages[] = {4, 106, 1013, 1014, 1015, 2028, 2026, 2252, 1018, 113, 17};
const size_t kPages = sizeof kCodePages / sizeof kCodePages[0];
const size_t kGuard = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  fuzz::begin();
  static ZuConversionInfo cache = [] {
    ZuConversionInfo c{};
    c.initialize(ZuICUHandleCache::MaxEntries);
    return c;
  }();
  int32_t from = kCodePages[data[0] % kPages];
  int32_t to = kCodePages[data[1] % kPages];
  uint32_t targetSize = data[2];
  bool terminated = data[3] & 1;
  int countAll = (data[3] >> 1) & 1;
  cache.setMode((data[3] >> 2) & 3);
  // The source on the heap at its exact size, so a read past it is seen.
  std::vector<unsigned char> source(data + 4, data + size);
  std::vector<unsigned char> target(targetSize + kGuard, 0xA5);
  uint32_t written = 0xDEADBEEF;
  int truncated = 7;
  int rc = terminated ? convertData(from, source.data(), static_cast<uint32_t>(source.size()), to, target.data(),
                                    targetSize, countAll, &written, &truncated, &cache)
                      : convertData(from, source.data(), static_cast<uint32_t>(source.size()), to, target.data(),
                                    targetSize, &written, &truncated, &cache);
  for (size_t i = targetSize; i < target.size(); i++) FUZZ_CHECK(target[i] == 0xA5, "written past the target");
  FUZZ_CHECK((rc != 0) == fuzz::anyError(), "errors " + fuzz::errorNumbers());
  if (rc == 0) {
    FUZZ_CHECK(truncated == 0 || truncated == 1, "truncated flag");
    if (!countAll || !truncated) FUZZ_CHECK(written <= targetSize, "written " + std::to_string(written));
    if (!truncated && !countAll && from == to && !(from >= 1013 && from <= 1015))
      FUZZ_CHECK(written == source.size(), "a copy that fits is whole");
  }
  cache.clearCache();
  return 0;
}
