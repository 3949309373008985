// Commit and rollback of DB2 connections against Derby through the proxy:
// a rollback really undoes, a commit keeps, and the connection sees the end
// of each unit of work the server reports. The work is sent as hand-built
// EXCSQLIMM chains straight on the connection's socket (the driver's
// execute request is not there yet).
#include <unistd.h>

#include <string>
#include <vector>

#include "db2test.h"
#include "derbyserver.h"
#include "derbyshared.h"
#include "drdapeer.h"
#include "drdaproxy.h"
#include "recordingconn.h"

namespace {

testing::Environment* const kDerby = testing::AddGlobalTestEnvironment(new drdatest::DerbyEnvironment);

using drdapeer::Bytes;
using drdatest::DerbyEnvironment;

Bytes padded(const std::string& ascii, size_t width) {
  return drdapeer::ebcdic(ascii + std::string(width - ascii.size(), ' '));
}

// EXCSQLIMM of one statement in a dynamic section, then its SQLSTT: the
// text as a nullable mixed string (UTF-8, 4-byte length) and a null
// single-byte one.
Bytes executeImmediate(const std::string& sql) {
  Bytes pkgnamcsn = padded(DerbyEnvironment::kDatabase, 18) + padded("NULLID", 18) + padded("SYSSH200", 18) +
                    drdapeer::ebcdic("SYSLVL01") + drdapeer::u16(65);
  drdapeer::Dss command, text;
  command.type = 1;
  command.flags = 0x10;
  command.payload = drdapeer::object(0x200A, drdapeer::object(0x2113, pkgnamcsn));
  text.type = 3;
  text.payload = drdapeer::object(
      0x2414, Bytes(1, '\0') + drdapeer::u32(static_cast<uint32_t>(sql.size())) + sql + Bytes(1, '\xFF'));
  return drdapeer::chain({command, text});
}

class DerbyTransactTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
    delete conn;
    conn = first = new RecordingConnection(env);
  }
  void TearDown() override {
    for (DB2Connection* c : {static_cast<DB2Connection*>(first), static_cast<DB2Connection*>(second)})
      if (c && (c->connectFlags & BASE_CONNECTED)) c->SQLDisconnect();
    delete second;
    second = nullptr;
    proxy.stop();
    DB2Test::TearDown();
  }
  // Logged on with manual commit.
  void connect(DB2Connection* c) {
    const std::string keys = std::string("DRIVER={DB2};IpAddress=127.0.0.1;TcpPort=") + std::to_string(proxy.port()) +
                             ";Database=" + DerbyEnvironment::kDatabase + ";LogonID=" + DerbyEnvironment::kUser +
                             ";Password=" + DerbyEnvironment::kPassword;
    std::u16string in = u16(keys.c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    ASSERT_EQ(c->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                   &outLength, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS);
    ASSERT_EQ(c->SQLSetConnectAttrW(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS);
  }
  // Runs one statement on the connection's socket; the SQLSTATE of the
  // reply's SQLCARD ("00000" for a null SQLCARD, "none" without one). The
  // unit of work is then open.
  std::string run(DB2Connection* c, const std::string& sql) {
    const Bytes request = executeImmediate(sql);
    ZuSock* s = c->socket.socket;
    if (s->writePipe(reinterpret_cast<const unsigned char*>(request.data()), static_cast<uint32_t>(request.size()), 0))
      return "none";
    Bytes wire;
    std::vector<drdapeer::ParsedDss> reply;
    size_t used = 0;
    std::string why;
    while (!drdapeer::parseChain(wire, &reply, &used, &why)) {
      unsigned char buffer[4096];
      uint32_t got = 0;
      if (s->readPipe(buffer, sizeof buffer, &got, 0) || !got) return "none";
      wire.append(reinterpret_cast<char*>(buffer), got);
    }
    c->connectFlags |= BASE_TXN_OPEN;
    for (const drdapeer::ParsedDss& d : reply) {
      std::vector<drdapeer::ParsedObject> objects;
      if (!drdapeer::parseObjects(d.payload, &objects, &why)) continue;
      for (const drdapeer::ParsedObject& o : objects) {
        if (o.codePoint != 0x2408 || o.data.empty()) continue;
        if (o.data[0] != 0) return "00000";
        // Null indicator, SQLCODE, then the SQLSTATE in ASCII (blank with
        // SQLCODE 0).
        if (o.data.size() < 10) return "none";
        return o.data.compare(1, 4, Bytes(4, '\0')) == 0 ? "00000" : o.data.substr(5, 5);
      }
    }
    return "none";
  }

  drdatest::DrdaProxy proxy;
  RecordingConnection* first = nullptr;
  RecordingConnection* second = nullptr;
};

TEST_F(DerbyTransactTest, RollbackUndoesAndCommitKeeps) {
  connect(first);
  const std::string table = drdatest::ownTableName("TXN");
  ASSERT_EQ(run(first, "CREATE TABLE " + table + " (ID INT PRIMARY KEY)"), "00000");
  ASSERT_EQ(first->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  ASSERT_EQ(run(first, "INSERT INTO " + table + " VALUES (1)"), "00000");
  ASSERT_EQ(first->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  // Undone: the same key goes in again, and is committed.
  ASSERT_EQ(run(first, "INSERT INTO " + table + " VALUES (1)"), "00000");
  ASSERT_EQ(first->SQLTransact(SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(first->ended, (std::vector<int>{0, 1, 0}));
  // Kept: another connection cannot insert it.
  second = new RecordingConnection(env);
  connect(second);
  EXPECT_EQ(run(second, "INSERT INTO " + table + " VALUES (1)"), "23505");
  ASSERT_EQ(second->SQLTransact(SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(second->ended, std::vector<int>{1});
}

}  // namespace
