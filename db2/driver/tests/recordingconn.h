// A DB2 connection that records the end of every unit of work the server
// reports (0 committed, 1 rolled back), for the transaction tests.
#pragma once
#include <vector>

#include "db2connection.h"

class RecordingConnection : public DB2Connection {
 public:
  using DB2Connection::DB2Connection;
  void endUnitOfWork(int rolledBack) override {
    ended.push_back(rolledBack);
    DB2Connection::endUnitOfWork(rolledBack);
  }
  std::vector<int> ended;
};
