// Executing statements: parameter arrays row by row and whole, the
// autocommit wrapping of arrays, row counts, the parameter checks, states
// after execution, SQLMoreResults, the asynchronous resume and the output
// checks. Parameters are bound by filling the APD and IPD records.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "basesql.h"
#include "stmtfixture.h"

namespace {

// Tests assign the connection's workaround words whole instead of adding a bit, so a case that
// lists 0 also switches off whatever the connection had been given.
const uint32_t kRePrepare = 0x1;             // WORKAROUNDS
const uint32_t kUnknownRowCountIsOne = 0x8;  // WORKAROUNDS
const uint32_t kNoRebindCheck = 0x20000000;  // WORKAROUNDS
const uint32_t kCloseOpenCursor = 0x10000;   // WORKAROUNDS2

// Cases are named by their name.
struct ByName {
  // gtest builds the test's full name from this string, so names must be unique within one
  // instantiation and hold just letters, digits and underscores.
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& i) const {
    return i.param.name;
  }
};

// The common ground of the suites here: plain tests use it directly, parameterized ones derive
// from it and add their case type. A test gets its statement from statement(), shapes the driver's
// behaviour through script(), binds, executes, and then reads what the driver recorded. The
// fixture owns the statements, so a test must not delete one.
class ExecuteTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    // A searched change that touched no row would read SQL_NO_DATA.
    testDriverControl.statement.rowCount = 1;
  }
  // Tests may stop with a cursor open or with data still awaited, so each statement is taken back
  // to allocated before it is deleted. This happens ahead of the base tear-down because a
  // statement still refers to its connection.
  void TearDown() override {
    for (BaseStatement* s : made_) {
      s->resetToAllocated(1, 0);
      delete s;
    }
    made_.clear();
    StmtTest::TearDown();
  }
  // A statement whose executions follow the script, on a connection that
  // compiles through prepareCompileW, can switch autocommit, and answers
  // info 23 with commitBehaviour.
  TestStatement* statement(uint32_t commitBehaviour = SQL_CB_PRESERVE) {
    // The answers are appended before the connection is made, so they are in place whenever it
    // asks for them. Each call adds two more entries to the script's list.
    TestDriverConnect& s = testDriverControl.connect;
    s.info[s.infoCount++] = TestDriverInfo{SQL_CURSOR_COMMIT_BEHAVIOR, BASE_INFO_U16, commitBehaviour, ""};
    s.info[s.infoCount++] = TestDriverInfo{SQL_TXN_CAPABLE, BASE_INFO_U16, SQL_TC_ALL, ""};
    TestConnection* c = newConnection(BASE_THREADSAFE);
    // On failure the caller gets nullptr, which is why each test asserts the pointer before its
    // first use.
    if (!c) return nullptr;
    c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    BaseStatement* st = nullptr;
    EXPECT_EQ(testDriverAllocScripted(c, &st), SQL_SUCCESS);
    if (st) made_.push_back(st);
    return static_cast<TestStatement*>(st);
  }
  // The UTF-16 copy dies when this returns. Whatever needs the text later, such as preparing again
  // or resuming an asynchronous call, has to work from what the statement saved for itself.
  static SQLRETURN prepare(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  static SQLRETURN execDirect(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLExecDirectW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }
  // Parameter i as SQLBindParameter would leave it.
  static void bind(BaseStatement* s, uint16_t i, int16_t cType, int16_t sqlType, void* data, SQLLEN octetLength,
                   SQLLEN* indicator, SQLLEN* length = nullptr, int16_t io = SQL_PARAM_INPUT) {
    // A fatal assertion leaves just this helper, not the calling test, and needs a function that
    // returns void. After a failed bind the test therefore runs on and fails again further down.
    ASSERT_EQ(testDriverBindParameter(s, i, cType, sqlType, data, octetLength, indicator, length, io), 0);
  }
  // The script is one global object holding both the instructions to the driver and its records.
  // Its counters add up over all executions of a test, so an expected count covers the earlier
  // calls as well.
  static TestDriverStatement& script() { return testDriverControl.statement; }
  static std::string message(const ZuError* e) { return narrow(e->getErrorTextW()); }

  // An INSERT over a column-wise array of rows INTEGER/VARCHAR values.
  struct Rows {
    // The columns differ on purpose. The integers carry their byte length 4, while the texts mix
    // SQL_NTS with an explicit length of 2. The statuses start at 99, which is no SQL_PARAM_
    // value, so an entry nobody wrote can be told from one set to SQL_PARAM_UNUSED.
    int32_t ints[3] = {7, 8, 9};
    SQLLEN intInd[3] = {4, 4, 4};
    char texts[3][8] = {"a", "bb", "ccc"};
    SQLLEN textLen[3] = {SQL_NTS, 2, SQL_NTS};
    SQLUSMALLINT statuses[3] = {99, 99, 99};
    SQLULEN processed = 0;
  };
  // The descriptors keep pointers into r, so r must outlive the executions. With column-wise
  // binding the element size is the step from row to row: 4 bytes for the integers and 8 for the
  // texts, which puts the text of row 3 at byte 16.
  void bindRows(BaseStatement* s, Rows& r, SQLULEN rows = 3) {
    s->currentAPD->arraySize = rows;
    s->ipd->arrayStatusPtr = r.statuses;
    s->ipd->rowsProcessedPtr = &r.processed;
    // SQLBindParameter gives both targets the one StrLen_or_IndPtr.
    bind(s, 1, SQL_C_SLONG, SQL_INTEGER, r.ints, 4, r.intInd, r.intInd);
    // There is no indicator here, just a length, so this parameter covers the binding whose two
    // pointers differ.
    bind(s, 2, SQL_C_CHAR, SQL_VARCHAR, r.texts, 8, nullptr, r.textLen);
  }
  // A recorded call with attribute -1 ended a transaction instead of setting a connection
  // attribute. Its value is then the completion type, which the wrapping test compares with
  // SQL_COMMIT.
  static int endTransactions() {
    int n = 0;
    for (int32_t i = 0; i < testDriverControl.txn.callCount; i++)
      if (testDriverControl.txn.calls[i].attribute == -1) n++;
    return n;
  }

 private:
  std::vector<BaseStatement*> made_;
};

// With the default array kind each row is bound and executed by itself, so three rows make three
// executions and a warning on one of them must not spread to its neighbours.
TEST_F(ExecuteTest, ArrayRowByRowStatusesAndBinds) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  bindRows(s, r);
  // The mask counts executions from 0: bit 1 is the second execution, hence row 2. Its status is
  // statuses[1], while the diagnostic record counts rows from 1 and says 2.
  script().warnExecutions = 1u << 1;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS_WITH_INFO) << recordStates(s->errorList);
  EXPECT_EQ(script().executeCount, 3);
  EXPECT_EQ(r.statuses[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(r.statuses[1], SQL_PARAM_SUCCESS_WITH_INFO);
  EXPECT_EQ(r.statuses[2], SQL_PARAM_SUCCESS);
  EXPECT_EQ(r.processed, 3u);
  // The warning carries its row.
  ASSERT_EQ(s->errorList.getCount(), 1u);
  EXPECT_EQ(s->errorList.errorAt(0)->row, 2);
  // Three rows with two parameters each, recorded row after row: row r has its integer at index 2r
  // and its text at 2r + 1, so row 3 is found at 4 and 5.
  ASSERT_EQ(script().bindCount, 6);
  const TestDriverStatement::Bind* b = script().binds;
  for (int row = 0; row < 3; row++) {
    EXPECT_EQ(b[2 * row].param, 1);
    EXPECT_EQ(b[2 * row].chunk, 0);
    int32_t v = 0;
    // The driver records the value as raw bytes, so it is copied out, which avoids any alignment
    // or aliasing trouble.
    memcpy(&v, b[2 * row].bytes, 4);
    EXPECT_EQ(v, r.ints[row]);
    EXPECT_EQ(b[2 * row + 1].param, 2);
    // SQL_NTS reaches the driver resolved.
    EXPECT_EQ(b[2 * row + 1].length, static_cast<int64_t>(strlen(r.texts[row])));
    EXPECT_EQ(b[2 * row + 1].bytes[0], static_cast<uint8_t>(r.texts[row][0]));
  }
  EXPECT_EQ(s->state, STMT_EXECUTED);
  // The total is the sum over the rows: three executions that each report the scripted count of 1
  // give 3.
  EXPECT_EQ(s->executionRowCount, 3 * static_cast<int32_t>(script().rowCount));
}

// Whole arrays: one bind per parameter with no data, one execution; the
// framework leaves the statuses to the driver.
TEST_F(ExecuteTest, ArrayKindTwoBindsWholeArrays) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  bindRows(s, r);
  script().paramArrayKind = 2;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(script().executeCount, 1);
  ASSERT_EQ(script().bindCount, 2);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(script().binds[i].param, i + 1);
    // The row-by-row test sees chunk 0 for a row's own value; a whole-array bind is marked 5 and
    // carries neither data nor a length.
    EXPECT_EQ(script().binds[i].chunk, 5);
    EXPECT_EQ(script().binds[i].hasData, 0);
    EXPECT_EQ(script().binds[i].length, 0);
  }
  // The initial 99 is gone from each entry although no row result was reported. An application
  // therefore reads SQL_PARAM_UNUSED for rows the driver said nothing about, not leftovers of its
  // own.
  for (SQLUSMALLINT st : r.statuses) EXPECT_EQ(st, SQL_PARAM_UNUSED);
  EXPECT_EQ(r.processed, 3u);
}

// The executions field is what has run by the time the call stops for data: 1 when row 1 was
// executed by itself, 0 when the driver would have executed once for the whole array.
struct NeedDataCase {
  const char* name;
  int32_t arrayKind;
  int32_t executions;
};
class ExecuteNeedDataTest : public ExecuteTest, public ::testing::WithParamInterface<NeedDataCase> {};

// A data-at-execution length in row 2 stops there, on either path.
TEST_P(ExecuteNeedDataTest, StopsAtTheRow) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  // This array serves as indicator and as length of parameter 1, so one assignment changes both.
  // Index 1 is row 2; rows 1 and 3 keep ordinary values.
  r.intInd[1] = SQL_DATA_AT_EXEC;
  bindRows(s, r);
  script().paramArrayKind = GetParam().arrayKind;
  EXPECT_EQ(s->SQLExecute(), SQL_NEED_DATA) << recordStates(s->errorList);
  EXPECT_EQ(s->state, STMT_NEED_DATA);
  // The two positions count differently: the awaited parameter from 1, as in SQLBindParameter, and
  // the parameter row from 0, so paramRow 1 is the second row.
  EXPECT_EQ(s->awaitedParameter, 1);
  EXPECT_EQ(s->paramRow, 1u);
  EXPECT_EQ(script().executeCount, GetParam().executions);
  // Whole arrays give way to row values: row 1 went as values.
  ASSERT_EQ(script().bindCount, 2);
  EXPECT_EQ(script().binds[1].chunk, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExecuteNeedDataTest,
                         ::testing::Values(NeedDataCase{"RowByRow", 0, 1}, NeedDataCase{"WholeArrays", 2, 0}),
                         ByName());

// The tweak spoils one detail of an otherwise valid binding, and numbers is the expected text of
// the list's ODBC error numbers. A message of 0 means that the framework's own number is left
// unchecked.
struct CheckCase {
  const char* name;
  int32_t arrayKind;
  void (*tweak)(BaseStatement* s);
  const char* numbers;
  uint16_t message;
};
class ExecuteCheckTest : public ExecuteTest, public ::testing::WithParamInterface<CheckCase> {};

// What no driver sees: refused before the first bind.
TEST_P(ExecuteCheckTest, RefusedValues) {
  const CheckCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  bindRows(s, r);
  script().paramArrayKind = c.arrayKind;
  // It runs after prepare and binding, so the refusal has to come from SQLExecute itself and not
  // from an earlier call.
  c.tweak(s);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), c.numbers);
  // The comparison above does not stop the test, so the count is tested again before the first
  // record is touched.
  if (c.message && s->errorList.getCount()) {
    EXPECT_EQ(s->errorList.errorAt(0)->number, c.message);
  }
  EXPECT_EQ(script().executeCount, 0);
  // The error list must be left with no row number source, even though the call ended before any
  // row was executed.
  EXPECT_EQ(s->errorList.rowNumberSource, nullptr);
}

// This points at the length of the first row, inside the test's own Rows. For parameter 1 the same
// SQLLEN is also the indicator, so a value written here is seen through both pointers.
SQLLEN* firstLength(BaseStatement* s, uint16_t i) { return s->currentAPD->axdRecord(i)->octetLengthPtr; }

// The length -7 is negative without being one of ODBC's special values: SQL_NULL_DATA is -1,
// SQL_DATA_AT_EXEC -2, SQL_NTS -3, SQL_DEFAULT_PARAM -5, and announced lengths start at -100.
// Default and negative lengths run on both array paths, since each path has to refuse them before
// binding.
INSTANTIATE_TEST_SUITE_P(
    Values, ExecuteCheckTest,
    ::testing::Values(
        CheckCase{"DefaultRowByRow", 0, [](BaseStatement* s) { *firstLength(s, 1) = SQL_DEFAULT_PARAM; }, "20", 6074},
        CheckCase{"DefaultArrays", 2, [](BaseStatement* s) { *firstLength(s, 1) = SQL_DEFAULT_PARAM; }, "20", 6074},
        CheckCase{"NegativeLengthRowByRow", 0, [](BaseStatement* s) { *firstLength(s, 2) = -7; }, "82", 6001},
        CheckCase{"NegativeLengthArrays", 2, [](BaseStatement* s) { *firstLength(s, 2) = -7; }, "82", 6001},
        CheckCase{"ArrayBufferLengthRowByRow", 0,
                  [](BaseStatement* s) { s->currentAPD->axdRecord(2)->octetLength = -1; }, "15", 6075},
        CheckCase{"Inconsistent", 0, [](BaseStatement* s) { s->ipd->ipdRecord(2)->type = 0; }, "78", 0},
        CheckCase{"NoValue", 0, [](BaseStatement* s) { s->currentAPD->axdRecord(2)->dataPtr = nullptr; },
                  "15", 6012},
        CheckCase{"FirstOutputOnly", 0,
                  [](BaseStatement* s) { s->ipd->ipdRecord(1)->boundParamType = SQL_PARAM_OUTPUT; }, "95", 0}),
    ByName());

struct LongCase {
  const char* name;
  SQLLEN total;
  uint64_t caps;
  int32_t driverLength;
};
class ExecuteLongTest : public ExecuteTest, public ::testing::WithParamInterface<LongCase> {};

// An announced long value: the driver is told its total, at most the
// connection's long-data buffer (kept in bytes) unless it takes pieces.
TEST_P(ExecuteLongTest, AnnouncedTotalCapped) {
  const LongCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // The capabilities and the buffer size are put on the connection before the prepare, so the
  // whole life of the statement sees them. The caps of the case are added to the length capability
  // and do not replace it.
  s->connection->capabilities |= capDataAtExecLength | c.caps;
  s->connection->defaultLongDataBuffLen = 4096;
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  char token = 1;
  // The macro encodes the total as -total - 100, so 100 becomes -200 and 5000 becomes -5100. The
  // execution has to undo this to get the total back.
  SQLLEN length = SQL_LEN_DATA_AT_EXEC(c.total);
  // For data at execution the data pointer is merely the application's token, so the address of a
  // single char is enough and the buffer length may be 0.
  bind(s, 1, SQL_C_CHAR, SQL_LONGVARCHAR, &token, 0, &length, &length);
  EXPECT_EQ(s->SQLExecute(), SQL_NEED_DATA) << recordStates(s->errorList);
  const BaseIPDRecord* p = s->ipd->ipdRecord(1);
  // The record keeps the announced total unchanged, and the cap shows just in the value meant for
  // the driver. A total of 5000 against a buffer of 4096 gives 5000 here and 4096 below; with
  // capLongDataPieces both are 5000.
  EXPECT_EQ(p->length, c.total);
  EXPECT_EQ(p->driverValue2, c.driverLength);
}

INSTANTIATE_TEST_SUITE_P(Totals, ExecuteLongTest,
                         ::testing::Values(LongCase{"Small", 100, 0, 100}, LongCase{"Capped", 5000, 0, 4096},
                                           LongCase{"Pieces", 5000, capLongDataPieces, 5000}),
                         ByName());

struct WrapCase {
  const char* name;
  uint32_t failExecutions;
  SQLRETURN rc;
  SQLUSMALLINT statuses[3];
  const char* numbers;
};
class ExecuteWrapTest : public ExecuteTest, public ::testing::WithParamInterface<WrapCase> {};

// Where a commit closes every cursor, an array runs in one transaction that
// ends once, also when a row fails: the rows that ran are committed and
// nothing is left open under autocommit.
TEST_P(ExecuteWrapTest, OneCommitAndAutocommitBack) {
  const WrapCase& c = GetParam();
  // SQL_CB_DELETE says that a commit also deletes prepared statements. If autocommit ended a
  // transaction after row 1, rows 2 and 3 would have lost the statement they need, and this is
  // what the wrapping prevents.
  TestStatement* s = statement(SQL_CB_DELETE);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  bindRows(s, r);
  script().failExecutions = c.failExecutions;
  EXPECT_EQ(s->SQLExecute(), c.rc) << recordStates(s->errorList);
  // The commit is the wrapping's own, not one that switching autocommit on
  // had to make (and warn of).
  EXPECT_EQ(odbcNumbers(s->errorList), c.numbers);
  // When row 2 fails, the run stops there: row 1 keeps its success, row 2 is marked as the error,
  // and row 3 stays SQL_PARAM_UNUSED because it was never sent.
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.statuses[i], c.statuses[i]) << i;
  EXPECT_EQ(endTransactions(), 1);
  EXPECT_EQ(testDriverControl.txn.startCount, 1);
  BaseConnection* conn = s->connection;
  EXPECT_EQ(conn->autocommit, SQL_AUTOCOMMIT_ON);
  EXPECT_EQ(conn->connectFlags & BASE_TXN_OPEN, 0);
  // Autocommit went off and on again, nothing else.
  ASSERT_EQ(testDriverControl.txn.callCount, 3);
  // The order matters as much as the count. The commit has to come while autocommit is still off;
  // switching autocommit on first would meet an open transaction.
  EXPECT_EQ(testDriverControl.txn.calls[0].attribute, SQL_ATTR_AUTOCOMMIT);
  EXPECT_EQ(testDriverControl.txn.calls[0].value, static_cast<uint64_t>(SQL_AUTOCOMMIT_OFF));
  EXPECT_EQ(testDriverControl.txn.calls[1].value, static_cast<uint64_t>(SQL_COMMIT));
  EXPECT_EQ(testDriverControl.txn.calls[2].value, static_cast<uint64_t>(SQL_AUTOCOMMIT_ON));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ExecuteWrapTest,
    ::testing::Values(WrapCase{"AllRows", 0, SQL_SUCCESS, {SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS}, ""},
                      WrapCase{"SecondRowFails", 1u << 1, SQL_ERROR,
                               {SQL_PARAM_SUCCESS, SQL_PARAM_ERROR, SQL_PARAM_UNUSED}, "60"}),
    ByName());

// first and second are the driver's counts for the two rows. The expected value is what
// SQLRowCount returns, kept apart from the diagnostics field because the unknown-count workaround
// changes just the former.
struct CountCase {
  const char* name;
  int64_t first;
  int64_t second;
  uint32_t workarounds;
  SQLLEN expected;
  SQLLEN diagnostics;  // SQL_DIAG_ROW_COUNT
};
class ExecuteCountTest : public ExecuteTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(ExecuteCountTest, SumsRowsIntoAFullWidthTarget) {
  const CountCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->workarounds = c.workarounds;
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  bindRows(s, r, 2);
  // From here the driver takes its counts from the list, one per execution, instead of repeating
  // the fixture's rowCount of 1.
  script().rowCountScript = 2;
  script().rowCounts[0] = c.first;
  script().rowCounts[1] = c.second;
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  // The header field is read while the execution is still the last call made on the statement.
  SQLLEN d = 0;
  EXPECT_EQ(s->errorList.SQLGetDiagFieldW(0, SQL_DIAG_ROW_COUNT, &d, sizeof d, nullptr), SQL_SUCCESS);
  EXPECT_EQ(d, c.diagnostics);
  // Every byte of the SQLLEN is written.
  SQLLEN n = static_cast<SQLLEN>(0x5555555555555555LL);
  EXPECT_EQ(s->SQLRowCount(&n), SQL_SUCCESS);
  EXPECT_EQ(n, c.expected);
  // A null target is accepted: the call succeeds and writes nothing.
  EXPECT_EQ(s->SQLRowCount(nullptr), SQL_SUCCESS);
}

// PastInt32 adds 1000 to 2147483000 and passes 2147483647, the 32-bit limit. Three billion cut to
// 32 bits would be -1294967296, which a test for negative, unknown counts could mistake, so it
// also runs under the workaround. An unknown -1 followed by 7 must stay -1 and not become 6.
INSTANTIATE_TEST_SUITE_P(
    Counts, ExecuteCountTest,
    ::testing::Values(CountCase{"Summed", 5, 7, 0, 12, 12},
                      CountCase{"PastInt32", 2147483000, 1000, 0, 2147484000, 2147484000},
                      CountCase{"ThreeBillion", 3000000000LL, 0, 0, 3000000000LL, 3000000000LL},
                      CountCase{"ThreeBillionUnderWorkaround", 3000000000LL, 0, kUnknownRowCountIsOne, 3000000000LL,
                                3000000000LL},
                      CountCase{"TwoOfTwoBillion", 2000000000, 2000000000, 0, 4000000000LL, 4000000000LL},
                      CountCase{"UnknownStays", -1, 7, 0, -1, -1},
                      CountCase{"UnknownAsOne", -1, 7, kUnknownRowCountIsOne, 1, -1}),
    ByName());

// Sets the operation array ignores never reach the driver: they keep
// SQL_PARAM_UNUSED and count neither as processed nor in the row count.
struct IgnoreCase {
  const char* name;
  int32_t arrayKind;
  SQLUSMALLINT operations[3];
  int32_t executions;
  const char* values;  // parameter 1 of every bind, in order
  SQLUSMALLINT statuses[3];
  SQLULEN processed;
  SQLLEN rowCount;
  SQLRETURN rc;
};
class ExecuteIgnoreTest : public ExecuteTest, public ::testing::WithParamInterface<IgnoreCase> {};

TEST_P(ExecuteIgnoreTest, IgnoredSetsAreSkipped) {
  const IgnoreCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?)"), SQL_SUCCESS);
  Rows r;
  bindRows(s, r);
  SQLUSMALLINT operations[3];
  memcpy(operations, c.operations, sizeof operations);
  // The same descriptor field has two roles: in the APD it is the application's operation array,
  // which is read, and in the IPD it is the status array, which is written. The local copy has to
  // stay alive until the execution is over.
  s->currentAPD->arrayStatusPtr = operations;
  script().paramArrayKind = c.arrayKind;
  EXPECT_EQ(s->SQLExecute(), c.rc) << recordStates(s->errorList);
  EXPECT_EQ(script().executeCount, c.executions);
  std::string values;
  for (int32_t i = 0; i < script().bindCount; i++) {
    if (script().binds[i].param != 1) continue;
    int32_t v = 0;
    // A whole-array bind carries no data, so its recorded bytes read as 0. That is where the "0"
    // expected by WholeArraysAllProceed comes from.
    memcpy(&v, script().binds[i].bytes, 4);
    values += std::to_string(v);
  }
  EXPECT_EQ(values, c.values);
  for (int i = 0; i < 3; i++) EXPECT_EQ(r.statuses[i], c.statuses[i]) << i;
  EXPECT_EQ(r.processed, c.processed);
  SQLLEN n = 0;
  EXPECT_EQ(s->SQLRowCount(&n), SQL_SUCCESS);
  EXPECT_EQ(n, c.rowCount);
  // The state is executed even when each set was ignored and the call returned SQL_NO_DATA.
  EXPECT_EQ(s->state, STMT_EXECUTED);
}

const SQLUSMALLINT kGo = SQL_PARAM_PROCEED, kSkip = SQL_PARAM_IGNORE;
const SQLUSMALLINT kOk = SQL_PARAM_SUCCESS, kUnused = SQL_PARAM_UNUSED;
// The row count follows the executions, each reporting 1: two single-row executions give 2, while
// one execution for several rows gives 1. Statuses stay SQL_PARAM_UNUSED where one execution
// covers the array, since no result per row is reported.
INSTANTIATE_TEST_SUITE_P(
    Operations, ExecuteIgnoreTest,
    ::testing::Values(
        IgnoreCase{"RowByRowMiddle", 0, {kGo, kSkip, kGo}, 2, "79", {kOk, kUnused, kOk}, 2, 2, SQL_SUCCESS},
        IgnoreCase{"RowByRowFirst", 0, {kSkip, kGo, kGo}, 2, "89", {kUnused, kOk, kOk}, 2, 2, SQL_SUCCESS},
        // Nothing ran, nothing changed.
        IgnoreCase{"RowByRowAll", 0, {kSkip, kSkip, kSkip}, 0, "", {kUnused, kUnused, kUnused}, 0, 0, SQL_NO_DATA},
        // Whole arrays would hand the driver the ignored set too: the
        // driver takes the other rows one by one and executes once.
        IgnoreCase{"WholeArraysTakeRowsOneByOne", 2, {kGo, kSkip, kGo}, 1, "79", {kUnused, kUnused, kUnused}, 2, 1,
                   SQL_SUCCESS},
        IgnoreCase{"WholeArraysAllProceed", 2, {kGo, kGo, kGo}, 1, "0", {kUnused, kUnused, kUnused}, 3, 1,
                   SQL_SUCCESS},
        // The driver that executes once after the last row's values
        // executes after the last one not ignored.
        IgnoreCase{"OnceAfterTheLastRow", 1, {kGo, kGo, kSkip}, 1, "78", {kUnused, kUnused, kUnused}, 2, 1,
                   SQL_SUCCESS}),
    ByName());

// The diagnostics name what ran: a procedure call is CALL.
struct DynamicCase {
  const char* name;
  const char* text;
  const char* function;
  SQLINTEGER code;
};
class ExecuteDynamicTest : public ExecuteTest, public ::testing::WithParamInterface<DynamicCase> {};

// Each text runs twice on one statement, first through SQLExecDirectW and then through prepare and
// SQLExecute, because both routes have to leave the same function name and code in the diagnostics
// header.
TEST_P(ExecuteDynamicTest, DynamicFunctionOfTheStatement) {
  const DynamicCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  for (int prepared = 0; prepared < 2; prepared++) {
    SCOPED_TRACE(prepared);
    if (prepared) {
      ASSERT_EQ(prepare(s, c.text), SQL_SUCCESS) << recordStates(s->errorList);
      ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
    } else {
      ASSERT_EQ(execDirect(s, c.text), SQL_SUCCESS) << recordStates(s->errorList);
    }
    SQLWCHAR text[32] = {};
    SQLSMALLINT length = 0;
    // The buffer size is given in bytes, as SQLGetDiagFieldW expects, not in characters.
    EXPECT_EQ(s->errorList.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_EQ(narrow(text), c.function);
    SQLINTEGER code = -99;
    EXPECT_EQ(s->errorList.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, sizeof code, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(code, c.code);
    // The second pass must start from an allocated statement, so that nothing of the direct
    // execution is left to satisfy its checks.
    ASSERT_EQ(s->resetToAllocated(0, 0), 0);
  }
}

// UPDATE WHERE is ODBC's name for a searched update, and it applies to this text although it has
// no WHERE clause.
INSTANTIATE_TEST_SUITE_P(Texts, ExecuteDynamicTest,
                         ::testing::Values(DynamicCase{"CallEscape", "{call p(1)}", "CALL", SQL_DIAG_CALL},
                                           DynamicCase{"CallWithoutArguments", "{CALL p}", "CALL", SQL_DIAG_CALL},
                                           DynamicCase{"Insert", "INSERT INTO t VALUES (1)", "INSERT", SQL_DIAG_INSERT},
                                           DynamicCase{"Update", "UPDATE t SET a = 1", "UPDATE WHERE",
                                                       SQL_DIAG_UPDATE_WHERE}),
                         ByName());

// A result set has no row count unless the driver counts it.
TEST_F(ExecuteTest, RowCountOfASelect) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // One result column is what turns this execution into a result set and leaves a cursor open.
  script().executeColumns = 1;
  script().rowCount = 42;
  ASSERT_EQ(execDirect(s, "SELECT a FROM t"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  SQLLEN n = 0;
  EXPECT_EQ(s->SQLRowCount(&n), SQL_SUCCESS);
  EXPECT_EQ(n, -1);
  // The capability is looked up when SQLRowCount is called, not when the statement is executed:
  // adding it now changes the answer from -1 to the driver's 42 without another execution.
  s->connection->capabilities |= capRowCountHook;
  EXPECT_EQ(s->SQLRowCount(&n), SQL_SUCCESS);
  EXPECT_EQ(n, 42);
}

// Between the executions the statement may be prepared again with the same
// text: the reuse compiles nothing, and the parameters are bound afresh.
struct RebindCase {
  const char* name;
  uint32_t workarounds;
  bool preparedAgain;
  SQLRETURN second;
  const char* numbers;
};
class ExecuteRebindTest : public ExecuteTest, public ::testing::WithParamInterface<RebindCase> {};

TEST_P(ExecuteRebindTest, IntegerReboundAsVarchar) {
  const RebindCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->workarounds = c.workarounds;
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  int32_t v = 1;
  SQLLEN ind = 4;
  bind(s, 1, SQL_C_SLONG, SQL_INTEGER, &v, 4, &ind);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  if (c.preparedAgain) {
    ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
    // The count stays at 1 because the same text was recognized. The reuse must still forget the
    // parameter types of the earlier execution, or the new binding would be refused.
    EXPECT_EQ(script().compileCount, 1);
  }
  char text[4] = "1";
  SQLLEN nts = SQL_NTS;
  bind(s, 1, SQL_C_CHAR, SQL_VARCHAR, text, 4, nullptr, &nts);
  EXPECT_EQ(s->SQLExecute(), c.second);
  // A third execution with the type of the second is no rebind.
  if (c.preparedAgain) { EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList); }
  EXPECT_EQ(odbcNumbers(s->errorList), c.numbers);
  if (s->errorList.getCount()) {
    EXPECT_EQ(s->errorList.errorAt(0)->number, 6000);
    EXPECT_NE(message(s->errorList.errorAt(0)).find("Parameter 1 "), std::string::npos)
        << message(s->errorList.errorAt(0));
  }
}

INSTANTIATE_TEST_SUITE_P(Workarounds, ExecuteRebindTest,
                         ::testing::Values(RebindCase{"Checked", 0, false, SQL_ERROR, "60"},
                                           RebindCase{"NotChecked", kNoRebindCheck, false, SQL_SUCCESS, ""},
                                           RebindCase{"PreparedAgain", 0, true, SQL_SUCCESS, ""}),
                         ByName());

// The two refusals come in order on one statement: first without any prepared text, then prepared
// but with its marker unbound. Neither reaches the driver, and the second message ends with the
// number of the parameter concerned.
TEST_F(ExecuteTest, UnboundAndUnpreparedRefused) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "67");
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?)"), SQL_SUCCESS);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  ASSERT_EQ(odbcNumbers(s->errorList), "15");
  EXPECT_EQ(s->errorList.errorAt(0)->number, 6012);
  const std::string text = message(s->errorList.errorAt(0));
  EXPECT_EQ(text.substr(text.size() - 2), "1.") << text;
  EXPECT_EQ(script().executeCount, 0);
}

// What bindParam posts gets the parameter's number once, also a record
// that the value conversion numbered already.
TEST_F(ExecuteTest, BindDiagnosticsNumberedOnce) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (?, ?, ?)"), SQL_SUCCESS);
  int32_t v[3] = {1, 2, 3};
  SQLLEN ind[3] = {4, 4, 4};
  for (uint16_t i = 1; i <= 3; i++) bind(s, i, SQL_C_SLONG, SQL_INTEGER, &v[i - 1], 4, &ind[i - 1]);
  // The driver warns while binding parameter 3, and two records are expected. Both must name the
  // parameter, whichever code posted them.
  script().bindWarnParam = 3;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(s->errorList.getCount(), 2u);
  for (ZUSIZE_T i = 0; i < 2; i++) {
    const std::string text = message(s->errorList.errorAt(i));
    const size_t at = text.find(" Parameter: 3");
    EXPECT_NE(at, std::string::npos) << text;
    // Searching from at + 1 steps over the match just found, and leaving out the digit catches a
    // second suffix whatever number it has.
    EXPECT_EQ(text.find(" Parameter:", at + 1), std::string::npos) << text;
  }
}

// One statement goes through both lives. As a prepared one it falls back to prepared when its
// results run out; executed directly afterwards, it loses the prepared text and ends allocated.
TEST_F(ExecuteTest, StatesAfterExecution) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_EXECUTED);
  // No more results: back to prepared.
  EXPECT_EQ(s->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(s->state, STMT_PREPARED);
  // Asked again in the prepared state, the framework answers SQL_NO_DATA by itself: the driver's
  // call count stays at 1.
  EXPECT_EQ(s->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(script().moreResultsCalls, 1);

  script().executeColumns = 1;
  ASSERT_EQ(execDirect(s, "SELECT a FROM t"), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->prepareKind, PREP_EXEC_DIRECT);
  ASSERT_NE(s->cursorName, nullptr);
  // The application set no cursor name, so this one was generated. ODBC reserves the prefix
  // SQL_CUR for such names.
  EXPECT_EQ(narrow(s->cursorName).substr(0, 7), "SQL_CUR");
  // Another result, then none: an executed-direct statement ends allocated.
  script().moreResultsCount = 1;
  script().executeColumns = 0;
  EXPECT_EQ(s->SQLMoreResults(), SQL_SUCCESS);
  // Moving to the further result keeps the cursor state, even though the script's executeColumns
  // is 0 by then.
  EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
  EXPECT_EQ(s->SQLMoreResults(), SQL_NO_DATA);
  EXPECT_EQ(s->state, STMT_ALLOCATED);
}

// Both ways of executing are refused over an open cursor, and the refused direct execution must
// not spoil the prepared statement, as the last SQLExecute still needs it. Only two executions
// reach the driver: the first one and the one under the workaround.
TEST_F(ExecuteTest, OpenCursorRefusedUnlessClosedByWorkaround) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  script().executeColumns = 1;
  ASSERT_EQ(prepare(s, "SELECT a FROM t"), SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "44");
  EXPECT_EQ(execDirect(s, "SELECT b FROM t"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "44");
  s->connection->workarounds2 = kCloseOpenCursor;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS);
  EXPECT_EQ(script().executeCount, 2);
}

struct ConcurrencyCase {
  const char* name;
  const char* text;
  int32_t updatable;
  uint32_t concurrency;
  SQLRETURN rc;
};
class ExecuteConcurrencyTest : public ExecuteTest, public ::testing::WithParamInterface<ConcurrencyCase> {};

TEST_P(ExecuteConcurrencyTest, ReadOnlyWhereNothingCanChange) {
  const ConcurrencyCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  // The application asks for locking. Where that cannot be had, the option itself is changed to
  // read-only and the call warns, so the application can read back what it really got.
  s->options.concurrency = SQL_CONCUR_LOCK;
  script().executeColumns = 1;
  script().columnsUpdatable = c.updatable;
  EXPECT_EQ(execDirect(s, c.text), c.rc);
  EXPECT_EQ(s->options.concurrency, c.concurrency);
  EXPECT_EQ(odbcNumbers(s->errorList), c.rc == SQL_SUCCESS ? "" : "9");
}

// GroupBy reports updatable columns, so there the text alone forces read-only. NoUpdatableColumn
// has a plain text and is decided by what the driver says of its columns.
INSTANTIATE_TEST_SUITE_P(
    Selects, ExecuteConcurrencyTest,
    ::testing::Values(ConcurrencyCase{"GroupBy", "SELECT a FROM t GROUP BY a", 2, SQL_CONCUR_READ_ONLY,
                                      SQL_SUCCESS_WITH_INFO},
                      ConcurrencyCase{"NoUpdatableColumn", "SELECT a FROM t", 0, SQL_CONCUR_READ_ONLY,
                                      SQL_SUCCESS_WITH_INFO},
                      ConcurrencyCase{"Updatable", "SELECT a FROM t", 2, SQL_CONCUR_LOCK, SQL_SUCCESS}),
    ByName());

// Where a commit deletes prepared statements, the next SQLExecute
// prepares the text again.
TEST_F(ExecuteTest, PreparedAgainAfterCommitDeletes) {
  TestStatement* s = statement(SQL_CB_DELETE);
  ASSERT_NE(s, nullptr);
  s->connection->workarounds = kRePrepare;
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS);
  // The first execution just marks the statement: the compile count is still 1. The second compile
  // waits for the next SQLExecute, so a statement that is not executed again costs nothing.
  EXPECT_EQ(script().compileCount, 1);
  EXPECT_NE(s->stmtFlags & BaseStatement::MustPrepareAgain, 0u);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(script().compileCount, 2);
  EXPECT_EQ(std::string(script().compiled[1]), "INSERT INTO t VALUES (1)");
  EXPECT_EQ(s->prepareKind, PREP_PREPARED);
}

// A driver that asks for a re-prepare after executing gets the saved text
// compiled again and executed again.
TEST_F(ExecuteTest, DriverRequestedRePrepare) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "INSERT INTO t VALUES (1)"), SQL_SUCCESS);
  // The driver asks once. A single SQLExecute then makes two compiles and two executions, and the
  // request flag has to be cleared at the end so that the next call does not start over.
  script().rePrepareRequests = 1;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(script().compileCount, 2);
  EXPECT_EQ(std::string(script().compiled[1]), "INSERT INTO t VALUES (1)");
  EXPECT_EQ(script().executeCount, 2);
  EXPECT_EQ(s->stmtFlags & BaseStatement::RePrepareRequested, 0u);
  EXPECT_EQ(s->state, STMT_EXECUTED);
}

// compiles is the number of compile calls over both API calls. A prepare left pending is called
// again, which makes 2; once it is done, a pending execution repeats just itself, so the compile
// count stays at 1.
struct AsyncCase {
  const char* name;
  int32_t pendingCompiles;
  int32_t pendingExecutes;
  int32_t compiles;
};
class ExecuteAsyncTest : public ExecuteTest, public ::testing::WithParamInterface<AsyncCase> {};

// The repeated call, whatever its arguments, finishes the first text.
TEST_P(ExecuteAsyncTest, ResumesWithSavedText) {
  const AsyncCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  script().pendingCompiles = c.pendingCompiles;
  script().pendingExecutes = c.pendingExecutes;
  script().rowCount = 4;
  {
    std::string first = "INSERT INTO t VALUES (1)";
    EXPECT_EQ(execDirect(s, first.c_str()), SQL_STILL_EXECUTING);
    // The application's buffer is gone before the call is repeated.
    first.assign(first.size(), 'x');
  }
  // The DELETE text must be ignored, since the statement is in the middle of an asynchronous call.
  // Each text the driver compiled is checked against the first one below.
  EXPECT_EQ(execDirect(s, "DELETE FROM other"), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(script().compileCount, c.compiles);
  for (int i = 0; i < c.compiles; i++) EXPECT_EQ(std::string(script().compiled[i]), "INSERT INTO t VALUES (1)");
  EXPECT_EQ(script().executeCount, 1 + c.pendingExecutes);
  EXPECT_EQ(s->state, STMT_EXECUTED);
  // With the execution pending, the driver is called twice but the count is taken once: 4, not 8.
  // The argument stack must be empty too, or a later call would find leftover arguments.
  EXPECT_EQ(s->executionRowCount, 4);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Points, ExecuteAsyncTest,
                         ::testing::Values(AsyncCase{"InPrepare", 1, 0, 2}, AsyncCase{"InExecution", 0, 1, 1}),
                         ByName());

struct ReturnCase {
  const char* name;
  bool shared;
  SQLLEN indicator;
  SQLLEN length;
  uint64_t caps;
};
class ExecuteReturnTest : public ExecuteTest, public ::testing::WithParamInterface<ReturnCase> {};

// The return value reads NULL: the indicator is written first, so one
// SQLLEN for both ends at -1. A driver with output parameters delivers it
// itself: its targets stay as the driver left them.
TEST_P(ExecuteReturnTest, ReturnValueTargets) {
  const ReturnCase& c = GetParam();
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  s->connection->capabilities |= c.caps;
  ASSERT_EQ(prepare(s, "{? = call p(?)}"), SQL_SUCCESS);
  // The return value's marker counts as a parameter of the statement, so the application binds the
  // procedure's argument as number 2.
  ASSERT_EQ(s->parameterMarkers, 2);
  int32_t ret = 0, arg = 5;
  // 77 is a value the framework would not write, so a target that still holds it was left alone.
  // With one shared SQLLEN it goes from 77 to 1 and then to -1; with two, the indicator ends at 1
  // and the length at -1.
  SQLLEN ind = 77, len = 77, argInd = 4;
  bind(s, 1, SQL_C_SLONG, SQL_INTEGER, &ret, 4, &ind, c.shared ? &ind : &len, SQL_PARAM_OUTPUT);
  bind(s, 2, SQL_C_SLONG, SQL_INTEGER, &arg, 4, &argInd);
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(ind, c.indicator);
  // With a shared target len is never bound and keeps its 77, so comparing it would say nothing.
  if (!c.shared) {
    EXPECT_EQ(len, c.length);
  }
  // Parameter 0 of the call is the return value: only the argument binds.
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].param, 1);
}

INSTANTIATE_TEST_SUITE_P(Targets, ExecuteReturnTest,
                         ::testing::Values(ReturnCase{"Separate", false, 1, SQL_NULL_DATA, 0},
                                           ReturnCase{"OneSqlLen", true, SQL_NULL_DATA, SQL_NULL_DATA, 0},
                                           ReturnCase{"DeliveredByTheDriver", true, 77, 77, capOutputParams}),
                         ByName());

// Bound at addresses relative to the bind offset, the first field at 0:
// the argument is read and the return value's target written there.
TEST_F(ExecuteTest, ReturnValueTargetAtTheBindOffset) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "{? = call p(?)}"), SQL_SUCCESS);
  struct Row {
    int32_t ret;
    SQLLEN ind;
    int32_t arg;
    SQLLEN argInd;
  } row = {0, 77, 5, 4};
  SQLLEN offset = reinterpret_cast<SQLLEN>(&row);
  // The offset is read through this pointer at execution time and added to the bound addresses.
  // Here it is the address of row, so each binding below needs just the offset of its field.
  s->currentAPD->bindOffsetPtr = &offset;
  auto at = [](size_t field) { return reinterpret_cast<SQLLEN*>(field); };
  // ret is the first field, so its relative address is 0 and the data pointer is null. With an
  // offset in force this is a real address and must not be taken for an unbound parameter.
  bind(s, 1, SQL_C_SLONG, SQL_INTEGER, nullptr, 4, at(offsetof(Row, ind)), at(offsetof(Row, ind)), SQL_PARAM_OUTPUT);
  bind(s, 2, SQL_C_SLONG, SQL_INTEGER, at(offsetof(Row, arg)), 4, at(offsetof(Row, argInd)));
  ASSERT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
  EXPECT_EQ(row.ind, SQL_NULL_DATA);
  ASSERT_EQ(script().bindCount, 1);
  EXPECT_EQ(script().binds[0].param, 1);
  int32_t sent = 0;
  memcpy(&sent, script().binds[0].bytes, sizeof sent);
  // The 5 comes from row.arg, so the offset was added to the data address and not just to the
  // indicator and length pointers.
  EXPECT_EQ(sent, 5);
  // The offset variable is local while the statement lives until the fixture's tear-down, so the
  // pointer is taken out before it would dangle.
  s->currentAPD->bindOffsetPtr = nullptr;
}

TEST_F(ExecuteTest, OutputWithoutAnyBufferRefused) {
  TestStatement* s = statement();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(prepare(s, "{call p(?, ?)}"), SQL_SUCCESS);
  int32_t in = 1;
  SQLLEN ind = 4;
  bind(s, 1, SQL_C_SLONG, SQL_INTEGER, &in, 4, &ind);
  // An output parameter needs some place for its result. With data, indicator and length pointers
  // all null there is none, and the call is refused although parameter 1 is bound properly.
  bind(s, 2, SQL_C_SLONG, SQL_INTEGER, nullptr, 4, nullptr, nullptr, SQL_PARAM_OUTPUT);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "33");
  // Unless the driver reported every output NULL.
  s->stmtFlags |= BaseStatement::AllOutputsNull;
  EXPECT_EQ(s->SQLExecute(), SQL_SUCCESS) << recordStates(s->errorList);
}

}  // namespace
