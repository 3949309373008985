// Threads sharing one connection, each with statements of its own that it
// allocates, executes and frees: a thread may be refused while another's
// statement holds results (the connection serves one reply at a time), but
// nothing crashes and every result a thread reads is its own.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tdsconnect.h"
#include "tdsexec.h"
#include "tdsgetdata.h"
#include "tdslogin.h"
#include "tdsattr.h"
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;

namespace {

std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class ThreadsSharedConnectionTest : public SqlModeTest {};

// What one thread's execution came to.
enum Outcome { Right, Refused, Wrong };

// A statement of its own: allocated, one query whose answer names the
// thread and the round, the row read, freed.
Outcome round(SQLHDBC dbc, int thread, int n, std::string* why) {
  SQLHSTMT h = nullptr;
  if (tdsw::SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h) != SQL_SUCCESS) {
    *why = "allocation failed";
    return Wrong;
  }
  const long expected = thread * 100000L + n;
  const std::u16string text = wide("select " + std::to_string(expected) + ", 'r" + std::to_string(expected) + "'");
  Outcome outcome = Right;
  if (!SQL_SUCCEEDED(SQLExecDirectWide(h, reinterpret_cast<const uint16_t*>(text.c_str()), SQL_NTS))) {
    std::string state;
    firstNative(SQL_HANDLE_STMT, h, why, &state);
    // Another statement's results hold the connection: refused by design.
    outcome = why->find("busy") != std::string::npos ? Refused : Wrong;
  } else {
    SQLINTEGER value = 0;
    char tag[32] = {};
    SQLLEN ind = 0, tagInd = 0;
    if (tdsw::SQLFetch(h) != SQL_SUCCESS || tdsw::SQLGetData(h, 1, SQL_C_SLONG, &value, sizeof value, &ind) != SQL_SUCCESS ||
        tdsw::SQLGetData(h, 2, SQL_C_CHAR, tag, sizeof tag, &tagInd) != SQL_SUCCESS) {
      firstNative(SQL_HANDLE_STMT, h, why);
      outcome = Wrong;
    } else if (value != expected || tag != "r" + std::to_string(expected)) {
      *why = "read " + std::to_string(value) + " " + tag + " for " + std::to_string(expected);
      outcome = Wrong;
    } else if (tdsw::SQLFetch(h) != SQL_NO_DATA) {
      *why = "more than one row";
      outcome = Wrong;
    }
  }
  if (tdsw::SQLFreeHandle(SQL_HANDLE_STMT, h) != SQL_SUCCESS && outcome == Right) {
    *why = "free failed";
    outcome = Wrong;
  }
  return outcome;
}

TEST_F(ThreadsSharedConnectionTest, EightThreadsWithStatementsOfTheirOwnOnOneConnection) {
  const int threads = 8, rounds = 60;
  std::atomic<int> right{0}, refused{0}, wrong{0};
  std::vector<std::string> firstWrong(threads);
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      for (int n = 0; n < rounds; ++n) {
        std::string why;
        // A refusal is tried again a few times, so that most rounds run.
        Outcome o = Refused;
        for (int attempt = 0; attempt < 20 && o == Refused; ++attempt) {
          if (attempt) std::this_thread::yield();
          o = round(dbc, t + 1, n, &why);
        }
        switch (o) {
          case Right: ++right; break;
          case Refused: ++refused; break;
          case Wrong:
            if (wrong++ == 0 || firstWrong[t].empty()) firstWrong[t] = why;
            break;
        }
      }
    });
  for (std::thread& t : running) t.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(firstWrong[t], "") << "thread " << t + 1;
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(right + refused, threads * rounds);
  EXPECT_GT(right.load(), 0);
  RecordProperty("refused", refused.load());
  RecordProperty("right", right.load());
  // The connection is free again and serves a statement.
  EXPECT_EQ(conn->busyOwner, nullptr);
  std::string why;
  EXPECT_EQ(round(dbc, 9, 0, &why), Right) << why;
}

// A transaction end walks the connection's statements while other threads
// free theirs, and the environment's connections while another thread frees
// connections: each walked handle stays alive until the walk is done.
TEST_F(ThreadsSharedConnectionTest, TransactionEndsWhileOtherThreadsFreeTheirHandles) {
  ASSERT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, commits{0}, envCommits{0}, wrong{0};
  std::string firstWrong;
  std::vector<std::thread> running;
  for (int t = 0; t < 2; ++t)
    running.emplace_back([&, t] {
      for (int n = 0; !stop.load(); ++n) {
        std::string why;
        // A commit closes the cursors of the connection: a fetch after it
        // may fail; reading another thread's answer never happens.
        if (round(dbc, t + 1, n, &why) == Wrong && why.rfind("read ", 0) == 0 && wrong++ == 0) firstWrong = why;
        ++rounds;
      }
    });
  running.emplace_back([&] {
    while (!stop.load()) {
      SQLRETURN rc = tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT);
      if (SQL_SUCCEEDED(rc)) ++commits;
    }
  });
  // Connections allocated and freed beside commits of the environment.
  running.emplace_back([&] {
    while (!stop.load()) {
      SQLHDBC other = nullptr;
      if (tdsw::SQLAllocHandle(SQL_HANDLE_DBC, env, &other) == SQL_SUCCESS)
        tdsw::SQLFreeHandle(SQL_HANDLE_DBC, other);
    }
  });
  running.emplace_back([&] {
    while (!stop.load()) {
      if (SQL_SUCCEEDED(tdsw::SQLEndTran(SQL_HANDLE_ENV, env, SQL_ROLLBACK))) ++envCommits;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  stop = true;
  for (std::thread& t : running) t.join();
  EXPECT_EQ(wrong.load(), 0) << firstWrong;
  EXPECT_GT(rounds.load(), 0);
  EXPECT_GT(commits.load(), 0);
  EXPECT_GT(envCommits.load(), 0);
  RecordProperty("rounds", rounds.load());
  RecordProperty("commits", commits.load());
  EXPECT_TRUE(SQL_SUCCEEDED(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)));
  EXPECT_EQ(conn->busyOwner, nullptr);
  std::string why;
  EXPECT_EQ(round(dbc, 9, 0, &why), Right) << why;
}

}  // namespace
