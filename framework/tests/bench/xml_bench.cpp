// Saving 1,000,000 rows of a static cursor (INTEGER and VARCHAR(20)) as an
// XML record set through statement attribute 1053, beside writing the same
// document bytes with plain write calls of 64 KiB; the ratio is printed at
// the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "scriptedrows.h"

const char* BASEHINST = "wdbasebench";

namespace {

// In the directory the run was given (the scripted rows move ZU_TMPDIR).
const std::string& documentPath() {
  static const std::string path = [] {
    const char* dir = getenv("ZU_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/wdxmlbench.xml";
  }();
  return path;
}

double saveNs = 0, writeNs = 0;
std::vector<char> saved;

void BM_SaveAsXml(benchmark::State& state) {
  ScriptedRows r(SQL_CURSOR_STATIC);
  if (!r.ready || r.statement->SQLFreeStmt(SQL_UNBIND) != SQL_SUCCESS || !r.execute()) {
    state.SkipWithError("no statement");
    return;
  }
  const std::string path = documentPath();
  std::vector<unsigned short> name(path.begin(), path.end());
  name.push_back(0);
  for (auto _ : state) {
    if (r.statement->SQLSetStmtAttrW(1053, name.data(), SQL_NTS) != SQL_SUCCESS) {
      state.SkipWithError("save failed");
      break;
    }
  }
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    state.counters["bytes"] = static_cast<double>(st.st_size);
    saved.resize(static_cast<size_t>(st.st_size));
    int fd = open(path.c_str(), O_RDONLY);
    if (fd >= 0) {
      ssize_t n = read(fd, saved.data(), saved.size());
      (void)n;
      close(fd);
    }
    unlink(path.c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_SaveAsXml)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: the same bytes to a new file of the same directory.
void BM_WriteSameBytes(benchmark::State& state) {
  if (saved.empty()) {
    state.SkipWithError("no document");
    return;
  }
  const std::string path = documentPath() + ".plain";
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (size_t at = 0; fd >= 0 && at < saved.size(); at += 65536) {
      const size_t n = saved.size() - at < 65536 ? saved.size() - at : 65536;
      if (write(fd, saved.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  unlink(path.c_str());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_WriteSameBytes)->Unit(benchmark::kMillisecond)->Iterations(3);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_name.function_name == "BM_SaveAsXml") saveNs = run.GetAdjustedRealTime();
      if (run.run_name.function_name == "BM_WriteSameBytes") writeNs = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  documentPath();
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (saveNs > 0 && writeNs > 0) printf("save as XML / plain write of the same bytes: %.1f\n", saveNs / writeNs);
  return 0;
}
