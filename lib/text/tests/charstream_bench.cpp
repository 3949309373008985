// ZuCharConverter streaming 100 MB in 64 KB source pieces (Latin-1 -> UTF-8
// and UTF-8 -> UTF-16LE) beside one ucnv_convert over the whole buffer, in
// the same run. MB/s is the input rate (bytes_per_second, MiB).
// Text: Latin-1 letters with one accented letter in eight.
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "streamtest.h"
#include "zucharstream.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

const size_t kTotal = 100u * 1024 * 1024;
const size_t kPiece = 64u * 1024;

// One reused 64 KB space, always with more to come; counts what it gets.
class CountingSink : public ZuDataSink {
 public:
  CountingSink() : ZuDataSink(ZU_SINK_DRIVER, 1), space_(kPiece) { external = 1; }
  void freeMemory() override {}
  int init() override { return 0; }
  int reset() override {
    total = 0;
    return 0;
  }
  int writeData(const void*, ZUSIZE_T length, int) override {
    total += length;
    return 0;
  }
  int getData(void** buffer, ZUSIZE_T* size, int* more) override {
    *buffer = space_.data();
    *size = static_cast<ZUSIZE_T>(space_.size());
    *more = 1;
    return 0;
  }
  int dataWritten(ZUSIZE_T length, int) override {
    total += length;
    return 0;
  }
  size_t total = 0;

 private:
  std::vector<unsigned char> space_;
};

struct Texts {
  std::string latin1;
  std::string utf8;
  Texts() {
    latin1.resize(kTotal);
    for (size_t i = 0; i < kTotal; i++)
      latin1[i] = i % 8 == 7 ? static_cast<char>(0xE9) : static_cast<char>('a' + i % 26);
    utf8.resize(kTotal * 2);
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_convert("UTF-8", "ISO-8859-1", &utf8[0], static_cast<int32_t>(utf8.size()), latin1.data(),
                             static_cast<int32_t>(latin1.size()), &e);
    if (U_FAILURE(e)) abort();
    utf8.resize(static_cast<size_t>(n));
  }
};

const Texts& texts() {
  static Texts t;
  return t;
}

void stream(benchmark::State& state, const std::string& input, int32_t from, int32_t to) {
  CountingSink sink;
  ZuCharConverter cc;
  if (cc.init()) abort();
  for (auto _ : state) {
    // Pieces point into the input itself, as a driver's buffers would.
    if (cc.reset(streamtest::PieceSource::borrowing(input, kPiece), &sink, from, to, 0) || cc.convert()) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(sink.total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void whole(benchmark::State& state, const std::string& input, const char* from, const char* to, size_t outSize) {
  std::vector<char> out(outSize);
  for (auto _ : state) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_convert(to, from, out.data(), static_cast<int32_t>(out.size()), input.data(),
                             static_cast<int32_t>(input.size()), &e);
    if (U_FAILURE(e)) {
      state.SkipWithError("ucnv_convert failed");
      break;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_Latin1ToUTF8_stream64K(benchmark::State& state) { stream(state, texts().latin1, 4, 106); }
void BM_Latin1ToUTF8_ucnvConvertWhole(benchmark::State& state) {
  whole(state, texts().latin1, "ISO-8859-1", "UTF-8", kTotal * 2 + 16);
}
void BM_UTF8ToUTF16_stream64K(benchmark::State& state) { stream(state, texts().utf8, 106, 1014); }
void BM_UTF8ToUTF16_ucnvConvertWhole(benchmark::State& state) {
  whole(state, texts().utf8, "UTF-8", "UTF-16LE", texts().utf8.size() * 2 + 16);
}

}  // namespace

BENCHMARK(BM_Latin1ToUTF8_stream64K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Latin1ToUTF8_ucnvConvertWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UTF8ToUTF16_stream64K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_UTF8ToUTF16_ucnvConvertWhole)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
