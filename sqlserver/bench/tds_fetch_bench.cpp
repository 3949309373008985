// The row path: the TDS peer program, in a process of its own, serves
// 1,000,000 narrow rows (an int and a varchar(20)) from canned packets;
// the same query by SQLExecDirect and the same loop (SQLFetch, then
// SQLGetData of both columns as SQL_C_SLONG and SQL_C_CHAR) through
// tdswire23's own functions and through FreeTDS's ODBC driver under
// unixODBC (the baseline, TDS_Version=7.0, its own login and language
// request). Rows per second, client CPU per row, their ratio, and the
// allocations per row of tdswire23; then the same rows with both columns
// bound (SQLBindCol with SQLLEN indicators) and SQLFetch alone, and bound
// row-wise into rowsets of 100 rows. Then SQLGetData of a 100 MB text value
// in 64 KB pieces beside recv and memcpy of the same bytes over loopback.
// Last, 1,000,000 narrow rows in rowsets of 100 (both columns bound,
// SQLFetchScroll): once through a keyset-driven server cursor (the peer
// answers each sp_cursorfetch from a canned rowset) and once forward-only
// without a cursor; client CPU per row and requests per 1,000 rows.
#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tdsattr.h"
#include "tdscursor.h"
#include "tdsdesc.h"
#include "tdsdiag.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsbenchpeer.h"
#include "tdshandles.h"
#include "tdslogin.h"
#include "tdssocket.h"
#include "tdsstatement.h"

extern char** environ;

// Allocations counted (a Release build; the sanitizers bring their own).
#if !defined(__SANITIZE_ADDRESS__)
extern "C" void* __libc_malloc(size_t);
// Constant-initialized, so it can be counted on before any constructor has run.
std::atomic<unsigned long long> allocations{0};
// Defined in the executable, this takes the place of the C library's malloc for the whole process,
// and operator new is counted through it. It must not allocate itself. calloc and realloc are not
// replaced, so direct calls to them are not counted.
extern "C" void* malloc(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
#else
// Keeps driverRows compiling in a sanitizer build, where the count stays 0.
std::atomic<unsigned long long> allocations{0};
#endif

namespace {

const unsigned long long kRows = 1000000;
const unsigned long long kTextBytes = 100ull << 20;

// Starts when constructed, so where it is declared decides what is measured. The CPU time is user
// plus system time of this process with all its threads; the peer's work, in its own process, is
// not in it.
struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  double cpu0 = cpu();
  static double cpu() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(); }
  double cpuSeconds() const { return cpu() - cpu0; }
};

// How the rows are read: SQLGetData of each column, bound columns, or
// rowsets of kRowsetRows rows bound row-wise.
enum Mode { kGetData, kBound, kRowset };
const SQLULEN kRowsetRows = 100;
// One row of the row-wise binding. The driver reaches row i by adding i * sizeof(RowsetRow) to
// each bound address, data and indicator alike, so padding is accounted for: with 8-byte SQLLEN
// the row is 4 + 4 (padding) + 8 + 32 + 8 = 56 bytes.
struct RowsetRow {
  SQLINTEGER id;
  SQLLEN idInd;
  char name[32];
  SQLLEN ind;
};
const char* modeName(Mode m) {
  return m == kGetData ? "then SQLGetData of both columns"
         : m == kBound ? "both columns bound by SQLBindCol"
                       : "rowsets of 100 rows bound row-wise (SQL_ATTR_ROW_ARRAY_SIZE, SQL_ATTR_ROW_BIND_TYPE)";
}

struct Figures {
  double rowsPerSecond = 0;
  double cpuPerRow = 0;  // microseconds
};

// Runs to i == size() so that the terminating 0 is written too; field must have room for size() +
// 1 units. The cast to uint8_t stops a byte above 127 from being sign-extended: 0xE9 becomes
// 0x00E9, not 0xFFE9.
void setText(uint16_t* field, const std::string& text) {
  for (size_t i = 0; i <= text.size(); ++i) field[i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// tdswire23 logged in to the peer with its own functions (the connect
// exports come with the connection layer).
struct Driver {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  tdsw::ConnectionRecord* c = nullptr;
  explicit Driver(int port) {
    tdsw::SQLAllocEnv(&env);
    tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    tdsw::SQLAllocConnect(env, &dbc);
    c = static_cast<tdsw::ConnectionRecord*>(dbc);
    // The login fields are written straight into the connection record, and must be there before
    // OpenServerConnection is called.
    setText(c->workstationId, "bench");
    setText(c->userName, "sa");
    setText(c->password, "bench");
    setText(c->appName, "bench");
    setText(c->serverName, "peer");
    setText(c->networkAddress, "127.0.0.1," + std::to_string(port));
    if (tdsw::OpenServerConnection(c, 5) < 0) {
      fprintf(stderr, "tdswire23 could not log in to the peer\n");
      exit(1);
    }
    UErrorCode status = U_ZERO_ERROR;
    // Opens only the converters that are still null after the login. One status serves all three:
    // after a failure the later opens do nothing.
    if (!c->clientConverter) c->clientConverter = ucnv_open("windows-1252", &status);
    if (!c->serverConverter) c->serverConverter = ucnv_open("windows-1252", &status);
    if (!c->numericConverter) c->numericConverter = ucnv_open("ISO-8859-1", &status);
    c->clientCodePage = c->serverCodePage = c->serverCharsetCodePage = 1252;
    tdsw::SQLAllocStmt(dbc, &stmt);
  }
  // Children go before their parents: the statement first, then the server connection, then the
  // connection and environment handles.
  ~Driver() {
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    tdsw::CloseServerConnection(c);
    tdsw::SQLFreeConnect(dbc);
    tdsw::SQLFreeEnv(env);
  }
  short exec(const char* text) {
    // Widens each char to one UTF-16 unit, which is right for ASCII text only. c_str() supplies
    // the terminator that SQL_NTS relies on.
    std::u16string w(text, text + strlen(text));
    return tdsw::SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
};

// Runs the narrow-row query once in the given mode and gives its figures. The login comes before
// the clock starts, so only the query, the binding and the fetches are measured. A failed query or
// a wrong result ends the program, so figures that come back belong to a complete read.
Figures driverRows(int port, double* allocationsPerRow, Mode mode) {
  const bool bound = mode != kGetData;
  Driver d(port);
  Figures f;
  Clock clock;
  unsigned long long before = allocations.load();
  short rc = d.exec("select id, name from t");
  if (!SQL_SUCCEEDED(rc)) {
    auto* s = static_cast<tdsw::StatementRecord*>(d.stmt);
    fprintf(stderr, "tdswire23: the query failed (%d, message %u)\n", rc,
            s->head.firstDiagnostic ? s->head.firstDiagnostic->messageId : 0u);
    exit(1);
  }
  // Success with information: the messages are printed and the run goes on.
  if (rc != SQL_SUCCESS) {
    for (tdsw::DiagnosticRecord* r = static_cast<tdsw::StatementRecord*>(d.stmt)->head.firstDiagnostic; r; r = r->next)
      fprintf(stderr, "tdswire23: message %u on the query\n", r->messageId);
  }
  SQLINTEGER id = 0;
  char name[32];
  SQLLEN ind = 0, idInd = 0;
  unsigned long long rows = 0, check = 0;
  short fetched;
  static RowsetRow set[kRowsetRows];
  SQLULEN got = 0;
  if (mode == kRowset) {
    // The rowset size, the row stride and the fetched-rows pointer must all be in place before the
    // first SQLFetch, which goes by them.
    tdsw::SQLSetStmtAttrWide(d.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowsetRows), 0);
    tdsw::SQLSetStmtAttrWide(d.stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(RowsetRow)), 0);
    tdsw::SQLSetStmtAttrWide(d.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    // Only the addresses in set[0] are bound; the stride set above leads to the other rows. The
    // length 0 is ignored for a fixed-size type such as SQL_C_SLONG.
    tdsw::SQLBindCol(d.stmt, 1, SQL_C_SLONG, &set[0].id, 0, &set[0].idInd);
    tdsw::SQLBindCol(d.stmt, 2, SQL_C_CHAR, set[0].name, sizeof set[0].name, &set[0].ind);
    // Anything but plain SQL_SUCCESS ends the loop, a truncation warning included; the row count
    // and checksum below then show whether the read was complete.
    while ((fetched = tdsw::SQLFetch(d.stmt)) == SQL_SUCCESS) {
      for (SQLULEN i = 0; i < got; ++i)
        check += static_cast<unsigned long long>(set[i].id) + static_cast<unsigned long long>(set[i].ind);
      rows += got;
    }
  } else if (bound) {
    tdsw::SQLBindCol(d.stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
    tdsw::SQLBindCol(d.stmt, 2, SQL_C_CHAR, name, sizeof name, &ind);
  }
  // Skipped after a rowset run, where the && also leaves fetched as the last SQLFetch returned it,
  // for the message below.
  while (mode != kRowset && (fetched = tdsw::SQLFetch(d.stmt)) == SQL_SUCCESS) {
    if (!bound) {
      // Both calls write ind. The second one leaves the name's length there, and that is what the
      // checksum needs.
      tdsw::SQLGetData(d.stmt, 1, SQL_C_SLONG, &id, 0, &ind);
      tdsw::SQLGetData(d.stmt, 2, SQL_C_CHAR, name, sizeof name, &ind);
    }
    check += static_cast<unsigned long long>(id) + static_cast<unsigned long long>(ind);
    ++rows;
  }
  // Both clocks are read before the checks and before the Driver's destructor, so neither is
  // measured.
  double wall = clock.seconds(), cpu = clock.cpuSeconds();
  *allocationsPerRow = static_cast<double>(allocations.load() - before) / static_cast<double>(rows ? rows : 1);
  // The checksum adds the id and the name's length for each row, and the peer's rows are expected
  // to hold 123456 and a 16-byte name. For 1,000,000 rows that makes 123,472,000,000, so a wrong
  // value shows up as well as a lost row.
  if (rows != kRows || check != rows * (123456 + 16)) {
    auto* s = static_cast<tdsw::StatementRecord*>(d.stmt);
    fprintf(stderr, "tdswire23 read %llu rows (check %llu, execution %d, fetch %d, message %u, result kind %u)\n", rows,
            check, rc, fetched, s->head.firstDiagnostic ? s->head.firstDiagnostic->messageId : 0u, s->resultKind);
    exit(1);
  }
  f.rowsPerSecond = rows / wall;
  f.cpuPerRow = cpu / rows * 1e6;
  return f;
}

// unixODBC's functions, loaded at run time.
struct Odbc {
  // RTLD_LOCAL keeps the library's SQL names out of the global symbol scope, so they are reached
  // through get() alone. The handle is not closed, and the library stays loaded between runs.
  void* lib = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
  // F must be the exact function pointer type, since nothing checks it against the library. A name
  // that is not found gives a null pointer.
  template <typename F>
  F get(const char* name) {
    return reinterpret_cast<F>(dlsym(lib, name));
  }
};

// The same query and modes as driverRows, through the driver manager. Here too the connection is
// made before the clock starts. Only the number of rows is checked, not their contents.
Figures freetdsRows(int port, Mode mode) {
  const bool bound = mode != kGetData;
  Odbc odbc;
  if (!odbc.lib) {
    fprintf(stderr, "libodbc.so.2: %s\n", dlerror());
    exit(1);
  }
  // A private odbcinst.ini and odbc.ini.
  char dir[] = "/tmp/tdsbenchodbcXXXXXX";
  // mkdtemp writes the final name over the X's, which is why dir is an array and not a pointer to
  // a literal.
  if (!mkdtemp(dir)) abort();
  std::string d = dir;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the driver manager reads it.
  std::ofstream(d + "/odbcinst.ini") << "[FreeTDS]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so\n";
  std::ofstream(d + "/odbc.ini") << "[bench]\nDriver=FreeTDS\nServer=127.0.0.1\nPort=" << port
                                 << "\nTDS_Version=7.0\n";
  // ODBCSYSINI names the directory that holds odbcinst.ini, ODBCINI the data source file itself.
  // Both must be set before the first call into the manager, which looks them up.
  setenv("ODBCSYSINI", dir, 1);
  setenv("ODBCINI", (d + "/odbc.ini").c_str(), 1);
  auto allocHandle = odbc.get<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*)>("SQLAllocHandle");
  auto setEnvAttr = odbc.get<SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetEnvAttr");
  auto driverConnect = odbc.get<SQLRETURN (*)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                              SQLSMALLINT*, SQLUSMALLINT)>("SQLDriverConnect");
  auto execDirect = odbc.get<SQLRETURN (*)(SQLHSTMT, SQLCHAR*, SQLINTEGER)>("SQLExecDirect");
  auto fetch = odbc.get<SQLRETURN (*)(SQLHSTMT)>("SQLFetch");
  auto getData = odbc.get<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>("SQLGetData");
  auto bindCol = odbc.get<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*)>("SQLBindCol");
  auto diag = odbc.get<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                     SQLSMALLINT*)>("SQLGetDiagRec");
  auto disconnect = odbc.get<SQLRETURN (*)(SQLHDBC)>("SQLDisconnect");
  auto setStmtAttr = odbc.get<SQLRETURN (*)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER)>("SQLSetStmtAttr");
  auto freeHandle = odbc.get<SQLRETURN (*)(SQLSMALLINT, SQLHANDLE)>("SQLFreeHandle");
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT stmt;
  allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  allocHandle(SQL_HANDLE_DBC, env, &dbc);
  // Prints the first diagnostic record of the handle and ends the program, so the code after a
  // call to it can count on success.
  auto failed = [&](SQLSMALLINT type, SQLHANDLE h, const char* what) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    diag(type, h, 1, state, &native, text, sizeof text, &n);
    fprintf(stderr, "FreeTDS %s: %s %s\n", what, state, text);
    exit(1);
  };
  SQLCHAR in[] = "DSN=bench;UID=sa;PWD=bench";
  SQLRETURN rc = driverConnect(dbc, nullptr, in, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) failed(SQL_HANDLE_DBC, dbc, "connect");
  allocHandle(SQL_HANDLE_STMT, dbc, &stmt);
  Figures f;
  Clock clock;
  SQLCHAR query[] = "select id, name from t";
  if (!SQL_SUCCEEDED(execDirect(stmt, query, SQL_NTS))) failed(SQL_HANDLE_STMT, stmt, "query");
  SQLINTEGER id = 0;
  char name[32];
  SQLLEN ind = 0, idInd = 0;
  unsigned long long rows = 0;
  static RowsetRow set[kRowsetRows];
  SQLULEN got = 0;
  if (mode == kRowset) {
    // The same three attributes and first-row bindings as in driverRows, so that both drivers fill
    // the same layout.
    setStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowsetRows), 0);
    setStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(RowsetRow)), 0);
    setStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &got, 0);
    bindCol(stmt, 1, SQL_C_SLONG, &set[0].id, 0, &set[0].idInd);
    bindCol(stmt, 2, SQL_C_CHAR, set[0].name, sizeof set[0].name, &set[0].ind);
    while (SQL_SUCCEEDED(fetch(stmt))) rows += got;
  } else if (bound) {
    bindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd);
    bindCol(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind);
  }
  while (mode != kRowset && SQL_SUCCEEDED(fetch(stmt))) {
    if (!bound) {
      getData(stmt, 1, SQL_C_SLONG, &id, 0, &ind);
      getData(stmt, 2, SQL_C_CHAR, name, sizeof name, &ind);
    }
    ++rows;
  }
  // Read before the handles are freed, so that the teardown is not measured, as in driverRows.
  double wall = clock.seconds(), cpu = clock.cpuSeconds();
  freeHandle(SQL_HANDLE_STMT, stmt);
  disconnect(dbc);
  freeHandle(SQL_HANDLE_DBC, dbc);
  freeHandle(SQL_HANDLE_ENV, env);
  // rmdir removes only an empty directory, so both files go first.
  unlink((d + "/odbcinst.ini").c_str());
  unlink((d + "/odbc.ini").c_str());
  rmdir(dir);
  if (rows != kRows) {
    fprintf(stderr, "FreeTDS read %llu rows\n", rows);
    exit(1);
  }
  f.rowsPerSecond = rows / wall;
  f.cpuPerRow = cpu / rows * 1e6;
  return f;
}

// Reads one long value by repeated SQLGetData calls on the same column, each going on where the
// last one stopped. Gives MB/s, with 1 MB as 1,000,000 bytes. The clock starts before the query,
// so the execution is measured too.
double driverText(int port) {
  Driver d(port);
  Clock clock;
  if (!SQL_SUCCEEDED(d.exec("select x from t")) || tdsw::SQLFetch(d.stmt) != SQL_SUCCESS) {
    fprintf(stderr, "tdswire23: the text query failed\n");
    exit(1);
  }
  std::vector<char> piece(64 * 1024);
  SQLLEN ind = 0;
  unsigned long long bytes = 0;
  for (;;) {
    short rc = tdsw::SQLGetData(d.stmt, 1, SQL_C_CHAR, piece.data(), static_cast<SQLLEN>(piece.size()), &ind);
    // Once the last piece has been handed over, a further call returns SQL_NO_DATA; that ends the
    // loop.
    if (rc == SQL_NO_DATA) break;
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) exit(1);
    // A cut-off piece fills the buffer up to its terminator, so it counts 65535 bytes, and ind
    // does not give the piece's length then. Only the last piece, returned with SQL_SUCCESS, has
    // its own length in ind: 104857600 bytes are 1600 pieces of 65535 and a last one of 1600.
    bytes += rc == SQL_SUCCESS ? static_cast<unsigned long long>(ind) : piece.size() - 1;
  }
  double wall = clock.seconds();
  if (bytes != kTextBytes) {
    fprintf(stderr, "tdswire23 read %llu text bytes\n", bytes);
    exit(1);
  }
  return bytes / wall / 1e6;
}

// The same reply read by recv into a buffer and copied on in 64 KB pieces.
double recvText(int port) {
  // Logged in by the driver; its socket then carries the query and the
  // reply is read raw.
  Driver login(port);
  // Started after the login, so it covers the request and the raw reply.
  Clock clock;
  std::u16string w(u"select x from t");
  // The 8-byte TDS packet header: type 1 (SQL batch), status 1 (end of message), the total length
  // high byte first, then channel, packet number and window. The 15 characters make 8 + 30 = 38
  // bytes. The high length byte is fixed at 0, so the whole packet must stay below 256 bytes.
  std::string packet = {1, 1, 0, static_cast<char>(8 + 2 * w.size()), 0, 0, 1, 0};
  packet.append(reinterpret_cast<const char*>(w.data()), 2 * w.size());
  // Borrowed from login, which still owns the connection and closes it when this function returns.
  int s = login.c->socket->fd;
  if (send(s, packet.data(), packet.size(), 0) != static_cast<ssize_t>(packet.size())) exit(1);
  std::vector<char> in(64 * 1024), out(64 * 1024);
  // The text plus an 8-byte header for each packet that carries it. With a packet size of 4096 the
  // payload is 4088, so 104857600 / 4088 + 1 = 25651 packets add 205208 bytes. The tokens around
  // the text are not in the sum, so the loop can stop a little before the reply's end.
  unsigned long long total = 0, want = kTextBytes + (kTextBytes / (login.c->packetSize - 8u) + 1) * 8;
  while (total < want) {
    ssize_t n = recv(s, in.data(), in.size(), 0);
    // A closed connection (0) or an error (-1) ends the loop early; the rate is then that of the
    // bytes that did arrive.
    if (n <= 0) break;
    memcpy(out.data(), in.data(), static_cast<size_t>(n));
    total += static_cast<unsigned long long>(n);
  }
  return total / clock.seconds() / 1e6;
}

// Requests the client finished (packets with the end-of-message bit).
std::atomic<unsigned long long> requestsSent{0};
// The connection's own functions, saved by driverRowsets before it installs the counting ones,
// which forward to them.
tdsw::WriteFn realWrite = nullptr;
tdsw::TransactFn realTransact = nullptr;
uint32_t countingWrite(tdsw::SocketConnection* s, const unsigned char* p, uint32_t n, uint32_t* error) {
  // The second byte of a packet header is its status, and bit 0 marks the last packet of a
  // message. A request split over several packets is therefore counted once.
  if (n >= 2 && (p[1] & 1)) ++requestsSent;
  return realWrite(s, p, n, error);
}
uint32_t countingTransact(tdsw::SocketConnection* s, unsigned char* in, const unsigned char* out, uint32_t n,
                          uint32_t readCount, uint32_t readMax, uint32_t timeout, uint32_t* error) {
  // out is the packet being sent, in the room for the reply; the test is the same as in
  // countingWrite.
  if (n >= 2 && (out[1] & 1)) ++requestsSent;
  return realTransact(s, in, out, n, readCount, readMax, timeout, error);
}

struct RowsetFigures {
  double cpuPerRow = 0;  // microseconds
  double requestsPerThousand = 0;
};

// Rowsets of 100 by SQLFetchScroll, both columns bound column-wise.
RowsetFigures driverRowsets(int port, bool keyset) {
  const unsigned kRowset = 100;
  Driver d(port);
  auto* s = static_cast<tdsw::StatementRecord*>(d.stmt);
  realWrite = d.c->network.write;
  realTransact = d.c->network.transact;
  d.c->network.write = countingWrite;
  d.c->network.transact = countingTransact;
  // Written straight into the statement's option slots, and before the query runs, because the
  // cursor type decides how the query is executed.
  s->options[tdsw::StatementOptionSlot(SQL_ATTR_CURSOR_TYPE)] = keyset ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_FORWARD_ONLY;
  s->options[tdsw::StatementOptionSlot(SQL_ATTR_ROW_ARRAY_SIZE)] = kRowset;
  std::vector<SQLINTEGER> ids(kRowset);
  // Column-wise binding steps by the buffer length given to SQLBindCol, so the name of row i
  // starts at names.data() + 32 * i.
  std::vector<char> names(kRowset * 32);
  std::vector<SQLLEN> idInd(kRowset), nameInd(kRowset);
  std::vector<SQLUSMALLINT> status(kRowset);
  SQLULEN fetched = 0;
  Clock clock;
  const unsigned long long before = requestsSent.load();
  short rc = d.exec("select id, name from t");
  if (!SQL_SUCCEEDED(rc)) {
    fprintf(stderr, "tdswire23: the %s query failed (%d, message %u)\n", keyset ? "cursor" : "plain", rc,
            s->head.firstDiagnostic ? s->head.firstDiagnostic->messageId : 0u);
    exit(1);
  }
  tdsw::SQLBindCol(d.stmt, 1, SQL_C_SLONG, ids.data(), 0, idInd.data());
  tdsw::SQLBindCol(d.stmt, 2, SQL_C_CHAR, names.data(), 32, nameInd.data());
  // Sets the descriptor fields behind the row status and rows-fetched attributes directly; fetched
  // must be filled by each fetch for the loop below to count its rows.
  s->ird.arrayStatusPointer = status.data();
  s->ird.rowsProcessedPointer = &fetched;
  unsigned long long rows = 0, check = 0;
  short f;
  while ((f = tdsw::SQLFetchScroll(d.stmt, SQL_FETCH_NEXT, 0)) == SQL_SUCCESS) {
    for (SQLULEN i = 0; i < fetched; ++i) check += static_cast<unsigned long long>(ids[i] + nameInd[i]);
    rows += fetched;
  }
  // Closed before the CPU time and the request count are read, so any request that closing a
  // cursor needs is part of the figures.
  tdsw::SQLFreeStmt(d.stmt, SQL_CLOSE);
  const double cpu = clock.cpuSeconds();
  const unsigned long long requests = requestsSent.load() - before;
  if (rows != kRows || check != rows * (123456 + 16)) {
    fprintf(stderr, "tdswire23 read %llu rows in rowsets (check %llu, fetch %d, message %u)\n", rows, check, f,
            s->head.firstDiagnostic ? s->head.firstDiagnostic->messageId : 0u);
    exit(1);
  }
  // Put back while d is still alive, so that its destructor closes the connection through the
  // original functions.
  d.c->network.write = realWrite;
  d.c->network.transact = realTransact;
  RowsetFigures out;
  out.cpuPerRow = cpu / static_cast<double>(rows) * 1e6;
  // One request for each rowset of 100 rows makes 10 per 1,000 rows; a single request for all
  // 1,000,000 rows makes 0.001.
  out.requestsPerThousand = static_cast<double>(requests) / (static_cast<double>(rows) / 1000.0);
  return out;
}

}  // namespace

// Runs the measurements one after another, so they do not compete for the processor. The helpers
// exit with status 1 on a failed check, so a line of figures is printed only when the runs it
// compares have both finished.
int main() {
  // One peer for both forms: the manager keeps the data source it read.
  PeerProcess rowsPeer({"--narrow-rows", std::to_string(kRows)});
  // For each mode both drivers read from the same peer in turn, each over a connection of its own.
  for (Mode mode : {kGetData, kBound, kRowset}) {
    double allocationsPerRow = 0;
    Figures ours = driverRows(rowsPeer.port, &allocationsPerRow, mode);
    Figures theirs = freetdsRows(rowsPeer.port, mode);
    printf("rows: %llu narrow rows (int, varchar(20)) by SQLExecDirect and SQLFetch, %s\n", kRows, modeName(mode));
    printf("  tdswire23: %10.0f rows/s, %.3f us CPU per row, %.6f allocations per row (%.0f in all, the query's own "
           "included)\n",
           ours.rowsPerSecond, ours.cpuPerRow, allocationsPerRow, allocationsPerRow * static_cast<double>(kRows));
    printf("  FreeTDS  : %10.0f rows/s, %.3f us CPU per row\n", theirs.rowsPerSecond, theirs.cpuPerRow);
    printf("  ratio    : %.2f times the rows/s, %.2f times the CPU per row\n",
           ours.rowsPerSecond / theirs.rowsPerSecond, ours.cpuPerRow / theirs.cpuPerRow);
  }
  {
    // The block limits this peer's lifetime to the text measurements. Both connect to it anew and
    // have it send the value again.
    PeerProcess peer({"--text-bytes", std::to_string(kTextBytes)});
    double get = driverText(peer.port);
    double raw = recvText(peer.port);
    printf("text: a %llu MB value by SQLGetData in 64 KB pieces: %.1f MB/s; recv + memcpy of the reply: %.1f MB/s\n",
           kTextBytes >> 20, get, raw);
  }
  {
    // One peer serves both runs: --cursor-rows sets the rows for the cursor run, --narrow-rows
    // those for the plain query.
    PeerProcess peer({"--narrow-rows", std::to_string(kRows), "--cursor-rows", std::to_string(kRows)});
    RowsetFigures cursor = driverRowsets(peer.port, true);
    RowsetFigures plain = driverRowsets(peer.port, false);
    printf("rowsets: %llu narrow rows in rowsets of 100 by SQLFetchScroll, both columns bound\n", kRows);
    printf("  keyset-driven server cursor: %.3f us CPU per row, %.3f requests per 1,000 rows\n", cursor.cpuPerRow,
           cursor.requestsPerThousand);
    printf("  forward-only, no cursor    : %.3f us CPU per row, %.3f requests per 1,000 rows\n", plain.cpuPerRow,
           plain.requestsPerThousand);
  }
  return 0;
}
