// SQLCancel from a second thread while the first fetches a long result
// from Derby: the cancel goes its own way (a second connection, which
// Derby refuses) and returns within its bound, and the fetch it ran beside
// delivers every row exactly, or ends as cancelled. Run under the thread
// sanitizer too (scripts/tsan.sh).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "db2statement.h"
#include "db2test.h"
#include "derbyserver.h"
#include "derbyshared.h"
#include "drdaproxy.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdatest::DerbyEnvironment;
using Clock = std::chrono::steady_clock;

// SQLCancels that went to the server while the fetch ran.
std::atomic<int> serverCancels{0};

class DerbyCancelTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    // The cancel's own connection is bounded by the login time-out.
    ASSERT_EQ(conn->SQLSetConnectAttr(SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
    ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + std::to_string(proxy.port()) + ";DB=" +
                            DerbyEnvironment::kDatabase + ";UID=" + DerbyEnvironment::kUser +
                            ";PWD=" + DerbyEnvironment::kPassword),
              SQL_SUCCESS)
        << errorNumbers();
    BaseStatement* b = nullptr;
    ASSERT_EQ(conn->standardEntrance(BASE_FN_ALLOC_STMT), 0);
    ASSERT_EQ(conn->allocStatement(&b), 0);
    ASSERT_EQ(b->initialize(), 0) << errorNumbers();
    conn->standardExit(SQL_SUCCESS);
    st = static_cast<DB2Statement*>(b);
    table = drdatest::ownTableName("CN");
  }
  void TearDown() override {
    if (st) {
      st->SQLFreeStmt(SQL_CLOSE);
      if (created) execDirect("drop table " + table);
      if (!st->standardEntrance(SQL_API_SQLFREEHANDLE)) st->resetToAllocated(1, 0);
      st->standardExit(SQL_SUCCESS);
      delete st;
    }
    st = nullptr;
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    proxy.stop();
    DB2Test::TearDown();
  }
  SQLRETURN execDirect(const std::string& text) {
    std::u16string t = u16(text.c_str());
    return st->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  std::string stateOf() {
    if (!st->errorList.getCount()) return "";
    unsigned short s[6] = {};
    st->errorList.errorAt(0)->effectiveState(s);
    return std::string(s, s + 5);
  }

  drdatest::DrdaProxy proxy;
  DB2Statement* st = nullptr;
  std::string table;
  bool created = false;
};

TEST_F(DerbyCancelTest, CancelFromAnotherThreadDuringALongFetch) {
  // 100 numbers; their cube, cut to 200,000 rows, is the result.
  ASSERT_EQ(execDirect("create table " + table + " (n integer)"), SQL_SUCCESS) << errorNumbers();
  created = true;
  std::string values;
  for (int i = 0; i < 100; i++) values += (i ? ",(" : "(") + std::to_string(i) + ")";
  ASSERT_EQ(execDirect("insert into " + table + " values " + values), SQL_SUCCESS) << errorNumbers();
  const std::string query = "select a.n * 2000 + b.n * 20 + c.n from " + table + " a, " + table + " b, " + table +
                            " c where c.n < 20";
  ASSERT_EQ(execDirect(query), SQL_SUCCESS) << errorNumbers();

  std::atomic<long> fetched{0};
  std::atomic<bool> done{false};
  int64_t sum = 0;
  SQLRETURN last = SQL_SUCCESS;
  std::string endState;
  serverCancels = 0;
  st->cancelProbe = [](DB2Statement*, const std::string&, const std::string&) { serverCancels++; };
  std::thread fetcher([&] {
    for (;;) {
      last = st->SQLFetch();
      if (last != SQL_SUCCESS) break;
      int32_t v = 0;
      SQLLEN length = 0;
      if (st->SQLGetData(1, SQL_C_SLONG, &v, sizeof v, &length) != SQL_SUCCESS) {
        last = SQL_ERROR;
        break;
      }
      sum += v;
      fetched.fetch_add(1, std::memory_order_relaxed);
    }
    if (last == SQL_ERROR) endState = stateOf();
    done = true;
  });
  // The cancels come while rows are coming: each returns by its bound.
  for (int i = 0; i < 1000 && fetched.load() < 1000 && !done; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int cancels = 0;
  for (; cancels < 50 && serverCancels < 3 && !done; cancels++) {
    const auto start = Clock::now();
    EXPECT_EQ(st->SQLCancel(), SQL_SUCCESS);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2 * 2 + 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fetcher.join();
  EXPECT_GT(serverCancels.load(), 0) << "no cancel met the fetch on the server";
  if (last == SQL_NO_DATA) {
    // Derby does not take the interrupt: the rows go on to the end.
    EXPECT_EQ(fetched.load(), 200000);
    // The values 0 .. 199,999 once each.
    EXPECT_EQ(sum, int64_t{199999} * 200000 / 2);
  } else {
    EXPECT_EQ(last, SQL_ERROR);
    EXPECT_EQ(endState, "HY008") << errorNumbers();
  }
}

}  // namespace
