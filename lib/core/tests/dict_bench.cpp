// 1,000,000 lookups in a 100,000-entry ZuDictionary with integer keys,
// against the same lookups in std::unordered_map, in one run; prints the
// ratio of their times. A second pair looks up attribute names (8-bit
// substring keys) in a small dictionary, the size the drivers use.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "zuset.h"
#include "zustring.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

const uint32_t kEntries = 100000;
const uint32_t kLookups = 1000000;

std::vector<uint32_t> gKeys;     // the entries' keys
std::vector<uint32_t> gProbes;   // what is looked up: 90 % present keys, 10 % absent
// The dictionaries, maps and probe lists are filled once by setUp, only read by the benchmarks,
// and the four heap objects are deleted at the end of main.
ZuDictionary* gDict = nullptr;
std::unordered_map<uint32_t, uint32_t>* gMap = nullptr;

const char* const kNames[] = {
    "Driver",         "Description",     "HostName",        "PortNumber",     "ServiceName",  "SID",
    "LogonID",        "Password",        "Database",        "ApplicationUsingThreads", "ArraySize",
    "AuthenticationMethod", "CatalogOptions", "ConnectionRetryCount", "ConnectionRetryDelay",
    "CryptoProtocolVersion", "DefaultLongDataBuffLen", "EnableDescribeParam", "EnableScrollableCursors",
    "EncryptionMethod", "FailoverMode", "FetchTSWTZasTimestamp", "HostNameInCertificate", "IANAAppCodePage",
    "KeyPassword", "Keystore", "KeystorePassword", "LoadBalancing", "LockTimeOut", "LoginTimeout",
    "ProcedureRetResults", "QueryTimeout", "ReportCodePageConversionErrors", "TNSNamesFile", "Truststore",
    "TruststorePassword", "UseCurrentSchema", "ValidateServerCertificate", "WireProtocolMode", "Trace"};
const size_t kNameCount = sizeof kNames / sizeof kNames[0];

ZuDictionary* gNames = nullptr;
std::unordered_map<std::string, ZuObject*>* gNameMap = nullptr;
std::vector<ZuSubString> gNameProbes;
std::vector<std::string> gNameProbeStrings;

// The fixed seed gives every run the same keys and probes, so ratios from different runs can be
// compared. Keys come first, because the probes are drawn from them.
void setUp() {
  std::mt19937 rng(20261215);
  std::unordered_map<uint32_t, bool> seen;
  while (gKeys.size() < kEntries) {
    uint32_t k = rng();
    // emplace reports false for a key drawn before, so gKeys holds distinct keys and both tables
    // end up with kEntries entries.
    if (seen.emplace(k, true).second) gKeys.push_back(k);
  }
  gDict = new ZuDictionary;
  gDict->initialize(kEntries);
  gMap = new std::unordered_map<uint32_t, uint32_t>;
  gMap->reserve(kEntries);
  for (uint32_t i = 0; i < kEntries; i++) {
    // Values start at 1, which leaves 0 free to mean an absent key in the sums and in main's
    // check.
    gDict->addAssoc(gKeys[i], i + 1);
    (*gMap)[gKeys[i]] = i + 1;
  }
  gProbes.reserve(kLookups);
  for (uint32_t i = 0; i < kLookups; i++) {
    if (rng() % 10 == 0) {
      uint32_t k;
      // A random number may happen to be a stored key, so it is drawn again until seen does not
      // know it; this probe is then certain to miss.
      do k = rng(); while (seen.count(k));
      gProbes.push_back(k);
    } else {
      gProbes.push_back(gKeys[rng() % kEntries]);
    }
  }

  gNames = new ZuDictionary;
  gNames->initialize(static_cast<uint32_t>(kNameCount));
  gNameMap = new std::unordered_map<std::string, ZuObject*>;
  // addAssoc is given the address of an element. The reserve below keeps emplace_back from moving
  // earlier elements, and static storage keeps them alive after this function returns, while the
  // benchmarks run.
  static std::vector<ZuSubString> keys;
  keys.reserve(kNameCount);
  for (size_t i = 0; i < kNameCount; i++) {
    keys.emplace_back(reinterpret_cast<const unsigned char*>(kNames[i]));
    // The values are made-up pointers, multiples of 16 from 16 up to 640 for the 40th name. This
    // program only adds them up as integers and must never dereference them.
    ZuObject* value = reinterpret_cast<ZuObject*>(static_cast<uintptr_t>(i + 1) * 16);
    gNames->addAssoc(&keys.back(), value);
    (*gNameMap)[kNames[i]] = value;
  }
  gNameProbes.reserve(kLookups);
  gNameProbeStrings.reserve(kLookups);
  for (uint32_t i = 0; i < kLookups; i++) {
    // Name probes are picked from the stored names, so unlike the integer probes they all hit.
    const char* n = kNames[rng() % kNameCount];
    gNameProbes.emplace_back(reinterpret_cast<const unsigned char*>(n));
    // The std::string keys are built here so that the map's timed loop does not pay for
    // constructing them.
    gNameProbeStrings.emplace_back(n);
  }
}

// One iteration is a whole pass over gProbes, so the reported time is for kLookups lookups, not
// for one.
void BM_ZuDictionaryIntLookup(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t k : gProbes) sum += gDict->getIntForKey(k);
    // Without a use of the sum the compiler could drop the lookups altogether.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_UnorderedMapIntLookup(benchmark::State& state) {
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t k : gProbes) {
      auto it = gMap->find(k);
      // A miss adds 0, so both integer benchmarks do the same sum.
      sum += it == gMap->end() ? 0 : it->second;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_ZuDictionaryNameLookup(benchmark::State& state) {
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (const ZuSubString& k : gNameProbes) sum += reinterpret_cast<uintptr_t>(gNames->getPtrForKey(&k));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_UnorderedMapNameLookup(benchmark::State& state) {
  for (auto _ : state) {
    uintptr_t sum = 0;
    for (const std::string& k : gNameProbeStrings) {
      auto it = gNameMap->find(k);
      sum += it == gNameMap->end() ? 0 : reinterpret_cast<uintptr_t>(it->second);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// Five repetitions give the library a median to report, which RatioReporter picks up below.
BENCHMARK(BM_ZuDictionaryIntLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_UnorderedMapIntLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_ZuDictionaryNameLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_UnorderedMapNameLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->DisplayAggregatesOnly(true);

// Keeps each benchmark's median real time per iteration for the ratios (the
// machine is shared, so single runs are noisy).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // A median always overwrites what is stored, while a single run is stored only when the name has
  // no time yet. A single run therefore counts only where no median arrives, whichever order they
  // come in.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // The bare function name is the key, since the full run name carries suffixes such as the
      // repetition count and printRatio's lookups would miss it.
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        times[name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !times.count(name))
        times[name] = r.GetAdjustedRealTime();
    }
    // The base class still has to get the runs, or the usual console table would not be printed.
    ConsoleReporter::ReportRuns(runs);
  }
  // Times are in each benchmark's own unit, milliseconds for all four, which printRatio relies on
  // for its "ms".
  std::map<std::string, double> times;
};

// Prints nothing when either benchmark has no time, for example because a filter left it out, or
// when the divisor would be zero. A ratio below 1 means ZuDictionary was faster: 10 ms against 20
// ms prints 0.50.
void printRatio(const RatioReporter& r, const char* zu, const char* std, const char* what) {
  auto a = r.times.find(zu);
  auto b = r.times.find(std);
  if (a == r.times.end() || b == r.times.end() || b->second <= 0) return;
  printf("%s: ZuDictionary %.3f ms, std::unordered_map %.3f ms per %u lookups; ratio zu/std = %.2f\n", what,
         a->second, b->second, kLookups, a->second / b->second);
}

}  // namespace

// The data must exist before the check and the benchmarks, and the ratios can be printed only
// after the reporter has seen the runs.
int main(int argc, char** argv) {
  setUp();
  // Both answer alike before they are timed.
  uint32_t mismatches = 0;
  // A step of 997 samples 1,004 of the million probes, hits and misses alike. Mismatches are
  // counted and printed, and the run goes on.
  for (uint32_t i = 0; i < kLookups; i += 997) {
    auto it = gMap->find(gProbes[i]);
    if (gDict->getIntForKey(gProbes[i]) != (it == gMap->end() ? 0 : it->second)) mismatches++;
  }
  printf("check: %u entries, table %u slots, %u mismatches\n", gDict->count, gDict->tableSize, mismatches);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatio(reporter, "BM_ZuDictionaryIntLookup", "BM_UnorderedMapIntLookup", "100,000 integer keys");
  char names[64];
  snprintf(names, sizeof names, "%zu attribute names", kNameCount);
  printRatio(reporter, "BM_ZuDictionaryNameLookup", "BM_UnorderedMapNameLookup", names);
  benchmark::Shutdown();
  // The benchmarks read through these pointers, so they are deleted only after the last run.
  delete gDict;
  delete gMap;
  delete gNames;
  delete gNameMap;
  return 0;
}
