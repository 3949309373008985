// The statement's lifecycle: the exit's header fields and the SQL_NO_DATA
// rule, the thread bookkeeping of the entrance, converters of a dropped
// statement, the saved arguments of asynchronous calls, and the module's
// statements through unixODBC.
#include <thread>

#include "managertest.h"
#include "stmtfixture.h"
#include "zucharconv.h"
#include "zuerror.h"
#include "zumemory.h"

namespace {

// The scripted outcome of one call, followed by what the application should see: the return code,
// the row count in the diagnostic header and the name of the dynamic function.
struct ExitCase {
  const char* name;
  uint16_t functionId;
  ZuSqlVerb verb;
  int64_t rowCount;
  int32_t odbc2;
  TestDriverStatement script;  // rc, warnings, errors, entry, exit (the rest set from the case)
  SQLRETURN expected;
  SQLLEN diagRowCount;
  const char* dynamicFunction;
};

// googletest finds this by argument lookup; without it a failing case would be printed as the raw
// bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class StmtExitTest : public StmtTest, public ::testing::WithParamInterface<ExitCase> {};

const uint16_t kExecute = SQL_API_SQLEXECUTE;
const uint16_t kExecDirect = SQL_API_SQLEXECDIRECT;

// The scripted call runs through the statement's entrance and exit with the case's function id,
// and the header fields are then read back from the statement's error list.
TEST_P(StmtExitTest, HeaderFieldsAndResult) {
  const ExitCase& c = GetParam();
  useDriverCatalogue();
  TestConnection* conn = newConnection(BASE_THREADSAFE);
  ASSERT_NE(conn, nullptr);
  // This switch decides whether an execution that touched no rows may return SQL_NO_DATA: with 1,
  // the same UPDATE of 0 rows returns SQL_SUCCESS.
  conn->env->odbc2Behaviour = c.odbc2;
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  *s->script = c.script;
  // These settings follow the copy of the whole script, which would otherwise overwrite them.
  s->script->verb = c.verb;
  s->script->noun = ZU_NOUN_TABLE;
  s->script->rowCount = c.rowCount;
  // The count is set in the script and on the statement alike. The cast to 32 bits loses nothing,
  // as the cases use at most 7.
  s->executionRowCount = static_cast<int32_t>(c.rowCount);
  EXPECT_EQ(s->scriptedCall(c.functionId), c.expected);

  // The row count is an SQLLEN: all eight bytes are written.
  SQLLEN rows;
  // A write of only four bytes would leave 0xAA in the upper half, and the comparison would fail
  // even for a count of 0.
  memset(&rows, 0xAA, sizeof rows);
  EXPECT_EQ(s->errorList.SQLGetDiagFieldW(0, SQL_DIAG_ROW_COUNT, &rows, sizeof rows, nullptr), SQL_SUCCESS);
  EXPECT_EQ(rows, c.diagRowCount);
  SQLWCHAR text[64] = {};
  SQLSMALLINT length = 0;
  // For this wide function the length is in bytes, so sizeof is right here, whereas
  // SQLDescribeColW counts characters.
  EXPECT_EQ(s->errorList.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(narrow(text), c.dynamicFunction);
  if (std::string(c.dynamicFunction) == "UPDATE WHERE") {
    SQLINTEGER code = 0;
    s->errorList.SQLGetDiagFieldW(0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, sizeof code, nullptr);
    EXPECT_EQ(code, SQL_DIAG_UPDATE_WHERE);
  }
  // Nothing of the call is left behind.
  EXPECT_EQ(s->currentFunctionId, BASE_NO_FUNCTION);
  // During the call the statement's own error list is the current one for the thread; afterwards
  // the test's list has to be back on top.
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
  EXPECT_TRUE(lockIsFree(&s->statementLock));
  // The exit hook must run exactly once, also when the body or the hook itself fails.
  EXPECT_EQ(s->calls[TS_EXIT_HOOK], 1u);
}

// Fields not passed stay zero, among them the entry hook's result, so the entrance succeeds for
// each script made here.
TestDriverStatement scriptOf(int32_t rc, int32_t warnings, int32_t errors, int32_t exitResult) {
  TestDriverStatement s{};
  s.rc = rc;
  s.warnings = warnings;
  s.errors = errors;
  s.exitResult = exitResult;
  return s;
}

// The quiet script succeeds without a record. The others differ from it in one respect each: a
// warning, a failing exit hook, or an error with a failing return code.
const TestDriverStatement kQuiet{};
const TestDriverStatement kWarning = scriptOf(SQL_SUCCESS, 1, 0, 0);
const TestDriverStatement kExitFails = scriptOf(SQL_SUCCESS, 0, 0, 1);
const TestDriverStatement kFails = scriptOf(SQL_ERROR, 0, 1, 0);

// SQL_NO_DATA needs an UPDATE, DELETE or INSERT with 0 rows, run through execute or execdirect
// under ODBC 3 behaviour. A warning does not prevent it, but an error keeps SQL_ERROR. For the
// option call the header shows 0 rows and no function name, even though the script holds an UPDATE
// of 7 rows.
INSTANTIATE_TEST_SUITE_P(
    Table, StmtExitTest,
    ::testing::Values(
        ExitCase{"UpdateNoRowOdbc3", kExecute, ZU_VERB_UPDATE, 0, 0, kQuiet, SQL_NO_DATA, 0, "UPDATE WHERE"},
        ExitCase{"UpdateNoRowOdbc2", kExecute, ZU_VERB_UPDATE, 0, 1, kQuiet, SQL_SUCCESS, 0, "UPDATE WHERE"},
        ExitCase{"DeleteNoRowWithWarning", kExecDirect, ZU_VERB_DELETE, 0, 0, kWarning, SQL_NO_DATA, 0,
                 "DELETE WHERE"},
        ExitCase{"InsertNoRow", kExecDirect, ZU_VERB_INSERT, 0, 0, kQuiet, SQL_NO_DATA, 0, "INSERT"},
        ExitCase{"SelectNoRow", kExecDirect, ZU_VERB_SELECT, 0, 0, kQuiet, SQL_SUCCESS, 0, "SELECT CURSOR"},
        ExitCase{"UpdateRowsCounted", kExecute, ZU_VERB_UPDATE, 7, 0, kQuiet, SQL_SUCCESS, 7, "UPDATE WHERE"},
        ExitCase{"UpdateFailingStays", kExecute, ZU_VERB_UPDATE, 0, 0, kFails, SQL_ERROR, 0, "UPDATE WHERE"},
        ExitCase{"OtherFunctionHasNoRowCount", SQL_API_SQLGETSTMTOPTION, ZU_VERB_UPDATE, 7, 0, kQuiet, SQL_SUCCESS,
                 0, ""},
        ExitCase{"MoreResultsKeepsRowCount", SQL_API_SQLMORERESULTS, ZU_VERB_UPDATE, 0, 0, kQuiet, SQL_SUCCESS, 0,
                 ""},
        // The statement's exit gives SQL_SUCCESS_WITH_INFO where the
        // connection's gives SQL_ERROR.
        ExitCase{"FailingExitHook", kExecute, ZU_VERB_UPDATE, 3, 0, kExitFails, SQL_SUCCESS_WITH_INFO, 3,
                 "UPDATE WHERE"}),
    [](const ::testing::TestParamInfo<ExitCase>& i) { return std::string(i.param.name); });

using StmtLifecycleTest = StmtTest;

// A statement is registered with the thread that last called it. Moving it to another thread and
// back must shift one use between the two entries, never leak or double it.
TEST_F(StmtLifecycleTest, SecondThreadReregistersAndTheFirstLosesAUse) {
  TestConnection* conn = newConnection(BASE_THREADSAFE);
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->scriptedCall(SQL_API_SQLGETSTMTOPTION), SQL_SUCCESS);
  ZuThreadInfo* mine = getThreadInfo();
  ASSERT_EQ(s->threadInfo, mine);
  // Read after the first call, so the number includes the statement's own use; once the other
  // thread has taken over, it should be one lower.
  unsigned long myUses = mine->useCount;

  Latch called, done;
  ZuThreadInfo* theirs = nullptr;
  unsigned long theirUses = 0;
  SQLRETURN theirRc = SQL_ERROR;
  std::thread other([&] {
    theirRc = s->scriptedCall(SQL_API_SQLGETSTMTOPTION);
    theirs = getThreadInfo();
    // The count is copied before the latch opens, so the main thread compares a value that no
    // longer changes.
    theirUses = theirs ? theirs->useCount.load() : 0;
    called.open();
    // The thread waits here so that it is still alive while the main thread compares the entries
    // and the counts.
    done.wait();
  });
  called.wait();
  EXPECT_EQ(theirRc, SQL_SUCCESS);
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(s->threadInfo, theirs);
  // The statement holds one use of the thread it last ran on.
  EXPECT_EQ(theirUses, 1u);
  EXPECT_EQ(mine->useCount, myUses - 1);
  done.open();
  other.join();
  // Back on this thread: registered again, the other entry released.
  EXPECT_EQ(s->scriptedCall(SQL_API_SQLGETSTMTOPTION), SQL_SUCCESS);
  EXPECT_EQ(mine->useCount, myUses);
  // The entry is read after its thread has ended, so thread entries have to outlive their threads.
  EXPECT_EQ(theirs->useCount, 0u);
}

// Every free thread entry is taken while it lives, under an id no thread
// has (thread ids come back), so that the next new thread needs a new one.
class BusyThreadEntries {
 public:
  BusyThreadEntries() {
    // Entries in use are passed over. The ones taken are remembered, because the destructor must
    // free those and no others.
    for (auto* e = static_cast<ZuThreadInfo*>(mdsGetPerTaskData(PTD_THREAD_LIST)); e; e = e->next)
      if (!e->useCount) {
        e->useCount = 1;
        e->threadId = BaseStatement::NoThread;
        taken_.push_back(e);
      }
  }
  ~BusyThreadEntries() {
    // A count of 0 makes the entry free again; the impossible thread id stays in it until a thread
    // takes it over.
    for (ZuThreadInfo* e : taken_) e->useCount = 0;
  }

 private:
  std::vector<ZuThreadInfo*> taken_;
};

// With all free entries occupied, the new thread must allocate one, and that allocation fails. The
// call then has no thread entry to work with, so its error has to be found on the statement.
TEST_F(StmtLifecycleTest, UnregisteredThreadLeavesItsDiagnosticOnTheStatement) {
  useDriverCatalogue();
  TestConnection* conn = newConnection(BASE_THREADSAFE);
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  // The starting values are the opposite of what is expected, so a thread body that never ran
  // cannot pass the checks.
  SQLRETURN failed = SQL_SUCCESS, retried = SQL_ERROR;
  ZuErrorList* listAfterRetry = &errors();
  std::string afterFailure;
  {
    // The entries must stay taken until the thread has finished; the join inside this block
    // ensures that.
    BusyThreadEntries busy;
    std::thread other([&] {
      // The first allocation of this thread fails. The reset below comes before the second call,
      // which can then get its entry.
      zuAllocSeam::failAfter(0);
      failed = s->scriptedCall(SQL_API_SQLGETSTMTOPTION);
      zuAllocSeam::reset();
      afterFailure = odbcNumbers(s->errorList);
      retried = s->scriptedCall(SQL_API_SQLGETSTMTOPTION);
      listAfterRetry = ZuErrorKeeper::getErrorList();
    });
    other.join();
  }
  EXPECT_EQ(failed, SQL_ERROR);
  // Out of memory even for the record: the statement reads the memory error.
  EXPECT_EQ(afterFailure, "61*");
  // The count is 1 after two calls: the refused one never reached its body.
  EXPECT_EQ(s->calls[TS_SCRIPTED], 1u);
  EXPECT_EQ(retried, SQL_SUCCESS);
  // The current error list belongs to the thread. The new thread had none before the call and must
  // have none afterwards, while the main thread's list is untouched.
  EXPECT_EQ(listAfterRetry, nullptr);
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
}

TEST_F(StmtLifecycleTest, RefusedEntranceGivesBackTheListItPushed) {
  useDriverCatalogue();
  TestConnection* conn = newConnection(BASE_THREADSAFE);
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  // The entry hook refuses the call after the entrance has pushed the error list and taken the
  // lock; both have to be undone although the body never runs.
  s->script->entryResult = 1;
  EXPECT_EQ(s->scriptedCall(SQL_API_SQLGETSTMTOPTION), SQL_ERROR);
  EXPECT_EQ(s->calls[TS_SCRIPTED], 0u);
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
  EXPECT_EQ(s->errorList.getCount(), 1u);
  EXPECT_TRUE(lockIsFree(&s->statementLock));
}

// Whether a thread waits on the mutex (glibc marks a contended lock 2).
bool hasWaiter(pthread_mutex_t* m) { return __atomic_load_n(&m->__data.__lock, __ATOMIC_ACQUIRE) == 2; }

// The test holds the connection's lock, so the call stops between clearing the cancel flag and
// checking it, which is the moment a cancel must not be lost.
TEST_F(StmtLifecycleTest, CancelArrivingWhileTheCallWaitsFailsIt) {
  useDriverCatalogue();
  TestConnection* conn = newConnection(BASE_THREAD_PER_CONNECTION);
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  pthread_mutex_lock(&conn->connectionLock.mutex);
  SQLRETURN rc = SQL_SUCCESS;
  std::thread caller([&] { rc = s->scriptedCall(SQL_API_SQLGETSTMTOPTION); });
  // The caller has cleared the flag and waits for the lock.
  while (!hasWaiter(&conn->connectionLock.mutex)) std::this_thread::yield();
  // Set before the waiter was seen, the flag might have been cleared by the entrance and the call
  // would have succeeded.
  __atomic_store_n(&s->cancelFlag, 1, __ATOMIC_RELEASE);
  pthread_mutex_unlock(&conn->connectionLock.mutex);
  caller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(odbcNumbers(s->errorList), "65");
  EXPECT_EQ(sqlState(s->errorList.errorAt(0)), "HY008");
  // The flag is checked once the lock is held and before the driver's entry hook, so the driver
  // sees nothing of the cancelled call.
  EXPECT_EQ(s->calls[TS_ENTRY_HOOK], 0u);
  // The exit cleared the flag: the next call runs.
  EXPECT_EQ(s->cancelFlag, 0);
  EXPECT_EQ(s->scriptedCall(SQL_API_SQLGETSTMTOPTION), SQL_SUCCESS);
}

struct LockCase {
  const char* name;
  int32_t model;
  bool applicationThreads;
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class StmtLockTest : public StmtTest, public ::testing::WithParamInterface<LockCase> {};

// The locks are sampled from inside the call through onWork and again after it, so a wrong lock,
// an extra one and one left locked each show up.
TEST_P(StmtLockTest, TheModelsLockIsHeldDuringTheCall) {
  const LockCase& c = GetParam();
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  TestConnection* conn = BaseTest::newConnection(env, c.model);
  conn->applicationUsingThreads = c.applicationThreads;
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  // Without application threads no lock is expected. No candidate equals null, so all three must
  // then be free during the call.
  ZuCriticalSection* expected = c.applicationThreads ? s->modelLock() : nullptr;
  ZuCriticalSection* candidates[] = {&s->statementLock, &conn->connectionLock, baseDriverLock(TD_DRIVER_NUMBER)};
  bool held[3] = {};
  s->onWork = [&] {
    for (int i = 0; i < 3; i++) held[i] = !lockIsFree(candidates[i]);
  };
  ASSERT_EQ(s->scriptedCall(SQL_API_SQLGETSTMTOPTION), SQL_SUCCESS);
  for (int i = 0; i < 3; i++) {
    // Under the per-connection model held should read false, true, false, because the connection's
    // lock is the second candidate.
    EXPECT_EQ(held[i], candidates[i] == expected) << i;
    EXPECT_TRUE(lockIsFree(candidates[i])) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StmtLockTest,
                         ::testing::Values(LockCase{"ThreadSafe", BASE_THREADSAFE, true},
                                           LockCase{"PerConnection", BASE_THREAD_PER_CONNECTION, true},
                                           LockCase{"PerDriver", BASE_THREAD_PER_DRIVER, true},
                                           LockCase{"ThreadSafeNoApplicationThreads", BASE_THREADSAFE, false}),
                         [](const ::testing::TestParamInfo<LockCase>& i) { return std::string(i.param.name); });

struct DropCase {
  const char* name;
  int32_t model;
  bool throughReset;  // resetToAllocated(1, 0) before the delete
};

void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class StmtDropTest : public StmtTest, public ::testing::WithParamInterface<DropCase> {};

// Under the per-connection model the statement borrows the connection's converter; otherwise it
// owns one. Both ways of dropping the statement have to respect that.
TEST_P(StmtDropTest, OnlyItsOwnConverterGoes) {
  TestConnection* conn = newConnection(GetParam().model);
  TestStatement* s = newStatement(conn);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->characterConverter, nullptr);
  bool shared = GetParam().model == BASE_THREAD_PER_CONNECTION;
  EXPECT_EQ(s->characterConverter == conn->characterConverter, shared);
  if (GetParam().throughReset) {
    EXPECT_EQ(s->resetToAllocated(1, 0), 0);
    EXPECT_EQ(s->calls[TS_TO_ALLOCATED], 1u);
    // The reset gives up an owned converter and clears the pointer, while a borrowed one stays in
    // place.
    EXPECT_EQ(s->characterConverter == nullptr, !shared);
  }
  forget(s);
  delete s;
  // The connection's converter still serves (the sanitizer sees a freed one).
  if (shared) {
    ASSERT_NE(conn->characterConverter, nullptr);
    EXPECT_GT(conn->characterConverter->uxMaxCharSize(106), 0);
  }
  // The destructor has to take the statement off the connection's list, whichever way it was
  // dropped.
  EXPECT_EQ(conn->statements.getCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, StmtDropTest,
                         ::testing::Values(DropCase{"ThreadSafeReset", BASE_THREADSAFE, true},
                                           DropCase{"ThreadSafeDestructor", BASE_THREADSAFE, false},
                                           DropCase{"PerConnectionReset", BASE_THREAD_PER_CONNECTION, true},
                                           DropCase{"PerConnectionDestructor", BASE_THREAD_PER_CONNECTION, false}),
                         [](const ::testing::TestParamInfo<DropCase>& i) { return std::string(i.param.name); });

// The application may reuse its buffer while an asynchronous call is pending, so the text has to
// be copied and its length settled at the first call.
TEST_F(StmtLifecycleTest, SaveAsyncStringKeepsItsOwnCopy) {
  useDriverCatalogue();
  TestStatement* s = newStatement(newConnection(BASE_THREADSAFE));
  ASSERT_NE(s, nullptr);
  std::u16string text = u16("select 1");
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(s->saveAsyncString(W(text), &length), 0);
  // SQL_NTS is replaced by the length in characters: "select 1" has 8, although it takes 16 bytes.
  EXPECT_EQ(length, 8);
  ASSERT_NE(s->asyncText, nullptr);
  EXPECT_NE(s->asyncText, W(text));
  const unsigned short* saved = s->asyncText;
  // The re-entered call hands back the saved copy itself.
  length = 8;
  EXPECT_EQ(s->saveAsyncString(saved, &length), 0);
  // The pointer must not change: passing in the saved text neither replaces nor releases it.
  EXPECT_EQ(s->asyncText, saved);
  EXPECT_EQ(narrow(s->asyncText), "select 1");
  // Of the negative lengths, SQL_NTS has a meaning but -4 has none. The error goes to the test's
  // list, because the method is called here without the entrance.
  length = -4;
  EXPECT_EQ(s->saveAsyncString(W(text), &length), 1);
  EXPECT_EQ(odbcNumbers(errors()), "82");
  EXPECT_EQ(sqlState(errors().errorAt(0)), "HY090");
}

// The second argument is a mask of descriptors: 2 selects the ARD alone, and 7 includes the IRD
// and the IPD as well.
TEST_F(StmtLifecycleTest, AllocArraysGrowsOnlyWhatIsAsked) {
  TestStatement* s = newStatement(newConnection(BASE_THREADSAFE));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->allocArrays(0, 7), 0);
  EXPECT_EQ(s->ird->getCount(), 0u);
  EXPECT_EQ(s->currentARD->getCount(), 0u);
  EXPECT_EQ(s->currentAPD->getCount(), 0u);
  EXPECT_EQ(s->ipd->getCount(), 0u);
  EXPECT_EQ(s->allocArrays(3, 2), 0);
  EXPECT_EQ(s->currentARD->getCount(), 3u);
  EXPECT_EQ(s->ird->getCount(), 0u);
  EXPECT_EQ(s->currentARD->record(0)->type, SQL_C_DEFAULT);
  // Fewer than held: nothing shrinks.
  EXPECT_EQ(s->allocArrays(2, 7), 0);
  EXPECT_EQ(s->currentARD->getCount(), 3u);
  EXPECT_EQ(s->ird->getCount(), 2u);
  EXPECT_EQ(s->ipd->getCount(), 2u);
}

TEST_F(StmtLifecycleTest, ArgumentStackKeepsPointerWideValues) {
  TestStatement* s = newStatement(newConnection(BASE_THREADSAFE));
  ASSERT_NE(s, nullptr);
  // The value is 4294967301; cut to 32 bits it would come back as 5. The shift needs a pointer
  // type wider than 32 bits.
  const uintptr_t wide = (static_cast<uintptr_t>(1) << 32) + 5;
  ASSERT_EQ(s->pushArgument(7), 0);
  ASSERT_EQ(s->pushArgument(wide), 0);
  // The last argument pushed comes off first, so saved arguments have to be popped in reverse
  // order.
  EXPECT_EQ(s->popArgument(), wide);
  EXPECT_EQ(s->popArgument(), 7u);
  EXPECT_EQ(s->argumentStack.getCount(), 0u);
}

// The two resets go different distances: the first closes the cursor and keeps the prepared
// statement with its columns, the second discards the preparation and the description too.
TEST_F(StmtLifecycleTest, ResetsReturnToTheirStates) {
  TestStatement* s = newStatement(newConnection(BASE_THREADSAFE));
  ASSERT_NE(s, nullptr);
  s->state = STMT_CURSOR_OPEN;
  s->prepareKind = PREP_PREPARED;
  s->cachedRowCount = 12;
  s->resultColumns = 3;
  s->stmtFlags |= BaseStatement::ColumnsDescribed | BaseStatement::ForUpdate;
  EXPECT_EQ(s->resetToPrepared(), 0);
  EXPECT_EQ(s->state, STMT_PREPARED);
  // -1 means that no row count is known, which differs from a count of 0.
  EXPECT_EQ(s->cachedRowCount, -1);
  // The result description stays.
  EXPECT_EQ(s->resultColumns, 3u);
  // A non-zero savedConcurrency is the value to go back to; the reset moves it into concurrency
  // and leaves 0, so that it is not restored twice.
  s->options.concurrency = SQL_CONCUR_READ_ONLY;
  s->options.savedConcurrency = SQL_CONCUR_VALUES;
  // Cached rows are dropped: the next result starts from an empty cache.
  for (int row = 0; row < 2; row++) {
    // An area is built before each append, which turns it into a cached row; two rounds give the
    // two rows checked below.
    ASSERT_NE(s->staticCache.buildArea(100), nullptr);
    ASSERT_EQ(s->staticCache.append(100), 0);
  }
  EXPECT_EQ(s->staticCache.rowCount(), 2u);
  s->staticRows = 2;
  s->xmlPersistMode = 2;
  EXPECT_EQ(s->resetToAllocated(0, 0), 0);
  EXPECT_EQ(s->staticCache.rowCount(), 0u);
  EXPECT_EQ(s->staticCache.memoryBytes(), 0u);
  EXPECT_EQ(s->staticRows, 0u);
  EXPECT_EQ(s->xmlPersistMode, 1);
  EXPECT_EQ(s->state, STMT_ALLOCATED);
  EXPECT_EQ(s->prepareKind, PREP_NONE);
  EXPECT_EQ(s->resultColumns, 0u);
  EXPECT_EQ(s->stmtFlags & (BaseStatement::ColumnsDescribed | BaseStatement::ForUpdate), 0u);
  EXPECT_EQ(s->options.concurrency, static_cast<uint32_t>(SQL_CONCUR_VALUES));
  EXPECT_EQ(s->options.savedConcurrency, 0u);
  // With 0 as the first argument the converter stays, whereas StmtDropTest passes 1 and loses a
  // converter the statement owns.
  EXPECT_NE(s->characterConverter, nullptr);
}

}  // namespace

namespace {

// The module's statements as unixODBC reaches them.
using StmtManagerTest = ManagerTest;

TEST_F(StmtManagerTest, ModuleExportsTheStatementEntries) {
  // RTLD_NOW makes an unresolved symbol fail here and not at a later call; RTLD_LOCAL keeps the
  // module's entry names from being used to resolve those of libraries loaded later.
  void* m = dlopen(WD_TESTDRV_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(m, nullptr) << dlerror();
  for (const char* name : {"SQLGetStmtAttrW", "SQLSetStmtAttrW", "SQLSetScrollOptions"})
    EXPECT_NE(dlsym(m, name), nullptr) << name;
  dlclose(m);
}

TEST_F(StmtManagerTest, AllocateReadAttributesAndFree) {
  TestDriverControl* control = connect();
  ASSERT_NE(control, nullptr);
  // The counters are cleared after connecting, so the 1 expected for allocated and freed comes
  // from this test's statement.
  control->statement = TestDriverStatement{};

  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  EXPECT_EQ(control->statement.allocated, 1u);
  SQLULEN value;
  memset(&value, 0xAA, sizeof value);
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1u);
  // The limit and its warning reach the application.
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(20000), 0),
            SQL_SUCCESS_WITH_INFO);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "01S02");
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr), SQL_SUCCESS);
  // The value read back is 10000 and not the 20000 asked for, so the limit is really stored and
  // not merely announced by the warning.
  EXPECT_EQ(value, 10000u);
  // The scripted call brackets in the driver's statement.
  control->statement.warnings = 1;
  // What counts here is the return code: the scripted warning turns success into
  // SQL_SUCCESS_WITH_INFO on its way through unixODBC.
  EXPECT_EQ(SQLGetStmtAttr(stmt, TD_STMT_SCRIPTED_ATTR, &value, 0, nullptr), SQL_SUCCESS_WITH_INFO);
  control->statement.warnings = 0;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(control->statement.freed, 1u);
}

}  // namespace
