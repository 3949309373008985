// Costs on the path of every statement call and every translated byte:
// the statement entry of SQLFreeStmt(SQL_UNBIND) through the module's
// export (nothing bound) beside an uncontended recursive lock pair, in
// calls/s; and the translation of 100 MB of ASCII and of Latin-1 text with
// high bytes between two single-byte code pages beside memcpy and one
// ucnv_convert over the same buffer, in bytes/s.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>
#include <unicode/ucnv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tdsconvert.h"
#include "tdshandles.h"
#include "tdsruntime.h"

namespace {

// 100u << 20 is 104,857,600 bytes, which with the spare output byte still fits the int32_t lengths
// that ucnvConvert casts to.
const size_t kBytes = 100u << 20;

// Filled once, on the first call, and shared by reference afterwards. The callers fetch it before
// their timed loops, so building it is not measured.
std::vector<char>& asciiText() {
  static std::vector<char> text = [] {
    std::vector<char> t(kBytes);
    for (size_t i = 0; i < t.size(); i++) t[i] = static_cast<char>('a' + i % 26);
    return t;
  }();
  return text;
}

// One byte in 16 above 0x7F, as in accented Western text.
std::vector<char>& latin1Text() {
  static std::vector<char> text = [] {
    std::vector<char> t(kBytes);
    // Indexes 7, 23, 39 and so on hold 0xE9, the letter é in both windows-1252 and ISO-8859-15, so
    // each byte of the text has a mapping in the target page.
    for (size_t i = 0; i < t.size(); i++) t[i] = static_cast<char>(i % 16 == 7 ? 0xE9 : 'a' + i % 26);
    return t;
  }();
  return text;
}

// Loads the driver's shared object directly and looks up four of its exports, so the timed call
// passes through no driver manager.
struct Module {
  void* handle = nullptr;
  SQLRETURN (*alloc)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN (*release)(SQLSMALLINT, SQLHANDLE) = nullptr;
  SQLRETURN (*freeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*setEnv)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  Module() {
    // RTLD_NOW resolves the module's symbols at load time, so a missing one fails here and lazy
    // binding cannot fall into a timed call. RTLD_LOCAL keeps the module's symbols from serving
    // later lookups by other objects.
    handle = dlopen(TDSWIRE23_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      fprintf(stderr, "%s\n", dlerror());
      abort();
    }
    alloc = reinterpret_cast<decltype(alloc)>(dlsym(handle, "SQLAllocHandle"));
    release = reinterpret_cast<decltype(release)>(dlsym(handle, "SQLFreeHandle"));
    freeStmt = reinterpret_cast<decltype(freeStmt)>(dlsym(handle, "SQLFreeStmt"));
    setEnv = reinterpret_cast<decltype(setEnv)>(dlsym(handle, "SQLSetEnvAttr"));
    if (!alloc || !release || !freeStmt || !setEnv) abort();
  }
};

void BM_FreeStmtUnbindThroughExport(benchmark::State& state) {
  // Static, because the benchmark library may enter this function several times while it settles
  // the iteration count; the module is loaded only once.
  static Module module;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  module.alloc(SQL_HANDLE_ENV, nullptr, &env);
  // ODBC wants the version set on the environment before a connection handle is allocated from it.
  module.setEnv(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  module.alloc(SQL_HANDLE_DBC, env, &dbc);
  // No connect precedes this. A driver manager would refuse the statement with state 08003; if the
  // module refuses it too, the benchmark is reported as skipped with an error.
  if (module.alloc(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) {
    state.SkipWithError("no statement");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(module.freeStmt(stmt, SQL_UNBIND));
  state.SetItemsProcessed(state.iterations());
  // Children go before parents: statement, connection, environment.
  module.release(SQL_HANDLE_STMT, stmt);
  module.release(SQL_HANDLE_DBC, dbc);
  module.release(SQL_HANDLE_ENV, env);
}
BENCHMARK(BM_FreeStmtUnbindThroughExport);

// One thread enters and leaves, so the figure is the bare cost of the lock, a yardstick for the
// statement entry above.
void BM_RecursiveLockPair(benchmark::State& state) {
  tdsw::CRITICAL_SECTION cs;
  tdsw::CriticalSectionCreate(&cs);
  for (auto _ : state) {
    tdsw::CriticalSectionEnter(&cs);
    tdsw::CriticalSectionLeave(&cs);
  }
  state.SetItemsProcessed(state.iterations());
  tdsw::CriticalSectionDelete(&cs);
}
BENCHMARK(BM_RecursiveLockPair);

// A connection between a windows-1252 client and an ISO-8859-15 server.
struct Translation {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  tdsw::ConnectionRecord* conn = nullptr;
  Translation() {
    UErrorCode status = U_ZERO_ERROR;
    tdsw::SQLAllocEnv(&env);
    tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    tdsw::SQLAllocConnect(env, &dbc);
    // The connection handle is the record itself, so the translation fields can be filled in by
    // hand and no server is needed.
    conn = static_cast<tdsw::ConnectionRecord*>(dbc);
    conn->clientConverter = ucnv_open("windows-1252", &status);
    conn->serverConverter = ucnv_open("ISO-8859-15", &status);
    // One check covers both opens: an ICU call given a status that already holds a failure returns
    // at once and leaves it in place.
    if (U_FAILURE(status)) abort();
    conn->clientCodePage = 2252;
    conn->serverCodePage = 111;
    conn->singleByteCodePages = 1;
    conn->tdsVersion = 0x70;
    tdsw::SQLAllocStmt(dbc, &stmt);
  }
  ~Translation() {
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    tdsw::SQLFreeConnect(dbc);
    tdsw::SQLFreeEnv(env);
  }
};

// The handles, converters and output buffer are set up before the loop, so only Xlat is timed.
void xlat(benchmark::State& state, const std::vector<char>& text) {
  Translation t;
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    // Xlat takes the length by address, so it is set anew for each pass instead of carrying over
    // whatever the last call left there.
    long length = static_cast<long>(text.size());
    int result = tdsw::Xlat(t.conn, t.stmt, text.data(), out.data(), &length, static_cast<long>(out.size()),
                            SQL_VARCHAR, SQL_C_CHAR, 1, 0);
    if (result != 0) state.SkipWithError("translation failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_XlatAscii(benchmark::State& state) { xlat(state, asciiText()); }
BENCHMARK(BM_XlatAscii)->Unit(benchmark::kMillisecond);

void BM_XlatLatin1(benchmark::State& state) { xlat(state, latin1Text()); }
BENCHMARK(BM_XlatLatin1)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  // The cost of memcpy does not depend on the byte values, so this one baseline serves both texts.
  const std::vector<char>& text = asciiText();
  std::vector<char> out(text.size());
  for (auto _ : state) {
    memcpy(out.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// ucnv_convert opens its two converters by name and closes them on each call. That cost is inside
// the timing but is spread over 100 MB.
void ucnvConvert(benchmark::State& state, const std::vector<char>& text) {
  std::vector<char> out(text.size() + 1);
  for (auto _ : state) {
    // Reset for each pass, since a failure left in it would turn the later calls into no-ops.
    UErrorCode status = U_ZERO_ERROR;
    // The target page comes first in the argument list: this reads windows-1252 and writes
    // ISO-8859-15.
    ucnv_convert("ISO-8859-15", "windows-1252", out.data(), static_cast<int32_t>(out.size()), text.data(),
                 static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) state.SkipWithError("ucnv_convert failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_UcnvConvertAscii(benchmark::State& state) { ucnvConvert(state, asciiText()); }
BENCHMARK(BM_UcnvConvertAscii)->Unit(benchmark::kMillisecond);

void BM_UcnvConvertLatin1(benchmark::State& state) { ucnvConvert(state, latin1Text()); }
BENCHMARK(BM_UcnvConvertLatin1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
