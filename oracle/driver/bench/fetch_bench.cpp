// Narrow rows through unixODBC: ROWS rows of NUMBER(10), NUMBER(12,2),
// VARCHAR2(20) and DATE from the tnspeer program (its own process), bound
// column-wise with rowsets of 1, 100 and 1000, in rows per second and the
// client's CPU per row; beside, in the same run, four narrow columns from
// the framework's test driver through unixODBC (the path of the framework's
// fetch benchmark), a plain recv loop over the peer's reply bytes, and the
// peer's own CPU per row to produce them; round trips and heap allocations
// per row. Then SQLGetData of the same columns as SQL_C_CHAR and
// SQL_C_WCHAR in ns per cell, the calls alone timed, beside snprintf and
// memcpy of the same values.
// A program, not a test: it prints its figures.
#include <dlfcn.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "allocationcount.h"
#include "testdrvcontrol.h"
#include "testdrvsetup.h"

// Times fetches through unixODBC and sets each figure beside simpler work on comparable data. main
// starts the peer program with spawnPeer, writes a temporary ODBC configuration around the port it
// reports, and connects. boundFetch then runs once for each rowset size and getDataCells once for
// each character type; later the same boundFetch runs on the test driver, and plainReceive reads
// from a second peer process. Measure takes the clock, CPU and heap readings that a Result carries
// to print. The peer is told the number of queries when it starts, and its output and exit status
// are collected after the connection is closed.
extern char** environ;

namespace {

// Replaced by the first program argument. The peer, the test driver and the per-row divisions all
// take their row count from here.
uint64_t rows = 1000000;

// User and system time together: 1 s + 0.3 s of user and 2 s + 0.4 s of system time give 3.7. With
// RUSAGE_CHILDREN the kernel counts a child only after it has been waited for.
double cpuSeconds(int who) {
  struct rusage u;
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The member initializers take the starting readings, so a Measure is declared right before the
// work it covers. The methods return the difference up to the moment they are called and stop
// nothing, so they are called as soon as the work ends.
struct Measure {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu = cpuSeconds(RUSAGE_SELF);
  unsigned long heap = allocations.load();
  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpuUsed() const { return cpuSeconds(RUSAGE_SELF) - cpu; }
  unsigned long allocated() const { return allocations.load() - heap; }
};

// The peer program with its arguments; its first output line (the port) in
// *port, the pipe of the rest in *out.
bool spawnPeer(const std::vector<std::string>& args, pid_t* pid, int* port, int* out) {
  int pipeOut[2];
  if (pipe(pipeOut)) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the write end of the pipe, and the child drops the read
  // end it has no use for.
  posix_spawn_file_actions_adddup2(&fa, pipeOut[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipeOut[0]);
  std::vector<char*> argv = {const_cast<char*>(TNSPEER_PATH)};
  // The pointers borrow the strings in args, which outlive the spawn call. The list must end with
  // a null pointer.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int rc = posix_spawn(pid, TNSPEER_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent must close its copy of the write end. Otherwise the pipe would never reach its end
  // after the child exits, and restOf would wait forever.
  close(pipeOut[1]);
  if (rc) return false;
  // Read one byte at a time so that nothing beyond the newline is taken out of the pipe; the later
  // output is left for restOf.
  std::string line;
  char c;
  while (read(pipeOut[0], &c, 1) == 1 && c != '\n') line += c;
  *port = atoi(line.c_str());
  *out = pipeOut[0];
  // atoi gives 0 for an empty or non-numeric line, so a peer that ended without naming a port
  // counts as not started.
  return *port > 0;
}
// Blocks until every write end of the pipe is closed, which normally means that the peer has
// exited. It also closes fd, so the caller must not use it again.
std::string restOf(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

// The buffers start zeroed, so a handle without a diagnostic record gives a single space rather
// than garbage.
std::string firstDiagnostic(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {}, text[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

// ok starts false, so a function that returns early hands back a result that print reports as
// failed.
struct Result {
  double seconds = 0, cpu = 0;
  unsigned long heap = 0;
  uint64_t rows = 0;
  bool ok = false;
};

// Refusing zero rows here also keeps the divisions below valid. UINT64_MAX means that there is no
// round trip figure to show. As an example, 0.5 s of CPU over 1,000,000 rows prints as 500.0 ns.
void print(const char* what, const Result& r, uint64_t roundTrips) {
  if (!r.ok || !r.rows) {
    printf("%-44s failed\n", what);
    return;
  }
  const double n = static_cast<double>(r.rows);
  printf("%-44s %10.0f rows/s  %7.1f ns CPU/row  %6.3f allocs/row", what, n / r.seconds, r.cpu * 1e9 / n,
         static_cast<double>(r.heap) / n);
  if (roundTrips != UINT64_MAX) printf("  %8.5f round trips/row", static_cast<double>(roundTrips) / n);
  printf("\n");
}

// One query bound column-wise, rowset rows per fetch, fetched to the end.
Result boundFetch(SQLHDBC dbc, const char* sql, SQLULEN rowset, bool fourthIsDate) {
  Result r;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return r;
  std::vector<SQLINTEGER> ids(rowset);
  std::vector<double> amounts(rowset);
  // 20 characters and a terminator for each row. The driver steps by the buffer length given to
  // SQLBindCol, so the 21 there must match this one: row 3, counted from 0, starts at byte 63.
  std::vector<char> names(rowset * 21);
  std::vector<SQL_TIMESTAMP_STRUCT> days(rowset);
  std::vector<double> doubles(rowset);
  std::vector<SQLLEN> ind1(rowset), ind2(rowset), ind3(rowset), ind4(rowset);
  SQLULEN fetched = 0;
  // The row count itself travels in the pointer argument, whereas the next attribute takes a real
  // address.
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowset), 0);
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  SQLBindCol(stmt, 1, SQL_C_SLONG, ids.data(), 0, ind1.data());
  SQLBindCol(stmt, 2, SQL_C_DOUBLE, amounts.data(), 0, ind2.data());
  SQLBindCol(stmt, 3, SQL_C_CHAR, names.data(), 21, ind3.data());
  if (fourthIsDate)
    SQLBindCol(stmt, 4, SQL_C_TYPE_TIMESTAMP, days.data(), sizeof(SQL_TIMESTAMP_STRUCT), ind4.data());
  else
    SQLBindCol(stmt, 4, SQL_C_DOUBLE, doubles.data(), 0, ind4.data());
  // Started after the buffers are allocated and bound, so the figures cover the execute and the
  // fetches but not this setup.
  const Measure m;
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) {
    fprintf(stderr, "execute: %s\n", firstDiagnostic(SQL_HANDLE_STMT, stmt).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return r;
  }
  SQLRETURN rc;
  uint64_t check = 0;
  while ((rc = SQLFetch(stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    // The driver writes the size of each rowset to fetched, and the last one may be short: 250
    // rows with a rowset of 100 add 100, 100 and 50.
    r.rows += fetched;
    // Adds up the first id of each rowset, so that a run which reports rows but leaves the ids at
    // zero doesn't pass.
    check += static_cast<uint64_t>(ids[0]);
  }
  r.seconds = m.seconds();
  r.cpu = m.cpuUsed();
  r.heap = m.allocated();
  // The loop also ends on an error, so success needs SQL_NO_DATA as well as a nonzero sum.
  r.ok = rc == SQL_NO_DATA && check > 0;
  if (!r.ok) fprintf(stderr, "fetch: %s\n", firstDiagnostic(SQL_HANDLE_STMT, stmt).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return r;
}

// The monotonic clock isn't moved by changes to the system time, so differences between readings
// hold.
uint64_t nowNs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// What one clock reading adds to a timed interval, in ns.
double clockCost() {
  // Averages a million readings in a row. Their sum is tested in the return, which keeps the
  // compiler from dropping them.
  const uint64_t n = 1000000;
  uint64_t keep = 0;
  const uint64_t start = nowNs();
  for (uint64_t i = 0; i < n; i++) keep += nowNs();
  const double ns = static_cast<double>(nowNs() - start) / static_cast<double>(n);
  return keep ? ns : 0;
}

// Every cell of every row through SQLGetData as cType: the ns of the
// SQLGetData calls alone (the fetch left out, a clock reading taken off),
// per column.
bool getDataCells(SQLHDBC dbc, const char* sql, SQLSMALLINT cType, double ns[4], uint64_t* rowCount) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  *rowCount = 0;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_SUCCESS) return false;
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS))) {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return false;
  }
  // Serves both character types, with the alignment the wide one needs. SQLGetData takes the size
  // in bytes, which is what sizeof gives.
  SQLWCHAR buffer[64];
  SQLLEN length = 0;
  bool ok = true;
  uint64_t spent[4] = {};
  while (ok && SQLFetch(stmt) == SQL_SUCCESS) {
    // Read after SQLFetch has returned, so the fetch isn't counted. Each later reading ends one
    // cell and starts the next, so a row of four cells costs five readings and each interval
    // contains about one.
    uint64_t t = nowNs();
    for (SQLUSMALLINT c = 1; c <= 4 && ok; c++) {
      // Anything but plain SQL_SUCCESS counts as a failure, which includes a truncated value and a
      // NULL reported with a warning.
      ok = SQLGetData(stmt, c, cType, buffer, sizeof buffer, &length) == SQL_SUCCESS;
      const uint64_t after = nowNs();
      spent[c - 1] += after - t;
      t = after;
    }
    ++*rowCount;
  }
  if (!ok) fprintf(stderr, "get data: %s\n", firstDiagnostic(SQL_HANDLE_STMT, stmt).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (!ok || !*rowCount) return false;
  const double clock = clockCost();
  // 80,000,000 ns over 1,000,000 rows make 80 ns a cell; with a clock cost of 20 ns, 60 remain.
  for (int c = 0; c < 4; c++) ns[c] = static_cast<double>(spent[c]) / static_cast<double>(*rowCount) - clock;
  return true;
}

// The same values as text made by snprintf, ns per value of each column.
void snprintfCells(uint64_t count, double ns[4]) {
  char out[64];
  // The returned lengths are summed and the sum is tested at the end, so the formatting calls have
  // a visible use.
  unsigned sum = 0;
  uint64_t start = nowNs();
  for (uint64_t i = 0; i < count; i++)
    sum += static_cast<unsigned>(snprintf(out, sizeof out, "%llu", static_cast<unsigned long long>(i + 1)));
  ns[0] = static_cast<double>(nowNs() - start) / static_cast<double>(count);
  start = nowNs();
  // The fraction is constant text, so this formats an integer followed by ".25" and involves no
  // floating-point conversion.
  for (uint64_t i = 0; i < count; i++)
    sum += static_cast<unsigned>(snprintf(out, sizeof out, "%llu.25", static_cast<unsigned long long>(i + 1)));
  ns[1] = static_cast<double>(nowNs() - start) / static_cast<double>(count);
  start = nowNs();
  for (uint64_t i = 0; i < count; i++)
    sum += static_cast<unsigned>(snprintf(out, sizeof out, "name%llu", static_cast<unsigned long long>(i + 1)));
  ns[2] = static_cast<double>(nowNs() - start) / static_cast<double>(count);
  start = nowNs();
  for (uint64_t i = 0; i < count; i++)
    sum += static_cast<unsigned>(snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", 2024, 3, 5, 10, 20, 30));
  ns[3] = static_cast<double>(nowNs() - start) / static_cast<double>(count);
  if (!sum) printf("-");
}
double memcpyCells(uint64_t count) {
  static const char values[4][24] = {"1000000", "1000000.25", "name1000000", "2024-03-05 10:20:30"};
  char out[64];
  volatile char keep = 0;
  const Measure m;
  for (uint64_t i = 0; i < count; i++) {
    // Copies the full 24 bytes of the array whatever the text length, going round the four values
    // with i & 3.
    memcpy(out, values[i & 3], sizeof values[0]);
    // The volatile variable makes the compiler keep a read of the copied bytes in every pass.
    keep = static_cast<char>(keep + out[i & 7]);
  }
  return m.seconds() * 1e9 / static_cast<double>(count);
}

// The peer's reply bytes of ROWS rows read by a plain recv loop.
Result plainReceive() {
  Result r;
  pid_t pid = 0;
  int port = 0, out = -1;
  // A separate peer process in another mode. It sends to whoever connects, without the ODBC driver
  // in between.
  if (!spawnPeer({"--narrow-bytes", std::to_string(rows)}, &pid, &port, &out)) return r;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return r;
  std::vector<char> buffer(1 << 16);
  uint64_t bytes = 0;
  const Measure m;
  // Reads until the peer closes the connection or an error occurs. The buffer takes up to 64 KiB a
  // call, and the contents aren't looked at.
  for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) bytes += static_cast<uint64_t>(n);
  r.seconds = m.seconds();
  r.cpu = m.cpuUsed();
  r.heap = m.allocated();
  close(fd);
  // Empties the pipe before waiting, so that the peer can't be stuck writing to a full pipe while
  // this process waits for its exit.
  restOf(out);
  int status = 0;
  waitpid(pid, &status, 0);
  // The row count is the number asked for, not one found in the stream. The next line checks just
  // that more bytes than rows came in.
  r.rows = rows;
  r.ok = bytes > rows;
  printf("(%llu bytes of replies for %llu rows)\n", static_cast<unsigned long long>(bytes),
         static_cast<unsigned long long>(rows));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) rows = std::strtoull(argv[1], nullptr, 10);
  const SQLULEN rowsets[] = {1, 100, 1000};
  // Three bound fetches and two SQLGetData passes. The peer receives this number as an argument,
  // so a query added or removed below must change it.
  const int queries = 3 + 2;
  char tmpl[] = "/tmp/orafetchbench.XXXXXX";
  if (!mkdtemp(tmpl)) return 2;
  const std::string dir = tmpl;
  pid_t pid = 0;
  int port = 0, out = -1;
  // Taken before the peer is started, so that its CPU time can be had later as a difference.
  const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
  if (!spawnPeer({"--narrow", std::to_string(rows), std::to_string(queries)}, &pid, &port, &out)) {
    fprintf(stderr, "fetch_bench: the peer program did not start\n");
    return 2;
  }
  registerTestDriver(dir, dir + "/odbc.ini", "wdbench");
  std::ofstream(dir + "/odbcinst.ini", std::ios::app) << "[ORAWIRE23]\nDriver=" ORAWIRE23_PATH "\n";
  // Appended after registerTestDriver has run, with the port the peer has just reported.
  std::ofstream(dir + "/odbc.ini", std::ios::app)
      << "[ora]\nDriver=ORAWIRE23\nHostName=127.0.0.1\nPortNumber=" << port
      << "\nSID=ORCL\nWireProtocolMode=2\nLocalTimeZoneOffset=-01:00\n";
  const std::string messages = dir + "/locale/en_US/LC_MESSAGES";
  if (system(("mkdir -p " + messages + " && cp " ORAWIRE23_CATALOGUE " " + messages).c_str()) != 0) return 2;
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  setenv("ODBCINST", (dir + "/odbcinst.ini").c_str(), 1);
  setenv("KW_INSTALLDIR", dir.c_str(), 1);

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC ora = SQL_NULL_HDBC, test = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &ora);
  if (!SQL_SUCCEEDED(SQLConnect(ora, reinterpret_cast<SQLCHAR*>(const_cast<char*>("ora")), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(const_cast<char*>("appuser")), SQL_NTS,
                                reinterpret_cast<SQLCHAR*>(const_cast<char*>("secret")), SQL_NTS))) {
    fprintf(stderr, "fetch_bench: no connection: %s\n", firstDiagnostic(SQL_HANDLE_DBC, ora).c_str());
    return 1;
  }
  printf("%llu rows of NUMBER(10), NUMBER(12,2), VARCHAR2(20), DATE, bound column-wise\n",
         static_cast<unsigned long long>(rows));
  // An entry stays 0 when its fetch fails, and the comparison at the end then skips that rowset.
  double oraCpu[3] = {}, testCpu[3] = {};
  for (int k = 0; k < 3; k++) {
    const Result r = boundFetch(ora, "select * from narrow", rowsets[k], true);
    const std::string what = "orawire23, rowset " + std::to_string(rowsets[k]) + ":";
    print(what.c_str(), r, UINT64_MAX);
    if (r.ok && r.rows) oraCpu[k] = r.cpu / static_cast<double>(r.rows);
  }
  uint64_t charRows = 0, wideRows = 0;
  double charNs[4] = {}, wideNs[4] = {};
  const bool charOk = getDataCells(ora, "select * from narrow", SQL_C_CHAR, charNs, &charRows);
  const bool wideOk = getDataCells(ora, "select * from narrow", SQL_C_WCHAR, wideNs, &wideRows);
  // The connection is closed first because restOf waits for the end of the peer's output.
  SQLDisconnect(ora);
  SQLFreeHandle(SQL_HANDLE_DBC, ora);
  const std::string peerSays = restOf(out);
  int status = 0;
  waitpid(pid, &status, 0);
  // Read after waitpid, since the peer's time is missing from the children's total until then.
  const double peerCpu = cpuSeconds(RUSAGE_CHILDREN) - childBefore;
  // Parses the number after the first space, so "x 42" gives 42. Without a space, find returns
  // npos, adding 1 wraps it to 0, and parsing starts at the beginning of the text.
  const uint64_t fetches = std::strtoull(peerSays.c_str() + (peerSays.find(' ') + 1), nullptr, 10);
  printf("round trips: %llu fetch calls for %d queries (%.5f per row); the peer process ended %s\n",
         static_cast<unsigned long long>(fetches), queries,
         static_cast<double>(fetches) / static_cast<double>(rows * queries),
         WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "as scripted" : "with a failure");
  printf("the peer's own CPU to produce them: %.1f ns/row\n", peerCpu * 1e9 / static_cast<double>(rows * queries));

  // The framework's test driver, four narrow columns of its own kinds.
  void* module = dlopen(WD_TESTDRV_PATH, RTLD_NOW);
  // Opening a library that is already loaded gives the same object within a process. If the
  // manager loads the driver from this file, it shares the control block filled in here.
  auto controlFn = module ? reinterpret_cast<TestDriverControlFn>(dlsym(module, "wdtestdrvControl")) : nullptr;
  if (controlFn) {
    TestDriverControl* control = controlFn();
    memset(&control->statement, 0, sizeof control->statement);
    memset(&control->rows, 0, sizeof control->rows);
    control->uncounted = 1;
    TestDriverResult& result = control->statement.result;
    result.describe = 1;
    // Adds one column to both the description and the row generator at the same index. The count
    // goes up only in the second lookup, so the first call fills entry 0 of each, names it C1 and
    // leaves the count at 1.
    auto column = [&](int16_t type, int32_t kind, int64_t length) -> TestDriverRowColumn& {
      TestDriverColumn& c = result.columns[result.count];
      memset(&c, 0, sizeof c);
      snprintf(c.name, sizeof c.name, "C%d", result.count + 1);
      c.type = type;
      c.length = length;
      c.precision = static_cast<int16_t>(length);
      TestDriverRowColumn& v = control->rows.columns[result.count++];
      memset(&v, 0, sizeof v);
      v.kind = kind;
      return v;
    };
    column(SQL_INTEGER, TD_VALUE_INTEGER, 10);
    column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
    TestDriverRowColumn& text = column(SQL_VARCHAR, TD_VALUE_TEXT, 20);
    snprintf(text.text, sizeof text.text, "name");
    text.numbered = 1;
    column(SQL_DOUBLE, TD_VALUE_DOUBLE, 15);
    control->rows.enabled = 1;
    control->rows.rowCount = static_cast<uint32_t>(rows);
    // Must come after the last column call, when the count has reached 4.
    control->statement.executeColumns = result.count;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &test);
    if (SQL_SUCCEEDED(SQLConnect(test, reinterpret_cast<SQLCHAR*>(const_cast<char*>("wdbench")), SQL_NTS, nullptr, 0,
                                 nullptr, 0))) {
      for (int k = 0; k < 3; k++) {
        control->rows.rowCount = static_cast<uint32_t>(rows);
        // The last argument is false because the fourth column here is a double, not a date.
        const Result r = boundFetch(test, "SELECT C1 FROM T", rowsets[k], false);
        const std::string what =
            "test driver (INTEGER, DOUBLE, VARCHAR, DOUBLE), rowset " + std::to_string(rowsets[k]) + ":";
        print(what.c_str(), r, UINT64_MAX);
        if (r.ok && r.rows) testCpu[k] = r.cpu / static_cast<double>(r.rows);
      }
      for (int k = 0; k < 3; k++)
        if (oraCpu[k] > 0 && testCpu[k] > 0)
          printf("orawire23 CPU per row / the test driver's, rowset %llu: %.2fx\n",
                 static_cast<unsigned long long>(rowsets[k]), oraCpu[k] / testCpu[k]);
      SQLDisconnect(test);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, test);
    memset(&control->rows, 0, sizeof control->rows);
  } else {
    printf("test driver: not loaded\n");
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);

  // plainReceive runs before print writes anything, so its line with the byte count comes out
  // above the figure.
  print("plain recv loop over the peer's reply bytes:", plainReceive(), UINT64_MAX);
  if (charOk && wideOk) {
    double plain[4] = {};
    snprintfCells(charRows, plain);
    static const char* const kNames[4] = {"NUMBER(10)", "NUMBER(12,2)", "VARCHAR2(20)", "DATE"};
    printf("SQLGetData alone (fetch and one clock reading left out), ns/cell, beside snprintf of the same value:\n");
    double sums[3] = {};
    for (int c = 0; c < 4; c++) {
      printf("  %-13s SQL_C_CHAR %6.1f (%.2fx)  SQL_C_WCHAR %6.1f (%.2fx)  snprintf %5.1f\n", kNames[c], charNs[c],
             charNs[c] / plain[c], wideNs[c], wideNs[c] / plain[c], plain[c]);
      // The overall ratio is taken from the sums, not averaged over the columns: 60, 80, 70 and 90
      // against 50, 100, 50 and 100 give 300 / 300, or 1.00x, with a mean of 75 ns.
      sums[0] += charNs[c];
      sums[1] += wideNs[c];
      sums[2] += plain[c];
    }
    // The count is multiplied by four because memcpyCells copies one value per pass, which makes
    // its result a time per cell like the others.
    printf("  all four      SQL_C_CHAR %6.1f (%.2fx)  SQL_C_WCHAR %6.1f (%.2fx)  snprintf %5.1f  memcpy %.1f (%llu rows)\n",
           sums[0] / 4, sums[0] / sums[2], sums[1] / 4, sums[1] / sums[2], sums[2] / 4, memcpyCells(charRows * 4),
           static_cast<unsigned long long>(charRows));
  } else {
    printf("SQLGetData: failed\n");
  }
  system(("rm -rf " + dir).c_str());
  if (module) dlclose(module);
  return 0;
}
