// Server information and failover against Apache Derby's network server
// (through the proxy that lets it take ACCRDB): what the driver reports of
// a Linux, UNIX and Windows class server, and a connect that reaches it as
// the alternate server after a refused primary.
#include <sys/stat.h>

#include <string>

#include "basedesc.h"
#include "basefailover.h"
#include "db2test.h"
#include "derbyserver.h"
#include "drdaproxy.h"
#include "loopback.h"

namespace {

using drdatest::DerbyEnvironment;

// A loopback port nothing listens on.
std::string refusedPort() {
  zutest::Listener gone;
  return std::to_string(gone.port());
}

class DerbyServerTest : public DB2Test {
 protected:
  void SetUp() override {
    DB2Test::SetUp();
    ASSERT_NE(DerbyEnvironment::instance(), nullptr);
    ASSERT_TRUE(proxy.start(DerbyEnvironment::instance()->plain.port));
  }
  void TearDown() override {
    if (conn && (conn->connectFlags & BASE_CONNECTED)) conn->SQLDisconnect();
    proxy.stop();
    DB2Test::TearDown();
  }
  std::string credentials() {
    return std::string(";LogonID=") + DerbyEnvironment::kUser + ";Password=" + DerbyEnvironment::kPassword;
  }
  std::string server() {
    return std::string("IpAddress=127.0.0.1;TcpPort=") + std::to_string(proxy.port()) +
           ";Database=" + DerbyEnvironment::kDatabase;
  }
  SQLRETURN connect(const std::string& text) {
    std::u16string in = u16(("DRIVER={DB2};" + text).c_str());
    SQLWCHAR out[1024];
    SQLSMALLINT outLength = 0;
    return conn->SQLDriverConnectW(nullptr, reinterpret_cast<const SQLWCHAR*>(in.c_str()), SQL_NTS, out, 1024,
                                   &outLength, SQL_DRIVER_NOPROMPT);
  }
  std::string records() {
    std::string all;
    for (ZUSIZE_T i = 0; i < conn->errorList.getCount(); i++)
      all += std::to_string(conn->errorList.errorAt(i)->number) + " " +
             narrow(conn->errorList.errorAt(i)->getErrorTextW()) + "\n";
    return all;
  }
  std::string textInfo(SQLUSMALLINT type) {
    SQLWCHAR buffer[256] = {};
    SQLSMALLINT length = 0;
    if (conn->SQLGetInfoW(type, buffer, sizeof buffer, &length) != SQL_SUCCESS) return "<error>";
    return narrow(reinterpret_cast<unsigned short*>(buffer));
  }

  drdatest::DrdaProxy proxy;
};

// Derby answers as class 1 with product ID CSS10140: version 10, release
// 140, and the rows of a server of that class.
TEST_F(DerbyServerTest, ReportsAsLinuxUnixWindowsServer) {
  ASSERT_EQ(connect(server() + credentials()), SQL_SUCCESS) << records();
  EXPECT_EQ(textInfo(SQL_DBMS_NAME), "UDB DB2 for Windows, UNIX, and Linux");
  EXPECT_EQ(textInfo(SQL_DBMS_VER), "10.140.0000");
  EXPECT_EQ(textInfo(SQL_DATABASE_NAME), DerbyEnvironment::kDatabase);
  ASSERT_GT(conn->typeInfoCount, 14);
  std::string names;
  for (uint16_t i = 0; i < conn->typeInfoCount; i++) names += narrow(conn->typeInfoTable[i].typeName) + ",";
  const std::string basic = "CHAR,VARCHAR,DECIMAL,INTEGER,SMALLINT,DOUBLE,FLOAT,REAL,DATE,TIME,TIMESTAMP,";
  EXPECT_EQ(names.substr(0, basic.size()), basic);
  // The class's sizes, and no z/OS-only rows.
  EXPECT_EQ(conn->typeInfoTable[1].columnSize, 32672u);
  EXPECT_EQ(names.find("DECFLOAT"), std::string::npos) << names;
  EXPECT_EQ(names.find("ROWID"), std::string::npos) << names;
  EXPECT_NE(names.find("BIGINT"), std::string::npos) << names;
}

TEST_F(DerbyServerTest, RefusedPrimaryThenDerby) {
  const std::string refused = refusedPort();
  const std::string alternate =
      "(IP=127.0.0.1:PORT=" + std::to_string(proxy.port()) + ":DB=" + DerbyEnvironment::kDatabase + ")";
  ASSERT_EQ(connect("IP=127.0.0.1;PORT=" + refused + ";DB=" + DerbyEnvironment::kDatabase + ";ASRV={" + alternate +
                    "}" + credentials()),
            SQL_SUCCESS_WITH_INFO)
      << records();
  ASSERT_GE(conn->errorList.getCount(), 1u);
  EXPECT_EQ(conn->errorList.errorAt(0)->number, BASE_MSG_ALTERNATE_USED) << records();
  EXPECT_EQ(textInfo(SQL_DBMS_NAME), "UDB DB2 for Windows, UNIX, and Linux");
  EXPECT_STREQ(conn->comm.tcpPort, std::to_string(proxy.port()).c_str());
}

// Test programs run side by side: a port chosen free can be taken before the
// server binds it. The server then starts again on another port.
TEST(DerbyStartTest, APortTakenBeforeTheServerBindsItStartsItOnAnother) {
  ASSERT_NE(DerbyEnvironment::instance(), nullptr);
  const std::string home = DerbyEnvironment::instance()->file("taken-port");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  zutest::Listener taken;
  drdatest::DerbyServer server;
  server.firstPort = taken.port();
  std::string why;
  ASSERT_TRUE(server.start(home, "", &why)) << why;
  ASSERT_TRUE(server.waitReady(&why)) << why;
  EXPECT_NE(server.port, taken.port());
  server.stop();
}

}  // namespace
