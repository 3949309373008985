// Row decoding: 1,000,000 rows of (INTEGER, VARCHAR(40), DECIMAL(10,2),
// TIMESTAMP) in the bytes Derby sent for a query over a table of those
// types (fixtures/derby-bench.replies, recorded through the proxy by the
// Derby query tests: its query descriptor, 1024 rows in the server's
// QRYDTA blocks and the closing SQLCA). The recorded rows are repeated up
// to the count and cut into blocks of the size Derby filled, so that rows
// span blocks as they did. The reply chains are replayed from memory
// through a socket that answers each CNTQRY with the next block; every row
// is read with getNextRow and every column decoded with
// getColumnDataForRow. Beside it, in the same run, a memcpy of the same
// query-data bytes: the floor. Both report nanoseconds per row.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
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

struct Recording {
  Bytes descriptor;          // the QRYDSC body
  std::vector<Bytes> rows;   // each row's bytes, SQLCA indicator included
  Bytes end;                 // the closing SQLCA and what follows it
  size_t block = 0;          // the size of Derby's full blocks
};

[[noreturn]] void unusable(const char* why) {
  fprintf(stderr, "derby-bench.replies: %s\n", why);
  exit(2);
}

// The recorded query data as rows: the descriptor must be that of the
// four columns, each nullable.
Recording recording() {
  std::ifstream in(DRDA_FIXTURE_DIR "/derby-bench.replies", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const Bytes wire = ss.str();
  Recording out;
  Bytes data;
  std::string why;
  for (size_t at = 0; at < wire.size();) {
    std::vector<drdapeer::ParsedDss> chain;
    size_t used = 0;
    if (!drdapeer::parseChain(wire.substr(at), &chain, &used, &why) || !used) unusable(why.c_str());
    for (const drdapeer::ParsedDss& d : chain) {
      std::vector<drdapeer::ParsedObject> objects;
      if (!drdapeer::parseObjects(d.payload, &objects, &why)) unusable(why.c_str());
      for (const drdapeer::ParsedObject& o : objects) {
        if (o.codePoint == 0x241A && out.descriptor.empty()) out.descriptor = o.data;
        if (o.codePoint != 0x241B) continue;
        if (!out.block) out.block = o.data.size();
        data += o.data;
      }
    }
    at += used;
  }
  if (out.descriptor.compare(0, 15, drdapeer::hex("0f76d0 020004 330028 0f0a02 25001a")) != 0)
    unusable("not the descriptor of the four columns");
  size_t at = 0;
  auto take = [&](size_t n) {
    if (data.size() - at < n) unusable("a row runs past the data");
    at += n;
  };
  while (at + 2 <= data.size() && data[at] == '\xff' && data[at + 1] == '\0') {
    const size_t start = at;
    take(2 + 4);
    for (int column = 0; column < 3; column++) {
      take(1);
      if (data[at - 1] != '\0') continue;
      if (column == 0) {
        take(2);
        take((static_cast<unsigned char>(data[at - 2]) << 8) | static_cast<unsigned char>(data[at - 1]));
      } else {
        take(column == 1 ? 6 : 26);
      }
    }
    out.rows.push_back(data.substr(start, at - start));
  }
  out.end = data.substr(at);
  if (out.rows.empty() || out.end.empty() || !out.block) unusable("no rows");
  return out;
}

struct Replies {
  std::vector<Bytes> chains;  // the OPNQRY reply, then one per CNTQRY
  Bytes data;                 // all query-data bytes, for the floor
  size_t block = 0;
};

const Replies& replies() {
  static const Replies r = [] {
    const Recording rec = recording();
    Replies out;
    out.block = rec.block;
    Bytes all;
    for (int i = 0; i < kRows; i++) all += rec.rows[static_cast<size_t>(i) % rec.rows.size()];
    all += rec.end;
    out.data = all;
    for (size_t at = 0; at < all.size(); at += rec.block) {
      Bytes block = drdapeer::object(0x241B, all.substr(at, rec.block));
      std::vector<drdapeer::Dss> dss(1);
      dss[0].payload = at == 0 ? drdapeer::object(0x241A, rec.descriptor) + block : block;
      if (at + rec.block >= all.size()) {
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
    const size_t block = replies().block;
    for (size_t at = 0; at < data.size(); at += block) {
      const size_t n = data.size() - at < block ? data.size() - at : block;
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
