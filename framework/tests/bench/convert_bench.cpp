// The framework's value conversions beside the plain C they replace, in one
// run: output writers against memcpy plus a length store.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <string>

#include "basecpconv.h"
#include "basecvtc.h"
#include "basecvtnum.h"
#include "basestr.h"

// Measures the framework's converters in pairs with the C or ICU call that does comparable work on
// the same input. Each loop hides its input or its result from the optimizer with DoNotOptimize,
// since a conversion of constants could otherwise be folded or dropped. Output objects and result
// variables are made anew inside the loops, so their setup counts as part of a conversion. The
// code page pairs share a fixture whose converter cache lives from SetUp to TearDown, across all
// iterations of a run.
const char* BASEHINST = "wdbasebench";

namespace {

// Exactly 32 units with no terminator, so every user must pass a length: 32 where units are
// counted, 64 where bytes are.
const unsigned short kValue[32] = {'S', 'o', 'm', 'e', ' ', 'c', 'o', 'l', 'u', 'm', 'n', ' ', 'v', 'a', 'l', 'u',
                                   'e', ' ', 'o', 'f', ' ', '3', '2', ' ', 'u', 'n', 'i', 't', 's', '.', '.', '.'};

void BM_MemcpyAndLength(benchmark::State& state) {
  unsigned char buf[128];
  SQLLEN len = 0;
  for (auto _ : state) {
    // The count is the value's, not a constant the compiler folds.
    uint32_t units = 32;
    benchmark::DoNotOptimize(units);
    memcpy(buf, kValue, units * 2);
    // Two zero bytes, at offsets 64 and 65, make one UTF-16 terminator.
    buf[units * 2] = buf[units * 2 + 1] = 0;
    len = units;
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_MemcpyAndLength);

void BM_SetValueW(benchmark::State& state) {
  unsigned char buf[128];
  SQLLEN len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kValue);
    // The capacity is in bytes: 128 here, where the value and a terminator need 66.
    BaseOutString out(buf, static_cast<SQLLEN>(sizeof buf), &len, nullptr, zuCPUTF16);
    out.setValueW(kValue, 32);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_SetValueW);

// Numeric text to a 32-bit integer: the C library's reader, then ours
// (which also checks the range and the fraction).
const char* const kNumbers[4] = {"12345", "-987654", "  42  ", "2147483647"};

void BM_StrtolSlong(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const char* text = kNumbers[i++ & 3];
    benchmark::DoNotOptimize(text);
    long v = strtol(text, nullptr, 10);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StrtolSlong);

void BM_ConvertNumTextToSlong(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    const char* text = kNumbers[i++ & 3];
    benchmark::DoNotOptimize(text);
    int32_t v = 0;
    unsigned long len = 0;
    // The text goes in with its length, so strlen is part of the time measured.
    BaseConvertNum(IT_CHAR, 4, text, static_cast<long>(strlen(text)), IT_SLONG, 0, &v, &len, 0, 0, 1,
                   BASE_CVT_ODBC3 | BASE_CVT_FETCH);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ConvertNumTextToSlong);

// Doubles as text: "%.15g" of the C library, then ours.
const double kDoubles[4] = {0.1, 2.0 / 3, -123456.789, 6.02214076e23};

void BM_SnprintfDouble(benchmark::State& state) {
  char buf[32];
  size_t i = 0;
  for (auto _ : state) {
    double v = kDoubles[i++ & 3];
    benchmark::DoNotOptimize(v);
    int n = snprintf(buf, sizeof buf, "%.15g", v);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_SnprintfDouble);

void BM_DoubleToString(benchmark::State& state) {
  char buf[32];
  size_t i = 0;
  for (auto _ : state) {
    double v = kDoubles[i++ & 3];
    benchmark::DoNotOptimize(v);
    unsigned short written = 0;
    int done = 0;
    // Built in every pass, so its construction counts too.
    InternalDecimal overflow;
    BaseDoubleToString(v, IT_DOUBLE, buf, sizeof buf, &written, 4, &overflow, &done);
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_DoubleToString);

// Whole values into UTF-16 through the connection's converter cache beside
// the ICU calls that do the same work directly.
class CodePageValues : public benchmark::Fixture {
 public:
  // Fills the inputs before each run. latin alternates bytes from 0xE0 up with lower-case letters:
  // i = 0 gives 0xE0, i = 1 gives 'b'. utf8 is cleared first because the fixture object may be set
  // up more than once; it then gets 43 two-byte characters and 85 single bytes, 171 bytes for 128
  // characters.
  void SetUp(const benchmark::State&) override {
    cache.initialize(ZuICUHandleCache::MaxEntries);
    for (int i = 0; i < 256; i++) latin[i] = static_cast<char>(i % 2 ? 'a' + i % 26 : 0xE0 + i % 16);
    utf8.clear();
    for (int i = 0; i < 128; i++) utf8 += i % 3 ? "x" : "\xC3\xA9";
  }
  void TearDown(const benchmark::State&) override { cache.clearCache(); }
  ZuICUHandleCache cache;
  char latin[256];
  std::string utf8;
  // Room for 600 units, 1200 bytes. convertData is given the size in bytes, the ICU calls the
  // count of units.
  UChar out[600];
};

BENCHMARK_F(CodePageValues, Latin1ConvertData)(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t written = 0;
    int truncated = 0;
    convertData(4, latin, sizeof latin, 1014, out, sizeof out, 0, &written, &truncated, &cache);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK_F(CodePageValues, Latin1IcuConvert)(benchmark::State& state) {
  UErrorCode e = U_ZERO_ERROR;
  // Opened once outside the loop, so that only the conversion is timed, not the lookup of the
  // converter.
  UConverter* c = ucnv_open("ISO-8859-1", &e);
  for (auto _ : state) {
    // ICU functions return at once when handed a failure code, so an error left from one pass
    // would turn all later passes into no-ops.
    e = U_ZERO_ERROR;
    ucnv_resetToUnicode(c);
    ucnv_toUChars(c, out, 600, latin, sizeof latin, &e);
    benchmark::DoNotOptimize(out);
  }
  ucnv_close(c);
}

BENCHMARK_F(CodePageValues, Utf8ConvertData)(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t written = 0;
    int truncated = 0;
    convertData(106, utf8.data(), static_cast<uint32_t>(utf8.size()), 1014, out, sizeof out, 0, &written, &truncated,
                &cache);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK_F(CodePageValues, Utf8IcuStrFromUTF8)(benchmark::State& state) {
  for (auto _ : state) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(out, 600, &n, utf8.data(), static_cast<int32_t>(utf8.size()), &e);
    benchmark::DoNotOptimize(out);
  }
}

// Bound-column delivery: a 32-bit integer column as SQL_C_CHAR beside
// snprintf, a VARCHAR column as SQL_C_WCHAR beside memcpy, and a parameter's
// SQL_C_CHAR "12345" for an INTEGER beside strtol.
const BaseCvtSettings kSettings;

void BM_SnprintfSlong(benchmark::State& state) {
  char buf[32];
  int32_t value = -1234567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    int n = snprintf(buf, sizeof buf, "%d", value);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_SnprintfSlong);

void BM_SlongToCChar(benchmark::State& state) {
  unsigned char buf[32];
  SQLLEN len = 0;
  int32_t value = -1234567;
  for (auto _ : state) {
    benchmark::DoNotOptimize(value);
    BaseOutString out(buf, static_cast<SQLLEN>(sizeof buf), &len, nullptr, zuCPLocale);
    // The 4 is the byte size of the int32_t source.
    BaseConvertInternalToC(nullptr, kSettings, SQL_INTEGER, 10, 0, 0, SQL_C_CHAR, &out, &value, 4, IT_SLONG, 0,
                           nullptr);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_SlongToCChar);

void BM_VarcharToCWchar(benchmark::State& state) {
  unsigned char buf[128];
  SQLLEN len = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kValue);
    BaseOutString out(buf, static_cast<SQLLEN>(sizeof buf), &len, nullptr, zuCPUTF16);
    // The source is 64 bytes of UTF-16 and the target is UTF-16 too, so no character changes its
    // encoding; that is why memcpy is the fair comparison.
    BaseConvertInternalToC(nullptr, kSettings, SQL_VARCHAR, 32, 0, 0, SQL_C_WCHAR, &out, kValue, 64, IT_CHAR,
                           BASE_CP_UTF16LE, nullptr);
    benchmark::DoNotOptimize(buf);
    benchmark::DoNotOptimize(len);
  }
}
BENCHMARK(BM_VarcharToCWchar);

void BM_StrtolParameter(benchmark::State& state) {
  const char* text = "12345";
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    long v = strtol(text, nullptr, 10);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_StrtolParameter);

void BM_CCharToSlong(benchmark::State& state) {
  const char* text = "12345";
  int32_t value = 0;
  long length = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    // The 5 is the length of "12345" without its terminator. strtol gets no length and has to stop
    // at the terminator itself.
    convertCToInternal(nullptr, kSettings, SQL_C_CHAR, 10, 0, 0, text, 5, SQL_INTEGER, IT_SLONG, 4, &value, &length,
                       sizeof value, 0);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_CCharToSlong);

}  // namespace

BENCHMARK_MAIN();
