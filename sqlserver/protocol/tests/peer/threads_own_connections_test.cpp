// Threads on connections of their own against one SQL-mode peer: each
// fills and reads its own table, and every result is the one it asked for.
#include <thread>

#include "tdsconnect.h"
#include "tdsdesc.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;

namespace {

// Widens one char at a time with no code page, which is right for the ASCII text these tests
// build.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Gives "state native text" of the handle's first record. It has to run before the handle is used
// again or freed, since each ODBC call replaces the records of the last.
std::string diag(SQLSMALLINT type, SQLHANDLE h) {
  std::string text, state;
  SQLINTEGER native = firstNative(type, h, &text, &state);
  return state + " " + std::to_string(native) + " " + text;
}

// The peer is started by the test; the fixture's connection is not used.
class ThreadsOwnConnectionsTest : public NetTest {};

// One thread's work on its connection; the first result that differs, or
// empty.
std::string work(SQLHDBC dbc, int port, int thread, int executions) {
  std::u16string in = w("Address=127.0.0.1," + std::to_string(port) + ";UID=bob;PWD=pw");
  SQLWCHAR out[1024] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLDriverConnectWide(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(&in[0]), SQL_NTS, out, 1024,
                                          &length, SQL_DRIVER_NOPROMPT)))
    return "connect: " + diag(SQL_HANDLE_DBC, dbc);
  SQLHSTMT stmt = nullptr;
  if (tdsw::SQLAllocStmt(dbc, &stmt) != SQL_SUCCESS) return "statement: " + diag(SQL_HANDLE_DBC, dbc);
  // A table name of its own keeps one thread's create and inserts apart from those of the other
  // threads.
  const std::string table = "t" + std::to_string(thread);
  auto exec = [&](const std::string& text) {
    std::u16string t = w(text);
    return SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  };
  auto name = [&](int id) { return "n" + std::to_string(thread) + "-" + std::to_string(id); };
  // Both values carry the thread and the row, so a row of another thread cannot pass for this one:
  // thread 2, row 5 gives "n2-5" and "3005.15". The fraction stays within 10 to 99, so it fills
  // the two decimals of the column and the text compares exactly.
  auto amount = [&](int id) { return std::to_string((thread + 1) * 1000 + id) + "." + std::to_string(10 + id % 90); };
  std::string failure;
  if (!SQL_SUCCEEDED(exec("create table " + table + " (id int primary key, name varchar(20), amount decimal(10,2))")))
    failure = "create: " + diag(SQL_HANDLE_STMT, stmt);
  tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
  // Inserts with parameters and queries of the row just inserted, in turn.
  SQLINTEGER id = 0;
  char nameIn[24] = {}, amountIn[24] = {};
  // The bindings keep addresses, not values, so the buffers and this indicator are declared
  // outside the loop and outlive each execution.
  SQLLEN nts = SQL_NTS;
  for (int k = 0; k < executions && failure.empty(); ++k) {
    // Even and odd turns share a row: k = 6 inserts row 3 and k = 7 reads it back, so 200
    // executions cover rows 0 to 99.
    const int row = k / 2;
    if (k % 2 == 0) {
      id = row;
      snprintf(nameIn, sizeof nameIn, "%s", name(row).c_str());
      snprintf(amountIn, sizeof amountIn, "%s", amount(row).c_str());
      tdsw::SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
      tdsw::SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, nameIn, sizeof nameIn, &nts);
      tdsw::SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, amountIn, sizeof amountIn,
                             &nts);
      // Starts at -1 so that a count never filled in differs from 1 and shows in the message.
      SQLLEN count = -1;
      if (!SQL_SUCCEEDED(exec("insert into " + table + " values (?, ?, ?)")))
        failure = "insert " + std::to_string(row) + ": " + diag(SQL_HANDLE_STMT, stmt);
      else if (tdsw::SQLRowCount(stmt, &count) != SQL_SUCCESS || count != 1)
        failure = "insert " + std::to_string(row) + " counted " + std::to_string(count);
      // The select that follows has no markers, so the three bindings are removed first.
      tdsw::SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    } else {
      char nameOut[32] = {}, amountOut[32] = {};
      SQLINTEGER idOut = -1;
      SQLLEN ind = 0;
      // For thread 0, row 3 this is "3|n0-3|1003.13".
      const std::string want = std::to_string(row) + "|" + name(row) + "|" + amount(row);
      if (!SQL_SUCCEEDED(exec("select id, name, amount from " + table + " where id = " + std::to_string(row))))
        failure = "select " + std::to_string(row) + ": " + diag(SQL_HANDLE_STMT, stmt);
      else if (tdsw::SQLFetch(stmt) != SQL_SUCCESS)
        failure = "fetch " + std::to_string(row) + ": " + diag(SQL_HANDLE_STMT, stmt);
      else if (!SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 1, SQL_C_SLONG, &idOut, 0, &ind)) ||
               !SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 2, SQL_C_CHAR, nameOut, sizeof nameOut, &ind)) ||
               !SQL_SUCCEEDED(tdsw::SQLGetData(stmt, 3, SQL_C_CHAR, amountOut, sizeof amountOut, &ind)))
        failure = "get data " + std::to_string(row) + ": " + diag(SQL_HANDLE_STMT, stmt);
      else if (std::to_string(idOut) + "|" + nameOut + "|" + amountOut != want)
        failure = "read " + std::to_string(idOut) + "|" + nameOut + "|" + amountOut + ", want " + want;
      else if (tdsw::SQLFetch(stmt) != SQL_NO_DATA)
        failure = "more than one row for " + std::to_string(row);
      // Runs after a failed check too; the open cursor must be closed before the same statement
      // executes the next insert.
      tdsw::SQLFreeStmt(stmt, SQL_CLOSE);
    }
  }
  tdsw::SQLFreeStmt(stmt, SQL_DROP);
  tdsw::SQLDisconnect(dbc);
  return failure;
}

TEST_F(ThreadsOwnConnectionsTest, EachThreadReadsBackWhatItWrote) {
  const int kThreads = 8, kExecutions = 200;
  tdspeer::Options o;
  o.sqlDatabase = ":memory:";
  peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{}, o);
  ASSERT_TRUE(peer->ok());
  // The handles are made and freed here; the threads connect, work and
  // disconnect.
  std::vector<SQLHDBC> dbcs(kThreads);
  for (SQLHDBC& h : dbcs) ASSERT_EQ(tdsw::SQLAllocConnect(env, &h), SQL_SUCCESS);
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  // i is captured by value because the loop goes on changing it; what is captured by reference
  // outlives the threads through the join below.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { failures[static_cast<size_t>(i)] = work(dbcs[static_cast<size_t>(i)], peer->port(), i, kExecutions); });
  // Only after the joins may the results be read and the connection handles freed.
  for (auto& t : threads) t.join();
  for (SQLHDBC h : dbcs) tdsw::SQLFreeConnect(h);
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "thread " << i;
  EXPECT_EQ(peer->connections(), kThreads);
}

}  // namespace
