// SQLGetInfoW answers that come from the server: the read-only query, asked
// once per database, and asked on a second connection while this one is
// busy with another statement's rows.
#include <fstream>

#include "tdsconnect.h"
#include "tdsexec.h"
#include "tdsinfo.h"
#include "tdslogin.h"
#include "tdsnettest.h"

using namespace tdsw;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Type;

namespace {

const char kReadOnlyQuery[] =
    "select substring('NY',status/1024&1+1,1) from master..sysdatabases where name=DB_NAME()";

std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class InfoQueryTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
  }
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    if (conn->socket) CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  void start(const std::string& answer) {
    tdspeer::Step query = tdspeer::step(
        Kind::Language, kReadOnlyQuery, tdspeer::resultSet({Column{"", Type::VarChar, 1}}, {{answer}}, 0x70));
    query.repeat = true;
    tdspeer::Step use = tdspeer::step(Kind::Language, "use sales",
                                      tdspeer::envChange(1, "sales", "master", 0x70) + tdspeer::done());
    tdspeer::Options options;
    options.tableMode = true;
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{query, use}, options);
    ASSERT_TRUE(peer->ok());
    std::ofstream(home() + "/.odbc.ini", std::ios::app)
        << "[d]\nServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
    std::u16string dsn = w("d"), uid = w("u"), pwd = w("p");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectWide(dbc, reinterpret_cast<SQLWCHAR*>(&dsn[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&uid[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&pwd[0]), SQL_NTS)))
        << messages(conn);
  }
  std::string readOnly() {
    SQLWCHAR buffer[8] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfoWide(dbc, SQL_DATA_SOURCE_READ_ONLY, buffer, sizeof buffer, &length);
    if (rc != SQL_SUCCESS) return "rc " + std::to_string(rc) + " " + messages(conn);
    EXPECT_EQ(length, 2);
    return narrow(reinterpret_cast<const uint16_t*>(buffer));
  }
  size_t queries() {
    size_t n = 0;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) n += r.text == kReadOnlyQuery;
    return n;
  }
  short exec(const std::string& text) {
    std::u16string t = w(text);
    return SQLExecDirectWide(stmt, reinterpret_cast<const uint16_t*>(t.c_str()), SQL_NTS);
  }
  std::unique_ptr<tdspeer::Peer> peer;
  SQLHSTMT stmt = nullptr;
};

TEST_F(InfoQueryTest, ReadOnlyIsAskedOncePerDatabase) {
  start("Y");
  EXPECT_EQ(readOnly(), "Y");
  EXPECT_EQ(readOnly(), "Y");
  EXPECT_EQ(queries(), 1u);
  // A change of database forgets the answer.
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("use sales"))) << messages(stmt);
  EXPECT_EQ(readOnly(), "Y");
  EXPECT_EQ(queries(), 2u);
  EXPECT_EQ(peer->connections(), 1);
  EXPECT_TRUE(peer->errors().empty());
}

TEST_F(InfoQueryTest, ABusyConnectionAsksOnASecondOne) {
  start("N");
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  // The canned table's rows stay unread.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select * from t"))) << messages(stmt);
  ASSERT_NE(conn->busyOwner, nullptr);
  EXPECT_EQ(readOnly(), "N");
  EXPECT_EQ(queries(), 1u);
  EXPECT_EQ(peer->requests(Kind::Login).size(), 2u);
  // This connection reads on.
  size_t rows = 0;
  while (SQL_SUCCEEDED(tdsw::SQLFetch(stmt))) rows++;
  EXPECT_EQ(rows, tdspeer::Peer::tableRows().size());
  EXPECT_TRUE(peer->errors().empty());
}

TEST_F(InfoQueryTest, AFailedQueryIsReportedOnTheConnection) {
  start("Y");
  peer.reset();  // the server is gone
  SQLWCHAR buffer[8] = {};
  EXPECT_EQ(SQLGetInfoWide(dbc, SQL_DATA_SOURCE_READ_ONLY, buffer, sizeof buffer, nullptr), SQL_ERROR);
  EXPECT_NE(messages(conn), "");
  // Nothing was cached.
  EXPECT_FALSE(conn->sessionFlags & 0x08);
}

}  // namespace
