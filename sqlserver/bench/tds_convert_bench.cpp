// The conversion of column values into the application's buffers, run for
// every bound column of every row: ConvertFromServer of 10 million values
// each, INT4, VARCHAR(20), DATETIME and NUMERIC(18,4) into SQL_C_CHAR (and
// SQL_C_WCHAR where that applies; the numeric also into SQL_C_DOUBLE and
// SQL_C_NUMERIC), each beside a plain snprintf of the same values into the
// same buffers (memcpy for the VARCHAR copy), in values per second.
#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tdsconv.h"
#include "tdshandles.h"

namespace {

// A power of two, because the loops wrap their index with & (kValues - 1): 1023 + 1 = 1024, and
// 1024 & 1023 is 0. With another size the mask would skip some values.
const int kValues = 1024;  // cycled through
const int64_t kRuns = 10000000;

// A connection record with no login behind it: the handles are allocated, then the converter and
// code page fields are filled in by hand.
struct Connection {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  tdsw::ConnectionRecord* c = nullptr;
  Connection() {
    tdsw::SQLAllocEnv(&env);
    tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    tdsw::SQLAllocConnect(env, &dbc);
    c = static_cast<tdsw::ConnectionRecord*>(dbc);
    // ICU's open calls do nothing when the status they are given already holds a failure, so it
    // must start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    c->clientConverter = ucnv_open("windows-1252", &status);
    c->clientCodePage = 1252;
    c->singleByteCodePages = 1;
    if (U_FAILURE(status)) abort();
  }
};
// Built on the first call. The benchmarks call it ahead of their timed loop, so the set-up is not
// measured, and they share the one record.
Connection& connection() {
  static Connection c;
  return c;
}

// Parallel arrays of kValues entries each; numerics[i] and numericCounts[i] hold the same number,
// so the driver and the snprintf baseline format equal values.
struct Values {
  std::vector<int32_t> ints;
  std::vector<std::string> texts;
  std::vector<tdsw::ServerDateTime> datetimes;
  std::vector<SQL_NUMERIC_STRUCT> numerics;
  std::vector<int64_t> numericCounts;
  Values() {
    // The fixed seed gives the same values on each run with the same C library. Adding or moving a
    // rand() call changes the values after it.
    srand(7);
    for (int i = 0; i < kValues; ++i) {
      ints.push_back(rand() - RAND_MAX / 2);
      std::string t;
      // 5 + 0..15 gives lengths of 5 to 20, which fit a varchar(20) and, with the terminator, the
      // 32-byte buffers.
      for (int k = 0, n = 5 + rand() % 16; k < n; ++k) t.push_back(static_cast<char>('a' + rand() % 26));
      texts.push_back(t);
      // Ticks are 1/300 second: 300 * 86400 = 25920000 a day, so the remainder is always a time
      // within one day.
      datetimes.push_back(tdsw::ServerDateTime{rand() % 80000, static_cast<uint32_t>(rand() % 25920000)});
      // With a 31-bit rand() the count stays below 2^51, 16 digits, and so within the precision of
      // 18 set below. Odd entries are negated to cover both signs.
      int64_t count = (static_cast<int64_t>(rand()) << 20) ^ rand();
      if (i % 2) count = -count;
      numericCounts.push_back(count);
      SQL_NUMERIC_STRUCT n;
      // Clears the upper 8 bytes of the 16-byte val too; only the lower 8 are written below.
      memset(&n, 0, sizeof n);
      n.precision = 18;
      n.scale = 4;
      // ODBC's sign byte is 1 for positive and 0 for negative; val holds the magnitude alone.
      n.sign = count < 0 ? 0 : 1;
      uint64_t magnitude = count < 0 ? static_cast<uint64_t>(-count) : static_cast<uint64_t>(count);
      // val is little-endian, so the copy relies on a little-endian host: 1.2345 is the count
      // 12345 = 0x3039, stored as 39 30.
      memcpy(n.val, &magnitude, 8);
      numerics.push_back(n);
    }
  }
};
Values& values() {
  static Values v;
  return v;
}

void report(benchmark::State& state) { state.SetItemsProcessed(state.iterations()); }

void Int4IntoChar(benchmark::State& state) {
  tdsw::ConnectionRecord* c = connection().c;
  const auto& v = values().ints;
  char out[32];
  SQLLEN used = 0;
  int i = 0;
  for (auto _ : state) {
    tdsw::ConvertFromServer(c, &v[i], SQL_C_SLONG, 4, out, SQL_C_CHAR, sizeof out, &used);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}
void Int4IntoWChar(benchmark::State& state) {
  tdsw::ConnectionRecord* c = connection().c;
  const auto& v = values().ints;
  uint16_t out[32];
  SQLLEN used = 0;
  int i = 0;
  for (auto _ : state) {
    // The buffer size is in bytes here as well: 64 for 32 UTF-16 units.
    tdsw::ConvertFromServer(c, &v[i], SQL_C_SLONG, 4, out, SQL_C_WCHAR, sizeof out, &used);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}
void Int4Snprintf(benchmark::State& state) {
  const auto& v = values().ints;
  char out[32];
  int i = 0;
  for (auto _ : state) {
    snprintf(out, sizeof out, "%d", v[i]);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}

void VarcharIntoChar(benchmark::State& state) {
  tdsw::ConnectionRecord* c = connection().c;
  const auto& v = values().texts;
  char out[32];
  SQLLEN used = 0;
  int i = 0;
  for (auto _ : state) {
    // The source length is passed explicitly, without the terminator.
    tdsw::ConvertFromServer(c, v[i].data(), SQL_C_CHAR, static_cast<SQLLEN>(v[i].size()), out, SQL_C_CHAR,
                            sizeof out, &used);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}
void VarcharMemcpy(benchmark::State& state) {
  const auto& v = values().texts;
  char out[32];
  int i = 0;
  for (auto _ : state) {
    // The length is at most 20, so the text and its terminator fit in out.
    memcpy(out, v[i].data(), v[i].size());
    out[v[i].size()] = 0;
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}

void DatetimeIntoChar(benchmark::State& state) {
  tdsw::ConnectionRecord* c = connection().c;
  const auto& v = values().datetimes;
  char out[32];
  SQLLEN used = 0;
  int i = 0;
  for (auto _ : state) {
    tdsw::ConvertFromServer(c, &v[i], tdsw::CT_SERVER_DATETIME, 8, out, SQL_C_CHAR, sizeof out, &used);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}
void DatetimeIntoWChar(benchmark::State& state) {
  tdsw::ConnectionRecord* c = connection().c;
  const auto& v = values().datetimes;
  uint16_t out[32];
  SQLLEN used = 0;
  int i = 0;
  for (auto _ : state) {
    tdsw::ConvertFromServer(c, &v[i], tdsw::CT_SERVER_DATETIME, 8, out, SQL_C_WCHAR, sizeof out, &used);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}
// The baseline formats fields already taken apart: only the printing.
void DatetimeSnprintf(benchmark::State& state) {
  const auto& v = values().datetimes;
  char out[32];
  int i = 0;
  for (auto _ : state) {
    uint32_t t = v[i].ticks;
    // The time fields come from the ticks: 12345678 gives 12345678 / 1080000 = 11 hours, 685 % 60
    // = 25 minutes, 41152 % 60 = 52 seconds, and the 78 ticks left are 78 * 10 / 3 = 260 ms, so
    // 11:25:52.260. The date fields only need to be in range and of full width.
    snprintf(out, sizeof out, "%04d-%02u-%02u %02u:%02u:%02u.%03u", 1900 + v[i].days / 366, 1 + v[i].days % 12,
             1 + v[i].days % 28, t / 1080000, t / 18000 % 60, t / 300 % 60, t % 300 * 10 / 3);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}

template <int16_t Target>
void NumericInto(benchmark::State& state) {
  tdsw::ConnectionRecord* c = connection().c;
  const auto& v = values().numerics;
  // Aligned because the same bytes receive a double, UTF-16 units or a SQL_NUMERIC_STRUCT,
  // depending on Target.
  alignas(8) unsigned char out[64];
  SQLLEN used = 0;
  int i = 0;
  for (auto _ : state) {
    // The first two bytes of a SQL_NUMERIC_STRUCT are its precision and scale. They are set on
    // each pass so that each conversion starts from the same 18,4 target.
    if (Target == SQL_C_NUMERIC) {
      out[0] = 18;
      out[1] = 4;
    }
    // 19 is the size of a SQL_NUMERIC_STRUCT: precision, scale and sign of one byte each, then the
    // 16 bytes of val.
    tdsw::ConvertFromServer(c, &v[i], SQL_C_NUMERIC, 19, out, Target, sizeof out, &used);
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}
void NumericSnprintf(benchmark::State& state) {
  const auto& v = values().numericCounts;
  char out[64];
  int i = 0;
  for (auto _ : state) {
    int64_t n = v[i];
    uint64_t m = n < 0 ? static_cast<uint64_t>(-n) : static_cast<uint64_t>(n);
    // The sign is printed apart from the digits because the quotient can lose it: -5000 has the
    // magnitude 5000, which gives 0 and 5000, printed as -0.5000.
    snprintf(out, sizeof out, "%s%llu.%04llu", n < 0 ? "-" : "", static_cast<unsigned long long>(m / 10000),
             static_cast<unsigned long long>(m % 10000));
    benchmark::DoNotOptimize(out);
    i = (i + 1) & (kValues - 1);
  }
  report(state);
}

}  // namespace

// A fixed iteration count replaces the library's own calibration, so each benchmark does the same
// work: 9765 full passes over the 1024 values and 640 more.
BENCHMARK(Int4IntoChar)->Iterations(kRuns);
BENCHMARK(Int4IntoWChar)->Iterations(kRuns);
BENCHMARK(Int4Snprintf)->Iterations(kRuns);
BENCHMARK(VarcharIntoChar)->Iterations(kRuns);
BENCHMARK(VarcharMemcpy)->Iterations(kRuns);
BENCHMARK(DatetimeIntoChar)->Iterations(kRuns);
BENCHMARK(DatetimeIntoWChar)->Iterations(kRuns);
BENCHMARK(DatetimeSnprintf)->Iterations(kRuns);
BENCHMARK_TEMPLATE(NumericInto, SQL_C_CHAR)->Iterations(kRuns);
BENCHMARK_TEMPLATE(NumericInto, SQL_C_WCHAR)->Iterations(kRuns);
BENCHMARK_TEMPLATE(NumericInto, SQL_C_DOUBLE)->Iterations(kRuns);
BENCHMARK_TEMPLATE(NumericInto, SQL_C_NUMERIC)->Iterations(kRuns);
BENCHMARK(NumericSnprintf)->Iterations(kRuns);
BENCHMARK_MAIN();
