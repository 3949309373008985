// Oracle errors as ODBC diagnostics through the joined catalogue: one table
// of server numbers and the SQLSTATE, kind and text each becomes, then the
// order of pending records and the status policy.
#include <string>

#include "or8test.h"

namespace {

struct MapCase {
  // Signed, because codes below zero occur too, such as the -4 in the table.
  int16_t code;
  const char* serverText;
  int nativeOnly;
  const char* state;  // null: nothing posted
  bool warning;
  const char* textPart;  // what the diagnostic's text holds
};

// The TEST_F cases below share this fixture but run without a parameter, so they must not call
// GetParam().
class MappingTest : public Or8Test, public ::testing::WithParamInterface<MapCase> {
 protected:
  void SetUp() override {
    Or8Test::SetUp();
    // Each test gets a handler of its own, so records left pending by one test cannot reach the
    // next.
    conn->errorHandler = new TTCErrorHandler(nullptr, 106, conn);
  }
  // Only queues a record; nothing is posted until oracleError or processStdErrors runs. The ASSERT
  // inside leaves just this helper on failure, and the calling test goes on.
  void add(int16_t code, const char* text, int nativeOnly = 0) {
    TTCError* e = conn->errorHandler->addTTCError(code, 0);
    std::u16string t = u16(text);
    ASSERT_EQ(e->setMessageText(W(t)), 0);
    e->setNativeOnly(nativeOnly);
  }
};

TEST_P(MappingTest, PostsTheMappedDiagnostic) {
  const MapCase& m = GetParam();
  add(m.code, m.serverText, m.nativeOnly);
  // The code is returned even where the table expects no diagnostic, as for 1406 and 3123, so a
  // caller cannot take an empty diagnostic list for success.
  EXPECT_EQ(conn->oracleError(), m.code);
  // The pending record is used up whether or not it was posted.
  EXPECT_EQ(conn->errorHandler->getLastErrorRecord(), nullptr);
  if (!m.state) {
    EXPECT_EQ(errors().getCount(), 0u);
    // The checks below would read a record that does not exist and compare with a null state.
    return;
  }
  // ASSERT and not EXPECT, because the lines after it read record 0.
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(state(0), m.state);
  EXPECT_EQ(errors().errorAt(0)->isWarning(), m.warning);
  EXPECT_EQ(errors().errorAt(0)->nativeError, m.code);
  // Only a part is compared, so the diagnostic may carry more text around it.
  EXPECT_NE(text(0).find(m.textPart), std::string::npos) << text(0);
}

// A code without a mapping of its own falls back to HY000 and keeps the server's text, as 12345
// shows. Three codes become warnings: 1927, 28002 and 24344.
INSTANTIATE_TEST_SUITE_P(
    Table, MappingTest,
    ::testing::Values(
        MapCase{1017, "ORA-01017: invalid username/password; logon denied", 0, "28000", false, "ORA-01017"},
        MapCase{942, "ORA-00942: table or view does not exist", 0, "42S02", false, "ORA-00942"},
        MapCase{1, "ORA-00001: unique constraint violated", 0, "23000", false, "ORA-00001"},
        MapCase{1927, "ORA-01927: cannot REVOKE privileges you did not grant", 0, "01006", true, "ORA-01927"},
        MapCase{28002, "ORA-28002: the password will expire within 7 days", 0, "01000", true, "ORA-28002"},
        MapCase{24344, "ORA-24344: success with compilation error", 0, "01000", true,
                "compilation errors: the server created the object"},
        MapCase{913, "ORA-00913: too many values", 0, "21S01", false, "ORA-00913"},
        MapCase{1476, "ORA-01476: divisor is equal to zero", 0, "22012", false, "ORA-01476"},
        MapCase{955, "ORA-00955: name is already used", 0, "42S01", false, "ORA-00955"},
        MapCase{1408, "ORA-01408: such column list already indexed", 0, "42S11", false, "ORA-01408"},
        MapCase{1418, "ORA-01418: specified index does not exist", 0, "42S12", false, "ORA-01418"},
        MapCase{1430, "ORA-01430: column being added already exists", 0, "42S21", false, "ORA-01430"},
        MapCase{904, "ORA-00904: invalid identifier", 0, "42S22", false, "ORA-00904"},
        MapCase{3113, "ORA-03113: end-of-file on communication channel", 0, "08S01", false, "ORA-03113"},
        MapCase{1013, "ORA-01013: user requested cancel", 0, "HY008", false, "ORA-01013"},
        MapCase{12345, "ORA-12345: something else", 0, "HY000", false, "ORA-12345"},
        MapCase{-4, "connection lost", 1, "08S01", false, "connection lost"},
        MapCase{1406, "ORA-01406: fetched column value was truncated", 0, nullptr, false, nullptr},
        MapCase{3123, "ORA-03123: operation would block", 0, nullptr, false, nullptr}),
    [](const ::testing::TestParamInfo<MapCase>& i) {
      // GoogleTest allows only letters, digits and underscores in these names, so the minus sign
      // is dropped: -4 becomes NativeOnly4.
      return (i.param.nativeOnly ? "NativeOnly" : "Ora") + std::to_string(i.param.code < 0 ? -i.param.code : i.param.code);
    });

// The text of 24344 replaces the server's, whatever the server said.
TEST_F(MappingTest, TriggerWarningDropsTheServerText) {
  add(24344, "ORA-24344: server wording");
  conn->oracleError();
  ASSERT_EQ(errors().getCount(), 1u);
  EXPECT_EQ(text(0).find("server wording"), std::string::npos) << text(0);
}

TEST_F(MappingTest, PendingRecordsArePostedNewestFirst) {
  add(942, "ORA-00942: table or view does not exist");
  add(1, "ORA-00001: unique constraint violated");
  // The return value and the first diagnostic differ: 942, added first, is returned, while the
  // newest record, 1, is posted at index 0.
  EXPECT_EQ(conn->oracleError(), 942);
  ASSERT_EQ(errors().getCount(), 2u);
  EXPECT_EQ(errors().errorAt(0)->nativeError, 1);
  EXPECT_EQ(errors().errorAt(1)->nativeError, 942);
  EXPECT_EQ(conn->oracleError(), 0);  // nothing left
}

// The three steps share the one pending record, so their order matters: the quiet codes and the
// retry must leave it for the last step to post.
TEST_F(MappingTest, StatusPolicy) {
  conn->asyncSleeptime = 25;
  add(942, "ORA-00942: table or view does not exist");
  // These statuses come back as they are, without posting, sleeping or touching the pending
  // record.
  for (int16_t quiet : {0, 99, 100, -2, -24200}) {
    EXPECT_EQ(conn->processStdErrors(quiet), quiet);
  }
  EXPECT_NE(conn->errorHandler->getLastErrorRecord(), nullptr);
  EXPECT_EQ(errors().getCount(), 0u);
  EXPECT_TRUE(sleeps().empty());

  // The retry sleeps once for asyncSleeptime, here 25, and comes back as OR8_RETRY with the 942
  // still unposted.
  EXPECT_EQ(conn->processStdErrors(OR8_RETRY), OR8_RETRY);
  EXPECT_EQ(sleeps(), (std::vector<uint16_t>{25}));
  EXPECT_EQ(errors().getCount(), 0u);

  // A plain failure is replaced by the code of the pending record, so -1 goes in and 942 comes
  // out.
  EXPECT_EQ(conn->processStdErrors(-1), 942);
  EXPECT_EQ(state(0), "42S02");
}

// The server's "operation would block" is the retry as well: it sleeps and
// posts nothing.
TEST_F(MappingTest, WouldBlockAsksForTheCallAgain) {
  add(3123, "ORA-03123: operation would block");
  // The pending record decides here, not the status: the same -1 that gave 942 above turns into a
  // retry.
  EXPECT_EQ(conn->processStdErrors(-1), OR8_RETRY);
  EXPECT_EQ(sleeps().size(), 1u);
  EXPECT_EQ(errors().getCount(), 0u);
}

// A failure whose records say nothing still fails.
TEST_F(MappingTest, FailureWithoutRecordsIsNoSuccess) {
  // With nothing pending to explain the failure, a diagnostic of the driver's own is posted,
  // 10705.
  EXPECT_EQ(conn->processStdErrors(-1), TTC_FAILED);
  EXPECT_EQ(errorNumbers(), "10705");
  errors().clear();
  add(1406, "ORA-01406: fetched column value was truncated");
  // 1406 posts nothing, but its code is returned in place of -5, so the result is still not 0.
  EXPECT_EQ(conn->processStdErrors(-5), 1406);
  EXPECT_EQ(errors().getCount(), 0u);
}

TEST_F(MappingTest, StatementsNeedASession) {
  TTCStmt* stmt = nullptr;
  EXPECT_EQ(conn->openStmt(&stmt), 1);
  EXPECT_EQ(stmt, nullptr);
  // Closing a null statement succeeds and posts nothing, so the two 11605 at the end come from
  // openStmt and endTransaction.
  EXPECT_EQ(conn->closeStmt(&stmt), 0);
  EXPECT_EQ(conn->endTransaction(0), 1);
  EXPECT_EQ(errorNumbers(), "11605,11605");
}

TEST_F(Or8Test, ConnectionOptions) {
  uint32_t dead = 0;
  // The variable starts at 0, so the 1 below proves that the option was written.
  ASSERT_EQ(conn->getConnectOption(OR8_OPT_CONNECTION_DEAD, &dead, 0, nullptr), 0);
  EXPECT_EQ(dead, 1u);
  struct Case {
    int32_t minutes;
    int8_t hours, rest;
  };
  // Hours and rest both carry the sign, as division toward zero gives: -210 is -3 hours and -30
  // minutes. Rounding down would give -4 and 30.
  for (Case c : {Case{330, 5, 30}, Case{-210, -3, -30}, Case{-480, -8, 0}, Case{45, 0, 45}}) {
    // A negative offset travels in an unsigned SQLULEN, so the driver has to read it back as a
    // signed number.
    ASSERT_EQ(conn->setConnectOption(OR8_OPT_DB_TZ_MINUTES, static_cast<SQLULEN>(static_cast<int64_t>(c.minutes)), 0),
              0);
    EXPECT_EQ(conn->connData->dbTzHours, c.hours);
    EXPECT_EQ(conn->connData->dbTzMinutes, c.rest);
    int32_t back = 0;
    // Reading joins the two parts again: -3 * 60 - 30 is -210.
    ASSERT_EQ(conn->getConnectOption(OR8_OPT_DB_TZ_MINUTES, &back, 0, nullptr), 0);
    EXPECT_EQ(back, c.minutes);
  }
}

TEST_F(Or8Test, ConstructorSettings) {
  // The single quote, the double quote and then a zero that ends the list.
  EXPECT_EQ(conn->quoteChars[0], 0x27);
  EXPECT_EQ(conn->quoteChars[1], 0x22);
  EXPECT_EQ(conn->quoteChars[2], 0);
  EXPECT_TRUE(conn->hasCap(capUnicodeCompile));
  EXPECT_TRUE(conn->hasCap(capEncryptUpTo5));
  EXPECT_FALSE(conn->hasCap(capEncryptMethod2));
  EXPECT_TRUE(conn->hasCap(capTextForm));
  EXPECT_EQ(conn->autoCommitOption, 32);
  EXPECT_TRUE(conn->numberAsFloat);
}

}  // namespace
