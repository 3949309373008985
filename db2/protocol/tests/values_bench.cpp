// Small fixed-size values into a request (parameter and FD:OCA data):
// the writer's appends against a plain loop that stores the same bytes,
// timed in turn in the same loop. Counters: nanoseconds a value for each,
// and writer / store.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drdanetwritebuffer.h"
#include "zuerror.h"

// The module name the utility library reads.
const char* BASEHINST = "drdabench";

namespace {

// One parameter row's worth of values, repeated: INTEGER, SMALLINT, a null
// indicator, BIGINT, DOUBLE bits.
const int kRows = 4096;
const int kValuesPerRow = 5;
const uint32_t kRowBytes = 4 + 2 + 1 + 8 + 8;

int writeRows(DrdaNetWriteBuffer& w) {
  w.writePacketHeader(0x03, 0);
  int rc = w.writeExtendedCodePoint(0x147A) ? 0 : 1;
  for (int i = 0; i < kRows && !rc; i++) {
    const uint32_t u = static_cast<uint32_t>(i);
    rc = w.appendInt32(u * 2654435761u) || w.appendInt16(static_cast<uint16_t>(u)) || w.appendInt8(0) ||
         w.appendInt64(static_cast<uint64_t>(u) << 20) || w.writeHostU64(0x3FF0000000000000ull + u);
  }
  benchmark::DoNotOptimize(rc);
  w.discardRequest();
  return rc;
}

void put(unsigned char*& p, uint64_t v, int n) {
  for (int i = 0; i < n; i++) *p++ = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
}

void storeRows(unsigned char* out) {
  unsigned char* p = out;
  for (int i = 0; i < kRows; i++) {
    const uint32_t u = static_cast<uint32_t>(i);
    put(p, u * 2654435761u, 4);
    put(p, static_cast<uint16_t>(u), 2);
    *p++ = 0;
    put(p, static_cast<uint64_t>(u) << 20, 8);
    put(p, 0x3FF0000000000000ull + u, 8);
  }
  benchmark::ClobberMemory();
}

void BM_SmallValues(benchmark::State& state) {
  typedef std::chrono::steady_clock Clock;
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  DrdaNetWriteBuffer w;
  w.serverBigEndian = 1;
  std::vector<unsigned char> image(static_cast<size_t>(kRows) * kRowBytes);
  if (w.initialize(1 << 20)) {
    state.SkipWithError("no buffers");
    ZuErrorKeeper::giveUpErrorList();
    return;
  }
  Clock::duration writerTime{}, storeTime{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    if (writeRows(w)) {
      state.SkipWithError("write failed");
      break;
    }
    Clock::time_point t1 = Clock::now();
    storeRows(image.data());
    Clock::time_point t2 = Clock::now();
    writerTime += t1 - t0;
    storeTime += t2 - t1;
  }
  const double values = static_cast<double>(state.iterations()) * kRows * kValuesPerRow;
  if (values > 0) {
    const double writerNs = std::chrono::duration<double, std::nano>(writerTime).count() / values;
    const double storeNs = std::chrono::duration<double, std::nano>(storeTime).count() / values;
    state.counters["writer_ns"] = writerNs;
    state.counters["store_ns"] = storeNs;
    state.counters["ratio"] = writerNs / storeNs;
  }
  ZuErrorKeeper::giveUpErrorList();
}

}  // namespace

BENCHMARK(BM_SmallValues)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
