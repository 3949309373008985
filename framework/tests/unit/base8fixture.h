// What the 8-bit build's conversion and catalog tests share: the records
// posted on the thread's list, and a statement of a bare connection.
#pragma once
#include <string>

#include "bareconn.h"
#include "baseenv.h"
#include "zuerror.h"
#include "zutestenv.h"

// The records posted on the thread's list, as "W14", "E34" ..., emptied.
inline std::string base8Posted() {
  std::string s;
  ZuErrorList* l = ZuErrorKeeper::getErrorList();
  for (ZUSIZE_T i = 0; l && i < l->getCount(); i++) {
    const ZuError* e = l->errorAt(i);
    if (!s.empty()) s += ',';
    s += (e->flags & ZuError::Warning) ? 'W' : 'E';
    s += std::to_string(e->stateId);
  }
  if (l) l->clear();
  return s;
}

class Base8StatementTest : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("uxutltest", nullptr);
    ASSERT_EQ(BaseEnv::allocate(5, "uxutltest", &env), SQL_SUCCESS);
    conn = new BareConnection(env);
    stmt = new BareStatement(conn);
    ASSERT_EQ(stmt->initialize(), 0);
  }
  void TearDown() override {
    delete stmt;
    delete conn;
    if (env) BaseEnv::release(env);
    ZuTestEnv::TearDown();
  }
  BaseEnv* env = nullptr;
  BareConnection* conn = nullptr;
  BareStatement* stmt = nullptr;
};
