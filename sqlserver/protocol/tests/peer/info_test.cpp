// SQLGetInfoW answers that come from the server: the read-only query, asked
// once per database, and asked on a second connection while this one is
// busy with another statement's rows.
#include <fstream>

#include "infotexts.h"
#include "tdsattr.h"
#include "tdsconnect.h"
#include "tdsexec.h"
#include "tdsinfo.h"
#include "tdslogin.h"
#include "tdsnativesql.h"
#include "tdsnettest.h"
#include "tdsresources.h"

using namespace tdsw;
using tdspeer::Column;
using tdspeer::Kind;
using tdspeer::Type;

namespace {

// Both the script in start() and queries() compare this text exactly, so it must match the
// driver's query character for character. T-SQL gives & and + equal rank and works from left to
// right: status 1024 gives 1024/1024 = 1, 1&1 = 1, 1+1 = 2, and the second letter of 'NY' is Y.
// With that bit clear the position is 1 and the answer N.
const char kReadOnlyQuery[] =
    "select substring('NY',status/1024&1+1,1) from master..sysdatabases where name=DB_NAME()";

// Widens one byte to one UTF-16 unit, so it is right for ASCII text only.
std::u16string w(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A test calls start() with the letter the server is to answer, then asks the driver and counts
// what reached the peer. Tests that need a statement allocate stmt themselves after start().
class InfoQueryTest : public TdsTest {
 protected:
  void SetUp() override {
    TdsTest::SetUp();
    useDriverCatalogue();
  }
  // The order matters: the statement goes before its connection, and the socket is closed while
  // the peer is still there to see it. Tests that never connected have no socket to close, and a
  // test may have dropped the peer already, which makes the reset here a no-op.
  void TearDown() override {
    if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
    if (conn->socket) CloseServerConnection(conn);
    peer.reset();
    TdsTest::TearDown();
  }
  // Has to stay a void function for the ASSERT macros, and a failed one leaves this helper only,
  // not the test that called it.
  void start(const std::string& answer) {
    tdspeer::Step query = tdspeer::step(
        Kind::Language, kReadOnlyQuery, tdspeer::resultSet({Column{"", Type::VarChar, 1}}, {{answer}}, 0x70));
    // The test that changes the database expects this query twice, so one step must serve more
    // than one request.
    query.repeat = true;
    // The reply carries an environment change from master to sales. That token is how a TDS client
    // learns that its current database is another one.
    tdspeer::Step use = tdspeer::step(Kind::Language, "use sales",
                                      tdspeer::envChange(1, "sales", "master", 0x70) + tdspeer::done());
    tdspeer::Options options;
    // Gives statements outside the script, such as the busy test's select from t, the canned table
    // as their answer.
    options.tableMode = true;
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{query, use}, options);
    ASSERT_TRUE(peer->ok());
    // The port is known only once the peer listens, so the data source is written after the peer
    // is made and before the connect that looks it up.
    std::ofstream(home() + "/.odbc.ini", std::ios::app)
        << "[d]\nServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
    // The connect call takes non-const pointers, hence named strings instead of temporaries.
    // SQL_NTS relies on the terminator that std::u16string keeps behind its last unit.
    std::u16string dsn = w("d"), uid = w("u"), pwd = w("p");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLConnectWide(dbc, reinterpret_cast<SQLWCHAR*>(&dsn[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&uid[0]), SQL_NTS,
                                             reinterpret_cast<SQLWCHAR*>(&pwd[0]), SQL_NTS)))
        << messages(conn);
  }
  // Returns the letter, or the return code with the connection's messages. A failed comparison in
  // a test then shows the reason at once.
  std::string readOnly() {
    SQLWCHAR buffer[8] = {};
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetInfoWide(dbc, SQL_DATA_SOURCE_READ_ONLY, buffer, sizeof buffer, &length);
    if (rc != SQL_SUCCESS) return "rc " + std::to_string(rc) + " " + messages(conn);
    // The length counts bytes without the terminator: one letter is one UTF-16 unit, so 2.
    EXPECT_EQ(length, 2);
    return narrow(reinterpret_cast<const uint16_t*>(buffer));
  }
  // Counts over all the peer's connections, so a query asked on a second connection is found too.
  // Other language requests, such as "use sales", do not match the text and add 0.
  size_t queries() {
    size_t n = 0;
    for (const tdspeer::Request& r : peer->requests(Kind::Language)) n += r.text == kReadOnlyQuery;
    return n;
  }
  // Needs stmt allocated. The converted text lives until the call has returned.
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
  // Must be answered from what the connection kept: the count below stays at 1.
  EXPECT_EQ(readOnly(), "Y");
  EXPECT_EQ(queries(), 1u);
  // A change of database forgets the answer.
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("use sales"))) << messages(stmt);
  EXPECT_EQ(readOnly(), "Y");
  EXPECT_EQ(queries(), 2u);
  // No rows were pending at either query, so neither needed a second connection.
  EXPECT_EQ(peer->connections(), 1);
  EXPECT_TRUE(peer->errors().empty());
}

// Every text SQLGetInfo answers is a text, none a message number.
TEST_F(InfoQueryTest, NoInformationTextIsAMessageNumber) {
  start("N");
  // The lambda lends the shared check this connection's SQLGetInfoWide. An empty string is the
  // passing result.
  EXPECT_EQ(infotexts::messageNumberAnswers([this](SQLUSMALLINT type, SQLWCHAR* b, SQLSMALLINT n, SQLSMALLINT* l) {
              return SQLGetInfoWide(dbc, type, b, n, l);
            }),
            "");
  EXPECT_TRUE(peer->errors().empty());
}

TEST_F(InfoQueryTest, IsDataBaseReadOnlyFollowsTheAnswer) {
  // Without a connection there is no answer, and the flag stays.
  int readOnly = 7;
  // Runs before start(), on a handle that is allocated but not connected. The 7 is neither of the
  // two answers, so a flag that was written to would show.
  EXPECT_EQ(IsDataBaseReadOnly(dbc, &readOnly), SQL_ERROR);
  EXPECT_EQ(readOnly, 7);
  start("Y");
  EXPECT_EQ(IsDataBaseReadOnly(dbc, &readOnly), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(readOnly, 1);
}

TEST_F(InfoQueryTest, IsDataBaseReadOnlyOfAWritableDatabase) {
  start("N");
  // Starts at 7 so that the 0 below is known to have been written.
  int readOnly = 7;
  EXPECT_EQ(IsDataBaseReadOnly(dbc, &readOnly), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(readOnly, 0);
}

// The access mode follows what the server says of the database: a read-only
// one reads as read-only and refuses read-write; a writable one keeps the
// application's choice.
TEST_F(InfoQueryTest, AccessModeOfAReadOnlyDatabase) {
  start("Y");
  // A filled pattern shows whether the whole 32-bit value is written: read-only is 1 and
  // read-write 0, so a partial write would leave some AB bytes behind.
  SQLUINTEGER mode = 0xABABABAB;
  EXPECT_EQ(SQLGetConnectAttrWide(dbc, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
  // The refusal is the driver's own, made from the answer it already has: no further query is sent
  // for it.
  EXPECT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_WRITE), 0),
            SQL_ERROR);
  EXPECT_EQ(messages(conn), "20199");
  // Asking for what the database imposes anyway is accepted.
  EXPECT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
            SQL_SUCCESS);
  // The get and both sets share the one answer.
  EXPECT_EQ(queries(), 1u);
}

TEST_F(InfoQueryTest, AccessModeOfAWritableDatabase) {
  start("N");
  SQLUINTEGER mode = 0xABABABAB;
  EXPECT_EQ(SQLGetConnectAttrWide(dbc, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_SUCCESS) << messages(conn);
  EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_WRITE));
  // Here the application may narrow the mode itself, and the next get must return its choice
  // although the server still says N.
  EXPECT_EQ(SQLSetConnectAttrWide(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0),
            SQL_SUCCESS);
  EXPECT_EQ(SQLGetConnectAttrWide(dbc, SQL_ATTR_ACCESS_MODE, &mode, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(mode, static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
  EXPECT_EQ(queries(), 1u);
}

TEST_F(InfoQueryTest, ABusyConnectionAsksOnASecondOne) {
  start("N");
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  // The canned table's rows stay unread.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("select * from t"))) << messages(stmt);
  // Precondition of the test: with the rows unread, the statement owns the connection and no other
  // request can be sent on it.
  ASSERT_NE(conn->busyOwner, nullptr);
  EXPECT_EQ(readOnly(), "N");
  EXPECT_EQ(queries(), 1u);
  // One login from start() and one for the extra connection that carried the query.
  EXPECT_EQ(peer->requests(Kind::Login).size(), 2u);
  // This connection reads on.
  size_t rows = 0;
  while (SQL_SUCCEEDED(tdsw::SQLFetch(stmt))) rows++;
  // Every canned row still arrives, so the query in between took nothing from the pending result.
  EXPECT_EQ(rows, tdspeer::Peer::tableRows().size());
  EXPECT_TRUE(peer->errors().empty());
}

TEST_F(InfoQueryTest, AFailedQueryIsReportedOnTheConnection) {
  start("Y");
  peer.reset();  // the server is gone
  SQLWCHAR buffer[8] = {};
  // The null length pointer is allowed. The query cannot be answered now, and the failure has to
  // reach the caller instead of a default letter.
  EXPECT_EQ(SQLGetInfoWide(dbc, SQL_DATA_SOURCE_READ_ONLY, buffer, sizeof buffer, nullptr), SQL_ERROR);
  EXPECT_NE(messages(conn), "");
  // Nothing was cached.
  EXPECT_FALSE(conn->sessionFlags & 0x08);
}

// The set-up batch of a 7.0 server answered with its character-set row.
class SetupRowsTest : public InfoQueryTest {
 protected:
  // Scripts a single step, the set-up batch the driver sends while connecting, and leaves the
  // outcome in rc instead of asserting it, because one test wants a plain success with information
  // and goes on to read the diagnostics.
  void connectWith(const std::string& batch, const tdspeer::Bytes& reply, tdspeer::Profile profile) {
    tdspeer::Options options;
    options.profile = profile;
    peer = std::make_unique<tdspeer::Peer>(std::vector<tdspeer::Step>{tdspeer::step(Kind::Language, batch, reply)},
                                           options);
    ASSERT_TRUE(peer->ok());
    std::ofstream(home() + "/.odbc.ini", std::ios::app)
        << "[d]\nServerIPAddress=127.0.0.1\nServerPortNumber=" << peer->port() << "\n";
    std::u16string dsn = w("d"), uid = w("u"), pwd = w("p");
    rc = SQLConnectWide(dbc, reinterpret_cast<SQLWCHAR*>(&dsn[0]), SQL_NTS, reinterpret_cast<SQLWCHAR*>(&uid[0]),
                        SQL_NTS, reinterpret_cast<SQLWCHAR*>(&pwd[0]), SQL_NTS);
  }
  // Loads the batch text from the driver's own string resources, so the script expects exactly
  // what the driver sends and follows any change of the resource.
  static std::string text(int id) {
    uint16_t buffer[640];
    tdsw::LoadString(nullptr, nullptr, static_cast<uint32_t>(id), buffer, 640);
    return narrow(buffer);
  }
  // Starts as an error, so a connectWith() that leaves early at a failed assertion also fails the
  // check in the test.
  SQLRETURN rc = SQL_ERROR;
};

TEST_F(SetupRowsTest, CharacterSetRowSetsTheServersCodePageAndCollation) {
  std::vector<Column> cols{{"", Type::Int4, 4}, {"name", Type::VarChar, 30}, {"description", Type::VarChar, 255},
                           {"definition", Type::VarChar, 30}};
  connectWith(text(203),
              tdspeer::resultSet(cols, {{"504", "iso_1", "ISO 8859-1 (Latin-1) - Western European", "x"}}, 0x70),
              tdspeer::Profile::Default);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << messages(conn);
  EXPECT_EQ(conn->serverCharsetCodePage, 2252);
  // The name is the description up to its parenthesis: "ISO 8859-1 (Latin-1) - Western European"
  // becomes "ISO 8859-1".
  EXPECT_EQ(narrow(conn->collationName), "ISO 8859-1");
  SQLWCHAR buffer[64] = {};
  // The public call must give the same name that the connect stored.
  ASSERT_EQ(SQLGetInfoWide(dbc, SQL_COLLATION_SEQ, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(buffer)), "ISO 8859-1");
  EXPECT_TRUE(peer->errors().empty());
}

// Rows of a result in the middle of a batch end with a DONE that says more
// follows.
tdspeer::Bytes result(const std::vector<Column>& cols, const std::vector<tdspeer::Row>& rows) {
  // Column descriptions come first, since a client needs them to read the rows behind them.
  tdspeer::Bytes out = tdspeer::columns(cols, 0x70);
  for (const tdspeer::Row& r : rows) {
    std::string why;
    EXPECT_TRUE(tdspeer::row(cols, r, 0x70, &out, &why)) << why;
  }
  // The count is the number of rows. Since each result promises more, the caller must end the
  // batch with a plain done().
  return out + tdspeer::done(tdspeer::kDoneMore | tdspeer::kDoneCount, 0xC1, static_cast<uint32_t>(rows.size()));
}

TEST_F(SetupRowsTest, OlderServersReportNameVersionCaseAndCatalogProcedures) {
  std::vector<Column> info{{"id", Type::Int4, 4}, {"name", Type::VarChar, 30}, {"value", Type::VarChar, 255}};
  std::vector<Column> charset{{"id", Type::Int4, 4}, {"name", Type::VarChar, 30}, {"description", Type::VarChar, 255},
                              {"definition", Type::VarChar, 30}};
  // Three results in one reply: the version of the catalog procedures, the case setting and the
  // character set, closed by the final done().
  tdspeer::Bytes reply = result(info, {{"500", "SYS_SPROC_VERSION", "6.50.0201"}}) +
                         result(info, {{"501", std::nullopt, "1"}}) +
                         result(charset, {{"504", "cp850", "Code Page 850 (Multilingual) character set.", "x"}}) +
                         tdspeer::done();
  // The two resource texts travel as one batch, joined by a single space.
  connectWith(text(202) + " " + text(351), reply, tdspeer::Profile::Sql65);
  // The old catalog procedures make the connect a warning.
  ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << messages(conn);
  // Several diagnostics may hang on the connection, so the loop looks for the one that names the
  // installed version. Without this flag the test would pass when none did.
  bool warned = false;
  for (tdsw::DiagnosticRecord* r = conn->head.firstDiagnostic; r; r = r->next) {
    std::string t = narrow(tdsw::DiagText(r));
    if (t.find("version 6.50.0201") != std::string::npos) {
      warned = true;
      EXPECT_NE(t.find("needs version 07.00.0523"), std::string::npos) << t;
    }
  }
  EXPECT_TRUE(warned) << messages(conn);
  // Row 501 with the value 1 clears this bit. The 4.2 test below sends no such row and finds it
  // set.
  EXPECT_EQ(conn->serverFlags & 0x1, 0u);  // case-insensitive
  EXPECT_EQ(conn->serverCharsetCodePage, 2009);
  EXPECT_EQ(narrow(conn->collationName), "Code Page 850");
  // An empty list means that the scripted batch was really asked for.
  EXPECT_TRUE(peer->unused().empty());
}

TEST_F(SetupRowsTest, ATds42ServerNamesItselfAndItsVersion) {
  std::vector<Column> info{{"id", Type::Int4, 4}, {"name", Type::VarChar, 30}, {"value", Type::VarChar, 255}};
  // Does the work of result() for a single row, but in the 4.2 wire format, which result() cannot
  // write because it is fixed to 0x70.
  auto result42 = [&](const tdspeer::Row& r) {
    tdspeer::Bytes out = tdspeer::columns(info, 0x42);
    std::string why;
    EXPECT_TRUE(tdspeer::row(info, r, 0x42, &out, &why)) << why;
    return out + tdspeer::done(tdspeer::kDoneMore | tdspeer::kDoneCount, 0xC1, 1);
  };
  // The first language request after the login is the set-up batch.
  connectWith("", result42({"1", "DBMS_NAME", "Old Server"}) + result42({"2", "DBMS_VER", "Old Server 4.21.0050 x"}) +
                      tdspeer::done(),
              tdspeer::Profile::Sql42);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << messages(conn);
  EXPECT_EQ(narrow(conn->serverProductName), "Old Server");
  // The version is picked out of the middle of "Old Server 4.21.0050 x": 4, 21 and 0050, which is
  // kept as the number 50. The product name before it and the text behind it are passed over.
  EXPECT_EQ(conn->serverMajor, 4);
  EXPECT_EQ(conn->serverMinor, 21);
  EXPECT_EQ(conn->serverBuild, 50);
  SQLWCHAR buffer[64] = {};
  ASSERT_EQ(SQLGetInfoWide(dbc, SQL_DBMS_VER, buffer, sizeof buffer, nullptr), SQL_SUCCESS);
  // Built anew from the three numbers with padding to 2, 2 and 4 digits, so 4, 21 and 50 give
  // "04.21.0050".
  EXPECT_EQ(narrow(reinterpret_cast<const uint16_t*>(buffer)), "04.21.0050");
  EXPECT_EQ(conn->serverFlags & 0x1, 0x1u);  // no row 501: case-sensitive
}

}  // namespace
