// Data-source lookups by name through the shared cache, against the same
// lookups through unixODBC's libodbcinst, in one run, in three patterns:
//   Repeated: the 100 keys of one section, over and over;
//   Connect:  every key of one data source in turn, as a connect reads them,
//             one data source after another of a file of 20;
//   Missing:  an attribute no data source sets, in each of 200 data sources
//             (a connect asks for every optional attribute it knows);
//   Again:    one key of one section asked for again and again.
// Each iteration is one lookup and each benchmark runs for a bounded time.
// The files live in a private directory that HOME, ODBCINI and ODBCSYSINI
// point to; the user's and the system's own files are never read. The last
// lines give odbcinst's time over ours for each pattern (the medians when
// the run has repetitions), and the time of one stat of the file, the part
// of every lookup that notices a change made from outside.
#include <benchmark/benchmark.h>
#include <odbcinst.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zuini.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

const double kMinTime = 0.3;  // seconds per benchmark and repetition

std::string gDir;

struct Lookup {
  std::string section, key, want;  // want: the value, or "" for the default
};

struct Pattern {
  const char* name;
  std::string dir;  // HOME of the pattern; its .odbc.ini
  std::vector<Lookup> lookups;
};

const int kPatterns = 4;
Pattern gPatterns[kPatterns] = {{"Repeated", "", {}}, {"Connect", "", {}}, {"Missing", "", {}}, {"Again", "", {}}};

void fail(const char* what) {
  perror(what);
  exit(1);
}

void writeFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) fail(path.c_str());
}

const char* const kDsnKeys[] = {"Driver",      "Description", "HostName",   "PortNumber",
                                "ServiceName", "LogonID",     "Database",   "Protocol",
                                "Timeout",     "CursorSensitivity", "EnableScrollableCursors",
                                "ApplicationUsingThreads"};
const int kDsnKeyCount = sizeof kDsnKeys / sizeof kDsnKeys[0];

std::string dsnValue(int dsn, int key) {
  char v[96];
  snprintf(v, sizeof v, "%s of data source %03d", kDsnKeys[key], dsn);
  return v;
}

// A file of count data sources, each with every key of kDsnKeys.
std::string dsnFile(int count) {
  std::string t = "[ODBC Data Sources]\n";
  char line[128];
  for (int i = 0; i < count; i++) {
    snprintf(line, sizeof line, "DSN%03d=Driver %03d\n", i, i);
    t += line;
  }
  t += "\n[ODBC]\nTrace=0\nTraceFile=/tmp/odbctrace.out\n\n";
  for (int i = 0; i < count; i++) {
    snprintf(line, sizeof line, "[DSN%03d]\n", i);
    t += line;
    for (int k = 0; k < kDsnKeyCount; k++) t += std::string(kDsnKeys[k]) + "=" + dsnValue(i, k) + "\n";
    t += "\n";
  }
  return t;
}

void makeFiles() {
  char tmpl[] = "/tmp/inibench.XXXXXX";
  if (!mkdtemp(tmpl)) fail("mkdtemp");
  gDir = tmpl;
  // The system files of the run: empty.
  writeFile(gDir + "/odbc.ini", "");
  writeFile(gDir + "/odbcinst.ini", "");

  std::string text = "[Big]\n";
  char line[64];
  for (int i = 0; i < 100; i++) {
    snprintf(line, sizeof line, "Key%03d=Value number %03d\n", i, i);
    text += line;
    snprintf(line, sizeof line, "Key%03d", i);
    std::string key = line;
    snprintf(line, sizeof line, "Value number %03d", i);
    gPatterns[0].lookups.push_back({"Big", key, line});
  }
  std::string files[kPatterns] = {text, dsnFile(20), dsnFile(200), text};
  for (int d = 0; d < 20; d++)
    for (int k = 0; k < kDsnKeyCount; k++) {
      snprintf(line, sizeof line, "DSN%03d", d);
      gPatterns[1].lookups.push_back({line, kDsnKeys[k], dsnValue(d, k)});
    }
  for (int d = 0; d < 200; d++) {
    snprintf(line, sizeof line, "DSN%03d", d);
    gPatterns[2].lookups.push_back({line, "CurrentSchema", ""});
  }
  gPatterns[3].lookups.push_back(gPatterns[0].lookups[42]);
  for (int p = 0; p < kPatterns; p++) {
    gPatterns[p].dir = gDir + "/" + gPatterns[p].name;
    if (mkdir(gPatterns[p].dir.c_str(), 0700) != 0) fail("mkdir");
    writeFile(gPatterns[p].dir + "/.odbc.ini", files[p]);
  }
  setenv("ODBCSYSINI", gDir.c_str(), 1);
  setenv("ODBCINSTINI", (gDir + "/odbcinst.ini").c_str(), 1);
}

// Points both readers at the pattern's file.
void usePattern(const Pattern& p) {
  setenv("HOME", p.dir.c_str(), 1);
  setenv("ODBCINI", (p.dir + "/.odbc.ini").c_str(), 1);
}

int32_t zuLookup(const Lookup& l, char* buf, int size) {
  return zuGetPrivateProfileString(l.section.c_str(), l.key.c_str(), "", buf, static_cast<ZUSIZE_T>(size),
                                   ".odbc.ini");
}

int32_t uxLookup(const Lookup& l, char* buf, int size) {
  return SQLGetPrivateProfileString(l.section.c_str(), l.key.c_str(), "", buf, size, "odbc.ini");
}

// Both readers give every value of the pattern before anything is timed.
void check(const Pattern& p) {
  usePattern(p);
  char a[256], b[256];
  for (const Lookup& l : p.lookups) {
    zuLookup(l, a, sizeof a);
    uxLookup(l, b, sizeof b);
    if (l.want != a || l.want != b) {
      fprintf(stderr, "%s: [%s] %s: zu \"%s\", odbcinst \"%s\", the file has \"%s\"\n", p.name,
              l.section.c_str(), l.key.c_str(), a, b, l.want.c_str());
      exit(1);
    }
  }
}

template <int P, bool Zu>
void BM_Lookup(benchmark::State& state) {
  const Pattern& p = gPatterns[P];
  usePattern(p);
  char buf[256];
  size_t i = 0;
  const size_t n = p.lookups.size();
  for (auto _ : state) {
    const Lookup& l = p.lookups[i];
    int32_t r = Zu ? zuLookup(l, buf, sizeof buf) : uxLookup(l, buf, sizeof buf);
    benchmark::DoNotOptimize(r);
    if (++i == n) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK_TEMPLATE(BM_Lookup, 0, true)->Name("Repeated/zu")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 0, false)->Name("Repeated/odbcinst")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 1, true)->Name("Connect/zu")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 1, false)->Name("Connect/odbcinst")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 2, true)->Name("Missing/zu")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 2, false)->Name("Missing/odbcinst")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 3, true)->Name("Again/zu")->MinTime(kMinTime);
BENCHMARK_TEMPLATE(BM_Lookup, 3, false)->Name("Again/odbcinst")->MinTime(kMinTime);

// The floor of a lookup that notices every change of the file: one stat of it.
void BM_Stat(benchmark::State& state) {
  std::string file = gPatterns[1].dir + "/.odbc.ini";
  struct stat st;
  for (auto _ : state) {
    int r = stat(file.c_str(), &st);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Stat)->Name("Floor/stat")->MinTime(kMinTime);

// Keeps each benchmark's real time per lookup: the median of the
// repetitions, or the single run's time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        medians[name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration && r.iterations > 0)
        singles[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& name) const {
    auto m = medians.find(name);
    if (m != medians.end()) return m->second;
    auto s = singles.find(name);
    return s != singles.end() ? s->second : 0;
  }
  std::map<std::string, double> medians, singles;
};

}  // namespace

int main(int argc, char** argv) {
  makeFiles();
  for (const Pattern& p : gPatterns) check(p);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double floor = reporter.time("Floor/stat");
  for (const Pattern& p : gPatterns) {
    double zu = reporter.time(std::string(p.name) + "/zu");
    double ux = reporter.time(std::string(p.name) + "/odbcinst");
    if (zu > 0 && ux > 0)
      printf("ratio %-8s odbcinst/zu = %.2f (zu %.0f ns, odbcinst %.0f ns per lookup; zu/stat %.2f)\n", p.name,
             ux / zu, zu, ux, floor > 0 ? zu / floor : 0.0);
  }
  if (floor > 0) printf("one stat of the file: %.0f ns\n", floor);
  benchmark::Shutdown();
  for (const Pattern& p : gPatterns) {
    unlink((p.dir + "/.odbc.ini").c_str());
    rmdir(p.dir.c_str());
  }
  unlink((gDir + "/odbc.ini").c_str());
  unlink((gDir + "/odbcinst.ini").c_str());
  rmdir(gDir.c_str());
  return 0;
}
