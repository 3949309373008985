// Value delivery of the 8-bit framework build as drdawire23 runs it:
// INTEGER, DECIMAL and TIMESTAMP values into SQL_C_CHAR and VARCHAR text
// (UTF-8, as a UTF-8 connection holds it) into SQL_C_WCHAR, each beside
// snprintf or memcpy of the same values. Ten million values a run.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bareconn.h"
#include "baseconn.h"
#include "basecvtc.h"
#include "baseenv.h"
#include "basestmt.h"

const char* BASEHINST = "db2driver";

namespace {

const int64_t kValues = 10000000;

// The environment, connection and statement are built in that order because each takes the one
// before it. The settings are worked out once from the statement and then reused, so the loops
// time the conversion and not the reading of settings.
struct Fixture {
  Fixture() {
    BaseEnv::allocate(5, "uxutlbench", &env);
    connection = new BareConnection(env);
    connection->threadingModel = BASE_THREAD_PER_CONNECTION;
    statement = new BareStatement(connection);
    settings = baseCvtSettings(statement);
  }
  BaseEnv* env = nullptr;
  BareConnection* connection = nullptr;
  BareStatement* statement = nullptr;
  BaseCvtSettings settings;
};

// Built at the first call and never deleted. The conversion benchmarks share it and call this
// ahead of their loops, so the set-up stays out of the timing.
Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

void BM_IntegerToChar(benchmark::State& state) {
  Fixture& f = fixture();
  // The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes hold
  // every result.
  char out[16];
  SQLLEN length = 0;
  int32_t v = 0;
  for (auto _ : state) {
    v = v * 1103515245 + 12345;
    // The output string is made anew on each pass, so its construction is part of the measured
    // cost.
    BaseOutString o(out, sizeof out, &length, nullptr);
    BaseConvertInternalToC(f.statement, f.settings, SQL_INTEGER, 10, 0, 0, SQL_C_CHAR, &o, &v, 4, IT_SLONG, 0,
                           nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// Starts from 0 and applies the same step as BM_IntegerToChar, so both format the same numbers,
// beginning with 12345.
void BM_IntegerSnprintf(benchmark::State& state) {
  char out[16];
  int32_t v = 0;
  for (auto _ : state) {
    v = v * 1103515245 + 12345;
    benchmark::DoNotOptimize(snprintf(out, sizeof out, "%d", v));
  }
  state.SetItemsProcessed(state.iterations());
}

// Makes a decimal with two places from a count of hundredths. The digits are stored as characters
// without a point or terminator, and the exponent is the number of digits before the point: 12345
// gives "12345", digitCount 5 and exponent 3, that is 123.45. For 5 the exponent is -1, that is
// 0.05.
InternalDecimal decimalOf(int64_t cents) {
  InternalDecimal d{};
  char digits[24];
  const bool negative = cents < 0;
  const int n = snprintf(digits, sizeof digits, "%lld", static_cast<long long>(negative ? -cents : cents));
  d.negative = negative ? 1 : 0;
  d.digitCount = static_cast<uint16_t>(n);
  d.exponent = static_cast<int16_t>(n - 2);
  memcpy(d.digits, digits, static_cast<size_t>(n));
  return d;
}

void BM_DecimalToChar(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<InternalDecimal> values;
  // Made ahead of the loop so that decimalOf is not timed. The values run from 1.00 (100) to
  // 81012.37 (1023 * 7919 + 100 = 8101237) and none is negative.
  for (int i = 0; i < 1024; i++) values.push_back(decimalOf(static_cast<int64_t>(i) * 7919 + 100));
  char out[24];
  SQLLEN length = 0;
  size_t i = 0;
  for (auto _ : state) {
    BaseOutString o(out, sizeof out, &length, nullptr);
    // The mask wraps the index at 1024, so it must stay one less than the size of the vector, and
    // that size a power of two.
    BaseConvertInternalToC(f.statement, f.settings, SQL_DECIMAL, 10, 2, 0, SQL_C_CHAR, &o, &values[i++ & 1023],
                           sizeof(InternalDecimal), IT_DECIMAL, 0, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DecimalSnprintf(benchmark::State& state) {
  char out[24];
  int64_t i = 0;
  for (auto _ : state) {
    // The same amounts as in BM_DecimalToChar, but computed inside the loop. Index 1 gives 8019,
    // printed as 80.19.
    const int64_t cents = (i++ & 1023) * 7919 + 100;
    benchmark::DoNotOptimize(snprintf(out, sizeof out, "%lld.%02lld", static_cast<long long>(cents / 100),
                                      static_cast<long long>(cents % 100)));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TimestampToChar(benchmark::State& state) {
  Fixture& f = fixture();
  TIMESTAMP_STRUCT ts = {2024, 2, 29, 13, 45, 30, 123456000};
  char out[32];
  SQLLEN length = 0;
  for (auto _ : state) {
    // Only the second moves, from 30 to 31 and on, with 59 going back to 0, so the value differs
    // from pass to pass while the text keeps its length.
    ts.second = static_cast<SQLUSMALLINT>((ts.second + 1) % 60);
    BaseOutString o(out, sizeof out, &length, nullptr);
    // 26 is the length of a text such as 2024-02-29 13:45:31.123456, and 6 its fraction digits.
    BaseConvertInternalToC(f.statement, f.settings, SQL_TYPE_TIMESTAMP, 26, 6, 0, SQL_C_CHAR, &o, &ts, sizeof ts,
                           IT_TIMESTAMP, 0, nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_TimestampSnprintf(benchmark::State& state) {
  TIMESTAMP_STRUCT ts = {2024, 2, 29, 13, 45, 30, 123456000};
  char out[32];
  for (auto _ : state) {
    ts.second = static_cast<SQLUSMALLINT>((ts.second + 1) % 60);
    // The fraction is in nanoseconds, so dividing by 1000 leaves the six digits wanted: 123456000
    // becomes 123456.
    benchmark::DoNotOptimize(snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d.%06u", ts.year, ts.month,
                                      ts.day, ts.hour, ts.minute, ts.second, ts.fraction / 1000));
  }
  state.SetItemsProcessed(state.iterations());
}

// 20 characters of UTF-8 text (one of them two bytes) into UTF-16.
const char kText[] = "h\xc3\xa9llo, wire 0123456";

void BM_VarcharToWchar(benchmark::State& state) {
  Fixture& f = fixture();
  SQLWCHAR out[48];
  SQLLEN length = 0;
  // The length leaves out the terminator: 20 bytes, which make 19 characters because one takes two
  // bytes.
  const long n = static_cast<long>(sizeof kText - 1);
  for (auto _ : state) {
    f.statement->resetGetDataState();
    // The size is passed in bytes, not in SQLWCHAR units.
    BaseOutString o(out, sizeof out, &length, nullptr);
    BaseConvertInternalToC(f.statement, f.settings, SQL_VARCHAR, 40, 0, 0, SQL_C_WCHAR, &o, kText, n, IT_CHAR, 106,
                           nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

// Copies 21 bytes, terminator included, with no conversion and no length to report, as a floor for
// BM_VarcharToWchar.
void BM_VarcharMemcpy(benchmark::State& state) {
  char out[48];
  for (auto _ : state) {
    memcpy(out, kText, sizeof kText);
    benchmark::DoNotOptimize(out);
    // Makes the compiler assume that memory is read and changed here, so the copy of constant text
    // cannot be dropped or moved out of the loop.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

// The fixed count replaces the library's own choice, so both sides of a pair do the same amount of
// work.
BENCHMARK(BM_IntegerToChar)->Iterations(kValues);
BENCHMARK(BM_IntegerSnprintf)->Iterations(kValues);
BENCHMARK(BM_DecimalToChar)->Iterations(kValues);
BENCHMARK(BM_DecimalSnprintf)->Iterations(kValues);
BENCHMARK(BM_TimestampToChar)->Iterations(kValues);
BENCHMARK(BM_TimestampSnprintf)->Iterations(kValues);
BENCHMARK(BM_VarcharToWchar)->Iterations(kValues);
BENCHMARK(BM_VarcharMemcpy)->Iterations(kValues);

}  // namespace

BENCHMARK_MAIN();
