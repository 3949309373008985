// An Oracle connection on an environment of its own, with the driver's
// joined catalogue open and the clock and the sleep replaced.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baseenv.h"
#include "or8connection.h"
#include "zutestenv.h"

class Or8Test : public ZuTestEnv {
 protected:
  static std::vector<uint16_t>& sleeps() {
    static std::vector<uint16_t> s;
    return s;
  }
  static void recordSleep(uint16_t ms) { sleeps().push_back(ms); }
  // 10:00 UTC and 15:30 local, one day: a zone 5 h 30 min east of UTC.
  static void fixedClock(struct tm* utc, struct tm* local) {
    *utc = {};
    *local = {};
    utc->tm_hour = 10;
    local->tm_hour = 15;
    local->tm_min = 30;
    utc->tm_yday = local->tm_yday = 100;
  }
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("oradriver", ORA_FRAGMENTS);
    savedSleep = or8Sleep;
    savedClock = or8Clock;
    or8Sleep = recordSleep;
    or8Clock = fixedClock;
    sleeps().clear();
    ASSERT_EQ(BaseEnv::allocate(7, "oradriver", &env), SQL_SUCCESS);
    conn = new Or8Connection(env);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    delete conn;
    conn = nullptr;
    if (env) BaseEnv::release(env);
    env = nullptr;
    or8Sleep = savedSleep;
    or8Clock = savedClock;
    ZuTestEnv::TearDown();
  }
  // connectInitW over a connection string; 0 or 1.
  int init(const std::string& text) {
    std::u16string w = u16(text.c_str());
    ZuSubStringW source(W(w), w.size());
    ZuValueParserW parser(&source, ';', nullptr, 1);
    if (parser.initialize()) return 1;
    int rc = conn->connectInitW(&parser);
    conn->valueParser = nullptr;
    return rc;
  }
  // The same with the connection's own list current, as inside a connection
  // call (the driver's texts of 1200 to 1499 come through the connection);
  // the text of the first diagnostic of that list, empty for none.
  std::string initInCall(const std::string& keys, int* rc) {
    conn->errorList.clear();
    ZuErrorKeeper::setErrorList(&conn->errorList);
    *rc = init(keys);
    ZuErrorKeeper::giveUpErrorList();
    return conn->errorList.getCount() ? narrow(conn->errorList.errorAt(0)->getErrorTextW()) : std::string();
  }
  std::string state(ZUSIZE_T i) {
    unsigned short s[6] = {};
    errors().errorAt(i)->effectiveState(s);
    std::string out;
    for (int k = 0; k < 5 && s[k]; k++) out += static_cast<char>(s[k]);
    return out;
  }
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }

  void (*savedSleep)(uint16_t) = nullptr;
  void (*savedClock)(struct tm*, struct tm*) = nullptr;
  BaseEnv* env = nullptr;
  Or8Connection* conn = nullptr;
};
