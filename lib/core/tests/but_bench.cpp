// BUTSTLEN against strlen and fastMemCopy against memcpy, at a few sizes and
// start offsets (offset 0 is 8-aligned, 2 is 4k + 2, 1 is odd).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "but.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

struct Text {
  // The buffer starts zeroed and has 16 spare bytes, so the byte after the text is the NUL that
  // both length functions stop at. s points into buf, so a copied Text would still refer to the
  // original's memory.
  explicit Text(size_t len, size_t offset) : buf(len + offset + 16, 0) {
    for (size_t k = 0; k < len; k++) buf[offset + k] = static_cast<unsigned char>('a' + k % 26);
    s = buf.data() + offset;
  }
  std::vector<unsigned char> buf;
  const unsigned char* s;
};

void BM_BUTSTLEN(benchmark::State& state) {
  Text t(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    const unsigned char* s = t.s;
    // Hides the pointer from the optimizer, which could otherwise compute the length once and
    // reuse it in every iteration.
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(BUTSTLEN(s));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_strlen(benchmark::State& state) {
  Text t(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    const char* s = reinterpret_cast<const char*>(t.s);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(strlen(s));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void stringArgs(benchmark::internal::Benchmark* b) {
  for (int len : {7, 32, 256, 4096})
    for (int offset : {0, 2, 1}) b->Args({len, offset});
}

struct Areas {
  // Source and destination get the same offset, so only equally aligned copies are measured.
  explicit Areas(size_t count, size_t offset) : src(count + 16, 0x5A), dst(count + 16) {
    from = src.data() + offset;
    to = dst.data() + offset;
  }
  std::vector<unsigned char> src, dst;
  const unsigned char* from;
  unsigned char* to;
};

void BM_fastMemCopy(benchmark::State& state) {
  uint32_t n = static_cast<uint32_t>(state.range(0));
  Areas a(n, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    fastMemCopy(a.to, a.from, n);
    // Makes the written bytes count as observed, so the copy cannot be dropped as a dead store.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_memcpy(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  Areas a(n, static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    unsigned char* to = a.to;
    // Needed here because the compiler knows memcpy and could simplify it if it could follow the
    // destination pointer.
    benchmark::DoNotOptimize(to);
    memcpy(to, a.from, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void copyArgs(benchmark::internal::Benchmark* b) {
  for (int count : {8, 64, 1024, 16384})
    for (int offset : {0, 4, 2, 1}) b->Args({count, offset});
}

}  // namespace

// Each pair shares one argument list, giving 12 length runs and 16 copy runs per function that can
// be compared line by line.
BENCHMARK(BM_BUTSTLEN)->Apply(stringArgs);
BENCHMARK(BM_strlen)->Apply(stringArgs);
BENCHMARK(BM_fastMemCopy)->Apply(copyArgs);
BENCHMARK(BM_memcpy)->Apply(copyArgs);

BENCHMARK_MAIN();
