// Prepared statements on TDS 7.0 servers: sp_prepare runs on the
// connection's own statement, the handle comes back through the integer
// bound there, the columns the answer describes pass to the prepared
// statement, and the connection's statement is left as it was found.
#include <thread>

#include "tdsattr.h"
#include "tdsdesc.h"
#include "tdsdescribe.h"
#include "tdsexec.h"
#include "tdsnettest.h"
#include "tdsprepare.h"
#include "tdsunistr.h"

using namespace tdsw;
using tdspeer::Kind;

namespace {

const std::vector<tdspeer::Column> kPrepared = {{"a", tdspeer::Type::Int4}, {"b", tdspeer::Type::VarChar, 12}};
// What a probe of the table finds: other columns than the prepare's, so
// that the tests see which of the two described the statement.
const std::vector<tdspeer::Column> kProbed = {
    {"x", tdspeer::Type::Int4}, {"y", tdspeer::Type::Int4}, {"z", tdspeer::Type::Int4}};
const int32_t kHandle = 41;

tdspeer::Bytes prepared(int32_t status, bool described) {
  tdspeer::Bytes head = described ? tdspeer::columns(kPrepared, tdspeer::kTds70) +
                                        tdspeer::doneInProc(tdspeer::kDoneMore | tdspeer::kDoneCount, 0xC1, 0)
                                  : tdspeer::Bytes();
  return head + tdspeer::returnStatus(status) + tdspeer::returnValueInt("", kHandle) + tdspeer::doneProc();
}
// The handle's output ahead of the status, as some servers order them.
tdspeer::Bytes handleFirst() {
  return tdspeer::columns(kPrepared, tdspeer::kTds70) +
         tdspeer::doneInProc(tdspeer::kDoneMore | tdspeer::kDoneCount, 0xC1, 0) +
         tdspeer::returnValueInt("", kHandle) + tdspeer::returnStatus(0) + tdspeer::doneProc();
}
tdspeer::Bytes refused() {
  return tdspeer::error(208, 1, 16, "Invalid object name 'r'.", tdspeer::kTds70) + tdspeer::returnStatus(1) +
         tdspeer::doneProc(tdspeer::kDoneError);
}

class Prepare70Test : public NetTest {
 protected:
  void begin(std::vector<tdspeer::Step> script) {
    tdspeer::Step executed =
        tdspeer::step(Kind::Rpc, "sp_execute", tdspeer::resultSet(kPrepared, {{"1", "one"}}, tdspeer::kTds70));
    executed.repeat = true;
    script.push_back(executed);
    tdspeer::Options options;
    options.tables = {{"t", kProbed}, {"r", kProbed}};
    start(std::move(script), options);
    // A 7.0 server that prepares.
    conn->serverFlags |= 0x10800;
  }
  short prepareText(const std::string& text) {
    std::u16string w(text.begin(), text.end());
    return SQLPrepareWide(stmt, reinterpret_cast<const uint16_t*>(w.c_str()), SQL_NTS);
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const tdspeer::Request& r : peer->requests()) out.push_back(r.kind == Kind::Rpc ? "[" + r.text + "]" : r.text);
    return out;
  }
  // The connection's statement as a prepare must leave it: no marker, no
  // set-up bit, no parameter, no diagnostic, not owning the wire, and its
  // lock free for any thread.
  void expectConnectionStatementClean(const char* after) {
    SCOPED_TRACE(after);
    StatementRecord* cs = conn->connectionStatement;
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->markerCount, 0);
    EXPECT_EQ(cs->stateBits & 0x40000u, 0u);
    EXPECT_EQ(RecordCount(cs->apd), 0u);
    EXPECT_EQ(RecordCount(&cs->ipd), 0u);
    EXPECT_EQ(cs->head.firstDiagnostic, nullptr);
    EXPECT_EQ(conn->busyOwner, nullptr);
    bool free = false;
    std::thread other([&] {
      free = CriticalSectionTryEnter(&cs->stmtLock) == 0;
      if (free) CriticalSectionLeave(&cs->stmtLock);
    });
    other.join();
    EXPECT_TRUE(free);
  }
  std::string columnName(SQLUSMALLINT column, SQLSMALLINT* type) {
    SQLWCHAR name[64] = {};
    SQLSMALLINT length = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (SQLDescribeColWide(stmt, column, name, 64, &length, type, &size, &digits, &nullable) != SQL_SUCCESS)
      return "(failed)";
    return narrow(reinterpret_cast<const uint16_t*>(name));
  }
};

struct ReplyCase {
  const char* name;
  tdspeer::Bytes reply;  // the answer to sp_prepare
  bool described;        // by that answer, without a probe
};

// SQLPrepare's sp_prepare goes out on the connection's statement: the
// handle is the answer's output, the answer's columns describe the
// statement without a further request, an answer that describes nothing
// (no column metadata, or status 8182) leaves the describing to a probe,
// and the statement executes through sp_execute with the handle.
TEST_F(Prepare70Test, ThePrepareDescribesAndKeepsItsHandle) {
  const ReplyCase cases[] = {
      {"Described", prepared(0, true), true},
      {"DescribedHandleFirst", handleFirst(), true},
      {"NotDescribable", prepared(8182, true), false},
      {"NoMetadata", prepared(0, false), false},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    begin({tdspeer::step(Kind::Rpc, "sp_prepare", c.reply)});
    ASSERT_EQ(prepareText("select * from t"), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(messages(stmt), "");
    EXPECT_EQ(st->preparedHandle, kHandle);
    EXPECT_EQ(st->procNameLength, 10);
    EXPECT_EQ(narrow(st->procName), "sp_execute");
    expectConnectionStatementClean("prepare");
    const size_t before = peer->requests().size();
    SQLSMALLINT count = 0, type = 0;
    ASSERT_EQ(tdsw::SQLNumResultCols(stmt, &count), SQL_SUCCESS) << messages(stmt);
    if (c.described) {
      EXPECT_EQ(count, 2);
      EXPECT_EQ(columnName(1, &type), "a");
      EXPECT_EQ(type, SQL_INTEGER);
      EXPECT_EQ(columnName(2, &type), "b");
      EXPECT_EQ(type, SQL_VARCHAR);
      EXPECT_EQ(peer->requests().size(), before);
    } else {
      EXPECT_EQ(count, 3);
      EXPECT_EQ(columnName(1, &type), "x");
      ASSERT_EQ(peer->requests().size(), before + 1);
      EXPECT_EQ(peer->requests().back().kind, Kind::Language);
    }
    ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << messages(stmt);
    const tdspeer::Request last = peer->requests().back();
    EXPECT_EQ(last.text, "sp_execute");
    std::vector<tdspeer::RpcParam> params;
    std::string why;
    ASSERT_TRUE(tdspeer::decodeRpcParams(last.payload, &params, &why)) << why;
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].value, tdspeer::le32(kHandle));
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << messages(stmt);
    EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_NO_DATA);
    EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    closeSocket();
  }
}

// A refused sp_prepare: at SQLPrepare the statement stays runnable and
// silent, SQLExecute prepares again and shows the server's errors, and the
// attempt after that prepares and runs; the connection's statement comes
// out clean each time and serves the next statement's session settings.
TEST_F(Prepare70Test, ARefusalReachesTheApplicationOnlyFromSQLExecute) {
  begin({tdspeer::step(Kind::Rpc, "sp_prepare", refused()), tdspeer::step(Kind::Rpc, "sp_prepare", refused()),
         tdspeer::step(Kind::Rpc, "sp_prepare", prepared(0, true))});
  ASSERT_EQ(prepareText("select * from r"), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(messages(stmt), "");
  EXPECT_EQ(st->preparedHandle, 0);
  EXPECT_EQ(st->procNameLength, -1);
  expectConnectionStatementClean("step 1");
  EXPECT_EQ(tdsw::SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(firstNative(SQL_HANDLE_STMT, stmt), 208);
  expectConnectionStatementClean("step 2");
  ASSERT_EQ(tdsw::SQLExecute(stmt), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(st->preparedHandle, kHandle);
  EXPECT_EQ(tdsw::SQLFetch(stmt), SQL_SUCCESS) << messages(stmt);
  EXPECT_EQ(tdsw::SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  expectConnectionStatementClean("step 3");
  // Another statement whose row limit the session must take first: the
  // SET goes through the connection's statement.
  SQLHSTMT other = nullptr;
  ASSERT_EQ(tdsw::SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  auto* o = static_cast<StatementRecord*>(other);
  o->options[StatementOptionSlot(SQL_ATTR_MAX_ROWS)] = 5;
  std::u16string q = u"select * from t";
  EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirectWide(other, reinterpret_cast<const uint16_t*>(q.c_str()), SQL_NTS)))
      << messages(other);
  EXPECT_EQ(sent(), (std::vector<std::string>{"[sp_prepare]", "[sp_prepare]", "[sp_prepare]", "[sp_execute]",
                                              "SET ROWCOUNT 5 ", "select * from t"}));
  EXPECT_EQ(conn->sessionRowCount, 5u);
  EXPECT_EQ(tdsw::SQLFreeStmt(other, SQL_CLOSE), SQL_SUCCESS);
  tdsw::SQLFreeStmt(other, SQL_DROP);
  expectConnectionStatementClean("step 4");
}

}  // namespace
