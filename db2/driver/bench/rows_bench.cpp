// The row path end to end: ROWS rows (INTEGER, VARCHAR(40), DECIMAL(10,2),
// TIMESTAMP) fetched with bound columns through unixODBC and drdawire23.
// Usage: db2_rows_bench CONNECTION-STRING [ROWS]
// The table BENCHROWS is made once (one row, then doubled on the server);
// the figures are the wall clock around the fetch loop and the process's
// CPU time for it (getrusage), per row. scripts/bench_rows.sh runs it and
// the Java baseline through the same proxy.
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The ODBC calls take a non-const pointer. A temporary string made from a literal lives until the
// end of the full expression, so the result may be used within that call but not kept, for
// instance as a bound buffer.
SQLCHAR* A(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// User and system time of the whole process, so work that the driver manager or driver does on
// other threads is counted too.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Success with information counts as success and prints nothing. On failure only the first
// diagnostic record is shown; the buffers start zeroed, so they print as empty text if there is
// none.
bool ok(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, const char* what) {
  if (SQL_SUCCEEDED(rc)) return true;
  SQLCHAR state[6] = {}, message[512] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT n = 0;
  SQLGetDiagRec(type, h, 1, state, &native, message, sizeof message, &n);
  fprintf(stderr, "%s: %s %s\n", what, state, message);
  return false;
}

// Gives -1 when the query fails, as it does before the table exists, and also when no count is
// read. The cursor is closed on both paths so that main can use the statement again.
long long countRows(SQLHSTMT s) {
  if (!SQL_SUCCEEDED(SQLExecDirect(s, A("select count(*) from BENCHROWS"), SQL_NTS))) {
    SQLFreeStmt(s, SQL_CLOSE);
    return -1;
  }
  SQLBIGINT n = -1;
  SQLFetch(s);
  SQLGetData(s, 1, SQL_C_SBIGINT, &n, 0, nullptr);
  SQLFreeStmt(s, SQL_CLOSE);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s CONNECTION-STRING [ROWS]\n", argv[0]);
    return 2;
  }
  const long long rows = argc > 2 ? atoll(argv[2]) : 1000000;
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT s;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!ok(SQLDriverConnect(dbc, nullptr, A(argv[1]), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc, "connect"))
    return 1;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s);
  if (countRows(s) < rows) {
    // The result is ignored because the table may not exist.
    SQLExecDirect(s, A("drop table BENCHROWS"), SQL_NTS);
    if (!ok(SQLExecDirect(s, A("create table BENCHROWS (id integer, name varchar(40), amount decimal(10,2), "
                                 "ts timestamp)"),
                           SQL_NTS),
            SQL_HANDLE_STMT, s, "create") ||
        !ok(SQLExecDirect(s, A("insert into BENCHROWS values (0, 'row name of some length', 1234.56, "
                                 "'2024-02-29 13:45:30.123456')"),
                           SQL_NTS),
            SQL_HANDLE_STMT, s, "insert"))
      return 1;
    // Before each pass the ids are 0 to have - 1, and the copies are shifted up by have, so ids
    // stay unique and without gaps. For 1000 rows the last pass has 512 and adds 488, giving ids
    // 512 to 999. A million rows take 20 inserts.
    for (long long have = 1; have < rows; have *= 2) {
      const long long add = rows - have < have ? rows - have : have;
      const std::string sql = "insert into BENCHROWS select id + " + std::to_string(have) +
                              ", name, amount + 1, ts from BENCHROWS where id < " + std::to_string(add);
      if (!ok(SQLExecDirect(s, A(sql), SQL_NTS), SQL_HANDLE_STMT, s, "double")) return 1;
    }
  }
  SQLINTEGER id = 0;
  char name[41];
  char amount[16];
  SQL_TIMESTAMP_STRUCT ts;
  SQLLEN l[4];
  if (!ok(SQLExecDirect(s, A("select id, name, amount, ts from BENCHROWS"), SQL_NTS), SQL_HANDLE_STMT, s, "select"))
    return 1;
  // The driver writes into these locals at each fetch, so they must outlive the loop. The text
  // buffers leave room for the terminator: 40 + 1 for the name, and at most 12 characters for the
  // amount.
  SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &l[0]);
  SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name, &l[1]);
  SQLBindCol(s, 3, SQL_C_CHAR, amount, sizeof amount, &l[2]);
  SQLBindCol(s, 4, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts, &l[3]);
  // The clocks start after the select has run and the columns are bound, so neither is in the
  // figures.
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  long long n = 0;
  long long sum = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(s)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    n++;
    // A check on the delivered ids: 0 to 999999 add up to 499999500000.
    sum += id;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpuSeconds() - cpu0;
  // Any end other than SQL_NO_DATA is reported, yet the figures for the rows read so far are still
  // printed.
  if (rc != SQL_NO_DATA) ok(rc, SQL_HANDLE_STMT, s, "fetch");
  printf("odbc: %lld rows in %.3f s: %.0f rows/s, process CPU %.0f ns/row (id sum %lld)\n", n, wall, n / wall,
         cpu * 1e9 / (n ? n : 1), sum);
  SQLFreeHandle(SQL_HANDLE_STMT, s);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  // Exit status 0 needs exactly the number of rows asked for.
  return n == rows ? 0 : 1;
}
