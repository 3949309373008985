// A DB2 connection that talks to a scripted peer through one statement; the
// statement, the connection's session and the peer end with the test.
#pragma once
#include "db2statement.h"
#include "db2test.h"
#include "drdapeer.h"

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

  drdapeer::Peer* peer = nullptr;
  DB2Statement* st = nullptr;
};
