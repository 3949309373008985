// Sort of 10,000,000 16-byte records (8-byte big-endian key, 8-byte
// payload) through addRecord with runs on disk and their merged read,
// beside std::sort of the same records in memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zusort.h"

const char* BASEHINST = "uxutlbench";

namespace {

// Bytes 0 to 7 are the key, bytes 8 to 15 the payload.
struct Rec {
  unsigned char b[16];
};

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

// The first argument sets the number of records. Returns 1 when adding, reading or the order check
// fails.
int main(int argc, char** argv) {
  uint32_t n = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 10000000u;
  std::vector<Rec> records(n);
  // A fixed seed gives the same keys on each run, which keeps timings comparable.
  std::mt19937_64 rng(16);
  for (uint32_t i = 0; i < n; i++) {
    uint64_t key = rng();
    // The highest byte goes first (shift 56 for j = 0), so comparing bytes orders the keys as
    // numbers.
    for (int j = 0; j < 8; j++) records[i].b[j] = static_cast<unsigned char>(key >> (56 - 8 * j));
    uint64_t payload = i;
    memcpy(records[i].b + 8, &payload, 8);
  }

  auto t0 = std::chrono::steady_clock::now();
  ZuSort s(16);
  s.addKey(0, 0, 8);
  for (uint32_t i = 0; i < n; i++) {
    if (s.addRecord(records[i].b)) {
      std::fprintf(stderr, "addRecord failed at %u\n", i);
      return 1;
    }
  }
  auto t1 = std::chrono::steady_clock::now();
  void* r;
  const unsigned char* prev = nullptr;
  // A copy of the previous record, so that the check does not depend on an earlier pointer staying
  // valid after the next read.
  unsigned char last[16];
  uint32_t read = 0;
  bool ordered = true;
  for (;;) {
    // The first call also prepares the reading, so that work is counted as merge time and not as
    // fill time.
    if (s.getSorted(&r)) {
      std::fprintf(stderr, "read failed at %u\n", read);
      return 1;
    }
    if (!r) break;
    const unsigned char* p = static_cast<unsigned char*>(r);
    // Equal keys are in order too; only a falling key is a failure.
    if (prev && memcmp(last, p, 8) > 0) ordered = false;
    memcpy(last, p, 16);
    prev = last;
    read++;
  }
  auto t2 = std::chrono::steady_clock::now();

  // The copy is made before the clock starts, so its cost is not in the std::sort time.
  std::vector<Rec> copy = records;
  auto t3 = std::chrono::steady_clock::now();
  std::sort(copy.begin(), copy.end(), [](const Rec& a, const Rec& b) { return memcmp(a.b, b.b, 8) < 0; });
  auto t4 = std::chrono::steady_clock::now();

  double fill = seconds(t0, t1), merge = seconds(t1, t2), total = seconds(t0, t2), ref = seconds(t3, t4);
  // The file size is computed, not measured, as 65536 bytes for each buffer of each run: one run
  // of 64 buffers shows as 4.2 MB.
  std::printf("records %u, runs %u, merge file %.1f MB, shared windows %s\n", n, unsigned(s.runCount),
              double(s.runCount) * s.bufferCount * 65536 / 1e6,
              s.mergeInfo && (s.mergeInfo->mergeFlags & MergeInfo::SharedWindows) ? "yes" : "no");
  std::printf("fill (addRecord, runs written): %.3f s, %.0f records/s\n", fill, n / fill);
  std::printf("merged read:                    %.3f s, %.0f records/s\n", merge, n / merge);
  std::printf("total:                          %.3f s, %.0f records/s\n", total, n / total);
  std::printf("std::sort in memory:            %.3f s, %.0f records/s\n", ref, n / ref);
  std::printf("ratio total / std::sort: %.2f\n", total / ref);
  // Checks the number of records and the order of the keys. Payloads are not compared.
  if (read != n || !ordered) {
    std::printf("ORDER CHECK FAILED: read %u, ordered %d\n", read, int(ordered));
    return 1;
  }
  std::printf("order checked: %u records ascending\n", read);
  return 0;
}
