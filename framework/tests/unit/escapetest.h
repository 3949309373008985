// The escape tests' fixture: a test driver connection with UTF-16 hooks,
// its escape record emptied, and a text expanded through it.
#pragma once
#include <string>

#include "baseescape.h"
#include "basesql.h"
#include "basetest.h"

class EscapeFixture : public BaseTest {
 protected:
  void SetUp() override {
    BaseTest::SetUp();
    testDriverResetEscapes();
    conn_ = newConnection(newEnv(), BASE_THREAD_PER_CONNECTION);
    conn_->setCap(capUnicodeCompile, true);
  }
  void TearDown() override {
    testDriverResetEscapes();
    BaseTest::TearDown();
  }
  // The rewritten text in *out (units narrowed to bytes).
  int expand(const char* text, std::string* out, unsigned int nativeSql = 0) {
    std::u16string sql = u16(text);
    BaseSqlStringW s(W(sql), SQL_NTS);
    markers_ = 0;
    int rc = conn_->expandEscapesW(&s, nativeSql, &markers_, &returnValue_, 0, &callKind_);
    out->clear();
    for (ZUSIZE_T i = 0; i < s.length; i++) out->push_back(static_cast<char>(s.data[i]));
    owned_ = !s.isCallersText();
    return rc;
  }

  TestConnection* conn_ = nullptr;
  uint16_t markers_ = 0;
  unsigned int returnValue_ = 9, callKind_ = 9;
  bool owned_ = false;
};
