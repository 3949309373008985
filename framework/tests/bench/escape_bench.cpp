// Statement text work over one 1 MB statement with 10,000 escapes, beside
// the plain tokenizer pass over the same text, in one run: the scan for
// markers and clauses, and the escape expansion through the test driver's
// hook.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "baseescape.h"
#include "basesql.h"
#include "testdrv.h"
#include "zuscanner.h"

const char* BASEHINST = "wdbasebench";

namespace {

const int kEscapes = 10000;

const std::u16string& statement() {
  static const std::u16string text = [] {
    std::string s = "SELECT a, b, c FROM t WHERE ";
    const char* kinds[4] = {"{fn UCASE(name)}", "{d '2001-02-03'}", "{fn LOCATE('a', b)}", "{ts '2001-02-03 04:05:06'}"};
    for (int i = 0; i < kEscapes; i++) {
      char filler[128];
      snprintf(filler, sizeof filler, " AND column_%05d = 'literal text with ? inside' OR other_%05d <> ? AND x = ",
               i, i);
      s += filler;
      s += kinds[i % 4];
    }
    while (s.size() < 1024 * 1024) s += " ";
    std::u16string wide;
    for (char c : s) wide.push_back(static_cast<unsigned char>(c));
    return wide;
  }();
  return text;
}

const unsigned short* units() { return reinterpret_cast<const unsigned short*>(statement().c_str()); }
ZUSIZE_T unitCount() { return static_cast<ZUSIZE_T>(statement().size()); }

void BM_PlainTokenizer(benchmark::State& state) {
  for (auto _ : state) {
    ZuScannerW sc(units(), unitCount());
    ZuTokenW t;
    size_t tokens = 0;
    for (sc.getToken(t, ZuScannerW::SearchName); t.type != ZuScannerW::KindEnd; sc.getToken(t, ZuScannerW::SearchName))
      tokens++;
    benchmark::DoNotOptimize(tokens);
  }
}
BENCHMARK(BM_PlainTokenizer)->Unit(benchmark::kMillisecond);

void BM_ScanSql(benchmark::State& state) {
  for (auto _ : state) {
    BaseSqlStringW s(units(), static_cast<SQLINTEGER>(unitCount()));
    s.getVerb();
    int rc = s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr);
    benchmark::DoNotOptimize(rc);
    state.counters["markers"] = static_cast<double>(s.markerOffsets.getCount());
  }
}
BENCHMARK(BM_ScanSql)->Unit(benchmark::kMillisecond);

void BM_ExpandEscapesW(benchmark::State& state) {
  testDriverReset();
  testDriverResetEscapes();
  TestDriverEscapes& e = testDriverControl.escapes;
  e.replacementCount = 1;
  e.repeatLast = 1;
  snprintf(e.replacements[0], sizeof e.replacements[0], "UPPER(name)");
  TestConnection* c = new TestConnection(nullptr);
  c->setCap(capUnicodeCompile, true);
  for (auto _ : state) {
    BaseSqlStringW s(units(), static_cast<SQLINTEGER>(unitCount()));
    uint16_t markers = 0;
    unsigned int returnValue = 0, callKind = 0;
    e.callCount = 0;
    int rc = c->expandEscapesW(&s, 0, &markers, &returnValue, 0, &callKind);
    benchmark::DoNotOptimize(rc);
    state.counters["hookCalls"] = e.callCount;
    state.counters["length"] = s.length;
  }
  delete c;
}
BENCHMARK(BM_ExpandEscapesW)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
