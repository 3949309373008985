// A DB2 connection on an environment of its own, with the driver's joined
// catalogue open, for tests of its hooks.
#pragma once
#include <memory>
#include <string>

#include "baseconn.h"
#include "baseenv.h"
#include "db2connection.h"
#include "zutestenv.h"

class DB2Test : public ZuTestEnv {
 protected:
  void SetUp() override {
    ZuTestEnv::SetUp();
    useModuleCatalogue("db2driver", DB2_FRAGMENTS);
    ASSERT_EQ(BaseEnv::allocate(5, "db2driver", &env), SQL_SUCCESS);
    conn = new DB2Connection(env);
    ASSERT_NE(conn, nullptr);
  }
  void TearDown() override {
    delete conn;
    conn = nullptr;
    if (env) BaseEnv::release(env);
    env = nullptr;
    ZuTestEnv::TearDown();
  }
  // connectInit over an 8-bit connection string; 0 or 1.
  int init(const std::string& text) {
    ZuSubString source(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    ZuValueParser parser(&source, ';', nullptr, 1);
    if (parser.initialize()) return 1;
    return conn->connectInit(&parser);
  }
  // SQLDriverConnectW over an 8-bit connection string, without a prompt.
  SQLRETURN driverConnect(const std::string& keys) {
    std::u16string in = u16(keys.c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    return conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                   &outLength, SQL_DRIVER_NOPROMPT);
  }
  std::string text(ZUSIZE_T i) { return narrow(errors().errorAt(i)->getErrorTextW()); }
  std::string state(ZUSIZE_T i) {
    unsigned short s[6] = {};
    errors().errorAt(i)->effectiveState(s);
    std::string out;
    for (int k = 0; k < 5 && s[k]; k++) out += static_cast<char>(s[k]);
    return out;
  }

  BaseEnv* env = nullptr;
  DB2Connection* conn = nullptr;
};
