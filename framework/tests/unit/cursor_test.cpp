// Cursor names (set, get, generated, looked up), SQLFreeStmt's options,
// SQLCloseCursor, and SQLCancel idle, during data at execution and from a
// second thread while a call runs.
#include <regex>
#include <string>
#include <thread>

#include "stmtfixture.h"
#include "zumemory.h"

namespace {

// Bits for the connection's workarounds and workarounds2 words. The tests set them before they
// create the statement.
const uint32_t kCloseUnbinds = 0x20;           // WORKAROUNDS
const uint32_t kIgnoreResetParams = 0x10;      // WORKAROUNDS2
const uint32_t kCancelCloses = 0x40000;        // WORKAROUNDS2

// Whether a thread waits on the mutex (glibc marks a contended lock 2).
bool hasWaiter(ZuCriticalSection* cs) { return __atomic_load_n(&cs->mutex.__data.__lock, __ATOMIC_ACQUIRE) == 2; }

// Adds to StmtTest the helpers for cursor names, for running a text and for faking an open result.
// The scripted driver's cancel record is global, so SetUp resets its counters and gate for each
// test.
class CursorTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    testDriverResetCancel(testDriverControl.cancel);
  }
  // The gate is opened before the base cleans up, so that no execution is still held inside the
  // driver when a test ends early.
  void TearDown() override {
    testDriverReleaseExecute(testDriverControl.cancel);
    StmtTest::TearDown();
  }
  // A connection whose statements compile through prepareCompileW.
  TestConnection* connection(int32_t model = BASE_THREADSAFE, int odbc2 = 0) {
    TestConnection* c = newConnection(model);
    if (!c) return nullptr;
    c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    c->env->odbc2Behaviour = odbc2;
    return c;
  }
  // A null name is a null pointer.
  static SQLRETURN setName(BaseStatement* s, const char* name, SQLSMALLINT length = SQL_NTS) {
    // The converted text has to outlive the call, as only its address is passed. length goes
    // through unchanged, which lets a test give a count shorter than the text or an invalid one.
    std::u16string t = u16(name ? name : "");
    return s->SQLSetCursorNameW(name ? reinterpret_cast<const SQLWCHAR*>(t.c_str()) : nullptr, length);
  }
  static std::string name(BaseStatement* s) { return s->cursorName ? narrow(s->cursorName) : "<none>"; }
  // Executes directly, or prepares and then executes. A failed prepare is returned as it is,
  // without trying to execute.
  static SQLRETURN run(BaseStatement* s, const char* text, bool direct) {
    std::u16string t = u16(text);
    const SQLWCHAR* w = reinterpret_cast<const SQLWCHAR*>(t.c_str());
    if (direct) return s->SQLExecDirectW(w, SQL_NTS);
    SQLRETURN rc = s->SQLPrepareW(w, SQL_NTS);
    return SQL_SUCCEEDED(rc) ? s->SQLExecute() : rc;
  }
  // An open result as an execution leaves it.
  static void openResult(BaseStatement* s, PrepareKind kind) {
    // Sets the fields by hand, with no driver call. The kind decides where a later close leads:
    // PREP_PREPARED goes back to STMT_PREPARED, PREP_EXEC_DIRECT to STMT_ALLOCATED.
    s->prepareKind = kind;
    s->state = STMT_CURSOR_OPEN;
    s->resultColumns = 2;
    s->stmtFlags |= BaseStatement::ColumnsDescribed;
  }
};

// ---- SQLSetCursorNameW ----

struct NameCase {
  const char* name;
  const char* text;
  SQLSMALLINT length;
  SQLRETURN expected;
  // Numbers as odbcNumbers gives them; an empty string means that nothing was posted.
  const char* errors;
  const char* kept;  // the statement's name afterwards
};

// GoogleTest finds this by argument type and prints the row's name instead of the raw bytes of the
// struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class CursorNameTest : public CursorTest, public ::testing::WithParamInterface<NameCase> {};

// Each row works on a new statement, so a refused name has to leave it with none at all.
TEST_P(CursorNameTest, SetChecksLengthAndReservedPrefixes) {
  const NameCase& c = GetParam();
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(setName(s, c.text, c.length), c.expected);
  EXPECT_EQ(odbcNumbers(s->errorList), c.errors);
  EXPECT_EQ(name(s), c.kept);
  // Holds for the refused rows too: every way out of the call must give the function id back.
  EXPECT_EQ(s->currentFunctionId, BASE_NO_FUNCTION);
}

// The prefixes SQLCUR and SQL_CUR are refused even when nothing follows them, while SQL_CU, one
// letter short, passes. A null text is told as 66 whatever its length; an empty text and a count
// of zero or below give 82. The row names become part of the test names, so they have to be unique
// and free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, CursorNameTest,
    ::testing::Values(
        NameCase{"ReservedSqlcur", "SQLCURSOR1", SQL_NTS, SQL_ERROR, "47", "<none>"},
        NameCase{"ReservedSqlcurAlone", "SQLCUR", SQL_NTS, SQL_ERROR, "47", "<none>"},
        NameCase{"ReservedSqlUnderscoreCur", "SQL_CUR00000001", SQL_NTS, SQL_ERROR, "47", "<none>"},
        NameCase{"SqltempAccepted", "SQLTEMP", SQL_NTS, SQL_SUCCESS, "", "SQLTEMP"},
        NameCase{"ShortPrefixAccepted", "SQL_CU", SQL_NTS, SQL_SUCCESS, "", "SQL_CU"},
        // The prefixes are compared case-sensitively.
        NameCase{"LowerCasePrefixAccepted", "sqlcursor1", SQL_NTS, SQL_SUCCESS, "", "sqlcursor1"},
        // Info 31 of the default table: 18.
        NameCase{"AtTheMaximum", "ABCDEFGHIJKLMNOPQR", SQL_NTS, SQL_SUCCESS, "", "ABCDEFGHIJKLMNOPQR"},
        NameCase{"AboveTheMaximum", "ABCDEFGHIJKLMNOPQRS", SQL_NTS, SQL_ERROR, "47", "<none>"},
        NameCase{"ExplicitLengthTakesThatMany", "C1XYZ", 2, SQL_SUCCESS, "", "C1"},
        NameCase{"ZeroLength", "C1", 0, SQL_ERROR, "82", "<none>"},
        NameCase{"NegativeLength", "C1", -5, SQL_ERROR, "82", "<none>"},
        NameCase{"EmptyText", "", SQL_NTS, SQL_ERROR, "82", "<none>"},
        NameCase{"NullText", nullptr, SQL_NTS, SQL_ERROR, "66", "<none>"},
        NameCase{"NullTextCounted", nullptr, 2, SQL_ERROR, "66", "<none>"}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.name); });

// The maximum is the driver's answer to info 31; 0 sets none.
TEST_F(CursorTest, MaximumLengthComesFromTheDriver) {
  for (uint32_t maximum : {4u, 0u}) {
    TestDriverConnect& script = testDriverControl.connect;
    // The script is shared by both passes; without resetting infoCount the answer of the first
    // pass would stay in front of the second.
    script.infoCount = 0;
    script.info[script.infoCount++] = TestDriverInfo{SQL_MAX_CURSOR_NAME_LEN, BASE_INFO_U16, maximum, ""};
    TestConnection* c = connection();
    // With this set the scripted answer counts instead of the 18 of the default table, under which
    // "C1234" would pass.
    c->setCap(capAllInfoByHook, true);
    TestStatement* s = newStatement(c);
    ASSERT_NE(s, nullptr);
    // With a maximum of 4 the five units of "C1234" are one too many, and "C123" just fits. With 0
    // even the 31 units of the last name are accepted.
    EXPECT_EQ(setName(s, "C1234"), maximum ? SQL_ERROR : SQL_SUCCESS) << maximum;
    EXPECT_EQ(setName(s, "C123"), SQL_SUCCESS) << maximum;
    EXPECT_EQ(setName(s, "C123456789012345678901234567890"), maximum ? SQL_ERROR : SQL_SUCCESS) << maximum;
  }
}

// Three failures, each read back as a state: no name to get, a reserved name, and no result to
// close. After each call only its own record is in the list, so a call starts by clearing what the
// one before it left.
TEST_F(CursorTest, ErrorsReadWithTheirStates) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  SQLWCHAR out[8];
  EXPECT_EQ(s->SQLGetCursorNameW(out, 8, nullptr), SQL_ERROR);
  EXPECT_EQ(recordStates(s->errorList), "HY015e");
  EXPECT_EQ(setName(s, "SQLCURSOR1"), SQL_ERROR);
  EXPECT_EQ(recordStates(s->errorList), "34000e");
  // Set by hand: the statement counts as executed but has no result columns, hence no cursor that
  // could be closed.
  s->state = STMT_EXECUTED;
  EXPECT_EQ(s->SQLCloseCursor(), SQL_ERROR);
  EXPECT_EQ(recordStates(s->errorList), "24000e");
}

// The check for duplicates looks at the other statements of the same connection and compares
// exactly, so "C1" and "c1" may stand side by side.
TEST_F(CursorTest, NamesAreUniquePerConnectionButCaseSensitive) {
  TestConnection* c = connection();
  TestStatement* a = newStatement(c);
  TestStatement* b = newStatement(c);
  TestStatement* other = newStatement(connection());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(setName(a, "C1"), SQL_SUCCESS);
  EXPECT_EQ(setName(b, "C1"), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(b->errorList), "47");
  // The refused name must not be stored, not even for a moment that a lookup could see afterwards.
  EXPECT_EQ(name(b), "<none>");
  EXPECT_EQ(setName(b, "c1"), SQL_SUCCESS);
  // Another connection's statements do not count, nor the statement's own name.
  EXPECT_EQ(setName(other, "C1"), SQL_SUCCESS);
  EXPECT_EQ(setName(a, "C1"), SQL_SUCCESS);
  // A name given up is free again.
  ASSERT_EQ(setName(a, "C2"), SQL_SUCCESS);
  EXPECT_EQ(setName(b, "C1"), SQL_SUCCESS);
}

// Setting a name compares exactly, but looking one up ignores case, so one lookup can match two
// statements. The earlier one in the connection's list wins.
TEST_F(CursorTest, LookupIgnoresCaseAndTakesTheFirstInListOrder) {
  TestConnection* c = connection();
  // Comes first in the list and has no name, so the lookup has to step over a null cursorName.
  TestStatement* unnamed = newStatement(c);
  TestStatement* upper = newStatement(c);
  TestStatement* lower = newStatement(c);
  ASSERT_NE(lower, nullptr);
  ASSERT_EQ(setName(upper, "C1"), SQL_SUCCESS);
  ASSERT_EQ(setName(lower, "c1"), SQL_SUCCESS);
  (void)unnamed;
  std::u16string c1 = u16("c1"), other = u16("C12");
  // The substring is a pointer and a count of units, and the lookup must go by the count: three
  // units of "C12" match nothing, while its first two match "C1".
  ZuSubStringW lookFor(reinterpret_cast<const unsigned short*>(c1.data()), 2);
  EXPECT_EQ(c->findStmtByCursorName(&lookFor), upper);
  ZuSubStringW longer(reinterpret_cast<const unsigned short*>(other.data()), 3);
  EXPECT_EQ(c->findStmtByCursorName(&longer), nullptr);
  // Only the first two units of "C12".
  ZuSubStringW prefix(reinterpret_cast<const unsigned short*>(other.data()), 2);
  EXPECT_EQ(c->findStmtByCursorName(&prefix), upper);
  EXPECT_EQ(c->findStmtByCursorName(nullptr), nullptr);
  // The driver is given the statement's own name: the same pointer, not a copy.
  EXPECT_EQ(upper->getDriverCursorName(), upper->cursorName);
}

// ---- SQLGetCursorNameW and the default names ----

TEST_F(CursorTest, DefaultNamesCountPerConnection) {
  // A generated name is SQL_CUR and eight digits from a counter that each connection keeps for
  // itself. SQLSetCursorNameW refuses that prefix, so a name set by the application cannot equal a
  // generated one.
  TestConnection* c = connection();
  TestStatement* a = newStatement(c);
  TestStatement* b = newStatement(c);
  TestStatement* elsewhere = newStatement(connection());
  ASSERT_NE(elsewhere, nullptr);
  ASSERT_EQ(a->genDfltCursorName(), 0);
  ASSERT_EQ(b->genDfltCursorName(), 0);
  ASSERT_EQ(elsewhere->genDfltCursorName(), 0);
  // Digits of a counter, never of the object's address.
  EXPECT_EQ(name(a), "SQL_CUR00000001");
  EXPECT_EQ(name(b), "SQL_CUR00000002");
  EXPECT_EQ(name(elsewhere), "SQL_CUR00000001");
  // A name generated again replaces the old one.
  ASSERT_EQ(a->genDfltCursorName(), 0);
  // The third number drawn on this connection: the counter moves on and does not reuse the 1 that
  // is given up here.
  EXPECT_EQ(name(a), "SQL_CUR00000003");
}

TEST_F(CursorTest, GetReportsTheFullLengthOfACutName) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  SQLWCHAR out[20];
  SQLSMALLINT length = -1;
  // Nothing has generated a name yet, and asking for one does not generate it: the call fails with
  // 72.
  EXPECT_EQ(s->SQLGetCursorNameW(out, 20, &length), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "72");
  ASSERT_EQ(s->genDfltCursorName(), 0);
  // The fill shows how far the next call writes; with a size of 4 the unit at index 4 must keep
  // it.
  for (SQLWCHAR& u : out) u = 0xAAAA;
  // Four units hold "SQL" and the terminator. The length still reports all 15 units, 7 of prefix
  // and 8 of digits, so a caller can tell how much room it needs.
  EXPECT_EQ(s->SQLGetCursorNameW(out, 4, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(narrow(reinterpret_cast<unsigned short*>(out)), "SQL");
  EXPECT_EQ(out[4], 0xAAAA);
  EXPECT_EQ(length, 15);
  EXPECT_EQ(recordStates(s->errorList), "01004w");
  // 15 units and the terminator: the smallest buffer that takes the name without a warning.
  EXPECT_EQ(s->SQLGetCursorNameW(out, 16, &length), SQL_SUCCESS);
  EXPECT_TRUE(std::regex_match(narrow(reinterpret_cast<unsigned short*>(out)), std::regex("^SQL_CUR[0-9A-F]{8}$")));
  EXPECT_EQ(length, 15);
}

// An execution that yields result columns gives an unnamed statement a default name. The second
// run must find that name and keep it, although the counter would have a new one.
TEST_F(CursorTest, AResultSetGetsADefaultNameOnce) {
  TestConnection* c = connection();
  BaseStatement* s = nullptr;
  // This statement comes from the driver's own allocation and belongs to the test, which resets
  // and deletes it at the end.
  ASSERT_EQ(testDriverAllocScripted(c, &s), SQL_SUCCESS);
  // Two columns make the execution a result set.
  testDriverControl.statement.executeColumns = 2;
  EXPECT_TRUE(SQL_SUCCEEDED(run(s, "select a, b from t", true)));
  SQLWCHAR out[20] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(s->SQLGetCursorNameW(out, 20, &length), SQL_SUCCESS);
  const std::string first = narrow(reinterpret_cast<unsigned short*>(out));
  EXPECT_TRUE(std::regex_match(first, std::regex("^SQL_CUR[0-9A-F]{8}$"))) << first;
  EXPECT_EQ(length, 15);
  // The statement keeps its name through the close and the next result.
  EXPECT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_TRUE(SQL_SUCCEEDED(run(s, "select a, b from t", true)));
  EXPECT_EQ(name(s), first);
  s->resetToAllocated(1, 0);
  delete s;
}

// A name belongs to the statement, not to its result, so neither closing the cursor nor going back
// to the allocated state may drop it.
TEST_F(CursorTest, NameSurvivesClosesAndResets) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(setName(s, "KEEP"), SQL_SUCCESS);
  openResult(s, PREP_EXEC_DIRECT);
  ASSERT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(s->resetToAllocated(0, 0), 0);
  EXPECT_EQ(name(s), "KEEP");
}

// ---- SQLFreeStmt and SQLCloseCursor ----

TEST_F(CursorTest, CloseKeepsAPreparedStatementExecutable) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  // First the prepared way: the close goes back to STMT_PREPARED, and the statement can be
  // executed again without a new prepare.
  ASSERT_TRUE(SQL_SUCCEEDED(run(s, "select a from t", false)));
  EXPECT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_PREPARED);
  EXPECT_EQ(s->prepareKind, PREP_PREPARED);
  // The driver has already counted the first execution, so the check below compares with this
  // value and not with 1.
  const int32_t executed = testDriverControl.cancel.executeCount;
  EXPECT_TRUE(SQL_SUCCEEDED(s->SQLExecute()));
  EXPECT_EQ(testDriverControl.cancel.executeCount, executed + 1);

  // The direct execution replaces the prepared statement. Closing it leaves nothing prepared, and
  // SQLExecute has to fail.
  ASSERT_TRUE(SQL_SUCCEEDED(run(s, "select a from t", true)));
  EXPECT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  EXPECT_EQ(s->prepareKind, PREP_NONE);
  EXPECT_EQ(s->SQLExecute(), SQL_ERROR);
}

// A state and a number of result columns to close from, with the state expected afterwards.
struct CloseCursorCase {
  const char* name;
  StatementState state;
  uint16_t columns;
  SQLRETURN expected;
  StatementState after;
};

void PrintTo(const CloseCursorCase& c, std::ostream* os) { *os << c.name; }

class CloseCursorTest : public CursorTest, public ::testing::WithParamInterface<CloseCursorCase> {};

// SQLCloseCursor needs a state with a result and at least one column; otherwise it fails with 44
// and changes nothing.
TEST_P(CloseCursorTest, NeedsAnOpenResult) {
  const CloseCursorCase& c = GetParam();
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  openResult(s, PREP_PREPARED);
  // openResult has set up a complete open result; the row then overwrites the two fields that the
  // decision depends on.
  s->state = c.state;
  s->resultColumns = c.columns;
  EXPECT_EQ(s->SQLCloseCursor(), c.expected);
  EXPECT_EQ(odbcNumbers(s->errorList), c.expected == SQL_ERROR ? "44" : "");
  EXPECT_EQ(s->state, c.after);
}

// The statements count as prepared, so each successful close ends in STMT_PREPARED, and each
// refused one keeps the state it had. The row needing data is refused although it has two columns:
// the state alone rules it out.
INSTANTIATE_TEST_SUITE_P(
    Table, CloseCursorTest,
    ::testing::Values(CloseCursorCase{"OpenCursor", STMT_CURSOR_OPEN, 2, SQL_SUCCESS, STMT_PREPARED},
                      CloseCursorCase{"ExecutedWithColumns", STMT_EXECUTED, 1, SQL_SUCCESS, STMT_PREPARED},
                      // An INSERT: executed, no result columns.
                      CloseCursorCase{"ExecutedInsert", STMT_EXECUTED, 0, SQL_ERROR, STMT_EXECUTED},
                      CloseCursorCase{"OnlyPrepared", STMT_PREPARED, 2, SQL_ERROR, STMT_PREPARED},
                      CloseCursorCase{"NeedingData", STMT_NEED_PARAM_DATA, 2, SQL_ERROR, STMT_NEED_PARAM_DATA}),
    [](const ::testing::TestParamInfo<CloseCursorCase>& i) { return std::string(i.param.name); });

// The same rule as in the ExecutedInsert row, but reached through a real execution: one row
// affected, no columns, so there is nothing to close.
TEST_F(CursorTest, CloseCursorAfterAnInsertFails) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  testDriverControl.statement.rowCount = 1;
  ASSERT_TRUE(SQL_SUCCEEDED(run(s, "insert into t values (1)", true)));
  EXPECT_EQ(s->SQLCloseCursor(), SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "44");
}

// A close leaves the column bindings in place unless the connection carries the workaround bit;
// SQL_UNBIND drops them in both passes.
TEST_F(CursorTest, CloseUnbindsOnlyWithTheWorkaround) {
  for (uint32_t workarounds : {0u, kCloseUnbinds}) {
    TestConnection* c = connection();
    c->workarounds = workarounds;
    TestStatement* s = newStatement(c);
    ASSERT_NE(s, nullptr);
    int32_t target = 0;
    ASSERT_EQ(s->allocArrays(1, 2), 0);
    // Binds column 1 directly in the descriptor. Only the pointer is compared later, to see
    // whether the binding survived.
    s->currentARD->axdRecord(1)->dataPtr = &target;
    openResult(s, PREP_EXEC_DIRECT);
    EXPECT_EQ(s->SQLFreeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->state, STMT_ALLOCATED);
    EXPECT_EQ(s->currentARD->axdRecord(1)->dataPtr, workarounds ? nullptr : &target) << workarounds;
    // SQL_UNBIND always does.
    EXPECT_EQ(s->SQLFreeStmt(SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->currentARD->axdRecord(1)->dataPtr, nullptr);
  }
}

// SQL_RESET_PARAMS treats the two descriptors differently: the APD loses its records, while the
// IPD keeps them with the parameter types cleared.
TEST_F(CursorTest, ResetParamsClearsThePointersUnlessIgnored) {
  for (uint32_t workarounds2 : {0u, kIgnoreResetParams}) {
    TestConnection* c = connection();
    c->workarounds2 = workarounds2;
    TestStatement* s = newStatement(c);
    ASSERT_NE(s, nullptr);
    int32_t value = 0;
    SQLLEN indicator = 0, length = 0;
    ASSERT_EQ(s->allocArrays(2, 4), 0);
    // Record 0 exists beside the counted ones, so a count of 2 means the indexes 0 to 2. All of
    // them are filled, because the reset has to reach record 0 too.
    for (uint16_t i = 0; i <= 2; i++) {
      BaseAXDRecord* a = s->currentAPD->axdRecord(i);
      a->dataPtr = &value;
      a->indicatorPtr = &indicator;
      a->octetLengthPtr = &length;
      s->ipd->ipdRecord(i)->boundParamType = s->ipd->ipdRecord(i)->reportedParamType = SQL_PARAM_INPUT_OUTPUT;
    }
    EXPECT_EQ(s->SQLFreeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
    // With the workaround the call reports success but leaves the count, the pointers and the
    // types as they were.
    if (workarounds2) {
      EXPECT_EQ(s->currentAPD->getCount(), 2);
      EXPECT_EQ(s->currentAPD->axdRecord(2)->dataPtr, &value);
      EXPECT_EQ(s->ipd->ipdRecord(2)->reportedParamType, SQL_PARAM_INPUT_OUTPUT);
      continue;
    }
    EXPECT_EQ(s->currentAPD->getCount(), 0);
    // Record 0 can be read even with a count of 0, so its pointers must not be left pointing at
    // the caller's variables.
    BaseAXDRecord* a0 = s->currentAPD->axdRecord(0);
    EXPECT_EQ(a0->dataPtr, nullptr);
    EXPECT_EQ(a0->indicatorPtr, nullptr);
    EXPECT_EQ(a0->octetLengthPtr, nullptr);
    // The IPD keeps its records; their parameter type is cleared.
    ASSERT_EQ(s->ipd->getCount(), 2);
    for (uint16_t i = 0; i <= 2; i++) {
      EXPECT_EQ(s->ipd->ipdRecord(i)->reportedParamType, 0) << i;
      EXPECT_EQ(s->ipd->ipdRecord(i)->boundParamType, 0) << i;
    }
  }
}

// SQL_DROP deletes the statement object itself, so everything after the call is checked on the
// connection: one statement fewer, the lock given back and the name no longer found.
TEST_F(CursorTest, DropDeletesTheStatement) {
  TestConnection* c = connection();
  TestStatement* s = newStatement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(setName(s, "GONE"), SQL_SUCCESS);
  const ZUSIZE_T before = c->statements.getCount();
  // Has to come before the drop: the fixture must not go on holding a statement that deletes
  // itself.
  forget(s);
  EXPECT_EQ(s->SQLFreeStmt(SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(c->statements.getCount(), before - 1);
  EXPECT_TRUE(lockIsFree(&c->connectionLock));
  std::u16string gone = u16("GONE");
  ZuSubStringW lookFor(reinterpret_cast<const unsigned short*>(gone.data()), 4);
  EXPECT_EQ(c->findStmtByCursorName(&lookFor), nullptr);
}

// Both passes use the same statement, so reading "102" alone the second time also shows that the
// list was cleared in between.
TEST_F(CursorTest, UnknownOptionIsRefusedAndDoesNothing) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  openResult(s, PREP_EXEC_DIRECT);
  for (SQLUSMALLINT option : {7, 99}) {
    EXPECT_EQ(s->SQLFreeStmt(option), SQL_ERROR) << option;
    EXPECT_EQ(odbcNumbers(s->errorList), "102") << option;
    EXPECT_EQ(s->state, STMT_CURSOR_OPEN) << option;
  }
}

// ---- SQLCancel without a running call ----

struct CancelCase {
  // Describes an idle statement and what a cancel does to it: states is the list of records
  // expected, after the state it ends in.
  const char* name;
  int odbc2;
  uint32_t workarounds2;
  StatementState state;
  PrepareKind kind;
  SQLRETURN expected;
  const char* states;
  StatementState after;
};

void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class IdleCancelTest : public CursorTest, public ::testing::WithParamInterface<CancelCase> {};

// With no call running, a cancel closes the statement in three cases: the environment behaves as
// ODBC 2, the workaround bit is set, or the statement is waiting for data at execution. Closing is
// told by warning 01S05; otherwise the cancel succeeds and changes nothing.
TEST_P(IdleCancelTest, ClosesOnlyWhereItMust) {
  const CancelCase& c = GetParam();
  TestConnection* conn = connection(BASE_THREAD_PER_CONNECTION, c.odbc2);
  conn->workarounds2 = c.workarounds2;
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  openResult(s, c.kind);
  s->state = c.state;
  // What an earlier call left is cleared.
  ZuErrorKeeper::setErrorList(&s->errorList);
  // Warnings go to the list the thread currently points at, so the statement's list is put in
  // place for this one call and given up again.
  addOdbcWarning(BASE_ERR_GENERAL_WARNING);
  ZuErrorKeeper::giveUpErrorList();
  ASSERT_EQ(s->errorList.getCount(), 1u);

  EXPECT_EQ(s->SQLCancel(), c.expected);
  EXPECT_EQ(recordStates(s->errorList), c.states);
  EXPECT_EQ(s->state, c.after);
  // The server is asked only when a call is running, and here none is.
  EXPECT_EQ(testDriverControl.cancel.serverCancels, 0);
  // Nothing of the call is left behind.
  EXPECT_EQ(s->currentFunctionId, BASE_NO_FUNCTION);
  // The thread must point at the environment's list again, not at the list of the statement just
  // cancelled.
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
  EXPECT_TRUE(lockIsFree(&conn->connectionLock));
  EXPECT_TRUE(lockIsFree(&s->cancelLock));
}

// Where a close leads depends on the kind: the PREP_PREPARED rows keep their prepared text and end
// in STMT_PREPARED, the PREP_EXEC_DIRECT rows fall back to STMT_ALLOCATED.
INSTANTIATE_TEST_SUITE_P(
    Table, IdleCancelTest,
    ::testing::Values(
        CancelCase{"Odbc3ChangesNothing", 0, 0, STMT_CURSOR_OPEN, PREP_EXEC_DIRECT, SQL_SUCCESS, "", STMT_CURSOR_OPEN},
        CancelCase{"Odbc2Closes", 1, 0, STMT_CURSOR_OPEN, PREP_EXEC_DIRECT, SQL_SUCCESS_WITH_INFO, "01S05w",
                   STMT_ALLOCATED},
        CancelCase{"Odbc2KeepsPrepared", 1, 0, STMT_CURSOR_OPEN, PREP_PREPARED, SQL_SUCCESS_WITH_INFO, "01S05w",
                   STMT_PREPARED},
        CancelCase{"WorkaroundCloses", 0, kCancelCloses, STMT_EXECUTED, PREP_EXEC_DIRECT, SQL_SUCCESS_WITH_INFO,
                   "01S05w", STMT_ALLOCATED},
        CancelCase{"NeedParamDataCloses", 0, 0, STMT_NEED_PARAM_DATA, PREP_EXEC_DIRECT, SQL_SUCCESS_WITH_INFO,
                   "01S05w", STMT_ALLOCATED},
        CancelCase{"PutDataCloses", 0, 0, STMT_PUT_DATA, PREP_PREPARED, SQL_SUCCESS_WITH_INFO, "01S05w",
                   STMT_PREPARED}),
    [](const ::testing::TestParamInfo<CancelCase>& i) { return std::string(i.param.name); });

// Cancelling in the middle of data at execution also has to free the values collected so far,
// which the IPD records own.
TEST_F(CursorTest, CancelDuringDataAtExecutionDiscardsTheCollectedData) {
  TestStatement* s = newStatement(connection());
  ASSERT_NE(s, nullptr);
  openResult(s, PREP_EXEC_DIRECT);
  s->state = STMT_PUT_DATA;
  ASSERT_EQ(s->allocArrays(2, 4), 0);
  for (uint16_t i = 0; i <= 2; i++) {
    BaseIPDRecord* p = s->ipd->ipdRecord(i);
    // Gives each record six bytes of its own, as if data had already been put. The cancel has to
    // free them, so the test does not.
    p->dataPtr = ramMalloc(6);
    p->ownedLength = 6;
  }
  EXPECT_EQ(s->SQLCancel(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  // Freed (the sanitizer reports a leak otherwise), record 0 included.
  for (uint16_t i = 0; i <= 2; i++) {
    EXPECT_EQ(s->ipd->ipdRecord(i)->dataPtr, nullptr) << i;
    EXPECT_EQ(s->ipd->ipdRecord(i)->ownedBuffer, nullptr) << i;
    EXPECT_EQ(s->ipd->ipdRecord(i)->ownedLength, 0) << i;
  }
}

// An operation still pending in the driver is cancelled through the driver's own hook, and the
// hook's answer becomes the result of SQLCancel. The state stays as it is, for neither outcome
// closes the cursor.
TEST_F(CursorTest, CancelOfAPendingOperationAsksTheDriver) {
  for (int32_t fails : {0, 1}) {
    // Clears the counters, so that the count of 1 below belongs to this pass alone.
    testDriverResetCancel(testDriverControl.cancel);
    testDriverControl.cancel.asyncResult = fails;
    // ODBC 2 would close: the pending operation comes first.
    TestStatement* s = newStatement(connection(BASE_THREAD_PER_CONNECTION, 1));
    ASSERT_NE(s, nullptr);
    openResult(s, PREP_EXEC_DIRECT);
    s->stmtFlags |= BaseStatement::AsyncPending;
    EXPECT_EQ(s->SQLCancel(), fails ? SQL_ERROR : SQL_SUCCESS);
    EXPECT_EQ(testDriverControl.cancel.asyncCancels, 1);
    EXPECT_EQ(testDriverControl.cancel.serverCancels, 0);
    EXPECT_EQ(s->state, STMT_CURSOR_OPEN);
    EXPECT_EQ(s->currentFunctionId, BASE_NO_FUNCTION);
  }
}

// ---- SQLCancel from a second thread ----

class RunningCancelTest : public CursorTest, public ::testing::WithParamInterface<int32_t> {};

// Thread 1 is held inside the driver's execution; a second call on the
// statement waits for the entry lock; the cancel reaches the server without
// waiting for that lock, and the waiting call fails once thread 1 is done.
TEST_P(RunningCancelTest, CancelReachesTheServerAndFailsTheWaitingCall) {
  TestConnection* conn = connection(GetParam());
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  TestDriverCancel& gate = testDriverControl.cancel;
  // The gate must be shut before the thread starts, or the execution could run through before
  // anyone cancels it.
  testDriverHoldExecute(gate);
  SQLRETURN executed = SQL_ERROR, waited = SQL_SUCCESS, cancelled = SQL_ERROR;
  std::thread first([&] { executed = run(s, "select a from t", true); });
  // Makes sure the first thread is inside the driver and holds the entry lock before the next call
  // queues up behind it.
  testDriverAwaitHeld(gate, 1);
  std::thread third([&] { waited = s->scriptedCall(SQL_API_SQLGETSTMTOPTION); });
  // Which lock this is depends on the threading model given as parameter; the test only needs the
  // one that calls on this statement wait for.
  ZuCriticalSection* entry = s->modelLock();
  while (!hasWaiter(entry)) std::this_thread::yield();

  Latch returned;
  std::thread second([&] {
    cancelled = s->SQLCancel();
    returned.open();
  });
  // Bounded only so that a cancel waiting for the lock fails the test
  // instead of hanging it.
  const bool withoutWaiting = returned.waitFor(std::chrono::seconds(20));
  // Deliberately no ASSERT: leaving here would destroy threads that are not joined, which ends the
  // whole program. The release and the joins have to run in any case.
  EXPECT_TRUE(withoutWaiting);
  testDriverReleaseExecute(gate);
  // The three results are plain variables written by the threads, so they may be read only after
  // the joins.
  second.join();
  first.join();
  third.join();
  EXPECT_EQ(cancelled, SQL_SUCCESS);
  EXPECT_EQ(gate.serverCancels, 1);
  // The function id is still that of the running call, not of the cancel: the cancel leaves
  // currentFunctionId alone while another call owns it.
  EXPECT_EQ(gate.functionAtServerCancel, SQL_API_SQLEXECDIRECT);
  // The driver did not react: the execution ends as it would have.
  EXPECT_TRUE(SQL_SUCCEEDED(executed));
  // The call that was waiting is the one that fails. It gets the lock, finds the cancel and
  // returns HY008 without running its body, which the count of 0 shows.
  EXPECT_EQ(waited, SQL_ERROR);
  EXPECT_EQ(recordStates(s->errorList), "HY008e");
  EXPECT_EQ(s->calls[TS_SCRIPTED], 0u);
  // The cancel is spent: the next call runs.
  EXPECT_EQ(s->scriptedCall(SQL_API_SQLGETSTMTOPTION), SQL_SUCCESS);
  EXPECT_EQ(s->currentFunctionId, BASE_NO_FUNCTION);
  EXPECT_TRUE(lockIsFree(entry));
  EXPECT_TRUE(lockIsFree(&s->cancelLock));
}

// Under both models the cancel must reach the server past the entry lock.
INSTANTIATE_TEST_SUITE_P(Models, RunningCancelTest, ::testing::Values(BASE_THREADSAFE, BASE_THREAD_PER_CONNECTION),
                         [](const ::testing::TestParamInfo<int32_t>& i) {
                           return std::string(i.param == BASE_THREADSAFE ? "ThreadSafe" : "PerConnection");
                         });

// An ODBC 2 cancel waits for the connection's lock, so it never meets the
// running call: it closes the statement after it (unless the driver allows
// an unlocked cancel).
TEST_F(CursorTest, Odbc2CancelWaitsForTheConnectionUnlessUnlocked) {
  for (bool unlocked : {false, true}) {
    // The counters are global, and the first pass must not be counted in the second.
    testDriverResetCancel(testDriverControl.cancel);
    TestConnection* conn = connection(BASE_THREAD_PER_CONNECTION, 1);
    conn->setCap(capUnlockedCancel, unlocked);
    TestStatement* s = newStatement(conn);
    ASSERT_NE(s, nullptr);
    TestDriverCancel& gate = testDriverControl.cancel;
    testDriverHoldExecute(gate);
    SQLRETURN executed = SQL_ERROR, cancelled = SQL_ERROR;
    std::thread first([&] { executed = run(s, "select a from t", true); });
    testDriverAwaitHeld(gate, 1);
    std::thread second([&] { cancelled = s->SQLCancel(); });
    // In the unlocked pass the gate stays shut until the cancel has arrived. Were it opened
    // earlier, the execution could end first and the cancel would find an idle statement and close
    // it.
    if (unlocked) {
      testDriverAwaitServerCancels(gate, 1);
    } else {
      // A cancel that did not wait reaches the server instead.
      while (!hasWaiter(&conn->connectionLock) && !__atomic_load_n(&gate.serverCancels, __ATOMIC_ACQUIRE))
        std::this_thread::yield();
    }
    testDriverReleaseExecute(gate);
    first.join();
    second.join();
    EXPECT_TRUE(SQL_SUCCEEDED(executed));
    EXPECT_EQ(gate.serverCancels, unlocked ? 1 : 0);
    // The two outcomes differ in the result as well: plain success for a cancel sent to the
    // server, success with info for one that closed the statement.
    EXPECT_EQ(cancelled, unlocked ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
    if (!unlocked) {
      // The text was executed directly, so the close leaves nothing prepared.
      EXPECT_EQ(s->state, STMT_ALLOCATED);
    }
    EXPECT_TRUE(lockIsFree(&conn->connectionLock));
  }
}

// A cancel that closes an idle statement changes it: it waits until the
// call running on another statement of the connection has given back the
// connection's lock.
TEST_F(CursorTest, ClosingCancelWaitsForTheModelsLock) {
  // Two statements share one connection lock. The first is held inside the driver while the
  // second, idle one is cancelled with the bit that makes a cancel close.
  TestConnection* conn = connection(BASE_THREAD_PER_CONNECTION);
  conn->workarounds2 = kCancelCloses;
  TestStatement* running = newStatement(conn);
  TestStatement* idle = newStatement(conn);
  ASSERT_NE(idle, nullptr);
  openResult(idle, PREP_EXEC_DIRECT);
  TestDriverCancel& gate = testDriverControl.cancel;
  testDriverHoldExecute(gate);
  SQLRETURN executed = SQL_ERROR, cancelled = SQL_ERROR;
  int returned = 0;
  std::thread first([&] { executed = run(running, "select a from t", true); });
  testDriverAwaitHeld(gate, 1);
  std::thread second([&] {
    cancelled = idle->SQLCancel();
    __atomic_store_n(&returned, 1, __ATOMIC_RELEASE);
  });
  // Ends when the cancel waits for the lock or when it has already returned. A cancel that does
  // not wait therefore fails the check below instead of leaving this loop spinning.
  while (!hasWaiter(&conn->connectionLock) && !__atomic_load_n(&returned, __ATOMIC_ACQUIRE))
    std::this_thread::yield();
  EXPECT_FALSE(__atomic_load_n(&returned, __ATOMIC_ACQUIRE));
  // The idle statement must be untouched for as long as the other call holds the lock.
  EXPECT_EQ(idle->state, STMT_CURSOR_OPEN);
  testDriverReleaseExecute(gate);
  first.join();
  second.join();
  EXPECT_TRUE(SQL_SUCCEEDED(executed));
  EXPECT_EQ(cancelled, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(idle->state, STMT_ALLOCATED);
  // Although the connection was busy, the cancelled statement was not, so the cancel must not
  // reach the server and stop the other statement's call.
  EXPECT_EQ(gate.serverCancels, 0);
}

}  // namespace
