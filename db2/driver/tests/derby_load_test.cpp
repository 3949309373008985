// Derby under ordinary load through unixODBC (via the proxy): one prepared
// query executed hundreds of times while its table grows, on a server that
// checks its plans often and so prepares the statement again; the types an
// application sees of a column whatever the order of its calls; and threads,
// each on its own connection or all on one, with every result compared.
#include <malloc.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "derbyserver.h"
#include "derbyshared.h"
#include "drdaproxy.h"
#include "zutestenv.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;

SQLCHAR* A(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// Bytes the process holds on its heap. Under the address sanitizer freed
// blocks wait in quarantine and the resident size grows regardless.
size_t heapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1;; i++) {
    SQLCHAR state[6] = {}, message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, message, sizeof message, &length))) break;
    out += reinterpret_cast<char*>(state) + std::string(" ") + reinterpret_cast<char*>(message) + "\n";
  }
  return out;
}

SQLRETURN execDirect(SQLHSTMT stmt, const std::string& sql) { return SQLExecDirect(stmt, A(sql), SQL_NTS); }

class DerbyLoadTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(serverPort()));
    ASSERT_TRUE(drdatest::useManagerSystemIni());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_TRUE(connect(&dbc)) << diagnostics(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    table = drdatest::ownTableName("LT");
  }
  void TearDown() override {
    if (stmt) {
      SQLFreeStmt(stmt, SQL_CLOSE);
      if (created) execDirect(stmt, "drop table " + table);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    }
    disconnect(dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    proxy.stop();
    ZuTestEnv::TearDown();
  }
  virtual int serverPort() { return DerbyEnvironment::instance()->plain.port; }
  bool connect(SQLHDBC* out) {
    if (SQLAllocHandle(SQL_HANDLE_DBC, env, out) != SQL_SUCCESS) return false;
    const std::string in = "DRIVER={DRDAWIRE23};IpAddress=127.0.0.1;TcpPort=" + std::to_string(proxy.port()) +
                           ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                           ";Password=" + DerbyEnvironment::kPassword;
    SQLCHAR text[1024];
    SQLSMALLINT length = 0;
    return SQL_SUCCEEDED(SQLDriverConnect(*out, nullptr, A(in), SQL_NTS, text, sizeof text, &length,
                                          SQL_DRIVER_NOPROMPT));
  }
  static void disconnect(SQLHDBC h) {
    if (!h) return;
    SQLDisconnect(h);
    SQLFreeHandle(SQL_HANDLE_DBC, h);
  }
  void create(const std::string& columns) {
    ASSERT_EQ(execDirect(stmt, "create table " + table + " (" + columns + ")"), SQL_SUCCESS)
        << diagnostics(SQL_HANDLE_STMT, stmt);
    created = true;
  }

  drdatest::DrdaProxy proxy;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  std::string table;
  bool created = false;
};

// Inserts key k with its text through one prepared statement and reads it
// back by key through another; "" when the row came back as it went in.
class KeyedRows {
 public:
  KeyedRows(SQLHDBC dbc, const std::string& table) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &insert_);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &select_);
    ok_ = SQLPrepare(insert_, A("insert into " + table + " values (?, ?)"), SQL_NTS) == SQL_SUCCESS &&
          SQLPrepare(select_, A("select id, v from " + table + " where id = ?"), SQL_NTS) == SQL_SUCCESS &&
          SQLBindParameter(insert_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key_, 0, nullptr) ==
              SQL_SUCCESS &&
          SQLBindParameter(insert_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text_, sizeof text_,
                           &textLength_) == SQL_SUCCESS &&
          SQLBindParameter(select_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &key_, 0, nullptr) ==
              SQL_SUCCESS;
  }
  ~KeyedRows() {
    SQLFreeHandle(SQL_HANDLE_STMT, insert_);
    SQLFreeHandle(SQL_HANDLE_STMT, select_);
  }
  bool ok() const { return ok_; }
  static std::string textOf(int k) { return "row-" + std::to_string(k); }
  std::string insert(int k) {
    key_ = k;
    snprintf(text_, sizeof text_, "%s", textOf(k).c_str());
    textLength_ = SQL_NTS;
    if (SQLExecute(insert_) != SQL_SUCCESS) return "insert " + std::to_string(k) + ": " + diagnostics(SQL_HANDLE_STMT, insert_);
    return "";
  }
  std::string select(int k) {
    key_ = k;
    std::string why;
    SQLINTEGER id = 0;
    char v[64] = {};
    SQLLEN idLength = 0, vLength = 0;
    if (SQLExecute(select_) != SQL_SUCCESS) {
      why = "execute: " + diagnostics(SQL_HANDLE_STMT, select_);
    } else if (SQLFetch(select_) != SQL_SUCCESS) {
      why = "no row: " + diagnostics(SQL_HANDLE_STMT, select_);
    } else if (SQLGetData(select_, 1, SQL_C_SLONG, &id, 0, &idLength) != SQL_SUCCESS ||
               SQLGetData(select_, 2, SQL_C_CHAR, v, sizeof v, &vLength) != SQL_SUCCESS) {
      why = "get data: " + diagnostics(SQL_HANDLE_STMT, select_);
    } else if (id != k || v != textOf(k)) {
      why = "got " + std::to_string(id) + " " + v;
    } else if (SQLFetch(select_) != SQL_NO_DATA) {
      why = "a second row";
    }
    SQLFreeStmt(select_, SQL_CLOSE);
    return why.empty() ? why : "select " + std::to_string(k) + ": " + why;
  }

 private:
  SQLHSTMT insert_ = SQL_NULL_HSTMT, select_ = SQL_NULL_HSTMT;
  SQLINTEGER key_ = 0;
  char text_[48] = {};
  SQLLEN textLength_ = SQL_NTS;
  bool ok_ = false;
};

// What SQLDescribeCol and SQLColAttribute say of each column of the result.
std::vector<std::string> descriptions(SQLHSTMT stmt) {
  std::vector<std::string> out;
  SQLSMALLINT count = 0;
  if (SQLNumResultCols(stmt, &count) != SQL_SUCCESS) return {"columns: " + diagnostics(SQL_HANDLE_STMT, stmt)};
  for (SQLUSMALLINT n = 1; n <= count; n++) {
    SQLCHAR name[64] = {};
    SQLSMALLINT nameLength = 0, type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    SQLLEN descType = 0, concise = 0;
    if (SQLDescribeCol(stmt, n, name, sizeof name, &nameLength, &type, &size, &scale, &nullable) != SQL_SUCCESS ||
        SQLColAttribute(stmt, n, SQL_DESC_TYPE, nullptr, 0, nullptr, &descType) != SQL_SUCCESS ||
        SQLColAttribute(stmt, n, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &concise) != SQL_SUCCESS)
      return {"column " + std::to_string(n) + ": " + diagnostics(SQL_HANDLE_STMT, stmt)};
    out.push_back(reinterpret_cast<char*>(name) + (" " + std::to_string(type)) + " " + std::to_string(size) + " " +
                  std::to_string(scale) + " " + std::to_string(nullable) + " " + std::to_string(descType) + " " +
                  std::to_string(concise));
  }
  return out;
}

// A column has one SQL type, size and nullability whether the application
// asks before execution or after it, prepared or direct.
TEST_F(DerbyLoadTest, ColumnsAreDescribedAlikeBeforeAndAfterExecution) {
  create("c char(10) not null, v varchar(20), d decimal(10,2), t timestamp");
  ASSERT_EQ(execDirect(stmt, "insert into " + table + " values ('ab', 'cd', 1.25, '2026-01-02 03:04:05.5')"),
            SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  const std::string query = "select c, v, d, t from " + table;
  const std::vector<std::string> expected{
      "C 1 10 0 0 1 1", "V 12 20 0 1 12 12", "D 3 10 2 1 3 3", "T 93 26 6 1 9 93"};
  auto firstText = [&] {
    char c[32] = {};
    SQLLEN length = 0;
    if (SQLFetch(stmt) != SQL_SUCCESS || SQLGetData(stmt, 1, SQL_C_CHAR, c, sizeof c, &length) != SQL_SUCCESS)
      return "fetch: " + diagnostics(SQL_HANDLE_STMT, stmt);
    return std::string(c);
  };
  ASSERT_EQ(SQLPrepare(stmt, A(query), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(descriptions(stmt), expected) << "prepared, before execution";
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(descriptions(stmt), expected) << "prepared, after execution";
  EXPECT_EQ(firstText(), "ab        ");
  SQLFreeStmt(stmt, SQL_CLOSE);
  // Prepared again and executed before any describe.
  ASSERT_EQ(SQLPrepare(stmt, A(query), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(descriptions(stmt), expected) << "prepared, described only after execution";
  SQLFreeStmt(stmt, SQL_CLOSE);
  ASSERT_EQ(execDirect(stmt, query), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(descriptions(stmt), expected) << "direct";
  EXPECT_EQ(firstText(), "ab        ");
}

// A server of this test's own that checks its plans every 5 executions:
// a statement whose table grew is prepared again, and its next reply
// describes the result once more ahead of the rows.
class DerbyReplanTest : public DerbyLoadTest {
 protected:
  static void SetUpTestSuite() {
    DerbyEnvironment* e = DerbyEnvironment::instance();
    if (!e) return;
    server_ = new drdatest::DerbyServer;
    server_->properties = "derby.language.stalePlanCheckInterval=5\n";
    const std::string home = e->file("replan");
    std::string why;
    mkdir(home.c_str(), 0700);
    if (!server_->start(home, "", &why) || !server_->waitReady(&why)) failure_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(failure_, "");
    DerbyLoadTest::SetUp();
  }
  int serverPort() override { return server_ ? server_->port : 0; }

  static drdatest::DerbyServer* server_;
  static std::string failure_;
};

drdatest::DerbyServer* DerbyReplanTest::server_ = nullptr;
std::string DerbyReplanTest::failure_;

TEST_F(DerbyReplanTest, EveryExecutionAfterTheServerPreparesAgainGetsItsRow) {
  create("id int primary key, v varchar(40)");
  KeyedRows rows(dbc, table);
  ASSERT_TRUE(rows.ok());
  const int kRuns = 300;
  size_t warm = 0;
  for (int k = 1; k <= kRuns; k++) {
    ASSERT_EQ(rows.insert(k), "");
    ASSERT_EQ(rows.select(k), "");
    // Rows of every other size: the server finds the plan stale often.
    if (k % 7 == 0) {
      ASSERT_EQ(rows.select(k / 2), "");
    }
    if (k == 50) warm = heapInUse();
  }
  // A description that came again replaces the old one instead of piling up.
  const size_t now = heapInUse();
  EXPECT_LT(now, warm + (2u << 20)) << "heap grew from " << warm << " to " << now;
}

// A table altered under a prepared query: the server prepares it again and
// the next execution's reply describes the new columns, which replace the
// old ones in what the application sees and in the rows.
TEST_F(DerbyLoadTest, QueryPreparedAgainByTheServerTakesTheNewColumns) {
  create("id int primary key, v varchar(40)");
  ASSERT_EQ(execDirect(stmt, "insert into " + table + " values (1, 'one')"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  SQLHSTMT query = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &query), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(query, A("select * from " + table), SQL_NTS), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, query);
  ASSERT_EQ(SQLExecute(query), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, query);
  EXPECT_EQ(descriptions(query).size(), 2u);
  SQLFreeStmt(query, SQL_CLOSE);
  ASSERT_EQ(execDirect(stmt, "alter table " + table + " add column d decimal(5,1) default 2.5"), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLExecute(query), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, query);
  const std::vector<std::string> after = descriptions(query);
  ASSERT_EQ(after.size(), 3u) << (after.empty() ? "" : after[0]);
  EXPECT_EQ(after[2], "D 3 5 1 1 3 3");
  char text[32] = {};
  SQLLEN length = 0;
  ASSERT_EQ(SQLFetch(query), SQL_SUCCESS) << diagnostics(SQL_HANDLE_STMT, query);
  ASSERT_EQ(SQLGetData(query, 3, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS)
      << diagnostics(SQL_HANDLE_STMT, query);
  EXPECT_STREQ(text, "2.5");
  SQLFreeHandle(SQL_HANDLE_STMT, query);
}

// Each of kThreads threads inserts and reads back kRuns keys of its own
// through work(thread); every failure comes back, empty when there was none.
const int kThreads = 8;
std::vector<std::string> runThreads(const std::function<std::string(int)>& work) {
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) threads.emplace_back([&, t] { failures[t] = work(t); });
  for (std::thread& t : threads) t.join();
  return failures;
}

std::string insertAndSelect(KeyedRows& rows, int thread, int runs) {
  if (!rows.ok()) return "prepare failed";
  for (int i = 0; i < runs; i++) {
    const int key = thread * 100000 + i;
    std::string why = rows.insert(key);
    if (why.empty()) why = rows.select(key);
    if (!why.empty()) return why;
  }
  return "";
}

// Eight threads, each on its own connection, each its own prepared INSERT
// and SELECT executed 200 times, every row compared.
using ThreadsOwnConnectionsTest = DerbyLoadTest;
TEST_F(ThreadsOwnConnectionsTest, EveryResultIsTheThreadsOwn) {
  create("id int primary key, v varchar(40)");
  const std::vector<std::string> failures = runThreads([this](int t) {
    SQLHDBC own = SQL_NULL_HDBC;
    if (!connect(&own)) {
      const std::string why = "connect: " + diagnostics(SQL_HANDLE_DBC, own);
      disconnect(own);
      return why;
    }
    std::string why;
    {
      KeyedRows rows(own, table);
      why = insertAndSelect(rows, t, 200);
    }
    disconnect(own);
    return why;
  });
  EXPECT_EQ(failures, std::vector<std::string>(kThreads));
}

// Eight threads on one connection, each with its own statements.
using ThreadsSharedConnectionTest = DerbyLoadTest;
TEST_F(ThreadsSharedConnectionTest, EveryResultIsTheThreadsOwn) {
  create("id int primary key, v varchar(40)");
  const std::vector<std::string> failures = runThreads([this](int t) {
    KeyedRows rows(dbc, table);
    return insertAndSelect(rows, t, 100);
  });
  EXPECT_EQ(failures, std::vector<std::string>(kThreads));
}

}  // namespace
