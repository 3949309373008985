// The end of a transaction against the TDS peer: nothing is sent without
// an open transaction, the commit and rollback texts otherwise, a failed
// commit keeps the transaction open, and an environment's results.
#include "tdsnettest.h"
#include "tdstransact.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

// Runs SQLEndTran, ChangeDatabase and ChangeLanguage against a scripted peer and checks two things
// together: the result the caller sees and the language batches the peer logged. A test calls
// start before anything is sent, with scripted replies where the default answer will not do. The
// log grows through the whole test, so a comparison of batches covers each call made so far. The
// tests for ending a transaction mostly set kConnManualTransaction by hand, which gives an open
// transaction without a statement in the log.
class TransactTest : public NetTest {
 protected:
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) out.push_back(r.text);
    return out;
  }
};

TEST_F(TransactTest, CommitInAutocommitSendsNothing) {
  start();
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_TRUE(batches().empty());
}

TEST_F(TransactTest, RollbackOfAnOpenTransaction) {
  start();
  // The flag alone stands for the open transaction, so the rollback is the one batch expected in
  // the log.
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(batches(), std::vector<std::string>{"IF @@TRANCOUNT > 0 ROLLBACK TRAN"});
  EXPECT_FALSE(conn->connFlags & kConnManualTransaction);
  // The rollback must not leave the connection owned once its answer has been read.
  EXPECT_EQ(conn->busyOwner, nullptr);
}

TEST_F(TransactTest, ManualCommitModeMarksTheTransactionOpen) {
  start();
  conn->attributes[kSlotAutocommit] = SQL_AUTOCOMMIT_OFF;
  EXPECT_EQ(ExecImmediate(conn->connectionStatement, reinterpret_cast<const uint16_t*>(u"insert t values (1)"), -3, 0),
            0);
  // The test does not set the flag here: running a statement with autocommit off does.
  EXPECT_TRUE(conn->connFlags & kConnManualTransaction);
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  // Exactly two batches: opening the transaction sends no text of its own.
  EXPECT_EQ(batches(), (std::vector<std::string>{"insert t values (1)", "IF @@TRANCOUNT > 0 COMMIT TRAN"}));
}

TEST_F(TransactTest, FailedCommitKeepsTheTransactionOpen) {
  // The first commit uses this reply up; the second one gets the peer's default answer and
  // succeeds.
  start({reply("IF @@TRANCOUNT > 0 COMMIT TRAN",
               tdspeer::error(3902, 1, 16, "The COMMIT TRANSACTION request failed.", tdspeer::kTds70) +
                   tdspeer::done(tdspeer::kDoneError))});
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
  // The flag decides whether SQLEndTran sends anything. Cleared here, the second commit would
  // return SQL_SUCCESS without reaching the server.
  EXPECT_TRUE(conn->connFlags & kConnManualTransaction);
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), 3902);
  // The second try goes to the server again.
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(batches().size(), 2u);
  EXPECT_FALSE(conn->connFlags & kConnManualTransaction);
}

TEST_F(TransactTest, FailedCommitOnADeadLinkLetsTheTransactionGo) {
  // Severity 20 ends the connection, where the 16 of the test above fails only the statement. With
  // the link dead no retry can finish the transaction, so the flag is dropped.
  start({reply("IF @@TRANCOUNT > 0 COMMIT TRAN",
               tdspeer::error(21, 1, 20, "Fatal.", tdspeer::kTds70) + tdspeer::done(tdspeer::kDoneError))});
  conn->connFlags |= kConnManualTransaction;
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(conn->attributes[kSlotConnectionDead], 1u);
  EXPECT_FALSE(conn->connFlags & kConnManualTransaction);
}

TEST_F(TransactTest, EnvironmentKeepsTheInformationOfOneConnection) {
  start({reply("IF @@TRANCOUNT > 0 COMMIT TRAN", tdspeer::info(0, 1, 0, "committed", tdspeer::kTds70) +
                                                     tdspeer::done())});
  conn->connFlags |= kConnManualTransaction;
  // A second connection in autocommit: SQL_SUCCESS after the first's
  // SQL_SUCCESS_WITH_INFO.
  SQLHDBC second = nullptr;
  ASSERT_EQ(tdsw::SQLAllocConnect(env, &second), SQL_SUCCESS);
  // The weaker result must win over the later one: taking the last connection's SQL_SUCCESS would
  // hide the message on the first.
  EXPECT_EQ(tdsw::SQLEndTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS_WITH_INFO);
  tdsw::SQLFreeConnect(second);
}

class SetupTest : public TransactTest {
 protected:
  // Widens byte by byte, so it is right for ASCII text only.
  static std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  // The pointer lives as long as the string: u(w("sales")) holds until the end of the call it is
  // passed to and must not be stored.
  static const uint16_t* u(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }
  // Every language batch refused with the error given.
  static tdspeer::Step refusing(int32_t number, const std::string& text) {
    tdspeer::Step refuse =
        reply("", tdspeer::error(number, 1, 16, text, tdspeer::kTds70) + tdspeer::done(tdspeer::kDoneError));
    // The step answers again and again, so the lax and the strict call of one test are both
    // refused.
    refuse.repeat = true;
    return refuse;
  }
};

TEST_F(SetupTest, RefusedDatabaseIsAWarningUnlessStrict) {
  start({refusing(911, "Could not locate entry for database 'db1'.")});
  std::u16string db = w("db1");
  EXPECT_EQ(ChangeDatabase(conn, u(db), 0), 1);
  EXPECT_EQ(messages(conn), "20403");
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), 911);
  // Without this the 911 read after the strict call could be the record left by the lax one.
  FreeErrors(conn);
  EXPECT_EQ(ChangeDatabase(conn, u(db), 1), -1);
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc), 911);
  auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  // The name is in double quotes, which is an identifier only with quoted_identifier on, so the
  // option comes first in the same batch.
  EXPECT_EQ(sent[0], "set quoted_identifier on use \"db1\"");
}

TEST_F(SetupTest, StrictChangeReportsTheServersGeneralErrorAsAFailedChange) {
  // A number without a SQLSTATE of its own: the server's general error,
  // a warning when not strict.
  start({refusing(50000, "No such database here.")});
  std::u16string db = w("db2");
  EXPECT_EQ(ChangeDatabase(conn, u(db), 0), 1);
  EXPECT_EQ(messages(conn), "20403");
  FreeErrors(conn);
  EXPECT_EQ(ChangeDatabase(conn, u(db), 1), -1);
  EXPECT_EQ(messages(conn), "20118");
  std::string text, state;
  // The driver's own error is 20118, yet the first native number is still the server's 50000.
  EXPECT_EQ(firstNative(SQL_HANDLE_DBC, dbc, &text, &state), 50000);
  EXPECT_EQ(state, "08S01");
}

TEST_F(SetupTest, SameDatabaseOrDefaultSendsNothing) {
  start();
  setText(conn->currentDatabase, "Sales");
  // Names compare without regard to case: "sales" is the current "Sales". Both calls are strict,
  // so a refusal would give -1 rather than 0.
  EXPECT_EQ(ChangeDatabase(conn, u(w("sales")), 1), 0);
  EXPECT_EQ(ChangeDatabase(conn, u(w("(Default)")), 1), 0);
  EXPECT_TRUE(batches().empty());
}

TEST_F(SetupTest, LanguageNamesArePlainOrBracketQuoted) {
  struct Case {
    const char* name;
    const char* batch;
  } cases[] = {
      {"Deutsch", "set language Deutsch"},
      {"us_english", "set language us_english"},
      {"x; drop table t", "set language [x; drop table t]"},
      {"a]b", "set language [a]]b]"},
  };
  for (const Case& c : cases) {
    // Room for 128 units with each one a doubled bracket, 256, and 16 more: 13 for "set language
    // ", two for the outer brackets and one for the terminator.
    uint16_t out[2 * 128 + 16];
    // Only text is built here, so no start is needed yet. A closing bracket is doubled inside the
    // quotes: a]b becomes [a]]b].
    BuildSetLanguage(conn, u(w(c.name)), out);
    EXPECT_EQ(narrow(out), c.batch);
  }
  start();
  EXPECT_EQ(ChangeLanguage(conn, u(w("x; drop table t")), 0), 0);
  EXPECT_EQ(batches(), std::vector<std::string>{"set language [x; drop table t]"});
}

}  // namespace
