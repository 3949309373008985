// Small fixed-size values into a request (parameter and FD:OCA data):
// the writer's appends against a plain loop that stores the same bytes,
// timed in turn in the same loop; once as runs of values, once with each
// 4-byte value an object of its own (its header written, its length
// patched). Counters: nanoseconds a value for each, and writer / store.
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

// Each value an object of its own: code point, one 4-byte value, length.
// The DSS crosses several segment ends, as a long parameter row does.
const int kObjects = 16384;
const uint32_t kObjectBytes = 8;

int writeObjects(DrdaNetWriteBuffer& w) {
  w.writePacketHeader(0x03, 0);
  int rc = 0;
  for (int i = 0; i < kObjects && !rc; i++) {
    const uint32_t at = w.writeCodePoint(0x0010);
    rc = !at || w.appendInt32(static_cast<uint32_t>(i) * 2654435761u) || w.writeCodePointLen(at, 0);
  }
  benchmark::DoNotOptimize(rc);
  w.discardRequest();
  return rc;
}

void storeObjects(unsigned char* out) {
  unsigned char* p = out;
  for (int i = 0; i < kObjects; i++) {
    put(p, kObjectBytes, 2);
    put(p, 0x0010, 2);
    put(p, static_cast<uint32_t>(i) * 2654435761u, 4);
  }
  benchmark::ClobberMemory();
}

// Times write and store in turn; the counters as above, per value.
template <typename Write, typename Store>
void compare(benchmark::State& state, Write write, Store store, size_t imageBytes, double valuesPerRound) {
  typedef std::chrono::steady_clock Clock;
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  DrdaNetWriteBuffer w;
  w.serverBigEndian = 1;
  std::vector<unsigned char> image(imageBytes);
  if (w.initialize(1 << 20)) {
    state.SkipWithError("no buffers");
    ZuErrorKeeper::giveUpErrorList();
    return;
  }
  Clock::duration writerTime{}, storeTime{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    if (write(w)) {
      state.SkipWithError("write failed");
      break;
    }
    Clock::time_point t1 = Clock::now();
    store(image.data());
    Clock::time_point t2 = Clock::now();
    writerTime += t1 - t0;
    storeTime += t2 - t1;
  }
  const double values = static_cast<double>(state.iterations()) * valuesPerRound;
  if (values > 0) {
    const double writerNs = std::chrono::duration<double, std::nano>(writerTime).count() / values;
    const double storeNs = std::chrono::duration<double, std::nano>(storeTime).count() / values;
    state.counters["writer_ns"] = writerNs;
    state.counters["store_ns"] = storeNs;
    state.counters["ratio"] = writerNs / storeNs;
  }
  ZuErrorKeeper::giveUpErrorList();
}

void BM_SmallValues(benchmark::State& state) {
  compare(state, writeRows, storeRows, static_cast<size_t>(kRows) * kRowBytes,
          static_cast<double>(kRows) * kValuesPerRow);
}

void BM_PerObjectValues(benchmark::State& state) {
  compare(state, writeObjects, storeObjects, static_cast<size_t>(kObjects) * kObjectBytes, kObjects);
}

}  // namespace

BENCHMARK(BM_SmallValues)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PerObjectValues)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
