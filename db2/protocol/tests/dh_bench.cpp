// 10,000 Diffie-Hellman key pairs and shared secrets over the DRDA group:
// once with HugeInteger (the logon's own arithmetic), once with the system
// crypto library's BN_mod_exp on the same exponents and keys, in one run.
// The exponents are drawn once beforehand, so that both count only the
// modular powers (two per exchange).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "drdacrypto.h"
#include "drdapeer.h"
#include "hugeinteger.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "drdabench";

namespace {

const int kExchanges = 10000;

struct Exchange {
  drdapeer::Bytes privateKey;  // 32 bytes, below 2^79
  drdapeer::Bytes peerKey;     // the other side's public key
};

const std::vector<Exchange>& exchanges() {
  static const std::vector<Exchange> all = [] {
    std::vector<Exchange> v;
    DrdaCipher peer;
    RandomNumberGenerator rng;
    HugeInteger max = DiffieHellmanAgreement::getMaxExponent();
    for (int i = 0; i < kExchanges; i++) {
      HugeInteger x;
      x.Randomize(rng, HugeInteger::One(), max);
      unsigned char own[32], other[32];
      x.Encode(own, 32);
      peer.getConnectionKey(other);
      v.push_back(
          {drdapeer::Bytes(reinterpret_cast<char*>(own), 32), drdapeer::Bytes(reinterpret_cast<char*>(other), 32)});
    }
    return v;
  }();
  return all;
}

void BM_HugeInteger(benchmark::State& state) {
  const std::vector<Exchange>& all = exchanges();
  const HugeInteger prime(DrdaCipher::kPrime, 32), generator(DrdaCipher::kGenerator, 32);
  unsigned char out[32];
  for (auto _ : state) {
    for (const Exchange& e : all) {
      HugeInteger x(reinterpret_cast<const unsigned char*>(e.privateKey.data()), 32);
      HugeInteger y(reinterpret_cast<const unsigned char*>(e.peerKey.data()), 32);
      generator.modPow(x, prime).Encode(out, 32);
      y.modPow(x, prime).Encode(out, 32);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kExchanges);
}

void BM_SystemCrypto(benchmark::State& state) {
  if (!drdapeer::haveBn()) {
    state.SkipWithError("libcrypto.so.3 not available");
    return;
  }
  const std::vector<Exchange>& all = exchanges();
  drdapeer::Bytes out;
  for (auto _ : state) {
    for (const Exchange& e : all) {
      drdapeer::modExp(drdapeer::kDhGenerator, e.privateKey, drdapeer::kDhPrime, 32, &out);
      drdapeer::modExp(e.peerKey, e.privateKey, drdapeer::kDhPrime, 32, &out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kExchanges);
}

BENCHMARK(BM_HugeInteger)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SystemCrypto)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
