// The entry discipline of connection calls: return codes at the exit, the
// locks of the threading models, and what a call that changes the model or
// switches locking off leaves behind.
#include <future>
#include <thread>

#include "basetest.h"

namespace {

using std::chrono::milliseconds;
const milliseconds kLong(10000);
const milliseconds kShort(200);

struct ReturnCase {
  const char* name;
  TestDriverScript script;
  SQLRETURN expected;
  ZUSIZE_T recordsKept;
};

void PrintTo(const ReturnCase& c, std::ostream* os) { *os << c.name; }

class ReturnCodeTest : public BaseTest,
                       public ::testing::WithParamInterface<std::tuple<ReturnCase, int32_t>> {};

TEST_P(ReturnCodeTest, ExitMakesTheFinalCode) {
  const ReturnCase& c = std::get<0>(GetParam());
  int32_t model = std::get<1>(GetParam());
  useDriverCatalogue();
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  TestConnection* conn = newConnection(env, model);
  ASSERT_NE(conn, nullptr);
  testDriverControl.script = c.script;
  EXPECT_EQ(scriptedCall(conn), c.expected);
  EXPECT_EQ(conn->errorList.getCount(), c.recordsKept);
  // Errors read before warnings, whatever the posting order.
  if (c.script.warnings && c.script.errors) {
    EXPECT_EQ(sqlState(conn->errorList.errorAt(0)), "HY000");
  }
  // The lock is released and the thread's list is back, on every path.
  if (ZuCriticalSection* lock = conn->modelLock()) {
    EXPECT_TRUE(lockIsFree(lock));
  }
  EXPECT_EQ(conn->entryLock, nullptr);
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
  EXPECT_EQ(testDriverControl.calls[TD_EXIT_HOOK], 1u);
}

// Script fields: rc, warnings, errors, entry result, exit result, model, switch-off.
INSTANTIATE_TEST_SUITE_P(
    Table, ReturnCodeTest,
    ::testing::Combine(
        ::testing::Values(
            ReturnCase{"SuccessWithOnlyWarnings", {SQL_SUCCESS, 2, 0, 0, 0, -1, 0}, SQL_SUCCESS_WITH_INFO, 2},
            ReturnCase{"SuccessWithAnErrorStays", {SQL_SUCCESS, 1, 1, 0, 0, -1, 0}, SQL_SUCCESS, 2},
            ReturnCase{"SuccessQuiet", {SQL_SUCCESS, 0, 0, 0, 0, -1, 0}, SQL_SUCCESS, 0},
            ReturnCase{"NoDataWithWarningsStays", {SQL_NO_DATA, 1, 0, 0, 0, -1, 0}, SQL_NO_DATA, 1},
            ReturnCase{"NeedDataWithWarningsStays", {SQL_NEED_DATA, 1, 0, 0, 0, -1, 0}, SQL_NEED_DATA, 1},
            ReturnCase{"StillExecutingWithWarningsStays", {SQL_STILL_EXECUTING, 1, 0, 0, 0, -1, 0},
                       SQL_STILL_EXECUTING, 1},
            ReturnCase{"FailingExitHookOverSuccess", {SQL_SUCCESS, 1, 0, 0, 1, -1, 0}, SQL_ERROR, 1},
            ReturnCase{"FailingExitHookOverNoData", {SQL_NO_DATA, 0, 0, 0, 1, -1, 0}, SQL_ERROR, 0},
            ReturnCase{"RefusingEntryHook", {SQL_SUCCESS, 1, 0, 1, 0, -1, 0}, SQL_ERROR, 1}),
        ::testing::Values(BASE_THREADSAFE, BASE_THREAD_PER_CONNECTION, BASE_THREAD_PER_DRIVER)),
    [](const ::testing::TestParamInfo<std::tuple<ReturnCase, int32_t>>& i) {
      return std::string(std::get<0>(i.param).name) + "_Model" + std::to_string(std::get<1>(i.param));
    });

using EntryTest = BaseTest;

TEST_F(EntryTest, RefusalPostsTheDriversTextAndSkipsTheWork) {
  useDriverCatalogue();
  BaseEnv* env = newEnv();
  TestConnection* conn = newConnection(env, BASE_THREAD_PER_CONNECTION);
  testDriverControl.script.entryResult = 1;
  testDriverControl.script.warnings = 3;
  EXPECT_EQ(scriptedCall(conn), SQL_ERROR);
  EXPECT_EQ(testDriverControl.calls[TD_SCRIPTED], 0u);
  ASSERT_EQ(conn->errorList.getCount(), 1u);
  EXPECT_EQ(narrow(conn->errorList.errorAt(0)->getErrorTextW()), "The test driver's entry hook refused the call.");
}

// The bracket runs on every call: with nothing posted it allocates nothing.
TEST_F(EntryTest, QuietCallAllocatesNothing) {
  BaseEnv* env = newEnv();
  for (int32_t model : {BASE_THREADSAFE, BASE_THREAD_PER_CONNECTION, BASE_THREAD_PER_DRIVER}) {
    TestConnection* conn = newConnection(env, model);
    ASSERT_EQ(scriptedCall(conn), SQL_SUCCESS);  // the thread's entry exists from here on
    zuAllocSeam::failAfter(0);
    EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS);
    EXPECT_EQ(zuAllocSeam::failures(), 0) << model;
    zuAllocSeam::reset();
  }
}

TEST_F(EntryTest, EntranceEmptiesTheListOfThePreviousCall) {
  BaseEnv* env = newEnv();
  TestConnection* conn = newConnection(env, BASE_THREAD_PER_CONNECTION);
  testDriverControl.script.warnings = 2;
  EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS_WITH_INFO);
  testDriverControl.script.warnings = 0;
  EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS);
  EXPECT_EQ(conn->errorList.getCount(), 0u);
}

// Two connections of one driver on two threads: the first one's entry hook
// blocks on a latch while it holds its lock.
struct ModelCase {
  int32_t model;
  bool secondRunsWhileFirstHeld;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << "model " << c.model; }

class ModelLockTest : public BaseTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(ModelLockTest, SecondConnectionWaitsOnlyUnderThreadPerDriver) {
  BaseEnv* env = newEnv();
  TestConnection* first = newConnection(env, GetParam().model);
  TestConnection* second = newConnection(env, GetParam().model);
  Latch firstEntered, releaseFirst, secondEntered;
  first->onEntrance = [&] {
    firstEntered.open();
    releaseFirst.wait();
  };
  second->onEntrance = [&] { secondEntered.open(); };
  auto a = std::async(std::launch::async, [&] { return scriptedCall(first); });
  ASSERT_TRUE(firstEntered.waitFor(kLong));
  auto b = std::async(std::launch::async, [&] { return scriptedCall(second); });
  if (GetParam().secondRunsWhileFirstHeld) {
    EXPECT_TRUE(secondEntered.waitFor(kLong));
  } else {
    EXPECT_FALSE(secondEntered.waitFor(kShort));
  }
  releaseFirst.open();
  EXPECT_TRUE(secondEntered.waitFor(kLong));
  EXPECT_EQ(a.get(), SQL_SUCCESS);
  EXPECT_EQ(b.get(), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelLockTest,
                         ::testing::Values(ModelCase{BASE_THREAD_PER_CONNECTION, true},
                                           ModelCase{BASE_THREAD_PER_DRIVER, false}),
                         [](const ::testing::TestParamInfo<ModelCase>& i) {
                           return i.param.model == BASE_THREAD_PER_CONNECTION ? std::string("PerConnection")
                                                                              : std::string("PerDriver");
                         });

// THREADCAPABILITY read inside a call changes the model between entrance and
// exit: the exit gives back what the entrance took, and nothing else.
class ModelChangeTest : public BaseTest, public ::testing::WithParamInterface<std::pair<int32_t, int32_t>> {};

TEST_P(ModelChangeTest, ExitReleasesWhatTheEntranceTook) {
  BaseEnv* env = newEnv();
  TestConnection* conn = newConnection(env, GetParam().first);
  ZuCriticalSection* driverLock = baseDriverLock(TD_DRIVER_NUMBER);
  ASSERT_NE(driverLock, nullptr);
  testDriverControl.script.modelDuringWork = GetParam().second;
  EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS);
  EXPECT_EQ(conn->threadingModel, GetParam().second);
  EXPECT_TRUE(lockIsFree(&conn->connectionLock));
  EXPECT_TRUE(lockIsFree(driverLock));
  // Calls under the new model still come and go.
  testDriverControl.script.modelDuringWork = -1;
  EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS);
  EXPECT_TRUE(lockIsFree(&conn->connectionLock));
  EXPECT_TRUE(lockIsFree(driverLock));
}

INSTANTIATE_TEST_SUITE_P(Changes, ModelChangeTest,
                         ::testing::Values(std::make_pair(1, 2), std::make_pair(2, 1), std::make_pair(0, 1),
                                           std::make_pair(1, 0), std::make_pair(0, 2), std::make_pair(2, 0)),
                         [](const ::testing::TestParamInfo<std::pair<int32_t, int32_t>>& i) {
                           return "From" + std::to_string(i.param.first) + "To" + std::to_string(i.param.second);
                         });

// APPLICATIONUSINGTHREADS=0 under THREADPERCONNECTION: the call that reads it
// ends with its lock released, and later calls take no lock.
TEST_F(EntryTest, SwitchOffReleasesTheConnectionLockAndLaterCallsSkipIt) {
  BaseEnv* env = newEnv();
  TestConnection* conn = newConnection(env, BASE_THREAD_PER_CONNECTION);
  bool freeInWork = false;
  conn->onWork = [&] { freeInWork = lockIsFree(&conn->connectionLock); };
  testDriverControl.script.disableLocking = 1;
  EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS);
  EXPECT_TRUE(freeInWork);
  EXPECT_TRUE(baseLockDisabled(&conn->connectionLock));
  testDriverControl.script.disableLocking = 0;
  bool freeInEntrance = false;
  conn->onEntrance = [&] { freeInEntrance = lockIsFree(&conn->connectionLock); };
  EXPECT_EQ(scriptedCall(conn), SQL_SUCCESS);
  EXPECT_TRUE(freeInEntrance);
  EXPECT_TRUE(lockIsFree(&conn->connectionLock));
}

// Under THREADPERDRIVER the per-driver lock is switched off while calls of
// other connections wait on it: each of them still gets it and gives it back.
TEST_F(EntryTest, SwitchOffOfTheDriverLockLetsWaitersThrough) {
  BaseEnv* env = newEnv();
  TestConnection* first = newConnection(env, BASE_THREAD_PER_DRIVER);
  TestConnection* second = newConnection(env, BASE_THREAD_PER_DRIVER);
  TestConnection* third = newConnection(env, BASE_THREAD_PER_DRIVER);
  ZuCriticalSection* driverLock = baseDriverLock(TD_DRIVER_NUMBER);
  TestDriverScript switchOff{SQL_SUCCESS, 0, 0, 0, 0, -1, 1};
  first->script = &switchOff;
  Latch firstEntered, releaseFirst;
  first->onEntrance = [&] {
    firstEntered.open();
    releaseFirst.wait();
  };
  auto a = std::async(std::launch::async, [&] { return scriptedCall(first); });
  ASSERT_TRUE(firstEntered.waitFor(kLong));
  auto b = std::async(std::launch::async, [&] { return scriptedCall(second); });
  auto c = std::async(std::launch::async, [&] { return scriptedCall(third); });
  // Time for both to block on the lock (they pass as well if they come later).
  EXPECT_EQ(b.wait_for(kShort), std::future_status::timeout);
  releaseFirst.open();
  bool done = a.wait_for(kLong) == std::future_status::ready && b.wait_for(kLong) == std::future_status::ready &&
              c.wait_for(kLong) == std::future_status::ready;
  EXPECT_TRUE(done);
  if (!done) {
    // Let a stuck waiter go, so that the test can end.
    for (int i = 0; i < 3; i++) pthread_mutex_unlock(&driverLock->mutex);
  }
  EXPECT_EQ(a.get(), SQL_SUCCESS);
  EXPECT_EQ(b.get(), SQL_SUCCESS);
  EXPECT_EQ(c.get(), SQL_SUCCESS);
  EXPECT_TRUE(baseLockDisabled(driverLock));
  EXPECT_TRUE(lockIsFree(driverLock));
  // A later call of any connection of the driver takes no lock.
  bool freeInEntrance = false;
  second->onEntrance = [&] { freeInEntrance = lockIsFree(driverLock); };
  EXPECT_EQ(scriptedCall(second), SQL_SUCCESS);
  EXPECT_TRUE(freeInEntrance);
}

}  // namespace
