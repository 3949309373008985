// The framework's value conversions beside the plain C they replace, in one
// run: output writers against memcpy plus a length store.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "basecvtnum.h"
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

// Numeric text to a 32-bit integer: the C library's reader, then ours
// (which also checks the range and the fraction).
const char* const kNumbers[4] = {"12345", "-987654", "  42  ", "2147483647"};

void BM_StrtolSlong(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const char* text = kNumbers[i++ & 3];
    benchmark::DoNotOptimize(text);
    long v = strtol(text, nullptr, 10);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StrtolSlong);

void BM_ConvertNumTextToSlong(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const char* text = kNumbers[i++ & 3];
    benchmark::DoNotOptimize(text);
    int32_t v = 0;
    unsigned long len = 0;
    BaseConvertNum(IT_CHAR, 4, text, static_cast<long>(strlen(text)), IT_SLONG, 0, &v, &len, 0, 0, 1,
                   BASE_CVT_ODBC3 | BASE_CVT_FETCH);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ConvertNumTextToSlong);

// Doubles as text: "%.15g" of the C library, then ours.
const double kDoubles[4] = {0.1, 2.0 / 3, -123456.789, 6.02214076e23};

void BM_SnprintfDouble(benchmark::State& state) {
  char buf[32];
  size_t i = 0;
  for (auto _ : state) {
    double v = kDoubles[i++ & 3];
    benchmark::DoNotOptimize(v);
    int n = snprintf(buf, sizeof buf, "%.15g", v);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_SnprintfDouble);

void BM_DoubleToString(benchmark::State& state) {
  char buf[32];
  size_t i = 0;
  for (auto _ : state) {
    double v = kDoubles[i++ & 3];
    benchmark::DoNotOptimize(v);
    unsigned short written = 0;
    int done = 0;
    InternalDecimal overflow;
    BaseDoubleToString(v, IT_DOUBLE, buf, sizeof buf, &written, 4, &overflow, &done);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_DoubleToString);

}  // namespace

BENCHMARK_MAIN();
