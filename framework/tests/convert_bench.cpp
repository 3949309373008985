// The framework's value conversions beside the plain C they replace, in one
// run: output writers against memcpy plus a length store.
#include <benchmark/benchmark.h>

#include <cstring>

#include "basestr.h"

const char* BASEHINST = "wdbasebench";

namespace {

const unsigned short kValue[32] = {'S', 'o', 'm', 'e', ' ', 'c', 'o', 'l', 'u', 'm', 'n', ' ', 'v', 'a', 'l', 'u',
                                   'e', ' ', 'o', 'f', ' ', '3', '2', ' ', 'u', 'n', 'i', 't', 's', '.', '.', '.'};

void BM_MemcpyAndLength(benchmark::State& state) {
  unsigned char buf[128];
  SQLLEN len = 0;
  for (auto _ : state) {
    // The count is the value's, not a constant the compiler folds.
    uint32_t units = 32;
    benchmark::DoNotOptimize(units);
    memcpy(buf, kValue, units * 2);
    buf[units * 2] = buf[units * 2 + 1] = 0;
    len = units;
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_MemcpyAndLength);

void BM_SetValueW(benchmark::State& state) {
  unsigned char buf[128];
  SQLLEN len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kValue);
    BaseOutString out(buf, static_cast<SQLLEN>(sizeof buf), &len, nullptr, zuCPUTF16);
    out.setValueW(kValue, 32);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_SetValueW);

}  // namespace

BENCHMARK_MAIN();
