// Streams 1 GB through a ZuTmpFile with a 32 KB window (so nearly every
// block spills and is read back from the spill file) beside plain write and
// read of a file of the same size, in one run. Figures are bytes per second
// of the data streamed; the write and read halves are reported apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zuerror.h"
#include "zutmpfile.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

const uint64_t kTotal = 1ull << 30;
const uint32_t kStep = 65536;  // the callers' piece size (one writeHuge step)

// A private directory for the spill and plain files, removed at exit.
struct TmpDir {
  TmpDir() {
    const char* base = getenv("TMPDIR");
    path = std::string(base && *base ? base : "/tmp") + "/zutmpbenchXXXXXX";
    if (!mkdtemp(&path[0])) abort();
    setenv("ZU_TMPDIR", path.c_str(), 1);
  }
  ~TmpDir() { rmdir(path.c_str()); }
  std::string path;
};
TmpDir& dir() {
  static TmpDir d;
  return d;
}

std::vector<unsigned char> pattern() {
  std::vector<unsigned char> v(kStep);
  for (uint32_t i = 0; i < kStep; i++) v[i] = static_cast<unsigned char>(i * 31 + 7);
  return v;
}

void BM_TmpFileStream(benchmark::State& state) {
  dir();
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  std::vector<unsigned char> data = pattern(), back(kStep);
  const bool reading = state.range(0) != 0;
  const bool aligned = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    ZuTmpFile* t = new ZuTmpFile(32768, 1);
    // Space of a block or more starts on a block boundary (2048); a small
    // first request gets offset 4, so every step then begins and ends
    // inside a block.
    ZUSIZE_T base = t->getContiguousSpace(aligned ? ZU_TMP_BLOCK : 0);
    if (reading) {
      for (uint64_t done = 0; done < kTotal; done += kStep)
        if (t->writeHuge(base + static_cast<ZUSIZE_T>(done), data.data(), kStep)) abort();
    }
    state.ResumeTiming();
    for (uint64_t done = 0; done < kTotal; done += kStep) {
      ZUSIZE_T at = base + static_cast<ZUSIZE_T>(done);
      int rc = reading ? t->readHuge(at, back.data(), kStep) : t->writeHuge(at, data.data(), kStep);
      if (rc) abort();
    }
    benchmark::DoNotOptimize(back.data());
    state.PauseTiming();
    if (reading && memcmp(back.data(), data.data(), kStep) != 0) abort();
    delete t;  // deletes the spill file
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  ZuErrorKeeper::giveUpErrorList();
}

void BM_PlainFile(benchmark::State& state) {
  std::string name = dir().path + "/plain";
  std::vector<unsigned char> data = pattern(), back(kStep);
  const bool reading = state.range(0) != 0;
  // Reading: the size of the writes that made the file. A file written in
  // 2 KB pieces (as the spill file is) sits in the page cache in smaller
  // units and reads back slower than one written in 64 KB pieces.
  const uint32_t madeBy = state.range(1) ? static_cast<uint32_t>(state.range(1)) : kStep;
  for (auto _ : state) {
    state.PauseTiming();
    int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) abort();
    if (reading) {
      for (uint64_t done = 0; done < kTotal; done += madeBy)
        if (write(fd, data.data(), madeBy) != static_cast<ssize_t>(madeBy)) abort();
      lseek(fd, 0, SEEK_SET);
    }
    state.ResumeTiming();
    for (uint64_t done = 0; done < kTotal; done += kStep) {
      ssize_t n = reading ? read(fd, back.data(), kStep) : write(fd, data.data(), kStep);
      if (n != static_cast<ssize_t>(kStep)) abort();
    }
    benchmark::DoNotOptimize(back.data());
    state.PauseTiming();
    close(fd);
    unlink(name.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_TmpFileStream)
    ->ArgNames({"read", "aligned"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFile)
    ->ArgNames({"read", "madeBy"})
    ->Args({0, 0})
    ->Args({1, 65536})
    ->Args({1, 2048})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
