// A DB2 connection that talks to a scripted peer through one statement; the
// statement, the connection's session and the peer end with the test.
#pragma once
#include "db2statement.h"
#include "db2test.h"
#include "drdapeer.h"
#include "logonpeer.h"

class DB2PeerTest : public DB2Test {
 protected:
  void TearDown() override {
    if (st) {
      if (!st->standardEntrance(SQL_API_SQLFREEHANDLE)) st->resetToAllocated(1, 0);
      st->standardExit(SQL_SUCCESS);
      delete st;
    }
    st = nullptr;
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    if (peer) peer->finish();
    delete peer;
    peer = nullptr;
    DB2Test::TearDown();
  }

  // SQLDriverConnectW to the peer (database S1) with keys added, then the
  // statement as the module's allocation makes it.
  void connectStatement(const std::string& keys) {
    ASSERT_EQ(driverConnect("DRIVER={DB2};IP=127.0.0.1;PORT=" + logonpeer::port(*peer) + ";DB=S1;" + keys),
              SQL_SUCCESS)
        << errorNumbers();
    BaseStatement* b = nullptr;
    ASSERT_EQ(conn->standardEntrance(BASE_FN_ALLOC_STMT), 0);
    ASSERT_EQ(conn->allocStatement(&b), 0);
    ASSERT_EQ(b->initialize(), 0) << errorNumbers();
    conn->standardExit(SQL_SUCCESS);
    st = static_cast<DB2Statement*>(b);
  }

  drdapeer::Peer* peer = nullptr;
  DB2Statement* st = nullptr;
};
