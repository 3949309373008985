// Statements whose executions follow the test driver's script, for the
// parameter and data-at-execution tests: reset and freed after each test.
#pragma once
#include <string>
#include <vector>

#include "stmtfixture.h"

class ScriptedStmtTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    // A searched change that touched no row would read SQL_NO_DATA.
    testDriverControl.statement.rowCount = 1;
  }
  void TearDown() override {
    for (BaseStatement* s : made_) {
      s->boundCofC = nullptr;
      s->resetToAllocated(1, 0);
      delete s;
    }
    made_.clear();
    StmtTest::TearDown();
  }
  // On a connection that compiles through prepareCompileW.
  TestStatement* scripted() {
    TestConnection* c = newConnection(BASE_THREADSAFE);
    if (!c) return nullptr;
    c->driverFlags |= BASE_CAP_UNICODE_COMPILE;
    BaseStatement* st = nullptr;
    EXPECT_EQ(testDriverAllocScripted(c, &st), SQL_SUCCESS);
    if (st) made_.push_back(st);
    return static_cast<TestStatement*>(st);
  }
  static SQLRETURN prepare(BaseStatement* s, const char* text) {
    std::u16string t = u16(text);
    return s->SQLPrepareW(reinterpret_cast<const SQLWCHAR*>(t.c_str()), SQL_NTS);
  }

 private:
  std::vector<BaseStatement*> made_;
};
