// orawire23 through the manager against the peer's SQL mode in this
// process: the engine set up by the test's statements, one session served,
// and a connection to it.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "or8moduletest.h"
#include "peerengine.h"

namespace {

class SqlModeModuleTest : public ModuleTest {
 protected:
  // Each statement run on the engine first; the data source's extra keys.
  // many: every connection served, each on a thread of its own.
  void serve(const std::vector<std::string>& setUp, const std::string& extra, bool many = false) {
    ASSERT_TRUE(engine.ok()) << engine.error();
    std::string why;
    for (const std::string& sql : setUp) ASSERT_TRUE(engine.run(sql, &why)) << sql << ": " << why;
    if (many)
      peer = std::make_unique<Peer>([this] { return engine.session(); }, 0);
    else
      peer = std::make_unique<Peer>(engine.session());
    ASSERT_TRUE(peer->ok());
    dataSource(*peer, "LoginTimeout=5\n" + extra);
  }
  void TearDown() override {
    peer.reset();
    ModuleTest::TearDown();
  }
  // The manager's connection with these keys after the user's.
  ::testing::AssertionResult connect(const std::string& keys = "") {
    if (!managerConnection()) return ::testing::AssertionFailure() << "no manager handles";
    const std::string in = "DSN=ora;UID=appuser;PWD=secret" + keys;
    if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                       SQL_DRIVER_NOPROMPT)))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << dbcDiag();
  }

  // A statement's first record as one line, for a failure's message.
  static std::string stmtDiag(SQLHSTMT s) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, &native, text, sizeof text, &length)))
      return "no record";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }

  tnspeer::PeerEngine engine;
  std::unique_ptr<Peer> peer;
};

}  // namespace
