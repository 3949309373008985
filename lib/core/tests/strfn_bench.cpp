// Throughput of the string functions that run under every catalog scan.
#include <benchmark/benchmark.h>

#include <string>

#include "zuchar.h"
#include "zuhex.h"
#include "zumemory.h"
#include "zunumtext.h"
#include "zustrcmp.h"
#include "zustrcopy.h"

// Module name of this program (every deliverable names its own).
const char* BASEHINST = "strfnbench";

namespace {
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
// The pointer refers to the string's own buffer, so the string must outlive its use and stay
// unchanged.
const unsigned short* W(const std::u16string& s) { return reinterpret_cast<const unsigned short*>(s.c_str()); }

// A catalog name matched against a search pattern, as SQLTables does per row.
void BM_Like8(benchmark::State& state) {
  // The wildcards make the matcher search ahead: the first % has to span "OMER_" and the second
  // "HISTORY_" before 20_4 can meet "2024". The name also differs from the pattern in case and
  // ends in three blanks.
  const char* name = "CUSTOMER_ORDER_HISTORY_2024   ";
  for (auto _ : state)
    benchmark::DoNotOptimize(strLike(U(name), U("cust%order\\_%20_4"), '%', '_', '\\', 0, 0, zuCPLocale));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Like8);

void BM_Like16(benchmark::State& state) {
  // Both lengths are passed here, whereas the 8-bit benchmark hands over zero-terminated text.
  const std::u16string name = u"CUSTOMER_ORDER_HISTORY_2024   ", pat = u"cust%order\\_%20_4";
  for (auto _ : state)
    benchmark::DoNotOptimize(strLike(W(name), static_cast<ZUSIZE_T>(name.size()), W(pat),
                                     static_cast<ZUSIZE_T>(pat.size()), '%', '_', '\\', 0, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Like16);

// Key comparison of the INI store and the attribute parser.
void BM_CompareCi8(benchmark::State& state) {
  // Apart from case, the keys differ only in the last of 17 characters, so the comparison cannot
  // stop early.
  const char *a = "ConnectionTimeout", *b = "CONNECTIONTIMEOUX";
  for (auto _ : state) benchmark::DoNotOptimize(strCompareCi(U(a), 17, U(b), 17));
  state.SetBytesProcessed(state.iterations() * 17);
}
BENCHMARK(BM_CompareCi8);

void BM_EqualCi16(benchmark::State& state) {
  const std::u16string a = u"ConnectionTimeout", b = u"CONNECTIONTIMEOUT";
  for (auto _ : state) benchmark::DoNotOptimize(strEqualCi(W(a), W(b)));
  // 17 units of two bytes each; only one operand is counted.
  state.SetBytesProcessed(state.iterations() * 34);
}
BENCHMARK(BM_EqualCi16);

void BM_Find8(benchmark::State& state) {
  // No 'x' occurs in the pattern, so the sole match is at offset 4096 and the whole filler is
  // scanned each time.
  std::string text(4096, 'x');
  text += "needle";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        strFind(U(text.c_str()), static_cast<ZUSIZE_T>(text.size()), U("needle"), 6, zuCPLocale));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Find8);

void BM_ParseInt8(benchmark::State& state) {
  int32_t v;
  // The lowest 32-bit value, with a sign and blanks on both sides, takes the parser through its
  // longer path.
  for (auto _ : state) benchmark::DoNotOptimize(convert(U(" -2147483648 "), &v));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInt8);

void BM_ParseInt16(benchmark::State& state) {
  // 2^32 - 1 is the largest value that fits the target.
  const std::u16string t = u"4294967295";
  uint32_t v;
  for (auto _ : state) benchmark::DoNotOptimize(convert(W(t), &v));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInt16);

void BM_FormatInt(benchmark::State& state) {
  unsigned char buf[32];
  // The value needs more than 32 bits, so the 64-bit conversion has real work to do.
  int64_t v = -1234567890123;
  for (auto _ : state) benchmark::DoNotOptimize(convert(buf, v));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatInt);

void BM_Hexify(benchmark::State& state) {
  // Each byte becomes two digits, so 1024 bytes fill the 2048 exactly.
  unsigned char src[1024], out[2048];
  // The cast wraps at 256, so each byte value appears four times.
  for (int i = 0; i < 1024; i++) src[i] = static_cast<unsigned char>(i);
  for (auto _ : state) {
    benchmark::DoNotOptimize(hexify(out, src, 1024));
    // Makes the compiler treat the output buffer as read, so the writes cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Hexify);

void BM_Dehexify(benchmark::State& state) {
  unsigned char src[1024], hex[2048], out[1024];
  for (int i = 0; i < 1024; i++) src[i] = static_cast<unsigned char>(i);
  // The digits are prepared outside the timed loop. Decoding takes the digit count 2048, while
  // throughput counts the 1024 decoded bytes.
  hexify(hex, src, 1024);
  for (auto _ : state) {
    benchmark::DoNotOptimize(dehexify(out, hex, 2048));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Dehexify);

void BM_Upper8(benchmark::State& state) {
  unsigned char buf[] = "select name from sys.tables where owner = 'dbo'";
  for (auto _ : state) {
    // Both calls work in place. Ending with lower case restores the starting text, so each round
    // does the same work; hence the factor 2 below, with the terminator left out.
    strUpper(buf);
    strLower(buf);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<int64_t>(sizeof buf - 1));
}
BENCHMARK(BM_Upper8);
}  // namespace

BENCHMARK_MAIN();
