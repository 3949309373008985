// Statement text work over one 1 MB statement with 10,000 escapes, in one
// run: the scan for markers and clauses in both widths beside a plain loop
// that compares every unit of the same text (and the scan token by token,
// the road before the fast one), the plain tokenizer pass, and the escape
// expansion through the test driver's hook. The last lines give the
// scan's and the expansion's CPU time against the plain loop's, from the
// medians when repeated.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "baseescape.h"
#include "basesql.h"
#include "testdrv.h"
#include "zuscanner.h"

// Builds one large statement in two widths and runs the scans, the tokenizer and the escape
// expansion over it. The text is made once, on first use, and kept in function statics, so the
// benchmarks share it unchanged and wrap it in a new string object for each scan or expansion.
// RatioReporter prints results as usual while keeping one CPU time per benchmark; after the run
// main divides these times pairwise. The benchmark names in main must therefore match the function
// names exactly, or their ratio isn't printed.
const char* BASEHINST = "wdbasebench";

namespace {

const int kEscapes = 10000;

const std::string& narrowStatement() {
  static const std::string text = [] {
    std::string s = "SELECT a, b, c FROM t WHERE ";
    // The four forms take turns, 2,500 of each: two function calls, a date and a timestamp.
    const char* kinds[4] = {"{fn UCASE(name)}", "{d '2001-02-03'}", "{fn LOCATE('a', b)}", "{ts '2001-02-03 04:05:06'}"};
    for (int i = 0; i < kEscapes; i++) {
      char filler[128];
      // Each filler is 77 characters and holds one question mark inside a literal and one outside,
      // so a scan has to tell 10,000 real markers from 10,000 quoted ones.
      snprintf(filler, sizeof filler, " AND column_%05d = 'literal text with ? inside' OR other_%05d <> ? AND x = ",
               i, i);
      s += filler;
      s += kinds[i % 4];
    }
    while (s.size() < 1024 * 1024) s += " ";
    // Prefix, fillers and escapes come to 962,528 characters; the trailing blanks bring the text
    // to exactly 1,048,576.
    return s;
  }();
  return text;
}

const std::u16string& statement() {
  static const std::u16string text = [] {
    std::u16string wide;
    // The text is pure ASCII, so one byte becomes one unit and both widths have the same count.
    // The cast keeps a signed char from being extended.
    for (char c : narrowStatement()) wide.push_back(static_cast<unsigned char>(c));
    return wide;
  }();
  return text;
}

// The pointer stays valid for the whole program, as it leads into a static string that nothing
// changes.
const unsigned short* units() { return reinterpret_cast<const unsigned short*>(statement().c_str()); }
ZUSIZE_T unitCount() { return static_cast<ZUSIZE_T>(statement().size()); }
const unsigned char* bytes() { return reinterpret_cast<const unsigned char*>(narrowStatement().c_str()); }
ZUSIZE_T byteCount() { return static_cast<ZUSIZE_T>(narrowStatement().size()); }

// Wide benchmarks pass two bytes per unit. At equal time per character they therefore show twice
// the byte rate of the narrow ones.
void setBytes(benchmark::State& state, size_t perIteration) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(perIteration));
}

// The baseline: every unit compared with the marker and the quote.
template <class U>
size_t plainScan(const U* t, ZUSIZE_T n) {
  // Knows nothing of quoting: it counts 20,000 question marks and 35,000 quotes, 55,000 hits in
  // this text.
  size_t hits = 0;
  for (ZUSIZE_T i = 0; i < n; i++)
    if (t[i] == '?' || t[i] == '\'') hits++;
  return hits;
}

void BM_PlainScanW(benchmark::State& state) {
  for (auto _ : state) {
    size_t hits = plainScan(units(), unitCount());
    benchmark::DoNotOptimize(hits);
  }
  setBytes(state, unitCount() * 2);
}
BENCHMARK(BM_PlainScanW)->Unit(benchmark::kMillisecond);

void BM_ScanSqlW(benchmark::State& state) {
  for (auto _ : state) {
    // A new object for each pass, so that no marker offsets carry over from the pass before.
    BaseSqlStringW s(units(), static_cast<SQLINTEGER>(unitCount()));
    s.getVerb();
    int rc = s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr);
    benchmark::DoNotOptimize(rc);
    // Overwritten in every pass, so the figure shown is that of the last one and not a sum.
    state.counters["markers"] = static_cast<double>(s.markerOffsets.getCount());
  }
  setBytes(state, unitCount() * 2);
}
BENCHMARK(BM_ScanSqlW)->Unit(benchmark::kMillisecond);

void BM_ScanSqlByTokenW(benchmark::State& state) {
  for (auto _ : state) {
    BaseSqlStringW s(units(), static_cast<SQLINTEGER>(unitCount()));
    s.getVerb();
    // The same flags and the same preparation as BM_ScanSqlW, so the two differ only in the scan
    // itself.
    int rc = baseScanSqlByToken(&s, BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr);
    benchmark::DoNotOptimize(rc);
    state.counters["markers"] = static_cast<double>(s.markerOffsets.getCount());
  }
  setBytes(state, unitCount() * 2);
}
BENCHMARK(BM_ScanSqlByTokenW)->Unit(benchmark::kMillisecond);

void BM_PlainScan8(benchmark::State& state) {
  for (auto _ : state) {
    size_t hits = plainScan(bytes(), byteCount());
    benchmark::DoNotOptimize(hits);
  }
  setBytes(state, byteCount());
}
BENCHMARK(BM_PlainScan8)->Unit(benchmark::kMillisecond);

void BM_ScanSql8(benchmark::State& state) {
  for (auto _ : state) {
    BaseSqlString s(bytes(), static_cast<SQLINTEGER>(byteCount()), zuCPUTF8);
    s.getVerb();
    int rc = s.scanSql(BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr);
    benchmark::DoNotOptimize(rc);
    state.counters["markers"] = static_cast<double>(s.markerOffsets.getCount());
  }
  setBytes(state, byteCount());
}
BENCHMARK(BM_ScanSql8)->Unit(benchmark::kMillisecond);

void BM_ScanSqlByToken8(benchmark::State& state) {
  for (auto _ : state) {
    BaseSqlString s(bytes(), static_cast<SQLINTEGER>(byteCount()), zuCPUTF8);
    s.getVerb();
    int rc = baseScanSqlByToken(&s, BASE_SCAN_MARKERS | BASE_SCAN_CURRENT_OF, nullptr);
    benchmark::DoNotOptimize(rc);
    state.counters["markers"] = static_cast<double>(s.markerOffsets.getCount());
  }
  setBytes(state, byteCount());
}
BENCHMARK(BM_ScanSqlByToken8)->Unit(benchmark::kMillisecond);

void BM_PlainTokenizer(benchmark::State& state) {
  for (auto _ : state) {
    ZuScannerW sc(units(), unitCount());
    ZuTokenW t;
    size_t tokens = 0;
    // Counts tokens until the end token, which isn't counted itself.
    for (sc.getToken(t, ZuScannerW::SearchName); t.type != ZuScannerW::KindEnd; sc.getToken(t, ZuScannerW::SearchName))
      tokens++;
    benchmark::DoNotOptimize(tokens);
  }
  setBytes(state, unitCount() * 2);
}
BENCHMARK(BM_PlainTokenizer)->Unit(benchmark::kMillisecond);

void BM_ExpandEscapesW(benchmark::State& state) {
  // The reset comes before the settings, which it would otherwise undo.
  testDriverReset();
  // The driver's call counts are for the tests, not the figures.
  testDriverControl.uncounted = 1;
  testDriverResetEscapes();
  TestDriverEscapes& e = testDriverControl.escapes;
  // One replacement text, marked to repeat, serves all the escapes, so the hook's own work stays
  // small and alike for each.
  e.replacementCount = 1;
  e.repeatLast = 1;
  snprintf(e.replacements[0], sizeof e.replacements[0], "UPPER(name)");
  TestConnection* c = new TestConnection(nullptr);
  c->setCap(capUnicodeCompile, true);
  for (auto _ : state) {
    // Each pass must start from the unexpanded text, so the string is built again.
    BaseSqlStringW s(units(), static_cast<SQLINTEGER>(unitCount()));
    uint16_t markers = 0;
    unsigned int returnValue = 0, callKind = 0;
    // Zeroed in each pass, so that hookCalls shows the calls of one expansion.
    e.callCount = 0;
    int rc = c->expandEscapesW(&s, 0, &markers, &returnValue, 0, &callKind);
    benchmark::DoNotOptimize(rc);
    state.counters["hookCalls"] = e.callCount;
    // Read after the call, so it is the length the expansion left in the string.
    state.counters["length"] = s.length;
  }
  delete c;
  setBytes(state, unitCount() * 2);
}
BENCHMARK(BM_ExpandEscapesW)->Unit(benchmark::kMillisecond);

// Keeps the CPU time of each benchmark (the machine may be shared), the
// median's when there is one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Repeated runs overwrite each other until the median arrives; from then on plain runs no longer
  // replace it. With runs of 10, 12 and 11 ms and a median of 11, the 11 stays. Without repetition
  // the single run's time is kept.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string name = r.run_name.function_name;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && !medians_.count(name)))
        times_[name] = r.GetAdjustedCPUTime();
      if (median) medians_[name] = true;
    }
  }
  // Prints nothing when either benchmark has no time, as when a filter left it out, or when the
  // divisor would be zero. All the times are in milliseconds, since each benchmark sets that unit,
  // so the quotient needs no scaling.
  void ratio(const char* what, const char* over) {
    if (!times_.count(what) || !times_.count(over) || times_[over] <= 0) return;
    printf("%s / %s: %.2f\n", what, over, times_[what] / times_[over]);
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  // Passing the reporter replaces the default console one; it still prints the usual table through
  // its base class.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.ratio("BM_ScanSqlW", "BM_PlainScanW");
  // Here the fast scan is the divisor: 3.00 would mean that going token by token takes three times
  // as long.
  reporter.ratio("BM_ScanSqlByTokenW", "BM_ScanSqlW");
  reporter.ratio("BM_ScanSql8", "BM_PlainScan8");
  reporter.ratio("BM_ScanSqlByToken8", "BM_ScanSql8");
  // The expansion against the plain loop over the same text.
  reporter.ratio("BM_ExpandEscapesW", "BM_PlainScanW");
  benchmark::Shutdown();
  return 0;
}
