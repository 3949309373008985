// Row decoding: 1,000,000 rows of (INTEGER, VARCHAR(40), DECIMAL(10,2),
// TIMESTAMP) in the layout Derby sends for the test table's query (the
// query descriptor recorded through the proxy, rows in its QRYDTA form),
// cut into 32767-byte blocks as the server fills them, so that rows span
// blocks. The reply chains are replayed from memory through a socket that
// answers each CNTQRY with the next block; every row is read with
// getNextRow and every column decoded with getColumnDataForRow. Beside it,
// in the same run, a memcpy of the same query-data bytes: the floor. Both
// report nanoseconds per row.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drdacommunication.h"
#include "drdanetreadbuffer.h"
#include "drdanetwritebuffer.h"
#include "drdapeer.h"
#include "drdaquerystatementrequest.h"
#include "drdaresultsetrequest.h"
#include "zucharconv.h"
#include "zuerror.h"
#include "zusock.h"

// Benchmark programs do not link the test support library.
const char* BASEHINST = "drdabench";

namespace {

using drdapeer::Bytes;

const int kRows = 1000000;
const size_t kBlock = 32767 - 10;

struct Replies {
  std::vector<Bytes> chains;  // the OPNQRY reply, then one per CNTQRY
  Bytes data;                 // all query-data bytes, for the floor
};

const Replies& replies() {
  static const Replies r = [] {
    Replies out;
    Bytes all;
    char name[41];
    for (int i = 1; i <= kRows; i++) {
      int n = snprintf(name, sizeof name, "name of row %d", i);
      const unsigned cents = static_cast<unsigned>(i % 100000);
      // Packed 10,2: eleven digit nibbles and the sign.
      unsigned char packed[6] = {0, 0, 0, 0, 0, 0x0C};
      unsigned v = cents;
      for (int p = 0; p < 11 && v; p++, v /= 10) {
        const unsigned d = v % 10;
        const int j = 10 - p;
        packed[j / 2] = static_cast<unsigned char>(packed[j / 2] | (j % 2 ? d : d << 4));
      }
      all += Bytes("\xff\x00", 2) + drdapeer::u32(static_cast<uint32_t>(i)) + Bytes(1, '\0') +
             drdapeer::u16(static_cast<unsigned>(n)) + std::string(name, static_cast<size_t>(n)) + Bytes(1, '\0') +
             Bytes(reinterpret_cast<char*>(packed), 6) + Bytes(1, '\0') + "2026-01-02-03.04.05.678000";
    }
    all += Bytes(1, '\0') + drdapeer::u32(100) + "02000CSS10140" + "\xff\xff" + "\xff";
    out.data = all;
    const Bytes descriptor = drdapeer::hex("0f76d0 020004 330028 0f0a02 25001a 0971e0540001d00001 0671f0e00000");
    for (size_t at = 0; at < all.size(); at += kBlock) {
      Bytes block = drdapeer::object(0x241B, all.substr(at, kBlock));
      std::vector<drdapeer::Dss> dss(1);
      dss[0].payload = at == 0 ? drdapeer::object(0x241A, descriptor) + block : block;
      if (at + kBlock >= all.size()) {
        drdapeer::Dss end;
        end.payload = drdapeer::object(0x220B, drdapeer::object(0x1149, drdapeer::u16(4u))) +
                      drdapeer::object(0x2408, Bytes(1, '\0') + drdapeer::u32(100) + "02000CSS10140\xff\xff");
        dss.push_back(end);
      }
      out.chains.push_back(drdapeer::chain(dss));
    }
    return out;
  }();
  return r;
}

// Answers each request with the next recorded chain.
class ReplaySock : public ZuSock {
 public:
  int openPipe(const unsigned char*) override { return 0; }
  int closePipe() override { return 0; }
  void reset() override {}
  int writePipe(const unsigned char*, uint32_t, int) override {
    next++;
    at = 0;
    return ZU_NET_OK;
  }
  int readPipe(unsigned char* buffer, uint32_t length, uint32_t* received, int) override {
    const std::vector<Bytes>& chains = replies().chains;
    *received = 0;
    if (next >= chains.size()) return ZU_NET_LOST;
    const Bytes& c = chains[next];
    uint32_t n = static_cast<uint32_t>(c.size() - at);
    if (n > length) n = length;
    memcpy(buffer, c.data() + at, n);
    at += n;
    *received = n;
    return ZU_NET_OK;
  }
  size_t next = 0;
  size_t at = 0;
};

void BM_DecodeRows(benchmark::State& state) {
  ZuErrorList list(nullptr, 1);
  ZuErrorKeeper::setErrorList(&list);
  CharacterConverter cc;
  cc.initialize(31);
  const Replies& rep = replies();
  for (auto _ : state) {
    state.PauseTiming();
    ReplaySock sock;
    DrdaNetReadBuffer r;
    DrdaNetWriteBuffer w;
    r.converter = w.converter = &cc;
    r.initialize();
    w.initialize();
    r.socket = w.socket = &sock;
    r.defaultSbcsCcsid = r.defaultMbcsCcsid = 1208;
    DrdaCommunication comm(nullptr, &r, &w);
    comm.serverInfoSet = 1;
    comm.serverClass = DRDA_CLASS_LINUX;
    comm.serverLevel = 137;
    comm.sqlamLevel = 7;
    comm.freeSections = {1};
    DrdaQueryStatementRequest req(&comm);
    req.packageName.section = 1;
    DrdaResultSetRequest* rs = new DrdaResultSetRequest(&req, 2);
    rs->packageName = req.packageName;
    req.resultSets = req.currentResultSet = rs;
    rs->queryOpen = rs->queryStarted = 1;
    int pending = 0;
    // The first chain arrives as the OPNQRY reply would.
    sock.next = 0;
    r.bufferReply(0, &pending);
    req.processReply();
    state.ResumeTiming();
    int rows = 0;
    for (;;) {
      int ready = 0;
      if (rs->getNextRow(&ready) || !ready) break;
      if (rs->getColumnDataForRow(0)) break;
      rows++;
    }
    if (rows != kRows) {
      state.SkipWithError("rows lost");
      break;
    }
  }
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["block_bytes"] = static_cast<double>(rep.data.size());
  ZuErrorKeeper::giveUpErrorList();
}

// The floor: the same query-data bytes copied once.
void BM_MemcpyFloor(benchmark::State& state) {
  const Bytes& data = replies().data;
  std::vector<char> target(data.size());
  for (auto _ : state) {
    for (size_t at = 0; at < data.size(); at += kBlock) {
      const size_t n = data.size() - at < kBlock ? data.size() - at : kBlock;
      memcpy(target.data() + at, data.data() + at, n);
    }
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DecodeRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  replies();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
