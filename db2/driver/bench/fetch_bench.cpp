// SQLFetch of 1,000,000 bound rows of (INTEGER, VARCHAR(40), DECIMAL(10,2),
// TIMESTAMP) that the scripted server sends from canned query-data blocks
// (no server cost: the blocks are made before the run), through a DB2
// statement of the driver's own classes: the four columns bound as
// SQL_C_SLONG, SQL_C_CHAR, SQL_C_CHAR and SQL_C_TYPE_TIMESTAMP. Beside it,
// in the same run and over the same blocks from the same server, the
// decoding loop alone (getNextRow and getColumnDataForRow of the query's
// result set): what fetch, binding and conversion add. Both report
// nanoseconds per row; connection, prepare and open are outside the timing.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "baseenv.h"
#include "db2connection.h"
#include "db2server.h"
#include "db2statement.h"
#include "drdaresultsetrequest.h"
#include "logonpeer.h"

const char* BASEHINST = "db2driver";

namespace {

const int kRows = 1000000;
const size_t kBlock = 32767;

Bytes u8(unsigned v) { return Bytes(1, static_cast<char>(v)); }

// DECIMAL(10,2) of value / 100 as 6 bytes of packed decimal.
Bytes packed(uint64_t value) {
  unsigned char nibbles[12];
  nibbles[11] = 0xC;
  for (int i = 10; i >= 0; i--) {
    nibbles[i] = static_cast<unsigned char>(value % 10);
    value /= 10;
  }
  Bytes out;
  for (int i = 0; i < 12; i += 2) out += static_cast<char>((nibbles[i] << 4) | nibbles[i + 1]);
  return out;
}

struct Canned {
  Bytes first;                // the open's QRYDSC and first QRYDTA
  std::vector<Bytes> blocks;  // the continuations' query data
  size_t bytes = 0;
};

// Every row nullable and present; rows cross block boundaries.
const Canned& canned() {
  static const Canned c = [] {
    Bytes all;
    char name[41];
    for (int i = 0; i < kRows; i++) {
      const int n = snprintf(name, sizeof name, "name %d", i);
      all += Bytes("\xff\x00", 2) + u8(0) + le32(static_cast<uint32_t>(i)) + u8(0) +
             drdapeer::u16(static_cast<unsigned>(n)) + Bytes(name, static_cast<size_t>(n)) + u8(0) +
             packed(static_cast<uint64_t>(i) * 7 % 10000000000ull) + u8(0) + "2009-01-02-10.11.12.123456";
    }
    all += u8(0) + le32(100) + "02000SQLRI01F" + "\xff\xff" + "\xff";
    Canned out;
    out.bytes = all.size();
    const Bytes descriptor = qrydsc({{0x03, 4}, {0x33, 40}, {0x0F, 0x0A02}, {0x25, 26}});
    out.first = drdapeer::object(0x241A, descriptor) + drdapeer::object(0x241B, all.substr(0, kBlock));
    for (size_t at = kBlock; at < all.size(); at += kBlock) out.blocks.push_back(all.substr(at, kBlock));
    return out;
  }();
  return c;
}

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A connection to a server that serves the canned query once.
struct Session {
  BaseEnv* env = nullptr;
  DB2Connection* conn = nullptr;
  DB2Statement* st = nullptr;
  Server server;
  std::unique_ptr<drdapeer::Peer> peer;
  bool ok = false;

  Session() {
    const Canned& c = canned();
    server.prepares = {sqldard({{497, 4, 0}, {449, 40, 1208}, {485, 0x0A02, 0}, {393, 26, 1208}})};
    server.opens = {c.first};
    server.blocks = &c.blocks;
    server.endAfterBlocks = true;
    logonpeer::Server luw;
    luw.profile = drdapeer::kDb2LUW;
    std::vector<drdapeer::Peer::Step> script = logonpeer::logon(luw);
    for (size_t i = 0; i < c.blocks.size() + 8; i++)
      script.push_back(drdapeer::Peer::respondTo(
          {}, [this](const std::vector<drdapeer::ParsedDss>& r) { return server.answer(r); }));
    peer.reset(new drdapeer::Peer(script));
    if (!peer->ok() || BaseEnv::allocate(5, "db2driver", &env) != SQL_SUCCESS) return;
    conn = new DB2Connection(env);
    const std::u16string keys =
        wide("DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";DB=S1;UID=u;PWD=p");
    SQLWCHAR out[1024];
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(keys.c_str()), SQL_NTS,
                                               out, 1024, &length, SQL_DRIVER_NOPROMPT)))
      return;
    BaseStatement* s = nullptr;
    if (conn->standardEntrance(BASE_FN_ALLOC_STMT)) return;
    const int failed = conn->allocStatement(&s) || s->initialize();
    conn->standardExit(SQL_SUCCESS);
    if (failed) return;
    st = static_cast<DB2Statement*>(s);
    const std::u16string sql = wide("SELECT ID, NAME, AMOUNT, TS FROM BENCH");
    ok = SQL_SUCCEEDED(st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(sql.c_str()), SQL_NTS));
  }
  ~Session() {
    if (st) {
      if (!st->standardEntrance(SQL_API_SQLFREEHANDLE)) st->resetToAllocated(1, 0);
      st->standardExit(SQL_SUCCESS);
      delete st;
    }
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    delete conn;
    if (env) BaseEnv::release(env);
  }
};

void BM_SQLFetchBoundRows(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    if (!s.ok) {
      state.SkipWithError("no query on the scripted server");
      return;
    }
    SQLINTEGER id = 0;
    char name[41], amount[16];
    TIMESTAMP_STRUCT ts;
    SQLLEN lengths[4];
    s.st->SQLBindCol(1, SQL_C_SLONG, &id, sizeof id, &lengths[0]);
    s.st->SQLBindCol(2, SQL_C_CHAR, name, sizeof name, &lengths[1]);
    s.st->SQLBindCol(3, SQL_C_CHAR, amount, sizeof amount, &lengths[2]);
    s.st->SQLBindCol(4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &lengths[3]);
    state.ResumeTiming();
    int rows = 0;
    while (s.st->SQLFetch() == SQL_SUCCESS) rows++;
    state.PauseTiming();
    if (rows != kRows || id != kRows - 1 || strcmp(name, "name 999999") != 0 || ts.fraction != 123456000) {
      fprintf(stderr, "rows %d id %d name %s amount %s ts %d-%d-%d %d:%d:%d.%u len %ld\n", rows, id, name, amount, ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second, ts.fraction, (long)lengths[3]);
      state.SkipWithError("rows lost or wrong");
      return;
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["block_bytes"] = static_cast<double>(canned().bytes);
}

// The baseline: the result set's own loop over the same blocks.
void BM_DecodeRowsAlone(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    if (!s.ok || !s.st->activeResultSet) {
      state.SkipWithError("no query on the scripted server");
      return;
    }
    DrdaResultSetRequest* rs = s.st->activeResultSet;
    state.ResumeTiming();
    int rows = 0;
    for (;;) {
      int ready = 0;
      if (rs->getNextRow(&ready) || !ready) break;
      if (rs->getColumnDataForRow(0)) break;
      rows++;
    }
    state.PauseTiming();
    if (rows != kRows) {
      state.SkipWithError("rows lost");
      return;
    }
    state.ResumeTiming();
  }
  state.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_SQLFetchBoundRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DecodeRowsAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  canned();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
