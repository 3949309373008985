// The environment: its attributes, the per-driver lock table it keeps alive,
// and its list of connections.
#include <thread>

#include "basetest.h"
#include "baseerr.h"

namespace {

struct EnvAttrCase {
  const char* name;
  std::vector<std::pair<SQLINTEGER, intptr_t>> sets;  // each must succeed quietly
  SQLINTEGER get;
  SQLRETURN rc;
  int32_t value;       // read back (unchanged marker when the call fails)
  const char* state;   // SQLSTATE of the one record, or "" for none
};

const int32_t kUntouched = 0x5a5a5a5a;

void PrintTo(const EnvAttrCase& c, std::ostream* os) { *os << c.name; }

class EnvAttrTest : public BaseTest, public ::testing::WithParamInterface<EnvAttrCase> {};

TEST_P(EnvAttrTest, GetAfterSets) {
  const EnvAttrCase& c = GetParam();
  useDriverCatalogue();
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  for (const auto& s : c.sets) {
    EXPECT_EQ(env->SQLSetEnvAttr(s.first, reinterpret_cast<SQLPOINTER>(s.second), 0), SQL_SUCCESS);
    EXPECT_EQ(env->errorList.getCount(), 0u);
  }
  // The value is written as a 32-bit integer: the word after it stays.
  int32_t out[2] = {kUntouched, kUntouched};
  EXPECT_EQ(env->SQLGetEnvAttr(c.get, out, 0, nullptr), c.rc);
  EXPECT_EQ(out[0], c.value);
  EXPECT_EQ(out[1], kUntouched);
  if (*c.state) {
    ASSERT_EQ(env->errorList.getCount(), 1u);
    EXPECT_EQ(env->errorList.errorAt(0)->stateId, BASE_ERR_INVALID_ATTRIBUTE);
    EXPECT_EQ(sqlState(env->errorList.errorAt(0)), c.state);
  } else {
    EXPECT_EQ(env->errorList.getCount(), 0u);
  }
  // The call's list is no longer the thread's.
  EXPECT_EQ(ZuErrorKeeper::getErrorList(), &errors());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvAttrTest,
    ::testing::Values(EnvAttrCase{"Get1065", {}, 1065, SQL_SUCCESS, 1, ""},
                      EnvAttrCase{"GetOutputNts", {}, SQL_ATTR_OUTPUT_NTS, SQL_SUCCESS, 1, ""},
                      EnvAttrCase{"Get201Refused", {}, 201, SQL_ERROR, kUntouched, "HY092"},
                      EnvAttrCase{"VersionDefault3", {}, SQL_ATTR_ODBC_VERSION, SQL_SUCCESS, 3, ""},
                      EnvAttrCase{"Set2Reads2", {{200, 2}}, 200, SQL_SUCCESS, 2, ""},
                      EnvAttrCase{"Set3Reads3", {{200, 2}, {200, 3}}, 200, SQL_SUCCESS, 3, ""},
                      EnvAttrCase{"Set201ChangesNothing", {{200, 2}, {201, 1}, {10001, 0}}, 200, SQL_SUCCESS, 2, ""},
                      EnvAttrCase{"Set201StillNotReadable", {{201, 1}}, 201, SQL_ERROR, kUntouched, "HY092"}),
    [](const ::testing::TestParamInfo<EnvAttrCase>& i) { return std::string(i.param.name); });

using EnvTest = BaseTest;

uintptr_t envCount() { return reinterpret_cast<uintptr_t>(mdsGetPerTaskData(PTD_ENV_COUNT)); }
void* lockTable() { return mdsGetPerTaskData(PTD_DRIVER_LOCKS); }

TEST_F(EnvTest, LockTableLivesFromFirstToLastEnvironment) {
  ASSERT_EQ(lockTable(), nullptr);
  BaseEnv* first = newEnv();
  BaseEnv* second = newEnv();
  ASSERT_TRUE(first && second);
  void* table = lockTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(envCount(), 2u);
  // A switched-off per-driver lock stays off only while the table lives.
  baseDisableLock(baseDriverLock(TD_DRIVER_NUMBER));
  freeEnv(first);
  EXPECT_EQ(lockTable(), table);
  EXPECT_TRUE(baseLockDisabled(baseDriverLock(TD_DRIVER_NUMBER)));
  freeEnv(second);
  EXPECT_EQ(lockTable(), nullptr);
  EXPECT_EQ(envCount(), 0u);
  BaseEnv* third = newEnv();
  ASSERT_NE(third, nullptr);
  ASSERT_NE(lockTable(), nullptr);
  EXPECT_EQ(envCount(), 1u);
  for (OdbcDriverNumber n = 0; n < BASE_DRIVER_LOCK_COUNT; n++) EXPECT_FALSE(baseLockDisabled(baseDriverLock(n))) << n;
}

// Every allocation of SQLAllocHandle(ENV) made to fail in turn: the call
// either fails with the memory error and leaves nothing behind, or succeeds
// with a lock table for THREADPERDRIVER connections to use.
TEST_F(EnvTest, AllocationFailuresNeverLeaveAnEnvironmentWithoutLockTable) {
  bool succeeded = false;
  for (long n = 0; n < 32 && !succeeded; n++) {
    SCOPED_TRACE(n);
    errors().clear();
    BaseEnv* env = reinterpret_cast<BaseEnv*>(1);
    zuAllocSeam::failAfter(n);
    SQLRETURN rc = BaseEnv::allocate(TD_DRIVER_NUMBER, "wdtestdrv", &env);
    long failures = zuAllocSeam::failures();
    zuAllocSeam::reset();
    if (rc == SQL_SUCCESS) {
      ASSERT_NE(env, nullptr);
      EXPECT_NE(lockTable(), nullptr);
      EXPECT_EQ(envCount(), 1u);
      BaseEnv::release(env);
      succeeded = failures == 0;
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(env, nullptr);
      EXPECT_EQ(errorNumbers(), "30190*");
      EXPECT_EQ(lockTable(), nullptr);
      EXPECT_EQ(envCount(), 0u);
    }
  }
  EXPECT_TRUE(succeeded);
  errors().clear();
}

// Connections of one environment allocated and freed on several threads.
TEST_F(EnvTest, ConnectionListSurvivesConcurrentAllocation) {
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  const int kThreads = 4, kRounds = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([env] {
      for (int i = 0; i < kRounds; i++) {
        TestConnection* a = new TestConnection(env);
        TestConnection* b = new TestConnection(env);
        delete a;
        delete b;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(env->connectionCount, 0u);
  EXPECT_EQ(env->connections.getCount(), 0u);
  EXPECT_EQ(env->connections.tail, nullptr);
}

TEST_F(EnvTest, ConnectionsAreListedInAllocationOrder) {
  BaseEnv* env = newEnv();
  ASSERT_NE(env, nullptr);
  BaseConnection* a = nullptr;
  BaseConnection* b = nullptr;
  ASSERT_EQ(testDriverAllocConnection(env, &a), SQL_SUCCESS);
  ASSERT_EQ(testDriverAllocConnection(env, &b), SQL_SUCCESS);
  EXPECT_EQ(env->connectionCount, 2u);
  EXPECT_EQ(env->connections.getNodeAtPos(0), a);
  EXPECT_EQ(env->connections.getNodeAtPos(1), b);
  testDriverFreeConnection(a);
  EXPECT_EQ(env->connectionCount, 1u);
  EXPECT_EQ(env->connections.getNodeAtPos(0), b);
  testDriverFreeConnection(b);
  EXPECT_EQ(env->connectionCount, 0u);
}

}  // namespace
