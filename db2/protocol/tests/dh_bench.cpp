// 10,000 Diffie-Hellman key pairs and shared secrets over the DRDA group:
// once with HugeInteger (the logon's own arithmetic), once with the system
// crypto library's BN_mod_exp on the same exponents and keys, in one run.
// The exponents are drawn once beforehand, so that both count only the
// decoding, the two modular powers of an exchange and the encoding. The
// crypto library is loaded by name; its context and numbers are allocated
// once, so that its side counts no more than ours.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bncalls.h"
#include "drdacrypto.h"
#include "hugeinteger.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "drdabench";

namespace {

const int kExchanges = 10000;
const int kKey = DrdaCipher::kKeyBytes;

struct Exchange {
  unsigned char privateKey[kKey];  // below 2^79
  unsigned char peerKey[kKey];     // the other side's public key
};

const std::vector<Exchange>& exchanges() {
  static const std::vector<Exchange> all = [] {
    std::vector<Exchange> v(kExchanges);
    DrdaCipher peer;
    RandomNumberGenerator rng;
    HugeInteger max = DiffieHellmanAgreement::getMaxExponent();
    for (Exchange& e : v) {
      HugeInteger x;
      x.Randomize(rng, HugeInteger::One(), max);
      x.Encode(e.privateKey, kKey);
      peer.getConnectionKey(e.peerKey);
    }
    return v;
  }();
  return all;
}

struct Bn : BnCalls {
  bool ok = false;
  Bn() { ok = load(); }
};

const Bn& bn() {
  static const Bn b;
  return b;
}

// Both sides of one exchange at a time; out receives public key then secret.
class Ours {
 public:
  Ours() : prime(DrdaCipher::kPrime, kKey), generator(DrdaCipher::kGenerator, kKey) {}
  void run(const Exchange& e, unsigned char* out) {
    HugeInteger x(e.privateKey, kKey), y(e.peerKey, kKey);
    generator.modPow(x, prime).Encode(out, kKey);
    y.modPow(x, prime).Encode(out + kKey, kKey);
  }

 private:
  HugeInteger prime, generator;
};

class Theirs {
 public:
  Theirs() {
    const Bn& b = bn();
    ctx = b.ctxNew();
    for (void*& v : nums) v = b.bnNew();
    b.bin2bn(DrdaCipher::kPrime, kKey, nums[0]);
    b.bin2bn(DrdaCipher::kGenerator, kKey, nums[1]);
  }
  ~Theirs() {
    for (void* v : nums) bn().bnFree(v);
    bn().ctxFree(ctx);
  }
  bool run(const Exchange& e, unsigned char* out) {
    const Bn& b = bn();
    void *p = nums[0], *g = nums[1], *x = nums[2], *y = nums[3], *r = nums[4];
    b.bin2bn(e.privateKey, kKey, x);
    b.bin2bn(e.peerKey, kKey, y);
    return b.modExp(r, g, x, p, ctx) == 1 && b.bn2binpad(r, out, kKey) == kKey && b.modExp(r, y, x, p, ctx) == 1 &&
           b.bn2binpad(r, out + kKey, kKey) == kKey;
  }

 private:
  void* ctx = nullptr;
  void* nums[5] = {};
};

// The first exchanges through both, so that a figure never counts wrong results.
bool agree(benchmark::State& state) {
  if (!bn().ok) {
    state.SkipWithError("libcrypto.so.3 or its BN calls not available");
    return false;
  }
  Ours ours;
  Theirs theirs;
  unsigned char a[2 * kKey], b[2 * kKey];
  for (int i = 0; i < 100; i++) {
    ours.run(exchanges()[i], a);
    if (!theirs.run(exchanges()[i], b) || memcmp(a, b, sizeof a) != 0) {
      state.SkipWithError("the two sides disagree");
      return false;
    }
  }
  return true;
}

void BM_HugeInteger(benchmark::State& state) {
  const std::vector<Exchange>& all = exchanges();
  Ours ours;
  unsigned char out[2 * kKey];
  for (auto _ : state) {
    for (const Exchange& e : all) {
      ours.run(e, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kExchanges);
}

void BM_SystemCrypto(benchmark::State& state) {
  if (!agree(state)) return;
  const std::vector<Exchange>& all = exchanges();
  Theirs theirs;
  unsigned char out[2 * kKey];
  for (auto _ : state) {
    for (const Exchange& e : all) {
      theirs.run(e, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kExchanges);
}

// Both in turns of 100 exchanges, so that drift of the machine falls on
// both; counters in microseconds per exchange, and ours / theirs.
void BM_Ratio(benchmark::State& state) {
  if (!agree(state)) return;
  typedef std::chrono::steady_clock Clock;
  const std::vector<Exchange>& all = exchanges();
  Ours ours;
  Theirs theirs;
  unsigned char out[2 * kKey];
  Clock::duration oursTime{}, theirsTime{};
  for (auto _ : state) {
    for (int from = 0; from < kExchanges; from += 100) {
      Clock::time_point t0 = Clock::now();
      for (int i = from; i < from + 100; i++) {
        ours.run(all[i], out);
        benchmark::DoNotOptimize(out);
      }
      Clock::time_point t1 = Clock::now();
      for (int i = from; i < from + 100; i++) {
        theirs.run(all[i], out);
        benchmark::DoNotOptimize(out);
      }
      Clock::time_point t2 = Clock::now();
      oursTime += t1 - t0;
      theirsTime += t2 - t1;
    }
  }
  const double n = static_cast<double>(state.iterations()) * kExchanges;
  const double oursUs = std::chrono::duration<double, std::micro>(oursTime).count() / n;
  const double theirsUs = std::chrono::duration<double, std::micro>(theirsTime).count() / n;
  state.counters["ours_us"] = oursUs;
  state.counters["crypto_us"] = theirsUs;
  state.counters["ratio"] = oursUs / theirsUs;
}

BENCHMARK(BM_HugeInteger)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SystemCrypto)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Ratio)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
