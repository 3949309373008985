// Tokens per second over a 1 MB SQL text, 8-bit and UTF-16.
#include <benchmark/benchmark.h>

#include <string>

#include "zuscanner.h"

const char* BASEHINST = "uxutlbench";

namespace {

std::string sqlText() {
  // The piece mixes names, numbers, paired operators, an outer join mark, a doubled quote and both
  // comment forms. Whole pieces are appended until the size reaches 1,048,576 bytes, so the text
  // may run over by less than one piece but never stops inside a token.
  static const char* piece =
      "SELECT a.col1, b.col_2, COUNT(*) FROM tab1 a, tab2 b WHERE a.id = b.id(+) AND a.x <= 12.5 "
      "AND b.name <> 'it''s' -- trailing note\n/* block */ GROUP BY a.col1 ORDER BY 2 DESC;\n";
  std::string s;
  while (s.size() < (1u << 20)) s += piece;
  return s;
}

void BM_Scan8(benchmark::State& state) {
  // Static, so the text is built once and not again when the framework calls the function with
  // another iteration count.
  static const std::string text = sqlText();
  int64_t tokens = 0;
  for (auto _ : state) {
    ZuScanner sc(reinterpret_cast<const unsigned char*>(text.data()), static_cast<ZUSIZE_T>(text.size()));
    sc.options |= ZuScanner::SkipComments;
    ZuToken t;
    do {
      sc.getToken(t);
      // The end token is counted too, which adds one for each pass.
      tokens++;
    } while (t.type != ZuScanner::KindEnd);
    benchmark::DoNotOptimize(t.length);
  }
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Scan8)->Unit(benchmark::kMillisecond);

void BM_ScanW(benchmark::State& state) {
  static const std::string narrow = sqlText();
  // Widens byte by byte into UTF-16 units, which is right only because the text is ASCII.
  static const std::u16string text(narrow.begin(), narrow.end());
  int64_t tokens = 0;
  for (auto _ : state) {
    ZuScannerW sc(reinterpret_cast<const unsigned short*>(text.data()), static_cast<ZUSIZE_T>(text.size()));
    sc.options |= ZuScannerW::SkipComments;
    ZuTokenW t;
    do {
      sc.getToken(t);
      tokens++;
    } while (t.type != ZuScannerW::KindEnd);
    benchmark::DoNotOptimize(t.length);
  }
  state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
  // A UTF-16 unit takes two bytes, hence the factor.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()) * 2);
}
BENCHMARK(BM_ScanW)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
