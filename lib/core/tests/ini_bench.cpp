// 100,000 data-source lookups on a 200-DSN .odbc.ini through the shared
// cache, against the same lookups through unixODBC's libodbcinst, in one run;
// prints the ratio of their times.
#include <benchmark/benchmark.h>
#include <odbcinst.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "zuini.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

const int kDsns = 200;
const int kLookups = 100000;
const char* const kKeys[] = {"Driver", "HostName", "PortNumber", "ServiceName", "LogonID", "Description", "Missing"};
const int kKeyCount = sizeof kKeys / sizeof kKeys[0];

std::string gDir;
std::string gFile;
std::vector<std::string> gSections;

void makeFile() {
  char tmpl[] = "/tmp/inibench.XXXXXX";
  if (!mkdtemp(tmpl)) {
    perror("mkdtemp");
    exit(1);
  }
  gDir = tmpl;
  gFile = gDir + "/.odbc.ini";
  FILE* f = fopen(gFile.c_str(), "w");
  if (!f) {
    perror("fopen");
    exit(1);
  }
  fprintf(f, "[ODBC Data Sources]\n");
  for (int i = 0; i < kDsns; i++) fprintf(f, "DSN%03d=Driver %03d\n", i, i);
  fprintf(f, "\n[ODBC]\nTrace=0\nTraceFile=/tmp/odbctrace.out\n\n");
  for (int i = 0; i < kDsns; i++) {
    fprintf(f,
            "[DSN%03d]\nDriver=/opt/drivers/lib/driver%03d.so\nDescription=Data source number %d\n"
            "HostName=db%03d.example.com\nPortNumber=%d\nServiceName=SVC%03d\nLogonID=user%03d\n"
            "EnableScrollableCursors=1\nApplicationUsingThreads=1\n\n",
            i, i, i, i, 1500 + i, i, i);
    char name[16];
    snprintf(name, sizeof name, "DSN%03d", i);
    gSections.push_back(name);
  }
  fclose(f);
  // Both readers find the same file as the user's data-source file.
  setenv("HOME", gDir.c_str(), 1);
  setenv("ODBCINI", gFile.c_str(), 1);
  setenv("ODBCSYSINI", gDir.c_str(), 1);
}

// The same lookups, in the same order, through either reader.
template <typename Lookup>
void runLookups(benchmark::State& state, Lookup lookup) {
  char buf[256];
  for (auto _ : state) {
    for (int i = 0; i < kLookups; i++) {
      auto n = lookup(gSections[i % kDsns].c_str(), kKeys[i % kKeyCount], buf, static_cast<int>(sizeof buf));
      benchmark::DoNotOptimize(n);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_ZuGetPrivateProfileString(benchmark::State& state) {
  runLookups(state, [](const char* section, const char* key, char* buf, int size) {
    return zuGetPrivateProfileString(section, key, "", buf, size, ".odbc.ini");
  });
}

void BM_OdbcinstSQLGetPrivateProfileString(benchmark::State& state) {
  runLookups(state, [](const char* section, const char* key, char* buf, int size) {
    return SQLGetPrivateProfileString(section, key, "", buf, size, "odbc.ini");
  });
}

BENCHMARK(BM_ZuGetPrivateProfileString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OdbcinstSQLGetPrivateProfileString)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  makeFile();
  // Both answer alike before they are timed.
  char a[256], b[256];
  zuGetPrivateProfileString("DSN123", "HostName", "", a, sizeof a, ".odbc.ini");
  SQLGetPrivateProfileString("DSN123", "HostName", "", b, sizeof b, "odbc.ini");
  printf("check: zu=\"%s\" odbcinst=\"%s\"\n", a, b);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto zu = reporter.times.find("BM_ZuGetPrivateProfileString");
  auto ux = reporter.times.find("BM_OdbcinstSQLGetPrivateProfileString");
  if (zu != reporter.times.end() && ux != reporter.times.end() && zu->second > 0)
    printf("ratio odbcinst/zu = %.2f (zu %.3f ms, odbcinst %.3f ms per %d lookups)\n", ux->second / zu->second,
           zu->second, ux->second, kLookups);
  benchmark::Shutdown();
  unlink(gFile.c_str());
  rmdir(gDir.c_str());
  return 0;
}
