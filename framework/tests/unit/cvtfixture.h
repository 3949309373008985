// A statement of the test driver for the value-delivery tests, the
// settings its conversions read, and the diagnostics they leave.
#pragma once
#include <string>

#include "basecvtc.h"
#include "stmtfixture.h"

class CvtTest : public StmtTest {
 protected:
  void SetUp() override {
    StmtTest::SetUp();
    useDriverCatalogue();
    conn = newConnection(BASE_THREADSAFE);
    ASSERT_NE(conn, nullptr);
    stmt = newStatement(conn);
    ASSERT_NE(stmt, nullptr);
    settings = baseCvtSettings(stmt);
  }
  // "W4", "E34,6071" ... ("M" first for a pending memory error), then
  // empties the list.
  std::string diags() { return takeDiagCodes(errors()); }
  // The text of record i as posted (ASCII).
  std::string message(ZUSIZE_T i) {
    const ZuStringW& m = errors().errorAt(i)->message;
    std::string out;
    for (ZUSIZE_T k = 0; k < m.length; k++) out += static_cast<char>(m.data[k]);
    return out;
  }
  TestConnection* conn = nullptr;
  TestStatement* stmt = nullptr;
  BaseCvtSettings settings;
};
