// Fixture of the driver tests: an environment and a connection of the
// driver's own, and the private configuration of ZuTestEnv.
#pragma once
#include <gtest/gtest.h>

#include "tdsdiag.h"
#include "tdshandles.h"
#include "tdsruntime.h"
#include "zutestenv.h"

class TdsTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    ASSERT_EQ(tdsw::SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
              SQL_SUCCESS);
    ASSERT_EQ(tdsw::SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    conn = static_cast<tdsw::ConnectionRecord*>(dbc);
  }
  void TearDown() override {
    tdsw::HeapFailAfter(-1);
    if (dbc) tdsw::SQLFreeConnect(dbc);
    if (env) tdsw::SQLFreeEnv(env);
    ZuTestEnv::TearDown();
  }
  // Message ids on a handle's list, in posting order.
  static std::string messages(void* handle) {
    std::string out;
    for (tdsw::DiagnosticRecord* r = static_cast<tdsw::HandleHead*>(handle)->firstDiagnostic; r; r = r->next)
      out += (out.empty() ? "" : " ") + std::to_string(r->messageId);
    return out;
  }
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  tdsw::ConnectionRecord* conn = nullptr;
};
