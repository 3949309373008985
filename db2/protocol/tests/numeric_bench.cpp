// 10 million DECIMAL(15,2) values in each of three forms, in one run: as
// packed decimal (to the exact decimal record, to text, and back through
// the text conversion and the packed encoder), as decimal64 (DECFLOAT text
// directly, and back through the numeric text reader and the DECFLOAT
// encoder), and as doubles through snprintf("%.2f") and strtod. Each
// direction is timed on its own; the values cycle through a pool of 2^20
// random numbers of up to 15 digits (the last one not 0, so that every
// value has one decimal64 form), whose texts are made once beforehand. Each
// benchmark checks its results against the pool.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "basecvt.h"
#include "basecvtnum.h"
#include "basestr.h"
#include "drdanumeric.h"
#include "zuerror.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "drdabench";

namespace {

const size_t kPool = size_t{1} << 20;
const size_t kValues = 10000000;
const unsigned char kPrecision = 15, kScale = 2;
const size_t kPacked = kPrecision / 2 + 1;
const size_t kText = 24;

struct Pool {
  std::vector<unsigned char> packed;   // kPacked bytes each
  std::vector<unsigned char> dec64;    // 8 bytes each
  std::vector<double> doubles;
  std::vector<char> packedText;        // kText bytes each, NUL-terminated
  std::vector<char> dec64Text;
  std::vector<char> doubleText;
};

// The record of a packed value as text; its length.
unsigned long packedToText(const unsigned char* packed, char* text) {
  InternalDecimal d;
  DrdaFDtoInternalDec(reinterpret_cast<unsigned char*>(&d), packed, kPacked, kScale);
  unsigned long length = 0;
  BaseConvertNum(IT_DECIMAL, 0, &d, BASE_DECIMAL_RECORD_LENGTH, IT_CHAR, 4, text, &length, kText - 1, kScale,
                 BASE_TRUNC_REPORT, BASE_CVT_ODBC3 | BASE_CVT_FETCH);
  text[length] = 0;
  return length;
}

void textToPacked(const char* text, unsigned char* packed) {
  InternalDecimal d;
  d.keepDigits = 0;
  unsigned long length = 0;
  BaseConvertNum(IT_CHAR, 4, text, static_cast<long>(strlen(text)), IT_DECIMAL, 0, &d, &length, kPrecision, kScale,
                 BASE_TRUNC_STRICT, BASE_CVT_ODBC3 | BASE_CVT_SEND);
  InternalDectoDrdaFD(packed, reinterpret_cast<unsigned char*>(&d), kPrecision, kScale);
}

void dec64ToText(const unsigned char* dfp, char* text) {
  SQLLEN length = 0;
  BaseOutString out(text, static_cast<SQLLEN>(kText), &length, nullptr);
  DrdaDFPtoString(&out, dfp, 8);
}

void textToDec64(const char* text, unsigned char* dfp) {
  InternalDecimal d;
  baseParseNumericText(reinterpret_cast<const unsigned char*>(text), static_cast<long>(strlen(text)), 0, 0, &d);
  InternalDecToDrdaDFP(dfp, reinterpret_cast<unsigned char*>(&d), 8, 0);
}

const Pool& pool() {
  static const Pool p = [] {
    Pool p;
    p.packed.resize(kPool * kPacked);
    p.dec64.resize(kPool * 8);
    p.doubles.resize(kPool);
    p.packedText.assign(kPool * kText, 0);
    p.dec64Text.assign(kPool * kText, 0);
    p.doubleText.assign(kPool * kText, 0);
    std::mt19937_64 random(146);
    for (size_t i = 0; i < kPool; i++) {
      uint64_t m = random() % 100000000000000ull * 10 + 1 + random() % 9;
      const bool negative = random() & 1;
      char digits[24];
      int n = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(m));
      InternalDecimal d{};
      d.exponent = static_cast<int16_t>(n - kScale);
      d.digitCount = static_cast<uint16_t>(n);
      d.negative = negative;
      memcpy(d.digits, digits, static_cast<size_t>(n));
      auto* rec = reinterpret_cast<unsigned char*>(&d);
      InternalDectoDrdaFD(&p.packed[i * kPacked], rec, kPrecision, kScale);
      InternalDecToDrdaDFP(&p.dec64[i * 8], rec, 8, 0);
      p.doubles[i] = (negative ? -1.0 : 1.0) * static_cast<double>(m) / 100.0;
      packedToText(&p.packed[i * kPacked], &p.packedText[i * kText]);
      dec64ToText(&p.dec64[i * 8], &p.dec64Text[i * kText]);
      snprintf(&p.doubleText[i * kText], kText, "%.2f", p.doubles[i]);
    }
    return p;
  }();
  return p;
}

// Runs step over kValues pool indexes; step tells whether a result is wrong.
template <typename Step>
void run(benchmark::State& state, Step step) {
  size_t wrong = 0;
  for (auto _ : state)
    for (size_t k = 0; k < kValues; k++) wrong += step(k & (kPool - 1));
  state.SetItemsProcessed(static_cast<int64_t>(kValues));
  state.counters["ns/value"] =
      benchmark::Counter(static_cast<double>(kValues), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (wrong) state.SkipWithError((std::to_string(wrong) + " values did not come back").c_str());
}

void BM_PackedToText(benchmark::State& state) {
  const Pool& p = pool();
  run(state, [&](size_t i) {
    char text[kText];
    packedToText(&p.packed[i * kPacked], text);
    return strcmp(text, &p.packedText[i * kText]) != 0;
  });
}

void BM_TextToPacked(benchmark::State& state) {
  const Pool& p = pool();
  run(state, [&](size_t i) {
    unsigned char back[kPacked];
    textToPacked(&p.packedText[i * kText], back);
    return memcmp(back, &p.packed[i * kPacked], kPacked) != 0;
  });
}

void BM_Decimal64ToText(benchmark::State& state) {
  const Pool& p = pool();
  run(state, [&](size_t i) {
    char text[kText];
    dec64ToText(&p.dec64[i * 8], text);
    return strcmp(text, &p.dec64Text[i * kText]) != 0;
  });
}

void BM_TextToDecimal64(benchmark::State& state) {
  const Pool& p = pool();
  run(state, [&](size_t i) {
    unsigned char back[8];
    textToDec64(&p.dec64Text[i * kText], back);
    return memcmp(back, &p.dec64[i * 8], 8) != 0;
  });
}

void BM_DoubleSnprintf(benchmark::State& state) {
  const Pool& p = pool();
  run(state, [&](size_t i) {
    char text[kText];
    snprintf(text, kText, "%.2f", p.doubles[i]);
    return strcmp(text, &p.doubleText[i * kText]) != 0;
  });
}

void BM_DoubleStrtod(benchmark::State& state) {
  const Pool& p = pool();
  run(state, [&](size_t i) { return strtod(&p.doubleText[i * kText], nullptr) != p.doubles[i]; });
}

BENCHMARK(BM_PackedToText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToPacked)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decimal64ToText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextToDecimal64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleSnprintf)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleStrtod)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  pool();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
