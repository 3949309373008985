// Shared pieces of the framework's in-process tests: an environment of the
// test driver's classes, its connections, latches, and SQLSTATE reading.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "baseconn.h"
#include "baseenv.h"
#include "baselock.h"
#include "testdrv.h"
#include "zutestenv.h"

class BaseTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    testDriverReset();
  }
  void TearDown() override {
    for (BaseConnection* c : connections_) delete c;
    connections_.clear();
    for (BaseEnv* e : envs_) BaseEnv::release(e);
    envs_.clear();
    ZuTestEnv::TearDown();
  }
  // The joined catalogue of the test driver, so that SQLSTATEs read right.
  void useDriverCatalogue() { useModuleCatalogue("wdtestdrv", WD_TESTDRV_FRAGMENTS); }
  BaseEnv* newEnv() {
    BaseEnv* env = nullptr;
    EXPECT_EQ(BaseEnv::allocate(TD_DRIVER_NUMBER, "wdtestdrv", &env), SQL_SUCCESS);
    if (env) envs_.push_back(env);
    return env;
  }
  void freeEnv(BaseEnv* env) {
    for (size_t i = 0; i < envs_.size(); i++)
      if (envs_[i] == env) envs_.erase(envs_.begin() + static_cast<long>(i));
    BaseEnv::release(env);
  }
  TestConnection* newConnection(BaseEnv* env, int32_t model) {
    TestConnection* c = new TestConnection(env);
    if (c) {
      c->threadingModel = model;
      connections_.push_back(c);
    }
    return c;
  }
  static SQLRETURN scriptedCall(TestConnection* c) { return c->scriptedCall(SQL_API_SQLGETCONNECTATTR); }

 private:
  std::vector<BaseEnv*> envs_;
  std::vector<BaseConnection*> connections_;
};

// SQLSTATE of a record, as the readers and the sort see it.
inline std::string sqlState(const ZuError* e) {
  unsigned short s[6];
  e->effectiveState(s);
  return narrow(s);
}

// A list's records as "SQLSTATE" + "w"/"e", "/number" when a driver
// message names the text, comma-separated in reading order.
inline std::string recordStates(const ZuErrorList& list) {
  std::string s;
  for (ZUSIZE_T i = 0; i < list.getCount(); i++) {
    const ZuError* e = list.errorAt(i);
    s += (i ? "," : "") + sqlState(e) + (e->isWarning() ? "w" : "e");
    if (e->number) s += "/" + std::to_string(e->number);
  }
  return s;
}

// "W4", "E34,6071" ... for a list's records (ODBC error number, then the
// driver message), "M" first for a pending memory error; empties the list.
inline std::string takeDiagCodes(ZuErrorList& list) {
  std::string out = list.isMemoryPending() ? "M" : "";
  for (ZUSIZE_T i = 0; i < list.getCount(); i++) {
    const ZuError* e = list.errorAt(i);
    if (!out.empty()) out += " ";
    out += (e->isWarning() ? "W" : "E") + std::to_string(e->stateId);
    if (e->number) out += "," + std::to_string(e->number);
  }
  list.clear();
  return out;
}

// Whether nobody holds the lock: a trylock that succeeds is undone at once.
inline bool lockIsFree(ZuCriticalSection* cs) {
  if (pthread_mutex_trylock(&cs->mutex) != 0) return false;
  pthread_mutex_unlock(&cs->mutex);
  return true;
}

// A one-shot gate that threads wait on.
class Latch {
 public:
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool waitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, limit, [this] { return open_; });
  }
  void wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};
