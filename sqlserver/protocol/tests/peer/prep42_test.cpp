// Prepared statements on TDS 4.2 servers: a temporary procedure is created
// from the statement text, each execution calls it with the values as an
// RPC, and it is dropped with the statement; where no procedure can be
// made the statement runs as text.
#include <cstring>
#include <fstream>
#include <map>

#include "tdsdescribe.h"
#include "tdslogin.h"
#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdsparam.h"
#include "tdsprepare.h"
#include "tdstransact.h"
#include "tdsunistr.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

class TempProcTest : public NetTest {
 protected:
  void TearDown() override {
    if (loggedIn) {
      if (stmt) tdsw::SQLFreeStmt(stmt, SQL_DROP);
      stmt = nullptr;
      CloseServerConnection(conn);
    }
    NetTest::TearDown();
  }
  // A real 4.2 login to a server of the profile, the peer in table mode.
  void login(tdspeer::Profile profile, std::vector<tdspeer::Step> script = {},
             std::map<std::string, std::vector<tdspeer::Column>> tables = {}) {
    std::ofstream(home() + "/.odbc.ini", std::ios::app) << "[d42]\nTDS=4.2\n";
    setText(conn->dataSourceName, "d42");
    setText(conn->userName, "alice");
    setText(conn->password, "secret");
    tdspeer::Options options;
    options.tableMode = true;
    options.profile = profile;
    options.tables = std::move(tables);
    peer = std::make_unique<tdspeer::Peer>(std::move(script), options);
    ASSERT_TRUE(peer->ok());
    setText(conn->networkAddress, "127.0.0.1," + std::to_string(peer->port()));
    ASSERT_GE(OpenServerConnection(conn, 5), 0) << messages(conn);
    // The text size the set-up batch leaves.
    conn->textSizeDefault = 0;
    loggedIn = true;
    ASSERT_EQ(conn->tdsVersion, 0x42);
    UErrorCode status = U_ZERO_ERROR;
    if (!conn->clientConverter) conn->clientConverter = ucnv_open("UTF-8", &status);
    if (!conn->serverConverter) conn->serverConverter = ucnv_open("windows-1252", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    st = static_cast<StatementRecord*>(stmt);
    sentBefore = batches().size();
  }
  short prepare(SQLHSTMT h, const std::string& text, const std::vector<ParamValue>& params) {
    std::u16string w(text.begin(), text.end());
    return PrepareWithParams(h, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, params.data(),
                             static_cast<unsigned>(params.size()));
  }
  // The batches sent since the login.
  std::vector<std::string> sent() {
    std::vector<std::string> all = batches();
    return std::vector<std::string>(all.begin() + static_cast<long>(sentBefore), all.end());
  }
  std::string procName(StatementRecord* s) {
    return std::string(s->procName, s->procName + (s->procNameLength > 0 ? s->procNameLength : 0));
  }
  int rowsFetched() {
    int n = 0;
    while (tdsw::SQLFetch(stmt) == SQL_SUCCESS) ++n;
    return n;
  }
  std::vector<ParamValue> values(int32_t* id, const char* name) {
    return {{SQL_C_SLONG, SQL_INTEGER, 10, 0, id, 0, &four, 0}, {SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, 0, &nts, 0}};
  }
  bool loggedIn = false;
  size_t sentBefore = 0;
  SQLLEN four = 4, nts = SQL_NTS;
};

const char kSelect[] = "select * from t where id = ? and name = ?";

// Markers without types at preparation: the first execution creates the
// procedure; its refusal there is the application's error.
TEST_F(TempProcTest, UntypedMarkersLeaveTheCreationToTheExecution) {
  login(tdspeer::Profile::Sql42);
  ASSERT_EQ(prepare(stmt, kSelect, {}), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st->procNameLength, 0);
  EXPECT_TRUE(sent().empty());
  int32_t id = 1;
  std::vector<ParamValue> params = values(&id, "alpha");
  ASSERT_EQ(ExecuteWithParams(stmt, params.data(), 2, 1), SQL_SUCCESS) << messages(stmt);
  const std::string name = procName(st);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0], "create proc " + name +
                           "(@P1 int,@P2 varchar(20)) as select * from t where id = @P1 and name = @P2");
  EXPECT_EQ(rowsFetched(), 3);
  ASSERT_EQ(peer->rpcCalls().size(), 1u);
  EXPECT_EQ(peer->rpcCalls()[0].procedure, name);

  // A refusal at the execution: the peer refuses a name that is taken.
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  ASSERT_EQ(prepare(other, "select * from t where id = ?", {}), SQL_SUCCESS) << messages(other);
  std::vector<ParamValue> one{params[0]};
  UID -= 1;
  EXPECT_EQ(ExecuteWithParams(other, one.data(), 1, 1), SQL_ERROR);
  std::swap(stmt, other);
  SQLINTEGER native = 0;
  record(1, nullptr, &native);
  std::swap(stmt, other);
  EXPECT_EQ(native, 2714);
  EXPECT_EQ(static_cast<StatementRecord*>(other)->procNameLength, -1);
  ASSERT_EQ(tdsw::SQLFreeStmt(other, SQL_DROP), SQL_SUCCESS);
}

}  // namespace

namespace {

// A server before 6.0 makes columns NOT NULL unless told: the driver writes
// NULL behind each column a CREATE TABLE or ALTER TABLE ADD defines.
TEST_F(TempProcTest, PreSixServersGetNullableColumnsSpelledOut) {
  login(tdspeer::Profile::Sql42);
  const struct {
    std::string text, sent;
  } cases[] = {
      {"create table t2 (a int, b char(10))", "create table t2 (a int NULL, b char(10) NULL)"},
      {"alter table t2 add c int, d varchar(5)", "alter table t2 add c int NULL, d varchar(5) NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::u16string w(c.text.begin(), c.text.end());
    sentBefore = batches().size();
    short rc = ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, nullptr, 0, 1);
    EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << rc << messages(stmt);
    EXPECT_EQ(sent(), std::vector<std::string>{c.sent});
    ASSERT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
}

}  // namespace

namespace {

// Described before its execution, a statement behind a temporary procedure
// is described by its own text, not by the procedure's call; a parameter
// array executes the procedure once a set.
TEST_F(TempProcTest, TheProceduresTextIsDescribedAndEachSetCallsIt) {
  // The probe's answer: the columns without rows.
  login(tdspeer::Profile::Sql42,
        {tdspeer::step(Kind::Language, "select * from t where 1=2",
                       tdspeer::resultSet(tdspeer::Peer::tableColumns(tdspeer::kTds42), {}, tdspeer::kTds42))});
  int32_t id = 2;
  std::vector<ParamValue> params = values(&id, "beta");
  ASSERT_EQ(prepare(stmt, kSelect, params), SQL_SUCCESS) << messages(stmt);
  const std::string name = procName(st);
  sentBefore = batches().size();
  SQLSMALLINT columns = 0;
  ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &columns), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(columns, 5);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].find("call"), std::string::npos) << sent()[0];
  EXPECT_EQ(sent()[0], "select * from t where 1=2");
  int32_t ids[3] = {1, 2, 3};
  const char* names[3] = {"a", "b", "c"};
  std::vector<ParamValue> sets;
  for (int i = 0; i < 3; ++i) {
    std::vector<ParamValue> one = values(&ids[i], names[i]);
    sets.insert(sets.end(), one.begin(), one.end());
  }
  short rc = ExecuteWithParams(stmt, sets.data(), 2, 3);
  EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << rc << messages(stmt);
  // Sets go as EXEC text of the procedure, one a set, in one batch.
  EXPECT_TRUE(peer->rpcCalls().empty());
  std::vector<std::string> language = sent();
  ASSERT_EQ(language.size(), 2u);
  EXPECT_EQ(language[1], " EXEC " + name + " 1,'a'    EXEC " + name + " 2,'b'    EXEC " + name + " 3,'c'  ");
}

}  // namespace

namespace {

// The parameters of a statement behind a temporary procedure are described
// from the columns its own text compares them with.
TEST_F(TempProcTest, ParametersAreDescribedFromTheStatementsOwnText) {
  login(tdspeer::Profile::Sql42, {}, {{"t", tdspeer::Peer::tableColumns(tdspeer::kTds42)}});
  int32_t id = 2;
  std::vector<ParamValue> params = values(&id, "beta");
  ASSERT_EQ(prepare(stmt, kSelect, params), SQL_SUCCESS) << messages(stmt);
  ASSERT_GT(st->procNameLength, 0);
  const struct {
    SQLUSMALLINT number;
    SQLSMALLINT type;
    SQLULEN size;
  } cases[] = {{1, SQL_INTEGER, 10}, {2, SQL_VARCHAR, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    SQLSMALLINT type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(tdsw::SQLDescribeParam(stmt, c.number, &type, &size, &digits, &nullable), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
  }
  for (const tdspeer::Request& r : peer->requests(Kind::Rpc)) EXPECT_NE(r.text, "sp_sproc_columns");
}

// A DECIMALN output value of a 4.2 server: a sign byte of 1 for negative
// before a big-endian magnitude, as in its rows.
TEST_F(TempProcTest, DecimalOutputValuesInThe42Layout) {
  const struct {
    tdspeer::Bytes value;
    const char* expected;
  } cases[] = {
      {tdspeer::Bytes("\x00\x00\x00\x04\xE2", 5), "12.50"},
      {tdspeer::Bytes("\x01\x00\x00\x02\xD5", 5), "-7.25"},
      {tdspeer::Bytes("\x00\x00\x01\x00\x00", 5), "655.36"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.expected);
    const tdspeer::Bytes body = tdspeer::u8(0) + tdspeer::u8(1) + tdspeer::le16(0) + tdspeer::le16(0) +
                                tdspeer::u8(0x6A) + tdspeer::u8(5) + tdspeer::u8(10) + tdspeer::u8(2) +
                                tdspeer::u8(static_cast<uint8_t>(k.value.size())) + k.value;
    login(tdspeer::Profile::Sql42, {tdspeer::step(Kind::Rpc, "p", tdspeer::u8(0xAC) +
                                                                       tdspeer::le16(static_cast<unsigned>(body.size())) +
                                                                       body + tdspeer::doneProc(0))});
    char text[32];
    memset(text, 0x7E, sizeof text);
    SQLLEN textLength = 0;
    ParamValue out{SQL_C_CHAR, SQL_VARCHAR, 30, 0, text, 0, &textLength, 0};
    out.ioType = SQL_PARAM_OUTPUT;
    out.outData = text;
    out.bufferLength = sizeof text;
    out.outIndicator = &textLength;
    std::u16string w = u"{call p(?)}";
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirectWithParams(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS, &out,
                                                   1, 1)))
        << messages(stmt);
    EXPECT_STREQ(text, k.expected);
    tdsw::SQLFreeStmt(stmt, SQL_DROP);
    stmt = nullptr;
    CloseServerConnection(conn);
    loggedIn = false;
    closeSocket();
    peer.reset();
  }
}

}  // namespace
