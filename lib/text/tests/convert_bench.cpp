// The library's bulk UTF-8 <-> UTF-16 and Latin-1 <-> UTF-16 / UTF-8
// conversions against ICU called directly on the same text, in one run.
// Texts: pure ASCII and Latin-1 with one accented letter in eight.
//
// Each BM_Pair_ benchmark times the library and ICU on the same text in the
// same iteration, in random order, so that the machine's drift falls on both
// alike; its counters are the nanoseconds of one call of each and xICU, how
// many times faster the library is (ICU's time over the library's).
#include <benchmark/benchmark.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "zuconvert.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "uxutlbench";

namespace {

// With accents set, the bytes at index 7, 15, 23 and so on are 0xE9 (é) and the rest run through a
// to z. A length of 16 thus holds two accented letters and becomes 18 bytes in UTF-8.
std::string latin1Text(size_t n, bool accents) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++)
    s[i] = accents && i % 8 == 7 ? static_cast<char>(0xE9) : static_cast<char>('a' + i % 26);
  return s;
}

// Aborts on a failing status, so no benchmark goes on with an unusable converter; ICU warnings
// pass. The caller owns the result and has to close it.
UConverter* openOrDie(const char* name) {
  UErrorCode e = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &e);
  if (U_FAILURE(e)) abort();
  return c;
}

// Holds one text in three encodings, each derived from the one before, so both sides of a pair
// work on the same content. The destructor closes the converters, which is why the benchmarks
// capture it by reference: a copy would close them a second time.
struct Fixture {
  explicit Fixture(const benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    latin1 = latin1Text(n, state.range(1) != 0);
    lat = openOrDie("ISO-8859-1");
    u8 = openOrDie("UTF-8");
    // A Latin-1 byte gives one UTF-16 unit, and the extra unit takes the terminating zero of
    // ucnv_toUChars. The resize to len then drops that zero, so utf16.size() is the length of the
    // text alone.
    utf16.resize(n + 1);
    UErrorCode e = U_ZERO_ERROR;
    int32_t len = ucnv_toUChars(lat, utf16.data(), static_cast<int32_t>(utf16.size()), latin1.data(),
                                static_cast<int32_t>(n), &e);
    utf16.resize(static_cast<size_t>(len));
    utf8.resize(n * 2 + 1);
    int32_t len8 = 0;
    u_strToUTF8(&utf8[0], static_cast<int32_t>(utf8.size()), &len8, utf16.data(), len, &e);
    utf8.resize(static_cast<size_t>(len8));
    // Room beyond the longest result and its terminator keeps the timed calls off the truncation
    // path. Three bytes is the most one UTF-16 unit can need in UTF-8.
    out8.resize(n * 3 + 4);
    out16.resize(n + 4);
  }
  ~Fixture() {
    ucnv_close(lat);
    ucnv_close(u8);
  }
  const unsigned char* latinBytes() const { return reinterpret_cast<const unsigned char*>(latin1.data()); }
  const unsigned char* utf8Bytes() const { return reinterpret_cast<const unsigned char*>(utf8.data()); }

  std::string latin1, utf8;
  std::vector<UChar> utf16;
  std::vector<unsigned char> out8;
  std::vector<UChar> out16;
  UConverter* lat;
  UConverter* u8;
};

void setBytes(benchmark::State& state) { state.SetBytesProcessed(state.iterations() * state.range(0)); }

// Runs batches of calls of lib and icu (each batch some microseconds) in a
// random order each iteration; the manual time of an iteration is the
// library's.
template <class Lib, class Icu>
void runPair(benchmark::State& state, Lib lib, Icu icu) {
  using Clock = std::chrono::steady_clock;
  // Short texts are repeated until a batch covers 4096 characters, so that reading the clock
  // weighs little: length 16 gives 256 calls, 256 gives 16, and 4096 or 65536 gives one.
  const int64_t batch = state.range(0) >= 4096 ? 1 : 4096 / state.range(0);
  std::mt19937 order(48);
  double libSeconds = 0, icuSeconds = 0;
  auto timed = [batch](auto& f) {
    auto start = Clock::now();
    for (int64_t k = 0; k < batch; k++) f();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    double l, i;
    // The side that runs second finds the source and target already in the cache, so the low bit
    // of the generator decides who goes first. The fixed seed gives the same sequence of orders in
    // every run.
    if (order() & 1) {
      l = timed(lib);
      i = timed(icu);
    } else {
      i = timed(icu);
      l = timed(lib);
    }
    libSeconds += l;
    icuSeconds += i;
    // Only the library's share is handed over as the iteration's time. This needs UseManualTime at
    // the registration; without it the reported time would include ICU's half as well. The value
    // covers a whole batch, not one call.
    state.SetIterationTime(l);
  }
  // The sums cover batches, so the divisor is iterations times batch: 1000 iterations at length 16
  // are 256000 calls. The same number feeds the throughput below, which counts characters of the
  // text rather than its encoded bytes.
  double calls = static_cast<double>(state.iterations() * batch);
  state.counters["lib_ns"] = libSeconds * 1e9 / calls;
  state.counters["icu_ns"] = icuSeconds * 1e9 / calls;
  state.counters["xICU"] = libSeconds > 0 ? icuSeconds / libSeconds : 0;
  state.SetBytesProcessed(static_cast<int64_t>(calls) * state.range(0));
}

// ---- UTF-8 -> UTF-16 ----
void BM_Pair_UTF8ToUTF16(benchmark::State& state) {
  Fixture f(state);
  runPair(
      state,
      [&f] {
        ZUSIZE_T w = 0;
        uxUTF8ToUTF16(f.out16.data(), static_cast<ZUSIZE_T>(f.out16.size()), f.utf8Bytes(),
                      static_cast<ZUSSIZE_T>(f.utf8.size()), &w, 0);
        benchmark::DoNotOptimize(w);
      },
      [&f] {
        int32_t w = 0;
        // The status starts afresh for each call, because ICU functions return at once when they
        // are entered with a failure, and an empty call would be timed.
        UErrorCode e = U_ZERO_ERROR;
        u_strFromUTF8(f.out16.data(), static_cast<int32_t>(f.out16.size()), &w, f.utf8.data(),
                      static_cast<int32_t>(f.utf8.size()), &e);
        benchmark::DoNotOptimize(w);
      });
}

// ---- UTF-16 -> UTF-8 ----
void BM_Pair_UTF16ToUTF8(benchmark::State& state) {
  Fixture f(state);
  runPair(
      state,
      [&f] {
        ZUSIZE_T w = 0;
        uxUTF16ToUTF8(f.out8.data(), static_cast<ZUSIZE_T>(f.out8.size()), f.utf16.data(),
                      static_cast<ZUSSIZE_T>(f.utf16.size()), &w, 0);
        benchmark::DoNotOptimize(w);
      },
      [&f] {
        int32_t w = 0;
        UErrorCode e = U_ZERO_ERROR;
        u_strToUTF8(reinterpret_cast<char*>(f.out8.data()), static_cast<int32_t>(f.out8.size()), &w,
                    f.utf16.data(), static_cast<int32_t>(f.utf16.size()), &e);
        benchmark::DoNotOptimize(w);
      });
}

// ---- Latin-1 -> UTF-16 ----
void BM_Pair_Latin1ToUTF16(benchmark::State& state) {
  Fixture f(state);
  runPair(
      state,
      [&f] {
        // The extra k, the consumed count, selects the bulk overload. Without it the call would
        // resolve to the required-length member, which works differently.
        ZUSIZE_T w = 0, k = 0;
        uxAnsiToUCS2(f.out16.data(), static_cast<ZUSIZE_T>(f.out16.size()), f.latinBytes(),
                     static_cast<ZUSIZE_T>(f.latin1.size()), &w, &k, f.lat, 0);
        benchmark::DoNotOptimize(w);
      },
      [&f] {
        UChar* t = f.out16.data();
        const char* s = f.latin1.data();
        UErrorCode e = U_ZERO_ERROR;
        // The library's call uses the same converter object, in either order, so its to-Unicode
        // state is cleared before ICU starts. ICU moves t and s as it converts, hence both are set
        // again for each call.
        ucnv_resetToUnicode(f.lat);
        ucnv_toUnicode(f.lat, &t, f.out16.data() + f.out16.size(), &s, s + f.latin1.size(), nullptr, true, &e);
        benchmark::DoNotOptimize(t);
      });
}

// ---- UTF-16 -> Latin-1 ----
void BM_Pair_UTF16ToLatin1(benchmark::State& state) {
  Fixture f(state);
  runPair(
      state,
      [&f] {
        ZUSIZE_T w = 0, k = 0;
        uxUCS2ToAnsi(f.out8.data(), static_cast<ZUSIZE_T>(f.out8.size()), f.utf16.data(),
                     static_cast<ZUSIZE_T>(f.utf16.size()), &w, &k, f.lat, 0);
        benchmark::DoNotOptimize(w);
      },
      [&f] {
        char* t = reinterpret_cast<char*>(f.out8.data());
        const UChar* s = f.utf16.data();
        UErrorCode e = U_ZERO_ERROR;
        ucnv_resetFromUnicode(f.lat);
        ucnv_fromUnicode(f.lat, &t, t + f.out8.size(), &s, s + f.utf16.size(), nullptr, true, &e);
        benchmark::DoNotOptimize(t);
      });
}

// ---- Latin-1 <-> UTF-8: the library's bulk call against ICU's
// converter-to-converter call with open converters (ucnv_convertEx) ----
void BM_Pair_Latin1ToUTF8(benchmark::State& state) {
  Fixture f(state);
  runPair(
      state,
      [&f] {
        ZUSIZE_T w = 0, k = 0;
        uxAnsiToUTF8(f.out8.data(), static_cast<ZUSIZE_T>(f.out8.size()), f.latinBytes(),
                     static_cast<ZUSIZE_T>(f.latin1.size()), &w, &k, f.lat, f.u8);
        benchmark::DoNotOptimize(w);
      },
      [&f] {
        char* t = reinterpret_cast<char*>(f.out8.data());
        const char* s = f.latin1.data();
        UErrorCode e = U_ZERO_ERROR;
        // The target converter comes first here. With null pivot pointers ICU uses its own pivot
        // buffer, which it accepts only when flush is true; the reset flag makes separate reset
        // calls unnecessary.
        ucnv_convertEx(f.u8, f.lat, &t, t + f.out8.size(), &s, s + f.latin1.size(), nullptr, nullptr, nullptr,
                       nullptr, true, true, &e);
        benchmark::DoNotOptimize(t);
      });
}
void BM_Pair_UTF8ToLatin1(benchmark::State& state) {
  Fixture f(state);
  runPair(
      state,
      [&f] {
        ZUSIZE_T w = 0, k = 0;
        // The library takes the Latin-1 converter before the UTF-8 one in both directions, while
        // the ICU call below swaps them with the direction.
        uxUTF8ToAnsi(f.out8.data(), static_cast<ZUSIZE_T>(f.out8.size()), f.utf8Bytes(),
                     static_cast<ZUSIZE_T>(f.utf8.size()), &w, &k, f.lat, f.u8);
        benchmark::DoNotOptimize(w);
      },
      [&f] {
        char* t = reinterpret_cast<char*>(f.out8.data());
        const char* s = f.utf8.data();
        UErrorCode e = U_ZERO_ERROR;
        ucnv_convertEx(f.lat, f.u8, &t, t + f.out8.size(), &s, s + f.utf8.size(), nullptr, nullptr, nullptr,
                       nullptr, true, true, &e);
        benchmark::DoNotOptimize(t);
      });
}
// ucnv_convert, which opens both converters on every call.
void BM_Latin1ToUTF8_icuConvert(benchmark::State& state) {
  Fixture f(state);
  for (auto _ : state) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = ucnv_convert("UTF-8", "ISO-8859-1", reinterpret_cast<char*>(f.out8.data()),
                             static_cast<int32_t>(f.out8.size()), f.latin1.data(),
                             static_cast<int32_t>(f.latin1.size()), &e);
    benchmark::DoNotOptimize(n);
  }
  setBytes(state);
}

// ---- swap ----
void BM_UCS2Swap(benchmark::State& state) {
  Fixture f(state);
  for (auto _ : state) {
    uxUCS2Swap(f.out16.data(), f.utf16.data(), static_cast<ZUSIZE_T>(f.utf16.size()));
    benchmark::ClobberMemory();
  }
  setBytes(state);
}

// {length, accents}
#define ZU_SIZES ArgsProduct({{16, 256, 4096, 65536}, {0, 1}})
BENCHMARK(BM_Pair_UTF8ToUTF16)->ZU_SIZES->UseManualTime();
BENCHMARK(BM_Pair_UTF16ToUTF8)->ZU_SIZES->UseManualTime();
BENCHMARK(BM_Pair_Latin1ToUTF16)->ZU_SIZES->UseManualTime();
BENCHMARK(BM_Pair_UTF16ToLatin1)->ZU_SIZES->UseManualTime();
BENCHMARK(BM_Pair_Latin1ToUTF8)->ZU_SIZES->UseManualTime();
BENCHMARK(BM_Pair_UTF8ToLatin1)->ZU_SIZES->UseManualTime();
BENCHMARK(BM_Latin1ToUTF8_icuConvert)->ZU_SIZES;
// The second argument is fixed at 0 but cannot be left out, because Fixture reads range(1).
BENCHMARK(BM_UCS2Swap)->ArgsProduct({{16, 4096}, {0}});

}  // namespace

BENCHMARK_MAIN();
