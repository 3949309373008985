// Ten million values (32-bit and 64-bit integers, doubles, decimals with 2
// and with 10 fraction digits, in equal parts) through the NUMBER decoders
// and encoders, beside the C library's formatting and parsing of the same
// values; one run each, printed as ns per value, with the allocations made
// inside the timed loops. A program, not a test: the figures are never a
// pass/fail gate.
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "ttcnumber.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "ttcbench";

// run() takes the difference of two readings, so allocations made while the pool is built do not
// count. The counter is not atomic, which is enough for one thread.
static unsigned long g_mallocs = 0;
extern "C" void* __real_malloc(size_t size);
// The linker's wrap option sends calls to malloc here and binds __real_malloc to the library's
// own. Without that option __real_malloc stays undefined and the link fails.
extern "C" void* __wrap_malloc(size_t size) {
  g_mallocs++;
  return __real_malloc(size);
}

namespace {

const size_t kValues = 10000000;
// It must stay a power of two: run() wraps its index with a mask of kPool - 1, which would miss
// entries for any other size.
const size_t kPool = 1 << 20;  // distinct values, walked ten times over
const int kKinds = 5;
const char* const kKindNames[kKinds] = {"int32", "int64", "double", "2 places", "10 places"};

// Parallel arrays: entry i of each describes the same value. numbers and texts are flat, so entry
// i starts at i times its room. One block per array keeps allocations out of the timed loops.
struct Pool {
  std::vector<unsigned char> numbers;  // TTC_NUMBER_ROOM bytes a value
  std::vector<double> doubles;
  std::vector<long long> integers;  // the integer part
  std::vector<char> texts;          // 32 bytes a value: the value as "%.17g" or "%lld" would read it
  std::vector<int> kinds;
};

// The longest text of the decimal kinds is a sign, 12 digits, the point, 10 digits and the
// terminator, 25 bytes. A "%.17g" or "%lld" text also stays below 32.
const int kTextRoom = 32;

Pool makePool() {
  Pool p;
  p.numbers.resize(kPool * TTC_NUMBER_ROOM);
  p.doubles.resize(kPool);
  p.integers.resize(kPool);
  p.texts.resize(kPool * kTextRoom);
  p.kinds.resize(kPool);
  // The fixed seed gives each run the same values, so figures from different builds can be
  // compared.
  std::mt19937_64 rng(20261216);
  for (size_t i = 0; i < kPool; i++) {
    // Kinds alternate from entry to entry, so the mixed loops change kind at each step instead of
    // working through one kind at a time.
    int kind = static_cast<int>(i % kKinds);
    unsigned char* n = &p.numbers[i * TTC_NUMBER_ROOM];
    char* t = &p.texts[i * kTextRoom];
    InternalDecimal d{};
    switch (kind) {
      case 0: {
        int32_t v = static_cast<int32_t>(rng());
        LongToNumber(v, n);
        p.integers[i] = v;
        p.doubles[i] = v;
        snprintf(t, kTextRoom, "%d", v);
        break;
      }
      case 1: {
        long long v = static_cast<long long>(rng());
        BigIntToNumber(v, n);
        p.integers[i] = v;
        p.doubles[i] = static_cast<double>(v);
        snprintf(t, kTextRoom, "%lld", v);
        break;
      }
      case 2: {
        // A 53-bit integer times 2^-150 to 2^49 stays below 2^102, about 5e30, well inside the
        // range that NUMBER can hold.
        double v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
        if (rng() & 1) v = -v;
        DoubleToNumber(v, n);
        p.doubles[i] = v;
        // Converting a double beyond the range of long long is undefined, so values past 9e18,
        // just under 2^63, store 0 as their integer part.
        p.integers[i] = static_cast<long long>(v > 9e18 || v < -9e18 ? 0 : v);
        snprintf(t, kTextRoom, "%.17g", v);
        break;
      }
      default: {
        // Up to 12 integer digits and the fraction digits of the kind.
        int places = kind == 3 ? 2 : 10;
        unsigned long long units = rng() % 1000000000000ull;
        unsigned long long frac = rng() % (places == 2 ? 100ull : 10000000000ull);
        // The fraction is padded with zeros to its full width: 7 with two places is ".07", not
        // ".7".
        snprintf(t, kTextRoom, "%s%llu.%0*llu", rng() & 1 ? "-" : "", units, places, frac);
        // The decimal record of the text.
        const char* s = t;
        // The record means 0.digits times 10^exponent. "-7.50" becomes digits 75 with exponent 1,
        // and "0.05" becomes digit 5 with exponent -1.
        d.negative = *s == '-';
        if (d.negative) s++;
        int count = 0, before = 0;
        bool point = false;
        for (; *s; s++) {
          if (*s == '.') {
            point = true;
            continue;
          }
          if (!count && *s == '0') {
            // A zero ahead of the first significant digit is not stored. After the point it still
            // moves the exponent down by one.
            if (point) before--;
            continue;
          }
          d.digits[count++] = static_cast<unsigned char>(*s);
          if (!point) before++;
        }
        while (count && d.digits[count - 1] == '0') count--;
        // Zero has one fixed form: the digit 0, exponent 1 and no sign, whatever the text was.
        if (!count) {
          d.digits[count++] = '0';
          before = 1;
          d.negative = 0;
        }
        d.exponent = static_cast<int16_t>(before);
        d.digitCount = static_cast<uint16_t>(count);
        DecimalToNumber(d, n);
        p.doubles[i] = strtod(t, nullptr);
        // strtoll stops at the point, which leaves the integer part.
        p.integers[i] = strtoll(t, nullptr, 10);
        break;
      }
    }
    p.kinds[i] = kind;
  }
  return p;
}

// Storing the sum in a volatile keeps the compiler from dropping loops whose results are otherwise
// unused.
volatile unsigned long long g_sink;

// As a template, it lets the compiler inline each body into the loop, so the figure need not
// include an indirect call per value.
template <typename F>
void run(const char* what, F body) {
  unsigned long before = g_mallocs;
  unsigned long long sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < kValues; i++) sink += body(i & (kPool - 1));
  auto end = std::chrono::steady_clock::now();
  g_sink = sink;
  double ns = std::chrono::duration<double, std::nano>(end - start).count() / kValues;
  // The allocation count is worked out before printf starts, so memory taken by the printing is
  // not in it.
  printf("%-44s %8.1f ns/value  %lu allocations\n", what, ns, g_mallocs - before);
}

}  // namespace

int main() {
  Pool p = makePool();
  printf("%zu values, %zu distinct, equal parts of", kValues, kPool);
  for (const char* k : kKindNames) printf(" %s,", k);
  printf(" one run each\n\n");

  run("NumberToString (free notation)", [&](size_t i) {
    char out[TTC_NUMBER_TEXT_ROOM];
    int16_t len = 0;
    const unsigned char* n = &p.numbers[i * TTC_NUMBER_ROOM];
    // The stored value starts with its length byte, while the decoders take the bytes and the
    // length apart: hence n + 1 and n[0].
    NumberToString(n + 1, static_cast<char>(n[0]), out, sizeof out, -1, &len, nullptr);
    return static_cast<unsigned long long>(len + out[0]);
  });
  run("NumberToDouble", [&](size_t i) {
    const unsigned char* n = &p.numbers[i * TTC_NUMBER_ROOM];
    double d;
    NumberToDouble(n + 1, static_cast<char>(n[0]), &d);
    unsigned long long b;
    // The bits of the double go into the sum as they are, which avoids timing a conversion to
    // integer.
    memcpy(&b, &d, sizeof b);
    return b;
  });
  run("NumberToBigInt", [&](size_t i) {
    const unsigned char* n = &p.numbers[i * TTC_NUMBER_ROOM];
    long long v = 0;
    NumberToBigInt(n + 1, static_cast<char>(n[0]), &v, 0);
    return static_cast<unsigned long long>(v);
  });
  run("DoubleToNumber", [&](size_t i) {
    unsigned char out[TTC_NUMBER_ROOM];
    DoubleToNumber(p.doubles[i], out);
    return static_cast<unsigned long long>(out[0] + out[1]);
  });
  run("BigIntToNumber", [&](size_t i) {
    unsigned char out[TTC_NUMBER_ROOM];
    BigIntToNumber(p.integers[i], out);
    return static_cast<unsigned long long>(out[0] + out[1]);
  });
  printf("\nThe C library over the same values:\n");
  run("snprintf %lld (the integer parts)", [&](size_t i) {
    char out[kTextRoom];
    return static_cast<unsigned long long>(snprintf(out, sizeof out, "%lld", p.integers[i]) + out[0]);
  });
  run("snprintf %.17g (the doubles)", [&](size_t i) {
    char out[kTextRoom];
    return static_cast<unsigned long long>(snprintf(out, sizeof out, "%.17g", p.doubles[i]) + out[0]);
  });
  run("strtod (the texts)", [&](size_t i) {
    double d = strtod(&p.texts[i * kTextRoom], nullptr);
    unsigned long long b;
    memcpy(&b, &d, sizeof b);
    return b;
  });
  // strtoll reads only up to the first character that is not a digit, so texts with a point or an
  // exponent cost it less than their full length.
  run("strtoll (the texts)", [&](size_t i) {
    return static_cast<unsigned long long>(strtoll(&p.texts[i * kTextRoom], nullptr, 10));
  });

  printf("\nNumberToString by kind (the same loop over one kind):\n");
  for (int k = 0; k < kKinds; k++) {
    // Each kind has about 209,715 of the pool's entries, and their positions are gathered before
    // the clock starts.
    std::vector<size_t> of;
    for (size_t i = 0; i < kPool; i++)
      if (p.kinds[i] == k) of.push_back(i);
    char label[64];
    snprintf(label, sizeof label, "  %s", kKindNames[k]);
    size_t count = of.size();
    run(label, [&](size_t i) {
      char out[TTC_NUMBER_TEXT_ROOM];
      int16_t len = 0;
      // The remainder and the lookup in of are inside the timed loop, so these figures carry a
      // little more overhead than the mixed one above.
      const unsigned char* n = &p.numbers[of[i % count] * TTC_NUMBER_ROOM];
      NumberToString(n + 1, static_cast<char>(n[0]), out, sizeof out, -1, &len, nullptr);
      return static_cast<unsigned long long>(len + out[0]);
    });
  }
  return 0;
}
