// Statements of the test driver for the in-process tests: allocated as the
// driver allocates them, freed before their connections.
#pragma once
#include <string>
#include <vector>

#include "basetest.h"

class StmtTest : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    testDriverControl.statement = TestDriverStatement{};
  }
  void TearDown() override {
    for (BaseStatement* s : statements_) delete s;
    statements_.clear();
    BaseTest::TearDown();
  }
  TestConnection* newConnection(int32_t model) {
    BaseEnv* env = newEnv();
    return env ? BaseTest::newConnection(env, model) : nullptr;
  }
  TestStatement* newStatement(TestConnection* c) {
    BaseStatement* s = nullptr;
    EXPECT_EQ(testDriverAllocStatement(c, &s), SQL_SUCCESS);
    if (s) statements_.push_back(s);
    return static_cast<TestStatement*>(s);
  }
  // Deletes it now, as SQL_DROP would after its reset.
  void forget(BaseStatement* s) {
    for (size_t i = 0; i < statements_.size(); i++)
      if (statements_[i] == s) statements_.erase(statements_.begin() + static_cast<long>(i));
  }

 private:
  std::vector<BaseStatement*> statements_;
};

// The ODBC error numbers of a list's records ("61*" first for a pending
// memory error).
inline std::string odbcNumbers(ZuErrorList& list) {
  std::string out = list.isMemoryPending() ? "61*" : "";
  for (ZUSIZE_T i = 0; i < list.getCount(); i++) {
    if (!out.empty()) out += ",";
    out += std::to_string(list.errorAt(i)->stateId);
  }
  return out;
}
